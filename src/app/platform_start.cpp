#include "app/platform_start.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/services.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "platform/dialog_provider.h"
#include "platform/platform.h"

namespace {

std::string g_exePath;
bool g_exePathSet = false;
std::string g_gameDirectory;
bool g_gameDirectorySet = false;
std::string g_saveDirectory;

// Longest file name component the common Linux file systems take.
constexpr size_t kMaxComponentBytes = 255;

// An absolute folder from an XDG variable, else $HOME joined with the fallback.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // Relative values are invalid and must be ignored.
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    std::string path = home;
    if (path.back() != '/') path += '/';
    return path + fallback;
}

}  // namespace

void Win32_Init() {
    IPlatform* p = Platform_Get();
    if (!p->Init()) {
        g_DebugConsole->Output("No display; the window is not shown\n");
        Platform_Install(Platform_CreateNull());
        Platform_Get()->Init();
    }
    Services()->Step(Svc::IO_ClearPointerTable);
    Services()->Step(Svc::MemoryManager_EnablePools);
}

// Nothing to stop here: the platform layer lives for the whole process so that a quit
// posted at the end of one cycle is still queued in the next.
void Win32_Shutdown() {}

const char* Win32_GetExePath() {
    if (!g_exePathSet) {
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        g_exePath.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        g_exePathSet = true;
    }
    return g_exePath.c_str();
}

const char* Win32_GetGameDirectory() {
    if (!g_gameDirectorySet) {
        const char* path = CommandLine_GamePath();
        std::string game = path ? path : "";
        size_t cut = game.rfind('/');
        if (cut == std::string::npos) cut = game.rfind('\\');
        // A bare file name lies in the working folder, not at the root.
        g_gameDirectory = cut == std::string::npos ? std::string("./") : game.substr(0, cut + 1);
        g_gameDirectorySet = true;
    }
    return g_gameDirectory.c_str();
}

std::string SaveArea_SafeComponent(const std::string& gameName) {
    std::string out;
    for (unsigned char c : gameName) {
        const bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\';
        out += bad ? '_' : static_cast<char>(c);
    }
    if (out.size() > kMaxComponentBytes) {
        size_t cut = kMaxComponentBytes;
        // Never end inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.assign(out.size(), '_');
    return out;
}

const char* Win32_GetSaveDirectory() {
    if (!g_saveDirectory.empty()) return g_saveDirectory.c_str();
    const StartupHeader& header = Services()->Header();
    std::string name = SaveArea_SafeComponent(header.gameName);
    if (name.empty()) return g_saveDirectory.c_str();
    std::string base = (header.infoFlags & kInfoRoamingSaveArea) ? XdgFolder("XDG_CONFIG_HOME", ".config")
                                                                 : XdgFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return g_saveDirectory.c_str();
    if (base.back() != '/') base += '/';
    g_saveDirectory = base + name + "/";
    g_LogConsole->Output("SavePrePend = %s\n", g_saveDirectory.c_str());
    return g_saveDirectory.c_str();
}

void Win32_ResetSaveDirectory() { g_saveDirectory.clear(); }

void Win32_ResetFolders() {
    g_saveDirectory.clear();
    g_gameDirectory.clear();
    g_gameDirectorySet = false;
}

char* Caddow_ChooseGameFile() {
    if (g_CommandLine.headless) return nullptr;
    FileDialogRequest request;
    request.title = "Open";
    std::string chosen = DialogProvider_Get()->ChooseFile(request);
    if (chosen.empty()) return nullptr;
    return tw_strdup(chosen.c_str());
}

void Win32_PostQuit() { Window_PostQuit(); }
