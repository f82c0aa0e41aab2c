/*
 * Stores the members of script objects and makes, marks, frees and recycles the objects
 * themselves. A member lives either in a fixed slot indexed by variable id or in a pooled cell
 * that the object's variable map points to, and the lookups here differ in whether they consult
 * slots, map and prototype. Object_Alloc takes an object from the free list of its kind or makes a
 * new one and hands it to the collector; Object_Free unregisters it, empties it and puts most
 * kinds back on that list. Values released on the collector thread travel through a defer list and
 * a cell chain, because the pool and the free lists are plain globals without a lock.
 * GCSlotTable_Init has to run before objects can be given table entries.
 */
#include "script/object_base.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/bucket.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_edge.h"
#include "script/gc.h"
#include "script/js_convert.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/script_objects.h"
#include "script/variable_map.h"
#include "script/variables.h"

namespace {
// Versions of variable maps; maps are made and emptied on the collector thread too.
std::atomic<uint64_t> g_VariableMapVersions{1};
// The atomic increment alone makes each number unique, so relaxed order is enough: no other data
// is published through the counter. It starts at 1, so the first map gets 2.
uint64_t NextVariableMapVersion() { return g_VariableMapVersions.fetch_add(1, std::memory_order_relaxed) + 1; }
}  // namespace

// No two maps share a version, even when one is made at the address of a deleted one.
VariableMap::VariableMap() : version(NextVariableMapVersion()) {}
VariableMap::VariableMap(int capacity) : map(capacity), version(NextVariableMapVersion()) {}
// Called here after cells leave a map (RemoveVar, the emptied map in FreeVariables). Inserting
// does not call it: the map holds pointers, so a rebuild leaves the cells where they are.
void VariableMap::Changed() { version = NextVariableMapVersion(); }

// An object's gcSlot is its index in this table, and -1 means that it has no entry.
GCSlotTable g_GCSlotTable = {};
TWObjectBase* GlobalObject = nullptr;
TWObjectBase* g_pVariableHolder = nullptr;

namespace {

// ---- cell pool ------------------------------------------------------------------------------
// Variable cells come from 1 MB chunks and a list of recycled cells rather than the general
// allocator, so the many short-lived structs scripts make cost no allocation once warm.
using CellBucket = CBucket<16, 1 << 20, 0>;
// 1,048,576 bytes hold 65,536 blocks of 16 bytes; one block's worth of each chunk is not handed
// out as a cell.
static_assert(CellBucket::kBlocksPerPage == 65535, "one chunk carves 65,535 cells");

// A freed cell goes to the recycled list and never back to the bucket, so the bucket's own counts
// know nothing of recycling.
struct CellPool {
    CellBucket bucket;
    RValue* recycled = nullptr;  // linked through each cell's first word
    int64_t recycledCount = 0;
};
CellPool g_Pool;

// The link lies over the cell's value, so the value must be released or handed on before a cell is
// linked into a list.
RValue*& NextCell(RValue* cell) { return *reinterpret_cast<RValue**>(cell); }

// ---- free lists per object kind ----------------------------------------------------------
TWObjectBase* g_FreeLists[OBJECT_KIND_COUNT] = {};

// ---- temporaries for property reads through GetVarRef -----------------------------------
// A read of a property variable hands out one of these; each is reused after a full turn.
constexpr int kTempCount = 64;
RValue g_Temps[kTempCount];
int g_NextTemp = 0;

// The result is good for 63 further calls; the 64th releases it and hands the same temporary out
// again. Whoever needs the value longer must copy it.
RValue* NextTemp() {
    RValue* t = &g_Temps[g_NextTemp];
    g_NextTemp = (g_NextTemp + 1) % kTempCount;
    RValue_Free(t);
    RValue_SetUndefined(t);
    return t;
}

RValue* MapFind(VariableMap* vars, int varId) { return VariableMap_Find(vars, varId); }

// A pool cell still carries an old list link and old flags, so each field is written before the
// cell is used.
RValue* NewCell(uint32_t kind) {
    RValue* cell = RValuePool_Alloc();
    if (!cell) return nullptr;
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = kind;
    return cell;
}

// Inserts a cell, giving it back to the pool when the map cannot take it.
RValue* MapInsert(VariableMap* vars, int varId, RValue* cell) {
    // Lets callers pass NewCell's result straight in: a failed allocation comes out as null, with
    // the map untouched.
    if (!cell) return nullptr;
    if (!vars->map.Insert(varId, cell)) {
        RValuePool_Free(cell, nullptr);
        return nullptr;
    }
    return cell;
}

bool IsPropertyCell(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == OBJECT_KIND_PROPERTY;
}

int FindAllocId(const char* name) {
    return Code_Variable_FindAlloc(nullptr, name);
}

// The cell a member-setting function writes: null when the object takes no new members.
RValue* MemberCell(TWObjectBase* obj, const char* name, int varId) {
    // The test comes before the lookup, so a non-extensible object refuses even a new value for a
    // member that it already has.
    if (!obj->IsExtensible() || varId < 0) return nullptr;
    RValue* cell = obj->GetOrAddSlot(varId);
    if (!cell) return nullptr;
    RValue_Free(cell);
    RValue_SetUndefined(cell);
    return cell;
}

}  // namespace

