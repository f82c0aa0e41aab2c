// Sprites: the sprite table (records, owned names, the name map), the sprite record with its
// frames on texture pages, its collision masks (packed in the game data file, unpacked on
// first use, or built from frame pixels), bounding box and radius, the precise collision
// tests, and the reader of the SPRT chunk.
// Invariants: a present slot's sprite has index == its slot and name == the table's copy of
// the slot's name; the name map holds exactly the present slots' names (compared as texts);
// every page entry and packed mask a data-file sprite points at lies inside the game data
// image, which stays loaded while the table holds them.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/page_entry.h"

class ImageReader;
class CInstance;
class CSprite;
struct VectorSpriteData;

enum SpriteKind : int32_t { SPRITE_BITMAP = 0, SPRITE_VECTOR = 1, SPRITE_SKELETON = 2 };
enum SpriteMaskShape : int32_t { MASK_PRECISE = 0, MASK_RECTANGLE = 1, MASK_ELLIPSE = 2, MASK_DIAMOND = 3 };

// The nine-slice settings a sprite points at: the slice widths, the switch and the tile modes
// of the left, top, right and bottom edges and the centre. The renderer's script object
// (class "NineSlice") derives from it, so the box code here reads the same settings a script
// changes; `stale` tells that object its geometry cache must be rebuilt. A plain settings
// object is what this library makes when no higher module installed its maker.
class SpriteNineSlice {
public:
    virtual ~SpriteNineSlice() = default;
    // The collected script object this is, or null for plain settings.
    virtual void* ScriptObject() { return nullptr; }
    void CopySettings(const SpriteNineSlice& from);

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileModes[5] = {0, 0, 0, 0, 0};
    bool stale = true;
};

// How a sprite makes, attaches and releases its nine-slice object: the script object and the
// sprite's collector proxy live above this library, which installs these before a game loads.
// Unset: plain settings objects, owned and deleted by the sprite.
struct SpriteObjectHooks {
    SpriteNineSlice* (*makeNineSlice)() = nullptr;
    // `CSprite::SetNineSlice`: stores `object` (or null) in the sprite with the collector's
    // bookkeeping.
    void (*attachNineSlice)(CSprite* sprite, SpriteNineSlice* object) = nullptr;
    // `CSprite::Clear`: drops the proxy and the object (deleted only with the collector off).
    void (*releaseNineSlice)(CSprite* sprite) = nullptr;
};
extern SpriteObjectHooks g_SpriteObjectHooks;
SpriteNineSlice* Sprite_MakeNineSlice();

