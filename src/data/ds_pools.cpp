#include "data/ds_pools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <unordered_map>

#include "core/text_utils.h"
#include "core/thread.h"
#include "data/ds_hold.h"
#include "data/ds_json.h"
#include "data/ds_lock.h"
#include "data/ds_proxy.h"
#include "data/json_convert.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "script/world_services.h"

DsPool<CDS_Map> g_DsMaps;
DsPool<CDS_List> g_DsLists;
DsPool<CDS_Stack> g_DsStacks;
DsPool<CDS_Queue> g_DsQueues;
DsPool<CDS_Grid> g_DsGrids;
DsPool<CDS_Priority> g_DsPriorities;

template <class T>
int DsPool<T>::Alloc() {
    for (int i = firstFree; i < count; ++i)
        if (!entries[i]) {
            firstFree = i + 1;
            return i;
        }
    firstFree = count;
    if (count >= capacity) {
        // Grown by half at a time: a burst of events makes maps by the ten thousand, and a fixed
        // step would copy the table once per step.
        const int step = count / 2 > 16 ? count / 2 : 16;
        void* grown = std::realloc(entries, static_cast<size_t>(count + step) * sizeof(T*));
        if (!grown) return -1;
        entries = static_cast<T**>(grown);
        std::memset(entries + count, 0, static_cast<size_t>(step) * sizeof(T*));
        capacity = count + step;
    }
    firstFree = count + 1;
    return count++;
}

