#include "platform/heap.h"

#include <windows.h>

void GiveBackFreeMemory()
{
    // The process heap gives back what it can of its free blocks.
    HeapCompact(GetProcessHeap(), 0);
}
