// The session of the page shown, case by case, without a window: an editor
// and a window of the test's own, and a page in a temporary folder, whose
// file the test writes as another program would.

#include "editor/page_editor.h"
#include "platform/program_folder.h"
#include "session/page_session.h"
#include "session/page_session_view.h"
#include "store/page.h"
#include "store/page_history.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using State = PageSession::State;

namespace {

// An editor of a string and a selection, which follows another program's
// changes as the real one does: the selection stays with its text.
class FakeEditor : public PageEditor {
public:
    QString GetText() const override { return text; }
    void SetText(const QString& Value) override
    {
        // A whole new text drops the selection and puts the caret at the start, where
        // ReplaceOutside moves the selection along with its words.
        text = Value;
        start = 0;
        length = 0;
    }
    ::Range Selection() const override
    {
        ::Range range;
        // A Range counts from 1 and start counts from 0: a caret after "hello", start 5, is told
        // as start 6 with length 0. SelectRange and ReplaceOutside take the 1 off again.
        range.SetStart(start + 1);
        range.SetLength(length);
        return range;
    }
    void SelectRange(const ::Range& range) override
    {
        // start is bound first, because the room left for length is measured from it: in a text of
        // 9, a range at 12 of length 4 gives start 9 and length 0.
        start = qBound(0, range.GetStart() - 1, qint32(text.size()));
        length = qBound(0, range.GetLength(), qint32(text.size()) - start);
    }
    void ReplaceOutside(const ::Range& range, const QString& Text) override
    {
        // The piece replaced runs from from up to, not including, to, and grown is how much longer
        // the text gets, below zero when it shrinks. Putting "zero\n" before "one\ntwo\n" has from
        // and to 0 and grown 5, so a caret at 6 goes to 11.
        const qint32 from = range.GetStart() - 1;
        const qint32 to = from + range.GetLength();
        text.replace(from, to - from, Text);
        const qint32 grown = qint32(Text.size()) - (to - from);
        // A selection that starts at or after the end of the piece moves by grown, one that starts
        // inside it goes back to from, and an earlier one stays. The length is left as it is.
        if (start >= to)
            start += grown;
        else if (start > from)
            start = from;
    }
    // Links are kept as a count and not as places: this sets it to zero, ShowHyperlinks starts it
    // over, and ShowHyperlinksWithin adds to it.
    void ClearFormatting() override { links = 0; }
    void ShowHyperlinks(const MatchList& WikiWords) override { links = qint32(WikiWords.size()); }
    void ShowHyperlinksWithin(const MatchList& WikiWords, qint32 From, qint32 To) override
    {
        // The condition adds 1 or 0. A match counts when it lies wholly within the stretch:
        // GardenNotes at 14 with length 11 counts from 9 to 26, but not from 9 to 20.
        for (const Match& match : WikiWords)
            links += match.FirstIndex() >= From && match.FirstIndex() + match.Length() <= To;
    }
    void WriteNow() override { }
    void AppendOutside(const QString& Text) override { text += Text; }

    // The user types Typed at the caret, as the editor's own edit.
    void Type(const QString& typed)
    {
        // Typing replaces the selection. The session is not told: a test calls Edited afterwards.
        text.replace(start, length, typed);
        start += qint32(typed.size());
        length = 0;
    }
    // The place counts from 0 and is taken without a bound, so a test must give one inside the
    // text.
    void PlaceCaret(qint32 at)
    {
        start = at;
        length = 0;
    }

