// The ROOM layer list read from written game data, the template copy a running room takes,
// building and releasing run-time sides, and the saved-game layer block.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "layer_fixture.h"
#include "room_layers_writer.h"
#include "support/layer_block_writer.h"

namespace {

using namespace layertest;
using namespace roomlayerswriter;

// Checks how layers get into a room and out again, comparing results with data the tests write
// themselves. Files come from the game data writer, and LoadInto hands the resulting image and
// list offset to Layer_LoadRoomLayers. The loaded room then acts as a template:
// Layer_CopyRoomLayers makes a second room from it, Layer_PrepareRoom attaches live instances, and
// Layer_ReleaseRoomRuntime detaches them. Saved blocks take another path, Layer_WriteToBuffer to
// Layer_ReadFromBuffer, with no game file involved. Rooms declared inside a test are emptied there
// with Layer_ClearRoom once they have received layers.
class RoomLayersTest : public LayerTest {
protected:
    // Loads the list into `into` (the fixture's room by default); false with the error.
    bool LoadInto(CRoom* into, WrittenRoom& w, std::string* error = nullptr) {
        std::string e;
        const bool ok = Layer_LoadRoomLayers(into, w.Image(), w.list, &e);
        if (error) *error = e;
        return ok;
    }
    // Reads the untyped values pointer as an array of count floats. This holds for number and
    // colour parameters; a texture parameter keeps char pointers there, so it must not be passed
    // in.
    std::vector<float> ParamValues(const CLayerEffectParam& p) {
        const float* v = static_cast<const float*>(p.values);
        return std::vector<float>(v, v + p.count);
    }
};

// Goes through CRoom::Load rather than calling the list reader directly, so the room reader itself
// has to notice the entry version in the flags and follow the list offset.
TEST_F(RoomLayersTest, TheRoomReaderTakesTheLayerListOfVersionTwoEntries) {
    pwtest::GameDataWriter w;
    pwtest::RoomDef r;
    r.flags = kEntryVersion2;
    r.layers = {Layer(3, 1, 100, "Background"), Layer(4, 2, 0, "Instances")};
    r.layers[1].instances = {100001};
    w.AddRoom(r);
    pwtest::Bytes file = w.Build();
    // The reader works on the bytes held by `file`, so that buffer must stay alive and unmoved
    // while `im` is in use.
    ImageReader im(file.data(), file.size());
    std::vector<ChunkRef> chunks;
    std::string error;
    ASSERT_TRUE(Chunk_Walk(im, &chunks, &error));
    uint32_t entry = 0;
    // The second 32-bit word of the ROOM chunk's body is taken as the file offset of the first
    // room entry, which is what Load expects.
    for (const ChunkRef& c : chunks)
        if (c.tag == Chunk_Tag("ROOM")) im.U32(c.body + 4ull, &entry);
    CRoom loaded;
    ASSERT_TRUE(loaded.Load(im, entry, w.header().version, &error)) << error;
    EXPECT_EQ(Layer_Count(&loaded), 2);
    // The layer was written as "Background", so finding it by a lower-case name shows that the
    // lookup ignores case.
    CLayer* bg = Layer_FindByName(&loaded, "background");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->id, 3);
    EXPECT_EQ(Layer_At(&loaded, 0)->id, 4);  // depth order
    // A list that leaves the file fails the room's load with a clear text.
    im.PutU32(entry + 88ull, static_cast<uint32_t>(file.size() - 2));
    CRoom bad;
    // The word 88 bytes into the entry holds the list's offset. It now points two bytes before the
    // end of the file, so not even one 32-bit word can be read there.
    EXPECT_FALSE(bad.Load(im, entry, w.header().version, &error));
    EXPECT_EQ(error, "room layers: layer list leaves the file");
    EXPECT_EQ(Layer_Count(&bad), 0);
}

