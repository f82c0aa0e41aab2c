/*
 * Turns the loosely typed arguments of a built-in call into C++ values, and reads, writes and
 * indexes values for the virtual machine. The TWG readers and the extension readers share the same
 * Read functions and differ in whether Arg applies the running call's argument count. Texts made
 * from non-string values are copied into a chained scratch, which Code_ResetStringScratch rewinds
 * and NestedRunScope protects while nested script code runs. Indexed access passes through
 * property getters and setters, copies a shared array before writing to it, and records a failed
 * index in ArrayIndexError. All of this state is global and unlocked, so calls must stay on one
 * thread.
 */
#include "script/arg_readers.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"
#include "core/number_cast.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

const char* CurrentFunctionName = "";
int CurrentFunctionArgCount = -1;
ArrayIndexErrorRecord ArrayIndexError = {false, 0, 0, -1};
// Set by RValue_GetIndexed: the array holding the element a write access pointed at, or null after
// an element was read. A failed index leaves it as it was.
RefDynamicArrayOfRValue* LastArrayRef = nullptr;

namespace {

// ---- argument-text scratch --------------------------------------------------------------
// Texts handed out must stay put until the next reset, so the scratch grows by chaining a
// larger block instead of moving the current one.
struct ScratchBlock {
    // The next older block; the chain runs from the newest block back to the first.
    ScratchBlock* previous;
    int capacity;
    int used;
    // The text bytes follow the header in the same allocation, so freeing the block frees its
    // texts.
    char* Data() { return reinterpret_cast<char*>(this + 1); }
};
// The newest block, the one that new texts are taken from. Free room in the older blocks stays
// unused until a reset.
ScratchBlock* g_Scratch = nullptr;
// Where the innermost nested run of script code began (null: no texts held below it). A reset
// goes back to it, so the built-in that ran the code keeps the texts it read before.
ScratchBlock* g_FloorBlock = nullptr;
// Bytes in use in the floor block when the nested run began; meaningful only while g_FloorBlock is
// set.
int g_FloorUsed = 0;

ScratchBlock* NewScratchBlock(int capacity, ScratchBlock* previous) {
    // Checked by subtraction, so that header plus capacity cannot overflow the int passed to the
    // allocator.
    if (capacity < 0 || capacity > 0x7FFFFFFF - static_cast<int>(sizeof(ScratchBlock))) return nullptr;
    auto* block = static_cast<ScratchBlock*>(
        MemoryManager::Alloc(static_cast<int>(sizeof(ScratchBlock)) + capacity, __FILE__, __LINE__, false));
    if (!block) return nullptr;
    block->previous = previous;
    block->capacity = capacity;
    block->used = 0;
    return block;
}

// ---- readers ------------------------------------------------------------------------------
// An argument at or beyond the count the running call was given reads as undefined.
RValue g_Undefined = {{0}, 0, VALUE_UNDEFINED};

// With a count of 2, index 2 reads as undefined when bounded is set. Unbounded, the index is
// checked only for being negative, so the caller must know its array's length. The undefined value
// is one shared object, and readers must not write to it.
RValue* Arg(RValue* args, int index, bool bounded) {
    if (index < 0 || !args) return &g_Undefined;
    if (bounded && CurrentFunctionArgCount >= 0 && index >= CurrentFunctionArgCount) return &g_Undefined;
    return &args[index];
}

// The index is shown counted from one: index 0 is reported as argument 1. The readers still return
// a fallback value after this call.
void TypeError(const char* expecting, int index, const RValue* v) {
    Code_RuntimeError("%s argument %d incorrect type (%s) expecting a %s", CurrentFunctionName ? CurrentFunctionName : "",
                      index + 1, RValue_KindName(v), expecting);
}

// Keeps the low 32 bits by way of unsigned types, so 4294967301 (2^32 + 5) becomes 5 instead of
// being held at the int limit.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Gate for texts read as a double or an integer: "12" passes, while "-5", ".5" and an empty text
// do not and end as a type error. The cast matters because isdigit is undefined for negative char
// values.
bool StartsWithDigit(const RValue* v) {
    const char* t = RValue_StringText(v);
    return std::isdigit(static_cast<unsigned char>(t[0])) != 0;
}

// The wider gate, used by ReadF: "-5" passes too, but "-.5" does not. Looking at t[1] stays inside
// the text, since t[0] is then a minus and not the terminator.
bool StartsWithDigitOrMinusDigit(const RValue* v) {
    const char* t = RValue_StringText(v);
    if (std::isdigit(static_cast<unsigned char>(t[0]))) return true;
    return t[0] == '-' && std::isdigit(static_cast<unsigned char>(t[1]));
}

// ToNumber of a text or struct; a failed conversion reads as NaN.
RValue ToNumber(RValue* v, bool force64) {
    // The result is a real or an INT64 whatever the conversion gives back. The readers rely on
    // this: they call themselves once on the result, and it must land in a numeric case for the
    // recursion to end.
    RValue n;
    RValue_SetReal(&n, std::nan(""));
    if (JSValue_ToNumber(&n, v, force64) != 0) RValue_SetReal(&n, std::nan(""));
    if (RValue_Kind(&n) != VALUE_REAL && RValue_Kind(&n) != VALUE_INT64) {
        RValue_Free(&n);
        RValue_SetReal(&n, std::nan(""));
    }
    return n;
}

// Each kind has its own threshold: a real must exceed 0.5 (0.5 is false, 0.6 true, -1 false), an
// integer must be positive, a bool merely nonzero. Pointers and objects are true when not null.
// Texts are not converted; they end as a type error and false.
bool ReadB(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_PTR:
    case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    default:
        TypeError("Boolean (TWGB)", index, v);
        return false;
    }
}

