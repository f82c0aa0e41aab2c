/*
 * Describes the running game to the debugger as a series of tagged sections, and sends the raw
 * side file as a separate reply. Debug_SendGameData opens a reply, has Debug_WriteGameData append
 * the sections in a fixed order, then finishes it. Where the number of entries is known up front
 * the count is written first; elsewhere a count word is reserved, entries that cannot be described
 * are skipped, and the word is patched with what was really written. Code is referred to by its
 * index and the address of its bytecode.
 */
#include "debug/debug_gamedata.h"

#include "core/console.h"
#include "debug/debug_packets.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/script_table.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/time_line.h"

DebugGameDataCalls g_DebugGameDataCalls;

namespace {

// Takes the place of a code index where there is no code. No addresses follow it, so a reader has
// to test this word before reading on.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The object section writes one event list per type without sending how many types there are, so
// changing this number changes the layout of the reply.
constexpr int kEventTypes = 15;

uint64_t Address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// A code unit as {u32 code id, u64 address of its bytecode}.
void WriteCodeRef(IReplyBuffer* reply, const CCode* code) {
    Reply_WriteU32(reply, static_cast<uint32_t>(code->index));
    // A unit without bytecode sends address 0 instead of leaving the field out, so a reference is
    // always 12 bytes long.
    Reply_WriteU64(reply, Address(code->code ? code->code->data : nullptr));
}

}  // namespace

void Debug_WriteCodeUnits(IReplyBuffer* reply) {
    Reply_WriteU32(reply, DEBUG_TAG_CODE);
    // The length of the list is known only after walking it, so the count gets its place here and
    // its value after the loop.
    const size_t at = Reply_BeginCount(reply);
    uint32_t n = 0;
    for (CCode* code = Code_ListHead(); code; code = code->next) {
        Reply_WriteU32(reply, static_cast<uint32_t>(code->index));
        Debug_WriteString(reply, code->name);
        ++n;
    }
    Reply_PatchU32(reply, at, n);
    g_DebugConsole->Output("%d code buffers added (%d)\n", static_cast<int>(n), static_cast<int>(reply->Tell()));
}

void Debug_WriteObjects(IReplyBuffer* reply) {
    Reply_WriteU32(reply, DEBUG_TAG_OBJ);
    const size_t at = Reply_BeginCount(reply);
    uint32_t n = 0;
    // Without an object map the section still goes out, with a count of 0.
    if (g_ObjectMap) {
        CHash<CObject>::Iterator it(g_ObjectMap);
        CObject* object = nullptr;
        while (it.Next(&object)) {
            if (!object) continue;
            // The reply has its own bit layout, independent of the OBJECT_ constants: a solid,
            // persistent, invisible object sends 1 + 4 = 5.
            uint32_t flags = 0;
            if (object->flags & OBJECT_SOLID) flags |= 1;
            if (object->flags & OBJECT_VISIBLE) flags |= 2;
            if (object->flags & OBJECT_PERSISTENT) flags |= 4;
            Reply_WriteU32(reply, static_cast<uint32_t>(object->index));
            Reply_WriteU32(reply, flags);
            Reply_WriteU32(reply, static_cast<uint32_t>(object->spriteIndex));
            Reply_WriteU32(reply, static_cast<uint32_t>(object->maskIndex));
            Reply_WriteU32(reply, static_cast<uint32_t>(object->depth));
            Reply_WriteU32(reply, static_cast<uint32_t>(object->parentIndex));
            Debug_WriteString(reply, object->Name());
            // The event map is walked once per type, which groups the events by type whatever the
            // order of its cells. A type without events still writes a count of 0, because a
            // list's position is what tells its type.
            for (int type = 0; type < kEventTypes; ++type) {
                const size_t countAt = Reply_BeginCount(reply);
                uint32_t k = 0;
                for (int cell = 0; cell < object->events.Capacity(); ++cell) {
                    if (!object->events.IsLive(cell)) continue;
                    const auto* e = object->events.Cell(cell);
                    // The test comes before the first write of an entry, so nothing is left half
                    // written and k matches the entries sent.
                    if (Event_KeyType(e->k) != type || !e->v || !e->v->code) continue;
                    Reply_WriteU32(reply, static_cast<uint32_t>(Event_KeySubtype(e->k)));
                    WriteCodeRef(reply, e->v->code);
                    Debug_WriteString(reply, e->v->code->name);
                    ++k;
                }
                Reply_PatchU32(reply, countAt, k);
            }
            ++n;
        }
    }
    Reply_PatchU32(reply, at, n);
}

