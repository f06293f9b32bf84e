// Changes made to the page shown by someone else: another program, a sync
// tool, a second window on the same folder. The editor follows them, and no
// save ever overwrites a version of the file that the window has not seen.
// The same executable also serves as the second window: started with
// QUILLORY_TYPIST set, it opens the program's main window and types what it
// is told on its standard input.

#include "editor/rich_text_box.h"
#include "platform/program_folder.h"
#include "store/page_history.h"
#include "window_test_support.h"
#include "windows/browser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

// How long a child window may take to close once told to quit. A guard against
// a hang, not a measure: under wine on a loaded machine closing a window and
// its process can take many seconds.
constexpr int ChildQuitMs = 60000;

const QString Placeholder = QStringLiteral("This page has not been created. Type some text here.");

QString Answer(QProcess& process);

// Starts this test program as another program that writes Text slowly into
// the page file at Path (see the slow writer below); returns whether it
// started.
bool StartSlowWriter(QProcess& writer, const QString& Path, const QByteArray& Text);

} // namespace

class OutsideChangesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void editorFollowsChangesMadeOutside_data();
    void editorFollowsChangesMadeOutside();
    void rewriteInPlaceKeepsCaret();
    void keyAfterChangeOutsideIsMerged_data();
    void keyAfterChangeOutsideIsMerged();
    void undoAfterMergeUndoesOnlyOwnEdits();
    void changesThatChangeNothingLoseNoKey_data();
    void changesThatChangeNothingLoseNoKey();
    void unsavedTextOutlivesChangeOutside();
    void slowWriterKeepsItsTextAndTheKeys_data();
    void slowWriterKeepsItsTextAndTheKeys();
    void keysHeldForASlowWriterOutliveAnEndRequest_data();
    void keysHeldForASlowWriterOutliveAnEndRequest();
    void keysBeforeDuringAndAfterAChangeOutsideAreAllKept();
    void keysTypedAsTheQuestionComesGoToTheEditor();
    void heldKeysGoInWhateverWindowIsOpen_data();
    void heldKeysGoInWhateverWindowIsOpen();
    void writerThatOpensThePageDuringASaveGetsTheKeysAfter_data();
    void pageWrittenAgainWhileAskedAboutItsEmptyingAsksAgain();
    void writerThatOpensThePageDuringASaveGetsTheKeysAfter();
    void twoWindowsKeepEachOthersEdits();
    void twoWindowsTypingInQuickTurnsKeepEveryKey();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    void WritePage(const QString& name, const QByteArray& content);
    QByteArray ReadPage(const QString& name) const;
    // The texts that the history keeps of FrontPage, newest first.
    QByteArrayList Kept() const;
    // Puts a folder where the history's store would be: the history is off.
    void TurnHistoryOff();
    void StartTypists(QProcess& first, QProcess& second);
    // With FrontPage "hello\n" shown and the caret at its start, starts a
    // program that writes the page as "slow_command > page" does (the file
    // emptied at once, Written put in and the file closed a second later),
    // and types "ABC" while it writes: the keys are held.
    void TypeWhileASlowWriterWrites(
        RichTextBox* editor, QProcess& writer, const QByteArray& written);

    WindowTestFolders m_folders;
};

void OutsideChangesTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void OutsideChangesTest::init()
{
    QVERIFY(m_folders.BeginTest(true));
}

void OutsideChangesTest::cleanup()
{
    m_folders.EndTest();
}

