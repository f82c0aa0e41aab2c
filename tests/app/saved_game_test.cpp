// Saved games: the bytes of the header and of a room's state, save-load-save round trips over
// a running game, damaged saves that change nothing, the queued loads and the physics refusal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/input_state.h"
#include "app/saved_game.h"
#include "core/console_capture.h"
#include "io/buffer.h"
#include "io/save_area.h"
#include "physics/physics_world.h"
#include "script/global_variables.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/value_stream_io.h"
#include "world/room_state.h"
#include "world/world_fixture.h"

namespace {

using namespace worldtest;

using Bytes = std::vector<uint8_t>;

Bytes Written(IBuffer& b) { return Bytes(b.Data(), b.Data() + b.Position()); }

// Little-endian words, as the container lays them out.
struct Expect {
    Bytes bytes;
    Expect& I(int32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Expect& F(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return I(static_cast<int32_t>(u));
    }
    Expect& D(double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    Expect& S(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
};

constexpr int kVarHp = 100001, kVarName = 100002, kVarBig = 100003, kVarList = 100004, kVarBag = 100005;
constexpr int kGlobalA = 100010, kGlobalB = 100011;

class SavedGameTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        if (!GlobalObject) {
            GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            ownGlobal = true;
        }
        savedDeclared = Variable_DeclaredGlobals();
        Variable_SetDeclaredGlobals({kGlobalA, kGlobalB});
        IO_Init();
    }
    void TearDown() override
    {
        SavedGame_ClearQueue();
        IO_Quit();
        Variable_SetDeclaredGlobals(savedDeclared);
        Run_InitCaptions();  // the score, lives, health and captions back to their start
        WorldTest::TearDown();
        if (ownGlobal) GlobalObject = nullptr;
        Buffer_FreeAll();
    }

    // Room 0 with two instances (one deactivated later), room 1 persistent with one; globals.
    void MakeGame()
    {
        pwtest::GameDataWriter w;
        const int obj = w.AddObject(Obj("thing", {}));
        pwtest::RoomDef r0;
        r0.name = "first";
        r0.caption = "First room";
        r0.instances = {Inst(obj, 100100, 8, 16), Inst(obj, 100101, 24, 32), Inst(obj, 100102, 40, 48)};
        r0.tiles = {pwtest::RoomTileDef{}};
        pwtest::RoomDef r1;
        r1.name = "second";
        r1.persistent = true;
        r1.instances = {Inst(obj, 100200, 1, 2)};
        w.AddRoom(r0);
        w.AddRoom(r1);
        w.header().lastInstanceId = 100300;
        Load(w);
    }

    static void SetReal(CInstance* inst, int var, double d)
    {
        RValue v;
        RValue_SetReal(&v, d);
        RValue_Copy(inst->GetOrAddSlot(var), &v);
    }
    static void SetText(RValue* slot, const char* text)
    {
        RValue v;
        RValue_SetUndefined(&v);
        RValue_SetString(&v, text);
        RValue_Copy(slot, &v);
        RValue_Free(&v);
    }
    // Every kind a variable holds: real, text, 64-bit integer, nested arrays and a struct.
    static void FillVariables(CInstance* inst, double hp)
    {
        SetReal(inst, kVarHp, hp);
        SetText(inst->GetOrAddSlot(kVarName), "hero");
        RValue big;
        big.v64 = 0x123456789ABCLL;
        big.flags = 0;
        big.kind = VALUE_INT64;
        RValue_Copy(inst->GetOrAddSlot(kVarBig), &big);
        RValue* list = inst->GetOrAddSlot(kVarList);
        Array_MakeNew(list, inst);
        RValue inner;
        RValue_SetUndefined(&inner);
        Array_MakeNew(&inner, inst);
        RValue seven;
        RValue_SetReal(&seven, 7);
        Array_SetEntry(&inner, &seven, inst, 0);
        Array_SetEntry(list, &inner, inst, 0);
        RValue word;
        RValue_SetUndefined(&word);
        RValue_SetString(&word, "deep");
        Array_SetEntry(list, &word, inst, 1);
        RValue_Free(&word);
        RValue_Free(&inner);
        TWObjectBase* bag = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        RValue three;
        RValue_SetReal(&three, 3);
        RValue_Copy(bag->GetOrAddSlot(kVarHp), &three);
        RValue obj;
        obj.pObj = bag;
        obj.flags = 0;
        obj.kind = VALUE_OBJECT;
        RValue_Copy(inst->GetOrAddSlot(kVarBag), &obj);
    }

    // Room 0 running with changed values, room 1 visited and kept, a run-time state worth saving.
    void PlayIntoState()
    {
        MakeGame();
        StartGame();
        g_NewRoom = 1;
        Frame();
        ASSERT_EQ(g_RunRoomIndex, 1);
        g_NewRoom = 0;
        Frame();
        ASSERT_EQ(g_RunRoomIndex, 0);
        FillVariables(Instance_Find(100100), 40);
        SetReal(Instance_Find(100101), kVarHp, 12);
        Instance_Find(100102)->Deactivate();
        UpdateActiveLists();
        SetText(GlobalObject->GetOrAddSlot(kGlobalA), "global text");
        SetReal(GlobalObject, kGlobalB, 2.5);
        g_GameGlobals.score = 77;
        g_GameGlobals.lives = 3;
        g_GameGlobals.health = 55.5;
        SetText(&g_GameGlobals.captionScore, "Points: ");
        g_GameGlobals.cursorSprite = 4;
        g_RunGlobals.gameId = 4242;
        VirtualKey* key = IO_GetVirtualKey(0);
        key->flags = 3;
        key->left = 1;
        key->bottom = 40;
        key->keyCode = 65;
    }
    static void SetReal(TWObjectBase* obj, int var, double d)
    {
        RValue v;
        RValue_SetReal(&v, d);
        RValue_Copy(obj->GetOrAddSlot(var), &v);
    }

    static Bytes SaveNow()
    {
        Buffer_Standard b(1024, eBuffer_Grow, 1);
        EXPECT_TRUE(SavedGame_Write(&b));
        return Written(b);
    }
    static bool LoadBytes(const Bytes& bytes)
    {
        Buffer_Standard b(static_cast<int>(bytes.size()), eBuffer_Grow, 1);
        b.WriteData(bytes.data(), 1, static_cast<int>(bytes.size()));
        b.Seek(0, 0);
        return SavedGame_Read(&b);
    }

    std::vector<int> savedDeclared;
    bool ownGlobal = false;
};

TEST_F(SavedGameTest, HeaderBytesFollowOneAnother)
{
    g_RunGlobals.gameId = 9;
    g_RunRoomIndex = 2;
    g_NewRoom = -1;
    g_GameGlobals.transitionKind = 5;
    g_GameGlobals.score = 120;
    g_GameGlobals.showScore = 1;
    g_GameGlobals.scoreShownByGame = true;
    SetText(&g_GameGlobals.captionScore, "S:");
    g_GameGlobals.lives = 3;
    g_GameGlobals.showLives = 0;
    RValue_Free(&g_GameGlobals.captionLives);
    RValue_SetUndefined(&g_GameGlobals.captionLives);  // no text: written as ""
    g_GameGlobals.health = 87.25;
    g_GameGlobals.showHealth = 1;
    SetText(&g_GameGlobals.captionHealth, "Health: ");
    g_GameGlobals.cursorSprite = -1;
    g_RunGlobals.frameCounter = 1234;
    g_RunGlobals.drawEnabled = false;
    Buffer_Standard b(16, eBuffer_Grow, 1);
    ASSERT_TRUE(Run_SaveHeader(&b));
    const Bytes want = Expect{}
                           .I(852).I(9).I(2).I(-1).I(5).I(120).I(1).I(1).S("S:").I(3).I(0).S("").D(87.25).I(1)
                           .S("Health: ").I(-1).I(1234).I(0)
                           .bytes;
    EXPECT_EQ(Written(b), want);
}

TEST_F(SavedGameTest, AnEmptyRoomWritesItsFixedPartAndFourZeroCounts)
{
    CRoom room;
    room.SetCaption("Hall");
    room.codeText = "x";
    room.views[3].xview = 10.75f;
    room.views[3].yview = -2.5f;
    Buffer_Standard b(16, eBuffer_Grow, 1);
    ASSERT_TRUE(Room_SaveState(&room, &b));
    const Bytes bytes = Written(b);
    // caption, 6 values, code text, 8 x 13 + 1 + 8 x 17 values, four zero counts.
    ASSERT_EQ(bytes.size(), 5u + 6 * 4 + 2 + (8 * 13 + 1 + 8 * 17) * 4 + 4 * 4);
    EXPECT_EQ(Bytes(bytes.end() - 16, bytes.end()), Bytes(16, 0));
    const Bytes head = Expect{}.S("Hall").I(640).I(480).I(30).I(0).I(0xC0C0C0).I(1).S("x").bytes;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);

