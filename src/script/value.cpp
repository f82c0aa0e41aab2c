/*
 * Gives script values (RValue) their shared operations: payload lifetime, conversion to numbers,
 * booleans, pointers and display text, parsing of numeric text, hashing and binary saving. Strings
 * and arrays are reference counted through the Complex free and copy functions, while structs are
 * left to the garbage collector. A struct becomes a number through g_ScriptHooks.toNumber and text
 * through its own toString member, so outside code can run in the middle of a conversion. Display
 * text shares one visited set and two depth counters, which scope objects restore in reverse order
 * of entry. Saving writes a kind word and then a payload chosen by that kind, and reading must
 * take the items in the same order.
 */
#include "script/value.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>
#include <utf8proc.h>

#include "core/console.h"
#include "core/digests.h"
#include "core/memory_manager.h"
#include "core/number_cast.h"
#include "core/thread.h"
#include "script/arg_readers.h"
#include "script/gc.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"

// Starts with every hook null, which means not installed; JSValue_ToNumber tests toNumber before
// calling it.
ScriptHooks g_ScriptHooks = {};

namespace {
// Borrowed, not owned: the byte must outlive its registration. It is volatile so that each query
// reads memory again instead of reusing an earlier value.
const volatile uint8_t* g_GameRunningByte = nullptr;
// Only the exact value 1 counts as running; any other byte, or no byte at all, gives false.
bool ReadGameRunningByte() { return g_GameRunningByte && *g_GameRunningByte == 1; }
}  // namespace

void ScriptHooks_SetGameRunningByte(const volatile uint8_t* runningByte) {
    // The byte and the hook change together: passing null also removes the hook, so code that
    // tests gameRunning sees it as not installed.
    g_GameRunningByte = runningByte;
    g_ScriptHooks.gameRunning = runningByte ? &ReadGameRunningByte : nullptr;
}

// Runs when RValue_FreeComplex deletes the object behind a pointer value that carries
// RVALUE_OWNED.
CValueOwnedObject::~CValueOwnedObject() = default;

namespace {

// ---- numbers --------------------------------------------------------------------------
// A 32-bit hash of an address; the address itself must never become a script number.
int32_t HashAddress(const void* p) {
    // Null keeps the fixed hash 0, so a missing array or struct hashes the same on every run.
    if (!p) return 0;
    uint64_t x = reinterpret_cast<uintptr_t>(p);
    // The shifts and multiplications spread the high address bits into the low half, because only
    // the low 32 bits survive the final cast.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<int32_t>(static_cast<uint32_t>(x));
}

// Both levels can be null: RefString_Create may return null, and it may also return a RefString
// without text. Callers check the kind first, since pRefString shares its storage with the other
// payloads.
bool StringValueHasText(const RValue* v) { return v->pRefString && v->pRefString->text; }

// ---- display text state ------------------------------------------------------------------
// Addresses of the arrays and structs being written, sorted, so that a value holding itself
// prints a warning instead of recursing forever.
struct VisitedSet {
    const void** items = nullptr;
    int count = 0;
    int capacity = 0;

    // Binary search for the first entry not below p, which is also where p belongs. With entries
    // 10, 30 and 50, searching 40 moves lo to 2 and then hi to 2, giving 2. Addresses are compared
    // as integers because ordering unrelated pointers with < is not defined by the language.
    int LowerBound(const void* p) const {
        int lo = 0, hi = count;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (reinterpret_cast<uintptr_t>(items[mid]) < reinterpret_cast<uintptr_t>(p))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    bool Contains(const void* p) const {
        int i = LowerBound(p);
        // The bound comes first: for a p above every entry LowerBound returns count, which is not
        // a readable slot.
        return i < count && items[i] == p;
    }
    // Returns the position, or -1 when the set cannot grow.
    int Insert(const void* p) {
        if (count == capacity) {
            // Capacity goes 0, 10, 15, 22 and so on. The old block and capacity stay in place
            // until ReAlloc succeeds, so a failed growth leaves the set usable.
            int fresh = capacity == 0 ? 10 : capacity + capacity / 2;
            void* block = MemoryManager::ReAlloc(items, fresh * static_cast<int>(sizeof(void*)), __FILE__, __LINE__);
            if (!block) return -1;
            items = static_cast<const void**>(block);
            capacity = fresh;
        }
        // The search comes after the growth, since ReAlloc may move items. No check for duplicates
        // is made here; callers ask Contains first.
        int i = LowerBound(p);
        std::memmove(items + i + 1, items + i, static_cast<size_t>(count - i) * sizeof(void*));
        items[i] = p;
        ++count;
        return i;
    }
    // Takes the position Insert returned. Later inserts may shift the entry, but they are removed
    // first, which brings it back to that position; removing out of order would end in the message
    // below.
    void Remove(int position, const void* p) {
        if (position < 0 || position >= count || items[position] != p) {
            g_LogConsole->Output("This should not happen\n");
            return;
        }
        std::memmove(items + position, items + position + 1, static_cast<size_t>(count - position - 1) * sizeof(void*));
        --count;
    }
};

VisitedSet g_Visited;
// RValue_VisitEnter raises this too, so it also counts walks that hold an entry without writing
// text.
int g_DisplayDepth = 0;    // recursion depth of RValue_ToStringBuffer
// Above zero, strings are written in quotes, so that a text element can be told from a number.
int g_ContainerDepth = 0;  // raised while an array's or struct's contents are written

// Writes through the caller's own cursor, block and capacity. A growth changes all three, so a
// caller must not keep an older copy of the cursor or block.
struct TextBuffer {
    char** pos;
    char** buffer;
    int* capacity;