float ReadF(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<float>(v->val);
    case VALUE_INT32: return static_cast<float>(v->v32);
    case VALUE_INT64: return static_cast<float>(static_cast<double>(v->v64));
    case VALUE_STRING:
        if (!StartsWithDigitOrMinusDigit(v)) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue n = ToNumber(v, false);
        return ReadF(&n, index);
    }
    default: break;
    }
    TypeError("Number (TWGF)", index, v);
    return 0.0f;
}

// Reals are cut to 64 bits first and then to their low 32, so 4294967301.0 reads as 5. A text must
// begin with a digit; an object goes straight to ToNumber.
int32_t ReadI32(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Low32(Num_TruncI64(v->val));
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return Low32(v->v64);
    case VALUE_STRING:
        if (!StartsWithDigit(v)) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue n = ToNumber(v, false);
        return ReadI32(&n, index);
    }
    default: break;
    }
    TypeError("Number (TWGI32)", index, v);
    return 0;
}

int64_t ReadI64(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Num_TruncI64(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_STRING:
        if (!StartsWithDigit(v)) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        // Asks for the 64-bit conversion. If that yields an INT64, the second pass returns it
        // without going through a double, which is exact only up to 2^53.
        RValue n = ToNumber(v, true);
        return ReadI64(&n, index);
    }
    default: break;
    }
    TypeError("Number", index, v);
    return 0;
}

void* ReadPtr(RValue* v, int index) {
    if (RValue_Kind(v) == VALUE_PTR) return v->ptr;
    TypeError("Pointer", index, v);
    return nullptr;
}

// Converts neither texts, bools nor objects: they are type errors answered with -1, whereas a
// genuine pointer gives 0.
int32_t ReadPtrOrInt(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL: return Num_TruncI32(v->val);
    case VALUE_PTR: return 0;  // an address never becomes a number
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return Low32(v->v64);
    default:
        TypeError("Number or Pointer", index, v);
        return -1;
    }
}

double ReadR(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_STRING:
        if (!StartsWithDigit(v)) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue n = ToNumber(v, false);
        return ReadR(&n, index);
    }
    default: break;
    }
    TypeError("Number (TWGR)", index, v);
    return 0.0;
}

