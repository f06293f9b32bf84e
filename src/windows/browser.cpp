#include "windows/browser.h"

#include "editor/rich_text.h"
#include "editor/virtual_key.h"
#include "platform/exit_hook.h"
#include "platform/file_system.h"
#include "platform/file_writers.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "platform/termination_requests.h"
#include "platform/window_layout.h"
#include "session/controller.h"
#include "session/page_session.h"
#include "store/conflict_copies.h"
#include "store/conflict_copy_name.h"
#include "store/page.h"
#include "store/page_history.h"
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
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSessionManager>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <functional>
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

// Sends the keys that reach Question within its first moments to Editor
// instead, for as long as it lives.
class KeysToEditorAtFirst : public QObject {
public:
    KeysToEditorAtFirst(QWidget& Question, QWidget& Editor, int Milliseconds)
        : m_question(Question)
        , m_editor(Editor)
        , m_milliseconds(Milliseconds)
    {
        m_shown.start();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~KeysToEditorAtFirst() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease
                && type != QEvent::ShortcutOverride)
            || m_shown.elapsed() >= m_milliseconds)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || (widget != &m_question && !m_question.isAncestorOf(widget)))
            return false;
        if (type != QEvent::ShortcutOverride) {
            const std::unique_ptr<QEvent> key(event->clone());
            QCoreApplication::sendEvent(&m_editor, key.get());
        }
        return true;
    }

private:
    QWidget& m_question;
    QWidget& m_editor;
    int m_milliseconds;
    QElapsedTimer m_shown;
};

// Whether the key would change the page: a character typed, an editing key,
// a paste, a cut, undo or redo, or a command that changes the page (the
// completion, the history, the rename). Moving about the page, selecting,
// copying, finding, the backlinks and leaving the page change nothing.
bool ChangesPage(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers commands
        = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int code = key.key();
    if (commands == Qt::ControlModifier
        && (code == Qt::Key_Backspace || code == Qt::Key_Return || code == Qt::Key_Enter))
        return false;
    for (const QKeySequence::StandardKey edit : { QKeySequence::Paste, QKeySequence::Cut,
             QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Delete, QKeySequence::Backspace,
             QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
             QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine,
             QKeySequence::InsertParagraphSeparator, QKeySequence::InsertLineSeparator })
        if (key.matches(edit))
            return true;
    switch (code) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_F2:
        return true;
    default:
        break;
    }
    if (commands == Qt::ControlModifier && (code == Qt::Key_Space || code == Qt::Key_H))
        return true;
    // A character: with no command key, or with the two that AltGr makes.
    const QString text = key.text();
    return !text.isEmpty() && text.at(0).isPrint()
        && (commands == Qt::NoModifier || commands == (Qt::ControlModifier | Qt::AltModifier));
}

