#pragma once

#include "editor/rich_text_box.h"
#include "session/main_window.h"
#include "session/page_session_view.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class Backlinks;
class Completion;
class ConflictCopies;
class Controller;
class ExitHook;
class History;
class LinkLists;
class Rename;
class FileWriters;
class FindLine;
class PageSession;
class QFileSystemWatcher;
class QLabel;
class QMessageBox;
class QTimer;
class Search;
class TerminationRequests;

// The main window: shows one page in its editor, with the page name as its
// caption and a hint line under the editor. Making it wires the view, the
// model and the controller and opens the page shown last; closing it stores
// the name of the page shown. The controller and the dialogs reach it as the
// MainWindow it hands them; the session of the page shown (PageSession) keeps
// the editor's text and the page file in step, and has the window show and
// ask what it needs as its PageSessionView.
class Browser : public QWidget,
                public MainWindow,
                private PageSessionView,
                private RichTextBoxEvents {
    Q_OBJECT

public:
    // How long after the question about a change made outside comes up the
    // keys still go to the editor, in milliseconds: they were typed before
    // the user could read it.
    static constexpr int KeysToEditorFor = 1500;

    // Loads the window: opens the page named in the last-page setting
    // ("FrontPage" when there is none), centred on the screen, not yet shown.
    Browser();
    ~Browser() override;

    bool OpenPage(const QString& name) override;
    // Whether a page named is still being read or put into the editor, which
    // takes no keys until it is whole. Never throws.
    bool IsOpeningPage() const;

    // The name of the page shown, exactly; the title bar shows it as it reads.
    QString Caption() const;

    void Close() override;

    // Closes the window without asking anything, as when the program is told
    // to end (a signal, the end of the desktop session): what was saved stays
    // saved, and the page shown is stored.
    void EndWithoutQuestions();

    // The find line stands in place of the hint line; the editor keeps its
    // size.
    void ShowFindLine() override;
    void FindAgain(bool forward) override;

    // The dialogs are made over the window when first shown, and kept.
    void ShowBacklinks(const PageNames& Names) override;
    void ShowSearch() override;
    std::optional<QString> ShowHistory(const QString& Name, const QString& Shown) override;
    void ShowRename() override;
    void ShowPageLinks(const PageLinks& Links, bool Orphans) override;

    // The page's writer is done before the rename, and the window watches,
    // shows and stores the page under its new name after it.
    void RenamePage(const QString& NewName) override;

    // The list stands below the caret over the editor, which keeps the focus.
    void ShowCompletion(const PageCompletion& Names, const QString& Prefix) override;

    // The errors show in place of the hint line.
    void ReportError(Action action, const QString& message) override;
    void ClearError(Action action) override;

    // Waits until every text typed is written to the page file (or has
    // failed), showing "Saving..." on the line under the editor when that
    // takes longer than half a second, and shows what became of them, as
    // leaving the page does before anything else.
    void FinishSaves();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Error {
        Action action;
        QString message;
    };

    void MakeControls();
    void Load();
    QString FinishInterruptedRename(const QString& name);
    void ShowRenamed(const QString& name);
    void TellHistoryTrouble(const QString& trouble);
    static QString SettingsSection();
    void SetCaption(const QString& name);
    void SaveForSessionEnd();
    void StorePageShown(bool tellUser);
    void ReloadIfChanged();
    bool FollowRenameElsewhere();

    void ShowSaving() override;
    void ShowErrors() override;
    bool KeepMyText(const QString& Name) override;
    bool LeaveAndLose(Unsaved Why, const QString& Name, const QString& Detail) override;
    void WithdrawQuestion() override;
    void PaintWhileWaiting() override;
    bool IsPageBeingWritten() override;
    void FollowWritersOf(const QString& Path) override;
    void WatchPage() override;
    void LookAgainSoon() override;
    void CloseSoon() override;
    void TextChangedOutside() override;
    void PageOpened() override;
    void PageNotOpened(const QString& Name, const QString& Description) override;
    void FillSoon() override;
    // Tells the user that a key was refused while the page goes into the
    // editor: a beep, and a line under it until the page is whole.
    void TellStillOpening();
    // Takes that line away; other errors stay.
    void ClearRefusal();
    bool IsDialogOpen() override;

    void FindAsTyped();
    void FindNext(bool forward);
    void CloseFindLine();
    void ShowFindStatus();
    void TellStayingCopies();

    void Change() override;
    void Click() override;
    void KeyDown(qint16& KeyCode, qint16& Shift) override;
    void MouseDown(qint16& Button, qint16& Shift, float x, float y) override;

    // Runs one event's work; an error ends it and is reported under action,
    // never thrown into Qt's event loop. Returns whether the work succeeded.
    template <typename Work> bool Handle(Action action, const QString& failure, Work&& work);

    std::shared_ptr<PageSession> m_session;
    std::shared_ptr<Controller> m_controller;
    // The sync tools' conflicting copies, merged into their pages.
    std::unique_ptr<ConflictCopies> m_copies;
    // Before them, at an exit under the window, the last text is saved.
    std::unique_ptr<ExitHook> m_exitHook;
    RichTextBox* RichTextBox1 = nullptr;
    QLabel* Label1 = nullptr;
    FindLine* m_findLine = nullptr;
    Backlinks* m_backlinks = nullptr;
    History* m_history = nullptr;
    Search* m_search = nullptr;
    Rename* m_rename = nullptr;
    LinkLists* m_linkLists = nullptr;
    Completion* m_completion = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_poll = nullptr;
    QTimer* m_settle = nullptr;
    // Writes the next part of a long page into the editor, once the window
    // has handled what waits.
    QTimer* m_fillTimer = nullptr;
    // Whether a page has been shown whole, to fall back on when another
    // cannot be read.
    bool m_pageShown = false;
    // Within OpenPage: a page that could not be read there is thrown, as
    // opening it says; the description, once told.
    bool m_inOpenPage = false;
    std::optional<QString> m_notOpened;
    // What the line says of the keys refused while a page goes into the
    // editor; empty when it says nothing of them.
    QString m_refusal;
    FileWriters* m_writers = nullptr;
    TerminationRequests* m_termination = nullptr;

    QString m_caption;
    // The page being opened, to name it in an error.
    QString m_opening;
    // The errors that still hold, oldest first.
    std::vector<Error> m_errors;
    // The leave question while it is open, to take it back.
    QMessageBox* m_question = nullptr;
    // Where typing in the find line looks from, 0-based: the caret when the
    // line took the focus, or the match that Enter went to last.
    qint32 m_findFrom = 0;
    // Whether the last search of the find line found its text.
    bool m_found = true;
};
