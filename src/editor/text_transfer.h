#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCursor>

class QMimeData;
class QTextDocument;

// What the editor control's copies and drags carry, and what its pastes and
// drops take: plain text only, the text that HTML shows when that is all
// there is. A copy or a drag also carries a mark of the selection it was made
// of, so that a drop can tell a move of the control's own selection from a
// drop of anything else.
class TextTransfer {
public:
    // owner: the control whose copies and drags are marked; not owned.
    explicit TextTransfer(const void* owner);

    // What a copy or a drag of text carries: the text as it is, and the mark
    // of the selection from..to (document positions) of the text at revision.
    // The caller owns the result.
    QMimeData* DataOf(const QString& text, quint64 revision, int from, int to) const;
    // Whether data is this owner's copy or drag of the selection from..to of
    // the text at revision.
    bool IsMadeOf(const QMimeData& data, quint64 revision, int from, int to) const;

    // Whether a paste or a drop of data has a text to put in.
    static bool HasText(const QMimeData& data);
    // The plain text that a paste or a drop of data puts in, each of its line
    // breaks, in any of their forms, as the one that the document makes a
    // block boundary of.
    static QString TextOf(const QMimeData& data);
    // Moves the document's characters from..to to at, which lies outside
    // them: moved (their text) is put in first, so that its line breaks take
    // the kind of the page as it was, and the characters are taken out
    // after, each an edit of its own. Gives a cursor that selects the moved
    // text where it now stands.
    static QTextCursor Move(
        QTextDocument& document, int from, int to, int at, const QString& moved);

private:
    QByteArray Mark(quint64 revision, int from, int to) const;

    const void* m_owner;
};
