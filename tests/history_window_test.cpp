// The history in the running window: Ctrl+H lists a page's earlier versions,
// Enter or Restore brings one back as one edit that Ctrl+Z undoes, a deleted
// page comes back from its own name, and a history that cannot be opened is
// told on the line under the editor while every key is still saved. Pages are
// written and read from outside, as another program would.

#include "editor/rich_text_box.h"
#include "store/page_history.h"
#include "window_test_support.h"
#include "windows/browser.h"
#include "windows/history.h"
#include "windows/search.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// What the History dialog showed when it opened.
struct Shown {
    bool open = false;
    QString caption;
    // Each entry's columns: when, why, size.
    QList<QStringList> entries;
    int selected = -1;
    QString text;
};

Shown Look(History& dialog)
{
    Shown shown;
    shown.open = true;
    shown.caption = dialog.windowTitle();
    auto* versions = dialog.findChild<QTreeWidget*>(QStringLiteral("Versions"));
    for (int i = 0; i < versions->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = versions->topLevelItem(i);
        shown.entries.append({ item->text(0), item->text(1), item->text(2) });
    }
    shown.selected = versions->indexOfTopLevelItem(versions->currentItem());
    shown.text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text"))->toPlainText();
    return shown;
}

QStringList Reasons(const Shown& shown)
{
    QStringList reasons;
    for (const QStringList& entry : shown.entries)
        reasons << entry.value(1);
    return reasons;
}

} // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void selectAllAndTypeComesBack();
    void versionsShowNewestFirst();
    void restoreIsOneEditThatCtrlZUndoes_data();
    void restoreIsOneEditThatCtrlZUndoes();
    void emptiedPageComesBackFromItsName();
    void deletedPageIsFoundInTheSearch();
    void textSavedOverAnotherProgramsIsKept();
    void historyThatCannotBeOpenedIsToldOnce();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    QString Store() const { return PageHistory::Beside(m_folders.ProgramFolder()); }
    void Write(const QString& name, const QByteArray& content)
    {
        WritePage(PagesFolder(), name, content);
    }
    // Presses Ctrl+H in the editor; Act runs on the dialog once it is open
    // and active, and gets what it showed. Gives what it showed.
    Shown WithHistory(Browser& browser, const std::function<void(History&)>& act);

    WindowTestFolders m_folders { QStringLiteral("QuilloryHistoryTest") };
};

void HistoryWindowTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void HistoryWindowTest::cleanupTestCase()
{
    m_folders.EndRun();
}

void HistoryWindowTest::init()
{
    QVERIFY(m_folders.BeginTest(true));
}

void HistoryWindowTest::cleanup()
{
    m_folders.EndTest();
}

Shown HistoryWindowTest::WithHistory(Browser& browser, const std::function<void(History&)>& act)
{
    Shown shown;
    bool seen = false;
    WhenModalOpens<History>(this, seen, [&](History& dialog) {
        // The list shows at once, the first version's text right after.
        auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text"));
        auto* versions = dialog.findChild<QTreeWidget*>(QStringLiteral("Versions"));
        if (!QTest::qWaitFor([&] {
                return versions->topLevelItemCount() == 0 || !text->toPlainText().isEmpty();
            }))
            qWarning("the first version's text is not shown");
        shown = Look(dialog);
        act(dialog);
    });
    QTest::keyClick(Editor(browser), Qt::Key_H, Qt::ControlModifier);
    if (!seen)
        qWarning("the History dialog did not open");
    return shown;
}

