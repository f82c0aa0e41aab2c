/*
 * Ends a run whose exception no script caught. A script handler, when set, receives the value and
 * its result becomes the exit code; otherwise a text report is built and shown, and the code is 1.
 * VM_HandleUncaughtException then passes that code to the exit hook and to the process exit.
 */
#include "script/vm_uncaught.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_edge.h"
#include "script/js_convert.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/vm_internal.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"
#include "script/vm_unwind.h"

int VM_ReportUncaughtException(const RValue* value) {
    const uint32_t handlerKind = RValue_Kind(&g_UnhandledExceptionHandler);
    if (handlerKind != VALUE_UNDEFINED && handlerKind != VALUE_UNSET) {
        RValue result;
        // Set before the call, so a handler that throws still leaves a value to convert and free.
        RValue_SetUndefined(&result);
        RValue arg;
        RValue_CopyConstruct(&arg, value);
        RValue* argv[1] = {&arg};
        g_CodeErrorsSuppressed = true;
        try {
            ScriptRunBarrier notTheBuiltinsOwn;
            Method_CallValue(GlobalObject, GlobalObject, &result, 1, &g_UnhandledExceptionHandler, argv);
        } catch (const TWPWLException&) {
        }
        RValue_Free(&arg);
        const int code = RValue_ToInt32(&result);
        RValue_Free(&result);
        return code;
    }
    TErrStreamConsole text;
    if (TWPWLException_IsStruct(value)) {
        const std::string rule(92, '#');
        text.Output("%s\n", rule.c_str());
        text.Output("%s", TWPWLException_Member(value, "longMessage").c_str());
        text.Output("%s\n", rule.c_str());
        RValue* trace = Struct_FindMember(value->pObj, "stacktrace");
        // A missing member or one that is not an array only drops the trace; the long message is
        // still shown.
        if (trace && RValue_Kind(trace) == VALUE_ARRAY && trace->pArray)
            for (int i = 0; i < trace->pArray->length; ++i)
                text.Output("%s\n", RValue_StringText(&trace->pArray->elements[i]));
    } else {
        char* pos = nullptr;
        char* buf = nullptr;
        int cap = 0;
        RValue copy;
        RValue_CopyConstruct(&copy, value);
        RValue_ToStringBuffer(&pos, &buf, &cap, &copy);
        RValue_Free(&copy);
        // The text's length is the distance from `buf` to `pos`, so five characters written print
        // five; null pointers print an empty line.
        text.Output("%.*s\n", buf && pos ? static_cast<int>(pos - buf) : 0, buf ? buf : "");
        MemoryManager::Free(buf);
    }
    Code_ShowError(text.Text(), true);
    return 1;
}

namespace {
VMUncaughtExitHook g_uncaughtExit = nullptr;
}  // namespace

void VM_SetUncaughtExitHook(VMUncaughtExitHook hook) { g_uncaughtExit = hook; }

void VM_HandleUncaughtException(const RValue* value) {
    const int code = VM_ReportUncaughtException(value);
    if (g_uncaughtExit) g_uncaughtExit(code);
    // Reached when no hook is set, and also if a hook returns, which keeps the promise never to
    // return.
    std::exit(code);
}
