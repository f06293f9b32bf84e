#include "platform/rich_text_box.h"

#include "platform/virtual_key.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <stdexcept>

namespace {

// Posted when the program's writes start a batch, so that the batch is written
// as soon as control is back in the event loop; high priority, so that it
// comes before the paint that an edit just before it asked for.
QEvent::Type BatchEventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// The document keeps a paragraph break as U+2029, a line break typed with
// Shift+Enter as U+2028, and frame edges as U+FDD0/U+FDD1; each reads as "\n".
bool IsDocumentBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\xFDD0'
        || c == u'\xFDD1';
}

QString WithLineBreaks(QString text)
{
    for (QChar& c : text) {
        if (IsDocumentBreak(c))
            c = u'\n';
    }
    return text;
}

// The text as the document holds it once written, and as it reads back: "\r\n",
// a lone "\r" and the document's own break characters each become one "\n".
QString AsWritten(const QString& value)
{
    const bool plain = std::none_of(
        value.cbegin(), value.cend(), [](QChar c) { return c == u'\r' || IsDocumentBreak(c); });
    if (plain)
        return value;
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\r') {
            if (i + 1 < value.size() && value.at(i + 1) == u'\n')
                ++i;
            text += u'\n';
        } else {
            text += IsDocumentBreak(c) ? QChar(u'\n') : c;
        }
    }
    return text;
}

Qt::KeyboardModifiers CommandModifiers(const QKeyEvent& e)
{
    return e.modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool IsUndoKey(const QKeyEvent& e)
{
    return e.key() == Qt::Key_Z && CommandModifiers(e) == Qt::ControlModifier;
}

bool IsRedoKey(const QKeyEvent& e)
{
    const Qt::KeyboardModifiers modifiers = CommandModifiers(e);
    return (e.key() == Qt::Key_Y && modifiers == Qt::ControlModifier)
        || (e.key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier));
}

// How the edit that a key makes joins the history: characters typed one after
// the other, or deleted with one key, undo together.
EditHistory::Kind KindOfKey(const QKeyEvent& e)
{
    const Qt::KeyboardModifiers modifiers = CommandModifiers(e);
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return EditHistory::Kind::Other;
    if (e.key() == Qt::Key_Backspace)
        return EditHistory::Kind::DeletingBackward;
    if (e.key() == Qt::Key_Delete)
        return EditHistory::Kind::DeletingForward;
    const QString text = e.text();
    const bool printable = !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
    return printable ? EditHistory::Kind::Typing : EditHistory::Kind::Other;
}

} // namespace

RichTextBox::RichTextBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // The view rewrites the whole text after every edit, which would leave the
    // document's own history useless and growing; the control keeps its own.
    document()->setUndoRedoEnabled(false);
    // The right button belongs to the program; the widget shows no menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    connect(document(), &QTextDocument::contentsChanged, this, &RichTextBox::OnContentsChanged);
}

RichTextBox::~RichTextBox()
{
    if (m_batchOpen) {
        m_programWrite = true;
        m_batchCursor.endEditBlock();
    }
}

QString RichTextBox::GetText() const
{
    return m_pendingText ? *m_pendingText : DocumentText();
}

void RichTextBox::SetText(const QString& Value)
{
    OpenBatch();
    // Formats meant for the old content go with it.
    m_formatWrites.clear();
    m_pendingText = AsWritten(Value);
    m_anchor = 0;
    m_caret = 0;
    if (!m_reportingChange)
        m_forgetHistory = true;
}

qint32 RichTextBox::GetSelStart() const
{
    const auto [anchor, caret] = AnchorAndCaret();
    return qMin(anchor, caret);
}

void RichTextBox::SetSelStart(qint32 Value)
{
    if (Value < 0)
        throw std::out_of_range("selection start below 0");
    OpenBatch();
    m_anchor = qMin(Value, TextLength());
    m_caret = m_anchor;
}

qint32 RichTextBox::GetSelLength() const
{
    const auto [anchor, caret] = AnchorAndCaret();
    return qAbs(caret - anchor);
}

void RichTextBox::SetSelLength(qint32 Value)
{
    if (Value < 0)
        throw std::out_of_range("selection length below 0");
    OpenBatch();
    const qint32 start = qMin(m_anchor, m_caret);
    m_anchor = start;
    m_caret = qint32(qMin(qint64(start) + Value, qint64(TextLength())));
}