uint32_t ReadU32(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double d = v->val;
        // Negative reals take the signed route because converting a negative double to an unsigned
        // type is undefined once it truncates to -1 or below.
        if (d < 0) return static_cast<uint32_t>(Num_TruncI32(d));
        // Written as a negated comparison so that NaN, which fails every ordering test, is caught
        // here with the values of 2^32 and above, before the cast below could be undefined.
        if (!(d < 4294967296.0)) return 0xFFFFFFFFu;  // NaN too
        return static_cast<uint32_t>(d);
    }
    case VALUE_INT32: return static_cast<uint32_t>(v->v32);
    case VALUE_INT64: return static_cast<uint32_t>(static_cast<uint64_t>(v->v64));
    case VALUE_STRING:
        if (!StartsWithDigit(v)) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue n = ToNumber(v, false);
        return ReadU32(&n, index);
    }
    default: break;
    }
    TypeError("Number (TWGU32)", index, v);
    return 0;
}

// A string argument gives its own text, not a copy, so that pointer depends on the string value
// staying alive. Numbers, bools and objects are formatted into a temporary buffer and copied to
// the scratch, where they last until a reset drops them. Undefined, pointers and arrays are type
// errors read as an empty text.
const char* ReadS(RValue* v, int index) {
    switch (RValue_Kind(v)) {
    case VALUE_STRING: return RValue_StringText(v);
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_OBJECT: {
        int capacity = 16;
        char* text = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, true));
        if (!text) return "";
        char* pos = text;
        // Holds the address of the text variable, not its value, because the conversion is given
        // that address too and may replace the buffer with a larger one. The buffer current at the
        // end is freed on every way out, including the failed scratch allocation.
        struct Release {
            char** p;
            ~Release() { MemoryManager::Free(*p); }
        } release{&text};
        RValue_ToStringBuffer(&pos, &text, &capacity, v);
        char* copy = Code_ScratchAlloc(capacity);
        if (!copy) return "";
        // The conversion leaves pos at the terminator, so the extra byte copies it along. A text
        // of 3 characters copies 4 bytes, though the scratch has reserved the full capacity.
        std::memcpy(copy, text, static_cast<size_t>(pos - text) + 1);
        return copy;
    }
    default:
        TypeError("String (TWGS)", index, v);
        return "";
    }
}

// These pass false to Arg: the count of whichever built-in is running says nothing about an
// extension's own array.
bool ExtB(RValue* a, int i) { return ReadB(Arg(a, i, false), i); }
float ExtF(RValue* a, int i) { return ReadF(Arg(a, i, false), i); }
int32_t ExtI32(RValue* a, int i) { return ReadI32(Arg(a, i, false), i); }
int64_t ExtI64(RValue* a, int i) { return ReadI64(Arg(a, i, false), i); }
void* ExtPtr(RValue* a, int i) { return ReadPtr(Arg(a, i, false), i); }
int32_t ExtPtrOrInt(RValue* a, int i) { return ReadPtrOrInt(Arg(a, i, false), i); }
double ExtR(RValue* a, int i) { return ReadR(Arg(a, i, false), i); }
const char* ExtS(RValue* a, int i) { return ReadS(Arg(a, i, false), i); }
uint32_t ExtU32(RValue* a, int i) { return ReadU32(Arg(a, i, false), i); }

// ---- property calls -------------------------------------------------------------------------
void* PropertyPointer(TWObjectBase* property, int varId) {
    // A missing cell and a cell of another kind both read as null, which the property code takes
    // as no accessor or no fixed store.
    RValue* cell = property->FindVar(varId);
    return cell && RValue_Kind(cell) == VALUE_PTR ? cell->ptr : nullptr;
}

// The old content is released before the pointer overwrites it. A null pointer is stored as a
// pointer value as well, so the slot exists and reads back as null.
void SetPointerVar(TWObjectBase* property, int varId, void* p) {
    RValue* cell = property->GetOrAddVar(varId);
    if (!cell) return;
    RValue_Free(cell);
    cell->ptr = p;
    cell->flags = 0;
    cell->kind = VALUE_PTR;
}

template <typename Fn>
void* FnToPointer(Fn fn) {
    // Property slots hold plain data pointers, so accessors are stored this way and must be cast
    // back to PropertyFn before being called.
    return reinterpret_cast<void*>(fn);
}

}  // namespace

