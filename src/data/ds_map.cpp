// Maps: a chained table with a fixed bucket count whose chains keep insertion order, so that
// walks, text and JSON come out in bucket order. A map of a few entries keeps them in one
// chain already in that order instead (ds_containers.h).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "core/digests.h"
#include "core/memory_manager.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "data/ds_proxy.h"
#include "script/runtime_error.h"
#include "script/value_compare.h"

double g_DsPrecision = 1e-8;

int DS_Compare(RValue* a, RValue* b) { return DS_CompareValues(a, b, g_DsPrecision, false); }

bool DS_ResizeSlots(RValue** slots, int oldCount, int64_t newCount) {
    if (newCount < 0 || newCount > DS_MAX_SLOTS) return false;
    if (newCount == 0) {
        std::free(*slots);
        *slots = nullptr;
        return true;
    }
    void* grown = std::realloc(*slots, static_cast<size_t>(newCount) * sizeof(RValue));
    if (!grown) return false;
    *slots = static_cast<RValue*>(grown);
    if (newCount > oldCount)
        std::memset(*slots + oldCount, 0, static_cast<size_t>(newCount - oldCount) * sizeof(RValue));
    return true;
}

void DS_FreeSlots(RValue** slots, int count) {
    if (*slots)
        for (int i = 0; i < count; ++i) RValue_Free(&(*slots)[i]);
    std::free(*slots);
    *slots = nullptr;
}

uint32_t DS_HashKey(RValue* key) {
    switch (RValue_Kind(key)) {
        case VALUE_REAL:
            return CRC32_Buffer(&key->val, sizeof key->val);
        case VALUE_STRING:
            return CRC32_String(key->pRefString ? key->pRefString->text : nullptr);
        case VALUE_ARRAY:
        case VALUE_PTR:
        case VALUE_VEC3:
        case VALUE_OBJECT:
        case VALUE_VEC4:
        case VALUE_VEC44:
        case VALUE_ACCESSOR: {
            const uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key->ptr));
            return CRC32_Buffer(&low, sizeof low);
        }
        case VALUE_UNDEFINED:
        case VALUE_UNSET:
            return 0;
        default: {
            RValue plain = *key;
            plain.kind = RValue_Kind(key);
            const double d = RValue_ToReal(&plain);
            return CRC32_Buffer(&d, sizeof d);
        }
    }
}

namespace {

uint64_t NextMapSerial() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}


void CopyInto(RValue* dst, const RValue* src) {
    dst->v64 = 0;
    dst->flags = 0;
    dst->kind = VALUE_UNDEFINED;
    RValue_Copy(dst, src);
}

bool KeyKindAllowed(uint32_t kind) {
    switch (kind) {
        case VALUE_REAL:
        case VALUE_STRING:
        case VALUE_ARRAY:
        case VALUE_PTR:
        case VALUE_UNDEFINED:
        case VALUE_OBJECT:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
            return true;
        default:
            return false;
    }
}

}  // namespace

CDS_Map::CDS_Map(int buckets) : serial(NextMapSerial()) {
    // A count below 1 would give a mask of -1 or less and index outside the buckets.
    if (buckets < 1) buckets = 256;
    m_mask = static_cast<uint32_t>(buckets) - 1;
}

void CDS_Map::MakeBuckets() {
    m_buckets = static_cast<Bucket*>(std::calloc(size_t{m_mask} + 1, sizeof(Bucket)));
    if (!m_buckets) {
        m_mask = 255;
        m_buckets = static_cast<Bucket*>(std::calloc(256, sizeof(Bucket)));
        if (!m_buckets) throw std::bad_alloc();
    }
}

CDS_Map::~CDS_Map() {
    Clear();
    IndexFree();
    FreeSlabs();
    std::free(m_buckets);
}

// ---- node slabs --------------------------------------------------------------------------------

struct CDS_Map::NodeSlab {
    NodeSlab* next;
    uint32_t capacity;
    uint32_t unused;
    DsMapNode nodes[1];  // capacity nodes
};

namespace {

constexpr uint32_t kFirstSlab = 4;
// 56 KB of nodes: large slabs stay below the size at which the C library maps fresh pages
// for each request.
constexpr uint32_t kLargestSlab = 1000;

// Sanitizer builds mark the nodes no entry holds as unusable, so that a node used after its
// entry went is reported as it would be for a block of its own. The spare list's link (the
// first word) stays readable.
#if defined(__SANITIZE_ADDRESS__)
void MarkNodeFree(DsMapNode* node) {
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(node) + sizeof(DsMapNode*), sizeof(DsMapNode) - sizeof(DsMapNode*));
}
void MarkNodeInUse(DsMapNode* node) { ASAN_UNPOISON_MEMORY_REGION(node, sizeof(DsMapNode)); }
#else
void MarkNodeFree(DsMapNode*) {}
void MarkNodeInUse(DsMapNode*) {}
#endif

}  // namespace

