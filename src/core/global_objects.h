// Global objects: the ordered construction of every subsystem's process-wide objects before
// the engine starts, and their release in reverse order at exit.
// Owns: the registry of steps (order, name, construct, exit) and the record of which steps
// have been constructed.
// Invariant: steps construct in ascending order (steps of equal order in the order they were
// registered), and the exit steps of exactly those whose construction finished run in the
// reverse order; each exit step runs at most once per construction.
// Why a registry rather than static constructors: the order across source files is then
// written down in one table (GlobalObjectOrder) instead of resting on link order, and a test
// can run it.
// Threads: main thread only, before any other thread starts and after all have ended.
#pragma once

// The construction order of the process-wide objects. Objects built here survive restarts of
// the game; each subsystem empties its own at shut-down, and the exit step releases the rest.
// A subsystem registers its steps with these numbers; gaps leave room for the rows between.
enum GlobalObjectOrder : int {
    kGlobalOrder_Layers = 1,              // layer list and element pools (1-10)
    kGlobalOrder_AudioActivation = 11,    // audio-device activation handler
    kGlobalOrder_GlobalVariableFlags = 12,
    kGlobalOrder_Random = 13,             // random state as seeded with 0
    kGlobalOrder_LogConsole = 14,
    kGlobalOrder_ErrorConsole = 15,
    kGlobalOrder_DebugConsole = 16,
    kGlobalOrder_GPUState = 17,
    kGlobalOrder_CameraManager = 18,
    kGlobalOrder_Surfaces = 19,
    kGlobalOrder_InstanceMap = 20,
    kGlobalOrder_GCGenerations = 21,
    kGlobalOrder_SlotTable = 22,
    kGlobalOrder_InputRecording = 23,
    kGlobalOrder_ObjectEventLists = 24,
    kGlobalOrder_LayerParticleSystems = 25,
    kGlobalOrder_Cameras = 26,
    kGlobalOrder_Rooms = 27,              // rooms, room order, room names (27-29)
    kGlobalOrder_Audio = 30,              // audio tables (30-41)
    kGlobalOrder_SpriteNames = 42,
    kGlobalOrder_ExtensionFunctions = 43,
    kGlobalOrder_Sequences = 44,          // curves, track-path stack, sequences (44-46)
    kGlobalOrder_CarriedInstances = 47,
    kGlobalOrder_FrameTimer = 48,
    kGlobalOrder_Gestures = 49,           // 49-51
    kGlobalOrder_InstanceLists = 52,      // 52-55
    kGlobalOrder_PersistentRooms = 56,    // 56-57
    kGlobalOrder_DefaultFontName = 58,
    kGlobalOrder_DefaultPlayerName = 59,
    kGlobalOrder_PhysicsMaps = 60,        // 60-61
    kGlobalOrder_CodeVariableNames = 62,  // 62-64
    kGlobalOrder_VMMaps = 65,             // 65-66
    kGlobalOrder_Effects = 67,
    kGlobalOrder_VertexFormats = 68,
    kGlobalOrder_RenderState = 69,        // 69-73
    kGlobalOrder_RenderTargets = 75,
    kGlobalOrder_PhysicsLibrary = 76,     // 76-77
    kGlobalOrder_MemoryNames = 78,
};

using GlobalObjectStep = void (*)();

// Adds a step; construct or exit may be null. Refused (false) once construction has begun,
// when the registry is full, or when a step of that name is already registered.
bool GlobalObjects_Register(int order, const char* name, GlobalObjectStep construct, GlobalObjectStep exit);

// Runs every construct step in order. Each step's exit step is armed as its construction
// finishes. A second call does nothing.
void GlobalObjects_ConstructAll();

// Runs the armed exit steps in reverse order, then empties the registry so that it can be
// filled and run again. Safe to call when nothing was constructed, and more than once.
void GlobalObjects_DestroyAll() noexcept;

int GlobalObjects_RegisteredCount();
bool GlobalObjects_Constructed();

// Registers the Foundation's own steps: the random state and the consoles.
void Foundation_RegisterGlobals();
