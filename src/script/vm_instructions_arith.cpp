// Arithmetic, comparison and conversion instructions in their typed modes.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/js_instructions.h"
#include "script/runtime_error.h"
#include "script/vm_internal.h"

namespace {

// An operand by its effective type.
enum class T : uint8_t { D, F, I, L, B, S };

struct Operand {
    T t;
    double d;
    int64_t l;
    int32_t i;
    RefString* s;
};

// Wording of a kind error. For an array, Normal gives "DoSub :1: illegal array use", Shl gives
// "DoShl :: illegal array use" for the right operand and the numbered form for the left, and Mul
// prints the bare text without the instruction name.
enum class Err { Normal, Shl, Mul };

// Reports the kind error of a variable operand (`which` 1 for R, 2 for L). False when the
// operand cannot be used.
bool KindError(VMExecState* st, const char* name, int which, Err style, const char* what, const char* mulText) {
    if (style == Err::Mul) {
        VM_Error(st, "%s", mulText);
    } else if (style == Err::Shl && which == 1) {
        VM_Error(st, "%s :: %s", name, what);
    } else {
        VM_Error(st, "%s :%d: %s", name, which, what);
    }
    return false;
}

// Reads the entry at p of declared type `type`. False after a reported error.
bool Read(VMExecState* st, int type, const uint8_t* p, Operand* o, const char* name, int which, Err style) {
    o->s = nullptr;
    switch (type) {
    case 0: o->t = T::D; o->d = VM_Read<double>(p); return true;
    // Floats are widened into `d`, so code that accepts both F and D can read the one field.
    case 1: o->t = T::F; o->d = VM_Read<float>(p); return true;
    case 2: case 15: o->t = T::I; o->i = VM_Read<int32_t>(p); return true;
    case 3: o->t = T::L; o->l = VM_Read<int64_t>(p); return true;
    // Any nonzero bool becomes 1, so a stored 7 compares equal to a stored 1 and the bit
    // operations see a single bit.
    case 4: o->t = T::B; o->i = VM_Read<int32_t>(p) != 0 ? 1 : 0; return true;
    // The pointer is borrowed: no reference is taken, and the stack entry remains the owner until
    // ReleaseEntries runs. It may be null, which is why text is fetched through TextOf.
    case 6: case 7: o->t = T::S; o->s = VM_Read<RefString*>(p); return true;
    case 5: {
        RValue v;
        // A bytewise copy takes no reference on a string it contains, so `v` must not be freed
        // here; the stack entry still owns the payload.
        std::memcpy(&v, p, 16);
        switch (RValue_Kind(&v)) {
        // A bool held in a variable is read as a double, while a declared bool (type 4) is read as
        // B. So a variable holding true plus 1 gives 2, but a type 4 bool fails IsNum and ends in
        // an execution error in the arithmetic instructions.
        case VALUE_REAL: case VALUE_BOOL: o->t = T::D; o->d = v.val; return true;
        case VALUE_STRING: o->t = T::S; o->s = v.pRefString; return true;
        case VALUE_INT32: o->t = T::I; o->i = v.v32; return true;
        case VALUE_INT64: o->t = T::L; o->l = v.v64; return true;
        case VALUE_ARRAY: return KindError(st, name, which, style, "illegal array use", "illegal array use");
        case VALUE_PTR: return KindError(st, name, which, style, "illegal pointer use", "illegal pointer use");
        case VALUE_UNDEFINED: return KindError(st, name, which, style, "undefined value", "undefined value");
        default: return KindError(st, name, which, style, "Malformed variable", "Variable is malformed");
        }
    }
    default:
        VM_Error(st, "%s :: Execution Error", name);
        return false;
    }
}

// Turns a null string or null text into "", so strcmp, std::string and the parsers get a valid
// pointer.
const char* TextOf(const RefString* s) { return s && s->text ? s->text : ""; }

// A text an instruction has taken off the stack. Once the instruction runs, the release by
// the stack's shape no longer counts the entry, so a conversion that raises an error must
// still let go of it on the way out.
struct TextHold {
    // One owned reference, or null for nothing to release. To pass the reference on, set this to
    // null, as DoConv does when the string itself becomes the result.
    RefString* s;
    ~TextHold() {
        if (s) RefString_Release(s);
    }
};

// Releases what the two stack entries own.
void ReleaseEntries(int t1, uint8_t* r, int t2, uint8_t* l) {
    // Works from the declared types and the raw stack bytes, not from Operand, so a text that
    // StringToNumber has turned into a double is still released. String slots are not cleared, so
    // each path may call this just once; any borrowed Operand.s is unusable afterwards.
    if (t1 == 5) RValue_Free(VM_Var(r));
    else if ((t1 == 6 || t1 == 7) && VM_Read<RefString*>(r)) RefString_Release(VM_Read<RefString*>(r));
    if (t2 == 5) RValue_Free(VM_Var(l));
    else if ((t2 == 6 || t2 == 7) && VM_Read<RefString*>(l)) RefString_Release(VM_Read<RefString*>(l));
}

// The result form of a declared pair: writes `res` at the top after popping both operands.
uint8_t* PushResult(int t1, int t2, uint8_t* base, const Operand& res, bool intPair) {
    // The stack grows towards lower addresses: `base` arrives pointing past both operands and each
    // branch moves it down by the size of what it writes. The declared types, not only the
    // result's type, pick the form, and one variable operand is enough to make the result a
    // 16-byte variable.
    if (t1 == 5 || t2 == 5) {
        base -= 16;
        RValue* v = VM_Var(base);
        v->flags = 0;
        switch (res.t) {
        // Storing the zero-extended value through v64 keeps old stack bytes out of the upper half.
        // For -1 it holds 0x00000000FFFFFFFF.
        case T::I: v->v32 = res.i; v->v64 = static_cast<uint32_t>(res.i); v->v32 = res.i; v->kind = VALUE_INT32; break;
        case T::L: v->v64 = res.l; v->kind = VALUE_INT64; break;
        case T::S: v->pRefString = res.s; v->kind = VALUE_STRING; break;
        case T::B: v->val = res.i ? 1.0 : 0.0; v->kind = VALUE_BOOL; break;
        default: v->val = res.d; v->kind = VALUE_REAL; break;
        }
        return base;
    }
    // An int32 result stays an int32 entry only if both operands were declared type 2 or the
    // compute step asked for it. Otherwise it falls through to the last branch: types 2 and 15
    // holding 3 and 4 add up to a pushed double 7.0.
    if (res.t == T::I && intPair) {
        base -= VM_ENTRY;
        VM_Write<int32_t>(base, res.i);
        return base;
    }
    // The reference in `res.s` moves to the stack entry, so the compute step must supply one that
    // it owns.
    if (res.t == T::S) {
        base -= 8;
        VM_Write<RefString*>(base, res.s);
        return base;
    }
    if (res.t == T::B) {
        base -= VM_ENTRY;
        VM_Write<int32_t>(base, res.i);
        return base;
    }
    // Two declared floats are computed in double and narrowed here. A float paired with a double
    // skips this branch and keeps the 8-byte double.
    if (t1 == 1 && t2 == 1 && (res.t == T::D || res.t == T::F)) {
        base -= VM_ENTRY;
        VM_Write<float>(base, static_cast<float>(res.d));
        return base;
    }
    if (res.t == T::L) {
        base -= 8;
        VM_Write<int64_t>(base, res.l);
        return base;
    }
    base -= 8;
    VM_Write<double>(base, res.t == T::I ? static_cast<double>(res.i) : res.d);
    return base;
}

bool IsNum(T t) { return t == T::D || t == T::F || t == T::I || t == T::L; }
bool IsReal(T t) { return t == T::D || t == T::F; }
// Must not be given a text operand, since S would fall into the int32 case. An int64 beyond 2^53
// can lose its low digits.
double AsD(const Operand& o) {
    return IsReal(o.t) ? o.d : o.t == T::L ? static_cast<double>(o.l) : static_cast<double>(o.i);
}
int64_t AsL(const Operand& o) { return o.t == T::L ? o.l : IsReal(o.t) ? VM_TruncToI64(o.d) : o.i; }

// The Make helpers value-initialise the operand, so the unused fields are zero and `s` is null.
Operand MakeD(double d) { Operand o{}; o.t = T::D; o.d = d; return o; }
Operand MakeI(int32_t i) { Operand o{}; o.t = T::I; o.i = i; return o; }
Operand MakeL(int64_t l) { Operand o{}; o.t = T::L; o.l = l; return o; }
Operand MakeB(int32_t b) { Operand o{}; o.t = T::B; o.i = b; return o; }
Operand MakeS(RefString* s) { Operand o{}; o.t = T::S; o.s = s; return o; }

// The sums run in unsigned types because signed overflow is undefined in C++. 2147483647 + 1 wraps
// to -2147483648.
int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t WrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t WrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Quotient and remainder that never trap (the lowest value by -1 wraps).
int32_t Div32(int32_t a, int32_t b) { return b == -1 ? WrapSub(0, a) : a / b; }
// Only the divisor -1 is special here. A zero divisor has to be ruled out before the call.
int64_t Div64(int64_t a, int64_t b) { return b == -1 ? WrapSub(int64_t{0}, a) : a / b; }
// The result for -1 is 0 for every dividend, so it is returned directly; computing the lowest
// value % -1 would be undefined behaviour.
int32_t Mod32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
int64_t Mod64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// Promotion of two numbers for add, sub, mul: a double wins, then int64, then int32.
enum class Arith { Add, Sub, Mul };
// Both operands must have passed IsNum, since the last line reads `i` from each without a check.
// Integers wrap within the chosen width: 65536 * 65536 is 0 for two int32 values but 4294967296 as
// soon as one of them is an int64.
Operand Promote(Arith op, const Operand& l, const Operand& r) {
    if (IsReal(l.t) || IsReal(r.t)) {
        const double a = AsD(l), b = AsD(r);
        return MakeD(op == Arith::Add ? a + b : op == Arith::Sub ? a - b : a * b);
    }
    if (l.t == T::L || r.t == T::L) {
        const int64_t a = AsL(l), b = AsL(r);
        return MakeL(op == Arith::Add ? WrapAdd(a, b) : op == Arith::Sub ? WrapSub(a, b) : WrapMul(a, b));
    }
    return MakeI(op == Arith::Add ? WrapAdd(l.i, r.i) : op == Arith::Sub ? WrapSub(l.i, r.i) : WrapMul(l.i, r.i));
}

// A text operand of the numeric instructions becomes a double; false after the reports.
bool StringToNumber(VMExecState* st, Operand* o, const char* name, int which, bool colons) {
    // Everything that is not text passes through unchanged, bools included, so true does not mean
    // "is a number". Callers test the type again afterwards.
    if (o->t != T::S) return true;
    double d = 0.0;
    if (!String_ParseReal(TextOf(o->s), &d)) {
        Code_RuntimeError("unable to convert string \"%s\" to float", TextOf(o->s));
        if (colons) VM_Error(st, "%s :: Execution Engine - Cannot operate on string type", name);
        else VM_Error(st, "%s :%d: Execution Engine - Cannot operate on string type", name, which);
        return false;
    }
    // Only the operand changes. The string reference stays with the stack entry, or with the
    // TextHold in the unary instructions, and is released there.
    o->t = T::D;
    o->d = d;
    return true;
}

// Common frame of the binary instructions: reads both operands, computes, releases them and
// pushes the result in the declared form.
template <typename Compute>
uint8_t* Binary(uint32_t word, uint8_t* sp, VMExecState* st, const char* name, Err style, Compute compute) {
    // The right operand is on top at `sp` and the left one lies above it in memory. `base` is the
    // stack pointer with both popped; it is returned as it stands after a failure, so in that case
    // no result is pushed.
    const int t1 = VM_Type1(word), t2 = VM_Type2(word);
    uint8_t* r = sp;
    uint8_t* l = sp + VM_StackSize(t1);
    uint8_t* base = l + VM_StackSize(t2);
    Operand R, L;
    Operand res{};
    bool intPair = false;
    bool ok = false;
    try {
        // The short circuit fixes the order of reports: a bad right operand is reported and the
        // left one is then not read. `compute` runs only when both operands are usable.
        ok = Read(st, t1, r, &R, name, 1, style) && Read(st, t2, l, &L, name, 2, style) &&
             compute(L, R, &res, &intPair);
    } catch (...) {
        // The operands are this instruction's own: whoever catches resumes below them.
        ReleaseEntries(t1, r, t2, l);
        throw;
    }
    // The release must come after `compute`, which borrows the operand strings, and before
    // PushResult, which writes over the same stack bytes. For the same reason a text result must
    // be a new string and not one of the operands.
    ReleaseEntries(t1, r, t2, l);
    if (!ok) return base;
    return PushResult(t1, t2, base, res, intPair || (t1 == 2 && t2 == 2));
}

// Bools are left out on purpose of type checks: a B next to an integer does not count as an
// integer pair.
bool IsInt(T t) { return t == T::I || t == T::L; }

}  // namespace

uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    // Object-model words are handed on with `sp` unchanged, before anything is read or released,
    // so the other handler finds both operands in place. The other instructions that make this
    // test follow the same rule.
    if (JS_IsObjectModelWord(word)) return JS_DoAdd(word, sp, st);
    return Binary(word, sp, st, "DoAdd", Err::Normal, [&](Operand& L, Operand& R, Operand* res, bool* intPair) {
        if (IsNum(L.t) && IsNum(R.t)) {
            *res = Promote(Arith::Add, L, R);
            return true;
        }
        if (IsNum(L.t) && R.t == T::S) {
            // With a number on the left and text on the right, the left type decides how the text
            // is parsed. A real left operand adds only the int32 part of the parsed value: 1.5
            // plus a text that parses as 2.9 gives 3.5.
            if (IsReal(L.t)) {
                const double v = String_ToReal(TextOf(R.s), true, nullptr);
                *res = MakeD(L.d + VM_TruncToI32(v));
            } else if (L.t == T::I) {
                // The text is parsed as int64 and then cut to its low 32 bits, so 4294967297 adds
                // 1. Setting intPair makes PushResult write an int32 entry even though one operand
                // was declared as a string.
                const int64_t v = String_ToInt64(TextOf(R.s), true, nullptr);
                *res = MakeI(WrapAdd(L.i, static_cast<int32_t>(static_cast<uint32_t>(v))));
                *intPair = true;
            } else {
                *res = MakeL(WrapAdd(L.l, String_ToInt64(TextOf(R.s), true, nullptr)));
            }
            return true;
        }
        // Text joins only with text. A text on the left with a number on the right matches none of
        // the branches and reports an error.
        if (L.t == T::S && R.t == T::S) {
            // A null string counts as length 0, which also skips its memcpy below.
            const int ln = L.s && L.s->text ? L.s->length : 0;
            const int rn = R.s && R.s->text ? R.s->length : 0;
            // The sum is taken in 64 bits because two int lengths could overflow before the
            // comparison: 0x40000000 twice is already 0x80000000. The limit also leaves room for
            // the index of the terminator.
            if (static_cast<int64_t>(ln) + rn > 0x7FFFFFF0) {
                VM_Error(st, "DoAdd :: Execution Error");
                return false;
            }
            // A fresh string is needed because Binary releases both operands after this step. Its
            // reference goes to the result entry.
            RefString* joined = RefString_CreateWithLength(ln + rn);
            if (!joined || !joined->text) {
                VM_Error(st, "DoAdd :: Execution Error");
                return false;
            }
            if (ln) std::memcpy(joined->text, L.s->text, static_cast<size_t>(ln));
            if (rn) std::memcpy(joined->text + ln, R.s->text, static_cast<size_t>(rn));
            joined->text[ln + rn] = '\0';
            *res = MakeS(joined);
            return true;
        }
        VM_Error(st, "DoAdd :: Execution Error");
        return false;
    });
}

uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoSub(word, sp, st);
    return Binary(word, sp, st, "DoSub", Err::Normal, [&](Operand& L, Operand& R, Operand* res, bool*) {
        // Text on either side is converted to a double, so "5" - "3" gives 2.0. The right operand
        // goes first, and if it fails the left one is not tried.
        if (!StringToNumber(st, &R, "DoSub", 1, false) || !StringToNumber(st, &L, "DoSub", 2, false)) return false;
        if (IsNum(L.t) && IsNum(R.t)) {
            *res = Promote(Arith::Sub, L, R);
            return true;
        }
        VM_Error(st, "DoSub:: Execution Error");
        return false;
    });
}

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoMul(word, sp, st);
    return Binary(word, sp, st, "DoMul", Err::Mul, [&](Operand& L, Operand& R, Operand* res, bool*) {
        if (IsNum(L.t) && IsNum(R.t)) {
            *res = Promote(Arith::Mul, L, R);
            return true;
        }
        // A number times a text repeats the text: 3 * "ab" gives "ababab", and 2.7 counts as 2. A
        // count of zero or less gives an empty text. The number has to be on the left, and an
        // int64 count is not accepted.
        if ((IsReal(L.t) || L.t == T::I) && R.t == T::S) {
            const int64_t n = IsReal(L.t) ? VM_TruncToI64(L.d) : L.i;
            const std::string unit = TextOf(R.s);
            std::string text;
            if (n > 0 && !unit.empty()) {
                // The product is tested in double because the int64 product could overflow for a
                // huge count. It caps the result at 0x3FFFFFFF bytes before any memory is
                // reserved.
                if (static_cast<double>(n) * unit.size() > 0x3FFFFFFF) {
                    VM_Error(st, "DoMul :: Execution Error");
                    return false;
                }
                text.reserve(static_cast<size_t>(n) * unit.size());
                for (int64_t i = 0; i < n; ++i) text += unit;
            }
            *res = MakeS(RefString_Create(text.c_str()));
            return true;
        }
        VM_Error(st, "DoMul :: Execution Error");
        return false;
    });
}

uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoDiv(word, sp, st);
    return Binary(word, sp, st, "DoDiv", Err::Normal, [&](Operand& L, Operand& R, Operand* res, bool*) {
        if (!StringToNumber(st, &R, "DoDiv", 1, true) || !StringToNumber(st, &L, "DoDiv", 2, true)) return false;
        if (!IsNum(L.t) || !IsNum(R.t)) {
            VM_Error(st, "DoDiv :: Execution Error");
            return false;
        }
        // If either side is real, there is no zero test and the floating-point rules apply: 1.0 /
        // 0 is infinity. Converted text is real too, so "10" / "4" gives 2.5.
        if (IsReal(L.t) || IsReal(R.t)) {
            *res = MakeD(AsD(L) / AsD(R));
            return true;
        }
        // Only integer pairs get here, and the division helpers rely on this test. Their quotient
        // is cut towards zero: 7 / 2 is 3 and -7 / 2 is -3.
        if ((R.t == T::I && R.i == 0) || (R.t == T::L && R.l == 0)) {
            VM_Error(st, "DoDiv :: Divide by zero");
            return false;
        }
        if (L.t == T::I && R.t == T::I) *res = MakeI(Div32(L.i, R.i));
        else *res = MakeL(Div64(AsL(L), AsL(R)));
        return true;
    });
}

uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    // The value pushed is the whole quotient, not what is left over: 7 and 2 give 3. Reals are cut
    // to integers before dividing, so 7.9 by 2.5 is worked out as 7 / 2 and gives 3.0.
    return Binary(word, sp, st, "DoRem", Err::Normal, [&](Operand& L, Operand& R, Operand* res, bool*) {
        if (!StringToNumber(st, &R, "DoRem", 1, false) || !StringToNumber(st, &L, "DoRem", 2, false)) return false;
        if (!IsNum(L.t) || !IsNum(R.t)) {
            VM_Error(st, "DoRem :: Execution Error");
            return false;
        }
        // The divisor is tested after truncation, so a real such as 0.5 is reported as a division
        // by zero.
        const int64_t b = AsL(R);
        if (b == 0) {
            VM_Error(st, "DoRem :: Divide by zero");
            return false;
        }
        // The chain fixes the result type for each pair. A real divided by an int64 gives an
        // int64, while the other pairs with a real give a double; two int32 values stay int32, and
        // the remaining integer pairs give an int64.
        if (IsReal(L.t) && IsReal(R.t)) *res = MakeD(static_cast<double>(Div64(AsL(L), b)));
        else if (IsReal(L.t) && R.t == T::I) *res = MakeD(static_cast<double>(Div64(AsL(L), b)));
        else if (IsReal(L.t) && R.t == T::L) *res = MakeL(Div64(AsL(L), b));
        else if (L.t == T::I && IsReal(R.t)) *res = MakeD(static_cast<double>(Div32(L.i, VM_TruncToI32(R.d))));
        else if (L.t == T::I && R.t == T::I) *res = MakeI(Div32(L.i, R.i));
        else if (L.t == T::L && IsReal(R.t)) *res = MakeD(static_cast<double>(Div64(L.l, b)));
        else *res = MakeL(Div64(AsL(L), b));
        if (L.t == T::I && IsReal(R.t) && VM_TruncToI32(R.d) == 0) {
            VM_Error(st, "DoRem :: Divide by zero");
            return false;
        }
        return true;
    });
}

uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoMod(word, sp, st);
    return Binary(word, sp, st, "DoMod", Err::Normal, [&](Operand& L, Operand& R, Operand* res, bool*) {
        if (!StringToNumber(st, &R, "DoMod", 1, false) || !StringToNumber(st, &L, "DoMod", 2, false)) return false;
        if (!IsNum(L.t) || !IsNum(R.t)) {
            VM_Error(st, "DoMod :: Execution Error");
            return false;
        }
        // A real divisor closer to zero than 1e-10 counts as zero, whereas integers must be
        // exactly zero. This test also covers Mod32 and Mod64, which do not check for zero.
        if ((IsReal(R.t) && std::fabs(R.d) < 1e-10) || (R.t == T::I && R.i == 0) || (R.t == T::L && R.l == 0)) {
            VM_Error(st, "DoMod :: Divide by zero");
            return false;
        }
        // The result takes the sign of the left operand, in fmod as well as in the integer forms:
        // -7 by 3 gives -1.
        if (IsReal(L.t) || IsReal(R.t)) *res = MakeD(std::fmod(AsD(L), AsD(R)));
        else if (L.t == T::I && R.t == T::I) *res = MakeI(Mod32(L.i, R.i));
        else *res = MakeL(Mod64(AsL(L), AsL(R)));
        return true;
    });
}

