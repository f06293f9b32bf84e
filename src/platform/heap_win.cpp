#include "platform/heap.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include <windows.h>

#include <psapi.h>

// The C library's heap takes every block above about half a megabyte from the
// system and hands it back when it is freed: a copy of a page of megabytes
// then costs fresh pages, which the system maps and zeroes a fault at a time,
// and their return makes every thread's processor forget its mappings. Under
// wine that is 5 ms for 10 MB, against 0.4 ms for the copy itself, and a key
// in a 5 MB page makes several such copies. The heap has no setting that
// keeps them.
//
// So the large blocks of the whole process come from a cache of the
// program's own: ReuseLargeBlocks points the C library's allocation calls of
// every module (malloc, calloc, realloc, free and their like, which every
// module imports from the C library's DLL) at functions that serve blocks of
// LargeBlock bytes and more from address space reserved for them, where a
// freed block stays committed for the next one of about its size, up to
// KeepFree in all. Smaller blocks, and every block that the library gave out
// before, stay the library's own. One cache serves the process, as the heap
// it stands in for does.

namespace {

// Blocks from this size on are the cache's; the heap keeps smaller freed
// blocks itself.
constexpr std::size_t LargeBlock = 512 * 1024;
// Blocks are made of granules of the system's allocation granularity.
constexpr std::size_t Granule = 64 * 1024;
// The address space reserved for large blocks; only what blocks take is
// committed. Wine keeps a byte for every page reserved, so the room is no
// larger than the blocks of even a huge page need; a block that finds no
// room is the library's.
constexpr std::size_t Room = std::size_t(4) << 30;
// What freed blocks may keep committed for reuse, and the largest block
// kept: the C library on Linux keeps as much.
constexpr std::size_t KeepFree = 64 * 1024 * 1024;
constexpr std::size_t LargestKept = 32 * 1024 * 1024;
// The block's own record before what it gives out, which stays aligned as a
// heap block is.
constexpr std::size_t Header = 64;

struct BlockHeader {
    std::size_t granules;
    std::size_t size;
};

using Malloc = void*(__cdecl*)(std::size_t);
using Calloc = void*(__cdecl*)(std::size_t, std::size_t);
using Realloc = void*(__cdecl*)(void*, std::size_t);
using Recalloc = void*(__cdecl*)(void*, std::size_t, std::size_t);
using Free = void(__cdecl*)(void*);
using Msize = std::size_t(__cdecl*)(void*);
using Expand = void*(__cdecl*)(void*, std::size_t);

// The C library's own functions, for every block that is not the cache's.
struct Library {
    Malloc malloc = nullptr;
    Calloc calloc = nullptr;
    Realloc realloc = nullptr;
    Recalloc recalloc = nullptr;
    Free free = nullptr;
    Msize msize = nullptr;
    Expand expand = nullptr;
};

class LargeBlocks {
public:
    // Reserves the room; false when the system gives none.
    bool Reserve()
    {
        void* room = VirtualAlloc(nullptr, Room, MEM_RESERVE, PAGE_NOACCESS);
        if (!room)
            return false;
        m_spare[0] = Room / Granule;
        m_end = static_cast<char*>(room) + Room;
        m_base = static_cast<char*>(room);
        return true;
    }

    // Whether Block is one of the cache's; safe without the lock, as the room
    // never moves once reserved.
    bool Owns(const void* block) const
    {
        const char* at = static_cast<const char*>(block);
        return m_base && at >= m_base && at < m_end;
    }

    // A block of Size bytes, zeroed when Zero; null when the room has none.
    void* Allocate(std::size_t size, bool zero)
    {
        const std::size_t granules = (size + Header + Granule - 1) / Granule;
        char* block = nullptr;
        bool fresh = false;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            // A freed block of about this size, a little larger at most.
            const auto kept = FindKept(granules);
            if (kept != m_kept.end()) {
                block = m_base + kept->start * Granule;
                m_keptGranules -= kept->granules;
                m_kept.erase(kept);
            } else {
                block = CommitSpare(granules);
                fresh = true;
            }
        }
        if (!block)
            return nullptr;
        auto* header = reinterpret_cast<BlockHeader*>(block);
        if (fresh)
            header->granules = granules;
        header->size = size;
        char* given = block + Header;
        // Fresh pages come zeroed from the system.
        if (zero && !fresh)
            std::memset(given, 0, size);
        return given;
    }

