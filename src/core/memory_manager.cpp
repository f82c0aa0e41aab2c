#include "core/memory_manager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kMarkerA = 0xDEADC0DEu;
constexpr uint32_t kMarkerB = 0xBAADB00Bu;
constexpr uint32_t kAlignMarker = 0x1234ABCDu;
constexpr size_t kHeaderBytes = 32;

// The lock must exist before any global object is constructed, so it is built on first use
// and never destroyed (exit steps of other globals still free through it).
std::recursive_mutex& Lock() {
    static auto* lock = new (std::malloc(sizeof(std::recursive_mutex))) std::recursive_mutex();
    return *lock;
}

struct State {
    int64_t headedBytes = 0;
    int64_t headedBlocks = 0;
    int corruption = 0;
    bool poolsEnabled = false;
    MemoryManager::FailureCallback failure = nullptr;
    std::atomic<uint64_t> frames{0};
};
State& S() {
    static State* s = new (std::malloc(sizeof(State))) State();
    return *s;
}

uint32_t* HeaderOf(void* caller) { return reinterpret_cast<uint32_t*>(static_cast<char*>(caller) - kHeaderBytes); }

bool IsHeaded(const void* caller) {
    const uint32_t* h = reinterpret_cast<const uint32_t*>(static_cast<const char*>(caller) - kHeaderBytes);
    return h[2] == kMarkerA && h[3] == kMarkerB;
}

// For an aligned block, the headed block it lives in; null when the markers say otherwise.
void* AlignedBase(const void* caller) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(caller);
    if (w[-2] != kAlignMarker || (w[-1] & 0x80000000u) == 0) return nullptr;
    uint32_t back = w[-1] & 0x7FFFFFFFu;
    void* base = const_cast<char*>(static_cast<const char*>(caller) - back);
    return IsHeaded(base) ? base : nullptr;
}

void* HeadedAlloc(size_t size) {
    if (size + kHeaderBytes > 0xFFFFFFFFull) return nullptr;
    auto* raw = static_cast<uint32_t*>(std::malloc(size + kHeaderBytes));
    if (!raw) return nullptr;
    raw[0] = 0;
    raw[1] = static_cast<uint32_t>(size);
    raw[2] = kMarkerA;
    raw[3] = kMarkerB;
    S().headedBytes += static_cast<int64_t>(size);
    S().headedBlocks += 1;
    return reinterpret_cast<char*>(raw) + kHeaderBytes;
}

void HeadedFree(void* caller) {
    uint32_t* h = HeaderOf(caller);
    S().headedBytes -= h[1];
    S().headedBlocks -= 1;
    h[2] = h[3] = 0;  // a second free of the same block no longer looks headed
    std::free(h);
}

void ReportFailure(size_t size) {
    MemoryManager::FailureCallback cb;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        cb = S().failure;
    }
    if (!cb) return;
    MemoryManager::DumpMemory(nullptr, nullptr);
    char text[1024];
    std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    cb(text, 1);
}

}  // namespace

void* MemoryManager::Alloc(int size, const char* file, int line, bool clear) {
    if (size <= 0) return nullptr;
    void* block;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        block = HeadedAlloc(static_cast<size_t>(size));
    }
    if (!block) {
        ReportFailure(static_cast<size_t>(size));
        return nullptr;
    }
    if (clear) std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

void* MemoryManager::AllocAligned(int size, int align, const char* file, int line, bool clear) {
    if (size <= 0 || align <= 0 || (align & (align - 1)) != 0) return nullptr;
    // Room for the two marker words below the caller's address when the block moves.
    const size_t want = static_cast<size_t>(size) + static_cast<size_t>(align) - 1 + 8;
    void* base;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        base = HeadedAlloc(want);
    }
    if (!base) {
        ReportFailure(want);
        return nullptr;
    }
    uintptr_t p = reinterpret_cast<uintptr_t>(base);
    uintptr_t a = (p + static_cast<uintptr_t>(align) - 1) & ~(static_cast<uintptr_t>(align) - 1);
    if (a != p && a - p < 8) a += static_cast<uintptr_t>(align);
    if (a != p) {
        auto* w = reinterpret_cast<uint32_t*>(a);
        w[-2] = kAlignMarker;
        w[-1] = static_cast<uint32_t>(a - p) | 0x80000000u;
    }
    if (clear) std::memset(reinterpret_cast<void*>(a), 0, static_cast<size_t>(size));
    return reinterpret_cast<void*>(a);
}