void Debug_WriteScripts(IReplyBuffer* reply) {
    Reply_WriteU32(reply, DEBUG_TAG_SCRT);
    const int n = Script_Count();
    Reply_WriteU32(reply, n > 0 ? static_cast<uint32_t>(n) : 0);
    for (int i = 0; i < n; ++i) {
        CScript* script = Script_Get(i);
        CCode* code = script ? script->code : nullptr;
        // Scripts are never skipped here, since the count is already written and the position is
        // the script's number. One without usable code sends kNone and then its name.
        if (!code || !code->code || code->index < 0) {
            Reply_WriteU32(reply, kNone);
        } else {
            // The index is known to be non-negative at this point, so the top bit is clear and the
            // word cannot be mistaken for kNone.
            Reply_WriteU32(reply, static_cast<uint32_t>(code->index) & 0x7FFFFFFFu);
            const uint8_t* block = code->code->data;
            Reply_WriteU64(reply, Address(block));
            // The second address is where the script begins inside the block: a block at 0x1000
            // with offset 0x40 sends 0x1000 and 0x1040. A null block sends 0 twice, not the bare
            // offset.
            Reply_WriteU64(reply, Address(block ? block + code->offset : nullptr));
        }
        Debug_WriteString(reply, script ? script->name : nullptr);
    }
}

void Debug_WriteFunctionNames(IReplyBuffer* reply) {
    Reply_WriteU32(reply, DEBUG_TAG_FUNC);
    const int builtins = Code_Function_Count();
    Reply_WriteU32(reply, static_cast<uint32_t>(builtins > 0 ? builtins : 0));
    // A built-in's number is its place in this list, so an index without an entry still writes a
    // string to keep the later ones in step.
    for (int i = 0; i < builtins; ++i) {
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int argc = 0;
        Code_Function_GetInfo(i, &entry, &callback, &argc);
        Debug_WriteString(reply, entry ? entry->name.c_str() : nullptr);
    }
    const size_t at = Reply_BeginCount(reply);
    uint32_t k = 0;
    // The stored name, prefix and all, as the script section gives it.
    for (int i = 0; i < Script_Count(); ++i) {
        const CScript* script = Script_Get(i);
        if (!script || !script->name) continue;
        // Scripts carry their number because nameless ones are left out: with only scripts 0 and 2
        // named, the base and the base + 2 are sent and k ends at 2.
        Reply_WriteS32(reply, i + CODE_FUNCTION_SCRIPT_BASE);
        Debug_WriteString(reply, script->name);
        ++k;
    }
    Reply_PatchU32(reply, at, k);
}

