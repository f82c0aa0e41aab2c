// The texture handle table: the one way a script number names a texture. A number is a
// texture id of the registry (0 <= n < slot count, slot in use), a page-entry handle
// (kPageHandleBase + index into the table of texture-page entries below), or -1 (none);
// anything else is refused with "Illegal texture supplied.". Scripts never see an address.
// This is the engine's only such table: every built-in that takes a texture resolves it here.
// Owns: the list of registered page entries (the game data file's, in chunk order, then any
// made at run time; the entries themselves live in the game image or with their maker).
// Invariant: a handle stays bound to the same entry until TextureHandle_ClearPages, which
// runs before the image the entries point into is freed. Handles lie above every texture id
// and fit an int32.
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/texture_pages.h"

constexpr int32_t kPageHandleBase = 0x40000000;

// The handle of the new entry, or -1 when the table cannot take it.
int32_t TextureHandle_RegisterPage(TPageEntry* entry);
int TextureHandle_PageCount();
void TextureHandle_ClearPages();

enum class TextureRefKind { None, Texture, Page, Invalid };
struct TextureRef {
    TextureRefKind kind = TextureRefKind::Invalid;
    int textureId = -1;          // Texture: the id; Page: the entry's runtime texture id
    TPageEntry* page = nullptr;  // Page only
};
TextureRef TextureHandle_Resolve(double value);
// Resolve, reporting "Illegal texture supplied." through the runtime error for Invalid.
TextureRef TextureHandle_Require(double value);
// The handle of a texture id or page entry as a script number sees it.
int32_t TextureHandle_OfPage(const TPageEntry* entry);

constexpr const char* kIllegalTextureText = "Illegal texture supplied.";

// The texture coordinates and trim of a page entry as the *_get_uvs built-ins give them: left,
// top, right and bottom in texture space (single precision), the trim offsets, and the drawn
// share of the untrimmed size. Without a usable entry (none, no texture, no untrimmed size) the
// default {0, 0, 1, 1, 0, 0, 1, 1}.
void TextureHandle_PageUVs(const TPageEntry* entry, double out[8]);