// Loads one layer of each type from 1 to 5, plus a type 4 layer without a tile set, then copies
// the room and checks that the copy has the same content but its own tilemap cells.
TEST_F(RoomLayersTest, EveryTypeAndPayloadIsRead) {
    auto bg = Layer(1, 1, 300, "Back");
    bg.bgSprite = 7;
    bg.bgHTiled = 1;
    bg.bgStretch = 1;
    // The colour word is split on reading: the low 24 bits, 0x123456, become the blend colour and
    // the top byte, 0x80 or 128, becomes the alpha 128/255.
    bg.bgColour = 0x80123456u;
    bg.bgFrame = 2;
    bg.bgSpeed = 3;
    bg.bgSpeedType = 1;
    auto inst = Layer(2, 2, 200, "Inst");
    inst.instances = {100005, 100006};
    auto assets = Layer(3, 3, 100, "Assets");
    assets.tiles = std::vector<pwtest::RoomTileDef>(2);
    (*assets.tiles)[0].x = 5;
    (*assets.tiles)[1].x = 6;
    (*assets.tiles)[1].colour = 0x40FF0000u;
    pwtest::RoomLayerAssetDef s;
    s.name = "spr_a";
    s.index = 2;
    s.frame = 1.5f;
    s.angle = 45;
    // Both entries start as copies of `s`, so frame, angle and index are equal and the names alone
    // tell the two sprites apart.
    assets.sprites = std::vector<pwtest::RoomLayerAssetDef>{s, s};
    (*assets.sprites)[1].name = "spr_b";
    assets.sequences = std::vector<pwtest::RoomLayerAssetDef>{s};
    (*assets.sequences)[0].name = "seq_a";
    auto map = Layer(4, 4, 50, "Map");
    map.tileSet = 1;
    map.mapWidth = 3;
    map.mapHeight = 2;
    // Three columns by two rows need six cells. The last one has a bit set far above its low value
    // 6, to show that the whole 32-bit word is kept and not just a tile index.
    map.cells = {1, 2, 3, 4, 5, 0x10000006u};
    auto noMap = Layer(5, 4, 40, "NoMap");
    noMap.tileSet = -1;
    auto none = Layer(6, 5, 30);
    WrittenRoom w = Write({bg, inst, assets, map, noMap, none});
    ASSERT_TRUE(LoadInto(room, w));
    ASSERT_EQ(Layer_Count(room), 6);
    // Background: one element named after its layer with the payload's fields.
    CLayer* b = Layer_FindById(room, 1);
    ASSERT_EQ(Kinds(b), std::vector<int>{1});
    const CLayerBackgroundData& d = *static_cast<CLayerBackgroundElement*>(b->first)->data;
    EXPECT_STREQ(b->first->name, "Back");
    EXPECT_EQ(d.sprite, 7);
    EXPECT_TRUE(d.htiled && d.stretch && !d.vtiled);
    EXPECT_EQ(d.blend, 0x123456u);
    EXPECT_FLOAT_EQ(d.alpha, 128.0f / 255.0f);
    EXPECT_EQ(d.speedType, 1);
    // Instances: elements holding only the ids, in file order, as a copy of the room keeps them.
    EXPECT_EQ(InstanceIds(Layer_FindById(room, 2)), (std::vector<int>{100005, 100006}));
    // Assets: in file order too.
    CLayer* a = Layer_FindById(room, 3);
    // Kind 7 is a tile, 4 a sprite and 8 a sequence, so two tiles, two sprites and one sequence
    // are expected in that order.
    EXPECT_EQ(Kinds(a), (std::vector<int>{7, 7, 4, 4, 8}));
    // Tilemap: cells used in place, named after the layer; a negative tile set gives none.
    CLayer* m = Layer_FindById(room, 4);
    ASSERT_EQ(Kinds(m), std::vector<int>{5});
    auto* tm = static_cast<CLayerTilemapElement*>(m->first);
    EXPECT_EQ(tm->width, 3);
    EXPECT_EQ(tm->cells[5], 0x10000006u);
    EXPECT_FALSE(tm->ownsCells);
    // Six cells of four bytes make 24 bytes, and they must lie inside the file image. The
    // template's tilemap borrows them, so the written file has to stay in place for as long as
    // those cells are read.
    EXPECT_TRUE(w.Image().ContainsPtr(tm->cells, 24));
    EXPECT_EQ(Layer_FindById(room, 5)->count, 0);
    EXPECT_EQ(Layer_FindById(room, 6)->count, 0);
    // Layer 6 was written without a name, which arrives as a null pointer and not as an empty
    // string; code that uses a layer's name has to allow for that.
    EXPECT_EQ(Layer_FindById(room, 6)->name, nullptr);

    // The running room's copy holds the elements in file order: tiles, sprites, sequences.
    CRoom copy;
    Layer_CopyRoomLayers(&copy, room);
    CLayer* ca = Layer_FindById(&copy, 3);
    EXPECT_EQ(Kinds(ca), (std::vector<int>{7, 7, 4, 4, 8}));
    EXPECT_EQ(static_cast<CLayerTileElement*>(ca->first)->x, 5.0f);
    EXPECT_STREQ(ca->first->next->next->name, "spr_a");
    // The frame 1.5 from the file ends up as the sprite's head position.
    EXPECT_EQ(static_cast<CLayerSpriteElement*>(ca->first->next->next)->headPosition, 1.5f);
    EXPECT_EQ(InstanceIds(Layer_FindById(&copy, 2)), (std::vector<int>{100005, 100006}));
    auto* ctm = static_cast<CLayerTilemapElement*>(Layer_FindById(&copy, 4)->first);
    // Unlike the template, the copy owns its cells, so it does not depend on the file image for
    // them.
    EXPECT_TRUE(ctm->ownsCells);
    EXPECT_EQ(ctm->cells[5], 0x10000006u);
    EXPECT_EQ(ctm->id, tm->id);  // copies keep the element ids
    Layer_ClearRoom(&copy);
}

