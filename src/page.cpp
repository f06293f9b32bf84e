#include "page.h"

#include "page_scan.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

const QString Placeholder = QStringLiteral("This page has not been created. Type some text here.");

enum CharacterClass : unsigned char { Other, Capital, Small, OtherWord };

constexpr std::array<CharacterClass, 128> MakeClasses()
{
    std::array<CharacterClass, 128> classes {};
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = Capital;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = Small;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = OtherWord;
    classes['_'] = OtherWord;
    return classes;
}

constexpr std::array<CharacterClass, 128> Classes = MakeClasses();

// Word characters are the ASCII letters, digits and underscore only.
CharacterClass ClassOf(char16_t c)
{
    return c < 128 ? Classes[c] : Other;
}

bool IsWordCharacter(char16_t c)
{
    return ClassOf(c) != Other;
}

// Whether the whole of word is two or more parts, each one capital letter and
// one or more small letters: the words that "^[A-Z][a-z]+([A-Z][a-z]+)+$"
// matches. A run of word characters is a wiki word exactly when it is such a
// word, which is what "\b[A-Z][a-z]+([A-Z][a-z]+)+\b" finds in a text.
bool IsCamelCase(QStringView word)
{
    const char16_t* c = word.utf16();
    const char16_t* end = c + word.size();
    int parts = 0;
    while (c != end) {
        if (ClassOf(*c++) != Capital || c == end || ClassOf(*c) != Small)
            return false;
        while (c != end && ClassOf(*c) == Small)
            ++c;
        ++parts;
    }
    return parts >= 2;
}

bool IsWordByte(char c)
{
    return ClassOf(static_cast<unsigned char>(c)) != Other;
}

// Whether bytes hold word as a whole word, with no word character right
// before or after it. In a code page of one byte per character, ASCII stays
// as it is and no other byte decodes to an ASCII character, so for an ASCII
// word this is the answer the decoded text would give.
bool HoldsWholeWord(QByteArrayView bytes, const QByteArray& word)
{
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const qsizetype length = word.size();
    // The capital a wiki word starts with is rare in prose, so memchr finds the
    // few places worth a look fast; the last letter rules out most of them.
    for (const char* at = begin; end - at >= length; ++at) {
        at = static_cast<const char*>(std::memchr(at, word[0], size_t(end - at - length + 1)));
        if (!at)
            return false;
        const char* after = at + length;
        if (after[-1] == word[length - 1] && std::memcmp(at, word.constData(), size_t(length)) == 0
            && (at == begin || !IsWordByte(at[-1])) && (after == end || !IsWordByte(*after)))
            return true;
    }
    return false;
}

// Whether text holds word as a whole word.
bool HoldsWholeWord(QStringView text, QStringView word)
{
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype after = at + word.size();
        if ((at == 0 || !IsWordCharacter(text[at - 1].unicode()))
            && (after == text.size() || !IsWordCharacter(text[after].unicode())))
            return true;
    }
    return false;
}

// Appends the place of each wiki word of text[from, to) to places. from must
// start a word or follow a character that ends one, and to must end a word, so
// that every run of word characters there is whole.
void ScanWikiWords(const QString& Text, qsizetype from, qsizetype to, auto& places)
{
    const char16_t* text = reinterpret_cast<const char16_t*>(Text.constData());
    qsizetype i = from;
    while (i < to) {
        // A wiki word starts with a capital that starts a word; the quick
        // test for a capital passes over the rest of the text.
        if (char16_t(text[i] - u'A') >= 26 || (i > 0 && IsWordCharacter(text[i - 1]))) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < to && IsWordCharacter(text[end]))
            ++end;
        if (IsCamelCase(QStringView(text + i, end - i)))
            places.push_back({ qint32(i), qint32(end - i) });
        i = end;
    }
}

// How many units a and b have in common from their starts, up to size. Whole
// blocks go through memcmp, which is much faster than a loop: large ones
// while they agree, then small ones to come near the first difference.
qsizetype CommonPrefix(const char16_t* a, const char16_t* b, qsizetype size)
{
    qsizetype i = 0;
    for (const qsizetype block : { 4096, 64 }) {
        while (i + block <= size && std::memcmp(a + i, b + i, block * sizeof(char16_t)) == 0)
            i += block;
    }
    while (i < size && a[i] == b[i])
        ++i;
    return i;
}

