// End-to-end tests of the windows in what only POSIX systems have. The
// system's requests to end the program (SIGTERM, SIGHUP, SIGINT) close it as
// the close command does, without asking anything: what was saved stays saved
// and the page shown is stored; tried in this process on the real main
// window, and on the real program from a folder of its own. A file name that
// is no valid UTF-8 is listed, shown legibly and opened.

#include "editor/rich_text_box.h"
#include "platform/program_folder.h"
#include "window_test_support.h"
#include "windows/backlinks.h"
#include "windows/browser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Whether the process has a handler of its own for signal, as the system
// tells in the mask of caught signals.
bool CatchesSignal(pid_t process, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

} // namespace

class PosixBrowserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestsToEndCloseWithoutAsking_data();
    void requestsToEndCloseWithoutAsking();
    void programEndsOnSignalAndStoresPage();
    void pageWithLegacyFileNameIsListedShownAndOpened();
    void unreadableFirstPageIsNeitherShownNorForgotten();
    void pageThatCannotBeOpenedSaysSo();
    void whatTakesThePagesPlaceIsToldNotHeld_data();
    void whatTakesThePagesPlaceIsToldNotHeld();

private:
    QString PagesFolder() const { return m_folders.PagesFolder(); }
    void WritePage(const QString& name, const QByteArray& content);
    QByteArray ReadPage(const QString& name) const;
    QString StoredPage() const;

    WindowTestFolders m_folders;
};

void PosixBrowserTest::initTestCase()
{
    QVERIFY(m_folders.BeginRun());
}

void PosixBrowserTest::init()
{
    QVERIFY(m_folders.BeginTest(true));
}

void PosixBrowserTest::cleanup()
{
    m_folders.EndTest();
}

void PosixBrowserTest::WritePage(const QString& name, const QByteArray& content)
{
    ::WritePage(PagesFolder(), name, content);
}

