// Particle systems on room layers: creation on a dynamic layer or a given one, the relayering of
// "part_system_clear", the depth queue, moving to a layer, and the detach and restore of a room
// change with persistent and room-bound systems.
#include "layer_fixture.h"

#include "layers/particle_systems.h"
#include "world/room_list.h"

namespace layertest {
namespace {

class ParticleLayerTest : public LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        Particle_Reset();
    }
    void TearDown() override
    {
        Particle_Reset();
        LayerTest::TearDown();
    }
    CLayer* LayerOf(int s) { return Layer_FindById(room, ParticleSystem_GetLayer(s)); }
    CLayerParticleElement* ElementOf(int s)
    {
        CLayerElementBase* e = Layer_FindElementById(room, ParticleSystem_Get(s)->elementId);
        return e && e->kind == LAYER_ELEMENT_PARTICLE ? static_cast<CLayerParticleElement*>(e) : nullptr;
    }
};

TEST_F(ParticleLayerTest, SystemsAreMadeOnADynamicLayerOrTheGivenOne)
{
    const int a = ParticleSystem_Create(-1, true);
    ASSERT_NE(LayerOf(a), nullptr);
    EXPECT_TRUE(LayerOf(a)->dynamic);
    EXPECT_EQ(LayerOf(a)->depth, 0);
    ASSERT_NE(ElementOf(a), nullptr);
    EXPECT_EQ(ElementOf(a)->systemId, a);
    EXPECT_FALSE(ParticleSystem_Get(a)->destroyAtRoomEnd);

    CLayer* fx = Layer_Create(room, 200, "Effects");
    const int b = ParticleSystem_Create(fx->id, false);
    EXPECT_EQ(ParticleSystem_GetLayer(b), fx->id);
    EXPECT_EQ(ParticleSystem_Get(b)->depth, 200.0f);
    EXPECT_TRUE(ParticleSystem_Get(b)->destroyAtRoomEnd);

    EXPECT_EQ(ParticleSystem_Create(987654, true), -1);
    EXPECT_EQ(ParticleSystem_Count(), 2);
    // Without a running room the system exists but sits on no layer.
    g_RunRoom = nullptr;
    const int c = ParticleSystem_Create(-1, true);
    g_RunRoom = room;
    EXPECT_EQ(ParticleSystem_GetLayer(c), -1);
    EXPECT_EQ(ParticleSystem_Get(c)->elementId, -1);
}

TEST_F(ParticleLayerTest, ClearRelayersToDepthZeroAndDepthsMoveWhenApplied)
{
    CLayer* fx = Layer_Create(room, 200, "Effects");
    const int s = ParticleSystem_Create(fx->id, true);
    ParticleSystem_Reset(s, true);
    ASSERT_NE(LayerOf(s), nullptr);
    EXPECT_NE(LayerOf(s), fx);
    EXPECT_EQ(LayerOf(s)->depth, 0);
    const int element = ParticleSystem_Get(s)->elementId;
    ParticleSystem_Reset(s, true);
    EXPECT_EQ(ParticleSystem_Get(s)->elementId, element) << "already at depth 0: kept";

    const int zeroLayer = ParticleSystem_GetLayer(s);
    ParticleSystem_SetDepth(s, 50);
    EXPECT_EQ(ParticleSystem_GetLayer(s), zeroLayer) << "moves only when the queue is applied";
    ParticleSystem_ApplyDepthChanges();
    ASSERT_NE(LayerOf(s), nullptr);
    EXPECT_EQ(LayerOf(s)->depth, 50);
    EXPECT_TRUE(LayerOf(s)->dynamic);
    EXPECT_EQ(Layer_FindById(room, zeroLayer), nullptr) << "the emptied dynamic layer goes";
}

TEST_F(ParticleLayerTest, SetLayerTakesTheLayersDepthOrFallsBackToADynamicOne)
{
    CLayer* fx = Layer_Create(room, -300, "Sparks");
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_SetLayer(s, fx->id);
    EXPECT_EQ(ParticleSystem_GetLayer(s), fx->id);
    EXPECT_EQ(ParticleSystem_Get(s)->depth, -300.0f);
    ParticleSystem_SetLayer(s, 424242);
    ASSERT_NE(LayerOf(s), nullptr);
    EXPECT_TRUE(LayerOf(s)->dynamic);
    EXPECT_EQ(LayerOf(s)->depth, -300);
    EXPECT_EQ(fx->count, 0);
}