    b.Seek(0, 0);
    StagedRoomState staged;
    ASSERT_TRUE(Room_ReadState(&b, &staged));
    EXPECT_EQ(b.Position(), static_cast<int>(bytes.size()));
    CRoom loaded;
    Room_ApplyState(&loaded, &staged, false);
    EXPECT_STREQ(loaded.caption, "Hall");
    EXPECT_EQ(loaded.views[3].xview, 10.0f);  // truncated toward zero
    EXPECT_EQ(loaded.views[3].yview, -2.0f);
}

TEST_F(SavedGameTest, SaveLoadSaveGivesTheSameBytes)
{
    PlayIntoState();
    const Bytes first = SaveNow();
    // Change everything the save holds, then load it back.
    SetReal(Instance_Find(100100), kVarHp, -1);
    SetReal(GlobalObject, kGlobalB, 99);
    g_GameGlobals.score = 0;
    IO_ClearVirtualKeys();
    ASSERT_TRUE(LoadBytes(first));
    EXPECT_EQ(SaveNow(), first);

    CInstance* hero = Instance_Find(100100);
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->GetOrAddSlot(kVarHp)->val, 40);
    EXPECT_EQ(RValue_Kind(hero->GetOrAddSlot(kVarBig)), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(hero->GetOrAddSlot(kVarBig)->v64, 0x123456789ABCLL);
    EXPECT_EQ(GlobalObject->GetOrAddSlot(kGlobalB)->val, 2.5);
    EXPECT_EQ(g_GameGlobals.score, 77);
    EXPECT_EQ(IO_GetVirtualKey(0)->keyCode, 65);
    ASSERT_NE(g_RunRoom, nullptr);
    EXPECT_EQ(g_RunRoom->deactivatedCount, 1);
    EXPECT_EQ(g_RunRoom->activeCount, 2);
    EXPECT_EQ(g_RunRoom->tiles.size(), 1u);
    // The kept persistent room came back with its instance, outside the id map.
    ASSERT_NE(Run_RoomTable().at(1), nullptr);
    EXPECT_EQ(Run_RoomTable()[1]->activeCount, 1);
    EXPECT_EQ(Instance_Find(100200), nullptr);
}

// A script's buffer may align its typed items: texts leave the position unaligned, wide
// alignments pad every word. Whatever the alignment, a save in the buffer loads back whole.
TEST_F(SavedGameTest, SavesInBuffersOfAnyAlignmentLoadBack)
{
    PlayIntoState();
    for (int alignment : {1, 2, 4, 8}) {
        SetReal(Instance_Find(100100), kVarHp, 40);
        Buffer_Standard first(64, eBuffer_Grow, alignment);
        ASSERT_TRUE(SavedGame_Write(&first)) << alignment;
        const Bytes saved = Written(first);
        SetReal(Instance_Find(100100), kVarHp, 1);
        first.Seek(0, 0);
        ASSERT_TRUE(SavedGame_Read(&first)) << alignment;
        EXPECT_EQ(first.Position(), static_cast<int>(saved.size())) << alignment;
        EXPECT_EQ(Instance_Find(100100)->GetOrAddSlot(kVarHp)->val, 40) << alignment;
        Buffer_Standard second(64, eBuffer_Grow, alignment);
        ASSERT_TRUE(SavedGame_Write(&second)) << alignment;
        EXPECT_EQ(Written(second), saved) << alignment;
    }
}

TEST_F(SavedGameTest, ASaveFromAnotherRoomReplacesTheRunningOneWithoutCreationEvents)
{
    PlayIntoState();
    const Bytes inRoom0 = SaveNow();
    g_NewRoom = 1;
    Frame();
    ASSERT_EQ(g_RunRoomIndex, 1);
    ASSERT_TRUE(LoadBytes(inRoom0));
    EXPECT_EQ(g_RunRoomIndex, 0);
    ASSERT_EQ(g_RunRoom, Run_RoomTable()[0]);
    EXPECT_NE(Instance_Find(100100), nullptr);
    EXPECT_EQ(Instance_Find(100200), nullptr);
    EXPECT_EQ(SaveNow(), inRoom0);
}

// Each damaged save is refused whole: one warning line naming the section, and the game as
// it was (its own save unchanged).
TEST_F(SavedGameTest, DamagedSavesChangeNothing)
{
    PlayIntoState();
    const Bytes good = SaveNow();
    SetReal(Instance_Find(100100), kVarHp, 5);
    const Bytes before = SaveNow();
    ASSERT_NE(before, good);

    // Offsets of the sections, found by writing them one by one.
    Buffer_Standard probe(1024, eBuffer_Grow, 1);
    Run_SaveHeader(&probe);
    const int globalsAt = probe.Position();
    Variable_SaveGlobals(&probe);
    const int camerasAt = probe.Position();
    // The order section comes last: a save without a whole one still loads (by id), so the
    // damage below is done to the sections before it.
    const int inputEnd = static_cast<int>(good.size()) - [&] {
        Buffer_Standard order(1024, eBuffer_Grow, 1);
        Run_SaveOrder(&order);
        return order.Position();
    }();
    const int inputAt = inputEnd - (8 + 128 * 44);
    const int roomsAt = inputAt - [&] {
        Buffer_Standard rooms(1024, eBuffer_Grow, 1);
        Run_SaveRooms(&rooms);
        return rooms.Position();
    }();

    auto put = [](Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        const char* section;
    };
    const Case cases[] = {
        {"wrong marker", [&] { Bytes b = good; put(b, 0, 851); return b; }, "header"},
        {"cut inside the header", [&] { return Bytes(good.begin(), good.begin() + 10); }, "header"},
        {"caption without its zero", [&] { return Bytes(good.begin(), good.begin() + 37); }, "header"},
        {"cut at the globals", [&] { return Bytes(good.begin(), good.begin() + globalsAt); }, "globals"},
        {"cut at the cameras", [&] { return Bytes(good.begin(), good.begin() + camerasAt); }, "cameras"},
        {"camera count inflated", [&] { Bytes b = good; put(b, camerasAt, 1 << 28); return b; }, "cameras"},
        {"cut at the rooms", [&] { return Bytes(good.begin(), good.begin() + roomsAt); }, "rooms"},
        {"room count inflated", [&] { Bytes b = good; put(b, roomsAt, 1 << 30); return b; }, "rooms"},
        {"room count negative", [&] { Bytes b = good; put(b, roomsAt, -2); return b; }, "rooms"},
        {"present flag not 0 or 1", [&] { Bytes b = good; put(b, roomsAt + 12, 7); return b; }, "rooms"},
        {"cut inside the first room", [&] { return Bytes(good.begin(), good.begin() + roomsAt + 400); }, "rooms"},
        {"cut inside an instance", [&] { return Bytes(good.begin(), good.begin() + inputAt - 30); }, "rooms"},
        {"cut at the input", [&] { return Bytes(good.begin(), good.begin() + inputAt); }, "input"},
        {"wrong input marker", [&] { Bytes b = good; put(b, inputAt, 853); return b; }, "input"},
        {"input count inflated", [&] { Bytes b = good; put(b, inputAt + 4, 1 << 24); return b; }, "input"},
        {"one byte short of the input", [&] { return Bytes(good.begin(), good.begin() + inputEnd - 1); }, "input"},
    };
    for (const Case& c : cases) {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_FALSE(LoadBytes(c.make())) << c.name;
        EXPECT_EQ(errors.Count("WARNING: Game load failed, "), 1) << c.name << ": " << errors.Text();
        EXPECT_NE(errors.Text().find(std::string(c.section) + " section at offset "), std::string::npos)
            << c.name << ": " << errors.Text();
        EXPECT_EQ(SaveNow(), before) << c.name;
    }
}

TEST_F(SavedGameTest, ADifferentGlobalCountIsTheFormatErrorAndChangesNothing)
{
    PlayIntoState();
    const Bytes good = SaveNow();
    Variable_SetDeclaredGlobals({kGlobalA});
    const Bytes before = SaveNow();
    bool raised = false;
    try {
        LoadBytes(good);
    } catch (const std::exception& e) {
        raised = std::string(e.what()).find("Save game format has changed") != std::string::npos;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(SaveNow(), before);
}

TEST_F(SavedGameTest, QueuedLoadsTakeTheBufferByIndexAtTheNextStep)
{
    PlayIntoState();
    const int index = Buffer_Create(1024, eBuffer_Grow, 1);
    ASSERT_TRUE(Run_SaveGameToBuffer(index));
    SetReal(Instance_Find(100100), kVarHp, 1);
    ASSERT_TRUE(Run_LoadGameFromBuffer(index));
    EXPECT_EQ(Instance_Find(100100)->GetOrAddSlot(kVarHp)->val, 1);  // only queued
    ASSERT_TRUE(Run_ProcessQueuedLoad());
    EXPECT_EQ(Instance_Find(100100)->GetOrAddSlot(kVarHp)->val, 40);
    EXPECT_NE(Buffer_Get(index), nullptr);  // the script's buffer stays the script's

    // Freed before the step: the index finds nothing and nothing is read.
    ASSERT_TRUE(Run_LoadGameFromBuffer(index));
    Buffer_Free(index);
    ConsoleCapture errors(g_ErrorConsole);
    EXPECT_FALSE(Run_ProcessQueuedLoad());
    EXPECT_EQ(errors.Text(), "WARNING: No buffer available for " + std::to_string(index) + "\n");
    EXPECT_FALSE(Run_LoadGameFromBuffer(index));
}

// Two loads asked for in one frame: a queued file load holds its place and turns the second
// away with the warning (its buffer freed, a script's buffer left alone); a queued buffer
// load gives way to whatever comes after it.
// A save area of the test's own, emptied and forgotten at the end of the scope.
struct TempSaveArea {
    static std::string& Root()
    {
        static std::string root;
        return root;
    }
    TempSaveArea()
    {
        char pattern[] = "/tmp/pw_saves_XXXXXX";
        Root() = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
        static const SaveAreaPlaces places = {[] { return Root().c_str(); }, [] { return Root().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
    }
    ~TempSaveArea()
    {
        LoadSave_SetPlaces(nullptr);
        if (!Root().empty()) std::filesystem::remove_all(Root());
    }
    TempSaveArea(const TempSaveArea&) = delete;
    TempSaveArea& operator=(const TempSaveArea&) = delete;
};

TEST_F(SavedGameTest, TwoLoadsInOneFrameLeaveOneQueued)
{
    TempSaveArea area;  // for the two files
    ASSERT_FALSE(TempSaveArea::Root().empty());
    PlayIntoState();
    CInstance* hero = Instance_Find(100100);
    // Save i holds hp 10 + i, in the file "load<i>.sav" and in a script buffer.
    int buffers[2];
    for (int i = 0; i < 2; ++i) {
        SetReal(hero, kVarHp, 10 + i);
        Run_SaveGame(("load" + std::to_string(i) + ".sav").c_str());
        ASSERT_TRUE(LoadSave_SaveFileExists(("load" + std::to_string(i) + ".sav").c_str()));
        buffers[i] = Buffer_Create(1024, eBuffer_Grow, 1);
        ASSERT_TRUE(Run_SaveGameToBuffer(buffers[i]));
    }
    struct Case {
        const char* name;
        bool fromFile[2];
        int winner;
        bool warned;
    };
    const Case cases[] = {
        {"file then file", {true, true}, 0, true},
        {"file then buffer", {true, false}, 0, true},
        {"buffer then file", {false, true}, 1, false},
        {"buffer then buffer", {false, false}, 1, false},
    };
    const std::string ignored = "WARNING: Load game being ignored due to load game already queued\n";
    int capacity = 0;
    for (const Case& c : cases) {
        SetReal(Instance_Find(100100), kVarHp, 1);
        const int inUse = Buffer_CountInUse(&capacity);
        ConsoleCapture errors(g_ErrorConsole);
        for (int i = 0; i < 2; ++i) {
            if (c.fromFile[i]) Run_LoadGame(("load" + std::to_string(i) + ".sav").c_str());
            else Run_LoadGameFromBuffer(buffers[i]);
        }
        EXPECT_EQ(errors.Text(), c.warned ? ignored : "") << c.name;
        EXPECT_EQ(Instance_Find(100100)->GetOrAddSlot(kVarHp)->val, 1) << c.name;  // only queued
        ASSERT_TRUE(Run_ProcessQueuedLoad()) << c.name;
        EXPECT_EQ(Instance_Find(100100)->GetOrAddSlot(kVarHp)->val, 10 + c.winner) << c.name;
        EXPECT_FALSE(Run_ProcessQueuedLoad()) << c.name;  // one load, then nothing queued
        EXPECT_EQ(Buffer_CountInUse(&capacity), inUse) << c.name;
        EXPECT_NE(Buffer_Get(buffers[0]), nullptr) << c.name;
        EXPECT_NE(Buffer_Get(buffers[1]), nullptr) << c.name;
    }
}

TEST_F(SavedGameTest, APhysicsRoomRefusesTheSaveAndKeepsNoBuffer)
{
    // A real save area, so that a file written despite the refusal would be seen.
    TempSaveArea area;
    ASSERT_FALSE(TempSaveArea::Root().empty());
    PlayIntoState();
    int capacity = 0;
    const int inUse = Buffer_CountInUse(&capacity);
    // A physics room with the world its data makes, and a room without the flag whose world a
    // script made (physics_world_create): the world alone refuses the save.
    for (const bool flagged : {true, false}) {
        g_RunRoom->physics = flagged;
        g_RunRoom->physicsWorld = new CPhysicsWorld(0.1f, 30);
        bool raised = false;
        try {
            Run_SaveGame("refused.sav");
        } catch (const std::exception& e) {
            raised = std::string(e.what()).find("ERROR: game_save unavailable for rooms using physics") != std::string::npos;
        }
        g_RunRoom->physics = false;
        delete g_RunRoom->physicsWorld;
        g_RunRoom->physicsWorld = nullptr;
        EXPECT_TRUE(raised) << flagged;
        EXPECT_EQ(Buffer_CountInUse(&capacity), inUse) << flagged;
        EXPECT_FALSE(LoadSave_SaveFileExists("refused.sav")) << flagged;
        // Nothing at all in the area: no file and no part-written one beside it.
        EXPECT_TRUE(std::filesystem::is_empty(TempSaveArea::Root())) << flagged;
    }
    // The same save without physics lands in the area.
    Run_SaveGame("refused.sav");
    EXPECT_TRUE(LoadSave_SaveFileExists("refused.sav"));
}

}  // namespace

namespace {

// Thousands of damaged copies of an engine-written save: bit flips, cuts and changed words.
// None may crash or leak; each is either loaded whole or refused with the game unchanged.
TEST_F(SavedGameTest, MutatedSavesAreLoadedWholeOrRefusedWhole)
{
    PlayIntoState();
    const Bytes good = SaveNow();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes bad = good;
        switch (round % 3) {
            case 0:
                for (int k = 0; k < 1 + static_cast<int>(next() % 3); ++k)
                    bad[next() % bad.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
                break;
            case 1: bad.resize(next() % bad.size()); break;
            default: {
                const size_t at = (next() % (bad.size() / 4)) * 4;
                const int32_t words[] = {-1, 0x7FFFFFFF, 1 << 20, -100000, 2};
                std::memcpy(bad.data() + at, &words[next() % 5], 4);
            }
        }
        bool loaded = false;
        {
            ConsoleCapture errors(g_ErrorConsole);
            try {
                loaded = LoadBytes(bad);
            } catch (const std::exception&) {
                loaded = false;
            }
        }
        // Every round starts from the state of `good`: a refused load must leave it so.
        if (!loaded) {
            ++refused;
            ASSERT_EQ(SaveNow(), good) << "round " << round;
        } else {
            ASSERT_TRUE(LoadBytes(good)) << "round " << round;
        }
    }
    EXPECT_GT(refused, 500);
}

}  // namespace
