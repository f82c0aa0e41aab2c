// The engine's single allocator.
// Owns: the headed-block heap (every block carries a 32-byte header with two marker words),
// the size-class pools once they are enabled, the accounting of headed blocks and the
// heap-corruption flag. The global operators new and delete are replaced here, so every
// object made with new starts zero-filled.
// Invariant: a pointer handed out is a pool block, a headed block, or an aligned block over
// a headed block; Free and ReAlloc tell them apart by the pool directory first, then the
// header markers. Pool blocks never pass IsAllocated.
// Threads: any; every entry point that touches pools, headers or accounting holds one
// re-entrant lock. The failure callback runs after the lock is released.
#pragma once

#include <cstddef>
#include <cstdint>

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
    static bool PoolsEnabled();
    static void DumpMemory(DumpCallback callback, void* user);
    static uint64_t GetPoolBytes();
    static void FlagCorruption(const void* a, int b, int c);
    static int HeapCorruption();
    static void SetFailureCallback(FailureCallback callback);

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
