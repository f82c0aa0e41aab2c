// The engine's single allocator.
// Owns: the headed-block heap (every block carries a 32-byte header with two marker words;
// blocks grown to 8 MB or more are mapped from the system on their own, header word 0 says so),
// the twelve size-class pools once they are enabled, the chunk directory of pool pages, the
// per-thread block caches in front of the pools, the accounting of headed blocks and the
// heap-corruption flag. The global operators new and delete are replaced here (all forms),
// so every object made with new starts zero-filled.
// Invariant: a pointer handed out is a pool block, a headed block, or an aligned block over
// a headed block; Free and ReAlloc tell them apart by the chunk directory first, then the
// records of headed blocks (never by reading in front of a pointer). Pool blocks never pass
// IsAllocated.
// Threads: any. The pools, the headers and the accounting change only under one re-entrant
// lock; each thread keeps a few free blocks per size class of its own, so most pooled
// allocations and frees take no lock at all (the directory is read lock-free under a
// sequence counter). The failure callback runs after the lock is released.
// The hit in the thread's cache is inline (below), so a pooled pair costs no call; all else
// is in the .cpp.
// Sanitizer builds (PW_SANITIZE) serve every block from the headed heap so that the
// sanitizer sees each allocation on its own.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

class CBucketBase;

class MemoryManager {
public:
    using FailureCallback = void (*)(const char* text, int flag);
    using DumpCallback = void (*)(void* user, const char* name, int64_t value);

    static inline void* Alloc(int size, const char* file, int line, bool clear);
    static void* AllocAligned(int size, int align, const char* file, int line, bool clear);
    static inline void Free(void* block);
    static void* ReAlloc(void* block, int newSize, const char* file, int line);
    // ReAlloc for a caller that writes everything past the first `keep` bytes itself (a
    // growing text): only those bytes travel (at most the old and new sizes) and nothing is
    // cleared, and a headed block stays headed, resized by the C library (which moves the
    // pages of a large block instead of copying it). A block grown to 8 MB or more is mapped
    // on its own and grown by remapping, never copied again, and asks for large pages.
    // Null, the block untouched, on failure.
    static void* Grow(void* block, int newSize, int keep, const char* file, int line);
    // ReAlloc of *pBlock; the result is also stored back through pBlock.
    static void* SetLength(void** pBlock, int size, const char* file, int line);
    template <typename T>
    static T* SetLength(T** pBlock, int size, const char* file, int line) {
        return static_cast<T*>(SetLength(reinterpret_cast<void**>(pBlock), size, file, line));
    }
    static bool IsAllocated(const void* block);

    static void EnablePools();
    // True when the block lies in a page listed in the chunk directory.
    static bool IsPoolBlock(const void* block);
    static bool PoolsEnabled();
    static void DumpMemory(DumpCallback callback, void* user);
    static uint64_t GetPoolBytes();
    static void FlagCorruption(const void* a, int b, int c);
    static int HeapCorruption();
    static void SetFailureCallback(FailureCallback callback);

    // The script engine's stand-alone pools: free 32 KB stacks count in GetPoolBytes, free
    // value cells are left out of the DumpMemory figure. Null unregisters.
    static void RegisterStackPool(const CBucketBase* pool);
    static void RegisterCellPool(const CBucketBase* pool);

    // For the flag-1 pools: a headed block for a new page, taken without the failure report
    // (the pools grow under the lock; the caller reports), and the entry of the page's
    // range [first, last] in the chunk directory. False when the directory cannot grow.
    static void* AllocPoolPage(size_t bytes);
    static bool AddPoolChunk(const void* first, const void* last);

    // Accounting of headed blocks (caller sizes, headers excluded).
    static int64_t HeadedBytes();
    static int64_t HeadedBlocks();

