// Script values: the 16-byte RValue, the shared text RefString, and the value-level services
// every other script module calls on one value (copy, free, conversions, display text, text
// parses, hash, binary serialisation).
// Invariant: a value of a reference kind (string, array, object) holds exactly one counted
// reference to what it points at (strings and arrays are counted; objects belong to the
// collector), and RValue_Copy/RValue_Free are the only places that take or drop it. No
// number a script can see is ever derived from a raw address.
// Threads: values are used on the main thread. A RefString count may also be dropped by the
// collector thread, so counts are atomic (raised relaxed, dropped acquire-release).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class TWObjectBase;
class RefDynamicArrayOfRValue;

enum : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_UNSET = 0x00FFFFFF,
};

constexpr uint32_t MASK_KIND_RVALUE = 0x00FFFFFF;

// Flags word of a value: property attributes when the value is an object's slot, and the
// ownership bit of pointer values.
enum : uint32_t {
    RVALUE_ENUMERABLE = 1,
    RVALUE_CONFIGURABLE = 2,
    RVALUE_WRITABLE = 4,
    RVALUE_OWNED = 8,
};

// Whole-value index of the indexed accessors: the value itself rather than an element.
constexpr int32_t ARRAY_INDEX_NO_INDEX = static_cast<int32_t>(0x80000000u);

struct RefString {
    char* text;                     // NUL-terminated UTF-8, owned; may be null
    std::atomic<int32_t> refCount;  // values pointing here; created at 1
    int32_t length;                 // bytes without the NUL; 0 for a null text
};

// Base of objects that an owned pointer value (kind 3, flag RVALUE_OWNED) deletes when freed.
class CValueOwnedObject {
public:
    virtual ~CValueOwnedObject();
};

struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        RefString* pRefString;
        RefDynamicArrayOfRValue* pArray;
        TWObjectBase* pObj;
    };
    uint32_t flags;
    uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }

// Strings, arrays and objects: the kinds whose payload needs work on copy and free. The
// unset kind has low five bits 31 and so never matches.
inline bool RValue_IsRefKind(uint32_t kind) { return ((1u << (kind & 31u)) & 0x46u) != 0; }

inline void RValue_SetUndefined(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}
inline void RValue_SetReal(RValue* v, double d) {
    v->val = d;
    v->flags = 0;
    v->kind = VALUE_REAL;
}

// ---- lifetime and copying -------------------------------------------------------------
void RValue_FreeComplex(RValue* v);
void RValue_CopyComplex(RValue* dst, const RValue* src);

// Releases what v owns; the kind is left as it was.
inline void RValue_Free(RValue* v) {
    uint32_t k = v->kind & 31u;
    if (((1u << k) & 0x46u) != 0 || (k == VALUE_PTR && (v->flags & RVALUE_OWNED)))
        RValue_FreeComplex(v);
}

// The one assignment routine: frees dst's reference, copies kind and flags, shares the payload.
inline void RValue_Copy(RValue* dst, const RValue* src) {
    if (dst == src) return;  // freeing first would drop the only reference to the payload
    if (RValue_IsRefKind(dst->kind)) RValue_Free(dst);
    dst->kind = src->kind;
    dst->flags = src->flags;
    if (RValue_IsRefKind(src->kind))
        RValue_CopyComplex(dst, src);
    else
        dst->v64 = src->v64;
}

// dst is treated as empty (zeroed) and receives a copy of src.
inline void RValue_CopyConstruct(RValue* dst, const RValue* src) {
    dst->v64 = 0;
    dst->kind = VALUE_UNDEFINED;
    dst->flags = 0;
    RValue_Copy(dst, src);
}

void RefString_Release(RefString* s);
RefString* RefString_Create(const char* text);
RefString* RefString_CreateWithLength(int n);  // text block of n + 1 bytes, unfilled
void RValue_SetString(RValue* dst, const char* text);
RValue* RValue_InitString(RValue* dst, const char* text);

// The string lock ("MemoryManagerMutex", apart from the memory manager's own lock of that
// name), for callers that must keep several string changes together. Counts themselves are
// atomic and never wait for it.
void RefString_InitMutex();
void RefString_Lock();
void RefString_Unlock();
// The text of a string value, "" for a null record or text (never null).
const char* RValue_StringText(const RValue* v);

// ---- conversions --------------------------------------------------------------------------
double RValue_ToReal(RValue* v);
int32_t RValue_ToInt32(RValue* v);
int64_t RValue_ToInt64(RValue* v);
bool RValue_ToBool(RValue* v);
void* RValue_ToPointer(RValue* v);
const char* RValue_KindName(const RValue* v);
int32_t RValue_Hash(RValue* v);