// ---- cell pool ------------------------------------------------------------------------------

RValue* RValuePool_Alloc() {
    // Recycled cells go first, so the bucket opens new memory only when the list is empty. The
    // cell comes back uninitialised, its first word still holding the old link.
    if (g_Pool.recycled) {
        RValue* cell = g_Pool.recycled;
        g_Pool.recycled = NextCell(cell);
        --g_Pool.recycledCount;
        return cell;
    }
    return static_cast<RValue*>(g_Pool.bucket.Alloc());
}

void RValuePool_Free(RValue* cell, RValueCellChain* chain) {
    if (!cell) return;
    if (chain) {
        // A chain is filled on the collector thread: the pool's count is left to the main
        // thread, which adds the chain when it takes it back.
        NextCell(cell) = chain->head;
        // Cells are pushed at the head, so the first one in stays the tail. Remembering it lets
        // RValuePool_ReturnChain join the lists without walking them.
        chain->head = cell;
        if (!chain->tail) chain->tail = cell;
        ++chain->count;
        return;
    }
    NextCell(cell) = g_Pool.recycled;
    g_Pool.recycled = cell;
    ++g_Pool.recycledCount;
}

// Joins a whole chain to the front of the recycled list in constant time, for the main thread
// only. With 5 recycled cells and a chain of 3, the count becomes 8. The chain is left empty and
// can be filled again.
void RValuePool_ReturnChain(RValueCellChain* chain) {
    if (!chain->head) return;
    g_Pool.recycledCount += chain->count;
    NextCell(chain->tail) = g_Pool.recycled;
    g_Pool.recycled = chain->head;
    chain->head = chain->tail = nullptr;
    chain->count = 0;
}

// Memory the pool holds but no cell in use occupies: 100 free and 28 recycled cells give 128 * 16
// = 2048 bytes. Cells on a chain not yet returned are not counted.
uint64_t RValuePool_GetBytes() {
    return static_cast<uint64_t>(g_Pool.bucket.FreeCount() + g_Pool.recycledCount) * 16u;
}
int64_t RValuePool_UsedCells() { return g_Pool.bucket.UsedCount(); }
int64_t RValuePool_FreeCells() { return g_Pool.bucket.FreeCount(); }
int64_t RValuePool_RecycledCells() { return g_Pool.recycledCount; }

// ---- slot table ------------------------------------------------------------------------------

void GCSlotTable_Init(GCSlotTable* table, int capacity) {
    // Releases the arrays of an earlier Init, so the table must be zeroed or already initialised
    // when it comes in here.
    GCSlotTable_Term(table);
    table->objects = static_cast<TWObjectBase**>(
        MemoryManager::Alloc(capacity * static_cast<int>(sizeof(TWObjectBase*)), __FILE__, __LINE__, true));
    table->freeIndices =
        static_cast<int*>(MemoryManager::Alloc(capacity * static_cast<int>(sizeof(int)), __FILE__, __LINE__, true));
    // If either array is missing, both are given up and the capacity stays 0, so the range checks
    // on gcSlot fail instead of reaching a null array.
    if (!table->objects || !table->freeIndices) {
        GCSlotTable_Term(table);
        return;
    }
    table->capacity = capacity;
    // Highest index at the bottom of the stack, so index 0 is handed out first.
    for (int i = 0; i < capacity; ++i) table->freeIndices[i] = capacity - 1 - i;
    // With a capacity of 4 the stack reads 3, 2, 1, 0 from the bottom, and its top entry is index
    // 0.
    table->freeCount = capacity;
}

// Frees the two arrays only; the objects listed in them are not touched.
void GCSlotTable_Term(GCSlotTable* table) {
    MemoryManager::Free(table->objects);
    MemoryManager::Free(table->freeIndices);
    *table = GCSlotTable{};
}

// ---- TWObjectBase ------------------------------------------------------------------------------

TWObjectBase::TWObjectBase(int numSlots, uint32_t kind) {
    // Only the numbers are recorded; Object_Alloc allocates the block. Until then slotCapacity can
    // be above 0 while slots is null, which is why slot access tests the pointer first.
    slotCount = numSlots;
    slotCapacity = numSlots > 0 ? static_cast<uint32_t>(numSlots) : 0;
    defaultKind = kind;
}

