// Built-in variables of instances and of the game: every per-instance variable read and
// written through the registry (one table), the global and application variables, and
// variable access by target from script code.
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "core/console.h"
#include "core/console.h"
#include "instance_fixture.h"
#include "script/os_variables.h"
#include "script/vm.h"
#include "vm_fixture.h"

namespace instance_test {
namespace {

using script_test::ErrorOf;
using script_test::Real;
using script_test::Str;

// The three markers end in .5 and are exact in binary, so comparing them with == is reliable. They
// must stay different from each other and from any real value in the tables.
constexpr double kUndefined = -123456.5;  // expected read: the undefined value
constexpr double kReadOnly = -654321.5;   // no write: the variable is read-only
constexpr double kSkip = -654322.5;       // no write: only the read is checked

// Takes ownership of the value: it is converted first and then freed, so the caller must not free
// or use it again. Undefined becomes a marker number, which lets one table hold both kinds of
// expectation.
double AsExpected(RValue v) {
    const double d = RValue_Kind(&v) == VALUE_UNDEFINED ? kUndefined : RValue_ToReal(&v);
    RValue_Free(&v);
    return d;
}

// The ids are positions in the registry, so the order of registration is part of what is tested.
// The instance group ends at INSTANCE_BUILTIN_COUNT - 1 and the game group begins on the next id.
TEST_F(InstanceTest, RegistryHoldsTheInstanceGroupFirstInItsOrder) {
    EXPECT_EQ(Variable_InstanceBuiltInCount(), INSTANCE_BUILTIN_COUNT);
    const char* firsts[] = {"x", "y", "xprevious", "yprevious", "xstart", "ystart", "hspeed", "vspeed"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Id(firsts[i]), i);
    EXPECT_EQ(Id("sequence_instance"), INSTANCE_BUILTIN_COUNT - 1);
    EXPECT_EQ(Id("argument_relative"), INSTANCE_BUILTIN_COUNT);
    // The platform's six close the registry, right after the game and application group.
    const int afterGame = Id("font_texture_page_size") + 1;
    EXPECT_EQ(afterGame - INSTANCE_BUILTIN_COUNT, 118);
    const char* platform[] = {"os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Id(platform[i]), afterGame + i) << platform[i];
    EXPECT_EQ(Variable_BuiltInCount(), afterGame + 6);
}

TEST_F(InstanceTest, PlatformVariablesAnswerForLinuxAndAreReadOnly) {
    // The browser size is answered from the back buffer's size. Unusual values are set here so
    // that a fixed default could not pass.
    g_WorldSettings.backBufferWidth = 1024;
    g_WorldSettings.backBufferHeight = 768;
    const double version = OS_GetVersion();
    const struct {
        const char* name;
        double value;
    } cases[] = {
        {"os_type", 6}, {"os_device", -1}, {"os_version", version}, {"os_browser", -1},
        {"browser_width", 1024}, {"browser_height", 768},
    };
    for (const auto& c : cases) {
        ASSERT_GE(Id(c.name), 0) << c.name;
        EXPECT_FALSE(Variable_GetBuiltInEntry(Id(c.name))->writable) << c.name;
        RValue out = script_test::Unset();
        // The null target shows that these variables need no instance to be read.
        EXPECT_TRUE(Variable_GetBuiltIn(nullptr, Id(c.name), ARRAY_INDEX_NO_INDEX, &out)) << c.name;
        EXPECT_EQ(RValue_Kind(&out), VALUE_REAL) << c.name;
        EXPECT_EQ(out.val, c.value) << c.name;
        RValue_Free(&out);
    }
    // The running kernel's version is known on any Linux system.
    EXPECT_GT(version, 65536);
}

// Only the first two numbers count and whatever follows the minor one is ignored: "6.1.0-13-amd64"
// gives 6 x 65536 + 1 = 393217. A missing dot, a missing or non-numeric part, a number too large
// or a null text gives -1.
TEST(OSVersion, ReleaseTextsGiveMajorTimes65536PlusMinor) {
    const struct {
        const char* release;
        double version;
    } cases[] = {
        {"6.1.0-13-amd64", 6 * 65536 + 1}, {"5.15.153.1-microsoft-standard-WSL2", 5 * 65536 + 15},
        {"4.19", 4 * 65536 + 19}, {"", -1}, {"6", -1}, {"6.", -1}, {"x.1", -1}, {"99999999999.1", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(OS_VersionFromRelease(c.release), c.version) << c.release;
    EXPECT_EQ(OS_VersionFromRelease(nullptr), -1);
}

// One row per per-instance variable: the value written (kReadOnly for none) and the value
// then read, on a new instance at (10, 20) with the 16x16 two-frame sprite.
struct VarCase {
    const char* name;
    double write;
    double read;
};
// Where write and read differ, the row shows a conversion. The alarm truncates 2.7 to 2, while the
// mask, end action and time-line index round, with halves going to the even number: 2.5 to 2 and
// 3.5 to 4. Switches are on above one half, so 0.5 reads 0. Path positions are held within 0 to 1.
const VarCase kInstanceCases[] = {
    {"x", 5, 5},
    {"y", 7, 7},
    {"xprevious", 1, 1},
    {"yprevious", 2, 2},
    {"xstart", 3, 3},
    {"ystart", 4, 4},
    {"hspeed", 3, 3},
    {"vspeed", -4, -4},
    {"direction", 450, 90},
    {"speed", 2, 2},
    {"friction", 0.5, 0.5},
    {"gravity", 0.25, 0.25},
    {"gravity_direction", 180, 180},
    {"in_collision_tree", kReadOnly, 0},
    {"object_index", kReadOnly, 0},
    {"id", kReadOnly, 100001},
    {"alarm", 2.7, 2},
    {"solid", 1, 1},
    {"visible", 0.4, 0},
    {"persistent", 1, 1},
    {"depth", -3, -3},
    {"bbox_left", kReadOnly, 10},
    {"bbox_right", kReadOnly, 26 - 1.0e-5f},
    {"bbox_top", kReadOnly, 20},
    {"bbox_bottom", kReadOnly, 36 - 1.0e-5f},
    {"sprite_index", -1, -1},
    {"image_index", 1.5, 1.5},
    {"image_single", 1, 1},
    {"image_number", kReadOnly, 2},
    {"sprite_width", kReadOnly, 16},
    {"sprite_height", kReadOnly, 16},
    {"sprite_xoffset", kReadOnly, 0},
    {"sprite_yoffset", kReadOnly, 0},
    {"image_xscale", 2, 2},
    {"image_yscale", 3, 3},
    {"image_angle", 45, 45},
    {"image_alpha", 0.5, 0.5},
    {"image_blend", 255, 255},
    {"image_speed", 0.25, 0.25},
    {"mask_index", 0.6, 1},
    {"path_index", kReadOnly, -1},
    {"path_position", 1.5, 1},
    {"path_positionprevious", -1, 0},
    {"path_speed", 4, 4},
    {"path_scale", 2, 2},
    {"path_orientation", 30, 30},
    {"path_endaction", 2.5, 2},
    {"timeline_index", 3.5, 4},
    {"timeline_position", 7, 7},
    {"timeline_speed", 2, 2},
    {"timeline_running", 1.5, 1},
    {"timeline_loop", 0.5, 0},
    {"async_load", kReadOnly, -1},
    {"event_data", kReadOnly, -1},
    {"phy_mass", kReadOnly, kUndefined},
    {"phy_inertia", kReadOnly, kUndefined},
    {"phy_com_x", kReadOnly, kUndefined},
    {"phy_com_y", kReadOnly, kUndefined},
    {"phy_speed", kReadOnly, kUndefined},
    {"phy_dynamic", kReadOnly, kUndefined},
    {"phy_kinematic", kReadOnly, kUndefined},
    {"phy_sleeping", kReadOnly, kUndefined},
    {"phy_position_xprevious", kReadOnly, kUndefined},
    {"phy_position_yprevious", kReadOnly, kUndefined},
    {"phy_collision_points", kReadOnly, kUndefined},
    {"phy_collision_x", kReadOnly, kUndefined},
    {"phy_collision_y", kReadOnly, kUndefined},
    {"phy_col_normal_x", kReadOnly, kUndefined},
    {"phy_col_normal_y", kReadOnly, kUndefined},
    {"display_aa", kReadOnly, 0},
    {"delta_time", kReadOnly, 0},
    {"webgl_enabled", kReadOnly, 1},
    {"layer", 3, -1},
    {"in_sequence", kReadOnly, 0},
    {"sequence_instance", kReadOnly, kUndefined},
};
// The physics variables that accept writes, each answered by the missing body.
const char* const kPhysicsWritable[] = {
    "phy_rotation",        "phy_position_x",     "phy_position_y", "phy_angular_velocity",
    "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y",
    "phy_angular_damping", "phy_linear_damping", "phy_bullet",     "phy_fixed_rotation",
    "phy_active",
};

TEST_F(InstanceTest, EveryInstanceVariableReadsAndWrites) {
    // The table and the physics list together must cover the whole instance group. A variable
    // added to the registry without a row here fails on this count.
    EXPECT_EQ(std::size(kInstanceCases) + std::size(kPhysicsWritable), static_cast<size_t>(INSTANCE_BUILTIN_COUNT));
    for (const VarCase& c : kInstanceCases) {
        ASSERT_GE(Id(c.name), 0) << c.name;
        ASSERT_LT(Id(c.name), INSTANCE_BUILTIN_COUNT) << c.name;
        // A new instance for each row keeps one variable's write from changing what the next row
        // reads, as a scale would change sprite_width.
        CInstance* a = Make(10, 20, 100001);
        // A read-only variable must fail in two ways: the write raises the error and returns
        // false, and the registry entry itself says it isn't writable.
        if (c.write == kReadOnly) {
            EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(Set(a, c.name, Real(1))); }),
                      std::string("unable to set built in variable ") + c.name + "\n")
                << c.name;
            EXPECT_EQ(Variable_GetBuiltInEntry(Id(c.name))->writable, false) << c.name;
        } else {
            EXPECT_TRUE(Set(a, c.name, Real(c.write))) << c.name;
        }
        const double got = AsExpected(Get(a, c.name));
        if (c.read == kUndefined) {
            // The marker is compared exactly, while real values are allowed 1e-6. That tolerance
            // is still finer than the 1e-5 taken off bbox_right, so an edge of exactly 26 would
            // fail.
            EXPECT_EQ(got, kUndefined) << c.name;
        }
        else EXPECT_NEAR(got, c.read, 1e-6) << c.name;
        delete a;
    }
}

TEST_F(InstanceTest, PhysicsVariablesReportTheMissingBody) {
    CInstance* a = Make(0, 0, 100001);
    for (const char* name : kPhysicsWritable) {
        EXPECT_EQ(AsExpected(Get(a, name)), kUndefined) << name;
        // Tells by name which setters convert units. The trailing underscores matter:
        // phy_linear_velocity_x matches "velocity_", while phy_angular_velocity does not and so
        // raises the error.
        const bool scaled = std::strstr(name, "position") || std::strstr(name, "velocity_") || std::strstr(name, "speed_");
        // Without a room the setters that convert units do nothing.
        std::string error = ErrorOf([&] { Set(a, name, Real(1)); });
        EXPECT_EQ(error, scaled ? "" : "Can not set the physics property for object \"obj_plain\", as physics have not "
                                       "been enabled for this object.")
            << name;
    }
    // With a room present the converting setters get past their first check and report that the
    // room has no physics. Before this line the same write was silent.
    EnterRoom({});
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(Set(a, "phy_speed_x", Real(1))); }),
              "Can not set any physics properties as physics has not been in this room.");
    EXPECT_EQ(ErrorOf([&] { Get(a, "phy_collision_x", -1); }), "Invalid index passed to phy_collision_x -1");
    EXPECT_EQ(ErrorOf([&] { Get(a, "phy_col_normal_y", -2); }), "Invalid index passed to phy_col_normal_y -2");
}