    // Grows to fit n more bytes and a NUL; false when the block cannot grow.
    bool Reserve(size_t n) {
        // The cursor is kept as an offset because ReAlloc may move the block; the old pointer
        // would be useless afterwards.
        size_t used = *buffer ? static_cast<size_t>(*pos - *buffer) : 0;
        size_t need = used + n + 1;
        if (*buffer && need <= static_cast<size_t>(*capacity)) return true;
        // Doubling keeps repeated appends cheap, and the next line covers a large single append.
        // With capacity 100, 90 bytes used and n 20, need is 111 and the block grows to 200; with
        // capacity 10, 5 used and n 40, need is 46 and it grows to 47.
        size_t fresh = static_cast<size_t>(*capacity) * 2;
        if (fresh < need + 1) fresh = need + 1;
        // ReAlloc takes an int, so a larger size would turn negative in the cast.
        if (fresh > 0x7FFFFFFF) return false;
        void* block = MemoryManager::ReAlloc(*buffer, static_cast<int>(fresh), __FILE__, __LINE__);
        if (!block) return false;
        *buffer = static_cast<char*>(block);
        *pos = *buffer + used;
        *capacity = static_cast<int>(fresh);
        return true;
    }
    void Append(const char* text, size_t n) {
        // When the block cannot grow, this piece is dropped and the text before it stays as it
        // was; the caller is not told.
        if (!Reserve(n)) return;
        std::memcpy(*pos, text, n);
        *pos += n;
        **pos = '\0';
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
};

void FormatNumber(TextBuffer& out, double d) {
    // The longest finite double has 309 digits before the point, so with sign, point, two decimals
    // and NUL it fits in 400.
    char text[400];
    if (std::isnan(d)) {
        out.Append("NaN");
        return;
    }
    if (std::isinf(d)) {
        out.Append(d < 0 ? "-inf" : "inf");
        return;
    }
    // Casting a double outside the range of long long is undefined, so the range is tested first.
    // The upper bound is strict because 2^63 itself does not fit.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        long long i = static_cast<long long>(d);
        // Whole numbers print without decimals: 3.0 gives "3" and 2.5 gives "2.50". A whole number
        // outside the range above still gets decimals, so 1e19 ends in ".00".
        if (static_cast<double>(i) == d) {
            std::snprintf(text, sizeof text, "%lld", i);
            out.Append(text);
            return;
        }
    }
    std::snprintf(text, sizeof text, "%.2f", d);
    out.Append(text);
}

const char kRecursiveArray[] = "\"Warning: recursive array found\"";
const char kRecursiveStruct[] = "\"Warning: recursive struct found\"";

// Restores the depths and the visited set even when a toString call throws.
struct DisplayScope {
    DisplayScope() {
        // The outermost call drops anything left in the set, so that stale addresses cannot cause
        // a false recursion warning.
        if (g_DisplayDepth == 0) g_Visited.count = 0;
        ++g_DisplayDepth;
    }
    ~DisplayScope() { --g_DisplayDepth; }
};
// Marks one array or struct as being written. The destructor takes the entry out again, so a
// container that appears twice side by side is printed twice, and only one nested in itself gives
// the warning.
struct ContainerScope {
    const void* item = nullptr;
    int position = -1;
    ContainerScope() { ++g_ContainerDepth; }
    ~ContainerScope() {
        // The position stays -1 when nothing was inserted: on an early return before Insert, or
        // when the set could not grow.
        if (position >= 0) g_Visited.Remove(position, item);
        --g_ContainerDepth;
    }
};

void AppendValue(TextBuffer& out, RValue* v);

void AppendArray(TextBuffer& out, RValue* v) {
    ContainerScope scope;
    RefDynamicArrayOfRValue* array = v->pArray;
    // A null array takes the same branch as a recursive one and prints the same warning.
    if (!array || g_Visited.Contains(array)) {
        out.Append(kRecursiveArray);
        return;
    }
    scope.item = array;
    scope.position = g_Visited.Insert(array);
    out.Append("[ ");
    // Elements and length are read again on every round, because a toString or a property read for
    // one element may change the array. An array holding "a" and 1 prints as [ "a",1 ].
    for (int32_t i = 0; array->elements && i < array->length; ++i) {
        if (i > 0) out.Append(",");
        RValue* element = &array->elements[i];
        // A property element holds an accessor rather than a value, so the value is fetched into a
        // temporary that is freed once its text is written.
        if (RValue_IsProperty(element)) {
            RValue got;
            RValue_SetUndefined(&got);
            Property_Get(element->pObj, &got, nullptr, i);
            AppendValue(out, &got);
            RValue_Free(&got);
        } else {
            AppendValue(out, element);
        }
    }
    out.Append(" ]");
}

void AppendStruct(TextBuffer& out, RValue* v) {
    TWObjectBase* obj = v->pObj;
    if (!obj) {
        out.Append("null");
        return;
    }
    ContainerScope scope;
    if (g_Visited.Contains(obj)) {
        out.Append(kRecursiveStruct);
        return;
    }
    scope.item = obj;
    // Registered before toString runs: if that function asks for the text of its own struct, the
    // nested call finds the entry and writes the warning instead of calling toString again.
    scope.position = g_Visited.Insert(obj);
    RValue* member = Struct_FindMember(obj, "toString");
    // Without a callable toString the struct adds no text; the scope still removes its entry on
    // the way out.
    if (!member || !ScriptRef_IsCallable(member)) return;
    RValue function;
    RValue_CopyConstruct(&function, member);  // the call may change the member
    RValue result;
    RValue_SetUndefined(&result);
    // A destructor does the freeing so that both values are released even if the call below
    // throws.
    struct Cleanup {
        RValue* a;
        RValue* b;
        ~Cleanup() {
            RValue_Free(a);
            RValue_Free(b);
        }
    } cleanup{&function, &result};
    ScriptRef_Call(&result, &function, obj, 0, nullptr);
    // The text goes in without quotes even inside a container, and a result that is not a string
    // adds nothing.
    if (RValue_Kind(&result) == VALUE_STRING && StringValueHasText(&result)) out.Append(result.pRefString->text);
}

void AppendValue(TextBuffer& out, RValue* v) {
    DisplayScope scope;
    char text[64];
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
        FormatNumber(out, v->val);
        break;
    case VALUE_STRING:
        if (StringValueHasText(v)) {
            if (g_ContainerDepth > 0) out.Append("\"");
            // Uses the stored length rather than searching for the NUL, so length must always
            // match the text.
            out.Append(v->pRefString->text, static_cast<size_t>(v->pRefString->length));
            if (g_ContainerDepth > 0) out.Append("\"");
        }
        break;
    case VALUE_ARRAY:
        AppendArray(out, v);
        break;
    case VALUE_PTR:
        if (!v->ptr) {
            out.Append("null");
        } else {
            std::snprintf(text, sizeof text, "%p", v->ptr);
            out.Append(text);
        }
        break;
    case VALUE_UNDEFINED:
        out.Append("undefined");
        break;
    case VALUE_OBJECT:
        AppendStruct(out, v);
        break;
    case VALUE_INT32:
        std::snprintf(text, sizeof text, "%d", v->v32);
        out.Append(text);
        break;
    case VALUE_INT64:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v->v64));
        out.Append(text);
        break;
    case VALUE_BOOL:
        out.Append(v->val == 0.0 ? "0" : "1");
        break;
    case VALUE_UNSET:
        // Reports an error instead of writing text, unlike undefined, which has a printable form.
        Code_RuntimeError("STRING argument is unset");
        break;
    default:
        break;
    }
}

