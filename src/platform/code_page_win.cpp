#include "platform/code_page.h"

#include "platform/platform_error.h"
#include "platform/utf8.h"

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include <windows.h>

// On Windows the code page is the system's ANSI code page, whatever the user
// chose for programs that are not Unicode, so that pages read the same here as
// in every other program of the machine.
//
// The system's own decoding gives no kept bytes: it makes an undefined byte a
// C1 control, or a default character that takes the byte after it along (in
// Japanese, "a\x81 b" reads as "a・b"). So bytes are decoded through tables of
// the system's characters, made once from its own conversions: a byte or a
// pair of bytes is a character when the system decodes it to one that it
// encodes back to the same bytes, and a kept byte otherwise. Encoding goes
// through the system, between the kept bytes.

namespace {

// No character: no byte or pair of bytes of a code page stands for U+FFFF.
constexpr char16_t None = 0xFFFF;

// What the code page makes of bytes. For UTF-8 the tables are empty: its
// characters are decoded by rule.
struct Tables {
    UINT codePage = 0;
    bool utf8 = false;
    // The character of each byte on its own; None for a lead byte and for a
    // byte that stands for nothing.
    std::array<char16_t, 256> single {};
    // For each lead byte, the row of its characters in pairs, by trail byte;
    // 0 for a byte that leads none.
    std::array<unsigned char, 256> row {};
    std::vector<std::array<char16_t, 256>> pairs;
};

// Whether C is a C1 control: the system gives them for bytes the code page
// leaves undefined, such as 0x81 in Windows-1252.
bool IsC1Control(char16_t c)
{
    return c >= 0x80 && c <= 0x9F;
}

// The character that the size bytes stand for, or None.
char16_t CharacterOf(UINT codePage, const char* bytes, int size)
{
    wchar_t decoded[2];
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, size, decoded, 2) != 1)
        return None;
    const char16_t c = char16_t(decoded[0]);
    if (IsC1Control(c) || QChar::isSurrogate(c) || c == None)
        return None;
    char back[4];
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(
        codePage, WC_NO_BEST_FIT_CHARS, decoded, 1, back, 4, nullptr, &usedDefault);
    if (usedDefault || length != size || std::memcmp(back, bytes, size_t(size)) != 0)
        return None;
    return c;
}

Tables MakeTables(UINT codePage)
{
    Tables tables;
    tables.codePage = codePage;
    tables.utf8 = codePage == CP_UTF8;
    if (tables.utf8)
        return tables;
    CPINFO info {};
    std::array<bool, 256> lead {};
    if (GetCPInfo(codePage, &info) && info.MaxCharSize == 2) {
        for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
            for (int byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1]; ++byte)
                lead[size_t(byte)] = true;
        }
    }
    // Row 0 is no lead byte's.
    tables.pairs.resize(1);
    tables.pairs[0].fill(None);
    for (int byte = 0; byte < 256; ++byte) {
        const char one = char(byte);
        if (!lead[size_t(byte)]) {
            tables.single[size_t(byte)] = CharacterOf(codePage, &one, 1);
            continue;
        }
        tables.single[size_t(byte)] = None;
        tables.row[size_t(byte)] = static_cast<unsigned char>(tables.pairs.size());
        std::array<char16_t, 256>& row = tables.pairs.emplace_back();
        for (int trail = 0; trail < 256; ++trail) {
            const char pair[2] = { one, char(trail) };
            row[size_t(trail)] = CharacterOf(codePage, pair, 2);
        }
    }
    return tables;
}

// The system's code page does not change while the program runs. Made on
// first use, by whichever thread comes first.
const Tables& CodePage()
{
    static const Tables tables = MakeTables(GetACP());
    return tables;
}

QString CodePageName(UINT codePage)
{
    return QStringLiteral("Windows-%1").arg(codePage);
}

// Appends the character of code to out.
void Append(char16_t*& out, char32_t code)
{
    if (code < 0x10000) {
        *out++ = char16_t(code);
    } else {
        *out++ = QChar::highSurrogate(code);
        *out++ = QChar::lowSurrogate(code);
    }
}

QString DecodeUtf8(const unsigned char* in, qsizetype size)
{
    // Never more units than bytes.
    QString text(size, Qt::Uninitialized);
    char16_t* begin = reinterpret_cast<char16_t*>(text.data());
    char16_t* out = begin;
    for (qsizetype i = 0; i < size;) {
        if (in[i] < 0x80) {
            *out++ = in[i++];
            continue;
        }
        const Utf8Sequence sequence = DecodeUtf8Sequence(in + i, size - i);
        if (sequence.length == 0) {
            *out++ = KeptByte(in[i++]);
            continue;
        }
        Append(out, sequence.code);
        i += sequence.length;
    }
    text.truncate(out - begin);
    return text;
}