void RichTextBox::SetSelColor(quint32 Value)
{
    WriteSelectionFormat(std::nullopt, Value & 0xFFFFFF);
}

void RichTextBox::SetSelUnderline(bool Value)
{
    WriteSelectionFormat(Value, std::nullopt);
}

void RichTextBox::SetEvents(RichTextBoxEvents* events)
{
    m_events = events;
}

bool RichTextBox::event(QEvent* e)
{
    // Undo and redo are the control's own keys; a window shortcut must not
    // take them first.
    if (e->type() == QEvent::ShortcutOverride) {
        const auto& key = static_cast<const QKeyEvent&>(*e);
        if (IsUndoKey(key) || IsRedoKey(key)) {
            e->accept();
            return true;
        }
    }
    const bool handled = DispatchEvent(e, false);
    return handled || e->type() == BatchEventType();
}

bool RichTextBox::viewportEvent(QEvent* e)
{
    return DispatchEvent(e, true);
}

bool RichTextBox::DispatchEvent(QEvent* e, bool viewport)
{
    const QPointer<RichTextBox> self(this);
    const QEvent::Type type = e->type();
    BeginEvent(type);
    bool handled = false;
    try {
        handled = viewport ? QPlainTextEdit::viewportEvent(e) : QPlainTextEdit::event(e);
    } catch (...) {
        // A handler's error goes on to the caller; the control only keeps its
        // count of open events right.
        if (self)
            --m_eventDepth;
        throw;
    }
    if (self)
        EndEvent(type);
    return handled;
}

void RichTextBox::BeginEvent(QEvent::Type type)
{
    ++m_eventDepth;
    // A paint may come while a batch is open; painting the document as it was
    // for that once is harmless, while writing the batch from within a paint
    // could scroll the widget being painted.
    if (type != QEvent::Paint)
        Flush();
    if (m_eventDepth == 1) {
        const QTextCursor visible = textCursor();
        m_anchorBeforeEvent = visible.anchor();
        m_caretBeforeEvent = visible.position();
    }
}

void RichTextBox::EndEvent(QEvent::Type type)
{
    if (--m_eventDepth > 0)
        return;
    bool changed = false;
    if (m_userEdited) {
        m_userEdited = false;
        changed = RecordUserEdit();
    } else if (type != QEvent::Paint) {
        // Moving the caret ends a run of typing.
        const QTextCursor visible = textCursor();
        if (visible.anchor() != m_anchorBeforeEvent || visible.position() != m_caretBeforeEvent)
            m_history.EndRun();
    }
    m_editKind = EditHistory::Kind::Other;
    if (m_historyApplied) {
        m_historyApplied = false;
        changed = true;
    }
    if (changed)
        ReportChange();
}

void RichTextBox::OnContentsChanged()
{
    if (m_programWrite)
        return;
    m_text.reset();
    m_userEdited = true;
    // An edit made outside any event of the widget is reported from the event
    // loop, once the code that made it has returned.
    if (m_eventDepth == 0)
        QCoreApplication::postEvent(this, new QEvent(BatchEventType()), Qt::HighEventPriority);
}

bool RichTextBox::RecordUserEdit()
{
    const QString after = DocumentText();
    if (after == m_historyText)
        return false;
    const QTextCursor visible = textCursor();
    const qint32 editStart
        = qMin(qMin(m_anchorBeforeEvent, m_caretBeforeEvent), qint32(visible.selectionStart()));
    EditStep step = DiffTexts(m_historyText, after, editStart);
    step.anchorBefore = m_anchorBeforeEvent;
    step.caretBefore = m_caretBeforeEvent;
    step.anchorAfter = visible.anchor();
    step.caretAfter = visible.position();
    m_history.Record(step, m_editKind);
    m_historyText = after;
    return true;
}

void RichTextBox::ReportChange()
{
    if (!m_events)
        return;
    {
        const QScopedValueRollback<bool> reporting(m_reportingChange, true);
        m_events->Change();
    }
    // The handler's writes are one batch; once it has returned they go in.
    Flush();
}

void RichTextBox::keyPressEvent(QKeyEvent* e)
{
    if (qint16 keyCode = VirtualKeyCode(*e); keyCode != 0 && m_events) {
        qint16 shift = ShiftBits(e->modifiers());
        const QPointer<RichTextBox> self(this);
        m_events->KeyDown(keyCode, shift);
        if (!self)
            return;
        // What the handler wrote goes in, before the widget acts on the key.
        Flush();
        if (keyCode == 0) {
            e->accept();
            return;
        }
    }
    if (IsUndoKey(*e) || IsRedoKey(*e)) {
        IsUndoKey(*e) ? Undo() : Redo();
        e->accept();
        return;
    }
    m_editKind = KindOfKey(*e);
    QPlainTextEdit::keyPressEvent(e);
}

