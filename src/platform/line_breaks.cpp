#include "platform/line_breaks.h"

#include <algorithm>

namespace {

bool IsDocumentBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == u'\xFDD0' || c == u'\xFDD1';
}

} // namespace

QString LineBreaks::TextOf(Kind kind)
{
    switch (kind) {
    case Kind::Lf:
        return QStringLiteral("\n");
    case Kind::Cr:
        return QStringLiteral("\r");
    case Kind::CrLf:
        return QStringLiteral("\r\n");
    }
    return QString();
}

QString LineBreaks::DocumentTextOf(QStringView text, Kinds& kinds, qint32& count)
{
    count = 0;
    const bool plain = std::none_of(
        text.cbegin(), text.cend(), [](QChar c) { return c == u'\r' || IsDocumentBreak(c); });
    if (plain) {
        count = qint32(text.count(u'\n'));
        return text.toString();
    }
    QString documentText;
    documentText.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            const bool crLf = i + 1 < text.size() && text.at(i + 1) == u'\n';
            kinds.emplace_back(count, crLf ? Kind::CrLf : Kind::Cr);
            if (crLf)
                ++i;
            ++count;
            documentText += u'\n';
        } else if (c == u'\n') {
            ++count;
            documentText += u'\n';
        } else {
            documentText += IsDocumentBreak(c) ? QChar::ReplacementCharacter : c;
        }
    }
    return documentText;
}

LineBreaks::Kind LineBreaks::FirstKindIn(QStringView text, Kind none)
{
    const auto found = std::find_if(
        text.cbegin(), text.cend(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    if (found == text.cend())
        return none;
    if (*found == u'\n')
        return Kind::Lf;
    return found + 1 != text.cend() && *(found + 1) == u'\n' ? Kind::CrLf : Kind::Cr;
}

LineBreaks::Kind LineBreaks::KindBeside(Kind wanted, QChar before, QChar after)
{
    if (wanted == Kind::Cr && after == u'\n')
        return Kind::Lf;
    if (wanted == Kind::Lf && before == u'\r')
        return Kind::Cr;
    return wanted;
}

void LineBreaks::Clear()
{
    m_entries.clear();
    m_extraTotal = 0;
    m_crLfBreaks = 0;
    m_crBreaks = 0;
}

void LineBreaks::Replace(qint32 line, qint32 removed, qint32 added, const Kinds& kinds)
{
    if ((removed == 0 && added == 0) || (removed == added && kinds.empty() && m_entries.empty()))
        return;
    const auto byLine = [](const Entry& entry, qint32 n) { return entry.line < n; };
    const auto low = std::lower_bound(m_entries.begin(), m_entries.end(), line, byLine);
    const auto high = std::lower_bound(low, m_entries.end(), line + removed, byLine);
    const auto count = [this](Kind kind, qint32 sign) {
        if (kind == Kind::CrLf)
            m_crLfBreaks += sign;
        m_crBreaks += sign;
    };
    qint32 extraRemoved = 0;
    for (auto it = low; it != high; ++it) {
        extraRemoved += ExtraOf(it->kind);
        count(it->kind, -1);
    }
    const qint32 before
        = low == m_entries.begin() ? 0 : (low - 1)->extraBefore + ExtraOf((low - 1)->kind);
    std::vector<Entry> fresh;
    fresh.reserve(kinds.size());
    qint32 sum = before;
    for (const auto& [ordinal, kind] : kinds) {
        fresh.push_back({ line + ordinal, kind, sum });
        sum += ExtraOf(kind);
        count(kind, 1);
    }
    const auto at = low - m_entries.begin();
    const auto erased = high - low;
    if (std::ptrdiff_t(fresh.size()) > erased)
        m_entries.insert(high, fresh.size() - std::size_t(erased), Entry {});
    else
        m_entries.erase(low + std::ptrdiff_t(fresh.size()), high);
    std::copy(fresh.cbegin(), fresh.cend(), m_entries.begin() + at);
    // The breaks after the replaced ones move by the lines and the extra
    // length that the replacement added.
    const qint32 shift = added - removed;
    const qint32 moved = sum - before - extraRemoved;
    for (auto it = m_entries.begin() + at + std::ptrdiff_t(fresh.size()); it != m_entries.end();
         ++it) {
        it->line += shift;
        it->extraBefore += moved;
    }
    m_extraTotal += moved;
}

LineBreaks::Kind LineBreaks::KindOf(qint32 line) const
{
    const auto found = std::lower_bound(m_entries.cbegin(), m_entries.cend(), line,
        [](const Entry& entry, qint32 n) { return entry.line < n; });
    return found != m_entries.cend() && found->line == line ? found->kind : Kind::Lf;
}

qint32 LineBreaks::ExtraBefore(qint32 line) const
{
    const auto found = std::lower_bound(m_entries.cbegin(), m_entries.cend(), line,
        [](const Entry& entry, qint32 n) { return entry.line < n; });
    return found == m_entries.cend() ? m_extraTotal : found->extraBefore;
}

int LineBreaks::ToDocument(qint32 position, const std::function<int(qint32)>& lineStart) const
{
    if (m_crLfBreaks == 0)
        return position;
    // The text position just past each listed break grows with the entries:
    // the breaks wholly before the position are found by halving.
    const auto end = [&lineStart](const Entry& entry) {
        return lineStart(entry.line + 1) + entry.extraBefore + ExtraOf(entry.kind);
    };
    const auto first = std::partition_point(m_entries.cbegin(), m_entries.cend(),
        [&](const Entry& entry) { return end(entry) <= position; });
    const qint32 extra
        = first == m_entries.cbegin() ? 0 : (first - 1)->extraBefore + ExtraOf((first - 1)->kind);
    // Between a CR and its LF: before the line break.
    if (first != m_entries.cend() && first->kind == Kind::CrLf && end(*first) - 1 == position)
        return position - extra - 1;
    return position - extra;
}
