#include "editor/rich_text_box.h"
#include "editor_test_support.h"

#include "editor/rich_text.h"
#include "platform/code_page.h"
#include "platform/program_folder.h"
#include "store/page.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <QRandomGenerator>

#include <functional>
#include <stdexcept>

namespace {

void Settle()
{
    QCoreApplication::sendPostedEvents();
}

// A table of edits: the page's text, the selection the actions start from,
// the actions (as Act reads them) and the text they must make.
void AddEditColumns()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("expected");
}

// The wiki words of a text, as the page store finds them.
MatchList WikiWordsOf(const QString& text)
{
    static const QRegularExpression pattern(R"(\b(?:[A-Z][a-z]+){2,}\b)");
    MatchList matches;
    for (const QRegularExpressionMatch& m : pattern.globalMatch(text))
        matches.emplace_back(qint32(m.capturedStart()), qint32(m.capturedLength()), m.captured());
    return matches;
}

// Plays the program's part: records what the control reports and, when asked
// to, rewrites the text after each change as the program does.
class Handler final : public RichTextBoxEvents {
public:
    explicit Handler(RichTextBox& box) { m_view.SetRichTextBox(&box); }

    void Change() override
    {
        ++changes;
        texts.append(m_view.GetText());
        if (page)
            page->SetText(m_view.GetText());
        if (rewrite) {
            m_view.ClearFormatting();
            const QString text = m_view.GetText();
            // The page's own list, updated where the text changed, as the
            // program marks it.
            if (page && pageWikiWords)
                m_view.ShowHyperlinks(page->WikiWords());
            else
                m_view.ShowHyperlinks(pageWikiWords ? WikiWordsIn(text) : WikiWordsOf(text));
        }
    }
    void Click() override { clicks.append(m_view.Selection().GetStart() - 1); }
    void KeyDown(qint16& KeyCode, qint16& Shift) override
    {
        keys.append({ KeyCode, Shift });
        if (consumeKey && consumeKey(KeyCode, Shift))
            KeyCode = 0;
    }
    void MouseDown(qint16& Button, qint16& Shift, float, float) override
    {
        buttons.append({ Button, Shift });
        if (Button == consumeButton)
            Button = 0;
    }

    bool rewrite = true;
    // Where the program stores the text after each change, when it does.
    std::shared_ptr<Page> page;
    // The page store's own wiki words, as the program marks them.
    bool pageWikiWords = false;
    int changes = 0;
    QStringList texts;
    QList<int> clicks;
    QList<QPair<qint16, qint16>> keys;
    QList<QPair<qint16, qint16>> buttons;
    std::function<bool(qint16, qint16)> consumeKey;
    qint16 consumeButton = -1;

private:
    RichText m_view;
};

// The text as the widget's document holds it, each block boundary written as
// the given line break.
QString DocumentText(const RichTextBox& box, const QString& lineBreak)
{
    QString text = box.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, lineBreak);
    return text;
}

// A text with its line breaks spelt out, for messages.
QString Visible(QString text)
{
    return text.replace("\r", "<CR>").replace("\n", "<LF>");
}

// The line break that a page without one takes for the breaks typed into it:
// the system's own.
const QString kNativeBreak = QUILLORY_NATIVE_CRLF ? "\r\n" : "\n";

// The rows that a fresh load of the text shows: its lines, split at every
// CR LF, CR and LF, with the characters that the document would take for a
// boundary of its own shown as U+FFFD.
QStringList Rows(QString text)
{
    text.replace(QChar::ParagraphSeparator, QChar::ReplacementCharacter)
        .replace(u'\xFDD0', QChar::ReplacementCharacter)
        .replace(u'\xFDD1', QChar::ReplacementCharacter);
    static const QRegularExpression lineBreak("\r\n|\r|\n");
    return text.split(lineBreak);
}

// The rows that the widget's document holds: its blocks.
QStringList DocumentRows(const RichTextBox& box)
{
    QStringList rows;
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next())
        rows << block.text();
    return rows;
}

// The rows of a plain text editor's document at its width, each as its
// text, and the height of each line.
struct WrappedRows {
    QStringList rows;
    QList<qreal> lineHeights;
    bool operator==(const WrappedRows&) const = default;
};

WrappedRows WrappedRowsOf(const QPlainTextEdit& edit)
{
    WrappedRows wrapped;
    const QAbstractTextDocumentLayout* layout = edit.document()->documentLayout();
    qreal height = 0;
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        height += layout->blockBoundingRect(block).height();
        const QTextLayout* rows = block.layout();
        for (int i = 0; i < rows->lineCount(); ++i) {
            const QTextLine row = rows->lineAt(i);
            wrapped.rows << block.text().mid(row.textStart(), row.textLength());
        }
        wrapped.rows << "<line break>";
        wrapped.lineHeights << height;
        height = 0;
    }
    return wrapped;
}

// The first row where two lists of rows differ, for messages.
QString FirstDifference(const WrappedRows& shown, const WrappedRows& wanted)
{
    for (qsizetype i = 0; i < qMin(shown.rows.size(), wanted.rows.size()); ++i) {
        if (shown.rows[i] != wanted.rows[i])
            return QString("row %1 is \"%2\", not \"%3\"")
                .arg(i)
                .arg(shown.rows[i], wanted.rows[i]);
    }
    if (shown.rows.size() != wanted.rows.size())
        return QString("%1 rows, not %2").arg(shown.rows.size()).arg(wanted.rows.size());
    return shown.lineHeights == wanted.lineHeights ? QString() : QString("the lines' heights");
}

// Where a text position is in the document, counted along the text itself:
// a CR LF is one character there. A position between CR and LF is the CR's.
int DocumentPositionIn(const QString& text, qint32 position)
{
    int at = 0;
    for (qint32 i = 0; i < position && i < text.size(); ++i) {
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            if (i + 1 == position)
                break;
            ++i;
        }
        ++at;
    }
    return at;
}

// The kind of line break that the user's breaks take in the text: the
// text's first, or the system's own in a text without one.
QString PageBreakOf(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n')
            return "\n";
        if (text.at(i) == u'\r')
            return text.mid(i, 2) == "\r\n" ? "\r\n" : "\r";
    }
    return kNativeBreak;
}

// Text that the user puts between before and after, as the page comes to
// hold it: every line break, in any form, of the page's kind, but a CR that
// would stand just before an LF is an LF, and an LF just after a CR a CR,
// so that the rows stay those the user made.
QString AsInserted(QString typed, const QString& pageBreak, QChar before, QChar after)
{
    typed.replace("\r\n", "\n")
        .replace(u'\r', u'\n')
        .replace(QChar::LineSeparator, u'\n')
        .replace(QChar::ParagraphSeparator, u'\n');
    if (pageBreak == "\r\n")
        return typed.replace("\n", "\r\n");
    if (pageBreak == "\r") {
        typed.replace(u'\n', u'\r');
        for (qsizetype i = typed.size(); i-- > 0;) {
            const QChar next = i + 1 < typed.size() ? typed.at(i + 1) : after;
            if (typed.at(i) == u'\r' && next == u'\n')
                typed[i] = u'\n';
        }
        return typed;
    }
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar previous = i > 0 ? typed.at(i - 1) : before;
        if (typed.at(i) == u'\n' && previous == u'\r')
            typed[i] = u'\r';
    }
    return typed;
}

// What the user's own actions make of the text and the selection, worked out
// from the actions alone, with the undo steps as the user sees them: a run of
// typing, or of one deleting key, is one step; anything that moves the caret
// ends a run.
class UserModel {
public:
    enum class Kind { Typing, Backspace, Delete, Other };

    void Load(const QString& text, qint32 anchor, qint32 caret)
    {
        m_text = text;
        m_anchor = anchor;
        m_caret = caret;
        m_undo.clear();
        m_redo.clear();
        m_runOpen = false;
    }
    const QString& Text() const { return m_text; }
    qint32 From() const { return qMin(m_anchor, m_caret); }
    qint32 To() const { return qMax(m_anchor, m_caret); }
    QChar At(qint32 position) const
    {
        return position >= 0 && position < m_text.size() ? m_text.at(position) : QChar();
    }

    // The selection that writing a start and then a length gives: never
    // between a CR and its LF.
    void Select(qint32 start, qint32 length)
    {
        start = qMin(start, qint32(m_text.size()));
        if (InsideCrLf(start))
            --start;
        qint32 end = qMin(start + length, qint32(m_text.size()));
        if (InsideCrLf(end))
            ++end;
        MoveTo(start, end);
    }
    void ShiftRight()
    {
        if (m_caret < m_text.size())
            MoveTo(m_anchor, m_caret + (m_text.mid(m_caret, 2) == "\r\n" ? 2 : 1));
    }
    void Type(const QString& typed)
    {
        for (const QChar c : typed) {
            // A character typed over the same one changes no text: the
            // caret goes after it, and no step is made.
            if (To() - From() == 1 && m_text.at(From()) == c)
                MoveTo(To(), To());
            else
                Replace(From(), To(), c, Kind::Typing, false);
        }
    }
    void Insert(const QString& plain, Kind kind)
    {
        Replace(From(), To(), AsInserted(plain, PageBreakOf(m_text), At(From() - 1), At(To())),
            kind, false);
    }
    void Backspace()
    {
        if (From() != To())
            Replace(From(), To(), QString(), Kind::Backspace, false);
        else if (m_caret > 0)
            Replace(m_caret - (m_text.mid(m_caret - 2, 2) == "\r\n" ? 2 : 1), m_caret, QString(),
                Kind::Backspace, false);
    }
    void Delete()
    {
        if (From() != To())
            Replace(From(), To(), QString(), Kind::Delete, false);
        else if (m_caret < m_text.size())
            Replace(m_caret, m_caret + (m_text.mid(m_caret, 2) == "\r\n" ? 2 : 1), QString(),
                Kind::Delete, false);
    }
    // The selection dragged and dropped before at: moved, or copied. A move
    // leaves the moved text selected, a copy the caret after it.
    void Drag(qint32 at, bool copy)
    {
        const qint32 from = From();
        const qint32 to = To();
        if (!copy && at >= from && at <= to)
            return;
        const QString dropped
            = AsInserted(m_text.mid(from, to - from), PageBreakOf(m_text), At(at - 1), At(at));
        const Step before = Now();
        m_text.insert(at, dropped);
        if (copy) {
            m_anchor = m_caret = at + qint32(dropped.size());
        } else {
            const qint32 shift = at < from ? qint32(dropped.size()) : 0;
            m_text.remove(from + shift, to - from);
            const qint32 start = at < from ? at : at - (to - from);
            m_anchor = start;
            m_caret = start + qint32(dropped.size());
        }
        Record(before, Kind::Other);
    }
    void Undo()
    {
        m_runOpen = false;
        if (m_undo.empty())
            return;
        Step step = m_undo.back();
        m_undo.pop_back();
        m_text = step.before;
        m_anchor = step.anchorBefore;
        m_caret = step.caretBefore;
        m_redo.push_back(step);
    }
    void Redo()
    {
        m_runOpen = false;
        if (m_redo.empty())
            return;
        Step step = m_redo.back();
        m_redo.pop_back();
        m_text = step.after;
        m_anchor = step.anchorAfter;
        m_caret = step.caretAfter;
        m_undo.push_back(step);
    }

private:
    struct Step {
        QString before;
        qint32 anchorBefore = 0;
        qint32 caretBefore = 0;
        QString after;
        qint32 anchorAfter = 0;
        qint32 caretAfter = 0;
    };
    bool InsideCrLf(qint32 at) const { return At(at - 1) == u'\r' && At(at) == u'\n'; }
    Step Now() const { return { m_text, m_anchor, m_caret, {}, 0, 0 }; }
    void MoveTo(qint32 anchor, qint32 caret)
    {
        if (DocumentPositionIn(m_text, anchor) != DocumentPositionIn(m_text, m_anchor)
            || DocumentPositionIn(m_text, caret) != DocumentPositionIn(m_text, m_caret))
            m_runOpen = false;
        m_anchor = anchor;
        m_caret = caret;
    }
    void Replace(qint32 from, qint32 to, const QString& inserted, Kind kind, bool)
    {
        if (from == to && inserted.isEmpty())
            return;
        const Step before = Now();
        // A run goes on while nothing came between, and typing replaces no
        // selection.
        const bool joins = m_runOpen && kind == m_kind && !m_undo.empty()
            && !(kind == Kind::Typing && From() != To());
        m_text.replace(from, to - from, inserted);
        m_anchor = m_caret = from + qint32(inserted.size());
        // A deletion that leaves a CR just before an LF leaves the caret
        // after that one line break.
        if (InsideCrLf(m_caret))
            m_anchor = ++m_caret;
        if (joins) {
            m_undo.back().after = m_text;
            m_undo.back().anchorAfter = m_anchor;
            m_undo.back().caretAfter = m_caret;
            m_redo.clear();
            return;
        }
        Record(before, kind);
    }
    void Record(Step step, Kind kind)
    {
        step.after = m_text;
        step.anchorAfter = m_anchor;
        step.caretAfter = m_caret;
        if (step.before == step.after)
            return;
        m_undo.push_back(step);
        m_redo.clear();
        m_kind = kind;
        m_runOpen = kind != Kind::Other;
    }

