// The game family's built-ins as scripts call them: argument counts and kinds (place_empty's
// optional target, position_meeting's boolean, instance_create_layer's name or id), results
// for bad objects, and the activation built-ins over the room's instances.
#include <algorithm>
#include <cmath>
#include <functional>

#include "data/ds_pools.h"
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
        pwtest::RoomDef r;
        r.instances = instances;
        StartWithBoxes({"a", "b"}, r);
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

// A point or shape given by a coordinate that is not a number lies nowhere, so it meets no
// instance; infinite coordinates stay ordinary (an endless rectangle covers the room). No
// test converts a coordinate no integer holds.
TEST_F(GameBuiltinsTest, PointsAndShapesNoIntegerHoldsAreTestedWithoutConversion)
{
    Start({Inst(0, 100001, 0, 0), Inst(1, 100002, 20, 0)});
    CInstance* self = Instance_Find(100001);
    CodeErrorSuppressor quiet;
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double expected;
    } cases[] = {
        {"position_meeting", {nan, 5, -3}, 0},
        {"position_meeting", {5, nan, -3}, 0},
        {"position_empty", {nan, nan}, 1},
        {"position_empty", {inf, -inf}, 1},
        {"instance_position", {nan, 5, -3}, -4},
        {"instance_position", {25, nan, 1}, -4},
        {"instance_position", {1e300, 5, -3}, -4},
        {"collision_point", {nan, nan, -3, 0, 0}, -4},
        {"collision_point", {nan, 5, -3, 1, 0}, -4},
        {"collision_rectangle", {nan, 0, 30, 9, -3, 0, 0}, -4},
        {"collision_rectangle", {0, 0, 30, nan, -3, 0, 0}, -4},
        {"collision_rectangle", {-inf, -inf, inf, inf, 1, 0, 0}, 100002},
        {"collision_line", {nan, 5, 30, 5, -3, 0, 0}, -4},
        {"collision_line", {0, 5, 30, nan, -3, 0, 0}, -4},
        {"collision_ellipse", {nan, 0, 8, 8, -3, 0, 0}, -4},
        {"collision_ellipse", {0, 0, 8, nan, -3, 0, 0}, -4},
        {"collision_circle", {nan, 5, 3, -3, 0, 0}, -4},
        {"collision_circle", {5, 5, nan, -3, 0, 0}, -4},
        {"instance_exists", {100001}, 1},
    };
    for (const Case& c : cases) {
        RValue r = Call(c.name, c.args, self);
        const double value = r.kind == VALUE_BOOL ? static_cast<double>(r.v32) : r.val;
        EXPECT_EQ(value, c.expected) << c.name << " case " << (&c - cases);
        RValue_Free(&r);
    }
    // Nothing lies at a point that is not a number: nothing goes or changes there.
    for (const char* name : {"position_destroy", "position_change"}) {
        RValue r = name[9] == 'd' ? Call(name, {nan, 5}, self) : Call(name, {nan, 5, 1, 0}, self);
        RValue_Free(&r);
        EXPECT_NE(Instance_Find(100001), nullptr) << name;
        EXPECT_EQ(Instance_Find(100001)->objectIndex, 0) << name;
    }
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

