// Run globals of the game world: the pending room code, the running flags of the main loop,
// the frame clock values the step keeps, the run globals scripts read (score, lives, ...),
// and the deferred lists that UpdateActiveLists applies between stages.
// Owns: every global declared here; the three deferred instance lists themselves are the
// step lists of script/world_services.h (instances append to them).
// Invariant: the deferred lists are empty between stages of the frame step.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
struct CRoom;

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
// Frames left before a size or fullscreen change is applied: above 1 the pending window size
// is applied each frame, at 1 the display mode is switched (and nothing is presented).
extern int g_DisplayCountdown;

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

// The draw colour word (0xAABBGGRR, alpha byte included) and the alpha as a byte: the
// graphics core draws with them; game preparation and game end put them back.
extern uint32_t g_DrawColour;
extern uint32_t g_DrawAlpha;

// Applies the queued (de)activations, object changes and depth changes, then the particle
// depth changes and the audio stream poll of the neighbours.
void UpdateActiveLists();
// The depth changes of `list`, in its order, as the list update applies the queued ones: with
// layers each instance moves to the layer of its depth as the newest there; without, each
// awake one leaves the active list and is filed again by depth after the others.
void Run_ApplyDepthChanges(CRoom* room, const std::vector<CInstance*>& list);
void Run_InitDeferredLists();
// Deletes released objects waiting on the per-kind free lists, in list order, for at most
// `budget` microseconds: the clock is read after every eighth deletion, and once more than
// the budget has passed the rest of the current list stays queued. Returns the budget left
// (0 when used up). `clock` defaults to the process clock.
uint64_t Run_FreeDeferredObjects(uint64_t budget, uint64_t (*clock)() = nullptr);
// Back to the start-up values (each restart and the final exit): captions released, game
// id 0, the working directory forgotten, the global object dropped; then a full collection
// and every released object deleted.
void Run_ResetGlobals();
