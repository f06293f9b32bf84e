#pragma once

#include <cstdint>

// Heap allocations made by the whole process (the program's code and Qt's)
// since it started: every operator new, and, where the build allows replacing
// them, every malloc, calloc and realloc as well. The benchmark that links
// allocation_count.cpp counts; the figures only grow.
struct AllocationCount {
    std::uint64_t news = 0;
    // Blocks from malloc, calloc and realloc, those behind operator new
    // included; false when this build cannot count them (a sanitizer owns
    // malloc).
    std::uint64_t blocks = 0;
    bool blocksCounted = false;
};

AllocationCount Allocations();
