// Effect objects over a null GPU device: raw parameter values turned into members, the
// effects of a room's fx layers stepped once a frame however many layers share them (hidden
// and disabled layers not at all), named methods called on the layers, the temporary-surface
// pool's reuse and its sweep by frame stamps, and effects created by name from descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "../core/console_capture.h"
#include "layers/effect_builtins.h"
#include "layers/effect_descriptions.h"
#include "layers/effect_instances.h"
#include "layers/filter_host.h"
#include "gfx/gpu_state.h"
#include "gfx/surfaces.h"
#include "layers/layer_builtins.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "layers/room_layers.h"
#include "room_draw_fixture.h"
#include "script/gc.h"
#include "script/script_fixture.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/script_array.h"
#include "world/room.h"
#include "world/room_list.h"

namespace effectinstancestest {
namespace {

using pwtest::RoomDef;
using pwtest::RoomLayerDef;

std::vector<std::string>* g_record = nullptr;

// A value as its kind and number: r reals, i 32-bit integers, u undefined, arrays in brackets.
std::string Describe(const RValue* v) {
    char text[64];
    switch (RValue_Kind(v)) {
        case VALUE_REAL: std::snprintf(text, sizeof text, "r%g", v->val); return text;
        case VALUE_INT32: return "i" + std::to_string(v->v32);
        case VALUE_UNDEFINED: return "u";
        case VALUE_ARRAY: {
            std::string out = "[";
            for (int i = 0; v->pArray && i < v->pArray->length; ++i)
                out += (i ? " " : "") + Describe(&v->pArray->elements[i]);
            return out + "]";
        }
        default: return "?" + std::to_string(RValue_Kind(v));
    }
}

// A plain host whose methods record "<method> <host tag>".
void Record(CInstance* self, const char* method) {
    TWObjectBase* host = reinterpret_cast<TWObjectBase*>(self);
    RValue* tag = Struct_FindMember(host, "tag");
    g_record->push_back(std::string(method) + " " + std::to_string(tag ? RValue_ToInt32(tag) : -1));
}
// What a step method does after recording itself (once; empty: nothing).
std::function<void()> g_onStep;
void F_Step(RValue&, CInstance* self, CInstance*, int, RValue*) {
    Record(self, "step");
    if (g_onStep) std::exchange(g_onStep, nullptr)();
}
void F_RoomStart(RValue&, CInstance* self, CInstance*, int, RValue*) { Record(self, "room_start"); }

class EffectInstancesTest : public roomdrawtest::RoomDrawTest {
protected:
    void SetUp() override {
        RoomDrawTest::SetUp();
        EffectsManager_FreeDescriptions();
        g_record = &record;
    }
    void TearDown() override {
        for (TWObjectBase* o : rooted) GC_RemoveRoot(o);
        rooted.clear();
        EffectsManager_Reset();
        EffectsManager_FreeDescriptions();
        g_record = nullptr;
        g_onStep = nullptr;
        RoomDrawTest::TearDown();
    }
    // A rooted effect over a plain host tagged `tag` with "step" and "room_start" methods.
    EffectInstance* Recording(int tag) {
        TWObjectBase* host = JS_NewPlainObject();
        GC_AddRoot(host);
        TWObjectBase::AddInt(host, "tag", tag, 0);
        TWObjectBase::AddObject(host, "step", JS_CreateBuiltinFunction(F_Step, 0, false), 0);
        TWObjectBase::AddObject(host, "room_start", JS_CreateBuiltinFunction(F_RoomStart, 0, false), 0);
        auto* fx = new EffectInstance(host, nullptr);
        GC_AddRoot(fx);
        GC_RemoveRoot(host);
        rooted.push_back(fx);
        return fx;
    }
    static void Attach(CLayer* layer, EffectInstance* fx) {
        RValue v;
        v.pObj = fx;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        layer->SetEffect(&v);
        g_RunRoom->AddFXLayer(layer->id);
    }
    // A running layer-mode room with instance layers 1..4.
    void StartRoom() {
        RoomDef room;
        room.flags = 2u << 16;
        for (int id = 1; id <= 4; ++id) {
            RoomLayerDef l;
            l.name = "L" + std::to_string(id);
            l.id = id;
            l.depth = id * 10;
            room.layers.push_back(l);
        }
        g_LayersMode = true;
        Play(room, {});
        ASSERT_NE(g_RunRoom, nullptr);
    }
    std::vector<std::string> record;
    std::vector<TWObjectBase*> rooted;
};

TEST_F(EffectInstancesTest, RawValuesBecomeMembersOfTheirType) {
    EffectInstance* fx = Recording(0);
    const float floats[3] = {1.5f, -2, 0.25f};
    const int32_t ints[2] = {7, -9};
    const uint8_t bools[2] = {0, 3};
    const char* texts[2] = {"no_such_sprite", nullptr};
    struct Case {
        const char* name;
        int type, count;
        const void* values;
        std::string expected;  // the member's text
    };
    const Case cases[] = {
        {"f3", 1, 3, floats, "[r1.5 r-2 r0.25]"},
        {"f1", 1, 1, floats, "r1.5"},
        {"f0", 1, 0, floats, "r1.5"},
        {"i2", 2, 2, ints, "[i7 i-9]"},
        {"i1", 2, 1, ints + 1, "i-9"},
        {"b2", 3, 2, bools, "[i0 i1]"},
        {"s2", 4, 2, texts, "[i-1 i-1]"},
        {"u1", 0, 1, floats, "u"},
        {"u2", 9, 2, floats, "[u u]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx->SetParameterValues(c.name, c.type, c.count, c.values);
        RValue* member = fx->GetMember(c.name);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(Describe(member), c.expected);
    }
    // Nothing happens without a name or values.
    fx->SetParameterValues(nullptr, 1, 1, floats);
    fx->SetParameterValues("none", 1, 1, nullptr);
    EXPECT_EQ(fx->GetMember("none"), nullptr);
}

TEST_F(EffectInstancesTest, ASharedEffectIsSteppedOncePerFrameAndHiddenOrDisabledLayersNotAtAll) {
    StartRoom();
    EffectInstance* shared = Recording(1);
    EffectInstance* hidden = Recording(2);
    EffectInstance* disabled = Recording(3);
    Attach(Layer_FindById(g_RunRoom, 1), shared);
    Attach(Layer_FindById(g_RunRoom, 2), shared);
    Attach(Layer_FindById(g_RunRoom, 3), hidden);
    Attach(Layer_FindById(g_RunRoom, 4), disabled);
    Layer_FindById(g_RunRoom, 3)->visible = 0;
    Layer_FindById(g_RunRoom, 4)->fxEnabled = 0;
    EXPECT_EQ(Layer_FindById(g_RunRoom, 4)->fxActive, 1);
    record.clear();
    EffectsManager_StepEffects(nullptr);
    EffectsManager_StepEffects(g_RunRoom);
    EXPECT_EQ(record, (std::vector<std::string>{"step 1", "step 1"}));
    // fxActive follows fxEnabled when the step runs.
    EXPECT_EQ(Layer_FindById(g_RunRoom, 4)->fxActive, 0);
    Layer_FindById(g_RunRoom, 3)->visible = 1;
    Layer_FindById(g_RunRoom, 4)->fxEnabled = 1;
    record.clear();
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(record, (std::vector<std::string>{"step 1", "step 2", "step 3"}));
    // Named methods go to every fx layer's effect (shared ones once per layer); hidden layers
    // are left out only when asked.
    Layer_FindById(g_RunRoom, 3)->visible = 0;
    record.clear();
    Effect_CallMethodOnLayers("room_start", nullptr, true);
    EXPECT_EQ(record, (std::vector<std::string>{"room_start 1", "room_start 1", "room_start 3"}));
    record.clear();
    Effect_CallMethodOnLayers("room_start", g_RunRoom, false);
    EXPECT_EQ(record.size(), 4u);
    // A method the host lacks is not called; a value that is no effect has no host.
    Effect_CallMethodOnLayers("no_such_method", nullptr, false);
    RValue number;
    RValue_SetReal(&number, 3);
    EXPECT_EQ(Effect_GetStruct(&number), nullptr);
    EXPECT_FALSE(RValue_IsEffect(&number));
}

// The step finds its layers once and keeps them; a step method that destroys a layer and makes
// another (which takes the destroyed layer's record from the pool) has the rest of that frame
// walked by id: the destroyed layer is not stepped, the new one from the next frame on.
TEST_F(EffectInstancesTest, AStepThatDestroysALayerLeavesItUnsteppedAndANewLayerIsSteppedNextFrame) {
    StartRoom();
    EffectInstance* made = Recording(5);
    for (int id = 1; id <= 4; ++id) Attach(Layer_FindById(g_RunRoom, id), Recording(id));
    record.clear();
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(record, (std::vector<std::string>{"step 1", "step 2", "step 3", "step 4"}));
    CLayer* doomed = Layer_FindById(g_RunRoom, 3);
    CLayer* fresh = nullptr;
    g_onStep = [&] {
        Layer_Destroy(g_RunRoom, 3);
        fresh = Layer_Create(g_RunRoom, 35, "fresh");
        Attach(fresh, made);
    };
    record.clear();
    EffectsManager_StepEffects(nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh, doomed) << "the pool did not hand the record back: the test proves less";
    EXPECT_EQ(record, (std::vector<std::string>{"step 1", "step 2", "step 4"}));
    record.clear();
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(record, (std::vector<std::string>{"step 1", "step 2", "step 4", "step 5"}));
    // A layer whose effect a step clears is passed over in that frame already.
    g_onStep = [&] {
        RValue undefined;
        RValue_SetUndefined(&undefined);
        Layer_FindById(g_RunRoom, 2)->SetEffect(&undefined);
    };
    record.clear();
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(record, (std::vector<std::string>{"step 1", "step 4", "step 5"}));
}

TEST_F(EffectInstancesTest, ThePoolReusesReleasedSurfacesAndSweepsThemByFrameStamp) {
    const int a = EffectsManager_AcquireTempSurface(64, 32);
    ASSERT_GE(a, 0);
    // A surface in use is not handed out again; another size gets its own.
    const int b = EffectsManager_AcquireTempSurface(64, 32);
    const int c = EffectsManager_AcquireTempSurface(32, 32);
    EXPECT_NE(a, b);
    EXPECT_NE(c, a);
    EffectsManager_ReleaseTempSurface(b);
    EffectsManager_ReleaseTempSurface(c);
    // Two passes of the same size in one frame share the released surface.
    EXPECT_EQ(EffectsManager_AcquireTempSurface(64, 32), b);
    EffectsManager_ReleaseTempSurface(b);
    EXPECT_EQ(EffectsManager_AcquireTempSurface(64, 32), b);
    EffectsManager_ReleaseTempSurface(b);
    EXPECT_EQ(EffectsManager_PoolCount(), 3);
    EXPECT_EQ(EffectsManager_PoolInUse(), 1);
    // Released while frame F draws (after its step): kept by the steps of F + 1 and F + 2,
    // freed by F + 3's.
    EffectsManager_StepEffects(nullptr);
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(EffectsManager_PoolCount(), 3);
    EXPECT_TRUE(Surface_Exists(b));
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(EffectsManager_PoolCount(), 1);
    EXPECT_FALSE(Surface_Exists(b));
    EXPECT_FALSE(Surface_Exists(c));
    // The surface in use stays, however long; a record whose surface went is dropped.
    EXPECT_TRUE(Surface_Exists(a));
    {
        ConsoleCapture capture(g_ErrorConsole);
        EffectsManager_ReleaseTempSurface(a);
        EffectsManager_ReleaseTempSurface(a);
        EXPECT_NE(capture.Text().find("not in use"), std::string::npos);
    }
    Surface_Free(a, true);
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(EffectsManager_PoolCount(), 0);
}

// A single-layer pass whose temporary surface cannot become the target gives it back,
// pushes neither state nor target, and its LayerEnd then leaves the outer surface alone (it
// must not fall into the whole-target pass): both stacks stay balanced.
TEST_F(EffectInstancesTest, ASingleLayerPassThatCannotTakeItsSurfacePushesNothingAndEndsWithNothing) {
    auto* host = new FilterHost(nullptr, nullptr);
    GC_AddRoot(host);
    rooted.push_back(host);
    TWObjectBase::AddInt(host, "pwAffectsSingleLayerOnly", 1, 0);
    const EventContext savedEvent = g_EventContext;
    g_EventContext.eventType = 8;
    g_EventContext.eventNumber = 0;
    const int outer = Surface_Create(64, 32, -1);
    ASSERT_GE(outer, 0);
    ASSERT_TRUE(Surface_SetTarget(0, outer));
    // The pool's only surface of that size has lost its texture: it cannot be a target.
    const int broken = EffectsManager_AcquireTempSurface(64, 32);
    ASSERT_GE(broken, 0);
    ASSERT_TRUE(Surface_FreeTextureOnly(broken));
    EffectsManager_ReleaseTempSurface(broken);
    const int targetDepth = Surface_StackDepth(), stateDepth = g_GPUState.StackDepth();
    control.calls.clear();
    host->LayerBegin();
    EXPECT_EQ(host->surface, -1);
    EXPECT_EQ(EffectsManager_PoolInUse(), 0);
    EXPECT_EQ(Surface_StackDepth(), targetDepth);
    EXPECT_EQ(g_GPUState.StackDepth(), stateDepth);
    host->LayerEnd();
    EXPECT_EQ(Surface_GetTarget(), outer);
    EXPECT_EQ(Surface_StackDepth(), targetDepth);
    EXPECT_EQ(g_GPUState.StackDepth(), stateDepth);
    EXPECT_EQ(EffectsManager_PoolInUse(), 0);
    EXPECT_EQ(EffectsManager_PoolCount(), 1);
    for (const std::string& c : control.calls) EXPECT_NE(c.rfind("Draw ", 0), 0u) << c;
    // With a surface it can use, the same pass pushes both and its end pops both.
    Surface_Free(broken, true);
    host->LayerBegin();
    EXPECT_NE(host->surface, -1);
    EXPECT_EQ(Surface_StackDepth(), targetDepth + 1);
    EXPECT_EQ(g_GPUState.StackDepth(), stateDepth + 1);
    host->LayerEnd();
    EXPECT_EQ(host->surface, -1);
    EXPECT_EQ(Surface_GetTarget(), outer);
    EXPECT_EQ(Surface_StackDepth(), targetDepth);
    EXPECT_EQ(g_GPUState.StackDepth(), stateDepth);
    EXPECT_EQ(EffectsManager_PoolInUse(), 0);
    Surface_ResetTarget();
    g_EventContext = savedEvent;
    Surface_Free(outer, true);
}

TEST_F(EffectInstancesTest, EffectsAreMadeByNameOnlyWhenTheirScriptOrShaderExists) {
    StartRoom();
    // Type 1 without the shader, type 2 without the script, type 0: no effect.
    EffectsManager_AddDescription("zero", std::make_unique<EffectDescription>());
    for (const char* name : {"filter_missing", "effect_missing", "zero"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(EffectsManager_CreateEffect(name), nullptr);
    }
    EXPECT_EQ(EffectsManager_CreateEffect(nullptr), nullptr);
    // A layer named for an effect that cannot be made keeps no effect and joins no list.
    CLayer* l = Layer_FindById(g_RunRoom, 1);
    Layer_Rename(l, "filter_missing");
    EffectsManager_CreateLayerEffect(g_RunRoom, l);
    EXPECT_EQ(RValue_Kind(&l->fx), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_TRUE(g_RunRoom->fxLayers.empty());
    EXPECT_NE(EffectsManager_StoredDescription("_filter_missing"), nullptr);
}

RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}
RValue Text(const char* t) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, t);
    return v;
}
RValue Object(TWObjectBase* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

class EffectBuiltinsTest : public EffectInstancesTest {
protected:
    void SetUp() override {
        EffectInstancesTest::SetUp();
        RValue_SetUndefined(&result);
        auto d = std::make_unique<EffectDescription>();
        EffectDescription_Parse(d.get(), R"({"name": "fx_t", "type": "filter", "parameters": [
            {"name": "a", "type": "float"}, {"name": "b", "type": "int"}]})");
        description = d.get();
        EffectsManager_AddDescription("fx_t", std::move(d));
    }
    void TearDown() override {
        RValue_Free(&result);
        EffectInstancesTest::TearDown();
    }
    // An effect of the description over a plain host (no shader needed).
    EffectInstance* Effect() {
        EffectInstance* fx = Recording(0);
        fx->description = description;
        return fx;
    }
    // Calls the built-in with the arguments; the error it raises ("" for none).
    std::string Call(TRoutine fn, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        const std::string error = script_test::ErrorOf(
            [&] { fn(result, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data()); });
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    double Number() { return RValue_Kind(&result) == VALUE_REAL ? result.val : -12345; }
    // A built-in called with its arguments, the error text it must raise and the number it
    // must give.
    struct ErrorCase {
        TRoutine fn;
        std::vector<RValue> args;
        const char* text;
        double result;
    };
    template <size_t N>
    void ExpectErrors(const ErrorCase (&cases)[N]) {
        for (const ErrorCase& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(Call(c.fn, c.args), c.text);
            EXPECT_EQ(Number(), c.result);
        }
    }
    RValue result;
    EffectDescription* description = nullptr;
};

TEST_F(EffectBuiltinsTest, ArgumentErrorsHaveTheirTexts) {
    EffectInstance* fx = Effect();
    const ErrorCase cases[] = {
        {F_FxCreate, {}, "fx_create() - wrong number of arguments", -1},
        {F_FxGetName, {}, "fx_get_name() - wrong number of arguments", -1},
        {F_FxGetName, {Real(3)}, "fx_get_name() - parameter should be an FX object", -1},
        {F_FxGetParameterNames, {Real(1), Real(2)}, "fx_get_parameter_names() - wrong number of arguments", -1},
        {F_FxGetParameterNames, {Text("fx")}, "fx_get_parameter_names() - parameter should be an FX object", -1},
        {F_FxGetParameter, {Object(fx)}, "fx_get_parameter() - wrong number of arguments", -1},
        {F_FxGetParameter, {Real(3), Text("a")}, "fx_get_parameter() - first parameter should be an FX object", -1},
        {F_FxGetParameters, {}, "fx_get_parameters() - wrong number of arguments", -1},
        {F_FxGetParameters, {Real(3)}, "fx_get_parameters() - parameter should be an FX object", -1},
        {F_FxGetSingleLayer, {}, "fx_get_single_layer() - wrong number of arguments", 0},
        {F_FxGetSingleLayer, {Real(3)}, "fx_get_single_layer() - parameter should be an FX object", 0},
        {F_FxSetParameter, {Object(fx), Text("a")}, "fx_set_parameter() - wrong number of arguments", -1},
        {F_FxSetParameter, {Real(3), Text("a"), Real(1)}, "fx_set_parameter() - first parameter should be an FX object", -1},
        {F_FxSetParameters, {Object(fx)}, "fx_set_parameters() - wrong number of arguments", -1},
        {F_FxSetParameters, {Real(3), Object(fx)}, "fx_set_parameters() - first parameter should be an FX object", -1},
        {F_FxSetParameters, {Object(fx), Real(3)}, "fx_set_parameters() - second parameter should be a parameter struct", -1},
        {F_FxSetSingleLayer, {Object(fx)}, "fx_set_single_layer() - wrong number of arguments", -1},
        {F_FxSetSingleLayer, {Real(3), Real(1)}, "fx_set_single_layer() - first parameter should be an FX object", -1},
        {F_LayerSetFx, {Real(1)}, "layer_set_fx() - wrong number of arguments", -1},
        {F_LayerSetFx, {Real(1), Real(3)}, "layer_set_fx() - second parameter should be an FX object", -1},
        {F_LayerGetFx, {}, "layer_get_fx() - wrong number of arguments", -1},
        // This row's count text follows the family's rule: the name, then "() - wrong number
        // of arguments"; too few and too many alike.
        {F_LayerClearFx, {}, "layer_clear_fx() - wrong number of arguments", -1},
        {F_LayerClearFx, {Real(1), Real(2)}, "layer_clear_fx() - wrong number of arguments", -1},
        {F_LayerEnableFx, {Real(1)}, "layer_enable_fx() - wrong number of arguments", -1},
        {F_LayerFxIsEnabled, {}, "layer_fx_is_enabled() - wrong number of arguments", 1},
    };
    ExpectErrors(cases);
}

// Every row's other argument errors: one argument too many, an object that is no effect (a
// plain struct) where an effect must be, a second argument of "fx_set_parameters" that is no
// object, an effect argument checked before the layer is looked for.
TEST_F(EffectBuiltinsTest, TooManyArgumentsAndObjectsThatAreNoEffectHaveTheirTexts) {
    StartRoom();
    EffectInstance* fx = Effect();
    TWObjectBase* plain = JS_NewPlainObject();
    GC_AddRoot(plain);
    const ErrorCase cases[] = {
        {F_FxCreate, {Text("fx_t"), Real(1)}, "fx_create() - wrong number of arguments", -1},
        {F_FxGetName, {Object(fx), Real(1)}, "fx_get_name() - wrong number of arguments", -1},
        {F_FxGetName, {Object(plain)}, "fx_get_name() - parameter should be an FX object", -1},
        {F_FxGetParameterNames, {Object(plain)}, "fx_get_parameter_names() - parameter should be an FX object", -1},
        {F_FxGetParameter, {Object(fx), Text("a"), Real(1)}, "fx_get_parameter() - wrong number of arguments", -1},
        {F_FxGetParameter, {Object(plain), Text("a")}, "fx_get_parameter() - first parameter should be an FX object", -1},
        {F_FxGetParameters, {Object(fx), Real(1)}, "fx_get_parameters() - wrong number of arguments", -1},
        {F_FxGetParameters, {Object(plain)}, "fx_get_parameters() - parameter should be an FX object", -1},
        {F_FxGetSingleLayer, {Object(fx), Real(1)}, "fx_get_single_layer() - wrong number of arguments", 0},
        {F_FxGetSingleLayer, {Object(plain)}, "fx_get_single_layer() - parameter should be an FX object", 0},
        {F_FxSetParameter, {Object(fx)}, "fx_set_parameter() - wrong number of arguments", -1},
        {F_FxSetParameter, {Object(plain), Text("a"), Real(1), Real(2)},
         "fx_set_parameter() - first parameter should be an FX object", -1},
        {F_FxSetParameters, {Object(fx), Object(plain), Real(1)}, "fx_set_parameters() - wrong number of arguments", -1},
        {F_FxSetParameters, {Object(plain), Object(plain)}, "fx_set_parameters() - first parameter should be an FX object",
         -1},
        {F_FxSetParameters, {Object(fx), Text("a")}, "fx_set_parameters() - second parameter should be a parameter struct",
         -1},
        {F_FxSetSingleLayer, {Object(fx), Real(1), Real(1)}, "fx_set_single_layer() - wrong number of arguments", -1},
        {F_FxSetSingleLayer, {Object(plain), Real(1)}, "fx_set_single_layer() - first parameter should be an FX object",
         -1},
        {F_LayerSetFx, {Real(1), Object(fx), Real(1)}, "layer_set_fx() - wrong number of arguments", -1},
        {F_LayerSetFx, {Real(1), Object(plain)}, "layer_set_fx() - second parameter should be an FX object", -1},
        {F_LayerSetFx, {Real(99), Real(3)}, "layer_set_fx() - second parameter should be an FX object", -1},
        {F_LayerGetFx, {Real(1), Real(1)}, "layer_get_fx() - wrong number of arguments", -1},
        {F_LayerEnableFx, {Real(1), Real(0), Real(1)}, "layer_enable_fx() - wrong number of arguments", -1},
        {F_LayerFxIsEnabled, {Real(1), Real(1)}, "layer_fx_is_enabled() - wrong number of arguments", 1},
    };
    ExpectErrors(cases);
    // None of them changed a layer or the effect.
    EXPECT_TRUE(g_RunRoom->fxLayers.empty());
    EXPECT_EQ(Layer_FindById(g_RunRoom, 1)->fxEnabled, 1);
    EXPECT_EQ(fx->GetMember("pwAffectsSingleLayerOnly"), nullptr);
    GC_RemoveRoot(plain);
}

// The results the rows give without an error: layers that are not found (by id or name) are
// passed over, a layer whose fx slot holds no effect has none, an effect without parameters
// has no names and no parameter struct.
TEST_F(EffectBuiltinsTest, MissingLayersAndEffectsWithoutParametersGiveTheirResults) {
    StartRoom();
    EffectInstance* fx = Effect();
    EffectInstance* bare = Recording(7);  // no description
    auto d = std::make_unique<EffectDescription>();
    EffectDescription_Parse(d.get(), R"({"name": "fx_none", "type": "filter"})");
    EffectInstance* none = Recording(8);
    none->description = d.get();
    EffectsManager_AddDescription("fx_none", std::move(d));
    RValue number;
    RValue_SetReal(&number, 5);
    Layer_FindById(g_RunRoom, 3)->SetEffect(&number);
    struct Case {
        const char* name;
        TRoutine fn;
        std::vector<RValue> args;
        double result;
    };
    const Case cases[] = {
        {"layer_set_fx on a missing id", F_LayerSetFx, {Real(99), Object(fx)}, -1},
        {"layer_set_fx on a missing name", F_LayerSetFx, {Text("nope"), Object(fx)}, -1},
        {"layer_get_fx of a missing id", F_LayerGetFx, {Real(99)}, -1},
        {"layer_get_fx of a missing name", F_LayerGetFx, {Text("nope")}, -1},
        {"layer_get_fx of a layer without effect", F_LayerGetFx, {Real(1)}, -1},
        {"layer_get_fx of a layer whose fx slot holds a number", F_LayerGetFx, {Real(3)}, -1},
        {"layer_clear_fx of a missing layer", F_LayerClearFx, {Text("nope")}, -1},
        {"layer_enable_fx of a missing layer", F_LayerEnableFx, {Real(99), Real(0)}, -1},
        {"layer_fx_is_enabled of a missing name", F_LayerFxIsEnabled, {Text("nope")}, 1},
        {"fx_get_parameter_names without parameters", F_FxGetParameterNames, {Object(none)}, -1},
        {"fx_get_parameter_names without description", F_FxGetParameterNames, {Object(bare)}, -1},
        {"fx_get_parameters without parameters", F_FxGetParameters, {Object(none)}, -1},
        {"fx_get_parameters without description", F_FxGetParameters, {Object(bare)}, -1},
        {"fx_get_parameter without parameters", F_FxGetParameter, {Object(none), Text("a")}, -1},
        {"fx_get_single_layer before it is set", F_FxGetSingleLayer, {Object(none)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.fn, c.args), "");
        EXPECT_EQ(Number(), c.result);
    }
    EXPECT_TRUE(g_RunRoom->fxLayers.empty());
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(Layer_FindById(g_RunRoom, id)->fxEnabled, 1) << id;
    // The name of an effect made from no description is empty; a single-layer flag set to 0
    // reads back 0 and its member holds the one value.
    EXPECT_EQ(Call(F_FxGetName, {Object(bare)}), "");
    EXPECT_STREQ(RValue_StringText(&result), "");
    EXPECT_EQ(Call(F_FxGetName, {Object(none)}), "");
    EXPECT_STREQ(RValue_StringText(&result), "fx_none");
    EXPECT_EQ(Call(F_FxSetSingleLayer, {Object(none), Real(0)}), "");
    EXPECT_EQ(Describe(none->GetMember("pwAffectsSingleLayerOnly")), "i0");
    EXPECT_EQ(Call(F_FxGetSingleLayer, {Object(none)}), "");
    EXPECT_EQ(Number(), 0);
}

TEST_F(EffectBuiltinsTest, ParametersAreReadAndWrittenByName) {
    EffectInstance* fx = Effect();
    EXPECT_EQ(Call(F_FxCreate, {Text("no_such_effect")}), "");
    EXPECT_EQ(Number(), -1);
    EXPECT_EQ(Call(F_FxGetName, {Object(fx)}), "");
    EXPECT_STREQ(RValue_StringText(&result), "fx_t");
    EXPECT_EQ(Call(F_FxGetParameterNames, {Object(fx)}), "");
    ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(result.pArray->length, 2);
    EXPECT_STREQ(RValue_StringText(&result.pArray->elements[1]), "b");
    // Four values make an array of four; one array value is stored as that array.
    EXPECT_EQ(Call(F_FxSetParameter, {Object(fx), Text("a"), Real(1), Real(2), Real(3), Real(4)}), "");
    EXPECT_EQ(Describe(fx->GetMember("a")), "[r1 r2 r3 r4]");
    RValue array;
    RValue_SetUndefined(&array);
    RValue_SetRealArray(&array, {5, 6});
    GC_AddRoot(array.pArray);
    EXPECT_EQ(Call(F_FxSetParameter, {Object(fx), Text("a"), array}), "");
    EXPECT_EQ(fx->GetMember("a")->pArray, array.pArray);
    GC_RemoveRoot(array.pArray);
    // A name that is no parameter is neither stored nor read.
    EXPECT_EQ(Call(F_FxSetParameter, {Object(fx), Text("zzz"), Real(1)}), "");
    EXPECT_EQ(fx->GetMember("zzz"), nullptr);
    EXPECT_EQ(Call(F_FxGetParameter, {Object(fx), Text("zzz")}), "");
    EXPECT_EQ(Number(), -1);
    EXPECT_EQ(Call(F_FxSetParameter, {Object(fx), Text("b"), Real(7)}), "");
    EXPECT_EQ(Call(F_FxGetParameter, {Object(fx), Text("b")}), "");
    EXPECT_EQ(Number(), 7);
    // The parameter struct holds copies; a struct's members that are parameters are copied in.
    EXPECT_EQ(Call(F_FxGetParameters, {Object(fx)}), "");
    ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_OBJECT));
    TWObjectBase* params = result.pObj;
    GC_AddRoot(params);
    EXPECT_STREQ(params->className, "EffectParameterObject");
    ASSERT_NE(params->prototype, nullptr);
    EXPECT_STREQ(params->prototype->className, "[[EffectParameterObject]]");
    EXPECT_EQ(Describe(Struct_FindMember(params, "b")), "r7");
    TWObjectBase::AddReal(params, "b", 9, 0);
    TWObjectBase::AddReal(params, "other", 1, 0);
    EXPECT_EQ(Call(F_FxSetParameters, {Object(fx), Object(params)}), "");
    EXPECT_EQ(Describe(fx->GetMember("b")), "r9");
    EXPECT_EQ(fx->GetMember("other"), nullptr);
    GC_RemoveRoot(params);
    // The single-layer switch.
    EXPECT_EQ(Call(F_FxGetSingleLayer, {Object(fx)}), "");
    EXPECT_EQ(Number(), 0);
    EXPECT_EQ(Call(F_FxSetSingleLayer, {Object(fx), Real(1)}), "");
    EXPECT_EQ(Call(F_FxGetSingleLayer, {Object(fx)}), "");
    EXPECT_EQ(Number(), 1);
}

