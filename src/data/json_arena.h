// The block store of one parsed JSON tree: values, member tables, element arrays, texts and
// names of a document are carved one after another out of a few large blocks, so a parse costs
// a handful of allocations and the tree's memory goes back in one step.
// Invariant: `live` counts the tree's values still alive (plus one while the reader builds);
// the blocks are returned when it reaches zero, never before. Storage that leaves the store
// (a table or array that grows later) moves to ordinary blocks; nothing carved here is ever
// handed to tw_free.
// Threads: a store belongs to its tree, which one thread uses at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsonArenaBlock;
struct JsonValue;

struct JsonArena {
    char* cursor;
    char* limit;
    JsonArenaBlock* blocks;  // newest first
    int64_t live;
    size_t nextBlock;  // bytes of the next block (small documents take small blocks)
    // The tree's top value, and whether anything happened that the tree alone does not
    // account for (a reference taken, a member or element added, a text written). While
    // untouched, every value of the store is held only through the tree, so releasing the top
    // one returns the store without visiting the rest.
    JsonValue* root;
    bool touched;
};

// An empty store with a small first block; null when memory runs out.
JsonArena* JsonArena_New();
// Returns every block and the store itself.
void JsonArena_Free(JsonArena* a);
// Bytes of the store's blocks, less what the newest one has not handed out yet.
size_t JsonArena_Bytes(const JsonArena* a);
// A fresh block for an allocation that did not fit; null when memory runs out.
void* JsonArena_AllocSlow(JsonArena* a, size_t n);

// n bytes aligned to 8; null when memory runs out.
inline void* JsonArena_Alloc(JsonArena* a, size_t n) {
    n = (n + 7) & ~static_cast<size_t>(7);
    if (static_cast<size_t>(a->limit - a->cursor) < n) return JsonArena_AllocSlow(a, n);
    void* p = a->cursor;
    a->cursor += n;
    return p;
}
