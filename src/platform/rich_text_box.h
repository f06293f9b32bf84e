#pragma once

#include "platform/edit_history.h"

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>

#include <optional>
#include <utility>
#include <vector>

// What the editor control reports, with arguments by reference: a handler may
// set KeyCode or Button to 0 to consume the key or the button. Values are the
// platform's: Windows virtual-key codes (Backspace 8, Enter 13, Escape 27),
// modifier bits 1 Shift, 2 Ctrl, 4 Alt, buttons 1 left, 2 right, 4 middle.
class RichTextBoxEvents {
public:
    // The user changed the text: typing, deleting, paste, cut, drop, undo or
    // redo. Reported once per edit, after the widget has finished it, and never
    // for the program's own writes.
    virtual void Change() = 0;
    // The left button was released in the editor, after the caret moved.
    virtual void Click() = 0;
    // A key was pressed; comes before the widget acts on it. KeyCode := 0
    // keeps the widget from acting on the key.
    virtual void KeyDown(qint16& KeyCode, qint16& Shift) = 0;
    // A mouse button was pressed (or pressed twice, for a double click) at x, y,
    // in pixels from the control's top left corner; comes before the widget
    // acts on it. Button := 0 keeps the widget from acting on that press and
    // its release.
    virtual void MouseDown(qint16& Button, qint16& Shift, float x, float y) = 0;

protected:
    ~RichTextBoxEvents() = default;
};

// The rich-text edit control: the whole plain text, the selection as a 0-based
// start and a length, and the colour and link attribute of the selected
// characters. Reports the user's own edits as Change, never the program's
// writes of text, selection or format. Keeps its own undo history of the
// user's edits (Ctrl+Z; Ctrl+Y or Ctrl+Shift+Z), which the program's rewrites
// of the same text leave alone. Pastes and drops plain text only, and has no
// context menu of its own.
//
// The program's writes are batched: the members below see each write at once,
// but the document, the visible caret, the layout and the painting catch up in
// one step: when the handler of one of the control's events returns, when
// control returns to the event loop, or before the widget handles its next
// event, whichever comes first. Code that writes outside an event of the
// control and then reads the widget through QPlainTextEdit (document(),
// cursorRect()) lets posted events run first.
class RichTextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit RichTextBox(QWidget* parent = nullptr);
    ~RichTextBox() override;

    // The whole plain text, each line break as one "\n"; nothing else is
    // converted (a no-break space stays one).
    QString GetText() const;
    // Replaces the whole content, in the default character format, and puts
    // the caret at the start. "\r\n" and a lone "\r" become one line break.
    // Clears the undo history, unless it is the handler of Change writing back
    // the text that the user's edit left.
    void SetText(const QString& Value);

    // The 0-based position of the first selected character, or of the caret.
    qint32 GetSelStart() const;
    // Puts the caret at Value, past the end at the end; no selection.
    // Throws std::out_of_range for a negative Value.
    void SetSelStart(qint32 Value);
    // The number of selected characters, 0 for a caret.
    qint32 GetSelLength() const;
    // Selects Value characters from the selection start, as many as there are.
    // Throws std::out_of_range for a negative Value.
    void SetSelLength(qint32 Value);

    // Colour of the selected characters, as 0x00BBGGRR. With no selection it
    // changes nothing. Leaves the text and the selection alone.
    void SetSelColor(quint32 Value);
    // The link attribute (underline) of the selected characters. With no
    // selection it changes nothing. Leaves the text and the selection alone.
    void SetSelUnderline(bool Value);

    // The handler of the control's events; not owned. Null reports nothing.
    void SetEvents(RichTextBoxEvents* events);

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // The program's writes, gathered into one batch that goes into the
    // document at once. A format write sets the colour, the link attribute or
    // both of the span from..to.
    struct FormatWrite {
        qint32 from;
        qint32 to;
        std::optional<bool> underline;
        std::optional<quint32> color;
        bool operator==(const FormatWrite&) const = default;
    };
    static QTextCharFormat FormatOf(const FormatWrite& write);
    void OpenBatch();
    void Flush();
    void WriteBatch();
    void WriteFormatsInOrder(const std::vector<FormatWrite>& writes);
    void WriteFormatsWhereTheyDiffer(const std::vector<FormatWrite>& writes);
    void WriteSelectionFormat(std::optional<bool> underline, std::optional<quint32> color);

    // The text as the document holds it, pending writes aside.
    QString DocumentText() const;
    qint32 TextLength() const;
    std::pair<qint32, qint32> AnchorAndCaret() const;

    // Every event passes through these, so that the program's batch is written
    // before the widget acts, and the user's edit is reported after it.
    void BeginEvent(QEvent::Type type);
    void EndEvent(QEvent::Type type);
    bool DispatchEvent(QEvent* e, bool viewport);
    void OnContentsChanged();
    bool RecordUserEdit();
    void ReportChange();

    bool ReportMouseDown(QMouseEvent* e);
    void Undo();
    void Redo();
    void ForgetStaleHistory();
    void ApplyHistoryEdit(
        qint32 position, qint32 length, const QString& text, qint32 anchor, qint32 caret);

    RichTextBoxEvents* m_events = nullptr;

    // Batch state: the selection as anchor and caret, a text not yet in the
    // document, and the format writes not yet applied, in their order.
    bool m_batchOpen = false;
    QTextCursor m_batchCursor;
    qint32 m_anchor = 0;
    qint32 m_caret = 0;
    qint32 m_anchorAtOpen = 0;
    qint32 m_caretAtOpen = 0;
    std::optional<QString> m_pendingText;
    std::vector<FormatWrite> m_formatWrites;

    // The document's text as GetText gives it; empty when it has to be read.
    mutable std::optional<QString> m_text;
    bool m_programWrite = false;

    // Event and history state.
    int m_eventDepth = 0;
    bool m_userEdited = false;
    bool m_historyApplied = false;
    bool m_reportingChange = false;
    bool m_forgetHistory = false;
    EditHistory::Kind m_editKind = EditHistory::Kind::Other;
    qint32 m_anchorBeforeEvent = 0;
    qint32 m_caretBeforeEvent = 0;
    EditHistory m_history;
    // The text that the history's newest step left (or the program's last
    // write): the base of the next step.
    QString m_historyText;

    Qt::MouseButtons m_consumedButtons;
    bool m_leftPressed = false;
};
