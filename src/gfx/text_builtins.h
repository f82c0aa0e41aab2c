// The text rows of the graphics family: font and alignment settings, the text measures, the
// font information built-ins ("font_get_info", "font_cache_glyph", "font_get_texture") and the
// twelve "draw_text*" built-ins, with the native entry points that go with them.
// Owns: nothing; hands its callbacks to the family's row table (Graphics_ProvideBuiltin).
// Invariant: a text argument of any kind is drawn as its display text.
// Main thread only.
#pragma once

#include <cstdint>

struct RValue;

// Hands the 25 text rows to the graphics family; false when a row is missing from its table.
bool TextBuiltins_Provide();

// The display text of `value` in a new memory-manager block, first `initialCapacity` bytes and
// grown as needed, then shrunk to the text; stored in *out and returned (null when no block
// could be had). The caller frees it.
char* RValue_ToStringAlloc(RValue* value, int initialCapacity, char** out);

void Graphics_SetFont(int font);
void Graphics_SetHAlign(int align);
void Graphics_SetVAlign(int align);
void Graphics_DrawText(float x, float y, const char* text);
void Graphics_DrawTextExt(float x, float y, const char* text, int separation, int width);
void Graphics_DrawTextColour(float x, float y, const char* text, int c1, int c2, int c3, int c4, float alpha);
void Graphics_DrawTextTransformed(float x, float y, const char* text, float xscale, float yscale, float angle);
