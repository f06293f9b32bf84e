// What a page's writer keeps in the history and when, and a history that
// fails: it never fails a save, tells once, holds what it could not keep and
// keeps it once the store works again. The store is read back directly.
#include "store/history_keeper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Minute = 60 * 1000;
// Noon on a day of its own, so that nothing is old enough to be thinned.
const qint64 Start = QDateTime(QDate(2024, 6, 15), QTime(12, 0)).toMSecsSinceEpoch();

// One save as the writer sees it, Minute minutes after Start, with the texts
// handed over before it.
struct Step {
    int minute = 0;
    bool hasFile = true;
    QString fileText;
    bool fromOutside = false;
    QString text;
    QList<QPair<VersionReason, QString>> handed;
};

using Steps = QList<Step>;
// What the store holds afterwards, oldest first: why, and the text.
using Kept = QList<QPair<VersionReason, QString>>;

Kept StoreHolds(const QString& path, const QString& page = u"FrontPage"_s)
{
    PageHistory history(path);
    Kept kept;
    for (const PageVersion& version : history.Versions(page.toUtf8()))
        kept.prepend({ version.reason, QString::fromLatin1(history.Bytes(version.content)) });
    return kept;
}

HistoryKeeper::Save SaveOf(const Step& step, const QString& page = u"FrontPage"_s)
{
    return { page, step.hasFile, step.fileText, step.fromOutside, step.text,
        Start + step.minute * Minute };
}

// Another program that holds the store for writing while it lives.
class StoreHolder {
public:
    explicit StoreHolder(const QString& path)
    {
        sqlite3_open(path.toUtf8().constData(), &m_db);
        m_held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~StoreHolder() { sqlite3_close(m_db); }
    bool Held() const { return m_held; }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

} // namespace

Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Kept)

class HistoryKeeperTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void whatASaveReplacesIsKept_data();
    void whatASaveReplacesIsKept();
    void storeThatCannotBeOpenedNeverFailsASave();
    void storeHeldByAnotherProgramGetsWhatWaited();
    void damagedStoreIsSetAsideAndANewOneStarted();
    void storeTakenAwayWhileOpenIsStartedAgain_data();
    void storeTakenAwayWhileOpenIsStartedAgain();
    void quietMomentsThinEveryPage();

private:
    QString StorePath() const { return m_folder->filePath(u"history.db"_s); }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void HistoryKeeperTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void HistoryKeeperTest::whatASaveReplacesIsKept_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Kept>("kept");
    using R = VersionReason;

    QTest::newRow("the page as it was before the first change")
        << Steps { { 0, true, u"as found"_s, true, u"as found!"_s, {} },
               { 1, true, u"as found!"_s, false, u"as found!!"_s, {} } }
        << Kept { { R::FirstChange, u"as found"_s } };
    QTest::newRow("a new page has nothing before it")
        << Steps { { 0, false, QString(), true, u"n"_s, {} },
               { 1, true, u"n"_s, false, u"ne"_s, {} }, { 2, true, u"ne"_s, false, u"new"_s, {} } }
        << Kept {};
    Steps typing;
    for (int minute = 0; minute <= 12; ++minute)
        typing.append({ minute, true, QString::number(minute), minute == 0,
            QString::number(minute + 1), {} });
    QTest::newRow("while typing, one version every five minutes")
        << typing
        << Kept { { R::FirstChange, u"0"_s }, { R::Typing, u"5"_s }, { R::Typing, u"10"_s } };
    QTest::newRow("emptied") << Steps { { 0, true, u"first"_s, true, u"first and more"_s, {} },
        { 1, true, u"first and more"_s, false, QString(),
            {} } } << Kept { { R::FirstChange, u"first"_s }, { R::Deletion, u"first and more"_s } };
    QTest::newRow("made \"delete\" at the first change")
        << Steps { { 0, true, u"all of it"_s, true, u"delete"_s, {} } }
        << Kept { { R::Deletion, u"all of it"_s } };
    QTest::newRow("another program's text saved over")
        << Steps { { 0, true, u"mine"_s, true, u"mine, typed"_s, {} },
               { 1, true, u"theirs"_s, true, u"mine, typed on"_s,
                   { { R::ReplacedElsewhere, u"mine, typed"_s } } } }
        << Kept { { R::FirstChange, u"mine"_s }, { R::ReplacedElsewhere, u"mine, typed"_s },
               { R::WrittenElsewhere, u"theirs"_s } };
    QTest::newRow("this program's own text read again is no other program's")
        << Steps { { 0, true, u"found"_s, true, u"mine"_s, {} },
               { 1, true, u"mine"_s, true, u"mine, typed on"_s, {} } }
        << Kept { { R::FirstChange, u"found"_s } };
    QTest::newRow("another program's text read again after a save of this page")
        << Steps { { 0, true, u"found"_s, true, u"mine"_s, {} },
               { 1, true, u"theirs"_s, true, u"theirs, typed on"_s, {} } }
        << Kept { { R::FirstChange, u"found"_s }, { R::WrittenElsewhere, u"theirs"_s } };
    QTest::newRow("a large edit of text never saved")
        << Steps { { 0, true, u"saved"_s, true, u"saved, and typed"_s, {} },
               { 1, true, u"saved, and typed"_s, false, u"x"_s,
                   { { R::LargeEdit, u"saved, and typed on"_s } } } }
        << Kept { { R::FirstChange, u"saved"_s }, { R::LargeEdit, u"saved, and typed on"_s } };
    QTest::newRow("the same text for two reasons is one version") << Steps {
        { 0, true, u"precious notes"_s, true, u"x"_s, { { R::LargeEdit, u"precious notes"_s } } }
    } << Kept { { R::LargeEdit, u"precious notes"_s } };
    QTest::newRow("a text the code page cannot hold is passed over")
        << Steps { { 0, true, u"before"_s, true, u"after"_s,
               { { R::Restore, u"\u03bb"_s }, { R::Restore, u"restored"_s } } } }
        << Kept { { R::Restore, u"restored"_s }, { R::FirstChange, u"before"_s } };
}

