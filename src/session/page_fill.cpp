#include "session/page_fill.h"

#include "editor/page_editor.h"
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

PageFill::PageFill(PageEditor& View, QString Text, const MatchList& Links, qsizetype Part)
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
    // After the last line break of the part's second half; a line longer
    // than that goes in whole, as the editor lays out a line whole.
    const qsizetype earliest = from + m_part / 2;
    qsizetype end = from + m_part;
    while (end > earliest && !IsLineBreak(text[end - 1]))
        --end;
    if (end == earliest) {
        end = from + m_part;
        while (end < size && !IsLineBreak(text[end - 1]))
            ++end;
    }
    // A CR LF stays whole.
    if (end < size && text[end - 1] == u'\r' && text[end] == u'\n')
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
        // The part begins a line: it joins no line before it.
        m_view.AppendOutside(m_text.sliced(from, to - from));
        m_view.ShowHyperlinksWithin(m_links, qint32(from), qint32(to));
    }
    const bool last = to == m_text.size() && from > 0;
    if (m_adapt && from > 0) {
        // The next part as large as this one's pace allows, halved or doubled
        // at most; the editor puts the part and its looks in now, so that the
        // step's time holds all of it.
        m_view.WriteNow();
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
