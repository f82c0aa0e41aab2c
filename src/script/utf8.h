// UTF-8 text as the engine reads and writes it: decoding and encoding one code point,
// counting, comparing, searching backwards, and the 16-bit case mapping of the string
// built-ins. Shared by the string built-ins, the path and file-name helpers, the keyboard
// string and text layout.
// Invariant: the lead byte alone decides how long a sequence is, and no function here ever
// reads past the terminating zero byte: a sequence cut short by the terminator ends there,
// its missing continuation bytes reading as zero.
// Threads: any (no shared state; case mapping uses utf8proc's tables, not the C locale).
#pragma once

#include <cstdint>

// Bytes the sequence led by `lead` claims: 1, 2, 3 or 4 (a stray continuation byte leads a
// two- or three-byte sequence).
int UTF8_SequenceLength(unsigned char lead);

// Decodes one sequence at *cursor and moves the cursor past it (never past the terminator).
uint32_t UTF8_GetChar(const char** cursor);
uint32_t UTF8_GetChar(char** cursor);
// Writes the sequence of `cp` at *cursor (1 to 4 bytes, no terminator) and moves the cursor on.
// Code points above 0x10FFFF lose their high bits.
void UTF8_AddChar(char** cursor, uint32_t cp);
// Bytes UTF8_AddChar writes for `cp`.
int UTF8_EncodedLength(uint32_t cp);

// Number of code points up to the terminator (0 for null).
int UTF8_Length(const char* text);
// Moves past up to n code points, stopping at the terminator.
const char* UTF8_Skip(const char* text, int64_t n);

// Compares code point by code point while both texts have characters and fewer than maxChars
// have been compared: 0 once maxChars matched, else the difference of the code points where
// they part (the end of a text counting as 0).
int UTF8_Compare(const char* a, const char* b, int maxChars);
// The whole texts, matching ASCII letters without regard to case; the result is the
// difference of the unmapped code points where they part.
int UTF8_CompareNoCase(const char* a, const char* b);
// Scans from the terminator (included) back to the start, one code point at a time, for c1
// or c2; null when neither occurs.
const char* UTF8_FindLastOf(const char* text, uint32_t c1, uint32_t c2);

// Case mapping of one code point as 16-bit characters are mapped: code points above 0xFFFF,
// and those whose mapping would leave the 16-bit range, stay as they are.
uint32_t UTF8_ToLowerChar(uint32_t cp);
uint32_t UTF8_ToUpperChar(uint32_t cp);