// Filled by position, so the order has to follow the fields of ExtensionArgReaders.
const ExtensionArgReaders g_ExtensionArgReaders = {ExtB, ExtF, ExtI32, ExtI64, ExtPtr, ExtPtrOrInt, ExtR, ExtS, ExtU32};

bool TWGB(RValue* args, int index) { return ReadB(Arg(args, index, true), index); }
float TWGF(RValue* args, int index) { return ReadF(Arg(args, index, true), index); }
int32_t TWGI32(RValue* args, int index) { return ReadI32(Arg(args, index, true), index); }
int64_t TWGI64(RValue* args, int index) { return ReadI64(Arg(args, index, true), index); }
void* TWGPtr(RValue* args, int index) { return ReadPtr(Arg(args, index, true), index); }
int32_t TWGPtrOrInt(RValue* args, int index) { return ReadPtrOrInt(Arg(args, index, true), index); }
double TWGR(RValue* args, int index) { return ReadR(Arg(args, index, true), index); }
const char* TWGS(RValue* args, int index) { return ReadS(Arg(args, index, true), index); }
uint32_t TWGU32(RValue* args, int index) { return ReadU32(Arg(args, index, true), index); }

int64_t TWGSize(RValue* args, int index) {
    RValue* v = Arg(args, index, true);
    // Integers are returned directly; going through a double would round INT64 values beyond 2^53.
    // Everything else takes ReadR, with its conversions and type errors.
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    default: break;
    }
    const double d = ReadR(v, index);
    if (std::isnan(d)) return -1;
    // As a double this constant is 2^63, the first value an int64 cannot hold. Both bounds must be
    // tested before the cast, which is undefined out of range; within them 5.9 gives 5 and -5.9
    // gives -5.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// ---- scratch --------------------------------------------------------------------------------

NestedRunScope::NestedRunScope() : m_call("", -1), m_floorBlock(g_FloorBlock), m_floorUsed(g_FloorUsed) {
    // An empty scratch holds no text; an outer floor always leaves the scratch not empty.
    const bool holding = g_Scratch && (g_Scratch->used > 0 || g_Scratch->previous);
    // With 40 bytes in use, the floor becomes this block at 40, and resets inside the run go back
    // to 40 rather than 0. With no text held there is no floor, and a reset inside may rewind
    // everything.
    g_FloorBlock = holding ? g_Scratch : nullptr;
    g_FloorUsed = holding ? g_Scratch->used : 0;
}

// Puts back the outer run's floor, so scopes must end in the reverse order of their start. The
// nested run's texts and blocks are not freed here; the next reset reclaims them. The member
// m_call then restores the function name and count.
NestedRunScope::~NestedRunScope() {
    g_FloorBlock = static_cast<ScratchBlock*>(m_floorBlock);
    g_FloorUsed = m_floorUsed;
}

// Returns where the next text would go, or null when no block exists yet. Pointers to texts above
// the floor, or to all texts when there is no floor, must not be used afterwards.
char* Code_ResetStringScratch() {
    if (!g_Scratch) return nullptr;
    if (g_FloorBlock) {
        // Blocks chained after the floor served only the nested run's texts.
        while (g_Scratch != g_FloorBlock) {
            ScratchBlock* previous = g_Scratch->previous;
            MemoryManager::Free(g_Scratch);
            g_Scratch = previous;
        }
        // Rewinds within the floor block: if it held 40 bytes at the start of the run and 100 now,
        // the last 60 are reused and the first 40 stay untouched.
        g_Scratch->used = g_FloorUsed;
        return g_Scratch->Data() + g_Scratch->used;
    }
    // Keep the newest (largest) block; the older ones only served texts now out of use.
    for (ScratchBlock* b = g_Scratch->previous; b;) {
        ScratchBlock* previous = b->previous;
        MemoryManager::Free(b);
        b = previous;
    }
    g_Scratch->previous = nullptr;
    g_Scratch->used = 0;
    return g_Scratch->Data();
}

