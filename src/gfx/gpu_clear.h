// Clears of the bound targets and the back end's viewport.
// Owns: the last viewport set (re-applied after the device is rebuilt).
// Invariant: a clear changes only the pixels inside the viewport, whatever the states are,
// and leaves the state store, matrices and bindings as it found them.
// Main thread only.
#pragma once

#include <cstdint>

// Clear flags.
enum : unsigned { kClearColour = 1, kClearDepth = 2 };

void GR_D3D_SetViewport(int x, int y, int w, int h);
void GR_D3D_GetViewport(int* x, int* y, int* w, int* h);
// The part of the viewport the current colour target (the back buffer when none is set) holds:
// the pixels a draw can reach. A port far larger than the target still reaches only these.
// Width and height 0 when the two do not meet.
void GR_D3D_GetShownViewport(int* x, int* y, int* w, int* h);
// Colour is 0xAABBGGRR.
void GR_D3D_Clear(uint32_t colour, float depth, int stencil, unsigned flags);
