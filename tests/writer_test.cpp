// The page's writer thread, in the page store and in the running window: the
// order of the saves, their errors, and leaving a page while one is under
// way. The program's fdatasync calls go through a gate of the test's own (the
// link routes them there), which can hold a save, make it fail, and records
// what each save put on the disk.

#include "editor/rich_text.h"
#include "editor/rich_text_box.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "session/page_session.h"
#include "session/page_session_view.h"
#include "store/page.h"
#include "store/page_history.h"
#include "window_test_support.h"
#include "windows/backlinks.h"
#include "windows/browser.h"
#include "windows/search.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The gate every save's fdatasync passes through.
std::mutex GateLock;
std::condition_variable GateChanged;
bool GateClosed = false;
int SyncsAtGate = 0;
// The syncs, counted from 1 since the last ResetGate, that fail with EIO.
std::set<int> FailingSyncs;
int Syncs = 0;
// What each sync put on the disk, in order.
QList<QByteArray> Synced;
// How long each sync takes, as on a slow disk.
int SyncMilliseconds = 0;

void ResetGate()
{
    const std::lock_guard<std::mutex> guard(GateLock);
    GateClosed = false;
    FailingSyncs.clear();
    Syncs = 0;
    Synced.clear();
}

void CloseGate()
{
    const std::lock_guard<std::mutex> guard(GateLock);
    GateClosed = true;
}

void OpenGate()
{
    {
        const std::lock_guard<std::mutex> guard(GateLock);
        GateClosed = false;
    }
    GateChanged.notify_all();
}

void FailSyncs(std::set<int> syncs)
{
    const std::lock_guard<std::mutex> guard(GateLock);
    FailingSyncs = std::move(syncs);
}

// Waits until a save is held at the closed gate.
bool SaveHeldAtGate()
{
    std::unique_lock<std::mutex> guard(GateLock);
    return GateChanged.wait_for(guard, std::chrono::seconds(10), [] { return SyncsAtGate > 0; });
}

QList<QByteArray> SyncedSoFar()
{
    const std::lock_guard<std::mutex> guard(GateLock);
    return Synced;
}

// The whole content of an open file, through a descriptor of its own: the
// save's own is for writing only.
QByteArray ContentOf(int fd)
{
    QFile file(QStringLiteral("/proc/self/fd/%1").arg(fd));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every report that waits, in order.
std::vector<SaveReport> TakeReports(Page& page)
{
    std::vector<SaveReport> reports;
    while (std::optional<SaveReport> report = page.TakeSaveReport())
        reports.push_back(std::move(*report));
    return reports;
}

// Starts page's writer on FrontPage and saves "mine" there, its reports
// taken: the page as a window leaves it once its first key is saved. False
// when the save did not end in time.
bool SaveMine(Page& page)
{
    page.SaveInBackground([] {});
    page.SetName(QStringLiteral("FrontPage"));
    page.SetText(QStringLiteral("mine"));
    const bool saved = page.WaitForSaves(10000);
    TakeReports(page);
    return saved;
}

} // namespace

extern "C" int __real_fdatasync(int fd);

extern "C" int __wrap_fdatasync(int fd)
{
    const QByteArray content = ContentOf(fd);
    std::unique_lock<std::mutex> guard(GateLock);
    ++SyncsAtGate;
    GateChanged.notify_all();
    GateChanged.wait(guard, [] { return !GateClosed; });
    --SyncsAtGate;
    Synced.append(content);
    if (SyncMilliseconds > 0) {
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(SyncMilliseconds));
        guard.lock();
    }
    if (FailingSyncs.count(++Syncs)) {
        errno = EIO;
        return -1;
    }
    guard.unlock();
    return __real_fdatasync(fd);
}

using FileContent = std::optional<QByteArray>;
Q_DECLARE_METATYPE(FileContent)

class WriterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void savesFollowTheTextsInOrder_data();
    void savesFollowTheTextsInOrder();
    void manyTextsEndWithTheLastOnDisk();

    void saveErrorFollowsTheLastSave_data();
    void saveErrorFollowsTheLastSave();
    void leavingWaitsForTheWriter_data();
    void leavingWaitsForTheWriter();
    void editRefusedTwiceIsMergedOnce();
    void refusedCharacterIsFoundWhereverItStands_data();
    void refusedCharacterIsFoundWhereverItStands();
    void backlinksAndSearchSeeTheTextOnItsWay_data();
    void backlinksAndSearchSeeTheTextOnItsWay();
    void exitUnderTheWindowWritesTheLastKeysFirst();
    void historyKeepsWhatTheSavesReplace();
    void historyThatFailsNeverFailsASave();
    void readOfAPageWaitsForTheSavesBefore();
    void looksTellWhatChangedOutside_data();
    void looksTellWhatChangedOutside();
    void readThatFailsLeavesThePageAsItWas();
    void changeNotTakenLeavesThePageAsItWas();
    void fileFoundChangedIsTakenWithoutReadingIt();
    void pageReadBehindASaveIsShownOnceRead_data();
    void pageReadBehindASaveIsShownOnceRead();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    void WritePage(const QString& name, const QByteArray& content);
    FileContent ReadPage(const QString& name) const;
    static QLabel* Line(Browser& browser);

    WindowTestFolders m_folders { QStringLiteral("QuilloryWriterTest") };
};

void WriterTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void WriterTest::cleanupTestCase()
{
    m_folders.EndRun();
}

void WriterTest::init()
{
    ResetGate();
    QVERIFY(m_folders.BeginTest(true));
}

void WriterTest::cleanup()
{
    // A failing test must not leave a save held for the next one.
    OpenGate();
    m_folders.EndTest();
}

void WriterTest::WritePage(const QString& name, const QByteArray& content)
{
    ::WritePage(PagesFolder(), name, content);
}

FileContent WriterTest::ReadPage(const QString& name) const
{
    QFile file(PagesFolder() + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QLabel* WriterTest::Line(Browser& browser)
{
    return browser.findChild<QLabel*>(QStringLiteral("Label1"));
}

void WriterTest::savesFollowTheTextsInOrder_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<QByteArray>>("synced");
    QTest::addColumn<FileContent>("file");

    // The first text is held at the gate while the others are handed over.
    QTest::newRow("the latest of the texts that wait wins") << QStringList { "one", "two",
        "three" } << QList<QByteArray> { "one", "three" } << FileContent("three");
    QTest::newRow("an emptied page goes after the save before it")
        << QStringList { "one", "" } << QList<QByteArray> { "one", "" } << FileContent();
    QTest::newRow("a deletion goes before the text after it") << QStringList { "delete",
        "two" } << QList<QByteArray> { "delete", "two" } << FileContent("two");
    QTest::newRow("a text that waits gives way to a deletion") << QStringList { "one", "two",
        "delete" } << QList<QByteArray> { "one", "delete" } << FileContent();
}

void WriterTest::savesFollowTheTextsInOrder()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<QByteArray>, synced);
    QFETCH(FileContent, file);

    WritePage(QStringLiteral("FrontPage"), "old");
    int arrivals = 0;
    Page page;
    page.SaveInBackground([&] { ++arrivals; });
    page.SetName(QStringLiteral("FrontPage"));
    CloseGate();
    page.SetText(texts.first());
    QVERIFY(SaveHeldAtGate());
    for (const QString& text : texts.mid(1))
        page.SetText(text);
    QVERIFY(page.IsSaving());
    // The window's thread is never held up: the saves wait for the gate,
    // not it.
    QCOMPARE(page.GetText(), texts.last());
    OpenGate();
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(SyncedSoFar(), synced);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), file);

    // One report for each save that ran, in order, and one call for them
    // through the event loop.
    QTRY_COMPARE(arrivals, 1);
    const std::vector<SaveReport> reports = TakeReports(page);
    QCOMPARE(int(reports.size()), synced.size());
    QCOMPARE(reports.front().serial, quint64(1));
    QCOMPARE(reports.back().serial, quint64(texts.size()));
    for (const SaveReport& report : reports)
        QVERIFY(report.outcome == SaveReport::Outcome::Saved && report.current);
    QVERIFY(!page.IsSaving());
    QVERIFY(page.IsCurrent());
    // The next text follows the version the writer left.
    page.SetText(QStringLiteral("after"));
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent("after"));
    QCOMPARE(TakeReports(page).front().outcome, SaveReport::Outcome::Saved);
}

void WriterTest::manyTextsEndWithTheLastOnDisk()
{
    // Texts handed over as fast as a program can: whatever the writer
    // skips, what reaches the disk only ever moves on to a newer text, and
    // the last one is there at the end.
    Page page;
    page.SaveInBackground([] {});
    page.SetName(QStringLiteral("FrontPage"));
    constexpr int texts = 300;
    for (int i = 1; i <= texts; ++i)
        page.SetText(QStringLiteral("text %1 ").arg(i).repeated(1 + i % 50));
    QVERIFY(page.WaitForSaves(30000));
    const QList<QByteArray> synced = SyncedSoFar();
    QVERIFY(!synced.isEmpty());
    int last = 0;
    for (const QByteArray& content : synced) {
        const int number = content.split(' ').value(1).toInt();
        QVERIFY2(number > last, content.left(40).constData());
        last = number;
    }
    QCOMPARE(last, texts);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")),
        FileContent(QStringLiteral("text %1 ").arg(texts).repeated(1 + texts % 50).toLatin1()));
    std::vector<SaveReport> reports = TakeReports(page);
    QCOMPARE(int(reports.size()), synced.size());
    QCOMPARE(reports.back().serial, quint64(texts));
    // Reports that waited together leave the page knowing the file as the
    // last save left it.
    QCOMPARE(page.KnownText(), page.GetText());
    QVERIFY(page.IsCurrent());
    page.SetText(QStringLiteral("after"));
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(TakeReports(page).back().outcome, SaveReport::Outcome::Saved);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent("after"));
}

