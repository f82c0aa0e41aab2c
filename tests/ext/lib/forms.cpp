// Generated once by hand from a short table: one exported function for each of the 62 typed
// call forms (0 to 4 arguments, each a double or a text, returning a double or a text). Each
// folds its arguments the same way (FoldReal/FoldText in forms_rule.h), so a test can compute
// what a call must return and catch any argument passed in the wrong place or kind.
#include "forms_rule.h"

extern "C" {

// Gives one function for each call signature, with the signature encoded in its number. The last
// digit is the return kind and the digits before it are the argument kinds, read from the last
// argument back to the first, with 1 for a real and 2 for a text. So form_2111 takes real, real,
// text and returns a real. Each function folds its arguments in parameter order from 0.5, and
// those returning text pass the fold and their text arguments to ResultText. A signature and its
// number have to change together, or a caller choosing by number passes the wrong kinds.
double form_1(void) {
    double acc = 0.5;
    return acc;
}

// With no arguments, the text is made from the bare start value 0.5 and an empty list.
const char* form_2(void) {
    double acc = 0.5;
    return ResultText(acc, {});
}

// The external_define and external_call tests use this form: called with 4 it must return
// FoldReal(0.5, 4).
double form_11(double a0) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    return acc;
}

// Takes the same argument as form_11, so a mismatch in this form alone points at the handling of a
// text result.
const char* form_12(double a0) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    return ResultText(acc, {});
}

// The argument kind is the tens digit: 2 here makes a0 a text, while the final 1 keeps the result
// a real.
double form_21(const char* a0) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    return acc;
}

const char* form_22(const char* a0) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    // The text argument goes in twice, through the fold and in the list, so the result depends on
    // it by both ways.
    return ResultText(acc, {a0});
}

// For 2 and 3 the result is FoldReal(FoldReal(0.5, 2), 3); the inner fold belongs to a0.
double form_111(double a0, double a1) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    return acc;
}

const char* form_112(double a0, double a1) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    return ResultText(acc, {});
}

// The digits run backwards: 2 is a1, the middle 1 is a0. Under x86-64 System V the real arrives in
// xmm0 and the text in rdi, as the two kinds use separate registers.
double form_211(double a0, const char* a1) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    return acc;
}

const char* form_212(double a0, const char* a1) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    return ResultText(acc, {a1});
}

// Mirror of form_211. For "ab" and 2 the result is FoldReal(FoldText(0.5, "ab"), 2), while
// form_211 with 2 and "ab" folds the real first.
double form_121(const char* a0, double a1) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    return acc;
}

const char* form_122(const char* a0, double a1) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    return ResultText(acc, {a0});
}

double form_221(const char* a0, const char* a1) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    return acc;
}

const char* form_222(const char* a0, const char* a1) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    // The list keeps parameter order, a0 then a1, although the number names a1 first.
    return ResultText(acc, {a0, a1});
}

// The number has one digit more than there are arguments: four digits, three reals and a real
// result.
double form_1111(double a0, double a1, double a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    return acc;
}

const char* form_1112(double a0, double a1, double a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    return ResultText(acc, {});
}

// The leading 2 belongs to the last argument, so the text is a2 and not a0.
double form_2111(double a0, double a1, const char* a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    return acc;
}

const char* form_2112(double a0, double a1, const char* a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    return ResultText(acc, {a2});
}

// The text sits between two reals. Under x86-64 System V a2 is the second real and arrives in
// xmm1, not xmm2, because the text does not use up a vector register.
double form_1211(double a0, const char* a1, double a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    return acc;
}

const char* form_1212(double a0, const char* a1, double a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    return ResultText(acc, {a1});
}

// Read from the right after the return digit: 1 is a0, 2 is a1, 2 is a2.
double form_2211(double a0, const char* a1, const char* a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    return acc;
}

const char* form_2212(double a0, const char* a1, const char* a2) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    // a0 is a real, so it reaches the result through the fold alone; the list holds the two texts.
    return ResultText(acc, {a1, a2});
}

// The digits 1, 1, 2 before the return digit give a2 and a1 as reals and a0 as the text.
double form_1121(const char* a0, double a1, double a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    return acc;
}

const char* form_1122(const char* a0, double a1, double a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    return ResultText(acc, {a0});
}

// Reads the same in both directions, text, real, text, so the reversed digits make no difference
// to the arguments here.
double form_2121(const char* a0, double a1, const char* a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    return acc;
}

const char* form_2122(const char* a0, double a1, const char* a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    // The list skips the real at a1, so its second entry is a2: positions in the list are not
    // parameter positions.
    return ResultText(acc, {a0, a2});
}

// For "a", "b" and 3 the result is FoldReal(FoldText(FoldText(0.5, "a"), "b"), 3).
double form_1221(const char* a0, const char* a1, double a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    return acc;
}