// ---- text to number -----------------------------------------------------------------------
// The lead byte alone decides the length of a sequence; a sequence cut short by the end of
// the text stops at the end.
uint32_t DecodeUtf8(const unsigned char*& p) {
    // The caller must not be at the terminating NUL, since the first byte is stepped over without
    // a test. The bytes E2 80 A8 show the arithmetic: 2, then 0x80, then 0x2028.
    unsigned char b = *p;
    int extra;
    uint32_t cp;
    if (b < 0x80) {
        extra = 0;
        cp = b;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
    } else {
        // A byte that cannot start a sequence stands for itself, so a lone 0xA0 decodes to 160 and
        // counts as white space.
        extra = 0;
        cp = b;
    }
    ++p;
    for (int i = 0; i < extra; ++i) {
        if (*p == 0) break;
        cp = (cp << 6) | (*p & 0x3F);
        ++p;
    }
    return cp;
}

const unsigned char* SkipWhiteSpace(const unsigned char* p) {
    while (*p) {
        // Decoding moves a copy of the pointer, so p still marks the start of the first character
        // that is not white space.
        const unsigned char* q = p;
        uint32_t cp = DecodeUtf8(q);
        if (!JS_IsWhiteSpaceCodePoint(cp)) break;
        p = q;
    }
    return p;
}

// Builds a NaN from its bit pattern, so the sign and payload are the same each time. The memcpy
// reinterprets the bits without breaking the aliasing rules.
double NaNValue() {
    uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Unlike the String_Parse functions, this accepts the whole text or nothing: " 12 " gives 12 and
// "12abc" gives NaN. Null, empty and blank texts give 0. The return value is 0 on every path, so
// failure shows only as NaN in out.
int StringToNumber(RValue* out, const char* text, bool force64) {
    RValue_SetReal(out, 0.0);
    if (!text) return 0;
    const unsigned char* p = SkipWhiteSpace(reinterpret_cast<const unsigned char*>(text));
    if (*p == 0) return 0;
    const char* s = reinterpret_cast<const char*>(p);
    const char* end = s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        uint64_t value = 0;
        const char* q = s + 2;
        int digits = 0;
        for (;; ++q, ++digits) {
            int d;
            if (*q >= '0' && *q <= '9')
                d = *q - '0';
            else if (*q >= 'a' && *q <= 'f')
                d = *q - 'a' + 10;
            else if (*q >= 'A' && *q <= 'F')
                d = *q - 'A' + 10;
            else
                break;
            // Digits beyond sixteen push the highest ones out, because unsigned arithmetic wraps
            // at 64 bits.
            value = value * 16 + static_cast<uint64_t>(d);
        }
        // A bare "0x" is not a number.
        if (digits == 0) {
            RValue_SetReal(out, NaNValue());
            return 0;
        }
        // Hex values up to 0x7FFFFFFF become reals unless force64 is set; 0x80000000 and above
        // become int64, which keeps bits a double could round away.
        if (value <= 0x7FFFFFFFull && !force64) {
            RValue_SetReal(out, static_cast<double>(value));
        } else {
            out->v64 = static_cast<int64_t>(value);
            out->kind = VALUE_INT64;
        }
        // Each accepted form leaves end just after its last character, for the trailing text check
        // at the bottom.
        end = q;
    } else if (std::strncmp(s, "Infinity", 8) == 0 || std::strncmp(s, "+Infinity", 9) == 0) {
        RValue_SetReal(out, HUGE_VAL);
        end = s + (s[0] == '+' ? 9 : 8);
    } else if (std::strncmp(s, "-Infinity", 9) == 0) {
        RValue_SetReal(out, -HUGE_VAL);
        end = s + 9;
    } else if ((*s >= '0' && *s <= '9') || *s == '.' || *s == '-' || *s == '+') {
        char* stop = nullptr;
        double d = std::strtod(s, &stop);
        // A lone sign or point passes the test on the first character but gives strtod nothing to
        // read.
        if (stop == s) {
            RValue_SetReal(out, NaNValue());
            return 0;
        }
        RValue_SetReal(out, d);
        end = stop;
    } else {
        RValue_SetReal(out, NaNValue());
        return 0;
    }
    const unsigned char* rest = SkipWhiteSpace(reinterpret_cast<const unsigned char*>(end));
    // Only white space may follow the number; anything else replaces the result already stored.
    if (*rest != 0) RValue_SetReal(out, NaNValue());
    return 0;
}

