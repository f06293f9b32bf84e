#pragma once

#include "store/page_history.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// The dialog that shows a page's earlier versions from the history beside the
// pages folder: newest first, each with its local date and time, why it was
// kept and its size, the first selected, and the text of the selected one in
// a read-only view below. Enter, Restore or a double click chooses the
// selected version and closes the dialog; Escape or Cancel closes it.
class History : public QDialog {
    Q_OBJECT

public:
    // The dialog, hidden, over Parent; the view shows texts in TextFont.
    History(QWidget* Parent, const QFont& TextFont);
    ~History() override;

    // Lists the versions of the page Name, but for those that hold Shown (the
    // text the page has now), and shows the first; nothing of an earlier
    // showing stays. Reads the history, which stays open until the dialog
    // closes. Throws HistoryError when it cannot be read.
    void SetPage(const QString& Name, const QString& Shown);

    // Shows the dialog modally, centred over its parent; returns the text of
    // the version chosen, or nothing when it was closed without one.
    std::optional<QString> ShowModal();

private:
    void ShowSelected();
    void Choose();
    void Tell(const QString& message, bool error);

    QTreeWidget* Versions = nullptr;
    QPlainTextEdit* Text = nullptr;
    QPushButton* Restore = nullptr;
    QPushButton* Cancel = nullptr;
    QLabel* Label1 = nullptr;

    std::unique_ptr<PageHistory> m_store;
    std::vector<PageVersion> m_versions;
    // The text of the version shown, when it could be read; whether the
    // selected one's is still to be shown.
    std::optional<QString> m_shown;
    bool m_textDue = false;
    std::optional<QString> m_chosen;
};
