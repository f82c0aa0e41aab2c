/*
 * Checks that a session of input can be captured to disk and replayed step for step, in two
 * formats: a zlib-compressed recording with a header, and a raw file of fixed-size frames. The
 * fixture points the save and game folders at a temporary directory; tests send window events,
 * call Step() to turn them into the polled state in g_InputStep, and compare that state, the
 * stored bytes or the logged messages. Events must arrive before the step that should see them,
 * and loading must precede StartPlayback. The recorder, random generator and input state are
 * shared globals.
 */
#include "app/input_recording.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/input_files.h"
#include "core/random.h"
#include "input_test_support.h"

namespace {

using namespace input_test;

class RecordingTest : public InputFixture {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("pw_recording_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "save");
        std::filesystem::create_directories(dir / "game");
        InputFiles_SetFolders((dir / "save").c_str(), (dir / "game").c_str());
        InputFixture::SetUp();
    }
    // Undoes SetUp in reverse. The directory goes last, and must go, since tests in one process
    // share its path and would otherwise find each other's recordings.
    void TearDown() override {
        InputFixture::TearDown();
        InputFiles_SetFolders(nullptr, nullptr);
        std::filesystem::remove_all(dir);
    }

    // The step state a recording with all flags carries, plus a random draw after the step.
    struct Snapshot {
        std::vector<int32_t> words;
        bool operator==(const Snapshot&) const = default;
    };
    // Flattens the state in a fixed order so two snapshots compare word by word. Each device gives
    // 6 values and 5 buttons of 3 flags, 21 words; two key codes and three flags for each of 256
    // keys follow. Button b of device d sits at d * 5 + b.
    static Snapshot Take() {
        Snapshot s;
        const InputStepState& st = g_InputStep;
        for (int d = 0; d < kInputDeviceCount; ++d) {
            s.words.insert(s.words.end(), {st.deviceX[d], st.deviceY[d], st.lastButton[d], st.button[d], st.wheelUp[d],
                                           st.wheelDown[d]});
            for (int b = 0; b < 5; ++b)
                s.words.insert(s.words.end(), {st.buttonDown[d * 5 + b], st.buttonPressed[d * 5 + b],
                                               st.buttonReleased[d * 5 + b]});
        }
        s.words.insert(s.words.end(), {st.lastKey, st.currentKey});
        for (int k = 0; k < 256; ++k) s.words.insert(s.words.end(), {st.keyDown[k], st.keyPressed[k], st.keyReleased[k]});
        return s;
    }

    // Live input for step i of the scripted session.
    static void Feed(int i) {
        IO_OnMouseMove(10 * i, 5 * i);
        if (i % 3 == 0) IO_OnKeyDown('A' + i, 0, false);
        if (i % 3 == 1) IO_OnKeyUp('A' + i - 1, 0);
        if (i % 4 == 0) IO_OnMouseButtonDown(1 + i % 5, 10 * i, 5 * i);
        // Releases come two steps after the press, so i - 2 gives the same button: step 4 presses
        // 1 + 4 % 5 = 5 and step 6 releases 1 + (6 - 2) % 5 = 5.
        if (i % 4 == 2) IO_OnMouseButtonUp(1 + (i - 2) % 5, 10 * i, 5 * i);
        int handled;
        if (i == 5) IO_OnWheelDown(0, 0, 0, &handled);
    }

    // uncompress takes the capacity in size and replaces it with the length produced, so the final
    // resize leaves just the image. The 1 MiB is ample: the largest recording here is 89 + 10 *
    // 3176 = 31849 bytes.
    std::vector<uint8_t> Inflated(const char* name) {
        std::vector<uint8_t> packed;
        EXPECT_TRUE(InputFiles_ReadWhole((dir / "save" / name).string(), &packed));
        std::vector<uint8_t> out(1 << 20);
        uLongf size = out.size();
        EXPECT_EQ(uncompress(out.data(), &size, packed.data(), packed.size()), Z_OK);
        out.resize(size);
        return out;
    }