    // Hooks kept for callers that bracket allocation-heavy work; they record nothing.
    static void PushContext(const char*) {}
    static void PopContext() {}
    static void MarkMainLoop() {}
    static void NoteNewChunk() {}
    static void WriteEvent(const char*, ...) {}
    static void NextFrame();
    static uint64_t FrameCount();

private:
    // Everything of Alloc and Free but a hit in this thread's cache.
    static void* AllocMiss(uint32_t size, bool clear);
    static void FreeMiss(void* block);
    // The class's cache has passed its limit: half of it goes back to the pool.
    static void DrainThreadCache(int cls);
};

// The size classes and the per-thread caches, shared by the inline paths and the .cpp.
namespace memory_pools {

// Powers of two from 8 bytes to 16 KB: short texts of any length a game builds every frame
// (labels, keys, lines) come from a pool, not from the locked heap. A request takes the
// smallest class that holds it, so a block is never more than twice its request.
constexpr int kClasses = 12;
// Element size of each class; the pool types in the .cpp are checked against it.
constexpr int kElementSize[kClasses] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
// Free blocks a thread may keep per class before half of them go back to the pool; the
// refill takes half this many at once. 16 to 64 KB per class, so a thread holds little.
constexpr int kCacheLimit[kClasses] = {2048, 2048, 1024, 512, 256, 128, 64, 64, 32, 16, 8, 4};
constexpr uint32_t kLargestSmall = 512;  // requests 1..512 are looked up in the table below
constexpr uint32_t kLargestPooled = 16384;

struct SmallClassTable {
    uint8_t cls[kLargestSmall / 8];  // by (size - 1) / 8
    constexpr SmallClassTable() : cls() {
        for (uint32_t i = 0; i < kLargestSmall / 8; ++i) {
            const uint32_t largest = (i + 1) * 8;
            uint8_t c = 0;
            while (static_cast<uint32_t>(kElementSize[c]) < largest) ++c;
            cls[i] = c;
        }
    }
};
inline constexpr SmallClassTable kSmallClass{};

// Class of a request of 1..kLargestPooled bytes: the table for the small ones, the rounded-up
// power of two above them (element size 2^(class + 3)).
constexpr int PooledClass(uint32_t n) {
    if (n - 1 < kLargestSmall) return kSmallClass.cls[(n - 1) >> 3];
    return std::bit_width(n - 1) - 3;
}

// Free pool blocks of one thread, LIFO per class: the block of a class freed last sits
// apart in last[class], the older ones are listed in head[class] through their first words.
// All zeros at thread start (constant initialisation, so no guard on access). `last` and the
// counts are written only by the owning thread and read by GetPoolBytes from others, hence
// the relaxed atomic stores.
//
// Why the inline free goes through `last` and `recentCls`: the class of a freed block is
// read from memory (its chunk's entry in `seen`), and a store to an address computed from
// that read makes the next allocation's load of the same array wait for it; an alloc/free
// pair then runs at the latency of the chain block -> seen -> class -> store address ->
// next load. When the class equals that of the thread's latest allocation, as it does for
// a block freed soon after it was made, the free takes the address from `recentCls`
// instead (written from the request size, not from any block), and the class read from
// `seen` only feeds a predicted branch. `last` keeps such a pair off the list: one store and
// one load, no link to follow.
struct ThreadCache {
    // Chunks of the size-class pools that this thread has freed into lately, by address: a hit
    // answers the size class without searching the directory. Chunks are never taken out of
    // the directory, so an entry never goes stale. An entry covers [lo, lo + length), the
    // chunk without its first byte, which is no block; an empty entry matches nothing.
    // Entries are made only while the cache is open, and closing the cache clears them, so
    // a hit always means "push on this cache".
    struct Seen {
        uintptr_t lo;
        uint32_t length;
        int32_t cls;
    };
    static constexpr int kSeen = 128;
    static constexpr int kSeenShift = 17;  // the smallest chunk spans 128 KB

    int recentCls;  // class of this thread's latest allocation from the cache
    void* last[kClasses];
    void* head[kClasses];
    int count[kClasses];  // blocks listed in head[class]; last[class] is not counted
    Seen seen[kSeen];
    ThreadCache* next;
    ThreadCache* prev;
    int state;  // 0 not yet open, 1 open, 2 closed (no caching on this thread)

