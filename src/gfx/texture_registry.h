// The texture registry: everything above the back end names a texture by its id, the index
// of a slot in one table of entries that hold the back-end texture and the size drawing uses.
// It also keeps the two tables read from the game data file beside the textures: the texture
// groups and the embedded images.
// Owns: the slot table (entries allocated once, never moved, reused lowest first), the group
// records with their runtime texture lists, and the embedded-image records.
// Invariant: an id is valid when 0 <= id < Texture_SlotCount() and its entry is used; a used
// entry's texture records that id as its table id. Group and image records point into the
// game image and are dropped (TextureGroup_FreeAll, EmbeddedImage_FreeAll) before it is freed.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ImageReader;
class IBitmap;
class CBitmap32;
struct GRTexture;

struct TextureEntry {
    GRTexture* texture;
    int16_t width, height;
    float inverseWidth, inverseHeight;
    uint8_t used;
    uint8_t borrowed;  // listed, not owned: freeing the id leaves the texture and the listing alone
};

// Whether render targets made for surfaces get a depth buffer.
extern bool g_SurfaceDepthEnabled;

int Texture_CreateFromChunkData(const void* data, int size, int ignored, int flag);
int Texture_CreateFromFileData(const void* data, int size);
int Texture_CreateFromPixels(int width, int height, const void* data, int size);
int Texture_CreateFromBitmap(CBitmap32* bitmap);
int Texture_CreateFromTBitmap(IBitmap* bitmap, bool removeBack, bool smooth);
// `size` coverage bytes, one per pixel row after row; fewer than width x height is refused.
int Texture_CreateFromAlpha8(int width, int height, const uint8_t* coverage, size_t size);
int Texture_CreateEmpty(int width, int height, bool renderTarget, unsigned extraFlags, int formatKind);
int Texture_Register(GRTexture* texture, int width, int height);
// A texture that its owner keeps (the renderer's debug font texture) listed under an id; only
// the owner changes (SetBorrowed: false when `id` is no borrowed listing) or withdraws it.
int Texture_RegisterBorrowed(GRTexture* texture, int width, int height);
bool Texture_SetBorrowed(int id, GRTexture* texture);
void Texture_WithdrawBorrowed(int id, GRTexture* texture);

// What the loader's texture creator does for one TXTR entry: the page, and, for a non-zero
// extra word, mipmaps allowed with that many levels kept on the back-end texture.
int Texture_CreateForGameData(const uint8_t* data, uint32_t size, uint32_t flags, uint32_t extra);

bool Texture_Exists(int id);
TextureEntry* Texture_GetEntry(int id);
GRTexture* Texture_GetHandle(int id);
float Texture_GetUVWidth(int id);
float Texture_GetUVHeight(int id);
int Texture_SlotCount();
void Texture_Free(int id);
TextureEntry* Texture_Preload(int id);
void Texture_SetPriority(int id, int priority);
void Texture_Bind(int id);
// Refused (false) unless `size` holds the entry's width x height pixel words.
bool Texture_UploadPixels(int id, const void* pixels, size_t size);
int Texture_FlushAll(bool force);
// Every texture, surfaces' render targets included: the surface records go too.
void Texture_FreeAll();
void Texture_ClearTable();

// ---- texture groups ----
struct TextureGroup {
    const char* name;
    int textureCount, spriteCount, skeletonCount, fontCount, tilesetCount;
    int* textures;  // runtime ids; the first `chunkTextures` came from the chunk's list
    const uint8_t* sprites;  // u32 lists inside the game image
    const uint8_t* skeletons;
    const uint8_t* fonts;
    const uint8_t* tilesets;
    int chunkTextures;
};

// Where a group's skeleton sprites find their atlas pages (the sprites own them).
struct SkeletonPageSource {
    int (*pageCount)(int sprite) = nullptr;
    int (*pageTexture)(int sprite, int page) = nullptr;
};
void TextureGroup_SetSkeletonSource(const SkeletonPageSource& source);

// Reads the TGIN body; false with `error` set for a version above 1 or a list that leaves the
// file. Replaces any groups read before.
bool TGIN_Load(const ImageReader& image, uint64_t body, uint32_t size, std::string* error);
// Chunk texture indices below `count` become ids[index].
void TextureGroup_ResolveTextures(const int* ids, int count);
int TextureGroup_Count();
TextureGroup* TextureGroup_Get(int index);
TextureGroup* TextureGroup_Find(const char* name);
TextureGroup* TextureGroup_FindByTexture(int id);
void TextureGroup_FreeAll();

// ---- texture log lines ----
// The level "texture_debug_messages" sets (0 at start): at 1 the back end logs each texture of
// a group whose device copy it drops or makes from pixels, at 2 every texture.
extern int g_TextureDebugLevel;
void Texture_LogFlushed(int id);
void Texture_LogUnpacked(int id);

// ---- embedded images ----
struct EmbeddedImage {
    const char* name;     // null when the offset is 0
    const uint8_t* data;  // null when the offset is 0
    size_t bytesToEnd;    // bytes from data to the end of the game image
};
bool EMBI_Load(const ImageReader& image, uint64_t body, uint32_t size, std::string* error);
int EmbeddedImage_Count();
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool partial);
void EmbeddedImage_FreeAll();
