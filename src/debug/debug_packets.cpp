/*
 * Answers the debugger's requests and keeps the state that pauses, steps and breaks the running
 * game. A packet from the network hook reaches ProcessDebugPacket, which carries out control
 * commands itself and sends the inspection commands through Debug_ReplyToCommand, where a
 * bounds-checked DebugRequest reads the arguments and the reply gets its length before it is sent.
 * While the game is paused, Debug_WaitWhilePaused keeps serving the connection until a resume,
 * step, quit or lost server ends the wait. Breakpoint conditions are owned here while the VM
 * points into them, so the two tables must change together.
 */
#include "debug/debug_packets.h"

#include <cstring>
#include <map>
#include <memory>

#include "core/clock.h"
#include "core/console.h"
#include "debug/debug_gamedata.h"
#include "debug/debug_inspect.h"
#include "debug/debug_server.h"
#include "io/buffer.h"
#include "io/net_debug_hooks.h"
#include "io/net_sockets.h"
#include "script/bytecode.h"
#include "script/code_unit.h"
#include "script/instance.h"
#include "script/vm_debug.h"
#include "script/vm_state.h"
#include "script/world_services.h"
#include "world/instance_commands.h"

// Entries may be null; every call made here tests its entry first, and a missing one means the
// action is skipped or answered as no.
DebugLinkCalls g_DebugLinkCalls;
DebugControl g_DebugControl;

