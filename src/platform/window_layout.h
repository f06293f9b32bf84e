#pragma once

#include <QRect>

class QAbstractItemView;
class QLabel;
class QString;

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

// Shows text on up to lines lines of label, in the label's own font, over
// maxWidth pixels, broken between words (within a word longer than a line):
// what does not fit is cut at the end, where an ellipsis shows it. Line
// breaks in text show as spaces.
void ElideLabel(QLabel* label, const QString& text, int maxWidth, int lines = 1);

// Draws the selection of View, a list that keys reach without its having
// the focus (from a box beside it, from the editor), as in a list that has
// it: a style may draw it faintly otherwise (Windows' own, nearly white), and
// what Enter takes is then hard to see.
void ShowSelectionWithoutFocus(QAbstractItemView* View);

// Gives every window of the program, with its message boxes and tooltips, the
// font that the system's own windows draw their controls in, where Qt would
// not choose it by itself: on Windows the system's message font. A control
// that has a font of its own, as the editor has, keeps it.
void UseSystemControlFont();
