/*
 * Converts script values to primitives, text, numbers and booleans by the ECMAScript rules, and
 * builds loose, strict and relational comparison on top of them. An object is first reduced by
 * F_JS_ToPrimitive, which calls its own valueOf and toString, so turning an object into text or a
 * number can run script code and end in JS_UNWINDING. JS_ToString and JS_ToNumber then call
 * themselves once more on the primitive. Struct text takes a separate path: a visitor is run over
 * the own properties and appends each to one string. The instance id hook is the only state kept
 * between calls.
 */
#include "script/js_convert.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/struct_text.h"
#include "script/variables.h"

// Consulted only by JS_ToNumber, and so by JS_ToInt32 and JS_ToUint32. Loose equality and
// relational comparison reduce objects through F_JS_ToPrimitive before asking for a number, so
// there an instance counts by its valueOf or toString result, not by this id.
double (*g_pJSInstanceId)(TWObjectBase* instance) = nullptr;

namespace {

// A value that releases what it holds when it goes out of scope (error reports throw).
struct Temp {
    // Starts as undefined, so that it is at once a valid out value for calls that release their
    // target before writing. Copying is deleted because two copies would release the same
    // reference.
    RValue v;
    Temp() { RValue_SetUndefined(&v); }
    ~Temp() { RValue_Free(&v); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
    // Lets a Temp be passed as &n wherever an RValue* is expected; &n and &n.v are the same
    // pointer.
    RValue* operator&() { return &v; }
};

void SetBoolReal(RValue* out, bool b) {
    RValue_Free(out);
    RValue_SetReal(out, b ? 1.0 : 0.0);
}

bool IsNumberKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64; }

// Undefined and null count as primitives, so a valueOf that returns undefined ends the search in
// JS_OrdinaryToPrimitive instead of moving on to toString.
bool IsPrimitiveKind(uint32_t k) {
    return k == VALUE_REAL || k == VALUE_STRING || k == VALUE_UNDEFINED || k == VALUE_INT32 || k == VALUE_INT64 ||
           k == VALUE_NULL || k == VALUE_BOOL;
}

// The caller must have made sure of a numeric kind, as the default branch reads val unchecked. An
// int64 beyond 2^53 is rounded here, which is why NumbersEqual compares integers before coming to
// this.
double NumberOf(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return v->val;
    }
}

// Numeric equality of two numeric kinds: integers exactly, otherwise as doubles (NaN never
// equal, 0 equal to -0).
bool NumbersEqual(const RValue* a, const RValue* b) {
    const uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
    const bool ia = ka == VALUE_INT32 || ka == VALUE_INT64, ib = kb == VALUE_INT32 || kb == VALUE_INT64;
    // Both sides are widened to 64 bits and compared exactly: 9007199254740993 and
    // 9007199254740992 differ here, though as doubles they would be equal.
    if (ia && ib) {
        const int64_t x = ka == VALUE_INT32 ? a->v32 : a->v64;
        const int64_t y = kb == VALUE_INT32 ? b->v32 : b->v64;
        return x == y;
    }
    return NumberOf(a) == NumberOf(b);
}

bool TextsEqual(const RValue* a, const RValue* b) {
    return std::strcmp(RValue_StringText(a), RValue_StringText(b)) == 0;
}

// One code point of UTF-8; the lead byte alone decides the sequence length. Stops at NUL.
uint32_t NextCodePoint(const unsigned char*& p) {
    // Must not be called at the NUL, because the lead byte is stepped over unconditionally.
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A byte that matches no lead pattern is
    // returned as its own value.
    const unsigned char b = *p;
    int extra = 0;
    uint32_t cp = b;
    if ((b & 0xE0) == 0xC0) extra = 1, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) extra = 2, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) extra = 3, cp = b & 0x07;
    ++p;
    // The test of *p keeps a sequence cut short by the end of the text from carrying the pointer
    // past the NUL.
    for (int i = 0; i < extra && *p; ++i, ++p) cp = (cp << 6) | (*p & 0x3F);
    return cp;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// ECMAScript 5.1, 9.5: modulo 2^32, as a signed or unsigned integer.
