// Sprites made and changed at run time: the image pipeline from encoded bytes or a surface's
// pixels to a sprite's frames (decode, strip cutting through 32-bit bitmaps with background
// removal and smoothing, textures, page entries, box, masks), sprites added and replaced from
// files in the save area or the game's folder or downloaded from a URL, frames added from
// surfaces, merged and re-alphaed.
// Owns: nothing lasting; each download's request record (index, frame count, origin, flags,
// the slot generation it was started for) belongs to its HTTP request and is freed with it.
// Invariant: a download decodes into its slot only while the slot still has the generation it
// was started for; a replaced, assigned or deleted slot ignores a late answer (its map and
// event still come). A failed add leaves the table as it was before the call.
// Main thread only (downloads complete through the asynchronous request list's consumer).
#pragma once

#include <cstddef>
#include <cstdint>

class CSprite;
class IBitmap;
struct HTTP_REQ_CONTEXT;

// What the file and download paths share.
struct SpriteLoadParams {
    int imageCount = 1;
    bool precise = false, transparent = false, smooth = false, preload = false;
    int xOrigin = 0, yOrigin = 0;
    // 1: the image's own alpha is taken as it is; otherwise background removal and smoothing
    // apply. The callers pass 1 exactly when transparent is off.
    int stripMode = 1;
};

// The readers of the other sprite kinds, installed by their owners; without one a ".tws" file
// cannot be added and a ".json" file is read as an image.
struct SpriteFileHooks {
    bool (*loadVector)(CSprite* sprite, const char* path, int xOrigin, int yOrigin) = nullptr;
    bool (*loadSkeleton)(CSprite* sprite, const char* path) = nullptr;
};
extern SpriteFileHooks g_SpriteFileHooks;

// Pixels as the decoders give them (bytes red, green, blue, alpha) become the sprite's frames:
// a strip of imageCount frames, then textures, page entries, box and masks. False when no
// image could be wrapped (the sprite is then left cleared).
bool Sprite_CreateFromPixels(CSprite* sprite, const uint32_t* rgba, int width, int height, const SpriteLoadParams& p);
// Encoded bytes recognised by their first bytes (GIF, PNG, JPEG) and decoded into the sprite;
// false for anything else or a failed decode.
bool Sprite_LoadFromEncoded(CSprite* sprite, const uint8_t* data, size_t length, const SpriteLoadParams& p);
// The whole file at a resolved path: a skeleton first for ".json" (when a reader is
// installed), else an image.
bool Sprite_LoadFromPath(CSprite* sprite, const char* path, const SpriteLoadParams& p);

// The resolved path of a script file name (the save area first, then the game's folder) in
// `out` (1,024 bytes); false when neither holds it or the path does not fit.
bool Sprite_ResolveFile(const char* name, char out[1024]);
// Whether a file name to be written (sprite_save, sprite_save_strip) has a save-area path
// that fits 1,024 bytes; a longer one is missing and nothing is written.
bool Sprite_SavePathFits(const char* name);

// sprite_add: a new slot loaded from a file, or started as a download for "http://" and
// "https://" names (then returned at once, empty). -1 when the file is missing or cannot be
// read; the new slot and its name are gone again then.
int Sprite_AddFromFile(const char* name, const SpriteLoadParams& p);
// sprite_replace: false for an index outside the table; a URL starts a download and gives
// false; a file reloads the slot (made when empty) and gives the load's result.
bool Sprite_Replace(int index, const char* name, const SpriteLoadParams& p);

// sprite_create_from_surface's back end: a one-frame sprite of the image.
void Sprite_CreateFromBitmap(CSprite* sprite, IBitmap* image, bool precise, bool transparent, bool smooth,
                             bool preload, int xOrigin, int yOrigin, int mode);
// sprite_add_from_surface's back end: one more frame, resized to the sprite's size.
void Sprite_AddFrameFromBitmap(CSprite* sprite, IBitmap* image, bool transparent, bool smooth, int mode);
// sprite_merge's back end: the source's frames appended, resized to the destination's size.
// Reports (runtime error) a side without frame pixels.
void Sprite_Merge(CSprite* destination, const CSprite* source);
// sprite_set_alpha_from_sprite's back end. Reports a side that uses the game data file's page
// entries.
void Sprite_SetAlphaFromSprite(CSprite* destination, const CSprite* source);

// A download's completion: the map {"filename", "id", "http_status", "status"} through
// *mapOut; the bytes decoded into the slot when the answer is 200, has bytes and the slot is
// still the one asked for. Returns 60, the image-loaded asynchronous event.
int Sprite_AsyncAddProcess(HTTP_REQ_CONTEXT* request, void* record, int* mapOut);
// Frees a download's request record.
void Sprite_AsyncAddFree(HTTP_REQ_CONTEXT* request);
