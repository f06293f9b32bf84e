#include "platform/code_page.h"

#include "platform/platform_error.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class CodePageTest : public QObject {
    Q_OBJECT

private slots:
    void decodesBytes_data();
    void decodesBytes();
    void everyByteRoundTrips();
    void unrepresentableCharacterIsNamed_data();
    void unrepresentableCharacterIsNamed();
    void readBackIsWhatTheBytesRead();
};

void CodePageTest::decodesBytes_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");

    QTest::newRow("NUL") << 0x00 << 0x0000;
    QTest::newRow("ASCII letter") << 0x41 << 0x0041;
    QTest::newRow("euro sign") << 0x80 << 0x20AC;
    // The undefined bytes are kept bytes, which the editor shows as
    // replacement marks.
    QTest::newRow("undefined 0x81") << 0x81 << 0xDC81;
    QTest::newRow("undefined 0x8D") << 0x8D << 0xDC8D;
    QTest::newRow("undefined 0x8F") << 0x8F << 0xDC8F;
    QTest::newRow("undefined 0x90") << 0x90 << 0xDC90;
    QTest::newRow("undefined 0x9D") << 0x9D << 0xDC9D;
    QTest::newRow("left double quote") << 0x93 << 0x201C;
    QTest::newRow("Y with diaeresis") << 0x9F << 0x0178;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("e acute") << 0xE9 << 0x00E9;
    QTest::newRow("y with diaeresis") << 0xFF << 0x00FF;
}

void CodePageTest::decodesBytes()
{
    QFETCH(int, byte);
    QFETCH(int, character);
    const QByteArray bytes(1, char(byte));
    const QString text { QChar(char16_t(character)) };

    QCOMPARE(DecodeCodePage(bytes), text);
    QCOMPARE(EncodeCodePage(text), bytes);
}

void CodePageTest::everyByteRoundTrips()
{
    QByteArray bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes.append(char(byte));

    const QString text = DecodeCodePage(bytes);

    QCOMPARE(text.size(), 256);
    QCOMPARE(QSet<QChar>(text.begin(), text.end()).size(), 256);
    QCOMPARE(EncodeCodePage(text), bytes);
}

void CodePageTest::unrepresentableCharacterIsNamed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("Greek letter") << u"abc Ω"_s << u"U+03A9 \"Ω\""_s;
    QTest::newRow("CJK character") << u"中"_s << u"U+4E2D \"中\""_s;
    QTest::newRow("emoji, a surrogate pair") << u"x😀"_s << u"U+1F600 \"😀\""_s;
    QTest::newRow("C1 control the code page maps elsewhere") << u"\u0080"_s << u"U+0080"_s;
    QTest::newRow("C1 control of an undefined byte") << u"\u0081"_s << u"U+0081"_s;
    QTest::newRow("emoji whose second half looks like a kept byte")
        << u"a\U0001F4A9"_s << u"U+1F4A9 \"\U0001F4A9\""_s;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << u"U+D800"_s;
    QTest::newRow("first of several") << u"aβγ"_s << u"U+03B2 \"β\""_s;
}

void CodePageTest::unrepresentableCharacterIsNamed()
{
    QFETCH(QString, text);
    QFETCH(QString, name);

    try {
        EncodeCodePage(text, u"/pages/FrontPage"_s);
        QFAIL("the text was encoded");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(),
            u"The character %1 cannot be stored in the code page Windows-1252"_s.arg(name));
        QCOMPARE(error.Path(), u"/pages/FrontPage"_s);
    }
}

void CodePageTest::readBackIsWhatTheBytesRead()
{
    // A kept byte stands for its byte, which may be a character: read back,
    // the file gives that character. A text without kept bytes is itself.
    const QString keptE = u"caf"_s + QChar(KeptByte(0xE9)) + QChar(KeptByte(0x81));
    QCOMPARE(EncodeCodePage(keptE), QByteArray("caf\xE9\x81"));
    QCOMPARE(ReadBack(keptE), u"caf\u00E9"_s + QChar(KeptByte(0x81)));
    const QString plain = u"caf\u00E9 \u20AC"_s;
    QCOMPARE(ReadBack(plain).constData(), plain.constData());
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "code_page_test.moc"
