// The debug font's one texture: the renderer makes it with the device, the overlay and the
// "debug" default font both draw from it through one registry id that frees nothing, the
// device's end frees it, and a device re-creation makes it again under the same id.
#include <cstdlib>
#include <vector>

#include "assets/font.h"
#include "assets/page_entry.h"
#include "core/embedded_images.h"
#include "core/memory_manager.h"
#include "core/overlay_markers.h"
#include "debug/debug_overlay.h"
#include "gfx/debug_font_texture.h"
#include "gfx/debug_overlay_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "platform/platform.h"

namespace {

constexpr int W = 160, H = 64;
constexpr uint32_t kClear = 0xFF112233u;

int TextureCount()
{
    int n = 0;
    for (GRTexture* t = GR_D3D_FirstTexture(); t; t = t->next) ++n;
    return n;
}

bool Listed(const GRTexture* texture)
{
    for (GRTexture* t = GR_D3D_FirstTexture(); t; t = t->next)
        if (t == texture) return true;
    return false;
}

class DebugFontTextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        size_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
        ASSERT_TRUE(table && EmbeddedImages_Init(table, size));
        savedHooks_ = g_AssetTextureHooks;
        g_AssetTextureHooks.debugFontTexture = GR_DebugFontTextureId;
        g_AssetTextureHooks.free = Texture_Free;
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, W, H}, kWindowHidden));
        DebugOverlay_Install();
        ASSERT_TRUE(GR_D3D_Init(W, H, 0));
    }
    void TearDown() override
    {
        if (!shutDown_) GR_Shutdown();
        Texture_ClearTable();
        GR_SetDebugOverlayBackEnd(DebugOverlayBackEnd{});
        Platform_Install(nullptr);
        g_AssetTextureHooks = savedHooks_;
        g_OverlayTiming.frameOpen = false;
    }
    // "Wx" printed by the overlay at (10, 20), read back: how many texels came out white.
    static int WhiteTextPixels()
    {
        EXPECT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_Clear(kClear, 1.0f, 0, kClearColour | kClearDepth);
        DebugOverlay_BeginDraw();
        DebugOverlay_DrawText(10, 20, 1, 1, 0xFFFFFFFFu, "Wx", -1);
        DebugOverlay_EndDraw();
        GR_D3D_EndScene();
        uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H);
        int white = 0;
        for (int i = 0; i < W * H; ++i) white += block[i] == 0xFFFFFFFFu;
        tw_free(block);
        return white;
    }
    AssetTextureHooks savedHooks_;
    bool shutDown_ = false;
};

TEST_F(DebugFontTextureTest, TheOverlayAndTheDebugFontShareOneTextureThatFreeingTheFontLeaves)
{
    GRTexture* const shared = g_DebugFontTexture;
    ASSERT_NE(shared, nullptr) << "made with the device";
    const int id = GR_DebugFontTextureId();
    ASSERT_GE(id, 0);
    EXPECT_EQ(Texture_GetHandle(id), shared);
    const int textures = TextureCount();

    DebugOverlay_Init();  // the overlay's start finds it made
    EXPECT_EQ(g_DebugFontTexture, shared);
    CFontPW* font = Font_CreateDefault(false);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->pageEntry, nullptr);
    EXPECT_EQ(font->pageEntry->texture, id) << "the font's page names the shared texture";
    EXPECT_EQ(TextureCount(), textures) << "no second texture of the font image";
    delete font;
    Texture_Free(id);  // neither the font's end nor a free by id takes it
    EXPECT_EQ(Texture_GetHandle(id), shared);
    EXPECT_TRUE(Listed(shared));
    EXPECT_EQ(TextureCount(), textures);
    EXPECT_GT(WhiteTextPixels(), 10) << "the overlay still prints with it";

    // A cleared table (the game's end) drops the listing only: the next ask lists it again.
    Texture_FreeAll();
    EXPECT_TRUE(Listed(shared));
    const int again = GR_DebugFontTextureId();
    ASSERT_GE(again, 0);
    EXPECT_EQ(Texture_GetHandle(again), shared);
}

TEST_F(DebugFontTextureTest, ARecreatedDeviceMakesItAgainUnderItsIdAndTheDevicesEndFreesItOnce)
{
    GRTexture* const before = g_DebugFontTexture;
    const int id = GR_DebugFontTextureId();
    ASSERT_GE(id, 0);
    CFontPW* font = Font_CreateDefault(false);
    ASSERT_NE(font, nullptr);
    const int textures = TextureCount();

    ASSERT_EQ(GR_D3D_RecreateDevice(), 1);
    ASSERT_NE(g_DebugFontTexture, nullptr);
    EXPECT_EQ(GR_DebugFontTextureId(), id) << "the same id";
    EXPECT_EQ(Texture_GetHandle(id), g_DebugFontTexture) << "the font's page names the new texture";
    EXPECT_EQ(font->pageEntry->texture, id);
    EXPECT_EQ(TextureCount(), textures) << "the old one freed, one new one made";
    if (g_DebugFontTexture != before) {
        EXPECT_FALSE(Listed(before));
    }
    EXPECT_GT(WhiteTextPixels(), 10) << "the text prints on the new device";
    delete font;

    GRTexture* const last = g_DebugFontTexture;
    GR_Shutdown();
    shutDown_ = true;
    EXPECT_EQ(g_DebugFontTexture, nullptr);
    EXPECT_FALSE(Listed(last));
    EXPECT_EQ(GR_DebugFontTextureId(), -1);
    EXPECT_EQ(Texture_GetHandle(id), nullptr) << "the listing is withdrawn";
}

}  // namespace
