// The property model of script objects: properties as variable slots with attribute bits
// (enumerable 1, configurable 2, writable 4 in the value's flags word), accessor
// properties (an object of object kind 2 holding getter and setter), prototype lookups,
// [[Get]], [[Put]], [[DefineOwnProperty]], [[Delete]], the per-object callbacks behind
// them, plain objects and the arguments object of a call.
// Invariant: a get-own-property answer is a borrowed view of a slot (no reference taken):
// it stays valid only until that slot is next written, and is never freed by the reader.
// Every store of a value into a slot goes through the collector's container stack.
// Threads: main thread only.
#pragma once

#include "script/object_base.h"
#include "script/value.h"

class CScriptRef;

// The prototypes given to the objects this layer makes for itself (arguments, function and
// error objects, objects it constructs). Nothing assigns the Object prototype, so such
// objects have none; the Function prototype is the shared method object that script
// preparation makes.
extern TWObjectBase* g_JSObjectPrototype;
extern TWObjectBase* g_JSFunctionPrototype;

// A new object of this layer: standard callbacks, extensible, class "Object", the Object
// prototype.
TWObjectBase* JS_NewObject();
// Puts the standard callbacks, class "Object", the extensible bit and the Object prototype
// on an object made elsewhere.
void JS_InitObject(TWObjectBase* obj);

// A new plain struct as the engine hands it to scripts: as JS_NewObject, with the shared
// "[[Object]]" prototype in place of the Object prototype, whose "toString" makes the struct
// convert to text as a struct a script made does.
TWObjectBase* JS_NewPlainObject();
// The same on an object made elsewhere.
void JS_InitPlainObject(TWObjectBase* obj);

// A prototype that lives as long as the process, outside the collector, so that no
// collection or tear-down can leave the objects using it pointing at a freed one: its class
// name, extensible, the standard get-own-property callback and a "toString" member giving
// the default struct text. Member ids come from the variable-name table, which every game
// load builds anew: Get files the member again whenever its name has another id.
// Scripts' members have no place on it: copies of a parent's statics are never made into it
// (JS_IsLastingPrototype), and whatever a script put there goes with the game (Reset).
class LastingPrototype {
public:
    explicit LastingPrototype(const char* className);
    TWObjectBase* Get();
    // Back to its "toString" alone.
    void Reset();
    const TWObjectBase* Object() const { return object_; }
    LastingPrototype* Next() const { return next_; }

private:
    const char* className_;
    TWObjectBase* object_ = nullptr;
    CScriptRef* toString_ = nullptr;
    int filedUnder_ = -1;
    LastingPrototype* next_ = nullptr;
};

// Whether obj is the object of one of the lasting prototypes.
bool JS_IsLastingPrototype(const TWObjectBase* obj);
// Resets every lasting prototype made so far (the game's end, a restart).
void JS_ResetLastingPrototypes();

// Default callbacks.
void JS_GetOwnProperty(TWObjectBase* obj, RValue* out, const char* name);
int JS_DefineOwnProperty(TWObjectBase* obj, const char* name, RValue* descriptor, bool throwOnError);
void JS_DeleteProperty(TWObjectBase* obj, RValue* out, const char* name, bool strict);

// The callbacks as an object uses them: its own, else the first one up its prototype chain.
void JS_CallGetOwnProperty(TWObjectBase* obj, RValue* out, const char* name);
int JS_CallDefineOwnProperty(TWObjectBase* obj, const char* name, RValue* descriptor, bool throwOnError);
void JS_CallDeleteProperty(TWObjectBase* obj, RValue* out, const char* name, bool strict);

// [[Get]] without calling getters; out is a borrowed view, unset when nothing is found.
void JS_Get(TWObjectBase* obj, RValue* out, const char* name);
// [[Get]] that runs a getter; out (released first) receives a counted value. Returns the
// status of the getter call (0, or 2 while an exception unwinds).
int JS_GetValue(TWObjectBase* obj, RValue* out, const char* name);
void JS_PutValue(TWObjectBase* obj, const char* name, RValue* descriptor, bool throwOnError);
void JS_Put(TWObjectBase* obj, RValue* value, const char* name, bool throwOnError);

// The kinds of a slot value.
bool JS_IsUnsetOrUndefined(const RValue* v);
bool JS_IsAccessor(const RValue* v);
bool JS_IsDataDescriptor(const RValue* v);
bool JS_SameValue(const RValue* a, const RValue* b);
// An accessor object of two slots: getter and setter (kind 11 each, unset when absent).
TWObjectBase* JS_NewAccessor(TWObjectBase* getter, TWObjectBase* setter);

// Arguments objects.
void JS_CreateArgumentsObject(RValue* out, TWObjectBase* function, int argc, RValue* args, bool strict);
void Arguments_GetOwnProperty(TWObjectBase* obj, RValue* out, const char* name);
void Arguments_PutIndex(TWObjectBase* obj, RValue* descriptor, const char* name);
// Number of elements of an arguments object (0 for anything else).
int Arguments_Count(TWObjectBase* obj);

// Variable ids of names in the variable-name table (-1 for a null name).
int JS_VariableFindAlloc(const char* name);
int JS_VariableLookup(const char* name);
