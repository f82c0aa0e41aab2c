// Particle drawing on the recording null device: the six vertices of a built-in shape, the blend
// switching and its reset, both draw orders, and the particles that are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/embedded_images.h"
#include "core/random.h"
#include "assets/asset_draw.h"
#include "assets/page_entry.h"
#include "assets/sprite.h"
#include "core/chunk_reader.h"
#include "gfx/graphics_core_fixture.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"
#include "layers/particle_systems.h"
#include "script/world_services.h"

namespace {

struct ShapeVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class ParticleDrawTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        savedMode_ = g_LayersMode;
        g_LayersMode = false;
        size_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
        ASSERT_TRUE(table && EmbeddedImages_Init(table, size));
        Particle_Reset();
        Particle_CreateShapeTextures();
        Random_SetSeed(5);
    }
    void TearDown() override
    {
        Particle_Shutdown();
        g_LayersMode = savedMode_;
        NullCoreTest::TearDown();
    }
    std::vector<ShapeVertex> Vertices()
    {
        GR_D3D_FlushVertices();
        std::vector<ShapeVertex> out(control.lastDrawBytes.size() / sizeof(ShapeVertex));
        if (!out.empty()) std::memcpy(out.data(), control.lastDrawBytes.data(), out.size() * sizeof(ShapeVertex));
        return out;
    }
    // A batch large enough that later systems go out in one draw each.
    void WarmBatch()
    {
        const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
        ParticleSystem_CreateParticles(s, 0, 0, t, 200);
        ParticleSystem_Draw(s);
        GR_D3D_FlushVertices();
        ParticleSystem_Destroy(s);
        ParticleType_Destroy(t);
        control.calls.clear();
    }
    // One particle of a fresh type in a fresh system; the type's and the particle's fields set.
    int OneParticle(float x, float y, void (*setType)(CParticleType&), void (*setParticle)(CParticle&))
    {
        const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
        setType(*ParticleType_Get(t));
        ParticleSystem_CreateParticles(s, x, y, t, 1);
        setParticle(ParticleSystem_Get(s)->particles[0]);
        return s;
    }

private:
    bool savedMode_ = false;
};

TEST_F(ParticleDrawTest, ShapesAreSixVerticesAroundTheTruncatedCentre)
{
    struct Case {
        const char* name;
        float angle;
        float expectedX[6], expectedY[6];
    };
    // Centre (10, 20) from (10.7, 20.9); scales 0.5 and 1 give offsets of 16 and 32.
    const Case cases[] = {
        {"below the angle threshold", 0.00009f, {-6, 26, 26, 26, -6, -6}, {-12, -12, 52, 52, 52, -12}},
        // 90 degrees: x = X + dy, y = Y - dx.
        {"a quarter turn", 90, {-22, -22, 42, 42, 42, -22}, {36, 4, 4, 4, 36, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static float angle = 0;
        angle = c.angle;
        const int s = OneParticle(
            10.7f, 20.9f, [](CParticleType& t) { t.sizeMin = t.sizeMax = 0.5f, t.yscale = 2, t.shape = 2; },
            [](CParticle& p) { p.colour = 0xAB123456u, p.alpha = 0.5f, p.orientation = angle; });
        GR_SetDrawDepth(7);
        ParticleSystem_Draw(s);
        const std::vector<ShapeVertex> v = Vertices();
        ASSERT_EQ(v.size(), 6u);
        const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(v[k].x, c.expectedX[k], 1e-4);
            EXPECT_NEAR(v[k].y, c.expectedY[k], 1e-4);
            EXPECT_EQ(v[k].u, us[k]);
            EXPECT_EQ(v[k].v, vs[k]);
            EXPECT_EQ(v[k].colour, 0x7F123456u) << "alpha 0.5 is byte 127; the top byte of the colour goes";
            EXPECT_EQ(v[k].z, 7.0f);
        }
        GR_SetDrawDepth(0);
        ParticleSystem_Destroy(s);
    }
}

TEST_F(ParticleDrawTest, AlphaIsClampedAndTheSystemOffsetAdded)
{
    const int s = OneParticle(
        1, 2, [](CParticleType& t) { t.sizeMin = t.sizeMax = 0; }, [](CParticle& p) { p.alpha = 3, p.colour = 0x10; });
    ParticleSystem_SetPosition(s, 100, 200);
    ParticleSystem_Draw(s);
    std::vector<ShapeVertex> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFF000010u);
    EXPECT_EQ(v[0].x, 101.0f);
    EXPECT_EQ(v[0].y, 202.0f);
    ParticleSystem_Get(s)->particles[0].alpha = -1;
    ParticleSystem_Draw(s);
    v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0x00000010u);
}

