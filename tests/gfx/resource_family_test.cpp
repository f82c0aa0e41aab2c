// The resource family as a whole: its table and what registration makes of it at each header
// level and layer mode, rows handed in from outside; then the object, path, room, script,
// asset, tag, texture-group and time-line rows called by name over small record tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_tags.h"
#include "assets/background.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "gfx/resource_builtins.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/sprite_resource_builtins.h"
#include "script/asset_lookup.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/path.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_fixture.h"
#include "script/world_services.h"
#include "skeleton_fixture.h"
#include "support/builtin_call.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/time_line.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;
using script_test::Str;

// Checks registration by comparing the static row table with the function table it produces, then
// drives the registered rows by name over freshly made records. The layer mode and format level
// decide which rows register and with which argument counts, so they have to be set before
// Resource_RegisterFunctions runs. The shared class resets the record tables around each test, and
// its call helper turns a raised error into a string while keeping the returned value for the
// accessors. Console text is captured separately, because some rows report there instead of
// raising an error. This empty routine stands in as the callback for rows handed in by other
// modules.
void Ignore(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The 47 rows the sequence, animation-curve and effect modules hand in.
const std::vector<std::string> kHandedIn = {
    "sequence_length", "sequence_fps", "sequence_loopmode", "sequence_name", "sequence_get_length",
    "sequence_get_fps", "sequence_get_loopmode", "sequence_get_name", "sequence_get_tracks",
    "sequence_track_get_name", "sequence_track_get_type", "sequence_track_get_animcurves",
    "sequence_track_get_numkeyframes", "sequence_track_get_keyframe", "sequence_track_get_tracks", "animcurve_get",
    "animcurve_get_channel", "animcurve_get_channel_index", "animcurve_channel_evaluate", "sequence_create",
    "sequence_destroy", "sequence_get", "sequence_exists", "animcurve_create", "animcurve_destroy", "animcurve_exists",
    "animcurve_channel_new", "animcurve_point_new", "sequence_keyframe_new", "sequence_keyframedata_new",
    "sequence_track_new", "sequence_get_objects", "sequence_instance_override_object", "fx_create", "fx_get_name",
    "fx_get_parameter_names", "fx_get_parameter", "fx_get_parameters", "fx_get_single_layer", "fx_set_parameter",
    "fx_set_parameters", "fx_set_single_layer", "layer_set_fx", "layer_get_fx", "layer_clear_fx", "layer_enable_fx",
    "layer_fx_is_enabled"};

// Takes the two mode globals when it is constructed and puts them back when it is destroyed, so an
// ASSERT that leaves the test early cannot leak a mode. It also drops the handed-in rows and the
// function table.
struct ModeRestore {
    bool layers = g_LayersMode;
    int level = g_RuntimeFormatLevel;
    ~ModeRestore()
    {
        g_LayersMode = layers;
        g_RuntimeFormatLevel = level;
        Resource_ClearProvidedBuiltins();
        Code_Function_Free();
    }
};

TEST(ResourceFamilyTest, RegistrationFollowsLevelAndLayerModeWithEveryNameOnce)
{
    // Must stand before the first change to the globals, since its member initialisers record the
    // values to restore.
    ModeRestore restore;
    for (const std::string& name : kHandedIn) ASSERT_TRUE(Resource_ProvideBuiltin(name.c_str(), Ignore)) << name;
    // Rows built here cannot be handed in, nor names the family lacks.
    EXPECT_FALSE(Resource_ProvideBuiltin("font_add", Ignore));
    EXPECT_FALSE(Resource_ProvideBuiltin("path_add", Ignore));
    EXPECT_FALSE(Resource_ProvideBuiltin("draw_self", Ignore));
    // The counts follow from the table: of 206 rows one needs level 800, giving 205 at level 700,
    // and 62 need layers, giving 144 without them. Those 62 are the 47 handed-in rows and 15 of
    // the family's own.
    struct Case {
        bool layers;
        int level;
        int names;  // the family's whole list in that mode
        int saveStripCount;  // 1 when "sprite_save_strip" is listed
        int addCount, surfaceCount, addFromSurfaceCount, replaceCount;
    } cases[] = {{true, 800, 206, 1, 6, 9, 8, 7}, {true, 700, 205, 0, 8, 11, 6, 9},
                 {false, 800, 144, 1, 6, 9, 8, 7}, {false, 700, 143, 0, 8, 11, 6, 9}};
    int count = 0;
    const ResourceBuiltinRow* rows = Resource_BuiltinTable(&count);
    // The table has the same length in each mode; a mode only decides which of its rows are used.
    // The ASSERT also guards the indexing below.
    ASSERT_EQ(count, 206);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layers) + "/" + std::to_string(c.level));
        g_LayersMode = c.layers;
        g_RuntimeFormatLevel = c.level;
        int listed = 0, empty = 0, saveStrip = 0;
        for (int i = 0; i < count; ++i) {
            const ResourceBuiltinRow& r = rows[i];
            // Recomputes the filter independently of the registration code. A row marked for
            // layers is dropped when they are off, a row marked for level 800 is dropped at 700,
            // and the remaining rows stay.
            const bool on = (r.when != kResourceLayers || c.layers) && (r.when != kResourceLevel800 || c.level >= 800);
            if (!on) continue;
            ++listed;
            if (std::string(r.name) == "sprite_save_strip") ++saveStrip;
            // Every row is built here or handed in.
            if (!Resource_RowCallback(i)) {
                // Counted as well as reported, so one row without a callback does not also upset
                // the comparison of registered rows below.
                ADD_FAILURE() << r.name << " is empty";
                ++empty;
            }
            // The level selects which declared count applies: "sprite_add" takes 6 at level 800
            // and 8 at 700.
            const int want = c.level >= 800 ? r.argc : r.argcBefore800;
            if (std::string(r.name) == "sprite_add") {
                EXPECT_EQ(want, c.addCount);
            }
            if (std::string(r.name) == "sprite_create_from_surface") {
                EXPECT_EQ(want, c.surfaceCount);
            }
            if (std::string(r.name) == "sprite_add_from_surface") {
                EXPECT_EQ(want, c.addFromSurfaceCount);
            }
            if (std::string(r.name) == "sprite_replace") {
                EXPECT_EQ(want, c.replaceCount);
            }
        }
        EXPECT_EQ(listed, c.names);
        EXPECT_EQ(saveStrip, c.saveStripCount);
        Code_Function_Free();
        Resource_RegisterFunctions();
        // Rows without a callback are left out of the function table, so they are subtracted from
        // the listed ones.
        EXPECT_EQ(Code_Function_Count(), listed - empty);
        std::set<std::string> seen;
        // Starts before the first row, so a function that comes from row 0 also counts as in
        // order.
        int previousRow = -1;
        for (int f = 0; f < Code_Function_Count(); ++f) {
            const CodeFunctionEntry* e = nullptr;
            TRoutine cb = nullptr;
            int argc = 0;
            Code_Function_GetInfo(f, &e, &cb, &argc);
            EXPECT_TRUE(seen.insert(e->name).second) << e->name << " twice";
            // Searches the whole table because skipped rows make the function index differ from
            // the row index. If row 5 is off in a mode, function 5 comes from a later row.
            int row = 0;
            while (row < count && e->name != rows[row].name) ++row;
            ASSERT_LT(row, count) << e->name;
            // Strictly rising rows show that registration keeps the order of the table while
            // leaving gaps for the rows that are off.
            EXPECT_GT(row, previousRow) << e->name << " out of order";
            previousRow = row;
            EXPECT_EQ(argc, c.level >= 800 ? rows[row].argc : rows[row].argcBefore800) << e->name;
        }
        // Without layers none of the 47 handed-in rows is registered.
        int handed = 0;
        for (const std::string& name : kHandedIn) handed += seen.count(name) ? 1 : 0;
        EXPECT_EQ(handed, c.layers ? 47 : 0);
    }
    // Without the 47 rows handed in, only the family's own rows register.
    Resource_ClearProvidedBuiltins();
    // With layers these are the earlier counts less 47: 206 becomes 159 and 205 becomes 158.
    // Without layers the handed-in rows were not registered anyway, so 144 and 143 stay.
    const struct {
        bool layers;
        int level, registered;
    } own[] = {{true, 800, 159}, {true, 700, 158}, {false, 800, 144}, {false, 700, 143}};
    for (const auto& c : own) {
        g_LayersMode = c.layers;
        g_RuntimeFormatLevel = c.level;
        Code_Function_Free();
        Resource_RegisterFunctions();
        EXPECT_EQ(Code_Function_Count(), c.registered) << c.layers << "/" << c.level;
        int found = -1;
        // A row nobody handed in is absent from the function table even when its mode is on; it is
        // not registered with an empty callback.
        EXPECT_FALSE(Code_Function_Find("sequence_get", &found)) << c.layers << "/" << c.level;
    }
}

