// Effect objects under the collector: an effect held only by a layer's fx slot lives through
// collections with its host, and both go once the layer lets it go.
#include <gtest/gtest.h>

#include "layer_fixture.h"
#include "layers/effect_instances.h"
#include "script/gc.h"
#include "script/js_object.h"

namespace {

using namespace layertest;
using namespace script_test;

class EffectCollectorTest : public LayerTest {};

TEST_F(EffectCollectorTest, AnEffectHeldOnlyByALayerLivesWithItsHostUntilTheLayerLetsGo) {
    StartCollectorOnThisThread();
    CLayer* layer = Layer_Create(room, 0, "l");
    TWObjectBase* host = JS_NewPlainObject();
    GC_AddRoot(host);
    auto* fx = new EffectInstance(host, nullptr);
    GC_RemoveRoot(host);
    {
        RValue v = Object(fx);
        layer->SetEffect(&v);
    }
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    EXPECT_TRUE(GC_Holds(fx));
    EXPECT_TRUE(GC_Holds(host));
    EXPECT_EQ(fx->host, host);
    const RValue none = Undefined();
    layer->SetEffect(&none);
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    EXPECT_FALSE(GC_Holds(fx));
    EXPECT_FALSE(GC_Holds(host));
}

}  // namespace
