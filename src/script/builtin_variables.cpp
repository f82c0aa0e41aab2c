/*
 * Reads and writes script variables on one object, on the instances a target number selects, on
 * the global object and along the global scope chain. Built-in variables live in a fixed table
 * whose positions are their ids; reads and writes on an instance try that table first and fall
 * back to the object's slots. Registration must add the per-instance built-ins first and then
 * close that group, because a single count separates them from the rest. A separate byte table,
 * grown on demand, records which variable ids are marked as globalvar.
 */
#include "script/builtin_variables.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>
#include <unordered_map>

#include "core/console.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/variables.h"
#include "script/vm.h"

bool g_VariableNotFound = false;

namespace {

// The table owns the name strings; an entry's position is the id that the name map hands out.
BuiltinVariable g_Table[BUILTIN_VARIABLE_MAX];
int g_Count = 0;
int g_InstanceCount = -1;  // -1: the per-instance group is still open
uint32_t g_Generation = 0;  // changes whenever the name map changes
// Built on the first call, so it can be used whatever the order in which static objects are made.
std::unordered_map<std::string, int>& NameMap() {
    static std::unordered_map<std::string, int> map;
    return map;
}

// One byte per variable id, the first byte standing for id 100000.
uint8_t* g_GlobalVarFlags = nullptr;
int g_GlobalVarFlagCount = 0;

// While the group is open, every entry registered so far counts as per-instance.
int InstanceCount() { return g_InstanceCount < 0 ? g_Count : g_InstanceCount; }

}  // namespace

// The slot read with the indexed access while `holder` is recorded as the slot's holder (array
// writes through the result stamp it); the previous holder comes back however the read ends.
bool Variable_ReadSlot(TWObjectBase* holder, TWObjectBase* self, RValue* slot, int arrayIndex, RValue* out, bool create) {
    struct HolderScope {
        TWObjectBase* saved = g_pVariableHolder;
        ~HolderScope() { g_pVariableHolder = saved; }
    } scope;
    // Set only after the scope object has saved the old holder; the other order would restore the
    // new one.
    g_pVariableHolder = holder;
    return RValue_GetIndexed(out, slot, self, arrayIndex, create, create);
}

// ---- registry -----------------------------------------------------------------------------
void Variable_InitBuiltIns() {
    NameMap().clear();
    // Counts on instead of going back to 0, so a number taken before this call no longer matches.
    ++g_Generation;
    for (int i = 0; i < BUILTIN_VARIABLE_MAX; ++i) {
        MemoryManager::Free(g_Table[i].name);
        g_Table[i] = BuiltinVariable{};
    }
    g_Count = 0;
    g_InstanceCount = -1;
    Code_Variable_SetBuiltinLookup(Variable_FindBuiltIn, Variable_GetBuiltInName);
}

// The new id is the count before the call. A name added twice maps to the later entry, while the
// earlier one can still be reached by its id. A full table shows a message and registers nothing.
void Variable_AddBuiltIn(const char* name, BuiltinGetter getter, BuiltinSetter setter, int) {
    if (g_Count >= BUILTIN_VARIABLE_MAX) {
        Code_GetErrorDialogProvider()->ShowMessageBox("Error", "INTERNAL ERROR: Adding too many variables");
        return;
    }
    BuiltinVariable& e = g_Table[g_Count];
    MemoryManager::Free(e.name);
    const size_t n = std::strlen(name) + 1;
    e.name = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, false));
    // Without memory for the name the entry is still registered and found through the map; asking
    // for its name by id then gives the placeholder text.
    if (e.name) std::memcpy(e.name, name, n);
    e.getter = getter;
    e.setter = setter;
    e.writable = setter != nullptr;
    NameMap()[name] = g_Count;
    ++g_Generation;
    ++g_Count;
}

// Closes the group: with 40 entries registered by now, ids 0 to 39 are per-instance and later ones
// are not.
void Variable_EndInstanceBuiltIns() { g_InstanceCount = g_Count; }

int Variable_FindBuiltIn(const char* name) {
    if (!name) return -1;
    auto it = NameMap().find(name);
    return it == NameMap().end() ? -1 : it->second;
}

