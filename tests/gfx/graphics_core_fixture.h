// Test fixture: the graphics core started on the recording null device (null platform
// window), with the vertices of each draw readable back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/memory_manager.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "gfx/colour.h"
#include "platform/platform.h"
#include "world/run_state.h"

// The back end keeps its matrix table across devices: tests that started the core leave it as
// the process starts.
inline void ResetBackEndMatrices() {
    Matrix44 identity;
    identity.SetIdentity();
    for (int i = kMatrixView; i <= kMatrixWorld; ++i) GR_D3D_SetMatrixNoFlush(i, identity.m);
}

struct CoreVertex {
    float x, y;
    uint32_t colour;
};

class NullCoreTest : public ::testing::Test {
protected:
    static inline NullGpuControl* s_control = nullptr;
    static std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(s_control, w, h); }

    void SetUp() override {
        savedState = g_GPUState;
        Platform_Install(Platform_CreateNull());
        Platform_Get()->Init();
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, 640, 480}, 0));
        s_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_Init(640, 480, 0));
        ASSERT_TRUE(Start_Frame());
        control.calls.clear();
    }
    void TearDown() override {
        End_Frame(false);
        // The registry's slot records live until the table is cleared, as at engine shutdown.
        Texture_FreeAll();
        GR_Shutdown();
        ResetBackEndMatrices();
        GR_D3D_SetDeviceFactory(nullptr);
        GR_D3D_InitStateStore();
        GR_WorldStackClear();
        GR_SetDrawDepth(0);
        g_GPUState = savedState;
        Platform_Install(nullptr);
    }

    // The draws since the last call: "kind count" each.
    std::vector<std::string> Draws() {
        GR_D3D_FlushVertices();
        std::vector<std::string> out;
        for (const std::string& c : control.calls) {
            if (c.rfind("Draw ", 0) != 0) continue;
            const size_t count = c.find(" count ");
            out.push_back(c.substr(5, c.find(' ', 5) - 5) + " " +
                          c.substr(count + 7, c.find(' ', count + 7) - count - 7));
        }
        control.calls.clear();
        return out;
    }
    // The vertices of the last draw, for the 16- or 24-byte layout.
    std::vector<CoreVertex> LastVertices(int stride) {
        std::vector<CoreVertex> out;
        const std::vector<uint8_t>& b = control.lastDrawBytes;
        for (size_t at = 0; at + static_cast<size_t>(stride) <= b.size(); at += static_cast<size_t>(stride)) {
            CoreVertex v;
            if (stride == 16) {
                std::memcpy(&v.x, &b[at], 4);
                std::memcpy(&v.y, &b[at + 4], 4);
                std::memcpy(&v.colour, &b[at + 12], 4);
            } else {
                std::memcpy(&v.colour, &b[at + 8], 4);
                std::memcpy(&v.x, &b[at + 12], 4);
                std::memcpy(&v.y, &b[at + 16], 4);
            }
            out.push_back(v);
        }
        return out;
    }

    NullGpuControl control;
    GPUState savedState;
};

// The graphics core on the offscreen GL driver (a hidden SDL window of w x h), a frame begun
// and the screen cleared to opaque black, the draw colour white and opaque.
inline void StartOffscreenCore(int w, int h) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    Platform_Install(Platform_CreateSDL());
    ASSERT_TRUE(Platform_Get()->Init());
    ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, w, h}, kWindowHidden));
    ASSERT_TRUE(GR_D3D_Init(w, h, 0));
    ASSERT_TRUE(GR_D3D_DeviceReady());
    GR_InitCircleTables();
    ASSERT_TRUE(Start_Frame());
    GR_Clear(0xFF000000u);
    g_DrawAlpha = 255;
    GR_SetColour(0xFFFFFF);
}

// Undoes StartOffscreenCore: targets reset, the frame ended, every texture freed (the registry
// slots surfaces took), the core shut and the back end's tables as the process starts.
inline void StopOffscreenCore(const GPUState& savedState) {
    while (Surface_StackDepth() > 0) Surface_ResetTarget();
    End_Frame(false);
    Texture_FreeAll();
    GR_Shutdown();
    ResetBackEndMatrices();
    GR_D3D_InitStateStore();
    g_GPUState = savedState;
    g_DrawColour = 0xFF000000u;
    Platform_Install(nullptr);
}

// A read-back waits for every draw before it, so the vertex ring's buffers may be refilled from
// the start as in a later frame: without this, a test that draws case after case in one frame
// keeps a ring as large as all its cases' vertices together (gigabytes for the tiled tables).
inline void EndFrameAfterRead() { GR_D3D_EndVertexFrame(); }

// The screen target's w x h pixels (red in the low byte), the batch drawn first.
inline std::vector<uint32_t> ReadScreen(int w, int h) {
    GR_D3D_FlushVertices();
    uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, w, h);
    std::vector<uint32_t> out(block, block + static_cast<size_t>(w) * static_cast<size_t>(h));
    tw_free(block);
    EndFrameAfterRead();
    return out;
}

// The w x h pixels of a surface that is the current target (red in the low byte), the batch
// drawn first and the target reset; none when the reset or the read fails.
inline std::vector<uint32_t> SurfacePixels(int surface, int w, int h) {
    std::vector<uint32_t> px;
    GR_D3D_FlushVertices();
    if (!Surface_ResetTarget()) return px;
    TBitmap* back = Surface_GetPixels(surface, 0, 0, w, h);
    if (!back) return px;
    px.reserve(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = nullptr;
        back->Lock(y, &row, nullptr);
        for (int x = 0; x < w; ++x)
            px.push_back(row[x * 4] | row[x * 4 + 1] << 8 | row[x * 4 + 2] << 16 | uint32_t(row[x * 4 + 3]) << 24);
        back->Unlock();
    }
    delete back;
    EndFrameAfterRead();
    return px;
}

inline std::vector<uint32_t> SurfacePixels(int surface, int side) { return SurfacePixels(surface, side, side); }

// The same, the surface freed after whatever the read gave.
inline std::vector<uint32_t> FreedSurfacePixels(int surface, int w, int h) {
    std::vector<uint32_t> px = SurfacePixels(surface, w, h);
    Surface_Free(surface, true);
    return px;
}

// What a draw left: with a target surface, its `side` x `side` pixels (the surface freed after);
// with none (-1), the w x h screen's.
inline std::vector<uint32_t> DrawnPixels(int surface, int side, int w, int h) {
    if (surface < 0) return ReadScreen(w, h);
    return FreedSurfacePixels(surface, side, side);
}
