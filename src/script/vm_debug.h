// The virtual machine's side of the debugger: the breakpoint table and the break that a
// breakpoint word runs (the replaced instruction runs exactly once, and the breakpoint is
// armed again).
// Invariant: an armed address holds the break word 0xFFFF0000 and its entry holds the word
// it replaced; at most 255 breakpoints exist.
// Threads: main thread (or the debugger thread while a modal dialog holds the main loop).
#pragma once

#include <cstdint>

constexpr uint32_t VM_BREAK_WORD = 0xFFFF0000u;
constexpr int VM_BREAKPOINT_TABLE_SIZE = 256;

struct VMBreakpoint {
    uint32_t savedWord;
    uint8_t* address;  // null: free
    int32_t conditionSize;
    uint8_t* condition;
};

void VM_ClearBreakpoints();
void VM_AddBreakpoint(uint8_t* address, int conditionSize, uint8_t* condition);
void VM_RemoveBreakpoint(uint8_t* address);
void VM_RestoreBreakpointWords();
void VM_ApplyBreakpoints();
int VM_BreakpointCount();

// Debugger values this module reads (the debugger link owns them).
extern bool g_DebuggerConditions;     // when clear, every break stops
extern bool g_DebuggerBreakpointsLifted;
// Evaluates a condition; the result as a real (null: conditions always stop).
extern double (*g_pDebuggerEvaluate)(const uint8_t* code, int size, bool* failed);
// Called when a break stops, before the replaced instruction runs (the debugger waits here).
extern void (*g_pDebuggerStopped)();
