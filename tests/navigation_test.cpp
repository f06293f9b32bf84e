// End-to-end tests of finding one's way in the running program: going back
// and forward through the pages shown, finding text in the page, and
// searching every page. They drive the real widgets with keys and mouse
// clicks, in a temporary program folder with the settings in a temporary
// location.

#include "editor/rich_text_box.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "unreadable_file.h"
#include "window_test_support.h"
#include "windows/backlinks.h"
#include "windows/browser.h"
#include "windows/search.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QString Placeholder = QStringLiteral("This page has not been created. Type some text here.");

} // namespace

class NavigationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void backAndForwardThroughLinksAndJumps();
    void backShowsPageAsItIsNowWhereItWasLeft();
    void backFromUnsavedTextAsksFirst_data();
    void backFromUnsavedTextAsksFirst();
    void mouseButtonsGoBackAndForward();
    void backAndForwardFromTheFindLine();
    void backComesToTheSameTextAfterAChangeOutside();

    void findInPage_data();
    void findInPage();
    void findWithoutMatchSaysSo();
    void findLineClosesOnMatchAndF3Repeats();
    void findScrollsMatchIntoView();
    void findLineFindsAgainAfterAChangeOutside_data();
    void findLineFindsAgainAfterAChangeOutside();

    void searchListsPagesHoldingEveryWord_data();
    void searchListsPagesHoldingEveryWord();
    void searchOpensTheSelectedPage_data();
    void searchOpensTheSelectedPage();
    void searchEnterRightAfterTypingOpensWhatTheWordsFind_data();
    void searchEnterRightAfterTypingOpensWhatTheWordsFind();
    void searchStopsAtUnreadablePage();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    void WritePage(const QString& name, const QByteArray& content);
    static QLineEdit* FindBox(Browser& browser);
    static QLabel* FindStatus(Browser& browser);
    static void Back(RichTextBox* editor);
    // Types text into widget as a keyboard that has its letters would.
    static void Type(QWidget* widget, const QString& text);
    // Waits until the search dialog's list is that of its box's words.
    static bool WaitForList(Search& dialog);
    static QStringList Listed(Search& dialog);
    // Opens the search dialog and runs action on it; returns once it has
    // closed.
    void InSearch(Browser& browser, std::function<void(Search&)> action);
    void WriteSearchPages();
    static void Forward(RichTextBox* editor);
    // Runs action on the modal window of type T once it is open, and closes
    // it afterwards so that a failing test cannot hang.
    template <typename T> void WhenModalOpens(std::function<void(T&)> action);

    WindowTestFolders m_folders { QStringLiteral("QuilloryTest") };
    bool m_modalSeen = false;
};

void NavigationTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void NavigationTest::cleanupTestCase()
{
    m_folders.EndRun();
}

void NavigationTest::init()
{
    QVERIFY(m_folders.BeginTest(false));
    m_modalSeen = false;
}

void NavigationTest::cleanup()
{
    m_folders.EndTest();
}

void NavigationTest::WritePage(const QString& name, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(PagesFolder()));
    ::WritePage(PagesFolder(), name, content);
}

QLineEdit* NavigationTest::FindBox(Browser& browser)
{
    return browser.findChild<QLineEdit*>(QStringLiteral("FindText"));
}

QLabel* NavigationTest::FindStatus(Browser& browser)
{
    return browser.findChild<QLabel*>(QStringLiteral("FindStatus"));
}

void NavigationTest::Type(QWidget* widget, const QString& text)
{
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &press);
    }
}

bool NavigationTest::WaitForList(Search& dialog)
{
    return QTest::qWaitFor([&dialog] { return !dialog.IsSearching(); }, 10000);
}

QStringList NavigationTest::Listed(Search& dialog)
{
    QStringList names;
    auto* pages = dialog.findChild<QListWidget*>(QStringLiteral("Pages"));
    for (int i = 0; i < pages->count(); ++i)
        names << pages->item(i)->text();
    return names;
}

