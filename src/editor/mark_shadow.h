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
    // The document numbers its formats anew: the indexes seen so far mean
    // nothing now. The looks stay.
    void ForgetFormats() { m_lookOfFormat.clear(); }

    const std::vector<Mark>& Marks() const { return m_marks; }
    // Every character takes the default look.
    void Clear();

    // The span from..from + removed became added characters long, with the
    // looks in fresh (marks within the new span, in text positions): the
    // marks that the span touched give way to them, the parts outside it stay
    // and the marks after it move along.
    void Splice(qint32 from, qint32 removed, qint32 added, std::vector<Mark> fresh);

    // The whole text is to carry the looks of wanted (in text order and
    // apart; markOf gives the Mark of each, look 0 for the default) and the
    // default look elsewhere. The marks become those of wanted; changes gets
    // the spans whose look differs from what was there, with the look to
    // write. Compared from both ends, so that after an edit only the middle
    // between the marks that stayed is walked; the rest is not copied.
    template <typename Wanted, typename MarkOf>
    void Retarget(const std::vector<Wanted>& wanted, MarkOf markOf, std::vector<Mark>& changes);

private:
    void RetargetMiddle(std::size_t prefix, std::size_t marksEnd, const std::vector<Mark>& target,
        qint32 at, std::vector<Mark>& changes);

    std::vector<QTextCharFormat> m_looks;
    std::vector<int> m_lookOfFormat;
    std::vector<Mark> m_marks;
    std::vector<Mark> m_target;
};

// Empties a list that each write fills anew. One that the marks of a whole
// page filled gives that memory back rather than holding it for good; what a
// keystroke puts in fits the little that stays.
template <typename T> void EmptyScratch(std::vector<T>& list)
{
    constexpr std::size_t kKept = 1024;
    list.clear();
    if (list.capacity() > kKept) {
        std::vector<T>().swap(list);
        list.reserve(kKept);
    }
}

template <typename Wanted, typename MarkOf>
void MarkShadow::Retarget(
    const std::vector<Wanted>& wanted, MarkOf markOf, std::vector<Mark>& changes)
{
    changes.clear();
    const auto same = [&markOf](const Wanted& write, const Mark& mark) {
        const Mark m = markOf(write);
        return m.from == mark.from && m.to == mark.to && m.look == mark.look;
    };
    const std::size_t shorter = qMin(wanted.size(), m_marks.size());
    std::size_t prefix = 0;
    while (prefix < shorter && same(wanted[prefix], m_marks[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix
        && same(wanted[wanted.size() - 1 - suffix], m_marks[m_marks.size() - 1 - suffix]))
        ++suffix;
    // The marks asked for in the middle: the writes that give a look.
    m_target.clear();
    for (std::size_t k = prefix; k < wanted.size() - suffix; ++k) {
        if (const Mark m = markOf(wanted[k]); m.look != 0)
            m_target.push_back(m);
    }
    RetargetMiddle(prefix, m_marks.size() - suffix, m_target,
        prefix > 0 ? markOf(wanted[prefix - 1]).to : 0, changes);
    EmptyScratch(m_target);
}