// Consecutive entries with one name become a single parameter holding several values. Each case
// loads a one-layer room and compares the gathered names and floats in order.
TEST_F(RoomLayersTest, EffectParametersAreGatheredByName) {
    using P = pwtest::RoomLayerParamDef;
    struct Case {
        const char* what;
        std::vector<P> params;
        std::vector<std::pair<std::string, std::vector<float>>> expected;
    };
    // The first number of an entry is its type: 0 is a number, 1 a colour and 2 a texture.
    // Gathering looks at neighbours, so g_A, g_B, g_A gives three parameters, not two. An entry
    // without a value and a texture naming a file are dropped, while a colour without its # stays
    // as four zeros.
    const Case cases[] = {
        {"two entries of one name", {{0, "g_A", "1.5"}, {0, "g_A", "2"}}, {{"g_A", {1.5f, 2}}}},
        {"a texture file gives nothing", {{2, "g_Tex", "pic.png"}, {0, "g_B", "3"}}, {{"g_B", {3}}}},
        {"a colour", {{1, "g_C", "#FF0000FF"}}, {{"g_C", {1, 0, 0, 1}}}},
        {"a colour without #", {{1, "g_C", "FF0000FF"}}, {{"g_C", {0, 0, 0, 0}}}},
        {"names that come back", {{0, "g_A", "1"}, {0, "g_B", "2"}, {0, "g_A", "3"}},
         {{"g_A", {1}}, {"g_B", {2}}, {"g_A", {3}}}},
        {"an entry without value", {{0, "g_A", std::nullopt}, {0, "g_B", "4"}}, {{"g_B", {4}}}},
    };
    for (const Case& c : cases) {
        auto l = Layer(9, 6, 0, "fx");
        l.effectType = "_filter_x";
        l.params = c.params;
        WrittenRoom w = Write({l});
        // A fresh room for each case lets layer id 9 be used again without meeting the layer of
        // the case before.
        CRoom r;
        ASSERT_TRUE(LoadInto(&r, w)) << c.what;
        const CLayerEffectInfo* info = Layer_FindById(&r, 9)->effectInfo;
        ASSERT_NE(info, nullptr) << c.what;
        EXPECT_STREQ(info->typeName, "_filter_x");
        EXPECT_EQ(info->singleLayer, 0) << "type 6 layers affect what lies below them";
        ASSERT_EQ(info->paramCount, static_cast<int>(c.expected.size())) << c.what;
        for (int i = 0; i < info->paramCount; ++i) {
            // The name is compared with a std::string, so the text is compared and not the
            // pointer.
            EXPECT_EQ(info->params[i].name, c.expected[i].first) << c.what;
            EXPECT_EQ(ParamValues(info->params[i]), c.expected[i].second) << c.what;
        }
        Layer_ClearRoom(&r);
    }
    // A texture parameter keeps its text; the description survives the copy.
    auto l = Layer(9, 2, 0, "fx");
    l.effectType = "_filter_y";
    l.params = {{2, "g_Tex", "noise"}};
    WrittenRoom w = Write({l});
    ASSERT_TRUE(LoadInto(room, w));
    CRoom copy;
    Layer_CopyRoomLayers(&copy, room);
    const CLayerEffectInfo* info = Layer_FindById(&copy, 9)->effectInfo;
    ASSERT_EQ(info->paramCount, 1);
    // Entry type 2 in the file becomes parameter type 4 in memory, and its values are an array of
    // strings. "noise" is kept where "pic.png" above was dropped.
    EXPECT_EQ(info->params[0].type, 4);
    EXPECT_STREQ(static_cast<char**>(info->params[0].values)[0], "noise");
    // The effect sits on a type 2 layer here, so it applies to that layer alone, in contrast to
    // the type 6 layers in the cases above.
    EXPECT_EQ(info->singleLayer, 1);
    Layer_ClearRoom(&copy);
}