// How many units the size units before aEnd and bEnd have in common from
// their ends.
qsizetype CommonSuffix(const char16_t* aEnd, const char16_t* bEnd, qsizetype size)
{
    qsizetype i = 0;
    for (const qsizetype block : { 4096, 64 }) {
        while (i + block <= size
            && std::memcmp(aEnd - i - block, bEnd - i - block, block * sizeof(char16_t)) == 0)
            i += block;
    }
    while (i < size && aEnd[-i - 1] == bEnd[-i - 1])
        ++i;
    return i;
}

// Opens a page file for reading; a file that cannot be opened is a page not
// yet created, and gives nothing.
std::unique_ptr<TextStream> OpenPageFile(const FileSystemObject& fileSystem, const QString& path)
{
    try {
        return fileSystem.OpenTextFile(path, IOMode::ForReading, false, TextFormat::Ascii);
    } catch (const PlatformError&) {
        return nullptr;
    }
}

// The system clock now, in nanoseconds since 1970, as file times count.
qint64 Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How close two writes of a file can come and still be given the same times.
// Times in whole seconds come from a file system that keeps none finer (ext2
// or ext4 with small inodes, many network file systems; FAT keeps two
// seconds). Finer times are still stamped from the system's coarse clock,
// whose tick is a few milliseconds.
qint64 TimestampStep(const FileVersion& version)
{
    constexpr qint64 Second = 1'000'000'000;
    if (version.modified % Second == 0 && version.changed % Second == 0)
        return 2 * Second;
    return 20'000'000;
}

} // namespace

PageNames Page::Backlinks() const
{
    const QString folder = PagesFolder();
    // Only a wiki word can equal a wiki-word match: for any other name no page
    // links here, whatever the files hold, though the folder is still listed
    // so that a missing one fails as it would otherwise.
    if (!WikiWord(m_name)) {
        FileSystem().GetFolder(folder).Files();
        return PageNames();
    }
    // Every match is a whole run of word characters, so a page links here
    // exactly when its text holds the name as a whole word; in a code page of
    // one byte per character, exactly when its bytes do, which spares
    // decoding and matching every page.
    const QByteArray name = m_name.toLatin1();
    if (CodePageIsSingleByte()) {
        return ScanPageFiles(folder,
            [&name](const QString&, QByteArrayView bytes) { return HoldsWholeWord(bytes, name); });
    }
    // With characters of two bytes, the second can be an ASCII letter: the
    // bytes 83 46 are one character in Japanese, not an F. So the text is
    // decoded and searched. Each ASCII character of the text is still a byte
    // of its own there, though, so only pages whose bytes hold the name need
    // decoding.
    return ScanPageFiles(folder, [&name, this](const QString&, QByteArrayView bytes) {
        return bytes.contains(name) && HoldsWholeWord(DecodeCodePage(bytes), m_name);
    });
}

MatchList::MatchList(std::initializer_list<Match> Matches)
{
    m_places.reserve(Matches.size());
    m_words.reserve(Matches.size());
    for (const Match& match : Matches)
        emplace_back(match.FirstIndex(), match.Length(), match.Value());
}

void MatchList::emplace_back(qint32 firstIndex, qint32 length, QString value)
{
    // Found matches have their words in m_text only; once one is added by
    // hand, every match keeps its own word.
    if (m_words.size() != m_places.size()) {
        m_words.reserve(m_places.size() + 1);
        for (const Place& place : m_places)
            m_words.push_back(m_text.mid(place.firstIndex, place.length));
        m_text.clear();
    }
    m_places.push_back({ firstIndex, length });
    m_words.push_back(std::move(value));
}