// Each block relies on what the ones before it left on the same instance, so the order matters:
// the reads without a record, for instance, have to come before the write that makes one.
TEST_F(InstanceTest, InstanceVariableEdgeCases) {
    CInstance* a = Make(10, 20, 100001);
    // Alarm indices outside 0..11 address alarm 0; writes truncate.
    Set(a, "alarm", Real(-2.7), 12);
    EXPECT_EQ(a->alarms[0], -2);
    // Index -1 lands in alarm 0 as well. This differs from the SetAlarm method, which stores
    // nothing for an index out of range.
    Set(a, "alarm", Real(9), -1);
    EXPECT_EQ(GetReal(a, "alarm", 0), 9);
    Set(a, "alarm", Real(4), 5);
    EXPECT_EQ(GetReal(a, "alarm", 5), 4);
    // Depth: only a change queues the re-file.
    Set(a, "depth", Real(5));
    // 5 is already the instance's depth, so nothing is queued. The changes to 6 and 7 that follow
    // leave one entry, not two.
    EXPECT_TRUE(g_StepLists.depthChanged.empty());
    Set(a, "depth", Real(6));
    Set(a, "depth", Real(7));
    EXPECT_EQ(g_StepLists.depthChanged.size(), 1u);
    // Path and time-line reads without a record, and a write that makes one.
    EXPECT_EQ(GetReal(a, "path_speed"), 0);
    EXPECT_EQ(GetReal(a, "timeline_speed"), -1);
    // Reading must not create the record: the reads above answer with fixed defaults, 0 and -1.
    // Once a write has made the record, timeline_speed reads the record's own 1.
    EXPECT_EQ(a->pathTimeline, nullptr);
    Set(a, "path_position", Real(1.5));
    ASSERT_NE(a->pathTimeline, nullptr);
    EXPECT_EQ(a->pathTimeline->pathPosition, 1.0f);
    EXPECT_EQ(GetReal(a, "timeline_speed"), 1);
    // Exact right and bottom edges when the options ask for them.
    g_WorldSettings.optionFlags = 1u << 27;
    EXPECT_EQ(GetReal(a, "bbox_right"), 26);
    // A negative image_single restarts the animation; image_single reads -1 while it runs.
    Set(a, "image_single", Real(1));
    EXPECT_EQ(a->imageSpeed, 0.0f);
    Set(a, "image_single", Real(-1));
    EXPECT_EQ(a->imageSpeed, 1.0f);
    EXPECT_EQ(GetReal(a, "image_single"), -1);
    // Motion coupling through the variables.
    Set(a, "speed", Real(0));
    Set(a, "hspeed", Real(3));
    Set(a, "vspeed", Real(-4));
    EXPECT_FLOAT_EQ(GetReal(a, "speed"), 5);
    // Layers the current room holds, as the layer subsystem answers: 3 named, 4 dynamic.
    const LayerHooks savedHooks = g_LayerHooks;
    // Accepts ids 3 and 4 and refuses others, setting the layer id and flag that the variable code
    // relies on after a successful move.
    g_LayerHooks.addInstanceToLayerId = [](CRoom*, int id, CInstance* in) {
        if (id != 3 && id != 4) return false;
        in->layerId = id;
        in->instFlags |= INSTANCE_ON_LAYER;
        return true;
    };
    g_LayerHooks.namedLayerId = [](CRoom*, int id) { return id == 3 ? 3 : -1; };
    g_LayerHooks.removeInstance = [](CRoom*, CInstance* in) { in->instFlags &= ~INSTANCE_ON_LAYER; };
    // The layer variable needs a current room. In the table test the same write of 3 reads back -1
    // because there is none.
    EnterRoom({});
    Set(a, "layer", Real(3));
    EXPECT_EQ(GetReal(a, "layer"), 3);
    // The instance does move to layer 4, but namedLayerId answers -1 for it, and the variable
    // reports that answer and not the stored id.
    Set(a, "layer", Real(4));  // a dynamic layer reads as none
    EXPECT_EQ(GetReal(a, "layer"), -1);
    g_LayerHooks = savedHooks;
    // Solid off takes a non-solid instance out of the collision tree.
    a->instFlags |= INSTANCE_IN_COLLISION_TREE;
    // The instance isn't solid to begin with, so this write changes no solid state. It must still
    // clear the tree flag.
    Set(a, "solid", Real(0));
    EXPECT_FALSE(a->instFlags & INSTANCE_IN_COLLISION_TREE);
}

