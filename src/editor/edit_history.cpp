#include "editor/edit_history.h"

void EditHistory::Record(const EditStep& step, Kind kind)
{
    m_redo.clear();
    if (!MergeIntoNewest(step, kind))
        m_undo.push_back(step);
    m_newestKind = kind;
    m_runOpen = kind != Kind::Other;
}

bool EditHistory::MergeIntoNewest(const EditStep& step, Kind kind)
{
    if (!m_runOpen || m_undo.empty() || kind != m_newestKind)
        return false;
    EditStep& newest = m_undo.back();
    switch (kind) {
    case Kind::Typing:
        if (!step.removed.isEmpty() || step.position != newest.position + newest.inserted.size())
            return false;
        newest.inserted += step.inserted;
        break;
    case Kind::DeletingBackward:
        if (!newest.inserted.isEmpty() || !step.inserted.isEmpty()
            || step.position + step.removed.size() != newest.position)
            return false;
        newest.position = step.position;
        newest.removed.prepend(step.removed);
        break;
    case Kind::DeletingForward:
        if (!newest.inserted.isEmpty() || !step.inserted.isEmpty()
            || step.position != newest.position)
            return false;
        newest.removed += step.removed;
        break;
    case Kind::Other:
        return false;
    }
    newest.anchorAfter = step.anchorAfter;
    newest.caretAfter = step.caretAfter;
    return true;
}

void EditHistory::EndRun()
{
    m_runOpen = false;
}

std::optional<EditStep> EditHistory::TakeUndo()
{
    return MoveNewest(m_undo, m_redo);
}

std::optional<EditStep> EditHistory::TakeRedo()
{
    return MoveNewest(m_redo, m_undo);
}

std::optional<EditStep> EditHistory::MoveNewest(
    std::vector<EditStep>& from, std::vector<EditStep>& to)
{
    m_runOpen = false;
    if (from.empty())
        return std::nullopt;
    to.push_back(std::move(from.back()));
    from.pop_back();
    return to.back();
}

void EditHistory::Clear()
{
    m_undo.clear();
    m_redo.clear();
    m_runOpen = false;
}

void EditHistory::MoveWith(qint32 position, qint32 removed, qint32 added)
{
    m_redo.clear();
    m_runOpen = false;
    // The change as it stands in the text after each step, newest first.
    qint32 from = position;
    qint32 to = position + removed;
    const qint32 shift = added - removed;
    const auto moved = [&](qint32& place) {
        if (place >= to)
            place += shift;
        else if (place > from)
            place = from;
    };
    for (std::size_t i = m_undo.size(); i-- > 0;) {
        EditStep& step = m_undo[i];
        const qint32 stepEnd = step.position + qint32(step.inserted.size());
        if (to <= step.position) {
            // Before the step's text: it moves along, and the change is where
            // it was in the text before the step.
            moved(step.anchorAfter);
            moved(step.caretAfter);
            moved(step.anchorBefore);
            moved(step.caretBefore);
            step.position += shift;
        } else if (from >= stepEnd) {
            moved(step.anchorAfter);
            moved(step.caretAfter);
            const qint32 back = qint32(step.removed.size() - step.inserted.size());
            from += back;
            to += back;
            moved(step.anchorBefore);
            moved(step.caretBefore);
        } else {
            m_undo.erase(m_undo.begin(), m_undo.begin() + qsizetype(i) + 1);
            return;
        }
    }
}
