#include "session/page_session.h"

#include "editor/page_editor.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/platform_error.h"
#include "session/page_fill.h"
#include "session/page_session_view.h"
#include "store/page.h"
#include "store/text_merge.h"

#include <QElapsedTimer>
#include <QThread>

#include <exception>
#include <utility>

namespace {

// How long leaving waits for the writer before the line under the editor says
// so, and how often the window is painted while it waits on.
constexpr int SavingShownAfter = 500;
constexpr int SavingRepaint = 50;

// How long the end of the program waits for another program writing the page
// while keys are held for it.
constexpr int HeldKeysWaitAtEnd = 5000;

// How often that wait looks whether the other program is done.
constexpr int HeldKeysLook = 20;

// How long the window waits for the writer's read of the page file: a page
// that is read in that time shows at once, as if the window had read it; a
// slow disk or a long page is shown once the read is done, the window going
// on meanwhile. Long enough that a short page on a busy machine is not left
// to come later; the first page is waited for less, so that the window is
// drawn at once whatever the page, and shows it a moment later if need be.
constexpr int ReadAtOnce = 100;
constexpr int FirstReadAtOnce = 20;

// The description of the error in Error.
QString DescriptionOf(const std::exception_ptr& Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& error) {
        return ErrorDescription(error);
    } catch (...) {
    }
    return QString();
}

// The view of a session that has no window, or no longer one: it shows
// nothing, and nobody answers its questions.
class NoView : public PageSessionView {
public:
    void ReportError(MainWindow::Action, const QString&) override { }
    void ClearError(MainWindow::Action) override { }
    void ShowSaving() override { }
    void ShowErrors() override { }
    bool KeepMyText(const QString&) override { return true; }
    bool LeaveAndLose(Unsaved, const QString&, const QString&) override { return true; }
    void WithdrawQuestion() override { }
    void PaintWhileWaiting() override { }
    bool IsPageBeingWritten() override { return false; }
    void FollowWritersOf(const QString&) override { }
    void WatchPage() override { }
    void LookAgainSoon() override { }
    void CloseSoon() override { }
    void TextChangedOutside() override { }
    void PageOpened() override { }
    void PageNotOpened(const QString&, const QString&) override { }
    void FillSoon() override { }
    bool IsDialogOpen() override { return false; }
};

NoView& Nobody()
{
    static NoView nobody;
    return nobody;
}

} // namespace

PageSession::PageSession(std::shared_ptr<Page> Page, PageEditor& Editor, PageSessionView* View)
    : m_page(std::move(Page))
    , m_editor(Editor)
    , m_view(View ? View : &Nobody())
{
}

PageSession::~PageSession() = default;

QString PageSession::ShownName() const
{
    return DisplayFileName(m_page->GetName());
}

// The states, and the steps between them.

void PageSession::ToInStep()
{
    m_state = State::InStep;
    m_failedText = 0;
    m_saveMessage.clear();
    m_view->ClearError(MainWindow::Action::Save);
    m_view->FollowWritersOf(m_page->FileLocation());
    // The leave question asked about text that is saved now.
    if (m_askingToLeave) {
        m_withdrawn = true;
        m_view->WithdrawQuestion();
    }
}

void PageSession::Hold()
{
    const bool told = m_state == State::Held;
    m_state = State::Held;
    Try(MainWindow::Action::Other, QStringLiteral("Could not mark the links"),
        [this] { MarkLinks(true); });
    if (!told)
        ReportSaveError(
            QStringLiteral("Typing held: another program is writing %1; saved once it is done")
                .arg(ShownName()));
}

void PageSession::ToNotSaved()
{
    // Held keys stay held; a change outside stays told.
    if (m_state == State::InStep || m_state == State::Conflict)
        m_state = State::NotSaved;
}

void PageSession::TellChangedOutside()
{
    m_state = State::NotSavedChangedOutside;
    ReportSaveError(
        QStringLiteral("%1 changed outside Quillory; the text shown is not saved and will not "
                       "overwrite that change")
            .arg(ShownName()));
}

void PageSession::TellIfUnreadable()
{
    // The placeholder alone would say that the page has not been created.
    if (m_page->IsUnreadable())
        m_view->ReportError(MainWindow::Action::Open,
            QStringLiteral("Could not open %1: its file cannot be read; it is left as it is")
                .arg(ShownName()));
    else if (m_page->IsFolder())
        m_view->ReportError(MainWindow::Action::Open,
            QStringLiteral("Could not open %1: a folder of that name stands in its place")
                .arg(ShownName()));
}

