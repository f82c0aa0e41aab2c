// Shared set-up of the camera tests: an empty camera manager and view-camera cache, a room the
// test owns as the running room, and the renderer's view entries recorded.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "layers/camera.h"
#include "layers/view_cameras.h"
#include "script/script_fixture.h"
#include "script/world_services.h"
#include "world/room.h"

namespace cameratest {

// Holds both directions of the fake renderer. The vectors collect what the camera code sends, in
// call order, while the remaining fields are the answers it gets when it asks for sizes. A test
// can change those answers before it runs the code.
struct Recorded {
    std::vector<std::vector<float>> areas;      // every area handed on (view areas too)
    std::vector<std::vector<float>> viewAreas;  // the areas stored as the current view area
    std::vector<std::pair<int, int>> screenSizes;
    int windowW = 640, windowH = 480;
    // Returned by GetAppSurfaceSize, which fills in the size either way.
    bool hasSurface = true;
    int surfaceW = 640, surfaceH = 480;
    // Left, top, right and bottom edges, not a width and height.
    int rect[4] = {0, 0, 640, 480};
};
// The recording lambdas capture nothing and reach the running test's record through this pointer.
// It is null between tests.
inline Recorded* g_recorded = nullptr;

class CameraTest : public script_test::ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        g_recorded = &rec;
        g_CameraManager.Clear();
        // One empty slot, so each test starts from the same camera list whatever ran before.
        g_CameraManager.cameras.assign(1, nullptr);
        g_DefaultCameraId = -1;
        Room_ClearViewCameraCache();
        Room_ResetGUISettings();
        g_ViewRenderer.SetVisibleArea = [](float x, float y, float w, float h, float a) {
            g_recorded->areas.push_back({x, y, w, h, a});
        };
        // Stored in both lists, so areas keeps the order of the two kinds of call relative to each
        // other.
        g_ViewRenderer.SetViewArea = [](float x, float y, float w, float h, float a) {
            g_recorded->viewAreas.push_back({x, y, w, h, a});
            g_recorded->areas.push_back({x, y, w, h, a});
        };
        g_ViewRenderer.SetScreenSize = [](int w, int h) { g_recorded->screenSizes.push_back({w, h}); };
        g_ViewRenderer.GetWindowSize = [](int* w, int* h) {
            *w = g_recorded->windowW;
            *h = g_recorded->windowH;
        };
        g_ViewRenderer.GetAppSurfaceSize = [](int* w, int* h) {
            *w = g_recorded->surfaceW;
            *h = g_recorded->surfaceH;
            return g_recorded->hasSurface;
        };
        g_ViewRenderer.GetAppSurfaceRect = [](int* l, int* t, int* r, int* b) {
            *l = g_recorded->rect[0];
            *t = g_recorded->rect[1];
            *r = g_recorded->rect[2];
            *b = g_recorded->rect[3];
        };
        room.width = 1000;
        room.height = 1000;
        // The room is a member of the fixture, so TearDown clears this pointer before the room is
        // destroyed.
        g_RunRoom = &room;
    }
    void TearDown() override {
        g_RunRoom = nullptr;
        g_CameraManager.Clear();
        g_CameraManager.cameras.assign(1, nullptr);
        g_DefaultCameraId = -1;
        Room_ClearViewCameraCache();
        Room_ResetGUISettings();
        // The recording entries go before g_recorded is cleared, because they dereference it
        // without a check.
        g_ViewRenderer = ViewRenderer{};
        g_recorded = nullptr;
        ScriptTest::TearDown();
    }

    Recorded rec;
    CRoom room;
};

}  // namespace cameratest
