/*
 * Drives the main window from the tests and gives each run settings and folders of its own.
 * BeginRun redirects the settings once; BeginTest and EndTest then bracket each test with a new
 * program folder and the watch for forgotten modal windows. A modal window runs its event loop
 * inside the call that opens it, so WhenModalIs is set up beforehand and polls from a timer, and
 * AnswerWhenAsked builds on it. ReadPage and HintLine finish the saves under way before they look.
 */
#include "window_test_support.h"

#include "editor/rich_text_box.h"
#include "windows/browser.h"

#include "platform/program_folder.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

void WritePage(const QString& pagesFolder, const QString& name, const QByteArray& content)
{
    QFile file(pagesFolder + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

void FinishSaves()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* browser = qobject_cast<Browser*>(window))
            browser->FinishSaves();
    }
}

QByteArray ReadPage(const QString& pagesFolder, const QString& name)
{
    FinishSaves();
    QFile file(pagesFolder + name);
    // An empty page and one that cannot be opened give the same result here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<Browser> Start()
{
    auto browser = std::make_unique<Browser>();
    browser->show();
    if (!QTest::qWaitForWindowExposed(browser.get()))
        qWarning("main window not exposed");
    // A long page goes into the editor a part at a time; the user types once
    // it is whole.
    if (!QTest::qWaitFor([&] { return !browser->IsOpeningPage(); }, 30000))
        qWarning("the page did not open whole");
    return browser;
}

RichTextBox* Editor(Browser& browser)
{
    return browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
}

QLabel* HintLine(Browser& browser)
{
    browser.FinishSaves();
    return browser.findChild<QLabel*>(QStringLiteral("Label1"));
}

void PlaceCaret(RichTextBox* editor, int position)
{
    editor->SetSelStart(position);
    editor->SetSelLength(0);
}

void PressEnterOnceHeard(QWidget* question)
{
    QTest::qWait(Browser::KeysToEditorFor + 100);
    QTest::keyClick(question, Qt::Key_Return);
}

ForgottenModals::ForgottenModals()
{
    // A window is timed from the look that first finds it: opened 0.4 s after one look, it is
    // found 0.6 s later and closed about 30.6 s after it opened.
    m_look.setInterval(1000);
    QObject::connect(&m_look, &QTimer::timeout, [this] { Look(); });
}

void ForgottenModals::Start()
{
    m_modal = nullptr;
    QCoreApplication::instance()->installEventFilter(this);
    m_look.start();
}

void ForgottenModals::Stop()
{
    m_look.stop();
    QCoreApplication::instance()->removeEventFilter(this);
}

bool ForgottenModals::eventFilter(QObject* watched, QEvent* event)
{
    // Look compares windows only once a second, so one hidden and shown again between two looks
    // would seem to have stayed open.
    if (event->type() == QEvent::Show && watched == m_modal)
        m_open.start();
    return false;
}

void ForgottenModals::Look()
{
    QWidget* modal = QApplication::activeModalWidget();
    // m_modal turns null when its window is deleted, so a new window at the same address is not
    // taken for the old one.
    if (modal != m_modal) {
        m_modal = modal;
        m_open.start();
        return;
    }
    if (!modal || m_open.elapsed() < ModalPatience)
        return;
    QString what = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        what += QStringLiteral(": ") + box->text();
    QTest::qFail(qPrintable(QStringLiteral("Nobody was at the window \"%1\" for %2 s; closed it")
                                .arg(what)
                                .arg(ModalPatience / 1000)),
        __FILE__, __LINE__);
    // Cleared before closing: a window that stays open all the same counts as new at the next look
    // and gets the full patience again.
    m_modal = nullptr;
    modal->close();
}

WindowTestFolders::WindowTestFolders(const QString& StorePrefix)
{
    // Eight hex digits padded with zeros, so 255 gives "<prefix>-000000ff".
    if (!StorePrefix.isEmpty())
        m_store = QStringLiteral("%1-%2")
                      .arg(StorePrefix)
                      .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

bool WindowTestFolders::BeginRun()
{
    if (!m_settings.isValid())
        return false;
    QStandardPaths::setTestModeEnabled(true);
    // Must come before the program makes its QSettings, since objects that exist already keep
    // their old path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    if (!m_store.isEmpty())
        SetSettingsStoreForTesting(m_store);
    // The tests close the window many times; the test run itself goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    return true;
}

void WhenModalIs(QObject* Context, std::function<bool(QWidget&)> Try)
{
    // A timer of its own, which fires in the window's event loop too. It
    // ends with the test that started it: a window that a later test opens
    // is that test's.
    auto* poll = new QTimer(Context);
    poll->setInterval(10);
    QElapsedTimer waited;
    waited.start();
    // The data tag is part of the key, so a poll left over from one row ends in the next row of
    // the same test function.
    const QByteArray test
        = QByteArray(QTest::currentTestFunction()) + '/' + QByteArray(QTest::currentDataTag());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, waited, test, Try = std::move(Try)] {
        const QByteArray now
            = QByteArray(QTest::currentTestFunction()) + '/' + QByteArray(QTest::currentDataTag());
        bool done = now != test;
        if (!done && waited.elapsed() >= WaitForModal) {
            qWarning("the expected window did not open");
            done = true;
        }
        // Try may turn the event loop itself: the timer waits meanwhile.
        poll->stop();
        QWidget* modal = QApplication::activeModalWidget();
        if (!done && modal)
            done = Try(*modal);
        // Deleted later, not here: this code runs inside the timer's own signal.
        if (done)
            poll->deleteLater();
        else
            poll->start();
    });
    poll->start();
}

void AnswerWhenAsked(QObject* Context, std::function<void(QMessageBox&)> Answer)
{
    WhenModalIs(Context, [Answer = std::move(Answer)](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        if (box)
            Answer(*box);
        // Another kind of modal window leaves the poll running until a message box comes.
        return box != nullptr;
    });
}

void WindowTestFolders::EndRun()
{
    if (!m_store.isEmpty())
        SetSettingsStoreForTesting(QString());
}

bool WindowTestFolders::BeginTest(bool WithPages)
{
    // Replacing m_root deletes the folder of the test before, which therefore outlives its
    // EndTest.
    m_root = std::make_unique<QTemporaryDir>();
    if (!m_root->isValid())
        return false;
    // One level below the temporary folder, so that what is made beside the program folder is
    // removed with it.
    m_programFolder = m_root->path() + QStringLiteral("/Wiki");
    if (!QDir().mkpath(WithPages ? PagesFolder() : m_programFolder))
        return false;
    SetProgramFolderForTesting(m_programFolder);
    ForgetSettings();
    m_modals.Start();
    return true;
}

void WindowTestFolders::EndTest()
{
    m_modals.Stop();
    SetProgramFolderForTesting(QString());
    ForgetSettings();
}

void WindowTestFolders::ForgetSettings()
{
    // The result is ignored, as a test that saved no settings leaves no file to remove.
    if (m_store.isEmpty())
        QFile::remove(m_settings.path() + QStringLiteral("/Quillory.conf"));
    else
        RemoveSettingsStoreForTesting(m_store);
}