// Cells go straight to the shared recycled list, without a chain, so objects must be deleted on
// the main thread.
TWObjectBase::~TWObjectBase() {
    if (variables) {
        auto& map = variables->map;
        for (int i = 0; i < map.Capacity(); ++i) {
            if (!map.IsLive(i)) continue;
            RValue* cell = map.Cell(i)->v;
            RValue_Free(cell);
            RValue_SetUndefined(cell);
            RValuePool_Free(cell, nullptr);
        }
        delete variables;
        variables = nullptr;
    }
    if (slots) {
        for (int32_t i = 0; i < static_cast<int32_t>(slotCapacity); ++i) RValue_Free(&slots[i]);
        MemoryManager::Free(slots);
        slots = nullptr;
    }
    // A weak reference must never be left pointing at freed memory.
    for (uint32_t i = 0; i < weakRefCount; ++i)
        if (weakRefs[i]) weakRefs[i]->target = nullptr;
    MemoryManager::Free(weakRefs);
    weakRefs = nullptr;
    prototype = nullptr;
    slotCount = 0;
    weakRefCount = 0;
    // Deleting a registered object outright must not leave its table entry, a remembered set
    // or the mark queue pointing at it.
    if (gcSlot >= 0 && gcSlot < g_GCSlotTable.capacity && g_GCSlotTable.objects[gcSlot] == this) {
        // Reached only when the table entry still points at this object, so an index that has
        // passed to another object is not released.
        GC_ForgetObject(this);
        GCSlotTable_Release(&g_GCSlotTable, gcSlot);
    }
    gcSlot = -1;
}

RValue* TWObjectBase::GetOrAddSlot(int varId) {
    // With a capacity of 3, ids 0 to 2 are slots and id 3 goes to the map. An id covered by the
    // slots is never looked for in the map.
    if (slots && varId >= 0 && static_cast<uint32_t>(varId) < slotCapacity) return &slots[varId];
    return GetOrAddVar(varId);
}

// A new cell takes the object's default kind. When that is VALUE_UNSET the cell exists, yet HasVar
// and Struct_FindMember still treat the member as absent.
RValue* TWObjectBase::GetOrAddVar(int varId) {
    if (!variables) variables = new VariableMap;
    if (RValue* cell = MapFind(variables, varId)) return cell;
    return MapInsert(variables, varId, NewCell(defaultKind));
}

// Searches the object's own map, not its slots or prototype, and returns null when the id is
// missing. An object without a map gets an empty one even so.
RValue* TWObjectBase::FindVar(int varId) {
    if (!variables) variables = new VariableMap;
    return MapFind(variables, varId);
}

RValue* TWObjectBase::OwnSlot(int varId) { return VariableMap_OwnSlot(this, varId); }

// Looks in the own map, then in the direct prototype, and adds a cell if neither has the id. An
// inherited cell is returned itself, so writing through it would change the value for all objects
// sharing that prototype; writers use GetVarRefForWrite.
RValue* TWObjectBase::GetVarRef(int varId) {
    if (!variables) variables = new VariableMap;
    RValue* cell = MapFind(variables, varId);
    // Goes one step up only, unlike Struct_FindMember, and an own cell hides the inherited one
    // even when it is unset.
    if (!cell && prototype) cell = MapFind(prototype->variables, varId);
    if (!cell) cell = MapInsert(variables, varId, NewCell(defaultKind));
    if (cell && IsPropertyCell(cell)) {
        RValue* temp = NextTemp();
        // Passes this object rather than the prototype, so a property found on a shared prototype
        // is read for the object that was asked.
        RValue_GetIndexed(temp, cell, this, ARRAY_INDEX_NO_INDEX, false, false);
        return temp;
    }
    return cell;
}

// Gives the object a cell of its own. A new one starts with the direct prototype's value, so an
// update such as adding 1 to an inherited 5 stores 6 here and leaves the prototype at 5.
RValue* TWObjectBase::GetVarRefForWrite(int varId) {
    if (!variables) variables = new VariableMap;
    if (RValue* cell = MapFind(variables, varId)) return cell;
    RValue* cell = NewCell(defaultKind);
    if (!cell) return nullptr;
    if (prototype) {
        if (RValue* inherited = MapFind(prototype->variables, varId)) {
            // Names this object as the container for the copy that follows; the pop must match it,
            // or later stores would be credited to the wrong object.
            GC_PushContainer(this);
            RValue_Copy(cell, inherited);
            GC_PopContainers(1);
        }
    }
    if (!MapInsert(variables, varId, cell)) {
        RValue_Free(cell);
        return nullptr;
    }
    return cell;
}

