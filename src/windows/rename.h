#pragma once

#include <QDialog>
#include <QString>

class MainWindow;
class QLabel;
class QLineEdit;
class QPushButton;

// The dialog that renames the page shown: a box holding the page's name,
// all selected. Enter or Rename renames the page with every link to it
// through the main window and closes the dialog; a name refused leaves it
// open, the reason on its own line. Escape or Cancel closes it. What is typed
// once the page is renamed, while the dialog is still on its way out, is the
// user's typing in the page: it goes to the editor.
class Rename : public QDialog {
    Q_OBJECT

public:
    // The dialog, hidden, over Parent; Window (not owned) renames the page,
    // and Editor (not owned) takes the keys typed after a rename.
    Rename(MainWindow& Window, QWidget* Parent, QWidget* Editor);

    // Shows the dialog modally, centred over its parent, with Name in the box;
    // returns once it has closed.
    void ShowModal(const QString& Name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RenamePage();
    void ShowHint();
    void ShowRefusal(const QString& reason);

    QLabel* Label2 = nullptr;
    QLineEdit* NewName = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* OK = nullptr;
    QPushButton* Cancel = nullptr;
    MainWindow& m_window;
    QWidget* m_editor;
    // The name the box was given.
    QString m_name;
    // The page was renamed since the dialog was last shown.
    bool m_renamed = false;
};