    QString m_text;
    qint32 m_anchor = 0;
    qint32 m_caret = 0;
    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
    Kind m_kind = Kind::Other;
    bool m_runOpen = false;
};

} // namespace

class RichTextBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void TextReadsBackAsWritten_data();
    void TextReadsBackAsWritten();
    void SelectionWrites_data();
    void SelectionWrites();
    void NegativeSelectionIsAnError();
    void FormatWritesChangeOnlyTheSelectedLook_data();
    void FormatWritesChangeOnlyTheSelectedLook();
    void ProgramWritesReportNoChange();
    void EachUserEditReportsOneChange_data();
    void EachUserEditReportsOneChange();
    void PasteAndDropArePlainText_data();
    void PasteAndDropArePlainText();
    void TakenTextTellsWhatChanged_data();
    void TakenTextTellsWhatChanged();
    void CopyKeepsNoBreakSpaces();
    void KeyDownGivesVirtualKeyCodes_data();
    void KeyDownGivesVirtualKeyCodes();
    void ConsumedKeyIsNotApplied_data();
    void ConsumedKeyIsNotApplied();
    void MouseDownGivesButtons_data();
    void MouseDownGivesButtons();
    void ClickComesAfterTheCaretMoved();
    void ConsumedPressMovesNothingAndClicksNot();
    void RightButtonShowsNoMenu();
    void LinksFollowTheEdit_data();
    void LinksFollowTheEdit();
    void UndoTakesBackARunOfTypingAfterRewrites();
    void UndoStepsEndWhereTheCaretMoved();
    void UndoRestoresAReplacedSelection();
    void ReplaceAsTypedIsOneEditOfTheUser();
    void NewEditDropsRedo();
    void SetTextStartsTheHistoryAnew();
    void KeystrokeKeepsTheView();
    void NewTextShowsItsStart();
    void TextIsLaidOutAtTheWidthShown_data();
    void LooksAreReadAfreshAfterANewText();
    void TextIsLaidOutAtTheWidthShown();
    void LineBreaksKeepTheirKind_data();
    void LineBreaksKeepTheirKind();
    void LinkOnTheThirdLineOfACrLfPage();
    void LongLineIsOneRow_data();
    void LongLineIsOneRow();
    void EditsOfALongLineKeepTheText_data();
    void EditsOfALongLineKeepTheText();
    void LineBreaksNeverJoinANeighbour_data();
    void LineBreaksNeverJoinANeighbour();
    void HtmlOnlyClipboardPastesItsText_data();
    void HtmlOnlyClipboardPastesItsText();
    void DragMovesAndCopiesTheText_data();
    void DragMovesAndCopiesTheText();
    void RandomSessionsKeepTheUsersText_data();
    void RandomSessionsKeepTheUsersText();
    void OneNoticeForTwoEditsKeepsWhatLiesBetween_data();
    void OneNoticeForTwoEditsKeepsWhatLiesBetween();
    void ReloadKeepsTheView_data();
    void ReloadKeepsTheView();
    void ReloadKeepsWrappedLinesWhereTheyAreShown_data();
    void ReloadKeepsWrappedLinesWhereTheyAreShown();
    void LongLinesBehaveAsInAPlainEditor_data();
    void LongLinesBehaveAsInAPlainEditor();

private:
    void Type(const QString& keys);
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QPoint PointAt(int position) const;
    void Drop(const QMimeData& data, int position);
    void Act(const QString& action);
    void SetTextSelected(const QString& text, qint32 start, qint32 length);
    void DragSelection(int position, bool copy);
    void MakeBox(bool shown);
    QString Differs(const QString& expected) const;

    RichTextBox* m_box = nullptr;
    Handler* m_handler = nullptr;
};

void RichTextBoxTest::init()
{
    MakeBox(true);
}

// A new control of 400 by 300 pixels with its handler, shown or not yet.
void RichTextBoxTest::MakeBox(bool shown)
{
    delete m_box;
    delete m_handler;
    m_box = new RichTextBox;
    m_box->resize(400, 300);
    m_handler = new Handler(*m_box);
    m_box->SetEvents(m_handler);
    if (!shown)
        return;
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box));
    m_box->activateWindow();
    m_box->setFocus();
}

void RichTextBoxTest::cleanup()
{
    delete m_box;
    delete m_handler;
    m_box = nullptr;
    m_handler = nullptr;
}

void RichTextBoxTest::Type(const QString& keys)
{
    QTest::keyClicks(m_box, keys);
}

void RichTextBoxTest::Key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_box, key, modifiers);
}

QPoint RichTextBoxTest::PointAt(int position) const
{
    Settle();
    QTextCursor cursor(m_box->document());
    cursor.setPosition(position);
    const QRect rect = m_box->cursorRect(cursor);
    return QPoint(rect.left() + 1, rect.center().y());
}

// Drags data in from outside and drops it before the character at position.
void RichTextBoxTest::Drop(const QMimeData& data, int position)
{
    const QPoint at = PointAt(position);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_box->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_box->viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_box->viewport(), &drop);
}

void RichTextBoxTest::TextReadsBackAsWritten_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("CR LF is kept") << "a\r\nb"
                                   << "a\r\nb";
    QTest::newRow("lone CR is kept") << "a\rb"
                                     << "a\rb";
    QTest::newRow("LF CR is kept") << "a\n\rb"
                                   << "a\n\rb";
    QTest::newRow("breaks at both ends") << "\r\nab\n"
                                         << "\r\nab\n";
    QTest::newRow("mixed breaks") << "a\r\nb\nc\rd\r\n\r\n"
                                  << "a\r\nb\nc\rd\r\n\r\n";
    QTest::newRow("characters the document takes for breaks") << "a\u2029b\uFDD0c\u2028d"
                                                              << "a\u2029b\uFDD0c\u2028d";
    QTest::newRow("no-break space survives") << "a\u00A0b"
                                             << "a\u00A0b";
    QTest::newRow("tab and soft hyphen survive") << "a\tb\u00ADc"
                                                 << "a\tb\u00ADc";
}

void RichTextBoxTest::TextReadsBackAsWritten()
{
    QFETCH(QString, written);
    QFETCH(QString, read);
    m_box->SetText(written);
    QCOMPARE(m_box->GetText(), read);
    Settle();
    QCOMPARE(m_box->GetText(), read);
    // Positions count what the text counts: the caret can reach its end.
    m_box->SetSelStart(qint32(read.size()) + 5);
    QCOMPARE(m_box->GetSelStart(), qint32(read.size()));
    m_box->SetText(m_box->GetText());
    Settle();
    QCOMPARE(m_box->GetText(), read);
}

void RichTextBoxTest::SelectionWrites_data()
{
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<qint32>("readStart");
    QTest::addColumn<qint32>("readLength");
    QTest::newRow("caret at the start") << 0 << 0 << 0 << 0;
    QTest::newRow("span across the line break") << 2 << 3 << 2 << 3;
    QTest::newRow("start past the end") << 40 << 0 << 8 << 0;
    QTest::newRow("length past the end") << 5 << 40 << 5 << 3;
    QTest::newRow("caret between CR and LF goes before the CR") << 4 << 0 << 3 << 0;
    QTest::newRow("start between CR and LF goes before the CR") << 4 << 2 << 3 << 2;
    QTest::newRow("end between CR and LF goes after the LF") << 2 << 2 << 2 << 3;
}

void RichTextBoxTest::SelectionWrites()
{
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    QFETCH(qint32, readStart);
    QFETCH(qint32, readLength);
    m_box->SetText("abc\r\ndef");
    m_box->SetSelStart(start);
    m_box->SetSelLength(length);
    QCOMPARE(m_box->GetSelStart(), readStart);
    QCOMPARE(m_box->GetSelLength(), readLength);
    Settle();
    QCOMPARE(m_box->GetSelStart(), readStart);
    QCOMPARE(m_box->GetSelLength(), readLength);
    QCOMPARE(m_box->textCursor().selectionStart(), m_box->DocumentPosition(readStart));
    QCOMPARE(m_box->textCursor().selectionEnd(), m_box->DocumentPosition(readStart + readLength));
}

void RichTextBoxTest::NegativeSelectionIsAnError()
{
    m_box->SetText("abc");
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_box->SetSelStart(-1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_box->SetSelLength(-1));
}

void RichTextBoxTest::FormatWritesChangeOnlyTheSelectedLook_data()
{
    QTest::addColumn<quint32>("colour");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("0xFF0000 is blue") << quint32(0xFF0000) << QColor(0, 0, 255);
    QTest::newRow("0x0000FF is red") << quint32(0x0000FF) << QColor(255, 0, 0);
    QTest::newRow("0x123456") << quint32(0x123456) << QColor(0x56, 0x34, 0x12);
}

void RichTextBoxTest::FormatWritesChangeOnlyTheSelectedLook()
{
    QFETCH(quint32, colour);
    QFETCH(QColor, expected);
    m_box->SetText("one two three");
    m_box->SetSelStart(4);
    m_box->SetSelLength(3);
    m_box->SetSelColor(colour);
    m_box->SetSelUnderline(true);
    // With no selection, a format write changes nothing.
    m_box->SetSelStart(9);
    m_box->SetSelUnderline(true);
    m_box->SetSelColor(0x00FF00);
    Settle();

    QCOMPARE(m_box->GetText(), QString("one two three"));
    QCOMPARE(m_box->GetSelStart(), 9);
    for (int i = 0; i < 13; ++i) {
        QTextCursor cursor(m_box->document());
        cursor.setPosition(i + 1);
        const QTextCharFormat format = cursor.charFormat();
        const bool selected = i >= 4 && i < 7;
        QCOMPARE(format.fontUnderline(), selected);
        QCOMPARE(format.hasProperty(QTextFormat::ForegroundBrush), selected);
        if (selected)
            QCOMPARE(format.foreground().color(), expected);
    }
}

void RichTextBoxTest::ProgramWritesReportNoChange()
{
    RichText view;
    view.SetRichTextBox(m_box);
    view.SetText("FrontPage links to SandBox");
    Settle();
    view.ClearFormatting();
    view.ShowHyperlinks(WikiWordsOf(view.GetText()));
    view.SelectRange(view.Range(3, 4));
    Settle();
    m_box->SetText("");
    Settle();
    QCOMPARE(m_handler->changes, 0);
}

enum class Edit { TypeLetter, TypeOverSelection, Backspace, Delete, Enter, Paste, Cut, Drop };

void RichTextBoxTest::EachUserEditReportsOneChange_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("typing") << Edit::TypeLetter << "Hellox world";
    QTest::newRow("typing over a selection") << Edit::TypeOverSelection << "x world";
    QTest::newRow("backspace") << Edit::Backspace << "Hell world";
    QTest::newRow("delete") << Edit::Delete << "Helloworld";
    QTest::newRow("enter") << Edit::Enter << "Hello" + kNativeBreak + " world";
    QTest::newRow("paste") << Edit::Paste << "HelloFooBar world";
    QTest::newRow("cut") << Edit::Cut << " world";
    QTest::newRow("drop") << Edit::Drop << "HelloFooBar world";
}

void RichTextBoxTest::EachUserEditReportsOneChange()
{
    QFETCH(Edit, edit);
    QFETCH(QString, expected);
    m_box->SetText("Hello world");
    m_box->SetSelStart(5);
    QApplication::clipboard()->setText("FooBar");
    Settle();

    QMimeData dropped;
    switch (edit) {
    case Edit::TypeLetter:
        Type("x");
        break;
    case Edit::TypeOverSelection:
        Key(Qt::Key_Home, Qt::ShiftModifier);
        Type("x");
        break;
    case Edit::Backspace:
        Key(Qt::Key_Backspace);
        break;
    case Edit::Delete:
        Key(Qt::Key_Delete);
        break;
    case Edit::Enter:
        Key(Qt::Key_Return);
        break;
    case Edit::Paste:
        Key(Qt::Key_V, Qt::ControlModifier);
        break;
    case Edit::Cut:
        Key(Qt::Key_Home, Qt::ShiftModifier);
        Key(Qt::Key_X, Qt::ControlModifier);
        break;
    case Edit::Drop:
        dropped.setText("FooBar");
        Drop(dropped, 5);
        break;
    }
    Settle();

    QCOMPARE(m_handler->changes, 1);
    // Reported once the widget is done: the handler reads the edited text.
    QCOMPARE(m_handler->texts.value(0), expected);
    QCOMPARE(m_box->GetText(), expected);
}

void RichTextBoxTest::TakenTextTellsWhatChanged_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("known");
    // Edits: t typed at the caret (5), b backspace, p paste, z undo, o a
    // change outside at the start, a text put after the end, w the whole
    // text written anew.
    QTest::newRow("typing") << "Hello world"
                            << "t"
                            << "Hellox world" << true;
    QTest::newRow("backspace") << "Hello world"
                               << "b"
                               << "Hell world" << true;
    QTest::newRow("paste") << "Hello world"
                           << "p"
                           << "HelloFooBar world" << true;
    QTest::newRow("typing undone") << "Hello world"
                                   << "tz"
                                   << "Hello world" << true;
    QTest::newRow("far apart") << "Hello world"
                               << "ot"
                               << "Say Hellox world" << true;
    QTest::newRow("put after the end") << "Hello\n"
                                       << "a"
                                       << "Hello\nmore" << true;
    QTest::newRow("in CR LF lines") << "Hi\r\nthere\r\n"
                                    << "tb"
                                    << "Hi\r\nthere\r\n"
                                    << true;
    QTest::newRow("whole text anew") << "Hello world"
                                     << "tw"
                                     << "Other" << false;
}

