// The settling of wakes under random sleeps, wakes, moves between layers, merges
// of dynamic layers, removals, new instances and walks in progress; after every read the layer
// holds its awake instances in rank order, then the other kinds, then the sleeping ones.
#include <algorithm>
#include <random>
#include <vector>

#include "layer_fixture.h"
#include "layers/layer_records.h"
#include "script/instance.h"

namespace {

using namespace layertest;

// What every walk relies on, checked on a layer read with no walk of it in progress.
void ExpectInvariant(CLayer* layer, const char* where)
{
    SCOPED_TRACE(where);
    Layer_FirstForWalk(layer);
    EXPECT_EQ(layer->unsettled, 0);
    int n = 0, phase = 0;
    int64_t lastRank = INT64_MIN;
    const CLayerElementBase* prev = nullptr;
    for (const CLayerElementBase* e = layer->first; e; prev = e, e = e->next) {
        ++n;
        ASSERT_EQ(e->prev, prev);
        ASSERT_EQ(e->layer, layer);
        int cls = 1;
        if (e->kind == LAYER_ELEMENT_INSTANCE) {
            const auto* ie = static_cast<const CLayerInstanceElement*>(e);
            cls = ie->instance && (ie->instance->instFlags & INSTANCE_DEACTIVATED) ? 2 : 0;
            if (cls == 0) {
                EXPECT_LT(lastRank, ie->rank) << "awake run out of rank order at instance " << ie->instanceId;
                lastRank = ie->rank;
            }
        }
        EXPECT_LE(phase, cls) << "element of class " << cls << " after class " << phase;
        phase = std::max(phase, cls);
    }
    EXPECT_EQ(layer->last, prev);
    EXPECT_EQ(n, layer->count);
}

TEST_F(LayerTest, RandomSleepsWakesMovesMergesAndWalksKeepTheOrder)
{
    std::mt19937 rng(12345);
    int nextId = 400000;
    for (int round = 0; round < 60; ++round) {
        CLayer* fixed = Layer_Create(room, 0, "fixed");
        Layer_AddElement(room, fixed, Layer_Take<CLayerSpriteElement>(), true);
        std::vector<CInstance*> all;
        const auto fresh = [&](float depth) {
            CInstance* inst = MakeAt(++nextId, depth);
            if (depth == 0) Layer_AddInstanceToLayer(room, fixed, inst);
            else Layer_AddInstance(room, inst);
            all.push_back(inst);
        };
        for (int i = 0; i < 30; ++i) fresh(i % 3 == 0 ? 50.0f : 0.0f);
        for (int op = 0; op < 400; ++op) {
            CInstance* inst = all[rng() % all.size()];
            const int pick = static_cast<int>(rng() % 100);
            if (pick < 30) {
                inst->instFlags |= INSTANCE_DEACTIVATED;
                Layer_RelinkInstanceElement(room, inst);
            } else if (pick < 65) {
                inst->instFlags &= ~INSTANCE_DEACTIVATED;
                Layer_RelinkInstanceElement(room, inst);
            } else if (pick < 72) {
                // To another layer by depth (a dynamic one at 50 or 60) and back.
                const float depths[] = {50.0f, 60.0f, 70.0f};
                if (inst->layerId != fixed->id) {
                    inst->depth = depths[rng() % 3];
                    Layer_OnInstanceDepthChanged(room, inst);
                }
            } else if (pick < 76) {
                fresh(rng() % 2 ? 0.0f : 60.0f);
            } else if (pick < 80) {
                // A walk of the fixed layer in progress: wakes and sleeps meanwhile.
                ++fixed->walks;
                Layer_FirstForWalk(fixed);
                for (int k = 0; k < 5; ++k) {
                    CInstance* w = all[rng() % all.size()];
                    if (rng() % 2) w->instFlags |= INSTANCE_DEACTIVATED;
                    else w->instFlags &= ~INSTANCE_DEACTIVATED;
                    Layer_RelinkInstanceElement(room, w);
                }
                --fixed->walks;
            } else if (pick < 84) {
                // A dynamic layer moved onto another dynamic layer's depth merges into it.
                CLayer* from = nullptr;
                CLayer* into = nullptr;
                for (CLayer* l = Layer_State(room)->first; l; l = l->next) {
                    if (!l->dynamic) continue;
                    if (!from) from = l;
                    else if (!into) into = l;
                }
                if (from && into && from != into) Layer_SetDepth(room, from, into->depth, true);
            } else if (pick < 88) {
                if (inst->instFlags & INSTANCE_ON_LAYER) {
                    Layer_RemoveInstance(room, inst);
                    inst->instFlags &= ~INSTANCE_DEACTIVATED;
                    inst->depth = 0;
                    Layer_AddInstanceToLayer(room, fixed, inst);
                }
            } else {
                for (CLayer* l = Layer_State(room)->first; l; l = l->next) Layer_FirstForWalk(l);
            }
        }
        for (CLayer* l = Layer_State(room)->first; l; l = l->next) ExpectInvariant(l, "after the round");
        if (HasFailure()) return;
        // Wake everyone in random order: each layer's awake run in rank order again.
        std::shuffle(all.begin(), all.end(), rng);
        for (CInstance* inst : all) {
            inst->instFlags &= ~INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(room, inst);
        }
        for (CLayer* l = Layer_State(room)->first; l; l = l->next) ExpectInvariant(l, "all woken");
        if (HasFailure()) return;
        Layer_ClearRoom(room);
    }
}

// A sleep and a wake of each instance, in any order and with reads between, leaves the order
// exactly as it was (the rank is what the invariant checks; this checks the ids).
TEST_F(LayerTest, EverySleepAndWakeCycleLeavesTheIdsWhereTheyWere)
{
    std::mt19937 rng(777);
    int nextId = 500000;
    for (int round = 0; round < 200; ++round) {
        CLayer* layer = Layer_Create(room, 0, "c");
        std::vector<CInstance*> all;
        const int n = 2 + static_cast<int>(rng() % 25);
        for (int i = 0; i < n; ++i) {
            all.push_back(MakeAt(++nextId, 0));
            Layer_AddInstanceToLayer(room, layer, all.back());
        }
        Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
        const std::vector<int> before = InstanceIds(layer);
        std::vector<CInstance*> order = all;
        std::shuffle(order.begin(), order.end(), rng);
        const size_t k = 1 + rng() % order.size();
        for (size_t i = 0; i < k; ++i) {
            order[i]->instFlags |= INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(room, order[i]);
            if (rng() % 5 == 0) Layer_FirstForWalk(layer);
        }
        std::shuffle(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), rng);
        for (size_t i = 0; i < k; ++i) {
            if (rng() % 7 == 0) ++layer->walks;
            order[i]->instFlags &= ~INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(room, order[i]);
            if (layer->walks) {
                Layer_FirstForWalk(layer);
                --layer->walks;
            }
            if (rng() % 5 == 0) Layer_FirstForWalk(layer);
        }
        ASSERT_EQ(InstanceIds(layer), before) << "round " << round;
        ExpectInvariant(layer, "cycle");
        Layer_ClearRoom(room);
    }
}

}  // namespace