namespace {

void SendOnSocket(twSocket* connection, const uint8_t* data, size_t size) {
    // A null connection drops the data.
    if (connection) connection->Send(data, static_cast<long>(size));
}

// The condition bytes of each breakpoint, owned here; the VM's table points into them.
std::map<uint8_t*, std::unique_ptr<uint8_t[]>>& Conditions() {
    // Keyed by instruction address. Each condition is its own heap block, so its address stays the
    // same when other entries come or go. A breakpoint without a condition has an entry too,
    // holding null, which makes the map the record of the breakpoints set.
    static std::map<uint8_t*, std::unique_ptr<uint8_t[]>> conditions;
    return conditions;
}

template <typename T>
T ReadLE(const uint8_t* p) {
    T v;
    // Copied rather than cast, because values in a packet may lie at any alignment; the bytes are
    // taken in the machine's own order.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The reply buffer of the network hook (one debug connection at a time).
ReplyMemoryBuffer& NetReply() {
    // Kept between packets and emptied by Debug_OnNetPacket before each one.
    static ReplyMemoryBuffer reply;
    return reply;
}

}  // namespace

// Replies leave through this pointer, so another sender can be put in its place; when it is null,
// Debug_FinishReply sends nothing.
void (*g_pDebugSend)(twSocket* connection, const uint8_t* data, size_t size) = SendOnSocket;

// ---- the request reader ---------------------------------------------------------------------
DebugRequest::DebugRequest(const uint8_t* data, size_t size, size_t position)
    : data_(data), size_(data ? size : 0), position_(position) {}

// Too few bytes left sets the sticky short_ flag, moves to the end so that later reads fail as
// well, and returns -3, which is 0xFFFFFFFD here. A caller that takes the value for a count must
// therefore bound it.
uint32_t DebugRequest::U32() {
    if (Left() < 4) {
        short_ = true;
        position_ = size_;
        return static_cast<uint32_t>(-3);
    }
    const uint32_t v = ReadLE<uint32_t>(data_ + position_);
    position_ += 4;
    return v;
}

uint64_t DebugRequest::U64() {
    if (Left() < 8) {
        short_ = true;
        position_ = size_;
        return static_cast<uint64_t>(-3);
    }
    const uint64_t v = ReadLE<uint64_t>(data_ + position_);
    position_ += 8;
    return v;
}

// Same rule as the integer reads: a short request yields -3.0 and ends the reading.
double DebugRequest::F64() {
    if (Left() < 8) {
        short_ = true;
        position_ = size_;
        return -3.0;
    }
    const double v = ReadLE<double>(data_ + position_);
    position_ += 8;
    return v;
}

// Limits a count sent by the debugger to the entries that can still fit: with 100 bytes left and
// 12 bytes an entry, a count of 20 becomes 8. An entry size of 0 is treated as one byte.
uint32_t DebugRequest::Count(uint32_t count, size_t entryBytes) const {
    const size_t fit = entryBytes ? Left() / entryBytes : Left();
    return count < fit ? count : static_cast<uint32_t>(fit);
}

// Reads a 32-bit length and then that many bytes. The result points into the packet without a
// copy, so it must not be kept after the packet is gone.
bool DebugRequest::Block(const uint8_t** bytes, uint32_t* size) {
    const uint32_t n = U32();
    // The flag is tested as well because a failed length read returns a value that is no length;
    // on either failure the outputs are null and 0.
    if (short_ || n > Left()) {
        short_ = true;
        position_ = size_;
        *bytes = nullptr;
        *size = 0;
        return false;
    }
    *bytes = data_ + position_;
    *size = n;
    position_ += n;
    return true;
}

// ---- replies ----------------------------------------------------------------------------------
size_t Debug_BeginReply(IReplyBuffer* reply, uint32_t command) {
    const size_t start = reply->Tell();
    Reply_WriteU32(reply, DEBUG_MAGIC);
    // Holds the place of the total length, which Debug_FinishReply writes once the payload is
    // known; the returned start tells it where this header lies.
    Reply_WriteU32(reply, 0);
    Reply_WriteU32(reply, command);
    return start;
}

void Debug_FinishReply(twSocket* connection, IReplyBuffer* reply, size_t start) {
    const size_t end = reply->Tell();
    // The length counts the 12-byte header as well: a payload of one 32-bit value gives 16.
    Reply_PatchU32(reply, start + 4, static_cast<uint32_t>(end - start));
    auto* memory = dynamic_cast<ReplyMemoryBuffer*>(reply);
    if (memory && g_pDebugSend) {
        // A memory reply that failed to grow is reported on the console and not sent, since the
        // debugger would read a damaged message.
        if (!memory->Failed()) g_pDebugSend(connection, memory->Data() + start, end - start);
        else g_DebugConsole->Output("Debugger reply of %d bytes could not be built\n", static_cast<int>(end - start));
        return;
    }
    // Any other kind of reply buffer must be an IBuffer to be sent; one that is neither type is
    // dropped without a message.
    auto* buffer = dynamic_cast<IBuffer*>(reply);
    if (buffer && g_pDebugSend) g_pDebugSend(connection, buffer->Data() + start, end - start);
}

void Debug_ReplyToCommand(uint32_t command, twSocket* connection, IReplyBuffer* reply, const uint8_t* packet,
                          size_t length) {
    // The request sits in a temporary table buffer while it is answered, so that a buffer
    // request naming it is refused.
    DebugRequest request(packet, length);
    request.bufferIndex = Buffer_CreateFromMemory(const_cast<uint8_t*>(packet), static_cast<int>(length), false,
                                                  eBuffer_Fixed, 1);
    const size_t start = Debug_BeginReply(reply, command);
    if (command == DEBUG_CMD_BATCH) {
        // A zero or negative count runs no sub-command and yields an empty batch.
        const int32_t count = request.S32();
        const size_t at = Reply_BeginCount(reply);
        uint32_t answered = 0;
        // Each answer needs at least its command number from the request.
        for (int32_t i = 0; i < count && request.Left() >= 4; ++i) {
            // All sub-commands read from the same request, so each must consume exactly its own
            // arguments; otherwise the next command number is taken from the wrong place.
            const uint32_t sub = request.U32();
            Reply_WriteU32(reply, sub);
            Debug_ReadCommand(sub, reply, &request);
            ++answered;
        }
        // Writes how many were really answered: if the request ends after 3 of 5 commands, the
        // reply says 3 and still matches its entries.
        Reply_PatchU32(reply, at, answered);
    } else {
        Debug_ReadCommand(command, reply, &request);
    }
    Debug_FinishReply(connection, reply, start);
    // The index is negative when the temporary buffer could not be made, and then there is nothing
    // to free.
    if (request.bufferIndex >= 0) Buffer_Free(request.bufferIndex);
}

namespace {
// A counter rather than a flag, so that it stays right if one request is served inside another.
int g_Serving = 0;
}  // namespace

bool Debug_ServingRequest() { return g_Serving > 0; }

void ProcessDebugPacket(twSocket* connection, IReplyBuffer* reply, const uint8_t* packet, size_t length) {
    // Raised and lowered by scope, because the switch below leaves the function from many places;
    // Debug_WaitWhilePaused relies on it.
    struct Serving {
        Serving() { ++g_Serving; }
        ~Serving() { --g_Serving; }
    } serving;
    // The command number sits at byte 12 of the request header. A packet shorter than the header
    // counts as command 0, so nothing is read past its end.
    const uint32_t command = length >= DEBUG_REQUEST_HEADER ? ReadLE<uint32_t>(packet + 12) : 0;
    switch (command) {
        case DEBUG_CMD_GAME_DATA: Debug_SendGameData(connection, reply); return;
        case DEBUG_CMD_SIDE_FILE: Debug_SendTWDebug(connection, reply); return;
        case DEBUG_CMD_PAUSE_PROFILER:
            if (g_DebugLinkCalls.profilerSetPaused) g_DebugLinkCalls.profilerSetPaused(true);
            return;
        case DEBUG_CMD_RESUME: Debug_SetPaused(false); return;
        case DEBUG_CMD_STEP: {
            DebugRequest request(packet, length);
            Debug_SetStep(request.S32());
            return;
        }
        case DEBUG_CMD_BREAKPOINTS: Debug_SetBreakpoints(packet, length); return;
        case DEBUG_CMD_RESTART: Debug_Restart(); return;
        case DEBUG_CMD_QUIT:
            // Only records the wish; the game is not ended from inside the packet handler.
            g_DebugControl.quitRequested = true;
            g_DebugConsole->Output("Got Debugger quit command\n");
            return;
        case DEBUG_CMD_PICKED: {
            const size_t start = Debug_BeginReply(reply, DEBUG_CMD_PICKED);
            Reply_WriteU32(reply, static_cast<uint32_t>(g_DebugControl.pickedInstance));
            Debug_FinishReply(connection, reply, start);
            return;
        }
        case DEBUG_CMD_STATUS:
        case DEBUG_CMD_INSTANCES:
        case DEBUG_CMD_OBJECTS:
        case DEBUG_CMD_WATCH:
        case DEBUG_CMD_CALL_STACK:
        case DEBUG_CMD_ARRAYS:
        case DEBUG_CMD_DATA_STRUCTURES:
        case DEBUG_CMD_BUFFERS:
        case DEBUG_CMD_DS_EDIT:
        case DEBUG_CMD_PIXELS:
        case DEBUG_CMD_BATCH: Debug_ReplyToCommand(command, connection, reply, packet, length); return;
        default:
            g_DebugConsole->Output("ProcessDebugPacket called with unknown command %d\n", static_cast<int>(command));
            return;
    }
}

void Debug_OnNetPacket(twSocket* client, IBuffer* frame, size_t size) {
    // Refuses a size larger than the buffer that holds the packet, as everything after this trusts
    // that length.
    if (!frame || size > static_cast<size_t>(frame->Size())) return;
    ReplyMemoryBuffer& reply = NetReply();
    // Without the reset, this answer would be appended to the one before.
    reply.Reset();
    ProcessDebugPacket(client, &reply, frame->Data(), size);
}

// ---- control --------------------------------------------------------------------------------
void Debug_SetPaused(bool paused) {
    if (g_DebugLinkCalls.profilerSetPaused) g_DebugLinkCalls.profilerSetPaused(paused);
    g_DebugControl.paused = paused;
    // Forgets the position a step began at, so an old one is not compared with code reached after
    // the pause or resume.
    g_DebugLinkState.stepLine = -1;
    g_DebugLinkState.stepSource = nullptr;
    if (!paused) {
        // An unset entry counts as not fullscreen, so the window is still raised on resume.
        const bool fullscreen = g_DebugLinkCalls.windowIsFullscreen && g_DebugLinkCalls.windowIsFullscreen();
        if (!fullscreen && g_DebugLinkCalls.windowBringToFront) g_DebugLinkCalls.windowBringToFront();
    }
}

// Starts a step from the current position, or from no position when no code is running, and
// releases the pause. A negative mode acts as a plain resume, because Debug_WaitWhilePaused takes
// only 0 and above for a step.
void Debug_SetStep(int32_t mode) {
    if (g_pCurrentExec) {
        VM_BeginStep(0);  // the line, code unit and depth of the current position
    } else {
        g_DebugLinkState.stepLine = -1;
        g_DebugLinkState.stepSource = nullptr;
        g_DebugLinkState.stepDepth = 0;
    }
    // Set after VM_BeginStep so that the debugger's own mode is the one that stays.
    g_DebugLinkState.stepMode = mode;
    g_DebugControl.paused = false;
}

// Accepts an address only if it is the start of an instruction, found by walking the unit's code
// from its beginning. With instructions of 4, 8 and 4 bytes the starts are 0, 4 and 12, so offset
// 8 is refused: the walk steps from 4 to 12 and misses it.
bool Debug_IsCodeAddress(const uint8_t* address) {
    if (!address) return false;
    for (CCode* code = Code_ListHead(); code; code = code->next) {
        const VMBuffer* buffer = code->code;
        if (!buffer || !buffer->data || buffer->size <= 0) continue;
        if (address < buffer->data || address >= buffer->data + buffer->size) continue;
        const size_t target = static_cast<size_t>(address - buffer->data);
        size_t at = 0;
        while (at < target && at + 4 <= static_cast<size_t>(buffer->size)) {
            // The size comes from the word as it was before any trap was written over it; the
            // trap's own word could give another length and put the walk out of step.
            const int size = VM_InstructionSize(VM_UnpatchedWord(buffer->data + at));
            // A size of zero would keep the walk in place for ever.
            if (size <= 0) return false;
            at += static_cast<size_t>(size);
        }
        return at == target && at + 4 <= static_cast<size_t>(buffer->size);
    }
    return false;
}

void Debug_SetBreakpoints(const uint8_t* packet, size_t length) {
    DebugRequest request(packet, length);
    const uint32_t count = request.U32();
    // Set before the entries are looked at, so an empty or partly refused list counts too.
    g_DebugWait.startReceived = true;
    // The table changes only over clean code: a trap left without its entry would lose the
    // word it replaced.
    VM_RestoreBreakpointWords();
    auto& conditions = Conditions();
    // An address of 8 bytes and an enabled word of 4, and in layer mode the 4-byte length of the
    // condition as well. This is the least an entry can take, as the condition's bytes come on
    // top.
    const size_t entryBytes = g_LayersMode ? 16 : 12;
    const uint32_t n = request.Count(count, entryBytes);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t bits = request.U64();
        const uint32_t enabled = request.U32();
        const uint8_t* condition = nullptr;
        uint32_t conditionSize = 0;
        if (g_LayersMode && !request.Block(&condition, &conditionSize)) {
            g_DebugConsole->Output("Debugger breakpoint %u: condition past the end of the request\n", i);
            // The start of the next entry is unknown once a condition overruns, so the rest of the
            // list is given up; the entries already handled stay.
            break;
        }
        auto* address = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bits));
        // Tested before the table is touched, since setting a breakpoint overwrites a word of
        // code. The entry has been read in full by now, so the next one is still found at the
        // right place.
        if (!Debug_IsCodeAddress(address)) {
            g_DebugConsole->Output("Debugger breakpoint at 0x%llx is not an instruction of the code: dropped\n",
                                   static_cast<unsigned long long>(bits));
            continue;
        }
        if (!enabled) {
            // Removed from the VM first, so that its table does not point at freed condition
            // bytes.
            VM_RemoveBreakpoint(address);
            conditions.erase(address);
            continue;
        }
        // Replacing the entry would free bytes the VM's table still points to, so a breakpoint
        // sent twice changes nothing.
        if (conditions.count(address)) continue;  // the first condition stays
        std::unique_ptr<uint8_t[]> copy;
        if (conditionSize > 0) {
            copy.reset(new uint8_t[conditionSize]);
            std::memcpy(copy.get(), condition, conditionSize);
        }
        // The count shows whether the VM took the breakpoint. If it did not grow, the copy is
        // freed at the end of this turn and the map gets no entry.
        const int before = VM_BreakpointCount();
        VM_AddBreakpoint(address, static_cast<int>(conditionSize), copy.get());
        if (VM_BreakpointCount() > before) conditions.emplace(address, std::move(copy));
    }
}