// Takes the keys that would change the page from Editor while Refuses says
// so, and calls Refused for each, which tells the user: a key is never lost
// without a word.
class KeysRefused : public QObject {
public:
    KeysRefused(QWidget& Editor, std::function<bool()> Refuses, std::function<void()> Refused)
        : QObject(&Editor)
        , m_refuses(std::move(Refuses))
        , m_refused(std::move(Refused))
    {
        Editor.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        if (!ChangesPage(*static_cast<QKeyEvent*>(event)) || !m_refuses())
            return false;
        // Taken here, so that no shortcut acts on it either.
        event->accept();
        if (type == QEvent::KeyPress)
            m_refused();
        return true;
    }

private:
    std::function<bool()> m_refuses;
    std::function<void()> m_refused;
};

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
    new KeysRefused(
        *RichTextBox1, [this] { return m_session && m_session->IsOpening(); },
        [this] { TellStillOpening(); });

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
    for (const auto& [asked, key] : { std::pair { &FindLine::BackAsked, Key::Left },
             std::pair { &FindLine::ForwardAsked, Key::Right } }) {
        connect(m_findLine, asked, this, [this, key = key] {
            qint16 code = key;
            qint16 shift = Modifier::Alt;
            KeyDown(code, shift);
        });
    }
    connect(
        m_findLine, &FindLine::Entered, this, [this] { m_findFrom = RichTextBox1->GetSelStart(); });

    RichTextBox1->setFocus();

    // A program that rewrites a file in place empties it first: the reload
    // waits until the notices have stopped for a moment, so that it reads the
    // new text, not the empty file in between.
    m_fillTimer = new QTimer(this);
    m_fillTimer->setSingleShot(true);
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, [this] { m_session->FillMore(); });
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

    // At the end of the desktop session nobody answers questions; the page
    // shown is stored while the session manager waits.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { SaveForSessionEnd(); });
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
        model->SaveInBackground([this] { m_session->SavesArrived(); });
    } catch (const std::system_error& error) {
        std::cerr << "quillory: saving in the window's own thread: " << error.what() << '\n';
    }
    m_session = std::make_shared<PageSession>(
        std::move(model), *view, static_cast<PageSessionView*>(this));
    m_controller = std::make_shared<Controller>();
    m_controller->SetView(std::move(view));
    m_controller->SetSession(m_session);
    m_controller->SetWindow(this);
    // Another device's versions that a sync tool kept beside their pages go
    // into the pages, also the one shown, whose session takes the merge for
    // a change made outside.
    try {
        m_copies = std::make_unique<ConflictCopies>(
            ProgramFolder() + PathSeparator() + QStringLiteral("pages") + PathSeparator(),
            ConflictCopies::StoreHistory(PageHistory::Beside(ProgramFolder())), ThisHostName(),
            [this] { TellStayingCopies(); });
        connect(
            m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_copies->Look(); });
        // Where the system tells no changes (a network folder), the poll.
        connect(m_poll, &QTimer::timeout, this, [this] { m_copies->Look(); });
    } catch (const std::system_error& error) {
        std::cerr << "quillory: no conflicting copies are merged: " << error.what() << '\n';
    }
    // Qt ends the process with exit() when it loses its display (the X
    // server ends, the window is killed from outside): nothing is closed
    // then, but the last text is still written first.
    m_exitHook = std::make_unique<ExitHook>([this] { m_session->EndNow(); });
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
    // Caught from here on, when the page to store at the end is the one
    // shown; a request before ends the program as the system ends it, with
    // nothing typed yet.
    try {
        m_termination = new TerminationRequests(this);
        connect(
            m_termination, &TerminationRequests::Requested, this, &Browser::EndWithoutQuestions);
    } catch (const std::exception& error) {
        std::cerr << "quillory: cannot catch the requests to end: " << error.what() << '\n';
    }
}

bool Browser::OpenPage(const QString& name)
{
    if (!m_session->MayLeave())
        return false;
    const QString previous = m_caption;
    const bool wasReadOnly = RichTextBox1->isReadOnly();
    m_opening = name;
    SetCaption(name);
    // Nothing is typed into a page until it is whole in the editor: the
    // page shown stays as it is meanwhile; the caret moves about it still.
    RichTextBox1->setReadOnly(true);
    RichTextBox1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_notOpened.reset();
    try {
        const QScopedValueRollback<bool> within(m_inOpenPage, true);
        m_controller->OpenPage(name);
    } catch (...) {
        SetCaption(previous);
        RichTextBox1->setReadOnly(wasReadOnly);
        throw;
    }
    // A page read at once that could not be read is told as opening says:
    // the window stays on the page it showed, and the error is thrown.
    if (m_notOpened) {
        SetCaption(previous);
        RichTextBox1->setReadOnly(wasReadOnly);
        throw PlatformError(*std::exchange(m_notOpened, std::nullopt));
    }
    return true;
}

bool Browser::IsOpeningPage() const
{
    return m_session->IsOpening();
}

void Browser::PageOpened()
{
    m_opening.clear();
    ClearRefusal();
    m_pageShown = true;
    RichTextBox1->setReadOnly(false);
    // The find line, if open, looks from the caret of the page now shown.
    m_findFrom = RichTextBox1->GetSelStart();
    TellStayingCopies();
}

void Browser::PageNotOpened(const QString& Name, const QString& Description)
{
    if (m_inOpenPage) {
        m_notOpened = Description;
        return;
    }
    m_opening.clear();
    ClearRefusal();
    ReportError(Action::Open,
        QStringLiteral("Could not open ") + Name + QStringLiteral(": ") + Description);
    // The page shown before is still the one shown; with none (the page
    // named at the start), the window names the page that could not be
    // read, so that it is the one stored at the end, and the editor takes no
    // text that could be saved anywhere.
    if (!m_pageShown)
        return;
    SetCaption(m_session->ShownPage()->GetName());
    RichTextBox1->setReadOnly(false);
}

