#include "windows/browser.h"

#include "editor/rich_text.h"
#include "editor/virtual_key.h"
#include "platform/file_system.h"
#include "platform/file_writers.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "platform/termination_requests.h"
#include "platform/window_layout.h"
#include "session/controller.h"
#include "store/page.h"
#include "store/page_rename.h"
#include "windows/backlinks.h"
#include "windows/completion.h"
#include "windows/find_line.h"
#include "windows/history.h"
#include "windows/link_lists.h"
#include "windows/rename.h"
#include "windows/screen_reader.h"
#include "windows/search.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSessionManager>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>

namespace {

const QString Application = QStringLiteral("Quillory");
const QString PageKey = QStringLiteral("Page");
const QString FirstPage = QStringLiteral("FrontPage");
const QString Hint
    = QStringLiteral("Use Ctrl-Enter to follow hyperlinks, Ctrl-Backspace to see backlinks.");

// A page changed outside the program is caught at once through the watcher;
// the poll is for what the watcher cannot see (a network folder, a name the
// watcher cannot encode), and for a page that could not be read a moment ago.
constexpr int PollInterval = 1000;

// How long the notices of a change made outside must have stopped before the
// page is read again.
constexpr int SettleInterval = 100;

// How long the close waits for the user to read that the page shown could not
// be stored.
constexpr int StoreFailureShown = 10000;

// How long leaving waits for the writer before the line under the editor says
// so, and how often the window is painted while it waits on.
constexpr int SavingShownAfter = 500;
constexpr int SavingRepaint = 50;

// How long the end of the program waits for another program writing the page
// while keys are held for it.
constexpr int HeldKeysWaitAtEnd = 5000;

// A message or a name as a window shows it: a name can be as long as a line of
// text, and laying out a million characters would hold the window up for
// minutes. The tooltip and standard error take a longer part.
QString Shortened(const QString& text, qsizetype longest = 300)
{
    if (text.size() <= longest)
        return text;
    return text.left(longest * 2 / 3) + QStringLiteral("\u2026") + text.right(longest / 3);
}

// The file name that a watcher can take: the system refuses longer ones, and
// the watcher would say so on every try.
bool IsWatchable(const QString& path)
{
    constexpr qsizetype LongestName = 255;
    return QFileInfo(path).fileName().toUtf8().size() <= LongestName;
}

// Some monospace fonts do not say so; measure instead.
bool IsMonospace(const QFont& font)
{
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QLatin1Char('i'))
        == metrics.horizontalAdvance(QLatin1Char('W'));
}

QFont EditorFont()
{
    QFont font(QStringLiteral("Courier New"));
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    if (IsMonospace(font))
        return font;
    // Without Courier New (or a metric twin), the system's monospace font
    // keeps the page's columns lined up; where the system names none that
    // is, any fixed-pitch family it has.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(8.25);
    if (IsMonospace(fixed))
        return fixed;
    for (const QString& family : QFontDatabase::families()) {
        QFont candidate(family);
        candidate.setPointSizeF(8.25);
        if (QFontDatabase::isFixedPitch(family) && IsMonospace(candidate))
            return candidate;
    }
    return fixed;
}

// The title that shows name exactly: Qt takes "[*]" in a title for the mark of
// unsaved changes and hides it, and "[*][*]" for one literal "[*]". An empty
// title would show the program's name, so it becomes a character that shows
// as nothing.
QString TitleShowing(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("\u200B");
    QString title = name;
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return title;
}

} // namespace

Browser::Browser()
    : QWidget(nullptr,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    // A frame to a screen reader, named by its caption: the page shown.
    SetAccessibleRole(this, QAccessible::Window);
    UseSystemControlFont();
    MakeControls();
    Load();
    move(screen()->availableGeometry().center() - rect().center());
}

Browser::~Browser() = default;

