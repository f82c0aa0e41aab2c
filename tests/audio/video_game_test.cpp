// End to end, the engine binary on a written game that plays a clip made here: video_draw
// without a player, then each step draws the video; past 0.5 s the step prints the status,
// the position and the centre pixel of the surface video_draw returned, frees that surface
// (the next draw makes it again); the Social asynchronous event prints each "type" and ends
// the game after "video_end". Then a story of pauses, a seek and resumes on an AVI with PCM
// sound, alone and after a play with another listener mask, to its end and a clean exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sound_fixture.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "video_clips.h"

namespace pwtest {
namespace {

namespace fs = std::filesystem;
using namespace pwtest::listing;

std::string Assign(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }
std::string Element(const std::string& array, int index) {
    return "push.i " + std::to_string(index) + "\npush.v " + array + "[]\n";
}
std::string Found(const std::string& key) {
    return PushText(key) + PushVar("self.async_load") + "call.i ds_map_find_value 2\n";
}
// if (a > b) { body }, a and b push listings.
std::string IfGreater(const std::string& a, const std::string& b, const std::string& body) {
    static int labels = 0;
    const std::string skip = "vskip" + std::to_string(labels++);
    return a + b + "set.v.v gt\nbf " + skip + "\n" + body + skip + ":\n";
}
std::string IfSame(const std::string& a, const std::string& b, const std::string& body) {
    static int labels = 0;
    const std::string skip = "vsame" + std::to_string(labels++);
    return a + b + "set.v.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

// The game of one object whose Create, Step and Social (asynchronous event 70) bodies are given.
std::vector<uint8_t> VideoObjectGame(GameDataWriter& w, const std::string& create, const std::string& step,
                                     const std::string& social) {
    ObjectDef o;
    o.name = "obj_video";
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_video_Create_0", create + End())},
                {3, 0, w.AddCode("pwl_Object_obj_video_Step_0", step + End())},
                {7, 70, w.AddCode("pwl_Object_obj_video_Other_70", social + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

std::vector<uint8_t> VideoGameData() {
    GameDataWriter w;
    const std::string create =
        Set("self.frame", 0) + Set("self.printed", 0) + Assign("self.d", CallValue("video_draw")) +
        SayWith("none ", Element("self.d", 0)) + SayWith("none surface ", Element("self.d", 1)) +
        Call("video_open", {PushText("clip.mkv")});
    const std::string step =
        Increment("self.frame") + Assign("self.d", CallValue("video_draw")) +
        IfEquals("self.printed", 1,
                 SayWith("remade ", CallValue("surface_exists", {Element("self.d", 1)})) + Set("self.printed", 2)) +
        IfEquals("self.printed", 0,
                 IfGreater(CallValue("video_get_position"), PushInt(5000),
                           SayWith("draw ", Element("self.d", 0)) +
                               SayWith("status ", CallValue("video_get_status")) +
                               SayWith("position ", CallValue("video_get_position")) +
                               SayWith("pixel ", CallValue("surface_getpixel", {Element("self.d", 1), PushInt(32), PushInt(24)})) +
                               Call("surface_free", {Element("self.d", 1)}) + Set("self.printed", 1))) +
        IfEquals("self.frame", 1200, Say("timed out") + Call("game_end"));
    const std::string social =
        SayWith("type ", Found("type")) + IfSame(Found("type"), PushText("video_end"), Call("game_end"));
    return VideoObjectGame(w, create, step, social);
}

// A story that steps the player through each of its plays: the clip opens, pauses at frame 20,
// resumes at 30, pauses at 40, seeks back to 0 at 50 and resumes at 55; "video_end" closes
// it and the game ends ten frames later. With `maskedPlayFirst` a WAVE is played first with
// the default listener mask 2, then the default goes back to 1.
std::vector<uint8_t> VideoStoryGameData(bool maskedPlayFirst) {
    GameDataWriter w;
    std::string create = Set("self.frame", 0) + Set("self.closed", 0);
    if (maskedPlayFirst) {
        w.options().flags |= 0x4;  // the game's audio option
        const std::vector<uint8_t> wave = WaveData(4800, 48000);
        w.AddSound({"snd_wave", 101, "beep.wav", 1.0f, 0, 0});
        w.AddAudioData(std::vector<uint8_t>(wave.begin() + 4, wave.end()));
        create += Call("audio_set_listener_mask", {PushInt(2)}) +
                  Call("audio_play_sound", {PushInt(0), PushInt(1), PushInt(0)}) +
                  Call("audio_set_listener_mask", {PushInt(1)});
    }
    create += Call("video_open", {PushText("clip.avi")});
    const std::string step =
        Increment("self.frame") + IfEquals("self.frame", 20, Call("video_pause")) +
        IfEquals("self.frame", 30, Call("video_resume")) + IfEquals("self.frame", 40, Call("video_pause")) +
        IfEquals("self.frame", 50, Call("video_seek_to", {PushInt(0)})) + IfEquals("self.frame", 55, Call("video_resume")) +
        IfGreater(PushVar("self.closed"), PushInt(0), Increment("self.closed")) +
        IfEquals("self.closed", 10, Say("ended") + Call("game_end")) +
        IfEquals("self.frame", 1500, Say("timed out") + Call("game_end"));
    const std::string social = SayWith("type ", Found("type")) +
                               IfSame(Found("type"), PushText("video_end"), Call("video_close") + Set("self.closed", 1));
    return VideoObjectGame(w, create, step, social);
}

class VideoGame : public EngineGameTestWithParam<bool> {
protected:
    VideoGame() : EngineGameTestWithParam<bool>("/tmp/pw_video_game_XXXXXX") {}
};

class VideoGameStory : public EngineGameTest {
protected:
    VideoGameStory() : EngineGameTest("/tmp/pw_video_story_XXXXXX") {}
};

// With sound on the dummy driver, and silent with "-noaudio".
TEST_P(VideoGame, AClipPlaysToItsEndDrawnOnASurface) {
    ClipSpec spec;
    spec.tone = true;
    // Long enough that a slow (sanitized, loaded) run still prints its lines before the end.
    spec.seconds = 6.0;
    ASSERT_EQ(WriteClip((dir / "clip.mkv").string(), spec), "");
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    if (GetParam()) options.extraArgs = {"-noaudio"};
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, VideoGameData(),
                                        {"none", "type", "draw", "status", "position", "pixel", "remade", "timed"}, options);
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 9u) << run.all;
    EXPECT_EQ(run.lines[0], "none -1");
    EXPECT_EQ(run.lines[1], "none surface -1");
    EXPECT_EQ(run.lines[2], "type video_start");
    EXPECT_EQ(run.lines[3], "draw 0");
    EXPECT_EQ(run.lines[4], "status 2");
    ASSERT_EQ(run.lines[5].rfind("position ", 0), 0u);
    const double position = std::atof(run.lines[5].c_str() + 9);
    EXPECT_GT(position, 5000);
    EXPECT_LT(position, 60000);
    // The colour at the printed position (the frame shown may be one frame older).
    ASSERT_EQ(run.lines[6].rfind("pixel ", 0), 0u);
    const long colour = std::atol(run.lines[6].c_str() + 6);
    const int r = static_cast<int>(colour & 255), g = static_cast<int>((colour >> 8) & 255), b = static_cast<int>((colour >> 16) & 255);
    bool matches = false;
    for (double t : {position / 10000.0, position / 10000.0 - 1.0 / spec.fps}) {
        const Rgb want = ClipColourAt(spec, t);
        matches = matches || (std::abs(r - want.r) < 40 && std::abs(g - want.g) < 40 && std::abs(b - want.b) < 40);
    }
    EXPECT_TRUE(matches) << run.lines[6] << " at " << position;
    EXPECT_EQ(run.lines[7], "remade 1");
    EXPECT_EQ(run.lines[8], "type video_end");
}

// On SDL's disk driver the clip's 440 Hz tone reaches the captured output (stereo float32 at
// 48 kHz): a long stretch of sound whose sign changes 880 times a second.
TEST(VideoGameSound, TheToneReachesTheDiskDriversFile) {
    char pattern[] = "/tmp/pw_video_disk_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ClipSpec spec;
    spec.tone = true;
    ASSERT_EQ(WriteClip((dir / "clip.mkv").string(), spec), "");
    const fs::path out = dir / "out.raw";
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", out.string()}, {"SDL_DISKAUDIODELAY", "1"}};
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, VideoGameData(), {"type", "timed"}, options);
    const std::string bytes = ReadWholeFile(out);
    fs::remove_all(dir);
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_FALSE(run.lines.empty()) << run.all;
    EXPECT_EQ(run.lines.back(), "type video_end") << run.all;
    std::vector<float> frames(bytes.size() / 4);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 4);
    // Only the samples with sound count: under load the fast driver may run dry between blocks.
    int64_t active = 0;
    int changes = 0;
    for (size_t i = 2; i < frames.size(); i += 2) {
        if (frames[i] == 0.0f || frames[i - 2] == 0.0f) continue;
        ++active;
        changes += (frames[i] > 0) != (frames[i - 2] > 0);
    }
    const double seconds = static_cast<double>(active) / 48000;
    ASSERT_GT(seconds, 0.5) << "no sound captured";
    EXPECT_NEAR(changes / seconds, 880, 60) << changes << " sign changes in " << seconds << " s";
}

// A 4-second AVI of packed 4:2:2 frames with PCM sound, told through the story above: the
// video ends with "video_end" and the game with status 0, also for the sanitizer build's leak
// check at exit, which walks every thread still alive then.
TEST_F(VideoGameStory, AnAviWithPcmSoundPausedSoughtAndResumedEndsAndTheGameEndsClean) {
    ClipSpec spec;
    spec.container = "avi";
    spec.videoEncoder = "rawvideo";
    spec.packed = true;
    spec.tone = true;
    spec.audioEncoder = "pcm_s16le";
    spec.seconds = 4.0;
    ASSERT_EQ(WriteClip((dir / "clip.avi").string(), spec), "");
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "after a play with listener mask 2" : "the clip alone");
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.environment = {{"SDL_AUDIODRIVER", "dummy"}};
        const EngineOutcome run = Play(VideoStoryGameData(masked), {"type", "ended", "timed"}, options);
        EXPECT_EQ(run.status, 0) << run.all;
        ASSERT_GE(run.lines.size(), 3u) << run.all;
        EXPECT_EQ(run.lines.front(), "type video_start");
        EXPECT_EQ(run.lines[run.lines.size() - 2], "type video_end") << run.all;
        EXPECT_EQ(run.lines.back(), "ended") << run.all;
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, VideoGame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "NoAudio" : "DummyDriver"; });

}  // namespace
}  // namespace pwtest
