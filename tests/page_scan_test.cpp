#include "store/page_scan.h"

#include "platform/platform_error.h"
#include "platform/processor.h"
#include "platform/program_folder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <stop_token>

using namespace Qt::StringLiterals;

// The scan on its own, with tests of its callers' kind: what it passes to the
// test, and the order, errors and stops it gives back. Each folder's files
// are known to the test by what it wrote, not by what the scan read.
class PageScanTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void givesPassingFilesInListingOrder_data();
    void givesPassingFilesInListingOrder();
    void raisesTheFirstFailureInListingOrder();
    void stopAbandonsTheScan_data();
    void stopAbandonsTheScan();
    void missingFolderFails();

private:
    QString Folder() const { return m_folder->path() + PathSeparator(); }
    void WriteFile(const QString& name, const QByteArray& content);
    // The names of the folder's files in the order the system lists them.
    QStringList Listing() const;

    std::unique_ptr<QTemporaryDir> m_folder;
    // What each file was written with.
    QHash<QString, QByteArray> m_written;
};

void PageScanTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_written.clear();
}

void PageScanTest::cleanup()
{
    m_folder.reset();
}

void PageScanTest::WriteFile(const QString& name, const QByteArray& content)
{
    QFile file(Folder() + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    m_written.insert(name, content);
}

QStringList PageScanTest::Listing() const
{
    return QDir(m_folder->path()).entryList(QDir::Files, QDir::Unsorted);
}

void PageScanTest::givesPassingFilesInListingOrder_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("empty folder") << 0;
    QTest::newRow("a few files, read on one thread") << 12;
    // Enough files to share them out among the threads of every core.
    QTest::newRow("many files, read on all cores") << 5000;
}

void PageScanTest::givesPassingFilesInListingOrder()
{
    QFETCH(int, files);
    QRandomGenerator random(files);
    for (int i = 0; i < files; ++i) {
        // Sizes across the read's own buffer steps, an empty file among them.
        QByteArray content(qsizetype(random.bounded(i % 50 == 0 ? 70'000 : 3'000)), 'x');
        if (random.bounded(3) == 0)
            content.insert(random.bounded(int(content.size()) + 1), "Mark");
        WriteFile(u"File%1"_s.arg(i), content);
    }
    QVERIFY(QDir().mkdir(Folder() + u"Subfolder"_s));

    // The test is given each file's own name and whole content, and nothing
    // else; a name passes on its content, and on the name for a few.
    std::atomic<int> wrong = 0;
    std::atomic<int> calls = 0;
    const auto passes = [](const QString& name, QByteArrayView bytes) {
        return bytes.contains("Mark") != name.endsWith(u'7');
    };
    const QStringList found
        = ScanPageFiles(Folder(), [&](const QString& name, QByteArrayView bytes) {
              ++calls;
              if (!m_written.contains(name) || m_written.value(name) != bytes)
                  ++wrong;
              return passes(name, bytes);
          });

    QCOMPARE(wrong.load(), 0);
    QCOMPARE(calls.load(), files);
    QStringList expected = Listing();
    expected.removeIf([&](const QString& name) { return !passes(name, m_written.value(name)); });
    QCOMPARE(found, expected);
}

void PageScanTest::raisesTheFirstFailureInListingOrder()
{
    for (int i = 0; i < 4000; ++i)
        WriteFile(i % 197 == 150 ? u"Broken%1"_s.arg(i) : u"File%1"_s.arg(i), "text");
    const QStringList listing = Listing();
    const auto first = std::find_if(listing.begin(), listing.end(),
        [](const QString& name) { return name.startsWith(u"Broken"_s); });
    QVERIFY(first != listing.end());

    // The threads meet the failures in any order; the one raised is always
    // the one a reading in order would have met first.
    for (int run = 0; run < 20; ++run) {
        try {
            ScanPageFiles(Folder(), [](const QString& name, QByteArrayView) {
                if (name.startsWith(u"Broken"_s))
                    throw PlatformError(u"cannot be read"_s, name);
                return true;
            });
            QFAIL("the scan did not fail");
        } catch (const PlatformError& error) {
            QCOMPARE(error.Path(), *first);
        }
    }
}

void PageScanTest::stopAbandonsTheScan_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::newRow("stopped before it starts") << 0;
    QTest::newRow("stopped while it runs") << 100;
}

void PageScanTest::stopAbandonsTheScan()
{
    QFETCH(int, stopAt);
    constexpr int files = 5000;
    for (int i = 0; i < files; ++i)
        WriteFile(u"File%1"_s.arg(i), i % 2 ? "Mark" : "");

    std::stop_source stop;
    if (stopAt == 0)
        stop.request_stop();
    std::atomic<int> calls = 0;
    const QStringList found = ScanPageFiles(
        Folder(),
        [&](const QString& name, QByteArrayView bytes) {
            if (++calls == stopAt)
                stop.request_stop();
            // A failure after the stop is not raised either.
            if (calls > stopAt)
                throw PlatformError(u"cannot be read"_s, name);
            return !bytes.isEmpty();
        },
        stop.get_token());

    QCOMPARE(found, QStringList());
    if (stopAt == 0)
        QCOMPARE(calls.load(), 0);
    // Each thread ends with the file it had in hand when the stop came.
    const int mostThreads = int(UsableCores()) * 4;
    QVERIFY2(calls < stopAt + mostThreads + 1, qPrintable(u"%1 files read"_s.arg(calls)));
}

void PageScanTest::missingFolderFails()
{
    const QString missing = Folder() + u"missing"_s + PathSeparator();
    try {
        ScanPageFiles(missing, [](const QString&, QByteArrayView) { return true; });
        QFAIL("the scan did not fail");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Path(), missing);
        QVERIFY(!error.Description().isEmpty());
    }
}

QTEST_GUILESS_MAIN(PageScanTest)
#include "page_scan_test.moc"
