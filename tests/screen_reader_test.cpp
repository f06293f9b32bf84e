// What a screen reader is told about the real windows: the accessible tree
// that Qt serves to the system's bridge (AT-SPI on Linux, UI Automation on
// Windows), walked from the application down as a reader walks it, with the
// roles and names of the windows and their controls, the status lines and
// what they say, and the look of links in the page's text.

#include "editor/rich_text_box.h"
#include "window_test_support.h"
#include "windows/browser.h"
#include "windows/completion.h"
#include "windows/search.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString Hint
    = QStringLiteral("Use Ctrl-Enter to follow hyperlinks, Ctrl-Backspace to see backlinks.");

// The accessible interface under root of the widget named name, found by
// walking the accessible tree (not the widgets); null when the tree does not
// reach it.
QAccessibleInterface* Find(QAccessibleInterface* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->object() && root->object()->objectName() == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = Find(root->child(i), name))
            return found;
    }
    return nullptr;
}

// The top-level window's interface as a reader finds it: among the
// application's children.
QAccessibleInterface* WindowFromApplication(QWidget* window)
{
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    if (!application)
        return nullptr;
    for (int i = 0; i < application->childCount(); ++i) {
        QAccessibleInterface* child = application->child(i);
        if (child && child->object() == window)
            return child;
    }
    return nullptr;
}

QWidget* FindBox(Browser& browser)
{
    return browser.findChild<QWidget*>(QStringLiteral("FindText"));
}

// What the update handler saw: the events sent, with the name each
// control had when its event came.
struct Told {
    QObject* object;
    QAccessible::Event type;
    QString name;
    QAccessible::Role role;
    // The object of the interface's parent: a notification has no object of
    // its own.
    QObject* parent;
};

std::vector<Told>& TheTold()
{
    static std::vector<Told> told;
    return told;
}

void Listen(QAccessibleEvent* event)
{
    QAccessibleInterface* interface = event->accessibleInterface();
    QAccessibleInterface* parent = interface ? interface->parent() : nullptr;
    TheTold().push_back({ event->object(), event->type(),
        interface ? interface->text(QAccessible::Name) : QString(),
        interface ? interface->role() : QAccessible::NoRole, parent ? parent->object() : nullptr });
}

// Catches what Qt tells the platform's bridge, once it is active; false when
// none is. Qt tells handlers only while the bridge is active, which the
// offscreen platform has none of; under a desktop with a reader (or
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on a session with the accessibility bus)
// it is, once the event loop has run.
bool ListenToTheBridge()
{
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")
        || !QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000))
        return false;
    QAccessible::installUpdateHandler(Listen);
    return true;
}

// The names that the NameChanged events of object carried, in their order.
QStringList NamesTold(QObject* object)
{
    QStringList names;
    for (const Told& told : TheTold()) {
        if (told.object == object && told.type == QAccessible::NameChanged)
            names << told.name;
    }
    return names;
}

// The windows a test looks into: Wanted and Orphans are the one dialog
// opened by its two keys.
enum class Window {
    Main,
    FindLine,
    Backlinks,
    Search,
    History,
    Rename,
    Wanted,
    Orphans,
    Completion
};

// A small wiki with a page of every kind the windows list: pages linked both
// ways, a wanted page (TodoList) and an orphan (LonelyPage).
void WriteWiki(const QString& pagesFolder)
{
    WritePage(pagesFolder, QStringLiteral("FrontPage"), "See GardenNotes and TodoList");
    WritePage(pagesFolder, QStringLiteral("GardenNotes"), "Back to FrontPage");
    WritePage(pagesFolder, QStringLiteral("LonelyPage"), "Nobody links here");
}

// The list of names that completes a link, when browser has one.
Completion* CompletionOf(Browser& browser)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* completion = qobject_cast<Completion*>(window);
            completion && completion->parentWidget() == &browser)
            return completion;
    }
    return nullptr;
}

// What the reader was told last of the focus; null when nothing.
const Told* LastFocusTold()
{
    const auto last = std::find_if(TheTold().crbegin(), TheTold().crend(),
        [](const Told& told) { return told.type == QAccessible::Focus; });
    return last == TheTold().crend() ? nullptr : &*last;
}

