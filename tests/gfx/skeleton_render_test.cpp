// Skeleton rendering on the recording null device: the blend factors each slot's blend mode
// sets (straight and premultiplied pages) and restores, and the dark-colour tint uniform,
// written and the batch flushed only when its value or the shader changes; attachments made
// from sprite frames and set by name, with their messages.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "core/chunk_reader.h"
#include "core/console.h"
#include "gfx/graphics_builtins.h"
#include "gfx/graphics_core_fixture.h"
#include "gfx/shaders.h"
#include "gfx/skeleton_query.h"
#include "gfx/texture_registry.h"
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

// Collects what a console is given.
struct Captured : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override
    {
        char buffer[512];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        text += buffer;
    }
};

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

TEST_F(SkeletonRenderTest, AttachmentsFromSpriteFramesAndByNameGiveTheirMessages)
{
    std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(Skeleton_Of(&sprite)));
    ASSERT_TRUE(in->skeleton);
    const std::vector<uint32_t> px(32 * 16, 0xFFFFFFFFu);
    const int texture = Texture_CreateFromPixels(32, 16, px.data(), static_cast<int>(px.size() * 4));
    ASSERT_GE(texture, 0);
    // An 8 x 8 frame whose entry keeps only 6 x 4 of it, at (10, 2) of the 32 x 16 texture,
    // drawn 1 right and 2 down of the frame's corner.
    TPageEntry trimmed{10, 2, 6, 4, 1, 2, 6, 4, 8, 8, static_cast<int16_t>(texture)};
    CSprite cropped, none;
    cropped.name = "spr_trim";
    cropped.width = cropped.height = 8;
    cropped.frameCount = 1;
    cropped.pageEntries = {&trimmed};
    none.name = "spr_none";
    Captured errors, debug;
    tagIConsole* savedError = g_ErrorConsole;
    tagIConsole* savedDebug = g_DebugConsole;
    g_ErrorConsole = &errors;
    g_DebugConsole = &debug;

    Skeleton_CreateSpriteAttachment(in.get(), "nothing", &none, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    Skeleton_CreateSpriteAttachment(in.get(), "made", &cropped, 3, 5, 6, 2, 1, 30, 0x0000FF, 0.5f);
    ASSERT_EQ(in->created.size(), 1u);
    const SkAttachment& a = *in->created[0].attachment;
    const SkAtlasRegion& r = *in->created[0].region;
    EXPECT_EQ(r.name, "spr_trim");
    EXPECT_FLOAT_EQ(r.u, 10.0f / 32);
    EXPECT_FLOAT_EQ(r.v, 2.0f / 16);
    EXPECT_FLOAT_EQ(r.u2, 16.0f / 32);
    EXPECT_FLOAT_EQ(r.v2, 6.0f / 16);
    EXPECT_EQ(a.width, 6);
    EXPECT_EQ(a.height, 4);
    EXPECT_EQ(a.x, 4);  // the offsets less the entry's target position
    EXPECT_EQ(a.y, 4);
    EXPECT_EQ(a.scaleX, 2);
    EXPECT_EQ(a.rotation, 30);
    EXPECT_EQ(a.colour.r, 1);
    EXPECT_EQ(a.colour.g, 0);
    EXPECT_EQ(a.colour.a, 0.5f);
    EXPECT_EQ(a.texture, texture);

    // By name: a created one is found; an unknown slot or name changes nothing.
    EXPECT_TRUE(Skeleton_FindAttachment(in.get(), "n", "made"));
    EXPECT_FALSE(Skeleton_FindAttachment(in.get(), "n", "other"));
    Skeleton_SetAttachment(in.get(), "n", "made", false);
    EXPECT_EQ(in->skeleton->slots[0].attachment, &a);
    Skeleton_SetAttachment(in.get(), "n", "other", false);
    Skeleton_SetAttachment(in.get(), "zz", "square", false);
    EXPECT_EQ(in->skeleton->slots[0].attachment, &a);
    Skeleton_SetAttachment(in.get(), "n", nullptr, false);
    EXPECT_EQ(in->skeleton->slots[0].attachment, nullptr);
    // Without a skin, and without a skeleton, the two texts (attachment name first).
    const SkSkin* skin = in->skeleton->skin;
    in->skeleton->skin = nullptr;
    Skeleton_SetAttachment(in.get(), "n", "square", false);
    in->skeleton->skin = skin;
    CSkeletonInstance bare(nullptr);
    Skeleton_SetAttachment(&bare, "n", nullptr, false);

    g_ErrorConsole = savedError;
    g_DebugConsole = savedDebug;
    EXPECT_EQ(debug.text, "ERROR: Sprite 'spr_none' is not valid for use as an attachment\n");
    EXPECT_EQ(errors.text,
              "WARNING: Sprite 'spr_trim' is cropped, sprites used by Spine must be uncropped\n"
              "Skeleton instance has no skin set so cannot set attachment \"square\" on slot \"n\"\n"
              "Skeleton instance invalid - attempting to set attachment \"\" on slot \"n\"\n");
    in.reset();
    cropped.pageEntries.clear();
    Texture_Free(texture);
}
