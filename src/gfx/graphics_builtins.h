// The graphics family of script built-ins: its registration routine and row table, the
// drawing and draw-state built-ins that need no sprite, font or path, the pixel read-back
// and screenshot built-ins, and the native entry points that go with them.
// Owns: the row table (its order fixes the built-ins' indices), the callbacks other modules
// hand in for the rows they build, the vector-sprite antialiasing and skeleton blend-mode
// switches.
// Invariant: a row's callback is either this library's own or one handed in before the
// family is registered; a row with neither is not registered.
// Main thread only.
#pragma once

#include <cstdint>

#include "script/function_registry.h"

struct RValue;
class CInstance;

// The signature of every built-in of the family.
#define GRAPHICS_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// One row: the script name, the registered argument count (not checked at a call) and the
// callback this library gives (null: a module above fills the row).
struct GraphicsBuiltinRow {
    const char* name;
    int argc;
    TRoutine callback;
};

constexpr int kGraphicsBuiltinRows = 254;

// The rows in registration order; *count receives their number.
const GraphicsBuiltinRow* Graphics_BuiltinTable(int* count);

// Fills the row of that name for the modules that build sprite, text, path and skeleton
// drawing and the window, surface and texture built-ins; called before the family is
// registered. False for a name the table lacks or a row this library builds itself (nothing
// changes then). A null callback empties the row again.
bool Graphics_ProvideBuiltin(const char* name, TRoutine callback);
// Empties every handed-in row.
void Graphics_ClearProvidedBuiltins();
// The callback a row registers with (own or handed in); null when empty.
TRoutine Graphics_RowCallback(int row);

// Adds each non-empty row to the built-in function registry, in table order.
void Graphics_RegisterFunctions();

// Switches the drawing built-ins set for vector-sprite and skeleton drawing.
extern bool g_SwfAntialias;
extern float g_SwfAntialiasLevel;
extern bool g_SkeletonBlendModes;

// Pixel blocks of 4-byte pixels: alpha bytes set to 255, or bytes 0 and 2 swapped; each
// returns the end of the block.
uint8_t* Pixels_SetOpaque(uint8_t* pixels, int width, int height);
uint8_t* Pixels_SwapRedBlue(uint8_t* pixels, int width, int height);

// Native entry points with the behaviour of the built-ins of the same meaning.
int Colour_GetRed(int32_t colour);
int Colour_GetGreen(int32_t colour);
int Colour_GetBlue(int32_t colour);
int32_t Graphics_MakeColourRGB(int red, int green, int blue);
bool Graphics_SetSurfaceTarget(int id);
