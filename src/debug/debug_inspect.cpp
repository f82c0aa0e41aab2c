/*
 * Answers the debugger's polls and its requests to look into the game, and collects what is to be
 * reported between them. Debug_ReadCommand picks the writer for a command; the writer takes its
 * arguments from the request and appends the answer to the reply. Log messages, console text,
 * frame samples and a pending error gather in state kept here, and the writer that sends them also
 * empties them, so each is reported once. Debug_InstallDumpPieces hooks several of these writers
 * into the call-stack dump, and Debug_ResetInspect drops whatever is still waiting.
 */
#include "debug/debug_inspect.h"

#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debug_ds.h"
#include "debug/debug_eval.h"
#include "debug/debug_packets.h"
#include "debug/debug_pixels.h"
#include "io/buffer.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/value.h"
#include "script/vm_debug_dump.h"
#include "script/world_services.h"
#include "world/run_state.h"

DebugInspectCalls g_DebugInspectCalls;

namespace {

// One entry of Debug_Log, with its text already formatted. The level is kept in 16 bits because
// that is how the status reply sends it.
struct Message {
    uint16_t level;
    std::string text;
};
// The list is built at the first call, so a message logged during static initialisation already
// finds it constructed.
std::vector<Message>& Messages() {
    static std::vector<Message> messages;
    return messages;
}
// Set when a message was dropped because the list was full, and kept until the messages are
// cleared.
bool g_MessageOverflow = false;

// The output text: appended from any thread that logs, drained by the link.
std::mutex& OutputMutex() {
    static std::mutex m;
    return m;
}
char* g_Output = nullptr;  // DEBUG_OUTPUT_CAPACITY bytes once made
// Length of the text without its closing zero. The next append starts here and overwrites that
// zero.
size_t g_OutputUsed = 0;
bool g_OutputForwarding = false;

std::string g_PendingError;
bool g_HasPendingError = false;

// Two ways to keep frame rates, chosen by g_LayersMode: the list holds single samples, the sum and
// count yield an average.
std::vector<float> g_FrameSamples;
double g_FrameSum = 0;
int g_FrameCount = 0;

// The object a debugger reference names when it is a live object of the collector's table.
TWObjectBase* LiveObject(uint64_t bits) {
    if (bits == 0) return nullptr;
    // The number comes from the link, so it is only compared with the table's entries and not
    // followed unless one matches. Each lookup may scan the whole table, so a request with many
    // references costs that many scans.
    auto* wanted = reinterpret_cast<TWObjectBase*>(static_cast<uintptr_t>(bits));
    const GCSlotTable& table = g_GCSlotTable;
    for (int i = 0; i < table.capacity; ++i)
        if (table.objects[i] == wanted) return wanted;
    return nullptr;
}

// Gives the untracked bytes less the fixed size of the output text buffer, and passes the tracked
// bytes through the pointer. The status reply and the paused call-stack reply both use it, so
// their figures agree in meaning.
int32_t MemoryFigure(uint64_t* tracked) {
    int32_t untracked = 0;
    Debug_GetMemoryUse(&untracked, tracked);
    return untracked - static_cast<int32_t>(DEBUG_OUTPUT_CAPACITY);
}

void WriteInstances(IReplyBuffer* reply, DebugRequest* request) {
    // The second argument to Count is the number of bytes one entry takes in the request, here a
    // single 4-byte id. It has to change together with what the loop reads.
    const uint32_t n = request->Count(request->U32(), 4);
    Reply_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = request->S32();
        Reply_WriteU32(reply, static_cast<uint32_t>(id));
        CInstance* inst = id >= 0 ? Instance_Find(id) : nullptr;
        // An id that finds nothing still gets its entry, the id and a 0, so the answers stay in
        // step with the questions.
        if (!inst) {
            Reply_WriteU32(reply, 0);
            continue;
        }
        Reply_WriteU32(reply, 1);
        Debug_WriteInstanceBuiltins(reply, inst);
    }
}