void Browser::MakeControls()
{
    SetCaption(FirstPage);
    setFixedSize(TwipsToPixels(6255), TwipsToPixels(5790));

    RichTextBox1 = new RichTextBox(this);
    RichTextBox1->setObjectName(QStringLiteral("RichTextBox1"));
    RichTextBox1->setAccessibleName(QStringLiteral("Page text"));
    RichTextBox1->setGeometry(TwipsRect(0, 0, 6255, 5535));
    RichTextBox1->setFont(EditorFont());
    RichTextBox1->SetEvents(this);

    Label1 = new QLabel(this);
    // The window's status line: a reader hears what it says as it changes.
    SetAccessibleRole(Label1, QAccessible::StatusBar);
    SetStatusMessage(Label1, Hint);
    Label1->setText(Hint);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(60, 5580, 4875, 195));
    Label1->setFocusPolicy(Qt::NoFocus);
    // Messages name pages and files, whose names are no markup.
    Label1->setTextFormat(Qt::PlainText);
    FitLabel(Label1, width() - 2 * Label1->x());

    // The find line stands where the hint line does, over the whole strip
    // under the editor; it is hidden until Ctrl+F.
    m_findLine = new FindLine(this);
    m_findLine->setGeometry(TwipsRect(0, 5535, 6255, 255));
    m_findLine->hide();
    connect(m_findLine, &FindLine::TextEdited, this, &Browser::FindAsTyped);
    connect(m_findLine, &FindLine::NextAsked, this, [this] { FindNext(true); });
    connect(m_findLine, &FindLine::PreviousAsked, this, [this] { FindNext(false); });
    connect(m_findLine, &FindLine::CloseAsked, this, &Browser::CloseFindLine);
    connect(
        m_findLine, &FindLine::Entered, this, [this] { m_findFrom = RichTextBox1->GetSelStart(); });

    RichTextBox1->setFocus();

    // A program that rewrites a file in place empties it first: the reload
    // waits until the notices have stopped for a moment, so that it reads the
    // new text, not the empty file in between.
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleInterval);
    connect(m_settle, &QTimer::timeout, this, &Browser::ReloadIfChanged);
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_settle, qOverload<>(&QTimer::start));
    connect(
        m_watcher, &QFileSystemWatcher::directoryChanged, m_settle, qOverload<>(&QTimer::start));
    m_poll = new QTimer(this);
    m_poll->setInterval(PollInterval);
    connect(m_poll, &QTimer::timeout, this, &Browser::ReloadIfChanged);
    m_poll->start();
    // A version still being written is not read; once its writer is done, it
    // is, and what was typed meanwhile goes into it.
    m_writers = new FileWriters(this);
    connect(m_writers, &FileWriters::Done, this, &Browser::ReloadIfChanged);

    try {
        m_termination = new TerminationRequests(this);
        connect(
            m_termination, &TerminationRequests::Requested, this, &Browser::EndWithoutQuestions);
    } catch (const std::exception& error) {
        std::cerr << "quillory: cannot catch the requests to end: " << error.what() << '\n';
    }
    // At the end of the desktop session nobody answers questions; the page
    // shown is stored while the session manager waits.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            m_noQuestions = true;
            FinishSaves();
            StorePageShown();
        });
    }
}

void Browser::Load()
{
    auto view = std::make_shared<RichText>();
    view->SetRichTextBox(RichTextBox1);
    auto model = std::make_shared<Page>();
    // The window never waits for the disk: the page saves on a thread of its
    // own and reports back here, through the event loop. That thread keeps
    // the history too, beside the pages folder.
    model->KeepHistory(PageHistory::Beside(ProgramFolder()));
    try {
        model->SaveInBackground([this] { SavesArrived(); });
    } catch (const std::system_error& error) {
        std::cerr << "quillory: saving in the window's own thread: " << error.what() << '\n';
    }
    m_controller = std::make_shared<Controller>();
    m_controller->SetView(std::move(view));
    m_controller->SetModel(std::move(model));
    m_controller->SetWindow(this);
    const QString name
        = FinishInterruptedRename(GetSetting(Application, SettingsSection(), PageKey, FirstPage));
    const bool opened
        = Handle(Action::Open, QStringLiteral("Could not open ") + name, [&] { OpenPage(name); });
    if (!opened) {
        // There is no page to fall back on. The window names the page that
        // could not be read, so that it is the one stored at the end, and the
        // editor takes no text that could be saved anywhere.
        SetCaption(name);
        RichTextBox1->setReadOnly(true);
    }
}