void OutsideChangesTest::WritePage(const QString& name, const QByteArray& content)
{
    // Written in place, as an editor or a sync tool may do.
    QFile file(PagesFolder() + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QByteArrayList OutsideChangesTest::Kept() const
{
    PageHistory history(PageHistory::Beside(m_folders.ProgramFolder()));
    QByteArrayList kept;
    for (const PageVersion& version : history.Versions("FrontPage"))
        kept.append(history.Bytes(version.content));
    return kept;
}

void OutsideChangesTest::TurnHistoryOff()
{
    QVERIFY(QDir().mkpath(PageHistory::Beside(m_folders.ProgramFolder())));
}

QByteArray OutsideChangesTest::ReadPage(const QString& name) const
{
    return ::ReadPage(PagesFolder(), name);
}

void OutsideChangesTest::editorFollowsChangesMadeOutside_data()
{
    QTest::addColumn<QByteArray>("outside");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("caret");

    QTest::newRow("a longer text keeps the caret")
        << QByteArray("First line\nSee OtherPage now") << "First line\nSee OtherPage now" << 6;
    QTest::newRow("a shorter text takes the caret to its end") << QByteArray("Fir") << "Fir" << 3;
    QTest::newRow("an empty file is an empty page") << QByteArray() << "" << 0;
    QTest::newRow("lines added above and below move the caret with its text")
        << QByteArray("Above\nFirst line\nSecond\nBelow") << "Above\nFirst line\nSecond\nBelow"
        << 12;
    QTest::newRow("a line added above moves the caret with its text")
        << QByteArray("New first line\nFirst line\nSecond") << "New first line\nFirst line\nSecond"
        << 21;
    // After the same text, not at the same number: none of "First " is left,
    // and a line changed below makes the change go around the caret.
    QTest::newRow("the text before it removed: the caret before what followed it")
        << QByteArray("line\nSecond, changed") << "line\nSecond, changed" << 0;
    QTest::newRow("a deleted page shows the placeholder, the caret at its start")
        << QByteArray("<deleted>") << Placeholder << 0;
}

void OutsideChangesTest::editorFollowsChangesMadeOutside()
{
    QFETCH(QByteArray, outside);
    QFETCH(QString, shown);
    QFETCH(int, caret);

    WritePage(QStringLiteral("FrontPage"), "First line\nSecond");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 6);
    QCoreApplication::processEvents();

    if (outside == "<deleted>")
        QVERIFY(QFile::remove(PagesFolder() + QStringLiteral("FrontPage")));
    else
        WritePage(QStringLiteral("FrontPage"), outside);
    QTRY_COMPARE(editor->GetText(), shown);
    QCOMPARE(editor->GetSelStart(), caret);
    // Following a change writes nothing.
    if (outside == "<deleted>")
        QVERIFY(!QFile::exists(PagesFolder() + QStringLiteral("FrontPage")));
    else
        QCOMPARE(ReadPage(QStringLiteral("FrontPage")), outside);
    if (shown.contains(QStringLiteral("OtherPage"))) {
        // The position in the document writes what the view has batched.
        const int at = editor->DocumentPosition(qint32(shown.indexOf(QStringLiteral("OtherPage"))));
        QTextCursor cursor(editor->document());
        cursor.setPosition(at + 1);
        QVERIFY(cursor.charFormat().fontUnderline());
    }
}

void OutsideChangesTest::rewriteInPlaceKeepsCaret()
{
    WritePage(QStringLiteral("FrontPage"), "line one\nline two CaretHere end\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 27);
    QCoreApplication::processEvents();
    // An editor saving in place empties the file, then writes it.
    QFile file(PagesFolder() + QStringLiteral("FrontPage"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.flush();
    QTest::qWait(20);
    file.write("TOP\nline one\nline two CaretHere end\n");
    file.close();
    QTRY_COMPARE(editor->GetText(), QStringLiteral("TOP\nline one\nline two CaretHere end\n"));
    QCOMPARE(editor->GetSelStart(), 31);
}

void OutsideChangesTest::keyAfterChangeOutsideIsMerged_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<int>("caret");
    // "<deleted>" deletes the file.
    QTest::addColumn<QByteArray>("outside");
    // Text typed, or "<paste>", "<backspace>".
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<int>("savedCaret");
    // The other program's text that the history keeps, where the two changed
    // the same text: the line then says so; empty when it need not keep one.
    QTest::addColumn<QByteArray>("kept");

    QTest::newRow("a line added below, typing at the start")
        << QByteArray("hello\n") << 0 << QByteArray("hello\noutside line\n") << "ABC"
        << QByteArray("ABChello\noutside line\n") << 3 << QByteArray();
    QTest::newRow("a line added above")
        << QByteArray("one\ntwo\n") << 7 << QByteArray("zero\none\ntwo\n") << "!"
        << QByteArray("zero\none\ntwo!\n") << 13 << QByteArray();
    QTest::newRow("lines changed above and below")
        << QByteArray("first\nsecond\nthird\n") << 9 << QByteArray("FIRST\nsecond\nTHIRD\n") << "-"
        << QByteArray("FIRST\nsec-ond\nTHIRD\n") << 10 << QByteArray();
    QTest::newRow("a paste") << QByteArray("alpha\nbeta\n") << 6
                             << QByteArray("alpha\nbeta\ngamma\n") << "<paste>"
                             << QByteArray("alpha\nPASTED\nbeta\ngamma\n") << 13 << QByteArray();
    QTest::newRow("a deletion") << QByteArray("one two\nend\n") << 7
                                << QByteArray("one two\nend\nmore\n") << "<backspace>"
                                << QByteArray("one tw\nend\nmore\n") << 6 << QByteArray();
    QTest::newRow("deleted outside: the key makes the page again")
        << QByteArray("Mine") << 4 << QByteArray("<deleted>") << "!" << QByteArray("Mine!") << 5
        << QByteArray();
    QTest::newRow("changed at the edit: the text typed kept, the other in the history")
        << QByteArray("Buy milk.") << 8 << QByteArray("Buy eggs.") << "s"
        << QByteArray("Buy milks.") << 9 << QByteArray("Buy eggs.");
    QTest::newRow("emptied outside: the text typed kept")
        << QByteArray("some text") << 9 << QByteArray() << "!" << QByteArray("some text!") << 10
        << QByteArray("<empty>");
}

void OutsideChangesTest::keyAfterChangeOutsideIsMerged()
{
    QFETCH(QByteArray, page);
    QFETCH(int, caret);
    QFETCH(QByteArray, outside);
    QFETCH(QString, keys);
    QFETCH(QByteArray, saved);
    QFETCH(int, savedCaret);
    QFETCH(QByteArray, kept);

    WritePage(QStringLiteral("FrontPage"), page);
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    auto* hint = browser->findChild<QLabel*>(QStringLiteral("Label1"));
    PlaceCaret(editor, caret);
    QCoreApplication::processEvents();

    // Nothing is asked, whatever the other program did.
    QString asked;
    AnswerWhenAsked(browser.get(), [&](QMessageBox& box) {
        asked = box.text();
        box.defaultButton()->click();
    });
    // The key comes before the window has heard of the change.
    if (outside == "<deleted>")
        QVERIFY(QFile::remove(PagesFolder() + QStringLiteral("FrontPage")));
    else
        WritePage(QStringLiteral("FrontPage"), outside);
    if (keys == QStringLiteral("<paste>")) {
        QApplication::clipboard()->setText(QStringLiteral("PASTED\n"));
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    } else if (keys == QStringLiteral("<backspace>")) {
        QTest::keyClick(editor, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(editor, keys);
    }
    // The page's writer finds the change; the window merges, or keeps the
    // user's text, once it has its report.
    browser->FinishSaves();

    QVERIFY2(asked.isEmpty(), qPrintable(asked));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), saved);
    QCOMPARE(editor->GetText(), QString::fromLatin1(saved));
    QCOMPARE(editor->GetSelStart(), savedCaret);
    QCOMPARE(editor->GetSelLength(), 0);
    if (kept.isEmpty()) {
        QCOMPARE(hint->styleSheet(), QString());
    } else {
        // Whole on the line, not only in its tooltip.
        QVERIFY2(hint->text().contains(QStringLiteral("Changed outside"))
                && hint->text().contains(QStringLiteral("Ctrl+H")),
            qPrintable(hint->text()));
        if (kept != "<empty>")
            QVERIFY(Kept().contains(kept));
    }
    // Nothing is left to reload: the window knows the version it saved.
    QTest::qWait(300);
    QCOMPARE(editor->GetText(), QString::fromLatin1(saved));
    QTest::keyClick(editor, Qt::Key_Period);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray(saved).insert(savedCaret, '.'));
}

void OutsideChangesTest::undoAfterMergeUndoesOnlyOwnEdits()
{
    WritePage(QStringLiteral("FrontPage"), "hello\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 5);
    QCoreApplication::processEvents();
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClicks(editor, QStringLiteral("> "));
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_X);
    // The other program writes once the keys typed so far are on the disk.
    browser->FinishSaves();
    WritePage(QStringLiteral("FrontPage"), "top\n> hellox\nbottom\n");
    QTest::keyClick(editor, Qt::Key_Y);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("top\n> helloxy\nbottom\n"));

    // Each undo takes back one of the user's own edits, where its text is
    // now; the other program's lines stay.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("top\n> hello\nbottom\n"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("top\nhello\nbottom\n"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("top\nhello\nbottom\n"));
    QCOMPARE(editor->GetText(), QStringLiteral("top\nhello\nbottom\n"));
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("top\n> helloxy\nbottom\n"));
}

