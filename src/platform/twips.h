#pragma once

#include <QRect>

// Window layouts are given in twips, 1/1440 inch: 15 twips make one pixel at
// 96 dots per inch. Qt's device-independent pixels are those 96-dpi pixels, so
// the screen's own scaling applies on top.
constexpr int TwipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

constexpr QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
        TwipsToPixels(height));
}
