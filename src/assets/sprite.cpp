// The sprite record, the sprite table and the SPRT reader.
#include "assets/sprite.h"
#include "assets/sprite_playback_hooks.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "assets/vector_sprite.h"
#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"

AssetTextureHooks g_AssetTextureHooks;
// Share, Release and ReleaseAll are tested for null before each call below, so the table also
// works when none is installed.
SpriteSequenceHooks g_SpriteSequenceHooks;
SpritePlaybackHooks g_SpritePlaybackHooks;

namespace {

// Three lists in step, indexed by sprite index. A deleted slot keeps its place with a null sprite
// and a null name, so the indices of the others do not shift.
struct SpriteTable {
    std::vector<CSprite*> sprites;
    std::vector<char*> names;
    // A stamp per slot, renewed when its sprite is deleted or assigned over, so a holder of an
    // index can tell that the slot has changed hands.
    std::vector<uint64_t> generations;
};
// Generations never repeat within the process, across table resets too.
uint64_t g_LastGeneration = 0;
SpriteTable g_Table;
CHashMap<const char*, int>& NameMap()
{
    static CHashMap<const char*, int> map(128);
    return map;
}

// Copies the terminator too (n + 1 bytes). The caller owns the block and gives it back through
// MemoryManager::Free.
char* CopyName(const char* text)
{
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n + 1), __FILE__, __LINE__, false));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Empties the table and its map; the sprites and names go.
// Deleting a sprite releases its textures.
void FreeTable()
{
    if (g_SpriteSequenceHooks.ReleaseAll) g_SpriteSequenceHooks.ReleaseAll();
    // The map is emptied before the names it was filled with are freed, so no key can outlast its
    // text.
    NameMap().Clear();
    for (CSprite* s : g_Table.sprites) delete s;
    for (char* n : g_Table.names) MemoryManager::Free(n);
    g_Table.sprites.clear();
    g_Table.names.clear();
    g_Table.generations.clear();
}

// Takes ownership of the sprite and puts it in a new last slot, whose index is the old slot count.
// A null name becomes one built from that index, such as "__newsprite7".
int Append(CSprite* sprite, const char* name)
{
    const int index = static_cast<int>(g_Table.sprites.size());
    char fallback[32];
    if (!name) {
        std::snprintf(fallback, sizeof fallback, "__newsprite%d", index);
        name = fallback;
    }
    // Copied because name may point at the local buffer above or at the caller's text. The sprite
    // and the map both get this copy, which lives as long as the slot.
    char* copy = CopyName(name);
    g_Table.sprites.push_back(sprite);
    g_Table.names.push_back(copy);
    g_Table.generations.push_back(++g_LastGeneration);
    sprite->index = index;
    sprite->name = copy;
    NameMap().Insert(copy, index);
    return index;
}

// The reader's view of one entry: every read is bounds-checked and a failure remembers
// what was being read.
struct EntryReader {
    const ImageReader& im;
    uint32_t entry;
    std::string* error;
    // Returns false so that a caller can report and leave in one statement. Sprite_Load detects
    // failure by the text stored here, so a failing path must set it.
    bool Fail(const std::string& what)
    {
        *error = what;
        return false;
    }
    bool I32(uint64_t offset, int32_t* out, const char* what)
    {
        if (im.I32(offset, out)) return true;
        return Fail(std::string(what) + " leaves the file");
    }
    bool U32(uint64_t offset, uint32_t* out, const char* what)
    {
        if (im.U32(offset, out)) return true;
        return Fail(std::string(what) + " leaves the file");
    }
    // Room for `count` words at `offset` inside the image.
    bool Words(uint64_t offset, uint64_t count, const char* what)
    {
        if (im.Contains(offset, count * 4)) return true;
        return Fail(std::string(what) + " does not fit the file");
    }
    // `count` page-entry offsets at `at`; each non-zero one must name 22 bytes of the image.
    bool PageEntries(uint64_t at, int32_t count, std::vector<const TPageEntry*>* out)
    {
        // Tested before the cast below, which would turn -1 into a huge unsigned count.
        if (count < 0) return Fail("negative frame count");
        if (!Words(at, static_cast<uint64_t>(count), "page-entry list")) return false;
        // Starts as nulls: a frame whose offset is 0 keeps its place in the list with no entry, so
        // readers must allow for null.
        out->assign(static_cast<size_t>(count), nullptr);
        for (int32_t f = 0; f < count; ++f) {
            uint32_t off = 0;
            im.U32(at + 4ull * f, &off);
            if (off == 0) continue;
            // The entry is used where it lies, so the image must outlive the sprite. The struct is
            // packed, so the offset needs no alignment.
            const uint8_t* p = im.Ptr(off, sizeof(TPageEntry));
            if (!p) return Fail("page entry of frame " + std::to_string(f) + " leaves the file");
            (*out)[static_cast<size_t>(f)] = reinterpret_cast<const TPageEntry*>(p);
        }
        return true;
    }
};

}  // namespace

