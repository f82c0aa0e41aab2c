// Process entry point. For now it builds the global objects, reads the command line, logs the
// start and exits: the start-up order, the restart loop and the main loop come with the
// application shell.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/command_line.h"
#include "core/console.h"
#include "core/global_objects.h"

namespace {

// "data.win" beside the executable, when it can be opened; "" otherwise.
std::filesystem::path GameBesideExecutable() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    std::filesystem::path candidate = exe.parent_path() / "data.win";
    FILE* f = std::fopen(candidate.c_str(), "rb");
    if (!f) return {};
    std::fclose(f);
    return candidate;
}

void MakeGamePathAbsolute() {
    const char* path = CommandLine_GamePath();
    if (!path || !*path) return;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error) CommandLine_SetGamePath(absolute.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Foundation_RegisterGlobals();
    GlobalObjects_ConstructAll();

    std::filesystem::path beside = GameBesideExecutable();
    if (!beside.empty()) CommandLine_SetGamePath(beside.c_str());
    Pipwright_ParseArguments(argc, argv);
    MakeGamePathAbsolute();

    const char* game = CommandLine_GamePath();
    bool haveGame = game && *game;
    g_LogConsole->Output("Pipwright start: game \"%s\"%s\n", haveGame ? game : "", g_CommandLine.headless ? " (headless)" : "");
    if (!haveGame && g_CommandLine.headless)
        g_DebugConsole->Output("No game data file; nothing to run.\n");
    else
        g_DebugConsole->Output("The game loop is not built yet; exiting.\n");

    CommandLine_Free();
    GlobalObjects_DestroyAll();
    return 0;
}