RValue* TWObjectBase::GetVarByName(const char* name) {
    int id = FindAllocId(name);
    return id < 0 ? nullptr : GetOrAddSlot(id);
}

// Null means that the name has no id. For a name with an id the object gets a cell if it had none,
// so use HasVar to ask without adding.
RValue* TWObjectBase::FindVarByName(const char* name) {
    int id = Code_Variable_Lookup(nullptr, name);
    return id < 0 ? nullptr : GetOrAddSlot(id);
}

bool TWObjectBase::HasVar(const char* name) {
    // Answers for the map alone: fixed slots and the prototype are not consulted.
    if (!variables) return false;
    int id = Code_Variable_Lookup(nullptr, name);
    if (id < 0) return false;
    RValue* cell = MapFind(variables, id);
    return cell && RValue_Kind(cell) != VALUE_UNSET;
}

void TWObjectBase::ReserveVars(int count) {
    // A map grows when an id is added while its count is above 0.6 of its cells, so it
    // takes count ids without a rebuild from (count - 1) / 0.6 cells on; 8 cells take 5.
    if (variables || count <= 5) return;
    // This is (count - 1) / 0.6 rounded up in integers: 10 members give (9 * 5 + 2) / 3 = 15
    // cells. The 64-bit product and the cap at 1 << 30 keep a huge count from overflowing int.
    const int64_t cells = ((static_cast<int64_t>(count) - 1) * 5 + 2) / 3;
    variables = new VariableMap(static_cast<int>(std::min<int64_t>(cells, 1 << 30)));
}

// Removes from the map only, and returns false when the id is not there. Pointers to the cell are
// dead afterwards, as the pool may give it to another object.
bool TWObjectBase::RemoveVar(int varId) {
    if (!variables) return false;
    auto* entry = variables->map.Find(varId);
    if (!entry) return false;
    // The cell pointer is read out first, because the entry belongs to the map and is not valid
    // after Remove.
    RValue* cell = entry->v;
    variables->map.Remove(varId);
    variables->Changed();
    if (cell) {
        RValue_Free(cell);
        RValue_SetUndefined(cell);
        RValuePool_Free(cell, nullptr);
    }
    return true;
}

// Counts the map's cells, including unset ones, so it can exceed the number of properties
// ForEachOwnProperty visits.
int TWObjectBase::VariableCount() const { return variables ? variables->map.Count() : 0; }

// The visitor may change a cell's value but must not add or remove members: that could rebuild or
// alter the map under the loop. Unset cells are visited too.
void TWObjectBase::ForEachVariable(void (*visit)(void* user, int varId, RValue* cell), void* user) {
    if (!variables) return;
    auto& map = variables->map;
    for (int i = 0; i < map.Capacity(); ++i)
        if (map.IsLive(i)) visit(user, map.Cell(i)->k, map.Cell(i)->v);
}

void TWObjectBase::ForEachOwnProperty(void (*visit)(void* user, int varId, RValue* cell), void* user) {
    if (!variables) return;
    auto& map = variables->map;
    for (int i = 0; i < map.Capacity(); ++i)
        if (map.IsLive(i) && RValue_Kind(map.Cell(i)->v) != VALUE_UNSET) visit(user, map.Cell(i)->k, map.Cell(i)->v);
}

// Replaces this object's members with copies of the source's map. A null source, the object itself
// or a source without a map leaves everything as it was.
void TWObjectBase::CopyVarsFrom(TWObjectBase* src) {
    if (!src || src == this || !src->variables) return;
    // Also drops this object's slots and prototype, and the source's are not copied, so a caller
    // that needs a prototype must set it afterwards.
    FreeVariables(this, false, nullptr);
    variables = new VariableMap;
    GC_PushContainer(this);
    auto& from = src->variables->map;
    for (int i = 0; i < from.Capacity(); ++i) {
        if (!from.IsLive(i)) continue;
        RValue* cell = RValuePool_Alloc();
        if (!cell) break;
        // Constructs rather than assigns, since a raw pool cell holds no value that could be
        // released first.
        RValue_CopyConstruct(cell, from.Cell(i)->v);
        cell->flags = from.Cell(i)->v->flags;
        if (!MapInsert(variables, from.Cell(i)->k, cell)) RValue_Free(cell);
    }
    GC_PopContainers(1);
}

