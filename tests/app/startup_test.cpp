/*
 * Drives the shell's start-up, main loop, shut-down and game-change routines and checks what they
 * did. Most tests replace the engine services with a recorder that appends each step, and console
 * lines behind a prefix such as "log: ", to one journal; a test sets switches on the recorder or
 * in globals, runs a routine and compares the journal with the expected order. The routines also
 * share globals such as g_GameRunning, g_CommandLine and g_DebugWait, so tests set these before a
 * call and read them afterwards. The input tests at the end use the SDL platform and let a handful
 * of real steps run, to follow a key and a mouse press into the state that game steps read.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <SDL2/SDL.h>

#include "app/crash_report.h"
#include "app/input_state.h"
#include "app/platform_start.h"
#include "app/recording_services.h"
#include "platform/input_system.h"
#include "script/value.h"
#include "script/vm_debug.h"

namespace {

// Outside the fixture because the message hook is a free function with no object to reach; SetUp
// empties it so that one test's texts cannot show up in the next.
std::vector<std::string> g_messages;
int CaptureMessage(const char* text, const char*) {
    g_messages.push_back(text);
    return 0;
}

class StartupTest : public ::testing::Test, public ShellFixtureBase {
protected:
    // Points the game path into a private folder, so files a test puts there, such as splash.png,
    // lie beside the game file. The 640 x 480 window size set here is the one in the expected
    // "GR_D3D_Init 640x480" entry and in the splash rectangle.
    void SetUp() override {
        g_messages.clear();
        Console_SetMessageBoxHook(CaptureMessage);
        // The process id keeps test processes that run at the same time from sharing a folder,
        // which TearDown of either one would delete.
        folder = std::filesystem::temp_directory_path() / ("pw_startup_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        gamePath = (folder / "game.win").string();
        CommandLine_SetGamePath(gamePath.c_str());
        Win32_ResetFolders();
        services.header.gameName = "";  // no save area: nothing outside the test folder
        services.header.windowWidth = 640;
        services.header.windowHeight = 480;
    }
    void TearDown() override {
        Pipwright_FreeDebugServer();
        Console_SetMessageBoxHook(nullptr);
        CrashReport_Uninstall();
        Win32_ResetFolders();
        // The overload taking an error_code reports a failed removal through it instead of
        // throwing, so clean-up cannot throw out of TearDown over a leftover file.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    std::string gamePath;
};

// The whole journal of one Pipwright_Init, compared for equality: a step added, removed or moved
// there has to be changed here too.
const std::vector<std::string> kInitOrder = {
    "EmbeddedImages_Init", "Timer_Init", "CRC32_InitTable", "IO_ClearPointerTable", "MemoryManager_EnablePools",
    "Support_InitTempDirectory", "GR_InitCircleTables", "CodeErrors_Init", "Window_ResetViews", "Particle_Reset",
    "Run_InitCaptions", "Variable_InitBuiltIns", "Path_Init", "HighScore_Init", "Run_InitDeferredLists",
    "Camera_RegisterFunctions",
};

TEST_F(StartupTest, InitRunsItsStepsInOrderAndPumpsLast) {
    EXPECT_TRUE(Pipwright_Init());
    // Compared before the second Pipwright_Init below, which appends its own steps to the same
    // journal.
    EXPECT_EQ(services.journal, kInitOrder);
    // The pump ran at the end: a quit waiting in the queue was taken.
    g_GameRunning = 1;
    // The quit only waits in the queue at this point; the pump inside the next Pipwright_Init
    // takes it and clears g_GameRunning, which was set to 1 just before.
    Window_PostQuit();
    EXPECT_TRUE(Pipwright_Init());
    EXPECT_EQ(g_GameRunning, 0);
}

TEST_F(StartupTest, InitLetsScriptsSeeTheGameRunningByte) {
    // Emptied first so that a non-null hook afterwards can only have been installed by
    // Pipwright_Init.
    g_ScriptHooks = ScriptHooks{};
    EXPECT_TRUE(Pipwright_Init());
    ASSERT_NE(g_ScriptHooks.gameRunning, nullptr);
    // Changing the flag after the hook is installed shows that the hook reads the current value at
    // each call and not a copy taken during Pipwright_Init.
    g_GameRunning = 1;
    EXPECT_TRUE(g_ScriptHooks.gameRunning());
    g_GameRunning = 0;
    EXPECT_FALSE(g_ScriptHooks.gameRunning());
    // The hooks are global and outlive the fixture, so they are emptied again for the tests that
    // follow.
    g_ScriptHooks = ScriptHooks{};
}

// Console lines and steps share one journal, so this fixes not only the order of the steps but
// also which line comes before which step. No debug server entries appear; the tests for the
// server set debugDisabled themselves.
const std::vector<std::string> kStartUpOrder = {
    "log: Create Error Form\n",
    "ErrorForm_Create",
    "MemoryManager_EnablePools",
    "log: \n***************************************\n*     Tarnwick Games Caddow v1.0(999)[r32908]    *\n"
    "***************************************\t \n",
    "RefString_InitMutex",
    "CaddowLoadGame",
    "log: Get Resolution\n",
    "Caddow_PreScanChunks",
    "log: Create Window\n",
    "log: AdjustWindowRectEx\n",
    "log: RegisterClassEx\n",
    "log: CreateWindowEx\n",
    "debug: Attempting to set gamepadcount to 12\n",
    "log: Init Graphics\n",
    "log: GR_D3D_Init()\n",
    "GR_D3D_Init 640x480",
    "log: Background_InitTextures()\n",
    "Background_InitTextures",
    "log: Sprite_InitTextures()\n",
    "Sprite_InitTextures",
    "GR_D3D_PostInit",
    "log: IO Init\n",
    "IO_Init",
    "log: Process Messages\n",
    "log: Splash!\n",
    "log: Start Frame\n",
    "Start_Frame",
    "log: Part Create Textures\n",
    "Particle_CreateShapeTextures",
    "log: Debug Init Remote Interface\n",
    "Debug_InitRemoteInterface",
    "log: VM Init\n",
    "VM_Init",
    "log: Create Load Form\n",
    "log: Do The Work\n",
    "CRC32_InitTable",
    "LoadGameData",
    "Variable_InitGlobalVarFlags",
    "log: PrepareGame()\n",
    "Audio_Init",
    "Run_Prepare",
    "log: Extension_Prepare() \n",
    "Extension_Prepare",
    "log: Script_Prepare() \n",
    "Script_Prepare",
    "log: TimeLine_Prepare() \n",
    "TimeLine_Prepare",
    "log: Object_Prepare() \n",
    "Object_Prepare",
    "log: Room_Prepare() \n",
    "Room_Prepare",
    "Sequence_Prepare",
    "Audio_Prepare",
    "log: InitGraphics() \n",
    "GPUState_Push",
    "log: Finished PrepareGame() \n",
    "log: Run_Start\n",
    "Run_Start",
    "Audio_SendSystemStatusEvent",
};

TEST_F(StartupTest, StartUpLogsAndRunsEveryStepInOrder) {
    Pipwright_StartUp();
    EXPECT_EQ(services.journal, kStartUpOrder);
    EXPECT_EQ(g_GameRunning, 1);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(StartupTest, GraphicsFailureEndsTheSequence) {
    services.graphicsOk = false;
    Pipwright_StartUp();
    ASSERT_FALSE(services.journal.empty());
    // The last entry being the failed step shows that nothing followed it, not even the log line
    // that announces the background textures.
    EXPECT_EQ(services.journal.back(), "GR_D3D_Init 640x480");
    EXPECT_EQ(g_GameRunning, 0);
}

TEST_F(StartupTest, LoadFailureSkipsPreparationAndStart) {
    services.failing = {Svc::LoadGameData};
    Pipwright_StartUp();
    EXPECT_EQ(services.With("error: "), std::vector<std::string>{"error: Failed to load the game\n"});
    // Audio_Init is the first step of the preparation and Run_Start comes after it, so the absence
    // of both shows that neither stage was entered.
    EXPECT_TRUE(services.With("Audio_Init").empty());
    EXPECT_TRUE(services.With("Run_Start").empty());
    EXPECT_EQ(g_GameRunning, 0);
}

// Calls PrepareGame directly and fails one step at a time. The failure must give exactly one
// message and end the preparation at that step. Object_Prepare and Room_Prepare share the same
// text, so only the journal tells those two apart.
TEST_F(StartupTest, EachPreparationFailureShowsItsText) {
    struct Case {
        Svc step;
        const char* text;
    } cases[] = {
        {Svc::Extension_Prepare, "Failed to prepare extension packages."},
        {Svc::Script_Prepare, "Failed to compile the scripts."},
        {Svc::TimeLine_Prepare, "Failed to compile the actions in the time lines."},
        {Svc::Object_Prepare, "Failed to compile the actions in the objects."},
        {Svc::Room_Prepare, "Failed to compile the actions in the objects."},
        {Svc::Sequence_Prepare, "Failed to prepare Sequences"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Service_Name(c.step));
        g_messages.clear();
        services.journal.clear();
        // Assignment replaces the set from the previous case, so exactly one step fails in each
        // round.
        services.failing = {c.step};
        EXPECT_FALSE(PrepareGame());
        EXPECT_EQ(g_messages, std::vector<std::string>{c.text});
        EXPECT_EQ(services.journal.back(), Service_Name(c.step));
    }
}

TEST_F(StartupTest, ExceptionEndsTheRoutineAndIsReported) {
    struct Throwing : RecordingServices {
        void Step(Svc step) override {
            // Recording comes before the throw, so the journal still names the step that failed;
            // the check of the second-to-last entry below depends on this.
            RecordingServices::Step(step);
            if (step == Svc::IO_Init) throw TWPWLException("boom");
        }
    } throwing;
    Services_Install(&throwing);
    Pipwright_StartUp();
    // The recorder in use is a local object, so the fixture's services go back in before it is
    // destroyed.
    Services_Install(&services);
    EXPECT_EQ(throwing.journal.back(), "Uncaught boom");
    EXPECT_EQ(throwing.journal[throwing.journal.size() - 2], "IO_Init");
}

// Pipwright_Init treats a script exception more mildly than Pipwright_StartUp does: it is
// reported, not sent down the uncaught path, and the call still returns true.
TEST_F(StartupTest, InitReportsAScriptExceptionAndSucceeds) {
    struct Throwing : RecordingServices {
        void Step(Svc step) override {
            RecordingServices::Step(step);
            if (step == Svc::Timer_Init) throw TWPWLException("early");
        }
    } throwing;
    Services_Install(&throwing);
    EXPECT_TRUE(Pipwright_Init());
    Services_Install(&services);
    EXPECT_EQ(throwing.journal.back(), "Reported early");
    EXPECT_TRUE(throwing.With("Uncaught").empty());
}

TEST_F(StartupTest, OnlyScriptExceptionsAreTakenByTheRoutines) {
    struct Throwing : RecordingServices {
        void Step(Svc step) override {
            RecordingServices::Step(step);
            if (step == Svc::IO_Init) throw std::runtime_error("not a script error");
        }
    } throwing;
    Services_Install(&throwing);
    // A std::runtime_error passes straight through Pipwright_StartUp to the caller. EXPECT_THROW
    // catches it here, so the line that restores the services still runs.
    EXPECT_THROW(Pipwright_StartUp(), std::runtime_error);
    Services_Install(&services);
    EXPECT_TRUE(throwing.With("Uncaught").empty());
}

// Each row is a full start-up and shut-down. With Debug=1 the server needs one more reason to
// start: layer mode, NewDebugger=1 or a debugIP entry. With Debug absent or 0 it starts without
// one. The header's debugDisabled overrides them all, as the last row shows with both NewDebugger
// and layer mode set.
TEST_F(StartupTest, DebugServerStartConditions) {
    // The debugger switches come from "options.ini" as the loader reads it.
    struct Case {
        uint8_t debugDisabled;
        const char* ini;
        bool layers;
        bool starts;
    } cases[] = {
        {0, "", false, true},                               // no "Debug": the new debugger is assumed
        {0, "[DEFAULT]\nDebug=1\n", false, false},          // "Debug" alone, no layers: no server
        {0, "[DEFAULT]\nDebug=1\n", true, true},            // ...but a layer-mode game starts it
        {0, "[DEFAULT]\nDebug=1\nNewDebugger=1\n", false, true},
        {0, "[DEFAULT]\nDebug=1\ndebugIP=127.0.0.1:6510\n", false, true},
        {0, "[DEFAULT]\nDebug=0\n", false, true},
        {1, "[DEFAULT]\nNewDebugger=1\n", true, false},   // disabled in the header: never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.debugDisabled) << c.ini << c.layers);
        services.journal.clear();
        services.header.debugDisabled = c.debugDisabled;
        services.header.debugPort = 7001;
        // The options are globals that would carry over from the previous row, for example
        // NewDebugger=1 into the debugIP row, so they are put back to defaults before the text is
        // read.
        g_CommandLine.debugOption = false;
        g_IniOptions = IniOptionsState();
        ReadOptionsIni(c.ini);
        g_LayersMode = c.layers;
        Pipwright_StartUp();
        g_LayersMode = false;
        EXPECT_EQ(services.With("DebugServer_Init").size(), c.starts ? 1u : 0u);
        if (c.starts) {
            EXPECT_EQ(services.With("debug: Start debug server2\n").size(), 1u);
            // The port is the header's 7001 in every row that starts a server, even the one whose
            // debugIP names port 6510, and the address stays loopback.
            EXPECT_EQ(services.With("DebugServer_Init")[0], "DebugServer_Init 7001 loopback");
            EXPECT_EQ(services.With("DebuggerCreateIPSocket").size(), 1u);
            // In layer mode the server starts but console output is not forwarded to the debugger.
            EXPECT_EQ(services.With("Console_SetDebuggerForward").size(), c.layers ? 0u : 1u);
        }
        // A started server makes the game wait for the debugger before any game code runs.
        EXPECT_EQ(g_DebugWait.waitRequested, c.starts);
        Pipwright_Shutdown();
        Pipwright_FreeDebugServer();
        EXPECT_FALSE(g_DebugWait.waitRequested);
        // Platform_Quit is one of the shut-down steps, so the platform is initialised again before
        // the next row creates its window.
        Platform_Get()->Init();
    }
}

// Checked access is on at the beginning, and the argument true means checked, false means fast.
// Each change rebinds the grid functions and then the vertex functions, so the two sets stay in
// the same mode.
TEST_F(StartupTest, ReleaseModeRebindsGridAndVertexBuiltins) {
    EXPECT_TRUE(Pipwright_CheckedAccess());
    Pipwright_SetReleaseMode(false);
    EXPECT_FALSE(Pipwright_CheckedAccess());
    Pipwright_SetReleaseMode(true);
    EXPECT_TRUE(Pipwright_CheckedAccess());
    EXPECT_EQ(services.journal, (std::vector<std::string>{"DS_RebindGridAccess fast", "Vertex_SelectFunctionSet fast",
                                                          "DS_RebindGridAccess checked",
                                                          "Vertex_SelectFunctionSet checked"}));
}

TEST_F(StartupTest, DebugServerFailureIsLoggedAndFreed) {
    services.header.debugDisabled = 0;
    services.serverStarts = false;
    Pipwright_StartUp();
    // Between returns both end markers along with what lies between them, so equality also shows
    // that nothing else happened between the failed start and the release.
    EXPECT_EQ(services.Between("DebugServer_Init 6502 loopback", "DebugServer_Free"),
              (std::vector<std::string>{"DebugServer_Init 6502 loopback", "DebugServer_Start",
                                        "debug: [DbgServer]Failed\n", "DebugServer_Free"}));
    EXPECT_TRUE(services.With("DebuggerCreateIPSocket").empty());
}

TEST_F(StartupTest, SplashDrawsFiveFramesThenReleases) {
    {
        FILE* f = std::fopen((folder / "splash.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // These are 16 characters, written without a terminator, which is the 16 in the expected
        // "CreateTexture 16": the entry shows the file's byte count. The recorder accepts any
        // bytes as a picture.
        std::fputs("not really a png", f);
        // Closing writes the buffered bytes out before start-up reads the file.
        std::fclose(f);
    }
    Pipwright_StartUp();
    std::vector<std::string> splash = services.Between("log: Splash!\n", "log: Start Frame\n");
    std::vector<std::string> expected = {"log: Splash!\n", "Interpolation on"};
    // The recorded picture is 200 x 100. Fitting the width scales it by 640 / 200 = 3.2, so it
    // becomes 320 high; (480 - 320) / 2 = 80 is the top edge and 80 + 320 = 400 the bottom one,
    // giving the quad 0 80 640 400.
    for (int frame = 0; frame < 5; ++frame) {
        expected.push_back("Start_Frame");
        expected.push_back("GR_Clear FF000000");
        // The texture is made once, inside the first frame after its clear, reused by the other
        // four and released after the loop.
        if (frame == 0) expected.push_back("CreateTexture 16");
        // 200 x 100 in 640 x 480: spans the width, centred vertically.
        expected.push_back("DrawQuad 0 80 640 400");
        expected.push_back("End_Frame present");
        expected.push_back("GR_D3D_FlushVertices");
    }
    expected.push_back("Interpolation off");
    expected.push_back("FreeTexture");
    expected.push_back("log: Start Frame\n");
    EXPECT_EQ(splash, expected);
}

TEST_F(StartupTest, HeadlessShowsNoSplash) {
    // The file is created so that a missing splash is not the reason why no frames are drawn.
    FILE* f = std::fopen((folder / "splash.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    g_CommandLine.headless = true;
    Pipwright_StartUp();
    EXPECT_EQ(services.Between("log: Splash!\n", "log: Start Frame\n"),
              (std::vector<std::string>{"log: Splash!\n", "log: Start Frame\n"}));
}

TEST_F(StartupTest, MainLoopRunsUntilTheGameStopsAndHeadlessSkipsIt) {
    g_GameRunning = 1;
    // The recorder ends the game on its third tick. Each pass copies the pointer table before the
    // tick, so a tick works on pointer state that was settled before it began.
    services.framesBeforeEnd = 3;
    Pipwright_MainLoop();
    EXPECT_EQ(services.journal, (std::vector<std::string>{"IO_CopyPointerTable", "Mainloop_Tick",
                                                          "IO_CopyPointerTable", "Mainloop_Tick",
                                                          "IO_CopyPointerTable", "Mainloop_Tick"}));
    services.journal.clear();
    g_GameRunning = 1;
    // g_GameRunning is 1 again, so the empty journal comes from the headless switch alone.
    g_CommandLine.headless = true;
    Pipwright_MainLoop();
    EXPECT_TRUE(services.journal.empty());
}

TEST_F(StartupTest, MainLoopEndsOnTheQuitMessage) {
    g_GameRunning = 1;
    Window_PostQuit();
    Pipwright_MainLoop();
    // Messages are pumped after the tick, so a quit already waiting still lets one tick run before
    // the loop ends.
    EXPECT_EQ(services.With("Mainloop_Tick").size(), 1u);
    EXPECT_EQ(g_QuitSeen, 1);
}

TEST_F(StartupTest, ShutdownFreesInItsOrder) {
    // The window step, GR_SetWindowGone in the list below, runs only when a window exists. The
    // journal is cleared after the creation so that it holds the shut-down alone.
    ASSERT_TRUE(Window_Create(320, 200));
    services.journal.clear();
    Pipwright_Shutdown();
    const std::vector<std::string> expected = {
        "Gesture_Quit", "Platform_Quit", "Network_FreeAll", "Sequence_FreeAll", "Audio_Shutdown", "HighScore_Save",
        "CodeErrors_Term", "Code_Function_Free", "Code_Main_Term", "Code_Variable_Term", "Motion_FreeAllGrids",
        "Room_FreeAll", "Instance_DeleteAll", "Run_FreeCarriedInstances", "Object_FreeEventLists",
        "Object_FreeAll", "Object_Shutdown", "Particle_Shutdown", "Sprite_Quit", "Sprite_FreeAll",
        "Support_FileShutdown", "VertexFormat_FreeAll", "GR_D3D_PreShutdown", "Background_Shutdown",
        "Texture_FreeAll", "Script_Free", "Variable_FreeBuiltIns", "Font_FreeAll", "GR_Text_Shutdown",
        "File_CloseAll", "TimeLine_Shutdown", "Caddow_FreeGameData", "Profiler_Free", "GR_Shutdown",
        "GR_SetWindowGone", "VM_Term", "Buffer_FreeAll", "GC_ReleaseGlobals", "DS_FreeAll", "GC_CollectAll",
        "GC_Term",
    };
    EXPECT_EQ(services.journal, expected);
    EXPECT_FALSE(Window_Exists());
    EXPECT_TRUE(g_DisplayReset.windowGone);
    // Without a window the window step is skipped.
    services.journal.clear();
    // A second shut-down in a row is allowed.
    Pipwright_Shutdown();
    EXPECT_TRUE(services.With("GR_SetWindowGone").empty());
}

// A step that fails must not cost the steps after it: files still close, memory still goes.
TEST_F(StartupTest, ShutdownRunsEveryStepAfterOneThatThrows) {
    // What is thrown decides the logged text: a script exception gives its message, a standard
    // exception its what() text, and anything else "unknown failure".
    enum class Kind { Script, Library, Other };
    struct Case {
        Svc step;
        Kind kind;
        const char* logged;
    };
    // The cases run from the very first step, Gesture_Quit, to GC_CollectAll just before the last
    // one, with all three kinds among them.
    const Case cases[] = {
        {Svc::Gesture_Quit, Kind::Script, "error: Shut-down step Gesture_Quit failed: final boom\n"},
        {Svc::Sequence_FreeAll, Kind::Library, "error: Shut-down step Sequence_FreeAll failed: lib boom\n"},
        {Svc::HighScore_Save, Kind::Script, "error: Shut-down step HighScore_Save failed: final boom\n"},
        {Svc::Instance_DeleteAll, Kind::Other, "error: Shut-down step Instance_DeleteAll failed: unknown failure\n"},
        {Svc::File_CloseAll, Kind::Library, "error: Shut-down step File_CloseAll failed: lib boom\n"},
        {Svc::GR_Shutdown, Kind::Script, "error: Shut-down step GR_Shutdown failed: final boom\n"},
        {Svc::VM_Term, Kind::Other, "error: Shut-down step VM_Term failed: unknown failure\n"},
        {Svc::GC_CollectAll, Kind::Library, "error: Shut-down step GC_CollectAll failed: lib boom\n"},
    };
    // The order a clean shut-down runs, window step included.
    ASSERT_TRUE(Window_Create(320, 200));
    services.journal.clear();
    Pipwright_Shutdown();
    // Copied as the reference for the loop below. Ending in GC_Term shows that this run got to the
    // end before anything is measured against it.
    const std::vector<std::string> clean = services.journal;
    ASSERT_EQ(clean.back(), "GC_Term");
    for (const Case& c : cases) {
        struct Throwing : RecordingServices {
            Svc at = Svc::GC_Term;
            Kind kind = Kind::Script;
            void Step(Svc step) override {
                // The step is recorded even when it then throws, so a run with a failure has the
                // same list of steps as the clean one.
                RecordingServices::Step(step);
                if (step != at) return;
                if (kind == Kind::Script) throw TWPWLException("final boom");
                if (kind == Kind::Library) throw std::runtime_error("lib boom");
                // An int is no exception class, so only a catch-all handler can stop it.
                throw 7;
            }
        } throwing;
        throwing.at = c.step;
        throwing.kind = c.kind;
        // Writes error lines into the same journal as the steps. It shadows the fixture's member
        // of the same name, hence this->error where the global pointer is put back before this
        // local goes away.
        JournalConsole error(&throwing.journal, "error: ");
        g_ErrorConsole = &error;
        Services_Install(&throwing);
        // Every shut-down destroys the window, so each case needs a new one for its window step to
        // match the clean run.
        ASSERT_TRUE(Window_Create(320, 200)) << Service_Name(c.step);
        throwing.journal.clear();
        EXPECT_NO_THROW(Pipwright_Shutdown()) << Service_Name(c.step);
        Services_Install(&services);
        g_ErrorConsole = &this->error;
        std::vector<std::string> steps;
        // Drops the entries that only a failure adds; rfind with position 0 tests for a prefix.
        // What remains must equal the clean run exactly.
        for (const std::string& e : throwing.journal)
            if (e.rfind("error: ", 0) != 0 && e.rfind("Reported ", 0) != 0) steps.push_back(e);
        EXPECT_EQ(steps, clean) << Service_Name(c.step);
        EXPECT_EQ(throwing.With("error: "), std::vector<std::string>{c.logged}) << Service_Name(c.step);
        // A script error is reported as such, never sent down the uncaught path that ends the process.
        EXPECT_EQ(throwing.With("Reported ").size(), c.kind == Kind::Script ? 1u : 0u) << Service_Name(c.step);
        EXPECT_TRUE(throwing.With("Uncaught").empty()) << Service_Name(c.step);
        EXPECT_FALSE(Window_Exists()) << Service_Name(c.step);
    }
}

TEST_F(StartupTest, EndGameQuitsInputThenDumpsTheProfile) {
    Pipwright_EndGame();
    EXPECT_EQ(services.journal, (std::vector<std::string>{"IO_Quit", "Profiler_DumpAtEnd"}));
}

TEST_F(StartupTest, GameChangeBuildsTheNextArgumentsFromNames) {
    // A quote in a name stays inside its argument: nothing is parsed again.
    GameChange_Request("/games/new \"quoted\" -headless.win", "/games/old.win");
    std::vector<std::string> next;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(Pipwright_PrepareGameChange("prog", &next));
    std::string printed = ::testing::internal::GetCapturedStdout();
    // The printed line puts quotes around the name without escaping those inside it, so it could
    // not be split back reliably. The vector keeps each name as one element and is what the next
    // start uses.
    EXPECT_EQ(printed, "-game \"/games/new \"quoted\" -headless.win\" -exit \"/games/old.win\"");
    EXPECT_EQ(next, (std::vector<std::string>{"prog", "-game", "/games/new \"quoted\" -headless.win", "-exit",
                                              "/games/old.win"}));
    EXPECT_EQ(g_RestartRequested, 1);

    g_RestartRequested = 0;
    // Without a game to return to, no "-exit" pair is added.
    GameChange_Request("/games/b.win", nullptr);
    EXPECT_TRUE(Pipwright_PrepareGameChange("prog", &next));
    // The vector still held five elements from the call before, so equality shows that it is
    // replaced and not appended to.
    EXPECT_EQ(next, (std::vector<std::string>{"prog", "-game", "/games/b.win"}));

    // No change, no "-exit": no restart.
    g_RestartRequested = 0;
    next.clear();
    // The request was used up by the previous call, so a second preparation reports no change and
    // leaves the cleared vector alone.
    EXPECT_FALSE(Pipwright_PrepareGameChange("prog", &next));
    EXPECT_EQ(g_RestartRequested, 0);
    EXPECT_TRUE(next.empty());
}

// With no change requested, the game named by "-exit" becomes the next one. Its own "-exit" is
// gone from the new arguments, and "-headless" is not carried over either.
TEST_F(StartupTest, ExitGameRestartsTheFirstGame) {
    const char* argv[] = {"prog", "-exit", "/games/first.win", "-headless"};
    Pipwright_ParseArguments(4, argv);
    // Drops whatever parsing the arguments recorded, so that the check below sees the
    // preparation's steps only.
    services.journal.clear();
    std::vector<std::string> next;
    EXPECT_TRUE(Pipwright_PrepareGameChange("prog", &next));
    EXPECT_EQ(next, (std::vector<std::string>{"prog", "-game", "/games/first.win"}));
    EXPECT_EQ(services.journal,
              (std::vector<std::string>{"CodeErrors_ClearShown", "LoadSave_ClearSavePrefix", "Header_ClearGameName"}));
    EXPECT_EQ(g_CommandLine.exitGame, nullptr);
    // Taken once: the next preparation has nothing to do.
    EXPECT_FALSE(Pipwright_PrepareGameChange("prog", &next));
}

// ---- input through the real services and the SDL platform ------------------------------

// Records every step and runs the real input steps and the least frame tick.
class ForwardingServices : public RecordingServices {
public:
    // The listed steps are recorded and then really run; the rest are only recorded. Because
    // recording comes first, steps that the real Mainloop_Tick runs inside itself, such as
    // IO_Update, follow it in the journal.
    void Step(Svc step) override {
        RecordingServices::Step(step);
        switch (step) {
            case Svc::IO_ClearPointerTable:
            case Svc::IO_Init:
            case Svc::IO_CopyPointerTable:
            case Svc::IO_Update:
            case Svc::IO_Quit:
            case Svc::Mainloop_Tick: EngineServices::Step(step); break;
            default: break;
        }
    }
};

class ShellInputTest : public ::testing::Test, public ShellFixtureBase {
protected:
    void SetUp() override {
        Platform_Install(Platform_CreateSDL());
        // Without a video driver the test is skipped and SetUp returns at once, leaving the lines
        // below undone. GoogleTest still calls TearDown then, so that must cope with a
        // half-finished set-up.
        if (!Platform_Get()->Init()) GTEST_SKIP() << "no SDL video driver";
        Platform_SetInputSystem(SdlInput_System());
        SdlInput_ResetKeyState();
        Services_Install(&forward);
        forward.header.windowWidth = 320;
        forward.header.windowHeight = 240;
    }
    void TearDown() override {
        forward.Step(Svc::IO_Quit);
        Window_Destroy();
        Platform_SetInputSystem(nullptr);
        // The installed services are a member of this fixture, so they are replaced before the
        // fixture is destroyed.
        Services_Install(&services);
    }
    // Finds the test's window by trying the ids in turn. SDL numbers windows from 1 and 0 is no
    // valid id, so 0 can stand for none found.
    static uint32_t WindowId() {
        for (uint32_t id = 1; id < 1000; ++id)
            if (SDL_GetWindowFromID(id)) return id;
        return 0;
    }
    ForwardingServices forward;
};

TEST_F(ShellInputTest, SdlKeyReachesTheStepStateThroughTheMainLoop) {
    ASSERT_TRUE(Window_Create(320, 240));
    forward.Step(Svc::IO_ClearPointerTable);
    forward.Step(Svc::IO_Init);
    ProcessMessages();  // whatever the new window reported
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = WindowId();
    // Only the scancode is filled in, so the 'A' seen at the end must have been translated from it
    // and not from the key symbol, which stays 0.
    e.key.keysym.scancode = SDL_SCANCODE_A;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    forward.journal.clear();
    // Pass 1 runs its frame and then pumps the key, pass 2 sees it in IO_Update, and pass 3 ends
    // the game before its frame step. No later input stage runs, so the pressed state from pass 2
    // still stands when it is checked.
    forward.framesBeforeEnd = 3;  // the third tick finds the game ended and runs no frame step
    g_GameRunning = 1;
    Pipwright_MainLoop();
    // The key was pumped after the first frame and seen by the second one's input stage, the
    // first stage of the frame step.
    const std::vector<std::string> frame = {"IO_CopyPointerTable", "Mainloop_Tick", "Start_Frame", "IO_Update",
                                            "End_Frame present"};
    std::vector<std::string> expected = frame;
    expected.insert(expected.end(), frame.begin(), frame.end());
    expected.insert(expected.end(), {"IO_CopyPointerTable", "Mainloop_Tick"});
    EXPECT_EQ(forward.journal, expected);
    EXPECT_EQ(IO_KeyDown('A'), 1);
    EXPECT_EQ(IO_KeyPressed('A'), 1);
    // The system key state the per-step poll asks about came through the same translation.
    EXPECT_TRUE(Platform_GetInputSystem()->IsKeyDown('A'));
}

// Pointer events change the live table at once, while game steps read the step table, which
// changes only when it is copied. Here the press is in the live table first, and the step entry
// stays 0 until IO_CopyPointerTable runs.
TEST_F(ShellInputTest, EachPassCopiesThePointerTable) {
    forward.Step(Svc::IO_ClearPointerTable);
    EXPECT_EQ(g_PointerLive[0].state, 0u);
    IO_OnMouseButtonDown(1, 4, 5);
    EXPECT_EQ(g_PointerStep[0].state, 0u);
    forward.Step(Svc::IO_CopyPointerTable);
    EXPECT_EQ(g_PointerStep[0].state, kPointerDown | 3u);
    EXPECT_EQ(g_PointerStep[0].x, 4);
    forward.Step(Svc::IO_ClearPointerTable);
    EXPECT_EQ(g_PointerLive[0].state, 0u);
}

}  // namespace
