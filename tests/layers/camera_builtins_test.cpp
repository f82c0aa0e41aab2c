// The camera and view built-ins: their registration, argument counts and messages, and what
// they do to cameras.
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "layers/camera_builtins.h"
#include "script/builtin_support.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/global_variables.h"
#include "script/script_array.h"

namespace {

using namespace cameratest;
using namespace script_test;

// Runs the built-ins through their table callbacks, without going through the function registry.
// Number and Matrix both go through Call, which finds the callback with Routine and leaves its
// outcome in result_. That value stays readable until the next Call or TearDown frees it, so a
// test checks it before calling anything else.
class CameraBuiltinsTest : public CameraTest {
protected:
    void TearDown() override {
        // The last call may have left an array here. It is released before the base class takes
        // the script set-up down.
        RValue_Free(&result_);
        CameraTest::TearDown();
    }
    TRoutine Routine(const char* name) {
        int count = 0;
        const BuiltinEntry* table = Camera_BuiltinTable(&count);
        for (int i = 0; i < count; ++i)
            if (std::string(table[i].name) == name) return table[i].callback;
        // ADD_FAILURE marks the test as failed but doesn't stop it, so Call has to check for the
        // null returned below.
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // Calls the built-in; the error it raises is returned ("" for none).
    std::string Call(const char* name, std::vector<RValue> args) {
        // The previous result is released and then reset to undefined, so a built-in that writes
        // no result can be told from one that does. DefaultActiveAndDestroyedCameras relies on
        // this.
        RValue_Free(&result_);
        RValue_SetUndefined(&result_);
        TRoutine routine = Routine(name);
        std::string error;
        if (routine)
            error = ErrorOf([&] {
                // Both instance arguments are null, so only built-ins that need no calling
                // instance can be run this way. The argument count is the size of the vector,
                // whatever the table says, which lets tests pass wrong counts and optional
                // arguments.
                routine(result_, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
            });
        // Call takes over the arguments and frees them after the routine has run, also when it
        // raised an error. A caller hands in values it won't free or use again.
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    double Number(const char* name, std::vector<RValue> args) {
        EXPECT_EQ(Call(name, std::move(args)), "") << name;
        // A result that isn't a real becomes -12345, a number that no test here expects, so the
        // caller's comparison fails too.
        return RValue_Kind(&result_) == VALUE_REAL ? result_.val : -12345;
    }
    std::vector<double> Matrix(const char* name, int camera) {
        EXPECT_EQ(Call(name, {Real(camera)}), "");
        std::vector<double> out;
        if (RValue_Kind(&result_) != VALUE_ARRAY) return out;
        // The elements are copied because the array belongs to result_ and goes away with the next
        // Call. When the result is no array, the vector returned above is empty.
        for (int k = 0; k < result_.pArray->length; ++k) out.push_back(result_.pArray->elements[k].val);
        return out;
    }
    // Starts as undefined so that the first Call has a valid value to free.
    RValue result_ = Undefined();
};

// One table pins the names, their order, the argument counts and the routine's registration.
TEST_F(CameraBuiltinsTest, RegistersTheFortySevenBuiltInsInOrder) {
    const std::vector<std::pair<const char*, int>> expected = {
        {"camera_create", 0},          {"camera_create_view", 4},      {"camera_destroy", 1},
        {"camera_apply", 1},           {"camera_get_active", 0},       {"camera_get_default", 0},
        {"camera_set_default", 1},     {"camera_set_view_mat", 2},     {"camera_set_proj_mat", 2},
        {"camera_set_update_script", 2}, {"camera_set_begin_script", 2}, {"camera_set_end_script", 2},
        {"camera_set_view_pos", 3},    {"camera_set_view_size", 3},    {"camera_set_view_speed", 3},
        {"camera_set_view_border", 3}, {"camera_set_view_angle", 2},   {"camera_set_view_target", 2},
        {"camera_get_view_mat", 1},    {"camera_get_proj_mat", 1},     {"camera_get_update_script", 1},
        {"camera_get_begin_script", 1}, {"camera_get_end_script", 1},  {"camera_get_view_x", 1},
        {"camera_get_view_y", 1},      {"camera_get_view_width", 1},   {"camera_get_view_height", 1},
        {"camera_get_view_speed_x", 1}, {"camera_get_view_speed_y", 1}, {"camera_get_view_border_x", 1},
        {"camera_get_view_border_y", 1}, {"camera_get_view_angle", 1}, {"camera_get_view_target", 1},
        {"view_get_camera", 1},        {"view_get_visible", 1},        {"view_get_xport", 1},
        {"view_get_yport", 1},         {"view_get_wport", 1},          {"view_get_hport", 1},
        {"view_get_surface_id", 1},    {"view_set_camera", 2},         {"view_set_visible", 2},
        {"view_set_xport", 2},         {"view_set_yport", 2},          {"view_set_wport", 2},
        {"view_set_hport", 2},         {"view_set_surface_id", 2},
    };
    int count = 0;
    const BuiltinEntry* table = Camera_BuiltinTable(&count);
    // Both sizes are asserted before the loop, since it uses one index for the table and for the
    // expected list.
    ASSERT_EQ(count, 47);
    ASSERT_EQ(expected.size(), 47u);
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(table[i].name, expected[static_cast<size_t>(i)].first) << i;
        EXPECT_EQ(table[i].argc, expected[static_cast<size_t>(i)].second) << table[i].name;
    }
    // The registry is emptied first so that registration starts at index 0. Only then can the
    // index found for a name equal its place in the table.
    Code_Function_Free();
    Camera_RegisterFunctions();
    EXPECT_EQ(Code_Function_Count(), 47);
    for (int i = 0; i < count; ++i) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(table[i].name, &index)) << table[i].name;
        EXPECT_EQ(index, i) << table[i].name;
        EXPECT_EQ(Code_Function_GetArgCount(index), table[i].argc) << table[i].name;
    }
    // Leaves no camera functions behind for tests that register their own.
    Code_Function_Free();
}

// A wrong count raises the function's own message and leaves the result -1.
TEST_F(CameraBuiltinsTest, WrongArgumentCountsAreReportedWithTheFunctionsMessage) {
    struct Case {
        const char* name;
        int argc;
        const char* message;
    };
    // The counts lie on both sides of the right one, with too few and too many arguments.
    // camera_create_view accepts more than four, so only a short call is an error there.
    const Case cases[] = {
        {"camera_create", 1, "camera_create() - doesn't take any arguments"},
        {"camera_create_view", 3, "camera_create_view() - must have at least 4 arguments"},
        {"camera_destroy", 0, "camera_destroy() - wrong number of arguments"},
        {"camera_apply", 2, "camera_apply() - wrong number of arguments"},
        {"camera_set_view_mat", 1, "camera_set_view_mat() - wrong number of arguments"},
        {"camera_set_proj_mat", 3, "camera_set_proj_mat() - wrong number of arguments"},
        {"camera_set_update_script", 1, "camera_set_update_script() - wrong number of arguments"},
        {"camera_set_view_pos", 2, "camera_set_view_pos() - wrong number of arguments"},
        {"camera_set_view_border", 4, "camera_set_view_border() - wrong number of arguments"},
        {"camera_set_view_angle", 1, "camera_set_view_angle() - wrong number of arguments"},
        {"camera_set_view_target", 3, "camera_set_view_target() - wrong number of arguments"},
        {"camera_get_view_mat", 0, "camera_get_view_mat() - wrong number of arguments"},
        {"camera_get_end_script", 2, "camera_get_end_script() - wrong number of arguments"},
        {"camera_get_view_border_y", 0, "camera_get_view_border_y() - wrong number of arguments"},
        {"camera_get_view_target", 2, "camera_get_view_target() - wrong number of arguments"},
    };
    // A valid camera id fills each argument, so the count is the only thing a built-in can object
    // to.
    const int cam = g_CameraManager.CreateCamera()->id;
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (int i = 0; i < c.argc; ++i) args.push_back(Real(cam));
        EXPECT_EQ(Call(c.name, std::move(args)), c.message) << c.name;
        EXPECT_EQ(result_.val, -1) << c.name;
    }
    // SetUp leaves a single empty slot and the camera made above takes it; another camera would
    // have needed a second slot.
    EXPECT_EQ(g_CameraManager.Capacity(), 1);  // camera_create made nothing
}

