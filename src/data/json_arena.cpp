#include "data/json_arena.h"

#include <mutex>

#include "core/memory_manager.h"

struct JsonArenaBlock {
    JsonArenaBlock* next;
    size_t size;  // bytes after this header
};

namespace {

// Blocks of the largest size stay below the size at which the C library maps fresh pages for
// each request.
constexpr size_t kBlockBytes = 64 * 1024 - sizeof(JsonArenaBlock) - 64;
constexpr size_t kFirstBlock = 1024;

// Returned blocks of the largest size are kept for the next tree, as the memory manager keeps
// its pool pages, up to a bound: a freed block goes back to the C library, which hands the top
// of its heap back to the system, and a fresh one must have every page mapped again on first
// touch, which costs more than filling it.
// Sanitizer builds keep none, so that a block used after its tree went is reported.
#if defined(PW_SANITIZE) && PW_SANITIZE
constexpr int kSpareBlocksMax = 0;
#else
constexpr int kSpareBlocksMax = 8192;  // 512 MB
#endif

struct SpareBlocks {
    std::mutex lock;
    JsonArenaBlock* list = nullptr;
    int count = 0;
};

// Never destroyed: the blocks stay reachable until the process ends, so nothing depends on the
// order in which the memory manager and this module are torn down.
SpareBlocks& Spares() {
    static SpareBlocks* spares = new SpareBlocks();
    return *spares;
}

JsonArenaBlock* NewBlock(size_t bytes) {
    if (bytes == kBlockBytes) {
        SpareBlocks& s = Spares();
        std::lock_guard<std::mutex> hold(s.lock);
        if (JsonArenaBlock* b = s.list) {
            s.list = b->next;
            s.count--;
            return b;
        }
    }
    auto* b = static_cast<JsonArenaBlock*>(tw_malloc(sizeof(JsonArenaBlock) + bytes));
    if (b) b->size = bytes;
    return b;
}

bool AddBlock(JsonArena* a, size_t bytes) {
    JsonArenaBlock* b = NewBlock(bytes);
    if (!b) return false;
    b->next = a->blocks;
    a->blocks = b;
    a->cursor = reinterpret_cast<char*>(b + 1);
    a->limit = a->cursor + bytes;
    return true;
}

}  // namespace

JsonArena* JsonArena_New() {
    auto* a = static_cast<JsonArena*>(tw_malloc(sizeof(JsonArena)));
    if (!a) return nullptr;
    *a = JsonArena{nullptr, nullptr, nullptr, 0, kFirstBlock * 8, nullptr, false};
    if (!AddBlock(a, kFirstBlock)) {
        tw_free(a);
        return nullptr;
    }
    return a;
}

void JsonArena_Free(JsonArena* a) {
    if (!a) return;
    JsonArenaBlock* other = nullptr;  // blocks not kept
    {
        SpareBlocks& s = Spares();
        std::lock_guard<std::mutex> hold(s.lock);
        for (JsonArenaBlock* b = a->blocks; b;) {
            JsonArenaBlock* next = b->next;
            if (b->size == kBlockBytes && s.count < kSpareBlocksMax) {
                b->next = s.list;
                s.list = b;
                s.count++;
            } else {
                b->next = other;
                other = b;
            }
            b = next;
        }
    }
    while (other) {
        JsonArenaBlock* next = other->next;
        tw_free(other);
        other = next;
    }
    tw_free(a);
}

size_t JsonArena_Bytes(const JsonArena* a) {
    size_t bytes = 0;
    for (const JsonArenaBlock* b = a->blocks; b; b = b->next) bytes += b->size;
    return bytes - static_cast<size_t>(a->limit - a->cursor);
}

void* JsonArena_AllocSlow(JsonArena* a, size_t n) {
    if (n > static_cast<size_t>(INT32_MAX) / 2) return nullptr;
    // Blocks grow eightfold up to their largest size; a piece larger than that gets its own.
    const size_t bytes = n > a->nextBlock ? n : a->nextBlock;
    if (!AddBlock(a, bytes)) return nullptr;
    if (a->nextBlock < kBlockBytes) a->nextBlock = a->nextBlock * 8 < kBlockBytes ? a->nextBlock * 8 : kBlockBytes;
    void* p = a->cursor;
    a->cursor += n;
    return p;
}