// ---- the record --------------------------------------------------------------------------------

SpriteObjectHooks g_SpriteObjectHooks;

// Takes over the insets, the enabled flag and the five tile modes. The stale mark is set here
// whatever its state in the source.
void SpriteNineSlice::CopySettings(const SpriteNineSlice& from)
{
    left = from.left;
    top = from.top;
    right = from.right;
    bottom = from.bottom;
    enabled = from.enabled;
    for (int i = 0; i < 5; ++i) tileModes[i] = from.tileModes[i];
    stale = true;
}

// May return null. The make, attach and release hooks have to be installed as a set: an object
// made by new here is freed by delete in SetNineSlice or Clear, and one made by the hook should
// meet its matching release.
SpriteNineSlice* Sprite_MakeNineSlice()
{
    if (g_SpriteObjectHooks.makeNineSlice) return g_SpriteObjectHooks.makeNineSlice();
    return new (std::nothrow) SpriteNineSlice();
}

void CSprite::SetNineSlice(SpriteNineSlice* object)
{
    if (g_SpriteObjectHooks.attachNineSlice) {
        g_SpriteObjectHooks.attachNineSlice(this, object);
        return;
    }
    // The test keeps setting the same object again from deleting the one about to be stored.
    if (nineSlice != object) delete nineSlice;
    nineSlice = object;
}

CSprite::CSprite() { Clear(); }

CSprite::~CSprite()
{
    Clear();
}

// Brings the sprite back to a blank bitmap of 1 x 1. The constructor calls it too, so the pointers
// deleted here must already be null from their initialisers in the class.
void CSprite::Clear()
{
    delete vectorSprite;
    vectorSprite = nullptr;
    for (TPageEntry* e : ownEntries_) MemoryManager::Free(e);
    ownEntries_.clear();
    if (ownsPageEntries) pageEntries.clear();
    ownsPageEntries = false;
    frameBitmaps.clear();
    // Must come before the id list is cleared, since it walks that list to release the textures.
    FreeTextures();
    textureIds.clear();
    FreeMasks();
    pageEntries.clear();
    vectorData = skeletonData = sequenceData = 0;
    delete skeleton;
    skeleton = nullptr;
    if (g_SpriteObjectHooks.releaseNineSlice) {
        g_SpriteObjectHooks.releaseNineSlice(this);
    } else {
        delete nineSlice;
    }
    nineSlice = nullptr;
    nineSliceProxy = nullptr;
    vectorFromFile = false;
    width = height = 1;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    bboxMode = 0;
    xOrigin = yOrigin = 0;
    transparent = true;
    smooth = false;
    preload = true;
    precise = true;
    // The text belongs to the table, so it is dropped and not freed. Append or Sprite_Rebind sets
    // name and index again.
    name = nullptr;
    index = 0;
    kind = SPRITE_BITMAP;
    frameCount = 0;
}

