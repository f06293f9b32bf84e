// Helpers the window tests share: pages written and read from outside the
// program, and the main window started and looked into.

#pragma once

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class Browser;
class QLabel;
class QWidget;
class QMessageBox;
class QObject;
class RichTextBox;

// Writes content to the page file name in pagesFolder, as another program
// would; the folder must exist.
void WritePage(const QString& pagesFolder, const QString& name, const QByteArray& content);

// Asks every main window to finish its saves, as leaving the page would, so
// that the page files are what the keys typed so far leave.
void FinishSaves();

// The content of the page file name in pagesFolder, empty when it cannot be
// read. Saves are written by the page's own thread: the window is asked to
// finish them first, as leaving the page would, so that the file read is the
// one the keys typed so far leave.
QByteArray ReadPage(const QString& pagesFolder, const QString& name);

// A main window, shown and exposed, with its page whole in the editor.
std::unique_ptr<Browser> Start();

RichTextBox* Editor(Browser& browser);

// The line under the editor, once the saves typed so far have told what
// became of them.
QLabel* HintLine(Browser& browser);

void PlaceCaret(RichTextBox* editor, int position);

// Presses Enter in the question about a change made outside once it takes
// keys: the keys typed in its first moments go to the editor.
void PressEnterOnceHeard(QWidget* question);
// Calls Try with the application's modal window each time the event loop
// turns, in whatever event loop runs then (the code that opens the window may
// first wait for the writer, painting the window meanwhile), until Try
// returns true, Context goes, or WaitForModal has passed, which is warned of.
void WhenModalIs(QObject* Context, std::function<bool(QWidget&)> Try);

// How long WhenModalIs waits for the window.
inline constexpr int WaitForModal = 60000;

// Runs action on the modal window of type T once it is open, from the event
// loop of the code that opens it, and closes the window afterwards so that a
// failing test cannot hang; Seen becomes true when it opened. Called before
// the key that opens the window; Context ends the wait when it goes.
template <typename T>
void WhenModalOpens(QObject* Context, bool& Seen, std::function<void(T&)> action)
{
    WhenModalIs(Context, [&Seen, action](QWidget& modal) {
        auto* window = qobject_cast<T*>(&modal);
        if (!window)
            return false;
        Seen = true;
        if (!QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }))
            qWarning("the window did not become active");
        action(*window);
        if (window->isVisible()) {
            qWarning("the window stayed open; closing it");
            window->close();
        }
        return true;
    });
}

// Answers the next question the program asks, as WhenModalIs waits for it:
// Answer gets the message box once it is the active modal window, however
// long the writer takes to bring it about, and is called once.
void AnswerWhenAsked(QObject* Context, std::function<void(QMessageBox&)> Answer);

// Fails the test that runs when a modal window stays open ModalPatience
// without anyone at it (a question no test expected, a dialog whose test
// went wrong), naming the window, and closes it: the test goes on to its end
// where it would otherwise wait for ever in the window's event loop.
class ForgottenModals : public QObject {
public:
    static constexpr int ModalPatience = 30000;

    ForgottenModals();
    void Start();
    void Stop();

protected:
    // A window shown again (a dialog the program keeps for its next use) is
    // another wait: its time starts anew.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Look();

    QTimer m_look;
    QPointer<QWidget> m_modal;
    QElapsedTimer m_open;
};

// Where a window test runs: settings in a temporary folder for the whole run
// (and, given a name prefix, a settings store of its own), and for each test
// a program folder of its own, in a temporary folder; and no modal window
// left waiting for ever (ForgottenModals).
class WindowTestFolders {
public:
    // StorePrefix names the settings store "<prefix>-<random>"; empty for
    // the settings file in the settings folder.
    explicit WindowTestFolders(const QString& StorePrefix = QString());

    // For initTestCase, and cleanupTestCase. BeginRun returns whether it
    // could.
    bool BeginRun();
    void EndRun();
    // For init, and cleanup: a new program folder, with its pages folder
    // when WithPages, and no settings. BeginTest returns whether it could.
    bool BeginTest(bool WithPages);
    void EndTest();

    QString SettingsFolder() const { return m_settings.path(); }
    // The name of the settings store of its own; empty for none.
    QString StoreName() const { return m_store; }
    // The temporary folder the program folder is in.
    QString RootFolder() const { return m_root->path(); }
    QString ProgramFolder() const { return m_programFolder; }
    QString PagesFolder() const { return m_programFolder + QStringLiteral("/pages/"); }

private:
    void ForgetSettings();

    QTemporaryDir m_settings;
    QString m_store;
    ForgottenModals m_modals;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_programFolder;
};