void HistoryKeeperTest::whatASaveReplacesIsKept()
{
    QFETCH(Steps, steps);
    QFETCH(Kept, kept);
    HistoryKeeper keeper(StorePath());
    Kept reported;
    for (const Step& step : steps) {
        std::vector<HistoryKeeper::Text> texts;
        for (const auto& [reason, text] : step.handed)
            texts.push_back({ u"FrontPage"_s, text, reason, Start + step.minute * Minute });
        for (const VersionReason reason : keeper.BeforeSave(texts, SaveOf(step)))
            reported.append({ reason, QString() });
        // Another page's saves count for that page alone.
        keeper.BeforeSave(
            {}, SaveOf({ step.minute, true, u"other"_s, false, u"other!"_s, {} }, u"OtherPage"_s));
    }
    QCOMPARE(keeper.TakeNotice(), std::optional<QString>());
    if (!QFileInfo::exists(StorePath())) {
        QCOMPARE(kept, Kept {});
        return;
    }
    const Kept holds = StoreHolds(StorePath());
    QCOMPARE(holds, kept);
    QCOMPARE(reported.size(), kept.size());
    QCOMPARE(StoreHolds(StorePath(), u"OtherPage"_s),
        (Kept { { VersionReason::FirstChange, u"other"_s } }));
}

void HistoryKeeperTest::storeThatCannotBeOpenedNeverFailsASave()
{
    // A folder where the store's file would be.
    QVERIFY(QDir(m_folder->path()).mkdir(u"history.db"_s));
    HistoryKeeper keeper(StorePath());
    QVERIFY(keeper.BeforeSave({}, SaveOf({ 0, true, u"one"_s, true, u"two"_s, {} })).empty());
    const std::optional<QString> notice = keeper.TakeNotice();
    QVERIFY(notice && notice->startsWith(u"The history is off: "_s) && notice->size() > 20);
    // Told once.
    QVERIFY(keeper.BeforeSave({}, SaveOf({ 1, true, u"two"_s, false, QString(), {} })).empty());
    QCOMPARE(keeper.TakeNotice(), std::optional<QString>());

    // Once the folder has gone, a while later what waited is kept too.
    QVERIFY(QDir(m_folder->path()).rmdir(u"history.db"_s));
    QVERIFY(keeper.BeforeSave({}, SaveOf({ 2, false, QString(), false, u"three"_s, {} })).empty());
    QCOMPARE(keeper.TakeNotice(), std::optional<QString>(QString()));
    QCOMPARE(StoreHolds(StorePath()),
        (Kept { { VersionReason::FirstChange, u"one"_s }, { VersionReason::Deletion, u"two"_s } }));
}

void HistoryKeeperTest::storeHeldByAnotherProgramGetsWhatWaited()
{
    PageHistory(StorePath()).Keep({ "FrontPage", "from before", VersionReason::Typing, Start });
    HistoryKeeper keeper(StorePath());
    auto holder = std::make_unique<StoreHolder>(StorePath());
    QVERIFY(holder->Held());
    QVERIFY(keeper.BeforeSave({}, SaveOf({ 1, true, u"one"_s, true, u"two"_s, {} })).empty());
    const std::optional<QString> notice = keeper.TakeNotice();
    QVERIFY2(notice && notice->contains(u"locked"_s), qPrintable(notice.value_or(u"none"_s)));
    // Still held when it tries again: still off, nothing more to tell.
    keeper.BeforeSave({}, SaveOf({ 7, true, u"two"_s, false, u"three"_s, {} }));
    QCOMPARE(keeper.TakeNotice(), std::optional<QString>());
    holder.reset();
    const std::vector<VersionReason> kept
        = keeper.BeforeSave({}, SaveOf({ 13, true, u"three"_s, false, u"four"_s, {} }));
    QCOMPARE(kept, (std::vector<VersionReason> { VersionReason::Typing }));
    QCOMPARE(keeper.TakeNotice(), std::optional<QString>(QString()));
    QCOMPARE(StoreHolds(StorePath()),
        (Kept { { VersionReason::Typing, u"from before"_s },
            { VersionReason::FirstChange, u"one"_s }, { VersionReason::Typing, u"two"_s },
            { VersionReason::Typing, u"three"_s } }));
}

