// Device creation, scenes and present (see gpu_device.h).
#include "core/overlay_markers.h"
#include "gfx/debug_font_texture.h"
#include "gfx/debug_overlay_hooks.h"
#include "gfx/gpu_device.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_display.h"
#include "gfx/gpu_pacing.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/shaders.h"
#include "platform/platform.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

namespace {

// The failure reported when no device can be made at all (there is no call to blame).
constexpr uint32_t kNoDeviceError = 0x80004005u;

// Held by hand, not by a static owner: a process that exits from inside a frame must not
// run the device's destructor after the window (and its context) are gone.
IGpuDevice* g_device = nullptr;

void DestroyDevice() {
    delete g_device;
    g_device = nullptr;
}
GpuDeviceFactory g_factory = nullptr;
bool g_forceNoClipControl = false;
bool g_ready = false;
int g_backWidth = 640, g_backHeight = 480;
bool g_vsync = true;
bool g_sceneOpen = false;
bool g_firstPresent = true;
GpuHandle g_copyProgram = 0;
GpuHandle g_copyBuffer = 0;

std::unique_ptr<IGpuDevice> WindowDevice(int width, int height) {
    return Platform_Get()->CreateGpuDevice(width, height, g_forceNoClipControl);
}

// The copy of the screen target draws a textured quad; its vertices are the 24-byte layout
// of the 2-D drawing routines (texture coordinate, colour, position).
constexpr const char* kCopyVertex =
    "layout(location = 0) in vec3 in_Position;\n"
    "layout(location = 2) in vec2 in_TexCoord;\n"
    "out vec2 v_TexCoord;\n"
    "void pw_main() { gl_Position = vec4(in_Position, 1.0); v_TexCoord = in_TexCoord; }\n";
constexpr const char* kCopyPixel =
    "uniform sampler2D simpleTexture;\n"
    "in vec2 v_TexCoord;\n"
    "out vec4 o_Colour;\n"
    "void main() { o_Colour = texture(simpleTexture, v_TexCoord); }\n";

struct CopyVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void CreateCopyObjects() {
    GpuProgramBlocks blocks;
    blocks.samplers[0] = "simpleTexture";
    std::string error;
    g_copyProgram = g_device->CreateProgram(kCopyVertex, kCopyPixel, blocks, &error);
    if (!g_copyProgram) g_ErrorConsole->Output("Screen copy program: %s\n", error.c_str());
    static const CopyVertex kQuad[4] = {{0, 1, 0xFFFFFFFFu, -1, -1, 0},
                                        {0, 0, 0xFFFFFFFFu, -1, 1, 0},
                                        {1, 1, 0xFFFFFFFFu, 1, -1, 0},
                                        {1, 0, 0xFFFFFFFFu, 1, 1, 0}};
    g_copyBuffer = g_device->CreateVertexBuffer(sizeof kQuad, false);
    if (g_copyBuffer) g_device->UpdateVertexBuffer(g_copyBuffer, kQuad, sizeof kQuad);
    GR_D3D_CheckHResult(g_device->TakeError(), "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
}

void ReleaseDeviceObjects() {
    GR_D3D_ReleaseVertexBuilder();
    GR_D3D_ReleaseShaderObjects();
    GR_D3D_FreeScreenTargets();
    for (GRTexture* t = GR_D3D_FirstTexture(); t; t = t->next) GR_D3D_ReleaseTextureResources(t);
    GR_D3D_ResetTargets();
    if (g_device) {
        g_device->DestroyProgram(g_copyProgram);
        g_device->DestroyVertexBuffer(g_copyBuffer);
    }
    g_copyProgram = 0;
    g_copyBuffer = 0;
}

}  // namespace

void GR_D3D_SetDeviceFactory(GpuDeviceFactory factory) { g_factory = factory; }
void GR_D3D_SetForceNoClipControl(bool on) { g_forceNoClipControl = on; }

IGpuDevice* GR_D3D_Device() { return g_device; }
bool GR_D3D_DeviceReady() { return g_ready; }
int GR_D3D_GetBackBufferWidth() { return g_backWidth; }
int GR_D3D_GetBackBufferHeight() { return g_backHeight; }
void GR_D3D_SetBackBufferSize(int width, int height) {
    g_backWidth = width > 0 ? width : 1;
    g_backHeight = height > 0 ? height : 1;
}
bool GR_D3D_GetVsync() { return g_vsync; }
void GR_D3D_SetVsync(bool on) { g_vsync = on; }

void GR_D3D_FormatCheckMessage(char* out, size_t size, uint32_t error, const char* call, const char* file, int line) {
    const char* name = file ? file : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    std::snprintf(out, size, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s", error,
                  call ? call : "", line, name);
}

int GR_D3D_CheckHResult(uint32_t error, const char* call, const char* file, int line) {
    if (error == 0 || (g_device && g_device->IsLost())) return 0;
    char text[1024];
    GR_D3D_FormatCheckMessage(text, sizeof text, error, call, file, line);
    if (error == kGpuDeviceRemoved) {
        // Later failures of the lost device stay silent; the next present rebuilds it.
        uint32_t reason = kGpuDeviceRemoved;
        if (g_device) {
            reason = g_device->RemovedReason();
            g_device->ForceLost();
        }
        size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "\nDevice lost - reason: 0x%x\n", reason);
        if (reason == kGpuDeviceRemoved) {
            g_ErrorConsole->Output("%s\n", text);
            return 1;
        }
    }
    g_ErrorConsole->Output("%s\n", text);
    Common_ShowMessage(text);
    return 1;
}