    void WriteCompressed(const char* name, const std::vector<uint8_t>& image) {
        uLongf bound = compressBound(image.size());
        std::vector<uint8_t> packed(bound);
        ASSERT_EQ(compress(packed.data(), &bound, image.data(), image.size()), Z_OK);
        InputFiles_WriteSave(name, packed.data(), bound);
    }

    // Builds an uncompressed recording image with an empty name: 22 little-endian words and one
    // terminator, 89 bytes. The seed is fixed at 1234 and state word i is i * 7919, so a test can
    // tell which values a load restored.
    static std::vector<uint8_t> Header(int32_t tag, int32_t index, int32_t frames, int32_t flags) {
        std::vector<uint8_t> image;
        auto put = [&image](int32_t v) {
            for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        };
        put(tag);
        put(1234);
        put(index);
        for (int i = 0; i < 16; ++i) put(i * 7919);
        put(0);
        put(frames);
        put(flags);
        image.push_back(0);
        return image;
    }

    std::filesystem::path dir;
};

TEST_F(RecordingTest, RecordedSessionReplaysInputAndRandomNumbersFrameForFrame) {
    Random_SetSeed(4242);
    g_InputRecorder.SetName("session");
    g_InputRecorder.StartRecording(7);
    std::vector<Snapshot> recorded;
    std::vector<uint32_t> draws;
    for (int i = 0; i < 12; ++i) {
        Feed(i);
        Step();
        recorded.push_back(Take());
        // One draw after each step puts the generator in the comparison too: playback matches only
        // if the random state from the start of recording comes back.
        draws.push_back(Random_NextU32());
    }
    EXPECT_EQ(g_InputRecorder.FrameCount(), 12);
    g_InputRecorder.SaveRecording("session.rec");
    EXPECT_FALSE(g_InputRecorder.HasRecordBuffer());

    // Input state and generator are moved away from the recorded ones, here and by seed 1 below,
    // so a match has to come from the file. LoadPlayback puts the random state back, which is why
    // the seed is set before it.
    IO_Quit();
    g_InputRecorder.Reset();
    IO_Init();
    Step();
    Random_SetSeed(1);
    CaptureDebug log;
    g_InputRecorder.LoadPlayback("session.rec");
    EXPECT_NE(log.Text().find("Found input playback of 12 frames \n"), std::string::npos);
    EXPECT_EQ(g_InputRecorder.Name(), "session");
    g_InputRecorder.StartPlayback();
    for (int i = 0; i < 12; ++i) {
        Step();
        EXPECT_EQ(Take(), recorded[i]) << "step " << i;
        EXPECT_EQ(Random_NextU32(), draws[i]) << "step " << i;
    }
    EXPECT_TRUE(g_InputRecorder.IsPlaying());
    // Empties the notice queue so the count below covers only the step that ends playback, the
    // thirteenth after 12 recorded frames.
    TakeNotices();
    Step();
    EXPECT_FALSE(g_InputRecorder.IsPlaying());
    EXPECT_NE(log.Text().find("Ending playback as we have reached the end of the buffer"), std::string::npos);
    std::vector<AsyncNotice> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "ReplayPlaybackStopped");
}

TEST_F(RecordingTest, RecordSizesPerFlags) {
    struct Case {
        int flags;
        size_t perStep;
    };
    // Bytes per step by flag value. 84 is 21 four-byte words, one device; 3 records ten devices,
    // 840; 4 alone gives 3092, and 5 is the sum of 1 and 4, so the parts are stored side by side.
    // With 0 just the header is written.
    const Case cases[] = {{1, 84}, {3, 840}, {4, 3092}, {5, 84 + 3092}, {0, 0}};
    for (const Case& c : cases) {
        g_InputRecorder.StartRecording(c.flags);
        for (int i = 0; i < 10; ++i) Step();
        g_InputRecorder.SaveRecording("sizes.rec");
        // Only the bytes used are kept: an 89-byte header and the records.
        EXPECT_EQ(Inflated("sizes.rec").size(), 89 + 10 * c.perStep) << c.flags;
        g_InputRecorder.Reset();
    }
}

