#include "store/text_merge.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What the other program's changes, made one by one on the user's text,
// give: it must be the merged text, so that the editor can follow them
// without losing the user's own edits.
QString Applied(QString text, const std::vector<TextChange>& changes)
{
    for (const TextChange& change : changes)
        text.replace(change.position, change.length, change.text);
    return text;
}

} // namespace

class TextMergeTest : public QObject {
    Q_OBJECT

private slots:
    void mergesOneEdit_data();
    void mergesOneEdit();
    void editEndsAtTheCaret_data();
    void editEndsAtTheCaret();
    void randomChangesAwayFromTheEditAllGoIn();
    void pageRewrittenWholeIsOneChange();
    void mergesTwoVersions_data();
    void mergesTwoVersions();
    void randomVersionsApartAllGoIn();
    void bestBaseKeepsBothTexts_data();
    void bestBaseKeepsBothTexts();
    void positionStaysAfterTheSameText_data();
    void positionStaysAfterTheSameText();
    void randomChangesKeepPositionsAfterTheSameText();
};

void TextMergeTest::mergesOneEdit_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("theirs");
    // Null for a conflict: the question is asked.
    QTest::addColumn<QString>("merged");
    QTest::addColumn<int>("mergedCaret");

    QTest::newRow("a line added above")
        << u"one\ntwo\nthree\n"_s << u"one\ntwo\nthreeX\n"_s << 14 << u"zero\none\ntwo\nthree\n"_s
        << u"zero\none\ntwo\nthreeX\n"_s << 19;
    QTest::newRow("a line added below")
        << u"hello\n"_s << u"ABChello\n"_s << 3 << u"hello\noutside line\n"_s
        << u"ABChello\noutside line\n"_s << 3;
    QTest::newRow("lines added above and below")
        << u"a\nmiddle\nz\n"_s << u"a\nmiddle!\nz\n"_s << 8 << u"top\na\nmiddle\nz\nbottom\n"_s
        << u"top\na\nmiddle!\nz\nbottom\n"_s << 13;
    QTest::newRow("lines changed above and below")
        << u"first\nsecond\nthird\n"_s << u"first\nsec-ond\nthird\n"_s << 10
        << u"FIRST\nsecond\nTHIRD!\n"_s << u"FIRST\nsec-ond\nTHIRD!\n"_s << 10;
    QTest::newRow("the same line changed before the edit")
        << u"Buy milk."_s << u"Buy milk.!"_s << 10 << u"Buy eggs."_s << u"Buy eggs.!"_s << 10;
    QTest::newRow("the text at the edit changed")
        << u"Buy milk."_s << u"Buy milXk."_s << 8 << u"Buy eggs."_s << QString() << 0;
    QTest::newRow("a paste between lines")
        << u"alpha\nbeta\n"_s << u"alpha\nPASTED\nTEXT\nbeta\n"_s << 18 << u"alpha\nbeta\ngamma\n"_s
        << u"alpha\nPASTED\nTEXT\nbeta\ngamma\n"_s << 18;
    QTest::newRow("a paste over a word changed outside")
        << u"alpha beta gamma"_s << u"alpha X gamma"_s << 7 << u"alpha BETA gamma"_s << QString()
        << 0;
    QTest::newRow("a deletion, a line added below")
        << u"one two three\nfour\n"_s << u"one three\nfour\n"_s << 4
        << u"one two three\nfour\nfive\n"_s << u"one three\nfour\nfive\n"_s << 4;
    QTest::newRow("a deletion of text changed outside")
        << u"one two three\n"_s << u"one three\n"_s << 4 << u"one TWO three\n"_s << QString() << 0;
    QTest::newRow("text inserted outside within the deleted span")
        << u"abcdef"_s << u"aXf"_s << 2 << u"abcZdef"_s << QString() << 0;
    QTest::newRow("the page emptied outside")
        << u"some text"_s << u"some text!"_s << 10 << QString() << QString() << 0;
    // Kept over an emptied version, the user's edit is their whole text; a
    // text written there since is the other program's whole text.
    QTest::newRow("an empty page written by both")
        << QString() << u"my whole page\n"_s << 14 << u"their whole page\n"_s << QString() << 0;
    QTest::newRow("both typed at the same place, the user's first")
        << u"base"_s << u"baseb"_s << 5 << u"basea"_s << u"baseba"_s << 5;
    // Two windows typing at one place in turns leave such texts: a character
    // with the other's text on both sides is still there between them.
    QTest::newRow("the other put text on both sides of the character typed after")
        << u"xaaa"_s << u"xaaaa"_s << 5 << u"xaabab"_s << u"xaabaab"_s << 6;
    QTest::newRow("the other put characters between and after the ones typed before")
        << u"baseaaaa"_s << u"baseaaaaa"_s << 9 << u"basebaabbaab"_s << u"basebaabbaaab"_s << 12;
    // A key not yet saved went in before the other's text; a key typed since
    // comes after it, where the other program has put text again.
    QTest::newRow("two keys not yet saved, the other's text between them and after")
        << u"xb"_s << u"xaba"_s << 4 << u"xbb"_s << u"xabab"_s << 4;
    QTest::newRow("two deletions not yet saved, the other's text after them")
        << u"xAyBz"_s << u"xyz"_s << 2 << u"xAyBz!"_s << u"xyz!"_s << 2;
    QTest::newRow("typed at the end as the other appends a line: after the same character")
        << u"hello"_s << u"hello!"_s << 6 << u"hello\nmore"_s << u"hello!\nmore"_s << 6;
    QTest::newRow("two line breaks typed at one place stay two")
        << u"ab"_s << u"a\nb"_s << 2 << u"a\rb"_s << u"a\n\rb"_s << 2;
    QTest::newRow("typed at a line's start as the other puts a line above: the line goes above")
        << u"x\nhello"_s << u"x\nAhello"_s << 3 << u"x\nTOP\nhello"_s << u"x\nTOP\nAhello"_s << 7;
    QTest::newRow("a CR typed where the other put an LF goes after it, not into one CR LF")
        << u"ab"_s << u"a\rb"_s << 2 << u"a\nb"_s << u"a\n\rb"_s << 3;
    QTest::newRow("the user's own text come back with more typed after it")
        << u"Top: \n-\nBottom: "_s << u"Top: a1 a2 a3\n-\nBottom: "_s << 13
        << u"Top: a1 a2\n-\nBottom: b1"_s << u"Top: a1 a2 a3\n-\nBottom: b1"_s << 13;
    QTest::newRow("typed right before a word the other replaced")
        << u"keep\nold line\n"_s << u"keep\n> old line\n"_s << 7 << u"keep\nnew line\n"_s
        << QString() << 0;
    QTest::newRow("typed right after a line the other replaced")
        << u"Mine"_s << u"Mine!"_s << 5 << u"Theirs, newer"_s << QString() << 0;
    QTest::newRow("deleted right before text inserted outside")
        << u"abc"_s << u"ac"_s << 1 << u"abXc"_s << QString() << 0;
    QTest::newRow("nothing changed outside")
        << u"same"_s << u"sa-me"_s << 3 << u"same"_s << u"sa-me"_s << 3;
    QTest::newRow("CR LF lines, one added above")
        << u"a\r\nb\r\n"_s << u"a\r\nbc\r\n"_s << 5 << u"new\r\na\r\nb\r\n"_s
        << u"new\r\na\r\nbc\r\n"_s << 10;
}