bool GR_D3D_CreateDevice() {
    g_device = (g_factory ? g_factory(g_backWidth, g_backHeight) : WindowDevice(g_backWidth, g_backHeight)).release();
    if (!g_device) {
        GR_D3D_CheckHResult(kNoDeviceError, "", __FILE__, __LINE__);
        return false;
    }
    g_ErrorConsole->Output(g_device->Caps().software ? "DirectX11: Using warp device\n"
                                                     : "DirectX11: Using hardware device\n");
    return true;
}

bool GR_D3D_InitDevice(int width, int height, unsigned flags) {
    int backWidth, backHeight;
    GR_D3D_InitDisplay(width > 0 ? width : 1, height > 0 ? height : 1, (flags & kInitFullscreen) != 0, &backWidth,
                       &backHeight);
    GR_D3D_SetBackBufferSize(backWidth, backHeight);
    g_vsync = (flags & kInitVsync) != 0;
    g_sceneOpen = false;
    g_firstPresent = true;
    GR_D3D_ResetPacing();
    if (!GR_D3D_CreateDevice()) return true;
    GR_D3D_RequestDisplayMode();
    GR_D3D_SetTextureDevice(g_device);
    GR_D3D_SetMaxTextureSize(g_device->Caps().maxTextureSize);
    GR_D3D_CreateScreenTargets(g_backWidth, g_backHeight);
    CreateCopyObjects();
    GR_D3D_CreateBuiltInShaders();
    GR_D3D_RecreateShaderObjects();
    GR_CreateDebugFontTexture();
    // The tick lets the present pace frames only where presents really wait for the
    // display: not on the offscreen or dummy drivers, whose swaps return at once.
    const char* driver = Platform_Get()->VideoDriver();
    bool realWindow = std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0 &&
                      std::strcmp(driver, "null") != 0;
    g_WorldNeighbours.presentWaitsForVsync = g_device->SetSwapInterval(g_vsync ? 1 : 0) && g_vsync && realWindow;
    GR_D3D_MarkDirty(kDirtyAll);
    g_device->SetViewport(0, 0, g_backWidth, g_backHeight);
    g_ready = true;
    return true;
}

int GR_D3D_RecreateDevice() {
    // Everything the old device holds goes before the device itself: targets, the white
    // texture and the screen target, the batcher's buffers and programs, every texture's
    // GPU copy, the state blocks (rebuilt from the store when the mask says so). The debug
    // font texture is made again with the new device under the id it had.
    GR_ReleaseDebugFontTextureForRecreation();
    ReleaseDeviceObjects();
    GR_D3D_MarkDirty(kDirtyAll);
    g_ready = false;
    GR_D3D_SetTextureDevice(nullptr);
    DestroyDevice();
    if (!GR_D3D_CreateDevice()) return 0;
    GR_D3D_SetTextureDevice(g_device);
    GR_D3D_CreateScreenTargets(g_backWidth, g_backHeight);
    CreateCopyObjects();
    GR_D3D_CreateBuiltInShaders();
    GR_D3D_RecreateShaderObjects();
    GR_CreateDebugFontTexture();
    g_device->SetSwapInterval(g_vsync ? 1 : 0);
    GR_D3D_MarkDirty(kDirtyAll);
    int x, y, w, h;
    GR_D3D_GetViewport(&x, &y, &w, &h);
    g_device->SetViewport(x, y, w, h);
    g_sceneOpen = false;
    g_ready = true;
    return 1;
}

