/*
 * Keeps the table that gives each texture an integer id, along with the texture groups and
 * embedded images read from the game data file. Routines that create or register an owned texture
 * end in Install, which files it in the lowest free slot; borrowed textures take slots too, but
 * the table does not free them. Lookups pass through Valid, and a freed slot is reused. Group
 * lists and image data point into the file image, so it must outlive them. Group entries from the
 * chunk are page indexes until TextureGroup_ResolveTextures turns them into ids. The tables are
 * unlocked shared state, so calls must not overlap between threads.
 */
#include "gfx/texture_registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/bitmap32.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"

// Read when Texture_CreateEmpty makes a render target; a later change does not alter the flags of
// targets already made.
bool g_SurfaceDepthEnabled = true;

namespace {

// An id is an index into this vector. Records are allocated one by one, so a TextureEntry pointer
// survives the vector's growth and stays good until Texture_ClearTable.
std::vector<TextureEntry*> g_slots;
std::vector<TextureGroup> g_groups;
std::vector<EmbeddedImage> g_images;
SkeletonPageSource g_skeletons;

// The slot is returned still marked free: the caller must set `used` before anyone calls this
// again, or the same slot is handed out twice.
int TakeSlot()
{
    for (size_t i = 0; i < g_slots.size(); ++i)
        if (!g_slots[i]->used) return static_cast<int>(i);
    auto* entry = static_cast<TextureEntry*>(MemoryManager::Alloc(sizeof(TextureEntry), __FILE__, __LINE__, true));
    if (entry == nullptr) return -1;
    g_slots.push_back(entry);
    return static_cast<int>(g_slots.size()) - 1;
}

// Files `texture` in the lowest free slot; a null texture takes none.
int Install(GRTexture* texture, int width, int height, int texelWidth, int texelHeight)
{
    // Takes ownership: when no slot can be had the texture is freed here, so a caller that gets -1
    // must not free it again.
    if (texture == nullptr) return -1;
    const int id = TakeSlot();
    if (id < 0) {
        GR_D3D_FreeTexture(texture);
        return -1;
    }
    TextureEntry* e = g_slots[id];
    e->texture = texture;
    e->width = static_cast<int16_t>(width);
    e->height = static_cast<int16_t>(height);
    // The inverse comes from the texture's own size, which may differ from the image's. A 100-wide
    // image on a 128-wide texture stores 1/128, and Texture_GetUVWidth then gives 100/128 =
    // 0.78125. A size of zero stores 0 rather than dividing by it.
    e->inverseWidth = texelWidth > 0 ? 1.0f / static_cast<float>(texelWidth) : 0.0f;
    e->inverseHeight = texelHeight > 0 ? 1.0f / static_cast<float>(texelHeight) : 0.0f;
    e->used = 1;
    e->borrowed = 0;
    texture->tableId = id;
    return id;
}

// Null for an id out of range or a free slot. A non-null entry may still hold a null texture, as
// Texture_SetBorrowed accepts one.
TextureEntry* Valid(int id)
{
    if (id < 0 || id >= static_cast<int>(g_slots.size())) return nullptr;
    TextureEntry* e = g_slots[id];
    return e->used ? e : nullptr;
}

int FromImage(const void* data, int size, bool allowDownscale)
{
    GRTextureInfo info;
    GRTexture* t = GR_D3D_CreateTextureFromImage(data, size, &info, kGpuFormatRGBA8, allowDownscale);
    return Install(t, info.width, info.height, info.width, info.height);
}

// A list {u32 count, count x u32} at `offset`; 0 is an empty list. The count is bounded by the
// bytes the file has after it.
bool ReadList(const ImageReader& image, uint32_t offset, int* count, const uint8_t** items)
{
    *count = 0;
    *items = nullptr;
    if (offset == 0) return true;
    uint32_t n = 0;
    // The sums are done in 64 bits so that a large count cannot wrap past the bounds test:
    // 0x40000000 items of 4 bytes would come to 0 in 32 bits. The last test keeps the count within
    // int.
    if (!image.U32(offset, &n) || !image.Contains(uint64_t(offset) + 4, 4ull * n) || n > 0x7FFFFFFF) return false;
    *count = static_cast<int>(n);
    *items = image.base() + offset + 4;
    return true;
}

// Copied byte by byte because nothing guarantees that a list in the file is aligned for an int.
int ListItem(const uint8_t* items, int i)
{
    int32_t v;
    std::memcpy(&v, items + 4 * static_cast<size_t>(i), 4);
    return v;
}

}  // namespace

