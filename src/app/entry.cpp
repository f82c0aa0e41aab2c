#include "app/entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/command_line.h"
#include "app/crash_report.h"
#include "app/error_dialog.h"
#include "app/frame_timer.h"
#include "app/main_window.h"
#include "app/platform_start.h"
#include "app/services.h"
#include "app/startup.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/thread.h"
#include "platform/dialog_provider.h"
#include "platform/platform.h"
#include "script/vm_exceptions.h"
#include "script/vm_uncaught.h"

volatile uint8_t g_QuitSeen = 0;
uint8_t g_RestartRequested = 0;

namespace {

bool IsRealDirectory(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits "a@b@c.txt" into its parts; false when any part is empty, "." or "..".
bool SplitAtName(const std::string& name, std::vector<std::string>* parts) {
    size_t start = 0;
    for (;;) {
        size_t at = name.find('@', start);
        std::string part = name.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (part.empty() || part == "." || part == "..") return false;
        parts->push_back(part);
        if (at == std::string::npos) return true;
        start = at + 1;
    }
}

// A move that never replaces an existing file.
bool MoveNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link fails when the target exists.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    return unlink(from.c_str()) == 0;
}

int ShowMessageBox(const char* text, const char* caption) {
    const char* buttons[] = {"OK"};
    return Platform_Get()->MessageBox(MessageBoxKind::Error, caption, text, buttons, 1, 0);
}

void MakeGamePathAbsolute() {
    const char* path = CommandLine_GamePath();
    if (!path || !*path) return;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error) CommandLine_SetGamePath(absolute.c_str());
}

void RunCycle(const std::vector<std::string>& arguments) {
    g_RestartRequested = 0;
    std::string beside = Entry_GameBesideExecutable();
    if (!beside.empty()) CommandLine_SetGamePath(beside.c_str());
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    Pipwright_ParseArguments(static_cast<int>(argv.size()), argv.data());

    // "-headless" shows no dialog and no message box of any kind.
    if (g_CommandLine.headless) {
        Console_SetMessageBoxHook(nullptr);
        DialogProvider_Install(DialogProvider_CreateCancelling());
    } else {
        Console_SetMessageBoxHook(ShowMessageBox);
    }
    ErrorDialog_Install(g_CommandLine.headless);
    if (g_CommandLine.crashHandlers) CrashReport_Install(g_CommandLine.minidumpDir, g_CommandLine.fullDump);
    MakeGamePathAbsolute();
    Win32_ResetFolders();
}

// The end of a cycle after the game change is known: the last collection, then every object.
void ReleaseCycle() {
    Services()->Step(Svc::Run_ResetGlobals);
    // Only now, with no collection left to run in this cycle, may the objects go.
    Services()->Step(Svc::GC_FreeAllObjects);
}

void ReleaseProcess() {
    Pipwright_FreeDebugServer();
    // Ends the period the cycles set (and puts the sleep margin back).
    if (Win32_GetSchedulerResolution() >= 0) Win32_SetSchedulerResolution(0);
}

// An uncaught script exception ends the process from wherever it was caught. The cycle's end
// runs first, without the game's own end events (no more game code runs), so that the process
// leaves nothing behind that a normal end would have released.
[[noreturn]] void ExitAfterUncaught(int exitCode) {
    static bool ending = false;
    if (!ending) {  // an exception raised by the shut-down itself just leaves
        ending = true;
        Pipwright_EndGame();
        Pipwright_Shutdown();
        ReleaseCycle();
        ReleaseProcess();
    }
    std::exit(exitCode);
}

}  // namespace

int Entry_MoveAtFiles(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.find('@') == std::string::npos) continue;
        names.push_back(name);
    }
    closedir(dir);
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int moved = 0;
    for (const std::string& name : names) {
        const std::string from = base + name;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) continue;
        std::vector<std::string> parts;
        if (!SplitAtName(name, &parts)) continue;
        std::string path = base;
        bool ok = true;
        for (size_t i = 0; i + 1 < parts.size() && ok; ++i) {
            path += parts[i];
            // An existing entry must be a real folder: a link could lead out of the folder.
            if (mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && IsRealDirectory(path))) ok = false;
            path += '/';
        }
        if (ok && MoveNoReplace(from, path + parts.back())) ++moved;
    }
    return moved;
}

std::string Entry_GameBesideExecutable() {
    std::string exe = Win32_GetExePath();
    size_t cut = exe.rfind('/');
    if (cut == std::string::npos) return {};
    std::string candidate = exe.substr(0, cut + 1) + "data.win";
    FILE* f = std::fopen(candidate.c_str(), "rb");
    if (!f) return {};
    std::fclose(f);
    return candidate;
}

int Pipwright_Main(int argc, const char* const* argv) {
    int exitCode = 0;
    Thread_SetMainThread();
    SetMessagePumpHandler(Window_PumpMessages);
    Timer_SetMessagePump(ProcessMessages);
    Entry_MoveAtFiles(".");

    std::vector<std::string> arguments(argv, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "pipwright";
    VM_SetUncaughtExitHook(ExitAfterUncaught);
    for (;;) {
        RunCycle(arguments);
        if (!Pipwright_Init()) {
            VM_SetUncaughtExitHook(nullptr);
            return 0;
        }
        Win32_SetSchedulerResolution(Win32_GetSchedulerCaps().minPeriod);
        Pipwright_StartUp();
        Platform_Get()->SetFocus();
        Pipwright_MainLoop();
        // A skipped loop leaves the byte at 1: the game was started and is not ended here.
        if (g_GameRunning == 0) Services()->Step(Svc::Run_EndGame);
        Pipwright_EndGame();
        Window_PostQuit();
        Pipwright_Shutdown();
        std::vector<std::string> next;
        Pipwright_PrepareGameChange(program, &next);
        ReleaseCycle();
        if (!g_RestartRequested) break;
        arguments = std::move(next);
    }
    VM_SetUncaughtExitHook(nullptr);
    // A game whose data could not be loaded ran no frame: the process says so.
    if (Services_LoadFailed()) exitCode = 1;
    else exitCode = g_RunGlobals.exitCode;  // "game_end" (code)
    ReleaseProcess();
    return exitCode;
}
