#include "platform/rich_text_box.h"

#include "platform/virtual_key.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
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

// Replaces count elements from at with fresh; the elements after them move
// once.
template <typename T>
void ReplaceRange(
    std::vector<T>& list, std::size_t at, std::size_t count, const std::vector<T>& fresh)
{
    const auto first = list.begin() + std::ptrdiff_t(at);
    if (fresh.size() > count)
        list.insert(first + std::ptrdiff_t(count), fresh.size() - count, T {});
    else
        list.erase(first + std::ptrdiff_t(fresh.size()), first + std::ptrdiff_t(count));
    std::copy(fresh.cbegin(), fresh.cend(), list.begin() + std::ptrdiff_t(at));
}

// The widget lays out a whole block on every change in it; a line longer than
// this is split into blocks by joints when it is written.
constexpr qsizetype kLongestBlock = 4096;

// Characters that the document would take for a block boundary or a frame
// edge; in the document they are shown as a replacement character, while the
// text keeps them.
bool IsDocumentBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == u'\xFDD0' || c == u'\xFDD1';
}

// A line break pasted or dropped, in any of its forms, as the one that the
// document makes a block boundary of.
QString WithPlainBreaks(const QString& value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\r') {
            if (i + 1 < value.size() && value.at(i + 1) == u'\n')
                ++i;
            text += u'\n';
        } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            text += u'\n';
        } else {
            text += c;
        }
    }
    return text;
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
{
    // The view rewrites the whole text after every edit, which would leave the
    // document's own history useless and growing; the control keeps its own.
    document()->setUndoRedoEnabled(false);
    // The right button belongs to the program; the widget shows no menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    m_looks.push_back(QTextCharFormat());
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

void RichTextBox::SetText(const QString& Value)
{
    if (!m_batchOpen)
        OpenBatch();
    // Formats meant for the old content go with it.
    m_formatWrites.clear();
    // The text that the control holds (the view writing it back) is known
    // already; another is looked through once.
    const bool held = Value.constData() == m_text.constData() && Value.size() == m_text.size();
    m_pendingHasCr = held ? m_crBreaks != 0 : Value.contains(u'\r');
    m_pendingText = Value;
    NoteBatchText();
    m_anchor = 0;
    m_caret = 0;
    if (!m_reportingChange)
        m_forgetHistory = true;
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
    const int oldLength = int(m_text.size()) - m_extraTotal;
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
    const qint32 block = document()->findBlock(position).blockNumber();
    const qint32 from = position + ExtraBefore(block);
    const qint32 removedLength = removed + ExtraBefore(block + removedBreaks) - ExtraBefore(block);

    // The span that the notice names may hold characters and line breaks
    // that the edit left alone, at either end: they keep their own kind,
    // joints included. Only the differing middle is the user's, and the line
    // breaks in it take the page's kind.
    const QString removedText = m_text.mid(from, removedLength);
    const auto sameCharacter = [](QChar shown, QChar held) {
        return held != u'\r' && held != u'\n'
            && (held == shown || (IsDocumentBreak(held) && shown == QChar::ReplacementCharacter));
    };
    qsizetype i = 0;
    qsizetype j = 0;
    qint32 k = 0;
    while (i < inserted.size()) {
        if (inserted.at(i) == kBlockBreak) {
            if (k == removedBreaks)
                break;
            const QString held = BreakText(KindOf(block + k));
            if (!QStringView(removedText).sliced(j).startsWith(held))
                break;
            j += held.size();
            ++k;
        } else if (j == removedText.size() || !sameCharacter(inserted.at(i), removedText.at(j))) {
            break;
        } else {
            ++j;
        }
        ++i;
    }
    qsizetype ie = inserted.size();
    qsizetype je = removedText.size();
    qint32 ke = removedBreaks;
    while (ie > i) {
        if (inserted.at(ie - 1) == kBlockBreak) {
            if (ke == k)
                break;
            const QString held = BreakText(KindOf(block + ke - 1));
            if (je - held.size() < j || !QStringView(removedText).first(je).endsWith(held))
                break;
            je -= held.size();
            --ke;
        } else if (je == j || !sameCharacter(inserted.at(ie - 1), removedText.at(je - 1))) {
            break;
        } else {
            --je;
        }
        --ie;
    }

    // A change of looks alone, which the widget makes on its own now and then
    // (a key that moves over a line break, a paste that inserts nothing):
    // the characters keep the looks that the program gave them.
    if (i == ie && j == je) {
        RestoreLooks(position, position + added, from, from + removedLength);
        return;
    }

    const qsizetype middleBreaks = QStringView(inserted).sliced(i, ie - i).count(kBlockBreak);
    const Break pageBreak = middleBreaks > 0 ? PageBreak() : Break::Lf;
    const bool keepMiddle = KeepsItsBreaks(QStringView(removedText).sliced(j, je - j), block + k,
        ke - k, QStringView(inserted).sliced(i, ie - i));
    Breaks kinds;
    for (qint32 n = 0; n < k; ++n) {
        if (const Break kind = KindOf(block + n); kind != Break::Lf)
            kinds.emplace_back(n, kind);
    }
    QString typed;
    typed.reserve(ie - i);
    qint32 ordinal = k;
    for (qsizetype x = i; x < ie; ++x) {
        if (inserted.at(x) != kBlockBreak) {
            typed += inserted.at(x);
            continue;
        }
        const Break kind = keepMiddle ? KindOf(block + ordinal) : pageBreak;
        typed += BreakText(kind);
        if (kind != Break::Lf)
            kinds.emplace_back(ordinal, kind);
        ++ordinal;
    }
    for (qint32 n = ke; n < removedBreaks; ++n) {
        if (const Break kind = KindOf(block + n); kind != Break::Lf)
            kinds.emplace_back(ordinal + (n - ke), kind);
    }
    const QString removedPart = removedText.mid(j, je - j);
    ReplaceText(from + qint32(j), qint32(je - j), typed);
    m_blockCount = blocks;
    ReplaceBreaks(block, removedBreaks, addedBreaks, kinds);
    inserted = removedText.left(j) + typed + removedText.mid(je);

    std::vector<Mark> fresh;
    ReadMarks(position, position + added, fresh);
    SpliceMarks(from, removedLength, qint32(inserted.size()), std::move(fresh));
    ReadFirstBlockLook();

    if (removedPart == typed)
        return;
    NoteUserStep(from + qint32(j), removedPart, typed);
    m_userEdited = true;
    // An edit made outside any event of the widget is reported from the event
    // loop, once the code that made it has returned.
    if (m_eventDepth == 0)
        QCoreApplication::postEvent(this, new QEvent(BatchEventType()), Qt::HighEventPriority);
}

void RichTextBox::NoteBatchText()
{
    m_batchLength = qint32(BatchText().size());
    m_batchHasCr = m_pendingText ? m_pendingHasCr : m_crBreaks != 0;
}

void RichTextBox::ReplaceText(qint32 position, qint32 length, const QString& text)
{
    const auto noted = qScopeGuard([this] { NoteBatchText(); });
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
    edited.reserve(m_text.size() - length + text.size());
    edited.append(held.first(position));
    edited.append(text);
    edited.append(held.sliced(position + length));
    m_text = std::move(edited);
}

bool RichTextBox::KeepsItsBreaks(
    QStringView held, qint32 firstBlock, qint32 breaks, QStringView shown) const
{
    // Two edits reported as one, with whole lines between them that neither
    // touched: as many line breaks as before, and the lines between the first
    // and the last of them, with those breaks, found unchanged in the text.
    // Then those line breaks, joints included, are the ones that were there.
    if (breaks < 2 || shown.count(kBlockBreak) != breaks)
        return false;
    QString between = BreakText(KindOf(firstBlock));
    qsizetype lineStart = shown.indexOf(kBlockBreak) + 1;
    for (qint32 n = 1; n < breaks; ++n) {
        const qsizetype lineEnd = shown.indexOf(kBlockBreak, lineStart);
        between += shown.sliced(lineStart, lineEnd - lineStart);
        between += BreakText(KindOf(firstBlock + n));
        lineStart = lineEnd + 1;
    }
    return held.contains(between);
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
    const auto first = std::partition_point(
        m_marks.cbegin(), m_marks.cend(), [textFrom](const Mark& m) { return m.to <= textFrom; });
    for (auto it = first; it != m_marks.cend() && it->from < textTo; ++it) {
        cursor.setPosition(ToDocument(qMax(it->from, textFrom)));
        cursor.setPosition(ToDocument(qMin(it->to, textTo)), QTextCursor::KeepAnchor);
        cursor.setCharFormat(m_looks[std::size_t(it->look)]);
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
    StepOverJoint(*e);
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

void RichTextBox::StepOverJoint(const QKeyEvent& e)
{
    // A joint holds no character of the text: Backspace just after one and
    // Delete just before one act on the character beyond it.
    const bool backspace = e.key() == Qt::Key_Backspace;
    if (!(backspace || e.key() == Qt::Key_Delete) || m_unevenBreaks == 0)
        return;
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return;
    const qint32 block = cursor.blockNumber();
    if (backspace && cursor.atBlockStart() && block > 0 && IsJoint(block - 1))
        cursor.movePosition(QTextCursor::PreviousCharacter);
    else if (!backspace && cursor.atBlockEnd() && IsJoint(block))
        cursor.movePosition(QTextCursor::NextCharacter);
    else
        return;
    setTextCursor(cursor);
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
    // Its line breaks become the page's own kind once they are in.
    QMimeData plain;
    plain.setText(WithPlainBreaks(source->text()));
    QPlainTextEdit::insertFromMimeData(&plain);
}

QMimeData* RichTextBox::createMimeDataFromSelection() const
{
    // The selection's own characters, no-break spaces included, which the
    // widget's plain-text rendering would turn into spaces.
    // Its line breaks are the text's own.
    const QTextCursor visible = textCursor();
    const qint32 from = ToText(visible.selectionStart());
    const qint32 to = ToText(visible.selectionEnd());
    auto* data = new QMimeData;
    data->setText(m_text.mid(from, to - from));
    return data;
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
    }
    if (keepView)
        verticalScrollBar()->setValue(qMin(firstLine, verticalScrollBar()->maximum()));
    else if (newText)
        verticalScrollBar()->setValue(0);
}

void RichTextBox::WriteBatch()
{
    // The writes' storage goes back for the next batch: a batch of links is
    // about as long as the one before.
    std::vector<FormatWrite> writes;
    writes.swap(m_formatWrites);
    const auto reuse = qScopeGuard([this, &writes] {
        writes.clear();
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
        } else if (m_forgetHistory) {
            // The handler of Change writing back the user's text keeps the
            // history; any other write starts it anew.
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
    WriteMarks(writes);
}

void RichTextBox::WriteWholeText(const QString& text)
{
    Breaks breaks;
    qint32 count = 0;
    const QString documentText = DocumentTextOf(text, breaks, count);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.insertText(documentText, QTextCharFormat());
    m_text = text;
    m_breaks.clear();
    m_extraTotal = 0;
    m_unevenBreaks = 0;
    m_crBreaks = 0;
    m_blockCount = 1;
    ReplaceBreaks(0, 0, count, breaks);
    m_blockCount = document()->blockCount();
    m_marks.clear();
    ReadFirstBlockLook();
    NoteBatchText();
}

void RichTextBox::WriteMarks(const std::vector<FormatWrite>& writes)
{
    // Most links are where they were, and the shadow already holds them
    // where the edit moved them: the writes are compared with it from both
    // ends, and only the middle between the equal starts and the equal ends
    // is walked.
    const auto same = [this](const FormatWrite& write, const Mark& mark) {
        return write.from == mark.from && write.to == mark.to
            && LookOfWrite(write.format) == mark.look;
    };
    const std::size_t shorter = qMin(writes.size(), m_marks.size());
    std::size_t prefix = 0;
    while (prefix < shorter && same(writes[prefix], m_marks[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix
        && same(writes[writes.size() - 1 - suffix], m_marks[m_marks.size() - 1 - suffix]))
        ++suffix;
    const std::size_t writesEnd = writes.size() - suffix;
    const std::size_t marksEnd = m_marks.size() - suffix;

    // The marks asked for in the middle: the writes that give a look.
    std::vector<Mark> target;
    target.reserve(writesEnd - prefix);
    for (std::size_t k = prefix; k < writesEnd; ++k) {
        if (const int look = LookOfWrite(writes[k].format); look != 0)
            target.push_back({ writes[k].from, writes[k].to, look });
    }

    // The spans where the looks asked for differ from the ones there, found by
    // walking both middles once.
    std::vector<Mark> changes;
    const auto change = [&changes](qint32 from, qint32 to, int look) {
        if (!changes.empty() && changes.back().to == from && changes.back().look == look)
            changes.back().to = to;
        else
            changes.push_back({ from, to, look });
    };
    constexpr qint32 kEnd = std::numeric_limits<qint32>::max();
    std::size_t i = 0;
    std::size_t j = prefix;
    qint32 at = prefix > 0 ? writes[prefix - 1].to : 0;
    while (i < target.size() || j < marksEnd) {
        while (i < target.size() && target[i].to <= at)
            ++i;
        while (j < marksEnd && m_marks[j].to <= at)
            ++j;
        const bool inTarget = i < target.size() && target[i].from <= at;
        const bool inMark = j < marksEnd && m_marks[j].from <= at;
        const qint32 wantedEnd
            = i < target.size() ? (inTarget ? target[i].to : target[i].from) : kEnd;
        const qint32 thereEnd = j < marksEnd ? (inMark ? m_marks[j].to : m_marks[j].from) : kEnd;
        const qint32 end = qMin(wantedEnd, thereEnd);
        if (end == kEnd)
            break;
        const int wanted = inTarget ? target[i].look : 0;
        const int there = inMark ? m_marks[j].look : 0;
        if (wanted != there)
            change(at, end, wanted);
        at = end;
    }
    for (const Mark& span : changes) {
        m_batchCursor.setPosition(ToDocument(span.from));
        m_batchCursor.setPosition(ToDocument(span.to), QTextCursor::KeepAnchor);
        m_batchCursor.setCharFormat(m_looks[std::size_t(span.look)]);
    }
    ReplaceRange(m_marks, prefix, marksEnd - prefix, target);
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
    m_lastWriteLook = LookIndex(FormatOf(format));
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
        m_marks.clear();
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
        std::vector<Mark> fresh;
        ReadMarks(ToDocument(from), ToDocument(to), fresh);
        SpliceMarks(from, to - from, to - from, std::move(fresh));
    }
}

qint32 RichTextBox::ExtraBefore(qint32 block) const
{
    const auto found = std::lower_bound(m_breaks.cbegin(), m_breaks.cend(), block,
        [](const BreakEntry& entry, qint32 b) { return entry.block < b; });
    return found == m_breaks.cend() ? m_extraTotal : found->extraBefore;
}

RichTextBox::Break RichTextBox::KindOf(qint32 block) const
{
    const auto found = std::lower_bound(m_breaks.cbegin(), m_breaks.cend(), block,
        [](const BreakEntry& entry, qint32 b) { return entry.block < b; });
    return found != m_breaks.cend() && found->block == block ? found->kind : Break::Lf;
}

bool RichTextBox::IsJoint(qint32 block) const
{
    return KindOf(block) == Break::Joint;
}

QString RichTextBox::BreakText(Break kind)
{
    switch (kind) {
    case Break::Lf:
        return QStringLiteral("\n");
    case Break::Cr:
        return QStringLiteral("\r");
    case Break::CrLf:
        return QStringLiteral("\r\n");
    case Break::Joint:
        break;
    }
    return QString();
}

qint32 RichTextBox::ToText(int position) const
{
    if (m_unevenBreaks == 0)
        return position;
    return position + ExtraBefore(document()->findBlock(position).blockNumber());
}

int RichTextBox::ToDocument(qint32 position) const
{
    if (m_unevenBreaks == 0)
        return position;
    // The last block whose text starts at or before the position.
    const QTextDocument* doc = document();
    const auto textStart = [&](qint32 block) {
        return doc->findBlockByNumber(block).position() + ExtraBefore(block);
    };
    qint32 low = 0;
    qint32 high = m_blockCount - 1;
    while (low < high) {
        const qint32 middle = low + (high - low + 1) / 2;
        if (textStart(middle) <= position)
            low = middle;
        else
            high = middle - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(low);
    // Between a CR and its LF: before the line break.
    return qMin(position - ExtraBefore(low), block.position() + block.length() - 1);
}

QString RichTextBox::DocumentTextOf(const QString& text, Breaks& breaks, qint32& count)
{
    count = 0;
    bool plain = true;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size() && plain; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n')
            lineStart = i + 1;
        plain = c != u'\r' && !IsDocumentBreak(c) && i - lineStart < kLongestBlock;
    }
    if (plain) {
        count = qint32(text.count(u'\n'));
        return text;
    }
    QString documentText;
    documentText.reserve(text.size() + text.size() / kLongestBlock + 1);
    qsizetype blockStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r') {
                const bool crLf = i + 1 < text.size() && text.at(i + 1) == u'\n';
                breaks.emplace_back(count, crLf ? Break::CrLf : Break::Cr);
                if (crLf)
                    ++i;
            }
            ++count;
            documentText += u'\n';
            blockStart = documentText.size();
            continue;
        }
        if (documentText.size() - blockStart == kLongestBlock) {
            // A joint after the last space near the end, so that the forced
            // break falls where the widget would wrap anyway; never inside a
            // surrogate pair.
            qsizetype at = documentText.size();
            for (qsizetype back = at; back > at - kLongestBlock / 8; --back) {
                if (documentText.at(back - 1) == u' ') {
                    at = back;
                    break;
                }
            }
            if (at == documentText.size() && documentText.at(at - 1).isHighSurrogate())
                --at;
            documentText.insert(at, u'\n');
            breaks.emplace_back(count++, Break::Joint);
            blockStart = at + 1;
        }
        documentText += IsDocumentBreak(c) ? QChar::ReplacementCharacter : c;
    }
    return documentText;
}

void RichTextBox::ReplaceBreaks(qint32 block, qint32 removed, qint32 added, const Breaks& kinds)
{
    if ((removed == 0 && added == 0) || (removed == added && kinds.empty() && m_breaks.empty()))
        return;
    const auto byBlock = [](const BreakEntry& entry, qint32 b) { return entry.block < b; };
    const auto low = std::lower_bound(m_breaks.begin(), m_breaks.end(), block, byBlock);
    const auto high = std::lower_bound(low, m_breaks.end(), block + removed, byBlock);
    const auto extra = [](Break kind) {
        return kind == Break::CrLf ? 1 : kind == Break::Joint ? -1 : 0;
    };
    const auto count = [this](Break kind, qint32 sign) {
        if (kind != Break::Cr)
            m_unevenBreaks += sign;
        if (kind == Break::Cr || kind == Break::CrLf)
            m_crBreaks += sign;
    };
    qint32 extraRemoved = 0;
    for (auto it = low; it != high; ++it) {
        extraRemoved += extra(it->kind);
        count(it->kind, -1);
    }
    const std::size_t at = std::size_t(low - m_breaks.begin());
    const std::size_t erased = std::size_t(high - low);
    const qint32 before = at == 0 ? 0 : m_breaks[at - 1].extraBefore + extra(m_breaks[at - 1].kind);
    std::vector<BreakEntry> fresh;
    fresh.reserve(kinds.size());
    qint32 sum = before;
    for (const auto& [index, kind] : kinds) {
        fresh.push_back({ block + index, kind, sum });
        sum += extra(kind);
        count(kind, 1);
    }
    ReplaceRange(m_breaks, at, erased, fresh);
    // The boundaries after the replaced ones move by the blocks and the extra
    // length that the replacement added.
    const qint32 shift = added - removed;
    const qint32 moved = sum - before - extraRemoved;
    for (std::size_t i = at + fresh.size(); i < m_breaks.size(); ++i) {
        m_breaks[i].block += shift;
        m_breaks[i].extraBefore += moved;
    }
    m_extraTotal += moved;
    NoteBatchText();
}

RichTextBox::Break RichTextBox::PageBreak() const
{
    const auto found = std::find_if(
        m_text.cbegin(), m_text.cend(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    if (found == m_text.cend() || *found == u'\n')
        return Break::Lf;
    return found + 1 != m_text.cend() && *(found + 1) == u'\n' ? Break::CrLf : Break::Cr;
}

int RichTextBox::LookIndex(const QTextCharFormat& format)
{
    const auto found = std::find(m_looks.cbegin(), m_looks.cend(), format);
    if (found != m_looks.cend())
        return int(found - m_looks.cbegin());
    m_looks.push_back(format);
    return int(m_looks.size() - 1);
}

int RichTextBox::LookOfFormat(int index, const QTextCharFormat& format)
{
    if (index < 0)
        return LookIndex(format);
    if (std::size_t(index) >= m_lookOfFormat.size())
        m_lookOfFormat.resize(std::size_t(index) + 1, -1);
    int& look = m_lookOfFormat[std::size_t(index)];
    if (look < 0)
        look = LookIndex(format);
    return look;
}

void RichTextBox::ReadMarks(int from, int to, std::vector<Mark>& marks)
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
        const qint32 extra = ExtraBefore(number);
        // The line break before a block carries the block's own format, the
        // one that typing into an empty line takes.
        if (number > 0 && start - 1 >= from && start - 1 < to) {
            const qint32 breakLength = 1 + extra - ExtraBefore(number - 1);
            mark(start + extra - breakLength, start + extra,
                LookOfFormat(block.charFormatIndex(), block.charFormat()));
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
                LookOfFormat(fragment.charFormatIndex(), fragment.charFormat()));
        }
    }
}

void RichTextBox::SpliceMarks(qint32 from, qint32 removed, qint32 added, std::vector<Mark> fresh)
{
    // The marks that the replaced span touches give way to what is there now;
    // the parts of them outside it stay, and the marks after it move along.
    const qint32 end = from + removed;
    const qint32 shift = added - removed;
    const auto first = std::partition_point(
        m_marks.begin(), m_marks.end(), [from](const Mark& m) { return m.to <= from; });
    const auto last
        = std::partition_point(first, m_marks.end(), [end](const Mark& m) { return m.from < end; });
    std::vector<Mark> replacement;
    if (first != last && first->from < from)
        replacement.push_back({ first->from, from, first->look });
    replacement.insert(replacement.end(), fresh.cbegin(), fresh.cend());
    if (first != last && (last - 1)->to > end)
        replacement.push_back({ end + shift, (last - 1)->to + shift, (last - 1)->look });
    if (shift != 0) {
        for (auto it = last; it != m_marks.end(); ++it) {
            it->from += shift;
            it->to += shift;
        }
    }
    ReplaceRange(
        m_marks, std::size_t(first - m_marks.begin()), std::size_t(last - first), replacement);
}

void RichTextBox::ReadFirstBlockLook()
{
    const QTextBlock first = document()->firstBlock();
    m_firstBlockLook = LookOfFormat(first.charFormatIndex(), first.charFormat());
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

    const int documentFrom = ToDocument(from);
    const int documentTo = ToDocument(to);
    Breaks kinds;
    qint32 count = 0;
    const QString documentText = DocumentTextOf(text, kinds, count);
    const qint32 block = document()->findBlock(documentFrom).blockNumber();
    const qint32 removedBreaks = document()->findBlock(documentTo).blockNumber() - block;
    int linesFrom = 0;
    int linesTo = 0;
    {
        const QScopedValueRollback<bool> programWrite(m_programWrite, true);
        QTextCursor cursor(document());
        cursor.setPosition(documentFrom);
        cursor.setPosition(documentTo, QTextCursor::KeepAnchor);
        cursor.insertText(documentText, QTextCharFormat());
        // A link that the change cut keeps no look on the part left of it.
        linesFrom = document()->findBlock(documentFrom).position();
        const QTextBlock last = document()->findBlock(documentFrom + int(documentText.size()));
        linesTo = last.position() + last.length() - 1;
        cursor.setPosition(linesFrom);
        cursor.setPosition(linesTo, QTextCursor::KeepAnchor);
        cursor.setCharFormat(QTextCharFormat());
    }
    ReplaceText(from, to - from, text);
    m_blockCount = document()->blockCount();
    ReplaceBreaks(block, removedBreaks, count, kinds);
    const qint32 textFrom = ToText(linesFrom);
    const qint32 textTo = ToText(linesTo);
    std::vector<Mark> fresh;
    ReadMarks(linesFrom, linesTo, fresh);
    SpliceMarks(textFrom, textTo - textFrom - (qint32(text.size()) - (to - from)),
        textTo - textFrom, std::move(fresh));
    ReadFirstBlockLook();
    NoteBatchText();
}

void RichTextBox::ApplyHistoryEdit(
    qint32 position, qint32 length, const QString& text, qint32 anchor, qint32 caret)
{
    // The step's own characters go back, line breaks and all.
    const int from = ToDocument(position);
    const int to = ToDocument(position + length);
    Breaks kinds;
    qint32 count = 0;
    const QString documentText = DocumentTextOf(text, kinds, count);
    const qint32 block = document()->findBlock(from).blockNumber();
    const qint32 removedBreaks = document()->findBlock(to).blockNumber() - block;
    {
        const QScopedValueRollback<bool> programWrite(m_programWrite, true);
        QTextCursor cursor(document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.insertText(documentText, QTextCharFormat());
    }
    ReplaceText(position, length, text);
    m_blockCount = document()->blockCount();
    ReplaceBreaks(block, removedBreaks, count, kinds);
    std::vector<Mark> fresh;
    ReadMarks(from, from + int(documentText.size()), fresh);
    SpliceMarks(position, length, qint32(text.size()), std::move(fresh));
    ReadFirstBlockLook();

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