// A number no integer holds, written to a variable the instance keeps as an integer, is
// checked before it converts and kept as the integer's lowest value, as release builds kept it.
TEST_F(InstanceTest, IntegerVariablesTakeNumbersNoIntegerHolds) {
    CInstance* a = Make(10, 20, 100001);
    struct Case {
        const char* name;
        double value;
        int32_t CInstance::*field;
        int32_t want;
    } cases[] = {
        {"layer", std::nan(""), &CInstance::layerId, INT32_MIN},
        {"layer", HUGE_VAL, &CInstance::layerId, INT32_MIN},
        {"layer", -1e300, &CInstance::layerId, INT32_MIN},
        {"layer", -7.5, &CInstance::layerId, -7},
    };
    for (const Case& c : cases) {
        Set(a, c.name, Real(c.value));
        EXPECT_EQ(a->*c.field, c.want) << c.name << " " << c.value;
    }
    const struct {
        double value;
        // 2147483648 is one above the largest 32-bit integer, so it is the nearest value that must
        // already be caught. All rows write the same slot, so each one has to replace the result
        // before it.
        int32_t want;
    } alarms[] = {{std::nan(""), INT32_MIN}, {HUGE_VAL, INT32_MIN}, {2147483648.0, INT32_MIN}, {3.9, 3}};
    for (const auto& c : alarms) {
        Set(a, "alarm", Real(c.value), 3);
        EXPECT_EQ(a->alarms[3], c.want) << c.value;
    }
}

