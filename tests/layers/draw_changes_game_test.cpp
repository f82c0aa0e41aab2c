// End to end: written games in layers mode, run by the engine binary, whose scripts destroy or
// move what room drawing is using at that moment: a camera destroyed by its own begin or
// update script, an instance moved to another layer by its own Draw event, a layer destroyed
// by the Draw event of its own instance. The frame finishes, every instance draws once a
// frame, and no script runs that the game did not set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/layer_room_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

constexpr int kEntryVersion2 = 2 << 16;
constexpr int kViewsEnabled = 1;

// show_debug_message(tag + " " + string(global.frame) + " " + string(self.id))
std::string SayFrameAndId(const std::string& tag)
{
    return PushText(tag + " ") + PushVar("global.frame") + "call.i string 1\nadd.v.v\n" + PushText(" ") +
           "add.v.v\n" + PushVar("self.id") + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

// The controller (object 0, instance 100001): counts frames in its Step event and ends the
// game in the fourth.
ObjectDef Controller(GameDataWriter& w, const std::string& create = "")
{
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("global.frame", 0) + create)},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              Increment("global.frame") + IfEquals("global.frame", 4, Call("game_end")))}};
    return ctl;
}

// Instances made at run time count from 100101; the window is 160 x 120.
void StartSmallGame(GameDataWriter& w)
{
    w.header().lastInstanceId = 100100;
    w.header().windowWidth = 160;
    w.header().windowHeight = 120;
}

// A 160 x 120 room with its layer list.
RoomDef LayeredRoom()
{
    RoomDef room;
    room.width = 160;
    room.height = 120;
    room.flags = kEntryVersion2;
    return room;
}

// The lines of one frame ("<tag> <frame> <id>") without their tag and frame, in order.
std::vector<std::string> FrameLines(const std::vector<std::string>& lines, const std::string& tag, int frame)
{
    const std::string prefix = tag + " " + std::to_string(frame) + " ";
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class DrawChangesGameTest : public EngineGameTest {
public:
    using EngineGameTest::Play;

protected:
    DrawChangesGameTest() : EngineGameTest("/tmp/pw_drawchanges_XXXXXX") {}
};

// ---- cameras destroyed by their own scripts -------------------------------------------------------

// View 0 shows a camera made by the game; one of its scripts destroys it. The update script
// runs either in the frame's view update or, when the Step event has moved the camera, from
// the view area the view events read before the frame is drawn.
TEST_F(DrawChangesGameTest, ACameraDestroyedByItsOwnScriptLeavesTheViewWithoutOne)
{
    struct Case {
        const char* name;
        const char* setter;
        bool moveInStep;
    };
    const Case cases[] = {
        {"begin script", "camera_set_begin_script", false},
        {"update script in the view update", "camera_set_update_script", false},
        {"update script from the view area of a moved camera", "camera_set_update_script", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDataWriter w;
        StartSmallGame(w);
        const int script =
            w.AddScript("cam_gone", Code(w, "pwl_Script_cam_gone",
                                         Say("camera script") + Call("camera_destroy", {PushVar("global.cam")})));
        const std::string create =
            CallValue("camera_create_view", {PushInt(0), PushInt(0), PushInt(160), PushInt(120)}) +
            "pop.v.v global.cam\n" + Call("view_set_camera", {PushInt(0), PushVar("global.cam")}) +
            Call(c.setter, {PushVar("global.cam"), PushInt(script)});
        ObjectDef ctl = Controller(w, create);
        if (c.moveInStep) {
            ctl.events.push_back(
                {3, 1, Code(w, "pwl_Object_obj_ctl_Step_1",
                            IfEquals("global.frame", 1,
                                     Call("camera_set_view_pos", {PushVar("global.cam"), PushInt(8), PushInt(4)})))});
        }
        ctl.events.push_back({8, 0, Code(w, "pwl_Object_obj_ctl_Draw_0", SayFrameAndId("draw"))});
        w.AddObject(ctl);
        RoomDef room;
        room.width = 160;
        room.height = 120;
        room.flags = kEntryVersion2 | kViewsEnabled;
        room.views[0].visible = 1;
        room.views[0].wview = room.views[0].wport = 160;
        room.views[0].hview = room.views[0].hport = 120;
        room.instances = {At(0, 100001, 10, 10)};
        room.layers = {InstanceLayer("Inst", 1, 100, {100001})};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        const EngineOutcome run = Play(w.Build(), {"camera script", "draw"});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "camera script"), 1) << run.all;
        for (int frame : {1, 2, 3})
            EXPECT_EQ(FrameLines(run.lines, "draw", frame), std::vector<std::string>{"100001"})
                << "frame " << frame << "\n" << run.all;
    }
}

// ---- layers and instances changed by Draw events ----------------------------------------------------