// What the control says a text changed of the one taken before holds at its
// ends against the two texts themselves, and refers to that very text.
void RichTextBoxTest::TakenTextTellsWhatChanged()
{
    QFETCH(QString, start);
    QFETCH(QString, edits);
    QFETCH(QString, expected);
    QFETCH(bool, known);
    m_box->SetText(start);
    m_box->SetSelStart(5);
    QApplication::clipboard()->setText("FooBar");
    Settle();
    std::optional<TextSince> since;
    const QString before = m_box->TakeText(since);
    QVERIFY(!since);
    for (const QChar edit : edits) {
        switch (edit.unicode()) {
        case 't':
            Type("x");
            break;
        case 'b':
            Key(Qt::Key_Backspace);
            break;
        case 'p':
            Key(Qt::Key_V, Qt::ControlModifier);
            break;
        case 'z':
            Key(Qt::Key_Z, Qt::ControlModifier);
            break;
        case 'o':
            m_box->ReplaceOutside(0, 0, "Say ");
            break;
        case 'a':
            m_box->AppendOutside("more");
            break;
        case 'w':
            m_box->SetText("Other");
            break;
        }
        Settle();
    }
    const QString after = m_box->TakeText(since);
    QCOMPARE(after, expected);
    QCOMPARE(since.has_value(), known);
    if (!since)
        return;
    QCOMPARE(since->before.constData(), before.constData());
    const UnchangedEnds& same = since->same;
    QVERIFY(same.front >= 0 && same.back >= 0);
    QVERIFY(same.front + same.back <= std::min(before.size(), after.size()));
    QCOMPARE(after.first(same.front), before.first(same.front));
    QCOMPARE(after.last(same.back), before.last(same.back));
    // A take with no edit since changes nothing.
    m_box->TakeText(since);
    QVERIFY(since);
    QCOMPARE(since->same.front + since->same.back, after.size());
}

void RichTextBoxTest::PasteAndDropArePlainText_data()
{
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("paste HTML") << false << "text/html"
                                << QByteArray("<b style=\"color:red\">Bold</b>");
    QTest::newRow("paste Markdown") << false << "text/markdown" << QByteArray("**Bold**");
    QTest::newRow("drop HTML") << true << "text/html"
                               << QByteArray("<b style=\"color:red\">Bold</b>");
    QTest::newRow("drop Markdown") << true << "text/markdown" << QByteArray("**Bold**");
}

void RichTextBoxTest::PasteAndDropArePlainText()
{
    QFETCH(bool, drop);
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    m_handler->rewrite = false;
    m_box->SetText("ab");
    m_box->SetSelStart(1);
    // The rich form first, as a word processor offers it.
    auto* mime = new QMimeData;
    mime->setData(format, data);
    mime->setText("Bold");
    if (drop) {
        Drop(*mime, 1);
        delete mime;
    } else {
        QApplication::clipboard()->setMimeData(mime);
        Settle();
        Key(Qt::Key_V, Qt::ControlModifier);
    }
    Settle();

    QCOMPARE(m_box->GetText(), QString("aBoldb"));
    for (int i = 1; i <= 4; ++i) {
        QTextCursor cursor(m_box->document());
        cursor.setPosition(i + 1);
        QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Normal));
        QVERIFY(!cursor.charFormat().hasProperty(QTextFormat::ForegroundBrush));
    }
}

void RichTextBoxTest::CopyKeepsNoBreakSpaces()
{
    m_box->SetText("a\u00A0b\r\nc");
    m_box->SetSelStart(0);
    m_box->SetSelLength(6);
    Settle();
    Key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("a\u00A0b\r\nc"));
    Key(Qt::Key_End);
    Key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_box->GetText(), QString("a\u00A0b\r\nca\u00A0b\r\nc"));
}

void RichTextBoxTest::KeyDownGivesVirtualKeyCodes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("shift");
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << 8 << 0;
    QTest::newRow("return") << int(Qt::Key_Return) << 0 << 13 << 0;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 13 << 0;
    QTest::newRow("ctrl+enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 13 << 2;
    QTest::newRow("escape with every modifier")
        << int(Qt::Key_Escape) << int(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)
        << 27 << 7;
    QTest::newRow("letter is its capital") << int(Qt::Key_A) << 0 << 65 << 0;
    QTest::newRow("shift+letter") << int(Qt::Key_Q) << int(Qt::ShiftModifier) << 81 << 1;
    QTest::newRow("alt+digit") << int(Qt::Key_7) << int(Qt::AltModifier) << 55 << 4;
    QTest::newRow("ctrl+shift+z") << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                  << 90 << 3;
    QTest::newRow("left arrow") << int(Qt::Key_Left) << 0 << 37 << 0;
    QTest::newRow("delete") << int(Qt::Key_Delete) << 0 << 46 << 0;
    QTest::newRow("F5") << int(Qt::Key_F5) << 0 << 116 << 0;
    QTest::newRow("keypad digit") << int(Qt::Key_4) << int(Qt::KeypadModifier) << 100 << 0;
}

void RichTextBoxTest::KeyDownGivesVirtualKeyCodes()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, keyCode);
    QFETCH(int, shift);
    m_handler->consumeKey = [](qint16, qint16) { return true; };
    Key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The modifier keys come first, each with a KeyDown of its own.
    QVERIFY(!m_handler->keys.isEmpty());
    QCOMPARE(int(m_handler->keys.last().first), keyCode);
    QCOMPARE(int(m_handler->keys.last().second), shift);
}

void RichTextBoxTest::ConsumedKeyIsNotApplied_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ctrl+enter consumed")
        << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << "FrontPage";
    QTest::newRow("enter consumed") << int(Qt::Key_Return) << 0 << true << "FrontPage";
    QTest::newRow("enter passed on")
        << int(Qt::Key_Return) << 0 << false << "Front" + kNativeBreak + "Page";
    QTest::newRow("letter consumed") << int(Qt::Key_A) << 0 << true << "FrontPage";
    QTest::newRow("ctrl+backspace consumed")
        << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << true << "FrontPage";
    QTest::newRow("undo consumed")
        << int(Qt::Key_Z) << int(Qt::ControlModifier) << true << "FrontPage";
}

void RichTextBoxTest::ConsumedKeyIsNotApplied()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, consumed);
    QFETCH(QString, expected);
    // An edit first, so that there is something to undo; then the caret
    // between the two words.
    m_box->SetText("FrontPae");
    m_box->SetSelStart(7);
    Settle();
    Type("g");
    m_box->SetSelStart(5);
    Settle();
    m_handler->changes = 0;
    m_handler->consumeKey = [consumed](qint16 keyCode, qint16) {
        return consumed && keyCode != 0x10 && keyCode != 0x11;
    };

    Key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    Settle();

    QCOMPARE(m_box->GetText(), expected);
    QCOMPARE(m_handler->changes, consumed ? 0 : 1);
}

void RichTextBoxTest::MouseDownGivesButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("shift");
    QTest::newRow("left") << int(Qt::LeftButton) << 0 << 1 << 0;
    QTest::newRow("right with ctrl") << int(Qt::RightButton) << int(Qt::ControlModifier) << 2 << 2;
    QTest::newRow("middle with shift") << int(Qt::MiddleButton) << int(Qt::ShiftModifier) << 4 << 1;
}

void RichTextBoxTest::MouseDownGivesButtons()
{
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(int, code);
    QFETCH(int, shift);
    m_box->SetText("FrontPage");
    QTest::mousePress(
        m_box->viewport(), Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers), PointAt(3));
    QCOMPARE(m_handler->buttons.size(), 1);
    QCOMPARE(int(m_handler->buttons[0].first), code);
    QCOMPARE(int(m_handler->buttons[0].second), shift);
    QTest::mouseRelease(
        m_box->viewport(), Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers), PointAt(3));
}

void RichTextBoxTest::ClickComesAfterTheCaretMoved()
{
    m_box->SetText("see FrontPage now");
    QTest::mouseClick(m_box->viewport(), Qt::LeftButton, Qt::NoModifier, PointAt(7));
    QCOMPARE(m_handler->clicks, QList<int> { 7 });
    QTest::mouseClick(m_box->viewport(), Qt::RightButton, Qt::NoModifier, PointAt(2));
    QTest::mouseClick(m_box->viewport(), Qt::MiddleButton, Qt::NoModifier, PointAt(2));
    QCOMPARE(m_handler->clicks, QList<int> { 7 });
}

void RichTextBoxTest::ConsumedPressMovesNothingAndClicksNot()
{
    m_box->SetText("see FrontPage now");
    m_box->SetSelStart(1);
    m_handler->consumeButton = 1;
    QTest::mouseClick(m_box->viewport(), Qt::LeftButton, Qt::NoModifier, PointAt(7));
    Settle();
    QCOMPARE(m_box->GetSelStart(), 1);
    QVERIFY(m_handler->clicks.isEmpty());
}

void RichTextBoxTest::RightButtonShowsNoMenu()
{
    m_box->SetText("FrontPage");
    // Through the window, which turns a right click into a context-menu event.
    const QPoint at = m_box->viewport()->mapTo(m_box, PointAt(3));
    QTest::mouseClick(m_box->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QCOMPARE(m_handler->buttons.size(), 1);
}

void RichTextBoxTest::LinksFollowTheEdit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");
    QTest::newRow("space splits a link") << "see FrontPage now" << 9 << 0 << " ";
    QTest::newRow("typing at a link's end") << "see FrontPage" << 13 << 0 << "!";
    QTest::newRow("typing makes a link") << "see Front now" << 9 << 0 << "Page";
    QTest::newRow("line break before a link") << "a FrontPage" << 2 << int(Qt::Key_Return) << "";
    QTest::newRow("two links become one")
        << "FrontPage\nSandBox" << 10 << int(Qt::Key_Backspace) << "";
}

// With the program's rewrite after each change: afterwards exactly the wiki
// words of the edited text look like links.
void RichTextBoxTest::LinksFollowTheEdit()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(QString, typed);
    m_box->SetText(text);
    Settle();
    Type("x");
    Key(Qt::Key_Backspace);
    m_box->SetSelStart(caret);
    Settle();

    if (key != 0)
        Key(Qt::Key(key));
    Type(typed);
    Settle();

    const QString edited = m_box->GetText();
    QList<bool> inLink(edited.size(), false);
    for (const Match& match : WikiWordsOf(edited)) {
        for (int i = match.FirstIndex(); i < match.FirstIndex() + match.Length(); ++i)
            inLink[i] = true;
    }
    for (int i = 0; i < edited.size(); ++i) {
        if (edited.at(i) == u'\n' || edited.at(i) == u'\r')
            continue;
        QTextCursor cursor(m_box->document());
        cursor.setPosition(DocumentPositionIn(edited, i) + 1);
        const QTextCharFormat format = cursor.charFormat();
        QVERIFY2(format.fontUnderline() == inLink[i], qPrintable(QString("character %1").arg(i)));
        QCOMPARE(format.hasProperty(QTextFormat::ForegroundBrush), bool(inLink[i]));
    }
}

void RichTextBoxTest::UndoTakesBackARunOfTypingAfterRewrites()
{
    m_box->SetText("See here");
    m_box->SetSelStart(4);
    Settle();
    Type("FrontPage ");
    QCOMPARE(m_box->GetText(), QString("See FrontPage here"));
    const int typed = m_handler->changes;

    Key(Qt::Key_Z, Qt::ControlModifier);
    Settle();
    QCOMPARE(m_box->GetText(), QString("See here"));
    QCOMPARE(m_box->GetSelStart(), 4);
    QCOMPARE(m_handler->changes, typed + 1);

    Key(Qt::Key_Y, Qt::ControlModifier);
    Settle();
    QCOMPARE(m_box->GetText(), QString("See FrontPage here"));
    QCOMPARE(m_box->GetSelStart(), 14);
    QCOMPARE(m_handler->changes, typed + 2);

    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    Settle();
    QCOMPARE(m_box->GetText(), QString("See FrontPage here"));
    QCOMPARE(m_handler->changes, typed + 4);
}

void RichTextBoxTest::UndoStepsEndWhereTheCaretMoved()
{
    m_box->SetText("");
    Settle();
    Type("ab");
    Key(Qt::Key_Left);
    Type("c");
    Key(Qt::Key_End);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    QCOMPARE(m_box->GetText(), QString("a"));

    const QStringList expected { "acb", "ab", "" };
    for (const QString& text : expected) {
        Key(Qt::Key_Z, Qt::ControlModifier);
        Settle();
        QCOMPARE(m_box->GetText(), text);
    }
    const int changes = m_handler->changes;
    Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_handler->changes, changes);
}