void TextMergeTest::mergesOneEdit()
{
    QFETCH(QString, base);
    QFETCH(QString, edited);
    QFETCH(int, caret);
    QFETCH(QString, theirs);
    QFETCH(QString, merged);
    QFETCH(int, mergedCaret);

    const TextChange edit = EditBetween(base, edited, caret);
    QCOMPARE(Applied(base, { edit }), edited);
    const std::optional<MergedEdit> result = MergeEdit(base, edit, theirs);
    if (merged.isNull()) {
        QVERIFY2(!result, qPrintable(result ? result->text : QString()));
        return;
    }
    QVERIFY(result);
    QCOMPARE(result->text, merged);
    QCOMPARE(result->caret, mergedCaret);
    QCOMPARE(Applied(edited, result->outside), merged);
}

void TextMergeTest::editEndsAtTheCaret_data()
{
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("merged");

    // "hello" with an "l" typed into its "ll"; the other program capitalises
    // "he". Only the caret tells whether the key went right beside that.
    QTest::newRow("typed before the first l, beside the change") << 3 << QString();
    QTest::newRow("typed after the first l") << 4 << u"HElllo"_s;
}

void TextMergeTest::editEndsAtTheCaret()
{
    QFETCH(int, caret);
    QFETCH(QString, merged);
    const std::optional<MergedEdit> result
        = MergeEdit(u"hello"_s, EditBetween(u"hello"_s, u"helllo"_s, caret), u"HEllo"_s);
    if (merged.isNull()) {
        QVERIFY(!result);
        return;
    }
    QVERIFY(result);
    QCOMPARE(result->text, merged);
    QCOMPARE(result->caret, caret);
}

