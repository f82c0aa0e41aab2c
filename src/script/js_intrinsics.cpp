/*
 * Implements the built-ins behind script operators and literals: building objects and arrays,
 * running constructors, type tests, deletion, closing catch and finally blocks, and copying
 * statics onto a prototype. Handlers share one shape: they read argc cells of args and answer
 * through result, which must already be an initialised cell because it is freed before it is
 * rewritten. Entry adapts a handler to the registry's routine type, and InitIntrinsicFunctions
 * adds the routines in table order after hooking the object model into value conversions.
 */
#include "script/js_intrinsics.h"

#include <cstring>
#include <vector>

#include "core/console.h"
#include "script/arg_readers.h"
#include "script/builtins_type.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_convert.h"
#include "script/js_error.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/script_table.h"
#include "script/variables.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"

TWObjectBase* g_GlobalScopeObject = nullptr;
TWObjectBase* (*g_pTargetGetFirstInstance)(RValue* target, TWObjectBase* self, TWObjectBase* other) = nullptr;

namespace {

// Length of the "pwl_Script_" prefix of script code names.
constexpr size_t kScriptPrefixLength = 11;

// Takes a null obj too: the kind is still VALUE_OBJECT then, so whoever reads the result has to
// test pObj as well as the kind.
void SetObject(RValue* result, TWObjectBase* obj) {
    RValue_Free(result);
    result->pObj = obj;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

void SetBool(RValue* result, bool b) {
    RValue_Free(result);
    result->val = b ? 1.0 : 0.0;
    result->flags = 0;
    result->kind = VALUE_BOOL;
}


// The global method for script `index`: the global variable named after the script, made
// (bound to nothing, flags 0) when the global object has none. Null when no script exists.
TWObjectBase* GlobalMethodForScript(int64_t value) {
    // Script codes fill the range from CODE_FUNCTION_SCRIPT_BASE up to, but not including,
    // CODE_FUNCTION_EXTENSION_BASE; CODE_FUNCTION_SCRIPT_BASE + 5 is script 5.
    if (value < CODE_FUNCTION_SCRIPT_BASE || value >= CODE_FUNCTION_EXTENSION_BASE) return nullptr;
    CScript* script = Script_Get(static_cast<int>(value - CODE_FUNCTION_SCRIPT_BASE));
    if (!script || !script->name || !GlobalObject) return nullptr;
    const char* name = script->name;
    if (std::strncmp(name, "pwl_Script_", kScriptPrefixLength) == 0) name += kScriptPrefixLength;
    const int id = JS_VariableFindAlloc(name);
    if (id < 0) return nullptr;
    RValue* existing = nullptr;
    if (GlobalObject->slots && static_cast<uint32_t>(id) < GlobalObject->slotCapacity) existing = &GlobalObject->slots[id];
    else if (GlobalObject->variables) existing = GlobalObject->FindVar(id);
    // A global that is already set wins over the script. If it holds something other than an
    // object the answer is null, which F_NewPWLObject reports as not a function.
    if (existing && RValue_Kind(existing) != VALUE_UNSET)
        return RValue_Kind(existing) == VALUE_OBJECT ? existing->pObj : nullptr;
    CScriptRef* method = Method_CreateForScript(script, nullptr);
    if (!method) return nullptr;
    // Filing the method under the name lets the next call find it above, so repeated constructions
    // use the same function object and the same constructPrototype.
    TWObjectBase::AddObject(GlobalObject, name, method, 0);
    return method;
}

// Registration wrappers: the registry's signature names the objects as instances.
template <void (*F)(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*)>
void Entry(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    F(&result, reinterpret_cast<TWObjectBase*>(self), reinterpret_cast<TWObjectBase*>(other), argc, args);
}

void F_This(RValue* result, TWObjectBase* self, TWObjectBase*, int, RValue*) { SetObject(result, self); }
void F_Other(RValue* result, TWObjectBase*, TWObjectBase* other, int, RValue*) { SetObject(result, other); }
void F_Global(RValue* result, TWObjectBase*, TWObjectBase*, int, RValue*) { SetObject(result, GlobalObject); }
void F_GlobalScope(RValue* result, TWObjectBase*, TWObjectBase*, int, RValue*) {
    SetObject(result, g_GlobalScopeObject);
}
void F_Null(RValue* result, TWObjectBase*, TWObjectBase*, int, RValue*) {
    RValue_Free(result);
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_NULL;
}
// Differs from F_Null in kind: this is an object value with a null pointer, so a test of the kind
// alone takes it for an object.
void F_NullObject(RValue* result, TWObjectBase*, TWObjectBase*, int, RValue*) { SetObject(result, nullptr); }
void F_GetInstance(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args) {
    SetObject(result, argc > 0 ? Target_GetFirstInstance(&args[0], self, other) : nullptr);
}

}  // namespace

TWObjectBase* Target_GetFirstInstance(RValue* target, TWObjectBase* self, TWObjectBase* other) {
    return g_pTargetGetFirstInstance ? g_pTargetGetFirstInstance(target, self, other) : nullptr;
}

// ---- new ------------------------------------------------------------------------------------------

void F_NewPWLObject(RValue* result, TWObjectBase* self, TWObjectBase*, int argc, RValue* args) {
    // The new object goes into result before anything can fail, so the early returns below leave
    // the caller with a bare object that lacks the constructor's prototype.
    TWObjectBase* obj = JS_NewObject();
    SetObject(result, obj);
    if (!obj) return;
    TWObjectBase* constructor = nullptr;
    // args[0] gives the constructor, either as a function object or as a numeric script code that
    // GlobalMethodForScript turns into one. The remaining entries are the constructor's arguments.
    if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_OBJECT) {
        constructor = args[0].pObj;
    } else {
        if (argc < 1 || RValue_Kind(&args[0]) == VALUE_UNSET) {
            JS_ThrowReferenceError("Trying to find a constructor which does not exist");
            return;
        }
        constructor = GlobalMethodForScript(RValue_ToInt64(&args[0]));
    }
    if (!constructor || constructor->objectKind != OBJECT_KIND_SCRIPTREF) {
        Code_RuntimeError("Trying to construct something that isn't a function");
        return;
    }
    auto* fn = static_cast<CScriptRef*>(constructor);
    // Linked before the constructor runs: its body may already look up inherited members, and
    // F_CopyStatic writes to self->prototype.
    obj->prototype = fn->constructPrototype;
    if (fn->constructPrototype) GC_WriteBarrier(obj, fn->constructPrototype);
    // The constructor's bound self is rebound to the new object (its kind is left alone).
    fn->boundSelf.pObj = obj;
    GC_WriteBarrier(fn, obj);
    if (fn->script && fn->script->name) obj->className = fn->script->name;
    if ((fn->flags & OBJECT_FLAG_CONSTRUCTOR) == 0) Code_RuntimeError("target function for 'new' must be a constructor");
    RValue callee;
    callee.pObj = constructor;
    callee.flags = 0;
    callee.kind = VALUE_OBJECT;
    std::vector<RValue*> rest;
    // Pointers to the caller's cells, not copies: with argc 3 the list is args[1] and args[2], and
    // the call below passes a count of 2.
    for (int i = 1; i < argc; ++i) rest.push_back(&args[i]);
    RValue scratch;
    RValue_SetUndefined(&scratch);
    // The constructor's return value lands in scratch and is dropped, so the expression yields the
    // new object whatever the constructor returns. The guard frees it even when an exception
    // leaves the call.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&scratch};
    Method_CallValue(obj, self, &scratch, argc - 1, &callee, rest.data());
}