// ---- the rows over records ---------------------------------------------------------------------

class ResourceRowsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layer mode is saved before it is forced on, because TearDown has to return it to
        // later tests.
        saved_ = g_LayersMode;
        g_LayersMode = true;
        g_RuntimeFormatLevel = 800;
        Object_InitMap();
        Path_Init();
        TimeLine_Reset();
        Sprite_Init();
        TagManager_Free();
        Code_Function_Free();
        // Comes after the mode and level are set, since registration reads both. Changing the mode
        // later in a test alters what a row answers, not which rows exist.
        Resource_RegisterFunctions();
    }
    void TearDown() override
    {
        RValue_Free(&result);
        Code_Function_Free();
        Object_FreeAll();
        Path_FreeAll();
        TimeLine_FreeAll();
        Room_FreeAll();
        Sprite_Init();
        Background_Shutdown();
        TagManager_Free();
        g_LayersMode = saved_;
        g_RuntimeFormatLevel = 0;
    }
    // The error the call raises ("" for none); the result stays in `result`.
    std::string Call(const char* name, std::vector<RValue> args)
    {
        // Releases the previous result first, as it may hold a string or an array. Anything a test
        // still needs from one call has to be read before the next.
        RValue_Free(&result);
        result = script_test::Undefined();
        const std::string error = ErrorOf([&] {
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data())) << name;
        });
        // The helper consumes its arguments: strings and arrays passed in are released here and
        // must not be used by the test afterwards.
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    // An array of `items`: the array keeps its own references, the items' are released here.
    static RValue Array(std::vector<RValue> items)
    {
        RValue a = script_test::Arr(items);
        for (RValue& v : items) RValue_Free(&v);
        return a;
    }
    // An undefined result reads as a number that no test expects from a working call, so it cannot
    // be mistaken for an answer of 0 or -1.
    double Number() const { return RValue_Kind(&result) == VALUE_UNDEFINED ? -12345 : result.val; }
    std::string Text() const { return RValue_Kind(&result) == VALUE_STRING ? RValue_StringText(&result) : "<not a string>"; }
    std::vector<double> Numbers() const
    {
        std::vector<double> out;
        // The single marker element tells "no array" apart from an empty array, which some rows
        // return as a real answer.
        if (RValue_Kind(&result) != VALUE_ARRAY || !result.pArray) return {-999};
        for (int k = 0; k < result.pArray->length; ++k) out.push_back(result.pArray->elements[k].val);
        return out;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        if (RValue_Kind(&result) != VALUE_ARRAY || !result.pArray) return {"<not an array>"};
        // Converts each element to its display text, so a number in the array would appear as text
        // rather than be skipped.
        for (int k = 0; k < result.pArray->length; ++k) out.push_back(script_test::Display(result.pArray->elements[k]));
        return out;
    }
    int NamedObject(const char* name)
    {
        const int index = Object_Add();
        Object_Find(index)->SetName(name);
        return index;
    }
    int NamedSprite(const char* name)
    {
        auto* s = new CSprite;
        s->name = name;
        return Sprite_Add(s);
    }
    bool saved_ = false;
    RValue result = script_test::Undefined();
};

