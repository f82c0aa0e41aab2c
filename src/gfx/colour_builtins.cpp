/*
 * Unpacks script arguments, passes them to the shared colour functions and stores the answer as a
 * real in the result. The hue, saturation and value getters go through one helper that converts
 * the whole colour, and each then picks a single component. No state is kept between calls.
 */
#include "gfx/colour_builtins.h"

#include "gfx/colour.h"
#include "gfx/colour_hsv.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"

namespace {

// Reads only argument 0 and returns the record by value, with components on the 0 to 255 scale,
// not degrees or fractions.
ColourHSV HSVOf(RValue* args) {
    ColourHSV hsv;
    Colour_RGBToHSV(&hsv, TWGI32(args, 0));
    return hsv;
}

}  // namespace

GRAPHICS_BUILTIN(F_ColourGetRed) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, Colour_GetRed(TWGI32(args, 0)));
}

GRAPHICS_BUILTIN(F_ColourGetGreen) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, Colour_GetGreen(TWGI32(args, 0)));
}

GRAPHICS_BUILTIN(F_ColourGetBlue) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, Colour_GetBlue(TWGI32(args, 0)));
}

GRAPHICS_BUILTIN(F_ColourGetHue) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, HSVOf(args).hue);
}

GRAPHICS_BUILTIN(F_ColourGetSaturation) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, HSVOf(args).saturation);
}

GRAPHICS_BUILTIN(F_ColourGetValue) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, HSVOf(args).value);
}

// Neither clamped nor masked: (300, 0, 0) is 300.
GRAPHICS_BUILTIN(F_MakeColourRGB) {
    (void)self, (void)other, (void)argc;
    const int32_t red = TWGI32(args, 0), green = TWGI32(args, 1), blue = TWGI32(args, 2);
    Builtin_SetReal(result, Graphics_MakeColourRGB(red, green, blue));
}

GRAPHICS_BUILTIN(F_MakeColourHSV) {
    (void)self, (void)other, (void)argc;
    const float hue = TWGF(args, 0), saturation = TWGF(args, 1), value = TWGF(args, 2);
    ColourHSV hsv;
    // Clamps before converting: a hue of 300 becomes 255, a full turn, and so comes out as the
    // colour of hue 0.
    Colour_MakeHSV(&hsv, hue, saturation, value);
    Builtin_SetReal(result, Colour_HSVToRGB(hsv));
}

GRAPHICS_BUILTIN(F_MergeColour) {
    (void)self, (void)other, (void)argc;
    const int32_t a = TWGI32(args, 0), b = TWGI32(args, 1);
    Builtin_SetReal(result, Colour_Merge(a, b, TWGF(args, 2)));
}
