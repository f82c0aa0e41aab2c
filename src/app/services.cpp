#include "app/services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/frame_timer.h"
#include "app/platform_start.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/embedded_images.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "platform/platform.h"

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
std::vector<uint8_t> g_image;

std::string g_changeGame;
std::string g_changeExit;
bool g_changePending = false;

// --- least form of the loader: read the file and the header fields the start-up needs ---

uint32_t ReadU32(const std::vector<uint8_t>& image, size_t at) {
    if (at + 4 > image.size()) return 0;
    return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) | (static_cast<uint32_t>(image[at + 3]) << 24);
}

// A string reference: the offset of the characters, preceded by their u32 length.
bool ReadStringRef(const std::vector<uint8_t>& image, size_t at, std::string* out) {
    uint32_t offset = ReadU32(image, at);
    if (offset < 4 || offset >= image.size()) return false;
    uint32_t length = ReadU32(image, offset - 4);
    if (length > image.size() - offset) return false;
    out->assign(reinterpret_cast<const char*>(image.data() + offset), length);
    return true;
}

void ReadHeader(size_t body, size_t size) {
    const std::vector<uint8_t>& im = g_image;
    if (size < 0x48) return;
    g_header.read = true;
    g_header.debugDisabled = im[body];
    const int version = im[body + 1];
    if (!ReadStringRef(im, body + 0x28, &g_header.gameName)) g_header.gameName.clear();
    g_header.majorVersion = static_cast<int32_t>(ReadU32(im, body + 0x2C));
    if (version >= 10 && size >= 0x68) ReadStringRef(im, body + 0x64, &g_header.displayName);
    if (version >= 14 && size >= 0x80) g_header.debugPort = static_cast<int32_t>(ReadU32(im, body + 0x7C));
    if (version >= 8) {
        g_header.windowWidth = static_cast<int32_t>(ReadU32(im, body + 0x3C));
        g_header.windowHeight = static_cast<int32_t>(ReadU32(im, body + 0x40));
        g_header.infoFlags = ReadU32(im, body + 0x44);
        if (g_CommandLine.inAWindow) g_header.infoFlags &= ~kInfoFullscreen;
    }
    g_LayersMode = g_header.majorVersion >= 2;
}

void PreScan() {
    const std::vector<uint8_t>& im = g_image;
    if (im.size() < 8 || ReadU32(im, 4) != im.size() - 8) return;
    size_t at = 8;
    while (at + 8 <= im.size()) {
        char tag[5] = {};
        std::memcpy(tag, &im[at], 4);
        size_t size = ReadU32(im, at + 4);
        size_t body = at + 8;
        if (size > im.size() - body) break;
        if (size > 0 && (!std::strcmp(tag, "GEN8") || !std::strcmp(tag, "GEN7") || !std::strcmp(tag, "GENL"))) {
            g_LogConsole->Output("Get Header Information\n");
            ReadHeader(body, size);
        }
        at = body + size;
    }
}

void LoadGame() {
    const char* path = CommandLine_GamePath();
    g_LogConsole->Output("CaddowLoadGame: %s\n", path ? path : "");
    std::string chosen;
    if (!path || !*path) {
        if (g_CommandLine.headless) std::exit(1);
        chosen = Services()->ChooseGameFile();
        if (chosen.empty()) std::exit(1);
        CommandLine_SetGamePath(chosen.c_str());
        path = CommandLine_GamePath();
    }
    g_LogConsole->Output("CaddowLoadGame() - %s\n", path);
    g_LogConsole->Output("Reading File %s\n", path);
    g_image.clear();
    bool ok = false;
    if (FILE* f = std::fopen(path, "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0) {
            long size = std::ftell(f);
            if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
                g_image.resize(static_cast<size_t>(size));
                ok = std::fread(g_image.data(), 1, g_image.size(), f) == g_image.size();
            }
        }
        std::fclose(f);
    }
    if (!ok) {
        g_image.clear();
        g_DebugConsole->Output("FAILED to load File %s\n", path);
        char text[1024];
        std::snprintf(text, sizeof text, "Unable to find game!!: %s", path);
        Common_ShowMessage(text);
        std::exit(1);
    }
    g_LogConsole->Output("Loaded File %s(%d)\n", path, static_cast<int>(g_image.size()));
    if (g_image.size() >= 4 && (!std::memcmp(g_image.data(), "FORM", 4) || !std::memcmp(g_image.data(), "MROF", 4)))
        g_LogConsole->Output("IFF wad found\n");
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
        case Svc::Caddow_FreeGameData: g_image.clear(); g_image.shrink_to_fit(); break;
        case Svc::Run_Start: g_GameRunning = 1; break;
        case Svc::Mainloop_Tick: Tick(); break;
        case Svc::Header_ClearGameName: g_header.gameName.clear(); break;
        case Svc::Run_ResetGlobals: g_nextFrameDue = 0; break;
        case Svc::DS_FreeAll: DsMap_FreeAll(); break;
        default: break;  // subsystems not built yet: nothing to do
    }
}

bool EngineServices::Check(Svc step) {
    if (step == Svc::LoadGameData) {
        g_LogConsole->Output("LoadGameData()\n");
        return !g_image.empty();
    }
    return true;
}

StartupHeader& EngineServices::Header() { return g_header; }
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

const std::vector<uint8_t>& GameData_Image() { return g_image; }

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