TEST_F(EffectBuiltinsTest, LayersShareEffectsAndKeepTheirListOfFxLayers) {
    StartRoom();
    EffectInstance* fx = Effect();
    EXPECT_EQ(Call(F_LayerSetFx, {Real(1), Object(fx)}), "");
    EXPECT_EQ(Call(F_LayerSetFx, {Text("L2"), Object(fx)}), "");
    EXPECT_EQ(Call(F_LayerSetFx, {Real(2), Object(fx)}), "");
    EXPECT_EQ(Call(F_LayerSetFx, {Real(99), Object(fx)}), "");
    EXPECT_EQ(g_RunRoom->fxLayers, (std::vector<int>{1, 2}));
    // A number as effect changes nothing.
    EXPECT_EQ(Call(F_LayerSetFx, {Real(1), Real(4)}), "layer_set_fx() - second parameter should be an FX object");
    EXPECT_EQ(Call(F_LayerGetFx, {Real(1)}), "");
    ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(result.pObj, fx);
    // Clearing one layer leaves the other's effect in place.
    EXPECT_EQ(Call(F_LayerClearFx, {Real(1)}), "");
    EXPECT_EQ(g_RunRoom->fxLayers, (std::vector<int>{2}));
    EXPECT_EQ(Call(F_LayerGetFx, {Real(1)}), "");
    EXPECT_EQ(Number(), -1);
    EXPECT_EQ(Call(F_LayerGetFx, {Real(2)}), "");
    EXPECT_EQ(result.pObj, fx);
    // Enabling: a missing layer answers 1.
    EXPECT_EQ(Call(F_LayerFxIsEnabled, {Real(99)}), "");
    EXPECT_EQ(Number(), 1);
    EXPECT_EQ(Call(F_LayerEnableFx, {Real(2), Real(0)}), "");
    EXPECT_EQ(Call(F_LayerFxIsEnabled, {Real(2)}), "");
    EXPECT_EQ(Number(), 0);
    EXPECT_EQ(Layer_FindById(g_RunRoom, 2)->fxActive, 1);
    EffectsManager_StepEffects(nullptr);
    EXPECT_EQ(Layer_FindById(g_RunRoom, 2)->fxActive, 0);
}

