// Skeleton rendering on the recording null device: the blend factors each slot's blend mode
// sets (straight and premultiplied pages) and restores, and the dark-colour tint uniform,
// written and the batch flushed only when its value or the shader changes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "core/chunk_reader.h"
#include "gfx/graphics_builtins.h"
#include "gfx/graphics_core_fixture.h"
#include "gfx/shaders.h"
#include "gfx/skeleton_sprite.h"
#include "skeleton_fixture.h"
#include "support/dxbc_writer.h"
#include "support/game_data_writer.h"
#include "support/shader_chunk_writer.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;

// Four slots on the root, one per blend mode; dark colours red, red, green and none.
const char* kModesJson = R"({
 "bones": [{"name": "root"}],
 "slots": [
  {"name": "n", "bone": "root", "attachment": "square", "dark": "ff0000"},
  {"name": "a", "bone": "root", "attachment": "square", "blend": "additive", "dark": "ff0000"},
  {"name": "m", "bone": "root", "attachment": "square", "blend": "multiply", "dark": "00ff00"},
  {"name": "s", "bone": "root", "attachment": "square", "blend": "screen"}
 ],
 "skins": {"default": {
  "n": {"square": {"width": 16, "height": 16}},
  "a": {"square": {"width": 16, "height": 16}},
  "m": {"square": {"width": 16, "height": 16}},
  "s": {"square": {"width": 16, "height": 16}}
 }},
 "animations": {"still": {}}
})";

class SkeletonRenderTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        std::vector<uint32_t> px(16 * 16, 0xFFFFFFFFu);
        const Bytes payload = SkeletonPayload(2, kModesJson, kAtlas, {{16, 16, PngPageImage(16, 16, px)}});
        sprite.name = "spr_modes";
        sprite.kind = SPRITE_SKELETON;
        sprite.frameCount = 0x7FFFFFFF;
        ASSERT_TRUE(Skeleton_LoadPayload(&sprite, payload.data(), payload.size(), 0));
        control.calls.clear();
    }
    void TearDown() override
    {
        g_SkeletonBlendModes = false;
        Shader_FreeAll();
        sprite.Clear();
        NullCoreTest::TearDown();
    }
    // The blend each draw was made with ("src dst srcAlpha dstAlpha"), in draw order.
    std::vector<std::string> BlendPerDraw()
    {
        GR_D3D_FlushVertices();
        std::vector<std::string> out;
        for (const std::string& c : control.calls) {
            if (c.rfind("SetBlend ", 0) == 0) {
                // "SetBlend enable src dst srcAlpha dstAlpha mask m"
                const size_t first = c.find(' ', 9);
                blend = c.substr(first + 1, c.find(" mask") - first - 1);
            }
            if (c.rfind("Draw ", 0) == 0) out.push_back(blend);
        }
        control.calls.clear();
        return out;
    }
    // Draws once so the page texture exists and every state has reached the device.
    void Warm()
    {
        Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
        BlendPerDraw();
    }
    std::string blend = "?";  // the device's blend as last set
    CSprite sprite;
    std::deque<Bytes> images;
};

}  // namespace

TEST_F(SkeletonRenderTest, EachSlotsBlendModeSetsItsFactorsWhenEnabledAndTheyComeBack)
{
    struct Case {
        bool enabled, premultiplied;
        std::vector<std::string> blends;  // normal, additive, multiply, screen
    };
    const Case cases[] = {
        {false, false, {"5 6 5 6", "5 6 5 6", "5 6 5 6", "5 6 5 6"}},  // the current blend throughout
        {true, false, {"5 6 5 6", "5 2 5 2", "9 6 7 6", "2 4 2 6"}},
        {true, true, {"2 6 2 6", "2 2 2 2", "9 6 7 6", "2 4 2 6"}},
    };
    CSkeletonSprite* s = Skeleton_Of(&sprite);
    Warm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled * 2 + c.premultiplied);
        g_SkeletonBlendModes = c.enabled;
        s->premultiplied = c.premultiplied;
        Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
        std::vector<std::string> drawn = BlendPerDraw();
        if (!c.enabled) {
            // Without blend modes the slots may share batches: every vertex the current blend.
            ASSERT_FALSE(drawn.empty());
            drawn.resize(4, drawn.back());
        }
        EXPECT_EQ(drawn, c.blends);
        EXPECT_EQ(g_GPUState.GetRenderState(6), 5);
        EXPECT_EQ(g_GPUState.GetRenderState(7), 6);
        EXPECT_EQ(g_GPUState.GetRenderState(34), 5);
        EXPECT_EQ(g_GPUState.GetRenderState(35), 6);
    }
}

TEST_F(SkeletonRenderTest, TheTintUniformIsWrittenAndTheBatchFlushedOnlyWhenTheDarkColourChanges)
{
    ShaderDef def;
    def.name = "shd_spine";
    def.vertex = ShaderBlob_Build(ShaderBlob_TintVertex());
    ShaderBlobDef ps = ShaderBlob_TintPixel();
    ps.variables[0].name = "pw_SpineTintBlackColour";
    def.pixel = ShaderBlob_Build(ps);
    GameDataWriter w;
    AddShaders(w, {def});
    images.push_back(w.Build());
    Bytes& image = images.back();
    ImageReader im(image.data(), image.size());
    uint32_t size = 0;
    im.U32(w.ChunkOffset("SHDR") + 4, &size);
    std::string error;
    ASSERT_TRUE(SHDR_Load(im, w.ChunkBodyOffset("SHDR"), size, &error)) << error;
    ASSERT_FALSE(Shader_Get(0)->errorText);

    // Without a shader nothing is written and the four slots share a batch.
    Warm();
    int writes = Skeleton_TintUniformWrites();
    Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Skeleton_TintUniformWrites(), writes);
    EXPECT_EQ(Draws().size(), 1u);

    Shader_Set(0);
    control.calls.clear();
    // Red, red (no write), green, none (zero): three writes, the first two slots in one batch.
    Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0x00FF80, 0.5f);
    EXPECT_EQ(Skeleton_TintUniformWrites(), writes + 3);
    std::vector<std::string> draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].substr(draws[0].rfind(' ') + 1), "12");
    EXPECT_EQ(draws[1].substr(draws[1].rfind(' ') + 1), "6");
    // The last value written: no dark colour gives 0, alpha the draw's.
    float tint[4];
    std::memcpy(tint, GR_D3D_GetShader(Shader_Get(0))->buffers[1].shadow.data(), sizeof tint);
    EXPECT_EQ(tint[0], 0);
    EXPECT_EQ(tint[1], 0);
    EXPECT_EQ(tint[3], 0.5f);
    // Drawn again: the first slot's red differs from the last value written.
    Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0x00FF80, 0.5f);
    EXPECT_EQ(Skeleton_TintUniformWrites(), writes + 6);
    GR_D3D_FlushVertices();
    Shader_Set(-1);
    writes = Skeleton_TintUniformWrites();
    Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Skeleton_TintUniformWrites(), writes);
}