void WriterTest::saveErrorFollowsTheLastSave_data()
{
    QTest::addColumn<QString>("keys");
    // The syncs that fail, from 1.
    QTest::addColumn<QList<int>>("failing");
    // Whether the first key's save is held at the gate while the others are
    // typed, so that they wait behind it and the last of them wins; else
    // each key's save is done before the next key.
    QTest::addColumn<bool>("held");
    // What the line shows at the end; empty for the hint.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("file");

    const QString failed = QStringLiteral("Could not save FrontPage: Input/output error");
    QTest::newRow("a failed save, then one that saves: cleared")
        << "ab" << QList<int> { 1 } << false << QString() << QByteArray("Pageab");
    QTest::newRow("a failed save, then another failure: kept")
        << "ab" << QList<int> { 1, 2 } << false << failed << QByteArray("Page");
    QTest::newRow("a failed save replaced by one that saves: cleared")
        << "abc" << QList<int> { 1 } << true << QString() << QByteArray("Pageabc");
    QTest::newRow("a save replaced by one that fails: kept")
        << "abc" << QList<int> { 2 } << true << failed << QByteArray("Pagea");
    QTest::newRow("a character the code page cannot hold while a save is under way: kept")
        << QStringLiteral("a\u03bb") << QList<int>() << true
        << QStringLiteral("Could not save FrontPage: The character U+03BB") << QByteArray("Pagea");
}

void WriterTest::saveErrorFollowsTheLastSave()
{
    QFETCH(QString, keys);
    QFETCH(QList<int>, failing);
    QFETCH(bool, held);
    QFETCH(QString, error);
    QFETCH(QByteArray, file);

    WritePage(QStringLiteral("FrontPage"), "Page");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    editor->SetSelStart(4);
    FailSyncs(std::set<int>(failing.cbegin(), failing.cend()));
    if (held)
        CloseGate();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // A key with its text, as a keyboard of any language sends it.
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, keys.mid(i, 1), Qt::NoModifier);
        if (held && i == 0)
            QVERIFY(SaveHeldAtGate());
        if (!held)
            browser->FinishSaves();
        if (keys.at(i).unicode() > 0xFF) {
            // Known without the disk, and shown at once.
            QVERIFY2(
                Line(*browser)->toolTip().startsWith(error), qPrintable(Line(*browser)->toolTip()));
        }
    }
    OpenGate();
    browser->FinishSaves();
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent(file));
    if (error.isEmpty())
        QCOMPARE(Line(*browser)->toolTip(), QString());
    else
        QVERIFY2(
            Line(*browser)->toolTip().startsWith(error), qPrintable(Line(*browser)->toolTip()));
    browser->EndWithoutQuestions();
}

void WriterTest::leavingWaitsForTheWriter_data()
{
    QTest::addColumn<QString>("leave");
    // Whether the save held at the gate fails.
    QTest::addColumn<bool>("fails");
    // Whether an earlier save failed, with its error still on the line.
    QTest::addColumn<bool>("failedBefore");
    QTest::addColumn<bool>("asks");

    QTest::newRow("Escape, the last save fails: asks") << "Escape" << true << false << true;
    QTest::newRow("Escape, a failure then the last save saves: no question")
        << "Escape" << false << true << false;
    QTest::newRow("close command, the last save fails: asks") << "close" << true << false << true;
    QTest::newRow("link, the last save fails: asks") << "link" << true << false << true;
    QTest::newRow("link, a save under way: it goes into the old page")
        << "link" << false << false << false;
}

void WriterTest::leavingWaitsForTheWriter()
{
    QFETCH(QString, leave);
    QFETCH(bool, fails);
    QFETCH(bool, failedBefore);
    QFETCH(bool, asks);

    WritePage(QStringLiteral("FrontPage"), "See OtherPage");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    editor->SetSelStart(13);
    if (failedBefore) {
        FailSyncs({ 1 });
        QTest::keyClick(editor, Qt::Key_Period);
        browser->FinishSaves();
        QVERIFY(Line(*browser)->toolTip().startsWith(QStringLiteral("Could not save FrontPage")));
    }
    FailSyncs(fails ? std::set<int> { failedBefore ? 2 : 1 } : std::set<int>());
    CloseGate();
    QTest::keyClick(editor, Qt::Key_Exclam);
    QVERIFY(SaveHeldAtGate());
    const QString typed = editor->GetText();

    // The gate opens once the line says that the window waits for it.
    bool sawSaving = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (Line(*browser)->text() == QStringLiteral("Saving...")) {
            sawSaving = true;
            OpenGate();
        }
    });
    watch.start(20);
    QTimer::singleShot(15000, this, [] { OpenGate(); });
    bool asked = false;
    QTimer questions;
    connect(&questions, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = true;
            // Enter stays on the page.
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    questions.start(20);

    if (leave == QStringLiteral("Escape")) {
        QTest::keyClick(editor, Qt::Key_Escape);
    } else if (leave == QStringLiteral("close")) {
        browser->close();
    } else {
        editor->SetSelStart(6);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    }
    QTRY_VERIFY(!asks || asked);
    QTest::qWait(50);
    watch.stop();
    questions.stop();
    QVERIFY(sawSaving);
    QCOMPARE(asked, asks);

    const QByteArray old = "See OtherPage" + QByteArray(failedBefore ? "." : "");
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent(fails ? old : typed.toLatin1()));
    if (asks) {
        // Stayed: the page and its unsaved text are still shown.
        QVERIFY(browser->isVisible());
        QCOMPARE(browser->Caption(), QStringLiteral("FrontPage"));
        QCOMPARE(editor->GetText(), typed);
    } else if (leave == QStringLiteral("link")) {
        QCOMPARE(browser->Caption(), QStringLiteral("OtherPage"));
        QCOMPARE(ReadPage(QStringLiteral("OtherPage")), FileContent());
        QCOMPARE(Line(*browser)->toolTip(), QString());
    } else {
        QVERIFY(!browser->isVisible());
    }
    browser->EndWithoutQuestions();
}