void WriteObjects(IReplyBuffer* reply, DebugRequest* request) {
    const uint32_t n = request->Count(request->U32(), 8);
    Reply_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t bits = request->U64();
        Reply_WriteU64(reply, bits);
        TWObjectBase* obj = LiveObject(bits);
        if (!obj) {
            // A zero reference is answered with 0 and no log line; only a non-zero one that
            // matches nothing is worth a message.
            if (bits != 0) g_DebugConsole->Output("Debugger object 0x%llx is not a live object\n",
                                                  static_cast<unsigned long long>(bits));
            Reply_WriteU32(reply, 0);
            continue;
        }
        Reply_WriteU32(reply, 1);
        Debug_WriteInstanceVars(reply, obj, true);
    }
}

void WriteCallStack(IReplyBuffer* reply, DebugRequest* request) {
    const uint32_t flags = request->U32();
    // This word tells the reader which of two layouts follows: memory figures and the call stack
    // when paused, the VM state alone when running.
    Reply_WriteU32(reply, g_DebugControl.paused ? 1 : 0);
    if (g_DebugControl.paused) {
        uint64_t tracked = 0;
        Reply_WriteU32(reply, static_cast<uint32_t>(MemoryFigure(&tracked)));
        Reply_WriteU64(reply, tracked);
        Debug_WriteCallStack(reply, flags);
    } else {
        Debug_WriteVMState(reply, flags);
    }
}

void WriteArrays(IReplyBuffer* reply, DebugRequest* request) {
    const uint32_t n = request->Count(request->U32(), 12);
    Reply_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t bits = request->U64();
        // Read only to step over the word. Without it the next reference would be read four bytes
        // early; 8 + 4 gives the 12 passed to Count.
        request->S32();
        Reply_WriteU64(reply, bits);
        TWObjectBase* obj = LiveObject(bits);
        // The kind is tested before the cast because static_cast checks nothing itself. A live
        // object of another kind is therefore handled as no array at all.
        auto* array = obj && obj->objectKind == OBJECT_KIND_ARRAY ? static_cast<RefDynamicArrayOfRValue*>(obj) : nullptr;
        if (!array && bits != 0)
            g_DebugConsole->Output("Debugger array 0x%llx is not a live array\n", static_cast<unsigned long long>(bits));
        // No array, no element storage and a negative length all become 0, so the counts sent
        // below match the values that follow.
        const int32_t length = array && array->elements ? std::max(array->length, 0) : 0;
        // An array of three elements sends 3, 0, 3 and then its three values.
        Reply_WriteU32(reply, static_cast<uint32_t>(length));
        Reply_WriteU32(reply, 0);
        Reply_WriteU32(reply, static_cast<uint32_t>(length));
        for (int32_t e = 0; e < length; ++e) Debug_WriteRValue(reply, &array->elements[e]);
    }
}

void WriteDataStructures(IReplyBuffer* reply, DebugRequest* request) {
    const uint32_t n = request->Count(request->U32(), 12);
    Reply_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = request->U32();
        const int32_t index = request->S32();
        const int32_t count = request->S32();
        Reply_WriteU32(reply, kind);
        Reply_WriteU32(reply, static_cast<uint32_t>(index));
        Reply_WriteU32(reply, static_cast<uint32_t>(std::max(count, 0)));
        Debug_WriteDS(reply, kind, index, count);
    }
}

