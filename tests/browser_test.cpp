// End-to-end tests of the running program: the main window and the backlinks
// dialog, driven with keys and mouse clicks on the real widgets, in a
// temporary program folder with the settings in a temporary location.

#include "editor/rich_text_box.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "unreadable_file.h"
#include "window_test_support.h"
#include "windows/backlinks.h"
#include "windows/browser.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>

namespace {

const QString Placeholder = QStringLiteral("This page has not been created. Type some text here.");
const QString Hint
    = QStringLiteral("Use Ctrl-Enter to follow hyperlinks, Ctrl-Backspace to see backlinks.");

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstStartOpensFrontPage();
    void startClearsWhatUnfinishedWritesLeft();
    void typingSavesAtOnceAndMarksLinks();
    void undoAndRedoAreSavedLikeEdits();
    void openingPageMarksLinksWithoutSaving();
    void followLink_data();
    void followLink();
    void followingLinkToShownPageReloadsIt();
    void ctrlEnterInsertsNoLineBreak();
    void backlinksDialogListsAndJumps_data();
    void backlinksDialogListsAndJumps();
    void backlinksDialogWithoutBacklinks_data();
    void backlinksDialogWithoutBacklinks();
    void backlinksDialogSecondShowingListsOnlyNewNames();
    void quittingStoresPageShown_data();
    void quittingStoresPageShown();
    void storedEmptyNameIsUsed();
    void settingSectionIsProgramFolderName();
    void rootProgramFolderHasEmptySection();
    void emptyingPageDeletesFileKeepsText();
    void failedSaveShowsErrorAndGoesOn();
    void invalidStoredNameTouchesNothingOutside();
    void windowLayouts();
    void randomStormKeepsPageAndFileInStep();
    void longPageFillsTheWindowAndTakesNoChangeUntilWhole_data();
    void longPageFillsTheWindowAndTakesNoChangeUntilWhole();
    void leavingAPageBeingFilledLeavesItsFileAlone_data();
    void leavingAPageBeingFilledLeavesItsFileAlone();

    void captionShowsNameExactly_data();
    void captionShowsNameExactly();
    void unreadablePageLeavesWindowOnPageShown_data();
    void unreadablePageLeavesWindowOnPageShown();
    void saveErrorStaysUntilPageIsSaved();
    void leavingUnsavedPageAsksFirst_data();
    void leavingUnsavedPageAsksFirst();
    void otherErrorsStayUntilTheirActionSucceeds();
    void failureToStorePageIsShown();
    void clickOnEmptyListKeepsSelection();
    void hugeNameIsShownShortened();
    void errorLineKeepsHintSize_data();
    void errorLineKeepsHintSize();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    void WritePage(const QString& name, const QByteArray& content);
    QByteArray ReadPage(const QString& name) const;
    bool PageExists(const QString& name) const;
    static QPoint PointAt(RichTextBox* editor, int position);
    static bool IsLink(RichTextBox* editor, int position);
    // Runs action on the backlinks dialog once it is open, modally, and makes
    // sure it closes afterwards so that a failing test cannot hang (see
    // WhenModalOpens).
    void WhenDialogOpens(std::function<void(Backlinks&)> action);
    // Runs action on the question box once it is open, modally; records its
    // text in m_question.
    void WhenQuestionAsked(std::function<void(QMessageBox&)> action);
    void MakeUnsavedEdit(Browser& browser);
    // What the file layer says, in the system's own words, when the read-only
    // file path is deleted.
    static QString ReadOnlyError(const QString& path);
    static QString StoredPage(const QString& section);
    static void StorePage(const QString& section, const QString& name);

    // The settings store of the tests is never the user's.
    WindowTestFolders m_folders { QStringLiteral("QuilloryTest") };
    bool m_dialogSeen = false;
    bool m_questionSeen = false;
    QString m_question;
};

void BrowserTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void BrowserTest::init()
{
    QVERIFY(m_folders.BeginTest(false));
    m_dialogSeen = false;
    m_questionSeen = false;
    m_question.clear();
}

void BrowserTest::cleanup()
{
    m_folders.EndTest();
}

void BrowserTest::cleanupTestCase()
{
    m_folders.EndRun();
}

void BrowserTest::WritePage(const QString& name, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(PagesFolder()));
    ::WritePage(PagesFolder(), name, content);
}

QByteArray BrowserTest::ReadPage(const QString& name) const
{
    return ::ReadPage(PagesFolder(), name);
}

bool BrowserTest::PageExists(const QString& name) const
{
    FinishSaves();
    return QFile::exists(PagesFolder() + name);
}

QPoint BrowserTest::PointAt(RichTextBox* editor, int position)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    // Just right of the caret line, so the click lands on the character.
    return editor->cursorRect(cursor).center() + QPoint(2, 0);
}

bool BrowserTest::IsLink(RichTextBox* editor, int position)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(editor->DocumentPosition(position) + 1);
    const QTextCharFormat format = cursor.charFormat();
    return format.fontUnderline() && format.foreground().color() == QColor(0, 0, 255);
}

void BrowserTest::WhenDialogOpens(std::function<void(Backlinks&)> action)
{
    WhenModalOpens<Backlinks>(this, m_dialogSeen, std::move(action));
}

void BrowserTest::WhenQuestionAsked(std::function<void(QMessageBox&)> action)
{
    WhenModalOpens<QMessageBox>(this, m_questionSeen, [this, action](QMessageBox& box) {
        m_question = box.text() + QLatin1Char('\n') + box.informativeText();
        action(box);
    });
}

QString BrowserTest::ReadOnlyError(const QString& path)
{
    try {
        FileSystemObject().DeleteFile(path);
    } catch (const PlatformError& error) {
        return error.Description();
    }
    return QString();
}

// Types into a read-only FrontPage, so that the editor holds text that its
// file does not.
void BrowserTest::MakeUnsavedEdit(Browser& browser)
{
    RichTextBox* editor = Editor(browser);
    PlaceCaret(editor, 0);
    QTest::keyClicks(editor, QStringLiteral("New "));
    QVERIFY(HintLine(browser)->toolTip().startsWith(QStringLiteral("Could not save FrontPage")));
}