void WriterTest::editRefusedTwiceIsMergedOnce()
{
    WritePage(QStringLiteral("FrontPage"), "hello\n");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    editor->SetSelStart(0);
    // The first key's save is on its way to the disk when another program
    // adds a line; the keys after it wait, and are refused as well.
    CloseGate();
    QTest::keyClick(editor, Qt::Key_A);
    QVERIFY(SaveHeldAtGate());
    WritePage(QStringLiteral("FrontPage"), "hello\noutside line\n");
    QTest::keyClicks(editor, QStringLiteral("bc"));
    OpenGate();
    browser->FinishSaves();
    // Both refusals are reports of the same edit: it goes in once.
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent("abchello\noutside line\n"));
    QCOMPARE(editor->GetText(), QStringLiteral("abchello\noutside line\n"));
    QCOMPARE(Line(*browser)->toolTip(), QString());
    browser->EndWithoutQuestions();
}

void WriterTest::refusedCharacterIsFoundWhereverItStands_data()
{
    // Texts set one after the other; a text's refusal names the character
    // in it that the code page cannot hold, or is empty for none.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("refusals");

    QTest::newRow("typed after a refused character") << QStringList { "Page", "Page\u03bb",
        "Page\u03bbb", "Pageb" } << QStringList { "", "U+03BB", "U+03BB", "" };
    QTest::newRow("a change far from a refused character")
        << QStringList { "one two", "one \u03bb two", "xone \u03bb two", "xone two" }
        << QStringList { "", "U+03BB", "U+03BB", "" };
    QTest::newRow("a refused character typed beside another")
        << QStringList { "ab", "a\u03bbb", "a\u03bb\u03a9b", "a\u03a9b", "ab" }
        << QStringList { "", "U+03BB", "U+03BB", "U+03A9", "" };
    QTest::newRow("a pair of surrogates") << QStringList { "ab", QStringLiteral("a\U0001F600b"),
        QStringLiteral("a\U0001F601b"), "ab" }
                                          << QStringList { "", "U+1F600", "U+1F601", "" };
}

void WriterTest::refusedCharacterIsFoundWhereverItStands()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, refusals);

    // Only what changed is looked through on each key, so a character
    // refused before must still be found while it stays, wherever the next
    // change is.
    Page page;
    page.SaveInBackground([] {});
    page.SetName(QStringLiteral("FrontPage"));
    QString saved;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QString refusal;
        try {
            page.SetText(texts[i]);
            saved = texts[i];
        } catch (const PlatformError& error) {
            refusal = error.Description();
        }
        if (refusals[i].isEmpty())
            QCOMPARE(refusal, QString());
        else
            QVERIFY2(refusal.contains(refusals[i] + u' '), qPrintable(refusal));
        QCOMPARE(page.GetText(), texts[i]);
    }
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent(saved.toLatin1()));
}

void WriterTest::backlinksAndSearchSeeTheTextOnItsWay_data()
{
    // The page FrontPage as its file is (none for no file), what is typed
    // into it, its backlinks, and what the search for "xylophone" lists,
    // while the writer still holds the typed text.
    QTest::addColumn<FileContent>("file");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("backlinks");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("its own name typed: among its own backlinks")
        << FileContent("Notes.") << u" FrontPage xylophone"_s
        << QStringList { u"FrontPage"_s, u"OtherPage"_s } << QStringList { u"FrontPage"_s };
    QTest::newRow("a new page's first text, its file not made yet")
        << FileContent() << u"FrontPage xylophone"_s
        << QStringList { u"FrontPage"_s, u"OtherPage"_s } << QStringList { u"FrontPage"_s };
    QTest::newRow("a page being emptied: no longer found")
        << FileContent("xylophone FrontPage") << u"<empty>"_s << QStringList { u"OtherPage"_s }
        << QStringList();
}