// Cuts the file at every length from the start of the list to one byte short of the whole. A cut
// may hit the list or merely what follows it, so both outcomes are accepted, but a load must give
// either no layers and an error or the full three layers.
TEST_F(RoomLayersTest, EveryCutOfTheListFailsCleanlyOrReadsWhole) {
    auto assets = Layer(3, 3, 100, "Assets");
    assets.tiles = std::vector<pwtest::RoomTileDef>(1);
    assets.sprites = std::vector<pwtest::RoomLayerAssetDef>(1);
    auto map = Layer(4, 4, 50, "Map");
    map.tileSet = 0;
    map.mapWidth = 2;
    map.mapHeight = 2;
    map.cells = {1, 2, 3, 4};
    auto fx = Layer(5, 1, 10, "Fx");
    fx.effectType = "_e";
    fx.params = {{0, "g_A", "1"}};
    WrittenRoom w = Write({assets, map, fx});
    int failed = 0;
    // The first cut ends exactly where the list begins, so nothing of it can be read. The reader
    // is told the shorter size while the buffer stays whole, so it has to respect that size.
    for (size_t cut = w.list; cut < w.file.size(); ++cut) {
        CRoom r;
        std::string error;
        const bool ok = Layer_LoadRoomLayers(&r, ImageReader(w.file.data(), cut), w.list, &error);
        if (!ok) {
            ++failed;
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(Layer_Count(&r), 0) << "a refused list leaves nothing behind (cut " << cut << ")";
        } else {
            EXPECT_EQ(Layer_Count(&r), 3);
        }
        Layer_ClearRoom(&r);
    }
    // Without this the loop could pass even if no cut ever reached the list.
    EXPECT_GT(failed, 0);
    // A negative map size is refused, not read.
    auto neg = Layer(6, 4, 0, "Neg");
    neg.tileSet = 0;
    // With width -2 and height 2 the product is -4, which would turn into a huge size if it were
    // treated as unsigned; the reader must check the sign first.
    neg.mapWidth = -2;
    neg.mapHeight = 2;
    WrittenRoom n = Write({neg});
    std::string error;
    EXPECT_FALSE(LoadInto(room, n, &error));
    EXPECT_EQ(error, "tilemap of a layer has a negative size");
}

// Loading gives new element ids even when the same bytes are read twice. Layer_CopyRoomLayers
// differs in this, since a copy keeps the ids of its source.
TEST_F(RoomLayersTest, TwoRoomsOfOneListGetDistinctElementIds) {
    auto inst = Layer(2, 2, 0, "Inst");
    inst.instances = {1, 2, 3};
    WrittenRoom w = Write({inst});
    CRoom a, b;
    ASSERT_TRUE(LoadInto(&a, w));
    ASSERT_TRUE(LoadInto(&b, w));
    std::vector<int> ids;
    for (CRoom* r : {&a, &b})
        for (CLayerElementBase* e = Layer_FindById(r, 2)->first; e; e = e->next) ids.push_back(e->id);
    // std::unique compares neighbours, so the ids must be sorted first. It returns the end of the
    // range exactly when no two of the six ids are equal.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    Layer_ClearRoom(&a);
    Layer_ClearRoom(&b);
}

// Covers the three ways an instance gets its layer: listed by id in the room's data, placed by
// depth, and placed by depth while deactivated.
TEST_F(RoomLayersTest, PreparingARoomPlacesEveryInstance) {
    auto inst = Layer(2, 2, 40, "Inst");
    inst.instances = {100701};
    WrittenRoom w = Write({inst});
    CRoom tmpl;
    ASSERT_TRUE(LoadInto(&tmpl, w));
    Layer_CopyRoomLayers(room, &tmpl);
    // Its own depth is 0, yet it must end up on layer 2 at depth 40, because being listed there
    // counts for more than the depth.
    CInstance* listed = MakeAt(100701, 0);
    // No layer lists this one, so a dynamic layer is made for it. Its depth 12.5 loses the
    // fraction and gives a layer at 12, which the instance below shares.
    CInstance* free = MakeAt(100702, 12.5f);
    CInstance* off = MakeAt(100703, 12);
    // The flag has to be set before the room is prepared, as that is when the place within the
    // layer is chosen.
    off->instFlags |= INSTANCE_DEACTIVATED;
    Layer_PrepareRoom(room);
    EXPECT_EQ(listed->layerId, 2);
    CLayer* dyn = Layer_FindById(room, free->layerId);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->dynamic);
    EXPECT_EQ(dyn->depth, 12);
    EXPECT_EQ(InstanceIds(dyn).back(), 100703);  // deactivated ones at the tail
    // Releasing the run-time side takes every instance off, keeping the elements.
    Layer_ReleaseRoomRuntime(room);
    EXPECT_FALSE(listed->instFlags & INSTANCE_ON_LAYER);
    // The layer still counts its one element after the release; what is gone is the link to the
    // live instance, shown by the cleared flag above.
    EXPECT_EQ(Layer_FindById(room, 2)->count, 1);
    Layer_ClearRoom(&tmpl);
}

