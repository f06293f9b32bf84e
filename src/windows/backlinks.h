#pragma once

#include "store/page.h"

class MainWindow;

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;

// The dialog that lists the pages linking to the page shown. Enter, Jump or a
// double click opens the selected page in the main window and closes the
// dialog; Escape or Cancel closes it.
class Backlinks : public QDialog {
    Q_OBJECT

public:
    // The dialog, hidden, over Parent; Window (not owned) opens the pages.
    Backlinks(MainWindow& Window, QWidget* Parent);

    // Fills the list with the names in their order and selects the first;
    // nothing of an earlier showing stays.
    void SetLinks(const PageNames& NewLinks);

    // Shows the dialog modally, centred over its parent; returns once it has
    // closed.
    void ShowModal();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddLink(const QString& name);
    void JumpToSelected();
    QString SelectedLink() const;

    QListWidget* Links = nullptr;
    QPushButton* Cancel = nullptr;
    QPushButton* Jump = nullptr;
    QLabel* Label1 = nullptr;
    MainWindow& m_window;
};
