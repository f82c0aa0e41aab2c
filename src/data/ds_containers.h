// The six script containers: maps, lists, stacks, queues, priority queues and grids, each a
// record of 16-byte script values that it owns.
// Invariant: every slot below a container's used range holds exactly one reference to what
// its value names (RValue_Copy in, RValue_Free out); slots gained by growth are real 0 (all
// bits zero); no element array ever grows past DS_MAX_SLOTS, and an operation that would
// need more leaves the container unchanged and reports it. A value's kind word may carry the
// nested-structure marks (bit 31 map, bit 30 list); kinds are always read through the low
// 24 bits.
// Threads: maps and the clearing of lists are guarded by the data-structure lock (ds_lock.h)
// because other threads build maps; every other operation belongs to the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "script/value.h"

class DS_GCProxy;

// What every container record keeps of the built-ins using it (data/ds_hold.h): how many hold
// it across script code they run, and whether a destroy came meanwhile. A destroyed record
// that is held has left its pool index but is freed only when the last hold lets go.
struct DsHeldRecord {
    int holds = 0;
    bool destroyed = false;
};

// Which containers' nested marks name a map or list, kept so that a posted map can tell what
// it alone nests (DS_NoteNested, ds_pools.cpp). A mark names an index, and a later structure
// may take the index of a destroyed one, so each mark carries the tag of the structure it was
// written for, which no later structure at that index shares while the mark lives; only marks
// written for this structure count here, and a container's count falls to nothing as its
// values leave it, so no entry outlives its container.
struct DsNestNotes {
    struct By {
        const DsNestNotes* container;
        uint64_t key;  // the container's pool and serial
        uint32_t count;
    };
    std::vector<By> markedBy;
    // Where each container's entry is in markedBy, once there are many: a search of them all for
    // every mark cost a structure marked by n containers n a mark (64,000 lists marking one map
    // took seconds).
    using Where = std::unordered_map<const DsNestNotes*, uint32_t>;
    std::unique_ptr<Where> where;
    // The tag the marks written for this structure carry, given when it takes its pool index:
    // none that a mark left naming an earlier structure of that index still carries.
    uint32_t tag = 0;
    // A note memory could not hold: the structure counts as marked by another container.
    bool lost = false;
};

// Kind numbers where a number names the kind (ds_exists, the collector proxy).
enum DsKind : int {
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// Largest element array any container keeps (64 Mi slots, 1 GiB of values): sizes from
// scripts above it are refused instead of exhausting memory.
constexpr int64_t DS_MAX_SLOTS = int64_t{1} << 26;

// The comparison precision of every search, sort and key test (ds_set_precision).
extern double g_DsPrecision;

// DS_CompareValues with the precision and without reports.
int DS_Compare(RValue* a, RValue* b);

// Resizes a slot array to newCount slots; slots above oldCount become real 0. False (and the
// array untouched) when the memory cannot be had or newCount is beyond DS_MAX_SLOTS.
bool DS_ResizeSlots(RValue** slots, int oldCount, int64_t newCount);
// Releases slots [0, count) and frees the array.
void DS_FreeSlots(RValue** slots, int count);

// ---- maps ------------------------------------------------------------------------------------
struct DsMapNode {
    DsMapNode* prev;
    DsMapNode* next;
    uint32_t hash;
    RValue key;
    RValue value;
};

// CRC-32 of the key (no final inversion): reals by their 8 bytes, strings by their text,
// reference kinds by the low 4 bytes of their address, undefined and unset 0, every other
// kind through its real value (so int32 5, int64 5 and real 5 hash alike).
uint32_t DS_HashKey(RValue* key);

class CDS_Map : public DsHeldRecord {
public:
    // buckets < 1 gets the default 256.
    explicit CDS_Map(int buckets = 256);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    DsMapNode* FindEntry(RValue* key);
    // False, nothing changed, when the key is present.
    bool Add(RValue* key, RValue* value);
    bool AddKeyValue(const char* key, double number, const char* text);
    // Appends without looking for an equal key (the legacy text reader).
    void AddUnchecked(RValue* key, RValue* value);
    // False (after adding) when the key was absent.
    bool Replace(RValue* key, RValue* value);
    // False after the "Illegal key type for ds_map" error; previous (if given) receives the
    // old value, or the new one when the key was absent.
    bool Set(RValue* key, RValue* value, RValue* previous);
    // Removes the entry whose key equals key; false when there is none.
    bool Delete(RValue* key);
    // Destroys the nested structures that marked values name, then empties the map.
    void Clear();
    // Empties without touching nested structures.
    void ClearEntries();
    void Copy(CDS_Map* source);

