// Stories: the order in which instances of one depth are drawn, after a saved game is loaded, is
// the order the saving run draws them in, however that order came about (depths set by script,
// instances made at a depth, moves to another layer, sleeps and wakes), in rooms without layers,
// rooms whose layers the engine makes by depth, and rooms with a named layer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "staged_games.h"
#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

enum class Kind { NoLayers, DepthLayers, NamedLayer };

class DrawOrderSavedGameTest : public EngineGameTest {
protected:
    DrawOrderSavedGameTest() : EngineGameTest("/tmp/pw_draworder_XXXXXX") {}
    void ExpectLoadsDrawAsSaved(const std::vector<std::string>& stages, size_t saveAt, Kind kind, bool kept);
    struct SavedRow {
        const char* label;
        std::vector<std::string> before;  // stages before the save's
        std::string act = "";             // in the save's stage, before the save
        bool layersOnly = false;
    };
    void ExpectRowsLoadAsSaved(const std::vector<SavedRow>& rows, const std::vector<std::string>& afterSave, bool kept);
};

const std::pair<Kind, const char*> kKinds[] = {
    {Kind::NoLayers, "no layers"}, {Kind::DepthLayers, "layers by depth"}, {Kind::NamedLayer, "a named layer"}};

constexpr int kBoxes = 8;
// Box k is placed under this id at x = 10 (k + 1).
int BoxId(int k) { return 100002 + k; }

// Object 0 the staged controller (100001), object 1 the box, which says "m draw x <x>" in its
// Draw event while global.d is 1, object 2 a box's other object (instance_change). With `kept`, room 0 is kept and room 1, empty, follows it.
Bytes OrderGame(const std::vector<std::string>& stages, Kind kind, bool kept = false)
{
    GameDataWriter w;
    if (kind == Kind::NoLayers) w.header().majorVersion = 1;
    if (kind == Kind::NamedLayer) LayerGameHeader(w, "draworder", 320, 240);
    w.AddSprite(pwtest::Box());
    AddStagedController(w, stages);
    ObjectDef box = Wearing("obj_box", 0);
    box.events = {{0, 0, Code(w, "pwl_Object_obj_box_Create_0", Set("global.d", 0))},
                  {8, 0, Code(w, "pwl_Object_obj_box_Draw_0", IfEquals("global.d", 1, SayWith("m draw x ", PushVar("self.x"))))}};
    w.AddObject(box);
    w.AddObject(Wearing("obj_other", 0));
    std::vector<RoomInstanceDef> placed = {At(0, 100001, 300, 200)};
    std::vector<int32_t> ids = {100001};
    for (int k = 0; k < kBoxes; ++k) {
        placed.push_back(At(1, BoxId(k), 10 * (k + 1), 10));
        ids.push_back(BoxId(k));
    }
    RoomDef room;
    if (kind == Kind::NamedLayer) {
        room = LayerRoom(320, 240, 2);
        room.instances = placed;
        room.layers = {InstanceLayer("Inst", 1, 0, ids)};
    } else {
        room = SmallRoom(placed);
    }
    room.persistent = kept;
    w.AddRoom(room);
    w.header().roomOrder = {0};
    if (kept) {
        RoomDef empty = kind == Kind::NamedLayer ? LayerRoom(320, 240, 2) : SmallRoom();
        empty.instances.clear();
        w.AddRoom(empty);
        w.header().roomOrder = {0, 1};
    }
    return w.Build();
}