void NavigationTest::InSearch(Browser& browser, std::function<void(Search&)> action)
{
    m_modalSeen = false;
    WhenModalOpens<Search>(action);
    QTest::keyClick(Editor(browser), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(m_modalSeen);
}

// Pages whose words lie in their names, their texts, in either case, and
// beyond ASCII in Windows-1252.
void NavigationTest::WriteSearchPages()
{
    WritePage(QStringLiteral("FrontPage"), "Welcome. See GardenNotes.");
    WritePage(QStringLiteral("GardenNotes"), "Tomatoes and beans in spring.");
    WritePage(QStringLiteral("ToolShed"), "A spade and a RAKE.");
    WritePage(QStringLiteral("CafeList"), "Caf\xE9 au lait");
    WritePage(QStringLiteral("Zebra"), "TOMATOES and a CAF\xC9");
    WritePage(QStringLiteral("apple"), "nothing here");
}

void NavigationTest::Back(RichTextBox* editor)
{
    QTest::keyClick(editor, Qt::Key_Left, Qt::AltModifier);
}

void NavigationTest::Forward(RichTextBox* editor)
{
    QTest::keyClick(editor, Qt::Key_Right, Qt::AltModifier);
}

template <typename T> void NavigationTest::WhenModalOpens(std::function<void(T&)> action)
{
    ::WhenModalOpens<T>(this, m_modalSeen, std::move(action));
}

void NavigationTest::backAndForwardThroughLinksAndJumps()
{
    WritePage(QStringLiteral("FrontPage"), "See GardenNotes");
    WritePage(QStringLiteral("GardenNotes"), "Tomatoes. Tools are in the ToolShed.");
    WritePage(QStringLiteral("ToolShed"), "A spade, see GardenNotes");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);

    // At the first page there is nothing to go back or forward to, and the
    // keys put no character in the text nor move the caret.
    PlaceCaret(editor, 2);
    Back(editor);
    Forward(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetSelStart(), 2);

    PlaceCaret(editor, 8);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    PlaceCaret(editor, 30);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("ToolShed"));
    // A jump from the backlinks is a step too.
    WhenModalOpens<Backlinks>([](Backlinks& dialog) {
        QTest::keyClick(dialog.findChild<QListWidget*>(QStringLiteral("Links")), Qt::Key_Return);
    });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QVERIFY(m_modalSeen);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    // Following a link to the page shown adds no step.
    PlaceCaret(editor, 0);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, QStringLiteral(" GardenNotes"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));

    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("ToolShed"));
    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    QCOMPARE(editor->GetSelStart(), 30);
    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetSelStart(), 8);
    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    Forward(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    Forward(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("ToolShed"));

    // A new step drops the pages ahead.
    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    PlaceCaret(editor, 0);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, QStringLiteral(" FrontPage"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    Forward(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));

    // Nothing of the history outlives the run.
    QTest::keyClick(editor, Qt::Key_Escape);
    browser.reset();
    browser = Start();
    editor = Editor(*browser);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    Back(editor);
    Forward(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
}

void NavigationTest::backShowsPageAsItIsNowWhereItWasLeft()
{
    QByteArray front;
    for (int line = 1; line <= 300; ++line)
        front += "Line " + QByteArray::number(line) + (line == 200 ? " OtherPage\n" : "\n");
    WritePage(QStringLiteral("FrontPage"), front);
    WritePage(QStringLiteral("OtherPage"), "The other page");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    const int link = int(editor->GetText().indexOf(QStringLiteral("OtherPage")));
    PlaceCaret(editor, link + 2);
    QApplication::processEvents();
    // Scrolled further than the caret needs, so that a caret merely kept in
    // view would not give the same place.
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->value() + 5);
    const int scrolled = editor->verticalScrollBar()->value();
    QVERIFY(scrolled > 150);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));
    QApplication::processEvents();
    QCOMPARE(editor->verticalScrollBar()->value(), 0);

    // Another program adds to the page meanwhile: going back shows its text
    // as it is now.
    front += "Added outside\n";
    WritePage(QStringLiteral("FrontPage"), front);
    Back(editor);
    QApplication::processEvents();
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetText(), QString::fromLatin1(front));
    QCOMPARE(editor->GetSelStart(), link + 2);
    QCOMPARE(editor->GetSelLength(), 0);
    QCOMPARE(editor->verticalScrollBar()->value(), scrolled);

    // Forward comes back to the top of the other page, where it was left.
    Forward(editor);
    QApplication::processEvents();
    QCOMPARE(editor->verticalScrollBar()->value(), 0);
    QCOMPARE(editor->GetSelStart(), 0);

    // A page deleted since shows the placeholder, and nothing is written.
    QVERIFY(QFile::remove(PagesFolder() + QStringLiteral("FrontPage")));
    Back(editor);
    QApplication::processEvents();
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetText(), Placeholder);
    QVERIFY(editor->GetSelStart() <= Placeholder.size());
    QVERIFY(!QFile::exists(PagesFolder() + QStringLiteral("FrontPage")));
    Forward(editor);
    QCOMPARE(editor->GetText(), QStringLiteral("The other page"));
}