void OutsideChangesTest::changesThatChangeNothingLoseNoKey_data()
{
    QTest::addColumn<bool>("byRename");

    QTest::newRow("a touch between keys") << false;
    QTest::newRow("the same bytes put in place by rename between keys") << true;
}

void OutsideChangesTest::changesThatChangeNothingLoseNoKey()
{
    QFETCH(bool, byRename);
    WritePage(QStringLiteral("FrontPage"), "");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    auto* hint = browser->findChild<QLabel*>(QStringLiteral("Label1"));
    const QString path = PagesFolder() + QStringLiteral("FrontPage");
    const QString hintText = hint->text();
    QByteArray expected;
    for (int i = 0; i < 30; ++i) {
        // A sync tool, or a touch, gives the page a new version holding what
        // the window saved: sometimes before the window hears of it, sometimes
        // after.
        if (byRename) {
            QSaveFile copy(path);
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(ReadPage(QStringLiteral("FrontPage")));
            QVERIFY(copy.commit());
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(
                file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
        }
        if (i % 3 == 0)
            QTest::qWait(150);
        QTest::keyClick(editor, Qt::Key_X);
        expected += 'x';
        QCOMPARE(ReadPage(QStringLiteral("FrontPage")), expected);
        QCOMPARE(hint->text(), hintText);
    }
    QCOMPARE(editor->GetText(), QString::fromLatin1(expected));
}

void OutsideChangesTest::unsavedTextOutlivesChangeOutside()
{
    // Text that a read-only page could not take is only in the editor.
    const QString path = PagesFolder() + QStringLiteral("FrontPage");
    WritePage(QStringLiteral("FrontPage"), "Original");
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, readOnly));
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    auto* hint = browser->findChild<QLabel*>(QStringLiteral("Label1"));
    QTest::keyClicks(editor, QStringLiteral("My "));
    browser->FinishSaves();
    QVERIFY(hint->toolTip().startsWith(QStringLiteral("Could not save FrontPage")));

    QVERIFY(QFile::setPermissions(path, readOnly | QFile::WriteOwner));
    WritePage(QStringLiteral("FrontPage"), "Outside edit");
    QVERIFY(QFile::setPermissions(path, readOnly));
    QTRY_VERIFY2(
        hint->toolTip().contains(QStringLiteral("changed outside")), qPrintable(hint->toolTip()));
    QCOMPARE(editor->GetText(), QStringLiteral("My Original"));

    // Once the page can be written, the next keystroke puts the text not yet
    // saved into the change made outside: neither wins over the other.
    QVERIFY(QFile::setPermissions(path, readOnly | QFile::WriteOwner));
    QTest::keyClick(editor, Qt::Key_Z);
    browser->FinishSaves();
    QCOMPARE(editor->GetText(), QStringLiteral("My zOutside edit"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("My zOutside edit"));
    QCOMPARE(hint->styleSheet(), QString());
    QTest::qWait(1200);
    QCOMPARE(editor->GetText(), QStringLiteral("My zOutside edit"));
}