void Debug_ClearBreakpoints() {
    // The order matters: the code words are put back while the table still knows them, then the
    // table is emptied, and the conditions it points to are freed last.
    VM_RestoreBreakpointWords();
    VM_ClearBreakpoints();
    Conditions().clear();
}

void Debug_RearmBreakpoints() {
    // Acts only after Debug_Restart has lifted the traps and while a server exists; clearing the
    // flag makes a second call do nothing.
    if (!g_DebuggerBreakpointsLifted || !DebugServer_Exists()) return;
    g_DebuggerBreakpointsLifted = false;
    VM_ApplyBreakpoints();
}

void Debug_Restart() {
    // Leaves the table and the conditions as they are, so Debug_RearmBreakpoints can put the same
    // traps back later.
    g_DebuggerBreakpointsLifted = true;
    VM_RestoreBreakpointWords();
    Command_GameRestart();
    // A game held at a pause would not get on to the restart, so the pause is released.
    if (g_DebugControl.paused) Debug_SetPaused(false);
}

// Holds the game while still handling window messages and debugger traffic. Returns true when a
// step was asked for and false when the game should simply run on or is quitting.
bool Debug_WaitWhilePaused() {
    // Inside a request nothing would read the debugger's resume: no wait.
    if (Debug_ServingRequest()) return false;
    g_DebugLinkState.pauseRequested = false;
    g_DebugControl.paused = true;
    for (;;) {
        Debug_UpdatePickedInstance();
        g_DebugLinkState.lastPollTime = Timer_GetMicroseconds();
        if (g_DebugLinkCalls.processMessages) g_DebugLinkCalls.processMessages();
        DebugServer_ProcessOnce();
        // Tested before the pause flag because Debug_SetStep also clears that flag; the other way
        // round, a step would be taken for a resume.
        if (g_DebugLinkState.stepMode >= 0) return true;
        if (!g_DebugControl.paused) return false;
        if (g_DebugLinkCalls.quitRequested && g_DebugLinkCalls.quitRequested()) return false;
        // Nothing to do until the debugger speaks: leave the core to others meanwhile.
        if (!DebugServer_Exists()) {
            // With the server gone no resume could arrive, so the pause is lifted here.
            g_DebugControl.paused = false;
            return false;
        }
        Timer_Sleep(1000, false);
    }
}