// Builds the chain c, b, a with two calls and then asks about it from different ends.
TEST_F(ResourceRowsFixture, ObjectParentsAncestorsAndFlags)
{
    const int a = NamedObject("a"), b = NamedObject("b"), c = NamedObject("c");
    EXPECT_EQ(Call("object_set_parent", {Real(b), Real(a)}), "");
    EXPECT_EQ(Call("object_set_parent", {Real(c), Real(b)}), "");
    // An ancestor may be more than one step away, as a is for c. An object is not its own
    // ancestor, the relation does not run downwards, and the missing object 99 answers 0.
    struct Case {
        int object, candidate;
        double want;
    } ancestors[] = {{c, b, 1}, {c, a, 1}, {c, c, 0}, {a, c, 0}, {b, a, 1}, {99, a, 0}};
    for (const Case& k : ancestors) {
        Call("object_is_ancestor", {Real(k.object), Real(k.candidate)});
        EXPECT_EQ(Number(), k.want) << k.object << " " << k.candidate;
    }
    // Own index: nothing; a descendant: the cycle message, the parent unchanged.
    EXPECT_EQ(Call("object_set_parent", {Real(a), Real(a)}), "");
    // a under c would close the loop a, c, b, a, which a walk up the parents could never leave.
    EXPECT_EQ(Call("object_set_parent", {Real(a), Real(c)}), "Creating a cycle in the parent relation.");
    EXPECT_EQ(Call("object_set_parent", {Real(a), Real(77)}), "Setting a non-existing parent.");
    // Still -1 after the own index, the descendant and the missing parent were tried, so none of
    // the three calls changed anything.
    Call("object_get_parent", {Real(a)});
    EXPECT_EQ(Number(), -1);
    Call("object_get_parent", {Real(c)});
    EXPECT_EQ(Number(), b);
    // The record links to its parent by pointer, so setting the parent has to update that link as
    // well as the index the row returns.
    EXPECT_EQ(Object_Find(c)->parent, Object_Find(b));

    Call("object_set_solid", {Real(a), Real(1)});
    Call("object_set_visible", {Real(a), Real(0)});
    // The last entries use object 50, which does not exist: flags and existence read as 0, but the
    // parent reads as -1.
    struct Get {
        const char* name;
        int object;
        double want;
    } gets[] = {{"object_get_solid", a, 1},      {"object_get_visible", a, 0}, {"object_get_persistent", a, 0},
                {"object_get_sprite", a, -1},    {"object_get_solid", 50, 0},  {"object_get_parent", 50, -1},
                {"object_exists", a, 1},         {"object_exists", 50, 0}};
    for (const Get& g : gets) {
        Call(g.name, {Real(g.object)});
        EXPECT_EQ(Number(), g.want) << g.name << " " << g.object;
    }
    EXPECT_EQ(Call("object_delete", {Real(50)}), "Trying to delete non-existing object.");
    EXPECT_EQ(result.val, 0);
}

// A re-parented object runs its new parent's events and no longer its old parent's: the
// per-event lists name it under the new parent's events only; cutting the parent off leaves
// only its own.
TEST_F(ResourceRowsFixture, AReparentedObjectRunsItsNewParentsEvents)
{
    const int first = NamedObject("first"), second = NamedObject("second"), child = NamedObject("child");
    // These events live on the stack while the objects' maps hold pointers to them, which decides
    // when the objects must be freed.
    CEvent firstStep, secondAlarm, ownDraw;
    firstStep.owner = first;
    secondAlarm.owner = second;
    ownDraw.owner = child;
    Object_Find(first)->events.Insert(Event_Key(3, 0), &firstStep);
    Object_Find(second)->events.Insert(Event_Key(2, 1), &secondAlarm);
    Object_Find(child)->events.Insert(Event_Key(8, 0), &ownDraw);
    // The array of a list is read only up to the count kept beside it, so entries past that count
    // are never taken as listed.
    auto listed = [](int type, int subtype, int object) {
        const EventObjectList& list = g_EventObjectLists[type][subtype];
        for (int k = 0; k < g_EventObjectCounts[type][subtype]; ++k)
            if (list.objectIndexes[k] == object) return true;
        return false;
    };
    // Walks the child from the first parent to the second and then to none. The step event is
    // expected only under the first and the alarm only under the second, while the child's own
    // draw event stays listed throughout.
    struct Step {
        int parent;
        bool step, alarm;
        CEvent* stepEvent;
    } steps[] = {{first, true, false, &firstStep}, {second, false, true, nullptr}, {-1, false, false, nullptr}};
    for (const Step& s : steps) {
        EXPECT_EQ(Call("object_set_parent", {Real(child), Real(s.parent)}), "");
        EXPECT_EQ(listed(3, 0, child), s.step) << s.parent;
        EXPECT_EQ(listed(2, 1, child), s.alarm) << s.parent;
        EXPECT_TRUE(listed(8, 0, child)) << s.parent;
        // Compares pointers: an inherited event resolves to the parent's own object. After the
        // move to the second parent the same lookup has to give null.
        EXPECT_EQ(Object_Find(child)->GetEvent(3, 0), s.stepEvent) << s.parent;
    }
    // Done here while the three events still exist, because TearDown runs after these locals are
    // gone.
    Object_FreeAll();
}

// Covers the answers for an existing two-point path and for index 9, which was never added.
TEST_F(ResourceRowsFixture, PathRowsAndTheirMissingAnswers)
{
    EXPECT_EQ(Call("path_duplicate", {Real(3)}), "Trying to duplicate non-existing path.");
    EXPECT_EQ(Number(), 0);  // not -1
    Call("path_add", {});
    const int p = static_cast<int>(Number());
    Call("path_add_point", {Real(p), Real(10), Real(20), Real(100)});
    Call("path_add_point", {Real(p), Real(30), Real(40), Real(50)});
    // Points count from 0, so point 1 is the second one added, with x 30 and speed 50. The queries
    // on path 9 each answer -1 without needing a valid point.
    struct Case {
        const char* name;
        std::vector<double> args;
        double want;
    } cases[] = {{"path_get_number", {double(p)}, 2},       {"path_get_point_x", {double(p), 1}, 30},
                 {"path_get_point_y", {double(p), 0}, 20},  {"path_get_point_speed", {double(p), 1}, 50},
                 {"path_get_point_x", {9, 0}, -1},          {"path_get_number", {9}, -1},
                 {"path_get_length", {9}, -1},             {"path_get_kind", {9}, -1}};
    for (const Case& c : cases) {
        // The indexes are converted with double(p) in the table because a braced list of doubles
        // does not accept a non-constant int.
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Real(d));
        Call(c.name, args);
        EXPECT_EQ(Number(), c.want) << c.name;
    }
    // The two calls swap the missing path between destination and source, and each position has
    // its own message.
    EXPECT_EQ(Call("path_append", {Real(9), Real(p)}), "Appending to non-existing path.");
    EXPECT_EQ(Call("path_append", {Real(p), Real(9)}), "Appending a non-existing path.");
    EXPECT_EQ(Call("path_delete", {Real(9)}), "Trying to delete non-existing path.");
}