    void Release(void* given)
    {
        char* block = static_cast<char*>(given) - Header;
        const std::size_t granules = reinterpret_cast<BlockHeader*>(block)->granules;
        const std::size_t start = std::size_t(block - m_base) / Granule;
        const std::lock_guard<std::mutex> guard(m_lock);
        if (granules * Granule > LargestKept) {
            Decommit(start, granules);
            return;
        }
        // The block freed last is the likeliest to be wanted next: the
        // ones freed longest ago make room for it.
        m_kept.push_back({ start, granules, ++m_frees });
        m_keptGranules += granules;
        while (m_keptGranules * Granule > KeepFree) {
            const auto oldest = std::min_element(m_kept.begin(), m_kept.end(),
                [](const Kept& a, const Kept& b) { return a.freed < b.freed; });
            m_keptGranules -= oldest->granules;
            Decommit(oldest->start, oldest->granules);
            m_kept.erase(oldest);
        }
    }

    // How many bytes the block holds, and how many it could.
    static std::size_t SizeOf(const void* given)
    {
        return reinterpret_cast<const BlockHeader*>(static_cast<const char*>(given) - Header)->size;
    }
    static std::size_t Capacity(const void* given)
    {
        return reinterpret_cast<const BlockHeader*>(static_cast<const char*>(given) - Header)
                   ->granules
            * Granule
            - Header;
    }
    static void Resize(void* given, std::size_t size)
    {
        reinterpret_cast<BlockHeader*>(static_cast<char*>(given) - Header)->size = size;
    }

    // Hands every freed block back to the system.
    void GiveBack()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        for (const Kept& kept : m_kept)
            Decommit(kept.start, kept.granules);
        m_kept.clear();
        m_keptGranules = 0;
    }

private:
    // A freed block still committed, and when it was freed.
    struct Kept {
        std::size_t start;
        std::size_t granules;
        std::uint64_t freed;
    };

    // The smallest kept block that holds granules and is at most an eighth
    // larger, the one freed last of those. Under the lock.
    std::vector<Kept>::iterator FindKept(std::size_t granules)
    {
        auto best = m_kept.end();
        for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
            if (kept->granules < granules || kept->granules > granules + granules / 8)
                continue;
            if (best == m_kept.end() || kept->granules < best->granules
                || (kept->granules == best->granules && kept->freed > best->freed))
                best = kept;
        }
        return best;
    }

    // Takes the smallest spare range that holds granules and commits them;
    // null when none does. Under the lock.
    char* CommitSpare(std::size_t granules)
    {
        auto best = m_spare.end();
        for (auto range = m_spare.begin(); range != m_spare.end(); ++range) {
            if (range->second >= granules
                && (best == m_spare.end() || range->second < best->second))
                best = range;
        }
        if (best == m_spare.end())
            return nullptr;
        const std::size_t start = best->first;
        const std::size_t left = best->second - granules;
        m_spare.erase(best);
        if (left > 0)
            m_spare.emplace(start + granules, left);
        char* block = m_base + start * Granule;
        if (!VirtualAlloc(block, granules * Granule, MEM_COMMIT, PAGE_READWRITE)) {
            Spare(start, granules);
            return nullptr;
        }
        return block;
    }

    // Gives the granules' pages back and makes them spare. Under the lock.
    void Decommit(std::size_t start, std::size_t granules)
    {
        VirtualFree(m_base + start * Granule, granules * Granule, MEM_DECOMMIT);
        Spare(start, granules);
    }

    // Makes the granules spare, joined with the spare ranges beside them.
    void Spare(std::size_t start, std::size_t granules)
    {
        auto after = m_spare.lower_bound(start);
        if (after != m_spare.end() && after->first == start + granules) {
            granules += after->second;
            after = m_spare.erase(after);
        }
        if (after != m_spare.begin()) {
            const auto before = std::prev(after);
            if (before->first + before->second == start) {
                before->second += granules;
                return;
            }
        }
        m_spare.emplace(start, granules);
    }

    char* m_base = nullptr;
    char* m_end = nullptr;
    std::mutex m_lock;
    // Ranges of uncommitted granules, by their first: start to length.
    std::map<std::size_t, std::size_t> m_spare;
    // Freed blocks, still committed; few, as each is large.
    std::vector<Kept> m_kept;
    std::size_t m_keptGranules = 0;
    std::uint64_t m_frees = 0;
};

