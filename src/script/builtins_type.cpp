/*
 * Answers script questions about a value's kind, converts values, and makes the function objects
 * and weak references that scripts can hold. The built-ins read their arguments from a, write the
 * answer to r and report misuse through Code_RuntimeError. F_Method settles a target and a
 * function, then leaves the work to Method_CreateForScript or Method_CreateForBuiltin;
 * Method_GetIndex goes the other way, from function object back to number. Method values share one
 * prototype, built on first request and held in g_MethodPrototype until
 * Method_ForgetSharedPrototype. An instance lookup has to be installed before a method can be
 * bound by instance id.
 */
#include "script/builtins_type.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_maths.h"
#include "script/code_unit.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/script_table.h"

namespace {

// Null until Method_GetSharedPrototype first succeeds, and null again after
// Method_ForgetSharedPrototype, so a later request would build a new one.
TWObjectBase* g_MethodPrototype = nullptr;
// While this is null, F_Method reports every id other than kUnboundTargetId as not found.
MethodInstanceLookupFn g_InstanceLookup = nullptr;

// Bit 31 of a code unit's flags marks a constructor script.
constexpr uint32_t kCodeFlagConstructor = 0x80000000u;
// Instance id that "method" reads as "bind to nothing".
constexpr int32_t kUnboundTargetId = -16;

uint32_t KindOf(RValue* a, int argc) { return RValue_Kind(Builtin_Arg(a, argc, 0)); }

// The answer is a real and not a bool, so is_bool of a test's result is 0. F_Bool and the weak
// reference checks answer with a real bool value instead.
void SetTest(RValue& r, bool b) { Builtin_SetReal(r, b ? 1.0 : 0.0); }

// ---- kind tests -----------------------------------------------------------------------------

void F_IsReal(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_REAL); }
// A bool counts as numeric here, but a pointer or a string of digits does not: the kind decides
// and nothing is converted.
void F_IsNumeric(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    uint32_t k = KindOf(a, argc);
    SetTest(r, k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL);
}
void F_IsBool(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_BOOL); }
void F_IsString(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_STRING); }
void F_IsArray(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_ARRAY); }
void F_IsUndefined(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    SetTest(r, KindOf(a, argc) == VALUE_UNDEFINED);
}
void F_IsInt64(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_INT64); }
void F_IsPtr(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_PTR); }
void F_IsVec3(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_VEC3); }
void F_IsVec4(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { SetTest(r, KindOf(a, argc) == VALUE_VEC4); }

// Accepts the built-in matrix kind at once, or else an array of exactly 16 numbers. Bools are not
// numbers here, unlike in F_IsNumeric, so 15 reals and one bool answer 0.
void F_IsMatrix(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    if (RValue_Kind(v) == VALUE_VEC44) {
        SetTest(r, true);
        return;
    }
    // The null check on pArray comes before the length is read, and the loop runs only while
    // matrix is still true, so the first unfit element ends it.
    bool matrix = RValue_Kind(v) == VALUE_ARRAY && v->pArray && v->pArray->length == 16;
    for (int i = 0; matrix && i < 16; ++i) {
        uint32_t k = RValue_Kind(&v->pArray->elements[i]);
        matrix = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64;
    }
    SetTest(r, matrix);
}

// Everything held as an object other than an instance passes, so method values and weak references
// answer 1 as well. A null object pointer answers 0.
void F_IsStruct(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    SetTest(r, RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    SetTest(r, RValue_Kind(v) == VALUE_OBJECT && JS_IsCallable(v));
}

// The argument as a real with error reports suppressed; the caller's error state is kept.
double QuietReal(RValue* v) {
    // The conversion may set the pending flag for text that is no number. Saving it here and
    // restoring it below keeps an earlier error pending and adds no new one, so is_nan and
    // is_infinity can be asked about any value.
    const bool pending = g_CodeErrorPending;
    double d;
    {
        // The inner block ends the suppression before the flag is restored, so the saved value is
        // the last one written.
        CodeErrorSuppressor quiet;
        d = RValue_ToReal(v);
    }
    g_CodeErrorPending = pending;
    return d;
}

void F_IsNaN(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    SetTest(r, std::isnan(QuietReal(Builtin_Arg(a, argc, 0))));
}
void F_IsInfinity(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    SetTest(r, std::isinf(QuietReal(Builtin_Arg(a, argc, 0))));
}

void F_TypeOf(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    // An unset argument is an error, unlike an undefined one, which has a kind name of its own.
    // The result is set before the report so that r holds a value either way.
    if (RValue_Kind(v) == VALUE_UNSET) {
        Builtin_SetUndefined(r);
        Code_RuntimeError("typeof : argument is unset");
        return;
    }
    Builtin_SetString(r, RValue_KindName(v));
}

// Names the kind of object behind the argument. The result starts as undefined and stays so for
// non-objects, null objects and object kinds without a case below.
void F_InstanceOf(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Builtin_SetUndefined(r);
    if (argc != 1) {
        Code_RuntimeError("too many arguments to instanceof");
        return;
    }
    if (RValue_Kind(&a[0]) != VALUE_OBJECT || !a[0].pObj) return;
    TWObjectBase* obj = a[0].pObj;
    switch (obj->objectKind) {
    case OBJECT_KIND_STRUCT: {
        // A struct without a class name is either the global object, recognised by its address, or
        // unknown.
        const char* name = obj->className;
        if (!name) {
            Builtin_SetString(r, obj == GlobalObject ? "global" : "<unknown>");
            return;
        }
        // Drops the script prefix, with its underscore if there is one: both "pwl_Script_Foo" and
        // "pwl_ScriptFoo" become "Foo". This has to come before the next test, so that
        // "pwl_Script____struct___3" is cut to "___struct___3" and then answers "struct".
        if (std::strncmp(name, "pwl_Script", 10) == 0) name += std::strncmp(name, "pwl_Script_", 11) == 0 ? 11 : 10;
        Builtin_SetString(r, std::strncmp(name, "___struct___", 12) == 0 ? "struct" : name);
        return;
    }
    case OBJECT_KIND_INSTANCE: Builtin_SetString(r, "instance"); return;
    case OBJECT_KIND_ACCESSOR: Builtin_SetString(r, "accessor"); return;
    case OBJECT_KIND_SCRIPTREF: Builtin_SetString(r, "function"); return;
    case OBJECT_KIND_WEAKREF: Builtin_SetString(r, "weakref"); return;
    default: return;
    }
}

// ---- conversions ------------------------------------------------------------------------------

void F_Real(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // A real is copied straight across; other kinds go through RValue_ToReal, which may report an
    // error.
    RValue* v = Builtin_Arg(a, argc, 0);
    Builtin_SetReal(r, RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v));
}

void F_Bool(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Builtin_SetBool(r, RValue_ToBool(Builtin_Arg(a, argc, 0))); }

void F_String(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    int length = 0;
    // The display text belongs to this function, which frees it after the result is set. A null
    // text gives an empty string.
    char* text = Builtin_DisplayText(Builtin_Arg(a, argc, 0), &length);
    Builtin_SetString(r, text ? text : "");
    MemoryManager::Free(text);
}

void F_Int64(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Builtin_SetInt64(r, RValue_ToInt64(Builtin_Arg(a, argc, 0)));
}

void F_Ptr(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Builtin_SetPointer(r, RValue_ToPointer(Builtin_Arg(a, argc, 0)));
}

// ---- methods ------------------------------------------------------------------------------------

// "toString" of method values: "function" and the method's name when it has one.
void MethodToString(RValue& result, CInstance* selfInstance, CInstance*, int, RValue*) {
    TWObjectBase* self = Builtin_Object(selfInstance);
    const char* name = nullptr;
    if (self && self->objectKind == OBJECT_KIND_SCRIPTREF) name = static_cast<CScriptRef*>(self)->name;
    if (!name || !*name) {
        Builtin_SetString(result, "function");
        return;
    }
    // Ten extra bytes hold the nine characters of "function " and the terminator: a three-letter
    // name needs 13 bytes.
    size_t n = std::strlen(name) + 10;
    auto* text = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, false));
    // Without memory the answer falls back to the plain word, so the caller still gets a string.
    if (!text) {
        Builtin_SetString(result, "function");
        return;
    }
    std::snprintf(text, n, "function %s", name);
    Builtin_SetString(result, text);
    MemoryManager::Free(text);
}

