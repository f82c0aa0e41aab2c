// One input through the texture creation from image data and the set-up of its GPU copy,
// on the recording null device. Shared by the libFuzzer target and the mutation test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory_manager.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"

struct TextureFuzzResult {
    bool created = false;   // a texture object was made
    bool onGpu = false;     // its GPU copy was made
    int64_t width = 0, height = 0, bytesPerPixel = 0;
};

inline TextureFuzzResult TextureData_RunFuzzInput(const uint8_t* data, size_t size) {
    static NullGpuControl control;
    if (!GR_D3D_Device()) {
        GR_D3D_SetDeviceFactory([](int w, int h) { return Gpu_CreateNull(&control, w, h); });
        GR_D3D_InitDevice(64, 64, 0);
    }
    control.calls.clear();
    TextureFuzzResult r;
    int clipped = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    GRTexture* t = GR_D3D_CreateTextureFromImage(data, clipped, nullptr, kGpuFormatRGBA8, true);
    if (!t) return r;
    r.created = true;
    GR_D3D_EnsureTextureOnGPU(t, true, 1);
    r.onGpu = t->res != nullptr;
    if (r.onGpu) {
        r.width = t->res->width;
        r.height = t->res->height;
        r.bytesPerPixel = Gpu_BytesPerPixel(t->format);
        if (uint32_t* px = GR_D3D_ReadPixels(t, -1, -1, 3, 3)) tw_free(px);
    }
    GR_D3D_FreeTexture(t);
    return r;
}
