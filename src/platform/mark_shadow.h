#pragma once

#include <QTextCharFormat>

#include <vector>

// What the editor's characters look like, kept beside the document so that a
// rewrite of the links can be compared with what is there and only the
// difference written. The looks are numbered (0 is the default look); the
// marks are the spans of the text, in text positions, whose characters carry
// a look other than the default, in text order and apart. Knows no document:
// the control keeps the marks in step with every change of it.
class MarkShadow {
public:
    struct Mark {
        qint32 from;
        qint32 to;
        int look;
    };

    MarkShadow();

    // The number of a look, given it anew when it is new.
    int LookIndex(const QTextCharFormat& format);
    // The same, for a format that the document numbers as index; each index
    // is looked up once. A negative index is looked up every time.
    int LookOfFormat(int index, const QTextCharFormat& format);
    // The format of a look.
    const QTextCharFormat& Look(int look) const { return m_looks[std::size_t(look)]; }

    const std::vector<Mark>& Marks() const { return m_marks; }
    // Every character takes the default look.
    void Clear();

    // The span from..from + removed became added characters long, with the
    // looks in fresh (marks within the new span, in text positions): the
    // marks that the span touched give way to them, the parts outside it stay
    // and the marks after it move along.
    void Splice(qint32 from, qint32 removed, qint32 added, std::vector<Mark> fresh);

    // The whole text is to carry the looks of wanted (in text order and apart)
    // and the default look elsewhere. The marks become wanted; changes gets
    // the spans whose look differs from what was there, with the look to
    // write. Compared from both ends, so that after an edit only the middle
    // between the marks that stayed is walked.
    void Retarget(const std::vector<Mark>& wanted, std::vector<Mark>& changes);

private:
    std::vector<QTextCharFormat> m_looks;
    std::vector<int> m_lookOfFormat;
    std::vector<Mark> m_marks;
};
