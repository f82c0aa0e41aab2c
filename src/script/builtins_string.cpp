#include "script/builtins_string.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_maths.h"
#include "script/runtime_error.h"
#include "script/utf8.h"

namespace {

// The longest text a string value can hold (its length is a 32-bit count).
constexpr int64_t kMaxTextBytes = 0x7FFFFFFE;

// A growable text in a memory-manager block. A size no string can hold is reported as an
// allocation that cannot be made; a failed allocation has been reported by the memory
// manager. Either way the builder then stays failed and yields "".
class TextBuilder {
public:
    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    ~TextBuilder() { MemoryManager::Free(m_data); }

    bool Reserve(int64_t extra) {
        if (m_failed) return false;
        const int64_t need = m_length + extra + 1;
        if (need <= m_capacity) return true;
        if (extra < 0 || need - 1 > kMaxTextBytes) {
            m_failed = true;
            Code_RuntimeError("%s :: Memory allocation failed: Attempting to allocate %lld bytes", CurrentFunctionName,
                              static_cast<long long>(need));
            return false;
        }
        int64_t fresh = m_capacity + m_capacity / 2;
        if (fresh < need) fresh = need;
        if (fresh > kMaxTextBytes + 1) fresh = kMaxTextBytes + 1;
        void* block = MemoryManager::ReAlloc(m_data, static_cast<int>(fresh), __FILE__, __LINE__);
        if (!block) {
            m_failed = true;
            return false;
        }
        m_data = static_cast<char*>(block);
        m_capacity = fresh;
        return true;
    }
    void Append(const char* p, int64_t n) {
        if (n <= 0 || !Reserve(n)) return;
        std::memcpy(m_data + m_length, p, static_cast<size_t>(n));
        m_length += n;
    }
    void Append(const char* text) { Append(text, static_cast<int64_t>(std::strlen(text))); }
    void AppendChar(uint32_t cp) {
        if (!Reserve(4)) return;
        char* cursor = m_data + m_length;
        UTF8_AddChar(&cursor, cp);
        m_length = cursor - m_data;
    }
    void AppendRepeated(char c, int64_t n) {
        if (n <= 0 || !Reserve(n)) return;
        std::memset(m_data + m_length, c, static_cast<size_t>(n));
        m_length += n;
    }
    void Finish(RValue& result) {
        if (m_failed || !m_data) {
            Builtin_SetString(result, "");
            return;
        }
        m_data[m_length] = '\0';
        Builtin_SetString(result, m_data);
    }

private:
    char* m_data = nullptr;
    int64_t m_length = 0;
    int64_t m_capacity = 0;
    bool m_failed = false;
};

void SetBytes(RValue& result, const char* p, int64_t n) {
    TextBuilder b;
    b.Append(p, n);
    b.Finish(result);
}

// ---- lengths and single characters ------------------------------------------------------------

void F_StringLength(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, UTF8_Length(TWGS(a, 0))); }

void F_StringByteLength(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Builtin_SetReal(r, static_cast<double>(std::strlen(TWGS(a, 0))));
}

// The code point at the 1-based position pos (the index never below 0); false past the end.
bool CharAt(const char* text, int32_t pos, uint32_t* cp) {
    int64_t index = std::max<int64_t>(static_cast<int64_t>(pos) - 1, 0);
    const char* p = UTF8_Skip(text, index);
    if (*p == 0) return false;
    *cp = UTF8_GetChar(&p);
    return true;
}

void F_StringCharAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = TWGS(a, 0);
    int32_t pos = TWGI32(a, 1);
    uint32_t cp;
    if (!CharAt(text, pos, &cp)) {
        Builtin_SetString(r, "");
        return;
    }
    char buffer[5] = {};
    char* cursor = buffer;
    UTF8_AddChar(&cursor, cp);
    Builtin_SetString(r, buffer);
}

void F_StringOrdAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = TWGS(a, 0);
    int32_t pos = TWGI32(a, 1);
    uint32_t cp;
    Builtin_SetReal(r, CharAt(text, pos, &cp) ? static_cast<double>(cp) : -1.0);
}

