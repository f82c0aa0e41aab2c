/*
 * Implements the script functions that create, measure, read, write, grow, shrink, copy, compare
 * and sort arrays, and hands them to the runtime as one table. Most functions check the kind of
 * their first argument, then work through the shared indexed accessors or directly on the element
 * block. Three pieces of shared state tie them to those accessors: ArrayOwner is the current owner
 * id, LastArrayRef is the array whose element a script reference may point into, and
 * ArrayIndexError records a failed index. The index record has to be cleared before an access and
 * looked at straight after it. Reading an argument may run other code, so an element pointer
 * obtained before such a read has to be found again afterwards.
 */
#include "script/builtins_array.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_maths.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/value_compare.h"
#include "script/vm.h"

namespace {

// ---- shared helpers -------------------------------------------------------------------------

// The current array owner, set for the life of the object and restored afterwards (also when
// a store raises an error).
class OwnerScope {
public:
    explicit OwnerScope(int64_t owner) : m_saved(ArrayOwner) { ArrayOwner = owner; }
    // Scopes nest: each one puts back the value it found, so an inner scope ends with the outer
    // scope's owner in force again.
    ~OwnerScope() { ArrayOwner = m_saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    int64_t m_saved;
};

// True also for an array value whose pArray is null. Callers that go on to touch elements must use
// HasArray or test the pointer themselves.
bool IsArray(const RValue* v) { return RValue_Kind(v) == VALUE_ARRAY; }
bool HasArray(const RValue* v) { return IsArray(v) && v->pArray; }

// An "array or reference" argument: a pointer value is followed to the element it points
// at, but only when that element lies inside the block of the array the last access for
// writing returned it from; a pointer from anywhere else is not an array.
RValue* ArrayOrReference(RValue* v) {
    if (RValue_Kind(v) != VALUE_PTR) return v;
    auto* target = static_cast<RValue*>(v->ptr);
    RefDynamicArrayOfRValue* owner = LastArrayRef;
    // Returning the pointer value itself is how a failed match is signalled: its kind is still
    // VALUE_PTR, so the caller's IsArray test rejects it.
    if (!target || !owner || !owner->elements) return v;
    // The range is half open: with length 4, pointers to elements 0 to 3 match and one to elements
    // + 4 does not.
    if (target < owner->elements || target >= owner->elements + owner->length) return v;
    return target;
}

// An "array or reference" argument found again after the other arguments are read: their
// readers may run code that resizes (or empties) the array the reference points into, moving
// or freeing its block. The reference is kept as that array and an index, and the array is a
// collector root meanwhile; once its index is past the end the argument is not an array.
class HeldArrayArg {
public:
    explicit HeldArrayArg(RValue* arg) : m_arg(arg), m_value(ArrayOrReference(arg)) {
        // For a direct argument, or a pointer that matched nothing, m_owner stays null. Again()
        // then returns the argument itself and the destructor has no root to remove.
        if (m_value == arg) return;
        // No other code has run since ArrayOrReference matched the pointer, so LastArrayRef is
        // still the array it matched against. Later reads may change it, which is why it is kept
        // here.
        m_owner = LastArrayRef;
        m_index = m_value - m_owner->elements;
        GC_AddRoot(m_owner);
    }
    ~HeldArrayArg() {
        if (m_owner) GC_RemoveRoot(m_owner);
    }
    // A copy would remove the same collector root a second time, so copying is ruled out.
    HeldArrayArg(const HeldArrayArg&) = delete;
    HeldArrayArg& operator=(const HeldArrayArg&) = delete;

