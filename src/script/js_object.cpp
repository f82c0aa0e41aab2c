/*
 * Gives script objects JavaScript-style properties: a property is an RValue whose flags hold its
 * attributes, and an accessor is an object value with a getter and a setter cell. Reads walk the
 * prototype chain in JS_Get through getOwnProperty callbacks, and JS_GetValue also runs getters.
 * Writes through JS_Put first decide whether they are allowed, then run a setter or hand on a
 * descriptor to be stored. Arguments objects replace the read callback and keep their elements in
 * a separate holder. LastingPrototype entries form one global list so that they can be reset
 * together.
 */
#include "script/js_object.h"

#include <cstring>
#include <new>
#include <vector>

#include "script/gc.h"
#include "script/js_convert.h"
#include "script/js_function.h"
#include "script/script_objects.h"
#include "script/runtime_error.h"
#include "script/variables.h"

TWObjectBase* g_JSObjectPrototype = nullptr;
TWObjectBase* g_JSFunctionPrototype = nullptr;

namespace {

// Prototype chains are acyclic; the bound only keeps a corrupted one from hanging.
constexpr int kMaxChain = 10000;

// Variable slot of the arguments object that holds its element holder.
constexpr int kArgumentsHolderSlot = 1;

// Overwrites without releasing, so the cell must be raw, already freed or a borrowed view; SetBool
// below frees first.
void SetUnset(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

void SetBool(RValue* v, bool b) {
    RValue_Free(v);
    v->val = b ? 1.0 : 0.0;
    v->flags = 0;
    v->kind = VALUE_BOOL;
}

// An own slot by id without creating it: the dense array when the id falls inside it,
// else the variable map.
RValue* OwnSlot(TWObjectBase* obj, int id) {
    if (id < 0) return nullptr;
    if (obj->slots && static_cast<uint32_t>(id) < obj->slotCapacity) return &obj->slots[id];
    if (!obj->variables) return nullptr;
    return obj->FindVar(id);
}

bool IsClass(const TWObjectBase* obj, const char* name) {
    return obj->className && std::strcmp(obj->className, name) == 0;
}

// Decimal digits only (the empty name counts); the value saturates instead of wrapping.
bool DigitsOnly(const char* name, int64_t* value) {
    int64_t v = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // "12" goes 1, then 12. Once v reaches 2^40 further digits are only checked, not added, so
        // v stays below 10 * 2^40 and a huge number still compares above any 32-bit slot count.
        if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
}

TWObjectBase* ArgumentsHolder(TWObjectBase* obj) {
    RValue* cell = OwnSlot(obj, kArgumentsHolderSlot);
    return cell && RValue_Kind(cell) == VALUE_OBJECT ? cell->pObj : nullptr;
}

template <typename Fn>
Fn FindCallback(TWObjectBase* obj, Fn TWObjectBase::*member) {
    // An object's own callback comes first, then the nearest one on its prototype chain; the
    // callers still pass the original object to it.
    for (int depth = 0; obj && depth < kMaxChain; obj = obj->prototype, ++depth)
        if (obj->*member) return obj->*member;
    return nullptr;
}

}  // namespace

int JS_VariableFindAlloc(const char* name) { return name ? Code_Variable_FindAlloc(nullptr, name) : -1; }

int JS_VariableLookup(const char* name) { return name ? Code_Variable_Lookup(nullptr, name) : -1; }

// ---- plain objects ----------------------------------------------------------------------------------

namespace {

void InitWith(TWObjectBase* obj, TWObjectBase* prototype) {
    obj->getOwnProperty = &JS_GetOwnProperty;
    obj->deleteProperty = &JS_DeleteProperty;
    obj->defineOwnProperty = &JS_DefineOwnProperty;
    obj->flags |= OBJECT_FLAG_EXTENSIBLE;
    obj->className = "Object";
    obj->prototype = prototype;
    if (prototype) GC_WriteBarrier(obj, prototype);
}

}  // namespace

void JS_InitObject(TWObjectBase* obj) { InitWith(obj, g_JSObjectPrototype); }

TWObjectBase* JS_NewObject() {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (obj) JS_InitObject(obj);
    return obj;
}

void JS_InitPlainObject(TWObjectBase* obj) {
    // Made on the first call and kept until the program ends, so plain objects share one prototype
    // that does not depend on g_JSObjectPrototype.
    static LastingPrototype shared("[[Object]]");
    InitWith(obj, shared.Get());
}

TWObjectBase* JS_NewPlainObject() {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (obj) JS_InitPlainObject(obj);
    return obj;
}

namespace {

// Every lasting prototype made so far, newest first. Main thread only: they are made on first
// use by the script engine.
constinit LastingPrototype* g_lastingPrototypes = nullptr;

// A cell holding the shared "toString" lets go of it without releasing it.
void ForgetShared(RValue* cell, const CScriptRef* shared) {
    if (cell && RValue_Kind(cell) == VALUE_OBJECT && cell->pObj == shared) {
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNSET;
    }
}

void CollectId(void* user, int varId, RValue*) { static_cast<std::vector<int>*>(user)->push_back(varId); }

}  // namespace

LastingPrototype::LastingPrototype(const char* className) : className_(className), next_(g_lastingPrototypes) {
    // The list keeps a raw pointer, so a LastingPrototype has to outlive every walk of the list,
    // as the function-local static above does.
    g_lastingPrototypes = this;
}

void LastingPrototype::Reset() {
    if (!object_) return;
    // Ids are gathered first because the loop below removes variables, which must not happen while
    // the map is being walked.
    std::vector<int> ids;
    object_->ForEachVariable(&CollectId, &ids);
    for (int id : ids) {
        RValue* cell = object_->FindVar(id);
        if (id == filedUnder_ && cell && RValue_Kind(cell) == VALUE_OBJECT && cell->pObj == toString_) continue;
        // The cell may be another name a script gave to the shared function; letting go of it
        // first keeps RemoveVar from releasing the function.
        ForgetShared(cell, toString_);
        object_->RemoveVar(id);
        if (id == filedUnder_) filedUnder_ = -1;
    }
    Get();  // files "toString" again when a script had replaced it
}

bool JS_IsLastingPrototype(const TWObjectBase* obj) {
    if (!obj) return false;
    for (const LastingPrototype* p = g_lastingPrototypes; p; p = p->Next())
        if (p->Object() == obj) return true;
    return false;
}

void JS_ResetLastingPrototypes() {
    for (LastingPrototype* p = g_lastingPrototypes; p; p = p->Next()) p->Reset();
}

TWObjectBase* LastingPrototype::Get() {
    if (!object_) {
        object_ = new (std::nothrow) TWObjectBase(0, VALUE_UNSET);
        if (!object_) return nullptr;
        object_->className = className_;
        object_->flags |= OBJECT_FLAG_EXTENSIBLE;
        object_->getOwnProperty = &JS_GetOwnProperty;
    }
    // The function lives as long as the prototype, so it is kept out of the collector's table.
    if (!toString_) {
        toString_ = ScriptRef_CreateNative(F_Struct_DefaultToString, "toString");
        if (!toString_) return object_;
        if (toString_->gcSlot >= 0) {
            GCSlotTable_Release(&g_GCSlotTable, toString_->gcSlot);
            toString_->gcSlot = -1;
            toString_->generation = 0;
        }
    }
    const int id = Code_Variable_Lookup(nullptr, "toString");
    // The id of "toString" may differ from the one used last time. If the function was filed under
    // 12 and the name now has id 40, cell 12 lets go of the pointer and the function is added
    // under 40.
    if (id < 0 || id != filedUnder_) {
        // The function is shared, not owned by the cell.
        if (filedUnder_ >= 0) ForgetShared(object_->FindVar(filedUnder_), toString_);
        TWObjectBase::AddObject(object_, "toString", toString_, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
        filedUnder_ = Code_Variable_Lookup(nullptr, "toString");
    }
    return object_;
}

// ---- slot kinds ------------------------------------------------------------------------------------

bool JS_IsUnsetOrUndefined(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    return k == VALUE_UNSET || k == VALUE_UNDEFINED;
}

bool JS_IsAccessor(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == OBJECT_KIND_ACCESSOR;
}

bool JS_IsDataDescriptor(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    if (k == VALUE_UNSET) return false;
    if (k != VALUE_OBJECT) return true;
    return !JS_IsAccessor(v);
}

bool JS_SameValue(const RValue* a, const RValue* b) {
    const uint32_t k = RValue_Kind(a);
    // Kinds must match before values are compared, so a real 1 and an int32 1 are not the same.
    if (k != RValue_Kind(b) || k > VALUE_NULL) return false;
    switch (k) {
    case VALUE_REAL: return a->val == b->val;  // NaN is never the same
    case VALUE_INT32: return a->v32 == b->v32;
    case VALUE_INT64: return a->v64 == b->v64;
    case VALUE_STRING: return std::strcmp(RValue_StringText(a), RValue_StringText(b)) == 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
    }
}

TWObjectBase* JS_NewAccessor(TWObjectBase* getter, TWObjectBase* setter) {
    TWObjectBase* acc = Object_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, true);
    if (!acc) return nullptr;
    TWObjectBase* halves[2] = {getter, setter};
    for (int i = 0; i < 2; ++i) {
        RValue* cell = acc->GetOrAddSlot(i);
        if (!cell) continue;
        RValue_Free(cell);
        SetUnset(cell);
        // A missing half stays unset, which is what JS_GetValue and JS_Put test for.
        if (!halves[i]) continue;
        cell->pObj = halves[i];
        cell->kind = VALUE_ACCESSOR;
        GC_WriteBarrier(acc, halves[i]);
    }
    return acc;
}

// ---- callbacks -----------------------------------------------------------------------------------------

void JS_GetOwnProperty(TWObjectBase* obj, RValue* out, const char* name) {
    SetUnset(out);
    if (!obj->variables) return;
    const int id = JS_VariableFindAlloc(name);
    if (id < 0) return;
    // A bitwise view: no reference is taken, so out must not be freed and is good only until the
    // cell changes.
    if (RValue* cell = obj->FindVar(id)) std::memcpy(out, cell, sizeof(RValue));
}

void JS_CallGetOwnProperty(TWObjectBase* obj, RValue* out, const char* name) {
    GetOwnPropertyFn fn = FindCallback(obj, &TWObjectBase::getOwnProperty);
    if (fn) fn(obj, out, name);
    else SetUnset(out);
}

int JS_CallDefineOwnProperty(TWObjectBase* obj, const char* name, RValue* descriptor, bool throwOnError) {
    DefineOwnPropertyFn fn = FindCallback(obj, &TWObjectBase::defineOwnProperty);
    return fn ? fn(obj, name, descriptor, throwOnError) : JS_DefineOwnProperty(obj, name, descriptor, throwOnError);
}

void JS_CallDeleteProperty(TWObjectBase* obj, RValue* out, const char* name, bool strict) {
    DeletePropertyFn fn = FindCallback(obj, &TWObjectBase::deleteProperty);
    // With no callback on the chain nothing is removed and the answer is still true.
    if (fn) fn(obj, out, name, strict);
    else SetBool(out, true);
}

void JS_Get(TWObjectBase* obj, RValue* out, const char* name) {
    RValue_SetUndefined(out);
    for (int depth = 0; obj && depth < kMaxChain; obj = obj->prototype, ++depth) {
        JS_CallGetOwnProperty(obj, out, name);
        if (RValue_Kind(out) != VALUE_UNSET) return;  // an own undefined stops the search too
    }
    // Unset tells the caller that no object on the chain has the property, as opposed to one that
    // holds undefined. An accessor is handed back without being run.
    SetUnset(out);
}

int JS_GetValue(TWObjectBase* obj, RValue* out, const char* name) {
    RValue found;
    JS_Get(obj, &found, name);
    if (JS_IsAccessor(&found)) {
        RValue* getter = found.pObj->GetOrAddSlot(0);
        // The getter is given obj, where the read began, even if the accessor was found on a
        // prototype, and its status is passed on. An accessor without a getter reads as undefined.
        if (getter && !JS_IsUnsetOrUndefined(getter)) return JS_AccessorGet(obj, out, &found);
        RValue_Free(out);
        RValue_SetUndefined(out);
        return 0;
    }
    RValue_Copy(out, &found);
    return 0;
}

int JS_DefineOwnProperty(TWObjectBase* obj, const char* name, RValue* descriptor, bool throwOnError) {
    GCContainerScope container(obj);
    // The status is 1 for done, 0 for refused, and 2 for refused when the caller asked for a
    // throw; the refusal itself raises nothing here.
    const int refused = throwOnError ? 2 : 0;
    RValue current;
    JS_CallGetOwnProperty(obj, &current, name);
    const uint32_t C = current.flags;
    const uint32_t requested = descriptor->flags;

    // An own property holding undefined is handled like a missing one: its attributes are not
    // checked, but the object must be extensible.
    if (JS_IsUnsetOrUndefined(&current)) {
        if (!obj->IsExtensible()) return refused;
        const int id = JS_VariableFindAlloc(name);
        if (id >= 0) {
            if (RValue* cell = obj->GetOrAddSlot(id)) RValue_Copy(cell, descriptor);
        }
        return 1;
    }
    // An empty descriptor, or one that changes neither value nor flags, succeeds even on a
    // property that is locked.
    if (RValue_Kind(descriptor) == VALUE_UNSET || (JS_SameValue(&current, descriptor) && C == requested)) return 1;
    if ((C & RVALUE_CONFIGURABLE) == 0) {
        if (requested & RVALUE_CONFIGURABLE) return refused;
        if ((requested & RVALUE_ENUMERABLE) && !(C & RVALUE_ENUMERABLE)) return refused;
    }
    uint32_t newFlags = requested;
    const bool currentIsData = !JS_IsAccessor(&current);
    if (currentIsData != JS_IsDataDescriptor(descriptor)) {
        if ((C & RVALUE_CONFIGURABLE) == 0) return refused;
        // When data and accessor trade places, the two lowest flag bits survive only if the
        // current property has them too: current 01 and requested 11 give 01. Higher bits are
        // taken as requested.
        newFlags = requested & (C | ~3u);
    } else if (!currentIsData || !JS_IsDataDescriptor(descriptor)) {
        Code_RuntimeError("these are both accessors i guess??");
    } else if (!(C & RVALUE_CONFIGURABLE) && !(C & RVALUE_WRITABLE) &&
               ((requested & RVALUE_WRITABLE) || !JS_SameValue(&current, descriptor))) {
        return refused;
    }
    const int id = JS_VariableLookup(name);
    // The current value can come from a callback that registers no name, as
    // Arguments_GetOwnProperty does for an element, so the id may still be missing.
    if (id < 0) {
        TWObjectBase::AddRValue(obj, name, descriptor, static_cast<int>(newFlags));
        return 1;
    }
    if (RValue* cell = obj->GetOrAddSlot(id)) {
        RValue_Copy(cell, descriptor);
        cell->flags = newFlags;
    }
    return 1;
}

void JS_PutValue(TWObjectBase* obj, const char* name, RValue* descriptor, bool throwOnError) {
    JS_CallDefineOwnProperty(obj, name, descriptor, throwOnError);
}

void JS_Put(TWObjectBase* obj, RValue* value, const char* name, bool throwOnError) {
    RValue own;
    JS_CallGetOwnProperty(obj, &own, name);
    bool canPut;
    if (JS_IsUnsetOrUndefined(&own)) {
        // A new property needs an extensible object, but an inherited data property overrides that
        // answer: a read-only one on a prototype blocks the write. An inherited accessor does not
        // change it.
        canPut = obj->IsExtensible();
        if (obj->prototype) {
            RValue inherited;
            JS_Get(obj, &inherited, name);
            if (!JS_IsUnsetOrUndefined(&inherited) && !JS_IsAccessor(&inherited))
                canPut = (inherited.flags & RVALUE_WRITABLE) != 0;
        }
    } else if (JS_IsAccessor(&own)) {
        RValue* setter = own.pObj->GetOrAddSlot(1);
        canPut = setter && !JS_IsUnsetOrUndefined(setter);
    } else {
        canPut = (own.flags & RVALUE_WRITABLE) != 0;
    }
    if (!canPut) {
        if (throwOnError) Code_RuntimeError("NoMessage");
        return;
    }
    RValue descriptor = *value;  // a view: the store below takes its own reference
    RValue own2;
    JS_CallGetOwnProperty(obj, &own2, name);
    if (RValue_Kind(&own2) == VALUE_UNSET || JS_IsAccessor(&own2)) {
        RValue found;
        JS_Get(obj, &found, name);
        if (JS_IsAccessor(&found)) {
            RValue argument;
            RValue_CopyConstruct(&argument, value);
            JS_AccessorSet(obj, &argument, &found);
            RValue_Free(&argument);
            return;
        }
        // A new property starts with all three attributes; replacing an existing value, below,
        // keeps the attributes it had.
        descriptor.flags = RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE;
    } else {
        descriptor.flags = own2.flags;
    }
    // Elements of an arguments object live in its holder, which JS_PutValue would not reach.
    if (IsClass(obj, "Arguments")) Arguments_PutIndex(obj, &descriptor, name);
    else JS_PutValue(obj, name, &descriptor, throwOnError);
}

void JS_DeleteProperty(TWObjectBase* obj, RValue* out, const char* name, bool strict) {
    int64_t index = 0;
    if (IsClass(obj, "Arguments") && DigitsOnly(name, &index)) {
        TWObjectBase* holder = ArgumentsHolder(obj);
        if (!holder || index >= holder->slotCount) {
            SetBool(out, false);
            return;
        }
        if (RValue* cell = holder->GetOrAddSlot(static_cast<int>(index))) {
            // The element turns undefined but its cell stays, so deleting element 1 of 3 leaves
            // Arguments_Count at 3.
            RValue_Free(cell);
            RValue_SetUndefined(cell);
        }
        SetBool(out, true);
        return;
    }
    RValue* cell = OwnSlot(obj, JS_VariableLookup(name));
    if (cell && RValue_Kind(cell) != VALUE_UNSET) {
        if ((cell->flags & RVALUE_CONFIGURABLE) == 0) {
            if (strict) Code_RuntimeError("Trying to delete a non-configurable variable in a strict mode script.");
            SetBool(out, false);
            return;
        }
        // The cell remains but is unset, so JS_Get passes over it and goes on to the prototype.
        RValue_Free(cell);
        SetUnset(cell);
    }
    SetBool(out, true);
}

// ---- arguments objects ----------------------------------------------------------------------------------

void JS_CreateArgumentsObject(RValue* out, TWObjectBase* function, int argc, RValue* args, bool strict) {
    RValue_Free(out);
    RValue_SetUndefined(out);
    TWObjectBase* obj = JS_NewObject();
    if (!obj) return;
    // JS_Put, JS_DeleteProperty and Arguments_Count recognise the object by this class name.
    obj->className = "Arguments";
    obj->getOwnProperty = &Arguments_GetOwnProperty;
    TWObjectBase::AddReal(obj, "length", argc, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);

    // "length" keeps the passed count, while the holder also has room for the declared parameters:
    // one argument to a function declaring three gives length 1 and three cells, the last two
    // undefined.
    int n = argc < 0 ? 0 : argc;
    if (function) {
        RValue length;
        JS_Get(function, &length, "length");
        const uint32_t k = RValue_Kind(&length);
        if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
            const double declared = RValue_ToReal(&length);
            // NaN and lengths of 65536 or more fail this test, which bounds how far a declared
            // length can enlarge the holder.
            if (declared > n && declared < 65536) n = static_cast<int>(declared);
        }
    }
    TWObjectBase* holder = Object_Alloc(n, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    if (holder) {
        for (int i = 0; i < n; ++i)
            if (RValue* cell = holder->GetOrAddSlot(i)) RValue_SetUndefined(cell);
        // The holder goes into the fixed slot where ArgumentsHolder looks for it. If it could not
        // be allocated, the object is still returned, with no elements.
        if (RValue* cell = obj->GetOrAddSlot(kArgumentsHolderSlot)) {
            RValue_Free(cell);
            cell->pObj = holder;
            cell->flags = 0;
            cell->kind = VALUE_OBJECT;
            GC_WriteBarrier(obj, holder);
        }
        GCContainerScope container(holder);
        for (int i = argc - 1; i >= 0; --i) {
            RValue* cell = holder->GetOrAddSlot(i);
            if (!cell) continue;
            RValue_Copy(cell, &args[i]);
            cell->flags = RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE;
        }
    }
    // Strict code gets no "callee". The descriptor only borrows the function pointer; the define
    // step makes the copy.
    if (!strict && function) {
        RValue callee;
        callee.pObj = function;
        callee.flags = RVALUE_CONFIGURABLE | RVALUE_WRITABLE;
        callee.kind = VALUE_OBJECT;
        JS_CallDefineOwnProperty(obj, "callee", &callee, false);
    }
    out->pObj = obj;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

int Arguments_Count(TWObjectBase* obj) {
    // Counts the holder's cells, so it can exceed the "length" property; an object of another
    // class counts 0.
    TWObjectBase* holder = obj && IsClass(obj, "Arguments") ? ArgumentsHolder(obj) : nullptr;
    return holder ? holder->slotCount : 0;
}

void Arguments_GetOwnProperty(TWObjectBase* obj, RValue* out, const char* name) {
    int64_t index = 0;
    if (DigitsOnly(name, &index)) {
        TWObjectBase* holder = ArgumentsHolder(obj);
        // An index outside the holder falls through to the ordinary lookup, the same path that
        // "length" and "callee" take.
        if (holder && index < holder->slotCount) {
            RValue* cell = holder->GetOrAddSlot(static_cast<int>(index));
            if (cell) {
                std::memcpy(out, cell, sizeof(RValue));
                return;
            }
        }
    }
    JS_GetOwnProperty(obj, out, name);
}

void Arguments_PutIndex(TWObjectBase* obj, RValue* descriptor, const char* name) {
    int64_t index = 0;
    TWObjectBase* holder = ArgumentsHolder(obj);
    // The limit keeps the cast to int in range; a larger number is stored as an ordinary property
    // under its name.
    if (holder && DigitsOnly(name, &index) && index < (int64_t{1} << 31)) {
        GCContainerScope container(holder);
        if (RValue* cell = holder->GetOrAddSlot(static_cast<int>(index))) {
            // The copy brings the descriptor's flags along, so the cell's own are saved and put
            // back: writing an element does not change its attributes.
            const uint32_t flags = cell->flags;
            RValue_Copy(cell, descriptor);
            cell->flags = flags;
        }
        return;
    }
    JS_PutValue(obj, name, descriptor, false);
}
