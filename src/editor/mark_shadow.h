#pragma once

#include <QTextCharFormat>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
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
    // and the marks after it move along. An edit of the text: the looks asked
    // for last (see Retarget) stay known outside the span.
    void Splice(qint32 from, qint32 removed, qint32 added, std::vector<Mark> fresh);
    // The looks were written otherwise than as the last Retarget asked: what
    // it asked for is no longer known.
    void ForgetTarget() { m_sinceTarget.reset(); }

    // Where, since the last Retarget, edits may have given characters looks
    // other than the ones it asked for (from, to in text positions; an empty
    // span when none did); nothing when the looks were written otherwise
    // since, or never asked for.
    std::optional<std::pair<qint32, qint32>> ChangedSinceTarget() const { return m_sinceTarget; }

    // The whole text is to carry the looks of wanted (in text order and
    // apart; markOf gives the Mark of each, look 0 for the default) and the
    // default look elsewhere. The marks become those of wanted; changes gets
    // the spans whose look differs from what was there, with the look to
    // write. Compared from both ends, so that after an edit only the middle
    // between the marks that stayed is walked; the rest is not copied.
    template <typename Wanted, typename MarkOf>
    void Retarget(const std::vector<Wanted>& wanted, MarkOf markOf, std::vector<Mark>& changes);

    // As Retarget, where the looks asked for are the last Retarget's outside
    // the span from..to, which holds every change since (ChangedSinceTarget),
    // and those of wanted within it: only the marks that the span touches are
    // looked at. wanted lies within the span. Throws std::logic_error when
    // the span does not hold every change since the last Retarget.
    template <typename Wanted, typename MarkOf>
    void RetargetWithin(qint32 from, qint32 to, const std::vector<Wanted>& wanted, MarkOf markOf,
        std::vector<Mark>& changes);

private:
    void RetargetMiddle(std::size_t prefix, std::size_t marksEnd, const std::vector<Mark>& target,
        qint32 at, std::vector<Mark>& changes);

    std::vector<QTextCharFormat> m_looks;
    std::vector<int> m_lookOfFormat;
    std::vector<Mark> m_marks;
    std::vector<Mark> m_target;
    std::optional<std::pair<qint32, qint32>> m_sinceTarget;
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
    m_sinceTarget = std::pair<qint32, qint32>(0, 0);
}

template <typename Wanted, typename MarkOf>
void MarkShadow::RetargetWithin(qint32 from, qint32 to, const std::vector<Wanted>& wanted,
    MarkOf markOf, std::vector<Mark>& changes)
{
    changes.clear();
    if (!m_sinceTarget
        || (m_sinceTarget->first < m_sinceTarget->second
            && (m_sinceTarget->first < from || m_sinceTarget->second > to)))
        throw std::logic_error("the looks changed outside the span rewritten");
    // The marks that the span touches; one that it cuts keeps its look
    // outside the span, as asked.
    const auto first
        = std::size_t(std::partition_point(m_marks.cbegin(), m_marks.cend(), [from](const Mark& m) {
              return m.to <= from;
          }) - m_marks.cbegin());
    const auto last = std::size_t(std::partition_point(m_marks.cbegin() + std::ptrdiff_t(first),
                                      m_marks.cend(), [to](const Mark& m) { return m.from < to; })
        - m_marks.cbegin());
    m_target.clear();
    const auto add = [this](Mark m) {
        if (m.look == 0 || m.from >= m.to)
            return;
        if (!m_target.empty() && m_target.back().to == m.from && m_target.back().look == m.look)
            m_target.back().to = m.to;
        else
            m_target.push_back(m);
    };
    qint32 at = from;
    if (first != last && m_marks[first].from < from) {
        at = m_marks[first].from;
        add({ at, from, m_marks[first].look });
    }
    for (const Wanted& write : wanted) {
        Mark m = markOf(write);
        m.from = qMax(m.from, from);
        m.to = qMin(m.to, to);
        add(m);
    }
    if (first != last && m_marks[last - 1].to > to)
        add({ to, m_marks[last - 1].to, m_marks[last - 1].look });
    RetargetMiddle(first, last, m_target, at, changes);
    EmptyScratch(m_target);
    m_sinceTarget = std::pair<qint32, qint32>(0, 0);
}
