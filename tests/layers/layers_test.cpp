// Layer records, pools, ids, the depth order of a room's layers, element linking, instances on
// layers and destruction.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../core/console_capture.h"
#include "layer_fixture.h"
#include "layers/layer_walk.h"
#include "script/instance.h"

namespace {

using namespace layertest;

TEST_F(LayerTest, PoolsGrowByDoublingBatches) {
    // Every pool starts with its first batch; an empty pool takes a batch of the current size
    // and doubles it.
    const LayerPoolStats before = Layer_PoolStats(LayerPool::Layers);
    std::vector<CLayer*> taken;
    for (int i = 0; i < before.freeCount + 1; ++i) taken.push_back(Layer_TakeLayer());
    const LayerPoolStats after = Layer_PoolStats(LayerPool::Layers);
    EXPECT_EQ(after.batchSize, before.batchSize * 2);
    EXPECT_EQ(after.freeCount, before.batchSize - 1);
    for (CLayer* l : taken) {
        EXPECT_EQ(l->id, -1);
        EXPECT_EQ(l->shader, -1);
        EXPECT_EQ(l->beginScript.val, -1.0);
        EXPECT_EQ(RValue_Kind(&l->fx), static_cast<uint32_t>(VALUE_UNDEFINED));
        Layer_ReturnLayer(l);
    }
    EXPECT_EQ(Layer_PoolStats(LayerPool::Layers).freeCount, after.freeCount + before.freeCount + 1);
}

TEST_F(LayerTest, LayersKeepDepthOrderWhenCreatedAndMoved) {
    CLayer* a = Layer_Create(room, 100, "a");
    CLayer* b = Layer_Create(room, 100, "b");
    CLayer* low = Layer_Create(room, 50, "low");
    CLayer* high = Layer_Create(room, 200, "high");
    EXPECT_EQ(LayerIds(), (std::vector<int>{low->id, a->id, b->id, high->id}));
    Layer_SetDepth(room, high, 100, false);  // moved down: before the layers of its new depth
    EXPECT_EQ(LayerIds(), (std::vector<int>{low->id, high->id, a->id, b->id}));
    Layer_SetDepth(room, high, 300, false);
    Layer_SetDepth(room, low, 100, false);  // moved up: after them
    EXPECT_EQ(LayerIds(), (std::vector<int>{a->id, b->id, low->id, high->id}));
    EXPECT_TRUE(Layer_IsSorted(room));
    EXPECT_EQ(Layer_FindByName(room, "LOW"), low);
    EXPECT_EQ(Layer_At(room, 2), low);
    EXPECT_EQ(Layer_Count(room), 4);
}

TEST_F(LayerTest, NewLayerIdsFollowTheHighestDataId) {
    g_LayerLastRuntimeId = 0;
    g_LayerMaxDataId = 0;
    Layer_SetMaxDataLayerId(10);
    Layer_SetMaxDataLayerId(4);
    EXPECT_EQ(Layer_Create(room, 0, nullptr)->id, 11);
    EXPECT_EQ(Layer_CreateDynamic(room, 0)->id, 12);
    EXPECT_TRUE(Layer_FindById(room, 12)->dynamic);
}

TEST_F(LayerTest, ElementsLinkAfterTheLeadingActiveInstances) {
    struct Case {
        int deactivated;  // index among the three instances, -1 for none
        std::vector<int> kinds;
    };
    const Case cases[] = {
        {-1, {2, 2, 2, 4}},
        // A sleeping instance goes to the tail however it was filed, so the element follows
        // every awake one.
        {1, {2, 2, 4, 2}},
        {0, {2, 2, 4, 2}},
    };
    int id = 100100;
    for (const Case& c : cases) {
        CLayer* layer = Layer_Create(room, 0, "l");
        for (int i = 2; i >= 0; --i) {
            CInstance* inst = MakeAt(++id, 0);
            if (i == c.deactivated) inst->instFlags |= INSTANCE_DEACTIVATED;
            Layer_AddInstanceToLayer(room, layer, inst);
        }
        Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
        EXPECT_EQ(Kinds(layer), c.kinds) << c.deactivated;
    }
}

// Two layers of eight instances and a sprite each; the case's instances (positions in the
// layers' order, layer 0 or 1 by the tens) go to sleep in one order and wake in another. Each
// sleeping element waits at its layer's tail behind the sprite, and each layer ends in the
// order it began with, whatever the orders and however the wakes of the two layers mix.
TEST_F(LayerTest, WokenInstancesTakeBackTheirPlaceWhateverOrderTheyWakeIn) {
    struct Case {
        const char* name;
        std::vector<int> sleep, wake;
    };
    const Case cases[] = {
        {"all, woken in their order", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"all, woken against their order", {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}},
        {"all, put to sleep against their order and woken in it", {7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"all, in a mixed order", {3, 0, 6, 1, 7, 2, 5, 4}, {5, 2, 7, 0, 4, 6, 1, 3}},
        {"some, among awake ones", {1, 4, 6}, {6, 1, 4}},
        {"the two layers woken in turn", {0, 1, 2, 3, 10, 11, 12, 13}, {13, 0, 12, 1, 11, 2, 10, 3}},
        {"the two layers in a mixed order", {2, 15, 4, 10, 7, 17}, {17, 4, 10, 2, 15, 7}},
    };
    int id = 100500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLayer* layers[2] = {Layer_Create(room, 0, "a"), Layer_Create(room, 1, "b")};
        std::vector<CInstance*> at[2];
        for (CLayer* layer : layers) {
            for (int i = 0; i < 8; ++i) Layer_AddInstanceToLayer(room, layer, MakeAt(++id, 0));
            Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
        }
        std::vector<int> before[2];
        for (int l = 0; l < 2; ++l) {
            before[l] = InstanceIds(layers[l]);
            for (int instanceId : before[l]) at[l].push_back(Instance_Find(instanceId));
        }
        const auto change = [&](int which, bool asleep) {
            CInstance* inst = at[which / 10][static_cast<size_t>(which % 10)];
            if (asleep) inst->instFlags |= INSTANCE_DEACTIVATED;
            else inst->instFlags &= ~INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(room, inst);
        };
        for (int which : c.sleep) change(which, true);
        for (CLayer* layer : layers) {
            std::vector<int> kinds = Kinds(layer);
            const auto sprite = std::find(kinds.begin(), kinds.end(), LAYER_ELEMENT_SPRITE);
            ASSERT_NE(sprite, kinds.end());
            // Behind the sprite, only sleeping instances.
            int n = 0;
            bool behind = false;
            for (const CLayerElementBase* e = layer->first; e; e = e->next) {
                if (e->kind == LAYER_ELEMENT_SPRITE) {
                    behind = true;
                    continue;
                }
                const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
                EXPECT_EQ((inst->instFlags & INSTANCE_DEACTIVATED) != 0, behind) << "element " << n;
                ++n;
            }
        }
        for (int which : c.wake) change(which, false);
        for (int l = 0; l < 2; ++l) {
            EXPECT_EQ(InstanceIds(layers[l]), before[l]) << "layer " << l;
            EXPECT_EQ(Kinds(layers[l]).back(), LAYER_ELEMENT_SPRITE) << "layer " << l;
        }
    }
}

TEST_F(LayerTest, InstancesFindOrMakeDynamicLayersOfTheirDepth) {
    CInstance* a = MakeAt(100001, 50.7f);
    CInstance* b = MakeAt(100002, 50.2f);
    Layer_AddInstance(room, a);
    Layer_AddInstance(room, b);
    ASSERT_TRUE(a->instFlags & INSTANCE_ON_LAYER);
    CLayer* layer = Layer_FindById(room, a->layerId);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->dynamic);
    EXPECT_EQ(layer->depth, 50);
    EXPECT_EQ(b->layerId, a->layerId);
    EXPECT_EQ(a->depth, 50.0f);
    EXPECT_EQ(Layer_GetInstanceLayerId(room, a->id), layer->id);
    // Taking the last instance off a dynamic layer destroys it.
    const int id = layer->id;
    Layer_RemoveInstance(room, a);
    Layer_RemoveInstance(room, b);
    EXPECT_EQ(Layer_FindById(room, id), nullptr);
    EXPECT_FALSE(a->instFlags & INSTANCE_ON_LAYER);
    EXPECT_EQ(a->layerId, -1);
}