void NavigationTest::backFromUnsavedTextAsksFirst_data()
{
    QTest::addColumn<bool>("leave");
    QTest::addColumn<QString>("caption");

    QTest::newRow("staying keeps the page and the history") << false << "OtherPage";
    QTest::newRow("leaving goes back") << true << "FrontPage";
}

void NavigationTest::backFromUnsavedTextAsksFirst()
{
    QFETCH(bool, leave);
    QFETCH(QString, caption);

    WritePage(QStringLiteral("FrontPage"), "Go to OtherPage");
    WritePage(QStringLiteral("OtherPage"), "Kept");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 8);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));
    const QString other = PagesFolder() + QStringLiteral("OtherPage");
    QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::ReadGroup));
    PlaceCaret(editor, 0);
    QTest::keyClicks(editor, QStringLiteral("New "));
    QVERIFY(HintLine(*browser)->toolTip().startsWith(QStringLiteral("Could not save OtherPage")));

    QString question;
    WhenModalOpens<QMessageBox>([&](QMessageBox& box) {
        question = box.text();
        if (!leave) {
            QTest::keyClick(&box, Qt::Key_Return);
            return;
        }
        for (QAbstractButton* button : box.buttons()) {
            if (button != box.defaultButton())
                button->click();
        }
    });
    Back(editor);
    QVERIFY(m_modalSeen);
    QVERIFY2(question.contains(QStringLiteral("could not be saved")), qPrintable(question));
    QCOMPARE(browser->Caption(), caption);
    if (leave) {
        QCOMPARE(editor->GetText(), QStringLiteral("Go to OtherPage"));
        // What was lost is lost: forward shows the page as its file is.
        Forward(editor);
        QCOMPARE(editor->GetText(), QStringLiteral("Kept"));
    } else {
        QCOMPARE(editor->GetText(), QStringLiteral("New Kept"));
        // The history did not move: once the text is saved, back goes to
        // the page before.
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner));
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(editor, Qt::Key_Backspace);
        QCOMPARE(editor->GetText(), QStringLiteral("Kept"));
        Back(editor);
        QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    }
}

void NavigationTest::mouseButtonsGoBackAndForward()
{
    WritePage(QStringLiteral("FrontPage"), "See OtherPage");
    WritePage(QStringLiteral("OtherPage"), "The other page");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 6);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));

    QTest::mouseClick(editor->viewport(), Qt::BackButton, {}, QPoint(30, 30));
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    // The press went to going back, not to the caret.
    QCOMPARE(editor->GetSelStart(), 6);
    QTest::mouseClick(editor->viewport(), Qt::ForwardButton, {}, QPoint(30, 30));
    QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));
    // Under the editor too.
    QTest::mouseClick(HintLine(*browser), Qt::BackButton);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
}

void NavigationTest::backAndForwardFromTheFindLine()
{
    WritePage(QStringLiteral("FrontPage"), "See OtherPage.");
    WritePage(QStringLiteral("OtherPage"), "Other text.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 6);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* box = FindBox(*browser);
    QVERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QTest::keyClick(box, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));
    // The keys were the window's, not the box's.
    QCOMPARE(box->text(), QString());
}

