// The link's texture and surface views on the offscreen GL driver: command 18 reads back a
// texture and a surface whole, and the call-stack reply carries the output text, the texture
// and surface ids (flag bit 2) and the pending error.
#include "debug/debug_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "debug_fixture.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/frame_view.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "platform/platform.h"
#include "script/vm_debug_dump.h"

namespace dbgtest {
namespace {

// Runs the debugger's pixel and call-stack requests against real GL textures and surfaces, made
// behind a hidden 64 x 48 window. The fixture brings up platform, window and renderer in that
// order, then installs the dump hooks that the replies are built through. Each test creates its
// resources, sends requests through Reply and decodes the answer with Reader in wire order. The
// closing Failed and Left checks prove that the fields read cover the reply exactly, so a field of
// the wrong size shows up even where its value is not compared.
class DebugPixelsTest : public LinkTest {
protected:
    static constexpr int W = 64, H = 48;
    void SetUp() override {
        LinkTest::SetUp();
        // Set before any GL context exists, because Mesa takes the setting from the environment
        // when the driver starts.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, W, H}, kWindowHidden));
        ASSERT_TRUE(GR_D3D_Init(W, H, 0));
        // Both tables are global, so they are copied before the install and TearDown can put them
        // back for later tests.
        savedPieces_ = g_DebugDumpPieces;
        savedCalls_ = g_DebugInspectCalls;
        Debug_InstallDumpPieces();
    }
    void TearDown() override {
        g_DebugDumpPieces = savedPieces_;
        g_DebugInspectCalls = savedCalls_;
        // Textures are freed while the device still exists, and the platform goes last because the
        // device was made on its window.
        Texture_FreeAll();
        GR_Shutdown();
        Platform_Install(nullptr);
        LinkTest::TearDown();
    }
    DebugDumpPieces savedPieces_;
    DebugInspectCalls savedCalls_;
};

TEST_F(DebugPixelsTest, TexturesAndSurfacesAreReadWholeAndMissingOnesAnswerMinusOne) {
    // Three texels a row, two rows. The bytes of 0x80402010 all differ, so swapped channels or
    // colour scaled by alpha would fail the comparison.
    const std::vector<uint32_t> texels = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80402010u, 0x00000000u, 0xFFFFFFFFu};
    const int texture = Texture_CreateFromPixels(3, 2, texels.data(), static_cast<int>(texels.size() * 4));
    ASSERT_GE(texture, 0);
    const int surface = Surface_Create(4, 2, -1);
    ASSERT_GE(surface, 0);
    // The clear fills the bound target, so it must come between setting and resetting the surface.
    ASSERT_TRUE(Surface_SetTarget(0, surface));
    GR_D3D_Clear(0xFF336699u, 1.0f, 0, kClearColour);
    ASSERT_TRUE(Surface_ResetTarget());