void RichTextBoxTest::UndoRestoresAReplacedSelection()
{
    m_box->SetText("one two three");
    m_box->SetSelStart(4);
    m_box->SetSelLength(3);
    Settle();
    Type("2");
    QCOMPARE(m_box->GetText(), QString("one 2 three"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    Settle();
    QCOMPARE(m_box->GetText(), QString("one two three"));
    QCOMPARE(m_box->GetSelStart(), 4);
    QCOMPARE(m_box->GetSelLength(), 3);
}

// A completion puts its word in as the user's own edit: reported as any
// typing, undone in one step, the caret back where it was.
void RichTextBoxTest::ReplaceAsTypedIsOneEditOfTheUser()
{
    m_box->SetText("See gard\r\nhere");
    m_box->SetSelStart(8);
    Settle();
    const int changes = m_handler->changes;
    m_box->ReplaceAsTyped(4, 4, "GardenNotes");
    Settle();
    QCOMPARE(m_box->GetText(), QString("See GardenNotes\r\nhere"));
    QCOMPARE(m_box->GetSelStart(), 15);
    QCOMPARE(m_box->GetSelLength(), 0);
    QCOMPARE(m_handler->changes, changes + 1);
    QCOMPARE(m_handler->texts.last(), QString("See GardenNotes\r\nhere"));
    Type("!");
    QCOMPARE(m_box->GetText(), QString("See GardenNotes!\r\nhere"));

    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    Settle();
    QCOMPARE(m_box->GetText(), QString("See gard\r\nhere"));
    QCOMPARE(m_box->GetSelStart(), 8);

    m_box->setReadOnly(true);
    m_box->ReplaceAsTyped(4, 4, "GardenNotes");
    Settle();
    QCOMPARE(m_box->GetText(), QString("See gard\r\nhere"));
}

void RichTextBoxTest::NewEditDropsRedo()
{
    m_box->SetText("");
    Settle();
    Type("ab");
    Key(Qt::Key_Z, Qt::ControlModifier);
    Type("c");
    Key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(m_box->GetText(), QString("c"));
}

void RichTextBoxTest::SetTextStartsTheHistoryAnew()
{
    m_box->SetText("x");
    Settle();
    Type("ab");
    m_box->SetText("x");
    Settle();
    const int changes = m_handler->changes;
    Key(Qt::Key_Z, Qt::ControlModifier);
    Settle();
    QCOMPARE(m_box->GetText(), QString("x"));
    QCOMPARE(m_handler->changes, changes);
}

void RichTextBoxTest::KeystrokeKeepsTheView()
{
    QString text;
    for (int line = 0; line < 400; ++line)
        text += QString("Line %1 links to FrontPage and some long enough words to wrap SandBox\n")
                    .arg(line);
    m_box->SetText(text);
    Settle();
    m_box->verticalScrollBar()->setValue(m_box->verticalScrollBar()->maximum() / 2);
    Settle();
    const QPoint inView = m_box->viewport()->rect().center();
    QTest::mouseClick(m_box->viewport(), Qt::LeftButton, Qt::NoModifier, inView);
    const int topBefore = m_box->cursorForPosition(QPoint(2, 2)).position();
    const int scrollBefore = m_box->verticalScrollBar()->value();

    Type("x");
    Settle();

    QCOMPARE(m_handler->changes, 1);
    QCOMPARE(m_box->cursorForPosition(QPoint(2, 2)).position(), topBefore);
    QCOMPARE(m_box->verticalScrollBar()->value(), scrollBefore);
}

void RichTextBoxTest::NewTextShowsItsStart()
{
    m_box->SetText(QString("many\n").repeated(300));
    Settle();
    m_box->verticalScrollBar()->setValue(200);
    Settle();
    m_box->SetText(QString("other\n").repeated(300));
    Settle();
    QCOMPARE(m_box->cursorForPosition(QPoint(2, 2)).position(), 0);
    QCOMPARE(m_box->verticalScrollBar()->value(), 0);
}

void RichTextBoxTest::TextIsLaidOutAtTheWidthShown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shownFirst");
    const QString prose = "Notes about the RiverStone garden, planted before the rain came "
                          "and written down again";
    QTest::newRow("long page written before the control is shown")
        << (prose + "\n").repeated(300) << false;
    QTest::newRow("long page written into a shown control") << (prose + "\n").repeated(300) << true;
    QTest::newRow("short page written before the control is shown") << prose + "\nend" << false;
    // Fewer lines than the control shows, but wrapped into more rows: the
    // scroll bar comes only once they are laid out.
    QTest::newRow("few lines wrapped past the bottom, before shown")
        << (prose.repeated(12) + "\n").repeated(4) << false;
    QTest::newRow("few lines wrapped past the bottom, shown first")
        << (prose.repeated(12) + "\n").repeated(4) << true;
    QTest::newRow("CR LF page written before the control is shown")
        << (prose + "\r\n").repeated(300) << false;
}

// The control's document is laid out at the width of the viewport it is
// shown in, the scroll bar's or not, as Qt's own plain text editor lays out
// the same text, and scrolls to its end and its start as that one does:
// however the text went in, and after the control has been made narrower and
// wider again.
void RichTextBoxTest::TextIsLaidOutAtTheWidthShown()
{
    QFETCH(QString, text);
    QFETCH(bool, shownFirst);
    MakeBox(shownFirst);
    if (shownFirst)
        m_box->SetText("a short text first");
    Settle();
    m_box->SetText(text);
    if (!shownFirst) {
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_box));
    }
    Settle();

    QPlainTextEdit plain;
    plain.setFont(m_box->font());
    plain.resize(m_box->size());
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    plain.setPlainText(QString(text).replace("\r\n", "\n"));
    Settle();

    const auto rowsOfFirstLines = [](QPlainTextEdit& edit) {
        QStringList rows;
        const QAbstractTextDocumentLayout* layout = edit.document()->documentLayout();
        QTextBlock block = edit.document()->firstBlock();
        for (int line = 0; line < 30 && block.isValid(); ++line, block = block.next())
            rows << QString::number(layout->blockBoundingRect(block).height());
        return rows;
    };
    for (const int width : { 400, 300, 400 }) {
        m_box->resize(width, 300);
        plain.resize(width, 300);
        Settle();
        const QString where = QString("at %1 pixels").arg(width);
        QVERIFY2(m_box->viewport()->width() == plain.viewport()->width(), qPrintable(where));
        QVERIFY2(m_box->verticalScrollBar()->isVisible() == plain.verticalScrollBar()->isVisible(),
            qPrintable(where));
        QVERIFY2(rowsOfFirstLines(*m_box) == rowsOfFirstLines(plain), qPrintable(where));
        QVERIFY2(m_box->verticalScrollBar()->maximum() == plain.verticalScrollBar()->maximum(),
            qPrintable(where));
        // The end of the text scrolled into view, and back to the start.
        for (const auto move : { QTextCursor::End, QTextCursor::Start }) {
            m_box->moveCursor(move);
            plain.moveCursor(move);
            Settle();
            QVERIFY2(m_box->verticalScrollBar()->value() == plain.verticalScrollBar()->value()
                    && m_box->verticalScrollBar()->maximum()
                        == plain.verticalScrollBar()->maximum(),
                qPrintable(where + (move == QTextCursor::End ? ", at the end" : ", at the start")));
            QVERIFY2(m_box->viewport()->rect().contains(m_box->cursorRect()), qPrintable(where));
        }
    }
}

// A new text empties the document, which then numbers its formats anew: the
// looks that the control reads back from it are the new text's, not those
// that the same numbers stood for before.
void RichTextBoxTest::LooksAreReadAfreshAfterANewText()
{
    m_handler->rewrite = true;
    m_handler->pageWikiWords = true;
    RichText view;
    view.SetRichTextBox(m_box);
    view.SetText("FrontPage one");
    view.ShowHyperlinks(WikiWordsIn(view.GetText()));
    Settle();
    // Typing into the link makes the control read the link's look.
    m_box->SetSelStart(4);
    Type("x");
    Settle();
    // A new text whose first look other than the default only colours.
    view.SetText("SandBox two");
    m_box->SetSelStart(0);
    m_box->SetSelLength(7);
    m_box->SetSelColor(0x00FF00);
    Settle();
    m_box->SetSelStart(3);
    Type("y");
    Settle();
    const QString marks = MarksDifferFromAFreshMarking(*m_box);
    QVERIFY2(marks.isEmpty(), qPrintable(marks));
}

// One step of a scripted edit: "type:<text>", "enter", "shift-enter",
// "backspace", "delete", "paste:<text>", "undo" or "redo".
void RichTextBoxTest::Act(const QString& action)
{
    if (action.startsWith("type:")) {
        Type(action.mid(5));
    } else if (action == "enter") {
        Key(Qt::Key_Return);
    } else if (action == "shift-enter") {
        Key(Qt::Key_Return, Qt::ShiftModifier);
    } else if (action == "backspace") {
        Key(Qt::Key_Backspace);
    } else if (action == "delete") {
        Key(Qt::Key_Delete);
    } else if (action.startsWith("paste:")) {
        QApplication::clipboard()->setText(action.mid(6));
        Key(Qt::Key_V, Qt::ControlModifier);
    } else if (action == "cut") {
        Key(Qt::Key_X, Qt::ControlModifier);
    } else if (action == "ctrl-home") {
        Key(Qt::Key_Home, Qt::ControlModifier);
    } else if (action.startsWith("right:")) {
        for (int i = action.mid(6).toInt(); i > 0; --i)
            Key(Qt::Key_Right);
    } else if (action.startsWith("shift-right:")) {
        for (int i = action.mid(12).toInt(); i > 0; --i)
            Key(Qt::Key_Right, Qt::ShiftModifier);
    } else if (action == "undo") {
        Key(Qt::Key_Z, Qt::ControlModifier);
    } else if (action == "redo") {
        Key(Qt::Key_Y, Qt::ControlModifier);
    } else {
        QFAIL(qPrintable("unknown action " + action));
    }
    Settle();
}

// Gives the box text with the selection from start, length long, and lets
// its posted events run: where a table of edits starts.
void RichTextBoxTest::SetTextSelected(const QString& text, qint32 start, qint32 length)
{
    m_box->SetText(text);
    m_box->SetSelStart(start);
    m_box->SetSelLength(length);
    Settle();
}

void RichTextBoxTest::LineBreaksKeepTheirKind_data()
{
    AddEditColumns();
    QTest::newRow("LF: typing at the start")
        << "a\nb" << 0 << 0 << QStringList { "type:x" } << "xa\nb";
    QTest::newRow("CR LF: typing at the start")
        << "a\r\nb" << 0 << 0 << QStringList { "type:x" } << "xa\r\nb";
    QTest::newRow("CR LF: typing in the middle")
        << "ab\r\ncd\r\nef" << 5 << 0 << QStringList { "type:x" } << "ab\r\ncxd\r\nef";
    QTest::newRow("CR LF: typing at the end")
        << "ab\r\ncd\r\n"
        << 8 << 0 << QStringList { "type:xy" } << "ab\r\ncd\r\nxy";
    QTest::newRow("CR: typing after a break")
        << "a\rb" << 2 << 0 << QStringList { "type:x" } << "a\rxb";
    QTest::newRow("mixed: typing keeps every break")
        << "a\r\nb\nc\rd" << 8 << 0 << QStringList { "type:x" } << "a\r\nb\nc\rdx";
    QTest::newRow("CR LF: typing over a span across a break")
        << "ab\r\ncd" << 1 << 4 << QStringList { "type:x" } << "axd";
    QTest::newRow("mixed: typing over a span across two breaks")
        << "a\rb\r\nc" << 0 << 5 << QStringList { "type:x" } << "xc";
    QTest::newRow("LF: Enter") << "ab\ncd" << 1 << 0 << QStringList { "enter" } << "a\nb\ncd";
    QTest::newRow("CR LF: Enter") << "ab\r\ncd" << 1 << 0 << QStringList { "enter" }
                                  << "a\r\nb\r\ncd";
    QTest::newRow("CR: Enter") << "ab\rcd" << 1 << 0 << QStringList { "enter" } << "a\rb\rcd";
    QTest::newRow("mixed: Enter takes the first break's kind")
        << "a\r\nb\nc" << 6 << 0 << QStringList { "enter" } << "a\r\nb\nc\r\n";
    QTest::newRow("mixed, LF first: Enter makes LF")
        << "a\nb\r\nc" << 6 << 0 << QStringList { "enter" } << "a\nb\r\nc\n";
    QTest::newRow("CR LF: Shift+Enter")
        << "ab\r\ncd" << 1 << 0 << QStringList { "shift-enter" } << "a\r\nb\r\ncd";
    QTest::newRow("CR LF: Enter over a selection")
        << "ab\r\ncd" << 1 << 4 << QStringList { "enter" } << "a\r\nd";
    QTest::newRow("CR LF: paste of other breaks")
        << "ab\r\ncd" << 1 << 0 << QStringList { "paste:x\ny\r\nz\r" } << "ax\r\ny\r\nz\r\nb\r\ncd";
    QTest::newRow("LF: paste of CR LF lines")
        << "ab\ncd" << 1 << 0 << QStringList { "paste:x\r\ny" } << "ax\nyb\ncd";
    QTest::newRow("CR: paste over a span")
        << "ab\rcd" << 1 << 2 << QStringList { "paste:1\n2" } << "a1\r2cd";
    QTest::newRow("CR LF: backspace over a break")
        << "ab\r\ncd" << 4 << 0 << QStringList { "backspace" } << "abcd";
    QTest::newRow("CR: backspace over a break")
        << "ab\rcd" << 3 << 0 << QStringList { "backspace" } << "abcd";
    QTest::newRow("mixed: delete of a CR LF keeps the others")
        << "a\nb\r\nc\rd" << 3 << 0 << QStringList { "delete" } << "a\nbc\rd";
    QTest::newRow("CR LF: undo of a deleted break")
        << "ab\r\ncd" << 4 << 0 << QStringList { "backspace", "undo" } << "ab\r\ncd";
    QTest::newRow("mixed: undo of a replaced whole text")
        << "a\r\nb\nc\rd" << 0 << 8 << QStringList { "type:x", "undo" } << "a\r\nb\nc\rd";
    QTest::newRow("mixed: redo of a replaced whole text")
        << "a\r\nb\nc\rd" << 0 << 8 << QStringList { "type:x", "undo", "redo" } << "x";
    QTest::newRow("CR LF: undo of typing after Enter")
        << "ab\r\ncd" << 2 << 0 << QStringList { "enter", "type:xy", "undo" } << "ab\r\n\r\ncd";
    QTest::newRow("CR LF: undo twice, then redo")
        << "ab\r\ncd" << 2 << 0 << QStringList { "enter", "type:xy", "undo", "undo", "redo" }
        << "ab\r\n\r\ncd";
    QTest::newRow("CR: undo of a paste")
        << "ab\rcd" << 1 << 0 << QStringList { "paste:x\r\ny", "undo" } << "ab\rcd";
}

