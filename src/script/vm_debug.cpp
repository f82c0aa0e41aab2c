/*
 * Patches break words into bytecode and decides, instruction by instruction, whether a debugged
 * run halts. VM_AddBreakpoint only records an address and its present word; VM_ApplyBreakpoints
 * does the patching. When a break is dispatched, DoBreakpoint lifts the patches, lets the debugger
 * wait, runs the real instruction through its own table and patches again. Stepping needs no
 * patch: VM_BeginStep notes source, line and depth in g_DebugLinkState, and VM_DebugCheck compares
 * each later instruction with them.
 */
#include "script/vm_debug.h"

#include <cstring>

#include "core/clock.h"
#include "script/bytecode.h"
#include "script/runtime_error.h"
#include "script/vm_internal.h"

bool g_DebuggerConditions = false;
bool g_DebuggerBreakpointsLifted = false;
double (*g_pDebuggerEvaluate)(const uint8_t* code, int size, bool* failed) = nullptr;
void (*g_pDebuggerStopped)() = nullptr;
int64_t g_DebuggerStepsLeft = -1;
const char* const* g_DebuggerStrings = nullptr;
int g_DebuggerStringCount = 0;
VMDebugLinkState g_DebugLinkState;
void (*g_pDebuggerPoll)() = nullptr;
VMDebugWait g_DebugWait;

namespace {
VMBreakpoint g_Breakpoints[VM_BREAKPOINT_TABLE_SIZE];
// The last slot is never filled, so loops over the whole table find a null address there.
constexpr int kUsable = VM_BREAKPOINT_TABLE_SIZE - 1;
int g_PollCounter = 0;
}  // namespace

void VM_ResetDebugPoll() { g_PollCounter = 0; }

int VM_CallDepth() {
    int depth = 0;
    // An outer state with 2 script frames and an inner one with none give 3 + 1 = 4.
    for (VMExecState* st = g_pCurrentExec; st; st = st->outer) depth += 1 + st->depth;
    return depth;
}

void VM_BeginStep(int mode) {
    VMExecState* st = g_pCurrentExec;
    if (!st || mode < 0 || mode > 2) return;
    g_DebugLinkState.stepMode = mode;
    g_DebugLinkState.stepSource = VMExec_Source(st);
    g_DebugLinkState.stepLine = VM_LineOf(VMExec_DebugInfo(st), VMExec_Source(st), st->executing);
    g_DebugLinkState.stepDepth = VM_CallDepth();
}

bool VM_DebugCheck(VMExecState* st, int32_t executing) {
    VMDebugLinkState& link = g_DebugLinkState;
    // Tested before the decrement, so a budget of 2 passes two instructions and halts at the
    // third. This return leaves a pending step or pause request set.
    if (g_DebuggerStepsLeft == 0) return true;
    if (g_DebuggerStepsLeft > 0) --g_DebuggerStepsLeft;
    // The clock is read only on every 20001st check, and the counter restarts even when the
    // interval has not yet passed.
    if (link.connected && ++g_PollCounter > VM_DEBUG_POLL_INSTRUCTIONS) {
        g_PollCounter = 0;
        // Signed: a poll time ahead of the clock means "not yet".
        const int64_t since = static_cast<int64_t>(Timer_GetMicroseconds() - link.lastPollTime);
        if (g_pDebuggerPoll && since > static_cast<int64_t>(VM_DEBUG_POLL_INTERVAL_US)) g_pDebuggerPoll();
    }
    bool stop = false;
    // Code without a source record never stops a step.
    const char* source = VMExec_Source(st);
    if (link.stepMode >= 0 && source) {
        const int line = VM_LineOf(VMExec_DebugInfo(st), source, executing);
        // Sources are compared by pointer. Instructions on the starting line never end a step.
        if (source != link.stepSource || line != link.stepLine) {
            if (link.stepMode == 0) stop = true;
            else if (VM_CallDepth() > link.stepDepth) stop = false;
            else if (link.stepMode == 1) stop = true;
            else stop = source != link.stepSource;
        }
    }
    if (link.pauseRequested) stop = true;
    if (stop) {
        // Any stop cancels both requests, so a step overtaken by a pause does not halt the run a
        // second time.
        link.pauseRequested = false;
        link.stepMode = -1;
    }
    return stop;
}

void VM_ClearBreakpoints() {
    for (VMBreakpoint& b : g_Breakpoints) b = VMBreakpoint{0, nullptr, 0, nullptr};
}

void VM_AddBreakpoint(uint8_t* address, int conditionSize, uint8_t* condition) {
    if (!address) return;
    // A second entry for an armed address would save the break word as the original. The first
    // entry and its condition stay; a full table ignores the request.
    for (int i = 0; i < kUsable; ++i)
        if (g_Breakpoints[i].address == address) return;
    for (int i = 0; i < kUsable; ++i) {
        if (g_Breakpoints[i].address) continue;
        uint32_t word;
        std::memcpy(&word, address, 4);
        g_Breakpoints[i] = VMBreakpoint{word, address, conditionSize, condition};
        return;
    }
}