void WriteDsEdit(IReplyBuffer* reply, DebugRequest* request) {
    const uint32_t kind = request->U32();
    const int32_t index = request->S32();
    const int32_t a = request->S32();
    const int32_t b = request->S32();
    const uint32_t valueKind = request->U32();
    RValue value;
    // The value is set before the request decides its kind, so RValue_Free below gets an
    // initialised value even when the string block cannot be read.
    RValue_SetReal(&value, 0);
    bool ok = true;
    if (valueKind == 1) {
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        ok = request->Block(&bytes, &size);
        if (ok) {
            // The text up to its zero (or the block's end).
            const std::string text(reinterpret_cast<const char*>(bytes),
                                   strnlen(reinterpret_cast<const char*>(bytes), size));
            RValue_SetString(&value, text.c_str());
        }
    } else {
        RValue_SetReal(&value, request->F64());
    }
    // The order of the tests matters: Debug_SetDS comes last, so a request that ended early edits
    // nothing and is answered with 0.
    ok = ok && !request->Short() && Debug_SetDS(kind, index, a, b, &value);
    RValue_Free(&value);
    Reply_WriteU32(reply, ok ? 1 : 0);
}

void WritePixels(IReplyBuffer* reply, DebugRequest* request) {
    const int32_t wanted = request->S32();
    // The count arrives signed. Testing it first turns -1 into 0 entries, where a plain cast would
    // make it 4294967295.
    const uint32_t n = wanted > 0 ? request->Count(static_cast<uint32_t>(wanted), 8) : 0;
    Reply_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = request->S32();
        const bool isTexture = request->U32() != 0;
        int32_t textureId = -1, surfaceId = -1;
        uint32_t width = 0, height = 0;
        uint8_t* pixels = nullptr;
        // The hook's answer counts only with pixels and a size above zero. Whatever it stored in
        // pixels is released here with tw_free on both paths, so a replacement hook must hand over
        // memory that tw_free accepts and must not keep it.
        const bool ok = g_DebugInspectCalls.readTexture &&
                        g_DebugInspectCalls.readTexture(id, isTexture, &textureId, &surfaceId, &width, &height, &pixels) &&
                        pixels && width > 0 && height > 0;
        if (!ok) {
            tw_free(pixels);
            // A failed entry consists of this one word, with no sizes or pixels after it.
            Reply_WriteS32(reply, -1);
            continue;
        }
        // Each pixel takes four bytes, so 64 x 32 gives 8192. The width is widened first so that
        // the product is formed in 64 bits.
        const uint64_t bytes = uint64_t{width} * height * 4;
        Reply_WriteS32(reply, textureId);
        Reply_WriteS32(reply, surfaceId);
        Reply_WriteU32(reply, width);
        Reply_WriteU32(reply, height);
        Reply_WriteU32(reply, static_cast<uint32_t>(bytes));
        reply->Write(pixels, static_cast<size_t>(bytes));
        tw_free(pixels);
    }
}

}  // namespace

