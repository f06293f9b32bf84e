#pragma once

#include <QString>

#include <optional>
#include <vector>

// One edit of the editor's text: at position, removed was taken out and
// inserted put in its place. The selections (anchor and caret, 0-based) are
// the ones before and after the edit, to put back on undo and on redo.
struct EditStep {
    qint32 position = 0;
    QString removed;
    QString inserted;
    qint32 anchorBefore = 0;
    qint32 caretBefore = 0;
    qint32 anchorAfter = 0;
    qint32 caretAfter = 0;
};

// The user's edits, for undo and redo. A run of typing, or of deleting with one
// key, makes one step. Knows no text: the caller applies the steps it hands out.
class EditHistory {
public:
    enum class Kind { Typing, DeletingBackward, DeletingForward, Other };

    // Adds step as the newest edit, or merges it into the newest one when both
    // are of one run (same kind, adjacent, and no EndRun between them). Drops
    // whatever could have been redone.
    void Record(const EditStep& step, Kind kind);

    // Ends the current run: the next edit starts a step of its own.
    void EndRun();

    // The newest edit, moved to the redo side; none when there is nothing to undo.
    std::optional<EditStep> TakeUndo();

    // The edit undone last, moved back to the undo side; none when there is
    // nothing to redo.
    std::optional<EditStep> TakeRedo();

    // Forgets every step.
    void Clear();

    // The text changed outside the user's edits: the Removed characters from
    // Position gave way to Added others. The steps move with the text around
    // them; a step whose text the change touched can no longer be undone, and
    // goes with every step before it. Nothing is left to redo.
    void MoveWith(qint32 position, qint32 removed, qint32 added);

private:
    bool MergeIntoNewest(const EditStep& step, Kind kind);
    std::optional<EditStep> MoveNewest(std::vector<EditStep>& from, std::vector<EditStep>& to);

    std::vector<EditStep> m_undo;
    std::vector<EditStep> m_redo;
    Kind m_newestKind = Kind::Other;
    bool m_runOpen = false;
};