int Texture_CreateFromChunkData(const void* data, int size, int, int flag) { return FromImage(data, size, flag != 0); }

int Texture_CreateFromFileData(const void* data, int size) { return FromImage(data, size, false); }

int Texture_CreateFromPixels(int width, int height, const void* data, int size)
{
    GRTextureInfo info;
    GRTexture* t = nullptr;
    // The size alone decides how the data is read: exactly width * height * 4 bytes are raw
    // pixels, anything else goes to the image decoder. For 2 x 2, 16 bytes are pixels and 15 are
    // not.
    if (width > 0 && height > 0 && size >= 0 && static_cast<int64_t>(size) == int64_t(width) * height * 4)
        t = GR_D3D_CreateTextureFromPixels(static_cast<const uint32_t*>(data), width, height, &info);
    else
        t = GR_D3D_CreateTextureFromImage(data, size, &info, kGpuFormatRGBA8, false);
    return Install(t, width, height, info.width, info.height);
}

int Texture_CreateFromBitmap(CBitmap32* bitmap)
{
    if (bitmap == nullptr || !bitmap->IsValid()) return -1;
    // The bitmap's words hold blue in their lowest byte; a format-6 texture reads it as red.
    std::vector<uint32_t> rgba(bitmap->Pixels(), bitmap->Pixels() + static_cast<size_t>(bitmap->GetWidth()) * bitmap->GetHeight());
    // The swap is done on a copy, so the caller's bitmap keeps its own order.
    for (uint32_t& p : rgba) p = CBitmap32::SwapRedBlue(p);
    // The byte count passed is exactly width * height * 4, which makes Texture_CreateFromPixels
    // take the raw-pixel path.
    return Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(), rgba.data(),
                                    static_cast<int>(rgba.size() * 4));
}

int Texture_CreateFromTBitmap(IBitmap* bitmap, bool removeBack, bool smooth)
{
    if (bitmap == nullptr) return -1;
    CBitmap32 b;
    b.InitFromIBitmap(bitmap, removeBack, smooth);
    return Texture_CreateFromBitmap(&b);
}

int Texture_CreateFromAlpha8(int width, int height, const uint8_t* coverage, size_t size)
{
    if (coverage == nullptr || width <= 0 || height <= 0) return -1;
    const uint64_t count = uint64_t(width) * uint64_t(height);
    // The cap of 2^28 texels keeps the block at 2^30 bytes or less, so its size fits the int that
    // Alloc is given. A longer coverage buffer is accepted and its tail ignored.
    if (size < count || count > (1ull << 28)) return -1;
    auto* block = static_cast<uint32_t*>(MemoryManager::Alloc(static_cast<int>(count * 4), __FILE__, __LINE__, false));
    if (block == nullptr) return -1;
    // Each texel is white with the coverage as its alpha: 0x80 becomes 0x80FFFFFF.
    for (uint64_t i = 0; i < count; ++i) block[i] = (uint32_t(coverage[i]) << 24) | 0xFFFFFFu;
    GRTexture* t = GR_D3D_CreateTexture(width, height, 0, 0, kGpuFormatRGBA8);
    int id = t ? Install(t, width, height, t->width, t->height) : -1;
    // The texture is already filed when the upload fails, so Texture_Free must undo both the
    // texture and its slot. The block is released below whatever the outcome.
    if (id >= 0 && !GR_D3D_UploadPixels(t, width, height, block)) {
        Texture_Free(id);
        id = -1;
    }
    MemoryManager::Free(block);
    return id;
}