double ToInt32Of(double d, bool isUnsigned) {
    if (std::isnan(d) || std::isinf(d) || d == 0.0) return 0.0;
    // The remainder is brought into 0 .. 2^32 - 1 before the cast, since casting a double outside
    // the range of uint32_t is undefined. Example: -1 becomes 4294967295, which is returned as is
    // when unsigned and as -1 when signed.
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    const uint32_t u = static_cast<uint32_t>(m);
    return isUnsigned ? static_cast<double>(u) : static_cast<double>(static_cast<int32_t>(u));
}

// Converts into a temporary first, so out is left untouched when the conversion fails or a script
// exception is unwinding.
int ToInt32Common(RValue* out, RValue* value, bool isUnsigned) {
    Temp n;
    const int status = JS_ToNumber(&n, value, false);
    if (status != JS_OK) return status;
    double d;
    if (RValue_Kind(&n.v) == VALUE_INT64) {
        // Takes the low 32 bits directly, because going through a double would lose them for large
        // values: 2^53 + 1 gives 1 here, but would round to 2^53 and give 0.
        const uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(n.v.v64));
        d = isUnsigned ? static_cast<double>(u) : static_cast<double>(static_cast<int32_t>(u));
    } else {
        d = ToInt32Of(n.v.val, isUnsigned);
    }
    RValue_Free(out);
    RValue_SetReal(out, d);
    return JS_OK;
}

// State handed through the untyped user pointer of ForEachOwnProperty. The string is borrowed from
// Struct_DefaultToString and must outlive the visit.
struct MemberText {
    std::string* text;
    bool first;
    TWObjectBase* self;  // the object printed: unbound properties up its chain read it
};

// Called once per own property; appends "name : value", with the separator in front of each member
// but the first, so no trailing comma has to be removed.
void AppendMember(void* user, int varId, RValue* cell) {
    auto* m = static_cast<MemberText*>(user);
    if (!m->first) m->text->append(", ");
    m->first = false;
    const char* name = Code_Variable_GetName(nullptr, 0, varId);
    m->text->append(name ? name : "");
    m->text->append(" : ");
    // A cell that is itself undefined prints as a word, whereas a cell that only reads as
    // undefined through RValue_GetIndexed below is reported as an error.
    if (RValue_Kind(cell) == VALUE_UNDEFINED) {
        m->text->append("undefined");
        return;
    }
    Temp whole;
    RValue_GetIndexed(&whole, cell, m->self, ARRAY_INDEX_NO_INDEX, false, false);
    if (RValue_Kind(&whole.v) == VALUE_UNDEFINED) {
        Code_RuntimeError("unable to add undefined to a string");
        return;
    }
    // Objects already being printed further up come out as the recursion warning there.
    char* pos = nullptr;
    char* buffer = nullptr;
    int capacity = 0;
    // Holds the address of buffer, not its value, because the buffer is only allocated later. The
    // destructor frees it even when the text conversion throws.
    struct Release {
        char** p;
        ~Release() { MemoryManager::Free(*p); }
    } release{&buffer};
    RValue_ToStringBuffer(&pos, &buffer, &capacity, &whole.v);
    // The length comes from the write position, so this does not depend on a terminating NUL.
    if (buffer && pos) m->text->append(buffer, static_cast<size_t>(pos - buffer));
}

}  // namespace

// ---- number text -------------------------------------------------------------------------------