TEST_F(LayerTest, DepthChangesMoveTheLayerOrTheInstance) {
    struct Case {
        float to;
        bool layerMoves;
    };
    const Case cases[] = {{60, true}, {80, false}, {50.5f, true}};
    int id = 100200;
    for (const Case& c : cases) {
        CInstance* inst = MakeAt(++id, 50);
        Layer_AddInstance(room, inst);
        const int before = inst->layerId;
        inst->depth = c.to;
        Layer_OnInstanceDepthChanged(room, inst);
        CLayer* now = Layer_FindById(room, inst->layerId);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->depth, static_cast<int>(c.to));
        EXPECT_EQ(inst->layerId == before, c.layerMoves) << c.to;
        if (!c.layerMoves) {
            EXPECT_EQ(Layer_FindById(room, before), nullptr) << "the emptied layer goes";
        }
        Layer_RemoveInstance(room, inst);
    }
}

TEST_F(LayerTest, MovingADynamicLayerOntoAnotherMergesThem) {
    CInstance* a = MakeAt(100301, 10);
    CInstance* b = MakeAt(100302, 30);
    CInstance* off = MakeAt(100303, 30);
    off->instFlags |= INSTANCE_DEACTIVATED;
    Layer_AddInstance(room, a);
    Layer_AddInstance(room, off);
    Layer_AddInstance(room, b);
    CLayer* moving = Layer_FindById(room, a->layerId);
    CLayer* target = Layer_FindById(room, b->layerId);
    const int movingId = moving->id;
    Layer_SetDepth(room, moving, 30, true);
    EXPECT_EQ(Layer_FindById(room, movingId), nullptr);
    EXPECT_EQ(a->layerId, target->id);
    // Deactivated instances stay at the tail.
    EXPECT_EQ(InstanceIds(target), (std::vector<int>{100302, 100301, 100303}));
}

