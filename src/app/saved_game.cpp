/*
 * Writes the state of the running game into one buffer and puts it back from such a buffer.
 * Sections go out in a fixed order and are parsed in that same order into staged copies, which are
 * applied once the checked ones have all parsed. The load built-ins do not touch the game
 * themselves: they queue either a file's bytes or a buffer index, and Run_ProcessQueuedLoad,
 * reached through the frame step's hook, does the reading later. SavedGame_Install connects the
 * built-ins and that hook.
 */
#include "app/saved_game.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/input_state.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "io/buffer.h"
#include "io/save_area.h"
#include "layers/camera.h"
#include "script/arg_readers.h"
#include "script/global_variables.h"
#include "world/game_builtins.h"
#include "world/room_state.h"
#include "world/world_neighbours.h"

namespace {

// -1 means no index is queued. This and g_QueuedFile are never both set: queuing a file clears the
// index, and a queued file turns an index away.
int g_QueuedBuffer = -1;  // a buffer of the game's (game_load_buffer)
// game_load's file, held apart from the buffer table: under a number the game could see, it
// could free it and make a buffer of its own there, which the load would then read and free.
std::unique_ptr<IBuffer> g_QueuedFile;

void LogToDebugger(const char* text) {
    // The hooks are null until the services code fills them, hence the tests. The flag it supplies
    // is the header's debugDisabled, so 0 means debugging is allowed.
    const WorldNeighbours& n = g_WorldNeighbours;
    if (g_LayersMode && n.HeaderDebugFlag && n.HeaderDebugFlag() == 0 && n.Debug_Log) n.Debug_Log(2, text);
}

// Returns false so that SavedGame_Read can warn and leave in one statement.
bool Fail(const char* section, const IBuffer* buffer) {
    g_ErrorConsole->Output("WARNING: Game load failed, %s section at offset %d\n", section, buffer->Position());
    return false;
}

// Frees a buffer of the table on every way out of a scope, runtime errors included.
struct BufferGuard {
    // A negative index owns nothing, and the destructor then leaves the table alone.
    int index;
    ~BufferGuard() {
        if (index >= 0) Buffer_Free(index);
    }
};

// None of the four sets its result value, so a script cannot tell from the return whether a load
// was queued.
void F_GameLoad(RValue&, CInstance*, CInstance*, int, RValue* args) { Run_LoadGame(TWGS(args, 0)); }
void F_GameSave(RValue&, CInstance*, CInstance*, int, RValue* args) { Run_SaveGame(TWGS(args, 0)); }
void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) { Run_SaveGameToBuffer(TWGI32(args, 0)); }
void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) { Run_LoadGameFromBuffer(TWGI32(args, 0)); }

}  // namespace

bool SavedGame_Write(IBuffer* buffer) {
    if (!Run_SaveHeader(buffer) || !Variable_SaveGlobals(buffer)) return false;
    // The camera manager writes to a byte vector, not to an IBuffer, so its section is gathered
    // here and then copied in.
    std::vector<uint8_t> cameras;
    g_CameraManager.WriteToBuffer(&cameras);
    if (!buffer->WriteBytes(cameras.data(), static_cast<int64_t>(cameras.size()))) return false;
    return Run_SaveRooms(buffer) && IO_SaveState(buffer) && Run_SaveOrder(buffer);
}

bool SavedGame_Read(IBuffer* buffer) {
    // Check: every section into staging. Nothing of the game changes before the commit.
    StagedHeader header;
    if (!Run_ReadHeader(buffer, &header)) return Fail("header", buffer);
    StagedGlobals globals;
    if (!Variable_ReadGlobals(buffer, &globals)) return Fail("globals", buffer);
    StagedCameras cameras;
    int64_t left = 0;
    // The camera parser works on raw bytes and does not move the buffer's position, so the section
    // has to be skipped by its computed size afterwards.
    const uint8_t* bytes = buffer->PeekBytes(&left);
    if (!bytes || !g_CameraManager.ParseSection(bytes, static_cast<size_t>(left), &cameras))
        return Fail("cameras", buffer);
    // Four leading bytes, four for each slot of the capacity and one record for each camera:
    // capacity 8 with 2 cameras gives 36 bytes plus 2 records.
    const int64_t cameraBytes = 4 + 4 * static_cast<int64_t>(cameras.capacity) +
                                static_cast<int64_t>(cameras.cameras.size() * CCamera::kRecordBytes);
    if (!buffer->SkipBytes(cameraBytes)) return Fail("cameras", buffer);
    StagedRooms rooms;
    if (!Run_ReadRooms(buffer, &rooms)) return Fail("rooms", buffer);
    StagedInput input;
    if (!IO_ReadState(buffer, &input)) return Fail("input", buffer);
    // No result is tested here, so this last section cannot fail the load.
    Run_ReadOrder(buffer, header.room, &rooms);

    // Commit, in the order the sections were written.
    Run_ApplyHeader(header);
    Variable_ApplyGlobals(&globals);
    g_CameraManager.CommitSection(&cameras);
    Run_CommitRooms(&rooms, header.room);
    IO_ApplyState(input);
    return true;
}

