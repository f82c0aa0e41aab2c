// The cells a tiled draw lays from the pixels of a plane near its horizon
// (`TiledDraw_LayCellsAtPixels`), on the maps the 2-D perspective projection gives a plane
// tilted about x through the target's middle: argument 0 a 64 x 64 target tilted 63.5 (the far
// row a fraction of a pixel from the horizon), 1 a 2048 x 64 target tilted 89.9 (every row near
// it), 2 the same turned 30 in the plane and tilted 89, 3 to 6 square targets of 1024 and 2048
// tilted 60 and 89.9 (the rows' shares of a bound far larger than 2^20, and the far rows a few
// of many), 7 a 512 x 512 target turned 30 and tilted 60 with the world scaled 1 x 0.01 (cells a
// hundred times longer than wide, where most pixels' centres fall on no cell near the corners of
// their rounding squares); unit cells, the bound a draw onto the target has (one cell a pixel
// with a border of four, at least 2^20). The reference is the least any pixel road does: the cell under each
// pixel centre, taken back through the same map. Items are the target's pixels; "cells" counts
// what one call lays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/matrix.h"
#include "gfx/tiled_samples.h"

namespace {

struct PlaneCase {
    int w, h;
    float tilt, turn;
    float sx = 1, sy = 1;  // the world's scale, before it is moved and turned
};

constexpr PlaneCase kCases[] = {{64, 64, 63.5f, 0},     {2048, 64, 89.9f, 0},     {2048, 64, 89.0f, 30},
                                {1024, 1024, 60.0f, 0}, {1024, 1024, 89.9f, 0}, {2048, 2048, 60.0f, 0},
                                {2048, 2048, 89.9f, 0}, {512, 512, 60.0f, 30, 1, 0.01f}};

int64_t BoundOf(const PlaneCase& c)
{
    return std::max(int64_t{1} << 20, int64_t{c.w + 8} * (c.h + 8));
}

// The map as the renderer takes it from its matrices: the 2-D perspective projection of the
// target, the world moved so the target's middle is at the origin, turned, tilted and moved back.
TiledPlaneMap MapOf(const PlaneCase& c)
{
    const float w = static_cast<float>(c.w), h = static_cast<float>(c.h);
    const float eye[3] = {w / 2, h / 2, -w}, at[3] = {w / 2, h / 2, 0}, up[3] = {0, 1, 0};
    float view[16], projection[16], world[16], step[16], m[16];
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildPerspective(projection, 1.0f, h / w, 1.0f, 32000.0f);
    for (float& e : world) e = 0;
    world[0] = world[5] = world[10] = world[15] = 1;
    world[12] = -w / 2, world[13] = -h / 2;
    for (float& e : step) e = 0;
    step[0] = c.sx, step[5] = c.sy, step[10] = step[15] = 1;
    Matrix_Multiply(world, step, world);
    Matrix_BuildRotationZ(step, c.turn);
    Matrix_Multiply(world, world, step);
    Matrix_BuildRotationX(step, c.tilt);
    Matrix_Multiply(world, world, step);
    for (float& e : step) e = 0;
    step[0] = step[5] = step[10] = step[15] = 1;
    step[12] = w / 2, step[13] = h / 2;
    Matrix_Multiply(world, world, step);
    Matrix_Multiply(m, world, view);
    Matrix_Multiply(m, m, projection);
    const double q[3][3] = {{m[0], m[1], m[3]}, {m[4], m[5], m[7]}, {m[12], m[13], m[15]}};
    TiledPlaneMap map;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r1 = (k + 1) % 3, r2 = (k + 2) % 3, k1 = (r + 1) % 3, k2 = (r + 2) % 3;
            map.adj[r][k] = q[r1][k1] * q[r2][k2] - q[r1][k2] * q[r2][k1];
        }
    map.det = q[0][0] * map.adj[0][0] + q[0][1] * map.adj[1][0] + q[0][2] * map.adj[2][0];
    map.vw = map.sw = c.w;
    map.vh = map.sh = c.h;
    return map;
}

void BM_LayCellsAtPixels(benchmark::State& state)
{
    const PlaneCase& c = kCases[state.range(0)];
    const TiledPlaneMap map = MapOf(c);
    const TiledGrid grid{0, 0, 1, 1, true, true};
    int64_t cells = 0;
    for (auto _ : state) {
        cells = 0;
        const bool ok = TiledDraw_LayCellsAtPixels(map, grid, BoundOf(c), [&](int64_t i, int64_t j) {
            benchmark::DoNotOptimize(i + j);
            ++cells;
            return true;
        });
        if (!ok) {
            state.SkipWithError("the cells were not laid");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t{c.w} * c.h);
    state.counters["cells"] = static_cast<double>(cells);
}

// Each pixel centre's cell through the same map, one after another.
void BM_CentresOnly(benchmark::State& state)
{
    const PlaneCase& c = kCases[state.range(0)];
    const TiledPlaneMap m = MapOf(c);
    for (auto _ : state) {
        int64_t seen = 0;
        for (int py = 0; py < c.h; ++py)
            for (int px = 0; px < c.w; ++px) {
                const double u = 2.0 * (px + 0.5) / m.vw - 1, v = 1 - 2.0 * (py + 0.5) / m.vh;
                double p[3];
                for (int k = 0; k < 3; ++k) p[k] = (u * m.adj[0][k] + v * m.adj[1][k] + m.adj[2][k]) / m.det;
                if (!(p[2] > 0)) continue;
                seen += static_cast<int64_t>(std::floor(p[0] / p[2])) ^ static_cast<int64_t>(std::floor(p[1] / p[2]));
            }
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{c.w} * c.h);
}

BENCHMARK(BM_LayCellsAtPixels)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CentresOnly)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