void RichTextBox::mousePressEvent(QMouseEvent* e)
{
    if (!ReportMouseDown(e))
        return;
    QPlainTextEdit::mousePressEvent(e);
    // The control owns the presses it reports; none goes on to the window.
    if (ButtonCode(e->button()) != 0)
        e->accept();
}

void RichTextBox::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!ReportMouseDown(e))
        return;
    QPlainTextEdit::mouseDoubleClickEvent(e);
    if (ButtonCode(e->button()) != 0)
        e->accept();
}

bool RichTextBox::ReportMouseDown(QMouseEvent* e)
{
    m_consumedButtons &= ~e->button();
    if (e->button() == Qt::LeftButton)
        m_leftPressed = false;
    qint16 button = ButtonCode(e->button());
    if (button != 0 && m_events) {
        qint16 shift = ShiftBits(e->modifiers());
        const QPointF at = viewport()->mapTo(this, e->position());
        const QPointer<RichTextBox> self(this);
        m_events->MouseDown(button, shift, float(at.x()), float(at.y()));
        if (!self)
            return false;
        Flush();
        if (button == 0) {
            m_consumedButtons |= e->button();
            e->accept();
            return false;
        }
    }
    if (e->button() == Qt::LeftButton)
        m_leftPressed = true;
    return true;
}

void RichTextBox::mouseReleaseEvent(QMouseEvent* e)
{
    // The release of a consumed press is consumed with it: on X11 the middle
    // button pastes on release.
    if (m_consumedButtons & e->button()) {
        m_consumedButtons &= ~e->button();
        e->accept();
        return;
    }
    QPlainTextEdit::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !m_leftPressed)
        return;
    m_leftPressed = false;
    if (!m_events || !viewport()->rect().contains(e->position().toPoint()))
        return;
    const QPointer<RichTextBox> self(this);
    m_events->Click();
    if (self)
        Flush();
}

bool RichTextBox::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasText();
}

void RichTextBox::insertFromMimeData(const QMimeData* source)
{
    if (!source->hasText())
        return;
    // Only the plain text goes in: no HTML, no Markdown, no formats.
    QMimeData plain;
    plain.setText(source->text());
    QPlainTextEdit::insertFromMimeData(&plain);
}

QMimeData* RichTextBox::createMimeDataFromSelection() const
{
    // The selection's own characters, no-break spaces included, which the
    // widget's plain-text rendering would turn into spaces.
    auto* data = new QMimeData;
    data->setText(WithLineBreaks(textCursor().selectedText()));
    return data;
}

void RichTextBox::OpenBatch()
{
    if (m_batchOpen)
        return;
    m_batchOpen = true;
    const QTextCursor visible = textCursor();
    m_anchor = m_anchorAtOpen = visible.anchor();
    m_caret = m_caretAtOpen = visible.position();
    // While the edit block is open the document tells its layout and its
    // listeners nothing; closing it relays out the changed span once.
    m_batchCursor = QTextCursor(document());
    m_batchCursor.beginEditBlock();
    QCoreApplication::postEvent(this, new QEvent(BatchEventType()), Qt::HighEventPriority);
}

