// The view area, visible area and cull bounds, draw depth, screen size, the frame end
// without a present, the world-matrix stack and inversion, on the recording device.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/matrix.h"
#include "graphics_core_fixture.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_pacing.h"
#include "gfx/texture_pages.h"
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
// world x view x projection onto the draw's plane. No bounded area under matrices that flatten
// the plane: the frame's visible area then, as given.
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
        // The view's plane lies 16,000 from its eye: a pixel at the port's edge is 16,000 there.
        {"a perspective projection", {0, 0}, 1, {kNaN, 0}, true, true, {-5135680, -3855760, 5136320, 3856240}},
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
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(area[k], want[k], std::max(1e-2, 1e-6 * std::fabs(want[k]))) << c.what << " edge " << k;
        GR_WorldSetIdentity();
    }
}

// Where a point of the plane z = depth lands in clip space under the matrices set now.
struct ClipPoint {
    double x, y, w;
};
ClipPoint Forward(double x, double y, double depth) {
    float world[16], view[16], projection[16], m[16];
    GR_D3D_GetMatrix(kMatrixWorld, world);
    GR_D3D_GetMatrix(kMatrixView, view);
    GR_D3D_GetMatrix(kMatrixProjection, projection);
    Matrix_Multiply(m, world, view);
    Matrix_Multiply(m, m, projection);
    const double X = x * m[0] + y * m[4] + depth * m[8] + m[12];
    const double Y = x * m[1] + y * m[5] + depth * m[9] + m[13];
    const double W = x * m[3] + y * m[7] + depth * m[11] + m[15];
    return {X / W, Y / W, W};
}

