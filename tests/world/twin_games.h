// The three rooms every twins game plays in: room 0 places 100001 (object 0), room 1 is kept and
// places nothing of its own, room 2 places the record `kTwinId` of `twinObject` at (30, 30). A
// persistent twin placed by room 2, carried into room 1 and left asleep there, shares its id with
// the one room 2 places when entered again. Layered rooms hold their instances on a layer "Inst".
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "staged_games.h"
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

// The kinds of room a drawing twins game plays in: no layers (the older header), layers the
// engine makes by depth, or a named layer "Inst".
enum class TwinRoomKind { NoLayers, DepthLayers, NamedLayer };

struct TwinDrawPass {
    int subtype;
    const char* tag;
};
// The draw event's passes, each saying its tag.
inline constexpr TwinDrawPass kTwinDrawPasses[] = {{0, "draw"}, {72, "begin"}, {73, "end"},      {76, "pre"},
                                                   {77, "post"}, {64, "gui"},  {74, "guibegin"}, {75, "guiend"}};

// Object 0 the staged controller (id 100001 in room 0), object 1 the persistent box, which says
// "m <pass> x <x>" in each pass while global.d is 1; `drawFirst` runs at the start of its Draw
// event. Room 1 is kept; room 2 places the box.
inline Bytes DrawingTwinGame(const std::vector<std::string>& stages, TwinRoomKind kind, const std::string& drawFirst = "")
{
    using namespace listing;
    GameDataWriter w;
    if (kind == TwinRoomKind::NoLayers) w.header().majorVersion = 1;
    if (kind == TwinRoomKind::NamedLayer) LayerGameHeader(w, "twindraw", 320, 240);
    w.AddSprite(Box());
    AddStagedController(w, stages);
    ObjectDef box = Wearing("obj_pbox", 0);
    box.persistent = true;
    for (const TwinDrawPass& p : kTwinDrawPasses)
        box.events.push_back({8, p.subtype,
                              Code(w, std::string("pwl_Object_obj_pbox_Draw_") + std::to_string(p.subtype),
                                   (p.subtype == 0 ? drawFirst : std::string()) +
                                       IfEquals("global.d", 1,
                                                SayWith(std::string("m ") + p.tag + " x ", PushVar("self.x"))))});
    w.AddObject(box);
    for (const RoomDef& r : TwinRooms(kind == TwinRoomKind::NamedLayer, 1)) w.AddRoom(r);
    w.header().roomOrder = {0, 1, 2};
    return w.Build();
}

// A story with more stages after it.
inline std::vector<std::string> Then(std::vector<std::string> story, const std::vector<std::string>& more)
{
    story.insert(story.end(), more.begin(), more.end());
    return story;
}

// The lines, sorted, a drawing twins game says in one frame when the boxes at `xs` are drawn.
inline std::vector<std::string> SaidByEveryPass(const std::vector<int>& xs)
{
    std::vector<std::string> lines;
    for (const TwinDrawPass& p : kTwinDrawPasses)
        for (int x : xs) lines.push_back(std::string("m ") + p.tag + " x " + std::to_string(x));
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace pwtest