void RichTextBox::Flush()
{
    if (!m_batchOpen)
        return;
    m_batchOpen = false;
    const QScopedValueRollback<bool> programWrite(m_programWrite, true);
    WriteBatch();
    m_batchCursor.endEditBlock();
    m_batchCursor = QTextCursor();

    const qint32 length = TextLength();
    qint32 anchor = qBound(0, m_anchor, length);
    qint32 caret = qBound(0, m_caret, length);
    // A selection put back where it was keeps its direction, which a start and
    // a length alone do not tell.
    if (qMin(anchor, caret) == qMin(m_anchorAtOpen, m_caretAtOpen)
        && qAbs(caret - anchor) == qAbs(m_caretAtOpen - m_anchorAtOpen)) {
        anchor = m_anchorAtOpen;
        caret = m_caretAtOpen;
    }
    // The widget keeps its first visible line through the rewrite; setting the
    // caret scrolls only when the caret is out of view, so a caret that did not
    // move is not set at all.
    const QTextCursor visible = textCursor();
    if (visible.anchor() != anchor || visible.position() != caret) {
        QTextCursor cursor(document());
        cursor.setPosition(anchor);
        cursor.setPosition(caret, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
}

void RichTextBox::WriteBatch()
{
    const std::vector<FormatWrite> writes = std::move(m_formatWrites);
    m_formatWrites.clear();
    if (!m_pendingText) {
        WriteFormatsInOrder(writes);
        return;
    }
    const QString text = *m_pendingText;
    m_pendingText.reset();
    const bool sameText = text == DocumentText();
    if (!sameText) {
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.insertText(text, QTextCharFormat());
        m_text = text;
    }

    // Spans in text order, apart and within lines, as the view marks links:
    // the formats that the batch leaves can be compared with the document's,
    // and only what differs changed. After an edit that is next to nothing,
    // where writing every format again would cost a change per link.
    bool ordered = true;
    qsizetype lineBreak = text.indexOf(u'\n');
    for (std::size_t i = 0; i < writes.size() && ordered; ++i) {
        while (lineBreak >= 0 && lineBreak < writes[i].from)
            lineBreak = text.indexOf(u'\n', lineBreak + 1);
        ordered = (lineBreak < 0 || lineBreak >= writes[i].to)
            && (i == 0 || writes[i - 1].to <= writes[i].from);
    }
    if (ordered) {
        WriteFormatsWhereTheyDiffer(writes);
    } else {
        QTextCursor cursor(document());
        if (sameText) {
            cursor.select(QTextCursor::Document);
            cursor.setCharFormat(QTextCharFormat());
            cursor.movePosition(QTextCursor::Start);
        }
        cursor.setBlockCharFormat(QTextCharFormat());
        WriteFormatsInOrder(writes);
    }

    // The handler of Change writing back the user's text keeps the history; any
    // other text starts it anew.
    if (m_forgetHistory || text != m_historyText)
        m_history.Clear();
    m_forgetHistory = false;
    m_historyText = text;
}

QTextCharFormat RichTextBox::FormatOf(const FormatWrite& write)
{
    QTextCharFormat format;
    if (write.underline)
        format.setFontUnderline(*write.underline);
    if (write.color) {
        const quint32 bgr = *write.color;
        format.setForeground(
            QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)));
    }
    return format;
}

void RichTextBox::WriteFormatsInOrder(const std::vector<FormatWrite>& writes)
{
    for (const FormatWrite& write : writes) {
        m_batchCursor.setPosition(write.from);
        m_batchCursor.setPosition(write.to, QTextCursor::KeepAnchor);
        m_batchCursor.mergeCharFormat(FormatOf(write));
    }
}

