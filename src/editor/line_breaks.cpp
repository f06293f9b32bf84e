#include "editor/line_breaks.h"

#include <algorithm>

namespace {

// Characters that the document would take for a block boundary or a frame
// edge; in the document they are shown as a replacement character, while the
// text keeps them.
bool IsDocumentBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == u'\xFDD0' || c == u'\xFDD1';
}

constexpr QChar kBlockBreak = QChar::ParagraphSeparator;

// Whether a character that the document shows is the one the text held:
// the document shows its own boundary characters as U+FFFD.
bool SameCharacter(QChar shown, QChar held)
{
    return held != u'\r' && held != u'\n'
        && (held == shown || (IsDocumentBreak(held) && shown == QChar::ReplacementCharacter));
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

QString LineBreaks::DocumentTextOf(const QString& text, Kinds& kinds, qint32& count)
{
    count = 0;
    const bool plain = std::none_of(
        text.cbegin(), text.cend(), [](QChar c) { return c == u'\r' || IsDocumentBreak(c); });
    if (plain) {
        count = qint32(text.count(u'\n'));
        return text;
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
    // The string's own search of one character goes through a long line many
    // characters at a time.
    const qsizetype lf = text.indexOf(u'\n');
    const qsizetype cr = (lf < 0 ? text : text.first(lf)).indexOf(u'\r');
    if (cr < 0)
        return lf < 0 ? none : Kind::Lf;
    return cr + 1 < text.size() && text.at(cr + 1) == u'\n' ? Kind::CrLf : Kind::Cr;
}

LineBreaks::Kind LineBreaks::KindBeside(Kind wanted, QChar before, QChar after)
{
    if (wanted == Kind::Cr && after == u'\n')
        return Kind::Lf;
    if (wanted == Kind::Lf && before == u'\r')
        return Kind::Cr;
    return wanted;
}

LineBreaks::Edit LineBreaks::EditOf(QStringView shown, QStringView held, qint32 line, qint32 breaks,
    qsizetype keepFront, qsizetype keepBack, Kind wanted, QChar before, QChar after) const
{
    // The same characters and line breaks at the start, then at the end.
    qsizetype i = 0;
    qsizetype j = 0;
    qint32 k = 0;
    while (i < shown.size() && i < keepFront) {
        if (shown.at(i) == kBlockBreak) {
            if (k == breaks)
                break;
            const QString kept = TextOf(KindOf(line + k));
            if (!held.sliced(j).startsWith(kept))
                break;
            j += kept.size();
            ++k;
        } else if (j == held.size() || !SameCharacter(shown.at(i), held.at(j))) {
            break;
        } else {
            ++j;
        }
        ++i;
    }
    qsizetype ie = shown.size();
    qsizetype je = held.size();
    qint32 ke = breaks;
    while (ie > i && shown.size() - ie < keepBack) {
        if (shown.at(ie - 1) == kBlockBreak) {
            if (ke == k)
                break;
            const QString kept = TextOf(KindOf(line + ke - 1));
            if (je - kept.size() < j || !held.first(je).endsWith(kept))
                break;
            je -= kept.size();
            --ke;
        } else if (je == j || !SameCharacter(shown.at(ie - 1), held.at(je - 1))) {
            break;
        } else {
            --je;
        }
        --ie;
    }

    Edit edit;
    edit.from = j;
    edit.removed = je - j;
    const QStringView middle = shown.sliced(i, ie - i);
    const bool keepMiddle = KeepsItsBreaks(held.sliced(j, je - j), line + k, ke - k, middle);
    std::vector<Kind> middleKinds;
    std::vector<qsizetype> newBreaks;
    edit.inserted.reserve(middle.size());
    for (const QChar c : middle) {
        if (c != kBlockBreak) {
            edit.inserted += c;
            continue;
        }
        const Kind kind = keepMiddle ? KindOf(line + k + qint32(middleKinds.size())) : wanted;
        if (!keepMiddle)
            newBreaks.push_back(edit.inserted.size());
        edit.inserted += TextOf(kind);
        middleKinds.push_back(kind);
    }
    // A new line break never forms a CR LF with the character beside it.
    // CRs are settled from the right, LFs from the left, so that each looks
    // at its final neighbour. Every line break of the middle is new here.
    if (!newBreaks.empty() && wanted != Kind::CrLf) {
        QString& typed = edit.inserted;
        const auto settle = [&](std::size_t n) {
            const qsizetype p = newBreaks[n];
            const QChar previous = p > 0 ? typed.at(p - 1) : j > 0 ? held.at(j - 1) : before;
            const QChar next = p + 1 < typed.size() ? typed.at(p + 1)
                : je < held.size()                  ? held.at(je)
                                                    : after;
            const Kind kind = KindBeside(wanted, previous, next);
            typed[p] = TextOf(kind).at(0);
            middleKinds[n] = kind;
        };
        if (wanted == Kind::Cr) {
            for (std::size_t n = newBreaks.size(); n-- > 0;)
                settle(n);
        } else {
            for (std::size_t n = 0; n < newBreaks.size(); ++n)
                settle(n);
        }
    }
    for (qint32 n = 0; n < k; ++n) {
        if (const Kind kind = KindOf(line + n); kind != Kind::Lf)
            edit.kinds.emplace_back(n, kind);
    }
    for (std::size_t n = 0; n < middleKinds.size(); ++n) {
        if (middleKinds[n] != Kind::Lf)
            edit.kinds.emplace_back(k + qint32(n), middleKinds[n]);
    }
    const qint32 afterMiddle = k + qint32(middleKinds.size());
    for (qint32 n = ke; n < breaks; ++n) {
        if (const Kind kind = KindOf(line + n); kind != Kind::Lf)
            edit.kinds.emplace_back(afterMiddle + (n - ke), kind);
    }
    edit.count = afterMiddle + (breaks - ke);
    return edit;
}

bool LineBreaks::KeepsItsBreaks(
    QStringView held, qint32 line, qint32 breaks, QStringView shown) const
{
    // Two edits reported as one, with whole lines between them that neither
    // touched: as many line breaks as before, and the lines between the first
    // and the last of them, with those breaks, found unchanged in the text.
    // Then those line breaks are the ones that were there.
    if (breaks < 2 || shown.count(kBlockBreak) != breaks)
        return false;
    QString between = TextOf(KindOf(line));
    qsizetype lineStart = shown.indexOf(kBlockBreak) + 1;
    for (qint32 n = 1; n < breaks; ++n) {
        const qsizetype lineEnd = shown.indexOf(kBlockBreak, lineStart);
        between += shown.sliced(lineStart, lineEnd - lineStart);
        between += TextOf(KindOf(line + n));
        lineStart = lineEnd + 1;
    }
    return held.contains(between);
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