// The first of the cases from outside: select all, type a key, quit, start
// again, and the text is one Ctrl+H and Enter away.
void HistoryWindowTest::selectAllAndTypeComesBack()
{
    Write(QStringLiteral("FrontPage"), "Precious notes here.");
    {
        auto browser = Start();
        RichTextBox* editor = Editor(*browser);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("x"));
        QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("x"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!browser->isVisible());
    }
    auto browser = Start();
    // Moved, the window comes back over the main window, which it covers
    // whole.
    browser->move(browser->pos() + QPoint(40, 30));
    QRect over;
    const Shown shown = WithHistory(*browser, [&over](History& dialog) {
        over = dialog.frameGeometry();
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QVERIFY(shown.open);
    QCOMPARE(over, browser->frameGeometry());
    QCOMPARE(shown.caption, QStringLiteral("History"));
    QCOMPARE(Reasons(shown), QStringList { QStringLiteral("Before a large edit") });
    QCOMPARE(shown.selected, 0);
    QCOMPARE(shown.text, QStringLiteral("Precious notes here."));
    QCOMPARE(Editor(*browser)->GetText(), QStringLiteral("Precious notes here."));
    QCOMPARE(
        ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("Precious notes here."));
}

void HistoryWindowTest::versionsShowNewestFirst()
{
    // Versions from before, as the writer of another run kept them.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        PageHistory history(Store());
        history.Keep({ "FrontPage", "oldest", VersionReason::FirstChange, now - 3'600'000 });
        history.Keep({ "FrontPage", QByteArray(2'500, 'w'), VersionReason::Typing, now - 60'000 });
        history.Keep({ "FrontPage", "as it is now", VersionReason::Typing, now - 1'000 });
        history.Keep({ "OtherPage", "not this page's", VersionReason::Typing, now });
    }
    Write(QStringLiteral("FrontPage"), "as it is now");
    auto browser = Start();
    const Shown shown = WithHistory(*browser, [](History& dialog) {
        // Down shows the one before; Escape leaves everything as it was.
        QTest::keyClick(dialog.findChild<QTreeWidget*>(QStringLiteral("Versions")), Qt::Key_Down);
        QCOMPARE(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text"))->toPlainText(),
            QStringLiteral("oldest"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // The text the page has now is none of them.
    QCOMPARE(shown.entries.size(), 2);
    QCOMPARE(Reasons(shown),
        (QStringList {
            QStringLiteral("While typing"), QStringLiteral("Before the first change") }));
    QCOMPARE(shown.text, QString(2'500, u'w'));
    const QLocale locale;
    QVERIFY2(shown.entries[0][0].startsWith(locale.toString(
                 QDateTime::fromMSecsSinceEpoch(now - 60'000).date(), QLocale::ShortFormat)),
        qPrintable(shown.entries[0][0]));
    QCOMPARE(shown.entries[0][2],
        locale.formattedDataSize(2'500, 1, QLocale::DataSizeTraditionalFormat));
    QCOMPARE(shown.entries[1][2], QStringLiteral("6 bytes"));
    QCOMPARE(Editor(*browser)->GetText(), QStringLiteral("as it is now"));
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("as it is now"));
}

void HistoryWindowTest::restoreIsOneEditThatCtrlZUndoes_data()
{
    QTest::addColumn<bool>("button");
    QTest::newRow("Enter") << false;
    QTest::newRow("the Restore button") << true;
}

void HistoryWindowTest::restoreIsOneEditThatCtrlZUndoes()
{
    QFETCH(bool, button);
    // Line breaks of every kind come back as they were.
    const QByteArray earlier = "one\r\ntwo\rthree\nfour";
    PageHistory(Store()).Keep(
        { "FrontPage", earlier, VersionReason::Typing, QDateTime::currentMSecsSinceEpoch() });
    Write(QStringLiteral("FrontPage"), "now");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 3);
    QTest::keyClicks(editor, QStringLiteral(" typed"));
    FinishSaves();
    const Shown listed = WithHistory(*browser, [button](History& dialog) {
        // The newest is the page as it was before this run changed it.
        QTest::keyClick(dialog.findChild<QTreeWidget*>(QStringLiteral("Versions")), Qt::Key_Down);
        if (button)
            QTest::mouseClick(
                dialog.findChild<QPushButton*>(QStringLiteral("Restore")), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QCOMPARE(Reasons(listed),
        (QStringList {
            QStringLiteral("Before the first change"), QStringLiteral("While typing") }));
    QCOMPARE(editor->GetText(), QString::fromLatin1(earlier));
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), earlier);
    // One Ctrl+Z takes the whole restore back, and that is saved too; the
    // typing before it is still its own edit.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->GetText(), QStringLiteral("now typed"));
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("now typed"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->GetText(), QStringLiteral("now"));
    // The text the restore replaced is in the history.
    const Shown shown = WithHistory(*browser, [](History& dialog) { dialog.reject(); });
    QVERIFY(Reasons(shown).contains(QStringLiteral("Before a restore")));
}

// The second case from outside: a page emptied, which deletes its file, shows
// the placeholder; Ctrl+H there lists what it had, and Enter makes it again.
void HistoryWindowTest::emptiedPageComesBackFromItsName()
{
    Write(QStringLiteral("GardenNotes"), "Beans, then tomatoes.");
    Write(QStringLiteral("FrontPage"), "See GardenNotes.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 6);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
    FinishSaves();
    QVERIFY(!QFileInfo::exists(PagesFolder() + QStringLiteral("GardenNotes")));
    // Away and back: the page shows the placeholder.
    QTest::keyClick(editor, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(editor, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(
        editor->GetText(), QStringLiteral("This page has not been created. Type some text here."));
    const Shown shown
        = WithHistory(*browser, [](History& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); });
    QCOMPARE(Reasons(shown), QStringList { QStringLiteral("Before the page was deleted") });
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("GardenNotes")),
        QByteArray("Beans, then tomatoes."));
    QCOMPARE(editor->GetText(), QStringLiteral("Beans, then tomatoes."));
}

// A deleted page is listed after the others in the Search dialog, marked;
// Enter opens it, and Ctrl+H there brings it back.
void HistoryWindowTest::deletedPageIsFoundInTheSearch()
{
    Write(QStringLiteral("FrontPage"), "Welcome.");
    Write(QStringLiteral("GardenNotes"), "Beans.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    QVERIFY(browser->OpenPage(QStringLiteral("GardenNotes")));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("delete"));
    FinishSaves();
    QVERIFY(!QFileInfo::exists(PagesFolder() + QStringLiteral("GardenNotes")));
    QVERIFY(browser->OpenPage(QStringLiteral("FrontPage")));

    QStringList listed;
    bool seen = false;
    WhenModalOpens<Search>(this, seen, [&](Search& dialog) {
        auto* pages = dialog.findChild<QListWidget*>(QStringLiteral("Pages"));
        // The empty box lists every page, the deleted one last.
        if (!QTest::qWaitFor([&] { return !dialog.IsSearching() && pages->count() == 2; }))
            qWarning("the list is not whole");
        for (int i = 0; i < pages->count(); ++i)
            listed << pages->item(i)->text();
        QTest::keyClicks(
            dialog.findChild<QLineEdit*>(QStringLiteral("Words")), QStringLiteral("beans"));
        QTest::keyClick(dialog.findChild<QLineEdit*>(QStringLiteral("Words")), Qt::Key_Return);
        if (!QTest::qWaitFor([&dialog] { return !dialog.isVisible(); }))
            qWarning("the Search dialog stayed open");
    });
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(seen);
    QCOMPARE(listed,
        (QStringList { QStringLiteral("FrontPage"), QStringLiteral("GardenNotes (deleted)") }));
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    // Typed over, "delete" left versions of a part of it too, as fast as the
    // writer took the keys: the page's own text is further down.
    WithHistory(*browser, [](History& dialog) {
        auto* versions = dialog.findChild<QTreeWidget*>(QStringLiteral("Versions"));
        auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text"));
        for (int i = 0; i < versions->topLevelItemCount() && text->toPlainText() != u"Beans."; ++i)
            QTest::keyClick(versions, Qt::Key_Down);
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("GardenNotes")), QByteArray("Beans."));
}

// The third case from outside: another program changes the sentence being
// typed, and the text saved over it is one Ctrl+H away.
void HistoryWindowTest::textSavedOverAnotherProgramsIsKept()
{
    Write(QStringLiteral("FrontPage"), "Buy milk.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 8);
    QTest::keyClicks(editor, QStringLiteral("s"));
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("Buy milks."));
    Write(QStringLiteral("FrontPage"), "Buy bread.");
    // Should a question come, its answer keeps the text typed.
    AnswerWhenAsked(browser.get(), [](QMessageBox& box) { box.defaultButton()->click(); });
    QTest::keyClicks(editor, QStringLiteral(" now"));
    FinishSaves();
    QTRY_COMPARE(
        ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("Buy milks now."));
    const Shown shown = WithHistory(*browser, [](History& dialog) {
        auto* versions = dialog.findChild<QTreeWidget*>(QStringLiteral("Versions"));
        QCOMPARE(versions->topLevelItem(0)->text(1), QStringLiteral("From another program"));
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QCOMPARE(shown.text, QStringLiteral("Buy bread."));
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("Buy bread."));
}

void HistoryWindowTest::historyThatCannotBeOpenedIsToldOnce()
{
    // A folder where the store's file would be.
    QVERIFY(QDir().mkpath(Store()));
    Write(QStringLiteral("FrontPage"), "before");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 6);
    QTest::keyClicks(editor, QStringLiteral(" and after"));
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("before and after"));
    QLabel* line = HintLine(*browser);
    QVERIFY2(line->toolTip().startsWith(QStringLiteral("The history is off: ")),
        qPrintable(line->toolTip()));
    // Typing goes on and is saved; Ctrl+H says why it shows nothing.
    QTest::keyClicks(editor, QStringLiteral("!"));
    QCOMPARE(ReadPage(PagesFolder(), QStringLiteral("FrontPage")), QByteArray("before and after!"));
    QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
    QVERIFY2(
        HintLine(*browser)->toolTip().startsWith(QStringLiteral("Could not show the history: ")),
        qPrintable(HintLine(*browser)->toolTip()));
}

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
