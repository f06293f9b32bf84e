#include "platform/file_writers.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class FileWritersTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void tellsWhileAnotherProgramWrites_data();
    void tellsWhileAnotherProgramWrites();
    void fileTheSystemTellsNothingOfCountsUntilLeftAlone();
    void whatTakesTheFilesPlaceIsWrittenByNobody_data();
    void whatTakesTheFilesPlaceIsWrittenByNobody();

private:
    QString Path() const { return m_folder->path() + u"/Page"_s; }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void FileWritersTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    QFile file(Path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("first text\n");
}

void FileWritersTest::tellsWhileAnotherProgramWrites_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("writing");

    QTest::newRow("held open after writing") << u"write"_s << true;
    QTest::newRow("emptied and held open") << u"empty"_s << true;
    QTest::newRow("held open for reading") << u"read"_s << false;
    QTest::newRow("replaced by a rename") << u"rename"_s << false;
    QTest::newRow("touched") << u"touch"_s << false;
}

void FileWritersTest::tellsWhileAnotherProgramWrites()
{
    QFETCH(QString, how);
    QFETCH(bool, writing);
    FileWriters writers;
    writers.Watch(Path());
    QSignalSpy done(&writers, &FileWriters::Done);
    QVERIFY(!writers.IsBeingWritten());

    QFile held(Path());
    if (how == u"write") {
        QVERIFY(held.open(QIODevice::WriteOnly | QIODevice::Append));
        held.write("more\n");
        QVERIFY(held.flush());
    } else if (how == u"empty") {
        QVERIFY(held.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else if (how == u"read") {
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(held.readAll(), QByteArray("first text\n"));
    } else if (how == u"rename") {
        QSaveFile file(Path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("renamed into place\n");
        QVERIFY(file.commit());
    } else {
        QVERIFY(held.open(QIODevice::ReadWrite));
        QVERIFY(held.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
        held.close();
    }

    QCOMPARE(writers.IsBeingWritten(), writing);
    // Asked again, it says the same while the file stays open.
    QTest::qWait(300);
    QCOMPARE(writers.IsBeingWritten(), writing);
    held.close();
    if (writing) {
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(!writers.IsBeingWritten());
    }
    QTest::qWait(300);
    QCOMPARE(done.count(), writing ? 1 : 0);
}

void FileWritersTest::fileTheSystemTellsNothingOfCountsUntilLeftAlone()
{
    SetFileWritersUntoldForTesting(true);
    FileWriters writers;
    SetFileWritersUntoldForTesting(false);
    writers.Watch(Path());
    QSignalSpy done(&writers, &FileWriters::Done);
    QVERIFY(!writers.IsBeingWritten());

    // Written and closed: nothing says whether more is to come.
    {
        QFile file(Path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("second text\n");
    }
    QElapsedTimer left;
    left.start();
    QVERIFY(writers.IsBeingWritten());
    QTest::qWait(1000);
    QVERIFY(writers.IsBeingWritten());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    QVERIFY2(left.elapsed() >= 1900, qPrintable(QString::number(left.elapsed())));
    QVERIFY(!writers.IsBeingWritten());

    // The program's own save takes the file as it is now.
    {
        QSaveFile file(Path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("saved here\n");
        QVERIFY(file.commit());
    }
    writers.Watch(Path());
    QVERIFY(!writers.IsBeingWritten());
}

void FileWritersTest::whatTakesTheFilesPlaceIsWrittenByNobody_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("untold");

    for (const bool untold : { false, true }) {
        const QString where = untold ? u", where the system tells nothing"_s : QString();
        QTest::addRow("a folder put in its place%s", qPrintable(where)) << u"folder"_s << untold;
        QTest::addRow("the file's folder removed%s", qPrintable(where)) << u"gone"_s << untold;
    }
}

void FileWritersTest::whatTakesTheFilesPlaceIsWrittenByNobody()
{
    QFETCH(QString, how);
    QFETCH(bool, untold);
    SetFileWritersUntoldForTesting(untold);
    FileWriters writers;
    SetFileWritersUntoldForTesting(false);
    writers.Watch(Path());

    QVERIFY(QFile::remove(Path()));
    if (how == u"folder")
        QVERIFY(QDir().mkdir(Path()));
    else
        QVERIFY(QDir(m_folder->path()).removeRecursively());
    QTest::qWait(100);
    QVERIFY(!writers.IsBeingWritten());
    QTest::qWait(300);
    QVERIFY(!writers.IsBeingWritten());
}

QTEST_GUILESS_MAIN(FileWritersTest)

#include "file_writers_test.moc"
