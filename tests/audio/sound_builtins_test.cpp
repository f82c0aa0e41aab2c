// The "Sound.." family: its 96 names in order, the rows registered, calls through the registry
// on the manual device, the rows that run with "-noaudio" and the status event.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "audio/sound_builtins.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "core/switches.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "ogg_fixture.h"
#include "script/builtin_support.h"
#include "script/function_registry.h"
#include "script/value.h"
#include "sound_fixture.h"
#include "audio/ogg_players.h"

namespace pwtest {
namespace {

using namespace pwal;

// Calls a registered built-in by name with real arguments; the result is a real, or the text.
struct Call {
    // Only filled for a VALUE_REAL answer, so 0.0 can also mean that the row gave text or nothing.
    // Check kind to tell these apart.
    double real = 0.0;
    std::string text;
    // Stays VALUE_UNSET when the row never writes its result, which several tests below check for.
    uint32_t kind = VALUE_UNSET;
};
// Finds the row in the registry, not in the table, so a row without a callback cannot be called
// this way. The registered argument count is fetched but not enforced: the routine is told how
// many numbers the test passed.
Call Row(const char* name, std::vector<double> numbers) {
    int index = -1;
    EXPECT_TRUE(Code_Function_Find(name, &index)) << name;
    const CodeFunctionEntry* entry = nullptr;
    TRoutine routine = nullptr;
    int argc = 0;
    Code_Function_GetInfo(index, &entry, &routine, &argc);
    // One element more than the numbers given, so that data() points at a real RValue even for a
    // call without arguments.
    std::vector<RValue> args(numbers.size() + 1);
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    RValue result;
    // The result is marked unset before the call. Without this, a row that leaves its result alone
    // could not be told from one that answers 0.
    result.kind = VALUE_UNSET;
    result.val = 0;
    // The count comes from the test, so audio_free_play_queue, registered with 0 arguments, can
    // still be handed its queue id with a count of 1.
    routine(result, nullptr, nullptr, static_cast<int>(numbers.size()), args.data());
    Call call;
    call.kind = RValue_Kind(&result);
    if (call.kind == VALUE_REAL) call.real = result.val;
    // The text is copied into the Call here because RValue_Free below gives up the result's hold
    // on its string.
    if (call.kind == VALUE_STRING && result.pRefString && result.pRefString->text) call.text = result.pRefString->text;
    RValue_Free(&result);
    return call;
}

class SoundBuiltins : public SoundEngine {
public:
    void SetUp() override {
        SoundEngine::SetUp();
        // The registry is global. Emptying it first means that the count and the indices seen by
        // the tests come from Audio_RegisterFunctions alone.
        Code_Function_Free();
        Audio_RegisterFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        // The debug rows write this global, so it is cleared here to keep one test's overlay flags
        // out of the next.
        g_CommandLine.debugOverlayFlags = 0;
        SoundEngine::TearDown();
    }
};

TEST_F(SoundBuiltins, TheFamilyHoldsItsNamesInOrderAndRegistersItsBuiltRows) {
    int count = 0;
    const BuiltinEntry* rows = Audio_BuiltinTable(&count);
    // Fatal on purpose: the places below index the table up to 95, which would read past the end
    // of a shorter one.
    ASSERT_EQ(count, 96);
    struct Place {
        int index;
        const char* name;
        int argc;
    } places[] = {{0, "MCI_command", 1},          {3, "audio_listener_orientation", 6},
                  {11, "audio_play_sound_at", 9}, {30, "audio_play_music", 2},
                  {50, "audio_listener_set_orientation", 7}, {69, "audio_free_play_queue", 0},
                  {81, "audio_get_listener_info", 0}, {82, "audio_get_listener_count", 0},
                  {95, "audio_debug", 1}};
    // Spot checks at fixed indices: a row inserted or removed in the middle shifts the later ones
    // and shows up here by name.
    for (const Place& p : places) {
        EXPECT_STREQ(rows[p.index].name, p.name);
        EXPECT_EQ(rows[p.index].argc, p.argc) << p.name;
    }
    std::set<std::string> names;
    int built = 0;
    for (int i = 0; i < count; ++i) {
        names.insert(rows[i].name);
        if (rows[i].callback) ++built;
    }
    // Each of the 96 rows put its name into the set, so a smaller set would mean that two rows
    // share a name.
    EXPECT_EQ(names.size(), 96u);
    // Exactly the built rows are registered, in table order.
    EXPECT_EQ(Code_Function_Count(), built);
    // Starts below the first valid index, so that a row registered at index 0 passes the
    // greater-than check.
    int previous = -1;
    for (int i = 0; i < count; ++i) {
        int index = -1;
        const bool found = Code_Function_Find(rows[i].name, &index);
        // Checks both directions: a row with a callback must be found, and one without must be
        // absent.
        EXPECT_EQ(found, rows[i].callback != nullptr) << rows[i].name;
        if (!found) continue;
        EXPECT_GT(index, previous) << rows[i].name;
        previous = index;
        EXPECT_EQ(Code_Function_GetArgCount(index), rows[i].argc) << rows[i].name;
    }
}

TEST_F(SoundBuiltins, PlayingAndQueryingThroughTheRows) {
    const int s = AddSound("snd_row", 4800, 0.5f);
    const double voice = Row("audio_play_sound", {double(s), 10, 0}).real;
    EXPECT_GT(voice, kFirstVoiceId);
    EXPECT_EQ(Row("audio_is_playing", {voice}).real, 1.0);
    EXPECT_EQ(Row("audio_exists", {voice}).real, 1.0);
    EXPECT_EQ(Row("audio_sound_is_playable", {double(s)}).real, 1.0);
    EXPECT_EQ(Row("audio_get_name", {voice}).text, "snd_row");
    EXPECT_EQ(Row("audio_get_type", {double(s)}).real, 0.0);
    EXPECT_EQ(Row("audio_system", {}).real, 1.0);
    EXPECT_EQ(Row("audio_system_is_available", {}).real, 1.0);
    // 4800 / 48000 gives 0.1, which has no exact binary form, so the answer is narrowed to float
    // and compared with a tolerance.
    EXPECT_FLOAT_EQ(static_cast<float>(Row("audio_sound_length", {double(s)}).real), 0.1f);
    Row("audio_sound_gain", {voice, 0.25, 0});
    // The voice's own gain is read back: 0.25, not 0.125, so the sound's gain of 0.5 is not
    // multiplied in.
    EXPECT_FLOAT_EQ(static_cast<float>(Row("audio_sound_get_gain", {voice}).real), 0.25f);
    Row("audio_sound_pitch", {voice, 2});
    EXPECT_FLOAT_EQ(static_cast<float>(Row("audio_sound_get_pitch", {voice}).real), 2.0f);
    // The position only moves when the device mixes, so a block has to be taken before it can be
    // above 0.
    Block(480);
    EXPECT_GT(Row("audio_sound_get_track_position", {voice}).real, 0.0);
    Row("audio_pause_sound", {voice});
    EXPECT_EQ(Row("audio_is_paused", {voice}).real, 1.0);
    Row("audio_resume_all", {});
    EXPECT_EQ(Row("audio_is_paused", {voice}).real, 0.0);
    // A soft stop: the voice is gone for the queries at once.
    Row("audio_stop_sound", {voice});
    EXPECT_EQ(Row("audio_is_playing", {voice}).real, 0.0);
    Row("audio_falloff_set_model", {3});
    EXPECT_EQ(Audio_State().falloffModel, 3);
    Row("audio_channel_num", {5});
    // The state holds one source more than the number asked for: 5 gives 6.
    EXPECT_EQ(Audio_State().sourceCount, 6);
    // Groups: group 0 is always loaded; an unknown group has no name.
    EXPECT_EQ(Row("audio_group_is_loaded", {0}).real, 1.0);
    EXPECT_EQ(Row("audio_group_load_progress", {0}).real, 100.0);
    EXPECT_EQ(Row("audio_group_name", {7}).text, "<undefined>");
    EXPECT_EQ(Row("audio_group_load", {7}).real, 0.0);
}

TEST_F(SoundBuiltins, EmitterAndListenerRows) {
    Audio_SetListener(new CAudioListener);
    const int s = AddSound("snd_em", 4800);
    const double e = Row("audio_emitter_create", {}).real;
    EXPECT_EQ(e, 0.0);
    // The six values run from 1 to 6 in the order of the getters below, so getter i must answer i
    // + 1 and a swapped axis is caught.
    Row("audio_emitter_position", {e, 1, 2, 3});
    Row("audio_emitter_velocity", {e, 4, 5, 6});
    const char* axes[] = {"audio_emitter_get_x", "audio_emitter_get_y", "audio_emitter_get_z",
                          "audio_emitter_get_vx", "audio_emitter_get_vy", "audio_emitter_get_vz"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Row(axes[i], {e}).real, i + 1.0) << axes[i];
    const double v = Row("audio_play_sound_on", {e, double(s), 0, 1}).real;
    EXPECT_GT(v, kFirstVoiceId);
    EXPECT_EQ(Row("audio_is_playing", {v}).real, 1.0);
    Row("audio_sound_set_listener_mask", {v, 4});
    EXPECT_EQ(Row("audio_sound_get_listener_mask", {v}).real, 4.0);
    // Registered without arguments, these two still read their first one.
    EXPECT_GE(Row("audio_get_listener_info", {0}).real, 0.0);
    // Only listener 0 exists. Index 1 answers -1 instead of a map id, which is why the valid call
    // above is checked for 0 or more.
    EXPECT_EQ(Row("audio_get_listener_info", {1}).real, -1.0);
    EXPECT_EQ(Row("audio_get_listener_count", {}).real, 1.0);
    Row("audio_master_gain", {0.5});
    EXPECT_EQ(Row("audio_get_master_gain", {0}).real, 0.5);
    Row("audio_listener_set_position", {0, 7, 8, 9});
    EXPECT_GE(Row("audio_listener_get_data", {0}).real, 0.0);
    // The new position is on the listener at once, without a tick in between.
    EXPECT_EQ(Audio_Listener()->x, 7.0f);
    Row("audio_emitter_free", {e});
    EXPECT_EQ(Row("audio_emitter_exists", {e}).real, 0.0);
    // The listener info and data rows each made a map that nothing else here frees.
    DS_FreeAll();
}

TEST_F(SoundBuiltins, MusicRowsAreDeprecatedAndTheDebugRowReplacesTheOverlayFlags) {
    ConsoleCapture errors(g_ErrorConsole);
    const struct {
        const char* name;
        std::vector<double> args;
    } music[] = {{"audio_play_music", {0, 0}}, {"audio_stop_music", {}},     {"audio_pause_music", {}},
                 {"audio_resume_music", {}},   {"audio_music_gain", {1, 0}}, {"audio_music_is_playing", {}}};
    for (const auto& m : music) {
        const Call c = Row(m.name, m.args);
        // The capture spans the whole loop, but the line carries the row's name, so each count
        // covers one row only.
        EXPECT_EQ(errors.Count(std::string(m.name) + " :: deprecated function\n"), 1) << m.name;
        // The query still answers a real, while the other five leave their result unset.
        if (std::string(m.name) == "audio_music_is_playing") EXPECT_EQ(c.kind, uint32_t(VALUE_REAL));
        else EXPECT_EQ(c.kind, uint32_t(VALUE_UNSET)) << m.name;
    }
    g_CommandLine.debugOverlayFlags = 2 | 32;
    Row("audio_debug", {1});
    // The flags are replaced, not combined: 2 | 32 is 34, and adding 16 would give 50, but exactly
    // 16 remains.
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 16u);
    Row("audio_debug", {0});
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0u);
    const Call mci = Row("MCI_command", {});
    // The kind is checked as well as the text, because Call::text is also empty when a row gives
    // no string at all.
    EXPECT_EQ(mci.kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(mci.text, "");
}

TEST_F(SoundBuiltins, SyncGroupQueueAndRecorderRows) {
    OggAudio_SetPolling(true);  // the group is stepped by the tick, no thread
    const std::vector<uint8_t> ogg = MakeOgg(1, 48000, 4800);
    auto* music = new CSound;
    music->fileName = "row.ogg";
    music->compressed = 1;
    // The sound is given a pointer into the local vector, so ogg must stay alive and unchanged
    // while the group can still decode from it.
    music->compressedData = ogg.data();
    music->compressedSize = static_cast<uint32_t>(ogg.size());
    const int s = Audio_AddSound(music, "snd_row_ogg");
    const double g = Row("audio_create_sync_group", {1}).real;
    EXPECT_EQ(g, 0.0);
    // The third and fourth arguments are not read.
    EXPECT_EQ(Row("audio_play_in_sync_group", {g, double(s), -5, 1e9}).real, 0.0);
    // Adding a sound does not start the group; it plays only after audio_start_sync_group.
    EXPECT_EQ(Row("audio_sync_group_is_playing", {g}).real, 0.0);
    Row("audio_start_sync_group", {g});
    EXPECT_EQ(Row("audio_sync_group_is_playing", {g}).real, 1.0);
    EXPECT_EQ(Row("audio_sync_group_get_track_pos", {7}).real, -1.0);
    Row("audio_sync_group_debug", {g});
    // Group 0 is a valid choice and sets the flag 32. Turning the display off takes -1, as the
    // next call shows.
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 32u);
    Row("audio_sync_group_debug", {-1});
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0u);
    Row("audio_stop_sync_group", {g});
    EXPECT_EQ(Row("audio_sync_group_is_playing", {g}).real, 0.0);
    Row("audio_destroy_sync_group", {g});
    // A destroyed group answers -1, just like id 7 above, which was never created.
    EXPECT_EQ(Row("audio_sync_group_get_track_pos", {g}).real, -1.0);
    // Queues: audio_free_play_queue is registered with no arguments and reads its first one.
    const int b = Buffer_Create(960, eBuffer_Fixed, 1);
    // Nothing is written to the buffer in this test, so its used size is set by hand.
    Buffer_Get(b)->SetUsedSize(960);
    const double q = Row("audio_create_play_queue", {4, 48000, 0}).real;
    EXPECT_EQ(q, double(kQueueIdBase));
    EXPECT_GT(Row("audio_queue_sound", {q, double(b), 0, 0}).real, kFirstVoiceId);
    // Queueing takes one use of the buffer. Freeing the queue must give it back, so the count is 0
    // again before Buffer_Free below.
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 1);
    EXPECT_EQ(Row("audio_free_play_queue", {q}).real, 1.0);
    // The id is no longer valid after the first free, so a second one answers 0 and leaves the use
    // count alone.
    EXPECT_EQ(Row("audio_free_play_queue", {q}).real, 0.0);
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 0);
    const double bs = Row("audio_create_buffer_sound", {double(b), 4, 44100, 0, 0, 0}).real;
    EXPECT_EQ(bs, double(kBufferSoundIdBase));
    EXPECT_EQ(Row("audio_free_buffer_sound", {bs}).real, 1.0);
    EXPECT_EQ(Row("audio_stop_recording", {3}).real, -1.0);
    EXPECT_GE(Row("audio_get_recorder_count", {}).real, 0.0);
    Async_FreeAll();
    Buffer_Free(b);
    // The polling switch is not tied to the fixture, so it is turned off again for the tests that
    // follow.
    OggAudio_SetPolling(false);
}