void GR_D3D_Shutdown() {
    GR_FreeDebugFontTexture();
    ReleaseDeviceObjects();
    g_WorldNeighbours.presentWaitsForVsync = false;
    GR_D3D_SetTextureDevice(nullptr);
    DestroyDevice();
    GR_D3D_ResetDisplay();
    g_ready = false;
    g_sceneOpen = false;
}

int GR_D3D_BeginScene() {
    if (g_sceneOpen || !g_device) return 0;
    GR_D3D_ResetTextureStages();
    GR_D3D_SetRenderTarget(0, GR_D3D_ScreenTarget());
    g_sceneOpen = true;
    const DebugOverlayBackEnd& overlay = GR_DebugOverlayBackEnd();
    if (overlay.beginFrameTiming) overlay.beginFrameTiming();
    else DebugOverlay_BeginFrameTiming();
    return 1;
}

void GR_D3D_EndScene() {
    if (!g_sceneOpen) return;
    if (GR_DebugOverlayBackEnd().draw) GR_DebugOverlayBackEnd().draw();
    if (g_device) {
        GR_D3D_FlushVertices();
        GR_D3D_EndVertexFrame();
    }
    g_sceneOpen = false;
}

void GR_D3D_PresentScreenTarget() {
    GRTexture* screen = GR_D3D_ScreenTarget();
    if (!g_device || !screen || !g_copyProgram || !g_copyBuffer) return;
    GR_D3D_PushTargetLevel();
    for (int i = 0; i < kGpuColourTargets; ++i) GR_D3D_SetRenderTarget(static_cast<unsigned>(i), nullptr);
    GpuBlendDesc blend;
    g_device->SetBlend(blend);
    g_device->SetDepthStencil(GpuDepthStencilDesc{}, 0);
    g_device->SetRaster(GpuRasterDesc{});
    GpuSamplerDesc point;
    point.clampU = point.clampV = true;
    g_device->SetSampler(0, point);
    g_device->SetViewport(0, 0, g_backWidth, g_backHeight);
    GRTexture* previous = GR_D3D_GetStageTexture(0);
    GR_D3D_SetTexture(0, screen);
    GpuVertexLayout layout;
    layout.stride = sizeof(CopyVertex);
    layout.count = 2;
    layout.attribs[0] = {0, 3, GpuAttribKind::Float, 12};
    layout.attribs[1] = {2, 2, GpuAttribKind::Float, 0};
    g_device->Draw(5, g_copyProgram, layout, g_copyBuffer, 0, 4);
    GR_D3D_SetTexture(0, previous);
    GR_D3D_PopTargetLevel();
    // The copy set the device's blocks behind the state store's back.
    GR_D3D_MarkDirty(kDirtyBlend | kDirtyDepthStencil | kDirtyRaster | kDirtySampler0);
}

bool GR_D3D_Present() {
    if (!g_device) return false;
    if (g_firstPresent) {
        // The window stays hidden until there is a picture to show in it.
        Platform_Get()->Show();
        g_firstPresent = false;
    }
    if (g_device->IsLost()) {
        // Nothing of this frame can be shown; the next one draws on the new device.
        GR_D3D_RecreateDevice();
        return true;
    }
    GR_D3D_PresentScreenTarget();
    if (g_DisplayCountdown != 1) {
        g_device->Present(GR_D3D_PresentInterval(g_vsync));
        GR_D3D_CheckHResult(g_device->TakeError(), "g_SwapChain->Present", __FILE__, __LINE__);
    }
    GR_D3D_UpdateRefreshRate();
    return true;
}