void OutsideChangesTest::slowWriterKeepsItsTextAndTheKeys_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("saved");
    // The writer's text that the history keeps; empty for none.
    QTest::addColumn<QByteArray>("kept");

    QTest::newRow("a line added below the keys")
        << QByteArray("hello\nwritten slowly\n") << QByteArray("ABChello\nwritten slowly\n")
        << QByteArray();
    QTest::newRow("the line of the keys rewritten: the keys kept, the writer's text in the history")
        << QByteArray("HELLO\n") << QByteArray("ABChello\n") << QByteArray("HELLO\n");
}

void OutsideChangesTest::slowWriterKeepsItsTextAndTheKeys()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, saved);
    QFETCH(QByteArray, kept);
    WritePage(QStringLiteral("FrontPage"), "hello\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    auto* hint = browser->findChild<QLabel*>(QStringLiteral("Label1"));
    PlaceCaret(editor, 0);
    QCoreApplication::processEvents();

    QProcess writer;
    TypeWhileASlowWriterWrites(editor, writer, written);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray());
    QVERIFY2(hint->toolTip().contains(QStringLiteral("Typing held")), qPrintable(hint->toolTip()));
    QCOMPARE(hint->styleSheet(), QStringLiteral("color: red"));

    QString asked;
    AnswerWhenAsked(browser.get(), [&](QMessageBox& box) {
        asked = box.text();
        box.defaultButton()->click();
    });
    QVERIFY(writer.waitForFinished(10000));
    QTRY_COMPARE(ReadPage(QStringLiteral("FrontPage")), saved);
    QTRY_COMPARE(editor->GetText(), QString::fromLatin1(saved));
    QVERIFY2(asked.isEmpty(), qPrintable(asked));
    if (kept.isEmpty()) {
        QTRY_COMPARE(hint->styleSheet(), QString());
        QCOMPARE(editor->GetSelStart(), 3);
    } else {
        QTRY_VERIFY2(
            hint->toolTip().contains(QStringLiteral("Ctrl+H")), qPrintable(hint->toolTip()));
        QVERIFY(Kept().contains(kept));
    }
}