void MemoryManager::Free(void* block) {
    if (!block) return;
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (IsHeaded(block)) {
        HeadedFree(block);
    } else if (void* base = AlignedBase(block)) {
        HeadedFree(base);
    } else {
        std::free(block);
    }
}

void* MemoryManager::ReAlloc(void* block, int newSize, const char* file, int line) {
    if (!block) return Alloc(newSize, file, line, true);
    size_t oldSize;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (!IsHeaded(block)) {
            std::fputs("Why are we reallocing a block that we didn't alloc?!\n", stderr);
            return nullptr;
        }
        oldSize = HeaderOf(block)[1];
    }
    if (newSize == static_cast<int>(oldSize)) return block;
    if (newSize <= 0) {
        Free(block);
        return nullptr;
    }
    void* fresh = Alloc(newSize, file, line, true);
    if (!fresh) return nullptr;
    std::memcpy(fresh, block, oldSize < static_cast<size_t>(newSize) ? oldSize : static_cast<size_t>(newSize));
    Free(block);
    return fresh;
}

void* MemoryManager::SetLength(void** pBlock, int size, const char* file, int line) {
    void* p = ReAlloc(*pBlock, size, file, line);
    if (p || size <= 0) *pBlock = p;
    return p;
}

bool MemoryManager::IsAllocated(const void* block) {
    if (!block) return false;
    std::lock_guard<std::recursive_mutex> g(Lock());
    return IsHeaded(block) || AlignedBase(block) != nullptr;
}

void MemoryManager::EnablePools() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    S().poolsEnabled = true;
}

bool MemoryManager::PoolsEnabled() { return S().poolsEnabled; }

void MemoryManager::DumpMemory(DumpCallback callback, void* user) {
    int64_t used;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        used = S().headedBytes;
    }
    if (callback) callback(user, "totalUsed", used);
}

uint64_t MemoryManager::GetPoolBytes() { return 0; }

void MemoryManager::FlagCorruption(const void*, int, int) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (S().corruption == 0) S().corruption = 1;
}

int MemoryManager::HeapCorruption() { return S().corruption; }

void MemoryManager::SetFailureCallback(FailureCallback callback) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    S().failure = callback;
}

int64_t MemoryManager::HeadedBytes() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return S().headedBytes;
}

int64_t MemoryManager::HeadedBlocks() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return S().headedBlocks;
}

void MemoryManager::NextFrame() { S().frames.fetch_add(1, std::memory_order_relaxed); }
uint64_t MemoryManager::FrameCount() { return S().frames.load(std::memory_order_relaxed); }

extern "C" {
void* tw_malloc(size_t size) {
    return size > 0x7FFFFFFF ? nullptr : MemoryManager::Alloc(static_cast<int>(size), __FILE__, __LINE__, false);
}
void* tw_calloc(size_t count, size_t size) {
    if (size != 0 && count > 0x7FFFFFFF / size) return nullptr;
    return MemoryManager::Alloc(static_cast<int>(count * size), __FILE__, __LINE__, true);
}
void* tw_realloc(void* block, size_t size) {
    return size > 0x7FFFFFFF ? nullptr : MemoryManager::ReAlloc(block, static_cast<int>(size), __FILE__, __LINE__);
}
void tw_free(void* block) { MemoryManager::Free(block); }
char* tw_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    if (n > 0x7FFFFFFF) return nullptr;
    auto* p = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, true));
    if (p) std::memcpy(p, text, n);
    return p;
}
}