bool Number_IsInfOrNaN(const double* value) {
    // All exponent bits set marks infinity or NaN in an IEEE 754 double. The bits are copied with
    // memcpy because reading a double through an integer pointer breaks the aliasing rules.
    uint64_t bits;
    std::memcpy(&bits, value, sizeof bits);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// Zero is handled apart, so -0 prints as "0" without a sign. Text that does not fit is cut off by
// snprintf and still terminated.
void Number_FormatShortest(char* buffer, double value, int /*digitCount*/, size_t bufferSize) {
    if (!buffer || bufferSize == 0) return;
    auto put = [&](const char* text) { std::snprintf(buffer, bufferSize, "%s", text); };
    if (std::isnan(value)) return put("NaN");
    if (std::isinf(value)) return put(value > 0 ? "Infinity" : "-Infinity");
    if (value == 0.0) return put("0");
    // Shortest round-trip digits: scientific form d.ddd e±x, so value = 0.d1...dn x 10^D
    // with D = x + 1.
    char sci[64];
    const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
    *res.ptr = 0;
    char digits[32];
    int n = 0;
    const char* p = sci;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && n < 31) digits[n++] = *p;
    digits[n] = 0;
    // D is the position of the decimal point relative to the digits. Example: 123.45 has the
    // scientific form 1.2345e+02, so digits is "12345", n is 5 and D is 3.
    const int D = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;

    std::string text;
    if (value < 0) text += '-';
    // Plain notation allows up to five zeros after "0." and up to twenty appended zeros. So
    // 0.000001 (D = -5) stays plain and 1e-7 (D = -6) does not; 1.2e21 (n = 2, D = 22) is written
    // out in full, while 1e21 (n = 1, D = 22) becomes "1e+21".
    if (D < -5 || D > n + 20) {
        text += digits[0];
        if (n > 1) {
            text += '.';
            text.append(digits + 1, static_cast<size_t>(n - 1));
        }
        text += 'e';
        text += D - 1 < 0 ? '-' : '+';
        text += std::to_string(D - 1 < 0 ? 1 - D : D - 1);
    } else if (D <= 0) {
        text += "0.";
        // Example: 0.05 has the digit "5" and D = -1, so one zero goes between the point and the
        // digit.
        text.append(static_cast<size_t>(-D), '0');
        text.append(digits, static_cast<size_t>(n));
    } else if (D >= n) {
        text.append(digits, static_cast<size_t>(n));
        text.append(static_cast<size_t>(D - n), '0');
    } else {
        // The point falls inside the digits: "12345" with D = 3 splits into "123" and "45".
        text.append(digits, static_cast<size_t>(D));
        text += '.';
        text.append(digits + D, static_cast<size_t>(n - D));
    }
    put(text.c_str());
}

bool JS_IsWhiteSpace(uint32_t codePoint) { return JS_IsWhiteSpaceCodePoint(codePoint); }

// ---- ToPrimitive -----------------------------------------------------------------------------------

int JS_OrdinaryToPrimitive(TWObjectBase* object, RValue* out, int hint) {
    bool stringFirst = hint == JS_HINT_STRING;
    // Under a default hint only an object of class "Date" prefers toString; any other object asks
    // valueOf first, as with a number hint.
    if (hint != JS_HINT_STRING && hint != JS_HINT_NUMBER && hint != 7 && hint != 10)
        stringFirst = object->className && std::strcmp(object->className, "Date") == 0;
    const char* order[2] = {stringFirst ? "toString" : "valueOf", stringFirst ? "valueOf" : "toString"};
    for (const char* name : order) {
        Temp method;
        RValue found;
        JS_Get(object, &found, name);
        if (JS_IsAccessor(&found)) {
            // Slot 0 of an accessor holds its getter. Without a getter the method counts as
            // undefined, is not callable, and the next name is tried.
            RValue* getter = found.pObj->GetOrAddSlot(0);
            if (!getter || JS_IsUnsetOrUndefined(getter)) {
                RValue_SetUndefined(&method.v);
            } else {
                RValue accessor = found;
                if (JS_AccessorGet(object, &method.v, &accessor) == JS_UNWINDING) return JS_UNWINDING;
            }
        } else if (RValue_Kind(&found) != VALUE_UNSET) {
            RValue_Copy(&method.v, &found);
        }
        if (!JS_IsCallable(&method.v)) continue;
        Temp result;
        // The object is passed as both self and other, with no arguments. A non-primitive result
        // is dropped and the other method gets its turn.
        if (JS_CallFunctionObject(object, object, &result.v, method.v.pObj, 0, nullptr) == JS_UNWINDING)
            return JS_UNWINDING;
        if (IsPrimitiveKind(RValue_Kind(&result.v))) {
            RValue_Free(out);
            *out = result.v;
            // The plain assignment above moved the reference into out, so result must forget it;
            // otherwise its destructor would release what out now owns.
            RValue_SetUndefined(&result.v);
            return JS_OK;
        }
    }
    return JS_FAILED;
}

int F_JS_ToPrimitive(RValue* out, RValue* value, int hint) {
    const uint32_t kind = RValue_Kind(value);
    if (IsPrimitiveKind(kind)) {
        RValue_Copy(out, value);
        return JS_OK;
    }
    if (kind == VALUE_OBJECT) {
        if (!value->pObj) return JS_FAILED;  // a null object has no methods to ask
        return JS_OrdinaryToPrimitive(value->pObj, out, hint);
    }
    // Reached by kinds that are neither primitive nor object. They are reported here, while a
    // failed object conversion is left for the caller to report.
    Code_RuntimeError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
    return JS_FAILED;
}