size_t CDS_Map::SlabBytes(uint32_t capacity) {
    return offsetof(NodeSlab, nodes) + static_cast<size_t>(capacity) * sizeof(DsMapNode);
}

DsMapNode* CDS_Map::TakeNode() {
    if (DsMapNode* n = m_spare) {
        m_spare = n->prev;
        MarkNodeInUse(n);
        return n;
    }
    if (!m_slabs || m_slabUsed == m_slabs->capacity) {
        const uint32_t capacity = m_slabs ? std::min(m_slabs->capacity * 2, kLargestSlab) : kFirstSlab;
        auto* slab = static_cast<NodeSlab*>(MemoryManager::Alloc(static_cast<int>(SlabBytes(capacity)), __FILE__, __LINE__, false));
        if (!slab) throw std::bad_alloc();
        slab->next = m_slabs;
        slab->capacity = capacity;
        m_slabs = slab;
        m_slabUsed = 0;
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(slab->nodes, static_cast<size_t>(capacity) * sizeof(DsMapNode));
#endif
    }
    DsMapNode* n = &m_slabs->nodes[m_slabUsed++];
    MarkNodeInUse(n);
    return n;
}

void CDS_Map::GiveNode(DsMapNode* node) {
    node->prev = m_spare;
    m_spare = node;
    MarkNodeFree(node);
}

void CDS_Map::FreeSlabs() {
    while (NodeSlab* slab = m_slabs) {
        m_slabs = slab->next;
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(slab, SlabBytes(slab->capacity));
#endif
        MemoryManager::Free(slab);
    }
    m_slabUsed = 0;
    m_spare = nullptr;
}

// ---- the hash index ----------------------------------------------------------------------------
// Open addressing with linear probing over 8-byte slots, at most four fifths full (so a run of
// used slots always ends at an empty one, and a large map's index stays small enough to be
// read from the nearer caches). A slot holds a node's address in its low 48 bits and the top
// 16 bits of the node's hash above them: a probe passes over the slots of other keys without
// reading their nodes. A node's home slot is its hash masked to the index size. Among nodes of one hash, slot order is insertion order: an add takes the
// first empty slot from the home, a removal shifts the later slots of its run back in order,
// a rebuild reinserts runs in order. So the first match is the one a walk of the bucket would
// find.

namespace {

constexpr int kIndexFrom = 32;  // entries before a map gets its hash index
constexpr uint64_t kIndexMax = uint64_t{1} << 31;  // slots; sizes stay within 32 bits
constexpr int kTagShift = 48;
constexpr uint64_t kAddressMask = (uint64_t{1} << kTagShift) - 1;

uint64_t TagOf(uint32_t hash) { return static_cast<uint64_t>(hash >> 16) << kTagShift; }
uint64_t SlotOf(const DsMapNode* node) { return reinterpret_cast<uintptr_t>(node) | TagOf(node->hash); }
DsMapNode* NodeOf(uint64_t slot) { return reinterpret_cast<DsMapNode*>(static_cast<uintptr_t>(slot & kAddressMask)); }
bool AddressFits(const DsMapNode* node) { return (reinterpret_cast<uintptr_t>(node) & ~kAddressMask) == 0; }

// Index arrays of this thread's maps, one kept per size when its map lets it go: every map
// made and destroyed again, as decoded event and JSON maps are, would otherwise take a fresh
// array from the system and fault its pages in anew. Arrays up to kKeptIndexMax slots are
// kept; freed at thread exit.
constexpr int kKeptIndexSizes = 19;
constexpr uint32_t kKeptIndexMax = 1u << (kKeptIndexSizes - 1);  // 262144 slots, 2 MiB

struct KeptIndexArrays {
    uint64_t* arrays[kKeptIndexSizes] = {};
    ~KeptIndexArrays() {
        for (uint64_t* a : arrays) std::free(a);
    }
};
thread_local KeptIndexArrays t_keptIndex;

int SizeSlot(uint32_t size) { return std::countr_zero(size); }

// An all-empty array of size slots (a power of two); null when memory runs out.
uint64_t* TakeIndexArray(uint32_t size) {
    if (size <= kKeptIndexMax) {
        uint64_t*& kept = t_keptIndex.arrays[SizeSlot(size)];
        if (uint64_t* a = kept) {
            kept = nullptr;
            std::memset(a, 0, size * sizeof(uint64_t));
            return a;
        }
    }
    return static_cast<uint64_t*>(std::calloc(size, sizeof(uint64_t)));
}

void GiveIndexArray(uint64_t* array, uint32_t size) {
    if (!array) return;
    if (size <= kKeptIndexMax) {
        uint64_t*& kept = t_keptIndex.arrays[SizeSlot(size)];
        if (!kept) {
            kept = array;
            return;
        }
    }
    std::free(array);
}

void PutSlot(uint64_t* index, uint32_t mask, uint32_t hash, uint64_t slot) {
    uint32_t i = hash & mask;
    while (index[i]) i = (i + 1) & mask;
    index[i] = slot;
}

}  // namespace

