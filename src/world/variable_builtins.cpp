#include "world/variable_builtins.h"

#include <cstdint>
#include <cstring>

#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtin_variables.h"
#include "script/builtins_misc.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/variable_map.h"
#include "script/variables.h"
#include "world/event_lists.h"

namespace {

constexpr int kWhole = ARRAY_INDEX_NO_INDEX;

// What a name resolves to: its built-in id and its id in the script name map (-1 when absent).
struct NameIds {
    int builtIn;
    int script;
};

// A name argument: its text and its length in bytes before the terminator.
struct Name {
    const char* text;
    size_t length;
};

// TWGS's reading of the name argument, with its errors and the texts it makes of numbers and
// structs; kept out of line, apart from the common string case.
[[gnu::noinline]] Name NameThroughTWGS(RValue* args, int index) {
    const char* text = TWGS(args, index);
    return {text, text ? std::strlen(text) : 0};
}

// The name argument at `index`, read as TWGS reads it. A string value's text and length are
// taken from the value itself, so the common call costs no call and no pass over the text.
// A value's text may hold a zero byte before its length: the name is still the text before
// the first zero, and the cache below, which compares `length` bytes, only ever matches the
// same bytes and so the same name.
[[gnu::always_inline]] inline Name NameArg(RValue* args, int index) {
    if (args && (CurrentFunctionArgCount < 0 || index < CurrentFunctionArgCount)) {
        const RValue* v = &args[index];
        if (RValue_Kind(v) == VALUE_STRING) {
            const RefString* s = v->pRefString;
            if (s && s->text && s->length >= 0 && s->text[s->length] == '\0')
                return {s->text, static_cast<size_t>(s->length)};
        }
    }
    return NameThroughTWGS(args, index);
}

// Names resolved lately, in four-way sets chosen by the text's address (a script string
// passed again keeps its address). An entry answers only for the same address, equal text
// and unchanged name maps, so an address reused for another text, or a name added since,
// resolves afresh. Four ways keep a few hot names whose addresses share a set from evicting
// each other on every call. An entry fills one cache line, its text included; a name too
// long for it is resolved on every call. Touched only by the thread running scripts.
constexpr size_t kNameTextBytes = 36;  // the text and its terminator
struct alignas(64) NameSlot {
    const char* address = nullptr;
    uint32_t length = 0;
    uint32_t builtInGeneration = 0;
    uint32_t scriptGeneration = 0;
    NameIds ids{-1, -1};
    char text[kNameTextBytes] = {};
};
static_assert(sizeof(NameSlot) == 64, "an entry fills one cache line");
constexpr int kNameSetBits = 6;
constexpr int kNameWays = 4;
constexpr size_t kNameSets = size_t{1} << kNameSetBits;
NameSlot g_NameSlots[kNameSets * kNameWays];
uint8_t g_NameVictims[kNameSets];  // per set, the way the next miss replaces

template <typename T>
T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the n bytes at a and b are equal, n >= 1, both readable for exactly n bytes. Names
// are short, so words are compared in line (the last one overlapping the one before) rather
// than through a call.
inline bool SameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        if (n <= 16)
            return ((Load<uint64_t>(a) ^ Load<uint64_t>(b)) | (Load<uint64_t>(a + n - 8) ^ Load<uint64_t>(b + n - 8))) == 0;
        for (size_t i = 0; i + 8 < n; i += 8)
            if (Load<uint64_t>(a + i) != Load<uint64_t>(b + i)) return false;
        return Load<uint64_t>(a + n - 8) == Load<uint64_t>(b + n - 8);
    }
    if (n >= 4) return Load<uint32_t>(a) == Load<uint32_t>(b) && Load<uint32_t>(a + n - 4) == Load<uint32_t>(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Resolves the name afresh into the set's entry for the same address, else the set's next
// victim, so that no two entries of a set share an address.
[[gnu::noinline]] NameIds ResolveMiss(Name name, size_t set) {
    const NameIds ids{Variable_FindBuiltIn(name.text), Code_Variable_LookupId(name.text)};
    if (name.length >= kNameTextBytes) return ids;
    const size_t first = set * kNameWays;
    size_t entry = first + g_NameVictims[set];
    for (size_t e = first; e < first + kNameWays; ++e)
        if (g_NameSlots[e].address == name.text) entry = e;
    if (entry == first + g_NameVictims[set]) g_NameVictims[set] = static_cast<uint8_t>((g_NameVictims[set] + 1) % kNameWays);
    NameSlot& slot = g_NameSlots[entry];
    slot.address = name.text;
    slot.length = static_cast<uint32_t>(name.length);
    std::memcpy(slot.text, name.text, name.length + 1);
    slot.builtInGeneration = Variable_BuiltInGeneration();
    slot.scriptGeneration = Code_Variable_NameGeneration();
    slot.ids = ids;
    return ids;
}

// The entry for the text's address holds the answer while its length, text and the name
// maps' generations are still those it was made with. Compares the terminators too: both
// texts have one at `length`.
[[gnu::always_inline]] inline NameIds Resolve(Name name) {
    if (!name.text) return {-1, -1};
    const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name.text)) * 0x9E3779B97F4A7C15ull;
    const size_t set = static_cast<size_t>(mixed >> (64 - kNameSetBits));
    const NameSlot* slot = &g_NameSlots[set * kNameWays];
    for (const NameSlot* end = slot + kNameWays; slot->address != name.text;)
        if (++slot == end) return ResolveMiss(name, set);
    if (slot->length == name.length && SameBytes(slot->text, name.text, name.length + 1) &&
        slot->builtInGeneration == Variable_BuiltInGeneration() && slot->scriptGeneration == Code_Variable_NameGeneration())
        return slot->ids;
    return ResolveMiss(name, set);
}

