#include "editor/rich_text.h"

#include "editor/rich_text_box.h"

#include <QCoreApplication>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <limits>
#include <locale>
#include <regex>
#include <stdexcept>

namespace {

constexpr qint32 kMax = std::numeric_limits<qint32>::max();
constexpr qint32 kMin = std::numeric_limits<qint32>::min();

::Range Span(qint32 start, qint32 length)
{
    ::Range range;
    range.SetStart(start);
    range.SetLength(length);
    return range;
}

// Lets the control write its batch into the document, as the event loop would.
void Settle()
{
    QCoreApplication::sendPostedEvents();
}

// Whether the character at the 0-based index has the link look: underlined
// and pure blue.
bool HasLinkLook(RichTextBox& box, int index)
{
    QTextCursor cursor(box.document());
    cursor.setPosition(box.DocumentPosition(index) + 1);
    const QTextCharFormat format = cursor.charFormat();
    return format.fontUnderline() && format.foreground().color() == QColor(0, 0, 255);
}

// Whether the character at the 0-based index is in the default format.
bool HasDefaultLook(RichTextBox& box, int index)
{
    QTextCursor cursor(box.document());
    cursor.setPosition(box.DocumentPosition(index) + 1);
    const QTextCharFormat format = cursor.charFormat();
    return !format.fontUnderline() && !format.hasProperty(QTextFormat::ForegroundBrush);
}

// The word around a selection by the definition itself: grow right, then left,
// one character at a time, while the whole grown span matches "^\\w+$" in the
// ECMAScript dialect (std::regex in the classic locale, on the UTF-8 bytes, as
// a slow but plain reading of it). Only for short texts.
QString WordByThePattern(const QString& text, qint32 start, qint32 length)
{
    static const std::regex pattern = [] {
        std::regex word;
        word.imbue(std::locale::classic());
        word.assign(R"(^\w+$)", std::regex::ECMAScript);
        return word;
    }();
    const auto isWord = [&](qint32 s, qint32 n) {
        if (s < 1 || s + n > text.size() + 1)
            return false;
        return std::regex_search(text.mid(s - 1, n).toStdString(), pattern);
    };
    qint32 s = start + 1;
    qint32 n = length;
    while (isWord(s, n + 1))
        ++n;
    while (s >= 2 && isWord(s - 1, n + 1)) {
        --s;
        ++n;
    }
    return s + n > text.size() + 1 ? QString() : text.mid(s - 1, n);
}

} // namespace

using Spans = QList<QPair<int, int>>;

class RichTextTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void RangeText_data();
    void RangeText();
    void IsWord_data();
    void IsWord();
    void SelectionCountsFromOne_data();
    void SelectionCountsFromOne();
    void SelectedWord_data();
    void SelectedWord();
    void SelectedWordAgreesWithThePattern_data();
    void SelectedWordAgreesWithThePattern();
    void SelectedWordInAHugeWord_data();
    void SelectedWordInAHugeWord();
    void ShowHyperlinksMarksExactlyTheSpans_data();
    void ShowHyperlinksMarksExactlyTheSpans();
    void ClearFormattingKeepsTextAndSelection();
    void RemarkingShowsOnlyTheNewLinks_data();
    void RemarkingShowsOnlyTheNewLinks();
    void PositionArithmeticNeverWraps_data();
    void PositionArithmeticNeverWraps();
    void NoControlIsAnError();

private:
    void Select(qint32 start, qint32 length);
    void ShowLinks(const Spans& spans);
    void VerifyLinksAre(const Spans& spans);

    RichTextBox* m_box = nullptr;
    RichText m_view;
};

void RichTextTest::init()
{
    m_box = new RichTextBox;
    m_view.SetRichTextBox(m_box);
}

void RichTextTest::cleanup()
{
    delete m_box;
    m_box = nullptr;
}

void RichTextTest::Select(qint32 start, qint32 length)
{
    m_box->SetSelStart(start);
    m_box->SetSelLength(length);
}

void RichTextTest::ShowLinks(const Spans& spans)
{
    MatchList list;
    for (const auto& [first, length] : spans)
        list.emplace_back(first, length, m_view.GetText().mid(first, length));
    m_view.ShowHyperlinks(list);
}

