#include "editor/rich_text_box.h"

#include "editor/line_layout.h"
#include "editor/text_transfer.h"
#include "editor/virtual_key.h"
#include "platform/native_line_break.h"
#include "store/unchanged_ends.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <limits>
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

constexpr QChar kBlockBreak = QChar::ParagraphSeparator;

// The capacity to give a new copy of a text of size units. Each key makes
// one, one character longer or shorter than the one before: copies of the
// same size class fit the room that an earlier copy freed, pages and all,
// rather than each taking fresh memory past the end of the heap.
qsizetype RoomFor(qsizetype size)
{
    constexpr qsizetype Step = 64 * 1024;
    return size < Step ? size : (size / Step + 1) * Step;
}

bool SameText(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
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
    , m_transfer(this)
{
    // A document of the control's own, with the layout that lays out only the
    // lines asked for; set up as the widget sets up the one it makes.
    auto* text = new QTextDocument(this);
    m_layout = new LineLayout(text);
    text->setDocumentLayout(m_layout);
    text->setTextWidth(-1);
    m_layout->setPaintDevice(viewport());
    text->setDefaultFont(font());
    // No width until the first resize, as the widget's own document has
    // none: lines laid out before then are laid out unwrapped.
    setDocument(text);
    // The view rewrites the whole text after every edit, which would leave the
    // document's own history useless and growing; the control keeps its own.
    document()->setUndoRedoEnabled(false);
    // The right button belongs to the program; the widget shows no menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    connect(document(), &QTextDocument::contentsChange, this, &RichTextBox::OnContentsChange);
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
    return m_pendingText ? *m_pendingText : m_text;
}

QString RichTextBox::TakeText(std::optional<TextSince>& Since)
{
    Since.reset();
    // A text not yet written into the document is a whole text anew.
    if (m_pendingText) {
        ForgetTaken();
        return *m_pendingText;
    }
    if (m_takenKnown)
        Since = TextSince { m_taken, m_sinceTaken.value_or(UnchangedEnds { m_taken.size(), 0 }) };
    m_taken = m_text;
    m_takenKnown = true;
    m_sinceTaken.reset();
    return m_text;
}

void RichTextBox::ForgetTaken()
{
    m_taken.clear();
    m_takenKnown = false;
    m_sinceTaken.reset();
}

void RichTextBox::SetText(const QString& Value)
{
    if (!m_batchOpen)
        OpenBatch();
    // Formats meant for the old content go with it.
    m_formatWrites.clear();
    m_looksWithin.reset();
    // The text that the control holds (the view writing it back) is known
    // already; another is looked through once.
    const bool held = Value.constData() == m_text.constData() && Value.size() == m_text.size();
    m_pendingHasCr = held ? m_lineBreaks.HasCr() : Value.contains(u'\r');
    m_pendingText = Value;
    NoteBatchText();
    m_anchor = 0;
    m_caret = 0;
    if (!m_reportingChange)
        m_forgetHistory = true;
}

std::optional<std::pair<qint32, qint32>> RichTextBox::LooksChangedSinceRewrite() const
{
    if (!m_batchOpen || !m_pendingText || !m_formatWrites.empty() || m_looksWithin
        || !SameText(*m_pendingText, m_text))
        return std::nullopt;
    return m_shadow.ChangedSinceTarget();
}

void RichTextBox::KeepLooksOutside(qint32 From, qint32 To)
{
    if (!m_batchOpen || !m_pendingText || !SameText(*m_pendingText, m_text))
        throw std::logic_error("the looks are kept only in a rewrite of the same text");
    const std::optional<std::pair<qint32, qint32>> changed = m_shadow.ChangedSinceTarget();
    if (!changed
        || (changed->first < changed->second && (changed->first < From || changed->second > To)))
        throw std::logic_error("the looks changed outside the span to write");
    qint32 end = From;
    for (const FormatWrite& write : m_formatWrites) {
        if (write.from < end || write.to > To)
            throw std::logic_error("the looks to write are not in order within the span");
        end = write.to;
    }
    m_looksWithin = std::pair(From, To);
}

void RichTextBox::ThrowNegative(const char* what)
{
    throw std::out_of_range(what);
}

int RichTextBox::DocumentPosition(qint32 position)
{
    Flush();
    return ToDocument(qBound(0, position, qint32(m_text.size())));
}

void RichTextBox::SetEvents(RichTextBoxEvents* events)
{
    m_events = events;
}

int RichTextBox::GetScrollTop()
{
    Flush();
    return verticalScrollBar()->value();
}

void RichTextBox::SetScrollTop(int Value)
{
    Flush();
    verticalScrollBar()->setValue(qBound(0, Value, verticalScrollBar()->maximum()));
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

void RichTextBox::resizeEvent(QResizeEvent* e)
{
    // The widget would lay its document out again for a new width itself,
    // which makes a layout for every line of it; the control's layout takes
    // the width instead, and lays out only the lines that are asked for.
    // Where lines do not wrap, the widget's own layout does that as well.
    if (e->oldSize().width() != e->size().width()) {
        if (viewport()->width() != m_layout->Width())
            m_layout->SetWidth(viewport()->width());
        if (m_layout->Wraps()) {
            QResizeEvent sameWidth(e->size(), QSize(e->size().width(), e->oldSize().height()));
            QPlainTextEdit::resizeEvent(&sameWidth);
            return;
        }
    }
    QPlainTextEdit::resizeEvent(e);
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
    if (m_eventDepth == 1 && type != QEvent::Paint) {
        const QTextCursor visible = textCursor();
        m_documentAnchorBeforeEvent = visible.anchor();
        m_documentCaretBeforeEvent = visible.position();
        m_anchorBeforeEvent = ToText(m_documentAnchorBeforeEvent);
        m_caretBeforeEvent = ToText(m_documentCaretBeforeEvent);
    }
}

void RichTextBox::EndEvent(QEvent::Type type)
{
    if (--m_eventDepth > 0)
        return;
    bool changed = false;
    if (!m_seams.empty()) {
        // Still within the event: what putting the caret back sends the
        // widget is no event of its own.
        ++m_eventDepth;
        JoinSeams();
        --m_eventDepth;
    }
    if (m_userEdited) {
        m_userEdited = false;
        changed = RecordUserEdit();
    } else if (type != QEvent::Paint) {
        // Moving the caret ends a run of typing.
        const QTextCursor visible = textCursor();
        if (visible.anchor() != m_documentAnchorBeforeEvent
            || visible.position() != m_documentCaretBeforeEvent)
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

void RichTextBox::OnContentsChange(int position, int removed, int added)
{
    if (m_programWrite)
        return;
    // A change that reaches the document's last, hidden boundary may count
    // it, on either side; it is no character of the text.
    const int oldLength = int(m_text.size()) - m_lineBreaks.ExtraTotal();
    const int length = document()->characterCount() - 1;
    removed = qBound(0, removed, oldLength - position);
    added = qBound(0, added, length - position);

    QString inserted;
    if (added > 0) {
        QTextCursor span(document());
        span.setPosition(position);
        span.setPosition(position + added, QTextCursor::KeepAnchor);
        inserted = span.selectedText();
    }
    const qint32 addedBreaks = qint32(inserted.count(kBlockBreak));
    const qint32 blocks = document()->blockCount();
    const qint32 removedBreaks = m_blockCount - blocks + addedBreaks;
    m_blockCount = blocks;
    const qint32 block = document()->findBlock(position).blockNumber();
    const qint32 from = m_lineBreaks.ToText(block, position);
    const qint32 removedLength = removed + m_lineBreaks.ExtraBefore(block + removedBreaks)
        - m_lineBreaks.ExtraBefore(block);

    // The span that the notice names may hold characters and line breaks
    // that the edit left alone, at either end: they keep their own kind.
    // Only the differing middle is the user's, and the line breaks in it
    // take the page's kind. An edit that replaced the selection the event
    // began with took all of it: no character or line break of the selection
    // is kept, though one that the new text starts or ends with may look the
    // same.
    const QString removedText = m_text.mid(from, removedLength);
    qsizetype keepFront = inserted.size();
    qsizetype keepBack = inserted.size();
    if (!m_eventStep && m_eventDepth > 0) {
        const int selectionFrom = qMin(m_documentAnchorBeforeEvent, m_documentCaretBeforeEvent);
        const int selectionTo = qMax(m_documentAnchorBeforeEvent, m_documentCaretBeforeEvent);
        if (selectionFrom < selectionTo && selectionFrom < position + removed
            && selectionTo > position) {
            keepFront = qMax(0, selectionFrom - position);
            keepBack = qMax(0, position + removed - selectionTo);
        }
    }
    const qint32 end = from + removedLength;
    // Only new line breaks take the page's kind, which is looked for in the
    // whole text: a key that types a letter does not look.
    const LineBreaks::Kind wanted = addedBreaks > 0 ? PageBreak() : LineBreaks::Kind::Lf;
    const LineBreaks::Edit edit = m_lineBreaks.EditOf(inserted, removedText, block, removedBreaks,
        keepFront, keepBack, wanted, from > 0 ? m_text.at(from - 1) : QChar(),
        end < m_text.size() ? m_text.at(end) : QChar());

    // A change of looks alone, which the widget makes on its own now and then
    // (a key that moves over a line break, a paste that inserts nothing, a
    // line break put in place of the same kind of break): the characters and
    // the line breaks are the ones there were, and keep the looks that the
    // program gave them.
    const QString removedPart = removedText.mid(edit.from, edit.removed);
    if (removedPart == edit.inserted) {
        RestoreLooks(position, position + added, from, from + removedLength);
        return;
    }
    m_lineBreaks.Replace(block, removedBreaks, edit.count, edit.kinds);
    const qint32 middle = from + qint32(edit.from);
    ReplaceText(middle, qint32(edit.removed), edit.inserted);
    NoteSeams(middle, qint32(edit.removed), qint32(edit.inserted.size()));

    std::vector<MarkShadow::Mark> fresh;
    ReadMarks(position, position + added, fresh);
    m_shadow.Splice(from, removedLength,
        removedLength - qint32(edit.removed) + qint32(edit.inserted.size()), std::move(fresh));
    ReadFirstBlockLook();

    NoteUserStep(middle, removedPart, edit.inserted);
    m_userEdited = true;
    // An edit made outside any event of the widget is reported from the event
    // loop, once the code that made it has returned.
    if (m_eventDepth == 0)
        QCoreApplication::postEvent(this, new QEvent(BatchEventType()), Qt::HighEventPriority);
}

void RichTextBox::NoteSeams(qint32 position, qint32 removed, qint32 added)
{
    // Where the edit's ends meet the text around it, a CR may now stand just
    // before an LF: one line break, which the document still shows as two
    // until the seams are joined.
    for (qint32& seam : m_seams) {
        if (seam >= position + removed)
            seam += added - removed;
        else if (seam > position)
            seam = position;
    }
    m_seams.push_back(position);
    if (added > 0)
        m_seams.push_back(position + added);
}

void RichTextBox::JoinSeams()
{
    std::vector<qint32> seams;
    seams.swap(m_seams);
    std::sort(seams.begin(), seams.end());
    seams.erase(std::unique(seams.begin(), seams.end()), seams.end());
    for (auto it = seams.crbegin(); it != seams.crend(); ++it) {
        const qint32 seam = *it;
        if (seam <= 0 || seam >= m_text.size() || m_text.at(seam - 1) != u'\r'
            || m_text.at(seam) != u'\n')
            continue;
        // A CR that ends one line and an LF that ends the empty line after it:
        // the LF's boundary goes, and the CR's becomes a CR LF.
        const int at = ToDocument(seam);
        const QTextBlock empty = document()->findBlock(at);
        const qint32 line = empty.blockNumber();
        if (line == 0 || empty.length() != 1 || empty.position() != at
            || m_lineBreaks.KindOf(line - 1) != LineBreaks::Kind::Cr
            || m_lineBreaks.KindOf(line) != LineBreaks::Kind::Lf)
            continue;
        {
            // A caret on the empty line goes after the CR LF; the document
            // would put it before.
            const QScopedValueRollback<bool> programWrite(m_programWrite, true);
            const QTextCursor visible = textCursor();
            const auto moved = [at](int p) { return p > at ? p - 1 : p; };
            QTextCursor cursor(document());
            cursor.setPosition(at);
            cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setPosition(moved(visible.anchor()));
            cursor.setPosition(moved(visible.position()), QTextCursor::KeepAnchor);
            setTextCursor(cursor);
        }
        m_blockCount = document()->blockCount();
        ++m_textRevision;
        m_lineBreaks.Replace(line - 1, 2, 1, { { 0, LineBreaks::Kind::CrLf } });
        NoteBatchText();
        std::vector<MarkShadow::Mark> fresh;
        ReadMarks(at - 1, at, fresh);
        m_shadow.Splice(seam - 1, 2, 2, std::move(fresh));
    }
}

void RichTextBox::NoteBatchText()
{
    m_batchLength = qint32(BatchText().size());
    m_batchHasCr = m_pendingText ? m_pendingHasCr : m_lineBreaks.HasCr();
}

void RichTextBox::ReplaceText(qint32 position, qint32 length, const QString& text)
{
    ++m_textRevision;
    const auto noted = qScopeGuard([this] { NoteBatchText(); });
    NoteTakenEdit(position, length);
    // The text is shared with whoever read it last (the page keeps it until
    // the next save): a shared one is built anew in one pass, rather than
    // copied whole and then moved along from the edit on.
    if (m_text.isDetached() || position < 0 || position > m_text.size()) {
        m_text.replace(position, length, text);
        return;
    }
    length = qMin(length, qint32(m_text.size()) - position);
    const QStringView held(m_text);
    QString edited;
    edited.reserve(RoomFor(m_text.size() - length + text.size()));
    edited.append(held.first(position));
    edited.append(text);
    edited.append(held.sliced(position + length));
    m_text = std::move(edited);
}

void RichTextBox::NoteTakenEdit(qint32 position, qint32 length)
{
    if (!m_takenKnown)
        return;
    const qsizetype size = m_text.size();
    if (position < 0 || position > size || length < 0) {
        ForgetTaken();
        return;
    }
    const UnchangedEnds edit { position,
        size - position - qMin(qsizetype(length), size - position) };
    m_sinceTaken = m_sinceTaken ? m_sinceTaken->Then(edit) : edit;
}

void RichTextBox::NoteUserStep(qint32 position, const QString& removed, const QString& inserted)
{
    if (!m_eventStep) {
        EditStep step;
        step.position = position;
        step.removed = removed;
        step.inserted = inserted;
        m_eventStep = std::move(step);
        return;
    }
    // A second change within one event: both become one step over the span
    // that either touched. The text between them is the same before and
    // after, and is taken from the text as it is now.
    EditStep& first = *m_eventStep;
    const qint32 firstEnd = first.position + qint32(first.inserted.size());
    const qint32 start = qMin(first.position, position);
    const qint32 end = qMax(firstEnd, position + qint32(removed.size()));
    const qint32 shift = qint32(inserted.size() - removed.size());
    QString middle;
    middle.reserve(end - start);
    for (qint32 x = start; x < end; ++x) {
        if (x >= first.position && x < firstEnd)
            middle += first.inserted.at(x - first.position);
        else if (x >= position && x < position + removed.size())
            middle += removed.at(x - position);
        else
            middle += m_text.at(x < position ? x : x + shift);
    }
    QString before = middle;
    before.replace(first.position - start, first.inserted.size(), first.removed);
    QString after = middle;
    after.replace(position - start, removed.size(), inserted);
    first.position = start;
    first.removed = before;
    first.inserted = after;
}

void RichTextBox::RestoreLooks(int from, int to, qint32 textFrom, qint32 textTo)
{
    const QScopedValueRollback<bool> programWrite(m_programWrite, true);
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.setCharFormat(QTextCharFormat());
    const std::vector<MarkShadow::Mark>& marks = m_shadow.Marks();
    const auto first = std::partition_point(marks.cbegin(), marks.cend(),
        [textFrom](const MarkShadow::Mark& m) { return m.to <= textFrom; });
    for (auto it = first; it != marks.cend() && it->from < textTo; ++it) {
        cursor.setPosition(ToDocument(qMax(it->from, textFrom)));
        cursor.setPosition(ToDocument(qMin(it->to, textTo)), QTextCursor::KeepAnchor);
        cursor.setCharFormat(m_shadow.Look(it->look));
    }
    ReadFirstBlockLook();
}

bool RichTextBox::RecordUserEdit()
{
    if (!m_eventStep)
        return false;
    EditStep step = std::move(*m_eventStep);
    m_eventStep.reset();
    if (step.removed == step.inserted)
        return false;
    const QTextCursor visible = textCursor();
    step.anchorBefore = m_anchorBeforeEvent;
    step.caretBefore = m_caretBeforeEvent;
    step.anchorAfter = ToText(visible.anchor());
    step.caretAfter = ToText(visible.position());
    m_history.Record(step, m_editKind);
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
    // Shift+Enter breaks the line as Enter does, so that every line break is
    // one the page can hold.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        && CommandModifiers(*e) == Qt::ShiftModifier) {
        QKeyEvent plain(e->type(), e->key(), e->modifiers() & ~Qt::ShiftModifier, e->text(),
            e->isAutoRepeat(), quint16(e->count()));
        QPlainTextEdit::keyPressEvent(&plain);
        e->setAccepted(plain.isAccepted());
        return;
    }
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
    return TextTransfer::HasText(*source);
}

void RichTextBox::insertFromMimeData(const QMimeData* source)
{
    if (!canInsertFromMimeData(source))
        return;
    // Only the plain text goes in: no HTML, no Markdown, no formats.
    // Its line breaks become the page's own kind once they are in. Put in
    // here rather than by the widget, which then scrolls to the caret: in a
    // drop that is before the layout has caught up with the text, and reads
    // lines that are not laid out. The widget scrolls once the key or the
    // drop is done.
    QTextCursor cursor = textCursor();
    cursor.insertText(TextTransfer::TextOf(*source));
}

void RichTextBox::dropEvent(QDropEvent* e)
{
    // A move of the selection within the page: the data was made of this
    // selection, of the text as it still is.
    const QTextCursor selection = textCursor();
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    const bool ownMove = e->dropAction() == Qt::MoveAction && selection.hasSelection()
        && m_transfer.IsMadeOf(*e->mimeData(), m_textRevision, from, to);
    if (!ownMove) {
        QPlainTextEdit::dropEvent(e);
        return;
    }
    // A text moved within the page is taken out and put in as two edits, each
    // noticed on its own: the widget's own move makes one notice of both,
    // over every line between them.
    QDragLeaveEvent leave;
    QPlainTextEdit::dragLeaveEvent(&leave);
    e->acceptProposedAction();
    const int at = cursorForPosition(e->position().toPoint()).position();
    // Onto itself, or right beside itself, it stays where it is.
    if (at >= from && at <= to)
        return;
    m_editKind = EditHistory::Kind::Other;
    setTextCursor(
        TextTransfer::Move(*document(), from, to, at, TextTransfer::TextOf(*e->mimeData())));
}

QMimeData* RichTextBox::createMimeDataFromSelection() const
{
    // The selection's own characters, no-break spaces included, which the
    // widget's plain-text rendering would turn into spaces.
    // Its line breaks are the text's own.
    const QTextCursor visible = textCursor();
    const qint32 from = ToText(visible.selectionStart());
    const qint32 to = ToText(visible.selectionEnd());
    return m_transfer.DataOf(m_text.mid(from, to - from), m_textRevision, visible.selectionStart(),
        visible.selectionEnd());
}

void RichTextBox::OpenBatch()
{
    m_batchOpen = true;
    const QTextCursor visible = textCursor();
    m_anchor = m_anchorAtOpen = ToText(visible.anchor());
    m_caret = m_caretAtOpen = ToText(visible.position());
    // While the edit block is open the document tells its layout and its
    // listeners nothing; closing it relays out the changed span once.
    NoteBatchText();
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
    // A new text whose selection the program put back (a page reloaded) keeps
    // the view where it was; one left with the caret at its start (a page
    // opened) shows its start.
    const bool newText = m_pendingText && !SameText(*m_pendingText, m_text);
    const bool keepView = newText && (m_anchor != 0 || m_caret != 0);
    const int firstLine = verticalScrollBar()->value();
    // The scroll bar counts rows, and a line that wraps takes its rows only
    // once it has been laid out: in the new text, laid out only where it is
    // shown, the same count would name another line. The view is kept by
    // its first line and the row of it at the top.
    const QTextBlock top = firstVisibleBlock();
    const int topBlock = top.blockNumber();
    const int topRow = qMax(0, firstLine - top.firstLineNumber());
    WriteBatch();
    m_batchCursor.endEditBlock();
    m_batchCursor = QTextCursor();

    const qint32 length = qint32(BatchText().size());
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
    const int documentAnchor = ToDocument(anchor);
    const int documentCaret = ToDocument(caret);
    const QTextCursor visible = textCursor();
    if (visible.anchor() != documentAnchor || visible.position() != documentCaret) {
        QTextCursor cursor(document());
        cursor.setPosition(documentAnchor);
        cursor.setPosition(documentCaret, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        // The program moving the caret ends a run of typing, as the user's
        // moving it does.
        m_history.EndRun();
    }
    if (keepView) {
        const QTextBlock block = document()->findBlockByNumber(topBlock);
        // Laid out, it has its rows.
        if (block.isValid())
            document()->documentLayout()->blockBoundingRect(block);
        const int row = block.isValid()
            ? block.firstLineNumber() + qMin(topRow, block.lineCount() - 1)
            : firstLine;
        verticalScrollBar()->setValue(qMin(row, verticalScrollBar()->maximum()));
    } else if (newText)
        verticalScrollBar()->setValue(0);
}

void RichTextBox::WriteBatch()
{
    // The writes' storage goes back for the next batch, as much of it as the
    // links of an edit take: after the first marking of a page, the next ones
    // write only where the page changed.
    std::vector<FormatWrite> writes;
    writes.swap(m_formatWrites);
    const std::optional<std::pair<qint32, qint32>> within = std::exchange(m_looksWithin, {});
    const auto reuse = qScopeGuard([this, &writes] {
        EmptyScratch(writes);
        m_formatWrites.swap(writes);
    });
    bool reset = false;
    if (m_pendingText) {
        const QString text = std::move(*m_pendingText);
        m_pendingText.reset();
        // Emptying the control and writing the same text again leaves every
        // character as it is; only the formatting goes.
        if (!SameText(text, m_text)) {
            WriteWholeText(text);
            m_history.Clear();
        } else {
            // An equal copy of the text is kept in place of the control's
            // own: one copy of a long page less, held by whoever wrote it.
            m_text = text;
            // The handler of Change writing back the user's text keeps the
            // history; any other write starts it anew.
            if (m_forgetHistory)
                m_history.Clear();
        }
        m_forgetHistory = false;
        reset = true;
    }
    if (writes.empty() && !reset)
        return;

    // Spans in text order and apart, as the view marks links: the looks that
    // the batch leaves can be compared with the shadow, and only what differs
    // written. After an edit that is next to nothing.
    bool ordered = true;
    for (std::size_t i = 1; i < writes.size(); ++i)
        ordered &= writes[i - 1].to <= writes[i].from;
    if (!reset || !ordered) {
        WriteFormatsInOrder(writes, reset);
        return;
    }
    WriteMarks(writes, within);
}

void RichTextBox::WriteWholeText(const QString& text)
{
    LineBreaks::Kinds kinds;
    qint32 count = 0;
    const QString documentText = LineBreaks::DocumentTextOf(text, kinds, count);
    // The document keeps every text it is given in one buffer and seldom
    // compacts it, so each new page would add its size to what it holds;
    // emptied, it gives the buffer and its tables of pieces and lines back.
    // It numbers its formats anew then.
    document()->clear();
    m_shadow.ForgetFormats();
    QTextCursor cursor(document());
    cursor.insertText(documentText, QTextCharFormat());
    m_text = text;
    ForgetTaken();
    ++m_textRevision;
    m_lineBreaks.Clear();
    m_lineBreaks.Replace(0, 0, count, kinds);
    m_blockCount = document()->blockCount();
    m_seams.clear();
    m_shadow.Clear();
    ReadFirstBlockLook();
    NoteBatchText();
}

void RichTextBox::WriteMarks(
    const std::vector<FormatWrite>& writes, const std::optional<std::pair<qint32, qint32>>& within)
{
    // Most links are where they were, and the shadow already holds them
    // where the edit moved them: only the looks that differ are written.
    // Where the looks outside a span stay, only the span is compared.
    const auto markOf = [this](const FormatWrite& write) {
        return MarkShadow::Mark { write.from, write.to, LookOfWrite(write.format) };
    };
    if (within)
        m_shadow.RetargetWithin(within->first, within->second, writes, markOf, m_changes);
    else
        m_shadow.Retarget(writes, markOf, m_changes);
    // Many looks written into a long line (a page of one paragraph pasted)
    // would each make the document go over every row of it.
    if (m_changes.size() > 32)
        m_layout->ForgetRows(ToDocument(m_changes.front().from), ToDocument(m_changes.back().to));
    // The changes come in text order: the place of each in the document is
    // found from the one before, a few lines on, or else by halving.
    QTextBlock block;
    qint32 line = 0;
    qint32 extra = 0;
    const auto toDocument = [&](qint32 position) {
        if (!m_lineBreaks.Uneven())
            return position;
        int steps = 0;
        for (QTextBlock next = block.isValid() ? block.next() : QTextBlock(); next.isValid();
             next = block.next()) {
            const qint32 nextExtra = m_lineBreaks.ExtraBefore(line + 1);
            if (next.position() + nextExtra > position)
                break;
            if (++steps > 16) {
                block = QTextBlock();
                break;
            }
            block = next;
            ++line;
            extra = nextExtra;
        }
        if (!block.isValid()) {
            const int at = ToDocument(position);
            block = document()->findBlock(at);
            line = block.blockNumber();
            extra = m_lineBreaks.ExtraBefore(line);
            return at;
        }
        // Between a CR and its LF: before the line break.
        return qMin(position - extra, block.position() + block.length() - 1);
    };
    for (const MarkShadow::Mark& span : m_changes) {
        m_batchCursor.setPosition(toDocument(span.from));
        m_batchCursor.setPosition(toDocument(span.to), QTextCursor::KeepAnchor);
        m_batchCursor.setCharFormat(m_shadow.Look(span.look));
    }
    EmptyScratch(m_changes);
    if (m_firstBlockLook != 0) {
        m_batchCursor.setPosition(0);
        m_batchCursor.setBlockCharFormat(QTextCharFormat());
        m_firstBlockLook = 0;
    }
}

QTextCharFormat RichTextBox::FormatOf(quint32 format)
{
    QTextCharFormat result;
    if (format & kUnderlineSet)
        result.setFontUnderline((format & kUnderlineOn) != 0);
    if (format & kColorSet) {
        const quint32 bgr = format & kColorBits;
        result.setForeground(
            QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)));
    }
    return result;
}

int RichTextBox::NewLookOfWrite(quint32 format)
{
    m_lastWriteLook = m_shadow.LookIndex(FormatOf(format));
    m_lastWriteFormat = format;
    return m_lastWriteLook;
}

void RichTextBox::WriteFormatsInOrder(const std::vector<FormatWrite>& writes, bool reset)
{
    // Writes that cross each other are merged one after the other, as the
    // control's own format writes would be; the shadow is then read back over
    // what they touched.
    qint32 from = std::numeric_limits<qint32>::max();
    qint32 to = 0;
    if (reset) {
        m_batchCursor.select(QTextCursor::Document);
        m_batchCursor.setCharFormat(QTextCharFormat());
        m_batchCursor.setPosition(0);
        m_batchCursor.setBlockCharFormat(QTextCharFormat());
        m_shadow.Clear();
        m_firstBlockLook = 0;
    }
    for (const FormatWrite& write : writes) {
        m_batchCursor.setPosition(ToDocument(write.from));
        m_batchCursor.setPosition(ToDocument(write.to), QTextCursor::KeepAnchor);
        m_batchCursor.mergeCharFormat(FormatOf(write.format));
        from = qMin(from, write.from);
        to = qMax(to, write.to);
    }
    if (from < to) {
        std::vector<MarkShadow::Mark> fresh;
        ReadMarks(ToDocument(from), ToDocument(to), fresh);
        m_shadow.Splice(from, to - from, to - from, std::move(fresh));
    }
    m_shadow.ForgetTarget();
}

qint32 RichTextBox::ToText(int position) const
{
    if (!m_lineBreaks.Uneven())
        return position;
    return m_lineBreaks.ToText(document()->findBlock(position).blockNumber(), position);
}

int RichTextBox::ToDocument(qint32 position) const
{
    if (!m_lineBreaks.Uneven())
        return position;
    const QTextDocument* doc = document();
    return m_lineBreaks.ToDocument(
        position, [doc](qint32 line) { return doc->findBlockByNumber(line).position(); });
}

LineBreaks::Kind RichTextBox::PageBreak() const
{
    // A page without a line break takes the system's own kind.
    return LineBreaks::FirstKindIn(m_text, NativeLineBreak());
}

void RichTextBox::ReadMarks(int from, int to, std::vector<MarkShadow::Mark>& marks)
{
    if (from >= to)
        return;
    const auto mark = [&marks](qint32 start, qint32 end, int look) {
        if (look == 0 || start >= end)
            return;
        if (!marks.empty() && marks.back().to == start && marks.back().look == look)
            marks.back().to = end;
        else
            marks.push_back({ start, end, look });
    };
    QTextBlock block = document()->findBlock(from);
    qint32 number = block.blockNumber();
    for (; block.isValid(); block = block.next(), ++number) {
        const int start = block.position();
        if (start > to)
            break;
        const qint32 extra = m_lineBreaks.ExtraBefore(number);
        // The line break before a block carries the block's own format, the
        // one that typing into an empty line takes.
        if (number > 0 && start - 1 >= from && start - 1 < to) {
            const qint32 breakLength = 1 + extra - m_lineBreaks.ExtraBefore(number - 1);
            mark(start + extra - breakLength, start + extra,
                m_shadow.LookOfFormat(block.charFormatIndex(), block.charFormat()));
        }
        if (start >= to)
            break;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int fragmentStart = fragment.position();
            const int fragmentEnd = fragmentStart + fragment.length();
            if (fragmentEnd <= from)
                continue;
            if (fragmentStart >= to)
                break;
            mark(qMax(fragmentStart, from) + extra, qMin(fragmentEnd, to) + extra,
                m_shadow.LookOfFormat(fragment.charFormatIndex(), fragment.charFormat()));
        }
    }
}

void RichTextBox::ReadFirstBlockLook()
{
    const QTextBlock first = document()->firstBlock();
    m_firstBlockLook = m_shadow.LookOfFormat(first.charFormatIndex(), first.charFormat());
}

std::pair<qint32, qint32> RichTextBox::VisibleAnchorAndCaret() const
{
    const QTextCursor visible = textCursor();
    return { ToText(visible.anchor()), ToText(visible.position()) };
}

void RichTextBox::Undo()
{
    if (const std::optional<EditStep> step = m_history.TakeUndo()) {
        ApplyHistoryEdit(step->position, qint32(step->inserted.size()), step->removed,
            step->anchorBefore, step->caretBefore);
    }
}

void RichTextBox::Redo()
{
    if (const std::optional<EditStep> step = m_history.TakeRedo()) {
        ApplyHistoryEdit(step->position, qint32(step->removed.size()), step->inserted,
            step->anchorAfter, step->caretAfter);
    }
}

void RichTextBox::ReplaceOutside(qint32 Position, qint32 Length, const QString& Text)
{
    Flush();
    const qint32 size = qint32(m_text.size());
    qint32 from = qBound(0, Position, size);
    qint32 to = qint32(qBound(qint64(from), qint64(Position) + qMax(0, Length), qint64(size)));
    QString text = Text;
    if (InsideCrLf(m_text, from)) {
        --from;
        text.prepend(u'\r');
    }
    if (InsideCrLf(m_text, to)) {
        ++to;
        text.append(u'\n');
    }
    m_history.MoveWith(from, to - from, qint32(text.size()));
    ReplaceLines(from, to - from, text);
    // A link that the change cut keeps no look on the part left of it: the
    // lines it touched lose their looks.
    const int linesFrom = document()->findBlock(ToDocument(from)).position();
    const QTextBlock last = document()->findBlock(ToDocument(from + qint32(text.size())));
    const int linesTo = last.position() + last.length() - 1;
    {
        const QScopedValueRollback<bool> programWrite(m_programWrite, true);
        QTextCursor cursor(document());
        cursor.setPosition(linesFrom);
        cursor.setPosition(linesTo, QTextCursor::KeepAnchor);
        cursor.setCharFormat(QTextCharFormat());
    }
    const qint32 textFrom = ToText(linesFrom);
    const qint32 textTo = ToText(linesTo);
    std::vector<MarkShadow::Mark> fresh;
    ReadMarks(linesFrom, linesTo, fresh);
    m_shadow.Splice(textFrom, textTo - textFrom, textTo - textFrom, std::move(fresh));
    ReadFirstBlockLook();
    NoteBatchText();
}

void RichTextBox::ReplaceAsTyped(qint32 Position, qint32 Length, const QString& Text)
{
    if (isReadOnly())
        return;
    // One event of the widget, as a key that types over a selection: its
    // edit is the user's, and it is reported at its end.
    const QPointer<RichTextBox> self(this);
    BeginEvent(QEvent::KeyPress);
    const qint32 size = qint32(m_text.size());
    const qint32 from = qBound(0, Position, size);
    const qint32 to
        = qint32(qBound(qint64(from), qint64(Position) + qMax(0, Length), qint64(size)));
    QTextCursor cursor(document());
    cursor.setPosition(ToDocument(from));
    cursor.setPosition(ToDocument(to), QTextCursor::KeepAnchor);
    cursor.insertText(Text);
    setTextCursor(cursor);
    if (self)
        EndEvent(QEvent::KeyPress);
}

void RichTextBox::ReplaceAllAsEdit(const QString& Value)
{
    // The user's edit, which a control that takes none does not make.
    if (isReadOnly())
        return;
    Flush();
    if (SameText(m_text, Value))
        return;
    const QTextCursor visible = textCursor();
    EditStep step;
    step.position = 0;
    step.removed = m_text;
    step.inserted = Value;
    step.anchorBefore = ToText(visible.anchor());
    step.caretBefore = ToText(visible.position());
    // A step of its own, which no typing before or after joins.
    m_history.EndRun();
    m_history.Record(step, EditHistory::Kind::Other);
    m_history.EndRun();
    ApplyHistoryEdit(0, qint32(m_text.size()), Value, 0, 0);
    // Reported as the user's edit from the event loop, as an edit made
    // outside the widget's events is.
    if (m_eventDepth == 0)
        QCoreApplication::postEvent(this, new QEvent(BatchEventType()), Qt::HighEventPriority);
}

void RichTextBox::AppendOutside(const QString& Text)
{
    Flush();
    const qint32 end = qint32(m_text.size());
    if (end > 0 && !(m_text.at(end - 1) == u'\n' || m_text.at(end - 1) == u'\r'))
        throw std::logic_error("the text put after the text would join its last line");
    if (end > 0 && m_text.at(end - 1) == u'\r' && Text.startsWith(u'\n'))
        throw std::logic_error("the text put after the text would join its last line break");
    if (Text.isEmpty())
        return;
    LineBreaks::Kinds kinds;
    qint32 count = 0;
    const QString documentText = LineBreaks::DocumentTextOf(Text, kinds, count);
    const qint32 line = document()->blockCount() - 1;
    {
        const QScopedValueRollback<bool> programWrite(m_programWrite, true);
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(documentText, QTextCharFormat());
    }
    m_blockCount = document()->blockCount();
    m_lineBreaks.Replace(line, 0, count, kinds);
    m_history.MoveWith(end, 0, qint32(Text.size()));
    ReplaceText(end, 0, Text);
    m_shadow.Splice(end, 0, qint32(Text.size()), {});
    NoteBatchText();
}

void RichTextBox::ApplyHistoryEdit(
    qint32 position, qint32 length, const QString& text, qint32 anchor, qint32 caret)
{
    ReplaceLines(position, length, text);
    QTextCursor selection(document());
    selection.setPosition(ToDocument(anchor));
    selection.setPosition(ToDocument(caret), QTextCursor::KeepAnchor);
    {
        const QScopedValueRollback<bool> programWrite(m_programWrite, true);
        setTextCursor(selection);
    }
    // Reported as the user's edit once the key's event is over.
    m_historyApplied = true;
}

void RichTextBox::ReplaceLines(qint32 position, qint32 length, const QString& text)
{
    // The edit is widened over the line break on either side of it, so that
    // a CR and an LF that it brings together become one CR LF, and the halves
    // of one that it parts become two line breaks, in the document too.
    const auto at
        = [this](qint32 p) { return p >= 0 && p < m_text.size() ? m_text.at(p) : QChar(); };
    qint32 start = position;
    if (at(start - 1) == u'\n') {
        --start;
        if (at(start - 1) == u'\r')
            --start;
    } else if (at(start - 1) == u'\r') {
        --start;
    }
    qint32 end = position + length;
    if (at(end) == u'\r') {
        ++end;
        if (at(end) == u'\n')
            ++end;
    } else if (at(end) == u'\n') {
        ++end;
    }
    const QString replacement = m_text.mid(start, position - start) + text
        + m_text.mid(position + length, end - position - length);
    const int from = ToDocument(start);
    const int to = ToDocument(end);
    LineBreaks::Kinds kinds;
    qint32 count = 0;
    const QString documentText = LineBreaks::DocumentTextOf(replacement, kinds, count);
    const qint32 line = document()->findBlock(from).blockNumber();
    const qint32 removedBreaks = document()->findBlock(to).blockNumber() - line;
    {
        // Only what differs goes into the document: the line breaks that the
        // span was widened over mostly stay, and so does a caret beside them.
        const QScopedValueRollback<bool> programWrite(m_programWrite, true);
        QTextCursor cursor(document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        const QString held = cursor.selectedText().replace(kBlockBreak, u'\n');
        const UnchangedEnds same = UnchangedBetween(held, documentText);
        const qsizetype prefix = same.front;
        const qsizetype suffix = same.back;
        cursor.setPosition(from + int(prefix));
        cursor.setPosition(to - int(suffix), QTextCursor::KeepAnchor);
        cursor.insertText(
            documentText.mid(prefix, documentText.size() - prefix - suffix), QTextCharFormat());
    }
    m_blockCount = document()->blockCount();
    m_lineBreaks.Replace(line, removedBreaks, count, kinds);
    ReplaceText(start, end - start, replacement);
    std::vector<MarkShadow::Mark> fresh;
    ReadMarks(from, from + int(documentText.size()), fresh);
    m_shadow.Splice(start, end - start, qint32(replacement.size()), std::move(fresh));
    ReadFirstBlockLook();
}
