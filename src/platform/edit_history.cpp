#include "platform/edit_history.h"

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