void TextMergeTest::randomChangesAwayFromTheEditAllGoIn()
{
    // Pages of distinct lines; the user edits within one line, the other
    // program deletes, replaces and inserts whole lines elsewhere. The
    // expected text is built from the two sets of changes themselves.
    QRandomGenerator random(20261224);
    const auto word = [&random](int longest) {
        QString text;
        const int length = int(random.bounded(longest + 1));
        for (int i = 0; i < length; ++i)
            text += QChar(u'a' + random.bounded(26));
        return text;
    };
    for (int round = 0; round < 400; ++round) {
        const int lines = 1 + int(random.bounded(30));
        QStringList page;
        for (int i = 0; i < lines; ++i)
            page << u"L%1:%2\n"_s.arg(i).arg(word(8));
        const int edited = int(random.bounded(lines));
        const QString line = page[edited];
        // Never at the line's very start, where lines inserted or deleted
        // above would be right beside it.
        const int from = 1 + int(random.bounded(qint32(line.size()) - 1));
        const int to = from + int(random.bounded(qint32(line.size()) - from));
        const QString typed = word(5);

        QString base;
        QString mine;
        QString theirs;
        QString expected;
        int caret = 0;
        int expectedCaret = 0;
        int fresh = 0;
        for (int i = 0; i < lines; ++i) {
            // Lines inserted before this one, the edited one included.
            if (random.bounded(6) == 0) {
                const QString inserted = u"N%1:%2\n"_s.arg(fresh++).arg(word(6));
                theirs += inserted;
                expected += inserted;
            }
            base += page[i];
            if (i == edited) {
                const QString changed = line.left(from) + typed + line.mid(to);
                caret = int(mine.size()) + from + int(typed.size());
                expectedCaret = int(expected.size()) + from + int(typed.size());
                mine += changed;
                theirs += line;
                expected += changed;
                continue;
            }
            mine += page[i];
            switch (random.bounded(4)) {
            case 0:
                break;
            case 1: {
                const QString replaced = u"R%1:%2\n"_s.arg(fresh++).arg(word(6));
                theirs += replaced;
                expected += replaced;
                continue;
            }
            case 2:
                continue;
            default:
                break;
            }
            theirs += page[i];
            expected += page[i];
        }

        const TextChange edit = EditBetween(base, mine, caret);
        const std::optional<MergedEdit> result = MergeEdit(base, edit, theirs);
        QVERIFY2(
            result, qPrintable(u"round %1: [%2] [%3] [%4]"_s.arg(round).arg(base, mine, theirs)));
        QCOMPARE(result->text, expected);
        QCOMPARE(result->caret, expectedCaret);
        QCOMPARE(Applied(mine, result->outside), expected);
    }
}