TEST_F(ParticleLayerTest, RoomChangesKeepPersistentSystemsOnLayersOfTheSameName)
{
    CLayer* fx = Layer_Create(room, 120, "Effects");
    const int named = ParticleSystem_Create(fx->id, true);
    const int dynamicOne = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(dynamicOne, 30);
    ParticleSystem_ApplyDepthChanges();
    const int roomBound = ParticleSystem_Create(fx->id, false);

    ParticleSystem_DetachFromRoom();
    EXPECT_FALSE(ParticleSystem_Exists(roomBound));
    EXPECT_EQ(ParticleSystem_GetLayer(named), -1);
    EXPECT_EQ(ParticleSystem_GetLayer(dynamicOne), -1);
    EXPECT_EQ(fx->count, 0);

    // The next room: its own layers, one of them named as the old one but in another case.
    Layer_ClearRoom(room);
    CLayer* other = Layer_Create(room, 999, "EFFECTS");
    ParticleSystem_RestoreLayers();
    EXPECT_EQ(ParticleSystem_GetLayer(named), other->id);
    ASSERT_NE(LayerOf(dynamicOne), nullptr);
    EXPECT_TRUE(LayerOf(dynamicOne)->dynamic);
    EXPECT_EQ(LayerOf(dynamicOne)->depth, 30);

    // A room without the named layer gets one of the name it was last on, at the system's depth.
    ParticleSystem_DetachFromRoom();
    Layer_ClearRoom(room);
    ParticleSystem_RestoreLayers();
    ASSERT_NE(LayerOf(named), nullptr);
    EXPECT_STREQ(LayerOf(named)->name, "EFFECTS");
    EXPECT_EQ(LayerOf(named)->depth, 120);
}

// With the layer built-ins aimed at a room that is not running, a system made on a layer of
// that room takes the layer's depth, but its element goes to the running room at depth 0; a
// layer id only the running room has is not found. Moved to that room's layer, a system keeps
// its depth on a dynamic layer of the running room. The other room gets no element.
TEST_F(ParticleLayerTest, ALayerOfAnotherRoomLeavesTheSystemInTheRunningRoom)
{
    int other = Room_Add();
    if (other == g_RunRoomIndex) other = Room_Add();
    CRoom* far = Room_Data(other);
    ASSERT_NE(far, nullptr);
    CLayer* farFx = Layer_Create(far, 250, "FarEffects");
    CLayer* near = Layer_Create(room, 10, "Near");
    g_LayerTargetRoom = other;

    const int s = ParticleSystem_Create(farFx->id, false);
    ASSERT_NE(s, -1);
    ASSERT_NE(LayerOf(s), nullptr);
    EXPECT_TRUE(LayerOf(s)->dynamic);
    EXPECT_EQ(LayerOf(s)->depth, 0);
    ASSERT_NE(ElementOf(s), nullptr);
    EXPECT_EQ(ElementOf(s)->systemId, s);
    EXPECT_EQ(ParticleSystem_Get(s)->depth, 250.0f);
    EXPECT_TRUE(ParticleSystem_Get(s)->destroyAtRoomEnd);
    EXPECT_EQ(ParticleSystem_Create(near->id, true), -1);
    EXPECT_EQ(ParticleSystem_Count(), 1);

    const int m = ParticleSystem_Create(-1, true);
    ParticleSystem_SetLayer(m, near->id);  // the target room lacks it: back to the system's depth
    ASSERT_NE(LayerOf(m), nullptr);
    EXPECT_TRUE(LayerOf(m)->dynamic);
    EXPECT_EQ(LayerOf(m)->depth, 0);
    ParticleSystem_SetDepth(m, 40);
    ParticleSystem_ApplyDepthChanges();
    ParticleSystem_SetLayer(m, farFx->id);
    ASSERT_NE(LayerOf(m), nullptr);
    EXPECT_TRUE(LayerOf(m)->dynamic);
    EXPECT_EQ(LayerOf(m)->depth, 40);
    EXPECT_EQ(ParticleSystem_Get(m)->depth, 40.0f);
    EXPECT_EQ(near->count, 0);

    EXPECT_EQ(farFx->count, 0);
    EXPECT_EQ(farFx->first, nullptr);
    g_LayerTargetRoom = -1;
    Layer_ClearRoom(far);
    Room_FreeAll();
}

TEST_F(ParticleLayerTest, DestroyRemovesTheElementAndEffectsTakeTheLayerDepths)
{
    const int s = ParticleSystem_Create(-1, true);
    const int layer = ParticleSystem_GetLayer(s);
    ParticleSystem_Destroy(s);
    EXPECT_EQ(Layer_FindById(room, layer), nullptr);

    Effect_Create(true, 1, 0, 0, 1, 0);
    ParticleSystem_ApplyDepthChanges();
    EXPECT_EQ(LayerOf(Effect_System(true))->depth, 50);
    EXPECT_EQ(LayerOf(Effect_System(false))->depth, -15000);
    // Rain falls over the running room.
    room->width = 300, room->height = 100;
    Effect_Create(false, 10, 0, 0, 2, 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(Effect_System(false)), 9);
    for (const CParticle& p : ParticleSystem_Get(Effect_System(false))->particles) {
        EXPECT_GE(p.x, 0.0f);
        EXPECT_LT(p.x, 360.0f);
        EXPECT_GE(p.y, -30.0f);
        EXPECT_LT(p.y, -10.0f);
        EXPECT_EQ(p.life, 20);
    }
}

}  // namespace
}  // namespace layertest