// An edit changes only the characters that it touches; the line breaks it
// makes take the page's kind, and undo and redo give back the exact text.
void RichTextBoxTest::LineBreaksKeepTheirKind()
{
    QFETCH(QString, text);
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    QFETCH(QStringList, actions);
    QFETCH(QString, expected);
    SetTextSelected(text, start, length);
    QCOMPARE(m_box->GetSelStart(), start);
    QCOMPARE(m_box->GetSelLength(), length);
    for (const QString& action : actions)
        Act(action);
    QCOMPARE(m_box->GetText(), expected);
    const QString lineBreak = expected.contains("\r\n") ? "\r\n"
        : expected.contains('\r')                       ? "\r"
                                                        : "\n";
    if (!(expected.contains('\n') && expected.contains('\r')) || lineBreak == "\r\n") {
        QString unmixed = expected;
        unmixed.replace("\r\n", "\n").replace('\r', '\n');
        QCOMPARE(DocumentText(*m_box, "\n"), unmixed);
    }
    QCOMPARE(m_handler->texts.isEmpty() ? text : m_handler->texts.last(), expected);
}

void RichTextBoxTest::LinkOnTheThirdLineOfACrLfPage()
{
    RichText view;
    view.SetRichTextBox(m_box);
    view.SetText("First line\r\nSecond line\r\nSee FrontPage here\r\n");
    view.ShowHyperlinks(WikiWordsIn(view.GetText()));
    Settle();
    const QTextBlock third = m_box->document()->findBlockByNumber(2);
    QCOMPARE(third.text(), QString("See FrontPage here"));
    for (int i = 0; i < third.length() - 1; ++i) {
        QTextCursor cursor(m_box->document());
        cursor.setPosition(third.position() + i + 1);
        const bool inWord = i >= 4 && i < 13;
        QVERIFY2(inWord ? IsLinkLook(cursor.charFormat()) : IsDefaultLook(cursor.charFormat()),
            qPrintable(QString("character %1 of the line").arg(i)));
    }
    QCOMPARE(view.RangeText(view.Range(30, 9)), QString("FrontPage"));
}

// Drags the selection, as the control's own drag data carries it, and drops
// it before the character at the document position: a move, or with Ctrl a
// copy.
void RichTextBoxTest::DragSelection(int position, bool copy)
{
    Key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QMimeData data;
    for (const QString& format : copied->formats())
        data.setData(format, copied->data(format));
    const QPoint at = PointAt(position);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    const Qt::KeyboardModifiers modifiers = copy ? Qt::ControlModifier : Qt::NoModifier;
    const Qt::DropAction action = copy ? Qt::CopyAction : Qt::MoveAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
    enter.setDropAction(action);
    QCoreApplication::sendEvent(m_box->viewport(), &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, modifiers);
    move.setDropAction(action);
    QCoreApplication::sendEvent(m_box->viewport(), &move);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, modifiers);
    drop.setDropAction(action);
    QCoreApplication::sendEvent(m_box->viewport(), &drop);
    Settle();
}

QString RichTextBoxTest::Differs(const QString& expected) const
{
    Settle();
    const QString text = m_box->GetText();
    if (text != expected) {
        qsizetype at = 0;
        while (at < text.size() && at < expected.size() && text.at(at) == expected.at(at))
            ++at;
        const qsizetype from = qMax(qsizetype(0), at - 20);
        return QString("from %1 the text is \"%2\", not \"%3\"")
            .arg(at)
            .arg(Visible(text.mid(from, 40)), Visible(expected.mid(from, 40)));
    }
    const QStringList rows = DocumentRows(*m_box);
    const QStringList wanted = Rows(expected);
    if (rows != wanted)
        return QString("the document shows %1 rows, a fresh load %2")
            .arg(rows.size())
            .arg(wanted.size());
    return QString();
}

void RichTextBoxTest::LongLineIsOneRow_data()
{
    QTest::addColumn<QString>("lineBreak");
    QTest::addColumn<QString>("filler");
    QTest::addColumn<int>("length");
    QTest::newRow("LF, a paragraph of 20,000 characters") << "\n"
                                                          << "some FrontPage words " << 20'000;
    QTest::newRow("CR LF, a paragraph of 20,000 characters") << "\r\n"
                                                             << "some FrontPage words " << 20'000;
    QTest::newRow("CR, one endless word") << "\r"
                                          << "abcdefghij" << 9'000;
}

// A line far longer than a screen is one block of the document: the keys
// that go to its end, or along it, go over every character and stop at no
// row that the text does not have.
void RichTextBoxTest::LongLineIsOneRow()
{
    QFETCH(QString, lineBreak);
    QFETCH(QString, filler);
    QFETCH(int, length);
    m_handler->pageWikiWords = true;
    const QString line = filler.repeated(length / int(filler.size()) + 1).left(length);
    QString expected = line + lineBreak + "next line";
    m_box->SetText(expected);
    QVERIFY2(Differs(expected).isEmpty(), qPrintable(Differs(expected)));
    QCOMPARE(m_box->document()->blockCount(), 2);

    m_box->setLineWrapMode(QPlainTextEdit::NoWrap);
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_End);
    QCOMPARE(m_box->GetSelStart(), qint32(length));
    Key(Qt::Key_Home);
    Key(Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(m_box->GetSelLength(), qint32(length));
    Key(Qt::Key_Home);
    for (int i = 0; i < 4100; ++i)
        Key(Qt::Key_Right);
    QCOMPARE(m_box->GetSelStart(), 4100);

    // Joining the lines with End and Delete takes the line break, no letter.
    Key(Qt::Key_End);
    Key(Qt::Key_Delete);
    expected = line + "next line";
    QVERIFY2(Differs(expected).isEmpty(), qPrintable(Differs(expected)));
    QVERIFY(MarksDifferFromAFreshMarking(*m_box).isEmpty());
}

void RichTextBoxTest::EditsOfALongLineKeepTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("expected");
    const QString a5000 = QString(5000, u'a');
    const QString tail = "\nTail\n";
    const QString deleted = QString(10, u'a') + "x" + QString(4989, u'a') + tail;
    const QStringList again { "ctrl-home", "right:10", "type:x" };
    QTest::newRow("Delete of the character at 4,096, then typing at the start")
        << a5000 + tail
        << QStringList { "ctrl-home", "right:4096", "shift-right:1", "delete" } + again << deleted;
    QTest::newRow("Shift+Right from 4,096, Backspace, then typing")
        << a5000 + tail
        << QStringList { "ctrl-home", "right:4096", "shift-right:1", "backspace" } + again
        << deleted;
    QTest::newRow("Shift+Right from 4,096, Ctrl+X, then typing")
        << a5000 + tail << QStringList { "ctrl-home", "right:4096", "shift-right:1", "cut" } + again
        << deleted;
    QString digits = QString("0123456789").repeated(1000);
    QString emptied = digits;
    emptied.remove(4095, 4097);
    emptied.insert(4095, "x");
    QTest::newRow("a 10,000-character line: 4,096 characters from 4,096 deleted, Backspace")
        << digits
        << QStringList { "ctrl-home", "right:4096", "shift-right:4096", "delete", "backspace",
               "type:x" }
        << emptied;
    QTest::newRow("Enter over a selection across 4,096")
        << a5000 << QStringList { "ctrl-home", "right:4000", "shift-right:201", "enter" }
        << QString(4000, u'a') + kNativeBreak + QString(799, u'a');
    QTest::newRow("a line break pasted over a selection across 4,096")
        << a5000 << QStringList { "ctrl-home", "right:4000", "shift-right:201", "paste:\n" }
        << QString(4000, u'a') + kNativeBreak + QString(799, u'a');
    QTest::newRow("CR LF: Enter over a selection across 4,096")
        << a5000 + "\r\nb" << QStringList { "ctrl-home", "right:4000", "shift-right:201", "enter" }
        << QString(4000, u'a') + "\r\n" + QString(799, u'a') + "\r\nb";
    QTest::newRow("characters after 4,096 deleted, then Backspace")
        << QString(4096, u'a') + QString(10, u'b') + "\nnext"
        << QStringList { "ctrl-home", "right:4096", "shift-right:10", "delete", "backspace" }
        << QString(4095, u'a') + "\nnext";
}

// Edits of a line longer than 4,096 characters, where a line once was split
// in the document: the text is what the keys made of it, and the document
// shows its lines.
void RichTextBoxTest::EditsOfALongLineKeepTheText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, actions);
    QFETCH(QString, expected);
    m_box->SetText(text);
    Settle();
    for (const QString& action : actions)
        Act(action);
    const QString differs = Differs(expected);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(m_handler->texts.last(), expected);
}

void RichTextBoxTest::LineBreaksNeverJoinANeighbour_data()
{
    AddEditColumns();
    QTest::newRow("CR page: Enter just before an LF makes an LF")
        << "x\ry\nz" << 3 << 0 << QStringList { "enter" } << "x\ry\n\nz";
    QTest::newRow("CR page: two line breaks pasted just before an LF")
        << "x\ry\nz" << 3 << 0 << QStringList { "paste:1\r\n\n" } << "x\ry1\n\n\nz";
    QTest::newRow("CR page: a line pasted just before an LF")
        << "x\ry\nz" << 3 << 0 << QStringList { "paste:\n1" } << "x\ry\r1\nz";
    QTest::newRow("LF page: Enter just after a CR makes a CR")
        << "a\nb\rc" << 4 << 0 << QStringList { "enter" } << "a\nb\r\rc";
    QTest::newRow("LF page: a paste that starts with a line break, after a CR")
        << "a\nb\rc" << 4 << 0 << QStringList { "paste:\n1\n2" } << "a\nb\r\r1\n2c";
    QTest::newRow("LF page: Enter over a selection after a CR")
        << "a\nb\rcd" << 4 << 1 << QStringList { "enter" } << "a\nb\r\rd";
    QTest::newRow("deleting the one character between CR and LF leaves one CR LF")
        << "x\ry\nz" << 2 << 0 << QStringList { "delete" } << "x\r\nz";
    QTest::newRow("the same with Backspace")
        << "x\ry\nz" << 3 << 0 << QStringList { "backspace" } << "x\r\nz";
    QTest::newRow("a selection between CR and LF deleted")
        << "ab\rcd\nef" << 3 << 2 << QStringList { "delete" } << "ab\r\nef";
    QTest::newRow("then typing after the CR LF")
        << "x\ry\nz" << 2 << 0 << QStringList { "delete", "type:q" } << "x\r\nqz";
    QTest::newRow("then Backspace takes the whole CR LF")
        << "x\ry\nz" << 2 << 0 << QStringList { "delete", "backspace" } << "xz";
    QTest::newRow("undo parts the CR LF again")
        << "x\ry\nz" << 2 << 0 << QStringList { "delete", "undo" } << "x\ry\nz";
    QTest::newRow("redo joins it again")
        << "x\ry\nz" << 2 << 0 << QStringList { "delete", "undo", "redo" } << "x\r\nz";
    QTest::newRow("no line break: Enter takes the system's kind")
        << "ab" << 1 << 0 << QStringList { "enter" } << "a" + kNativeBreak + "b";
    QTest::newRow("empty page: two Enters take the system's kind")
        << "" << 0 << 0 << QStringList { "enter", "type:x", "enter" }
        << kNativeBreak + "x" + kNativeBreak;
    QTest::newRow("no line break: a paste takes the system's kind")
        << "ab" << 1 << 0 << QStringList { "paste:1\r2\n3" }
        << "a1" + kNativeBreak + "2" + kNativeBreak + "3b";
    QTest::newRow("a page with an LF keeps LF")
        << "a\nb" << 3 << 0 << QStringList { "enter" } << "a\nb\n";
    QTest::newRow("a page with a CR LF keeps CR LF")
        << "a\r\nb" << 4 << 0 << QStringList { "enter" } << "a\r\nb\r\n";
}