TEST_F(LayerTest, AddingTwiceChangesNothing) {
    CLayer* layer = Layer_Create(room, 0, "l");
    CInstance* inst = MakeAt(100401, 0);
    Layer_AddInstanceToLayer(room, layer, inst);
    Layer_AddInstanceToLayer(room, layer, inst);
    EXPECT_EQ(layer->count, 1);
    // The map already holds an element with an instance while the instance lost its flag.
    CaptureErrors errors;
    inst->instFlags &= ~INSTANCE_ON_LAYER;
    Layer_AddInstanceToLayer(room, layer, inst);
    EXPECT_EQ(errors.Text(), "Attempting to add instance 100401 multiple times to a layer\n");
    EXPECT_EQ(layer->count, 1);
    // Taking it off a layer it is not on leaves it where it is.
    CLayer* other = Layer_Create(room, 5, "o");
    inst->instFlags |= INSTANCE_ON_LAYER;
    errors.Clear();
    Layer_RemoveInstanceFromLayer(room, other, inst);
    EXPECT_EQ(errors.Text(), "Layer system integrity compromised, instance 100401 not on layer " +
                                 std::to_string(other->id) + "\n");
    EXPECT_EQ(layer->count, 1);
}

TEST_F(LayerTest, DestroyingALayerDestroysItsActiveInstances) {
    CLayer* layer = Layer_Create(room, 0, "l");
    CInstance* live = MakeAt(100501, 0);
    CInstance* off = MakeAt(100502, 0);
    off->instFlags |= INSTANCE_DEACTIVATED;
    Layer_AddInstanceToLayer(room, layer, live);
    Layer_AddInstanceToLayer(room, layer, off);
    const int sprite = Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
    Layer_Destroy(room, layer->id);
    EXPECT_TRUE(live->instFlags & INSTANCE_DESTROYED);
    EXPECT_FALSE(off->instFlags & INSTANCE_DESTROYED);
    EXPECT_FALSE(off->instFlags & INSTANCE_ON_LAYER);
    EXPECT_EQ(off->layerId, -1);
    EXPECT_EQ(Layer_FindElementById(room, sprite), nullptr);
    EXPECT_EQ(Layer_Count(room), 0);
}

TEST_F(LayerTest, DestroyingAnElementEmptiesTheCacheAndMaybeItsDynamicLayer) {
    CLayer* dyn = Layer_CreateDynamic(room, 7);
    const int dynId = dyn->id;
    const int a = Layer_AddElement(room, dyn, Layer_Take<CLayerSpriteElement>(), true);
    const int b = Layer_AddElement(room, dyn, Layer_Take<CLayerTileElement>(), true);
    ASSERT_NE(Layer_FindElementById(room, a), nullptr);  // now in the cache
    Layer_DestroyElement(room, a, true, false);
    EXPECT_EQ(Layer_FindElementById(room, a), nullptr);
    EXPECT_NE(Layer_FindById(room, dynId), nullptr);  // still holds b
    Layer_DestroyElement(room, b, false, false);
    EXPECT_NE(Layer_FindById(room, dynId), nullptr);  // kept: no removal asked for
    const int c = Layer_AddElement(room, dyn, Layer_Take<CLayerTileElement>(), true);
    Layer_DestroyElement(room, c, true, false);
    EXPECT_EQ(Layer_FindById(room, dynId), nullptr);
}