// Makes this the list of Text's wiki words, searching again only where Text
// differs from the text whose matches the list holds.
void MatchList::Update(const QString& Text)
{
    Q_ASSERT(m_words.empty());
    // A text that shares its data with the one scanned last is that text:
    // the list holds a reference, so the data cannot have changed.
    if (m_text.constData() == Text.constData() && m_text.size() == Text.size())
        return;

    // Only the changed span is searched again, widened to whole runs of word
    // characters: a run that the change touches may change its matches, and
    // every other run is where it was, shifted by the change in length.
    const auto* before = reinterpret_cast<const char16_t*>(m_text.constData());
    const auto* after = reinterpret_cast<const char16_t*>(Text.constData());
    const qsizetype beforeSize = m_text.size();
    const qsizetype afterSize = Text.size();
    const qsizetype prefix = CommonPrefix(before, after, std::min(beforeSize, afterSize));
    const qsizetype suffix = CommonSuffix(
        before + beforeSize, after + afterSize, std::min(beforeSize, afterSize) - prefix);
    qsizetype from = prefix;
    while (from > 0 && IsWordCharacter(after[from - 1]))
        --from;
    qsizetype to = afterSize - suffix;
    while (to < afterSize && IsWordCharacter(after[to]))
        ++to;
    const qsizetype shift = afterSize - beforeSize;

    // The matches that start in [from, to) of the new text, at to - shift
    // and on in the old one, give way to those found there now.
    const auto startsBefore
        = [](const Place& place, qsizetype at) { return place.firstIndex < at; };
    auto first = std::lower_bound(m_places.begin(), m_places.end(), from, startsBefore);
    const auto last = std::lower_bound(first, m_places.end(), to - shift, startsBefore);
    std::vector<Place> found;
    ScanWikiWords(Text, from, to, found);

    const size_t at = size_t(first - m_places.begin());
    const size_t dropped = size_t(last - first);
    if (found.size() > dropped)
        m_places.insert(last, found.size() - dropped, Place {});
    else
        m_places.erase(first + qsizetype(found.size()), last);
    first = std::copy(found.cbegin(), found.cend(), m_places.begin() + qsizetype(at));
    for (auto kept = first; kept != m_places.end(); ++kept)
        kept->firstIndex += qint32(shift);
    m_text = Text;
}

const MatchList& Page::WikiWords() const
{
    m_wikiWords.Update(m_text);
    return m_wikiWords;
}

MatchList WikiWordsIn(const QString& Text)
{
    MatchList matches;
    matches.m_text = Text;
    ScanWikiWords(Text, 0, Text.size(), matches.m_places);
    return matches;
}

bool Page::WikiWord(const QString& Text) const
{
    return IsCamelCase(Text);
}

QString Page::GetName() const
{
    return m_name;
}

void Page::SetName(const QString& Value)
{
    // All or nothing: a page that cannot be read leaves this page as it was.
    QString previous = std::exchange(m_name, Value);
    try {
        Load();
    } catch (...) {
        m_name = std::move(previous);
        throw;
    }
}

QString Page::GetText() const
{
    return m_text;
}

void Page::SetText(const QString& Value)
{
    m_text = Value;
    Save();
}

bool Page::IsCurrent()
{
    if (!IsPlainFileName(m_name))
        return true;
    const FileVersion now = FileSystem().VersionOf(FilePath());
    if (m_version.kind == FileVersion::Kind::Unreadable) {
        // Still there, and as it was when it could not be read.
        FileVersion seen = m_version;
        seen.kind = now.kind;
        return now.kind != FileVersion::Kind::Missing && now == seen;
    }
    if (now == m_version && !MayHideARewrite())
        return true;
    return CatchUp(now);
}

QString Page::KnownText() const
{
    return m_known;
}

// Whether another program could have rewritten the file since the version was
// taken without changing it: a rewrite of the same size within the timestamp
// step of the version's times gets the same times.
bool Page::MayHideARewrite() const
{
    return m_version.kind == FileVersion::Kind::Present
        && m_versionTaken - qMax(m_version.modified, m_version.changed) <= TimestampStep(m_version);
}

// Takes the file as it is now for the known version when it holds the known
// text: what changed was only its times or its identity. Returns whether it
// did. Seen is the file's version now.
bool Page::CatchUp(const FileVersion& Seen)
{
    if (Seen.kind != FileVersion::Kind::Present || m_version.kind != FileVersion::Kind::Present)
        return false;
    // Taken before the read, so that a rewrite during the read counts as one
    // that may hide.
    const qint64 taken = Now();
    const std::unique_ptr<TextStream> stream = OpenPageFile(FileSystem(), FilePath());
    // What cannot be opened (a folder of the page's name) has only its
    // version to tell.
    if (!stream)
        return Seen == m_version;
    try {
        const QString text = stream->AtEndOfStream() ? QString() : stream->ReadAll();
        if (text != m_known)
            return false;
    } catch (const PlatformError&) {
        return false;
    }
    m_version = stream->Version();
    m_versionTaken = taken;
    return true;
}

