// The game the debugger's fuzz targets run against: one script "main" from the test writer,
// loaded as the engine loads a game, with the built-ins `addFunctions` registers (after the
// registry is emptied, before the load binds names). A game loaded before (by the other
// target in the same process) is freed first. A target that loaded the game ends through the
// engine's shut-down at exit (DebugFuzzGame_EndAtExit). Test and fuzz code only.
#pragma once

#include <cstdint>
#include <string>

#include <cstdlib>

#include "app/game_data.h"
#include "app/startup.h"
#include "data/ds_pools.h"
#include "io/buffer.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/script_table.h"
#include "script/variables.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "support/game_data_writer.h"

// Instructions the debugger code of one input may run, all its watches and conditions
// together: enough for every seed, few enough that a block that loops ends well within the
// run's time limit under the instrumented build (the link's own bound takes seconds there).
constexpr int64_t kDebugFuzzStepBound = 100000;

// Runs `run` as an evaluation inside another that has kDebugFuzzStepBound steps left: each
// watch run keeps to what is left, and the game's code is unbounded again after it.
template <class Run>
void WithDebugFuzzStepBound(Run&& run) {
    const int64_t saved = g_DebuggerStepsLeft;
    g_DebuggerStepsLeft = kDebugFuzzStepBound;
    run();
    g_DebuggerStepsLeft = saved;
}

// Whether this process loaded the fuzz game (and so owns its end).
inline bool& DebugFuzzGameLoaded() {
    static bool loaded = false;
    return loaded;
}

// Called after every input: once the game is loaded, the process ends through the engine's own
// end and shut-down, so what the watches made (lists, maps, buffers, surfaces, instances) is
// freed as a game's end frees it, and the leak check at exit reports only memory nothing held.
// The end must run before the destructors of the statics it uses, and exit runs the latest
// registrations first. It is registered once, after the load, which built every static the
// end's walks over what inputs make can use (LoadDebugFuzzGame runs those walks first): a
// static an input builds later is one the end never reaches. Registered again at later
// inputs instead, it left the statics built between two registrations (the instance map of
// the first instance query) destroyed before the end when the process exited then.
inline void DebugFuzzGame_EndAtExit() {
    static bool registered = false;
    if (!DebugFuzzGameLoaded() || registered) return;
    registered = true;
    std::atexit([] {
        Pipwright_EndGame();
        Pipwright_Shutdown();
    });
}

inline void LoadDebugFuzzGame(void (*addFunctions)()) {
    static pwtest::Bytes file;
    DebugFuzzGameLoaded() = true;
    // The end's walks over what inputs make, run here over what a game loaded before left:
    // each builds the statics it uses now, before the end is registered (the instance map is
    // otherwise built by the first instance an input looks up).
    Instance_DeleteAll();
    DS_FreeAll();
    Buffer_FreeAll();
    Caddow_FreeGameData();
    Code_Function_Free();
    Variable_InitBuiltIns();
    Variable_InitGlobalVarFlags();
    VM_Init();
    if (addFunctions) addFunctions();
    GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    pwtest::GameDataWriter writer;
    const int code = writer.AddCode("pwl_Script_main",
                                    "push.d 0\nconv.d.v\npop.v.v local.n\npush.v local.n\npush.d 1\nconv.d.v\n"
                                    "add.v.v\nret.v\n");
    writer.AddScript("main", code);
    file = writer.Build();
    Caddow_SetGameImage(file.data(), file.size());
    if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
    if (!Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
    std::string error;
    Script_Prepare(&error);
}