void Run_SaveGame(const char* fileName) {
    BufferGuard guard{Buffer_Create(131072, eBuffer_Grow, 1)};
    IBuffer* buffer = Buffer_Get(guard.index);
    if (!buffer) return;
    if (!SavedGame_Write(buffer)) return;
    LogToDebugger("Save game");
    char path[1024];
    // The path is not used for the write; the call only tests that the name leads somewhere in the
    // save area.
    if (LoadSave_GetSavePath(path, sizeof path, fileName) != 0 || !path[0]) return;
    // The buffer was made for this call, so its position is the count of bytes written.
    LoadSave_WriteSaveFile(fileName, buffer->Data(), buffer->Position());
}

bool Run_SaveGameToBuffer(int index) {
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) return false;
    SavedGame_Write(buffer);
    LogToDebugger("Save game");
    return true;
}

void Run_LoadGame(const char* fileName) {
    if (!fileName) {
        g_ErrorConsole->Output("WARNING: Game load failed, null filename passed\n");
        return;
    }
    char* data = nullptr;
    int length = 0;
    // The save area comes first: a file the game saved hides a bundled one of the same name.
    if (LoadSave_SaveFileExists(fileName)) data = LoadSave_ReadSaveFile(fileName, &length);
    else if (LoadSave_BundleFileExists(fileName)) data = LoadSave_ReadBundleFile(fileName, &length);
    if (!data) {
        char path[1024] = "";
        if (LoadSave_SaveFileExists(fileName)) LoadSave_GetSavePath(path, sizeof path, fileName);
        g_ErrorConsole->Output("WARNING: Game load failed, %s not found\n", path);
        return;
    }
    // The file has already been read by now, so its bytes must be freed before leaving.
    if (g_QueuedFile) {
        MemoryManager::Free(data);
        g_ErrorConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return;
    }
    auto buffer = std::make_unique<Buffer_Standard>(length, eBuffer_Grow, 1);
    if (!buffer->Valid()) {
        MemoryManager::Free(data);
        // The table's message for a buffer that could not be made.
        g_ErrorConsole->Output("WARNING: No buffer available for -1\n");
        return;
    }
    // The queue's buffer gets its own copy, which is why data can be freed next.
    if (length > 0) buffer->WriteData(data, 1, length);
    MemoryManager::Free(data);
    SavedGame_ClearQueue();
    g_QueuedFile = std::move(buffer);
    LogToDebugger("Load game");
}

// A second index replaces the first without a warning; only a queued file blocks the request.
bool Run_LoadGameFromBuffer(int index) {
    if (g_QueuedFile) {
        g_ErrorConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(index)) {
        g_ErrorConsole->Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    g_QueuedBuffer = index;
    LogToDebugger("Load game");
    return true;
}

bool Run_ProcessQueuedLoad() {
    if (g_QueuedFile) {
        // Held here until the load is over, whichever way it ends.
        const std::unique_ptr<IBuffer> file = std::move(g_QueuedFile);
        g_QueuedBuffer = -1;
        // Filling the buffer left its position at the end.
        file->Seek(0, 0);
        return SavedGame_Read(file.get());
    }
    if (g_QueuedBuffer < 0) return false;
    const int index = g_QueuedBuffer;
    // Cleared before the lookup, so a load that fails is not tried again at the next step.
    g_QueuedBuffer = -1;
    // The script may have freed its buffer since it asked: the index finds nothing then.
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        g_ErrorConsole->Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    if (buffer->Position() != 0) buffer->Seek(0, 0);
    return SavedGame_Read(buffer);
}

void SavedGame_ClearQueue() {
    g_QueuedFile.reset();
    g_QueuedBuffer = -1;
}

void SavedGame_Install() {
    g_WorldNeighbours.Run_ProcessQueuedLoad = Run_ProcessQueuedLoad;
    Game_ProvideBuiltin("game_load", F_GameLoad);
    Game_ProvideBuiltin("game_save", F_GameSave);
    Game_ProvideBuiltin("game_save_buffer", F_GameSaveBuffer);
    Game_ProvideBuiltin("game_load_buffer", F_GameLoadBuffer);
}
