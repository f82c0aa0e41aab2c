/*
 * Runs function objects whatever lies behind them: script code, a native callback, a native method
 * or a raw native pointer. JS_CallFunctionValue checks its value and goes on to
 * JS_CallFunctionObject, which picks self and enters Invoke. Accessors reach the same Invoke
 * through AccessorCall, without argument padding or an arguments object. After Invoke, both routes
 * read g_VMUnwinding to tell the caller whether an exception is in flight. The rest makes built-in
 * function objects, constructs plain objects and walks prototype chains for instanceof.
 */
#include "script/js_function.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/memory_manager.h"
#include "script/builtin_edge.h"
#include "script/code_unit.h"
#include "script/gc.h"
#include "script/js_convert.h"
#include "script/js_object.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"

namespace {

// Code unit flags of calls through function objects: bit 0 asks for an arguments object,
// bit 1 keeps the locals object alive after the call (a closure may hold it).
constexpr int kCodeWantsArguments = 1;
constexpr int kCodeKeepsLocals = 2;

// An argument block padded to the declared length, released on every path.
struct PaddedArgs {
    RValue* block = nullptr;
    int count = 0;
    ~PaddedArgs() {
        for (int i = 0; i < count && block; ++i) RValue_Free(&block[i]);
        MemoryManager::Free(block);
    }
};

// Reads "length" as a property of the function object. Reals and bools share the val field; a
// missing or non-numeric length gives 0, so no padding takes place.
double DeclaredLength(TWObjectBase* function) {
    RValue length;
    JS_Get(function, &length, "length");
    switch (RValue_Kind(&length)) {
    case VALUE_REAL:
    case VALUE_BOOL: return length.val;
    case VALUE_INT32: return length.v32;
    case VALUE_INT64: return static_cast<double>(length.v64);
    default: return 0.0;
    }
}

// Steps shared by calls and accessor calls. `extend` pads the arguments to "length";
// `fullCall` builds the arguments object when asked and keeps locals by bits 0 and 1.
void Invoke(CScriptRef* fn, TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue* args,
            bool extend) {
    // The first target present wins: script code, then native callback, then native method. If an
    // ordinary call finds none, result stays as the caller passed it.
    if (fn->script && fn->script->code) {
        CCode* code = fn->script->code;
        TWObjectBase* locals = Code_CreateLocals(code->locals);
        // The bound object becomes the prototype of the locals, so a lookup that follows
        // prototypes carries on from the locals into it.
        if (locals && RValue_Kind(&fn->boundThis) == VALUE_OBJECT && fn->boundThis.pObj) {
            locals->prototype = fn->boundThis.pObj;
            GC_WriteBarrier(locals, fn->boundThis.pObj);
        }
        PaddedArgs padded;
        if (extend) {
            const double declared = DeclaredLength(fn);
            // Compared as doubles, so NaN fails and pads nothing, and the upper bound limits the
            // allocation. Length 3 with one argument gives a block of 3: the argument, then two
            // undefined. Truncation is harmless: length 2.5 with two arguments gives a count of 2,
            // still room for both.
            if (declared > argc && declared < 65536) {
                padded.count = static_cast<int>(declared);
                padded.block = static_cast<RValue*>(
                    MemoryManager::Alloc(padded.count * static_cast<int>(sizeof(RValue)), __FILE__, __LINE__, true));
                if (padded.block) {
                    // Each entry is made valid first, because RValue_Copy writes over it and the
                    // destructor of PaddedArgs frees it.
                    for (int i = 0; i < padded.count; ++i) RValue_SetUndefined(&padded.block[i]);
                    for (int i = 0; i < argc; ++i) RValue_Copy(&padded.block[i], &args[i]);
                    // From here on the arguments object and VM_Execute both see the padded block
                    // and its count.
                    args = padded.block;
                    argc = padded.count;
                } else {
                    // Without a block the call goes ahead with the caller's own arguments, and the
                    // destructor has no entries to free.
                    padded.count = 0;
                }
            }
            if (locals && (code->flags & kCodeWantsArguments)) {
                RValue arguments;
                RValue_SetUndefined(&arguments);
                JS_CreateArgumentsObject(&arguments, fn, argc, args, false);
                TWObjectBase::AddRValue(locals, "arguments", &arguments, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
            }
        }
        // Accessor calls build no arguments object, so bit 0 does not matter to them. With flags
        // 1, an ordinary call keeps the locals while an accessor call frees them.
        const int keepMask = extend ? (kCodeWantsArguments | kCodeKeepsLocals) : kCodeKeepsLocals;
        struct LocalsRelease {
            TWObjectBase* locals;
            bool release;
            ~LocalsRelease() {
                if (release && locals) Object_Free(locals, false);
            }
        } localsRelease{locals, (code->flags & keepMask) == 0};
        VM_Execute(code, self, other, result, locals, argc, args);
        return;
    }
    if (fn->nativeCallback) {
        GCContainerScope container(self);
        Builtin_Invoke(fn->nativeCallback, fn->name, *result, reinterpret_cast<CInstance*>(self),
                       reinterpret_cast<CInstance*>(other), argc, args);
        return;
    }
    if (fn->nativeMethod) {
        // Native methods take one pointer per argument. The pointers lead into args and last only
        // for this call; a negative argc is treated as 0.
        std::vector<RValue*> pointers(static_cast<size_t>(argc > 0 ? argc : 0));
        for (int i = 0; i < argc; ++i) pointers[static_cast<size_t>(i)] = &args[i];
        GCContainerScope container(self);
        reinterpret_cast<JSNativeMethodFn>(fn->nativeMethod)(self, other, result, argc, pointers.data());
        return;
    }
    if (!extend) {
        // Native accessors of built-in objects keep their function as a pointer property.
        RValue cpp;
        JS_Get(fn, &cpp, "[[Call_Cpp_Builtin]]");
        if (RValue_Kind(&cpp) == VALUE_PTR && cpp.ptr) reinterpret_cast<JSCppBuiltinFn>(cpp.ptr)(self, 0, result);
    }
}

// `half` is the slot in the accessor object: 0 for the getter, 1 for the setter. Returns 1 when
// the value is no accessor, 2 when an exception is unwinding afterwards, and 0 otherwise.
int AccessorCall(TWObjectBase* self, RValue* out, RValue* accessor, int half) {
    if (!JS_IsAccessor(accessor)) return 1;
    RValue* fnCell = accessor->pObj->GetOrAddSlot(half);
    if (!fnCell || JS_IsUnsetOrUndefined(fnCell) || !fnCell->pObj ||
        fnCell->pObj->objectKind != OBJECT_KIND_SCRIPTREF) {
        // A missing getter reads as undefined. A missing setter ignores the assignment and leaves
        // out alone, since there it holds the value being assigned.
        if (half == 0) {
            RValue_Free(out);
            RValue_SetUndefined(out);
        }
        return g_VMUnwinding ? 2 : 0;
    }
    auto* fn = static_cast<CScriptRef*>(fnCell->pObj);
    if (half == 0) {
        RValue_Free(out);
        RValue_SetUndefined(out);
        Invoke(fn, self, self, out, 0, nullptr, false);
    } else {
        // The setter's return value is collected here and dropped, because out is already in use
        // as its argument.
        RValue ignored;
        RValue_SetUndefined(&ignored);
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&ignored};
        Invoke(fn, self, self, &ignored, 1, out, false);
    }
    return g_VMUnwinding ? 2 : 0;
}

}  // namespace

