#include "page.h"

#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"

#include <array>
#include <cstring>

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
// before or after it. The code page keeps ASCII as it is and decodes no other
// byte to an ASCII character, so for an ASCII word this is the answer the
// decoded text would give.
bool HoldsWholeWord(const QByteArray& bytes, const QByteArray& word)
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

} // namespace

PageNames Page::Backlinks() const
{
    PageNames list;
    const std::vector<File> files = FileSystem().GetFolder(PagesFolder()).Files();
    // Only a wiki word can equal a wiki-word match: for any other name no page
    // links here, whatever the files hold.
    if (!WikiWord(m_name))
        return list;
    // Every match is a whole run of word characters, so a page links here
    // exactly when its bytes hold the name as a whole word; this spares
    // decoding and matching every page.
    const QByteArray name = m_name.toLatin1();
    for (const File& file : files) {
        Page other;
        other.m_name = file.Name();
        const std::unique_ptr<TextStream> stream = other.OpenForReading();
        if (stream && HoldsWholeWord(stream->ReadAllBytes(), name))
            list.append(other.m_name);
    }
    return list;
}

MatchList Page::WikiWords() const
{
    return WikiWordsIn(m_text);
}

MatchList WikiWordsIn(const QString& Text)
{
    MatchList matches;
    const char16_t* text = reinterpret_cast<const char16_t*>(Text.constData());
    const qsizetype size = Text.size();
    qsizetype i = 0;
    while (i < size) {
        // A wiki word starts with a capital that starts a word; the quick
        // test for a capital passes over the rest of the text.
        if (char16_t(text[i] - u'A') >= 26 || (i > 0 && IsWordCharacter(text[i - 1]))) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && IsWordCharacter(text[end]))
            ++end;
        const QStringView word(text + i, end - i);
        if (IsCamelCase(word))
            matches.emplace_back(qint32(i), qint32(word.size()), word.toString());
        i = end;
    }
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
    m_name = Value;
    Load();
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

void Page::Save() const
{
    const std::unique_ptr<TextStream> stream = OpenForWriting();
    stream->Write(m_text);
    stream->Close();
    if (m_text == u"delete" || m_text.isEmpty())
        Delete();
}

std::unique_ptr<TextStream> Page::OpenForWriting() const
{
    const FileSystemObject fileSystem = FileSystem();
    if (!fileSystem.FolderExists(PagesFolder()))
        fileSystem.CreateFolder(PagesFolder());
    return fileSystem.OpenTextFile(FilePath(), IOMode::ForWriting, true, TextFormat::Ascii);
}

void Page::Delete() const
{
    FileSystem().DeleteFile(FilePath(), false);
}

QString Page::FilePath() const
{
    // The name comes from outside (the last-page setting): one that could
    // name something other than a file in the pages folder is never a path.
    if (!IsPlainFileName(m_name))
        throw PlatformError(m_name + QStringLiteral(" is not a valid page name"));
    return PagesFolder() + m_name;
}

void Page::Load()
{
    const std::unique_ptr<TextStream> stream = OpenForReading();
    if (!stream)
        m_text = Placeholder;
    else if (stream->AtEndOfStream())
        m_text = QString();
    else
        m_text = stream->ReadAll();
}

std::unique_ptr<TextStream> Page::OpenForReading() const
{
    try {
        return FileSystem().OpenTextFile(FilePath(), IOMode::ForReading, false, TextFormat::Ascii);
    } catch (const PlatformError&) {
        // Any file that cannot be opened is a page not yet created.
        return nullptr;
    }
}

bool Page::IsCurrent() const
{
    return true;
}

QStringList Page::WatchPaths() const
{
    if (!IsPlainFileName(m_name))
        return { PagesFolder() };
    return { PagesFolder(), PagesFolder() + m_name };
}

FileSystemObject Page::FileSystem() const
{
    return FileSystemObject();
}

QString Page::PagesFolder() const
{
    return ProgramFolder() + PathSeparator() + QStringLiteral("pages") + PathSeparator();
}
