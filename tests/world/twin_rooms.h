// The three rooms every twins game plays in: room 0 places 100001 (object 0), room 1 is kept and
// places nothing of its own, room 2 places the record `kTwinId` of `twinObject` at (30, 30). A
// persistent twin placed by room 2, carried into room 1 and left asleep there, shares its id with
// the one room 2 places when entered again. Layered rooms hold their instances on a layer "Inst".
#pragma once

#include <array>

#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"

namespace pwtest {

constexpr int kTwinId = 100050;

inline std::array<RoomDef, 3> TwinRooms(bool layered, int twinObject)
{
    RoomDef r0, r1, r2;
    if (layered) {
        r0 = LayerRoom(320, 240, 2);
        r0.layers = {InstanceLayer("Inst", 1, 100, {100001})};
        r1 = LayerRoom(320, 240, 2);
        r1.instances.clear();
        r1.layers = {InstanceLayer("Inst", 1, 100, {})};
        r2 = LayerRoom(320, 240, 2);
        r2.instances = {At(twinObject, kTwinId, 30, 30)};
        r2.layers = {InstanceLayer("Inst", 1, 100, {kTwinId})};
    } else {
        r0 = SmallRoom({At(0, 100001, 10, 10)});
        r1 = SmallRoom();
        r2 = SmallRoom({At(twinObject, kTwinId, 30, 30)});
    }
    r1.persistent = true;
    return {r0, r1, r2};
}

}  // namespace pwtest