void WriterTest::backlinksAndSearchSeeTheTextOnItsWay()
{
    QFETCH(FileContent, file);
    QFETCH(QString, typed);
    QFETCH(QStringList, backlinks);
    QFETCH(QStringList, found);

    if (file)
        WritePage(u"FrontPage"_s, *file);
    WritePage(u"OtherPage"_s, "Back to FrontPage.");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    editor->SetSelStart(editor->GetText().size());
    if (!file) {
        editor->SetSelStart(0);
        editor->SetSelLength(editor->GetText().size());
    }
    CloseGate();
    // A check that fails leaves early: the window must not wait at the gate.
    const auto reopen = qScopeGuard([] { OpenGate(); });
    if (typed == u"<empty>") {
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
    } else {
        QTest::keyClicks(editor, typed);
    }
    QVERIFY(SaveHeldAtGate());

    QStringList listed;
    QTimer::singleShot(0, this, [&] {
        if (auto* dialog = qobject_cast<Backlinks*>(QApplication::activeModalWidget())) {
            auto* links = dialog->findChild<QListWidget*>(u"Links"_s);
            for (int i = 0; i < links->count(); ++i)
                listed << links->item(i)->text();
            dialog->reject();
        }
    });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    listed.sort();
    QCOMPARE(listed, backlinks);

    QStringList searched;
    QTimer::singleShot(0, this, [&] {
        if (auto* dialog = qobject_cast<Search*>(QApplication::activeModalWidget())) {
            QTest::keyClicks(dialog->findChild<QLineEdit*>(u"Words"_s), u"xylophone"_s);
            QTRY_VERIFY(!dialog->IsSearching());
            QCoreApplication::processEvents();
            auto* pages = dialog->findChild<QListWidget*>(u"Pages"_s);
            for (int i = 0; i < pages->count(); ++i)
                searched << pages->item(i)->text();
            dialog->reject();
        }
    });
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(searched, found);
    OpenGate();
    browser->EndWithoutQuestions();
}

namespace {

// What the history holds of a page, oldest first: why, and the text.
QList<QPair<VersionReason, QByteArray>> HistoryOf(const QString& store, const QByteArray& page)
{
    PageHistory history(store);
    QList<QPair<VersionReason, QByteArray>> kept;
    for (const PageVersion& version : history.Versions(page))
        kept.prepend({ version.reason, history.Bytes(version.content) });
    return kept;
}

} // namespace

void WriterTest::historyKeepsWhatTheSavesReplace()
{
    const QString store = PageHistory::Beside(m_folders.ProgramFolder());
    WritePage(QStringLiteral("FrontPage"), "Precious notes here.");
    Page page;
    page.KeepHistory(store);
    page.SaveInBackground([] {});
    page.SetName(QStringLiteral("FrontPage"));
    // Sets the text and gives the reasons the history kept versions for
    // before its save; nothing when the save failed or the history told
    // anything.
    const auto set = [&page](const QString& text) -> std::optional<std::vector<VersionReason>> {
        page.SetText(text);
        if (!page.WaitForSaves(10000))
            return std::nullopt;
        std::vector<VersionReason> kept;
        for (const SaveReport& report : TakeReports(page)) {
            if (report.outcome != SaveReport::Outcome::Saved || report.history)
                return std::nullopt;
            kept.insert(kept.end(), report.kept.begin(), report.kept.end());
        }
        return kept;
    };
    QVERIFY(set(QStringLiteral("Precious notes here. And more.")));
    // Select all and type a key.
    QVERIFY(set(QStringLiteral("x")));
    // Another program writes the page; it is read again and typed into.
    WritePage(QStringLiteral("FrontPage"), "Their text.");
    page.SetName(QStringLiteral("FrontPage"));
    // The save's report tells that their text is in the history; the page's
    // own text that the reload replaced may have gone in before it.
    const std::optional<std::vector<VersionReason>> kept = set(QStringLiteral("Their text. Mine."));
    QVERIFY(kept && !kept->empty());
    QCOMPARE(kept->back(), VersionReason::WrittenElsewhere);
    // Emptied, which deletes it.
    QVERIFY(set(QString()));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent());
    page.KeepVersion(page.GetText(), VersionReason::Restore);

    using R = VersionReason;
    QCOMPARE(HistoryOf(store, "FrontPage"),
        (QList<QPair<VersionReason, QByteArray>> { { R::FirstChange, "Precious notes here." },
            { R::LargeEdit, "Precious notes here. And more." }, { R::ReplacedElsewhere, "x" },
            { R::WrittenElsewhere, "Their text." }, { R::Deletion, "Their text. Mine." } }));
    // The store is beside the pages, never among them.
    QCOMPARE(
        QFileInfo(store).absolutePath(), QFileInfo(m_folders.ProgramFolder()).absoluteFilePath());
    QCOMPARE(QDir(PagesFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void WriterTest::historyThatFailsNeverFailsASave()
{
    // A folder where the store's file would be.
    const QString store = PageHistory::Beside(m_folders.ProgramFolder());
    QVERIFY(QDir().mkpath(store));
    WritePage(QStringLiteral("FrontPage"), "before");
    Page page;
    page.KeepHistory(store);
    page.SaveInBackground([] {});
    page.SetName(QStringLiteral("FrontPage"));
    QStringList told;
    for (const QString& text : { QStringLiteral("one"), QStringLiteral("two"), QString() }) {
        page.SetText(text);
        QVERIFY(page.WaitForSaves(10000));
        for (const SaveReport& report : TakeReports(page)) {
            QCOMPARE(report.outcome, SaveReport::Outcome::Saved);
            QVERIFY(report.kept.empty());
            if (report.history)
                told << *report.history;
        }
        QCOMPARE(ReadPage(QStringLiteral("FrontPage")),
            text.isEmpty() ? FileContent() : FileContent(text.toLatin1()));
    }
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].startsWith(QStringLiteral("The history is off: ")), qPrintable(told[0]));
}

