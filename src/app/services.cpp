/*
 * Carries out the named steps of start-up, frame and shutdown by calling the subsystem behind
 * each, and wires the subsystems together by filling their tables of hooks. Callers reach it
 * through Services(), which gives the built-in object or an installed replacement; Step runs an
 * action and Check runs one that can fail. Hooks have to be in place before the code that calls
 * through them, so some are installed ahead of loading and again before the game starts and at
 * each tick. The debugger link, the choice of a game file and the request to change games pass
 * through here too, with their state in file-level variables.
 */
#include "app/services.h"

#include "assets/background.h"
#include "audio/overlay_primitives.h"
#include "audio/sync_groups.h"
#include "audio/sound_builtins.h"
#include "audio/sound_emitters.h"
#include "audio/sound_engine.h"
#include "audio/sound_properties.h"
#include "audio/sound_hardware.h"
#include "audio/video_builtins.h"
#include "audio/video_player.h"
#include "assets/font.h"
#include "assets/sprite.h"

#include "app/game_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/async_dispatch.h"
#include "app/command_line.h"
#include "app/dialog_builtins.h"
#include "app/entry.h"
#include "app/frame_timer.h"
#include "app/game_data.h"
#include "app/game_header.h"
#include "app/gamepad.h"
#include "app/gesture.h"
#include "app/input_state.h"
#include "app/debug_file.h"
#include "app/main_window.h"
#include "app/platform_start.h"
#include "ext/extension_install.h"
#include "ext/extension_packages.h"
#include "app/world_input.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/profiler_core.h"
#include "debug/debug_overlay.h"
#include "debug/profiler.h"
#include "io/save_area.h"
#include "core/embedded_images.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "data/ds_builtins.h"
#include "data/ds_pools.h"
#include "gfx/debug_font_texture.h"
#include "gfx/nine_slice.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/vector_draw.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "io/net_sockets.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/buffer_async.h"
#include "io/file_handles.h"
#include "platform/os_services.h"
#include "platform/platform.h"
#include "script/builtin_variables.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/instance_hooks.h"
#include "script/instance_variables.h"
#include "script/js_intrinsics.h"
#include "script/object_base.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/variables.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"
#include "script/vm_uncaught.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/high_scores.h"
#include "world/instance_commands.h"
#include "world/main_loop_tick.h"
#include "world/motion_grid.h"
#include "world/object_type.h"
#include "gfx/bitmap32.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "gfx/frame_view.h"
#include "gfx/primitives.h"
#include "gfx/window_mouse.h"
#include "gfx/text_draw.h"
#include "layers/camera_builtins.h"
#include "layers/particle_systems.h"
#include "physics/physics_fixture.h"
#include "physics/physics_object.h"
#include "layers/view_cameras.h"
#include "layers/room_draw.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_audio.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_managers.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world/time_line.h"
#include "world/world_neighbours.h"
#include "gfx/game_window.h"
#include "script/os_variables.h"
#include "debug/debug_gamedata.h"
#include "debug/debug_inspect.h"
#include "debug/debug_packets.h"
#include "debug/debug_server.h"

