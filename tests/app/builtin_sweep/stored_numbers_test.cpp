// Numbers no integer holds (not a number, infinities, 1e300, 2^31) reaching float-to-integer
// conversions through instance variables and built-ins the sweep's argument sets do not reach (a value kept by one statement and converted by a later one, an array's
// elements). Each row is a game; under the sanitizer build a conversion it does not fit ends
// the game with a report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

// The number's text is pasted into the listing as it stands, so a row can write nan, -inf or 3e9.
// The conversion turns the pushed double into a variable value, the kind that the .v pops below
// store.
std::string Num(const char* v) { return std::string("push.d ") + v + "\nconv.d.v\n"; }
// The value listing must leave exactly one value on the stack, as CallValue does. The pop takes it
// off again, so the stack is level afterwards and a later statement reads the value back with
// PushVar.
std::string Keep(const char* var, const std::string& value) { return value + "pop.v.v self." + var + "\n"; }
std::string SetTo(const char* var, const char* v) { return Num(v) + "pop.v.v self." + var + "\n"; }

// Rows fill the fields by position, so reordering them changes what a row means. A row ending in
// 2, false, true asks for major version 2, no views and inclusive boxes, while a row with only a
// name and a listing keeps the defaults.
struct Case {
    const char* name;
    // Listing that runs once, in the create event after self.frames is set. It has to leave the
    // stack level, because nothing after it clears what remains.
    std::string create;
    int majorVersion = 2;
    // Gives the room a visible view 0 of 320 by 240. The rows that store into view_xview or
    // view_wview need it, so that a view is in use when their number arrives.
    bool views = false;
    bool inclusiveBoxes = false;  // the game option of pixel-grid boxes and collisions
};

class StoredNumbersGameTest : public EngineGameTest {
protected:
    StoredNumbersGameTest() : EngineGameTest("/tmp/pw_stored_numbers_XXXXXX") {}
};

