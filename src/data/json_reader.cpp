#include "data/json_reader.h"

#include <charconv>
#include <initializer_list>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "data/json_arena.h"
#include "data/json_tokener.h"
#include "data/json_value.h"

namespace {

// Character classes of the character machine: its white space is isspace's in the C locale,
// its number characters "0123456789.+-eE".
struct CharClasses {
    bool space[256] = {};
    bool number[256] = {};
    bool stringStop[256] = {};  // ends a run of bytes a text takes as they stand
    constexpr CharClasses() {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) space[c] = true;
        for (unsigned char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '+', '-', 'e', 'E'}) number[c] = true;
        stringStop[0] = stringStop[static_cast<unsigned char>('"')] = stringStop[static_cast<unsigned char>('\\')] = true;
        for (int c = 0x80; c < 256; ++c) stringStop[c] = true;
    }
};
constexpr CharClasses kClasses;

const unsigned char* SkipSpace(const unsigned char* p) {
    while (kClasses.space[*p]) ++p;
    return p;
}

// The bytes of the multi-byte character at p when the machine's decoder takes exactly the
// bytes its lead byte announces and they are all continuation bytes; 0 otherwise (the machine
// then reads it in its own way, which may swallow a quote or backslash into the character).
int MultiByteLength(const unsigned char* p) {
    uint32_t c;
    const int n = JSON_DecodeChar(p, &c);
    const int announced = !(p[0] & 0x20) ? 2 : !(p[0] & 0x10) ? 3 : 4;
    if (c == 0 || n != announced) return 0;
    for (int k = 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return n;
}

int LowerHexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The members and elements read so far at every open level, innermost last.
class MemberStack {
public:
    ~MemberStack() {
        if (items_ != local_) tw_free(items_);
    }
    bool Push(const char* key, JsonValue* value) {
        if (top_ == capacity_ && !Grow()) return false;
        items_[top_++] = JsonMember{key, value};
        return true;
    }
    size_t Top() const { return top_; }
    const JsonMember* At(size_t i) const { return items_ + i; }
    void Cut(size_t top) { top_ = top; }

private:
    bool Grow() {
        if (capacity_ > SIZE_MAX / 2 / sizeof(JsonMember)) return false;
        auto* fresh = static_cast<JsonMember*>(tw_malloc(capacity_ * 2 * sizeof(JsonMember)));
        if (!fresh) return false;
        std::memcpy(fresh, items_, top_ * sizeof(JsonMember));
        if (items_ != local_) tw_free(items_);
        items_ = fresh;
        capacity_ *= 2;
        return true;
    }
    JsonMember local_[256];
    JsonMember* items_ = local_;
    size_t top_ = 0;
    size_t capacity_ = 256;
};

class Reader {
public:
    explicit Reader(JsonArena* arena) : arena_(arena) {}

    // The document's container at p; null when the machine must read the text.
    JsonValue* Document(const unsigned char* p) {
        int depth = 0;  // level of the container being filled; the document's is 0
        JsonValue* v = nullptr;
    open:
        frames_[depth] = Frame{stack_.Top(), *p == '{', nullptr};
        p = SkipSpace(p + 1);
    element:
        // The next member or element, or the end of the container (after a comma too).
        if (frames_[depth].object) {
            if (*p == '}') goto close;
            goto key;
        }
        if (*p == ']') goto close;
        goto value;
    key:
        if (*p != '"') return nullptr;
        {
            bool escaped = false;
            const unsigned char* end = TextEnd(p + 1, &escaped);
            if (!end) return nullptr;
            auto* name = static_cast<char*>(JsonArena_Alloc(arena_, static_cast<size_t>(end - p)));
            if (!name || !CopyText(p + 1, end, escaped, name)) return nullptr;
            frames_[depth].key = name;
            p = SkipSpace(end + 1);
        }
        if (*p != ':') return nullptr;
        p = SkipSpace(p + 1);
    value:
        // Every value is one level below its container, and the machine has 128 levels.
        if (depth >= JSON_TOKENER_MAX_DEPTH - 1) return nullptr;
        switch (*p) {
        case '"': {
            bool escaped = false;
            const unsigned char* end = TextEnd(p + 1, &escaped);
            if (!end) return nullptr;
            v = JSON_ArenaString(arena_, static_cast<size_t>(end - p - 1));
            if (!v || !CopyText(p + 1, end, escaped, v->o.string)) return nullptr;
            p = end + 1;
            break;
        }
        case '{':
        case '[':
            ++depth;
            goto open;
        case 'n':
            if (p[1] != 'u' || p[2] != 'l' || p[3] != 'l') return nullptr;
            v = nullptr;  // an absent member or element
            p += 4;
            break;
        case 't':
            if (p[1] != 'r' || p[2] != 'u' || p[3] != 'e') return nullptr;
            if (!(v = JSON_ArenaBoolean(arena_, 1))) return nullptr;
            p += 4;
            break;
        case 'f':
            if (p[1] != 'a' || p[2] != 'l' || p[3] != 's' || p[4] != 'e') return nullptr;
            if (!(v = JSON_ArenaBoolean(arena_, 0))) return nullptr;
            p += 5;
            break;
        default: {
            if (*p != '-' && (*p < '0' || *p > '9')) return nullptr;
            const unsigned char* start = p;
            while (kClasses.number[*p]) ++p;
            JsonNumber n;
            if (!JSON_ScanNumber(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start), &n)) return nullptr;
            v = n.isInt ? JSON_ArenaInt(arena_, n.i) : JSON_ArenaDouble(arena_, n.d);
            if (!v) return nullptr;
            break;
        }
        }
    member:
        if (!stack_.Push(frames_[depth].key, v)) return nullptr;
        p = SkipSpace(p);
        if (*p == ',') {
            p = SkipSpace(p + 1);
            goto element;
        }
        if (*p != (frames_[depth].object ? '}' : ']')) return nullptr;
    close: {
        const Frame& f = frames_[depth];
        const auto n = static_cast<int32_t>(stack_.Top() - f.base);
        if (static_cast<size_t>(n) != stack_.Top() - f.base) return nullptr;
        if (f.object) {
            v = JSON_ArenaObject(arena_, stack_.At(f.base), n);
        } else {
            // The element block wants the values alone.
            auto** items = reinterpret_cast<JsonValue**>(const_cast<JsonMember*>(stack_.At(f.base)));
            for (int32_t i = 0; i < n; ++i) items[i] = stack_.At(f.base + static_cast<size_t>(i))->value;
            v = JSON_ArenaArray(arena_, items, n);
        }
        stack_.Cut(f.base);
        if (!v) return nullptr;
        ++p;
        if (depth == 0) return v;
        --depth;
        goto member;
    }
    }

private:
    struct Frame {
        size_t base;      // first member of this level on the stack
        bool object;
        const char* key;  // the name of the member being read
    };

    // The closing quote of the text whose bytes start at p; null when the text holds what the
    // machine must judge (an end of text, an odd multi-byte character). *escaped tells whether
    // a backslash was met.
    static const unsigned char* TextEnd(const unsigned char* p, bool* escaped) {
        for (;;) {
            while (!kClasses.stringStop[*p]) ++p;
            const unsigned char c = *p;
            if (c == '"') return p;
            if (c == 0) return nullptr;
            if (c == '\\') {
                *escaped = true;
                if (p[1] == 0) return nullptr;
                p += 2;
                continue;
            }
            const int n = MultiByteLength(p);
            if (n == 0) return nullptr;
            p += n;
        }
    }

    // Writes the text of [p, end) with its escapes turned into bytes, and a terminating zero,
    // into out (room for end - p + 1 bytes: no escape grows). False for an escape the machine
    // must judge (an unknown one, upper-case hex digits, \u0000).
    static bool CopyText(const unsigned char* p, const unsigned char* end, bool escaped, char* out) {
        if (!escaped) {
            std::memcpy(out, p, static_cast<size_t>(end - p));
            out[end - p] = '\0';
            return true;
        }
        for (;;) {
            const auto* slash = static_cast<const unsigned char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
            const unsigned char* run = slash ? slash : end;
            std::memcpy(out, p, static_cast<size_t>(run - p));
            out += run - p;
            if (!slash) break;
            p = slash + 2;
            switch (slash[1]) {
            case '"':
            case '\\':
            case '/': *out++ = static_cast<char>(slash[1]); break;
            case 'b': *out++ = 0x08; break;
            case 'n': *out++ = 0x0A; break;
            case 'r': *out++ = 0x0D; break;
            case 't': *out++ = 0x09; break;
            case 'u': {
                if (end - p < 4) return false;
                uint32_t cp = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = LowerHexDigit(p[k]);
                    if (d < 0) return false;
                    cp = (cp << 4) | static_cast<uint32_t>(d);
                }
                if (cp == 0) return false;
                p += 4;
                if (cp < 0x80) {
                    *out++ = static_cast<char>(cp);
                } else if (cp < 0x800) {
                    *out++ = static_cast<char>(0xC0 | (cp >> 6));
                    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    *out++ = static_cast<char>(0xE0 | (cp >> 12));
                    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: return false;
            }
        }
        *out = '\0';
        return true;
    }

    JsonArena* arena_;
    MemberStack stack_;
    Frame frames_[JSON_TOKENER_MAX_DEPTH];
};

}  // namespace