// A line break that the user puts in takes the page's kind, or the system's
// in a page without one; it never forms one CR LF with the CR or LF beside
// it, and a deletion that brings a CR and an LF together leaves one line
// break, which the document shows as one, as a reload would.
void RichTextBoxTest::LineBreaksNeverJoinANeighbour()
{
    QFETCH(QString, text);
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    QFETCH(QStringList, actions);
    QFETCH(QString, expected);
    SetTextSelected(text, start, length);
    for (const QString& action : actions)
        Act(action);
    const QString differs = Differs(expected);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(m_handler->texts.last(), expected);
    QVERIFY(MarksDifferFromAFreshMarking(*m_box).isEmpty());
}

void RichTextBoxTest::HtmlOnlyClipboardPastesItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a bold word") << "ab"
                                 << "<b style=\"color:red\">Bold</b> word"
                                 << "aBold wordb";
    QTest::newRow("two paragraphs, CR LF page") << "a\r\nb"
                                                << "<p>One</p><p>Two</p>"
                                                << "a\r\nOne\r\nTwob";
}

// Some programs offer only HTML: its text goes in, plain.
void RichTextBoxTest::HtmlOnlyClipboardPastesItsText()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QFETCH(QString, expected);
    m_box->SetText(text);
    m_box->SetSelStart(qint32(text.size()) - 1);
    auto* mime = new QMimeData;
    mime->setHtml(html);
    QApplication::clipboard()->setMimeData(mime);
    Settle();
    Key(Qt::Key_V, Qt::ControlModifier);
    const QString differs = Differs(expected);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QVERIFY(MarksDifferFromAFreshMarking(*m_box).isEmpty());
}

void RichTextBoxTest::DragMovesAndCopiesTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("from");
    QTest::addColumn<qint32>("to");
    QTest::addColumn<qint32>("at");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a word moved on in its line")
        << "one two three" << 0 << 4 << 8 << false << "two one three";
    QTest::newRow("a word moved back in its line")
        << "one two three" << 8 << 13 << 4 << false << "one threetwo ";
    QTest::newRow("onto itself, nothing moves")
        << "one two three" << 4 << 8 << 6 << false << "one two three";
    QTest::newRow("a copy") << "one two three" << 0 << 4 << 8 << true << "one two one three";
    QTest::newRow("lines moved across lines of a mixed page")
        << "a\r\nb\nc\rd" << 0 << 4 << 7 << false << "\nc\ra\r\nbd";
    QTest::newRow("a line moved up, CR page") << "a\rb\rc" << 4 << 5 << 0 << false << "ca\rb\r";
    const QString line = QString("0123456789").repeated(600);
    QString moved = line;
    moved.remove(4000, 200);
    moved.insert(5800, line.mid(4000, 200));
    QTest::newRow("across 4,096 in a long line") << line << 4000 << 4200 << 6000 << false << moved;
    QString before = line + "\nend";
    QString movedUp = line.mid(4090, 10) + line.left(4090) + line.mid(4100) + "\nend";
    QTest::newRow("a selection holding 4,096 moved to the start")
        << before << 4090 << 4100 << 0 << false << movedUp;
}

// A text dragged within the page is moved, or copied with Ctrl: the text is
// the one the user made, whatever lies between, and its rows are the text's.
void RichTextBoxTest::DragMovesAndCopiesTheText()
{
    QFETCH(QString, text);
    QFETCH(qint32, from);
    QFETCH(qint32, to);
    QFETCH(qint32, at);
    QFETCH(bool, copy);
    QFETCH(QString, expected);
    m_box->SetText(text);
    m_box->SetSelStart(from);
    m_box->SetSelLength(to - from);
    Settle();
    DragSelection(DocumentPositionIn(text, at), copy);
    const QString differs = Differs(expected);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(m_handler->changes, expected == text ? 0 : 1);
    Key(Qt::Key_Z, Qt::ControlModifier);
    const QString undone = Differs(text);
    QVERIFY2(undone.isEmpty(), qPrintable("after undo: " + undone));
}

void RichTextBoxTest::RandomSessionsKeepTheUsersText_data()
{
    QTest::addColumn<QString>("lineBreak");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("shownLater");
    QTest::addColumn<bool>("resized");
    QTest::newRow("LF page") << "\n" << 1u << false << false;
    QTest::newRow("CR LF page") << "\r\n" << 2u << false << false;
    QTest::newRow("CR page") << "\r" << 3u << false << false;
    QTest::newRow("mixed page") << "mixed" << 4u << false << false;
    QTest::newRow("LF page, another session") << "\n" << 5u << false << false;
    QTest::newRow("CR LF page, another session") << "\r\n" << 6u << false << false;
    QTest::newRow("mixed page, another session") << "mixed" << 7u << false << false;
    // Undo of a deletion that joined a CR and an LF, once the view had
    // scrolled to the caret: the selection comes back.
    QTest::newRow("mixed page, a joining deletion undone") << "mixed" << 3005u << false << false;
    // The text goes in before the control is shown, and the control changes
    // its width now and then while the user works.
    QTest::newRow("LF page written before shown, resized") << "\n" << 8u << true << true;
    QTest::newRow("mixed page written before shown, resized") << "mixed" << 9u << true << true;
    QTest::newRow("CR LF page, resized") << "\r\n" << 10u << false << true;
}

// A session of the user's keys, pastes and drags and of the program's
// writes, in random order, on a page with long lines. After every step the
// control's text is the one that the actions made, worked out by the test
// from the actions alone; the document shows the rows that a fresh load of
// that text shows; the page file holds it; and the looks are those of
// marking every wiki word afresh.
void RichTextBoxTest::RandomSessionsKeepTheUsersText()
{
    QFETCH(QString, lineBreak);
    QFETCH(quint32, seed);
    QFETCH(bool, shownLater);
    QFETCH(bool, resized);
    if (shownLater)
        MakeBox(false);
    QRandomGenerator random(seed);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SetProgramFolderForTesting(folder.path());
    const auto resetFolder = qScopeGuard([] { SetProgramFolderForTesting(QString()); });
    auto page = std::make_shared<Page>();
    page->SetName("SessionPage");
    m_handler->page = page;
    m_handler->pageWikiWords = true;
    RichText view;
    view.SetRichTextBox(m_box);

    const QStringList kinds { "\n", "\r\n", "\r" };
    QString start;
    for (int line = 0; line < 10; ++line) {
        const QString lineText = line == 3 ? QString("long FrontPage line ").repeated(300)
            : line == 6                    ? QString("x").repeated(9000)
                                           : QString("Line %1 has SandBox").arg(line);
        const QString after
            = lineBreak == "mixed" ? kinds.at(random.bounded(int(kinds.size()))) : lineBreak;
        start += lineText + after;
    }
    // Short lines, where single characters stand between line breaks of
    // different kinds on a mixed page.
    for (int line = 0; line < 30; ++line) {
        start += QChar(u'a' + line % 26);
        start += lineBreak == "mixed" ? kinds.at(random.bounded(int(kinds.size()))) : lineBreak;
    }
    UserModel model;
    model.Load(start, 0, 0);
    view.SetText(start);
    view.ShowHyperlinks(WikiWordsIn(view.GetText()));
    Settle();
    if (shownLater) {
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_box));
        m_box->activateWindow();
        m_box->setFocus();
        Settle();
    }

    const QStringList pieces { "a", "Front", "Page", "Sand", "Box", " ", "x_1", "ToDo" };
    const QStringList pastes { "Pasted\nLines", "One\r\nTwo\r", "GardenNotes", "\n", "\r",
        "\r\n\n" };
    QString last;
    for (int step = 0; step < 400; ++step) {
        if (resized && step % 40 == 20) {
            m_box->resize(300 + (step * 37) % 160, 300);
            Settle();
        }
        const qint32 length = qint32(model.Text().size());
        const int choice = random.bounded(24);
        QString what;
        if (choice < 5) {
            what = pieces.at(random.bounded(int(pieces.size())));
            Type(what);
            model.Type(what);
        } else if (choice < 7) {
            what = "enter";
            Key(Qt::Key_Return, random.bounded(2) ? Qt::ShiftModifier : Qt::NoModifier);
            model.Insert("\n", UserModel::Kind::Other);
        } else if (choice < 9) {
            what = "backspace";
            Key(Qt::Key_Backspace);
            model.Backspace();
        } else if (choice < 11) {
            what = "delete";
            Key(Qt::Key_Delete);
            model.Delete();
        } else if (choice < 14) {
            // Often right beside a line break, where the kinds meet.
            qint32 from = qint32(random.bounded(length + 1));
            if (random.bounded(2)) {
                const qsizetype found = model.Text().indexOf(QRegularExpression("[\r\n]"), from);
                if (found >= 0)
                    from = qint32(found) + qint32(random.bounded(3)) - 1;
                from = qBound(0, from, length);
            }
            const qint32 n
                = qint32(random.bounded(qMin(random.bounded(2) ? 12 : 300, length - from) + 1));
            what = QString("select %1 %2").arg(from).arg(n);
            view.SelectRange(view.Range(from + 1, n));
            model.Select(from, n);
        } else if (choice < 15) {
            what = "shift-right";
            Key(Qt::Key_Right, Qt::ShiftModifier);
            model.ShiftRight();
        } else if (choice < 17) {
            const QString pasted = pastes.at(random.bounded(int(pastes.size())));
            what = "paste " + Visible(pasted);
            QApplication::clipboard()->setText(pasted);
            Key(Qt::Key_V, Qt::ControlModifier);
            model.Insert(pasted, UserModel::Kind::Other);
        } else if (choice < 19) {
            if (model.From() == model.To()) {
                const qint32 from = qint32(random.bounded(length));
                const qint32 n = qint32(random.bounded(qMin(40, length - from))) + 1;
                view.SelectRange(view.Range(from + 1, n));
                model.Select(from, n);
                Settle();
            }
            const bool copy = random.bounded(3) == 0;
            const qint32 at = qint32(random.bounded(length + 1));
            const int position = DocumentPositionIn(model.Text(), at);
            // Where the pointer lands on that position, as the user aims.
            const int hit = m_box->cursorForPosition(PointAt(position)).position();
            if (hit != position)
                continue;
            qint32 textAt = at;
            if (textAt > 0 && model.At(textAt - 1) == u'\r' && model.At(textAt) == u'\n')
                --textAt;
            what = QString("%1 %2 %3 to %4")
                       .arg(copy ? "drag-copy" : "drag-move")
                       .arg(model.From())
                       .arg(model.To())
                       .arg(textAt);
            DragSelection(position, copy);
            model.Drag(textAt, copy);
        } else if (choice < 21) {
            what = "undo";
            Key(Qt::Key_Z, Qt::ControlModifier);
            model.Undo();
        } else if (choice < 22) {
            what = "redo";
            Key(Qt::Key_Y, Qt::ControlModifier);
            model.Redo();
        } else {
            // The program writes the text, as a reload does: the same text or
            // one with a line added, the selection put back, the links marked.
            what = "reload";
            QString text = model.Text();
            if (random.bounded(2))
                text.insert(0, "Added by RiverStone" + PageBreakOf(text));
            const qint32 from = model.From();
            const qint32 n = model.To() - from;
            view.SetText(text);
            view.SelectRange(view.Range(qMin(from, qint32(text.size())) + 1, n));
            view.ShowHyperlinks(WikiWordsIn(view.GetText()));
            model.Load(text, 0, 0);
            model.Select(from, n);
            // What the reload read is what the file holds.
            page->SetText(text);
        }
        Settle();
        const QString context = QString("step %1 (%2) after %3").arg(step).arg(what, last);
        last = what;
        const QString differs = Differs(model.Text());
        QVERIFY2(differs.isEmpty(), qPrintable(context + ": " + differs));
        QVERIFY2(m_box->GetSelStart() == model.From()
                && m_box->GetSelLength() == model.To() - model.From(),
            qPrintable(QString("%1: selection %2 %3, not %4 %5")
                           .arg(context)
                           .arg(m_box->GetSelStart())
                           .arg(m_box->GetSelLength())
                           .arg(model.From())
                           .arg(model.To() - model.From())));
        const QString marks = MarksDifferFromAFreshMarking(*m_box);
        QVERIFY2(marks.isEmpty(), qPrintable(context + ": " + marks));
        QFile file(folder.path() + "/pages/SessionPage");
        if (file.open(QIODevice::ReadOnly)) {
            QVERIFY2(file.readAll() == EncodeCodePage(model.Text()),
                qPrintable(context + ": the page file holds another text"));
        } else {
            QVERIFY2(m_handler->changes == 0 || model.Text().isEmpty(),
                qPrintable(context + ": no page file"));
        }
    }
}

