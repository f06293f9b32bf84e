#include "editor/line_breaks.h"

#include <QTest>

#include <vector>

using Kind = LineBreaks::Kind;
Q_DECLARE_METATYPE(LineBreaks::Kinds)
Q_DECLARE_METATYPE(LineBreaks::Kind)

namespace {

// The record of a text as loading it makes it.
LineBreaks Loaded(const QString& text)
{
    LineBreaks::Kinds kinds;
    qint32 count = 0;
    LineBreaks::DocumentTextOf(text, kinds, count);
    LineBreaks breaks;
    breaks.Replace(0, 0, count, kinds);
    return breaks;
}

// Where each line of the text starts in the document, and where each text
// position is there, counted along the text itself: a line break is one
// character of the document, whatever its kind.
struct Layout {
    std::vector<int> lineStarts { 0 };
    std::vector<int> documentPositions;
    std::vector<qint32> lineOfPosition;
};

Layout LayoutOf(const QString& text)
{
    Layout layout;
    int document = 0;
    qint32 line = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        layout.documentPositions.push_back(document);
        layout.lineOfPosition.push_back(line);
        if (i == text.size())
            break;
        const QChar c = text.at(i);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            // Between CR and LF: the position before the CR.
            layout.documentPositions.push_back(document);
            layout.lineOfPosition.push_back(line);
            ++i;
        }
        ++document;
        if (c == u'\r' || c == u'\n') {
            layout.lineStarts.push_back(document);
            ++line;
        }
    }
    return layout;
}

// Whether the record holds the breaks of the text, and converts its
// positions as counting along the text does; what differs, or "".
QString DiffersFromTheText(const LineBreaks& breaks, const QString& text)
{
    const Layout layout = LayoutOf(text);
    const LineBreaks fresh = Loaded(text);
    const auto lineStart = [&layout](qint32 line) { return layout.lineStarts[std::size_t(line)]; };
    for (qint32 line = 0; line < qint32(layout.lineStarts.size()); ++line) {
        if (breaks.KindOf(line) != fresh.KindOf(line))
            return QString("the kind of line %1").arg(line);
        if (breaks.ExtraBefore(line) != fresh.ExtraBefore(line))
            return QString("the extra length before line %1").arg(line);
    }
    for (qsizetype p = 0; p <= text.size(); ++p) {
        const int document = layout.documentPositions[std::size_t(p)];
        if (breaks.ToDocument(qint32(p), lineStart) != document)
            return QString("the document position of %1").arg(p);
    }
    for (qsizetype p = 0; p <= text.size(); ++p) {
        const bool insideCrLf
            = p > 0 && p < text.size() && text.at(p - 1) == u'\r' && text.at(p) == u'\n';
        if (insideCrLf)
            continue;
        const int document = layout.documentPositions[std::size_t(p)];
        if (breaks.ToText(layout.lineOfPosition[std::size_t(p)], document) != p)
            return QString("the text position of document position %1").arg(document);
    }
    if (breaks.HasCr() != text.contains(u'\r') || breaks.Uneven() != text.contains("\r\n"))
        return "whether the text holds CR and CR LF";
    return QString();
}

} // namespace

class LineBreaksTest : public QObject {
    Q_OBJECT

private slots:
    void DocumentTextHasOneBoundaryPerLineBreak_data();
    void DocumentTextHasOneBoundaryPerLineBreak();
    void ReplacingBreaksGivesTheRecordOfTheNewText_data();
    void ReplacingBreaksGivesTheRecordOfTheNewText();
    void NewBreaksTakeTheKindThatJoinsNoNeighbour_data();
    void NewBreaksTakeTheKindThatJoinsNoNeighbour();
    void FirstKind_data();
    void FirstKind();
    void EditOfAReportedSpan_data();
    void EditOfAReportedSpan();
};

