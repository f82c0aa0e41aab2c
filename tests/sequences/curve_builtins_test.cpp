/*
 * Calls the animation-curve built-ins by name and checks their results, their exact error texts
 * and what they do to the curve objects. Call returns the error text, empty on success, and leaves
 * the function's value in result, so each check of result refers to the latest Call. Properties go
 * through the Get and Set helpers, which use the property objects on the prototype as a script
 * would. The long test is one sequence: its curve 0, channel and two points are built up step by
 * step, and later checks depend on earlier ones.
 */
#include <set>

#include "gfx/resource_builtins.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "sequences/curve_builtins.h"
#include "sequences/sequence_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Object;
using script_test::Real;
using script_test::Str;

// Hands the curve built-ins to the base fixture for registration and adds property access. Get and
// Set return the error text, empty on success; without an index they address the property as a
// whole.
class CurveBuiltins : public SequenceBuiltinTest {
protected:
    CurveBuiltins() : SequenceBuiltinTest(AnimCurve_ProvideBuiltins) {}
    // A property of an object's class read or written through its prototype, as scripts do.
    std::string Get(TWObjectBase* obj, const char* name, RValue* out, int index = ARRAY_INDEX_NO_INDEX)
    {
        // The entry found by name holds the property object itself, in pObj; the instance is
        // passed separately to the getter.
        RValue* p = obj->prototype->FindVarByName(name);
        EXPECT_NE(p, nullptr) << name;
        return ErrorOf([&] { Property_Get(p->pObj, out, obj, index); });
    }
    std::string Set(TWObjectBase* obj, const char* name, RValue value, int index = ARRAY_INDEX_NO_INDEX)
    {
        RValue* p = obj->prototype->FindVarByName(name);
        EXPECT_NE(p, nullptr) << name;
        std::string e = ErrorOf([&] { Property_Set(p->pObj, &value, obj, index); });
        // Set owns the value it is given. ErrorOf has already turned a failure into text, so the
        // value is freed on both paths and callers can pass a newly built array directly.
        RValue_Free(&value);
        return e;
    }
};

TEST_F(CurveBuiltins, RegisteredInLayerModeOnlyWithTheirCounts)
{
    // The rows are in registration order, which the loop below relies on.
    const std::pair<const char*, int> rows[] = {
        {"animcurve_get", 1},    {"animcurve_get_channel", 2}, {"animcurve_get_channel_index", 2},
        {"animcurve_channel_evaluate", 2}, {"animcurve_create", 0}, {"animcurve_destroy", 1},
        {"animcurve_exists", 1}, {"animcurve_channel_new", 0}, {"animcurve_point_new", 0},
    };
    int previous = -1;
    for (auto [name, argc] : rows) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(name, &index)) << name;
        EXPECT_EQ(Code_Function_GetArgCount(index), argc) << name;
        // Indices must rise from row to row, so moving a function within the registration fails
        // here even if its name and count are right.
        EXPECT_GT(index, previous) << name;
        previous = index;
    }
    // The registry is emptied before registering again; otherwise the entries from layer mode
    // would still be found.
    g_LayersMode = false;
    Code_Function_Free();
    Resource_RegisterFunctions();
    int index = -1;
    for (auto [name, argc] : rows) EXPECT_FALSE(Code_Function_Find(name, &index)) << name;
}