void F_New(RValue* result, TWObjectBase*, TWObjectBase* other, int argc, RValue* args) {
    // Unlike F_NewPWLObject this accepts a function object only, no script code, and leaves
    // construction to the function's construct callback, which also receives result.
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_OBJECT) {
        if (argc < 1 || RValue_Kind(&args[0]) == VALUE_UNSET)
            JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        else
            Code_RuntimeError("Trying to construct something which isn't an object");
        return;
    }
    TWObjectBase* fnObj = args[0].pObj;
    if (!JS_IsFunctionObject(fnObj)) {
        Code_RuntimeError("Trying to construct something that isn't a function");
        return;
    }
    auto* fn = static_cast<CScriptRef*>(fnObj);
    if (!fn->construct) {
        Code_RuntimeError("Trying to construct something that does not have a constructor");
        return;
    }
    // args + 1 skips the function itself. With argc 1 the count is 0 and the pointer lies just
    // past the end, so the callback must go by the count.
    GCContainerScope container(fn);
    fn->construct(result, fn, other, argc - 1, args + 1);
}

// ---- literals ---------------------------------------------------------------------------------------

void F_NewPWLArray(RValue* result, TWObjectBase* self, TWObjectBase*, int argc, RValue* args) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    RefDynamicArrayOfRValue* array = RefDynamicArrayOfRValue::Create();
    if (!array) return;
    result->pArray = array;
    result->kind = VALUE_ARRAY;
    GCContainerScope container(self);
    const int64_t savedOwner = ArrayOwner;
    ArrayOwner = 0;  // sized once, from the last entry, and owned by nobody
    // Puts the previous owner back on every way out, so the zero does not carry over into array
    // writes made after this literal.
    struct Restore {
        int64_t owner;
        ~Restore() { ArrayOwner = owner; }
    } restore{savedOwner};
    // With argc 3 the entries are written at 2, 1 and 0, so the first write already reaches the
    // final length; with argc 0 the array stays empty.
    for (int i = argc - 1; i >= 0; --i) Array_SetEntry(result, &args[i], self, i);
}

