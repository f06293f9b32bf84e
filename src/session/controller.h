#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class MainWindow;
class Page;
class RichText;
struct SaveReport;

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
    // The view and the model; both once, before anything else.
    void SetView(std::shared_ptr<RichText> view);
    void SetModel(std::shared_ptr<Page> model);

    // The main window, not owned, for what only it does: opening a page with
    // its caption and its questions, the find line, the dialogs and closing.
    // Without one (null, the default), a link and going back or forward open
    // the page here, and the keys of the rest do nothing.
    void SetWindow(MainWindow* window);

    // The editor's text changed: saves it into the page (which writes or
    // deletes the page file, or hands that to its writer), clears all
    // formatting and marks every wiki word. When the page file changed
    // outside the program, nothing is written and PageChangedOutside goes on
    // to the caller, which may merge; with the page's writer, that comes in
    // the save's report instead.
    void Change();

    // Whether a save of the page is not yet written or its report not yet
    // taken; see Page::IsSaving. Never throws.
    bool IsSaving() const;

    // Waits up to Milliseconds for the page's writer; see Page::WaitForSaves.
    bool WaitForSaves(int Milliseconds) const;

    // What became of the next save finished, in order; see
    // Page::TakeSaveReport.
    std::optional<SaveReport> TakeSaveReport();

    // The number of the text last stored into the page. Never throws.
    quint64 LastTextNumber() const;

    // Saves the editor's text into the page, as Change does, but leaves the
    // editor's looks alone. Throws as Change does.
    void Save();

    // Clears all formatting in the editor and marks every wiki word of the
    // page; for the handler of the editor's change, where that keeps the
    // editor's undo history.
    void MarkLinks();

    // Marks every wiki word of the page without clearing any look first: for
    // use outside the editor's change, once the editor holds the page's text.
    void ShowLinks();

    // Marks the wiki words of the editor's text, which the page does not hold
    // yet, as MarkLinks does.
    void MarkEditorLinks();

    // What became of the user's edit when the page file had changed outside.
    enum class MergeOutcome { Saved, Conflict };

    // The page file changed outside since the page shown last read or wrote
    // it, and the editor holds the user's edit of what it knew (one edit, or
    // all the edits not yet saved, taken as one span). Reads the file and
    // puts the edit into it. Saved: the edit went in and the result is saved,
    // and the editor shows it, the caret after the edit; the other program's
    // change is no edit of the user's, so Ctrl+Z undoes only the user's own.
    // A page deleted outside is made again with the editor's text. Conflict:
    // the other program changed the text the edit changed; the page now knows
    // the file's version, nothing is written, and the editor still shows the
    // user's text, for Change to save over it or Reload to drop it. Marks no
    // links. Throws when the file cannot be read or the result cannot be
    // saved.
    MergeOutcome MergeChangeOutside();

    // Loads the named page and shows its text, with its wiki words marked.
    // Saves nothing. Opening another page than the one shown is a step in the
    // history: the pages after the one shown are dropped, and going back
    // comes to the page shown, with the caret and the scroll position it has
    // now. When the page cannot be read, the history stays as it was.
    void OpenPage(const QString& name);

    // Shows the page shown before the last step, or after it for GoForward,
    // through the main window's OpenPage (which asks first about text that
    // could not be saved), or OpenPage without a window: its text as its file holds it now (the
    // placeholder when it has gone), with the caret and the scroll position it had when it was
    // left. Adds no step. Nothing happens at either end of the history or when the user stays on
    // the page; when the page cannot be read the error goes on and the page shown stays.
    void GoBack();
    void GoForward();

    // Sets KeyCode to 0 for a key it consumes (Ctrl+Enter, Ctrl+Backspace)
    // before acting on it; Escape closes the main window and passes on.
    // Without a window, Ctrl+F, F3, Ctrl+Shift+F and Escape do nothing.
    void KeyDown(qint16& KeyCode, qint16& Shift);

    // Follows the wiki word at the caret, if there is one.
    void Click();

    // When the page file is no longer the version the page shown last read or
    // wrote, loads it again and shows it, keeping the caret and the scroll
    // position as near as the new text allows, with its links marked. Writes
    // nothing. Returns whether it reloaded. Throws when the file cannot be
    // read; the page shown stays as it was then.
    bool ReloadIfChanged();

    // Loads the page shown again and shows it, as ReloadIfChanged does, even
    // when its file looks unchanged.
    void Reload();

    // Whether the page file still holds what the page shown last read or
    // wrote; a new version with the same text is taken as known. Never throws.
    bool IsPageCurrent();

    // Whether the page shown has a file that could not be opened, so that it
    // shows the placeholder and no save replaces the file. Never throws.
    bool IsPageUnreadable() const;

    // The paths to watch for changes made outside to the page shown.
    QStringList WatchPaths() const;

    // The path of the page file shown, or "" for a name that is none.
    QString PageFileLocation() const;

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
    // page shown has its new name then too.
    QString RenamePage(const QString& NewName);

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
    void ShowTextKeepingPlace(const QString& before);
    void FollowLink();
    void Open(const QString& name);
    void GoToStep(std::size_t step);
    void NoteWhereLeft();
    void AddStep(const QString& name);
    void ShowWhereLeft(std::size_t step);
    void SelectMatch(qint32 start, qint32 length);

    std::shared_ptr<RichText> m_view;
    std::shared_ptr<Page> m_model;
    MainWindow* m_window = nullptr;
    // The pages shown in this run, oldest first, and the one shown now.
    std::vector<Step> m_history;
    std::size_t m_step = 0;
    // The step that the page being opened is, when going back or forward.
    std::optional<std::size_t> m_goingTo;
};