void TextMergeTest::pageRewrittenWholeIsOneChange()
{
    // Too many lines changed for the line comparison: the whole differing
    // middle is one change, so an edit within it asks, and one outside it
    // still goes in.
    QString base = u"head\n"_s;
    QString theirs = u"head\n"_s;
    for (int i = 0; i < 5000; ++i) {
        base += u"old %1\n"_s.arg(i);
        theirs += u"new %1 x\n"_s.arg(i);
    }
    base += u"tail\n"_s;
    theirs += u"tail\n"_s;

    QString inMiddle = base;
    inMiddle.insert(base.indexOf(u"old 2500"_s), u"!"_s);
    QVERIFY(!MergeEdit(base, EditBetween(base, inMiddle, 0), theirs));

    const QString atEnd = base + u"more"_s;
    const std::optional<MergedEdit> result
        = MergeEdit(base, EditBetween(base, atEnd, qint32(atEnd.size())), theirs);
    QVERIFY(result);
    QCOMPARE(result->text, theirs + u"more"_s);
}

void TextMergeTest::mergesTwoVersions_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    // Null when they cannot be merged.
    QTest::addColumn<QString>("merged");

    QTest::newRow("lines changed apart") << u"one\ntwo\nthree\n"_s << u"ONE\ntwo\nthree\n"_s
                                         << u"one\ntwo\nTHREE\n"_s << u"ONE\ntwo\nTHREE\n"_s;
    QTest::newRow("one line changed in two places apart")
        << u"alpha beta gamma"_s << u"alphaX beta gamma"_s << u"alpha beta gammaY"_s
        << u"alphaX beta gammaY"_s;
    QTest::newRow("one side only") << u"a\nb\n"_s << u"a\nb\n"_s << u"a\nB\n"_s << u"a\nB\n"_s;
    QTest::newRow("the same change on both")
        << u"a\nb\nc\n"_s << u"a\nB\nc\nd\n"_s << u"a\nB\nc\n"_s << u"a\nB\nc\nd\n"_s;
    QTest::newRow("the same deletion on both")
        << u"a\nb\nc\n"_s << u"a\nc\nz\n"_s << u"a\nc\n"_s << u"a\nc\nz\n"_s;
    QTest::newRow("each typed on from what both had")
        << u"Top: \nMiddle\nBottom: "_s << u"Top: a1 a2 a3 \nMiddle\nBottom: b1 "_s
        << u"Top: a1 \nMiddle\nBottom: b1 b2 "_s << u"Top: a1 a2 a3 \nMiddle\nBottom: b1 b2 "_s;
    QTest::newRow("one typed more within what both typed")
        << u"Note: \nend"_s << u"Note: buy milk \nend"_s << u"Note: buy oat milk today \nend"_s
        << u"Note: buy oat milk today \nend"_s;
    QTest::newRow("words typed at one place, some by both")
        << u"Bottom: "_s << u"Bottom: b1 b2 a1 a2 "_s << u"Bottom: b1 b2 b3 "_s
        << u"Bottom: b1 b2 a1 a2 b3 "_s;
    QTest::newRow("a word still being typed on one device")
        << u"Bottom: "_s << u"Bottom: b1 b2 b3 a1 "_s << u"Bottom: b1 b2 b"_s
        << u"Bottom: b1 b2 b3 a1 "_s;
    QTest::newRow("different text inserted at one place")
        << u"ab"_s << u"aYb"_s << u"aXb"_s << u"aXYb"_s;
    QTest::newRow("the same word changed apart")
        << u"the cat sat"_s << u"the dog sat"_s << u"the cow sat"_s << QString();
    QTest::newRow("one deleted the line the other changed")
        << u"keep\nchange me\nkeep\n"_s << u"keep\nkeep\n"_s << u"keep\nchanged me\nkeep\n"_s
        << QString();
    QTest::newRow("both wrote into an empty page")
        << QString() << u"mine"_s << u"theirs"_s << QString();
    QTest::newRow("changes that touch")
        << u"one cat"_s << u"one dog"_s << u"one cats"_s << QString();
}