// Empties the object: slots, cells and prototype. Without a defer list the cells go back to the
// pool at once; with one they are collected on its chain for the main thread.
void TWObjectBase::FreeVariables(TWObjectBase* obj, bool keepMap, GCDeferList* deferList) {
    if (obj->slots) {
        for (uint32_t i = 0; i < obj->slotCapacity; ++i) {
            RValue_Free(&obj->slots[i]);
            RValue_SetUndefined(&obj->slots[i]);
        }
        MemoryManager::Free(obj->slots);
        obj->slots = nullptr;
        obj->slotCount = 0;
        obj->slotCapacity = 0;
    }
    if (obj->variables) {
        auto& map = obj->variables->map;
        const int capacity = map.Capacity();
        for (int i = 0; i < capacity; ++i) {
            if (!map.IsLive(i)) continue;
            RValue* cell = map.Cell(i)->v;
            uint32_t kind = RValue_Kind(cell);
            if (deferList && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                // Counts are the main thread's business: hand the value over.
                GCDeferList_AddCell(deferList, cell, 1);
                // The cell still holds its value, so it must not go on the chain, whose link would
                // overwrite the value's first word.
                continue;
            }
            RValue_Free(cell);
            RValue_SetUndefined(cell);
            RValuePool_Free(cell, deferList ? &deferList->chain : nullptr);
        }
        if (keepMap && capacity <= 8) {
            // A recycled object keeps its 8-cell map, emptied, for its next life: the next
            // struct made from it costs no allocation.
            map.Clear();
            // The map keeps its address while its cells are gone, so only the version shows that
            // remembered cell pointers are stale.
            obj->variables->Changed();
        } else {
            delete obj->variables;
            obj->variables = nullptr;
        }
    }
    obj->prototype = nullptr;
}

// Returns true only for the first visit in a collection epoch, after marking what the object
// refers to.
bool TWObjectBase::Mark(uint32_t* markBits, int bitCount) {
    // With a limit of 0, an object of generation 1 is passed over along with its children, unless
    // the force flag is set. The flag lets one object through and is cleared before the children,
    // which obey the limit again.
    if (!g_GCForceOnce && generation > g_GCMarkGenerationLimit) return false;
    g_GCForceOnce = false;
    if (markEpoch == g_GCEpoch) return false;
    // Set before the children are visited, so a cycle such as a to b to a ends when it comes back
    // to a.
    markEpoch = g_GCEpoch;
    if ((flags & OBJECT_FLAG_DISPOSED) && GC_MarkRearmsDispose(this))
        flags &= ~(OBJECT_FLAG_DISPOSED | OBJECT_FLAG_DISPOSED_BY);
    // One bit per table index, 32 to a word: gcSlot 37 sets bit 5 of word 1. The bound leaves out
    // objects whose index lies beyond the bit array.
    if (markBits && gcSlot >= 0 && gcSlot < bitCount) markBits[gcSlot >> 5] |= 1u << (gcSlot & 31);
    GC_MarkObject(prototype, false);
    if (variables) {
        auto& map = variables->map;
        for (int i = 0; i < map.Capacity(); ++i)
            if (map.IsLive(i)) GC_MarkRValue(map.Cell(i)->v);
    }
    if (slots)
        for (uint32_t i = 0; i < slotCapacity; ++i) GC_MarkRValue(&slots[i]);
    // Keeps the weak reference objects aimed at this one alive as long as their target is.
    for (uint32_t i = 0; i < weakRefCount; ++i) GC_MarkObject(weakRefs[i], false);
    return true;
}

// Ignores generation and children. As it sets the epoch, a later Mark in the same collection
// returns at once and does not descend, so the children need marking some other way.
bool TWObjectBase::MarkThisOnly(uint32_t* markBits, int bitCount) {
    if (markEpoch == g_GCEpoch) return false;
    markEpoch = g_GCEpoch;
    if (markBits && gcSlot >= 0 && gcSlot < bitCount) markBits[gcSlot >> 5] |= 1u << (gcSlot & 31);
    return true;
}

void TWObjectBase::MarkChildrenShallow(uint32_t* markBits, int bitCount) {
    // Only direct object and accessor values are marked; an array is passed over, and so are the
    // objects inside it.
    auto shallow = [&](RValue* v) {
        uint32_t k = RValue_Kind(v);
        if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj) v->pObj->MarkThisOnly(markBits, bitCount);
    };
    if (prototype) prototype->MarkThisOnly(markBits, bitCount);
    if (variables) {
        auto& map = variables->map;
        for (int i = 0; i < map.Capacity(); ++i)
            if (map.IsLive(i)) shallow(map.Cell(i)->v);
    }
    if (slots)
        for (uint32_t i = 0; i < slotCapacity; ++i) shallow(&slots[i]);
}

// PreFree comes first, so weak references read null before the members start to go.
void TWObjectBase::Free(bool keepMap) {
    PreFree();
    FreeVariables(this, keepMap, nullptr);
}

// Does not clear weak references, so PreFree must be called separately.
void TWObjectBase::FreeDeferred(bool keepMap, GCDeferList* deferList) { FreeVariables(this, keepMap, deferList); }

