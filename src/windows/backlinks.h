#pragma once

#include "store/page.h"

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;

// The dialog that lists the pages linking to the page shown. Enter, Jump or a
// double click opens the selected page in the main window and closes the
// dialog; Escape or Cancel closes it. There is one, reached through
// Instance().
class Backlinks : public QDialog {
    Q_OBJECT

public:
    // The dialog, made hidden (over the main window) on first use.
    static Backlinks& Instance();

    // Fills the list with the names in their order and selects the first;
    // nothing of an earlier showing stays.
    void SetLinks(const PageNames& NewLinks);

    // Shows the dialog modally, centred over its owner; returns once it has
    // closed.
    void ShowModal(QWidget* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Backlinks(QWidget* parent);

    void AddLink(const QString& name);
    void JumpToSelected();
    QString SelectedLink() const;

    QListWidget* Links = nullptr;
    QPushButton* Cancel = nullptr;
    QPushButton* Jump = nullptr;
    QLabel* Label1 = nullptr;
};
