/*
 * Walks zero-terminated text one code point at a time, taking each step's size from the lead byte
 * and stopping early at the terminator. Decoding, skipping and counting share that length rule, so
 * they agree on where characters begin even in malformed text. The comparisons are built on the
 * decoder, while the backward search steps over continuation bytes instead and decodes at each
 * stop.
 */
#include "script/utf8.h"

#include <cstring>

#include <utf8proc.h>

namespace {

// The next continuation byte's payload; at the terminator it reads as zero and the cursor
// stays on the terminator.
inline uint32_t Continuation(const unsigned char*& p) {
    if (*p == 0) return 0;
    // The top two bits are dropped unchecked, so any nonzero byte is consumed: C3 41 decodes to
    // 0xC1.
    return static_cast<uint32_t>(*p++ & 0x3F);
}

inline int AsciiLower(uint32_t cp) { return (cp >= 'A' && cp <= 'Z') ? static_cast<int>(cp + 32) : static_cast<int>(cp); }

}  // namespace

int UTF8_SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // The order matters: F0 to F7 also have bit 0x20 set and would otherwise count as three bytes.
    // Leads 80 to 9F fall through to 2, A0 to BF give 3.
    if ((lead & 0xF8) == 0xF0) return 4;
    if (lead & 0x20) return 3;
    return 2;
}

uint32_t UTF8_GetChar(const char** cursor) {
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    const uint32_t lead = *p;
    if (lead == 0) return 0;  // the terminator is not consumed
    ++p;
    uint32_t cp;
    switch (UTF8_SequenceLength(static_cast<unsigned char>(lead))) {
    case 1:
        cp = lead;
        break;
    case 2:
        cp = (lead & 0x1F) << 6;
        cp |= Continuation(p);
        break;
    case 3:
        // For E2 82 AC: 0x2000, then 0x02 shifted to 0x80, then 0x2C, giving 0x20AC.
        cp = (lead & 0x0F) << 12;
        cp |= Continuation(p) << 6;
        cp |= Continuation(p);
        break;
    default:
        cp = (lead & 0x07) << 18;
        cp |= Continuation(p) << 12;
        cp |= Continuation(p) << 6;
        cp |= Continuation(p);
        break;
    }
    *cursor = reinterpret_cast<const char*>(p);
    return cp;
}

uint32_t UTF8_GetChar(char** cursor) {
    const char* c = *cursor;
    uint32_t cp = UTF8_GetChar(&c);
    *cursor = const_cast<char*>(c);
    return cp;
}

int UTF8_EncodedLength(uint32_t cp) {
    // These limits must match the branches of UTF8_AddChar, or a buffer sized from here would not
    // fit what is written.
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

// The caller provides the room and writes the terminator. 0xE9 becomes C3 A9.
void UTF8_AddChar(char** cursor, uint32_t cp) {
    auto* p = reinterpret_cast<unsigned char*>(*cursor);
    if (cp < 0x80) {
        *p++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | ((cp >> 6) & 0x1F));
        *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | ((cp >> 12) & 0x0F));
        *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
        *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    *cursor = reinterpret_cast<char*>(p);
}

const char* UTF8_Skip(const char* text, int64_t n) {
    if (!text) return text;
    // A zero or negative n returns the text unmoved.
    while (n > 0 && *text) {
        // Only the lead byte decides the step, but never past the terminator.
        int len = UTF8_SequenceLength(static_cast<unsigned char>(*text));
        ++text;
        while (--len > 0 && *text) ++text;
        --n;
    }
    return text;
}

int UTF8_Length(const char* text) {
    if (!text) return 0;
    int count = 0;
    while (*text) {
        int len = UTF8_SequenceLength(static_cast<unsigned char>(*text));
        ++text;
        while (--len > 0 && *text) ++text;
        ++count;
    }
    return count;
}

int UTF8_Compare(const char* a, const char* b, int maxChars) {
    int compared = 0;
    while (*a && *b && compared < maxChars) {
        uint32_t ca = UTF8_GetChar(&a);
        uint32_t cb = UTF8_GetChar(&b);
        // The unsigned difference wraps and the cast restores its sign: 0x61 against 0x62 gives
        // -1.
        if (ca != cb) return static_cast<int>(ca - cb);
        ++compared;
    }
    if (compared >= maxChars) return 0;
    const char* pa = a;
    const char* pb = b;
    // Reached when a text ended first; the decoder gives 0 there, so the shorter text sorts lower
    // and equal ends give 0.
    return static_cast<int>(UTF8_GetChar(&pa) - UTF8_GetChar(&pb));
}

int UTF8_CompareNoCase(const char* a, const char* b) {
    for (;;) {
        uint32_t ca = UTF8_GetChar(&a);
        uint32_t cb = UTF8_GetChar(&b);
        // The zero tests end the loop when both texts finish together, as the decoder never moves
        // past a terminator.
        if (AsciiLower(ca) != AsciiLower(cb) || ca == 0 || cb == 0) return static_cast<int>(ca - cb);
    }
}

const char* UTF8_FindLastOf(const char* text, uint32_t c1, uint32_t c2) {
    if (!text) return nullptr;
    const char* p = text + std::strlen(text);
    for (;;) {
        const char* c = p;
        uint32_t cp = UTF8_GetChar(&c);
        if (cp == c1 || cp == c2) return p;
        // Checked after the match, so the first character is tested too before giving up.
        if (p == text) return nullptr;
        // Backs up to the previous byte that is not of the form 10xxxxxx, or to the start of the
        // text.
        do {
            --p;
        } while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80);
    }
}

uint32_t UTF8_ToLowerChar(uint32_t cp) {
    if (cp > 0xFFFF) return cp;
    utf8proc_int32_t m = utf8proc_tolower(static_cast<utf8proc_int32_t>(cp));
    // A mapping outside 16 bits is discarded and the character kept, so the result always fits
    // when the input did.
    return (m >= 0 && m <= 0xFFFF) ? static_cast<uint32_t>(m) : cp;
}

uint32_t UTF8_ToUpperChar(uint32_t cp) {
    if (cp > 0xFFFF) return cp;
    utf8proc_int32_t m = utf8proc_toupper(static_cast<utf8proc_int32_t>(cp));
    return (m >= 0 && m <= 0xFFFF) ? static_cast<uint32_t>(m) : cp;
}
