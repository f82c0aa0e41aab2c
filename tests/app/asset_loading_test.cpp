// Sprites and backgrounds through the loader: both sprite layouts with every version and
// layer-mode gate, the kinds, stored masks, empty slots, backgrounds with and without the
// tile-set block, and damaged entries refused with a message naming chunk and entry.
#include <gtest/gtest.h>

#include "assets/background.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "game_loader_fixture.h"

using namespace pwtest;

namespace {

// Builds small game files in memory with GameDataWriter, loads them through the fixture and checks
// the sprite and background records by index or name. Most tests walk a table of cases, each with
// a new writer and a new load, and look at the same indices again, so a load has to replace what
// the previous case left. The header's major version selects the layer mode: 2 for cases with
// layers, 1 for those without. The damage test differs in patching the bytes after Build and
// expecting the load to fail with a given message.
class AssetLoadingTest : public GameLoaderTest {
protected:
    void TearDown() override
    {
        // The layer mode is a global that would outlive the test, so it is cleared after the base
        // teardown; otherwise a test of major version 2 could leave it on for the next one.
        GameLoaderTest::TearDown();
        g_LayersMode = false;
    }
    // Frame f gets source x 16 * f, so frame 0 starts at 0 and frame 1 at 16, which lets a test
    // see that page entries arrive in order. With 0 frames the sprite has no page entries, as the
    // vector and skeleton cases need.
    static SpriteDef Sprite(const std::string& name, int frames)
    {
        SpriteDef s;
        s.name = name;
        for (int f = 0; f < frames; ++f) {
            PageEntryDef e;
            e.sourceX = static_cast<int16_t>(16 * f);
            s.frames.push_back(e);
        }
        return s;
    }
    // ASSERT_TRUE returns from this helper only, not from the test that called it. After a failed
    // load the test goes on, which is why callers check a record's pointer before they use it.
    void LoadOk(GameDataWriter& w)
    {
        LoadStatus s = Load(w.Build());
        ASSERT_TRUE(s.ok) << s.message;
    }
};

TEST_F(AssetLoadingTest, SpriteLayoutsVersionsAndLayerModes)
{
    struct Case {
        const char* what;
        bool layers;
        bool versioned;
        int version;
        bool zeroCountFirst;
        int frames;        // written
        // Differs from the written count in one row: the versioned layout without layers writes 2
        // frames and loads 0.
        int framesRead;    // loaded
        float speed;       // loaded
        int speedType;
    } cases[] = {
        {"old layout without layers", false, false, 0, false, 3, 3, 30, 0},
        {"old layout with layers", true, false, 0, false, 2, 2, 30, 0},
        {"old layout, zero count then the count", true, false, 0, true, 2, 2, 30, 0},
        {"versioned without layers has no frames", false, true, 1, false, 2, 0, 30, 0},
        {"v1 with layers: speed, then the count at +76", true, true, 1, false, 4, 4, 12.5f, 1},
        {"v2 with layers: a sequence offset first", true, true, 2, false, 2, 2, 12.5f, 1},
        {"v3 with layers: and a nine-slice offset", true, true, 3, false, 1, 1, 12.5f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        w.header().majorVersion = c.layers ? 2 : 1;
        SpriteDef s = Sprite("spr", c.frames);
        s.versioned = c.versioned;
        s.version = c.version;
        s.zeroCountFirst = c.zeroCountFirst;
        // Every row is given 12.5 and type 1, but only the versioned rows with layers load them.
        // The others must come out as 30 and type 0, which shows that the speed is not taken from
        // the file there.
        s.speed = 12.5f;
        s.speedType = 1;
        s.width = 20;
        s.height = 10;
        s.xOrigin = 4;
        s.yOrigin = 3;
        s.bboxLeft = 2, s.bboxTop = 1, s.bboxRight = 17, s.bboxBottom = 8;
        w.AddSprite(s);
        LoadOk(w);
        CSprite* sp = Sprite_Get(0);
        ASSERT_NE(sp, nullptr);
        EXPECT_EQ(sp->frameCount, c.framesRead);
        EXPECT_EQ(sp->pageEntries.size(), static_cast<size_t>(c.framesRead));
        // Rows with 0 or 1 loaded frames have no entry 1 to look at.
        if (c.framesRead > 1) {
            EXPECT_EQ(sp->pageEntries[1]->x, 16);
        }
        EXPECT_EQ(sp->playbackSpeed, c.speed);
        EXPECT_EQ(sp->playbackSpeedType, c.speedType);
        EXPECT_EQ(sp->width, 20);
        EXPECT_EQ(sp->height, 10);
        EXPECT_EQ(sp->xOrigin, 4);
        EXPECT_EQ(sp->yOrigin, 3);
        EXPECT_EQ(sp->bboxLeft, 2);
        EXPECT_EQ(sp->bboxTop, 1);
        EXPECT_EQ(sp->bboxRight, 17);
        EXPECT_EQ(sp->bboxBottom, 8);
        EXPECT_TRUE(sp->precise);
        // The 16 is width 20 less origin 4 and the 7 is height 10 less origin 3, so the radius
        // reaches the farthest corner of the whole image, not of the bounding box. The root of 305
        // is about 17.46, rounded up to 18.
        EXPECT_EQ(sp->boundingRadius, 18);  // ceil(sqrt(16^2 + 7^2))
        EXPECT_STREQ(Sprite_GetName(0), "spr");
        EXPECT_EQ(Sprite_Find("spr"), 0);
    }
}

TEST_F(AssetLoadingTest, SequenceOriginNineSliceKindsAndSlots)
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    SpriteDef withSequence = Sprite("spr_seq", 1);
    withSequence.version = 3;
    withSequence.sequenceOrigin = std::make_pair(7, 9);
    // Each tile mode equals its own index, so reading mode 4 back as 4 shows that the list was
    // read in order to its end.
    withSequence.nineSlice = NineSliceDef{1, 2, 3, 4, 1, {0, 1, 2, 3, 4}};
    w.AddSprite(withSequence);
    // The empty slot uses up index 1, so the sprites added after it are found at 2, 3 and 4.
    w.AddEmptySpriteSlot();
    SpriteDef vector = Sprite("spr_vector", 0);
    vector.kind = 1;
    vector.payload = {8, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};  // w = 8, no page entries
    w.AddSprite(vector);
    SpriteDef skeleton = Sprite("spr_skeleton", 0);
    skeleton.kind = 2;
    skeleton.payload = {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, '{', '}', 'a'};
    w.AddSprite(skeleton);
    SpriteDef collisionRect = Sprite("spr_rect", 1);
    collisionRect.collisionKind = 2;
    w.AddSprite(collisionRect);
    LoadOk(w);

    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->xOrigin, 7);  // from the sequence, not the entry
    EXPECT_EQ(s->yOrigin, 9);
    EXPECT_NE(s->sequenceData, 0u);
    ASSERT_NE(s->nineSlice, nullptr);
    EXPECT_EQ(s->nineSlice->left, 1);
    EXPECT_EQ(s->nineSlice->bottom, 4);
    EXPECT_TRUE(s->nineSlice->enabled);
    EXPECT_EQ(s->nineSlice->tileModes[4], 4);
    EXPECT_TRUE(s->nineSlice->stale);

