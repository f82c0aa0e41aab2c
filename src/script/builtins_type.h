// The type, method and weak-reference members of the maths family: kind tests and
// conversions, binding scripts to a self as method values and taking them apart again, and
// weak references; also the shared method prototype that every method value has.
// Invariant: the type tests answer the reals 1 and 0; a method made here always has the
// shared method prototype, a name and a statics object; a weak reference made here is
// listed in its target's weak references until one of the two goes.
// Threads: main thread only.
#pragma once

class CScript;
class CScriptRef;
struct RValue;
class TWObjectBase;

// Registers the type, method and weak-reference members in their fixed order.
void Type_RegisterFunctions();

// The function index of a method value (a script id or a built-in index), as
// "method_get_index" answers; -1 for anything else.
int Method_GetIndex(const RValue* value);

// The function object "method" makes for built-in `index` (Function prototype, "length" the
// declared argument count, ordinary instanceof test, no constructor). Null for no built-in.
CScriptRef* Method_CreateForBuiltin(int index);
// The method value "method" makes for a script: class "method", the shared method
// prototype, the script's name and statics object, the constructor bit, bound to `bound`
// (null: unbound). Null when it cannot be made.
CScriptRef* Method_CreateForScript(CScript* script, TWObjectBase* bound);

// The prototype of every method value: made on first use and kept as a collector root.
TWObjectBase* Method_GetSharedPrototype();
// Forgets the shared prototype (the collector frees it with everything else at shut-down).
void Method_ForgetSharedPrototype();

// How "method" finds the instance an id designates relative to self and other; installed by
// the instance subsystem. Without it no id designates an instance.
using MethodInstanceLookupFn = TWObjectBase* (*)(int id, TWObjectBase* self, TWObjectBase* other);
void Method_SetInstanceLookup(MethodInstanceLookupFn lookup);
