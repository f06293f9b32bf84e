// The history store where the system refuses it room: a read-only folder, and
// a disk that fills up while it writes. Each runs in a forked child that the
// limits apply to alone; root becomes another user there, as permissions do
// not hold root back.
#include "store/page_history.h"

#include "forked_child.h"
#include "store_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A user that owns nothing, for a child of root.
bool BecomeNobody()
{
    if (geteuid() != 0)
        return true;
    return setgid(65534) == 0 && setuid(65534) == 0;
}

// Whether the child's store failed as it should: with an error of its own
// kind that names the cause.
int FailedWith(const std::function<void()>& work, const QString& cause)
{
    try {
        work();
        std::fprintf(stderr, "child: it worked\n");
        return 2;
    } catch (const HistoryDamaged& error) {
        std::fprintf(stderr, "child: taken for damaged: %s\n", error.what());
        return 3;
    } catch (const HistoryError& error) {
        std::fprintf(stderr, "child: as it should: %s\n", error.what());
        if (error.Description().isEmpty()
            || !error.Description().contains(cause, Qt::CaseInsensitive)) {
            std::fprintf(stderr, "child: %s\n", error.what());
            return 4;
        }
        return 0;
    }
}

QByteArray Noise(qsizetype size)
{
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += QByteArray::number(qulonglong(bytes.size()) * 2654435761u % 1000003, 36);
    return bytes;
}

} // namespace

class PageHistoryPosixTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readOnlyFolder_data();
    void readOnlyFolder();
    void fullDisk();

private:
    QString StorePath() const { return m_folder->filePath(u"history.db"_s); }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void PageHistoryPosixTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void PageHistoryPosixTest::cleanup()
{
    chmod(QFile::encodeName(m_folder->path()).constData(), 0700);
    m_folder.reset();
}

void PageHistoryPosixTest::readOnlyFolder_data()
{
    QTest::addColumn<bool>("made");
    QTest::newRow("no store yet") << false;
    QTest::newRow("a store made before") << true;
}

void PageHistoryPosixTest::readOnlyFolder()
{
    QFETCH(bool, made);
    if (made) {
        PageHistory(StorePath()).Keep({ "FrontPage", "kept", VersionReason::Typing, 1 });
        chmod(QFile::encodeName(StorePath()).constData(), 0444);
    }
    QCOMPARE(chmod(QFile::encodeName(m_folder->path()).constData(), 0555), 0);
    const int code = RunInChild([&] {
        if (!BecomeNobody())
            return ChildSkips;
        return FailedWith(
            [&] {
                PageHistory history(StorePath());
                history.Keep({ "FrontPage", "new", VersionReason::Typing, 2 });
            },
            made ? u"readonly"_s : u"Permission denied"_s);
    });
    if (code == ChildSkips)
        QSKIP("cannot become another user");
    QCOMPARE(code, 0);
    // What was kept stays.
    QCOMPARE(chmod(QFile::encodeName(m_folder->path()).constData(), 0700), 0);
    QCOMPARE(QFileInfo::exists(StorePath()), made);
    if (made) {
        PageHistory history(StorePath());
        const std::vector<PageVersion> versions = history.Versions("FrontPage");
        QCOMPARE(versions.size(), size_t(1));
        QCOMPARE(history.Bytes(versions[0].content), QByteArray("kept"));
    }
}

void PageHistoryPosixTest::fullDisk()
{
    const QByteArray before = Noise(300'000);
    {
        PageHistory history(StorePath());
        history.Keep({ "FrontPage", before, VersionReason::FirstChange, 1 });
    }
    // The disk has room for a little more than the store has now: the next
    // large version cannot be written whole.
    const qint64 size = QFileInfo(StorePath()).size();
    const int code = RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { rlim_t(size + 64 * 1024), rlim_t(size + 64 * 1024) };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return ChildSkips;
        PageHistory history(StorePath());
        return FailedWith(
            [&] {
                for (int i = 1; i <= 20; ++i)
                    history.Keep({ "Page" + QByteArray::number(i), Noise(200'000 + i),
                        VersionReason::Typing, 1 + i });
            },
            QString());
    });
    if (code == ChildSkips)
        QSKIP("cannot limit the size of files");
    QCOMPARE(code, 0);
    // The store is whole, with what it had, and takes versions again.
    QCOMPARE(IntegrityOf(StorePath()), u"ok"_s);
    PageHistory history(StorePath());
    const std::vector<PageVersion> versions = history.Versions("FrontPage");
    QCOMPARE(versions.size(), size_t(1));
    QVERIFY(history.Bytes(versions[0].content) == before);
    history.Keep({ "FrontPage", "after", VersionReason::Typing, 100 });
    QCOMPARE(history.Versions("FrontPage").size(), size_t(2));
}

QTEST_GUILESS_MAIN(PageHistoryPosixTest)
#include "page_history_posix_test.moc"
