// The object-model mode of the arithmetic, comparison and conversion instructions: operands
// taken as values and combined through ToPrimitive, ToString, ToNumber, ToInt32/ToUint32
// and the loose, strict and relational comparisons.
// Invariant: a handler consumes both operands on every path (errors and thrown reference
// errors included) and leaves exactly one result entry: a 16-byte value, or a 4-byte bool
// for the comparisons and the logical "!".
// Threads: main thread only.
#pragma once

#include <cstdint>

struct VMExecState;

// True when the word asks for the object-model mode (bits 8-11 of the extra field).
inline bool JS_IsObjectModelWord(uint32_t word) { return ((word >> 8) & 0x0F) != 0; }

uint8_t* JS_DoAdd(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoSub(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoMul(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoDiv(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoMod(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoAnd(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoOr(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoXor(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoShl(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoShr(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoNeg(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoNot(uint32_t word, uint8_t* sp, VMExecState* st);
uint8_t* JS_DoConv(uint32_t word, uint8_t* sp, VMExecState* st);
// Comparison kinds 7 to 15.
uint8_t* JS_DoSet(uint32_t word, uint8_t* sp, VMExecState* st);
