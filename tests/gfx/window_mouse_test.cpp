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
#include "script/world_services.h"
#include "world/room.h"

namespace {

// NullDevice receives only a width and a height, so the control block the null device records into
// reaches it through this pointer. Start therefore sets it before GR_D3D_Init runs.
NullGpuControl* g_control = nullptr;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

class WindowMouseTest : public ::testing::Test {
protected:
    // Every test in the fixture has to go through Start, directly or from SetUp, because TearDown
    // writes saved back into g_GPUState and uninstalls the platform unconditionally. The copy is
    // taken first, before initialisation can change the global state.
    void Start(int w, int h, unsigned flags) {
        saved = g_GPUState;
        Platform_Install(Platform_CreateNull());
        Platform_Get()->Init();
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, w, h}, 0));
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_Init(w, h, flags));
    }
    // Undoes Start roughly in reverse. Textures go while the device still exists, the state store
    // is reset next, and the saved GPU state is written back after that so the reset cannot
    // overwrite it. The platform goes last, as it was installed first.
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
    // Only the low 24 bits are kept, so 0x12345678 reads back as 0x345678.
    Window_SetColour(0x12345678);
    EXPECT_EQ(GR_GetWindowColour(), 0x345678);
    // Static so that the hook's lambda can reach it without a capture. It outlives the test, hence
    // the clear before use.
    static std::vector<int> shown;
    shown.clear();
    g_WindowShellHooks.showCursorKind = [](int kind) { shown.push_back(kind); };
    struct Case {
        int cursor, kind;
    } cases[] = {{0, 0}, {-2, 0}, {-1, 1}, {-5, 1}, {-3, 2}, {-12, 10}, {-21, 10}, {-15, 11}, {-19, 12}, {-22, 14},
                 {-20, -1}, {5, -1}};
    // A constant outside the table makes the setter return false, yet Window_GetCursor still
    // reports it. Ten of the twelve rows have a kind, which gives the ten hook calls counted
    // below.
    for (const Case& c : cases) {
        EXPECT_EQ(Window_SetCursor(c.cursor), c.kind >= 0) << c.cursor;
        EXPECT_EQ(Window_GetCursor(), c.cursor);
        EXPECT_EQ(Window_CursorKind(c.cursor), c.kind);
    }
    EXPECT_EQ(shown.size(), 10u) << "constants outside the table change no cursor";
    // Registering index 3 again replaces its record (port width 10 becomes 20) and does not add to
    // the count, and index 32 is refused. The second unregister further down must likewise leave
    // the count at 0, not below it.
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
    // Passing an existing id to Surface_Create remakes that surface at the new size under the same
    // id, which the assertion on the next line relies on.
    g_ApplicationSurface = Surface_Create(2, 2, -1);
    ASSERT_EQ(Surface_Create(640, 480, g_ApplicationSurface), g_ApplicationSurface);
    // A 640 x 480 surface in a 1280 x 800 window is limited by height: the scale is 800 / 480, the
    // width about 1066, and the rest is split into side margins of about 106. When the surface is
    // not in use the whole window is the answer.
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
    // 800 x 400 is limited by width instead: 1280 / 800 = 1.6 gives a height of 640, leaving 80
    // above and below.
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
        // The window centre is halfway across the port, so it lands halfway across the view: 100 +
        // 200 / 2 = 200 and 100 + 100 / 2 = 150. Window_RoomToView must then lead back to the same
        // window point.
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

