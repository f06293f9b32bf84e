#pragma once

#include <QRect>

class QLabel;

// Window layouts are given in twips, 1/1440 inch: 15 twips make one pixel at
// 96 dots per inch. Qt's device-independent pixels are those 96-dpi pixels, so
// the screen's own scaling applies on top.
constexpr int TwipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

constexpr QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(
        TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}

// The layouts' labels were sized for a narrow 8-point dialog font. With the
// wider fonts of other systems a label takes up to maxWidth pixels and, only
// if it must, a smaller size, so that its text is never cut short.
void FitLabel(QLabel* label, int maxWidth);
