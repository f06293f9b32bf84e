// Every byte of a page is kept, in every code page the program reads pages
// in: a byte or a sequence that the code page gives no character reads as
// kept bytes, one character of the editor's text each, and goes back to the
// file as the same bytes, while only what is typed is encoded. The rows are
// those of every code page; each run takes the rows of the code page it runs
// in: Windows-1252 on Linux, on Windows the system's, which the run is
// started in and which QUILLORY_CODE_PAGE names.

#include "editor/rich_text_box.h"
#include "platform/code_page.h"
#include "platform/platform_error.h"
#include "store/page.h"
#include "window_test_support.h"
#include "windows/browser.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextCursor>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Bytes that the code page gives no character, or not all of them one.
struct Sample {
    const char* name;
    QByteArray bytes;
};

// The rows of one code page: what a user types there, as text and as its
// bytes, and the samples of bytes that are no characters.
struct CodePageRows {
    int codePage;
    QString typed;
    QByteArray typedBytes;
    std::vector<Sample> samples;
};

// The issue's own pages in the Japanese code page, and the like in the
// others: lead bytes without a valid trail byte (before a space, a control,
// a digit, at the end), rows of the code page with no characters, bytes that
// the system maps to C1 controls, and for UTF-8 what it forbids.
const std::vector<CodePageRows>& AllRows()
{
    static const std::vector<CodePageRows> rows = {
        { 1252, u"Q\u00E9"_s, "Q\xE9",
            {
                { "the five undefined bytes", "\x81\x8D\x8F\x90\x9D" },
                { "undefined bytes among letters", "a\x81z \x9D\xE9" },
            } },
        { 932, u"Q\u65E5"_s, "Q\x93\xFA",
            {
                { "a lead byte before a space", "a\x81 b" },
                { "a lead byte before DEL",
                    "a\x81\x7F"
                    "b" },
                { "a row without characters",
                    "a\x85\x40"
                    "b" },
                { "a lead byte at the end", "end\x81" },
                { "Western text", "Caf\xE9 au lait, na\xEFve r\xE9sum\xE9\r\n" },
                { "the byte 0x80 among characters", "\x82\xA0\x80\x82\xA2" },
            } },
        { 936, u"Q\u4E2D"_s, "Q\xD6\xD0",
            {
                { "a lead byte before a space", "a\x81 b" },
                { "a lead byte before DEL",
                    "a\x81\x7F"
                    "b" },
                { "a lead byte at the end", "end\xD6" },
                { "Western text", "Caf\xE9 au lait, na\xEFve r\xE9sum\xE9\r\n" },
            } },
        { 949, u"Q\uD55C"_s, "Q\xC7\xD1",
            {
                { "a lead byte before a space", "a\x81 b" },
                { "a lead byte before DEL",
                    "a\xB0\x7F"
                    "b" },
                { "a lead byte at the end", "end\xC7" },
                { "the byte 0x80", "a\x80z" },
                { "Western text", "Caf\xE9 au lait, na\xEFve r\xE9sum\xE9\r\n" },
            } },
        { 950, u"Q\u4E2D"_s, "Q\xA4\xA4",
            {
                { "a lead byte before a space", "a\xA4 b" },
                { "a lead byte before a trail it has not", "a\xA4\x80z\xA4\xA0" },
                { "a lead byte at the end", "end\xA4" },
                { "the byte 0x80", "a\x80z" },
                { "Western text", "Caf\xE9 au lait, na\xEFve r\xE9sum\xE9\r\n" },
            } },
        { 65001, u"Q\u00E9\U0001F600"_s, "Q\xC3\xA9\xF0\x9F\x98\x80",
            {
                { "a lone continuation byte", "a\x80z" },
                { "a sequence cut short", "a\xE2\x82 z" },
                { "a lead byte at the end", "end\xE2\x82" },
                { "an overlong slash", "a\xC0\xAFz" },
                { "an encoded surrogate", "a\xED\xA0\x80z" },
                { "beyond U+10FFFF", "a\xF4\x90\x80\x80z" },
                { "bytes that never stand in UTF-8", "\xFE\xFF" },
                // The second half of this character is in the range of the
                // kept bytes.
                { "a character beyond U+FFFF before a kept byte", "\xF0\x9F\x92\xA9\x81" },
                { "a byte order mark, kept as it is",
                    "\xEF\xBB\xBF"
                    "a\x80" },
            } },
    };
    return rows;
}

const CodePageRows* RowsOfThisCodePage()
{
    for (const CodePageRows& rows : AllRows()) {
        if (rows.codePage == CodePageNumber())
            return &rows;
    }
    return nullptr;
}

// An edit: Length characters from Position give way to Text.
struct Edit {
    int position;
    int length;
    QString text;
};

} // namespace

class KeptBytesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void everyByteIsKeptAroundAnEdit_data();
    void everyByteIsKeptAroundAnEdit();
    void keptBytesStayThroughTheEditor_data();
    void keptBytesStayThroughTheEditor();

private:
    // Whether the character at Position of the editor's text is marked as a
    // link.
    static bool IsLink(RichTextBox* editor, int position);

    WindowTestFolders m_folders;
};

bool KeptBytesTest::IsLink(RichTextBox* editor, int position)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(editor->DocumentPosition(position) + 1);
    const QTextCharFormat format = cursor.charFormat();
    return format.fontUnderline() && format.foreground().color() == QColor(0, 0, 255);
}

