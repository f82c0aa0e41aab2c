// OBJT, ROOM and TMLN written by the test writer and read back by the loader's main pass, in
// every format layout, and damaged chunks refused as a whole.
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class ChunkTest : public WorldTest {};

// ---- OBJT -------------------------------------------------------------------------------------

struct ObjtLayoutCase {
    int version;
    // This field and those below are what the loaded object must hold, not what is written to the
    // file.
    bool physicsRead;
    float friction;
    bool awake;
    bool kinematic;
};

// Each pass writes a full object in slot 0, an empty slot 1 and a child of object 0 in slot 2,
// then loads the file and checks all three. The same physics values are written for formats 8, 9
// and 15, so the differences between those rows come from the format alone.
TEST_F(ChunkTest, ObjectEntriesRoundTripInEveryLayout)
{
    // The format 8 row expects friction 0.2 and awake true although the object is given 0.75 and
    // false. Those are the values an object has when its format does not carry the fields.
    const ObjtLayoutCase cases[] = {
        {5, false, 0.0f, false, false},  // no physics block
        {8, true, 0.2f, true, false},    // physics without friction, awake, kinematic
        {9, true, 0.75f, false, true},   // all of it
        {15, true, 0.75f, false, true},
    };
    for (const ObjtLayoutCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.version));
        // GoogleTest sets the fixture up once per test, so each pass renews it by hand; otherwise
        // the objects of one format would still be there when the next is loaded. The first
        // TearDown pairs with the framework's SetUp, and the last SetUp with its TearDown.
        TearDown();
        SetUp();
        GameDataWriter w;
        w.header().version = static_cast<uint8_t>(c.version);
        pwtest::ObjectDef a = Obj("obj_a", {{0, 0}, {3, 1}, {2, 11}});
        a.spriteWord = 0x80000003u;  // marker bit over sprite 3
        a.visible = false;
        a.solid = true;
        a.depth = -7;
        a.persistent = true;
        a.mask = 4;
        if (c.version >= 6) {
            a.physicsEnabled = true;
            a.sensor = true;
            a.shape = 2;
            a.density = 1.5f;
            a.group = -3;
            a.points = {{1, 2}, {3, 4}, {5, 6}};
            // Friction, awake and kinematic all differ from the format 8 expectations (0.2, true,
            // false), so a loader that skipped them would fail at formats 9 and 15.
            a.friction = 0.75f;
            a.awake = false;
            a.kinematic = true;
        }
        w.AddObject(a);
        // The empty slot still takes an index, which is why the child added next is object 2 and
        // not 1.
        w.AddEmptyObjectSlot();
        w.AddObject(Obj("obj_c", {}, 0));
        Load(w);

        EXPECT_EQ(g_ObjectCount, 4);  // three slots and the internal object
        // The internal object goes right after the slots of the file, and its name ends in its own
        // index.
        EXPECT_EQ(g_InternalObjectIndex, 3);
        EXPECT_STREQ(Object_Name(3), "__TWInternalObject__3");
        // An empty slot counts towards g_ObjectCount yet has no object, so its name is the
        // placeholder text.
        EXPECT_EQ(Object_Find(1), nullptr);
        EXPECT_STREQ(Object_Name(1), "<undefined>");
        CObject* o = Object_Find(0);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->Name(), "obj_a");
        EXPECT_EQ(o->spriteIndex, 3);
        // The written word 0x80000003 is split: the low part becomes sprite 3 and the top bit ends
        // up in g_DataMarker.
        EXPECT_EQ(g_DataMarker & 0x80000000u, 0x80000000u);
        // Comparing all three flags at once also proves that the visible bit, written as false, is
        // clear.
        EXPECT_EQ(o->flags & (OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_PERSISTENT), OBJECT_SOLID | OBJECT_PERSISTENT);
        EXPECT_EQ(o->depth, -7);
        EXPECT_EQ(o->maskIndex, 4);
        EXPECT_EQ(o->physicsEnabled, c.physicsRead);
        EXPECT_EQ(o->physicsPointCount, c.physicsRead ? 3 : 0);
        EXPECT_FLOAT_EQ(o->physicsFriction, c.friction);
        EXPECT_EQ(o->physicsAwake, c.awake);
        EXPECT_EQ(o->physicsKinematic, c.kinematic);
        if (c.physicsRead) {
            EXPECT_EQ(o->physicsShape, 2);
            EXPECT_EQ(o->physicsGroup, -3);
            EXPECT_FLOAT_EQ(o->physicsDensity, 1.5f);
            ASSERT_EQ(o->physicsPoints.size(), 6u);
            // The points are kept flat as x, y pairs: {1,2}, {3,4}, {5,6} become six floats, and
            // index 4 is the x of the third point.
            EXPECT_FLOAT_EQ(o->physicsPoints[4], 5.0f);
        }
        EXPECT_TRUE(o->HasEvent(0, 0));
        EXPECT_TRUE(o->HasEvent(3, 1));
        EXPECT_TRUE(o->HasEvent(2, 11));
        // Type 3 has an event only at subtype 1, so a lookup must match both numbers.
        EXPECT_FALSE(o->HasEvent(3, 0));
        EXPECT_EQ(o->GetEvent(3, 1)->owner, 0);
        // The child inherits and reports where the code came from.
        CObject* child = Object_Find(2);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->parent, o);
        // The lookup through the child returns the parent's very event, not a copy, while
        // GetOwnEvent sees only what the child defines itself.
        EXPECT_EQ(child->GetEvent(3, 1), o->GetEvent(3, 1));
        EXPECT_EQ(child->GetOwnEvent(3, 1), nullptr);
    }
}

