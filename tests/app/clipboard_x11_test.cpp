// The SDL layer's clipboard on a real X server: a private Xvfb display and SDL's X11 video
// driver in this process; the text set is the text read back, through the X selection.
// Labelled "x11" (ctest -L x11). Skips when Xvfb is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/x_server.h"

namespace {

namespace fs = std::filesystem;

// Restores an environment variable when the scope ends.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
    }
    ~SavedEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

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
        SavedEnv display("DISPLAY"), driver("SDL_VIDEODRIVER");
        setenv("DISPLAY", server.Display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::unique_ptr<IPlatform> platform = Platform_CreateSDL();
        ASSERT_TRUE(platform->Init());
        EXPECT_STREQ(platform->VideoDriver(), "x11");
        ASSERT_TRUE(platform->CreateWindow({0, 0, 64, 64}, kWindowHidden));
        EXPECT_NE(platform->NativeWindow(), nullptr);
        ASSERT_TRUE(platform->SetClipboardText("clip ✓ board"));
        EXPECT_TRUE(platform->HasClipboardText());
        std::string text;
        EXPECT_TRUE(platform->GetClipboardText(&text));
        EXPECT_EQ(text, "clip ✓ board");
        float x = 0, y = 0;
        if (platform->GetDisplayDpi(&x, &y)) {  // Xvfb may not give a physical size
            EXPECT_GT(x, 0);
            EXPECT_GT(y, 0);
        }
        platform->DestroyWindow();
        platform->Shutdown();
    }
    fs::remove_all(dir);
}

}  // namespace