namespace {

// The tags of nested marks (the flags' high bits, DS_TagNested) are counted per pool and go round
// after 0xFFFFFF. A mark left naming a destroyed structure keeps its tag, and a later structure at
// that index given the same one would count it as its own: a stale mark leaving a container would
// lower the count of a structure the container still marks. So the marks left behind are counted
// by index and tag, and no structure is given a tag a mark left at its index still carries.
using TagMap = std::map<uint64_t, uint64_t>;
struct TagsLeft {
    // (index, tag) -> marks left naming the index with the tag; kForever for a structure some of
    // whose marks were never counted (a note memory could not hold): that tag is not given there
    // again.
    TagMap counts;
    // The keys of counts as runs of consecutive keys, first -> last, never two runs side by side:
    // the tag after a run's last is free at its index, so a new structure steps past a run of
    // any length at once.
    TagMap runs;
    uint32_t next = 1;
    // A count memory could not hold, off the main thread: until the main thread clears the tags
    // of the marks no count holds (Recount), every new structure counts as marked elsewhere.
    bool uncertain = false;
    bool failNext = false;
};
constexpr uint64_t kForever = UINT64_MAX;
constexpr uint32_t kLastTag = 0xFFFFFFu;
TagsLeft g_mapTagsLeft, g_listTagsLeft;

TagsLeft& TagsOf(bool isMap) { return isMap ? g_mapTagsLeft : g_listTagsLeft; }
// Tag 0 is never given, so no run reaches from one index's keys into the next one's.
uint64_t TagKey(int index, uint32_t tag) { return (static_cast<uint64_t>(static_cast<uint32_t>(index)) << 24) | tag; }
uint32_t AfterTag(uint32_t tag) { return tag >= kLastTag ? 1 : tag + 1; }

// The run holding key, or runs.end().
TagMap::iterator RunHolding(TagMap& runs, uint64_t key) {
    auto it = runs.upper_bound(key);
    if (it == runs.begin()) return runs.end();
    --it;
    return it->second >= key ? it : runs.end();
}

// Adds a key no run holds (may throw std::bad_alloc, the runs unchanged).
void AddToRuns(TagMap& runs, uint64_t key) {
    auto after = runs.upper_bound(key);
    const bool joinsAfter = after != runs.end() && after->first == key + 1;
    auto before = after == runs.begin() ? runs.end() : std::prev(after);
    const bool joinsBefore = before != runs.end() && before->second + 1 == key;
    if (joinsBefore && joinsAfter) {
        before->second = after->second;
        runs.erase(after);
    } else if (joinsBefore) {
        before->second = key;
    } else if (joinsAfter) {
        TagMap::node_type moved = runs.extract(after);
        moved.key() = key;
        runs.insert(std::move(moved));
    } else {
        runs.emplace_hint(after, key, key);
    }
}

// Takes a key out of its run; a run split in two takes `spare` (the key's own count node), so
// taking a count out asks memory for nothing.
void TakeFromRuns(TagMap& runs, uint64_t key, TagMap::node_type spare) {
    auto run = RunHolding(runs, key);
    if (run == runs.end()) return;
    const uint64_t first = run->first;
    const uint64_t last = run->second;
    if (first == last) {
        runs.erase(run);
    } else if (key == last) {
        run->second = key - 1;
    } else if (key == first) {
        TagMap::node_type moved = runs.extract(run);
        moved.key() = key + 1;
        runs.insert(std::move(moved));
    } else {
        run->second = key - 1;
        spare.key() = key + 1;
        spare.mapped() = last;
        runs.insert(std::move(spare));
    }
}

void Recount(TagsLeft& t, bool isMap);

// The walk reads the game's lists, which belong to the main thread; maps (and the lists they
// nest) are also destroyed on request threads.
bool MayRecount() { return Thread_IsMainThread(); }

// On the main thread, whichever pool a count refused on a request thread left uncertain is
// walked: a game may make and destroy only maps (its events') while lists made on a request
// thread wait.
void Settle() {
    if (!MayRecount()) return;
    for (bool isMap : {true, false})
        if (TagsOf(isMap).uncertain) Recount(TagsOf(isMap), isMap);
}

// The structure taking `index` gets the pool's next tag that no mark left there carries: past
// the run holding it, or after going round past the run holding the first tag. Only an index
// named by marks of every tag (16.8 million structures each left marked) gives one that is
// taken, and the structure then stays the game's whatever marks it.
void GiveTag(bool isMap, int index, DsNestNotes* notes) {
    TagsLeft& t = TagsOf(isMap);
    Settle();
    uint32_t tag = t.next;
    bool taken = false;
    for (int step = 0; !t.runs.empty(); ++step) {
        const auto run = RunHolding(t.runs, TagKey(index, tag));
        if (run == t.runs.end()) break;
        const uint32_t last = static_cast<uint32_t>(run->second) & kLastTag;
        if (last < kLastTag) {
            tag = last + 1;
            break;
        }
        if (step > 0) {
            taken = true;
            break;
        }
        tag = 1;
    }
    notes->tag = tag;
    notes->lost = t.uncertain || taken;
    t.next = AfterTag(tag);
}

// A structure leaving its index: the marks still written for it are left naming the index.
void CountLeftBehind(bool isMap, int index, const DsNestNotes& notes) {
    uint64_t left = 0;
    for (const DsNestNotes::By& by : notes.markedBy) left += by.count;
    if (left == 0 && !notes.lost) return;
    TagsLeft& t = TagsOf(isMap);
    const uint64_t key = TagKey(index, notes.tag);
    const uint64_t count = notes.lost || left >= kForever ? kForever : left;
    if (auto it = t.counts.find(key); it != t.counts.end()) {
        // A structure given a taken tag (every tag of its index held): the key is in its run.
        it->second = count == kForever || it->second >= kForever - count ? kForever : it->second + count;
        return;
    }
    try {
        if (t.failNext) {
            t.failNext = false;
            throw std::bad_alloc();
        }
        const auto counted = t.counts.emplace(key, count).first;
        try {
            AddToRuns(t.runs, key);
        } catch (const std::bad_alloc&) {
            t.counts.erase(counted);
            throw;
        }
    } catch (const std::bad_alloc&) {
        // Not counted, the marks must not carry the tag: no later structure at the index may
        // take them for its own.
        t.uncertain = true;
        if (MayRecount()) Recount(t, isMap);
    }
}

void LeaveTag(bool isMap, int index, const DsNestNotes& notes) {
    CountLeftBehind(isMap, index, notes);
    // The main thread destroys each event's map: a count refused on a request thread is settled
    // then, even in a game that makes no structure of its own (after this structure's marks are
    // counted, or the walk would take their tags and leave their count standing).
    Settle();
}

void GiveTag(CDS_Map* m, int index) { GiveTag(true, index, &m->nest); }
void GiveTag(CDS_List* l, int index) { GiveTag(false, index, &l->nest); }
template <class T>
void GiveTag(T*, int) {}

template <class T>
int Store(DsPool<T>& pool, T* container) {
    const int index = pool.Alloc();
    if (index < 0) {
        delete container;
        return -1;
    }
    GiveTag(container, index);
    pool.entries[index] = container;
    return index;
}

template <class T>
int CountLive(const DsPool<T>& pool, int* poolCount) {
    int live = 0;
    for (int i = 0; i < pool.count; ++i) live += pool.entries[i] != nullptr;
    if (poolCount) *poolCount = pool.count;
    return live;
}

template <class T>
void DeleteAll(DsPool<T>& pool) {
    for (int i = 0; i < pool.count; ++i) {
        T* c = pool.entries[i];
        pool.Release(i);
        DS_Retire(c);
    }
}

// The collector's marking of all containers, under the data-structure lock, beside their
// proxies: every object, accessor and array a pooled container holds is named as a root at
// each step of a collection.
void Name(RValue* v, void*) {
    if (DS_HoldsObject(v)) GC_AddExtraRoot(v->pObj);
}

template <class T>
void NamePool(const DsPool<T>& pool, int kind) {
    for (int i = 0; i < pool.count; ++i)
        if (T* c = pool.entries[i]) DS_VisitValues(kind, c, &Name, nullptr);
}

void MarkContainers(void*) {
    DsLockGuard lock;
    NamePool(g_DsMaps, DS_KIND_MAP);
    NamePool(g_DsLists, DS_KIND_LIST);
    NamePool(g_DsStacks, DS_KIND_STACK);
    NamePool(g_DsQueues, DS_KIND_QUEUE);
    NamePool(g_DsGrids, DS_KIND_GRID);
    NamePool(g_DsPriorities, DS_KIND_PRIORITY);
}

// Below, with the nesting notes.
DsNestNotes* NotesOf(bool isMap, int index);
void Unnote(const RValue& marked, const DsNestNotes* from);

int IndexOf(const RValue* marked) { return DS_MarkedIndex(marked); }

}  // namespace