// The messages that line's notification was shown with, which a reader
// speaks as they come.
QStringList NoticesShown(QObject* line)
{
    QStringList notices;
    for (const Told& told : TheTold()) {
        if (told.parent == line && told.role == QAccessible::Notification
            && told.type == QAccessible::ObjectShow)
            notices << told.name;
    }
    return notices;
}

} // namespace

Q_DECLARE_METATYPE(Window)

class ScreenReaderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void windowsAndControlsSayWhatTheyAre_data();
    void windowsAndControlsSayWhatTheyAre();
    void mainWindowIsNamedByThePageShown_data();
    void mainWindowIsNamedByThePageShown();
    void newPageNameIsTold();
    void statusLinesSayTheirMessagesWhole_data();
    void statusLinesSayTheirMessagesWhole();
    void errorOnTheLineSendsItsEvent_data();
    void errorOnTheLineSendsItsEvent();
    void readerHearsWhereTheFocusGoes_data();
    void readerHearsWhereTheFocusGoes();
    void readerFollowsTheCompletionAndComesBack_data();
    void readerFollowsTheCompletionAndComesBack();
    void linkLookIsATextAttribute_data();
    void linkLookIsATextAttribute();

private:
    // Opens window in browser as the user does, by its key, runs check while
    // it is open, and closes it again.
    void WithWindowOpen(
        Browser& browser, Window window, const std::function<void(QWidget&)>& check);
    // Makes the error of the row named error appear on its status line, as
    // the user meets it, and runs check with that line and the message it
    // must say while the line's window is open.
    void WithError(Browser& browser, const QString& error,
        const std::function<void(QLabel& line, const QString& message)>& check);
    void AddErrorRows();

    // The settings store of the tests is never the user's.
    WindowTestFolders m_folders { QStringLiteral("QuilloryTest") };
};

void ScreenReaderTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void ScreenReaderTest::cleanupTestCase()
{
    m_folders.EndRun();
}

void ScreenReaderTest::init()
{
    QVERIFY(m_folders.BeginTest(true));
    TheTold().clear();
}

void ScreenReaderTest::cleanup()
{
    QAccessible::installUpdateHandler(nullptr);
    m_folders.EndTest();
}

void ScreenReaderTest::WithWindowOpen(
    Browser& browser, Window window, const std::function<void(QWidget&)>& check)
{
    RichTextBox* editor = Editor(browser);
    switch (window) {
    case Window::Main:
        check(browser);
        return;
    case Window::FindLine:
        QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
        check(browser);
        QTest::keyClick(FindBox(browser), Qt::Key_Escape);
        return;
    case Window::Completion: {
        // At the start of the page no letters narrow it: every page.
        PlaceCaret(editor, 0);
        QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
        Completion* completion = CompletionOf(browser);
        QVERIFY2(completion && completion->isVisible(), "the list did not show");
        check(*completion);
        QTest::keyClick(editor, Qt::Key_Escape);
        return;
    }
    case Window::Backlinks:
    case Window::Search:
    case Window::History:
    case Window::Rename:
    case Window::Wanted:
    case Window::Orphans: {
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            seen = true;
            if (auto* search = qobject_cast<Search*>(dialog)) {
                if (!QTest::qWaitFor([search] { return !search->IsSearching(); }, 10000))
                    qWarning("the search did not end");
            }
            check(*dialog);
            dialog->close();
        });
        const Qt::KeyboardModifiers shifted = Qt::ControlModifier | Qt::ShiftModifier;
        if (window == Window::Backlinks)
            QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
        else if (window == Window::Search)
            QTest::keyClick(editor, Qt::Key_F, shifted);
        else if (window == Window::History)
            QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
        else if (window == Window::Rename)
            QTest::keyClick(editor, Qt::Key_F2);
        else
            QTest::keyClick(editor, window == Window::Wanted ? Qt::Key_W : Qt::Key_O, shifted);
        QVERIFY2(seen, "the dialog did not open");
        return;
    }
    }
}