// ---- saved layer blocks ------------------------------------------------------------------------

TEST_F(RoomLayersTest, SavedBlocksRoundTrip) {
    CLayer* l = Layer_Create(room, 25, "Saved");
    l->x = 3;
    l->hspeed = -1.5f;
    l->visible = 0;
    l->shader = 4;
    RValue script = script_test::Real(7);
    l->SetBeginScript(&script);
    auto* bg = Layer_Take<CLayerBackgroundElement>();
    bg->data = new CLayerBackgroundData;
    bg->data->sprite = 3;
    bg->data->blend = 0xFF00FFu;
    Layer_AddElement(room, l, bg, true);
    auto* map = Layer_Take<CLayerTilemapElement>();
    map->name = l->name;
    map->tileSet = 2;
    Tilemap_Allocate(map, 2, 3);
    // The six cells differ in their low bits and share a high bit, so a swapped cell or a lost
    // flag bit shows in the comparison.
    for (int i = 0; i < 6; ++i) map->cells[i] = 0x20000000u | static_cast<uint32_t>(i);
    map->mask = 0xFF;
    map->frame = 1.5f;
    Layer_AddElement(room, l, map, true);
    auto* sp = Layer_Take<CLayerSpriteElement>();
    sp->sprite = 5;
    sp->angle = 30;
    // This frame has no counterpart in the description below, because the block does not carry it.
    // That is why the element read back stands at frame 0.
    sp->frame = 2;
    Layer_AddElement(room, l, sp, true);
    auto* tile = Layer_Take<CLayerTileElement>();
    tile->visible = 1;
    tile->left = 16;
    tile->spare = 0.25f;
    Layer_AddElement(room, l, tile, true);

    std::vector<uint8_t> block;
    Layer_WriteToBuffer(l, &block);
    // The test writer lays out the same bytes from a plain description.
    pwtest::LayerBlockDef def;
    // Layer_Create chose the id, so it is taken from the layer and not written as a constant.
    def.id = l->id;
    def.name = "Saved";
    def.depth = 25;
    def.x = 3;
    def.hspeed = -1.5f;
    def.visible = 0;
    def.beginScript = 7;
    def.shader = 4;
    def.backgrounds.push_back({});
    def.backgrounds[0].sprite = 3;
    def.backgrounds[0].blend = 0xFF00FF;
    def.backgrounds[0].htiled = 0;
    pwtest::LayerBlockDef::Tilemap tm;
    tm.tileSet = 2;
    tm.name = "Saved";
    tm.width = 2;
    tm.height = 3;
    tm.frame = 1.5f;
    tm.cells = {0x20000000u, 0x20000001u, 0x20000002u, 0x20000003u, 0x20000004u, 0x20000005u};
    tm.mask = 0xFF;
    def.tilemaps.push_back(tm);
    def.sprites.push_back({});
    def.sprites[0].sprite = 5;
    def.sprites[0].angle = 30;
    def.tiles.push_back({});
    def.tiles[0].left = 16;
    def.tiles[0].spare = 0.25f;
    // Fields that neither side sets take part as well, so the defaults of the writer's description
    // have to agree with those of fresh layers and elements.
    EXPECT_EQ(block, pwtest::WriteLayerBlock(def));

    CRoom other;
    size_t used = 0;
    std::string error;
    ASSERT_TRUE(Layer_ReadFromBuffer(&other, block.data(), block.size(), &used, &error)) << error;
    // The reader reports how many bytes it took, which lets a caller go on to whatever follows the
    // block.
    EXPECT_EQ(used, block.size());
    CLayer* back = Layer_FindById(&other, l->id);
    ASSERT_NE(back, nullptr);
    std::vector<uint8_t> again;
    Layer_WriteToBuffer(back, &again);
    // Writing the restored layer again compares all stored fields at once, without naming them one
    // by one.
    EXPECT_EQ(again, block);
    // A restored sprite element starts its animation again.
    for (CLayerElementBase* e = back->first; e; e = e->next) {
        if (e->kind == LAYER_ELEMENT_SPRITE) {
            EXPECT_EQ(static_cast<CLayerSpriteElement*>(e)->frame, 0.0f);
        }
    }

    // Every truncation is refused and changes nothing.
    for (size_t cut = 0; cut < block.size(); ++cut) {
        // A new room for each cut makes the count below meaningful: a single layer left behind by
        // a refused read would show. The byte count is not wanted here, so null is passed for it.
        CRoom r;
        std::string why;
        EXPECT_FALSE(Layer_ReadFromBuffer(&r, block.data(), cut, nullptr, &why)) << cut;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(Layer_Count(&r), 0) << cut;
    }
    // Counts and sizes that promise more than is left are refused before anything is made.
    pwtest::LayerBlockDef huge;
    huge.tilemaps.push_back({});
    // 0x10000 times 0x10000 is 2 to the power 32, which wraps to 0 in 32 bits. A check made on the
    // wrapped product would find that no cells are needed and accept the block, so the size has to
    // be worked out in a wider type or by division.
    huge.tilemaps[0].width = 0x10000;
    huge.tilemaps[0].height = 0x10000;
    std::vector<uint8_t> lying = pwtest::WriteLayerBlock(huge);
    EXPECT_FALSE(Layer_ReadFromBuffer(&other, lying.data(), lying.size(), nullptr, &error));
    EXPECT_EQ(error, "saved layer: tilemap cells do not fit");
    Layer_ClearRoom(&other);
}

}  // namespace

