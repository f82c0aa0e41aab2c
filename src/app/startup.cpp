/*
 * Takes the process through the life of a game: initialisation, start-up, main loop, end,
 * shut-down and the hand-over to a next game. The work is mostly done by steps of the installed
 * services; the code here fixes their order and decides what a failure does. In start-up, the main
 * loop and the end, a script exception goes to the uncaught report, while initialisation and
 * shut-down report it and carry on. Start-up reads the header values after the pre-scan has run,
 * and the window, the graphics and the debug server are set up from them. The debug server stays
 * held until it is freed explicitly.
 */
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/command_line.h"
#include "app/crash_report.h"
#include "app/entry.h"
#include "app/frame_timer.h"
#include "app/game_options.h"
#include "app/input_files.h"
#include "app/main_window.h"
#include "app/platform_start.h"
#include "app/services.h"
#include "app/splash.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "io/file_system_builtins.h"
#include "io/save_area.h"
#include "io/secure_map.h"
#include "platform/device_id.h"
#include "script/global_variables.h"
#include "script/runtime_error.h"
#include "script/vm_debug.h"
#include "script/value.h"

// Every file name a script or module hands over resolves against these folders from the
// moment the pre-scan has named the game.
void Startup_InstallFilePlaces() {
    // Static, like the parameter source below, because its address is handed over and must stay
    // valid after this function returns.
    static const SaveAreaPlaces places = {
        Win32_GetSaveDirectory, Win32_GetGameDirectory, [] { return Variable_WorkingDirectory().c_str(); },
        [] { return Option_IsSet(kOptNoPathChecks); }};
    LoadSave_SetPlaces(&places);
    LoadSave_InstallSupportAccess();
    // The game name is looked up when the source is called, not when it is installed, so it
    // follows the header's value at that time.
    SecureMap_SetDeviceIdSource([] { return OS_GetDeviceId(Services()->Header().gameName.c_str()); });
    static const FileParameterSource parameters = {CommandLine_ParameterCount, CommandLine_Parameter};
    File_SetParameterSource(&parameters);
}

namespace {

constexpr int kSplashFrames = 5;
constexpr uint32_t kSplashClearColour = 0xFF000000;

// Once StartDebugServer has returned, non-null means a server that was started and still has to be
// freed.
void* g_debugServer = nullptr;
bool g_checkedAccess = true;

void Run(Svc step) { Services()->Step(step); }

// Turns a failed allocation into a script runtime error. The exception it throws unwinds to
// whichever guard encloses the running step.
void OnAllocFailure(const char* text, int) { Services()->Code_RuntimeError(text ? text : "Out of memory"); }

// A script exception escaping a top-level routine ends the routine and goes to the report
// of uncaught exceptions (which ends the process).
template <typename Fn>
void Guarded(Fn&& fn) {
    // Only script exceptions are caught; any other exception passes through to the caller. The
    // rest of fn is skipped once it throws.
    try {
        fn();
    } catch (const TWPWLException& error) {
        Services()->VM_HandleUncaughtException(error);
    }
}

// Returns false only when the renderer itself fails to start, and then no texture step has run.
bool InitGraphicsAndTextures() {
    EngineServices* s = Services();
    const StartupHeader& h = s->Header();
    g_LogConsole->Output("GR_D3D_Init()\n");
    if (!s->GR_D3D_Init(h.windowWidth, h.windowHeight, h.infoFlags)) return false;
    g_LogConsole->Output("Background_InitTextures()\n");
    Run(Svc::Background_InitTextures);
    g_LogConsole->Output("Sprite_InitTextures()\n");
    Run(Svc::Sprite_InitTextures);
    Run(Svc::GR_D3D_PostInit);
    return true;
}

void ShowSplash() {
    EngineServices* s = Services();
    // The game's own interpolation setting is saved here and put back after the last splash frame,
    // since the splash is drawn with interpolation on.
    const bool interpolation = s->GR_GetTextureInterpolation();
    s->GR_SetTextureInterpolation(true);
    for (int frame = 0; frame < kSplashFrames; ++frame) {
        Run(Svc::Start_Frame);
        s->GR_Clear(kSplashClearColour);
        // The frame number, 0 to 4, serves as the step. The first call loads the picture, and the
        // call with -1 after the loop releases it.
        Win32_ShowSplash(frame);
        s->End_Frame(true);
        // Messages are handled between the frames, so the window keeps responding while the loop
        // holds the main thread.
        ProcessMessages();
        Run(Svc::GR_D3D_FlushVertices);
    }
    s->GR_SetTextureInterpolation(interpolation);
    Win32_ShowSplash(-1);
}

void StartDebugServer() {
    EngineServices* s = Services();
    const StartupHeader& h = s->Header();
    // The header's default disables debugging, so a server needs a header that sets this value to
    // 0. The second test keeps a repeated call from replacing a server that is already held.
    if (h.debugDisabled != 0 || g_debugServer) return;
    bool newDebugger = s->NewDebuggerOption();
    const bool debugOption = s->DebugOptionSet();
    // Without the debug option the new debugger is assumed. The start is therefore refused in one
    // case only: the debug option is set, the new-debugger option is not, and layers mode is off.
    if (!debugOption) newDebugger = true;
    if (!(newDebugger || g_LayersMode)) return;
    g_DebugConsole->Output("Start debug server2\n");
    DebugServerConfig config;
    config.port = h.debugPort;
    config.loopbackOnly = true;
    g_debugServer = s->DebugServer_Init(config);
    // Initialising and starting can fail separately. If only the start fails, the handle exists
    // and is freed below; in both cases the pointer ends up null, so a later call may try again.
    if (g_debugServer && s->DebugServer_Start(g_debugServer)) {
        if (!g_LayersMode) Run(Svc::Console_SetDebuggerForward);
        Run(Svc::DebuggerCreateIPSocket);
        // No game code runs before the debugger has connected and sent its start.
        g_DebugWait.waitRequested = true;
        Run(Svc::OS_SetPowersaveOff);
        return;
    }
    g_DebugConsole->Output("[DbgServer]Failed\n");
    if (g_debugServer) s->DebugServer_Free(g_debugServer);
    g_debugServer = nullptr;
}

// Runs one checked step and shows the player the failure text if it returns false. A null log line
// means the step is not logged.
bool PrepareStep(const char* logLine, Svc step, const char* failure) {
    if (logLine) g_LogConsole->Output("%s", logLine);
    if (Services()->Check(step)) return true;
    Common_ShowMessage(failure);
    return false;
}

}  // namespace

