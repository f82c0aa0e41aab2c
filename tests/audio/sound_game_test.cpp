// End to end: a written game with a WAVE, a compressed Ogg and a streamed Ogg beside it, run by
// the engine binary on the dummy driver: it plays them (one on an emitter), queries them,
// waits by get_timer (bounded by a frame count; the second reading at least 600 ms after the
// first, however late the frames come; the Oggs last 6 s, so a slow start does not wrap them), reads growing track positions, sees the WAVE
// end after its length, stops the rest and prints what it found; the status event comes once.
// With "-noaudio" only the rows that always run answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ogg_fixture.h"
#include "sound_fixture.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace pwtest {
namespace {

namespace fs = std::filesystem;
using namespace pwtest::listing;

// Appends a pop to listing text that leaves one value on the stack, so value has to be an
// expression such as PlaySound() or Of(), not a finished statement.
std::string Assign(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }
// The middle argument, the priority, is 1 for each voice; only the sound and the looping differ.
std::string PlaySound(int sound, int loop) { return CallValue("audio_play_sound", {PushInt(sound), PushInt(1), PushInt(loop)}); }
std::string Of(const char* fn, const std::string& var) { return CallValue(fn, {PushVar(var)}); }
// if (get_timer() - since > micros && self.state == state) { body; self.state = state + 1 }
std::string After(const std::string& since, int micros, int state, const std::string& body) {
    // The counter is never reset, so each call gets a label of its own (after0, after1, ...) and
    // two blocks in one listing cannot jump to each other's end.
    static int labels = 0;
    const std::string skip = "after" + std::to_string(labels++);
    // The branch skips the block while get_timer() - since is at most micros. The state test
    // inside makes the body run once: with state 1 the block ends by storing 2, so later frames
    // pass the time test but not the state test.
    return CallValue("get_timer") + PushVar(since) + "sub.v.v\n" + PushInt(micros) + "set.v.v gt\nbf " + skip +
           "\n" + IfEquals("self.state", state, body + Set("self.state", state + 1)) + skip + ":\n";
}
// show_debug_message(text + string(a > b))
std::string SayGreater(const std::string& text, const std::string& a, const std::string& b) {
    // b is pushed last, so the comparison reads a > b. Its boolean result is converted to a
    // variable before it is joined to the text; a true comparison prints as 1.
    return SayWith(text, a + b + "set.v.v gt\nconv.b.v\n");
}

// Both tests share this fixture: SetUp puts the streamed file into the game's directory, and
// Game() builds the data file whose event code prints the rows the tests compare.
class SoundGameTest : public EngineGameTest {
protected:
    SoundGameTest() : EngineGameTest("/tmp/pw_sound_game_XXXXXX") {}
    void SetUp() override
    {
        EngineGameTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below would go on with a directory that may not exist.
        if (HasFatalFailure()) return;
        // Stereo, 6 * 44100 frames at 44100 Hz, which is 6 s.
        const Bytes music = MakeOgg(2, 44100, 6 * 44100);
        std::ofstream(dir / "music.ogg", std::ios::binary)
            .write(reinterpret_cast<const char*>(music.data()), static_cast<std::streamsize>(music.size()));
    }
    using Bytes = std::vector<uint8_t>;

