#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

// The line that takes the place of the hint line under the editor while the
// user finds text in the page: "Find:", a box for the text, and a word on what
// came of it. It finds nothing itself: it passes the user's typing and keys on
// as signals. Enter and F3 ask for the next match, Shift+Enter and Shift+F3
// for the one before, Escape to close the line, Ctrl+F selects the box's text;
// Alt+Left and Alt+Right ask to go back and forward.
class FindLine : public QWidget {
    Q_OBJECT

public:
    explicit FindLine(QWidget* parent);

    // The text to find.
    QString Text() const;

    // Shows the line with the focus in its box and the box's text selected,
    // so that typing replaces it.
    void Open();

    // Shows what came of the last search: nothing, or in red that the text
    // is not in the page; and after it, in red too, the errors of the window
    // that would otherwise be on the hint line.
    void ShowStatus(bool found, const QString& errors);

signals:
    // The user changed the text in the box.
    void TextEdited(const QString& text);
    // The user asks for the next match, or the one before.
    void NextAsked();
    void PreviousAsked();
    // The user asks to close the line.
    void CloseAsked();
    // The user asks to go back, or forward, through the pages shown.
    void BackAsked();
    void ForwardAsked();
    // The box took the focus.
    void Entered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ElideStatus();

    QLabel* m_label = nullptr;
    QLineEdit* FindText = nullptr;
    QLabel* FindStatus = nullptr;
};