QString BrowserTest::StoredPage(const QString& section)
{
    return GetSetting(
        QStringLiteral("Quillory"), section, QStringLiteral("Page"), QStringLiteral("<absent>"));
}

void BrowserTest::StorePage(const QString& section, const QString& name)
{
    SaveSetting(QStringLiteral("Quillory"), section, QStringLiteral("Page"), name);
}

void BrowserTest::firstStartOpensFrontPage()
{
    auto browser = Start();
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(Editor(*browser)->GetText(), Placeholder);
    QVERIFY(Editor(*browser)->hasFocus());
    // Opening writes nothing, not even the pages folder.
    QVERIFY(!QFile::exists(PagesFolder()));
}

void BrowserTest::startClearsWhatUnfinishedWritesLeft()
{
    QVERIFY(QDir().mkpath(PagesFolder()));
    WritePage(QStringLiteral("FrontPage"), "Hello");
    WritePage(QStringLiteral(".quillory-save-84ea813866cc51b9"), "Hello, half saved");
    WritePage(QStringLiteral("~syncthing~quillory-save-5ea1ed.tmp"), "Hello, half saved");
    WritePage(QStringLiteral(".syncthing..quillory-save-84ea813866cc51b9.tmp"), QByteArray(343, 0));
    // A sync tool that is copying a page in now goes on undisturbed.
    WritePage(QStringLiteral(".syncthing.FrontPage.tmp"), "Hello from afar");

    auto browser = Start();
    const auto left
        = [this] { return QDir(PagesFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    QTRY_COMPARE(left(), (QStringList { ".syncthing.FrontPage.tmp", "FrontPage" }));
    QCOMPARE(Editor(*browser)->GetText(), QStringLiteral("Hello"));
}

void BrowserTest::typingSavesAtOnceAndMarksLinks()
{
    WritePage(QStringLiteral("FrontPage"), "Hello");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 5);
    QTest::keyClicks(editor, QStringLiteral(" SeeAlso"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Hello SeeAlso"));
    QVERIFY(IsLink(editor, 6));
    QVERIFY(IsLink(editor, 12));
    QVERIFY(!IsLink(editor, 0));
    QCOMPARE(editor->GetSelStart(), 13);
}

void BrowserTest::undoAndRedoAreSavedLikeEdits()
{
    WritePage(QStringLiteral("FrontPage"), "Start");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 5);
    QTest::keyClicks(editor, QStringLiteral(" GoodIdea"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Start GoodIdea"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Start"));
    QCOMPARE(editor->GetText(), QStringLiteral("Start"));
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Start GoodIdea"));
    QVERIFY(IsLink(editor, 6));
    // Opening another page starts a history of its own.
    browser->OpenPage(QStringLiteral("OtherPage"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->GetText(), Placeholder);
    QVERIFY(!PageExists(QStringLiteral("OtherPage")));
}

void BrowserTest::openingPageMarksLinksWithoutSaving()
{
    // Line breaks in the file may differ from the editor's; the marks must
    // land on the words all the same.
    const QByteArray content = "First line\r\nSee OtherPage\r\n";
    WritePage(QStringLiteral("FrontPage"), content);
    const QString path = PagesFolder() + QStringLiteral("FrontPage");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    const int at = int(editor->GetText().indexOf(QStringLiteral("OtherPage")));
    QVERIFY(at > 0);
    QVERIFY(IsLink(editor, at));
    QVERIFY(IsLink(editor, at + 8));
    QVERIFY(!IsLink(editor, at - 1));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), content);
    QCOMPARE(HintLine(*browser)->text(), Hint);
}

void BrowserTest::followLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("caption");

    const QString text = QStringLiteral("Go to OtherPage or plain words.");
    QTest::newRow("Ctrl+Enter inside a wiki word opens it") << text << 9 << "ctrl+enter"
                                                            << "OtherPage";
    QTest::newRow("Ctrl+Enter at a wiki word's end opens it") << text << 15 << "ctrl+enter"
                                                              << "OtherPage";
    QTest::newRow("Ctrl+Enter on a plain word opens nothing") << text << 21 << "ctrl+enter"
                                                              << "FrontPage";
    QTest::newRow("Ctrl+Enter on white space opens nothing")
        << QStringLiteral("OtherPage  x") << 10 << "ctrl+enter"
        << "FrontPage";
    QTest::newRow("Ctrl+Shift+Enter is no binding") << text << 9 << "ctrl+shift+enter"
                                                    << "FrontPage";
    QTest::newRow("Ctrl+Alt+Enter is no binding") << text << 9 << "ctrl+alt+enter"
                                                  << "FrontPage";
    QTest::newRow("a click on a wiki word opens it") << text << 9 << "click"
                                                     << "OtherPage";
    QTest::newRow("a click on a plain word opens nothing") << text << 21 << "click"
                                                           << "FrontPage";
}

void BrowserTest::followLink()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, input);
    QFETCH(QString, caption);

    WritePage(QStringLiteral("FrontPage"), text.toLatin1());
    WritePage(QStringLiteral("OtherPage"), "The other page");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);

    if (input == QStringLiteral("click")) {
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, PointAt(editor, caret));
    } else {
        PlaceCaret(editor, caret);
        Qt::KeyboardModifiers modifiers = Qt::ControlModifier;
        if (input.contains(QStringLiteral("shift")))
            modifiers |= Qt::ShiftModifier;
        if (input.contains(QStringLiteral("alt")))
            modifiers |= Qt::AltModifier;
        QTest::keyClick(editor, Qt::Key_Return, modifiers);
    }
    QCOMPARE(browser->Caption(), caption);
    if (caption == QStringLiteral("OtherPage"))
        QCOMPARE(editor->GetText(), QStringLiteral("The other page"));
    // Whatever happened, the page shown and its file still agree.
    QCOMPARE(ReadPage(caption), editor->GetText().toLatin1());
}

