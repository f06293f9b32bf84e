// End-to-end tests of the windows that keep links right: the rename dialog
// (F2), completing a link (Ctrl+Space) and the wanted and orphan pages
// (Ctrl+Shift+W, Ctrl+Shift+O). They drive the real widgets with keys, in a
// temporary program folder with the settings in a temporary location, and
// check every page file byte for byte against what the test's own keys make.

#include "editor/rich_text_box.h"
#include "platform/settings_store.h"
#include "store/page_rename.h"
#include "store/rename_journal.h"
#include "window_test_support.h"
#include "windows/browser.h"
#include "windows/completion.h"
#include "windows/link_lists.h"
#include "windows/rename.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

using Files = QMap<QString, QByteArray>;

} // namespace

class LinkWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void renameChangesThePageAndEveryLinkAndNothingElse();
    void renameRefusedOrCancelledChangesNothing_data();
    void renameRefusedOrCancelledChangesNothing();
    void keysTypedWhileRenamingGoToThePage();
    void startFinishesAnInterruptedRename();
    void renameInAnotherWindowIsFollowed_data();
    void renameInAnotherWindowIsFollowed();
    void goingBackFindsAPageRenamedInAnotherWindow();
    void completionNarrowsAsTypedAndTakesAName();
    void completionOfOnePageOrNoneAsksNothing();
    void wantedAndOrphanPagesOpenTheOneSelected_data();
    void wantedAndOrphanPagesOpenTheOneSelected();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    void WritePage(const QString& name, const QByteArray& content) const;
    // Every file in the pages folder with its bytes, once the window has
    // saved what was typed.
    Files PagesNow() const;
    QString StoredPage() const;
    // Runs action on the modal window of type T once it is open, and closes
    // it afterwards so that a failing test cannot hang.
    template <typename T> void WhenModalOpens(std::function<void(T&)> action);
    static Completion* CompletionOf(Browser& browser);

    WindowTestFolders m_folders { QStringLiteral("QuilloryLinkTest") };
    bool m_modalSeen = false;
};

void LinkWindowsTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void LinkWindowsTest::cleanupTestCase()
{
    m_folders.EndRun();
}

void LinkWindowsTest::init()
{
    QVERIFY(m_folders.BeginTest(true));
    m_modalSeen = false;
}

void LinkWindowsTest::cleanup()
{
    m_folders.EndTest();
}

void LinkWindowsTest::WritePage(const QString& name, const QByteArray& content) const
{
    ::WritePage(PagesFolder(), name, content);
}

Files LinkWindowsTest::PagesNow() const
{
    FinishSaves();
    Files files;
    for (const QString& name : QDir(PagesFolder()).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, ReadPage(PagesFolder(), name));
    return files;
}

QString LinkWindowsTest::StoredPage() const
{
    return GetSetting(QStringLiteral("Quillory"), QFileInfo(m_folders.ProgramFolder()).fileName(),
        QStringLiteral("Page"), QStringLiteral("<absent>"));
}

template <typename T> void LinkWindowsTest::WhenModalOpens(std::function<void(T&)> action)
{
    ::WhenModalOpens<T>(this, m_modalSeen, std::move(action));
}

Completion* LinkWindowsTest::CompletionOf(Browser& browser)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* completion = qobject_cast<Completion*>(window);
            completion && completion->parentWidget() == &browser)
            return completion;
    }
    return nullptr;
}