int DS_MarkedIndex(const RValue* marked) {
    RValue plain = *marked;
    plain.kind = RValue_Kind(marked);
    if (plain.kind == VALUE_OBJECT) return -1;
    return RValue_ToInt32(&plain);
}

int DsPool_Store(DsPool<CDS_Map>& pool, CDS_Map* map) {
    DsLockGuard lock;
    return Store(pool, map);
}
int DsPool_Store(DsPool<CDS_List>& pool, CDS_List* list) {
    DsLockGuard lock;
    return Store(pool, list);
}
int DsPool_Store(DsPool<CDS_Stack>& pool, CDS_Stack* stack) { return Store(pool, stack); }
int DsPool_Store(DsPool<CDS_Queue>& pool, CDS_Queue* queue) { return Store(pool, queue); }
int DsPool_Store(DsPool<CDS_Grid>& pool, CDS_Grid* grid) { return Store(pool, grid); }
int DsPool_Store(DsPool<CDS_Priority>& pool, CDS_Priority* queue) { return Store(pool, queue); }

bool DS_DestroyMap(int index) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map || map->clearing) return false;
    g_DsMaps.Release(index);
    LeaveTag(true, index, map->nest);
    DS_Retire(map);
    return true;
}

bool DS_DestroyList(int index) {
    DsLockGuard lock;
    CDS_List* list = g_DsLists.Get(index);
    if (!list || list->clearing) return false;
    g_DsLists.Release(index);
    LeaveTag(false, index, list->nest);
    DS_Retire(list);
    return true;
}

namespace {

uint64_t KeyOf(bool isMap, int index) { return (static_cast<uint64_t>(static_cast<uint32_t>(index)) << 1) | (isMap ? 1 : 0); }

// The structures found nested while a destroy on this thread is under way. Destroying one as
// it is found would go one native frame deeper per level, and a chain of lists each nesting
// the next is as deep as the game makes it; the outermost destroy takes them one at a time
// instead. Each leaves its pool entry when destroyed, so one named twice, or a ring, is
// destroyed once whatever the order.
struct PendingDestroys {
    std::vector<uint64_t> keys;
    bool draining = false;
};
thread_local PendingDestroys t_pending;

void DestroyByKey(uint64_t key) {
    const int index = static_cast<int>(static_cast<uint32_t>(key >> 1));
    if (key & 1)
        DS_DestroyMap(index);
    else
        DS_DestroyList(index);
}

class Draining {
public:
    Draining() { t_pending.draining = true; }
    ~Draining() {
        t_pending.keys.clear();
        t_pending.draining = false;
    }
    Draining(const Draining&) = delete;
    Draining& operator=(const Draining&) = delete;
};

}  // namespace