void NavigationTest::backComesToTheSameTextAfterAChangeOutside()
{
    WritePage(QStringLiteral("FrontPage"), "abc top line\nSee OtherPage");
    WritePage(QStringLiteral("OtherPage"), "Other.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 4);
    QVERIFY(browser->OpenPage(QStringLiteral("OtherPage")));
    WritePage(QStringLiteral("FrontPage"), "top line\nSee OtherPage");
    Back(editor);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetText(), QStringLiteral("top line\nSee OtherPage"));
    // After the same text, none of which is left: before "top".
    QCOMPARE(editor->GetSelStart(), 0);
    QTest::keyClicks(editor, QStringLiteral("QQ"));
    browser->FinishSaves();
    QFile file(PagesFolder() + QStringLiteral("FrontPage"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("QQtop line\nSee OtherPage"));
}

void NavigationTest::findInPage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("what");
    // Keys pressed in the find line after typing, and the start of the
    // selected match after typing and after each key.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<int>>("starts");

    const QString text = QStringLiteral("Alpha beta ALPHA gamma alpha");
    QTest::newRow("typing finds the first match at or after the caret")
        << text << 3 << "alpha" << QStringList() << QList<int> { 11 };
    QTest::newRow("a match at the caret is the first")
        << text << 11 << "alpha" << QStringList() << QList<int> { 11 };
    QTest::newRow("past the last match typing goes round to the first")
        << text << 24 << "alpha" << QStringList() << QList<int> { 0 };
    QTest::newRow("Enter and F3 go on and round the end")
        << text << 3 << "alpha" << QStringList { "enter", "f3", "enter" }
        << QList<int> { 11, 23, 0, 11 };
    QTest::newRow("Shift+Enter and Shift+F3 go back and round the start")
        << text << 3 << "alpha" << QStringList { "shift+enter", "shift+f3", "shift+enter" }
        << QList<int> { 11, 0, 23, 11 };
    QTest::newRow("one match wraps onto itself")
        << text << 0 << "gamma" << QStringList { "enter", "shift+enter" }
        << QList<int> { 17, 17, 17 };
    QTest::newRow("overlapping matches are each found")
        << QStringLiteral("aaaa") << 0 << "aa" << QStringList { "enter", "enter", "enter" }
        << QList<int> { 0, 1, 2, 0 };
    QTest::newRow("case is ignored beyond ASCII")
        << QStringLiteral("Caf\u00E9 and CAF\u00C9") << 1 << QStringLiteral("caf\u00E9")
        << QStringList { "enter" } << QList<int> { 9, 0 };
    QTest::newRow("line breaks count as the text has them")
        << QStringLiteral("one\r\ntwo\r\nTwo") << 0 << "two" << QStringList { "enter" }
        << QList<int> { 5, 10 };
}

void NavigationTest::findInPage()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, what);
    QFETCH(QStringList, keys);
    QFETCH(QList<int>, starts);

    WritePage(QStringLiteral("FrontPage"), text.toLatin1());
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    const QRect editorGeometry = editor->geometry();
    PlaceCaret(editor, caret);
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* box = FindBox(*browser);
    QVERIFY(box->isVisible());
    QVERIFY(box->hasFocus());
    QVERIFY(!HintLine(*browser)->isVisible());
    QCOMPARE(editor->geometry(), editorGeometry);

    // As a keyboard that has the letters would type them.
    for (const QChar character : what) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(box, &press);
    }
    QList<int> found { editor->GetSelStart() };
    QCOMPARE(editor->GetSelLength(), what.size());
    for (const QString& key : keys) {
        const Qt::KeyboardModifiers shift
            = key.startsWith(QStringLiteral("shift")) ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::keyClick(
            box, key.endsWith(QStringLiteral("f3")) ? Qt::Key_F3 : Qt::Key_Return, shift);
        found << editor->GetSelStart();
        QCOMPARE(editor->GetSelLength(), what.size());
    }
    QCOMPARE(found, starts);
    // The selection is the text looked for, in whatever case the page has it.
    QCOMPARE(editor->GetText().mid(editor->GetSelStart(), what.size()).toLower(), what.toLower());
    QCOMPARE(FindStatus(*browser)->text(), QString());
    // Finding writes nothing.
    QFile file(PagesFolder() + QStringLiteral("FrontPage"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text.toLatin1());
}