CScriptRef* JS_CreateBuiltinFunction(TRoutine callback, int length, bool constructible) {
    CScriptRef* fn = ScriptRef_CreateNative(callback, nullptr);
    if (!fn) return nullptr;
    JS_InitObject(fn);
    fn->className = "Function";
    fn->prototype = g_JSFunctionPrototype;
    if (g_JSFunctionPrototype) GC_WriteBarrier(fn, g_JSFunctionPrototype);
    fn->hasInstance = &JS_OrdinaryHasInstance;
    // A null construct pointer marks a function that is not constructible.
    fn->construct = constructible ? &JS_ConstructObject : nullptr;
    // Flags 0 keep "length" fixed; DeclaredLength later reads it to pad calls.
    TWObjectBase::AddReal(fn, "length", length, 0);
    return fn;
}

TWObjectBase* Object_CreateMethodPrototype() {
    TWObjectBase* proto = JS_NewObject();
    if (!proto) return nullptr;
    proto->prototype = nullptr;
    proto->className = "[[Method]]";
    // Rooted before the function below is allocated, so a collection at that point cannot take the
    // prototype.
    GC_AddRoot(proto);
    if (CScriptRef* toString = JS_CreateBuiltinFunction(&F_Struct_DefaultToString, 0, false))
        TWObjectBase::AddObject(proto, "toString", toString, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    return proto;
}

// Arguments and the calling function are ignored: the result is a fresh plain object, or undefined
// if the allocation fails.
void JS_ConstructObject(RValue* result, TWObjectBase*, TWObjectBase*, int, RValue*) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    TWObjectBase* obj = JS_NewObject();
    if (!obj) return;
    result->pObj = obj;
    result->kind = VALUE_OBJECT;
}