void DS_DestroyNested(RValue* value) {
    if (!(value->kind & (VALUE_MARK_NESTED_MAP | VALUE_MARK_NESTED_LIST))) return;
    const uint64_t key = KeyOf((value->kind & VALUE_MARK_NESTED_MAP) != 0, IndexOf(value));
    if (t_pending.draining) {
        try {
            t_pending.keys.push_back(key);
            return;
        } catch (const std::bad_alloc&) {
            // No room to put it aside: destroyed here, one frame deeper.
        }
        DestroyByKey(key);
        return;
    }
    DsLockGuard lock;
    Draining draining;
    DestroyByKey(key);
    while (!t_pending.keys.empty()) {
        const uint64_t next = t_pending.keys.back();
        t_pending.keys.pop_back();
        DestroyByKey(next);
    }
}

bool DS_Exists(int index, int kind) {
    DsLockGuard lock;
    switch (kind) {
        case DS_KIND_MAP: return g_DsMaps.Get(index) != nullptr;
        case DS_KIND_LIST: return g_DsLists.Get(index) != nullptr;
        case DS_KIND_STACK: return g_DsStacks.Get(index) != nullptr;
        case DS_KIND_QUEUE: return g_DsQueues.Get(index) != nullptr;
        case DS_KIND_GRID: return g_DsGrids.Get(index) != nullptr;
        case DS_KIND_PRIORITY: return g_DsPriorities.Get(index) != nullptr;
        default: return false;
    }
}

void DS_FreeAll() {
    DsLockGuard lock;
    for (int i = 0; i < g_DsMaps.count; ++i) DS_DestroyMap(i);
    for (int i = 0; i < g_DsLists.count; ++i) DS_DestroyList(i);
    DeleteAll(g_DsStacks);
    DeleteAll(g_DsQueues);
    DeleteAll(g_DsGrids);
    DeleteAll(g_DsPriorities);
    g_EventContext.asyncLoad = -1;  // the map it named is gone
    // No container is left to hold a mark.
    for (TagsLeft* t : {&g_mapTagsLeft, &g_listTagsLeft}) {
        t->counts.clear();
        t->runs.clear();
        t->uncertain = false;
        t->failNext = false;
    }
}

void DS_FailNextNestCount(bool isMap) {
    DsLockGuard lock;
    TagsOf(isMap).failNext = true;
}

void DS_SetNextNestTag(bool isMap, uint32_t tag) {
    DsLockGuard lock;
    TagsOf(isMap).next = tag >= 1 && tag <= kLastTag ? tag : 1;
}

namespace {

void CsvCell(int grid, int column, int row, const char* text) {
    CDS_Grid* g = g_DsGrids.Get(grid);
    if (!g || !g->InBounds(column, row)) return;
    RValue v;
    RValue_InitString(&v, text ? text : "");
    RValue_Copy(g->Cell(column, row), &v);
    RValue_Free(&v);
}

}  // namespace

void DS_InstallMarker() {
    GC_SetMarker(GC_MARKER_DATA_STRUCTURES, &MarkContainers, nullptr);
    DS_InstallJsonHooks();
    static const CsvGridTarget kCsvTarget = {&DsGrid_AllocIndex, &CsvCell};
    Support_SetCsvGridTarget(&kCsvTarget);
}

// ---- internal operations ---------------------------------------------------------------------

int DsMap_CreateFromPairs(const DsMapPair* pairs, int count) {
    DsLockGuard lock;
    auto* map = new CDS_Map();
    for (int i = 0; i < count; ++i) map->AddKeyValue(pairs[i].key, pairs[i].number, pairs[i].text);
    return Store(g_DsMaps, map);
}

int DsMap_AllocIndex() {
    DsLockGuard lock;
    return g_DsMaps.Alloc();
}

int DsList_AllocIndex() { return g_DsLists.Alloc(); }

int DsGrid_AllocIndex(int width, int height) {
    auto* grid = new CDS_Grid();
    if (!grid->ResizeReset(width, height)) {
        delete grid;
        return -1;
    }
    return Store(g_DsGrids, grid);
}

namespace {

bool AddTo(int map, const char* key, RValue* value) {
    DsLockGuard lock;
    CDS_Map* m = g_DsMaps.Get(map);
    if (!m) return false;
    RValue k;
    RValue_InitString(&k, key ? key : "");
    const bool added = m->Add(&k, value);
    RValue_Free(&k);
    return added;
}

}  // namespace

bool DsMap_AddString(int map, const char* key, const char* text) {
    RValue v;
    RValue_InitString(&v, text ? text : "");
    const bool added = AddTo(map, key, &v);
    RValue_Free(&v);
    return added;
}

