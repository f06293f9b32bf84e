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

    QTest::newRow("lines with LF") << Lines(40, QStringLiteral("\n")) << 100;
    // Parts come to end between a CR and its LF.
    QTest::newRow("lines with CR LF") << Lines(40, QStringLiteral("\r\n")) << 97;
    QTest::newRow("lines with CR") << Lines(40, QStringLiteral("\r")) << 100;
    QTest::newRow("mixed line breaks, empty lines")
        << QStringLiteral("FrontPage\r\n\r\n\n\rSandBox\n\r\nToDo\r").repeated(20) << 9;
    // Lines longer than a part, among short ones, go in whole.
    QTest::newRow("lines longer than a part")
        << QStringLiteral("FrontPage\n") + QStringLiteral("some GardenNotes here ").repeated(60)
            + QStringLiteral("\nToDo\n") + QStringLiteral("RiverStone ").repeated(40)
        << 100;
    QTest::newRow("characters beyond U+FFFF")
        << QStringLiteral("\U0001F600\U0001F600 ToDo \U0001F600\n").repeated(80) << 33;
    QTest::newRow("shorter than a part") << QStringLiteral("FrontPage and SandBox") << 100;
    QTest::newRow("empty") << QString() << 100;
}

// The editor ends with exactly the text, every link marked as a fresh
// marking of the whole text marks it, the caret at the start and nothing to
// undo; while it fills, it holds whole lines of the text, with their links.
void PageFillTest::fillsTheWholeTextWithItsLinks()
{
    QFETCH(QString, text);
    QFETCH(int, part);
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
        // Whole lines, and no CR parted from its LF.
        QVERIFY(text.at(end - 1) == u'\n' || text.at(end - 1) == u'\r');
        QVERIFY(!(text.at(end - 1) == u'\r' && text.at(end) == u'\n'));
        QCOMPARE(m_box->GetSelStart(), 0);
        const QString shownMarks = MarksDifferFromAFreshMarking(*m_box);
        QVERIFY2(shownMarks.isEmpty(), qPrintable(QStringLiteral("while filling: ") + shownMarks));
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