void BrowserTest::followingLinkToShownPageReloadsIt()
{
    WritePage(QStringLiteral("FrontPage"), "Back to FrontPage");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    WritePage(QStringLiteral("FrontPage"), "FrontPage changed outside");
    PlaceCaret(editor, 10);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(editor->GetText(), QStringLiteral("FrontPage changed outside"));
}

void BrowserTest::ctrlEnterInsertsNoLineBreak()
{
    WritePage(QStringLiteral("FrontPage"), "plain text");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 5);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    WhenDialogOpens([](Backlinks& dialog) { dialog.reject(); });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QVERIFY(m_dialogSeen);
    QCOMPARE(editor->GetText(), QStringLiteral("plain text"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("plain text"));
}

void BrowserTest::backlinksDialogListsAndJumps_data()
{
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<QString>("caption");

    // The pages are listed in the folder's order, whatever that is: the test
    // picks its entries by name.
    QTest::newRow("right click, Enter opens the first entry") << "right"
                                                              << "enter"
                                                              << "first";
    QTest::newRow("Ctrl+Backspace, Enter opens the first entry") << "ctrl+backspace"
                                                                 << "enter"
                                                                 << "first";
    QTest::newRow("moved selection, Enter opens it") << "right"
                                                     << "down enter"
                                                     << "second";
    QTest::newRow("moved selection, Jump opens it") << "right"
                                                    << "down jump"
                                                    << "second";
    QTest::newRow("double click opens that entry") << "right"
                                                   << "double-click second"
                                                   << "second";
    QTest::newRow("Escape closes") << "right"
                                   << "escape"
                                   << "FrontPage";
    QTest::newRow("Cancel closes") << "ctrl+backspace"
                                   << "cancel"
                                   << "FrontPage";
}

void BrowserTest::backlinksDialogListsAndJumps()
{
    QFETCH(QString, open);
    QFETCH(QString, choose);
    QFETCH(QString, caption);

    WritePage(QStringLiteral("FrontPage"), "Home");
    WritePage(QStringLiteral("AlphaPage"), "Up to FrontPage");
    WritePage(QStringLiteral("BetaPage"), "FrontPage and FrontPage again");
    WritePage(QStringLiteral("GammaPage"), "No link here, FrontPages is another word");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);

    QStringList listed;
    QString expected = caption;
    WhenDialogOpens([&](Backlinks& dialog) {
        auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
        QVERIFY2(links->hasFocus(),
            QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "none");
        for (int i = 0; i < links->count(); ++i)
            listed << links->item(i)->text();
        QVERIFY(links->item(0)->isSelected());
        if (caption == QStringLiteral("first"))
            expected = listed.value(0);
        if (caption == QStringLiteral("second"))
            expected = listed.value(1);
        if (choose.startsWith(QStringLiteral("down")))
            QTest::keyClick(links, Qt::Key_Down);
        if (choose.endsWith(QStringLiteral("enter")))
            QTest::keyClick(links, Qt::Key_Return);
        if (choose.endsWith(QStringLiteral("jump")))
            QTest::mouseClick(
                dialog.findChild<QPushButton*>(QStringLiteral("Jump")), Qt::LeftButton);
        if (choose == QStringLiteral("double-click second")) {
            const QRect second = links->visualItemRect(links->item(1));
            // A real double click starts with a press of its own.
            QTest::mouseClick(links->viewport(), Qt::LeftButton, {}, second.center());
            QTest::mouseDClick(links->viewport(), Qt::LeftButton, {}, second.center());
        }
        if (choose == QStringLiteral("escape"))
            QTest::keyClick(links, Qt::Key_Escape);
        if (choose == QStringLiteral("cancel"))
            QTest::mouseClick(
                dialog.findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    });
    if (open == QStringLiteral("right")) {
        QTest::mouseClick(editor->viewport(), Qt::RightButton, {}, PointAt(editor, 1));
    } else {
        QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    }
    QVERIFY(m_dialogSeen);
    listed.sort();
    QCOMPARE(listed, QStringList({ QStringLiteral("AlphaPage"), QStringLiteral("BetaPage") }));
    QCOMPARE(browser->Caption(), expected);
    // The page opened is read on its writer's thread: on a busy machine it
    // may come a moment later.
    QTRY_COMPARE(editor->GetText(), QString::fromLatin1(ReadPage(expected)));
    // The right button and Ctrl+Backspace change nothing in the text.
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Home"));
}

void BrowserTest::backlinksDialogWithoutBacklinks_data()
{
    QTest::addColumn<QString>("open");
    QTest::newRow("right click") << "right";
    QTest::newRow("right click with Shift held") << "shift+right";
    QTest::newRow("Ctrl+Backspace") << "ctrl+backspace";
}

void BrowserTest::backlinksDialogWithoutBacklinks()
{
    QFETCH(QString, open);
    WritePage(QStringLiteral("FrontPage"), "Nobody links here");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);

    WhenDialogOpens([&](Backlinks& dialog) {
        auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
        QCOMPARE(links->count(), 0);
        // With nothing selected, Enter, Jump and a double click do nothing.
        QTest::keyClick(links, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Jump")), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QTest::mouseDClick(links->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(dialog.isVisible());
        QTest::keyClick(links, Qt::Key_Escape);
    });
    if (open == QStringLiteral("ctrl+backspace")) {
        QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    } else {
        const Qt::KeyboardModifiers modifiers
            = open.startsWith(QStringLiteral("shift")) ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::mouseClick(editor->viewport(), Qt::RightButton, modifiers, PointAt(editor, 1));
    }
    QVERIFY(m_dialogSeen);
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetText(), QStringLiteral("Nobody links here"));
}

