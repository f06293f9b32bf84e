// The history store: what it keeps and gives back, how little room it takes,
// thinning, and a store that is damaged, held by another program, shared by
// two processes or killed while it writes. The store is checked against what
// the test kept, and the file against SQLite's own check.
#include "store/page_history.h"

#include "store_test_support.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <set>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// The versions of a page being typed into: each the one before with a few
// hundred bytes changed in a few places. The same Seed gives the same ones.
class Typing {
public:
    Typing(qsizetype size, quint32 seed)
        : m_random(seed)
        , m_text(Prose(size, seed))
    {
    }

    const QByteArray& Text() const { return m_text; }

    const QByteArray& Next()
    {
        for (int edit = 0; edit < 3; ++edit) {
            const qsizetype at = m_random.bounded(int(m_text.size()));
            m_text.remove(at, m_random.bounded(60));
            m_text.insert(at, Prose(m_random.bounded(20, 120), m_random.generate()));
        }
        return m_text;
    }

private:
    QRandomGenerator m_random;
    QByteArray m_text;
};

// Milliseconds since 1970 of a local day and hour, Days before a fixed day.
qint64 LocalTime(int days, int hour)
{
    const QDate day = QDate(2024, 6, 15).addDays(-days);
    return QDateTime(day, QTime(hour, 0)).toMSecsSinceEpoch();
}

const qint64 Now = LocalTime(0, 12);

// Versions' times as days before today and the hour.
using KeptTimes = QList<QPair<int, int>>;

// The room the store takes on the disk, its own files beside it included.
qint64 StoreSize(const QString& path)
{
    return QFileInfo(path).size() + QFileInfo(path + u"-wal"_s).size();
}

QByteArray Page(int number)
{
    return "Page" + QByteArray::number(number);
}