int Texture_CreateEmpty(int width, int height, bool renderTarget, unsigned extraFlags, int)
{
    unsigned flags = 0;
    // The extra flags are shifted clear of the three lowest bits, and count only for render
    // targets; a plain texture is made with no flags.
    if (renderTarget) flags = (extraFlags << 3) | kCreateRenderTarget | (g_SurfaceDepthEnabled ? kCreateDepth : 0u);
    // The floating-point target kinds are drawn like every other target on this back end:
    // 8-bit RGBA.
    GRTexture* t = GR_D3D_CreateTexture(width, height, 0, flags, kGpuFormatRGBA8);
    if (t == nullptr) return -1;
    return Install(t, width, height, t->width, t->height);
}

// The given size also serves as the texel size, so for positive sizes the UV extents are 1.
// Ownership passes to the table, as Install describes.
int Texture_Register(GRTexture* texture, int width, int height) { return Install(texture, width, height, width, height); }

// Unlike Install, a failure here leaves the texture alone, since it still belongs to the caller.
// The inverses use the texture's real size, not the width and height passed in.
int Texture_RegisterBorrowed(GRTexture* texture, int width, int height)
{
    if (texture == nullptr) return -1;
    const int id = TakeSlot();
    if (id < 0) return -1;
    TextureEntry* e = g_slots[id];
    e->texture = texture;
    e->width = static_cast<int16_t>(width);
    e->height = static_cast<int16_t>(height);
    e->inverseWidth = texture->width > 0 ? 1.0f / static_cast<float>(texture->width) : 0.0f;
    e->inverseHeight = texture->height > 0 ? 1.0f / static_cast<float>(texture->height) : 0.0f;
    e->used = 1;
    e->borrowed = 1;
    texture->tableId = id;
    return id;
}

// Swaps the texture behind an id that users may already hold. Null keeps the slot reserved with no
// handle; the sizes and inverses stay those given at registration.
bool Texture_SetBorrowed(int id, GRTexture* texture)
{
    TextureEntry* e = Valid(id);
    if (e == nullptr || !e->borrowed) return false;
    e->texture = texture;
    if (texture) texture->tableId = id;
    return true;
}

void Texture_WithdrawBorrowed(int id, GRTexture* texture)
{
    TextureEntry* e = Valid(id);
    // A call naming a texture other than the one now in the slot is ignored, so a late withdrawal
    // cannot remove its successor. An entry whose texture is null accepts any.
    if (e == nullptr || !e->borrowed || (e->texture != nullptr && e->texture != texture)) return;
    e->texture = nullptr;
    e->used = 0;
    e->borrowed = 0;
    // The device's end withdraws the last listing a table may hold: with no slot in use, the
    // records go too, as the game's end lets them go.
    for (TextureEntry* slot : g_slots)
        if (slot->used) return;
    Texture_ClearTable();
}

int Texture_CreateForGameData(const uint8_t* data, uint32_t size, uint32_t flags, uint32_t extra)
{
    // The creation call takes the size as an int, so anything above its maximum is refused first.
    if (size > 0x7FFFFFFF) return -1;
    // A page shorter than its header says is said at once; the back end will not upload it.
    if (size >= 16 && std::memcmp(data, "RAW ", 4) == 0) {
        uint32_t w, h, kind;
        std::memcpy(&w, data + 4, 4);
        std::memcpy(&h, data + 8, 4);
        std::memcpy(&kind, data + 12, 4);
        // The 16 header bytes are left out of the count. A 4 x 4 page needs 32 bytes when kind is
        // 1 and 64 otherwise. A short page is only reported: creation is still tried below.
        if (uint64_t(size - 16) < uint64_t(w) * h * (kind == 1 ? 2 : 4))
            g_ErrorConsole->Output("Texture data is shorter than its %u x %u header - not uploaded\n", w, h);
    }
    const int id = Texture_CreateFromChunkData(data, static_cast<int>(size), 0, static_cast<int>(flags & 1));
    TextureEntry* e = Valid(id);
    // A zero `extra` leaves the mip settings as creation made them; a larger value is clamped so
    // that the signed level count cannot turn negative.
    if (extra != 0 && e != nullptr) {
        e->texture->flags |= kTexMipmaps;
        e->texture->mipLevels = static_cast<int>(std::min<uint32_t>(extra, 0x7FFFFFFF));
    }
    return id;
}