QByteArray PosixBrowserTest::ReadPage(const QString& name) const
{
    QFile file(PagesFolder() + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString PosixBrowserTest::StoredPage() const
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillory"));
    return settings.value(QStringLiteral("Wiki/Page"), QStringLiteral("<absent>")).toString();
}

void PosixBrowserTest::requestsToEndCloseWithoutAsking_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

void PosixBrowserTest::requestsToEndCloseWithoutAsking()
{
    QFETCH(int, signal);
    // A read-only page with an edit that could not be saved: the close
    // command would ask about it.
    WritePage(QStringLiteral("FrontPage"), "Go to OtherPage");
    QVERIFY(QFile::setPermissions(
        PagesFolder() + QStringLiteral("FrontPage"), QFile::ReadOwner | QFile::ReadGroup));
    Browser browser;
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    QTest::keyClicks(editor, QStringLiteral("New "));
    browser.FinishSaves();
    QVERIFY(browser.findChild<QLabel*>(QStringLiteral("Label1"))
                ->toolTip()
                .startsWith(QStringLiteral("Could not save FrontPage")));

    // The request comes while the backlinks dialog is open, and nobody is
    // asked anything.
    bool dialogSeen = false;
    bool asked = false;
    QTimer::singleShot(0, this, [&] {
        dialogSeen = qobject_cast<Backlinks*>(QApplication::activeModalWidget()) != nullptr;
        QCOMPARE(::raise(signal), 0);
        QTimer::singleShot(200, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
    });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    QTRY_VERIFY(!browser.isVisible());
    QTest::qWait(300);
    QVERIFY(dialogSeen);
    QVERIFY(!asked);
    QCOMPARE(StoredPage(), QStringLiteral("FrontPage"));
    QCOMPARE(ReadPage(QStringLiteral("FrontPage")), QByteArray("Go to OtherPage"));
}

void PosixBrowserTest::programEndsOnSignalAndStoresPage()
{
    const QString program = m_folders.ProgramFolder() + QStringLiteral("/quillory");
    QVERIFY(QFile::copy(QStringLiteral(QUILLORY_PROGRAM), program));
    WritePage(QStringLiteral("StartPage"), "Hello");
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString store = config.filePath(QStringLiteral("Quillory.conf"));
    {
        QSettings settings(store, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Wiki/Page"), QStringLiteral("StartPage"));
    }
    QFile::remove(store + QStringLiteral(".lock"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    // Once the program catches the signal, it must end the way the close
    // command does; until then the signal would kill it.
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(pid_t(process.processId()), SIGTERM), 20000);
    QCOMPARE(process.state(), QProcess::Running);
    {
        QSettings settings(store, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Wiki/Page"), QStringLiteral("Overwritten"));
    }
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QSettings settings(store, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Wiki/Page")).toString(), QStringLiteral("StartPage"));
}

void PosixBrowserTest::pageWithLegacyFileNameIsListedShownAndOpened()
{
    // "Café" as a program on Windows names it: one byte for the é.
    const QByteArray legacy = QFile::encodeName(PagesFolder()) + "Caf\xE9";
    const int fd = ::open(legacy.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    const QByteArray text = "Back to FrontPage, from the caf\xE9";
    QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
    ::close(fd);
    WritePage(QStringLiteral("Caf\u00E9Menu"), "FrontPage");
    WritePage(QStringLiteral("FrontPage"), "Home");

    Browser browser;
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    QStringList shown;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<Backlinks*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto* links = dialog->findChild<QListWidget*>(QStringLiteral("Links"));
        int legacyRow = -1;
        for (int i = 0; i < links->count(); ++i) {
            shown << links->item(i)->text();
            if (links->item(i)->text() == QStringLiteral("Caf\u00E9"))
                legacyRow = i;
        }
        QVERIFY(legacyRow >= 0);
        links->setCurrentRow(legacyRow);
        QTest::keyClick(links, Qt::Key_Return);
        if (dialog->isVisible())
            dialog->reject();
    });
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    shown.sort();
    QCOMPARE(shown, QStringList({ QStringLiteral("Caf\u00E9"), QStringLiteral("Caf\u00E9Menu") }));
    QCOMPARE(browser.windowHandle()->title(), QStringLiteral("Caf\u00E9"));
    QCOMPARE(editor->GetText(), QString::fromLatin1(text));

    // Typing saves into that same file, and the page shown is stored under
    // the name that opens it again.
    editor->SetSelStart(qint32(text.size()));
    editor->SetSelLength(0);
    QTest::keyClick(editor, Qt::Key_Period);
    browser.FinishSaves();
    const int in = ::open(legacy.constData(), O_RDONLY);
    QVERIFY(in >= 0);
    char buffer[256];
    const ssize_t length = ::read(in, buffer, sizeof buffer);
    ::close(in);
    QCOMPARE(QByteArray(buffer, int(length)), text + ".");
    browser.close();
    const QString stored = StoredPage();
    QVERIFY(stored != QStringLiteral("Caf\u00E9"));
    Browser again;
    QCOMPARE(again.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"))->GetText(),
        QString::fromLatin1(text + "."));
}

void PosixBrowserTest::unreadableFirstPageIsNeitherShownNorForgotten()
{
    {
        QSettings settings(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillory"));
        settings.setValue(QStringLiteral("Wiki/Page"), QStringLiteral("BrokenPage"));
    }
    const QString broken = PagesFolder() + QStringLiteral("BrokenPage");
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), broken));
    Browser browser;
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    auto* hint = browser.findChild<QLabel*>(QStringLiteral("Label1"));
    QCOMPARE(browser.Caption(), QStringLiteral("BrokenPage"));
    QVERIFY2(hint->toolTip().startsWith(QStringLiteral("Could not open BrokenPage")),
        qPrintable(hint->toolTip()));
    QTest::keyClicks(editor, QStringLiteral("typed"));
    QCOMPARE(editor->GetText(), QString());
    QCOMPARE(QFileInfo(broken).symLinkTarget(), QStringLiteral("/proc/self/mem"));

    // Once the page can be read, the window opens it.
    QVERIFY(QFile::remove(broken));
    WritePage(QStringLiteral("BrokenPage"), "Readable again");
    QTRY_COMPARE(editor->GetText(), QStringLiteral("Readable again"));
    QCOMPARE(hint->toolTip(), QString());
    browser.close();
    QCOMPARE(StoredPage(), QStringLiteral("BrokenPage"));
}

void PosixBrowserTest::pageThatCannotBeOpenedSaysSo()
{
    // A named pipe is there, but no page can be read from it.
    QCOMPARE(
        mkfifo(QFile::encodeName(PagesFolder() + QStringLiteral("PipePage")).constData(), 0644), 0);
    WritePage(QStringLiteral("FrontPage"), "See PipePage");
    Browser browser;
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    auto* hint = browser.findChild<QLabel*>(QStringLiteral("Label1"));
    editor->SetSelStart(6);
    editor->SetSelLength(0);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(browser.Caption(), QStringLiteral("PipePage"));
    // Whole on the line at the window's first size, not only in its tooltip.
    QVERIFY2(hint->text().contains(QStringLiteral("cannot be read; it is left as it is")),
        qPrintable(hint->text()));
    // A keystroke there is refused, and the editor shows the page as it is.
    QTest::keyClick(editor, Qt::Key_X);
    browser.FinishSaves();
    QVERIFY(!QFileInfo(PagesFolder() + QStringLiteral("PipePage")).isFile());
    QCOMPARE(
        editor->GetText(), QStringLiteral("This page has not been created. Type some text here."));
    QVERIFY2(hint->text().contains(QStringLiteral("cannot be read; it was left as it is")),
        qPrintable(hint->text()));
    // Going back to a readable page clears it.
    WritePage(QStringLiteral("OtherPage"), "x");
    browser.OpenPage(QStringLiteral("FrontPage"));
    QCOMPARE(hint->toolTip(), QString());
}

void PosixBrowserTest::whatTakesThePagesPlaceIsToldNotHeld_data()
{
    // What comes in the place of the page shown while the user types, what
    // the line says then, and the page file after one more key.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QByteArray>("saved");
    // Whether the window has seen the change before the key.
    QTest::addColumn<bool>("seen");

    QTest::newRow("a named pipe: it cannot be read")
        << u"pipe"_s << u"be read"_s << QByteArray() << true;
    QTest::newRow("a folder: the save says so")
        << u"folder"_s << u"Is a directory"_s << QByteArray() << true;
    QTest::newRow("a folder right before a key: the save says so")
        << u"folder"_s << u"Is a directory"_s << QByteArray() << false;
    QTest::newRow("a symbolic link to a page elsewhere: saved there")
        << u"link"_s << QString() << QByteArray("elsewhere!") << true;
    // The page shown as deleted, its placeholder typed into.
    QTest::newRow("the pages folder removed: the page made again")
        << u"gone"_s << QString() << QByteArray("<shown>") << true;
    QTest::newRow("the pages folder removed right before a key: the key makes the page again")
        << u"gone"_s << QString() << QByteArray("hello!!") << false;
}

void PosixBrowserTest::whatTakesThePagesPlaceIsToldNotHeld()
{
    QFETCH(QString, what);
    QFETCH(QString, told);
    QFETCH(QByteArray, saved);
    QFETCH(bool, seen);

    WritePage(u"FrontPage"_s, "hello");
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    auto* hint = browser->findChild<QLabel*>(u"Label1"_s);
    PlaceCaret(editor, 5);
    QTest::keyClick(editor, Qt::Key_Exclam);
    browser->FinishSaves();

    const QString page = PagesFolder() + u"FrontPage"_s;
    QTemporaryDir elsewhere;
    if (what == u"pipe") {
        QVERIFY(QFile::remove(page));
        QCOMPARE(mkfifo(QFile::encodeName(page).constData(), 0644), 0);
    } else if (what == u"folder") {
        QVERIFY(QFile::remove(page));
        QVERIFY(QDir().mkdir(page));
    } else if (what == u"link") {
        QFile target(elsewhere.path() + u"/Target"_s);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("elsewhere");
        target.close();
        QVERIFY(QFile::remove(page));
        QVERIFY(QFile::link(target.fileName(), page));
    } else {
        QVERIFY(QDir(PagesFolder()).removeRecursively());
    }
    // Seen by the watcher, then the next key.
    if (seen)
        QTest::qWait(400);
    QVERIFY2(!hint->toolTip().contains(u"Typing held"_s), qPrintable(hint->toolTip()));
    PlaceCaret(editor, qint32(editor->GetText().size()));
    QTest::keyClick(editor, Qt::Key_Exclam);
    browser->FinishSaves();
    QTest::qWait(100);
    QVERIFY2(!hint->toolTip().contains(u"Typing held"_s), qPrintable(hint->toolTip()));
    if (told.isEmpty())
        QCOMPARE(hint->toolTip(), QString());
    else
        QVERIFY2(hint->toolTip().contains(told), qPrintable(hint->toolTip()));
    if (what == u"link") {
        QFile target(elsewhere.path() + u"/Target"_s);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), saved);
        QVERIFY(QFileInfo(page).isSymLink());
    } else if (saved == "<shown>") {
        QCOMPARE(ReadPage(u"FrontPage"_s), editor->GetText().toLatin1());
    } else if (!saved.isEmpty()) {
        QCOMPARE(ReadPage(u"FrontPage"_s), saved);
    } else {
        QVERIFY(!QFileInfo(page).isFile() || QFileInfo(page).isSymLink());
    }
    browser->EndWithoutQuestions();
}

QTEST_MAIN(PosixBrowserTest)
#include "posix_browser_test.moc"
