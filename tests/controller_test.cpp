// The controller on its own: the keys and buttons it binds, the main window's
// work it asks for, and the pages shown in this run, with a real editor and a
// page in a temporary folder and its session, but no main window: a window
// of the test's own records what it is asked, or there is none at all.

#include "editor/rich_text.h"
#include "editor/rich_text_box.h"
#include "editor/virtual_key.h"
#include "platform/program_folder.h"
#include "session/controller.h"
#include "session/main_window.h"
#include "session/page_session.h"
#include "store/page.h"
#include "store/page_completion.h"
#include "store/page_links.h"
#include "store/page_rename.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A main window that records what it is asked, one line per call, and opens
// pages through the controller as the real one does.
class FakeWindow : public MainWindow {
public:
    explicit FakeWindow(Controller& controller)
        : m_controller(controller)
    {
    }

    bool OpenPage(const QString& name) override
    {
        calls << QStringLiteral("OpenPage ") + name;
        m_controller.OpenPage(name);
        return true;
    }
    void ShowFindLine() override { calls << QStringLiteral("ShowFindLine"); }
    void FindAgain(bool forward) override
    {
        calls << (forward ? QStringLiteral("FindAgain forward")
                          : QStringLiteral("FindAgain backward"));
    }
    // The list comes in the order of the folder's listing, which no test
    // chooses.
    void ShowBacklinks(const PageNames& Names) override
    {
        PageNames sorted = Names;
        sorted.sort();
        calls << QStringLiteral("ShowBacklinks ") + sorted.join(u',');
    }
    void ShowSearch() override { calls << QStringLiteral("ShowSearch"); }
    void ShowRename() override { calls << QStringLiteral("ShowRename"); }
    void RenamePage(const QString& NewName) override
    {
        calls << QStringLiteral("RenamePage ") + NewName;
        m_controller.RenamePage(NewName);
    }
    void ShowCompletion(const PageCompletion& Names, const QString& Prefix) override
    {
        calls << QStringLiteral("ShowCompletion %1: %2")
                     .arg(Prefix, Names.Matching(Prefix).join(u','));
    }
    void ShowPageLinks(const PageLinks& Links, bool Orphans) override
    {
        QStringList wanted;
        for (const WantedPage& page : Links.wanted)
            wanted << page.name + u'<' + page.linkedFrom.join(u',');
        calls << QStringLiteral("ShowPageLinks %1, wanted %2, orphans %3")
                     .arg(Orphans ? QStringLiteral("orphans") : QStringLiteral("wanted"),
                         wanted.join(u' '), Links.orphans.join(u','));
    }
    std::optional<QString> ShowHistory(const QString& Name, const QString& Shown) override
    {
        calls << QStringLiteral("ShowHistory ") + Name + QStringLiteral(" showing ") + Shown;
        return restore;
    }
    void ReportError(Action, const QString& message) override
    {
        calls << QStringLiteral("ReportError ") + message;
    }
    void ClearError(Action) override { calls << QStringLiteral("ClearError"); }
    void Close() override { calls << QStringLiteral("Close"); }

    QStringList calls;
    // What the History dialog chooses to restore.
    std::optional<QString> restore;

private:
    Controller& m_controller;
};

} // namespace

class ControllerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysWithoutAWindowDoNoHarm_data();
    void keysWithoutAWindowDoNoHarm();
    void keysAskTheWindow_data();
    void keysAskTheWindow();
    void buttonsAskTheWindow_data();
    void buttonsAskTheWindow();
    void backAndForwardGoThroughTheWindow();
    void completionTakesTheOnePageOrAsksTheWindow_data();
    void completionTakesTheOnePageOrAsksTheWindow();
    void renameKeepsThePlaceAndTheHistory();
    void restoreIsOneEditThatCtrlZUndoes();

private:
    void WritePage(const QString& name, const QByteArray& content);
    // Opens FrontPage, holding Text, with the caret at Caret (0-based).
    void OpenFrontPage(const QString& text, int caret);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<RichTextBox> m_editor;
    std::shared_ptr<RichText> m_view;
    std::shared_ptr<Page> m_page;
    std::unique_ptr<Controller> m_controller;
};

void ControllerTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    QVERIFY(QDir().mkpath(m_folder->path() + QStringLiteral("/pages")));
    SetProgramFolderForTesting(m_folder->path());
    m_editor = std::make_unique<RichTextBox>();
    m_view = std::make_shared<RichText>();
    m_view->SetRichTextBox(m_editor.get());
    m_page = std::make_shared<Page>();
    m_controller = std::make_unique<Controller>();
    m_controller->SetView(m_view);
    // A session without a window: nothing shown, nothing asked.
    m_controller->SetSession(std::make_shared<PageSession>(m_page, *m_view, nullptr));
}

void ControllerTest::cleanup()
{
    m_controller.reset();
    m_page.reset();
    m_view.reset();
    m_editor.reset();
    SetProgramFolderForTesting(QString());
    m_folder.reset();
}

void ControllerTest::WritePage(const QString& name, const QByteArray& content)
{
    QFile file(m_folder->path() + QStringLiteral("/pages/") + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

void ControllerTest::OpenFrontPage(const QString& text, int caret)
{
    WritePage(QStringLiteral("FrontPage"), text.toLatin1());
    m_controller->OpenPage(QStringLiteral("FrontPage"));
    m_editor->SetSelStart(caret);
    m_editor->SetSelLength(0);
}

// A controller made without the main window takes every key and button it
// binds: what only the window does is left undone, the rest is done.
void ControllerTest::keysWithoutAWindowDoNoHarm_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("shift");
    QTest::addColumn<QString>("shown");

    QTest::newRow("Ctrl+Enter opens the link")
        << int(Key::Enter) << int(Modifier::Ctrl) << QStringLiteral("GardenNotes");
    QTest::newRow("Ctrl+Backspace")
        << int(Key::Backspace) << int(Modifier::Ctrl) << QStringLiteral("FrontPage");
    QTest::newRow("Ctrl+F") << int(Key::F) << int(Modifier::Ctrl) << QStringLiteral("FrontPage");
    QTest::newRow("F3") << int(Key::F3) << int(Modifier::None) << QStringLiteral("FrontPage");
    QTest::newRow("Shift+F3") << int(Key::F3) << int(Modifier::Shift)
                              << QStringLiteral("FrontPage");
    QTest::newRow("Ctrl+Shift+F") << int(Key::F) << int(Modifier::Ctrl | Modifier::Shift)
                                  << QStringLiteral("FrontPage");
    QTest::newRow("Escape") << int(Key::Escape) << int(Modifier::None)
                            << QStringLiteral("FrontPage");
    QTest::newRow("Alt+Left") << int(Key::Left) << int(Modifier::Alt)
                              << QStringLiteral("FrontPage");
    QTest::newRow("Alt+Right") << int(Key::Right) << int(Modifier::Alt)
                               << QStringLiteral("FrontPage");
    QTest::newRow("Ctrl+H") << int(Key::H) << int(Modifier::Ctrl) << QStringLiteral("FrontPage");
}

void ControllerTest::keysWithoutAWindowDoNoHarm()
{
    QFETCH(int, key);
    QFETCH(int, shift);
    QFETCH(QString, shown);

    WritePage(QStringLiteral("GardenNotes"), "Beans.");
    OpenFrontPage(QStringLiteral("See GardenNotes."), 6);
    qint16 keyCode = qint16(key);
    qint16 shiftBits = qint16(shift);
    m_controller->KeyDown(keyCode, shiftBits);
    QCOMPARE(m_page->GetName(), shown);
    if (shown != QStringLiteral("FrontPage"))
        QCOMPARE(m_view->GetText(), QStringLiteral("Beans."));

    qint16 button = qint16(Button::Right);
    float x = 0;
    float y = 0;
    m_controller->MouseDown(button, shiftBits, x, y);
    QCOMPARE(button, qint16(0));
    m_controller->Click();
}

void ControllerTest::keysAskTheWindow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("shift");
    // Where the caret is in "See GardenNotes, or FrontPage. plain".
    QTest::addColumn<int>("caret");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("consumed");

    const int onLink = 6;
    const int onPlainWord = 33;
    QTest::newRow("Ctrl+Enter on a wiki word opens its page")
        << int(Key::Enter) << int(Modifier::Ctrl) << onLink
        << QStringList { QStringLiteral("OpenPage GardenNotes") } << true;
    QTest::newRow("Ctrl+Enter on a plain word opens nothing")
        << int(Key::Enter) << int(Modifier::Ctrl) << onPlainWord << QStringList() << true;
    QTest::newRow("Enter alone is the editor's")
        << int(Key::Enter) << int(Modifier::None) << onLink << QStringList() << false;
    QTest::newRow("Ctrl+Backspace lists the backlinks")
        << int(Key::Backspace) << int(Modifier::Ctrl) << onLink
        << QStringList { QStringLiteral("ShowBacklinks FrontPage,ToolShed") } << true;
    QTest::newRow("Backspace alone is the editor's")
        << int(Key::Backspace) << int(Modifier::None) << onLink << QStringList() << false;
    QTest::newRow("Ctrl+F opens the find line")
        << int(Key::F) << int(Modifier::Ctrl) << onLink
        << QStringList { QStringLiteral("ShowFindLine") } << true;
    QTest::newRow("F3 finds the next match")
        << int(Key::F3) << int(Modifier::None) << onLink
        << QStringList { QStringLiteral("FindAgain forward") } << true;
    QTest::newRow("Shift+F3 finds the one before")
        << int(Key::F3) << int(Modifier::Shift) << onLink
        << QStringList { QStringLiteral("FindAgain backward") } << true;
    QTest::newRow("Ctrl+F3 is no binding")
        << int(Key::F3) << int(Modifier::Ctrl) << onLink << QStringList() << false;
    QTest::newRow("Ctrl+Shift+F searches every page")
        << int(Key::F) << int(Modifier::Ctrl | Modifier::Shift) << onLink
        << QStringList { QStringLiteral("ShowSearch") } << true;
    QTest::newRow("Ctrl+H shows the page's history")
        << int(Key::H) << int(Modifier::Ctrl) << onLink
        << QStringList { QStringLiteral(
               "ShowHistory FrontPage showing See GardenNotes, or FrontPage. plain") }
        << true;
    QTest::newRow("Escape closes the window and passes on")
        << int(Key::Escape) << int(Modifier::None) << onLink
        << QStringList { QStringLiteral("Close") } << false;
    QTest::newRow("Alt+Left at the first page goes nowhere")
        << int(Key::Left) << int(Modifier::Alt) << onLink << QStringList() << true;
    QTest::newRow("Left alone is the editor's")
        << int(Key::Left) << int(Modifier::None) << onLink << QStringList() << false;
    QTest::newRow("F2 renames the page") << int(Key::F2) << int(Modifier::None) << onLink
                                         << QStringList { QStringLiteral("ShowRename") } << true;
    QTest::newRow("Ctrl+Space before a word lists every page")
        << int(Key::Space) << int(Modifier::Ctrl) << 4
        << QStringList { QStringLiteral("ShowCompletion : FrontPage,GardenNotes,ToolShed") }
        << true;
    QTest::newRow("Space alone is the editor's")
        << int(Key::Space) << int(Modifier::None) << onLink << QStringList() << false;
    QTest::newRow("Ctrl+Shift+W lists the wanted pages")
        << int(Key::W) << int(Modifier::Ctrl | Modifier::Shift) << onLink
        << QStringList { QStringLiteral("ShowPageLinks wanted, wanted , orphans ToolShed") }
        << true;
    QTest::newRow("Ctrl+Shift+O lists the orphan pages")
        << int(Key::O) << int(Modifier::Ctrl | Modifier::Shift) << onLink
        << QStringList { QStringLiteral("ShowPageLinks orphans, wanted , orphans ToolShed") }
        << true;
}