void BrowserTest::backlinksDialogSecondShowingListsOnlyNewNames()
{
    WritePage(QStringLiteral("FrontPage"), "See OtherPage");
    WritePage(QStringLiteral("OtherPage"), "Up to FrontPage");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);

    QStringList first;
    WhenDialogOpens([&](Backlinks& dialog) {
        auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
        for (int i = 0; i < links->count(); ++i)
            first << links->item(i)->text();
        QTest::keyClick(links, Qt::Key_Return);
    });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(first, QStringList({ QStringLiteral("OtherPage") }));
    QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));

    QStringList second;
    WhenDialogOpens([&](Backlinks& dialog) {
        auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
        for (int i = 0; i < links->count(); ++i)
            second << links->item(i)->text();
        QTest::keyClick(links, Qt::Key_Escape);
    });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(second, QStringList({ QStringLiteral("FrontPage") }));
}

void BrowserTest::quittingStoresPageShown_data()
{
    QTest::addColumn<QString>("quit");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Shift+Ctrl+Alt+Escape") << "modified escape";
    QTest::newRow("the window's close command") << "close";
}

void BrowserTest::quittingStoresPageShown()
{
    QFETCH(QString, quit);
    WritePage(QStringLiteral("FrontPage"), "Go to NewPage");
    {
        auto browser = Start();
        RichTextBox* editor = Editor(*browser);
        PlaceCaret(editor, 8);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(browser->Caption(), QStringLiteral("NewPage"));
        if (quit == QStringLiteral("escape"))
            QTest::keyClick(editor, Qt::Key_Escape);
        else if (quit == QStringLiteral("modified escape"))
            QTest::keyClick(
                editor, Qt::Key_Escape, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        else
            QVERIFY(browser->close());
        QVERIFY(!browser->isVisible());
        QVERIFY(QApplication::topLevelWidgets().size() >= 1);
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!window->isVisible());
    }
    QCOMPARE(StoredPage(QStringLiteral("Wiki")), QStringLiteral("NewPage"));
    // The next start opens the page shown last, though it has no file.
    auto browser = Start();
    QCOMPARE(browser->Caption(), QStringLiteral("NewPage"));
    QCOMPARE(Editor(*browser)->GetText(), Placeholder);
}

void BrowserTest::storedEmptyNameIsUsed()
{
    StorePage(QStringLiteral("Wiki"), QString());
    auto browser = Start();
    QCOMPARE(browser->Caption(), QString());
    QCOMPARE(Editor(*browser)->GetText(), Placeholder);
}

void BrowserTest::settingSectionIsProgramFolderName()
{
    // Two copies in folders of one name share the setting; another name has
    // its own.
    const QString first = m_folders.RootFolder() + QStringLiteral("/a/Notes");
    const QString second = m_folders.RootFolder() + QStringLiteral("/b/Notes");
    const QString other = m_folders.RootFolder() + QStringLiteral("/b/Other");
    for (const QString& folder : { first, second, other })
        QVERIFY(QDir().mkpath(folder));

    SetProgramFolderForTesting(first);
    {
        auto browser = Start();
        browser->OpenPage(QStringLiteral("SharedPage"));
        browser->close();
    }
    QCOMPARE(StoredPage(QStringLiteral("Notes")), QStringLiteral("SharedPage"));
    SetProgramFolderForTesting(second);
    QCOMPARE(Start()->Caption(), QStringLiteral("SharedPage"));
    SetProgramFolderForTesting(other);
    QCOMPARE(Start()->Caption(), QStringLiteral("FrontPage"));
}

void BrowserTest::rootProgramFolderHasEmptySection()
{
    // Only read from there: the page has no file, and nothing is saved.
    SetProgramFolderForTesting(QStringLiteral("/"));
    {
        auto browser = Start();
        QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
        browser->OpenPage(QStringLiteral("RootPage"));
        browser->close();
    }
    QCOMPARE(StoredPage(QString()), QStringLiteral("RootPage"));
}