bool Browser::OpenPage(const QString& name)
{
    if (!MayLeavePage())
        return false;
    const QString previous = m_caption;
    m_opening = name;
    SetCaption(name);
    try {
        m_controller->OpenPage(name);
    } catch (...) {
        SetCaption(previous);
        throw;
    }
    m_opening.clear();
    RichTextBox1->setReadOnly(false);
    m_unsaved = false;
    m_held = false;
    m_failedText = 0;
    m_toldChangedOutside = false;
    ClearError(Action::Save);
    ClearError(Action::Open);
    TellIfUnreadable();
    WatchPage();
    m_writers->Watch(m_controller->PageFileLocation());
    return true;
}

QString Browser::Caption() const
{
    return m_caption;
}

void Browser::SetCaption(const QString& name)
{
    m_caption = name;
    const QString shown = Shortened(DisplayFileName(name), 1000);
    setWindowTitle(TitleShowing(shown));
    // A reader is told the window's new name, the page it shows, as it is
    // told a status line's message; Qt tells no change of a title.
    SetWindowName(this, shown);
}

void Browser::Close()
{
    close();
}

void Browser::ShowBacklinks(const PageNames& Names)
{
    if (!m_backlinks)
        m_backlinks = new Backlinks(*this, this);
    m_backlinks->SetLinks(Names);
    m_backlinks->ShowModal();
}

std::optional<QString> Browser::ShowHistory(const QString& Name, const QString& Shown)
{
    if (!m_history)
        m_history = new History(this, RichTextBox1->font());
    m_history->SetPage(Name, Shown);
    return m_history->ShowModal();
}

void Browser::ShowSearch()
{
    if (!m_search)
        m_search = new Search(*this, this);
    m_search->ShowModal();
}

void Browser::ShowRename()
{
    if (!m_rename)
        m_rename = new Rename(*this, this, RichTextBox1);
    m_rename->ShowModal(m_caption);
}

void Browser::RenamePage(const QString& NewName)
{
    // The page's file is renamed with the text shown: every text typed is on
    // the disk first, and text that could not be saved stops the rename.
    FinishSaves();
    if (m_unsaved)
        throw RenameRefused(QStringLiteral("The last changes to %1 are not saved yet")
                                .arg(Shortened(DisplayFileName(m_caption))));
    const QString oldName = m_caption;
    QString historyTrouble;
    try {
        historyTrouble = m_controller->RenamePage(NewName);
    } catch (const RenameRefused&) {
        throw;
    } catch (const RenameUnfinished& unfinished) {
        ShowRenamed(NewName);
        ReportError(Action::Other,
            QStringLiteral("Renamed %1 to %2, but: %3")
                .arg(Shortened(DisplayFileName(oldName)), NewName, unfinished.Description()));
        return;
    } catch (const std::exception& error) {
        // The file has its new name but could not be read under it: the
        // editor takes no text that could be saved under the old one.
        SetCaption(NewName);
        RichTextBox1->setReadOnly(true);
        StorePageShown();
        ReportError(Action::Open,
            QStringLiteral("Renamed %1 to %2, but could not open it: %3")
                .arg(Shortened(DisplayFileName(oldName)), NewName,
                    QString::fromStdString(error.what())));
        return;
    }
    ShowRenamed(NewName);
    TellHistoryTrouble(historyTrouble);
}

// Says, when the history of the pages could not keep what a rename replaced,
// why.
void Browser::TellHistoryTrouble(const QString& trouble)
{
    if (!trouble.isEmpty())
        ReportError(Action::Other,
            QStringLiteral("The history did not keep the pages as they were before the rename: ")
                + trouble);
}

// The page shown has the name name now.
void Browser::ShowRenamed(const QString& name)
{
    SetCaption(name);
    ClearError(Action::Open);
    WatchPage();
    m_writers->Watch(m_controller->PageFileLocation());
    // A start after a crash opens the page under the name it has.
    StorePageShown();
}

// Finishes a rename that a crash or a kill cut short, before any page is
// read; gives the name to open for name, the page shown last.
QString Browser::FinishInterruptedRename(const QString& name)
{
    try {
        const std::optional<FinishedRename> finished = ::FinishInterruptedRename();
        if (finished)
            TellHistoryTrouble(finished->historyTrouble);
        if (finished && finished->oldName == name)
            return finished->newName;
    } catch (const PlatformError& error) {
        ReportError(Action::Other,
            QStringLiteral("Could not finish the last rename: ") + error.Description());
    }
    return name;
}

void Browser::ShowPageLinks(const PageLinks& Links, bool Orphans)
{
    if (!m_linkLists)
        m_linkLists = new LinkLists(*this, this);
    m_linkLists->ShowModal(Links, Orphans);
}

