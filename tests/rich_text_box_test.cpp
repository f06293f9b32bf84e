#include "platform/rich_text_box.h"

#include "rich_text.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <QRandomGenerator>

#include <functional>
#include <stdexcept>

namespace {

void Settle()
{
    QCoreApplication::sendPostedEvents();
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
        if (rewrite) {
            m_view.ClearFormatting();
            const QString text = m_view.GetText();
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

// Whether a character format is the default look, or the link look.
bool IsDefaultLook(const QTextCharFormat& format)
{
    return !format.fontUnderline() && !format.hasProperty(QTextFormat::ForegroundBrush);
}

bool IsLinkLook(const QTextCharFormat& format)
{
    return format.fontUnderline() && format.foreground().color() == QColor(0, 0, 255);
}

// Every character of the document, line breaks included, looks as a fresh
// marking of the text's wiki words would leave it: the link look on the
// matches and the default look everywhere else. Text positions are counted
// along the blocks, a line break as long as the text's own.
QString MarksDifferFromAFreshMarking(const RichTextBox& box)
{
    const QString text = box.GetText();
    std::vector<bool> link(std::size_t(text.size()), false);
    for (const Match& match : WikiWordsIn(text)) {
        for (qint32 i = match.FirstIndex(); i < match.FirstIndex() + match.Length(); ++i)
            link[std::size_t(i)] = true;
    }
    const QTextDocument* document = box.document();
    if (!IsDefaultLook(document->firstBlock().charFormat()))
        return "the first block's own format";
    qsizetype at = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            for (int i = 0; i < fragment.length(); ++i) {
                const qsizetype position = at + fragment.position() - block.position() + i;
                const bool wanted = link[std::size_t(position)];
                if (wanted ? !IsLinkLook(format) : !IsDefaultLook(format))
                    return QString("character %1 of \"%2\"").arg(position).arg(text);
            }
        }
        at += block.length() - 1;
        if (!block.next().isValid())
            break;
        // A boundary that is no line break of the text splits a long line.
        const qsizetype breakLength = text.mid(at, 2) == "\r\n"                  ? 2
            : at < text.size() && (text.at(at) == u'\n' || text.at(at) == u'\r') ? 1
                                                                                 : 0;
        if (breakLength > 0 && !IsDefaultLook(block.next().charFormat()))
            return QString("line break at %1").arg(at);
        at += breakLength;
    }
    return QString();
}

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
    void NewEditDropsRedo();
    void SetTextStartsTheHistoryAnew();
    void KeystrokeKeepsTheView();
    void NewTextShowsItsStart();
    void LineBreaksKeepTheirKind_data();
    void LineBreaksKeepTheirKind();
    void LinkOnTheThirdLineOfACrLfPage();
    void RandomEditingMatchesAFreshComputation_data();
    void RandomEditingMatchesAFreshComputation();
    void LongLinesAreEditedLikeAnyOther_data();
    void LongLinesAreEditedLikeAnyOther();
    void OneNoticeForTwoEditsKeepsWhatLiesBetween_data();
    void OneNoticeForTwoEditsKeepsWhatLiesBetween();
    void ReloadKeepsTheView_data();
    void ReloadKeepsTheView();

private:
    void Type(const QString& keys);
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QPoint PointAt(int position) const;
    void Drop(const QMimeData& data, int position);
    void Act(const QString& action);

    RichTextBox* m_box = nullptr;
    Handler* m_handler = nullptr;
};

void RichTextBoxTest::init()
{
    m_box = new RichTextBox;
    m_box->resize(400, 300);
    m_handler = new Handler(*m_box);
    m_box->SetEvents(m_handler);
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
    QTest::newRow("enter") << Edit::Enter << "Hello\n world";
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
    QTest::newRow("enter passed on") << int(Qt::Key_Return) << 0 << false << "Front\nPage";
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
        if (edited.at(i) == u'\n')
            continue;
        QTextCursor cursor(m_box->document());
        cursor.setPosition(i + 1);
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
    } else if (action == "undo") {
        Key(Qt::Key_Z, Qt::ControlModifier);
    } else if (action == "redo") {
        Key(Qt::Key_Y, Qt::ControlModifier);
    } else {
        QFAIL(qPrintable("unknown action " + action));
    }
    Settle();
}

void RichTextBoxTest::LineBreaksKeepTheirKind_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("expected");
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
    QTest::newRow("no line break: Enter makes LF")
        << "ab" << 1 << 0 << QStringList { "enter" } << "a\nb";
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
    m_box->SetText(text);
    m_box->SetSelStart(start);
    m_box->SetSelLength(length);
    Settle();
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

