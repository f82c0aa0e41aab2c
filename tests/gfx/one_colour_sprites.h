// One-colour sprites the tiled-draw tests lay, each on a page texture of its own: a 1 x 1 dot and
// a 3 x 3 nine-slice panel whose edges and centre repeat 1-pixel slices. A sprite points at its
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

class OneColourSprite {
public:
    OneColourSprite(const char* name, uint32_t colour, bool nineSlice)
    {
        const int16_t size = nineSlice ? 3 : 1;
        image_ = pwtest::RawPageImage(size, size, std::vector<uint32_t>(size_t(size) * size, colour));
        texture_ = Texture_CreateFromChunkData(image_.data(), static_cast<int>(image_.size()), 0, 0);
        entry_ = {0, 0, size, size, 0, 0, size, size, size, size, static_cast<int16_t>(texture_)};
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
    ~OneColourSprite()
    {
        sprite.nineSlice = nullptr;
        sprite.pageEntries.clear();
        sprite.name = nullptr;
    }
    OneColourSprite(const OneColourSprite&) = delete;
    OneColourSprite& operator=(const OneColourSprite&) = delete;

    bool Made() const { return texture_ >= 0; }

    CSprite sprite;

private:
    // The texture reads its pixels from here when its GPU copy is made: kept as long as the sprite.
    pwtest::Bytes image_;
    int texture_ = -1;
    TPageEntry entry_{};
    SpriteNineSlice settings_;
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