// Layers Back (300: 100002), Mid (200: the changer 100003, and with `crowdedMid` also
// 100004 and 100006) and Front (100: 100005 and the controller). The changer, in frame 1,
// moves itself to Front or destroys Mid, from its Draw or its Draw Begin event; the other
// instances have the same event or none. Script 0 prints "stray": no layer was given it.
TEST_F(DrawChangesGameTest, DrawEventsThatMoveOrDestroyWhatIsBeingDrawnLeaveEveryOtherDrawIntact)
{
    struct Case {
        const char* name;
        int subtype;        // 0 Draw, 72 Draw Begin
        bool othersDraw;    // the other instances have the event too
        bool move;          // move to Front (else destroy Mid)
        std::vector<std::string> frame1, frame2;
        bool sorted;        // the frame's lines compared in any order
    };
    const std::vector<std::string> all = {"100002", "100003", "100004", "100005", "100006"};
    const Case cases[] = {
        {"a Draw event moves its instance to a front layer", 0, true, true, all, all, true},
        {"a Draw Begin event moves its instance to a front layer", 72, true, true, all, all, true},
        {"a Draw event destroys its own layer", 0, true, false, {"100002", "100003", "100005"}, {"100002", "100005"},
         false},
        {"a Draw Begin event destroys its own layer", 72, true, false, {"100002", "100003", "100005"},
         {"100002", "100005"}, false},
        {"the only Draw Begin event destroys its own layer", 72, false, false, {"100003"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDataWriter w;
        StartSmallGame(w);
        w.AddScript("stray", Code(w, "pwl_Script_stray", Say("stray script")));
        w.AddObject(Controller(w));
        const std::string event = std::to_string(c.subtype);
        ObjectDef thing;
        thing.name = "obj_thing";
        if (c.othersDraw) thing.events = {{8, c.subtype, Code(w, "pwl_Object_obj_thing_Draw_" + event, SayFrameAndId("draw"))}};
        w.AddObject(thing);
        const std::string change = c.move ? CallValue("layer_get_id", {PushText("Front")}) + "pop.v.v self.layer\n"
                                          : Call("layer_destroy", {PushVar("self.layer")});
        ObjectDef changer;
        changer.name = "obj_changer";
        changer.events = {{8, c.subtype, Code(w, "pwl_Object_obj_changer_Draw_" + event,
                                              SayFrameAndId("draw") + IfEquals("global.frame", 1, change))}};
        w.AddObject(changer);
        RoomDef room = LayeredRoom();
        room.instances = {At(0, 100001, 0, 0), At(1, 100002, 0, 0), At(2, 100003, 0, 0), At(1, 100005, 0, 0)};
        std::vector<int32_t> mid = {100003};
        if (c.move) {
            room.instances.push_back(At(1, 100004, 0, 0));
            room.instances.push_back(At(1, 100006, 0, 0));
            mid = {100004, 100003, 100006};
        }
        room.layers = {InstanceLayer("Back", 1, 300, {100002}), InstanceLayer("Mid", 2, 200, mid),
                       InstanceLayer("Front", 3, 100, {100005, 100001})};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        const EngineOutcome run = Play(w.Build(), {"draw", "stray"});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "stray script"), 0) << run.all;
        std::vector<std::string> first = FrameLines(run.lines, "draw", 1), second = FrameLines(run.lines, "draw", 2);
        if (c.sorted) {
            first = Sorted(first);
            second = Sorted(second);
        }
        EXPECT_EQ(first, c.frame1) << run.all;
        EXPECT_EQ(second, c.frame2) << run.all;
    }
}

