// JSON values: the reference-counted JsonValue of seven types, the object member table that
// keeps insertion order, the value array, the print buffer, and the writer that turns a
// value into text. Every block comes from the memory manager (tw_* adapters).
// Invariant: a value lives while its reference count is above zero; a container holds one
// reference to each of its members or elements (an absent member or element holds none and
// is written as null); a print buffer's text is always zero-terminated. Values of a parsed
// tree live in the tree's block store (JsonValue::arena), which goes back when the last of
// them does; an object in a store keeps its names there too.
// Threads: no locks; a value tree is used by one thread at a time (callers converting script
// data hold the data-structure lock).
#pragma once

#include <cstddef>
#include <cstdint>

struct JsonArena;

enum : int32_t {
    JSON_TYPE_NULL = 0,
    JSON_TYPE_BOOLEAN = 1,
    JSON_TYPE_DOUBLE = 2,
    JSON_TYPE_INT = 3,
    JSON_TYPE_OBJECT = 4,
    JSON_TYPE_ARRAY = 5,
    JSON_TYPE_STRING = 6,
};

// Growing text: capacity 32 at first; an append that does not fit grows it to
// max(2 x capacity, length + appended + 8).
struct JsonPrintBuffer {
    char* text;
    int32_t length;
    int32_t capacity;
};

struct JsonValue;
struct JsonTable;

// One member of an object. `key` is the private copy of the name; in the entry array it also
// marks a never-used slot or a slot whose entry was deleted (see JsonTable_IsEmptyKey).
struct JsonTableEntry {
    const void* key;
    const void* value;
    JsonTableEntry* next;  // insertion order
    JsonTableEntry* prev;
};

using JsonTableFreeFn = void (*)(JsonTableEntry* entry);
using JsonTableHashFn = uint32_t (*)(const void* key);
using JsonTableEqualFn = int (*)(const void* a, const void* b);

// Open-addressing table (linear probing) with an insertion-ordered chain through its live
// entries.
struct JsonTable {
    int32_t size;   // capacity in slots
    int32_t count;  // live entries
    int32_t collisions;
    int32_t resizes;
    int32_t lookups;
    int32_t inserts;
    JsonTableEntry* head;
    JsonTableEntry* tail;
    JsonTableEntry* table;
    JsonTableFreeFn freeFn;
    JsonTableHashFn hashFn;
    JsonTableEqualFn equalFn;
    JsonArena* arena;     // the block store this header lies in, or null
    bool entriesInArena;  // the entry array lies in that store (until the table grows)
};

// Growable array of values (capacity 32 at first); absent elements are null pointers.
struct JsonArray {
    JsonValue** items;
    int32_t length;
    int32_t capacity;
    void (*freeFn)(JsonValue* item);
    JsonArena* arena;   // the block store this header lies in, or null
    bool itemsInArena;  // the element block lies in that store (until the array grows)
};

struct JsonValue {
    int32_t type;
    int32_t refCount;
    JsonPrintBuffer* printBuffer;  // made the first time the value is written
    JsonArena* arena;              // the parsed tree's store, or null for a value of its own
    union {
        int32_t boolean;
        double d;
        int32_t i;
        JsonTable* table;
        JsonArray* array;
        char* string;
    } o;
};

// ---- values --------------------------------------------------------------------------------
// Each constructor returns a value with reference count 1, or null when memory runs out.
JsonValue* JSON_NewNull();
JsonValue* JSON_NewBoolean(int b);  // any non-zero is true
JsonValue* JSON_NewDouble(double d);
JsonValue* JSON_NewInt(int32_t i);
JsonValue* JSON_NewObject();        // empty member table of capacity 16
JsonValue* JSON_NewArray();         // empty array of capacity 32
JsonValue* JSON_NewString(const char* text);  // a copy of text (null counts as "")
// Takes one more reference; returns v (null stays null).
JsonValue* JSON_AddRef(JsonValue* v);
// Drops one reference; at zero the value and everything it holds are freed. Null is ignored.
void JSON_Release(JsonValue* v);

