// The system's requests to end the program (SIGTERM, SIGHUP, SIGINT) close it
// as the close command does, without asking anything: what was saved stays
// saved and the page shown is stored. Tried in this process on the real main
// window, and on the real program from a folder of its own.

#include "backlinks.h"
#include "browser.h"
#include "platform/program_folder.h"
#include "platform/rich_text_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

#include <sys/types.h>

// Every test gets a new program folder with a pages folder in it, while the settings folder is
// shared and only its store file is removed. The helpers read pages and settings from disk, so
// they see what was really stored and not what a window holds.
class TerminationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestsToEndCloseWithoutAsking_data();
    void requestsToEndCloseWithoutAsking();
    void programEndsOnSignalAndStoresPage();

private:
    QString PagesFolder() const { return m_programFolder + QStringLiteral("/pages/"); }
    void WritePage(const QString& name, const QByteArray& content);
    QByteArray ReadPage(const QString& name) const;
    QString StoredPage() const;

    QTemporaryDir m_settings;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_programFolder;
};

void TerminationTest::initTestCase()
{
    QVERIFY(m_settings.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    // Closing the browser window would otherwise ask this test's own application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TerminationTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The folder's name matters: the page shown is looked up later under the section "Wiki".
    m_programFolder = m_root->path() + QStringLiteral("/Wiki");
    QVERIFY(QDir().mkpath(PagesFolder()));
    SetProgramFolderForTesting(m_programFolder);
    // Without this, a page stored by an earlier row could pass for one stored by the present row.
    QFile::remove(m_settings.path() + QStringLiteral("/Quillory.conf"));
}

void TerminationTest::cleanup()
{
    SetProgramFolderForTesting(QString());
}

void TerminationTest::WritePage(const QString& name, const QByteArray& content)
{
    QFile file(PagesFolder() + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QByteArray TerminationTest::ReadPage(const QString& name) const
{
    QFile file(PagesFolder() + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TerminationTest::StoredPage() const
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillory"));
    // The marker tells a value that was never stored from an empty one.
    return settings.value(QStringLiteral("Wiki/Page"), QStringLiteral("<absent>")).toString();
}

void TerminationTest::requestsToEndCloseWithoutAsking_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

void TerminationTest::requestsToEndCloseWithoutAsking()
{
    QFETCH(int, signal);
    // A read-only page with an edit that could not be saved: the close
    // command would ask about it.
    WritePage(QStringLiteral("FrontPage"), "Go to OtherPage");
    // Saving fails only for a user bound by file permissions; root could write the page all the
    // same.
    QVERIFY(QFile::setPermissions(
        PagesFolder() + QStringLiteral("FrontPage"), QFile::ReadOwner | QFile::ReadGroup));
    Browser browser;
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    QTest::keyClicks(editor, QStringLiteral("New "));
    // Confirms that the save has failed before the signal comes, since otherwise there would be
    // nothing to ask about.
    QVERIFY(browser.findChild<QLabel*>(QStringLiteral("Label1"))
                ->toolTip()
                .startsWith(QStringLiteral("Could not save FrontPage")));

    // The request comes while the backlinks dialog is open, and nobody is
    // asked anything.
    bool dialogSeen = false;
    bool asked = false;
    // Armed before the key press, because the modal dialog keeps control inside keyClick; the
    // timer then fires in the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        dialogSeen = qobject_cast<Backlinks*>(QApplication::activeModalWidget()) != nullptr;
        // Unless the program handles it, each of these signals would end the test process itself.
        QCOMPARE(::raise(signal), 0);
        // Whatever is still modal after 200 ms counts as a question. It is closed so that a
        // failing run goes on and does not hang.
        QTimer::singleShot(200, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
    });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QTRY_VERIFY(!browser.isVisible());
    // Longer than the 200 ms above, so that the timer has run before asked is read and while the
    // local variables it refers to still exist.
    QTest::qWait(300);
    QVERIFY(dialogSeen);
    QVERIFY(!asked);
    QCOMPARE(StoredPage(), QStringLiteral("FrontPage"));
    // The typed "New " is dropped and the page on disk stays as it was.
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Go to OtherPage"));
}

void TerminationTest::programEndsOnSignalAndStoresPage()
{
    const QString program = m_programFolder + QStringLiteral("/quillory");
    // The program runs as a copy in the test's folder, next to the pages folder that init made.
    QVERIFY(QFile::copy(QStringLiteral(QUILLORY_PROGRAM), program));
    WritePage(QStringLiteral("StartPage"), "Hello");
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString store = config.filePath(QStringLiteral("Quillory.conf"));
    {
        // The inner block ends the object's life, which writes the value to disk before the
        // program starts.
        QSettings settings(store, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Wiki/Page"), QStringLiteral("StartPage"));
    }
    QFile::remove(store + QStringLiteral(".lock"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // On Unix, QSettings looks for the user's files under this folder, so the child finds the
    // prepared store and not the user's.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    // Once the program has stored nothing yet and is in its event loop, the
    // signal must end it the way the close command does.
    QTest::qWait(1500);
    QCOMPARE(process.state(), QProcess::Running);
    {
        // Replaces the stored page behind the running program's back. Finding StartPage again at
        // the end then proves that the program wrote it while closing, and that it is not just the
        // value from before the start.
        QSettings settings(store, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Wiki/Page"), QStringLiteral("Overwritten"));
    }
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(10000));
    // A process killed by the signal itself would report CrashExit, so this shows an orderly end.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QSettings settings(store, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Wiki/Page")).toString(), QStringLiteral("StartPage"));
}

QTEST_MAIN(TerminationTest)
#include "termination_test.moc"