Library Crt;

// Never destroyed: a module's static objects may free blocks of the cache
// while the program ends, after this file's own are gone.
LargeBlocks& TheCache()
{
    static LargeBlocks* const cache = new LargeBlocks;
    return *cache;
}

void* __cdecl CachedMalloc(std::size_t size)
{
    if (size >= LargeBlock) {
        if (void* block = TheCache().Allocate(size, false))
            return block;
    }
    return Crt.malloc(size);
}

void* __cdecl CachedCalloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > std::size_t(-1) / size)
        return Crt.calloc(count, size);
    if (count * size >= LargeBlock) {
        if (void* block = TheCache().Allocate(count * size, true))
            return block;
    }
    return Crt.calloc(count, size);
}

void __cdecl CachedFree(void* block)
{
    if (TheCache().Owns(block))
        TheCache().Release(block);
    else
        Crt.free(block);
}

std::size_t __cdecl CachedMsize(void* block)
{
    return TheCache().Owns(block) ? LargeBlocks::SizeOf(block) : Crt.msize(block);
}

void* __cdecl CachedExpand(void* block, std::size_t size)
{
    if (!TheCache().Owns(block))
        return Crt.expand(block, size);
    if (size > LargeBlocks::Capacity(block))
        return nullptr;
    LargeBlocks::Resize(block, size);
    return block;
}

void* __cdecl CachedRealloc(void* block, std::size_t size)
{
    if (!block)
        return CachedMalloc(size);
    const bool owned = TheCache().Owns(block);
    if (size == 0) {
        CachedFree(block);
        return nullptr;
    }
    if (!owned && size < LargeBlock)
        return Crt.realloc(block, size);
    if (owned && size >= LargeBlock && size <= LargeBlocks::Capacity(block)) {
        LargeBlocks::Resize(block, size);
        return block;
    }
    // The block moves between the cache and the library, or to a larger
    // block of the cache.
    const std::size_t had = owned ? LargeBlocks::SizeOf(block) : Crt.msize(block);
    void* moved = CachedMalloc(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, had < size ? had : size);
    CachedFree(block);
    return moved;
}

void* __cdecl CachedRecalloc(void* block, std::size_t count, std::size_t size)
{
    if (!TheCache().Owns(block) && (size == 0 || count * size < LargeBlock))
        return Crt.recalloc(block, count, size);
    if (size != 0 && count > std::size_t(-1) / size)
        return nullptr;
    const std::size_t had = block ? CachedMsize(block) : 0;
    void* moved = CachedRealloc(block, count * size);
    if (moved && count * size > had)
        std::memset(static_cast<char*>(moved) + had, 0, count * size - had);
    return moved;
}

// The replacement for the C library's function Name: in the first pass
// those that take a block of the cache back, in the second those that give
// one out, so that no module can give out a block that another module's
// unchanged free would take.
void* ReplacementFor(const char* name, int pass)
{
    struct Replacement {
        const char* name;
        int pass;
        void* function;
    };
    // Made once the library's own are known; one that the library lacks is
    // none.
    static const Replacement replacements[] = {
        { "free", 0, reinterpret_cast<void*>(&CachedFree) },
        { "_msize", 0, reinterpret_cast<void*>(&CachedMsize) },
        { "_expand", 0, Crt.expand ? reinterpret_cast<void*>(&CachedExpand) : nullptr },
        { "malloc", 1, reinterpret_cast<void*>(&CachedMalloc) },
        { "calloc", 1, reinterpret_cast<void*>(&CachedCalloc) },
        { "realloc", 1, reinterpret_cast<void*>(&CachedRealloc) },
        { "_recalloc", 1, Crt.recalloc ? reinterpret_cast<void*>(&CachedRecalloc) : nullptr },
    };
    for (const Replacement& replacement : replacements) {
        if (replacement.pass == pass && std::strcmp(replacement.name, name) == 0)
            return replacement.function;
    }
    return nullptr;
}

const char CrtName[] = "msvcrt.dll";

