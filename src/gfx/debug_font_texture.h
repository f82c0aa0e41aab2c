// The one texture of the built-in debug font (embedded image 15, 256 x 128): the overlay's text
// and the "debug" default font both draw from it. The renderer owns it: it is made with the
// device, freed when the device goes (shut-down) and made again after a device re-creation.
// The texture registry lists it under one id that it does not own, so the font's page names
// it like any texture while freeing the font leaves it alone.
// Owns: g_DebugFontTexture and its registry id.
// Invariant: while g_DebugFontTexture is set, its id names it in the registry; no other
// texture of the font image exists.
// Threads: main thread only.
#pragma once

struct GRTexture;

extern GRTexture* g_DebugFontTexture;

// Makes the texture and lists it, when a device exists and it is not made yet.
void GR_CreateDebugFontTexture();
// Withdraws the listing and frees the texture (nothing when it is not made).
void GR_FreeDebugFontTexture();
// Before a device re-creation: frees the texture and keeps its listing (naming no texture)
// for the one made after.
void GR_ReleaseDebugFontTextureForRecreation();
// The registry id that names the texture; -1 while it is not made.
int GR_DebugFontTextureId();
