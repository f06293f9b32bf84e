// The difference between two versions of a page: every delta makes its
// target again, is small where the change is, and a damaged one is refused.
#include "store/delta.h"

#include "store_test_support.h"

#include <QRandomGenerator>
#include <QtTest>

class DeltaTest : public QObject {
    Q_OBJECT

private slots:
    void deltaMakesTheTargetAgain_data();
    void deltaMakesTheTargetAgain();
    void randomEditsMakeTheirTargets();
    void damagedDeltaIsRefused_data();
    void damagedDeltaIsRefused();
};

void DeltaTest::deltaMakesTheTargetAgain_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("target");
    // The most the delta may take beyond the bytes that are new.
    QTest::addColumn<qsizetype>("largest");

    const QByteArray page = Prose(100'000, 1);
    QTest::newRow("same bytes") << page << page << qsizetype(16);
    QTest::newRow("both empty") << QByteArray() << QByteArray() << qsizetype(1);
    QTest::newRow("from nothing") << QByteArray() << page << page.size() + 8;
    QTest::newRow("to nothing") << page << QByteArray() << qsizetype(1);
    QTest::newRow("typed in the middle")
        << page << QByteArray(page).insert(50'000, "a new sentence. ") << qsizetype(40);
    QTest::newRow("typed at the start") << page << "Note: " + page << qsizetype(30);
    QTest::newRow("typed at the end") << page << page + "\nlast line" << qsizetype(30);
    QTest::newRow("a paragraph cut")
        << page << QByteArray(page).remove(30'000, 5'000) << qsizetype(30);
    QByteArray scattered = page;
    for (qsizetype at = 1'000; at < scattered.size(); at += 9'973)
        scattered[at] = '#';
    QTest::newRow("changes all over the page") << page << scattered << qsizetype(11 * 20);
    QByteArray moved = page.left(20'000) + page.mid(60'000, 10'000) + page.mid(20'000, 40'000)
        + page.mid(70'000);
    QTest::newRow("a paragraph moved") << page << moved << qsizetype(60);
    QTest::newRow("everything new") << page << Prose(50'000, 2) << qsizetype(50'000 + 200);
    QTest::newRow("shorter than a run") << QByteArray("abc") << QByteArray("abd") << qsizetype(8);
    const QByteArray repeated(10'000, 'x');
    QTest::newRow("one byte repeated") << repeated << repeated + "y" + repeated << qsizetype(20);
}

void DeltaTest::deltaMakesTheTargetAgain()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, target);
    QFETCH(qsizetype, largest);
    const QByteArray delta = MakeDelta(base, target);
    QVERIFY2(delta.size() <= largest, qPrintable(QString::number(delta.size())));
    const std::optional<QByteArray> made = ApplyDelta(base, delta);
    QVERIFY(made.has_value());
    QVERIFY(*made == target);
}

// Edits as a user makes them, many after one another, each delta against
// the version before: every one makes its version exactly.
void DeltaTest::randomEditsMakeTheirTargets()
{
    QRandomGenerator random(7);
    QByteArray text = Prose(20'000, 3);
    for (int round = 0; round < 300; ++round) {
        QByteArray next = text;
        const int edits = 1 + random.bounded(4);
        for (int edit = 0; edit < edits; ++edit) {
            const qsizetype at = random.bounded(int(next.size() + 1));
            switch (random.bounded(3)) {
            case 0:
                next.insert(at, Prose(random.bounded(1, 200), random.generate()));
                break;
            case 1:
                next.remove(at, random.bounded(300));
                break;
            default: {
                // A copy of another part of the page, as a paste makes.
                const qsizetype from = random.bounded(int(next.size() + 1));
                next.insert(at, next.mid(from, random.bounded(2'000)));
            }
            }
        }
        const QByteArray delta = MakeDelta(text, next);
        const std::optional<QByteArray> made = ApplyDelta(text, delta);
        QVERIFY2(made && *made == next, qPrintable(QString::number(round)));
        text = next;
    }
}

void DeltaTest::damagedDeltaIsRefused_data()
{
    QTest::addColumn<QByteArray>("delta");
    const QByteArray base = "0123456789abcdefghij";
    const QByteArray good = MakeDelta(base, "0123456789ABCDEFGHIJabcdefghij");
    QVERIFY(ApplyDelta(base, good).has_value());
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << good.left(good.size() - 3);
    QTest::newRow("one byte more") << good + '\x02';
    // Target of 4 bytes: copy 4 from offset 18 of a base of 20.
    QTest::newRow("copy past the base's end") << QByteArray("\x04\x09\x12", 3);
    QTest::newRow("longer than it says") << QByteArray("\x02\x08zzzz", 6);
    QTest::newRow("shorter than it says") << QByteArray("\x08\x04zz", 4);
    QTest::newRow("a number that never ends") << QByteArray(12, '\xff');
    QTest::newRow("an offset beyond any size")
        << QByteArray("\x02\x05\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12);
}

void DeltaTest::damagedDeltaIsRefused()
{
    QFETCH(QByteArray, delta);
    QVERIFY(!ApplyDelta("0123456789abcdefghij", delta).has_value());
}

QTEST_GUILESS_MAIN(DeltaTest)
#include "delta_test.moc"