    QString text;
    qint32 start = 0;
    qint32 length = 0;
    // How many links the editor shows.
    qint32 links = 0;
};

// A window that records what it is told and answers what it is asked as
// the test says.
class FakeView : public PageSessionView {
public:
    // Errors of saving are kept apart from the rest, so that a test can require saveError to be
    // empty while something else was told.
    void ReportError(MainWindow::Action action, const QString& message) override
    {
        if (action == MainWindow::Action::Save)
            saveError = message;
        else
            otherError = message;
        // Counted even when the words are the same as before: a repeat shows in the count where
        // the string would look unchanged.
        ++errorsShown;
    }
    void ClearError(MainWindow::Action action) override
    {
        if (action == MainWindow::Action::Save)
            saveError.clear();
        else
            otherError.clear();
    }
    void ShowSaving() override { ++savingShown; }
    void ShowErrors() override { }
    bool KeepMyText(const QString& Name) override
    {
        asked << u"keep? "_s + Name;
        // The hook is taken out before it runs, so that a question opened from inside it does not
        // run it again. The answer is read afterwards, so the hook may still change it.
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        return keep;
    }
    bool LeaveAndLose(Unsaved Why, const QString& Name, const QString& Detail) override
    {
        asked << (Why == Unsaved::Held ? u"leave waiting? "_s : u"leave unsaved? "_s) + Name
                + u" / "_s + Detail;
        // Set back before the hook, since the withdrawal comes while the hook runs; set back after
        // it, the mark would be lost.
        withdrawn = false;
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        // A withdrawn question counts as not agreed to, whatever leave says. The session must then
        // find out by itself whether there is still text to lose.
        return !withdrawn && leave;
    }
    void WithdrawQuestion() override { withdrawn = true; }
    void PaintWhileWaiting() override { }
    bool IsPageBeingWritten() override { return writing; }
    void FollowWritersOf(const QString&) override { }
    void WatchPage() override { }
    // Requests for later are counted and not carried out: a test calls LookOutside itself at the
    // moment it wants the look.
    void LookAgainSoon() override { ++looksAsked; }
    void CloseSoon() override { ++closesAsked; }
    void TextChangedOutside() override { ++changedOutside; }
    void PageOpened() override { ++opened; }
    void PageNotOpened(const QString& Name, const QString& Description) override
    {
        otherError = u"Could not open "_s + Name + u": "_s + Description;
        ++errorsShown;
    }
    void FillSoon() override { ++fillsAsked; }
    bool IsDialogOpen() override { return dialogOpen; }

    int opened = 0;
    int fillsAsked = 0;
    bool dialogOpen = false;

    QString saveError;
    QString otherError;
    int errorsShown = 0;
    int savingShown = 0;
    int looksAsked = 0;
    int closesAsked = 0;
    int changedOutside = 0;
    // The questions asked, in order, and their answers.
    QStringList asked;
    // Unless a test says otherwise, the user keeps the typed text in a conflict and stays on the
    // page when asked to leave.
    bool keep = true;
    bool leave = false;
    bool withdrawn = false;
    // Run while the next question is open, as something that happens then.
    std::function<void()> whileAsked;
    // Whether another program is writing the page file.
    bool writing = false;
};

} // namespace

// Qt Test calls init before and cleanup after each test function, and does so for each row where
// there is a _data partner, so a row starts with its own folder, an empty editor and the default
// answers.
class PageSessionTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void editsAreSavedInStep();
    void keysWaitWhileAnotherProgramWrites_data();
    void keysWaitWhileAnotherProgramWrites();
    void textThatCannotBeSavedIsKeptAndTold();
    void changeOutsideUnderUnsavedTextIsToldOnce();
    void conflictAsksWhichTextToKeep_data();
    void conflictAsksWhichTextToKeep();
    void endDuringAConflictKeepsTheOtherText_data();
    void endDuringAConflictKeepsTheOtherText();
    void conflictWithAHistoryAsksNothing_data();
    void conflictWithAHistoryAsksNothing();
    void leavingAsksOnlyWhenTextWouldBeLost_data();
    void leavingAsksOnlyWhenTextWouldBeLost();
    void sessionEndCalledOffStillAsks();
    void heldKeysGoInWhileTheLeaveQuestionIsOpen();
    void endWhileAskedToLeaveSavesHeldKeys();
    void reloadKeepsTheCaretAfterTheSameText_data();
    void reloadKeepsTheCaretAfterTheSameText();
    void folderInPlaceOfThePageIsNotWrittenOver();

private:
    void WriteFile(const QByteArray& content);
    QByteArray ReadFile() const;
    // Opens FrontPage holding Text (nothing: no file), the caret at its end.
    void Open(const QByteArray& text);
    // Opens FrontPage as "hello\n" and types "!" after "hello" while another
    // program writes the page: the key is held.
    void HoldAKey();
    QString PagePath() const;

    std::unique_ptr<QTemporaryDir> m_folder;
    FakeEditor m_editor;
    FakeView m_view;
    std::shared_ptr<Page> m_page;
    std::unique_ptr<PageSession> m_session;
};

void PageSessionTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // WriteFile makes no folders, so the pages folder must stand before a test writes the page as
    // another program would.
    QVERIFY(QDir().mkpath(m_folder->path() + u"/pages"_s));
    SetProgramFolderForTesting(m_folder->path());
    // Assigned over and not made anew, the editor and the view stay at the addresses the session
    // is given. It also drops a whileAsked that no question ran.
    m_editor = FakeEditor();
    m_view = FakeView();
    m_page = std::make_shared<Page>();
    m_session = std::make_unique<PageSession>(m_page, m_editor, &m_view);
}

void PageSessionTest::cleanup()
{
    // The session goes first, while the page it works on and the folder are still there. The
    // folder is removed last, once the program folder no longer points at it.
    m_session.reset();
    m_page.reset();
    SetProgramFolderForTesting(QString());
    m_folder.reset();
}

QString PageSessionTest::PagePath() const
{
    return m_folder->path() + u"/pages/FrontPage"_s;
}

void PageSessionTest::WriteFile(const QByteArray& content)
{
    QFile file(PagePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    // A rewrite within the file system's time step is told by its text.
    QTest::qWait(30);
}

QByteArray PageSessionTest::ReadFile() const
{
    QFile file(PagePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

void PageSessionTest::Open(const QByteArray& text)
{
    // Null and empty differ here: Open("") would write an empty file, while QByteArray() leaves
    // the place as it is, which folderInPlaceOfThePageIsNotWrittenOver needs.
    if (!text.isNull())
        WriteFile(text);
    m_session->Open(u"FrontPage"_s);
    m_editor.PlaceCaret(qint32(m_editor.text.size()));
}

void PageSessionTest::HoldAKey()
{
    Open("hello\n");
    m_editor.PlaceCaret(5);
    // Set before the edit is told, or the key would be saved at once instead of being held.
    m_view.writing = true;
    m_editor.Type(u"!"_s);
    m_session->Edited();
    // On failure QCOMPARE leaves this helper and not the test that called it, so callers ask
    // QTest::currentTestFailed before they go on.
    QCOMPARE(m_session->GetState(), State::Held);
}

void PageSessionTest::editsAreSavedInStep()
{
    Open("Buy milk.");
    m_editor.Type(u" See GardenNotes."_s);
    m_session->Edited();
    QCOMPARE(m_session->GetState(), State::InStep);
    QCOMPARE(ReadFile(), QByteArray("Buy milk. See GardenNotes."));
    QCOMPARE(m_editor.links, 1);
    QVERIFY(m_view.saveError.isEmpty());
    QVERIFY(m_session->MayLeave());
    QVERIFY(m_view.asked.isEmpty());
}

void PageSessionTest::keysWaitWhileAnotherProgramWrites_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QStringList>("asked");

    // Both sides start from "hello\n": the user changed the first line and the other program added
    // a second, so both changes fit into one text. In the next row both changed the same line, and
    // only an answer can decide; the view's default keeps the typed text.
    QTest::newRow("a line added below: merged")
        << QByteArray("hello\nmore\n") << QByteArray("hello!\nmore\n") << QStringList();
    QTest::newRow("the line rewritten: asked, the keys kept")
        << QByteArray("HELLO\n") << QByteArray("hello!\n") << QStringList { u"keep? FrontPage"_s };
}

void PageSessionTest::keysWaitWhileAnotherProgramWrites()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, saved);
    QFETCH(QStringList, asked);

    Open("hello\n");
    m_editor.PlaceCaret(5);
    m_view.writing = true;
    m_editor.Type(u"!"_s);
    m_session->Edited();
    QCOMPARE(m_session->GetState(), State::Held);
    QVERIFY2(m_view.saveError.startsWith(u"Typing held: another program is writing FrontPage"_s),
        qPrintable(m_view.saveError));
    QCOMPARE(ReadFile(), QByteArray("hello\n"));
    // The other program is still at it: nothing is read yet.
    WriteFile(written);
    m_session->LookOutside(false);
    QCOMPARE(m_session->GetState(), State::Held);

    // With the writer gone, the same call that did nothing above reads the file and brings the
    // held key together with what it finds.
    m_view.writing = false;
    m_session->LookOutside(false);
    QCOMPARE(ReadFile(), saved);
    QCOMPARE(m_editor.text, QString::fromLatin1(saved));
    QCOMPARE(m_session->GetState(), State::InStep);
    QCOMPARE(m_view.asked, asked);
    QVERIFY(m_view.saveError.isEmpty());
}

