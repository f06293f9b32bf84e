#pragma once

#include <QPlainTextDocumentLayout>

class QTextBlock;
class QTextDocument;

// The editor's document layout. The widget's own lays a line out when it is
// shown or edited, as this one does, but it also keeps the width of the
// widest line it has laid out: when that line gets narrower, and whenever the
// width changes, it goes over every line of the document and makes each a
// layout object, which stays, several times the size of the text of a large
// page. This one lays out only the lines asked for and makes no layout for
// the others; lines that wrap are never wider than the widget, so the widest
// line is never needed. Where lines do not wrap the widget's own does all.
class LineLayout final : public QPlainTextDocumentLayout {
public:
    // A layout for document; the caller sets it as the document's layout.
    explicit LineLayout(QTextDocument* document);

    // Whether the document's lines wrap at the width.
    bool Wraps() const;
    // The width lines are laid out at, in pixels; 0 until the first SetWidth.
    int Width() const;
    // Lines are laid out width pixels wide from now on: those laid out go
    // back to one row each, to be laid out anew when asked for.
    void SetWidth(int width);

    // The lines from..to (document positions) that hold more than a few rows
    // forget them, to be laid out anew when asked for. Each format written
    // into a line makes the document's text engine go over every row that
    // line holds: before many writes into long lines, this keeps their cost
    // that of the writes. Where lines do not wrap it does nothing.
    void ForgetRows(int from, int to);

    QRectF blockBoundingRect(const QTextBlock& block) const override;
    QSizeF documentSize() const override;

protected:
    void documentChanged(int from, int removed, int added) override;

private:
    QRectF Everything() const;
    void LayOut(const QTextBlock& block) const;
    void NoteSizeChange() const;

    int m_width = 0;
    int m_blockCount = 1;
    mutable bool m_noticing = false;
    mutable bool m_noticeAgain = false;
};