// ToNumber of a struct, as a real (NaN when the conversion fails).
void StructToNumber(RValue* out, RValue* v) {
    // NaN goes in first, so out holds a valid real whichever way the conversion ends.
    RValue_SetReal(out, NaNValue());
    RValue tmp;
    // JSValue_ToNumber may leave its output untouched for some kinds, so tmp needs a valid value
    // before the call.
    RValue_SetUndefined(&tmp);
    if (JSValue_ToNumber(&tmp, v, false) == 0) {
        RValue_Copy(out, &tmp);
    }
    RValue_Free(&tmp);
}

// ---- serialisation ---------------------------------------------------------------------------
int64_t ItemInteger(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_INT32:
        return v->v32;
    case VALUE_INT64:
        return v->v64;
    case VALUE_REAL:
    case VALUE_BOOL:
        return Num_TruncI64(v->val);
    default:
        return 0;
    }
}

double ItemReal(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_INT32:
        return v->v32;
    case VALUE_INT64:
        return static_cast<double>(v->v64);
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    default:
        return 0.0;
    }
}

bool WriteInteger(IValueStream* buffer, int type, int64_t value) {
    RValue item;
    // The whole 64-bit payload is cleared before the 32-bit half is set, so no undefined bytes
    // reach the stream. Unsigned types travel as int64, which can hold values above the int32
    // limit.
    if (type == BUFFER_S32) {
        item.v64 = 0;
        item.v32 = static_cast<int32_t>(value);
        item.kind = VALUE_INT32;
    } else {
        item.v64 = value;
        item.kind = VALUE_INT64;
    }
    item.flags = 0;
    // Write returns 0 on success, and the bool returned here reverses that sense.
    return buffer->Write(type, &item) == 0;
}

bool WriteReal(IValueStream* buffer, double d) {
    RValue item;
    RValue_SetReal(&item, d);
    return buffer->Write(BUFFER_F64, &item) == 0;
}

// Writes the kind word first, since the reader needs it to know which payload follows. A nested
// failure ends the whole walk, and bytes already written stay in the stream.
bool SerialiseValue(RValue* v, IValueStream* buffer, int depth) {
    if (!WriteInteger(buffer, BUFFER_U32, static_cast<int64_t>(v->kind))) return false;
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return WriteReal(buffer, v->val);
    case VALUE_STRING: {
        RValue item;
        item.v64 = 0;
        item.flags = 0;
        // The item is rebuilt through RValue_StringText so that a string value without text is
        // still written as a string, an empty one, and the reader finds the item it expects.
        RValue_InitString(&item, RValue_StringText(v));
        bool ok = buffer->Write(BUFFER_STRING, &item) == 0;
        RValue_Free(&item);
        return ok;
    }
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* array = v->pArray;
        // A null array is written as an empty one: the reader always expects a length, and a
        // missing one would put every later item out of step.
        if (!array) return WriteInteger(buffer, BUFFER_S32, 0);
        if (depth >= RVALUE_MAX_SERIAL_DEPTH) return false;  // also stops an array that holds itself
        if (!WriteInteger(buffer, BUFFER_S32, array->length)) return false;
        for (int32_t i = 0; i < array->length; ++i)
            if (!SerialiseValue(&array->elements[i], buffer, depth + 1)) return false;
        return true;
    }
    case VALUE_PTR:
        // Addresses do not survive a save; a pointer comes back as null.
        return WriteInteger(buffer, BUFFER_U64, 0);
    case VALUE_INT32:
        return WriteInteger(buffer, BUFFER_S32, v->v32);
    case VALUE_INT64:
        return WriteInteger(buffer, BUFFER_U64, v->v64);
    // Kinds without a case write the kind word alone, matching the default branch of
    // DeserialiseValue.
    default:
        return true;
    }
}

struct ReadState {
    IValueStream* buffer;
    int64_t budget;  // kind words that may still be read: one per 4 bytes available at the start
};