void BrowserTest::emptyingPageDeletesFileKeepsText()
{
    WritePage(QStringLiteral("FrontPage"), "Some text");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QVERIFY(!PageExists(QStringLiteral("FrontPage")));
    QCOMPARE(editor->GetText(), QString());

    QTest::keyClicks(editor, QStringLiteral("delete"));
    QVERIFY(!PageExists(QStringLiteral("FrontPage")));
    QCOMPARE(editor->GetText(), QStringLiteral("delete"));
    QTest::keyClicks(editor, QStringLiteral("d"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("deleted"));
}

void BrowserTest::failedSaveShowsErrorAndGoesOn()
{
    WritePage(QStringLiteral("FrontPage"), "Kept");
    const QString path = PagesFolder() + QStringLiteral("FrontPage");
    // A page without a write bit is read-only, also for root.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    QLabel* hint = HintLine(*browser);
    PlaceCaret(editor, 4);
    QTest::keyClicks(editor, QStringLiteral(" more"));
    QCOMPARE(editor->GetText(), QStringLiteral("Kept more"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Kept"));
    QVERIFY2(hint->toolTip().startsWith(QStringLiteral("Could not save FrontPage: ")),
        qPrintable(hint->toolTip()));
    const QString denied = ReadOnlyError(path);
    QVERIFY(!denied.isEmpty());
    QVERIFY2(hint->toolTip().contains(denied), qPrintable(hint->toolTip()));
    QVERIFY(browser->isVisible());

    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QTest::keyClicks(editor, QStringLiteral("!"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Kept more!"));
    QCOMPARE(hint->text(), Hint);
}

void BrowserTest::invalidStoredNameTouchesNothingOutside()
{
    StorePage(QStringLiteral("Wiki"), QStringLiteral("../Escaped"));
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    QCOMPARE(browser->Caption(), QStringLiteral("../Escaped"));
    QCOMPARE(editor->GetText(), Placeholder);
    QTest::keyClicks(editor, QStringLiteral("x"));
    QVERIFY(!QFile::exists(m_folders.ProgramFolder() + QStringLiteral("/Escaped")));
    QVERIFY(HintLine(*browser)->toolTip().contains(
        QStringLiteral("\"../Escaped\" is not a valid page name")));
}

void BrowserTest::windowLayouts()
{
    auto browser = Start();
    QCOMPARE(browser->size(), QSize(417, 386));
    QCOMPARE(browser->minimumSize(), browser->maximumSize());
    QVERIFY(!(browser->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(browser->windowFlags() & Qt::WindowMaximizeButtonHint));
    RichTextBox* editor = Editor(*browser);
    QCOMPARE(editor->geometry(), QRect(0, 0, 417, 369));
    const QFontMetrics metrics(editor->font());
    QCOMPARE(
        metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
    QCOMPARE(HintLine(*browser)->text(), Hint);

    WhenDialogOpens([&](Backlinks& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Backlinks"));
        QCOMPARE(dialog.size(), QSize(194, 164));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
        auto* jump = dialog.findChild<QPushButton*>(QStringLiteral("Jump"));
        auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("Cancel"));
        QVERIFY(jump->isDefault());
        QCOMPARE(jump->text(), QStringLiteral("Jump"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("Label1"))->text(),
            QStringLiteral("Hit Enter to go, Escape to cancel"));
        QVERIFY(links->hasFocus());
        QTest::keyClick(links, Qt::Key_Tab);
        QVERIFY(jump->hasFocus());
        QTest::keyClick(jump, Qt::Key_Tab);
        QVERIFY(cancel->hasFocus());
        // Centred over the main window.
        QVERIFY(
            (dialog.frameGeometry().center() - browser->frameGeometry().center()).manhattanLength()
            < 40);
        dialog.reject();
    });
    WritePage(QStringLiteral("FrontPage"), "x");
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QVERIFY(m_dialogSeen);
}

void BrowserTest::randomStormKeepsPageAndFileInStep()
{
    WritePage(
        QStringLiteral("FrontPage"), "Welcome. See OtherPage and ThirdPage.\nMore text here.");
    WritePage(QStringLiteral("OtherPage"), "Back to FrontPage");
    WritePage(QStringLiteral("ThirdPage"), "FrontPage OtherPage");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);

    const Qt::Key keys[] = { Qt::Key_A, Qt::Key_B, Qt::Key_P, Qt::Key_Space, Qt::Key_Return,
        Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down,
        Qt::Key_Home, Qt::Key_End, Qt::Key_Z, Qt::Key_Y, Qt::Key_Period };
    const Qt::KeyboardModifiers modifiers[] = { Qt::NoModifier, Qt::NoModifier, Qt::NoModifier,
        Qt::ShiftModifier, Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier };
    QRandomGenerator random(20261222);
    std::map<QString, QString> shown;
    for (int step = 0; step < 3000; ++step) {
        const quint32 kind = random.bounded(100);
        if (kind < 80) {
            const Qt::Key key = keys[random.bounded(int(std::size(keys)))];
            const Qt::KeyboardModifiers held = modifiers[random.bounded(int(std::size(modifiers)))];
            if (key == Qt::Key_Backspace && held == Qt::ControlModifier) {
                WhenDialogOpens([&random](Backlinks& dialog) {
                    auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
                    QTest::keyClick(links, random.bounded(2) ? Qt::Key_Return : Qt::Key_Escape);
                    dialog.reject();
                });
            }
            QTest::keyClick(editor, key, held);
        } else if (kind < 95) {
            const int length = int(editor->GetText().size());
            QTest::mouseClick(editor->viewport(), Qt::LeftButton, {},
                PointAt(editor, int(random.bounded(length + 1))));
        } else {
            WhenDialogOpens([&random](Backlinks& dialog) {
                auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
                QTest::keyClick(links, random.bounded(2) ? Qt::Key_Return : Qt::Key_Escape);
                dialog.reject();
            });
            QTest::mouseClick(editor->viewport(), Qt::RightButton, {}, PointAt(editor, 0));
        }
        QCoreApplication::processEvents();
        QVERIFY(browser->isVisible());
        shown[browser->Caption()] = editor->GetText();
    }
    // Every page visited holds what the editor last showed of it.
    QVERIFY(shown.size() > 1);
    for (const auto& [page, text] : shown) {
        if (text.isEmpty() || text == QStringLiteral("delete"))
            QVERIFY2(!PageExists(page), qPrintable(page));
        else if (PageExists(page) || text != Placeholder)
            QCOMPARE(QString::fromLatin1(ReadPage(page)), text);
    }
}

namespace {

// A page too long to go into the editor at once: lines of prose with wiki
// words, each ended by lineBreak.
QByteArray LongPage(const QByteArray& lineBreak)
{
    QByteArray page;
    for (int line = 0; page.size() < 3 * 1024 * 1024; ++line)
        page += "Line " + QByteArray::number(line) + " of GardenNotes, next to a RiverStone"
            + lineBreak;
    return page;
}

// What a file is: its bytes, and when it was last written.
QPair<QByteArray, QDateTime> FileState(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return { file.readAll(), QFileInfo(path).lastModified() };
}

} // namespace

void BrowserTest::longPageFillsTheWindowAndTakesNoChangeUntilWhole_data()
{
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("\r\n");
}

// The window is there before a long page is whole in it, and fills as it
// goes in; whatever the user does meanwhile (keys, a paste, a drop, undo,
// the history) changes neither the editor's text nor the page file, which
// is never written from a page not yet whole. Once whole, the editor holds
// the file's text exactly, and a key is saved.
void BrowserTest::longPageFillsTheWindowAndTakesNoChangeUntilWhole()
{
    QFETCH(QByteArray, lineBreak);
    const QByteArray page = LongPage(lineBreak);
    WritePage(QStringLiteral("FrontPage"), page);
    const QString path = PagesFolder() + QStringLiteral("FrontPage");
    const auto before = FileState(path);
    auto browser = std::make_unique<Browser>();
    browser->show();
    RichTextBox* editor = Editor(*browser);
    QVERIFY(browser->IsOpeningPage());
    QVERIFY(editor->GetText().size() < page.size());
    QVERIFY(page.startsWith(editor->GetText().toLatin1()));

    QApplication::clipboard()->setText(QStringLiteral("pasted GardenNotes"));
    auto dropped = std::make_unique<QMimeData>();
    dropped->setText(QStringLiteral("dropped"));
    int rounds = 0;
    while (browser->IsOpeningPage()) {
        QVERIFY2(++rounds < 10000, "the page never became whole");
        QTest::keyClicks(editor, QStringLiteral("typed"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
        const QPoint point = editor->cursorRect().center();
        QDropEvent drop(point, Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(editor->viewport(), &drop);
        // The text shown is always a start of the page, whole lines of it.
        const QByteArray shown = editor->GetText().toLatin1();
        QVERIFY(page.startsWith(shown));
        QVERIFY(shown.isEmpty() || shown.endsWith('\n') || shown.size() == page.size());
        QCOMPARE(FileState(path), before);
        // No key is refused without a word.
        QVERIFY(HintLine(*browser)->toolTip().contains(
            QStringLiteral("FrontPage is still being loaded: nothing can be typed")));
        // Moving about the page it shows so far still acts.
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(editor->GetSelStart(), qint32(editor->GetText().size()));
        QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(editor->GetSelStart(), 0);
        QCoreApplication::processEvents();
    }
    QVERIFY(rounds > 1);
    QCOMPARE(HintLine(*browser)->text(), Hint);
    QCOMPARE(editor->GetText(), QString::fromLatin1(page));
    QVERIFY(IsLink(editor, page.indexOf("GardenNotes")));
    QVERIFY(IsLink(editor, page.lastIndexOf("RiverStone")));
    FinishSaves();
    QCOMPARE(FileState(path), before);

    PlaceCaret(editor, 4);
    QTest::keyClick(editor, Qt::Key_X);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray(page).insert(4, 'x'));
}

void BrowserTest::leavingAPageBeingFilledLeavesItsFileAlone_data()
{
    QTest::addColumn<QString>("leave");
    QTest::newRow("following a link") << "link";
    QTest::newRow("going back") << "back";
    QTest::newRow("Escape") << "escape";
}

// A page left before it is whole in the editor keeps its file as it was;
// the page gone to shows whole, and takes keys.
void BrowserTest::leavingAPageBeingFilledLeavesItsFileAlone()
{
    QFETCH(QString, leave);
    WritePage(QStringLiteral("FrontPage"), "Short page; see the LongPage");
    const QByteArray page = "Up to FrontPage\n" + LongPage("\n");
    WritePage(QStringLiteral("LongPage"), page);
    const QString path = PagesFolder() + QStringLiteral("LongPage");
    const auto before = FileState(path);
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 22);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser->Caption(), QStringLiteral("LongPage"));
    // Its start is shown, the rest still to come.
    QTRY_VERIFY(editor->GetText().startsWith(QStringLiteral("Up to FrontPage")));
    QVERIFY(browser->IsOpeningPage());
    if (leave == QStringLiteral("link")) {
        PlaceCaret(editor, 8);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    } else if (leave == QStringLiteral("back")) {
        QTest::keyClick(editor, Qt::Key_Left, Qt::AltModifier);
    } else {
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!browser->isVisible());
        QCOMPARE(FileState(path), before);
        QCOMPARE(StoredPage(QStringLiteral("Wiki")), QStringLiteral("LongPage"));
        return;
    }
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QTRY_VERIFY(!browser->IsOpeningPage());
    QCOMPARE(editor->GetText(), QStringLiteral("Short page; see the LongPage"));
    // Nothing of the long page comes in after it was left.
    QTest::qWait(100);
    QCOMPARE(editor->GetText(), QStringLiteral("Short page; see the LongPage"));
    PlaceCaret(editor, 0);
    QTest::keyClick(editor, Qt::Key_A);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("aShort page; see the LongPage"));
    QCOMPARE(FileState(path), before);
}

void BrowserTest::captionShowsNameExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the mark of unsaved changes is text") << "Notes[*]"
                                                         << "Notes[*]";
    QTest::newRow("a doubled mark stays doubled") << "[*][*]Page"
                                                  << "[*][*]Page";
    QTest::newRow("an empty name shows as nothing") << ""
                                                    << "\u200B";
}

void BrowserTest::captionShowsNameExactly()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    StorePage(QStringLiteral("Wiki"), name);
    auto browser = Start();
    QCOMPARE(browser->Caption(), name);
    QCOMPARE(browser->windowHandle()->title(), shown);
    QVERIFY(!browser->windowHandle()->title().contains(QCoreApplication::applicationName()));
    browser->close();
    QCOMPARE(StoredPage(QStringLiteral("Wiki")), name);
}

void BrowserTest::unreadablePageLeavesWindowOnPageShown_data()
{
    QTest::addColumn<QString>("open");
    QTest::newRow("following a link") << "link";
    QTest::newRow("a jump from the backlinks dialog") << "jump";
}

void BrowserTest::unreadablePageLeavesWindowOnPageShown()
{
    QFETCH(QString, open);
    if (!UnreadableFile::Possible())
        QSKIP("No file can be made to open and fail its reads here");
    WritePage(QStringLiteral("FrontPage"), "See BrokenPage");
    WritePage(QStringLiteral("BrokenPage"), "Up to FrontPage");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    // It opens, but reading it fails.
    const QString broken = PagesFolder() + QStringLiteral("BrokenPage");
    std::unique_ptr<UnreadableFile> unreadable;
    const auto breakPage = [&] { unreadable = std::make_unique<UnreadableFile>(broken); };
    if (open == QStringLiteral("link")) {
        breakPage();
        PlaceCaret(editor, 6);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    } else {
        WhenDialogOpens([&](Backlinks& dialog) {
            auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
            QCOMPARE(links->item(0)->text(), QStringLiteral("BrokenPage"));
            breakPage();
            QTest::keyClick(links, Qt::Key_Return);
            QVERIFY(dialog.isVisible());
            QTest::keyClick(links, Qt::Key_Escape);
        });
        QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
        QVERIFY(m_dialogSeen);
    }
    QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
    QCOMPARE(editor->GetText(), QStringLiteral("See BrokenPage"));
    QVERIFY2(HintLine(*browser)->toolTip().contains(QStringLiteral("BrokenPage")),
        qPrintable(HintLine(*browser)->toolTip()));
    // The next keystroke saves the page shown, not the one that failed.
    PlaceCaret(editor, 14);
    QTest::keyClick(editor, Qt::Key_Period);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("See BrokenPage."));
    QVERIFY(unreadable->Untouched());
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(StoredPage(QStringLiteral("Wiki")), QStringLiteral("FrontPage"));
}

