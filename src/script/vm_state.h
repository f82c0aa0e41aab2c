// The running state of the virtual machine as the rest of the script engine sees it: the
// execution states, the frame and try records on a state's stack block with the small
// accessors that walk them, the innermost running state, a jump of the running state to a
// code offset, and where a code offset stands in its source text. The run loops, calls and
// returns (vm.h and the vm_* modules) and the runtime error report (runtime_error) sit above
// it; it calls neither.
// Invariant: every link into a stack block that can outlive one instruction (frame links,
// the arguments of a frame, try records) is an offset counted down from the block's end, so
// a block that grows and moves keeps them valid; a frame record carries VM_FRAME_MARKER.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "script/code_unit.h"
#include "script/value.h"

class TWObjectBase;
struct VMTryRecord;

// Code unit flags the VM reads.
constexpr int32_t CODE_FLAG_NO_LOCALS = 4;
constexpr int32_t CODE_FLAG_CONSTRUCTOR = static_cast<int32_t>(0x80000000u);

constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;
constexpr int VM_STACK_BLOCK_SIZE = 32768;
constexpr int VM_STACK_TOP_FREE = 16;
constexpr int VM_STACK_GROW_MARGIN = 1024;
constexpr int VM_STACK_GROW_STEP = 16384;

// Below the arguments of every script call, and below the arguments of a code unit (the
// base frame, whose saved code is null). The caller's buffer, debug information, source and
// name are those of its saved code (VMFrame_Buffer and its siblings), so a call saves one
// pointer for them; the prototype is saved by a call of a constructor, whose return alone
// restores it, and is null in every other frame (the collector's roots read it).
struct VMFrameRecord {
    uint32_t marker;
    int32_t savedPC;           // -1: that of savedIndex (VMFrame_SavedPC)
    int32_t savedArgCount;
    int32_t prevFrameFromEnd;  // -1: none
    int32_t savedLocalsShared;
    int32_t argsFromEnd;       // the caller's argument array
    int32_t savedIndex;        // the caller's next instruction index (that of savedPC)
    TWObjectBase* savedSelf;
    TWObjectBase* savedOther;
    CCode* savedCode;
    VMTryRecord* tryHead;
    TWObjectBase* savedLocals;
    TWObjectBase* savedPrototype;
};

// The caller's program counter at the call: saved, or (for a direct call, which saves -1) the
// offset of its saved instruction record. A frame with a caller has a decoded buffer: a
// buffer keeps its decoding, once made, as long as it lives.
int32_t VMFrame_SavedPC(const VMFrameRecord* f);
inline VMBuffer* VMFrame_Buffer(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->code : nullptr; }
inline VMBuffer* VMFrame_DebugInfo(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->debugInfo : nullptr; }
inline const char* VMFrame_Source(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->lineSource : nullptr; }
inline const char* VMFrame_Name(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->name : nullptr; }

struct VMTryRecord {
    VMTryRecord* prev;
    TWObjectBase* self;
    TWObjectBase* other;
    int32_t resumeFromEnd;  // stack position at the try point
    int32_t catchOffset;    // -1: none
    int32_t finallyOffset;  // -1: none
    int32_t argCount;
    int32_t argsFromEnd;
};

struct VMWithList;

struct VMExecState {
    VMExecState* inner;
    VMExecState* outer;
    uint8_t* stack;
    int32_t localsShared;
    TWObjectBase* locals;
    TWObjectBase* self;
    TWObjectBase* other;
    CCode* code;
    RValue* args;
    int32_t argCount;
    VMFrameRecord* frame;
    // The running code's buffer (that of `code`): its bytes, size, decoding and stack need
    // are read through it, so a call or a return switches code by one pointer.
    VMBuffer* buffer;
    int32_t stackSize;
    uint8_t* stackEnd;     // stack + stackSize, where the frame links are counted from
    int32_t pc;
    int32_t nextIndex;
    int32_t depth;
    int32_t executing;
    RValue** cells;        // the running frame's local cells, just below its frame record
    bool fromPool;
    bool aborted;  // a VM error with reports suppressed ended the unit
    // The instance lists of the with-blocks still open on this state's stack, newest first:
    // a block whose stack shape cannot be worked out still has its list freed when the run
    // is abandoned (see VM_FreeOpenWithLists).
    VMWithList* withLists;
};

// The running code's name, debug information and source text (those of its code unit).
inline const char* VMExec_Name(const VMExecState* st) { return st->code ? st->code->name : nullptr; }
inline VMBuffer* VMExec_DebugInfo(const VMExecState* st) { return st->code ? st->code->debugInfo : nullptr; }
inline const char* VMExec_Source(const VMExecState* st) { return st->code ? st->code->lineSource : nullptr; }