// The events.

void PageSession::Open(
    const QString& Name, std::function<void()> Shown, std::function<void()> NotShown)
{
    // A page being opened gives way to the one named now.
    m_fill.reset();
    m_opening = Name;
    m_shown = std::move(Shown);
    m_notShown = std::move(NotShown);
    m_page->ReadInBackground(Name);
    if (m_page->WaitForRead(m_pageShown ? ReadAtOnce : FirstReadAtOnce))
        TakeReads();
}

// The page named is read: its text goes into the editor.
void PageSession::BeginShowing()
{
    m_state = State::InStep;
    m_failedText = 0;
    m_saveMessage.clear();
    m_view->ClearError(MainWindow::Action::Save);
    m_view->ClearError(MainWindow::Action::Open);
    m_view->ClearError(MainWindow::Action::Outside);
    // The editor reports no change for the program's own writes, so an
    // opened page would show its links unmarked until the first edit: the
    // fill marks them, without saving anything.
    m_fill = std::make_unique<PageFill>(m_editor, m_page->GetText(), m_page->WikiWords());
    FillMore();
}

void PageSession::FillMore()
{
    if (!m_fill)
        return;
    bool whole = false;
    if (!Try(MainWindow::Action::Open, QStringLiteral("Could not show ") + m_page->GetName(),
            [&] { whole = m_fill->WriteNext(); })) {
        m_fill.reset();
        return;
    }
    if (!whole) {
        m_view->FillSoon();
        return;
    }
    m_fill.reset();
    m_pageShown = true;
    TellIfUnreadable();
    m_view->WatchPage();
    m_view->FollowWritersOf(m_page->FileLocation());
    // The copies of a long page that reading and showing it made are freed.
    GiveBackFreeMemory();
    m_view->PageOpened();
    if (const std::function<void()> shown = std::exchange(m_shown, nullptr))
        shown();
    // A change made outside while the page was opened is looked at now.
    if (m_lookAfterSaves) {
        m_lookAfterSaves = false;
        m_view->LookAgainSoon();
    }
}

void PageSession::Renamed(const QString& Name)
{
    const QString before = m_editor.GetText();
    // The rename waits for its page to be read under the new name.
    m_page->ReadInBackground(Name);
    m_page->WaitForRead(-1);
    const std::optional<ReadReport> report = m_page->TakeReadReport();
    if (report && report->outcome == ReadReport::Outcome::Failed)
        std::rethrow_exception(report->error);
    if (m_page->GetText() != before)
        ShowReadAgain(before);
    m_view->WatchPage();
    m_view->FollowWritersOf(m_page->FileLocation());
}

void PageSession::Edited()
{
    // A page not yet whole in the editor takes no keys, and has none to save.
    if (IsOpening())
        return;
    // The question about a conflict decides what becomes of the text; the
    // keys typed while it is open are in the editor, and go with it.
    if (m_state == State::Conflict) {
        MarkLinks(true);
        return;
    }
    // While another program writes the page, the keys stay in the editor.
    // The page's own writer holds the file for a moment while it saves,
    // where the system tells writers by their handles: the file is looked at
    // only while the writer is idle, and a change that another program makes
    // meanwhile is one the writer finds itself.
    if (!m_page->IsSaving() && m_view->IsPageBeingWritten()) {
        Hold();
        return;
    }
    Save(true);
    m_view->WatchPage();
}

void PageSession::SavesArrived()
{
    // Leaving takes the reports itself while it waits.
    if (m_waiting)
        return;
    TakeReports();
    TakeReads();
    if (m_page->IsSaving())
        return;
    // A page saved by replacing its file is a new file to watch.
    m_view->WatchPage();
    if (m_lookAfterSaves) {
        m_lookAfterSaves = false;
        m_view->LookAgainSoon();
    }
}

