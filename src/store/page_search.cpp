#include "store/page_search.h"

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "store/page_history.h"
#include "store/page_scan.h"

#include <QByteArray>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <set>
#include <vector>

namespace {

// Each byte's character with case ignored (case-folded), for a code page that
// gives every byte a character of its own, one for one, whatever stands
// around it: then a text holds a word ignoring case exactly when its bytes,
// read through this table, hold the folded word. None for a code page of
// several bytes to a character (UTF-8, or the double-byte ones of East Asian
// systems), whose text is decoded instead.
using ByteFolding = std::array<char16_t, 256>;

std::optional<ByteFolding> FoldingOf()
{
    if (!CodePageIsSingleByte())
        return std::nullopt;
    QByteArray all(256, Qt::Uninitialized);
    for (int byte = 0; byte < 256; ++byte)
        all[byte] = char(byte);
    const QString decoded = DecodeCodePage(all);
    if (decoded.size() != 256)
        return std::nullopt;
    ByteFolding folding {};
    for (int byte = 0; byte < 256; ++byte) {
        const char alone = char(byte);
        const QString character = DecodeCodePage(QByteArrayView(&alone, 1));
        // A kept byte (an undefined byte) is one unit of its own too, which
        // no word typed holds.
        if (character.size() != 1 || character.at(0) != decoded.at(byte)
            || (character.at(0).isSurrogate() && !InKeptRange(character.at(0).unicode())))
            return std::nullopt;
        folding[std::size_t(byte)] = character.at(0).toCaseFolded().unicode();
    }
    return folding;
}

// The system's code page does not change while the program runs.
const std::optional<ByteFolding>& Folding()
{
    static const std::optional<ByteFolding> folding = FoldingOf();
    return folding;
}

// One word of a search, ready to be looked for in many texts at once: it is
// only read while the scan runs.
class Word {
public:
    explicit Word(const QString& word)
        : m_word(word)
        , m_folded(word.toCaseFolded())
    {
        const std::optional<ByteFolding>& folding = Folding();
        if (!folding)
            return;
        // How far a window of the text may move on, by its last byte: to
        // the next place where that byte could stand in the word, or past it.
        const qsizetype length = m_folded.size();
        m_shift.fill(qint32(length));
        for (qsizetype i = 0; i + 1 < length; ++i) {
            for (int byte = 0; byte < 256; ++byte) {
                if ((*folding)[std::size_t(byte)] == m_folded.at(i).unicode())
                    m_shift[std::size_t(byte)] = qint32(length - 1 - i);
            }
        }
    }

    bool IsInName(const QString& name) const { return name.contains(m_word, Qt::CaseInsensitive); }

    // Whether the bytes of a page in a one-byte-a-character code page hold
    // the word, ignoring case. Most windows of the text are passed over by
    // their last byte alone, which keeps a search of a rare word cheap.
    bool IsInBytes(QByteArrayView bytes, const ByteFolding& folding) const
    {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* folded = reinterpret_cast<const char16_t*>(m_folded.constData());
        const qsizetype length = m_folded.size();
        const char16_t lastOfWord = folded[length - 1];
        for (qsizetype at = 0; at + length <= bytes.size();) {
            const unsigned char last = data[at + length - 1];
            if (folding[last] == lastOfWord) {
                qsizetype j = 0;
                while (j + 1 < length && folding[data[at + j]] == folded[j])
                    ++j;
                if (j + 1 == length)
                    return true;
            }
            at += m_shift[last];
        }
        return false;
    }

    bool IsInText(const QString& text) const { return text.contains(m_word, Qt::CaseInsensitive); }

private:
    QString m_word;
    QString m_folded;
    // The moves of the search by the last byte of the window.
    std::array<qint32, 256> m_shift {};
};

} // namespace

QStringList SearchWords(const QString& Typed)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return Typed.split(space, Qt::SkipEmptyParts);
}

