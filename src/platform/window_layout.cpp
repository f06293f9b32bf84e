#include "platform/window_layout.h"

#include <QFontMetrics>
#include <QLabel>

void FitLabel(QLabel* label, int maxWidth)
{
    QFont font = label->font();
    font.setPointSizeF(8);
    constexpr qreal smallest = 6;
    while (font.pointSizeF() > smallest
        && QFontMetrics(font).horizontalAdvance(label->text()) > maxWidth)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    label->setFont(font);
    const int needed = QFontMetrics(font).horizontalAdvance(label->text());
    label->resize(qBound(label->width(), needed, maxWidth), label->height());
}
