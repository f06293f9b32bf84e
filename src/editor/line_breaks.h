#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <functional>
#include <utility>
#include <vector>

// The line breaks of the editor's text, as its document cannot tell them.
// The document ends every line with one block boundary, one character long,
// whatever the text holds there: LF, CR or CR LF. This record keeps the kind
// of each boundary and converts between positions in the text and positions
// in the document. The document's lines are exactly the text's lines: a line
// is one block, whatever its length, and no block boundary stands where the
// text has no line break.
//
// Knows no document: where a line starts in the document is asked of the
// caller. Lines are numbered from 0; the break of line n is the one that ends
// it. Positions are 0-based.
class LineBreaks {
public:
    enum class Kind : quint8 { Lf, Cr, CrLf };
    // The breaks of a piece of text whose kind is not LF, by their ordinal in
    // the piece (0 for its first break).
    using Kinds = std::vector<std::pair<qint32, Kind>>;

    // The characters of a break of that kind.
    static QString TextOf(Kind kind);

    // The document's text of a piece of the text: each line break, of any
    // kind, one '\n'. A character that the document would take for a block
    // boundary of its own (U+2029, U+FDD0, U+FDD1) shows as U+FFFD; the text
    // keeps it. kinds gets the breaks that are not LF, count all of them.
    static QString DocumentTextOf(const QString& text, Kinds& kinds, qint32& count);

    // The kind of the first line break of text; none when it has no break.
    static Kind FirstKindIn(QStringView text, Kind none);

    // The kind that a line break put in between the characters before and
    // after takes, when the page's own kind is wanted: the one that forms no
    // CR LF with either of them, so that the user sees the rows the text
    // holds. A CR just before an LF takes LF, an LF just after a CR takes CR;
    // every other wanted kind stays. QChar() stands for no character.
    static Kind KindBeside(Kind wanted, QChar before, QChar after);

    // What a change that the document reports over one span did to the
    // text. shown is the span as the document holds it now, each block
    // boundary a U+2029; held is the text that the span held before, which
    // starts in line `line` and holds `breaks` line breaks. The characters and
    // line breaks that both start or both end with are ones the change left
    // alone, at most keepFront and keepBack of the document's characters;
    // they keep their kinds. The differing middle is the change. Its line
    // breaks are new and take the kind wanted, but never one that forms a CR
    // LF with the character beside it (before and after are the characters
    // of the text just outside held, QChar() at its ends); when the middle's
    // lines are found unchanged in held (two edits reported as one, with
    // lines between them), they keep the kinds they had.
    struct Edit {
        // The middle: removed characters of held from `from` give way to
        // inserted.
        qsizetype from = 0;
        qsizetype removed = 0;
        QString inserted;
        // The breaks of the whole new span that are not LF, by ordinal from
        // its first, and how many it holds.
        Kinds kinds;
        qint32 count = 0;
    };
    Edit EditOf(QStringView shown, QStringView held, qint32 line, qint32 breaks,
        qsizetype keepFront, qsizetype keepBack, Kind wanted, QChar before, QChar after) const;

    // Forgets every break: a text of one line.
    void Clear();

    // The removed breaks from line on (those that end lines line to
    // line + removed - 1) give way to added breaks, the ones in kinds not
    // being LF. The breaks after them keep their kinds and move along.
    void Replace(qint32 line, qint32 removed, qint32 added, const Kinds& kinds);

    // The kind of the break that ends line n; LF for any line not listed.
    Kind KindOf(qint32 line) const;

    // How many more characters the text holds than the document before the
    // start of line n: one for every CR LF before it. O(log n).
    qint32 ExtraBefore(qint32 line) const;
    qint32 ExtraTotal() const { return m_extraTotal; }

    // Whether any break is a CR LF: without one, text and document positions
    // are the same.
    bool Uneven() const { return m_crLfBreaks != 0; }
    // Whether any break is a CR or a CR LF: without one the text holds no CR.
    bool HasCr() const { return m_crBreaks != 0; }

    // The text position of a document position in line n.
    qint32 ToText(qint32 line, int documentPosition) const
    {
        return documentPosition + ExtraBefore(line);
    }

    // The document position of a text position; one between a CR and its LF
    // is taken as the one before the CR. lineStart(n) gives the document
    // position where line n starts. O(log n) calls of lineStart.
    int ToDocument(qint32 position, const std::function<int(qint32)>& lineStart) const;

private:
    struct Entry {
        qint32 line;
        Kind kind;
        qint32 extraBefore;
    };
    static qint32 ExtraOf(Kind kind) { return kind == Kind::CrLf ? 1 : 0; }
    bool KeepsItsBreaks(QStringView held, qint32 line, qint32 breaks, QStringView shown) const;

    std::vector<Entry> m_entries;
    qint32 m_extraTotal = 0;
    qint32 m_crLfBreaks = 0;
    qint32 m_crBreaks = 0;
};
