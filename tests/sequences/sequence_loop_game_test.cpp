// End to end: what a looping head does to what lies under it, in written layer-mode games run
// by the engine binary and judged by what they print each frame. A graphic track shows a
// sprite whose own looping sequence carries a broadcast message: it fires once a loop of that
// sequence. A looping sequence nested in another plays an audio key over its whole length: its
// voice starts once a loop, not on every frame. An instance track places an instance whose
// sprite has its own sequence: without an image_speed track the instance animates by itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../audio/sound_fixture.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/sequence_game_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 64, H = 64, S = 8;

std::string Value(const std::string& fn, const std::vector<std::string>& args = {}) { return CallValue(fn, args); }

// Sprite 0, "spr_walk" (WalkingSprite), on the strip of four colours.
void AddWalkingSprite(GameDataWriter& w)
{
    w.AddSprite(WalkingSprite(S));
    AddStripAndFontPages(w, S, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
}

// A sequence playing one frame per game frame for `length` frames, once.
SequenceDef PlayedSequence(const std::string& name, float length, std::vector<TrackDef> tracks)
{
    SequenceDef s;
    s.name = name;
    s.speed = 1;
    s.speedType = 1;
    s.length = length;
    s.tracks = std::move(tracks);
    return s;
}

// Object 0, the room's instance: counts its steps in self.frame; its Draw event (after the
// frame's sequence update) runs `draw` and ends the game in frame `frames`; its Broadcast
// Message event prints the message and where it came from.
void AddController(GameDataWriter& w, int frames, const std::string& draw)
{
    const std::string broadcast =
        SayWith("message ", Value("ds_map_find_value", {PushVar("self.async_load"), PushText("message")})) +
        SayWith("from ", Value("ds_map_find_value", {PushVar("self.async_load"), PushText("event_type")}));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Set("self.frame", 0) + End())},
                  {3, 0,
                   w.AddCode("pwl_Object_obj_ctl_Step_0",
                             Increment("self.frame") + SayWith("frame ", PushVar("self.frame")) + End())},
                  {7, 76, w.AddCode("pwl_Object_obj_ctl_Other_76", broadcast + End())},
                  {8, 0,
                   w.AddCode("pwl_Object_obj_ctl_Draw_0", draw + IfEquals("self.frame", frames, Call("game_end")) + End())}};
    w.AddObject(ctl);
}

// The room with one assets layer holding an element of sequence 0.
void AddRoom(GameDataWriter& w)
{
    w.AddRoom(SequenceGameRoom(W, H, 0xFF204060u, {SequenceLayer("Assets", 3, 50, {SequenceElement("element", 0, 8, 8)})}));
    w.header().roomOrder = {0};
}

class SequenceLoopGame : public EngineGameTest {
protected:
    SequenceLoopGame() : EngineGameTest("/tmp/pw_seqloop_XXXXXX") {}
    EngineOutcome Run(const std::vector<uint8_t>& game, const std::vector<std::string>& prefixes)
    {
        EngineOutcome run = Play(game, prefixes,
                                 EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                  .environment = {{"XDG_DATA_HOME", (dir / "xdg").string()}}});
        run.all += run.errorConsole;
        return run;
    }
    std::vector<int> StepFrames(const char* name, std::vector<TrackDef> subTracks);
};

// The lines between two "frame" lines, per frame: "frame n" opens frame n's group.
std::vector<std::vector<std::string>> PerFrame(const std::vector<std::string>& lines)
{
    std::vector<std::vector<std::string>> frames;
    for (const std::string& line : lines) {
        if (line.rfind("frame ", 0) == 0) frames.emplace_back();
        else if (!frames.empty()) frames.back().push_back(line);
    }
    return frames;
}

// The frames (1-based) in which the walking sprite's "step" reached the controller, when a
// graphic track of sequence 0 shows it over 100 frames with these sub-tracks, in 24 frames.
std::vector<int> SequenceLoopGame::StepFrames(const char* name, std::vector<TrackDef> subTracks)
{
    GameDataWriter w;
    LayerGameHeader(w, name, W, H);
    AddWalkingSprite(w);
    TrackDef graphic;
    graphic.type = "GMGraphicTrack";
    graphic.name = "spr_walk";
    graphic.keyframes = {SpanKeyframe(0, 100, {IndexKey(0)})};
    graphic.tracks = std::move(subTracks);
    w.AddSequence(PlayedSequence("seq_show", 100, {graphic}));
    AddController(w, 24, "");
    AddRoom(w);
    EngineOutcome run = Run(w.Build(), {"frame ", "message ", "from "});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::vector<std::string>> frames = PerFrame(run.lines);
    EXPECT_EQ(frames.size(), 24u) << run.all;
    std::vector<int> firing;
    for (size_t f = 0; f < frames.size(); ++f) {
        if (frames[f].empty()) continue;
        EXPECT_EQ(frames[f], (std::vector<std::string>{"message step", "from sprite event"})) << "frame " << f + 1;
        firing.push_back(static_cast<int>(f + 1));
    }
    return firing;
}

TEST_F(SequenceLoopGame, ASpritesOwnMessageFiresOnceALoopUnderAGraphicTrack)
{
    // The sprite's sequence loops every 8 game frames; its key at 2 is passed once in each
    // loop, on the update that moves its local head from 2 to 2.5.
    EXPECT_EQ(StepFrames("seqloopmsg", {}), (std::vector<int>{5, 13, 21}));
}