TEST_F(ResourceRowsFixture, RoomViewportsAndCameras)
{
    const int r = Room_Add();
    // After the room and the viewport index come a visibility flag, the position and the size; the
    // getter returns these five in the same order.
    Call("room_set_viewport", {Real(r), Real(2), Real(1), Real(5), Real(6), Real(70), Real(80)});
    Call("room_get_viewport", {Real(r), Real(2)});
    EXPECT_EQ(Numbers(), (std::vector<double>{1, 5, 6, 70, 80}));
    // Index 8 and, below, a missing room both give five zeros, so a script can read the five
    // elements without checking the length first.
    Call("room_get_viewport", {Real(r), Real(8)});
    EXPECT_EQ(Numbers(), (std::vector<double>{0, 0, 0, 0, 0}));
    Call("room_get_viewport", {Real(r + 5), Real(0)});
    EXPECT_EQ(Numbers(), (std::vector<double>{0, 0, 0, 0, 0}));
    // Camera 7 is accepted, while index -1 is answered with -1 instead of being used to reach into
    // the room's record.
    Call("room_set_camera", {Real(r), Real(7), Real(12)});
    Call("room_get_camera", {Real(r), Real(7)});
    EXPECT_EQ(Number(), 12);
    Call("room_get_camera", {Real(r), Real(-1)});
    EXPECT_EQ(Number(), -1);
    Call("room_set_caption", {Real(r), Str("hello")});
    EXPECT_STREQ(Room_Data(r)->caption, "hello");
    Call("room_duplicate", {Real(r + 5)});
    EXPECT_EQ(Number(), -1);
}

// A record's position is an integer: a coordinate no integer holds is range-checked before it
// is converted and stored as the release build always stored it (the integer's lowest value).
TEST_F(ResourceRowsFixture, RoomRecordsTakeCoordinatesNoIntegerHolds)
{
    const int r = Room_Add();
    const int o = NamedObject("o");
    // In the third case 2147483648 is 2^31, one more than a 32-bit integer can hold, so it becomes
    // the lowest value. In the fourth, -2147483648 fits exactly and is kept. In the last,
    // fractions are cut towards zero: -7.9 gives -7, not -8.
    struct Case {
        double x, y;
        int32_t wantX, wantY;
    } cases[] = {
        {std::nan(""), 4, INT32_MIN, 4},
        {HUGE_VAL, -HUGE_VAL, INT32_MIN, INT32_MIN},
        {1e300, 2147483648.0, INT32_MIN, INT32_MIN},
        {-2147483648.0, 2147483520.0, INT32_MIN, 2147483520},  // the float nearest below 2^31
        {-7.9, 7.9, -7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("room_instance_add", {Real(r), Real(c.x), Real(c.y), Real(o)}), "");
        // A positive result shows that an instance was added; without one, taking the last record
        // below could read from an empty list.
        ASSERT_GT(Number(), 0);
        // The room is shared by the five cases, so its list keeps growing and only the newest
        // record belongs to the current case.
        const RoomInstanceRecord& record = Room_Data(r)->records->instances.back();
        EXPECT_EQ(record.x, c.wantX) << "case " << (&c - cases);
        EXPECT_EQ(record.y, c.wantY) << "case " << (&c - cases);
    }
}

TEST_F(ResourceRowsFixture, BuiltinsCalledByIndex)
{
    const int o = NamedObject("obj");
    // These are positions in the function table, looked up at run time because they depend on
    // which rows the current mode registered.
    int exists = -1, getName = -1, execute = -1;
    ASSERT_TRUE(Code_Function_Find("object_exists", &exists));
    ASSERT_TRUE(Code_Function_Find("script_execute", &execute));
    ASSERT_TRUE(Code_Function_Find("script_get_name", &getName));
    // The first argument selects the built-in and the rest are passed on, so this runs
    // "object_exists" with the object's index.
    Call("script_execute", {Real(exists), Real(o)});
    EXPECT_EQ(Number(), 1);
    // Without arguments: reported, nothing called.
    EXPECT_EQ(Call("script_execute", {}), "script_execute() - wrong number of arguments");
    // Besides an index beyond the table, the two limits of a 32-bit integer are tried; they are
    // the ids most likely to upset a range check.
    for (double id : {100000.0, -2147483648.0, 2147483647.0})
        EXPECT_EQ(Call("script_execute", {Real(id)}), "Trying to execute non-existing script.") << id;

    // The array source, its offset and count.
    struct Case {
        std::vector<double> items;
        int extra;  // 0: no offset, 1: offset, 2: offset and count
        int offset, count;
        std::string error;
        double want;
    } cases[] = {
        {{double(o)}, 0, 0, 0, "", 1},
        {{5, 6, double(o)}, 1, 2, 0, "", 1},
        {{5, 6, 7}, 1, 4, 0, "array base offset 4 is out of range 0..3", -12345},
        {{5, 6, 7}, 1, -1, 0, "array base offset -1 is out of range 0..3", -12345},
    };
    for (const Case& c : cases) {
        std::vector<RValue> items;
        for (double d : c.items) items.push_back(Real(d));
        std::vector<RValue> args = {Real(exists), script_test::Arr(items)};
        if (c.extra >= 1) args.push_back(Real(c.offset));
        if (c.extra >= 2) args.push_back(Real(c.count));
        EXPECT_EQ(Call("script_execute_ext", args), c.error) << c.offset;
        // After an error the result is not compared, so `want` in the refused cases has no effect.
        if (c.error.empty()) {
            EXPECT_EQ(Number(), c.want) << c.offset;
        }
    }
    EXPECT_EQ(Call("script_execute_ext", {Real(exists), Real(5)}), "script_execute_ext : argument 2 is not an array");
    // The count: script_execute called through it with what the count leaves (a negative
    // count passes nothing).
    const struct {
        int count;
        std::string error;
        double want;
    } counts[] = {{-3, "script_execute() - wrong number of arguments", 0}, {2, "", 1}, {9, "", 1}};
    for (const auto& c : counts) {
        EXPECT_EQ(Call("script_execute_ext", {Real(execute), script_test::Arr({Real(exists), Real(o)}), Real(0), Real(c.count)}),
                  c.error)
            << c.count;
        if (c.error.empty()) {
            EXPECT_EQ(Number(), c.want) << c.count;
        }
    }

    // The name a built-in called by index sees is its own.
    Call("script_execute", {Real(getName), Real(-1)});
    EXPECT_EQ(Text(), "<undefined>");
    Call("script_get_name", {Real(exists)});
    EXPECT_EQ(Text(), "object_exists");
    // An index beyond the known functions reads "<unknown>", whereas -1 above reads "<undefined>".
    Call("script_get_name", {Real(99999)});
    EXPECT_EQ(Text(), "<unknown>");
}