// The child process's work, when the test program is started as one: keeps
// Count versions of its page as Typing makes them, and says on standard
// output which it has kept.
int KeepInChild(const QStringList& arguments)
{
    const QString path = arguments.value(2);
    const QByteArray page = arguments.value(3).toUtf8();
    const int count = arguments.value(4).toInt();
    const quint32 seed = arguments.value(5).toUInt();
    const qint64 from = arguments.value(7).toLongLong();
    try {
        PageHistory history(path, 5000);
        Typing typing(arguments.value(6).toLongLong(), seed);
        for (int i = 0; i < count; ++i) {
            history.Keep({ page, typing.Next(), VersionReason::Typing, from + i });
            std::printf("%d\n", i);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

class PageHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void versionsComeBackAsKept();
    void identicalBytesAreStoredOnce();
    void renamedPageTakesItsVersions();
    void typingTakesLittleRoom();
    void thinningKeepsOneVersionADay_data();
    void thinningKeepsOneVersionADay();
    void damagedStoreIsRefusedAndSetAside_data();
    void damagedStoreIsRefusedAndSetAside();
    void damagedVersionIsRefused();
    void storeThatCannotBeOpened_data();
    void storeThatCannotBeOpened();
    void storeHeldByAnotherProgram();
    void twoProcessesShareTheStore();
    void killWhileWritingLeavesTheStoreWhole();

private:
    QString StorePath() const { return m_folder->filePath(u"history.db"_s); }
    QProcess* StartKeeper(
        const QByteArray& page, int count, quint32 seed, qsizetype size, qint64 from = Now);

    std::unique_ptr<QTemporaryDir> m_folder;
};

void PageHistoryTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

// A page renamed takes its versions to its new name, after those that name
// had, each with its bytes.
void PageHistoryTest::renamedPageTakesItsVersions()
{
    PageHistory history(StorePath());
    history.Keep({ "GardenNotes", "first", VersionReason::FirstChange, LocalTime(3, 10) });
    history.Keep({ "GardenNotes", "second", VersionReason::Typing, LocalTime(1, 10) });
    history.Keep({ "GardenPlan", "deleted once", VersionReason::Deletion, LocalTime(2, 10) });
    history.Keep({ "GardenNotesOld", "another page", VersionReason::Typing, LocalTime(1, 9) });
    history.MoveVersions("GardenNotes", "GardenPlan");

    QVERIFY(history.Versions("GardenNotes").empty());
    QCOMPARE(history.Versions("GardenNotesOld").size(), size_t(1));
    QByteArrayList texts;
    for (const PageVersion& version : history.Versions("GardenPlan"))
        texts << history.Bytes(version.content);
    QCOMPARE(texts, (QByteArrayList { "second", "deleted once", "first" }));
    std::vector<QByteArray> pages = history.Pages();
    std::sort(pages.begin(), pages.end());
    QCOMPARE(pages, (std::vector<QByteArray> { "GardenNotesOld", "GardenPlan" }));
}

void PageHistoryTest::versionsComeBackAsKept()
{
    // Every reason, for a page whose name is no UTF-8 and for another that
    // differs from it only in case: names are bytes.
    const QByteArray odd = "Caf\xe9Notes";
    const QByteArray other = "caf\xe9notes";
    std::vector<NewVersion> kept;
    for (int reason = 1; reason <= 8; ++reason) {
        kept.push_back(
            { odd, Prose(1'000 * reason, reason), VersionReason(reason), LocalTime(reason, 10) });
    }
    kept.push_back({ other, "the other page", VersionReason::Typing, LocalTime(1, 9) });
    kept.push_back({ odd, QByteArray(), VersionReason::Deletion, LocalTime(0, 9) });
    {
        PageHistory history(StorePath());
        for (const NewVersion& version : kept)
            history.Keep(version);
        // The same bytes as the page's newest version make no new one.
        history.Keep({ odd, QByteArray(), VersionReason::Typing, LocalTime(0, 10) });
    }
    PageHistory history(StorePath());
    const std::vector<PageVersion> versions = history.Versions(odd);
    QCOMPARE(versions.size(), size_t(9));
    // Newest first: the empty text, then the reasons from 1 day ago back.
    const std::vector<NewVersion> expected
        = { kept[9], kept[0], kept[1], kept[2], kept[3], kept[4], kept[5], kept[6], kept[7] };
    for (size_t i = 0; i < versions.size(); ++i) {
        QCOMPARE(versions[i].time, expected[i].time);
        QCOMPARE(versions[i].reason, expected[i].reason);
        QCOMPARE(versions[i].size, expected[i].bytes.size());
        QVERIFY(history.Bytes(versions[i].content) == expected[i].bytes);
    }
    QCOMPARE(history.Versions(other).size(), size_t(1));
    QVERIFY(history.Versions("NoSuchPage").empty());
    std::vector<QByteArray> pages = history.Pages();
    std::sort(pages.begin(), pages.end());
    QCOMPARE(pages, (std::vector<QByteArray> { odd, other }));
    QCOMPARE(history.ContentOf(kept[3].bytes), std::optional<qint64>(versions[4].content));
    QCOMPARE(history.ContentOf("never kept"), std::optional<qint64>());
}

void PageHistoryTest::identicalBytesAreStoredOnce()
{
    // One text of 400 KB that compresses badly, kept for 30 pages and again
    // and again for one of them, between other texts.
    QByteArray text;
    QRandomGenerator random(5);
    while (text.size() < 400'000)
        text += QByteArray::number(random.generate64(), 36);
    {
        PageHistory history(StorePath());
        for (int page = 0; page < 30; ++page)
            history.Keep({ Page(page), text, VersionReason::FirstChange, Now + page });
        for (int time = 0; time < 10; ++time) {
            history.Keep({ Page(0), "short " + QByteArray::number(time), VersionReason::Typing,
                Now + 100 + 2 * time });
            history.Keep({ Page(0), text, VersionReason::Typing, Now + 101 + 2 * time });
        }
        QCOMPARE(history.Versions(Page(0)).size(), size_t(21));
    }
    QVERIFY2(StoreSize(StorePath()) < text.size() * 3 / 2,
        qPrintable(QString::number(StoreSize(StorePath()))));
}

void PageHistoryTest::typingTakesLittleRoom()
{
    // A day of typing into a page of 1 MB: a version every 5 minutes for 8
    // hours, each every one given back exactly.
    Typing typing(1'000'000, 11);
    std::vector<QByteArray> texts { typing.Text() };
    {
        PageHistory history(StorePath());
        history.Keep({ "Diary", typing.Text(), VersionReason::FirstChange, Now });
        for (int i = 1; i <= 96; ++i) {
            texts.push_back(typing.Next());
            history.Keep({ "Diary", texts.back(), VersionReason::Typing, Now + i * 300'000 });
        }
    }
    QVERIFY2(StoreSize(StorePath()) < 2 * typing.Text().size(),
        qPrintable(QString::number(StoreSize(StorePath()))));
    PageHistory history(StorePath());
    const std::vector<PageVersion> versions = history.Versions("Diary");
    QCOMPARE(versions.size(), texts.size());
    for (size_t i = 0; i < versions.size(); ++i)
        QVERIFY2(history.Bytes(versions[i].content) == texts[texts.size() - 1 - i],
            qPrintable(QString::number(i)));
}

void PageHistoryTest::thinningKeepsOneVersionADay_data()
{
    // Each version as days before today and the hour; the ones that stay,
    // by their place in the list.
    QTest::addColumn<KeptTimes>("kept");
    QTest::addColumn<QList<int>>("staying");
    QTest::newRow("the last 30 days stay whole") << KeptTimes { { 0, 9 }, { 0, 10 }, { 1, 8 },
        { 1, 20 }, { 29, 1 }, { 29, 23 } } << QList<int> { 0, 1, 2, 3, 4, 5 };
    QTest::newRow("older days keep their newest version") << KeptTimes { { 40, 9 }, { 40, 12 },
        { 40, 18 }, { 45, 8 }, { 45, 9 }, { 2, 9 } } << QList<int> { 2, 4, 5 };
    QTest::newRow("a day apart stays apart")
        << KeptTimes { { 50, 23 }, { 49, 0 }, { 49, 1 } } << QList<int> { 0, 2 };
    QTest::newRow("a deleted page keeps its last version")
        << KeptTimes { { 100, 8 }, { 100, 9 }, { 100, 10 } } << QList<int> { 2 };
}

void PageHistoryTest::thinningKeepsOneVersionADay()
{
    QFETCH(KeptTimes, kept);
    QFETCH(QList<int>, staying);
    // Each version a small change of the one before, so that most are
    // deltas, some against the versions that go.
    Typing typing(50'000, 3);
    std::map<qint64, QByteArray> texts;
    PageHistory history(StorePath());
    for (const auto& [days, hour] : kept) {
        const qint64 time = LocalTime(days, hour);
        texts[time] = typing.Next();
        history.Keep({ "GardenNotes", texts[time], VersionReason::Typing, time });
    }
    history.Keep({ "OtherPage", "kept", VersionReason::Typing, LocalTime(90, 1) });
    history.Keep({ "OtherPage", "kept too", VersionReason::Typing, LocalTime(90, 2) });

    history.Thin("GardenNotes", Now);
    std::vector<qint64> expected;
    for (const int index : staying)
        expected.push_back(LocalTime(kept[index].first, kept[index].second));
    std::sort(expected.rbegin(), expected.rend());
    std::vector<qint64> times;
    for (const PageVersion& version : history.Versions("GardenNotes")) {
        times.push_back(version.time);
        QVERIFY(history.Bytes(version.content) == texts[version.time]);
    }
    QCOMPARE(times, expected);
    QCOMPARE(history.Versions("OtherPage").size(), size_t(2));
    // Read by a connection of its own, with nothing at hand.
    PageHistory fresh(StorePath());
    for (const PageVersion& version : fresh.Versions("GardenNotes"))
        QVERIFY(fresh.Bytes(version.content) == texts[version.time]);
    QCOMPARE(IntegrityOf(StorePath()), u"ok"_s);
}

void PageHistoryTest::damagedStoreIsRefusedAndSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("database");
    QTest::newRow("no database at all") << QByteArray(8192, 'x') << false;
    QTest::newRow("a database of another program") << QByteArray() << true;
    QByteArray header("SQLite format 3\0", 16);
    QTest::newRow("a cut-off database") << header + QByteArray(84, '\0') << false;
}

void PageHistoryTest::damagedStoreIsRefusedAndSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, database);
    if (database) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(StorePath().toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE photos (name TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QFile file(StorePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        content = file.readAll();
    } else {
        QFile file(StorePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QVERIFY_THROWS_EXCEPTION(HistoryDamaged, PageHistory { StorePath() });

    const QString aside = PageHistory::SetAside(StorePath());
    QVERIFY(!QFileInfo::exists(StorePath()));
    QCOMPARE(QFileInfo(aside).absolutePath(), QFileInfo(m_folder->path()).absoluteFilePath());
    QVERIFY(QFileInfo(aside).fileName().startsWith(u"history-damaged-"_s));
    QVERIFY(aside.endsWith(u".db"_s));
    QFile kept(aside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    // A second one in the same second gets a name of its own.
    QFile(aside).copy(StorePath());
    const QString second = PageHistory::SetAside(StorePath());
    QVERIFY(second != aside && QFileInfo::exists(aside) && QFileInfo::exists(second));

    PageHistory history(StorePath());
    history.Keep({ "FrontPage", "text", VersionReason::Typing, Now });
    QCOMPARE(history.Versions("FrontPage").size(), size_t(1));
}

void PageHistoryTest::damagedVersionIsRefused()
{
    const QByteArray first = Prose(20'000, 1);
    QByteArray second = first;
    second.insert(10'000, "a few words");
    {
        PageHistory history(StorePath());
        history.Keep({ "FrontPage", first, VersionReason::FirstChange, Now });
        history.Keep({ "FrontPage", second, VersionReason::Typing, Now + 1 });
    }
    // The whole first version, and with it the delta that the second is,
    // damaged on the disk.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(StorePath().toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "UPDATE content SET data = x'0badf00d' WHERE base IS NULL", nullptr,
                 nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    PageHistory history(StorePath());
    const std::vector<PageVersion> versions = history.Versions("FrontPage");
    QCOMPARE(versions.size(), size_t(2));
    for (const PageVersion& version : versions)
        QVERIFY_THROWS_EXCEPTION(HistoryDamaged, history.Bytes(version.content));
}

void PageHistoryTest::storeThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("a folder of the store's name") << u"folder"_s;
    QTest::newRow("in a folder that is missing") << u"missing/history.db"_s;
    QTest::newRow("in a folder that is a file") << u"file/history.db"_s;
}

void PageHistoryTest::storeThatCannotBeOpened()
{
    QFETCH(QString, path);
    QVERIFY(QDir(m_folder->path()).mkdir(u"folder"_s));
    QFile file(m_folder->filePath(u"file"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    try {
        PageHistory history(m_folder->filePath(path));
        QFAIL("the store opened");
    } catch (const HistoryDamaged& error) {
        QFAIL(qPrintable(u"taken for damaged: "_s + error.Description()));
    } catch (const HistoryError& error) {
        QVERIFY(!error.Description().isEmpty());
        QCOMPARE(error.Path(), m_folder->filePath(path));
    }
    // Nothing was made or set aside.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList { u"file"_s, u"folder"_s }));
}

void PageHistoryTest::storeHeldByAnotherProgram()
{
    {
        PageHistory history(StorePath());
        history.Keep({ "FrontPage", "before", VersionReason::Typing, Now });
    }
    // Another program holds the store for writing, and keeps it.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(StorePath().toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        PageHistory history(StorePath(), 200);
        QElapsedTimer waited;
        waited.start();
        try {
            history.Keep({ "FrontPage", "during", VersionReason::Typing, Now + 1 });
            QFAIL("kept while the store was held");
        } catch (const HistoryError& error) {
            QVERIFY2(error.Description().contains(u"locked"_s), qPrintable(error.Description()));
        }
        // It waited its moment, and not much longer.
        QVERIFY2(waited.elapsed() >= 150 && waited.elapsed() < 5'000,
            qPrintable(QString::number(waited.elapsed())));
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    PageHistory history(StorePath(), 200);
    history.Keep({ "FrontPage", "after", VersionReason::Typing, Now + 2 });
    QByteArrayList texts;
    for (const PageVersion& version : history.Versions("FrontPage"))
        texts << history.Bytes(version.content);
    QCOMPARE(texts, (QByteArrayList { "after", "before" }));
}

QProcess* PageHistoryTest::StartKeeper(
    const QByteArray& page, int count, quint32 seed, qsizetype size, qint64 from)
{
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(),
        { u"--keep"_s, StorePath(), QString::fromUtf8(page), QString::number(count),
            QString::number(seed), QString::number(size), QString::number(from) });
    return process;
}

void PageHistoryTest::twoProcessesShareTheStore()
{
    // Two windows' writers at once, each on a page of its own and both on
    // one page they share.
    PageHistory(StorePath()).Keep({ "Shared", "start", VersionReason::FirstChange, Now - 1 });
    QList<QProcess*> processes
        = { StartKeeper("PageA", 60, 1, 30'000), StartKeeper("PageB", 60, 2, 30'000),
              StartKeeper("Shared", 60, 3, 30'000), StartKeeper("Shared", 60, 4, 30'000) };
    for (QProcess* process : processes) {
        QVERIFY(process->waitForFinished(120'000));
        QCOMPARE(process->exitCode(), 0);
    }
    QCOMPARE(IntegrityOf(StorePath()), u"ok"_s);
    PageHistory history(StorePath());
    // Every version each one kept, with its bytes.
    const auto expect = [&](const QByteArray& page, std::vector<quint32> seeds, size_t count) {
        std::set<QByteArray> made;
        for (const quint32 seed : seeds) {
            Typing typing(30'000, seed);
            for (int i = 0; i < 60; ++i)
                made.insert(typing.Next());
        }
        const std::vector<PageVersion> versions = history.Versions(page);
        QCOMPARE(versions.size(), count);
        for (const PageVersion& version : versions) {
            const QByteArray bytes = history.Bytes(version.content);
            QVERIFY(bytes == "start" || made.contains(bytes));
        }
    };
    expect("PageA", { 1 }, 60);
    expect("PageB", { 2 }, 60);
    expect("Shared", { 3, 4 }, 121);
}

void PageHistoryTest::killWhileWritingLeavesTheStoreWhole()
{
    QRandomGenerator random(20240615);
    int kept = 0;
    for (int round = 0; round < 8; ++round) {
        const QByteArray page = "Page" + QByteArray::number(round % 3);
        const size_t before = PageHistory(StorePath()).Versions(page).size();
        // Each round's versions after every earlier round's.
        QProcess* process
            = StartKeeper(page, 100'000, 100 + round, 400'000, Now + round * 1'000'000);
        QVERIFY(process->waitForStarted());
        // Killed after a few versions, at any point of the next one.
        QByteArray said;
        while (said.count('\n') < 2 + round % 3 && process->state() == QProcess::Running) {
            process->waitForReadyRead(10'000);
            said += process->readAllStandardOutput();
        }
        QTest::qWait(random.bounded(40));
        process->kill();
        QVERIFY(process->waitForFinished(10'000));
        said += process->readAllStandardOutput();
        const int reported = int(said.count('\n'));
        QVERIFY(reported >= 2);

        QCOMPARE(IntegrityOf(StorePath()), u"ok"_s);
        // Every version it said it kept is there, whole; one more may be, if
        // the kill came between its commit and the word.
        PageHistory history(StorePath());
        const std::vector<PageVersion> versions = history.Versions(page);
        const size_t made = versions.size() - before;
        QVERIFY2(made == size_t(reported) || made == size_t(reported) + 1,
            qPrintable(u"%1 kept, %2 said"_s.arg(made).arg(reported)));
        Typing typing(400'000, 100 + round);
        std::vector<QByteArray> texts;
        for (size_t i = 0; i < made; ++i)
            texts.push_back(typing.Next());
        for (size_t i = 0; i < made; ++i)
            QVERIFY(history.Bytes(versions[i].content) == texts[made - 1 - i]);
        kept += int(made);
    }
    qInfo("%d versions kept by the killed processes", kept);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (application.arguments().value(1) == u"--keep"_s)
        return KeepInChild(application.arguments());
    PageHistoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "page_history_test.moc"
