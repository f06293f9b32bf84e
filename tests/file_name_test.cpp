#include "platform/file_name.h"

#include "platform/file_system.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

class FileNameTest : public QObject {
    Q_OBJECT

private slots:
    void namesMapBothWays_data();
    void namesMapBothWays();
    void everyByteStringMapsBack();
    void stringsThatStandForNoBytes_data();
    void stringsThatStandForNoBytes();
    void displayShowsEscapedBytesInTheCodePage_data();
    void displayShowsEscapedBytesInTheCodePage();
};

namespace {

QString Escape(unsigned char byte)
{
    return QString(QChar(char16_t(FileNameEscapeBase + byte)));
}

} // namespace

void FileNameTest::namesMapBothWays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    QTest::newRow("ASCII") << QByteArray("FrontPage") << u"FrontPage"_s;
    QTest::newRow("UTF-8") << QByteArray("Caf\xC3\xA9") << u"Café"_s;
    QTest::newRow("outside the BMP") << QByteArray("\xF0\x9F\x98\x80") << u"😀"_s;
    QTest::newRow("Windows-1252 byte") << QByteArray("Caf\xE9") << u"Caf"_s + Escape(0xE9);
    QTest::newRow("cut sequence") << QByteArray("a\xC3") << u"a"_s + Escape(0xC3);
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << Escape(0xC0) + Escape(0xAF);
    QTest::newRow("encoded surrogate")
        << QByteArray("\xED\xA0\x80") << Escape(0xED) + Escape(0xA0) + Escape(0x80);
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80")
                                     << Escape(0xF4) + Escape(0x90) + Escape(0x80) + Escape(0x80);
    // Valid UTF-8 for a code point of the escapes themselves.
    QTest::newRow("UTF-8 of an escape")
        << QByteArray("\xEF\x9F\xA9") << Escape(0xEF) + Escape(0x9F) + Escape(0xA9);
    QTest::newRow("just below the escapes") << QByteArray("\xEF\x9D\xBF") << u"\uF77F"_s;
    QTest::newRow("just above the escapes") << QByteArray("\xEF\xA0\x80") << u"\uF800"_s;
}

void FileNameTest::namesMapBothWays()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);

    QCOMPARE(DecodeFileName(bytes), name);
    QCOMPARE(EncodeFileName(name), std::optional<QByteArray>(bytes));
}

void FileNameTest::everyByteStringMapsBack()
{
    // Short strings of bytes that favour the edges of UTF-8.
    const QByteArray alphabet = "a\x7F\x80\xBF\xC2\xC3\xDF\xE0\xED\xEF\x9F\xF0\xF4\xF7\xFF";
    QRandomGenerator random(99);
    for (int round = 0; round < 20'000; ++round) {
        QByteArray bytes;
        for (int length = int(random.bounded(7)); length > 0; --length)
            bytes.append(alphabet[random.bounded(int(alphabet.size()))]);
        const QString name = DecodeFileName(bytes);
        QCOMPARE(EncodeFileName(name), std::optional<QByteArray>(bytes));
        // Text that is UTF-8 reads as UTF-8, but for the escapes' own range.
        if (bytes.isValidUtf8() && !bytes.contains("\xEF\x9E") && !bytes.contains("\xEF\x9F"))
            QCOMPARE(name, QString::fromUtf8(bytes));
    }
}

void FileNameTest::stringsThatStandForNoBytes_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("escapes that spell UTF-8") << u"Caf"_s + Escape(0xC3) + Escape(0xA9);
    QTest::newRow("escapes that spell a euro sign")
        << u"a"_s + Escape(0xE2) + Escape(0x82) + Escape(0xAC);
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D));
    QTest::newRow("lone low surrogate") << u"a"_s + QChar(0xDE00);
}

void FileNameTest::stringsThatStandForNoBytes()
{
    QFETCH(QString, name);

    QCOMPARE(EncodeFileName(name), std::nullopt);
    QVERIFY(!IsPlainFileName(name));
}

void FileNameTest::displayShowsEscapedBytesInTheCodePage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("Windows-1252 name") << QByteArray("Caf\xE9") << u"Café"_s;
    QTest::newRow("euro sign byte") << QByteArray("\x80 price") << u"€ price"_s;
    QTest::newRow("UTF-8 name unchanged") << QByteArray("Caf\xC3\xA9") << u"Café"_s;
    QTest::newRow("ASCII unchanged") << QByteArray("FrontPage") << u"FrontPage"_s;
}

void FileNameTest::displayShowsEscapedBytesInTheCodePage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    QCOMPARE(DisplayFileName(DecodeFileName(bytes)), shown);
}

QTEST_GUILESS_MAIN(FileNameTest)
#include "file_name_test.moc"
