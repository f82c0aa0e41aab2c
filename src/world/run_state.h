// Run globals of the game world: the pending room code, the running flags of the main loop,
// the frame clock values the step keeps, the run globals scripts read (score, lives, ...),
// and the deferred lists that UpdateActiveLists applies between stages.
// Owns: every global declared here; the three deferred instance lists themselves are the
// step lists of script/world_services.h (instances append to them).
// Invariant: the deferred lists are empty between stages of the frame step.
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// Pending room codes.
enum : int {
    ROOM_CODE_NONE = -1,
    ROOM_CODE_END_GAME = -100,
    ROOM_CODE_RESTART_GAME = -200,
    ROOM_CODE_LOAD_GAME = -300,
    ROOM_CODE_ABORT_GAME = -400,
};

extern int g_NewRoom;
// 1 while the game runs (the application's main loop stops when it is 0).
extern volatile uint8_t g_GameRunning;
extern bool g_Paused;
extern bool g_FrameLimit;
extern int g_TargetFPS;
extern bool g_Vsync;
extern float g_RefreshRate;
extern int g_TimingMethod;
extern bool g_SleepFallback;
extern int g_SwapInterval;

// The run globals scripts read by name (score, lives, health, captions, cursor sprite,
// transition kind) are the built-in variables' (script/global_variables.h); these are the
// rest.
struct RunGlobals {
    int frameCounter = 0;
    bool drawEnabled = true;
    int gameId = 0;
    int exitCode = 0;  // "game_end" (code)
    uint64_t deltaTime = 0;
    uint64_t lastStepStart = 0;
    int fps = 0;
};
extern RunGlobals g_RunGlobals;

// Applies the queued (de)activations, object changes and depth changes.
void UpdateActiveLists();
void Run_InitDeferredLists();
// Back to the start-up values (each restart and the final exit).
void Run_ResetGlobals();
