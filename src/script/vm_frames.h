// Frames of the virtual machine and the calls the instructions make: the record a script
// call pushes below its arguments and a return pops, the local cells below it, and the
// arguments a failed call leaves (in line here, for the run loop); the stack block pool and
// stack space, script, built-in and method calls, returns and exits (vm_frames.cpp). The
// dispatch (vm.cpp) and the entry into a code unit (vm_calls.cpp) sit above it.
// Invariant: a frame record lies just below the arguments of its call, with the frame's
// local cells below it (one per local the code names, null until first found); every link a
// record keeps into the stack block is counted from the block's end, and the caller's state
// it saved is restored exactly by the return that pops it.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/console.h"
#include "core/profiler_core.h"
#include "core/switches.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_internal.h"

// Stack blocks: the common size is pooled (`fromPool` says where a block came from).
uint8_t* VM_TakeStackBlock(int size, bool* fromPool);
void VM_ReturnStackBlock(uint8_t* block, bool fromPool);
// Frees the pooled blocks (shut-down).
void VM_FreeStackBlocks();

inline void VM_FreeLocals(TWObjectBase* locals) {
    if (locals) Object_Free(locals, true);
}

inline void VM_SwitchToCode(VMExecState* st, CCode* code) {
    VMBuffer* buf = code->code;
    st->code = code;
    st->buffer = buf;
}

// The local cells of a frame lie just below its record, one per local the code names.
inline RValue** VM_CellsBelow(VMFrameRecord* frame, const VMBuffer* buf) {
    return reinterpret_cast<RValue**>(frame) - (buf ? buf->localCellCount : 0);
}


// Arguments left behind by a call that ends in an error; they read as undefined afterwards
// (the stack block may still be scanned). A call that fails owns its arguments: whoever
// catches the error resumes below them.
inline void VM_ReleaseArguments(RValue* args, int argc) {
    for (int i = 0; i < argc; ++i) {
        RValue_Free(&args[i]);
        RValue_SetUndefined(&args[i]);
    }
}

// The bodies of a script call and of leaving a frame, inlined into the run loop's calls and
// returns.
// What a call saves of the caller; `end` is the stack block's end, which offsets are measured
// from. A plain call saves no prototype (the roots read that field in every frame).
__attribute__((always_inline)) inline void VM_FillFrameRecord(VMFrameRecord* frame, const VMExecState* st, int32_t pc,
                                                           int32_t index, const uint8_t* end) {
    frame->marker = VM_FRAME_MARKER;
    frame->savedPC = pc;
    frame->savedIndex = index;
    frame->savedArgCount = st->argCount;
    frame->prevFrameFromEnd = st->frame ? static_cast<int32_t>(end - reinterpret_cast<const uint8_t*>(st->frame)) : -1;
    frame->savedLocalsShared = st->localsShared;
    frame->argsFromEnd = st->args ? static_cast<int32_t>(end - reinterpret_cast<const uint8_t*>(st->args)) : -1;
    frame->savedSelf = st->self;
    frame->savedOther = st->other;
    frame->savedCode = st->code;
    frame->tryHead = nullptr;
    frame->savedLocals = st->locals;
    frame->savedPrototype = nullptr;
}

// The same for a direct call made by running code, whose state always has a frame (the base
// frame at least) and an argument array (the base frame's, possibly empty): nothing to test.
// Its program counter is that of the saved record (`index`), read back by VMFrame_SavedPC.
__attribute__((always_inline)) inline void VM_FillNestedFrameRecord(VMFrameRecord* frame, const VMExecState* st,
                                                                  int32_t index, const uint8_t* end) {
    frame->marker = VM_FRAME_MARKER;
    frame->savedPC = -1;
    frame->savedIndex = index;
    frame->savedArgCount = st->argCount;
    frame->prevFrameFromEnd = static_cast<int32_t>(end - reinterpret_cast<const uint8_t*>(st->frame));
    frame->savedLocalsShared = st->localsShared;
    frame->argsFromEnd = static_cast<int32_t>(end - reinterpret_cast<const uint8_t*>(st->args));
    frame->savedSelf = st->self;
    frame->savedOther = st->other;
    frame->savedCode = st->code;
    frame->tryHead = nullptr;
    frame->savedLocals = st->locals;
    frame->savedPrototype = nullptr;
}

