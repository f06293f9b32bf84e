#pragma once

#include "store/page.h"

#include <QString>

#include <exception>
#include <optional>

class PageCompletion;
struct PageLinks;

// The main window as the controller and the dialogs see it: what they may ask
// of it. The window implements it and hands itself to each of them; nothing
// reaches the window any other way. A new dialog that the controller opens
// gets its own Show... here, so that the controller can be tested against a
// window of the test's own.
class MainWindow {
public:
    // What the user was doing when an error came. An error stays on the line
    // under the editor until the next action of its kind succeeds; a save
    // error stays until a save of the page succeeds, and shows before any
    // other.
    // Outside is what became of a change that another program made where the
    // user was typing; it stays until another page is opened. Copies: sync
    // tools' conflicting copies of the page shown that stay unmerged.
    enum class Action { Save, Open, Backlinks, Store, History, Outside, Copies, Other };

    // Shows the named page: the caption first, then the page's text, which
    // its writer's thread reads; a long one goes into the editor a part at a
    // time, the window going on meanwhile, and nothing is typed into it until
    // it is whole. When the page shown holds text that could not be saved,
    // asks first whether to leave it; returns false, changing nothing, when
    // the user stays. Opening is all or nothing: when the page cannot be
    // read, the window stays on the page it showed, caption included, and the
    // error is thrown, or, for a read that took longer than a moment, shown
    // on the line when it comes.
    virtual bool OpenPage(const QString& name) = 0;

    // Opens the find line in place of the line under the editor, with the
    // focus in it and its text selected; with text there, selects its first
    // match at or after the caret.
    virtual void ShowFindLine() = 0;

    // Selects the next match of the find line's text after the selection, or
    // the one before it; with no text to find yet, or none found, opens the
    // find line.
    virtual void FindAgain(bool forward) = 0;

    // Shows the backlinks dialog modally, listing Names in their order with
    // the first selected; returns once it has closed.
    virtual void ShowBacklinks(const PageNames& Names) = 0;

    // Shows the search dialog modally, with the words it was left with
    // searched anew; returns once it has closed.
    virtual void ShowSearch() = 0;

    // Shows the rename dialog modally, its box holding the name of the page
    // shown; returns once it has closed.
    virtual void ShowRename() = 0;

    // Renames the page shown to NewName with every link to it (see
    // PageRename), once every text typed is saved, and shows it under the new
    // name. Throws RenameRefused when nothing changed, saying why; when the
    // rename changed pages and then failed part way, the page shows under its
    // new name and the window tells what is left.
    virtual void RenamePage(const QString& NewName) = 0;

    // Shows below the caret the names of Names that begin with Prefix, the
    // letters before the caret, in name order with the first selected, or
    // says that there are none; typing on narrows the list. Enter or a click
    // completes the word the caret stands in to the name chosen (see
    // Controller::CompleteWord); Escape closes the list.
    virtual void ShowCompletion(const PageCompletion& Names, const QString& Prefix) = 0;

    // Shows the wanted and orphan pages dialog modally, the first orphan
    // selected when Orphans, else the first wanted page; returns once it has
    // closed.
    virtual void ShowPageLinks(const PageLinks& Links, bool Orphans) = 0;
    // Shows the History dialog modally for the page Name: its earlier
    // versions, newest first, but for those that hold Shown, the text the
    // page has now. Returns the text of the version the user chose to
    // restore, or nothing when the dialog was closed without one. Throws
    // HistoryError when the history cannot be read.
    virtual std::optional<QString> ShowHistory(const QString& Name, const QString& Shown) = 0;

    // Shows an error that ended the work of an action on the line under the
    // editor, where the user sees it without being stopped; also writes it to
    // standard error.
    virtual void ReportError(Action action, const QString& message) = 0;

    // Takes the errors of an action off that line: the action worked.
    virtual void ClearError(Action action) = 0;

    // Closes the window as its close command does (asking first about text
    // that could not be saved); the page shown is stored.
    virtual void Close() = 0;

    // Opens the named page as OpenPage does, for a dialog that jumps there:
    // an error is reported as one of opening that page instead of thrown.
    // Returns whether the page is shown now.
    bool OpenPageOrReport(const QString& name);

protected:
    ~MainWindow() = default;
};

// The words an error gives the user: the system's own description of a
// PlatformError, or the error's message.
QString ErrorDescription(const std::exception& error);

// A message or a name as a window shows it: a name can be as long as a line
// of text, and laying out a million characters would hold the window up for
// minutes. Longer texts keep their start and their end, with "…" between;
// the tooltip and standard error take a longer part (Longest).
QString Shortened(const QString& text, qsizetype Longest = 300);
