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

void ElideLabel(QLabel* label, const QString& text, int maxWidth)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    label->resize(maxWidth, label->height());
    label->setText(label->fontMetrics().elidedText(line, Qt::ElideRight, maxWidth));
}
