#include "gfx/sprite_create.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "assets/gif_decoder.h"
#include "assets/image_codecs.h"
#include "assets/jpeg_decoder.h"
#include "assets/png_decoder.h"
#include "assets/sprite.h"
#include "core/bitmap.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "data/ds_pools.h"
#include "gfx/bitmap32.h"
#include "io/async_requests.h"
#include "io/http_get.h"
#include "io/save_area.h"
#include "script/runtime_error.h"
#include "world/collision_index.h"

SpriteFileHooks g_SpriteFileHooks;

namespace {

constexpr int kPathCapacity = 1024;
constexpr int kImageLoadedEvent = 60;

// The request record of a download.
struct DownloadRecord {
    int index;
    int imageCount;
    int xOrigin, yOrigin;
    uint32_t flags;  // bit 0 precise, 1 transparent, 2 smooth, 3 preload
    uint64_t generation;
};

struct BitmapDeleter {
    void operator()(IBitmap* b) const { delete b; }
};
using BitmapPtr = std::unique_ptr<IBitmap, BitmapDeleter>;

bool IsUrl(const char* name)
{
    return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

bool EndsWithNoCase(const char* text, const char* tail)
{
    const size_t n = std::strlen(text), k = std::strlen(tail);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(text[n - k + i])) != tail[i]) return false;
    return true;
}

// The file name's extension from its last '.' after the last separator ("" without one).
const char* Extension(const char* name)
{
    const char* dot = nullptr;
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') dot = nullptr;
        else if (*p == '.') dot = p;
    }
    return dot ? dot : "";
}

// Frame pixels out of a bitmap; empty when it is not valid.
std::vector<uint32_t> FramePixels(const CBitmap32& b)
{
    if (!b.IsValid()) return {};
    const uint32_t* p = b.Pixels();
    return std::vector<uint32_t>(p, p + static_cast<size_t>(b.GetWidth()) * static_cast<size_t>(b.GetHeight()));
}

// A bitmap over a frame's pixels.
CBitmap32 FrameBitmap(const std::vector<uint32_t>& px, int width, int height)
{
    CBitmap32 b;
    if (width <= 0 || height <= 0 || px.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return b;
    b.InitFilled(width, height, 0);
    if (b.IsValid()) std::memcpy(b.Pixels(), px.data(), px.size() * 4);
    return b;
}

// Textures, page entries, box and masks after the frames changed.
void Rebuild(CSprite* s, bool boxAndMasks)
{
    s->CreateTextures();
    s->BuildPageEntries();
    if (!boxAndMasks) return;
    s->ComputeBoundingBox();
    s->BuildMasks();
}

void LoadStrip(CSprite* s, IBitmapLoader& loader, const SpriteLoadParams& p)
{
    BitmapPtr image(loader.GetCount() > 0 ? loader.GetBitmap(0) : nullptr);
    s->Clear();
    s->transparent = p.transparent;
    s->smooth = p.smooth;
    const int count = std::max(1, p.imageCount);
    s->frameCount = count;
    if (!image) {
        g_LogConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return;
    }
    const int frameWidth = image->GetWidth() / count, height = image->GetHeight();
    s->width = frameWidth;
    s->height = height;
    CBitmap32 whole;
    if (p.stripMode == 1) whole.InitFromIBitmap32(image.get(), false, false);
    else whole.InitFromIBitmap(image.get(), p.transparent, p.smooth);
    s->frameBitmaps.assign(static_cast<size_t>(count), {});
    for (int i = 0; i < count; ++i) {
        CBitmap32 frame;
        frame.InitFromRegion(whole, i * frameWidth, 0, frameWidth, height);
        s->frameBitmaps[static_cast<size_t>(i)] = FramePixels(frame);
    }
}

// The frame bitmap of an image, as sprite_create_from_surface and sprite_add_from_surface make it.
CBitmap32 BitmapOf(IBitmap* image, bool transparent, bool smooth, int mode)
{
    CBitmap32 b;
    if (mode == 1) b.InitFromIBitmap32(image, transparent, smooth);
    else b.InitFromIBitmap(image, transparent, smooth);
    return b;
}

// Pixels of a frame resized (nearest neighbour) to w x h.
std::vector<uint32_t> Resized(CBitmap32 b, int w, int h)
{
    if (b.IsValid() && (b.GetWidth() != w || b.GetHeight() != h)) b.Resize(w, h);
    return FramePixels(b);
}

}  // namespace

// ---- the pipeline --------------------------------------------------------------------------------