// ---- ToString, ToNumber, ToBoolean -------------------------------------------------------------

int JS_ToString(RValue* out, RValue* value) {
    char text[256];
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
        Number_FormatShortest(text, value->val, 0, sizeof text);
        break;
    case VALUE_INT32:
        Number_FormatShortest(text, value->v32, 0, sizeof text);
        break;
    case VALUE_INT64:
        // Every digit: a double would lose those beyond 2^53.
        std::snprintf(text, sizeof text, "%" PRId64, value->v64);
        break;
    case VALUE_STRING:
        // Strings are passed on directly and never go through the fixed buffer, so their length is
        // not limited by it.
        RValue_Copy(out, value);
        return JS_OK;
    case VALUE_UNDEFINED:
        std::snprintf(text, sizeof text, "undefined");
        break;
    case VALUE_NULL:
        std::snprintf(text, sizeof text, "null");
        break;
    case VALUE_BOOL:
        std::snprintf(text, sizeof text, "%s", value->val != 0.0 ? "true" : "false");
        break;
    case VALUE_OBJECT: {
        Temp prim;
        // On success prim holds a primitive, so the call to JS_ToString below cannot come back to
        // this case.
        const int status = F_JS_ToPrimitive(&prim.v, value, JS_HINT_STRING);
        if (status != JS_OK) return status;
        return JS_ToString(out, &prim.v);
    }
    default:
        // Kinds without a text form give this placeholder and JS_OK; they do not count as a
        // failure.
        std::snprintf(text, sizeof text, "[[unknown]]");
        break;
    }
    RValue_Free(out);
    RValue_InitString(out, text);
    return JS_OK;
}

// value and out must be different values: a reference held by out is released before value is
// converted, so a string passed as both would be gone before it was read.
int JS_ToNumber(RValue* out, RValue* value, bool force64) {
    if (RValue_Kind(value) != VALUE_OBJECT) {
        if (RValue_Kind(value) != VALUE_REAL && RValue_IsRefKind(out->kind)) {
            // Keep the "payload unchanged" rule of unknown kinds, but never leak a reference.
            const uint32_t k = RValue_Kind(value);
            if (k == VALUE_STRING || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_NULL || k == VALUE_UNDEFINED ||
                k == VALUE_BOOL) {
                RValue_Free(out);
                RValue_SetUndefined(out);
            }
        } else if (RValue_IsRefKind(out->kind)) {
            RValue_Free(out);
            RValue_SetUndefined(out);
        }
        return JSValue_ToNumber(out, value, force64);
    }
    TWObjectBase* obj = value->pObj;
    if (!obj) return JS_FAILED;
    // The id is used without asking valueOf or toString, so converting an instance runs no script
    // method. Until the hook is installed, instances take the primitive path below.
    if (obj->objectKind == OBJECT_KIND_INSTANCE && g_pJSInstanceId) {
        RValue_Free(out);
        RValue_SetReal(out, g_pJSInstanceId(obj));
        return JS_OK;
    }
    Temp prim;
    const int status = F_JS_ToPrimitive(&prim.v, value, JS_HINT_NUMBER);
    if (status != JS_OK) return status;
    return JS_ToNumber(out, &prim.v, force64);
}

// Runs no script code: an object is true whatever its valueOf would say. For strings only the
// empty text is false, so "0" is true; for numbers 0, -0 and NaN are false.
bool JS_ToBoolean(RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_REAL: return !(value->val == 0.0 || std::isnan(value->val));
    case VALUE_INT32: return value->v32 != 0;
    case VALUE_INT64: return value->v64 != 0;
    case VALUE_STRING: return RValue_StringText(value)[0] != 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    case VALUE_OBJECT: return true;
    case VALUE_BOOL: return value->val != 0.0;
    default:
        Code_RuntimeError("unhandled type (%d) for JS_ToBoolean", static_cast<int>(RValue_Kind(value)));
        return false;
    }
}

int JS_ToInt32(RValue* out, RValue* value) { return ToInt32Common(out, value, false); }
int JS_ToUint32(RValue* out, RValue* value) { return ToInt32Common(out, value, true); }

// ---- equality ------------------------------------------------------------------------------------