void Debug_WriteRoomCreationCodes(IReplyBuffer* reply) {
    Reply_WriteU32(reply, DEBUG_TAG_CCOD);
    const int rooms = Room_Count();
    Reply_WriteU32(reply, static_cast<uint32_t>(rooms > 0 ? rooms : 0));
    uint32_t named = 0;  // instance-code names taken from the side file so far
    for (int r = 0; r < rooms; ++r) {
        CRoom* room = Room_Data(r);
        Debug_WriteString(reply, room ? room->name.c_str() : nullptr);
        // A missing room still fills its entry, with a null name, kNone and a count of 0, because
        // the number of rooms has already been sent.
        CCode* creation = room ? room->creationCode() : nullptr;
        if (creation) WriteCodeRef(reply, creation);
        else Reply_WriteU32(reply, kNone);
        const size_t at = Reply_BeginCount(reply);
        uint32_t k = 0;
        if (room && room->records && room->records->hasInstanceList) {
            for (const RoomInstanceRecord& record : room->records->instances) {
                CCode* code = Room_GetCode(record.creationCode);
                if (record.id < 0 || !code || code->index < 0) continue;
                WriteCodeRef(reply, code);
                // The name index runs on across rooms: if room 0 wrote two entries, the first one
                // in room 1 asks for name 2. Records skipped above use up no name, so changing
                // that test would shift the names of all later entries.
                const char* name =
                    g_DebugGameDataCalls.instanceCodeName ? g_DebugGameDataCalls.instanceCodeName(named) : nullptr;
                Debug_WriteString(reply, name);
                Reply_WriteU32(reply, static_cast<uint32_t>(record.id));
                ++named;
                ++k;
            }
        }
        Reply_PatchU32(reply, at, k);
    }
}

void Debug_WriteTimeLines(IReplyBuffer* reply) {
    Reply_WriteU32(reply, DEBUG_TAG_TMLN);
    const int count = TimeLine_Count();
    Reply_WriteU32(reply, static_cast<uint32_t>(count > 0 ? count : 0));
    for (int t = 0; t < count; ++t) {
        Debug_WriteString(reply, TimeLine_Name(t));
        CTimeLine* line = TimeLine_Data(t);
        const size_t at = Reply_BeginCount(reply);
        uint32_t k = 0;
        for (int m = 0; line && m < line->GetMomentCount(); ++m) {
            const MomentAction action = line->GetMomentEvent(m);
            // Either kind of moment can supply the code. One that leads to none is dropped from
            // both the list and its count.
            const CCode* code = nullptr;
            if (action.kind == MomentAction::Event && action.event) code = action.event->code;
            if (action.kind == MomentAction::Script && Script_Get(action.script)) code = Script_Get(action.script)->code;
            if (!code) continue;
            Reply_WriteU32(reply, static_cast<uint32_t>(line->GetMomentTime(m)));
            WriteCodeRef(reply, code);
            ++k;
        }
        Reply_PatchU32(reply, at, k);
    }
}

void Debug_WriteGameData(IReplyBuffer* reply) {
    Reply_WriteU32(reply, DEBUG_TAG_VER);
    Reply_WriteU32(reply, 16);
    Reply_WriteU32(reply, g_DebugGameDataCalls.platform);
    Debug_WriteCodeUnits(reply);
    Debug_WriteObjects(reply);
    Debug_WriteScripts(reply);
    Debug_WriteFunctionNames(reply);
    Debug_WriteRoomCreationCodes(reply);
    Debug_WriteTimeLines(reply);
}

void Debug_SendGameData(twSocket* connection, IReplyBuffer* reply) {
    const size_t start = Debug_BeginReply(reply, DEBUG_CMD_GAME_DATA);
    Debug_WriteGameData(reply);
    Debug_FinishReply(connection, reply, start);
}

void Debug_SendTWDebug(twSocket* connection, IReplyBuffer* reply) {
    const size_t start = reply->Tell();
    // The header is written by hand here: the magic word, then a zero that holds the place of the
    // length until Debug_FinishReply.
    Reply_WriteU32(reply, DEBUG_MAGIC);
    Reply_WriteU32(reply, 0);
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    // A missing hook, a refusal, a null pointer and an empty file all lead to the same body, a
    // single zero word.
    if (g_DebugGameDataCalls.sideFile && g_DebugGameDataCalls.sideFile(&bytes, &size) && bytes && size > 0)
        reply->Write(bytes, size);
    else
        Reply_WriteU32(reply, 0);
    g_DebugConsole->Output("Debug_SendTWDebug: packet size %d\n", static_cast<int>(reply->Tell() - start));
    Debug_FinishReply(connection, reply, start);
}