// Two views of a running room, each half of a 640 x 480 window: view 0 over the whole port
// area (room 0..640 x 0..480 at one pixel each), view 1 on top of its right half showing
// room 1000..1160 x 0..240 at half scale.
class RoomViewsTest : public WindowMouseTest {
protected:
    // The base fixture leaves starting to each test; here every test shares one window, surface
    // and room. A surfaceId of -1 marks a view as drawn to the screen, which makes it a candidate
    // for mouse mapping.
    void SetUp() override {
        Start(640, 480, 0);
        g_ApplicationSurface = Surface_Create(2, 2, -1);
        ASSERT_EQ(Surface_Create(640, 480, g_ApplicationSurface), g_ApplicationSurface);
        room.viewsEnabled = 1;
        for (int i = 0; i < 2; ++i) {
            room.views[i].visible = 1;
            room.views[i].surfaceId = -1;
        }
        Window_RegisterView(0, 0, 0, 640, 480, 0, 0, 640, 480, 0, -1, -1);
        Window_RegisterView(1, 320, 0, 320, 480, 1000, 0, 160, 240, 0, -1, -1);
        g_RunRoom = &room;
    }
    // The global pointer is cleared before the room member is destroyed, and the surfaces are
    // freed before the base class shuts the device down.
    void TearDown() override {
        g_RunRoom = nullptr;
        Surface_FreeAll();
        WindowMouseTest::TearDown();
    }
    CRoom room;
};

TEST_F(RoomViewsTest, TheTopmostViewHoldingThePointMapsIt) {
    struct Case {
        int winX, winY;
        int view, roomX, roomY;  // the view whose mapping is returned
    } cases[] = {
        {400, 100, 1, 1040, 50},  // covered by both: view 1's mapping
        {100, 100, 0, 100, 100},  // view 0 only
        {639, 479, 0, 639, 479},  // view 1 maps it to (1160, 240), outside its view: view 0's
    };
    for (const Case& c : cases) {
        int x = -1, y = -1;
        Window_MouseToRoom(c.winX, c.winY, &x, &y);
        EXPECT_EQ(x, c.roomX) << c.winX << "," << c.winY;
        EXPECT_EQ(y, c.roomY) << c.winX << "," << c.winY;
        EXPECT_EQ(Window_FindViewAt(c.winX, c.winY), c.view) << c.winX << "," << c.winY;
    }
    EXPECT_EQ(Window_FindViewAt(400, 100), 1);
    EXPECT_EQ(Window_FindViewAt(100, 100), 0);
    EXPECT_EQ(Window_FindViewAt(639, 479), 0);
}

TEST_F(RoomViewsTest, OutsideEveryViewTheLowestViewsMappingStays) {
    // Only view 1 is left on the whole window; view 0 maps room 0..64 and holds nothing at 600.
    Window_RegisterView(0, 0, 0, 64, 48, 0, 0, 64, 48, 0, -1, -1);
    int x = -1, y = -1;
    // The point lies left of view 1's port, which starts at 320, and beyond view 0's 64 x 48.
    // Window_MouseToRoom still writes a position, while Window_FindViewAt reports that no view
    // holds the point.
    Window_MouseToRoom(200, 400, &x, &y);
    EXPECT_EQ(x, 200) << "view 0's mapping";
    EXPECT_EQ(y, 400);
    EXPECT_EQ(Window_FindViewAt(200, 400), -1);
}

TEST_F(RoomViewsTest, ViewsThatDoNotReachTheScreenAreNoCandidates) {
    struct Case {
        const char* what;
        void (*change)(CRoom& room);
        int roomX;
    } cases[] = {
        {"hidden in the room", [](CRoom& r) { r.views[1].visible = 0; }, 400},
        {"drawn to a surface", [](CRoom& r) { r.views[1].surfaceId = 3; }, 400},
        {"not registered", [](CRoom&) { Window_UnregisterView(1); }, 400},
        {"as registered", [](CRoom&) {}, 1040},
    };
    for (const Case& c : cases) {
        // Each row alters only view 1, so it is put back first, registration included. With view 1
        // out, view 0 maps x one to one and gives 400; with it in, the result is 1040.
        room.views[1].visible = 1;
        room.views[1].surfaceId = -1;
        Window_RegisterView(1, 320, 0, 320, 480, 1000, 0, 160, 240, 0, -1, -1);
        c.change(room);
        int x = -1, y = -1;
        Window_MouseToRoom(400, 100, &x, &y);
        EXPECT_EQ(x, c.roomX) << c.what;
    }
}