// On failure out is freed and left undefined, so callers can return at once without cleaning up.
bool ReadItem(ReadState& st, int type, RValue* out) {
    RValue_SetUndefined(out);
    if (st.buffer->Read(type, out) != 0) {
        RValue_Free(out);
        RValue_SetUndefined(out);
        return false;
    }
    return true;
}

// A half-read array was never published to a value: free it and the arrays read into it at
// once instead of leaving them to the collector.
void ReleaseFailedArray(RefDynamicArrayOfRValue* array) {
    for (int32_t i = 0; i < array->length; ++i) {
        RValue* element = &array->elements[i];
        if (RValue_Kind(element) == VALUE_ARRAY && element->pArray) {
            RefDynamicArrayOfRValue* child = element->pArray;
            // The child is detached before it is released, so that freeing the parent cannot reach
            // it a second time.
            RValue_SetUndefined(element);
            ReleaseFailedArray(child);
        }
    }
    Object_Free(array, false);
}

bool DeserialiseValue(RValue* v, ReadState& st, int depth) {
    // The payload is cleared before anything can fail, so a caller may free the value after a
    // failure without following a stray pointer. Kinds with no payload also rely on this to come
    // back null.
    v->v64 = 0;
    // Each value costs one unit, nested ones included, which bounds the total work by the size of
    // the input.
    if (--st.budget < 0) return false;
    RValue item;
    if (!ReadItem(st, BUFFER_S32, &item)) return false;
    // The word was written as unsigned and is read as signed; the cast back restores the same 32
    // bits.
    v->kind = static_cast<uint32_t>(ItemInteger(&item));
    RValue_Free(&item);
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (!ReadItem(st, BUFFER_F64, &item)) return false;
        v->val = ItemReal(&item);
        return true;
    case VALUE_INT32:
        if (!ReadItem(st, BUFFER_S32, &item)) return false;
        v->v32 = static_cast<int32_t>(ItemInteger(&item));
        return true;
    case VALUE_INT64:
        if (!ReadItem(st, BUFFER_U64, &item)) return false;
        v->v64 = ItemInteger(&item);
        return true;
    case VALUE_PTR:
        // The eight bytes are read and ignored to keep the stream in step with what SerialiseValue
        // wrote.
        if (!ReadItem(st, BUFFER_U64, &item)) return false;
        v->ptr = nullptr;  // never trust an address from a file
        return true;
    case VALUE_STRING: {
        if (!ReadItem(st, BUFFER_STRING, &item)) return false;
        RValue_InitString(v, RValue_StringText(&item));
        RValue_Free(&item);
        return true;
    }
    case VALUE_ARRAY: {
        if (depth >= RVALUE_MAX_SERIAL_DEPTH) return false;
        if (!ReadItem(st, BUFFER_S32, &item)) return false;
        int64_t length = ItemInteger(&item);
        // Every element takes at least a 4-byte kind word, so a length the bytes left cannot
        // hold is a lie.
        if (length < 0 || length > st.buffer->BytesLeft() / 4 || length > st.budget || length > ARRAY_MAX_LENGTH)
            return false;
        RefDynamicArrayOfRValue* array = RefDynamicArrayOfRValue::Create();
        if (!array) return false;
        if (length > 0) {
            // The 16 must equal the size of one RValue, since the block is indexed as RValue
            // elements.
            array->elements = static_cast<RValue*>(
                MemoryManager::Alloc(static_cast<int>(length * 16), __FILE__, __LINE__, true));
            if (!array->elements) {
                ReleaseFailedArray(array);
                return false;
            }
            array->reserved = static_cast<int32_t>(length);
        }
        for (int64_t i = 0; i < length; ++i) {
            // Length grows just ahead of the read, so a failure at element i leaves a length that
            // covers the elements read so far and the failed one, and ReleaseFailedArray visits no
            // others.
            array->length = static_cast<int32_t>(i + 1);
            if (!DeserialiseValue(&array->elements[i], st, depth + 1)) {
                // A nested array that failed has already released itself and left a null payload
                // here, so this does not free it twice.
                RValue_Free(&array->elements[i]);
                RValue_SetUndefined(&array->elements[i]);
                ReleaseFailedArray(array);
                return false;
            }
        }
        array->length = static_cast<int32_t>(length);
        // The array reaches v only when complete; until then this function alone owns it.
        v->pArray = array;
        return true;
    }
    default:
        // Objects and the rest come back with a null payload.
        return true;
    }
}

}  // namespace

// ---- lifetime ------------------------------------------------------------------------------

RefString* RefString_Create(const char* text) {
    void* block = MemoryManager::Alloc(sizeof(RefString), __FILE__, __LINE__, true);
    if (!block) return nullptr;
    auto* s = new (block) RefString{nullptr, {1}, 0};
    if (text) {
        size_t n = std::strlen(text);
        if (n < 0x7FFFFFFF) {
            auto* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n + 1), __FILE__, __LINE__, false));
            if (copy) {
                std::memcpy(copy, text, n + 1);
                s->text = copy;
                s->length = static_cast<int32_t>(n);
            }
        }
    }
    return s;
}