bool Pipwright_Init() {
    // Installed before the steps below, so that an allocation failing in one of them already
    // becomes a script error.
    MemoryManager::SetFailureCallback(OnAllocFailure);
    // Disposal and the collector ask the script hooks whether the game runs.
    ScriptHooks_SetGameRunningByte(&g_GameRunning);
    // The initialisation always succeeds: a script exception raised in it is reported and
    // the start-up goes on.
    try {
        // All steps share one try block: an exception in one skips the remaining ones, and only
        // then does the function go on to return true.
        Run(Svc::EmbeddedImages_Init);
        Run(Svc::Timer_Init);
        Run(Svc::CRC32_InitTable);
        Win32_Init();
        Run(Svc::Support_InitTempDirectory);
        Run(Svc::GR_InitCircleTables);
        Run(Svc::CodeErrors_Init);
        Run(Svc::Window_ResetViews);
        Run(Svc::Particle_Reset);
        Run(Svc::Run_InitCaptions);
        Run(Svc::Variable_InitBuiltIns);
        Run(Svc::Path_Init);
        Run(Svc::HighScore_Init);
        Run(Svc::Run_InitDeferredLists);
        Run(Svc::Camera_RegisterFunctions);
        ProcessMessages();
    } catch (const TWPWLException& error) {
        Services()->VM_ReportUncaughtException(error);
    }
    return true;
}