namespace {

enum class Bit { And, Or, Xor };

template <typename I>
I BitOp(Bit op, I a, I b) { return op == Bit::And ? (a & b) : op == Bit::Or ? (a | b) : (a ^ b); }

uint8_t* Bitwise(uint32_t word, uint8_t* sp, VMExecState* st, const char* name, Bit op) {
    return Binary(word, sp, st, name, Err::Normal, [&](Operand& L, Operand& R, Operand* res, bool*) {
        if (!StringToNumber(st, &R, name, 1, false) || !StringToNumber(st, &L, name, 2, false)) return false;
        // One real operand moves the whole operation to int64 and the result back to double: 5.9 &
        // 3 becomes 5 & 3 and gives 1.0. Text was converted to a double above, so it takes this
        // path as well. A bool supplies its 0 or 1.
        if (IsReal(L.t) || IsReal(R.t)) {
            const int64_t a = L.t == T::B ? L.i : AsL(L), b = R.t == T::B ? R.i : AsL(R);
            *res = MakeD(static_cast<double>(BitOp(op, a, b)));
            return true;
        }
        // Two declared bools give a bool.
        if (L.t == T::B && R.t == T::B) {
            *res = MakeB(BitOp(op, L.i != 0 ? 1 : 0, R.i != 0 ? 1 : 0));
            return true;
        }
        if (L.t == T::I && R.t == T::I) {
            *res = MakeI(BitOp(op, L.i, R.i));
            return true;
        }
        // Reached for int64 pairs and int64 with int32, where the int32 is sign-extended. A bool
        // paired with an integer fails this test and is reported as an error.
        if (IsInt(L.t) && IsInt(R.t)) {
            *res = MakeL(BitOp(op, AsL(L), AsL(R)));
            return true;
        }
        VM_Error(st, "%s :: Execution Error", name);
        return false;
    });
}

uint8_t* Shift(uint32_t word, uint8_t* sp, VMExecState* st, bool left) {
    const char* name = left ? "DoShl" : "DoShr";
    // Right shifts are arithmetic. When this bit of the word is set, the single top bit of the
    // result is cleared after the shift: the int32 -8 shifted by 1 is -4, which then becomes
    // 0x7FFFFFFC.
    const bool clearTop = !left && (word & 0x8000u);
    return Binary(word, sp, st, name, left ? Err::Shl : Err::Normal, [&](Operand& L, Operand& R, Operand* res, bool*) {
        if (!StringToNumber(st, &R, name, 1, left) || !StringToNumber(st, &L, name, 2, false)) return false;
        if (!IsNum(L.t) || !IsNum(R.t)) {
            VM_Error(st, "%s :: Execution Error", name);
            return false;
        }
        auto shift64 = [&](int64_t v, int64_t count) -> int64_t {
            // Only the low 8 bits of the count are used, so 256 shifts by nothing and -1 counts as
            // 255. Counts of 64 and more are answered explicitly because shifting by the full
            // width or more is undefined in C++: 0 for a left shift, and 0 or -1 by sign for a
            // right shift.
            const unsigned c = static_cast<unsigned>(count & 0xFF);
            int64_t out;
            if (left) out = c >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) << c);
            else out = c >= 64 ? (v < 0 ? -1 : 0) : (v >> c);
            if (clearTop) out &= INT64_MAX;
            return out;
        };
        // A real left operand is shifted as an int64 and returned as a double, whatever the type
        // of the count.
        if (IsReal(L.t)) {
            *res = MakeD(static_cast<double>(shift64(VM_TruncToI64(L.d), AsL(R))));
            return true;
        }
        if (L.t == T::L || R.t == T::L) {
            *res = MakeL(shift64(AsL(L), AsL(R)));
            return true;
        }
        // An int32 value masks its count to 5 bits instead, so shifting by 33 shifts by 1, where
        // the 64-bit form would shift by 33. The count may still be real here, and in that case
        // the result becomes a double.
        const unsigned c = static_cast<unsigned>(AsL(R) & 31);
        int32_t v = left ? static_cast<int32_t>(static_cast<uint32_t>(L.i) << c) : (L.i >> c);
        if (clearTop) v &= INT32_MAX;
        if (IsReal(R.t)) *res = MakeD(v);
        else *res = MakeI(v);
        return true;
    });
}

}  // namespace

uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoAnd(word, sp, st);
    return Bitwise(word, sp, st, "DoAnd", Bit::And);
}
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoOr(word, sp, st);
    return Bitwise(word, sp, st, "DoOr", Bit::Or);
}
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoXor(word, sp, st);
    return Bitwise(word, sp, st, "DoXor", Bit::Xor);
}
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoShl(word, sp, st);
    return Shift(word, sp, st, true);
}
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoShr(word, sp, st);
    return Shift(word, sp, st, false);
}

// ---- unary -------------------------------------------------------------------------------------------
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoNeg(word, sp, st);
    const int t = VM_Type1(word);
    switch (t) {
    case 0: VM_Write<double>(sp, -VM_Read<double>(sp)); return sp;
    case 1: VM_Write<float>(sp, -VM_Read<float>(sp)); return sp;
    // A declared bool is negated as a plain int32, so 1 becomes -1. The lowest int32 wraps to
    // itself.
    case 2: case 4: case 15: VM_Write<int32_t>(sp, WrapSub(0, VM_Read<int32_t>(sp))); return sp;
    case 3: VM_Write<int64_t>(sp, WrapSub(int64_t{0}, VM_Read<int64_t>(sp))); return sp;
    case 6: case 7: {
        Operand o;
        o.t = T::S;
        o.s = VM_Read<RefString*>(sp);
        // Takes over the entry's reference, because the slot is overwritten with a double below.
        // The release happens on scope exit, after the error message has used the text, and also
        // if reporting throws.
        const TextHold hold{o.s};
        const bool ok = StringToNumber(st, &o, "DoNeg", 1, false);
        // The double fills the 8 bytes of the string pointer, so `sp` does not move. A text that
        // cannot be converted leaves 0.0 there instead of a pointer that is about to be released.
        VM_Write<double>(sp, ok ? -o.d : 0.0);
        return sp;
    }
    case 5: {
        RValue* v = VM_Var(sp);
        switch (RValue_Kind(v)) {
        // A bool variable turns into a real: true becomes -1.0.
        case VALUE_REAL: case VALUE_BOOL: RValue_SetReal(v, -v->val); return sp;
        case VALUE_INT32: v->v32 = WrapSub(0, v->v32); return sp;
        case VALUE_INT64: v->v64 = WrapSub(int64_t{0}, v->v64); return sp;
        case VALUE_STRING: {
            double d = 0.0;
            const bool ok = String_ParseReal(RValue_StringText(v), &d);
            // The text is copied because the error message needs it after the variable has been
            // freed. The entry is set to 0.0 before anything is reported, so it no longer refers
            // to the string if the report throws.
            std::string text = RValue_StringText(v);
            RValue_Free(v);
            RValue_SetReal(v, 0.0);
            if (!ok) {
                Code_RuntimeError("unable to convert string \"%s\" to float", text.c_str());
                VM_Error(st, "DoNeg :1: Execution Engine - Cannot operate on string type");
                return sp;
            }
            v->val = -d;
            return sp;
        }
        case VALUE_ARRAY: RValue_Free(v); RValue_SetUndefined(v); VM_Error(st, "DoNeg :1: illegal array use"); return sp;
        case VALUE_PTR: RValue_SetUndefined(v); VM_Error(st, "DoNeg :1: illegal pointer use"); return sp;
        case VALUE_UNDEFINED: VM_Error(st, "DoNeg :1: undefined value"); return sp;
        default: RValue_Free(v); RValue_SetUndefined(v); VM_Error(st, "DoNeg :1: Malformed variable"); return sp;
        }
    }
    default: VM_Error(st, "DoNeg :: Execution Error"); return sp;
    }
}

uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (JS_IsObjectModelWord(word)) return JS_DoNot(word, sp, st);
    const int t = VM_Type1(word);
    switch (t) {
    // Only a declared bool gets a logical not. The other types get a bitwise complement, so the
    // int32 5 becomes -6 and 1 becomes -2.
    case 4: VM_Write<int32_t>(sp, VM_Read<int32_t>(sp) == 0 ? 1 : 0); return sp;
    case 2: case 15: VM_Write<int32_t>(sp, ~VM_Read<int32_t>(sp)); return sp;
    case 3: VM_Write<int64_t>(sp, ~VM_Read<int64_t>(sp)); return sp;
    // Reals are truncated, complemented as integers and converted back: 5.7 gives -6.0. A double
    // goes through int64, a float through int32.
    case 0: VM_Write<double>(sp, static_cast<double>(~VM_TruncToI64(VM_Read<double>(sp)))); return sp;
    case 1: VM_Write<float>(sp, static_cast<float>(~VM_TruncToI32(VM_Read<float>(sp)))); return sp;
    case 6: case 7: {
        Operand o;
        o.t = T::S;
        o.s = VM_Read<RefString*>(sp);
        const TextHold hold{o.s};
        const bool ok = StringToNumber(st, &o, "DoNot", 1, false);
        VM_Write<double>(sp, ok ? static_cast<double>(~VM_TruncToI64(o.d)) : 0.0);
        return sp;
    }
    case 5: {
        RValue* v = VM_Var(sp);
        switch (RValue_Kind(v)) {
        // A bool in a variable is complemented like a real, so true gives -2.0 here, unlike the
        // declared bool above, which gives 0.
        case VALUE_REAL: case VALUE_BOOL: RValue_SetReal(v, static_cast<double>(~VM_TruncToI64(v->val))); return sp;
        case VALUE_INT32: v->v32 = ~v->v32; return sp;
        case VALUE_INT64: v->v64 = ~v->v64; return sp;
        case VALUE_STRING: {
            double d = 0.0;
            const bool ok = String_ParseReal(RValue_StringText(v), &d);
            std::string text = RValue_StringText(v);
            RValue_Free(v);
            // As in DoNeg, the slot holds a plain 0.0 before the error is reported, and the copied
            // text supplies the message.
            RValue_SetReal(v, 0.0);
            if (!ok) {
                Code_RuntimeError("unable to convert string \"%s\" to float", text.c_str());
                VM_Error(st, "DoNot :: Execution Engine - Cannot operate on string type");
                return sp;
            }
            v->val = static_cast<double>(~VM_TruncToI64(d));
            return sp;
        }
        case VALUE_ARRAY: RValue_Free(v); RValue_SetUndefined(v); VM_Error(st, "DoNot :: illegal array use"); return sp;
        // Pointers and undefined values land here too and are reported as malformed, whereas DoNeg
        // has a separate message for each.
        default: RValue_Free(v); RValue_SetUndefined(v); VM_Error(st, "DoNot :: Malformed variable"); return sp;
        }
    }
    default: VM_Error(st, "DoNot :: Execution Error"); return sp;
    }
}