bool Page::HasFile() const
{
    return m_version.kind == FileVersion::Kind::Present;
}

bool Page::IsUnreadable() const
{
    return m_version.kind == FileVersion::Kind::Unreadable;
}

QString Page::FileLocation() const
{
    return IsPlainFileName(m_name) ? FilePath() : QString();
}

QStringList Page::WatchPaths() const
{
    QStringList paths;
    const QString folder = PagesFolder();
    if (IsFaithfulToQt(folder))
        paths.append(folder.chopped(1));
    if (IsPlainFileName(m_name) && IsFaithfulToQt(FilePath()))
        paths.append(FilePath());
    return paths;
}

void Page::Save()
{
    try {
        // The version's own checks below see any change the file's times
        // show; this one also sees a rewrite that they cannot, and lets a
        // new version with the known text through.
        if (!IsCurrent())
            throw FileChangedError(QString(), FilePath());
        const qint64 taken = Now();
        const std::unique_ptr<TextStream> stream = OpenForWriting();
        stream->Write(m_text);
        stream->Close();
        m_version = stream->Version();
        m_versionTaken = taken;
        m_known = m_text;
        if (m_text == u"delete" || m_text.isEmpty()) {
            Delete();
            m_version = FileVersion();
        }
    } catch (const FileChangedError& error) {
        throw PageChangedOutside(m_version.kind == FileVersion::Kind::Unreadable
                ? QStringLiteral("its file could not be read, so it was not overwritten")
                : QStringLiteral("it changed outside Quillory and was not overwritten"),
            error.Path());
    }
}

std::unique_ptr<TextStream> Page::OpenForWriting() const
{
    const FileSystemObject fileSystem = FileSystem();
    if (!fileSystem.FolderExists(PagesFolder()))
        fileSystem.CreateFolder(PagesFolder());
    return fileSystem.OpenTextFile(
        FilePath(), IOMode::ForWriting, true, TextFormat::Ascii, m_version);
}

void Page::Delete() const
{
    FileSystem().DeleteFile(FilePath(), false, m_version);
}

QString Page::FilePath() const
{
    // The name comes from outside (the last-page setting): one that could
    // name something other than a file in the pages folder is never a path.
    if (!IsPlainFileName(m_name))
        throw PlatformError(u'"' + m_name + QStringLiteral("\" is not a valid page name"));
    return PagesFolder() + m_name;
}

void Page::Load()
{
    FileVersion version;
    const qint64 taken = Now();
    const std::unique_ptr<TextStream> stream = OpenForReading(version);
    QString text;
    if (!stream)
        text = Placeholder;
    else if (!stream->AtEndOfStream())
        text = stream->ReadAll();
    m_text = std::move(text);
    m_known = m_text;
    m_version = version;
    m_versionTaken = taken;
}

std::unique_ptr<TextStream> Page::OpenForReading(FileVersion& Version) const
{
    Version = FileVersion();
    if (!IsPlainFileName(m_name))
        return nullptr;
    const FileSystemObject fileSystem = FileSystem();
    const QString path = FilePath();
    std::unique_ptr<TextStream> stream = OpenPageFile(fileSystem, path);
    if (stream) {
        Version = stream->Version();
        return stream;
    }
    // A file that is there but cannot be opened holds text that was never
    // seen, and a save must not replace it. A folder of the page's name stays
    // what it is: writing over it fails on its own.
    Version = fileSystem.VersionOf(path);
    if (Version.kind == FileVersion::Kind::Present && !fileSystem.FolderExists(path))
        Version.kind = FileVersion::Kind::Unreadable;
    return nullptr;
}

FileSystemObject Page::FileSystem() const
{
    return FileSystemObject();
}

QString Page::PagesFolder() const
{
    return ProgramFolder() + PathSeparator() + QStringLiteral("pages") + PathSeparator();
}
