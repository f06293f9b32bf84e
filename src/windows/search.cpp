#include "windows/search.h"

#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "platform/window_layout.h"
#include "session/main_window.h"
#include "store/page_history.h"
#include "store/page_search.h"
#include "windows/screen_reader.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace {

const QString Hint = QStringLiteral("Type words to find, Enter to go, Escape to cancel");

} // namespace

// What one search found: the pages, or why there are none, and the deleted
// pages that the history can bring back.
struct Search::Found {
    quint64 number = 0;
    PageNames pages;
    PageNames deleted;
    QString error;
};

// The thread that searches, one search at a time. A new search abandons the
// one running; the searches themselves run on all cores.
class Search::Worker {
public:
    explicit Worker(Search* dialog)
        : m_dialog(dialog)
        , m_thread([this] { Run(); })
    {
    }

    // Abandons the search running and waits for the thread to end.
    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_running.request_stop();
            m_request.reset();
            m_ending = true;
        }
        m_wake.notify_one();
    }

    // Starts search number with these words, abandoning the one running; its
    // result reaches the dialog's ShowFound on the dialog's thread.
    void Ask(quint64 number, const QString& folder, const QStringList& words,
        const std::optional<UnwrittenPage>& unwritten)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_running.request_stop();
        m_request
            = Request { number, folder, PageHistory::Beside(ProgramFolder()), words, unwritten };
        m_wake.notify_one();
    }

    // Abandons the search running or asked for.
    void Abandon()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_running.request_stop();
        m_request.reset();
    }

private:
    struct Request {
        quint64 number;
        QString folder;
        QString store;
        QStringList words;
        std::optional<UnwrittenPage> unwritten;
    };

    // The thread waits on a plain condition variable and a flag of its own:
    // a wait that a stop token can end relies on a semaphore that, in
    // MinGW's library, can miss its wake-up and hang the window at close.
    void Run()
    {
        for (;;) {
            Request request;
            std::stop_source running;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_wake.wait(guard, [this] { return m_ending || m_request.has_value(); });
                if (m_ending)
                    return;
                request = std::move(*m_request);
                m_request.reset();
                m_running = running;
            }
            Found found;
            found.number = request.number;
            try {
                found.pages = SearchPages(
                    request.folder, request.words, running.get_token(), request.unwritten);
                // A history that cannot be read has no deleted pages to
                // offer; the pages are found all the same.
                try {
                    found.deleted = SearchDeletedPages(
                        request.folder, request.store, request.words, running.get_token());
                } catch (const HistoryError&) {
                }
            } catch (const PlatformError& error) {
                // The scan stops at one page of many: say which.
                found.error = error.Description();
                if (!error.Path().isEmpty())
                    found.error = DisplayFileName(QFileInfo(error.Path()).fileName())
                        + QStringLiteral(": ") + found.error;
            } catch (const std::exception& error) {
                found.error = QString::fromStdString(error.what());
            }
            if (running.stop_requested())
                continue;
            Search* dialog = m_dialog;
            QMetaObject::invokeMethod(
                dialog, [dialog, found] { dialog->ShowFound(found); }, Qt::QueuedConnection);
        }
    }

    Search* m_dialog;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<Request> m_request;
    std::stop_source m_running;
    bool m_ending = false;
    // Last, so that it ends before what it uses goes.
    std::jthread m_thread;
};

Search::Search(MainWindow& Window, QWidget* Parent)
    : QDialog(Parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_window(Window)
{
    setWindowTitle(QStringLiteral("Search"));
    setFixedSize(TwipsToPixels(4500), TwipsToPixels(3600));

    Words = new QLineEdit(this);
    Words->setObjectName(QStringLiteral("Words"));
    Words->setAccessibleName(QStringLiteral("Words to find"));
    Words->setGeometry(TwipsRect(0, 0, 4500, 345));
    Words->installEventFilter(this);

    Pages = new QListWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->setAccessibleName(QStringLiteral("Pages found"));
    Pages->setGeometry(TwipsRect(0, 360, 4500, 2940));
    Pages->setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing goes to the box; the list is moved through from there.
    Pages->setFocusPolicy(Qt::NoFocus);
    ShowSelectionWithoutFocus(Pages);
    Pages->setUniformItemSizes(true);
    // A long name is cut in its middle, so that a deleted page's mark shows.
    Pages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Pages->setTextElideMode(Qt::ElideMiddle);

    Label1 = new QLabel(this);
    // The dialog's status line: a search that fails is told to a reader.
    SetAccessibleRole(Label1, QAccessible::StatusBar);
    SetStatusMessage(Label1, Hint);
    Label1->setText(Hint);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(60, 3345, 4380, 195));
    FitLabel(Label1, width() - 2 * Label1->x());

    connect(Words, &QLineEdit::textChanged, this, &Search::StartSearch);
    connect(Pages, &QListWidget::itemDoubleClicked, this, &Search::OpenSelected);

    m_worker = std::make_unique<Worker>(this);
}