bool DsMap_AddReal(int map, const char* key, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    return AddTo(map, key, &v);
}

bool DsMap_AddInt64(int map, const char* key, int64_t value) {
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return AddTo(map, key, &v);
}

bool DsMap_TryAddReal(int map, const char* key, double value) {
    if (!key || !DsMap_Get(map)) return false;
    DsMap_AddReal(map, key, value);
    return true;
}

bool DsMap_TryAddBool(int map, const char* key, bool value) {
    if (!key || !DsMap_Get(map)) return false;
    RValue v;
    v.val = value ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    AddTo(map, key, &v);
    return true;
}

CDS_Map* DsMap_Get(int map) {
    DsLockGuard lock;
    return g_DsMaps.Get(map);
}

void DsMap_Destroy(int map) { DS_DestroyMap(map); }

uint64_t DsMap_Serial(int map) {
    DsLockGuard lock;
    CDS_Map* m = g_DsMaps.Get(map);
    return m ? m->serial : 0;
}

bool DsMap_DestroyIfSerial(int map, uint64_t serial) {
    DsLockGuard lock;
    CDS_Map* m = g_DsMaps.Get(map);
    if (!m || serial == 0 || m->serial != serial) return false;
    return DS_DestroyMap(map);
}

namespace {

constexpr uint32_t kNestedMarks = VALUE_MARK_NESTED_MAP | VALUE_MARK_NESTED_LIST;

// Calls visit(value) for each value a map or list holds.
template <class F>
void EachValue(bool isMap, int index, F visit) {
    if (isMap) {
        CDS_Map* m = g_DsMaps.Get(index);
        if (!m) return;
        for (DsMapNode* n = m->First(); n; n = m->After(n)) visit(&n->value);
    } else if (CDS_List* l = g_DsLists.Get(index)) {
        for (int i = 0; i < l->Size(); ++i) visit(l->GetElement(i));
    }
}

uint64_t SerialOf(bool isMap, int index) {
    if (isMap) {
        const CDS_Map* m = g_DsMaps.Get(index);
        return m ? m->serial : 0;
    }
    const CDS_List* l = g_DsLists.Get(index);
    return l ? l->serial : 0;
}

// A container by pool and serial (serials are counted per pool).
uint64_t NestKey(bool isMap, uint64_t serial) { return (serial << 1) | (isMap ? 1 : 0); }

// What a walk has met or may still follow: serial by pool and index.
using NestedSet = std::unordered_map<uint64_t, uint64_t>;

// Every structure reachable from the container through marked values, each once, into out;
// out itself is the queue of those still to be read, so a chain of any depth costs no stack.
void RecordNested(bool isMap, int index, NestedSet* met, std::vector<DsHandedMap::Nested>* out) {
    const size_t first = out->size();
    auto visit = [met, out](RValue* v) {
        if (!(v->kind & kNestedMarks)) return;
        const bool nestedMap = (v->kind & VALUE_MARK_NESTED_MAP) != 0;
        const int at = IndexOf(v);
        const uint64_t serial = SerialOf(nestedMap, at);
        if (serial == 0 || !met->emplace(KeyOf(nestedMap, at), serial).second) return;
        out->push_back({nestedMap, at, serial});
    };
    EachValue(isMap, index, visit);
    for (size_t next = first; next < out->size(); ++next) {
        const DsHandedMap::Nested n = (*out)[next];
        EachValue(n.isMap, n.index, visit);
    }
}

// Takes the nested marks off every value of the container that names anything but a recorded
// structure of its recorded serial, so that destroying the container destroys those alone;
// each recorded one is walked once, and a second value naming it loses its mark too. The
// structures still to walk wait on a list of their own rather than on the native stack.
void KeepOnlyHanded(bool isMap, int index, NestedSet* left) {
    std::vector<DsHandedMap::Nested> todo{{isMap, index, 0}};
    DsNestNotes* in = nullptr;
    auto visit = [left, &todo, &in](RValue* v) {
        if (!(v->kind & kNestedMarks)) return;
        const bool nestedMap = (v->kind & VALUE_MARK_NESTED_MAP) != 0;
        const int at = IndexOf(v);
        auto it = left->find(KeyOf(nestedMap, at));
        if (it == left->end() || it->second != SerialOf(nestedMap, at)) {
            if (in) Unnote(*v, in);
            v->kind &= ~kNestedMarks;
            return;
        }
        left->erase(it);
        todo.push_back({nestedMap, at, 0});
    };
    while (!todo.empty()) {
        const DsHandedMap::Nested n = todo.back();
        todo.pop_back();
        in = NotesOf(n.isMap, n.index);
        EachValue(n.isMap, n.index, visit);
    }
}

}  // namespace

