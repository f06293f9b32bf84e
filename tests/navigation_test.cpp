// End-to-end tests of finding one's way in the running program: going back
// and forward through the pages shown, finding text in the page, and
// searching every page. They drive the real widgets with keys and mouse
// clicks, in a temporary program folder with the settings in a temporary
// location.

#include "backlinks.h"
#include "browser.h"
#include "platform/program_folder.h"
#include "platform/rich_text_box.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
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

private:
    QString PagesFolder() const { return m_programFolder + QStringLiteral("/pages/"); }
    void WritePage(const QString& name, const QByteArray& content);
    std::unique_ptr<Browser> Start();
    static RichTextBox* Editor(Browser& browser);
    static QLabel* HintLine(Browser& browser);
    static void PlaceCaret(RichTextBox* editor, int position);
    static void Back(RichTextBox* editor);
    static void Forward(RichTextBox* editor);
    // Runs action on the modal window of type T once it is open, and closes
    // it afterwards so that a failing test cannot hang.
    template <typename T> void WhenModalOpens(std::function<void(T&)> action);

    QTemporaryDir m_settings;
    const QString m_store
        = QStringLiteral("QuilloryTest-%1")
              .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_programFolder;
    bool m_modalSeen = false;
};

void NavigationTest::initTestCase()
{
    QVERIFY(m_settings.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    SetSettingsStoreForTesting(m_store);
    QApplication::setQuitOnLastWindowClosed(false);
}

void NavigationTest::cleanupTestCase()
{
    SetSettingsStoreForTesting(QString());
}

void NavigationTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_programFolder = m_root->path() + QStringLiteral("/Wiki");
    QVERIFY(QDir().mkpath(m_programFolder));
    SetProgramFolderForTesting(m_programFolder);
    RemoveSettingsStoreForTesting(m_store);
    m_modalSeen = false;
}

void NavigationTest::cleanup()
{
    SetProgramFolderForTesting(QString());
    RemoveSettingsStoreForTesting(m_store);
}

void NavigationTest::WritePage(const QString& name, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(PagesFolder()));
    QFile file(PagesFolder() + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

std::unique_ptr<Browser> NavigationTest::Start()
{
    auto browser = std::make_unique<Browser>();
    browser->show();
    if (!QTest::qWaitForWindowExposed(browser.get()))
        qWarning("main window not exposed");
    return browser;
}

RichTextBox* NavigationTest::Editor(Browser& browser)
{
    return browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
}

// The line under the editor, once the saves typed so far have told what
// became of them (the page saves on a thread of its own).
QLabel* NavigationTest::HintLine(Browser& browser)
{
    browser.FinishSaves();
    return browser.findChild<QLabel*>(QStringLiteral("Label1"));
}

void NavigationTest::PlaceCaret(RichTextBox* editor, int position)
{
    editor->SetSelStart(position);
    editor->SetSelLength(0);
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
    QTimer::singleShot(0, this, [this, action] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window) {
            qWarning("the expected window is not open");
            return;
        }
        m_modalSeen = true;
        action(*window);
        if (window->isVisible()) {
            qWarning("the window stayed open; closing it");
            window->close();
        }
    });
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

QTEST_MAIN(NavigationTest)
#include "navigation_test.moc"
