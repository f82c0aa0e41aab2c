/*
 * Holds the pointers to the innermost running state and its arguments, and the helpers that read a
 * state's stack and code positions. Saved frames become code offsets, offsets become source lines
 * through the debug information, and the call-stack text joins both for each running call.
 * VM_PopTyped turns raw stack bytes into values, stepping by the sizes VM_StackSize gives.
 */
#include "script/vm_state.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/memory_manager.h"
#include "script/variables.h"
#include "script/vm_internal.h"

VMExecState* g_pCurrentExec = nullptr;
int g_ArgCount = 0;
RValue* g_Args = nullptr;

namespace {

[[noreturn]] void FrameTrap() {
    std::fputs("VM frame record corrupted\n", stderr);
    std::abort();
}

}  // namespace

VMFrameRecord* VM_CheckFrame(VMFrameRecord* frame) {
    // A null frame passes through, so a walk can end on it; a wrong marker aborts, because the
    // links read from such a record could point anywhere.
    if (frame && frame->marker != VM_FRAME_MARKER) FrameTrap();
    return frame;
}

int32_t VMFrame_SavedPC(const VMFrameRecord* f) {
    // A saved PC of 40 is returned as it is; -1 with savedIndex 3 gives the offset of vmOps[3], or
    // stays -1 when there is no decoding to look in.
    if (f->savedPC >= 0 || !f->savedCode || !f->savedCode->code || !f->savedCode->code->vmOps) return f->savedPC;
    return f->savedCode->code->vmOps[f->savedIndex].offset;
}

// ---- operand stack entries ----------------------------------------------------------------
int VM_StackSize(int type) {
    switch (type & 15) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 7: case 15: return VM_ENTRY;
    case 5: return 16;
    default: return 0;
    }
}

uint8_t* VM_PopTyped(RValue* out, int type, uint8_t* entry) {
    switch (type & 15) {
    case 0: RValue_SetReal(out, VM_Read<double>(entry)); return entry + 8;
    case 1: RValue_SetReal(out, VM_Read<float>(entry)); return entry + VM_ENTRY;
    case 2: case 15: RValue_SetReal(out, VM_Read<int32_t>(entry)); return entry + VM_ENTRY;
    case 3: RValue_SetReal(out, static_cast<double>(VM_Read<int64_t>(entry))); return entry + 8;
    case 4:
        out->val = VM_Read<int32_t>(entry) != 0 ? 1.0 : 0.0;
        out->flags = 0;
        out->kind = VALUE_BOOL;
        return entry + VM_ENTRY;
    // The 16 bytes move without a copy construct, so whatever the entry owned now belongs to
    // `out`, and the entry must not be released as well.
    case 5: std::memcpy(out, entry, 16); return entry + 16;
    case 6: case 7:
        out->pRefString = VM_Read<RefString*>(entry);
        out->flags = 0;
        out->kind = VALUE_STRING;
        return entry + 8;
    // A type without a stack entry names no value: the caller gets undefined, never the
    // bytes it happened to hold (which it would convert and free).
    default: RValue_SetUndefined(out); return entry;
    }
}

void VM_JumpTo(VMExecState* st, int32_t offset) {
    st->pc = offset;
    // The table has one slot per four code bytes: offset 12 reads slot 3. An offset outside the
    // code changes pc alone.
    if (offset >= 0 && offset < st->buffer->size) st->nextIndex = st->buffer->offsetToIndex[offset / 4];
}

VMSourcePosition VM_SourcePositionOf(VMBuffer* debugInfo, const char* source, int offset) {
    VMSourcePosition where;
    const std::optional<VMDebugEntry> entry = VMDebugInfo_Find(debugInfo, offset);
    if (!entry || !source) return where;
    char* file = nullptr;
    where.line = Code_GetSourceLine(&*entry, source, &file);
    if (file) {
        where.file = file;
        // The name comes back as a new[] array owned here, so it is copied before this release.
        delete[] file;
    }
    where.text = Code_GetSourceLineText(&*entry, source);
    return where;
}

int VM_LineOf(VMBuffer* debugInfo, const char* source, int offset) {
    const std::optional<VMDebugEntry> entry = VMDebugInfo_Find(debugInfo, offset);
    return entry && source ? Code_GetSourceLine(&*entry, source, nullptr) : -1;
}

char* VM_GetCallStackString() {
    std::string text;
    VM_WalkCallStack([&](const VMCallStackLine& l) {
        text += l.name ? l.name : "<unknown>";
        // The number is written even without debug information, giving "name:-1".
        text += ":";
        text += std::to_string(l.line);
        text += "\n";
    });
    if (text.empty()) text = "allocated_outside_vm:-1";
    char* out = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(text.size()) + 1, __FILE__, __LINE__, false));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}