void CDS_Map::IndexFree() {
    GiveIndexArray(m_index, m_indexMask + 1);
    m_index = nullptr;
    m_indexMask = 0;
}

void CDS_Map::IndexInsert(DsMapNode* node) {
    if (!m_index) return;
    if (!AddressFits(node)) {
        // Not on any system this engine runs on; the bucket walk serves from here on.
        IndexFree();
        m_indexRefused = true;
        return;
    }
    PutSlot(m_index, m_indexMask, node->hash, SlotOf(node));
}

void CDS_Map::IndexRemove(DsMapNode* node) {
    if (!m_index) return;
    const uint32_t mask = m_indexMask;
    const uint64_t slot = SlotOf(node);
    uint32_t hole = node->hash & mask;
    while (m_index[hole] != slot) {
        if (!m_index[hole]) return;  // not indexed
        hole = (hole + 1) & mask;
    }
    // Later slots of the run move back into the hole unless their home lies after it; they
    // move in run order, so nodes of one hash keep their order.
    for (uint32_t j = (hole + 1) & mask; m_index[j]; j = (j + 1) & mask) {
        const uint32_t home = NodeOf(m_index[j])->hash & mask;
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            m_index[hole] = m_index[j];
            hole = j;
        }
    }
    m_index[hole] = 0;
}

bool CDS_Map::IndexRebuild(uint32_t size) {
    if (m_indexRefused) return false;
    uint64_t* index = TakeIndexArray(size);
    if (!index) return false;  // the old index (or the bucket walk) goes on serving
    uint64_t* old = m_index;
    const uint32_t oldSize = old ? m_indexMask + 1 : 0;
    const uint32_t mask = size - 1;
    if (!old) {
        // Bucket order keeps insertion order among nodes of equal hash.
        for (DsMapNode* n = First(); n; n = After(n)) {
            if (!AddressFits(n)) {
                GiveIndexArray(index, size);
                m_indexRefused = true;
                return false;
            }
            PutSlot(index, mask, n->hash, SlotOf(n));
        }
    } else {
        // Runs are reinserted whole and in order, starting after an empty slot so that no run
        // is cut where it wraps past the end of the array.
        uint32_t start = 0;
        while (old[start]) ++start;
        for (uint32_t k = 1; k <= oldSize; ++k) {
            const uint64_t s = old[(start + k) & (oldSize - 1)];
            if (s) PutSlot(index, mask, NodeOf(s)->hash, s);
        }
        GiveIndexArray(old, oldSize);
    }
    m_index = index;
    m_indexMask = mask;
    return true;
}

// Links the node after the last chained node whose bucket is not after its own: chain order
// is bucket order, insertion order within a bucket.
void CDS_Map::ChainInsert(DsMapNode* node) {
    const uint32_t bucket = node->hash & m_mask;
    DsMapNode* after = m_chainTail;
    while (after && (after->hash & m_mask) > bucket) after = after->prev;
    node->prev = after;
    node->next = after ? after->next : m_chainHead;
    if (node->next)
        node->next->prev = node;
    else
        m_chainTail = node;
    if (after)
        after->next = node;
    else
        m_chainHead = node;
}

// The chain's nodes go to the tails of their buckets in chain order, which keeps each
// bucket's insertion order.
void CDS_Map::SpreadChain() {
    MakeBuckets();
    DsMapNode* n = m_chainHead;
    m_chainHead = m_chainTail = nullptr;
    while (n) {
        DsMapNode* next = n->next;
        BucketAppend(n);
        n = next;
    }
}

void CDS_Map::BucketAppend(DsMapNode* node) {
    Bucket& b = m_buckets[node->hash & m_mask];
    node->next = nullptr;
    node->prev = b.tail;
    if (b.tail)
        b.tail->next = node;
    else
        b.head = node;
    b.tail = node;
}