int JS_AbstractEquals(RValue* out, RValue* a, RValue* b) {
    // The loop overwrites its operands as it converts them, so it works on copies and leaves a and
    // b as they were.
    Temp x, y;
    RValue_Copy(&x.v, a);
    RValue_Copy(&y.v, b);
    // Each restart converts one side to a more primitive kind, so the loop ends.
    for (int guard = 0; guard < 16; ++guard) {
        const uint32_t ka = RValue_Kind(&x.v), kb = RValue_Kind(&y.v);
        const bool na = IsNumberKind(ka), nb = IsNumberKind(kb);
        // Any two numeric kinds meet here even if their storage differs. Two values of the same
        // kind with no branch below compare as unequal.
        if (ka == kb || (na && nb)) {
            bool eq = false;
            if (na && nb) eq = NumbersEqual(&x.v, &y.v);
            else if (ka == VALUE_UNDEFINED || ka == VALUE_NULL) eq = true;
            else if (ka == VALUE_BOOL) eq = x.v.val == y.v.val;
            else if (ka == VALUE_STRING) eq = TextsEqual(&x.v, &y.v);
            else if (ka == VALUE_OBJECT) eq = x.v.pObj == y.v.pObj;
            SetBoolReal(out, eq);
            return JS_OK;
        }
        if ((ka == VALUE_UNDEFINED && kb == VALUE_NULL) || (ka == VALUE_NULL && kb == VALUE_UNDEFINED)) {
            SetBoolReal(out, true);
            return JS_OK;
        }
        // Converts into a separate n, because JS_ToNumber may release its target before reading
        // its source.
        auto toNumber = [&](Temp& side, const char* which) {
            Temp n;
            const int status = JS_ToNumber(&n.v, &side.v, false);
            if (status == JS_UNWINDING) return status;
            if (status != JS_OK) {
                Code_RuntimeError("Failed to convert %s-hand-side of == to a number.", which);
                return JS_FAILED;
            }
            RValue_Copy(&side.v, &n.v);
            return JS_OK;
        };
        // Only JS_FAILED leads to another attempt. JS_UNWINDING leaves the loop at once and is
        // returned without a report, so the pending exception is not covered by a second error.
        auto toPrimitive = [&](Temp& side, const char* which, int attempts) {
            int status = JS_FAILED;
            for (int i = 0; i < attempts && status == JS_FAILED; ++i) {
                Temp p;
                status = F_JS_ToPrimitive(&p.v, &side.v, JS_HINT_NUMBER);
                if (status == JS_OK) RValue_Copy(&side.v, &p.v);
            }
            if (status == JS_FAILED) Code_RuntimeError("Failed to convert %s-hand-side of == to a primitive.", which);
            return status;
        };
        int status;
        // Each branch converts one side and restarts. Example: true == "1" turns the left side
        // into 1, the next round turns "1" into 1, and the third compares two numbers and gives
        // 1.0. Booleans are converted before objects are looked at, so an object is always reduced
        // against a number or a string.
        if (na && kb == VALUE_STRING) status = toNumber(y, "right");
        else if (ka == VALUE_STRING && nb) status = toNumber(x, "left");
        else if (ka == VALUE_BOOL) status = toNumber(x, "left");
        else if (kb == VALUE_BOOL) status = toNumber(y, "right");
        else if ((na || ka == VALUE_STRING) && kb == VALUE_OBJECT) status = toPrimitive(y, "right", 1);
        else if (ka == VALUE_OBJECT && (nb || kb == VALUE_STRING)) status = toPrimitive(x, "left", 2);
        else {
            // Pairs with no conversion are unequal, such as null and 0, or undefined and an
            // object.
            SetBoolReal(out, false);
            return JS_OK;
        }
        if (status != JS_OK) return status;
    }
    SetBoolReal(out, false);
    return JS_OK;
}

bool JS_StrictEquals(RValue* a, RValue* b) {
    const uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
    // Booleans are grouped with the numbers, so true and 1 are strictly equal here, as are an
    // int32 1 and a real 1.0. Undefined and null are different kinds and stay unequal.
    const bool na = IsNumberKind(ka) || ka == VALUE_BOOL, nb = IsNumberKind(kb) || kb == VALUE_BOOL;
    if (ka != kb && !(na && nb)) return false;
    if (na) {
        if ((ka == VALUE_INT32 || ka == VALUE_INT64) && (kb == VALUE_INT32 || kb == VALUE_INT64))
            return NumbersEqual(a, b);
        return (ka == VALUE_BOOL ? a->val : NumberOf(a)) == RValue_ToReal(b);
    }
    switch (ka) {
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_STRING: return TextsEqual(a, b);
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
    }
}

