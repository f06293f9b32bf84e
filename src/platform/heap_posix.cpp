#include "platform/heap.h"

#include <malloc.h>

void GiveBackFreeMemory()
{
    // The C library keeps freed blocks of every thread's heap for reuse, and
    // a large block it once took from the system directly makes it keep later
    // ones as large; trimming hands the free pages of every heap back.
    malloc_trim(0);
}