Search::~Search()
{
    // The thread ends before the dialog that it reports to.
    m_worker.reset();
}

void Search::ShowModal(const std::optional<UnwrittenPage>& Unwritten)
{
    m_unwritten = Unwritten;
    m_openWhenFound = false;
    m_movesWhenFound.clear();
    Words->selectAll();
    Words->setFocus();
    // The pages may have changed since the last showing.
    StartSearch();
    exec();
    m_worker->Abandon();
    m_unwritten.reset();
    m_shown = m_asked;
    m_openWhenFound = false;
    m_movesWhenFound.clear();
}

bool Search::IsSearching() const
{
    return m_shown != m_asked;
}

bool Search::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Words && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (IsSearching())
                m_movesWhenFound.push_back(key->keyCombination());
            else
                QApplication::sendEvent(Pages, key);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OpenSelected();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Search::StartSearch()
{
    ++m_asked;
    m_worker->Ask(m_asked, PagesFolder(), SearchWords(Words->text()), m_unwritten);
}

void Search::ShowFound(const Found& found)
{
    // A search that a newer one replaced shows nothing.
    if (found.number != m_asked)
        return;
    m_shown = found.number;
    if (!found.error.isEmpty()) {
        Pages->clear();
        m_openWhenFound = false;
        m_movesWhenFound.clear();
        Label1->setStyleSheet(QStringLiteral("color: red"));
        const QString message = QStringLiteral("Could not search: ") + found.error;
        Label1->setToolTip(message);
        SetStatusMessage(Label1, message, StatusKind::Alert);
        Label1->setText(
            Label1->fontMetrics().elidedText(message, Qt::ElideRight, width() - 2 * Label1->x()));
        return;
    }
    Label1->setStyleSheet(QString());
    Label1->setToolTip(QString());
    SetStatusMessage(Label1, Hint);
    Label1->setText(Hint);
    // The same list as before keeps the user's selection; another starts at
    // its first entry. The deleted pages come after the others, marked.
    const PageNames pages = found.pages + found.deleted;
    if (pages != m_pages || Pages->count() != m_pages.size()) {
        m_pages = pages;
        QStringList shown;
        shown.reserve(m_pages.size());
        for (const QString& name : found.pages)
            shown.append(DisplayFileName(name));
        for (const QString& name : found.deleted)
            shown.append(DisplayFileName(name) + QStringLiteral(" (deleted)"));
        Pages->setUpdatesEnabled(false);
        Pages->clear();
        Pages->addItems(shown);
        QFont deleted = Pages->font();
        deleted.setItalic(true);
        for (qsizetype row = found.pages.size(); row < m_pages.size(); ++row)
            Pages->item(int(row))->setFont(deleted);
        Pages->setUpdatesEnabled(true);
        if (Pages->count() > 0)
            Pages->setCurrentRow(0);
    }
    for (const QKeyCombination move : std::exchange(m_movesWhenFound, {})) {
        QKeyEvent key(QEvent::KeyPress, move.key(), move.keyboardModifiers());
        QApplication::sendEvent(Pages, &key);
    }
    if (m_openWhenFound) {
        m_openWhenFound = false;
        OpenSelected();
    }
}

QString Search::SelectedPage() const
{
    const int row = Pages->currentRow();
    if (row < 0 || row >= m_pages.size() || !Pages->item(row)->isSelected())
        return QString();
    return m_pages.at(row);
}

void Search::OpenSelected()
{
    // Enter right after a keystroke opens what the box's words find, not
    // what the words before them found.
    if (IsSearching()) {
        m_openWhenFound = true;
        return;
    }
    const QString name = SelectedPage();
    if (name.isEmpty())
        return;
    // The page opens before the dialog closes. A page that fails to open, or
    // a user who chose to stay on the page shown, leaves the dialog open; the
    // error shows in the main window.
    if (m_window.OpenPageOrReport(name))
        accept();
}