namespace {

// LoadStrip for an image read as it is (its own alpha, or opaque without background removal):
// each frame cut straight out of the decoded pixels, red and blue swapped on the way. Gives
// the same frames as the bitmap route without its whole-image copies.
void CutStrip(CSprite* s, const uint32_t* rgba, int width, int height, const SpriteLoadParams& p)
{
    s->Clear();
    s->transparent = p.transparent;
    s->smooth = p.smooth;
    const int count = std::max(1, p.imageCount);
    s->frameCount = count;
    const int frameWidth = width / count;
    s->width = frameWidth;
    s->height = height;
    const uint32_t opaque = p.stripMode == 1 ? 0u : 0xFF000000u;
    s->frameBitmaps.assign(static_cast<size_t>(count), {});
    for (int i = 0; i < count; ++i) {
        std::vector<uint32_t>& frame = s->frameBitmaps[static_cast<size_t>(i)];
        if (frameWidth <= 0) continue;
        frame.reserve(static_cast<size_t>(frameWidth) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            const uint32_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) +
                                  static_cast<size_t>(i) * static_cast<size_t>(frameWidth);
            frame.insert(frame.end(), row, row + frameWidth);
        }
        for (uint32_t& px : frame) px = CBitmap32::SwapRedBlue(px) | opaque;
    }
}

}  // namespace

bool Sprite_CreateFromPixels(CSprite* s, const uint32_t* rgba, int width, int height, const SpriteLoadParams& p)
{
    // A frame is at least one column of the strip: a count above the width would make frames
    // of no pixels, and a count in the thousands of millions a table no memory holds.
    if (width > 0 && p.imageCount > width) {
        g_ErrorConsole->Output("Sprite image count %d is more than the image's width %d\n", p.imageCount, width);
        return false;
    }
    if (rgba && width > 0 && height > 0 && (p.stripMode == 1 || !p.transparent)) {
        CutStrip(s, rgba, width, height, p);
    } else {
        // The loader's bitmaps hold words 0xAARRGGBB (bytes blue, green, red, alpha).
        std::vector<uint32_t> words;
        if (rgba && width > 0 && height > 0) {
            words.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
            for (size_t i = 0; i < words.size(); ++i) words[i] = CBitmap32::SwapRedBlue(rgba[i]);
        }
        BitmapLoader loader(words.empty() ? nullptr : reinterpret_cast<const uint8_t*>(words.data()), width, height);
        words = {};
        LoadStrip(s, loader, p);
    }
    s->precise = p.precise;
    s->xOrigin = p.xOrigin;
    s->yOrigin = p.yOrigin;
    s->bboxMode = 0;
    s->preload = true;
    Rebuild(s, true);
    return true;
}

bool Sprite_LoadFromEncoded(CSprite* s, const uint8_t* data, size_t length, const SpriteLoadParams& p)
{
    if (!data || length < 4) return false;
    int w = -1, h = -1;
    switch (Image_Sniff(data, length)) {
    case ImageKind::Gif: {
        uint32_t* px = GIF_Decode(data, length, &w, &h);
        if (!px) return false;
        const bool ok = Sprite_CreateFromPixels(s, px, w, h, p);
        Image_Free(px);
        return ok;
    }
    case ImageKind::Jpeg: {
        uint32_t* px = JPEG_Decode(data, length, &w, &h);
        if (!px) return false;
        const bool ok = Sprite_CreateFromPixels(s, px, w, h, p);
        Image_Free(px);
        return ok;
    }
    case ImageKind::Png: {
        // The decoder's shared record answers its last image again until it is freed.
        PNG_FreeDecoder();
        const uint32_t* px = PNG_Decode(data, length, &w, &h, false);
        const bool ok = px && Sprite_CreateFromPixels(s, px, w, h, p);
        PNG_FreeDecoder();
        return ok;
    }
    default: return false;
    }
}

bool Sprite_LoadFromPath(CSprite* s, const char* path, const SpriteLoadParams& p)
{
    if (std::strlen(path) > 4 && EndsWithNoCase(path, ".json") && g_SpriteFileHooks.loadSkeleton &&
        g_SpriteFileHooks.loadSkeleton(s, path)) {
        s->frameCount = 0x7FFFFFFF;
        s->kind = SPRITE_SKELETON;
        return true;
    }
    int length = 0;
    char* bytes = LoadSave_ReadWholeFile(path, &length);
    if (!bytes) return false;
    const bool ok = Sprite_LoadFromEncoded(s, reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length), p);
    MemoryManager::Free(bytes);
    return ok;
}