const char* form_1222(const char* a0, const char* a1, double a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    return ResultText(acc, {a0, a1});
}

double form_2221(const char* a0, const char* a1, const char* a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    return acc;
}

const char* form_2222(const char* a0, const char* a1, const char* a2) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    // With no reals among the arguments, all three go into the list as well as the fold.
    return ResultText(acc, {a0, a1, a2});
}

// First of the 32 forms with four arguments, 16 argument patterns times two return kinds. Four is
// also the limit for texts: the external_define test expects an error for five arguments with a
// text among them.
double form_11111(double a0, double a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_11112(double a0, double a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return ResultText(acc, {});
}

// The ten-thousands digit is a3, so the 2 there puts the text last, after three reals.
double form_21111(double a0, double a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_21112(double a0, double a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return ResultText(acc, {a3});
}

// The 2 is the thousands digit, which stands for a2; the reals around it are a0, a1 and a3.
double form_12111(double a0, double a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_12112(double a0, double a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    return ResultText(acc, {a2});
}

// Reals first, then texts: under x86-64 System V they arrive in xmm0 and xmm1, and in rdi and rsi.
double form_22111(double a0, double a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_22112(double a0, double a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    return ResultText(acc, {a2, a3});
}

// The 2 in the hundreds place makes a1 the text. The three reals are a0, a2 and a3, folded in that
// order around it.
double form_11211(double a0, const char* a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_11212(double a0, const char* a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return ResultText(acc, {a1});
}

// The kinds alternate, beginning with a real. Under x86-64 System V the arguments arrive in xmm0,
// rdi, xmm1 and rsi, so each kind counts its registers on its own.
double form_21211(double a0, const char* a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_21212(double a0, const char* a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return ResultText(acc, {a1, a3});
}

// The two texts stand in the middle, so this number also reads the same for either argument order.
double form_12211(double a0, const char* a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_12212(double a0, const char* a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    return ResultText(acc, {a1, a2});
}

// The single real is a0, given by the tens digit; the three digits 2 before it are a3, a2 and a1.
double form_22211(double a0, const char* a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_22212(double a0, const char* a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldReal(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    // Three list entries for four arguments: a0 is a real and shows only in the fold.
    return ResultText(acc, {a1, a2, a3});
}

// Counterpart of form_21111: the text comes first instead of last, and the three reals follow it.
double form_11121(const char* a0, double a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_11122(const char* a0, double a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return ResultText(acc, {a0});
}

// Texts at both ends: a3 comes from the leading digit and a0 from the tens digit.
double form_21121(const char* a0, double a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_21122(const char* a0, double a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return ResultText(acc, {a0, a3});
}

// The kinds alternate, beginning with a text, which is the opposite arrangement to form_21211.
double form_12121(const char* a0, double a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_12122(const char* a0, double a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    // The entries are the first and third arguments; the reals a1 and a3 are left out.
    return ResultText(acc, {a0, a2});
}

// The only real is a1, the hundreds digit, so it is folded second, between a0 and the two later
// texts.
double form_22121(const char* a0, double a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_22122(const char* a0, double a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldReal(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    return ResultText(acc, {a0, a2, a3});
}

// Texts first, then reals, the reverse of form_22111; the number shows this as 1, 1, 2, 2 before
// the return digit.
double form_11221(const char* a0, const char* a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_11222(const char* a0, const char* a1, double a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldReal(acc, a3);
    return ResultText(acc, {a0, a1});
}

// The only real is a2. For "a", "b", 3, "c" the fold takes 3 third and "c" last.
double form_21221(const char* a0, const char* a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_21222(const char* a0, const char* a1, double a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldReal(acc, a2);
    acc = FoldText(acc, a3);
    return ResultText(acc, {a0, a1, a3});
}

// The real comes last, after three texts; the leading 1 stands for it.
double form_12221(const char* a0, const char* a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    return acc;
}

const char* form_12222(const char* a0, const char* a1, const char* a2, double a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldReal(acc, a3);
    return ResultText(acc, {a0, a1, a2});
}

// Under x86-64 System V the four pointers arrive in rdi, rsi, rdx and rcx, and no vector register
// carries an argument.
double form_22221(const char* a0, const char* a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    return acc;
}

const char* form_22222(const char* a0, const char* a1, const char* a2, const char* a3) {
    double acc = 0.5;
    acc = FoldText(acc, a0);
    acc = FoldText(acc, a1);
    acc = FoldText(acc, a2);
    acc = FoldText(acc, a3);
    // The longest list among these forms: every argument is a text, so each one appears in it, in
    // parameter order.
    return ResultText(acc, {a0, a1, a2, a3});
}

}
