// The game family's built-ins as scripts call them: argument counts and kinds (place_empty's
// optional target, position_meeting's boolean, instance_create_layer's name or id), results
// for bad objects, and the activation built-ins over the room's instances.
#include <algorithm>
#include <functional>

#include "script/runtime_error.h"
#include "support/builtin_call.h"
#include "world/game_builtins.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class GameBuiltinsTest : public WorldTest {
protected:
    // Objects 0 "a" and 1 "b"; the room holds the instances given, each with a 10 x 10 box.
    void Start(std::vector<pwtest::RoomInstanceDef> instances)
    {
        GameDataWriter w;
        w.AddObject(Obj("a", {}));
        w.AddObject(Obj("b", {}));
        pwtest::RoomDef r;
        r.instances = instances;
        w.AddRoom(r);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 200000;
        Load(w);
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
        auto* sprite = new CSprite;  // the table owns it
        sprite->width = sprite->height = 10;
        sprite->bboxRight = sprite->bboxBottom = 9;
        sprite->frameCount = 1;
        const int box = Sprite_Add(sprite);
        for (const auto& i : instances) Instance_Find(i.id)->SetSpriteIndex(box);
    }
    // A value: a number, or a text when `text` is set.
    struct Arg {
        double number = 0;
        const char* text = nullptr;
        Arg(double n) : number(n) {}
        Arg(int n) : number(n) {}
        Arg(const char* t) : text(t) {}
    };
    RValue Call(const char* name, std::vector<Arg> values, CInstance* self = nullptr)
    {
        std::vector<RValue> args(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            RValue_SetUndefined(&args[i]);
            if (values[i].text) RValue_SetString(&args[i], values[i].text);
            else RValue_SetReal(&args[i], values[i].number);
        }
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), self)) << name;
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    std::vector<int> ActiveIds()
    {
        UpdateActiveLists();
        std::vector<int> ids;
        for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext) ids.push_back(i->id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(GameBuiltinsTest, ArgumentsAndResultsAsTheFamilyReadsThem)
{
    Start({Inst(0, 100001, 0, 0), Inst(1, 100002, 20, 0)});
    CInstance* self = Instance_Find(100001);
    CodeErrorSuppressor quiet;
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double expected;
        int kind;
    } cases[] = {
        // Two arguments: against all; three: against the object given.
        {"place_empty", {15, 0}, 0, VALUE_REAL},
        {"place_empty", {15, 0, 0}, 1, VALUE_REAL},
        {"place_empty", {15, 0, 1}, 0, VALUE_REAL},
        // -4 is no instance: false without a test.
        {"place_meeting", {15, 0, -4}, 0, VALUE_REAL},
        {"place_meeting", {15, 0, 100002}, 1, VALUE_REAL},
        {"position_meeting", {25, 5, 1}, 1, VALUE_BOOL},
        {"position_meeting", {25, 5, 0}, 0, VALUE_BOOL},
        {"position_meeting", {5, 5, -1}, 1, VALUE_BOOL},
        {"position_empty", {50, 50}, 1, VALUE_REAL},
        {"collision_circle", {25, 5, 0, -3, 0, 0}, 100002, VALUE_REAL},
        {"instance_position", {25, 5, -3}, 100002, VALUE_REAL},
        // Bad objects: -1 for a depth, -4 for a layer; layers that do not exist: -4.
        {"instance_create_depth", {0, 0, 0, 99}, -1, VALUE_REAL},
        {"instance_create_layer", {0, 0, 5, 99}, -4, VALUE_REAL},
        {"instance_create_layer", {0, 0, 5, 0}, -4, VALUE_REAL},
        {"instance_create_layer", {0, 0, "Instances", 0}, -4, VALUE_REAL},
    };
    for (const Case& c : cases) {
        RValue r = Call(c.name, c.args, self);
        EXPECT_EQ(r.kind, static_cast<uint32_t>(c.kind)) << c.name << " case " << (&c - cases);
        const double value = r.kind == VALUE_BOOL ? static_cast<double>(r.v32) : r.val;
        EXPECT_EQ(value, c.expected) << c.name << " case " << (&c - cases);
        RValue_Free(&r);
    }
    // The suppressed reports leave an error pending, which would hold back later clean-up events.
    g_CodeErrorPending = false;
}

TEST_F(GameBuiltinsTest, RegionsDeactivateAndActivateAgain)
{
    Start({Inst(0, 100001, 0, 0), Inst(0, 100002, 50, 0), Inst(1, 100003, 100, 0), Inst(1, 100004, 300, 300)});
    CInstance* self = Instance_Find(100001);
    struct Step {
        const char* name;
        std::vector<Arg> args;
        std::vector<int> active;
    } steps[] = {
        // Inside 0..120 wide: all but the far one; notme keeps self.
        {"instance_deactivate_region", {0, 0, 120, 20, 1, 1}, {100001, 100004}},
        {"instance_activate_region", {40, 0, 20, 20, 1}, {100001, 100002, 100004}},
        {"instance_activate_all", {}, {100001, 100002, 100003, 100004}},
        // Outside the region, without notme: self is inside, so it stays.
        {"instance_deactivate_region", {0, 0, 60, 20, 0, 0}, {100001, 100002}},
        {"instance_activate_object", {1}, {100001, 100002, 100003, 100004}},
        {"instance_deactivate_object", {0}, {100003, 100004}},
        {"instance_activate_region", {0, 0, 60, 20, 0}, {100003, 100004}},
        {"instance_activate_all", {}, {100001, 100002, 100003, 100004}},
        {"instance_deactivate_all", {1}, {100001}},
        {"instance_activate_all", {}, {100001, 100002, 100003, 100004}},
        {"instance_deactivate_all", {0}, {}},
    };
    for (const Step& s : steps) {
        RValue r = Call(s.name, s.args, self);
        RValue_Free(&r);
        EXPECT_EQ(ActiveIds(), s.active) << s.name << " step " << (&s - steps);
    }
    // A deactivated self does not count itself.
    RValue n = Call("instance_number", {-1}, self);
    EXPECT_EQ(n.val, 0);
}

}  // namespace