// 0xFFFFFFFF is the exception to the marker split: it must load as -1. Stripping the top bit would
// give 0x7FFFFFFF instead.
TEST_F(ChunkTest, SpriteWordWithHighBitsIsTakenWhole)
{
    GameDataWriter w;
    pwtest::ObjectDef a = Obj("a", {});
    a.spriteWord = 0xFFFFFFFFu;
    w.AddObject(a);
    // The marker is a global that an earlier load may have set, so it is cleared here for the
    // check after the load to mean anything.
    g_DataMarker = 0;
    Load(w);
    EXPECT_EQ(Object_Find(0)->spriteIndex, -1);
    EXPECT_EQ(g_DataMarker, 0u);
}

// Each case breaks one reference of a valid file; the load fails and keeps nothing.
TEST_F(ChunkTest, DamagedObjectChunkIsRefusedWhole)
{
    struct Case {
        const char* what;
        // The built file is passed along with the writer because the last case has to follow an
        // entry offset stored in the file.
        uint32_t (*offset)(const GameDataWriter& w, const pwtest::Bytes& f);
        uint32_t value;
    };
    // The chunk body starts with a four-byte count followed by four-byte entry offsets, so body +
    // 8 is the offset of the second entry.
    const Case cases[] = {
        {"count", [](const GameDataWriter& w, const pwtest::Bytes&) { return w.ChunkBodyOffset("OBJT"); }, 0x10000000u},
        {"entry offset",
         [](const GameDataWriter& w, const pwtest::Bytes&) { return w.ChunkBodyOffset("OBJT") + 8; }, 0xFFFFFF00u},
        {"event table offset",  // the event-type count of the second entry
         [](const GameDataWriter& w, const pwtest::Bytes& f) {
             return pwtest::ReadU32(f, w.ChunkBodyOffset("OBJT") + 8) + 32 + 48;
         },
         0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        GameDataWriter w;
        w.AddObject(Obj("a", {{3, 0}}));
        w.AddObject(Obj("b", {{3, 0}}));
        pwtest::Bytes f = w.Build();
        pwtest::PatchU32(f, c.offset(w, f), c.value);
        Caddow_SetGameImage(f.data(), f.size());
        // The damage lies inside the chunk, where the pre-scan does not notice it. Asserting that
        // it passes ties the failure below to the main pass.
        ASSERT_TRUE(Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
        LoadStatus s = Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
        EXPECT_FALSE(s.ok);
        EXPECT_NE(s.message.find("OBJT"), std::string::npos) << s.message;
        // In the two cases that damage the second object, the first is intact, so finding nothing
        // at index 0 shows that entries already readable are dropped too.
        EXPECT_EQ(Object_Find(0), nullptr);
    }
}

// ---- ROOM ---------------------------------------------------------------------------------------

TEST_F(ChunkTest, RoomEntriesRoundTripInEveryLayout)
{
    for (int version : {5, 6, 15}) {
        SCOPED_TRACE("format " + std::to_string(version));
        TearDown();
        SetUp();
        GameDataWriter w;
        w.header().version = static_cast<uint8_t>(version);
        w.AddObject(Obj("o", {}));
        pwtest::RoomDef r;
        r.name = "rm_first";
        r.caption = "Caption";
        r.width = 800;
        r.height = 600;
        r.speed = 50;
        r.persistent = true;
        r.colour = 0x123456;
        r.showColour = false;
        // Bits 0 and 2 are set and the upper half holds 2. It loads as views enabled, both clear
        // settings off and entryVersion 2.
        r.flags = 0x1 | 0x4 | (2u << 16);
        r.physics = true;
        r.gravityY = 9.8f;
        r.pixelsToMetres = 0.25f;
        r.backgrounds[2].visible = 1;
        r.backgrounds[2].x = 17;
        r.backgrounds[2].hspeed = -2;
        r.views[1].visible = 1;
        r.views[1].wview = 320;
        r.views[1].object = 0;
        pwtest::RoomInstanceDef d = Inst(0, 100007, 10, 20);
        d.colour = 0x80FFFFFFu;
        d.imageIndex = 2;
        r.instances.push_back(d);
        pwtest::RoomTileDef t;
        t.depth = 1000;
        t.colour = 0x40112233u;
        r.tiles.push_back(t);
        // With the empty slot first, rm_first becomes room 1 and the count is still 2. Index 0 is
        // then an empty slot and index 2 is out of range, and both must answer alike.
        w.AddEmptyRoomSlot();
        w.AddRoom(r);
        Load(w);

        EXPECT_EQ(Room_Count(), 2);
        EXPECT_EQ(Room_Data(0), nullptr);
        EXPECT_STREQ(Room_Name(0), "<undefined>");
        EXPECT_STREQ(Room_Name(2), "<undefined>");
        EXPECT_EQ(Room_Data(-1), nullptr);
        CRoom* room = Room_Data(1);
        ASSERT_NE(room, nullptr);
        EXPECT_STREQ(Room_Name(1), "rm_first");
        EXPECT_EQ(Room_Find("rm_first"), 1);
        // The name lookup is case-sensitive.
        EXPECT_EQ(Room_Find("RM_FIRST"), -1);
        EXPECT_STREQ(room->caption, "Caption");
        EXPECT_EQ(room->width, 800);
        EXPECT_EQ(room->speed, 50);
        EXPECT_TRUE(room->persistent);
        EXPECT_EQ(room->backgroundColour, 0x123456);
        EXPECT_FALSE(room->showColour);
        EXPECT_TRUE(room->viewsEnabled);
        EXPECT_FALSE(room->clearWindowBeforeViews);
        EXPECT_FALSE(room->clearDisplay);
        EXPECT_EQ(room->entryVersion, 2);
        // Format 5 has no physics fields.
        EXPECT_EQ(room->physics, version >= 6);
        // Gravity is written as 9.8 and held as a whole number, so the fraction is lost and 9
        // remains.
        EXPECT_EQ(room->gravityY, version >= 6 ? 9 : 0);
        EXPECT_EQ(room->backgrounds[2].visible, 1);
        EXPECT_FLOAT_EQ(room->backgrounds[2].x, 17.0f);
        EXPECT_FLOAT_EQ(room->backgrounds[2].hspeed, -2.0f);
        EXPECT_EQ(room->backgrounds[2].blend, 0xFFFFFF);
        EXPECT_FLOAT_EQ(room->views[1].wview, 320.0f);
        EXPECT_EQ(room->views[1].object, 0);
        EXPECT_EQ(room->views[1].surfaceId, -1);
        // This must stop the test on failure, since the lines below go through the pointer.
        ASSERT_TRUE(room->records);
        ASSERT_EQ(room->records->instances.size(), 1u);
        EXPECT_EQ(room->records->instances[0].id, 100007);
        EXPECT_EQ(room->records->instances[0].x, 10);
        ASSERT_EQ(room->records->tiles.size(), 1u);
        EXPECT_EQ(room->records->tiles[0].depth, 1000);
    }
}

TEST_F(ChunkTest, DamagedRoomChunkIsRefusedWhole)
{
    GameDataWriter w;
    w.AddRoom(pwtest::RoomDef{});
    pwtest::RoomDef second;
    second.instances.push_back(Inst(0, 100001));
    w.AddRoom(second);
    pwtest::Bytes f = w.Build();
    // The instance list offset of the second entry points past the end of the file.
    const uint32_t entry = pwtest::ReadU32(f, w.ChunkBodyOffset("ROOM") + 8);
    // Only two bytes of the file remain at this offset, so a four-byte read there would cross the
    // end.
    pwtest::PatchU32(f, entry + 48, static_cast<uint32_t>(f.size()) - 2);
    Caddow_SetGameImage(f.data(), f.size());
    ASSERT_TRUE(Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    LoadStatus s = Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.message.find("ROOM"), std::string::npos) << s.message;
    // The first room is valid, but it must go with the damaged second one.
    EXPECT_EQ(Room_Count(), 0);
}

// Eight rooms exist but only three are in the order, so first, last, next and previous must follow
// the header's list 2, 5, 7 and not the room indices.
TEST_F(ChunkTest, RoomOrderComesFromTheHeader)
{
    GameDataWriter w;
    for (int i = 0; i < 8; ++i) w.AddRoom(pwtest::RoomDef{});
    w.header().roomOrder = {2, 5, 7};
    Load(w);
    EXPECT_EQ(Room_First(), 2);
    EXPECT_EQ(Room_Last(), 7);
    EXPECT_EQ(Room_Next(5), 7);
    EXPECT_EQ(Room_Previous(5), 2);
    // A room that is not in the order.
    EXPECT_EQ(Room_Next(9), 5);
    // Room 9 is not even one of the eight rooms. Next answers as it would from the first entry and
    // previous as from the last; with three entries both land on the middle one, 5.
    EXPECT_EQ(Room_Previous(9), 5);
}

// ---- TMLN -----------------------------------------------------------------------------------------

TEST_F(ChunkTest, TimeLinesRoundTrip)
{
    GameDataWriter w;
    pwtest::TimeLineDef a;
    a.name = "tl_a";
    a.moments = {{0, -1}, {10, -1}, {25, -1}};
    w.AddTimeLine(a);
    w.AddEmptyTimeLineSlot();
    Load(w);
    EXPECT_EQ(TimeLine_Count(), 2);
    ASSERT_TRUE(TimeLine_Exists(0));
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_STREQ(TimeLine_Name(0), "tl_a");
    EXPECT_STREQ(TimeLine_Name(1), "<undefined>");
    EXPECT_EQ(TimeLine_Find("tl_a"), 0);
    EXPECT_EQ(TimeLine_Find("TL_A"), -1);
    CTimeLine* line = TimeLine_Data(0);
    ASSERT_EQ(line->GetMomentCount(), 3);
    EXPECT_EQ(line->GetMomentTime(2), 25);
    EXPECT_EQ(line->GetMomentEvent(1).kind, MomentAction::Event);
    // Index 3 is one past the last of the three moments and yields an empty event.
    EXPECT_TRUE(line->GetMomentEvent(3).IsEmpty());
    // A new timeline is appended after the existing slots, not placed in the empty slot 1, and is
    // named after its index.
    EXPECT_EQ(TimeLine_Add(), 2);
    EXPECT_STREQ(TimeLine_Name(2), "__newtimeline2");
}

TEST_F(ChunkTest, DamagedTimeLineChunkIsRefusedWhole)
{
    GameDataWriter w;
    pwtest::TimeLineDef a;
    a.moments = {{0, -1}, {10, -1}};
    w.AddTimeLine(a);
    pwtest::Bytes f = w.Build();
    const uint32_t record = pwtest::ReadU32(f, w.ChunkBodyOffset("TMLN") + 4);
    // At even one byte per moment, this count would need 512 MiB, far more than the file holds.
    pwtest::PatchU32(f, record + 4, 0x20000000u);  // moment count
    Caddow_SetGameImage(f.data(), f.size());
    ASSERT_TRUE(Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    EXPECT_FALSE(Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    EXPECT_EQ(TimeLine_Count(), 0);
}

}  // namespace
