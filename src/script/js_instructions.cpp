/*
 * Evaluates arithmetic, bitwise, unary and comparison instructions on full script values. A
 * handler pops its operands into Operands or Unary, which own them until it returns, then converts
 * them, computes, and pushes the result at `base`, the stack position with the operands removed.
 * The stack grows downwards, so pushing subtracts from the pointer. Early exits push a placeholder
 * as well: undefined where a value is expected, false where a bool is. Conversions can run into an
 * exception; Number and Int32Of then stop without a second report.
 */
#include "script/js_instructions.h"

#include <cmath>
#include <cstring>
#include <string>

#include "script/js_convert.h"
#include "script/js_error.h"
#include "script/js_object.h"
#include "script/runtime_error.h"
#include "script/vm_exceptions.h"
#include "script/vm_internal.h"

namespace {

// The operands, taken off the stack as values; released however the handler leaves.
struct Operands {
    RValue L, R;
    uint8_t* base;
    Operands(uint32_t word, uint8_t* sp) {
        // The right operand is on top, so it comes off first, with the word's first type; the left
        // one below it has the second type.
        uint8_t* next = VM_PopTyped(&R, VM_Type1(word), sp);
        base = VM_PopTyped(&L, VM_Type2(word), next);
    }
    ~Operands() {
        RValue_Free(&L);
        RValue_Free(&R);
    }
    // Copying is barred because two copies would release the same values.
    Operands(const Operands&) = delete;
    Operands& operator=(const Operands&) = delete;
};

struct Unary {
    RValue v;
    uint8_t* base;
    Unary(uint32_t word, uint8_t* sp) { base = VM_PopTyped(&v, VM_Type1(word), sp); }
    ~Unary() { RValue_Free(&v); }
    Unary(const Unary&) = delete;
    Unary& operator=(const Unary&) = delete;
};

// A temporary that starts as undefined, so the destructor has a valid value to free even if a
// conversion fails before writing it.
struct Temp {
    RValue v;
    Temp() { RValue_SetUndefined(&v); }
    ~Temp() { RValue_Free(&v); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

bool IsUnset(const RValue* v) { return RValue_Kind(v) == VALUE_UNSET; }

// The default case reads val without checking the kind, so the value must already be numeric.
// Number calls it only after JS_ToNumber has succeeded. Int64 values beyond 2^53 may lose
// precision.
double NumberOf(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return v->val;
    }
}

// Moves the value: its raw 16 bytes go to the stack, and the source becomes undefined so that its
// owner does not free what the stack now holds.
uint8_t* PushValue(uint8_t* base, RValue* v) {
    base -= 16;
    std::memcpy(base, v, 16);
    RValue_SetUndefined(v);
    return base;
}

uint8_t* PushReal(uint8_t* base, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return PushValue(base, &v);
}

uint8_t* PushUndefined(uint8_t* base) {
    RValue v;
    RValue_SetUndefined(&v);
    return PushValue(base, &v);
}

// Takes one VM_ENTRY instead of 16 bytes, so code that pops the result must expect a bool.
uint8_t* PushBool(uint8_t* base, bool b) {
    base -= VM_ENTRY;
    VM_Write<int32_t>(base, b ? 1 : 0);
    return base;
}

// A thrown reference error for an operand that names no variable; the result slot is kept
// so that execution going on past an uncaught throw finds a balanced stack.
bool UnsetOperands(const RValue* L, const RValue* R, const char* before, const char* after) {
    // The left side is tested first and ends the check, so two unset operands throw one exception.
    // Unary callers pass null for the right side.
    if (L && IsUnset(L)) {
        JS_ThrowReferenceError(before);
        return true;
    }
    if (R && IsUnset(R)) {
        JS_ThrowReferenceError(after);
        return true;
    }
    return false;
}

// ToNumber of an operand; false (after the report) when it failed or an exception unwinds.
bool Number(VMExecState* st, RValue* v, double* out, const char* text) {
    Temp n;
    const int status = JS_ToNumber(&n.v, v, false);
    if (status == JS_UNWINDING) return false;
    if (status != JS_OK) {
        VM_Error(st, "%s", text);
        return false;
    }
    *out = NumberOf(&n.v);
    return true;
}

// The result is read straight from val, so both conversions have to deliver a real. Signedness
// shows in the number: -1 stays -1 as Int32 but becomes 4294967295 as Uint32.
bool Int32Of(VMExecState* st, RValue* v, bool isUnsigned, double* out, const char* text) {
    Temp n;
    const int status = isUnsigned ? JS_ToUint32(&n.v, v) : JS_ToInt32(&n.v, v);
    if (status == JS_UNWINDING) return false;
    if (status != JS_OK) {
        VM_Error(st, "%s", text);
        return false;
    }
    *out = n.v.val;
    return true;
}

enum class Arith { Sub, Mul, Div, Mod };

// Shared body of subtraction, multiplication, division and remainder; `op` picks the messages and
// the final operation.
uint8_t* Arithmetic(uint32_t word, uint8_t* sp, VMExecState* st, Arith op) {
    Operands o(word, sp);
    const char* before = op == Arith::Sub ? "could not find variable before '-'"
                         : op == Arith::Mul ? "could not find lhs variable on multiply"
                         : op == Arith::Div ? "could not find lhs variable on div"
                                            : "could not find lhs variable on mod";
    const char* after = op == Arith::Sub ? "could not find variable after '-'" : before;
    if (UnsetOperands(&o.L, &o.R, before, after)) return PushUndefined(o.base);
    const char* lText = op == Arith::Sub   ? "Could not convert left-hand-side of subtraction operator to a number"
                        : op == Arith::Mod ? "Could not convert left-hand-side of '%' operator to a number"
                                           : "Could not convert left-hand-side of '*' operator to a number";
    const char* rText = op == Arith::Sub   ? "Could not convert right-hand-side of subtraction operator to a number"
                        : op == Arith::Mod ? "Could not convert right-hand-side of '%' operator to a number"
                                           : "Could not convert right-hand-side of '*' operator to a number";
    double a = 0, b = 0;
    // The left operand is converted first, and if that fails the right one's conversion does not
    // run.
    if (!Number(st, &o.L, &a, lText) || !Number(st, &o.R, &b, rText)) return PushUndefined(o.base);
    double r = 0;
    switch (op) {
    case Arith::Sub: r = a - b; break;
    case Arith::Mul: r = a * b; break;
    // Floating-point division, so a zero divisor raises no error: 1 / 0 gives infinity and 0 / 0
    // gives NaN.
    case Arith::Div: r = a / b; break;
    // The result takes the sign of the dividend: -5 % 3 gives -2.
    case Arith::Mod: r = std::fmod(a, b); break;
    }
    return PushReal(o.base, r);
}

enum class Bits { And, Or, Xor, Shl, ShrSigned, ShrUnsigned };

// Shared body of the bitwise and shift instructions: both operands become 32-bit integers, and the
// result goes back on the stack as a real.
uint8_t* Bitwise(uint32_t word, uint8_t* sp, VMExecState* st, Bits op) {
    Operands o(word, sp);
    const char* sym = op == Bits::And ? "&" : op == Bits::Or ? "|" : op == Bits::Xor ? "^" : op == Bits::Shl ? "<<" : ">>";
    const std::string before = std::string("could not find variable before '") + sym + "'";
    const std::string after = std::string("could not find variable after '") + sym + "'";
    if (UnsetOperands(&o.L, &o.R, before.c_str(), after.c_str())) return PushUndefined(o.base);
    const char* name = op == Bits::And ? "DoAdd" : op == Bits::Xor ? "DoXor" : "DoOr";
    const char* suffix = op == Bits::ShrUnsigned ? " #1" : op == Bits::ShrSigned ? " #2" : "";
    const std::string lText = std::string(name) + " - could not convert lhs expr to a number" + suffix;
    const std::string rText = std::string(name) + " - could not convert rhs expr to a number" + suffix;
    double a = 0, b = 0;
    // The left operand is unsigned only for the unsigned right shift, while the shift count is
    // unsigned for both right shifts.
    if (!Int32Of(st, &o.L, op == Bits::ShrUnsigned, &a, lText.c_str()) ||
        !Int32Of(st, &o.R, op == Bits::ShrUnsigned || op == Bits::ShrSigned, &b, rText.c_str()))
        return PushUndefined(o.base);
    // The step through int64 matters for unsigned inputs: 4294967295 does not fit an int32, and
    // converting it directly from a double would be undefined. Through int64 it wraps to -1.
    const int32_t x = static_cast<int32_t>(static_cast<int64_t>(a));
    const uint32_t ux = static_cast<uint32_t>(static_cast<int64_t>(a));
    // Only the low five bits of the count are used, so shifting by 33 shifts by 1. A C++ shift by
    // 32 or more would be undefined.
    const uint32_t count = static_cast<uint32_t>(static_cast<int64_t>(b)) & 31u;
    const int32_t y = static_cast<int32_t>(static_cast<int64_t>(b));
    double r = 0;
    switch (op) {
    case Bits::And: r = x & y; break;
    case Bits::Or: r = x | y; break;
    case Bits::Xor: r = x ^ y; break;
    // Shifts the unsigned form to avoid signed overflow, then reads the bits as signed: 1 << 31
    // gives -2147483648.
    case Bits::Shl: r = static_cast<int32_t>(ux << count); break;
    case Bits::ShrSigned: r = x >> count; break;
    // With -8 on the left and a count of 1, the signed shift gives -4. Here the operand is
    // 4294967288 and the result 2147483644.
    case Bits::ShrUnsigned: r = static_cast<double>(ux >> count); break;
    }
    return PushReal(o.base, r);
}

}  // namespace

// Adds or concatenates. Both operands are reduced to primitives before the choice is made, left
// first, since an object may turn out to be text.
uint8_t* JS_DoAdd(uint32_t word, uint8_t* sp, VMExecState* st) {
    Operands o(word, sp);
    if (UnsetOperands(&o.L, &o.R, "could not find variable before '+' operator",
                      "could not find variable after '+' operator"))
        return PushUndefined(o.base);
    Temp pl, pr;
    int status = F_JS_ToPrimitive(&pl.v, &o.L, JS_HINT_DEFAULT);
    if (status == JS_UNWINDING) return PushUndefined(o.base);
    if (status != JS_OK) {
        VM_Error(st, "Could not convert left-hand-side of add operator to a primitive");
        return PushUndefined(o.base);
    }
    status = F_JS_ToPrimitive(&pr.v, &o.R, JS_HINT_DEFAULT);
    if (status == JS_UNWINDING) return PushUndefined(o.base);
    if (status != JS_OK) {
        VM_Error(st, "Could not convert right-hand-side of add operator to a primitive");
        return PushUndefined(o.base);
    }
    // One string is enough to make this a concatenation: "1" + 2 gives "12", while 1 + 2 goes on
    // to the numeric path and gives 3. The test looks at the primitives, not the original
    // operands.
    if (RValue_Kind(&pl.v) == VALUE_STRING || RValue_Kind(&pr.v) == VALUE_STRING) {
        Temp sl, sr;
        if (JS_ToString(&sl.v, &pl.v) != JS_OK || JS_ToString(&sr.v, &pr.v) != JS_OK) return PushUndefined(o.base);
        const std::string joined = std::string(RValue_StringText(&sl.v)) + RValue_StringText(&sr.v);
        RValue v;
        RValue_SetUndefined(&v);
        RValue_InitString(&v, joined.c_str());
        // PushValue takes over the string, so v needs no release here.
        return PushValue(o.base, &v);
    }
    double a = 0, b = 0;
    if (!Number(st, &pl.v, &a, "Could not convert left-hand-side of add operator to a number") ||
        !Number(st, &pr.v, &b, "Could not convert right-hand-side of add operator to a number"))
        return PushUndefined(o.base);
    return PushReal(o.base, a + b);
}

uint8_t* JS_DoSub(uint32_t word, uint8_t* sp, VMExecState* st) { return Arithmetic(word, sp, st, Arith::Sub); }
uint8_t* JS_DoMul(uint32_t word, uint8_t* sp, VMExecState* st) { return Arithmetic(word, sp, st, Arith::Mul); }
uint8_t* JS_DoDiv(uint32_t word, uint8_t* sp, VMExecState* st) { return Arithmetic(word, sp, st, Arith::Div); }
uint8_t* JS_DoMod(uint32_t word, uint8_t* sp, VMExecState* st) { return Arithmetic(word, sp, st, Arith::Mod); }
uint8_t* JS_DoAnd(uint32_t word, uint8_t* sp, VMExecState* st) { return Bitwise(word, sp, st, Bits::And); }
uint8_t* JS_DoOr(uint32_t word, uint8_t* sp, VMExecState* st) { return Bitwise(word, sp, st, Bits::Or); }
uint8_t* JS_DoXor(uint32_t word, uint8_t* sp, VMExecState* st) { return Bitwise(word, sp, st, Bits::Xor); }
uint8_t* JS_DoShl(uint32_t word, uint8_t* sp, VMExecState* st) { return Bitwise(word, sp, st, Bits::Shl); }
uint8_t* JS_DoShr(uint32_t word, uint8_t* sp, VMExecState* st) {
    // One bit of the instruction word tells the two right shifts apart; they share this handler.
    return Bitwise(word, sp, st, (word & VM_SHR_CLEAR_TOP_BIT) ? Bits::ShrUnsigned : Bits::ShrSigned);
}

uint8_t* JS_DoNeg(uint32_t word, uint8_t* sp, VMExecState* st) {
    Unary u(word, sp);
    if (UnsetOperands(&u.v, nullptr, "could not find lhs variable in unary-", nullptr)) return PushUndefined(u.base);
    double d = 0;
    if (!Number(st, &u.v, &d, "Unary - could not convert expr to a number")) return PushUndefined(u.base);
    // Negating the double keeps the sign of zero: 0 becomes -0, which 0 - d would not give.
    return PushReal(u.base, -d);
}

uint8_t* JS_DoNot(uint32_t word, uint8_t* sp, VMExecState* st) {
    Unary u(word, sp);
    // Mode 1 is the logical "!" and pushes a bool entry; other modes are the bitwise "~" and push
    // a 16-byte value, so the result size depends on the word. For example, ~5 gives -6.
    if (((word >> 8) & 0x0F) == 1) return PushBool(u.base, !JS_ToBoolean(&u.v));
    double d = 0;
    if (!Int32Of(st, &u.v, false, &d, "Unary ~ could not convert expr to a number")) return PushUndefined(u.base);
    return PushReal(u.base, ~static_cast<int32_t>(static_cast<int64_t>(d)));
}

// Replaces the operand with its numeric value, on the same path as JS_DoNeg but without the sign
// change.
uint8_t* JS_DoConv(uint32_t word, uint8_t* sp, VMExecState* st) {
    Unary u(word, sp);
    if (UnsetOperands(&u.v, nullptr, "could not find lhs variable on conv", nullptr)) return PushUndefined(u.base);
    double d = 0;
    if (!Number(st, &u.v, &d, "DoConv - could not convert expr to a number")) return PushUndefined(u.base);
    return PushReal(u.base, d);
}

// The comparison kind comes from bits 8 to 11 of the word and selects one of four groups:
// relational, "in", loose equality and strict equality. Whichever runs, the result is a bool
// entry.
uint8_t* JS_DoSet(uint32_t word, uint8_t* sp, VMExecState* st) {
    const int kind = static_cast<int>((word >> 8) & 0x0F);
    Operands o(word, sp);
    // All four relations come from a single less-than test: 7 is L < R, 8 is R < L, 9 is not R <
    // L, and 10 is not L < R. For 3 <= 3, kind 9 asks whether 3 < 3, gets false and pushes true.
    if (kind >= 7 && kind <= 10) {
        if (UnsetOperands(&o.L, &o.R, "could not find lhs variable on assignment",
                          "could not find lhs variable on assignment"))
            return PushBool(o.base, false);
        Temp out;
        const bool swapped = kind == 8 || kind == 9;
        // The last argument says whether the operands are passed in source order, like LeftFirst
        // in the ECMAScript algorithm.
        const int status = swapped ? JS_RelationalCompare(&out.v, &o.R, &o.L, false)
                                   : JS_RelationalCompare(&out.v, &o.L, &o.R, true);
        // An undefined outcome means the operands have no order, as with NaN. It has to be caught
        // before the negation below, or NaN >= 1 would come out true.
        if (status != JS_OK || RValue_Kind(&out.v) == VALUE_UNDEFINED) return PushBool(o.base, false);
        const bool less = out.v.val != 0.0;
        return PushBool(o.base, (kind == 7 || kind == 8) ? less : !less);
    }
    if (kind == 11) {
        if (UnsetOperands(&o.L, &o.R, "could not find variable before 'in'", "could not find variable after 'in'"))
            return PushBool(o.base, false);
        // The right side is checked before the left is converted, so a wrong right operand is
        // reported without running that conversion.
        if (RValue_Kind(&o.R) != VALUE_OBJECT || !o.R.pObj) {
            VM_Error(st, "right-hand side of in operator must be an object");
            return PushBool(o.base, false);
        }
        Temp name;
        const int status = JS_ToString(&name.v, &o.L);
        if (status == JS_UNWINDING) return PushBool(o.base, false);
        if (status != JS_OK) {
            VM_Error(st, "could not convert left-hand side of in operator to a string");
            return PushBool(o.base, false);
        }
        RValue found;
        JS_Get(o.R.pObj, &found, RValue_StringText(&name.v));
        // Presence is tested against unset, not undefined, so a property that holds undefined
        // still counts as found.
        return PushBool(o.base, RValue_Kind(&found) != VALUE_UNSET);
    }
    if (kind == 12 || kind == 13) {
        if (UnsetOperands(&o.L, &o.R, "could not find variable before comparison",
                          "could not find variable after comparison"))
            return PushBool(o.base, false);
        Temp out;
        // A failed comparison gives false for both kinds, because this exit comes before the
        // negation for 13.
        if (JS_AbstractEquals(&out.v, &o.L, &o.R) != JS_OK) return PushBool(o.base, false);
        const bool equal = out.v.val != 0.0;
        return PushBool(o.base, kind == 12 ? equal : !equal);
    }
    if (UnsetOperands(&o.L, &o.R, "could not find variable before '==='/'!=='",
                      "could not find variable after '==='/'!=='"))
        return PushBool(o.base, false);
    // Strict equality converts nothing and returns no status. Kind 14 takes the answer as it is;
    // the remaining kind, 15, negates it.
    const bool equal = JS_StrictEquals(&o.L, &o.R);
    return PushBool(o.base, kind == 14 ? equal : !equal);
}