void ScreenReaderTest::windowsAndControlsSayWhatTheyAre_data()
{
    QTest::addColumn<Window>("window");
    // The control's object name; empty for the window itself.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");

    const QString searchHint = QStringLiteral("Type words to find, Enter to go, Escape to cancel");
    QTest::newRow("main window is a frame named by the page")
        << Window::Main << QString() << QAccessible::Window << QStringLiteral("FrontPage");
    QTest::newRow("editor holds the page's text")
        << Window::Main << QStringLiteral("RichTextBox1") << QAccessible::EditableText
        << QStringLiteral("Page text");
    QTest::newRow("line under the editor is the status")
        << Window::Main << QStringLiteral("Label1") << QAccessible::StatusBar << Hint;
    QTest::newRow("find box") << Window::FindLine << QStringLiteral("FindText")
                              << QAccessible::EditableText << QStringLiteral("Find");
    QTest::newRow("find line's word on the search is the status")
        << Window::FindLine << QStringLiteral("FindStatus") << QAccessible::StatusBar << QString();
    QTest::newRow("backlinks dialog")
        << Window::Backlinks << QString() << QAccessible::Dialog << QStringLiteral("Backlinks");
    QTest::newRow("list of pages linking here")
        << Window::Backlinks << QStringLiteral("Links") << QAccessible::List
        << QStringLiteral("Pages linking here");
    QTest::newRow("jump button") << Window::Backlinks << QStringLiteral("Jump")
                                 << QAccessible::Button << QStringLiteral("Jump");
    QTest::newRow("cancel button") << Window::Backlinks << QStringLiteral("Cancel")
                                   << QAccessible::Button << QStringLiteral("Cancel");
    QTest::newRow("search dialog")
        << Window::Search << QString() << QAccessible::Dialog << QStringLiteral("Search");
    QTest::newRow("words to find") << Window::Search << QStringLiteral("Words")
                                   << QAccessible::EditableText << QStringLiteral("Words to find");
    QTest::newRow("pages found") << Window::Search << QStringLiteral("Pages") << QAccessible::List
                                 << QStringLiteral("Pages found");
    QTest::newRow("search dialog's line is its status")
        << Window::Search << QStringLiteral("Label1") << QAccessible::StatusBar << searchHint;
    QTest::newRow("history dialog")
        << Window::History << QString() << QAccessible::Dialog << QStringLiteral("History");
    QTest::newRow("earlier versions") << Window::History << QStringLiteral("Versions")
                                      << QAccessible::Tree << QStringLiteral("Earlier versions");
    QTest::newRow("text of the version selected")
        << Window::History << QStringLiteral("Text") << QAccessible::EditableText
        << QStringLiteral("Text of the version selected");
    QTest::newRow("history dialog's line is its status")
        << Window::History << QStringLiteral("Label1") << QAccessible::StatusBar
        << QStringLiteral("FrontPage has no earlier versions");
    QTest::newRow("rename dialog")
        << Window::Rename << QString() << QAccessible::Dialog << QStringLiteral("Rename");
    QTest::newRow("new name of the page")
        << Window::Rename << QStringLiteral("NewName") << QAccessible::EditableText
        << QStringLiteral("New name of the page");
    QTest::newRow("rename dialog's line is its status")
        << Window::Rename << QStringLiteral("Label1") << QAccessible::StatusBar
        << QStringLiteral("Hit Enter to rename, Escape to cancel");
    QTest::newRow("rename button") << Window::Rename << QStringLiteral("OK") << QAccessible::Button
                                   << QStringLiteral("Rename");
    QTest::newRow("wanted and orphan pages dialog")
        << Window::Wanted << QString() << QAccessible::Dialog
        << QStringLiteral("Wanted and Orphan Pages");
    QTest::newRow("wanted and orphan pages")
        << Window::Wanted << QStringLiteral("Pages") << QAccessible::Tree
        << QStringLiteral("Wanted and orphan pages");
    QTest::newRow("open button") << Window::Orphans << QStringLiteral("Open") << QAccessible::Button
                                 << QStringLiteral("Open");
    QTest::newRow("completion's window") << Window::Completion << QString() << QAccessible::Pane
                                         << QStringLiteral("Complete the link");
    QTest::newRow("pages to link to") << Window::Completion << QStringLiteral("Names")
                                      << QAccessible::List << QStringLiteral("Pages to link to");
    QTest::newRow("completion's line for no page is its status")
        << Window::Completion << QStringLiteral("None") << QAccessible::StatusBar << QString();
}