TEST_F(CurveBuiltins, ErrorTexts)
{
    // A valid object of the wrong class: it gets past a check for an object but must be refused as
    // a curve.
    auto* channel = new CAnimCurveChannel();
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::string error;
        // What result holds after the failure: -1 for most functions, 0 for
        // animcurve_channel_evaluate.
        double preset;
    };
    std::vector<Case> cases;
    cases.push_back({"animcurve_get", {}, "animcurve_get() - requires a curve ID", -1});
    cases.push_back({"animcurve_get", {Object(channel)}, "animcurve_get() - specified curve not valid", -1});
    cases.push_back({"animcurve_get", {Real(40)}, "animcurve_get() - specified curve not valid", -1});
    cases.push_back({"animcurve_exists", {}, "animcurve_exists() - requires an animcurve ID or struct", -1});
    cases.push_back({"animcurve_destroy", {}, "animcurve_destroy() - requires a curve ID or object", -1});
    cases.push_back({"animcurve_destroy", {Real(9)}, "animcurve_destroy() - specified curve not valid", -1});
    cases.push_back({"animcurve_get_channel", {Real(0)}, "animcurve_get_channel() - wrong number of arguments", -1});
    cases.push_back({"animcurve_get_channel", {Object(channel), Real(0)},
                     "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)", -1});
    cases.push_back({"animcurve_get_channel_index", {Real(0)}, "animcurve_get_channel_index() - wrong number of arguments", -1});
    // The prefix is not always the name of the function called: here the lookup of curve 50
    // reports as animcurve_get. The evaluate texts below also spell their prefix differently from
    // the registered name.
    cases.push_back({"animcurve_get_channel_index", {Real(50), Str("x")}, "animcurve_get() - specified curve not valid", -1});
    cases.push_back({"animcurve_channel_evaluate", {Real(0)}, "animcurvechannel_evaluate() - wrong number of arguments", 0});
    cases.push_back({"animcurve_channel_evaluate", {Real(0), Real(0)},
                     "animcurvechannel_evaluate() - first parameter is not valid animation curve channel", 0});
    for (Case& c : cases) {
        const std::string name = c.name;
        EXPECT_EQ(Call(c.name, std::move(c.args)), c.error) << name;
        EXPECT_EQ(result.val, c.preset) << name;
    }
}