DsMapNode* CDS_Map::NewNode(uint32_t hash, RValue* key, RValue* value) {
    if (!m_buckets && m_count >= kChainMost) SpreadChain();
    DsStoreScope store(&proxy, DS_KIND_MAP, this, key, value);
    DsMapNode* node = TakeNode();
    node->hash = hash;
    CopyInto(&node->key, key);
    CopyInto(&node->value, value);
    if (m_buckets)
        BucketAppend(node);
    else
        ChainInsert(node);
    ++m_count;
    // At most four fifths full; a first index is built from the buckets, this node included,
    // a larger one from the old index, which does not hold it yet.
    const bool first = m_index == nullptr;
    const uint64_t size = first ? 0 : uint64_t{m_indexMask} + 1;
    const uint64_t want = std::bit_ceil(static_cast<uint64_t>(m_count) * 5 / 4 + 1);
    if (first ? m_count >= kIndexFrom && !m_indexRefused : want > size) {
        if (want <= kIndexMax && IndexRebuild(static_cast<uint32_t>(want))) {
            if (first) return node;
        } else if (!first && static_cast<uint64_t>(m_count) >= size) {
            // No larger index could be had and this one has no room left for the node (a
            // probe needs an empty slot to stop at): the bucket walk serves until one can.
            IndexFree();
            return node;
        }
    }
    IndexInsert(node);
    return node;
}

void CDS_Map::Unlink(DsMapNode* node) {
    IndexRemove(node);
    DsMapNode** head = &m_chainHead;
    DsMapNode** tail = &m_chainTail;
    if (m_buckets) {
        Bucket& b = m_buckets[node->hash & m_mask];
        head = &b.head;
        tail = &b.tail;
    }
    if (node->prev)
        node->prev->next = node->next;
    else
        *head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        *tail = node->prev;
    DS_UnnoteNested(node->value, this);
    RValue_Free(&node->key);
    RValue_Free(&node->value);
    --m_count;
    if (m_count == 0)
        FreeSlabs();  // no node is held any more: the spare ones go with their slabs
    else
        GiveNode(node);
}

namespace {

// DS_Compare(a, b) == 0, with the common cases of two reals and two texts answered here, as
// the comparison answers them (the same tolerance and NaN rule; a null text reads as empty).
bool KeysEqual(RValue* a, RValue* b) {
    const uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
    if (ka == VALUE_REAL && kb == VALUE_REAL) {
        double d = a->val - b->val;
        if (std::isnan(d)) d = (std::isinf(a->val) && std::isinf(b->val)) ? 0.0 : 2.0 * g_DsPrecision;
        return g_DsPrecision >= std::fabs(d);
    }
    if (ka == VALUE_STRING && kb == VALUE_STRING) {
        if (a->pRefString == b->pRefString) return true;
        const char* x = a->pRefString && a->pRefString->text ? a->pRefString->text : "";
        const char* y = b->pRefString && b->pRefString->text ? b->pRefString->text : "";
        return std::strcmp(x, y) == 0;
    }
    return DS_Compare(a, b) == 0;
}

}  // namespace

DsMapNode* CDS_Map::FindEntry(RValue* key) {
    const uint32_t hash = DS_HashKey(key);
    if (m_index) {
        const uint64_t tag = TagOf(hash);
        for (uint32_t i = hash & m_indexMask;; i = (i + 1) & m_indexMask) {
            const uint64_t s = m_index[i];
            if (!s) return nullptr;
            if ((s & ~kAddressMask) != tag) continue;
            DsMapNode* n = NodeOf(s);
            if (n->hash == hash && KeysEqual(&n->key, key)) return n;
        }
    }
    for (DsMapNode* n = m_buckets ? m_buckets[hash & m_mask].head : m_chainHead; n; n = n->next)
        if (n->hash == hash && KeysEqual(&n->key, key)) return n;
    return nullptr;
}

bool CDS_Map::Add(RValue* key, RValue* value) {
    if (FindEntry(key)) return false;
    NewNode(DS_HashKey(key), key, value);
    return true;
}

