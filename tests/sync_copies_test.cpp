// The page shown when a sync tool keeps two devices' versions of it: the
// other device's text comes in as a conflicting copy beside the page, or in
// place of the page with this device's own text moved into the copy. The
// files are written here as a sync tool writes them: whole, under another
// name, then renamed.

#include "editor/rich_text_box.h"
#include "platform/code_page.h"
#include "platform/program_folder.h"
#include "store/page_history.h"
#include "window_test_support.h"
#include "windows/browser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString Copy = u"FrontPage.sync-conflict-20270102-042531-Y7JTFW6"_s;
const QString First = u"Top: \nMiddle line\nBottom: "_s;

} // namespace

class SyncCopiesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void otherDevicesTextComesIn_data();
    void otherDevicesTextComesIn();
    void ownTextComesBackAfterTheCaret_data();
    void ownTextComesBackAfterTheCaret();
    void copyThatCannotBeMergedIsToldOnTheLine();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    // Writes Text into the file Name as a sync tool does.
    void Put(const QString& name, const QString& text);
    // The file's text, once the window's saves are on the disk.
    QString Read(const QString& name) const;
    QStringList Files() const;
    // The window on the page First, with "a1 a2 " typed on its top line and
    // saved.
    std::unique_ptr<Browser> StartTypingAtTop();
    // Has the window look at the page file now, before the event loop runs
    // again, as its poll does: the copies have not been looked at yet then.
    static void LookNow(Browser& browser);

    WindowTestFolders m_folders;
    // Every question the window asked; none is answered by typing.
    QStringList m_asked;
    std::unique_ptr<QTimer> m_questions;
};

void SyncCopiesTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void SyncCopiesTest::init()
{
    QVERIFY(m_folders.BeginTest(true));
    m_asked.clear();
    m_questions = std::make_unique<QTimer>();
    m_questions->setInterval(10);
    connect(m_questions.get(), &QTimer::timeout, this, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            m_asked.append(box->text());
            box->reject();
        }
    });
    m_questions->start();
}

void SyncCopiesTest::cleanup()
{
    m_questions.reset();
    m_folders.EndTest();
}

void SyncCopiesTest::Put(const QString& name, const QString& text)
{
    const QString partial = PagesFolder() + u".syncthing."_s + name + u".tmp"_s;
    QFile file(partial);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(EncodeCodePage(text));
    file.close();
    QFile::remove(PagesFolder() + name);
    QVERIFY(QFile::rename(partial, PagesFolder() + name));
}

QString SyncCopiesTest::Read(const QString& name) const
{
    return DecodeCodePage(ReadPage(PagesFolder(), name));
}

