// View following and layout, the view-camera cache, the view size at room start and the GUI
// transform.
#include <cmath>
#include <limits>

#include "camera_fixture.h"
#include "core/console.h"
#include "gfx/camera_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/window_mouse.h"
#include "script/instance.h"
#include "world/room_list.h"
#include "world/world_neighbours.h"

namespace {

using namespace cameratest;
using namespace script_test;

// A view of a room without cameras follows its instance (given by id).
TEST_F(CameraTest, ViewsFollowTheirInstances) {
    struct Case {
        const char* what;
        int roomWidth;
        float wview;
        int hborder, hspeed;
        float startX, instanceX;
        float expectX;
    };
    const Case cases[] = {
        {"border beyond half the width keeps the instance centred", 1000, 100, 60, -1, 0, 500, 450},
        {"a room narrower than the view", 300, 400, 32, -1, 0, 200, -100},
        {"hspeed 0 never moves", 1000, 100, 32, 0, 0, 500, 0},
        {"hspeed 5 moves 5", 1000, 100, 32, 5, 0, 500, 5},
        {"inside the borders the view stays", 1000, 100, 10, -1, 400, 450, 400},
    };
    CInstance* inst = CInstance::Create(0, 50, 100011, 0, false);
    inst->instFlags &= ~INSTANCE_BBOX_DIRTY;
    Instance_Map().Insert(100011, inst);
    const bool layers = g_LayersMode;
    g_LayersMode = false;
    room.viewsEnabled = true;
    for (const Case& c : cases) {
        room.width = c.roomWidth;
        inst->x = c.instanceX;
        CRoomView& v = room.views[0];
        v = CRoomView{};
        v.visible = 1;
        v.object = 100011;
        v.wview = c.wview;
        v.hborder = c.hborder;
        v.hspeed = c.hspeed;
        v.xview = c.startX;
        Room_UpdateViews();
        EXPECT_FLOAT_EQ(v.xview, c.expectX) << c.what;
    }
    g_LayersMode = layers;
}

// The view-port scales: application surface (or, without one, the window) over the extent of
// the visible ports, and 1 when views are on but none is visible.
TEST_F(CameraTest, ViewPortScales) {
    struct Case {
        const char* what;
        bool enabled;
        int visible;  // views 0 and 1: bit i visible
        bool surface;  // the application surface exists (640 x 480; the window is 1280 x 720)
        float expectX, expectY;
    };
    const Case cases[] = {
        {"one port of half the surface", true, 1, true, 2.0f, 2.0f},
        {"two ports side by side", true, 3, true, 1.0f, 2.0f},
        {"views on, none visible", true, 0, true, 1.0f, 1.0f},
        {"no surface: one port of a quarter of the window", true, 1, false, 4.0f, 3.0f},
        {"no surface: two ports side by side", true, 3, false, 2.0f, 3.0f},
        {"no surface, views on, none visible", true, 0, false, 1.0f, 1.0f},
    };
    rec.windowW = 1280;
    rec.windowH = 720;
    room.views[0].xport = 0;
    room.views[0].yport = 0;
    room.views[0].wport = 320;
    room.views[0].hport = 240;
    room.views[1].xport = 320;
    room.views[1].yport = 0;
    room.views[1].wport = 320;
    room.views[1].hport = 240;
    for (const Case& c : cases) {
        room.viewsEnabled = c.enabled;
        room.views[0].visible = (c.visible & 1) ? 1 : 0;
        room.views[1].visible = (c.visible & 2) ? 1 : 0;
        rec.hasSurface = c.surface;
        g_ViewPortScaleX = g_ViewPortScaleY = 7.0f;
        Room_UpdateViews();
        EXPECT_FLOAT_EQ(g_ViewPortScaleX, c.expectX) << c.what;
        EXPECT_FLOAT_EQ(g_ViewPortScaleY, c.expectY) << c.what;
    }
}

TEST_F(CameraTest, TheViewSizeFollowsTheRoomAtItsStart) {
    struct Case {
        const char* what;
        bool enabled;
        int visible;
        int expectW, expectH;
    };
    const Case cases[] = {
        {"without views the room's size", false, 0, 600, 400},
        {"all views invisible", true, 0, 8, 8},
        {"the ports' extent", true, 3, 600, 300},
    };
    room.width = 600;
    room.height = 400;
    rec.windowW = 100;
    rec.windowH = 100;
    room.views[0].xport = 0;
    room.views[0].wport = 200;
    room.views[0].yport = 0;
    room.views[0].hport = 300;
    room.views[1].xport = 400;
    room.views[1].wport = 200;
    room.views[1].yport = 10;
    room.views[1].hport = 100;
    for (const Case& c : cases) {
        room.viewsEnabled = c.enabled;
        room.views[0].visible = (c.visible & 1) ? 1 : 0;
        room.views[1].visible = (c.visible & 2) ? 1 : 0;
        rec.screenSizes.clear();
        Room_ApplyViewSize();
        ASSERT_EQ(rec.screenSizes.size(), 1u) << c.what;
        EXPECT_EQ(rec.screenSizes[0], std::make_pair(c.expectW, c.expectH)) << c.what;
    }
    // The window already has the size: nothing is asked.
    rec.windowW = 600;
    rec.windowH = 300;
    rec.screenSizes.clear();
    Room_ApplyViewSize();
    EXPECT_TRUE(rec.screenSizes.empty());
}

TEST_F(CameraTest, TheSameViewRectangleTwiceInAFrameHitsTheCache) {
    CCamera* cam = g_CameraManager.CreateCamera();
    Room_SetupViewCamera(10, 20, 320, 240, 0, cam);
    int used = 0;
    for (const ViewCameraCacheEntry& e : g_ViewCameraCache) used += e.stamp != -1;
    EXPECT_EQ(used, 1);
    // Spoil the camera's matrices: a hit copies the cached ones back.
    float zero[16] = {};
    cam->SetViewMat(zero);
    Room_SetupViewCamera(10, 20, 320, 240, 0, cam);
    used = 0;
    for (const ViewCameraCacheEntry& e : g_ViewCameraCache) used += e.stamp != -1;
    EXPECT_EQ(used, 1);
    float eye[3];
    cam->GetPosition(eye);
    EXPECT_NEAR(eye[0], 170, 1e-3);
    EXPECT_NEAR(eye[1], 140, 1e-3);
    // Other rectangles take the free entries, then replace the oldest ones.
    for (int i = 0; i < 20; ++i) Room_SetupViewCamera(static_cast<float>(100 + i), 0, 50, 50, 0, cam);
    used = 0;
    for (const ViewCameraCacheEntry& e : g_ViewCameraCache) used += e.stamp != -1;
    EXPECT_EQ(used, 16);
    EXPECT_FLOAT_EQ(cam->x, 119);  // the camera itself still got its rectangle
}

// The GUI transform: scales and offsets from the GUI size, the window and where the
// application surface is shown.
TEST_F(CameraTest, GUITransform) {
    struct Case {
        const char* what;
        int guiW, guiH;
        bool maximise;
        int windowW, windowH;
        int surfaceW, surfaceH;
        int rect[4];
        float scaleX, scaleY;
    };
    const Case cases[] = {
        // 1280 x 720 letterboxed in 1920 x 1200: shown 1920 x 1080.
        {"letterboxed surface", -1, -1, false, 1920, 1200, 1280, 720, {0, 60, 1920, 1140}, 1.5f, 1.5f},
        {"GUI half the shown size", 960, 540, false, 1920, 1200, 1280, 720, {0, 60, 1920, 1140}, 2.0f, 2.0f},
        {"maximised with its own scales", 100, 100, true, 800, 600, 800, 600, {0, 0, 800, 600}, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        g_GUISettings.width = c.guiW;
        g_GUISettings.height = c.guiH;
        g_GUISettings.maximise = c.maximise;
        rec.windowW = c.windowW;
        rec.windowH = c.windowH;
        rec.surfaceW = c.surfaceW;
        rec.surfaceH = c.surfaceH;
        std::copy(c.rect, c.rect + 4, rec.rect);
        float gui[16], inv[16], sx = 0, sy = 0, ox = 0, oy = 0;
        Room_GetGUITransform(gui, inv, &sx, &sy, &ox, &oy);
        EXPECT_FLOAT_EQ(sx, c.scaleX) << c.what;
        EXPECT_FLOAT_EQ(sy, c.scaleY) << c.what;
        EXPECT_FLOAT_EQ(gui[0], c.scaleX) << c.what;
        EXPECT_FLOAT_EQ(gui[14], 16000) << c.what;
        // The inverse takes a GUI point's window position back to the point.
        const float px = 10, py = 20;
        const float wx = px * sx + ox + static_cast<float>(c.windowW) / 2.0f;
        const float wy = py * sy + oy + static_cast<float>(c.windowH) / 2.0f;
        EXPECT_NEAR(wx * inv[0] + inv[12], px, 1e-3) << c.what;
        EXPECT_NEAR(wy * inv[5] + inv[13], py, 1e-3) << c.what;
    }
    // The bounds of the GUI events: the letterboxed case spans the window in GUI units.
    g_GUISettings = GUISettings{};
    rec.windowW = 1920;
    rec.windowH = 1200;
    rec.surfaceW = 1280;
    rec.surfaceH = 720;
    int rect[4] = {0, 60, 1920, 1140};
    std::copy(rect, rect + 4, rec.rect);
    Room_UpdateGUIBounds();
    EXPECT_EQ(g_GUIBounds[0], 0);
    EXPECT_EQ(g_GUIBounds[1], -40);
    EXPECT_EQ(g_GUIBounds[2], 1280);
    EXPECT_EQ(g_GUIBounds[3], 760);
}

// The bounds of the GUI events are whole numbers a draw can take: whatever scale or offset a
// game sets, each bound stays within an int's range (a scale or offset that is no number is
// taken as the one a maximised GUI starts with).
TEST_F(CameraTest, GUIBoundsKeepToAnIntsRangeWhateverTheScaleOrOffset) {
    constexpr float kNotSet = 2147483648.0f, kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr double kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    struct Case {
        const char* what;
        float scaleX, scaleY, offsetX, offsetY;
        double bounds[4];
    };
    const Case cases[] = {
        {"the defaults", 1, 1, kNotSet, kNotSet, {0, 0, 800, 600}},
        {"scales that are no number", kNaN, kNaN, kNotSet, kNotSet, {0, 0, 800, 600}},
        {"offsets that are no number", 1, 1, kNaN, kNaN, {0, 0, 800, 600}},
        {"offsets of 10 and 20", 1, 1, 10, 20, {-10, -20, 790, 580}},
        {"scales of zero", 0, 0, 10, 20, {kMin, kMin, kMax, kMax}},
        {"scales of zero with no offset", 0, 0, kNotSet, kNotSet, {0, 0, kMax, kMax}},
        {"scales too small for the window", 1e-30f, 1e-30f, kNotSet, kNotSet, {0, 0, kMax, kMax}},
        {"negative scales too small", -1e-30f, -1e-30f, 10, 20, {kMax, kMax, kMin, kMin}},
        {"huge scales", 1e30f, 1e30f, 10, 20, {-1, -1, 1, 1}},
        {"infinite scales", kInf, kInf, kNotSet, kNotSet, {0, 0, 0, 0}},
        {"huge offsets", 1, 1, 1e30f, -1e30f, {kMin, kMax, kMin, kMax}},
        {"infinite offsets", 1, 1, -kInf, kInf, {kMax, kMin, kMax, kMin}},
        {"scales and offsets that are no number", kNaN, kNaN, kNaN, kNaN, {0, 0, 800, 600}},
    };
    for (const Case& c : cases) {
        g_GUISettings = GUISettings{};
        g_GUISettings.maximise = true;
        g_GUISettings.scaleX = c.scaleX;
        g_GUISettings.scaleY = c.scaleY;
        g_GUISettings.offsetX = c.offsetX;
        g_GUISettings.offsetY = c.offsetY;
        rec.windowW = 800;
        rec.windowH = 600;
        int rect[4] = {0, 0, 800, 600};
        std::copy(rect, rect + 4, rec.rect);
        rec.areas.clear();
        Room_UpdateGUIBounds();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(g_GUIBounds[i], static_cast<float>(c.bounds[i])) << c.what << ", bound " << i;
        ASSERT_FALSE(rec.areas.empty()) << c.what;
        for (float v : rec.areas.back()) EXPECT_FALSE(std::isnan(v)) << c.what << ": the visible area";
    }
}

TEST_F(CameraTest, TranslationMatrix) {
    float m[16];
    Matrix_BuildTranslation(m, 1, 2, 3);
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], expected[i]) << i;
}

