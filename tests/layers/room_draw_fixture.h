// Shared set-up of the room drawing tests: a written game loaded and started as the world
// tests do, the graphics core on the recording null device, the cameras' neighbours and
// room drawing installed. Native event bodies write "event <tag>" lines into the device's
// call record, so event order and clears, viewports and targets read as one sequence.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/camera_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "gfx/window_mouse.h"
#include "layers/camera.h"
#include "layers/room_draw.h"
#include "layers/view_cameras.h"
#include "platform/platform.h"
#include "script/global_variables.h"
#include "world/world_fixture.h"
#include "world/world_neighbours.h"

namespace roomdrawtest {

inline NullGpuControl* g_control = nullptr;

class RoomDrawTest : public worldtest::WorldTest {
protected:
    static std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

    void SetUp() override {
        WorldTest::SetUp();
        savedNeighbours = g_WorldNeighbours;
        savedState = g_GPUState;
        Platform_Install(Platform_CreateNull());
        Platform_Get()->Init();
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, 640, 480}, 0));
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_Init(640, 480, 0));
        ASSERT_TRUE(Start_Frame());
        g_CameraManager.Clear();
        g_CameraManager.cameras.assign(1, nullptr);
        Layers_InstallWorldNeighbours();
        g_AppSurfaceEnabled = g_AppSurfaceInUse = true;
        g_AppSurfaceSettings = AppSurfaceSettings{};
    }
    void TearDown() override {
        while (Surface_StackDepth() > 0) Surface_ResetTarget();
        // The instance leaves its object's list: before the game's objects go.
        Room_FreeLayerScriptInstance();
        WorldTest::TearDown();
        g_LayerWalk = LayerWalk{};
        g_LayerForceDrawDepth = false;
        g_RoomDrawNeighbours = RoomDrawNeighbours{};
        g_LayersMode = false;
        Camera_FreeAll();
        g_CameraManager.cameras.assign(1, nullptr);
        g_DefaultCameraId = -1;
        Surface_FreeAll();
        Texture_FreeAll();
        End_Frame(false);
        GR_Shutdown();
        Matrix44 identity;
        identity.SetIdentity();
        for (int i = kMatrixView; i <= kMatrixWorld; ++i) GR_D3D_SetMatrixNoFlush(i, identity.m);
        GR_D3D_SetDeviceFactory(nullptr);
        GR_D3D_InitStateStore();
        GR_WorldStackClear();
        GR_SetDrawDepth(0);
        g_GPUState = savedState;
        g_WorldNeighbours = savedNeighbours;
        g_CameraHooks = CameraHooks{};
        g_ViewRenderer = ViewRenderer{};
        g_AppSurfaceEnabled = g_AppSurfaceInUse = true;
        g_AppSurfaceSettings = AppSurfaceSettings{};
        g_WorldSettings.viewCurrent = 0;
        g_GameGlobals.cursorSprite = -1;
        Platform_Install(nullptr);
        g_control = nullptr;
    }

    // Loads a game of one room with the objects and starts it.
    void Play(const pwtest::RoomDef& room, const std::vector<pwtest::ObjectDef>& objects,
              const std::function<void(pwtest::GameDataWriter&)>& more = {}) {
        pwtest::GameDataWriter w;
        if (more) more(w);
        for (const pwtest::ObjectDef& o : objects) w.AddObject(o);
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 100100;
        Load(w);
        StartGame();
    }
    // A body that marks "event <tag>@<view_current>" in the call record.
    void Mark(int object, int type, int subtype, const std::string& tag) {
        On(object, type, subtype, [tag](CInstance*) {
            g_control->calls.push_back("event " + tag + "@" + std::to_string(g_WorldSettings.viewCurrent));
        });
    }
    // The recorded lines that start with one of the prefixes, in order; the record is emptied.
    std::vector<std::string> Calls(const std::vector<std::string>& prefixes) {
        GR_D3D_FlushVertices();
        std::vector<std::string> out;
        for (const std::string& c : control.calls)
            for (const std::string& p : prefixes)
                if (c.rfind(p, 0) == 0) {
                    out.push_back(c);
                    break;
                }
        control.calls.clear();
        return out;
    }

    NullGpuControl control;
    GPUState savedState;
    WorldNeighbours savedNeighbours;
};

}  // namespace roomdrawtest
