#include "platform/heap.h"

#include <malloc.h>

void ReuseLargeBlocks()
{
    // Blocks below the largest threshold the C library takes come from its
    // heaps rather than from a mapping of their own, so a freed one serves
    // the next copy with its pages still in place; and the heap's top goes
    // back on its own only once two such blocks are free there, not on the
    // free of each copy, which the library does while holding the lock that
    // every other thread's allocation waits for. What stays free is given
    // back by GiveBackFreeMemory.
    constexpr int MostHeapBlock = 32 * 1024 * 1024;
    constexpr int KeepFree = 2 * MostHeapBlock;
    mallopt(M_MMAP_THRESHOLD, MostHeapBlock);
    mallopt(M_TRIM_THRESHOLD, KeepFree);
}

void GiveBackFreeMemory()
{
    // The C library keeps freed blocks of every thread's heap for reuse;
    // trimming hands the free pages of every heap back, those in the middle
    // of a heap too.
    malloc_trim(0);
}