TEST_F(CameraTest, InstallingTheNeighboursHandsTheCoreTheCamerasAndTheViewEntries) {
    const WorldNeighbours savedNeighbours = g_WorldNeighbours;
    Layers_InstallWorldNeighbours();
    // The view entries reach the graphics core, none left to be skipped.
    struct Entry {
        const char* what;
        bool installed;
    } entries[] = {
        {"view area", g_ViewRenderer.SetViewArea == GR_SetCurrentViewArea},
        {"visible area", g_ViewRenderer.SetVisibleArea == GR_SetVisibleArea},
        {"screen size", g_ViewRenderer.SetScreenSize == GR_SetScreenSize},
        {"viewport", g_ViewRenderer.SetViewport == GR_SetViewport},
        {"window size", g_ViewRenderer.GetWindowSize != nullptr},
        {"surface size", g_ViewRenderer.GetAppSurfaceSize != nullptr},
        {"surface rect", g_ViewRenderer.GetAppSurfaceRect != nullptr},
        {"register view", g_ViewRenderer.RegisterView != nullptr},
        {"unregister view", g_ViewRenderer.UnregisterView != nullptr},
        {"cull", g_ViewRenderer.InvalidateCull == GR_InvalidateCullBounds},
    };
    for (const Entry& e : entries) EXPECT_TRUE(e.installed) << e.what;
    g_ViewRenderer.RegisterView(2, 1, 2, 30, 40, 5, 6, 70, 80, 0, -1, -1);
    const WindowView* view = Window_GetView(2);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewW, 70);
    g_ViewRenderer.UnregisterView(2);
    Window_ResetViews();
    g_ViewRenderer = ViewRenderer{};

    EXPECT_EQ(Camera_Active(), -1);
    CCamera* cam = g_CameraManager.CreateCamera();
    g_CameraManager.active = cam;
    EXPECT_EQ(Camera_Active(), cam->id);
    g_CameraHooks.setupViewCamera(cam->id, 10, 20, 300, 200, 0);
    float x = 0, y = 0, w = 0, h = 0, angle = 1;
    ASSERT_TRUE(g_CameraHooks.getCameraView(cam->id, &x, &y, &w, &h, &angle));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(angle, 0);
    float vp[16], inverse[16];
    ASSERT_TRUE(g_CameraHooks.getViewProjection(cam->id, vp, inverse));
    // Boundary and view events map through the same inverse.
    float eventsInverse[16];
    ASSERT_TRUE(g_WorldNeighbours.Camera_GetInvViewProj(cam->id, eventsInverse));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(eventsInverse[i], inverse[i]) << i;
    EXPECT_FALSE(g_WorldNeighbours.Camera_GetInvViewProj(cam->id + 100, eventsInverse)) << "no such camera";
    EXPECT_FALSE(g_CameraHooks.getCameraView(cam->id + 100, &x, &y, &w, &h, &angle)) << "no such camera";
    g_GUIEventsRunning = true;
    EXPECT_TRUE(g_CameraHooks.inGUI());
    g_GUIEventsRunning = false;
    g_CameraManager.active = nullptr;
    g_CameraHooks = CameraHooks{};
    g_WorldNeighbours = savedNeighbours;
}

