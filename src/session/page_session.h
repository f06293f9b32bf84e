#pragma once

#include "session/main_window.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class Page;
class PageEditor;
class PageFill;
class PageSessionView;
struct ReadReport;
struct SaveReport;

// The session of the page shown: keeps the user's text and the page file in
// step. It hands each text the user makes to the page (whose writer saves it),
// takes the writer's reports, holds the keys while another program writes the
// page file, merges the user's edit into a version made outside, settles a
// conflict, waits for the disk before the page is left, and tells the window
// what to show or ask. The window passes the events on (an edit, the writer's
// reports, a notice that the file changed, a wish to leave, the end of the
// program) and shows what it is told; it decides nothing about the page.
//
// What the editor's text is to the page file is one of the States; each
// event is a small operation that moves between them. Errors of the page's
// work go to the line under the editor, never to the caller, except where an
// operation says it throws.
class PageSession {
public:
    enum class State {
        // The page file holds the editor's text, or will once the writer has
        // saved it.
        InStep,
        // Another program is writing the page file: what is typed waits in
        // the editor, and goes into that program's text once it has closed
        // the file. Leaving asks first, and the end of the program waits a
        // while for it.
        Held,
        // The editor's text could not be saved (a character the code page
        // cannot hold, a full disk, a read-only file); the line says why, the
        // next edit tries again, and leaving asks first.
        NotSaved,
        // As NotSaved, and the page file has changed outside since: the user
        // has been told once; no reload throws the text away, and no save
        // overwrites that change.
        NotSavedChangedOutside,
        // Another program changed the text the user changed, and the history
        // cannot keep that program's text (it is off): the window is asking
        // which text to keep. With the history, a conflict keeps the user's
        // text saved and that program's text in the history, and asks
        // nothing.
        Conflict,
    };

    // The session of Page, shown in Editor, with the line and the questions
    // in View (not owned; null for none: nothing shown, nothing asked, and a
    // conflict keeps the user's text). The page's writer, if any, reports to
    // SavesArrived.
    PageSession(std::shared_ptr<Page> Page, PageEditor& Editor, PageSessionView* View);
    ~PageSession();
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    State GetState() const { return m_state; }

    // The page shown. Never throws.
    const std::shared_ptr<Page>& ShownPage() const { return m_page; }

    // Whether the session is waiting for the writer before the page is left.
    bool IsWaiting() const { return m_waiting; }

    // Whether the program is ending, and nobody answers questions.
    bool IsEnding() const { return m_ending; }

    // Names the page and has its file read on the page's writer's thread,
    // then shows its text, with its wiki words marked; the session starts
    // InStep. A read done in a moment is shown at once; otherwise its report
    // comes through SavesArrived. A long text goes into the editor a part at
    // a time: the window calls FillMore when asked to (FillSoon). Once the
    // text is whole in the editor the window is told (PageOpened) and Shown,
    // if any, called. A file that cannot be read leaves the page and the
    // editor as they were, NotShown is called and the window told
    // (PageNotOpened). Saves nothing; leaving the page before is the
    // caller's (MayLeave).
    void Open(
        const QString& Name, std::function<void()> Shown = {}, std::function<void()> NotShown = {});

    // Writes the next part of a page being opened into the editor; when it
    // is whole, tells as Open says.
    void FillMore();

    // Whether a page named is still being read or put into the editor: the
    // editor takes no keys then. Never throws.
    bool IsOpening() const { return m_opening.has_value() || m_fill != nullptr; }

    // The page shown has the name Name now (its file renamed, with the links
    // to it): reads it under that name. The editor keeps its text, its undo
    // history and its place, unless the file's text differs (a page that
    // linked to itself), which is then shown with the caret after the same
    // text. Throws when the page cannot be read under its new name.
    void Renamed(const QString& Name);

    // The user changed the editor's text (called within the editor's change):
    // hands the text to the page and marks the links, or holds it while
    // another program writes the page file.
    void Edited();

    // The page's writer has reports: takes them, unless leaving takes them
    // itself meanwhile.
    void SavesArrived();

    // The page file may have changed outside (a notice, the poll, another
    // program done writing it): held keys go into that program's text, and
    // otherwise, while no dialog is open (DialogOpen false), the editor shows
    // the new text, keeping the caret after the same text. With text not
    // saved, the change is only told.
    void LookOutside(bool DialogOpen);

    // Before the page is left: waits for the writer, and when text would be
    // lost, asks first (unless the program is ending). Returns whether to
    // leave.
    bool MayLeave();

    // Waits until every text typed is written to the page file (or has
    // failed), showing "Saving..." when that takes longer than half a second,
    // and applies the writer's reports.
    void FinishSaves();

    // The window was asked to close. Returns true when the close must wait
    // for the writer: the window is closed (CloseSoon) once that wait is
    // over.
    bool DeferClose();

    // Nobody will answer a question again: the program is ending. Held keys
    // wait a while for the other program at the end.
    void EndRequested();

    // The desktop session asks for the program's data before it ends: every
    // text is written, held keys too, without a question. The questions come
    // again afterwards, for a session end that was called off.
    void SaveForSessionEnd();

    // The process is ending under the program (its display is gone): the
    // last text is written first, without a question and without the window.
    void EndNow();

private:
    enum class MergeOutcome { Saved, Conflict };

    void ToInStep();
    void Hold();
    void ToNotSaved();
    void TellChangedOutside();
    void TellIfUnreadable();

    void Save(bool inChange);
    void TakeReports();
    void TakeReads();
    void ApplyRead(const ReadReport& report);
    void ApplyLook(const ReadReport& report);
    void BeginShowing();
    void Apply(const SaveReport& report, bool inChange);
    void ApplyChangedOutside(const SaveReport& report, bool inChange);
    bool SettleChangeOutside(bool inChange);
    void KeepMineOverTheirs(bool inChange);
    MergeOutcome MergeEdit();
    void SaveHeldKeys();
    void SaveHeldKeysAtEnd();
    void Reload();
    void ShowReadAgain(const QString& before);
    void MarkLinks(bool inChange);
    QString ShownName() const;
    void ReportSaveError(const QString& message);
    // Runs work; an error ends it and is reported under action as failure and
    // the error's description. Returns whether the work succeeded.
    template <typename Work>
    bool Try(MainWindow::Action action, const QString& failure, Work&& work);

    std::shared_ptr<Page> m_page;
    PageEditor& m_editor;
    PageSessionView* m_view;
    // The page named to open, while its file is read; its text, while it
    // goes into the editor; what to call once it is whole there.
    std::optional<QString> m_opening;
    std::unique_ptr<PageFill> m_fill;
    std::function<void()> m_shown;
    std::function<void()> m_notShown;
    State m_state = State::InStep;
    // The number of the text whose failed save the line shows; 0 for none.
    // Only a save of a later text clears it.
    quint64 m_failedText = 0;
    // The save error the line shows, for the question before leaving.
    QString m_saveMessage;
    // Leaving waits for the writer, and takes its reports itself meanwhile;
    // a change outside told meanwhile is looked at once it is over, and a
    // close asked for meanwhile comes then.
    bool m_waiting = false;
    bool m_lookAfterSaves = false;
    // Whether a page has been shown whole in the editor.
    bool m_pageShown = false;
    bool m_closeAfterSaves = false;
    // Nobody is there to answer a question: the program is ending.
    bool m_ending = false;
    // The history told that it is off: a conflict cannot leave the other
    // program's text there.
    bool m_historyOff = false;
    // The leave question is open, and was taken back: nothing was left to
    // lose.
    bool m_askingToLeave = false;
    bool m_withdrawn = false;
};
