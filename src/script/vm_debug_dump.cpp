/*
 * Turns the running script's state into one flat run of fields with no section names, so the order
 * of the writes is itself the format. Debug_WriteCallStack goes from the innermost state to its
 * frames and outer states, then globals, table counts, instances and the hooks in
 * g_DebugDumpPieces; Debug_WriteVMState sends just globals, counts and instances. Script values
 * pass through Debug_WriteRValue, and object cells are reached through ForEachCell. Lists filtered
 * on the way reserve their count and patch it afterwards. A section switched off by its flag still
 * writes a zero or a marker, which keeps the reader in step.
 */
#include "script/vm_debug_dump.h"

#include <cstring>

#include "script/instance.h"
#include "script/object_base.h"
#include "script/script_objects.h"
#include "script/value.h"
#include "script/variables.h"
#include "script/vm.h"
#include "script/world_services.h"

DebugDumpPieces g_DebugDumpPieces;

namespace {

// Prototype chains are short; a longer one is a cycle the dump must not follow forever.
constexpr int kMaxPrototypeDepth = 256;

// Going through the signed type sign-extends a 32-bit address: 0x80000000 becomes
// 0xFFFFFFFF80000000. A 64-bit address keeps its bits.
uint64_t PointerBits(const void* p) {
    return static_cast<uint64_t>(static_cast<int64_t>(reinterpret_cast<intptr_t>(p)));
}

// Every own cell of an object: its dense slots, then its variable map in cell order.
template <typename Visit>
void ForEachCell(TWObjectBase* obj, Visit visit) {
    // Debug_WriteCallStack relies on this: it passes null locals when they are switched off, and
    // the count comes out as 0.
    if (!obj) return;
    // The whole capacity is walked with the index as id, so unset cells reach the visitor too; one
    // that wants only set variables must test IsUnset.
    if (obj->slots)
        for (uint32_t i = 0; i < obj->slotCapacity; ++i) visit(static_cast<int>(i), &obj->slots[i]);
    obj->ForEachVariable([](void* user, int id, RValue* cell) { (*static_cast<Visit*>(user))(id, cell); }, &visit);
}

bool IsUnset(const RValue* v) { return (v->kind & MASK_KIND_RVALUE) == VALUE_UNSET; }

// Self or other: the instance id, or the marker and the object as a value.
void WriteSelfOther(IReplyBuffer* buffer, TWObjectBase* obj) {
    if (obj && obj->objectKind == OBJECT_KIND_INSTANCE) {
        Reply_WriteU32(buffer, static_cast<uint32_t>(static_cast<CInstance*>(obj)->id));
        return;
    }
    // The marker stands where an id would, and tells the reader that a value follows it. A null
    // object still sends one, of the unset kind.
    Reply_WriteU32(buffer, DEBUG_DUMP_NOT_INSTANCE);
    RValue v;
    v.flags = 0;
    if (obj) {
        v.pObj = obj;
        v.kind = VALUE_OBJECT;
    } else {
        v.v64 = 0;
        v.kind = VALUE_UNSET;
    }
    Debug_WriteRValue(buffer, &v);
}

void WriteArgs(IReplyBuffer* buffer, const RValue* args, int count) {
    // Clamped before the write, so the count agrees with the loop and -1 cannot go out as
    // 4294967295.
    if (!args || count < 0) count = 0;
    Reply_WriteU32(buffer, static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) Debug_WriteRValue(buffer, &args[i]);
}

void WriteGlobals(IReplyBuffer* buffer, bool enabled) {
    const size_t at = Reply_BeginCount(buffer);
    uint32_t n = 0;
    if (enabled && GlobalObject) {
        ForEachCell(GlobalObject, [&](int id, RValue* cell) {
            if (id < VARIABLE_ID_BASE || IsUnset(cell)) return;
            // Both filters return before anything is written or counted, so a skipped global
            // leaves no trace in the reply.
            if (RValue_Kind(cell) == VALUE_OBJECT && cell->pObj &&
                (cell->pObj->objectKind == OBJECT_KIND_SCRIPTREF || cell->pObj->objectKind == OBJECT_KIND_CONTAINER))
                return;
            // Ids are sent relative to the base: VARIABLE_ID_BASE + 5 goes out as 5.
            // Debug_WriteLocals, by contrast, sends its ids as they are.
            Reply_WriteS32(buffer, id - VARIABLE_ID_BASE);
            Debug_WriteRValue(buffer, cell);
            ++n;
        });
    }
    Reply_PatchU32(buffer, at, n);
}

void WriteDataStructureCounts(IReplyBuffer* buffer) {
    // Without a hook the six zeros still go out, so this block has the same 24 bytes either way.
    uint32_t counts[6] = {0, 0, 0, 0, 0, 0};
    if (g_DebugDumpPieces.dataStructureCounts) g_DebugDumpPieces.dataStructureCounts(counts);
    for (uint32_t c : counts) Reply_WriteU32(buffer, c);
}

void WriteInstances(IReplyBuffer* buffer, bool enabled) {
    const size_t at = Reply_BeginCount(buffer);
    uint32_t n = 0;
    if (enabled) {
        for (CInstance* inst = Room_FirstActive(g_RunRoom); inst; inst = inst->roomNext) {
            Reply_WriteU32(buffer, static_cast<uint32_t>(inst->id));
            Reply_WriteU32(buffer, static_cast<uint32_t>(inst->objectIndex));
            ++n;
        }
    }
    Reply_PatchU32(buffer, at, n);
}

// The low half of a record's address: the debugger's field is 32 bits wide.
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void Debug_WriteRValue(IReplyBuffer* buffer, const RValue* value) {
    // The kind goes out whole, including the top four bits that the switch masks off.
    Reply_WriteU32(buffer, value->kind);
    switch (value->kind & 0x0FFFFFFFu) {
    case VALUE_REAL:
    case VALUE_BOOL: Reply_WriteF64(buffer, value->val); break;
    case VALUE_STRING: Debug_WriteString(buffer, RValue_StringText(value)); break;
    case VALUE_ARRAY:
    // Only the address is sent; an array's elements are not followed.
    case VALUE_PTR: Reply_WriteU64(buffer, PointerBits(value->ptr)); break;
    case VALUE_OBJECT:
        Reply_WriteU64(buffer, PointerBits(value->pObj));
        Reply_WriteS32(buffer, value->pObj ? value->pObj->objectKind : 0);
        break;
    case VALUE_INT32: Reply_WriteS32(buffer, value->v32); break;
    case VALUE_INT64: Reply_WriteU64(buffer, static_cast<uint64_t>(value->v64)); break;
    // Any other kind is its kind word alone, with no payload to read.
    default: break;
    }
}

void Debug_WriteInstanceVars(IReplyBuffer* buffer, TWObjectBase* object, bool withPrototypes) {
    const size_t at = Reply_BeginCount(buffer);
    uint32_t n = 0;
    TWObjectBase* instanceProto = Instance_Prototype();
    int depth = 0;
    // A skipped object still counts towards the depth, as continue runs the loop's step. A name
    // set on both the object and a prototype is sent twice, the nearer one first.
    for (TWObjectBase* obj = object; obj && depth < kMaxPrototypeDepth; obj = obj->prototype, ++depth) {
        // Without prototypes the walk ends here at depth 1, after the object's own variables.
        if (depth > 0 && !withPrototypes) break;
        if (obj == instanceProto || (obj->className && std::strcmp(obj->className, "[[Method]]") == 0)) continue;
        ForEachCell(obj, [&](int id, RValue* cell) {
            if (IsUnset(cell)) return;
            // The name is looked up on the object that holds the cell, which may be a prototype
            // rather than the one asked for.
            Debug_WriteString(buffer, Code_Variable_GetName(obj, 0, id));
            // A property goes as the object it is: its getter takes whatever object it is read
            // through as one of its class, and the debugger names any live object, a class's
            // prototype too, where a getter would read and write past the record.
            Debug_WriteRValue(buffer, cell);
            ++n;
        });
    }
    Reply_PatchU32(buffer, at, n);
}

void Debug_WriteLocals(IReplyBuffer* buffer, TWObjectBase* locals) {
    const size_t at = Reply_BeginCount(buffer);
    uint32_t n = 0;
    ForEachCell(locals, [&](int id, RValue* cell) {
        Reply_WriteS32(buffer, id);
        Debug_WriteRValue(buffer, cell);
        ++n;
    });
    Reply_PatchU32(buffer, at, n);
}

void Debug_WriteFrameLocals(IReplyBuffer* buffer, VMExecState* state, bool enabled) {
    if (!enabled) {
        // Takes the place of the argument count, which is never negative, so "not sent" differs
        // from "no arguments".
        Reply_WriteU32(buffer, 0xFFFFFFFFu);
        return;
    }
    WriteArgs(buffer, state ? state->args : nullptr, state ? state->argCount : 0);
    const size_t at = Reply_BeginCount(buffer);
    uint32_t n = 0;
    for (VMExecState* st = state; st; st = st->outer) {
        // Debug_WriteCallStack has already written the innermost state's position, self, other and
        // locals, so only outer states get an entry of their own. Locals in these entries do not
        // depend on DEBUG_DUMP_LOCALS.
        if (st != state) {
            Reply_WriteU32(buffer, Low32(st->buffer));
            Reply_WriteU32(buffer, static_cast<uint32_t>(st->pc));
            WriteSelfOther(buffer, st->self);
            WriteSelfOther(buffer, st->other);
            WriteArgs(buffer, st->args, st->argCount);
            Debug_WriteLocals(buffer, st->locals);
            ++n;
        }
        int frames = 0;
        int left = st->depth;
        // The walk is bounded by the state's depth and by the cap: a depth of 150 gives 100
        // entries. The cap starts afresh for each state, so the total may exceed it.
        for (VMFrameRecord* f = VM_CheckFrame(st->frame); f && left > 0 && frames < DEBUG_DUMP_MAX_FRAMES_PER_STATE;
             f = VM_CheckFrame(VM_FrameFromEnd(st, f->prevFrameFromEnd)), --left) {
            // Ends this state's frames only; the outer states are still written.
            if (!f->savedCode) break;
            Reply_WriteU32(buffer, Low32(VMFrame_Buffer(f)));
            Reply_WriteU32(buffer, static_cast<uint32_t>(VMFrame_SavedPC(f)));
            WriteSelfOther(buffer, f->savedSelf);
            WriteSelfOther(buffer, f->savedOther);
            // The offset counts bytes back from the end of the stack, and a negative one means no
            // arguments. With a stack of 4096 bytes, 96 gives stack + 4000.
            const RValue* args = f->argsFromEnd < 0
                                     ? nullptr
                                     : reinterpret_cast<const RValue*>(st->stack + st->stackSize - f->argsFromEnd);
            WriteArgs(buffer, args, f->savedArgCount);
            Debug_WriteLocals(buffer, f->savedLocals);
            ++frames;
            ++n;
        }
    }
    Reply_PatchU32(buffer, at, n);
}

void Debug_WriteVMState(IReplyBuffer* buffer, uint32_t flags) {
    WriteGlobals(buffer, (flags & DEBUG_DUMP_GLOBALS) != 0);
    WriteDataStructureCounts(buffer);
    WriteInstances(buffer, (flags & DEBUG_DUMP_INSTANCES) != 0);
}

void Debug_WriteCallStack(IReplyBuffer* buffer, uint32_t flags) {
    if (VMExecState* st = g_pCurrentExec) {
        // The full address of the code bytes, unlike the frame entries, which carry 32 bits.
        Reply_WriteU64(buffer, PointerBits(st->buffer->data));
        Reply_WriteU32(buffer, static_cast<uint32_t>(st->pc));
        WriteSelfOther(buffer, st->self);
        WriteSelfOther(buffer, st->other);
        Debug_WriteLocals(buffer, (flags & DEBUG_DUMP_LOCALS) ? st->locals : nullptr);
        if ((flags & DEBUG_DUMP_SELF_BUILTINS) && st->self && st->self->objectKind == OBJECT_KIND_INSTANCE) {
            Reply_WriteU32(buffer, 1);
            Debug_WriteInstanceBuiltins(buffer, static_cast<CInstance*>(st->self));
        } else {
            Reply_WriteU32(buffer, 0);
        }
        Debug_WriteFrameLocals(buffer, st, (flags & DEBUG_DUMP_FRAMES) != 0);
    } else {
        // With nothing running, this one word replaces everything up to the globals, which still
        // follow.
        Reply_WriteU64(buffer, 0xFFFFFFFFFFFFFFFFull);
    }
    const DebugDumpPieces& pieces = g_DebugDumpPieces;
    WriteGlobals(buffer, (flags & DEBUG_DUMP_GLOBALS) != 0);
    // An absent hook writes nothing at all, not even a zero.
    if (pieces.afterGlobals) pieces.afterGlobals(buffer);
    WriteDataStructureCounts(buffer);
    WriteInstances(buffer, (flags & DEBUG_DUMP_INSTANCES) != 0);
    if (flags & DEBUG_DUMP_LINK_EXTRA) {
        Reply_WriteU32(buffer, DEBUG_DUMP_LINK_EXTRA_TAG);
        if (pieces.extra) pieces.extra(buffer);
        Reply_WriteU32(buffer, pieces.extraValues[0]);
        Reply_WriteU32(buffer, pieces.extraValues[1]);
        Reply_WriteU32(buffer, 0);
    } else {
        // Sits where the tag would, so the reader tells from one word whether the extra block
        // follows.
        Reply_WriteU32(buffer, 0);
    }
    // Called whether or not the flag is set; the flag is only passed on.
    if (pieces.tailFirst) pieces.tailFirst(buffer, (flags & DEBUG_DUMP_LINK_TAIL) != 0);
    if (pieces.tailSecond) pieces.tailSecond(buffer);
}

void Debug_WriteInstanceBuiltins(IReplyBuffer* buffer, CInstance* in) {
    Reply_WriteU32(buffer, static_cast<uint32_t>(in->id));
    Reply_WriteU32(buffer, static_cast<uint32_t>(in->objectIndex));
    // The array's order is the order in the reply, so fields must not be rearranged here.
    const float head[] = {in->x,     in->y,       in->direction, in->friction, in->gravity, in->gravityDirection,
                          in->hspeed, in->vspeed, in->speed,     in->xPrevious, in->yPrevious};
    for (float f : head) Reply_WriteF32(buffer, f);
    Reply_WriteU32(buffer, static_cast<uint32_t>(in->spriteIndex));
    Reply_WriteF32(buffer, in->imageAlpha);
    Reply_WriteF32(buffer, in->imageAngle);
    Reply_WriteU32(buffer, in->imageBlend);
    Reply_WriteF32(buffer, in->imageIndex);
    Reply_WriteU32(buffer, static_cast<uint32_t>(in->GetImageNumber()));
    Reply_WriteF32(buffer, in->imageSpeed);
    Reply_WriteF32(buffer, in->imageXScale);
    Reply_WriteF32(buffer, in->imageYScale);
    // No count goes before the alarms, so the reader must already know INSTANCE_ALARM_COUNT. An
    // alarm of -1 goes out as 0xFFFFFFFF.
    for (unsigned i = 0; i < INSTANCE_ALARM_COUNT; ++i) Reply_WriteU32(buffer, static_cast<uint32_t>(in->GetAlarm(i)));
}
