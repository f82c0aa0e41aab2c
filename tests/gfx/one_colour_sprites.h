// Sprites the tiled-draw tests lay, each on a page texture of its own: one-colour 1 x 1 dots and
// 3 x 3 nine-slice panels whose edges and centre repeat 1-pixel slices. A sprite points at its
// own page entry, settings and image bytes, so it is never copied, and lets go of them when it
// goes (the sprite's destructor must not free what it does not own).
#pragma once

#include <cstdint>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "gfx/gpu_state.h"
#include "gfx/nine_slice.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "support/texture_chunk_writer.h"

// A sprite of one frame over a page texture of its own, made from `pixels` (a `pageSide`-square
// image): its entry the `size`-square of texels from (at, at); with `nineSlice`, cut in 1-pixel
// slices whose edges and centre repeat.
class PageSprite {
public:
    PageSprite(const char* name, int16_t pageSide, const std::vector<uint32_t>& pixels, int16_t at, int16_t size,
               bool nineSlice)
    {
        image_ = pwtest::RawPageImage(pageSide, pageSide, pixels);
        texture_ = Texture_CreateFromChunkData(image_.data(), static_cast<int>(image_.size()), 0, 0);
        entry_ = {at, at, size, size, 0, 0, size, size, size, size, static_cast<int16_t>(texture_)};
        sprite.name = name;
        sprite.width = sprite.height = size;
        sprite.frameCount = 1;
        sprite.pageEntries.push_back(&entry_);
        if (!nineSlice) return;
        settings_.left = settings_.top = settings_.right = settings_.bottom = 1;
        settings_.enabled = true;
        for (int32_t& m : settings_.tileModes) m = 1;  // repeat
        sprite.nineSlice = &settings_;
    }
    ~PageSprite()
    {
        sprite.nineSlice = nullptr;
        sprite.pageEntries.clear();
        sprite.name = nullptr;
    }
    PageSprite(const PageSprite&) = delete;
    PageSprite& operator=(const PageSprite&) = delete;

    bool Made() const { return texture_ >= 0; }

    CSprite sprite;

protected:
    SpriteNineSlice& Slices() { return settings_; }

private:
    // The texture reads its pixels from here when its GPU copy is made: kept as long as the sprite.
    pwtest::Bytes image_;
    int texture_ = -1;
    TPageEntry entry_{};
    SpriteNineSlice settings_;
};

// A sprite of one colour: a 1 x 1 dot, or a 3 x 3 nine-slice panel.
class OneColourSprite : public PageSprite {
public:
    OneColourSprite(const char* name, uint32_t colour, bool nineSlice)
        : PageSprite(name, nineSlice ? 3 : 1, std::vector<uint32_t>(nineSlice ? 9 : 1, colour), 0,
                     nineSlice ? 3 : 1, nineSlice)
    {
    }
};

// The offscreen core started with the nine-slice draw hooks in, and everything it changed put
// back when it goes.
class NineSliceScreen {
public:
    NineSliceScreen(int w, int h) : saved_(g_GPUState), draw_(g_SpriteDrawHooks), objects_(g_SpriteObjectHooks)
    {
        StartOffscreenCore(w, h);
        NineSlice_InstallHooks();
    }
    ~NineSliceScreen()
    {
        g_SpriteDrawHooks = draw_;
        g_SpriteObjectHooks = objects_;
        StopOffscreenCore(saved_);
    }
    NineSliceScreen(const NineSliceScreen&) = delete;
    NineSliceScreen& operator=(const NineSliceScreen&) = delete;

private:
    GPUState saved_;
    SpriteDrawHooks draw_;
    SpriteObjectHooks objects_;
};