// ---- comparison --------------------------------------------------------------------------------------
namespace {

// The typed comparison of kinds 1-6 on the difference d (NaN rules of doubles applied).
bool CompareDiff(int kind, double d, double eps) {
    // Kinds 1 to 6 are less, less or equal, equal, not equal, greater or equal, and greater. A NaN
    // difference makes all of them false, even "not equal". Differences within `eps` count as
    // equal: with eps 0.01, 1.005 against 1.0 satisfies kinds 2, 3 and 5 but not 1, 4 or 6.
    if (d != d) return false;
    switch (kind) {
    case 1: return d < -eps;
    case 2: return d <= eps;
    case 3: return -eps <= d && d <= eps;
    case 4: return !(-eps <= d && d <= eps);
    case 5: return d >= -eps;
    case 6: return d > eps;
    default: return false;
    }
}

bool CompareDoubles(int kind, double l, double r) {
    double d = l - r;
    // Subtracting equal infinities gives NaN, so they are mapped to a difference of 0 and compare
    // equal. Two NaNs get a difference just beyond a positive epsilon, which makes kinds 4, 5 and
    // 6 true. With a single NaN the difference stays NaN and every kind is false.
    if (d != d) {
        if (std::isinf(l) && std::isinf(r)) d = 0.0;
        else if (l != l && r != r) d = 2.0 * g_MathEpsilon;
    }
    return CompareDiff(kind, d, g_MathEpsilon);
}

template <typename I>
bool CompareExact(int kind, I l, I r) {
    // Uses the same kind numbers as CompareDiff but without a tolerance. DoSet also applies it to
    // a strcmp result against 0.
    switch (kind) {
    case 1: return l < r;
    case 2: return l <= r;
    case 3: return l == r;
    case 4: return l != r;
    case 5: return l >= r;
    case 6: return l > r;
    default: return false;
    }
}

}  // namespace

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    const int kind = VM_CompareKind(word);
    const int t1 = VM_Type1(word), t2 = VM_Type2(word);
    uint8_t* r = sp;
    uint8_t* l = sp + VM_StackSize(t1);
    uint8_t* base = l + VM_StackSize(t2);
    // Releases the operands before writing, since the int32 result goes into the bytes they
    // occupied.
    auto finish = [&](bool value) {
        ReleaseEntries(t1, r, t2, l);
        base -= VM_ENTRY;
        VM_Write<int32_t>(base, value ? 1 : 0);
        return base;
    };
    // Higher kinds belong to the other handler, which receives the untouched `sp`; nothing may be
    // released before this point.
    if (kind >= 7) return JS_DoSet(word, sp, st);
    // An invalid kind pops both operands and pushes no result.
    if (kind < 1) {
        ReleaseEntries(t1, r, t2, l);
        VM_Error(st, "DoSet :: Execution Error");
        return base;
    }
    Operand R, L;
    auto readSet = [&](int type, const uint8_t* p, Operand* o, int which) {
        // Arrays are caught before Read so that their message carries no instruction name or
        // operand number.
        if (type == 5) {
            const RValue* v = reinterpret_cast<const RValue*>(p);
            if (RValue_Kind(v) == VALUE_ARRAY) {
                VM_Error(st, "illegal array use");
                return false;
            }
        }
        return Read(st, type, p, o, "DoSet", which, Err::Normal);
    };
    // Variable kinds other than numbers, strings and arrays are malformed here.
    bool ok;
    try {
        ok = readSet(t1, r, &R, 1) && readSet(t2, l, &L, 2);
    } catch (...) {
        ReleaseEntries(t1, r, t2, l);
        throw;
    }
    if (!ok) {
        ReleaseEntries(t1, r, t2, l);
        return base;
    }
    bool result = false;
    try {
        // Texts compare byte by byte, not as numbers, so "10" is less than "9".
        if (L.t == T::S && R.t == T::S) {
            const int c = std::strcmp(TextOf(L.s), TextOf(R.s));
            result = CompareExact(kind, c, 0);
        } else if (L.t == T::S || R.t == T::S) {
            Operand& text = L.t == T::S ? L : R;
            Operand& num = L.t == T::S ? R : L;
            // Off for equal and not equal, where a text that is not a number is an ordinary
            // outcome; on for the ordering kinds.
            const bool report = kind != 3 && kind != 4;
            bool failed = false;
            // The type of the number decides how the text is parsed: a real compares as a double
            // with the epsilon, while integers and bools compare exactly as int64. The operands
            // keep their left and right places, so the kind never has to be mirrored.
            if (IsReal(num.t)) {
                const double v = String_ToReal(TextOf(text.s), report, &failed);
                if (!failed) result = L.t == T::S ? CompareDoubles(kind, v, num.d) : CompareDoubles(kind, num.d, v);
            } else {
                const int64_t v = String_ToInt64(TextOf(text.s), report, &failed);
                const int64_t n = num.t == T::L ? num.l : num.i;
                if (!failed) result = L.t == T::S ? CompareExact(kind, v, n) : CompareExact(kind, n, v);
            }
            // A text that cannot be parsed is unequal to any number: kind 4 gives true and all the
            // others false.
            if (failed) result = kind == 4;
        } else if ((IsReal(L.t) && R.t == T::B) || (L.t == T::B && IsReal(R.t))) {
            // A real against a declared bool compares the truncated difference with 0, so they
            // count as equal while less than 1 apart: 1.9 against true leaves 0.9, which is cut to
            // 0.
            const int64_t d = VM_TruncToI64(AsD(L.t == T::B ? MakeD(L.i) : L) - AsD(R.t == T::B ? MakeD(R.i) : R));
            result = CompareExact<int64_t>(kind, d, 0);
        } else if (IsReal(L.t) || IsReal(R.t)) {
            result = CompareDoubles(kind, AsD(L.t == T::B ? MakeD(L.i) : L), AsD(R.t == T::B ? MakeD(R.i) : R));
        } else {
            // Integers and bools compare exactly (int64 against int32 as well).
            result = CompareExact<int64_t>(kind, L.t == T::L ? L.l : L.i, R.t == T::L ? R.l : R.i);
        }
    } catch (...) {
        ReleaseEntries(t1, r, t2, l);
        throw;
    }
    return finish(result);
}

