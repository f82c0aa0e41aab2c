/*
 * Stores, grows, copies and builds the arrays that scripts use. A script store enters at
 * Array_SetEntry, which stamps the owner, and goes on to Array_StoreStep, which refuses immutable
 * arrays, grows the block through Array_GrowTo and Resize, and leaves the element write to
 * RValue_SetProperty. Built-ins take another path: Array_MakeNew puts a fresh array in the result
 * and the helpers fill its elements directly. ArrayOwner is shared by all of this, so
 * Array_SetOwner has to run before a store if that store is to claim an unowned array.
 */
#include "script/script_array.h"

#include <algorithm>
#include <cstring>

#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/gc.h"
#include "script/runtime_error.h"

int64_t ArrayOwner = 0;
bool g_ArrayCopyOnWrite = true;

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() : TWObjectBase(0, VALUE_UNSET) {
    objectKind = OBJECT_KIND_ARRAY;
    // Adoption happens while length is 0 and elements is null, so a mark at this point has no
    // elements to walk.
    GC_AdoptNewObject(this);
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue() {
    if (elements) {
        for (int32_t i = 0; i < length; ++i) {
            RValue_Free(&elements[i]);
            RValue_SetUndefined(&elements[i]);
        }
        MemoryManager::Free(elements);
        elements = nullptr;
    }
    length = 0;
}

bool RefDynamicArrayOfRValue::Mark(uint32_t* markBits, int bitCount) {
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    for (int32_t i = 0; i < length; ++i) GC_MarkRValue(&elements[i]);
    return true;
}

void RefDynamicArrayOfRValue::Free(bool keepMap) {
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void RefDynamicArrayOfRValue::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    for (int32_t i = 0; i < length; ++i) {
        RValue* element = &elements[i];
        uint32_t kind = RValue_Kind(element);
        if (deferList && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
            // The list is given the address of a cell inside this array's own block, not a copy of
            // the value, so the block must stay allocated until the list has dealt with the cell.
            // Other kinds are released at once.
            GCDeferList_AddCell(deferList, element, 0);
        } else {
            RValue_Free(element);
            RValue_SetUndefined(element);
        }
    }
    // With length at 0 the destructor skips its element loop and cannot release the queued cells a
    // second time; elements stays set, so the destructor still gives back the block.
    length = 0;
    if (deferList)
        GCDeferList_AddObject(deferList, this);  // its block holds the deferred values
    else
        delete this;
}

RefDynamicArrayOfRValue* RefDynamicArrayOfRValue::Create() {
    auto* array = new (std::nothrow) RefDynamicArrayOfRValue();
    // The count starts at 1 for the value that will hold the array, which is why Array_MakeNew
    // stores the pointer without calling AddRef.
    if (array) array->refCount = 1;
    return array;
}

int32_t RefDynamicArrayOfRValue::AddRef(RefDynamicArrayOfRValue* array) { return ++array->refCount; }

void RefDynamicArrayOfRValue::Release(RefDynamicArrayOfRValue* array) {
    if (g_GCTearingDown) return;
    --array->refCount;
}

void RefDynamicArrayOfRValue::StampOwner(RefDynamicArrayOfRValue* array) {
    if (g_GCTearingDown) return;
    // An owner of 0 means unclaimed. If ArrayOwner is itself 0 the array stays unclaimed, and a
    // later stamp can still take it.
    if (array->owner == 0) array->owner = ArrayOwner;
}

bool RefDynamicArrayOfRValue::Resize(int32_t n) {
    if (n < 0 || n > ARRAY_MAX_LENGTH) return false;
    if (n == length) return true;
    // This loop runs only when shrinking. The block keeps its capacity unless n is 0, so growing
    // again within reserved needs no reallocation.
    for (int32_t i = n; i < length; ++i) {
        RValue_Free(&elements[i]);
        RValue_SetUndefined(&elements[i]);
    }
    if (n == 0) {
        MemoryManager::Free(elements);
        elements = nullptr;
        length = 0;
        reserved = 0;
        return true;
    }
    // Starting from an empty array, the first push asks for 1 and gets max(1, 0 + 0 + 4) = 4
    // values; the fifth asks for 5 and gets max(5, 4 + 2 + 4) = 10.
    if (n > reserved || !elements) {
        // Growing one element at a time (array_push, stores past the end) must not copy the
        // whole block every time: grow by half again, but never beyond the largest length.
        int64_t capacity = std::max<int64_t>(n, int64_t{reserved} + reserved / 2 + 4);
        // ARRAY_MAX_LENGTH is 134217727, so capacity x 16 is at most 2147483632 and the cast to
        // int below cannot overflow.
        capacity = std::min<int64_t>(capacity, ARRAY_MAX_LENGTH);
        void* block = MemoryManager::ReAlloc(elements, static_cast<int>(capacity * 16), __FILE__, __LINE__);
        if (!block) return false;
        elements = static_cast<RValue*>(block);
        reserved = static_cast<int32_t>(capacity);
    }
    // New elements read as the number 0, which is the all-zero value; spare room may hold
    // dropped elements, so it is cleared here rather than trusted.
    if (n > length) std::memset(static_cast<void*>(&elements[length]), 0, static_cast<size_t>(n - length) * sizeof(RValue));
    length = n;
    return true;
}

RefDynamicArrayOfRValue* Array_CloneWithOwner(RefDynamicArrayOfRValue* array, int64_t owner) {
    if (!array) return nullptr;
    RefDynamicArrayOfRValue* clone = RefDynamicArrayOfRValue::Create();
    if (!clone) return nullptr;
    clone->owner = owner;
    if (array->length > 0 && array->elements) {
        clone->elements =
            static_cast<RValue*>(MemoryManager::Alloc(array->length * 16, __FILE__, __LINE__, true));
        if (!clone->elements) {
            Object_Free(clone, false);
            return nullptr;
        }
        clone->length = array->length;
        clone->reserved = array->length;
        // The clone is the collector's current container during the copies, so references gained
        // by its elements are accounted to the clone and not to whatever was current before.
        GC_PushContainer(clone);
        for (int32_t i = 0; i < array->length; ++i) RValue_Copy(&clone->elements[i], &array->elements[i]);
        GC_PopContainers(1);
    }
    // The reference that asked for the copy moves to the clone.
    RefDynamicArrayOfRValue::Release(array);
    return clone;
}

void Array_SetOwner(int64_t owner) { ArrayOwner = owner; }

RefDynamicArrayOfRValue* Array_MakeNew(RValue* target, TWObjectBase* holder) {
    RValue_Free(target);
    RefDynamicArrayOfRValue* array = RefDynamicArrayOfRValue::Create();
    // All 64 bits are cleared first so that no old payload remains beside the pointer where
    // pointers are 32 bits wide.
    target->v64 = 0;
    target->pArray = array;
    target->flags = 0;
    target->kind = VALUE_ARRAY;
    if (array) GC_WriteBarrier(holder ? holder : GlobalObject, array);
    return array;
}

bool Array_GrowTo(RefDynamicArrayOfRValue* array, int32_t index, RValue** valuePtr) {
    // A negative index also passes here, because it is below every length; the caller has to
    // refuse it, as Array_StoreStep does.
    if (index < array->length) return true;
    // (index + 1) x 16 must fit an allocation size: refuse rather than wrap.
    if (index < 0 || index >= ARRAY_MAX_LENGTH) return false;
    RValue* oldBlock = array->elements;
    const int32_t oldLength = array->length;
    // The position is worked out before Resize, since the block may move and leave *valuePtr
    // dangling. For a store of element 2 of an array into its own index 9, offset is 2 and the
    // pointer becomes elements + 2 in the new block.
    ptrdiff_t offset = -1;
    if (valuePtr && *valuePtr && oldBlock && *valuePtr >= oldBlock && *valuePtr < oldBlock + oldLength)
        offset = *valuePtr - oldBlock;
    if (!array->Resize(index + 1)) return false;
    if (offset >= 0) *valuePtr = array->elements + offset;
    return true;
}

void Array_StoreStep(RefDynamicArrayOfRValue* array, RValue* value, TWObjectBase* self, int index) {
    if (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        Code_RuntimeError("Unable to write to immutable array");
        // With reports suppressed Code_RuntimeError returns instead of throwing, so this return is
        // what keeps the array unchanged.
        return;
    }
    // Passing &value lets the growth step correct it when the stored value is an element of this
    // same array. Storing at index 5 with length 3 makes the length 6, and elements 3 and 4 read
    // as 0.
    if (index >= array->length && !Array_GrowTo(array, index, &value)) {
        ArrayIndexError_Set(index, array->length);
        return;
    }
    if (index < 0) {
        ArrayIndexError_Set(index, array->length);
        return;
    }
    GCContainerScope holder(array);
    RValue_SetProperty(&array->elements[index], value, self, index);
}

void Array_SetEntry(RValue* arrayValue, RValue* value, TWObjectBase* self, int index) {
    if (RValue_Kind(arrayValue) != VALUE_ARRAY || !arrayValue->pArray) return;
    RefDynamicArrayOfRValue::StampOwner(arrayValue->pArray);
    Array_StoreStep(arrayValue->pArray, value, self, index);
}

// ---- helpers with which built-ins return and extend arrays ----------------------------------

void RValue_SetRealArray(RValue* result, int count, const double* values) {
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, nullptr);
    // With a count of 0 or less, values is never read and may be null.
    if (!array || count <= 0 || !array->Resize(count)) return;
    for (int i = 0; i < count; ++i) RValue_SetReal(&array->elements[i], values[i]);
}

