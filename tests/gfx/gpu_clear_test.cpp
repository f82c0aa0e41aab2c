// Clears over part of a target on the recording device: the device's scissored clear where it
// fills the viewport as the quad would, else the quad, which leaves behind only the states it
// changed to be sent again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/gpu_clear.h"
#include "graphics_core_fixture.h"

namespace {

using ClearStatesTest = NullCoreTest;

int CountStarting(const std::vector<std::string>& calls, size_t from, size_t to, const std::string& prefix) {
    int n = 0;
    for (size_t i = from; i < to; ++i) n += calls[i].rfind(prefix, 0) == 0;
    return n;
}

// The last call before `end` that starts with `prefix`, or "".
std::string LastStarting(const std::vector<std::string>& calls, size_t end, const std::string& prefix) {
    for (size_t i = end; i-- > 0;)
        if (calls[i].rfind(prefix, 0) == 0) return calls[i];
    return "";
}

TEST_F(ClearStatesTest, AClearOverPartOfTheTargetSendsAgainOnlyTheStatesItChanged) {
    struct Case {
        const char* name;
        unsigned flags;
        int cull;           // culling in force around the clear (the clear turns it off)
        int minFilter;      // stage 0's minification filter set while the quad holds the stage, or -1
        int rasterSends;    // raster states sent again before the next draw
        int samplerSends;   // stage 0's sampler sent again before the next draw
    };
    const Case cases[] = {
        {"colour and depth", kClearColour | kClearDepth, 0, -1, 0, 0},
        {"depth only", kClearDepth, 0, -1, 0, 0},
        {"colour, culling on", kClearColour, 2, -1, 1, 0},
        {"colour, a filter changed meanwhile", kClearColour, 0, 0, 0, 1},
    };
    GR_D3D_MarkDirty(kDirtyAll);  // every group is sent once, so each has a value before the clears
    // The stencil test keeps the clear a quad (a stencil that always passes and keeps its values).
    GR_D3D_SetRenderState(25, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GR_D3D_SetViewport(0, 0, 640, 480);
        GR_D3D_SetRenderState(8, c.cull);
        GR_D3D_SetSamplerState(0, 1, 1);
        GR_DrawRectangle(10, 10, 20, 20, false);
        GR_D3D_FlushVertices();
        GR_D3D_SetViewport(0, 0, 320, 240);
        const size_t start = control.calls.size();
        GR_D3D_Clear(0xFF102030u, 1.0f, 0, c.flags);
        if (c.minFilter >= 0) GR_D3D_SetSamplerState(0, 1, c.minFilter);
        GR_DrawRectangle(10, 10, 20, 20, false);
        GR_D3D_FlushVertices();
        const std::vector<std::string>& calls = control.calls;
        std::vector<size_t> draws;
        for (size_t i = start; i < calls.size(); ++i)
            if (calls[i].rfind("Draw ", 0) == 0) draws.push_back(i);
        ASSERT_EQ(draws.size(), 2u) << "the clear's quad and the rectangle";
        // Between the quad and the rectangle only the states the clear changed come back; stage
        // 0 takes a texture again after the quad's none, and its sampler goes only when its
        // values changed meanwhile.
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetSampler"), c.samplerSends);
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetSampler 0 "), c.samplerSends);
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetUniforms vertex 1"), 0);
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetRaster"), c.rasterSends);
        for (const char* group : {"SetBlend", "SetDepthStencil", "SetRaster"})
            EXPECT_EQ(LastStarting(calls, draws[1], group), LastStarting(calls, start, group))
                << group << " is as before the clear";
    }
    // The copy to the window sets stage 0's sampler behind the store: it is sent again.
    GR_D3D_PresentScreenTarget();
    const size_t afterCopy = control.calls.size();
    GR_DrawRectangle(10, 10, 20, 20, false);
    GR_D3D_FlushVertices();
    EXPECT_EQ(CountStarting(control.calls, afterCopy, control.calls.size(), "SetSampler 0 "), 1);
}

TEST_F(ClearStatesTest, AClearOverPartOfTheTargetIsTheDevicesOwnUnlessAStateWouldBendTheQuad) {
    struct Case {
        const char* name;
        unsigned state;    // a render state set around the clear, 0 for none
        int value;
        int x, y, w, h;    // the viewport
        unsigned flags;
        const char* clear;  // the device clear expected, or "" for the quad
    };
    const Case cases[] = {
        {"colour and depth", 0, 0, 8, 4, 16, 12, kClearColour | kClearDepth, "ClearViewport colour depth"},
        {"colour", 0, 0, 8, 4, 16, 12, kClearColour, "ClearViewport colour"},
        {"depth", 0, 0, 8, 4, 16, 12, kClearDepth, "ClearViewport depth"},
        {"the whole target", 0, 0, 0, 0, 640, 480, kClearColour | kClearDepth, "Clear colour depth"},
        {"blending on", 12, 1, 8, 4, 16, 12, kClearColour, "ClearViewport colour"},
        {"stencil test on", 25, 1, 8, 4, 16, 12, kClearColour | kClearDepth, ""},
        {"fog on", 13, 1, 8, 4, 16, 12, kClearColour, ""},
        {"wireframe", 2, 2, 8, 4, 16, 12, kClearColour, ""},
        {"points", 2, 1, 8, 4, 16, 12, kClearColour, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GR_D3D_SetViewport(0, 0, 640, 480);
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour | kClearDepth);
        const int saved = GR_D3D_GetRenderState(c.state);
        if (c.state) GR_D3D_SetRenderState(c.state, c.value);
        GR_D3D_SetViewport(c.x, c.y, c.w, c.h);
        control.calls.clear();
        GR_D3D_Clear(0xFF102030u, 1.0f, 0, c.flags);
        int draws = 0, clears = 0;
        std::string clear;
        for (const std::string& call : control.calls) {
            draws += call.rfind("Draw ", 0) == 0;
            if (call.rfind("Clear", 0) == 0) {
                ++clears;
                clear = call;
            }
        }
        EXPECT_EQ(clears, *c.clear ? 1 : 0);
        EXPECT_EQ(clear, c.clear);
        EXPECT_EQ(draws, *c.clear ? 0 : 1);
        if (c.state) GR_D3D_SetRenderState(c.state, saved);
        // The device's clear fills the viewport and nothing else.
        if (*c.clear && (c.flags & kClearColour)) {
            GR_D3D_SetViewport(0, 0, 640, 480);
            uint32_t* px = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, 640, 480);
            ASSERT_NE(px, nullptr);
            for (int y = c.y - 1; y <= c.y + c.h; ++y)
                for (int x = c.x - 1; x <= c.x + c.w; ++x) {
                    if (x < 0 || y < 0 || x >= 640 || y >= 480) continue;
                    const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                    ASSERT_EQ(px[y * 640 + x], inside ? 0xFF102030u : 0xFF000000u) << x << "," << y;
                }
            tw_free(px);
        }
    }
}

}  // namespace
