// The renderer's side of sprite and background drawing: the hooks through which the sprite
// records below the renderer reach the page-entry and texture quads, the culling rectangle,
// the active camera, the instance fields and the runtime error report.
// Owns: nothing; installs and removes `g_SpriteDrawHooks` (src/assets/asset_draw.h) and the
// texture read-back of `g_AssetTextureHooks` (frames read back from their pages).
// Invariant: installed while the renderer runs (between GR_D3D_Init and GR_Shutdown).
// Main thread only.
#pragma once

void SpriteDraw_InstallHooks();
void SpriteDraw_RemoveHooks();