    // The whole game, or (quiet) only the rows that answer with "-noaudio" and two frames.
    Bytes Game(bool quiet = false) {
        GameDataWriter w;
        w.options().flags |= 0x4;  // the game's audio option
        const Bytes wave = WaveData(24000, 48000);  // 0.5 s
        // The last field picks the entry in the audio data, so the AddAudioData calls below must
        // keep this order: 0 is the WAVE, 1 the compressed Ogg, 2 the streamed sound.
        w.AddSound({"snd_wave", 101, "beep.wav", 1.0f, 0, 0});
        w.AddSound({"snd_ogg", 102, "loop.ogg", 1.0f, 0, 1});
        w.AddSound({"snd_music", 100, "music.ogg", 1.0f, 0, 2});
        w.AddAudioData(Bytes(wave.begin() + 4, wave.end()));
        w.AddAudioData(MakeOgg(1, 44100, 6 * 44100));
        // The streamed sound has no data in the game file; its entry stays empty and its audio is
        // the music.ogg written by SetUp.
        w.AddAudioData(std::nullopt);
        ObjectDef o;
        o.name = "obj_sound";
        // Voice ids go into instance variables because the Step event queries the same voices
        // frames later. Only v1 plays without looping, so it is the one voice expected to end by
        // itself. The gain 0.5 is made from text with real(), as PushInt carries whole numbers
        // only.
        const std::string create =
            Set("self.state", 0) + Set("self.frame", 0) + Assign("self.v1", PlaySound(0, 0)) +
            Assign("self.v2", PlaySound(1, 1)) + Assign("self.v3", PlaySound(2, 1)) +
            SayGreater("voice ids ", PushVar("self.v2"), PushVar("self.v1")) +
            SayWith("wave playing ", Of("audio_is_playing", "self.v1")) +
            SayWith("ogg playing ", Of("audio_is_playing", "self.v2")) +
            SayWith("exists ", Of("audio_exists", "self.v1")) +
            Call("audio_sound_gain", {PushVar("self.v1"), PushText("0.5") + "call.i real 1\n", PushInt(0)}) +
            SayWith("gain ", Of("audio_sound_get_gain", "self.v1")) +
            SayWith("length ", CallValue("audio_sound_length", {PushInt(0)})) +
            SayWith("type ", CallValue("audio_get_type", {PushInt(2)})) +
            SayWith("name ", Of("audio_get_name", "self.v3")) +
            Assign("self.e", CallValue("audio_emitter_create")) +
            Call("audio_emitter_position", {PushVar("self.e"), PushInt(10), PushInt(0), PushInt(0)}) +
            Assign("self.v4", CallValue("audio_play_sound_on", {PushVar("self.e"), PushInt(1), PushInt(1), PushInt(1)})) +
            SayWith("on emitter ", Of("audio_is_playing", "self.v4")) +
            SayWith("available ", CallValue("audio_system_is_available")) +
            SayWith("playable ", CallValue("audio_sound_is_playable", {PushInt(0)})) +
            Assign("self.t0", CallValue("get_timer")) + Assign("self.t1", CallValue("get_timer")) + End();
        // The timer is read after both positions, so the 600 ms wait starts no earlier than the
        // readings that the later positions are compared with.
        const std::string first =
            Assign("self.p2", Of("audio_sound_get_track_position", "self.v2")) +
            Assign("self.p3", Of("audio_sound_get_track_position", "self.v3")) +
            Assign("self.t1", CallValue("get_timer"));
        // Runs once, more than 600 ms after the first readings: the 0.5 s WAVE must be over while
        // the looping Oggs go on. Positions are compared before anything is stopped. v2 is stopped
        // by its own id and v4 by audio_stop_all, and both must answer 0 within the same event.
        const std::string second =
            SayWith("wave after its length ", Of("audio_is_playing", "self.v1")) +
            SayWith("ogg still ", Of("audio_is_playing", "self.v2")) +
            SayWith("stream still ", Of("audio_is_playing", "self.v3")) +
            SayGreater("ogg position grows ", Of("audio_sound_get_track_position", "self.v2"), PushVar("self.p2")) +
            SayGreater("stream position grows ", Of("audio_sound_get_track_position", "self.v3"), PushVar("self.p3")) +
            Call("audio_stop_sound", {PushVar("self.v2")}) + Call("audio_stop_all") +
            SayWith("ogg stopped ", Of("audio_is_playing", "self.v2")) +
            SayWith("emitter stopped ", Of("audio_is_playing", "self.v4")) + Call("game_end");
        // Frame 1 takes the first readings and moves state from 0 to 1, which opens the timed
        // block; that block moves it to 2 and ends the game. If it never runs, frame 900 prints
        // "timed out" and ends the game, so the test cannot hang on the timer.
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 1, first + Set("self.state", 1)) +
                                 After("self.t1", 600000, 1, second) +
                                 IfEquals("self.frame", 900, Say("timed out") + Call("game_end")) + End();
        // Queries sound index 0 directly instead of a stored voice id, since the play call yields
        // no voice here.
        const std::string quietCreate = Set("self.frame", 0) + SayWith("play ", PlaySound(0, 0)) +
                                        SayWith("exists ", CallValue("audio_exists", {PushInt(0)})) +
                                        SayWith("available ", CallValue("audio_system_is_available")) +
                                        SayWith("playable ", CallValue("audio_sound_is_playable", {PushInt(0)})) + End();
        // The game lives until its third step so that the status event can still print its row.
        const std::string quietStep = Increment("self.frame") + IfEquals("self.frame", 3, Call("game_end")) + End();
        const std::string load = "self.async_load";
        // Arguments are pushed last to first: the key "status", then the map held in async_load.
        const std::string status =
            SayWith("status ", PushText("status") + PushVar(load) + "call.i ds_map_find_value 2\n") + End();
        // Each entry gives event type, subtype and code: 0 is Create, 3 is Step, and 7 with 75 is
        // the asynchronous event that brings the audio status.
        o.events = {{0, 0, w.AddCode("pwl_Object_obj_sound_Create_0", quiet ? quietCreate : create)},
                    {3, 0, w.AddCode("pwl_Object_obj_sound_Step_0", quiet ? quietStep : step)},
                    {7, 75, w.AddCode("pwl_Object_obj_sound_Other_75", status)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        return w.Build();
    }
};

TEST_F(SoundGameTest, AGamePlaysQueriesAndStopsItsSounds) {
    EngineRunOptions options;
    options.errorConsoleApart = true;
    // SDL's dummy driver plays without sound hardware, so the test also runs on machines that have
    // none.
    options.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    // Each expected row starts with one of these words. "timed" matches none of them on purpose: a
    // timed-out run then shows up as an extra row and fails the comparison.
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(),
                                        {"voice", "wave", "ogg", "exists", "gain", "length", "type", "name", "on ",
                                         "available", "playable", "stream", "emitter", "status", "timed"},
                                        options);
    EXPECT_EQ(run.status, 0) << run.all;
    // The order matters too: the Create rows come first, then the single status event, then the
    // rows of the timed block. "length 0.50" is 24000 frames / 48000 Hz, and "type 1" is the
    // answer for the streamed sound.
    const std::vector<std::string> expected = {
        "voice ids 1",       "wave playing 1",        "ogg playing 1",         "exists 1",
        "gain 0.50",         "length 0.50",           "type 1",                "name snd_music",
        "on emitter 1",      "available 1",           "playable 1",            "status available",
        "wave after its length 0", "ogg still 1",     "stream still 1",        "ogg position grows 1",
        "stream position grows 1", "ogg stopped 0",   "emitter stopped 0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// With "-noaudio" the system still reports itself available and the status event still comes; what
// changes is that sound 0 is not playable and that playing it or asking whether it exists gives
// undefined.
TEST_F(SoundGameTest, WithoutAudioOnlyTheRowsThatAlwaysRunAnswer) {
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.extraArgs = {"-noaudio"};
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, Game(true), {"play", "exists", "available", "playable", "status"}, options);
    EXPECT_EQ(run.status, 0) << run.all;
    // The other rows leave their result undefined.
    const std::vector<std::string> expected = {"play undefined", "exists undefined", "available 1", "playable 0",
                                               "status available"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
}  // namespace pwtest