// Layers Back (300: the mover 100002), Mid (200: 100003 and 100004, begin script "Mid") and
// Front (100: 100005 and the controller); every instance but the controller has the Draw (or
// Draw Begin) event. In frame 1 the mover's event moves another instance, not yet drawn, to
// a later layer, back into its own layer or into the layer being drawn, moves itself, makes
// an instance on a layer ahead, or destroys Mid and makes a layer that may take Mid's record.
// Every instance is drawn exactly once a frame, the ones made ahead included; a layer made
// during the walk is first visited by the next pass, never in the place of the destroyed one.
TEST_F(DrawChangesGameTest, InstancesMovedOrMadeByDrawEventsAreDrawnOnceAFrame)
{
    struct Case {
        const char* name;
        int subtype;  // 0 Draw, 72 Draw Begin
        std::string action;
        std::vector<std::string> frame1, frame2;
        std::vector<std::string> begin1 = {"Mid"}, begin2 = {"Mid"};
    };
    const auto layer = [](const char* name) { return CallValue("layer_get_id", {PushText(name)}); };
    const auto add = [&](const char* name, int id) { return Call("layer_add_instance", {layer(name), PushInt(id)}); };
    const std::string setLayerOf3 =
        "push.i 100003\npushenv wend\nwbody:\n" + layer("Front") + "pop.v.v self.layer\npopenv wbody\nwend:\n";
    const std::string create = Call("instance_create_layer", {PushInt(0), PushInt(0), PushText("Front"), PushInt(1)});
    const std::string remake = Call("layer_destroy", {layer("Mid")}) +
                               CallValue("layer_create", {PushInt(150), PushText("Made")}) + "pop.v.v global.made\n" +
                               Call("layer_script_begin", {PushVar("global.made"), PushInt(1)});
    const std::vector<std::string> four = {"100002", "100003", "100004", "100005"};
    const std::vector<std::string> five = {"100002", "100003", "100004", "100005", "100101"};
    const std::vector<std::string> outer = {"100002", "100005"};
    const Case cases[] = {
        {"Draw moves another to a later layer", 0, add("Front", 100003), four, four},
        {"Draw Begin moves another to a later layer", 72, add("Front", 100003), four, four},
        {"Draw moves another back into its own layer", 0, add("Mid", 100003), four, four},
        {"Draw moves another into the layer being drawn", 0, add("Back", 100003), four, four},
        {"Draw sets another's layer", 0, setLayerOf3, four, four},
        {"Draw Begin sets another's layer", 72, setLayerOf3, four, four},
        {"Draw moves its own instance to a later layer", 0, layer("Front") + "pop.v.v self.layer\n", four, four},
        {"Draw makes an instance on a later layer", 0, create, five, five},
        {"Draw Begin makes an instance on a later layer", 72, create, five, five},
        {"Draw remakes a layer ahead", 0, remake, outer, outer, {}, {"Made"}},
        {"Draw Begin remakes a layer ahead", 72, remake, outer, outer, {}, {"Made"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDataWriter w;
        StartSmallGame(w);
        const auto sayBegin = [](const std::string& name) {
            return PushText("begin ") + PushVar("global.frame") + "call.i string 1\nadd.v.v\n" +
                   PushText(" " + name + " ") + "add.v.v\n" + PushVar("builtin.event_number") +
                   "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
        };
        const int midBegin = w.AddScript("mid_begin", Code(w, "pwl_Script_mid_begin", sayBegin("Mid")));
        w.AddScript("made_begin", Code(w, "pwl_Script_made_begin", sayBegin("Made")));
        w.AddObject(Controller(w, Call("layer_script_begin", {layer("Mid"), PushInt(midBegin)})));
        const std::string event = std::to_string(c.subtype);
        ObjectDef thing;
        thing.name = "obj_thing";
        thing.events = {{8, c.subtype, Code(w, "pwl_Object_obj_thing_Draw_" + event, SayFrameAndId("draw"))}};
        w.AddObject(thing);
        ObjectDef mover;
        mover.name = "obj_mover";
        mover.events = {{8, c.subtype, Code(w, "pwl_Object_obj_mover_Draw_" + event,
                                            SayFrameAndId("draw") + IfEquals("global.frame", 1, c.action))}};
        w.AddObject(mover);
        RoomDef room = LayeredRoom();
        room.instances = {At(0, 100001, 0, 0), At(2, 100002, 0, 0), At(1, 100003, 0, 0), At(1, 100004, 0, 0),
                          At(1, 100005, 0, 0)};
        room.layers = {InstanceLayer("Back", 1, 300, {100002}), InstanceLayer("Mid", 2, 200, {100003, 100004}),
                       InstanceLayer("Front", 3, 100, {100005, 100001})};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        const EngineOutcome run = Play(w.Build(), {"draw", "begin"});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(Sorted(FrameLines(run.lines, "draw", 1)), c.frame1) << run.all;
        EXPECT_EQ(Sorted(FrameLines(run.lines, "draw", 2)), c.frame2) << run.all;
        // Every pass over the layers runs the begin scripts: which layers ran one in the pass of
        // the changing event matters here (later passes of the frame see the layers made).
        const std::string pass = " " + event;
        for (int frame : {1, 2}) {
            std::vector<std::string> begun;
            for (const std::string& line : FrameLines(run.lines, "begin", frame))
                if (line.size() > pass.size() && line.compare(line.size() - pass.size(), pass.size(), pass) == 0)
                    begun.push_back(line.substr(0, line.size() - pass.size()));
            begun = Sorted(begun);
            begun.erase(std::unique(begun.begin(), begun.end()), begun.end());
            EXPECT_EQ(begun, frame == 1 ? c.begin1 : c.begin2) << "frame " << frame << "\n" << run.all;
        }
    }
}

}  // namespace

namespace {

// One way a Draw event of the actor changes another instance (see ChangedByAnotherGame).
struct ChangeCase {
    const char* name;
    int subtype;      // 0 Draw, 64 Draw GUI, 72 Draw Begin
    int actor;        // 100002 (Back) or 100003 (Mid)
    std::string action;
    std::vector<std::string> frame1;
    int views = 0;    // 0: none; 2: two views
};

std::string LayerId(const char* name) { return CallValue("layer_get_id", {PushText(name)}); }
std::string AddToLayer(const char* name, int id) { return Call("layer_add_instance", {LayerId(name), PushInt(id)}); }
// with (id) { body }
std::string WithInstance(int id, const std::string& body)
{
    return "push.i " + std::to_string(id) + "\npushenv wend\nwbody:\n" + body + "popenv wbody\nwend:\n";
}
const std::vector<std::string> kFour = {"100002", "100003", "100004", "100005"};

// Layers Back (300: 100002), Mid (200: 100003, 100004) and Front (100: 100005 and the
// controller); every instance but the controller has the event. In frame 1 the actor's event
// (the instance named by the case, on Back or Mid) changes another instance, in each view
// when the room shows two. Every instance that stays is drawn exactly once a frame and view.
void ExpectEachDrawnOnce(DrawChangesGameTest& test, const ChangeCase& c)
{
    GameDataWriter w;
    StartSmallGame(w);
    w.AddObject(Controller(w));
    const std::string event = std::to_string(c.subtype);
    ObjectDef thing;
    thing.name = "obj_thing";
    thing.events = {{8, c.subtype, Code(w, "pwl_Object_obj_thing_Draw_" + event, SayFrameAndId("draw"))}};
    w.AddObject(thing);
    ObjectDef actor;
    actor.name = "obj_actor";
    actor.events = {{8, c.subtype, Code(w, "pwl_Object_obj_actor_Draw_" + event,
                                        SayFrameAndId("draw") + IfEquals("global.frame", 1, c.action))}};
    w.AddObject(actor);
    RoomDef room = LayeredRoom();
    room.instances = {At(0, 100001, 0, 0)};
    for (int id : {100002, 100003, 100004, 100005}) room.instances.push_back(At(id == c.actor ? 2 : 1, id, 0, 0));
    room.layers = {InstanceLayer("Back", 1, 300, {100002}), InstanceLayer("Mid", 2, 200, {100003, 100004}),
                   InstanceLayer("Front", 3, 100, {100005, 100001})};
    if (c.views) {
        room.flags |= kViewsEnabled;
        for (int v = 0; v < c.views; ++v) {
            room.views[v].visible = 1;
            room.views[v].wview = room.views[v].wport = 80;
            room.views[v].hview = room.views[v].hport = 120;
            room.views[v].xport = 80 * v;
        }
    }
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = test.Play(w.Build(), {"draw"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(Sorted(FrameLines(run.lines, "draw", 1)), c.frame1) << run.all;
}

TEST_F(DrawChangesGameTest, InstancesChangedByDrawEventsInMoreWaysAreDrawnOnceAFrameAndView)
{
    // layer_element_move(layer_get_all_elements(Mid)[0], name): an element keeps its id.
    const auto moveFirstOfMid = [](const char* name) {
        return Call("layer_element_move",
                    {CallValue("array_get", {CallValue("layer_get_all_elements", {LayerId("Mid")}), PushInt(0)}),
                     LayerId(name)});
    };
    const std::vector<std::string> eight = {"100002", "100002", "100003", "100003",
                                            "100004", "100004", "100005", "100005"};
    const ChangeCase cases[] = {
        {"Draw GUI moves another to a later layer", 64, 100002, AddToLayer("Front", 100003), kFour},
        {"Draw moves another to a later layer, two views", 0, 100002, AddToLayer("Front", 100003), eight, 2},
        {"Draw Begin moves another to a later layer, two views", 72, 100002, AddToLayer("Front", 100003), eight, 2},
        {"Draw sets the depth of one ahead", 0, 100002, WithInstance(100005, Set("self.depth", 50)), kFour},
        {"Draw moves an element ahead into the layer being drawn", 0, 100002, moveFirstOfMid("Back"), kFour},
        {"Draw moves an element ahead to a later layer", 0, 100002, moveFirstOfMid("Front"), kFour},
        {"Draw deactivates one ahead", 0, 100002, Call("instance_deactivate_object", {PushInt(100005)}),
         {"100002", "100003", "100004"}},
        {"Draw destroys one ahead", 0, 100002, WithInstance(100005, Call("instance_destroy")),
         {"100002", "100003", "100004"}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEachDrawnOnce(*this, c);
    }
}

// One way a Draw event of 100003 (on Mid) moves 100006 (on Top, ahead in the walk) and the
// lines the frame prints in order: each layer's begin script in the event's pass (its name)
// and each draw (the instance id).
struct LateCase {
    const char* name;
    int subtype;  // 0 Draw, 64 Draw GUI, 72 Draw Begin, 73 Draw End, 75 Draw GUI End, 76 Pre-Draw, 77 Post-Draw
    std::string action;
    std::vector<std::string> frame1;
    int views = 0;  // 0: none; 2: two views, each walked in turn
};

// Layers Back (300: 100002), Mid (200: the actor 100003, then 100004), Front (100: 100005
// and the controller) and Top (50: 100006), each with a begin script that names it; every
// instance but the controller has the event, and so has obj_hop, which 100006 may change
// into: its Create event moves it to Back.
void ExpectDrawOrder(DrawChangesGameTest& test, const LateCase& c)
{
    GameDataWriter w;
    StartSmallGame(w);
    const std::string event = std::to_string(c.subtype);
    std::string create;
    for (const char* name : {"Back", "Mid", "Front", "Top"}) {
        const std::string say = PushText("begin ") + PushVar("global.frame") + "call.i string 1\nadd.v.v\n" +
                                PushText(std::string(" ") + name + " ") + "add.v.v\n" +
                                PushVar("builtin.event_number") +
                                "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
        const int script = w.AddScript(std::string("begin_") + name,
                                       Code(w, std::string("pwl_Script_begin_") + name, say));
        create += Call("layer_script_begin", {LayerId(name), PushInt(script)});
    }
    w.AddObject(Controller(w, create));
    ObjectDef thing;
    thing.name = "obj_thing";
    thing.events = {{8, c.subtype, Code(w, "pwl_Object_obj_thing_Draw_" + event, SayFrameAndId("draw"))}};
    w.AddObject(thing);
    ObjectDef actor;
    actor.name = "obj_actor";
    actor.events = {{8, c.subtype, Code(w, "pwl_Object_obj_actor_Draw_" + event,
                                        SayFrameAndId("draw") + IfEquals("global.frame", 1, c.action))}};
    w.AddObject(actor);
    ObjectDef hop;
    hop.name = "obj_hop";
    hop.events = {{0, 0, Code(w, "pwl_Object_obj_hop_Create_0", LayerId("Back") + "pop.v.v self.layer\n")},
                  {8, c.subtype, Code(w, "pwl_Object_obj_hop_Draw_" + event, SayFrameAndId("draw"))}};
    w.AddObject(hop);
    RoomDef room = LayeredRoom();
    room.instances = {At(0, 100001, 0, 0)};
    for (int id : {100002, 100003, 100004, 100005, 100006}) room.instances.push_back(At(id == 100003 ? 2 : 1, id, 0, 0));
    room.layers = {InstanceLayer("Back", 1, 300, {100002}), InstanceLayer("Mid", 2, 200, {100003, 100004}),
                   InstanceLayer("Front", 3, 100, {100005, 100001}), InstanceLayer("Top", 4, 50, {100006})};
    if (c.views) {
        room.flags |= kViewsEnabled;
        for (int v = 0; v < c.views; ++v) {
            room.views[v].visible = 1;
            room.views[v].wview = room.views[v].wport = 80;
            room.views[v].hview = room.views[v].hport = 120;
            room.views[v].xport = 80 * v;
        }
    }
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = test.Play(w.Build(), {"draw", "begin"});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::string draw = "draw 1 ", begin = "begin 1 ", pass = " " + event;
    std::vector<std::string> order;
    for (const std::string& l : run.lines) {
        if (l.rfind(draw, 0) == 0) order.push_back(l.substr(draw.size()));
        if (l.rfind(begin, 0) == 0 && l.size() > begin.size() + pass.size() &&
            l.compare(l.size() - pass.size(), pass.size(), pass) == 0)
            order.push_back(l.substr(begin.size(), l.size() - begin.size() - pass.size()));
    }
    EXPECT_EQ(order, c.frame1) << run.all;
}

// An instance ahead in the walk that a Draw event moves to a layer the walk has passed (or to
// one made during the walk, which the walk does not visit) is drawn once that frame, right
// after the layer in turn when it moved, without its new layer's begin script; it is not
// drawn again. One made on a passed layer waits for the next frame; a move that the frame
// applies only after drawing (`depth =`) leaves the frame's order as it was.
TEST_F(DrawChangesGameTest, AnInstanceMovedToALayerAlreadyDrawnIsDrawnOnceThatFrame)
{
    const std::string toBack = AddToLayer("Back", 100006);
    const std::string made = CallValue("layer_create", {PushInt(250), PushText("Made")}) + "pop.v.v global.made\n" +
                             Call("layer_add_instance", {PushVar("global.made"), PushInt(100006)});
    const std::string moveElement = Call(
        "layer_element_move",
        {CallValue("array_get", {CallValue("layer_get_all_elements", {LayerId("Top")}), PushInt(0)}), LayerId("Back")});
    const std::vector<std::string> late = {"Back", "100002", "Mid", "100003", "100004", "100006", "Front", "100005", "Top"};
    const std::vector<std::string> usual = {"Back", "100002", "Mid", "100003", "100004", "Front", "100005", "Top", "100006"};
    // The next view's walk finds it on Back from the start.
    const std::vector<std::string> onBack = {"Back", "100006", "100002", "Mid", "100003", "100004", "Front", "100005", "Top"};
    std::vector<std::string> twoViews = late;
    twoViews.insert(twoViews.end(), onBack.begin(), onBack.end());
    const LateCase cases[] = {
        {"Draw: layer_add_instance", 0, toBack, late},
        {"Draw Begin: layer_add_instance", 72, toBack, late},
        {"Draw End: layer_add_instance", 73, toBack, late},
        {"Draw GUI: layer_add_instance", 64, toBack, late},
        {"Draw GUI End: layer_add_instance", 75, toBack, late},
        {"Pre-Draw: layer_add_instance", 76, toBack, late},
        {"Post-Draw: layer_add_instance", 77, toBack, late},
        {"Draw: layer =", 0, WithInstance(100006, LayerId("Back") + "pop.v.v self.layer\n"), late},
        {"Draw Begin: layer =", 72, WithInstance(100006, LayerId("Back") + "pop.v.v self.layer\n"), late},
        {"Draw: layer_element_move", 0, moveElement, late},
        {"Draw End: layer_element_move", 73, moveElement, late},
        {"Draw: instance_change into an object whose Create moves it", 0,
         WithInstance(100006, Call("instance_change", {PushInt(3), PushInt(1)})), late},
        {"Draw: to a layer made in the walk", 0, made,
         {"Back", "100002", "Mid", "100003", "100004", "100006", "Front", "100005", "Top"}},
        {"Draw: two views", 0, toBack, twoViews, 2},
        {"Draw Begin: two views", 72, toBack, twoViews, 2},
        {"Draw: moved to Back and on to Top again", 0, toBack + AddToLayer("Top", 100006), usual},
        {"Draw: depth = (applied after drawing)", 0, WithInstance(100006, Set("self.depth", 300)), usual},
        {"Draw: made on a passed layer", 0,
         Call("instance_create_layer", {PushInt(0), PushInt(0), PushText("Back"), PushInt(1)}), usual},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDrawOrder(*this, c);
    }
}


// Layers Back (300: 100002), Mid (200: 100003, 100004, 100005) and Front (100: 100006 and
// the controller). The controller's Step event runs the case's step actions in frames 1 and
// 3, 100002's Draw event runs its draw actions in those frames; the game ends in frame 4.
// Every instance but the controller prints its Draw and its Draw End events.
struct ActivationCase {
    const char* name;
    std::string step1, draw1, step3, draw3;
    std::vector<std::string> frame1, frame2, frame3;  // the Draw order of each frame
};

// drawFrames, when given: the Draw pass's order of each frame where it differs from the
// frames' order (which the Draw End pass, a walk of its own, keeps).
void ExpectActivationDraws(DrawChangesGameTest& test, const ActivationCase& c,
                           const std::vector<std::vector<std::string>>& drawFrames = {})
{
    GameDataWriter w;
    StartSmallGame(w);
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("global.frame", 0))},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              Increment("global.frame") + IfEquals("global.frame", 1, c.step1) +
                                  IfEquals("global.frame", 3, c.step3) + IfEquals("global.frame", 4, Call("game_end")))}};
    w.AddObject(ctl);
    ObjectDef thing;
    thing.name = "obj_thing";
    thing.events = {{8, 0, Code(w, "pwl_Object_obj_thing_Draw_0",
                                SayFrameAndId("draw") +
                                    IfEquals("self.id", 100002, IfEquals("global.frame", 1, c.draw1) +
                                                                    IfEquals("global.frame", 3, c.draw3)))},
                    {8, 73, Code(w, "pwl_Object_obj_thing_Draw_73", SayFrameAndId("end"))}};
    w.AddObject(thing);
    RoomDef room = LayeredRoom();
    room.instances = {At(0, 100001, 0, 0)};
    // 100004 stands apart, where a region takes it alone.
    for (int id : {100002, 100003, 100004, 100005, 100006}) room.instances.push_back(At(1, id, id == 100004 ? 100 : 0, 0));
    room.layers = {InstanceLayer("Back", 1, 300, {100002}), InstanceLayer("Mid", 2, 200, {100003, 100004, 100005}),
                   InstanceLayer("Front", 3, 100, {100006, 100001})};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = test.Play(w.Build(), {"draw", "end"});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string>* expected[] = {&c.frame1, &c.frame2, &c.frame3};
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::vector<std::string>& draws = drawFrames.empty() ? *expected[frame - 1] : drawFrames[frame - 1];
        EXPECT_EQ(FrameLines(run.lines, "draw", frame), draws) << run.all;
        EXPECT_EQ(FrameLines(run.lines, "end", frame), *expected[frame - 1]) << run.all;
    }
}