// F2 on a page whose last key is not yet saved: the dialog holds the name,
// all selected; a new name and Enter rename the page file and every link to
// it, and nothing else: not a longer word, not a line break, not a byte
// around the word. The window then shows the page under its new name, the
// caret where it was, back and forward know the name, and it is the page
// stored.
void LinkWindowsTest::renameChangesThePageAndEveryLinkAndNothingElse()
{
    WritePage(QStringLiteral("FrontPage"), "See GardenNotes.\r\nAnd GardenNotesOld.\r\n");
    WritePage(QStringLiteral("GardenNotes"), "Beans\nBack to GardenNotes\n");
    WritePage(QStringLiteral("ToolShed"), "caf\xE9 GardenNotes\xA0GardenNotes_2\r");
    WritePage(QStringLiteral("Unrelated"), "GardenNote and GardenPlanned\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 5);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    PlaceCaret(editor, 5);
    QTest::keyClicks(editor, QStringLiteral(" and peas"));

    WhenModalOpens<Rename>([](Rename& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Rename"));
        auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("NewName"));
        QCOMPARE(box->text(), QStringLiteral("GardenNotes"));
        QCOMPARE(box->selectedText(), QStringLiteral("GardenNotes"));
        QTest::keyClicks(box, QStringLiteral("GardenPlan"));
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
    });
    QTest::keyClick(editor, Qt::Key_F2);
    QVERIFY(m_modalSeen);

    QCOMPARE(browser->Caption(), QStringLiteral("GardenPlan"));
    QCOMPARE(editor->GetText(), QStringLiteral("Beans and peas\nBack to GardenPlan\n"));
    QCOMPARE(editor->GetSelStart(), 14);
    QCOMPARE(PagesNow(),
        (Files { { QStringLiteral("FrontPage"), "See GardenPlan.\r\nAnd GardenNotesOld.\r\n" },
            { QStringLiteral("GardenPlan"), "Beans and peas\nBack to GardenPlan\n" },
            { QStringLiteral("ToolShed"), "caf\xE9 GardenPlan\xA0GardenNotes_2\r" },
            { QStringLiteral("Unrelated"), "GardenNote and GardenPlanned\n" } }));
    QCOMPARE(StoredPage(), QStringLiteral("GardenPlan"));
    QVERIFY(!QFile::exists(RenameJournal::Location()));

    // Typing goes on into the page under its new name.
    QTest::keyClicks(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetText(), QStringLiteral("See GardenPlan.\r\nAnd GardenNotesOld.\r\n"));
    QTest::keyClick(editor, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenPlan"));
    QCOMPARE(PagesNow().value(QStringLiteral("GardenPlan")),
        QByteArray("Beans and peas!\nBack to GardenPlan\n"));
    QCOMPARE(PagesNow().size(), 4);
}

void LinkWindowsTest::renameRefusedOrCancelledChangesNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("said");

    QTest::newRow("no wiki word") << QStringLiteral("Garden plan") << int(Qt::Key_Return)
                                  << QStringLiteral("A page name must be a wiki word");
    QTest::newRow("another page's name")
        << QStringLiteral("ToolShed") << int(Qt::Key_Return)
        << QStringLiteral("There is a page named ToolShed already");
    QTest::newRow("Escape cancels")
        << QStringLiteral("GardenPlan") << int(Qt::Key_Escape) << QString();
}

// A name refused leaves the dialog open, the reason on its own line and
// every file as it was; Escape closes it without a change.
void LinkWindowsTest::renameRefusedOrCancelledChangesNothing()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, said);
    WritePage(QStringLiteral("FrontPage"), "See GardenNotes.");
    WritePage(QStringLiteral("GardenNotes"), "Beans.");
    WritePage(QStringLiteral("ToolShed"), "Spades.");
    SaveSetting(QStringLiteral("Quillory"), QFileInfo(m_folders.ProgramFolder()).fileName(),
        QStringLiteral("Page"), QStringLiteral("GardenNotes"));
    const Files before = PagesNow();
    auto browser = Start();

    WhenModalOpens<Rename>([&](Rename& dialog) {
        auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("NewName"));
        auto* line = dialog.findChild<QLabel*>(QStringLiteral("Label1"));
        const QString hint = line->text();
        QTest::keyClicks(box, typed);
        QTest::keyClick(box, Qt::Key(key));
        if (said.isEmpty()) {
            QVERIFY(!dialog.isVisible());
            return;
        }
        QVERIFY(dialog.isVisible());
        QVERIFY2(line->toolTip().startsWith(said), qPrintable(line->toolTip()));
        // Whole on the line, which takes two rows for it.
        QCOMPARE(line->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), line->toolTip());
        QVERIFY(line->styleSheet().contains(QStringLiteral("red")));
        // Another name is another try: the line goes back to its hint.
        QTest::keyClicks(box, QStringLiteral("x"));
        QCOMPARE(line->text(), hint);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::keyClick(Editor(*browser), Qt::Key_F2);
    QVERIFY(m_modalSeen);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    QCOMPARE(PagesNow(), before);
    QVERIFY(!QFile::exists(RenameJournal::Location()));
}

