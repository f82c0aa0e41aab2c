// The debug overlay: the frames-per-second line with the timing bars of the frame's markers,
// the information panel with its menu and close button, the hidden tap sequences that open
// them, and the tiny 2-D layer (bitmap-font text, filled rectangles) that other parts print
// through. The markers and counters it shows are pw_core's (core/overlay_markers.h); the
// flag word is g_CommandLine.debugOverlayFlags.
// Invariant: every Begin/EndDraw pair leaves the GPU state, the four saved render states and
// the view and projection matrices as it found them; the font texture exists from Init while
// a device does.
// Main thread only.
#pragma once

#include <cstdint>

// Flag bits.
enum : uint32_t {
    kOverlayPanel = 0x1,
    kOverlayFps = 0x2,
    kOverlayMenu = 0x8,
    kOverlayAudioSources = 0x10,
    kOverlaySyncGroups = 0x20,
};

// What the overlay reads of the shell: the input state's cursor of device 0 (window
// coordinates) and the release of the left button in this step, the window's size, the
// running room's size (or view 0's port), the game's header and option values, and the
// object loader's marker. Unset entries read as nothing there.
struct DebugOverlaySources {
    bool (*cursor)(int* x, int* y) = nullptr;
    bool (*leftReleased)() = nullptr;
    bool (*windowSize)(int* w, int* h) = nullptr;
    bool (*roomSize)(int* w, int* h) = nullptr;
    const char* (*gameName)() = nullptr;  // null while no header is loaded
    int (*versionMajor)() = nullptr;
    int (*versionMinor)() = nullptr;
    bool (*loaderMarker)() = nullptr;
    // The audio displays (flags 0x10 and 0x20), when the sound engine provides them.
    void (*drawAudioSources)() = nullptr;
    void (*drawSyncGroups)() = nullptr;
};
void DebugOverlay_SetSources(const DebugOverlaySources& sources);

// Installs the overlay in the renderer's back-end table and the input's overlay hooks.
void DebugOverlay_Install();

void DebugOverlay_Init();
void DebugOverlay_Quit();
void DebugOverlay_Draw();
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();
float DebugOverlay_DrawText(float x, float y, float sx, float sy, uint32_t colour, const char* text, int maxCount);
int DebugOverlay_Printf(int x, int y, uint32_t shadow, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void DebugOverlay_PrintCentred(int y, uint32_t shadow, uint32_t colour, const char* text);
void DebugOverlay_PrintCentredIn(int y, int width, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void DebugOverlay_PrintAt(int x, int y, uint32_t colour, const char* format, ...) __attribute__((format(printf, 4, 5)));
int DebugOverlay_TextWidth(const char* text, int maxCount);
void DebugOverlay_FillRect(float x, float y, float w, float h, uint32_t colour);

// The virtual keys' triangles (window coordinates), for the input's overlay hooks.
inline constexpr uint32_t kOverlayVirtualKeyColour = 0x80FFFFFFu;
void DebugOverlay_Triangles(const float* xy, int count);

// One release of the left button at the overlay position (x, y) in a window of ww × wh: the
// close button, the menu toggles and the tap sequences (step 4 of the draw).
void DebugOverlay_HandleRelease(float x, float y, int ww, int wh);
// The tap sequences (entries: column bits 0-7, row bits 8-15, tolerance bits 16-23).
inline constexpr int kOverlayPanelTaps = 7, kOverlayMenuTaps = 8;
extern const uint32_t kOverlayPanelSequence[kOverlayPanelTaps];
extern const uint32_t kOverlayMenuSequence[kOverlayMenuTaps];
int DebugOverlay_TapProgress();
void DebugOverlay_ResetTaps();
// The frames-per-second value of the last draw (what "fps_real" reads) and the one shown.
float DebugOverlay_CurrentFps();
