// End to end: a gesture event's event_data map belongs to the engine only while it is the map
// the engine made; a game that destroys it and makes a map of its own (which takes the freed
// number) keeps its map after the engine frees the step's events.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/input_recording.h"
#include "app/input_state.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class GestureGameTest : public EngineGameTest {
protected:
    GestureGameTest() : EngineGameTest("/tmp/pw_gesture_game_XXXXXX") {}

    // A played-back input file: the left button of device 0 down in the frames given.
    void WriteInput(const std::vector<bool>& down)
    {
        const InputStepState saved = g_InputStep;
        std::ofstream file(dir / "input.raw", std::ios::binary);
        for (size_t i = 0; i < down.size(); ++i) {
            g_InputStep = InputStepState{};
            g_InputStep.buttonDown[0] = down[i];
            g_InputStep.buttonPressed[0] = down[i] && (i == 0 || !down[i - 1]);
            g_InputStep.buttonReleased[0] = !down[i] && i > 0 && down[i - 1];
            uint8_t bytes[kRawFrameSize];
            InputRaw_EncodeFrame(bytes);
            file.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        }
        g_InputStep = saved;
        ASSERT_TRUE(file.good());
    }
};

TEST_F(GestureGameTest, AMapTheGestureEventMakesOutlivesTheStepsEvents)
{
    WriteInput({false, false, true, false, false, false, false, false, false, false, false, false});
    GameDataWriter w;
    const std::string frame = "self.frame";
    // The first gesture event (a tap, or a drag on a slow machine) replaces event_data by a
    // map of the game's own.
    const std::string takeOver =
        IfEquals("self.taken", 0,
                 Set("self.taken", 1) +
                 PushVar("self.event_data") + "pop.v.v self.theirs\n" +
                     Call("ds_map_destroy", {PushVar("self.event_data")}) + CallValue("ds_map_create") +
                     "pop.v.v self.mine\n" + Call("ds_map_add", {PushVar("self.mine"), PushText("k"), PushInt(5)}));
    const std::string report =
        SayWith("map same number ", PushVar("self.mine") + PushVar("self.theirs") + "set.v.v eq\nconv.b.v\n") +
        SayWith("map has k ", CallValue("ds_map_exists", {PushVar("self.mine"), PushText("k")})) +
        SayWith("map k ", CallValue("ds_map_find_value", {PushVar("self.mine"), PushText("k")})) + Call("game_end");
    ObjectDef o;
    o.name = "obj_touch";
    o.events = {{0, 0, Code(w, "pwl_Object_obj_touch_Create_0", Set(frame, 0) + Set("self.taken", 0))},
                {3, 0, Code(w, "pwl_Object_obj_touch_Step_0", Increment(frame) + IfEquals(frame, 10, report))}};
    for (int kind : {0, 2}) {
        const int subtype = 64 + kind;  // global tap, global drag start
        o.events.push_back({13, subtype, Code(w, "pwl_Object_obj_touch_Gesture_" + std::to_string(subtype), takeOver)});
    }
    w.AddObject(o);
    w.AddStartRoom(0);
    const EngineOutcome run = Play(w.Build(), {"map "}, {{}, {"-playback", (dir / "input.raw").string()}, true, {}});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"map same number 1", "map has k 1", "map k 5"})) << run.all;
}

}  // namespace