// Appends the display text of v to a growable block (write position, block start, capacity
// in bytes; all three may start null/0). The block comes from the memory manager.
void RValue_ToStringBuffer(char** writePos, char** buffer, int* capacity, RValue* v);
// True while the display text of the array or object at p is being written further up.
bool RValue_DisplayVisiting(const void* p);
// Other writers of nested values (the JSON conversions) share that visited set: Enter adds p
// and returns the position to hand back to Leave, or -1 when p is already being written
// further up or the set cannot grow (the caller then must not descend into p). Leave calls
// come in the reverse order of their Enter calls. While an entry is held, display text
// written in between keeps the set as it is.
int RValue_VisitEnter(const void* p);
void RValue_VisitLeave(int position, const void* p);

// ---- text to number -------------------------------------------------------------------------
bool String_ParseBool(const char* text, bool* out);
bool String_ParseReal(const char* text, double* out);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
bool String_ToBool(const char* text, bool report, bool* failed);
double String_ToReal(const char* text, bool report, bool* failed);
int64_t String_ToInt64(const char* text, bool report, bool* failed);
int32_t String_NLength(const char* data, int32_t max);

// ---- services of the object model -------------------------------------------------------------
// What value conversions need from the object model and the virtual machine. Those modules install their functions at start-up; an entry left null takes the
// fallback named beside it.
struct ScriptHooks {
    // The object model's ToNumber (0 done, 1 failed, 2 exception unwinding). Null: the
    // value-level fallback (JSValue_ToNumber below), which fails for objects.
    int (*toNumber)(RValue* out, RValue* value, bool force64);
    // Runs a function object without built-in callback (a script or a native method) with
    // self as self and other; the object model installs it. Null: such functions return
    // undefined.
    void (*callScript)(RValue* result, TWObjectBase* function, TWObjectBase* self, int argc, RValue* args);
    // The game-running byte of the main loop. Null: not running.
    bool (*gameRunning)();
};
extern ScriptHooks g_ScriptHooks;
// Points the gameRunning hook at the shell's game-running byte (running while it holds 1);
// null removes the hook.
void ScriptHooks_SetGameRunningByte(const volatile uint8_t* runningByte);

// ToNumber of the object model for every kind but objects: texts follow the ECMAScript rules
// (hexadecimal, "Infinity", trailing white space only); objects report failure (1) unless
// the object model is installed, when it is asked instead.
int JSValue_ToNumber(RValue* out, RValue* value, bool force64);
bool JS_IsWhiteSpaceCodePoint(uint32_t cp);

// ---- serialisation ---------------------------------------------------------------------------
// The typed item stream values are written to and read from (the binary buffer implements it).
// Item types: 5 u32, 6 s32, 9 f64, 11 string with its NUL, 12 u64.
class IValueStream {
public:
    virtual ~IValueStream() = default;
    // 0 on success, negative on failure.
    virtual int Write(int type, RValue* value) = 0;
    // 0 on success, -1 past the end (out then holds the number -3).
    virtual int Read(int type, RValue* out) = 0;
    // Bytes that can still be read from the current position (before alignment).
    virtual int64_t BytesLeft() const = 0;
    // Raw bytes, for blocks that carry a checked layout of their own inside a typed stream:
    // the bytes from the read position on (null when the stream cannot show them in one
    // piece), a move of the read position past n of them, and an append at the write position.
    virtual const uint8_t* PeekBytes(int64_t* left) {
        *left = 0;
        return nullptr;
    }
    virtual bool SkipBytes(int64_t) { return false; }
    virtual bool WriteBytes(const void*, int64_t) { return false; }
    // `count` 4-byte items taken as that many typed 4-byte reads would take them, each as its
    // bytes stand (the caller reads them as s32, u32 or f32); false past the end, the position
    // then unspecified. Streams that hold their bytes in one piece copy runs of them at once.
    virtual bool ReadWords(uint32_t* out, int count);
    // The writing twin: `count` 4-byte items written as that many typed 4-byte writes would
    // write them, each word's bytes as they stand; false at the first item that does not go
    // in (the items before it written). Streams that hold their bytes in one piece copy the
    // run at once.
    virtual bool WriteWords(const uint32_t* words, int count);
};

enum : int { BUFFER_U32 = 5, BUFFER_S32 = 6, BUFFER_F32 = 8, BUFFER_F64 = 9, BUFFER_STRING = 11, BUFFER_U64 = 12 };

// Saved-game nesting limit of arrays inside arrays.
constexpr int RVALUE_MAX_SERIAL_DEPTH = 64;

bool RValue_Serialise(RValue* v, IValueStream* buffer);
// Reads one value into v (which must hold nothing needing release). False on a truncated,
// oversized or too deeply nested input; v is then undefined and nothing leaks.
bool RValue_Deserialise(RValue* v, IValueStream* buffer);

// Queues the object of an array, object or accessor value for the collector.
void GC_MarkRValue(RValue* v);