DsHandedMap DsMap_HandOver(int map) {
    DsLockGuard lock;
    DsHandedMap handed;
    const CDS_Map* m = g_DsMaps.Get(map);
    if (!m) return handed;
    handed.map = map;
    handed.serial = m->serial;
    NestedSet met{{KeyOf(true, map), m->serial}};  // a value naming the map itself is not followed
    RecordNested(true, map, &met, &handed.nested);
    return handed;
}

namespace {

DsNestNotes* NotesOf(bool isMap, int index) {
    if (isMap) {
        CDS_Map* m = g_DsMaps.Get(index);
        return m ? &m->nest : nullptr;
    }
    CDS_List* l = g_DsLists.Get(index);
    return l ? &l->nest : nullptr;
}

uint32_t TagOf(const RValue& marked) { return (marked.flags & DS_NESTED_TAG_MASK) >> 8; }

// The notes of the structure the mark was written for, while it lives; null for a mark left
// naming a destroyed one's index (no later structure there carries its tag).
DsNestNotes* WrittenFor(const RValue& marked) {
    if (!(marked.kind & kNestedMarks)) return nullptr;
    DsNestNotes* notes = NotesOf((marked.kind & VALUE_MARK_NESTED_MAP) != 0, IndexOf(&marked));
    return notes && notes->tag == TagOf(marked) ? notes : nullptr;
}

// A mark left naming a destroyed structure's index, written into a container (+1) or leaving
// one (-1): counted while its tag is kept from later structures there.
void CountLeft(const RValue& marked, int by) {
    if (!(marked.kind & kNestedMarks) || TagOf(marked) == 0) return;
    const bool isMap = (marked.kind & VALUE_MARK_NESTED_MAP) != 0;
    TagsLeft& t = TagsOf(isMap);
    const uint64_t key = TagKey(IndexOf(&marked), TagOf(marked));
    auto it = t.counts.find(key);
    if (it == t.counts.end() || it->second == kForever) return;
    it->second += static_cast<uint64_t>(static_cast<int64_t>(by));
    if (it->second == 0) TakeFromRuns(t.runs, key, t.counts.extract(it));
}

// Past this many containers a structure's notes keep where each container's entry is.
constexpr size_t kIndexedFrom = 16;

// The entry of `container` in the notes, or null.
DsNestNotes::By* EntryOf(DsNestNotes* notes, const DsNestNotes* container) {
    if (notes->where) {
        auto it = notes->where->find(container);
        return it == notes->where->end() ? nullptr : &notes->markedBy[it->second];
    }
    for (DsNestNotes::By& by : notes->markedBy)
        if (by.container == container) return &by;
    return nullptr;
}

// The notes' index of their entries, built once they are many; without it (memory ran out)
// the entries are searched, which gives the same answers.
void Index(DsNestNotes* notes) {
    try {
        if (!notes->where) {
            if (notes->markedBy.size() < kIndexedFrom) return;
            notes->where = std::make_unique<DsNestNotes::Where>();
            for (uint32_t i = 0; i < notes->markedBy.size(); ++i) notes->where->emplace(notes->markedBy[i].container, i);
        } else {
            const uint32_t last = static_cast<uint32_t>(notes->markedBy.size() - 1);
            notes->where->emplace(notes->markedBy[last].container, last);
        }
    } catch (const std::bad_alloc&) {
        notes->where.reset();
    }
}

void Note(const RValue& marked, const DsNestNotes* into, uint64_t intoKey) {
    DsLockGuard lock;
    DsNestNotes* named = WrittenFor(marked);
    if (!named) return CountLeft(marked, 1);
    if (DsNestNotes::By* by = EntryOf(named, into)) {
        ++by->count;
        return;
    }
    try {
        named->markedBy.push_back({into, intoKey, 1});
    } catch (const std::bad_alloc&) {
        named->lost = true;
        return;
    }
    Index(named);
}

void Unnote(const RValue& marked, const DsNestNotes* from) {
    DsLockGuard lock;
    DsNestNotes* named = WrittenFor(marked);
    if (!named) return CountLeft(marked, -1);
    DsNestNotes::By* by = EntryOf(named, from);
    if (!by || --by->count > 0) return;
    // The last entry takes its place.
    *by = named->markedBy.back();
    named->markedBy.pop_back();
    if (!named->where) return;
    named->where->erase(from);
    if (by != named->markedBy.data() + named->markedBy.size())
        named->where->find(by->container)->second = static_cast<uint32_t>(by - named->markedBy.data());
}

// Every mark that names a destroyed structure of the pool with a tag no count holds loses its tag,
// as a mark written where nothing lived: no later structure at its index takes it for its own,
// and the pool's tags are certain again. Reads every map and list; asks memory for nothing.
void Recount(TagsLeft& t, bool isMap) {
    auto clear = [&t, isMap](RValue* v) {
        if (!(v->kind & kNestedMarks) || ((v->kind & VALUE_MARK_NESTED_MAP) != 0) != isMap) return;
        if (TagOf(*v) == 0 || WrittenFor(*v) || t.counts.count(TagKey(IndexOf(v), TagOf(*v)))) return;
        v->flags &= ~DS_NESTED_TAG_MASK;
    };
    for (int i = 0; i < g_DsMaps.count; ++i) EachValue(true, i, clear);
    for (int i = 0; i < g_DsLists.count; ++i) EachValue(false, i, clear);
    t.uncertain = false;
}

}  // namespace