void TextMergeTest::mergesTwoVersions()
{
    QFETCH(QString, base);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, merged);

    const std::optional<QString> result = MergeTexts(base, mine, theirs);
    QCOMPARE(result.value_or(QString()), merged);
    QCOMPARE(result.has_value(), !merged.isNull());
    // Both devices come to the same text, whichever is which.
    QCOMPARE(MergeTexts(base, theirs, mine), result);
}

void TextMergeTest::randomVersionsApartAllGoIn()
{
    // Pages of distinct lines; each device inserts, deletes, replaces and
    // edits lines of its own, with a line that neither touches between any
    // two of different devices. The expected text is built from the changes.
    QRandomGenerator random(20270102);
    for (int round = 0; round < 400; ++round) {
        const int lines = 2 + int(random.bounded(30));
        QString base;
        QString mine;
        QString theirs;
        QString expected;
        int fresh = 0;
        // Whose the line before was: 0 for neither, 1 mine, 2 theirs.
        int last = 0;
        for (int i = 0; i < lines; ++i) {
            const QString line = u"L%1 text\n"_s.arg(i);
            base += line;
            const int who = last == 0 ? int(random.bounded(3)) : 0;
            last = who;
            QString changed = line;
            switch (random.bounded(4)) {
            case 0:
                changed = QString();
                break;
            case 1:
                changed = u"R%1 new\n"_s.arg(fresh++);
                break;
            case 2:
                changed = line.left(3) + u"edit%1 "_s.arg(fresh++) + line.mid(3);
                break;
            default:
                changed = line + u"N%1 inserted\n"_s.arg(fresh++);
                break;
            }
            if (who == 0)
                changed = line;
            mine += who == 1 ? changed : line;
            theirs += who == 2 ? changed : line;
            expected += changed;
        }
        const std::optional<QString> merged = MergeTexts(base, mine, theirs);
        QVERIFY2(
            merged, qPrintable(u"round %1: [%2] [%3] [%4]"_s.arg(round).arg(base, mine, theirs)));
        QCOMPARE(*merged, expected);
        QCOMPARE(MergeTexts(base, theirs, mine), merged);
    }
}

void TextMergeTest::bestBaseKeepsBothTexts_data()
{
    QTest::addColumn<QStringList>("bases");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("merged");

    // This device typed A2 and A0 after the version that the other device
    // had and typed B1 into; the newer base takes A2 for a line the other
    // device deleted.
    const QString both = u"A1\nmid\nbottom\n"_s;
    const QString newer = u"A1\nA2\nmid\nbottom\n"_s;
    QTest::newRow("the base both had, not a newer one of this device's")
        << QStringList { newer, both, u"mid\nbottom\n"_s } << u"A0\nA1\nA2\nmid\nbottom\n"_s
        << u"A1\nmid\nbottom\nB1\n"_s << u"A0\nA1\nA2\nmid\nbottom\nB1\n"_s;
    QTest::newRow("an older base, the same typed on")
        << QStringList { u"Top: \n-\nBottom: "_s } << u"Top: a1 a2 \n-\nBottom: b1 "_s
        << u"Top: a1 \n-\nBottom: b1 b2 "_s << u"Top: a1 a2 \n-\nBottom: b1 b2 "_s;
    QTest::newRow("their text an earlier one of this device's") << QStringList { u"one two"_s,
        u"one"_s } << u"one two three"_s << u"one two"_s << u"one two three"_s;
    QTest::newRow("this device's text kept while typed, the other's changed apart")
        << QStringList { u"Buy milk and eggs today."_s, u"Buy milk today."_s }
        << u"Buy milk and eggs today."_s << u"Buy oat milk tomorrow."_s << QString();
    QTest::newRow("no base merges them")
        << QStringList { u"the cat sat"_s } << u"the dog sat"_s << u"the cow sat"_s << QString();
    QTest::newRow("no base at all") << QStringList() << u"mine"_s << u"theirs"_s << QString();
}

