// The debugger's inspection and editing answers (status, instances, objects, watches, call
// stack, arrays, data structures, picked instance, buffers, data-structure edits, pixels) and
// the three collections the status poll drains: the message list, the output text and the
// frame-rate samples.
// Invariant: every count written before entries equals the entries that follow; a reference
// the debugger sends is followed only when it names a live object of the collector's table;
// the output text stays zero-terminated and within its 32,768 bytes.
// Threads: the main thread, or the debugger thread while a modal dialog holds the main loop;
// the output text may be appended from any thread (it has its own lock).
#pragma once

#include <cstdint>

#include "script/reply_buffer.h"

class DebugRequest;

constexpr int DEBUG_MESSAGE_MAX = 4096;
constexpr int DEBUG_MESSAGE_TEXT = 512;
constexpr int DEBUG_OUTPUT_CAPACITY = 32768;
constexpr int DEBUG_FRAME_SAMPLES = 128;
constexpr int DEBUG_BUFFER_PAGE = 1024;

// Reads one command's arguments from the request and appends its payload.
void Debug_ReadCommand(uint32_t command, IReplyBuffer* reply, DebugRequest* request);

void Debug_WriteStatus(IReplyBuffer* reply, DebugRequest* request);
void Debug_WriteBufferContents(IReplyBuffer* reply, DebugRequest* request);

// Appends a message (printf-style, cut at 511 bytes); returns the level.
int Debug_Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Debug_MessageCount();
bool Debug_MessageOverflow();
void Debug_ClearMessages();

// Appends console text while forwarding is on (any thread).
void Debug_AppendOutput(const char* text);
void Debug_WriteOutputText(IReplyBuffer* reply);
void Debug_SetOutputForwarding(bool on);
bool Debug_OutputForwarding();
void Debug_FreeOutput();

// The pending runtime-error text (sent once by the call-stack reply).
void Debug_SetPendingError(const char* text);
void Debug_WritePendingError(IReplyBuffer* reply);

// A frame's real rate: into the sample list (layer mode) or the running sum.
void Debug_AddFrameSample(float fpsReal);
void Debug_ClearFrameSamples();

// Tracked bytes (the memory manager's pools) and untracked bytes (the heap in use beyond).
void Debug_GetMemoryUse(int32_t* untracked, uint64_t* tracked);

// The main loop's frame-synchronisation flag (status flags bit 1; set on disconnect).
void Debug_SetFrameSync(bool on);

// Reads of other subsystems the replies need; null entries answer "none".
struct DebugInspectCalls {
    // Command 18: the RGBA8 pixels of a texture or a surface (the caller frees them with tw_free).
    bool (*readTexture)(int id, bool isTexture, int32_t* textureId, int32_t* surfaceId, uint32_t* width,
                        uint32_t* height, uint8_t** pixels) = nullptr;
    // Texture slots in use and surfaces (id, texture id), for the call-stack tail.
    void (*writeTextureSurfaceIds)(IReplyBuffer* reply) = nullptr;
};
extern DebugInspectCalls g_DebugInspectCalls;
void Debug_WriteTextureSurfaceIds(IReplyBuffer* reply, bool full);
// Installs the call-stack dump's pieces (output text, pending error, texture ids, DS counts).
void Debug_InstallDumpPieces();
void Debug_ResetInspect();