namespace {

// A name's position must equal its Svc value, since Service_Name indexes this table directly: the
// steps come first, then the checks.
const char* const kServiceNames[] = {
#define PW_SERVICE_NAME(name) #name,
    PW_SERVICE_STEPS(PW_SERVICE_NAME) PW_SERVICE_CHECKS(PW_SERVICE_NAME)
#undef PW_SERVICE_NAME
};
// Stops the build when the two lists and the enumeration disagree in length, which would leave a
// value without a name.
static_assert(sizeof kServiceNames / sizeof kServiceNames[0] == static_cast<size_t>(Svc::Count));

// The built-in object backs g_services from the start, so Services() never gives null, even before
// anything is installed.
EngineServices g_leastForms;
EngineServices* g_services = &g_leastForms;

// Storage behind EngineServices::Header(), filled again from g_Header at each call.
StartupHeader g_header;

// A request to change games, held until GameChange_Take collects it. The pending flag is set only
// while the game name is not empty.
std::string g_changeGame;
std::string g_changeExit;
bool g_changePending = false;

// --- the loader: a load that cannot go on ends the process as the loader's callers expect ---

bool g_loadFailed = false;

// An empty message shows nothing and still ends the process with status 1. std::exit does not
// unwind the stack, so destructors of the callers' locals do not run.
[[noreturn]] void FailLoad(const std::string& message) {
    if (!message.empty()) Common_ShowMessage(message.c_str());
    std::exit(1);
}

void LoadGame() {
    LoadStatus status = CaddowLoadGame();
    const char* path = CommandLine_GamePath();
    // A path that was named but failed to load goes straight to the error. The question is asked
    // only when there was no path at all.
    if (!status && (!path || !*path) && !g_CommandLine.headless) {
        // No game named: ask, unless nothing may be shown. No answer (or no dialog to ask
        // with) ends the start with the loader's own explanation.
        std::string chosen = Services()->ChooseGameFile();
        if (!chosen.empty()) {
            // The loader takes no argument and works from the command line's path, so the choice
            // must be stored there before the second try.
            CommandLine_SetGamePath(chosen.c_str());
            status = CaddowLoadGame();
        }
    }
    if (!status) FailLoad(status.message);
}

// Works on the image the loader already holds, so this step has to come after CaddowLoadGame. A
// failed scan ends the process just as a failed load does.
void PreScan() {
    LoadStatus status = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
    if (!status) FailLoad(status.message);
}

void CopyHeader(StartupHeader* out) {
    // A body of 0 marks a header that has not been read; the overlay's game name relies on the
    // same test.
    out->read = g_Header.body != 0;
    out->debugDisabled = g_Header.debugDisabled;
    out->gameName = g_Header.gameName;
    out->displayName = g_Header.displayName;
    out->windowWidth = g_Header.windowWidth;
    out->windowHeight = g_Header.windowHeight;
    out->infoFlags = g_Header.infoFlags;
    out->debugPort = g_Header.debugPort;
    out->majorVersion = g_Header.majorVersion;
}

// --- the game world's neighbours that live in the shell ----------------------------------

double GameSpeed() { return g_FrameTimer.GetFPS(); }

// The sequences' audio tracks reach the sound engine through their service table.
void InstallSequenceAudio() {
    // Static, because its address is handed to the sequences and must stay valid after this
    // function returns. The lambdas are there to narrow the sequences' doubles to the floats the
    // sound engine takes.
    static const SequenceAudioService service = {
        Audio_CreateEmitter,
        [](int e, double gain) { Audio_EmitterSetGain(e, static_cast<float>(gain)); },
        [](int e, double pitch) { Audio_EmitterSetPitch(e, static_cast<float>(pitch)); },
        [](int e, double x, double y, double z) {
            Audio_EmitterSetPosition(e, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        },
        Audio_FreeEmitter,
        [](int e, int sound, bool loop, double priority) {
            // The sound engine takes the loop flag as an integer, 1 for looping and 0 for once.
            return Audio_PlaySoundOn(e, sound, loop ? 1 : 0, static_cast<float>(priority));
        },
        Audio_StopSound,
        Audio_PauseSound,
        Audio_ResumeSound,
        Audio_IsPaused,
        [](int voice, double seconds) { Audio_SetTrackPosition(voice, static_cast<float>(seconds)); },
        Audio_FindSound,
        Audio_GetSoundName,
        Audio_Exists,
    };
    SequenceAudio_Install(&service);
}

// Libraries come from the game folder only; the save directory is what their interface
// table reports.
void InstallExtensions() { Extension_Install({Win32_GetGameDirectory, Win32_GetSaveDirectory}); }

// Runs at Run_Start and again before each tick, so whatever is added here must bear being
// repeated: set a hook, don't append to a list or allocate.
void InstallWorldNeighbours() {
    g_WorldNeighbours.GameSpeed = GameSpeed;
    g_WorldNeighbours.Profiler_Init = Profiler_Init;
    ProfilerSources profilerSources;
    profilerSources.gameFilePath = [] {
        // The path may be null when no game was named; the profiler gets an empty string in that
        // case.
        const char* path = CommandLine_GamePath();
        return path ? path : "";
    };
    profilerSources.savePath = [](const char* name, std::string* out) {
        char path[1024];
        // Both a nonzero result and an empty path count as failure, and out is left as it was.
        if (LoadSave_GetSavePath(path, sizeof path, name) != 0 || path[0] == 0) return false;
        *out = path;
        return true;
    };
    Profiler_SetSources(profilerSources);
    Services_InstallDebugOverlay();
    g_WorldNeighbours.TargetGameSpeed = [] { return g_FrameTimer.GetTargetRate(); };
    g_WorldNeighbours.FrameLock = [] { return Buffer_Lock(); };
    g_WorldNeighbours.FrameTimer_Update = [] { g_FrameTimer.Update(); };
    g_WorldNeighbours.SetSchedulerResolution = Win32_SetSchedulerResolution;
    g_WorldNeighbours.GetSchedulerResolution = Win32_GetSchedulerResolution;
    g_WorldNeighbours.Gamepad_PostDiscoveredEvents = Gamepad_PostDiscoveredEvents;
    g_WorldNeighbours.ProcessMessages = [] { ProcessMessages(); };
    // Calls that go through Services() look the object up each time, so a replacement installed
    // later receives them too. Binding the free function directly would bypass it.
    g_WorldNeighbours.Start_Frame = [] { Services()->Step(Svc::Start_Frame); };
    g_WorldNeighbours.End_Frame = [](bool present) { Services()->End_Frame(present); };
    g_WorldNeighbours.GR_SetTextureInterpolation = [](bool linear) { Services()->GR_SetTextureInterpolation(linear); };
    g_WorldNeighbours.GPUState_Reset = [] { g_GPUState.Reset(); };
    g_WorldNeighbours.GR_Text_Reset = GR_Text_Reset;
    g_WorldNeighbours.GPUState_ReapplyAll = [] { g_GPUState.ReapplyAll(); };
    g_WorldNeighbours.GR_ApplyPendingWindowSize = GR_ApplyPendingWindowSize;
    g_WorldNeighbours.GR_ApplyDisplayMode = GR_ApplyDisplayMode;
    g_WorldNeighbours.GameChangeRequested = GameChange_Pending;
    g_WorldNeighbours.Debug_Log = [](int level, const char* text) { Services()->Debug_Log(level, text); };
    // The value handed over is debugDisabled, so nonzero means debugging is off. The saved games
    // log to the debugger only when this gives 0.
    g_WorldNeighbours.HeaderDebugFlag = [] { return static_cast<int>(g_Header.debugDisabled); };
    g_WorldNeighbours.IO_Update = [] { Services()->Step(Svc::IO_Update); };
    g_WorldNeighbours.Network_Update = Network_Update;
    g_WorldNeighbours.OS_UpdatePauseEvent = OS_UpdatePauseEvent;
    g_WorldNeighbours.Window_SetCursor = [](int cursor) { Window_SetCursor(cursor); };
    g_WorldNeighbours.OptionShowCursor = [] { return Option_IsSet(kOptShowCursor); };
    // With the freeze option off this is false whatever window is active, and the window is not
    // even asked.
    g_WorldNeighbours.OtherWindowActive = [] { return Option_IsSet(kOptFreeze) && Window_OtherWindowActive(); };
    g_WorldNeighbours.OptionDrawColour = [] { return g_GameOptions.drawColour; };
    // A header that carries no speed of its own falls back on the frame timer's present rate.
    g_WorldNeighbours.HeaderGameSpeed = [] { return g_Header.hasGameSpeed ? g_Header.gameSpeed : g_FrameTimer.GetFPS(); };
    g_WorldNeighbours.IO_Clear = IO_Clear;
    g_WorldNeighbours.IO_ClearVirtualKeys = IO_ClearVirtualKeys;
    g_WorldNeighbours.IO_DrawVirtualKeys = IO_DrawVirtualKeys;
    g_WorldNeighbours.GC_Step = [](int mode) { GC_Step(mode); };
    g_WorldNeighbours.GC_CollectAll = GC_CollectAll;
    Audio_InstallWorldNeighbours();
    g_WorldNeighbours.Video_Update = Video_Update;
    InstallSequenceAudio();
    // This run of installs down to InstallExtensions is also made by the Camera_RegisterFunctions
    // step, which comes before loading. A new hook that loading needs has to go in both places.
    Layers_InstallWorldNeighbours();
    Sequences_InstallWorldNeighbours();
    Physics_Install();
    Sequence_InstallSpriteHooks();
    NineSlice_InstallHooks();
    Skeleton_InstallHooks();
    VectorDraw_InstallHooks();
    InstallExtensions();
    g_RoomDrawNeighbours.WindowMouse = [](int* x, int* y) {
        *x = IO_GetDeviceX(0);
        *y = IO_GetDeviceY(0);
    };
    WorldInput_Install();
    Async_InstallDelivery();
}

// --- the virtual machine's hooks into the shell ------------------------------------------

// A global-initialisation unit runs on the global object; a failure the unit did not raise
// itself is reported here, as the error report of an entry that failed.
bool RunGlobalCode(CCode* code) {
    RValue result;
    // Gives the slot a valid value first, so that freeing it below is sound even if the unit fails
    // before storing a result.
    RValue_SetUndefined(&result);
    const bool ok = Code_Execute(GlobalObject, GlobalObject, code, &result, 0);
    RValue_Free(&result);
    if (!ok) {
        g_CodeErrorPending = false;
        ::Code_RuntimeError("%s", g_CodeLastErrorText.c_str());
    }
    return ok;
}

void InitVM() {
    // The machine is set up before the hooks that lead into it or out of it are installed.
    VM_Init();
    Instance_InstallScriptHooks();
    g_pProcessMessages = ProcessMessages;
    // The player's quit (a closed window, SIGTERM) ends the wait for a debugger and what is
    // left of the global initialisation.
    Script_SetGlobalCodeRunner(RunGlobalCode, [] { return g_QuitSeen != 0; });
    // A shown error clears the input state and ends the game: the quit message stops the
    // main loop (the game world adds its own end of the room when it lands).
    g_CodeErrorNames.clearInput = IO_Clear;
    g_CodeErrorNames.requestGameEnd = Window_PostQuit;
}

// The global code runner and the message hook are taken out before VM_Term, so nothing is called
// through them while the machine comes down.
void TermVM() {
    Script_SetGlobalCodeRunner(nullptr, nullptr);
    g_pProcessMessages = nullptr;
    VM_Term();
}

// Every collected object goes at the very end of a cycle, after the last collection (the one
// that drops the game's globals), the global object with them.
void FreeEveryObject() {
    GC_FreeAllObjects();
    // The global object was freed with all the others, so the pointer would dangle if it were
    // kept.
    GlobalObject = nullptr;
    // The shared prototypes went with everything else; the next cycle makes them anew.
    JS_ForgetSharedObjects();
}


}  // namespace

// Any value outside the table, Svc::Count included, gives "?", so the result can be printed
// without a check.
const char* Service_Name(Svc step) {
    const int i = static_cast<int>(step);
    return i >= 0 && i < static_cast<int>(Svc::Count) ? kServiceNames[i] : "?";
}

// The audio displays draw through the overlay's text and rectangles, a glyph's height a line.
namespace {

AudioOverlayPrimitives AudioOverlay() {
    AudioOverlayPrimitives p;
    p.textWidth = [](const char* text) { return DebugOverlay_TextWidth(text, -1); };
    p.print = [](float x, float y, unsigned shadow, unsigned colour, const char* text) {
        // The text goes in as an argument and not as the format, so a sound called "50%s" is
        // printed as it stands.
        DebugOverlay_Printf(static_cast<int>(x), static_cast<int>(y), shadow, colour, "%s", text);
    };
    p.fillRect = [](float x, float y, float w, float h, unsigned colour) { DebugOverlay_FillRect(x, y, w, h, colour); };
    p.lineHeight = 12;
    return p;
}

}  // namespace

// The overlay reads the input state, the window, the running room and the header here.
void Services_InstallDebugOverlay() {
    // Two tables are filled here: the sources the overlay reads its facts from, and the hooks
    // through which the input module has it drawn. The sources are set before the overlay is
    // installed.
    DebugOverlaySources o;
    o.cursor = [](int* x, int* y) {
        *x = g_InputStep.deviceX[0];
        *y = g_InputStep.deviceY[0];
        return true;
    };
    o.leftReleased = [] { return IO_ButtonReleased(1, 0); };
    // Before the platform exists the first test fails, so the size is reported as unknown and no
    // null pointer is followed.
    o.windowSize = [](int* w, int* h) { return Platform_Get() && Platform_Get()->GetClientSize(w, h); };
    o.roomSize = [](int* w, int* h) {
        const CRoom* room = g_RunRoom;
        if (!room) return false;
        // A visible first view decides the size, otherwise the whole room does: a 1920 by 1080
        // room whose view 0 has a 640 by 360 port reports 640 by 360. Only view 0 is looked at.
        if (room->viewsEnabled && room->views[0].visible) {
            *w = room->views[0].wport;
            *h = room->views[0].hport;
        } else {
            *w = room->width;
            *h = room->height;
        }
        return true;
    };
    // Null tells the overlay that no header was read. Otherwise the pointer leads into g_Header's
    // own string and holds only until that string changes, as it does in the Header_ClearGameName
    // step.
    o.gameName = [] { return g_Header.body != 0 ? g_Header.gameName.c_str() : static_cast<const char*>(nullptr); };
    o.versionMajor = [] { return g_GameOptions.versionMajor; };
    o.versionMinor = [] { return g_GameOptions.versionMinor; };
    o.drawAudioSources = [] { Audio_DebugDrawSources(AudioOverlay()); };
    o.drawSyncGroups = [] { Audio_DebugDrawSyncGroup(AudioOverlay()); };
    DebugOverlay_SetSources(o);
    DebugOverlay_Install();
    OverlayHooks hooks;
    hooks.metrics = [](OverlayMetrics* m) {
        if (!Platform_Get() || !Platform_Get()->GetClientSize(&m->windowWidth, &m->windowHeight)) return false;
        return true;
    };
    hooks.begin = DebugOverlay_BeginDraw;
    hooks.triangles = DebugOverlay_Triangles;
    hooks.end = DebugOverlay_EndDraw;
    IO_SetOverlayHooks(hooks);
}

namespace {

// The mouse and keyboard variables read the input state, and the room speed the frame clock,
// through these; the mouse position is mapped into the room through the views.
void InstallEngineReaders() {
    Window_InstallCoreHooks();
    // The script's mouse variables follow device 0 alone, which is why a 0 is fixed in each of
    // these calls.
    InputHooks& h = g_InputHooks;
    h.mouseX = [] { return Window_GetDeviceMouseX(0); };
    h.mouseY = [] { return Window_GetDeviceMouseY(0); };
    h.getMouseButton = [] { return IO_GetMouseButton(0); };
    h.setMouseButton = [](int b) { IO_SetMouseButton(b, 0); };
    h.getLastMouseButton = [] { return IO_GetLastMouseButton(0); };
    h.setLastMouseButton = [](int b) { IO_SetLastMouseButton(b, 0); };
    h.getCurrentKey = IO_GetCurrentKey;
    h.setCurrentKey = IO_SetCurrentKey;
    h.getLastKey = IO_GetLastKey;
    h.setLastKey = IO_SetLastKey;
    h.getLastChar = [] { return static_cast<uint32_t>(IO_GetLastChar()); };
    h.setLastChar = [](uint32_t c) { IO_SetLastChar(static_cast<int>(c)); };
    h.getKeyboardString = IO_GetKeyboardString;
    h.setKeyboardString = IO_SetKeyboardString;
    // These let the script engine raise events, change rooms and read or set the speed without
    // calling the world or the timer directly.
    g_WorldHooks.performEventAll = PerformEventAll;
    g_WorldHooks.roomGoto = Command_RoomGoto;
    g_WorldHooks.getFPS = [] { return g_FrameTimer.GetFPS(); };
    g_WorldHooks.setFPS = [](double rate) { g_FrameTimer.SetFPS(rate); };
}

// Sprite and background records that carry their own pixels get textures of the registry
// through these. Their words are 0xAARRGGBB; the registry's pixel textures read red from the
// lowest byte, so each frame is swapped on a copy first.
void InstallAssetTextures() {
    g_AssetTextureHooks.createFromPixels = [](int width, int height, const uint32_t* pixels) {
        // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the
        // test. The limit is 268435456 pixels, so 16384 by 16384 is just accepted. Refused input
        // gives -1 and makes no texture.
        if (pixels == nullptr || width <= 0 || height <= 0 || int64_t(width) * height > (1 << 28)) return -1;
        std::vector<uint32_t> rgba(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
        // 0xFF112233 becomes 0xFF332211; alpha and green stay where they are.
        for (uint32_t& p : rgba) p = CBitmap32::SwapRedBlue(p);
        // The size in bytes fits an int because of the limit above: 268435456 pixels take
        // 1073741824 bytes.
        return Texture_CreateFromPixels(width, height, rgba.data(), static_cast<int>(rgba.size() * 4));
    };
    g_AssetTextureHooks.free = Texture_Free;
    g_AssetTextureHooks.preload = [](int id) { Texture_Preload(id); };
    g_AssetTextureHooks.debugFontTexture = GR_DebugFontTextureId;
}

}  // namespace

// The caller decides the order of the steps; a case holds only the order inside its own step.
// Values that belong to Check do nothing here, as they fall to the default.
void EngineServices::Step(Svc step) {
    switch (step) {
        case Svc::EmbeddedImages_Init: {
            size_t size = 0;
            const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
            // With no built-in table there is nothing to set up, and the step passes quietly.
            if (table) EmbeddedImages_Init(table, size);
            break;
        }
        case Svc::Timer_Init: Timer_Init(); break;
        case Svc::Particle_Reset: Particle_Reset(); break;
        case Svc::Particle_CreateShapeTextures: Particle_CreateShapeTextures(); break;
        case Svc::Particle_Shutdown: Particle_Shutdown(); break;
        case Svc::CRC32_InitTable: CRC32_InitTable(); break;
        case Svc::Support_InitTempDirectory: Support_InitTempDirectory(); break;
        case Svc::Support_FileShutdown: Support_FileShutdown(); break;
        case Svc::MemoryManager_EnablePools: MemoryManager::EnablePools(); break;
        case Svc::CaddowLoadGame:
            // The texture creator and the asset hooks go in before the load, so that records read
            // from the game data can have their textures made.
            Caddow_SetTextureCreator(Texture_CreateForGameData);
            InstallAssetTextures();
            LoadGame();
            break;
        case Svc::Caddow_PreScanChunks: PreScan(); break;
        case Svc::Caddow_FreeGameData: Caddow_FreeGameData(); break;
        // Game world.
        case Svc::Run_InitCaptions: Run_InitCaptions(); break;
        // Renderer.
        case Svc::Start_Frame: ::Start_Frame(); break;
        case Svc::GR_D3D_FlushVertices: GR_D3D_FlushVertices(); break;
        case Svc::Texture_FreeAll: Texture_FreeAll(); break;
        case Svc::VertexFormat_FreeAll:
            // The buffers go with their formats, while the device that holds their copies lives.
            VertexBuffer_FreeAll();
            VertexFormat_FreeAll();
            break;
        case Svc::GR_Shutdown: ::GR_Shutdown(); break;
        case Svc::GPUState_Push: g_GPUState.Push(); break;
        case Svc::GR_InitCircleTables: GR_InitCircleTables(); break;
        case Svc::Window_ResetViews: Window_ResetViews(); break;
        case Svc::Run_InitDeferredLists: Run_InitDeferredLists(); break;
        case Svc::Sprite_InitTextures: Sprite_InitTextures(); break;
        case Svc::Background_InitTextures: Background_InitTextures(); break;
        case Svc::Sprite_Quit: Sprite_Quit(); break;
        case Svc::Sprite_FreeAll: Sprite_FreeAll(); break;
        case Svc::Font_FreeAll: Font_FreeAll(); break;
        case Svc::Background_Shutdown: Background_Shutdown(); break;
        case Svc::Run_Prepare: Run_Prepare(); break;
        case Svc::Run_Start:
            // The hooks must be filled before Run_Start, because the game's start can already call
            // through them.
            InstallWorldNeighbours();
            Run_Start();
            break;
        // The callback's two integers change places on the way: the buffer module reports the code
        // and then the map, while Async_PostEvent takes the map first. Both are plain ints, so a
        // mix-up would still compile.
        case Svc::Mainloop_Tick: {
            InstallWorldNeighbours();  // also for a loop that did not start the game here
            // The tick holds the buffer module's frame lock for the frame it runs.
            Mainloop_Tick();
            // Buffer requests are processed at the end of the tick; their events join the
            // request list and are delivered by the next frame's asynchronous stage.
            Buffer_AsyncRunPending([](int code, int mapIndex) { Async_PostEvent(mapIndex, code); });
            break;
        }
        case Svc::Buffer_FreeAll:
            // Undelivered requests first: their free callbacks release the buffers they hold.
            Async_FreeAll();
            Buffer_FreeAll();
            break;
        case Svc::File_CloseAll: File_CloseAll(); break;
        case Svc::GR_Text_Shutdown: GR_Text_Shutdown(); break;
        case Svc::Run_EndGame: Run_EndGame(); break;
        case Svc::Room_FreeAll:
            Room_FreeAll();
            // Templates the game never deleted go with the rooms' worlds.
            PhysicsFixture_DeleteAll();
            // The room reader made cameras for the views, so they are freed after the rooms that
            // refer to them.
            Camera_FreeAll();
            Room_FreeLayerScriptInstance();
            break;
        case Svc::Camera_RegisterFunctions:
            // The room reader makes the views' cameras: the hooks are in before any game loads.
            Layers_InstallWorldNeighbours();
            Sequences_InstallWorldNeighbours();
            Physics_Install();
            Sequence_InstallSpriteHooks();
            NineSlice_InstallHooks();
            Skeleton_InstallHooks();
            VectorDraw_InstallHooks();
            InstallExtensions();
            Camera_RegisterFunctions();
            break;
        case Svc::Instance_DeleteAll: Instance_DeleteAll(); break;
        case Svc::Run_FreeCarriedInstances: Run_FreeCarriedInstances(); break;
        case Svc::Object_FreeEventLists: Object_FreeEventLists(); break;
        case Svc::Object_FreeAll: Object_FreeAll(); break;
        case Svc::Object_Shutdown: Object_Shutdown(); break;
        case Svc::TimeLine_Shutdown: TimeLine_Shutdown(); break;
        case Svc::Sequence_FreeAll:
            Sequence_FreeSpriteSequences();
            Sequence_FreeAll();
            break;
        case Svc::Path_Init: Path_Init(); break;
        case Svc::HighScore_Init:
            // The save area and the file writer are supplied before HighScore_Init, so the table
            // knows where its file lives from the beginning.
            HighScore_SetSaveArea(Win32_GetSaveDirectory);
            HighScore_SetFileWriter(LoadSave_ReplaceFile);
            HighScore_Init();
            break;
        case Svc::HighScore_Save: HighScore_Save(); break;
        case Svc::Motion_FreeAllGrids: Motion_FreeAllGrids(); break;
        case Svc::Header_ClearGameName: g_Header.gameName.clear(); break;
        case Svc::Run_ResetGlobals: Run_ResetGlobals(); break;
        case Svc::DS_FreeAll: DS_FreeAll(); break;
        // Script engine.
        case Svc::Variable_InitBuiltIns:
            // The readers are installed before the variables that depend on them are registered,
            // so no built-in variable is reachable with an empty hook behind it.
            InstallEngineReaders();
            Variable_InitAllBuiltIns();
            break;
        case Svc::Variable_InitGlobalVarFlags: Variable_InitGlobalVarFlags(); break;
        case Svc::Variable_FreeBuiltIns: Variable_FreeBuiltIns(); break;
        case Svc::VM_Init: InitVM(); break;
        case Svc::VM_Term: TermVM(); break;
        case Svc::Script_Free: Script_Free(); break;
        case Svc::Code_Function_Free: Code_Function_Free(); break;
        case Svc::Code_Variable_Term: Code_Variable_Term(); break;
        case Svc::GC_Term: GC_Term(); break;
        case Svc::GC_FreeAllObjects: FreeEveryObject(); break;
        // Input.
        case Svc::IO_ClearPointerTable: IO_ClearPointerTable(); break;
        case Svc::IO_Init: IO_Init(); break;
        case Svc::IO_CopyPointerTable: IO_CopyPointerTable(); break;
        case Svc::IO_Update: IO_Update(); break;
        case Svc::IO_Quit: IO_Quit(); break;
        case Svc::Gesture_Quit: Gesture_Quit(); break;
        case Svc::Platform_Quit: Platform_Quit(); break;
        case Svc::CodeErrors_Init: Platform_Init(); break;  // the error report's set-up starts the platform
        case Svc::GC_ReleaseGlobals: GC_ReleaseGlobals(); break;
        case Svc::GC_CollectAll: GC_CollectAll(); break;
        // Audio: the sound engine opens the hardware and, with the game's audio option, starts.
        case Svc::Audio_Init: Audio_Init(Option_IsSet(kOptNewAudio)); break;
        case Svc::Audio_Prepare: Audio_Prepare(); break;
        case Svc::Audio_SendSystemStatusEvent: Audio_SendSystemStatusEvent(); break;
        case Svc::Audio_Shutdown:
            // The video's thread and source go before the sounds and the context they use.
            VideoBuiltins_Shutdown();
            Audio_Shutdown();
            Audio_ShutdownHardware();
            break;
        case Svc::Network_FreeAll: Network_FreeAll(); break;
        case Svc::Profiler_DumpAtEnd: Profiler_DumpAtEnd(); break;
        case Svc::Profiler_Free: Profiler_Free(); break;
        case Svc::Console_SetDebuggerForward: Debug_SetOutputForwarding(true); break;
        case Svc::DebuggerCreateIPSocket:
            // The target comes from the ini options and is set before the socket is created, so
            // the link has its host and port from the first use.
            Debug_SetPingTarget(g_IniOptions.debugHost, g_IniOptions.debugPort);
            ::DebuggerCreateIPSocket();
            break;
        case Svc::OS_SetPowersaveOff: OS_SetPowersave(false); break;
        default: break;  // subsystems not built yet: nothing to do
    }
}

// The steps whose failure the caller must know of. A value without a branch here answers true, so
// a check that has no work to do does not stop the start.
bool EngineServices::Check(Svc step) {
    if (step == Svc::LoadGameData) {
        LoadStatus status = LoadGameData();
        if (!status) {
            // Set for a failed data load only, not for the other checks, so the caller can tell
            // the two apart. It stays set until Services_ClearLoadFailed.
            g_loadFailed = true;
            if (!status.message.empty()) g_ErrorConsole->Output("%s\n", status.message.c_str());
        }
        return status.ok;
    }
    if (step == Svc::Extension_Prepare) return Extension_Prepare();
    if (step == Svc::TimeLine_Prepare) return TimeLine_Prepare();
    if (step == Svc::Object_Prepare) return Object_Prepare();
    if (step == Svc::Room_Prepare) return Room_Prepare();
    if (step == Svc::Sequence_Prepare) return Sequence_Prepare();
    if (step == Svc::Script_Prepare) {
        std::string error;
        // A failure without a text still returns false; only the console line is left out.
        if (Script_Prepare(&error)) return true;
        if (!error.empty()) g_ErrorConsole->Output("%s\n", error.c_str());
        return false;
    }
    return true;
}

// Gives a reference to the same object each time but refreshes it first, so anything a caller
// writes into it is overwritten by the next call.
StartupHeader& EngineServices::Header() {
    CopyHeader(&g_header);
    return g_header;
}
bool EngineServices::DebugOptionSet() { return g_CommandLine.debugOption; }
bool EngineServices::NewDebuggerOption() { return g_IniOptions.newDebugger; }
bool EngineServices::OptionShowCursor() { return Option_IsSet(kOptShowCursor); }
bool EngineServices::OptionAltEnter() { return Option_IsSet(kOptAltEnter); }

// Lets through the four flags the renderer is asked to heed and drops every other bit of
// infoFlags.
bool EngineServices::GR_D3D_Init(int width, int height, uint32_t infoFlags) {
    return ::GR_D3D_Init(width, height, infoFlags & (kInitFullscreen | kInitVsync | kInitInterpolate | kInitKeepAspect));
}
// The leading :: matters here and in the wrappers below that share a name with a free function:
// without it the call would find this member again and recurse without end.
void EngineServices::GR_Clear(uint32_t colour) { ::GR_Clear(colour); }
void EngineServices::End_Frame(bool present) { ::End_Frame(present); }
bool EngineServices::GR_GetTextureInterpolation() { return ::GR_GetTextureInterpolation(); }
void EngineServices::GR_SetTextureInterpolation(bool on) { ::GR_SetTextureInterpolation(on); }
// The texture is handed out as an untyped pointer, to be given back to GR_FreeTexture. Width and
// height may be null, and they are written only when the texture was made, so a caller must test
// the result before using them.
void* EngineServices::GR_CreateTextureFromImage(const void* data, int size, int* width, int* height) {
    GRTextureInfo info;
    GRTexture* t = GR_D3D_CreateTextureFromImage(data, size, &info, kGpuFormatRGBA8, false);
    if (t && width) *width = info.width;
    if (t && height) *height = info.height;
    return t;
}
void EngineServices::GR_FreeTexture(void* texture) { GR_D3D_FreeTexture(static_cast<GRTexture*>(texture)); }
void EngineServices::GR_DrawQuad(void* texture, float x0, float y0, float x1, float y1, int windowWidth,
                                 int windowHeight) {
    // Keeps the divisions below away from a zero or negative window size.
    if (windowWidth < 1 || windowHeight < 1) return;
    // The layout has to match the 24-byte vertex size asked for below: two floats, one 32-bit
    // colour and three floats. Adding or reordering a member breaks the drawing.
    struct V {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    auto* v = static_cast<V*>(GR_D3D_AllocVertices(5, static_cast<GRTexture*>(texture), 24, 4));
    if (!v) return;
    // Window pixels become clip coordinates from -1 to 1: in a window 800 wide, x of 0, 400 and
    // 800 gives -1, 0 and 1.
    auto cx = [&](float x) { return 2.0f * x / static_cast<float>(windowWidth) - 1.0f; };
    // The y axis is turned over, as clip space counts upwards: in a window 600 high, y of 0 gives
    // 1 and y of 600 gives -1.
    auto cy = [&](float y) { return 1.0f - 2.0f * y / static_cast<float>(windowHeight); };
    // The corners go in zigzag: bottom left, top left, bottom right, top right. The two triangles
    // thus share the edge between the second and third vertex, and any other order would leave a
    // gap or an overlap.
    v[0] = {0, 1, 0xFFFFFFFFu, cx(x0), cy(y1), 0};
    v[1] = {0, 0, 0xFFFFFFFFu, cx(x0), cy(y0), 0};
    v[2] = {1, 1, 0xFFFFFFFFu, cx(x1), cy(y1), 0};
    v[3] = {1, 0, 0xFFFFFFFFu, cx(x1), cy(y0), 0};
}

// The debugger link: the holder made by Init is the link's once Start succeeds; Free takes
// the link down (or frees a holder that never started).
namespace {
// Set between Init and a successful Start, null otherwise. Start and Free compare against it to
// tell a waiting holder from one the link has taken over.
DebugServer* g_PendingDebugServer = nullptr;
// Lends the bytes of the debug file's own vector, so the receiver must not free them. An empty
// image answers false.
bool SideFileBytes(const uint8_t** bytes, size_t* size) {
    const std::vector<uint8_t>& image = DebugFile_Image();
    *bytes = image.data();
    *size = image.size();
    return !image.empty();
}
}  // namespace
void* EngineServices::DebugServer_Init(const DebugServerConfig& config) {
    // The port travels in a global because the call below takes no configuration.
    g_DebugPort = config.port;
    g_PendingDebugServer = ::DebugServer_Init(false);
    return g_PendingDebugServer;
}
bool EngineServices::DebugServer_Start(void* server) {
    auto* holder = static_cast<DebugServer*>(server);
    // Refuses null, a holder that is not the pending one and one that was already started. When
    // the start itself fails the holder stays pending, so DebugServer_Free can still release it.
    if (!holder || holder != g_PendingDebugServer || !::DebugServer_Start(holder)) return false;
    g_PendingDebugServer = nullptr;
    // The link's calls are filled before Debug_AttachServer at the end, so the link finds them
    // complete when it is attached.
    g_DebugLinkCalls.windowBringToFront = Window_BringToFront;
    g_DebugLinkCalls.windowIsFullscreen = Window_GetFullscreen;
    g_DebugLinkCalls.processMessages = [] { ProcessMessages(); };
    g_DebugLinkCalls.quitRequested = [] { return g_QuitSeen != 0; };
    g_DebugLinkCalls.mouseButtonDown = [] { return IO_ButtonDown(1, 0); };
    g_DebugLinkCalls.mouseRoomPosition = [](float* x, float* y) {
        int rx = 0, ry = 0;
        // The debugger gets the position in the room and not in the window; the conversion works
        // in whole numbers, which are then widened to float.
        Window_MouseToRoom(g_InputStep.deviceX[0], g_InputStep.deviceY[0], &rx, &ry);
        *x = static_cast<float>(rx);
        *y = static_cast<float>(ry);
        return true;
    };
    g_DebugLinkCalls.profilerSetPaused = Profiler_SetPaused;
    g_DebugLinkCalls.profilerSetEnabled = Profiler_SetEnabled;
    g_DebugLinkCalls.profilerWriteSamples = Profiler_WriteSamples;
    g_DebugGameDataCalls.sideFile = SideFileBytes;
    g_DebugGameDataCalls.platform = static_cast<uint32_t>(OS_TYPE_LINUX);
    // The frame loop polls the debugger only through these two hooks, so they are set once there
    // is a started link to poll.
    g_WorldNeighbours.DebuggerPoll = ::DebuggerPoll;
    g_WorldNeighbours.Debug_RearmBreakpoints = ::Debug_RearmBreakpoints;
    Debug_AttachServer(holder, g_LayersMode);
    return true;
}
void EngineServices::DebugServer_Free(void* server) {
    // A holder still pending never became a link and is simply freed. Anything else, null
    // included, goes on to take down the running link.
    if (server && server == g_PendingDebugServer) {
        ::DebugServer_Free(g_PendingDebugServer);
        g_PendingDebugServer = nullptr;
        return;
    }
    Debug_StopLink();
    // With these null the tick stops polling a link that is gone. InstallWorldNeighbours does not
    // set them, so its repeat at each tick cannot bring them back.
    g_WorldNeighbours.DebuggerPoll = nullptr;
    g_WorldNeighbours.Debug_RearmBreakpoints = nullptr;
}
bool EngineServices::DebuggerIsConnected() { return ::DebuggerIsConnected(); }
void EngineServices::DebuggerStartThread() { ::DebuggerStartThread(); }
void EngineServices::DebuggerStopThread() { ::DebuggerStopThread(); }
// Neither the grid nor the vertex-writing built-ins are registered yet: nothing to rebind.
void EngineServices::Vertex_SelectFunctionSet(bool checked) { ::Vertex_SelectFunctionSet(checked); }
void EngineServices::DS_RebindGridAccess(bool checked) { ::DS_RebindGridAccess(checked); }
// Passing the text through "%s" keeps a percent sign in it from being read as a format, and null
// is logged as an empty line.
void EngineServices::Debug_Log(int level, const char* text) { ::Debug_Log(level, "%s", text ? text : ""); }

// Unpacks the thrown value for the handler. The pointer leads into the exception object, so it is
// good only while that object lives.
void EngineServices::VM_HandleUncaughtException(const TWPWLException& error) {
    ::VM_HandleUncaughtException(&error.value);
}

void EngineServices::VM_ReportUncaughtException(const TWPWLException& error) {
    ::VM_ReportUncaughtException(&error.value);
}

void EngineServices::Code_RuntimeError(const char* text) { ::Code_RuntimeError("%s", text ? text : ""); }

std::string EngineServices::ChooseGameFile() {
    char* chosen = Caddow_ChooseGameFile();
    // The text is copied before the dialog's own memory is released. No choice gives an empty
    // string, which LoadGame takes as no answer.
    std::string path = chosen ? chosen : "";
    MemoryManager::Free(chosen);
    return path;
}

EngineServices* Services() { return g_services; }
// Null brings the built-in object back. The pointer is only borrowed, so a replacement must
// outlive its use here and be taken out before it is destroyed.
void Services_Install(EngineServices* services) { g_services = services ? services : &g_leastForms; }

// A later request replaces an earlier one, and null names count as empty. A request with an empty
// game name therefore withdraws whatever was pending.
void GameChange_Request(const char* newGame, const char* exitGame) {
    g_changeGame = newGame ? newGame : "";
    g_changeExit = exitGame ? exitGame : "";
    g_changePending = !g_changeGame.empty();
}

// Only looks at the request and leaves it in place; the frame loop asks through its
// GameChangeRequested hook.
bool GameChange_Pending() { return g_changePending; }

// Hands the request over once: a second call returns false and leaves both strings as they were.
bool GameChange_Take(std::string* newGame, std::string* exitGame) {
    if (!g_changePending) return false;
    *newGame = std::move(g_changeGame);
    *exitGame = std::move(g_changeExit);
    // A string that was moved from holds an unspecified value, so both are emptied to leave
    // nothing of the old request.
    g_changeGame.clear();
    g_changeExit.clear();
    g_changePending = false;
    return true;
}

// Reports a failed LoadGameData check; failures in LoadGame or PreScan end the process and never
// get this far.
bool Services_LoadFailed() { return g_loadFailed; }
void Services_ClearLoadFailed() { g_loadFailed = false; }