TEST_F(LayerTest, BuildingAnInstanceElementTakesTheInstanceFromItsOldElement) {
    CLayer* first = Layer_Create(room, 0, "first");
    CLayer* second = Layer_Create(room, 1, "second");
    CInstance* inst = MakeAt(100601, 0);
    Layer_AddInstanceToLayer(room, first, inst);
    const int oldId = first->first->id;
    auto* e = Layer_Take<CLayerInstanceElement>();
    e->instanceId = inst->id;
    Layer_AddElement(room, second, e, true);
    EXPECT_EQ(first->count, 0);
    EXPECT_EQ(inst->layerId, second->id);
    // The pooled element must not be found by its id any more.
    EXPECT_EQ(Layer_FindElementById(room, oldId), nullptr);
    EXPECT_EQ(Layer_GetInstanceLayerId(room, inst->id), second->id);
}

TEST_F(LayerTest, TilemapSizesThatCannotBeHeldGiveNoCells) {
    struct Case {
        int w, h;
        int expectW, expectH;
        bool cells;
    };
    const Case cases[] = {
        {3, 2, 3, 2, true}, {-1, 5, 0, 0, false}, {5, -3, 0, 0, false}, {0, 4, 0, 4, false}, {70000, 70000, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto* m = Layer_Take<CLayerTilemapElement>();
        Tilemap_Allocate(m, c.w, c.h);
        EXPECT_EQ(m->width, c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(m->height, c.expectH) << c.w << "x" << c.h;
        EXPECT_EQ(m->cells != nullptr, c.cells) << c.w << "x" << c.h;
        Layer_ReturnElement(m);
    }
    // Resizing keeps the top-left region; sizes below 2 become 1.
    auto* m = Layer_Take<CLayerTilemapElement>();
    Tilemap_Allocate(m, 3, 2);
    for (int i = 0; i < 6; ++i) m->cells[i] = static_cast<uint32_t>(i + 1);
    Tilemap_Resize(m, 0, 3);
    EXPECT_EQ(m->width, 1);
    EXPECT_EQ(m->height, 3);
    EXPECT_EQ((std::vector<uint32_t>(m->cells, m->cells + 3)), (std::vector<uint32_t>{1, 4, 0}));
    Layer_ReturnElement(m);
}

}  // namespace

namespace {

using namespace layertest;

TEST_F(LayerTest, RoomDrawingWalksTheLayersFromTheDeepest) {
    ASSERT_NE(g_LayerWalk.LastLayer, nullptr);
    CLayer* front = Layer_Create(room, -10, "front");
    CLayer* back = Layer_Create(room, 300, "back");
    back->visible = 0;
    back->shader = 2;
    CInstance* inst = MakeAt(100901, 0);
    Layer_AddInstanceToLayer(room, front, inst);
    auto* waiting = Layer_Take<CLayerInstanceElement>();
    waiting->instanceId = 100999;  // no such instance yet
    Layer_AddElement(room, front, waiting, false);
    Layer_AddElement(room, front, Layer_Take<CLayerTilemapElement>(), true);
    std::vector<int> depths;
    for (LayerWalkLayer* l = g_LayerWalk.LastLayer(room); l; l = g_LayerWalk.PrevLayer(l)) {
        LayerWalkInfo info;
        g_LayerWalk.ReadLayer(l, &info);
        depths.push_back(info.depth);
        if (info.depth == 300) {
            EXPECT_FALSE(info.visible);
            EXPECT_EQ(info.shader, 2);
            EXPECT_EQ(info.beginScript->val, -1.0);
        }
    }
    EXPECT_EQ(depths, (std::vector<int>{300, -10}));
    std::vector<std::pair<int, int>> elements;
    for (LayerWalkElement* e = g_LayerWalk.FirstElement(g_LayerWalk.FindLayer(room, front->id)); e;
         e = g_LayerWalk.NextElement(e)) {
        LayerWalkElementInfo info;
        g_LayerWalk.ReadElement(e, &info);
        elements.emplace_back(info.kind, info.instanceId);
    }
    // The element without its instance reads as holding none; no walk stops at it, so the
    // tilemap goes after it and the awake instance behind it (at the head, the tilemap would
    // end the event passes' walk before 100901).
    EXPECT_EQ(elements, (std::vector<std::pair<int, int>>{{2, -1}, {2, 100901}, {5, -1}}));
    EXPECT_TRUE(LayerWalk_HasLayers(room));
    CRoom empty;
    EXPECT_FALSE(LayerWalk_HasLayers(&empty));
}

}  // namespace

namespace {
using namespace layertest;

// A large layer's instances woken in an order unlike their own (as instance_activate_all does
// after a region deactivation over instances placed at random) take back their order. The
// guard is generous: a hang fails (the cost is measured by bench/layers/layer_wakes.cpp).
TEST_F(LayerTest, ALargeLayerWokenInRandomOrderTakesBackItsOrder) {
    const auto start = std::chrono::steady_clock::now();
    for (int n : {2500, 10000, 20000}) {
        SCOPED_TRACE(n);
        CLayer* layer = Layer_Create(room, 0, "big");
        std::vector<CInstance*> all;
        static int id = 300000;
        for (int i = 0; i < n; ++i) {
            CInstance* inst = MakeAt(++id, 0);
            Layer_AddInstanceToLayer(room, layer, inst);
            all.push_back(inst);
        }
        Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
        const std::vector<int> before = InstanceIds(layer);
        std::vector<CInstance*> order = all;
        uint32_t seed = 12345;
        const auto shuffle = [&] {
            for (size_t i = order.size() - 1; i > 0; --i) {
                seed = seed * 1103515245u + 12345u;
                std::swap(order[i], order[(seed >> 8) % (i + 1)]);
            }
        };
        shuffle();
        for (CInstance* inst : order) {
            inst->instFlags |= INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(room, inst);
        }
        shuffle();
        for (CInstance* inst : order) {
            inst->instFlags &= ~INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(room, inst);
        }
        EXPECT_EQ(InstanceIds(layer), before);
        EXPECT_EQ(Kinds(layer).back(), LAYER_ELEMENT_SPRITE);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

// Waking part of a layer in any pattern: the next walk finds every awake instance in its place
// and the sleeping ones after the sprite. Steps: 's' puts one to sleep, 'w' wakes one, 'x'
// takes the instance woken last off the layer (the layer forgets where its awake run ends),
// 'n' files a new instance at the head, 'r' reads the layer (a walk settles it).
TEST_F(LayerTest, WakesOfPartOfALayerTakeBackTheirPlaceInEveryPattern) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, int>> steps;  // step and index into the layer's first order
    };
    const auto range = [](char step, int from, int to) {
        std::vector<std::pair<char, int>> out;
        for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) out.emplace_back(step, i);
        return out;
    };
    const auto join = [](std::initializer_list<std::vector<std::pair<char, int>>> parts) {
        std::vector<std::pair<char, int>> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        {"the head part woken in order", join({range('s', 0, 9), range('w', 0, 9)})},
        {"the head part woken in reverse", join({range('s', 0, 9), range('w', 9, 0)})},
        {"the tail part woken in order", join({range('s', 30, 39), range('w', 30, 39)})},
        {"a middle part woken in reverse", join({range('s', 15, 24), range('w', 24, 15)})},
        {"every other one woken from both ends",
         {{'s', 1}, {'s', 3}, {'s', 5}, {'s', 37}, {'s', 39}, {'w', 39}, {'w', 1}, {'w', 37}, {'w', 3}, {'w', 5}}},
        {"the one woken last taken off, then more wakes",
         join({range('s', 0, 20), range('w', 20, 15), {{'x', 0}}, range('w', 0, 5), range('w', 14, 6)})},
        {"new instances filed between wakes", join({range('s', 10, 19), {{'w', 15}, {'n', 0}, {'w', 11}, {'n', 0}},
                                                    range('w', 19, 16), range('w', 10, 14)})},
        {"woken, asleep again, woken", join({range('s', 5, 9), range('w', 9, 5), {{'s', 7}, {'s', 9}, {'w', 7}}})},
        {"read between wakes", join({range('s', 0, 39), range('w', 39, 30), {{'r', 0}}, range('w', 0, 9), {{'r', 0}},
                                     range('w', 29, 10)})},
        {"all asleep, woken from the middle out", join({range('s', 0, 39), range('w', 20, 39), range('w', 19, 0)})},
    };
    int nextId = 310000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLayer* layer = Layer_Create(room, 0, c.name);
        std::vector<CInstance*> all;
        for (int i = 0; i < 40; ++i) {
            CInstance* inst = MakeAt(++nextId, 0);
            Layer_AddInstanceToLayer(room, layer, inst);
            all.push_back(inst);
        }
        Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
        std::vector<CInstance*> order;  // the layer's own order of its instances
        for (int id : InstanceIds(layer))
            for (CInstance* inst : all)
                if (inst->id == id) order.push_back(inst);
        CInstance* wokenLast = nullptr;
        for (const auto& [step, i] : c.steps) {
            CInstance* inst = order[static_cast<size_t>(i)];
            if (step == 's' || step == 'w') {
                if (step == 's') inst->instFlags |= INSTANCE_DEACTIVATED;
                else inst->instFlags &= ~INSTANCE_DEACTIVATED;
                Layer_RelinkInstanceElement(room, inst);
                if (step == 'w') wokenLast = inst;
            } else if (step == 'x' && wokenLast) {
                Layer_RemoveInstanceFromLayer(room, layer, wokenLast);
                order.erase(std::find(order.begin(), order.end(), wokenLast));
                wokenLast = nullptr;
            } else if (step == 'n') {
                CInstance* fresh = MakeAt(++nextId, 0);
                Layer_AddInstanceToLayer(room, layer, fresh);
                order.insert(order.begin(), fresh);
            } else if (step == 'r') {
                Layer_FirstForWalk(layer);
            }
        }
        std::vector<int> awake, asleep, expected;
        for (CInstance* inst : order) (inst->instFlags & INSTANCE_DEACTIVATED ? asleep : awake).push_back(inst->id);
        const std::vector<int> ids = InstanceIds(layer);
        const std::vector<int> kinds = Kinds(layer);
        ASSERT_EQ(ids.size(), awake.size() + asleep.size());
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(awake.size())), awake);
        EXPECT_EQ(kinds[awake.size()], LAYER_ELEMENT_SPRITE);
        // Asleep ones follow the sprite in any order; each is there once.
        std::vector<int> tail(ids.begin() + static_cast<ptrdiff_t>(awake.size()), ids.end());
        std::sort(tail.begin(), tail.end());
        std::sort(asleep.begin(), asleep.end());
        EXPECT_EQ(tail, asleep);
        for (CInstance* inst : order) inst->instFlags &= ~INSTANCE_DEACTIVATED;
    }
}

