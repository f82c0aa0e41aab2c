// Each fuzz target's entry point takes every seed of its corpus (tests/support/fuzz_seeds)
// and the empty input: no broken promise (an entry aborts on one), no crash, and in the
// sanitizer build no memory fault and no leak, the one at exit included.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/video_player.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "debug/debug_eval.h"
#include "debug/debug_packets.h"
#include "gfx/skeleton_fuzz_input.h"
#include "platform/media_decoder.h"
#include "script/object_base.h"
#include "sequences/sequence_fuzz_input.h"
#include "support/fuzz_seeds/fuzz_seeds.h"

#define PW_FUZZ_ENTRY(name) extern "C" int FuzzEntry_##name(const uint8_t* data, size_t size);
PW_FUZZ_ENTRY(audio_chunks)
PW_FUZZ_ENTRY(audio_wave)
PW_FUZZ_ENTRY(buffer)
PW_FUZZ_ENTRY(camera_section)
PW_FUZZ_ENTRY(csv)
PW_FUZZ_ENTRY(ds_text)
PW_FUZZ_ENTRY(game_data)
PW_FUZZ_ENTRY(high_scores)
PW_FUZZ_ENTRY(image_decode)
PW_FUZZ_ENTRY(ini)
PW_FUZZ_ENTRY(layers)
PW_FUZZ_ENTRY(net_frames)
PW_FUZZ_ENTRY(net_protocols)
PW_FUZZ_ENTRY(os_services)
PW_FUZZ_ENTRY(saved_game)
PW_FUZZ_ENTRY(text_layout)
PW_FUZZ_ENTRY(texture_data)
PW_FUZZ_ENTRY(zip)
PW_FUZZ_ENTRY(sprite_image)
PW_FUZZ_ENTRY(dxbc)
PW_FUZZ_ENTRY(shdr)
PW_FUZZ_ENTRY(feds)
PW_FUZZ_ENTRY(anim_curves)
PW_FUZZ_ENTRY(sequence_data)
PW_FUZZ_ENTRY(sprite_sequence)
PW_FUZZ_ENTRY(vector_data)
PW_FUZZ_ENTRY(skeleton)
PW_FUZZ_ENTRY(media)
PW_FUZZ_ENTRY(extn)
PW_FUZZ_ENTRY(debug_packet)
PW_FUZZ_ENTRY(debug_code_block)
#undef PW_FUZZ_ENTRY

namespace {

using Entry = int (*)(const uint8_t*, size_t);

void RunSeeds(const std::string& target, Entry entry) {
    // The readers log what they refuse; the entries judge the results themselves.
    ConsoleCapture quietErrors(g_ErrorConsole);
    ConsoleCapture quietDebug(g_DebugConsole);
    const std::vector<pwtest::SeedBytes> seeds = pwtest::FuzzSeeds(target);
    ASSERT_FALSE(seeds.empty()) << target;
    for (size_t i = 0; i < seeds.size(); ++i) {
        ASSERT_FALSE(seeds[i].empty()) << target << " seed " << i;
        EXPECT_EQ(entry(seeds[i].data(), seeds[i].size()), 0) << target << " seed " << i;
    }
    EXPECT_EQ(entry(nullptr, 0), 0) << target << " empty input";
}

TEST(FuzzEntry, EveryTargetHasAnEntryHere) {
    EXPECT_EQ(pwtest::FuzzTargets().size(), 31u);
    EXPECT_TRUE(pwtest::FuzzSeeds("no such target").empty());
}

// The sequence readers' seeds are whole inputs the readers take, so that mutations start from
// every kind of record.
TEST(FuzzEntry, SequenceSeedsAreTaken) {
    const std::pair<const char*, SequenceFuzzReader> targets[] = {{"anim_curves", SequenceFuzzReader::Curves},
                                                                  {"sequence_data", SequenceFuzzReader::Sequences},
                                                                  {"sprite_sequence", SequenceFuzzReader::SpriteBlock}};
    for (const auto& [name, reader] : targets) {
        const std::vector<pwtest::SeedBytes> seeds = pwtest::FuzzSeeds(name);
        for (size_t i = 0; i < seeds.size(); ++i) {
            bool taken = false;
            EXPECT_EQ(Sequence_RunFuzzInput(reader, seeds[i].data(), seeds[i].size(), &taken), "") << name << " " << i;
            EXPECT_TRUE(taken) << name << " seed " << i;
        }
    }
}

// The skeleton seeds are inputs every reader takes whole (JSON, atlas text, payloads of each
// version), so that mutations start inside every part of the skeleton readers.
TEST(FuzzEntry, SkeletonSeedsAreReadByEachReader) {
    ConsoleCapture quietLog(g_LogConsole);
    ConsoleCapture quietErrors(g_ErrorConsole);
    ConsoleCapture quietDebug(g_DebugConsole);
    const std::vector<pwtest::SeedBytes> seeds = pwtest::FuzzSeeds("skeleton");
    int perReader[3] = {};
    for (size_t i = 0; i < seeds.size(); ++i) {
        ASSERT_FALSE(seeds[i].empty());
        EXPECT_EQ(Skeleton_RunInput(seeds[i].data(), seeds[i].size()), SkeletonInputResult::Read) << "seed " << i;
        ++perReader[seeds[i][0] % 3];
    }
    for (int count : perReader) EXPECT_GE(count, 2);
    // Half of each: a JSON text or payload cut short is refused with a reason; a cut atlas may
    // still be a smaller atlas, but is never broken.
    for (size_t i = 0; i < seeds.size(); ++i) {
        const pwtest::SeedBytes cut(seeds[i].begin(), seeds[i].begin() + static_cast<std::ptrdiff_t>(seeds[i].size() / 2));
        const SkeletonInputResult result = Skeleton_RunInput(cut.data(), cut.size());
        if (cut[0] % 3 == static_cast<uint8_t>(SkeletonInputReader::Atlas)) EXPECT_NE(result, SkeletonInputResult::Broken) << i;
        else EXPECT_EQ(result, SkeletonInputResult::Refused) << "seed " << i;
    }
}

// The media seeds are whole clips the layer opens and decodes a video frame of, so that
// mutations start inside every container and codec.
TEST(FuzzEntry, MediaSeedsAreClipsTheLayerPlays) {
    const std::vector<pwtest::SeedBytes> seeds = pwtest::FuzzSeeds("media");
    EXPECT_EQ(seeds.size(), 3u);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::unique_ptr<IMediaDecoder> decoder = MediaDecoder_Open(MediaReader_Memory(seeds[i].data(), seeds[i].size()), nullptr);
        ASSERT_TRUE(decoder) << "seed " << i;
        EXPECT_TRUE(decoder->Info().hasVideo) << "seed " << i;
        decoder->SetVideoStride(Video_Stride(decoder->Info().width, decoder->Info().videoIsH264));
        MediaFrame frame;
        MediaFrame::Kind kind;
        while ((kind = decoder->Next(&frame)) == MediaFrame::Audio) {
        }
        EXPECT_EQ(kind, MediaFrame::Video) << "seed " << i;
    }
}

