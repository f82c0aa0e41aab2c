// The variable-by-name built-ins of the miscellaneous family: test, read, write, list and
// remove variables whose names are known only at run time, on the global object, on an
// instance (by id, object index, self, other, all, global) or on a struct. The instance and
// struct forms share their routines.
// Owns: a cache of names resolved lately (keyed on the text's address, checked against the
// text and the name maps' generations); hands its routines to the family's table
// (Misc_ProvideBuiltin).
// Invariant: reads and existence tests never create a variable id or a variable; writes
// create them. A name beginning with "@@" is never written while errors are reported.
// Main thread only.
#pragma once

// Fills the 16 variable rows of the miscellaneous family.
void VariableBuiltins_Provide();
