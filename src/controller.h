#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class Page;
class RichText;

// Turns what the user does in the editor into operations on the page and the
// view, and owns the program's key and mouse bindings: Ctrl+Enter or a click
// follows the wiki word at the caret, Ctrl+Backspace or the right button shows
// the backlinks, Escape quits. Catches no errors: whatever a step throws ends
// the operation there and goes to the caller.
class Controller {
public:
    // The view and the model; both once, before anything else.
    void SetView(std::shared_ptr<RichText> view);
    void SetModel(std::shared_ptr<Page> model);

    // The editor's text changed: saves it into the page (which writes or
    // deletes the page file), clears all formatting and marks every wiki word.
    // When the page file changed outside the program, nothing is written and
    // PageChangedOutside goes on to the caller, which decides whether to
    // reload.
    void Change();

    // Loads the named page and shows its text, with its wiki words marked.
    // Saves nothing.
    void OpenPage(const QString& name);

    // Sets KeyCode to 0 for a key it consumes (Ctrl+Enter, Ctrl+Backspace)
    // before acting on it; Escape closes the main window and passes on.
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

    // The right button (consumed: Button becomes 0) shows the backlinks.
    void MouseDown(qint16& Button, qint16& Shift, float& x, float& y);

    // Lists the pages that link to the page shown in the backlinks dialog and
    // shows it modally over the main window, returning once it has closed.
    void ShowBacklinks();

private:
    static bool IsFollowLinkKey(qint16 KeyCode, qint16 Shift);
    static bool IsShowBacklinksKey(qint16 KeyCode, qint16 Shift);
    static bool IsExitKey(qint16 KeyCode, qint16 Shift);
    void FollowLink();

    std::shared_ptr<RichText> m_view;
    std::shared_ptr<Page> m_model;
};
