// Error objects and script-level throw: the error objects the engine makes (ReferenceError),
// throwing them through the pending-exception state of the virtual machine, and the user
// handler of uncaught exceptions.
// Invariant: an error object is a plain object of class "Error" whose "message", "name"
// and "callstack" are fixed (flags 0) and whose slot 0 holds a companion object with a
// "constructor" link back to it; the uncaught-exception handler is a collector root exactly
// while it holds an object.
// Threads: main thread only.
#pragma once

#include "script/value.h"

class TWObjectBase;

// out (released first) receives the error object; the message is the first argument's text.
void JS_CreateError(const char* name, TWObjectBase* prototype, RValue* out, TWObjectBase* self, TWObjectBase* other,
                    int argc, RValue* args);
// Makes a ReferenceError with the message and throws it.
void JS_ThrowReferenceError(const char* message);

// "exception_unhandled_handler" (handler) -> the previous handler.
void F_ExceptionUnhandledHandler(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