    EXPECT_FALSE(Sprite_Exists(1));
    EXPECT_EQ(Sprite_Get(1), nullptr);
    // An empty slot and an index past the end give the same placeholder name, never a null
    // pointer.
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(99), "<undefined>");

    CSprite* v = Sprite_Get(2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, SPRITE_VECTOR);
    EXPECT_TRUE(v->vectorFromFile);
    EXPECT_EQ(v->GetTexture(0), -1);
    CSprite* k = Sprite_Get(3);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kind, SPRITE_SKELETON);
    // No frames were written for the skeleton; its count is the largest 32-bit signed integer
    // instead of the length of a page-entry list.
    EXPECT_EQ(k->frameCount, 0x7FFFFFFF);
    EXPECT_NE(k->skeletonData, 0u);
    CSprite* r = Sprite_Get(4);
    EXPECT_FALSE(r->precise);
    EXPECT_TRUE(r->rotatedRect);
    // Five slots were written, and the empty one is not counted.
    EXPECT_EQ(Sprite_Count(), 4);
}

TEST_F(AssetLoadingTest, StoredMasksUnpackAndServeTheirFrames)
{
    struct Case {
        const char* what;
        int frames, masks;
        bool perFrame;
    } cases[] = {
        {"one mask per frame", 2, 2, true},
        {"one mask for four frames", 4, 1, false},
        {"no masks", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        SpriteDef s = Sprite("spr", c.frames);
        s.width = 10;
        s.height = 3;
        for (int m = 0; m < c.masks; ++m) {
            // One byte per pixel, 10 columns by 3 rows.
            std::vector<uint8_t> mask(30, 0);
            // Mask 0 sets byte 9 and mask 1 sets byte 19, so each mask has one solid pixel, in a
            // row of its own.
            mask[static_cast<size_t>(m * 10 + 9)] = 1;  // row m, last column
            s.masks.push_back(mask);
        }
        w.AddSprite(s);
        LoadOk(w);
        CSprite* sp = Sprite_Get(0);
        ASSERT_NE(sp, nullptr);
        EXPECT_EQ(sp->packedMaskCount, c.masks);
        EXPECT_EQ(sp->packedMasks != nullptr, c.masks > 0);
        // The flag is also true for a sprite without masks; it is false only where the four frames
        // share one mask.
        EXPECT_EQ(sp->masksPerFrame, c.perFrame);
        EXPECT_EQ(sp->UnpackMasks(), c.masks > 0);
        // The edges are inclusive: 0 to 9 and 0 to 2 cover the 10 by 3 image.
        const float box[4] = {0, 0, 9, 2};
        for (int f = 0; f < c.frames; ++f) {
            // Picks the row that is solid in the mask this frame should use. With two masks frame
            // 1 probes row 1, which is empty in mask 0, so serving the wrong mask fails; with one
            // shared mask all four frames probe row 0. The test for zero masks also avoids a
            // modulo by zero.
            const int row = c.masks ? f % c.masks : 0;
            // Without masks the box decides; with them only the stored pixel is solid.
            EXPECT_TRUE(sp->CollidePoint(f, box, 0, 0, 1, 1, 0, 9, row)) << "frame " << f;
            // Column 8 is just left of the solid pixel but still inside the box, so it hits only
            // when there is no mask.
            EXPECT_EQ(sp->CollidePoint(f, box, 0, 0, 1, 1, 0, 8, row), c.masks == 0) << "frame " << f;
        }
    }
}

TEST_F(AssetLoadingTest, BackgroundsAndTheTileSetGate)
{
    struct Case {
        const char* what;
        bool layers;
        int marker;
        bool tileSet;
    } cases[] = {
        {"no layers, marker 2: ignored", false, 2, false},
        {"layers, marker 1: none", true, 1, false},
        {"layers, marker 2: read", true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        w.header().majorVersion = c.layers ? 2 : 1;
        BackgroundDef b;
        b.name = "bg_tiles";
        b.transparent = 1;
        PageEntryDef page;
        page.fullWidth = 64;
        page.fullHeight = 32;
        b.page = page;
        // The tile values below are the same in every row; only the layer mode and this marker
        // decide whether they are loaded.
        b.tileSetMarker = c.marker;
        b.tileWidth = 16;
        b.tileHeight = 8;
        b.borderX = 1;
        b.borderY = 2;
        b.columns = 4;
        b.framesPerTile = 2;
        b.tileCount = 3;
        // Too large for 32 bits, so a truncated read would show.
        b.frameTime = 123456789012345;
        // Six ids: 3 tiles with 2 frames each.
        b.tileIds = {0, 1, 2, 3, 4, 5};
        w.AddBackground(b);
        w.AddEmptyBackgroundSlot();
        BackgroundDef bare;
        bare.name = "bg_bare";
        w.AddBackground(bare);
        LoadOk(w);
        CBackground* bg = Background_Get(0);
        ASSERT_NE(bg, nullptr);
        // The size comes from the page entry's full size; the background without a page, checked
        // below, has width 0.
        EXPECT_EQ(bg->width, 64);
        EXPECT_EQ(bg->height, 32);
        EXPECT_TRUE(bg->transparent);
        EXPECT_TRUE(bg->preload);
        EXPECT_EQ(bg->texture, -1);
        EXPECT_EQ(bg->tileCount, c.tileSet ? 3 : 0);
        EXPECT_EQ(bg->tileIds != nullptr, c.tileSet);
        if (c.tileSet) {
            EXPECT_EQ(bg->tileWidth, 16);
            EXPECT_EQ(bg->borderY, 2);
            EXPECT_EQ(bg->columns, 4);
            EXPECT_EQ(bg->framesPerTile, 2);
            EXPECT_EQ(bg->frameTime, 123456789012345);
            EXPECT_EQ(bg->tileIds[5], 5u);
        }
        EXPECT_FALSE(Background_Exists(1));
        EXPECT_STREQ(Background_GetName(1), "<undefined>");
        EXPECT_STREQ(Background_GetName(-1), "<undefined>");
        // The index is 2, not 1, because the empty slot keeps its place.
        EXPECT_EQ(Background_Find("bg_bare"), 2);
        EXPECT_EQ(Background_Find("bg_none"), -1);
        CBackground* b2 = Background_Get(2);
        ASSERT_NE(b2, nullptr);
        EXPECT_EQ(b2->width, 0);
        EXPECT_EQ(b2->pageEntry, nullptr);
    }
    // Frees the data within the test, before the teardown, to check that the backgrounds go with
    // it.
    Caddow_FreeGameData();
    EXPECT_FALSE(Background_Exists(0));
}

// Each damage is refused as a whole: the load fails with the chunk and the entry named, and
// no record of the damaged chunk is installed.
TEST_F(AssetLoadingTest, DamagedEntriesFailTheLoadByName)
{
    struct Case {
        const char* what;
        // Patches the finished file in place. It is a plain function pointer, so the lambdas in
        // the table cannot capture anything.
        void (*damage)(GameDataWriter& w, Bytes& file);
        // Needs to be only a part of the load's message. Its first letters are used too: rows that
        // start with BGND expect the sprites to stay loaded.
        const char* message;
    };
    // The chunk body starts with a four-byte count, followed by one four-byte file offset per
    // entry. Entry 1's offset is therefore at body + 8, the place the first row overwrites.
    auto spriteEntry = [](GameDataWriter& w, Bytes& f, int i) {
        uint32_t at = 0;
        std::memcpy(&at, &f[w.ChunkBodyOffset("SPRT") + 4 + 4 * i], 4);
        return at;
    };
    // A static can be named inside the table's lambdas without a capture; a plain local would stop
    // them converting to function pointers.
    static decltype(spriteEntry) entryOf = spriteEntry;
    const Case cases[] = {
        {"entry offset past the end",
         [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("SPRT") + 8, static_cast<uint32_t>(f.size())); },
         "SPRT entry 1: name leaves the file"},
        {"sprite count larger than its chunk",
         [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("SPRT"), 1000000); },
         "SPRT count does not fit its chunk"},
        {"page entry past the end",
         [](GameDataWriter& w, Bytes& f) {
             // The page entry then starts inside the file but has only 10 bytes left, so checking
             // its start alone would not catch it.
             PatchU32(f, entryOf(w, f, 0) + 80, static_cast<uint32_t>(f.size()) - 10);
         },
         "SPRT entry 0: page entry of frame 0 leaves the file"},
        {"huge frame count",
         [](GameDataWriter& w, Bytes& f) { PatchU32(f, entryOf(w, f, 0) + 76, 0x10000000); },
         "SPRT entry 0: page-entry list does not fit the file"},
        {"negative frame count",
         [](GameDataWriter& w, Bytes& f) { PatchU32(f, entryOf(w, f, 0) + 76, 0xFFFFFFF0u); },
         "SPRT entry 0: negative frame count"},
        {"mask count beyond the bytes left",
         [](GameDataWriter& w, Bytes& f) { PatchU32(f, entryOf(w, f, 0) + 84, 0x00FFFFFF); },
         "SPRT entry 0: masks do not fit the file"},
        {"unknown kind",
         [](GameDataWriter& w, Bytes& f) { PatchU32(f, entryOf(w, f, 0) + 64, 7); },
         "SPRT entry 0: unknown sprite kind 7"},
        {"background page entry past the end",
         [](GameDataWriter& w, Bytes& f) {
             uint32_t at = 0;
             std::memcpy(&at, &f[w.ChunkBodyOffset("BGND") + 4], 4);
             // Only four bytes remain from the patched offset to the end of the file, too few for
             // a page entry.
             PatchU32(f, at + 16, static_cast<uint32_t>(f.size()) - 4);
         },
         "BGND entry 0: page entry leaves the file"},
        {"tile ids beyond the file",
         [](GameDataWriter& w, Bytes& f) {
             uint32_t at = 0;
             std::memcpy(&at, &f[w.ChunkBodyOffset("BGND") + 4], 4);
             // This is 2 to the power 30. At four bytes an id the list would take 2 to the power
             // 32 bytes, which wraps to 0 in 32-bit arithmetic, so the size check must not wrap.
             PatchU32(f, at + 48, 0x40000000);
         },
         "BGND entry 0: tile ids do not fit the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        w.header().majorVersion = 2;
        // The single frame fixes the offsets patched above: count at +76, page-entry offset at
        // +80, mask count at +84. A second frame would move the mask count to +88 and the mask row
        // would damage something else.
        SpriteDef s = Sprite("spr", 1);
        s.masks = {std::vector<uint8_t>(256, 1)};
        w.AddSprite(s);
        // Gives the first row an entry 1 to damage, and shows that the message names the entry at
        // fault rather than always 0.
        w.AddSprite(Sprite("spr2", 1));
        BackgroundDef b;
        b.page = PageEntryDef{};
        b.tileSetMarker = 2;
        b.tileCount = 2;
        b.tileIds = {0, 1};
        w.AddBackground(b);
        Bytes file = w.Build();
        c.damage(w, file);
        LoadStatus st = Load(file);
        EXPECT_FALSE(st.ok);
        EXPECT_NE(st.message.find(c.message), std::string::npos) << st.message;
        // SPRT comes before BGND: a damaged background chunk leaves the sprites read.
        EXPECT_EQ(Sprite_Exists(0), std::string(c.message).rfind("BGND", 0) == 0);
        // Holds for both kinds of row: a damaged sprite chunk fails the load before the
        // backgrounds are read, and a damaged background chunk installs none of its own records.
        EXPECT_FALSE(Background_Exists(0));
    }
}

}  // namespace