// Returns 1 for an instance, 0 for none, and 2 when the function has no object as its prototype. A
// value that is not an object gives 0 before the prototype is even looked at.
int JS_OrdinaryHasInstance(TWObjectBase* function, RValue* value) {
    if (RValue_Kind(value) != VALUE_OBJECT) return 0;
    RValue* prototype = nullptr;
    // The prototype property has index 0, kept either in the slot array or, without one, in the
    // variable map.
    if (function->slots && function->slotCapacity > 0) prototype = &function->slots[0];
    else if (function->variables) prototype = function->FindVar(0);
    if (!prototype || RValue_Kind(prototype) != VALUE_OBJECT || !prototype->pObj) return 2;
    int depth = 0;
    // Starts at the value's prototype, not the value itself, so the prototype object is not its
    // own instance. The depth limit ends the walk on a cyclic chain, with the answer 0.
    for (TWObjectBase* p = value->pObj ? value->pObj->prototype : nullptr; p && depth < 10000; p = p->prototype, ++depth)
        if (p == prototype->pObj) return 1;
    return 0;
}

bool JS_IsFunctionObject(const TWObjectBase* obj) { return obj && obj->objectKind == OBJECT_KIND_SCRIPTREF; }

// The listed kinds answer false quietly. Another kind, such as VALUE_PTR, is reported as an error
// first.
bool JS_IsCallable(const RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_OBJECT: return JS_IsFunctionObject(value->pObj);
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_UNSET: return false;
    default:
        Code_RuntimeError("unhandled type for JS_IsCallable %d", static_cast<int>(RValue_Kind(value)));
        return false;
    }
}

// Returns 1, with result untouched, when the value is no function object. Self is passed on as
// other too.
int JS_CallFunctionValue(TWObjectBase* self, RValue* result, RValue* function, int argc, RValue* args) {
    if (RValue_Kind(function) != VALUE_OBJECT || !JS_IsFunctionObject(function->pObj)) return 1;
    return JS_CallFunctionObject(self, self, result, function->pObj, argc, args);
}

int JS_CallFunctionObject(TWObjectBase* self, TWObjectBase* other, RValue* result, TWObjectBase* function, int argc,
                          RValue* args) {
    if (!JS_IsFunctionObject(function)) return 1;
    auto* fn = static_cast<CScriptRef*>(function);
    // A bound self takes precedence over the caller's self; other is passed on unchanged.
    TWObjectBase* effective = RValue_Kind(&fn->boundSelf) == VALUE_OBJECT && fn->boundSelf.pObj ? fn->boundSelf.pObj : self;
    Invoke(fn, effective, other, result, argc, args, true);
    return g_VMUnwinding ? 2 : 0;
}

int JS_AccessorGet(TWObjectBase* self, RValue* out, RValue* accessor) { return AccessorCall(self, out, accessor, 0); }
int JS_AccessorSet(TWObjectBase* self, RValue* out, RValue* accessor) { return AccessorCall(self, out, accessor, 1); }
