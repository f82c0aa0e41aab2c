// The walk of a float coordinate by a fixed step, x(k + 1) = x(k) + d rounded to float, as
// a loop of unit steps makes it: where k steps land and how many steps change the position
// (once a step leaves it where it was, every later step does too), in time bounded by the
// number of binades the walk crosses rather than by k.
// Owns nothing; every function is pure.
// Invariant: FloatWalk_After(x, d, k) equals the float loop's position after k steps bit for
// bit (ties to even, signed zeros, subnormals, infinities and NaN included).
// Any thread.
#pragma once

#include <cstdint>

// The position after k steps (k <= 0: x itself).
float FloatWalk_After(float x, float d, int64_t k);
// How many of the first `limit` steps change the position: the walk stands still from the
// first step that does not.
int64_t FloatWalk_Moving(float x, float d, int64_t limit);
