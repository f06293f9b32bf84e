// Tests of the names of unfinished writes: which files of a folder are a save
// or a sync tool's copy in progress, and so no page, and which of them are
// left over for good.

#include "platform/unfinished_writes.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

class UnfinishedWritesTest : public QObject {
    Q_OBJECT

private slots:
    void savesAreNamedSoThatSyncToolsSkipThem();
    void namesOfWritesInProgress_data();
    void namesOfWritesInProgress();
    void abandonedCopies_data();
    void abandonedCopies();
};

void UnfinishedWritesTest::savesAreNamedSoThatSyncToolsSkipThem()
{
    // What the tools skip by default: Syncthing its own prefixes on every
    // system; Dropbox and Nextcloud "~*.tmp"; OneDrive "*.tmp".
    const QRegularExpression skipped(u"^~syncthing~.*\\.tmp$"_s);
    QSet<QString> names;
    for (int i = 0; i < 100; ++i) {
        const QString name = NewSaveFileName();
        QVERIFY2(skipped.match(name).hasMatch(), qPrintable(name));
        QVERIFY(IsSaveFileName(name));
        QVERIFY(IsUnfinishedWriteName(name));
        names.insert(name);
    }
    QCOMPARE(names.size(), 100);
}

void UnfinishedWritesTest::namesOfWritesInProgress_data()
{
    QTest::addColumn<QString>("name");
    // The file the copy becomes, for a sync tool's copy; nothing for a page.
    QTest::addColumn<std::optional<QString>>("target");
    QTest::addColumn<bool>("save");
    const auto none = std::optional<QString>();

    QTest::newRow("earlier versions' save") << u".quillory-save-84ea813866cc51b9"_s << none << true;
    QTest::newRow("Syncthing") << u".syncthing.FrontPage.tmp"_s << std::optional(u"FrontPage"_s)
                               << false;
    QTest::newRow("Syncthing on Windows")
        << u"~syncthing~FrontPage.tmp"_s << std::optional(u"FrontPage"_s) << false;
    QTest::newRow("Syncthing's copy of a save")
        << u".syncthing..quillory-save-84ea813866cc51b9.tmp"_s
        << std::optional(u".quillory-save-84ea813866cc51b9"_s) << false;
    QTest::newRow("Nextcloud") << u".FrontPage.~1a2b3c4d"_s << std::optional(u"FrontPage"_s)
                               << false;
    QTest::newRow("Nextcloud, a name with a dot")
        << u".notes.txt.~f"_s << std::optional(u"notes.txt"_s) << false;
    QTest::newRow("Resilio Sync") << u"FrontPage.!sync"_s << std::optional(u"FrontPage"_s) << false;
    QTest::newRow("BitTorrent Sync")
        << u"FrontPage.!Sync"_s << std::optional(u"FrontPage"_s) << false;
    QTest::newRow("Unison") << u".unison.FrontPage.5f3a0e9c.unison.tmp"_s
                            << std::optional(u"FrontPage"_s) << false;

    // Every other file is a page, however much it looks like one of these.
    QTest::newRow("page") << u"FrontPage"_s << none << false;
    QTest::newRow("hidden page") << u".FrontPage"_s << none << false;
    QTest::newRow("a user's own .tmp") << u"~draft.tmp"_s << none << false;
    QTest::newRow("prefix without the end") << u".syncthing.notes"_s << none << false;
    QTest::newRow("nothing between") << u".syncthing.tmp"_s << none << false;
    QTest::newRow("no leading dot") << u"syncthing.FrontPage.tmp"_s << none << false;
    QTest::newRow("our prefix, not our number") << u".quillory-save-MyNotes"_s << none << false;
    QTest::newRow("our prefix alone") << u".quillory-save-"_s << none << false;
    QTest::newRow("a number longer than ours")
        << u".quillory-save-0123456789abcdef0"_s << none << false;
    QTest::newRow("Nextcloud's end without the dot") << u"FrontPage.~1a2b"_s << none << false;
    QTest::newRow("Nextcloud's end without a number") << u".FrontPage.~"_s << none << false;
    QTest::newRow("Nextcloud's end, too long a number")
        << u".FrontPage.~123456789"_s << none << false;
    QTest::newRow("Nextcloud's end, capitals") << u".FrontPage.~ABCD"_s << none << false;
    QTest::newRow("Resilio's end alone") << u".!sync"_s << none << false;
}

void UnfinishedWritesTest::namesOfWritesInProgress()
{
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, target);
    QFETCH(bool, save);

    QCOMPARE(SyncToolCopyTarget(name), target);
    QCOMPARE(IsSaveFileName(name), save);
    QCOMPARE(IsUnfinishedWriteName(name), save || target.has_value());
}

void UnfinishedWritesTest::abandonedCopies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minutesOld");
    QTest::addColumn<bool>("abandoned");

    QTest::newRow("a copy being made") << u".syncthing.FrontPage.tmp"_s << 0 << false;
    QTest::newRow("a copy 50 minutes old") << u".syncthing.FrontPage.tmp"_s << 50 << false;
    QTest::newRow("a copy untouched for two hours") << u".syncthing.FrontPage.tmp"_s << 120 << true;
    QTest::newRow("an old copy of another tool") << u".FrontPage.~1a2b3c4d"_s << 120 << true;
    QTest::newRow("a copy of a save, new")
        << u".syncthing..quillory-save-84ea813866cc51b9.tmp"_s << 0 << true;
    QTest::newRow("an old page") << u"FrontPage"_s << 120 << false;
    // A save's own file is left to the check of whether it is in progress.
    QTest::newRow("an old save") << u".quillory-save-84ea813866cc51b9"_s << 120 << false;
}

void UnfinishedWritesTest::abandonedCopies()
{
    QFETCH(QString, name);
    QFETCH(int, minutesOld);
    QFETCH(bool, abandoned);

    const qint64 modified
        = (QDateTime::currentMSecsSinceEpoch() - qint64(minutesOld) * 60'000) * 1'000'000;
    QCOMPARE(IsAbandonedSyncToolCopy(name, modified), abandoned);
}

QTEST_GUILESS_MAIN(UnfinishedWritesTest)
#include "unfinished_writes_test.moc"