void PageSession::LookOutside(bool DialogOpen)
{
    // A version still being written is not the page's text yet: it is read,
    // and what was typed meanwhile put into it, once the writer is done.
    // The page's own writer moves the file on meanwhile, and finds a change
    // made outside itself; what it does not see is looked for once it is
    // done.
    if (m_waiting || m_page->IsSaving() || IsOpening()) {
        m_lookAfterSaves = true;
        return;
    }
    if (m_view->IsPageBeingWritten())
        return;
    // Held keys go in as soon as the other program is done, whatever window
    // is open.
    if (m_state == State::Held) {
        SaveHeldKeys();
        m_view->WatchPage();
        return;
    }
    if (DialogOpen || m_state == State::Conflict)
        return;
    // Text that could not be saved is still only in the editor: a reload
    // would throw it away without a word. The change is told instead (see
    // ApplyLook), and no save will overwrite it.
    if (m_state != State::InStep && m_state != State::NotSaved)
        return;
    // The writer looks at the file, and reads it when it changed; a look
    // done in a moment is shown at once.
    m_page->LookInBackground();
    if (m_page->WaitForRead(ReadAtOnce))
        TakeReads();
    // A page saved by replacing its file is a new file to watch.
    m_view->WatchPage();
}

bool PageSession::MayLeave()
{
    // A page not yet whole in the editor holds nothing that its file does
    // not: it is left as it is.
    if (IsOpening()) {
        m_fill.reset();
        m_opening.reset();
        m_shown = nullptr;
        m_notShown = nullptr;
        return true;
    }
    for (;;) {
        // Whether the last text could be saved is known once the writer is
        // done.
        FinishSaves();
        if (m_state == State::Held && m_ending)
            SaveHeldKeysAtEnd();
        if (m_state == State::InStep || m_ending)
            return true;
        m_askingToLeave = true;
        m_withdrawn = false;
        const bool leave
            = m_view->LeaveAndLose(m_state == State::Held ? PageSessionView::Unsaved::Held
                                                          : PageSessionView::Unsaved::NotSaved,
                ShownName(), m_saveMessage);
        m_askingToLeave = false;
        // A request to end that came while the question was open answers it,
        // and keys held meanwhile still go in; keys saved meanwhile leave
        // nothing to lose. Either way, the page is looked at again.
        if (m_ending || m_withdrawn)
            continue;
        return leave;
    }
}

void PageSession::FinishSaves()
{
    if (m_waiting)
        return;
    m_waiting = true;
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    while (m_page->IsSaving()) {
        const int slice
            = told ? SavingRepaint : int(qMax<qint64>(0, SavingShownAfter - waited.elapsed()));
        m_page->WaitForSaves(slice);
        // What the writer reports can hand it more to do.
        TakeReports();
        if (!m_page->IsSaving())
            break;
        if (!told && waited.elapsed() >= SavingShownAfter) {
            told = true;
            m_view->ShowSaving();
        }
        // The window is painted while it waits; the keys wait for the page
        // that comes next.
        if (told)
            m_view->PaintWhileWaiting();
    }
    m_waiting = false;
    if (told)
        m_view->ShowErrors();
    m_view->WatchPage();
    if (m_lookAfterSaves) {
        m_lookAfterSaves = false;
        m_view->LookAgainSoon();
    }
    if (m_closeAfterSaves) {
        m_closeAfterSaves = false;
        m_view->CloseSoon();
    }
}

bool PageSession::DeferClose()
{
    if (!m_waiting)
        return false;
    m_closeAfterSaves = true;
    return true;
}

void PageSession::EndRequested()
{
    m_ending = true;
}

void PageSession::SaveForSessionEnd()
{
    const bool ending = std::exchange(m_ending, true);
    FinishSaves();
    if (m_state == State::Held)
        SaveHeldKeysAtEnd();
    m_ending = ending;
}

void PageSession::EndNow()
{
    // The window cannot be shown to any more.
    m_view = &Nobody();
    m_ending = true;
    FinishSaves();
    if (m_state == State::Held)
        SaveHeldKeysAtEnd();
}

// The saves, and what became of them.

void PageSession::Save(bool inChange)
{
    SaveReport outcome;
    try {
        // What the editor knows of its edits since the last save spares the
        // page a look through the whole of both texts.
        std::optional<TextSince> since;
        const QString text = m_editor.TakeText(since);
        m_page->SetText(text, since);
        MarkLinks(inChange);
        outcome.serial = m_page->LastTextNumber();
    } catch (...) {
        outcome.serial = m_page->LastTextNumber();
        outcome.error = std::current_exception();
        try {
            throw;
        } catch (const PageChangedOutside&) {
            outcome.outcome = SaveReport::Outcome::ChangedOutside;
        } catch (...) {
            outcome.outcome = SaveReport::Outcome::Failed;
        }
    }
    // A save handed to the writer tells what became of it when it is done;
    // one made here, or refused at once, is told now.
    if (outcome.error || !m_page->IsSaving())
        Apply(outcome, inChange);
}

