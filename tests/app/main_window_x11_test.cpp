// The engine binary on a real X server: a private Xvfb display, the SDL X11 video driver, a
// window with the game's caption and size, and a clean exit when SIGTERM arrives. Labelled
// "x11" (ctest -L x11). Skips when Xvfb is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_run.h"
#include "support/game_data_writer.h"
#include "support/x_server.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using pwtest::Child;
using pwtest::EnvironmentWith;
using pwtest::FindProgram;
using pwtest::XServer;

// Generous: a sanitizer build on a busy machine starts slowly. These bound a hang only.
constexpr auto kStartLimit = pwtest::kXStartLimit;
constexpr auto kExitLimit = std::chrono::seconds(30);

std::string ReadFile(const fs::path& path) { return pwtest::ReadWholeFile(path); }

// The line of `xwininfo -root -tree` that shows a window with this caption, or "".
std::string FindWindowLine(const std::string& xwininfo, const std::string& display, const std::string& caption,
                           const fs::path& scratch) {
    Child tool;
    std::error_code ec;
    fs::remove(scratch, ec);
    if (!tool.Start({xwininfo, "-root", "-tree"}, EnvironmentWith({{"DISPLAY", display}}), scratch)) return "";
    if (tool.WaitExit(std::chrono::seconds(10)) != 0) return "";
    std::stringstream lines(ReadFile(scratch));
    std::string line;
    while (std::getline(lines, line))
        if (line.find("\"" + caption + "\"") != std::string::npos) return line;
    return "";
}

class MainWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pw_x11_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path WriteGame(const std::string& caption, int width, int height) {
        pwtest::GameDataWriter w;
        w.header().gameName = "X11Game";
        w.header().displayName = caption;
        w.header().windowWidth = width;
        w.header().windowHeight = height;
        pwtest::Bytes bytes = w.Build();
        fs::path path = dir / "game.win";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path dir;
};

TEST_F(MainWindowX11Test, EngineOpensARealWindowAndQuitsOnSigterm) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << (FindProgram("xvfb-run").empty() ? "neither Xvfb nor xvfb-run is installed"
                                                          : "xvfb-run is installed but its Xvfb server is not");
    }
    const std::string xwininfo = FindProgram("xwininfo");
    if (xwininfo.empty()) GTEST_SKIP() << "xwininfo (x11-utils) is not installed, so the window cannot be seen";

    XServer server;
    const std::string why = server.Start(xvfb, dir / "xvfb.log");
    ASSERT_EQ(why, "");

    const std::string caption = "Pipwright X11 Window";
    const fs::path game = WriteGame(caption, 320, 240);
    const fs::path log = dir / "start.log";
    // SDL's X11 driver brings in the D-Bus library, which keeps one block to the end of the
    // process; a leak-checking build of the engine is told not to count it.
    const fs::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    Child engine;
    ASSERT_TRUE(engine.Start({PW_ENGINE_BINARY, "-game", game.string(), "-debugoutput", log.string()},
                             EnvironmentWith({{"SDL_VIDEODRIVER", "x11"},
                                              {"DISPLAY", server.Display()},
                                              {"XDG_DATA_HOME", (dir / "xdg").string()},
                                              {"LSAN_OPTIONS", std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
                                                                   "suppressions=" + suppressions.string()}}),
                             dir / "engine.out"));

    // Running: the start-up has finished and the window carries the game's caption.
    std::string line;
    bool started = false;
    const auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline && engine.Running()) {
        started = started || ReadFile(log).find("Run_Start\n") != std::string::npos;
        if (started) line = FindWindowLine(xwininfo, server.Display(), caption, dir / "xwininfo.txt");
        if (!line.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(started) << ReadFile(log) << ReadFile(dir / "engine.out");
    ASSERT_FALSE(line.empty()) << "no window captioned \"" << caption << "\":\n" << ReadFile(dir / "xwininfo.txt");
    // "  0x... "caption": ("class" "class")  320x240+x+y  +x+y"
    EXPECT_NE(line.find(" 320x240+"), std::string::npos) << line;

    // SDL turns SIGTERM into its quit event: the same road as closing the window.
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.WaitExit(kExitLimit), 0) << ReadFile(dir / "engine.out");
}

}  // namespace
