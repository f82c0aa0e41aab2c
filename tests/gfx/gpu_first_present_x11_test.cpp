// The back end on a real X server (a private Xvfb display, SDL's X11 driver): the window is
// made hidden with the device and is mapped only by the first present. Labelled "x11"
// (ctest -L x11); skips when Xvfb or xwininfo is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "platform/platform.h"
#include "support/engine_run.h"
#include "support/x_server.h"

// SDL's X11 driver brings in the D-Bus library, which keeps one block to the end of the
// process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the test's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// "IsViewable", "IsUnMapped"... of the window with this title, "" when there is none.
std::string MapState(const std::string& xwininfo, const std::string& display, const std::string& title,
                     const fs::path& scratch) {
    pwtest::Child tool;
    std::error_code ec;
    fs::remove(scratch, ec);
    if (!tool.Start({xwininfo, "-name", title}, pwtest::EnvironmentWith({{"DISPLAY", display}}), scratch)) return "";
    if (tool.WaitExit(std::chrono::seconds(10)) != 0) return "";
    const std::string text = pwtest::ReadWholeFile(scratch);
    const size_t at = text.find("Map State: ");
    if (at == std::string::npos) return "";
    return text.substr(at + 11, text.find('\n', at) - at - 11);
}

TEST(GpuFirstPresentX11Test, TheWindowIsMappedOnlyByTheFirstPresent) {
    const std::string xvfb = pwtest::FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup-deps installs it): no X server to start";
    const std::string xwininfo = pwtest::FindProgram("xwininfo");
    if (xwininfo.empty()) GTEST_SKIP() << "xwininfo (x11-utils) is not installed, so the window cannot be seen";
    const fs::path dir = fs::temp_directory_path() / ("pw_gpu_x11_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        pwtest::XServer server;
        const std::string why = server.Start(xvfb, dir / "xvfb.log");
        if (!why.empty()) GTEST_SKIP() << "no X server could be started: " << why;
        ScopedEnv driver("SDL_VIDEODRIVER", "x11");
        ScopedEnv display("DISPLAY", server.Display());
        ScopedEnv cache("MESA_SHADER_CACHE_DISABLE", "true");

        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, 64, 48}, kWindowHidden));
        const std::string title = "pw first present " + std::to_string(getpid());
        Platform_Get()->SetTitle(title.c_str());
        ASSERT_TRUE(GR_D3D_InitDevice(64, 48, 0));
        ASSERT_TRUE(GR_D3D_DeviceReady());
        ASSERT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_EndScene();
        EXPECT_EQ(MapState(xwininfo, server.Display(), title, dir / "before.txt"), "IsUnMapped")
            << pwtest::ReadWholeFile(dir / "before.txt");

        ASSERT_TRUE(GR_D3D_Present());
        EXPECT_EQ(MapState(xwininfo, server.Display(), title, dir / "after.txt"), "IsViewable")
            << pwtest::ReadWholeFile(dir / "after.txt");

        GR_D3D_Shutdown();
        Platform_Install(nullptr);
    }
    fs::remove_all(dir);
}

}  // namespace