void PageSessionTest::textThatCannotBeSavedIsKeptAndTold()
{
    Open("abc");
    // The Greek letter has no place in the code page of the page file, so the save fails and the
    // file must stay as it was.
    m_editor.Type(u"\u03b1"_s);
    m_session->Edited();
    QCOMPARE(m_session->GetState(), State::NotSaved);
    QVERIFY2(
        m_view.saveError.startsWith(u"Could not save FrontPage: "_s), qPrintable(m_view.saveError));
    QCOMPARE(ReadFile(), QByteArray("abc"));
    QCOMPARE(m_editor.text, u"abc\u03b1"_s);

    // The next edit tries again, and a text that saves clears the line.
    m_editor.text = u"abcd"_s;
    m_session->Edited();
    QCOMPARE(m_session->GetState(), State::InStep);
    QCOMPARE(ReadFile(), QByteArray("abcd"));
    QVERIFY(m_view.saveError.isEmpty());
}

void PageSessionTest::changeOutsideUnderUnsavedTextIsToldOnce()
{
    Open("abc");
    m_editor.Type(u"\u03b1"_s);
    m_session->Edited();
    WriteFile("their text");
    m_session->LookOutside(false);
    QCOMPARE(m_session->GetState(), State::NotSavedChangedOutside);
    QVERIFY2(m_view.saveError.contains(u"changed outside Quillory; the text shown is not saved"_s),
        qPrintable(m_view.saveError));
    // The second look finds the same change again. The count, and not the message, shows that it
    // is told once.
    const int shown = m_view.errorsShown;
    m_session->LookOutside(false);
    QCOMPARE(m_view.errorsShown, shown);
    QCOMPARE(m_editor.text, u"abc\u03b1"_s);
    QCOMPARE(ReadFile(), QByteArray("their text"));
}

void PageSessionTest::conflictAsksWhichTextToKeep_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("kept: saved over the change") << true << QByteArray("Buy milks!.");
    QTest::newRow("the change shown") << false << QByteArray("Buy eggs.");
}

void PageSessionTest::conflictAsksWhichTextToKeep()
{
    QFETCH(bool, keep);
    QFETCH(QByteArray, saved);

    Open("Buy milk.");
    WriteFile("Buy eggs.");
    m_view.keep = keep;
    // Keys typed while the question is open go with the text.
    m_view.whileAsked = [this] {
        QCOMPARE(m_session->GetState(), State::Conflict);
        QVERIFY(m_view.saveError.startsWith(u"Not saved yet: FrontPage changed outside"_s));
        m_editor.Type(u"!"_s);
        // This call comes while the outer Edited still waits for its answer. It must take the key
        // in without a second question, which the single entry in asked shows.
        m_session->Edited();
    };
    // Place 8 is between "milk" and the full stop: the s gives "Buy milks." with the caret at 9,
    // and the ! typed during the question gives "Buy milks!.".
    m_editor.PlaceCaret(8);
    m_editor.Type(u"s"_s);
    m_session->Edited();
    QCOMPARE(m_view.asked, QStringList { u"keep? FrontPage"_s });
    QCOMPARE(ReadFile(), saved);
    QCOMPARE(m_editor.text, QString::fromLatin1(saved));
    QCOMPARE(m_session->GetState(), State::InStep);
    QVERIFY(m_view.saveError.isEmpty());
}

void PageSessionTest::endDuringAConflictKeepsTheOtherText_data()
{
    QTest::addColumn<bool>("duringQuestion");

    QTest::newRow("the end before the question") << false;
    QTest::newRow("the end while the question is open") << true;
}

void PageSessionTest::endDuringAConflictKeepsTheOtherText()
{
    QFETCH(bool, duringQuestion);

    Open("Buy milk.");
    WriteFile("Buy eggs.");
    // In this row the question is still answered with the view's default, to keep the typed text,
    // and the other program's text must stay in the file all the same.
    if (duringQuestion)
        m_view.whileAsked = [this] { m_session->EndRequested(); };
    else
        m_session->EndRequested();
    m_editor.text = u"Buy milks."_s;
    m_editor.PlaceCaret(9);
    m_session->Edited();
    // Whenever the end came, one outcome: nobody chose to write over the
    // other program's text.
    QCOMPARE(ReadFile(), QByteArray("Buy eggs."));
    QVERIFY(m_session->MayLeave());
}