// The view events read a camera whose view changed since its matrices were built only after
// its update: a camera following an instance looks at the instance, not where it was.
TEST_F(CameraTest, ViewEventsUpdateADirtyCameraBeforeReadingItsInverse) {
    const WorldNeighbours savedNeighbours = g_WorldNeighbours;
    Layers_InstallWorldNeighbours();
    CInstance* inst = CInstance::Create(600, 50, 100012, 0, false);
    inst->instFlags &= ~INSTANCE_BBOX_DIRTY;
    Instance_Map().Insert(100012, inst);
    CCamera* cam = g_CameraManager.CreateCamera();
    cam->SetViewWidth(100);
    cam->SetViewHeight(100);
    cam->SetViewBorderX(10);
    cam->SetViewBorderY(10);
    cam->SetViewSpeedX(-1);
    cam->SetViewSpeedY(-1);
    cam->BuildOrthoMatrices(50, 50);
    cam->SetViewTarget(100012);
    cam->MarkViewDirty();
    float inverse[16];
    ASSERT_TRUE(g_WorldNeighbours.Camera_GetInvViewProj(cam->id, inverse));
    // The centre of clip space is the centre of the view: following moved it to x 600 - 90
    // + 50.
    EXPECT_FLOAT_EQ(inverse[12], 560);
    EXPECT_FALSE(cam->IsViewDirty());
    Instance_Map().Remove(100012);
    g_CameraHooks = CameraHooks{};
    g_ViewRenderer = ViewRenderer{};
    g_WorldNeighbours = savedNeighbours;
}

// A duplicated room's view cameras are its own: they lose the room-copy flag, so room ends
// keep them; the source room's cameras are left as they were.
TEST_F(CameraTest, DuplicatingARoomClearsTheRoomCopyFlagOfItsViewCameras) {
    const WorldNeighbours savedNeighbours = g_WorldNeighbours;
    Layers_InstallWorldNeighbours();
    CCamera* shown = g_CameraManager.CreateCamera();
    CCamera* other = g_CameraManager.CreateCamera();
    shown->roomCopy = other->roomCopy = true;
    const int source = Room_Add();
    Room_Data(source)->views[3].camera = shown->id;
    const int copy = Room_Duplicate(source);
    ASSERT_GE(copy, 0);
    EXPECT_FALSE(shown->roomCopy);
    EXPECT_TRUE(other->roomCopy) << "not a view camera of the room";
    Room_FreeAll();
    g_CameraHooks = CameraHooks{};
    g_ViewRenderer = ViewRenderer{};
    g_WorldNeighbours = savedNeighbours;
}

}  // namespace