void ScreenReaderTest::windowsAndControlsSayWhatTheyAre()
{
    QFETCH(Window, window);
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    WriteWiki(m_folders.PagesFolder());
    auto browser = Start();

    WithWindowOpen(*browser, window, [&](QWidget& shown) {
        QAccessibleInterface* top = WindowFromApplication(&shown);
        QVERIFY2(top, "the window is not among the application's children");
        QAccessibleInterface* interface = control.isEmpty() ? top : Find(top, control);
        QVERIFY2(interface, "the window's accessible tree does not reach the control");
        QVERIFY(interface->isValid());
        QCOMPARE(interface->role(), role);
        QCOMPARE(interface->text(QAccessible::Name), name);
        // A reader walks back up the same way.
        QAccessibleInterface* up = interface;
        while (up && up->object() != &shown)
            up = up->parent();
        QVERIFY2(up, "the control's parents do not lead to its window");
    });
}

void ScreenReaderTest::mainWindowIsNamedByThePageShown_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("a wiki word") << QStringLiteral("GardenNotes");
    // Qt's titles take "[*]" for a mark of their own; the reader hears the
    // name as it is.
    QTest::newRow("a name with the title's mark") << QStringLiteral("Plans[*]");
}

void ScreenReaderTest::mainWindowIsNamedByThePageShown()
{
    QFETCH(QString, page);
    auto browser = Start();
    QVERIFY(browser->OpenPage(page));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(browser.get());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), page);
}

void ScreenReaderTest::newPageNameIsTold()
{
    WritePage(m_folders.PagesFolder(), QStringLiteral("FrontPage"), "See GardenNotes");
    auto browser = Start();
    if (!ListenToTheBridge())
        QSKIP("no accessibility bridge is active on this platform");
    TheTold().clear();
    // Following a link, as the user does.
    PlaceCaret(Editor(*browser), 6);
    QTest::keyClick(Editor(*browser), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    QCOMPARE(NamesTold(browser.get()), QStringList { QStringLiteral("GardenNotes") });
    // The page shown, opened again, is no new name.
    TheTold().clear();
    QVERIFY(browser->OpenPage(QStringLiteral("GardenNotes")));
    QCOMPARE(NamesTold(browser.get()), QStringList());
}

void ScreenReaderTest::AddErrorRows()
{
    QTest::addColumn<QString>("error");
    QTest::newRow("a character that cannot be saved") << QStringLiteral("unsaved");
    // The line shows the message cut short; the reader hears it whole.
    QTest::newRow("an error too long for the line") << QStringLiteral("long");
    QTest::newRow("text not in the page, on the find line") << QStringLiteral("not found");
    QTest::newRow("a name the rename refuses") << QStringLiteral("refused name");
    QTest::newRow("letters that begin no page's name") << QStringLiteral("no page");
}

void ScreenReaderTest::WithError(Browser& browser, const QString& error,
    const std::function<void(QLabel& line, const QString& message)>& check)
{
    RichTextBox* editor = Editor(browser);
    if (error == QStringLiteral("not found")) {
        QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(FindBox(browser), QStringLiteral("nowhere"));
        check(*browser.findChild<QLabel*>(QStringLiteral("FindStatus")),
            QStringLiteral("Not found in the page"));
        return;
    }
    if (error == QStringLiteral("refused name")) {
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            seen = true;
            // What the dialog told as it opened is not the error.
            TheTold().clear();
            auto* name = dialog->findChild<QWidget*>(QStringLiteral("NewName"));
            QTest::keyClicks(name, QStringLiteral("Garden plan"));
            QTest::keyClick(name, Qt::Key_Return);
            // The line's tooltip holds the reason whole.
            auto* line = dialog->findChild<QLabel*>(QStringLiteral("Label1"));
            if (line->toolTip().isEmpty())
                qWarning("the rename was not refused");
            check(*line, line->toolTip());
            dialog->close();
        });
        QTest::keyClick(editor, Qt::Key_F2);
        QVERIFY2(seen, "the dialog did not open");
        return;
    }
    if (error == QStringLiteral("no page")) {
        WritePage(m_folders.PagesFolder(), QStringLiteral("FrontPage"), "See Zz");
        QVERIFY(browser.OpenPage(QStringLiteral("FrontPage")));
        PlaceCaret(editor, 6);
        QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
        Completion* completion = CompletionOf(browser);
        QVERIFY2(completion && completion->isVisible(), "the line did not show");
        check(*completion->findChild<QLabel*>(QStringLiteral("None")),
            QStringLiteral("No page begins with Zz"));
        return;
    }
    const QString page = error == QStringLiteral("long") ? QStringLiteral("LongName").repeated(20)
                                                         : QStringLiteral("FrontPage");
    WritePage(m_folders.PagesFolder(), page, "Hello");
    QVERIFY(browser.OpenPage(page));
    PlaceCaret(editor, 5);
    // Greek has no place in the page's code page: the save fails, and says
    // which character. The key is one that a Greek keyboard sends.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u03bb"));
    QKeyEvent release(
        QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u03bb"));
    QApplication::sendEvent(editor, &press);
    QApplication::sendEvent(editor, &release);
    QLabel* line = HintLine(browser);
    const QString message = line->toolTip();
    if (!message.startsWith(QStringLiteral("Could not save %1: ").arg(page)))
        qWarning("not the save error: %s", qPrintable(message));
    check(*line, message);
}

