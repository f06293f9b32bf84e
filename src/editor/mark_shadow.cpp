#include "editor/mark_shadow.h"

#include <algorithm>
#include <limits>

namespace {

// Replaces count elements from at with those of fresh from..to; the elements
// after them move once.
template <typename T, typename It>
void ReplaceRange(std::vector<T>& list, std::size_t at, std::size_t count, It from, It to)
{
    const std::size_t size = std::size_t(to - from);
    const auto first = list.begin() + std::ptrdiff_t(at);
    if (size > count)
        list.insert(first + std::ptrdiff_t(count), size - count, T {});
    else
        list.erase(first + std::ptrdiff_t(size), first + std::ptrdiff_t(count));
    std::copy(from, to, list.begin() + std::ptrdiff_t(at));
}

} // namespace

MarkShadow::MarkShadow()
{
    m_looks.push_back(QTextCharFormat());
}

int MarkShadow::LookIndex(const QTextCharFormat& format)
{
    const auto found = std::find(m_looks.cbegin(), m_looks.cend(), format);
    if (found != m_looks.cend())
        return int(found - m_looks.cbegin());
    m_looks.push_back(format);
    return int(m_looks.size() - 1);
}

int MarkShadow::LookOfFormat(int index, const QTextCharFormat& format)
{
    if (index < 0)
        return LookIndex(format);
    if (std::size_t(index) >= m_lookOfFormat.size())
        m_lookOfFormat.resize(std::size_t(index) + 1, -1);
    int& look = m_lookOfFormat[std::size_t(index)];
    if (look < 0)
        look = LookIndex(format);
    return look;
}

void MarkShadow::Clear()
{
    m_marks.clear();
    m_sinceTarget.reset();
}

void MarkShadow::Splice(qint32 from, qint32 removed, qint32 added, std::vector<Mark> fresh)
{
    const qint32 end = from + removed;
    const qint32 shift = added - removed;
    const auto first = std::partition_point(
        m_marks.begin(), m_marks.end(), [from](const Mark& m) { return m.to <= from; });
    const auto last
        = std::partition_point(first, m_marks.end(), [end](const Mark& m) { return m.from < end; });
    std::vector<Mark> replacement;
    if (first != last && first->from < from)
        replacement.push_back({ first->from, from, first->look });
    replacement.insert(replacement.end(), fresh.cbegin(), fresh.cend());
    if (first != last && (last - 1)->to > end)
        replacement.push_back({ end + shift, (last - 1)->to + shift, (last - 1)->look });
    if (shift != 0) {
        for (auto it = last; it != m_marks.end(); ++it) {
            it->from += shift;
            it->to += shift;
        }
    }
    ReplaceRange(m_marks, std::size_t(first - m_marks.begin()), std::size_t(last - first),
        replacement.cbegin(), replacement.cend());
    if (m_sinceTarget) {
        // What changed before moves with the edit, and takes in its span.
        const auto moved = [from, end, shift, added](qint32 p, qint32 inside) {
            return p <= from ? p : p >= end ? p + shift : inside;
        };
        auto [changedFrom, changedTo] = *m_sinceTarget;
        if (changedFrom < changedTo) {
            changedFrom = qMin(moved(changedFrom, from), from);
            changedTo = qMax(moved(changedTo, from + added), from + added);
        } else {
            changedFrom = from;
            changedTo = from + added;
        }
        m_sinceTarget = std::pair(changedFrom, changedTo);
    }
}

void MarkShadow::RetargetMiddle(std::size_t prefix, std::size_t marksEnd,
    const std::vector<Mark>& target, qint32 at, std::vector<Mark>& changes)
{
    // The spans where the looks asked for differ from the ones there, found by
    // walking both middles once.
    const auto change = [&changes](qint32 from, qint32 to, int look) {
        if (!changes.empty() && changes.back().to == from && changes.back().look == look)
            changes.back().to = to;
        else
            changes.push_back({ from, to, look });
    };
    constexpr qint32 kEnd = std::numeric_limits<qint32>::max();
    std::size_t i = 0;
    std::size_t j = prefix;
    while (i < target.size() || j < marksEnd) {
        while (i < target.size() && target[i].to <= at)
            ++i;
        while (j < marksEnd && m_marks[j].to <= at)
            ++j;
        const bool inTarget = i < target.size() && target[i].from <= at;
        const bool inMark = j < marksEnd && m_marks[j].from <= at;
        const qint32 targetStop
            = i < target.size() ? (inTarget ? target[i].to : target[i].from) : kEnd;
        const qint32 thereStop = j < marksEnd ? (inMark ? m_marks[j].to : m_marks[j].from) : kEnd;
        const qint32 stop = qMin(targetStop, thereStop);
        if (stop == kEnd)
            break;
        const int look = inTarget ? target[i].look : 0;
        const int there = inMark ? m_marks[j].look : 0;
        if (look != there)
            change(at, stop, look);
        at = stop;
    }
    ReplaceRange(m_marks, prefix, marksEnd - prefix, target.cbegin(), target.cend());
}
