#pragma once

#include "store/page_links.h"

#include <QDialog>
#include <QString>

class MainWindow;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The dialog of the wanted and the orphan pages: the wiki words that name no
// page yet, each with the pages that use it (shown as its branch), and the
// pages that no other page links to. Enter, Open or a double click opens the
// page selected (a wanted one with its placeholder, ready to be written) in
// the main window and closes the dialog; on a heading, Enter opens or closes
// its part. Escape or Cancel closes the dialog.
class LinkLists : public QDialog {
    Q_OBJECT

public:
    // The dialog, hidden, over Parent; Window (not owned) opens the pages.
    LinkLists(MainWindow& Window, QWidget* Parent);

    // Shows Links modally, centred over the parent, with the first orphan
    // selected when Orphans, else the first wanted page; returns once it has
    // closed.
    void ShowModal(const PageLinks& Links, bool Orphans);

private:
    void SetLinks(const PageLinks& Links);
    void FitNameColumn();
    QTreeWidgetItem* AddPage(QTreeWidgetItem* parent, const QString& name);
    void OpenSelected();

    QTreeWidget* Pages = nullptr;
    QPushButton* Open = nullptr;
    QPushButton* Cancel = nullptr;
    QLabel* Label1 = nullptr;
    QTreeWidgetItem* m_wanted = nullptr;
    QTreeWidgetItem* m_orphans = nullptr;
    MainWindow& m_window;
};