// Makes room for n characters plus the NUL. Only the terminator is written, so the caller must
// fill the n bytes before the string is read.
RefString* RefString_CreateWithLength(int n) {
    if (n < 0 || n >= 0x7FFFFFFF) return nullptr;
    void* block = MemoryManager::Alloc(sizeof(RefString), __FILE__, __LINE__, true);
    if (!block) return nullptr;
    auto* s = new (block) RefString{nullptr, {1}, 0};
    s->text = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
    // Unlike RefString_Create, a failed text block makes the whole call fail, because the caller
    // is about to write into that text.
    if (!s->text) {
        MemoryManager::Free(s);
        return nullptr;
    }
    s->text[n] = '\0';
    s->length = n;
    return s;
}

namespace {
CMutex* g_StringMutex = nullptr;
}

void RefString_InitMutex() {
    if (!g_StringMutex) g_StringMutex = new CMutex("MemoryManagerMutex");
}

void RefString_Lock() {
    // The mutex is made on first use, so a caller may lock without any earlier setup.
    RefString_InitMutex();
    g_StringMutex->Lock();
}

void RefString_Unlock() {
    if (g_StringMutex) g_StringMutex->Unlock();
}

void RefString_Release(RefString* s) {
    if (!s) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
    // acquire and release order makes writes by other holders visible before the text is freed.
    if (s->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        MemoryManager::Free(s->text);
        s->text = nullptr;
        s->length = 0;
        s->~RefString();
        MemoryManager::Free(s);
    }
}

// Releases payloads that need more than being overwritten. Structs have no case because the
// collector owns them, and the kind is not changed here.
void RValue_FreeComplex(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_STRING:
        RefString_Release(v->pRefString);
        v->pRefString = nullptr;
        break;
    case VALUE_ARRAY:
        if (v->pArray) {
            RefDynamicArrayOfRValue::Release(v->pArray);
            RefDynamicArrayOfRValue::StampOwner(v->pArray);
        }
        break;
    case VALUE_PTR:
        // A pointer value is deleted only when RVALUE_OWNED is set; without the flag the object
        // belongs to someone else.
        if ((v->flags & RVALUE_OWNED) && v->ptr) delete static_cast<CValueOwnedObject*>(v->ptr);
        break;
    default:
        break;
    }
}

// Copies the payload only: kind and flags of dst are not set, and its old payload is overwritten
// without being freed.
void RValue_CopyComplex(RValue* dst, const RValue* src) {
    switch (RValue_Kind(src)) {
    case VALUE_STRING:
        dst->pRefString = src->pRefString;
        // Relaxed order is enough for an increment, since src already holds a reference that keeps
        // the string alive.
        if (dst->pRefString) dst->pRefString->refCount.fetch_add(1, std::memory_order_relaxed);
        break;
    case VALUE_ARRAY:
        dst->pArray = src->pArray;
        if (dst->pArray) {
            RefDynamicArrayOfRValue::AddRef(dst->pArray);
            RefDynamicArrayOfRValue::StampOwner(dst->pArray);
            // Tells the collector that the current container now refers to this array; structs
            // below need the same, and have no count to raise.
            GC_WriteBarrier(GC_GetCurrentContainer(), dst->pArray);
        }
        break;
    case VALUE_OBJECT:
        dst->pObj = src->pObj;
        if (dst->pObj) GC_WriteBarrier(GC_GetCurrentContainer(), dst->pObj);
        break;
    default:
        dst->v64 = src->v64;
        break;
    }
}

void RValue_SetString(RValue* dst, const char* text) {
    // The old value goes first, so text must not point into the string dst holds: it could be
    // freed before it is copied.
    RValue_Free(dst);
    dst->flags = 0;
    RValue_InitString(dst, text);
}

RValue* RValue_InitString(RValue* dst, const char* text) {
    // Does not free the old payload or set flags, so dst must own nothing when this is called.
    dst->pRefString = RefString_Create(text);
    dst->kind = VALUE_STRING;
    return dst;
}

// Returns a pointer into the value's own string, valid only while that string lives, and an empty
// literal instead of null for values with no text.
const char* RValue_StringText(const RValue* v) {
    if (RValue_Kind(v) != VALUE_STRING || !StringValueHasText(v)) return "";
    return v->pRefString->text;
}

// ---- conversions -------------------------------------------------------------------------

double RValue_ToReal(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_INT32:
        return v->v32;
    case VALUE_INT64:
        return static_cast<double>(v->v64);
    case VALUE_STRING: {
        if (!StringValueHasText(v)) return 0.0;
        double d = 0.0;
        // Only a leading number is needed: "12px" gives 12, while "px" raises the error.
        if (!String_ParseReal(v->pRefString->text, &d))
            Code_RuntimeError("unable to convert string \"%s\" to number", v->pRefString->text);
        return d;
    }
    case VALUE_OBJECT: {
        RValue n;
        // The struct is first turned into a number, NaN if that fails, and the result goes through
        // this same function again.
        StructToNumber(&n, v);
        return RValue_ToReal(&n);
    }
    case VALUE_UNSET:
        Code_RuntimeError("REAL argument is unset");
        return 0.0;
    default:
        Code_RuntimeError("REAL argument incorrect type %s", RValue_KindName(v));
        return 0.0;
    }
}