// Every character but a line break has the link look inside the spans and the
// default look outside them.
void RichTextTest::VerifyLinksAre(const Spans& spans)
{
    Settle();
    const QString text = m_view.GetText();
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n' || text.at(i) == u'\r')
            continue;
        const bool inSpan = std::any_of(spans.cbegin(), spans.cend(),
            [i](const QPair<int, int>& m) { return i >= m.first && i < m.first + m.second; });
        QVERIFY2(inSpan ? HasLinkLook(*m_box, i) : HasDefaultLook(*m_box, i),
            qPrintable(QString("character %1").arg(i)));
    }
}

void RichTextTest::RangeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the whole text") << "abc" << 1 << 3 << "abc";
    QTest::newRow("the last character") << "abc" << 3 << 1 << "c";
    QTest::newRow("empty span after the end") << "abc" << 4 << 0 << "";
    QTest::newRow("one past the end") << "abc" << 2 << 3 << "";
    QTest::newRow("empty span at the start") << "abc" << 1 << 0 << "";
    QTest::newRow("far past the end") << "abc" << 9 << 1 << "";
    QTest::newRow("CR LF counts two") << "ab\r\ncd" << 3 << 2 << "\r\n";
    QTest::newRow("span over a CR LF") << "ab\r\ncd" << 2 << 4 << "b\r\nc";
    QTest::newRow("lone CR counts one") << "ab\rcd" << 3 << 2 << "\rc";
    QTest::newRow("no-break space kept") << "a\u00A0b" << 2 << 1 << "\u00A0";
}

void RichTextTest::RangeText()
{
    QFETCH(QString, text);
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    QFETCH(QString, expected);
    m_view.SetText(text);
    QCOMPARE(m_view.RangeText(Span(start, length)), expected);
    Settle();
    QCOMPARE(m_view.RangeText(Span(start, length)), expected);
}

void RichTextTest::IsWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasRange");
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<bool>("expected");
    QTest::newRow("no range") << "abc" << false << 1 << 1 << false;
    QTest::newRow("empty span") << "abc" << true << 2 << 0 << false;
    QTest::newRow("past the end") << "abc" << true << 2 << 3 << false;
    QTest::newRow("letters") << "FrontPage" << true << 1 << 9 << true;
    QTest::newRow("digits and underscore") << "a_1" << true << 1 << 3 << true;
    QTest::newRow("a space") << "ab cd" << true << 1 << 4 << false;
    QTest::newRow("accented letter") << "caf\u00E9" << true << 1 << 4 << false;
    QTest::newRow("punctuation") << "ab-" << true << 1 << 3 << false;
    QTest::newRow("ending in a line break") << "Word\nx" << true << 1 << 5 << false;
    QTest::newRow("no-break space") << "a\u00A0" << true << 1 << 2 << false;
}

void RichTextTest::IsWord()
{
    QFETCH(QString, text);
    QFETCH(bool, hasRange);
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    QFETCH(bool, expected);
    m_view.SetText(text);
    const std::optional<::Range> range
        = hasRange ? std::optional<::Range>(Span(start, length)) : std::nullopt;
    QCOMPARE(m_view.IsWord(range), expected);
}

void RichTextTest::SelectionCountsFromOne_data()
{
    QTest::addColumn<qint32>("selStart");
    QTest::addColumn<qint32>("selLength");
    QTest::newRow("caret before the first character") << 0 << 0;
    QTest::newRow("caret after the last character") << 9 << 0;
    QTest::newRow("selection across the line break") << 2 << 3;
}

void RichTextTest::SelectionCountsFromOne()
{
    QFETCH(qint32, selStart);
    QFETCH(qint32, selLength);
    m_view.SetText("abc\r\ndefg");
    Select(selStart, selLength);

    const ::Range selection = m_view.Selection();
    QCOMPARE(selection.GetStart(), selStart + 1);
    QCOMPARE(selection.GetLength(), selLength);

    m_view.SelectRange(selection);
    Settle();
    QCOMPARE(m_box->GetSelStart(), selStart);
    QCOMPARE(m_box->GetSelLength(), selLength);
    QCOMPARE(m_box->textCursor().selectionStart(), m_box->DocumentPosition(selStart));
    QCOMPARE(m_box->textCursor().selectionEnd(), m_box->DocumentPosition(selStart + selLength));
}

