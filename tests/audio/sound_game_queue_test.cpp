// End to end, the engine binary on written games: audio group 1 loaded from audiogroup1.dat
// beside the game (one event 72, loaded from the next frame, its sound playable then), a play
// queue of two script-buffer pieces started afterwards (one event 74 per consumed piece, in
// order); and, on SDL's disk driver, a WAVE played by audio_play_sound whose captured output
// holds its samples at the centre pan gain, equal to the reference loop after the start offset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/al_interface.h"
#include "audio/al_panning.h"
#include "ogg_fixture.h"
#include "sound_fixture.h"
#include "video_clips.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace pwtest {
namespace {

namespace fs = std::filesystem;
using namespace pwtest::listing;
using Bytes = std::vector<uint8_t>;

void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A mono 16-bit WAVE image at 48 kHz of the given samples.
Bytes Wave(const std::vector<int16_t>& samples) {
    Bytes w = {'R', 'I', 'F', 'F'};
    const uint32_t bytes = static_cast<uint32_t>(samples.size()) * 2;
    Put32(&w, 36 + bytes);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(&w, 16);
    w.insert(w.end(), {1, 0, 1, 0});
    Put32(&w, 48000);
    Put32(&w, 96000);
    w.insert(w.end(), {2, 0, 16, 0, 'd', 'a', 't', 'a'});
    Put32(&w, bytes);
    for (int16_t s : samples) {
        w.push_back(static_cast<uint8_t>(s));
        w.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return w;
}

// An audio-group file: "FORM", then an AUDO chunk of the entries.
Bytes GroupFile(const std::vector<Bytes>& entries) {
    Bytes body;
    Put32(&body, static_cast<uint32_t>(entries.size()));
    uint32_t at = 16 + 4 + 4 * static_cast<uint32_t>(entries.size());
    for (const Bytes& e : entries) {
        Put32(&body, at);
        at += 4 + static_cast<uint32_t>(e.size());
    }
    for (const Bytes& e : entries) {
        Put32(&body, static_cast<uint32_t>(e.size()));
        body.insert(body.end(), e.begin(), e.end());
    }
    Bytes file = {'F', 'O', 'R', 'M'};
    Put32(&file, static_cast<uint32_t>(body.size() + 8));
    file.insert(file.end(), {'A', 'U', 'D', 'O'});
    Put32(&file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::vector<int16_t> Pattern(int n) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>((i * 37) % 20000 - 10000 + 1);
    return s;
}

std::string Assign(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }
std::string Found(const std::string& key) {
    return PushText(key) + PushVar("self.async_load") + "call.i ds_map_find_value 2\n";
}

class SoundGameQueueTest : public EngineGameTest {
protected:
    SoundGameQueueTest() : EngineGameTest("/tmp/pw_sound_queue_XXXXXX") {}

    // One object in one room; `wave` is sound 0 (group 0); sound 1 lives in group 1's file, as
    // the `more` sounds may.
    Bytes Game(const std::vector<int16_t>& wave, const std::string& create, const std::string& step,
               const std::vector<std::pair<int, std::string>>& asyncEvents, const std::vector<SoundDef>& more = {}) {
        GameDataWriter w;
        w.options().flags |= 0x4;
        w.AddSound({"snd_wave", 101, "wave.wav", 1.0f, 0, 0});
        w.AddSound({"snd_level", 101, "level.wav", 1.0f, 1, 0});
        for (const SoundDef& sound : more) w.AddSound(sound);
        w.AddAudioGroup("audiogroup_default");
        w.AddAudioGroup("level");
        w.AddAudioData(Wave(wave));
        ObjectDef o;
        o.name = "obj_sound";
        o.events = {{0, 0, w.AddCode("pwl_Object_obj_sound_Create_0", create + End())},
                    {3, 0, w.AddCode("pwl_Object_obj_sound_Step_0", step + End())}};
        for (const auto& [code, body] : asyncEvents)
            o.events.push_back({7, code, w.AddCode("pwl_Object_obj_sound_Other_" + std::to_string(code), body + End())});
        w.AddObject(o);
        w.AddStartRoom(0);
        return w.Build();
    }
};

TEST_F(SoundGameQueueTest, AGroupLoadsWithOneEventAndAQueueReportsEachPiece) {
    const Bytes level = GroupFile({Wave(Pattern(4800))});
    std::ofstream(dir / "audiogroup1.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(level.data()), static_cast<std::streamsize>(level.size()));
    auto piece = [](const std::string& var) {
        return Assign(var, CallValue("buffer_create", {PushInt(9600), PushInt(0), PushInt(1)})) +
               Call("buffer_fill", {PushVar(var), PushInt(0), PushInt(4), PushInt(1000), PushInt(9600)});
    };
    const std::string create =
        Set("self.state", 0) + Set("self.frame", 0) + Set("self.pieces", 0) +
        SayWith("group load ", CallValue("audio_group_load", {PushInt(1)})) +
        SayWith("loaded at once ", CallValue("audio_group_is_loaded", {PushInt(1)})) +
        SayWith("level plays before ", CallValue("audio_play_sound", {PushInt(1), PushInt(1), PushInt(0)})) +
        piece("self.b1") + piece("self.b2") + SayWith("buffers ", PushVar("self.b1")) +
        SayWith("buffers ", PushVar("self.b2")) +
        Assign("self.q", CallValue("audio_create_play_queue", {PushInt(4), PushInt(48000), PushInt(0)})) +
        SayWith("queue ", PushVar("self.q")) +
        Call("audio_queue_sound", {PushVar("self.q"), PushVar("self.b1"), PushInt(0), PushInt(0)}) +
        Call("audio_queue_sound", {PushVar("self.q"), PushVar("self.b2"), PushInt(0), PushInt(0)});
    // State 1: event 72 seen; 2: the next frame; 3: the queue plays; 4: both pieces reported.
    const std::string step =
        Increment("self.frame") +
        IfEquals("self.state", 2,
                 SayWith("loaded next frame ", CallValue("audio_group_is_loaded", {PushInt(1)})) +
                     Assign("self.lv", CallValue("audio_play_sound", {PushInt(1), PushInt(1), PushInt(0)})) +
                     SayWith("level plays ", CallValue("audio_is_playing", {PushVar("self.lv")})) +
                     Assign("self.qv", CallValue("audio_play_sound", {PushVar("self.q"), PushInt(1), PushInt(0)})) +
                     SayWith("queue plays ", CallValue("audio_is_playing", {PushVar("self.qv")})) +
                     Set("self.state", 3)) +
        IfEquals("self.state", 1, Set("self.state", 2)) +
        IfEquals("self.pieces", 2, Call("game_end")) +
        IfEquals("self.frame", 900, Say("timed out") + Call("game_end"));
    const std::string group = SayWith("group event ", Found("type")) + SayWith("group event id ", Found("group_id")) +
                              Set("self.state", 1);
    const std::string queue = SayWith("piece queue ", Found("queue_id")) + SayWith("piece buffer ", Found("buffer_id")) +
                              SayWith("piece shutdown ", Found("queue_shutdown")) + Increment("self.pieces");
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, Game(Pattern(480), create, step, {{72, group}, {74, queue}}),
                  {"group", "loaded", "level", "buffers", "queue", "piece", "timed"}, options);
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string> expected = {
        "group load 1",          "loaded at once 0",      "level plays before -1", "buffers 0",
        "buffers 1",             "queue 200000",          "group event audiogroup_load", "group event id 1",
        "loaded next frame 1",   "level plays 1",         "queue plays 1",        "piece queue 200000",
        "piece buffer 0",        "piece shutdown 0",      "piece queue 200000",   "piece buffer 1",
        "piece shutdown 0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(SoundGameQueueTest, TheDiskDriverCapturesTheWaveAtThePanGain) {
    const std::vector<int16_t> samples = Pattern(4800);
    const std::string create = Set("self.frame", 0) +
                               Assign("self.v", CallValue("audio_play_sound", {PushInt(0), PushInt(1), PushInt(0)})) +
                               Assign("self.t0", CallValue("get_timer"));
    // Ends 400 ms after the start (the WAVE lasts 100 ms), or after 900 frames.
    const std::string step = Increment("self.frame") + CallValue("get_timer") + PushVar("self.t0") + "sub.v.v\n" +
                             PushInt(400000) + "set.v.v gt\nbf later\n" + Call("game_end") + "later:\n" +
                             IfEquals("self.frame", 900, Say("timed out") + Call("game_end"));
    const fs::path out = dir / "out.raw";
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", out.string()}, {"SDL_DISKAUDIODELAY", "1"}};
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(samples, create, step, {}), {"timed"}, options);
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_TRUE(run.lines.empty()) << run.all;

    // The reference: a relative source at the listener, pitch 1 at the device rate, the centre
    // pan gains, sample x 2^-15.
    pwal::ALCdevice_struct device;
    device.format = pwal::AL_FORMAT_STEREO_FLOAT32;
    device.frequency = 48000;
    pwal::ALC_InitPanning(&device);
    pwal::ALCcontext* context = pwal::alcCreateContext(&device, nullptr);
    ASSERT_NE(context, nullptr);
    context->distanceModel = pwal::AL_INVERSE_DISTANCE;
    pwal::ALsource_struct source;
    source.relative = 1;
    source.maxDistance = 100000.0f;
    pwal::SourceParams params;
    pwal::ALu_CalcSourceParams(&source, context, &device, 1.0f, &params, true);
    pwal::alcDestroyContext(context);
    EXPECT_EQ(params.gains[0], params.gains[1]);

    const std::string bytes = ReadWholeFile(out);
    std::vector<float> frames(bytes.size() / 4);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 4);
    size_t first = 0;
    while (first < frames.size() && frames[first] == 0.0f) ++first;
    ASSERT_LE(first + 2 * samples.size(), frames.size());
    ASSERT_EQ(first % 2, 0u);
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = static_cast<float>(samples[i]) * 0.000030517578f;
        ASSERT_EQ(frames[first + i * 2], v * params.gains[0]) << i;
        ASSERT_EQ(frames[first + i * 2 + 1], v * params.gains[1]) << i;
    }
    for (size_t k = first + 2 * samples.size(); k < frames.size(); ++k) ASSERT_EQ(frames[k], 0.0f) << k;
}

// What game code frees or unloads while a voice still plays from it: the group a sound lives in
// (the sound playing alone, on an emitter, in a sync group), the emitter a voice plays on, a
// sync group playing, a stream of a sync group. Group 1 is loaded first; once its event
// has come, `start` plays, `change` runs two frames later and `report` both before it and
// eight frames after it. Under the sanitizer build a read of anything freed ends the run with a report.
struct ReleaseCase {
    const char* name;
    std::string start;
    std::string change;
    std::string report;
    std::vector<std::string> lines;
};

TEST_F(SoundGameQueueTest, WhatAVoicePlaysFromIsNeverReadAfterGameCodeFreesIt) {
    // Sync groups play compressed sounds only: sound 2 is an Ogg in group 1, and a stream is
    // made from the same Ogg beside the game.
    const Bytes ogg = MakeOgg(1, 48000, 4800);
    std::ofstream(dir / "loop.ogg", std::ios::binary)
        .write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
    const Bytes level = GroupFile({Wave(Pattern(4800)), ogg});
    std::ofstream(dir / "audiogroup1.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(level.data()), static_cast<std::streamsize>(level.size()));
    const std::string playing = SayWith("released playing ", CallValue("audio_is_playing", {PushVar("self.v")}));
    const std::string loaded = SayWith("released loaded ", CallValue("audio_group_is_loaded", {PushInt(1)}));
    const std::string emitter = Assign("self.em", CallValue("audio_emitter_create"));
    auto onEmitter = [&](int sound) {
        return emitter + Assign("self.v", CallValue("audio_play_sound_on", {PushVar("self.em"), PushInt(sound), PushInt(1), PushInt(0)}));
    };
    auto inSyncGroup = [&](const std::string& sound) {
        return Assign("self.sg", CallValue("audio_create_sync_group", {PushInt(1)})) +
               Call("audio_play_in_sync_group", {PushVar("self.sg"), sound}) +
               Call("audio_start_sync_group", {PushVar("self.sg")});
    };
    const std::string syncPlaying =
        SayWith("released group playing ", CallValue("audio_sync_group_is_playing", {PushVar("self.sg")}));
    const std::string stream = Assign("self.s", CallValue("audio_create_stream", {PushText("loop.ogg")}));
    const std::string unload = Call("audio_group_unload", {PushInt(1)});
    const ReleaseCase cases[] = {
        {"group unloaded while its sound plays",
         Assign("self.v", CallValue("audio_play_sound", {PushInt(1), PushInt(1), PushInt(1)})), unload,
         playing + loaded, {"released playing 1", "released loaded 1", "released playing 0", "released loaded 0"}},
        {"group unloaded while its sound plays on an emitter", onEmitter(1), unload, playing + loaded,
         {"released playing 1", "released loaded 1", "released playing 0", "released loaded 0"}},
        {"group unloaded while its sound plays in a sync group", inSyncGroup(PushInt(2)), unload,
         syncPlaying + loaded,
         {"released group playing 1", "released loaded 1", "released group playing 0", "released loaded 0"}},
        {"emitter freed while a voice plays on it", onEmitter(0), Call("audio_emitter_free", {PushVar("self.em")}),
         playing + SayWith("released emitter ", CallValue("audio_emitter_exists", {PushVar("self.em")})),
         {"released playing 1", "released emitter 1", "released playing 0", "released emitter 0"}},
        {"sync group destroyed while it plays", inSyncGroup(PushInt(2)),
         Call("audio_destroy_sync_group", {PushVar("self.sg")}), syncPlaying + loaded,
         {"released group playing 1", "released loaded 1", "released group playing 0", "released loaded 1"}},
        // A destroyed stream is freed once nothing plays it: the group goes on, and the sanitizer
        // build's leak check sees it freed when the game ends.
        {"stream of a playing sync group destroyed", stream + inSyncGroup(PushVar("self.s")),
         Call("audio_destroy_stream", {PushVar("self.s")}),
         syncPlaying + SayWith("released stream ", CallValue("audio_exists", {PushVar("self.s")})),
         {"released group playing 1", "released stream 1", "released group playing 1", "released stream 1"}},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string create = Set("self.state", 0) + Set("self.frame", 0) + Set("self.n", 0) +
                                   Call("audio_group_load", {PushInt(1)});
        // State 1: the group's event seen; 2: playing, counting frames in self.n.
        const std::string step =
            Increment("self.frame") +
            IfEquals("self.state", 2,
                     Increment("self.n") + IfEquals("self.n", 2, c.report + c.change) +
                         IfEquals("self.n", 10, c.report + Call("game_end"))) +
            IfEquals("self.state", 1, c.start + Set("self.state", 2)) +
            IfEquals("self.frame", 900, Say("timed out") + Call("game_end"));
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.environment = {{"SDL_AUDIODRIVER", "dummy"}};
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(Pattern(4800), create, step, {{72, Set("self.state", 1)}},
                                                 {{"snd_level_ogg", 102, "level.ogg", 1.0f, 1, 1}}),
                                            {"released", "timed"}, options);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, c.lines) << run.all << run.errorConsole;
    }
}