// ---- messages, output text, samples -------------------------------------------------------------
int Debug_Log(int level, const char* format, ...) {
    auto& messages = Messages();
    // A full list keeps the older messages and drops the new one. The return value is the level
    // either way, so only Debug_MessageOverflow reveals the loss.
    if (messages.size() >= static_cast<size_t>(DEBUG_MESSAGE_MAX)) {
        g_MessageOverflow = true;
        return level;
    }
    char text[DEBUG_MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    // Text longer than the array is cut, and vsnprintf still ends it with a zero, so it can be
    // stored as a C string.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (messages.capacity() == 0) messages.reserve(64);
    messages.push_back(Message{static_cast<uint16_t>(level), text});
    return level;
}

int Debug_MessageCount() { return static_cast<int>(Messages().size()); }
bool Debug_MessageOverflow() { return g_MessageOverflow; }
void Debug_ClearMessages() {
    Messages().clear();
    g_MessageOverflow = false;
}

void Debug_AppendOutput(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(OutputMutex());
    // The buffer is made by the first text that arrives. If the allocation fails that text is
    // lost, and the next call tries again.
    if (!g_Output) {
        g_Output = static_cast<char*>(std::calloc(DEBUG_OUTPUT_CAPACITY, 1));
        if (!g_Output) return;
    }
    const size_t n = std::strlen(text);
    // With a capacity of C the longest text held is C - 2 bytes, which puts its closing zero at
    // index C - 2, inside the buffer. A shorter text arriving after a dropped one may still fit,
    // so the output can have gaps.
    if (g_OutputUsed + n > static_cast<size_t>(DEBUG_OUTPUT_CAPACITY - 2)) return;  // dropped whole
    std::memcpy(g_Output + g_OutputUsed, text, n);
    g_OutputUsed += n;
    g_Output[g_OutputUsed] = 0;
}

void Debug_WriteOutputText(IReplyBuffer* reply) {
    // One lock covers both the sending and the emptying. If it were released in between, text
    // appended at that moment would be wiped without having been sent. The buffer itself is kept
    // for the next text.
    std::lock_guard<std::mutex> lock(OutputMutex());
    Debug_WriteString(reply, g_Output ? g_Output : "");
    if (g_Output) g_Output[0] = 0;
    g_OutputUsed = 0;
}

namespace {
void ForwardOutput(const char* text) { Debug_AppendOutput(text); }
}  // namespace

void Debug_SetOutputForwarding(bool on) {
    g_OutputForwarding = on;
    Console_SetForward(on ? ForwardOutput : nullptr);
}
bool Debug_OutputForwarding() { return g_OutputForwarding; }

void Debug_FreeOutput() {
    std::lock_guard<std::mutex> lock(OutputMutex());
    std::free(g_Output);
    g_Output = nullptr;
    g_OutputUsed = 0;
}

// Null withdraws the waiting error. A new text replaces one not yet sent, so the debugger sees
// only the latest.
void Debug_SetPendingError(const char* text) {
    g_PendingError = text ? text : "";
    g_HasPendingError = text != nullptr;
}

void Debug_WritePendingError(IReplyBuffer* reply) {
    Debug_WriteString(reply, g_HasPendingError ? g_PendingError.c_str() : "");
    g_PendingError.clear();
    g_HasPendingError = false;
}

void Debug_AddFrameSample(float fpsReal) {
    if (g_LayersMode) {
        // Once the list is full, further samples are dropped until a status reply or
        // Debug_ClearFrameSamples empties it, so the earliest ones are the ones kept.
        if (g_FrameSamples.size() < static_cast<size_t>(DEBUG_FRAME_SAMPLES)) g_FrameSamples.push_back(fpsReal);
        return;
    }
    g_FrameSum += fpsReal;
    ++g_FrameCount;
}

void Debug_ClearFrameSamples() {
    g_FrameSamples.clear();
    g_FrameSum = 0;
    g_FrameCount = 0;
}

// Splits the heap in use into what the pools account for and the rest. With 300 MB in use and 200
// MB in pools, tracked is 200 MB and untracked 100 MB. Either pointer may be null.
void Debug_GetMemoryUse(int32_t* untracked, uint64_t* tracked) {
    const uint64_t pools = MemoryManager::GetPoolBytes() + RValuePool_GetBytes();
    const struct mallinfo2 info = mallinfo2();
    // mallinfo2 reports blocks from the arena and blocks mapped on their own separately, so both
    // are needed for the bytes in use.
    const int64_t heap = static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
    const int64_t rest = heap - static_cast<int64_t>(pools);
    // The difference is signed and can go below zero when the pools count more than the heap
    // figure. Clamping keeps a value beyond the 32-bit range at its limit, where a plain cast
    // would wrap.
    if (untracked) *untracked = static_cast<int32_t>(std::clamp<int64_t>(rest, INT32_MIN, INT32_MAX));
    if (tracked) *tracked = pools;
}

void Debug_SetFrameSync(bool on) { g_FrameLimit = on; }

void Debug_WriteTextureSurfaceIds(IReplyBuffer* reply, bool full) {
    // Two zero words take the place of the ids when they were not asked for or no writer is
    // installed.
    if (!full || !g_DebugInspectCalls.writeTextureSurfaceIds) {
        Reply_WriteU32(reply, 0);
        Reply_WriteU32(reply, 0);
        return;
    }
    g_DebugInspectCalls.writeTextureSurfaceIds(reply);
}

void Debug_InstallDumpPieces() {
    // The call-stack reply: the output text after the globals, the texture and surface ids
    // (flag bit 2), then the pending error.
    g_DebugDumpPieces.afterGlobals = Debug_WriteOutputText;
    g_DebugDumpPieces.tailFirst = Debug_WriteTextureSurfaceIds;
    g_DebugDumpPieces.tailSecond = Debug_WritePendingError;
    g_DebugDumpPieces.dataStructureCounts = Debug_DSCounts;
    // The defaults fill only empty hooks, so a caller that sets its own before this call keeps
    // them.
    if (!g_DebugInspectCalls.readTexture) g_DebugInspectCalls.readTexture = Debug_ReadTexturePixels;
    if (!g_DebugInspectCalls.writeTextureSurfaceIds)
        g_DebugInspectCalls.writeTextureSurfaceIds = Debug_WriteTextureAndSurfaceIds;
}

// Forwarding is switched off before the output buffer is freed. In the other order, a console line
// arriving in between would make Debug_AppendOutput allocate the buffer again.
void Debug_ResetInspect() {
    Debug_ClearMessages();
    Debug_ClearFrameSamples();
    Debug_SetOutputForwarding(false);
    Debug_FreeOutput();
    Debug_SetPendingError(nullptr);
}

// ---- the replies -------------------------------------------------------------------------------
void Debug_WriteStatus(IReplyBuffer* reply, DebugRequest* request) {
    // Both arguments are read up front in the order they were sent, although the flags are not
    // applied until near the end.
    const uint32_t echo = request->U32();
    const int32_t flags = request->S32();
    Reply_WriteU32(reply, g_DebugControl.paused ? 1 : 0);
    Reply_WriteU32(reply, echo);
    if (g_LayersMode) {
        // The layout depends on the mode: here a count, that many samples and the current fps,
        // otherwise a single averaged number. The samples are cleared once written, so the next
        // poll covers only newer frames.
        Reply_WriteU32(reply, static_cast<uint32_t>(g_FrameSamples.size()));
        for (float s : g_FrameSamples) Reply_WriteF32(reply, s);
        Reply_WriteS32(reply, g_EventContext.fps);
        g_FrameSamples.clear();
    } else {
        // No frame sampled since the last poll: 0.
        const double average = g_FrameCount > 0 ? g_FrameSum / g_FrameCount : 0.0;
        // Samples of 59.5, 60.5 and 62 average about 60.67 and are sent as 60, since the cast
        // drops the fraction. The clamp comes first because converting a double outside the
        // integer's range is undefined.
        Reply_WriteS32(reply, static_cast<int32_t>(std::clamp(average, -2147483648.0, 2147483647.0)));
        g_FrameSum = 0;
        g_FrameCount = 0;
    }
    uint64_t tracked = 0;
    Reply_WriteU32(reply, static_cast<uint32_t>(MemoryFigure(&tracked)));
    Reply_WriteU64(reply, tracked);
    if (g_LayersMode) {
        auto& messages = Messages();
        // The count travels in 16 bits. Without the limit a list of 65537 messages would be
        // announced as 1.
        const uint16_t count = static_cast<uint16_t>(std::min<size_t>(messages.size(), 0xFFFF));
        reply->Write(&count, 2);
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t level = messages[i].level;
            reply->Write(&level, 2);
            Debug_WriteString(reply, messages[i].text.c_str());
        }
        Debug_ClearMessages();
    }
    Debug_WriteOutputText(reply);
    // Bit 0 switches the profiler on and bit 1 switches the frame limit off: flags of 3 do both,
    // flags of 0 do the reverse. Each poll applies both settings again, so a value set elsewhere
    // lasts only until the next one.
    if (g_DebugLinkCalls.profilerSetEnabled) g_DebugLinkCalls.profilerSetEnabled((flags & 1) != 0);
    Debug_SetFrameSync((flags & 2) == 0);
    if (g_DebugLinkCalls.profilerWriteSamples) g_DebugLinkCalls.profilerWriteSamples(reply);
}