TEST_F(ResourceRowsFixture, AssetsByNameAndKind)
{
    // An object and a sprite share this name, so the lookup has to choose; the table below expects
    // the object, type 0 at index 0.
    NamedObject("shared");
    NamedSprite("shared");
    const int s = NamedSprite("spr");
    auto* bg = new CBackground;
    const int tiles = Background_Add(bg, "tiles");
    // The same background is type 9 with layers and type 4 without, while its index does not
    // change. A name nobody uses gives -1 for both questions.
    struct Case {
        const char* name;
        bool layers;
        double type, index;
    } cases[] = {{"shared", true, 0, 0}, {"spr", true, 1, double(s)}, {"tiles", true, 9, double(tiles)},
                 {"tiles", false, 4, double(tiles)}, {"nothing", true, -1, -1}};
    for (const Case& c : cases) {
        g_LayersMode = c.layers;
        Call("asset_get_type", {Str(c.name)});
        EXPECT_EQ(Number(), c.type) << c.name;
        Call("asset_get_index", {Str(c.name)});
        EXPECT_EQ(Number(), c.index) << c.name;
    }
    g_LayersMode = true;
    // The cache follows the tables: a name that goes stops answering, a new one is found.
    Object_Delete(0);
    // With the object gone the sprite of the same name answers, as type 1. An answer remembered
    // from the earlier lookup would still say 0.
    Call("asset_get_type", {Str("shared")});
    EXPECT_EQ(Number(), 1);
    const int late = NamedObject("late");
    Call("asset_get_index", {Str("late")});
    EXPECT_EQ(Number(), late);
    // This lookup goes the other way, from index and type to name. The same index under type 13,
    // or an unused sprite index, gives null.
    EXPECT_STREQ(Asset_GetName(s, 1), "spr");
    EXPECT_EQ(Asset_GetName(s, 13), nullptr);
    EXPECT_EQ(Asset_GetName(40, 1), nullptr);
}

TEST_F(ResourceRowsFixture, TagsByNameOrIndex)
{
    const int s = NamedSprite("hero");
    const int other = NamedSprite("villain");
    // Gives the tag "z" to another sprite first, so that the later checks on "hero" ask about a
    // tag that exists but is not its own.
    Call("asset_add_tags", {Real(other), Str("z"), Real(1)});
    // A bare index could belong to several kinds of asset, so the type has to come with it. The
    // call by name below works without one.
    EXPECT_EQ(Call("asset_add_tags", {Real(5), Str("a")}), "asset_add_tags() - asset type argument is required");
    EXPECT_EQ(result.val, 0);
    // The number between the two strings is skipped: only "x" and "y" are stored, and the call
    // still succeeds.
    EXPECT_EQ(Call("asset_add_tags", {Str("hero"), Array({Str("x"), Real(3), Str("y")})}), "");
    EXPECT_EQ(result.val, 1);
    Call("asset_get_tags", {Real(s), Real(1)});
    EXPECT_EQ(Texts(), (std::vector<std::string>{"x", "y"}));
    // This row needs both tags and fails on "z"; the next one is content with "x" alone.
    Call("asset_has_tags", {Real(s), Array({Str("x"), Str("z")}), Real(1)});
    EXPECT_EQ(result.val, 0);
    Call("asset_has_any_tag", {Real(s), Array({Str("x"), Str("z")}), Real(1)});
    EXPECT_EQ(result.val, 1);
    Call("tag_get_asset_ids", {Str("y"), Real(1)});
    EXPECT_EQ(Numbers(), (std::vector<double>{double(s)}));
    Call("tag_get_assets", {Str("y")});
    EXPECT_EQ(Texts(), (std::vector<std::string>{"hero"}));
    EXPECT_EQ(Call("asset_has_tags", {Real(s)}), "asset_has_tag() - wrong number of arguments");
    // Raises the error and still leaves an empty array, so a script that carries on can loop over
    // the result.
    EXPECT_EQ(Call("asset_get_tags", {Real(s)}), "asset_get_tags() - asset type argument is required");
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    {
        // A tag of the wrong kind is reported as a console line rather than a raised error, so it
        // has to be captured. The inner block ends the capture before the calls that follow.
        ConsoleCapture errors(g_ErrorConsole);
        Call("asset_remove_tags", {Str("hero"), Real(4)});
        EXPECT_EQ(errors.Text(), "asset_remove_tags: parameter 2 should be string or array of strings\n");
    }
    EXPECT_EQ(result.val, 0);
    Call("asset_clear_tags", {Str("hero")});
    Call("asset_get_tags", {Str("hero")});
    EXPECT_EQ(Texts(), std::vector<std::string>{});
}

TEST_F(ResourceRowsFixture, TimeLinesAndTextureGroupsWithoutGroups)
{
    Call("timeline_add", {});
    const int t = static_cast<int>(Number());
    // Moments may arrive out of order, and a second script at moment 10 replaces the first. Three
    // calls therefore leave two moments, the highest is 10, and its script is 100007.
    Call("timeline_moment_add_script", {Real(t), Real(10), Real(100003)});
    Call("timeline_moment_add_script", {Real(t), Real(4), Real(100001)});
    Call("timeline_moment_add_script", {Real(t), Real(10), Real(100007)});
    Call("timeline_size", {Real(t)});
    EXPECT_EQ(Number(), 2);
    Call("timeline_max_moment", {Real(t)});
    EXPECT_EQ(Number(), 10);
    const CTimeLine* line = TimeLine_Data(t);
    EXPECT_EQ(line->GetMomentEvent(line->FindMoment(10)).script, 100007);
    // A missing time line has size -1, which keeps it apart from an existing one without moments.
    Call("timeline_size", {Real(t + 3)});
    EXPECT_EQ(Number(), -1);
    EXPECT_EQ(Call("timeline_delete", {Real(t + 3)}), "Trying to delete non-existing timeline.");

    ConsoleCapture errors(g_ErrorConsole);
    // Asking an unknown group for its sprites quietly gives an empty array, while
    // "texture_is_ready" below writes a line for the same name. The capture is still empty here,
    // so the later comparison can take its whole text.
    Call("texturegroup_get_sprites", {Str("nowhere")});
    EXPECT_EQ(Numbers(), std::vector<double>{});
    EXPECT_EQ(errors.Text(), "");
    EXPECT_EQ(Call("texturegroup_get_fonts", {}), "texturegroup_get_fonts() - needs the name of the texture group");
    Call("texture_is_ready", {Str("nowhere")});
    EXPECT_EQ(Number(), 0);
    EXPECT_EQ(errors.Text(), "texture_is_ready(): Texture group nowhere not found\n");
}

// ---- sprites -----------------------------------------------------------------------------------