// Keys that wait while the rename runs (the dialog had them, as it still had
// the focus) are the user's typing in the page: they go to the editor, after
// the caret, under the page's new name.
void LinkWindowsTest::keysTypedWhileRenamingGoToThePage()
{
    WritePage(QStringLiteral("FrontPage"), "See GardenNotes.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 3);
    WhenModalOpens<Rename>([](Rename& dialog) {
        auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("NewName"));
        QTest::keyClicks(box, QStringLiteral("StartPage"));
        // Typed after Enter, still waiting when the rename ends.
        for (const char c : { ',', ' ', 'o', 'k' }) {
            QCoreApplication::postEvent(
                box, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c))));
        }
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::keyClick(editor, Qt::Key_F2);
    QVERIFY(m_modalSeen);
    QTRY_COMPARE(editor->GetText(), QStringLiteral("See, ok GardenNotes."));
    QCOMPARE(browser->Caption(), QStringLiteral("StartPage"));
    QCOMPARE(PagesNow(), (Files { { QStringLiteral("StartPage"), "See, ok GardenNotes." } }));
}

// A rename that a kill cut short, after its page file moved: the next start
// finishes it before it opens the page stored, which it opens under its new
// name.
void LinkWindowsTest::startFinishesAnInterruptedRename()
{
    WritePage(QStringLiteral("GardenPlan"), "Beans, GardenNotes.");
    WritePage(QStringLiteral("FrontPage"), "See GardenNotes.");
    SaveSetting(QStringLiteral("Quillory"), QFileInfo(m_folders.ProgramFolder()).fileName(),
        QStringLiteral("Page"), QStringLiteral("GardenNotes"));
    RenameJournal {
        QStringLiteral("GardenNotes"), QStringLiteral("GardenPlan"), false,
        { QStringLiteral("GardenPlan"), QStringLiteral("FrontPage") }
    }.Write();
    auto browser = Start();
    QCOMPARE(browser->Caption(), QStringLiteral("GardenPlan"));
    QCOMPARE(Editor(*browser)->GetText(), QStringLiteral("Beans, GardenPlan."));
    QCOMPARE(PagesNow(),
        (Files { { QStringLiteral("FrontPage"), "See GardenPlan." },
            { QStringLiteral("GardenPlan"), "Beans, GardenPlan." } }));
    QVERIFY(!QFile::exists(RenameJournal::Location()));
}

void LinkWindowsTest::renameInAnotherWindowIsFollowed_data()
{
    QTest::addColumn<QStringList>("renames");
    QTest::addColumn<bool>("remade");
    QTest::addColumn<QString>("caption");

    QTest::newRow("renamed") << QStringList { QStringLiteral("GardenPlan") } << false
                             << QStringLiteral("GardenPlan");
    // Where file names ignore case, the file keeps its place; saved under
    // the old name, it would take the old case again.
    QTest::newRow("only the case")
        << QStringList { QStringLiteral("GarDenNotes") } << false << QStringLiteral("GarDenNotes");
    QTest::newRow("renamed twice")
        << QStringList { QStringLiteral("GardenPlan"), QStringLiteral("GardenBeds") } << false
        << QStringLiteral("GardenBeds");
    // The page shown is another file of the old name, made after the rename:
    // deleted, it is no page renamed.
    QTest::newRow("made again after a rename, then deleted")
        << QStringList { QStringLiteral("GardenPlan") } << true << QStringLiteral("GardenNotes");
}