TEST_F(SoundBuiltins, WithoutAudioOnlyFourRowsTouchTheirResult) {
    // Added while audio is still on, so the id names a real sound and the 0 from
    // audio_sound_is_playable comes from the disabled state, not from a missing sound.
    const int s = AddSound("snd_off", 480);
    Audio_State().disabled = true;
    const struct {
        const char* name;
        std::vector<double> args;
        uint32_t kind;
        double real;
    } cases[] = {
        {"audio_play_sound", {double(s), 1, 0}, VALUE_UNSET, 0},
        {"audio_exists", {double(s)}, VALUE_UNSET, 0},
        {"audio_system", {}, VALUE_UNSET, 0},
        {"audio_get_name", {double(s)}, VALUE_UNSET, 0},
        {"audio_system_is_available", {}, VALUE_REAL, 1},
        {"audio_sound_is_playable", {double(s)}, VALUE_REAL, 0},
        {"MCI_command", {}, VALUE_STRING, 0},
        {"audio_stop_recording", {0}, VALUE_REAL, -1},
        {"audio_create_play_queue", {4, 44100, 0}, VALUE_UNSET, 0},
        {"audio_free_play_queue", {200000}, VALUE_UNSET, 0},
        {"audio_create_sync_group", {1}, VALUE_UNSET, 0},
        {"audio_sync_group_is_playing", {0}, VALUE_UNSET, 0},
    };
    for (const auto& c : cases) {
        const Call call = Row(c.name, c.args);
        // The kind carries the real check: audio_sound_is_playable and audio_exists both leave
        // real at 0, but only the first has answered.
        EXPECT_EQ(call.kind, c.kind) << c.name;
        EXPECT_EQ(call.real, c.real) << c.name;
    }
    // The audio state outlives this test body, so the flag is put back before TearDown runs.
    Audio_State().disabled = false;
}

}  // namespace
}  // namespace pwtest
