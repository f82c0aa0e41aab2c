// The debugger link's requests and control state: the bounded reader of one request frame,
// the dispatch of command numbers, the reply framing, pause, single steps, breakpoints with
// their conditions, restart and quit, and the calls the link makes into the layers above it.
// Invariant: a reply's length word equals the bytes sent; requests are answered one at a time,
// never one inside another; a breakpoint is only ever set on an instruction start inside a
// loaded code unit's bytecode; every count read from a request is
// cut to the entries the frame holds; the link owns the condition bytes of its breakpoints.
// Threads: the main thread, or the debugger thread while a modal dialog holds the main loop
// (never both at once).
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/reply_buffer.h"

class IBuffer;
class twSocket;

constexpr uint32_t DEBUG_MAGIC = 0xBE11C0DEu;
constexpr uint32_t DEBUG_REQUEST_WORD = 44;
constexpr size_t DEBUG_REQUEST_HEADER = 16;
constexpr size_t DEBUG_REPLY_HEADER = 12;

enum DebugCommand : uint32_t {
    DEBUG_CMD_STATUS = 1,
    DEBUG_CMD_GAME_DATA = 2,
    DEBUG_CMD_PAUSE_PROFILER = 3,
    DEBUG_CMD_RESUME = 4,
    DEBUG_CMD_STEP = 6,
    DEBUG_CMD_INSTANCES = 7,
    DEBUG_CMD_OBJECTS = 8,
    DEBUG_CMD_BREAKPOINTS = 9,
    DEBUG_CMD_WATCH = 10,
    DEBUG_CMD_CALL_STACK = 11,
    DEBUG_CMD_ARRAYS = 12,
    DEBUG_CMD_DATA_STRUCTURES = 13,
    DEBUG_CMD_RESTART = 14,
    DEBUG_CMD_PICKED = 15,
    DEBUG_CMD_BUFFERS = 16,
    DEBUG_CMD_DS_EDIT = 17,
    DEBUG_CMD_PIXELS = 18,
    DEBUG_CMD_BATCH = 19,
    DEBUG_CMD_QUIT = 20,
    DEBUG_CMD_SIDE_FILE = 21,
};

// One request frame read from a position on: little-endian values without padding. A read
// past the end yields the buffer's read-past-end value (-3) and marks the request short.
class DebugRequest {
public:
    DebugRequest(const uint8_t* data, size_t size, size_t position = DEBUG_REQUEST_HEADER);
    uint32_t U32();
    int32_t S32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    double F64();
    size_t Left() const { return position_ < size_ ? size_ - position_ : 0; }
    bool Short() const { return short_; }
    // A count of entries of at least `entryBytes` bytes each, cut to the entries the rest of
    // the frame can hold.
    uint32_t Count(uint32_t count, size_t entryBytes) const;
    // A byte block (u32 n, n bytes); false, and the rest of the frame spent, when n exceeds
    // the bytes left.
    bool Block(const uint8_t** bytes, uint32_t* size);
    // The buffer-table index of the temporary buffer over this request (-1: none).
    int bufferIndex = -1;

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_;
    bool short_ = false;
};

// Calls into the layers above the link; a null entry does nothing (or answers "no").
struct DebugLinkCalls {
    void (*profilerSetPaused)(bool paused) = nullptr;
    void (*profilerSetEnabled)(bool enabled) = nullptr;
    void (*profilerWriteSamples)(IReplyBuffer* reply) = nullptr;
    bool (*windowIsFullscreen)() = nullptr;
    void (*windowBringToFront)() = nullptr;
    void (*processMessages)() = nullptr;  // the window's message pump, once
    bool (*quitRequested)() = nullptr;    // the application has been told to quit
    // The mouse pick: device 0's first button and the room coordinates under the mouse.
    bool (*mouseButtonDown)() = nullptr;
    bool (*mouseRoomPosition)(float* x, float* y) = nullptr;
};
extern DebugLinkCalls g_DebugLinkCalls;

// The link's control state (the VM keeps the step target, the breakpoint table, the lifted
// flag and the start signal; see script/vm_debug.h).
struct DebugControl {
    bool paused = false;
    bool quitRequested = false;
    bool connected = false;
    int32_t pickedInstance = -1;
    bool lastMouseDown = false;
};
extern DebugControl g_DebugControl;

// Sends the reply bytes on the connection (twSocket::Send unframed unless a test replaces it).
extern void (*g_pDebugSend)(twSocket* connection, const uint8_t* data, size_t size);

// Entry from the network layer: the frame's bytes; answers through the reply buffer.
void ProcessDebugPacket(twSocket* connection, IReplyBuffer* reply, const uint8_t* packet, size_t length);
// True while a request is being answered. Code a request runs (a watch) may reach the VM's
// poll of the link; the link is then neither read nor answered until the request is done, so
// no request is served inside another.
bool Debug_ServingRequest();
// The network layer's hook form: the frame in the client's receive buffer.
void Debug_OnNetPacket(twSocket* client, IBuffer* frame, size_t size);
void Debug_ReplyToCommand(uint32_t command, twSocket* connection, IReplyBuffer* reply, const uint8_t* packet,
                          size_t length);
// Writes the 12-byte reply header (length 0) and returns where the reply starts.
size_t Debug_BeginReply(IReplyBuffer* reply, uint32_t command);
// Patches the length word and sends everything from `start` up to the position.
void Debug_FinishReply(twSocket* connection, IReplyBuffer* reply, size_t start);

void Debug_SetPaused(bool paused);
void Debug_SetStep(int32_t mode);
void Debug_SetBreakpoints(const uint8_t* packet, size_t length);
void Debug_ClearBreakpoints();
void Debug_RearmBreakpoints();
void Debug_Restart();
// Services the link until the debugger resumes; true when a step was requested.
bool Debug_WaitWhilePaused();
bool DebuggerIsConnected();
void DebuggerSetConnected(bool connected);
void Debug_UpdatePickedInstance();
// True when `address` is an instruction start inside a loaded code unit's bytecode.
bool Debug_IsCodeAddress(const uint8_t* address);
// The hooks of the network layer (g_NetDebuggerHooks).
void Debug_InstallNetHooks();
void Debug_RemoveNetHooks();
// Back to the start values (tests, and the link's end).
void Debug_ResetControl();