std::string Label()
{
    static int labels = 0;
    return "draworder" + std::to_string(labels++);
}
std::string On(int id, const std::string& body)
{
    const std::string l = Label();
    return "push.i " + std::to_string(id) + "\npushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}
std::string Depth(int k, int depth) { return On(BoxId(k), Set("self.depth", depth)); }
std::string Sleep(int k) { return Call("instance_deactivate_object", {PushInt(BoxId(k))}); }
std::string Wake(int k) { return Call("instance_activate_object", {PushInt(BoxId(k))}); }
std::string Change(int k) { return On(BoxId(k), Call("instance_change", {PushInt(2), PushInt(0)})); }
std::string Destroy(int k) { return Call("instance_destroy", {PushInt(BoxId(k))}); }
const std::string kSleepAll = Call("instance_deactivate_object", {PushInt(1)});
const std::string kWakeAll = Call("instance_activate_object", {PushInt(1)});

std::string Depths(const std::vector<std::pair<int, int>>& boxAndDepth)
{
    std::string out;
    for (const auto& [k, d] : boxAndDepth) out += Depth(k, d);
    return out;
}
// Boxes 1 and 5 to depth 5, boxes 3 and 6 to depth -5, in that order or the other way round.
const std::string kDepthsForward = Depths({{1, 5}, {3, -5}, {5, 5}, {6, -5}});
const std::string kDepthsBackward = Depths({{6, -5}, {5, 5}, {3, -5}, {1, 5}});

std::string Create(int x, int depth)
{
    return Call("instance_create_depth", {PushInt(x), PushInt(10), PushInt(depth), PushInt(1)});
}

std::string ToMadeLayer(const std::vector<int>& boxes)
{
    std::string out = CallValue("layer_create", {PushInt(3), PushText("Made")}) + "pop.v.v global.l\n";
    for (int k : boxes) out += Call("layer_add_instance", {PushVar("global.l"), PushInt(BoxId(k))});
    return out;
}

// What the world holds of the boxes: the counts, the order instance_find and with walk each
// object's instances in, and whether each placed box still is.
std::string Census(const std::string& tag)
{
    const std::string m = "m " + tag + " ";
    std::string out = SayWith(m + "boxes ", CallValue("instance_number", {PushInt(1)})) +
                      SayWith(m + "others ", CallValue("instance_number", {PushInt(2)})) +
                      SayWith(m + "count ", PushVar("builtin.instance_count"));
    for (int object : {1, 2}) {
        const std::string find = m + "find " + std::to_string(object) + " x ";
        const std::string loop = Label(), found = Label();
        out += Set("global.i", 0) + loop + ":\n" + PushVar("global.i") + CallValue("instance_number", {PushInt(object)}) +
               "set.v.v lt\nbf " + loop + "end\n" +
               CallValue("instance_find", {PushInt(object), PushVar("global.i")}) + "conv.v.i\npushenv " + found +
               "end\n" + found + ":\n" + SayWith(find, PushVar("self.x")) + "popenv " + found + "\n" + found +
               "end:\n" + Increment("global.i") + "b " + loop + "\n" + loop + "end:\n";
        out += On(object, SayWith(m + "with " + std::to_string(object) + " x ", PushVar("self.x")));
    }
    for (int k = 0; k < kBoxes; ++k)
        out += SayWith(m + "exists " + std::to_string(k) + " ", CallValue("instance_exists", {PushInt(BoxId(k))}));
    return out;
}

const std::string kSave = Call("game_save", {PushText("o.sav")});
const std::string kLoad = Set("self.s", 99) + Call("game_load", {PushText("o.sav")});

// The lines from the first stage after the save's on: a load in a fresh run takes hold at the
// start of the next step, so the runs are compared from there.
std::vector<std::string> FromMark(const std::vector<std::string>& lines)
{
    auto it = lines.begin();
    while (it != lines.end() && *it != "m after") ++it;
    return std::vector<std::string>(it, lines.end());
}

// Plays `stages` (the save in stage `saveAt`), then the same game loading the save in a fresh
// run and in the step that saves it: both must draw what the saving run drew after the save.
void DrawOrderSavedGameTest::ExpectLoadsDrawAsSaved(const std::vector<std::string>& stages, size_t saveAt, Kind kind,
                                                    bool kept)
{
    const EngineOutcome saving = Play(OrderGame(stages, kind, kept), {"m "}, GuardedErrorsApart(60, 300));
    ASSERT_FALSE(saving.timedOut);
    ASSERT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
    const std::vector<std::string> after = FromMark(saving.lines);
    ASSERT_GE(after.size(), 2u * kBoxes) << saving.all;
    {
        SCOPED_TRACE("a fresh run loading the save");
        std::vector<std::string> fresh = stages;
        fresh[0] = kLoad;
        const EngineOutcome run = Play(OrderGame(fresh, kind, kept), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(FromMark(run.lines), after);
    }
    {
        SCOPED_TRACE("loaded in the step it saves");
        std::vector<std::string> same = stages;
        same[saveAt] += kLoad;
        const EngineOutcome run = Play(OrderGame(same, kind, kept), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, saving.lines);
    }
}

// Each row in every kind of room (a row for layers only not in the room without): the stages
// are d = 0, the row's `before`, the save's stage, `afterSave`, and the end.
void DrawOrderSavedGameTest::ExpectRowsLoadAsSaved(const std::vector<SavedRow>& rows,
                                                   const std::vector<std::string>& afterSave, bool kept)
{
    for (const auto& [kind, kindName] : kKinds) {
        for (const SavedRow& row : rows) {
            if (row.layersOnly && kind == Kind::NoLayers) continue;
            SCOPED_TRACE(std::string(kindName) + ": " + row.label);
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> stages = {Set("global.d", 0)};
            stages.insert(stages.end(), row.before.begin(), row.before.end());
            const size_t saveAt = stages.size();
            stages.push_back(row.act + Set("global.d", 1) + kSave);
            stages.insert(stages.end(), afterSave.begin(), afterSave.end());
            stages.push_back(Set("global.d", 0) + Call("game_end"));
            ExpectLoadsDrawAsSaved(stages, saveAt, kind, kept);
        }
    }
}

TEST_F(DrawOrderSavedGameTest, EqualDepthsDrawInTheSavingRunsOrderAfterALoad)
{
    const std::vector<SavedRow> rows = {
        {"depths set in the order of placing", {kDepthsForward}, ""},
        {"depths set against the order of placing", {kDepthsBackward}, ""},
        {"depths set in the saving step", {}, kDepthsBackward},
        {"depths set in the saving step after others earlier", {kDepthsForward}, Depths({{0, 5}, {7, -5}, {1, 0}})},
        {"a depth set away and back in the saving step", {kDepthsForward}, Depths({{1, -5}, {1, 5}, {2, 7}, {2, 0}})},
        {"all to one depth, then some back and again",
         {Depths({{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}), Depths({{7, 0}, {2, 0}, {4, 0}}),
          Depths({{2, 5}})},
         ""},
        {"made at a depth", {Depth(1, 5) + Create(90, 0) + Create(100, 5) + Create(110, 0)}, Create(120, 5)},
        {"moved to a layer made at run time", {kDepthsForward, ToMadeLayer({5, 1, 6})}, "", true},
        {"put to sleep and woken in an earlier step", {kDepthsForward, kSleepAll, kWakeAll}, ""},
        {"put to sleep and woken in the saving step", {kDepthsBackward}, kSleepAll + kWakeAll},
        {"some asleep when saved, woken after the load", {kDepthsForward, Sleep(1) + Sleep(4)}, Sleep(3) + Wake(1)},
        {"woken one by one against their order", {kDepthsForward, kSleepAll},
         Wake(7) + Wake(6) + Wake(5) + Wake(4) + Wake(3) + Wake(2) + Wake(1) + Wake(0)},
    };
    ExpectRowsLoadAsSaved(rows, {Say("m after"), kWakeAll, ""}, false);
}

// A save in the step that destroys, makes or changes boxes loads into the world the saving
// run goes on with: the destroyed are gone for good, and each object's instances are walked
// in the order the saving run walks them.
TEST_F(DrawOrderSavedGameTest, ASaveInTheStepOfAnActCountsAndFindsAsTheSavingRun)
{
    struct Case {
        const char* label;
        std::string act;  // in the save's stage, before the save
    };
    const Case rows[] = {
        {"nothing done", ""},
        {"boxes destroyed", Destroy(3) + Destroy(6)},
        {"boxes made, then one destroyed", Create(90, 0) + Create(100, 5) + Destroy(2)},
        {"boxes changed to another object", Change(2) + Change(5) + Change(6)},
    };
    const std::string toRoom0 = Call("room_goto", {PushInt(0)});
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    for (const auto& [kind, kindName] : kKinds) {
        for (const Case& c : rows) {
            for (const bool kept : {false, true}) {
                SCOPED_TRACE(std::string(kindName) + ": " + c.label + (kept ? ", in the leaving step of a kept room" : ""));
                std::filesystem::remove_all(dir / "xdg");
                // A kept room is saved from the room after it, and the runs go back to it.
                const std::vector<std::string> stages =
                    kept ? std::vector<std::string>{Set("global.d", 0),
                                                    kDepthsForward,
                                                    c.act + toRoom1,
                                                    Set("global.d", 1) + kSave,
                                                    Say("m after") + toRoom0,
                                                    Census("now"),
                                                    Census("later") + Destroy(0),
                                                    Census("end"),
                                                    Set("global.d", 0) + Call("game_end")}
                         : std::vector<std::string>{Set("global.d", 0),
                                                    kDepthsForward,
                                                    c.act + Set("global.d", 1) + kSave,
                                                    Say("m after") + Census("now"),
                                                    Census("later") + Destroy(0),
                                                    Census("end"),
                                                    Set("global.d", 0) + Call("game_end")};
                ExpectLoadsDrawAsSaved(stages, kept ? 3 : 2, kind, kept);
            }
        }
    }
}

// The boxes' room, left behind kept, is saved from the room after it; the runs go back to it.
TEST_F(DrawOrderSavedGameTest, EqualDepthsInAKeptRoomDrawInTheSavingRunsOrderAfterALoad)
{
    // A row's stages before the save's are in the boxes' room, the last one leaving it.
    const std::string toRoom0 = Call("room_goto", {PushInt(0)});
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::vector<SavedRow> rows = {
        {"depths set in the order of placing", {kDepthsForward, toRoom1}},
        {"depths set in the leaving step", {kDepthsForward + toRoom1}},
        {"made at a depth", {Depth(1, 5) + Create(90, 0) + Create(100, 5) + Create(110, 0), toRoom1}},
        {"moved to a layer made at run time", {kDepthsForward, ToMadeLayer({5, 1, 6}) + toRoom1}, "", true},
        {"some asleep when left", {kDepthsForward, Sleep(1) + Sleep(4), Sleep(3) + Wake(1) + toRoom1}},
    };
    ExpectRowsLoadAsSaved(rows, {Say("m after") + toRoom0, "", kWakeAll, ""}, true);
}

// A kept room loaded from a save is saved again before it is entered: its instances hold only
// the places the first save gave them, and the second save's load must keep them.
TEST_F(DrawOrderSavedGameTest, AKeptRoomSavedAgainBeforeItIsEnteredDrawsAsTheSavingRun)
{
    const std::string toRoom0 = Call("room_goto", {PushInt(0)});
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    for (const auto& [kind, kindName] : kKinds) {
        SCOPED_TRACE(kindName);
        std::filesystem::remove_all(dir / "xdg");
        // Stage 3 saves o.sav, stage 4 p.sav: a load of o.sav goes on from 4, of p.sav from 5.
        const std::vector<std::string> stages = {Set("global.d", 0),
                                                 kDepthsForward,
                                                 toRoom1,
                                                 Set("global.d", 1) + kSave,
                                                 Call("game_save", {PushText("p.sav")}),
                                                 Say("m after") + toRoom0,
                                                 "",
                                                 kWakeAll,
                                                 "",
                                                 Set("global.d", 0) + Call("game_end")};
        const EngineOutcome saving = Play(OrderGame(stages, kind, true), {"m "}, GuardedErrorsApart(60, 300));
        ASSERT_FALSE(saving.timedOut);
        ASSERT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
        const std::vector<std::string> after = FromMark(saving.lines);
        ASSERT_GE(after.size(), 2u * kBoxes) << saving.all;
        std::vector<std::string> once = stages;
        once[0] = kLoad;
        const EngineOutcome first = Play(OrderGame(once, kind, true), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_EQ(first.status, 0) << first.all << first.errorConsole;
        EXPECT_EQ(FromMark(first.lines), after) << "loaded once";
        std::vector<std::string> twice = stages;
        twice[0] = Set("self.s", 99) + Call("game_load", {PushText("p.sav")});
        const EngineOutcome second = Play(OrderGame(twice, kind, true), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_EQ(second.status, 0) << second.all << second.errorConsole;
        EXPECT_EQ(FromMark(second.lines), after) << "saved again by the loading run";
    }
}

}  // namespace

namespace {

// Where the order section starts in a save's bytes (its tag, searched from the end); 0 when absent.
size_t OrderSectionAt(const std::vector<char>& bytes)
{
    const int32_t tag = 0x4F52444C;
    for (size_t i = bytes.size() >= 4 ? bytes.size() - 4 : 0; i > 0; --i)
        if (std::memcmp(bytes.data() + i, &tag, 4) == 0) return i;
    return 0;
}

// A save of an older build ends with the input state; a buffer may hold anything after a save.
// Either way the instances join their layers as such a save always had them join: from the
// highest id down, so each layer draws its instances in the order of their ids. A section of the
// first form, which builds before the depths the awake list is filed at wrote, keeps the places.
TEST_F(DrawOrderSavedGameTest, ASaveWithoutAWholeOrderSectionLoadsAsBefore)
{
    struct Case {
        const char* label;
        void (*edit)(std::vector<char>* bytes, size_t at);
        bool placesKept = false;
    };
    const Case rows[] = {
        {"the section cut off", [](std::vector<char>* b, size_t at) { b->resize(at); }},
        {"a place given twice", [](std::vector<char>* b, size_t at) { std::memcpy(b->data() + at + 24, b->data() + at + 28, 4); }},
        {"a room count other than the game's", [](std::vector<char>* b, size_t at) { (*b)[at + 8] = 5; }},
        {"the saved room said absent", [](std::vector<char>* b, size_t at) { (*b)[at + 12] = 0; }},
        {"one record fewer", [](std::vector<char>* b, size_t at) { --(*b)[at + 16]; }},
        {"the section's last word cut off", [](std::vector<char>* b, size_t) { b->resize(b->size() - 4); }},
        {"bytes of the game's own after the save", [](std::vector<char>* b, size_t at) {
             b->resize(at);
             b->insert(b->end(), {'L', 'D', 'R', 'O', 1, 0, 0, 0});
         }},
        // The 9 awake records' count and depths come last.
        {"the first form, without the depths filed at", [](std::vector<char>* b, size_t at) {
             (*b)[at + 4] = 1;
             b->resize(b->size() - 4 * 10);
         }, true},
    };
    const std::vector<std::string> asBefore = {"m after",         "m draw x 20", "m draw x 60", "m draw x 10", "m draw x 30",
                                               "m draw x 50",     "m draw x 80", "m draw x 40", "m draw x 70"};
    const std::vector<std::string> whole = {"m after",     "m draw x 60", "m draw x 20", "m draw x 10", "m draw x 30",
                                            "m draw x 50", "m draw x 80", "m draw x 70", "m draw x 40"};
    for (const Case& c : rows) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(dir / "xdg");
        const std::vector<std::string> stages = {Set("global.d", 0), kDepthsForward, Set("global.d", 1) + kSave,
                                                 Say("m after"), Set("global.d", 0) + Call("game_end")};
        const EngineOutcome saving = Play(OrderGame(stages, Kind::DepthLayers), {"m "}, GuardedErrorsApart(60, 300));
        ASSERT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
        ASSERT_EQ(FromMark(saving.lines), whole);
        std::filesystem::path file;
        std::vector<char> bytes;
        ReadSave(dir, "o.sav", &file, &bytes);
        const size_t at = OrderSectionAt(bytes);
        ASSERT_NE(at, 0u);
        c.edit(&bytes, at);
        WriteSave(file, bytes);
        std::vector<std::string> fresh = stages;
        fresh[0] = kLoad;
        const EngineOutcome run = Play(OrderGame(fresh, Kind::DepthLayers), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.errorConsole.find("Game load failed"), std::string::npos) << run.errorConsole;
        EXPECT_EQ(FromMark(run.lines), c.placesKept ? whole : asBefore);
    }
}

// Without layers the rooms section holds the awake list as the saving step's end files it;
// the depth changes that step queued are carried too. The save loads as the saving run draws
// both as written and with the queue taken out, which shows the queue names the records the
// rooms section wrote and that filing them again moves nothing.
TEST_F(DrawOrderSavedGameTest, WithoutLayersTheSavingStepsQueuedChangesDrawAsTheSavingRun)
{
    struct Case {
        const char* label;
        bool keepQueue;
    };
    const Case rows[] = {{"the save as written", true}, {"the queued changes taken out", false}};
    const std::vector<std::string> stages = {Set("global.d", 0), kDepthsBackward + Set("global.d", 1) + kSave,
                                             Say("m after"), "", Set("global.d", 0) + Call("game_end")};
    std::filesystem::remove_all(dir / "xdg");
    const EngineOutcome saving = Play(OrderGame(stages, Kind::NoLayers), {"m "}, GuardedErrorsApart(60, 300));
    ASSERT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
    const std::vector<std::string> after = FromMark(saving.lines);
    ASSERT_GE(after.size(), 2u * kBoxes) << saving.all;
    std::filesystem::path file;
    std::vector<char> original;
    ReadSave(dir, "o.sav", &file, &original);
    const size_t at = OrderSectionAt(original);
    ASSERT_NE(at, 0u);
    // tag, form, room count, present, record count (9), 9 places, queued count (4), 4 indexes.
    ASSERT_EQ(original.size() - at, 76u);
    for (const Case& c : rows) {
        SCOPED_TRACE(c.label);
        std::vector<char> bytes = original;
        if (!c.keepQueue) {
            bytes.resize(at + 60);
            std::memset(bytes.data() + at + 56, 0, 4);
        }
        WriteSave(file, bytes);
        std::vector<std::string> fresh = stages;
        fresh[0] = kLoad;
        const EngineOutcome run = Play(OrderGame(fresh, Kind::NoLayers), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(FromMark(run.lines), after);
    }
}

}  // namespace
