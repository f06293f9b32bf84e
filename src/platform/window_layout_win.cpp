#include "platform/window_layout.h"

#include <QApplication>
#include <QEvent>
#include <QFont>

#include <optional>

#include <windows.h>

namespace {

// The face that the system draws a logical font in. The name that a font is
// asked for can be one that only stands for another: wine without Tahoma names
// its message font "MS Shell Dlg", which the registry's font substitutes turn
// into Tahoma, and the font mapper then into a face it has. The system lists
// no fonts under such a name, so Qt finds none and falls back to the first
// family of its sorted list, such as DejaVu Math TeX Gyre, a serif face. The
// system's own programs get the face that the font mapper picks, which is the
// one a device context reports.
std::optional<QString> DrawnFace(const LOGFONTW& logFont, HDC screen)
{
    HFONT font = CreateFontIndirectW(&logFont);
    if (!font)
        return std::nullopt;
    wchar_t face[LF_FACESIZE] = {};
    HGDIOBJ previous = SelectObject(screen, font);
    const int copied = GetTextFaceW(screen, LF_FACESIZE, face);
    SelectObject(screen, previous);
    DeleteObject(font);
    if (copied <= 0 || face[0] == L'\0')
        return std::nullopt;
    return QString::fromWCharArray(face);
}

// The font of the system's message boxes and dialogs, or nothing when the
// system does not say.
std::optional<QFont> MessageFont()
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return std::nullopt;
    const LOGFONTW& logFont = metrics.lfMessageFont;
    HDC screen = GetDC(nullptr);
    if (!screen)
        return std::nullopt;
    const std::optional<QString> face = DrawnFace(logFont, screen);
    // The metrics are given at the screen's resolution.
    const int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (!face)
        return std::nullopt;

    QFont font(*face);
    if (logFont.lfHeight != 0 && dotsPerInch > 0)
        font.setPointSizeF(qAbs(logFont.lfHeight) * 72.0 / dotsPerInch);
    if (logFont.lfWeight != FW_DONTCARE)
        font.setWeight(QFont::Weight(qBound(1L, logFont.lfWeight, 1000L)));
    font.setItalic(logFont.lfItalic != 0);
    return font;
}

} // namespace

void UseSystemControlFont()
{
    // Without an answer from the system the windows keep Qt's own choice: a
    // look is no reason to stop the program.
    const std::optional<QFont> font = MessageFont();
    if (!font)
        return;
    // Set for the whole application, the font also replaces the fonts that Qt
    // takes for message boxes, lists, menus and tooltips, all of them the
    // same substitute name.
    QApplication::setFont(*font);
    // Qt tells the widgets that exist of the new font only from the event
    // loop; the window being made is one of them, and its labels, which take
    // their parent's font, would be fitted to their texts in the old one
    // (with Tahoma missing, a narrower face) and drawn in the new one, cut
    // short. They are told now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationFontChange);
}
