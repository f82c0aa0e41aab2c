// The sprite rows of the graphics family ("draw_self" and the ten "draw_sprite*" built-ins),
// the argument reading they share, and the native entry points that draw sprites for the
// extension interface.
// Owns: nothing; hands its callbacks to the family's row table (Graphics_ProvideBuiltin).
// Invariant: every draw goes through a sprite that exists once all its arguments are read (a
// reader may run the game's code); a missing one is reported through the runtime error report
// and nothing is drawn.
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// Hands the eleven sprite rows to the graphics family; called before it is registered.
void SpriteBuiltins_Provide();

void Graphics_DrawSelf(CInstance* self);
void Graphics_DrawSprite(CInstance* self, int sprite, int subimage, float x, float y);
void Graphics_DrawSpriteExt(CInstance* self, int sprite, int subimage, float x, float y, float xscale, float yscale,
                            float angle, int32_t colour, float alpha);
void Graphics_DrawSpritePart(CInstance* self, int sprite, int subimage, float left, float top, float width,
                             float height, float x, float y);