void DS_TagNested(RValue* marked) {
    DsLockGuard lock;
    const DsNestNotes* notes = NotesOf((marked->kind & VALUE_MARK_NESTED_MAP) != 0, IndexOf(marked));
    marked->flags = (marked->flags & ~DS_NESTED_TAG_MASK) | (notes ? notes->tag << 8 : 0);
}

void DS_NoteNested(const RValue& marked, CDS_Map* into) { Note(marked, &into->nest, NestKey(true, into->serial)); }
void DS_NoteNested(const RValue& marked, CDS_List* into) { Note(marked, &into->nest, NestKey(false, into->serial)); }
void DS_UnnoteNested(const RValue& marked, CDS_Map* from) { Unnote(marked, &from->nest); }
void DS_UnnoteNested(const RValue& marked, CDS_List* from) { Unnote(marked, &from->nest); }

namespace {

// Leaves in handed.nested only what goes with the map: no live container but the map and what
// goes with it marks it, nor is it nested in one that stays; with atPost, also only what a
// mark written for it reaches from the map, or was recorded at the post. A chain of any depth
// is weighed by work lists, not by recursion.
void Weigh(DsHandedMap* handed, const NestedSet* atPost) {
    const size_t count = handed->nested.size();
    const uint64_t mapKey = NestKey(true, handed->serial);
    std::unordered_map<uint64_t, size_t> byKey;
    byKey.reserve(count);
    for (size_t i = 0; i < count; ++i) byKey.emplace(NestKey(handed->nested[i].isMap, handed->nested[i].serial), i);
    // marks[j]: the structures j's marks nest; fromMap: those the map's own marks nest.
    std::vector<std::vector<size_t>> marks(count);
    std::vector<size_t> fromMap;
    std::vector<char> stays(count, 0);
    std::vector<size_t> newlyStays;
    for (size_t i = 0; i < count; ++i) {
        const DsHandedMap::Nested& n = handed->nested[i];
        const DsNestNotes* notes = SerialOf(n.isMap, n.index) == n.serial ? NotesOf(n.isMap, n.index) : nullptr;
        if (!notes || notes->lost) {
            stays[i] = 1;
            newlyStays.push_back(i);
            continue;
        }
        for (const DsNestNotes::By& by : notes->markedBy) {
            if (by.key == mapKey) {
                fromMap.push_back(i);
            } else if (auto it = byKey.find(by.key); it != byKey.end()) {
                marks[it->second].push_back(i);
            } else {
                stays[i] = 1;  // a container the map does not nest marks it
            }
        }
        if (stays[i]) newlyStays.push_back(i);
    }
    // Whatever a structure that stays nests stays too; then what no mark written for it
    // reaches from the map any more stays (the game's, named by a stale mark), until neither
    // step finds more.
    std::vector<char> reached(count, 0);
    std::vector<size_t> walk;
    while (true) {
        while (!newlyStays.empty()) {
            const size_t j = newlyStays.back();
            newlyStays.pop_back();
            for (size_t i : marks[j])
                if (!stays[i]) {
                    stays[i] = 1;
                    newlyStays.push_back(i);
                }
        }
        if (!atPost) break;
        std::fill(reached.begin(), reached.end(), 0);
        walk.clear();
        auto reach = [&](size_t i) {
            if (stays[i] || reached[i]) return;
            reached[i] = 1;
            walk.push_back(i);
        };
        for (size_t i = 0; i < count; ++i) {
            const DsHandedMap::Nested& n = handed->nested[i];
            auto it = atPost->find(KeyOf(n.isMap, n.index));
            if (it != atPost->end() && it->second == n.serial) reach(i);
        }
        for (size_t i : fromMap) reach(i);
        while (!walk.empty()) {
            const size_t j = walk.back();
            walk.pop_back();
            for (size_t i : marks[j]) reach(i);
        }
        for (size_t i = 0; i < count; ++i)
            if (!stays[i] && !reached[i]) {
                stays[i] = 1;
                newlyStays.push_back(i);
            }
        if (newlyStays.empty()) break;
    }
    size_t to = 0;
    for (size_t i = 0; i < count; ++i)
        if (!stays[i]) handed->nested[to++] = handed->nested[i];
    handed->nested.resize(to);
}

}  // namespace

