#pragma once

#include "store/page_completion.h"

#include <QString>
#include <QWidget>

class QLabel;
class QListView;
class QPlainTextEdit;
class QStringListModel;

// The list of page names that complete the word being typed, shown below the
// caret. The editor keeps the focus, and typing goes on there: the list
// narrows to the names that begin with the letters before the caret, and goes
// when none does. Up, Down, Page Up and Page Down move through it; Enter, Tab
// or a click takes the name selected (Chosen); Escape, a move of the caret or
// the editor losing the focus closes it.
class Completion : public QWidget {
    Q_OBJECT

public:
    // The list, hidden, for the editor Editor (not owned).
    explicit Completion(QPlainTextEdit* Editor);

    // Shows the names of Names that begin with Prefix below the caret, the
    // first selected; without any, a line that says so, until the next key.
    void ShowFor(const PageCompletion& Names, const QString& Prefix);

    // The letters before the caret are Prefix now: the list shows the names
    // that begin with them, or goes.
    void Narrow(const QString& Prefix);

    // The names the list shows, in its order. Never throws.
    QStringList Shown() const;

signals:
    // The user took Name.
    void Chosen(const QString& Name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Take();
    void Place(QWidget* shown);
    int WidestName() const;
    void Open();
    void Close();

    QPlainTextEdit* m_editor;
    QListView* m_list = nullptr;
    QLabel* m_none = nullptr;
    QStringListModel* m_model = nullptr;
    PageCompletion m_names;
};