void BrowserTest::saveErrorStaysUntilPageIsSaved()
{
    WritePage(QStringLiteral("FrontPage"), "Kept");
    const QString path = PagesFolder() + QStringLiteral("FrontPage");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    WritePage(QStringLiteral("OtherPage"), "FrontPage");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    QLabel* hint = HintLine(*browser);
    MakeUnsavedEdit(*browser);
    const QString error = hint->toolTip();

    // Nothing that saves nothing makes the page look saved.
    QTest::keyClick(editor, Qt::Key_Left);
    QTest::keyClick(editor, Qt::Key_Shift);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, PointAt(editor, 2));
    WhenDialogOpens([](Backlinks& dialog) { dialog.reject(); });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QVERIFY(m_dialogSeen);
    QCOMPARE(hint->toolTip(), error);
    QCOMPARE(hint->styleSheet(), QStringLiteral("color: red"));

    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Period);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("New Kept."));
    QCOMPARE(hint->text(), Hint);
    QCOMPARE(hint->toolTip(), QString());
}

void BrowserTest::leavingUnsavedPageAsksFirst_data()
{
    QTest::addColumn<QString>("leave");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("visible");

    QTest::newRow("link, Enter stays") << "link"
                                       << "enter"
                                       << "FrontPage" << true;
    QTest::newRow("link, Escape stays") << "link"
                                        << "escape"
                                        << "FrontPage" << true;
    QTest::newRow("link, leaving opens it") << "link"
                                            << "leave"
                                            << "OtherPage" << true;
    QTest::newRow("jump, Enter stays") << "jump"
                                       << "enter"
                                       << "FrontPage" << true;
    QTest::newRow("jump, leaving opens it") << "jump"
                                            << "leave"
                                            << "OtherPage" << true;
    QTest::newRow("Escape, Enter stays") << "escape"
                                         << "enter"
                                         << "FrontPage" << true;
    QTest::newRow("Escape, leaving quits") << "escape"
                                           << "leave"
                                           << "FrontPage" << false;
    QTest::newRow("close command, Enter stays") << "close"
                                                << "enter"
                                                << "FrontPage" << true;
    QTest::newRow("close command, leaving quits") << "close"
                                                  << "leave"
                                                  << "FrontPage" << false;
}

