// Room drawing through the layer walk, over layers the test supplies: layer order, depths,
// begin and end scripts, effect hooks, the other element kinds, deactivated instances, and
// the event passes' single-instance path.
#include <gtest/gtest.h>

#include <deque>

#include "layers/effect_instances.h"
#include "layers/layer_scripts.h"
#include "room_draw_fixture.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/script_table.h"

namespace roomdrawtest {
namespace {

using pwtest::RoomDef;
using worldtest::Inst;
using worldtest::Obj;

// Plain test records whose addresses pose as the layer walk's opaque element and layer handles.
// Since the walk reaches them just through the callbacks installed below, the engine needs no
// layer records of its own. An instanceId of -1 stands for an element without an instance.
struct TestElement {
    int kind;
    int instanceId;
};
struct TestLayer {
    int id = 0;
    int depth = 0;
    bool visible = true;
    RValue begin, end, fx;
    int shader = -1;
    std::vector<TestElement> elements;
    TestLayer() {
        // Script value -1 leaves a layer without a begin or end script, and an undefined fx leaves
        // it without effect hooks, so a test sees script or fx lines just for the layers it gave
        // them to.
        RValue_SetReal(&begin, -1);
        RValue_SetReal(&end, -1);
        RValue_SetUndefined(&fx);
    }
};

// The room's layers in list order (ascending depth).
std::deque<TestLayer>* g_layers = nullptr;

// The two casts are exact inverses. A handle stays usable for as long as its TestLayer keeps its
// address, which is why the layers live in a deque and not in a vector.
LayerWalkLayer* Handle(TestLayer* l) { return reinterpret_cast<LayerWalkLayer*>(l); }
TestLayer* Layer(LayerWalkLayer* h) { return reinterpret_cast<TestLayer*>(h); }
size_t IndexOf(LayerWalkLayer* h) {
    for (size_t i = 0; i < g_layers->size(); ++i)
        if (&(*g_layers)[i] == Layer(h)) return i;
    // The list size means "not found"; PrevLayer checks for it before it indexes.
    return g_layers->size();
}
// The layer holding an element, and the element's index in it.
std::pair<TestLayer*, size_t> Owner(LayerWalkElement* e) {
    // A TestElement has no link back to its layer, so the owner is found by comparing addresses
    // across all layers. Changing a layer's element vector during a walk would move the elements
    // and make the handles stale.
    for (TestLayer& l : *g_layers)
        for (size_t i = 0; i < l.elements.size(); ++i)
            if (reinterpret_cast<LayerWalkElement*>(&l.elements[i]) == e) return {&l, i};
    // A null owner makes NextElement end the layer's elements.
    return {nullptr, 0};
}

// The callbacks capture nothing and find the layers through g_layers, so that pointer has to stay
// set while a walk can run.
void InstallTestWalk(std::deque<TestLayer>* layers) {
    g_layers = layers;
    LayerWalk& w = g_LayerWalk;
    // The back of the list is the greatest depth, so a walk from LastLayer through PrevLayer goes
    // from deepest to shallowest.
    w.LastLayer = [](CRoom* room) { return room && !g_layers->empty() ? Handle(&g_layers->back()) : nullptr; };
    // Index 0 is the shallowest layer and ends the walk; a handle that is not in the list ends it
    // as well, instead of indexing out of range.
    w.PrevLayer = [](LayerWalkLayer* l) {
        const size_t i = IndexOf(l);
        return i == 0 || i >= g_layers->size() ? nullptr : Handle(&(*g_layers)[i - 1]);
    };
    w.FindLayer = [](CRoom*, int id) -> LayerWalkLayer* {
        for (TestLayer& l : *g_layers)
            if (l.id == id) return Handle(&l);
        return nullptr;
    };
    // Scripts and effect are handed out as pointers into the TestLayer, so values that a test sets
    // after Add are the ones the walk reads.
    w.ReadLayer = [](LayerWalkLayer* h, LayerWalkInfo* out) {
        TestLayer* l = Layer(h);
        out->id = l->id;
        out->depth = l->depth;
        out->visible = l->visible;
        out->beginScript = &l->begin;
        out->endScript = &l->end;
        out->shader = l->shader;
        out->fx = &l->fx;
    };
    w.FirstElement = [](LayerWalkLayer* h) {
        TestLayer* l = Layer(h);
        return l->elements.empty() ? nullptr : reinterpret_cast<LayerWalkElement*>(&l->elements[0]);
    };
    w.NextElement = [](LayerWalkElement* e) {
        auto [l, i] = Owner(e);
        return l && i + 1 < l->elements.size() ? reinterpret_cast<LayerWalkElement*>(&l->elements[i + 1]) : nullptr;
    };
    w.ReadElement = [](LayerWalkElement* e, LayerWalkElementInfo* out) {
        const TestElement* t = reinterpret_cast<TestElement*>(e);
        out->kind = t->kind;
        out->instanceId = t->instanceId;
        out->layer = Handle(Owner(e).first);
        // Id -1 is not looked up. An id that Instance_Find does not know is reported as -1 further
        // down, so a stale id looks the same to the walk as an element without an instance.
        CInstance* inst = t->instanceId == -1 ? nullptr : Instance_Find(t->instanceId);
        out->instance = inst;
        out->instanceId = inst ? t->instanceId : -1;
        out->deactivated = inst && (inst->instFlags & INSTANCE_DEACTIVATED);
    };
    // These layers are no layer records: the engine's bookkeeping around a walk (putting a
    // layer's elements in order, counting its walks) would write into them.
    w.BeginElements = nullptr;
    w.EndElements = nullptr;
    // Instance elements show up in the tests as "draw" lines from their Draw event; other kinds
    // arrive here. A sprite at index 1 of layer 2 gives "element 4 of 2 at 1".
    w.DrawElement = [](const float*, LayerWalkLayer* h, LayerWalkElement* e, int kind) {
        g_control->calls.push_back("element " + std::to_string(kind) + " of " + std::to_string(Layer(h)->id) +
                                   " at " + std::to_string(Owner(e).second));
    };
}

// The built-in the layer scripts call: what the script sees of its event and its self.
void MarkScript(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    RValue_SetReal(&result, 0);
    // The line shows both the event context and the layer state of self. During a script of layer
    // 2 it reads "script of 2 event 8,0 self layer 2 on layer 1", where the last 1 is the on-layer
    // flag, not an id.
    g_control->calls.push_back("script of " + std::to_string(g_EventContext.eventObject) + " event " +
                               std::to_string(g_EventContext.eventType) + "," +
                               std::to_string(g_EventContext.eventNumber) + " self layer " +
                               std::to_string(self->layerId) + " on layer " +
                               std::to_string((self->instFlags & INSTANCE_ON_LAYER) != 0));
}

class RoomDrawLayersTest : public RoomDrawTest {
protected:
    // The base teardown runs while the layers still exist, because the installed callbacks
    // dereference g_layers without a null check. The tests also call this by hand between cases,
    // so it must leave the fixture ready for another SetUp.
    void TearDown() override {
        RoomDrawTest::TearDown();
        g_layers = nullptr;
        layers.clear();
    }
    // A room with instances 100001 (object 0) and 100002 (object 1), both with a Draw event
    // that marks its depth, and one script (index 0) calling the mark built-in.
    void Start(const std::vector<std::pair<int, int>>& extraEvents = {}) {
        // Registered before Play because the script code added there calls the built-in by this
        // name.
        Code_Function_Add("room_draw_mark", MarkScript, 0, 1);
        RoomDef room;
        room.instances = {Inst(0, 100001), Inst(1, 100002)};
        std::vector<std::pair<int, int>> events = {{kDrawEventType, kDrawNormal}};
        events.insert(events.end(), extraEvents.begin(), extraEvents.end());
        Play(room, {Obj("a", events), Obj("b", events)}, [](pwtest::GameDataWriter& w) {
            // The call leaves its result on the stack, and popz.v discards it so that the script
            // exits with the stack balanced.
            const int code = w.AddCode("pwl_Script_mark", "call.i room_draw_mark 0\npopz.v\nexit.i\n");
            w.AddScript("mark", code);
        });
        for (int o : {0, 1})
            On(o, kDrawEventType, kDrawNormal, [](CInstance* self) {
                // The depth is cast to int so that the text reads "100" and not "100.000000".
                g_control->calls.push_back("draw " + std::to_string(self->id) + " depth " +
                                           std::to_string(static_cast<int>(g_DrawDepth)));
            });
        std::string error;
        // ASSERT macros return from the function they stand in, so Start has to return void.
        ASSERT_TRUE(Script_Prepare(&error)) << error;
        // Installed after Play, so nothing done while the room starts can replace the test's
        // callbacks. Clearing the calls afterwards drops whatever starting the room recorded.
        InstallTestWalk(&layers);
        control.calls.clear();
    }
    // Appends without sorting, so callers must add layers in ascending depth: Add(1, 50) and then
    // Add(2, 100) makes layer 2 the first one drawn. The returned reference stays valid across
    // later calls, since growing a deque at its end does not move its elements.
    TestLayer& Add(int id, int depth, std::vector<TestElement> elements) {
        TestLayer& l = layers.emplace_back();
        l.id = id;
        l.depth = depth;
        l.elements = std::move(elements);
        return l;
    }
    std::vector<std::string> Walk() {
        const float rect[4] = {0, 0, 640, 480};
        Room_DrawLayers(rect);
        return Calls({"draw", "script", "element", "fx"});
    }

