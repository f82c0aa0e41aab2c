// End to end: a sequence element destroyed by code its own playback runs (a moment's function,
// the sequence's step function, the Create event of an instance its instance track makes),
// with a full collection forced right after: the update that ran the code finishes on live
// records, the code goes on reading its own instance, the game goes on without the element,
// and no instance made for the element outlives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/sequence_game_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 64, H = 64;

std::string Value(const std::string& fn, const std::vector<std::string>& args = {}) { return CallValue(fn, args); }

// The element of layer "Assets" (its only one when the room starts: instances its track makes
// join the layer later).
std::string KeepTheElement()
{
    return Value("array_get", {Value("layer_get_all_elements", {PushText("Assets")}), PushInt(0)}) +
           "pop.v.v global.el\n";
}

// The sequence element destroyed, every unreachable object collected.
std::string DestroyTheElement()
{
    return Call("layer_sequence_destroy", {PushVar("global.el")}) + Call("gc_collect");
}

enum class Runner { Moment, StepFunction, TrackInstanceCreate };

struct SelfDestroyCase {
    const char* name;
    Runner runner;
    std::vector<std::string> lines;
};

void PrintTo(const SelfDestroyCase& c, std::ostream* os) { *os << c.name; }

class SequenceSelfDestroyGame : public EngineGameTestWithParam<SelfDestroyCase> {
protected:
    SequenceSelfDestroyGame() : EngineGameTestWithParam("/tmp/pw_seqdestroy_XXXXXX") {}
};

TEST_P(SequenceSelfDestroyGame, TheUpdateFinishesAndTheGameGoesOnWithoutTheElement)
{
    const SelfDestroyCase& c = GetParam();
    GameDataWriter w;
    LayerGameHeader(w, "seqdestroy", W, H);
    // Run with the sequence instance as self: it reads its own head after the destroy.
    const std::string own = Call("show_debug_message", {PushText("destroying")}) + DestroyTheElement() +
                            SayWith("head after ", PushVar("self.headPosition"));
    w.AddScript("seq_own", w.AddCode("pwl_Script_seq_own", IfEquals("global.done", 0, Set("global.done", 1) + own) + End()));

    SequenceDef seq;
    seq.name = "seq_self";
    seq.speed = 1;
    seq.speedType = 1;
    seq.length = 30;
    if (c.runner == Runner::Moment) {
        KeyframeDef moment;
        moment.frame = 2;
        moment.length = 0;
        KeyDef call;
        call.text = "seq_own";
        moment.channels = {call};
        seq.moments = {moment};
    }
    if (c.runner == Runner::StepFunction) seq.bindings = {{3, std::string("seq_own")}};
    if (c.runner == Runner::TrackInstanceCreate) {
        TrackDef place;
        place.type = "GMInstanceTrack";
        place.name = "obj_made";
        KeyframeDef whole;
        whole.frame = 0;
        whole.length = 30;
        whole.channels = {IndexKey(1)};
        place.keyframes = {whole};
        seq.tracks = {place};
    }
    w.AddSequence(seq);

    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Set("self.frame", 0) + Set("global.done", 0) + KeepTheElement() + End())},
                  {3, 2,
                   w.AddCode("pwl_Object_obj_ctl_Step_2",
                             Increment("self.frame") +
                                 SayWith("element exists ", Value("layer_sequence_exists", {PushText("Assets"), PushVar("global.el")})) +
                                 IfEquals("self.frame", 4,
                                          SayWith("made left ", Value("instance_number", {PushInt(1)})) + Call("game_end")) + End())}};
    w.AddObject(ctl);
    ObjectDef made;
    made.name = "obj_made";
    made.events = {{0, 0,
                    w.AddCode("pwl_Object_obj_made_Create_0",
                              IfEquals("global.done", 0, Set("global.done", 1) + Say("destroying") + DestroyTheElement() +
                                                             Say("create goes on")) +
                                  End())}};
    w.AddObject(made);
    w.AddRoom(SequenceGameRoom(W, H, 0xFF204060u, {SequenceLayer("Assets", 3, 50, {SequenceElement("element", 0, 8, 8)})}));
    w.header().roomOrder = {0};
    const EngineOutcome run = Play(w.Build(), {"destroying", "head ", "create ", "element ", "made ", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, c.lines) << run.all;
}

const SelfDestroyCase kSelfDestroyCases[] = {
    {"Moment",
     Runner::Moment,
     {"element exists 1", "element exists 1", "destroying", "head after 3", "element exists 0", "element exists 0",
      "made left 0", "###game_end###0"}},
    {"StepFunction",
     Runner::StepFunction,
     {"destroying", "head after 1", "element exists 0", "element exists 0", "element exists 0", "element exists 0",
      "made left 0", "###game_end###0"}},
    {"TrackInstanceCreate",
     Runner::TrackInstanceCreate,
     {"destroying", "create goes on", "element exists 0", "element exists 0", "element exists 0", "element exists 0",
      "made left 0", "###game_end###0"}},
};

INSTANTIATE_TEST_SUITE_P(Runners, SequenceSelfDestroyGame, ::testing::ValuesIn(kSelfDestroyCases),
                         [](const ::testing::TestParamInfo<SelfDestroyCase>& info) { return std::string(info.param.name); });

}  // namespace