void NavigationTest::findWithoutMatchSaysSo()
{
    WritePage(QStringLiteral("FrontPage"), "Alpha beta gamma");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 4);
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* box = FindBox(*browser);
    QLabel* status = FindStatus(*browser);
    QTest::keyClicks(box, QStringLiteral("bet"));
    QCOMPARE(editor->GetSelStart(), 6);
    // One letter too many: nothing is found, and the caret goes back to
    // where the search began.
    QTest::keyClick(box, Qt::Key_Z);
    QVERIFY2(status->text().contains(QStringLiteral("Not found")), qPrintable(status->text()));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(status->isVisible());
    QCOMPARE(editor->GetSelStart(), 4);
    QCOMPARE(editor->GetSelLength(), 0);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(editor->GetSelStart(), 4);
    QVERIFY(status->text().contains(QStringLiteral("Not found")));
    // Back to a text that is there.
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(editor->GetSelStart(), 6);
    QCOMPARE(status->text(), QString());
    // An empty box finds nothing and says nothing.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(editor->GetSelLength(), 0);
    QCOMPARE(status->text(), QString());
}

void NavigationTest::findLineClosesOnMatchAndF3Repeats()
{
    WritePage(QStringLiteral("FrontPage"), "one two one two");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 0);
    // F3 before any search opens the find line.
    QTest::keyClick(editor, Qt::Key_F3);
    QLineEdit* box = FindBox(*browser);
    QVERIFY(box->hasFocus());
    QTest::keyClicks(box, QStringLiteral("two"));
    QTest::keyClick(box, Qt::Key_Escape);
    // The window is as it was, the match selected in the editor.
    QVERIFY(browser->isVisible());
    QVERIFY(!box->isVisible());
    QVERIFY(HintLine(*browser)->isVisible());
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->GetSelStart(), 4);
    QCOMPARE(editor->GetSelLength(), 3);

    // F3 and Shift+F3 in the editor repeat the search, round the ends.
    QTest::keyClick(editor, Qt::Key_F3);
    QCOMPARE(editor->GetSelStart(), 12);
    QTest::keyClick(editor, Qt::Key_F3);
    QCOMPARE(editor->GetSelStart(), 4);
    QTest::keyClick(editor, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(editor->GetSelStart(), 12);
    QVERIFY(!box->isVisible());
    QCOMPARE(editor->GetText(), QStringLiteral("one two one two"));

    // Typing replaces the match, and is saved as any typing is.
    QTest::keyClicks(editor, QStringLiteral("six"));
    QCOMPARE(editor->GetText(), QStringLiteral("one two one six"));
    browser->FinishSaves();
    QFile file(PagesFolder() + QStringLiteral("FrontPage"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("one two one six"));

    // Once the text is gone, F3 opens the find line to say so.
    QTest::keyClick(editor, Qt::Key_Home);
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(editor, Qt::Key_Delete);
    QCOMPARE(editor->GetText(), QStringLiteral("one six"));
    QTest::keyClick(editor, Qt::Key_F3);
    QVERIFY(box->isVisible());
    QVERIFY(FindStatus(*browser)->text().contains(QStringLiteral("Not found")));
    // Escape in the find line closes only the line.
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(browser->isVisible());
    QVERIFY(!box->isVisible());
}

void NavigationTest::findScrollsMatchIntoView()
{
    QByteArray text;
    for (int line = 1; line <= 400; ++line)
        text += "Line " + QByteArray::number(line) + (line == 350 ? " needle\n" : "\n");
    WritePage(QStringLiteral("FrontPage"), text);
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(FindBox(*browser), QStringLiteral("needle"));
    QApplication::processEvents();
    QCOMPARE(editor->GetSelStart(), int(QString::fromLatin1(text).indexOf(u"needle")));
    QVERIFY(editor->viewport()->rect().contains(editor->cursorRect()));
    QVERIFY(editor->verticalScrollBar()->value() > 300);
}

void NavigationTest::findLineFindsAgainAfterAChangeOutside_data()
{
    QTest::addColumn<QByteArray>("written");
    // Where the match is now, -1 for none.
    QTest::addColumn<int>("found");

    QTest::newRow("the match gone: not found, nothing selected")
        << QByteArray("hay pin hay rest") << -1;
    QTest::newRow("the match moved down: found there")
        << QByteArray("new line\nhay needle hay") << 13;
}

void NavigationTest::findLineFindsAgainAfterAChangeOutside()
{
    QFETCH(QByteArray, written);
    QFETCH(int, found);

    WritePage(QStringLiteral("FrontPage"), "hay needle hay");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 0);
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* box = FindBox(*browser);
    QTest::keyClicks(box, QStringLiteral("needle"));
    QCOMPARE(editor->GetSelStart(), 4);
    QCOMPARE(editor->GetSelLength(), 6);

    WritePage(QStringLiteral("FrontPage"), written);
    QTRY_COMPARE(editor->GetText(), QString::fromLatin1(written));
    QVERIFY(box->hasFocus());
    if (found < 0) {
        QCOMPARE(editor->GetSelLength(), 0);
        QVERIFY(FindStatus(*browser)->text().contains(QStringLiteral("Not found")));
    } else {
        QCOMPARE(editor->GetSelStart(), found);
        QCOMPARE(editor->GetSelLength(), 6);
        QVERIFY(!FindStatus(*browser)->text().contains(QStringLiteral("Not found")));
    }
}