void ScreenReaderTest::statusLinesSayTheirMessagesWhole_data()
{
    AddErrorRows();
}

void ScreenReaderTest::statusLinesSayTheirMessagesWhole()
{
    QFETCH(QString, error);
    auto browser = Start();
    bool checked = false;
    WithError(*browser, error, [&](QLabel& line, const QString& message) {
        checked = true;
        QVERIFY(!message.isEmpty());
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(&line);
        QCOMPARE(status->role(), QAccessible::StatusBar);
        // The words say what went wrong, not the red alone: the reader hears
        // the whole message, whatever the line has room for.
        QCOMPARE(status->text(QAccessible::Name), message);
        QVERIFY(!line.text().isEmpty());
        if (error == QStringLiteral("long"))
            QVERIFY2(line.text() != message && line.text().endsWith(QStringLiteral("\u2026")),
                qPrintable(line.text()));
        // The message is not said a second time as the description.
        QCOMPARE(status->text(QAccessible::Description), QString());
        // The line holds the notification that a reader speaks, with the
        // same words.
        QCOMPARE(status->childCount(), 1);
        QAccessibleInterface* notice = status->child(0);
        QVERIFY(notice && notice->isValid());
        QCOMPARE(notice->role(), QAccessible::Notification);
        QCOMPARE(notice->text(QAccessible::Name), message);
        QCOMPARE(notice->parent(), status);
        QCOMPARE(status->indexOfChild(notice), 0);
        // It is heard, not shown: reading the status bar says the message
        // once.
        QVERIFY(notice->state().invisible);
    });
    QVERIFY(checked);
}

void ScreenReaderTest::errorOnTheLineSendsItsEvent_data()
{
    AddErrorRows();
}

void ScreenReaderTest::errorOnTheLineSendsItsEvent()
{
    QFETCH(QString, error);
    auto browser = Start();
    if (!ListenToTheBridge())
        QSKIP("no accessibility bridge is active on this platform");
    bool checked = false;
    WithError(*browser, error, [&](QLabel& line, const QString& message) {
        checked = true;
        QCOMPARE(NamesTold(&line), QStringList { message });
        // Spoken once, by the line that shows it, not by another behind it.
        QCOMPARE(NoticesShown(&line), QStringList { message });
        auto* mainLine = browser->findChild<QLabel*>(QStringLiteral("Label1"));
        QLabel* other = &line == mainLine
            ? browser->findChild<QLabel*>(QStringLiteral("FindStatus"))
            : mainLine;
        QCOMPARE(NoticesShown(other), QStringList());

        // The same message again is not told again; its end is.
        TheTold().clear();
        RichTextBox* editor = Editor(*browser);
        if (error == QStringLiteral("not found")) {
            QTest::keyClick(FindBox(*browser), Qt::Key_Return);
            QCOMPARE(NamesTold(&line), QStringList());
            QCOMPARE(NoticesShown(&line), QStringList());
            QTest::keyClicks(FindBox(*browser), QString(7, QLatin1Char('\b')));
            QCOMPARE(NamesTold(&line), QStringList { QString() });
        } else if (error == QStringLiteral("refused name")) {
            auto* name = line.window()->findChild<QWidget*>(QStringLiteral("NewName"));
            QTest::keyClick(name, Qt::Key_Return);
            QCOMPARE(NamesTold(&line), QStringList());
            QCOMPARE(NoticesShown(&line), QStringList());
            // A new name is a new try: the line has its hint again, to be
            // read, not spoken.
            QTest::keyClick(name, Qt::Key_Backspace);
            QCOMPARE(NamesTold(&line),
                QStringList { QStringLiteral("Hit Enter to rename, Escape to cancel") });
            QCOMPARE(NoticesShown(&line), QStringList());
        } else if (error == QStringLiteral("no page")) {
            // A Ctrl+Space again asks again, and is answered again.
            QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
            QVERIFY(line.isVisible());
            QCOMPARE(NoticesShown(&line), QStringList { message });
            QTest::keyClick(editor, Qt::Key_Escape);
            QVERIFY(!line.isVisible());
        } else {
            QTest::keyClick(editor, Qt::Key_Backspace);
            HintLine(*browser);
            QCOMPARE(NamesTold(&line), QStringList { Hint });
            // The hint is there to be read, not spoken.
            QCOMPARE(NoticesShown(&line), QStringList());
        }
    });
    QVERIFY(checked);
}