    DsMapNode* First() const;
    DsMapNode* Last() const;
    // The entry after (before) the first one whose key compares equal, in bucket order.
    DsMapNode* Next(RValue* key) const;
    DsMapNode* Previous(RValue* key) const;
    // Bucket order: buckets ascending, each from head to tail.
    DsMapNode* After(const DsMapNode* node) const;
    int Size() const { return m_count; }
    int BucketCount() const { return static_cast<int>(m_mask) + 1; }

    // Set while Clear runs: a nested structure naming this map back does not destroy it then.
    bool clearing = false;
    // Unique for the run (never 0): tells a map from a later one that took its pool index.
    const uint64_t serial;
    // The containers whose marks name this map.
    DsNestNotes nest;

    // The collector proxy while the container holds objects (ds_proxy.h); null otherwise.
    DS_GCProxy* proxy = nullptr;

private:
    struct Bucket {
        DsMapNode* head;
        DsMapNode* tail;
    };
    struct NodeSlab;
    static size_t SlabBytes(uint32_t capacity);
    DsMapNode* NewNode(uint32_t hash, RValue* key, RValue* value);
    DsMapNode* TakeNode();
    void GiveNode(DsMapNode* node);
    void FreeSlabs();
    void Unlink(DsMapNode* node);
    void IndexInsert(DsMapNode* node);
    void IndexRemove(DsMapNode* node);
    bool IndexRebuild(uint32_t size);
    void IndexFree();
    // A map of a few entries (an asynchronous event's map, made by the thousand in a burst)
    // has no bucket array: its nodes form one chain in bucket order, which a walk follows and
    // a find reads whole. The buckets are made, from the chain, when it would grow past
    // kChainMost entries, and kept from then on.
    static constexpr int kChainMost = 16;
    void ChainInsert(DsMapNode* node);
    void SpreadChain();
    void BucketAppend(DsMapNode* node);
    void MakeBuckets();
    Bucket* m_buckets = nullptr;
    DsMapNode* m_chainHead = nullptr;  // while m_buckets is null
    DsMapNode* m_chainTail = nullptr;
    uint32_t m_mask;
    int m_count = 0;
    // The fixed buckets grow long chains in large maps, so past a few dozen entries finds go
    // through an index over the full hash (ds_map.cpp describes its slots). Null: no index
    // (small map, or its memory could not be had).
    uint64_t* m_index = nullptr;
    uint32_t m_indexMask = 0;
    bool m_indexRefused = false;  // a node's address did not fit a slot: finds walk the buckets
    // Nodes come from slabs of the map's own, newest first, each twice the last up to a
    // bound, handed out in order: nodes added one after another lie side by side, so a map
    // walked or searched in the order it was filled reads its nodes as a stream. A removed
    // node waits in m_spare (linked through prev) for the next add; the slabs go back when
    // the map is emptied.
    NodeSlab* m_slabs = nullptr;
    uint32_t m_slabUsed = 0;  // nodes handed out from the newest slab
    DsMapNode* m_spare = nullptr;
};

// ---- lists -------------------------------------------------------------------------------------
// A number no list had before in this run (never 0).
uint64_t DS_NextListSerial();

class CDS_List : public DsHeldRecord {
public:
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    bool Add(RValue* value);
    void Insert(int pos, RValue* value);
    void Delete(int pos);
    void Replace(int pos, RValue* value);
    // pos >= 0. False (list unchanged) when pos + 1 slots cannot be had.
    bool Set(int pos, RValue* value, RValue* previous);
    RValue* GetElement(int pos) { return pos >= 0 && pos < m_count ? &m_items[pos] : nullptr; }
    int FindIndex(RValue* value);
    void Sort(bool ascending);
    void Shuffle();
    // Destroys the nested structures that marked elements name, then empties the list.
    void Clear();
    bool Copy(CDS_List* source);
    // Replaces the contents by count slots of undefined (the text reader); false when they
    // cannot be had.
    bool ResetTo(int count);
    int Size() const { return m_count; }
    int Capacity() const { return m_capacity; }
    RValue* Items() { return m_items; }

    // Set while Clear runs (see CDS_Map::clearing).
    bool clearing = false;
    // Tells a list from a later one that took its pool index (see CDS_Map::serial).
    const uint64_t serial = DS_NextListSerial();
    // See CDS_Map::nest.
    DsNestNotes nest;

