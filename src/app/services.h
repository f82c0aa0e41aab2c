// What the application shell calls in the subsystems around it: one interface holding every
// start-up, main-loop and shut-down step of the neighbours: the real one where its subsystem
// has landed (the loader, the script table, the virtual machine, input), else the least form
// of it until it lands (then the least form is replaced, not wrapped).
// Owns: the installed services object (the least forms unless a test or the finished
// subsystems install another), the header values the start-up reads, the pending game
// change.
// Invariant: Services() is never null; every step the shell runs goes through it, so a
// recording twin sees the whole order.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TWPWLException;

// Steps without arguments whose results the shell does not test. The table gives the order
// nowhere: the shell's routines call them in their own order.
#define PW_SERVICE_STEPS(X)                                                                   \
    /* process start */                                                                       \
    X(EmbeddedImages_Init) X(Timer_Init) X(CRC32_InitTable) X(Support_InitTempDirectory)      \
    X(GR_InitCircleTables) X(CodeErrors_Init) X(Window_ResetViews) X(Particle_Reset)          \
    X(Run_InitCaptions) X(Variable_InitBuiltIns) X(Path_Init) X(HighScore_Init)               \
    X(Run_InitDeferredLists) X(Camera_RegisterFunctions) X(IO_ClearPointerTable)              \
    /* start-up */                                                                            \
    X(ErrorForm_Create) X(MemoryManager_EnablePools) X(RefString_InitMutex) X(CaddowLoadGame) \
    X(Caddow_PreScanChunks) X(Background_InitTextures) X(Sprite_InitTextures)                 \
    X(GR_D3D_PostInit) X(IO_Init) X(Start_Frame) X(GR_D3D_FlushVertices)                      \
    X(Particle_CreateShapeTextures) X(Debug_InitRemoteInterface) X(VM_Init)                   \
    X(Console_SetDebuggerForward) X(DebuggerCreateIPSocket) X(OS_SetPowersaveOff)             \
    X(Variable_InitGlobalVarFlags) X(Run_Start) X(Audio_SendSystemStatusEvent)                \
    /* game preparation */                                                                    \
    X(Audio_Init) X(Run_Prepare) X(Audio_Prepare) X(GPUState_Push)                            \
    /* main loop and end */                                                                   \
    X(IO_CopyPointerTable) X(Mainloop_Tick) X(Run_EndGame) X(IO_Quit) X(Profiler_DumpAtEnd)   \
    X(Run_ResetGlobals) X(GC_FreeAllObjects)                                                  \
    /* the frame step's first stage: the input step state */                                  \
    X(IO_Update)                                                                              \
    /* shut-down, in its order */                                                             \
    X(Gesture_Quit) X(Platform_Quit) X(Network_FreeAll) X(Sequence_FreeAll) X(Audio_Shutdown)  \
    X(HighScore_Save)                                                                         \
    X(CodeErrors_Term) X(Code_Function_Free) X(Code_Main_Term) X(Code_Variable_Term)          \
    X(Motion_FreeAllGrids) X(Room_FreeAll) X(Instance_DeleteAll) X(Run_FreeCarriedInstances)  \
    X(Object_FreeEventLists) X(Object_FreeAll) X(Object_Shutdown) X(Particle_Shutdown)        \
    X(Sprite_Quit) X(Sprite_FreeAll) X(Support_FileShutdown) X(VertexFormat_FreeAll)          \
    X(GR_D3D_PreShutdown) X(Background_Shutdown) X(Texture_FreeAll) X(Script_Free)            \
    X(Variable_FreeBuiltIns) X(Font_FreeAll) X(GR_Text_Shutdown) X(File_CloseAll)             \
    X(TimeLine_Shutdown) X(Caddow_FreeGameData) X(Profiler_Free) X(GR_Shutdown)               \
    X(GR_SetWindowGone) X(VM_Term) X(Buffer_FreeAll) X(GC_ReleaseGlobals) X(DS_FreeAll)       \
    X(GC_CollectAll) X(GC_Term)                                                               \
    /* game change */                                                                         \
    X(CodeErrors_ClearShown) X(LoadSave_ClearSavePrefix) X(Header_ClearGameName)

// Steps whose bool result the shell tests (false fails what the step belongs to).
#define PW_SERVICE_CHECKS(X)                                                                  \
    X(LoadGameData) X(Extension_Prepare) X(Script_Prepare) X(TimeLine_Prepare)                \
    X(Object_Prepare) X(Room_Prepare) X(Sequence_Prepare)

