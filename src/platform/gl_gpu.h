// The GL device's link to the window system that owns its context (SDL here), private to
// the platform layer. Owns nothing but the host it is given.
// Main thread only.
#pragma once

#include <memory>

#include "platform/gpu.h"

class GlContextHost {
public:
    virtual ~GlContextHost() = default;
    virtual void SwapWindow() = 0;
    // false when the window system refuses the interval.
    virtual bool SetSwapInterval(int interval) = 0;
    virtual void DrawableSize(int* width, int* height) = 0;
};

// Builds the device on the context current on this thread. `forceNoClipControl` takes the
// vertex-program path even where clip control exists (the switch the tests use).
std::unique_ptr<IGpuDevice> Gpu_CreateGL(std::unique_ptr<GlContextHost> host, int backWidth, int backHeight,
                                         bool forceNoClipControl, std::string* error);
