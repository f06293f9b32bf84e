#pragma once

#include "editor/edit_history.h"
#include "editor/line_breaks.h"
#include "editor/mark_shadow.h"
#include "editor/text_transfer.h"
#include "store/unchanged_ends.h"

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>

#include <optional>
#include <utility>
#include <vector>

class LineLayout;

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
// of the same text leave alone. Pastes and drops plain text only (the text
// that HTML shows, when that is all there is), and has no context menu of
// its own. Each line of the text is one block of the widget's document,
// whatever its length, and each block a line of the text.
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

    // The whole plain text, each line break as it was given (CR LF, a lone
    // CR or LF, mixed as they come); nothing else is converted. A line break
    // that the user types, pastes or drops takes the kind of the text's first
    // line break, the system's own (NativeLineBreak) in a text without one;
    // but where that kind would make one CR LF of it and the CR or LF beside
    // it, it takes that neighbour's kind. An edit that leaves a CR just before
    // an LF leaves one CR LF line break, shown as one. Costs nothing: the
    // control keeps the text in step with each edit.
    QString GetText() const;
    // The text, as GetText, and in Since what it changed of the text that
    // this call returned last, where the control knows: not the first time,
    // nor after the whole text was written anew. Never throws.
    QString TakeText(std::optional<TextSince>& Since);
    // Replaces the whole content, in the default character format, and puts
    // the caret at the start. The text is kept exactly, line breaks included.
    // Writing the text that the control holds already changes no character,
    // only resets the formatting. Clears the undo history, unless it is the
    // handler of Change writing back the text that the user's edit left. When
    // the same batch puts the selection elsewhere than at the start (a reload
    // that puts the user's selection back), the widget keeps its first visible
    // line as far as the new text allows; otherwise it shows the new text's
    // start.
    void SetText(const QString& Value);

    // Positions and lengths count the characters of GetText: a CR LF counts
    // two. No position falls between a CR and its LF: a start there moves
    // before the CR, an end after the LF.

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

    // While the text that the control holds is being written again (which
    // resets its looks) and no look has been written since: where edits may
    // have changed the looks since the last such rewrite was written, with
    // the looks written after it (from, to in text positions, an empty span
    // when nowhere). Nothing at any other time, or when the looks were
    // written otherwise since. Never throws.
    std::optional<std::pair<qint32, qint32>> LooksChangedSinceRewrite() const;
    // Says that the looks written in this rewrite of the text are all within
    // From..To, which holds every change that LooksChangedSinceRewrite tells,
    // and that outside it every character is to keep the look that the last
    // rewrite gave it: only the span is compared and written then. Throws
    // std::logic_error when the text is not being written again or the span
    // does not hold those changes.
    void KeepLooksOutside(qint32 From, qint32 To);

    // Replaces Length characters from Position with Text as a change made
    // outside the editor: it is not reported, and it is no edit of the
    // user's. The undo history keeps the user's edits, moved with the text
    // around them (one that the change touched goes, with all before it);
    // the caret stays with its text. A CR LF is never split: a change that
    // starts or ends within one takes it whole. The lines it touches lose
    // their looks, for the view to mark again.
    void ReplaceOutside(qint32 Position, qint32 Length, const QString& Text);

    // Replaces Length characters from Position with Text as an edit of the
    // user's, as typing over them would: one step of the undo history,
    // reported as a change, the caret after the new text. Nothing in a
    // read-only control.
    void ReplaceAsTyped(qint32 Position, qint32 Length, const QString& Text);

    // Replaces the whole text with Value as one edit of the user's (an
    // earlier version put back): exactly, line breaks included, as one step
    // that Ctrl+Z undoes, reported as Change once control is back in the
    // event loop. Selects nothing and puts the caret at the start. The same
    // text as now is no edit, nor is anything in a read-only control.
    void ReplaceAllAsEdit(const QString& Value);

    // Puts Text after the whole text as a change made outside the editor, as
    // ReplaceOutside would at the end, where the text is empty or ends a line
    // that Text cannot join (no CR before an LF that Text starts with): the
    // text before keeps its looks, and Text takes the default look. Cheaper
    // than ReplaceOutside for a long page put in a part at a time. Throws
    // std::logic_error where Text would join the last line.
    void AppendOutside(const QString& Text);

    // The position in the widget's document of a text position: a line break
    // is one character there, whatever its kind. For code that reads the
    // document itself: writes the pending batch first. O(log n).
    int DocumentPosition(qint32 position);

    // Writes the program's pending batch into the document now, as the event
    // loop would. Never throws.
    void WriteBatchNow() { Flush(); }

    // The handler of the control's events; not owned. Null reports nothing.
    void SetEvents(RichTextBoxEvents* events);

    // How far the widget is scrolled down: the number of the first line it
    // shows, in lines as it lays them out. Writes the pending batch first.
    int GetScrollTop();
    // Scrolls so that line Value is the first shown, as far as the text
    // reaches; the caret and the text stay as they are. Writes the pending
    // batch first, so that a caret put there does not scroll the view again.
    void SetScrollTop(int Value);

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* e) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // The program's writes, gathered into one batch that goes into the
    // document at once. A format write sets the colour, the link attribute or
    // both of the span from..to (text positions); format holds which, and to
    // what, in the bits below. The view writes a few of them for every link of
    // the page after each keystroke, so recording one is a few plain stores.
    struct FormatWrite {
        qint32 from;
        qint32 to;
        quint32 format;
    };
    static constexpr quint32 kColorBits = 0xFFFFFF;
    static constexpr quint32 kColorSet = 1u << 24;
    static constexpr quint32 kUnderlineSet = 1u << 25;
    static constexpr quint32 kUnderlineOn = 1u << 26;
    static QTextCharFormat FormatOf(quint32 format);
    [[noreturn]] static void ThrowNegative(const char* what);
    static bool InsideCrLf(const QString& text, qint32 position);
    void OpenBatch();
    void Flush();
    void WriteBatch();
    void WriteWholeText(const QString& text);
    void WriteMarks(const std::vector<FormatWrite>& writes,
        const std::optional<std::pair<qint32, qint32>>& within);
    void WriteFormatsInOrder(const std::vector<FormatWrite>& writes, bool reset);
    void WriteSelectionFormat(quint32 mask, quint32 bits);
    int LookOfWrite(quint32 format);
    int NewLookOfWrite(quint32 format);
    const QString& BatchText() const;
    void NoteBatchText();

    // Between text positions and document positions, O(log n) each.
    qint32 ToText(int position) const;
    int ToDocument(qint32 position) const;
    LineBreaks::Kind PageBreak() const;

    // The looks of the document's characters over a span of it, for the
    // shadow.
    void ReadMarks(int from, int to, std::vector<MarkShadow::Mark>& marks);
    void ReadFirstBlockLook();

    std::pair<qint32, qint32> AnchorAndCaret() const;
    std::pair<qint32, qint32> VisibleAnchorAndCaret() const;

    // Every event passes through these, so that the program's batch is written
    // before the widget acts, and the user's edit is reported after it.
    void BeginEvent(QEvent::Type type);
    void EndEvent(QEvent::Type type);
    bool DispatchEvent(QEvent* e, bool viewport);
    void OnContentsChange(int position, int removed, int added);
    void RestoreLooks(int from, int to, qint32 textFrom, qint32 textTo);
    void NoteSeams(qint32 position, qint32 removed, qint32 added);
    void JoinSeams();
    void ReplaceText(qint32 position, qint32 length, const QString& text);
    void NoteTakenEdit(qint32 position, qint32 length);
    void ForgetTaken();
    void ReplaceLines(qint32 position, qint32 length, const QString& text);
    void NoteUserStep(qint32 position, const QString& removed, const QString& inserted);
    bool RecordUserEdit();
    void ReportChange();

    bool ReportMouseDown(QMouseEvent* e);
    void Undo();
    void Redo();
    void ApplyHistoryEdit(
        qint32 position, qint32 length, const QString& text, qint32 anchor, qint32 caret);

    RichTextBoxEvents* m_events = nullptr;

    // Batch state: the selection as anchor and caret (text positions), a
    // text not yet in the document, and the format writes not yet applied, in
    // their order.
    bool m_batchOpen = false;
    QTextCursor m_batchCursor;
    qint32 m_anchor = 0;
    qint32 m_caret = 0;
    qint32 m_anchorAtOpen = 0;
    qint32 m_caretAtOpen = 0;
    std::optional<QString> m_pendingText;
    // Of the text that the batch's positions count, pending or held: its
    // length, and whether it may hold a CR at all. Kept in step with every
    // change of either while a batch is open.
    qint32 m_batchLength = 0;
    bool m_batchHasCr = false;
    std::vector<FormatWrite> m_formatWrites;
    // The span outside which this rewrite keeps the looks (KeepLooksOutside).
    std::optional<std::pair<qint32, qint32>> m_looksWithin;
    bool m_programWrite = false;

    // The text that the document holds, its line breaks and its looks.
    QString m_text;
    LineBreaks m_lineBreaks;
    // Whether the text not yet in the document holds a CR.
    bool m_pendingHasCr = false;
    qint32 m_blockCount = 1;
    MarkShadow m_shadow;
    std::vector<MarkShadow::Mark> m_changes;
    int m_firstBlockLook = 0;
    // Text positions where this event's edits met the text around them.
    std::vector<qint32> m_seams;
    // Counts the changes of the text and of its blocks.
    quint64 m_textRevision = 0;
    // The text that TakeText returned last, while its edits since are known,
    // and what they have left of it at its ends (nothing yet for none).
    QString m_taken;
    bool m_takenKnown = false;
    std::optional<UnchangedEnds> m_sinceTaken;
    // The look of the format bits written last: a batch of links sets one
    // look over and over. No bits are the default look.
    quint32 m_lastWriteFormat = 0;
    int m_lastWriteLook = 0;

    // Event and history state; positions count text characters.
    int m_eventDepth = 0;
    bool m_userEdited = false;
    bool m_historyApplied = false;
    bool m_reportingChange = false;
    bool m_forgetHistory = false;
    EditHistory::Kind m_editKind = EditHistory::Kind::Other;
    int m_documentAnchorBeforeEvent = 0;
    int m_documentCaretBeforeEvent = 0;
    qint32 m_anchorBeforeEvent = 0;
    qint32 m_caretBeforeEvent = 0;
    std::optional<EditStep> m_eventStep;
    EditHistory m_history;

    // The document's layout, which the document owns.
    LineLayout* m_layout = nullptr;
    TextTransfer m_transfer;

    Qt::MouseButtons m_consumedButtons;
    bool m_leftPressed = false;
};

