#include "platform/code_page.h"

#include "platform/platform_error.h"

#include <array>

namespace {

// The characters of the bytes 0x80 to 0x9F; every other byte stands for the
// character of the same code. The five undefined bytes are kept bytes.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, KeptByte(0x81), 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, KeptByte(0x8D), 0x017D, KeptByte(0x8F), // 0x88
    KeptByte(0x90), 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, KeptByte(0x9D), 0x017E, 0x0178, // 0x98
};

// The byte for a character outside 0x00-0x7F and 0xA0-0xFF, or -1 when the
// code page has none. A kept byte is its byte, whichever it is; a unit of
// their range after a high surrogate never comes here, as the high surrogate
// has no byte and is met first.
int HighControlByte(char16_t character)
{
    if (InKeptRange(character))
        return static_cast<unsigned char>(ByteKept(character));
    for (int i = 0; i < 32; ++i) {
        if (HighControls[i] == character)
            return 0x80 + i;
    }
    return -1;
}

[[noreturn]] void ThrowUnrepresentable(QStringView text, qsizetype index, const QString& path)
{
    char32_t code = text[index].unicode();
    qsizetype length = 1;
    if (text[index].isHighSurrogate() && index + 1 < text.size()
        && text[index + 1].isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text[index], text[index + 1]);
        length = 2;
    }
    QString name = QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
    if (QChar::isPrint(code))
        name += QStringLiteral(" \"%1\"").arg(text.sliced(index, length));
    throw PlatformError(
        QStringLiteral("The character %1 cannot be stored in the code page Windows-1252").arg(name),
        path);
}

// The codes 0x80 to 0x9F, which the table maps.
bool IsHighControl(char16_t code)
{
    return (code & 0xFFE0) == 0x80;
}

} // namespace

int CodePageNumber()
{
    return 1252;
}

bool CodePageIsSingleByte()
{
    return true;
}

QString DecodeCodePage(QByteArrayView Bytes)
{
    // Most text is ASCII or Latin-1, which Qt converts fast; only the bytes
    // 0x80 to 0x9F need the table, and a text rarely holds many of them.
    QString text = QString::fromLatin1(Bytes);
    const auto* in = reinterpret_cast<const unsigned char*>(Bytes.data());
    const qsizetype size = Bytes.size();
    if (!AnyUnit(in, size, [](unsigned char byte) { return IsHighControl(byte); }))
        return text;
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < size; ++i) {
        if (IsHighControl(in[i]))
            out[i] = HighControls[in[i] - 0x80];
    }
    return text;
}

namespace {

// The characters beyond 0xFF, kept bytes among them, and the C1 controls.
bool NeedsTable(char16_t c)
{
    return c > 0xFF || IsHighControl(c);
}

} // namespace

void CheckCodePage(QStringView Text, const QString& Path)
{
    const char16_t* in = Text.utf16();
    const qsizetype size = Text.size();
    if (!AnyUnit(in, size, NeedsTable))
        return;
    for (qsizetype i = 0; i < size; ++i) {
        if (NeedsTable(in[i]) && HighControlByte(in[i]) < 0)
            ThrowUnrepresentable(Text, i, Path);
    }
}

QByteArray EncodeCodePage(QStringView Text, const QString& Path)
{
    // Nearly every character stands for the byte of its own code, which is
    // what Qt's fast conversion gives; the others are put right below.
    QByteArray bytes = Text.toLatin1();
    const char16_t* in = Text.utf16();
    const qsizetype size = Text.size();
    if (!AnyUnit(in, size, NeedsTable))
        return bytes;
    for (qsizetype i = 0; i < size; ++i) {
        if (!NeedsTable(in[i]))
            continue;
        const int byte = HighControlByte(in[i]);
        if (byte < 0)
            ThrowUnrepresentable(Text, i, Path);
        bytes[i] = static_cast<char>(byte);
    }
    return bytes;
}