void LineBreaksTest::DocumentTextHasOneBoundaryPerLineBreak_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("document");
    QTest::addColumn<LineBreaks::Kinds>("kinds");
    QTest::addColumn<qint32>("count");
    QTest::newRow("no line break") << "abc"
                                   << "abc" << LineBreaks::Kinds {} << 0;
    QTest::newRow("LF only") << "a\nb\n"
                             << "a\nb\n"
                             << LineBreaks::Kinds {} << 2;
    QTest::newRow("CR LF") << "a\r\nb"
                           << "a\nb" << LineBreaks::Kinds { { 0, Kind::CrLf } } << 1;
    QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                         << "a\n\nb" << LineBreaks::Kinds { { 1, Kind::Cr } } << 2;
    QTest::newRow("mixed, ending in a CR")
        << "a\r\nb\nc\r"
        << "a\nb\nc\n"
        << LineBreaks::Kinds { { 0, Kind::CrLf }, { 2, Kind::Cr } } << 3;
    QTest::newRow("characters the document takes for boundaries")
        << "a\u2029b\uFDD0c\uFDD1"
        << "a\uFFFDb\uFFFDc\uFFFD" << LineBreaks::Kinds {} << 0;
    QTest::newRow("a long line stays one line") << QString(100'000, u'a') + "\r\n"
                                                << QString(100'000, u'a') + "\n"
                                                << LineBreaks::Kinds { { 0, Kind::CrLf } } << 1;
}

void LineBreaksTest::DocumentTextHasOneBoundaryPerLineBreak()
{
    QFETCH(QString, text);
    QFETCH(QString, document);
    QFETCH(LineBreaks::Kinds, kinds);
    QFETCH(qint32, count);
    LineBreaks::Kinds read;
    qint32 readCount = -1;
    QCOMPARE(LineBreaks::DocumentTextOf(text, read, readCount), document);
    QCOMPARE(readCount, count);
    QVERIFY(read == kinds);
    const QString differs = DiffersFromTheText(Loaded(text), text);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

void LineBreaksTest::ReplacingBreaksGivesTheRecordOfTheNewText_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<qint32>("line");
    QTest::addColumn<qint32>("removed");
    QTest::addColumn<qint32>("added");
    QTest::addColumn<LineBreaks::Kinds>("kinds");
    QTest::addColumn<QString>("after");
    QTest::newRow("a CR LF added before others")
        << "ab\r\nc\rd" << 0 << 0 << 1 << LineBreaks::Kinds { { 0, Kind::CrLf } }
        << "a\r\nb\r\nc\rd";
    QTest::newRow("an LF added after a CR LF")
        << "a\r\nb\r\nc" << 1 << 0 << 1 << LineBreaks::Kinds {} << "a\r\nb\n\r\nc";
    QTest::newRow("a CR LF removed, the ones after move up")
        << "a\r\nb\r\nc\rd" << 0 << 1 << 0 << LineBreaks::Kinds {} << "ab\r\nc\rd";
    QTest::newRow("a CR and the LF after it become one CR LF")
        << "x\ry\nz\r\n"
        << 0 << 2 << 1 << LineBreaks::Kinds { { 0, Kind::CrLf } } << "x\r\nz\r\n";
    QTest::newRow("a CR LF parted into a CR and an LF")
        << "x\r\nz\r\n"
        << 0 << 1 << 2 << LineBreaks::Kinds { { 0, Kind::Cr } } << "x\ry\nz\r\n";
    QTest::newRow("every break replaced")
        << "a\rb\r\nc\nd" << 0 << 3 << 2
        << LineBreaks::Kinds { { 0, Kind::CrLf }, { 1, Kind::CrLf } } << "a\r\nb\r\ncd";
    QTest::newRow("lines in the middle of a CR page replaced")
        << "a\rb\rc\rd\re" << 1 << 2 << 1 << LineBreaks::Kinds { { 0, Kind::Cr } } << "a\rbx\rd\re";
}

// A record brought in step with an edit holds what loading the edited text
// gives: each break's kind, and the same conversion of every position.
void LineBreaksTest::ReplacingBreaksGivesTheRecordOfTheNewText()
{
    QFETCH(QString, before);
    QFETCH(qint32, line);
    QFETCH(qint32, removed);
    QFETCH(qint32, added);
    QFETCH(LineBreaks::Kinds, kinds);
    QFETCH(QString, after);
    LineBreaks breaks = Loaded(before);
    QVERIFY(DiffersFromTheText(breaks, before).isEmpty());
    breaks.Replace(line, removed, added, kinds);
    const QString differs = DiffersFromTheText(breaks, after);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

void LineBreaksTest::NewBreaksTakeTheKindThatJoinsNoNeighbour_data()
{
    QTest::addColumn<Kind>("wanted");
    QTest::addColumn<QChar>("before");
    QTest::addColumn<QChar>("after");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("CR before an LF is an LF") << Kind::Cr << QChar('y') << QChar('\n') << Kind::Lf;
    QTest::newRow("LF after a CR is a CR") << Kind::Lf << QChar('\r') << QChar('z') << Kind::Cr;
    QTest::newRow("CR after a CR stays") << Kind::Cr << QChar('\r') << QChar('z') << Kind::Cr;
    QTest::newRow("LF before an LF stays") << Kind::Lf << QChar('y') << QChar('\n') << Kind::Lf;
    QTest::newRow("LF before a CR stays") << Kind::Lf << QChar('y') << QChar('\r') << Kind::Lf;
    QTest::newRow("CR LF between CR and LF stays")
        << Kind::CrLf << QChar('\r') << QChar('\n') << Kind::CrLf;
    QTest::newRow("CR at the end of the text stays")
        << Kind::Cr << QChar('y') << QChar() << Kind::Cr;
}

void LineBreaksTest::NewBreaksTakeTheKindThatJoinsNoNeighbour()
{
    QFETCH(Kind, wanted);
    QFETCH(QChar, before);
    QFETCH(QChar, after);
    QFETCH(Kind, kind);
    QCOMPARE(LineBreaks::KindBeside(wanted, before, after), kind);
}

void LineBreaksTest::FirstKind_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("no break gives the default") << "abc" << Kind::CrLf;
    QTest::newRow("LF first") << "a\nb\r\n" << Kind::Lf;
    QTest::newRow("CR LF first") << "a\r\nb\n" << Kind::CrLf;
    QTest::newRow("CR at the end") << "abc\r" << Kind::Cr;
}

void LineBreaksTest::FirstKind()
{
    QFETCH(QString, text);
    QFETCH(Kind, kind);
    QCOMPARE(LineBreaks::FirstKindIn(text, Kind::CrLf), kind);
}

void LineBreaksTest::EditOfAReportedSpan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("heldFrom");
    QTest::addColumn<qint32>("heldLength");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("keepNone");
    QTest::addColumn<Kind>("wanted");
    QTest::addColumn<qint32>("from");
    QTest::addColumn<qint32>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<LineBreaks::Kinds>("kinds");
    QTest::addColumn<qint32>("count");
    // shown: '|' stands for a block boundary of the document.
    QTest::newRow("a letter typed in a CR LF text")
        << "a\r\nb" << 0 << 4 << "ax|b" << false << Kind::CrLf << 1 << 0 << "x"
        << LineBreaks::Kinds { { 0, Kind::CrLf } } << 1;
    QTest::newRow("a change of looks alone keeps every break")
        << "a\r\nb\rc" << 0 << 6 << "a|b|c" << false << Kind::Lf << 6 << 0 << ""
        << LineBreaks::Kinds { { 0, Kind::CrLf }, { 1, Kind::Cr } } << 2;
    QTest::newRow("a CR page's break typed before an LF is an LF")
        << "x\ry\nz" << 3 << 0 << "|" << false << Kind::Cr << 0 << 0 << "\n"
        << LineBreaks::Kinds {} << 1;
    QTest::newRow("an LF page's break typed after a CR is a CR")
        << "a\nb\rc" << 4 << 0 << "||" << false << Kind::Lf << 0 << 0 << "\r\r"
        << LineBreaks::Kinds { { 0, Kind::Cr }, { 1, Kind::Cr } } << 2;
    QTest::newRow("lines pasted over a selected CR LF keep none of it")
        << "x\r\nc" << 1 << 2 << "One|Two|" << true << Kind::Cr << 0 << 2 << "One\rTwo\r"
        << LineBreaks::Kinds { { 0, Kind::Cr }, { 1, Kind::Cr } } << 2;
    QTest::newRow("the same span, when it may keep its ends, keeps the CR LF")
        << "x\r\nc" << 1 << 2 << "One|Two|" << false << Kind::Cr << 0 << 0 << "One\rTwo"
        << LineBreaks::Kinds { { 0, Kind::Cr }, { 1, Kind::CrLf } } << 2;
    QTest::newRow("two edits reported as one keep the lines between")
        << "one\ntwo\r\nthree\rfour" << 0 << 20 << "oXe|two|three|foYur" << false << Kind::Lf << 1
        << 16 << "Xe\ntwo\r\nthree\rfoY" << LineBreaks::Kinds { { 1, Kind::CrLf }, { 2, Kind::Cr } }
        << 3;
}

