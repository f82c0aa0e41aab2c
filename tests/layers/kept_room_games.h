// The kept-room games of the layers' stories. Room 0 is kept: its layer Mid (id 1, depth 200)
// holds the thing 100002, Top (id 2) the staged controller (id 100001, persistent). Room 1,
// "room_other", places nothing of its own and holds the layers a story gives it. The thing says
// "m drawn" when drawn while global.show is 1. Test code only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"
#include "world/staged_games.h"

namespace pwtest {

constexpr int kThing = 100002;

// with (id) { body }, its labels told apart by `tag`.
inline std::string WithId(int id, const std::string& tag, const std::string& body)
{
    return "push.i " + std::to_string(id) + "\npushenv wend" + tag + "\nwbody" + tag + ":\n" + body + "popenv wbody" +
           tag + "\nwend" + tag + ":\n";
}

// The game `name` running `stages`, room 1 holding `otherLayers` (kept when `otherKept`).
inline Bytes KeptRoomGame(const std::string& name, const std::vector<std::string>& stages,
                          std::vector<RoomLayerDef> otherLayers, bool otherKept = false)
{
    using namespace listing;
    GameDataWriter w;
    LayerGameHeader(w, name, 160, 120);
    w.AddSprite(Box());
    AddStagedController(w, stages);
    ObjectDef thing = Wearing("obj_thing", 0);
    thing.events = {{8, 0, Code(w, "pwl_Object_obj_thing_Draw_0", IfEquals("global.show", 1, Say("m drawn")))}};
    w.AddObject(thing);
    RoomDef kept = LayerRoom(160, 120, 2);
    kept.persistent = true;
    kept.instances.push_back(At(1, kThing, 40, 40));
    kept.layers = {InstanceLayer("Mid", 1, 200, {kThing}), InstanceLayer("Top", 2, 0, {kLayerRoomInstanceId})};
    w.AddRoom(kept);
    RoomDef other = LayerRoom(160, 120, 2);
    other.name = "room_other";
    other.instances.clear();
    other.persistent = otherKept;
    other.layers = std::move(otherLayers);
    w.AddRoom(other);
    w.header().roomOrder = {0, 1};
    return w.Build();
}

}  // namespace pwtest