// Reads a head of 15 words, then a part that depends on the kind, then the optional sequence and
// nine-slice blocks. When it returns false the sprite may be partly filled, and Sprite_Load throws
// it away.
bool CSprite::LoadFromData(const ImageReader& im, uint32_t entry, std::string* error)
{
    Clear();
    EntryReader r{im, entry, error};
    // One check covers the 60 bytes of the head, which is why the loop below ignores the results
    // of its reads.
    if (!r.Words(entry, 15, "entry head")) return false;
    int32_t w[15];
    for (int i = 0; i < 15; ++i) im.I32(uint64_t(entry) + 4ull * i, &w[i]);
    width = w[1];
    height = w[2];
    // The head stores left, right, bottom, top in that order, so top comes from word 6.
    bboxLeft = static_cast<float>(w[3]);
    bboxRight = static_cast<float>(w[4]);
    bboxBottom = static_cast<float>(w[5]);
    bboxTop = static_cast<float>(w[6]);
    transparent = w[7] != 0;
    smooth = w[8] != 0;
    preload = w[9] != 0;
    bboxMode = w[10];
    // One word carries two flags: 1 sets precise, 2 sets rotatedRect, and other values leave both
    // false.
    precise = w[11] == 1;
    rotatedRect = w[11] == 2;
    xOrigin = w[12];
    yOrigin = w[13];
    frameCount = w[14];

    uint64_t data = uint64_t(entry) + 60;
    uint32_t sequenceOffset = 0, nineSliceOffset = 0;
    // A count of -1 marks an extended entry. For an entry at 1000 in layers mode the version is at
    // 1060, the kind at 1064, speed and its type at 1068 and 1072; version 3 adds the sequence
    // offset at 1076 and the nine-slice offset at 1080, so the kind's own data begins at 1084.
    if (frameCount == -1) {
        int32_t version = 0, k = 0;
        if (!r.I32(data, &version, "version") || !r.I32(data + 4, &k, "kind")) return false;
        kind = k;
        data += 8;
        if (g_LayersMode) {
            float speed = 0;
            int32_t speedType = 0;
            if (!im.F32(data, &speed) || !r.I32(data + 4, &speedType, "speed type")) return r.Fail("speed leaves the file");
            playbackSpeed = speed;
            playbackSpeedType = speedType;
            data += 8;
            if (version >= 2) {
                if (!r.U32(data, &sequenceOffset, "sequence offset")) return false;
                data += 4;
            }
            if (version >= 3) {
                if (!r.U32(data, &nineSliceOffset, "nine-slice offset")) return false;
                data += 4;
            }
        }
        frameCount = 0;
    } else {
        kind = SPRITE_BITMAP;
    }

    if (kind == SPRITE_VECTOR) {
        int32_t first = 0;
        if (!r.I32(data, &first, "vector data")) return false;
        uint64_t rest = data + 4;
        // A first word of 8 or more means a page-entry list stands before the payload. With 3
        // entries, rest moves on by 4 + 12 = 16 bytes; with a smaller first word the payload
        // begins at once.
        if (first >= 8) {
            int32_t count = 0;
            if (!r.I32(rest, &count, "vector page-entry count") || !r.PageEntries(rest + 4, count, &pageEntries))
                return false;
            rest += 4 + 4ull * static_cast<uint32_t>(count);
        }
        vectorFromFile = true;
        vectorData = static_cast<uint32_t>(rest);
        // A refused payload leaves the sprite without vector data (and one error line); the
        // load goes on.
        const char* spriteName = nullptr;
        // The name is lent to the sprite for the LoadSWF call and taken away after it, since
        // Append later supplies the table's own copy.
        if (im.Text(static_cast<uint32_t>(w[0]), &spriteName)) name = spriteName;
        // The checked reads above keep rest within the image size, so the subtraction cannot wrap.
        LoadSWF(im.Ptr(rest, im.size() - rest), im.size() - rest, xOrigin, yOrigin);
        name = nullptr;
    } else if (kind == SPRITE_SKELETON) {
        int32_t head[4];
        for (int i = 0; i < 4; ++i)
            if (!r.I32(data + 4ull * i, &head[i], "skeleton head")) return false;
        const int32_t version = head[0];
        const int32_t jsonLength = head[2], atlasLength = head[3];
        // Negative lengths are refused before the casts below would make them huge; two
        // non-negative 32-bit lengths then add up in 64 bits without overflow.
        if (jsonLength < 0 || atlasLength < 0) return r.Fail("negative skeleton text length");
        const uint64_t texts = version < 2 ? data + 28 : data + 20;
        if (!im.Contains(texts, uint64_t(jsonLength) + uint64_t(atlasLength)))
            return r.Fail("skeleton texts do not fit the file");
        // A version this reader does not know leaves the sprite without skeleton data.
        if (version <= 3) skeletonData = static_cast<uint32_t>(data);
        // No frame list is read for this kind. The largest int serves as the count, which keeps it
        // past tests such as frameCount <= 0 in GetTexture.
        frameCount = 0x7FFFFFFF;
    } else if (kind == SPRITE_BITMAP) {
        // An extended entry arrives here with its -1 replaced by 0; in layers mode its real count
        // is the next word.
        if (frameCount == 0 && g_LayersMode) {
            if (!r.I32(data, &frameCount, "frame count")) return false;
            data += 4;
        }
        if (frameCount < 0) return r.Fail("negative frame count");
        if (!r.PageEntries(data, frameCount, &pageEntries)) return false;
        data += 4ull * static_cast<uint32_t>(frameCount);
        int32_t maskCount = 0;
        if (!r.I32(data, &maskCount, "mask count")) return false;
        data += 4;
        if (maskCount < 0) return r.Fail("negative mask count");
        if (maskCount > 0) {
            if (width < 0 || height < 0) return r.Fail("masks of a negative size");
            // One bit a pixel, each row padded to whole bytes: a 33 x 10 mask takes (33 + 7) / 8 =
            // 5 bytes a row and 50 in all. The count is then checked by division, so the product
            // of count and size cannot wrap.
            const uint64_t maskBytes = uint64_t(height) * ((uint64_t(width) + 7) / 8);
            const uint64_t left = im.size() > data ? im.size() - data : 0;
            // Even empty masks are bounded by the bytes left, so a damaged count cannot make
            // the first collision test allocate without end.
            if (uint64_t(maskCount) > left / (maskBytes ? maskBytes : 1)) return r.Fail("masks do not fit the file");
            // Points into the image and is not a copy, so the masks too depend on the image
            // staying loaded.
            packedMasks = im.Ptr(data, maskBytes * uint64_t(maskCount));
            // Set when the two counts agree: 3 masks for 3 frames set it, 1 mask for 3 frames does
            // not.
            masksPerFrame = maskCount == frameCount;
        } else {
            packedMasks = nullptr;
        }
        packedMaskCount = maskCount;
        ComputeBoundingRadius();
    } else {
        return r.Fail("unknown sprite kind " + std::to_string(kind));
    }

    if (g_LayersMode && sequenceOffset != 0) {
        // The sequence entry follows one word; its x and y origins are ints at +20 and +24.
        int32_t ox = 0, oy = 0;
        if (!r.I32(uint64_t(sequenceOffset) + 24, &ox, "sequence origin") ||
            !r.I32(uint64_t(sequenceOffset) + 28, &oy, "sequence origin"))
            return false;
        // The trip through float rounds origins beyond 24 bits: 16777217 becomes 16777216.
        xOrigin = static_cast<int32_t>(static_cast<float>(ox));
        yOrigin = static_cast<int32_t>(static_cast<float>(oy));
        sequenceData = sequenceOffset;
        // The radius is measured from the origin, which has just been replaced, so the value
        // computed in the bitmap branch no longer holds.
        if (kind == SPRITE_BITMAP) ComputeBoundingRadius();
    }
    if (g_LayersMode && nineSliceOffset != 0) {
        // Ten words: four insets, the enabled flag, then five tile modes. Their range is checked
        // once, so the reads in the loop need no test.
        int32_t v[10];
        if (!r.Words(nineSliceOffset, 10, "nine-slice block")) return false;
        for (int i = 0; i < 10; ++i) im.I32(uint64_t(nineSliceOffset) + 4ull * i, &v[i]);
        SpriteNineSlice* ns = Sprite_MakeNineSlice();
        if (!ns) {
            *error = "out of memory for a nine-slice object";
            return false;
        }
        ns->left = v[0];
        ns->top = v[1];
        ns->right = v[2];
        ns->bottom = v[3];
        ns->enabled = v[4] != 0;
        for (int i = 0; i < 5; ++i) ns->tileModes[i] = v[5 + i];
        ns->stale = true;
        // Ownership passes to the sprite here; nothing between the null test and this call can
        // return and lose the object.
        SetNineSlice(ns);
    }
    return true;
}