// Decodes the character at p: its code point in *c (0 at the end of the text) and the bytes
// to advance, which is what the code point needs in UTF-8. Continuation bytes are taken
// unchecked except that the terminating zero always ends the text.
int JSON_DecodeChar(const unsigned char* p, uint32_t* c) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    int more;
    uint32_t cp;
    if (!(lead & 0x20)) {
        more = 1;
        cp = lead & 0x1Fu;
    } else if (!(lead & 0x10)) {
        more = 2;
        cp = lead & 0x0Fu;
    } else {
        more = 3;
        cp = lead & 0x07u;
    }
    for (int k = 1; k <= more; ++k) {
        if (p[k] == 0) {
            *c = 0;
            return 0;
        }
        cp = (cp << 6) | (p[k] & 0x3Fu);
    }
    *c = cp;
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

bool JSON_ReadNumberText(const char* text, JsonNumber* out) {
    char* end = nullptr;
    // A point or a lower-case e makes the number a double.
    if (!std::strpbrk(text, ".e")) {
        // An upper-case E without a point is read as an integer up to the E. Integers beyond
        // 64 bits saturate.
        const long long n = std::strtoll(text, &end, 10);
        if (end == text) return false;
        if (n >= INT32_MIN && n <= INT32_MAX) *out = JsonNumber{true, static_cast<int32_t>(n), 0.0};
        else *out = JsonNumber{false, 0, static_cast<double>(n)};
        return true;
    }
    const double d = std::strtod(text, &end);
    if (end == text) return false;
    *out = JsonNumber{false, 0, d};
    return true;
}

