// The renderer's side of the glyph caches: the textures FreeType fonts rasterise into (kept
// with a CPU copy that is written and then re-uploaded by rectangles), the flush of the vertex
// batch before a slot drawn this frame is rewritten, and the "font_texture_page_size" value.
// Owns: nothing; installs and removes `g_FontTextureHooks` (src/assets/font.h).
// Invariant: installed while the renderer runs (between GR_D3D_Init and GR_Shutdown).
// Main thread only.
#pragma once

void FontTextures_InstallHooks();
void FontTextures_RemoveHooks();
