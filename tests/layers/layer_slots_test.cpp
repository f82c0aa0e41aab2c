// Layers under script: Destroy events that change the layers while one is being destroyed,
// which script slot values are runnable, and the collector proxy a layer makes for objects
// stored in its slots.
#include <functional>
#include <string>
#include <vector>

#include "../core/console_capture.h"
#include "layer_fixture.h"
#include "script/gc.h"
#include "script/script_objects.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"

namespace {

using namespace layertest;
using namespace script_test;

class LayerSlotsTest : public LayerTest {
protected:
    void TearDown() override
    {
        plain_.events.Remove(Event_Key(EVENT_DESTROY, 0));
        LayerTest::TearDown();
    }
    // obj_plain's Destroy event runs `fn` with the instance being destroyed.
    void OnDestroy(std::function<void(CInstance*)> fn)
    {
        destroyBody_ = std::move(fn);
        destroy_.native = [](CInstance* self, CInstance*, void* user) {
            (*static_cast<std::function<void(CInstance*)>*>(user))(self);
        };
        destroy_.nativeUser = &destroyBody_;
        plain_.events.Insert(Event_Key(EVENT_DESTROY, 0), &destroy_);
    }

private:
    CEvent destroy_;
    std::function<void(CInstance*)> destroyBody_;
};

TEST_F(LayerSlotsTest, DestroyEventsMayChangeTheLayerBeingDestroyed)
{
    CLayer* doomed = Layer_Create(room, 0, "doomed");
    CLayer* refuge = Layer_Create(room, 10, "refuge");
    const int doomedId = doomed->id, refugeId = refuge->id;
    CInstance* a = MakeAt(101001, 0);
    CInstance* b = MakeAt(101002, 0);
    Layer_AddInstanceToLayer(room, doomed, a);
    Layer_AddInstanceToLayer(room, doomed, b);  // the list: b, a, then the sprite
    const int sprite = Layer_AddElement(room, doomed, Layer_Take<CLayerSpriteElement>(), true);
    int added = -1;
    std::vector<int> destroyed;
    // The first Destroy event takes the other instance to another layer, destroys the sprite,
    // adds an element to the dying layer, makes a layer and asks for the dying one again.
    OnDestroy([&](CInstance* self) {
        destroyed.push_back(self->id);
        if (destroyed.size() > 1) return;
        CInstance* other = self == a ? b : a;
        Layer_RemoveInstance(room, other);
        Layer_AddInstanceToLayer(room, Layer_FindById(room, refugeId), other);
        Layer_DestroyElement(room, sprite, true, false);
        added = Layer_AddElement(room, Layer_FindById(room, doomedId), Layer_Take<CLayerTileElement>(), true);
        Layer_Create(room, 20, "made");
        Layer_Destroy(room, doomedId);
    });
    Layer_Destroy(room, doomedId);
    EXPECT_EQ(destroyed, std::vector<int>{101002});
    EXPECT_TRUE(b->instFlags & INSTANCE_DESTROYED);
    EXPECT_FALSE(a->instFlags & INSTANCE_DESTROYED);
    EXPECT_EQ(a->layerId, refugeId);
    EXPECT_EQ(InstanceIds(Layer_FindById(room, refugeId)), std::vector<int>{101001});
    EXPECT_EQ(Layer_FindById(room, doomedId), nullptr);
    EXPECT_EQ(Layer_FindElementById(room, sprite), nullptr);
    ASSERT_NE(added, -1);
    EXPECT_EQ(Layer_FindElementById(room, added), nullptr);
    EXPECT_NE(Layer_FindByName(room, "made"), nullptr);
    EXPECT_EQ(Layer_Count(room), 2);
}

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(LayerSlotsTest, RunnableSlotsHoldAnIndexOfZeroOrMoreOrAMethod)
{
    RValue method = Object(ScriptRef_CreateNative(&Nothing, "layer_method"));
    RValue plainStruct = Object(Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
    RValue text = Str("3");
    struct Case {
        const char* what;
        const RValue* slot;
        bool runnable;
    };
    const RValue minusOne = Real(-1), zero = Real(0), fraction = Real(2.7), minusHalf = Real(-0.5);
    const RValue yes = Bool(1), big = Int64(5), small = Int32(-2);
    const Case cases[] = {
        {"-1 (none)", &minusOne, false}, {"index 0", &zero, true},     {"2.7", &fraction, true},
        {"-0.5 truncates to 0", &minusHalf, true}, {"true", &yes, true}, {"64-bit 5", &big, true},
        {"32-bit -2", &small, false},    {"a method", &method, true},  {"a struct", &plainStruct, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Layer_IsRunnable(c.slot), c.runnable) << c.what;
    // A string is no script reference: the report names the slot and the slot keeps its value.
    CLayer* layer = Layer_Create(room, 0, "l");
    layer->SetBeginScript(&zero);
    EXPECT_EQ(ErrorOf([&] { layer->SetBeginScript(&text); }), "layer_script_begin :: invalid script reference");
    EXPECT_EQ(ErrorOf([&] { layer->SetEndScript(&text); }), "layer_script_end :: invalid script reference");
    EXPECT_EQ(RValue_Kind(&layer->beginScript), VALUE_REAL);
    EXPECT_EQ(layer->beginScript.val, 0);
    RValue_Free(&text);
    RValue_Free(&method);
    RValue_Free(&plainStruct);
}

// A method stored only in a layer's end script lives through collections by the layer's
// proxy, which stays when -1 replaces the method; the layer's destruction frees both.
TEST_F(LayerSlotsTest, AMethodInASlotLivesThroughTheLayersProxy)
{
    StartCollectorOnThisThread();
    CLayer* layer = Layer_Create(room, 0, "l");
    const int id = layer->id;
    const RValue index = Real(4);
    layer->SetBeginScript(&index);
    EXPECT_EQ(layer->proxy, nullptr);  // no object stored yet
    {
        RValue method = Object(ScriptRef_CreateNative(&Nothing, "layer_method"));
        layer->SetEndScript(&method);
        RValue_Free(&method);
    }
    TWObjectBase* fn = layer->endScript.pObj;
    ASSERT_NE(layer->proxy, nullptr);
    Layer_GCProxy* proxy = layer->proxy;
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    EXPECT_TRUE(GC_Holds(fn));
    EXPECT_TRUE(GC_Holds(proxy));
    const RValue none = Real(-1);
    layer->SetEndScript(&none);
    EXPECT_EQ(layer->proxy, proxy);
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    EXPECT_FALSE(GC_Holds(fn));
    EXPECT_TRUE(GC_Holds(proxy));
    Layer_Destroy(room, id);
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    EXPECT_FALSE(GC_Holds(proxy));
}

}  // namespace
