// Glyph caches on the recording device: the cache texture is a texture of the registry whose
// CPU copy the glyphs are written into, and a glyph evicted in the frame it was drawn flushes
// the pending batch first (one draw appears right then) while an eviction of an older glyph
// draws nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/font.h"
#include "core/clock.h"
#include "graphics_core_fixture.h"
#include "script/global_variables.h"
#include "support/corpus.h"

namespace fs = std::filesystem;

namespace {

class FontCacheDeviceTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        root_ = fs::temp_directory_path() / ("pw_fontcache_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "fonts");
        fs::copy_file(pwtest::CorpusPath("dejavu/DejaVuSans.ttf"), root_ / "fonts/DejaVuSans.ttf");
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedHome_ = v;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        Font_ForgetSystemFontIndex();
        Font_Init();
        savedPage_ = g_GameGlobals.fontTexturePageSize;
        savedFrame_ = g_DebugFrameCounter;
    }
    void TearDown() override
    {
        Font_FreeAll();
        g_GameGlobals.fontTexturePageSize = savedPage_;
        g_DebugFrameCounter = savedFrame_;
        setenv("XDG_DATA_HOME", savedHome_.c_str(), 1);
        Font_ForgetSystemFontIndex();
        fs::remove_all(root_);
        NullCoreTest::TearDown();
    }
    int DrawCalls()
    {
        int n = 0;
        for (const std::string& c : control.calls) n += c.rfind("Draw ", 0) == 0;
        control.calls.clear();
        return n;
    }
    fs::path root_;
    std::string savedHome_;
    int64_t savedPage_ = 1024;
    int64_t savedFrame_ = 0;
};

TEST_F(FontCacheDeviceTest, OnlyEvictingAGlyphOfThisFrameFlushesTheBatch)
{
    g_GameGlobals.fontTexturePageSize = 1;  // clamped up to one slot
    const int index = Font_AddFreeType("DejaVuSans", 12, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFontPW* f = Font_Get(index);
    ASSERT_EQ(f->cache.slotCount, 1);
    ASSERT_TRUE(Texture_Exists(f->cacheTexture));
    EXPECT_EQ(Texture_GetHandle(f->cacheTexture)->pixels, f->cache.Pixels());
    struct Step {
        bool newFrame;
        char ch;
        int draws;  // draws the lookup caused (the rectangle queued before it is pending)
    } steps[] = {
        {true, 'A', 0},   // an empty slot
        {false, 'A', 0},  // a hit
        {false, 'B', 1},  // 'A' was drawn this frame
        {false, 'C', 1},
        {true, 'A', 0},   // 'C' is from the frame before
        {true, 'A', 0},
        {false, 'B', 1},
    };
    for (const Step& s : steps) {
        if (s.newFrame) ++g_DebugFrameCounter;
        GR_DrawRectangle(1, 1, 5, 5, false);
        DrawCalls();
        ASSERT_NE(f->FindGlyph(s.ch), nullptr);
        EXPECT_EQ(DrawCalls(), s.draws) << s.ch;
        GR_D3D_FlushVertices();
        control.calls.clear();
    }
    // The slot holds the last glyph's coverage in the texture's own copy.
    const FontGlyph* b = f->FindGlyph('B');
    const uint32_t* px = Texture_GetHandle(f->cacheTexture)->pixels;
    const int pitch = Texture_GetHandle(f->cacheTexture)->width;
    int lit = 0;
    for (int y = b->y; y < b->y + b->h; ++y)
        for (int x = b->x; x < b->x + b->w; ++x) lit += (px[size_t(y) * pitch + x] >> 24) != 0;
    EXPECT_GT(lit, 5);
    Font_FreeAll();
    Texture_FreeAll();
}

}  // namespace