// Finds the distance from the origin to the farthest corner, rounded up. A 30 x 40 sprite with its
// origin at 0, 0 has corner distances 0, 30, 40 and 50, so the radius is 50.
void CSprite::ComputeBoundingRadius()
{
    float best = 0;
    // A damaged entry may hold any origin: the differences are taken in 64 bits and the radius
    // is held to the int range.
    const int64_t xs[2] = {xOrigin, int64_t(width) - xOrigin};
    const int64_t ys[2] = {yOrigin, int64_t(height) - yOrigin};
    for (int64_t dx : xs)
        for (int64_t dy : ys) {
            const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
            const float sum = fx * fx + fy * fy;
            const float root = static_cast<float>(std::sqrt(static_cast<double>(sum)));
            best = std::fmax(best, std::ceil(root));
        }
    // As a float the limit is 2147483648, so a value that passes the test fits an int32 and the
    // cast is defined.
    boundingRadius = best >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(best);
}

const TPageEntry* CSprite::PageEntry(int frame) const
{
    if (pageEntries.empty()) return nullptr;
    const int n = static_cast<int>(pageEntries.size());
    // The second remainder makes negative frames wrap from the end: with 4 entries, frame -1 gives
    // (-1 + 4) % 4 = 3, the last one.
    return pageEntries[static_cast<size_t>(((frame % n) + n) % n)];
}