// Everything runs inside one guarded lambda, so a return in it ends the start-up as a whole and a
// script exception in any step goes to the uncaught report.
void Pipwright_StartUp() {
    Guarded([] {
        EngineServices* s = Services();
        g_LogConsole->Output("Create Error Form\n");
        Run(Svc::ErrorForm_Create);
        Run(Svc::MemoryManager_EnablePools);
        g_LogConsole->Output(
            "\n***************************************\n*     Tarnwick Games Caddow v%d.%d(%d)[r%d]    *\n"
            "***************************************\t \n",
            kVersionMajor, kVersionMinor, kVersionBuild, kVersionRevision);
        Run(Svc::RefString_InitMutex);
        TLS_SetValue(reinterpret_cast<void*>(1));
        Run(Svc::CaddowLoadGame);
        g_LogConsole->Output("Get Resolution\n");
        // Must come before the window, the graphics and the debug server, which take size, flags
        // and port from the header this step fills.
        Run(Svc::Caddow_PreScanChunks);
        // The save area is known from here on; crash reports and the files input writes go
        // there unless told otherwise.
        CrashReport_SetDefaultFolder(Win32_GetSaveDirectory());
        InputFiles_SetFolders(Win32_GetSaveDirectory(), Win32_GetGameDirectory());
        Startup_InstallFilePlaces();
        const StartupHeader& h = s->Header();
        g_LogConsole->Output("Create Window\n");
        Window_Create(h.windowWidth, h.windowHeight);
        g_LogConsole->Output("Init Graphics\n");
        // Leaves the lambda at once: neither the game data nor the error report at its end is
        // reached without a renderer.
        if (!InitGraphicsAndTextures()) return;
        g_LogConsole->Output("IO Init\n");
        Run(Svc::IO_Init);
        g_LogConsole->Output("Process Messages\n");
        ProcessMessages();
        g_LogConsole->Output("Splash!\n");
        // A headless run skips the splash, and so does a game with neither the built-in flag nor a
        // picture file.
        if (!g_CommandLine.headless && Win32_ShouldShowSplash()) ShowSplash();
        g_LogConsole->Output("Start Frame\n");
        Run(Svc::Start_Frame);
        g_LogConsole->Output("Part Create Textures\n");
        Run(Svc::Particle_CreateShapeTextures);
        g_LogConsole->Output("Debug Init Remote Interface\n");
        Run(Svc::Debug_InitRemoteInterface);
        g_LogConsole->Output("VM Init\n");
        Run(Svc::VM_Init);
        // Started before the game data is loaded, so that the request to wait for the debugger is
        // already set when the game is prepared and run.
        StartDebugServer();
        g_LogConsole->Output("Create Load Form\n");
        g_LogConsole->Output("Do The Work\n");
        // The seed has a resolution of one second, so two starts within the same second get the
        // same std::rand sequence.
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        Run(Svc::CRC32_InitTable);
        // From here on ready carries the outcome: each later stage runs only while it is still
        // true, and a failed load falls through to the error check at the end.
        bool ready = s->Check(Svc::LoadGameData);
        if (!ready) g_ErrorConsole->Output("Failed to load the game\n");
        if (ready) {
            Run(Svc::Variable_InitGlobalVarFlags);
            g_LogConsole->Output("PrepareGame()\n");
            ready = PrepareGame();
        }
        // A player who quit while the game was being prepared (waiting for a debugger) runs
        // none of its rooms.
        if (ready && g_QuitSeen) {
            g_LogConsole->Output("Quit before the game started\n");
            ready = false;
        }
        if (ready) {
            g_LogConsole->Output("Run_Start\n");
            Run(Svc::Run_Start);
            Run(Svc::Audio_SendSystemStatusEvent);
        }
        // Stands outside the ready test, so collected errors are raised even when loading or
        // preparing failed. The exception ends in the guard around this lambda.
        if (Console_SkeletonErrorCount() > 0) s->Code_RuntimeError(Console_SkeletonErrorReport().c_str());
    });
}

// Prepares the loaded game in a fixed order and stops at the first checked step that fails, after
// its message was shown. Steps already done are not undone here; the caller only learns that the
// game must not be started.
bool PrepareGame() {
    Run(Svc::Audio_Init);
    Run(Svc::Run_Prepare);
    if (!PrepareStep("Extension_Prepare() \n", Svc::Extension_Prepare, "Failed to prepare extension packages."))
        return false;
    if (!PrepareStep("Script_Prepare() \n", Svc::Script_Prepare, "Failed to compile the scripts.")) return false;
    if (!PrepareStep("TimeLine_Prepare() \n", Svc::TimeLine_Prepare,
                     "Failed to compile the actions in the time lines."))
        return false;
    if (!PrepareStep("Object_Prepare() \n", Svc::Object_Prepare, "Failed to compile the actions in the objects."))
        return false;
    if (!PrepareStep("Room_Prepare() \n", Svc::Room_Prepare, "Failed to compile the actions in the objects."))
        return false;
    if (!PrepareStep(nullptr, Svc::Sequence_Prepare, "Failed to prepare Sequences")) return false;
    Run(Svc::Audio_Prepare);
    g_LogConsole->Output("InitGraphics() \n");
    Run(Svc::GPUState_Push);
    g_LogConsole->Output("Finished PrepareGame() \n");
    return true;
}

