// Runtime errors and thrown values that no script catches, at the top of the virtual machine:
// the handler set with "exception_unhandled_handler" runs (through a method call), else the
// report is built and shown; the application's exit hook ends the process.
// Invariant: VM_HandleUncaughtException never returns; the exit hook, when set, is called with
// the code before the plain exit.
// Threads: main thread only.
#pragma once

#include "script/value.h"

// Builds the report of an uncaught exception and shows it; returns the exit code.
int VM_ReportUncaughtException(const RValue* value);
// Reports and ends the process with the exit code, through the exit hook when one is set.
[[noreturn]] void VM_HandleUncaughtException(const RValue* value);
// The application's way out after an uncaught exception: it releases what a normal end
// releases and ends the process with the code; it must not return. Null: plain exit.
using VMUncaughtExitHook = void (*)(int exitCode);
void VM_SetUncaughtExitHook(VMUncaughtExitHook hook);
