/*
 * Decides the order of two values from their pair of kinds, through a ladder of tests in which the
 * first match gives the answer. Unset values are turned away first; then come number pairs, pairs
 * with a text, arrays, undefined values and pointers. Reals and booleans among themselves, and
 * reals against integers, use the caller's tolerance, while integers, texts and parsed texts are
 * compared exactly. Moving a test up or down the ladder can therefore change the result for pairs
 * that a later test would also accept.
 */
#include "script/value_compare.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "script/runtime_error.h"
#include "script/value.h"

namespace {

// NaN gives 0 because both tests are false, so a caller that must tell NaN from equality has to
// test for it first.
int SignOf(double d) { return (d > 0.0) - (d < 0.0); }
// Compares instead of subtracting, since the difference of two distant 64-bit numbers can
// overflow.
int SignOf64(int64_t x, int64_t y) { return (x > y) - (x < y); }

bool IsRealOrBool(uint32_t k) { return k == VALUE_REAL || k == VALUE_BOOL; }
// Kinds an array, undefined or unset value meets in the table's "number or object" rows.
bool IsNumberOrObject(uint32_t k) {
    return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// The tolerance is inclusive: with epsilon 0.5 a difference of 0.5 gives 0 and one of 0.75 gives
// 1.
int WithEpsilon(double d, double epsilon) { return epsilon >= std::fabs(d) ? 0 : SignOf(d); }

// A real against a parsed number: exact, NaN only equal for two infinities.
int ExactDifference(double x, double y) {
    double d = x - y;
    if (std::isnan(d)) return (std::isinf(x) && std::isinf(y)) ? 0 : 1;
    return d == 0.0 ? 0 : SignOf(d);
}

int CompareTexts(const RValue* a, const RValue* b) {
    const char* x = a->pRefString ? a->pRefString->text : nullptr;
    const char* y = b->pRefString ? b->pRefString->text : nullptr;
    // A null text must not reach strcmp; it equals another null text and also an empty one.
    if (!x || !y) {
        const char* other = x ? x : y;
        if (!x && !y) return 0;
        return (other && *other) ? 1 : 0;
    }
    int c = std::strcmp(x, y);  // compares as unsigned bytes
    // strcmp promises only a sign, so its result is folded to -1, 0 or 1.
    return (c > 0) - (c < 0);
}

const char* TextOf(const RValue* v) { return v->pRefString && v->pRefString->text ? v->pRefString->text : ""; }

}  // namespace


int DS_CompareValues(RValue* a, RValue* b, double epsilon, bool report) {
    const uint32_t ka = RValue_Kind(a);
    const uint32_t kb = RValue_Kind(b);
    if ((ka == VALUE_UNSET && (IsNumberOrObject(kb) || kb == VALUE_ARRAY || kb == VALUE_UNSET)) ||
        (kb == VALUE_UNSET && (IsNumberOrObject(ka) || ka == VALUE_ARRAY))) {
        Code_RuntimeError("Cannot compare unset variables");
        return 0;
    }
    if (IsRealOrBool(ka) && IsRealOrBool(kb)) {
        double d = a->val - b->val;
        // Equal infinities subtract to NaN and must still count as equal. With a NaN operand and
        // epsilon 0.01 the difference becomes 0.02, which lies outside the tolerance and gives 1.
        if (std::isnan(d)) d = (std::isinf(a->val) && std::isinf(b->val)) ? 0.0 : 2.0 * epsilon;
        return WithEpsilon(d, epsilon);
    }
    if ((ka == VALUE_REAL && kb == VALUE_INT32) || (ka == VALUE_INT32 && kb == VALUE_REAL)) {
        // Both sides are narrowed to float first, so the int32 16777217 and the real 16777216.0
        // come out equal even with epsilon 0.
        float x = ka == VALUE_REAL ? static_cast<float>(a->val) : static_cast<float>(a->v32);
        float y = kb == VALUE_REAL ? static_cast<float>(b->val) : static_cast<float>(b->v32);
        float d = x - y;
        return epsilon >= std::fabs(static_cast<double>(d)) ? 0 : SignOf(d);
    }
    if ((ka == VALUE_REAL && kb == VALUE_INT64) || (ka == VALUE_INT64 && kb == VALUE_REAL)) {
        double x = ka == VALUE_REAL ? a->val : static_cast<double>(a->v64);
        double y = kb == VALUE_REAL ? b->val : static_cast<double>(b->v64);
        return WithEpsilon(x - y, epsilon);
    }
    // Against an integer a boolean is cut to its whole part and no tolerance applies: a payload of
    // 0.9 counts as 0 and sorts before 1.
    if (ka == VALUE_BOOL && kb == VALUE_INT32) return SignOf64(static_cast<int64_t>(std::trunc(a->val)), b->v32);
    if (ka == VALUE_INT32 && kb == VALUE_BOOL) return SignOf64(a->v32, static_cast<int64_t>(std::trunc(b->val)));
    if (ka == VALUE_BOOL && kb == VALUE_INT64) return SignOf64(static_cast<int64_t>(std::trunc(a->val)), b->v64);
    if (ka == VALUE_INT64 && kb == VALUE_BOOL) return SignOf64(a->v64, static_cast<int64_t>(std::trunc(b->val)));
    if ((ka == VALUE_INT32 || ka == VALUE_INT64) && (kb == VALUE_INT32 || kb == VALUE_INT64)) {
        int64_t x = ka == VALUE_INT32 ? a->v32 : a->v64;
        int64_t y = kb == VALUE_INT32 ? b->v32 : b->v64;
        return SignOf64(x, y);
    }
    if (ka == VALUE_STRING && kb == VALUE_STRING) return CompareTexts(a, b);
    if (ka == VALUE_STRING || kb == VALUE_STRING) {
        // The text is parsed as the other side's kind and the operand order is kept: "5" against 7
        // gives -1, 7 against "5" gives 1. A failed parse gives 1 whichever side the text is on.
        const bool textFirst = ka == VALUE_STRING;
        RValue* text = textFirst ? a : b;
        RValue* number = textFirst ? b : a;
        const uint32_t kn = RValue_Kind(number);
        bool failed = false;
        if (kn == VALUE_REAL) {
            double parsed = String_ToReal(TextOf(text), report, &failed);
            if (failed) return 1;
            return textFirst ? ExactDifference(parsed, number->val) : ExactDifference(number->val, parsed);
        }
        if (kn == VALUE_INT32 || kn == VALUE_INT64) {
            int64_t parsed = String_ToInt64(TextOf(text), report, &failed);
            if (failed) return 1;
            if (kn == VALUE_INT32) parsed = static_cast<int32_t>(parsed);
            int64_t n = kn == VALUE_INT32 ? number->v32 : number->v64;
            return textFirst ? SignOf64(parsed, n) : SignOf64(n, parsed);
        }
        if (kn == VALUE_BOOL) {
            bool parsed = String_ToBool(TextOf(text), report, &failed);
            if (failed) return 1;
            int64_t n = static_cast<int64_t>(std::trunc(number->val));
            return textFirst ? SignOf64(parsed ? 1 : 0, n) : SignOf64(n, parsed ? 1 : 0);
        }
        return ka == VALUE_REAL ? -1 : 1;
    }
    // Arrays are equal by identity, so two separate arrays with the same elements give 1.
    if (ka == VALUE_ARRAY && kb == VALUE_ARRAY) return (a->pArray && a->pArray == b->pArray) ? 0 : 1;
    if ((ka == VALUE_ARRAY && IsNumberOrObject(kb)) || (kb == VALUE_ARRAY && IsNumberOrObject(ka))) {
        if (report) Code_RuntimeError("Illegal array use");
        return 1;
    }
    if (ka == VALUE_ARRAY && kb == VALUE_UNDEFINED) return a->pArray ? 1 : 0;
    if (ka == VALUE_UNDEFINED && kb == VALUE_ARRAY) return b->pArray ? 1 : 0;
    if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
    if ((ka == VALUE_UNDEFINED && IsNumberOrObject(kb)) || (kb == VALUE_UNDEFINED && IsNumberOrObject(ka))) return -2;
    if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT)) {
        if (a->ptr == b->ptr) return 0;
        // The casts give unrelated pointers a defined order. The lower address yields 1, so it
        // sorts after the higher one.
        return reinterpret_cast<uintptr_t>(a->ptr) < reinterpret_cast<uintptr_t>(b->ptr) ? 1 : -1;
    }
    return ka == VALUE_REAL ? -1 : 1;
}
