// The script object base: CInstanceBase (abstract root), TWObjectBase (variables by id, one
// prototype level, class name, the ten virtual operations), object allocation with per-kind
// recycling, the object slot table that gives every collected object its slot and mark bit,
// and the pool of 16-byte cells that hold variable values.
// Invariant: an object registered with the slot table sits in entry gcSlot of it and nowhere
// else; an unregistered or recycled object has gcSlot -1. Every variable cell belongs to
// exactly one map, the recycled-cell list, or a defer list.
// Threads: main thread, except slot 7 (FreeDeferred), which the collector thread runs on
// objects already released from the table; it touches neither the recycled-cell list nor
// string and array counts.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "script/gc.h"
#include "script/value.h"

class CWeakRef;

// The variables of an object by id: each id's cell, allocated on its own, stays where it is
// until its variable leaves the map. `version` is a number no other map and no earlier state
// of this map had: taken from one counter when the map is made and whenever a variable
// leaves it or it is emptied, so a cell found under a version is still the id's cell while
// the map keeps that version (the VM keeps such cells beside its instructions).
struct VariableMap {
    VariableMap();
    explicit VariableMap(int capacity);
    CHashMap<int32_t, RValue*> map{8};
    uint64_t version;
    void Changed();
};

enum : int {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
    OBJECT_KIND_SEQUENCE_FIRST = 8,
    OBJECT_KIND_SEQUENCE_LAST = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_FILTERHOST = 21,
    OBJECT_KIND_EFFECTINSTANCE = 22,
    OBJECT_KIND_COUNT = 23,
};

enum : uint32_t {
    OBJECT_FLAG_EXTENSIBLE = 1,
    // The collector ran its dispose method, in a collection of the generation kept in the
    // OBJECT_FLAG_DISPOSED_BY bits: only a collection of that generation or an older one that
    // reaches the object again clears both (see GC_MarkRearmsDispose).
    OBJECT_FLAG_DISPOSED = 2,
    OBJECT_FLAG_CONSTRUCTOR = 4,  // a function object that "new" accepts
    OBJECT_FLAG_MARK_QUEUED = 0x10,
    // In its generation's remembered set only because the root container holds it (GC_AddRoot):
    // GC_RemoveRoot takes the entry out. Any store into an older object clears it.
    OBJECT_FLAG_ROOT_REMEMBERED = 0x20,
    OBJECT_FLAG_DISPOSED_BY_SHIFT = 8,
    OBJECT_FLAG_DISPOSED_BY = 7u << OBJECT_FLAG_DISPOSED_BY_SHIFT,
};

using GetOwnPropertyFn = void (*)(TWObjectBase* obj, RValue* out, const char* name);
using DeletePropertyFn = void (*)(TWObjectBase* obj, RValue* out, const char* name, bool strict);
// 1 done, 0 refused, 2 refused with throwOnError set (callers test for nonzero).
using DefineOwnPropertyFn = int (*)(TWObjectBase* obj, const char* name, RValue* descriptor, bool throwOnError);
// Native property getter and setter: (self, other, result, argument count, argument pointers).
using PropertyFn = void (*)(TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue** args);

// A native property of a class's shared prototype: its name, getter and setter (either may
// be null).
struct PropertyEntry {
    const char* name;
    PropertyFn getter;
    PropertyFn setter;
};

class CInstanceBase {
public:
    virtual ~CInstanceBase() = default;
    virtual RValue* GetVarRef(int varId) = 0;
    virtual RValue* GetVarRefForWrite(int varId) = 0;
};

class TWObjectBase : public CInstanceBase {
public:
    TWObjectBase(int numSlots, uint32_t defaultKind);
    // Slot 0: frees every variable and dense slot, the map, the weak-reference list.
    ~TWObjectBase() override;

    RValue* GetVarRef(int varId) override;                                  // slot 1
    RValue* GetVarRefForWrite(int varId) override;                          // slot 2
    virtual bool Mark(uint32_t* markBits, int bitCount);                    // slot 3
    virtual bool MarkThisOnly(uint32_t* markBits, int bitCount);            // slot 4
    virtual void MarkChildrenShallow(uint32_t* markBits, int bitCount);     // slot 5
    virtual void Free(bool keepMap);                                        // slot 6
    virtual void FreeDeferred(bool keepMap, GCDeferList* deferList);        // slot 7
    virtual void PreFree();                                                 // slot 8
    virtual RValue* GetDisposeMethod(RValue* out);                          // slot 9

    RValue* GetOrAddSlot(int varId);
    RValue* GetOrAddVar(int varId);
    RValue* FindVar(int varId);
    // The object's own cell for varId: the dense slot when the id is inside the dense block,
    // else the map's cell; null when there is none (no map is made for the question).
    RValue* OwnSlot(int varId);
    RValue* GetVarByName(const char* name);
    // Takes varId's entry out of the variable map (its value freed, its cell back to the
    // pool); false when the map holds no such entry. Dense slots are not touched.
    bool RemoveVar(int varId);
    RValue* FindVarByName(const char* name);
    bool HasVar(const char* name);
    void CopyVarsFrom(TWObjectBase* src);
    static void FreeVariables(TWObjectBase* obj, bool keepMap, GCDeferList* deferList);
    bool IsExtensible() const { return (flags & OBJECT_FLAG_EXTENSIBLE) != 0; }
    // Live entries of the variable map (0 without a map).
    int VariableCount() const;
    // Makes the variable map sized for `count` ids when there is none yet, so that adding
    // them never rebuilds it (a bulk fill such as a saved game's).
    void ReserveVars(int count);
    // Visits the live cells of the variable map in cell order.
    void ForEachVariable(void (*visit)(void* user, int varId, RValue* cell), void* user);
    // Visits the own properties: the live cells of the variable map in cell order (the hash
    // map's order, not insertion order) whose value is set. Every writer of an object's
    // members (struct text, JSON) walks them this way.
    void ForEachOwnProperty(void (*visit)(void* user, int varId, RValue* cell), void* user);