QStringList SyncCopiesTest::Files() const
{
    return QDir(PagesFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

std::unique_ptr<Browser> SyncCopiesTest::StartTypingAtTop()
{
    Put(u"FrontPage"_s, First);
    auto browser = ::Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 5);
    QTest::keyClicks(editor, u"a1 a2 "_s);
    [&] { QCOMPARE(Read(u"FrontPage"_s), u"Top: a1 a2 \nMiddle line\nBottom: "_s); }();
    return browser;
}

void SyncCopiesTest::LookNow(Browser& browser)
{
    for (QTimer* timer : browser.findChildren<QTimer*>()) {
        if (!timer->isSingleShot() && timer->interval() == 1000)
            QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    }
}

void SyncCopiesTest::otherDevicesTextComesIn_data()
{
    // Whether the sync tool put the other device's text in place of the page
    // and this device's own into the copy, or the other's into the copy.
    QTest::addColumn<bool>("replaced");

    QTest::newRow("the other device's text beside the page") << false;
    QTest::newRow("the other device's text in place of the page") << true;
}

// This device types at the top while the other device's text, typed at the
// bottom, comes in; typing goes on through it. Every key of both is in the
// page and the editor, once, no question is asked, and the copy goes.
void SyncCopiesTest::otherDevicesTextComesIn()
{
    QFETCH(bool, replaced);
    auto browser = StartTypingAtTop();
    RichTextBox* editor = Editor(*browser);

    const QString theirs = u"Top: \nMiddle line\nBottom: b1 b2 "_s;
    if (replaced) {
        QVERIFY(QFile::rename(PagesFolder() + u"FrontPage"_s, PagesFolder() + Copy));
        Put(u"FrontPage"_s, theirs);
    } else {
        Put(Copy, theirs);
    }
    QTest::keyClicks(editor, u"a3 "_s);
    QTest::qWait(150);
    QTest::keyClicks(editor, u"a4 "_s);

    const QString both = u"Top: a1 a2 a3 a4 \nMiddle line\nBottom: b1 b2 "_s;
    QTRY_COMPARE(Read(u"FrontPage"_s), both);
    QCOMPARE(editor->GetText(), both);
    QCOMPARE(m_asked, QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(Files(), QStringList { u"FrontPage"_s }, 10000);
    // The other device's text is in the history, whichever file held it.
    bool kept = false;
    PageHistory history(PageHistory::Beside(ProgramFolder()));
    for (const PageVersion& version : history.Versions("FrontPage"))
        kept = kept || history.Bytes(version.content) == EncodeCodePage(theirs);
    QVERIFY(kept || replaced);
}

void SyncCopiesTest::ownTextComesBackAfterTheCaret_data()
{
    // Whether the window looks at the page file, or the user types, while
    // the other device's text stands in place of the page and this device's
    // latest text waits in the copy.
    QTest::addColumn<bool>("typed");

    QTest::newRow("looked at") << false;
    QTest::newRow("typed into") << true;
}

// The sync tool puts the other device's version in place of the page, made
// before this device's last words came to it, and moves this device's text
// into a copy. What the window shows meanwhile must not lose those words for
// a moment: when the copy's merge brings them back, the caret would stand
// before them, and the next keys would land in front of the user's own text.
void SyncCopiesTest::ownTextComesBackAfterTheCaret()
{
    QFETCH(bool, typed);
    auto browser = StartTypingAtTop();
    RichTextBox* editor = Editor(*browser);

    QVERIFY(QFile::rename(PagesFolder() + u"FrontPage"_s, PagesFolder() + Copy));
    Put(u"FrontPage"_s, u"Top: a1 \nMiddle line\nBottom: b1 "_s);
    if (typed)
        QTest::keyClicks(editor, u"a3 "_s);
    LookNow(*browser);
    const QString merged = typed ? u"Top: a1 a2 a3 \nMiddle line\nBottom: b1 "_s
                                 : u"Top: a1 a2 \nMiddle line\nBottom: b1 "_s;
    QTRY_COMPARE(editor->GetText(), merged);
    QTest::keyClicks(editor, u"a4 "_s);

    const QString all
        = u"Top: a1 a2 "_s + (typed ? u"a3 "_s : QString()) + u"a4 \nMiddle line\nBottom: b1 "_s;
    QCOMPARE(editor->GetText(), all);
    QTRY_COMPARE(Read(u"FrontPage"_s), all);
    QCOMPARE(m_asked, QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(Files(), QStringList { u"FrontPage"_s }, 10000);
}

// The same text changed on both devices: the copy stays, its text in the
// history, and the line under the editor says so, naming Ctrl+H, until it is
// gone.
void SyncCopiesTest::copyThatCannotBeMergedIsToldOnTheLine()
{
    Put(u"FrontPage"_s, u"Buy milk today."_s);
    auto browser = ::Start();
    RichTextBox* editor = Editor(*browser);
    PlaceCaret(editor, 8);
    QTest::keyClicks(editor, u" and eggs"_s);
    QCOMPARE(Read(u"FrontPage"_s), u"Buy milk and eggs today."_s);

    Put(Copy, u"Buy oat milk tomorrow."_s);
    QLabel* line = HintLine(*browser);
    QTRY_VERIFY(line->toolTip().contains(u"Ctrl+H"_s));
    QVERIFY(line->toolTip().contains(Copy));
    QCOMPARE(Read(u"FrontPage"_s), u"Buy milk and eggs today."_s);
    QCOMPARE(Read(Copy), u"Buy oat milk tomorrow."_s);
    bool kept = false;
    {
        PageHistory history(PageHistory::Beside(ProgramFolder()));
        for (const PageVersion& version : history.Versions("FrontPage")) {
            kept = kept
                || (version.reason == VersionReason::ConflictCopy
                    && history.Bytes(version.content) == "Buy oat milk tomorrow.");
        }
    }
    QVERIFY(kept);
    QCOMPARE(m_asked, QStringList());

    // Once the user has taken what they want of it and removed it, the line
    // says nothing of it.
    QVERIFY(QFile::remove(PagesFolder() + Copy));
    QTRY_VERIFY(!line->toolTip().contains(u"Ctrl+H"_s));
}

QTEST_MAIN(SyncCopiesTest)
#include "sync_copies_test.moc"