// Runs frames until the running flag is no longer 1; a headless run returns without a single
// frame. Each frame has its own guard, and the message pump stays outside it.
void Pipwright_MainLoop() {
    while (!g_CommandLine.headless && g_GameRunning == 1) {
        Guarded([] {
            Run(Svc::IO_CopyPointerTable);
            Run(Svc::Mainloop_Tick);
        });
        if (Thread_IsMainThread()) Window_PumpMessages();
    }
}

// Both steps share one guard, so a script exception in the first skips the profiler dump.
void Pipwright_EndGame() {
    Guarded([] {
        Run(Svc::IO_Quit);
        Run(Svc::Profiler_DumpAtEnd);
    });
}

namespace {

// The error state a report leaves behind (shown fatal, suppressed under a handler, the game's
// end requested) is the ending game's: a game change runs the next game in this process, and
// it would never show an error. The end is under way already, so the report requests none.
class ReportOfAnEndingGame {
public:
    ReportOfAnEndingGame()
        : inErrorState_(g_CodeInErrorState),
          suppressed_(g_CodeErrorsSuppressed),
          requestGameEnd_(g_CodeErrorNames.requestGameEnd) {
        // Cleared only after the initialiser list has saved it, so the report finds no hook to
        // call.
        g_CodeErrorNames.requestGameEnd = nullptr;
    }
    // Restoring in the destructor also covers a report that throws, because unwinding destroys the
    // object before the handler runs.
    ~ReportOfAnEndingGame() {
        g_CodeInErrorState = inErrorState_;
        g_CodeErrorsSuppressed = suppressed_;
        g_CodeErrorNames.requestGameEnd = requestGameEnd_;
    }
    // A copy would write the saved state back a second time, possibly over newer values.
    ReportOfAnEndingGame(const ReportOfAnEndingGame&) = delete;
    ReportOfAnEndingGame& operator=(const ReportOfAnEndingGame&) = delete;

private:
    bool inErrorState_;
    bool suppressed_;
    void (*requestGameEnd_)();
};

// One step of the shut-down. A step that throws is logged and the next one still runs: a
// failing step must not leave files unclosed or memory held. A script error is reported as
// start-up reports one, without the uncaught path's exit, which would skip the rest.
template <typename Fn>
void ShutdownStep(const char* name, Fn&& fn) {
    // Handlers are tried in order, so the script exception, which needs its own report, comes
    // before the general ones. Nothing thrown by fn leaves this function, which is what lets the
    // loops in Pipwright_Shutdown reach their last step.
    try {
        fn();
    } catch (const TWPWLException& error) {
        // The report may run the game's unhandled-exception handler, which may throw again.
        try {
            ReportOfAnEndingGame ending;
            Services()->VM_ReportUncaughtException(error);
        } catch (...) {
            // Swallowed on purpose: an exception leaving this handler would escape the whole
            // shut-down. The original error is still logged below.
            g_ErrorConsole->Output("Shut-down step %s: reporting its error failed too\n", name);
        }
        g_ErrorConsole->Output("Shut-down step %s failed: %s\n", name, error.what());
    } catch (const std::exception& error) {
        g_ErrorConsole->Output("Shut-down step %s failed: %s\n", name, error.what());
    } catch (...) {
        g_ErrorConsole->Output("Shut-down step %s failed: unknown failure\n", name);
    }
}

// Takes the log name from the step itself, so the tables below need to list only the steps.
void ShutdownStep(Svc step) { ShutdownStep(Service_Name(step), [step] { Run(step); }); }

}  // namespace