// The result has two meanings: the address of a page entry when the sprite has entries, otherwise
// a texture id from the registry. -1 stands for no texture, including for a null entry and for
// vector sprites.
int64_t CSprite::GetTexture(int frame) const
{
    if (kind == SPRITE_VECTOR || frameCount <= 0) return -1;
    if (!pageEntries.empty()) {
        const TPageEntry* e = PageEntry(frame);
        return e ? static_cast<int64_t>(reinterpret_cast<intptr_t>(e)) : -1;
    }
    if (textureIds.empty()) return -1;
    const int n = static_cast<int>(textureIds.size());
    return textureIds[static_cast<size_t>(((frame % n) + n) % n)];
}

void CSprite::ComputeBoundingBox()
{
    // Done before the mode test, so the radius is refreshed even when mode 2 keeps the stored box.
    ComputeBoundingRadius();
    if (bboxMode == 2) return;
    if (!transparent || bboxMode == 1) {
        bboxLeft = bboxTop = 0;
        // The box is inclusive: a width of 32 gives a right edge of 31.
        bboxRight = static_cast<float>(width - 1);
        bboxBottom = static_cast<float>(height - 1);
    }
    if (frameCount <= 0) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
        return;
    }
    // Stands before the mode test below, so a vector sprite with frames takes its own box in mode
    // 0 and in mode 1 alike.
    if (kind == SPRITE_VECTOR && vectorSprite) {
        VectorSprite_Box(*vectorSprite, &bboxLeft, &bboxTop, &bboxRight, &bboxBottom);
        return;
    }
    if (bboxMode != 0 || kind != SPRITE_BITMAP) return;
    if (frameBitmaps.empty()) ReadFramesFromPages();
    // Starts inside out so that the first measured frame sets all four edges and later ones widen
    // the box. If no frame yields bounds the start values stay: 31, 31, 0, 0 for a 32 x 32 sprite.
    int left = width - 1, top = height - 1, right = 0, bottom = 0;
    for (const std::vector<uint32_t>& px : frameBitmaps) {
        int b[4];
        if (!Sprite_OpaqueBounds(px, width, height, b)) continue;
        left = std::min(left, b[0]);
        top = std::min(top, b[1]);
        right = std::max(right, b[2]);
        bottom = std::max(bottom, b[3]);
    }
    bboxLeft = static_cast<float>(left);
    bboxTop = static_cast<float>(top);
    bboxRight = static_cast<float>(right);
    bboxBottom = static_cast<float>(bottom);
}

