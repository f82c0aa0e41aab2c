// The one three-way comparison of script values with a tolerance for numbers, shared by the
// array built-ins and every search, sort, minimum, maximum and key test of the data
// structures.
// Invariant: the answer depends only on the two values' kinds and payloads and on epsilon;
// nested-structure marks in the kind word's top bits are ignored.
// Threads: any thread; it raises runtime errors only when called on the main thread with
// report set (or for unset values).
#pragma once

struct RValue;

// -1 when a sorts before b, 0 when equal, 1 when after, and -2 for undefined against a
// number or object (neither equal nor greater). With report set, a string that is not a
// number and an array met by a number or object raise runtime errors; an unset value met by
// a number, array, object or unset always raises "Cannot compare unset variables" (result 0).
int DS_CompareValues(RValue* a, RValue* b, double epsilon, bool report);
