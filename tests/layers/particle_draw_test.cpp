// Particle drawing on the recording null device: the six vertices of a built-in shape, the blend
// switching and its reset, both draw orders, and the particles that are skipped.
#include <gtest/gtest.h>

#include <cstring>

#include "core/console.h"
#include "core/embedded_images.h"
#include "core/random.h"
#include "gfx/graphics_core_fixture.h"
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

}  // namespace