    // Valid only until the next argument is read; after that the element may have moved and
    // Again() has to be used.
    RValue* First() const { return m_value; }
    RValue* Again() const {
        if (!m_owner) return m_arg;
        // Recomputes the address from the block as it is now. A reference to element 4 follows the
        // array to a new block, but if the array has shrunk to 3 elements the raw pointer argument
        // is returned instead, which fails IsArray.
        if (m_owner->elements && m_index < m_owner->length) return &m_owner->elements[m_index];
        return m_arg;
    }

private:
    RValue* m_arg;
    RValue* m_value;
    RefDynamicArrayOfRValue* m_owner = nullptr;
    ptrdiff_t m_index = 0;
};

// Resizes an array; a size no block can hold is reported as the allocation it would need
// (a failed allocation has been reported by the memory manager).
bool ResizeReported(RefDynamicArrayOfRValue* array, int64_t n, const char* name) {
    // A negative size counts as empty, so -5 resizes to 0 elements and is not an error.
    if (n < 0) n = 0;
    if (n > ARRAY_MAX_LENGTH) {
        // In doubles: a size read in full may be near 2^63, past what 16 times it holds.
        Code_RuntimeError("%s :: Memory allocation failed: Attempting to allocate %.0f bytes", name,
                          static_cast<double>(n) * 16);
        return false;
    }
    // Only sizes from 0 to ARRAY_MAX_LENGTH get this far, so the 64-bit value is narrowed after
    // the check and a huge request cannot wrap into a small one.
    return array->Resize(static_cast<int32_t>(n));
}

void ReportIndexError(const char* format) {
    // The record is copied and cleared before the error is raised, because raising may throw and
    // never come back here; a record left set would look like a failure of some later access.
    ArrayIndexErrorRecord e = ArrayIndexError;
    ArrayIndexError_Clear();
    Code_RuntimeError(format, static_cast<int>(e.index), e.length);
}

void SetArrayResult(RValue& result, RefDynamicArrayOfRValue* array) {
    // The old result is released before its fields are overwritten, and the whole 64-bit payload
    // is zeroed before the pointer goes in. A null array gives undefined, not an array value with
    // no storage.
    RValue_Free(&result);
    result.v64 = 0;
    result.pArray = array;
    result.flags = 0;
    result.kind = array ? VALUE_ARRAY : VALUE_UNDEFINED;
}

// ---- creation and size ------------------------------------------------------------------------

void F_ArrayCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // The size is read before the array exists, so whatever that read runs cannot see a half-built
    // array. No argument, zero or a negative size all give an empty array.
    const int64_t size = argc >= 1 ? TWGSize(a, 0) : 0;
    RefDynamicArrayOfRValue* array = RefDynamicArrayOfRValue::Create();
    if (!array) return;
    array->owner = ArrayOwner;
    // The array becomes the result before it is sized, so when the resize fails the script still
    // receives a valid empty array.
    SetArrayResult(r, array);
    if (size < 1) return;
    if (!ResizeReported(array, size, "array_create")) return;
    if (argc >= 2) {
        GCContainerScope holder(array);
        // Every slot receives a copy of the same second argument. Without that argument the slots
        // keep what Resize gave them.
        for (int64_t i = size - 1; i >= 0; --i) RValue_Copy(&array->elements[i], &a[1]);
    }
}

// Serves both array_length and array_length_1d. A value that is not an array gives undefined,
// while an array value with no storage gives 0, so a script can tell the two apart.
void F_ArrayLength(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    if (!IsArray(v)) {
        Builtin_SetUndefined(r);
        return;
    }
    Builtin_SetReal(r, v->pArray ? v->pArray->length : 0);
}

void F_ArrayHeight2D(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    Builtin_SetReal(r, HasArray(v) ? v->pArray->length : 0);
}

void F_ArrayLength2D(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    int32_t row = TWGI32(a, 1);
    // The result is set to 0 up front, so a non-array, a row outside 0 to length - 1 and a row
    // that is not itself an array all return 0 without an error.
    Builtin_SetReal(r, 0.0);
    if (!HasArray(v) || row < 0 || row >= v->pArray->length) return;
    RValue* element = &v->pArray->elements[row];
    if (HasArray(element)) Builtin_SetReal(r, element->pArray->length);
}

// ---- one-dimensional access -----------------------------------------------------------------------

// The checks of array_get's array, made before and after its other arguments are read.
bool ArrayGetChecks(const RValue* v) {
    if (!IsArray(v)) {
        Code_RuntimeError("array_get :: argument 0 is not an array %d(%08x)", static_cast<int>(RValue_Kind(v)),
                          RValue_Kind(v));
        return false;
    }
    if (!v->pArray) {
        Code_RuntimeError("array_get :: takes 2 arguments");
        return false;
    }
    return true;
}

// The array is checked twice: once so that a wrong first argument is reported before the others
// are read, and again because reading the index or the flag may have resized the array a reference
// points into.
void F_ArrayGet(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    const HeldArrayArg held(Builtin_Arg(a, argc, 0));
    if (!ArrayGetChecks(held.First())) return;
    int32_t index = TWGI32(a, 1);
    bool forWrite = argc > 2 ? TWGB(a, 2) : false;
    RValue* v = held.Again();
    if (!ArrayGetChecks(v)) return;
    // Cleared first so that the test after the access sees only what this access recorded.
    ArrayIndexError_Clear();
    RValue_GetIndexed(&r, v, Builtin_Object(self), index, forWrite, false);
    if (ArrayIndexError.set) ReportIndexError("array_get :: Index [%d] out of range [%d]");
}

// Shared by array_set, array_set_pre and array_set_post.
enum class SetForm { kPlain, kPre, kPost };

// The three forms differ only in the result: kPlain leaves r alone, kPre returns the value just
// stored, and kPost returns the value that was there before. With 5 in the slot and 7 being
// stored, kPre gives 7 and kPost gives 5.
void ArraySet(RValue& r, CInstance* self, int argc, RValue* a, SetForm form, const char* notArray,
              const char* argCount, const char* indexError) {
    const HeldArrayArg held(Builtin_Arg(a, argc, 0));
    if (!IsArray(held.First())) {
        Code_RuntimeError("%s", notArray);
        return;
    }
    if (argc != 3) {
        Code_RuntimeError("%s", argCount);
        return;
    }
    int32_t index = TWGI32(a, 1);
    RValue* v = held.Again();
    if (!IsArray(v)) {
        Code_RuntimeError("%s", notArray);
        return;
    }
    RValue* value = &a[2];
    TWObjectBase* selfObj = Builtin_Object(self);
    ArrayIndexError_Clear();
    // The old value must be read before the store replaces it. An index error on this read ends
    // the call, so nothing is stored in that case.
    if (form == SetForm::kPost) {
        RValue_GetIndexed(&r, v, selfObj, index, false, false);
        if (ArrayIndexError.set) {
            ReportIndexError(indexError);
            return;
        }
    }
    Array_SetEntry(v, value, selfObj, index);
    if (ArrayIndexError.set) {
        ReportIndexError(indexError);
        return;
    }
    // Reached only after a store without an index error, so a failed array_set_pre leaves r
    // untouched.
    if (form == SetForm::kPre) Builtin_SetCopy(r, value);
}

void F_ArraySet(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    ArraySet(r, self, argc, a, SetForm::kPlain, "array_set :: argument 0 is not an array", "array_set :: takes 3 arguments",
             "array_set :: variable Index [%d] out of range [%d]");
}

void F_ArraySetPre(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    ArraySet(r, self, argc, a, SetForm::kPre, "array_set_pre :: argument 0 is not an array",
             "array_set_pre :: takes 3 arguments", "array_set_pre :: variable Index [%d] out of range [%d]");
}

void F_ArraySetPost(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    ArraySet(r, self, argc, a, SetForm::kPost, "array_set_post :: argument 0 is not an array",
             "array_set_post :: takes 3 arguments", "array_set_post :: variable Index [%d] out of range [%d]");
}

// ---- two-dimensional access ------------------------------------------------------------------------

struct Texts2D {
    // The wording of each error for one two-dimensional setter, so that ArraySet2D can serve three
    // script functions and still name the one that was called.
    const char* argCount;
    const char* notArray;
    const char* rowNotArray;
    const char* indexError;
};

// Works in two steps: the row is fetched into a local value, then the column is read from that
// value into the result. Both indexes are read before the array is found again, so no argument
// reader runs between finding the array and using it.
void F_ArrayGet2D(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    const HeldArrayArg held(Builtin_Arg(a, argc, 0));
    if (!IsArray(held.First())) {
        Code_RuntimeError("array_get_2D :: argument 0 is not an array");
        return;
    }
    if (argc != 3) {
        Code_RuntimeError("array_get_2D :: takes 3 arguments");
        return;
    }
    int32_t row = TWGI32(a, 1);
    int32_t column = TWGI32(a, 2);
    RValue* v = held.Again();
    if (!IsArray(v)) {
        Code_RuntimeError("array_get_2D :: argument 0 is not an array");
        return;
    }
    TWObjectBase* selfObj = Builtin_Object(self);
    RValue rowValue;
    RValue_SetUndefined(&rowValue);
    // Releases the fetched row on every way out, including an error thrown by one of the accesses.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&rowValue};
    ArrayIndexError_Clear();
    {
        // The row is fetched under the outer array's own owner id. The scope ends before the
        // column is read, so that second access runs under the caller's owner again.
        OwnerScope owner(v->pArray ? v->pArray->owner : ArrayOwner);
        RValue_GetIndexed(&rowValue, v, selfObj, row, false, false);
    }
    if (ArrayIndexError.set) {
        ReportIndexError("array_get_2d :: variable Index [%d] out of range [%d]");
        return;
    }
    // An outer element that is a plain value, such as the 5 in [5, [1, 2]], cannot be indexed by
    // column and is reported here.
    if (!IsArray(&rowValue)) {
        Code_RuntimeError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    RValue_GetIndexed(&r, &rowValue, selfObj, column, false, false);
    if (ArrayIndexError.set) ReportIndexError("array_get_2d :: variable Index [%d] out of range [%d]");
}

// Finds the row by reference and then stores into it, so the change lands in the nested array
// itself. Both indexes are read before the reference is resolved again, as their readers may move
// the outer block.
void ArraySet2D(RValue& r, CInstance* self, int argc, RValue* a, SetForm form, const Texts2D& texts) {
    const HeldArrayArg held(Builtin_Arg(a, argc, 0));
    if (!IsArray(held.First())) {
        Code_RuntimeError("%s", texts.notArray);
        return;
    }
    if (argc != 4) {
        Code_RuntimeError("%s", texts.argCount);
        return;
    }
    int32_t row = TWGI32(a, 1);
    int32_t column = TWGI32(a, 2);
    RValue* v = held.Again();
    if (!IsArray(v)) {
        Code_RuntimeError("%s", texts.notArray);
        return;
    }
    RValue* value = &a[3];
    TWObjectBase* selfObj = Builtin_Object(self);
    // An array value without storage gets a new array here, since the owner read below needs one.
    // If none could be made the call ends without a store.
    if (!v->pArray) Array_MakeNew(v, g_pVariableHolder);
    if (!v->pArray) return;
    OwnerScope owner(v->pArray->owner);
    RValue reference;
    RValue_SetUndefined(&reference);
    ArrayIndexError_Clear();
    // This access is made for writing and is expected to give a pointer to the row element rather
    // than a copy of it; any other kind of answer is treated as a row that is not an array.
    RValue_GetIndexed(&reference, v, selfObj, row, true, true);
    if (ArrayIndexError.set) {
        ReportIndexError(texts.indexError);
        return;
    }
    RValue* rowValue = RValue_Kind(&reference) == VALUE_PTR ? static_cast<RValue*>(reference.ptr) : nullptr;
    if (!rowValue || !IsArray(rowValue)) {
        Code_RuntimeError("%s", texts.rowNotArray);
        return;
    }
    if (form == SetForm::kPost) {
        // The old entry is copied out before the store below can replace it or move the row's
        // block. When no entry comes back the result is 0 and the store still goes ahead.
        RValue* old = RValue_GetArrayEntry(rowValue, column);
        if (old)
            Builtin_SetCopy(r, old);
        else
            Builtin_SetReal(r, 0.0);
    }
    Array_SetEntry(rowValue, value, selfObj, column);
    if (ArrayIndexError.set) {
        ReportIndexError(texts.indexError);
        return;
    }
    if (form == SetForm::kPre) Builtin_SetCopy(r, value);
}

void F_ArraySet2D(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    static const Texts2D texts = {"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                                  "array_set_2D :: first referenced entry is not an array",
                                  "array_set_2d :: variable Index [%d] out of range [%d]"};
    ArraySet2D(r, self, argc, a, SetForm::kPlain, texts);
}

void F_ArraySet2DPre(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    static const Texts2D texts = {"array_set_2d_pre :: takes 4 arguments",
                                  "array_set_2d_pre :: argument 0 is not an array",
                                  "array_set_2D_pre :: first referenced entry is not an array",
                                  "array_set_2d_pre :: variable Index [%d] out of range [%d]"};
    ArraySet2D(r, self, argc, a, SetForm::kPre, texts);
}

void F_ArraySet2DPost(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    static const Texts2D texts = {"array_set_2d_post :: takes 4 arguments",
                                  "array_set_2d_post :: argument 0 is not an array",
                                  "array_set_2D_post :: first referenced entry is not an array",
                                  "array_set_2d_post :: variable Index [%d] out of range [%d]"};
    ArraySet2D(r, self, argc, a, SetForm::kPost, texts);
}

// ---- growing and shrinking -----------------------------------------------------------------------

void F_ArrayPush(RValue&, CInstance* self, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    if (!IsArray(v)) {
        Code_RuntimeError("array_push :: argument 0 is not an array");
        return;
    }
    if (!v->pArray) Array_MakeNew(v, g_pVariableHolder);
    if (!v->pArray) return;
    OwnerScope owner(v->pArray->owner);
    // The length is taken once, because the stores below make the array longer and a fresh length
    // on each pass would shift the targets.
    const int64_t base = v->pArray->length;
    TWObjectBase* selfObj = Builtin_Object(self);
    // Values are stored from last to first, so the first store already reaches the final length.
    // Pushing x and y onto 3 elements stores y at 4, then x at 3.
    for (int i = argc - 1; i >= 1; --i) {
        int64_t index = base + i - 1;
        if (index >= ARRAY_MAX_LENGTH) {
            // index + 1 is above the limit here, so this call only raises the allocation error and
            // resizes nothing. As the highest index comes first, a push that is too long fails
            // before anything is stored.
            ResizeReported(v->pArray, index + 1, "array_push");
            return;
        }
        RValue_SetIndexed(v, &a[i], selfObj, static_cast<int32_t>(index));
    }
}

void F_ArrayPop(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    if (!IsArray(v)) {
        Code_RuntimeError("array_pop :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = v->pArray;
    // Popping an empty array, or one without storage, returns undefined and raises no error.
    if (!array || array->length == 0) {
        Builtin_SetUndefined(r);
        return;
    }
    // The last value is put into the result before the shrink, since the resize drops the element
    // it came from.
    RValue_GetIndexed(&r, v, Builtin_Object(self), array->length - 1, false, false);
    array->Resize(array->length - 1);
}

// Opens a gap of k slots at the index and stores the new values into it. Inserting 8 and 9 at
// index 1 of [1, 2, 3] resizes to 5, moves 2 and 3 to slots 3 and 4, zeroes slots 1 and 2, then
// stores 9 and 8, giving [1, 8, 9, 2, 3].
void F_ArrayInsert(RValue&, CInstance* self, CInstance*, int argc, RValue* a) {
    int32_t index = TWGI32(a, 1);
    if (index < 0) {
        Code_RuntimeError("array_insert :: base index cannot be negative");
        return;
    }
    RValue* v = Builtin_Arg(a, argc, 0);
    if (!IsArray(v)) {
        Code_RuntimeError("array_insert :: argument 0 is not an array");
        return;
    }
    if (!v->pArray) Array_MakeNew(v, g_pVariableHolder);
    RefDynamicArrayOfRValue* array = v->pArray;
    if (!array) return;
    if (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        Code_RuntimeError("Unable to resize an immutable array");
        return;
    }
    const int k = argc - 2;
    // With only the array and an index given there is nothing to insert, so the array keeps its
    // length.
    if (k <= 0) return;
    const int32_t old = array->length;
    if (!ResizeReported(array, static_cast<int64_t>(old) + k, "array_insert")) return;
    // At or past the old end no element has to move. For an index past the end, the stores below
    // go beyond the length set here: index 6 with two values on 3 elements resizes to 5 and then
    // stores at 7 and 6.
    if (index < old) {
        std::memmove(static_cast<void*>(array->elements + index + k), array->elements + index,
                     static_cast<size_t>(old - index) * sizeof(RValue));
        // The moved elements left their bytes behind in the gap. Zeroing them keeps the stores
        // below from releasing values that now belong to the slots further up.
        std::memset(static_cast<void*>(array->elements + index), 0, static_cast<size_t>(k) * sizeof(RValue));
    }
    OwnerScope owner(array->owner);
    TWObjectBase* selfObj = Builtin_Object(self);
    for (int j = k - 1; j >= 0; --j) {
        int64_t at = static_cast<int64_t>(index) + j;
        if (at >= ARRAY_MAX_LENGTH) {
            // Only raises the error, as at + 1 is above the limit. This can happen although the
            // resize passed, because the index may lie far beyond the old end.
            ResizeReported(array, at + 1, "array_insert");
            return;
        }
        RValue_SetIndexed(v, &a[2 + j], selfObj, static_cast<int32_t>(at));
    }
}

// Frees the elements in the range, closes the gap by moving the tail down and shrinks the array.
// Deleting 2 at index 1 of 5 frees slots 1 and 2, moves slots 3 and 4 onto them, zeroes the old 3
// and 4, and resizes to 3.
void F_ArrayDelete(RValue&, CInstance*, CInstance*, int argc, RValue* a) {
    int32_t index = TWGI32(a, 1);
    int32_t number = Size_AsInt(TWGSize(a, 2));
    if (index < 0) {
        Code_RuntimeError("array_delete :: base index cannot be negative");
        return;
    }
    if (number < 0) {
        Code_RuntimeError("array_delete :: count delete cannot be negative");
        return;
    }
    RValue* v = Builtin_Arg(a, argc, 0);
    if (!IsArray(v)) {
        Code_RuntimeError("array_delete :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = v->pArray;
    if (!array) return;
    if (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        Code_RuntimeError("Unable to resize an immutable array");
        return;
    }
    const int32_t count = array->length;
    // An index equal to the length is accepted: the count is then cut to 0 and nothing happens.
    // Only an index beyond that is an error.
    if (index > count) {
        Code_RuntimeError("array_delete :: index is not within the array bounds");
        return;
    }
    // Compared by subtraction so that a very large count cannot overflow index + number. Asking
    // for 10 at index 3 of 5 deletes 2.
    if (number > count - index) number = count - index;
    if (number == 0) return;
    for (int32_t i = index; i < index + number; ++i) {
        RValue_Free(&array->elements[i]);
        // Each freed slot becomes undefined at once, so the block holds no released value while
        // the rest of the range is being freed.
        RValue_SetUndefined(&array->elements[i]);
    }
    std::memmove(static_cast<void*>(array->elements + index), array->elements + index + number,
                 static_cast<size_t>(count - index - number) * sizeof(RValue));
    // The vacated tail holds stale copies of moved values: zero them so the shrink frees nothing.
    std::memset(static_cast<void*>(array->elements + count - number), 0, static_cast<size_t>(number) * sizeof(RValue));
    array->Resize(count - number);
}

void F_ArrayResize(RValue&, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    const int64_t size = TWGSize(a, 1);
    if (!IsArray(v)) {
        Code_RuntimeError("array_resize :: argument 0 is not an array");
        return;
    }
    // Array storage is made first if there is none, so resizing such a value leaves it with a real
    // array.
    if (!v->pArray) Array_MakeNew(v, g_pVariableHolder);
    RefDynamicArrayOfRValue* array = v->pArray;
    if (!array) return;
    if (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        Code_RuntimeError("Unable to resize an immutable array");
        return;
    }
    ResizeReported(array, size, "array_resize");  // a negative size empties the array
}

// ---- copying and comparing -----------------------------------------------------------------------

void F_ArrayCopy(RValue&, CInstance* self, CInstance*, int argc, RValue* a) {
    if (argc != 5) {
        Code_RuntimeError("array_copy :: takes 5 arguments");
        return;
    }
    RValue* dest = &a[0];
    // Both indexes are widened to 64 bits, so the sums with offsets and lengths below cannot
    // overflow.
    int64_t destIndex = TWGI32(a, 1);
    RValue* src = &a[2];
    int64_t srcIndex = TWGI32(a, 3);
    const int64_t length = TWGSize(a, 4);
    if (!IsArray(dest)) {
        Code_RuntimeError("array_copy :: argument 0 is not an array");
        return;
    }
    if (!IsArray(src)) {
        Code_RuntimeError("array_copy :: argument 2 is not an array");
        return;
    }
    if (!src->pArray || length <= 0) return;
    // Only offsets whose source element exists do anything: walk just those.
    const int64_t srcLength = src->pArray->length;
    // Offsets before `first` would read below element 0 and offsets after `last` would read past
    // the source's end. With source index -2, length 5 and 4 source elements, first is 2 and last
    // is 4, so elements 0 to 2 are copied, to the destination index plus 2 up to plus 4.
    int64_t first = srcIndex < 0 ? -srcIndex : 0;
    int64_t last = std::min(length, srcLength - srcIndex) - 1;
    // Covers a source index at or past the end and an empty source, where no offset reaches an
    // existing element.
    if (last < first) return;
    const int64_t n = last - first + 1;
    // Copies of the source range first: a copy within one array then reads every source
    // element before any store, in either direction, and no store can move what is read.
    std::vector<RValue> range(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        RValue_SetUndefined(&range[static_cast<size_t>(i)]);
        RValue_Copy(&range[static_cast<size_t>(i)], &src->pArray->elements[srcIndex + first + i]);
    }
    struct Release {
        std::vector<RValue>* values;
        ~Release() {
            for (RValue& v : *values) RValue_Free(&v);
        }
    } release{&range};
    if (!dest->pArray) Array_MakeNew(dest, g_pVariableHolder);
    TWObjectBase* selfObj = Builtin_Object(self);
    // Runs from the highest target down, so the longest length is needed by the first store and a
    // target over the limit ends the call before anything is stored. Targets below 0 are skipped,
    // while those at 0 and above are still written.
    for (int64_t i = n - 1; i >= 0; --i) {
        int64_t at = destIndex + first + i;
        if (at < 0 || at >= ARRAY_MAX_LENGTH) {
            if (at >= ARRAY_MAX_LENGTH) {
                ResizeReported(dest->pArray, at + 1, "array_copy");
                return;
            }
            continue;
        }
        Array_SetEntry(dest, &range[static_cast<size_t>(i)], selfObj, static_cast<int32_t>(at));
    }
    // Index errors from the stores are not reported by this function; the record is cleared so
    // that it does not linger.
    ArrayIndexError_Clear();
}

// Arrays are equal when their counts agree and each pair of elements is equal, nested arrays
// by the same rule. The walk keeps its own stack, so deep nesting cannot exhaust the native
// one, and a pair already being compared counts as equal, so arrays that hold themselves end.
bool ArraysEqual(RefDynamicArrayOfRValue* first, RefDynamicArrayOfRValue* second) {
    struct Pair {
        RefDynamicArrayOfRValue* a;
        RefDynamicArrayOfRValue* b;
    };
    // A mismatch anywhere settles the answer, so the order in which waiting pairs are taken does
    // not matter. For [1, [2, 3]] and [1, [2, 4]] the outer pair passes 1 and queues the inner
    // arrays, whose second elements then return false.
    std::vector<Pair> pending{{first, second}};
    std::set<std::pair<const void*, const void*>> seen;
    while (!pending.empty()) {
        Pair p = pending.back();
        pending.pop_back();
        // One and the same array equals itself, whatever it holds; its elements are not looked at.
        if (p.a == p.b) continue;
        // A pair stays in the set for the whole walk, so one reached along several paths is
        // compared once. This is also what ends the walk for arrays that contain themselves.
        if (!seen.insert({p.a, p.b}).second) continue;
        if (p.a->length != p.b->length) return false;
        for (int32_t i = 0; i < p.a->length; ++i) {
            RValue* x = &p.a->elements[i];
            RValue* y = &p.b->elements[i];
            // Only two real arrays are queued. An array against a plain value, or one without
            // storage, goes to the ordinary value comparison.
            if (HasArray(x) && HasArray(y)) {
                pending.push_back({x->pArray, y->pArray});
                continue;
            }
            if (DS_CompareValues(y, x, g_MathEpsilon, false) != 0) return false;
        }
    }
    return true;
}

void F_ArrayEquals(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // The result starts as false, so every error exit below leaves a defined value.
    Builtin_SetBool(r, false);
    if (argc != 2) {
        Code_RuntimeError("array_equals :: takes 2 arguments");
        return;
    }
    if (!IsArray(&a[0])) {
        Code_RuntimeError("array_equals :: argument 0 is not an array");
        return;
    }
    if (!IsArray(&a[1])) {
        Code_RuntimeError("array_equals :: argument 1 is not an array");
        return;
    }
    if (!a[0].pArray || !a[1].pArray) {
        // Two arrays without storage are equal. One without storage and one that exists differ,
        // even if the existing one has no elements.
        Builtin_SetBool(r, a[0].pArray == a[1].pArray);
        return;
    }
    Builtin_SetBool(r, ArraysEqual(a[0].pArray, a[1].pArray));
}

// ---- sorting -----------------------------------------------------------------------------------------

struct SortOrder {
    // Points at the caller's argument and is not owned, so it is valid only during the sort call.
    RValue* comparator;  // null: value order
    bool ascending;
    TWObjectBase* self;
    TWObjectBase* other;
};

// Negative when x goes before y. Throws when the comparison raises an error; `stop` is set
// when a script exception is unwinding.
int CompareForSort(const SortOrder& order, RValue* x, RValue* y, bool* stop) {
    if (!order.comparator) {
        int c = DS_CompareValues(x, y, g_MathEpsilon, false);
        // Descending order only flips the sign, so equal values still give 0 and keep their
        // original order.
        return order.ascending ? c : -c;
    }
    RValue result;
    RValue_SetUndefined(&result);
    // Frees the comparator's answer also when the call throws.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&result};
    RValue* pair[2] = {x, y};
    Method_CallValue(order.self, order.other, &result, 2, order.comparator, pair);
    if (g_VMUnwinding) {  // a script exception is on its way to a handler: stop here
        *stop = true;
        // This 0 is no verdict. The caller must look at `stop` before using the answer.
        return 0;
    }
    return RValue_ToInt32(&result);
}

// A stable merge sort of positions. Every loop bound comes from the counts alone, so no
// comparator answer (inconsistent, random, or from a comparator that changes the array) can
// take an index outside the buffers. False when the sort stopped early.
bool MergeSort(int32_t* order, int32_t* scratch, int32_t n, RValue* values, const SortOrder& how) {
    // Merges runs of 1, 2, 4 and so on between two buffers that swap roles after each pass; the
    // values stay in place and only positions move. For 30, 10, 20 the first pass turns 0, 1, 2
    // into 1, 0, 2 and the second gives 1, 2, 0, which reads 10, 20, 30.
    bool stop = false;
    int32_t* src = order;
    int32_t* dst = scratch;
    // The width is 64-bit because it doubles past n before the loop ends, which could overflow 32
    // bits for a very large n.
    for (int64_t width = 1; width < n; width *= 2) {
        for (int64_t lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are cut to n, so a last run that is short or has no partner is simply
            // copied across. With n = 3 and width 1, the run at 2 has mid and hi both equal to 3.
            int64_t mid = std::min<int64_t>(lo + width, n);
            int64_t hi = std::min<int64_t>(lo + 2 * width, n);
            int64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                int c = CompareForSort(how, &values[src[i]], &values[src[j]], &stop);
                // Leaves with the order unfinished, so the caller must discard it.
                if (stop) return false;
                // Only a strictly positive answer takes the right-hand element. Ties take the left
                // one, and that is what makes the sort stable.
                dst[k++] = c > 0 ? src[j++] : src[i++];
            }
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        std::swap(src, dst);
    }
    // After an odd number of passes the finished order sits in the scratch buffer: two elements
    // need one pass and this copy, three need two passes and none.
    if (src != order) std::memcpy(order, src, static_cast<size_t>(n) * sizeof(int32_t));
    return true;
}

void F_ArraySort(RValue&, CInstance* self, CInstance* other, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    if (!IsArray(v) || !v->pArray) {
        Code_RuntimeError("array_sort :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = v->pArray;
    if (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        Code_RuntimeError("Unable to resize an immutable array");
        return;
    }
    RValue* orderArg = Builtin_Arg(a, argc, 1);
    SortOrder how{nullptr, true, Builtin_Object(self), Builtin_Object(other)};
    uint32_t kind = RValue_Kind(orderArg);
    // A real or integer second argument is taken as a comparator to call, not as a truth value.
    // Passing the number 1 therefore does not mean ascending; a boolean is what selects the
    // direction.
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || ScriptRef_IsCallable(orderArg))
        how.comparator = orderArg;
    else
        how.ascending = RValue_ToBool(orderArg);
    // This count is fixed for the whole sort. Whatever the comparator does to the real array, it
    // ends up with exactly these n elements.
    const int32_t n = array->length;
    if (n < 2) return;

    // The elements are sorted as a copy held by a collected array of our own (a collector root
    // meanwhile), so the comparator may resize or rewrite the real one; the real one takes the
    // sorted contents only when the sort has completed.
    RefDynamicArrayOfRValue* copy = RefDynamicArrayOfRValue::Create();
    if (!copy) return;
    struct Root {
        RefDynamicArrayOfRValue* array;
        ~Root() {
            // Emptying the copy releases its elements, and only then does the root go. After a
            // completed sort these are the real array's former elements; after an early exit they
            // are the unused copies.
            array->Resize(0);
            GC_RemoveRoot(array);
        }
    } root{copy};
    GC_AddRoot(copy);
    if (!copy->Resize(n)) return;
    {
        GCContainerScope holder(copy);
        for (int32_t i = 0; i < n; ++i) RValue_Copy(&copy->elements[i], &array->elements[i]);
    }
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::vector<int32_t> scratch(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // A comparator that unwinds or throws leaves the real array as the comparator left it, with no
    // partly sorted contents.
    if (!MergeSort(order.data(), scratch.data(), n, copy->elements, how)) return;

    // Move the copies into sorted order (ownership moves with the bytes), then swap blocks:
    // the copy array ends up holding the old elements and frees them.
    auto* sorted = static_cast<RValue*>(MemoryManager::Alloc(n * static_cast<int>(sizeof(RValue)), __FILE__, __LINE__, false));
    // If this fails the copy still owns its elements and the real array has not been touched.
    if (!sorted) return;
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(static_cast<void*>(&sorted[i]), &copy->elements[order[static_cast<size_t>(i)]], sizeof(RValue));
    // Frees only the block, not the values in it: their bytes have just been moved to `sorted`, so
    // releasing them here would release them twice.
    MemoryManager::Free(copy->elements);
    // From the byte copy above up to the end of this swap there must be no early exit, as two
    // blocks would claim the same values or the copy would point at a freed block.
    copy->elements = array->elements;
    copy->length = array->length;
    copy->reserved = array->reserved;
    array->elements = sorted;
    array->length = n;
    array->reserved = n;
    // The comparator may have dropped the array's own references meanwhile: announce them again.
    for (int32_t i = 0; i < n; ++i) {
        uint32_t kind = RValue_Kind(&sorted[i]);
        if ((kind == VALUE_ARRAY || kind == VALUE_OBJECT) && sorted[i].pObj) GC_WriteBarrier(array, sorted[i].pObj);
    }
}

// Unlike OwnerScope, this does not put the old owner back: the id stays in force until something
// else sets it, and array_create stamps it on new arrays.
void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int, RValue* a) { ArrayOwner = TWGI64(a, 0); }

// Maps each script name to its handler and an argument count. Functions that take a varying number
// of values carry -1 and work out from argc how many they were given.
const BuiltinEntry kArrays[] = {
    {"array_create", F_ArrayCreate, -1},
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 2},
    {"array_set_2D", F_ArraySet2D, 3},
    {"array_set_2D_pre", F_ArraySet2DPre, 3},
    {"array_set_2D_post", F_ArraySet2DPost, 3},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_resize", F_ArrayResize, 2},
    {"array_copy", F_ArrayCopy, 5},
    {"array_equals", F_ArrayEquals, 2},
    {"array_sort", F_ArraySort, 2},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
};

}  // namespace

// The row count is computed from the table, so a new function needs only a new row.
void Array_RegisterFunctions() { Builtin_RegisterTable(kArrays, static_cast<int>(sizeof kArrays / sizeof kArrays[0])); }