// Deactivating an instance hides that instance alone, whatever its place on its layer, from
// the frame it happens in until it is activated again; an activated instance takes back its
// place among its layer's instances, whatever the order they wake in, and is drawn in the
// frame it wakes in when its layer's turn has not come yet. One that joined a layer while
// asleep wakes at its head, as an instance joining a layer goes there.
TEST_F(DrawChangesGameTest, ADeactivatedInstanceHidesItselfAloneFromItsLayer)
{
    const auto off = [](int id) { return Call("instance_deactivate_object", {PushInt(id)}); };
    const auto on = [](int id) { return Call("instance_activate_object", {PushInt(id)}); };
    const std::vector<std::string> all = {"100002", "100003", "100004", "100005", "100006"};
    const std::vector<std::string> no3 = {"100002", "100004", "100005", "100006"};
    const std::vector<std::string> no4 = {"100002", "100003", "100005", "100006"};
    const std::vector<std::string> no5 = {"100002", "100003", "100004", "100006"};
    const std::vector<std::string> no35 = {"100002", "100004", "100006"};
    const std::vector<std::string> mid = {"100002", "100006"};
    const auto regionCall = [&](const char* fn) {
        return Call(fn, {PushInt(90), PushInt(0), PushInt(20), PushInt(120), PushInt(1), PushInt(1)});
    };
    const ActivationCase cases[] = {
        {"Step: the first of a layer", off(100003), "", on(100003), "", no3, no3, all},
        {"Step: the middle of a layer", off(100004), "", on(100004), "", no4, no4, all},
        {"Step: the last of a layer", off(100005), "", on(100005), "", no5, no5, all},
        {"Draw: the first of a layer ahead", "", off(100003), "", on(100003), no3, no3, all},
        {"Draw: the middle of a layer ahead", "", off(100004), "", on(100004), no4, no4, all},
        {"Draw: the last of a layer ahead", "", off(100005), "", on(100005), no5, no5, all},
        {"Draw deactivates, Step activates", "", off(100003), on(100003), "", no3, no3, all},
        {"Step deactivates, Draw activates", off(100004), "", "", on(100004), no4, no4, all},
        {"a region", regionCall("instance_deactivate_region"), "", regionCall("instance_activate_region"), "", no4,
         no4, all},
        {"all but the controller", Call("instance_deactivate_all", {PushInt(1)}), "", Call("instance_activate_all"),
         "", {}, {}, all},
        {"two woken in their own order", off(100003) + off(100005), "", on(100003) + on(100005), "", no35, no35, all},
        {"two woken in the reverse of their order", off(100005) + off(100003), "", on(100005) + on(100003), "", no35,
         no35, all},
        {"the first and the last woken before the middle one", Call("instance_deactivate_layer", {LayerId("Mid")}), "",
         on(100005) + on(100003) + on(100004), "", mid, mid, all},
        {"the layer, after the middle one", off(100004), "",
         Call("instance_deactivate_layer", {LayerId("Mid")}) + on(100004), "", no4, no4,
         {"100002", "100004", "100006"}},
        {"the layer woken after its first one slept", off(100003), "", Call("instance_activate_layer", {LayerId("Mid")}),
         "", no3, no3, all},
        {"moved to another layer while asleep", off(100003) + AddToLayer("Front", 100003), "", on(100003), "",
         no3, no3, {"100002", "100004", "100005", "100003", "100006"}},
        {"woken and moved in one frame", off(100005), "", on(100005) + AddToLayer("Back", 100005), "", no5, no5,
         {"100005", "100002", "100003", "100004", "100006"}},
    };
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectActivationDraws(*this, c);
    }
}