void F_NewObject(RValue* result, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    TWObjectBase* obj = JS_NewObject();
    SetObject(result, obj);
    if (!obj) return;
    GCContainerScope container(obj);
    // Arguments come as name and value pairs. With argc 5 the pairs at 0 and 2 are used and the
    // fifth entry is ignored; a repeated name overwrites the earlier value.
    for (int i = 0; i + 1 < argc; i += 2) {
        const int id = JS_VariableFindAlloc(RValue_StringText(&args[i]));
        if (id < 0) continue;
        RValue* cell = obj->GetOrAddSlot(id);
        if (!cell) continue;
        RValue_Copy(cell, &args[i + 1]);
        cell->flags = RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE;
    }
}

void F_NewProperty(RValue* result, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    TWObjectBase* acc = Object_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, true);
    SetObject(result, acc);
    if (!acc) return;
    // Arguments: setter, then getter; slot 0 is the getter.
    for (int half = 0; half < 2; ++half) {
        RValue* cell = acc->GetOrAddSlot(half);
        if (!cell) continue;
        RValue_Free(cell);
        const int arg = half == 0 ? 1 : 0;
        cell->v64 = arg < argc ? args[arg].v64 : 0;
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
        // Only a non-null object counts as a half. For any other value the bits copied above do
        // not point to an object, so they are cleared.
        if (arg < argc && RValue_Kind(&args[arg]) == VALUE_OBJECT && args[arg].pObj) GC_WriteBarrier(acc, args[arg].pObj);
        else cell->v64 = 0;
    }
}

// ---- typeof, instanceof, delete ----------------------------------------------------------------------

void F_Typeof(RValue* result, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    const char* name = "undefined";
    if (argc > 0) {
        // Null answers "object", as in JavaScript; kinds without a case, arrays among them, answer
        // "[[unknown]]".
        switch (RValue_Kind(&args[0])) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64: name = "number"; break;
        case VALUE_STRING: name = "string"; break;
        case VALUE_UNDEFINED:
        case VALUE_UNSET: name = "undefined"; break;
        case VALUE_OBJECT: name = JS_IsFunctionObject(args[0].pObj) ? "function" : "object"; break;
        case VALUE_NULL: name = "object"; break;
        case VALUE_BOOL: name = "boolean"; break;
        default: name = "[[unknown]]"; break;
        }
    }
    RValue_Free(result);
    RValue_InitString(result, name);
}