int ScriptId(Name name) { return Resolve(name).script; }

// Built-in id first, else the script id; -1 when the name is neither.
int LookupId(Name name, bool* builtIn) {
    const NameIds ids = Resolve(name);
    *builtIn = ids.builtIn >= 0;
    return ids.builtIn >= 0 ? ids.builtIn : ids.script;
}

// Built-in id first, else the script id, given one when the name has none yet.
int FindAllocId(Name name) {
    const NameIds ids = Resolve(name);
    if (ids.builtIn >= 0) return ids.builtIn;
    return ids.script >= 0 ? ids.script : Code_Variable_FindAlloc(nullptr, name.text);
}

// Builtin_Arg without a call for the arguments the call was given.
inline RValue* ArgAt(RValue* args, int argc, int i) { return args && i >= 0 && i < argc ? &args[i] : Builtin_Arg(args, argc, i); }

// Builtin_SetUndefined, inline.
void SetUndefined(RValue& result) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
}

// Whole-value reads and writes of a struct's cell. The common cell holds neither an array nor
// a property object, and the common value is neither an array nor an object: for them the
// indexed access comes down to a plain copy, and the holder and container it records for the
// access are read only by array copies, array makes, write barriers and property calls, which
// such a copy never reaches. Every other case goes through the indexed access itself.
bool PlainCell(const RValue* cell) {
    switch (RValue_Kind(cell)) {
    case VALUE_ARRAY: return false;
    case VALUE_OBJECT: return !RValue_IsProperty(cell);
    default: return true;
    }
}

void ReadCell(TWObjectBase* owner, RValue* cell, RValue& result) {
    if (PlainCell(cell)) {
        RValue_Copy(&result, cell);
        return;
    }
    Variable_ReadSlot(owner, owner, cell, kWhole, &result, false);
}

void WriteCell(TWObjectBase* obj, RValue* cell, RValue* value) {
    const uint32_t old = RValue_Kind(cell), kind = RValue_Kind(value);
    const bool plainOld = old != VALUE_ARRAY && old != VALUE_OBJECT && !(old == VALUE_PTR && (cell->flags & RVALUE_OWNED));
    if (plainOld && kind != VALUE_ARRAY && kind != VALUE_OBJECT) {
        if (cell == value) return;
        RValue_Free(cell);
        RValue_SetUndefined(cell);
        RValue_Copy(cell, value);
        return;
    }
    GCContainerScope container(obj);
    RValue_SetIndexed(cell, value, obj, kWhole);
}

bool IsInstance(const TWObjectBase* obj) { return obj && obj->objectKind == OBJECT_KIND_INSTANCE; }

[[gnu::noinline]] TWObjectBase* FirstInstance(RValue* args, CInstance* self, CInstance* other) {
    InstanceIterator it;
    it.Init(TWGI32(args, 0), Builtin_Object(self), Builtin_Object(other));
    return it.CurrentObject();
}