bool DebuggerIsConnected() { return g_DebugControl.connected; }

void DebuggerSetConnected(bool connected) {
    g_DebugControl.connected = connected;
    if (connected) {
        g_DebugConsole->Output("Debugger connected\n");
        return;
    }
    g_DebugConsole->Output("Debugger disconnected\n");
    // Puts frame synchronisation back on and stops the profiler, so a debugger that goes away does
    // not leave the game running with its settings.
    Debug_SetFrameSync(true);
    if (g_DebugLinkCalls.profilerSetEnabled) g_DebugLinkCalls.profilerSetEnabled(false);
}

void Debug_UpdatePickedInstance() {
    if (!g_DebugLinkCalls.mouseButtonDown) return;
    const bool down = g_DebugLinkCalls.mouseButtonDown();
    // Only a change of the button's state goes further, so holding it down picks once.
    if (down == g_DebugControl.lastMouseDown) return;
    g_DebugControl.lastMouseDown = down;
    if (!down) return;
    // Cleared before the search, so a press on empty room leaves -1 and not the earlier pick.
    g_DebugControl.pickedInstance = -1;
    float x = 0, y = 0;
    if (!g_DebugLinkCalls.mouseRoomPosition || !g_DebugLinkCalls.mouseRoomPosition(&x, &y)) return;
    // The first hit in the room's active list wins; instances lying under the same point further
    // down the list are not considered.
    for (CInstance* inst = Room_FirstActive(g_RunRoom); inst; inst = inst->roomNext) {
        if (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        if (inst->CollidePoint(x, y, true)) {
            g_DebugControl.pickedInstance = inst->id;
            return;
        }
    }
}

namespace {
// Thin forwarders with the signatures the network layer's hook table expects.
void HookClearBreakpoints() { Debug_ClearBreakpoints(); }
void HookSetPaused(bool paused) { Debug_SetPaused(paused); }
void HookSetConnected(bool connected) { DebuggerSetConnected(connected); }
void HookDestroyIPSocket() { DebuggerDestroyIPSocket(); }
}  // namespace

// From here on the network layer reaches the debugger only through this table, until
// Debug_RemoveNetHooks replaces it with an empty one.
void Debug_InstallNetHooks() {
    g_NetDebuggerHooks.ProcessDebugPacket = Debug_OnNetPacket;
    g_NetDebuggerHooks.ClearBreakpoints = HookClearBreakpoints;
    g_NetDebuggerHooks.SetPaused = HookSetPaused;
    g_NetDebuggerHooks.SetConnected = HookSetConnected;
    g_NetDebuggerHooks.DestroyIPSocket = HookDestroyIPSocket;
}

void Debug_RemoveNetHooks() { g_NetDebuggerHooks = NetDebuggerHooks{}; }

void Debug_ResetControl() {
    // Done first, so no trap stays in the code once the control state is back to its defaults.
    Debug_ClearBreakpoints();
    g_DebugControl = DebugControl{};
    // A negative mode means no step is under way; 0 would make the next pause end at once as a
    // step.
    g_DebugLinkState.stepMode = -1;
    g_DebugLinkState.stepLine = -1;
    g_DebugLinkState.stepSource = nullptr;
    g_DebugLinkState.stepDepth = 0;
    g_DebugLinkState.pauseRequested = false;
    g_DebuggerBreakpointsLifted = false;
    g_DebugWait.startReceived = false;
}