TEST_F(SequenceLoopGame, ASpritesOwnMessageFiresOnceALoopWhenAnImageSpeedTrackDrivesItsFrame)
{
    // An image_speed track of 1 moves the local head a whole frame an update, twice the
    // sequence's own rate: a loop every 4 game frames, the key at 2 passed from 2 to 3.
    KeyDef speed;
    speed.value = 1;
    TrackDef imageSpeed;
    imageSpeed.type = "GMRealTrack";
    imageSpeed.name = "image_speed";
    imageSpeed.builtinName = 17;
    imageSpeed.keyframes = {SpanKeyframe(0, 100, {speed})};
    EXPECT_EQ(StepFrames("seqloopspeed", {imageSpeed}), (std::vector<int>{3, 7, 11, 15, 19, 23}));
}

TEST_F(SequenceLoopGame, ANestedLoopingSequenceStartsItsVoiceOnceALoop)
{
    GameDataWriter w;
    LayerGameHeader(w, "seqloopvoice", W, H);
    w.options().flags |= 0x4;  // the game's audio option
    const std::vector<uint8_t> wave = WaveData(24000, 48000);
    w.AddSound({"snd_hum", 101, "hum.wav", 1.0f, 0, 0});
    w.AddAudioData(std::vector<uint8_t>(wave.begin() + 4, wave.end()));
    // Sequence 1 loops over 4 frames with one audio key over all of them (a looping play of
    // sound 0); sequence 0 nests it for 30 frames.
    KeyDef hum;
    hum.i0 = 0;   // the sound
    hum.i1 = -1;  // its emitter, made by the sequence
    hum.i2 = 0;   // played looping
    TrackDef audio;
    audio.type = "GMAudioTrack";
    audio.name = "snd_hum";
    audio.keyframes = {SpanKeyframe(0, 4, {hum})};
    TrackDef nest;
    nest.type = "GMSequenceTrack";
    nest.name = "seq_loop";
    nest.keyframes = {SpanKeyframe(0, 30, {IndexKey(1)})};
    w.AddSequence(PlayedSequence("seq_outer", 30, {nest}));
    SequenceDef inner = PlayedSequence("seq_loop", 4, {audio});
    inner.loopmode = 1;
    w.AddSequence(inner);
    // The voice of the nested audio node, read each frame through the element's instance.
    auto member = [](const std::string& of, const std::string& name) { return of + PushVar("stacktop." + name); };
    auto first = [](const std::string& array) { return Value("array_get", {array, PushInt(0)}); };
    const std::string instance =
        Value("layer_sequence_get_instance", {first(Value("layer_get_all_elements", {PushText("Assets")}))});
    const std::string voiceNode = first(member(first(member(instance, "activeTracks")), "activeTracks"));
    AddController(w, 25, SayWith("voice ", member(voiceNode, "soundIndex")));
    AddRoom(w);
    EngineOutcome run = Run(w.Build(), {"frame ", "voice "});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::vector<std::string>> frames = PerFrame(run.lines);
    ASSERT_EQ(frames.size(), 25u) << run.all;
    // A new voice starts where the nested head comes back to 0 (every fourth update from the
    // first) and nowhere else.
    std::vector<int> starts;
    std::string last;
    for (size_t f = 0; f < frames.size(); ++f) {
        ASSERT_EQ(frames[f].size(), 1u) << "frame " << f + 1 << "\n" << run.all;
        if (frames[f][0] != last) starts.push_back(static_cast<int>(f + 1));
        last = frames[f][0];
        EXPECT_NE(last, "voice -1") << "frame " << f + 1;
    }
    EXPECT_EQ(starts, (std::vector<int>{1, 4, 8, 12, 16, 20, 24})) << run.all;
}

TEST_F(SequenceLoopGame, AnInstanceTrackInstanceAnimatesByItselfWithoutAnImageSpeedTrack)
{
    GameDataWriter w;
    LayerGameHeader(w, "seqloopimage", W, H);
    AddWalkingSprite(w);
    TrackDef place;
    place.type = "GMInstanceTrack";
    place.name = "obj_walker";
    place.keyframes = {SpanKeyframe(0, 100, {IndexKey(1)})};
    w.AddSequence(PlayedSequence("seq_place", 100, {place}));
    AddController(w, 12, "");
    ObjectDef walker;
    walker.name = "obj_walker";
    walker.spriteWord = 0;
    walker.events = {{3, 0, w.AddCode("pwl_Object_obj_walker_Step_0", SayWith("image ", PushVar("self.image_index")) + End())}};
    w.AddObject(walker);
    AddRoom(w);
    EngineOutcome run = Run(w.Build(), {"frame ", "image "});
    EXPECT_EQ(run.status, 0) << run.all;
    std::vector<std::string> images;
    for (const std::vector<std::string>& f : PerFrame(run.lines))
        for (const std::string& line : f) images.push_back(line);
    // Made by the first update (before the first step), it moves half a frame a step through
    // its sprite's loop of four.
    const std::vector<std::string> want = {"image 0", "image 0.50", "image 1", "image 1.50", "image 2", "image 2.50",
                                           "image 3", "image 3.50", "image 0", "image 0.50", "image 1", "image 1.50"};
    EXPECT_EQ(images, want) << run.all;
}

}  // namespace