// with (id) { body }, as often in one event as needed.
std::string WithEach(int id, const std::string& body)
{
    static int labels = 0;
    const std::string n = std::to_string(labels++);
    return "push.i " + std::to_string(id) + "\npushenv wend" + n + "\nwbody" + n + ":\n" + body + "popenv wbody" + n +
           "\nwend" + n + ":\n";
}

// Layers Back (300: 100002), Mid (200: 100003, 100004) and Top (0: 100005 and the
// controller); every instance but the controller prints its Draw and Draw End events. The
// controller's Step event runs the case's actions in frames 1 to 3 (instances it makes count
// from 100101); the game ends in frame 5. In frame 4 both passes meet the instances in the
// case's order: a pass over a layer's instances never misses one behind another kind of
// element or a sleeping instance. With a tilemap made in global.map, frame 4 also tells
// whether its animation has moved.
struct JoinCase {
    const char* name;
    std::string step1, step2, step3;
    std::vector<std::string> frame4;
    bool map = false;
};

void ExpectJoinedInOrder(DrawChangesGameTest& test, const JoinCase& c)
{
    GameDataWriter w;
    StartSmallGame(w);
    // A tile set whose tiles change image every ten seconds: the walk that animates tilemaps
    // moves its frame by a little each step.
    BackgroundDef set;
    set.name = "tiles";
    set.tileSetMarker = 2;
    set.framesPerTile = 2;
    set.tileCount = 1;
    set.frameTime = 10000000;
    set.tileIds = {0, 0};
    w.AddBackground(set);
    const std::string report =
        c.map ? SayWith("map ", CallValue("tilemap_get_frame", {PushVar("global.map")})) : std::string();
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("global.frame", 0))},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              Increment("global.frame") + IfEquals("global.frame", 1, c.step1) +
                                  IfEquals("global.frame", 2, c.step2) + IfEquals("global.frame", 3, c.step3) +
                                  IfEquals("global.frame", 4, report) + IfEquals("global.frame", 5, Call("game_end")))}};
    w.AddObject(ctl);
    ObjectDef thing;
    thing.name = "obj_thing";
    thing.events = {{8, 0, Code(w, "pwl_Object_obj_thing_Draw_0", SayFrameAndId("draw"))},
                    {8, 73, Code(w, "pwl_Object_obj_thing_Draw_73", SayFrameAndId("end"))}};
    w.AddObject(thing);
    RoomDef room = LayeredRoom();
    room.instances = {At(0, 100001, 0, 0)};
    for (int id : {100002, 100003, 100004, 100005}) room.instances.push_back(At(1, id, 0, 0));
    room.layers = {InstanceLayer("Back", 1, 300, {100002}), InstanceLayer("Mid", 2, 200, {100003, 100004}),
                   InstanceLayer("Top", 3, 0, {100005, 100001})};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = test.Play(w.Build(), {"draw", "end", "map"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(FrameLines(run.lines, "draw", 4), c.frame4) << run.all;
    EXPECT_EQ(FrameLines(run.lines, "end", 4), c.frame4) << run.all;
    if (c.map) {
        const auto line = std::find_if(run.lines.begin(), run.lines.end(),
                                       [](const std::string& l) { return l.rfind("map ", 0) == 0; });
        ASSERT_NE(line, run.lines.end()) << run.all;
        EXPECT_NE(*line, "map 0") << "the tilemap's animation stood still\n" << run.all;
    }
}

// Every way an element joins a layer's list or an instance element moves within one: made,
// moved, merged with its layer, put to sleep and woken. Both passes over a layer meet its
// awake instances before any other kind of element, and the elements of other kinds before
// its sleeping instances; the walk that animates a layer's elements goes on past its awake
// instances to its tilemaps.
TEST_F(DrawChangesGameTest, EveryWayAnElementJoinsALayerKeepsItsAwakeInstancesFirst)
{
    const auto off = [](int id) { return Call("instance_deactivate_object", {PushInt(id)}); };
    const auto on = [](int id) { return Call("instance_activate_object", {PushInt(id)}); };
    const auto atDepth = [](int depth) {
        return Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(depth), PushInt(1)});
    };
    const auto depthOf = [](int id, int depth) { return WithEach(id, Set("self.depth", depth)); };
    const std::string particlesAt150 = CallValue("part_system_create") + "pop.v.v global.ps\n" +
                                       Call("part_system_depth", {PushVar("global.ps"), PushInt(150)});
    const std::string particlesOnMid = CallValue("part_system_create") + "pop.v.v global.ps\n" +
                                       Call("part_system_layer", {PushVar("global.ps"), LayerId("Mid")});
    const std::string backgroundOnMid = Call("layer_background_create", {LayerId("Mid"), PushInt(-1)});
    const std::string tilemapOnMid =
        CallValue("layer_tilemap_create", {LayerId("Mid"), PushInt(0), PushInt(0), PushInt(0), PushInt(4), PushInt(4)}) +
        "pop.v.v global.map\n";
    // Top's elements: 100005 first while it is awake, after the controller while it sleeps.
    const auto topToMid = [](int index) {
        return Call("layer_element_move",
                    {CallValue("array_get", {CallValue("layer_get_all_elements", {LayerId("Top")}), PushInt(index)}),
                     LayerId("Mid")});
    };
    const std::vector<std::string> usual = {"100002", "100003", "100004", "100005"};
    const std::vector<std::string> fiveOnMid = {"100002", "100005", "100003", "100004"};
    const JoinCase cases[] = {
        // 100101 and 100102 at 150 with a particle system there; 100103 alone at 140 moves to
        // 150, and its layer merges into the other.
        {"depth: a lone instance's layer merges into one holding a particle system",
         atDepth(150) + particlesAt150 + atDepth(140), depthOf(100102, 150), "",
         {"100002", "100003", "100004", "100101", "100102", "100005"}},
        {"depth: the layer it merges into holds a sleeping instance too",
         atDepth(150) + atDepth(150) + particlesAt150 + atDepth(140) + off(100102), depthOf(100103, 150), "",
         {"100002", "100003", "100004", "100101", "100103", "100005"}},
        {"depth: onto a particle system's layer from a layer it shares", particlesAt150 + atDepth(100) + atDepth(100),
         depthOf(100101, 150), "", {"100002", "100003", "100004", "100101", "100102", "100005"}},
        {"instance_create_depth onto a particle system's layer", particlesAt150, atDepth(150), "",
         {"100002", "100003", "100004", "100101", "100005"}},
        {"layer_element_move onto a layer holding a background", backgroundOnMid, topToMid(0), "", fiveOnMid},
        {"layer = onto a layer holding a background", backgroundOnMid,
         WithEach(100005, LayerId("Mid") + "pop.v.v self.layer\n"), "", fiveOnMid},
        {"layer_add_instance onto a layer holding a background", backgroundOnMid, AddToLayer("Mid", 100005), "",
         fiveOnMid},
        {"instance_create_layer onto a layer holding a background", backgroundOnMid,
         Call("instance_create_layer", {PushInt(0), PushInt(0), PushText("Mid"), PushInt(1)}), "",
         {"100002", "100101", "100003", "100004", "100005"}},
        {"moved asleep onto a layer holding a background, then woken", backgroundOnMid + off(100005),
         AddToLayer("Mid", 100005), on(100005), fiveOnMid},
        {"moved asleep by layer_element_move, then woken", backgroundOnMid + off(100005), topToMid(1), on(100005),
         fiveOnMid},
        {"a background made while the first instance sleeps", off(100003), backgroundOnMid, on(100003), usual},
        {"a background made while the last instance sleeps", off(100004), backgroundOnMid, on(100004), usual},
        {"a particle system moved onto a layer while its first instance sleeps", off(100003), particlesOnMid,
         on(100003), usual},
        {"a layer with a background put to sleep and woken", backgroundOnMid,
         Call("instance_deactivate_layer", {LayerId("Mid")}), Call("instance_activate_layer", {LayerId("Mid")}), usual},
        // The animation walk stops at a layer's first sleeping instance.
        {"a tilemap behind an instance that sleeps", tilemapOnMid, off(100003), "", {"100002", "100004", "100005"},
         true},
        {"a tilemap behind instances that sleep and wake", tilemapOnMid + off(100004), off(100003), on(100004),
         {"100002", "100004", "100005"}, true},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectJoinedInOrder(*this, c);
    }
}

}  // namespace