void Browser::ShowCompletion(const PageCompletion& Names, const QString& Prefix)
{
    if (!m_completion) {
        m_completion = new Completion(RichTextBox1);
        connect(m_completion, &Completion::Chosen, this, [this](const QString& name) {
            Handle(Action::Other, QStringLiteral("Could not complete the link"),
                [&] { m_controller->CompleteWord(name); });
        });
    }
    m_completion->ShowFor(Names, Prefix);
}

void Browser::EndWithoutQuestions()
{
    m_noQuestions = true;
    // A dialog or a question that is open gets no answer; it closes first, so
    // that the window can close under it.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isVisible() || !window->isModal())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
    }
    close();
}

void Browser::mousePressEvent(QMouseEvent* event)
{
    // The back and forward buttons work over the whole window, the line under
    // the editor too; the editor reports its own presses.
    qint16 button = ButtonCode(event->button());
    if (button == Button::Back || button == Button::Forward) {
        qint16 shift = ShiftBits(event->modifiers());
        MouseDown(button, shift, float(event->position().x()), float(event->position().y()));
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Browser::closeEvent(QCloseEvent* event)
{
    // A request to end that came while leaving waited for the writer: the
    // window closes once that wait is over.
    if (m_finishingSaves) {
        m_closeAfterSaves = true;
        event->ignore();
        return;
    }
    if (!MayLeavePage()) {
        event->ignore();
        return;
    }
    StorePageShown();
    m_poll->stop();
    event->accept();
}

bool Browser::MayLeavePage()
{
    // Whether the last text could be saved is known once the writer is done.
    FinishSaves();
    if (m_held && m_noQuestions)
        SaveHeldKeysAtEnd();
    if (!m_unsaved || m_noQuestions)
        return true;
    const auto saveError = std::find_if(m_errors.cbegin(), m_errors.cend(),
        [](const Error& error) { return error.action == Action::Save; });
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Quillory"),
        QStringLiteral("The last changes to %1 could not be saved. Leave the page and lose them?")
            .arg(Shortened(DisplayFileName(m_caption))),
        QMessageBox::NoButton, this);
    if (saveError != m_errors.cend())
        question.setInformativeText(Shortened(saveError->message));
    QPushButton* stay
        = question.addButton(QStringLiteral("Stay on the Page"), QMessageBox::RejectRole);
    question.addButton(QStringLiteral("Leave and Lose the Changes"), QMessageBox::DestructiveRole);
    question.setDefaultButton(stay);
    question.setEscapeButton(stay);
    question.exec();
    // A request to end that came while the question was open answers it:
    // nothing is left, and the close goes on.
    if (m_noQuestions)
        return true;
    return question.clickedButton() != nullptr && question.clickedButton() != stay;
}

void Browser::StorePageShown()
{
    try {
        SaveSetting(Application, SettingsSection(), PageKey, m_caption);
        m_pageStored = true;
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("Could not store the page shown, %1: %2")
                                    .arg(m_caption, QString::fromStdString(error.what()));
        ReportError(Action::Store, message);
        // The close goes on; the user is told once, when someone is there,
        // and the window waits for that a few seconds at most.
        if (!m_noQuestions && isVisible()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillory"), Shortened(message),
                QMessageBox::Ok, this);
            QTimer::singleShot(StoreFailureShown, &box, &QMessageBox::accept);
            box.exec();
        }
    }
}

QString Browser::SettingsSection()
{
    const QString path = ProgramFolder();
    const qsizetype separator = path.lastIndexOf(PathSeparator());
    return path.mid(separator + 1);
}

void Browser::WatchPage()
{
    const QStringList paths = m_controller->WatchPaths();
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    QStringList stale;
    for (const QString& path : watched) {
        if (!paths.contains(path))
            stale << path;
    }
    if (!stale.isEmpty())
        m_watcher->removePaths(stale);
    QStringList missing;
    for (const QString& path : paths) {
        if (!watched.contains(path) && IsWatchable(path))
            missing << path;
    }
    // A path that does not exist yet cannot be watched; the folder's notice
    // or the poll covers it until it does.
    if (!missing.isEmpty())
        m_watcher->addPaths(missing);
}