    // The collector proxy while the container holds objects (ds_proxy.h); null otherwise.
    DS_GCProxy* proxy = nullptr;

private:
    bool GrowTo(int64_t capacity);
    int m_count = 0;
    int m_capacity = 0;
    RValue* m_items = nullptr;
};

// ---- stacks, queues, priority queues --------------------------------------------------------
class CDS_Stack : public DsHeldRecord {
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack() { Clear(); }
    bool Push(RValue* value);
    // False when empty; else out (released first) receives the old top.
    bool Pop(RValue* out);
    RValue* Top() { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
    void Clear();
    bool Copy(CDS_Stack* source);
    bool ResetTo(int count);
    int Size() const { return m_count; }
    RValue* Items() { return m_items; }

    // The collector proxy while the container holds objects (ds_proxy.h); null otherwise.
    DS_GCProxy* proxy = nullptr;

private:
    int m_count = 0;
    int m_capacity = 0;
    RValue* m_items = nullptr;
};

class CDS_Queue : public DsHeldRecord {
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue() { Clear(); }
    bool Enqueue(RValue* value);
    bool Dequeue(RValue* out);
    RValue* Head() { return m_head != m_tail ? &m_items[m_head] : nullptr; }
    RValue* Tail() { return m_head != m_tail ? &m_items[m_tail - 1] : nullptr; }
    int Size() const { return m_tail - m_head; }
    void Clear();
    bool Copy(CDS_Queue* source);
    // capacity slots of undefined with the given head and tail (0 <= head <= tail <= capacity).
    bool ResetTo(int capacity, int head, int tail);
    int HeadIndex() const { return m_head; }
    int TailIndex() const { return m_tail; }
    int Capacity() const { return m_capacity; }
    RValue* Items() { return m_items; }

    // The collector proxy while the container holds objects (ds_proxy.h); null otherwise.
    DS_GCProxy* proxy = nullptr;

private:
    int m_tail = 0;
    int m_head = 0;
    int m_capacity = 0;
    RValue* m_items = nullptr;
};

class CDS_Priority : public DsHeldRecord {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority() { Clear(); }
    bool Add(RValue* value, RValue* priority);
    void ChangePriority(RValue* value, RValue* priority);
    RValue* FindPriority(RValue* value);
    void DeleteValue(RValue* value);
    // Position of the pair with the largest (smallest) priority, -1 when empty.
    int FindMax();
    int FindMin();
    // Removes pair i, moving the last pair into its place; out receives its value.
    void TakeAt(int i, RValue* out);
    void Clear();
    bool Copy(CDS_Priority* source);
    bool ResetTo(int count);
    int Size() const { return m_count; }
    int Capacity() const { return m_capacity; }
    RValue* Values() { return m_values; }
    RValue* Priorities() { return m_priorities; }

    // The collector proxy while the container holds objects (ds_proxy.h); null otherwise.
    DS_GCProxy* proxy = nullptr;

private:
    int Find(RValue* value);
    int m_count = 0;
    int m_capacity = 0;  // of both arrays
    RValue* m_values = nullptr;
    RValue* m_priorities = nullptr;
};

// ---- grids ------------------------------------------------------------------------------------------
enum DsCellOp { DS_CELL_SET = 1, DS_CELL_ADD = 2, DS_CELL_MULTIPLY = 3 };

class CDS_Grid : public DsHeldRecord {
public:
    CDS_Grid() = default;
    // Detaches the proxy, then releases the cells.
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // False (grid unchanged) when w x h cells cannot be had.
    static bool SizeAllowed(int w, int h);
    bool ResizeReset(int w, int h);
    bool Resize(int w, int h);
    void Clear(RValue* value);
    bool Copy(CDS_Grid* source);
    static void CellOp(int op, RValue* cell, RValue* value);
    bool InBounds(int x, int y) const { return x >= 0 && x < m_width && y >= 0 && y < m_height; }
    RValue* Cell(int x, int y) { return &m_cells[x + static_cast<int64_t>(y) * m_width]; }
    void RegionOp(int op, int x1, int y1, int x2, int y2, RValue* value);
    void DiskOp(int op, double cx, double cy, double r, RValue* value);
    void GridRegionOp(int op, CDS_Grid* source, int x1, int y1, int x2, int y2, int xpos, int ypos);
    void SortByColumn(int column, int sign);
    void Shuffle();
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int64_t CellCount() const { return m_width > 0 && m_height > 0 ? int64_t{m_width} * m_height : 0; }
    RValue* Cells() { return m_cells; }

    // Region bounds clipped to the grid ([x0, x1] x [y0, y1]); false when empty.
    bool ClipRegion(int x1, int y1, int x2, int y2, int* ox0, int* oy0, int* ox1, int* oy1) const;
    // Disk bounding box clipped to the grid; false when empty (also for NaN input).
    bool ClipDisk(double cx, double cy, double r, int* ox0, int* oy0, int* ox1, int* oy1) const;
    static bool InDisk(int x, int y, double cx, double cy, double r) {
        const double dx = x - cx, dy = y - cy;
        return r * r >= dx * dx + dy * dy;
    }

    // The collector proxy while the container holds objects (ds_proxy.h); null otherwise.
    DS_GCProxy* proxy = nullptr;
    // Walks under way that keep pointers to cells across script code (DsFixedCells): while
    // any is, the cell array may not move (a size change is refused).
    int fixedCells = 0;

private:
    RValue* m_cells = nullptr;
    int m_width = 0;
    int m_height = 0;
};