// Finds a script by its native function, searching from the highest index, so the later of two
// scripts with the same function wins. Null is turned away first because it would match a script
// that has no native function.
CScript* FindScriptByNative(void* native) {
    if (!native) return nullptr;
    for (int i = Script_Count() - 1; i >= 0; --i) {
        CScript* s = Script_Get(i);
        if (s && s->native == native) return s;
    }
    return nullptr;
}

// The script's statics object: the script's, else its code unit's, else a new one kept by both.
TWObjectBase* StaticsOf(CScript* script) {
    if (script->staticObject) return script->staticObject;
    if (script->code && script->code->staticStruct) {
        script->staticObject = script->code->staticStruct;
        return script->staticObject;
    }
    TWObjectBase* statics = Object_CreateMethodPrototype();
    if (!statics) return nullptr;
    // Only the pointer is stored, so the script's name has to outlive the statics object.
    statics->className = script->name;
    script->staticObject = statics;
    if (script->code) script->code->staticStruct = statics;
    return statics;
}

// Makes a function object from a target and a function, each given as an object or a number. The
// result stays undefined when the function can't be resolved; an instance id that finds nothing is
// also reported as an error.
void F_Method(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Builtin_SetUndefined(r);
    // 1. What the method binds to.
    RValue* target = Builtin_Arg(a, argc, 0);
    TWObjectBase* bound = nullptr;
    if (RValue_Kind(target) == VALUE_OBJECT) {
        bound = target->pObj;
    } else if (RValue_Kind(target) != VALUE_UNDEFINED) {
        // An undefined target leaves bound null, as does the id -16; another number must lead to
        // an object through the lookup, which also gets self and other so that relative ids can be
        // resolved.
        int32_t id = TWGI32(a, 0);
        if (id != kUnboundTargetId) {
            bound = g_InstanceLookup ? g_InstanceLookup(id, Builtin_Object(self), Builtin_Object(other)) : nullptr;
            if (!bound) {
                Code_RuntimeError("Unable to find instance for id %d", id);
                return;
            }
        }
    }
    // 2. Which script it runs.
    RValue* function = Builtin_Arg(a, argc, 1);
    CScript* script = nullptr;
    if (RValue_Kind(function) == VALUE_OBJECT) {
        if (!ScriptRef_IsCallable(function)) return;
        auto* ref = static_cast<CScriptRef*>(function->pObj);
        // A function object made from a native script carries no script pointer, so its script is
        // found again by the native function. An object that wraps a built-in callback has
        // neither, and the result stays undefined.
        script = ref->script ? ref->script : FindScriptByNative(ref->nativeMethod);
    } else {
        int32_t value = TWGI32(a, 1);
        // The -1 test must come before the mask, which would turn -1 into the index 0xFFFFFF.
        if (value == -1) return;
        int32_t index = value & 0xFFFFFF;
        if (index < Code_Function_Count()) {  // a built-in: a plain function object over its callback
            // The target worked out above is not used here: a built-in's function object is made
            // without a bound self.
            CScriptRef* fn = Method_CreateForBuiltin(index);
            if (!fn) return;
            Builtin_SetObject(r, fn);
            r.flags = RVALUE_ENUMERABLE;
            return;
        }
        // Bit 24 is tested only after the built-in range. The value 0x1000005 has index 5, so with
        // more than five built-ins it still gives built-in 5; beyond that range the bit leaves the
        // result undefined.
        if (value & 0x1000000) return;
        // Indexes below SCRIPT_ID_BASE are code indexes and those from it upwards are script ids,
        // so SCRIPT_ID_BASE + 3 means script slot 3, matching what Method_GetIndex returns.
        script = index < SCRIPT_ID_BASE ? Script_FindByCodeIndex(index) : Script_Get(index - SCRIPT_ID_BASE);
    }
    if (!script) return;
    if (CScriptRef* method = Method_CreateForScript(script, bound)) Builtin_SetObject(r, method);
}