// The frame step keeps the effects it stepped and runs just those while nothing it reads has
// changed. Each way of changing what it reads (a built-in, a field written on the record, a
// layer made, destroyed or copied, the fx-layer list), made between frames or by the first step
// method of a frame, is seen: by that frame's walk from the next layer on, and by every frame
// after. Layers 1 to 4 carry effects 1, 2, 1, 3; effect 4 is spare.
TEST_F(EffectBuiltinsTest, EveryChangeOfWhatDecidesTheSteppedEffectsIsSeen) {
    StartRoom();
    CRoom* const templateRoom = Room_Data(0);
    ASSERT_NE(templateRoom, g_RunRoom);
    EffectInstance* fx[5] = {nullptr, Recording(1), Recording(2), Recording(3), Recording(4)};
    auto L = [](int id) { return Layer_FindById(g_RunRoom, id); };
    auto routine = [](const char* name) -> TRoutine {
        for (const BuiltinEntry& e : Layer_BuiltinTable())
            if (std::string(e.name) == name) return e.callback;
        return nullptr;
    };
    const TRoutine setVisible = routine("layer_set_visible");
    ASSERT_NE(setVisible, nullptr);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RValue spare = Object(fx[4]);
    using Steps = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void()> before;  // made before the frames that settle the list of effects
        std::function<void()> change;
        bool inStep;                   // made by the frame's first step method
        Steps now, then;               // that frame; the two frames after
        const char* active;            // fxActive of layers 1 to 4 after that frame ('-': gone)
    };
    const Steps all{"step 1", "step 2", "step 3"};
    const Case cases[] = {
        {"layer_set_visible hides the first layer of a shared effect", {},
         [&] { EXPECT_EQ(Call(setVisible, {Real(1), Real(0)}), ""); }, false,
         {"step 2", "step 1", "step 3"}, {"step 2", "step 1", "step 3"}, "1111"},
        {"layer_set_visible shows a hidden layer", [&] { L(2)->visible = 0; },
         [&] { EXPECT_EQ(Call(setVisible, {Text("L2"), Real(1)}), ""); }, false, all, all, "1111"},
        {"layer_enable_fx disables", {}, [&] { EXPECT_EQ(Call(F_LayerEnableFx, {Real(4), Real(0)}), ""); }, false,
         {"step 1", "step 2"}, {"step 1", "step 2"}, "1110"},
        {"layer_enable_fx enables", [&] { L(4)->fxEnabled = 0; },
         [&] { EXPECT_EQ(Call(F_LayerEnableFx, {Real(4), Real(1)}), ""); }, false, all, all, "1111"},
        {"layer_set_fx gives a layer another effect", {},
         [&] { EXPECT_EQ(Call(F_LayerSetFx, {Real(2), Object(fx[4])}), ""); }, false,
         {"step 1", "step 4", "step 3"}, {"step 1", "step 4", "step 3"}, "1111"},
        {"layer_set_fx on the first layer of a shared effect", {},
         [&] { EXPECT_EQ(Call(F_LayerSetFx, {Real(1), Object(fx[4])}), ""); }, false,
         {"step 4", "step 2", "step 1", "step 3"}, {"step 4", "step 2", "step 1", "step 3"}, "1111"},
        // The list's last id takes the place of the one taken off.
        {"layer_clear_fx", {}, [&] { EXPECT_EQ(Call(F_LayerClearFx, {Real(1)}), ""); }, false,
         {"step 3", "step 2", "step 1"}, {"step 3", "step 2", "step 1"}, "1111"},
        {"visible written on the record", {}, [&] { L(2)->visible = 0; }, false, {"step 1", "step 3"},
         {"step 1", "step 3"}, "1111"},
        {"fxEnabled written on the record", {}, [&] { L(2)->fxEnabled = 0; }, false, {"step 1", "step 3"},
         {"step 1", "step 3"}, "1011"},
        {"fxActive written on the record (the step copies fxEnabled over it)", {}, [&] { L(2)->fxActive = 0; },
         false, all, all, "1111"},
        {"an effect set on the record", {}, [&] { L(2)->SetEffect(&spare); }, false,
         {"step 1", "step 4", "step 3"}, {"step 1", "step 4", "step 3"}, "1111"},
        {"an effect cleared on the record (the layer stays listed)", {}, [&] { L(1)->SetEffect(&undefined); },
         false, {"step 2", "step 1", "step 3"}, {"step 2", "step 1", "step 3"}, "1111"},
        {"a layer destroyed", {}, [&] { Layer_Destroy(g_RunRoom, 1); }, false, {"step 2", "step 1", "step 3"},
         {"step 2", "step 1", "step 3"}, "-111"},
        {"a layer made and given an effect", {},
         [&] {
             Layer_Create(g_RunRoom, 45, "L5");
             EXPECT_EQ(Call(F_LayerSetFx, {Text("L5"), Object(fx[4])}), "");
         },
         false, {"step 1", "step 2", "step 3", "step 4"}, {"step 1", "step 2", "step 3", "step 4"}, "1111"},
        {"a layer taken off the fx-layer list", {}, [&] { g_RunRoom->RemoveFXLayer(2); }, false,
         {"step 1", "step 3"}, {"step 1", "step 3"}, "1111"},
        {"the layers copied again from a template whose second layer has an effect",
         [&] { Layer_FindById(templateRoom, 2)->SetEffect(&spare); },
         [&] { Layer_CopyRoomLayers(g_RunRoom, templateRoom); }, false, {"step 4"}, {"step 4"}, "1111"},
        {"a step hides a later layer", {}, [&] { L(2)->visible = 0; }, true, {"step 1", "step 3"},
         {"step 1", "step 3"}, "1111"},
        {"a step disables a later layer", {}, [&] { L(4)->fxEnabled = 0; }, true, {"step 1", "step 2"},
         {"step 1", "step 2"}, "1110"},
        {"a step gives a later layer another effect", {}, [&] { L(4)->SetEffect(&spare); }, true,
         {"step 1", "step 2", "step 4"}, {"step 1", "step 2", "step 4"}, "1111"},
        {"a step shows an earlier layer", [&] { L(1)->visible = 0; }, [&] { L(1)->visible = 1; }, true,
         {"step 2", "step 1", "step 3"}, all, "1111"},
        {"a step enables an earlier layer (its fxActive follows in the next frame)", [&] { L(1)->fxEnabled = 0; },
         [&] { L(1)->fxEnabled = 1; }, true, {"step 2", "step 1", "step 3"}, all, "0111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running room's layers afresh from the template (which carries no effect), given
        // their effects; two frames settle the list before the change.
        for (int id = 1; id <= 4; ++id) Layer_FindById(templateRoom, id)->SetEffect(&undefined);
        Layer_CopyRoomLayers(g_RunRoom, templateRoom);
        const int carried[4] = {1, 2, 1, 3};
        for (int id = 1; id <= 4; ++id) Attach(L(id), fx[carried[id - 1]]);
        if (c.before) c.before();
        EffectsManager_StepEffects(nullptr);
        EffectsManager_StepEffects(nullptr);
        record.clear();
        if (c.inStep) {
            g_onStep = c.change;
        } else {
            c.change();
        }
        EffectsManager_StepEffects(nullptr);
        EXPECT_EQ(record, c.now);
        std::string active;
        for (int id = 1; id <= 4; ++id) active += L(id) ? (L(id)->fxActive ? '1' : '0') : '-';
        EXPECT_EQ(active, c.active);
        for (int frame = 0; frame < 2; ++frame) {
            record.clear();
            EffectsManager_StepEffects(nullptr);
            EXPECT_EQ(record, c.then) << "frame " << frame + 1 << " after";
        }
    }
    for (int id = 1; id <= 4; ++id) Layer_FindById(templateRoom, id)->SetEffect(&undefined);
}

}  // namespace
}  // namespace effectinstancestest