void F_StringByteAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = TWGS(a, 0);
    int64_t pos = TWGI32(a, 1);
    int64_t n = static_cast<int64_t>(std::strlen(text));
    if (n == 0) {  // no byte to give
        Builtin_SetReal(r, 0.0);
        return;
    }
    int64_t index = std::clamp<int64_t>(pos - 1, 0, n - 1);
    Builtin_SetReal(r, static_cast<unsigned char>(text[index]));
}

void F_StringSetByteAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = TWGS(a, 0);
    int64_t index = static_cast<int64_t>(TWGI32(a, 1)) - 1;
    int32_t byte = TWGI32(a, 2);
    int64_t n = static_cast<int64_t>(std::strlen(text));
    Builtin_SetString(r, text);
    if (index < 0 || index >= n) {
        Code_RuntimeError("string_set_byte_at : index beyond end of string");
        return;
    }
    // The result is a string of its own, so changing its bytes leaves the argument alone.
    if (RValue_Kind(&r) == VALUE_STRING && r.pRefString && r.pRefString->text && index < r.pRefString->length) {
        r.pRefString->text[index] = static_cast<char>(byte & 0xFF);
        r.pRefString->length = static_cast<int32_t>(std::strlen(r.pRefString->text));
    }
}

// ---- pieces ---------------------------------------------------------------------------------

void F_StringCopy(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = TWGS(a, 0);
    int64_t index = TWGI32(a, 1);
    int64_t count = TWGI32(a, 2);
    const char* start = UTF8_Skip(text, std::max<int64_t>(index, 1) - 1);
    const char* end = UTF8_Skip(start, std::max<int64_t>(count, 0));
    SetBytes(r, start, end - start);
}

void F_StringDelete(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = TWGS(a, 0);
    int64_t index = TWGI32(a, 1);
    int64_t count = TWGI32(a, 2);
    int64_t length = UTF8_Length(text);
    if (count <= 0 || index < 1 || index > length) {
        Builtin_SetString(r, text);
        return;
    }
    const char* start = UTF8_Skip(text, index - 1);
    const char* end = UTF8_Skip(start, std::min(count, length - index + 1));
    TextBuilder b;
    b.Append(text, start - text);
    b.Append(end);
    b.Finish(r);
}

void F_StringInsert(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = TWGS(a, 0);
    const char* text = TWGS(a, 1);
    int64_t index = TWGI32(a, 2);
    int64_t length = UTF8_Length(text);
    const char* split = UTF8_Skip(text, std::clamp<int64_t>(index - 1, 0, length));
    TextBuilder b;
    b.Append(text, split - text);
    b.Append(sub);
    b.Append(split);
    b.Finish(r);
}

// ---- occurrences ------------------------------------------------------------------------------

// The occurrence tests compare code points at each candidate code point of the text, as
// UTF8_Compare does; a walk that compares the whole substring at each candidate costs the
// text's length times the substring's when the two share a long run (a substring as long
// as the text, or half as long and of one repeated letter). The matcher finds the same
// occurrences in one pass over the text (Knuth-Morris-Pratt over the decoded code points).
// An occurrence never runs past the end of the text.
class Occurrences {
public:
    explicit Occurrences(const char* sub, int subChars) {
        m_sub.reserve(static_cast<size_t>(subChars));
        for (const char* p = sub; *p;) m_sub.push_back(UTF8_GetChar(&p));
        m_fall.assign(m_sub.size(), 0);
        for (size_t i = 1, k = 0; i < m_sub.size(); ++i) {
            while (k > 0 && m_sub[i] != m_sub[k]) k = m_fall[k - 1];
            if (m_sub[i] == m_sub[k]) ++k;
            m_fall[i] = k;
        }
    }
    // Takes the text's next code point; true when an occurrence ends with it.
    bool Take(uint32_t cp) {
        while (m_matched > 0 && cp != m_sub[m_matched]) m_matched = m_fall[m_matched - 1];
        if (cp == m_sub[m_matched]) ++m_matched;
        if (m_matched < m_sub.size()) return false;
        m_matched = m_fall[m_matched - 1];
        return true;
    }

private:
    std::vector<uint32_t> m_sub;
    std::vector<size_t> m_fall;  // the longest proper border of each prefix
    size_t m_matched = 0;
};