// The code-block seeds are blocks the decoder reads whole, so that mutations start past its
// first checks. In the target's game the verifier takes all but the twenty made to be refused:
// try hooks of one, three and four arguments in both forms, "clamp" and "read_args" called
// below their declared counts, twice each; and the function values it cannot show are no
// intrinsic that moves control (the try hook and throw as constants, and every answered
// value), in both forms.
TEST(FuzzEntry, DebugCodeBlockSeedsDecode) {
    ConsoleCapture quiet(g_ErrorConsole);
    ConsoleCapture quietDebug(g_DebugConsole);
    EXPECT_EQ(FuzzEntry_debug_code_block(nullptr, 0), 0);  // the target's game
    const std::vector<pwtest::SeedBytes> seeds = pwtest::FuzzSeeds("debug_code_block");
    size_t accepted = 0;
    for (size_t i = 0; i < seeds.size(); ++i) {
        DebugRequest request(seeds[i].data() + 1, seeds[i].size() - 1, 0);
        DebugCodeBlock block;
        accepted += Debug_DecodeCodeBlock(&request, (seeds[i][0] & 1) != 0, &block) ? 1 : 0;
        EXPECT_EQ(request.Left(), 0u) << "seed " << i;
        EXPECT_FALSE(block.code.empty()) << "seed " << i;
    }
    EXPECT_EQ(accepted, seeds.size() - 20);
}