DsHandedMap DsMap_HandOverPosted(int map, const DsHandedMap& posted) {
    DsLockGuard lock;
    if (map != posted.map || SerialOf(true, map) != posted.serial || posted.serial == 0) return {};
    DsHandedMap handed = DsMap_HandOver(map);
    NestedSet atPost;
    atPost.reserve(posted.nested.size());
    for (const DsHandedMap::Nested& n : posted.nested) atPost.emplace(KeyOf(n.isMap, n.index), n.serial);
    Weigh(&handed, &atPost);
    return handed;
}

bool DsMap_DestroyHanded(const DsHandedMap& handed) {
    DsLockGuard lock;
    const CDS_Map* m = g_DsMaps.Get(handed.map);
    if (!m || handed.serial == 0 || m->serial != handed.serial) return false;
    // What the game came to mark in a container of its own meanwhile is its own.
    DsHandedMap weighed = handed;
    Weigh(&weighed, nullptr);
    NestedSet left;
    left.reserve(weighed.nested.size());
    for (const DsHandedMap::Nested& n : weighed.nested) left.emplace(KeyOf(n.isMap, n.index), n.serial);
    KeepOnlyHanded(true, handed.map, &left);
    return DS_DestroyMap(handed.map);
}

void DsMap_Clear(int map) {
    DsLockGuard lock;
    if (CDS_Map* m = g_DsMaps.Get(map)) m->Clear();
}

void DsList_Clear(int list) {
    DsLockGuard lock;
    if (CDS_List* l = g_DsLists.Get(list)) l->Clear();
}

int DsList_Create() { return DsPool_Store(g_DsLists, new CDS_List()); }

CDS_List* DsList_Get(int list) {
    CDS_List* l = g_DsLists.Get(list);
    if (!l) Code_RuntimeError("Data structure with index does not exist.");
    return l;
}

void DsList_AddInt64(int list, int64_t value) {
    CDS_List* l = DsList_Get(list);
    if (!l) return;
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    l->Add(&v);
}

void DsList_AddMap(int list, int map) {
    DsLockGuard lock;
    CDS_List* l = g_DsLists.Get(list);
    if (!l) return;
    RValue v;
    RValue_SetReal(&v, map);
    v.kind |= VALUE_MARK_NESTED_MAP;
    DS_TagNested(&v);
    if (l->Add(&v)) DS_NoteNested(v, l);
}

void DsMap_AddList(int map, const char* key, int list) {
    RValue v;
    RValue_SetReal(&v, list);
    v.kind |= VALUE_MARK_NESTED_LIST;
    DsLockGuard lock;
    DS_TagNested(&v);
    if (AddTo(map, key, &v)) DS_NoteNested(v, g_DsMaps.Get(map));
}

int DS_CountMaps(int* poolCount) {
    DsLockGuard lock;
    return CountLive(g_DsMaps, poolCount);
}
int DS_CountLists(int* poolCount) { return CountLive(g_DsLists, poolCount); }
int DS_CountStacks(int* poolCount) { return CountLive(g_DsStacks, poolCount); }
int DS_CountQueues(int* poolCount) { return CountLive(g_DsQueues, poolCount); }
int DS_CountGrids(int* poolCount) { return CountLive(g_DsGrids, poolCount); }
int DS_CountPriorities(int* poolCount) { return CountLive(g_DsPriorities, poolCount); }
