#include "platform/heap.h"

#include <cstddef>
#include <cstdlib>

#include <malloc.h>

namespace {

constexpr int MostHeapBlock = 32 * 1024 * 1024;
constexpr int KeepFree = 2 * MostHeapBlock;
// A block large enough that freeing it merges it with the heap's top at
// once, rather than keeping it among the small ones for reuse.
constexpr std::size_t FreedToTop = 128 * 1024;

} // namespace

void ReuseLargeBlocks()
{
    // Blocks below the largest threshold the C library takes come from its
    // heaps rather than from a mapping of their own, so a freed one serves
    // the next copy with its pages still in place; and the heap's top goes
    // back on its own only once two such blocks are free there, not on the
    // free of each copy, which the library does while holding the lock that
    // every other thread's allocation waits for. What stays free is given
    // back by GiveBackFreeMemory.
    mallopt(M_MMAP_THRESHOLD, MostHeapBlock);
    mallopt(M_TRIM_THRESHOLD, KeepFree);
}

void GiveBackFreeMemory()
{
    // The C library keeps freed blocks of every thread's heap for reuse;
    // trimming hands the free pages of every heap back, those in the middle
    // of a heap too, and the top of the main heap. The top of the calling
    // thread's own heap, where the writer's reads and copies of a page end
    // up, goes back only when a block is freed into that heap while its top
    // is above the trim threshold: one block is, with the threshold lowered
    // for that moment. Held in a volatile, the block is not optimised away.
    malloc_trim(0);
    mallopt(M_TRIM_THRESHOLD, 0);
    void* volatile block = std::malloc(FreedToTop);
    std::free(block);
    mallopt(M_TRIM_THRESHOLD, KeepFree);
}
