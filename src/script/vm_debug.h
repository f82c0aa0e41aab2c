// The virtual machine's side of the debugger: the breakpoint table and the break that a
// breakpoint word runs (the replaced instruction runs exactly once, and the breakpoint is
// armed again); the debug loop's per-instruction check (polling the debugger link, single
// stepping, pause requests and the step bound of an evaluation).
// Invariant: an armed address holds the break word 0xFFFF0000 and its entry holds the word
// it replaced; at most 255 breakpoints exist.
// Threads: main thread (or the debugger thread while a modal dialog holds the main loop).
#pragma once

#include <cstdint>

struct VMExecState;

constexpr uint32_t VM_BREAK_WORD = 0xFFFF0000u;
// What the debug loop dispatches in place of the fetched word when it stops by stepping or
// by a pause request (the code keeps its word).
constexpr uint32_t VM_STEP_BREAK_WORD = 0xFF0F0000u;
constexpr int VM_DEBUG_POLL_INSTRUCTIONS = 20000;
constexpr uint64_t VM_DEBUG_POLL_INTERVAL_US = 500000;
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
// The instruction word at `address` as the code has it: the word a breakpoint replaced when
// one is armed there. Walks over patched code size instructions by it, so that they keep to
// the instruction boundaries.
uint32_t VM_UnpatchedWord(const uint8_t* address);

// Debugger values this module reads (the debugger link owns them).
extern bool g_DebuggerConditions;     // when clear, every break stops
extern bool g_DebuggerBreakpointsLifted;
// Evaluates a condition; the result as a real (null: conditions always stop).
extern double (*g_pDebuggerEvaluate)(const uint8_t* code, int size, bool* failed);
// The string table of the debugger code being evaluated (null outside an evaluation): the
// push of a type-7 string reads it, index checked.
extern const char* const* g_DebuggerStrings;
extern int g_DebuggerStringCount;
// Called when a break stops, before the replaced instruction runs (the debugger waits here).
extern void (*g_pDebuggerStopped)();
// The instructions an evaluation of debugger code may still run, its own and those of what it
// calls (-1: no evaluation bounds the run). The debug loop counts them; once none are left,
// each instruction it would run raises the evaluation's error instead.
extern int64_t g_DebuggerStepsLeft;

// The debugger link's state as the debug loop reads it; the link sets it.
struct VMDebugLinkState {
    bool connected = false;       // the link wants polling from the debug loop
    bool pauseRequested = false;  // stop before the next instruction
    int stepMode = -1;            // -1 none, 0 step into, 1 step over, 2 step out
    int stepLine = -1;            // where the step began: line, source record, call depth
    const char* stepSource = nullptr;
    int stepDepth = 0;
    uint64_t lastPollTime = 0;    // microseconds (Timer_GetMicroseconds); the link keeps it
};
extern VMDebugLinkState g_DebugLinkState;
// Services the debugger link once (null: no link).
extern void (*g_pDebuggerPoll)();
// What script preparation waits on before any game code runs: the wait request (set when the
// debug server starts) and the start signal the debugger sends with its breakpoints.
struct VMDebugWait {
    bool waitRequested = false;
    bool startReceived = false;
};
extern VMDebugWait g_DebugWait;

// Clears the debug loop's instruction counter.
void VM_ResetDebugPoll();
// Sum over the running states of 1 + script depth.
int VM_CallDepth();
// Begins a step of `mode` (0 into, 1 over, 2 out) from the innermost state's executing
// instruction; nothing when no code runs.
void VM_BeginStep(int mode);
// The debug loop's check before running the instruction at `executing` of `st`: counts it
// for the link's poll and against an evaluation's steps, and tells whether the step or a pause
// request stops here (the step mode and the pause request are then cleared), or the
// evaluation has no step left (the break then raises its error).
bool VM_DebugCheck(VMExecState* st, int32_t executing);
inline bool VM_DebugCheckWanted() {
    return g_DebugLinkState.connected || g_DebugLinkState.pauseRequested || g_DebugLinkState.stepMode >= 0 ||
           g_DebuggerStepsLeft >= 0;
}
