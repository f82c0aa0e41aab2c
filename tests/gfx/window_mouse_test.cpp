// Window colour, cursor kinds, view records, the application surface's placement and the
// mappings between window and room through a view, on the recording device.
#include <gtest/gtest.h>

#include "gfx/texture_registry.h"
#include "gfx/frame_view.h"
#include "gfx/game_window.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/surfaces.h"
#include "gfx/window_mouse.h"
#include "graphics_core_fixture.h"
#include "platform/platform.h"

namespace {

NullGpuControl* g_control = nullptr;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

class WindowMouseTest : public ::testing::Test {
protected:
    void Start(int w, int h, unsigned flags) {
        saved = g_GPUState;
        Platform_Install(Platform_CreateNull());
        Platform_Get()->Init();
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, w, h}, 0));
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_Init(w, h, flags));
    }
    void TearDown() override {
        Window_ResetViews();
        g_WindowShellHooks = WindowShellHooks{};
        Texture_FreeAll();  // the registry slots the application surface took
        GR_Shutdown();
        ResetBackEndMatrices();
        GR_D3D_InitStateStore();
        GR_D3D_SetDeviceFactory(nullptr);
        g_GPUState = saved;
        Platform_Install(nullptr);
    }
    NullGpuControl control;
    GPUState saved;
};

TEST_F(WindowMouseTest, ColourCursorAndViewRecords) {
    Start(64, 64, 0);
    Window_SetColour(0x12345678);
    EXPECT_EQ(GR_GetWindowColour(), 0x345678);
    static std::vector<int> shown;
    shown.clear();
    g_WindowShellHooks.showCursorKind = [](int kind) { shown.push_back(kind); };
    struct Case {
        int cursor, kind;
    } cases[] = {{0, 0}, {-2, 0}, {-1, 1}, {-5, 1}, {-3, 2}, {-12, 10}, {-21, 10}, {-15, 11}, {-19, 12}, {-22, 14},
                 {-20, -1}, {5, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Window_SetCursor(c.cursor), c.kind >= 0) << c.cursor;
        EXPECT_EQ(Window_GetCursor(), c.cursor);
        EXPECT_EQ(Window_CursorKind(c.cursor), c.kind);
    }
    EXPECT_EQ(shown.size(), 10u) << "constants outside the table change no cursor";
    Window_RegisterView(3, 0, 0, 10, 10, 0, 0, 10, 10, 0, 0, -1);
    Window_RegisterView(3, 0, 0, 20, 10, 0, 0, 10, 10, 0, 0, -1);
    Window_RegisterView(32, 0, 0, 20, 10, 0, 0, 10, 10, 0, 0, -1);
    EXPECT_EQ(Window_ActiveViewCount(), 1);
    EXPECT_EQ(Window_GetView(3)->portW, 20);
    Window_UnregisterView(3);
    Window_UnregisterView(3);
    EXPECT_EQ(Window_ActiveViewCount(), 0);
}

TEST_F(WindowMouseTest, ApplicationSurfaceIsPlacedKeepingItsAspect) {
    Start(1280, 800, kInitKeepAspect);
    g_ApplicationSurface = Surface_Create(2, 2, -1);
    ASSERT_EQ(Surface_Create(640, 480, g_ApplicationSurface), g_ApplicationSurface);
    struct Case {
        bool inUse;
        int left, top, right, bottom;
    } cases[] = {{true, 106, 0, 1172, 800}, {false, 0, 0, 1280, 800}};
    for (const Case& c : cases) {
        g_AppSurfaceInUse = c.inUse;
        int l, t, r, b;
        Window_GetAppSurfaceRect(&l, &t, &r, &b);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(t, c.top);
        EXPECT_EQ(r, c.right);
        EXPECT_EQ(b, c.bottom);
    }
    g_AppSurfaceInUse = true;
    ASSERT_TRUE(Surface_Create(800, 400, g_ApplicationSurface) >= 0);
    int l, t, r, b;
    Window_GetAppSurfaceRect(&l, &t, &r, &b);
    EXPECT_EQ(t, 80) << "letterboxed vertically";
    EXPECT_EQ(b, 720);
    Surface_FreeAll();
}

TEST_F(WindowMouseTest, WindowAndRoomMapThroughAViewBothWays) {
    Start(640, 480, 0);
    g_ApplicationSurface = Surface_Create(2, 2, -1);
    ASSERT_EQ(Surface_Create(640, 480, g_ApplicationSurface), g_ApplicationSurface);
    struct Case {
        float angle;
        int winX, winY, roomX, roomY;
    } cases[] = {
        {0, 320, 240, 200, 150},  // port (0,0,640,480) over view (100,100,200,100)
        {0, 0, 0, 100, 100},
        {90, 320, 240, 200, 150},  // the centre stays put whatever the angle
    };
    for (const Case& c : cases) {
        Window_RegisterView(0, 0, 0, 640, 480, 100, 100, 200, 100, c.angle, 0, -1);
        int x = -1, y = -1;
        Window_MouseToView(0, c.winX, c.winY, &x, &y);
        EXPECT_EQ(x, c.roomX) << c.angle;
        EXPECT_EQ(y, c.roomY) << c.angle;
        Window_RoomToView(0, static_cast<float>(c.roomX), static_cast<float>(c.roomY), &x, &y);
        EXPECT_EQ(x, c.winX) << c.angle;
        EXPECT_EQ(y, c.winY) << c.angle;
    }
    int x = 7, y = 7;
    Window_MouseToView(5, 10, 10, &x, &y);
    EXPECT_EQ(x, 7) << "an inactive view writes nothing";
    Window_RoomToView(5, 10.4f, 11.6f, &x, &y);
    EXPECT_EQ(x, 10) << "the room position, rounded, for an unusable view";
    EXPECT_EQ(y, 12);
    Surface_FreeAll();
}

}  // namespace
