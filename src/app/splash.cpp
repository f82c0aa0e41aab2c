/*
 * Draws a picture into the window while the game starts, taken from the embedded images or from a
 * file on disk. The first draw loads the picture and keeps its texture and size in file-level
 * state; later draws only measure the window, fit the picture and draw one quad. A negative step
 * resets that state, so a draw after it would load the picture again.
 */
#include "app/splash.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/platform_start.h"
#include "app/services.h"
#include "core/embedded_images.h"
#include "platform/platform.h"

namespace {

constexpr int kBuiltInSplashImage = 17;

std::vector<unsigned char> g_fileData;
void* g_texture = nullptr;
bool g_textureBuiltIn = false;
// Set before the load is attempted, so a missing or unreadable file is tried once and not again on
// every frame.
bool g_tried = false;
int g_imageWidth = 0;
int g_imageHeight = 0;

std::string SplashPath() { return std::string(Win32_GetGameDirectory()) + "splash.png"; }

// An empty file counts as a failure, and a short read clears the buffer so that no partial picture
// stays behind.
bool ReadWhole(const std::string& path, std::vector<unsigned char>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    if (!ok) out->clear();
    return ok;
}

void MakeTexture() {
    g_tried = true;
    if (Services()->Header().infoFlags & kInfoBuiltInSplash) {
        g_texture = EmbeddedImages_CreateTexture(kBuiltInSplashImage);
        g_textureBuiltIn = true;
        g_imageWidth = kEmbeddedSplashWidth;
        g_imageHeight = kEmbeddedSplashHeight;
        return;
    }
    if (!ReadWhole(SplashPath(), &g_fileData)) return;
    g_texture = Services()->GR_CreateTextureFromImage(g_fileData.data(), static_cast<int>(g_fileData.size()),
                                                      &g_imageWidth, &g_imageHeight);
    g_textureBuiltIn = false;
}

}  // namespace

bool Win32_ShouldShowSplash() {
    if (Services()->Header().infoFlags & kInfoBuiltInSplash) return true;
    FILE* f = std::fopen(SplashPath().c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

SplashRect Splash_Fit(int windowWidth, int windowHeight, int imageWidth, int imageHeight) {
    const float w = static_cast<float>(windowWidth), h = static_cast<float>(windowHeight);
    // Tested before the divisions below, which a height of zero would break.
    if (windowWidth <= 0 || windowHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return {0, 0, w, h};
    const float a = w / h;
    const float i = static_cast<float>(imageWidth) / static_cast<float>(imageHeight);
    if (a > i) {
        // Window wider than the picture: 1600x900 with a 4:3 picture gives a margin of 200, so x
        // runs from 200 to 1400.
        const float margin = (1.0f - i / a) / 2.0f * w;
        return {margin, 0, w - margin, h};
    }
    if (a < i) {
        // Window narrower in proportion: 1024x768 with a 1920x1080 picture gives a margin of 96,
        // so y runs from 96 to 672.
        const float margin = (1.0f - a / i) / 2.0f * h;
        return {0, margin, w, h - margin};
    }
    return {0, 0, w, h};
}

void Win32_ShowSplash(int step) {
    if (step < 0) {
        g_fileData.clear();
        g_fileData.shrink_to_fit();
        if (g_texture && !g_textureBuiltIn) Services()->GR_FreeTexture(g_texture);
        g_texture = nullptr;
        g_textureBuiltIn = false;
        g_tried = false;
        return;
    }
    if (!g_tried) MakeTexture();
    if (!g_texture) return;
    int width = 0, height = 0;
    if (!Platform_Get()->GetClientSize(&width, &height)) return;
    SplashRect r = Splash_Fit(width, height, g_imageWidth, g_imageHeight);
    Services()->GR_DrawQuad(g_texture, r.x0, r.y0, r.x1, r.y1, width, height);
}