bool JSON_ScanNumber(const char* run, size_t n, JsonNumber* out) {
    const char* p = run;
    const char* const end = run + n;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    const size_t intDigits = static_cast<size_t>(p - digits);
    if (p == end && intDigits >= 1 && intDigits <= 18) {
        // At most 18 digits cannot overflow 64 bits, which is all strtoll would add.
        long long v = 0;
        for (const char* q = digits; q < p; ++q) v = v * 10 + (*q - '0');
        if (negative) v = -v;
        if (v >= INT32_MIN && v <= INT32_MAX) *out = JsonNumber{true, static_cast<int32_t>(v), 0.0};
        else *out = JsonNumber{false, 0, static_cast<double>(v)};
        return true;
    }
    // digits [. digits] [e|E [sign] digits] with a point or a lower-case e: what strtod reads
    // whole, which from_chars rounds as strtod does (both give the nearest double).
    bool shaped = intDigits >= 1;
    bool isDouble = false;
    if (shaped && p < end && *p == '.') {
        isDouble = true;
        const char* f = ++p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
        shaped = p > f;
    }
    if (shaped && p < end && (*p == 'e' || *p == 'E')) {
        isDouble = isDouble || *p == 'e';
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* e = p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
        shaped = p > e;
    }
    if (shaped && isDouble && p == end) {
        double d;
        const auto r = std::from_chars(run, end, d);
        // Out of range (infinity, or a value below the smallest double) is strtod's to give.
        if (r.ec == std::errc() && r.ptr == end) {
            *out = JsonNumber{false, 0, d};
            return true;
        }
    }
    // Anything else the C library reads, from a zero-terminated copy of the run alone.
    char local[64];
    char* text = n < sizeof local ? local : static_cast<char*>(tw_malloc(n + 1));
    if (!text) return false;
    std::memcpy(text, run, n);
    text[n] = '\0';
    const bool ok = JSON_ReadNumberText(text, out);
    if (text != local) tw_free(text);
    return ok;
}

bool JSON_ReadPlain(const char* text, JsonValue** out) {
    *out = nullptr;
    if (!text) return false;
    const unsigned char* p = SkipSpace(reinterpret_cast<const unsigned char*>(text));
    if (*p != '{' && *p != '[') return false;
    JsonArena* arena = JsonArena_New();
    if (!arena) return false;
    arena->live = 1;  // the reader's own hold while it builds
    JsonValue* root;
    {
        Reader reader(arena);
        root = reader.Document(p);
    }
    if (!root) {
        // Nothing built holds anything outside the store.
        JsonArena_Free(arena);
        return false;
    }
    arena->live--;
    arena->root = root;
    *out = root;
    return true;
}