TEST_F(CameraBuiltinsTest, CreateViewTakesItsDefaultsAndBuildsItsMatrices) {
    // Only the position and size are given, so the speed, border, target and angle read below are
    // the defaults.
    const int cam = static_cast<int>(Number("camera_create_view", {Real(0), Real(0), Real(640), Real(480)}));
    EXPECT_EQ(Number("camera_get_view_speed_x", {Real(cam)}), -1);
    EXPECT_EQ(Number("camera_get_view_speed_y", {Real(cam)}), -1);
    EXPECT_EQ(Number("camera_get_view_border_x", {Real(cam)}), 0);
    EXPECT_EQ(Number("camera_get_view_target", {Real(cam)}), -1);
    EXPECT_EQ(Number("camera_get_view_angle", {Real(cam)}), 0);
    // A clean view means that creating the camera already built its matrices, with no Update
    // needed.
    EXPECT_FALSE(g_CameraManager.GetCamera(cam)->IsViewDirty());
    // With a target as sixth argument and speed left at -1 it follows at once.
    CInstance* target = CInstance::Create(900, 700, 100009, 0, false);
    target->instFlags &= ~INSTANCE_BBOX_DIRTY;
    // The camera is given only the id 100009, so the instance has to be in the map under that id
    // before Update looks for it.
    Instance_Map().Insert(100009, target);
    const int follower = static_cast<int>(
        Number("camera_create_view", {Real(0), Real(0), Real(200), Real(100), Real(0), Real(100009)}));
    // A single Update is enough: a speed of -1 sets no limit, so the view covers the whole
    // distance in one step.
    g_CameraManager.GetCamera(follower)->Update();
    // With no border the view moves just far enough to have the target on its right edge: 900 -
    // 200 = 700. The middle term is zero. In y the same rule gives 700 - 100 = 600 below.
    EXPECT_EQ(Number("camera_get_view_x", {Real(follower)}), 900 - 32 * 0 - 200);
    EXPECT_EQ(Number("camera_get_view_y", {Real(follower)}), 600);
}