// Each row gets a fresh game: the create event plants the number, and the step event lets three
// steps pass before it says the closing line and ends the game. The checks are EXPECTs, so one
// failing row does not keep the later rows from running.
TEST_F(StoredNumbersGameTest, HostileNumbersStoredThenUsedReachNoUncheckedConversion)
{
    // This is a listing and not a value: it builds a two-element array and leaves it on the stack,
    // ready to stand as an argument. The bad numbers are thus met element by element, not as the
    // argument itself.
    const std::string arrayOfNaN = CallValue("@@NewPWLArray@@", {Num("nan"), Num("1e300")});
    // Object 1 in these rows is obj_plain and sprite 0 is the box. A frame of -1 stands for the
    // instance's own image_index, which is how the stored number reaches the sprite calls. Stores
    // into an array variable push the value first and the index 0 after it; the stacktop rows
    // likewise push the array first and the struct that receives it last. In the inclusive rows
    // both instances stand at x 3e9 or -3e9 and y 16, so their boxes coincide at a place beyond
    // the int range.
    const Case cases[] = {
        {"mask_index 1e300", SetTo("mask_index", "1e300")},
        {"mask_index nan", SetTo("mask_index", "nan")},
        {"path_endaction 1e300", SetTo("path_endaction", "1e300")},
        {"timeline_index nan", SetTo("timeline_index", "nan")},
        {"timeline_index 2^31", SetTo("timeline_index", "2147483648")},
        {"depth 1e300", SetTo("depth", "1e300")},
        {"depth nan", SetTo("depth", "nan")},
        {"depth -inf", SetTo("depth", "-inf")},
        {"instance_create_depth 1e300", Call("instance_create_depth", {Num("0"), Num("0"), Num("1e300"), Num("1")})},
        {"instance_create_depth nan", Call("instance_create_depth", {Num("0"), Num("0"), Num("nan"), Num("1")})},
        {"image_index 1e300 then sprite_index", SetTo("image_index", "1e300") + SetTo("sprite_index", "-1")},
        {"image_index nan then sprite_index", SetTo("image_index", "nan") + SetTo("sprite_index", "-1")},
        {"image_index nan then sprite_get_texture", SetTo("image_index", "nan") +
                                                        Call("sprite_get_texture", {Num("0"), Num("-1")})},
        {"image_index 1e300 then sprite_get_uvs", SetTo("image_index", "1e300") +
                                                      Call("sprite_get_uvs", {Num("0"), Num("-1")})},
        {"image_index 1e300 then draw_sprite", SetTo("image_index", "1e300") +
                                                   Call("draw_sprite", {Num("0"), Num("-1"), Num("0"), Num("0")})},
        {"image_index nan then draw_sprite_ext",
         SetTo("image_index", "nan") + Call("draw_sprite_ext", {Num("0"), Num("-1"), Num("0"), Num("0"), Num("1"),
                                                                Num("1"), Num("0"), Num("16777215"), Num("1")})},
        {"image_index 2^31 then draw_self", SetTo("image_index", "2147483648") + Call("draw_self")},
        {"shader_set_uniform_i_array nan", Call("shader_set_uniform_i_array", {Num("0"), arrayOfNaN})},
        {"x inf then move_random", SetTo("x", "inf") + Call("move_random", {Num("1"), Num("1")})},
        {"x nan then move_random", SetTo("x", "nan") + Call("move_random", {Num("1"), Num("1")})},
        {"layer_background_index nan then draw",
         Keep("L", CallValue("layer_create", {Num("0")})) +
             Keep("B", CallValue("layer_background_create", {PushVar("self.L"), Num("0")})) +
             Call("layer_background_index", {PushVar("self.B"), Num("nan")})},
        {"layer_background_speed inf then draw",
         Keep("L", CallValue("layer_create", {Num("0")})) +
             Keep("B", CallValue("layer_background_create", {PushVar("self.L"), Num("0")})) +
             Call("layer_background_speed", {PushVar("self.B"), Num("inf")})},
        {"layer_sprite_index nan then draw",
         Keep("L", CallValue("layer_create", {Num("0")})) +
             Keep("S", CallValue("layer_sprite_create", {PushVar("self.L"), Num("0"), Num("0"), Num("0")})) +
             Call("layer_sprite_index", {PushVar("self.S"), Num("nan")})},
        {"layer_sprite_speed inf then draw",
         Keep("L", CallValue("layer_create", {Num("0")})) +
             Keep("S", CallValue("layer_sprite_create", {PushVar("self.L"), Num("0"), Num("0"), Num("0")})) +
             Call("layer_sprite_speed", {PushVar("self.S"), Num("inf")})},
        {"sequence colour key given nan",
         Keep("K", CallValue("sequence_keyframedata_new", {Num("4")})) +
             CallValue("@@NewPWLArray@@", {Num("nan"), Num("0"), Num("0"), Num("0")}) + PushVar("self.K") +
             "pop.v.v stacktop.colour\n"},
        {"sequence colour key given 1e300",
         Keep("K", CallValue("sequence_keyframedata_new", {Num("4")})) +
             CallValue("@@NewPWLArray@@", {Num("1e300"), Num("0"), Num("0"), Num("0")}) + PushVar("self.K") +
             "pop.v.v stacktop.colour\n"},
        {"buffer sound voice to track position 1e300",
         Keep("BUF", CallValue("buffer_create", {Num("4800"), Num("0"), Num("1")})) +
             Keep("SND", CallValue("audio_create_buffer_sound",
                                   {PushVar("self.BUF"), Num("1"), Num("8000"), Num("0"), Num("4800"), Num("0")})) +
             Keep("V", CallValue("audio_play_sound", {PushVar("self.SND"), Num("0"), Num("1")})) +
             Call("audio_sound_set_track_position", {PushVar("self.V"), Num("1e300")})},
        {"buffer sound voice to track position 2^31",
         Keep("BUF", CallValue("buffer_create", {Num("4800"), Num("0"), Num("1")})) +
             Keep("SND", CallValue("audio_create_buffer_sound",
                                   {PushVar("self.BUF"), Num("1"), Num("8000"), Num("0"), Num("4800"), Num("0")})) +
             Keep("V", CallValue("audio_play_sound", {PushVar("self.SND"), Num("0"), Num("1")})) +
             Call("audio_sound_set_track_position", {PushVar("self.V"), Num("2147483648")})},
        {"inclusive boxes: two instances at x 3e9 meet",
         SetTo("x", "3e9") + Call("instance_create_depth", {Num("3e9"), Num("16"), Num("0"), Num("1")}) +
             Call("place_meeting", {Num("3e9"), Num("16"), Num("1")}),
         2, false, true},
        {"inclusive boxes: two instances at x -3e9 meet",
         SetTo("x", "-3e9") + Call("instance_create_depth", {Num("-3e9"), Num("16"), Num("0"), Num("1")}) +
             Call("place_meeting", {Num("-3e9"), Num("16"), Num("1")}),
         2, false, true},
        {"view_xview nan with outside view event", Num("nan") + "push.i 0\npop.v.v builtin.view_xview[]\n", 1, true},
        {"view_wview 1e300 with outside view event", Num("1e300") + "push.i 0\npop.v.v builtin.view_wview[]\n", 1,
         true},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        w.header().roomOrder = {0};
        w.header().majorVersion = c.majorVersion;
        // Or-ing the bit in keeps whatever other option flags the writer has already set.
        if (c.inclusiveBoxes) w.options().flags |= 1u << 27;
        ObjectDef o;
        o.name = "obj_stored";
        o.spriteWord = 0;
        // The counter is set before the row's listing because the step event increments it and
        // needs a value to start from. ResolveLabelOffsets is needed wherever a listing branches
        // to a label, as the step's comparison with 3 does.
        o.events = {{0, 0, Code(w, "pwl_Object_obj_stored_Create_0", ResolveLabelOffsets(Set("self.frames", 0) + c.create))},
                    // Three frames, so kept values reach the steps and draws that convert them.
                    {3, 0, Code(w, "pwl_Object_obj_stored_Step_0",
                                ResolveLabelOffsets(Increment("self.frames") +
                                                    IfEquals("self.frames", 3, Say("stored done") + Call("game_end"))))},
                    {7, 40, Code(w, "pwl_Object_obj_stored_Other_40", Say("stored outside"))}};
        // The only sprite, so it has index 0, which both objects name in spriteWord and the sprite
        // rows pass as their first argument.
        w.AddSprite(Box());
        w.AddObject(o);
        ObjectDef plain;  // made by rows, with no events of its own
        plain.name = "obj_plain";
        plain.spriteWord = 0;
        // The order of the two AddObject calls matters: obj_stored becomes object 0, which the
        // room places, and obj_plain object 1, which the rows create. Swapped, a create event that
        // makes object 1 would run itself again for each new instance, without end.
        w.AddObject(plain);
        RoomDef room;
        room.width = 320;
        room.height = 240;
        // The view starts out covering the whole 320 by 240 room, so the row's own store is what
        // pushes it out of the ordinary.
        if (c.views) {
            room.flags = 1;
            room.views[0].visible = 1;
            room.views[0].wview = 320;
            room.views[0].hview = 240;
        }
        // The y of 16 is the one the inclusive rows use for their second instance and for
        // place_meeting; move one without the other and the boxes may no longer meet.
        room.instances.push_back(At(0, 100001, 16, 16));
        w.AddRoom(room);
        EngineRunOptions options;
        options.timeLimitSeconds = 120;
        // Only lines matching the closing text are collected, so whether the outside-view event
        // speaks or stays silent has no effect on the comparison of run.lines.
        const EngineOutcome run = Play(w.Build(), {"stored done"}, options);
        // The undefined-behaviour sanitizer words its reports as "runtime error:", while others
        // print their own name, which ends in Sanitizer. In a build without sanitizers neither
        // text is expected, and the exit status and the closing line decide alone.
        const bool report = run.all.find("runtime error:") != std::string::npos ||
                            run.all.find("Sanitizer") != std::string::npos;
        EXPECT_FALSE(report) << c.name << "\n" << run.all;
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.all;
        // Status 0 alone would also pass a game that quit early. The single line proves that the
        // third step was reached, and reached once.
        EXPECT_EQ(run.lines, std::vector<std::string>{"stored done"}) << c.name << "\n" << run.all;
    }
}