void PageSession::MarkLinks(bool inChange)
{
    // In the editor's change the looks are cleared and made again, which
    // keeps the undo history there; elsewhere only the links are marked.
    if (inChange)
        m_editor.ClearFormatting();
    // Held or in question, the editor's text is not the page's yet. The
    // page's own list is marked as it is, not a copy: the view marks again
    // only what changed since it marked that list last.
    if (m_state == State::Conflict || m_state == State::Held)
        m_editor.ShowHyperlinks(WikiWordsIn(m_editor.GetText()));
    else
        m_editor.ShowHyperlinks(m_page->WikiWords());
}

void PageSession::TakeReads()
{
    // What a look found changed is taken only where it can be shown at
    // once: text not yet saved, or held for another program, is the user's,
    // and a dialog or a wait shows something else meanwhile.
    const bool canShow = m_state == State::InStep && !m_waiting && !m_view->IsDialogOpen();
    while (const std::optional<ReadReport> report = m_page->TakeReadReport(canShow))
        ApplyRead(*report);
}

void PageSession::ApplyRead(const ReadReport& report)
{
    if (!m_opening) {
        ApplyLook(report);
        return;
    }
    const QString name = *std::exchange(m_opening, std::nullopt);
    if (report.outcome == ReadReport::Outcome::Failed) {
        m_shown = nullptr;
        if (const std::function<void()> notShown = std::exchange(m_notShown, nullptr))
            notShown();
        m_view->PageNotOpened(name, DescriptionOf(report.error));
        return;
    }
    m_notShown = nullptr;
    BeginShowing();
}

void PageSession::ApplyLook(const ReadReport& report)
{
    switch (report.outcome) {
    case ReadReport::Outcome::Current:
        break;
    case ReadReport::Outcome::Changed:
        if (m_state == State::NotSaved)
            TellChangedOutside();
        else if (m_state == State::InStep)
            m_lookAfterSaves = true;
        break;
    case ReadReport::Outcome::Read:
        ShowReadAgain(m_editor.GetText());
        m_view->ClearError(MainWindow::Action::Open);
        TellIfUnreadable();
        m_view->FollowWritersOf(m_page->FileLocation());
        m_view->WatchPage();
        break;
    case ReadReport::Outcome::Failed:
        m_view->ReportError(MainWindow::Action::Open,
            QStringLiteral("Could not reload %1: %2")
                .arg(m_page->GetName(), DescriptionOf(report.error)));
        break;
    }
}

void PageSession::TakeReports()
{
    // One at a time: applying one can read the page again, which makes the
    // next a report of an earlier read.
    while (const std::optional<SaveReport> report = m_page->TakeSaveReport())
        Apply(*report, false);
}

void PageSession::Apply(const SaveReport& report, bool inChange)
{
    // The history's news holds whatever page it came with.
    if (report.history) {
        m_historyOff = !report.history->isEmpty();
        if (m_historyOff)
            m_view->ReportError(MainWindow::Action::History, *report.history);
        else
            m_view->ClearError(MainWindow::Action::History);
    }
    // A save of the page before it was read again, or of another page, says
    // nothing about the text shown; nor does an error of a text older than
    // the one the line shows.
    if (!report.current
        || (report.outcome != SaveReport::Outcome::Saved && report.serial < m_failedText))
        return;
    switch (report.outcome) {
    case SaveReport::Outcome::Saved:
        if (report.serial > m_failedText)
            ToInStep();
        break;
    case SaveReport::Outcome::ChangedOutside:
        m_failedText = report.serial;
        ApplyChangedOutside(report, inChange);
        break;
    case SaveReport::Outcome::Failed:
        m_failedText = report.serial;
        ToNotSaved();
        Try(MainWindow::Action::Save, QStringLiteral("Could not save ") + m_page->GetName(),
            [&] { std::rethrow_exception(report.error); });
        break;
    }
}

