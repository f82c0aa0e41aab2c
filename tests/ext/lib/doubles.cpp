// The doubles-only calls of 5 to 16 arguments, folded by the same rule as the typed forms.
#include "forms_rule.h"

extern "C" {

// Folds 5 to 16 reals, first to last, into one number that starts at 0.5. A caller repeats the
// same FoldReal steps to get the value it expects, so the start value and the order must match on
// both sides. The number in each name is its argument count, and doubles_16_text differs from
// doubles_16 only in returning the fold as text. C linkage keeps the names unmangled, so they can
// be looked up as written.
double doubles_5(double a0, double a1, double a2, double a3, double a4) {
    // The folds nest: for 1, 2, 3, 4, 5 the result is
    // FoldReal(FoldReal(FoldReal(FoldReal(FoldReal(0.5, 1), 2), 3), 4), 5).
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    return acc;
}

// If a call passed only five reals, a5 would be read from a register or stack slot that the caller
// never set.
double doubles_6(double a0, double a1, double a2, double a3, double a4, double a5) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    return acc;
}

double doubles_7(double a0, double a1, double a2, double a3, double a4, double a5, double a6) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    return acc;
}

// Eight is the last count that the x86-64 System V convention passes wholly in registers, xmm0 to
// xmm7.
double doubles_8(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    return acc;
}

// The ninth real, a8, is the first to go on the stack under x86-64 System V. It takes 8 bytes, and
// 8 more of padding keep the stack aligned to 16 at the call.
double doubles_9(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    return acc;
}

// a8 and a9 fill 16 bytes of stack, so this count needs no padding. Their order in memory matters:
// a8 lies at the lower address.
double doubles_10(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    return acc;
}

// Three reals on the stack make 24 bytes, padded to 32.
double doubles_11(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    acc = FoldReal(acc, a10);
    return acc;
}

// Four reals on the stack, a8 to a11, make 32 bytes and need no padding.
double doubles_12(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    acc = FoldReal(acc, a10);
    acc = FoldReal(acc, a11);
    return acc;
}

// Five reals on the stack make 40 bytes, padded to 48.
double doubles_13(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    acc = FoldReal(acc, a10);
    acc = FoldReal(acc, a11);
    acc = FoldReal(acc, a12);
    return acc;
}

// Six reals on the stack, a8 to a13, make 48 bytes and need no padding.
double doubles_14(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    acc = FoldReal(acc, a10);
    acc = FoldReal(acc, a11);
    acc = FoldReal(acc, a12);
    acc = FoldReal(acc, a13);
    return acc;
}

// Seven reals on the stack make 56 bytes, padded to 64; this is the largest odd count here.
double doubles_15(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    acc = FoldReal(acc, a10);
    acc = FoldReal(acc, a11);
    acc = FoldReal(acc, a12);
    acc = FoldReal(acc, a13);
    acc = FoldReal(acc, a14);
    return acc;
}

// Sixteen is the most that external_define accepts: its test names this symbol with a count of 17
// and expects the error. Under x86-64 System V half the reals travel in registers and half on the
// stack, 64 bytes.
double doubles_16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    acc = FoldReal(acc, a10);
    acc = FoldReal(acc, a11);
    acc = FoldReal(acc, a12);
    acc = FoldReal(acc, a13);
    acc = FoldReal(acc, a14);
    acc = FoldReal(acc, a15);
    return acc;
}

const char* doubles_16_text(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    acc = FoldReal(acc, a4);
    acc = FoldReal(acc, a5);
    acc = FoldReal(acc, a6);
    acc = FoldReal(acc, a7);
    acc = FoldReal(acc, a8);
    acc = FoldReal(acc, a9);
    acc = FoldReal(acc, a10);
    acc = FoldReal(acc, a11);
    acc = FoldReal(acc, a12);
    acc = FoldReal(acc, a13);
    acc = FoldReal(acc, a14);
    acc = FoldReal(acc, a15);
    // The list is empty because no argument is a text.
    return ResultText(acc, {});
}

}