void ScreenReaderTest::readerHearsWhereTheFocusGoes_data()
{
    QTest::addColumn<Window>("window");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    // A reader takes a box whose selection moves for focused, and then says
    // nothing when the focus comes: the focus is told before the selection.
    QTest::newRow("the find box, before its text is selected")
        << Window::FindLine << QAccessible::EditableText << QStringLiteral("Find");
    // The first entry is selected before the dialog shows; the reader hears
    // it once the dialog has the focus, after the list itself.
    QTest::newRow("the selected page of the backlinks")
        << Window::Backlinks << QAccessible::ListItem << QStringLiteral("GardenNotes");
    // The newest version, by its time; an empty name is any.
    QTest::newRow("the selected version of the history")
        << Window::History << QAccessible::TreeItem << QString();
    // In a tree the item is found among the rows shown, not by its row
    // under its heading.
    QTest::newRow("the selected wanted page")
        << Window::Wanted << QAccessible::TreeItem << QStringLiteral("TodoList");
    QTest::newRow("the selected orphan")
        << Window::Orphans << QAccessible::TreeItem << QStringLiteral("LonelyPage");
}

void ScreenReaderTest::readerHearsWhereTheFocusGoes()
{
    QFETCH(Window, window);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    WriteWiki(m_folders.PagesFolder());
    auto browser = Start();
    // A window that is not active takes no focus.
    browser->activateWindow();
    if (!ListenToTheBridge() || !QTest::qWaitForWindowActive(browser.get()))
        QSKIP("no accessibility bridge is active on this platform");
    // A change makes the history keep the page's first version.
    if (window == Window::History) {
        QTest::keyClicks(Editor(*browser), QStringLiteral("x"));
        browser->FinishSaves();
    }
    TheTold().clear();
    WithWindowOpen(*browser, window, [&](QWidget& shown) {
        const auto isFocus = [](const Told& told) { return told.type == QAccessible::Focus; };
        const auto named = [&](const Told& told) {
            return told.role == role && (name.isEmpty() ? !told.name.isEmpty() : told.name == name);
        };
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == &shown; }, 5000))
            qWarning("the window did not become active");
        // What the reader is told last is where the focus is.
        QTest::qWait(200);
        const auto last = std::find_if(TheTold().crbegin(), TheTold().crend(), isFocus);
        QVERIFY2(last != TheTold().crend(), "the reader is not told of the focus");
        QCOMPARE(last->role, role);
        QVERIFY2(named(*last), qPrintable(last->name));
        // Of the control's caret and selection, nothing before the focus.
        const auto first = std::find_if(
            TheTold().cbegin(), TheTold().cend(), [&](const Told& told) {
                return named(told)
                    && (told.type == QAccessible::Focus || told.type == QAccessible::TextCaretMoved
                        || told.type == QAccessible::TextSelectionChanged);
            });
        QCOMPARE(first->type, QAccessible::Focus);
    });
}