TEST_F(CameraBuiltinsTest, MatricesSetAndReadBack) {
    const int cam = g_CameraManager.CreateCamera()->id;
    // A new camera's projection is the identity; read back it is flipped in y.
    std::vector<double> identityFlipped(16, 0.0);
    // Entries 0, 5, 10 and 15 are the diagonal of the 4x4 matrix, and entry 5 scales y.
    identityFlipped[0] = identityFlipped[10] = identityFlipped[15] = 1;
    identityFlipped[5] = -1;
    EXPECT_EQ(Matrix("camera_get_proj_mat", cam), identityFlipped);
    // Storing what was read back flips it once more.
    std::vector<RValue> flipped;
    for (double d : identityFlipped) flipped.push_back(Real(d));
    EXPECT_EQ(Call("camera_set_proj_mat", {Real(cam), Arr(flipped)}), "");
    // The -1 that was put in comes back as 1. One set and get changes the sign of y, so copying a
    // projection from one camera to another through these two built-ins doesn't preserve it.
    EXPECT_EQ(Matrix("camera_get_proj_mat", cam)[5], 1);

    // A stored view matrix is returned as stored until the position changes.
    std::vector<RValue> m;
    for (int k = 0; k < 16; ++k) m.push_back(Real(k == 0 || k == 5 || k == 10 || k == 15 ? 1 : 0));
    // Entry 12 holds the x translation. No position of this camera gives -50, so reading it back
    // shows that the matrix was kept and not computed.
    m[12] = Real(-50);
    EXPECT_EQ(Call("camera_set_view_mat", {Real(cam), Arr(m)}), "");
    EXPECT_EQ(Matrix("camera_get_view_mat", cam)[12], -50);
    // The size has to be known for the centre: 300 + 100 / 2 = 350 in x and 0 + 100 / 2 = 50 in y.
    // The translations expected below are these with the sign turned.
    EXPECT_EQ(Call("camera_set_view_size", {Real(cam), Real(100), Real(100)}), "");
    EXPECT_EQ(Call("camera_set_view_pos", {Real(cam), Real(300), Real(0)}), "");
    const std::vector<double> rebuilt = Matrix("camera_get_view_mat", cam);
    // Stops the test here if no full matrix came back, because the next checks index into it.
    ASSERT_EQ(rebuilt.size(), 16u);
    EXPECT_NEAR(rebuilt[12], -350, 1e-3);  // rebuilt about the new centre (350, 50)
    EXPECT_NEAR(rebuilt[13], -50, 1e-3);

    // The array checks.
    EXPECT_EQ(Call("camera_set_view_mat", {Real(cam), Real(3)}),
              "camera_set_view_mat() - array invalid (has it been created properly?)");
    // Two reals in a proper array pass the array check and fail on the length, which has a message
    // of its own.
    EXPECT_EQ(Call("camera_set_proj_mat", {Real(cam), Arr({Real(1), Real(2)})}),
              "camera_set_proj_mat() - must be 16 entries in array");
}