bool Texture_Exists(int id) { return Valid(id) != nullptr; }
TextureEntry* Texture_GetEntry(int id) { return Valid(id); }
GRTexture* Texture_GetHandle(int id)
{
    TextureEntry* e = Valid(id);
    return e ? e->texture : nullptr;
}
// An invalid id answers 1, the extent of an image that fills its whole texture.
float Texture_GetUVWidth(int id)
{
    TextureEntry* e = Valid(id);
    return e ? e->width * e->inverseWidth : 1.0f;
}
float Texture_GetUVHeight(int id)
{
    TextureEntry* e = Valid(id);
    return e ? e->height * e->inverseHeight : 1.0f;
}
int Texture_SlotCount() { return static_cast<int>(g_slots.size()); }

void Texture_Free(int id)
{
    // The record stays in the table so that other ids keep their places; this id may be given to
    // the next texture created. Borrowed entries leave only through Texture_WithdrawBorrowed or a
    // clearing of the table.
    TextureEntry* e = Valid(id);
    if (e == nullptr || e->borrowed) return;
    if (e->texture) GR_D3D_FreeTexture(e->texture);
    e->texture = nullptr;
    e->used = 0;
}

TextureEntry* Texture_Preload(int id)
{
    // Only the range is checked, so unlike Texture_GetEntry this also returns the record of a free
    // slot.
    if (id < 0 || id >= static_cast<int>(g_slots.size())) return nullptr;
    // The GPU copy is made at the first use on this back end: nothing to do ahead of it.
    return g_slots[id];
}

void Texture_SetPriority(int, int) {}

void Texture_Bind(int id) { GR_D3D_SetTexture(0, Texture_GetHandle(id)); }

bool Texture_UploadPixels(int id, const void* pixels, size_t size)
{
    TextureEntry* e = Valid(id);
    if (e == nullptr || pixels == nullptr || e->width < 0 || e->height < 0) return false;
    // Dividing rounds down, so a trailing partial pixel does not count: 10 x 10 needs 400 bytes,
    // and 399 gives 99 pixels and is refused.
    if (size / 4 < size_t(e->width) * size_t(e->height)) return false;
    return GR_D3D_UploadPixels(e->texture, e->width, e->height, static_cast<const uint32_t*>(pixels));
}

int Texture_FlushAll(bool force)
{
    int flushed = 0;
    // Walks the back end's own list rather than the slots. `next` is read after the flush, so
    // flushing must not unlink the texture.
    for (GRTexture* t = GR_D3D_FirstTexture(); t; t = t->next) {
        if (!force && (t->flags & kTexKeepOnFlush)) continue;
        GR_D3D_FlushTexture(t);
        ++flushed;
    }
    return flushed;
}

void Texture_FreeAll()
{
    // Surface textures are filed here too: their records go first, so none is left naming
    // a texture this frees (and none frees it a second time later).
    Surface_FreeAll();
    // Borrowed textures are left to their owners, though their records go with the table; a later
    // withdrawal then finds no entry and does nothing.
    for (TextureEntry* e : g_slots)
        if (e->used && !e->borrowed && e->texture) GR_D3D_FreeTexture(e->texture);
    Texture_ClearTable();
}

// Frees the records but no textures, so owned ones must be released beforehand. Every TextureEntry
// pointer dangles afterwards, and ids start again from 0.
void Texture_ClearTable()
{
    for (TextureEntry* e : g_slots) MemoryManager::Free(e);
    g_slots.clear();
    g_slots.shrink_to_fit();
}

// ---- texture groups ----

void TextureGroup_SetSkeletonSource(const SkeletonPageSource& source) { g_skeletons = source; }