void TextMergeTest::bestBaseKeepsBothTexts()
{
    QFETCH(QStringList, bases);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, merged);

    const std::optional<QString> result
        = MergeOnBestBase(std::vector<QString>(bases.begin(), bases.end()), mine, theirs);
    QCOMPARE(result.value_or(QString()), merged);
    QCOMPARE(result.has_value(), !merged.isNull());
}

namespace {

// A text written with "|" where a position is: the text without it, and
// where it stood.
std::pair<QString, qint32> Marked(const QString& marked)
{
    const qsizetype at = marked.indexOf(u'|');
    Q_ASSERT(at >= 0);
    return { QString(marked).remove(at, 1), qint32(at) };
}

} // namespace

void TextMergeTest::positionStaysAfterTheSameText_data()
{
    // The caret as "|" in the text before the other program's change, and
    // where it belongs in the text after it.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("the text before it removed, on its line")
        << u"abc |top line\nnext\n"_s << u"|top line\nnext\n"_s;
    QTest::newRow("the text before it removed, and a line changed below")
        << u"abc |top line\nnext\n"_s << u"|top line\nnext, changed\n"_s;
    QTest::newRow("a line added above") << u"one\ntw|o\n"_s << u"zero\none\ntw|o\n"_s;
    QTest::newRow("a line removed above") << u"one\ntwo\nthr|ee\n"_s << u"one\nthr|ee\n"_s;
    QTest::newRow("a line added below") << u"one\ntw|o\n"_s << u"one\ntw|o\nthree\n"_s;
    QTest::newRow("text inserted at it goes after it") << u"hello|"_s << u"hello|\nmore"_s;
    QTest::newRow("lines put at the start of its line go above it")
        << u"x\n|hello\n"_s << u"x\nTOP\n|hello\n"_s;
    QTest::newRow("lines put at the start of the text go above it")
        << u"|hello\n"_s << u"TOP\n|hello\n"_s;
    QTest::newRow("a word right before it replaced: after the replacement")
        << u"keep w12| end"_s << u"keep w13| end"_s;
    QTest::newRow("a word right after it replaced: before the replacement")
        << u"keep |w12 end"_s << u"keep |w99 end"_s;
    QTest::newRow("inside a replaced word: where the text before it ends")
        << u"keep abc|def end"_s << u"keep |XYZ end"_s;
    QTest::newRow("the same line changed before and after it")
        << u"start middle| end"_s << u"START middle| END"_s;
    QTest::newRow("text before it longer, the same number is elsewhere")
        << u"ab|cd"_s << u"xxxxab|cd"_s;
    QTest::newRow("a page emptied") << u"some| text"_s << u"|"_s;
    QTest::newRow("text added to an empty page") << u"|"_s << u"|new text"_s;
    QTest::newRow("CR LF lines, one added above") << u"a\r\nb|\r\n"_s << u"new\r\na\r\nb|\r\n"_s;
    QTest::newRow("nothing changed") << u"sa|me"_s << u"sa|me"_s;
}

void TextMergeTest::positionStaysAfterTheSameText()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    const auto [beforeText, position] = Marked(before);
    const auto [afterText, expected] = Marked(after);
    QCOMPARE(PositionAfterSameText(beforeText, afterText, position), expected);
    QCOMPARE(PositionsAfterSameText(beforeText, afterText, { position, position }),
        std::vector<qint32>({ expected, expected }));
}