void Browser::ReloadIfChanged()
{
    if (!isVisible() || QApplication::activeModalWidget())
        return;
    // A version still being written is not the page's text yet: it is read,
    // and what was typed meanwhile put into it, once the writer is done.
    // The page's own writer moves the file on meanwhile, and finds a change
    // made outside itself; what it does not see is looked for once it is
    // done.
    if (m_finishingSaves || m_controller->IsSaving()) {
        m_lookAfterSaves = true;
        return;
    }
    if (m_writers->IsBeingWritten())
        return;
    if (m_held) {
        SaveHeldKeys();
        WatchPage();
        return;
    }
    // Text that could not be saved is still only in the editor: a reload
    // would throw it away without a word. The change is told instead, and no
    // save will overwrite it.
    if (m_unsaved) {
        if (!m_controller->IsPageCurrent() && !m_toldChangedOutside) {
            m_toldChangedOutside = true;
            ReportError(Action::Save,
                QStringLiteral("%1 changed outside Quillory; the text shown is not saved and will "
                               "not overwrite that change")
                    .arg(DisplayFileName(m_caption)));
        }
        return;
    }
    if (RichTextBox1->isReadOnly()) {
        // The page named at the start could not be read; it may be readable
        // now. Its error is on the line already.
        try {
            OpenPage(m_caption);
        } catch (const std::exception&) {
        }
        return;
    }
    Handle(Action::Open, QStringLiteral("Could not reload ") + m_caption, [this] {
        if (m_controller->ReloadIfChanged()) {
            ClearError(Action::Open);
            TellIfUnreadable();
            m_writers->Watch(m_controller->PageFileLocation());
        }
    });
    // A page saved by replacing its file is a new file to watch.
    WatchPage();
}

void Browser::Change()
{
    // While another program writes the page, the keys stay in the editor.
    // The page's own writer holds the file for a moment while it saves,
    // where the system tells writers by their handles: the file is looked at
    // only while the writer is idle, and a change that another program makes
    // meanwhile is one the writer finds itself.
    if (!m_controller->IsSaving() && m_writers->IsBeingWritten()) {
        HoldKeys();
        return;
    }
    SaveWithOutcome([this] { m_controller->Change(); }, true);
    WatchPage();
    // Typing on narrows the names offered for the word.
    if (m_completion && m_completion->isVisible())
        m_completion->Narrow(m_controller->WordBeforeCaret());
}

