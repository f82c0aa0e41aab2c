// Variable names and ids: every name that is not a built-in variable gets an id of 100000
// or more from one shared table; the id is also the slot id under which objects hold it.
// Invariant: a name maps to one id for the run, and GetName(id) gives that name back.
// Threads: main thread only.
#pragma once

constexpr int VARIABLE_FIRST_ID = 100000;

// Empties the table (names and ids given before are dropped) and installs the lookups the
// value code uses.
void Code_Variable_Init();
int Code_Variable_FindAlloc(const char* name);
int Code_Variable_Lookup(const char* name);  // -1 when absent
const char* Code_Variable_GetName(int id);    // "<unknown variable>" when unknown