int32_t JSON_GetType(const JsonValue* v);  // JSON_TYPE_NULL for null
// Objects: removes a member of that key (releasing its value), then appends a copy of the key
// with value at the end of the order. Takes over the caller's reference to value (released
// when the member cannot be stored).
void JSON_ObjectAdd(JsonValue* object, const char* key, JsonValue* value);
// The member's value (no reference taken), or null when absent or not an object.
JsonValue* JSON_ObjectGet(JsonValue* object, const char* key);
// True when the object has a member of that key (its value may be absent).
bool JSON_ObjectHas(JsonValue* object, const char* key);
JsonTable* JSON_GetObjectTable(JsonValue* v);  // null for other types
// Arrays: appends, taking over the reference (released when it cannot be stored).
void JSON_ArrayAdd(JsonValue* array, JsonValue* value);
JsonValue* JSON_ArrayGetItem(JsonValue* array, int32_t index);  // null past the length
int32_t JSON_ArrayLength(JsonValue* array);                   // 0 for other types

bool JSON_GetBoolean(JsonValue* v);
double JSON_GetDouble(JsonValue* v);
int32_t JSON_GetInt(JsonValue* v);
// A string's own text; for other types the value's JSON text (in its print buffer); null for null.
const char* JSON_GetString(JsonValue* v);
// The value's JSON text in its print buffer, rebuilt on every call; "null" for null. Null
// when the buffer cannot be had.
const char* JSON_ToString(JsonValue* v);

// ---- parsed trees ----------------------------------------------------------------------------
// Values made in a store (reference count 1, counted in the store's `live`); null when memory
// runs out. The reader fills a string's text: `length` bytes and a terminating zero.
JsonValue* JSON_ArenaBoolean(JsonArena* a, int b);
JsonValue* JSON_ArenaDouble(JsonArena* a, double d);
JsonValue* JSON_ArenaInt(JsonArena* a, int32_t i);
JsonValue* JSON_ArenaString(JsonArena* a, size_t length);
// An array of exactly these n elements (their references taken over).
JsonValue* JSON_ArenaArray(JsonArena* a, JsonValue* const* items, int32_t n);
// One member of an object being built: its name (already in the store) and value.
struct JsonMember {
    const char* key;
    JsonValue* value;
};
// An object of these n members in order, a repeated name treated as JSON_ObjectAdd treats it;
// the member table is sized once for them.
JsonValue* JSON_ArenaObject(JsonArena* a, const JsonMember* members, int32_t n);

// ---- member table ---------------------------------------------------------------------------
// Key markers of unused and deleted slots.
bool JsonTable_IsEmptyKey(const void* key);
bool JsonTable_IsFreedKey(const void* key);

uint32_t JsonTable_HashText(const void* key);
// Null when the table cannot be allocated (after a message on the log console).
JsonTable* JsonTable_New(int32_t size, JsonTableFreeFn freeFn, JsonTableHashFn hashFn, JsonTableEqualFn equalFn);
void JsonTable_Free(JsonTable* t);
// 0 when inserted, -1 when the table is full and cannot grow (nothing changes then).
int JsonTable_Insert(JsonTable* t, const void* key, const void* value);
JsonTableEntry* JsonTable_LookupEntry(JsonTable* t, const void* key);
// 0 when deleted, -1 when absent.
int JsonTable_Delete(JsonTable* t, const void* key);

// ---- print buffer --------------------------------------------------------------------------
JsonPrintBuffer* JsonPrint_New();  // null when memory runs out
void JsonPrint_Free(JsonPrintBuffer* pb);
void JsonPrint_Reset(JsonPrintBuffer* pb);
// Appends n bytes; false (nothing appended) when the buffer cannot grow.
bool JsonPrint_Append(JsonPrintBuffer* pb, const char* data, int32_t n);
// Writes "%.32g"'s text of d (finite or not) and a terminating zero into out, which holds at
// least kJsonDoubleTextMax + 1 bytes; returns the length.
constexpr int32_t kJsonDoubleTextMax = 48;
int32_t JSON_FormatDouble(double d, char* out);
bool JsonPrint_Printf(JsonPrintBuffer* pb, const char* format, ...) __attribute__((format(printf, 2, 3)));