void KeptBytesTest::initTestCase()
{
    const QByteArray asked = qgetenv("QUILLORY_CODE_PAGE");
    const int expected = asked.isEmpty() ? 1252 : asked.toInt();
    // Anything else would test another code page again, or none.
    QVERIFY2(CodePageNumber() == expected,
        qPrintable(u"the code page is %1, not %2"_s.arg(CodePageNumber()).arg(expected)));
    QVERIFY(RowsOfThisCodePage());
    QVERIFY(m_folders.BeginRun());
    QApplication::setQuitOnLastWindowClosed(false);
}

void KeptBytesTest::cleanupTestCase()
{
    m_folders.EndRun();
}

void KeptBytesTest::init()
{
    QVERIFY(m_folders.BeginTest(true));
}

void KeptBytesTest::cleanup()
{
    m_folders.EndTest();
}

void KeptBytesTest::everyByteIsKeptAroundAnEdit_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("typedBytes");
    QTest::addColumn<QString>("where");

    const CodePageRows& rows = *RowsOfThisCodePage();
    for (const Sample& sample : rows.samples) {
        for (const char* where : { "before", "after", "over", "pasted" }) {
            QTest::addRow("%d, %s: %s the edit", rows.codePage, sample.name, where)
                << sample.bytes << rows.typed << rows.typedBytes << QString::fromLatin1(where);
        }
    }
}

void KeptBytesTest::everyByteIsKeptAroundAnEdit()
{
    QFETCH(QByteArray, sample);
    QFETCH(QString, typed);
    QFETCH(QByteArray, typedBytes);
    QFETCH(QString, where);

    // Three copies of the sample, apart by digits, which are never the
    // second byte of a character: the sample reads the same in each place.
    const QByteArray file = sample + "1" + sample + "2" + sample;
    WritePage(m_folders.PagesFolder(), u"Sample"_s, file);
    Page page;
    page.SetName(u"Sample"_s);
    const QString text = page.GetText();
    const int units = (int(text.size()) - 2) / 3;
    QCOMPARE(units * 3 + 2, text.size());
    QVERIFY(text.size() <= file.size());

    // What the edit makes of the text, and the bytes it must leave.
    Edit edit { 0, 0, typed };
    QByteArray expected;
    if (where == u"before") {
        expected = typedBytes + file;
    } else if (where == u"after") {
        edit.position = int(text.size());
        expected = file + typedBytes;
    } else if (where == u"over") {
        // The middle copy goes, with the digits beside it.
        edit = Edit { units, units + 2, typed };
        expected = sample + typedBytes + sample;
    } else {
        // A copy of the first sample's characters, kept bytes and all.
        edit = Edit { int(text.size()), 0, text.left(units) };
        expected = file + sample;
    }
    QString edited = text;
    edited.replace(edit.position, edit.length, edit.text);
    page.SetText(edited);
    QCOMPARE(ReadPage(m_folders.PagesFolder(), u"Sample"_s), expected);

    // The page knows its file for what it is: the next key saves too, where
    // a kept lead byte and a typed letter now read as one character.
    page.SetText(edited + u'!');
    QCOMPARE(ReadPage(m_folders.PagesFolder(), u"Sample"_s), expected + '!');

    // Read again, the page gives the same bytes back.
    Page again;
    again.SetName(u"Sample"_s);
    again.SetText(again.GetText() + u'.');
    QCOMPARE(ReadPage(m_folders.PagesFolder(), u"Sample"_s), expected + "!.");
}

void KeptBytesTest::keptBytesStayThroughTheEditor_data()
{
    QTest::addColumn<QByteArray>("sample");

    const CodePageRows& rows = *RowsOfThisCodePage();
    for (const Sample& sample : rows.samples)
        QTest::addRow("%d, %s", rows.codePage, sample.name) << sample.bytes;
}

void KeptBytesTest::keptBytesStayThroughTheEditor()
{
    QFETCH(QByteArray, sample);

    // The keys a user presses, through the window: one at the end, one at
    // the start, then all of it copied and pasted at the end. A wiki word
    // after the sample is a link where the editor shows it.
    const QByteArray page = sample + " GardenNotes ";
    WritePage(m_folders.PagesFolder(), u"FrontPage"_s, page);
    auto browser = Start();
    RichTextBox* editor = Editor(*browser);
    const QString shown = editor->GetText();
    QVERIFY(shown.size() <= page.size());
    const int word = int(shown.size()) - 12;
    QCOMPARE(shown.mid(word, 11), u"GardenNotes"_s);
    QVERIFY(IsLink(editor, word));
    QVERIFY(IsLink(editor, word + 10));
    QVERIFY(!IsLink(editor, word - 1));

    PlaceCaret(editor, int(shown.size()));
    QTest::keyClick(editor, 'Q');
    QCOMPARE(ReadPage(m_folders.PagesFolder(), u"FrontPage"_s), page + "Q");
    QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(editor, 'Z');
    QCOMPARE(ReadPage(m_folders.PagesFolder(), u"FrontPage"_s), "Z" + page + "Q");

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(ReadPage(m_folders.PagesFolder(), u"FrontPage"_s), "Z" + page + "QZ" + page + "Q");
    // Typing never changed what the editor shows of the sample.
    QCOMPARE(editor->GetText(), u'Z' + shown + u"QZ"_s + shown + u'Q');
    QApplication::clipboard()->clear();
}

QTEST_MAIN(KeptBytesTest)
#include "kept_bytes_test.moc"