// Points module's imports of the C library's functions of the pass at the
// cache's; false when one of them cannot be, or the module's imports of the
// library cannot be told by name.
bool Redirect(HMODULE module, int pass)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return true;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return true;
    const IMAGE_DATA_DIRECTORY& imports
        = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return true;
    bool redirected = true;
    for (auto* library
         = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + library->Name), CrtName) != 0)
            continue;
        if (library->OriginalFirstThunk == 0) {
            redirected = false;
            continue;
        }
        const auto* names
            = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName
                = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* replacement = ReplacementFor(reinterpret_cast<const char*>(byName->Name), pass);
            if (!replacement)
                continue;
            DWORD protection = 0;
            if (!VirtualProtect(
                    &slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) {
                redirected = false;
                continue;
            }
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
    return redirected;
}

std::vector<HMODULE> Modules()
{
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (;;) {
        if (!EnumProcessModules(GetCurrentProcess(), modules.data(),
                DWORD(modules.size() * sizeof(HMODULE)), &needed))
            return {};
        if (needed <= modules.size() * sizeof(HMODULE))
            break;
        modules.resize(needed / sizeof(HMODULE));
    }
    modules.resize(needed / sizeof(HMODULE));
    return modules;
}

// What the system's loader tells of a module loaded later (a plugin), so
// that its imports are pointed at the cache before it runs.
struct LoadedModule {
    ULONG flags;
    const void* fullName;
    const void* baseName;
    PVOID base;
    ULONG size;
};
using Notification = VOID(CALLBACK*)(ULONG reason, const LoadedModule* data, PVOID context);
using RegisterNotification = LONG(NTAPI*)(ULONG, Notification, PVOID, PVOID*);
constexpr ULONG ModuleLoaded = 1;

// Whether modules give out the cache's blocks: once every module loaded
// takes them back.
std::atomic<bool> Giving { false };

VOID CALLBACK ModuleNotified(ULONG reason, const LoadedModule* data, PVOID)
{
    if (reason != ModuleLoaded || !data)
        return;
    if (Redirect(static_cast<HMODULE>(data->base), 0) && Giving)
        Redirect(static_cast<HMODULE>(data->base), 1);
}

bool FindLibrary()
{
    const HMODULE crt = GetModuleHandleA(CrtName);
    if (!crt)
        return false;
    const auto find
        = [crt](const char* name) { return reinterpret_cast<void*>(GetProcAddress(crt, name)); };
    Crt.malloc = reinterpret_cast<Malloc>(find("malloc"));
    Crt.calloc = reinterpret_cast<Calloc>(find("calloc"));
    Crt.realloc = reinterpret_cast<Realloc>(find("realloc"));
    Crt.recalloc = reinterpret_cast<Recalloc>(find("_recalloc"));
    Crt.free = reinterpret_cast<Free>(find("free"));
    Crt.msize = reinterpret_cast<Msize>(find("_msize"));
    Crt.expand = reinterpret_cast<Expand>(find("_expand"));
    // _recalloc and _expand are the newer libraries' only: where the library
    // lacks one, no module imports it from there.
    return Crt.malloc && Crt.calloc && Crt.realloc && Crt.free && Crt.msize;
}

void StartCache()
{
    if (!FindLibrary() || !TheCache().Reserve())
        return;
    // Modules that load from now on first, so that none slips between.
    if (const HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
        const auto reg = reinterpret_cast<RegisterNotification>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
        PVOID cookie = nullptr;
        if (reg)
            reg(0, &ModuleNotified, nullptr, &cookie);
    }
    // Only once every module takes the cache's blocks back does any module
    // give them out: a block that a module's own free took would break the
    // library's heap.
    const std::vector<HMODULE> modules = Modules();
    const HMODULE crt = GetModuleHandleA(CrtName);
    bool takeBack = !modules.empty();
    for (const HMODULE module : modules) {
        if (module != crt)
            takeBack = Redirect(module, 0) && takeBack;
    }
    if (!takeBack)
        return;
    Giving = true;
    for (const HMODULE module : modules) {
        if (module != crt)
            Redirect(module, 1);
    }
}

} // namespace

void ReuseLargeBlocks()
{
    static std::once_flag started;
    std::call_once(started, StartCache);
}

void GiveBackFreeMemory()
{
    TheCache().GiveBack();
    // The process heap gives back what it can of its free blocks.
    HeapCompact(GetProcessHeap(), 0);
}
