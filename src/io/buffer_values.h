// Value results and index arithmetic shared by the buffer modules (buffer, buffer_typed,
// buffer_bulk, buffer_codecs): setting a result value to a number or a text, the non-negative
// remainder that wrapping positions use.
// Invariant: each setter frees what the value held before writing it, so a value passed in
// holding a reference never leaks it. Main thread only, like the buffers.
#pragma once

#include <cstdint>
#include <cstring>

#include "script/value.h"

namespace buffer_values {

inline void SetInt32(RValue* out, int32_t v) {
    RValue_Free(out);
    out->v64 = 0;
    out->v32 = v;
    out->flags = 0;
    out->kind = VALUE_INT32;
}

inline void SetInt64(RValue* out, int64_t v) {
    RValue_Free(out);
    out->v64 = v;
    out->flags = 0;
    out->kind = VALUE_INT64;
}

inline void SetReal(RValue* out, double d) {
    RValue_Free(out);
    RValue_SetReal(out, d);
}

// A string of exactly `length` bytes (0 when the record cannot be had).
inline void SetStringBytes(RValue* out, const uint8_t* bytes, int length) {
    RValue_Free(out);
    RefString* s = RefString_CreateWithLength(length);
    if (!s) {
        RValue_SetReal(out, 0);
        return;
    }
    std::memcpy(s->text, bytes, static_cast<size_t>(length));
    s->text[length] = '\0';
    out->pRefString = s;
    out->flags = 0;
    out->kind = VALUE_STRING;
}

inline void SetText(RValue* out, const char* text) {
    RValue_Free(out);
    RValue_SetString(out, text);
}

// a mod m in [0, m), m > 0.
inline int64_t Mod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

}  // namespace buffer_values
