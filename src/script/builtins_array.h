// The array members of the maths family: creating, reading, writing, growing, shrinking,
// copying, comparing and sorting script arrays in place, including the two-dimensional form
// whose elements are rows, and the value comparison they share.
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

// Three-way comparison of two values with a tolerance for numbers: -1, 0 or 1, and -2 for
// undefined against a number or object. With report set, a string that is not a number and
// an array met by a number or object raise runtime errors.
int Array_CompareValues(RValue* a, RValue* b, double epsilon, bool report);
