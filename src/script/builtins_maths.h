// The maths family of built-ins: its registration (numeric members here, then the string,
// array and type members of their own modules, in that fixed order), the maths epsilon and
// the 64-bit random draw.
// Invariant: the family registers its 137 built-ins in one fixed order with their registered
// argument counts; "math_set_epsilon" only ever stores a positive value below 1 into the
// virtual machine's epsilon (g_MathEpsilon).
// Threads: main thread only (the epsilon and the random state are plain globals).
#pragma once

#include <cstdint>

// sign(n) x (a 63-bit draw modulo |n|): [0, n) for positive n, (n, 0] for negative n, 0 for 0.
int64_t Random_Int64(int64_t n);

// Registers the whole maths family (the "Math.." step of the start-up).
void Math_RegisterFunctions();

// The numeric members alone (the string, array and type members register from their own
// modules).
void MathNumeric_RegisterFunctions();