// Another window of the program renames the page this one shows: this one
// follows it to its new name, the page's text as the rename left it, and the
// next key goes into the page under that name; the old name is not made
// again beside every link that now names the new one.
void LinkWindowsTest::renameInAnotherWindowIsFollowed()
{
    QFETCH(QStringList, renames);
    QFETCH(bool, remade);
    QFETCH(QString, caption);
    WritePage(QStringLiteral("FrontPage"), "See GardenNotes.");
    WritePage(QStringLiteral("GardenNotes"), "Beans, GardenNotes.");
    SaveSetting(QStringLiteral("Quillory"), QFileInfo(m_folders.ProgramFolder()).fileName(),
        QStringLiteral("Page"), QStringLiteral("GardenNotes"));
    const auto renameAll = [&renames] {
        QString from = QStringLiteral("GardenNotes");
        for (const QString& to : renames) {
            PageRename(from, to).Carry();
            from = to;
        }
    };
    if (remade) {
        renameAll();
        WritePage(QStringLiteral("GardenNotes"), "Peas.");
    }
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    PlaceCaret(editor, 0);

    if (remade) {
        QVERIFY(QFile::remove(PagesFolder() + QStringLiteral("GardenNotes")));
        // The notice, and a poll after it.
        QTest::qWait(1500);
        QCOMPARE(browser->Caption(), caption);
        // Typing makes the page deleted again, as for any page deleted
        // outside; the renamed one keeps its text.
        QTest::keyClicks(editor, QStringLiteral("Sweet "));
        const Files files = PagesNow();
        QCOMPARE(files.keys(),
            (QStringList { QStringLiteral("FrontPage"), QStringLiteral("GardenNotes"),
                QStringLiteral("GardenPlan") }));
        QCOMPARE(files.value(QStringLiteral("GardenPlan")), QByteArray("Beans, GardenPlan."));
        return;
    }
    renameAll();
    QTRY_COMPARE(browser->Caption(), caption);
    QCOMPARE(editor->GetText(), QStringLiteral("Beans, %1.").arg(caption));
    QVERIFY2(HintLine(*browser)->toolTip().contains(
                 QStringLiteral("Renamed GardenNotes to %1 in another window").arg(caption)),
        qPrintable(HintLine(*browser)->toolTip()));
    QTest::keyClicks(editor, QStringLiteral("Broad "));
    QCOMPARE(PagesNow(),
        (Files { { QStringLiteral("FrontPage"), QStringLiteral("See %1.").arg(caption).toUtf8() },
            { caption, QStringLiteral("Broad Beans, %1.").arg(caption).toUtf8() } }));
    QCOMPARE(StoredPage(), caption);
}

// The page renamed in another window is one this window showed before: going
// back shows it under its new name, and the next key goes into it there.
void LinkWindowsTest::goingBackFindsAPageRenamedInAnotherWindow()
{
    WritePage(QStringLiteral("FrontPage"), "See GardenNotes.");
    WritePage(QStringLiteral("GardenNotes"), "Beans.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 5);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenNotes"));
    QVERIFY(browser->OpenPage(QStringLiteral("FrontPage")));

    PageRename(QStringLiteral("GardenNotes"), QStringLiteral("GardenPlan")).Carry();
    QTRY_COMPARE(Editor(*browser)->GetText(), QStringLiteral("See GardenPlan."));
    QTest::keyClick(editor, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("GardenPlan"));
    QCOMPARE(editor->GetText(), QStringLiteral("Beans."));
    QTest::keyClicks(editor, QStringLiteral("Broad "));
    QTest::keyClick(editor, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(PagesNow(),
        (Files { { QStringLiteral("FrontPage"), "See GardenPlan." },
            { QStringLiteral("GardenPlan"), "Broad Beans." } }));
}