// The map of an audio group's load, of a play queue's consumed buffer and of a video's event, freed by
// the game in the event, which makes maps of its own until one takes that number: the game's
// map still holds its key a few frames later (the engine frees only the map it posted).
TEST_F(SoundGameQueueTest, WhatTheGameFreesInAnAudioOrVideoEventAndMakesAgainStaysTheGames) {
    struct Row {
        const char* name;
        int event;
        std::string start;
    };
    const std::string queued = Assign("self.b1", CallValue("buffer_create", {PushInt(9600), PushInt(0), PushInt(1)})) +
                              Call("buffer_fill", {PushVar("self.b1"), PushInt(0), PushInt(4), PushInt(1000), PushInt(9600)});
    const Row rows[] = {
        {"audio group load map", 72, Call("audio_group_load", {PushInt(1)})},
        {"play queue map", 74,
         queued + Assign("self.q", CallValue("audio_create_play_queue", {PushInt(4), PushInt(48000), PushInt(0)})) +
             Call("audio_queue_sound", {PushVar("self.q"), PushVar("self.b1"), PushInt(0), PushInt(0)}) +
             Call("audio_play_sound", {PushVar("self.q"), PushInt(1), PushInt(0)})},
        {"video map", 70, Call("video_open", {PushText("clip.mkv")})},
    };
    const Bytes level = GroupFile({Wave(Pattern(4800))});
    std::ofstream(dir / "audiogroup1.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(level.data()), static_cast<std::streamsize>(level.size()));
    ClipSpec spec;
    spec.seconds = 2.0;
    ASSERT_EQ(WriteClip((dir / "clip.mkv").string(), spec), "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string create = Set("self.frame", 0) + Set("self.taken", 0);
        const std::string report =
            SayWith("own same number ", PushVar("self.mine") + PushVar("self.theirs") + "set.v.v eq\nconv.b.v\n") +
            SayWith("own exists ", CallValue("ds_exists", {PushVar("self.mine"), PushInt(1)})) +
            SayWith("own content ", CallValue("ds_map_find_value", {PushVar("self.mine"), PushText("k")})) +
            Call("game_end");
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 2, row.start) +
                                 PushVar("self.taken") + PushInt(0) + "set.v.v gt\nbf nottaken\n" +
                                 Increment("self.taken") + IfEquals("self.taken", 4, report) + "nottaken:\n" +
                                 IfEquals("self.frame", 900, Say("own never") + Call("game_end"));
        const std::string takeOver =
            Set("self.taken", 1) + Assign("self.theirs", PushVar("self.async_load")) +
            Call("ds_map_destroy", {PushVar("self.theirs")}) + Set("self.tries", 0) + "again:\n" +
            Assign("self.mine", CallValue("ds_map_create")) + PushVar("self.mine") + PushVar("self.theirs") +
            "set.v.v eq\nbt got\n" + Increment("self.tries") + PushVar("self.tries") + PushInt(64) +
            "set.v.v lt\nbt again\ngot:\n" + Call("ds_map_add", {PushVar("self.mine"), PushText("k"), PushInt(5)});
        EngineOutcome run;
        {
            EngineRunOptions options;
            options.errorConsoleApart = true;
            options.environment = {{"SDL_AUDIODRIVER", "dummy"}};
            run = RunEngine(PW_ENGINE_BINARY, dir, Game(Pattern(480), create, step, {{row.event, IfEquals("self.taken", 0, takeOver)}}),
                            {"own "}, options);
        }
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"own same number 1", "own exists 1", "own content 5"}))
            << run.all << run.errorConsole;
    }
}

}  // namespace
}  // namespace pwtest
