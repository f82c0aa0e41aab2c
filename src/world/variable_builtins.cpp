#include "world/variable_builtins.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtin_variables.h"
#include "script/builtins_misc.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/variables.h"
#include "world/event_lists.h"

namespace {

constexpr int kWhole = ARRAY_INDEX_NO_INDEX;

// What a name resolves to: its built-in id and its id in the script name map (-1 when absent).
struct NameIds {
    int builtIn;
    int script;
};

// Names resolved lately, in slots chosen by the text's address (a script string passed again
// keeps its address). A slot answers only for the same address, equal text and unchanged name
// maps, so an address reused for another text, or a name added since, resolves afresh.
// Touched only by the thread running scripts.
struct NameSlot {
    const char* address = nullptr;
    std::string text;
    uint32_t builtInGeneration = 0;
    uint32_t scriptGeneration = 0;
    NameIds ids{-1, -1};
};
constexpr int kNameSlotBits = 8;
NameSlot g_NameSlots[size_t{1} << kNameSlotBits];

NameIds Resolve(const char* name) {
    if (!name) return {-1, -1};
    const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull;
    NameSlot& slot = g_NameSlots[mixed >> (64 - kNameSlotBits)];
    const uint32_t builtInGeneration = Variable_BuiltInGeneration();
    const uint32_t scriptGeneration = Code_Variable_NameGeneration();
    if (slot.address == name && slot.builtInGeneration == builtInGeneration &&
        slot.scriptGeneration == scriptGeneration && slot.text == name)
        return slot.ids;
    slot.ids = {Variable_FindBuiltIn(name), Code_Variable_LookupId(name)};
    slot.address = name;
    slot.text = name;
    slot.builtInGeneration = builtInGeneration;
    slot.scriptGeneration = scriptGeneration;
    return slot.ids;
}

int ScriptId(const char* name) { return Resolve(name).script; }

// Built-in id first, else the script id; -1 when the name is neither.
int LookupId(const char* name, bool* builtIn) {
    const NameIds ids = Resolve(name);
    *builtIn = ids.builtIn >= 0;
    return ids.builtIn >= 0 ? ids.builtIn : ids.script;
}

// Built-in id first, else the script id, given one when the name has none yet.
int FindAllocId(const char* name) {
    const NameIds ids = Resolve(name);
    if (ids.builtIn >= 0) return ids.builtIn;
    return ids.script >= 0 ? ids.script : Code_Variable_FindAlloc(nullptr, name);
}

bool IsInstance(const TWObjectBase* obj) { return obj && obj->objectKind == OBJECT_KIND_INSTANCE; }

// A struct value names its object; a number is resolved as an instance target and the first
// instance found is used.
TWObjectBase* Target(RValue* args, int argc, CInstance* self, CInstance* other) {
    RValue* v = Builtin_Arg(args, argc, 0);
    if (RValue_Kind(v) == VALUE_OBJECT) return v->pObj;
    InstanceIterator it;
    it.Init(TWGI32(args, 0), Builtin_Object(self), Builtin_Object(other));
    return Builtin_Object(it.Current());
}

bool IsSet(const RValue* v) { return RValue_Kind(v) != VALUE_UNSET; }

bool ReadHolds(TWObjectBase* obj, int id) {
    RValue v;
    RValue_SetUndefined(&v);
    const bool ok = Variable_GetValue(obj, id, kWhole, &v, false, 0) && IsSet(&v);
    RValue_Free(&v);
    return ok;
}

bool OwnHolds(TWObjectBase* obj, int id) {
    const RValue* cell = obj->OwnSlot(id);
    if (cell && IsSet(cell)) return true;
    if (!obj->prototype) return false;
    cell = obj->prototype->OwnSlot(id);
    return cell && IsSet(cell);
}

bool ObjectHas(TWObjectBase* obj, const char* name) {
    bool builtIn = false;
    const int id = LookupId(name, &builtIn);
    if (id < 0) return false;
    if (IsInstance(obj)) return ReadHolds(obj, id);
    if (OwnHolds(obj, id)) return true;
    if (!builtIn) return false;
    const int scriptId = ScriptId(name);
    return scriptId >= 0 && OwnHolds(obj, scriptId);
}

void EndUnsetAsUndefined(RValue& result) {
    if (!IsSet(&result)) RValue_SetUndefined(&result);
}

// ---- global ---------------------------------------------------------------------------------------
void F_GlobalExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Builtin_SetBool(result, false);
    bool builtIn = false;
    const int id = LookupId(TWGS(args, 0), &builtIn);
    if (id >= 0 && GlobalObject) Builtin_SetBool(result, ReadHolds(GlobalObject, id));
}

void F_GlobalGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Builtin_SetUndefined(result);
    bool builtIn = false;
    const int id = LookupId(TWGS(args, 0), &builtIn);
    if (builtIn && id < Variable_InstanceBuiltInCount()) return;
    if (id < 0 || !GlobalObject) return;
    result.kind = VALUE_UNSET;
    Variable_GetValue(GlobalObject, id, kWhole, &result, false, 0);
    EndUnsetAsUndefined(result);
}

void F_GlobalSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = TWGS(args, 0);
    RValue* value = Builtin_Arg(args, argc, 1);
    const int b = Resolve(name).builtIn;
    if (b >= 0) {
        if (b >= Variable_InstanceBuiltInCount() && GlobalObject) Variable_SetValue(GlobalObject, b, kWhole, value);
        return;
    }
    Variable_SetGlobal(Code_Variable_FindAlloc(nullptr, name), kWhole, value);
}

