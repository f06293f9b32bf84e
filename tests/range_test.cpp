#include "editor/range.h"

#include <QTest>

#include <limits>
#include <stdexcept>

namespace {

constexpr qint32 kMax = std::numeric_limits<qint32>::max();
constexpr qint32 kMin = std::numeric_limits<qint32>::min();

Range Make(qint32 start, qint32 length)
{
    Range range;
    range.SetStart(start);
    range.SetLength(length);
    return range;
}

} // namespace

class RangeTest : public QObject {
    Q_OBJECT

private slots:
    void NewRangeIsEmptyAtZero();
    void StoresAnyValues_data();
    void StoresAnyValues();
    void ExtendLeft_data();
    void ExtendLeft();
    void ExtendRight_data();
    void ExtendRight();
    void ExtendingPastTheLengthBoundThrows_data();
    void ExtendingPastTheLengthBoundThrows();
};

void RangeTest::NewRangeIsEmptyAtZero()
{
    const Range range;
    QCOMPARE(range.GetStart(), 0);
    QCOMPARE(range.GetLength(), 0);
}

void RangeTest::StoresAnyValues_data()
{
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::newRow("a span of a text") << 3 << 7;
    QTest::newRow("negative values") << -5 << -1;
    QTest::newRow("the bounds of 32 bits") << kMin << kMax;
}

void RangeTest::StoresAnyValues()
{
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    const Range range = Make(start, length);
    QCOMPARE(range.GetStart(), start);
    QCOMPARE(range.GetLength(), length);
}

void RangeTest::ExtendLeft_data()
{
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<bool>("extends");
    QTest::addColumn<qint32>("newStart");
    QTest::addColumn<qint32>("newLength");
    QTest::newRow("start 1 gives no range") << 1 << 4 << false << 0 << 0;
    QTest::newRow("start 1, empty, gives no range") << 1 << 0 << false << 0 << 0;
    QTest::newRow("start 0 gives no range") << 0 << 2 << false << 0 << 0;
    QTest::newRow("negative start gives no range") << -3 << 2 << false << 0 << 0;
    QTest::newRow("lowest start gives no range") << kMin << 0 << false << 0 << 0;
    QTest::newRow("start 2 reaches the first character") << 2 << 3 << true << 1 << 4;
    QTest::newRow("caret takes the character before it") << 5 << 0 << true << 4 << 1;
    QTest::newRow("highest start") << kMax << 0 << true << kMax - 1 << 1;
}

void RangeTest::ExtendLeft()
{
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    QFETCH(bool, extends);
    const Range range = Make(start, length);

    const std::optional<Range> extended = range.ExtendLeft();

    QCOMPARE(extended.has_value(), extends);
    if (extends) {
        QFETCH(qint32, newStart);
        QFETCH(qint32, newLength);
        QCOMPARE(extended->GetStart(), newStart);
        QCOMPARE(extended->GetLength(), newLength);
    }
    QCOMPARE(range.GetStart(), start);
    QCOMPARE(range.GetLength(), length);
}

void RangeTest::ExtendRight_data()
{
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("length");
    QTest::newRow("caret takes the character at start") << 1 << 0;
    QTest::newRow("span grows by one") << 4 << 6;
    QTest::newRow("no bound on the right") << kMax << kMax - 1;
    QTest::newRow("start is not looked at") << -2 << 0;
}

void RangeTest::ExtendRight()
{
    QFETCH(qint32, start);
    QFETCH(qint32, length);
    const Range range = Make(start, length);

    const Range extended = range.ExtendRight();

    QCOMPARE(extended.GetStart(), start);
    QCOMPARE(extended.GetLength(), length + 1);
    QCOMPARE(range.GetStart(), start);
    QCOMPARE(range.GetLength(), length);
}

void RangeTest::ExtendingPastTheLengthBoundThrows_data()
{
    QTest::addColumn<bool>("left");
    QTest::newRow("right") << false;
    QTest::newRow("left") << true;
}

void RangeTest::ExtendingPastTheLengthBoundThrows()
{
    QFETCH(bool, left);
    const Range range = Make(10, kMax);
    if (left)
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, range.ExtendLeft());
    else
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, range.ExtendRight());
    QCOMPARE(range.GetLength(), kMax);
}

QTEST_GUILESS_MAIN(RangeTest)
#include "range_test.moc"
