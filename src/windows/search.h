#pragma once

#include "store/page.h"

#include <QDialog>
#include <QKeyCombination>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class MainWindow;
class QLabel;
class QLineEdit;
class QListWidget;

// The dialog that searches every page: a box for words above the list of the
// pages whose name or text holds them all, in name order, kept up with each
// change of the box; an empty box lists every page. The first entry is
// selected; Up and Down move the selection while the focus stays in the box,
// in the list of the words typed: a move made before that list is shown is
// made in it once it is.
// Enter or a double click opens the selected page in the main window and
// closes the dialog; Escape closes it. The search runs beside the window, so
// that typing never waits for it; a search that a newer change of the box
// made useless is abandoned.
class Search : public QDialog {
    Q_OBJECT

public:
    // The dialog, hidden, over Parent; Window (not owned) opens the pages.
    Search(MainWindow& Window, QWidget* Parent);
    ~Search() override;

    // Shows the dialog modally, centred over its parent, with the box as the
    // user left it and its list searched anew; returns once it has closed.
    // Unwritten is the page shown, while its writer still saves its text:
    // it is searched as it is now.
    void ShowModal(const std::optional<UnwrittenPage>& Unwritten = std::nullopt);

    // Whether a search is still running, for tests and benchmarks that wait
    // for the list.
    bool IsSearching() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Found;
    class Worker;

    void StartSearch();
    void ShowFound(const Found& found);
    void OpenSelected();
    QString SelectedPage() const;

    QLineEdit* Words = nullptr;
    QListWidget* Pages = nullptr;
    QLabel* Label1 = nullptr;
    // The pages listed, as their files are named, in the list's order.
    PageNames m_pages;
    std::unique_ptr<Worker> m_worker;
    // The number of the search asked for last; only its result is shown.
    quint64 m_asked = 0;
    quint64 m_shown = 0;
    // Enter came while the list was not yet that of the box's words: the
    // page is opened once it is.
    bool m_openWhenFound = false;
    // Up, Down, PageUp and PageDown that came while the list was not yet
    // that of the box's words: they move in that list once it is shown.
    std::vector<QKeyCombination> m_movesWhenFound;
    std::optional<UnwrittenPage> m_unwritten;
    MainWindow& m_window;
};