// A struct value names its object; a number is resolved as an instance target and the first
// object found is used (for -5 the global object).
[[gnu::always_inline]] inline TWObjectBase* Target(RValue* args, int argc, CInstance* self, CInstance* other) {
    RValue* v = ArgAt(args, argc, 0);
    if (RValue_Kind(v) == VALUE_OBJECT) return v->pObj;
    return FirstInstance(args, self, other);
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

bool ObjectHas(TWObjectBase* obj, Name name) {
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
    const int id = LookupId(NameArg(args, 0), &builtIn);
    if (id >= 0 && GlobalObject) Builtin_SetBool(result, ReadHolds(GlobalObject, id));
}

void F_GlobalGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Builtin_SetUndefined(result);
    bool builtIn = false;
    const int id = LookupId(NameArg(args, 0), &builtIn);
    if (builtIn && id < Variable_InstanceBuiltInCount()) return;
    if (id < 0 || !GlobalObject) return;
    result.kind = VALUE_UNSET;
    Variable_GetValue(GlobalObject, id, kWhole, &result, false, 0);
    EndUnsetAsUndefined(result);
}

void F_GlobalSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const Name name = NameArg(args, 0);
    RValue* value = Builtin_Arg(args, argc, 1);
    const int b = Resolve(name).builtIn;
    if (b >= 0) {
        if (b >= Variable_InstanceBuiltInCount() && GlobalObject) Variable_SetValue(GlobalObject, b, kWhole, value);
        return;
    }
    Variable_SetGlobal(Code_Variable_FindAlloc(nullptr, name.text), kWhole, value);
}

// ---- instances and structs ---------------------------------------------------------------------------
void F_Exists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    Builtin_SetBool(result, false);
    const Name name = NameArg(args, 1);
    RValue* target = Builtin_Arg(args, argc, 0);
    if (RValue_Kind(target) == VALUE_OBJECT) {
        Builtin_SetBool(result, target->pObj && ObjectHas(target->pObj, name));
        return;
    }
    InstanceIterator it;
    it.Init(TWGI32(args, 0), Builtin_Object(self), Builtin_Object(other));
    for (TWObjectBase* obj = it.CurrentObject(); obj; it.Next(), obj = it.CurrentObject()) {
        if (IsInstance(obj) && (static_cast<CInstance*>(obj)->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)))
            continue;
        if (ObjectHas(obj, name)) {
            Builtin_SetBool(result, true);
            return;
        }
    }
}

void F_Get(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetUndefined(result);
    TWObjectBase* obj = Target(args, argc, self, other);
    if (!obj) return;
    bool builtIn = false;
    const int id = LookupId(NameArg(args, 1), &builtIn);
    if (id < 0) return;
    result.kind = VALUE_UNSET;
    if (obj == GlobalObject || id <= Variable_InstanceBuiltInCount()) {
        Variable_GetValue(obj, id, kWhole, &result, false, 0);
    } else {
        TWObjectBase* owner = obj;
        RValue* cell = VariableMap_OwnSlot(obj, id);
        if (!cell && obj->prototype) {
            owner = obj->prototype;
            cell = VariableMap_OwnSlot(owner, id);
        }
        if (cell) ReadCell(owner, cell, result);
    }
    EndUnsetAsUndefined(result);
}

enum class SetResult { kNone, kPre, kPost };

void Set(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, SetResult mode) {
    const Name name = NameArg(args, 1);
    if (std::strncmp(name.text, "@@", 2) == 0) Code_RuntimeError("illegal to use internal names (names that start with @@)");
    TWObjectBase* obj = Target(args, argc, self, other);
    if (!obj) return;
    RValue* value = ArgAt(args, argc, 2);
    const int id = FindAllocId(name);
    if (id < 0) return;
    if (obj != GlobalObject && id > Variable_InstanceBuiltInCount()) {
        RValue* cell = VariableMap_Find(obj->variables, id);
        if (!cell) cell = obj->GetOrAddVar(id);
        if (!cell) return;
        if (mode == SetResult::kPost) {
            Builtin_SetCopy(result, cell);
            EndUnsetAsUndefined(result);  // a new slot holds "unset", which scripts never see
        }
        WriteCell(obj, cell, value);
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
    const Name name = NameArg(args, 1);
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
