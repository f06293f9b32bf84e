#include "platform/file_system.h"

#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class FileSystemTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void errorsCarryDescriptionAndPath_data();
    void errorsCarryDescriptionAndPath();
    void unclosedWriteLeavesFileAsItWas();
    void firstWriteRemovesLeftoverTemporaryFiles();

private:
    QString Path(const QString& name) const { return m_folder->path() + u"/"_s + name; }
    QByteArray Read(const QString& name) const;
    void Write(const QString& name, const QByteArray& content) const;

    std::unique_ptr<QTemporaryDir> m_folder;
};

void FileSystemTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

QByteArray FileSystemTest::Read(const QString& name) const
{
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void FileSystemTest::Write(const QString& name, const QByteArray& content) const
{
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void FileSystemTest::errorsCarryDescriptionAndPath_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("listing a missing folder")
        << u"GetFolder"_s << u"gone"_s << u"No such file or directory"_s;
    QTest::newRow("listing a file") << u"GetFolder"_s << u"file"_s << u"Not a directory"_s;
    QTest::newRow("making a folder that exists")
        << u"CreateFolder"_s << u"folder"_s << u"File exists"_s;
    QTest::newRow("deleting a missing file")
        << u"DeleteFile"_s << u"gone"_s << u"No such file or directory"_s;
    QTest::newRow("reading a missing file")
        << u"OpenTextFile"_s << u"gone"_s << u"No such file or directory"_s;
    QTest::newRow("reading a folder") << u"OpenTextFile"_s << u"folder"_s << u"Is a directory"_s;
    QTest::newRow("writing into a missing folder")
        << u"OpenTextFile for writing"_s << u"gone/file"_s << u"No such file or directory"_s;
}

void FileSystemTest::errorsCarryDescriptionAndPath()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, description);
    Write(u"file"_s, "content");
    QVERIFY(QDir().mkpath(Path(u"folder"_s)));

    const FileSystemObject fileSystem;
    try {
        if (operation == u"GetFolder")
            fileSystem.GetFolder(Path(name)).Files();
        else if (operation == u"CreateFolder")
            fileSystem.CreateFolder(Path(name));
        else if (operation == u"DeleteFile")
            fileSystem.DeleteFile(Path(name));
        else
            fileSystem.OpenTextFile(Path(name),
                operation == u"OpenTextFile" ? IOMode::ForReading : IOMode::ForWriting, true,
                TextFormat::Ascii);
        QFAIL("the operation did not fail");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(), description);
        QCOMPARE(error.Path(), Path(name));
        QCOMPARE(QString::fromUtf8(error.what()), Path(name) + u": "_s + description);
    }
}

void FileSystemTest::unclosedWriteLeavesFileAsItWas()
{
    Write(u"file"_s, "old");
    {
        const auto stream = FileSystemObject().OpenTextFile(
            Path(u"file"_s), IOMode::ForWriting, true, TextFormat::Ascii);
        stream->Write(u"new content"_s);
        QCOMPARE(Read(u"file"_s), QByteArray("old"));
    }

    QCOMPARE(Read(u"file"_s), QByteArray("old"));
    QCOMPARE(
        QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList { u"file"_s });
}

void FileSystemTest::firstWriteRemovesLeftoverTemporaryFiles()
{
    Write(u".quillory-save-dead"_s, "left by a crash");
    Write(u".quillory-save-live"_s, "another instance is writing this");
    Write(u".quillory-other"_s, "not ours");
    // A save in progress in another program holds its lock.
    const int live = open(QFile::encodeName(Path(u".quillory-save-live"_s)).constData(), O_RDONLY);
    QVERIFY(live >= 0);
    QCOMPARE(flock(live, LOCK_EX), 0);
    // The lock is per open file; it must outlive this process's own check.
    const auto holder = qScopeGuard([live] { close(live); });

    const auto stream = FileSystemObject().OpenTextFile(
        Path(u"Page"_s), IOMode::ForWriting, true, TextFormat::Ascii);
    stream->Write(u"text"_s);
    stream->Close();

    QStringList left = QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QCOMPARE(left, (QStringList { u".quillory-other"_s, u".quillory-save-live"_s, u"Page"_s }));
    QCOMPARE(FileSystemObject().GetFolder(m_folder->path()).Files().size(), size_t(2));
}

QTEST_GUILESS_MAIN(FileSystemTest)
#include "file_system_test.moc"