void ControllerTest::keysAskTheWindow()
{
    QFETCH(int, key);
    QFETCH(int, shift);
    QFETCH(int, caret);
    QFETCH(QStringList, calls);
    QFETCH(bool, consumed);

    FakeWindow window(*m_controller);
    m_controller->SetWindow(&window);
    WritePage(QStringLiteral("ToolShed"), "Back to FrontPage.");
    WritePage(QStringLiteral("GardenNotes"), "Beans.");
    OpenFrontPage(QStringLiteral("See GardenNotes, or FrontPage. plain"), caret);
    qint16 keyCode = qint16(key);
    qint16 shiftBits = qint16(shift);
    m_controller->KeyDown(keyCode, shiftBits);
    QCOMPARE(window.calls, calls);
    QCOMPARE(keyCode == 0, consumed);
}

void ControllerTest::buttonsAskTheWindow_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("consumed");

    QTest::newRow("right button lists the backlinks")
        << int(Button::Right) << QStringList { QStringLiteral("ShowBacklinks ToolShed") } << true;
    QTest::newRow("left button is the editor's") << int(Button::Left) << QStringList() << false;
    QTest::newRow("back button at the first page goes nowhere")
        << int(Button::Back) << QStringList() << true;
    QTest::newRow("forward button at the last page goes nowhere")
        << int(Button::Forward) << QStringList() << true;
}