    // Each entry is an id and a kind, 1 for a texture and 0 for a surface; 9999 is asked for as
    // both.
    const auto reply = Reply(Frame(DEBUG_CMD_PIXELS).S32(4).S32(texture).U32(1).S32(surface).U32(0).S32(9999).U32(1)
                                 .S32(9999).U32(0),
                             DEBUG_CMD_PIXELS);
    Reader r(reply, DEBUG_REPLY_HEADER);
    ASSERT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.S32(), texture);
    EXPECT_EQ(r.S32(), -1) << "a texture has no surface";
    // The whole back-end texture (its size may be rounded up): the texels at its top left.
    const GRTexture* handle = Texture_GetHandle(texture);
    ASSERT_NE(handle, nullptr);
    const uint32_t width = r.U32(), height = r.U32();
    EXPECT_EQ(width, static_cast<uint32_t>(handle->width));
    EXPECT_EQ(height, static_cast<uint32_t>(handle->height));
    ASSERT_GE(width, 3u);
    ASSERT_GE(height, 2u);
    ASSERT_EQ(r.U32(), width * height * 4);
    std::vector<uint32_t> whole(width * height);
    // Padding texels are read too, otherwise the surface entry would be decoded from the middle of
    // this one.
    for (uint32_t& p : whole) p = r.U32();
    // The two arrays have different row lengths: were the texture 4 wide, texel (0, 1) would be
    // whole[4] but texels[3].
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(whole[y * width + x], texels[y * 3 + x]) << x << "," << y;
    EXPECT_EQ(r.S32(), Surface_GetTexture(surface));
    EXPECT_EQ(r.S32(), surface);
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 2u);
    // 4 x 2 pixels of 4 bytes make 32 bytes, read below as eight words.
    ASSERT_EQ(r.U32(), 32u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.U32(), 0xFF336699u) << i;
    // A missing resource takes a single word with no sizes or pixels after it.
    EXPECT_EQ(r.S32(), -1) << "no such texture";
    EXPECT_EQ(r.S32(), -1) << "no such surface";
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebugPixelsTest, ThePausedCallStackEndsWithTheOutputTextTheIdsAndThePendingError) {
    const std::vector<uint32_t> texel = {0xFFFFFFFFu};
    const int texture = Texture_CreateFromPixels(1, 1, texel.data(), 4);
    ASSERT_GE(texture, 0);
    const int surface = Surface_Create(2, 2, -1);
    ASSERT_GE(surface, 0);
    Debug_AppendOutput("printed\n");
    Debug_SetPendingError("the error\n");
    g_DebugControl.paused = true;
    // The full pass must come first: it takes the text and the error, which the second pass then
    // finds empty.
    for (const bool full : {true, false}) {
        const auto reply = Reply(Frame(DEBUG_CMD_CALL_STACK).S32(full ? 0x4 : 0), DEBUG_CMD_CALL_STACK);
        Reader r(reply, DEBUG_REPLY_HEADER);
        EXPECT_EQ(r.U32(), 1u) << "paused";
        // Fields that are not compared are still read, to move the reader on.
        r.U32();
        r.U64();
        EXPECT_EQ(r.U64(), 0xFFFFFFFFFFFFFFFFull) << "no code runs";
        EXPECT_EQ(r.U32(), 0u) << "globals off";
        EXPECT_EQ(r.String(), full ? "printed\n" : "") << "sent once";
        for (int kind = 0; kind < 6; ++kind) r.U32();
        EXPECT_EQ(r.U32(), 0u) << "instances off";
        EXPECT_EQ(r.U32(), 0u) << "no link extra";
        // Both counts precede both lists. Declarators are evaluated left to right, so the texture
        // count takes the first word.
        const uint32_t textures = r.U32(), surfaces = r.U32();
        if (full) {
            int slotsInUse = 0;
            // Slots can be empty, so the expected count is of existing textures and not of the
            // table's size.
            for (int slot = 0; slot < Texture_SlotCount(); ++slot) slotsInUse += Texture_Exists(slot);
            EXPECT_EQ(textures, static_cast<uint32_t>(slotsInUse));
            std::vector<int32_t> ids;
            for (uint32_t i = 0; i < textures; ++i) ids.push_back(r.S32());
            EXPECT_NE(std::find(ids.begin(), ids.end(), texture), ids.end());
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
            ASSERT_EQ(surfaces, static_cast<uint32_t>(Surface_Count()));
            bool seen = false;
            for (uint32_t i = 0; i < surfaces; ++i) {
                const int32_t id = r.S32(), tex = r.S32();
                EXPECT_EQ(tex, Surface_GetTexture(id));
                seen = seen || id == surface;
            }
            EXPECT_TRUE(seen);
        } else {
            EXPECT_EQ(textures, 0u);
            EXPECT_EQ(surfaces, 0u);
        }
        EXPECT_EQ(r.String(), full ? "the error\n" : "") << "sent once";
        EXPECT_FALSE(r.Failed());
        EXPECT_EQ(r.Left(), 0u);
    }
}

}  // namespace
}  // namespace dbgtest
