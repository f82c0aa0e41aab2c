// Script arrays: RefDynamicArrayOfRValue, a collected object holding a block of RValues, with
// value semantics through copy on write keyed by the owner stamp of the running code.
// Invariant: `elements` holds `length` initialised values (null when length is 0) in a block
// of `reserved` values (reserved >= length); whoever installs another block sets both;
// the reference count only drives copy on write and never frees the array (the collector
// does); an owner stamp, once set, never changes.
// Threads: main thread; the collector thread only marks and frees arrays.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "script/object_base.h"

enum : uint32_t { ARRAY_FLAG_IMMUTABLE = 1 };

// Largest element count the block can hold: (index + 1) x 16 must fit an allocation size.
constexpr int32_t ARRAY_MAX_LENGTH = 0x7FFFFFFF / 16;

class RefDynamicArrayOfRValue : public TWObjectBase {
public:
    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;  // slot 0

    bool Mark(uint32_t* markBits, int bitCount) override;                 // slot 3
    void Free(bool keepMap) override;                                     // slot 6
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;     // slot 7

    static RefDynamicArrayOfRValue* Create();
    static int32_t AddRef(RefDynamicArrayOfRValue* array);
    static void Release(RefDynamicArrayOfRValue* array);
    static void StampOwner(RefDynamicArrayOfRValue* array);

    // Sets the length to n, freeing dropped elements and zero-filling new ones (the number 0).
    // False, with nothing changed, when n is negative, above ARRAY_MAX_LENGTH or the block
    // cannot be allocated.
    bool Resize(int32_t n);

    int32_t refCount = 0;
    uint32_t arrayFlags = 0;
    RValue* elements = nullptr;
    int64_t owner = 0;
    int32_t reserved = 0;  // capacity of the block, in values
    int32_t length = 0;
};

// The owner stamp of the running code (its self pointer widened with its sign).
extern int64_t ArrayOwner;
// Copy on write of shared arrays; on at start, set from the game's options at load.
extern bool g_ArrayCopyOnWrite;

RefDynamicArrayOfRValue* Array_CloneWithOwner(RefDynamicArrayOfRValue* array, int64_t owner);
void Array_SetOwner(int64_t owner);
// The store step on an array value known to be the caller's own.
void Array_SetEntry(RValue* arrayValue, RValue* value, TWObjectBase* self, int index);

// Makes `target` (whose old value is freed) a new empty array value and runs the write
// barrier against `holder` (GlobalObject when null). Returns the array, null on failure.
RefDynamicArrayOfRValue* Array_MakeNew(RValue* target, TWObjectBase* holder);

// Grows the array so that `index` is inside it; `valuePtr`, when it points into the old
// block, is moved to the same place in the new one. False when the size is refused.
bool Array_GrowTo(RefDynamicArrayOfRValue* array, int32_t index, RValue** valuePtr);

// The shared store step: immutable check, growth, negative index to the index-error record,
// element store through RValue_SetProperty with the array as the current holder.
void Array_StoreStep(RefDynamicArrayOfRValue* array, RValue* value, TWObjectBase* self, int index);

// ---- helpers with which built-ins return and extend arrays ----------------------------------
// Makes *result (whose old value is released first) a new array of `count` reals taken from
// `values` in order. A count below 0 gives an empty array; a failed allocation leaves an
// empty array (or undefined when not even that could be made).
void RValue_SetRealArray(RValue* result, int count, const double* values);
void RValue_SetRealArray(RValue* result, std::initializer_list<double> values);
// One element of a mixed array: a string (a new copy of text) when text is non-null, else
// the real value.
struct MixedArrayItem {
    double value;
    const char* text;
};
void RValue_SetMixedArray(RValue* result, int count, const MixedArrayItem* items);
// Appends a copy of *value to the array *arrayValue names; nothing unless both are given and
// *arrayValue is an array. The copy is made with the array as the collector's current
// container, so a string gains a reference and an array or object meets the write barrier.
void RValue_ArrayPush(RValue* arrayValue, const RValue* value);
// The same append on an array object given directly (nothing for null arguments).
void RefDynamicArrayOfRValue_Push(RefDynamicArrayOfRValue* array, const RValue* value);