    static void AddString(TWObjectBase* obj, const char* name, const char* text, int attributes);
    static void AddRValue(TWObjectBase* obj, const char* name, const RValue* value, int attributes);
    static void AddInt(TWObjectBase* obj, const char* name, int value, int attributes);
    static void AddReal(TWObjectBase* obj, const char* name, double value, int attributes);
    static void AddObject(TWObjectBase* obj, const char* name, TWObjectBase* value, int attributes);
    static void AddPointer(TWObjectBase* obj, const char* name, void* value, int attributes);
    static void AddInt64(TWObjectBase* obj, const char* name, int64_t value, int attributes);
    static void AddBool(TWObjectBase* obj, const char* name, bool value, int attributes);
    static void AddNull(TWObjectBase* obj, const char* name, int attributes);
    static void AddProperty(TWObjectBase* obj, const char* name, bool unbound, PropertyFn getter, PropertyFn setter,
                            int attributes);
    // Makes obj an object of a native class: extensible, class name, the standard property
    // callbacks, and the class's shared prototype (class protoClassName, "toString" listing
    // the members up the chain, one property per table entry), made into *protoHolder on
    // first use and a collector root from then on. Without a holder obj gets no prototype.
    static void InitWithPrototype(TWObjectBase* obj, TWObjectBase** protoHolder, const char* className,
                                  const char* protoClassName, const PropertyEntry* table, int count);
    void AddWeakRef(CWeakRef* ref);
    // Drops ref from weakRefs (the last entry moves into its place).
    void RemoveWeakRef(CWeakRef* ref);

    RValue* slots = nullptr;
    TWObjectBase* nextFree = nullptr;
    TWObjectBase* prevFree = nullptr;
    TWObjectBase* prototype = nullptr;
    const char* className = nullptr;
    GetOwnPropertyFn getOwnProperty = nullptr;
    DeletePropertyFn deleteProperty = nullptr;
    DefineOwnPropertyFn defineOwnProperty = nullptr;
    VariableMap* variables = nullptr;
    CWeakRef** weakRefs = nullptr;
    uint32_t weakRefCount = 0;
    int32_t slotCount = 0;
    uint32_t flags = OBJECT_FLAG_EXTENSIBLE;
    uint32_t slotCapacity = 0;
    uint32_t markEpoch = 0;
    int32_t generation = 0;
    int32_t gcSlot = -1;
    int32_t objectKind = OBJECT_KIND_STRUCT;
    uint32_t defaultKind = VALUE_UNSET;
    uint32_t creationEpoch = 0;  // collector epoch the object was made (or recycled) in
};

// ---- object slot table ----------------------------------------------------------------------
struct GCSlotTable {
    TWObjectBase** objects;
    int capacity;
    int liveCount;
    int scanHint;
    int* freeIndices;
    int freeCount;
};
// The one table; 128 empty entries with free indices 127 down to 0 before first use.
extern GCSlotTable g_GCSlotTable;
void GCSlotTable_Init(GCSlotTable* table, int capacity);
void GCSlotTable_Term(GCSlotTable* table);
// Empties entry `slot` and makes its index available again (the sweep's inner loop: inline).
inline void GCSlotTable_Release(GCSlotTable* table, int slot) {
    if (slot < 0 || slot >= table->capacity || !table->objects[slot]) return;
    table->objects[slot] = nullptr;
    // An index found by a scan may still sit on the stack; the stack never outgrows the table,
    // and an index left off it is found again by the scans.
    if (table->freeCount < table->capacity) table->freeIndices[table->freeCount++] = slot;
    table->liveCount -= 1;
    if (slot < table->scanHint) table->scanHint = slot;
}

// ---- allocation -----------------------------------------------------------------------------
TWObjectBase* Object_Alloc(int numSlots, uint32_t defaultKind, int objectKind, bool allocSlots);
void Object_Free(TWObjectBase* obj, bool keepMap);
void Object_ReleaseFreeLists();
// Puts a chain of recycled objects (linked through nextFree/prevFree, head to tail) in front
// of the free list of one kind. Main thread.
void Object_SpliceFreeList(int objectKind, TWObjectBase* head, TWObjectBase* tail);
// Objects waiting on the free list of one kind (for tests and statistics).
int Object_FreeListLength(int objectKind);
// The OBJECT_KIND_COUNT list heads, for deletion spread over the frames' spare time.
TWObjectBase** Object_FreeListHeads();

// ---- cell pool ------------------------------------------------------------------------------
RValue* RValuePool_Alloc();
void RValuePool_Free(RValue* cell, RValueCellChain* chain);
uint64_t RValuePool_GetBytes();
// Moves a chain of cells (freed on the collector thread) onto the recycled list and counts
// them there. Main thread.
void RValuePool_ReturnChain(RValueCellChain* chain);
// The pool's running totals: cells handed out by the block pool, cells still free in its
// chunks, cells on the recycled list.
int64_t RValuePool_UsedCells();
int64_t RValuePool_FreeCells();
int64_t RValuePool_RecycledCells();

// ---- globals shared with variable access ------------------------------------------------
// The global-variables object (holder of last resort for the write barrier).
extern TWObjectBase* GlobalObject;
// The object owning the variable being accessed, set around variable code and the push
// instruction; the write barrier's holder for arrays made by an access for writing.
extern TWObjectBase* g_pVariableHolder;

// Finds a member by name: own variables, then up the prototype chain (null when absent).
RValue* Struct_FindMember(TWObjectBase* obj, const char* name);
