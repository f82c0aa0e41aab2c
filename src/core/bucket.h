// Fixed-size block pools.
// Owns: pages ("chunks") of equal blocks carved once and never given back, and the LIFO
// free list threaded through the free blocks' first words.
// Invariant: every block on the free list lies inside one of the pool's own chunks, and the
// free count is the length of that list. Flag-1 pools register each chunk in the memory
// manager's chunk directory and write themselves into the chunk's owner field, so the
// manager can route a block back to its pool; flag-0 pools stand alone and check ownership
// on free themselves.
// Threads: no lock of its own. Flag-1 pools are touched only under the memory manager's
// lock; stand-alone pools follow the rules of their owners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"

class CBucketBase {
public:
    // Head of every chunk; the data area follows directly.
    struct Chunk {
        Chunk* next;
        CBucketBase* owner;  // flag-1 pools only; null otherwise
    };
    static constexpr size_t kChunkHeaderBytes = sizeof(Chunk);

    constexpr CBucketBase() = default;

    // Virtual operations, in this order.
    // Forgets every page and the free list; pages are not freed.
    virtual void Reset() {
        m_chunks = nullptr;
        m_freeList = nullptr;
        m_usedCount = 0;
        m_freeCount = 0;
    }
    // Walks the free list checking that each block lies in one of this pool's chunks and
    // returns the number of blocks visited (also added to VerifiedBlocks()). A stray block
    // means the heap is corrupt: the corruption flag is set and the process stops.
    virtual int VerifyFreeList() = 0;
    virtual int ElementSize() const = 0;
    // Returns the block to the pool. Flag-0 pools refuse (false) a block that is not theirs.
    virtual bool Free(void* block) = 0;

    int UsedCount() const { return m_usedCount; }
    int FreeCount() const { return m_freeCount; }
    const void* FreeListHead() const { return m_freeList; }

    // Pop and push without any check; the memory manager has already found the owner.
    void* Pop() {
        void* block = m_freeList;
        if (block) {
            m_freeList = *static_cast<void**>(block);
            ++m_usedCount;
            --m_freeCount;
        }
        return block;
    }
    void Push(void* block) {
        *static_cast<void**>(block) = m_freeList;
        m_freeList = block;
        ++m_freeCount;
        --m_usedCount;
    }

    // Running total of free blocks visited by VerifyFreeList, over all pools.
    static int64_t VerifiedBlocks();

protected:
    ~CBucketBase() = default;  // pools are never deleted through the base

    static void CountVerified(int blocks);
    // Sets the heap-corruption flag, reports the stray block and stops the process.
    [[noreturn]] static void StopOnCorruptFreeList(const void* block, int pageBytes, int size, int flag);

    Chunk* m_chunks = nullptr;
    void* m_freeList = nullptr;
    int m_usedCount = 0;
    int m_freeCount = 0;
};

template <int Size, int PageBytes, int Flag>
class CBucket final : public CBucketBase {
    static_assert(Size >= static_cast<int>(sizeof(void*)) && (Size & (Size - 1)) == 0,
                  "a block holds the free-list link and is aligned to its size");
    static_assert(PageBytes >= 2 * Size && PageBytes % Size == 0, "a page holds at least one block");
    static_assert(Flag == 0 || Flag == 1);

public:
    static constexpr int kBlocksPerPage = PageBytes / Size - 1;
    // The data area is one block longer than the page so that the carving may start at the
    // first multiple of Size above it and still fit every block.
    static constexpr size_t kChunkBytes = kChunkHeaderBytes + static_cast<size_t>(PageBytes) + Size;

    constexpr CBucket() = default;

    int ElementSize() const override { return Size; }

    // Takes a block, adding a page when the free list is empty. Null when no page can be had.
    void* Alloc() {
        if (!m_freeList && !AddPage()) return nullptr;
        return Pop();
    }

    // Allocates, fills and carves one page; its blocks go on the free list in rising address
    // order, so the highest block is handed out first.
    bool AddPage() {
        void* raw;
        if constexpr (Flag == 0) {
            MemoryManager::NoteNewChunk();
            raw = MemoryManager::Alloc(static_cast<int>(kChunkBytes), __FILE__, __LINE__, false);
        } else {
            // Flag-1 pools grow inside the memory manager's lock; the page comes without
            // the failure report, which the manager gives once the lock is released.
            raw = MemoryManager::AllocPoolPage(kChunkBytes);
        }
        if (!raw) return false;
        auto* chunk = static_cast<Chunk*>(raw);
        chunk->owner = Flag == 1 ? this : nullptr;
        unsigned char* data = static_cast<unsigned char*>(raw) + kChunkHeaderBytes;
        std::memset(data, 0x78, static_cast<size_t>(PageBytes) + Size);
        if constexpr (Flag == 1) {
            unsigned char* last = static_cast<unsigned char*>(raw) + kChunkBytes - 1;
            if (!MemoryManager::AddPoolChunk(raw, last)) {
                // A page the directory does not know would make its blocks look foreign.
                MemoryManager::Free(raw);
                return false;
            }
        }
        chunk->next = m_chunks;
        m_chunks = chunk;

        uintptr_t first = (reinterpret_cast<uintptr_t>(data) + Size) & ~static_cast<uintptr_t>(Size - 1);
        for (int i = 0; i < kBlocksPerPage; ++i) {
            void* block = reinterpret_cast<void*>(first + static_cast<uintptr_t>(i) * Size);
            *static_cast<void**>(block) = m_freeList;
            m_freeList = block;
        }
        m_freeCount += kBlocksPerPage;
        return true;
    }

    bool Free(void* block) override {
        if constexpr (Flag == 0) {
            if (!Owns(block)) return false;
        }
        Push(block);
        return true;
    }

    int VerifyFreeList() override {
        int visited = 0;
        for (void* block = m_freeList; block; block = *static_cast<void**>(block)) {
            // More links than free blocks means a cycle or a link into someone else's list.
            if (!Owns(block) || visited >= m_freeCount) StopOnCorruptFreeList(block, PageBytes, Size, Flag);
            ++visited;
        }
        CountVerified(visited);
        return visited;
    }

    // True when the block lies in the page area of one of this pool's chunks.
    bool Owns(const void* block) const {
        auto p = reinterpret_cast<uintptr_t>(block);
        for (const Chunk* c = m_chunks; c; c = c->next) {
            auto lo = reinterpret_cast<uintptr_t>(c) + kChunkHeaderBytes;
            if (p >= lo && p < lo + static_cast<uintptr_t>(PageBytes)) return true;
        }
        return false;
    }
};
