// The SDL layer's clipboard on a real X server: a private Xvfb display and SDL's X11 video
// driver in a child of the test; the text set is the text read back, through the X selection.
// Labelled "x11" (ctest -L x11). Skips when Xvfb is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/x_server.h"

namespace {

namespace fs = std::filesystem;

TEST(ClipboardX11Test, TextRoundTripsThroughTheXSelection) {
    const std::string xvfb = pwtest::FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    char pattern[] = "/tmp/pw_clip_x11_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    {
        pwtest::XServer server;
        const std::string why = server.Start(xvfb, dir / "xvfb.log");
        if (!why.empty()) {
            fs::remove_all(dir);
            GTEST_SKIP() << why;
        }
        // The SDL work runs in a child that ends with _exit: the X11 driver's D-Bus connection
        // keeps blocks the sanitizer's leak check would lay at this program's door.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("DISPLAY", server.Display().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            int failures = 0;
            {
                std::unique_ptr<IPlatform> platform = Platform_CreateSDL();
                if (!platform->Init()) _exit(100);
                if (std::string(platform->VideoDriver()) != "x11") failures |= 1;
                if (!platform->CreateWindow({0, 0, 64, 64}, kWindowHidden)) _exit(101);
                if (!platform->NativeWindow()) failures |= 2;
                if (!platform->SetClipboardText("clip \u2713 board")) failures |= 4;
                if (!platform->HasClipboardText()) failures |= 8;
                std::string text;
                if (!platform->GetClipboardText(&text) || text != "clip \u2713 board") failures |= 16;
                float x = 0, y = 0;
                if (platform->GetDisplayDpi(&x, &y) && (x <= 0 || y <= 0)) failures |= 32;  // Xvfb may not say
                platform->DestroyWindow();
                platform->Shutdown();
            }
            _exit(failures);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failure bits (100: no SDL video, 101: no window)";
    }
    fs::remove_all(dir);
}

}  // namespace
