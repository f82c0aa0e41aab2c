// Texture-page entries as the game data file stores them (used in place), and the hooks
// through which sprite and background records reach the texture registry of the renderer.
// The renderer sits above this library, so it installs the hooks at start-up; until it does,
// records keep their texture ids at -1 and nothing is uploaded.
// Invariant: a hook that is null is never called.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// 22 bytes, every field int16, used in place in the game data file: the rectangle on the
// page (x, y, w, h), where it lands in the image's full box (x_offset, y_offset, crop_width,
// crop_height), the full box (original_width, original_height) and `texture`, the run-time
// texture id once the texture chunk has remapped it.
#pragma pack(push, 1)
struct TPageEntry {
    int16_t x, y, w, h;
    int16_t x_offset, y_offset;
    int16_t crop_width, crop_height;
    int16_t original_width, original_height;
    int16_t texture;
};
#pragma pack(pop)
static_assert(sizeof(TPageEntry) == 22, "page entries are used in place in the game data file");

struct AssetTextureHooks {
    // A texture made from width x height pixels 0xAARRGGBB; -1 when it cannot be made.
    int (*createFromPixels)(int width, int height, const uint32_t* pixels) = nullptr;
    void (*free)(int id) = nullptr;
    void (*preload)(int id) = nullptr;
    // The w x h pixels (0xAARRGGBB) at (x, y) of a texture as drawn; false when it cannot be
    // read.
    bool (*readPixels)(int id, int x, int y, int w, int h, std::vector<uint32_t>* out) = nullptr;
    // The id of the renderer's own texture of the debug font image (embedded image 15), which
    // the "debug" font shares and never frees; -1 when there is none. Unset: the font makes
    // a texture of its own through createFromPixels.
    int (*debugFontTexture)() = nullptr;
};
extern AssetTextureHooks g_AssetTextureHooks;