void PageSession::ApplyChangedOutside(const SaveReport& report, bool inChange)
{
    // The change the writer found may be another program that has only
    // begun to write the file (emptied it, written part of it): merged
    // with now, that part would be taken for the page's text. The keys
    // wait for that program, as keys typed while it writes do.
    if (!m_page->IsUnreadable() && m_view->IsPageBeingWritten()) {
        Hold();
        return;
    }
    bool handed = false;
    const bool settled
        = Try(MainWindow::Action::Save, QStringLiteral("Could not save ") + m_page->GetName(), [&] {
              // A file that cannot be read takes no keystroke, and the editor
              // shows it as it is; text that an earlier save could not write
              // stays, and leaving asks about it.
              if (m_page->IsUnreadable()) {
                  if (m_state == State::InStep)
                      Reload();
                  std::rethrow_exception(report.error);
              }
              handed = SettleChangeOutside(inChange);
          });
    // Saved at once, or the user chose to see the change made outside:
    // the file holds what the editor shows. A text handed to the writer
    // tells when it is saved.
    if (settled && (!handed || !m_page->IsSaving()))
        ToInStep();
}

// Puts the editor's edit into the page as it was changed outside, or asks.
// Returns whether the editor's text went to be saved; false when the user
// chose to see the change made outside, and the page was read again.
bool PageSession::SettleChangeOutside(bool inChange)
{
    // The editor's text is not in the file until this ends well.
    if (m_state == State::InStep || m_state == State::Held)
        m_state = State::NotSaved;
    for (;;) {
        if (MergeEdit() == MergeOutcome::Saved) {
            MarkLinks(inChange);
            return true;
        }
        // Where the history keeps the other program's text, nothing needs
        // asking: the user's text stays, and is saved over it.
        if (m_page->KeepsHistory() && !m_historyOff) {
            try {
                KeepMineOverTheirs(inChange);
                return true;
            } catch (const PageChangedOutside&) {
                // Changed again meanwhile: merged with in turn.
                if (m_page->IsUnreadable())
                    throw;
                continue;
            }
        }
        // Nobody can be asked at the end: the other program's text stays,
        // whether the end came before the question or while it was open.
        if (m_ending)
            throw PageChangedOutside(
                QStringLiteral("it changed outside Quillory and was not overwritten"), QString());
        const State before = m_state;
        m_state = State::Conflict;
        ReportSaveError(
            QStringLiteral("Not saved yet: %1 changed outside Quillory where you were typing")
                .arg(ShownName()));
        const bool keep = m_view->KeepMyText(ShownName());
        m_state = before;
        if (m_ending)
            throw PageChangedOutside(
                QStringLiteral("it changed outside Quillory and was not overwritten"), QString());
        if (!keep) {
            Reload();
            return false;
        }
        // Saved over the version just read; one that came while the question
        // was open is merged with in turn.
        try {
            m_page->SetText(m_editor.GetText());
            MarkLinks(inChange);
            return true;
        } catch (const PageChangedOutside&) {
            if (m_page->IsUnreadable())
                throw;
        }
    }
}

// The conflict settled without a question: the editor's text is saved over
// the version the page read last, whose text the page's writer keeps in the
// history first; the line says so. Throws as a save does.
void PageSession::KeepMineOverTheirs(bool inChange)
{
    m_page->SetText(m_editor.GetText());
    MarkLinks(inChange);
    // Short enough for the line at the hint's size: what to do is in it.
    m_view->ReportError(MainWindow::Action::Outside,
        QStringLiteral("Changed outside as you typed: yours kept, the other in history (Ctrl+H)"));
}