void OutsideChangesTest::keysHeldForASlowWriterOutliveAnEndRequest_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("a line added below the keys: merged")
        << QByteArray("hello\nwritten slowly\n") << QByteArray("ABChello\nwritten slowly\n");
    // Nobody can be asked, and nothing needs asking: the user's text stays
    // saved, the writer's in the history.
    QTest::newRow("the line of the keys rewritten: the keys kept")
        << QByteArray("HELLO\n") << QByteArray("ABChello\n");
}

void OutsideChangesTest::keysHeldForASlowWriterOutliveAnEndRequest()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, saved);
    // Asked to end (SIGTERM, the end of the session) while the keys wait for
    // another program that is writing the page: nobody can be asked, but
    // nothing conflicts either, so the keys belong in the writer's text.
    WritePage(QStringLiteral("FrontPage"), "hello\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 0);
    QCoreApplication::processEvents();

    QProcess writer;
    TypeWhileASlowWriterWrites(editor, writer, written);
    if (QTest::currentTestFailed())
        return;

    browser->EndWithoutQuestions();
    QVERIFY(writer.waitForFinished(10000));
    QTest::qWait(1000);
    QFile file(PagesFolder() + QStringLiteral("FrontPage"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
}

void OutsideChangesTest::keysBeforeDuringAndAfterAChangeOutsideAreAllKept()
{
    // The other program changes the word being typed: nothing is asked, and
    // no key is taken as an answer.
    WritePage(QStringLiteral("FrontPage"), "Buy milk.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    auto* hint = browser->findChild<QLabel*>(QStringLiteral("Label1"));
    PlaceCaret(editor, 8);
    QCoreApplication::processEvents();
    QString asked;
    AnswerWhenAsked(browser.get(), [&](QMessageBox& box) {
        asked = box.text();
        box.defaultButton()->click();
    });

    // The change comes before the key's save, and the window hears of it
    // only through that save; keys come on while it is settled.
    WritePage(QStringLiteral("FrontPage"), "Buy eggs.");
    QTest::keyClick(editor, Qt::Key_S);
    QTest::keyClicks(editor, QStringLiteral(" now"));
    QCoreApplication::processEvents();
    QTest::keyClicks(editor, QStringLiteral(" please"));
    browser->FinishSaves();
    QTest::qWait(300);

    QVERIFY2(asked.isEmpty(), qPrintable(asked));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Buy milks now please."));
    QCOMPARE(editor->GetText(), QStringLiteral("Buy milks now please."));
    QVERIFY(Kept().contains("Buy eggs."));
    QVERIFY2(hint->toolTip().contains(QStringLiteral("Ctrl+H")), qPrintable(hint->toolTip()));
}

void OutsideChangesTest::keysTypedAsTheQuestionComesGoToTheEditor()
{
    // Where the history is off, the other program's text would be lost
    // without a word: the question asks.
    TurnHistoryOff();
    WritePage(QStringLiteral("FrontPage"), "Buy milk.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 8);
    QCoreApplication::processEvents();
    // A first save tells that the history is off.
    QTest::keyClick(editor, Qt::Key_S);
    browser->FinishSaves();

    QString answeredWith;
    QTimer::singleShot(0, browser.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The user types on before reading the question: a space would
        // have pressed its button.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" now"));
        answeredWith = editor->GetText();
        PressEnterOnceHeard(box);
    });
    WritePage(QStringLiteral("FrontPage"), "Buy bread.");
    QTest::keyClick(editor, Qt::Key_Exclam);
    browser->FinishSaves();
    QCOMPARE(answeredWith, QStringLiteral("Buy milks! now."));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Buy milks! now."));
    QCOMPARE(editor->GetText(), QStringLiteral("Buy milks! now."));
}

void OutsideChangesTest::heldKeysGoInWhateverWindowIsOpen_data()
{
    QTest::addColumn<QString>("open");

    QTest::newRow("the question before leaving: taken back once the keys are in")
        << QStringLiteral("question");
    QTest::newRow("the question before leaving, and an end request while it is open")
        << QStringLiteral("question, then the end");
    QTest::newRow("the backlinks dialog") << QStringLiteral("backlinks");
}

void OutsideChangesTest::heldKeysGoInWhateverWindowIsOpen()
{
    QFETCH(QString, open);
    const QByteArray written = "hello\nwritten slowly\n";
    const QByteArray merged = "ABChello\nwritten slowly\n";
    WritePage(QStringLiteral("FrontPage"), "hello\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 0);
    QCoreApplication::processEvents();

    QProcess writer;
    TypeWhileASlowWriterWrites(editor, writer, written);
    if (QTest::currentTestFailed())
        return;

    const auto readPage = [this] {
        QFile file(PagesFolder() + QStringLiteral("FrontPage"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QString asked;
    QByteArray whileOpen;
    QTimer::singleShot(100, browser.get(), [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            asked = box->text();
        if (open.endsWith(QStringLiteral("the end")))
            browser->EndWithoutQuestions();
        // Whatever is open, the keys go in once the writer is done.
        if (!QTest::qWaitFor([&] { return readPage() == merged; }, 5000))
            qWarning("the keys did not go in while the window was open");
        whileOpen = readPage();
        // The question is taken back once the save is told; the backlinks
        // dialog stays. One still open would hold the test up.
        const bool question = qobject_cast<QMessageBox*>(modal) != nullptr;
        if (!question
            || !QTest::qWaitFor([&] { return QApplication::activeModalWidget() != modal; }, 3000))
            modal->close();
    });
    if (open == QStringLiteral("backlinks"))
        QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    else
        QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(writer.state() == QProcess::NotRunning || writer.waitForFinished(10000));
    QCOMPARE(whileOpen, merged);
    if (open.startsWith(QStringLiteral("question"))) {
        // The keys wait: they are no text that could not be saved.
        QVERIFY2(asked.contains(QStringLiteral("wait for another program")), qPrintable(asked));
        QVERIFY(!asked.contains(QStringLiteral("could not be saved")));
        // Nothing was left to lose, so the window closed.
        QVERIFY(!browser->isVisible());
    }
    QCOMPARE(readPage(), merged);
}

void OutsideChangesTest::writerThatOpensThePageDuringASaveGetsTheKeysAfter_data()
{
    QTest::addColumn<QByteArray>("written");
    // Whether the history keeps the written text, which the keys went over.
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QByteArray>("saved");

    // A page large enough that its save is still on its way when the other
    // program empties the file.
    QByteArray page("hello\n");
    for (int line = 0; line < 20000; ++line)
        page += "a line of the page, long enough that saving it takes a while\n";
    QTest::newRow("a line added above: merged")
        << QByteArray("TOP\n" + page) << false << QByteArray("TOP\nA" + page);
    QTest::newRow("the line of the keys rewritten: once it is written, the keys kept over it")
        << QByteArray("HELLO\n" + page.mid(6)) << true << QByteArray("A" + page);
}

void OutsideChangesTest::writerThatOpensThePageDuringASaveGetsTheKeysAfter()
{
    QFETCH(QByteArray, written);
    QFETCH(bool, kept);
    QFETCH(QByteArray, saved);
    // The page as it was before the key: what the other program read.
    const QByteArray page = saved.mid(saved.indexOf('A') + 1);
    WritePage(QStringLiteral("FrontPage"), page);
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 0);
    QCoreApplication::processEvents();

    QFile other(PagesFolder() + QStringLiteral("FrontPage"));
    // Nothing is asked; the keys wait for the other program's text, not the
    // empty file that the program is still writing.
    QString asked;
    AnswerWhenAsked(browser.get(), [&](QMessageBox& box) {
        asked = box.text();
        box.defaultButton()->click();
    });

    // The key goes to the page's writer; before its save is done, another
    // program opens the file to write it, emptying it, as "command > page"
    // does, and writes its text a moment later.
    QTest::keyClicks(editor, QStringLiteral("A"));
    QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTest::qWait(500);
    if (other.isOpen()) {
        QCOMPARE(other.write(written), written.size());
        other.close();
    }

    QTRY_COMPARE_WITH_TIMEOUT(ReadPage(QStringLiteral("FrontPage")), saved, 10000);
    QTRY_COMPARE(editor->GetText(), QString::fromLatin1(saved));
    QVERIFY2(asked.isEmpty(), qPrintable(asked));
    // The other program's text is in the history where the keys went over
    // it; merged with, it is in the page.
    if (kept)
        QVERIFY(Kept().contains(written));
}

void OutsideChangesTest::pageWrittenAgainWhileAskedAboutItsEmptyingAsksAgain()
{
    // Where the history is off, the page is emptied outside and a key asks;
    // while the question is open the other program writes its text. Keeping
    // the editor's text must not put it beside that text as though both had
    // been typed into the empty page: it is asked about again, and kept
    // again.
    TurnHistoryOff();
    WritePage(QStringLiteral("FrontPage"), "hello\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 0);
    QCoreApplication::processEvents();
    // A first save tells that the history is off.
    QTest::keyClicks(editor, QStringLiteral("A"));
    browser->FinishSaves();

    QStringList asked;
    QTimer answerer;
    answerer.setInterval(10);
    connect(&answerer, &QTimer::timeout, browser.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        asked.append(box->text());
        if (asked.size() == 1)
            WritePage(QStringLiteral("FrontPage"), "their text\nhello\n");
        PressEnterOnceHeard(box);
    });
    answerer.start();

    WritePage(QStringLiteral("FrontPage"), QByteArray());
    QTest::keyClicks(editor, QStringLiteral("B"));
    browser->FinishSaves();
    QTRY_COMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("ABhello\n"));
    QCOMPARE(editor->GetText(), QStringLiteral("ABhello\n"));
    QCOMPARE(asked.size(), 2);
}

namespace {

// How long a helper program may take to start and to answer: under wine on a
// busy machine, starting a process alone can take half a minute.
constexpr int HelperWait = 120000;

bool StartSlowWriter(QProcess& writer, const QString& Path, const QByteArray& Text)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_SLOW_WRITER"), Path);
    environment.insert(QStringLiteral("QUILLORY_SLOW_TEXT"), QString::fromLatin1(Text));
    writer.setProcessEnvironment(environment);
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(), {});
    return writer.waitForStarted(HelperWait);
}

// One line of the typist's answer, or an empty string after the timeout.
QString Answer(QProcess& process)
{
    if (!process.canReadLine() && !process.waitForReadyRead(HelperWait))
        return QString();
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(HelperWait))
            return QString();
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

void OutsideChangesTest::TypeWhileASlowWriterWrites(
    RichTextBox* editor, QProcess& writer, const QByteArray& written)
{
    QVERIFY(StartSlowWriter(writer, PagesFolder() + QStringLiteral("FrontPage"), written));
    QCOMPARE(Answer(writer), QStringLiteral("open"));
    // Well past the time the window waits for a change's notices to settle.
    QTest::qWait(300);
    QCOMPARE(editor->GetText(), QStringLiteral("hello\n"));
    QTest::keyClicks(editor, QStringLiteral("ABC"));
    QCOMPARE(editor->GetText(), QStringLiteral("ABChello\n"));
}

// Starts two more windows on this test's pages, each in a program of its own
// that types what it is told (the typist, as the top of this file says).
void OutsideChangesTest::StartTypists(QProcess& first, QProcess& second)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_TYPIST"), m_folders.ProgramFolder());
    environment.insert(QStringLiteral("QUILLORY_SETTINGS"), m_folders.SettingsFolder());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (QProcess* typist : { &first, &second }) {
        typist->setProcessEnvironment(environment);
        typist->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        typist->start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(typist->waitForStarted(HelperWait));
        QCOMPARE(Answer(*typist), QStringLiteral("ready"));
    }
}

void OutsideChangesTest::twoWindowsKeepEachOthersEdits()
{
    WritePage(QStringLiteral("FrontPage"), "Start");
    QProcess first;
    QProcess second;
    StartTypists(first, second);
    if (QTest::currentTestFailed())
        return;
    const auto type = [](QProcess& typist, const QString& text) {
        typist.write(("type " + text + "\n").toUtf8());
        return Answer(typist);
    };
    // Each types at the end of what it shows, in turn, once the other's edit
    // has reached it.
    QString expected = QStringLiteral("Start");
    const QString words[] = { QStringLiteral(" one"), QStringLiteral(" two"),
        QStringLiteral(" three"), QStringLiteral(" four") };
    for (int i = 0; i < 4; ++i) {
        QProcess& typist = i % 2 == 0 ? first : second;
        expected += words[i];
        QCOMPARE(type(typist, words[i]), expected);
        QCOMPARE(ReadPage(QStringLiteral("FrontPage")), expected.toLatin1());
    }
    for (QProcess* typist : { &first, &second }) {
        typist->write("quit\n");
        typist->closeWriteChannel();
        QVERIFY(typist->waitForFinished(ChildQuitMs));
    }
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), expected.toLatin1());
}

void OutsideChangesTest::twoWindowsTypingInQuickTurnsKeepEveryKey()
{
    WritePage(QStringLiteral("FrontPage"), "base");
    QProcess first;
    QProcess second;
    StartTypists(first, second);
    if (QTest::currentTestFailed())
        return;
    // Neither waits for the other's key to reach it: a key often meets a
    // version its window has not read yet.
    for (int i = 0; i < 15; ++i) {
        for (QProcess* typist : { &first, &second }) {
            typist->write(typist == &first ? "key a\n" : "key b\n");
            QVERIFY(!Answer(*typist).isEmpty());
            QTest::qWait(30);
        }
    }
    for (QProcess* typist : { &first, &second }) {
        typist->write("quit\n");
        typist->closeWriteChannel();
        QVERIFY(typist->waitForFinished(ChildQuitMs));
    }
    const QByteArray saved = ReadPage(QStringLiteral("FrontPage"));
    QVERIFY2(saved.startsWith("base"), saved.constData());
    QCOMPARE(saved.count('a'), 15 + 1);
    QCOMPARE(saved.count('b'), 15 + 1);
    QCOMPARE(saved.size(), 4 + 30);
}

namespace {

// The second window: "type TEXT" waits until the editor shows what the page
// file holds, types TEXT at its end and answers with the editor's text;
// "key TEXT" types it at the end at once; "quit" closes the window.
int RunTypist(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QSettings::setPath(
        QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("QUILLORY_SETTINGS"));
    SetProgramFolderForTesting(qEnvironmentVariable("QUILLORY_TYPIST"));
    Browser browser;
    browser.show();
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    const QString page
        = qEnvironmentVariable("QUILLORY_TYPIST") + QStringLiteral("/pages/") + browser.Caption();
    // Standard input is read on a thread of its own, which hands each line to
    // the window's thread: a notifier on it works on POSIX systems only.
    const auto act = [&](const QString& line) {
        if (line == QStringLiteral("quit")) {
            browser.close();
            application.quit();
            return;
        }
        if (line.startsWith(QStringLiteral("key "))) {
            PlaceCaret(editor, qint32(editor->GetText().size()));
            QTest::keyClicks(editor, line.mid(4));
            std::cout << editor->GetText().toStdString() << std::endl;
            return;
        }
        const QString text = line.mid(5);
        // The other window's edit reaches this one through the watcher.
        const bool caughtUp = QTest::qWaitFor([&] {
            QFile file(page);
            return file.open(QIODevice::ReadOnly)
                && QString::fromLatin1(file.readAll()) == editor->GetText();
        });
        if (!caughtUp)
            std::cerr << "typist: the editor did not catch up with the page file\n";
        PlaceCaret(editor, qint32(editor->GetText().size()));
        QTest::keyClicks(editor, text);
        browser.FinishSaves();
        std::cout << editor->GetText().toStdString() << std::endl;
    };
    std::thread reader([&] {
        std::string line;
        bool more = true;
        while (more) {
            more = bool(std::getline(std::cin, line));
            const QString command = more ? QString::fromStdString(line) : QStringLiteral("quit");
            more = more && command != QStringLiteral("quit");
            QMetaObject::invokeMethod(
                &browser, [&act, command] { act(command); }, Qt::BlockingQueuedConnection);
        }
    });
    std::cout << "ready" << std::endl;
    const int result = application.exec();
    reader.join();
    return result;
}

// The slow writer: opens the page named by QUILLORY_SLOW_WRITER for writing,
// emptying it, says "open", and writes QUILLORY_SLOW_TEXT and closes the file
// a second later.
int RunSlowWriter()
{
    QFile file(qEnvironmentVariable("QUILLORY_SLOW_WRITER"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    std::cout << "open" << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    file.write(qEnvironmentVariable("QUILLORY_SLOW_TEXT").toLatin1());
    file.close();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("QUILLORY_TYPIST"))
        return RunTypist(argc, argv);
    if (qEnvironmentVariableIsSet("QUILLORY_SLOW_WRITER"))
        return RunSlowWriter();
    QApplication application(argc, argv);
    OutsideChangesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "outside_changes_test.moc"