void CSprite::FreeTextures()
{
    for (int32_t& id : textureIds) {
        if (id >= 0 && g_AssetTextureHooks.free) g_AssetTextureHooks.free(id);
        // Marked as gone but kept in the list, so a second call does not free the same id twice.
        id = -1;
    }
}

void CSprite::CreateTextures()
{
    FreeTextures();
    if (HasFilePageEntries()) return;
    // One id a frame, -1 until made. A frame skipped below keeps its place, so ids still match
    // frames by position.
    textureIds.assign(frameBitmaps.size(), -1);
    for (size_t f = 0; f < frameBitmaps.size(); ++f) {
        if (!g_AssetTextureHooks.createFromPixels) continue;
        // The hook reads width x height pixels from the buffer, so a frame of another size must
        // not reach it.
        if (frameBitmaps[f].size() != static_cast<size_t>(width) * static_cast<size_t>(height)) continue;
        textureIds[f] = g_AssetTextureHooks.createFromPixels(width, height, frameBitmaps[f].data());
        if (preload && textureIds[f] >= 0 && g_AssetTextureHooks.preload) g_AssetTextureHooks.preload(textureIds[f]);
    }
}

// Makes one entry a frame, covering the whole image, with target sizes equal to the source size.
// CreateTextures has to run first, because the ids are copied into the entries here; a frame
// without an id gets -1.
void CSprite::BuildPageEntries()
{
    if (HasFilePageEntries()) return;
    for (TPageEntry* e : ownEntries_) MemoryManager::Free(e);
    ownEntries_.clear();
    pageEntries.clear();
    for (size_t f = 0; f < frameBitmaps.size(); ++f) {
        auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
        const int16_t w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
        e->w = e->crop_width = e->original_width = w;
        e->h = e->crop_height = e->original_height = h;
        e->texture = static_cast<int16_t>(f < textureIds.size() ? textureIds[f] : -1);
        ownEntries_.push_back(e);
        pageEntries.push_back(e);
    }
    ownsPageEntries = !ownEntries_.empty();
}

// ---- the table ----------------------------------------------------------------------------------

void Sprite_Init() { FreeTable(); }

bool Sprite_Load(const ImageReader& im, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    // The size is tested first so that size - 4 cannot wrap. A chunk of 12 bytes has room for (12
    // - 4) / 4 = 2 offsets.
    if (size < 4 || !im.U32(body, &n) || n > (size - 4) / 4) return *error = "SPRT count does not fit its chunk", false;
    // Staged first: a damaged entry leaves the table as it was.
    std::vector<CSprite*> staged(n, nullptr);
    std::vector<const char*> names(n, nullptr);
    auto discard = [&] {
        for (CSprite* s : staged) delete s;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        im.U32(uint64_t(body) + 4 + 4ull * i, &entry);
        // A zero offset is an empty slot; it stays null in staged so that later sprites keep their
        // index from the file.
        if (entry == 0) continue;
        const char* name = nullptr;
        uint32_t nameOffset = 0;
        std::string why;
        auto* s = new CSprite;
        // Stored before loading, so discard also frees the sprite whose own load fails.
        staged[i] = s;
        if (!im.U32(entry, &nameOffset) || !im.Text(nameOffset, &name)) why = "name leaves the file";
        else s->LoadFromData(im, entry, &why);
        if (!why.empty()) {
            discard();
            *error = "SPRT entry " + std::to_string(i) + ": " + why;
            return false;
        }
        // An empty text and not null, because null would make Append invent a name.
        names[i] = name ? name : "";
    }
    // The old sprites go just here, after the last check that can refuse the chunk.
    FreeTable();
    for (uint32_t i = 0; i < n; ++i) {
        // The three lists grow for empty slots too. Append takes its index from the list size, so
        // leaving one out would shift the sprites behind it.
        if (!staged[i]) {
            g_Table.sprites.push_back(nullptr);
            g_Table.names.push_back(nullptr);
            g_Table.generations.push_back(++g_LastGeneration);
            continue;
        }
        Append(staged[i], names[i]);
    }
    return true;
}

CSprite* Sprite_Get(int index)
{
    if (index < 0 || index >= static_cast<int>(g_Table.sprites.size())) return nullptr;
    return g_Table.sprites[static_cast<size_t>(index)];
}