enum class Svc : int {
#define PW_SERVICE_ENUM(name) name,
    PW_SERVICE_STEPS(PW_SERVICE_ENUM) PW_SERVICE_CHECKS(PW_SERVICE_ENUM)
#undef PW_SERVICE_ENUM
        Count
};

const char* Service_Name(Svc step);

// The header values the start-up and the window read (filled by the pre-scan).
struct StartupHeader {
    bool read = false;
    uint8_t debugDisabled = 1;
    std::string gameName;
    std::string displayName = "Made with Pipwright: Studio";
    int windowWidth = 1024;
    int windowHeight = 768;
    uint32_t infoFlags = 0;
    int debugPort = 6502;
    int majorVersion = 0;
};

// Header info flag bits the shell reads.
enum : uint32_t {
    kInfoFullscreen = 0x1,
    kInfoKeepAspect = 0x10,
    kInfoShowCursor = 0x20,
    kInfoResizable = 0x40,
    kInfoNoNativeFunctions = 0x1000,
    kInfoRoamingSaveArea = 0x2000,
    kInfoBorderless = 0x4000,
    kInfoBuiltInSplash = 0x10000,
};

// What the debug server is started with.
struct DebugServerConfig {
    int port = 6502;
    bool loopbackOnly = true;  // listen on 127.0.0.1 unless told to accept other hosts
};

class EngineServices {
public:
    virtual ~EngineServices() = default;

    virtual void Step(Svc step);
    virtual bool Check(Svc step);

    // Start-up values.
    virtual StartupHeader& Header();
    virtual bool DebugOptionSet();      // "-debug" or the "Debug" key of options.ini
    virtual bool NewDebuggerOption();   // "NewDebugger" or "debugIP" in options.ini
    virtual bool OptionShowCursor();    // the options chunk's show-cursor flag
    virtual bool OptionAltEnter();      // the options chunk's Alt+Enter flag

    // Renderer.
    virtual bool GR_D3D_Init(int width, int height, uint32_t infoFlags);
    virtual void GR_Clear(uint32_t colour);
    virtual void End_Frame(bool present);
    virtual bool GR_GetTextureInterpolation();
    virtual void GR_SetTextureInterpolation(bool on);
    virtual void* GR_CreateTextureFromImage(const void* data, int size, int* width, int* height);
    virtual void GR_FreeTexture(void* texture);
    // One textured quad in full colour, window coordinates, through an orthographic
    // projection of the window.
    virtual void GR_DrawQuad(void* texture, float x0, float y0, float x1, float y1, int windowWidth, int windowHeight);
    // The two callback sets of the vertex-writing built-ins (validating or fast).
    virtual void Vertex_SelectFunctionSet(bool checked);

    // Data structures: grid cell access with or without index checks.
    virtual void DS_RebindGridAccess(bool checked);

    // Debugger link.
    virtual void* DebugServer_Init(const DebugServerConfig& config);
    virtual bool DebugServer_Start(void* server);
    virtual void DebugServer_Free(void* server);
    virtual bool DebuggerIsConnected();
    // The thread that serves the link while a modal dialog blocks the main loop.
    virtual void DebuggerStartThread();
    virtual void DebuggerStopThread();
    // A line for the debugger's message list.
    virtual void Debug_Log(int level, const char* text);

    // A script exception escaping a top-level routine: reported, then the process ends with
    // the report's exit code.
    virtual void VM_HandleUncaughtException(const TWPWLException& error);
    // The same report for the initialisation, which carries on afterwards.
    virtual void VM_ReportUncaughtException(const TWPWLException& error);
    // The one runtime error report: throws the script exception (returns only while reports
    // are suppressed).
    virtual void Code_RuntimeError(const char* text);

    // The open-file chooser of the loader when no game file is named; "" when cancelled.
    virtual std::string ChooseGameFile();
};

// The installed services; the least forms until another is installed.
EngineServices* Services();
// Installs `services` (not owned; must outlive its use); null puts the least forms back.
void Services_Install(EngineServices* services);

// Game change, set by the running game: the next game file and the optional exit game.
void GameChange_Request(const char* newGame, const char* exitGame);
// Whether a change of game is pending (the main loop then ends the running game).
bool GameChange_Pending();
// Takes the pending change; false when none.
bool GameChange_Take(std::string* newGame, std::string* exitGame);

// Whether the main pass over the game data failed in this process (the exit status is then 1).
bool Services_LoadFailed();
void Services_ClearLoadFailed();

// The debug overlay's sources (cursor, release, window, room, header, the two audio views
// drawn through the overlay's own text and rectangles) and the input layer's overlay hooks.
void Services_InstallDebugOverlay();