void NavigationTest::searchListsPagesHoldingEveryWord_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("an empty box lists every page in name order")
        << QString()
        << QStringList { "CafeList", "FrontPage", "GardenNotes", "ToolShed", "Zebra", "apple" };
    QTest::newRow("a word in any case") << "tomatoes" << QStringList { "GardenNotes", "Zebra" };
    QTest::newRow("every word must be there") << "tomatoes spring" << QStringList { "GardenNotes" };
    QTest::newRow("a word may be in the name, another in the text")
        << "zebra caf" << QStringList { "Zebra" };
    QTest::newRow("a word within a name") << "note" << QStringList { "FrontPage", "GardenNotes" };
    QTest::newRow("case beyond ASCII") << "caf\u00E9" << QStringList { "CafeList", "Zebra" };
    QTest::newRow("capitals beyond ASCII") << "CAF\u00C9 LAIT" << QStringList { "CafeList" };
    QTest::newRow("white space around and between words")
        << "  rake   spade " << QStringList { "ToolShed" };
    QTest::newRow("a word no page holds") << "tomatoes xylophone" << QStringList();
}

void NavigationTest::searchListsPagesHoldingEveryWord()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, listed);

    WriteSearchPages();
    auto browser = Start();
    InSearch(*browser, [&](Search& dialog) {
        auto* words = dialog.findChild<QLineEdit*>(QStringLiteral("Words"));
        QVERIFY(words->hasFocus());
        Type(words, typed);
        QVERIFY(WaitForList(dialog));
        QCOMPARE(Listed(dialog), listed);
        auto* pages = dialog.findChild<QListWidget*>(QStringLiteral("Pages"));
        QCOMPARE(pages->currentRow(), listed.isEmpty() ? -1 : 0);
        QTest::keyClick(words, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
}

void NavigationTest::searchOpensTheSelectedPage_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("caption");

    QTest::newRow("Enter opens the first page found") << "enter"
                                                      << "GardenNotes";
    QTest::newRow("Down moves the selection from the box") << "down, enter"
                                                           << "ToolShed";
    QTest::newRow("Up moves it back") << "down, down, up, enter"
                                      << "ToolShed";
    QTest::newRow("a double click opens a page") << "double click"
                                                 << "ToolShed";
    QTest::newRow("Escape opens nothing") << "escape"
                                          << "FrontPage";
}

void NavigationTest::searchOpensTheSelectedPage()
{
    QFETCH(QString, how);
    QFETCH(QString, caption);

    WriteSearchPages();
    auto browser = Start();
    InSearch(*browser, [&](Search& dialog) {
        auto* words = dialog.findChild<QLineEdit*>(QStringLiteral("Words"));
        auto* pages = dialog.findChild<QListWidget*>(QStringLiteral("Pages"));
        Type(words, QStringLiteral("an"));
        QVERIFY(WaitForList(dialog));
        QCOMPARE(Listed(dialog), QStringList({ "GardenNotes", "ToolShed", "Zebra" }));
        for (const QString& step : how.split(QStringLiteral(", "))) {
            if (step == QStringLiteral("down"))
                QTest::keyClick(words, Qt::Key_Down);
            else if (step == QStringLiteral("up"))
                QTest::keyClick(words, Qt::Key_Up);
            else if (step == QStringLiteral("enter"))
                QTest::keyClick(words, Qt::Key_Return);
            else if (step == QStringLiteral("escape"))
                QTest::keyClick(words, Qt::Key_Escape);
            else {
                const QRect item = pages->visualItemRect(pages->item(1));
                // A real double click starts with a press of its own.
                QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, item.center());
                QTest::mouseDClick(pages->viewport(), Qt::LeftButton, {}, item.center());
            }
            if (dialog.isVisible())
                QVERIFY(words->hasFocus());
        }
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(browser->Caption(), caption);
    if (caption == QStringLiteral("FrontPage"))
        return;
    // A search result is a step: back goes to the page before it.
    Back(Editor(*browser));
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));

    // The next search lists what the pages hold then.
    WritePage(QStringLiteral("NewPage"), "beans and more");
    InSearch(*browser, [&](Search& dialog) {
        auto* words = dialog.findChild<QLineEdit*>(QStringLiteral("Words"));
        QCOMPARE(words->selectedText(), QStringLiteral("an"));
        QVERIFY(WaitForList(dialog));
        QCOMPARE(Listed(dialog), QStringList({ "GardenNotes", "NewPage", "ToolShed", "Zebra" }));
        QTest::keyClick(words, Qt::Key_Escape);
    });
}