// Description texts that raise a script error (each makes an exception struct) and images
// whose FEDS chunk is refused: the entry collects after each input, so a long run keeps no
// more objects than it started with.
TEST(FuzzEntry, FedsInputsLeaveNoObjectsBehind) {
    ConsoleCapture quietErrors(g_ErrorConsole);
    ConsoleCapture quietDebug(g_DebugConsole);
    const std::string inputs[] = {"{ \"name\": ", "not a description", "[1, 2"};
    for (const std::string& text : inputs)
        EXPECT_EQ(FuzzEntry_feds(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
    const int live = g_GCSlotTable.liveCount;
    for (int round = 0; round < 100; ++round)
        for (const std::string& text : inputs)
            EXPECT_EQ(FuzzEntry_feds(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
    EXPECT_EQ(g_GCSlotTable.liveCount, live);
}

#define PW_FUZZ_SEEDS_TEST(name, Name) \
    TEST(FuzzEntry, Name) { RunSeeds(#name, FuzzEntry_##name); }
PW_FUZZ_SEEDS_TEST(audio_chunks, AudioChunks)
PW_FUZZ_SEEDS_TEST(audio_wave, AudioWave)
PW_FUZZ_SEEDS_TEST(buffer, Buffer)
PW_FUZZ_SEEDS_TEST(camera_section, CameraSection)
PW_FUZZ_SEEDS_TEST(csv, Csv)
PW_FUZZ_SEEDS_TEST(ds_text, DsText)
PW_FUZZ_SEEDS_TEST(game_data, GameData)
PW_FUZZ_SEEDS_TEST(high_scores, HighScores)
PW_FUZZ_SEEDS_TEST(image_decode, ImageDecode)
PW_FUZZ_SEEDS_TEST(ini, Ini)
PW_FUZZ_SEEDS_TEST(layers, Layers)
PW_FUZZ_SEEDS_TEST(net_frames, NetFrames)
PW_FUZZ_SEEDS_TEST(net_protocols, NetProtocols)
PW_FUZZ_SEEDS_TEST(os_services, OsServices)
PW_FUZZ_SEEDS_TEST(saved_game, SavedGame)
PW_FUZZ_SEEDS_TEST(text_layout, TextLayout)
PW_FUZZ_SEEDS_TEST(texture_data, TextureData)
PW_FUZZ_SEEDS_TEST(zip, Zip)
PW_FUZZ_SEEDS_TEST(sprite_image, SpriteImage)
PW_FUZZ_SEEDS_TEST(dxbc, Dxbc)
PW_FUZZ_SEEDS_TEST(shdr, Shdr)
PW_FUZZ_SEEDS_TEST(feds, Feds)
PW_FUZZ_SEEDS_TEST(anim_curves, AnimCurves)
PW_FUZZ_SEEDS_TEST(sequence_data, SequenceData)
PW_FUZZ_SEEDS_TEST(sprite_sequence, SpriteSequence)
PW_FUZZ_SEEDS_TEST(vector_data, VectorData)
PW_FUZZ_SEEDS_TEST(skeleton, Skeleton)
PW_FUZZ_SEEDS_TEST(media, Media)
PW_FUZZ_SEEDS_TEST(extn, Extn)
PW_FUZZ_SEEDS_TEST(debug_packet, DebugPacket)
PW_FUZZ_SEEDS_TEST(debug_code_block, DebugCodeBlock)
#undef PW_FUZZ_SEEDS_TEST

// The saved-game target as libFuzzer runs it: its first input starts the game (no seed writer
// has started it before), and the process then exits. The game's free at exit must run before
// the destructors of the statics its load made (the instance map among them), and must run at
// all: in the sanitizer build a read after those destructors, or the game left unfreed, ends
// the child with an error instead of status 0.
TEST(FuzzEntry, SavedGameFreesItsGameAtExitBeforeTheStaticsItsLoadMade) {
    EXPECT_EXIT(
        {
            ConsoleCapture quietErrors(g_ErrorConsole);
            ConsoleCapture quietDebug(g_DebugConsole);
            FuzzEntry_saved_game(nullptr, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The debugger targets as libFuzzer runs them: their first input loads the game, every input's
// watches make what they make (buffers, a surface, the GUI's settings), and the process then
// exits. The engine's end and shut-down must run at exit, before the destructors of the
// statics the watches' built-ins made: in the sanitizer build what a watch made and nothing
// freed, or a free after those destructors, ends the child with an error instead of status 0.
TEST(FuzzEntry, DebugTargetsEndThroughTheEnginesShutDownAtExit) {
    struct Case {
        const char* target;
        Entry entry;
    };
    const Case cases[] = {{"debug_code_block", FuzzEntry_debug_code_block}, {"debug_packet", FuzzEntry_debug_packet}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                ConsoleCapture quietErrors(g_ErrorConsole);
                ConsoleCapture quietDebug(g_DebugConsole);
                for (const pwtest::SeedBytes& seed : pwtest::FuzzSeeds(c.target)) c.entry(seed.data(), seed.size());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.target;
    }
}


// libFuzzer may end the process after any input, not only after one where the end was set up:
// after two inputs that make nothing new, each seed in turn as the third input, then the exit.
// Whatever the third input builds for the first time (the instance map of an instance query,
// a breakpoint's condition, the messages of a status poll) must outlive the engine's end that
// runs at exit; a static destroyed before the end that then uses it is a read of freed memory
// in the sanitizer build, and the child ends with an error instead of status 0.
TEST(FuzzEntry, DebugTargetsEndBeforeTheStaticsAnyInputBuildsFirst) {
    struct Case {
        const char* target;
        Entry entry;
    };
    const Case cases[] = {{"debug_code_block", FuzzEntry_debug_code_block}, {"debug_packet", FuzzEntry_debug_packet}};
    for (const Case& c : cases) {
        const std::vector<pwtest::SeedBytes> seeds = pwtest::FuzzSeeds(c.target);
        ASSERT_FALSE(seeds.empty());
        for (size_t third = 0; third < seeds.size(); ++third) {
            EXPECT_EXIT(
                {
                    ConsoleCapture quietErrors(g_ErrorConsole);
                    ConsoleCapture quietDebug(g_DebugConsole);
                    const pwtest::SeedBytes nothing(1, 0);
                    c.entry(nothing.data(), nothing.size());
                    c.entry(nothing.data(), nothing.size());
                    c.entry(seeds[third].data(), seeds[third].size());
                    std::exit(0);
                },
                ::testing::ExitedWithCode(0), "")
                << c.target << " seed " << third;
        }
    }
}

}  // namespace
