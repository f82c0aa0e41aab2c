// The rule every typed test function folds its arguments with, shared by the test library and
// the tests that check its results.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

inline double FoldReal(double acc, double x) { return acc * 3.0 + x; }
inline double FoldText(double acc, const char* s) { return acc * 3.0 + (s ? static_cast<double>(std::strlen(s)) + 0.25 : -7.0); }

// "acc|text|text", in a buffer that lives until the next call.
inline std::string ResultString(double acc, std::initializer_list<const char*> texts) {
    char head[64];
    std::snprintf(head, sizeof head, "%.17g", acc);
    std::string out = head;
    for (const char* t : texts) {
        out += '|';
        out += t ? t : "(none)";
    }
    return out;
}
inline const char* ResultText(double acc, std::initializer_list<const char*> texts) {
    static thread_local std::string held;
    held = ResultString(acc, texts);
    return held.c_str();
}
