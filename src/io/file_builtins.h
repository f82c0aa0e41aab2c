// The file family of built-ins: its registration step in the start-up ("File..").
// Invariant: the family registers its built-ins in one fixed order with their registered
// argument counts; the http members follow the INI ones.
// Threads: main thread (start-up).
#pragma once

void File_RegisterFunctions();