bool Sprite_Exists(int index) { return Sprite_Get(index) != nullptr; }

int Sprite_Find(const char* name)
{
    if (!name) return -1;
    const auto* cell = NameMap().Find(name);
    return cell ? cell->v : -1;
}

// The text returned is the table's own and is gone once the slot is deleted or the table freed, so
// callers should not keep it.
const char* Sprite_GetName(int index)
{
    CSprite* s = Sprite_Get(index);
    return s && g_Table.names[static_cast<size_t>(index)] ? g_Table.names[static_cast<size_t>(index)] : "<undefined>";
}

// Counts filled slots, while Sprite_SlotCount includes empty ones: after deleting one of 3 sprites
// this gives 2 and the other 3. Loops over indices need the slot count.
int Sprite_Count()
{
    int n = 0;
    for (CSprite* s : g_Table.sprites) n += s != nullptr;
    return n;
}

int Sprite_SlotCount() { return static_cast<int>(g_Table.sprites.size()); }

// The sprite must not be null, since its name is read. Append copies that name and points the
// sprite at the copy.
int Sprite_Add(CSprite* sprite) { return Append(sprite, sprite->name); }

CSprite* Sprite_AddEmpty(int* index, int32_t v1, int32_t v2, int32_t v3, int32_t v4, SpriteAddRecord* record)
{
    auto* s = new CSprite;
    const int i = Append(s, nullptr);
    if (index) *index = i;
    // The record's order differs from that of the parameters: index, v3, v1, v2, v4.
    if (record) *record = SpriteAddRecord{i, v3, v1, v2, v4};
    return s;
}

int Sprite_AddNew() { return Append(new CSprite, nullptr); }

// Shortens the table, where Sprite_Delete leaves an empty slot. The next sprite at this index
// still gets a new generation, as the counter does not go back.
void Sprite_RemoveLast()
{
    if (g_Table.sprites.empty()) return;
    char* name = g_Table.names.back();
    if (name) NameMap().Remove(name);
    delete g_Table.sprites.back();
    MemoryManager::Free(name);
    g_Table.sprites.pop_back();
    g_Table.names.pop_back();
    g_Table.generations.pop_back();
}

// Fills an empty slot but does not lengthen the table: an index past the end gives null. A sprite
// already there is kept as it is.
CSprite* Sprite_MakeSlot(int index)
{
    if (index < 0 || index >= static_cast<int>(g_Table.sprites.size())) return nullptr;
    const size_t d = static_cast<size_t>(index);
    if (!g_Table.sprites[d]) {
        g_Table.sprites[d] = new CSprite;
        if (!g_Table.names[d]) {
            char fallback[32];
            std::snprintf(fallback, sizeof fallback, "__newsprite%d", index);
            g_Table.names[d] = CopyName(fallback);
            NameMap().Insert(g_Table.names[d], index);
        }
    }
    Sprite_Rebind(index);
    return g_Table.sprites[d];
}

void Sprite_Rebind(int index)
{
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->index = index;
    s->name = g_Table.names[static_cast<size_t>(index)];
}

uint64_t Sprite_SlotGeneration(int index)
{
    // 0 can mean no such slot because the counter is raised before use, so the first generation
    // given out is 1.
    if (index < 0 || index >= static_cast<int>(g_Table.generations.size())) return 0;
    return g_Table.generations[static_cast<size_t>(index)];
}

void Sprite_RenewGeneration(int index)
{
    if (index < 0 || index >= static_cast<int>(g_Table.generations.size())) return;
    g_Table.generations[static_cast<size_t>(index)] = ++g_LastGeneration;
}

bool Sprite_Delete(int index)
{
    CSprite* s = Sprite_Get(index);
    if (!s) return false;
    const size_t i = static_cast<size_t>(index);
    // Released while the sprite is still in its slot, before it is cleared and deleted.
    Sprite_ReleaseSequence(index);
    s->Clear();
    delete s;
    g_Table.sprites[i] = nullptr;
    Sprite_RenewGeneration(index);
    if (char* name = g_Table.names[i]) {
        // Another slot may carry the same text (sprite_assign copies names): only ours leaves.
        if (const auto* cell = NameMap().Find(name); cell && cell->v == index) NameMap().Remove(name);
        MemoryManager::Free(name);
        g_Table.names[i] = nullptr;
    }
    return true;
}

