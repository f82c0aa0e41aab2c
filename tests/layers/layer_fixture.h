// Shared set-up of the layer tests: the instance fixture's world (two object types, a sprite),
// layers mode on, the layer hooks installed, and a room the test owns as the running room.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "layers/layer_scripts.h"
#include "layers/layers.h"
#include "layers/room_layers.h"
#include "layers/view_cameras.h"
#include "script/instance_fixture.h"
#include "world/room.h"
#include "world/world_neighbours.h"

namespace layertest {

class LayerTest : public instance_test::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        savedNeighbours_ = g_WorldNeighbours;
        savedHooks_ = g_LayerHooks;
        savedMode_ = g_LayersMode;
        g_LayersMode = true;
        Layers_InstallRoomHooks();
        Layer_InitPools();
        g_LayerTargetRoom = -1;
        room = new CRoom();
        EnterRoom({});
        g_RunRoom = room;
    }
    void TearDown() override {
        Layer_ClearRoom(room);
        Layer_DropScriptInstance();
        g_RunRoom = nullptr;
        delete room;
        Layer_SetForcedDrawDepth(false, 0);
        g_LayerTargetRoom = -1;
        g_GlobalTileMask = kDefaultTileMask;
        g_LayersMode = savedMode_;
        g_WorldNeighbours = savedNeighbours_;
        g_LayerHooks = savedHooks_;
        InstanceTest::TearDown();
    }

    // An instance of obj_plain filed under its id at the given depth, not on a layer.
    CInstance* MakeAt(int id, float depth) {
        CInstance* inst = Make(0, 0, id);
        inst->depth = depth;
        return inst;
    }
    // The ids of the room's layers in list order.
    std::vector<int> LayerIds() {
        std::vector<int> ids;
        for (CLayer* l = Layer_State(room)->first; l; l = l->next) ids.push_back(l->id);
        return ids;
    }
    // The kinds (or, for instance elements, the instance ids) of a layer's elements in order,
    // read as a walk begins (a layer left unsettled by wakes is settled first).
    static std::vector<int> Kinds(CLayer* layer) {
        std::vector<int> k;
        for (const CLayerElementBase* e = Layer_FirstForWalk(layer); e; e = e->next) k.push_back(e->kind);
        return k;
    }
    static std::vector<int> InstanceIds(CLayer* layer) {
        std::vector<int> ids;
        for (const CLayerElementBase* e = Layer_FirstForWalk(layer); e; e = e->next)
            if (e->kind == LAYER_ELEMENT_INSTANCE) ids.push_back(static_cast<const CLayerInstanceElement*>(e)->instanceId);
        return ids;
    }

    CRoom* room = nullptr;

private:
    WorldNeighbours savedNeighbours_;
    LayerHooks savedHooks_;
    bool savedMode_ = false;
};

}  // namespace layertest