    Seen& SeenFor(uintptr_t p) { return seen[(p >> kSeenShift) % kSeen]; }
};

extern thread_local constinit ThreadCache t_cache;

template <class T>
inline void StoreRelaxed(T& word, T value) {
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

// Zeroes a whole block of a small class. Each case has a constant size, so the compiler
// writes the small ones as a few stores instead of calling memset.
inline void ZeroBlock(void* block, int cls) {
    switch (cls) {
    case 0: std::memset(block, 0, 8); break;
    case 1: std::memset(block, 0, 16); break;
    case 2: std::memset(block, 0, 32); break;
    case 3: std::memset(block, 0, 64); break;
    default: std::memset(block, 0, static_cast<size_t>(kElementSize[cls])); break;
    }
}

// The most recently freed cached block of the class, or null.
inline void* TakeCached(ThreadCache& c, int cls) {
    c.recentCls = cls;
    if (void* block = c.last[cls]) {
        StoreRelaxed(c.last[cls], static_cast<void*>(nullptr));
        return block;
    }
    void* block = c.head[cls];
    if (block) {
        c.head[cls] = *static_cast<void**>(block);
        StoreRelaxed(c.count[cls], c.count[cls] - 1);
    }
    return block;
}

// The class of a freed block as the index of the stores that cache it: the thread's
// latest allocation class when the two agree (see ThreadCache). The empty asm statements
// keep the compiler from knowing the two values equal, which would let it pick either, and
// from turning the branch into a conditional move, which would bring the dependence back.
inline int StoreClass(const ThreadCache& c, int cls) {
    const int recent = c.recentCls;
    int same = recent;
    asm("" : "+r"(same));
    if (cls == recent) [[likely]] return same;
    asm volatile("");
    return cls;
}

// Caches a freed block of the class. Returns the class whose list has passed its limit
// (the caller drains it), or -1.
inline int PutCached(ThreadCache& c, void* block, int cls) {
    void* older = c.last[cls];
    StoreRelaxed(c.last[cls], block);
    if (!older) return -1;
    *static_cast<void**>(older) = c.head[cls];
    c.head[cls] = older;
    const int n = c.count[cls] + 1;
    StoreRelaxed(c.count[cls], n);
    return n > kCacheLimit[cls] ? cls : -1;
}

}  // namespace memory_pools

inline void* MemoryManager::Alloc(int size, const char*, int, bool clear) {
    // Sizes are 32-bit unsigned quantities: a negative int is a request near 4 GB and fails.
    const uint32_t n = static_cast<uint32_t>(size);
#if !(defined(PW_SANITIZE) && PW_SANITIZE)
    // A non-empty cache means the pools are on: blocks only reach it from the pools.
    if (n - 1 < memory_pools::kLargestPooled) {
        const int cls = memory_pools::PooledClass(n);
        if (void* block = memory_pools::TakeCached(memory_pools::t_cache, cls)) [[likely]] {
            if (clear) memory_pools::ZeroBlock(block, cls);
            return block;
        }
    }
#endif
    return AllocMiss(n, clear);
}

inline void MemoryManager::Free(void* block) {
#if !(defined(PW_SANITIZE) && PW_SANITIZE)
    const auto p = reinterpret_cast<uintptr_t>(block);
    memory_pools::ThreadCache& c = memory_pools::t_cache;
    const memory_pools::ThreadCache::Seen& seen = c.SeenFor(p);
    if (p - seen.lo < seen.length) [[likely]] {
        const int full = memory_pools::PutCached(c, block, memory_pools::StoreClass(c, seen.cls));
        if (full >= 0) [[unlikely]] DrainThreadCache(full);
        return;
    }
#endif
    FreeMiss(block);
}

// C-style entry points for components that want malloc-like calls.
extern "C" {
void* tw_malloc(size_t size);
void* tw_calloc(size_t count, size_t size);
void* tw_realloc(void* block, size_t size);
void tw_free(void* block);
char* tw_strdup(const char* text);
}

#define PW_ALLOC(size, clear) MemoryManager::Alloc((size), __FILE__, __LINE__, (clear))