void RichTextBox::WriteFormatsWhereTheyDiffer(const std::vector<FormatWrite>& writes)
{
    // The looks that the batch asks for: 0 is the default format, which every
    // character not covered by a write gets. Over the default, a write's
    // format is the look itself.
    std::vector<FormatWrite> kinds { FormatWrite {} };
    std::vector<QTextCharFormat> looks { QTextCharFormat() };
    std::vector<std::size_t> lookOfWrite;
    lookOfWrite.reserve(writes.size());
    for (const FormatWrite& write : writes) {
        const FormatWrite kind { 0, 0, write.underline, write.color };
        auto found = std::find(kinds.cbegin(), kinds.cend(), kind);
        if (found == kinds.cend()) {
            found = kinds.insert(kinds.cend(), kind);
            looks.push_back(FormatOf(kind));
        }
        lookOfWrite.push_back(std::size_t(found - kinds.cbegin()));
    }

    // A document uses few formats; each pair of its format and a look is
    // compared once.
    const QList<QTextFormat> formats = document()->allFormats();
    struct Comparison {
        int format;
        std::size_t look;
        bool same;
    };
    std::vector<Comparison> comparisons;
    const auto isSame = [&](int format, std::size_t look) {
        for (const Comparison& c : comparisons) {
            if (c.format == format && c.look == look)
                return c.same;
        }
        const bool same
            = format >= 0 && format < formats.size() && formats.at(format) == looks[look];
        comparisons.push_back({ format, look, same });
        return same;
    };

    struct Span {
        int from;
        int to;
        std::size_t look;
    };
    std::vector<Span> changes;
    const auto change = [&changes](int from, int to, std::size_t look) {
        if (!changes.empty() && changes.back().to == from && changes.back().look == look)
            changes.back().to = to;
        else
            changes.push_back({ from, to, look });
    };

    // Blocks and the fragments within them follow each other: their positions
    // add up, which spares asking each for its own.
    bool firstBlockChanges = false;
    std::size_t next = 0;
    int blockStart = 0;
    for (QTextBlock block = document()->begin(); block.isValid();
         blockStart += block.length(), block = block.next()) {
        // The line break before a block carries the block's own format, the
        // one that typing into an empty line takes.
        if (!isSame(block.charFormatIndex(), 0)) {
            if (blockStart == 0)
                firstBlockChanges = true;
            else
                change(blockStart - 1, blockStart, 0);
        }
        int end = blockStart;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int format = fragment.charFormatIndex();
            int from = end;
            end = from + fragment.length();
            while (from < end) {
                while (next < writes.size() && writes[next].to <= from)
                    ++next;
                std::size_t look = 0;
                int to = end;
                if (next < writes.size() && writes[next].from <= from) {
                    look = lookOfWrite[next];
                    to = std::min(end, int(writes[next].to));
                } else if (next < writes.size()) {
                    to = std::min(end, int(writes[next].from));
                }
                if (!isSame(format, look))
                    change(from, to, look);
                from = to;
            }
        }
    }

    for (const Span& span : changes) {
        m_batchCursor.setPosition(span.from);
        m_batchCursor.setPosition(span.to, QTextCursor::KeepAnchor);
        m_batchCursor.setCharFormat(looks[span.look]);
    }
    if (firstBlockChanges) {
        m_batchCursor.setPosition(0);
        m_batchCursor.setBlockCharFormat(QTextCharFormat());
    }
}

void RichTextBox::WriteSelectionFormat(std::optional<bool> underline, std::optional<quint32> color)
{
    OpenBatch();
    const qint32 from = qMin(m_anchor, m_caret);
    const qint32 to = qMax(m_anchor, m_caret);
    if (from == to)
        return;
    // The colour and the attribute of one span make one write.
    if (!m_formatWrites.empty() && m_formatWrites.back().from == from
        && m_formatWrites.back().to == to) {
        FormatWrite& last = m_formatWrites.back();
        if (underline)
            last.underline = underline;
        if (color)
            last.color = color;
        return;
    }
    m_formatWrites.push_back({ from, to, underline, color });
}

QString RichTextBox::DocumentText() const
{
    if (!m_text)
        m_text = WithLineBreaks(document()->toRawText());
    return *m_text;
}

qint32 RichTextBox::TextLength() const
{
    return m_pendingText ? qint32(m_pendingText->size()) : document()->characterCount() - 1;
}

std::pair<qint32, qint32> RichTextBox::AnchorAndCaret() const
{
    if (m_batchOpen)
        return { m_anchor, m_caret };
    const QTextCursor visible = textCursor();
    return { visible.anchor(), visible.position() };
}

void RichTextBox::Undo()
{
    ForgetStaleHistory();
    if (const std::optional<EditStep> step = m_history.TakeUndo()) {
        ApplyHistoryEdit(step->position, qint32(step->inserted.size()), step->removed,
            step->anchorBefore, step->caretBefore);
    }
}

void RichTextBox::Redo()
{
    ForgetStaleHistory();
    if (const std::optional<EditStep> step = m_history.TakeRedo()) {
        ApplyHistoryEdit(step->position, qint32(step->removed.size()), step->inserted,
            step->anchorAfter, step->caretAfter);
    }
}

void RichTextBox::ForgetStaleHistory()
{
    // The steps lead from the text that the newest of them left; if the
    // document holds another, they no longer apply.
    if (DocumentText() != m_historyText) {
        m_history.Clear();
        m_historyText = DocumentText();
    }
}

void RichTextBox::ApplyHistoryEdit(
    qint32 position, qint32 length, const QString& text, qint32 anchor, qint32 caret)
{
    {
        const QScopedValueRollback<bool> programWrite(m_programWrite, true);
        QTextCursor cursor(document());
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.insertText(text, QTextCharFormat());
    }
    m_text.reset();
    m_historyText = DocumentText();
    QTextCursor selection(document());
    selection.setPosition(anchor);
    selection.setPosition(caret, QTextCursor::KeepAnchor);
    setTextCursor(selection);
    // Reported as the user's edit once the key's event is over.
    m_historyApplied = true;
}