// 1-based position of the first occurrence at or after code point `from`; 0 when none.
int64_t FindForward(const char* text, const char* sub, int subChars, int64_t from) {
    const char* p = UTF8_Skip(text, from);
    if (subChars <= 0 || subChars > UTF8_Length(p)) return 0;
    Occurrences search(sub, subChars);
    for (int64_t pos = from; *p; ++pos)
        if (search.Take(UTF8_GetChar(&p))) return pos - subChars + 2;
    return 0;
}

// 1-based position of the last occurrence starting at or before `limit`; 0 when none. The
// walk goes forward so that its positions agree with the forward functions' on any text.
int64_t FindLastUpTo(const char* text, const char* sub, int subChars, int64_t limit) {
    if (limit <= 0) return 0;
    // An empty substring occurs at every candidate, the end of the text included.
    if (subChars <= 0) return std::min<int64_t>(limit, int64_t{UTF8_Length(text)} + 1);
    if (subChars > UTF8_Length(text)) return 0;
    Occurrences search(sub, subChars);
    int64_t found = 0;
    const char* p = text;
    for (int64_t pos = 0; *p; ++pos) {
        const int64_t start = pos - subChars + 2;
        if (start > limit) break;
        if (search.Take(UTF8_GetChar(&p))) found = start;
    }
    return found;
}

void F_StringPos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = TWGS(a, 0);
    const char* text = TWGS(a, 1);
    if (!*sub || !*text) {
        Builtin_SetReal(r, 0.0);
        return;
    }
    Builtin_SetReal(r, static_cast<double>(FindForward(text, sub, UTF8_Length(sub), 0)));
}

void F_StringPosExt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = TWGS(a, 0);
    const char* text = TWGS(a, 1);
    int64_t start = TWGI32(a, 2);
    if (start < 0 || !*text) {
        Builtin_SetReal(r, 0.0);
        return;
    }
    if (!*sub) {
        Builtin_SetReal(r, start + 1 <= UTF8_Length(text) ? static_cast<double>(start + 1) : 0.0);
        return;
    }
    Builtin_SetReal(r, static_cast<double>(FindForward(text, sub, UTF8_Length(sub), start)));
}

void F_StringLastPos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = TWGS(a, 0);
    const char* text = TWGS(a, 1);
    int64_t length = UTF8_Length(text);
    if (!*sub) {
        Builtin_SetReal(r, static_cast<double>(length));
        return;
    }
    Builtin_SetReal(r, static_cast<double>(FindLastUpTo(text, sub, UTF8_Length(sub), length)));
}

void F_StringLastPosExt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = TWGS(a, 0);
    const char* text = TWGS(a, 1);
    int64_t start = TWGI32(a, 2);
    int64_t textChars = UTF8_Length(text);
    int subChars = UTF8_Length(sub);
    if (start < 0 || subChars > textChars) {
        Builtin_SetReal(r, 0.0);
        return;
    }
    if (start == 0) {
        Builtin_SetReal(r, UTF8_Compare(text, sub, subChars) == 0 ? 0.0 : -1.0);
        return;
    }
    int64_t limit = std::min(start, textChars - subChars + 1);
    Builtin_SetReal(r, static_cast<double>(FindLastUpTo(text, sub, subChars, limit)));
}

void F_StringCount(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = TWGS(a, 0);
    const char* text = TWGS(a, 1);
    if (!*sub) {
        Builtin_SetReal(r, static_cast<double>(std::strlen(text)));
        return;
    }
    Builtin_SetReal(r, 0.0);
    const int subChars = UTF8_Length(sub);
    if (subChars > UTF8_Length(text)) return;
    int64_t count = 0;
    // Each search starts one code point after the previous match, so overlapping
    // occurrences count and a match never starts inside a character.
    Occurrences search(sub, subChars);
    for (const char* p = text; *p;)
        if (search.Take(UTF8_GetChar(&p))) ++count;
    Builtin_SetReal(r, static_cast<double>(count));
}