const char* Variable_GetBuiltInName(int id) {
    return id >= 0 && id < g_Count && g_Table[id].name ? g_Table[id].name : "<unknown built-in variable>";
}

int Variable_BuiltInCount() { return g_Count; }
uint32_t Variable_BuiltInGeneration() { return g_Generation; }
int Variable_InstanceBuiltInCount() { return InstanceCount(); }

// Points into the table itself, so the entry's contents change when the table is reset.
const BuiltinVariable* Variable_GetBuiltInEntry(int id) { return id >= 0 && id < g_Count ? &g_Table[id] : nullptr; }

bool Variable_GetBuiltIn(TWObjectBase* self, int id, int arrayIndex, RValue* out) {
    // Cleared before the id is checked, so a refused read leaves the output unset and not holding
    // an old value.
    RValue_Free(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (id < 0 || id > BUILTIN_VARIABLE_ID_LIMIT || id >= g_Count || !g_Table[id].getter) return false;
    return g_Table[id].getter(self, arrayIndex, out);
}

bool Variable_SetBuiltIn(TWObjectBase* self, int id, int arrayIndex, RValue* value) {
    if (id < 0 || id > BUILTIN_VARIABLE_ID_LIMIT || id >= g_Count || !g_Table[id].setter) return false;
    return g_Table[id].setter(self, arrayIndex, value);
}

void Variable_FreeBuiltIns() {
    for (int i = 0; i < BUILTIN_VARIABLE_MAX; ++i) {
        MemoryManager::Free(g_Table[i].name);
        g_Table[i] = BuiltinVariable{};
    }
    g_Count = 0;
    g_InstanceCount = -1;
    NameMap().clear();
    MemoryManager::Free(g_GlobalVarFlags);
    g_GlobalVarFlags = nullptr;
    g_GlobalVarFlagCount = 0;
}

// ---- access on one object --------------------------------------------------------------------
bool Variable_GetValue(TWObjectBase* obj, int varId, int arrayIndex, RValue* out, bool create, int flags) {
    RValue_Free(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (!obj) return false;
    // Only kind 1 objects take this road, and only for ids inside the per-instance group. With 40
    // such entries, id 45 goes on to the slot search below even though the table may hold an entry
    // for it.
    if (varId >= 0 && varId <= BUILTIN_VARIABLE_ID_LIMIT && obj->objectKind == 1 && varId < InstanceCount())
        return Variable_GetBuiltIn(obj, varId, arrayIndex, out);
    RValue* slot = obj->OwnSlot(varId);
    // A slot that exists but is unset counts as missing, so the search goes on to the prototype
    // and then to the static struct of the running code.
    if (slot && RValue_Kind(slot) == VALUE_UNSET) slot = nullptr;
    // Follows the slot through the search, so that array writes are stamped with the object that
    // really holds it, not the one that was asked.
    TWObjectBase* holder = obj;
    if (!slot && obj->prototype && obj->prototype->variables) {
        slot = obj->prototype->FindVar(varId);
        if (slot && RValue_Kind(slot) == VALUE_UNSET) slot = nullptr;
        holder = obj->prototype;
    }
    // Last place to look; there may be no running code, or code without a static struct.
    if (!slot && g_pCurrentExec && g_pCurrentExec->code && g_pCurrentExec->code->staticStruct &&
        g_pCurrentExec->code->staticStruct->variables) {
        slot = g_pCurrentExec->code->staticStruct->FindVar(varId);
        if (slot && RValue_Kind(slot) == VALUE_UNSET) slot = nullptr;
        holder = g_pCurrentExec->code->staticStruct;
    }
    if (!slot) {
        // A plain read of a missing variable fails here with the output unset; with create, the
        // object itself gets a new array to index into.
        if (!create) return false;
        slot = obj->GetOrAddSlot(varId);
        if (!slot) return false;
        Array_MakeNew(slot, obj);
        holder = obj;
    }
    return Variable_ReadSlot(holder, obj, slot, arrayIndex, out, create);
}

bool Variable_SetValue(TWObjectBase* obj, int varId, int arrayIndex, RValue* value) {
    if (!obj) return false;
    if (varId >= 0 && varId <= BUILTIN_VARIABLE_ID_LIMIT && obj->objectKind == 1 && varId < InstanceCount()) {
        // Registration sets writable only together with a setter, so the setter needs no null
        // check here.
        if (g_Table[varId].writable) return g_Table[varId].setter(obj, arrayIndex, value);
        Code_RuntimeError("unable to set built in variable %s\n", Variable_GetBuiltInName(varId));
        return false;
    }
    // Stays in force until the return, so it covers both the inherited property write and the own
    // slot write.
    GCContainerScope container(obj);
    RValue* slot = obj->variables ? obj->FindVar(varId) : nullptr;
    if (!slot && obj->prototype && obj->prototype->variables) {
        RValue* inherited = obj->prototype->FindVar(varId);
        // Only a property is written through the prototype, with the object as self. A plain
        // inherited value is hidden instead: if the prototype holds 5 and 7 is written, the object
        // gets its own slot with 7 and the prototype keeps 5.
        if (inherited && RValue_IsProperty(inherited)) {
            RValue_SetIndexed(inherited, value, obj, arrayIndex);
            return true;
        }
    }
    if (!slot) slot = obj->GetOrAddSlot(varId);
    if (!slot) return false;
    RValue_SetIndexed(slot, value, obj, arrayIndex);
    return true;
}

// ---- by target ---------------------------------------------------------------------------------
namespace {

CInstance* FirstUsable(const std::vector<CInstance*>& list, int target, bool matchAncestors) {
    for (CInstance* inst : list) {
        if (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        if (matchAncestors ? ObjectType_IsOrDescendsFrom(inst->object, target) : inst->objectIndex == target)
            return inst;
    }
    return nullptr;
}

// An object's own and descendants' instances, as the game world files them.
std::vector<CInstance*> FiledInstances(int target) {
    std::vector<CInstance*> all;
    ObjectType_ForEachInstance(ObjectType_Find(target), [&](CInstance* inst) { all.push_back(inst); });
    return all;
}

// The instance a read by target uses, or null.
CInstance* ReadTarget(int target) {
    // For reads, -3 means the first usable instance in the room's active list; a write to -3 goes
    // to all usable ones.
    if (target == -3) {
        for (CInstance* inst = Room_FirstActive(g_RunRoom); inst; inst = inst->roomNext)
            if (!(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) return inst;
        return nullptr;
    }
    // Targets from INSTANCE_ID_FIRST up name one instance, smaller ones from 0 up an object type.
    // By id, a deactivated instance can still be read; only a destroyed one is refused.
    if (target >= INSTANCE_ID_FIRST) {
        CInstance* inst = Instance_Find(target);
        return inst && !(inst->instFlags & INSTANCE_DESTROYED) ? inst : nullptr;
    }
    if (target < 0) return nullptr;
    // The filed instances win over those waiting in the two step lists, which are asked only when
    // no filed one is usable.
    if (CInstance* inst = FirstUsable(FiledInstances(target), target, true)) return inst;
    if (CInstance* inst = FirstUsable(g_StepLists.objectChanged, target, true)) return inst;
    return FirstUsable(g_StepLists.activationChanged, target, true);
}

}  // namespace

bool Variable_GetValueByTarget(int target, int varId, int arrayIndex, RValue* out, bool create, int flags) {
    // Reset on each read, so true afterwards means that no instance matched. A variable missing on
    // a found instance also returns false but leaves this flag false.
    g_VariableNotFound = false;
    CInstance* inst = ReadTarget(target);
    if (!inst) {
        g_VariableNotFound = true;
        return false;
    }
    return Variable_GetValue(inst, varId, arrayIndex, out, create, flags);
}

bool Variable_SetValueByTarget(int target, int varId, int arrayIndex, RValue* value) {
    if (target == -3) {
        if (!g_RunRoom) return false;
        // The result is that of the last instance written; any tells a failed write from a room
        // with no usable instance.
        bool result = false, any = false;
        for (CInstance* inst = Room_FirstActive(g_RunRoom); inst;) {
            CInstance* next = inst->roomNext;  // a setter may re-file the instance
            if (!(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) {
                result = Variable_SetValue(inst, varId, arrayIndex, value);
                any = true;
            }
            inst = next;
        }
        if (!any) Code_RuntimeError("Unable to find any instance for object index '%d'", target);
        return result;
    }
    if (target >= INSTANCE_ID_FIRST) {
        CInstance* inst = Instance_Find(target);
        // An unknown id raises an error, while a destroyed instance below just gives false.
        if (!inst) {
            Code_RuntimeError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        if (inst->instFlags & INSTANCE_DESTROYED) return false;
        return Variable_SetValue(inst, varId, arrayIndex, value);
    }
    if (target < 0) return false;
    // Collected first: a setter may move instances between the lists being walked.
    std::vector<CInstance*> targets;
    // An instance may be in more than one list; the search through the targets keeps its setter
    // from running twice.
    auto collect = [&](const std::vector<CInstance*>& list, bool checkType) {
        for (CInstance* inst : list) {
            if (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
            if (checkType && !ObjectType_IsOrDescendsFrom(inst->object, target)) continue;
            if (std::find(targets.begin(), targets.end(), inst) == targets.end()) targets.push_back(inst);
        }
    };
    // These come from the type's own walk, so only the step lists need the type check.
    collect(FiledInstances(target), false);
    collect(g_StepLists.objectChanged, true);
    collect(g_StepLists.activationChanged, true);
    if (targets.empty()) {
        CObject* obj = ObjectType_Find(target);
        Code_RuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                          obj ? ObjectType_Name(obj) : "(null)");
        return false;
    }
    bool result = false;
    // A false result does not stop the loop, and the last instance decides what is returned.
    for (CInstance* inst : targets) result = Variable_SetValue(inst, varId, arrayIndex, value);
    return result;
}

// ---- global object and scope ------------------------------------------------------------------
bool Variable_GetGlobal(int varId, int arrayIndex, RValue* out, bool create, int flags) {
    RValue_Free(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (!GlobalObject) return false;
    // Even a read adds the slot when it is missing; it stays unset until something is written.
    RValue* slot = GlobalObject->GetOrAddSlot(varId);
    if (!slot) return false;
    // With create, a slot holding anything but an array, such as the number 5, gets a new array
    // first.
    if (create && RValue_Kind(slot) != VALUE_ARRAY) Array_MakeNew(slot, GlobalObject);
    return Variable_ReadSlot(GlobalObject, GlobalObject, slot, arrayIndex, out, create);
}

bool Variable_SetGlobal(int varId, int arrayIndex, RValue* value) {
    if (!GlobalObject) return false;
    GCContainerScope container(GlobalObject);
    RValue* slot = GlobalObject->GetOrAddSlot(varId);
    if (!slot) return false;
    const bool wasUnset = RValue_Kind(slot) == VALUE_UNSET;
    // Taken before the write, because storing a value may change the slot's flags. An existing
    // variable gets its old flags back; a newly set one gets 7.
    const uint32_t attributes = slot->flags;
    RValue_SetIndexed(slot, value, GlobalObject, arrayIndex);
    slot->flags = wasUnset ? 7u : attributes;
    return true;
}

// The global scope: the global object, then the objects linked behind it (each object's
// prototype is its link to the next scope).
bool Variable_GetScopeVariable(int varId, int arrayIndex, RValue* out) {
    RValue_Free(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    bool ok = false;
    int guard = 0;
    // The step limit ends the walk even if the links form a loop.
    for (TWObjectBase* obj = GlobalObject; obj && guard < 4096; obj = obj->prototype, ++guard) {
        if (!obj->variables && !obj->slots) continue;
        RValue* slot = obj->GetOrAddSlot(varId);
        if (!slot) continue;
        // Drops what the previous object's read left in the output before the next one is tried.
        RValue_Free(out);
        out->v64 = 0;
        out->flags = 0;
        out->kind = VALUE_UNSET;
        ok = Variable_ReadSlot(obj, obj, slot, arrayIndex, out, false);
        if (RValue_Kind(out) != VALUE_UNSET) return ok;
    }
    // Nothing set anywhere: a callable name still reads as its function.
    if (GlobalObject && Variable_GetGlobal(varId, arrayIndex, out, false, 0) && RValue_Kind(out) != VALUE_UNSET) return true;
    return false;
}

// Writes where the variable is already set: the first object along the chain with a set value,
// else the global object. If only the second object holds the name, that one changes and the
// global object gains no slot.
void Variable_SetScopeVariable(int varId, int arrayIndex, RValue* value) {
    TWObjectBase* target = nullptr;
    int guard = 0;
    for (TWObjectBase* obj = GlobalObject; obj && guard < 4096; obj = obj->prototype, ++guard) {
        if (!obj->variables && !obj->slots) continue;
        // Looks without adding, unlike the scope read, so the search leaves no empty slots behind.
        RValue* slot = obj->OwnSlot(varId);
        if (slot && RValue_Kind(slot) != VALUE_UNSET) {
            target = obj;
            break;
        }
    }
    if (!target) target = GlobalObject;
    if (!target) return;
    GCContainerScope container(target);
    RValue* slot = target->GetOrAddSlot(varId);
    if (!slot) return;
    const bool wasUnset = RValue_Kind(slot) == VALUE_UNSET;
    const uint32_t attributes = slot->flags;
    RValue_SetIndexed(slot, value, target, arrayIndex);
    slot->flags = wasUnset ? 7u : attributes;
}

// ---- globalvar flags ------------------------------------------------------------------------------
void Variable_InitGlobalVarFlags() {
    // Starting again discards the old table with its marks.
    MemoryManager::Free(g_GlobalVarFlags);
    g_GlobalVarFlags = static_cast<uint8_t*>(MemoryManager::Alloc(10000, __FILE__, __LINE__, true));
    // Covers ids 100000 to 109999. If the allocation fails the count is 0, so no id reads as
    // marked and the first mark tries to allocate again.
    g_GlobalVarFlagCount = g_GlobalVarFlags ? 10000 : 0;
}

bool Variable_IsGlobalVar(int varId) {
    // Subtracted in 64 bits, since a very negative id would overflow an int.
    const int64_t i = static_cast<int64_t>(varId) - 100000;
    return i >= 0 && i < g_GlobalVarFlagCount && g_GlobalVarFlags[i] != 0;
}

void Variable_MarkGlobalVar(int varId) {
    const int64_t i = static_cast<int64_t>(varId) - 100000;
    if (i < 0) return;
    // Sizes go up in whole thousands: id 110000 gives i = 10000, one past the first table, and
    // wanted becomes 11000.
    if (i >= g_GlobalVarFlagCount) {
        // Grow to cover this id, whatever its distance from the end.
        const int64_t wanted = ((i + 1 + 999) / 1000) * 1000;
        if (wanted > 0x7FFFFFFF) return;
        void* block = MemoryManager::ReAlloc(g_GlobalVarFlags, static_cast<int>(wanted), __FILE__, __LINE__);
        // The mark is dropped, while the table pointer and count stay as they were.
        if (!block) return;
        g_GlobalVarFlags = static_cast<uint8_t*>(block);
        // Only the added bytes are cleared; left as they came, they could read as marked ids.
        std::memset(g_GlobalVarFlags + g_GlobalVarFlagCount, 0, static_cast<size_t>(wanted - g_GlobalVarFlagCount));
        g_GlobalVarFlagCount = static_cast<int>(wanted);
    }
    g_GlobalVarFlags[i] = 1;
}

int Variable_GlobalVarFlagCount() { return g_GlobalVarFlagCount; }

// This is the live table, to be read with the count above; growing, replacing or freeing it makes
// the pointer stale.
const uint8_t* Variable_GlobalVarFlagData() { return g_GlobalVarFlags; }

bool Variable_ReplaceGlobalVarFlags(const uint8_t* flags, int count) {
    uint8_t* table = nullptr;
    if (count > 0) {
        // The copy is made before the old table is freed, so a failed allocation keeps the old
        // marks and flags may even point into the current table. A count of 0 or less leaves no
        // table at all.
        table = static_cast<uint8_t*>(MemoryManager::Alloc(count, __FILE__, __LINE__, false));
        if (!table) return false;
        std::memcpy(table, flags, static_cast<size_t>(count));
    }
    MemoryManager::Free(g_GlobalVarFlags);
    g_GlobalVarFlags = table;
    g_GlobalVarFlagCount = count > 0 ? count : 0;
    return true;
}