namespace {

// The room's list of layers with effects: listed once, removal fills the hole with the last id.
// A saved layer read back holds each kind of element in the order the saved one held it: a
// layer drawn 1, 2, 3 is not drawn 3, 2, 1 after a load.
TEST_F(RoomLayersTest, ALayerReadBackKeepsTheOrderOfEachKind) {
    struct Case {
        const char* name;
        int kind;
    };
    const Case cases[] = {
        {"backgrounds", LAYER_ELEMENT_BACKGROUND},
        {"tilemaps", LAYER_ELEMENT_TILEMAP},
        {"sprites", LAYER_ELEMENT_SPRITE},
        {"tiles", LAYER_ELEMENT_TILE},
    };
    // Each element is told apart by the one asset index every kind has.
    auto make = [](int kind, int mark) -> CLayerElementBase* {
        switch (kind) {
            case LAYER_ELEMENT_BACKGROUND: {
                auto* e = Layer_Take<CLayerBackgroundElement>();
                e->data = new CLayerBackgroundData;
                e->data->sprite = mark;
                return e;
            }
            case LAYER_ELEMENT_TILEMAP: {
                auto* e = Layer_Take<CLayerTilemapElement>();
                e->tileSet = mark;
                return e;
            }
            case LAYER_ELEMENT_SPRITE: {
                auto* e = Layer_Take<CLayerSpriteElement>();
                e->sprite = mark;
                return e;
            }
            default: {
                auto* e = Layer_Take<CLayerTileElement>();
                e->sprite = mark;
                return e;
            }
        }
    };
    // The counterpart of `make`: reads the mark back from the field where that kind stores it.
    auto mark = [](const CLayerElementBase* e) {
        switch (e->kind) {
            case LAYER_ELEMENT_BACKGROUND: return static_cast<const CLayerBackgroundElement*>(e)->data->sprite;
            case LAYER_ELEMENT_TILEMAP: return static_cast<const CLayerTilemapElement*>(e)->tileSet;
            case LAYER_ELEMENT_SPRITE: return static_cast<const CLayerSpriteElement*>(e)->sprite;
            default: return static_cast<const CLayerTileElement*>(e)->sprite;
        }
    };
    // Collects the marks of one kind in list order, so elements of other kinds cannot disturb the
    // comparison.
    auto order = [&](const CLayer* layer, int kind) {
        std::vector<int> marks;
        for (const CLayerElementBase* e = layer->first; e; e = e->next)
            if (e->kind == kind) marks.push_back(mark(e));
        return marks;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLayer* l = Layer_Create(room, 40, "Ordered");
        // Each added element goes ahead of those of its kind added before it.
        for (int m : {3, 2, 1}) Layer_AddElement(room, l, make(c.kind, m), false);
        // Confirms the starting order before anything is saved. The marks were added as 3, 2, 1
        // and stand as 1, 2, 3, because each new one went in front.
        ASSERT_EQ(order(l, c.kind), (std::vector<int>{1, 2, 3}));
        std::vector<uint8_t> block;
        Layer_WriteToBuffer(l, &block);
        CRoom other;
        std::string error;
        ASSERT_TRUE(Layer_ReadFromBuffer(&other, block.data(), block.size(), nullptr, &error)) << error;
        CLayer* back = Layer_FindById(&other, l->id);
        ASSERT_NE(back, nullptr);
        // Adding the elements in block order with the same call as above would give 3, 2, 1, so
        // this fails if the reader does not make up for that reversal.
        EXPECT_EQ(order(back, c.kind), (std::vector<int>{1, 2, 3}));
        Layer_ClearRoom(&other);
        // Removes the layer from the shared fixture room, so the next kind starts without it.
        Layer_Destroy(room, l->id);
    }
}

// Runs a single room through a series of steps, so each expected list depends on all the steps
// before it and the order of the table matters.
TEST(RoomFxLayersTest, AddRemoveAndClearKeepEachIdOnce) {
    CRoom r;
    struct Step {
        char op;  // a add, r remove, c clear
        int id;
        std::vector<int> after;
    };
    // Removing 5 from {5, 7, 9} moves the last id, 9, into the gap and gives {9, 7}, so order is
    // not kept. Adding 5 twice, removing the unknown 42 and removing 9 from an empty list change
    // nothing.
    const Step steps[] = {
        {'a', 5, {5}},       {'a', 7, {5, 7}},       {'a', 5, {5, 7}},    {'a', 9, {5, 7, 9}},
        {'r', 5, {9, 7}},    {'r', 42, {9, 7}},      {'r', 7, {9}},       {'a', 7, {9, 7}},
        {'c', 0, {}},        {'r', 9, {}},           {'a', 1, {1}},
    };
    // Every change gives the list a revision not seen before; a step that changes nothing
    // keeps the one it had.
    std::vector<uint64_t> seen{r.fxLayersRevision};
    for (const Step& s : steps) {
        // The copy taken before the step decides which revision rule applies: the same contents
        // must keep the revision, different contents must get a new one.
        const std::vector<int> before = r.fxLayers;
        if (s.op == 'a') r.AddFXLayer(s.id);
        if (s.op == 'r') r.RemoveFXLayer(s.id);
        if (s.op == 'c') r.ClearFXLayers();
        EXPECT_EQ(r.fxLayers, s.after) << s.op << " " << s.id;
        if (r.fxLayers == before) {
            EXPECT_EQ(r.fxLayersRevision, seen.back()) << s.op << " " << s.id;
        } else {
            // The whole history is searched, not just the last entry. The list becomes {9, 7}
            // twice, with {9} in between, and the second time must still have its own revision, or
            // a user comparing revisions could miss the changes.
            EXPECT_EQ(std::find(seen.begin(), seen.end(), r.fxLayersRevision), seen.end()) << s.op << " " << s.id;
        }
        seen.push_back(r.fxLayersRevision);
    }
}

}  // namespace

