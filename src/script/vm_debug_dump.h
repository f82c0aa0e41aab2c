// The virtual machine's dumps for the debugger: values, object variables, locals, globals,
// the running states with their frames, the instance list and an instance's built-in
// fields, written into a reply buffer in the layout the debugger reads.
// Invariant: every count written before its entries equals the number of entries that
// follow it (counts known only at the end are patched); the dumps never change the values
// they read and run no code to read them (a property is sent as its object, its getter not
// run).
// Threads: main thread, or the debugger thread while a modal dialog holds the main loop;
// never both at once.
#pragma once

#include <cstdint>

#include "script/reply_buffer.h"

class TWObjectBase;
class CInstance;
struct RValue;
struct VMExecState;

// Flags of Debug_WriteCallStack and Debug_WriteVMState.
enum : uint32_t {
    DEBUG_DUMP_INSTANCES = 1u << 0,
    DEBUG_DUMP_LINK_EXTRA = 1u << 1,
    DEBUG_DUMP_LINK_TAIL = 1u << 2,
    DEBUG_DUMP_GLOBALS = 1u << 3,
    DEBUG_DUMP_LOCALS = 1u << 4,
    DEBUG_DUMP_SELF_BUILTINS = 1u << 5,
    DEBUG_DUMP_FRAMES = 1u << 6,
};
constexpr uint32_t DEBUG_DUMP_NOT_INSTANCE = 0xFFFFFFFFu;
constexpr int DEBUG_DUMP_MAX_FRAMES_PER_STATE = 100;
constexpr uint32_t DEBUG_DUMP_LINK_EXTRA_TAG = 38;

// What the call-stack dump takes from the debugger link and from the data structures; each
// piece a null entry leaves out (until those subsystems install them).
struct DebugDumpPieces {
    void (*afterGlobals)(IReplyBuffer* buffer) = nullptr;
    void (*extra)(IReplyBuffer* buffer) = nullptr;  // after the tag, with DEBUG_DUMP_LINK_EXTRA
    uint32_t extraValues[2] = {0, 0};               // kept by the link
    void (*tailFirst)(IReplyBuffer* buffer, bool enabled) = nullptr;  // enabled: DEBUG_DUMP_LINK_TAIL
    void (*tailSecond)(IReplyBuffer* buffer) = nullptr;
    // Handle-table sizes: lists, stacks, maps, queues, priority queues, grids (null: none exist).
    void (*dataStructureCounts)(uint32_t counts[6]) = nullptr;
};
extern DebugDumpPieces g_DebugDumpPieces;

// u32 the kind word, then the payload its kind carries.
void Debug_WriteRValue(IReplyBuffer* buffer, const RValue* value);
// u32 count, then name and value of every set variable of the object and its prototypes
// (when `withPrototypes`; otherwise the count is 0).
void Debug_WriteInstanceVars(IReplyBuffer* buffer, TWObjectBase* object, bool withPrototypes);
// u32 count, then s32 id and value of every variable of a locals object (null: none).
void Debug_WriteLocals(IReplyBuffer* buffer, TWObjectBase* locals);
// The innermost state's arguments and every outer state and script frame.
void Debug_WriteFrameLocals(IReplyBuffer* buffer, VMExecState* state, bool enabled);
void Debug_WriteCallStack(IReplyBuffer* buffer, uint32_t flags);
void Debug_WriteVMState(IReplyBuffer* buffer, uint32_t flags);
void Debug_WriteInstanceBuiltins(IReplyBuffer* buffer, CInstance* instance);