void PageSessionTest::conflictWithAHistoryAsksNothing_data()
{
    QTest::addColumn<bool>("ending");

    QTest::newRow("while typing") << false;
    QTest::newRow("at the end of the program") << true;
}

void PageSessionTest::conflictWithAHistoryAsksNothing()
{
    QFETCH(bool, ending);

    // A page whose writer keeps the history: the conflict keeps the user's
    // text saved and the other program's in the history, and tells.
    const QString store = PageHistory::Beside(m_folder->path());
    // The session goes before its page is replaced, and the new page gets its history and its
    // writer before a session is made on it.
    m_session.reset();
    m_page = std::make_shared<Page>();
    m_page->KeepHistory(store);
    // The callback looks m_session up when it runs, so it can be given here, before the new
    // session exists.
    m_page->SaveInBackground([this] { m_session->SavesArrived(); });
    m_session = std::make_unique<PageSession>(m_page, m_editor, &m_view);
    Open("Buy milk.");
    WriteFile("Buy bread.");
    if (ending)
        m_session->EndRequested();
    m_editor.PlaceCaret(8);
    m_editor.Type(u"s"_s);
    m_session->Edited();
    // Saves go on in the background: without this wait the file and the history could be read
    // before they are written.
    m_session->FinishSaves();

    QVERIFY2(m_view.asked.isEmpty(), qPrintable(m_view.asked.join(u'|')));
    QCOMPARE(ReadFile(), QByteArray("Buy milks."));
    QCOMPARE(m_editor.text, u"Buy milks."_s);
    QCOMPARE(m_session->GetState(), State::InStep);
    QVERIFY2(
        m_view.otherError.contains(u"Changed outside"_s) && m_view.otherError.contains(u"Ctrl+H"_s),
        qPrintable(m_view.otherError));
    PageHistory history(store);
    QByteArrayList kept;
    for (const PageVersion& version : history.Versions("FrontPage"))
        kept << history.Bytes(version.content);
    QVERIFY2(kept.contains("Buy bread."), kept.join('|').constData());
}

void PageSessionTest::leavingAsksOnlyWhenTextWouldBeLost_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("leaves");

    // An empty asked stands for no question. In the other rows it is the beginning of the
    // question, since the reason for a failed save goes on after it.
    QTest::newRow("saved: no question") << u"d"_s << false << false << QString() << true;
    QTest::newRow("not saved: asked, stays")
        << u"\u03b1"_s << false << false
        << u"leave unsaved? FrontPage / Could not save FrontPage: "_s << false;
    QTest::newRow("not saved: asked, leaves")
        << u"\u03b1"_s << false << true
        << u"leave unsaved? FrontPage / Could not save FrontPage: "_s << true;
    // Held keys are no text that could not be saved: the question says they
    // wait.
    QTest::newRow("held: asked as waiting, stays")
        << u"d"_s << true << false
        << u"leave waiting? FrontPage / Typing held: another program is writing FrontPage"_s
        << false;
}

void PageSessionTest::leavingAsksOnlyWhenTextWouldBeLost()
{
    QFETCH(QString, typed);
    QFETCH(bool, held);
    QFETCH(bool, answer);
    QFETCH(QString, asked);
    QFETCH(bool, leaves);

    Open("abc");
    m_view.writing = held;
    m_editor.Type(typed);
    m_session->Edited();
    m_view.leave = answer;
    QCOMPARE(m_session->MayLeave(), leaves);
    // A case of its own, since any question starts with an empty string and the check below would
    // let one pass.
    if (asked.isEmpty()) {
        QVERIFY(m_view.asked.isEmpty());
    } else {
        QCOMPARE(m_view.asked.size(), 1);
        QVERIFY2(m_view.asked.front().startsWith(asked), qPrintable(m_view.asked.front()));
    }
}

void PageSessionTest::sessionEndCalledOffStillAsks()
{
    // The desktop session asks for the data, then the logout is called off:
    // the program goes on, and asks again before text is lost.
    Open("abc");
    m_editor.Type(u"\u03b1"_s);
    m_session->Edited();
    m_session->SaveForSessionEnd();
    QVERIFY(m_view.asked.isEmpty());
    // A session left as ending could let the user go from the page without the question that is
    // required below.
    QVERIFY(!m_session->IsEnding());
    m_view.leave = false;
    QVERIFY(!m_session->MayLeave());
    QCOMPARE(m_view.asked.size(), 1);
}