void Debug_WriteBufferContents(IReplyBuffer* reply, DebugRequest* request) {
    const int32_t wanted = request->S32();
    const uint32_t n = wanted > 0 ? request->Count(static_cast<uint32_t>(wanted), 8) : 0;
    Reply_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t index = request->S32();
        const uint32_t page = request->U32();
        Reply_WriteU32(reply, static_cast<uint32_t>(index));
        // The buffer the request itself names is answered as missing and is not looked up.
        IBuffer* buffer = index == request->bufferIndex ? nullptr : Buffer_Get(index);
        if (!buffer) {
            Reply_WriteU32(reply, 0xFFFFFFFFu);
            continue;
        }
        const int64_t size = std::max(buffer->Size(), 0);
        int64_t offset = int64_t{page} * DEBUG_BUFFER_PAGE;
        // A page beyond the end falls back to the last one. With pages of P bytes and a size of 2P
        // + 10, page 9 becomes offset 2P and yields 10 bytes. The size - 1 matters at exact
        // multiples: a size of 2P gives offset P, a full page, not an empty one at 2P. An empty
        // buffer ends with offset 0 and count 0.
        if (offset >= size) offset = ((size - 1) / DEBUG_BUFFER_PAGE) * DEBUG_BUFFER_PAGE;
        if (offset < 0) offset = 0;
        const int64_t count = std::clamp<int64_t>(size - offset, 0, DEBUG_BUFFER_PAGE);
        Reply_WriteU32(reply, static_cast<uint32_t>(size));
        Reply_WriteU32(reply, static_cast<uint32_t>(buffer->Type()));
        Reply_WriteU32(reply, static_cast<uint32_t>(buffer->Alignment()));
        Reply_WriteU32(reply, static_cast<uint32_t>(buffer->Position()));
        Reply_WriteU32(reply, static_cast<uint32_t>(offset));
        Reply_WriteU32(reply, static_cast<uint32_t>(count));
        if (count > 0) reply->Write(buffer->Data() + offset, static_cast<size_t>(count));
    }
}

