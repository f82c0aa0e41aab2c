// The small collected classes on top of TWObjectBase: CScriptRef (function and method
// objects), CWeakRef (weak references that go dead with their target), GCObjectContainer (a
// set of objects kept alive, one of which is the collector's root set), and the calling of
// function values used by display text and disposal.
// Invariant: a weak reference with a target is listed exactly once in that target's
// weakRefs, and a target lists only weak references that point at it; a container's set
// holds each member once, compared by address.
// Threads: main thread, except slot 7 (FreeDeferred) on the collector thread.
#pragma once

#include <cstdint>

#include "script/function_registry.h"
#include "script/object_base.h"

class CScript;
struct ContainerSet;  // the CHashMap of pointer keys behind GCObjectContainer::members

// 1 the value is an instance, 0 it is not, 2 the function has no prototype object to test.
using HasInstanceFn = int (*)(TWObjectBase* function, RValue* value);
using ConstructFn = void (*)(RValue* result, TWObjectBase* function, TWObjectBase* other, int argc, RValue* args);

class CScriptRef : public TWObjectBase {
public:
    CScriptRef(int numSlots, uint32_t defaultKind);
    ~CScriptRef() override;

    bool Mark(uint32_t* markBits, int bitCount) override;

    CScript* script = nullptr;
    TRoutine nativeCallback = nullptr;
    void* nativeMethod = nullptr;
    RValue boundThis;
    RValue boundSelf;
    TWObjectBase* constructPrototype = nullptr;
    HasInstanceFn hasInstance = nullptr;
    ConstructFn construct = nullptr;
    const char* name = nullptr;
};

class CWeakRef : public TWObjectBase {
public:
    CWeakRef();
    ~CWeakRef() override;

    void Free(bool keepMap) override;                                  // slot 6
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;  // slot 7
    void PreFree() override;                                           // slot 8

    void SetTarget(TWObjectBase* newTarget);
    // Getter of the "ref" member.
    static void GetRef(TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue** args);

    TWObjectBase* target = nullptr;
};

class GCObjectContainer : public TWObjectBase {
public:
    GCObjectContainer(int numSlots, uint32_t defaultKind);
    ~GCObjectContainer() override;

    bool Mark(uint32_t* markBits, int bitCount) override;              // slot 3
    void Free(bool keepMap) override;                                  // slot 6
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;  // slot 7

    void Add(TWObjectBase* obj);
    void Remove(TWObjectBase* obj);
    bool Contains(const TWObjectBase* obj) const;
    int Count() const;
    int Capacity() const;
    void ForEach(void (*visit)(void* user, TWObjectBase* obj), void* user) const;

    ContainerSet* members = nullptr;
};

// A function object whose call runs a built-in callback.
CScriptRef* ScriptRef_CreateNative(TRoutine callback, const char* name);
// An object value whose object is a function object (object kind 3).
bool ScriptRef_IsCallable(const RValue* v);
// Calls a function value with self as self and other; the result goes to `result` (which
// must hold nothing needing release). False when the value is not callable.
bool ScriptRef_Call(RValue* result, RValue* function, TWObjectBase* self, int argc, RValue* args);