void BrowserTest::leavingUnsavedPageAsksFirst()
{
    QFETCH(QString, leave);
    QFETCH(QString, answer);
    QFETCH(QString, caption);
    QFETCH(bool, visible);

    WritePage(QStringLiteral("FrontPage"), "Go to OtherPage");
    WritePage(QStringLiteral("OtherPage"), "Back to FrontPage");
    QVERIFY(QFile::setPermissions(
        PagesFolder() + QStringLiteral("FrontPage"), QFile::ReadOwner | QFile::ReadGroup));
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    MakeUnsavedEdit(*browser);

    const auto answerQuestion = [&] {
        WhenQuestionAsked([&](QMessageBox& box) {
            if (answer == QStringLiteral("enter"))
                QTest::keyClick(&box, Qt::Key_Return);
            else if (answer == QStringLiteral("escape"))
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                for (QAbstractButton* button : box.buttons()) {
                    if (button != box.defaultButton())
                        button->click();
                }
        });
    };
    if (leave != QStringLiteral("jump"))
        answerQuestion();
    if (leave == QStringLiteral("link")) {
        PlaceCaret(editor, 12);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    } else if (leave == QStringLiteral("jump")) {
        WhenDialogOpens([&](Backlinks& dialog) {
            auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
            answerQuestion();
            QTest::keyClick(links, Qt::Key_Return);
            if (dialog.isVisible())
                QTest::keyClick(links, Qt::Key_Escape);
        });
        QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
        QVERIFY(m_dialogSeen);
    } else if (leave == QStringLiteral("escape")) {
        QTest::keyClick(editor, Qt::Key_Escape);
    } else {
        browser->close();
    }
    // The question names the page and why its text is not saved.
    QVERIFY2(m_question.contains(QStringLiteral("FrontPage")), qPrintable(m_question));
    QVERIFY2(m_question.contains(ReadOnlyError(PagesFolder() + QStringLiteral("FrontPage"))),
        qPrintable(m_question));
    QCOMPARE(browser->Caption(), caption);
    QCOMPARE(browser->isVisible(), visible);
    if (caption == QStringLiteral("FrontPage") && visible)
        QCOMPARE(editor->GetText(), QStringLiteral("New Go to OtherPage"));
    if (!visible)
        QCOMPARE(StoredPage(QStringLiteral("Wiki")), QStringLiteral("FrontPage"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Go to OtherPage"));
}

void BrowserTest::otherErrorsStayUntilTheirActionSucceeds()
{
    if (!UnreadableFile::Possible())
        QSKIP("No file can be made to open and fail its reads here");
    // A page that opens but cannot be read stops the backlinks scan.
    WritePage(QStringLiteral("FrontPage"), "Home");
    const QString page = PagesFolder() + QStringLiteral("FrontPage");
    QVERIFY(QFile::setPermissions(page, QFile::ReadOwner | QFile::ReadGroup));
    WritePage(QStringLiteral("BrokenPage"), "FrontPage");
    auto unreadable
        = std::make_unique<UnreadableFile>(PagesFolder() + QStringLiteral("BrokenPage"));
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    QLabel* hint = HintLine(*browser);
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    const QString error = hint->toolTip();
    QVERIFY2(error.startsWith(QStringLiteral("Could not list the backlinks: BrokenPage: ")),
        qPrintable(error));
    QTest::keyClick(editor, Qt::Key_Right);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, PointAt(editor, 3));
    QCOMPARE(hint->toolTip(), error);

    // A save error shows before it, and once the page is saved the older
    // error shows again.
    QTest::keyClick(editor, Qt::Key_X);
    browser->FinishSaves();
    QVERIFY2(hint->toolTip().startsWith(QStringLiteral("Could not save FrontPage")),
        qPrintable(hint->toolTip()));
    QVERIFY(QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner));
    QTest::keyClick(editor, Qt::Key_Y);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Homxye"));
    QCOMPARE(hint->toolTip(), error);

    unreadable.reset();
    WhenDialogOpens([](Backlinks& dialog) { dialog.reject(); });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QVERIFY(m_dialogSeen);
    QCOMPARE(hint->text(), Hint);
}

