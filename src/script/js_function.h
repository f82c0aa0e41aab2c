// Function objects of the object model: making built-in function objects, calling function
// objects (scripts, native callbacks, native methods), accessor calls, construction and the
// ordinary instanceof test.
// Invariant: a call returns 2 exactly when an exception is being unwound after it, and the
// caller then stops at once; the callee's self is on the collector's container stack while
// a native callback runs.
// Threads: main thread only.
#pragma once

#include "script/script_objects.h"
#include "script/value.h"

// Native method reached through a function object: (self, other, result, argument count,
// argument pointers).
using JSNativeMethodFn = void (*)(TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue** args);
// Native function held as a pointer in "[[Call_Cpp_Builtin]]": (self, a word passed as 0,
// result).
using JSCppBuiltinFn = void (*)(TWObjectBase* self, int zero, RValue* result);

CScriptRef* JS_CreateBuiltinFunction(TRoutine callback, int length, bool constructible);
void JS_ConstructObject(RValue* result, TWObjectBase* function, TWObjectBase* other, int argc, RValue* args);
int JS_OrdinaryHasInstance(TWObjectBase* function, RValue* value);
bool JS_IsCallable(const RValue* value);
bool JS_IsFunctionObject(const TWObjectBase* obj);
// result must hold a valid value; it receives the callee's result.
int JS_CallFunctionValue(TWObjectBase* self, RValue* result, RValue* function, int argc, RValue* args);
int JS_CallFunctionObject(TWObjectBase* self, TWObjectBase* other, RValue* result, TWObjectBase* function, int argc,
                          RValue* args);
// Getter and setter halves of an accessor value (an object value of object kind 2). The
// getter's result goes to out; the setter receives out as its one argument.
int JS_AccessorGet(TWObjectBase* self, RValue* out, RValue* accessor);
int JS_AccessorSet(TWObjectBase* self, RValue* out, RValue* accessor);