// Runs in three parts: the steps that come before the window goes, the window and platform, then
// the virtual machine, buffers and collector. The position of a step in its table is the order it
// runs in, so moving an entry changes what still exists when it is called.
void Pipwright_Shutdown() {
    static constexpr Svc kBeforeWindow[] = {
        Svc::Gesture_Quit,        Svc::Platform_Quit,         Svc::Network_FreeAll,
        Svc::Sequence_FreeAll,    Svc::Audio_Shutdown,        Svc::HighScore_Save,
        Svc::CodeErrors_Term,
        Svc::Code_Function_Free,  Svc::Code_Main_Term,        Svc::Code_Variable_Term,
        Svc::Motion_FreeAllGrids, Svc::Room_FreeAll,          Svc::Instance_DeleteAll,
        Svc::Run_FreeCarriedInstances, Svc::Object_FreeEventLists, Svc::Object_FreeAll,
        Svc::Object_Shutdown,     Svc::Particle_Shutdown,     Svc::Sprite_Quit,
        Svc::Sprite_FreeAll,      Svc::Support_FileShutdown,  Svc::VertexFormat_FreeAll,
        Svc::GR_D3D_PreShutdown,  Svc::Background_Shutdown,   Svc::Texture_FreeAll,
        Svc::Script_Free,         Svc::Variable_FreeBuiltIns, Svc::Font_FreeAll,
        Svc::GR_Text_Shutdown,    Svc::File_CloseAll,         Svc::TimeLine_Shutdown,
        Svc::Caddow_FreeGameData, Svc::Profiler_Free,         Svc::GR_Shutdown,
    };
    for (Svc step : kBeforeWindow) ShutdownStep(step);
    if (Window_Exists()) {
        ShutdownStep("Window_Destroy", [] { Window_Destroy(); });
        // Set even when Window_Destroy threw, because ShutdownStep has caught that exception by
        // then.
        g_DisplayReset.windowGone = true;
        ShutdownStep(Svc::GR_SetWindowGone);
    }
    ShutdownStep("Win32_Shutdown", [] { Win32_Shutdown(); });
    static constexpr Svc kAfterWindow[] = {Svc::VM_Term,  Svc::Buffer_FreeAll, Svc::GC_ReleaseGlobals,
                                           Svc::DS_FreeAll, Svc::GC_CollectAll, Svc::GC_Term};
    for (Svc step : kAfterWindow) ShutdownStep(step);
}

// Builds the argument list for the next game and returns true, or returns false and leaves next
// untouched. A change requested by the running game wins over the exit game from the command line.
// With newGame "b" and exitGame "a" the list is the program name, -game, b, -exit, a.
bool Pipwright_PrepareGameChange(const std::string& programName, std::vector<std::string>* next) {
    std::string newGame, exitGame;
    if (GameChange_Take(&newGame, &exitGame)) {
        char line[4096];
        if (!exitGame.empty()) {
            // The fixed buffer limits only the printed line, which is cut at 4095 characters. The
            // list in next holds the full names, unquoted, since each is an element of its own.
            std::snprintf(line, sizeof line, "-game \"%s\" -exit \"%s\"", newGame.c_str(), exitGame.c_str());
            std::printf("%s", line);
            // The line has no newline at its end, so it could otherwise stay in the stdout buffer.
            std::fflush(stdout);
            *next = {programName, "-game", newGame, "-exit", exitGame};
        } else {
            *next = {programName, "-game", newGame};
        }
        g_RestartRequested = 1;
        Win32_ResetSaveDirectory();
        return true;
    }
    // Reached when no change was requested: the game that just ended gives way to the exit game,
    // if one was named.
    if (g_CommandLine.exitGame && *g_CommandLine.exitGame) {
        Run(Svc::CodeErrors_ClearShown);
        *next = {programName, "-game", g_CommandLine.exitGame};
        Run(Svc::LoadSave_ClearSavePrefix);
        g_RestartRequested = 1;
        // Freed only after its text was copied into next. Setting the pointer to null makes the
        // exit game run once: a further call finds none and returns false.
        MemoryManager::Free(g_CommandLine.exitGame);
        g_CommandLine.exitGame = nullptr;
        Win32_ResetSaveDirectory();
        Run(Svc::Header_ClearGameName);
        return true;
    }
    return false;
}

// May be called without a server or twice. Besides freeing the handle it resets the wait state, so
// a request to wait for this debugger does not hold up a later game.
void Pipwright_FreeDebugServer() {
    if (g_debugServer) Services()->DebugServer_Free(g_debugServer);
    g_debugServer = nullptr;
    g_DebugWait = VMDebugWait{};
}

// True selects the access with checks, false the fast one. The stored flag, the grid access and
// the vertex functions are changed together here so that they agree.
void Pipwright_SetReleaseMode(bool checked) {
    g_checkedAccess = checked;
    Services()->DS_RebindGridAccess(checked);
    Services()->Vertex_SelectFunctionSet(checked);
}
bool Pipwright_CheckedAccess() { return g_checkedAccess; }
