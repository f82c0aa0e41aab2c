// Exports under the callee-cleans decoration "_name@bytes" (4 bytes a text, 8 a real). The
// linkers read '@' as a version mark, so each is linked under a stand-in of the same length
// ('_' for '@') and renamed after linking (tests/ext/tool/elf_rename_symbol.cpp).
#include <cstdio>

#include "forms_rule.h"

extern "C" {

double f1_fold(double a, double b) __asm__("_f1_fold_16");
const char* f1_mix(const char* s, double x) __asm__("_f1_mix_12");
void f1_hook(const char* arg) __asm__("_f1_hook_4");

double f1_fold(double a, double b) { return FoldReal(FoldReal(0.5, a), b); }
const char* f1_mix(const char* s, double x) { return ResultText(FoldReal(FoldText(0.5, s), x), {s}); }
void f1_hook(const char* arg) { std::printf("decorated hook [%s]\n", arg ? arg : "(none)"); }

}  // extern "C"
