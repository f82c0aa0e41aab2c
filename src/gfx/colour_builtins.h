// The colour built-ins of the graphics family: taking colours apart into bytes and hue,
// saturation and value, making them from either, merging two (the conversions are the
// shared ones of colour_hsv).
// Owns: nothing.
// Main thread only.
#pragma once

#include "gfx/graphics_builtins.h"

// The callbacks, one per colour/color pair of names.
GRAPHICS_BUILTIN(F_ColourGetRed);
GRAPHICS_BUILTIN(F_ColourGetGreen);
GRAPHICS_BUILTIN(F_ColourGetBlue);
GRAPHICS_BUILTIN(F_ColourGetHue);
GRAPHICS_BUILTIN(F_ColourGetSaturation);
GRAPHICS_BUILTIN(F_ColourGetValue);
GRAPHICS_BUILTIN(F_MakeColourRGB);
GRAPHICS_BUILTIN(F_MakeColourHSV);
GRAPHICS_BUILTIN(F_MergeColour);