// The selection members are inline: the view calls them several times for
// every link that it marks, and while a batch is open they only read and
// write a few integers.

Q_ALWAYS_INLINE const QString& RichTextBox::BatchText() const
{
    return m_pendingText ? *m_pendingText : m_text;
}

Q_ALWAYS_INLINE bool RichTextBox::InsideCrLf(const QString& text, qint32 position)
{
    return position > 0 && position < text.size() && text.at(position - 1) == u'\r'
        && text.at(position) == u'\n';
}

Q_ALWAYS_INLINE std::pair<qint32, qint32> RichTextBox::AnchorAndCaret() const
{
    if (m_batchOpen)
        return { m_anchor, m_caret };
    return VisibleAnchorAndCaret();
}

Q_ALWAYS_INLINE qint32 RichTextBox::GetSelStart() const
{
    const auto [anchor, caret] = AnchorAndCaret();
    return qMin(anchor, caret);
}

Q_ALWAYS_INLINE void RichTextBox::SetSelStart(qint32 Value)
{
    if (Value < 0)
        ThrowNegative("selection start below 0");
    if (!m_batchOpen)
        OpenBatch();
    qint32 start = qMin(Value, m_batchLength);
    if (m_batchHasCr && InsideCrLf(BatchText(), start))
        --start;
    m_anchor = start;
    m_caret = start;
}