// Ctrl+Space after a few letters lists the pages whose names begin with them,
// case ignored, in name order, the first selected; typing goes on in the
// editor and narrows the list; Up and Down move in it, Enter takes one, as an
// edit of the user's, saved and undone as typing is; Escape closes the list
// and nothing else.
void LinkWindowsTest::completionNarrowsAsTypedAndTakesAName()
{
    WritePage(QStringLiteral("FrontPage"), "Plant ");
    WritePage(QStringLiteral("GardenNotes"), "Beans.");
    WritePage(QStringLiteral("GardenPlan"), "Rows.");
    WritePage(QStringLiteral("GardenPlanOld"), "Rows once.");
    WritePage(QStringLiteral("Gardenia"), "No wiki word, no link.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 6);
    QTest::keyClicks(editor, QStringLiteral("gar"));
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    Completion* list = CompletionOf(*browser);
    QVERIFY(list && list->isVisible());
    QCOMPARE(list->Shown(),
        (QStringList { QStringLiteral("GardenNotes"), QStringLiteral("GardenPlan"),
            QStringLiteral("GardenPlanOld") }));
    auto* names = list->findChild<QListView*>(QStringLiteral("Names"));
    QCOMPARE(names->currentIndex().row(), 0);

    QTest::keyClicks(editor, QStringLiteral("denp"));
    QCOMPARE(editor->GetText(), QStringLiteral("Plant gardenp"));
    QCOMPARE(list->Shown(),
        (QStringList { QStringLiteral("GardenPlan"), QStringLiteral("GardenPlanOld") }));
    QTest::keyClick(editor, Qt::Key_Down);
    QTest::keyClick(editor, Qt::Key_Return);
    QVERIFY(!list->isVisible());
    QCOMPARE(editor->GetText(), QStringLiteral("Plant GardenPlanOld"));
    QCOMPARE(editor->GetSelStart(), 19);
    QCOMPARE(PagesNow().value(QStringLiteral("FrontPage")), QByteArray("Plant GardenPlanOld"));

    // Backspace widens the list again; Escape closes it and leaves the
    // window open.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->GetText(), QStringLiteral("Plant gardenp"));
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QCOMPARE(list->Shown().size(), 3);
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(!list->isVisible());
    QVERIFY(browser->isVisible());
    QCOMPARE(PagesNow().value(QStringLiteral("FrontPage")), QByteArray("Plant garden"));
}

void LinkWindowsTest::completionOfOnePageOrNoneAsksNothing()
{
    WritePage(QStringLiteral("FrontPage"), "Plant gardenn zebra");
    WritePage(QStringLiteral("GardenNotes"), "Beans.");
    WritePage(QStringLiteral("GardenPlan"), "Rows.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 13);
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(editor->GetText(), QStringLiteral("Plant GardenNotes zebra"));
    QVERIFY(!CompletionOf(*browser) || !CompletionOf(*browser)->isVisible());

    // None: a line says so, and the next key goes on as typing.
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    Completion* list = CompletionOf(*browser);
    QVERIFY(list && list->isVisible());
    QVERIFY(list->Shown().isEmpty());
    QTest::keyClicks(editor, QStringLiteral("s"));
    QVERIFY(!list->isVisible());
    QCOMPARE(PagesNow().value(QStringLiteral("FrontPage")), QByteArray("Plant GardenNotes zebras"));
}

void LinkWindowsTest::wantedAndOrphanPagesOpenTheOneSelected_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("opened");

    QTest::newRow("Ctrl+Shift+W: the first wanted page")
        << int(Qt::Key_W) << QStringLiteral("TodoList") << QStringLiteral("TodoList");
    QTest::newRow("Ctrl+Shift+O: the first orphan")
        << int(Qt::Key_O) << QStringLiteral("LonelyPage") << QStringLiteral("LonelyPage");
}

// The dialog shows both lists, each heading counting its pages, a wanted
// page with the pages that use it; the key chooses the part selected, and
// Enter opens the page.
void LinkWindowsTest::wantedAndOrphanPagesOpenTheOneSelected()
{
    QFETCH(int, key);
    QFETCH(QString, selected);
    QFETCH(QString, opened);
    WritePage(QStringLiteral("FrontPage"), "TodoList and GardenNotes.");
    WritePage(QStringLiteral("GardenNotes"), "TomatoSeeds, TodoList, FrontPage.");
    WritePage(QStringLiteral("LonelyPage"), "LonelyPage alone.");
    auto browser = Start();

    WhenModalOpens<LinkLists>([&](LinkLists& dialog) {
        auto* pages = dialog.findChild<QTreeWidget*>(QStringLiteral("Pages"));
        QCOMPARE(pages->topLevelItemCount(), 2);
        QTreeWidgetItem* wanted = pages->topLevelItem(0);
        QTreeWidgetItem* orphans = pages->topLevelItem(1);
        QCOMPARE(wanted->text(0), QStringLiteral("Wanted pages (2)"));
        QCOMPARE(wanted->child(0)->text(0), QStringLiteral("TodoList"));
        QCOMPARE(wanted->child(0)->text(1), QStringLiteral("FrontPage, GardenNotes"));
        QCOMPARE(wanted->child(1)->text(0), QStringLiteral("TomatoSeeds"));
        QCOMPARE(orphans->text(0), QStringLiteral("Orphan pages (1)"));
        QCOMPARE(orphans->child(0)->text(0), QStringLiteral("LonelyPage"));
        QCOMPARE(pages->currentItem()->text(0), selected);
        QTest::keyClick(pages, Qt::Key_Return);
    });
    QTest::keyClick(Editor(*browser), Qt::Key(key), Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(m_modalSeen);
    QCOMPARE(browser->Caption(), opened);
}

QTEST_MAIN(LinkWindowsTest)
#include "link_windows_test.moc"