TEST_F(RoomViewsTest, WithoutViewsThePositionScalesToTheRoom) {
    for (int i = 0; i < 2; ++i) Window_UnregisterView(static_cast<unsigned>(i));
    // The room is twice as wide and half as high as the 640 x 480 window, so 320 becomes 640 and
    // 240 becomes 120.
    room.width = 1280;
    room.height = 240;
    int x = -1, y = -1;
    Window_MouseToRoom(320, 240, &x, &y);
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 120);
    g_RunRoom = nullptr;
    Window_MouseToRoom(320, 240, &x, &y);
    EXPECT_EQ(x, 320) << "no room: unscaled";
    EXPECT_EQ(y, 240);
    EXPECT_EQ(Window_FindViewAt(320, 240), -1);
}

TEST_F(RoomViewsTest, DeviceMousePositionsAreRoomPositionsWhileARoomRuns) {
    // Device 2 sits at (400, 100), a point view 1 maps to (1040, 50). Other devices report ten
    // times their index, so the zeros expected for 10 and -1 show that those indices are rejected:
    // the hooks would have given 100 and -10.
    g_WindowShellHooks.deviceX = [](int device) { return device == 2 ? 400 : 10 * device; };
    g_WindowShellHooks.deviceY = [](int device) { return device == 2 ? 100 : 10 * device; };
    struct Case {
        int device;
        bool running;
        int x, y;
    } cases[] = {{2, true, 1040, 50}, {2, false, 400, 100}, {9, true, 90, 90}, {10, true, 0, 0}, {-1, true, 0, 0}};
    for (const Case& c : cases) {
        g_RunRoom = c.running ? &room : nullptr;
        EXPECT_EQ(Window_GetDeviceMouseX(c.device), c.x) << c.device << " " << c.running;
        EXPECT_EQ(Window_GetDeviceMouseY(c.device), c.y) << c.device << " " << c.running;
    }
    g_WindowShellHooks.deviceX = [](int) { return 400; };
    g_WindowShellHooks.deviceY = [](int) { return 100; };
    // The view is named here, so being topmost does not matter: the same point gives 400 through
    // view 0 and 1040 through view 1.
    EXPECT_EQ(Window_GetViewMouseX(0), 400);
    EXPECT_EQ(Window_GetViewMouseX(1), 1040);
    EXPECT_EQ(Window_GetViewMouseY(1), 50);
    EXPECT_EQ(Window_GetViewMouseX(5), 0) << "a view that cannot map";
}

TEST_F(RoomViewsTest, TheMouseIsPutOverARoomPositionThroughAView) {
    g_WindowShellHooks.isActive = [] { return true; };
    NullPlatformState& p = *NullPlatform_State();
    // The inverse of the mouse mapping: 320 + (1040 - 1000) * 2 = 400 and 50 * 2 = 100. The first
    // active view is view 0, which is one to one, so (30, 40) stays as it is.
    Window_SetMouseInView(1, 1040, 50);
    EXPECT_EQ(p.mouseX, 400);
    EXPECT_EQ(p.mouseY, 100);
    Window_SetMouseInFirstView(30, 40);
    EXPECT_EQ(p.mouseX, 30);
    EXPECT_EQ(p.mouseY, 40);
    // The position left by the previous call serves as the marker: neither an inactive view nor an
    // empty set of views may move the mouse from x = 30.
    Window_SetMouseInView(7, 1, 1);
    EXPECT_EQ(p.mouseX, 30) << "an inactive view moves nothing";
    Window_ResetViews();
    Window_SetMouseInFirstView(1, 1);
    EXPECT_EQ(p.mouseX, 30) << "no active view";
}

}  // namespace
