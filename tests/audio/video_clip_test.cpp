// The video player over FFmpeg on clips made here with libavcodec: exact colours of raw YUY2,
// lossy clips whose frames hold their colours at their times, names that must be refused,
// damaged files, and many opens and closes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/map_reader.h"
#include "audio/video_player.h"
#include "core/console_capture.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/save_area.h"
#include "platform/media_decoder.h"
#include "video_clips.h"

namespace pwtest {
namespace {

std::atomic<uint64_t> g_clipNow{0};
uint64_t ClipClock() { return g_clipNow.load(); }

std::string& ClipRoot() {
    static std::string root;
    return root;
}



std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class VideoClips : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pw_clips_XXXXXX";
        ClipRoot() = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
        ASSERT_FALSE(ClipRoot().empty());
        std::filesystem::create_directories(ClipRoot() + "game");
        std::filesystem::create_directories(ClipRoot() + "save");
        static const SaveAreaPlaces places = {[] {
                                                  static std::string s;
                                                  s = ClipRoot() + "save/";
                                                  return s.c_str();
                                              },
                                              [] {
                                                  static std::string g;
                                                  g = ClipRoot() + "game/";
                                                  return g.c_str();
                                              },
                                              nullptr, nullptr};
        LoadSave_SetPlaces(&places);
        g_clipNow = 0;
        Video_SetClock(ClipClock);
    }
    void TearDown() override {
        Video_Shutdown();
        Video_SetClock(nullptr);
        Async_FreeAll();
        DS_FreeAll();
        LoadSave_SetPlaces(nullptr);
        std::filesystem::remove_all(ClipRoot());
    }
    std::string Game(const char* name) { return ClipRoot() + "game/" + name; }
    void Make(const char* name, const ClipSpec& spec) { ASSERT_EQ(WriteClip(Game(name), spec), ""); }
    // The pixel at the frame's centre.
    static std::array<int, 4> Centre() {
        const int w = Video_GetWidth(), h = Video_GetHeight();
        std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
        Video_CopyFrame(frame.data(), w, h);
        const size_t at = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
        return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
    }
    static void CloseToNine() {
        if (Video_State() != 6) Video_Close();
        Video_Update();
        ASSERT_TRUE(WaitFor([] { return Video_State() == 8; }));
        Video_Update();
        ASSERT_EQ(Video_State(), 9);
    }
};

TEST_F(VideoClips, RawYuyvInNutGivesThePureRedGroupExactlyAndEnds) {
    ClipSpec spec;
    spec.container = "nut";
    spec.videoEncoder = "rawvideo";
    spec.rawRedGroup = true;
    spec.width = 8;
    spec.height = 4;
    spec.fps = 10;
    spec.seconds = 0.5;
    Make("red.nut", spec);
    Video_Open("red.nut");
    ASSERT_EQ(Video_CheckPlayer(), 0);
    EXPECT_EQ(Video_GetWidth(), 8);
    ASSERT_TRUE(WaitFor([] { return Video_State() == 2; }));
    ASSERT_TRUE(WaitFor([] { return Centre()[3] == 255; }));
    std::vector<uint8_t> frame(8 * 4 * 4);
    Video_CopyFrame(frame.data(), 8, 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
        EXPECT_EQ(frame[i], 255);
        EXPECT_EQ(frame[i + 1], 0);
        EXPECT_EQ(frame[i + 2], 0);
        EXPECT_EQ(frame[i + 3], 255);
    }
    g_clipNow = 2000000;
    ASSERT_TRUE(WaitFor([] { return Video_State() == 6 && VideoEvents().size() == 2; }));
    EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
    CloseToNine();
}