template <typename Work> void Browser::SaveWithOutcome(Work&& work, bool inChange)
{
    SaveReport outcome;
    try {
        work();
        outcome.serial = m_controller->LastTextNumber();
    } catch (...) {
        outcome.serial = m_controller->LastTextNumber();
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
    if (outcome.error || !m_controller->IsSaving())
        ShowSaveOutcome(outcome, inChange);
}

void Browser::SavesArrived()
{
    // Leaving takes the reports itself while it waits.
    if (!m_finishingSaves)
        ShowSaveReports();
}

void Browser::ShowSaveReports()
{
    // One at a time: showing one can read the page again, which makes the
    // next a report of an earlier read.
    while (const std::optional<SaveReport> report = m_controller->TakeSaveReport())
        ShowSaveOutcome(*report, false);
    if (m_controller->IsSaving())
        return;
    // A page saved by replacing its file is a new file to watch.
    WatchPage();
    if (m_lookAfterSaves && !m_finishingSaves) {
        m_lookAfterSaves = false;
        m_settle->start();
    }
}

void Browser::ShowSaveOutcome(const SaveReport& report, bool inChange)
{
    // The history's news holds whatever page it came with.
    if (report.history) {
        if (report.history->isEmpty())
            ClearError(Action::History);
        else
            ReportError(Action::History, *report.history);
    }
    // A save of the page before it was read again, or of another page, says
    // nothing about the text shown; nor does an error of a text older than
    // the one the line shows.
    if (!report.current
        || (report.outcome != SaveReport::Outcome::Saved && report.serial < m_failedText))
        return;
    const QString failure = QStringLiteral("Could not save ") + m_caption;
    switch (report.outcome) {
    case SaveReport::Outcome::Saved:
        if (report.serial > m_failedText)
            Saved();
        break;
    case SaveReport::Outcome::ChangedOutside: {
        m_failedText = report.serial;
        // The change the writer found may be another program that has only
        // begun to write the file (emptied it, written part of it): merged
        // with now, that part would be taken for the page's text. The keys
        // wait for that program, as keys typed while it writes do.
        if (!m_controller->IsPageUnreadable() && m_writers->IsBeingWritten()) {
            HoldKeys();
            break;
        }
        bool handed = false;
        const bool merged = Handle(Action::Save, failure, [&] {
            // A file that cannot be read takes no keystroke, and the editor
            // shows it as it is; text that an earlier save could not write
            // stays, and leaving asks about it.
            if (m_controller->IsPageUnreadable()) {
                if (!m_unsaved)
                    m_controller->Reload();
                std::rethrow_exception(report.error);
            }
            handed = MergeWithChangeOutside(inChange);
        });
        // Saved at once, or the user chose to see the change made outside:
        // the file holds what the editor shows. A text handed to the writer
        // tells when it is saved.
        if (merged && (!handed || !m_controller->IsSaving()))
            Saved();
        break;
    }
    case SaveReport::Outcome::Failed:
        m_failedText = report.serial;
        m_unsaved = true;
        Handle(Action::Save, failure, [&] { std::rethrow_exception(report.error); });
        break;
    }
}

void Browser::Saved()
{
    m_unsaved = false;
    m_held = false;
    m_failedText = 0;
    m_toldChangedOutside = false;
    ClearError(Action::Save);
    m_writers->Watch(m_controller->PageFileLocation());
}

void Browser::HoldKeys()
{
    const bool told = m_held;
    m_held = true;
    m_unsaved = true;
    Handle(Action::Other, QStringLiteral("Could not mark the links"),
        [this] { m_controller->MarkEditorLinks(); });
    if (!told)
        ReportError(Action::Save,
            QStringLiteral("Typing held: another program is writing %1; saved once it is done")
                .arg(DisplayFileName(m_caption)));
}

void Browser::SaveHeldKeys()
{
    // Tried once: a save that fails leaves the text unsaved, as any failed
    // save does, for the next keystroke to try again.
    m_held = false;
    SaveWithOutcome(
        [this] {
            m_controller->Save();
            m_controller->ShowLinks();
        },
        false);
}

void Browser::SaveHeldKeysAtEnd()
{
    // Nobody can be asked at the end, but keys held for another program that
    // writes the page need no answer unless they meet its text: they wait a
    // while for it to finish, and go into its text as they would have.
    QElapsedTimer waited;
    waited.start();
    while (m_writers->IsBeingWritten() && waited.elapsed() < HeldKeysWaitAtEnd)
        QThread::msleep(20);
    if (m_writers->IsBeingWritten())
        return;
    SaveHeldKeys();
    FinishSaves();
}

void Browser::FinishSaves()
{
    if (m_finishingSaves)
        return;
    m_finishingSaves = true;
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    while (m_controller->IsSaving()) {
        const int slice
            = told ? SavingRepaint : int(qMax<qint64>(0, SavingShownAfter - waited.elapsed()));
        m_controller->WaitForSaves(slice);
        // What the writer reports can hand it more to do.
        while (const std::optional<SaveReport> report = m_controller->TakeSaveReport())
            ShowSaveOutcome(*report, false);
        if (!m_controller->IsSaving())
            break;
        if (!told && waited.elapsed() >= SavingShownAfter) {
            told = true;
            Label1->setStyleSheet(QString());
            Label1->setToolTip(QString());
            // Said aloud: the window waits, and a reader would hear nothing.
            SetStatusMessage(Label1, QStringLiteral("Saving..."), StatusKind::Alert);
            Label1->setText(QStringLiteral("Saving..."));
        }
        // The window is painted while it waits; the keys wait for the page
        // that comes next.
        if (told)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    m_finishingSaves = false;
    if (told)
        ShowErrors();
    WatchPage();
    if (m_lookAfterSaves) {
        m_lookAfterSaves = false;
        m_settle->start();
    }
    if (m_closeAfterSaves) {
        m_closeAfterSaves = false;
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                close();
        });
    }
}

