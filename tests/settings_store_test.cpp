// The settings store: values by application, section and key, in a temporary
// location; a store file that is not a regular file counts as holding
// nothing and is never opened.

#include "platform/platform_error.h"
#include "platform/settings_store.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void valuesRoundTrip();
    void storeFileThatIsNoRegularFileHoldsNothing_data();
    void storeFileThatIsNoRegularFileHoldsNothing();

private:
    // The file in which QSettings keeps the values of "Quillory" once initTestCase has set the
    // path; the tests put a pipe or a folder in its place.
    QString StoreFile() const { return m_folder.filePath(QStringLiteral("Quillory.conf")); }

    QTemporaryDir m_folder;
};

void SettingsStoreTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Has to run before the first setting is read or saved, or the tests would work on the user's
    // own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
}

void SettingsStoreTest::init()
{
    // The first call removes a file or a pipe, the second a folder, so a row that failed before
    // its own tidying up leaves nothing behind.
    QFile::remove(StoreFile());
    QDir(StoreFile()).removeRecursively();
}

void SettingsStoreTest::valuesRoundTrip()
{
    const QString app = QStringLiteral("Quillory");
    QCOMPARE(GetSetting(
                 app, QStringLiteral("Wiki"), QStringLiteral("Page"), QStringLiteral("FrontPage")),
        QStringLiteral("FrontPage"));
    // A saved empty string is a value: reading it back gives the empty string and not the default.
    SaveSetting(app, QStringLiteral("Wiki"), QStringLiteral("Page"), QString());
    QCOMPARE(GetSetting(
                 app, QStringLiteral("Wiki"), QStringLiteral("Page"), QStringLiteral("FrontPage")),
        QString());
    // An empty section is allowed, and its value is kept apart from the one under "Wiki".
    SaveSetting(app, QString(), QStringLiteral("Page"), QStringLiteral("RootPage"));
    QCOMPARE(
        GetSetting(app, QString(), QStringLiteral("Page"), QString()), QStringLiteral("RootPage"));
    QVERIFY(QFileInfo(StoreFile()).isFile());
}

void SettingsStoreTest::storeFileThatIsNoRegularFileHoldsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a named pipe") << "fifo";
    QTest::newRow("a folder") << "folder";
}

void SettingsStoreTest::storeFileThatIsNoRegularFileHoldsNothing()
{
    QFETCH(QString, kind);
    if (kind == QStringLiteral("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(StoreFile()).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(StoreFile()));

    // Opening a pipe would block for ever; the child that tries is given a
    // few seconds.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    // If the read blocks, the alarm's signal kills the child, and WIFEXITED below is false. The
    // child leaves through _exit so that it does not run the parent's exit handlers or go on with
    // the tests.
    if (child == 0) {
        alarm(5);
        const QString value = GetSetting(QStringLiteral("Quillory"), QStringLiteral("Wiki"),
            QStringLiteral("Page"), QStringLiteral("FrontPage"));
        _exit(value == QStringLiteral("FrontPage") ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), "reading the settings blocked or crashed");
    // Exit code 0 means that the child got the default, as from an empty store.
    QCOMPARE(WEXITSTATUS(status), 0);

    // Reading falls back to the default, but saving must report the failure, or the value would be
    // lost silently.
    QVERIFY_THROWS_EXCEPTION(PlatformError,
        SaveSetting(QStringLiteral("Quillory"), QStringLiteral("Wiki"), QStringLiteral("Page"),
            QStringLiteral("OtherPage")));
    QFile::remove(StoreFile());
    QDir().rmdir(StoreFile());
}

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
