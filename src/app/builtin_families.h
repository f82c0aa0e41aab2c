// The built-in function families and the order in which they are registered.
// Owns: the family table; each family's registration lives with its subsystem.
// Invariant: the table fixes every built-in's index for the run, so it is the one place
// that orders the families; a family not built yet has a null registration.
// Main thread only (start-up).
#pragma once

struct BuiltinFamily {
    const char* logName;      // written to the start-up log before the family registers
    void (*registerFn)();     // null: the family has no functions yet
};

// The families in registration order, and their number.
const BuiltinFamily* Builtin_Families(int* count);
// Logs each family name and calls its registration, then logs "Fini\n".
void InitPWLFunctions();