namespace {

// Every kind an assets layer holds, and an instance layer, in the file's order
// when read, in a copy, and in a copy of that copy.
std::vector<std::string> Names(CLayer* layer)
{
    // Labels an element by what identifies it: the instance id, a tile's x as a whole number, or
    // the name. A missing name becomes "?" because a std::string cannot be built from a null
    // pointer.
    std::vector<std::string> out;
    for (const CLayerElementBase* e = Layer_FirstForWalk(layer); e; e = e->next) {
        if (e->kind == LAYER_ELEMENT_INSTANCE)
            out.push_back(std::to_string(static_cast<const CLayerInstanceElement*>(e)->instanceId));
        else if (e->kind == LAYER_ELEMENT_TILE)
            out.push_back("tile" + std::to_string(static_cast<int>(static_cast<const CLayerTileElement*>(e)->x)));
        else
            out.push_back(e->name ? e->name : "?");
    }
    return out;
}

// A copy that reversed the elements would look right again after a second copy, so the template,
// its copy and the copy of that copy are checked against the same lists.
TEST_F(RoomLayersTest, EveryKindKeepsTheFileOrderReadCopiedAndCopiedAgain) {
    auto inst = Layer(2, 2, 200, "Inst");
    // The ids are neither rising nor falling, so sorted or reversed elements would both be
    // noticed. The sprite names below are mixed for the same reason.
    inst.instances = {100007, 100005, 100006, 100008};
    auto assets = Layer(3, 3, 100, "Assets");
    assets.tiles = std::vector<pwtest::RoomTileDef>(3);
    // The tiles get x values 9, 8 and 7, which become the labels tile9, tile8 and tile7.
    for (int i = 0; i < 3; ++i) (*assets.tiles)[static_cast<size_t>(i)].x = static_cast<float>(9 - i);
    pwtest::RoomLayerAssetDef s;
    s.index = 2;
    assets.sprites = std::vector<pwtest::RoomLayerAssetDef>{s, s, s};
    (*assets.sprites)[0].name = "spr_c";
    (*assets.sprites)[1].name = "spr_a";
    (*assets.sprites)[2].name = "spr_b";
    assets.sequences = std::vector<pwtest::RoomLayerAssetDef>{s, s};
    (*assets.sequences)[0].name = "seq_z";
    (*assets.sequences)[1].name = "seq_y";
    WrittenRoom w = Write({inst, assets});
    ASSERT_TRUE(LoadInto(room, w));
    const std::vector<std::string> instances = {"100007", "100005", "100006", "100008"};
    const std::vector<std::string> kinds = {"tile9", "tile8", "tile7", "spr_c", "spr_a", "spr_b", "seq_z", "seq_y"};
    CRoom copy, again;
    Layer_CopyRoomLayers(&copy, room);
    // The source is the first copy and not the template, so whatever order the first copy produced
    // is carried on from here.
    Layer_CopyRoomLayers(&again, &copy);
    struct Case {
        const char* name;
        CRoom* room;
    };
    const Case cases[] = {{"read", room}, {"copied", &copy}, {"copied again", &again}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Names(Layer_FindById(c.room, 2)), instances);
        EXPECT_EQ(Names(Layer_FindById(c.room, 3)), kinds);
    }
    Layer_ClearRoom(&copy);
    Layer_ClearRoom(&again);
}

}  // namespace

