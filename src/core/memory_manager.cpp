#include "core/memory_manager.h"
#include "core/alloc_count.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "core/bucket.h"
#include "core/console.h"

// Defined outside the anonymous namespace: the inline paths of the header reach it.
thread_local constinit memory_pools::ThreadCache memory_pools::t_cache = {};
namespace {
// Requests of this thread that reached AllocMiss or Grow (see alloc_count.h).
thread_local constinit uint64_t t_allocCount = 0;
}  // namespace

namespace {

using memory_pools::kCacheLimit;
using memory_pools::kClasses;
using memory_pools::kElementSize;
using memory_pools::ThreadCache;
using memory_pools::t_cache;

#if defined(PW_SANITIZE) && PW_SANITIZE
constexpr bool kPoolsBuilt = false;  // every block a headed block: the sanitizer sees each one
constexpr bool kMapsBuilt = false;   // grown blocks stay with the C library, where it sees them
#else
constexpr bool kPoolsBuilt = true;
constexpr bool kMapsBuilt = true;
#endif

constexpr uint32_t kMarkerA = 0xDEADC0DEu;
constexpr uint32_t kMarkerB = 0xBAADB00Bu;
constexpr uint32_t kAlignMarker = 0x1234ABCDu;
constexpr uint64_t kHeaderBytes = 32;
constexpr uint64_t kMaxHeaded = 0xFFFFFFFFull;  // size + header must fit in 32 bits

// ---------------------------------------------------------------------------------------
// The lock. Built on first use and never destroyed: global objects allocate before main and
// free in their exit steps after it.
std::recursive_mutex& Lock() {
    static auto* lock = new (std::malloc(sizeof(std::recursive_mutex))) std::recursive_mutex();
    return *lock;
}
using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------------------------------
// State. Constant-initialised, so it is valid before any constructor runs.
constinit int64_t g_headedBytes = 0;
constinit int64_t g_headedBlocks = 0;
constinit int64_t g_mappedBytes = 0;  // of headed blocks mapped on their own, which the C library does not count
constinit int g_corruption = 0;
constinit std::atomic<bool> g_poolsEnabled{false};
constinit MemoryManager::FailureCallback g_failure = nullptr;
constinit std::atomic<uint64_t> g_frames{0};
constinit const CBucketBase* g_stackPool = nullptr;
constinit const CBucketBase* g_cellPool = nullptr;

// ---------------------------------------------------------------------------------------
// Size classes (the tables are in the header).
static_assert([] {
    for (uint32_t n = 1; n <= memory_pools::kLargestPooled; ++n) {
        const int cls = memory_pools::PooledClass(n);
        const auto element = [](int c) { return static_cast<uint32_t>(kElementSize[c]); };
        if (element(cls) < n || (cls > 0 && element(cls - 1) >= n)) return false;
    }
    return true;
}(), "every pooled request takes the smallest class that holds it");

inline int ClassOf(uint32_t n) { return n - 1 < memory_pools::kLargestPooled ? memory_pools::PooledClass(n) : -1; }

using Pool8 = CBucket<8, 131072, 1>;
using Pool16 = CBucket<16, 262144, 1>;
using Pool32 = CBucket<32, 262144, 1>;
using Pool64 = CBucket<64, 524288, 1>;
using Pool128 = CBucket<128, 524288, 1>;
using Pool256 = CBucket<256, 1048576, 1>;
using Pool512 = CBucket<512, 2097152, 1>;
// Pages of 256 KB: a partly used page of a large class holds back little, and every chunk
// still spans the 128 KB the thread caches' chunk notes assume.
using Pool1K = CBucket<1024, 262144, 1>;
using Pool2K = CBucket<2048, 262144, 1>;
using Pool4K = CBucket<4096, 262144, 1>;
using Pool8K = CBucket<8192, 262144, 1>;
using Pool16K = CBucket<16384, 262144, 1>;
constexpr size_t kPoolBytes = sizeof(Pool8);
static_assert(sizeof(Pool16K) == kPoolBytes && sizeof(Pool512) == kPoolBytes, "pools share one layout");
static_assert(memory_pools::kLargestSmall == 512 && kElementSize[6] == 512 &&
              memory_pools::kLargestPooled == static_cast<uint32_t>(kElementSize[kClasses - 1]));

// The pools live side by side in static storage, so a pool's class is its slot.
alignas(Pool8) unsigned char g_poolStorage[kClasses][kPoolBytes];
CBucketBase* g_pools[kClasses];
bool (*g_grow[kClasses])(CBucketBase*);

template <class P>
void MakePool(int cls) {
    static_assert(sizeof(P) == kPoolBytes);
    if (P().ElementSize() != kElementSize[cls]) std::abort();  // the pool list and the class table disagree
    g_pools[cls] = new (g_poolStorage[cls]) P();
    g_grow[cls] = [](CBucketBase* b) { return static_cast<P*>(b)->AddPage(); };
}

void MakePoolSet() {  // lock held
    if (g_pools[0]) return;
    MakePool<Pool8>(0);
    MakePool<Pool16>(1);
    MakePool<Pool32>(2);
    MakePool<Pool64>(3);
    MakePool<Pool128>(4);
    MakePool<Pool256>(5);
    MakePool<Pool512>(6);
    MakePool<Pool1K>(7);
    MakePool<Pool2K>(8);
    MakePool<Pool4K>(9);
    MakePool<Pool8K>(10);
    MakePool<Pool16K>(11);
}

// Class of one of the size-class pools, -1 for any other pool (stand-alone flag-1 pools).
inline int PoolIndex(const CBucketBase* owner) {
    auto d = reinterpret_cast<uintptr_t>(owner) - reinterpret_cast<uintptr_t>(&g_poolStorage[0][0]);
    if (d >= sizeof g_poolStorage || d % kPoolBytes != 0) return -1;
    return static_cast<int>(d / kPoolBytes);
}

// ---------------------------------------------------------------------------------------
// Chunk directory: {first byte, last byte} pairs sorted by first byte. Readers do not take
// the lock; they read under a sequence counter (odd while a writer is inside) and retry when
// it moved. An array outgrown by the directory is kept, never freed, because a reader may
// still be walking it; the growth is geometric, so the kept arrays stay small.
constinit std::atomic<uint32_t> g_dirSeq{0};
constinit std::atomic<uintptr_t*> g_dirPairs{nullptr};
constinit std::atomic<int> g_dirCount{0};
constinit int g_dirCapacity = 0;
constinit uintptr_t* g_dirRetired[64] = {};
constinit int g_dirRetiredCount = 0;

inline uintptr_t LoadWord(const uintptr_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// The pool whose chunk holds the block, or null; with the chunk's range when found.
CBucketBase* SearchDirectory(const void* block, uintptr_t& chunkFirst, uintptr_t& chunkLast) {
    const auto p = reinterpret_cast<uintptr_t>(block);
    for (;;) {
        const uint32_t s1 = g_dirSeq.load(std::memory_order_acquire);
        if ((s1 & 1) == 0) {
            const uintptr_t* a = g_dirPairs.load(std::memory_order_relaxed);
            size_t lo = 0, hi = 2 * static_cast<size_t>(g_dirCount.load(std::memory_order_relaxed));
            // Lower bound over the pairs read as one sorted list: an odd position means the
            // block lies after some chunk's first byte and at or before its last byte.
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (LoadWord(a + mid) < p) lo = mid + 1;
                else hi = mid;
            }
            const uintptr_t first = (lo & 1) ? LoadWord(a + lo - 1) : 0;
            const uintptr_t last = (lo & 1) ? LoadWord(a + lo) : 0;
            std::atomic_thread_fence(std::memory_order_acquire);
            if (g_dirSeq.load(std::memory_order_relaxed) == s1) {
                if (!first) return nullptr;
                chunkFirst = first;
                chunkLast = last;
                return reinterpret_cast<const CBucketBase::Chunk*>(first)->owner;
            }
        }
        __builtin_ia32_pause();
    }
}

bool DirectoryInsert(uintptr_t first, uintptr_t last) {  // lock held
    const int count = g_dirCount.load(std::memory_order_relaxed);
    uintptr_t* pairs = g_dirPairs.load(std::memory_order_relaxed);
    uintptr_t* grown = nullptr;
    if (!pairs || count + 1 >= g_dirCapacity) {
        const int capacity = pairs ? g_dirCapacity * 3 / 2 : 16;
        if (pairs && g_dirRetiredCount == static_cast<int>(std::size(g_dirRetired))) return false;
        grown = static_cast<uintptr_t*>(std::malloc(static_cast<size_t>(capacity) * 2 * sizeof(uintptr_t)));
        if (!grown) return false;
        if (pairs) std::memcpy(grown, pairs, static_cast<size_t>(count) * 2 * sizeof(uintptr_t));
        g_dirCapacity = capacity;
    }
    const uint32_t seq = g_dirSeq.load(std::memory_order_relaxed);
    g_dirSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (grown) {
        if (pairs) g_dirRetired[g_dirRetiredCount++] = pairs;
        pairs = grown;
        g_dirPairs.store(pairs, std::memory_order_relaxed);
    }
    int at = count;
    while (at > 0 && pairs[2 * (at - 1)] > first) {
        __atomic_store_n(&pairs[2 * at], pairs[2 * (at - 1)], __ATOMIC_RELAXED);
        __atomic_store_n(&pairs[2 * at + 1], pairs[2 * (at - 1) + 1], __ATOMIC_RELAXED);
        --at;
    }
    __atomic_store_n(&pairs[2 * at], first, __ATOMIC_RELAXED);
    __atomic_store_n(&pairs[2 * at + 1], last, __ATOMIC_RELAXED);
    g_dirCount.store(count + 1, std::memory_order_relaxed);
    g_dirSeq.store(seq + 2, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------------------
// Per-thread caches of free pool blocks (the struct is in the header). A thread joins the
// list of caches on its first pooled allocation or free, and a thread-exit hook gives its
// blocks back.
constexpr int kCacheNew = 0, kCacheOpen = 1, kCacheClosed = 2;

constinit ThreadCache* g_caches = nullptr;
constinit pthread_key_t g_cacheKey = 0;
constinit int g_cacheKeyState = 0;  // 0 not made, 1 made, 2 failed

// Notes the chunk [first, last] of class cls for the inline free path of this thread; only
// an open cache takes notes, since a hit there pushes on the cache.
void Remember(uintptr_t p, uintptr_t first, uintptr_t last, int cls) {
    ThreadCache& c = t_cache;
    if (c.state == kCacheOpen) c.SeenFor(p) = {first + 1, static_cast<uint32_t>(last - first), cls};
}

// The pool whose chunk holds the block, or null. A chunk of the size-class pools is remembered.
CBucketBase* FindOwner(const void* block) {
    uintptr_t first = 0, last = 0;
    CBucketBase* owner = SearchDirectory(block, first, last);
    if (owner) {
        const int cls = PoolIndex(owner);
        if (cls >= 0) Remember(reinterpret_cast<uintptr_t>(block), first, last, cls);
    }
    return owner;
}

inline void SetCount(ThreadCache& c, int cls, int n) { __atomic_store_n(&c.count[cls], n, __ATOMIC_RELAXED); }

void DrainCache(ThreadCache& c, int cls, int keep) {  // lock held
    CBucketBase* pool = g_pools[cls];
    int n = c.count[cls];
    while (n > keep) {
        void* block = c.head[cls];
        c.head[cls] = *static_cast<void**>(block);
        pool->Push(block);
        --n;
    }
    SetCount(c, cls, n);
}

void CloseCache(void* arg) {
    auto* c = static_cast<ThreadCache*>(arg);
    Guard g(Lock());
    for (int cls = 0; cls < kClasses; ++cls) {
        if (void* block = c->last[cls]) {
            g_pools[cls]->Push(block);
            memory_pools::StoreRelaxed(c->last[cls], static_cast<void*>(nullptr));
        }
        DrainCache(*c, cls, 0);
    }
    if (c->prev) c->prev->next = c->next;
    else g_caches = c->next;
    if (c->next) c->next->prev = c->prev;
    c->next = c->prev = nullptr;
    c->state = kCacheClosed;
    // Frees after this point (other exit hooks) go to the pools.
    std::memset(c->seen, 0, sizeof c->seen);
}

void OpenCache(ThreadCache& c) {  // lock held
    if (g_cacheKeyState == 0) g_cacheKeyState = pthread_key_create(&g_cacheKey, CloseCache) == 0 ? 1 : 2;
    // Without the exit hook a thread's cached blocks would be lost with it, so such a
    // thread goes to the pools directly.
    if (g_cacheKeyState != 1 || pthread_setspecific(g_cacheKey, &c) != 0) {
        c.state = kCacheClosed;
        return;
    }
    c.next = g_caches;
    c.prev = nullptr;
    if (g_caches) g_caches->prev = &c;
    g_caches = &c;
    c.state = kCacheOpen;
}

// Pops one block from the pool, adding a page when it is empty.
void* PopOrGrow(int cls) {  // lock held
    CBucketBase* pool = g_pools[cls];
    void* block = pool->Pop();
    if (!block && g_grow[cls](pool)) block = pool->Pop();
    return block;
}

// The cache of this class is empty: refill half of it from the pool and return one block.
// Only the block returned may add a page; the refill takes what the pool has, so a page of a
// large class (256 KB) is never added just to stock a cache.
// Unreferenced in the sanitized builds, which leave the pools out.
[[maybe_unused]] void* PoolAllocSlow(int cls) {
    Guard g(Lock());
    MakePoolSet();
    ThreadCache& c = t_cache;
    if (c.state == kCacheNew) OpenCache(c);
    void* block = PopOrGrow(cls);
    if (!block || c.state != kCacheOpen) return block;
    int n = c.count[cls];
    for (int want = kCacheLimit[cls] / 2; n < want; ++n) {
        void* more = g_pools[cls]->Pop();
        if (!more) break;
        *static_cast<void**>(more) = c.head[cls];
        c.head[cls] = more;
    }
    SetCount(c, cls, n);
    return block;
}

// ---------------------------------------------------------------------------------------
// Records of the headed blocks: each address handed out (an aligned block's as well) with
// the headed block it lives in. Ownership is decided here before any header is read: the words
// in front of a pointer that is not ours (a block from the C run-time, handed to Free) may lie
// on an unmapped page, or happen to look like a header. Lock held for all of it.
//
// A block's own address is one bit in a map of the address space, a bit per 16 bytes (the C
// library's alignment) in leaves of 1 MB of addresses reached through two levels of tables.
// Blocks the C library packs together share a leaf and often a word, so filing, asking and
// forgetting are a few loads from lines already in cache, with no search and no growth (a
// hashed table of every block misses the cache on nearly every one of them).
// A leaf, once made, stays (8 KB per megabyte of addresses headed blocks have used): the heap
// reuses its addresses, so the leaves stop growing with it. The few other records (an aligned
// address inside its block, an address the map cannot hold, a block whose leaf found no
// memory) go to a small open-addressing table. The tables come from the C library, since the
// manager's own blocks are what they record.
constexpr int kGranuleShift = 4;
constexpr int kLeafShift = 20;
constexpr int kMidShift = 34;
constexpr int kAddressBits = 48;
constexpr size_t kLeafWords = (size_t{1} << (kLeafShift - kGranuleShift)) / 64;
constexpr size_t kMidEntries = size_t{1} << (kMidShift - kLeafShift);
constexpr size_t kRootEntries = size_t{1} << (kAddressBits - kMidShift);

struct AddressLeaf {
    uint64_t words[kLeafWords];
};
struct AddressMid {
    AddressLeaf* leaves[kMidEntries];
};
constinit AddressMid* g_addressRoot[kRootEntries] = {};

inline bool Mappable(uintptr_t p) { return (p & ((uintptr_t{1} << kGranuleShift) - 1)) == 0 && (p >> kAddressBits) == 0; }

// The map's word of a mappable address and the address's bit in it; null when no leaf covers
// the address, or, with make, when the C library gives no memory for one.
uint64_t* AddressWord(uintptr_t p, uint64_t& bit, bool make) {
    AddressMid*& mid = g_addressRoot[p >> kMidShift];
    if (!mid && !(make && (mid = static_cast<AddressMid*>(std::calloc(1, sizeof(AddressMid)))))) return nullptr;
    AddressLeaf*& leaf = mid->leaves[(p >> kLeafShift) & (kMidEntries - 1)];
    if (!leaf && !(make && (leaf = static_cast<AddressLeaf*>(std::calloc(1, sizeof(AddressLeaf)))))) return nullptr;
    const size_t granule = (p & ((uintptr_t{1} << kLeafShift) - 1)) >> kGranuleShift;
    bit = uint64_t{1} << (granule & 63);
    return &leaf->words[granule >> 6];
}

struct HeadedRecord {
    uintptr_t caller;  // 0: an empty slot
    uintptr_t base;    // the headed block the address lies in
};
constinit HeadedRecord* g_records = nullptr;
constinit size_t g_recordMask = 0;  // capacity - 1, the capacity a power of two
constinit size_t g_recordCount = 0;

inline size_t RecordHome(uintptr_t caller) {
    uint64_t h = static_cast<uint64_t>(caller >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 31)) & g_recordMask;
}

// Room in the table for one more record, growing it when it would pass half full; false when
// the C library gives no memory (the table is unchanged). Made sure of before a block is
// made or moved, so that filing it can always fall back on the table.
[[gnu::noinline]] bool GrowRecords() {
    const size_t capacity = g_records ? (g_recordMask + 1) * 2 : 1024;
    auto* grown = static_cast<HeadedRecord*>(std::calloc(capacity, sizeof(HeadedRecord)));
    if (!grown) return false;
    HeadedRecord* old = g_records;
    const size_t oldCapacity = old ? g_recordMask + 1 : 0;
    g_records = grown;
    g_recordMask = capacity - 1;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (!old[i].caller) continue;
        size_t at = RecordHome(old[i].caller);
        while (grown[at].caller) at = (at + 1) & g_recordMask;
        grown[at] = old[i];
    }
    std::free(old);
    return true;
}

inline bool RecordRoom() { return (g_records && (g_recordCount + 1) * 2 <= g_recordMask + 1) || GrowRecords(); }

// Files a record; RecordRoom must have made room for it.
void RecordAdd(const void* caller, const void* base) {
    const auto key = reinterpret_cast<uintptr_t>(caller);
    uint64_t bit = 0;
    if (caller == base && Mappable(key)) {
        if (uint64_t* word = AddressWord(key, bit, true)) {
            *word |= bit;
            return;
        }
    }
    size_t at = RecordHome(key);
    while (g_records[at].caller && g_records[at].caller != key) at = (at + 1) & g_recordMask;
    if (!g_records[at].caller) ++g_recordCount;
    g_records[at] = {key, reinterpret_cast<uintptr_t>(base)};
}

// The table's slot of an address, or null.
HeadedRecord* TableSlot(uintptr_t key) {
    if (g_recordCount == 0) return nullptr;
    for (size_t at = RecordHome(key); g_records[at].caller; at = (at + 1) & g_recordMask)
        if (g_records[at].caller == key) return &g_records[at];
    return nullptr;
}

// Empties a slot of the table; the records after it that could not sit at their home move
// back into it.
void TableRemove(HeadedRecord* slot) {
    --g_recordCount;
    size_t hole = static_cast<size_t>(slot - g_records);
    for (size_t next = (hole + 1) & g_recordMask; g_records[next].caller; next = (next + 1) & g_recordMask) {
        const size_t home = RecordHome(g_records[next].caller);
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        g_records[hole] = g_records[next];
        hole = next;
    }
    g_records[hole] = {0, 0};
}

// The headed block the address was handed out from, or null when it is no headed block's;
// with take, the record is removed as well.
void* FindRecord(const void* caller, bool take) {
    const auto key = reinterpret_cast<uintptr_t>(caller);
    if (!key) return nullptr;
    uint64_t bit = 0;
    if (Mappable(key)) {
        uint64_t* word = AddressWord(key, bit, false);
        if (word && (*word & bit)) {
            if (take) *word &= ~bit;
            return const_cast<void*>(caller);
        }
    }
    HeadedRecord* slot = TableSlot(key);
    if (!slot) return nullptr;
    void* base = reinterpret_cast<void*>(slot->base);
    if (take) TableRemove(slot);
    return base;
}

inline void* RecordedBase(const void* caller) { return FindRecord(caller, false); }
inline void RecordRemove(const void* caller) { (void)FindRecord(caller, true); }

// ---------------------------------------------------------------------------------------
// Headed blocks.
uint32_t* HeaderOf(void* caller) { return reinterpret_cast<uint32_t*>(static_cast<char*>(caller) - kHeaderBytes); }

void* HeadedAlloc(uint64_t size) {  // lock held
    if (size + kHeaderBytes > kMaxHeaded || !RecordRoom()) return nullptr;
    auto* raw = static_cast<uint32_t*>(std::malloc(size + kHeaderBytes));
    if (!raw) return nullptr;
    RecordAdd(reinterpret_cast<char*>(raw) + kHeaderBytes, reinterpret_cast<char*>(raw) + kHeaderBytes);
    raw[0] = 0;
    raw[1] = static_cast<uint32_t>(size);
    raw[2] = kMarkerA;
    raw[3] = kMarkerB;
    g_headedBytes += static_cast<int64_t>(size);
    g_headedBlocks += 1;
    return reinterpret_cast<char*>(raw) + kHeaderBytes;
}

// Grown blocks of 8 MB or more are texts or buffers being filled end to end (a printed
// document, a growing buffer). They are mapped from the system on their own (header word 0
// says so) and grown by remapping their pages, so growing never copies them, however the C
// library happens to place blocks of that size; and they ask for large pages, so that their
// fresh memory costs one fault per 2 MB instead of one per 4 KB page.
constexpr uint32_t kMappedBlock = 1;
constexpr uint64_t kMapFrom = uint64_t{8} << 20;
constexpr uintptr_t kLargePageBytes = uintptr_t{2} << 20;
constexpr uint64_t kPageBytes = 4096;

uint64_t MappedLength(uint64_t size) { return (size + kHeaderBytes + kPageBytes - 1) & ~(kPageBytes - 1); }

void AskForLargePages(void* base, uint64_t bytes) {
    if (bytes < kMapFrom) return;
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(base) + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(base) + bytes) & ~(kLargePageBytes - 1);
    // Advice only: where the kernel has no large pages the block keeps small ones and is
    // just as usable, so a refusal changes nothing.
    if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

// A fresh mapped block of n bytes; null when the system gives no memory.
void* MapBlock(uint64_t n) {  // lock held
    if (!RecordRoom()) return nullptr;
    void* raw = mmap(nullptr, MappedLength(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    RecordAdd(static_cast<char*>(raw) + kHeaderBytes, static_cast<char*>(raw) + kHeaderBytes);
    auto* w = static_cast<uint32_t*>(raw);
    w[0] = kMappedBlock;
    w[1] = static_cast<uint32_t>(n);
    w[2] = kMarkerA;
    w[3] = kMarkerB;
    g_headedBytes += static_cast<int64_t>(n);
    g_headedBlocks += 1;
    g_mappedBytes += static_cast<int64_t>(MappedLength(n));
    AskForLargePages(raw, MappedLength(n));
    return static_cast<char*>(raw) + kHeaderBytes;
}

// A mapped block resized to n bytes by moving its pages; null, the block untouched, when the
// system gives no memory.
void* RemapBlock(void* caller, uint64_t n) {  // lock held
    if (!RecordRoom()) return nullptr;
    uint32_t* h = HeaderOf(caller);
    const uint64_t old = h[1];
    void* raw = mremap(h, MappedLength(old), MappedLength(n), MREMAP_MAYMOVE);
    if (raw == MAP_FAILED) return nullptr;
    RecordRemove(caller);
    RecordAdd(static_cast<char*>(raw) + kHeaderBytes, static_cast<char*>(raw) + kHeaderBytes);
    static_cast<uint32_t*>(raw)[1] = static_cast<uint32_t>(n);
    g_headedBytes += static_cast<int64_t>(n) - static_cast<int64_t>(old);
    g_mappedBytes += static_cast<int64_t>(MappedLength(n)) - static_cast<int64_t>(MappedLength(old));
    if (n > old) AskForLargePages(raw, MappedLength(n));
    return static_cast<char*>(raw) + kHeaderBytes;
}

// Frees a headed block whose record has been taken out.
void HeadedFree(void* base) {  // lock held
    uint32_t* h = HeaderOf(base);
    g_headedBytes -= h[1];
    g_headedBlocks -= 1;
    h[2] = h[3] = 0;  // a second free of the same block no longer looks headed
    if (h[0] & kMappedBlock) {
        g_mappedBytes -= static_cast<int64_t>(MappedLength(h[1]));
        munmap(h, MappedLength(h[1]));
    } else {
        std::free(h);
    }
}

// Free blocks of the stand-alone value-cell pool, in bytes.
int64_t CellPoolBytes() {  // lock held
    return g_cellPool ? static_cast<int64_t>(g_cellPool->FreeCount()) * g_cellPool->ElementSize() : 0;
}

// Bytes the C run-time heap holds in use, less what sits free in the pools.
int64_t UsedFigure() {  // lock held
    struct mallinfo2 mi = mallinfo2();
    return static_cast<int64_t>(mi.uordblks + mi.hblkhd) + g_mappedBytes -
           static_cast<int64_t>(MemoryManager::GetPoolBytes()) - CellPoolBytes();
}

void PrintUsed(int64_t used) {
    g_DebugConsole->Output("Total memory used = %lld(0x%08llx) bytes %.2fMB\n", static_cast<long long>(used),
                           static_cast<unsigned long long>(used),
                           static_cast<double>(static_cast<float>(used) / 1024.0f / 1024.0f));
}

void ReportFailure(uint64_t size) {
    MemoryManager::FailureCallback cb;
    int64_t used;
    {
        Guard g(Lock());
        cb = g_failure;
        if (!cb) return;
        used = UsedFigure();
    }
    PrintUsed(used);
    char text[1024];
    std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    cb(text, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------

void* MemoryManager::AllocMiss(uint32_t n, bool clear) {
    ++t_allocCount;
    if (n == 0) return nullptr;
    void* block = nullptr;
    if constexpr (kPoolsBuilt) {
        const int cls = ClassOf(n);
        if (cls >= 0 && g_poolsEnabled.load(std::memory_order_relaxed)) {
            // The inline path found this thread's cache of the class empty.
            block = PoolAllocSlow(cls);
            if (!block) {
                ReportFailure(n);
                return nullptr;
            }
            if (clear) std::memset(block, 0, static_cast<size_t>(kElementSize[cls]));
            return block;
        }
    }
    {
        Guard g(Lock());
        block = HeadedAlloc(n);
    }
    if (!block) {
        ReportFailure(n);
        return nullptr;
    }
    if (clear) std::memset(block, 0, n);
    return block;
}

void MemoryManager::DrainThreadCache(int cls) {
    Guard g(Lock());
    DrainCache(t_cache, cls, kCacheLimit[cls] / 2);
}

void MemoryManager::FreeMiss(void* block) {
    if (!block) return;
    uintptr_t first = 0, last = 0;
    if (CBucketBase* owner = SearchDirectory(block, first, last)) {
        const int cls = PoolIndex(owner);
        ThreadCache& c = t_cache;
        if (cls >= 0 && c.state == kCacheNew) {
            // A thread that only frees (blocks made elsewhere) caches them as well.
            Guard g(Lock());
            OpenCache(c);
        }
        if (cls >= 0 && c.state == kCacheOpen) {
            Remember(reinterpret_cast<uintptr_t>(block), first, last, cls);
            const int full = memory_pools::PutCached(c, block, cls);
            if (full >= 0) DrainThreadCache(full);
            return;
        }
        Guard g(Lock());
        owner->Free(block);
        return;
    }
    Guard g(Lock());
    if (void* base = FindRecord(block, true)) HeadedFree(base);
    else std::free(block);
}

void* MemoryManager::AllocAligned(int size, int align, const char* file, int line, bool clear) {
    const uint32_t n = static_cast<uint32_t>(size);
    if (n == 0 || align <= 0 || (align & (align - 1)) != 0) return nullptr;
    // Room for the two marker words below the caller's address when the block moves.
    const uint64_t want = uint64_t{n} + static_cast<uint64_t>(align) - 1 + 8;
    void* base;
    uintptr_t a = 0;
    {
        Guard g(Lock());
        base = HeadedAlloc(want);
        if (base) {
            const uintptr_t p = reinterpret_cast<uintptr_t>(base);
            a = (p + static_cast<uintptr_t>(align) - 1) & ~(static_cast<uintptr_t>(align) - 1);
            if (a != p && a - p < 8) a += static_cast<uintptr_t>(align);
            if (a != p) {
                auto* w = reinterpret_cast<uint32_t*>(a);
                w[-2] = kAlignMarker;
                w[-1] = static_cast<uint32_t>(a - p) | 0x80000000u;
                // Filed under the address handed out (taken out first: no growth needed).
                RecordRemove(base);
                RecordAdd(reinterpret_cast<void*>(a), base);
            }
        }
    }
    if (!base) {
        ReportFailure(want);
        return nullptr;
    }
    if (clear) std::memset(reinterpret_cast<void*>(a), 0, n);
    return reinterpret_cast<void*>(a);
}

namespace {

// The size a block was allocated with (a pool block's element size) into *size, and whether
// it is a headed block; false, after the message, for a block that is not ours (or an
// aligned block, which only Free may take): the caller keeps it.
bool SizeForResize(void* block, uint32_t* size, bool* headed) {
    if (const CBucketBase* owner = FindOwner(block)) {
        *size = static_cast<uint32_t>(owner->ElementSize());
        *headed = false;
        return true;
    }
    {
        Guard g(Lock());
        if (RecordedBase(block) == block) {
            *size = HeaderOf(block)[1];
            *headed = true;
            return true;
        }
    }
    g_ErrorConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
    return false;
}

}  // namespace

void* MemoryManager::ReAlloc(void* block, int newSize, const char* file, int line) {
    if (!block) return Alloc(newSize, file, line, true);
    uint32_t oldSize = 0;
    bool headed = false;
    if (!SizeForResize(block, &oldSize, &headed)) return nullptr;
    const uint32_t n = static_cast<uint32_t>(newSize);
    if (n == oldSize) return block;
    if (n == 0) {
        Free(block);
        return nullptr;
    }
    void* fresh = Alloc(newSize, file, line, true);
    if (!fresh) return nullptr;
    std::memcpy(fresh, block, oldSize < n ? oldSize : n);
    Free(block);
    return fresh;
}

void* MemoryManager::Grow(void* block, int newSize, int keep, const char* file, int line) {
    if (!block) return Alloc(newSize, file, line, false);
    ++t_allocCount;
    const uint32_t n = static_cast<uint32_t>(newSize);
    if (n == 0) return nullptr;
    uint32_t oldSize = 0;
    bool headed = false;
    if (!SizeForResize(block, &oldSize, &headed)) return nullptr;
    if (n == oldSize) return block;
    // A size the pools serve takes a pool block, as Alloc would give.
    const bool pooled = kPoolsBuilt && ClassOf(n) >= 0 && g_poolsEnabled.load(std::memory_order_relaxed);
    const bool mapNew = kMapsBuilt && n >= kMapFrom && n + kHeaderBytes <= kMaxHeaded;
    if (headed && !pooled && n + kHeaderBytes <= kMaxHeaded) {
        Guard g(Lock());
        if (kMapsBuilt && (HeaderOf(block)[0] & kMappedBlock)) {
            if (void* grown = RemapBlock(block, n)) return grown;
        } else if (!mapNew && RecordRoom()) {
            if (auto* raw = static_cast<uint32_t*>(std::realloc(HeaderOf(block), n + kHeaderBytes))) {
                RecordRemove(block);
                RecordAdd(reinterpret_cast<char*>(raw) + kHeaderBytes, reinterpret_cast<char*>(raw) + kHeaderBytes);
                raw[1] = n;
                g_headedBytes += static_cast<int64_t>(n) - static_cast<int64_t>(oldSize);
                if (n > oldSize) AskForLargePages(raw, n + kHeaderBytes);
                return reinterpret_cast<char*>(raw) + kHeaderBytes;
            }
        }
        // The block is still whole; the fresh block tried below reports the failure once the
        // lock is released.
    }
    void* fresh = nullptr;
    if (mapNew) {
        Guard g(Lock());
        fresh = MapBlock(n);
    }
    if (!fresh) fresh = Alloc(newSize, file, line, false);
    if (!fresh) return nullptr;
    uint32_t moved = keep < 0 ? 0u : static_cast<uint32_t>(keep);
    if (moved > oldSize) moved = oldSize;
    if (moved > n) moved = n;
    std::memcpy(fresh, block, moved);
    Free(block);
    return fresh;
}

void* MemoryManager::SetLength(void** pBlock, int size, const char* file, int line) {
    void* p = ReAlloc(*pBlock, size, file, line);
    // A failed reallocation leaves the old block valid; keep it rather than leak it.
    if (p || size == 0) *pBlock = p;
    return p;
}

bool MemoryManager::IsAllocated(const void* block) {
    if (!block || FindOwner(block)) return false;
    Guard g(Lock());
    return RecordedBase(block) != nullptr;
}

bool MemoryManager::IsPoolBlock(const void* block) { return block && FindOwner(block) != nullptr; }

void MemoryManager::EnablePools() {
    Guard g(Lock());
    g_poolsEnabled.store(true, std::memory_order_relaxed);
}

bool MemoryManager::PoolsEnabled() { return g_poolsEnabled.load(std::memory_order_relaxed); }

void MemoryManager::DumpMemory(DumpCallback callback, void* user) {
    int64_t used;
    {
        Guard g(Lock());
        used = UsedFigure();
    }
    if (callback) callback(user, "totalUsed", used);
    PrintUsed(used);
}

uint64_t MemoryManager::GetPoolBytes() {
    Guard g(Lock());
    uint64_t bytes = 0;
    for (int cls = 0; cls < kClasses; ++cls) {
        if (!g_pools[cls]) continue;
        uint64_t blocks = static_cast<uint64_t>(g_pools[cls]->FreeCount());
        for (const ThreadCache* c = g_caches; c; c = c->next) {
            blocks += static_cast<uint64_t>(__atomic_load_n(&c->count[cls], __ATOMIC_RELAXED));
            if (__atomic_load_n(&c->last[cls], __ATOMIC_RELAXED)) ++blocks;
        }
        bytes += blocks * static_cast<uint64_t>(kElementSize[cls]);
    }
    if (g_stackPool) bytes += static_cast<uint64_t>(g_stackPool->FreeCount()) * 32768u;
    return bytes;
}

void MemoryManager::FlagCorruption(const void*, int, int) {
    Guard g(Lock());
    if (g_corruption == 0) g_corruption = 1;
}

int MemoryManager::HeapCorruption() {
    Guard g(Lock());
    return g_corruption;
}

void MemoryManager::SetFailureCallback(FailureCallback callback) {
    Guard g(Lock());
    g_failure = callback;
}

void MemoryManager::RegisterStackPool(const CBucketBase* pool) {
    Guard g(Lock());
    g_stackPool = pool;
}

void MemoryManager::RegisterCellPool(const CBucketBase* pool) {
    Guard g(Lock());
    g_cellPool = pool;
}

void* MemoryManager::AllocPoolPage(size_t bytes) {
    Guard g(Lock());
    return HeadedAlloc(bytes);
}

bool MemoryManager::AddPoolChunk(const void* first, const void* last) {
    Guard g(Lock());
    return DirectoryInsert(reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(last));
}

int64_t MemoryManager::HeadedBytes() {
    Guard g(Lock());
    return g_headedBytes;
}

int64_t MemoryManager::HeadedBlocks() {
    Guard g(Lock());
    return g_headedBlocks;
}

void MemoryManager::NextFrame() { g_frames.fetch_add(1, std::memory_order_relaxed); }
uint64_t MemoryManager_ThreadAllocCount() { return t_allocCount; }
uint64_t MemoryManager::FrameCount() { return g_frames.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------
// C-style entry points.

extern "C" {
void* tw_malloc(size_t size) {
    return size > kMaxHeaded ? nullptr : MemoryManager::Alloc(static_cast<int>(size), __FILE__, __LINE__, false);
}
void* tw_calloc(size_t count, size_t size) {
    if (size != 0 && count > kMaxHeaded / size) return nullptr;
    return MemoryManager::Alloc(static_cast<int>(count * size), __FILE__, __LINE__, true);
}
void* tw_realloc(void* block, size_t size) {
    return size > kMaxHeaded ? nullptr : MemoryManager::ReAlloc(block, static_cast<int>(size), __FILE__, __LINE__);
}
void tw_free(void* block) { MemoryManager::Free(block); }
char* tw_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    if (n > kMaxHeaded) return nullptr;
    auto* p = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, true));
    if (p) std::memcpy(p, text, n);
    return p;
}

// Referenced by a linker option of the core library, so this object file, and with it the
// operators below, is part of every program that links the core library.
int pw_memory_manager_linked = 1;
}

// ---------------------------------------------------------------------------------------
// Global operators new and delete. Every object made with new starts zero-filled, and code
// relies on that. A request of 0 bytes still gets a distinct block (the language requires
// it), and the throwing forms throw instead of handing back null.

namespace {

void* NewBlock(std::size_t n) {
    if (n == 0) n = 1;
    if (n > kMaxHeaded) return nullptr;
    return MemoryManager::Alloc(static_cast<int>(static_cast<uint32_t>(n)), __FILE__, __LINE__, true);
}

void* NewAligned(std::size_t n, std::align_val_t al) {
    const auto align = static_cast<std::size_t>(al);
    if (n == 0) n = 1;
    if (n > kMaxHeaded || align > 0x40000000u) return nullptr;
    return MemoryManager::AllocAligned(static_cast<int>(static_cast<uint32_t>(n)), static_cast<int>(align), __FILE__,
                                       __LINE__, true);
}

void* NewOrThrow(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

// The failure callback may raise a script exception; a nothrow form answers null instead.
template <class F>
void* NoThrow(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t n) { return NewOrThrow(NewBlock(n)); }
void* operator new[](std::size_t n) { return NewOrThrow(NewBlock(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return NoThrow([n] { return NewBlock(n); }); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return NoThrow([n] { return NewBlock(n); }); }
void* operator new(std::size_t n, std::align_val_t al) { return NewOrThrow(NewAligned(n, al)); }
void* operator new[](std::size_t n, std::align_val_t al) { return NewOrThrow(NewAligned(n, al)); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NoThrow([n, al] { return NewAligned(n, al); });
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NoThrow([n, al] { return NewAligned(n, al); });
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