void RichTextTest::SelectedWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("selStart");
    QTest::addColumn<qint32>("selLength");
    QTest::addColumn<QString>("expected");
    QTest::newRow("caret before the first character") << "Hello world" << 0 << 0 << "Hello";
    QTest::newRow("text starts with a space") << " Hello" << 0 << 0 << "";
    QTest::newRow("caret after the last character") << "Hello world" << 11 << 0 << "world";
    QTest::newRow("text ends with a full stop") << "Hello." << 6 << 0 << "";
    QTest::newRow("empty text") << "" << 0 << 0 << "";
    QTest::newRow("caret within a word") << "see FrontPage now" << 8 << 0 << "FrontPage";
    QTest::newRow("word end, before a space") << "Hello world" << 5 << 0 << "Hello";
    QTest::newRow("word start, after a space") << "Hello world" << 6 << 0 << "world";
    QTest::newRow("between two spaces") << "a  b" << 2 << 0 << "";
    QTest::newRow("letters, digits, underscores") << "x ab_12cd y" << 4 << 0 << "ab_12cd";
    QTest::newRow("accented letter ends the word") << "caf\u00E9Bar" << 5 << 0 << "Bar";
    QTest::newRow("line break ends the word") << "one\r\ntwo" << 5 << 0 << "two";
    QTest::newRow("CR LF after a word") << "one\r\ntwo" << 3 << 0 << "one";
    QTest::newRow("punctuation ends the word") << "Foo,Bar" << 3 << 0 << "Foo";
    QTest::newRow("two words and the space") << "Hello big world" << 0 << 9 << "Hello big";
    QTest::newRow("part of a word") << "see FrontPage now" << 6 << 3 << "FrontPage";
    QTest::newRow("a space alone") << "a b" << 1 << 1 << " ";
}

void RichTextTest::SelectedWord()
{
    QFETCH(QString, text);
    QFETCH(qint32, selStart);
    QFETCH(qint32, selLength);
    QFETCH(QString, expected);
    m_view.SetText(text);
    Select(selStart, selLength);
    Settle();

    QCOMPARE(m_view.SelectedWord(), expected);
    QCOMPARE(m_box->GetSelStart(), selStart);
    QCOMPARE(m_box->GetSelLength(), selLength);
}

void RichTextTest::SelectedWordAgreesWithThePattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty text") << "";
    QTest::newRow("one letter") << "a";
    QTest::newRow("words and punctuation") << "ab, c_d 12!";
    QTest::newRow("digits and underscores only") << "_9 _ 0";
    QTest::newRow("accented and other letters") << "caf\u00E9 \u00DF\u03A9x";
    QTest::newRow("line breaks of every kind") << "ab\r\ncd\ref\ngh\n";
    QTest::newRow("surrogate pair inside a word") << "a\U0001F600b";
    QTest::newRow("no-break space and tab") << "a\u00A0b\tc";
    QTest::newRow("starts and ends with non-word characters") << " x ";
}

// Every caret and every selection of the text gives what the definition gives.
void RichTextTest::SelectedWordAgreesWithThePattern()
{
    QFETCH(QString, text);
    m_view.SetText(text);
    Settle();
    const QString held = m_view.GetText();
    const qint32 length = qint32(held.size());
    for (qint32 start = 0; start <= length; ++start) {
        for (qint32 n = 0; start + n <= length; ++n) {
            Select(start, n);
            const qint32 selStart = m_box->GetSelStart();
            const qint32 selLength = m_box->GetSelLength();
            QCOMPARE(m_view.SelectedWord(), WordByThePattern(held, selStart, selLength));
        }
    }
}

void RichTextTest::SelectedWordInAHugeWord_data()
{
    QTest::addColumn<qint32>("selStart");
    QTest::addColumn<qint32>("selLength");
    QTest::newRow("caret in the middle") << 1'000'002 << 0;
    QTest::newRow("caret at the word's start") << 2 << 0;
    QTest::newRow("caret at the word's end") << 2'000'002 << 0;
    QTest::newRow("part of the word selected") << 5 << 100;
}

// A word of two million letters between two spaces gives the whole word,
// without running out of stack.
void RichTextTest::SelectedWordInAHugeWord()
{
    QFETCH(qint32, selStart);
    QFETCH(qint32, selLength);
    const QString word(2'000'000, u'q');
    m_view.SetText("a " + word + " b");
    Select(selStart, selLength);
    Settle();
    QCOMPARE(m_view.SelectedWord(), word);
}