void HistoryKeeperTest::damagedStoreIsSetAsideAndANewOneStarted()
{
    const QByteArray damage(10'000, '\x5a');
    {
        QFile file(StorePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damage);
    }
    HistoryKeeper keeper(StorePath());
    QCOMPARE(keeper.BeforeSave({}, SaveOf({ 0, true, u"old"_s, true, u"new"_s, {} })),
        (std::vector<VersionReason> { VersionReason::FirstChange }));
    const std::optional<QString> notice = keeper.TakeNotice();
    QVERIFY(notice.has_value());
    const QStringList aside = QDir(m_folder->path()).entryList({ u"history-damaged-*.db"_s });
    QCOMPARE(aside.size(), 1);
    QVERIFY2(notice->contains(aside[0]), qPrintable(*notice));
    QFile kept(m_folder->filePath(aside[0]));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damage);
    QCOMPARE(StoreHolds(StorePath()), (Kept { { VersionReason::FirstChange, u"old"_s } }));
    QCOMPARE(keeper.TakeNotice(), std::optional<QString>());
}

void HistoryKeeperTest::storeTakenAwayWhileOpenIsStartedAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted") << u"deleted"_s;
    QTest::newRow("replaced by a file that is no store") << u"replaced"_s;
    QTest::newRow("written over with what is no store") << u"written over"_s;
}

void HistoryKeeperTest::storeTakenAwayWhileOpenIsStartedAgain()
{
    QFETCH(QString, how);
    HistoryKeeper keeper(StorePath());
    QCOMPARE(keeper.BeforeSave({}, SaveOf({ 0, true, u"one"_s, true, u"two"_s, {} })),
        (std::vector<VersionReason> { VersionReason::FirstChange }));
    // Another program, or the user, takes the open store away.
    const QByteArray damage(40'000, '\x5a');
    if (how == u"written over") {
        QFile file(StorePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(damage), damage.size());
    } else {
        for (const QString& end : { u""_s, u"-wal"_s, u"-shm"_s }) {
            if (!QFile::remove(StorePath() + end) && end.isEmpty())
                QSKIP("The system keeps an open file from being deleted");
        }
    }
    if (how == u"replaced") {
        QFile file(StorePath() + u".new"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(damage), damage.size());
        file.close();
        QVERIFY(QFile::rename(file.fileName(), StorePath()));
    }
    const bool damaged = how != u"deleted";
    // The next version is in the store at the path, not lost with the one
    // taken away.
    QCOMPARE(keeper.BeforeSave({}, SaveOf({ 1, true, u"two"_s, false, QString(), {} })),
        (std::vector<VersionReason> { VersionReason::Deletion }));
    QCOMPARE(StoreHolds(StorePath()), (Kept { { VersionReason::Deletion, u"two"_s } }));
    const QStringList aside = QDir(m_folder->path()).entryList({ u"history-damaged-*.db"_s });
    QCOMPARE(aside.size(), damaged ? 1 : 0);
    const std::optional<QString> notice = keeper.TakeNotice();
    QCOMPARE(notice.has_value(), damaged);
}

void HistoryKeeperTest::quietMomentsThinEveryPage()
{
    // Fifty pages, each with three versions on one day long ago.
    const qint64 longAgo = Start - 90LL * 24 * 60 * Minute;
    {
        PageHistory history(StorePath());
        for (int page = 0; page < 50; ++page) {
            for (int hour = 0; hour < 3; ++hour)
                history.Keep({ "Page" + QByteArray::number(page), QByteArray::number(hour),
                    VersionReason::Typing, longAgo + hour * 60 * Minute });
        }
    }
    HistoryKeeper keeper(StorePath());
    int moments = 1;
    while (keeper.Thin(Start))
        ++moments;
    QVERIFY(moments > 1);
    PageHistory history(StorePath());
    for (int page = 0; page < 50; ++page) {
        const std::vector<PageVersion> versions
            = history.Versions("Page" + QByteArray::number(page));
        QCOMPARE(versions.size(), size_t(1));
        QCOMPARE(history.Bytes(versions[0].content), QByteArray("2"));
    }
}

QTEST_GUILESS_MAIN(HistoryKeeperTest)
#include "history_keeper_test.moc"