void TWObjectBase::PreFree() {
    for (uint32_t i = 0; i < weakRefCount; ++i)
        if (weakRefs[i]) weakRefs[i]->target = nullptr;
    MemoryManager::Free(weakRefs);
    weakRefs = nullptr;
    weakRefCount = 0;
}

// Overwrites out without releasing it, so pass one that owns nothing. It stays unset when the game
// is not running or no member is found here or up the prototype chain.
RValue* TWObjectBase::GetDisposeMethod(RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (g_ScriptHooks.gameRunning && g_ScriptHooks.gameRunning()) {
        if (RValue* member = Struct_FindMember(this, "@@Dispose@@")) RValue_Copy(out, member);
    }
    return out;
}

// ---- member-setting functions ---------------------------------------------------------------

void TWObjectBase::AddString(TWObjectBase* obj, const char* name, const char* text, int attributes) {
    // The name is turned into an id only if the object takes members; otherwise -1 makes
    // MemberCell refuse. The other member-setting functions do the same.
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    RValue_InitString(cell, text);
    cell->flags = static_cast<uint32_t>(attributes);
}

void TWObjectBase::AddRValue(TWObjectBase* obj, const char* name, const RValue* value, int attributes) {
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    GC_PushContainer(obj);
    RValue_Copy(cell, value);
    GC_PopContainers(1);
    // Written after the copy, so the member has the attributes asked for and not those of the
    // source value.
    cell->flags = static_cast<uint32_t>(attributes);
}

void TWObjectBase::AddInt(TWObjectBase* obj, const char* name, int value, int attributes) {
    AddReal(obj, name, static_cast<double>(value), attributes);
}

void TWObjectBase::AddReal(TWObjectBase* obj, const char* name, double value, int attributes) {
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    cell->val = value;
    cell->kind = VALUE_REAL;
    cell->flags = static_cast<uint32_t>(attributes);
}

void TWObjectBase::AddObject(TWObjectBase* obj, const char* name, TWObjectBase* value, int attributes) {
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    cell->pObj = value;
    cell->kind = VALUE_OBJECT;
    cell->flags = static_cast<uint32_t>(attributes);
    // The pointer was stored directly, without RValue_Copy and the container stack, so the
    // collector has to be told of it here.
    GC_WriteBarrier(obj, value);
}

void TWObjectBase::AddPointer(TWObjectBase* obj, const char* name, void* value, int attributes) {
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    cell->ptr = value;
    cell->kind = VALUE_PTR;
    cell->flags = static_cast<uint32_t>(attributes);
}

void TWObjectBase::AddInt64(TWObjectBase* obj, const char* name, int64_t value, int attributes) {
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    cell->v64 = value;
    cell->kind = VALUE_INT64;
    cell->flags = static_cast<uint32_t>(attributes);
}

void TWObjectBase::AddBool(TWObjectBase* obj, const char* name, bool value, int attributes) {
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    // A bool is kept as the real 1.0 or 0.0; only the kind sets it apart from a number.
    cell->val = value ? 1.0 : 0.0;
    cell->kind = VALUE_BOOL;
    cell->flags = static_cast<uint32_t>(attributes);
}

void TWObjectBase::AddNull(TWObjectBase* obj, const char* name, int attributes) {
    RValue* cell = MemberCell(obj, name, obj->IsExtensible() ? FindAllocId(name) : -1);
    if (!cell) return;
    cell->v64 = 0;
    cell->kind = VALUE_NULL;
    cell->flags = static_cast<uint32_t>(attributes);
}

void TWObjectBase::AddProperty(TWObjectBase* obj, const char* name, bool unbound, PropertyFn getter,
                               PropertyFn setter, int attributes) {
    if (!obj->IsExtensible()) return;
    // A built-in variable's name gives its registry id; any other name its variable id.
    const int id = FindAllocId(name);
    RValue* cell = MemberCell(obj, name, id);
    if (!cell) return;
    // An unbound property records no owner, so one on a prototype can serve many objects: the
    // reader supplies the object, as GetVarRef does. It is created after the cell is secured, so a
    // refusal leaves no stray object.
    TWObjectBase* property = Property_Create(unbound ? nullptr : obj, getter, setter);
    cell->pObj = property;
    cell->kind = VALUE_OBJECT;
    cell->flags = static_cast<uint32_t>(attributes);
    GC_WriteBarrier(obj, property);
}

