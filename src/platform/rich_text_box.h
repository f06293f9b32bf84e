#pragma once

#include <QTextEdit>

// What the editor control reports, with arguments by reference: a handler may
// set KeyCode or Button to 0 to consume the key or the button. Values are the
// platform's: Windows virtual-key codes (Backspace 8, Enter 13, Escape 27),
// modifier bits 1 Shift, 2 Ctrl, 4 Alt, buttons 1 left, 2 right, 4 middle.
class RichTextBoxEvents {
public:
    virtual void Change() = 0;
    virtual void Click() = 0;
    virtual void KeyDown(qint16& KeyCode, qint16& Shift) = 0;
    virtual void MouseDown(qint16& Button, qint16& Shift, float x, float y) = 0;

protected:
    ~RichTextBoxEvents() = default;
};

// The rich-text edit control: the whole plain text, the selection as a 0-based
// start and a length, and the colour and link attribute of the selected
// characters. Reports the user's own edits as Change, never the program's
// writes of text, selection or format.
class RichTextBox : public QTextEdit {
    Q_OBJECT

public:
    explicit RichTextBox(QWidget* parent = nullptr);
    ~RichTextBox() override;

    // The whole plain text, each line break as one "\n".
    QString GetText() const;
    // Replaces the whole content, in the default character format; clears the
    // undo history.
    void SetText(const QString& Value);

    qint32 GetSelStart() const;
    void SetSelStart(qint32 Value);
    qint32 GetSelLength() const;
    void SetSelLength(qint32 Value);

    // Colour of the selected characters, as 0x00BBGGRR.
    void SetSelColor(quint32 Value);
    // The link attribute (underline) of the selected characters.
    void SetSelUnderline(bool Value);

    // The handler of the control's events; not owned. Null reports nothing.
    void SetEvents(RichTextBoxEvents* events);

    // editor helper declares the rest (overrides, private state) here
};
