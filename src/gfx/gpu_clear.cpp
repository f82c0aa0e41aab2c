// Clears and the viewport (see gpu_clear.h).
#include "gfx/gpu_clear.h"

#include <algorithm>
#include <cstring>

#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/shaders.h"

namespace {

int g_viewport[4] = {0, 0, 0, 0};

struct ClearVertex {
    float x, y, z;
    uint32_t colour;
};

// The quad is drawn with the built-in shaders: the user shader is set aside and restored.
void DrawClearQuad(uint32_t colour, float depth) {
    Shader* saved = Shader_Current();
    Shader_SetPending(nullptr);
    Shader_ApplyPending();
    auto* v = static_cast<ClearVertex*>(GR_D3D_AllocVertices(kPrimTriangleStrip, nullptr, 16, 4));
    if (v) {
        v[0] = {-1, -1, depth, colour};
        v[1] = {-1, 1, depth, colour};
        v[2] = {1, -1, depth, colour};
        v[3] = {1, 1, depth, colour};
        GR_D3D_FlushVertices();
    }
    Shader_SetPending(saved);
    Shader_ApplyPending();
}

}  // namespace

void GR_D3D_SetViewport(int x, int y, int w, int h) {
    g_viewport[0] = x;
    g_viewport[1] = y;
    g_viewport[2] = w;
    g_viewport[3] = h;
    if (IGpuDevice* device = GR_D3D_Device()) device->SetViewport(x, y, w, h);
}

void GR_D3D_GetViewport(int* x, int* y, int* w, int* h) {
    *x = g_viewport[0];
    *y = g_viewport[1];
    *w = g_viewport[2];
    *h = g_viewport[3];
}

void GR_D3D_GetShownViewport(int* x, int* y, int* w, int* h) {
    const GRTexture* target = GR_D3D_GetRenderTarget(0);
    const int64_t tw = target ? target->width : GR_D3D_GetBackBufferWidth();
    const int64_t th = target ? target->height : GR_D3D_GetBackBufferHeight();
    // In 64 bits: a port near an int's end reaches past it.
    const int64_t x0 = std::max<int64_t>(g_viewport[0], 0), y0 = std::max<int64_t>(g_viewport[1], 0);
    const int64_t x1 = std::min<int64_t>(int64_t{g_viewport[0]} + std::max(g_viewport[2], 0), tw);
    const int64_t y1 = std::min<int64_t>(int64_t{g_viewport[1]} + std::max(g_viewport[3], 0), th);
    const bool meet = x0 < x1 && y0 < y1;
    *x = meet ? static_cast<int>(x0) : 0;
    *y = meet ? static_cast<int>(y0) : 0;
    *w = meet ? static_cast<int>(x1 - x0) : 0;
    *h = meet ? static_cast<int>(y1 - y0) : 0;
}

void GR_D3D_Clear(uint32_t colour, float depth, int stencil, unsigned flags) {
    IGpuDevice* device = GR_D3D_Device();
    if (!device || (flags & (kClearColour | kClearDepth)) == 0) return;
    GRTexture* targets[kGpuColourTargets];
    int count = 0;
    for (int i = 0; i < kGpuColourTargets; ++i) {
        GRTexture* t = GR_D3D_GetRenderTarget(i);
        if (t && GR_D3D_EnsureTextureOnGPU(t, false, -1)) targets[count++] = t;
    }
    int width = count ? targets[0]->width : GR_D3D_GetBackBufferWidth();
    int height = count ? targets[0]->height : GR_D3D_GetBackBufferHeight();
    const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                           static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                           static_cast<float>((colour >> 24) & 0xFF) / 255.0f};
    if (g_viewport[0] == 0 && g_viewport[1] == 0 && g_viewport[2] == width && g_viewport[3] == height) {
        GR_D3D_FlushVertices();
        device->Clear((flags & kClearColour) != 0, rgba, (flags & kClearDepth) != 0, depth, stencil);
        return;
    }
    // Only the viewport is to change. The quad drawn for that fills it with the colour and
    // depth exactly as the device's scissored clear does, unless a state the clear leaves as
    // it is bends the quad: the stencil test (it may reject pixels and change stencil values),
    // fog (it tints the colour) or a wireframe fill. Otherwise the device clears.
    const int fill = GR_D3D_GetRenderState(2);
    if (GR_D3D_GetRenderState(25) == 0 && GR_D3D_GetRenderState(13) == 0 && fill != 1 && fill != 2) {
        GR_D3D_FlushVertices();
        device->ClearViewport((flags & kClearColour) != 0, rgba, (flags & kClearDepth) != 0, depth);
        return;
    }
    float saved[3][16], identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i) GR_D3D_GetMatrix(i, saved[i]);
    GR_D3D_FlushVertices();
    for (int i = 0; i < 3; ++i) GR_D3D_SetMatrixNoFlush(i, identity);
    GR_D3D_SaveRenderStates();
    GR_D3D_SetRenderState(8, 0);
    GR_D3D_SetRenderState(5, 0);
    GR_D3D_SetRenderState(12, 0);
    GR_D3D_SetRenderState(24, (flags & kClearColour) ? 15 : 0);
    if (flags & kClearDepth) {
        GR_D3D_SetRenderState(1, 1);
        GR_D3D_SetRenderState(9, 8);
        GR_D3D_SetRenderState(4, 1);
    } else {
        GR_D3D_SetRenderState(1, 0);
    }
    if (count <= 1) {
        DrawClearQuad(colour, depth);
    } else {
        GR_D3D_PushTargetLevel();
        for (int i = 0; i < count; ++i) {
            for (int s = 1; s < kGpuColourTargets; ++s) GR_D3D_SetRenderTarget(static_cast<unsigned>(s), nullptr);
            GR_D3D_SetRenderTarget(0, targets[i]);
            DrawClearQuad(colour, depth);
        }
        GR_D3D_PopTargetLevel();
    }
    for (int i = 0; i < 3; ++i) GR_D3D_SetMatrixNoFlush(i, saved[i]);
    GR_D3D_RestoreRenderStates();
}