void TWObjectBase::InitWithPrototype(TWObjectBase* obj, TWObjectBase** protoHolder, const char* className,
                                     const char* protoClassName, const PropertyEntry* table, int count) {
    // The first call with an empty holder builds the prototype from the table; later calls reuse
    // it and ignore table and protoClassName. The class names are kept as pointers and must
    // outlive the objects.
    if (!obj) return;
    obj->flags |= OBJECT_FLAG_EXTENSIBLE;
    obj->className = className;
    obj->getOwnProperty = &JS_GetOwnProperty;
    obj->deleteProperty = &JS_DeleteProperty;
    obj->defineOwnProperty = &JS_DefineOwnProperty;
    // Without a holder the object gets the callbacks and class name but keeps the prototype it
    // has.
    if (!protoHolder) return;
    if (!*protoHolder) {
        TWObjectBase* proto = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        // The holder stays null, so the next call tries again.
        if (!proto) return;
        proto->prototype = nullptr;
        proto->className = protoClassName;
        proto->getOwnProperty = &JS_GetOwnProperty;
        // Rooted before anything is added: the members are made while it is not yet held.
        GC_AddRoot(proto);
        if (CScriptRef* toString = JS_CreateBuiltinFunction(&F_Struct_ToString, 0, false))
            AddObject(proto, "toString", toString, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
        for (int i = 0; table && i < count; ++i)
            if (table[i].name) AddProperty(proto, table[i].name, true, table[i].getter, table[i].setter, 0);
        *protoHolder = proto;
    }
    obj->prototype = *protoHolder;
    GC_WriteBarrier(obj, obj->prototype);
}

void TWObjectBase::AddWeakRef(CWeakRef* ref) {
    GC_NoteWeakReferenced(this);
    void* block = MemoryManager::ReAlloc(weakRefs, static_cast<int>((weakRefCount + 1) * sizeof(CWeakRef*)),
                                         __FILE__, __LINE__);
    if (!block) return;
    weakRefs = static_cast<CWeakRef**>(block);
    weakRefs[weakRefCount++] = ref;
}

// Fills the gap with the last entry, so order is not kept: removing a from a, b, c leaves c, b.
// The block keeps its size.
void TWObjectBase::RemoveWeakRef(CWeakRef* ref) {
    for (uint32_t i = 0; i < weakRefCount; ++i) {
        if (weakRefs[i] != ref) continue;
        weakRefs[i] = weakRefs[weakRefCount - 1];
        --weakRefCount;
        return;
    }
}

// ---- allocation -----------------------------------------------------------------------------

TWObjectBase* Object_Alloc(int numSlots, uint32_t kind, int objectKind, bool allocSlots) {
    // The slot block's byte size must fit the allocator's int.
    if (objectKind < 0 || objectKind >= OBJECT_KIND_COUNT || numSlots < 0 || numSlots > INT32_MAX / 16) return nullptr;
    TWObjectBase* obj = g_FreeLists[objectKind];
    if (!obj) {
        // A freeing pass that ended since the last collection step holds recycled objects:
        // taking them now spares fresh memory when the collector thread ran late.
        GC_TakeBackFinishedPasses();
        obj = g_FreeLists[objectKind];
    }
    if (obj) {
        // Unlinks the head of the list. A recycled object does not run the constructor again, so
        // the fields it would set are written by hand below.
        g_FreeLists[objectKind] = obj->nextFree;
        if (obj->nextFree) obj->nextFree->prevFree = nullptr;
        if (obj->slotCapacity < static_cast<uint32_t>(numSlots)) {
            if (allocSlots) {
                void* block = MemoryManager::ReAlloc(obj->slots, numSlots * 16, __FILE__, __LINE__);
                if (block) obj->slots = static_cast<RValue*>(block);
            }
            obj->slotCapacity = static_cast<uint32_t>(numSlots);
        }
        obj->slotCount = numSlots;
        obj->defaultKind = kind;
        obj->objectKind = objectKind;
        obj->nextFree = nullptr;
        obj->prevFree = nullptr;
        obj->prototype = nullptr;
        if (kind != VALUE_UNDEFINED && obj->slots)
            for (int i = 0; i < numSlots; ++i) obj->slots[i].kind = kind;
    } else {
        obj = new (std::nothrow) TWObjectBase(numSlots, kind);
        if (!obj) return nullptr;
        obj->objectKind = objectKind;
    }
    if (allocSlots && !obj->slots && numSlots > 0) {
        obj->slots = static_cast<RValue*>(MemoryManager::Alloc(numSlots * 16, __FILE__, __LINE__, true));
        obj->slotCapacity = obj->slots ? static_cast<uint32_t>(numSlots) : 0;
        if (obj->slots && kind != VALUE_UNDEFINED)
            for (int i = 0; i < numSlots; ++i) obj->slots[i].kind = kind;
    }
    // From here on the collector knows the object, so the caller must root it or store it in a
    // reachable place before a collection can run.
    GC_AdoptNewObject(obj);
    // Assigned whole, which also clears the disposed bits left from a recycled object's last life.
    obj->flags = OBJECT_FLAG_EXTENSIBLE;
    return obj;
}

void Object_Free(TWObjectBase* obj, bool keepMap) {
    if (!obj) return;
    if (obj->gcSlot >= 0) GC_ForgetObject(obj);
    // Script references are deleted, not recycled, and have no dispose member called. Their index
    // is released first, so the destructor finds gcSlot at -1 and skips its own release.
    if (obj->objectKind == OBJECT_KIND_SCRIPTREF) {
        if (obj->gcSlot >= 0) GCSlotTable_Release(&g_GCSlotTable, obj->gcSlot);
        obj->gcSlot = -1;
        obj->PreFree();
        delete obj;
        return;
    }
    if (obj->gcSlot != -1) {
        GCSlotTable_Release(&g_GCSlotTable, obj->gcSlot);
        obj->gcSlot = -1;
        obj->generation = 0;
    }
    // Must come before the prototype is cleared and the members are freed, since the dispose
    // member may be inherited and its code may read the struct. Structs with fixed slots are not
    // asked.
    if (obj->objectKind == OBJECT_KIND_STRUCT && !obj->slots) {
        RValue* member = Struct_FindMember(obj, "dispose");
        if (member && RValue_Kind(member) == VALUE_OBJECT && JS_IsCallable(member)) {
            RValue function;
            RValue_CopyConstruct(&function, member);  // the call may change the member
            RValue result;
            RValue_SetUndefined(&result);
            // Releases both values however the block is left, also when the call throws.
            struct Release {
                RValue* a;
                RValue* b;
                ~Release() {
                    RValue_Free(a);
                    RValue_Free(b);
                }
            } release{&function, &result};
            // A struct freed inside a built-in's work: the free must finish whatever its code does.
            ScriptRunBarrier notTheBuiltinsOwn;
            JS_CallFunctionValue(obj, &result, &function, 0, nullptr);
        }
    }
    obj->className = nullptr;
    obj->prototype = nullptr;
    obj->flags = OBJECT_FLAG_EXTENSIBLE;
    const int kind = obj->objectKind;
    if (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY) {
        // With keepMap, a map of at most 8 cells stays with the object on the free list.
        obj->Free(keepMap);
        obj->prevFree = nullptr;
        obj->nextFree = g_FreeLists[kind];
        if (g_FreeLists[kind]) g_FreeLists[kind]->prevFree = obj;
        g_FreeLists[kind] = obj;
    } else {
        obj->Free(keepMap);
    }
}

// The head moves on before the delete, because the object holds the link. The destructor also
// frees a map kept for reuse.
void Object_ReleaseFreeLists() {
    for (TWObjectBase*& head : g_FreeLists) {
        while (head) {
            TWObjectBase* obj = head;
            head = obj->nextFree;
            delete obj;
        }
    }
}

TWObjectBase** Object_FreeListHeads() { return g_FreeLists; }

// Puts a ready list in front of the current one in constant time. The nodes from head to tail must
// already be linked both ways and be of this kind, as only the two ends are altered.
void Object_SpliceFreeList(int objectKind, TWObjectBase* head, TWObjectBase* tail) {
    if (objectKind < 0 || objectKind >= OBJECT_KIND_COUNT || !head || !tail) return;
    tail->nextFree = g_FreeLists[objectKind];
    if (g_FreeLists[objectKind]) g_FreeLists[objectKind]->prevFree = tail;
    head->prevFree = nullptr;
    g_FreeLists[objectKind] = head;
}

int Object_FreeListLength(int objectKind) {
    int n = 0;
    for (TWObjectBase* obj = g_FreeLists[objectKind]; obj; obj = obj->nextFree) ++n;
    return n;
}

// Returns the first set member on the object or up its prototype chain, as a pointer to the real
// cell and not a copy. Nothing is added when it is missing.
RValue* Struct_FindMember(TWObjectBase* obj, const char* name) {
    int id = Code_Variable_Lookup(nullptr, name);
    if (id < 0) return nullptr;
    // Prototype chains are acyclic; the bound only keeps a corrupted one from hanging.
    for (int depth = 0; obj && depth < 10000; obj = obj->prototype, ++depth) {
        RValue* cell = nullptr;
        if (obj->slots && static_cast<uint32_t>(id) < obj->slotCapacity)
            cell = &obj->slots[id];
        else
            cell = MapFind(obj->variables, id);
        // An unset cell does not stop the search, so an inherited value shows through it.
        if (cell && RValue_Kind(cell) != VALUE_UNSET) return cell;
    }
    return nullptr;
}
