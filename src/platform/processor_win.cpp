#include "platform/processor.h"

#include <bit>
#include <cstdint>

#include <windows.h>

unsigned UsableCores()
{
    // The cores online are not all usable when the process is pinned to a
    // few, and threads beyond those only take turns.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return unsigned(std::popcount(std::uint64_t(process)));
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? unsigned(active) : 1;
}
