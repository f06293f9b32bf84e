#include "platform/code_page.h"

#include "platform/platform_error.h"

#include <climits>

#include <windows.h>

// On Windows the code page is the system's ANSI code page, whatever the user
// chose for programs that are not Unicode, so that pages read the same here as
// in every other program of the machine. On the usual Western code page,
// Windows-1252, the system maps every byte to a character of its own and back,
// the five undefined bytes to the C1 controls of the same code.

namespace {

QString CodePageName(UINT codePage)
{
    return QStringLiteral("Windows-%1").arg(codePage);
}

// The code page's bytes for Text; usedDefault tells whether a character had
// no byte of its own and became the default character. A character that the
// system would replace by a look-alike counts as having no byte.
QByteArray Convert(UINT codePage, QStringView text, bool& usedDefault)
{
    usedDefault = false;
    if (text.isEmpty())
        return QByteArray();
    const auto* in = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = int(text.size());
    // The code page of UTF-8 has no default character; it refuses a lone
    // surrogate instead.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaultUsed = FALSE;
    BOOL* defaultFlag = utf8 ? nullptr : &defaultUsed;
    const int length
        = WideCharToMultiByte(codePage, flags, in, size, nullptr, 0, nullptr, defaultFlag);
    if (length <= 0) {
        usedDefault = true;
        return QByteArray();
    }
    QByteArray bytes(length, Qt::Uninitialized);
    WideCharToMultiByte(codePage, flags, in, size, bytes.data(), length, nullptr, defaultFlag);
    usedDefault = defaultUsed != FALSE;
    return bytes;
}

[[noreturn]] void ThrowUnrepresentable(UINT codePage, QStringView text, const QString& path)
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
        bool usedDefault = false;
        Convert(codePage, text.sliced(index, length), usedDefault);
        if (usedDefault)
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
                            .arg(name, CodePageName(codePage)),
        path);
}

} // namespace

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
    if (Bytes.isEmpty())
        return QString();
    // A page is far below the 2 GB that one call takes.
    const int size = int(qMin<qsizetype>(Bytes.size(), INT_MAX));
    const UINT codePage = GetACP();
    const int length = MultiByteToWideChar(codePage, 0, Bytes.data(), size, nullptr, 0);
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(
        codePage, 0, Bytes.data(), size, reinterpret_cast<wchar_t*>(text.data()), length);
    return text;
}

void CheckCodePage(QStringView Text, const QString& Path)
{
    if (Text.isEmpty())
        return;
    const UINT codePage = GetACP();
    const bool utf8 = codePage == CP_UTF8;
    BOOL defaultUsed = FALSE;
    // Only the length is asked for: the system looks at every character and
    // writes nothing.
    const int length
        = WideCharToMultiByte(codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS,
            reinterpret_cast<const wchar_t*>(Text.utf16()), int(Text.size()), nullptr, 0, nullptr,
            utf8 ? nullptr : &defaultUsed);
    if (length <= 0 || defaultUsed)
        ThrowUnrepresentable(codePage, Text, Path);
}

QByteArray EncodeCodePage(QStringView Text, const QString& Path)
{
    const UINT codePage = GetACP();
    bool usedDefault = false;
    QByteArray bytes = Convert(codePage, Text, usedDefault);
    if (usedDefault)
        ThrowUnrepresentable(codePage, Text, Path);
    return bytes;
}
