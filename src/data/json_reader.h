// The direct JSON reader: reads a plain document (an array or object of double-quoted texts
// and names, lower-case literals, numbers, white space) in one pass into a tree held in one
// block store, and the number rule both readers share.
// Invariant: whatever it reads, the character machine of json_tokener reads to the same tree;
// anything else (comments, single quotes, other literal spellings, escapes it does not take,
// errors, too deep a nesting, a document that is not a container) it leaves to that machine,
// with nothing built left behind.
// Threads: each read is private to its caller.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsonValue;

// Decodes the character at p (at or after a byte of 0x80 or more, or plain ASCII): its code
// point in *c (0 at the end of the text) and the bytes to advance, which is what the code point
// needs in UTF-8. Continuation bytes are taken unchecked except that the terminating zero
// always ends the text. Both readers walk texts with it.
int JSON_DecodeChar(const unsigned char* p, uint32_t* c);

// A number read from its text: an int when it fits the int rule, else a double.
struct JsonNumber {
    bool isInt;
    int32_t i;
    double d;
};

// The number rule: a run of number characters without a point or a lower-case e is read by
// strtoll (past 32 bits it becomes a double, past 64 it saturates), any other by strtod; both
// read as far as they can. False when nothing could be read.
bool JSON_ReadNumberText(const char* text, JsonNumber* out);
// The same rule over the run [run, run + n) without calling the C library for the common
// shapes; the result is always JSON_ReadNumberText's.
bool JSON_ScanNumber(const char* run, size_t n, JsonNumber* out);

// True with the tree in *out (one reference, the caller's) when text is a plain document;
// false when the character machine must read it.
bool JSON_ReadPlain(const char* text, JsonValue** out);
