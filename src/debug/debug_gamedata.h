// The debugger's description of the running game (command 2: code units, objects with their
// events, scripts, function names, room creation codes, time lines) and the raw debug side
// file (command 21).
// Invariant: every patched count equals the entries written after it; the reply's length
// word equals the bytes sent.
// Threads: the thread serving the link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/reply_buffer.h"

class twSocket;

// Section tags: the four characters read as a big-endian number.
constexpr uint32_t DEBUG_TAG_VER = 0x5645525Fu;
constexpr uint32_t DEBUG_TAG_CODE = 0x434F4445u;
constexpr uint32_t DEBUG_TAG_OBJ = 0x4F424A5Fu;
constexpr uint32_t DEBUG_TAG_SCRT = 0x53435254u;
constexpr uint32_t DEBUG_TAG_FUNC = 0x46554E43u;
constexpr uint32_t DEBUG_TAG_CCOD = 0x43434F44u;
constexpr uint32_t DEBUG_TAG_TMLN = 0x544D4C4Eu;

// What the replies read from the application shell (the side file it loaded).
struct DebugGameDataCalls {
    // The side file's bytes (false: none loaded).
    bool (*sideFile)(const uint8_t** bytes, size_t* size) = nullptr;
    // The n-th instance-code name of the side file (null: none).
    const char* (*instanceCodeName)(uint32_t n) = nullptr;
    // The platform code VER_ sends.
    uint32_t platform = 6;
};
extern DebugGameDataCalls g_DebugGameDataCalls;

void Debug_SendGameData(twSocket* connection, IReplyBuffer* reply);
void Debug_SendTWDebug(twSocket* connection, IReplyBuffer* reply);
void Debug_WriteGameData(IReplyBuffer* reply);
void Debug_WriteCodeUnits(IReplyBuffer* reply);
void Debug_WriteObjects(IReplyBuffer* reply);
void Debug_WriteScripts(IReplyBuffer* reply);
void Debug_WriteFunctionNames(IReplyBuffer* reply);
void Debug_WriteRoomCreationCodes(IReplyBuffer* reply);
void Debug_WriteTimeLines(IReplyBuffer* reply);