__attribute__((always_inline)) inline uint8_t* VM_CallScriptInline(CScript* script, int argc, uint8_t* sp, VMExecState* st,
                                                               TWObjectBase* locals) {
    if (!script) {
        VM_ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "call to non-existent script\n");
        return sp;
    }
    CCode* code = script->code;
    if (!code || !code->code || code->code->size <= 0) {
        RValue* args = VM_Var(sp);
        for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
        sp += argc * 16;
        sp -= 16;
        RValue_SetUndefined(VM_Var(sp));
        return sp;
    }
    if (g_CommandLine.trace) g_ErrorConsole->Output("script call = %s\n", script->name ? script->name : "");
    VMBuffer* buf = code->code;
    if (__builtin_expect(!buf->handlers || buf->maxPush < 0, 0) && !VM_PrepareBuffer(buf)) {
        VM_ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "call to non-existent script\n");
        return sp;
    }
    const int declared = code->args;
    const int missing = declared > argc ? declared - argc : 0;
    const int need = missing * 16 + static_cast<int>(sizeof(VMFrameRecord)) + buf->localCellCount * 8 + buf->maxPush;
    if (__builtin_expect(sp - st->stack < need + VM_STACK_GROW_MARGIN, 0)) {
        sp = VM_EnsureStack(st, sp, need);
        if (st->pc >= st->buffer->size && g_CodeErrorPending && g_CodeErrorsSuppressed) return sp;
    }
    if (missing > 0) {
        std::memmove(sp - missing * 16, sp, static_cast<size_t>(argc) * 16);
        sp -= missing * 16;
        for (int i = argc; i < declared; ++i) RValue_SetUndefined(VM_Var(sp) + i);
        argc = declared;
    }
    RValue* args = VM_Var(sp);
    VMFrameRecord* frame = reinterpret_cast<VMFrameRecord*>(sp) - 1;
    VM_FillFrameRecord(frame, st, st->pc, st->nextIndex, st->stack + st->stackSize);

    VM_SwitchToCode(st, code);
    st->frame = frame;
    st->cells = reinterpret_cast<RValue**>(frame) - buf->localCellCount;
    for (int i = 0; i < buf->localCellCount; ++i) st->cells[i] = nullptr;
    st->args = args;
    st->argCount = argc;
    const int32_t flags = code->flags;
    if (__builtin_expect((flags & CODE_FLAG_CONSTRUCTOR) != 0, 0) && st->self) {
        frame->savedPrototype = st->self->prototype;
        st->self->prototype = CCode_GetStaticStruct(code);
    }
    st->pc = code->offset;
    // Most units start their buffer, whose first instruction is record 0.
    st->nextIndex = code->offset == 0                                ? 0
                    : (code->offset > 0 && code->offset < buf->size) ? buf->offsetToIndex[code->offset / 4]
                                                                     : 0;
    g_ArgCount = argc;
    g_Args = args;
    ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(st->self));
    if (flags & CODE_FLAG_NO_LOCALS) {
        st->locals = nullptr;
        st->localsShared = 1;
    } else if (locals) {
        st->locals = locals;
        st->localsShared = 1;
    } else {
        // Made on first use: most calls never touch a local.
        st->locals = nullptr;
        st->localsShared = 0;
    }
    ++st->depth;
    if (__builtin_expect(g_ProfilerCapturing, 0)) Profiler_BeginScope(kProfileCode, code->index);
    return reinterpret_cast<uint8_t*>(st->cells);
}

// Frees the try records a frame still holds (a return or the end of the unit inside a try).
// In line: every return passes here.
__attribute__((always_inline)) inline void VM_FreeTryRecords(VMFrameRecord* frame) {
    for (VMTryRecord* t = frame->tryHead; t;) {
        VMTryRecord* prev = t->prev;
        MemoryManager::Free(t);
        t = prev;
    }
    frame->tryHead = nullptr;
}

__attribute__((always_inline)) inline uint8_t* VM_PopFrameInline(uint8_t* sp, VMExecState* st) {
    if (__builtin_expect(g_ProfilerCapturing, 0)) Profiler_EndScope();
    VMFrameRecord* frame = VM_CheckFrame(st->frame);
    --st->depth;
    if (!frame->savedCode) return reinterpret_cast<uint8_t*>(frame + 1);
    if ((st->code->flags & CODE_FLAG_CONSTRUCTOR) && st->self) st->self->prototype = frame->savedPrototype;
    RValue* args = reinterpret_cast<RValue*>(frame + 1);
    const int argc = st->argCount;
    st->self = frame->savedSelf;
    st->other = frame->savedOther;
    st->code = frame->savedCode;
    st->buffer = st->code->code;
    st->frame = VM_FrameFromEnd(st, frame->prevFrameFromEnd);
    if (!st->localsShared) VM_FreeLocals(st->locals);
    st->locals = frame->savedLocals;
    st->localsShared = frame->savedLocalsShared;
    // The caller's buffer ran until the call; it is normally still decoded.
    if (__builtin_expect(!st->buffer->handlers || st->buffer->maxPush < 0, 0)) VM_PrepareBuffer(st->buffer);
    if (st->frame) st->cells = reinterpret_cast<RValue**>(st->frame) - st->buffer->localCellCount;
    // The call saved the index that goes with its program counter: no map lookup here.
    st->pc = VMFrame_SavedPC(frame);
    st->nextIndex = frame->savedIndex;
    VM_FreeTryRecords(frame);
    // The argument entries lie above the caller's stack from here on: nothing reads them.
    for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
    st->args = frame->argsFromEnd < 0 ? nullptr : reinterpret_cast<RValue*>(st->stack + st->stackSize - frame->argsFromEnd);
    st->argCount = frame->savedArgCount;
    g_Args = st->args;
    g_ArgCount = st->argCount;
    ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(st->self));
    return reinterpret_cast<uint8_t*>(args + argc);
}