void Browser::TellStillOpening()
{
    QApplication::beep();
    m_refusal = Caption()
        + QStringLiteral(" is still being loaded: nothing can be typed until all of it is shown");
    // Said once, not once for each key, unless something took it away.
    if (std::none_of(m_errors.cbegin(), m_errors.cend(),
            [this](const Error& error) { return error.message == m_refusal; }))
        ReportError(Action::Open, m_refusal);
}

void Browser::ClearRefusal()
{
    if (m_refusal.isEmpty())
        return;
    const QString refusal = std::exchange(m_refusal, QString());
    const auto removed = std::remove_if(m_errors.begin(), m_errors.end(),
        [&](const Error& error) { return error.message == refusal; });
    if (removed == m_errors.end())
        return;
    m_errors.erase(removed, m_errors.end());
    ShowErrors();
}

void Browser::FillSoon()
{
    m_fillTimer->start();
}

bool Browser::IsDialogOpen()
{
    return QApplication::activeModalWidget() != nullptr;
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
    m_search->ShowModal(m_session->ShownPage()->Unwritten());
}

void Browser::ShowRename()
{
    if (!m_rename)
        m_rename = new Rename(*this, this, RichTextBox1);
    m_rename->ShowModal(m_caption);
}

void Browser::RenamePage(const QString& NewName)
{
    const QString oldName = m_caption;
    QString historyTrouble;
    // A start after a kill opens the page under its new name as soon as its
    // file has it: the rename's journal stands until then, and the start
    // that finishes it opens the new name in place of the old.
    bool stored = false;
    const auto renamed = [&] {
        try {
            SaveSetting(Application, SettingsSection(), PageKey, NewName);
            stored = true;
        } catch (const std::exception&) {
            // Told once the rename is over, when the page shown is stored.
        }
    };
    try {
        historyTrouble = m_controller->RenamePage(NewName, renamed);
    } catch (const RenameRefused&) {
        if (stored)
            StorePageShown(false);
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
        StorePageShown(true);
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

// The page shown has the name name now (the session watches its file under
// it).
void Browser::ShowRenamed(const QString& name)
{
    SetCaption(name);
    ClearError(Action::Open);
    // A start after a crash opens the page under the name it has.
    StorePageShown(true);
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
    m_session->EndRequested();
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
    if (m_session->DeferClose() || !m_session->MayLeave()) {
        event->ignore();
        return;
    }
    StorePageShown(!m_session->IsEnding());
    m_poll->stop();
    event->accept();
}

void Browser::SaveForSessionEnd()
{
    // Nobody answers questions at the end of the desktop session; the page
    // shown is stored while the session manager waits. A session end that is
    // called off leaves the questions as they were.
    m_session->SaveForSessionEnd();
    StorePageShown(false);
}

void Browser::StorePageShown(bool tellUser)
{
    try {
        SaveSetting(Application, SettingsSection(), PageKey, m_caption);
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("Could not store the page shown, %1: %2")
                                    .arg(m_caption, QString::fromStdString(error.what()));
        ReportError(Action::Store, message);
        // The close goes on; the user is told once, when someone is there,
        // and the window waits for that a few seconds at most.
        if (tellUser && isVisible()) {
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
    const QStringList paths = m_session->ShownPage()->WatchPaths();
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
    if (!isVisible())
        return;
    if (m_session->IsOpening()) {
        m_session->LookOutside(true);
        return;
    }
    if (RichTextBox1->isReadOnly()) {
        // The page named at the start could not be read; it may be readable
        // now. Its error is on the line already.
        if (!QApplication::activeModalWidget()) {
            try {
                OpenPage(m_caption);
            } catch (const std::exception&) {
            }
        }
        return;
    }
    if (!QApplication::activeModalWidget() && FollowRenameElsewhere())
        return;
    m_session->LookOutside(QApplication::activeModalWidget() != nullptr);
}

// The page shown may have been renamed in another window of the program: the
// window shows it under its new name, which the line tells. Returns whether
// it was.
bool Browser::FollowRenameElsewhere()
{
    const QString oldName = m_caption;
    std::optional<QString> newName;
    try {
        newName = m_controller->FollowRenameElsewhere();
    } catch (const std::exception&) {
        // The page cannot be read under its new name: it shows as its file
        // left it, under the old.
    }
    if (!newName)
        return false;
    ShowRenamed(*newName);
    ReportError(Action::Outside,
        QStringLiteral("Renamed %1 to %2 in another window")
            .arg(Shortened(DisplayFileName(oldName)), *newName));
    return true;
}

void Browser::Change()
{
    m_session->Edited();
    // Typing on narrows the names offered for the word.
    if (m_completion && m_completion->isVisible())
        m_completion->Narrow(m_controller->WordBeforeCaret());
}

void Browser::FinishSaves()
{
    m_session->FinishSaves();
}

// What the page's session shows and asks.

void Browser::ShowSaving()
{
    Label1->setStyleSheet(QString());
    Label1->setToolTip(QString());
    // Said aloud: the window waits, and a reader would hear nothing.
    SetStatusMessage(Label1, QStringLiteral("Saving..."), StatusKind::Alert);
    Label1->setText(QStringLiteral("Saving..."));
}

bool Browser::KeepMyText(const QString& Name)
{
    QMessageBox question(QMessageBox::Question, QStringLiteral("Quillory"),
        QStringLiteral("%1 was changed outside Quillory where you were editing it.")
            .arg(Shortened(Name)),
        QMessageBox::NoButton, this);
    question.setInformativeText(QStringLiteral(
        "Keep your text, saved over that change, or show the page as it was changed outside?"));
    QPushButton* keep = question.addButton(QStringLiteral("Keep My Text"), QMessageBox::AcceptRole);
    question.addButton(
        QStringLiteral("Show the Change Made Outside"), QMessageBox::DestructiveRole);
    question.setDefaultButton(keep);
    question.setEscapeButton(keep);
    // The question comes while the user types: the keys typed before it
    // could be read go on into the editor, where the text they make is the
    // one the question is about, instead of answering it.
    KeysToEditorAtFirst forward(question, *RichTextBox1, KeysToEditorFor);
    question.exec();
    return question.clickedButton() == nullptr || question.clickedButton() == keep;
}

bool Browser::LeaveAndLose(Unsaved Why, const QString& Name, const QString& Detail)
{
    const QString text = Why == Unsaved::Held
        ? QStringLiteral("The last changes to %1 wait for another program to finish writing it. "
                         "Leave the page and lose them?")
        : QStringLiteral(
            "The last changes to %1 could not be saved. Leave the page and lose them?");
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Quillory"),
        text.arg(Shortened(Name)), QMessageBox::NoButton, this);
    if (!Detail.isEmpty())
        question.setInformativeText(Shortened(Detail));
    QPushButton* stay
        = question.addButton(QStringLiteral("Stay on the Page"), QMessageBox::RejectRole);
    question.addButton(QStringLiteral("Leave and Lose the Changes"), QMessageBox::DestructiveRole);
    question.setDefaultButton(stay);
    question.setEscapeButton(stay);
    m_question = &question;
    question.exec();
    m_question = nullptr;
    return question.clickedButton() != nullptr && question.clickedButton() != stay;
}

void Browser::WithdrawQuestion()
{
    if (m_question)
        m_question->done(QDialog::Rejected);
}

void Browser::PaintWhileWaiting()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool Browser::IsPageBeingWritten()
{
    return m_writers->IsBeingWritten();
}

void Browser::FollowWritersOf(const QString& Path)
{
    m_writers->Watch(Path);
}

void Browser::LookAgainSoon()
{
    m_settle->start();
}

void Browser::CloseSoon()
{
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            close();
    });
}

void Browser::TextChangedOutside()
{
    // A match the user was looking at may be gone, or elsewhere: it is found
    // again in the new text, from where the selection went.
    if (m_findLine->isVisible() && m_findLine->isAncestorOf(QApplication::focusWidget())) {
        m_findFrom = RichTextBox1->GetSelStart();
        FindAsTyped();
    }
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

void Browser::TellStayingCopies()
{
    const QStringList staying = m_copies ? m_copies->StayingCopiesOf(m_caption) : QStringList();
    if (staying.isEmpty()) {
        ClearError(Action::Copies);
        return;
    }
    QStringList names;
    for (const QString& name : staying)
        names.append(u'"' + DisplayFileName(name) + u'"');
    // The key comes first: the line may cut the end off, the tooltip has it.
    ReportError(Action::Copies,
        staying.size() == 1
            ? QStringLiteral("Could not merge another device's version: see Ctrl+H (kept as %1)")
                  .arg(names.first())
            : QStringLiteral("Could not merge %1 versions from other devices: see Ctrl+H (kept "
                             "as %2)")
                  .arg(staying.size())
                  .arg(names.join(QStringLiteral(", "))));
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