void BrowserTest::failureToStorePageIsShown()
{
    // A settings file that is a folder cannot be written.
    const QString store = SettingsFileForTesting(QStringLiteral("Quillory"));
    if (store.isEmpty())
        QSKIP("The settings store of this system is no file that could be put in the way");
    QVERIFY(QDir().mkpath(store));
    auto browser = Start();
    QString shown;
    WhenQuestionAsked([&](QMessageBox& box) {
        shown = box.text();
        box.accept();
    });
    QTest::keyClick(Editor(*browser), Qt::Key_Escape);
    QVERIFY(QDir().rmdir(store));
    QVERIFY2(shown.startsWith(QStringLiteral("Could not store the page shown")), qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("FrontPage")));
    QVERIFY(!browser->isVisible());
}

void BrowserTest::clickOnEmptyListKeepsSelection()
{
    WritePage(QStringLiteral("FrontPage"), "Home");
    WritePage(QStringLiteral("AlphaPage"), "Up to FrontPage");
    auto browser = Start();
    WhenDialogOpens([&](Backlinks& dialog) {
        auto* links = dialog.findChild<QListWidget*>(QStringLiteral("Links"));
        const QPoint below(10, links->visualItemRect(links->item(0)).bottom() + 30);
        QTest::mouseClick(links->viewport(), Qt::LeftButton, {}, below);
        QVERIFY(links->item(0)->isSelected());
        QTest::keyClick(links, Qt::Key_Return);
    });
    QTest::keyClick(Editor(*browser), Qt::Key_Backspace, Qt::ControlModifier);
    QVERIFY(m_dialogSeen);
    QCOMPARE(browser->Caption(), QStringLiteral("AlphaPage"));
}

void BrowserTest::hugeNameIsShownShortened()
{
    // A link can be as long as a line; no file system takes such a name.
    QString name;
    for (int i = 0; i < 50000; ++i)
        name += QStringLiteral("Ab");
    StorePage(QStringLiteral("Wiki"), name);
    auto browser = Start();
    QCOMPARE(browser->Caption(), name);
    QVERIFY(browser->windowHandle()->title().size() < 1100);
    QTest::keyClick(Editor(*browser), Qt::Key_X);
    QVERIFY(HintLine(*browser)->toolTip().startsWith(QStringLiteral("Could not save AbAb")));
    QVERIFY(HintLine(*browser)->toolTip().size() < 2100);
    WhenQuestionAsked([](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) {
            if (button != box.defaultButton())
                button->click();
        }
    });
    QTest::keyClick(Editor(*browser), Qt::Key_Escape);
    QVERIFY(!m_question.isEmpty());
    QVERIFY2(m_question.size() < 1000, qPrintable(QString::number(m_question.size())));
    QVERIFY(!browser->isVisible());
    QCOMPARE(StoredPage(QStringLiteral("Wiki")), name);
}

void BrowserTest::errorLineKeepsHintSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fits");
    QTest::newRow("short error shows whole") << QStringLiteral("FrontPage") << true;
    // Far wider than the window at any size the line could take.
    QTest::newRow("long error is cut at the end")
        << QStringLiteral("LongName").repeated(15) << false;
}

void BrowserTest::errorLineKeepsHintSize()
{
    QFETCH(QString, name);
    QFETCH(bool, fits);
    WritePage(name, "Kept");
    const QString path = PagesFolder() + name;
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    StorePage(QStringLiteral("Wiki"), name);
    auto browser = Start();
    QLabel* hint = HintLine(*browser);
    QCOMPARE(hint->text(), Hint);
    const qreal hintSize = hint->font().pointSizeF();

    QTest::keyClick(Editor(*browser), Qt::Key_X);
    browser->FinishSaves();
    const QString message = hint->toolTip();
    QVERIFY2(
        message.startsWith(QStringLiteral("Could not save %1: ").arg(name)), qPrintable(message));
    QVERIFY2(message.contains(ReadOnlyError(path)), qPrintable(message));
    QCOMPARE(hint->font().pointSizeF(), hintSize);
    // Within the window, and no wider than the label.
    QVERIFY(browser->rect().contains(hint->geometry()));
    QVERIFY(hint->fontMetrics().horizontalAdvance(hint->text()) <= hint->width());
    if (fits) {
        QCOMPARE(hint->text(), message);
    } else {
        QVERIFY2(hint->text().endsWith(QStringLiteral("\u2026")), qPrintable(hint->text()));
        QVERIFY(message.startsWith(hint->text().chopped(1)));
        // What fits is shown: the line is not cut short of the window.
        QVERIFY(hint->text().size() > 40);
    }

    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QTest::keyClick(Editor(*browser), Qt::Key_Y);
    browser->FinishSaves();
    QCOMPARE(hint->text(), Hint);
    QCOMPARE(hint->font().pointSizeF(), hintSize);
}

QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
