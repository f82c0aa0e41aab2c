/*
 * Builds error objects as ordinary script objects, throws one as a ReferenceError, and swaps the
 * global handler of uncaught exceptions. JS_ThrowReferenceError wraps its C string in a value,
 * passes it to JS_CreateError as the sole argument and hands the result to JS_ThrowValue.
 * F_ExceptionUnhandledHandler turns a numeric function index into a function object before storing
 * it in g_UnhandledExceptionHandler, the state shared between calls.
 */
#include "script/js_error.h"

#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtins_type.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_objects.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"

void JS_CreateError(const char* name, TWObjectBase* prototype, RValue* out, TWObjectBase*, TWObjectBase*, int argc,
                    RValue* args) {
    // Emptied before the allocation, so a failed JS_NewObject leaves undefined here rather than a
    // stale value.
    RValue_Free(out);
    RValue_SetUndefined(out);
    // A text argument is used as it stands; anything else goes through the text reader.
    const char* message = argc <= 0 ? "" : RValue_Kind(&args[0]) == VALUE_STRING ? RValue_StringText(&args[0])
                                                                                   : TWGS(args, 0);
    TWObjectBase* error = JS_NewObject();
    if (!error) return;
    error->prototype = prototype;
    // The prototype pointer is stored directly, so the collector has to be told of the new
    // reference by hand.
    if (prototype) GC_WriteBarrier(error, prototype);
    error->className = "Error";
    TWObjectBase::AddString(error, "message", message ? message : "", 0);
    TWObjectBase::AddString(error, "name", name ? name : "", 0);
    char* stack = VM_GetCallStackString();
    TWObjectBase::AddString(error, "callstack", stack ? stack : "", 0);
    // The call stack text is owned by this function and is freed once AddString has used it.
    MemoryManager::Free(stack);

    TWObjectBase* companion = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (companion) {
        companion->prototype = prototype;
        TWObjectBase::AddObject(companion, "constructor", error, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
        // Slot 0 is also where JS_OrdinaryHasInstance looks for a function's prototype. The slot
        // is written field by field, hence the release before and the barrier after.
        if (RValue* slot = error->GetOrAddSlot(0)) {
            RValue_Free(slot);
            slot->pObj = companion;
            slot->flags = RVALUE_CONFIGURABLE | RVALUE_WRITABLE;
            slot->kind = VALUE_OBJECT;
            GC_WriteBarrier(error, companion);
        }
    }
    out->pObj = error;
    out->kind = VALUE_OBJECT;
}

void JS_ThrowReferenceError(const char* message) {
    RValue text;
    RValue_SetUndefined(&text);
    RValue_SetString(&text, message ? message : "");
    RValue error;
    RValue_SetUndefined(&error);
    // Declared after both values are set to undefined, so its destructor only meets initialised
    // values.
    struct Release {
        RValue* a;
        RValue* b;
        ~Release() {
            RValue_Free(a);
            RValue_Free(b);
        }
    } release{&text, &error};
    JS_CreateError("ReferenceError", nullptr, &error, nullptr, nullptr, 1, &text);
    JS_ThrowValue(&error);
}

void F_ExceptionUnhandledHandler(RValue* result, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    RValue handler;
    RValue_SetUndefined(&handler);
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&handler};
    if (argc > 0) RValue_Copy(&handler, &args[0]);
    const uint32_t kind = RValue_Kind(&handler);
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int32_t index = RValue_ToInt32(&handler);
        // Two ranges are valid: built-ins below Code_Function_Count(), and scripts between the two
        // bases. CODE_FUNCTION_SCRIPT_BASE + 3, for example, is looked up as Script_Get(3) and
        // must yield a script.
        const bool valid = index >= 0 && (index < Code_Function_Count() ||
                                          (index >= CODE_FUNCTION_SCRIPT_BASE && index < CODE_FUNCTION_EXTENSION_BASE &&
                                           Script_Get(index - CODE_FUNCTION_SCRIPT_BASE) != nullptr));
        if (valid && index >= CODE_FUNCTION_SCRIPT_BASE) {
            // A method bound to nothing for that script.
            if (CScriptRef* method = Method_CreateForScript(Script_Get(index - CODE_FUNCTION_SCRIPT_BASE), nullptr)) {
                RValue_Free(&handler);
                handler.pObj = method;
                handler.flags = 0;
                handler.kind = VALUE_OBJECT;
            }
        } else if (valid) {
            if (CScriptRef* fn = Method_CreateForBuiltin(index)) {
                RValue_Free(&handler);
                handler.pObj = fn;
                handler.flags = 0;
                handler.kind = VALUE_OBJECT;
            }
        } else {
            Code_RuntimeError("attempting to call invalid function with script index %d", index);
        }
    } else if (kind != VALUE_UNDEFINED && !JS_IsCallable(&handler)) {
        // Undefined passes without an error, so calling with no argument or with undefined clears
        // the handler.
        Code_RuntimeError("argument needs to be callable");
    }
    // The old root goes before the new one is added. If a script passes the current handler again,
    // it still ends up rooted.
    if (RValue_Kind(&g_UnhandledExceptionHandler) == VALUE_OBJECT && g_UnhandledExceptionHandler.pObj)
        GC_RemoveRoot(g_UnhandledExceptionHandler.pObj);
    if (RValue_Kind(&handler) == VALUE_OBJECT && handler.pObj) GC_AddRoot(handler.pObj);
    RValue_Free(result);
    // The previous handler must be copied out before the next line overwrites it.
    RValue_CopyConstruct(result, &g_UnhandledExceptionHandler);
    RValue_Copy(&g_UnhandledExceptionHandler, &handler);
}