void RichTextBoxTest::RandomEditingMatchesAFreshComputation_data()
{
    QTest::addColumn<QString>("lineBreak");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("otherBreaks");
    QTest::newRow("LF page") << "\n" << 1u << false;
    QTest::newRow("CR LF page") << "\r\n" << 2u << false;
    QTest::newRow("CR page") << "\r" << 3u << false;
    QTest::newRow("LF page, another session") << "\n" << 5u << false;
    QTest::newRow("CR LF page, another session") << "\r\n" << 6u << false;
    // Sessions in which the widget once changed only a look: Enter and a
    // paste that inserted nothing at the end of the text.
    QTest::newRow("CR LF page, a paste that inserts nothing") << "\r\n" << 22u << false;
    QTest::newRow("CR LF page, an Enter that inserts nothing") << "\r\n" << 12u << false;
    // Reloads that now and then bring the page back with the line breaks of
    // another kind: a page of LF only comes to hold CRs and loses them again.
    QTest::newRow("LF page, reloaded with other line breaks") << "\n" << 7u << true;
    QTest::newRow("CR LF page, reloaded with other line breaks") << "\r\n" << 8u << true;
    QTest::newRow("CR page, reloaded with other line breaks") << "\r" << 9u << true;
}

// A session of the user's keys and the program's writes, in random order.
// After every step the control's text is the document's, with the page's line
// breaks, and the looks are those of marking every wiki word afresh.
void RichTextBoxTest::RandomEditingMatchesAFreshComputation()
{
    QFETCH(QString, lineBreak);
    QFETCH(quint32, seed);
    QFETCH(bool, otherBreaks);
    QRandomGenerator random(seed);
    m_handler->pageWikiWords = true;
    RichText view;
    view.SetRichTextBox(m_box);
    QString start;
    for (int line = 0; line < 12; ++line)
        start += QString("Line %1 has FrontPage and SandBox%2").arg(line).arg(lineBreak);
    view.SetText(start);
    view.ShowHyperlinks(WikiWordsIn(view.GetText()));
    Settle();

    const QStringList pieces { "a", "Front", "Page", "Sand", "Box", " ", "x_1", "Q", "ToDo" };
    const QStringList pastes { "Pasted\nLines", "One\r\nTwo\r", "GardenNotes", "\n" };
    for (int step = 0; step < 500; ++step) {
        const qint32 length = qint32(view.GetText().size());
        const int choice = random.bounded(20);
        QString what;
        if (choice < 6) {
            what = pieces.at(random.bounded(int(pieces.size())));
            Type(what);
        } else if (choice < 8) {
            what = "enter";
            Key(Qt::Key_Return, random.bounded(2) ? Qt::ShiftModifier : Qt::NoModifier);
        } else if (choice < 10) {
            what = "backspace";
            Key(Qt::Key_Backspace);
        } else if (choice < 11) {
            what = "delete";
            Key(Qt::Key_Delete);
        } else if (choice < 13) {
            const qint32 from = qint32(random.bounded(length + 1));
            const qint32 n = qint32(random.bounded(qMin(12, length - from) + 1));
            what = QString("select %1 %2").arg(from).arg(n);
            view.SelectRange(view.Range(from + 1, n));
            Settle();
        } else if (choice < 14) {
            what = "shift-right";
            Key(Qt::Key_Right, Qt::ShiftModifier);
        } else if (choice < 15) {
            what = "paste";
            QApplication::clipboard()->setText(pastes.at(random.bounded(int(pastes.size()))));
            Key(Qt::Key_V, Qt::ControlModifier);
        } else if (choice < 17) {
            what = "undo";
            Key(Qt::Key_Z, Qt::ControlModifier);
        } else if (choice < 18) {
            what = "redo";
            Key(Qt::Key_Y, Qt::ControlModifier);
        } else {
            // The program writes the text, as a reload does: the same text or
            // one with a line added, the selection put back, the links marked.
            what = "reload";
            const ::Range saved = view.Selection();
            QString text = view.GetText();
            if (random.bounded(2))
                text.insert(0, "Added by RiverStone" + lineBreak);
            if (otherBreaks && random.bounded(3) == 0) {
                static const QStringList kinds { "\n", "\r\n", "\r" };
                lineBreak = kinds.at((kinds.indexOf(lineBreak) + 1 + random.bounded(2)) % 3);
                what += " with " + QString(lineBreak).replace('\r', "CR").replace('\n', "LF");
                text.replace("\r\n", "\n").replace('\r', '\n').replace('\n', lineBreak);
            }
            view.SetText(text);
            const qint32 textLength = qint32(text.size());
            if (otherBreaks && random.bounded(2)) {
                // Anywhere in the new text, before it is in the document: the
                // ends keep off the middle of a CR LF all the same.
                const qint32 from = qint32(random.bounded(textLength + 1));
                const qint32 n = qint32(random.bounded(qMin(12, textLength - from) + 1));
                what += QString(", select %1 %2").arg(from).arg(n);
                view.SelectRange(view.Range(from + 1, n));
                const auto insideCrLf = [&text](qint32 at) {
                    return at > 0 && at < text.size() && text.at(at - 1) == u'\r'
                        && text.at(at) == u'\n';
                };
                const qint32 selStart = m_box->GetSelStart();
                QVERIFY2(!insideCrLf(selStart) && !insideCrLf(selStart + m_box->GetSelLength()),
                    qPrintable(QString("step %1 (%2): selection end between CR and LF")
                                   .arg(step)
                                   .arg(what)));
            } else {
                const qint32 from = qMin(saved.GetStart() - 1, textLength);
                view.SelectRange(view.Range(from + 1, qMin(saved.GetLength(), textLength - from)));
            }
            view.ShowHyperlinks(WikiWordsIn(view.GetText()));
        }
        Settle();
        const QString context = QString("step %1 (%2)").arg(step).arg(what);
        QVERIFY2(DocumentText(*m_box, lineBreak) == view.GetText(), qPrintable(context));
        const QString marks = MarksDifferFromAFreshMarking(*m_box);
        QVERIFY2(marks.isEmpty(), qPrintable(context + ": " + marks));
        const qint32 selStart = m_box->GetSelStart();
        QVERIFY2(!view.GetText().mid(selStart - 1, 2).startsWith("\r\n") || selStart == 0
                || view.GetText().at(selStart - 1) != u'\r',
            qPrintable(context + ": caret between CR and LF"));
    }
}