bool TGIN_Load(const ImageReader& image, uint64_t body, uint32_t size, std::string* error)
{
    // The old groups go before anything is checked, so a failed load leaves no groups at all.
    TextureGroup_FreeAll();
    uint32_t version = 0, n = 0;
    if (size < 8 || !image.U32(body, &version) || !image.U32(body + 4, &n))
        return *error = "TGIN header leaves its chunk", false;
    if (version > 1) return *error = "TGIN version " + std::to_string(version) + " is not supported", false;
    // Bounds the count before the vector is sized from it: a 20-byte chunk has 12 bytes after its
    // header and so at most 3 groups. The subtraction cannot wrap because sizes below 8 were
    // refused above.
    if (n > (size - 8) / 4) return *error = "TGIN group count does not fit its chunk", false;
    std::vector<TextureGroup> groups(n);
    for (uint32_t i = 0; i < n; ++i) {
        TextureGroup& g = groups[i];
        uint32_t record = 0, offsets[6] = {};
        image.U32(body + 8 + 4ull * i, &record);
        bool ok = record != 0;
        for (int f = 0; ok && f < 6; ++f) ok = image.U32(uint64_t(record) + 4 * f, &offsets[f]);
        const uint8_t* chunkTextures = nullptr;
        ok = ok && image.Text(offsets[0], &g.name) && ReadList(image, offsets[1], &g.textureCount, &chunkTextures) &&
             ReadList(image, offsets[2], &g.spriteCount, &g.sprites) &&
             ReadList(image, offsets[3], &g.skeletonCount, &g.skeletons) &&
             ReadList(image, offsets[4], &g.fontCount, &g.fonts) &&
             ReadList(image, offsets[5], &g.tilesetCount, &g.tilesets);
        if (!ok) {
            // The local vector does not release the texture arrays, so those of the earlier groups
            // are freed by hand; group i has none yet.
            for (uint32_t j = 0; j < i; ++j) MemoryManager::Free(groups[j].textures);
            return *error = "TGIN group " + std::to_string(i) + " leaves the file", false;
        }
        // Remembers where the chunk's own entries end, because textureCount grows below to take in
        // skeleton pages. With 3 chunk textures and skeletons of 2 and 1 pages, the total is 6:
        // entries 0 to 2 are the chunk's and 3 to 5 the pages.
        g.chunkTextures = g.textureCount;
        int64_t total = g.textureCount;
        // The page source is asked during the load, so TextureGroup_SetSkeletonSource must come
        // first; without it a group lists only its chunk textures.
        if (g_skeletons.pageCount)
            for (int s = 0; s < g.skeletonCount; ++s) total += std::max(0, g_skeletons.pageCount(ListItem(g.skeletons, s)));
        g.textureCount = static_cast<int>(std::min<int64_t>(total, 0x7FFFFFFF));
        g.textures = nullptr;
        if (total > 0) {
            g.textures = static_cast<int*>(MemoryManager::Alloc(static_cast<int>(total * 4), __FILE__, __LINE__, true));
            if (g.textures == nullptr) {
                for (uint32_t j = 0; j < i; ++j) MemoryManager::Free(groups[j].textures);
                return *error = "out of memory for texture group " + std::to_string(i), false;
            }
            for (int k = 0; k < g.chunkTextures; ++k) g.textures[k] = ListItem(chunkTextures, k);
            int at = g.chunkTextures;
            for (int s = 0; s < g.skeletonCount && g_skeletons.pageCount; ++s) {
                const int sprite = ListItem(g.skeletons, s);
                const int pages = std::max(0, g_skeletons.pageCount(sprite));
                // The source is asked for its page counts a second time here; the test against
                // `total` keeps a larger answer from writing past the array.
                for (int p = 0; p < pages && at < total; ++p)
                    g.textures[at++] = g_skeletons.pageTexture ? g_skeletons.pageTexture(sprite, p) : -1;
            }
        }
    }
    g_groups = std::move(groups);
    return true;
}

// Replaces page indexes with ids in place, so it must run once per load: with ids {1, 0}, entry 0
// becomes 1, and a second run would turn it back to 0. Entries outside 0..count-1 stay as they
// are, and skeleton pages are not touched.
void TextureGroup_ResolveTextures(const int* ids, int count)
{
    for (TextureGroup& g : g_groups)
        for (int k = 0; k < g.chunkTextures; ++k)
            if (g.textures[k] >= 0 && g.textures[k] < count) g.textures[k] = ids[g.textures[k]];
}