void F_MethodGetIndex(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    Builtin_SetUndefined(r);
    // A value that isn't callable answers undefined, while a callable one that matches no script
    // or built-in answers -1.
    if (!ScriptRef_IsCallable(v)) return;
    Builtin_SetReal(r, Method_GetIndex(v));
}

void F_MethodGetSelf(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    Builtin_SetUndefined(r);
    if (!ScriptRef_IsCallable(v)) return;
    auto* ref = static_cast<CScriptRef*>(v->pObj);
    // An unbound method has no object in boundSelf, which leaves the result undefined.
    TWObjectBase* bound = RValue_Kind(&ref->boundSelf) == VALUE_OBJECT ? ref->boundSelf.pObj : nullptr;
    if (!bound) return;
    if (bound->objectKind == OBJECT_KIND_INSTANCE)  // scripts name instances by id
        Builtin_SetReal(r, static_cast<CInstance*>(bound)->id);
    else
        Builtin_SetCopy(r, &ref->boundSelf);
}

// ---- weak references ----------------------------------------------------------------------------

bool IsWeakRef(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == OBJECT_KIND_WEAKREF;
}

void F_WeakRefCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Builtin_SetUndefined(r);
    if (argc != 1) {
        Code_RuntimeError("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (RValue_Kind(&a[0]) != VALUE_OBJECT || !a[0].pObj) {
        Code_RuntimeError("invalid argument passed to weak_ref_create");
        return;
    }
    auto* ref = new (std::nothrow) CWeakRef();
    if (!ref) return;
    // The link is made in both directions: the reference points at its target, and the target
    // lists the reference. F_WeakRefAlive depends on target becoming null when the object goes, so
    // neither step can be left out.
    ref->SetTarget(a[0].pObj);
    a[0].pObj->AddWeakRef(ref);
    Builtin_SetObject(r, ref);
}