// ---- instances and structs ---------------------------------------------------------------------------
void F_Exists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    Builtin_SetBool(result, false);
    const char* name = TWGS(args, 1);
    RValue* target = Builtin_Arg(args, argc, 0);
    if (RValue_Kind(target) == VALUE_OBJECT) {
        Builtin_SetBool(result, target->pObj && ObjectHas(target->pObj, name));
        return;
    }
    InstanceIterator it;
    it.Init(TWGI32(args, 0), Builtin_Object(self), Builtin_Object(other));
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) {
        TWObjectBase* obj = Builtin_Object(inst);
        if (IsInstance(obj) && (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) continue;
        if (ObjectHas(obj, name)) {
            Builtin_SetBool(result, true);
            return;
        }
    }
}

void F_Get(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    Builtin_SetUndefined(result);
    TWObjectBase* obj = Target(args, argc, self, other);
    if (!obj) return;
    bool builtIn = false;
    const int id = LookupId(TWGS(args, 1), &builtIn);
    if (id < 0) return;
    result.kind = VALUE_UNSET;
    if (obj == GlobalObject || id <= Variable_InstanceBuiltInCount()) {
        Variable_GetValue(obj, id, kWhole, &result, false, 0);
    } else {
        TWObjectBase* owner = obj;
        RValue* cell = obj->OwnSlot(id);
        if (!cell && obj->prototype) {
            owner = obj->prototype;
            cell = owner->OwnSlot(id);
        }
        if (cell) Variable_ReadSlot(owner, owner, cell, kWhole, &result, false);
    }
    EndUnsetAsUndefined(result);
}

enum class SetResult { kNone, kPre, kPost };

void Set(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, SetResult mode) {
    const char* name = TWGS(args, 1);
    if (std::strncmp(name, "@@", 2) == 0) Code_RuntimeError("illegal to use internal names (names that start with @@)");
    TWObjectBase* obj = Target(args, argc, self, other);
    if (!obj) return;
    RValue* value = Builtin_Arg(args, argc, 2);
    const int id = FindAllocId(name);
    if (id < 0) return;
    if (obj != GlobalObject && id > Variable_InstanceBuiltInCount()) {
        RValue* cell = obj->GetOrAddVar(id);
        if (!cell) return;
        if (mode == SetResult::kPost) {
            Builtin_SetCopy(result, cell);
            EndUnsetAsUndefined(result);  // a new slot holds "unset", which scripts never see
        }
        GCContainerScope container(obj);
        RValue_SetIndexed(cell, value, obj, kWhole);
    } else {
        if (mode == SetResult::kPost) {
            Builtin_SetUndefined(result);
            Variable_GetValue(obj, id, kWhole, &result, false, 0);
            EndUnsetAsUndefined(result);
        }
        Variable_SetValue(obj, id, kWhole, value);
    }
    if (mode == SetResult::kPre) Builtin_SetCopy(result, value);
}

void F_Set(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) { Set(r, s, o, argc, a, SetResult::kNone); }
void F_SetPre(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) { Set(r, s, o, argc, a, SetResult::kPre); }
void F_SetPost(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) { Set(r, s, o, argc, a, SetResult::kPost); }

void F_GetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    TWObjectBase* obj = Target(args, argc, self, other);
    if (!array || !obj) return;
    struct Names {
        RefDynamicArrayOfRValue* array;
        int next;
    } names{array, 0};
    if (!array->Resize(obj->VariableCount())) return;
    obj->ForEachVariable(
        [](void* user, int varId, RValue*) {
            auto* n = static_cast<Names*>(user);
            if (n->next >= n->array->length) return;
            RValue_SetString(&n->array->elements[n->next++], Code_Variable_GetName(nullptr, 0, varId));
        },
        &names);
}

void F_NamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    TWObjectBase* obj = Target(args, argc, self, other);
    Builtin_SetReal(result, obj ? obj->VariableCount() : -1);
}

void F_Remove(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    TWObjectBase* obj = Target(args, argc, self, other);
    if (!obj) return;
    const char* name = TWGS(args, 1);
    bool builtIn = false;
    const int id = LookupId(name, &builtIn);
    if (id < 0) return;
    if (obj->RemoveVar(id) || !builtIn) return;
    const int scriptId = ScriptId(name);
    if (scriptId >= 0) obj->RemoveVar(scriptId);
}

struct Row {
    const char* name;
    TRoutine routine;
};

const Row kRows[] = {
    {"variable_global_exists", F_GlobalExists},
    {"variable_global_get", F_GlobalGet},
    {"variable_global_set", F_GlobalSet},
    {"variable_instance_exists", F_Exists},
    {"variable_instance_get", F_Get},
    {"variable_instance_set", F_Set},
    {"variable_instance_get_names", F_GetNames},
    {"variable_instance_names_count", F_NamesCount},
    {"variable_struct_exists", F_Exists},
    {"variable_struct_get", F_Get},
    {"variable_struct_set", F_Set},
    {"variable_struct_set_pre", F_SetPre},
    {"variable_struct_set_post", F_SetPost},
    {"variable_struct_get_names", F_GetNames},
    {"variable_struct_names_count", F_NamesCount},
    {"variable_struct_remove", F_Remove},
};

}  // namespace

void VariableBuiltins_Provide() {
    for (const Row& row : kRows) Misc_ProvideBuiltin(row.name, row.routine);
}