// Puts the editor's edit into the page as it was changed outside, or asks.
// Returns whether the editor's text went to be saved; false when the user
// chose to see the change made outside, and the page was read again.
bool Browser::MergeWithChangeOutside(bool inChange)
{
    // The editor's text is not in the file until this ends well.
    m_unsaved = true;
    // In the editor's change the looks are cleared and made again, which
    // keeps the undo history there; elsewhere only the links are marked.
    const auto saveAndMark = [this, inChange] {
        if (inChange) {
            m_controller->Change();
        } else {
            m_controller->Save();
            m_controller->ShowLinks();
        }
    };
    for (;;) {
        if (m_controller->MergeChangeOutside() == Controller::MergeOutcome::Saved) {
            if (inChange)
                m_controller->MarkLinks();
            else
                m_controller->ShowLinks();
            return true;
        }
        if (m_noQuestions)
            throw PageChangedOutside(
                QStringLiteral("it changed outside Quillory and was not overwritten"), QString());
        ReportError(Action::Save,
            QStringLiteral("Not saved yet: %1 changed outside Quillory where you were typing")
                .arg(DisplayFileName(m_caption)));
        if (!KeepEditorText()) {
            m_controller->Reload();
            return false;
        }
        // Saved over the version just read; one that came while the question
        // was open is merged with in turn.
        try {
            saveAndMark();
            return true;
        } catch (const PageChangedOutside&) {
            if (m_controller->IsPageUnreadable())
                throw;
        }
    }
}

bool Browser::KeepEditorText()
{
    QMessageBox question(QMessageBox::Question, QStringLiteral("Quillory"),
        QStringLiteral("%1 was changed outside Quillory where you were editing it.")
            .arg(Shortened(DisplayFileName(m_caption))),
        QMessageBox::NoButton, this);
    question.setInformativeText(QStringLiteral(
        "Keep your text, saved over that change, or show the page as it was changed outside?"));
    QPushButton* keep = question.addButton(QStringLiteral("Keep My Text"), QMessageBox::AcceptRole);
    question.addButton(
        QStringLiteral("Show the Change Made Outside"), QMessageBox::DestructiveRole);
    question.setDefaultButton(keep);
    question.setEscapeButton(keep);
    question.exec();
    return question.clickedButton() == nullptr || question.clickedButton() == keep;
}

void Browser::TellIfUnreadable()
{
    // The placeholder alone would say that the page has not been created.
    if (m_controller->IsPageUnreadable())
        ReportError(Action::Open,
            QStringLiteral("Could not open %1: its file cannot be read, and will not be "
                           "overwritten")
                .arg(DisplayFileName(m_caption)));
}

void Browser::Click()
{
    Handle(Action::Open, QStringLiteral("Could not follow the link"),
        [this] { m_controller->Click(); });
}

void Browser::KeyDown(qint16& KeyCode, qint16& Shift)
{
    // Only a few keys start work that can fail; name it for the user.
    if (Shift == Modifier::Ctrl && KeyCode == Key::Enter) {
        Handle(Action::Open, QStringLiteral("Could not follow the link"),
            [&] { m_controller->KeyDown(KeyCode, Shift); });
    } else if (Shift == Modifier::Alt && (KeyCode == Key::Left || KeyCode == Key::Right)) {
        Handle(Action::Open,
            KeyCode == Key::Left ? QStringLiteral("Could not go back")
                                 : QStringLiteral("Could not go forward"),
            [&] { m_controller->KeyDown(KeyCode, Shift); });
    } else if (Shift == Modifier::Ctrl && KeyCode == Key::H) {
        Handle(Action::Other, QStringLiteral("Could not show the history"),
            [&] { m_controller->KeyDown(KeyCode, Shift); });
    } else if (Shift == Modifier::Ctrl && KeyCode == Key::Backspace) {
        if (Handle(Action::Backlinks, QStringLiteral("Could not list the backlinks"),
                [&] { m_controller->KeyDown(KeyCode, Shift); }))
            ClearError(Action::Backlinks);
    } else {
        Handle(Action::Other, QStringLiteral("Could not act on the key"),
            [&] { m_controller->KeyDown(KeyCode, Shift); });
    }
}

void Browser::MouseDown(qint16& Button, qint16& Shift, float x, float y)
{
    if (Button == Button::Back || Button == Button::Forward) {
        Handle(Action::Open,
            Button == Button::Back ? QStringLiteral("Could not go back")
                                   : QStringLiteral("Could not go forward"),
            [&] { m_controller->MouseDown(Button, Shift, x, y); });
        return;
    }
    const bool listed = Handle(Action::Backlinks, QStringLiteral("Could not list the backlinks"),
        [&] { m_controller->MouseDown(Button, Shift, x, y); });
    if (listed && Button == 0)
        ClearError(Action::Backlinks);
}