TEST_F(RecordingTest, HeaderLayout) {
    Random_SetSeed(99);
    Random_NextU32();
    g_InputRecorder.SetName("ab");
    g_InputRecorder.StartRecording(1);
    Step();
    Step();
    g_InputRecorder.SaveRecording("header.rec");
    std::vector<uint8_t> image = Inflated("header.rec");
    // The name starts at byte 88 and keeps its terminator, so "ab" makes the header 88 + 3 = 91
    // bytes; two steps of 84 bytes follow.
    ASSERT_EQ(image.size(), 91u + 2 * 84u);
    auto word = [&image](size_t at) {
        return static_cast<int32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                                    static_cast<uint32_t>(image[at + 3]) << 24);
    };
    EXPECT_EQ(word(0), kRecordingTag);
    EXPECT_EQ(word(4), 99);
    EXPECT_EQ(word(8), g_RandomState.index);
    EXPECT_EQ(static_cast<uint32_t>(word(12)), g_RandomState.state[0]);
    EXPECT_EQ(word(76), 0);   // reserved
    EXPECT_EQ(word(80), 2);   // frames
    EXPECT_EQ(word(84), 1);   // flags
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[88])), "ab");
}

// Walks the recorder through its refusals in one run, so the order of calls matters. Saving under
// a refused name ends recording but keeps the buffer, which gives the next StartRecording a
// different message from the first refusal. Reset then drops the buffer, and SaveRecording has
// nothing to write.
TEST_F(RecordingTest, RecorderMessages) {
    CaptureDebug log;
    g_InputRecorder.StartRecording(1);
    g_InputRecorder.StartRecording(1);
    EXPECT_EQ(log.Count("Input already recording, can't record\n"), 1);
    g_InputRecorder.StartPlayback();
    EXPECT_EQ(log.Count("Input already recording, can't playback\n"), 1);
    g_InputRecorder.SaveRecording("../outside.rec");  // refused name: the buffer stays
    EXPECT_TRUE(g_InputRecorder.HasRecordBuffer());
    g_InputRecorder.StartRecording(1);
    EXPECT_EQ(log.Count("Record buffer already set, can't record\n"), 1);
    g_InputRecorder.RecordFrame();
    EXPECT_EQ(log.Count("Not recording, can't record frame\n"), 1);
    g_InputRecorder.Reset();
    g_InputRecorder.SaveRecording("x.rec");
    EXPECT_EQ(log.Count("Unable to find RecordBuffer, can't save recording\n"), 1);
    g_InputRecorder.LoadPlayback("missing.rec");
    EXPECT_EQ(log.Count("Unable to load file unable to playback input missing.rec\n"), 1);
}

// 20816 differs from the expected 20817, so the load is abandoned. StartPlayback still switches
// playback on without a buffer, and each of the two steps logs the missing buffer once.
TEST_F(RecordingTest, VersionMismatchLeavesNoPlayBuffer) {
    WriteCompressed("old.rec", Header(20816, 0, 5, 1));
    CaptureDebug log;
    g_InputRecorder.LoadPlayback("old.rec");
    EXPECT_EQ(log.Count("Version mismatch in input playback 20816 to 20817 \n"), 1);
    g_InputRecorder.StartPlayback();
    Step();
    Step();
    EXPECT_EQ(log.Count("Unable to find PlayBuffer, can't playback frame\n"), 2);
}

// Covers bytes that are not zlib data and a valid stream cut to half its length. Both end in the
// message used for a file that is absent, and neither leaves a play buffer behind.
TEST_F(RecordingTest, UndecompressibleFileIsTreatedAsMissing) {
    const char garbage[] = "this is not a compressed recording";
    InputFiles_WriteSave("junk.rec", garbage, sizeof garbage);
    std::vector<uint8_t> image = Header(kRecordingTag, 0, 1, 1);
    uLongf bound = compressBound(image.size());
    std::vector<uint8_t> packed(bound);
    compress(packed.data(), &bound, image.data(), image.size());
    InputFiles_WriteSave("cut.rec", packed.data(), bound / 2);  // cut short
    CaptureDebug log;
    g_InputRecorder.LoadPlayback("junk.rec");
    g_InputRecorder.LoadPlayback("cut.rec");
    EXPECT_EQ(log.Count("Unable to load file unable to playback input junk.rec\n"), 1);
    EXPECT_EQ(log.Count("Unable to load file unable to playback input cut.rec\n"), 1);
    EXPECT_FALSE(g_InputRecorder.HasPlayBuffer());
}