namespace {

// Waits until the read or look asked for is reported, and takes the report,
// and what a look found changed when takeChange.
std::optional<ReadReport> AwaitRead(Page& page, bool takeChange = true)
{
    std::optional<ReadReport> report;
    for (QElapsedTimer waited; !report && page.IsReading();) {
        if (!waited.isValid())
            waited.start();
        if (waited.elapsed() > 10000)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        report = page.TakeReadReport(takeChange);
    }
    return report;
}

} // namespace

void WriterTest::readOfAPageWaitsForTheSavesBefore()
{
    WritePage(QStringLiteral("FrontPage"), "front");
    WritePage(QStringLiteral("OtherPage"), "other");
    int arrivals = 0;
    Page page;
    page.SaveInBackground([&] { ++arrivals; });
    page.SetName(QStringLiteral("FrontPage"));
    CloseGate();
    page.SetText(QStringLiteral("front edited"));
    QVERIFY(SaveHeldAtGate());
    page.ReadInBackground(QStringLiteral("OtherPage"));

    // The window goes on while the save is held: the page is still the one
    // shown, and takes no text until the other one is read whole.
    QVERIFY(page.IsReading());
    QVERIFY(!page.WaitForRead(50));
    QVERIFY(!page.TakeReadReport());
    QCOMPARE(page.GetName(), QStringLiteral("FrontPage"));
    QVERIFY_THROWS_EXCEPTION(PlatformError, page.SetText(QStringLiteral("typed meanwhile")));
    OpenGate();
    QVERIFY(page.WaitForRead(10000));
    const std::optional<ReadReport> report = page.TakeReadReport();
    QVERIFY(report);
    QCOMPARE(report->outcome, ReadReport::Outcome::Read);
    QVERIFY(!report->again);
    QTRY_VERIFY(arrivals > 0);

    // The save went into the page it was set for, and nothing else did.
    QCOMPARE(SyncedSoFar(), QList<QByteArray> { "front edited" });
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent("front edited"));
    QCOMPARE(page.GetName(), QStringLiteral("OtherPage"));
    QCOMPARE(page.GetText(), QStringLiteral("other"));
    QVERIFY(page.HasFile());
    // The report of the save is of the page read before.
    const std::vector<SaveReport> saves = TakeReports(page);
    QCOMPARE(int(saves.size()), 1);
    QVERIFY(!saves.front().current);
    page.SetText(QStringLiteral("other edited"));
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(TakeReports(page).back().outcome, SaveReport::Outcome::Saved);
    QCOMPARE(ReadPage(QStringLiteral("OtherPage")), FileContent("other edited"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent("front edited"));
}

void WriterTest::looksTellWhatChangedOutside_data()
{
    QTest::addColumn<FileContent>("outside");
    // Whether the user sets a text after the look is asked for.
    QTest::addColumn<bool>("typed");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<ReadReport::Outcome>("outcome");
    QTest::addColumn<QString>("text");

    const FileContent same("mine");
    QTest::newRow("nothing changed")
        << same << false << true << ReadReport::Outcome::Current << "mine";
    QTest::newRow("the same text written again")
        << same << false << true << ReadReport::Outcome::Current << "mine";
    QTest::newRow("rewritten with the same size")
        << FileContent("mind") << false << true << ReadReport::Outcome::Read << "mind";
    QTest::newRow("another text") << FileContent("theirs now") << false << true
                                  << ReadReport::Outcome::Read << "theirs now";
    QTest::newRow("deleted") << FileContent() << false << true << ReadReport::Outcome::Read
                             << "This page has not been created. Type some text here.";
    // The save of the user's text meets the change itself.
    QTest::newRow("a text set after the look was asked for")
        << FileContent("theirs now") << true << false << ReadReport::Outcome::Read << "mine typed";
}

void WriterTest::looksTellWhatChangedOutside()
{
    QFETCH(FileContent, outside);
    QFETCH(bool, typed);
    QFETCH(bool, reported);
    QFETCH(ReadReport::Outcome, outcome);
    QFETCH(QString, text);

    Page page;
    QVERIFY(SaveMine(page));
    if (QTest::currentDataTag() != QByteArray("nothing changed")) {
        if (outside)
            WritePage(QStringLiteral("FrontPage"), *outside);
        else
            QVERIFY(QFile::remove(PagesFolder() + QStringLiteral("FrontPage")));
    }
    page.LookInBackground();
    // Whether the writer makes the look before the text comes or after,
    // the text is the answer to what the page held when it was typed.
    if (typed)
        page.SetText(QStringLiteral("mine typed"));
    const std::optional<ReadReport> report = AwaitRead(page);
    QCOMPARE(bool(report), reported);
    if (report) {
        QCOMPARE(report->outcome, outcome);
        QCOMPARE(report->again, true);
    }
    QCOMPARE(page.GetText(), text);
    QCOMPARE(page.GetName(), QStringLiteral("FrontPage"));
    if (typed) {
        // The user's text was not saved over the other program's.
        QVERIFY(page.WaitForSaves(10000));
        const std::vector<SaveReport> saves = TakeReports(page);
        QCOMPARE(saves.back().outcome, SaveReport::Outcome::ChangedOutside);
        QCOMPARE(ReadPage(QStringLiteral("FrontPage")), outside);
    } else {
        QCOMPARE(page.KnownText(), text);
        QVERIFY(page.IsCurrent());
    }
}

