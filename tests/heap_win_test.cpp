// The heap on Windows once large blocks are reused: a large block freed
// serves the next one of about its size from the same pages, whichever module
// allocates it (the program's own code, Qt's containers), and every block
// keeps its content and its size across the moves between the library's heap
// and the cache.

#include "platform/heap.h"

#include <QByteArray>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <vector>

#include <windows.h>

#include <psapi.h>

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Fills block with a pattern of its own, which Holds finds again.
void Fill(void* block, std::size_t size, unsigned char seed)
{
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool Holds(const void* block, std::size_t size, unsigned char seed)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7))
            return false;
    }
    return true;
}

qint64 WorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return qint64(counters.WorkingSetSize);
}

} // namespace

class HeapWinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void freedLargeBlockServesTheNext_data();
    void freedLargeBlockServesTheNext();
    void reallocKeepsContentAcrossTheCache_data();
    void reallocKeepsContentAcrossTheCache();
    void blockFromBeforeTheCacheMoves();
    void callocOfAReusedBlockIsZero();
    void threadsShareTheCache();
    void freeMemoryGoesBack();

private:
    // A large block from before the cache, freed only after it started.
    void* m_before = nullptr;
};

void HeapWinTest::initTestCase()
{
    m_before = std::malloc(3 * MiB);
    Fill(m_before, 3 * MiB, 1);
    ReuseLargeBlocks();
    ReuseLargeBlocks();
}

void HeapWinTest::freedLargeBlockServesTheNext_data()
{
    QTest::addColumn<bool>("qt");
    QTest::newRow("the program's own malloc") << false;
    QTest::newRow("Qt's containers") << true;
}

void HeapWinTest::freedLargeBlockServesTheNext()
{
    QFETCH(bool, qt);
    // A block the size of a page's copy, then one a little larger, as the
    // next key's copy is: the pages of the first serve the second.
    const auto allocate = [qt](std::size_t size, QByteArray& holder) -> const void* {
        if (!qt)
            return std::malloc(size);
        holder = QByteArray(qsizetype(size), 'x');
        return holder.constData();
    };
    QByteArray first;
    const void* block = allocate(10 * MiB, first);
    QVERIFY(block);
    const quintptr at = quintptr(block);
    if (qt)
        first = QByteArray();
    else
        std::free(const_cast<void*>(block));
    QByteArray second;
    const void* next = allocate(10 * MiB + 4096, second);
    QCOMPARE(quintptr(next), at);
    if (!qt)
        std::free(const_cast<void*>(next));
}

void HeapWinTest::reallocKeepsContentAcrossTheCache_data()
{
    QTest::addColumn<std::vector<std::size_t>>("sizes");

    QTest::newRow("small, large, larger, small")
        << std::vector<std::size_t> { 1000, 2 * MiB, 9 * MiB, 700 };
    QTest::newRow("large, within its room, smaller but large")
        << std::vector<std::size_t> { 5 * MiB, 5 * MiB + 100, 1 * MiB };
    QTest::newRow("beyond the largest kept, and back")
        << std::vector<std::size_t> { 40 * MiB, 2 * MiB, 64 * 1024 };
}

void HeapWinTest::reallocKeepsContentAcrossTheCache()
{
    QFETCH(std::vector<std::size_t>, sizes);
    void* block = std::malloc(sizes[0]);
    QVERIFY(block);
    Fill(block, sizes[0], 9);
    QCOMPARE(_msize(block), sizes[0]);
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        const std::size_t kept = std::min(sizes[i - 1], sizes[i]);
        block = std::realloc(block, sizes[i]);
        QVERIFY(block);
        QVERIFY2(Holds(block, kept, 9), qPrintable(QString::number(sizes[i])));
        QCOMPARE(_msize(block), sizes[i]);
        Fill(block, sizes[i], 9);
    }
    std::free(block);
}

void HeapWinTest::blockFromBeforeTheCacheMoves()
{
    // The library's own block, taken before the cache started, goes to it
    // when it grows, and back when it shrinks.
    QVERIFY(Holds(m_before, 3 * MiB, 1));
    m_before = std::realloc(m_before, 4 * MiB);
    QVERIFY(Holds(m_before, 3 * MiB, 1));
    m_before = std::realloc(m_before, 1000);
    QVERIFY(Holds(m_before, 1000, 1));
    std::free(m_before);
}

void HeapWinTest::callocOfAReusedBlockIsZero()
{
    void* dirty = std::malloc(6 * MiB);
    Fill(dirty, 6 * MiB, 3);
    const quintptr at = quintptr(dirty);
    std::free(dirty);
    auto* zeroed = static_cast<unsigned char*>(std::calloc(6 * MiB, 1));
    QCOMPARE(quintptr(zeroed), at);
    std::vector<unsigned char> zero(6 * MiB, 0);
    QVERIFY(std::memcmp(zeroed, zero.data(), zero.size()) == 0);
    std::free(zeroed);
}

void HeapWinTest::threadsShareTheCache()
{
    // The window's thread and the writer's take and free copies at once.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 40; ++round) {
                const std::size_t size = (1 + (t + round) % 6) * MiB + std::size_t(round) * 4096;
                void* block = std::malloc(size);
                Fill(block, size, static_cast<unsigned char>(t * 40 + round));
                std::this_thread::yield();
                if (!Holds(block, size, static_cast<unsigned char>(t * 40 + round)))
                    ++wrong[std::size_t(t)];
                std::free(block);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(wrong, std::vector<int>(4, 0));
}

void HeapWinTest::freeMemoryGoesBack()
{
    // Freed large blocks stay resident for reuse until they are given back.
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(std::malloc(8 * MiB));
        Fill(blocks.back(), 8 * MiB, 5);
    }
    for (void* block : blocks)
        std::free(block);
    const qint64 kept = WorkingSet();
    GiveBackFreeMemory();
    const qint64 given = WorkingSet();
    QVERIFY2(kept - given >= qint64(30 * MiB),
        qPrintable(QStringLiteral("%1 MiB kept, %2 MiB after").arg(kept / MiB).arg(given / MiB)));
}

QTEST_GUILESS_MAIN(HeapWinTest)
#include "heap_win_test.moc"