bool CDS_Map::AddKeyValue(const char* key, double number, const char* text) {
    RValue k;
    RValue_InitString(&k, key ? key : "");
    RValue v;
    if (text)
        RValue_InitString(&v, text);
    else
        RValue_SetReal(&v, number);
    const bool added = Add(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
    return added;
}

void CDS_Map::AddUnchecked(RValue* key, RValue* value) { NewNode(DS_HashKey(key), key, value); }

bool CDS_Map::Replace(RValue* key, RValue* value) {
    DsMapNode* n = FindEntry(key);
    if (!n) {
        Add(key, value);
        return false;
    }
    DS_UnnoteNested(n->value, this);
    DsStoreScope store(&proxy, DS_KIND_MAP, this, value);
    RValue_Copy(&n->value, value);
    return true;
}

bool CDS_Map::Set(RValue* key, RValue* value, RValue* previous) {
    if (!KeyKindAllowed(RValue_Kind(key))) {
        Code_RuntimeError("Illegal key type for ds_map");
        return false;
    }
    DsMapNode* n = FindEntry(key);
    if (n) {
        DsStoreScope store(&proxy, DS_KIND_MAP, this, key, value);
        if (previous) RValue_Copy(previous, &n->value);
        DS_UnnoteNested(n->value, this);
        RValue_Copy(&n->key, key);
        RValue_Copy(&n->value, value);
    } else {
        if (previous) RValue_Copy(previous, value);
        NewNode(DS_HashKey(key), key, value);
    }
    return true;
}

bool CDS_Map::Delete(RValue* key) {
    // The entry found as FindEntry finds it: two keys may share a hash ("plumless" and
    // "buckeroo" do), and taking the first node of equal hash would lose the other key's entry.
    DsMapNode* n = FindEntry(key);
    if (!n) return false;
    Unlink(n);
    return true;
}

void CDS_Map::ClearEntries() {
    // The walk ends with the last entry: the buckets past it are empty.
    int left = m_count;
    for (DsMapNode* n = m_buckets ? nullptr : m_chainHead; n;) {
        DsMapNode* next = n->next;
        DS_UnnoteNested(n->value, this);
        RValue_Free(&n->key);
        RValue_Free(&n->value);
        n = next;
    }
    m_chainHead = m_chainTail = nullptr;
    for (uint32_t b = 0; m_buckets && left > 0 && b <= m_mask; ++b) {
        DsMapNode* n = m_buckets[b].head;
        while (n) {
            DsMapNode* next = n->next;
            DS_UnnoteNested(n->value, this);
            RValue_Free(&n->key);
            RValue_Free(&n->value);
            --left;
            n = next;
        }
        m_buckets[b].head = m_buckets[b].tail = nullptr;
    }
    m_count = 0;
    FreeSlabs();
    IndexFree();
    DS_DetachProxy(&proxy);
}

void CDS_Map::Clear() {
    DsLockGuard lock;
    if (clearing) return;
    clearing = true;
    // After the last entry no bucket need be looked at.
    int left = m_count;
    for (DsMapNode* n = left > 0 ? First() : nullptr; n; n = --left > 0 ? After(n) : nullptr) DS_DestroyNested(&n->value);
    ClearEntries();
    clearing = false;
}

void CDS_Map::Copy(CDS_Map* source) {
    if (!source || source == this) return;  // onto itself: clearing first would lose everything
    ClearEntries();
    // The copy writes its marks last: what they name is nested here now.
    for (DsMapNode* n = source->First(); n; n = source->After(n)) {
        NewNode(n->hash, &n->key, &n->value);
        DS_NoteNested(n->value, this);
    }
}

DsMapNode* CDS_Map::First() const {
    if (m_count == 0) return nullptr;
    if (!m_buckets) return m_chainHead;
    for (uint32_t b = 0; b <= m_mask; ++b)
        if (m_buckets[b].head) return m_buckets[b].head;
    return nullptr;
}

DsMapNode* CDS_Map::Last() const {
    if (m_count == 0) return nullptr;
    if (!m_buckets) return m_chainTail;
    for (uint32_t b = m_mask + 1; b-- > 0;)
        if (m_buckets[b].tail) return m_buckets[b].tail;
    return nullptr;
}

DsMapNode* CDS_Map::After(const DsMapNode* node) const {
    if (node->next || !m_buckets) return node->next;
    for (uint32_t b = (node->hash & m_mask) + 1; b <= m_mask; ++b)
        if (m_buckets[b].head) return m_buckets[b].head;
    return nullptr;
}

DsMapNode* CDS_Map::Next(RValue* key) const {
    for (DsMapNode* n = First(); n; n = After(n))
        if (DS_Compare(key, &n->key) == 0) return After(n);
    return nullptr;
}

DsMapNode* CDS_Map::Previous(RValue* key) const {
    DsMapNode* before = nullptr;
    for (DsMapNode* n = First(); n; n = After(n)) {
        if (DS_Compare(key, &n->key) == 0) return before;
        before = n;
    }
    return nullptr;
}