// ---- relational comparison --------------------------------------------------------------------------

int JS_RelationalCompare(RValue* out, RValue* x, RValue* y, bool leftFirst) {
    Temp px, py;
    auto prim = [](Temp& p, RValue* v) {
        const int status = F_JS_ToPrimitive(&p.v, v, JS_HINT_NUMBER);
        if (status == JS_FAILED) Code_RuntimeError("Comparison failed to convert left argument to primitive value.");
        return status;
    };
    // leftFirst only sets which operand's valueOf and toString run first, which scripts can
    // observe; px still belongs to x and py to y. A caller that computes a > b as b < a passes
    // false to keep the source order.
    int status = leftFirst ? prim(px, x) : prim(py, y);
    if (status != JS_OK) return status;
    status = leftFirst ? prim(py, y) : prim(px, x);
    if (status != JS_OK) return status;

    if (RValue_Kind(&px.v) == VALUE_STRING && RValue_Kind(&py.v) == VALUE_STRING) {
        const char* a = RValue_StringText(&px.v);
        const char* b = RValue_StringText(&py.v);
        // Equal texts end here too, since each is a prefix of the other. Testing this first makes
        // "ab" < "ab" false, while "ab" < "abc" fails here and is answered true by the next test.
        if (StartsWith(a, b)) {
            SetBoolReal(out, false);
            return JS_OK;
        }
        if (StartsWith(b, a)) {
            SetBoolReal(out, true);
            return JS_OK;
        }
        auto pa = reinterpret_cast<const unsigned char*>(a);
        auto pb = reinterpret_cast<const unsigned char*>(b);
        // Neither text is a prefix of the other, so they differ before either ends, and
        // well-formed UTF-8 leaves through the return inside the loop. Order follows code point
        // values, with no regard to case or locale.
        while (*pa && *pb) {
            const uint32_t ca = NextCodePoint(pa), cb = NextCodePoint(pb);
            if (ca != cb) {
                SetBoolReal(out, ca < cb);
                return JS_OK;
            }
        }
        Code_RuntimeError("I don't think we should get here...");
        SetBoolReal(out, true);
        return JS_OK;
    }
    Temp nx, ny;
    JS_ToNumber(&nx.v, &px.v, false);
    JS_ToNumber(&ny.v, &py.v, false);
    const double a = NumberOf(&nx.v), b = NumberOf(&ny.v);
    if (std::isnan(a) || std::isnan(b)) {
        RValue_Free(out);
        // Undefined is kept apart from 0.0 for callers that negate the answer: a >= b computed as
        // "not a < b" would otherwise come out true for NaN.
        RValue_SetUndefined(out);
        return JS_OK;
    }
    bool less;
    // Equality goes first so that two infinities of the same sign are not less than each other;
    // the later infinity tests can then assume the sides differ.
    if (a == b) less = false;
    else if (a == HUGE_VAL) less = false;
    else if (b == HUGE_VAL) less = true;
    else if (b == -HUGE_VAL) less = false;
    else if (a == -HUGE_VAL) less = true;
    else less = a < b;
    SetBoolReal(out, less);
    return JS_OK;
}

// ---- struct text -----------------------------------------------------------------------------------

void Struct_DefaultToString(RValue* result, TWObjectBase* object) {
    // The result is released only after the text is complete, so an error thrown by a member
    // leaves it as it was. A null object, or one without own properties, gives "{  }" with two
    // spaces.
    std::string text = "{ ";
    MemberText m{&text, true, object};
    if (object) object->ForEachOwnProperty(&AppendMember, &m);
    text += " }";
    RValue_Free(result);
    RValue_InitString(result, text.c_str());
}

void F_Struct_DefaultToString(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // The callback signature passes the struct as a CInstance pointer. The cast does no
    // adjustment, so self must really point at the struct's TWObjectBase.
    Struct_DefaultToString(&result, reinterpret_cast<TWObjectBase*>(self));
}

void F_Struct_ToString(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // Released before the call, whereas Struct_DefaultToString releases its result itself once the
    // text is built.
    RValue_Free(&result);
    Struct_ToString(&result, reinterpret_cast<TWObjectBase*>(self));
}