void ControllerTest::buttonsAskTheWindow()
{
    QFETCH(int, button);
    QFETCH(QStringList, calls);
    QFETCH(bool, consumed);

    FakeWindow window(*m_controller);
    m_controller->SetWindow(&window);
    WritePage(QStringLiteral("ToolShed"), "Back to FrontPage.");
    OpenFrontPage(QStringLiteral("Front."), 0);
    qint16 code = qint16(button);
    qint16 shift = 0;
    float x = 1;
    float y = 1;
    m_controller->MouseDown(code, shift, x, y);
    QCOMPARE(window.calls, calls);
    QCOMPARE(code == 0, consumed);
}

// Going back and forward opens the pages through the window, which asks its
// questions; the controller puts the caret back where it was.
void ControllerTest::backAndForwardGoThroughTheWindow()
{
    FakeWindow window(*m_controller);
    m_controller->SetWindow(&window);
    WritePage(QStringLiteral("GardenNotes"), "Beans and ToolShed.");
    WritePage(QStringLiteral("ToolShed"), "Spades.");
    OpenFrontPage(QStringLiteral("See GardenNotes."), 6);
    m_controller->Click();
    m_editor->SetSelStart(12);
    qint16 key = qint16(Key::Enter);
    qint16 shift = qint16(Modifier::Ctrl);
    m_controller->KeyDown(key, shift);
    QCOMPARE(m_page->GetName(), QStringLiteral("ToolShed"));

    const auto press = [this](qint16 code, qint16 modifiers) {
        qint16 key = code;
        qint16 shift = modifiers;
        m_controller->KeyDown(key, shift);
    };
    press(Key::Left, Modifier::Alt);
    QCOMPARE(m_page->GetName(), QStringLiteral("GardenNotes"));
    QCOMPARE(m_editor->GetSelStart(), 12);
    press(Key::Left, Modifier::Alt);
    QCOMPARE(m_page->GetName(), QStringLiteral("FrontPage"));
    QCOMPARE(m_editor->GetSelStart(), 6);
    qint16 forward = qint16(Button::Forward);
    float x = 1;
    float y = 1;
    m_controller->MouseDown(forward, shift, x, y);
    QCOMPARE(m_page->GetName(), QStringLiteral("GardenNotes"));
    press(Key::Right, Modifier::Alt);
    QCOMPARE(m_page->GetName(), QStringLiteral("ToolShed"));
    QCOMPARE(window.calls,
        QStringList({ QStringLiteral("OpenPage GardenNotes"), QStringLiteral("OpenPage ToolShed"),
            QStringLiteral("OpenPage GardenNotes"), QStringLiteral("OpenPage FrontPage"),
            QStringLiteral("OpenPage GardenNotes"), QStringLiteral("OpenPage ToolShed") }));
}

void ControllerTest::completionTakesTheOnePageOrAsksTheWindow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("completed");
    QTest::addColumn<int>("caretAfter");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("one page begins so: the word is its name, in its case")
        << QStringLiteral("Plant gardenp") << 13 << 0 << QStringLiteral("Plant GardenPlan") << 16
        << QStringList();
    QTest::newRow("several do: the window lists them")
        << QStringLiteral("Plant garden") << 12 << 0 << QStringLiteral("Plant garden") << 12
        << QStringList { QStringLiteral("ShowCompletion garden: GardenNotes,GardenPlan") };
    QTest::newRow("none does: the window is told")
        << QStringLiteral("Plant zz") << 8 << 0 << QStringLiteral("Plant zz") << 8
        << QStringList { QStringLiteral("ShowCompletion zz: ") };
    QTest::newRow("in a word: the letters before the caret choose, the whole word goes")
        << QStringLiteral("See GardenPlxyz today.") << 12 << 0
        << QStringLiteral("See GardenPlan today.") << 14 << QStringList();
    QTest::newRow("a selection: nothing") << QStringLiteral("Plant gardenp") << 6 << 7
                                          << QStringLiteral("Plant gardenp") << 6 << QStringList();
}