void RichTextBoxTest::OneNoticeForTwoEditsKeepsWhatLiesBetween_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF page") << "one\r\ntwo\r\nthree\r\nfour";
    QTest::newRow("mixed page") << "one\ntwo\r\nthree\rfour";
    QTest::newRow("long line") << QString("many words ").repeated(1500) + "\r\nend";
}

// The widget may report two edits of one action as a single change over the
// span from the first to the second. The characters and line breaks between
// them stay as they were.
void RichTextBoxTest::OneNoticeForTwoEditsKeepsWhatLiesBetween()
{
    QFETCH(QString, text);
    m_box->SetText(text);
    Settle();
    QTextDocument* document = m_box->document();
    const int firstEdit = 1;
    const int secondEdit = document->characterCount() - 3;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(secondEdit);
    cursor.insertText("Y");
    cursor.setPosition(firstEdit);
    cursor.setPosition(firstEdit + 1, QTextCursor::KeepAnchor);
    cursor.insertText("X");
    cursor.endEditBlock();
    Settle();

    QString expected = text;
    expected.insert(expected.size() - 2, "Y");
    expected.replace(1, 1, "X");
    QCOMPARE(m_box->GetText(), expected);
    QCOMPARE(m_handler->changes, 1);
    Key(Qt::Key_Z, Qt::ControlModifier);
    Settle();
    QCOMPARE(m_box->GetText(), text);
}

void RichTextBoxTest::ReloadKeepsTheView_data()
{
    QTest::addColumn<QString>("lineBreak");
    QTest::addColumn<int>("newLines");
    QTest::addColumn<bool>("restoreSelection");
    QTest::addColumn<int>("expectedFirstLine");
    QTest::newRow("same text, LF") << "\n" << 0 << true << 200;
    QTest::newRow("a line added above, CR LF") << "\r\n" << 1 << true << 200;
    QTest::newRow("much shorter text") << "\n" << -250 << true << -1;
    QTest::newRow("another page shows its start") << "\r\n" << 1 << false << 0;
}

// The program reloads the page shown: the text is written, the selection put
// back and the links marked in one batch. The first visible line stays, as
// far as the new text allows; a text written without its selection shows its
// start.
void RichTextBoxTest::ReloadKeepsTheView()
{
    QFETCH(QString, lineBreak);
    QFETCH(int, newLines);
    QFETCH(bool, restoreSelection);
    QFETCH(int, expectedFirstLine);
    RichText view;
    view.SetRichTextBox(m_box);
    QStringList lines;
    for (int line = 0; line < 300; ++line)
        lines << QString("Line %1 of the ReloadedPage").arg(line);
    view.SetText(lines.join(lineBreak));
    Settle();
    m_box->verticalScrollBar()->setValue(200);
    Settle();
    QCOMPARE(m_box->verticalScrollBar()->value(), 200);
    view.SelectRange(view.Range(qint32(view.GetText().indexOf("Line 210")) + 1, 0));
    Settle();
    QCOMPARE(m_box->verticalScrollBar()->value(), 200);

    if (newLines > 0)
        lines.insert(3, "A line written outside");
    else if (newLines < 0)
        lines.erase(lines.begin(), lines.begin() - newLines);
    const QString reloaded = lines.join(lineBreak);
    const ::Range saved = view.Selection();
    view.SetText(reloaded);
    if (restoreSelection) {
        const qint32 start = qMin(saved.GetStart(), qint32(reloaded.size()) + 1);
        view.SelectRange(view.Range(start, 0));
    }
    view.ShowHyperlinks(WikiWordsIn(view.GetText()));
    Settle();

    QCOMPARE(m_box->GetText(), reloaded);
    const int maximum = m_box->verticalScrollBar()->maximum();
    if (expectedFirstLine < 0)
        QCOMPARE(m_box->verticalScrollBar()->value(), qMin(200, maximum));
    else
        QCOMPARE(m_box->verticalScrollBar()->value(), expectedFirstLine);
    QVERIFY(MarksDifferFromAFreshMarking(*m_box).isEmpty());
}

void RichTextBoxTest::ReloadKeepsWrappedLinesWhereTheyAreShown_data()
{
    QTest::addColumn<bool>("lineAdded");
    QTest::newRow("same text") << false;
    QTest::newRow("a line added at the end") << true;
}

// Lines that wrap take a row each of the box only once they have been laid
// out, and a new text is laid out only where it is shown: a reload of text
// that changed below the view must leave the view, and the caret in it, as
// they were, whatever was laid out before.
void RichTextBoxTest::ReloadKeepsWrappedLinesWhereTheyAreShown()
{
    QFETCH(bool, lineAdded);
    RichText view;
    view.SetRichTextBox(m_box);
    QStringList lines;
    for (int line = 0; line < 300; ++line)
        lines << QString("Line %1 of the ReloadedPage, long enough that the box shows it on "
                         "more than one row of its width")
                     .arg(line);
    view.SetText(lines.join('\n'));
    Settle();
    // The start was shown, and laid out; the view goes further down.
    m_box->verticalScrollBar()->setValue(200);
    Settle();
    const QTextCursor middle = m_box->cursorForPosition(m_box->viewport()->rect().center());
    view.SelectRange(view.Range(qint32(middle.block().position()) + 1, 0));
    Settle();
    const QRect before = m_box->cursorRect();
    QVERIFY(m_box->viewport()->rect().contains(before));

    if (lineAdded)
        lines << "A line written outside";
    const QString reloaded = lines.join('\n');
    const ::Range saved = view.Selection();
    view.SetText(reloaded);
    view.SelectRange(view.Range(saved.GetStart(), 0));
    view.ShowHyperlinks(WikiWordsIn(view.GetText()));
    Settle();

    QCOMPARE(m_box->GetText(), reloaded);
    QCOMPARE(m_box->cursorRect(), before);
}

namespace {

// The text with each CR LF, as a plain editor holds it, an LF.
QString OneKindOfBreak(QString text)
{
    return text.replace("\r\n", "\n");
}

// The looks the program gives the text, given to a plain editor's document.
void MarkWikiWords(QPlainTextEdit& edit)
{
    QTextCursor cursor(edit.document());
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(QTextCharFormat());
    QTextCharFormat link;
    link.setFontUnderline(true);
    link.setForeground(QColor(0, 0, 255));
    for (const Match& match : WikiWordsIn(edit.toPlainText())) {
        cursor.setPosition(match.FirstIndex());
        cursor.setPosition(match.FirstIndex() + match.Length(), QTextCursor::KeepAnchor);
        cursor.setCharFormat(link);
    }
}

// Where an editor draws the start of its text, to the fraction of a pixel,
// with rows all as high as the first.
template <typename Edit> qreal DrawnAt(const Edit& edit)
{
    const QTextBlock top = edit.firstVisibleBlock();
    const QTextBlock first = edit.document()->firstBlock();
    edit.document()->documentLayout()->blockBoundingRect(first);
    const qreal rowHeight = first.layout()->lineAt(0).height();
    return edit.contentOffset().y() - top.firstLineNumber() * rowHeight;
}

// A control and a plain editor that tell where they draw their text.
class OffsetBox final : public RichTextBox {
public:
    using QPlainTextEdit::contentOffset;
    using QPlainTextEdit::firstVisibleBlock;
};

class OffsetEdit final : public QPlainTextEdit {
public:
    using QPlainTextEdit::contentOffset;
    using QPlainTextEdit::firstVisibleBlock;
};

// A selection painted the same in an active and an inactive window, and no
// caret, so that two windows' pictures can be compared.
void PaintAlike(QPlainTextEdit& edit)
{
    QPalette palette = edit.palette();
    for (const auto role : { QPalette::Highlight, QPalette::HighlightedText }) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    edit.setPalette(palette);
    edit.setCursorWidth(0);
}

// Prose with links, a word longer than a row, runs of spaces and punctuation
// that lines break around.
QString LongParagraph(QRandomGenerator& random, int length)
{
    const QStringList words { "the", "garden", "RiverStone", "was", "planted", "before", "rain",
        "(again)", "FrontPage", "notes", "2024,", "well-kept", "\"quoted\"", "a", "x_1",
        "wildflowers", "SandBox" };
    QString text;
    while (text.size() < length) {
        text += random.bounded(40) == 0 ? QString("supercalifragilistic").repeated(4)
                                        : words.at(random.bounded(int(words.size())));
        text += random.bounded(12) == 0 ? "  " : " ";
    }
    return text;
}

} // namespace

void RichTextBoxTest::LongLinesBehaveAsInAPlainEditor_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("width");
    QTest::newRow("400 pixels") << 11u << 400;
    QTest::newRow("300 pixels") << 12u << 300;
    QTest::newRow("517 pixels") << 13u << 517;
    QTest::newRow("400 pixels, another session") << 14u << 400;
    QTest::newRow("a narrow one") << 15u << 190;
    // More sessions, each at a width of its own, when asked for: a change
    // to the layout is tried against many more than the table.
    const int more = qEnvironmentVariableIntValue("QUILLORY_MORE_SESSIONS");
    for (quint32 seed = 100; seed < 100u + quint32(qMax(0, more)); ++seed)
        QTest::newRow(qPrintable(QString("session %1").arg(seed)))
            << seed << int(180 + seed * 37 % 360);
}