bool Sprite_Assign(int destination, int source)
{
    const CSprite* from = Sprite_Get(source);
    if (!from || destination < 0 || destination >= static_cast<int>(g_Table.sprites.size())) return false;
    CSprite* to = Sprite_MakeSlot(destination);
    // Assigning a sprite to itself must skip this, or the release would drop the sequence that is
    // about to be shared.
    if (destination != source) {
        Sprite_ReleaseSequence(destination);
        if (g_SpriteSequenceHooks.Share) g_SpriteSequenceHooks.Share(destination, source);
    }
    to->CopyFrom(*from);
    // The slot's own index and name are put back, so the destination does not go by those of its
    // source.
    Sprite_Rebind(destination);
    Sprite_RenewGeneration(destination);
    return true;
}

int Sprite_Duplicate(int index)
{
    const CSprite* source = Sprite_Get(index);
    if (!source) return -1;
    auto* copy = new CSprite;
    copy->CopyFrom(*source);
    // A copy whose frames live on texture pages gets pixels, textures and entries of its own. If
    // the frames cannot be read, it keeps what CopyFrom gave it.
    if (copy->frameBitmaps.empty() && copy->ReadFramesFromPages()) {
        // The old entries' integer scales (target width over source width), so the copy's own
        // entries draw at the old size; an entry of no width keeps scale 1.
        std::vector<int> scales;
        for (const TPageEntry* e : copy->pageEntries)
            scales.push_back(e && e->w > 0 ? std::max(1, e->crop_width / e->w) : 1);
        // Emptied after the scales were taken from the old entries and before the two calls below,
        // which do nothing while HasFilePageEntries holds.
        copy->pageEntries.clear();
        copy->CreateTextures();
        copy->BuildPageEntries();
        copy->ScaleOwnEntries(scales);
    }
    // The null name gives the copy a made-up one, so it does not compete with its source in the
    // name map.
    const int made = Append(copy, nullptr);
    if (g_SpriteSequenceHooks.Share) g_SpriteSequenceHooks.Share(made, index);
    return made;
}

void Sprite_ReleaseSequence(int index)
{
    if (g_SpriteSequenceHooks.Release) g_SpriteSequenceHooks.Release(index);
}

float Sprite_WrapIndex(float value, float period)
{
    if (period <= 0) return value;
    // fmod keeps the sign of the value, so the period is added and the remainder taken again. With
    // period 4, -1 becomes 3, and 9.5 goes through 1.5 and 5.5 back to 1.5.
    const float inner = static_cast<float>(std::fmod(static_cast<double>(value), static_cast<double>(period)));
    return static_cast<float>(std::fmod(static_cast<double>(inner + period), static_cast<double>(period)));
}

namespace {
// Entry sizes are 16-bit: a scaled size past the largest stays at it.
int16_t Scaled(int16_t v, int k) { return static_cast<int16_t>(std::min(32767, v * k)); }
}  // namespace

// Scales pair with entries by position, and surplus ones on either side are ignored. Only the
// target sizes grow: an entry 32 wide with scale 2 still reads 32 texels but draws 64 wide.
void CSprite::ScaleOwnEntries(const std::vector<int>& scales)
{
    for (size_t i = 0; i < ownEntries_.size() && i < scales.size(); ++i) {
        TPageEntry* e = ownEntries_[i];
        const int k = scales[i];
        if (!e || k == 1) continue;
        e->crop_width = Scaled(e->crop_width, k);
        e->crop_height = Scaled(e->crop_height, k);
        e->original_width = Scaled(e->original_width, k);
        e->original_height = Scaled(e->original_height, k);
    }
}

// Can be run again: both calls first drop what they made for the sprite before. Empty slots are
// passed over.
void Sprite_InitTextures()
{
    for (CSprite* s : g_Table.sprites) {
        if (!s) continue;
        s->CreateTextures();
        s->BuildPageEntries();
    }
}

void Sprite_FreeAll() { FreeTable(); }

void Sprite_Quit() {}