void Replace(RValue& r, RValue* a, bool all) {
    const char* text = TWGS(a, 0);
    const char* sub = TWGS(a, 1);
    const char* with = TWGS(a, 2);
    if (!*sub) {
        Builtin_SetString(r, text);
        return;
    }
    // A substring longer than the text matches nowhere; the walk still re-encodes the text.
    const size_t subBytes = std::min(std::strlen(sub), std::strlen(text) + 1);
    const int64_t withBytes = static_cast<int64_t>(std::strlen(with));
    // The walk takes the text a code point at a time and replaces where the substring's
    // bytes start at its position. Testing each position anew costs the substring's length
    // at each one; instead one pass finds every place the bytes match (Knuth-Morris-Pratt),
    // and a match is taken when the walk stands at its start.
    std::vector<size_t> fall(subBytes, 0);
    for (size_t i = 1, k = 0; i < subBytes; ++i) {
        while (k > 0 && sub[i] != sub[k]) k = fall[k - 1];
        if (sub[i] == sub[k]) ++k;
        fall[i] = k;
    }
    TextBuilder b;
    const char* p = text;  // the walk
    bool replaced = false;
    size_t matched = 0;
    for (const char* q = text; *q; ++q) {
        while (matched > 0 && *q != sub[matched]) matched = fall[matched - 1];
        if (*q == sub[matched]) ++matched;
        if (matched < subBytes) continue;
        const char* start = q + 1 - subBytes;
        while (p < start) b.AppendChar(UTF8_GetChar(&p));
        if (p != start) {
            // It begins inside a code point the walk has taken whole.
            matched = fall[matched - 1];
            continue;
        }
        b.Append(with, withBytes);
        p = q + 1;
        matched = 0;
        replaced = true;
        if (!all) break;
    }
    if (replaced && !all) {
        b.Append(p);
    } else {
        while (*p) b.AppendChar(UTF8_GetChar(&p));
    }
    b.Finish(r);
}

void F_StringReplace(RValue& r, CInstance*, CInstance*, int, RValue* a) { Replace(r, a, false); }
void F_StringReplaceAll(RValue& r, CInstance*, CInstance*, int, RValue* a) { Replace(r, a, true); }

void F_StringRepeat(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = TWGS(a, 0);
    int64_t n = TWGI32(a, 1);
    int64_t bytes = static_cast<int64_t>(std::strlen(text));
    TextBuilder b;
    if (n > 0 && bytes > 0 && b.Reserve(bytes * n))
        for (int64_t i = 0; i < n; ++i) b.Append(text, bytes);
    b.Finish(r);
}

// ---- filters and case ---------------------------------------------------------------------------

