// The raw side of the renderer benchmarks: the batcher's 24-byte textured vertex, its layout
// for a direct device draw, and a quad turned about its anchor written as two triangles with
// the same maths as the page-entry routines.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/gpu.h"

namespace benchraw {

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

inline GpuVertexLayout TexturedLayout()
{
    GpuVertexLayout layout;
    layout.stride = 24;
    layout.count = 3;
    layout.attribs[0] = {3, 2, GpuAttribKind::Float, 0};
    layout.attribs[1] = {2, 4, GpuAttribKind::UNorm8, 8};
    layout.attribs[2] = {0, 3, GpuAttribKind::Float, 12};
    return layout;
}

// The box (left, top)-(right, bottom) around (x, y), turned by `radians`, white, into v[0..5].
inline void WriteTurnedQuad(Vertex* v, float x, float y, float left, float top, float right, float bottom,
                            float radians, float u0, float v0, float u1, float v1)
{
    const float sn = std::sin(radians), cs = std::cos(radians);
    auto at = [&](float px, float py, float* ox, float* oy) {
        *ox = x + px * cs + py * sn;
        *oy = y - px * sn + py * cs;
    };
    float qx[4], qy[4];
    at(left, top, &qx[0], &qy[0]);
    at(right, top, &qx[1], &qy[1]);
    at(right, bottom, &qx[2], &qy[2]);
    at(left, bottom, &qx[3], &qy[3]);
    v[0] = {u0, v0, 0xFFFFFFFFu, qx[0], qy[0], 0};
    v[1] = {u1, v0, 0xFFFFFFFFu, qx[1], qy[1], 0};
    v[2] = {u1, v1, 0xFFFFFFFFu, qx[2], qy[2], 0};
    v[3] = v[2];
    v[4] = {u0, v1, 0xFFFFFFFFu, qx[3], qy[3], 0};
    v[5] = v[0];
}

}  // namespace benchraw