// A recording replaces its file whole: a link planted under its name in the save area is
// replaced, never written through, so a file outside keeps its bytes.
TEST_F(RecordingTest, SavingReplacesALinkInsteadOfWritingThroughIt) {
    const std::filesystem::path outside = dir / "outside.dat";
    { std::ofstream(outside, std::ios::binary) << "keep"; }
    std::filesystem::create_symlink(outside, dir / "save" / "linked.rec");
    const char bytes[] = "recorded";
    EXPECT_TRUE(InputFiles_WriteSave("linked.rec", bytes, sizeof bytes));
    std::ifstream kept(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "save" / "linked.rec"));
    std::vector<uint8_t> back;
    ASSERT_TRUE(InputFiles_ReadSaveFirst("linked.rec", &back));
    EXPECT_EQ(back, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
}

// An index from the file is reduced to the 16 state words: 0x7FFFFFF3 leaves 3 when divided by 16.
// The seed and state words are taken as stored, such as 2 * 7919 = 15838 for word 2.
TEST_F(RecordingTest, RandomIndexFromARecordingStaysInsideTheState) {
    WriteCompressed("index.rec", Header(kRecordingTag, 0x7FFFFFF3, 0, 0));
    g_InputRecorder.LoadPlayback("index.rec");
    EXPECT_EQ(g_RandomState.index, 3);
    EXPECT_EQ(g_RandomState.seed, 1234u);
    EXPECT_EQ(g_RandomState.state[2], 2u * 7919u);
    Random_NextU32();  // draws from inside the state
}

// With flags 0 there are no record bytes to run out of, so the stored frame count alone ends
// playback: still playing after step 5, stopped by step 6, with FramesDone left at 5.
TEST_F(RecordingTest, PlaybackEndsAtTheFrameCountEvenWithoutRecords) {
    g_InputRecorder.StartRecording(0);
    for (int i = 0; i < 5; ++i) Step();
    g_InputRecorder.SaveRecording("empty.rec");
    g_InputRecorder.LoadPlayback("empty.rec");
    g_InputRecorder.StartPlayback();
    for (int i = 0; i < 5; ++i) {
        Step();
        EXPECT_TRUE(g_InputRecorder.IsPlaying()) << i;
    }
    Step();
    EXPECT_FALSE(g_InputRecorder.IsPlaying());
    EXPECT_EQ(g_InputRecorder.FramesDone(), 5);
}

TEST_F(RecordingTest, PlaybackReplacesOnlyWhatWasRecorded) {
    g_InputRecorder.StartRecording(1);  // pointer 0 only
    IO_OnMouseButtonDown(1, 3, 4);
    Step();
    g_InputRecorder.SaveRecording("mouse.rec");
    // Releases the button in the live state, so the press seen during playback has to come from
    // the recording.
    IO_OnMouseButtonUp(1, 3, 4);
    Step();
    g_InputRecorder.LoadPlayback("mouse.rec");
    g_InputRecorder.StartPlayback();
    IO_OnKeyDown('K', 0, false);  // live and not recorded: stays live
    Step();
    EXPECT_TRUE(IO_ButtonDown(1, 0));
    EXPECT_TRUE(IO_ButtonPressed(1, 0));
    EXPECT_EQ(IO_KeyDown('K'), 1);
}