TEST_F(CurveBuiltins, CurvesAndChannels)
{
    CAnimCurve* ide = g_AnimCurveManager.NewCurve();
    // Marks the curve as loaded with the game, which makes animcurve_destroy refuse it; it keeps
    // index 0 for the rest of the test.
    ide->fromGameData = 1;
    EXPECT_EQ(Call("animcurve_destroy", {Real(0)}), "animcurve_destroy() - can't delete a curve created in the IDE");
    EXPECT_TRUE(g_AnimCurveManager.Contains(ide));

    ASSERT_EQ(Call("animcurve_create", {}), "");
    auto* made = static_cast<CAnimCurve*>(result.pObj);
    EXPECT_EQ(made->index, 1);
    EXPECT_EQ(Call("animcurve_exists", {Object(made)}), "");
    EXPECT_EQ(result.val, 1);
    EXPECT_EQ(Call("animcurve_destroy", {Object(made)}), "");
    EXPECT_EQ(Call("animcurve_exists", {Object(made)}), "");
    EXPECT_EQ(result.val, 0);
    EXPECT_EQ(Call("animcurve_exists", {Real(1000)}), "");
    EXPECT_EQ(result.val, 0);
    ASSERT_EQ(Call("animcurve_create", {}), "");
    // The lowest free slot is reused: index 1 again, not 2.
    EXPECT_EQ(static_cast<CAnimCurve*>(result.pObj)->index, 1);  // the freed slot again

    // Channels and points made by script, put in place through the properties.
    ASSERT_EQ(Call("animcurve_channel_new", {}), "");
    auto* ch = static_cast<CAnimCurveChannel*>(result.pObj);
    EXPECT_EQ(ch->type, 0);
    EXPECT_EQ(ch->iterations, 16);
    std::vector<CCurvePoint*> pts;
    // Point 0 keeps its defaults; only point 1 gets a position and a value.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Call("animcurve_point_new", {}), "");
        pts.push_back(static_cast<CCurvePoint*>(result.pObj));
    }
    EXPECT_EQ(Set(pts[1], "posx", Real(1)), "");
    EXPECT_EQ(Set(pts[1], "value", Real(8)), "");
    EXPECT_EQ(Set(ch, "points", script_test::Arr({Object(pts[0]), Object(pts[1])})), "");
    EXPECT_EQ(Set(ch, "name", Str("ramp")), "");
    EXPECT_EQ(Set(ide, "channels", script_test::Arr({Object(ch)})), "");
    EXPECT_EQ(Call("animcurve_get_channel", {Real(0), Str("ramp")}), "");
    EXPECT_EQ(result.pObj, ch);
    EXPECT_EQ(Call("animcurve_get_channel", {Real(0), Str("none")}), "");
    // An unknown name is an ordinary answer of -1, while an index out of range, below, is an
    // error.
    EXPECT_EQ(result.val, -1);
    EXPECT_EQ(Call("animcurve_get_channel", {Real(0), Real(3)}), "animcurve_get_channel() - specified channel index out of range");
    EXPECT_EQ(Call("animcurve_get_channel", {Real(77), Real(0)}), "");  // a number naming no curve
    EXPECT_EQ(result.val, -1);
    EXPECT_EQ(Call("animcurve_get_channel_index", {Object(ide), Str("ramp")}), "");
    EXPECT_EQ(result.val, 0);
    // This function accepts just a name; a number is refused even though channel 0 exists.
    EXPECT_EQ(Call("animcurve_get_channel_index", {Object(ide), Real(0)}),
              "animcurve_get_channel() - second parameter must be channel name");
    EXPECT_EQ(Call("animcurve_channel_evaluate", {Object(ch), Real(0.25)}), "");
    // On the straight line from (0, 0) to (1, 8), position 0.25 gives 8 * 0.25 = 2.
    EXPECT_FLOAT_EQ(result.val, 2);
    EXPECT_EQ(Set(pts[1], "value", Real(4)), "");
    EXPECT_EQ(Call("animcurve_channel_evaluate", {Object(ch), Real(0.25)}), "");
    // The change to point 1 must reach the channel that holds it: 4 * 0.25 = 1. Samples kept from
    // the earlier evaluation would still give 2.
    EXPECT_FLOAT_EQ(result.val, 1);
    EXPECT_EQ(Set(ch, "type", Real(2)), "");
    // Changing the type drops the samples at once; they are built again by the next evaluation,
    // not by the setter.
    EXPECT_EQ(ch->sampleCount, 0);
    EXPECT_EQ(Call("animcurve_channel_evaluate", {Object(ch), Real(0.5)}), "");
    EXPECT_EQ(ch->sampleCount, 33);

    RValue got = script_test::Undefined();
    EXPECT_EQ(Get(ide, "channels", &got), "");
    ASSERT_EQ(RValue_Kind(&got), VALUE_ARRAY);
    EXPECT_EQ(got.pArray->length, 1);
    RValue_Free(&got);
    got = script_test::Undefined();
    EXPECT_EQ(Get(ch, "points", &got, 1), "");
    // An indexed read gives the very object that was stored, not a copy.
    EXPECT_EQ(got.pObj, pts[1]);
    EXPECT_EQ(Get(ch, "points", &got, 5), "Trying to access entry 5 in an array with 2 elements");
    EXPECT_EQ(Get(ch, "type", &got, 0), "trying to index a property which is not an array");
    // An indexed write is refused even for an index that exists; points can only be replaced as a
    // whole array.
    EXPECT_EQ(Set(ch, "points", script_test::Arr({Object(pts[0])}), 0),
              "Can't currently set an individual element of the points property");
    // Entry 0 is a valid point and entry 1 is not, so the count check below shows that a bad entry
    // prevents the whole replacement, not just its own part.
    EXPECT_EQ(Set(ch, "points", script_test::Arr({Object(pts[0]), Real(3)})),
              "Entry 1 in array passed to points property is not a point");
    EXPECT_EQ(Set(ide, "channels", script_test::Arr({Object(pts[0])})),
              "Entry 0 in array passed to channels property is not an animation curve channel");
    EXPECT_EQ(ch->pointCount, 2);  // nothing changed
    EXPECT_EQ(Set(ch, "points", Real(3)), "");  // not an array: ignored
    EXPECT_EQ(ch->pointCount, 2);
    EXPECT_EQ(Get(pts[1], "value", &got), "");
    EXPECT_EQ(got.val, 4);
    RValue_Free(&got);
}

}  // namespace
