// What the game world calls in subsystems that are built elsewhere: input, drawing and
// presentation, audio, networking and asynchronous results, particles, sequences, layers, physics and extensions. Each is one entry of WorldNeighbours; the
// owning subsystem installs its function when it lands, and until then the entry is null
// and the world's call does nothing more.
// Owns: the one installed table.
// Invariant: the world calls a neighbour only through this table, at the place the frame
// step, the tick or the room transitions name, whether or not it is installed.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CInstance;
class CMutex;
class ImageReader;
struct CRoom;

struct WorldNeighbours {
    // A saved game queued by a script is loaded first thing in the step; true when one was.
    bool (*Run_ProcessQueuedLoad)() = nullptr;
    // Input (start of the step, room start and end).
    void (*IO_Update)() = nullptr;
    // The platform's pause event, right after the input update.
    void (*OS_UpdatePauseEvent)() = nullptr;
    void (*IO_Clear)() = nullptr;
    void (*IO_ClearVirtualKeys)() = nullptr;
    void (*IO_DrawVirtualKeys)() = nullptr;
    // Whether another window than the game's is the active one (freeze while inactive).
    bool (*OtherWindowActive)() = nullptr;
    // The inverse view-projection matrix (row-major) of a camera, for view events of games
    // with layers; false when no camera has that id.
    bool (*Camera_GetInvViewProj)(int cameraId, float matrix[16]) = nullptr;
    // The delivery of asynchronous results (the shell's, which reaches the request list and
    // the maps), and networking.
    void (*Async_DispatchEvents)() = nullptr;
    void (*Network_Update)() = nullptr;
    // Drawing and presentation.
    void (*Start_Frame)() = nullptr;
    void (*End_Frame)(bool present) = nullptr;
    void (*DrawRoom)() = nullptr;
    // Set by a renderer whose present waits for the display's vertical sync; until then the
    // tick paces every frame by sleeping, whatever the vsync setting says.
    bool presentWaitsForVsync = false;
    // The frame lock "g_pBufferMutex", which the buffer module owns: the tick holds it for the
    // whole frame, other threads take it before they touch a buffer. Without it the tick
    // takes no lock.
    CMutex* (*FrameLock)() = nullptr;
    // Audio, video, particles, sequences, layers, effects.
    void (*Audio_Tick)() = nullptr;
    void (*Audio_StopAll)() = nullptr;
    void (*Video_Update)() = nullptr;
    void (*ParticleSystem_UpdateAll)() = nullptr;
    // Room start empties the effect systems and (layers mode) puts the particle systems back
    // on their layers; room end (layers mode) takes them off the room's layers.
    void (*Effect_Clear)() = nullptr;
    void (*ParticleSystem_RestoreLayers)() = nullptr;
    void (*ParticleSystem_DetachFromRoom)() = nullptr;
    void (*Sequence_PerformEvent)(CRoom* room, int type, int subtype) = nullptr;
    void (*Sequence_Update)(CRoom* room) = nullptr;
    void (*Sequence_DispatchSpriteMessages)() = nullptr;
    void (*Room_UpdateLayers)(CRoom* room) = nullptr;
    // Room layers: the layer list of a room entry (false with *error for a list that cannot be
    // read), the copy of a template's layers, the start-of-room build and placement, the end-of-
    // room release and the clearing of a room's layers (which frees its layer state).
    bool (*Layer_LoadRoomLayers)(CRoom* room, const ImageReader& image, uint32_t list, std::string* error) = nullptr;
    // The sequence list of a room entry (entry version 3 and later): the room's "Sequence"
    // layer with one unbuilt element per listed sequence; false with *error for a list that
    // cannot be read (the room is unchanged then).
    bool (*Room_AddSequenceElements)(CRoom* room, const ImageReader& image, uint32_t list, std::string* error) = nullptr;
    void (*Layer_CopyRoomLayers)(CRoom* destination, const CRoom* source) = nullptr;
    void (*Layer_PrepareRoom)(CRoom* room) = nullptr;
    void (*Layer_ReleaseRoomRuntime)(CRoom* room) = nullptr;
    void (*Layer_ClearRoom)(CRoom* room) = nullptr;
    // Carried instances: the name of the instance's layer when it is named (empty for none),
    // and the id of the layer of that name in a room, made with the depth when missing.
    std::string (*Layer_NameOfInstanceLayer)(CRoom* room, CInstance* inst) = nullptr;
    int (*Layer_FindOrCreateNamed)(CRoom* room, const std::string& name, int depth) = nullptr;
    // The instance element registered for an instance id is destroyed (carried instances).
    void (*Layer_DestroyInstanceElement)(CRoom* room, int instanceId) = nullptr;
    void (*Effects_Step)(CRoom* room) = nullptr;
    // Cameras (layers mode): the camera made for a view entry of a room as the rooms are read
    // (its id), the end of that reading, the clone a starting room's view takes of its
    // template view's camera (its id; -1 for none), the room-start step, the keep flags of
    // the ending room's view cameras and the room-end step. The view size follows the room
    // at its start; the GUI settings go back to their defaults with the room globals.
    int (*Camera_CreateFromView)(const int32_t* viewEntry) = nullptr;
    void (*Camera_RoomsRead)() = nullptr;
    int (*Camera_Clone)(int id) = nullptr;
    void (*Camera_OnRoomStart)() = nullptr;
    void (*Camera_KeepViewCameras)(CRoom* room) = nullptr;
    void (*Camera_OnRoomEnd)() = nullptr;
    // A duplicated room's view camera is the duplicate's own: it is no longer a room copy, so
    // room ends keep it as they keep a template's cameras.
    void (*Camera_ClearRoomCopy)(int id) = nullptr;
    void (*Room_ApplyViewSize)() = nullptr;
    void (*Room_ResetGUISettings)() = nullptr;
    // Physics: steps the room's world; true when it moved the instances.
    bool (*PhysicsWorldUpdate)(CRoom* room, int speed, bool anyPath) = nullptr;
    // Physics: a room's world made from its data when the room is read, copied with the room,
    // freed with it (each leaves physicsWorld null when there is none).
    void (*Physics_CreateRoomWorld)(CRoom* room) = nullptr;
    void (*Physics_CopyRoomWorld)(CRoom* room, const CRoom* source) = nullptr;
    void (*Physics_FreeRoomWorld)(CRoom* room) = nullptr;
    // Extensions: false stops the game start (or end).
    bool (*Extension_RunInitFunctions)() = nullptr;
    bool (*Extension_RunFinalFunctions)() = nullptr;
    // The collector's step at the end of each frame, and its full collection (run-globals reset).
    void (*GC_Step)(int mode) = nullptr;
    void (*GC_CollectAll)() = nullptr;
    // Deferred list changes owned elsewhere: the queued particle-system depth changes, an
    // instance's move between layers after its depth changed (layers mode), and the polling
    // of audio streams whose threads did not start.
    void (*ParticleSystem_ApplyDepthChanges)() = nullptr;
    void (*Layer_OnInstanceDepthChanged)(CRoom* room, CInstance* inst) = nullptr;
    void (*Audio_PollOggStreams)() = nullptr;
    // Renderer and text state reset at game preparation and end.
    void (*GR_SetTextureInterpolation)(bool linear) = nullptr;
    void (*GPUState_Reset)() = nullptr;
    // Font, alignments, draw colour and alpha back to their start values (game end).
    void (*GR_Text_Reset)() = nullptr;
    // Every cached GPU state sent again (the frame step's start), and the display change
    // the tick applies as the display-reset countdown runs out.
    void (*GPUState_ReapplyAll)() = nullptr;
    void (*GR_ApplyPendingWindowSize)() = nullptr;
    bool (*GR_ApplyDisplayMode)() = nullptr;
    void (*EffectsManager_Reset)() = nullptr;
    void (*EffectsManager_StartGame)() = nullptr;
    // A named method ("room_start", "room_end") of the effect of every fx layer of a room.
    void (*Effect_CallMethodOnLayers)(const char* name, CRoom* room, bool visibleOnly) = nullptr;
    // The window's cursor (0 the arrow, -1 none) through the platform layer; the shell
    // installs it.
    void (*Window_SetCursor)(int index) = nullptr;
    // Values of the loaded game: the header's game speed (frames per second, layers mode)
    // and the options' draw colour.
    double (*HeaderGameSpeed)() = nullptr;
    uint32_t (*OptionDrawColour)() = nullptr;
    bool (*OptionShowCursor)() = nullptr;  // not installed: shown
    bool (*OptionInterpolate)() = nullptr;
    // The frame clock of games that use layers: its rate (the target rate when one is set,
    // else the measured one), its target rate (0 or less: the game runs as fast as it can),
    // and its advance by one frame, which the tick makes in layers mode.
    double (*GameSpeed)() = nullptr;
    double (*TargetGameSpeed)() = nullptr;
    void (*FrameTimer_Update)() = nullptr;
    // Announces the connected gamepads again (after game_restart).
    void (*Gamepad_PostDiscoveredEvents)() = nullptr;
    void (*ProcessMessages)() = nullptr;
    // A change to another game was asked for: the tick ends the running game.
    bool (*GameChangeRequested)() = nullptr;
    // A line for the debugger link's message list, and the data header's debug byte (0 for
    // a debug build of the game; not installed: 1, nothing logged).
    void (*Debug_Log)(int level, const char* text) = nullptr;
    // The debugger link's per-frame service and the re-arming of its breakpoints after a
    // restart (null: no link).
    void (*DebuggerPoll)() = nullptr;
    void (*Debug_RearmBreakpoints)() = nullptr;
    int (*HeaderDebugFlag)() = nullptr;
    // The profiler's start at the game's start (debug byte 0): the "-profiledump" file name
    // or null, and its seconds.
    void (*Profiler_Init)(const char* dumpFile, int seconds) = nullptr;
    // The frame clock's scheduler resolution in milliseconds ("scheduler_resolution_set" and
    // "_get"; not installed: nothing set, -1 read).
    void (*SetSchedulerResolution)(int milliseconds) = nullptr;
    int (*GetSchedulerResolution)() = nullptr;
};

extern WorldNeighbours g_WorldNeighbours;