// The user's keys, clicks, drags, copies and pastes in long lines do what
// they do in Qt's own plain text editor with the same text at the same width: after every step both
// hold the same text in the same rows, the caret and the selection at the same place, the view
// scrolled as far, the caret drawn at the same point; and now and then both
// look the same to the pixel. Undo, reloads and changes made outside the
// editor, which the plain editor has no part in, are given to it as the
// control shows them, and the width changes, wrapping stops and starts.
void RichTextBoxTest::LongLinesBehaveAsInAPlainEditor()
{
    // Enough steps for keys, clicks and edits to meet at the ends of rows
    // and lines many times over; the whole table runs within the time a
    // test function is given under the sanitizers.
    constexpr int kSteps = 150;
    QFETCH(quint32, seed);
    QFETCH(int, width);
    QRandomGenerator random(seed);
    // A click right after a double click selects whole lines, as long as the
    // clicks come that quickly: a long wait makes it so for both editors,
    // however long each takes.
    const int doubleClickInterval = QApplication::doubleClickInterval();
    QApplication::setDoubleClickInterval(60'000);
    const auto restore = qScopeGuard(
        [doubleClickInterval] { QApplication::setDoubleClickInterval(doubleClickInterval); });
    delete m_box;
    delete m_handler;
    auto* box = new OffsetBox;
    m_box = box;
    m_handler = new Handler(*m_box);
    m_box->SetEvents(m_handler);
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box));
    m_box->activateWindow();
    m_box->setFocus();
    m_handler->pageWikiWords = true;
    RichText view;
    view.SetRichTextBox(m_box);
    OffsetEdit twin;
    for (QPlainTextEdit* edit :
        { static_cast<QPlainTextEdit*>(m_box), static_cast<QPlainTextEdit*>(&twin) }) {
        edit->setFont(m_box->font());
        edit->resize(width, 300);
        PaintAlike(*edit);
    }
    twin.show();
    QVERIFY(QTest::qWaitForWindowExposed(&twin));

    QString text = "A short first line\n" + LongParagraph(random, 2500) + "\nshort\n\n"
        + LongParagraph(random, 1200) + "\n" + LongParagraph(random, 700) + "\nlast line";
    view.SetText(text);
    view.ShowHyperlinks(WikiWordsIn(view.GetText()));
    Settle();
    // The widget draws a row a pixel lower when it was scrolled to from
    // above than from below, which depends on all the scrolling before. Where
    // the two editors were not scrolled alike (the plain editor taking the
    // control's text, or a new width, laid out by each in its own steps), the
    // plain editor comes to the control's row as the control did, if it
    // can; until they draw their first rows alike again, the caret's place
    // and the pictures are not compared.
    bool scrolledAlike = true;
    const auto alike = [&] { return DrawnAt(*box) == DrawnAt(twin); };
    const auto comeFromAlike = [&] {
        // Both count each block they have not laid out as one row, and keep
        // their first row by that count: all laid out, they scroll alike.
        WrappedRowsOf(*m_box);
        WrappedRowsOf(twin);
        // The plain editor reaches its scroll bar's end anew only when told
        // of a new size, which its layout tells of wider lines alone: a
        // resize to the same size tells it.
        QResizeEvent sameSize(twin.size(), twin.size());
        QCoreApplication::sendEvent(&twin, &sameSize);
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        const int value = m_box->verticalScrollBar()->value();
        if (twin.verticalScrollBar()->value() == value) {
            for (const int from : { value, value + 1, value - 1 }) {
                twin.verticalScrollBar()->setValue(from);
                twin.verticalScrollBar()->setValue(value);
                Settle();
                if (alike())
                    break;
            }
        }
        scrolledAlike = alike();
    };
    // The plain editor takes the control's text, selection and view.
    bool followed = false;
    bool pressedAlike = true;
    const auto follow = [&] {
        followed = true;
        pressedAlike = false;
        Settle();
        WrappedRowsOf(*m_box);
        Settle();
        twin.setPlainText(m_box->GetText());
        MarkWikiWords(twin);
        WrappedRowsOf(twin);
        // The column that Up and Down keep is told in whole pixels only:
        // both keep that much.
        QTextCursor shown = m_box->textCursor();
        shown.setVerticalMovementX(shown.verticalMovementX());
        m_box->setTextCursor(shown);
        QTextCursor cursor(twin.document());
        cursor.setPosition(shown.anchor());
        cursor.setPosition(shown.position(), QTextCursor::KeepAnchor);
        cursor.setVerticalMovementX(shown.verticalMovementX());
        twin.setTextCursor(cursor);
        twin.verticalScrollBar()->setValue(m_box->verticalScrollBar()->value());
        comeFromAlike();
    };
    follow();

    struct KeyPress {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const std::vector<KeyPress> moves { { Qt::Key_Left, {} }, { Qt::Key_Right, {} },
        { Qt::Key_Up, {} }, { Qt::Key_Down, {} }, { Qt::Key_Home, {} }, { Qt::Key_End, {} },
        { Qt::Key_PageUp, {} }, { Qt::Key_PageDown, {} }, { Qt::Key_Left, Qt::ControlModifier },
        { Qt::Key_Right, Qt::ControlModifier }, { Qt::Key_Home, Qt::ControlModifier },
        { Qt::Key_End, Qt::ControlModifier }, { Qt::Key_Up, Qt::ControlModifier },
        { Qt::Key_Down, Qt::ControlModifier } };
    const std::vector<KeyPress> edits { { Qt::Key_Backspace, {} }, { Qt::Key_Delete, {} },
        { Qt::Key_Return, {} }, { Qt::Key_Space, {} }, { Qt::Key_X, {} },
        { Qt::Key_Delete, Qt::ControlModifier }, { Qt::Key_V, Qt::ControlModifier } };
    QString last;
    int comparedAlike = 0;
    const auto tellAlike = qScopeGuard([&comparedAlike] {
        qDebug("%d of %d steps compared as scrolled alike", comparedAlike, kSteps);
    });
    for (int step = 0; step < kSteps; ++step) {
        const bool justFollowed = followed;
        followed = false;
        const int choice = random.bounded(100);
        QString what;
        const auto both = [&](const std::function<void(QPlainTextEdit&)>& act) {
            act(*m_box);
            Settle();
            act(twin);
            Settle();
            MarkWikiWords(twin);
        };
        const QPoint point(random.bounded(m_box->viewport()->width()),
            random.bounded(m_box->viewport()->height()));
        if (choice < 50) {
            // Often a few times in a row, as the user goes along the text.
            const KeyPress move = moves.at(random.bounded(int(moves.size())));
            const Qt::KeyboardModifiers shift
                = random.bounded(4) == 0 ? Qt::ShiftModifier : Qt::NoModifier;
            const int times = random.bounded(3) == 0 ? 1 + random.bounded(6) : 1;
            what = QString("key %1 %2 x%3")
                       .arg(QKeySequence(QKeyCombination(move.modifiers | shift, move.key))
                                .toString())
                       .arg(int(move.modifiers | shift))
                       .arg(times);
            both([&](QPlainTextEdit& edit) {
                for (int i = 0; i < times; ++i)
                    QTest::keyClick(&edit, move.key, move.modifiers | shift);
            });
        } else if (choice < 66) {
            const KeyPress edit = edits.at(random.bounded(int(edits.size())));
            what = "key " + QKeySequence(QKeyCombination(edit.modifiers, edit.key)).toString();
            both([&](QPlainTextEdit& e) { QTest::keyClick(&e, edit.key, edit.modifiers); });
            if (edit.key == Qt::Key_V) {
                // Qt's own editor takes the column that Up and Down keep
                // after a paste of several lines from the last one before it
                // has laid that line out, as if it were one row: it takes the
                // control's, as when it takes the control's text.
                // Told in whole pixels, as follow() does.
                QTextCursor shown = m_box->textCursor();
                shown.setVerticalMovementX(shown.verticalMovementX());
                m_box->setTextCursor(shown);
                QTextCursor cursor = twin.textCursor();
                cursor.setVerticalMovementX(shown.verticalMovementX());
                twin.setTextCursor(cursor);
            }
        } else if (choice < 68) {
            what = "type";
            both([&](QPlainTextEdit& e) { QTest::keyClicks(&e, "FrontPage"); });
        } else if (choice < 70) {
            // What is copied or cut is the selected text; a later Ctrl+V
            // pastes it in both.
            const bool cut = random.bounded(2) == 0;
            what = cut ? "cut" : "copy";
            const Qt::Key key = cut ? Qt::Key_X : Qt::Key_C;
            QApplication::clipboard()->clear();
            QTest::keyClick(m_box, key, Qt::ControlModifier);
            Settle();
            const QString copied = QApplication::clipboard()->text();
            QApplication::clipboard()->clear();
            QTest::keyClick(&twin, key, Qt::ControlModifier);
            Settle();
            MarkWikiWords(twin);
            QVERIFY2(OneKindOfBreak(copied) == QApplication::clipboard()->text(),
                qPrintable(
                    QString("step %1 (%2): copied \"%3\", not \"%4\"")
                        .arg(step)
                        .arg(what, copied.left(40), QApplication::clipboard()->text().left(40))));
        } else if (choice < 80) {
            // A click with Shift after a double or triple click goes on by
            // words or lines, which the plain editor forgets when it takes
            // the control's text: none until a plain click.
            const Qt::KeyboardModifiers shift
                = random.bounded(3) == 0 && pressedAlike ? Qt::ShiftModifier : Qt::NoModifier;
            pressedAlike = pressedAlike || shift == Qt::NoModifier;
            const bool twice = random.bounded(4) == 0;
            what = QString("%1 at %2,%3 %4")
                       .arg(twice ? "double click" : "click")
                       .arg(point.x())
                       .arg(point.y())
                       .arg(int(shift));
            both([&](QPlainTextEdit& e) {
                if (twice)
                    QTest::mouseDClick(e.viewport(), Qt::LeftButton, shift, point);
                else
                    QTest::mouseClick(e.viewport(), Qt::LeftButton, shift, point);
            });
        } else if (choice < 85) {
            const QPoint to(random.bounded(m_box->viewport()->width()),
                random.bounded(m_box->viewport()->height()));
            what = QString("drag %1,%2 to %3,%4")
                       .arg(point.x())
                       .arg(point.y())
                       .arg(to.x())
                       .arg(to.y());
            both([&](QPlainTextEdit& e) {
                QTest::mousePress(e.viewport(), Qt::LeftButton, {}, point);
                QTest::mouseMove(e.viewport(), (point + to) / 2);
                QTest::mouseMove(e.viewport(), to);
                QTest::mouseRelease(e.viewport(), Qt::LeftButton, {}, to);
            });
        } else if (choice < 88) {
            const int wide = 180 + random.bounded(360);
            what = QString("width %1").arg(wide);
            both([&](QPlainTextEdit& e) { e.resize(wide, 300); });
            comeFromAlike();
        } else if (choice < 89) {
            what = "no wrapping, then wrapping";
            both([&](QPlainTextEdit& e) {
                e.setLineWrapMode(QPlainTextEdit::NoWrap);
                QTest::keyClick(&e, Qt::Key_End);
                QTest::keyClick(&e, Qt::Key_Left, Qt::ControlModifier);
            });
            // Compared without wrapping too, then wrapped again.
            QCOMPARE(m_box->textCursor().position(), twin.textCursor().position());
            // Wrapped again, Qt's own editor scrolls to the caret while its
            // scroll bar still reaches only as far as the rows without
            // wrapping, and stops short of it; the control, which counts a
            // line's rows as it lays it out, shows it. Asked once more, as
            // the next key would, the plain editor shows it too.
            both([&](QPlainTextEdit& e) { e.setLineWrapMode(QPlainTextEdit::WidgetWidth); });
            both([&](QPlainTextEdit& e) { e.ensureCursorVisible(); });
            comeFromAlike();
        } else if (choice < 93) {
            what = random.bounded(2) ? "undo" : "redo";
            QTest::keyClick(m_box, what == "undo" ? Qt::Key_Z : Qt::Key_Y, Qt::ControlModifier);
            follow();
        } else if (choice < 96) {
            // A reload: the text again, with a line added at the top or not,
            // the selection put back.
            what = "reload";
            const QString now = m_box->GetText();
            const QString reloaded = random.bounded(2) ? now : "Added by OtherPage\n" + now;
            const qint32 from = m_box->GetSelStart();
            const qint32 n = m_box->GetSelLength();
            view.SetText(reloaded);
            view.SelectRange(view.Range(qMin(from, qint32(reloaded.size())) + 1, n));
            view.ShowHyperlinks(WikiWordsIn(view.GetText()));
            follow();
        } else {
            const qint32 size = qint32(m_box->GetText().size());
            const qint32 at = qint32(random.bounded(size + 1));
            const qint32 n = qint32(random.bounded(qMin(20, size - at) + 1));
            what = QString("outside %1 %2").arg(at).arg(n);
            m_box->ReplaceOutside(at, n, random.bounded(2) ? "words from elsewhere " : "");
            view.ShowHyperlinks(WikiWordsIn(view.GetText()));
            follow();
        }
        Settle();
        const QString context = QString("step %1 (%2) after %3").arg(step).arg(what, last);
        last = what;
        // A line break typed into a page that has none takes the system's
        // own kind, which the plain editor does not know.
        QVERIFY2(OneKindOfBreak(m_box->GetText()) == twin.toPlainText(),
            qPrintable(context + ": the text"));
        const QString marks = MarksDifferFromAFreshMarking(*m_box);
        QVERIFY2(marks.isEmpty(), qPrintable(context + ": " + marks));
        // Page Up and Down go by the rows that fit in the view, to the
        // fraction of a pixel, and keep the height on the screen that the
        // caret had at the first of them, and the pointer finds the row at
        // its pixel: drawn at another fraction, or after the plain editor
        // took the control's text, they may reach another row. The plain
        // editor then takes the control's place.
        const bool paged = what.contains("Pg");
        const bool pointed
            = what.startsWith("click") || what.startsWith("double") || what.startsWith("drag");
        const bool pagedAfterFollowing = justFollowed && paged;
        const QTextCursor shownNow = m_box->textCursor();
        if (((paged && (!scrolledAlike || pagedAfterFollowing)) || (pointed && !scrolledAlike))
            && (shownNow.position() != twin.textCursor().position()
                || shownNow.anchor() != twin.textCursor().anchor()))
            follow();
        followed = followed || pagedAfterFollowing;
        comparedAlike += scrolledAlike ? 1 : 0;
        const QTextCursor ours = m_box->textCursor();
        const QTextCursor theirs = twin.textCursor();
        QVERIFY2(ours.position() == theirs.position() && ours.anchor() == theirs.anchor(),
            qPrintable(QString("%1: caret %2 anchor %3, not %4 %5")
                           .arg(context)
                           .arg(ours.position())
                           .arg(ours.anchor())
                           .arg(theirs.position())
                           .arg(theirs.anchor())));
        const WrappedRows shown = WrappedRowsOf(*m_box);
        const WrappedRows wanted = WrappedRowsOf(twin);
        QVERIFY2(shown == wanted, qPrintable(context + ": " + FirstDifference(shown, wanted)));
        QVERIFY2(m_box->verticalScrollBar()->value() == twin.verticalScrollBar()->value()
                && m_box->verticalScrollBar()->maximum() == twin.verticalScrollBar()->maximum(),
            qPrintable(QString("%1: scrolled to %2 of %3, not %4 of %5")
                           .arg(context)
                           .arg(m_box->verticalScrollBar()->value())
                           .arg(m_box->verticalScrollBar()->maximum())
                           .arg(twin.verticalScrollBar()->value())
                           .arg(twin.verticalScrollBar()->maximum())));
        const auto where = [](const QRect& r) {
            return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        scrolledAlike = scrolledAlike || alike();
        // Scrolled alike, the control draws its rows at the pixels where the
        // plain editor does. The widget's own arithmetic of a fraction of a
        // pixel depends on where its blocks start (a block that loses the
        // first row shown leaves it drawing a thirty-second lower): such a
        // fraction, which puts no glyph elsewhere, is let be.
        QVERIFY2(!scrolledAlike || qAbs(DrawnAt(*box) - DrawnAt(twin)) < 0.5,
            qPrintable(QString("%1: the text is drawn at %2, not %3")
                           .arg(context)
                           .arg(DrawnAt(*box))
                           .arg(DrawnAt(twin))));
        // Where the caret is out of view the widget only estimates it.
        QVERIFY2(m_box->cursorRect() == twin.cursorRect() || !scrolledAlike
                || !twin.viewport()->rect().intersects(twin.cursorRect()),
            qPrintable(QString("%1: the caret is drawn at %2, not %3")
                           .arg(context, where(m_box->cursorRect()), where(twin.cursorRect()))));
        scrolledAlike = scrolledAlike && alike();
        if (step % 5 == 0 && scrolledAlike) {
            const QImage picture = m_box->viewport()->grab().toImage();
            QVERIFY2(picture == twin.viewport()->grab().toImage(),
                qPrintable(context + ": the view looks different"));
        }
    }
}

QTEST_MAIN(RichTextBoxTest)
#include "rich_text_box_test.moc"