TEST_F(CameraBuiltinsTest, DefaultActiveAndDestroyedCameras) {
    const int def = Room_InitDefaultCamera();
    EXPECT_EQ(Number("camera_get_default", {}), def);
    // An id that names no camera leaves the default as it was and writes no result.
    EXPECT_EQ(Call("camera_set_default", {Real(55)}), "");
    EXPECT_EQ(RValue_Kind(&result_), VALUE_UNDEFINED);
    EXPECT_EQ(Number("camera_get_default", {}), def);
    // Having a default camera doesn't make it active. It becomes active once
    // Room_SetDefaultCameraView has applied it below.
    EXPECT_EQ(Number("camera_get_active", {}), -1);
    Room_SetDefaultCameraView(0, 0, 320, 240, 0);
    EXPECT_EQ(Number("camera_get_active", {}), def);

    // After destroying a view's camera the view still names the old id.
    Variable_InitBuiltIns();
    Variable_RegisterGlobalBuiltIns();
    // The destructor frees the built-in variables when the test body ends, which is before
    // TearDown takes the running room away.
    struct Free {
        ~Free() { Variable_FreeBuiltIns(); }
    } freeVariables;
    const int cam = g_CameraManager.CreateCamera()->id;
    // Written straight into the room's view, so the check after the destroy compares against a
    // value that no built-in has touched.
    room.views[2].camera = cam;
    EXPECT_EQ(Call("camera_destroy", {Real(cam)}), "");
    EXPECT_EQ(g_CameraManager.GetCamera(cam), nullptr);
    EXPECT_EQ(Number("view_get_camera", {Real(2)}), cam);
    // An id naming no camera is ignored silently.
    EXPECT_EQ(Call("camera_destroy", {Real(cam)}), "");
    EXPECT_EQ(Call("camera_apply", {Real(cam)}), "");
    // This -1 was written by camera_apply, since Call had reset the result. camera_set_default,
    // given an unknown id above, leaves it undefined instead.
    EXPECT_EQ(result_.val, -1);
}

TEST_F(CameraBuiltinsTest, ScriptSlotsReadBackWhatWasStored) {
    const int cam = g_CameraManager.CreateCamera()->id;
    // -1 stands for an empty script slot.
    EXPECT_EQ(Number("camera_get_update_script", {Real(cam)}), -1);
    EXPECT_EQ(Call("camera_set_begin_script", {Real(cam), Real(4)}), "");
    EXPECT_EQ(Number("camera_get_begin_script", {Real(cam)}), 4);
    EXPECT_EQ(Call("camera_set_end_script", {Real(cam), Str("x")}), "camera_set_end_script :: invalid script reference");
    // The refused string left the slot empty; it was not stored and then reported.
    EXPECT_EQ(Number("camera_get_end_script", {Real(cam)}), -1);
}

}  // namespace