void WriterTest::readThatFailsLeavesThePageAsItWas()
{
    WritePage(QStringLiteral("FrontPage"), "the page shown");
    // Opening it works; reading from its start fails with an I/O error.
    QVERIFY(
        QFile::link(QStringLiteral("/proc/self/mem"), PagesFolder() + QStringLiteral("Broken")));
    Page page;
    page.SaveInBackground([] {});
    page.SetName(QStringLiteral("FrontPage"));
    page.ReadInBackground(QStringLiteral("Broken"));
    const std::optional<ReadReport> report = AwaitRead(page);
    QVERIFY(report);
    QCOMPARE(report->outcome, ReadReport::Outcome::Failed);
    try {
        std::rethrow_exception(report->error);
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(), QStringLiteral("Input/output error"));
    }
    QCOMPARE(page.GetName(), QStringLiteral("FrontPage"));
    QCOMPARE(page.GetText(), QStringLiteral("the page shown"));
    // The page takes texts again, and saves them where they belong.
    page.SetText(QStringLiteral("edited"));
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent("edited"));
}

void WriterTest::changeNotTakenLeavesThePageAsItWas()
{
    Page page;
    QVERIFY(SaveMine(page));
    page.LookInBackground();
    std::optional<ReadReport> report = AwaitRead(page, false);
    QVERIFY(report);
    QCOMPARE(report->outcome, ReadReport::Outcome::Current);

    WritePage(QStringLiteral("FrontPage"), "theirs");
    page.LookInBackground();
    report = AwaitRead(page, false);
    QVERIFY(report);
    QCOMPARE(report->outcome, ReadReport::Outcome::Changed);
    // The text not yet saved is never replaced by what was found: the page
    // knows the file as before, and refuses to save over the change.
    QCOMPARE(page.GetText(), QStringLiteral("mine"));
    QCOMPARE(page.KnownText(), QStringLiteral("mine"));
    QVERIFY(!page.IsCurrent());
    page.SetText(QStringLiteral("mine again"));
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(TakeReports(page).back().outcome, SaveReport::Outcome::ChangedOutside);
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), FileContent("theirs"));
}

void WriterTest::fileFoundChangedIsTakenWithoutReadingIt()
{
    Page page;
    QVERIFY(SaveMine(page));
    WritePage(QStringLiteral("FrontPage"), "theirs");
    page.SetText(QStringLiteral("mine typed"));
    QVERIFY(page.WaitForSaves(10000));
    const std::vector<SaveReport> reports = TakeReports(page);
    QCOMPARE(reports.back().outcome, SaveReport::Outcome::ChangedOutside);
    QCOMPARE(reports.back().foundText, QStringLiteral("theirs"));

    // Read now, the file would fail: what the save found is taken instead.
    QVERIFY(QFile::remove(PagesFolder() + QStringLiteral("FrontPage")));
    QVERIFY(
        QFile::link(QStringLiteral("/proc/self/mem"), PagesFolder() + QStringLiteral("FrontPage")));
    page.TakeFileFound();
    QCOMPARE(page.GetText(), QStringLiteral("theirs"));
    QCOMPARE(page.KnownText(), QStringLiteral("theirs"));
    QVERIFY(page.HasFile());
    // Taken once: a second time reads the file as it is now.
    QVERIFY(QFile::remove(PagesFolder() + QStringLiteral("FrontPage")));
    WritePage(QStringLiteral("FrontPage"), "later");
    page.TakeFileFound();
    QCOMPARE(page.GetText(), QStringLiteral("later"));
}

namespace {

// The program of the exit test: a window on the folder QUILLORY_EXIT_CHILD,
// whose syncs take 300 ms, gets "abc" typed into its page and is ended by
// exit() 50 ms later, as Qt ends a program whose display is gone.
int RunEndedUnderTheWindow(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(
        QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("QUILLORY_SETTINGS"));
    SetSettingsStoreForTesting(qEnvironmentVariable("QUILLORY_STORE"));
    SetProgramFolderForTesting(qEnvironmentVariable("QUILLORY_EXIT_CHILD"));
    Browser browser;
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser))
        return 2;
    SyncMilliseconds = 300;
    RichTextBox* editor = browser.findChild<RichTextBox*>(u"RichTextBox1"_s);
    editor->SetSelStart(editor->GetText().size());
    QTest::keyClicks(editor, u"abc"_s);
    QTest::qWait(50);
    std::exit(1);
}

} // namespace

