#include "session/page_fill.h"

#include "editor/rich_text.h"
#include "store/page.h"
#include "store/word_characters.h"

#include <QElapsedTimer>
#include <QStringView>

#include <algorithm>

namespace {

bool IsLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r';
}

} // namespace

PageFill::PageFill(RichText& View, QString Text, const MatchList& Links, qsizetype Part)
    : m_view(View)
    , m_text(std::move(Text))
    , m_links(Links)
    , m_part(Part > 0 ? qMax(qsizetype(2), Part) : PartSize)
    , m_adapt(Part <= 0)
{
}

qsizetype PageFill::PartEnd(qsizetype from) const
{
    const qsizetype size = m_text.size();
    if (size - from <= m_part)
        return size;
    const QStringView text(m_text);
    qsizetype end = from + m_part;
    // After the last line break of the part's second half, where there is
    // one; else after the last character that ends no word there.
    const qsizetype earliest = from + m_part / 2;
    qsizetype at = end;
    while (at > earliest && !IsLineBreak(text[at - 1]))
        --at;
    if (at == earliest) {
        at = end;
        // A part never ends between the characters of a wiki word.
        while (at > earliest && IsWordCharacter(text[at - 1]))
            --at;
    }
    if (at > earliest)
        end = at;
    // A CR LF and a pair of surrogates stay whole.
    if (end < size && text[end - 1] == u'\r' && text[end] == u'\n')
        ++end;
    else if (end < size && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
        ++end;
    return end;
}

bool PageFill::WriteNext()
{
    if (m_whole)
        return true;
    QElapsedTimer step;
    step.start();
    const qsizetype from = m_written;
    const qsizetype to = PartEnd(from);
    if (!m_started && to == m_text.size()) {
        // A page of one part goes in as any text does.
        m_started = true;
        m_view.SetText(m_text);
        m_view.ShowHyperlinks(m_links);
    } else if (!m_started) {
        m_started = true;
        m_view.SetText(m_text.first(to));
        m_view.ShowHyperlinksWithin(m_links, 0, qint32(to));
    } else {
        m_view.ReplaceOutside(m_view.Range(qint32(from) + 1, 0), m_text.sliced(from, to - from));
        // The line that the part goes on lost its looks with the change.
        qsizetype lineStart = from;
        while (lineStart > 0 && !IsLineBreak(m_text[lineStart - 1]))
            --lineStart;
        m_view.ShowHyperlinksWithin(m_links, qint32(lineStart), qint32(to));
    }
    const bool last = to == m_text.size() && from > 0;
    if (m_adapt && from > 0) {
        // The next part as large as this one's pace allows, halved or doubled
        // at most; the editor writes the part and its looks into its document
        // now (reading where it is scrolled to does), so that the step's time
        // holds all of it.
        m_view.GetScrollTop();
        const qint64 took = qMax(qint64(1), step.elapsed());
        m_part = qBound(m_part / 2, m_part * StepTime / took, m_part * 2);
        m_part = qBound(qsizetype(16 * 1024), m_part, qsizetype(2 * 1024 * 1024));
    }
    m_written = to;
    m_whole = to == m_text.size();
    if (last) {
        // Written again whole, the text is the one the links were found in,
        // and the looks what marking the whole page gives: the next marking
        // after a key need look only where it changed.
        m_view.SetText(m_text);
        m_view.ShowHyperlinks(m_links);
    }
    return m_whole;
}
