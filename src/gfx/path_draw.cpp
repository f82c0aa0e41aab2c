#include "gfx/path_draw.h"

#include <cmath>
#include <cstdint>

#include "gfx/colour.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_textures.h"
#include "gfx/graphics_builtins.h"
#include "script/arg_readers.h"
#include "script/path.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "world/run_state.h"

namespace {

struct PathVertex {
    float x, y, z;
    uint32_t colour;
};

// A strip longer than one batch can hold would only be refused by the batcher.
constexpr double kMaxVertices = 16777216.0;

GRAPHICS_BUILTIN(F_DrawPath)
{
    (void)result, (void)self, (void)other, (void)argc;
    const int index = TWGI32(args, 0);
    if (!Path_Data(index)) {
        Code_RuntimeError("%s", "Trying to drawn non-existing path.");
        return;
    }
    // Absolute paths are drawn where they stand; x and y are not read. The path is found
    // again after the readers, which may run code that deletes it.
    const bool absolute = TWGB(args, 3);
    const float x = absolute ? 0 : TWGF(args, 1), y = absolute ? 0 : TWGF(args, 2);
    if (const CPath* path = Path_Data(index)) path->Draw(x, y, absolute);
}

}  // namespace

void CPath::Draw(float x, float y, bool absolute) const
{
    float startX = 0, startY = 0, startSpeed = 0;
    GetPosition(0, &startX, &startY, &startSpeed);
    const float dx = absolute ? x : x - startX;
    const float dy = absolute ? y : y - startY;
    // Halves to even, as the rounding mode stands.
    const double n = std::nearbyint(static_cast<double>(GetLength() * 0.25f));
    if (!(n >= 1) || n > kMaxVertices) return;
    const int count = static_cast<int>(n) + (IsClosed() ? 1 : 0);
    auto* v = static_cast<PathVertex*>(GR_D3D_AllocVertices(kPrimLineStrip, GR_D3D_WhiteTexture(), 16, count));
    if (!v) return;
    const float step = 1.0f / static_cast<float>(count);
    float t = 0;
    for (int i = 0; i < count; ++i) {
        float px = 0, py = 0, speed = 0;
        GetPosition(t, &px, &py, &speed);
        v[i] = {px + dx, py + dy, g_DrawDepth, g_DrawColour};
        t += step;
    }
}

void PathDraw_ProvideBuiltins() { Graphics_ProvideBuiltin("draw_path", F_DrawPath); }