Q_ALWAYS_INLINE qint32 RichTextBox::GetSelLength() const
{
    const auto [anchor, caret] = AnchorAndCaret();
    return qAbs(caret - anchor);
}

Q_ALWAYS_INLINE void RichTextBox::SetSelLength(qint32 Value)
{
    if (Value < 0)
        ThrowNegative("selection length below 0");
    if (!m_batchOpen)
        OpenBatch();
    const qint32 start = qMin(m_anchor, m_caret);
    qint32 end = qint32(qMin(qint64(start) + Value, qint64(m_batchLength)));
    if (m_batchHasCr && InsideCrLf(BatchText(), end))
        ++end;
    m_anchor = start;
    m_caret = end;
}

Q_ALWAYS_INLINE void RichTextBox::SetSelColor(quint32 Value)
{
    WriteSelectionFormat(kColorSet | kColorBits, kColorSet | (Value & kColorBits));
}

Q_ALWAYS_INLINE void RichTextBox::SetSelUnderline(bool Value)
{
    WriteSelectionFormat(kUnderlineSet | kUnderlineOn, kUnderlineSet | (Value ? kUnderlineOn : 0));
}

Q_ALWAYS_INLINE void RichTextBox::WriteSelectionFormat(quint32 mask, quint32 bits)
{
    if (!m_batchOpen)
        OpenBatch();
    // From the start and the length rather than the least and the greatest
    // of the two ends: the compiler then reads them one at a time, as they
    // were just written, instead of both in one wider load that has to wait.
    const qint32 from = qMin(m_anchor, m_caret);
    const qint32 length = qAbs(m_caret - m_anchor);
    if (length == 0)
        return;
    const qint32 to = from + length;
    // The colour and the attribute of one span make one write.
    if (!m_formatWrites.empty()) {
        FormatWrite& last = m_formatWrites.back();
        if (last.from == from && last.to == to) {
            last.format = (last.format & ~mask) | bits;
            return;
        }
    }
    m_formatWrites.push_back({ from, to, bits });
}

Q_ALWAYS_INLINE int RichTextBox::LookOfWrite(quint32 format)
{
    return format == m_lastWriteFormat ? m_lastWriteLook : NewLookOfWrite(format);
}