namespace {

std::vector<Word> WordsOf(const QStringList& Words)
{
    std::vector<Word> words;
    words.reserve(std::size_t(Words.size()));
    for (const QString& word : Words) {
        if (!word.isEmpty())
            words.emplace_back(word);
    }
    return words;
}

} // namespace

PageNames SearchPages(const QString& Folder, const QStringList& Words, std::stop_token Stop,
    const std::optional<UnwrittenPage>& Unwritten)
{
    const std::vector<Word> words = WordsOf(Words);
    const auto holdsEvery = [&](const QString& name, const QString& text) {
        const QString shown = DisplayFileName(name);
        return std::all_of(words.cbegin(), words.cend(),
            [&](const Word& word) { return word.IsInName(shown) || word.IsInText(text); });
    };
    // The page the writer still saves is searched as its text is now.
    const bool unwrittenFound
        = Unwritten && Unwritten->IsPage() && holdsEvery(Unwritten->name, Unwritten->text);
    std::atomic<bool> unwrittenListed = false;
    PageNames found;
    if (FileSystemObject().FolderExists(Folder)) {
        const std::optional<ByteFolding>& folding = Folding();
        found = ScanPageFiles(
            Folder,
            [&](const QString& name, QByteArrayView bytes) {
                if (Unwritten && name == Unwritten->name) {
                    unwrittenListed = true;
                    return unwrittenFound;
                }
                const QString shown = DisplayFileName(name);
                std::optional<QString> text;
                for (const Word& word : words) {
                    if (word.IsInName(shown))
                        continue;
                    if (folding) {
                        if (!word.IsInBytes(bytes, *folding))
                            return false;
                        continue;
                    }
                    if (!text)
                        text = DecodeCodePage(bytes);
                    if (!word.IsInText(*text))
                        return false;
                }
                return true;
            },
            Stop);
    }
    if (unwrittenFound && !unwrittenListed)
        found.append(Unwritten->name);
    if (Stop.stop_requested())
        return PageNames();
    return InNameOrder(found);
}

PageNames InNameOrder(const PageNames& Names)
{
    std::vector<std::pair<QString, QString>> named;
    named.reserve(std::size_t(Names.size()));
    for (const QString& name : Names)
        named.emplace_back(DisplayFileName(name), name);
    std::sort(named.begin(), named.end());
    PageNames sorted;
    sorted.reserve(Names.size());
    for (const auto& [shown, name] : named)
        sorted.append(name);
    return sorted;
}

PageNames SearchDeletedPages(
    const QString& Folder, const QString& Store, const QStringList& Words, std::stop_token Stop)
{
    if (!QFileInfo::exists(Store))
        return PageNames();
    const std::vector<Word> words = WordsOf(Words);
    PageHistory history(Store, 250, false);
    const FileSystemObject fileSystem;
    PageNames found;
    for (const QByteArray& page : history.Pages()) {
        if (Stop.stop_requested())
            return PageNames();
        const QString name = FileNameFromBytes(page);
        if (!IsPlainFileName(name)
            || fileSystem.VersionOf(Folder + name).kind != FileVersion::Kind::Missing)
            continue;
        // The words in the name need no text; the others must all stand in
        // one version, the newest first. The last text of a page deleted by
        // typing "delete" over it is a part of that word.
        const QString shown = DisplayFileName(name);
        std::vector<const Word*> rest;
        for (const Word& word : words) {
            if (!word.IsInName(shown))
                rest.push_back(&word);
        }
        bool holds = rest.empty();
        std::set<qint64> read;
        for (const PageVersion& version :
            holds ? std::vector<PageVersion>() : history.Versions(page)) {
            if (Stop.stop_requested())
                return PageNames();
            if (!read.insert(version.content).second)
                continue;
            const QString text = DecodeCodePage(history.Bytes(version.content));
            holds = std::all_of(rest.cbegin(), rest.cend(),
                [&text](const Word* word) { return word->IsInText(text); });
            if (holds)
                break;
        }
        if (holds)
            found.append(name);
    }
    return InNameOrder(found);
}