void VM_RemoveBreakpoint(uint8_t* address) {
    // Only the entry is dropped, the code is not written: an armed word must be put back with
    // VM_RestoreBreakpointWords first, while its saved copy still exists.
    for (int i = 0; i < kUsable; ++i)
        if (g_Breakpoints[i].address == address) g_Breakpoints[i] = VMBreakpoint{0, nullptr, 0, nullptr};
}

void VM_RestoreBreakpointWords() {
    for (int i = VM_BREAKPOINT_TABLE_SIZE - 1; i >= 0; --i)
        if (g_Breakpoints[i].address) std::memcpy(g_Breakpoints[i].address, &g_Breakpoints[i].savedWord, 4);
}

void VM_ApplyBreakpoints() {
    // While lifted, the re-arming in DoBreakpoint does nothing either; the entries keep their
    // saved words.
    if (g_DebuggerBreakpointsLifted) return;
    for (VMBreakpoint& b : g_Breakpoints)
        if (b.address) std::memcpy(b.address, &VM_BREAK_WORD, 4);
}

uint32_t VM_UnpatchedWord(const uint8_t* address) {
    uint32_t word;
    std::memcpy(&word, address, 4);
    // The table is searched only for a break word; one without an entry belongs to the code and is
    // returned unchanged.
    if (word == VM_BREAK_WORD)
        for (const VMBreakpoint& b : g_Breakpoints)
            if (b.address == address) return b.savedWord;
    return word;
}

int VM_BreakpointCount() {
    int n = 0;
    for (const VMBreakpoint& b : g_Breakpoints) n += b.address != nullptr;
    return n;
}

// The breakpoint (or an injected break) at the executing instruction.
uint8_t* DoBreakpoint(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (g_DebuggerStepsLeft == 0) {
        VM_Error(st, "Debugger code ran past the instructions it may run");
        return sp;
    }
    uint8_t* address = st->buffer->data + st->executing;
    bool stop = true;
    if (g_DebuggerConditions) {
        for (int i = 0; i < kUsable; ++i) {
            const VMBreakpoint& b = g_Breakpoints[i];
            if (b.address != address || !b.condition || !g_pDebuggerEvaluate) continue;
            bool failed = false;
            const double r = g_pDebuggerEvaluate(b.condition, b.conditionSize, &failed);
            // A result of 1 stops and 0.5 does not; a condition that fails stops as well. The
            // pending error is then cleared so that it does not reach the game's code.
            stop = failed || g_CodeErrorPending || r > 0.5;
            g_CodeErrorPending = false;
            break;
        }
    }
    // Set before the debugger waits, so that pc names the halted instruction and the buffer holds
    // the real words.
    st->pc = st->executing;
    VM_RestoreBreakpointWords();
    if (stop && g_pDebuggerStopped) g_pDebuggerStopped();
    // Run the replaced instruction once, through the fixed table.
    uint32_t original;
    // Read from the buffer, not from a saved word, because a step or pause stop may have no table
    // entry.
    std::memcpy(&original, st->buffer->data + st->pc, 4);
    if (VM_HandlerSlot(original) == 31 && VM_Immediate(original) == static_cast<int16_t>(VMBreakOp::Break)) {
        // Nothing was replaced here: a trap the code carries itself (whatever its types) covers
        // no instruction. Running it again through the table would come back here for good.
        st->pc += VM_InstructionSize(original);
        st->nextIndex = st->buffer->offsetToIndex[st->executing / 4] + 1;
        VM_ApplyBreakpoints();
        return sp;
    }
    const uint8_t* operand = st->buffer->data + st->pc + 4;
    // Moved past the instruction before the handler runs, so that a handler that jumps has the
    // last word.
    st->pc += VM_InstructionSize(original);
    st->nextIndex = st->buffer->offsetToIndex[st->executing / 4] + 1;
    // Indexed by the low five bits of the top byte, so the order is fixed: 0x59 gives 25, DoCall.
    static const VMHandlerFn table[32] = {
        DoPush, DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushI, DoPop, DoDup, DoConv,
        DoMul, DoDiv, DoRem, DoMod, DoAdd, DoSub, DoAnd, DoOr,
        DoXor, DoNeg, DoNot, DoShl, DoShr, DoSet, DoBranch, DoBranchTrue,
        DoBranchFalse, DoCall, DoPushEnv, DoPopEnv, DoRet, DoExit, DoPopNull, DoPopNull,
    };
    uint8_t* result = table[(original >> 24) & 0x1F](original, sp, operand, st);
    VM_ApplyBreakpoints();
    return result;
}

// Branches outside the loop (the break's single step).
uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    // The offset counts 4-byte words from the branch itself: -3 lands 12 bytes before it.
    VM_JumpTo(st, st->executing + VM_BranchOffset(word) * 4);
    return sp;
}
uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (VM_Read<int32_t>(sp) != 0) VM_JumpTo(st, st->executing + VM_BranchOffset(word) * 4);
    // The condition is popped whether or not the branch is taken.
    return sp + VM_ENTRY;
}
uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    if (VM_Read<int32_t>(sp) == 0) VM_JumpTo(st, st->executing + VM_BranchOffset(word) * 4);
    return sp + VM_ENTRY;
}