    // Owns the layers that g_layers and the walk's handles point to.
    std::deque<TestLayer> layers;
};

// Layer 2 at depth 100 comes before layer 1 at depth 50, with its begin script before its elements
// and its end script after them. Forcing the depth to 7 changes the depth the Draw events see but
// not the order of the layers. Hiding layer 1 removes its instance's draw.
TEST_F(RoomDrawLayersTest, LayersDrawDeepestFirstWithTheirScriptsAroundTheirElements) {
    struct Case {
        const char* name;
        bool forced;
        bool shallowVisible;
        std::vector<std::string> expected;
    };
    const std::string begin = "script of 2 event 8,0 self layer 2 on layer 1";
    const Case cases[] = {
        {"own depths", false, true,
         {begin, "draw 100001 depth 100", "element 4 of 2 at 1", "script of 2 event 8,0 self layer 2 on layer 1",
          "draw 100002 depth 50"}},
        {"forced depth", true, true,
         {begin, "draw 100001 depth 7", "element 4 of 2 at 1", "script of 2 event 8,0 self layer 2 on layer 1",
          "draw 100002 depth 7"}},
        {"shallow layer hidden", false, false,
         {begin, "draw 100001 depth 100", "element 4 of 2 at 1", "script of 2 event 8,0 self layer 2 on layer 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        Add(1, 50, {{kLayerElementInstance, 100002}}).visible = c.shallowVisible;
        TestLayer& deep = Add(2, 100, {{kLayerElementInstance, 100001}, {kLayerElementSprite, -1}});
        // The two values name the same script in two ways: index 0 directly, and index 0 offset by
        // SCRIPT_ID_BASE. Both have to resolve, or one of the two script lines would be missing.
        RValue_SetReal(&deep.begin, 0);
        RValue_SetReal(&deep.end, SCRIPT_ID_BASE);
        g_LayerForceDrawDepth = c.forced;
        g_LayerForcedDrawDepth = 7;
        EXPECT_EQ(Walk(), c.expected);
        // The script instance is back to no layer once the script is done.
        ASSERT_NE(g_LayerScriptInstance, nullptr);
        EXPECT_EQ(g_LayerScriptInstance->layerId, -1);
        EXPECT_EQ(g_LayerScriptInstance->instFlags & INSTANCE_ON_LAYER, 0u);
        // Each case gets a fresh world. The framework's own SetUp pairs with the first TearDown
        // here, and its final TearDown pairs with the last SetUp.
        TearDown();
        SetUp();
    }
}

// A deactivated instance stops the element loop and is not merely skipped: in the second case
// 100002 draws, 100001 stops the loop, and the sprite after it leaves no line. An element without
// an instance is passed over, so in the third case 100002 still draws.
TEST_F(RoomDrawLayersTest, ADeactivatedInstanceEndsTheElementsOfItsLayerButTheEndScriptRuns) {
    struct Case {
        const char* name;
        std::vector<TestElement> elements;
        std::vector<std::string> expected;
    };
    const std::string end = "script of 3 event 8,0 self layer 3 on layer 1";
    const Case cases[] = {
        {"deactivated first", {{2, 100001}, {2, 100002}, {4, -1}}, {end}},
        {"after an active one", {{2, 100002}, {2, 100001}, {4, -1}}, {"draw 100002 depth 0", end}},
        {"element without instance skipped", {{2, -1}, {2, 100002}}, {"draw 100002 depth 0", end}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        Instance_Find(100001)->instFlags |= INSTANCE_DEACTIVATED;
        RValue_SetReal(&Add(3, 0, c.elements).end, 0);
        EXPECT_EQ(Walk(), c.expected);
        // Reactivated before the teardown, so the world is taken down with the instance in its
        // normal state.
        Instance_Find(100001)->instFlags &= ~INSTANCE_DEACTIVATED;
        TearDown();
        SetUp();
    }
}

// A real effect object whose host's "layer_begin" and "layer_end" methods record their calls.
void RecordEffectCall(const char* name, int argc, RValue* args) {
    // Needs at least one argument, read as a 32-bit integer. For layer 4 the begin hook gives "fx
    // layer_begin 1 4 event 8,0 of 4": one argument, the layer id 4, event 8,0, and layer 4 as the
    // event object.
    g_control->calls.push_back("fx " + std::string(name) + " " + std::to_string(argc) + " " +
                               std::to_string(args[0].v32) + " event " + std::to_string(g_EventContext.eventType) +
                               "," + std::to_string(g_EventContext.eventNumber) + " of " +
                               std::to_string(g_EventContext.eventObject));
}
// A built-in does not learn the name it was called by, so each hook has its own function that
// supplies it.
void F_RecordBegin(RValue&, CInstance*, CInstance*, int argc, RValue* args) { RecordEffectCall("layer_begin", argc, args); }
void F_RecordEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) { RecordEffectCall("layer_end", argc, args); }

// Stores a recording effect in the layer's fx value; the effect stays a collector root.
void GiveRecordingEffect(RValue* fx) {
    TWObjectBase* host = JS_NewPlainObject();
    // The host is a root while its methods and the effect are allocated, so a collection in
    // between cannot free it. The root is given up after the effect has become one, and from then
    // on the host lives through the effect.
    GC_AddRoot(host);
    TWObjectBase::AddObject(host, "layer_begin", JS_CreateBuiltinFunction(F_RecordBegin, 1, false), 0);
    TWObjectBase::AddObject(host, "layer_end", JS_CreateBuiltinFunction(F_RecordEnd, 1, false), 0);
    auto* effect = new EffectInstance(host, nullptr);
    GC_AddRoot(effect);
    GC_RemoveRoot(host);
    // The value is filled in by hand; the kind is what makes a reader take pObj as an object.
    fx->pObj = effect;
    fx->flags = 0;
    fx->kind = VALUE_OBJECT;
}

// Layer 5 is deeper and walked first, but with no effect and no elements it adds no line. The
// value 33 is a marker: the hooks must see layer 4 as the event object, and 33 must be back after
// the walk.
TEST_F(RoomDrawLayersTest, EffectHooksWrapEachLayerWithTheLayerAsTheEventObject) {
    Start();
    GiveRecordingEffect(&Add(4, 10, {{kLayerElementInstance, 100001}}).fx);
    Add(5, 20, {});
    g_EventContext.eventObject = 33;
    EXPECT_EQ(Walk(), (std::vector<std::string>{"fx layer_begin 1 4 event 8,0 of 4", "draw 100001 depth 10",
                                                "fx layer_end 1 4 event 8,0 of 4"}));
    EXPECT_EQ(g_EventContext.eventObject, 33);
}

// With a single instance for the event, the pass goes straight to that instance's layer, so the
// hooks of layer 7 stay silent. A second object with the event, or an existing layer script
// instance, brings back the full walk. Layer 7 at depth 20 then comes first, and its hooks run
// even when nothing inside it has the event.
TEST_F(RoomDrawLayersTest, AnEventPassVisitsTheLayerOfALoneInstanceOnly) {
    struct Case {
        const char* name;
        bool secondInstanceHasEvent;
        bool scriptInstanceExists;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"one object, one instance", false, false,
         {"fx layer_begin 1 6 event 8,72 of 6", "begin 100001", "fx layer_end 1 6 event 8,72 of 6"}},
        {"two objects", true, false,
         {"fx layer_begin 1 7 event 8,72 of 7", "begin 100002", "fx layer_end 1 7 event 8,72 of 7",
          "fx layer_begin 1 6 event 8,72 of 6", "begin 100001", "fx layer_end 1 6 event 8,72 of 6"}},
        {"script instance made", false, true,
         {"fx layer_begin 1 7 event 8,72 of 7", "fx layer_end 1 7 event 8,72 of 7",
          "fx layer_begin 1 6 event 8,72 of 6", "begin 100001", "fx layer_end 1 6 event 8,72 of 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code_Function_Add("room_draw_mark", MarkScript, 0, 1);
        RoomDef room;
        room.instances = {Inst(0, 100001), Inst(1, 100002)};
        std::vector<std::pair<int, int>> b;
        if (c.secondInstanceHasEvent) b.push_back({kDrawEventType, kDrawBegin});
        Play(room, {Obj("a", {{kDrawEventType, kDrawBegin}}), Obj("b", b)});
        // The handler count matches the events declared above: object 1 gets one just when it was
        // given Draw Begin.
        for (int o = 0; o < (c.secondInstanceHasEvent ? 2 : 1); ++o)
            On(o, kDrawEventType, kDrawBegin,
               [](CInstance* self) { g_control->calls.push_back("begin " + std::to_string(self->id)); });
        InstallTestWalk(&layers);
        GiveRecordingEffect(&Add(6, 10, {{kLayerElementInstance, 100001}}).fx);
        GiveRecordingEffect(&Add(7, 20, {{kLayerElementInstance, 100002}}).fx);
        // Ties each instance to the test layer that lists it, using the ids that FindLayer
        // searches for.
        Instance_Find(100001)->layerId = 6;
        Instance_Find(100002)->layerId = 7;
        if (c.scriptInstanceExists) Room_EnsureLayerScriptInstance();
        control.calls.clear();
        const float rect[4] = {0, 0, 640, 480};
        Room_DrawEventPass(rect, kDrawEventType, kDrawBegin);
        EXPECT_EQ(Calls({"begin", "fx"}), c.expected);
        TearDown();
        SetUp();
    }
}

// Layer 9 at depth 5 is walked before layer 8 at depth 0, so 100001 comes first. The clear comes
// once, before the first event and not per layer. The result is true for the pass that cleared and
// false for the one not asked to. The second expectation holds the second pass's calls alone, so
// Calls must start afresh after each read.
TEST_F(RoomDrawLayersTest, ThePreDrawPassClearsBeforeTheFirstEventOfTheWalk) {
    Start({{kDrawEventType, kDrawPre}});
    for (int o : {0, 1})
        On(o, kDrawEventType, kDrawPre,
           [](CInstance* self) { g_control->calls.push_back("draw pre " + std::to_string(self->id)); });
    Add(8, 0, {{kLayerElementInstance, 100002}});
    Add(9, 5, {{kLayerElementInstance, 100001}});
    const float rect[4] = {0, 0, 640, 480};
    EXPECT_TRUE(Room_DrawPreDrawPass(rect, kDrawEventType, kDrawPre, true));
    EXPECT_EQ(Calls({"draw", "Clear"}),
              (std::vector<std::string>{"Clear colour depth", "draw pre 100001", "draw pre 100002"}));
    EXPECT_FALSE(Room_DrawPreDrawPass(rect, kDrawEventType, kDrawPre, false));
    EXPECT_EQ(Calls({"draw", "Clear"}), (std::vector<std::string>{"draw pre 100001", "draw pre 100002"}));
}

}  // namespace
}  // namespace roomdrawtest