int32_t RValue_ToInt32(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Num_TruncI32(v->val);
    case VALUE_PTR:
        return 0;  // an address is never a script number
    case VALUE_INT32:
        return v->v32;
    case VALUE_INT64:
        // Keeps the low 32 bits instead of clamping, so 4294967297 becomes 1.
        return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_STRING: {
        if (!StringValueHasText(v)) return 0;
        int32_t i = 0;
        if (!String_ParseInt32(v->pRefString->text, &i)) {
            Code_RuntimeError("unable to convert string \"%s\" to integer", v->pRefString->text);
            return 0;
        }
        return i;
    }
    case VALUE_ARRAY:
        Code_RuntimeError("I32 argument is array");
        return 0;
    case VALUE_UNDEFINED:
        Code_RuntimeError("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue n;
        StructToNumber(&n, v);
        return RValue_ToInt32(&n);
    }
    case VALUE_UNSET:
        Code_RuntimeError("I32 argument is unset");
        return 0;
    default:
        Code_RuntimeError("I32 argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
        return 0;
    }
}

int64_t RValue_ToInt64(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Num_TruncI64(v->val);
    case VALUE_PTR:
        return 0;  // an address is never a script number
    case VALUE_INT32:
        return v->v32;
    case VALUE_INT64:
        return v->v64;
    case VALUE_STRING: {
        if (!StringValueHasText(v)) return 0;
        int64_t i = 0;
        if (!String_ParseInt64(v->pRefString->text, &i)) {
            Code_RuntimeError("unable to convert string \"%s\" to int64", v->pRefString->text);
            return 0;
        }
        return i;
    }
    case VALUE_ARRAY:
        Code_RuntimeError("INT64 argument is array");
        return 0;
    case VALUE_UNDEFINED:
        Code_RuntimeError("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue n;
        StructToNumber(&n, v);
        return RValue_ToInt64(&n);
    }
    case VALUE_UNSET:
        Code_RuntimeError("I64 argument is unset");
        return 0;
    default:
        Code_RuntimeError("I64 argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
        return 0;
    }
}

bool RValue_ToBool(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The threshold is one half, not zero: 0.5 and every negative number are false, 0.6 is
        // true, and NaN is false because the comparison fails.
        return v->val > 0.5;
    case VALUE_STRING: {
        if (!StringValueHasText(v)) return false;
        bool b = false;
        if (!String_ParseBool(v->pRefString->text, &b)) {
            Code_RuntimeError("unable to convert string \"%s\" to bool", v->pRefString->text);
            return false;
        }
        return b;
    }
    case VALUE_ARRAY:
        Code_RuntimeError("bool argument is array");
        return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return v->ptr != nullptr;
    case VALUE_INT32:
        // Negative integers are false as well, in line with the rule for reals.
        return v->v32 > 0;
    case VALUE_INT64:
        return v->v64 > 0;
    case VALUE_UNDEFINED:
        return false;
    case VALUE_UNSET:
        Code_RuntimeError("bool argument is unset");
        return false;
    default:
        Code_RuntimeError("bool argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
        return false;
    }
}

void* RValue_ToPointer(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The cast through uint32_t stops sign extension: -1 becomes 0xFFFFFFFF and not an address
        // with all 64 bits set.
        return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(Num_TruncI64(v->val))));
    case VALUE_STRING: {
        if (!StringValueHasText(v)) return nullptr;
        // Text is read as hexadecimal, so "10" means address 16, and text without digits gives
        // null.
        long long n = std::strtoll(v->pRefString->text, nullptr, 16);
        return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(n)));
    }
    case VALUE_PTR:
    case VALUE_OBJECT:
        return v->ptr;  // a real pointer stays whole
    case VALUE_INT32:
        return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(v->v32)));
    case VALUE_INT64:
        return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(v->v64)));
    case VALUE_ARRAY:
        Code_RuntimeError("PTR argument is array");
        return nullptr;
    case VALUE_UNDEFINED:
        Code_RuntimeError("PTR argument is undefined");
        return nullptr;
    case VALUE_UNSET:
        Code_RuntimeError("PTR argument is unset");
        return nullptr;
    default:
        Code_RuntimeError("PTR argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
        return nullptr;
    }
}

const char* RValue_KindName(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
        // Script functions share the object kind with structs, so only objectKind tells them
        // apart; a null object counts as a struct.
        return v->pObj && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF ? "method" : "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    default: return "unknown";
    }
}

int32_t RValue_Hash(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
        return Num_TruncI32(v->val);
    case VALUE_STRING:
        if (!v->pRefString) return 0;
        return static_cast<int32_t>(CRC32_String(v->pRefString->text));
    case VALUE_ARRAY:
        // Hashes the address of the element block, not the contents: equal arrays with separate
        // blocks usually differ, and the hash changes when the block moves.
        return HashAddress(v->pArray ? v->pArray->elements : nullptr);
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_PTR:
        return 0;  // an address is never a script number
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        return HashAddress(v->ptr);
    case VALUE_UNSET:
        Code_RuntimeError("HASH argument is unset");
        return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    default:
        return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    }
}

void RValue_ToStringBuffer(char** writePos, char** buffer, int* capacity, RValue* v) {
    TextBuffer out{writePos, buffer, capacity};
    // Makes sure a block exists before any text is written, so the caller may start with a null
    // buffer. From null with capacity 0 this asks for 2 bytes.
    if (!out.Reserve(0)) return;
    AppendValue(out, v);
}

// ---- text to number -------------------------------------------------------------------------

bool String_ParseReal(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    // strtod leaves end at the start when it finds no number. Trailing text is accepted, and out
    // is 0 on failure.
    return end != text;
}