void NavigationTest::searchEnterRightAfterTypingOpensWhatTheWordsFind_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("caption");

    QTest::newRow("Enter opens the first page the word finds")
        << QList<int> { Qt::Key_Return } << "GardenNotes";
    // The moves are made in the list of the words typed, not in the list
    // shown before it, which the word's own list then replaces.
    QTest::newRow("Down moves in the list the word finds")
        << QList<int> { Qt::Key_Down, Qt::Key_Return } << "Zebra";
    QTest::newRow("Down, Down and Up move in it in turn")
        << QList<int> { Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return } << "GardenNotes";
}

void NavigationTest::searchEnterRightAfterTypingOpensWhatTheWordsFind()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, caption);

    // Each keystroke starts a search and abandons the one before; the keys
    // after the word come before any of them is done. What opens is what the
    // whole word finds, never a page that only a part of it found ("t" finds
    // CafeList first).
    WriteSearchPages();
    for (int i = 0; i < 200; ++i)
        WritePage(QStringLiteral("Filler%1").arg(i, 3, 10, QLatin1Char('0')),
            QByteArray("Some text to read about the garden, the town and the trees.\n")
                .repeated(50));
    auto browser = Start();
    InSearch(*browser, [&](Search& dialog) {
        auto* words = dialog.findChild<QLineEdit*>(QStringLiteral("Words"));
        // The whole index is listed, with its first entry selected.
        QVERIFY(WaitForList(dialog));
        QTest::keyClicks(words, QStringLiteral("tomatoes"));
        QVERIFY(dialog.IsSearching());
        for (const int key : keys)
            QTest::keyClick(words, Qt::Key(key));
        QVERIFY(QTest::qWaitFor([&dialog] { return !dialog.isVisible(); }, 10000));
    });
    QCOMPARE(browser->Caption(), caption);
}

void NavigationTest::searchStopsAtUnreadablePage()
{
    if (!UnreadableFile::Possible())
        QSKIP("this system cannot make a file that opens but cannot be read");
    WriteSearchPages();
    auto browser = Start();
    auto unreadable = std::make_unique<UnreadableFile>(PagesFolder() + QStringLiteral("ToolShed"));
    InSearch(*browser, [&](Search& dialog) {
        auto* words = dialog.findChild<QLineEdit*>(QStringLiteral("Words"));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("Label1"));
        Type(words, QStringLiteral("tomatoes"));
        QVERIFY(WaitForList(dialog));
        // As the backlinks do: the page is named, and no list is given as if
        // it were whole.
        QVERIFY2(label->toolTip().startsWith(QStringLiteral("Could not search: ToolShed: ")),
            qPrintable(label->toolTip()));
        QCOMPARE(label->styleSheet(), QStringLiteral("color: red"));
        QCOMPARE(Listed(dialog), QStringList());
        QTest::keyClick(words, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        // Readable again, the next keystroke lists the pages.
        unreadable.reset();
        QTest::keyClick(words, Qt::Key_Backspace);
        QVERIFY(WaitForList(dialog));
        QCOMPARE(Listed(dialog), QStringList({ "GardenNotes", "Zebra" }));
        QCOMPARE(label->toolTip(), QString());
        QCOMPARE(label->styleSheet(), QString());
        QTest::keyClick(words, Qt::Key_Escape);
    });
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
}

QTEST_MAIN(NavigationTest)
#include "navigation_test.moc"
