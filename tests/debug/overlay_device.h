// The device the overlay tests draw on: the built-in images loaded, the SDL platform on its
// offscreen driver with a hidden w x h window, the overlay's back end put in by the test's
// installer, the GPU device made, the overlay reading the test's clock; the overlay's flag word
// is kept and given back at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/embedded_images.h"
#include "core/overlay_markers.h"
#include "core/switches.h"
#include "debug/debug_overlay.h"
#include "gfx/debug_overlay_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/texture_registry.h"
#include "platform/platform.h"

namespace pwtest {

class OverlayDevice {
public:
    // Fatal test failures when any part cannot be made.
    void Open(int width, int height, void (*install)(), uint64_t (*clock)())
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        size_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
        ASSERT_TRUE(table && EmbeddedImages_Init(table, size));
        savedFlags_ = g_CommandLine.debugOverlayFlags;
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, width, height}, kWindowHidden));
        install();
        ASSERT_TRUE(GR_D3D_Init(width, height, 0));
        DebugOverlay_SetClock(clock);
    }
    void Close()
    {
        DebugOverlay_SetClock(nullptr);
        GR_Shutdown();
        // The device's end withdrew the debug font's listing; the table's records go too.
        Texture_ClearTable();
        GR_SetDebugOverlayBackEnd(DebugOverlayBackEnd{});
        Platform_Install(nullptr);
        g_CommandLine.debugOverlayFlags = savedFlags_;
        g_OverlayTiming.frameOpen = false;
    }

private:
    uint32_t savedFlags_ = 0;
};

}  // namespace pwtest