// The page file changed outside since the page last read or wrote it, and
// the editor holds the user's edit of what it knew (one edit, or all the
// edits not yet saved, taken as one span). Reads the file and puts the edit
// into it; a page deleted outside is made again with the editor's text.
// Conflict: the other program changed the text the edit changed; the page
// knows the file's version now, and nothing is written. Throws when the file
// cannot be read or the result cannot be saved.
PageSession::MergeOutcome PageSession::MergeEdit()
{
    // Another change may come between the read and the save: the edit is
    // then put into that one too, a few times at most.
    constexpr int MostTries = 5;
    for (int tries = 1;; ++tries) {
        const QString base = m_page->KnownText();
        const bool hadFile = m_page->HasFile();
        const QString mine = m_editor.GetText();
        const ::Range selection = m_editor.Selection();
        const TextChange edit
            = EditBetween(base, mine, selection.GetStart() - 1 + selection.GetLength());
        // The file as the save that found it changed read it.
        m_page->TakeFileFound();
        // A file that cannot be read now is never written over, and a folder
        // put in the page's place cannot be: the save says so.
        if (m_page->IsUnreadable() || m_page->IsFolder())
            m_page->SetText(mine);
        try {
            if (hadFile && !m_page->HasFile()) {
                // Deleted outside: the edit makes the page again.
                m_page->SetText(mine);
            } else {
                // Text typed over the placeholder was made on no file's text.
                std::optional<MergedEdit> merged
                    = hadFile ? ::MergeEdit(base, edit, m_page->GetText()) : std::nullopt;
                // Another device's version that a sync tool put in place of
                // the page was made apart from this device's latest text, so
                // the two are merged whole, from the page's earlier versions.
                // An emptied page is no such version.
                if (!merged && hadFile && !base.isEmpty() && !m_page->GetText().isEmpty()) {
                    std::vector<QString> bases { base };
                    for (QString& earlier : m_page->EarlierTexts())
                        bases.push_back(std::move(earlier));
                    merged = MergeOnBestBase(bases, mine,
                        selection.GetStart() - 1 + selection.GetLength(), m_page->GetText());
                }
                if (!merged)
                    return MergeOutcome::Conflict;
                for (const TextChange& change : merged->outside) {
                    ::Range span;
                    span.SetStart(change.position + 1);
                    span.SetLength(change.length);
                    m_editor.ReplaceOutside(span, change.text);
                }
                ::Range caret;
                caret.SetStart(merged->caret + 1);
                m_editor.SelectRange(caret);
                m_page->SetText(m_editor.GetText());
                m_view->TextChangedOutside();
            }
        } catch (const PageChangedOutside&) {
            if (tries == MostTries || m_page->IsUnreadable())
                throw;
            continue;
        }
        return MergeOutcome::Saved;
    }
}

void PageSession::SaveHeldKeys()
{
    // Tried once: a save that fails leaves the text unsaved, as any failed
    // save does, for the next keystroke to try again.
    m_state = State::NotSaved;
    Save(false);
}

void PageSession::SaveHeldKeysAtEnd()
{
    // Nobody can be asked at the end, but keys held for another program that
    // writes the page need no answer unless they meet its text: they wait a
    // while for it to finish, and go into its text as they would have.
    QElapsedTimer waited;
    waited.start();
    while (m_view->IsPageBeingWritten() && waited.elapsed() < HeldKeysWaitAtEnd)
        QThread::msleep(HeldKeysLook);
    if (m_view->IsPageBeingWritten())
        return;
    SaveHeldKeys();
    FinishSaves();
}

// Shows the page file as the save that found it changed read it.
void PageSession::Reload()
{
    const QString before = m_editor.GetText();
    m_page->TakeFileFound();
    ShowReadAgain(before);
}

// Shows the text the page read in place of before, the editor's.
void PageSession::ShowReadAgain(const QString& before)
{
    const ::Range saved = m_editor.Selection();
    m_editor.SetText(m_page->GetText());
    // The caret and the selection stay after the same text; the editor keeps
    // its scroll position then.
    const QString after = m_editor.GetText();
    const qint32 start = saved.GetStart() - 1;
    const std::vector<qint32> places
        = PositionsAfterSameText(before, after, { start, start + saved.GetLength() });
    ::Range selection;
    selection.SetStart(places[0] + 1);
    selection.SetLength(qMax(0, places[1] - places[0]));
    m_editor.SelectRange(selection);
    m_editor.ShowHyperlinks(WikiWordsIn(after));
    m_view->TextChangedOutside();
}

void PageSession::ReportSaveError(const QString& message)
{
    m_saveMessage = message;
    m_view->ReportError(MainWindow::Action::Save, message);
}

template <typename Work>
bool PageSession::Try(MainWindow::Action action, const QString& failure, Work&& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        const QString message = failure + QStringLiteral(": ") + ErrorDescription(error);
        if (action == MainWindow::Action::Save)
            ReportSaveError(message);
        else
            m_view->ReportError(action, message);
    }
    return false;
}
