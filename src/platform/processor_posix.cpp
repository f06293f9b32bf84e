#include "platform/processor.h"

#include <thread>

#include <sched.h>

unsigned UsableCores()
{
    // The cores online are not all usable when the process is pinned to a
    // few, and threads beyond those only take turns.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return unsigned(CPU_COUNT(&allowed));
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}
