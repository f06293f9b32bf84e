#include "window_test_support.h"

#include "editor/rich_text_box.h"
#include "windows/browser.h"

#include "platform/program_folder.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QDir>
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

WindowTestFolders::WindowTestFolders(const QString& StorePrefix)
{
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
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    if (!m_store.isEmpty())
        SetSettingsStoreForTesting(m_store);
    // The tests close the window many times; the test run itself goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    return true;
}

void AnswerWhenAsked(QObject* Context, std::function<void(QMessageBox&)> Answer)
{
    // A timer of its own, which fires in the question's event loop too.
    auto* poll = new QTimer(Context);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, Answer = std::move(Answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        Answer(*box);
    });
    poll->start();
}

void WindowTestFolders::EndRun()
{
    if (!m_store.isEmpty())
        SetSettingsStoreForTesting(QString());
}

bool WindowTestFolders::BeginTest(bool WithPages)
{
    m_root = std::make_unique<QTemporaryDir>();
    if (!m_root->isValid())
        return false;
    m_programFolder = m_root->path() + QStringLiteral("/Wiki");
    if (!QDir().mkpath(WithPages ? PagesFolder() : m_programFolder))
        return false;
    SetProgramFolderForTesting(m_programFolder);
    ForgetSettings();
    return true;
}

void WindowTestFolders::EndTest()
{
    SetProgramFolderForTesting(QString());
    ForgetSettings();
}

void WindowTestFolders::ForgetSettings()
{
    if (m_store.isEmpty())
        QFile::remove(m_settings.path() + QStringLiteral("/Quillory.conf"));
    else
        RemoveSettingsStoreForTesting(m_store);
}
