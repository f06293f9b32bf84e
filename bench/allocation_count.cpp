#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::uint64_t> News { 0 };
std::atomic<std::uint64_t> Blocks { 0 };

void* Allocate(std::size_t size)
{
    News.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

// Windows's C library has no aligned_alloc: its aligned blocks come from
// _aligned_malloc and go back through _aligned_free.
#ifdef _WIN32
void* AlignedBlock(std::size_t align, std::size_t size)
{
    return _aligned_malloc(size, align);
}

void FreeAligned(void* block)
{
    _aligned_free(block);
}
#else
void* AlignedBlock(std::size_t align, std::size_t size)
{
    return std::aligned_alloc(align, size);
}

void FreeAligned(void* block)
{
    std::free(block);
}
#endif

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    News.fetch_add(1, std::memory_order_relaxed);
    const std::size_t align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* block = AlignedBlock(align, rounded ? rounded : align))
        return block;
    throw std::bad_alloc();
}

} // namespace

AllocationCount Allocations()
{
    AllocationCount count;
    count.news = News.load(std::memory_order_relaxed);
#ifdef QUILLORY_BENCH_COUNT_MALLOC
    count.blocks = Blocks.load(std::memory_order_relaxed);
    count.blocksCounted = true;
#endif
    return count;
}

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    FreeAligned(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    FreeAligned(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    FreeAligned(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    FreeAligned(block);
}

#ifdef QUILLORY_BENCH_COUNT_MALLOC
// QString, QByteArray and the other Qt containers take their blocks from
// malloc, not operator new: count those too, passing them on to the C
// library's allocator.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) noexcept
{
    Blocks.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    Blocks.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept
{
    Blocks.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}
#endif