// Pixels the fake page reader hands back: every pixel of a page rectangle the same colour.
bool ReadSolid(int, int, int, int w, int h, std::vector<uint32_t>* out)
{
    // Both sizes are widened before they are multiplied, so the product is not formed in int.
    out->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF336699u);
    return true;
}

TEST_F(ResourceRowsFixture, SpriteQueriesBoxesAndResidency)
{
    auto* s = new CSprite;
    s->name = "box";
    s->width = s->height = 32;
    s->frameCount = 1;
    // Each pixel is opaque, so the computed box covers the whole frame. Its edges are inclusive:
    // 32 pixels run from 0 to 31.
    s->frameBitmaps.assign(1, std::vector<uint32_t>(32 * 32, 0xFFFFFFFFu));
    s->bboxMode = 1;
    s->ComputeBoundingBox();
    const int i = Sprite_Add(s);
    struct Case {
        const char* name;
        int sprite;
        double want;
    } gets[] = {{"sprite_get_bbox_right", i, 31}, {"sprite_get_bbox_left", i, 0},   {"sprite_get_number", i, 1},
                {"sprite_get_width", i, 32},      {"sprite_exists", i, 1},          {"sprite_exists", i + 1, 0},
                {"sprite_get_width", i + 1, -1},  {"sprite_get_bbox_mode", i, 1}};
    for (const Case& c : gets) {
        Call(c.name, {Real(c.sprite)});
        EXPECT_EQ(Number(), c.want) << c.name << " " << c.sprite;
    }
    // Every origin and box row refreshes the running room's instances showing the sprite, also
    // when it changes nothing: sprite_set_bbox outside manual mode, a mode the sprite has or 3.
    {
        // Builds a minimal running room by hand: one instance shows the sprite and the next in the
        // chain does not.
        CRoom room;
        CInstance* shows = CInstance::Create(0, 0, 100001, 0, false);
        CInstance* other = CInstance::Create(0, 0, 100002, 0, false);
        shows->SetSpriteIndex(i);
        room.activeFirst = shows;
        shows->roomNext = other;
        // The global points at a local room from here on, so the old value must be back before
        // this block ends.
        CRoom* savedRoom = g_RunRoom;
        g_RunRoom = &room;
        s->bboxMode = 0;
        s->ComputeBoundingBox();
        // None of these calls changes the box, since mode 0 refuses a manual one, 3 is no accepted
        // mode, and the offset stays the same. Only the dirty flag can show that the refresh took
        // place.
        struct Refresh {
            const char* name;
            std::vector<double> args;
        } refreshes[] = {{"sprite_set_bbox", {double(i), 4, 5, 6, 7}},
                         {"sprite_set_bbox_mode", {double(i), 3}},
                         {"sprite_set_bbox_mode", {double(i), 0}},
                         {"sprite_set_offset", {double(i), 0, 0}}};
        for (const Refresh& r : refreshes) {
            // Both flags are cleared before each call, otherwise a flag raised by the previous row
            // would satisfy the check.
            shows->instFlags &= ~INSTANCE_BBOX_DIRTY;
            other->instFlags &= ~INSTANCE_BBOX_DIRTY;
            std::vector<RValue> args;
            for (double d : r.args) args.push_back(Real(d));
            Call(r.name, args);
            EXPECT_TRUE(shows->instFlags & INSTANCE_BBOX_DIRTY) << r.name;
            EXPECT_FALSE(other->instFlags & INSTANCE_BBOX_DIRTY) << r.name;
            EXPECT_EQ(s->bboxMode, 0) << r.name;
            EXPECT_EQ(s->bboxLeft, 0) << r.name;
            EXPECT_EQ(s->bboxRight, 31) << r.name;
            EXPECT_EQ(s->bboxBottom, 31) << r.name;
        }
        g_RunRoom = savedRoom;
        // The chain is cut before the instances are deleted, so the room holds no pointer to them
        // when it goes out of scope.
        room.activeFirst = nullptr;
        delete shows;
        delete other;
        s->bboxMode = 1;
    }
    // Mode 3 is ignored; a box is taken only in manual mode.
    Call("sprite_set_bbox_mode", {Real(i), Real(3)});
    EXPECT_EQ(s->bboxMode, 1);
    // The mode is still 1 here, so the box is ignored and the right edge stays at 31. After mode 2
    // is set, the same call takes effect and the bottom edge becomes 7.
    Call("sprite_set_bbox", {Real(i), Real(4), Real(5), Real(6), Real(7)});
    EXPECT_EQ(s->bboxRight, 31);
    Call("sprite_set_bbox_mode", {Real(i), Real(2)});
    Call("sprite_set_bbox", {Real(i), Real(4), Real(5), Real(6), Real(7)});
    Call("sprite_get_bbox_bottom", {Real(i)});
    EXPECT_EQ(Number(), 7);

    auto* vector = new CSprite;
    vector->kind = SPRITE_VECTOR;
    const int v = Sprite_Add(vector);
    ConsoleCapture log(g_LogConsole);
    struct Residency {
        const char* name;
        int sprite;
        double want;
        std::string text;
    } rows[] = {{"sprite_flush", i + 9, 0, "sprite_flush: Sprite id " + std::to_string(i + 9) + " not found\n"},
                {"sprite_flush", i, 0, ""},
                {"sprite_prefetch", v, -1,
                 "sprite_prefetch: not supported for vector sprites (sprite id " + std::to_string(v) + ")\n"}};
    for (const Residency& r : rows) {
        // The capture collects text for the rest of the test, so each call is judged only by what
        // was added after this length.
        const size_t before = log.Text().size();
        Call(r.name, {Real(r.sprite)});
        EXPECT_EQ(Number(), r.want) << r.name << " " << r.sprite;
        EXPECT_EQ(log.Text().substr(before), r.text) << r.name;
    }
    const size_t before = log.Text().size();
    Call("sprite_flush_multi", {script_test::Arr({Real(i), Real(40), Real(i)})});
    EXPECT_EQ(Number(), 0);
    EXPECT_EQ(log.Text().substr(before), "sprite_flush_multi: Sprite id 40 not found\n");
    // A single index in place of an array is answered with -1.
    Call("sprite_prefetch_multi", {Real(i)});
    EXPECT_EQ(Number(), -1);
}