void RichTextTest::ShowHyperlinksMarksExactlyTheSpans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Spans>("matches");
    QTest::newRow("empty list") << "FrontPage and more" << Spans {};
    QTest::newRow("one word") << "see FrontPage now" << Spans { { 4, 9 } };
    QTest::newRow("at both ends") << "FrontPage SandBox" << Spans { { 0, 9 }, { 10, 7 } };
    QTest::newRow("after line breaks")
        << "a\r\nFrontPage\rx\nSandBox" << Spans { { 3, 9 }, { 15, 7 } };
}

void RichTextTest::ShowHyperlinksMarksExactlyTheSpans()
{
    QFETCH(QString, text);
    QFETCH(Spans, matches);
    m_view.SetText(text);
    Select(1, 2);

    ShowLinks(matches);

    VerifyLinksAre(matches);
    QCOMPARE(m_box->GetSelStart(), 1);
    QCOMPARE(m_box->GetSelLength(), 2);
}

void RichTextTest::ClearFormattingKeepsTextAndSelection()
{
    const QString text = "FrontPage\u00A0links\nto SandBox";
    m_view.SetText(text);
    m_view.ShowHyperlinks({ Match(0, 9, "FrontPage"), Match(19, 7, "SandBox") });
    Select(21, 0);
    Settle();
    QVERIFY(HasLinkLook(*m_box, 0));

    m_view.ClearFormatting();
    Settle();

    QCOMPARE(m_view.GetText(), text);
    QCOMPARE(m_box->GetSelStart(), 21);
    QCOMPARE(m_box->GetSelLength(), 0);
    QCOMPARE(m_box->textCursor().position(), 21);
    for (int i = 0; i < text.size(); ++i)
        if (text.at(i) != u'\n')
            QVERIFY2(HasDefaultLook(*m_box, i), qPrintable(QString("character %1").arg(i)));
}

void RichTextTest::RemarkingShowsOnlyTheNewLinks_data()
{
    QTest::addColumn<Spans>("before");
    QTest::addColumn<Spans>("after");
    QTest::newRow("the same links")
        << Spans { { 0, 5 }, { 12, 4 } } << Spans { { 0, 5 }, { 12, 4 } };
    QTest::newRow("links moved") << Spans { { 0, 5 }, { 12, 4 } } << Spans { { 1, 5 }, { 14, 3 } };
    QTest::newRow("links gone") << Spans { { 0, 5 }, { 12, 4 } } << Spans {};
    QTest::newRow("links side by side") << Spans {} << Spans { { 0, 3 }, { 3, 2 } };
    QTest::newRow("out of order") << Spans { { 0, 5 } } << Spans { { 12, 4 }, { 0, 5 } };
    QTest::newRow("overlapping") << Spans {} << Spans { { 2, 5 }, { 4, 5 } };
    QTest::newRow("across a line break") << Spans { { 0, 2 } } << Spans { { 3, 5 } };
}

// What the program does after each change: clear, then mark the links of the
// text as it is now, over whatever the last marking left.
void RichTextTest::RemarkingShowsOnlyTheNewLinks()
{
    QFETCH(Spans, before);
    QFETCH(Spans, after);
    m_view.SetText("Alpha Beta\r\nGammaDelta");
    ShowLinks(before);
    Settle();

    m_view.ClearFormatting();
    ShowLinks(after);

    VerifyLinksAre(after);
    QCOMPARE(m_view.GetText(), QString("Alpha Beta\r\nGammaDelta"));
}

void RichTextTest::PositionArithmeticNeverWraps_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("RangeText: start + length") << 0;
    QTest::newRow("SelectRange: start - 1") << 1;
    QTest::newRow("ShowHyperlinks: FirstIndex + 1") << 2;
}

void RichTextTest::PositionArithmeticNeverWraps()
{
    QFETCH(int, operation);
    m_view.SetText("abc");
    switch (operation) {
    case 0:
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, m_view.RangeText(Span(kMax, 1)));
        break;
    case 1:
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, m_view.SelectRange(Span(kMin, 0)));
        break;
    case 2:
        QVERIFY_THROWS_EXCEPTION(
            std::overflow_error, m_view.ShowHyperlinks({ Match(kMax, 1, "x") }));
        break;
    }
}

void RichTextTest::NoControlIsAnError()
{
    RichText view;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, view.GetText());
    view.SetRichTextBox(m_box);
    delete m_box;
    m_box = nullptr;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, view.Selection());
}

QTEST_MAIN(RichTextTest)
#include "rich_text_test.moc"