// The list rows: ids appended after what the list holds, in query order or by squared
// distance of the instances' positions from the row's centre; the count is of new entries.
TEST_F(GameBuiltinsTest, ListRowsAppendTheirIdsInQueryOrderOrByDistance)
{
    // Object 1 instances along a line at x = 40, 10, 25 (boxes 10 x 10 from the position).
    Start({Inst(0, 100001, 0, 0), Inst(1, 100002, 40, 0), Inst(1, 100003, 10, 0), Inst(1, 100004, 25, 0)});
    CInstance* self = Instance_Find(100001);
    struct Case {
        const char* name;
        std::vector<Arg> args;  // the list argument is filled in
        int listArg;
        std::vector<double> ids;  // after the -1 already there
    } cases[] = {
        // A line from the far end: ordered by distance from its first point (50, 5).
        {"collision_line_list", {50, 5, 0, 5, 1, 0, 0, 0, 1}, 7, {100002, 100004, 100003}},
        {"collision_line_list", {0, 5, 50, 5, 1, 0, 0, 0, 1}, 7, {100003, 100004, 100002}},
        // By distance from the rectangle's centre (30, 4.5); notme leaves self out.
        {"collision_rectangle_list", {0, 0, 60, 9, -3, 0, 1, 0, 1}, 7, {100004, 100002, 100003}},
        {"collision_rectangle_list", {0, 0, 60, 9, -3, 0, 0, 0, 1}, 7, {100004, 100002, 100003, 100001}},
        {"collision_ellipse_list", {30, 0, 60, 9, 1, 0, 0, 0, 1}, 7, {100002, 100004}},
        // A circle of radius 0 is the point's own rectangle.
        {"collision_circle_list", {12, 3, 0, -3, 0, 0, 0, 1}, 6, {100003}},
        {"collision_point_list", {45, 5, -3, 0, 0, 0, 0}, 5, {100002}},
        // Self standing at (32, 0) touches 100004 (25) and 100002 (40): 100004 is nearer.
        {"instance_place_list", {32, 0, 1, 0, 1}, 3, {100004, 100002}},
        // Without its fifth argument the position list keeps the query's order.
        {"instance_position_list", {12, 5, -3, 0}, 3, {100003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " case " << (&c - cases));
        const int list = DsList_Create();
        RValue pre;
        RValue_SetReal(&pre, -1);
        DsList_Get(list)->Add(&pre);
        std::vector<Arg> args = c.args;
        args[static_cast<size_t>(c.listArg)] = Arg(list);
        RValue r = Call(c.name, args, self);
        EXPECT_EQ(r.val, static_cast<double>(c.ids.size()));
        CDS_List* l = DsList_Get(list);
        ASSERT_EQ(l->Size(), static_cast<int>(c.ids.size()) + 1);
        EXPECT_EQ(l->GetElement(0)->val, -1);
        for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(l->GetElement(static_cast<int>(i) + 1)->val, c.ids[i]) << i;
        DS_DestroyList(list);
    }
    // A list that does not exist: reported, and the result stays undefined.
    CodeErrorSuppressor quiet;
    RValue r = Call("instance_place_list", {30, 0, 1, 77, 1}, self);
    EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    g_CodeErrorPending = false;
}

TEST_F(GameBuiltinsTest, FindCopyAndIdGetPickTheirInstance)
{
    Start({Inst(0, 100001, 0, 0), Inst(1, 100002, 40, 0), Inst(1, 100003, 10, 0)});
    CInstance* self = Instance_Find(100001);
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double expected;
    } cases[] = {
        {"instance_find", {1, 0}, 100002}, {"instance_find", {1, 1}, 100003}, {"instance_find", {1, 2}, -4},
        {"instance_find", {1, -1}, -4},    {"instance_id_get", {0}, 100001},  {"instance_id_get", {3}, -4},
        {"instance_id_get", {-1}, -4},
    };
    for (const Case& c : cases) {
        RValue r = Call(c.name, c.args);
        EXPECT_EQ(r.val, c.expected) << c.name << " case " << (&c - cases);
    }
    // The first instance destroyed: the second is found first.
    Instance_Find(100002)->instFlags |= INSTANCE_DESTROYED;
    EXPECT_EQ(Call("instance_find", {1, 0}).val, 100003);
    Instance_Find(100002)->instFlags &= ~INSTANCE_DESTROYED;

    // A copy: the next id, self's position and object, in the room and its object's list.
    self->SetPosition(7, 9);
    const double id = Call("instance_copy", {0}, self).val;
    EXPECT_EQ(id, 200001);
    CInstance* copy = Instance_Find(200001);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->x, 7);
    EXPECT_EQ(copy->y, 9);
    EXPECT_EQ(copy->objectIndex, 0);
    EXPECT_EQ(Call("instance_number", {0}).val, 2);
    EXPECT_EQ(Call("instance_position", {8, 10, 0}).val, 100001);
    EXPECT_EQ(Call("instance_id_get", {3}).val, 200001);
}

// Grid cells forbidden by instances: the whole box without prec, except for a sprite of the
// rotated-rectangle kind, which is tested cell by cell like prec asks.
TEST_F(GameBuiltinsTest, GridCellsTakeTheInstancesBoxesOrShapes)
{
    Start({Inst(0, 100001, 20, 20), Inst(1, 100002, 100, 100)});
    auto* diamond = new CSprite;  // the table owns it
    diamond->width = diamond->height = 20;
    diamond->bboxRight = diamond->bboxBottom = 19;
    diamond->xOrigin = diamond->yOrigin = 10;
    diamond->frameCount = 1;
    CInstance* turned = Instance_Find(100001);
    turned->SetImageAngle(45);  // a diamond from about 5.9 to 34.1 on each axis
    struct Case {
        bool rotatedKind, prec;
        int forbidden;  // of the 16 cells
    } cases[] = {{false, false, 16}, {true, false, 12}, {true, true, 12}};
    turned->SetSpriteIndex(Sprite_Add(diamond));
    for (const Case& c : cases) {
        diamond->rotatedRect = c.rotatedKind;
        const double g = Call("mp_grid_create", {0, 0, 4, 4, 10, 10}).val;
        Call("mp_grid_add_instances", {g, 0, c.prec ? 1 : 0});
        int forbidden = 0;
        for (int h = 0; h < 4; ++h)
            for (int v = 0; v < 4; ++v) forbidden += Call("mp_grid_get_cell", {g, h, v}).val < 0;
        EXPECT_EQ(forbidden, c.forbidden) << "rotated kind " << c.rotatedKind << " prec " << c.prec;
        EXPECT_EQ(Call("mp_grid_get_cell", {g, 0, 0}).val, c.forbidden == 16 ? -1 : 0);
        Call("mp_grid_destroy", {g});
    }
}

}  // namespace
