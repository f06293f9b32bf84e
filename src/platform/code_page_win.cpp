#include "platform/code_page.h"

#include "platform/platform_error.h"
#include "platform/utf8.h"

#include <array>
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
// encodes back to the same bytes, and a kept byte otherwise. Characters are
// encoded through the same tables read the other way, which also spares the
// system's conversion of a whole page on every save (under wine 15 ms for
// 5 MB). UTF-8 is decoded and encoded by rule.

namespace {

// No character: no byte or pair of bytes of a code page stands for U+FFFF.
constexpr char16_t None = 0xFFFF;
// No bytes: no character encodes to the pair FF FF, as no code page leads a
// pair with FF.
constexpr quint16 NoBytes = 0xFFFF;

// What the code page makes of bytes, and of characters. For UTF-8 the tables
// are empty: its characters go by rule.
struct Tables {
    UINT codePage = 0;
    bool utf8 = false;
    // Whether the bytes below 0x80 are their ASCII characters, as in every
    // ANSI code page: runs of them are copied without the tables.
    bool ascii = false;
    // The character of each byte on its own; None for a lead byte and for a
    // byte that stands for nothing.
    std::array<char16_t, 256> single {};
    // For each lead byte, the row of its characters in pairs, by trail byte;
    // 0 for a byte that leads none.
    std::array<unsigned char, 256> row {};
    std::vector<std::array<char16_t, 256>> pairs;
    // The bytes of each character of the BMP: one byte as its value, a pair
    // as lead byte times 256 plus trail byte (a lead byte is never below
    // 0x80); NoBytes for a character the code page lacks.
    std::vector<quint16> bytes;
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
    tables.bytes.assign(0x10000, NoBytes);
    // Row 0 is no lead byte's.
    tables.pairs.resize(1);
    tables.pairs[0].fill(None);
    for (int byte = 0; byte < 256; ++byte) {
        const char one = char(byte);
        if (!lead[size_t(byte)]) {
            const char16_t c = CharacterOf(codePage, &one, 1);
            tables.single[size_t(byte)] = c;
            if (c != None)
                tables.bytes[c] = quint16(byte);
            continue;
        }
        tables.single[size_t(byte)] = None;
        tables.row[size_t(byte)] = static_cast<unsigned char>(tables.pairs.size());
        std::array<char16_t, 256>& row = tables.pairs.emplace_back();
        for (int trail = 0; trail < 256; ++trail) {
            const char pair[2] = { one, char(trail) };
            const char16_t c = CharacterOf(codePage, pair, 2);
            row[size_t(trail)] = c;
            if (c != None)
                tables.bytes[c] = quint16(byte << 8 | trail);
        }
    }
    tables.ascii = true;
    for (int byte = 0; byte < 0x80; ++byte)
        tables.ascii = tables.ascii && tables.single[size_t(byte)] == char16_t(byte);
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

// How many of the size bytes or units from in, at most, are ASCII, looked at
// eight bytes at a time: the length of the run that starts there, rounded
// down to a whole eight bytes.
template <typename Unit> qsizetype AsciiRun(const Unit* in, qsizetype size)
{
    // The bits that no ASCII byte or unit has, in eight bytes of them.
    constexpr quint64 NotAscii = sizeof(Unit) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u;
    constexpr qsizetype PerEight = qsizetype(8 / sizeof(Unit));
    qsizetype i = 0;
    for (; i + PerEight <= size; i += PerEight) {
        quint64 eight;
        std::memcpy(&eight, in + i, 8);
        if (eight & NotAscii)
            break;
    }
    return i;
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
        const qsizetype run = AsciiRun(in + i, size - i);
        for (qsizetype j = 0; j < run; ++j)
            out[j] = in[i + j];
        out += run;
        i += run;
        if (i == size)
            break;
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
        if (tables.ascii) {
            const qsizetype run = AsciiRun(in + i, size - i);
            for (qsizetype j = 0; j < run; ++j)
                out[j] = in[i + j];
            out += run;
            i += run;
            if (i == size)
                break;
        }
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

// Where the bytes of text go: written to a byte array of room enough, or
// only counted.
class Output {
public:
    // With no bytes, only counts.
    explicit Output(char* bytes)
        : m_out(bytes)
    {
    }

    // Room for more bytes, or null when only counting; Advance(count) after
    // writing count there.
    char* Room() const { return m_out; }
    void Advance(qsizetype count)
    {
        m_count += count;
        if (m_out)
            m_out += count;
    }
    void Put(char byte)
    {
        ++m_count;
        if (m_out)
            *m_out++ = byte;
    }
    qsizetype Count() const { return m_count; }

private:
    char* m_out;
    qsizetype m_count = 0;
};

// Copies the run of ASCII units at in (there are at least count) to out.
void CopyAscii(const char16_t* in, qsizetype count, Output& out)
{
    if (char* room = out.Room()) {
        for (qsizetype j = 0; j < count; ++j)
            room[j] = char(in[j]);
    }
    out.Advance(count);
}

// Encodes text into out; the index of the first unit that the code page
// cannot hold, or -1 when it holds them all.
qsizetype EncodeByTables(const Tables& tables, QStringView text, Output& out)
{
    const char16_t* in = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (tables.ascii) {
            const qsizetype run = AsciiRun(in + i, size - i);
            CopyAscii(in + i, run, out);
            i += run;
            if (i == size)
                break;
        }
        const char16_t unit = in[i];
        if (InKeptRange(unit) && IsKeptByteAt(text, i)) {
            out.Put(ByteKept(unit));
            continue;
        }
        const quint16 bytes = QChar::isSurrogate(unit) ? NoBytes : tables.bytes[unit];
        if (bytes == NoBytes)
            return i;
        if (bytes > 0xFF)
            out.Put(char(bytes >> 8));
        out.Put(char(bytes & 0xFF));
    }
    return -1;
}

qsizetype EncodeUtf8(QStringView text, Output& out)
{
    const char16_t* in = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const qsizetype run = AsciiRun(in + i, size - i);
        CopyAscii(in + i, run, out);
        i += run;
        if (i == size)
            break;
        char32_t code = in[i];
        if (code < 0x80) {
            out.Put(char(code));
            continue;
        }
        if (QChar::isHighSurrogate(code) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            code = QChar::surrogateToUcs4(char16_t(code), in[++i]);
        } else if (InKeptRange(char16_t(code)) && IsKeptByteAt(text, i)) {
            out.Put(ByteKept(char16_t(code)));
            continue;
        } else if (QChar::isSurrogate(code)) {
            return i;
        }
        if (code < 0x800) {
            out.Put(char(0xC0 | (code >> 6)));
        } else if (code < 0x10000) {
            out.Put(char(0xE0 | (code >> 12)));
            out.Put(char(0x80 | ((code >> 6) & 0x3F)));
        } else {
            out.Put(char(0xF0 | (code >> 18)));
            out.Put(char(0x80 | ((code >> 12) & 0x3F)));
            out.Put(char(0x80 | ((code >> 6) & 0x3F)));
        }
        out.Put(char(0x80 | (code & 0x3F)));
    }
    return -1;
}

// Encodes text into out; throws naming the first character the code page
// cannot hold.
void Encode(const Tables& tables, QStringView text, Output& out, const QString& path)
{
    const qsizetype refused
        = tables.utf8 ? EncodeUtf8(text, out) : EncodeByTables(tables, text, out);
    if (refused < 0)
        return;
    const qsizetype length = text[refused].isHighSurrogate() && refused + 1 < text.size()
            && text[refused + 1].isLowSurrogate()
        ? 2
        : 1;
    const char32_t code = length == 2 ? QChar::surrogateToUcs4(text[refused], text[refused + 1])
                                      : char32_t(text[refused].unicode());
    QString name = QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
    if (QChar::isPrint(code))
        name += QStringLiteral(" \"%1\"").arg(text.sliced(refused, length));
    throw PlatformError(QStringLiteral("The character %1 cannot be stored in the code page %2")
                            .arg(name, CodePageName(tables.codePage)),
        path);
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
    Output counted(nullptr);
    Encode(CodePage(), Text, counted, Path);
}

QByteArray EncodeCodePage(QStringView Text, const QString& Path)
{
    const Tables& tables = CodePage();
    // One byte a unit in a code page of one byte a character; else the
    // bytes are counted first, so that the page's bytes take no more room
    // than they need.
    qsizetype size = Text.size();
    if (tables.utf8 || tables.pairs.size() > 1) {
        Output counted(nullptr);
        Encode(tables, Text, counted, Path);
        size = counted.Count();
    }
    QByteArray bytes(size, Qt::Uninitialized);
    Output out(bytes.data());
    Encode(tables, Text, out, Path);
    bytes.truncate(out.Count());
    return bytes;
}