// Residency per kind, single and _multi: a vector sprite -1 with its line (ending the _multi
// loop); a skeleton sprite without its skeleton object its own line; with one, each atlas page
// without a texture logs, a page with one says nothing; both leave -1 and end the _multi loop.
TEST_F(ResourceRowsFixture, ResidencyTextsPerKind)
{
    // Builds a skeleton sprite with one atlas page whose texture is the given number: -1 stands
    // for a page without a texture, and another value for one that has it.
    auto skeletonSprite = [](int texture) {
        std::string error;
        const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{}, "", 16, 16, texture, true});
        auto built = Skeleton_Build(kJson, std::strlen(kJson), kAtlas, std::strlen(kAtlas), pages, &error);
        EXPECT_TRUE(Skeleton_IsValid(built.get())) << error;
        auto* s = new CSprite;
        s->kind = SPRITE_SKELETON;
        // The built skeleton is released from its smart pointer, because the sprite keeps only the
        // raw pointer and the object must outlive this lambda.
        s->skeleton = built.release();
        return Sprite_Add(s);
    };
    auto* bitmap = new CSprite;
    bitmap->frameCount = 1;
    const int b = Sprite_Add(bitmap);
    auto* vector = new CSprite;
    vector->kind = SPRITE_VECTOR;
    const int v = Sprite_Add(vector);
    // Marked as a skeleton sprite but given no skeleton object, which separates the "does not have
    // skeleton" answer from the one about textures.
    auto* bare = new CSprite;
    bare->kind = SPRITE_SKELETON;
    const int k = Sprite_Add(bare);
    const int broken = skeletonSprite(-1), whole = skeletonSprite(12345);
    ConsoleCapture log(g_LogConsole);
    auto id = [](int sprite) { return " (sprite id " + std::to_string(sprite) + ")\n"; };
    for (const char* row : {"sprite_prefetch", "sprite_flush"}) {
        const std::string r = row;
        // Prefetch and flush must answer alike for each kind, differing only in the name that
        // opens the text. The last case returns -1 without any text, so the value alone does not
        // tell whether a line was written.
        struct Case {
            int sprite;
            double want;
            std::string text;
        } cases[] = {{b, 0, ""},
                     {v, -1, r + ": not supported for vector sprites" + id(v)},
                     {k, -1, r + ": spine sprite does not have skeleton" + id(k)},
                     {broken, -1, r + ": spine sprite atlas texture not valid" + id(broken)},
                     {whole, -1, ""}};
        for (const Case& c : cases) {
            const size_t before = log.Text().size();
            Call(row, {Real(c.sprite)});
            EXPECT_EQ(Number(), c.want) << row << " " << c.sprite;
            EXPECT_EQ(log.Text().substr(before), c.text) << row << " " << c.sprite;
        }
        const std::string multi = r + "_multi";
        // The second sprite in the lists that end early would write a line of its own if it were
        // reached, so a single line proves that the loop stopped at the first. In the last list
        // the vector sprite's line is missing altogether, as the intact skeleton sprite ended the
        // loop silently.
        struct Multi {
            std::vector<int> sprites;
            double want;
            std::string text;
        } lists[] = {{{b, 40, b}, 0, multi + ": Sprite id 40 not found\n"},
                     {{v, broken}, -1, multi + ": not supported for vector sprites" + id(v)},
                     {{k, v}, -1, multi + ": spine sprite does not have skeleton" + id(k)},
                     {{broken, v}, -1, multi + ": spine sprite atlas texture not valid" + id(broken)},
                     {{whole, v}, -1, ""}};
        for (const Multi& m : lists) {
            std::vector<RValue> elements;
            for (int x : m.sprites) elements.push_back(Real(x));
            const size_t before = log.Text().size();
            Call(multi.c_str(), {script_test::Arr(elements)});
            EXPECT_EQ(Number(), m.want) << multi << " " << m.sprites[0];
            EXPECT_EQ(log.Text().substr(before), m.text) << multi << " " << m.sprites[0];
        }
    }
}

// Takes one sprite through copying, deletion and reuse of its slot, then tries to save sprites
// that have no pixels to write.
TEST_F(ResourceRowsFixture, SpriteCopiesDeletionAndSaving)
{
    auto* s = new CSprite;
    s->name = "pic";
    s->width = 2;
    s->height = 1;
    s->frameCount = 1;
    s->frameBitmaps.assign(1, {0xFF112233u, 0x80AABBCCu});
    const int i = Sprite_Add(s);
    Call("sprite_duplicate", {Real(i)});
    const int copy = static_cast<int>(Number());
    // The copy takes the slot after its source. The test stops if it does not, since the steps
    // below delete and refill that slot.
    ASSERT_EQ(copy, i + 1);
    // The name of the copy is made from its own index, not taken from the source sprite.
    EXPECT_STREQ(Sprite_GetName(copy), ("__newsprite" + std::to_string(copy)).c_str());
    EXPECT_EQ(Sprite_Get(copy)->frameBitmaps, s->frameBitmaps);
    EXPECT_EQ(Call("sprite_assign", {Real(copy), Real(40)}), "Cannot assign to or from non-existing sprite");
    Call("sprite_delete", {Real(copy)});
    EXPECT_EQ(Number(), 1);
    Call("sprite_get_name", {Real(copy)});
    EXPECT_EQ(Text(), "<undefined>");
    // Deleting the emptied slot a second time gives -1 and leaves the value as the only sign,
    // where the first delete gave 1.
    Call("sprite_delete", {Real(copy)});
    EXPECT_EQ(Number(), -1);
    // sprite_assign fills the emptied slot again.
    EXPECT_EQ(Call("sprite_assign", {Real(copy), Real(i)}), "Cannot assign to or from non-existing sprite");
    // The script row refuses a destination that holds no sprite, while the function called
    // directly accepts the emptied slot and fills it.
    EXPECT_TRUE(Sprite_Assign(copy, i));
    EXPECT_EQ(Sprite_Get(copy)->width, 2);

    // PNG rows are red, green, blue, alpha: the frame words' bytes are reordered.
    const std::vector<uint8_t> rgba = Sprite_FramesToRGBA(s->frameBitmaps[0].data(), 2);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC, 0x80}));

    auto* file = new CSprite;
    file->width = file->height = 4;
    file->frameCount = 1;
    // A local entry that the sprite refers to by pointer. The sprite has this page entry but no
    // frame bitmaps, which is why saving finds nothing to write.
    TPageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0};
    file->pageEntries.push_back(&entry);
    const int f = Sprite_Add(file);
    ConsoleCapture log(g_LogConsole);
    Call("sprite_save", {Real(f), Real(0), Str("never.png")});
    EXPECT_EQ(log.Text(), "sprite_save() failed - no bitmap data available\n");
    // sprite_save_strip: a frame without pixels logs; an empty name does nothing; a vector
    // sprite is refused.
    auto* vector = new CSprite;
    vector->kind = SPRITE_VECTOR;
    vector->frameCount = 1;
    const int v = Sprite_Add(vector);
    // Only the vector sprite raises an error, and only the frame without pixels logs. An empty
    // file name and the missing sprite 40 do neither, so both texts are compared in each case.
    struct Strip {
        int sprite;
        const char* file;
        std::string error, logged;
    } strips[] = {{f, "never_strip.png", "", "sprite_save_strip() failed - Missing bitmap data\n"},
                  {f, "", "", ""},
                  {v, "never_strip.png", "sprite_save_strip: not supported for vector sprites", ""},
                  {40, "never_strip.png", "", ""}};
    for (const Strip& c : strips) {
        const size_t before = log.Text().size();
        EXPECT_EQ(Call("sprite_save_strip", {Real(c.sprite), Str(c.file)}), c.error) << c.sprite << " " << c.file;
        EXPECT_EQ(log.Text().substr(before), c.logged) << c.sprite << " " << c.file;
    }
}