// A span that the document reports changed: the ends that both hold keep
// their line breaks, and the middle is the edit, its line breaks new.
void LineBreaksTest::EditOfAReportedSpan()
{
    QFETCH(QString, text);
    QFETCH(qint32, heldFrom);
    QFETCH(qint32, heldLength);
    QFETCH(QString, shown);
    QFETCH(bool, keepNone);
    QFETCH(Kind, wanted);
    QFETCH(qint32, from);
    QFETCH(qint32, removed);
    QFETCH(QString, inserted);
    QFETCH(LineBreaks::Kinds, kinds);
    QFETCH(qint32, count);
    const LineBreaks breaks = Loaded(text);
    const QString held = text.mid(heldFrom, heldLength);
    const qint32 line = LayoutOf(text).lineOfPosition[std::size_t(heldFrom)];
    LineBreaks::Kinds heldKinds;
    qint32 heldBreaks = 0;
    LineBreaks::DocumentTextOf(held, heldKinds, heldBreaks);
    const QString documentShown = QString(shown).replace(u'|', QChar::ParagraphSeparator);
    const qsizetype keep = keepNone ? 0 : documentShown.size();
    const QChar before = heldFrom > 0 ? text.at(heldFrom - 1) : QChar();
    const qint32 end = heldFrom + heldLength;
    const QChar after = end < text.size() ? text.at(end) : QChar();
    const LineBreaks::Edit edit
        = breaks.EditOf(documentShown, held, line, heldBreaks, keep, keep, wanted, before, after);
    QCOMPARE(edit.from, qsizetype(from));
    QCOMPARE(edit.removed, qsizetype(removed));
    QCOMPARE(edit.inserted, inserted);
    QVERIFY(edit.kinds == kinds);
    QCOMPARE(edit.count, count);
}

QTEST_GUILESS_MAIN(LineBreaksTest)
#include "line_breaks_test.moc"