void WriterTest::exitUnderTheWindowWritesTheLastKeysFirst()
{
    WritePage(u"FrontPage"_s, "Page:");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUILLORY_EXIT_CHILD"_s, m_folders.ProgramFolder());
    environment.insert(u"QUILLORY_SETTINGS"_s, m_folders.SettingsFolder());
    environment.insert(u"QUILLORY_STORE"_s, m_folders.StoreName());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Ended by exit(), the child frees nothing, as Qt's own end there frees
    // nothing: that is no leak to look for.
    environment.insert(
        u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), 1);
    QCOMPARE(ReadPage(u"FrontPage"_s), FileContent("Page:abc"));
    // Nothing half made is left beside the pages.
    QCOMPARE(QDir(PagesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList { u"FrontPage"_s });
}

namespace {

// The window around a page session, as far as opening a page goes: it
// records what it is told, and writes the next part when asked to.
class OpeningView final : public PageSessionView {
public:
    void ReportError(MainWindow::Action, const QString& message) override { error = message; }
    void ClearError(MainWindow::Action) override { }
    void ShowSaving() override { }
    void ShowErrors() override { }
    bool KeepMyText(const QString&) override { return true; }
    bool LeaveAndLose(Unsaved, const QString&, const QString&) override { return true; }
    void WithdrawQuestion() override { }
    void PaintWhileWaiting() override { }
    bool IsPageBeingWritten() override { return false; }
    void FollowWritersOf(const QString&) override { }
    void WatchPage() override { }
    void LookAgainSoon() override { }
    void CloseSoon() override { }
    void TextChangedOutside() override { }
    void PageOpened() override { ++opened; }
    void PageNotOpened(const QString& Name, const QString& Description) override
    {
        notOpened = Name + u": "_s + Description;
    }
    void FillSoon() override
    {
        QTimer::singleShot(0, [this] {
            if (session)
                session->FillMore();
        });
    }
    bool IsDialogOpen() override { return false; }

    PageSession* session = nullptr;
    int opened = 0;
    QString notOpened;
    QString error;
};

} // namespace

void WriterTest::pageReadBehindASaveIsShownOnceRead_data()
{
    QTest::addColumn<bool>("readable");
    QTest::newRow("a page that reads") << true;
    QTest::newRow("a page whose file cannot be read") << false;
}

// The read of a page named comes after the save handed to the writer
// before: meanwhile the editor shows the page before it, the page takes no
// text, and the window is told nothing. Once read, the page shows, or, when
// its file cannot be read, the page before stays, and the window is told.
void WriterTest::pageReadBehindASaveIsShownOnceRead()
{
    QFETCH(bool, readable);
    WritePage(u"FrontPage"_s, "front");
    if (readable)
        WritePage(u"OtherPage"_s, "Back to FrontPage");
    else
        QVERIFY(QFile::link(u"/proc/self/mem"_s, PagesFolder() + u"OtherPage"_s));
    RichTextBox box;
    RichText editor;
    editor.SetRichTextBox(&box);
    OpeningView view;
    auto page = std::make_shared<Page>();
    PageSession* session = nullptr;
    page->SaveInBackground([&] {
        if (session)
            session->SavesArrived();
    });
    PageSession opened(page, editor, &view);
    session = &opened;
    view.session = &opened;
    opened.Open(u"FrontPage"_s);
    QCOMPARE(view.opened, 1);
    QCOMPARE(box.GetText(), u"front"_s);

    CloseGate();
    page->SetText(u"front edited"_s);
    QVERIFY(SaveHeldAtGate());
    bool shown = false;
    bool notShown = false;
    opened.Open(
        u"OtherPage"_s, [&] { shown = true; }, [&] { notShown = true; });
    QVERIFY(opened.IsOpening());
    QCoreApplication::processEvents();
    QCOMPARE(view.opened, 1);
    QVERIFY(!shown && !notShown);
    QCOMPARE(box.GetText(), u"front"_s);
    QVERIFY_THROWS_EXCEPTION(PlatformError, page->SetText(u"typed meanwhile"_s));

    OpenGate();
    QTRY_VERIFY(!opened.IsOpening());
    QCOMPARE(SyncedSoFar(), QList<QByteArray> { "front edited" });
    QCOMPARE(ReadPage(u"FrontPage"_s), FileContent("front edited"));
    if (readable) {
        QVERIFY(shown && !notShown);
        QCOMPARE(view.opened, 2);
        QCOMPARE(page->GetName(), u"OtherPage"_s);
        QCOMPARE(box.GetText(), u"Back to FrontPage"_s);
    } else {
        QVERIFY(notShown && !shown);
        QCOMPARE(view.opened, 1);
        QCOMPARE(view.notOpened, u"OtherPage: Input/output error"_s);
        QCOMPARE(page->GetName(), u"FrontPage"_s);
        QCOMPARE(box.GetText(), u"front"_s);
    }
    session = nullptr;
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("QUILLORY_EXIT_CHILD"))
        return RunEndedUnderTheWindow(argc, argv);
    QApplication application(argc, argv);
    WriterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "writer_test.moc"