// Assign and merge refuse a missing sprite first, then a vector destination, a vector source,
// a skeleton destination and a skeleton source, in that order; duplicate refuses both kinds
// and leaves its result undefined. Nothing is copied by a refused call.
TEST_F(ResourceRowsFixture, CopyAndMergeRefusalsComeInTheirOrder)
{
    // Only the bitmap kind gets a frame with pixels; for the other two the kind alone has to bring
    // about the refusal.
    auto make = [](int kind) {
        auto* s = new CSprite;
        s->kind = kind;
        s->width = s->height = 2;
        if (kind == SPRITE_BITMAP) {
            s->frameCount = 1;
            s->frameBitmaps.assign(1, std::vector<uint32_t>(4, 0xFF0000FFu));
        }
        return Sprite_Add(s);
    };
    const int b = make(SPRITE_BITMAP), v = make(SPRITE_VECTOR), k = make(SPRITE_SKELETON);
    const std::string vector = "not supported for vector sprites - ", skeleton = "not supported for skeleton based sprites - ";
    // An empty `merge` marks a refusal by kind, where both rows share one text after their own
    // name. Pairs with two reasons fix the order: for 40 and v the missing sprite wins over the
    // vector source, and for k and v the vector source wins over the skeleton destination.
    struct Case {
        int to, from;
        std::string assign, merge;
    } cases[] = {
        {b, 40, "Cannot assign to or from non-existing sprite", "Cannot merge to or from non-existing sprite"},
        {40, v, "Cannot assign to or from non-existing sprite", "Cannot merge to or from non-existing sprite"},
        {v, b, vector + "destination sprite is a vector sprite", ""},
        {b, v, vector + "source sprite is a vector sprite", ""},
        {v, k, vector + "destination sprite is a vector sprite", ""},
        {k, v, vector + "source sprite is a vector sprite", ""},
        {k, b, skeleton + "destination sprite is a skeleton sprite", ""},
        {b, k, skeleton + "source sprite is a skeleton sprite", ""},
        {k, k, skeleton + "destination sprite is a skeleton sprite", ""},
    };
    for (const Case& c : cases) {
        // The texts for a missing sprite are complete as written, while those for a kind get the
        // row's name in front, as in "sprite_merge: not supported for vector sprites - ".
        const bool missing = c.merge != "";
        EXPECT_EQ(Call("sprite_assign", {Real(c.to), Real(c.from)}), missing ? c.assign : "sprite_assign: " + c.assign)
            << c.to << " <- " << c.from;
        EXPECT_EQ(Call("sprite_merge", {Real(c.to), Real(c.from)}), missing ? c.merge : "sprite_merge: " + c.assign)
            << c.to << " <- " << c.from;
    }
    // A merge that had gone through in part would have added frames to the bitmap sprite, and an
    // assignment would have changed its kind or that of the others.
    EXPECT_EQ(Sprite_Get(b)->frameCount, 1);
    EXPECT_EQ(Sprite_Get(v)->kind, SPRITE_VECTOR);
    EXPECT_EQ(Sprite_Get(k)->kind, SPRITE_SKELETON);
    // Counted before the refused duplicates, so that a slot taken and then left empty would be
    // noticed as well.
    const int slots = Sprite_SlotCount();
    EXPECT_EQ(Call("sprite_duplicate", {Real(v)}), "sprite_duplicate: not supported for vector sprites");
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    EXPECT_EQ(Call("sprite_duplicate", {Real(k)}), "sprite_duplicate: not supported for skeleton based sprites");
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    EXPECT_EQ(Sprite_SlotCount(), slots);
}

TEST_F(ResourceRowsFixture, DuplicatingADataFileSpriteKeepsItsDrawnSize)
{
    // The hooks are global, so the whole set is kept before the page reader is replaced by the one
    // that returns a solid colour.
    const AssetTextureHooks saved = g_AssetTextureHooks;
    g_AssetTextureHooks.readPixels = ReadSolid;
    auto* file = new CSprite;
    file->width = file->height = 8;
    file->frameCount = 3;
    // Frame 0 stored at half size (drawn twice as large), frame 1 at its size, frame 2 empty.
    TPageEntry entries[3] = {{0, 0, 4, 4, 0, 0, 8, 8, 8, 8, 0}, {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0},
                             {0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 0}};
    // The sprite refers to these local entries by pointer, so the array has to stay in place while
    // the copy is being made.
    for (TPageEntry& e : entries) file->pageEntries.push_back(&e);
    const int f = Sprite_Add(file);
    const int copy = Sprite_Duplicate(f);
    // Restored before the first ASSERT, which would otherwise leave the test with the replaced
    // reader still in place.
    g_AssetTextureHooks = saved;
    ASSERT_GE(copy, 0);
    const CSprite* c = Sprite_Get(copy);
    // The copy has to carry entries of its own, because those of the source describe the original
    // page and belong to this test.
    ASSERT_TRUE(c->ownsPageEntries);
    ASSERT_EQ(c->frameBitmaps.size(), 3u);
    // Frame 0 stores 4 pixels for a drawn width of 8, a scale of 2, so its 8 becomes 16. Frame 1
    // has scale 1 and stays at 8. Frame 2 stores nothing, so no scale can be formed from it and it
    // also stays at 8.
    const int want[3] = {16, 8, 8};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c->PageEntry(k)->crop_width, want[k]) << k;
        EXPECT_EQ(c->PageEntry(k)->original_height, want[k]) << k;
    }
}

}  // namespace