// Hands out n uninitialised bytes; the caller counts the terminator in n. A negative n or a failed
// allocation gives null, and texts handed out earlier stay valid either way.
char* Code_ScratchAlloc(int n) {
    if (n < 0) return nullptr;
    // Compares the room left instead of adding used and n, which could overflow.
    if (!g_Scratch || g_Scratch->capacity - g_Scratch->used < n) {
        int64_t old = g_Scratch ? g_Scratch->capacity : 0;
        // Grows to the larger of one and a half times the old block and one and a half times the
        // request. A first request of 100 makes a block of 150; if the next 100 do not fit, the
        // new block has 225. The sums are 64-bit so they cannot wrap.
        int64_t fresh = old + old / 2;
        if (fresh < static_cast<int64_t>(n) * 3 / 2) fresh = static_cast<int64_t>(n) * 3 / 2;
        if (fresh < n) fresh = n;
        // Near the int limit the spare room is given up and exactly n is asked for.
        if (fresh > 0x7FFF0000) fresh = n;
        ScratchBlock* block = NewScratchBlock(static_cast<int>(fresh), g_Scratch);
        if (!block) return nullptr;
        g_Scratch = block;
    }
    char* p = g_Scratch->Data() + g_Scratch->used;
    g_Scratch->used += n;
    return p;
}

// For shut-down, with no NestedRunScope alive that saved a floor: its destructor would bring back
// a pointer to a freed block.
void Code_FreeStringScratch() {
    g_FloorBlock = nullptr;
    g_FloorUsed = 0;
    while (g_Scratch) {
        ScratchBlock* previous = g_Scratch->previous;
        MemoryManager::Free(g_Scratch);
        g_Scratch = previous;
    }
}

// ---- index-error record ---------------------------------------------------------------------

void ArrayIndexError_Set(int32_t index, int32_t length) {
    ArrayIndexError.set = true;
    // Widened as unsigned, so index -1 is recorded as 4294967295.
    ArrayIndexError.index = static_cast<int64_t>(static_cast<uint32_t>(index));
    ArrayIndexError.length = length;
    ArrayIndexError.extra = -1;
}

void ArrayIndexError_Clear() { ArrayIndexError = ArrayIndexErrorRecord{false, 0, 0, -1}; }

// ---- property objects -------------------------------------------------------------------------

bool RValue_IsProperty(const RValue* v) {
    // An object value with a null pointer is answered false, which lets callers use pObj without a
    // check of their own once this is true.
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == OBJECT_KIND_PROPERTY;
}

// A property keeps its state in three variables: 0 the store, 1 the getter, 2 the setter.
// Property_Get and Property_Set read the same numbers, so they must change together. A null store
// makes the property dynamic: it then works on the self given at each access.
TWObjectBase* Property_Create(TWObjectBase* store, PropertyFn getter, PropertyFn setter) {
    TWObjectBase* property = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    if (!property) return nullptr;
    property->className = "Property";
    property->prototype = nullptr;
    SetPointerVar(property, 0, store);
    SetPointerVar(property, 1, getter ? FnToPointer(getter) : nullptr);
    SetPointerVar(property, 2, setter ? FnToPointer(setter) : nullptr);
    return property;
}

