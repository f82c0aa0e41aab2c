// Conversions and comparisons of the object model: ToPrimitive, ToString, ToNumber,
// ToBoolean, ToInt32/ToUint32, the loose, strict and relational comparisons, the number text
// with shortest round-trip digits, and the default text form of structs.
// Invariant: every operation answers a status: 0 done, 1 the conversion failed (already
// reported, or for the caller to report), 2 a script exception is being unwound (the
// caller stops at once and passes 2 on); temporaries are freed on every path.
// Out values must hold a valid value on entry (they are released before being written).
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/value.h"

class TWObjectBase;
class CInstance;

constexpr int JS_OK = 0;
constexpr int JS_FAILED = 1;
constexpr int JS_UNWINDING = 2;

// Hints of ToPrimitive: string; 0, 7 and 10 number; anything else the default hint.
constexpr int JS_HINT_NUMBER = 0;
constexpr int JS_HINT_STRING = 1;
constexpr int JS_HINT_DEFAULT = 2;

int F_JS_ToPrimitive(RValue* out, RValue* value, int hint);
int JS_OrdinaryToPrimitive(TWObjectBase* object, RValue* out, int hint);
int JS_ToString(RValue* out, RValue* value);
// A real, or an int64 for hexadecimal texts above 2^31 - 1 (all of them with force64).
int JS_ToNumber(RValue* out, RValue* value, bool force64);
bool JS_ToBoolean(RValue* value);
int JS_ToInt32(RValue* out, RValue* value);
int JS_ToUint32(RValue* out, RValue* value);
// out: 1.0 equal, 0.0 unequal.
int JS_AbstractEquals(RValue* out, RValue* a, RValue* b);
bool JS_StrictEquals(RValue* a, RValue* b);
// out: 1.0 when x < y, 0.0 when not, undefined when either side is NaN.
int JS_RelationalCompare(RValue* out, RValue* x, RValue* y, bool leftFirst);

// Shortest digits that read back to the same double, laid out as the engine prints numbers
// ("1e+21", "1200000000000000000000", "0.000001", "1e-7"). digitCount 0 asks for the
// shortest form (the only form used). Writes at most bufferSize bytes including the NUL.
void Number_FormatShortest(char* buffer, double value, int digitCount, size_t bufferSize);
bool Number_IsInfOrNaN(const double* value);
bool JS_IsWhiteSpace(uint32_t codePoint);

// The default "toString" of structs: "{ name : value, ... }" in variable-map order.
void Struct_DefaultToString(RValue* result, TWObjectBase* object);
// The same as a built-in callback (self is the struct), for function objects.
void F_Struct_DefaultToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The id of an instance (object kind 1) for ToNumber; installed by the instances module.
// Null: instances convert through ToPrimitive like any other object.
extern double (*g_pJSInstanceId)(TWObjectBase* instance);
