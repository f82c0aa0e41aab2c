// The string members of the maths family: lengths, characters and bytes, pieces, searches,
// replacement, filters, case mapping, number formatting and character codes.
// Invariant: positions count code points from 1, except in the byte functions; every result
// is a new string value, and no text is ever read past its terminator.
// Threads: main thread only.
#pragma once

// Registers the string members in their fixed order.
void String_RegisterFunctions();
