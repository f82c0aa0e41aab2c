/*
 * Provides the collected objects behind callable functions, weak references and sets of objects.
 * Each constructor hands its object to the collector; function references and containers then
 * report what they hold through Mark, while a weak reference unregisters from its target before it
 * goes away. Calls go through ScriptRef_Call, which runs a built-in directly or passes script code
 * to the installed hook.
 */
#include "script/script_objects.h"

#include <new>

#include "core/hash_map.h"
#include "script/arg_readers.h"
#include "script/builtin_edge.h"
#include "script/gc.h"
#include "script/js_object.h"
#include "script/runtime_error.h"

// Members compared by address: two objects whose pointer hashes agree stay distinct.
struct ContainerSet {
    CHashMap<TWObjectBase*, TWObjectBase*> map{8};
};

namespace {

// Overwrites without releasing, so the value must already be freed or never have been initialised.
void SetUnset(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

}  // namespace

// ---- CScriptRef ------------------------------------------------------------------------------

CScriptRef::CScriptRef(int numSlots, uint32_t kind) : TWObjectBase(numSlots, kind) {
    objectKind = OBJECT_KIND_SCRIPTREF;
    // Both values need a defined kind before adoption, because Mark and the destructor read them.
    SetUnset(&boundThis);
    SetUnset(&boundSelf);
    GC_AdoptNewObject(this);
}

CScriptRef::~CScriptRef() {
    RValue_Free(&boundThis);
    RValue_Free(&boundSelf);
    SetUnset(&boundThis);
    SetUnset(&boundSelf);
}

bool CScriptRef::Mark(uint32_t* markBits, int bitCount) {
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    GC_MarkRValue(&boundThis);
    GC_MarkRValue(&boundSelf);
    GC_MarkObject(constructPrototype, false);
    return true;
}

CScriptRef* ScriptRef_CreateNative(TRoutine callback, const char* name) {
    auto* ref = new (std::nothrow) CScriptRef(0, VALUE_UNSET);
    if (!ref) return nullptr;
    ref->nativeCallback = callback;
    ref->name = name;
    ref->className = "Function";
    return ref;
}

bool ScriptRef_IsCallable(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF;
}

bool ScriptRef_Call(RValue* result, RValue* function, TWObjectBase* self, int argc, RValue* args) {
    // The return value tells only whether the value was callable. A reference with nothing to run,
    // or a script with no hook installed, still gives true and leaves result untouched.
    if (!ScriptRef_IsCallable(function)) return false;
    auto* ref = static_cast<CScriptRef*>(function->pObj);
    if (ref->nativeCallback) {
        // Built-ins take their self as a CInstance, whose TWObjectBase part starts at its
        // address (single inheritance), so the pointer is passed unchanged.
        auto* instance = reinterpret_cast<CInstance*>(self);
        Builtin_Invoke(ref->nativeCallback, ref->name, *result, instance, instance, argc, args);
    } else if ((ref->script || ref->nativeMethod) && g_ScriptHooks.callScript) {
        g_ScriptHooks.callScript(result, ref, self, argc, args);
    }
    return true;
}

// ---- CWeakRef --------------------------------------------------------------------------------

CWeakRef::CWeakRef() : TWObjectBase(0, VALUE_UNSET) {
    objectKind = OBJECT_KIND_WEAKREF;
    GC_AdoptNewObject(this);
    JS_InitPlainObject(this);
    className = "WeakRef";
    // The property is backed by GetRef and not by a stored value, so each read reflects the target
    // at that moment.
    AddProperty(this, "ref", false, &CWeakRef::GetRef, nullptr, 0);
}

CWeakRef::~CWeakRef() {
    if (target) target->RemoveWeakRef(this);
    target = nullptr;
}

void CWeakRef::Free(bool keepMap) {
    PreFree();
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void CWeakRef::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    delete this;
}

void CWeakRef::PreFree() {
    if (target) target->RemoveWeakRef(this);
    // Clearing the pointer makes the destructor skip a second RemoveWeakRef after Free has come
    // through here.
    target = nullptr;
    TWObjectBase::PreFree();
}

void CWeakRef::SetTarget(TWObjectBase* newTarget) {
    // Only the old target is told of the change. Setting the same target again keeps its
    // registration, and null detaches the reference.
    if (target && target != newTarget) target->RemoveWeakRef(this);
    target = newTarget;
}

void CWeakRef::GetRef(TWObjectBase* self, TWObjectBase*, RValue* result, int argc, RValue** args) {
    int32_t index = ARRAY_INDEX_NO_INDEX;
    // The index is the low 32 bits of the raw payload, with no conversion from a real: a double
    // 1.0 would read as 0, so callers must pass an integer payload.
    if (argc > 0 && args && args[0]) index = static_cast<int32_t>(args[0]->v64);
    if (index != ARRAY_INDEX_NO_INDEX) {
        Code_RuntimeError("trying to index a property which is not an array");
        return;
    }
    auto* ref = static_cast<CWeakRef*>(self);
    RValue_Free(result);
    // A cleared target reads as undefined, which is how a script sees that the object is gone.
    if (ref && ref->target) {
        result->v64 = 0;
        result->pObj = ref->target;
        result->flags = 0;
        result->kind = VALUE_OBJECT;
    } else {
        RValue_SetUndefined(result);
    }
}

// ---- GCObjectContainer --------------------------------------------------------------------------

GCObjectContainer::GCObjectContainer(int numSlots, uint32_t kind) : TWObjectBase(numSlots, kind) {
    objectKind = OBJECT_KIND_CONTAINER;
    // If this allocation fails members stays null, and the methods below then treat the container
    // as empty and ignore additions.
    members = new (std::nothrow) ContainerSet;
    GC_AdoptNewObject(this);
}

GCObjectContainer::~GCObjectContainer() {
    // This frees the set alone; the member objects belong to the collector.
    delete members;
    members = nullptr;
}

bool GCObjectContainer::Mark(uint32_t* markBits, int bitCount) {
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    if (members) {
        auto& map = members->map;
        // Live cells can lie anywhere in the table, so the walk covers the capacity and not the
        // count.
        for (int i = 0; i < map.Capacity(); ++i)
            if (map.IsLive(i)) GC_MarkObject(map.Cell(i)->v, false);
    }
    return true;
}

void GCObjectContainer::Free(bool keepMap) {
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void GCObjectContainer::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    delete this;
}

void GCObjectContainer::Add(TWObjectBase* obj) {
    if (!obj || !members) return;
    // The object is stored as its own value because Mark and ForEach read it back through v. The
    // barrier tells the collector that this container now refers to it.
    if (members->map.Insert(obj, obj)) GC_WriteBarrier(this, obj);
}

void GCObjectContainer::Remove(TWObjectBase* obj) {
    if (!obj || !members) return;
    // Shrinking follows a successful removal only, and it can rearrange the table, so cell
    // positions must not be kept across this call.
    if (members->map.Remove(obj)) members->map.Shrink();
}

bool GCObjectContainer::Contains(const TWObjectBase* obj) const {
    if (!obj || !members) return false;
    return members->map.Find(const_cast<TWObjectBase*>(obj)) != nullptr;
}

int GCObjectContainer::Count() const { return members ? members->map.Count() : 0; }
int GCObjectContainer::Capacity() const { return members ? members->map.Capacity() : 0; }

// The visitor must not add to or remove from this container: either can move cells during the
// walk, so members could be skipped or visited twice.
void GCObjectContainer::ForEach(void (*visit)(void* user, TWObjectBase* obj), void* user) const {
    if (!members) return;
    const auto& map = members->map;
    for (int i = 0; i < map.Capacity(); ++i)
        if (map.IsLive(i)) visit(user, map.Cell(i)->v);
}
