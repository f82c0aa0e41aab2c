// Argument readers of the built-in functions, the argument-text scratch, and the value-level
// indexed and property access shared by the virtual machine, the variable code and the array
// built-ins (elements of array values, the whole-value index, native property objects, the
// index-error record).
// Invariant: texts handed out by TWGS since the last Code_ResetStringScratch stay readable
// and unchanged until the next reset, and a reset inside a nested run of script code keeps
// those handed out before the run began; a reader never reads an argument at or beyond the
// count the running built-in call was given.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "script/object_base.h"
#include "script/value.h"

// The built-in being called and the number of arguments it was given; set once per call, by
// the edge every built-in call passes (Builtin_Invoke), so its callers set none. A count
// below 0 means unbounded.
extern const char* CurrentFunctionName;
extern int CurrentFunctionArgCount;

// Sets both for the life of the object and restores the previous call's afterwards.
class BuiltinCallScope {
public:
    BuiltinCallScope(const char* name, int argc)
        : m_name(CurrentFunctionName), m_argc(CurrentFunctionArgCount) {
        CurrentFunctionName = name;
        CurrentFunctionArgCount = argc;
    }
    ~BuiltinCallScope() {
        CurrentFunctionName = m_name;
        CurrentFunctionArgCount = m_argc;
    }
    BuiltinCallScope(const BuiltinCallScope&) = delete;
    BuiltinCallScope& operator=(const BuiltinCallScope&) = delete;

private:
    const char* m_name;
    int m_argc;
};

// Script code that a built-in runs for the game (an event, a comparator, a toString, a method)
// is not that built-in's argument reading: it runs with no built-in named and no count, as the
// game's own code does, so its lone-value reads and its error texts are those of any code. The
// texts the built-in read before it stay as read: resets of the argument-text scratch inside go
// back only to where the nested run began. Every run of script code holds one.
class NestedRunScope {
public:
    NestedRunScope();
    ~NestedRunScope();
    NestedRunScope(const NestedRunScope&) = delete;
    NestedRunScope& operator=(const NestedRunScope&) = delete;

private:
    BuiltinCallScope m_call;
    void* m_floorBlock;
    int m_floorUsed;
};

bool TWGB(RValue* args, int index);
float TWGF(RValue* args, int index);
int32_t TWGI32(RValue* args, int index);
int64_t TWGI64(RValue* args, int index);
void* TWGPtr(RValue* args, int index);
int32_t TWGPtrOrInt(RValue* args, int index);
double TWGR(RValue* args, int index);
const char* TWGS(RValue* args, int index);
uint32_t TWGU32(RValue* args, int index);

// A size or count argument read in full, never modulo 2^32 (which turns -2^32 + 5 into 5 and
// -2^31 - 1 into the largest int): a real is truncated toward zero and held at the int64
// bounds; one that is not a number reads as -1, as negative as any.
int64_t TWGSize(RValue* args, int index);
// A size already checked against its family's largest, as an int: one below the int range
// reads as -1, so every negative size is answered alike.
inline int32_t Size_AsInt(int64_t n) { return n < INT32_MIN ? -1 : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// The same readers for native extension libraries (interface entries 8-16; TWGF answers a
// float there too): their calls carry their own arrays, unbounded by a built-in's count.
struct ExtensionArgReaders {
    bool (*TWGB)(RValue* args, int index);
    float (*TWGF)(RValue* args, int index);
    int32_t (*TWGI32)(RValue* args, int index);
    int64_t (*TWGI64)(RValue* args, int index);
    void* (*TWGPtr)(RValue* args, int index);
    int32_t (*TWGPtrOrInt)(RValue* args, int index);
    double (*TWGR)(RValue* args, int index);
    const char* (*TWGS)(RValue* args, int index);
    uint32_t (*TWGU32)(RValue* args, int index);
};
extern const ExtensionArgReaders g_ExtensionArgReaders;

// ---- argument-text scratch --------------------------------------------------------------
char* Code_ResetStringScratch();
char* Code_ScratchAlloc(int n);
// Releases every scratch block (shut-down).
void Code_FreeStringScratch();

// ---- index-error record and last array reference ------------------------------------------
struct ArrayIndexErrorRecord {
    bool set;
    int64_t index;
    int32_t length;
    int32_t extra;  // -1
};
extern ArrayIndexErrorRecord ArrayIndexError;
void ArrayIndexError_Set(int32_t index, int32_t length);
void ArrayIndexError_Clear();

class RefDynamicArrayOfRValue;
extern RefDynamicArrayOfRValue* LastArrayRef;

// ---- indexed and property access ------------------------------------------------------------
bool RValue_GetIndexed(RValue* result, RValue* container, TWObjectBase* self, int index, bool forWrite, bool grow);
void RValue_SetIndexed(RValue* target, RValue* value, TWObjectBase* self, int index);
void RValue_GetProperty(RValue* result, RValue* target, TWObjectBase* self, int index);
void RValue_SetProperty(RValue* target, RValue* value, TWObjectBase* self, int index);
RValue* RValue_GetArrayEntry(RValue* value, int index);

// A value of kind 6 whose object is a native property (object kind 4).
bool RValue_IsProperty(const RValue* v);

// ---- native property objects ----------------------------------------------------------------
TWObjectBase* Property_Create(TWObjectBase* store, PropertyFn getter, PropertyFn setter);
void Property_SetRValue(RValue* out, TWObjectBase* store, PropertyFn getter, PropertyFn setter);
void Property_Get(TWObjectBase* property, RValue* result, TWObjectBase* self, int index);
void Property_Set(TWObjectBase* property, RValue* value, TWObjectBase* self, int index);
