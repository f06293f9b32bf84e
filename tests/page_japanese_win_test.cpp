// Pages on a Japanese Windows, whose code page (932) has characters of two
// bytes, the second of which can be an ASCII letter. Run under wine started in
// a Japanese locale, which gives the program that code page.

#include "store/page.h"
#include "store/page_rename.h"

#include "platform/platform_error.h"
#include "platform/program_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace Qt::StringLiterals;

class PageJapaneseWinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void backlinksMatchTheDecodedText_data();
    void backlinksMatchTheDecodedText();
    void renameReplacesTheLinksAndKeepsEveryOtherByte_data();
    void renameReplacesTheLinksAndKeepsEveryOtherByte();
    void japaneseTextReadsAndWritesBack();
    void characterOutsideTheCodePageIsRefused();

private:
    QString PagesPath() const
    {
        return QDir::toNativeSeparators(m_folder->path()) + u"\\pages\\"_s;
    }
    void WriteFile(const QString& name, const QByteArray& content) const;
    QByteArray ReadFile(const QString& name) const;

    std::unique_ptr<QTemporaryDir> m_folder;
};

void PageJapaneseWinTest::initTestCase()
{
    // Anything else would test the single-byte code page again.
    QVERIFY2(GetACP() == 932,
        qPrintable(u"the code page is %1, not 932: wine was not started in a Japanese locale"_s.arg(
            GetACP())));
}

void PageJapaneseWinTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    SetProgramFolderForTesting(QDir::toNativeSeparators(m_folder->path()));
}

void PageJapaneseWinTest::cleanup()
{
    SetProgramFolderForTesting(QString());
    m_folder.reset();
}

void PageJapaneseWinTest::WriteFile(const QString& name, const QByteArray& content) const
{
    QDir().mkpath(PagesPath());
    QFile file(PagesPath() + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QByteArray PageJapaneseWinTest::ReadFile(const QString& name) const
{
    QFile file(PagesPath() + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void PageJapaneseWinTest::backlinksMatchTheDecodedText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("links");

    // What each holds, decoded, is in the row's name; its bytes are in 932.
    QTest::newRow("\u30A7rontPage: the trail byte 46 is no F")
        << QByteArray("\x83\x46rontPage") << false;
    QTest::newRow("\u30C2FrontPage: the trail byte 61 is no letter before it") << QByteArray(
        "\x83\x61"
        "FrontPage") << true;
    QTest::newRow("\u3002FrontPage: a full stop whose trail byte is B") << QByteArray("\x81\x42"
                                                                                      "FrontPage")
                                                                        << true;
    QTest::newRow("FrontPage\u30C2: a trail byte right after it")
        << QByteArray("FrontPage\x83\x61") << true;
    QTest::newRow("\u30A7rontPage, then FrontPage alone")
        << QByteArray("\x83\x46rontPage FrontPage") << true;
    QTest::newRow("\u65E5\u672C\u8A9E\u306EFrontPage\u3067\u3059") << QByteArray(
        "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC"
        "FrontPage\x82\xC5\x82\xB7") << true;
    QTest::newRow("\u65E5\u672C\u8A9E\u306EFrontPages") << QByteArray(
        "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC"
        "FrontPages") << false;
    QTest::newRow("see FrontPage.") << QByteArray("see FrontPage.") << true;
}

void PageJapaneseWinTest::backlinksMatchTheDecodedText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, links);
    WriteFile(u"Other"_s, bytes);
    WriteFile(u"Unrelated"_s, "no link here");

    Page page;
    page.SetName(u"FrontPage"_s);
    QCOMPARE(page.Backlinks(), links ? PageNames { u"Other"_s } : PageNames());
}

void PageJapaneseWinTest::renameReplacesTheLinksAndKeepsEveryOtherByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("renamed");

    // As above: the decoded text is in the row's name.
    QTest::newRow("\u30A7rontPage: no link, no change")
        << QByteArray("\x83\x46rontPage") << QByteArray("\x83\x46rontPage");
    QTest::newRow("\u30C2FrontPage") << QByteArray("\x83\x61"
                                                   "FrontPage")
                                     << QByteArray("\x83\x61"
                                                   "StartPage");
    QTest::newRow("\u3002FrontPage") << QByteArray("\x81\x42"
                                                   "FrontPage")
                                     << QByteArray("\x81\x42"
                                                   "StartPage");
    QTest::newRow("FrontPage\u30C2")
        << QByteArray("FrontPage\x83\x61") << QByteArray("StartPage\x83\x61");
    QTest::newRow("\u30A7rontPage, then FrontPage alone")
        << QByteArray("\x83\x46rontPage FrontPage") << QByteArray("\x83\x46rontPage StartPage");
    QTest::newRow("\u65E5\u672C\u8A9E\u306EFrontPage\u3067\u3059, twice")
        << QByteArray("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC"
                      "FrontPage\x82\xC5\x82\xB7\r\nFrontPage")
        << QByteArray("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC"
                      "StartPage\x82\xC5\x82\xB7\r\nStartPage");
    QTest::newRow("a lead byte without its trail at the end")
        << QByteArray("FrontPage \x83") << QByteArray("StartPage \x83");
}

