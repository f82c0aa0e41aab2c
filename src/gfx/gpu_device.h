// The top of the back end: the GPU device and its creation, the scene of each frame, the
// copy of the screen target to the back buffer and the present, and the check that turns
// a failing device call into the engine's report.
// Owns: the installed IGpuDevice, the back-buffer and window sizes, the scene and
// first-present flags, the program and buffer of the screen-target copy.
// Invariant: while a device exists the white texture and the screen target exist too;
// GR_D3D_DeviceReady() is true only between a finished creation and the next release.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gpu.h"

// Creation flag bits of GR_D3D_InitDevice.
enum : unsigned {
    kInitFullscreen = 1,
    kInitVsync = 2,
    kInitInterpolate = 8,
    kInitKeepAspect = 16,
};

// Where devices come from: the platform's window by default; tests install the null twin.
using GpuDeviceFactory = std::unique_ptr<IGpuDevice> (*)(int width, int height);
void GR_D3D_SetDeviceFactory(GpuDeviceFactory factory);
// Take the vertex-program clip path on the next device created from the window.
void GR_D3D_SetForceNoClipControl(bool on);

bool GR_D3D_InitDevice(int width, int height, unsigned flags);
bool GR_D3D_CreateDevice();
void GR_D3D_Shutdown();
bool GR_D3D_DeviceReady();
IGpuDevice* GR_D3D_Device();

// Rebuilds every GPU object on a new device after the old one was lost; CPU sides of
// textures stay, so each is uploaded again at its next use. 1 when a device exists after.
int GR_D3D_RecreateDevice();

int GR_D3D_BeginScene();
void GR_D3D_EndScene();
bool GR_D3D_Present();
void GR_D3D_PresentScreenTarget();

// Reports a failing device call: 0 for no error (and while the device is lost), else the
// engine's message with the call's text, line and file.
int GR_D3D_CheckHResult(uint32_t error, const char* call, const char* file, int line);
// The message GR_D3D_CheckHResult shows for an error (exposed for the tests).
void GR_D3D_FormatCheckMessage(char* out, size_t size, uint32_t error, const char* call, const char* file, int line);

int GR_D3D_GetBackBufferWidth();
int GR_D3D_GetBackBufferHeight();
// The size the screen target is next made at (the display-mode switch sets it).
void GR_D3D_SetBackBufferSize(int width, int height);
bool GR_D3D_GetVsync();
void GR_D3D_SetVsync(bool on);