bool Sprite_ResolveFile(const char* name, char out[kPathCapacity])
{
    out[0] = '\0';
    if (!name || !*name) return false;
    // A path that does not fit is missing: it is never cut short to name another file.
    if (LoadSave_SaveFileExists(name) && LoadSave_GetSavePath(out, kPathCapacity, name) == 0 && out[0] &&
        LoadSave_FileExists(out))
        return true;
    if (LoadSave_BundleFileExists(name) && LoadSave_GetBundlePath(out, kPathCapacity, name) == 0 && out[0] &&
        LoadSave_FileExists(out))
        return true;
    out[0] = '\0';
    return false;
}

bool Sprite_SavePathFits(const char* name)
{
    char path[kPathCapacity];
    return name && *name && LoadSave_GetSavePath(path, kPathCapacity, name) == 0 && path[0];
}

// ---- adding and replacing ----------------------------------------------------------------------

namespace {

// False when the request list refused the download (nothing is on its way).
bool StartDownload(int index, const char* url, const SpriteLoadParams& p)
{
    auto* record = new DownloadRecord{index,
                                      p.imageCount,
                                      p.xOrigin,
                                      p.yOrigin,
                                      (p.precise ? 1u : 0u) | (p.transparent ? 2u : 0u) | (p.smooth ? 4u : 0u) |
                                          (p.preload ? 8u : 0u),
                                      Sprite_SlotGeneration(index)};
    if (HTTP_Get(url, 0, Sprite_AsyncAddProcess, Sprite_AsyncAddFree, record)) return true;
    delete record;
    return false;
}

// Loads a resolved file into the sprite by its kind.
bool LoadFile(CSprite* s, const char* path, const SpriteLoadParams& p)
{
    if (EndsWithNoCase(Extension(path), ".tws"))
        return g_SpriteFileHooks.loadVector && g_SpriteFileHooks.loadVector(s, path, p.xOrigin, p.yOrigin);
    return Sprite_LoadFromPath(s, path, p);
}

}  // namespace

int Sprite_AddFromFile(const char* name, const SpriteLoadParams& p)
{
    if (!name) return -1;
    const int index = Sprite_AddNew();
    if (IsUrl(name)) {
        // A download refused at once fails as a missing file does: no event would ever come.
        if (StartDownload(index, name, p)) return index;
        Sprite_RemoveLast();
        return -1;
    }
    char path[kPathCapacity];
    // A failed add takes back its slot together with the record and the name it was given.
    if (!Sprite_ResolveFile(name, path) || !LoadFile(Sprite_Get(index), path, p)) {
        Sprite_RemoveLast();
        return -1;
    }
    Sprite_Rebind(index);
    return index;
}

bool Sprite_Replace(int index, const char* name, const SpriteLoadParams& p)
{
    if (index < 0 || index >= Sprite_SlotCount() || !name) return false;
    if (IsUrl(name)) {
        Sprite_MakeSlot(index);
        Sprite_ReleaseSequence(index);
        Sprite_RenewGeneration(index);
        // Its result says nothing of the download either way: a refused one is told by the
        // event a failed download posts, or the game would wait for an event that never comes.
        if (!StartDownload(index, name, p)) {
            const DsMapPair pairs[] = {{"filename", 0, name},
                                       {"id", static_cast<double>(index), nullptr},
                                       {"http_status", 0, nullptr},
                                       {"status", -1, nullptr}};
            Async_PostEvent(DsMap_CreateFromPairs(pairs, 4), kImageLoadedEvent);
        }
        return false;
    }
    char path[kPathCapacity];
    if (!Sprite_ResolveFile(name, path)) return false;
    CSprite* s = Sprite_MakeSlot(index);
    Sprite_ReleaseSequence(index);
    Sprite_RenewGeneration(index);
    const bool ok = Sprite_LoadFromPath(s, path, p);
    Sprite_Rebind(index);
    Sprite_InvalidateInstances(index);
    return ok;
}

// ---- frames from surfaces, merging, alpha --------------------------------------------------------

void Sprite_CreateFromBitmap(CSprite* s, IBitmap* image, bool precise, bool transparent, bool smooth, bool preload,
                             int xOrigin, int yOrigin, int mode)
{
    const char* name = s->name;
    const int index = s->index;
    s->Clear();
    s->name = name;
    s->index = index;
    s->frameCount = 1;
    s->width = image ? image->GetWidth() : 0;
    s->height = image ? image->GetHeight() : 0;
    s->transparent = transparent;
    s->smooth = smooth;
    s->preload = preload;
    s->precise = precise;
    s->xOrigin = xOrigin;
    s->yOrigin = yOrigin;
    s->bboxMode = 0;
    s->frameBitmaps.assign(1, FramePixels(BitmapOf(image, transparent, smooth, mode)));
    Rebuild(s, true);
}