TEST_F(ParticleDrawTest, BlendSwitchesOnlyBetweenKindsAndEndsNormal)
{
    WarmBatch();
    const int s = ParticleSystem_Create(-1, true);
    const int normal = ParticleType_Create(), additive = ParticleType_Create();
    ParticleType_Get(additive)->additive = 1;
    for (int type : {normal, additive, additive, normal}) ParticleSystem_CreateParticles(s, 0, 0, type, 1);
    ParticleSystem_Draw(s);
    GR_D3D_FlushVertices();
    std::vector<std::string> blends;
    int draws = 0;
    for (const std::string& c : control.calls) {
        if (c.rfind("SetBlend ", 0) == 0) blends.push_back(c.substr(11, 3));
        draws += c.rfind("Draw ", 0) == 0;
    }
    // Source alpha with one (additive), then source alpha with inverse source alpha again.
    EXPECT_EQ(blends, (std::vector<std::string>{"5 2", "5 6"}));
    EXPECT_EQ(draws, 3);
    EXPECT_EQ(g_GPUState.GetRenderState(7), 6) << "normal blending after the system";
}

TEST_F(ParticleDrawTest, DrawOrderAndSkippedParticles)
{
    WarmBatch();
    const int s = ParticleSystem_Create(-1, true);
    const int t = ParticleType_Create(), gone = ParticleType_Create(), odd = ParticleType_Create();
    ParticleType_Get(odd)->shape = 14;
    const uint32_t colours[] = {0x11, 0x22, 0x33};
    for (uint32_t c : colours) ParticleSystem_CreateParticlesColour(s, 0, 0, t, c, 1);
    struct Case {
        const char* name;
        bool oldestFirst;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {{"oldest first", true, {0x11, 0x22, 0x33}}, {"newest first", false, {0x33, 0x22, 0x11}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleSystem_SetDrawOrder(s, c.oldestFirst);
        ParticleSystem_Draw(s);
        const std::vector<ShapeVertex> v = Vertices();
        ASSERT_EQ(v.size(), 18u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(v[i * 6].colour & 0xFFFFFF, c.expected[i]);
    }
    // A destroyed type, a shape out of range and a life below 1 are skipped; the rest is drawn.
    ParticleSystem_CreateParticles(s, 0, 0, gone, 1);
    ParticleSystem_CreateParticles(s, 0, 0, odd, 1);
    ParticleType_Destroy(gone);
    ParticleSystem_Get(s)->particles[1].life = 0;
    ParticleSystem_SetDrawOrder(s, true);
    ParticleSystem_Draw(s);
    EXPECT_EQ(Vertices().size(), 12u);
    // Automatic drawing off: the layer element's draw draws nothing, the explicit draw still does.
    control.lastDrawBytes.clear();
    ParticleSystem_SetAutoDraw(s, false);
    ParticleSystem_DrawAuto(s);
    EXPECT_TRUE(Vertices().empty());
    ParticleSystem_DrawRange(s, 2, 0, -1);
    EXPECT_EQ(Vertices().size(), 6u) << "indices 2 and 1; 1 has no life";
}

// The slot of a destroyed type goes to the next type made: the old type's particles are not
// drawn as the new one, whether the one type or every type was destroyed.
TEST_F(ParticleDrawTest, ParticlesOfADestroyedTypeAreNotDrawnAsTheTypeTakingItsSlot)
{
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "every type destroyed" : "one type destroyed");
        WarmBatch();
        const int s = ParticleSystem_Create(-1, true);
        const int gone = ParticleType_Create();
        ParticleSystem_CreateParticlesColour(s, 0, 0, gone, 0x11, 1);
        if (all)
            ParticleType_DestroyAll();
        else
            ParticleType_Destroy(gone);
        const int next = ParticleType_Create();
        ASSERT_EQ(next, gone);
        ParticleSystem_CreateParticlesColour(s, 0, 0, next, 0x22, 1);
        ParticleSystem_Draw(s);
        const std::vector<ShapeVertex> v = Vertices();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x22u);
        ParticleSystem_Destroy(s);
        ParticleType_Destroy(next);
    }
}

TEST_F(ParticleDrawTest, DrawAtDepthTakesSystemsWithinAHundredth)
{
    WarmBatch();
    const int t = ParticleType_Create();
    const float depths[] = {5, 5.009f, 4.992f, 5.02f, 4.98f};
    for (float d : depths) {
        const int s = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(s, d);
        ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    }
    ParticleSystem_DrawAtDepth(5);
    EXPECT_EQ(Vertices().size(), 18u);
}