// ---- conversion --------------------------------------------------------------------------------------
uint8_t* DoConvIntToVar(uint32_t, uint8_t* sp, const uint8_t*, VMExecState*) {
    // The value is read before the stack pointer moves, because the 16-byte variable written below
    // covers the bytes of this entry. The integer is stored as a real.
    const int32_t v = VM_Read<int32_t>(sp);
    sp -= 16 - VM_ENTRY;
    RValue_SetReal(VM_Var(sp), v);
    return sp;
}

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    const int from = VM_Type1(word), to = VM_Type2(word);
    if (JS_IsObjectModelWord(word)) return JS_DoConv(word, sp, st);
    // Points past the source entry. Each target case moves down from here by its own size, so
    // source and target may differ in size.
    uint8_t* base = sp + VM_StackSize(from);
    Operand o{};
    bool undefinedSource = false;
    bool floatSource = from == 1;
    switch (from) {
    case 0: o.t = T::D; o.d = VM_Read<double>(sp); break;
    // A float is stored as D straight away, so the conversion switches below need no F case.
    case 1: o.t = T::D; o.d = VM_Read<float>(sp); break;
    case 2: case 15: o.t = T::I; o.i = VM_Read<int32_t>(sp); break;
    case 3: o.t = T::L; o.l = VM_Read<int64_t>(sp); break;
    case 4: o.t = T::B; o.i = VM_Read<int32_t>(sp) != 0; break;
    case 6: case 7: o.t = T::S; o.s = VM_Read<RefString*>(sp); break;
    case 5: {
        RValue* v = VM_Var(sp);
        // Variable to variable leaves the entry and its ownership as they are, and has to return
        // before RValue_Free below.
        if (to == 5) return sp;
        switch (RValue_Kind(v)) {
        case VALUE_REAL: case VALUE_BOOL: o.t = T::D; o.d = v->val; break;
        case VALUE_STRING:
            o.t = T::S;
            o.s = v->pRefString;
            // The RValue_Free below drops the variable's own reference, so `o` takes one first and
            // the text survives for the conversion. Relaxed order is enough, as the variable still
            // keeps the string alive at this moment.
            if (o.s) o.s->refCount.fetch_add(1, std::memory_order_relaxed);
            break;
        case VALUE_INT32: o.t = T::I; o.i = v->v32; break;
        case VALUE_INT64: case VALUE_PTR: case VALUE_OBJECT: o.t = T::L; o.l = v->v64; break;
        case VALUE_ARRAY: RValue_Free(v); RValue_SetUndefined(v); VM_Error(st, "DoConv :1: illegal array use"); return sp;
        case VALUE_UNDEFINED: case VALUE_NULL:
            // Undefined and null convert only to bool, where they give false. For any other target
            // the entry is left in place and an error is reported.
            if (to != 4) {
                VM_Error(st, "DoConv :1: illegal undefined/null use");
                return sp;
            }
            undefinedSource = true;
            break;
        case VALUE_UNSET: VM_Error(st, "DoConv :1: Could not find variable"); return sp;
        default: RValue_Free(v); RValue_SetUndefined(v); VM_Error(st, "DoConv :1: Malformed variable"); return sp;
        }
        RValue_Free(v);
        break;
    }
    default: VM_Error(st, "DoConv :: Execution Error"); return sp;
    }
    // The source entry is consumed; `o` owns one string reference when it is a string.
    TextHold hold{o.t == T::S ? o.s : nullptr};
    auto text = [&] { return TextOf(o.s); };
    switch (to) {
    case 0: {
        double d = 0.0;
        switch (o.t) {
        case T::D: d = o.d; break;
        case T::I: d = o.i; break;
        case T::L: d = static_cast<double>(o.l); break;
        case T::B: d = o.i ? 1.0 : 0.0; break;
        case T::S: d = String_ToReal(text(), true, nullptr); break;
        default: break;
        }
        base -= 8;
        VM_Write<double>(base, d);
        return base;
    }
    case 2: {
        int32_t i = 0;
        switch (o.t) {
        case T::D: i = VM_TruncToI32(o.d); break;
        case T::I: i = o.i; break;
        // An int64 keeps its low 32 bits, so 4294967297 becomes 1. Parsed text is cut the same
        // way.
        case T::L: i = static_cast<int32_t>(static_cast<uint32_t>(o.l)); break;
        case T::B: i = o.i ? 1 : 0; break;
        case T::S: i = static_cast<int32_t>(static_cast<uint32_t>(String_ToInt64(text(), true, nullptr))); break;
        default: break;
        }
        base -= VM_ENTRY;
        VM_Write<int32_t>(base, i);
        return base;
    }
    case 3: {
        int64_t l = 0;
        switch (o.t) {
        case T::D: l = VM_TruncToI64(o.d); break;
        case T::I: l = o.i; break;
        case T::L: l = o.l; break;
        case T::B: l = o.i ? 1 : 0; break;
        case T::S: l = String_ToInt64(text(), true, nullptr); break;
        default: break;
        }
        base -= 8;
        VM_Write<int64_t>(base, l);
        return base;
    }
    case 4: {
        bool b = false;
        if (!undefinedSource) {
            switch (o.t) {
            // A real is true only above 0.5, so 0.5 and -1 are false. The integer cases require
            // more than zero, so negative integers are false too.
            case T::D: b = o.d > 0.5; break;
            case T::I: b = o.i > 0; break;
            case T::L: b = o.l > 0; break;
            case T::B: b = o.i != 0; break;
            // Text from a variable is true only if it is exactly "true". Text from a declared
            // string entry goes through String_ToBool instead.
            case T::S: b = from == 5 ? std::strcmp(text(), "true") == 0 : String_ToBool(text(), true, nullptr); break;
            default: break;
            }
        }
        base -= VM_ENTRY;
        VM_Write<int32_t>(base, b ? 1 : 0);
        return base;
    }
    case 5: {
        base -= 16;
        RValue* v = VM_Var(base);
        v->flags = 0;
        switch (o.t) {
        case T::D: v->val = o.d; v->kind = VALUE_REAL; break;
        // An int32 is stored as a real, which holds it exactly, while an int64 keeps its own kind
        // because a double could lose digits.
        case T::I: v->val = o.i; v->kind = VALUE_REAL; break;
        case T::L: v->v64 = o.l; v->kind = VALUE_INT64; break;
        case T::B: v->val = o.i ? 1.0 : 0.0; v->kind = VALUE_BOOL; break;
        // The variable takes over the reference. Clearing `hold` stops the scope exit from
        // releasing it a second time.
        case T::S: v->pRefString = o.s; v->kind = VALUE_STRING; hold.s = nullptr; break;
        default: RValue_SetUndefined(v); break;
        }
        return base;
    }
    case 6: {
        char buffer[64];
        RefString* s = nullptr;
        switch (o.t) {
        // "%g" keeps six significant digits, so 1234567.0 becomes "1.23457e+06".
        case T::D: std::snprintf(buffer, sizeof buffer, "%g", o.d); s = RefString_Create(buffer); break;
        case T::I: std::snprintf(buffer, sizeof buffer, "%d", o.i); s = RefString_Create(buffer); break;
        case T::L: std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(o.l)); s = RefString_Create(buffer); break;
        case T::B: s = RefString_Create(o.i ? "true" : "false"); break;
        // The same string is passed on without a copy, again by taking the reference out of
        // `hold`.
        case T::S: s = o.s; hold.s = nullptr; break;
        default: s = RefString_Create(""); break;
        }
        base -= 8;
        VM_Write<RefString*>(base, s);
        return base;
    }
    case 1: {
        float f = 0.0f;
        switch (o.t) {
        case T::D: f = static_cast<float>(o.d); break;
        case T::I: f = static_cast<float>(o.i); break;
        case T::L: f = static_cast<float>(static_cast<double>(o.l)); break;
        case T::B: f = o.i ? 1.0f : 0.0f; break;
        case T::S: f = static_cast<float>(String_ToReal(text(), true, nullptr)); break;
        default: break;
        }
        base -= VM_ENTRY;
        VM_Write<float>(base, f);
        return base;
    }
    // Types 7 and 15 are accepted as sources but not as targets, so they end here. The source has
    // been popped, `hold` releases its text if there is one, and nothing is pushed.
    default:
        VM_Error(st, "DoConv :: Execution Error");
        return base;
    }
    (void)floatSource;
}
