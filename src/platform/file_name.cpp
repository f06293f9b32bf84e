#include "platform/file_name.h"

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/utf8.h"

#include <algorithm>

namespace {

constexpr char32_t EscapeFirst = FileNameEscapeBase + 0x80;
constexpr char32_t EscapeLast = FileNameEscapeBase + 0xFF;

bool IsEscape(char32_t code)
{
    return code >= EscapeFirst && code <= EscapeLast;
}

void Append(QString& text, char32_t code)
{
    if (code < 0x10000) {
        text.append(QChar(char16_t(code)));
    } else {
        text.append(QChar::highSurrogate(code));
        text.append(QChar::lowSurrogate(code));
    }
}

} // namespace

QString DecodeFileName(QByteArrayView Bytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Bytes.data());
    const qsizetype size = Bytes.size();
    qsizetype ascii = 0;
    while (ascii < size && bytes[ascii] < 0x80)
        ++ascii;
    if (ascii == size)
        return QString::fromLatin1(Bytes);

    QString text = QString::fromLatin1(Bytes.first(ascii));
    for (qsizetype i = ascii; i < size;) {
        const Utf8Sequence decoded = DecodeUtf8Sequence(bytes + i, size - i);
        if (decoded.length == 0 || IsEscape(decoded.code)) {
            // Escaped one byte at a time, so that the escapes of a sequence
            // that decodes into their own range cannot be told from it.
            const int count = decoded.length == 0 ? 1 : decoded.length;
            for (int j = 0; j < count; ++j)
                Append(text, FileNameEscapeBase + bytes[i + j]);
            i += count;
        } else {
            Append(text, decoded.code);
            i += decoded.length;
        }
    }
    return text;
}

std::optional<QByteArray> EncodeFileName(QStringView Name)
{
    // Nearly every path is ASCII, which Qt converts fast.
    const char16_t* begin = Name.utf16();
    if (std::all_of(begin, begin + Name.size(), [](char16_t unit) { return unit < 0x80; }))
        return Name.toLatin1();

    QByteArray bytes;
    bytes.reserve(Name.size());
    bool escaped = false;
    const char16_t* units = Name.utf16();
    const qsizetype size = Name.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t code = units[i];
        if (QChar::isHighSurrogate(code) && i + 1 < size && QChar::isLowSurrogate(units[i + 1]))
            code = QChar::surrogateToUcs4(char16_t(code), units[++i]);
        else if (QChar::isSurrogate(code))
            return std::nullopt;
        if (code < 0x80) {
            bytes.append(char(code));
        } else if (IsEscape(code)) {
            bytes.append(char(code - FileNameEscapeBase));
            escaped = true;
        } else if (code < 0x800) {
            bytes.append(char(0xC0 | (code >> 6)));
            bytes.append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            bytes.append(char(0xE0 | (code >> 12)));
            bytes.append(char(0x80 | ((code >> 6) & 0x3F)));
            bytes.append(char(0x80 | (code & 0x3F)));
        } else {
            bytes.append(char(0xF0 | (code >> 18)));
            bytes.append(char(0x80 | ((code >> 12) & 0x3F)));
            bytes.append(char(0x80 | ((code >> 6) & 0x3F)));
            bytes.append(char(0x80 | (code & 0x3F)));
        }
    }
    // Escapes that happen to spell valid UTF-8 would stand for the same bytes
    // as the characters they spell: only the form that decoding gives counts.
    if (escaped && DecodeFileName(bytes) != Name)
        return std::nullopt;
    return bytes;
}

QString DisplayFileName(QStringView Name)
{
    QString shown = Name.toString();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t code = shown.at(i).unicode();
        if (IsEscape(code)) {
            const char byte = char(code - FileNameEscapeBase);
            shown[i] = DecodeCodePage(QByteArrayView(&byte, 1)).at(0);
        }
    }
    return shown;
}