template <typename Work> bool Browser::Handle(Action action, const QString& failure, Work&& work)
{
    m_opening.clear();
    QString description;
    try {
        work();
        return true;
    } catch (const PlatformError& error) {
        description = error.Description();
        // The scan stops at one page of many: say which.
        if (action == Action::Backlinks && !error.Path().isEmpty())
            description = DisplayFileName(QFileInfo(error.Path()).fileName()) + QStringLiteral(": ")
                + description;
    } catch (const std::exception& error) {
        description = QString::fromStdString(error.what());
    }
    // A link or a stored name that could not be opened is named.
    const QString what = action == Action::Open && !m_opening.isEmpty()
        ? QStringLiteral("Could not open ") + m_opening
        : failure;
    m_opening.clear();
    ReportError(action, what + QStringLiteral(": ") + description);
    return false;
}

void Browser::ShowFindLine()
{
    Label1->hide();
    m_findFrom = RichTextBox1->GetSelStart();
    m_findLine->Open();
    m_found = true;
    if (!m_findLine->Text().isEmpty())
        FindAsTyped();
    ShowFindStatus();
}

void Browser::FindAgain(bool forward)
{
    if (m_findLine->Text().isEmpty()) {
        ShowFindLine();
        return;
    }
    FindNext(forward);
    // The line says that nothing was found, and takes the text to look for.
    if (!m_found && !m_findLine->isVisible())
        ShowFindLine();
}

void Browser::FindAsTyped()
{
    Handle(Action::Other, QStringLiteral("Could not find the text"), [this] {
        m_found = m_controller->FindFrom(m_findLine->Text(), m_findFrom).has_value()
            || m_findLine->Text().isEmpty();
    });
    ShowFindStatus();
}

void Browser::FindNext(bool forward)
{
    Handle(Action::Other, QStringLiteral("Could not find the text"), [&] {
        const std::optional<qint32> at = m_controller->FindNext(m_findLine->Text(), forward);
        m_found = at.has_value() || m_findLine->Text().isEmpty();
        if (at)
            m_findFrom = *at;
    });
    ShowFindStatus();
}

void Browser::CloseFindLine()
{
    m_findLine->hide();
    Label1->show();
    // The match stays selected, so that typing replaces it.
    RichTextBox1->setFocus();
}

void Browser::ShowFindStatus()
{
    // The errors that the hint line would show are told on the find line
    // while it stands in its place.
    m_findLine->ShowStatus(m_found, m_errors.empty() ? QString() : Label1->toolTip());
}

void Browser::ReportError(Action action, const QString& message)
{
    std::cerr << "quillory: " << Shortened(message, 2000).toStdString() << '\n';
    ClearError(action);
    m_errors.push_back({ action, message });
    ShowErrors();
}

void Browser::ClearError(Action action)
{
    const auto removed = std::remove_if(m_errors.begin(), m_errors.end(),
        [action](const Error& error) { return error.action == action; });
    if (removed == m_errors.end())
        return;
    m_errors.erase(removed, m_errors.end());
    ShowErrors();
}

void Browser::ShowErrors()
{
    const auto tellFindLine = qScopeGuard([this] { ShowFindStatus(); });
    const int widest = width() - 2 * Label1->x();
    if (m_errors.empty()) {
        Label1->setStyleSheet(QString());
        Label1->setToolTip(QString());
        SetStatusMessage(Label1, Hint);
        Label1->setText(Hint);
        FitLabel(Label1, widest);
        return;
    }
    // A page that could not be saved matters most; otherwise the newest.
    const auto saveError = std::find_if(m_errors.cbegin(), m_errors.cend(),
        [](const Error& error) { return error.action == Action::Save; });
    const QString message
        = saveError != m_errors.cend() ? saveError->message : m_errors.back().message;
    Label1->setStyleSheet(QStringLiteral("color: red"));
    Label1->setToolTip(Shortened(message, 2000));
    // A reader is told the whole message, as the tooltip shows it.
    SetStatusMessage(Label1, Label1->toolTip(), StatusKind::Alert);
    // The error keeps the hint's size, which is meant to be read: the line
    // takes the window's width, and what does not fit is in the tooltip.
    ElideLabel(Label1, Shortened(message), widest);
}