void PageSessionTest::heldKeysGoInWhileTheLeaveQuestionIsOpen()
{
    HoldAKey();
    if (QTest::currentTestFailed())
        return;
    // The other program is done while the question is open: the keys go into
    // its text at once, and nothing is left to ask about.
    m_view.whileAsked = [this] {
        // The order counts: the file is rewritten, then the writer is gone, then the session
        // looks. A look while writing is still true would leave the key held.
        WriteFile("hello\nmore\n");
        m_view.writing = false;
        m_session->LookOutside(true);
    };
    // The answer stays no, so the yes of MayLeave must come from there being nothing left to lose.
    m_view.leave = false;
    QVERIFY(m_session->MayLeave());
    QVERIFY(m_view.withdrawn);
    QCOMPARE(ReadFile(), QByteArray("hello!\nmore\n"));
    QCOMPARE(m_session->GetState(), State::InStep);
}

void PageSessionTest::endWhileAskedToLeaveSavesHeldKeys()
{
    HoldAKey();
    if (QTest::currentTestFailed())
        return;
    // The end comes while the question is open; the other program has closed
    // the file by then.
    m_view.whileAsked = [this] {
        WriteFile("hello\nmore\n");
        m_view.writing = false;
        // No look comes before it: the end itself must read the other program's text and put the
        // held key in. leave is still false, so the yes below is not the user's answer.
        m_session->EndRequested();
    };
    QVERIFY(m_session->MayLeave());
    QCOMPARE(ReadFile(), QByteArray("hello!\nmore\n"));
}

void PageSessionTest::reloadKeepsTheCaretAfterTheSameText_data()
{
    // "|" is the caret, and "[...]" a selection.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("after");

    QTest::newRow("the text before it removed")
        << u"abc |top line\n"_s << QByteArray("top line\n") << u"|top line\n"_s;
    QTest::newRow("a line added above")
        << u"one\ntw|o\n"_s << QByteArray("zero\none\ntwo\n") << u"zero\none\ntw|o\n"_s;
    QTest::newRow("a selection across a change")
        << u"keep [this text] too"_s << QByteArray("keep this TEXT too")
        << u"keep [this TEXT] too"_s;
}

void PageSessionTest::reloadKeepsTheCaretAfterTheSameText()
{
    QFETCH(QString, shown);
    QFETCH(QByteArray, written);
    QFETCH(QString, after);

    // Takes the marks out and gives their place. In "keep [this text] too" the opening mark at 5
    // is removed first, so the closing one is found at 14 in the text without it, and the length
    // is 9. Without a "|", start is -1 at first and the brackets are looked for.
    const auto place = [](QString marked, qint32& start, qint32& length) {
        start = qint32(marked.indexOf(u'|'));
        length = 0;
        if (start >= 0) {
            marked.remove(start, 1);
            return marked;
        }
        start = qint32(marked.indexOf(u'['));
        marked.remove(start, 1);
        length = qint32(marked.indexOf(u']')) - start;
        marked.remove(start + length, 1);
        return marked;
    };
    qint32 start = 0;
    qint32 length = 0;
    Open(place(shown, start, length).toLatin1());
    // Set after Open, which puts the caret at the end of the text.
    m_editor.start = start;
    m_editor.length = length;
    WriteFile(written);
    m_session->LookOutside(false);
    // start and length are used again: from here on they hold the place expected, not the one set
    // above.
    const QString expected = place(after, start, length);
    QCOMPARE(m_editor.text, expected);
    QCOMPARE(m_editor.start, start);
    QCOMPARE(m_editor.length, length);
    QCOMPARE(m_view.changedOutside, 1);
    // Following a change writes nothing.
    QCOMPARE(ReadFile(), written);
}

void PageSessionTest::folderInPlaceOfThePageIsNotWrittenOver()
{
    // A folder that bears the page's name cannot be read as a page, and a save must fail rather
    // than put a file in its place.
    QVERIFY(QDir().mkpath(PagePath()));
    Open(QByteArray());
    m_editor.Type(u"typed"_s);
    m_session->Edited();
    QCOMPARE(m_session->GetState(), State::NotSaved);
    QVERIFY2(
        m_view.saveError.startsWith(u"Could not save FrontPage: "_s), qPrintable(m_view.saveError));
    QVERIFY(QFileInfo(PagePath()).isDir());
}

QTEST_GUILESS_MAIN(PageSessionTest)

#include "page_session_test.moc"