// The innermost running state (null when no code runs), and the arguments of the running
// call (those of its state).
extern VMExecState* g_pCurrentExec;
extern int g_ArgCount;
extern RValue* g_Args;

// ---- operand stack entries ----------------------------------------------------------------
// Size of every operand stack entry narrower than a variable: 4-byte values (int32, bool,
// float) are widened so that every entry, and so every variable below it, stays 8-byte
// aligned. Entry sizes are this engine's own; the bytecode's operand sizes do not change.
constexpr int VM_ENTRY = 8;

// Operand bytes that follow a word, by its first data type (the dispatch rule: debugger
// strings take 4 bytes here).
inline constexpr uint8_t kVMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

using VMHandlerFn = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st);

template <typename T>
inline T VM_Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void VM_Write(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
inline RValue* VM_Var(uint8_t* p) { return reinterpret_cast<RValue*>(p); }
// Moves the 16 bytes of a value field by field: a value is mostly written that way, and a
// single wide load of fields just stored separately stalls until the stores retire.
inline void VM_MoveValue(void* dst, const void* src) {
    uint64_t payload;
    uint32_t flags, kind;
    std::memcpy(&payload, src, 8);
    std::memcpy(&flags, static_cast<const uint8_t*>(src) + 8, 4);
    std::memcpy(&kind, static_cast<const uint8_t*>(src) + 12, 4);
    std::memcpy(dst, &payload, 8);
    std::memcpy(static_cast<uint8_t*>(dst) + 8, &flags, 4);
    std::memcpy(static_cast<uint8_t*>(dst) + 12, &kind, 4);
}

// Entry size of a data type on the operand stack.
int VM_StackSize(int type);
// One typed entry to a value; returns the address after the entry. A type without an entry
// takes nothing and gives undefined: `out` is always written.
uint8_t* VM_PopTyped(RValue* out, int type, uint8_t* entry);

// ---- frames and source positions ----------------------------------------------------------

// Where a code offset stands in its source text, numbered as the text's "#line" directives
// say. `line` is -1 when the debug information does not place the offset; `file` is the
// directive's name ("" before any directive); `text` is the source line itself.
struct VMSourcePosition {
    int line = -1;
    std::string file;
    std::string text = "<unknown source line>";
};
VMSourcePosition VM_SourcePositionOf(VMBuffer* debugInfo, const char* source, int offset);
// The line alone of VM_SourcePositionOf.
int VM_LineOf(VMBuffer* debugInfo, const char* source, int offset);
// Walks a frame record, trapping on a wrong marker.
VMFrameRecord* VM_CheckFrame(VMFrameRecord* frame);
inline VMFrameRecord* VM_FrameFromEnd(VMExecState* st, int32_t fromEnd) {
    return fromEnd < 0 ? nullptr : reinterpret_cast<VMFrameRecord*>(st->stack + st->stackSize - fromEnd);
}
inline int32_t VM_OffsetFromEnd(VMExecState* st, const void* p) {
    return static_cast<int32_t>(st->stack + st->stackSize - static_cast<const uint8_t*>(p));
}

// Jumps the running state to a code offset: program counter and next instruction index.
void VM_JumpTo(VMExecState* st, int32_t offset);

// ---- call-stack texts -----------------------------------------------------------------------
struct VMCallStackLine {
    const char* name;
    int line;  // -1: no debug information
};
// Visits the running calls innermost first: each state's running code, then the callers its
// frames saved.
template <typename Visit>
void VM_WalkCallStack(Visit visit) {
    for (VMExecState* st = g_pCurrentExec; st; st = st->outer) {
        VMBuffer* info = VMExec_DebugInfo(st);
        visit(VMCallStackLine{VMExec_Name(st), info ? VM_LineOf(info, VMExec_Source(st), st->executing) : -1});
        int frames = st->depth;
        for (VMFrameRecord* f = VM_CheckFrame(st->frame); f && frames > 0;
             f = VM_CheckFrame(VM_FrameFromEnd(st, f->prevFrameFromEnd)), --frames) {
            if (!f->savedCode) break;
            VMBuffer* frameInfo = VMFrame_DebugInfo(f);
            visit(VMCallStackLine{VMFrame_Name(f), frameInfo ? VM_LineOf(frameInfo, VMFrame_Source(f), VMFrame_SavedPC(f)) : -1});
        }
    }
}
// Innermost first: "name:line" per running state and frame ("name" alone without debug
// information); newly allocated, one entry per line; "allocated_outside_vm:-1" when nothing
// runs. Freed with MemoryManager::Free.
char* VM_GetCallStackString();
