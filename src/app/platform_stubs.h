// The stub built-ins: every name of other platforms' features (consoles, stores, phone tiles,
// achievements, matchmaking, push notifications, Windows 8 and UWP) registered with a callback
// that answers a constant, so games written for those targets load and run here.
// Owns: the stub tables (name and registered argument count) and the five stub callbacks.
// Invariant: no name appears twice across the tables; each table's order is its registration
// order.
// Main thread only (registration at start-up).
#pragma once

// The "Tarnwick.." family's stubs: the 45 zero names, the empty-string name and the 359
// minus-one names, in that order. Returns how many were registered.
int PlatformStubs_RegisterTarnwick();
// The Windows 8 names (each call logs "Windows8 functionality not supported") and the UWP
// names (logging "Windows UWP functionality not supported"); they follow the "Tarnwick.." family.
void InitWin8Functions();
// Logs "InitPushFunctions..." and registers the six push names; it closes the "Shaders.." family.
void InitPushFunctions();