// The skeleton object of a kind-2 sprite: made by the skeleton module above this library and
// owned by the sprite, which deletes it when cleared.
class SpriteSkeleton {
public:
    virtual ~SpriteSkeleton() = default;
};

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Releases what the record holds and resets its fields (speed, speed type, packed masks,
    // masks per frame, rotated box and radius keep their values).
    void Clear();
    // Reads one SPRT entry at `entry`; false with a message when a field, offset or count
    // leaves the image or cannot be right.
    bool LoadFromData(const ImageReader& image, uint32_t entry, std::string* error);
    // The vector reader (vector_sprite.cpp): `length` bytes of vector data, read with the given
    // origin. False when data is null (nothing changes) or the data is refused (one error
    // line; the sprite keeps no vector data and no frames).
    bool LoadSWF(const uint8_t* data, size_t length, int xOrigin, int yOrigin);

    // The frame's page entry (or texture id without page entries) as a handle; -1 for a
    // vector sprite or one without frames.
    int64_t GetTexture(int frame) const;
    const TPageEntry* PageEntry(int frame) const;
    void ComputeBoundingRadius();
    void ComputeBoundingBox();
    void CreateTextures();
    void FreeTextures();
    void BuildPageEntries();
    // Frame pixels read back from the frames' texture pages (a bitmap sprite); false when a
    // page cannot be read.
    bool ReadFramesFromPages();
    // sprite_assign and sprite_duplicate: a bitmap source's fields, frames, textures, masks and
    // nine-slice settings; nothing for other kinds.
    void CopyFrom(const CSprite& source);
    // A copy of the frame's pixels (0xAARRGGBB, width x height); false when the frame is out
    // of range, the sprite is not a bitmap sprite or it holds no frame pixels.
    bool GetFrameBitmap(int frame, std::vector<uint32_t>* out) const;
    struct FrameBounds {
        float left = 0, top = 0, right = 0, bottom = 0;
    };
    // What the frame covers: its trimmed rectangle on the page, or the opaque bounds of its
    // pixels; zero for a frame out of range or a vector sprite.
    FrameBounds GetFrameBounds(int frame) const;
    // Multiplies the target and full sizes of own page entry i by scales[i] (sprite_duplicate of
    // a data-file sprite: the copy draws at the old size).
    void ScaleOwnEntries(const std::vector<int>& scales);
    bool HasFilePageEntries() const { return !pageEntries.empty() && !ownsPageEntries; }

    // ---- drawing (asset_draw.cpp; angles in degrees, colours 0xBBGGRR) -----------------------
    void Draw(float subimage, float x, float y, float xscale, float yscale, float angle, int colour, float alpha);
    void DrawInstance(CInstance* instance);
    void DrawSimple(int subimage, float x, float y);
    void DrawInstanceSimple(CInstance* instance);
    void DrawPart(int subimage, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, int colour, float alpha);
    void DrawGeneral(int subimage, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, int c1, int c2, int c3, int c4, float alpha);
    void DrawPos(int subimage, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 int colour, float alpha);
    void DrawStretched(int subimage, float x, float y, float width, float height, int colour, float alpha);
    void DrawTiled(int subimage, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft,
                   float areaTop, float areaWidth, float areaHeight, int colour, float alpha);
    // Vector frames (defined by the renderer, src/gfx/vector_draw.cpp, and reached from here
    // through `g_SpriteDrawHooks`).
    void DrawSWF(int frame, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
                 int colour, float alpha);
    void DrawSWFTiled(int frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft,
                      float areaTop, float areaWidth, float areaHeight, int colour, float alpha);
    bool NineSliceEnabled() const { return nineSlice && nineSlice->enabled; }
    // Attaches a nine-slice object (shared with whoever else holds it) or detaches with null.
    void SetNineSlice(SpriteNineSlice* object);

    // ---- masks and precise collision --------------------------------------------------------
    bool UnpackMasks(int frame = 0);
    void BuildMasks();
    void BuildCollisionMask(bool separate, int mode, const float box[4], int shape, uint32_t tolerance);
    void FillMask(const std::vector<uint8_t>* unionMask, std::vector<uint8_t>* out, const std::vector<uint32_t>& pixels,
                  int shape, uint32_t tolerance) const;
    void FreeMasks();
    // The mask a test of `frame` uses (frame mod mask count, non-negative); null without masks.
    const uint8_t* Mask(int frame) const;
    // Whether every frame's mask is solid over all of the sprite's box (so the sprite test
    // hits wherever it samples inside the box), a sprite without masks included; worked out
    // once per set of masks and box, and again when either changes.
    bool MaskAllSolid();
    // The instance box of the sprite relative to the instance position, before rotation.
    void GetScaledBBox(float out[4], float xscale, float yscale) const;

    bool CollideSprite(int frame, const float box[4], float x, float y, float xscale, float yscale, float angle,
                       CSprite* other, int otherFrame, const float otherBox[4], float ox, float oy, float oxscale,
                       float oyscale, float oangle);
    bool CollideSpriteAlt(int frame, const float box[4], float x, float y, float xscale, float yscale, float angle,
                          CSprite* other, int otherFrame, const float otherBox[4], float ox, float oy, float oxscale,
                          float oyscale, float oangle);
    bool CollideRectangle(int frame, const float box[4], int x, int y, float xscale, float yscale, float angle,
                          int x1, int y1, int x2, int y2);
    bool CollidePoint(int frame, const float box[4], int x, int y, float xscale, float yscale, float angle, int px,
                      int py);
    bool CollideEllipse(int frame, const float box[4], int x, int y, float xscale, float yscale, float angle, int x1,
                        int y1, int x2, int y2);
    bool CollideLine(int frame, const float box[4], int x, int y, float xscale, float yscale, float angle, int x1,
                     int y1, int x2, int y2);

    // ---- fields -------------------------------------------------------------------------------
    std::vector<std::vector<uint8_t>> masks;            // width x height bytes each, 1 = solid
    std::vector<std::vector<uint32_t>> frameBitmaps;    // width x height pixels 0xAARRGGBB each
    std::vector<int32_t> textureIds;                    // per frame bitmap; -1 none
    std::vector<const TPageEntry*> pageEntries;         // per frame; null = empty frame
    const uint8_t* packedMasks = nullptr;               // inside the game data image
    const char* name = nullptr;                         // the table's copy
    SpriteNineSlice* nineSlice = nullptr;  // null: none
    VectorSpriteData* vectorSprite = nullptr;  // owned; kind 1's shapes and timeline
    void* nineSliceProxy = nullptr;         // the collector proxy the attach hook keeps
    SpriteSkeleton* skeleton = nullptr;     // kind 2: its skeleton object (owned); null: none
    // Where the payloads kept for later readers start in the image (0 = none): the vector
    // data, the skeleton data, the embedded sequence.
    uint32_t vectorData = 0, skeletonData = 0, sequenceData = 0;
    int32_t bboxMode = 0;
    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t frameCount = 0;
    int32_t width = 1, height = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t boundingRadius = 0;
    int32_t index = 0;
    int32_t packedMaskCount = 0;
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
    int32_t kind = SPRITE_BITMAP;
    bool vectorFromFile = false;
    bool precise = true;
    bool rotatedRect = false;
    bool masksReady = false;
    // Renewed whenever the masks are unpacked, built or freed: what a higher library derives
    // from them is current only while it was taken at the same stamp (and the same box).
    uint64_t maskStamp = 0;
    // What a higher library derives from the masks (the long moves' rectangles of them): owned
    // here so it goes with the sprite, dropped when the masks are.
    std::shared_ptr<void> derivedFromMasks;
    bool transparent = true, smooth = false, preload = true;
    bool masksPerFrame = true;
    bool ownsPageEntries = false;

private:
    std::vector<TPageEntry*> ownEntries_;
    // What MaskAllSolid answered and for which masks and box; -1 until it is asked.
    struct MaskSolidity {
        const void* masks = nullptr;
        size_t count = 0;
        int32_t width = 0, height = 0;
        float box[4] = {0, 0, 0, 0};
        int8_t solid = -1;
    } maskSolidity_;
};