void F_WeakRefAlive(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc != 1) {
        Code_RuntimeError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    if (!IsWeakRef(&a[0])) {
        Builtin_SetUndefined(r);
        return;
    }
    Builtin_SetBool(r, static_cast<CWeakRef*>(a[0].pObj)->target != nullptr);
}

// Answers true if a weak reference in the chosen range is alive, false if none is, and undefined
// if the range is empty or holds anything that isn't a weak reference.
void F_WeakRefAnyAlive(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Builtin_SetUndefined(r);
    if (argc < 1 || argc > 3) {
        Code_RuntimeError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(&a[0]) != VALUE_ARRAY) {
        Code_RuntimeError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = a[0].pArray;
    if (!array || !array->elements) {
        Code_RuntimeError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int64_t count = array->length;
    // The sums are done in 64 bits, so adding two large 32-bit arguments cannot overflow.
    int64_t start = argc >= 2 ? TWGI32(a, 1) : 0;
    int64_t length = argc >= 3 ? TWGI32(a, 2) : count;
    int64_t s = start > 0 ? start : 0;
    if (s >= count) return;
    // Clips the range to the array. With 5 elements, start -2 and length 4 give s = 0 and n = 4 -
    // 2 = 2; start 3 and length 10 run past the end, so n = 5 - 3 = 2.
    int64_t n = start + length < count ? length + (start < 0 ? start : 0) : count - s;
    if (n < 1) return;
    Builtin_SetBool(r, false);
    // The scan goes on after a live reference is found, because a later element of the wrong kind
    // must still turn the answer into undefined.
    for (int64_t i = s; i < s + n; ++i) {
        RValue* e = &array->elements[i];
        if (!IsWeakRef(e)) {
            Builtin_SetUndefined(r);
            return;
        }
        if (static_cast<CWeakRef*>(e->pObj)->target) Builtin_SetBool(r, true);
    }
}

void F_TwAsm(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    TWGS(a, 0);
    Builtin_SetUndefined(r);
}

// The rows are registered in this order. The entry for weak_ref_any_alive has -1 as its count, and
// the function itself checks for one to three arguments.
const BuiltinEntry kTypes[] = {
    {"is_real", F_IsReal, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_bool", F_IsBool, 1},
    {"is_string", F_IsString, 1},
    {"is_array", F_IsArray, 1},
    {"is_undefined", F_IsUndefined, 1},
    {"is_int64", F_IsInt64, 1},
    {"is_ptr", F_IsPtr, 1},
    {"is_vec3", F_IsVec3, 1},
    {"is_vec4", F_IsVec4, 1},
    {"is_matrix", F_IsMatrix, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_TypeOf, 1},
    {"instanceof", F_InstanceOf, 1},
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
    {"string", F_String, 1},
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
    {"twAsm", F_TwAsm, 1},
};

}  // namespace

int Method_GetIndex(const RValue* v) {
    if (!ScriptRef_IsCallable(v)) return -1;
    auto* ref = static_cast<CScriptRef*>(v->pObj);
    // A function object with a script or native function is looked up only among the scripts; if
    // none matches, the answer is -1 and built-ins are not tried.
    if (ref->script || ref->nativeMethod) {
        for (int i = Script_Count() - 1; i >= 0; --i) {
            CScript* s = Script_Get(i);
            if (!s) continue;
            // A script with code has to match by pointer. The native function is compared only for
            // scripts without code, the ones that Method_CreateForScript stores by nativeMethod.
            if ((ref->script && s == ref->script) || (!s->code && ref->nativeMethod && s->native == ref->nativeMethod)) {
                return i + SCRIPT_ID_BASE;
            }
        }
    } else if (ref->nativeCallback) {
        for (int i = Code_Function_Count() - 1; i >= 0; --i) {
            // Cleared on each pass so that an entry which supplies no callback cannot match with
            // the previous one's.
            TRoutine callback = nullptr;
            const CodeFunctionEntry* entry = nullptr;
            int count = 0;
            Code_Function_GetInfo(i, &entry, &callback, &count);
            if (callback == ref->nativeCallback) {
                return i;
            }
        }
    }
    return -1;
}


CScriptRef* Method_CreateForBuiltin(int index) {
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int declared = 0;
    // The range check comes before the table is read, so a negative or too large index gives null.
    if (index < 0 || index >= Code_Function_Count()) return nullptr;
    Code_Function_GetInfo(index, &entry, &callback, &declared);
    CScriptRef* fn = callback ? JS_CreateBuiltinFunction(callback, declared, false) : nullptr;
    // Error reports of the call and its "toString" name the built-in.
    if (fn) fn->name = entry ? entry->name.c_str() : nullptr;
    return fn;
}

// Fills in a new function object step by step, with a write barrier after each collected object it
// stores. The name is shared with the script and not copied, so the script's name must outlive the
// method.
CScriptRef* Method_CreateForScript(CScript* script, TWObjectBase* bound) {
    if (!script) return nullptr;
    auto* method = new (std::nothrow) CScriptRef(0, VALUE_UNSET);
    if (!method) return nullptr;
    method->className = "method";
    method->prototype = Method_GetSharedPrototype();
    if (method->prototype) GC_WriteBarrier(method, method->prototype);
    method->name = script->name;
    method->constructPrototype = StaticsOf(script);
    if (method->constructPrototype) GC_WriteBarrier(method, method->constructPrototype);
    if (script->code && (static_cast<uint32_t>(script->code->flags) & kCodeFlagConstructor))
        method->flags |= OBJECT_FLAG_CONSTRUCTOR;
    if (bound) {
        // Clearing all 64 bits first leaves no stale bytes beside the pointer where pointers are
        // narrower.
        method->boundSelf.v64 = 0;
        method->boundSelf.pObj = bound;
        method->boundSelf.flags = 0;
        method->boundSelf.kind = VALUE_OBJECT;
        GC_WriteBarrier(method, bound);
    }
    // Only one of the two is set: script for compiled code, nativeMethod otherwise.
    // Method_GetIndex and F_Method rely on this split to find the script again.
    if (script->code)
        method->script = script;
    else
        method->nativeMethod = script->native;
    return method;
}

// If the allocation fails, null is returned and nothing is cached, so the next call tries again.
// If only toString can't be made, the prototype is kept without it.
TWObjectBase* Method_GetSharedPrototype() {
    if (g_MethodPrototype) return g_MethodPrototype;
    TWObjectBase* proto = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (!proto) return nullptr;
    proto->className = "[[Method]]";
    proto->prototype = nullptr;
    proto->flags |= OBJECT_FLAG_EXTENSIBLE;
    proto->getOwnProperty = &JS_GetOwnProperty;
    // Rooted before toString is created, so the prototype is already held if that allocation leads
    // to a collection.
    GC_AddRoot(proto);
    // Published first: it is also the prototype of built-in function objects, toString's own
    // included.
    g_MethodPrototype = proto;
    g_JSFunctionPrototype = proto;
    if (CScriptRef* toString = JS_CreateBuiltinFunction(MethodToString, 0, false))
        TWObjectBase::AddObject(proto, "toString", toString, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    return proto;
}

// The function prototype is cleared only while it is still this object, so one installed since
// then stays. The comparison must come before g_MethodPrototype is set to null.
void Method_ForgetSharedPrototype() {
    if (g_JSFunctionPrototype == g_MethodPrototype) g_JSFunctionPrototype = nullptr;
    g_MethodPrototype = nullptr;
}

// Passing null removes the lookup again.
void Method_SetInstanceLookup(MethodInstanceLookupFn lookup) { g_InstanceLookup = lookup; }

void Type_RegisterFunctions() { Builtin_RegisterTable(kTypes, static_cast<int>(sizeof kTypes / sizeof kTypes[0])); }
