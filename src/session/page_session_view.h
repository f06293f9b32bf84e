#pragma once

#include "session/main_window.h"

#include <QString>

// What the session of the page shown needs of the window around the editor:
// the line under the editor, the questions, the wait painted, and the watch of
// the page file and of other programs that write it. The window shows what it
// is told and asks what it is asked; it decides nothing about the page.
class PageSessionView {
public:
    // Shows an error on the line under the editor, as MainWindow does, or
    // takes the errors of an action off it.
    virtual void ReportError(MainWindow::Action action, const QString& message) = 0;
    virtual void ClearError(MainWindow::Action action) = 0;

    // Shows "Saving..." in place of the line, until ShowErrors puts the line
    // back as its errors say.
    virtual void ShowSaving() = 0;
    virtual void ShowErrors() = 0;

    // Asks, naming the page, whether to keep the user's text, saved over a
    // change that another program made to the same text (true), or to show
    // the page as that program left it. Returns once answered.
    virtual bool KeepMyText(const QString& Name) = 0;

    // Why leaving the page would lose text: it could not be saved, or it
    // waits for another program that writes the page.
    enum class Unsaved { NotSaved, Held };

    // Asks, naming the page, whether to leave it and lose the text that
    // Why; Detail (the line's error) below: true to leave. Returns once
    // answered, or once WithdrawQuestion took the question back (false then).
    virtual bool LeaveAndLose(Unsaved Why, const QString& Name, const QString& Detail) = 0;

    // Closes the question open, if any: nothing is left to ask about.
    virtual void WithdrawQuestion() = 0;

    // Paints the window while the session waits for the disk; the user's
    // input waits.
    virtual void PaintWhileWaiting() = 0;

    // Whether another program may still be writing the page file (see
    // FileWriters::IsBeingWritten), or a sync tool's conflicting copy of it
    // is still to be merged into it, and from now on which file that is
    // about: Path, as the page's own save or read left it.
    virtual bool IsPageBeingWritten() = 0;
    virtual void FollowWritersOf(const QString& Path) = 0;

    // Watches the page's paths again: a save or a read may have made a new
    // file of them.
    virtual void WatchPage() = 0;

    // Looks at the page file again in a moment, as when it changed.
    virtual void LookAgainSoon() = 0;

    // Closes the window once the present event is over.
    virtual void CloseSoon() = 0;

    // The editor's text was changed from outside the editor (a reload, a
    // merge): what the window shows of it (a search in it) is to be made
    // again.
    virtual void TextChangedOutside() = 0;

    // The page opened is whole in the editor: the user may type.
    virtual void PageOpened() = 0;
    // The page named could not be read (Description says why): the page
    // shown before, if any, is still the page shown.
    virtual void PageNotOpened(const QString& Name, const QString& Description) = 0;
    // Calls the session's FillMore once the window has handled what waits.
    virtual void FillSoon() = 0;

    // Whether a dialog is open over the window: a change made outside is
    // shown once it is closed.
    virtual bool IsDialogOpen() = 0;

protected:
    ~PageSessionView() = default;
};