// A shape named in the game file's embedded images is drawn through its page entry, centred
// on the particle's own position (no truncation), instead of the built-in texture.
TEST_F(ParticleDrawTest, GameFileShapeEntriesTakePrecedence)
{
    TPageEntry entry{0, 0, 64, 64, 0, 0, 64, 64, 64, 64, static_cast<int16_t>(Particle_ShapeTexture(5))};
    std::vector<uint8_t> bytes(sizeof entry);
    std::memcpy(bytes.data(), &entry, sizeof entry);
    pwtest::GameDataWriter w;
    pwtest::AddEmbeddedImages(w, {{"pt_shape_square", bytes}});
    std::vector<uint8_t> file = w.Build();
    const uint64_t body = w.ChunkBodyOffset("EMBI");
    uint32_t size = 0;
    std::memcpy(&size, file.data() + body - 4, 4);
    ImageReader image(file.data(), file.size());
    std::string error;
    ASSERT_TRUE(EMBI_Load(image, body, size, &error)) << error;
    Particle_FindShapeTextures();
    ASSERT_NE(Particle_ShapeEntry(2), nullptr);
    EXPECT_EQ(Particle_ShapeEntry(1), nullptr);

    const int s = OneParticle(
        100.5f, 50.5f, [](CParticleType& t) { t.shape = 2, t.sizeMin = t.sizeMax = 0.5f; }, [](CParticle&) {});
    ParticleSystem_Draw(s);
    std::vector<ShapeVertex> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    float minX = 1e9f, maxX = -1e9f;
    for (const ShapeVertex& q : v) minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
    EXPECT_EQ(minX, 84.5f);
    EXPECT_EQ(maxX, 116.5f);

    // Forgotten with the game image: the built-in texture again, around the truncated centre.
    Particle_ForgetShapeEntries();
    EmbeddedImage_FreeAll();
    ParticleSystem_Draw(s);
    v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, 84.0f);
}

// Sprite particles choose their frame from age, life and offset; the sprite draws it.
TEST_F(ParticleDrawTest, SpriteFramesFollowAnimateAndStretch)
{
    static TPageEntry entries[4] = {};
    static int drawn = -1;
    auto* sprite = new CSprite;
    sprite->name = "spr_particle";
    sprite->frameCount = 4;
    for (TPageEntry& e : entries) sprite->pageEntries.push_back(&e);
    const int index = Sprite_Add(sprite);
    const SpriteDrawHooks saved = g_SpriteDrawHooks;
    g_SpriteDrawHooks.cullRect = nullptr;
    g_SpriteDrawHooks.pageDraw = [](const TPageEntry* e, float, float, float, float, float, float, float, int, float) {
        drawn = static_cast<int>(e - entries);
        return true;
    };
    struct Case {
        const char* name;
        bool animate, stretch;
        int frame;
    };
    // Age 6 of life 8, frame offset 1.
    const Case cases[] = {{"still", false, true, 1}, {"stretched over life", true, true, 0}, {"one a step", true, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
        CParticleType& r = *ParticleType_Get(t);
        r.sprite = index, r.animate = c.animate, r.stretch = c.stretch;
        ParticleSystem_CreateParticles(s, 10, 10, t, 1);
        CParticle& p = ParticleSystem_Get(s)->particles[0];
        p.age = 6, p.life = 8, p.frameOffset = 1;
        drawn = -1;
        ParticleSystem_Draw(s);
        EXPECT_EQ(drawn, c.frame);
    }
    // A sprite without frames skips its particles.
    sprite->frameCount = 0;
    drawn = -1;
    ParticleSystem_Draw(0);
    EXPECT_EQ(drawn, -1);
    g_SpriteDrawHooks = saved;
    sprite->pageEntries.clear();
    Sprite_Delete(index);
}

// A skeleton sprite reports 0x7FFFFFFF frames: the stretched frame is age x count / life in 64
// bits and reaches the skeleton drawer whole (without an animation length the drawer's time is
// the frame itself).
TEST_F(ParticleDrawTest, SkeletonSpriteFramesAreComputedInSixtyFourBits)
{
    static float drawnTime = -1;
    auto* sprite = new CSprite;
    sprite->name = "spr_skeleton";
    sprite->kind = SPRITE_SKELETON;
    sprite->frameCount = 0x7FFFFFFF;
    const int index = Sprite_Add(sprite);
    const SpriteDrawHooks saved = g_SpriteDrawHooks;
    g_SpriteDrawHooks.cullRect = nullptr;
    g_SpriteDrawHooks.skeletonFrames = nullptr;
    g_SpriteDrawHooks.drawSkeleton = [](CSprite*, float time, float, float, float, float, float, int, float) {
        drawnTime = time;
    };
    struct Case {
        const char* name;
        bool animate, stretch;
        int age;
        float time;
    };
    // Life 8, frame offset 1. In 32 bits 6 x 0x7FFFFFFF wraps to -6, giving frame 1.
    const Case cases[] = {{"age 6 stretched", true, true, 6, 1610612736.0f},
                          {"age 7 stretched", true, true, 7, 1879048192.0f},
                          {"one a step", true, false, 7, 8.0f},
                          {"still", false, true, 7, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
        CParticleType& r = *ParticleType_Get(t);
        r.sprite = index, r.animate = c.animate, r.stretch = c.stretch;
        ParticleSystem_CreateParticles(s, 10, 10, t, 1);
        CParticle& p = ParticleSystem_Get(s)->particles[0];
        p.age = c.age, p.life = 8, p.frameOffset = 1;
        drawnTime = -1;
        ParticleSystem_Draw(s);
        EXPECT_EQ(drawnTime, c.time);
        ParticleSystem_Destroy(s);
        ParticleType_Destroy(t);
    }
    g_SpriteDrawHooks = saved;
    Sprite_Delete(index);
}

}  // namespace