namespace {
// Wakes during the walk of the waking instance's own layer. 100002 is moved to the head of Mid
// in frame 1's Step (Mid: 100002, 100003, 100004, 100005); its Draw wakes or puts to sleep an
// instance of Mid still ahead of the walk. The walk meets the woken one as a latecomer, after
// the ones it ranks behind, in that frame only: the next frames draw it in its place.
TEST_F(DrawChangesGameTest, WakesDuringTheWalkOfTheirOwnLayerTakeTheirPlaceFromTheNextFrame)
{
    const auto off = [](int id) { return Call("instance_deactivate_object", {PushInt(id)}); };
    const auto on = [](int id) { return Call("instance_activate_object", {PushInt(id)}); };
    const std::string toMid = AddToLayer("Mid", 100002);
    const std::vector<std::string> all = {"100002", "100003", "100004", "100005", "100006"};
    const std::vector<std::string> no4 = {"100002", "100003", "100005", "100006"};
    const std::vector<std::string> late3 = {"100002", "100004", "100005", "100003", "100006"};
    const std::vector<std::string> late4 = {"100002", "100003", "100005", "100004", "100006"};
    struct Case {
        ActivationCase c;
        std::vector<std::vector<std::string>> draws;  // the Draw pass, woken ones late
    };
    const Case cases[] = {
        {{"Draw wakes the next but one of its own layer", toMid + off(100004), on(100004), "", "", all, all, all},
         {late4, all, all}},
        {{"Draw wakes the next of its own layer", toMid + off(100003), on(100003), "", "", all, all, all}, {late3, all, all}},
        {{"Draw wakes the last of its own layer", toMid + off(100005), on(100005), "", "", all, all, all}, {}},
        {{"Draw puts to sleep and wakes one ahead", toMid, off(100004) + on(100004), "", "", all, all, all}, {}},
        {{"Draw puts to sleep one ahead, wakes it in frame 3", toMid, off(100004), "", on(100004), no4, no4, all},
         {no4, no4, late4}},
        {{"Draw wakes every one of its own layer",
          toMid + Call("instance_deactivate_all", {PushInt(1)}) + on(100002) + on(100006), Call("instance_activate_all"),
          "", "", all, all, all},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c.name);
        ExpectActivationDraws(*this, c.c, c.draws);
    }
}
}  // namespace
