// The array members of the maths family: creating, reading, writing, growing, shrinking,
// copying, comparing and sorting script arrays in place, including the two-dimensional form
// whose elements are rows (their value comparison is DS_CompareValues, value_compare.h).
// Invariant: these built-ins never make the copy-on-write copy: they store directly or run
// their stores with the array's own owner as the current owner, and restore the current
// owner afterwards; an array is never read or written outside its element block, whatever
// a sort comparator answers or does.
// Threads: main thread only.
#pragma once

struct RValue;
class TWObjectBase;

// Registers the array members in their fixed order.
void Array_RegisterFunctions();