bool IsLetter(uint32_t cp) { return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'); }
bool IsDigit(uint32_t cp) { return cp >= '0' && cp <= '9'; }
bool IsLetterOrDigit(uint32_t cp) { return IsLetter(cp) || IsDigit(cp); }

void Filter(RValue& r, RValue* a, bool (*keep)(uint32_t)) {
    const char* p = TWGS(a, 0);
    TextBuilder b;
    while (*p) {
        uint32_t cp = UTF8_GetChar(&p);
        if (keep(cp)) b.AppendChar(cp);
    }
    b.Finish(r);
}

void F_StringLetters(RValue& r, CInstance*, CInstance*, int, RValue* a) { Filter(r, a, IsLetter); }
void F_StringDigits(RValue& r, CInstance*, CInstance*, int, RValue* a) { Filter(r, a, IsDigit); }
void F_StringLettersDigits(RValue& r, CInstance*, CInstance*, int, RValue* a) { Filter(r, a, IsLetterOrDigit); }

void MapCase(RValue& r, RValue* a, uint32_t (*map)(uint32_t)) {
    const char* text = TWGS(a, 0);
    // First pass sizes the output, since a mapping may change a character's byte length.
    int64_t bytes = 0;
    for (const char* p = text; *p;) bytes += UTF8_EncodedLength(map(UTF8_GetChar(&p)));
    TextBuilder b;
    if (bytes > 0 && b.Reserve(bytes))
        for (const char* p = text; *p;) b.AppendChar(map(UTF8_GetChar(&p)));
    b.Finish(r);
}

void F_StringLower(RValue& r, CInstance*, CInstance*, int, RValue* a) { MapCase(r, a, UTF8_ToLowerChar); }
void F_StringUpper(RValue& r, CInstance*, CInstance*, int, RValue* a) { MapCase(r, a, UTF8_ToUpperChar); }

// ---- formatting -----------------------------------------------------------------------------------

// Fraction digits a double can make non-zero: beyond them "%f" prints only zeros.
constexpr int kMaxSignificantDecimals = 1100;

void F_StringFormat(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* value = Builtin_Arg(a, argc, 0);
    if (RValue_Kind(value) == VALUE_STRING) {
        Builtin_SetCopy(r, value);
        return;
    }
    double d = TWGR(a, 0);
    int64_t total = std::max<int32_t>(TWGI32(a, 1), 0);
    int64_t decimals = std::max<int32_t>(TWGI32(a, 2), 0);
    int64_t width = total + decimals + (decimals > 0 ? 1 : 0);
    // The number is formatted at its own size and padded on the left to the width, so no
    // width or value can overrun the buffer; decimals past a double's last non-zero digit
    // are appended as zeros rather than asked of printf.
    int precision = static_cast<int>(std::min<int64_t>(decimals, kMaxSignificantDecimals));
    int64_t zeros = std::isfinite(d) ? decimals - precision : 0;
    int digits = std::snprintf(nullptr, 0, "%.*f", precision, d);
    TextBuilder b;
    if (digits < 0) {
        b.Finish(r);
        return;
    }
    int64_t length = std::max<int64_t>(width, digits + zeros);
    if (b.Reserve(length)) {
        b.AppendRepeated(' ', length - digits - zeros);
        char* number = static_cast<char*>(MemoryManager::Alloc(digits + 1, __FILE__, __LINE__, false));
        if (number) {
            std::snprintf(number, static_cast<size_t>(digits) + 1, "%.*f", precision, d);
            b.Append(number, digits);
            MemoryManager::Free(number);
            b.AppendRepeated('0', zeros);
        }
    }
    b.Finish(r);
}

void F_StringHashToNewline(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* value = Builtin_Arg(a, argc, 0);
    char* converted = nullptr;
    const char* text;
    if (RValue_Kind(value) == VALUE_STRING) {
        text = RValue_StringText(value);
    } else {
        int length = 0;
        converted = Builtin_DisplayText(value, &length);
        text = converted ? converted : "";
    }
    TextBuilder b;
    for (const char* p = text; *p; ++p) {
        if (*p == '#' && (p == text || p[-1] != '\\'))
            b.Append("\r\n", 2);
        else
            b.Append(p, 1);
    }
    MemoryManager::Free(converted);
    b.Finish(r);
}

// ---- characters and codes ---------------------------------------------------------------------------

void F_Chr(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    uint32_t cp = static_cast<uint32_t>(TWGI32(a, 0));
    char buffer[5] = {};
    if (cp != 0) {
        char* cursor = buffer;
        UTF8_AddChar(&cursor, cp);
    }
    Builtin_SetString(r, buffer);
}

void F_AnsiChar(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    char buffer[2] = {static_cast<char>(TWGI32(a, 0) & 0xFF), 0};
    Builtin_SetString(r, buffer);
}

void F_Ord(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* p = TWGS(a, 0);
    Builtin_SetReal(r, static_cast<double>(UTF8_GetChar(&p)));
}

const BuiltinEntry kStrings[] = {
    {"string_length", F_StringLength, 1},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_count", F_StringCount, 2},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_format", F_StringFormat, 3},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
};

}  // namespace

void String_RegisterFunctions() {
    Builtin_RegisterTable(kStrings, static_cast<int>(sizeof kStrings / sizeof kStrings[0]));
}