void F_Instanceof(RValue* result, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    if (argc < 2) return;
    // The operands arrive right side first: args[0] is the function and args[1] the value under
    // test.
    RValue* F = &args[0];
    RValue* V = &args[1];
    if (RValue_Kind(V) == VALUE_UNSET) {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (RValue_Kind(F) == VALUE_UNSET) {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    // False is in place before the function is checked, so the error paths and a null function
    // object leave false and not a stale value.
    SetBool(result, false);
    if (RValue_Kind(F) != VALUE_OBJECT) {
        Code_RuntimeError("Trying to look for instances of something which isn't an object");
        return;
    }
    if (!F->pObj) return;
    if (F->pObj->objectKind != OBJECT_KIND_SCRIPTREF) {
        Code_RuntimeError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    auto* fn = static_cast<CScriptRef*>(F->pObj);
    if (!fn->hasInstance) {
        Code_RuntimeError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // The callback answers 1 for an instance and 2 when the value is not an object at all;
    // anything else leaves the false set above.
    switch (fn->hasInstance(fn, V)) {
    case 2: Code_RuntimeError("Left-hand side of instanceof is not an object"); break;
    case 1: SetBool(result, true); break;
    default: break;
    }
}

void F_Delete(RValue* result, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    if (argc > 0) {
        // Works on the passed cell itself, which is released and becomes undefined. The answer is
        // undefined too, not a boolean.
        RValue_Free(&args[0]);
        RValue_SetUndefined(&args[0]);
    }
    RValue_Free(result);
    RValue_SetUndefined(result);
}

// ---- statics -------------------------------------------------------------------------------------------

namespace {

struct CopyContext {
    TWObjectBase* target;
    int markerId;
};

void CopyOne(void* user, int varId, RValue* cell) {
    auto* c = static_cast<CopyContext*>(user);
    // Copying the marker would make the next F_CopyStatic on this target return before it copies
    // anything.
    if (varId == c->markerId) return;
    if (RValue* dst = c->target->GetOrAddSlot(varId)) RValue_Copy(dst, cell);
}

}  // namespace

void F_CopyStatic(RValue*, TWObjectBase* self, TWObjectBase*, int argc, RValue* args) {
    if (argc < 1 || !self) return;
    int index = TWGI32(args, 0);
    // Accepts a plain script index or a script code: 7 and CODE_FUNCTION_SCRIPT_BASE + 7 both end
    // as 7.
    if (index >= CODE_FUNCTION_SCRIPT_BASE) index -= CODE_FUNCTION_SCRIPT_BASE;
    CScript* script = Script_Get(index);
    // The statics the parent's code set live in its code unit's static struct until a method
    // value links that struct to the script as well.
    TWObjectBase* statics = script ? script->staticObject : nullptr;
    if (!statics && script && script->code) statics = script->code->staticStruct;
    // Copies go to the prototype and not to self, so the objects built on it share them. The
    // prototype must be linked by now, which F_NewPWLObject does before it calls the constructor.
    TWObjectBase* target = self->prototype;
    // A constructor run as a method of an engine-made struct or of an instance reaches the
    // prototype every such struct or instance shares for good: the copies have no place there.
    if (!statics || !target || statics == target || JS_IsLastingPrototype(target)) return;
    const int markerId = VARIABLE_ID_STATICS_MARKER;
    RValue* marker = target->variables ? target->FindVar(markerId) : nullptr;
    if (marker && RValue_Kind(marker) != VALUE_UNSET) return;
    GCContainerScope container(target);
    CopyContext context{target, markerId};
    statics->ForEachVariable(&CopyOne, &context);
}

// ---- try and throw ---------------------------------------------------------------------------------------

void F_JSFinishCatch(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args) {
    F_FinishCatch(result, self, other, argc, args);
    g_pUnwindTarget = nullptr;
}

void F_JSFinishFinally(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args) {
    if (!g_JSThrowPending) return;
    F_FinishFinally(result, self, other, argc, args);
    RValue_Free(result);
    // The copy is written over the cell without releasing it, hence the free just before.
    RValue_CopyConstruct(result, &g_JSPendingValue);
}

// ---- test functions ----------------------------------------------------------------------------------------

void F_Print(RValue*, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    const char* text = argc > 0 ? TWGS(args, 0) : "";
    g_DebugConsole->Output("%s", text ? text : "");
}

// One handler serves $FAIL, $ERROR, ERROR and testFailed; the text becomes the message of a
// runtime error.
void F_Fail(RValue*, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    const char* text = argc > 0 ? TWGS(args, 0) : "";
    Code_RuntimeError("%s", text ? text : "");
}

// ---- registration ------------------------------------------------------------------------------------------

namespace {

// Function objects reached from value-level code (display text, disposal) run as calls of
// the object model: bound self, declared length, arguments object and locals included.
void CallScript(RValue* result, TWObjectBase* function, TWObjectBase* self, int argc, RValue* args) {
    JS_CallFunctionObject(self, self, result, function, argc, args);
}

}  // namespace

// The two globals are only nulled here, not released. Until g_GlobalScopeObject is set again,
// "@@GlobalScope@@" answers a null object.
void JS_ForgetSharedObjects() {
    Method_ForgetSharedPrototype();
    g_JSFunctionPrototype = nullptr;
    TWPWLException_ForgetPrototype();
    g_GlobalScopeObject = nullptr;
}

void JS_InstallServices() {
    g_ScriptHooks.toNumber = &JS_ToNumber;
    g_ScriptHooks.callScript = &CallScript;
}

void InitIntrinsicFunctions() {
    JS_InstallServices();
    struct Intrinsic {
        const char* name;
        TRoutine fn;
        int argc;
    };
    // Rows are registered from top to bottom, so inserting or moving one shifts the position of
    // those after it. The argc column does not limit the handlers: "@@NewObject@@" is listed with
    // 0 yet walks as many pairs as it is passed.
    static const Intrinsic kIntrinsics[] = {
        {"@@NewPWLObject@@", &Entry<F_NewPWLObject>, 0},
        {"@@NewPWLArray@@", &Entry<F_NewPWLArray>, 0},
        {"@@This@@", &Entry<F_This>, 0},
        {"@@Global@@", &Entry<F_Global>, 0},
        {"@@try_hook@@", &Entry<F_TryHook>, 2},
        {"@@try_unhook@@", &Entry<F_TryUnhook>, 0},
        {"@@throw@@", &Entry<F_Throw>, 1},
        {"@@finish_catch@@", &Entry<F_JSFinishCatch>, 0},
        {"@@finish_finally@@", &Entry<F_JSFinishFinally>, 0},
        {"$PRINT", &Entry<F_Print>, 1},
        {"$FAIL", &Entry<F_Fail>, 1},
        {"$ERROR", &Entry<F_Fail>, 1},
        {"ERROR", &Entry<F_Fail>, 1},
        {"testFailed", &Entry<F_Fail>, 1},
        {"@@typeof@@", &Entry<F_Typeof>, 1},
        {"@@new@@", &Entry<F_New>, 1},
        {"@@delete@@", &Entry<F_Delete>, 1},
        {"exception_unhandled_handler", &Entry<F_ExceptionUnhandledHandler>, 1},
        {"@@instanceof@@", &Entry<F_Instanceof>, 2},
        {"@@Null@@", &Entry<F_Null>, 0},
        {"@@NullObject@@", &Entry<F_NullObject>, 0},
        {"@@Other@@", &Entry<F_Other>, 0},
        {"@@GetInstance@@", &Entry<F_GetInstance>, 1},
        {"@@GlobalScope@@", &Entry<F_GlobalScope>, 0},
        {"@@NewObject@@", &Entry<F_NewObject>, 0},
        {"@@NewProperty@@", &Entry<F_NewProperty>, 0},
        {"@@CopyStatic@@", &Entry<F_CopyStatic>, 1},
    };
    for (const Intrinsic& i : kIntrinsics) Code_Function_Add(i.name, i.fn, i.argc, 1);
}