// Boxes are one pixel inclusive (edges name the last covered pixel) and sprite pairs use the
// inclusive test; set from the game's option flags.
extern bool g_CollisionInclusiveBoxes;
// A precise test whose samples are at most this many times its masks' pixels looks at every
// sample; a larger one (a mask scaled up, a shape over a huge mask) takes one sample per run
// of samples that read the same mask pixels, so its time follows the masks' pixels, not the
// room's. Tests set it to 0 or to a huge number to hold both roads to the same answers; 0 also
// sends every large turned test a mask pixel at a time, whatever its rows would cost.
extern double g_PreciseScanPerPixel;

// ---- the table ---------------------------------------------------------------------------------
// Before the SPRT chunk: deletes every sprite and name, empties the name map.
void Sprite_Init();
// Reads the SPRT chunk body; on failure nothing is installed and `error` names the chunk and
// the entry.
bool Sprite_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
CSprite* Sprite_Get(int index);
bool Sprite_Exists(int index);
int Sprite_Find(const char* name);
// "<undefined>" for an index out of range or an empty slot.
const char* Sprite_GetName(int index);
int Sprite_Count();
// The table's slot count (present and empty).
int Sprite_SlotCount();
// Appends `sprite` (the table owns it from now on) under its own name, or "__newsprite%d"
// without one; returns its index.
int Sprite_Add(CSprite* sprite);
// Appends an empty sprite named "__newsprite%d"; the record holds {index, v3, v1, v2, v4}.
struct SpriteAddRecord {
    int32_t index, v3, v1, v2, v4;
};
CSprite* Sprite_AddEmpty(int* index, int32_t v1, int32_t v2, int32_t v3, int32_t v4, SpriteAddRecord* record);
// Appends an empty sprite named "__newsprite%d"; returns its index.
int Sprite_AddNew();
// Takes back the last slot (a run-time add that failed): its sprite and name go.
void Sprite_RemoveLast();
// The slot's sprite, made when the slot is empty (named "__newsprite%d" when it has no name);
// null for an index outside the table.
CSprite* Sprite_MakeSlot(int index);
// Sets the slot's sprite index and name pointer to the table's (a load clears both).
void Sprite_Rebind(int index);
// The slot's generation: a value no slot has had before, renewed when the slot's sprite is
// replaced, assigned or deleted (so a late answer for the old contents can be told apart); 0
// for an index outside the table.
uint64_t Sprite_SlotGeneration(int index);
void Sprite_RenewGeneration(int index);
// The sequence a sprite embeds is kept above this library, per slot. These hooks (null until
// the sequence subsystem installs them) are called when a slot's contents go (deleted,
// replaced, assigned over; every slot when the table is emptied) and when a slot becomes a
// copy of another (assign, duplicate), so the kept sequence follows the sprite.
struct SpriteSequenceHooks {
    void (*Release)(int index) = nullptr;
    void (*ReleaseAll)() = nullptr;
    void (*Share)(int destination, int source) = nullptr;
};
extern SpriteSequenceHooks g_SpriteSequenceHooks;
// Runs the release hook for one slot (sprite_replace's path in the graphics library).
void Sprite_ReleaseSequence(int index);

// Clears and deletes the sprite; its slot stays empty and its name leaves the map. False for
// an index outside the table or an empty slot.
bool Sprite_Delete(int index);
// The destination (made when its slot is empty) becomes a copy of the source; false unless both
// lie in the table and the source slot holds a sprite.
bool Sprite_Assign(int destination, int source);
// A new sprite copying the source; a data-file source gets frame pixels and pages of its own,
// drawn at the old size. -1 for an index outside the table or an empty slot.
int Sprite_Duplicate(int index);
float Sprite_WrapIndex(float value, float period);
// The opaque bounds {left, top, right, bottom} of width x height pixels; false when none is
// opaque.
bool Sprite_OpaqueBounds(const std::vector<uint32_t>& pixels, int width, int height, int out[4]);
void Sprite_InitTextures();
void Sprite_FreeAll();
void Sprite_Quit();