bool String_ParseInt32(const char* text, int32_t* out) {
    // The platform long is 32 bits wide: out-of-range texts clamp to its limits.
    char* end = nullptr;
    // Parsed at 64 bits so that overflow can be seen and clamped: "3000000000" gives 2147483647
    // instead of wrapping to a negative number.
    long long n = std::strtoll(text, &end, 10);
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    *out = static_cast<int32_t>(n);
    return end != text;
}

bool String_ParseInt64(const char* text, int64_t* out) {
    char* end = nullptr;
    *out = std::strtoll(text, &end, 10);
    return end != text;
}

bool String_ParseBool(const char* text, bool* out) {
    char* end = nullptr;
    // Numbers are tried before words and need only start the text, so "2abc" is true, whereas
    // "true" and "false" must match the whole text in any letter case.
    double d = std::strtod(text, &end);
    if (end != text) {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    *out = false;
    return false;
}

bool String_ToBool(const char* text, bool report, bool* failed) {
    bool b = false;
    bool ok = text && String_ParseBool(text, &b);
    // The flag is stored before the error is raised, so the caller has it even if reporting does
    // not return here. Null text counts as a failure and gives false.
    if (failed) *failed = !ok;
    if (!ok && report) Code_RuntimeError("unable to convert string \"%s\" to bool", text ? text : "");
    return b;
}

double String_ToReal(const char* text, bool report, bool* failed) {
    double d = 0.0;
    bool ok = text && String_ParseReal(text, &d);
    if (failed) *failed = !ok;
    if (!ok && report) Code_RuntimeError("unable to convert string \"%s\" to float", text ? text : "");
    return d;
}

int64_t String_ToInt64(const char* text, bool report, bool* failed) {
    int64_t i = 0;
    bool ok = text && String_ParseInt64(text, &i);
    if (failed) *failed = !ok;
    if (!ok && report) Code_RuntimeError("unable to convert string \"%s\" to int64", text ? text : "");
    return i;
}

int32_t String_NLength(const char* data, int32_t max) {
    if (max <= 0 || !data) return 0;
    // The search stops at max, so data needs no terminator: "abcd" with max 4 gives 4, and a zero
    // at index 2 gives 2.
    const void* zero = std::memchr(data, 0, static_cast<size_t>(max));
    return zero ? static_cast<int32_t>(static_cast<const char*>(zero) - data) : max;
}

bool JS_IsWhiteSpaceCodePoint(uint32_t cp) {
    switch (cp) {
    case 9: case 10: case 11: case 12: case 13: case 32: case 160: case 0x2028:
        return true;
    default:
        break;
    }
    // Up to 160 only the code points listed above count, so other control characters there are
    // refused. The upper limit keeps values that are not Unicode out of the category lookup.
    if (cp <= 160 || cp > 0x10FFFF) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
        return true;
    default:
        return false;
    }
}

// Returns 0 unless a struct conversion fails. force64 matters only for hex text and for the hook,
// which receives it unchanged.
int JSValue_ToNumber(RValue* out, RValue* value, bool force64) {
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        RValue_SetReal(out, value->val);
        return 0;
    case VALUE_INT32:
        RValue_SetReal(out, value->v32);
        return 0;
    case VALUE_INT64:
        RValue_SetReal(out, static_cast<double>(value->v64));
        return 0;
    case VALUE_NULL:
    case VALUE_UNDEFINED:
        RValue_SetReal(out, 0.0);
        return 0;
    case VALUE_STRING:
        return StringToNumber(out, value->pRefString ? value->pRefString->text : nullptr, force64);
    case VALUE_OBJECT:
        if (g_ScriptHooks.toNumber) return g_ScriptHooks.toNumber(out, value, force64);
        RValue_SetReal(out, NaNValue());
        return 1;
    default:
        // Other kinds report success but leave out untouched, so the caller must give it a valid
        // value beforehand.
        return 0;
    }
}

// ---- serialisation ---------------------------------------------------------------------------

bool RValue_DisplayVisiting(const void* p) { return g_Visited.Contains(p); }

// An entry held here counts as a level of display text, so that display text written
// meanwhile (a map key's text, say) does not empty the set under its holder.
int RValue_VisitEnter(const void* p) {
    if (g_DisplayDepth == 0) g_Visited.count = 0;  // the outermost walk starts afresh
    if (g_Visited.Contains(p)) return -1;
    const int position = g_Visited.Insert(p);
    // Raised only when an entry was really added, so that RValue_VisitLeave can undo exactly this
    // step.
    if (position >= 0) ++g_DisplayDepth;
    return position;
}

// Must be called in reverse order of entry with the same position and address. A negative position
// changed nothing on entry, so it changes nothing here.
void RValue_VisitLeave(int position, const void* p) {
    if (position < 0) return;
    g_Visited.Remove(position, p);
    --g_DisplayDepth;
}

bool RValue_Serialise(RValue* v, IValueStream* buffer) { return SerialiseValue(v, buffer, 0); }

// The old payload of v is overwritten without being freed, so v must own nothing on entry. On
// failure it comes back undefined.
bool RValue_Deserialise(RValue* v, IValueStream* buffer) {
    int64_t left = buffer->BytesLeft();
    // Each value needs at least a 4-byte kind word, so 40 bytes allow at most 10 values. A
    // negative byte count gives a budget of 0, and the first value is then refused.
    ReadState st{buffer, left < 0 ? 0 : left / 4};
    if (DeserialiseValue(v, st, 0)) return true;
    RValue_SetUndefined(v);
    return false;
}