void ScreenReaderTest::readerFollowsTheCompletionAndComesBack_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter takes a name") << int(Qt::Key_Return);
    QTest::newRow("Escape closes the list") << int(Qt::Key_Escape);
    QTest::newRow("the caret leaves the letters") << int(Qt::Key_Left);
}

// The list below the caret never takes the focus, yet the reader hears its
// names as they are selected, as if it had; once the list goes, the reader
// is told that the editor has the focus, else it would not read the caret's
// moves there again.
void ScreenReaderTest::readerFollowsTheCompletionAndComesBack()
{
    QFETCH(int, key);
    WritePage(m_folders.PagesFolder(), QStringLiteral("FrontPage"), "See Gar");
    WritePage(m_folders.PagesFolder(), QStringLiteral("GardenNotes"), "Beans");
    WritePage(m_folders.PagesFolder(), QStringLiteral("GardenTools"), "Spades");
    auto browser = Start();
    browser->activateWindow();
    if (!ListenToTheBridge() || !QTest::qWaitForWindowActive(browser.get()))
        QSKIP("no accessibility bridge is active on this platform");
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 7);
    TheTold().clear();
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    QVERIFY(CompletionOf(*browser) && CompletionOf(*browser)->isVisible());
    QVERIFY(LastFocusTold());
    QCOMPARE(LastFocusTold()->role, QAccessible::ListItem);
    QCOMPARE(LastFocusTold()->name, QStringLiteral("GardenNotes"));
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(LastFocusTold()->name, QStringLiteral("GardenTools"));

    TheTold().clear();
    QTest::keyClick(editor, Qt::Key(key));
    QVERIFY(!CompletionOf(*browser)->isVisible());
    QVERIFY(editor->hasFocus());
    QVERIFY2(LastFocusTold(), "the reader is not told that the editor has the focus");
    QCOMPARE(LastFocusTold()->object, editor);
    QCOMPARE(LastFocusTold()->name, QStringLiteral("Page text"));
}

void ScreenReaderTest::linkLookIsATextAttribute_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("link");

    QTest::newRow("a link on the first line") << QByteArray("See GardenNotes today") << QString()
                                              << QStringLiteral("GardenNotes") << true;
    // The reader's positions count each line break once, whatever its kind.
    QTest::newRow("a link after lines ending in CR LF")
        << QByteArray("One\r\nTwo\r\nSee GardenNotes today") << QString()
        << QStringLiteral("GardenNotes") << true;
    QTest::newRow("a word that is no link")
        << QByteArray("See GardenNotes today") << QString() << QStringLiteral("today") << false;
    QTest::newRow("a link just typed")
        << QByteArray("See ") << QStringLiteral("WikiWord ") << QStringLiteral("WikiWord") << true;
}

void ScreenReaderTest::linkLookIsATextAttribute()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, typed);
    QFETCH(QString, word);
    QFETCH(bool, link);
    WritePage(m_folders.PagesFolder(), QStringLiteral("FrontPage"), content);
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    if (!typed.isEmpty()) {
        PlaceCaret(editor, content.size());
        QTest::keyClicks(editor, typed);
    }
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(editor)->textInterface();
    QVERIFY2(text, "the editor offers no text to a reader");
    const QString shown = text->text(0, text->characterCount());
    const int from = shown.indexOf(word);
    QVERIFY2(from >= 0, qPrintable(shown));

    // The caret on the word, as the user puts it there: the reader finds the
    // word and its look where the caret is.
    PlaceCaret(editor, QString::fromLatin1(content + typed.toLatin1()).indexOf(word) + 2);
    QCoreApplication::processEvents();
    const int caret = text->cursorPosition();
    QCOMPARE(caret, from + 2);
    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(caret, QAccessible::WordBoundary, &start, &end), word);
    const QString attributes = text->attributes(caret, &start, &end);
    QCOMPARE(attributes.contains(QStringLiteral("text-underline-type:single")), link);
    QCOMPARE(attributes.contains(QStringLiteral("color:rgb(0,0,255)")), link);
    if (link) {
        // The look covers the link, and no more.
        QCOMPARE(start, from);
        QCOMPARE(end, from + word.size());
    }
}

QTEST_MAIN(ScreenReaderTest)
#include "screen_reader_test.moc"
