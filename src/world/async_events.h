// Performing an asynchronous event: the sequences of the running room first, then every
// instance whose object has the event, while "async_load" names the result map.
// Owns: nothing (the delivery of the request list is the shell's, app/async_dispatch).
// Invariant: only the asynchronous codes 60..64 and 66..75 are performed; the event runs
// even while a room change is pending, and a script exception leaves through the caller.
// Main thread only.
#pragma once

void Async_PerformEvent(int code);
// Whether code is one that Async_PerformEvent performs.
bool Async_IsPerformedCode(int code);
