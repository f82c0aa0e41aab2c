// The engine's single allocator.
// Owns: the headed-block heap (every block carries a 32-byte header with two marker words),
// the eight size-class pools once they are enabled, the chunk directory of pool pages, the
// per-thread block caches in front of the pools, the accounting of headed blocks and the
// heap-corruption flag. The global operators new and delete are replaced here (all forms),
// so every object made with new starts zero-filled.
// Invariant: a pointer handed out is a pool block, a headed block, or an aligned block over
// a headed block; Free and ReAlloc tell them apart by the chunk directory first, then the
// header markers. Pool blocks never pass IsAllocated.
// Threads: any. The pools, the headers and the accounting change only under one re-entrant
// lock; each thread keeps a few free blocks per size class of its own, so most pooled
// allocations and frees take no lock at all (the directory is read lock-free under a
// sequence counter). The failure callback runs after the lock is released.
// Sanitizer builds (PW_SANITIZE) serve every block from the headed heap so that the
// sanitizer sees each allocation on its own.
#pragma once

#include <cstddef>
#include <cstdint>

class CBucketBase;

class MemoryManager {
public:
    using FailureCallback = void (*)(const char* text, int flag);
    using DumpCallback = void (*)(void* user, const char* name, int64_t value);

    static void* Alloc(int size, const char* file, int line, bool clear);
    static void* AllocAligned(int size, int align, const char* file, int line, bool clear);
    static void Free(void* block);
    static void* ReAlloc(void* block, int newSize, const char* file, int line);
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
};

// C-style entry points for components that want malloc-like calls.
extern "C" {
void* tw_malloc(size_t size);
void* tw_calloc(size_t count, size_t size);
void* tw_realloc(void* block, size_t size);
void tw_free(void* block);
char* tw_strdup(const char* text);
}

#define PW_ALLOC(size, clear) MemoryManager::Alloc((size), __FILE__, __LINE__, (clear))
