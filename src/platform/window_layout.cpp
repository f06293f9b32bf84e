#include "platform/window_layout.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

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

void ElideLabel(QLabel* label, const QString& text, int maxWidth, int lines)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    label->resize(maxWidth, label->height());
    const QFontMetrics metrics = label->fontMetrics();
    QStringList rows;
    QTextLayout layout(line, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(maxWidth);
        // The last row takes the rest, cut where it does not fit.
        if (rows.size() == lines - 1) {
            rows << metrics.elidedText(line.mid(row.textStart()), Qt::ElideRight, maxWidth);
            break;
        }
        rows << line.mid(row.textStart(), row.textLength()).trimmed();
    }
    layout.endLayout();
    label->setText(rows.join(QLatin1Char('\n')));
}

void ShowSelectionWithoutFocus(QAbstractItemView* View)
{
    QPalette palette = View->palette();
    for (const QPalette::ColorRole role : { QPalette::Highlight, QPalette::HighlightedText })
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    View->setPalette(palette);
    // A style that draws the selection itself takes it from a style sheet.
    View->setStyleSheet(QStringLiteral("QAbstractItemView::item:selected { background: "
                                       "palette(highlight); color: palette(highlighted-text); }"));
}