// The built-in meaning belongs to instances only. On a struct the write to id succeeds and reads
// back, where the same write to an instance raises an error.
TEST_F(InstanceTest, OnAStructTheSameNamesAreOrdinaryVariables) {
    TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_TRUE(Set(s, "id", Real(5)));  // not read-only on a struct
    EXPECT_EQ(GetReal(s, "id"), 5);
    EXPECT_TRUE(Set(s, "x", Real(8)));
    EXPECT_EQ(GetReal(s, "x"), 8);
}

// ---- global and application variables ---------------------------------------------------------
TEST_F(InstanceTest, GlobalVariablesReadAndWrite) {
    CInstance* a = Make(0, 0, 100001);
    room_.width = 640;
    room_.height = 480;
    room_.speed = 30;
    room_.SetCaption("Level");
    EnterRoom({a});
    // Whole-number variables round with halves going to the even number: 12.5 gives 12, 3.5 gives
    // 4 and 320.5 gives 320. health and background_x keep their fraction. transition_steps accepts
    // 5 but reads 0.
    const VarCase cases[] = {
        {"score", 12.5, 12},
        {"lives", 2, 2},
        {"health", 55.5, 55.5},
        {"room_width", 800.4, 800},
        {"room_height", kSkip, 480},
        {"room_persistent", 1, 1},
        {"background_colour", 255, 255},
        {"background_showcolor", 0, 0},
        {"background_x", 12.5, 12.5},
        {"background_index", 3.5, 4},
        {"background_visible", 1, 1},
        {"background_width", kReadOnly, 0},
        {"view_xview", 100, 100},
        {"view_wport", 320.5, 320},
        {"view_camera", 2, 2},
        {"view_enabled", 1, 1},
        {"view_current", kReadOnly, 0},
        {"cursor_sprite", 3, 3},
        {"show_lives", 1, 1},
        {"mouse_x", kReadOnly, 0},
        {"mouse_button", 2, 2},
        {"keyboard_key", 65, 65},
        {"keyboard_lastkey", 66, 66},
        {"instance_count", kReadOnly, 1},
        {"argument_count", kReadOnly, 0},
        {"debug_mode", kReadOnly, 1},
        {"transition_steps", 5, 0},
        {"error_occurred", 0.7, 1},
        {"fps", kReadOnly, 0},
        {"font_texture_page_size", 2048, 2048},
        {"room", 2, 0},  // a room change is the game world's; the index stays until it happens
        {"room_first", kReadOnly, -1},
        {"webgl_enabled", kReadOnly, 1},
    };
    for (const VarCase& c : cases) {
        if (c.write == kReadOnly) {
            EXPECT_EQ(Variable_GetBuiltInEntry(Id(c.name))->writable, false) << c.name;
        } else if (c.write != kSkip) {
            RValue v = Real(c.write);
            EXPECT_TRUE(Variable_SetBuiltIn(a, Id(c.name), ARRAY_INDEX_NO_INDEX, &v)) << c.name;
        }
        RValue out = script_test::Unset();
        // Reads with index 0 what was written with no index, so the two must reach the same
        // element of an array variable.
        EXPECT_TRUE(Variable_GetBuiltIn(a, Id(c.name), 0, &out)) << c.name;
        EXPECT_NEAR(AsExpected(out), c.read, 1e-6) << c.name;
    }
    RValue out = script_test::Unset();
    Variable_GetBuiltIn(nullptr, Id("room_caption"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_STREQ(RValue_StringText(&out), "Level");
    // A string result holds a reference, so it is released before out is used again. The real and
    // pointer results that follow hold nothing to release.
    RValue_Free(&out);
    Variable_GetBuiltIn(nullptr, Id("NaN"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_TRUE(std::isnan(out.val));
    Variable_GetBuiltIn(nullptr, Id("infinity"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_TRUE(std::isinf(out.val));
    Variable_GetBuiltIn(nullptr, Id("pointer_invalid"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_EQ(out.kind, VALUE_PTR);
    EXPECT_EQ(out.v64, -1);
    Variable_GetBuiltIn(nullptr, Id("caption_health"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_STREQ(RValue_StringText(&out), "Health: ");
    RValue_Free(&out);
}

double ReadGlobal(const char* name, int index = ARRAY_INDEX_NO_INDEX) {
    RValue out = script_test::Unset();
    Variable_GetBuiltIn(nullptr, Variable_FindBuiltIn(name), index, &out);
    return AsExpected(out);
}
// Frees the value after the call whatever the outcome, so callers can pass a temporary string
// directly. The result tells only whether the write was accepted.
bool WriteGlobal(const char* name, RValue v, int index = ARRAY_INDEX_NO_INDEX) {
    bool ok = Variable_SetBuiltIn(nullptr, Variable_FindBuiltIn(name), index, &v);
    RValue_Free(&v);
    return ok;
}

TEST_F(InstanceTest, GlobalVariableEdgeCases) {
    // instance_id outside the room's list.
    EXPECT_EQ(ReadGlobal("instance_id", 0), -4);
    CInstance* a = Make(0, 0, 100007);
    EnterRoom({a});
    EXPECT_EQ(ReadGlobal("instance_id", 0), 100007);
    EXPECT_EQ(ReadGlobal("instance_id", -1), -4);
    EXPECT_EQ(ReadGlobal("instance_id", 1), -4);

    // Lives and health events.
    static std::vector<std::pair<int, int>> events;
    events.clear();
    g_WorldHooks.performEventAll = [](int type, int sub) { events.emplace_back(type, sub); };
    // The event fires only when the value falls from above 0 to 0 or less. Going from 0 to -1
    // doesn't repeat it, so three writes give one event, and health behaves the same way.
    WriteGlobal("lives", Real(3));
    WriteGlobal("lives", Real(0));
    WriteGlobal("lives", Real(-1));
    WriteGlobal("health", Real(10));
    WriteGlobal("health", Real(0));
    WriteGlobal("health", Real(-5));
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{7, 6}, {7, 9}}));

    // Room speed.
    room_.speed = 30;
    EXPECT_EQ(ErrorOf([] { EXPECT_FALSE(WriteGlobal("room_speed", Real(0.4))); }),
              "Trying to set the room speed to a value <= 0.");
    EXPECT_EQ(room_.speed, 30);
    // The fraction is dropped rather than rounded, so 30.6 leaves 30.
    WriteGlobal("room_speed", Real(30.6));
    EXPECT_EQ(room_.speed, 30);
    WriteGlobal("room_speed", Real(0.7));  // rounds to 1 but must not stop the room
    EXPECT_EQ(room_.speed, 1);
    EXPECT_EQ(ReadGlobal("room_speed"), 1);
    // With layers the game speed of the frame clock answers and changes instead.
    static double fps = 60;
    g_WorldHooks.getFPS = [] { return fps; };
    g_WorldHooks.setFPS = [](double rate) { fps = rate; };
    // In this mode the room's own speed is neither read nor written: 45.5 reaches the frame clock
    // unrounded while room_.speed keeps the 1 from before.
    g_LayersMode = true;
    EXPECT_EQ(ReadGlobal("room_speed"), 60);
    WriteGlobal("room_speed", Real(45.5));
    EXPECT_EQ(fps, 45.5);
    EXPECT_EQ(room_.speed, 1);
    g_LayersMode = false;
    // The hooks refer to this test's frame rate, so they are taken out again before the remaining
    // checks.
    g_WorldHooks.getFPS = nullptr;
    g_WorldHooks.setFPS = nullptr;

    // Transition kind is put back to 0.
    WriteGlobal("transition_kind", Real(5));
    EXPECT_EQ(ReadGlobal("transition_kind"), 0);

    // Backgrounds outside 0..7 address background 0.
    WriteGlobal("background_x", Real(9.5), 9);
    EXPECT_EQ(room_.backgrounds[0].x, 9.5f);
    EXPECT_EQ(ReadGlobal("background_x", 9), 9.5);

    // Captions and error_last ignore values that are not strings.
    WriteGlobal("caption_score", Str("Score: "));
    WriteGlobal("caption_score", Real(4));
    RValue out = script_test::Unset();
    Variable_GetBuiltIn(nullptr, Id("caption_score"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_STREQ(RValue_StringText(&out), "Score: ");
    RValue_Free(&out);
    WriteGlobal("error_last", Str("boom"));
    // A write of the wrong type is still reported as successful although the text stays "boom", so
    // the result can't be used to detect it.
    EXPECT_TRUE(WriteGlobal("error_last", Real(1)));
    EXPECT_EQ(g_CodeLastErrorText, "boom");

    // keyboard_lastchar and keyboard_string through the initial input state.
    WriteGlobal("keyboard_lastchar", Str("Q"));
    Variable_GetBuiltIn(nullptr, Id("keyboard_lastchar"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_STREQ(RValue_StringText(&out), "Q");
    RValue_Free(&out);
    WriteGlobal("keyboard_string", Str("typed"));
    Variable_GetBuiltIn(nullptr, Id("keyboard_string"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_STREQ(RValue_StringText(&out), "typed");
    RValue_Free(&out);

    // Without a room.
    g_RunRoom = nullptr;
    EXPECT_EQ(ReadGlobal("room_width"), -1);
    EXPECT_EQ(ReadGlobal("background_x"), -1);
    EXPECT_EQ(ReadGlobal("view_camera"), 0);
    EXPECT_EQ(ReadGlobal("instance_count"), -1);
}

TEST_F(InstanceTest, ArgumentVariablesStayInsideTheArguments) {
    RValue args[3] = {Real(1), Real(2), Real(3)};
    // g_Args points straight at the local array, so writes go through to it. The pointer has to be
    // cleared before the test returns and the array is gone.
    g_Args = args;
    g_ArgCount = 3;
    EXPECT_EQ(ReadGlobal("argument2"), 3);
    // The two forms differ past the end: the numbered argument3 reads undefined, while argument
    // with index 3 raises an error.
    EXPECT_EQ(ReadGlobal("argument3"), kUndefined);
    EXPECT_EQ(ReadGlobal("argument", 1), 2);
    EXPECT_EQ(ErrorOf([] { ReadGlobal("argument", 3); }),
              "illegal access of argument, argument is not provided to script");
    EXPECT_TRUE(WriteGlobal("argument1", Real(20)));
    EXPECT_EQ(args[1].val, 20);
    EXPECT_TRUE(WriteGlobal("argument", Real(10), 0));
    EXPECT_EQ(args[0].val, 10);
    // Past the arguments there is no cell: the write is dropped.
    EXPECT_TRUE(WriteGlobal("argument5", Real(50)));
    EXPECT_TRUE(WriteGlobal("argument", Real(50), 7));
    EXPECT_EQ(ReadGlobal("argument5"), kUndefined);
    EXPECT_EQ(ReadGlobal("argument_count"), 3);
    g_Args = nullptr;
    g_ArgCount = 0;
}

TEST_F(InstanceTest, WorkingDirectoryIsTheGameFilesFolder) {
    struct Case {
        const char* path;
        const char* directory;
    };
    // The path is cut after its last slash, and a backslash counts only when there is no slash at
    // all. So "/games/a/b\data.win" gives "/games/a/", with the backslash treated as part of the
    // file name.
    const Case cases[] = {
        {"/games/demo/data.win", "/games/demo/"},
        {"/games/a\\b/data.win", "/games/a\\b/"},
        {"/games/a/b\\data.win", "/games/a/"},
        {"c:\\games\\data.win", "c:\\games\\"},
        {"data.win", ""},
    };
    for (const Case& c : cases) {
        // Initialising takes effect only once, so each row must reset first or it would see the
        // directory of the first.
        Variable_ResetProgramDirectory();
        Variable_InitProgramDirectory(c.path);
        EXPECT_EQ(Variable_WorkingDirectory(), c.directory) << c.path;
    }
    Variable_InitProgramDirectory("/other/place.win");  // later calls do nothing
    EXPECT_EQ(Variable_WorkingDirectory(), "");
    RValue out = script_test::Unset();
    Variable_GetBuiltIn(nullptr, Id("working_directory"), ARRAY_INDEX_NO_INDEX, &out);
    EXPECT_STREQ(RValue_StringText(&out), "\\");
    RValue_Free(&out);
    Variable_ResetProgramDirectory();
}

// ---- variable access by target from script code ------------------------------------------------
class InstanceVMTest : public vmtest::VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        World_Reset();
        // The built-in variables and both object types are registered before any instance is made,
        // since an instance looks up its type by index when it is created.
        Variable_InitAllBuiltIns();
        a_.name = "obj_a";
        a_.index = 0;
        ObjectMap_Add(&a_);
        b_.name = "obj_b";
        b_.index = 1;
        ObjectMap_Add(&b_);
        for (int i = 0; i < 3; ++i) {
            CInstance* inst = CInstance::Create(static_cast<float>(10 * (i + 1)), 0, 100001 + i, i < 2 ? 0 : 1, true);
            inst->SetId(100001 + i, true);
            made_.push_back(inst);
        }
        g_RunRoom = &room_;
        // UpdateDepth files each instance in the current room, so g_RunRoom has to be set first.
        // Without this the room's list would be empty.
        for (CInstance* inst : made_) inst->UpdateDepth();
    }
    void TearDown() override {
        // The instances go first, while the object types they are listed on and the room still
        // exist. Those are members of this fixture and die only after TearDown.
        Instance_DeleteAll();
        World_Reset();
        VMTest::TearDown();
    }
    double RunReal(const std::string& listing, std::string* error = nullptr) {
        // The instances were made before this game's names were loaded; a game makes them
        // afterwards, and making one files the shared prototype's members under the loaded
        // names. Without this, a member filed under the previous game's id would answer for
        // whichever of this game's variables took that id.
        AddScript("main", listing);
        Load();
        Instance_Prototype();
        // Runs script 0, so the listing must be the first one added: a test that adds others has
        // to load and run them itself.
        RValue r = Run(0, error);
        double d = RValue_Kind(&r) == VALUE_UNDEFINED ? kUndefined : RValue_ToReal(&r);
        RValue_Free(&r);
        return d;
    }
    CObject a_, b_;
    CRoom room_;
    std::vector<CInstance*> made_;
};

// Kind 1 is below the instance ids, so it names object 1, whose only instance has x 30.
TEST_F(InstanceVMTest, ReadsByObjectIndexAndId) {
    EXPECT_EQ(RunReal("push.v 1.x\nret.v\n"), 30);
}

TEST_F(InstanceVMTest, ReadsByInstanceId) {
    EXPECT_EQ(RunReal("push.v 2.x relid\nret.v\n"), 20);  // kind 2 made relative: instance 100002
}

// Marked relative, the 1 names instance 100001 and not object 1. Only the first instance may
// change. The listing returns a plain 0 because just the side effect matters.
TEST_F(InstanceVMTest, WritesById) {
    RunReal("push.d 42\nconv.d.v\npop.v.v 1.x relid\npush.d 0\nconv.d.v\nret.v\n");
    EXPECT_EQ(made_[0]->x, 42.0f);
    EXPECT_EQ(made_[1]->x, 20.0f);
}

// A store by object index reaches every instance of that object, where a read takes one. The third
// instance belongs to the other object and keeps its 0.
TEST_F(InstanceVMTest, WritesByObjectIndex) {
    RunReal("push.d 7\nconv.d.v\npop.v.v 0.y\npush.d 0\nconv.d.v\nret.v\n");
    EXPECT_EQ(made_[0]->y, 7.0f);
    EXPECT_EQ(made_[1]->y, 7.0f);
    EXPECT_EQ(made_[2]->y, 0.0f);
}

// Kind -3 addresses all instances whatever their object. The read after the store shows that the
// same kind also resolves for reading.
TEST_F(InstanceVMTest, WritesToAllInstances) {
    RunReal("push.d 3\nconv.d.v\npop.v.v -3.speed\npush.v -3.x\nret.v\n");
    for (CInstance* inst : made_) EXPECT_EQ(inst->speed, 3.0f);
}

// pushenv makes each instance of object 0 self in turn and popenv jumps back to the body while any
// remain. The sum is kept in a global because self changes with each pass.
TEST_F(InstanceVMTest, WithBlockVisitsEveryInstanceOfATarget) {
    const std::string listing =
        "push.d 0\nconv.d.v\npop.v.v global.sum\n"
        "push.i 0\npushenv done\nbody:\n"
        "push.v self.x\npush.v global.sum\nadd.v.v\npop.v.v global.sum\n"
        "popenv body\ndone:\npush.v global.sum\nret.v\n";
    EXPECT_EQ(RunReal(listing), 30);  // the two instances of object 0: 10 + 20
}

TEST_F(InstanceVMTest, AnErrorInsideAWithBlockOverInstancesReleasesTheBlocksList) {
    // The with-record holds the list of instances still to visit; the error leaves the block
    // on its first instance (a list freed from the wrong field fails under the sanitizer).
    std::string error;
    RunReal("push.i 0\npushenv done\nbody:\npush.v self.x\ncall.i fail 0\npopz.v\npopz.v\npopenv body\ndone:\nexit.i\n", &error);
    EXPECT_EQ(error, "fail: from a built-in");
}

// No object has index 5, so the message has no name to give and prints '(null)'.
TEST_F(InstanceVMTest, MissingTargetsAreReported) {
    std::string error;
    RunReal("push.v 5.x\nret.v\n", &error);
    EXPECT_NE(error.find("Unable to find any instance for object index '5' name '(null)'"), std::string::npos) << error;
}

TEST_F(InstanceVMTest, ObjectsWithoutInstancesAreReportedByName) {
    std::string error;
    // Only the flag is set and nothing is re-filed, so the instances are still on their lists. The
    // lookup itself has to pass over them.
    for (CInstance* inst : made_) inst->instFlags |= INSTANCE_DEACTIVATED;
    RunReal("push.v 1.x\nret.v\n", &error);
    EXPECT_NE(error.find("Unable to find any instance for object index '1' name 'obj_b'"), std::string::npos) << error;
}

// A number held in the stack entry of instance kind -9 (and in the container entry of -10)
// names instances: an id that instance, an object index the first of its instances on a
// read and every one on a store. obj_a has 100001 (x 10) and 100002 (x 20), obj_b 100003 (x 30).
struct NumberTarget {
    const char* name;
    const char* listing;  // ends returning a number
    // Compared only when error is null; an erroring row's number is ignored.
    double result;
    // Checked for erroring rows too, which proves that a refused store changed nothing before it
    // failed.
    float x[3];           // every instance's x afterwards
    const char* error;    // the start of the runtime error the listing ends in
};

// Found by the test framework through the parameter's type, so a failing row is shown by its name
// and not as raw bytes.
void PrintTo(const NumberTarget& c, std::ostream* os) { *os << c.name; }

class InstanceNumberTargets : public InstanceVMTest, public ::testing::WithParamInterface<NumberTarget> {};

TEST_P(InstanceNumberTargets, ResolveThroughTheInstancesTheNumberNames) {
    const NumberTarget& c = GetParam();
    std::string error;
    const double r = RunReal(c.listing, c.error ? &error : nullptr);
    if (c.error) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The rest of the message is left open.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
        EXPECT_EQ(r, c.result);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(made_[i]->x, c.x[i]) << "instance " << made_[i]->id;
}

// NUM pushes a number and converts it to a variant, the form the stack entries need. ZERO ends a
// store listing by returning 0, which is why those rows expect 0.
#define NUM(n) "push.d " #n "\nconv.d.v\n"
#define ZERO "push.d 0\nconv.d.v\nret.v\n"
// For a variant store the value is pushed first and the target last, so NUM(42) NUM(100002) puts
// 42 into instance 100002. The integer form has them the other way round. In the round trip, 3
// goes to both instances of object 0 and reading it from each gives 3 + 3 = 6.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InstanceNumberTargets,
    ::testing::Values(
        NumberTarget{"ReadById", NUM(100002) "push.v stacktop.x\nret.v\n", 20, {10, 20, 30}, nullptr},
        NumberTarget{"ReadByObjectIndexTakesTheFirst", NUM(0) "push.v stacktop.x\nret.v\n", 10, {10, 20, 30}, nullptr},
        NumberTarget{"ReadByOtherObjectIndex", NUM(1) "push.v stacktop.x\nret.v\n", 30, {10, 20, 30}, nullptr},
        NumberTarget{"KeyedReadById", NUM(100003) "push.s \"x\"\nconv.s.v\npush.v keyed.x\nret.v\n", 30, {10, 20, 30},
                     nullptr},
        NumberTarget{"StoreById", NUM(42) NUM(100002) "pop.v.v stacktop.x\n" ZERO, 0, {10, 42, 30}, nullptr},
        NumberTarget{"StoreByIdValueOnTop", NUM(100001) "push.i 5\npop.i.i stacktop.x\n" ZERO, 0, {5, 20, 30}, nullptr},
        NumberTarget{"StoreByObjectIndexReachesEveryInstance", NUM(7) NUM(0) "pop.v.v stacktop.x\n" ZERO, 0, {7, 7, 30},
                     nullptr},
        NumberTarget{"OwnVariableRoundTrip",
                     NUM(3) NUM(0) "pop.v.v stacktop.hp\n" NUM(100002) "push.v stacktop.hp\n" NUM(100001)
                         "push.v stacktop.hp\nadd.v.v\nret.v\n",
                     6, {10, 20, 30}, nullptr},
        // A struct value under a number: the number is the target (the struct is what is stored).
        NumberTarget{"StoreOfAStructIntoAnInstance",
                     "call.i new_struct 0\npop.v.v local.s\n" NUM(1) "push.v local.s\npop.v.v stacktop.hp\n"
                     "push.v local.s\n" NUM(100002) "pop.v.v stacktop.hp\n"
                     NUM(100002) "push.v stacktop.hp\npush.v stacktop.hp\n" "push.v local.s\npush.v stacktop.hp\nadd.v.v\nret.v\n",
                     2, {10, 20, 30}, nullptr},
        NumberTarget{"ReadOfAMissingId", NUM(100009) "push.v stacktop.x\nret.v\n", 0, {10, 20, 30},
                     "Unable to find instance for object index 100009"},
        NumberTarget{"ReadOfAnObjectWithoutInstances", NUM(5) "push.v stacktop.x\nret.v\n", 0, {10, 20, 30},
                     "Unable to find instance for object index 5"},
        NumberTarget{"StoreToAMissingId", NUM(1) NUM(100009) "pop.v.v stacktop.x\n" ZERO, 0, {10, 20, 30},
                     "Unable to find any instance for argument scope '-9 / "},
        NumberTarget{"StoreToAnObjectWithoutInstances", NUM(1) NUM(5) "pop.v.v stacktop.x\n" ZERO, 0, {10, 20, 30},
                     "Unable to find any instance for argument scope '-9 / "},
        NumberTarget{"ReadOfAVariableTheInstanceLacks", NUM(100001) "push.v stacktop.nothing\nret.v\n", 0,
                     {10, 20, 30}, "Variable obj_a.nothing("}));
#undef NUM
#undef ZERO

TEST_F(InstanceVMTest, DestroyedInstancesAreNotTargetsOfANumber) {
    // Only the flag is raised: the instance is still in the id map and on its object's list, so
    // both the lookup by id and the walk over the object's instances have to test it.
    made_[1]->instFlags |= INSTANCE_DESTROYED;
    AddScript("read", "push.d 100002\nconv.d.v\npush.v stacktop.x\nret.v\n");
    AddScript("store", "push.d 9\nconv.d.v\npush.d 0\nconv.d.v\npop.v.v stacktop.x\npush.d 0\nconv.d.v\nret.v\n");
    Load();
    std::string error;
    RValue r = Run(0, &error);
    RValue_Free(&r);
    EXPECT_EQ(error.rfind("Unable to find instance for object index 100002", 0), 0u) << error;
    // The store names object 0, which has two instances. The living one takes 9, and the destroyed
    // one keeps 20 without the store failing.
    r = Run(1);
    RValue_Free(&r);
    EXPECT_EQ(made_[0]->x, 9.0f);
    EXPECT_EQ(made_[1]->x, 20.0f);
    made_[1]->instFlags &= ~INSTANCE_DESTROYED;
}

TEST_F(InstanceVMTest, PlatformVariablesRefuseScriptWrites) {
    // The scripts are added in this order, so script i belongs to names[i], and the reading script
    // added after them is number 6.
    const char* names[] = {"os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"};
    for (const char* name : names)
        AddScript(name, std::string("push.d 1\nconv.d.v\npop.v.v builtin.") + name + "\npush.d 0\nconv.d.v\nret.v\n");
    AddScript("read", "push.v builtin.os_type\nret.v\n");
    Load();
    for (int i = 0; i < 6; ++i) {
        std::string error;
        RValue r = Run(i, &error);
        RValue_Free(&r);
        // Searches for the text anywhere, because the message from a running script may carry more
        // around it. The newline is included so that a longer variable name can't match.
        EXPECT_NE(error.find(std::string("unable to set built in variable ") + names[i] + "\n"), std::string::npos)
            << names[i] << ": " << error;
    }
    RValue r = Run(6);
    EXPECT_EQ(RValue_ToReal(&r), 6);
    RValue_Free(&r);
}

// The same refusal reached from script code, where the write goes through an instance id instead
// of a direct call. The id must be unchanged afterwards, or the map would no longer match the
// instance.
TEST_F(InstanceVMTest, ReadOnlyInstanceVariablesRefuseScriptWrites) {
    std::string error;
    RunReal("push.d 1\nconv.d.v\npop.v.v 1.id relid\npush.d 0\nconv.d.v\nret.v\n", &error);
    EXPECT_NE(error.find("unable to set built in variable id"), std::string::npos) << error;
    EXPECT_EQ(made_[0]->id, 100001);
}

}  // namespace
}  // namespace instance_test
