#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class MainWindow;
class Page;
class PageSession;
class RichText;

// Turns what the user does in the editor into operations on the page and the
// view, and owns the program's key and mouse bindings: Ctrl+Enter or a click
// follows the wiki word at the caret, Ctrl+Backspace or the right button shows
// the backlinks, Escape quits; Alt+Left and Alt+Right (or the mouse's back and
// forward buttons) go back and forward through the pages shown; Ctrl+F opens
// the main window's find line, F3 and Shift+F3 find the next and the previous
// match again; Ctrl+Shift+F searches every page; Ctrl+H shows the page's
// earlier versions, to restore one; F2 renames the page shown; Ctrl+Space
// completes the word before the caret to a page's name; Ctrl+Shift+W and
// Ctrl+Shift+O list the wanted and the orphan pages. Keeps the
// pages shown in this run, in order, for going back and forward; nothing of it
// is stored. Catches no errors: whatever a step throws ends the operation
// there and goes to the caller.
class Controller {
public:
    // The view, and the session of the page shown in it (whose page is the
    // model); both once, before anything else.
    void SetView(std::shared_ptr<RichText> view);
    void SetSession(std::shared_ptr<PageSession> session);

    // The main window, not owned, for what only it does: opening a page with
    // its caption and its questions, the find line, the dialogs and closing.
    // Without one (null, the default), a link and going back or forward open
    // the page here, and the keys of the rest do nothing.
    void SetWindow(MainWindow* window);

    // Loads the named page and shows its text, with its wiki words marked,
    // through the session (see PageSession::Open). Saves nothing. Opening
    // another page than the one shown is a step in the history: the pages
    // after the one shown are dropped, and going back comes to the page
    // shown, with the caret and the scroll position it has now. When the page
    // cannot be read, the history stays as it was.
    void OpenPage(const QString& name);

    // Shows the page shown before the last step, or after it for GoForward,
    // through the main window's OpenPage (which asks first about text that
    // could not be saved), or OpenPage without a window: its text as its file
    // holds it now (the placeholder when it has gone), with the caret and the
    // scroll position it had when it was left, the caret after the same text
    // when the page changed since. Adds no step. Nothing happens at either
    // end of the history or when the user stays on the page; when the page
    // cannot be read the error goes on and the page shown stays.
    void GoBack();
    void GoForward();

    // Sets KeyCode to 0 for a key it consumes (Ctrl+Enter, Ctrl+Backspace)
    // before acting on it; Escape closes the main window and passes on.
    // Without a window, Ctrl+F, F3, Ctrl+Shift+F and Escape do nothing.
    void KeyDown(qint16& KeyCode, qint16& Shift);

    // Follows the wiki word at the caret, if there is one.
    void Click();

    // Selects the first match of What in the page shown at or after From
    // (0-based), going round to the text's start past its end, and returns
    // where it starts. Finding nothing (What empty, or not in the text) puts
    // the caret at From. Matching ignores case.
    std::optional<qint32> FindFrom(const QString& What, qint32 From);

    // Selects the next match of What after the selection, or the one before
    // it when Forward is false, going round at the ends of the text, and
    // returns where it starts. A selection that is itself a match is passed
    // over. Finding nothing leaves the selection as it is. Matching ignores
    // case.
    std::optional<qint32> FindNext(const QString& What, bool Forward);

    // The right button (consumed: Button becomes 0) shows the backlinks; the
    // back and the forward button (consumed too) go back and forward.
    void MouseDown(qint16& Button, qint16& Shift, float& x, float& y);

    // Shows the search dialog modally over the main window, listing the pages
    // that hold the words it was left with; returns once it has closed.
    // Nothing without a window.
    void ShowSearch();

    // Lists the pages that link to the page shown in the backlinks dialog and
    // shows it modally over the main window, returning once it has closed.
    // Without a window the list is made (and its errors thrown) all the same.
    void ShowBacklinks();

    // Shows the History dialog of the page shown (see MainWindow::ShowHistory),
    // a page without a file too; a version chosen there becomes the editor's
    // text as one edit that Ctrl+Z undoes, which the editor reports as its
    // change, so that it is saved. The text it replaces is kept in the
    // history first.
    void ShowHistory();