TEST_F(VideoClips, LossyClipsHoldTheirColoursAtTheirTimesAndLastTheirDuration) {
    struct Case {
        const char* name;
        const char* encoder;
        bool tone;
    } cases[] = {{"h264.mkv", "libx264", true}, {"mpeg4.mkv", "mpeg4", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Async_FreeAll();
        g_clipNow = 0;
        ClipSpec spec;
        spec.videoEncoder = c.encoder;
        spec.tone = c.tone;
        Make(c.name, spec);
        Video_Open(c.name);
        ASSERT_EQ(Video_CheckPlayer(), 0);
        EXPECT_EQ(Video_GetWidth(), 64);
        EXPECT_EQ(Video_GetHeight(), 48);
        // Within a frame, plus the millisecond the container's timestamps round to.
        EXPECT_NEAR(Video_GetDuration(), 10000, 10000.0 / spec.fps + 10);
        ASSERT_TRUE(WaitFor([] { return Video_State() == 2; }));
        for (double t : {0.125, 0.375, 0.625, 0.875}) {
            g_clipNow = static_cast<uint64_t>(t * 1e6);
            const Rgb want = ClipColourAt(spec, t);
            const bool reached = WaitFor([&] {
                const auto p = Centre();
                return std::abs(p[0] - want.r) < 40 && std::abs(p[1] - want.g) < 40 && std::abs(p[2] - want.b) < 40;
            });
            const auto p = Centre();
            EXPECT_TRUE(reached) << t << " s: " << p[0] << "," << p[1] << "," << p[2];
        }
        g_clipNow = 3000000;
        ASSERT_TRUE(WaitFor([] { return Video_State() == 6 && VideoEvents().size() == 2; }));
        EXPECT_EQ(VideoEvents().back(), "video_end");
        CloseToNine();
    }
}

TEST_F(VideoClips, NamesOutsideTheGameFilesAreRefusedWithTheFreeingLine) {
    ClipSpec spec;
    spec.videoEncoder = "mpeg4";
    spec.seconds = 0.25;
    Make("inner.mkv", spec);
    ASSERT_EQ(WriteClip(ClipRoot() + "x.mkv", spec), "");
    ASSERT_EQ(WriteClip(ClipRoot() + "outside.mkv", spec), "");
    std::ofstream(Game("list.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ninner.mkv\n#EXT-X-ENDLIST\n";
    std::ofstream(Game("list.txt")) << "ffconcat version 1.0\nfile inner.mkv\n";
    const std::string outside = ClipRoot() + "outside.mkv";
    const char* refused[] = {"http://127.0.0.1:1/x.mp4", "../x.mkv", outside.c_str(), "list.m3u8", "list.txt",
                             "missing.mkv", "file:inner.mkv"};
    for (const char* name : refused) {
        CaptureDebug log;
        Video_Open(name);
        EXPECT_EQ(log.Count("Video player being freed\n"), 1) << name;
        EXPECT_EQ(Video_CheckPlayer(), -1) << name;
    }
    // The file the playlists name opens by its own name.
    Video_Open("inner.mkv");
    EXPECT_EQ(Video_CheckPlayer(), 0);
}

TEST_F(VideoClips, TruncatedAndBitFlippedClipsEndInStateSixOrAreRefused) {
    ClipSpec spec;
    spec.tone = true;
    Make("whole.mkv", spec);
    const std::vector<uint8_t> whole = ReadAll(Game("whole.mkv"));
    ASSERT_GT(whole.size(), 1000u);
    std::vector<std::vector<uint8_t>> damaged;
    damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 10));
    for (size_t step : {97u, 13u, 3u}) {
        std::vector<uint8_t> flipped = whole;
        for (size_t i = 64; i < flipped.size(); i += step) flipped[i] ^= 0x5A;
        damaged.push_back(std::move(flipped));
    }
    std::vector<uint8_t> header = whole;
    for (size_t i = 0; i < 200; i += 7) header[i] ^= 0xFF;
    damaged.push_back(std::move(header));
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        WriteAll(Game("bad.mkv"), damaged[i]);
        g_clipNow = 0;
        Video_Open("bad.mkv");
        if (Video_CheckPlayer() != 0) continue;  // refused at open
        g_clipNow = 5000000;
        ASSERT_TRUE(WaitFor([] { return Video_State() == 6; }));
        CloseToNine();
    }
}

TEST_F(VideoClips, OpenAndCloseManyTimesAlsoMidDecode) {
    ClipSpec spec;
    spec.tone = true;
    Make("clip.mkv", spec);
    for (int i = 0; i < 100; ++i) {
        g_clipNow = static_cast<uint64_t>(i % 5) * 200000;
        Video_Open("clip.mkv");
        ASSERT_EQ(Video_CheckPlayer(), 0) << i;
        if (i % 2) {
            ASSERT_TRUE(WaitFor([] { return Video_State() == 2 || Video_State() == 6; }));
        }
        CloseToNine();
    }
}

TEST(MediaDecoder, DecodesFromMemoryToTheEndAsPlanesOfTheFrameSize) {
    char pattern[] = "/tmp/pw_media_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/c.mkv";
    ClipSpec spec;
    spec.tone = true;
    spec.seconds = 0.5;
    ASSERT_EQ(WriteClip(path, spec), "");
    const std::vector<uint8_t> bytes = ReadAll(path);
    std::filesystem::remove_all(pattern);
    std::string error;
    auto decoder = MediaDecoder_Open(MediaReader_Memory(bytes.data(), bytes.size()), &error);
    ASSERT_NE(decoder, nullptr) << error;
    const MediaInfo& info = decoder->Info();
    EXPECT_TRUE(info.videoIsH264);
    EXPECT_EQ(info.audioRate, 44100);
    EXPECT_EQ(info.audioChannels, 2);
    decoder->SetVideoStride(Video_Stride(info.width, info.videoIsH264));
    ASSERT_TRUE(decoder->Prepare());
    int video = 0;
    int64_t samples = 0;
    MediaFrame f;
    MediaFrame::Kind kind;
    while ((kind = decoder->Next(&f)) == MediaFrame::Video || kind == MediaFrame::Audio) {
        if (kind == MediaFrame::Video) {
            // 4:2:0 frames come as the decoder's planes, a chroma row for two rows.
            EXPECT_TRUE(f.bytes.empty());
            ASSERT_NE(f.planes[0], nullptr);
            EXPECT_GE(f.pitches[0], 64);
            EXPECT_GE(f.pitches[1], 32);
            EXPECT_EQ(f.chromaRowShift, 1);
            ++video;
        } else {
            samples += static_cast<int64_t>(f.bytes.size()) / 4;
        }
    }
    EXPECT_EQ(kind, MediaFrame::End);
    EXPECT_EQ(video, 12);
    EXPECT_NEAR(static_cast<double>(samples), 22050, 2048);
    // Back to the start: the first frame again.
    ASSERT_TRUE(decoder->Seek(0));
    ASSERT_EQ(decoder->Next(&f) == MediaFrame::Video || f.kind == MediaFrame::Audio, true);
}

}  // namespace
}  // namespace pwtest