void Property_SetRValue(RValue* out, TWObjectBase* store, PropertyFn getter, PropertyFn setter) {
    TWObjectBase* property = Property_Create(store, getter, setter);
    RValue_Free(out);
    // Clears the whole 8-byte value first, so no old bits remain where a pointer is narrower. If
    // creation failed, the result is an object value with a null pointer, which RValue_IsProperty
    // does not take for a property.
    out->v64 = 0;
    out->pObj = property;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// Calls the getter with the store as both of its instances and the index as its one argument. With
// no getter, or neither store nor self, it reports an error and leaves the result untouched.
void Property_Get(TWObjectBase* property, RValue* result, TWObjectBase* self, int index) {
    auto getter = reinterpret_cast<PropertyFn>(PropertyPointer(property, 1));
    if (!getter) {
        Code_RuntimeError("Unable to get property");
        return;
    }
    auto* store = static_cast<TWObjectBase*>(PropertyPointer(property, 0));
    if (!store) store = self;
    if (!store) {
        Code_RuntimeError("Dynamically bound property called with NULL self");
        return;
    }
    RValue indexValue;
    indexValue.v64 = index;
    indexValue.flags = 0;
    indexValue.kind = VALUE_INT64;
    RValue* args[1] = {&indexValue};
    // The old result is released and made undefined first, so a getter that writes nothing yields
    // undefined and not a stale value.
    RValue_Free(result);
    RValue_SetUndefined(result);
    getter(store, store, result, 1, args);
    uint32_t k = RValue_Kind(result);
    // The getter may have put a collected array or object into the result, so the collector is
    // told that the current container now refers to it.
    if ((k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR) && result->pObj)
        GC_WriteBarrier(GC_GetCurrentContainer(), result->pObj);
}

// Mirrors Property_Get, but the setter receives two arguments: the value first, then the index.
void Property_Set(TWObjectBase* property, RValue* value, TWObjectBase* self, int index) {
    auto setter = reinterpret_cast<PropertyFn>(PropertyPointer(property, 2));
    if (!setter) {
        Code_RuntimeError("Unable to set property");
        return;
    }
    auto* store = static_cast<TWObjectBase*>(PropertyPointer(property, 0));
    if (!store) store = self;
    if (!store) {
        Code_RuntimeError("Dynamically bound property called with NULL self");
        return;
    }
    RValue indexValue;
    indexValue.v64 = index;
    indexValue.flags = 0;
    indexValue.kind = VALUE_INT64;
    RValue* args[2] = {value, &indexValue};
    // Receives whatever the setter returns, which is discarded. It is zeroed so that freeing it is
    // valid even when the setter writes nothing, and Drop frees it on leaving.
    RValue scratch;
    std::memset(&scratch, 0, sizeof scratch);
    struct Drop {
        RValue* v;
        ~Drop() { RValue_Free(v); }
    } drop{&scratch};
    setter(store, store, &scratch, 2, args);
}

// ---- indexed access ---------------------------------------------------------------------------

bool RValue_GetIndexed(RValue* result, RValue* container, TWObjectBase* self, int index, bool forWrite, bool grow) {
    // Reading copies the element into result; writing gives a pointer to the element itself, for a
    // further index to be applied. The whole-value index copies the container, or asks the getter
    // of a property. A non-array is turned into an array only for a write with a real index.
    if (RValue_Kind(container) != VALUE_ARRAY) {
        if (forWrite && index != ARRAY_INDEX_NO_INDEX) {
            Array_MakeNew(container, g_pVariableHolder);
        } else {
            const bool property = RValue_IsProperty(container);
            if (!forWrite && index != ARRAY_INDEX_NO_INDEX && !property)
                Code_RuntimeError("trying to index a variable which is not an array");
            if (property) {
                Property_Get(container->pObj, result, self, index);
                return true;
            }
            RValue_Copy(result, container);
            return true;
        }
    } else if (index == ARRAY_INDEX_NO_INDEX) {
        if (container->pArray) RefDynamicArrayOfRValue::StampOwner(container->pArray);
        RValue_Copy(result, container);
        return true;
    }

    RefDynamicArrayOfRValue* array = container->pArray;
    if (array) RefDynamicArrayOfRValue::StampOwner(array);
    if (index >= 0 && array) {
        bool grown = true;
        // Only a write with grow set may lengthen the array. If growing fails, the index is still
        // past the end and the access drops to the error path below.
        if (forWrite && grow && index >= array->length) grown = Array_GrowTo(array, index, nullptr);
        // With copy-on-write on, a pointer into an array of another owner would let the write show
        // through to that owner's other users. The container is switched to a clone first, and the
        // element is taken from the clone.
        if (grown && g_ArrayCopyOnWrite && forWrite && grow && array->owner != ArrayOwner) {
            RefDynamicArrayOfRValue* clone = Array_CloneWithOwner(array, ArrayOwner);
            if (clone) {
                container->pArray = clone;
                GC_WriteBarrier(g_pVariableHolder ? g_pVariableHolder : GlobalObject, clone);
                array = clone;
            }
        }
        if (index < array->length) {
            RValue* element = &array->elements[index];
            if (!forWrite) {
                if (RValue_IsProperty(element))
                    Property_Get(element->pObj, result, self, index);
                else
                    RValue_Copy(result, element);
                LastArrayRef = nullptr;
                return true;
            }
            // A write step leads to a further index, as for the first index of a[1][2], so the
            // element must itself be an array.
            if (RValue_Kind(element) != VALUE_ARRAY) Array_MakeNew(element, array);
            RValue_Free(result);
            result->v64 = 0;
            // Refers to the live slot, not a copy; the array keeps ownership of the element.
            result->ptr = element;
            result->flags = 0;
            result->kind = VALUE_PTR;
            LastArrayRef = array;
            return true;
        }
    }
    // Reached by a negative index, one past the end, or a null array. Index 5 in an array of 3
    // records 5 and 3, sets the result to 0 and returns false; no error is raised here, so the
    // caller must look at the return value.
    ArrayIndexError_Set(index, array ? array->length : 0);
    RValue_Free(result);
    RValue_SetReal(result, 0.0);
    return false;
}

// A property, or a plain value stored without an index, goes to RValue_SetProperty. An array with
// the whole-value index is replaced entirely. Otherwise the target is made an array if it is none
// and one element is stored.
void RValue_SetIndexed(RValue* target, RValue* value, TWObjectBase* self, int index) {
    const bool isArray = RValue_Kind(target) == VALUE_ARRAY;
    if ((!isArray && index == ARRAY_INDEX_NO_INDEX) || RValue_IsProperty(target)) {
        RValue_SetProperty(target, value, self, index);
        return;
    }
    if (!isArray) {
        Array_MakeNew(target, GC_GetCurrentContainer());
    } else if (index == ARRAY_INDEX_NO_INDEX) {
        // Releasing the target below would destroy the value still to be copied when both are the
        // same.
        if (target == value) return;
        if (RValue_Kind(value) == VALUE_ARRAY && value->pArray) RefDynamicArrayOfRValue::StampOwner(value->pArray);
        RValue_Free(target);
        RValue_SetUndefined(target);
        RValue_Copy(target, value);
        return;
    } else if (!target->pArray) {
        Array_MakeNew(target, GC_GetCurrentContainer());
    }
    RefDynamicArrayOfRValue* array = target->pArray;
    if (!array) return;
    // Unlike RValue_GetIndexed, an array with a single reference is written in place whatever its
    // owner, since nobody else could see the change.
    if (g_ArrayCopyOnWrite && array->owner != ArrayOwner && array->refCount != 1) {
        RefDynamicArrayOfRValue* clone = Array_CloneWithOwner(array, ArrayOwner);
        if (clone) {
            target->pArray = clone;
            TWObjectBase* holder = GC_GetCurrentContainer();
            GC_WriteBarrier(holder ? holder : GlobalObject, clone);
            array = clone;
        }
    }
    RefDynamicArrayOfRValue::StampOwner(array);
    // The index is passed on as given; no range check is made before this point.
    Array_StoreStep(array, value, self, index);
}

// Replaces the value, or runs the setter if the target is a property; the property object itself
// then stays in place.
void RValue_SetProperty(RValue* target, RValue* value, TWObjectBase* self, int index) {
    if (RValue_IsProperty(target)) {
        Property_Set(target->pObj, value, self, index);
        return;
    }
    if (target == value) return;
    RValue_Free(target);
    RValue_SetUndefined(target);
    RValue_Copy(target, value);
}

void RValue_GetProperty(RValue* result, RValue* target, TWObjectBase* self, int index) {
    if (RValue_IsProperty(target)) {
        Property_Get(target->pObj, result, self, index);
        return;
    }
    RValue_Copy(result, target);
}

// Gives a pointer to the live element without growing the array, calling getters or touching
// ArrayIndexError. Index 3 of an array of 3 gives null, as does a value that is not an array; an
// unset value also raises an error.
RValue* RValue_GetArrayEntry(RValue* value, int index) {
    if (RValue_Kind(value) == VALUE_UNSET) {
        Code_RuntimeError("ARRAY argument is unset");
        return nullptr;
    }
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return nullptr;
    RefDynamicArrayOfRValue* array = value->pArray;
    if (index < 0 || index >= array->length) return nullptr;
    return &array->elements[index];
}