// Ctrl+Space completes the letters before the caret to the one page whose name
// begins with them, as an edit of the user's in the editor, and saves nothing
// itself; with several or none, the window is asked.
void ControllerTest::completionTakesTheOnePageOrAsksTheWindow()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(int, selected);
    QFETCH(QString, completed);
    QFETCH(int, caretAfter);
    QFETCH(QStringList, calls);

    FakeWindow window(*m_controller);
    m_controller->SetWindow(&window);
    WritePage(QStringLiteral("GardenNotes"), "Beans.");
    WritePage(QStringLiteral("GardenPlan"), "Rows.");
    // Only a wiki word can be a link.
    WritePage(QStringLiteral("Gardenplanning"), "Not a link.");
    OpenFrontPage(text, caret);
    m_editor->SetSelLength(selected);
    qint16 key = qint16(Key::Space);
    qint16 shift = qint16(Modifier::Ctrl);
    m_controller->KeyDown(key, shift);
    QCOMPARE(key, qint16(0));
    QCOMPARE(window.calls, calls);
    QCOMPARE(m_view->GetText(), completed);
    QCOMPARE(m_editor->GetSelStart(), caretAfter);
    QFile file(m_folder->path() + QStringLiteral("/pages/FrontPage"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text.toLatin1());
}

// The page shown, renamed, keeps its place in the editor and in the history:
// its text changes only where it links to itself, the caret stays after the
// same text, and going back and forward finds it under the new name.
void ControllerTest::renameKeepsThePlaceAndTheHistory()
{
    FakeWindow window(*m_controller);
    m_controller->SetWindow(&window);
    WritePage(QStringLiteral("GardenNotes"), "Beans, GardenNotes again.");
    WritePage(QStringLiteral("ToolShed"), "Spades.");
    OpenFrontPage(QStringLiteral("See GardenNotes."), 6);
    m_controller->Click();
    QCOMPARE(m_page->GetName(), QStringLiteral("GardenNotes"));
    // After the link to itself, which gets shorter.
    m_editor->SetSelStart(18);

    QVERIFY_THROWS_EXCEPTION(
        RenameRefused, m_controller->RenamePage(QStringLiteral("Garden plan")));
    QCOMPARE(m_page->GetName(), QStringLiteral("GardenNotes"));
    m_controller->RenamePage(QStringLiteral("GardenPlan"));
    QCOMPARE(m_page->GetName(), QStringLiteral("GardenPlan"));
    QCOMPARE(m_view->GetText(), QStringLiteral("Beans, GardenPlan again."));
    QCOMPARE(m_editor->GetSelStart(), 17);

    const auto press = [this](qint16 code) {
        qint16 key = code;
        qint16 shift = Modifier::Alt;
        m_controller->KeyDown(key, shift);
    };
    press(Key::Left);
    QCOMPARE(m_page->GetName(), QStringLiteral("FrontPage"));
    QCOMPARE(m_view->GetText(), QStringLiteral("See GardenPlan."));
    press(Key::Right);
    QCOMPARE(m_page->GetName(), QStringLiteral("GardenPlan"));
    QCOMPARE(m_editor->GetSelStart(), 17);
    QCOMPARE(window.calls,
        QStringList({ QStringLiteral("OpenPage GardenNotes"), QStringLiteral("OpenPage FrontPage"),
            QStringLiteral("OpenPage GardenPlan") }));
}

// A version chosen in the History dialog becomes the editor's text exactly,
// line breaks and all, as one edit of the user's that one Ctrl+Z undoes.
void ControllerTest::restoreIsOneEditThatCtrlZUndoes()
{
    FakeWindow window(*m_controller);
    m_controller->SetWindow(&window);
    OpenFrontPage(QStringLiteral("x"), 1);
    QTest::keyClicks(m_editor.get(), QStringLiteral("yz"));
    QCOMPARE(m_view->GetText(), QStringLiteral("xyz"));
    window.restore = QStringLiteral("Precious notes\r\nhere.\rAnd\n");
    qint16 key = qint16(Key::H);
    qint16 shift = qint16(Modifier::Ctrl);
    m_controller->KeyDown(key, shift);
    QCOMPARE(m_view->GetText(), *window.restore);
    QTest::keyClick(m_editor.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_view->GetText(), QStringLiteral("xyz"));
    QTest::keyClick(m_editor.get(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(m_view->GetText(), *window.restore);
    // Closed without a choice, nothing changes.
    window.restore.reset();
    key = qint16(Key::H);
    m_controller->KeyDown(key, shift);
    QCOMPARE(m_view->GetText(), QStringLiteral("Precious notes\r\nhere.\rAnd\n"));
}

QTEST_MAIN(ControllerTest)
#include "controller_test.moc"
