// Script exceptions in the virtual machine: try records in the frames, the search for an
// open handler across frames and nested VM states, unwinding to it, resuming a run loop at
// the handler, and the report of a thrown value that nobody catches (the uncaught runtime
// errors are vm_uncaught's).
// Invariant: while the unwinding flag is set, the target state is running and every state
// inside it ends its loop without touching its stack; a try record belongs to exactly one
// frame's list and is freed when unhooked or when its frame is left.
// Threads: main thread only.
#pragma once

#include <vector>

#include "script/value.h"
#include "script/vm.h"

struct TWPWLException;

extern bool g_JSThrowPending;   // a thrown value is pending
extern RValue g_JSPendingValue;
// The state a debugger evaluation runs inside (null when none): the search for a handler
// stops there, so what the evaluation throws is its own and never unwinds the code it paused.
extern VMExecState* g_pTryBarrier;
// Sets the waiting exception aside (flag and value) for a debugger evaluation, and puts it
// back after it; what is set aside stays among the collector's roots (JS_MarkPendingAside).
void JS_SetPendingAside();
void JS_RestorePendingAside();
void JS_MarkPendingAside(void (*mark)(RValue* value, void* context), void* context);
// The handler set with "exception_unhandled_handler" (undefined when none).
extern RValue g_UnhandledExceptionHandler;
// Called for a thrown value that is not a runtime error and that nobody catches (tests).
extern void (*g_pUncaughtValueHook)(const RValue* value);

bool VM_FindTryHandler();
// Makes v the pending value and unwinds to the innermost open try record.
void JS_ThrowValue(const RValue* v);
void JS_ThrowPending();


// Whether a function index names an intrinsic that moves control or arms a move: the try
// hook and unhook, throw, and the ends of a catch and of a finally (which rethrows).
bool VM_IsControlIntrinsic(int functionIndex);

// The compiler's intrinsics around try blocks, as built-in callbacks.
void F_TryHook(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_TryUnhook(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_Throw(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_FinishCatch(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_FinishFinally(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_DebugGetCallstack(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