void Sprite_AddFrameFromBitmap(CSprite* s, IBitmap* image, bool transparent, bool smooth, int mode)
{
    if (!image) return;
    if (s->frameCount <= 0) {
        s->width = image->GetWidth();
        s->height = image->GetHeight();
    }
    s->frameBitmaps.resize(static_cast<size_t>(std::max(0, s->frameCount)));
    s->frameBitmaps.push_back(Resized(BitmapOf(image, transparent, smooth, mode), s->width, s->height));
    s->frameCount = static_cast<int>(s->frameBitmaps.size());
    Rebuild(s, true);
}

void Sprite_Merge(CSprite* d, const CSprite* source)
{
    if (d->frameCount <= 0) {
        d->width = source->width;
        d->height = source->height;
    }
    if (d->frameCount > 0 && d->frameBitmaps.empty()) {
        Code_RuntimeError("%s", "sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (source->frameCount > 0 && source->frameBitmaps.empty()) {
        Code_RuntimeError("%s", "sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    // A sprite merged into itself appends a copy of what it had.
    const std::vector<std::vector<uint32_t>> frames = source->frameBitmaps;
    for (const std::vector<uint32_t>& px : frames)
        d->frameBitmaps.push_back(Resized(FrameBitmap(px, source->width, source->height), d->width, d->height));
    d->frameCount = static_cast<int>(d->frameBitmaps.size());
    Rebuild(d, true);
}

void Sprite_SetAlphaFromSprite(CSprite* d, const CSprite* source)
{
    if (source->frameCount <= 0 || source->frameBitmaps.empty()) return;
    if (d->HasFilePageEntries()) {
        Code_RuntimeError("%s", "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (source->HasFilePageEntries()) {
        Code_RuntimeError("%s", "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    const std::vector<std::vector<uint32_t>> mask = source->frameBitmaps;
    const size_t n = mask.size();
    for (size_t i = 0; i < d->frameBitmaps.size(); ++i) {
        CBitmap32 frame = FrameBitmap(d->frameBitmaps[i], d->width, d->height);
        const CBitmap32 alpha = FrameBitmap(mask[i % n], source->width, source->height);
        frame.SetAlphaFromBitmap(&alpha);
        if (frame.IsValid()) d->frameBitmaps[i] = FramePixels(frame);
    }
    Rebuild(d, false);
}

// ---- downloads -------------------------------------------------------------------------------------

int Sprite_AsyncAddProcess(HTTP_REQ_CONTEXT* request, void* user, int* mapOut)
{
    const auto* r = static_cast<const DownloadRecord*>(user);
    const int index = r ? r->index : -1;
    const bool bytes = request->data && request->received > 0;
    const DsMapPair pairs[] = {{"filename", 0, request->url ? request->url : ""},
                               {"id", static_cast<double>(index), nullptr},
                               {"http_status", static_cast<double>(request->httpStatus), nullptr},
                               {"status", bytes ? 0.0 : -1.0, nullptr}};
    if (mapOut) *mapOut = DsMap_CreateFromPairs(pairs, 4);
    CSprite* s = Sprite_Get(index);
    // A slot replaced, assigned or deleted since the request began holds something else now.
    if (r && request->httpStatus == 200 && bytes && s && Sprite_SlotGeneration(index) == r->generation) {
        SpriteLoadParams p;
        p.imageCount = r->imageCount;
        p.precise = (r->flags & 1u) != 0;
        p.transparent = (r->flags & 2u) != 0;
        p.smooth = (r->flags & 4u) != 0;
        p.preload = (r->flags & 8u) != 0;
        p.xOrigin = r->xOrigin;
        p.yOrigin = r->yOrigin;
        p.stripMode = p.transparent ? 0 : 1;
        const auto* data = request->data;
        const size_t length = static_cast<size_t>(request->received.load());
        bool ok = false;
        // JPEG first, then GIF, then PNG: the first decode that succeeds wins.
        for (ImageKind kind : {ImageKind::Jpeg, ImageKind::Gif, ImageKind::Png})
            if (!ok && Image_Sniff(data, length) == kind) ok = Sprite_LoadFromEncoded(s, data, length, p);
        if (!ok) g_LogConsole->Output("Failed to decode data in Sprite_Add %s\n", request->url ? request->url : "");
        Sprite_Rebind(index);
        Sprite_InvalidateInstances(index);
    }
    return kImageLoadedEvent;
}

void Sprite_AsyncAddFree(HTTP_REQ_CONTEXT* request)
{
    delete static_cast<DownloadRecord*>(request->user);
    request->user = nullptr;
}
