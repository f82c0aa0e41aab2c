// Conversions between script values and JSON values: any value to JSON (structs and
// instances through their own properties, arrays, the 64-bit integer text form), JSON back
// to script values (objects become plain structs, arrays script arrays), and the hook table
// through which values marked as nested maps and lists reach the data structures.
// Invariant: a container already being converted further up the current path (the visited
// set shared with the display text) converts to JSON null, so a cycle never recurses; every
// conversion to JSON runs under the data-structure lock.
// Threads: main thread (script values); the lock keeps out the data-structure users on
// other threads.
#pragma once

#include <cstdint>

struct JsonValue;
struct RValue;
class TWObjectBase;

// Marks in the kind word of a value stored in a map or list: its number is the index of
// another map (bit 31) or list (bit 30).
constexpr uint32_t VALUE_MARK_NESTED_MAP = 0x80000000u;
constexpr uint32_t VALUE_MARK_NESTED_LIST = 0x40000000u;

// Filled by the data structures: the JSON value of the map or list that a marked value
// names, or null when there is none or it is being converted further up. An empty entry
// converts a marked value to no value (null).
struct JsonDsHooks {
    JsonValue* (*nestedMap)(const RValue* value);
    JsonValue* (*nestedList)(const RValue* value);
};
extern JsonDsHooks g_JsonDsHooks;

// Deepest nesting converted; anything deeper becomes JSON null rather than exhausting the
// native stack.
constexpr int JSON_MAX_CONVERT_DEPTH = 1000;

// A new JSON value for any script value (null for kinds JSON cannot hold).
JsonValue* JSON_FromRValue(RValue* value);
// A new JSON object with one member per own property of obj (function objects and unset
// slots left out), in the order of the object's variable map.
JsonValue* JSON_FromStruct(TWObjectBase* obj);
// The JSON form of a 64-bit integer: an int strictly between INT32_MIN and INT32_MAX, else a
// double when the double holds it exactly, else the string "@i64@<hex>$i64$".
JsonValue* JSON_FromInt64(int64_t value);
// Reads the string form of a 64-bit integer; false when text is not one.
bool JSON_TextToInt64(const char* text, int64_t* out);

// out (whose old value is released) becomes the script value of v: null (absent or type 0)
// a null pointer, booleans and numbers reals, objects new structs of class "___struct___",
// arrays script arrays, strings 64-bit integers by the rule above or strings.
void JSON_ToRValue(RValue* out, JsonValue* v);