namespace {

// (kind, x) of a layer's elements in list order.
std::vector<std::pair<int, int>> KindsAndX(CLayer* layer)
{
    // An x of -1 stands for kinds other than sprites and tiles, whose position is not looked at.
    std::vector<std::pair<int, int>> out;
    for (const CLayerElementBase* e = Layer_FirstForWalk(layer); e; e = e->next) {
        int x = -1;
        if (e->kind == LAYER_ELEMENT_SPRITE) x = static_cast<int>(static_cast<const CLayerSpriteElement*>(e)->x);
        if (e->kind == LAYER_ELEMENT_TILE) x = static_cast<int>(static_cast<const CLayerTileElement*>(e)->x);
        out.emplace_back(e->kind, x);
    }
    return out;
}

// A layer written to a saved block and read back keeps its elements' order within each kind, as
// the other readers that file each element do.
TEST_F(RoomLayersTest, ASavedLayerReadBackKeepsItsElementsOrder) {
    CLayer* l = Layer_Create(room, 25, "Saved");
    // Added one by one, each after the last of the other kinds: the list is in this order.
    const int sprites[] = {30, 10, 20};
    const int tiles[] = {7, 5};
    for (int x : sprites) {
        auto* sp = Layer_Take<CLayerSpriteElement>();
        sp->x = static_cast<float>(x);
        Layer_AddElement(room, l, sp, false);
    }
    for (int x : tiles) {
        auto* t = Layer_Take<CLayerTileElement>();
        t->x = static_cast<float>(x);
        Layer_AddElement(room, l, t, false);
    }
    // Taken from the layer itself and not from the arrays, since adding puts each element ahead of
    // its own kind: sprites added as 30, 10, 20 stand as 20, 10, 30.
    const std::vector<std::pair<int, int>> saved = KindsAndX(l);
    std::vector<uint8_t> block;
    Layer_WriteToBuffer(l, &block);
    CRoom back;
    size_t used = 0;
    std::string error;
    ASSERT_TRUE(Layer_ReadFromBuffer(&back, block.data(), block.size(), &used, &error)) << error;
    // The block was read into an empty room, so the first layer is the restored one.
    CLayer* r = Layer_State(&back)->first;
    ASSERT_NE(r, nullptr);
    // The saved block holds each kind apart, so the order between kinds is not kept; within
    // each kind it is.
    auto eachKind = [](std::vector<std::pair<int, int>> v) {
        // Sorts by kind alone and must be stable, so the x values keep their order within a kind.
        // Comparing whole pairs would sort the x values too and hide a lost order. Here it gives
        // sprites 20, 10, 30 and then tiles 5, 7.
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return v;
    };
    EXPECT_EQ(eachKind(KindsAndX(r)), eachKind(saved));
    Layer_ClearRoom(&back);
}

}  // namespace
