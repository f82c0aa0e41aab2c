// Saved-game values on a value stream: writes of one typed number or text, and a reader that
// stops at its first failure, so a record can be read field by field and judged once.
// Owns: nothing. Invariant: once a read fails every later read gives 0 (or "") and ok stays
// false. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "script/value.h"

bool Stream_WriteS32(IValueStream* out, int32_t v);
bool Stream_WriteU32(IValueStream* out, uint32_t v);
bool Stream_WriteF32(IValueStream* out, float v);
bool Stream_WriteF64(IValueStream* out, double v);
// The text's bytes and a zero; null is written as the empty text.
bool Stream_WriteText(IValueStream* out, const char* text);

struct StreamReader {
    IValueStream* buffer;
    bool ok = true;
    // One typed item into v; false (and ok false) past the end.
    bool Item(int type, RValue* v);
    int32_t I32();
    uint32_t U32();
    float F32();
    double F64();
    // An s32 read as a boolean (true above 0.5).
    bool B();
    // A text whose zero lies inside the stream; a text running to the end fails.
    std::string Text();
    // A count of items of at least minBytes each: fails when negative or when the bytes left
    // cannot hold that many.
    int32_t Count(int minBytes);
};
