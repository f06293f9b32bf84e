#include "session/page_fill.h"

#include "editor/rich_text.h"
#include "editor/rich_text_box.h"
#include "editor_test_support.h"
#include "store/page.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

// Lets the control write its batch into the document, as the event loop would.
void Settle()
{
    QCoreApplication::sendPostedEvents();
}

// Lines of prose with wiki words, each line ended by lineBreak.
QString Lines(int count, const QString& lineBreak)
{
    QString text;
    for (int line = 0; line < count; ++line)
        text
            += QStringLiteral("Line %1 says GardenNotes and RiverStone%2").arg(line).arg(lineBreak);
    return text;
}

} // namespace

class PageFillTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fillsTheWholeTextWithItsLinks_data();
    void fillsTheWholeTextWithItsLinks();

private:
    RichTextBox* m_box = nullptr;
    RichText m_view;
};

void PageFillTest::init()
{
    m_box = new RichTextBox;
    m_box->resize(300, 200);
    m_view.SetRichTextBox(m_box);
}

void PageFillTest::cleanup()
{
    delete m_box;
    m_box = nullptr;
}

void PageFillTest::fillsTheWholeTextWithItsLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("part");
    // Whether every part ends where a word does, so that the links shown
    // while the page fills are those of the text shown.
    QTest::addColumn<bool>("wordsWhole");

    QTest::newRow("lines with LF") << Lines(40, QStringLiteral("\n")) << 100 << true;
    // Parts come to end between a CR and its LF.
    QTest::newRow("lines with CR LF") << Lines(40, QStringLiteral("\r\n")) << 97 << true;
    QTest::newRow("lines with CR") << Lines(40, QStringLiteral("\r")) << 100 << true;
    QTest::newRow("mixed line breaks, empty lines")
        << QStringLiteral("FrontPage\r\n\r\n\n\rSandBox\n\r\nToDo\r").repeated(20) << 9 << true;
    QTest::newRow("one long line, cut between words")
        << QStringLiteral("some GardenNotes and a RiverStone here ").repeated(60) << 100 << true;
    // No character ends a word: the parts cut the one wiki word, which is
    // marked once it is in whole.
    QTest::newRow("one wiki word longer than a part")
        << QStringLiteral("GardenNotes").repeated(50) + QStringLiteral(" end") << 64 << false;
    QTest::newRow("characters beyond U+FFFF")
        << QStringLiteral("\U0001F600\U0001F600 ToDo \U0001F600").repeated(80) << 33 << true;
    QTest::newRow("shorter than a part") << QStringLiteral("FrontPage and SandBox") << 100 << true;
    QTest::newRow("empty") << QString() << 100 << true;
}

// The editor ends with exactly the text, every link marked as a fresh
// marking of the whole text marks it, the caret at the start and nothing to
// undo; while it fills, it holds a start of the text that ends where a part
// may end.
void PageFillTest::fillsTheWholeTextWithItsLinks()
{
    QFETCH(QString, text);
    QFETCH(int, part);
    QFETCH(bool, wordsWhole);
    m_view.SetText(QStringLiteral("the page shown before"));
    Settle();
    const MatchList links = WikiWordsIn(text);
    PageFill fill(m_view, text, links, part);
    int steps = 0;
    while (!fill.WriteNext()) {
        Settle();
        ++steps;
        const QString shown = m_box->GetText();
        QCOMPARE(shown, text.left(fill.Written()));
        const qsizetype end = shown.size();
        QVERIFY2(end > 0 && end < text.size(), qPrintable(QString::number(end)));
        QVERIFY(!(text.at(end - 1) == u'\r' && text.at(end) == u'\n'));
        QVERIFY(!text.at(end).isLowSurrogate());
        QCOMPARE(m_box->GetSelStart(), 0);
        if (wordsWhole) {
            const QString marks = MarksDifferFromAFreshMarking(*m_box);
            QVERIFY2(marks.isEmpty(), qPrintable(QStringLiteral("while filling: ") + marks));
        }
        QVERIFY(steps <= text.size());
    }
    Settle();
    QVERIFY(fill.IsWhole());
    QCOMPARE(m_box->GetText(), text);
    const QString marks = MarksDifferFromAFreshMarking(*m_box);
    QVERIFY2(marks.isEmpty(), qPrintable(marks));
    QCOMPARE(m_box->GetSelStart(), 0);
    QCOMPARE(m_box->GetSelLength(), 0);
    // Nothing the fill wrote is the user's to undo.
    m_box->setFocus();
    QTest::keyClick(m_box, Qt::Key_Z, Qt::ControlModifier);
    Settle();
    QCOMPARE(m_box->GetText(), text);
    QVERIFY(fill.WriteNext());
}

QTEST_MAIN(PageFillTest)
#include "page_fill_test.moc"