int TextureGroup_Count() { return static_cast<int>(g_groups.size()); }
// The pointer is good until the groups are next loaded or freed.
TextureGroup* TextureGroup_Get(int index)
{
    return index >= 0 && index < static_cast<int>(g_groups.size()) ? &g_groups[index] : nullptr;
}
TextureGroup* TextureGroup_Find(const char* name)
{
    if (name == nullptr) return nullptr;
    for (TextureGroup& g : g_groups)
        if (g.name && std::strcmp(g.name, name) == 0) return &g;
    return nullptr;
}
// Searches skeleton pages as well as chunk textures, and the first group holding the id wins.
// Chunk entries match ids only after TextureGroup_ResolveTextures has run.
TextureGroup* TextureGroup_FindByTexture(int id)
{
    for (TextureGroup& g : g_groups)
        for (int k = 0; k < g.textureCount; ++k)
            if (g.textures[k] == id) return &g;
    return nullptr;
}
// At 0 nothing is logged, at 1 textures that belong to a group, and from 2 up also those that
// belong to none.
int g_TextureDebugLevel = 0;

namespace {

void LogTexture(int id, const char* what)
{
    // Tested first so that the search through every group is skipped while logging is off.
    if (g_TextureDebugLevel == 0 || id == -1) return;
    const TextureEntry* e = Texture_GetEntry(id);
    const int w = e ? e->width : 0, h = e ? e->height : 0;
    if (const TextureGroup* g = TextureGroup_FindByTexture(id))
        g_DebugConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                               g->name ? g->name : "", id, w, h);
    else if (g_TextureDebugLevel >= 2)
        g_DebugConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, id, w, h);
}

}  // namespace

void Texture_LogFlushed(int id) { LogTexture(id, "flushed"); }
void Texture_LogUnpacked(int id) { LogTexture(id, "unpacked"); }

void TextureGroup_FreeAll()
{
    // Only the texture arrays were allocated by the load; the sprite, skeleton, font and tileset
    // lists lie in the file image and are not freed.
    for (TextureGroup& g : g_groups) MemoryManager::Free(g.textures);
    g_groups.clear();
}

// ---- embedded images ----

bool EMBI_Load(const ImageReader& image, uint64_t body, uint32_t size, std::string* error)
{
    EmbeddedImage_FreeAll();
    uint32_t version = 0, n = 0;
    if (size < 8 || !image.U32(body, &version) || !image.U32(body + 4, &n))
        return *error = "EMBI header leaves its chunk", false;
    if (version != 1) return *error = "EMBI version " + std::to_string(version) + " is not supported", false;
    // Each entry is two 4-byte offsets, name then data, so a 24-byte chunk holds at most 2.
    if (n > (size - 8) / 8) return *error = "EMBI count does not fit its chunk", false;
    std::vector<EmbeddedImage> images(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t name = 0, data = 0;
        image.U32(body + 8 + 8ull * i, &name);
        image.U32(body + 12 + 8ull * i, &data);
        EmbeddedImage& e = images[i];
        // A zero data offset is accepted and gives a named image with null data; any other must
        // fall inside the file.
        if (!image.Text(name, &e.name) || (data != 0 && data >= image.size()))
            return *error = "EMBI image " + std::to_string(i) + " leaves the file", false;
        e.data = data ? image.base() + data : nullptr;
        // The distance to the end of the file, an upper bound and not the image's own length: data
        // at 900 in a 1000-byte file gives 100.
        e.bytesToEnd = data ? image.size() - data : 0;
    }
    // Reached only when every entry passed; after a failure the table stays empty, since the old
    // images were dropped at the start.
    g_images = std::move(images);
    return true;
}

int EmbeddedImage_Count() { return static_cast<int>(g_images.size()); }

const EmbeddedImage* EmbeddedImage_Find(const char* name, bool partial)
{
    if (name == nullptr) return nullptr;
    for (const EmbeddedImage& e : g_images) {
        if (e.name == nullptr) continue;
        // A partial search accepts `name` anywhere inside the image's name, and the earliest match
        // in chunk order wins even if a later one is exact.
        if (partial ? std::strstr(e.name, name) != nullptr : std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

void EmbeddedImage_FreeAll() { g_images.clear(); }
