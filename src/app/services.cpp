#include "app/services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/frame_timer.h"
#include "app/game_data.h"
#include "app/game_header.h"
#include "app/platform_start.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/embedded_images.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "platform/platform.h"
#include "script/gc.h"
#include "script/script_table.h"

namespace {

const char* const kServiceNames[] = {
#define PW_SERVICE_NAME(name) #name,
    PW_SERVICE_STEPS(PW_SERVICE_NAME) PW_SERVICE_CHECKS(PW_SERVICE_NAME)
#undef PW_SERVICE_NAME
};
static_assert(sizeof kServiceNames / sizeof kServiceNames[0] == static_cast<size_t>(Svc::Count));

EngineServices g_leastForms;
EngineServices* g_services = &g_leastForms;

StartupHeader g_header;

std::string g_changeGame;
std::string g_changeExit;
bool g_changePending = false;

// --- the loader: a load that cannot go on ends the process as the loader's callers expect ---

bool g_loadFailed = false;

[[noreturn]] void FailLoad(const std::string& message) {
    if (!message.empty()) Common_ShowMessage(message.c_str());
    std::exit(1);
}

void LoadGame() {
    LoadStatus status = CaddowLoadGame();
    const char* path = CommandLine_GamePath();
    if (!status && (!path || !*path)) {
        // No game named: ask, unless nothing may be shown.
        if (g_CommandLine.headless) std::exit(1);
        std::string chosen = Services()->ChooseGameFile();
        if (chosen.empty()) std::exit(1);
        CommandLine_SetGamePath(chosen.c_str());
        status = CaddowLoadGame();
    }
    if (!status) FailLoad(status.message);
}

void PreScan() {
    LoadStatus status = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
    if (!status) FailLoad(status.message);
}

void CopyHeader(StartupHeader* out) {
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

// --- least form of the main-loop tick: keep the frame rate, nothing else ---------------

uint64_t g_nextFrameDue = 0;

void Tick() {
    double fps = g_FrameTimer.GetTargetRate() > 0 ? g_FrameTimer.GetTargetRate() : 60.0;
    const auto frame = static_cast<uint64_t>(1000000.0 / fps);
    uint64_t now = Timer_GetMicroseconds();
    if (g_nextFrameDue == 0 || now > g_nextFrameDue + frame) g_nextFrameDue = now;
    if (g_nextFrameDue > now) Support_Sleep(static_cast<int64_t>(g_nextFrameDue - now), true);
    g_nextFrameDue += frame;
    g_FrameTimer.Update();
    GC_Step(-1);
}

// --- least form of the request list and of maps ---------------------------------------

CMutex& HttpMutex() {
    static CMutex mutex("HttpMutex");
    return mutex;
}
std::vector<AsyncRequest*> g_requests;
int g_nextRequestId = 1;

struct StoredMap {
    bool live = false;
    std::vector<std::pair<std::string, MapValue>> entries;
};
std::vector<StoredMap> g_maps;

}  // namespace

const char* Service_Name(Svc step) {
    const int i = static_cast<int>(step);
    return i >= 0 && i < static_cast<int>(Svc::Count) ? kServiceNames[i] : "?";
}

void EngineServices::Step(Svc step) {
    switch (step) {
        case Svc::EmbeddedImages_Init: {
            size_t size = 0;
            const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
            if (table) EmbeddedImages_Init(table, size);
            break;
        }
        case Svc::Timer_Init: Timer_Init(); break;
        case Svc::CRC32_InitTable: CRC32_InitTable(); break;
        case Svc::Support_InitTempDirectory: Support_InitTempDirectory(); break;
        case Svc::Support_FileShutdown: Support_FileShutdown(); break;
        case Svc::MemoryManager_EnablePools: MemoryManager::EnablePools(); break;
        case Svc::CaddowLoadGame: LoadGame(); break;
        case Svc::Caddow_PreScanChunks: PreScan(); break;
        case Svc::Caddow_FreeGameData: Caddow_FreeGameData(); break;
        case Svc::Run_Start: g_GameRunning = 1; break;
        case Svc::Mainloop_Tick: Tick(); break;
        case Svc::Header_ClearGameName: g_Header.gameName.clear(); break;
        case Svc::Run_ResetGlobals: g_nextFrameDue = 0; break;
        case Svc::DS_FreeAll: DsMap_FreeAll(); break;
        case Svc::Run_EndGame: GC_Step(4); break;
        case Svc::GC_ReleaseGlobals: GC_ReleaseGlobals(); break;
        case Svc::GC_CollectAll: GC_CollectAll(); break;
        case Svc::GC_Term: GC_Term(); break;
        default: break;  // subsystems not built yet: nothing to do
    }
}

bool EngineServices::Check(Svc step) {
    if (step == Svc::LoadGameData) {
        LoadStatus status = LoadGameData();
        if (!status) {
            g_loadFailed = true;
            if (!status.message.empty()) g_ErrorConsole->Output("%s\n", status.message.c_str());
        }
        return status.ok;
    }
    if (step == Svc::Script_Prepare) {
        std::string error;
        if (Script_Prepare(&error)) return true;
        if (!error.empty()) g_ErrorConsole->Output("%s\n", error.c_str());
        return false;
    }
    return true;
}

StartupHeader& EngineServices::Header() {
    CopyHeader(&g_header);
    return g_header;
}
bool EngineServices::DebugOptionSet() { return g_CommandLine.debugOption; }
bool EngineServices::NewDebuggerOption() { return false; }
bool EngineServices::OptionShowCursor() { return true; }
bool EngineServices::OptionAltEnter() { return false; }

bool EngineServices::GR_D3D_Init(int, int, uint32_t) { return true; }
void EngineServices::GR_Clear(uint32_t) {}
void EngineServices::End_Frame(bool) {}
bool EngineServices::GR_GetTextureInterpolation() { return false; }
void EngineServices::GR_SetTextureInterpolation(bool) {}
void* EngineServices::GR_CreateTextureFromImage(const void*, int, int*, int*) { return nullptr; }
void EngineServices::GR_FreeTexture(void*) {}
void EngineServices::GR_DrawQuad(void*, float, float, float, float, int, int) {}
void EngineServices::Window_SetCaption(const char* utf8, bool) {
    Platform_Get()->SetTitle(utf8);
    Console_SetMessageCaption(utf8 ? utf8 : "");
}
void EngineServices::Window_ToggleFullscreen() {
    IPlatform* p = Platform_Get();
    p->SetFullscreen(!p->IsFullscreen());
}

void EngineServices::IO_OnKeyDown(int, uint32_t) {}
void EngineServices::IO_OnKeyUp(int, uint32_t) {}
void EngineServices::IO_OnChar(uint32_t) {}
void EngineServices::IO_OnMouseButtonDown(int, int, int) {}
void EngineServices::IO_OnMouseButtonUp(int, int, int) {}
bool EngineServices::IO_OnWheel(bool, int, int, uint32_t) { return false; }
void EngineServices::IO_ClearKeyboardAndPointer0() {}
void EngineServices::Gamepad_OnDeviceChange() {}
void EngineServices::OS_RequestPauseEvent() {}

// No debugger link yet: a server cannot start, and the start-up says so.
void* EngineServices::DebugServer_Init(const DebugServerConfig&) { return nullptr; }
bool EngineServices::DebugServer_Start(void* server) { return server != nullptr; }
void EngineServices::DebugServer_Free(void*) {}

void EngineServices::VM_HandleUncaughtException(const std::exception& error) {
    g_ErrorConsole->Output("%s\n", error.what());
}

void EngineServices::Code_RuntimeError(const char* text) { throw std::runtime_error(text ? text : ""); }

std::string EngineServices::ChooseGameFile() {
    char* chosen = Caddow_ChooseGameFile();
    std::string path = chosen ? chosen : "";
    MemoryManager::Free(chosen);
    return path;
}

EngineServices* Services() { return g_services; }
void Services_Install(EngineServices* services) { g_services = services ? services : &g_leastForms; }

void GameChange_Request(const char* newGame, const char* exitGame) {
    g_changeGame = newGame ? newGame : "";
    g_changeExit = exitGame ? exitGame : "";
    g_changePending = !g_changeGame.empty();
}

bool GameChange_Take(std::string* newGame, std::string* exitGame) {
    if (!g_changePending) return false;
    *newGame = std::move(g_changeGame);
    *exitGame = std::move(g_changeExit);
    g_changeGame.clear();
    g_changeExit.clear();
    g_changePending = false;
    return true;
}

bool Services_LoadFailed() { return g_loadFailed; }
void Services_ClearLoadFailed() { g_loadFailed = false; }

int AsyncRequests_Create(AsyncAnswerBuilder builder, void* context) {
    auto* request = new AsyncRequest;
    request->builder = builder;
    request->context = context;
    HttpMutex().Lock();
    request->id = g_nextRequestId++;
    g_requests.push_back(request);
    HttpMutex().Unlock();
    return request->id;
}

bool AsyncRequests_Update(int id, void (*fn)(AsyncRequest*, void*), void* user) {
    bool found = false;
    HttpMutex().Lock();
    for (AsyncRequest* r : g_requests)
        if (r->id == id) {
            fn(r, user);
            found = true;
            break;
        }
    HttpMutex().Unlock();
    return found;
}

std::vector<AsyncEvent> AsyncRequests_Deliver() {
    std::vector<AsyncRequest*> finished;
    HttpMutex().Lock();
    for (size_t i = 0; i < g_requests.size();) {
        if (g_requests[i]->state == kAsyncStateFinished) {
            finished.push_back(g_requests[i]);
            g_requests.erase(g_requests.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    HttpMutex().Unlock();
    // Builders run outside the lock: they may queue the next request.
    std::vector<AsyncEvent> events;
    for (AsyncRequest* r : finished) {
        int map = -1;
        int subtype = r->builder ? r->builder(r, &map) : 0;
        events.push_back({r->id, subtype, map});
        delete r;
    }
    return events;
}

void AsyncRequests_Clear() {
    HttpMutex().Lock();
    for (AsyncRequest* r : g_requests) delete r;
    g_requests.clear();
    HttpMutex().Unlock();
}

int DsMap_CreateFromPairs(const MapPair* pairs, int count) {
    StoredMap map;
    map.live = true;
    for (int i = 0; i < count; ++i) {
        MapValue v;
        v.isText = pairs[i].text != nullptr;
        v.number = pairs[i].number;
        if (v.isText) v.text = pairs[i].text;
        map.entries.emplace_back(pairs[i].key ? pairs[i].key : "", std::move(v));
    }
    for (size_t i = 0; i < g_maps.size(); ++i)
        if (!g_maps[i].live) {
            g_maps[i] = std::move(map);
            return static_cast<int>(i);
        }
    g_maps.push_back(std::move(map));
    return static_cast<int>(g_maps.size() - 1);
}

bool DsMap_Find(int index, const char* key, MapValue* out) {
    if (index < 0 || static_cast<size_t>(index) >= g_maps.size() || !g_maps[index].live || !key) return false;
    for (const auto& [k, v] : g_maps[index].entries)
        if (k == key) {
            *out = v;
            return true;
        }
    return false;
}

void DsMap_FreeAll() { g_maps.clear(); }
