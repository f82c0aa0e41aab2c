// The view area, visible area and cull bounds, draw depth, screen size, the frame end
// without a present, the world-matrix stack and inversion, on the recording device.
#include <cmath>

#include "core/matrix.h"
#include "graphics_core_fixture.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_pacing.h"
#include "script/world_services.h"

namespace {

using FrameViewTest = NullCoreTest;

TEST_F(FrameViewTest, VisibleAreaOfAViewWithAndWithoutRotation) {
    struct Case {
        float x, y, w, h, angle;
        AreaRect want;
    } cases[] = {
        {0, 0, 640, 480, 0, {-0.999f, -0.999f, 640.999f, 480.999f}},
        {0, 0, 640, 480, 90, {80, -80, 560, 560}},
        {0, 0, 640, 480, 0.0009f, {-0.999f, -0.999f, 640.999f, 480.999f}},
        {100, 50, 200, 100, 180, {100, 50, 300, 150}},
    };
    for (const Case& c : cases) {
        GR_SetViewArea2D(c.x, c.y, c.w, c.h, c.angle);
        EXPECT_NEAR(g_VisibleArea.left, c.want.left, 1e-3) << c.angle;
        EXPECT_NEAR(g_VisibleArea.top, c.want.top, 1e-3) << c.angle;
        EXPECT_NEAR(g_VisibleArea.right, c.want.right, 1e-3) << c.angle;
        EXPECT_NEAR(g_VisibleArea.bottom, c.want.bottom, 1e-3) << c.angle;
        EXPECT_EQ(g_ViewArea.angle, c.angle);
    }
}

TEST_F(FrameViewTest, ViewMatricesMapTheViewOntoClipSpaceWithYDown) {
    GR_SetViewArea2D(100, 50, 200, 100, 0);
    float view[16], projection[16], vp[16];
    GR_D3D_GetMatrix(kMatrixView, view);
    GR_D3D_GetMatrix(kMatrixProjection, projection);
    GR_D3D_GetMatrix(kMatrixWorldViewProj, vp);
    struct Case {
        float x, y, cx, cy;
    } cases[] = {{100, 50, -1, 1}, {300, 150, 1, -1}, {200, 100, 0, 0}};
    for (const Case& c : cases) {
        const float px = c.x * vp[0] + c.y * vp[4] + vp[12];
        const float py = c.x * vp[1] + c.y * vp[5] + vp[13];
        const float pw = c.x * vp[3] + c.y * vp[7] + vp[15];
        EXPECT_NEAR(px / pw, c.cx, 1e-5);
        EXPECT_NEAR(py / pw, c.cy, 1e-5);
    }
}

// The cull bounds are the visible world area, kept until what they depend on changes: the
// world matrix, a view or projection set by hand, the viewport. Under matrices that cannot
// be taken back nothing is culled.
TEST_F(FrameViewTest, CullBoundsFollowWorldViewAndProjectionLazily) {
    GR_SetViewport(0, 0, 640, 480);
    GR_SetViewArea2D(0, 0, 640, 480, 0);
    GR_WorldSetTranslation(100, 20, 0);
    EXPECT_TRUE(g_CullBoundsDirty);
    EXPECT_TRUE(GR_UpdateLocalCullBounds());
    EXPECT_FALSE(g_CullBoundsDirty);
    // The viewport a pixel wider each side, taken back through the translation.
    EXPECT_NEAR(g_LocalCullBounds.left, -101, 1e-2);
    EXPECT_NEAR(g_LocalCullBounds.top, -21, 1e-2);
    EXPECT_NEAR(g_LocalCullBounds.right, 541, 1e-2);
    EXPECT_NEAR(g_LocalCullBounds.bottom, 461, 1e-2);
    // A view and projection set by hand move them without marking anything stale.
    GR_WorldSetIdentity();
    EXPECT_TRUE(GR_UpdateLocalCullBounds());
    float view[16], projection[16];
    GR_D3D_GetMatrix(kMatrixView, view);
    GR_D3D_GetMatrix(kMatrixProjection, projection);
    GR_SetProjectionOrtho2D(1000, 1000, 640, 480, 0);
    g_CullBoundsDirty = false;
    EXPECT_TRUE(GR_UpdateLocalCullBounds());
    EXPECT_NEAR(g_LocalCullBounds.left, 999, 1e-2);
    EXPECT_NEAR(g_LocalCullBounds.bottom, 1481, 1e-2);
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    // A script's change of a view variable invalidates through the installed hook.
    ASSERT_NE(g_WorldHooks.invalidateCullBounds, nullptr);
    g_WorldHooks.invalidateCullBounds();
    EXPECT_TRUE(g_CullBoundsDirty);
    GR_WorldSetScaling(0, 0, 0);  // singular: no bounded area, nothing culled
    EXPECT_FALSE(GR_UpdateLocalCullBounds());
    GR_WorldSetIdentity();
    EXPECT_TRUE(GR_UpdateLocalCullBounds());
    EXPECT_NEAR(g_LocalCullBounds.left, -1, 1e-2);
}

// What a tiled draw or a tilemap may cut to: the viewport a pixel wider, taken back through
// world x view x projection. No bounded area under a perspective projection or matrices that
// cannot be taken back: the frame's visible area then, as given.
TEST_F(FrameViewTest, TheVisibleWorldAreaFollowsWorldViewAndProjection) {
    constexpr float kNaN = NAN;
    struct Case {
        const char* what;
        float translate[2], scale;  // the world matrix: scale first, then translation
        float look[2];              // a view and projection set by hand looking from here (NaN: none)
        bool perspective;           // a perspective projection set by hand
        bool bounded;
        float want[4];  // when bounded; else the frame's visible area
    } cases[] = {
        {"the view as set", {0, 0}, 1, {kNaN, 0}, false, true, {-1, -1, 641, 481}},
        {"world moved by 100,20", {100, 20}, 1, {kNaN, 0}, false, true, {-101, -21, 541, 461}},
        {"world scaled by 2", {0, 0}, 2, {kNaN, 0}, false, true, {-0.5f, -0.5f, 320.5f, 240.5f}},
        {"a view set by hand at 1000,1000", {0, 0}, 1, {1000, 1000}, false, true, {999, 999, 1641, 1481}},
        {"a perspective projection", {0, 0}, 1, {kNaN, 0}, true, false, {}},
        {"a world that cannot be taken back", {0, 0}, 0, {kNaN, 0}, false, false, {}},
    };
    for (const Case& c : cases) {
        GR_SetViewport(0, 0, 640, 480);
        GR_SetViewArea2D(0, 0, 640, 480, 0);
        if (!std::isnan(c.look[0])) GR_SetProjectionOrtho2D(c.look[0], c.look[1], 640, 480, 0);
        if (c.perspective) {
            float projection[16];
            Matrix_BuildPerspective(projection, 640, -480, 1, 32000);
            GR_D3D_SetMatrix(kMatrixProjection, projection);
        }
        GR_WorldSetScaling(c.scale, c.scale, c.scale);
        GR_WorldAddTranslation(c.translate[0], c.translate[1], 0);
        const float frame[4] = {g_VisibleArea.left, g_VisibleArea.top, g_VisibleArea.right, g_VisibleArea.bottom};
        const float* want = c.bounded ? c.want : frame;
        float area[4];
        EXPECT_EQ(GR_VisibleWorldArea(area), c.bounded) << c.what;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(area[k], want[k], 1e-2) << c.what << " edge " << k;
        GR_WorldSetIdentity();
    }
}

TEST_F(FrameViewTest, DrawDepthIsClamped) {
    struct Case {
        float in, out;
    } cases[] = {{20000, 16000}, {-20000, -16000}, {12.5f, 12.5f}};
    for (const Case& c : cases) {
        GR_SetDrawDepth(c.in);
        EXPECT_EQ(g_DrawDepth, c.out);
    }
}

TEST_F(FrameViewTest, ScreenSizeIsClampedToTheBackBufferAndSetOnce) {
    control.calls.clear();
    GR_SetScreenSize(1000, 300);
    EXPECT_EQ(g_ScreenWidth, 640);
    EXPECT_EQ(g_ScreenHeight, 300);
    EXPECT_EQ(g_Viewport.w, 640);
    EXPECT_EQ(g_Viewport.h, 300);
    EXPECT_EQ(g_ViewArea.h, 300);
    int viewports = 0;
    for (const std::string& c : control.calls) viewports += c.rfind("SetViewport", 0) == 0;
    EXPECT_EQ(viewports, 1);
    control.calls.clear();
    GR_SetViewArea2D(5, 5, 10, 10, 0);
    GR_SetScreenSize(2000, 300);  // the same effective size: nothing changes
    EXPECT_EQ(g_ViewArea.x, 5);
    for (const std::string& c : control.calls) EXPECT_NE(c.rfind("SetViewport", 0), 0u) << c;
}

TEST_F(FrameViewTest, FrameEndWithoutPresentWaitsAndRecordsNoPresentTime) {
    control.vblankWaits = {500};
    EXPECT_TRUE(End_Frame(false));
    EXPECT_EQ(control.presents, 0);
    EXPECT_EQ(GR_GetPresentTime(), 0);
    ASSERT_TRUE(Start_Frame());
    EXPECT_TRUE(End_Frame(true));
    EXPECT_EQ(control.presents, 1);
    EXPECT_GE(GR_GetPresentTime(), 0);
    ASSERT_TRUE(Start_Frame());
}

TEST_F(FrameViewTest, WorldStackHoldsFiftyOneMatrices) {
    for (int i = 0; i < kWorldStackSize; ++i) {
        GR_WorldSetTranslation(static_cast<float>(i), 0, 0);
        ASSERT_TRUE(GR_WorldStackPush()) << i;
    }
    EXPECT_FALSE(GR_WorldStackPush());
    GR_WorldSetIdentity();
    EXPECT_TRUE(GR_WorldStackTop());
    float x = 0, y = 0, z = 0;
    GR_TransformPoint(&x, &y, &z);
    EXPECT_EQ(x, 50);
    EXPECT_TRUE(GR_WorldStackDiscard());
    g_CullBoundsDirty = false;
    EXPECT_TRUE(GR_WorldStackPop());
    EXPECT_TRUE(g_CullBoundsDirty);
    x = 0;
    GR_TransformPoint(&x, &y, &z);
    EXPECT_EQ(x, 49);
    GR_WorldStackClear();
    EXPECT_TRUE(GR_WorldStackIsEmpty());
    EXPECT_FALSE(GR_WorldStackPop());
    EXPECT_FALSE(GR_WorldStackDiscard());
}

TEST_F(FrameViewTest, WorldOperationsComposeAfterTheExistingTransform) {
    GR_WorldSetScaling(2, 3, 1);
    GR_WorldAddTranslation(10, 20, 0);
    float x = 1, y = 1, z = 0;
    GR_TransformPoint(&x, &y, &z);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 23);
    GR_WorldSetRotationZ(90);
    x = 1, y = 0, z = 0;
    GR_TransformPoint(&x, &y, &z);
    EXPECT_NEAR(std::fabs(y), 1.0f, 1e-6);
    EXPECT_NEAR(x, 0.0f, 1e-6);
}

TEST(MatrixInvertTest, SingularMatricesAreKeptAndReported) {
    Matrix44 zero = {};
    EXPECT_EQ(zero.Invert() & 1, 0);
    for (float v : zero.m) EXPECT_EQ(v, 0.0f);
    Matrix44 m;
    m.SetIdentity();
    m.m[0] = 2, m.m[5] = 4, m.m[12] = 6, m.m[13] = -8;
    ASSERT_EQ(m.Invert() & 1, 1);
    EXPECT_EQ(m.m[0], 0.5f);
    EXPECT_EQ(m.m[5], 0.25f);
    EXPECT_EQ(m.m[12], -3.0f);
    EXPECT_EQ(m.m[13], 2.0f);
}

}  // namespace
