// The search of every page on a Japanese Windows, whose code page (932) has
// characters of two bytes, the second of which can be an ASCII letter: a word
// is found in the decoded text, never in the bytes. Run under wine started in
// a Japanese locale, which gives the program that code page.

#include "store/page_search.h"

#include "platform/code_page.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace Qt::StringLiterals;

class PageSearchJapaneseWinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void wordsAreFoundInTheDecodedText_data();
    void wordsAreFoundInTheDecodedText();
};

void PageSearchJapaneseWinTest::initTestCase()
{
    // Anything else would test the single-byte code page again.
    QVERIFY2(GetACP() == 932,
        qPrintable(u"the code page is %1, not 932: wine was not started in a Japanese locale"_s.arg(
            GetACP())));
}

void PageSearchJapaneseWinTest::wordsAreFoundInTheDecodedText_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("found");

    // イ is 0x83 0x43: the bytes of KanaPage hold a "C", its text none.
    QTest::newRow("a letter that is only a second byte is not there")
        << u"c"_s << QStringList { u"LatinPage"_s };
    QTest::newRow("the characters themselves are") << u"アイ"_s << QStringList { u"KanaPage"_s };
    QTest::newRow("wide letters ignore case") << u"ａｂｃ"_s << QStringList { u"KanaPage"_s };
}

void PageSearchJapaneseWinTest::wordsAreFoundInTheDecodedText()
{
    QFETCH(QString, word);
    QFETCH(QStringList, found);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = QDir::toNativeSeparators(root.path()) + u"\\pages\\"_s;
    QVERIFY(QDir().mkpath(folder));
    const auto write = [&](const QString& name, const QString& text) {
        QFile file(folder + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = EncodeCodePage(text);
        QCOMPARE(file.write(bytes), bytes.size());
    };
    write(u"KanaPage"_s, u"アイウ ＡＢＣ"_s);
    write(u"LatinPage"_s, u"plain ascii"_s);
    QCOMPARE(SearchPages(folder, { word }), found);
}

QTEST_GUILESS_MAIN(PageSearchJapaneseWinTest)
#include "page_search_japanese_win_test.moc"
