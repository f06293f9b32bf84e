#pragma once

#include "platform/rich_text_box.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <memory>

class Controller;
class QLabel;

// The main window: shows one page in its editor, with the page name as its
// caption and a hint line under the editor. Making it wires the view, the
// model and the controller and opens the page shown last; closing it stores
// the name of the page shown. There is one, reached through Instance().
class Browser : public QWidget, private RichTextBoxEvents {
    Q_OBJECT

public:
    // Loads the window: opens the page named in the last-page setting
    // ("FrontPage" when there is none), centred on the screen, not yet shown.
    Browser();
    ~Browser() override;

    // The main window, or null when there is none.
    static Browser* Instance();

    // Shows the named page: the caption first, then the page's text.
    void OpenPage(const QString& name);

    // Closes the window as its close command does, storing the page shown.
    void Unload();

    // Shows an error that ended the work of an event where the user sees it
    // without being stopped: in place of the hint line, until the next event
    // that succeeds. Also writes it to standard error.
    void ReportError(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void MakeControls();
    void Load();
    static QString SettingsSection();

    void Change() override;
    void Click() override;
    void KeyDown(qint16& KeyCode, qint16& Shift) override;
    void MouseDown(qint16& Button, qint16& Shift, float x, float y) override;

    // Runs one event's work; an error ends it and is reported, never thrown
    // into Qt's event loop.
    template <typename Work> void Handle(const QString& failure, Work&& work);
    void ShowHint();

    std::shared_ptr<Controller> m_controller;
    RichTextBox* RichTextBox1 = nullptr;
    QLabel* Label1 = nullptr;
    bool m_showingError = false;
};