// Under a perspective, a world with no depth or a port far past its target, the area is that of
// the draw's own plane: every point of the plane that projects into the port lies in it, and it
// reaches no further than the points that project within a few pixels of the port.
TEST_F(FrameViewTest, TheVisibleWorldAreaOfADrawsPlaneHoldsWhatProjectsIntoThePort) {
    constexpr float kNaN = NAN;
    enum Set {
        Perspective,
        PerspectiveTurnedX30,
        PerspectiveTurnedX80,
        FlatWorld,
        FlatWorldPerspectiveTurned,
        NoWorld,
        EdgeOn,
        HugePort,
        HugePortShifted,
        PortBeside
    };
    struct Case {
        const char* what;
        Set set;
        float depth;
        bool bounded;
        float want[4];  // NaN: judged by the points projected forward alone
    } cases[] = {
        {"perspective looking from 640 before the view, drawn at 0", Perspective, 0, true, {-1, -1, 641, 481}},
        {"the same, drawn 320 further", Perspective, 320, true, {-161.5f, -121.5f, 801.5f, 601.5f}},
        {"the same, drawn 320 nearer", Perspective, -320, true, {159.5f, 119.5f, 480.5f, 360.5f}},
        {"the same, drawn at the eye's own plane", Perspective, -640, false, {}},
        {"the same, drawn behind the eye", Perspective, -1000, false, {}},
        {"perspective, world tilted 30 about x", PerspectiveTurnedX30, 0, true, {kNaN, kNaN, kNaN, kNaN}},
        {"perspective, world tilted 80 about x: its horizon in view", PerspectiveTurnedX80, 0, false, {}},
        {"world scaled 1/4 with no depth", FlatWorld, 0, true, {-4, -4, 2564, 1924}},
        {"world scaled 1/4 with no depth, turned 30, perspective", FlatWorldPerspectiveTurned, 100, true,
         {kNaN, kNaN, kNaN, kNaN}},
        {"world scaled 0 every way", NoWorld, 0, false, {}},
        {"world scaled 0 down: the plane flattened to a line", EdgeOn, 0, false, {}},
        {"a port of 1,000,000 on a 640 x 480 screen", HugePort, 0, true, {-1, -1, 641, 481}},
        {"the same port from -500,000", HugePortShifted, 0, true, {499999, 499999, 500641, 500481}},
        {"a port beside the screen: the whole port (guard)", PortBeside, 0, true, {-1, -1, 641, 481}},
    };
    for (const Case& c : cases) {
        GR_SetViewport(0, 0, 640, 480);
        GR_SetViewArea2D(0, 0, 640, 480, 0);
        GR_SetDrawDepth(c.depth);
        switch (c.set) {
            case Perspective: GR_SetProjectionPerspective2D(0, 0, 640, 480, 0); break;
            case PerspectiveTurnedX30:
            case PerspectiveTurnedX80:
                GR_SetProjectionPerspective2D(0, 0, 640, 480, 0);
                GR_WorldSetTranslation(-320, -240, 0);
                GR_WorldAddRotationX(c.set == PerspectiveTurnedX30 ? 30 : 80);
                GR_WorldAddTranslation(320, 240, 0);
                break;
            case FlatWorld: GR_WorldSetScaling(0.25f, 0.25f, 0); break;
            case FlatWorldPerspectiveTurned:
                GR_SetProjectionPerspective2D(0, 0, 640, 480, 0);
                GR_WorldSetScaling(0.25f, 0.25f, 0);
                GR_WorldAddRotationZ(30);
                GR_WorldAddTranslation(320, 240, 0);
                break;
            case NoWorld: GR_WorldSetScaling(0, 0, 0); break;
            case EdgeOn: GR_WorldSetScaling(1, 0, 1); break;
            case HugePort:
            case HugePortShifted: {
                const int at = c.set == HugePort ? 0 : -500000;
                GR_SetViewport(at, at, 1000000, 1000000);
                GR_SetViewArea2D(0, 0, 1000000, 1000000, 0);
                break;
            }
            case PortBeside: GR_SetViewport(1000, 1000, 640, 480); break;
        }
        const float frame[4] = {g_VisibleArea.left, g_VisibleArea.top, g_VisibleArea.right, g_VisibleArea.bottom};
        float area[4];
        const bool bounded = GR_VisibleWorldArea(area);
        EXPECT_EQ(bounded, c.bounded) << c.what;
        const float* want = c.bounded ? c.want : frame;
        for (int k = 0; k < 4; ++k) {
            if (!std::isnan(want[k])) {
                EXPECT_NEAR(area[k], want[k], std::max(1e-2, 1e-6 * std::fabs(want[k]))) << c.what << " edge " << k;
            }
        }
        if (bounded && c.bounded && c.set != HugePort && c.set != HugePortShifted && c.set != PortBeside) {
            // A grid over the area and as much again each side, projected forward.
            const double w = double(area[2]) - area[0], h = double(area[3]) - area[1];
            double reach[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            int inside = 0, outside = 0;
            constexpr int kSteps = 240;
            for (int i = 0; i <= kSteps; ++i)
                for (int j = 0; j <= kSteps; ++j) {
                    const double x = area[0] - w + 3 * w * i / kSteps, y = area[1] - h + 3 * h * j / kSteps;
                    const ClipPoint p = Forward(x, y, c.depth);
                    if (!(p.w > 0)) continue;
                    const bool inArea = x >= area[0] && x <= area[2] && y >= area[1] && y <= area[3];
                    if (std::fabs(p.x) < 1 && std::fabs(p.y) < 1 && !inArea) ++outside;
                    if (std::fabs(p.x) <= 1 + 6.0 / 640 && std::fabs(p.y) <= 1 + 6.0 / 480) {
                        ++inside;
                        reach[0] = std::min(reach[0], x), reach[1] = std::min(reach[1], y);
                        reach[2] = std::max(reach[2], x), reach[3] = std::max(reach[3], y);
                    }
                }
            EXPECT_EQ(outside, 0) << c.what << ": points that show outside the area";
            EXPECT_GT(inside, kSteps) << c.what;
            const double step[2] = {3 * w / kSteps, 3 * h / kSteps};
            EXPECT_GE(area[0], reach[0] - step[0]) << c.what;
            EXPECT_GE(area[1], reach[1] - step[1]) << c.what;
            EXPECT_LE(area[2], reach[2] + step[0]) << c.what;
            EXPECT_LE(area[3], reach[3] + step[1]) << c.what;
        }
        GR_WorldSetIdentity();
        GR_SetDrawDepth(0);
    }
}

// A tiled draw lays at most a tile a pixel that can show with a border, never fewer than 2^20:
// a port far past its target reaches the target's pixels only.
TEST_F(FrameViewTest, TheTiledDrawBoundCountsThePixelsTheTargetHolds) {
    const int surface = Surface_Create(2000, 1500, -1);
    ASSERT_GE(surface, 0);
    struct Case {
        const char* what;
        bool onSurface;
        int port[4];
        int64_t most;
    } cases[] = {
        {"the 640 x 480 screen", false, {0, 0, 640, 480}, int64_t{1} << 20},
        {"a port of 1,000,000 on the screen", false, {0, 0, 1000000, 1000000}, int64_t{1} << 20},
        {"a port of 2^31 - 1 from -2^31", false, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, int64_t{1} << 20},
        {"a 2000 x 1500 target", true, {0, 0, 2000, 1500}, 2008 * 1508},
        {"a port of 1,000,000 on it", true, {0, 0, 1000000, 1000000}, 2008 * 1508},
        {"a port of 1,000,000 from -998,500 on it", true, {-998500, -998500, 1000000, 1000000}, 1508 * 1508},
    };
    for (const Case& c : cases) {
        if (c.onSurface) {
            ASSERT_TRUE(Surface_SetTarget(0, surface)) << c.what;
        }
        GR_SetViewport(c.port[0], c.port[1], c.port[2], c.port[3]);
        EXPECT_EQ(TiledDraw_MostTiles(), c.most) << c.what;
        if (c.onSurface) Surface_ResetTarget();
    }
    Surface_Free(surface, true);
    GR_SetViewport(0, 0, 640, 480);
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
