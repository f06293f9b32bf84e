#include "editor/line_layout.h"

#include <QFontMetrics>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <climits>

LineLayout::LineLayout(QTextDocument* document)
    : QPlainTextDocumentLayout(document)
{
}

bool LineLayout::Wraps() const
{
    return document()->defaultTextOption().wrapMode() != QTextOption::NoWrap;
}

int LineLayout::Width() const
{
    return m_width;
}

void LineLayout::SetWidth(int width)
{
    m_width = width;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        block.clearLayout();
        block.setLineCount(block.isVisible() ? 1 : 0);
    }
    emit update(Everything());
}

void LineLayout::ForgetRows(int from, int to)
{
    if (!Wraps())
        return;
    constexpr int fewRows = 8;
    QTextDocument* text = document();
    const QTextBlock last = text->findBlock(to);
    for (QTextBlock block = text->findBlock(from); block.isValid(); block = block.next()) {
        // The rows a line was last laid out in are told by its count, which
        // makes no layout for a line that has none: asking the layout itself
        // would make one for every line of the span, and keep it.
        if (block.lineCount() > fewRows)
            block.clearLayout();
        if (block == last)
            break;
    }
}

QRectF LineLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (Wraps() && block.isValid() && block.layout()->lineCount() == 0)
        LayOut(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

QSizeF LineLayout::documentSize() const
{
    if (!Wraps())
        return QPlainTextDocumentLayout::documentSize();
    return QSizeF(m_width, document()->lineCount());
}

void LineLayout::documentChanged(int from, int removed, int added)
{
    if (!Wraps()) {
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
        return;
    }
    QTextDocument* text = document();
    const int blocks = text->blockCount();
    QTextBlock first = text->findBlock(from);
    const QTextBlock last = text->findBlock(qMax(0, from + removed + added - 1));
    bool shownChanged = false;
    if (first == last && blocks == m_blockCount) {
        // Within one line: it is laid out again at once, and only it is
        // painted again while its height stays. One that has forgotten its
        // rows is laid out once, as one whose height changed.
        if (first.isValid() && first.length() > 0) {
            const qreal before
                = first.layout()->lineCount() > 0 ? blockBoundingRect(first).height() : -1;
            LayOut(first);
            if (blockBoundingRect(first).height() == before) {
                emit updateBlock(first);
                return;
            }
        }
    } else {
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            block.clearLayout();
            if (block.isVisible() ? block.lineCount() == 0 : block.lineCount() > 0) {
                shownChanged = true;
                block.setLineCount(block.isVisible() ? 1 : 0);
            }
            if (block == last)
                break;
        }
    }
    if (blocks != m_blockCount || shownChanged) {
        m_blockCount = blocks;
        NoteSizeChange();
    }
    emit update(Everything());
}

QRectF LineLayout::Everything() const
{
    return QRectF(0., -document()->documentMargin(), 1000000000., 1000000000.);
}

// As the widget's own layout lays a line out.
void LineLayout::LayOut(const QTextBlock& block) const
{
    QTextDocument* text = document();
    const qreal margin = text->documentMargin();
    QTextLayout* layout = block.layout();
    const QTextOption option = text->defaultTextOption();
    layout->setTextOption(option);
    int extraMargin = 0;
    if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        extraMargin += QFontMetrics(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
    qreal available = m_width > 0 ? qreal(m_width) : qreal(INT_MAX);
    available -= 2 * margin + extraMargin;
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(available);
        line.setPosition(QPointF(margin, height));
        height += line.height();
        if (line.leading() < 0)
            height += qCeil(line.leading());
    }
    layout->endLayout();
    const int rowsBefore = text->lineCount();
    QTextBlock(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
    if (text->lineCount() != rowsBefore)
        NoteSizeChange();
}

// The widget reads the size back and lays out more lines while it handles the
// notice: those lines make one more notice once it is done, not one within it.
void LineLayout::NoteSizeChange() const
{
    if (m_noticing) {
        m_noticeAgain = true;
        return;
    }
    const QScopedValueRollback<bool> noticing(m_noticing, true);
    auto* self = const_cast<LineLayout*>(this);
    do {
        m_noticeAgain = false;
        emit self->documentSizeChanged(documentSize());
    } while (m_noticeAgain);
}