void RichTextBoxTest::LongLinesAreEditedLikeAnyOther_data()
{
    QTest::addColumn<QString>("lineBreak");
    QTest::addColumn<QString>("filler");
    QTest::newRow("LF, words") << "\n"
                               << "some FrontPage words ";
    QTest::newRow("CR LF, words") << "\r\n"
                                  << "some FrontPage words ";
    QTest::newRow("LF, one endless word") << "\n"
                                          << "abcdefghij";
}

// A line far longer than a screen is split into several blocks of the
// document; the text, the keys at the splits and the marks are those of one
// line.
void RichTextBoxTest::LongLinesAreEditedLikeAnyOther()
{
    QFETCH(QString, lineBreak);
    QFETCH(QString, filler);
    m_handler->pageWikiWords = true;
    QString expected = filler.repeated(30'000 / int(filler.size())) + lineBreak + "next line";
    m_box->SetText(expected);
    Settle();
    QCOMPARE(m_box->GetText(), expected);
    QTextDocument* document = m_box->document();
    QVERIFY(document->blockCount() > 4);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        QVERIFY(block.length() <= 4097);

    const auto verify = [&](const char* step) {
        Settle();
        QVERIFY2(m_box->GetText() == expected, step);
        QString flat = expected;
        flat.remove('\r').remove('\n');
        QVERIFY2(document->toRawText().remove(QChar::ParagraphSeparator) == flat, step);
        const QString marks = MarksDifferFromAFreshMarking(*m_box);
        QVERIFY2(marks.isEmpty(), qPrintable(QString(step) + ": " + marks));
    };
    const auto placeCaret = [&](int documentPosition) {
        QTextCursor cursor(document);
        cursor.setPosition(documentPosition);
        m_box->setTextCursor(cursor);
        return m_box->GetSelStart();
    };
    for (int number = 1; number <= 3; ++number) {
        const QTextBlock block = document->findBlockByNumber(number);
        qint32 at = placeCaret(block.position());
        Key(Qt::Key_Backspace);
        expected.remove(at - 1, 1);
        verify("backspace at a block's start");
        at = placeCaret(block.position() + block.length() - 1);
        Key(Qt::Key_Delete);
        expected.remove(at, 1);
        verify("delete at a block's end");
    }
    const qint32 middle = placeCaret(document->findBlockByNumber(2).position() + 100);
    Type("x");
    expected.insert(middle, "x");
    verify("typing");
    const QString beforeEnter = expected;
    Key(Qt::Key_Return);
    expected.insert(middle + 1, lineBreak);
    verify("Enter");
    Key(Qt::Key_Z, Qt::ControlModifier);
    expected = beforeEnter;
    verify("undo");
    m_box->SetSelStart(qint32(expected.size()));
    Settle();
    QCOMPARE(m_box->textCursor().position(), document->characterCount() - 1);
}

void RichTextBoxTest::OneNoticeForTwoEditsKeepsWhatLiesBetween_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF page") << "one\r\ntwo\r\nthree\r\nfour";
    QTest::newRow("mixed page") << "one\ntwo\r\nthree\rfour";
    QTest::newRow("long line split into blocks")
        << QString("many words ").repeated(1500) + "\r\nend";
}

// The widget may report two edits of one action as a single change over the
// span from the first to the second (a text dragged to another place). The
// characters and line breaks between them, and the joints of a long line,
// stay as they were.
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

QTEST_MAIN(RichTextBoxTest)
#include "rich_text_box_test.moc"
