// Clears over part of a target on the recording device: the quad they draw instead of a
// device clear leaves behind only the states it changed to be sent again.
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
        int cull;         // culling in force around the clear (the clear turns it off)
        int rasterSends;  // raster states sent again before the next draw
    };
    const Case cases[] = {
        {"colour and depth", kClearColour | kClearDepth, 0, 0},
        {"depth only", kClearDepth, 0, 0},
        {"colour, culling on", kClearColour, 2, 1},
    };
    GR_D3D_MarkDirty(kDirtyAll);  // every group is sent once, so each has a value before the clears
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GR_D3D_SetViewport(0, 0, 640, 480);
        GR_D3D_SetRenderState(8, c.cull);
        GR_DrawRectangle(10, 10, 20, 20, false);
        GR_D3D_FlushVertices();
        GR_D3D_SetViewport(0, 0, 320, 240);
        const size_t start = control.calls.size();
        GR_D3D_Clear(0xFF102030u, 1.0f, 0, c.flags);
        GR_DrawRectangle(10, 10, 20, 20, false);
        GR_D3D_FlushVertices();
        const std::vector<std::string>& calls = control.calls;
        std::vector<size_t> draws;
        for (size_t i = start; i < calls.size(); ++i)
            if (calls[i].rfind("Draw ", 0) == 0) draws.push_back(i);
        ASSERT_EQ(draws.size(), 2u) << "the clear's quad and the rectangle";
        // Between the quad and the rectangle: the states the clear changed come back, nothing
        // else is sent but stage 0's sampler, as the rectangle's texture takes the stage back
        // from the quad's none.
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetSampler"), 1);
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetSampler 0 "), 1);
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetUniforms vertex 1"), 0);
        EXPECT_EQ(CountStarting(calls, draws[0], draws[1], "SetRaster"), c.rasterSends);
        for (const char* group : {"SetBlend", "SetDepthStencil", "SetRaster"})
            EXPECT_EQ(LastStarting(calls, draws[1], group), LastStarting(calls, start, group))
                << group << " is as before the clear";
    }
}

}  // namespace