    // Renames the page shown to NewName with every link to it (see
    // PageRename): the steps of the history that showed it take the new name,
    // and the editor shows its text under it, the caret and the scroll where
    // they were. Nothing for the name it has. The page's saves must be done
    // (see IsSaving). Returns why the history of the pages could not keep
    // what the rename replaced, when it could not (see
    // PageRename::HistoryTrouble). Throws RenameRefused when nothing changed,
    // and RenameUnfinished when it changed pages and failed part way: the
    // page shown has its new name then too. Renamed is called as
    // PageRename::Carry calls it.
    QString RenamePage(const QString& NewName, const std::function<void()>& Renamed = {});

    // When the page shown was renamed in another window of the program (its
    // file, the one the page knows, moved to a name that the renames beside
    // the pages folder tell; where names ignore case, maybe a name that only
    // changes its case), takes its new name as RenamePage does, renaming
    // nothing, and returns it. Nothing while the editor holds text that the
    // file does not, or the page is being saved: the save tells then. Throws
    // when the page cannot be read under its new name.
    std::optional<QString> FollowRenameElsewhere();

    // The word characters right before the caret; "" with a selection.
    // Never throws.
    QString WordBeforeCaret() const;

    // Completes the word that the caret stands in or ends to Name, as an edit
    // of the user's (saved, and undone, as any typing), the caret after it.
    // With a selection, nothing.
    void CompleteWord(const QString& Name);

    // Completes the word before the caret to the name of the one page whose
    // name begins with its letters (case ignored), or lists the pages that
    // do through the main window (none without one). Lists the pages folder;
    // throws when it cannot be listed. With a selection, nothing.
    void Complete();

    // Lists the wanted and the orphan pages (a scan of every page file) and
    // shows them through the main window; without one the lists are made (and
    // their errors thrown) all the same.
    void ShowPageLinks(bool Orphans);

private:
    // A page of the history, and where the user was in it when it was left.
    struct Step {
        QString name;
        qint32 selectionStart = 1;
        qint32 selectionLength = 0;
        qint32 scrollTop = 0;
        // The text shown then, to find the selection's place in the text the
        // page has when it comes back.
        QString text;
    };

    static bool IsFollowLinkKey(qint16 KeyCode, qint16 Shift);
    static bool IsShowBacklinksKey(qint16 KeyCode, qint16 Shift);
    static bool IsHistoryKey(qint16 KeyCode, qint16 Shift);
    static bool IsExitKey(qint16 KeyCode, qint16 Shift);
    static bool IsBackKey(qint16 KeyCode, qint16 Shift);
    static bool IsForwardKey(qint16 KeyCode, qint16 Shift);
    static bool IsFindKey(qint16 KeyCode, qint16 Shift);
    static bool IsFindAgainKey(qint16 KeyCode, qint16 Shift);
    static bool IsSearchKey(qint16 KeyCode, qint16 Shift);
    static bool IsRenameKey(qint16 KeyCode, qint16 Shift);
    static bool IsCompleteKey(qint16 KeyCode, qint16 Shift);
    static bool IsPageLinksKey(qint16 KeyCode, qint16 Shift);
    // Where the word characters around the caret begin and end (0-based);
    // nothing with a selection.
    std::optional<std::pair<qint32, qint32>> WordAtCaret() const;
    void FollowLink();
    void Open(const QString& name);
    void GoToStep(std::size_t step);
    void NoteWhereLeft();
    void TakeNewName(const QString& oldName, const QString& newName);
    void TakeRenameElsewhere(QString name);
    void AddStep(const QString& name);
    void ShowWhereLeft(std::size_t step);
    void SelectMatch(qint32 start, qint32 length);

    Page& ShownPage() const;

    std::shared_ptr<RichText> m_view;
    std::shared_ptr<PageSession> m_session;
    MainWindow* m_window = nullptr;
    // The pages shown in this run, oldest first, and the one shown now.
    std::vector<Step> m_history;
    std::size_t m_step = 0;
    // The step that the page being opened is, when going back or forward.
    std::optional<std::size_t> m_goingTo;
};