// Appends only the body of an answer; it neither opens nor sends the reply.
void Debug_ReadCommand(uint32_t command, IReplyBuffer* reply, DebugRequest* request) {
    switch (command) {
        case DEBUG_CMD_STATUS: Debug_WriteStatus(reply, request); return;
        case DEBUG_CMD_INSTANCES: WriteInstances(reply, request); return;
        case DEBUG_CMD_OBJECTS: WriteObjects(reply, request); return;
        case DEBUG_CMD_WATCH: Debug_WriteWatchValues(reply, request); return;
        case DEBUG_CMD_CALL_STACK: WriteCallStack(reply, request); return;
        case DEBUG_CMD_ARRAYS: WriteArrays(reply, request); return;
        case DEBUG_CMD_DATA_STRUCTURES: WriteDataStructures(reply, request); return;
        case DEBUG_CMD_PICKED: Reply_WriteU32(reply, static_cast<uint32_t>(g_DebugControl.pickedInstance)); return;
        case DEBUG_CMD_BUFFERS: Debug_WriteBufferContents(reply, request); return;
        case DEBUG_CMD_DS_EDIT: WriteDsEdit(reply, request); return;
        case DEBUG_CMD_PIXELS: WritePixels(reply, request); return;
        // An unknown command leaves the reply as it was and is only logged.
        default:
            g_DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", static_cast<int>(command));
            return;
    }
}