// Views whose ports reach past an int and cameras whose corners do: the port rectangle's far
// edges, the scaled port a view draws into, the mouse through such a port and the bounds of a
// view's corners are worked out without a sum or a conversion no int holds.
TEST_F(StoredNumbersGameTest, ViewsAndCamerasPastAnIntsRangeReachNoUncheckedSumOrConversion)
{
    // The least int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    constexpr int32_t kMost = 2147483647, kLeast = -2147483647 - 1;
    struct ViewCase {
        const char* name;
        int majorVersion;
        int32_t port[4];  // the room's own view 0: x, y, width, height
        std::string create;
    };
    // Call drops each result, since only the working out matters. The same listing runs in the
    // create event of each row and again in every step, so the mouse is mapped both before and
    // after the engine has set up its views with the new port.
    const std::string mouse = Call("window_view_mouse_get_x", {Num("0")}) +
                              Call("window_view_mouse_get_y", {Num("0")}) +
                              Call("window_views_mouse_get_x") + Call("window_views_mouse_get_y");
    // Dividing a 640 pixel port by a view 1e-30 wide gives a scale of 6.4e32, far more than an int
    // holds.
    const std::string tinyCamera =
        Keep("C", CallValue("camera_create_view", {Num("0"), Num("0"), Num("1e-30"), Num("1e-30")})) +
        Call("view_set_camera", {Num("0"), PushVar("self.C")});
    // Most port rows break a far edge: x 2147483647 plus width 640 is 2147484287, 1 plus
    // 2147483647 is one too many, and -2147483648 plus -1 is one too few. Rows with the plain 640
    // by 480 port change it, or the camera, at run time instead. The turned view has corners near
    // 3.5e29 from its centre, so their bounds do not fit an int either.
    const ViewCase cases[] = {
        {"a room's port at x 2^31-1", 2, {kMost, 0, 640, 480}, mouse},
        {"a room's port at y 2^31-1", 2, {0, kMost, 640, 480}, mouse},
        {"a room's port 2^31-1 wide and high at 1", 2, {1, 1, kMost, kMost}, mouse},
        {"a room's port at -2^31, -1 wide and high", 2, {kLeast, kLeast, -1, -1}, mouse},
        {"a room's port at x 2^31-1, older game", 1, {kMost, kMost, 640, 480}, mouse},
        {"view_set_xport and wport 2^31-1", 2, {0, 0, 640, 480},
         Call("view_set_xport", {Num("0"), Num("2147483647")}) + Call("view_set_wport", {Num("0"), Num("2147483647")}) +
             Call("view_set_yport", {Num("0"), Num("2147483647")}) + Call("view_set_hport", {Num("0"), Num("1")}) +
             mouse},
        {"view_xport 2^31-1, older game", 1, {0, 0, 640, 480},
         Num("2147483647") + "push.i 0\npop.v.v builtin.view_xport[]\n" + Num("2147483647") +
             "push.i 0\npop.v.v builtin.view_hport[]\n" + mouse},
        {"a camera viewing 1e-30 across", 2, {0, 0, 640, 480}, tinyCamera + mouse},
        {"a camera viewing 1e30 across", 2, {0, 0, 640, 480},
         Keep("C", CallValue("camera_create_view", {Num("0"), Num("0"), Num("1e30"), Num("1e30")})) +
             Call("view_set_camera", {Num("0"), PushVar("self.C")}) + mouse},
        {"a view 1e30 wide turned 45 degrees, older game", 1, {0, 0, 640, 480},
         Num("1e30") + "push.i 0\npop.v.v builtin.view_wview[]\n" + Num("45") +
             "push.i 0\npop.v.v builtin.view_angle[]\n" + mouse},
    };
    for (const ViewCase& c : cases) {
        GameDataWriter w;
        w.header().roomOrder = {0};
        w.header().majorVersion = c.majorVersion;
        ObjectDef o;
        o.name = "obj_stored";
        o.spriteWord = 0;
        // The row's listing runs after the room's view has been loaded with the port below, so
        // run-time setters replace that port's values.
        o.events = {{0, 0, Code(w, "pwl_Object_obj_stored_Create_0", ResolveLabelOffsets(Set("self.frames", 0) + c.create))},
                    // Three frames, so the ports and cameras reach the view set-up, the draws and
                    // the outside-view tests of later steps.
                    {3, 0, Code(w, "pwl_Object_obj_stored_Step_0",
                                ResolveLabelOffsets(Increment("self.frames") + mouse +
                                                    IfEquals("self.frames", 3, Say("views done") + Call("game_end"))))},
                    {7, 40, Code(w, "pwl_Object_obj_stored_Other_40", Say("outside"))}};
        w.AddSprite(Box());
        w.AddObject(o);
        RoomDef room;
        room.width = 320;
        room.height = 240;
        // Every row here works through view 0, so it is switched on without a condition, unlike in
        // the test above.
        room.flags = 1;
        room.views[0].visible = 1;
        room.views[0].wview = 320;
        room.views[0].hview = 240;
        // These go into the room's data as plain 32-bit integers, so the extreme values arrive
        // through loading and not through a setter's conversion from a double.
        room.views[0].xport = c.port[0];
        room.views[0].yport = c.port[1];
        room.views[0].wport = c.port[2];
        room.views[0].hport = c.port[3];
        room.instances.push_back(At(0, 100001, 16, 16));
        w.AddRoom(room);
        EngineRunOptions options;
        options.timeLimitSeconds = 120;
        const EngineOutcome run = Play(w.Build(), {"views done"}, options);
        const bool report = run.all.find("runtime error:") != std::string::npos ||
                            run.all.find("Sanitizer") != std::string::npos;
        EXPECT_FALSE(report) << c.name << "\n" << run.all;
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"views done"}) << c.name << "\n" << run.all;
    }
}

}  // namespace