// A rename replaces the words that link to the page in the decoded text, and
// keeps every other byte: a trail byte that looks like a letter neither hides
// a link nor makes one.
void PageJapaneseWinTest::renameReplacesTheLinksAndKeepsEveryOtherByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, renamed);
    WriteFile(u"FrontPage"_s, "\x93\xFA\x96\x7B\x8C\xEA");
    WriteFile(u"Other"_s, bytes);
    WriteFile(u"Unrelated"_s, "no link here \x83\x46rontPage");

    PageRename(u"FrontPage"_s, u"StartPage"_s).Carry();
    QCOMPARE(ReadFile(u"Other"_s), renamed);
    QCOMPARE(ReadFile(u"StartPage"_s), QByteArray("\x93\xFA\x96\x7B\x8C\xEA"));
    QCOMPARE(ReadFile(u"Unrelated"_s), QByteArray("no link here \x83\x46rontPage"));
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("(missing)"));
}

void PageJapaneseWinTest::japaneseTextReadsAndWritesBack()
{
    // Two-byte characters, ASCII among them, a line break and half-width
    // katakana, which are one byte each above 0x80.
    const QString text = u"日本語のページ。FrontPage へ\r\n半角ｶﾀｶﾅも"_s;
    const QByteArray bytes = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x79\x81\x5B\x83\x57\x81\x42"
                             "FrontPage \x82\xD6\r\n\x94\xBC\x8A\x70\xB6\xC0\xB6\xC5\x82\xE0";

    Page page;
    page.SetName(u"Japanese"_s);
    page.SetText(text);
    QCOMPARE(ReadFile(u"Japanese"_s), bytes);

    Page again;
    again.SetName(u"Japanese"_s);
    QCOMPARE(again.GetText(), text);
    again.SetText(again.GetText());
    QCOMPARE(ReadFile(u"Japanese"_s), bytes);

    Page front;
    front.SetName(u"FrontPage"_s);
    QCOMPARE(front.Backlinks(), PageNames { u"Japanese"_s });
}

void PageJapaneseWinTest::characterOutsideTheCodePageIsRefused()
{
    WriteFile(u"FrontPage"_s, "\x93\xFA\x96\x7B");

    // Hangul is not in the Japanese code page.
    Page page;
    page.SetName(u"FrontPage"_s);
    try {
        page.SetText(u"日本 \uD55C"_s);
        QFAIL("the text was saved");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(),
            u"The character U+D55C \"\uD55C\" cannot be stored in the code page Windows-932"_s);
    }
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("\x93\xFA\x96\x7B"));
}

QTEST_GUILESS_MAIN(PageJapaneseWinTest)
#include "page_japanese_win_test.moc"