void TextMergeTest::randomChangesKeepPositionsAfterTheSameText()
{
    // Pages of lines of words no other line has; the other program changes
    // lines apart from each other: a word replaced, a line inserted, deleted
    // or rewritten. Where each position belongs follows from those changes
    // themselves: a change before it moves it, one right before it leaves it
    // after the new text, one around it leaves it where the text before it
    // that is still there ends, a line inserted goes above a position at the
    // start of the line it was put before, and characters that a change kept
    // at its ends count as still there.
    QRandomGenerator random(20270102);
    int fresh = 0;
    const auto word = [&] { return u"w%1%2"_s.arg(fresh++).arg(QChar(u'a' + random.bounded(26))); };
    // The other program's words share no character with the page's, so that
    // what it put is told apart from what is still there by its characters.
    const auto newWord = [&] {
        QString made = u"X"_s;
        for (int n = fresh++; n > 0; n /= 26)
            made += QChar(u'A' + n % 26);
        return made;
    };
    for (int round = 0; round < 300; ++round) {
        const int lines = 1 + int(random.bounded(25));
        QStringList page;
        for (int i = 0; i < lines; ++i) {
            QStringList words;
            for (int w = 1 + int(random.bounded(4)); w > 0; --w)
                words << word();
            page << words.join(u' ') + u'\n';
        }
        const QString before = page.join(QString());
        std::vector<qint32> positions;
        for (int i = 0; i < 6; ++i)
            positions.push_back(qint32(random.bounded(qint32(before.size()) + 1)));
        std::vector<qint32> expected = positions;

        // Changes from the last line up, every other line at most, so that
        // no two touch and each is found as it was made.
        QString after = before;
        qsizetype lineStart = before.size();
        for (int i = lines - 1; i >= 0; --i) {
            lineStart -= page[i].size();
            if (random.bounded(3) != 0 || (i + 1 < lines && page[i + 1].isNull()))
                continue;
            qsizetype from = lineStart;
            qsizetype to = lineStart + page[i].size();
            QString replacement;
            switch (random.bounded(4)) {
            case 0: { // a word replaced
                const QStringList words = page[i].chopped(1).split(u' ');
                const int w = int(random.bounded(qint32(words.size())));
                for (int k = 0; k < w; ++k)
                    from += words[k].size() + 1;
                to = from + words[w].size();
                replacement = newWord();
                break;
            }
            case 1: // a line inserted above this one
                to = from;
                replacement = newWord() + u'\n';
                break;
            case 2: // the line deleted
                break;
            default: // the line rewritten, keeping none of its words
                replacement = newWord() + u'\n';
                break;
            }
            // What the change kept at its ends is still there.
            const QStringView removed = QStringView(before).sliced(from, to - from);
            qsizetype keptFront = 0;
            while (keptFront < removed.size() && keptFront < replacement.size()
                && removed[keptFront] == replacement[keptFront])
                ++keptFront;
            qsizetype keptBack = 0;
            while (keptBack < removed.size() - keptFront
                && keptBack < replacement.size() - keptFront
                && removed[removed.size() - 1 - keptBack]
                    == replacement[replacement.size() - 1 - keptBack])
                ++keptBack;
            const qsizetype changedFrom = from + keptFront;
            const qsizetype changedTo = to - keptBack;
            const qsizetype newLength = replacement.size() - keptFront - keptBack;
            // The positions after this change in the text after all of
            // them: every change below is made already.
            // A line inserted goes above the position at the start of the
            // line it was put before.
            const bool lineAbove = changedFrom == changedTo && replacement.endsWith(u'\n');
            for (size_t p = 0; p < positions.size(); ++p) {
                const qsizetype at = positions[p];
                if (lineAbove && at == changedFrom)
                    expected[p] += qint32(newLength);
                if (at <= changedFrom)
                    continue;
                if (at < changedTo)
                    expected[p] = qint32(changedFrom);
                else if (at == changedTo)
                    expected[p] = qint32(changedFrom + newLength);
                else
                    expected[p] += qint32(newLength - (changedTo - changedFrom));
            }
            after.replace(from, to - from, replacement);
            page[i] = QString();
        }
        QCOMPARE(PositionsAfterSameText(before, after, positions), expected);
    }
}

QTEST_GUILESS_MAIN(TextMergeTest)

#include "text_merge_test.moc"
