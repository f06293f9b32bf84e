#include "platform/heap.h"

#include <windows.h>

void ReuseLargeBlocks()
{
    // The process heap has no such setting: it takes large blocks from the
    // system and gives them back as they come and go.
}

void GiveBackFreeMemory()
{
    // The process heap gives back what it can of its free blocks.
    HeapCompact(GetProcessHeap(), 0);
}