QString DecodeByTables(const Tables& tables, const unsigned char* in, qsizetype size)
{
    QString text(size, Qt::Uninitialized);
    char16_t* begin = reinterpret_cast<char16_t*>(text.data());
    char16_t* out = begin;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char byte = in[i];
        const unsigned char row = tables.row[byte];
        if (row != 0 && i + 1 < size) {
            const char16_t pair = tables.pairs[row][in[i + 1]];
            if (pair != None) {
                *out++ = pair;
                ++i;
                continue;
            }
        }
        const char16_t single = tables.single[byte];
        *out++ = single != None ? single : KeptByte(byte);
    }
    text.truncate(out - begin);
    return text;
}

// Whether the unit needs more than the system's conversion of a whole text:
// a kept byte, or a C1 control, which the code pages of one or two bytes a
// character encode to bytes that read back as kept bytes.
bool NeedsCare(char16_t unit, bool utf8)
{
    return InKeptRange(unit) || (!utf8 && IsC1Control(unit));
}

// The code page's bytes for text, which holds no kept byte, appended to
// bytes; false, with bytes as they were, when a character has no bytes of its
// own (the system would give the default character or a look-alike) or is a
// C1 control outside UTF-8.
bool Convert(const Tables& tables, QStringView text, QByteArray* bytes)
{
    if (text.isEmpty())
        return true;
    if (!tables.utf8 && AnyUnit(text.utf16(), text.size(), IsC1Control))
        return false;
    const auto* in = reinterpret_cast<const wchar_t*>(text.utf16());
    // A page is far below the 2 GB that one call takes.
    const int size = int(qMin<qsizetype>(text.size(), INT_MAX));
    // The code page of UTF-8 has no default character; it refuses a lone
    // surrogate instead.
    const DWORD flags = tables.utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* defaultFlag = tables.utf8 ? nullptr : &usedDefault;
    const int length
        = WideCharToMultiByte(tables.codePage, flags, in, size, nullptr, 0, nullptr, defaultFlag);
    if (length <= 0 || usedDefault)
        return false;
    if (!bytes)
        return true;
    const qsizetype at = bytes->size();
    bytes->resize(at + length);
    WideCharToMultiByte(
        tables.codePage, flags, in, size, bytes->data() + at, length, nullptr, defaultFlag);
    return true;
}

[[noreturn]] void ThrowUnrepresentable(const Tables& tables, QStringView text, const QString& path)
{
    // Only on failure: find the first character that the code page cannot
    // hold, a surrogate pair being one character.
    qsizetype index = 0;
    qsizetype length = 1;
    for (; index < text.size(); index += length) {
        length = text[index].isHighSurrogate() && index + 1 < text.size()
                && text[index + 1].isLowSurrogate()
            ? 2
            : 1;
        if (length == 1 && IsKeptByteAt(text, index))
            continue;
        if (!Convert(tables, text.sliced(index, length), nullptr))
            break;
    }
    if (index >= text.size()) {
        index = 0;
        length = text.isEmpty() ? 0 : 1;
    }
    const char32_t code = length == 2 ? QChar::surrogateToUcs4(text[index], text[index + 1])
        : length == 1                 ? char32_t(text[index].unicode())
                                      : 0;
    QString name = QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
    if (QChar::isPrint(code))
        name += QStringLiteral(" \"%1\"").arg(text.sliced(index, length));
    throw PlatformError(QStringLiteral("The character %1 cannot be stored in the code page %2")
                            .arg(name, CodePageName(tables.codePage)),
        path);
}

// The bytes of text, or with no bytes only whether it has them, a run of
// characters between kept bytes at a time.
bool Encode(const Tables& tables, QStringView text, QByteArray* bytes)
{
    const bool utf8 = tables.utf8;
    if (!AnyUnit(
            text.utf16(), text.size(), [utf8](char16_t unit) { return NeedsCare(unit, utf8); }))
        return Convert(tables, text, bytes);
    if (bytes)
        bytes->reserve(text.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsKeptByteAt(text, i))
            continue;
        if (!Convert(tables, text.sliced(run, i - run), bytes))
            return false;
        if (bytes)
            bytes->append(ByteKept(text[i].unicode()));
        run = i + 1;
    }
    return Convert(tables, text.sliced(run), bytes);
}

} // namespace

int CodePageNumber()
{
    return int(GetACP());
}

bool CodePageIsSingleByte()
{
    // The two-byte code pages, and UTF-8, have characters of more than one
    // byte; every other ANSI code page keeps ASCII and has one byte for each
    // character.
    CPINFO info;
    return GetCPInfo(GetACP(), &info) && info.MaxCharSize == 1;
}

QString DecodeCodePage(QByteArrayView Bytes)
{
    const Tables& tables = CodePage();
    const auto* in = reinterpret_cast<const unsigned char*>(Bytes.data());
    return tables.utf8 ? DecodeUtf8(in, Bytes.size()) : DecodeByTables(tables, in, Bytes.size());
}

void CheckCodePage(QStringView Text, const QString& Path)
{
    const Tables& tables = CodePage();
    if (!Encode(tables, Text, nullptr))
        ThrowUnrepresentable(tables, Text, Path);
}

QByteArray EncodeCodePage(QStringView Text, const QString& Path)
{
    const Tables& tables = CodePage();
    QByteArray bytes;
    if (!Encode(tables, Text, &bytes))
        ThrowUnrepresentable(tables, Text, Path);
    return bytes;
}