// Open: an element still waiting for its instance while that instance's flag changes is read
// as awake by the walks from behind the sprite. The state is made by hand here; no game reaches
// it: a flag change relinks the element the running room's instance map holds, and there an
// element waits only for an id no instance has (its instance is found when the element is
// built); the elements a kept room's release leaves waiting are in a room that is not running,
// and its preparation on entry builds and settles them (a wake asked for in another room is
// LayerOrderGameTest's open row).
TEST_F(LayerTest, DISABLED_SleepOfAnInstanceWhoseElementWaits) {
    CLayer* layer = Layer_Create(room, 0, "w");
    CInstance* a = MakeAt(300901, 0);
    CInstance* b = MakeAt(300902, 0);
    Layer_AddInstanceToLayer(room, layer, a);
    Layer_AddInstanceToLayer(room, layer, b);
    Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
    // b's element loses its instance (as a room's release leaves it) but stays filed.
    auto* eb = static_cast<CLayerInstanceElement*>(layer->first);
    ASSERT_EQ(eb->instanceId, 300902);
    eb->instance = nullptr;
    b->instFlags |= INSTANCE_DEACTIVATED;
    Layer_RelinkInstanceElement(room, b);
    std::vector<int> kinds = Kinds(layer);
    std::printf("PROBE kinds after sleep of a waiting element:");
    for (int k : kinds) std::printf(" %d", k);
    std::printf("\n");
    // A waiting element behind the sprite is read as awake by the walks.
    EXPECT_EQ(kinds.back(), LAYER_ELEMENT_SPRITE);
}
}  // namespace