void RValue_SetRealArray(RValue* result, std::initializer_list<double> values) {
    RValue_SetRealArray(result, static_cast<int>(values.size()), values.begin());
}

void RValue_SetMixedArray(RValue* result, int count, const MixedArrayItem* items) {
    // The old value of result is released here, before any text is read, so the items must not
    // point at text that only that old value keeps alive.
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, nullptr);
    if (!array || count <= 0 || !array->Resize(count)) return;
    for (int i = 0; i < count; ++i) {
        if (items[i].text)
            RValue_SetString(&array->elements[i], items[i].text);
        else
            RValue_SetReal(&array->elements[i], items[i].value);
    }
}

void RefDynamicArrayOfRValue_Push(RefDynamicArrayOfRValue* array, const RValue* value) {
    if (!array || !value) return;
    // At ARRAY_MAX_LENGTH, or when memory runs out, the value is dropped and the array stays as it
    // was; the caller is not told.
    if (!array->Resize(array->length + 1)) return;
    RValue* last = &array->elements[array->length - 1];
    RValue_Free(last);
    RValue_SetUndefined(last);
    GCContainerScope holder(array);
    RValue_Copy(last, value);
}

void RValue_ArrayPush(RValue* arrayValue, const RValue* value) {
    if (!arrayValue || !value || RValue_Kind(arrayValue) != VALUE_ARRAY) return;
    RefDynamicArrayOfRValue_Push(arrayValue->pArray, value);
}