TEST_F(RecordingTest, RawFrameFileRecordsAndPlaysBack) {
    const std::string path = (dir / "raw.bin").string();
    const char* record[] = {"pipwright", "-record", path.c_str()};
    Pipwright_ParseArguments(3, record);
    IO_Quit();
    IO_Init();
    Step();  // the first step of a run
    std::vector<InputStepState> steps;
    for (int i = 0; i < 3; ++i) {
        // Feeds script steps 0, 2 and 4: 'A' goes down and stays down, button 1 is pressed then
        // released, and button 5 is pressed. With the extra first step the file holds four frames.
        Feed(i * 2);
        IO_OnChar('a' + i);
        Step();
        steps.push_back(g_InputStep);
    }
    IO_Quit();
    EXPECT_EQ(std::filesystem::file_size(path), 4u * kRawFrameSize);

    const char* play[] = {"pipwright", "-playback", path.c_str()};
    Pipwright_ParseArguments(3, play);
    IO_Init();
    Step();  // replays the first recorded step
    for (int i = 0; i < 3; ++i) {
        IO_OnKeyDown('Z', 0, false);  // the window is not polled while playing back
        Step();
        EXPECT_EQ(IO_KeyDown('Z'), 0);
        EXPECT_EQ(std::memcmp(g_InputStep.keyDown, steps[i].keyDown, 256), 0) << i;
        EXPECT_EQ(std::memcmp(g_InputStep.keyPressed, steps[i].keyPressed, 256), 0) << i;
        EXPECT_EQ(std::memcmp(g_InputStep.buttonDown, steps[i].buttonDown, 50), 0) << i;
        EXPECT_EQ(std::memcmp(g_InputStep.text, steps[i].text, sizeof steps[i].text), 0) << i;
        EXPECT_EQ(g_InputStep.mouseCopyX, steps[i].mouseCopyX) << i;
        EXPECT_EQ(g_InputStep.currentKey, steps[i].currentKey) << i;
    }
    // Past the end nothing is pressed or released and the rest keeps its last value.
    Step();
    for (int k = 0; k < 256; ++k) EXPECT_EQ(IO_KeyPressed(k), 0);
    EXPECT_EQ(std::memcmp(g_InputStep.keyDown, steps[2].keyDown, 256), 0);
    EXPECT_STREQ(IO_GetKeyboardString(), "abc");
}

// Pins the byte offsets of the raw frame with marker values, often in the last element of an array
// so that its stride is checked too: lastButton[9] is at 4880 + 9 * 4 = 4916.
TEST_F(RecordingTest, RawFrameLayoutOffsets) {
    g_InputStep.lastChar = 0x11;
    g_InputStep.text[0] = 0x22;
    g_InputStep.lastKey = 0x33;
    g_InputStep.currentKey = 0x44;
    g_InputStep.keyDown[255] = 1;
    g_InputStep.keyPressed[0] = 1;
    g_InputStep.lastButton[9] = 5;
    g_InputStep.button[0] = 2;
    g_InputStep.buttonPressed[49] = 1;
    g_InputStep.wheelDown[9] = 1;
    g_InputStep.screenX = 0x55;
    g_InputStep.mouseCopyY = 0x66;
    uint8_t frame[kRawFrameSize];
    InputRaw_EncodeFrame(frame);
    EXPECT_EQ(frame[0], 0x11);
    EXPECT_EQ(frame[4], 0x22);
    EXPECT_EQ(frame[4104], 0x33);
    EXPECT_EQ(frame[4108], 0x44);
    EXPECT_EQ(frame[4112 + 255], 1);
    EXPECT_EQ(frame[4624], 1);
    EXPECT_EQ(frame[4880 + 36], 5);
    EXPECT_EQ(frame[4920], 2);
    EXPECT_EQ(frame[5060 + 49], 1);
    EXPECT_EQ(frame[5120 + 9], 1);
    EXPECT_EQ(frame[5130], 0x55);
    EXPECT_EQ(frame[5142], 0x66);
    IO_Clear();
    InputRaw_DecodeFrame(frame);
    EXPECT_EQ(g_InputStep.mouseCopyY, 0x66);
    EXPECT_EQ(g_InputStep.buttonPressed[49], 1);
}

}  // namespace
