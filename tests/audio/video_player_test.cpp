// The video player: the YUY2 conversion, the planar one against libswscale's YUYV422 rows
// converted, the stride rule, the state table on the scripted
// decoder with an injected clock, then clips made here with libavcodec played through FFmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/map_reader.h"
#include "audio/al_interface.h"
#include "audio/video_player.h"
#include "audio_fixture.h"
#include "core/console_capture.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/save_area.h"
#include "platform/media_decoder.h"
#include "video_clips.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace pwtest {
namespace {

// ---- conversion and stride -------------------------------------------------------------------

struct GroupCase {
    uint8_t y0, u, y1, v;
    uint8_t first[3], second[3];
};

TEST(VideoConvert, GroupsGiveTheIntegerFormulaClampedAtBothEnds) {
    const GroupCase cases[] = {
        {81, 90, 81, 240, {255, 0, 0}, {255, 0, 0}},          // pure red
        {16, 128, 16, 128, {0, 0, 0}, {0, 0, 0}},             // black
        {235, 128, 235, 128, {255, 255, 255}, {255, 255, 255}},
        {0, 0, 0, 0, {0, 135, 0}, {0, 135, 0}},               // clamped below
        {255, 255, 255, 255, {255, 125, 255}, {255, 125, 255}},  // clamped above
        {100, 128, 200, 128, {98, 98, 98}, {214, 214, 214}},  // each pixel its own Y
    };
    for (const GroupCase& c : cases) {
        const uint8_t sample[4] = {c.y0, c.u, c.y1, c.v};
        uint8_t out[8] = {};
        Video_ConvertYuy2(sample, 4, 2, 1, 4, out);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(out[k], c.first[k]) << int(c.y0) << " channel " << k;
            EXPECT_EQ(out[4 + k], c.second[k]) << int(c.y1) << " channel " << k;
        }
        EXPECT_EQ(out[3], 255);
        EXPECT_EQ(out[7], 255);
    }
}

TEST(VideoConvert, RowsFollowTheStrideAndAShortSampleStopsWhereItEnds) {
    // Two rows of two pixels at a stride of 8 (4 bytes of padding per row); 12 bytes only.
    const uint8_t sample[12] = {81, 90, 81, 240, 1, 2, 3, 4, 16, 128, 16, 128};
    uint8_t out[16];
    std::memset(out, 0xAB, sizeof out);
    Video_ConvertYuy2(sample, sizeof sample, 2, 2, 8, out);
    const uint8_t want[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(out, want, 16));
    // Width 4 at a stride of 6: row 1's first pair (bytes 6..9) converts, its second pair
    // (bytes 10..13) is not whole, so the conversion stops there.
    uint8_t wide[32];
    std::memset(wide, 0xAB, sizeof wide);
    Video_ConvertYuy2(sample, sizeof sample, 4, 2, 6, wide);
    EXPECT_EQ(wide[15], 255);  // row 0 whole
    EXPECT_EQ(wide[19], 255);
    EXPECT_EQ(wide[23], 255);
    for (int i = 24; i < 32; ++i) EXPECT_EQ(wide[i], 0xAB) << i;
}

TEST(VideoConvert, AnOddLastPixelTakesTheFirstHalfOfItsPair) {
    const uint8_t sample[8] = {81, 90, 81, 240, 16, 128, 235, 128};
    uint8_t out[16];
    std::memset(out, 0xAB, sizeof out);
    Video_ConvertYuy2(sample, sizeof sample, 3, 1, 8, out);
    const uint8_t want[12] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(out, want, 12));
    EXPECT_EQ(out[12], 0xAB);  // nothing written past the three pixels
}

// The formula written out once more, pixel by pixel, for the exhaustive comparison below.
void ReferencePixel(int y, int u, int v, uint8_t* out) {
    auto clamp = [](int x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    out[0] = clamp((c + 409 * e + 128) >> 8);
    out[1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp((c + 516 * d + 128) >> 8);
    out[3] = 255;
}

TEST(VideoConvert, EveryYUVCombinationAndEveryRowLengthMatchTheFormula) {
    // One frame per U: 256 rows (one per V) of 256 pairs whose Y run up in the first pixel and
    // down in the second, so every (Y, U, V) meets both halves of a pair and every lane.
    const int width = 512, height = 256;
    std::vector<uint8_t> sample(static_cast<size_t>(width) * 2 * height), out(static_cast<size_t>(width) * 4 * height);
    uint8_t want[4];
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < height; ++v)
            for (int k = 0; k < 256; ++k) {
                uint8_t* p = &sample[(static_cast<size_t>(v) * 256 + k) * 4];
                p[0] = static_cast<uint8_t>(k), p[1] = static_cast<uint8_t>(u), p[2] = static_cast<uint8_t>(255 - k), p[3] = static_cast<uint8_t>(v);
            }
        Video_ConvertYuy2(sample.data(), sample.size(), width, height, width * 2, out.data());
        for (int v = 0; v < height; ++v)
            for (int k = 0; k < 256; ++k) {
                const uint8_t* o = &out[(static_cast<size_t>(v) * 256 + k) * 8];
                ReferencePixel(k, u, v, want);
                ASSERT_EQ(0, std::memcmp(o, want, 4)) << "Y " << k << " U " << u << " V " << v;
                ReferencePixel(255 - k, u, v, want);
                ASSERT_EQ(0, std::memcmp(o + 4, want, 4)) << "Y " << 255 - k << " U " << u << " V " << v;
            }
    }
    // Widths 1..41 over varied bytes: the widest part, the narrower one, the pair-by-pair rest and
    // an odd last pixel meet at every offset, and nothing is written past the row.
    std::vector<uint8_t> varied(96);
    for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<uint8_t>(i * 97 + 31);
    for (int w = 1; w <= 41; ++w) {
        std::vector<uint8_t> row(static_cast<size_t>(w) * 4 + 8, 0xAB);
        Video_ConvertYuy2(varied.data(), varied.size(), w, 1, 96, row.data());
        for (int x = 0; x < w; ++x) {
            const uint8_t* pair = &varied[static_cast<size_t>(x / 2) * 4];
            ReferencePixel(pair[(x & 1) * 2], pair[1], pair[3], want);
            EXPECT_EQ(0, std::memcmp(&row[static_cast<size_t>(x) * 4], want, 4)) << "width " << w << " pixel " << x;
        }
        for (size_t i = static_cast<size_t>(w) * 4; i < row.size(); ++i) EXPECT_EQ(row[i], 0xAB) << "width " << w;
    }
}

TEST(VideoConvert, StrideIsTwiceTheWidthRoundedUpTo16ForH264Only) {
    struct Case {
        int width;
        bool h264;
        int stride;
    } cases[] = {{1280, true, 2560}, {1279, true, 2560}, {1279, false, 2558}, {64, true, 128}, {1, true, 32}, {1, false, 2}};
    for (const Case& c : cases) EXPECT_EQ(Video_Stride(c.width, c.h264), c.stride) << c.width << " " << c.h264;
}

// The path the planes replace: libswscale to YUYV422 (nearest sample), then the YUY2
// conversion. libswscale leaves an odd width's last pair unwritten or wrong and writes up to 32
// bytes past a row, so its rows get room to spare and the last pair is set as the pixel's own
// samples are (Y, U, Y, V). Each plane is given by its rows at a pitch.
std::vector<uint8_t> ThroughYuy2(const uint8_t* const planes[3], const int pitches[3], int chromaRowShift, int width, int height) {
    const AVPixelFormat format = chromaRowShift ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
    SwsContext* sws = sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const int stride = (width * 2 + 63) / 64 * 64 + 64;
    std::vector<uint8_t> yuy2(static_cast<size_t>(stride) * static_cast<size_t>(height) + 64);
    uint8_t* dst[4] = {yuy2.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {stride, 0, 0, 0};
    const int srcStrides[4] = {pitches[0], pitches[1], pitches[2], 0};
    const uint8_t* src[4] = {planes[0], planes[1], planes[2], nullptr};
    EXPECT_EQ(sws_scale(sws, src, srcStrides, 0, height, dst, dstStrides), height);
    sws_freeContext(sws);
    if (width & 1) {
        for (int row = 0; row < height; ++row) {
            uint8_t* last = &yuy2[static_cast<size_t>(row) * stride + static_cast<size_t>(width / 2) * 4];
            const int c = width / 2, chromaRow = row >> chromaRowShift;
            last[0] = last[2] = planes[0][row * pitches[0] + width - 1];
            last[1] = planes[1][chromaRow * pitches[1] + c];
            last[3] = planes[2][chromaRow * pitches[2] + c];
        }
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    Video_ConvertYuy2(yuy2.data(), yuy2.size(), width, height, stride, rgba.data());
    return rgba;
}

TEST(VideoConvert, PlanesGiveWhatTheirScaledYuy2RowsGiveAtEverySizeAndChromaLayout) {
    // Widths around the 32-, 16- and 8-pixel steps and odd ones, odd heights, 4:2:0 and 4:2:2, planes
    // at padded pitches filled with varied bytes (a new fill per size); nothing is written past
    // the frame.
    const int widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 18, 31, 33, 34, 63, 64, 65, 66, 67, 127, 130, 1280};
    const int heights[] = {1, 2, 3, 17, 48};
    uint32_t seed = 12345;
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24); };
    for (int shift : {1, 0}) {
        for (int width : widths) {
            for (int height : heights) {
                if (width == 1280 && height > 3) continue;
                const int chromaWidth = (width + 1) / 2, chromaHeight = shift ? (height + 1) / 2 : height;
                // Decoders give U and V one pitch, and libswscale takes U's for both.
                const int pitches[3] = {width + 13, chromaWidth + 5, chromaWidth + 5};
                std::vector<uint8_t> y(static_cast<size_t>(pitches[0]) * height), u(static_cast<size_t>(pitches[1]) * chromaHeight),
                    v(static_cast<size_t>(pitches[2]) * chromaHeight);
                for (auto* plane : {&y, &u, &v})
                    for (uint8_t& b : *plane) b = next();
                const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
                const std::vector<uint8_t> want = ThroughYuy2(planes, pitches, shift, width, height);
                std::vector<uint8_t> got(want.size() + 64, 0xAB);
                Video_ConvertPlanes(planes, pitches, shift, width, height, got.data());
                ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size())) << width << " x " << height << " shift " << shift;
                for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0xAB) << width << " x " << height;
            }
        }
    }
}

TEST(VideoConvert, DecodedPlanesConvertAsTheirYuy2RowsAndOutliveTheFramesAfterThem) {
    // H.264 at a width off the 16-pixel step, MPEG-4 Part 2, and raw 4:2:0 at an odd width and
    // height. The first frame is kept while the rest decode, as the player's queue keeps frames.
    struct Case {
        const char* container;
        const char* encoder;
        int width, height;
    } cases[] = {{"matroska", "libx264", 66, 34}, {"matroska", "mpeg4", 70, 38}, {"nut", "rawvideo", 67, 35}};
    char pattern[] = "/tmp/pw_planes_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    for (const Case& c : cases) {
        ClipSpec spec;
        spec.container = c.container;
        spec.videoEncoder = c.encoder;
        spec.width = c.width;
        spec.height = c.height;
        spec.seconds = 0.5;
        const std::string path = std::string(pattern) + "/clip";
        ASSERT_EQ(WriteClip(path, spec), "") << c.encoder;
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        std::string error;
        auto decoder = MediaDecoder_Open(MediaReader_Memory(bytes.data(), bytes.size()), &error);
        ASSERT_NE(decoder, nullptr) << c.encoder << ": " << error;
        decoder->SetVideoStride(Video_Stride(c.width, decoder->Info().videoIsH264));
        MediaFrame first, f;
        std::vector<uint8_t> firstRgba, got(static_cast<size_t>(c.width) * c.height * 4);
        int frames = 0;
        while (decoder->Next(&f) == MediaFrame::Video) {
            ASSERT_NE(f.planes[0], nullptr) << c.encoder;
            EXPECT_TRUE(f.bytes.empty());
            EXPECT_EQ(f.chromaRowShift, 1);
            Video_ConvertFrame(f, c.width, c.height, 0, got.data());
            EXPECT_EQ(got, ThroughYuy2(f.planes, f.pitches, 1, c.width, c.height)) << c.encoder << " frame " << frames;
            if (frames++ == 0) {
                first = f;
                firstRgba = got;
            }
        }
        EXPECT_EQ(frames, 12) << c.encoder;
        f = MediaFrame{};
        decoder.reset();
        Video_ConvertFrame(first, c.width, c.height, 0, got.data());
        EXPECT_EQ(got, firstRgba) << c.encoder;
        const Rgb colour = ClipColourAt(spec, 0);
        EXPECT_NEAR(got[0], colour.r, 8) << c.encoder;
        EXPECT_NEAR(got[1], colour.g, 8) << c.encoder;
        EXPECT_NEAR(got[2], colour.b, 8) << c.encoder;
    }
    std::filesystem::remove_all(pattern);
}

// ---- the player over the scripted decoder ------------------------------------------------------

std::atomic<uint64_t> g_now{0};
uint64_t TestClock() { return g_now.load(); }
MediaInfo g_info;
// The test keeps the scripted decoder alive after the player lets it go.
std::shared_ptr<ScriptedMediaDecoder> g_fakeOwner;
ScriptedMediaDecoder* g_fake = nullptr;
int g_opens = 0;
class SharedFake final : public IMediaDecoder {
public:
    explicit SharedFake(std::shared_ptr<ScriptedMediaDecoder> d) : m_d(std::move(d)) {}
    const MediaInfo& Info() const override { return m_d->Info(); }
    void SetVideoStride(int stride) override { m_d->SetVideoStride(stride); }
    bool Prepare() override { return m_d->Prepare(); }
    MediaFrame::Kind Next(MediaFrame* out) override { return m_d->Next(out); }
    bool Seek(int64_t us) override { return m_d->Seek(us); }

private:
    std::shared_ptr<ScriptedMediaDecoder> m_d;
};
std::unique_ptr<IMediaDecoder> FakeFactory(const char*) {
    ++g_opens;
    g_fakeOwner = std::make_shared<ScriptedMediaDecoder>(g_info);
    g_fake = g_fakeOwner.get();
    return std::make_unique<SharedFake>(g_fakeOwner);
}

std::string& Root() {
    static std::string root;
    return root;
}



MediaFrame Yuyv(int64_t ptsUs, uint8_t y, uint8_t u, uint8_t v, int width = 4, int height = 2) {
    MediaFrame f;
    f.kind = MediaFrame::Video;
    f.ptsUs = ptsUs;
    for (int i = 0; i < width * height / 2; ++i) f.bytes.insert(f.bytes.end(), {y, u, y, v});
    return f;
}
MediaFrame Red(int64_t pts) { return Yuyv(pts, 81, 90, 240); }
MediaFrame Black(int64_t pts) { return Yuyv(pts, 16, 128, 128); }
MediaFrame White(int64_t pts) { return Yuyv(pts, 235, 128, 128); }
MediaFrame EndFrame() {
    MediaFrame f;
    f.kind = MediaFrame::End;
    return f;
}

// The first pixel of the latest frame (the frame is 4 x 2).
std::array<uint8_t, 4> FirstPixel() {
    std::array<uint8_t, 32> frame{};
    Video_CopyFrame(frame.data(), 4, 2);
    return {frame[0], frame[1], frame[2], frame[3]};
}

class VideoPlayerStory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pw_video_XXXXXX";
        Root() = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
        ASSERT_FALSE(Root().empty());
        std::filesystem::create_directories(Root() + "game");
        std::filesystem::create_directories(Root() + "save");
        static const SaveAreaPlaces places = {[] {
                                                  static std::string s;
                                                  s = Root() + "save/";
                                                  return s.c_str();
                                              },
                                              [] {
                                                  static std::string g;
                                                  g = Root() + "game/";
                                                  return g.c_str();
                                              },
                                              nullptr, nullptr};
        LoadSave_SetPlaces(&places);
        std::ofstream(Root() + "game/clip.mkv") << "scripted";
        g_info = MediaInfo{};
        g_info.hasVideo = true;
        g_info.width = 4;
        g_info.height = 2;
        g_info.durationUs = 1000000;
        g_now = 0;
        g_opens = 0;
        g_fake = nullptr;
        Video_SetDecoderFactory(FakeFactory);
        Video_SetClock(TestClock);
    }
    void TearDown() override {
        if (g_fake) g_fake->Release(false);  // a player still opening stops waiting
        Video_Shutdown();
        g_fake = nullptr;
        g_fakeOwner.reset();
        Video_SetDecoderFactory(nullptr);
        Video_SetClock(nullptr);
        Async_FreeAll();
        DS_FreeAll();
        LoadSave_SetPlaces(nullptr);
        std::filesystem::remove_all(Root());
    }
    // Opens clip.mkv and lets the scripted decoder start.
    void OpenAndStart() {
        Video_Open("clip.mkv");
        ASSERT_NE(g_fake, nullptr);
        g_fake->Release();
        ASSERT_TRUE(WaitFor([] { return Video_State() == 2; }));
    }
    // Closing: 6 -> 7 -> 8 -> 9 through the frame update.
    void UpdateUntilShutDown() {
        ASSERT_EQ(Video_State(), 6);
        Video_Update();
        EXPECT_EQ(Video_State() == 7 || Video_State() == 8, true);
        ASSERT_TRUE(WaitFor([] { return Video_State() == 8; }));
        EXPECT_EQ(Video_CheckPlayer(), 0);
        Video_Update();
        EXPECT_EQ(Video_State(), 9);
        EXPECT_EQ(Video_CheckPlayer(), -1);
    }
};

TEST_F(VideoPlayerStory, OpenStartPauseResumeEndAndClose) {
    EXPECT_EQ(Video_CheckPlayer(), -1);
    Video_Open("clip.mkv");
    // Opening until the decoder is ready: status 1, no event yet.
    EXPECT_EQ(Video_State(), 1);
    EXPECT_EQ(Video_GetStatus(), 1);
    EXPECT_EQ(Video_CheckPlayer(), 0);
    EXPECT_TRUE(VideoEvents().empty());
    EXPECT_EQ(g_fake->Stride(), 8);
    // Before the first frame a copy is true and writes nothing.
    std::array<uint8_t, 32> before;
    before.fill(0x5A);
    EXPECT_TRUE(Video_CopyFrame(before.data(), 4, 2));
    EXPECT_EQ(before[0], 0x5A);
    g_fake->Release();
    ASSERT_TRUE(WaitFor([] { return Video_State() == 2; }));
    EXPECT_EQ(Video_GetStatus(), 2);
    ASSERT_TRUE(WaitFor([] { return VideoEvents().size() == 1; }));
    EXPECT_EQ(VideoEvents(), std::vector<std::string>{"video_start"});
    g_fake->Push(Red(0));
    ASSERT_TRUE(WaitFor([] { return FirstPixel() == std::array<uint8_t, 4>{255, 0, 0, 255}; }));

    Video_Pause();
    ASSERT_TRUE(WaitFor([] { return Video_State() == 5; }));
    EXPECT_EQ(Video_GetStatus(), 3);
    g_now = 300000;  // the clock is held while paused
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Video_GetPosition(), 0);
    Video_Resume();
    ASSERT_TRUE(WaitFor([] { return Video_State() == 2 && VideoEvents().size() == 2; }));
    EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_start"}));
    g_now = 550000;  // 0.25 s of play since the resume
    ASSERT_TRUE(WaitFor([] { return Video_GetPosition() == 2500; }));
    EXPECT_EQ(Video_GetDuration(), 10000);

    g_fake->Push(EndFrame());
    ASSERT_TRUE(WaitFor([] { return Video_State() == 6 && VideoEvents().size() == 3; }));
    EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_start", "video_end"}));
    EXPECT_EQ(Video_GetStatus(), 0);
    UpdateUntilShutDown();
    // A player in state 9 is used again by the next open.
    Video_Open("clip.mkv");
    EXPECT_EQ(Video_State(), 1);
    EXPECT_EQ(g_opens, 2);
}

TEST_F(VideoPlayerStory, FramesAppearAtTheirTimesAndLateOnesAreSkipped) {
    OpenAndStart();
    g_fake->Push(Red(0));
    g_fake->Push(White(100000));
    g_fake->Push(Black(200000));
    ASSERT_TRUE(WaitFor([] { return FirstPixel()[0] == 255 && FirstPixel()[1] == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(FirstPixel()[1], 0) << "the white frame is not due before 0.1 s";
    g_now = 250000;  // both later frames are due: only the newest is shown
    ASSERT_TRUE(WaitFor([] { return FirstPixel()[0] == 0; }));
}

TEST_F(VideoPlayerStory, ASecondOpenIsRefusedWhileOnePlays) {
    OpenAndStart();
    CaptureDebug log;
    Video_Open("clip.mkv");
    EXPECT_EQ(log.Count("Please close video player before attempting to play a new one\n"), 1);
    EXPECT_EQ(g_opens, 1);
    EXPECT_EQ(Video_State(), 2);
}

TEST_F(VideoPlayerStory, LoopingRestartsAtZeroWithAStartAndNeverEnds) {
    OpenAndStart();
    Video_EnableLoop(1);
    EXPECT_EQ(Video_IsLooping(), 1);
    g_now = 900000;
    g_fake->Push(EndFrame());
    ASSERT_TRUE(WaitFor([] { return g_fake->SeekCount() == 1; }));
    EXPECT_EQ(g_fake->LastSeek(), 0);
    ASSERT_TRUE(WaitFor([] { return VideoEvents().size() == 2; }));
    EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_start"}));
    EXPECT_EQ(Video_State(), 2);
    EXPECT_EQ(Video_GetPosition(), 0);
    Video_EnableLoop(0);
    g_fake->Push(EndFrame());
    ASSERT_TRUE(WaitFor([] { return Video_State() == 6 && VideoEvents().size() == 3; }));
    EXPECT_EQ(VideoEvents().back(), "video_end");
}

TEST_F(VideoPlayerStory, SeekRepositionsDropsEarlierFramesAndStartsAgain) {
    OpenAndStart();
    g_fake->Push(Red(0));
    ASSERT_TRUE(WaitFor([] { return FirstPixel()[0] == 255; }));
    Video_SeekTo(5000);  // 0.5 s in script units of 0.1 ms
    ASSERT_TRUE(WaitFor([] { return g_fake->SeekCount() == 1; }));
    EXPECT_EQ(g_fake->LastSeek(), 500000);
    ASSERT_TRUE(WaitFor([] { return VideoEvents().size() == 2; }));
    EXPECT_EQ(Video_GetPosition(), 5000);
    g_fake->Push(White(400000));  // before the target: dropped
    g_fake->Push(Black(500000));
    ASSERT_TRUE(WaitFor([] { return FirstPixel()[0] == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(FirstPixel()[0], 0);
}

TEST_F(VideoPlayerStory, AFailureIsStateSixWithoutAnEndAndStillClosesToNine) {
    struct Case {
        const char* what;
        bool prepareOk;
    } cases[] = {{"decode error mid-way", true}, {"decoder never ready", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Async_FreeAll();
        Video_Open("clip.mkv");
        ASSERT_NE(g_fake, nullptr);
        g_fake->Release(c.prepareOk);
        if (c.prepareOk) {
            ASSERT_TRUE(WaitFor([] { return Video_State() == 2; }));
            MediaFrame error;
            error.kind = MediaFrame::Error;
            g_fake->Push(std::move(error));
        }
        ASSERT_TRUE(WaitFor([] { return Video_State() == 6; }));
        for (const std::string& e : VideoEvents()) EXPECT_NE(e, "video_end");
        UpdateUntilShutDown();
    }
}

TEST_F(VideoPlayerStory, CloseMidPlayReachesNineAndSizesFromTheFileAreChecked) {
    OpenAndStart();
    g_fake->Push(Red(0));
    Video_Close();
    EXPECT_EQ(Video_State(), 6);
    UpdateUntilShutDown();
    struct Case {
        int width, height;
    } refused[] = {{16385, 16}, {16, 16385}, {0, 16}, {-4, 16}};
    for (const Case& c : refused) {
        g_info.width = c.width;
        g_info.height = c.height;
        CaptureDebug log;
        Video_Open("clip.mkv");
        EXPECT_EQ(log.Count("Video player being freed\n"), 1) << c.width << "x" << c.height;
        EXPECT_EQ(Video_CheckPlayer(), -1);
        EXPECT_EQ(Video_State(), -1);
    }
    g_info.width = 16384;
    g_info.height = 16384;
    Video_Open("clip.mkv");
    EXPECT_EQ(Video_State(), 1);
    EXPECT_EQ(Video_GetWidth(), 16384);
}

TEST_F(VideoPlayerStory, WithoutAPlayerTheQueriesAnswerTheirDefaults) {
    EXPECT_EQ(Video_GetStatus(), 0);
    EXPECT_EQ(Video_GetPosition(), 0);
    EXPECT_EQ(Video_GetDuration(), 0);
    EXPECT_EQ(Video_GetVolume(), 1);
    EXPECT_EQ(Video_IsLooping(), 0);
    EXPECT_EQ(Video_GetFormat(), 0);
    EXPECT_EQ(Video_CheckPlayer(), -1);
    uint8_t pixel[4] = {};
    EXPECT_FALSE(Video_CopyFrame(pixel, 1, 1));
    Video_Update();  // nothing to do
    Video_Close();
    EXPECT_EQ(Video_State(), -1);
}

// With a context the sound gets a source of its own: its gain is the volume.
class VideoPlayerSound : public VideoPlayerStory {
protected:
    void SetUp() override {
        context.Open(pwal::AL_FORMAT_STEREO_FLOAT32, 48000);
        VideoPlayerStory::SetUp();
    }
    void TearDown() override {
        VideoPlayerStory::TearDown();  // the source goes while the context is current
        context.Close();
    }
    struct Context : AudioContextTest {
        void TestBody() override {}
    } context;

    // Opens the clip with stereo sound at the device's rate and lets the decoder start.
    void OpenWithSound() {
        g_info.hasAudio = true;
        g_info.audioRate = 48000;
        g_info.audioChannels = 2;
        OpenAndStart();
    }
    static int SourceInt(int param) {
        int value = 0;
        pwal::alGetSourcei(Video_Source(), param, &value);
        return value;
    }
    // Hands the player `frames` stereo frames of sound at level 8000 and waits until its source
    // plays them.
    void PushSound(int frames) {
        MediaFrame sound;
        sound.kind = MediaFrame::Audio;
        sound.bytes.resize(static_cast<size_t>(frames) * 4);
        for (size_t i = 0; i < sound.bytes.size(); i += 2) {
            const int16_t v = kLevel;
            std::memcpy(&sound.bytes[i], &v, 2);
        }
        g_fake->Push(std::move(sound));
        ASSERT_TRUE(WaitFor([] { return SourceInt(pwal::AL_SOURCE_STATE) == pwal::AL_PLAYING && SourceInt(pwal::AL_BUFFER) == 1; }));
    }
    static constexpr int16_t kLevel = 8000;
    static constexpr float kHeardLevel = kLevel / 32768.0f;
};

// The library's next-play listener mask is whatever the last play elsewhere left (2 here, as
// after a play with the default mask 2): each of the player's plays (the first, the one after
// its sound ran dry, the resume) still gives its sound to listener 0, and its clock follows
// what is heard.
TEST_F(VideoPlayerSound, EachPlayOfItsSoundIsHeardWhateverMaskTheLastPlayElsewhereLeft) {
    pwal::alSetListenerMask(2);
    OpenWithSound();
    PushSound(4800);
    EXPECT_EQ(AudioContextTest::Heard(context.MixOut(2400)), 2400);
    EXPECT_TRUE(WaitFor([] { return Video_GetPosition() == 500; }, 2000)) << Video_GetPosition();
    EXPECT_EQ(AudioContextTest::Heard(context.MixOut(4800)), 2400);
    // Dry and given back: the next sound starts the source again.
    ASSERT_TRUE(WaitFor([] { return SourceInt(pwal::AL_BUFFERS_QUEUED) == 0; }));
    pwal::alSetListenerMask(2);
    PushSound(4800);
    EXPECT_EQ(AudioContextTest::Heard(context.MixOut(9600)), 4800);
    // Paused, then resumed.
    ASSERT_TRUE(WaitFor([] { return SourceInt(pwal::AL_BUFFERS_QUEUED) == 0; }));
    PushSound(4800);
    Video_Pause();
    ASSERT_TRUE(WaitFor([] { return Video_State() == 5 && SourceInt(pwal::AL_SOURCE_STATE) == pwal::AL_PAUSED; }));
    pwal::alSetListenerMask(2);
    Video_Resume();
    ASSERT_TRUE(WaitFor([] { return Video_State() == 2 && SourceInt(pwal::AL_SOURCE_STATE) == pwal::AL_PLAYING; }));
    EXPECT_EQ(AudioContextTest::Heard(context.MixOut(9600)), 4800);
}

// The player's source comes from the library's free list with whatever its last user set: the
// player sets every property its sound and clock rely on, so 0.1 s of sound is heard for 0.1 s
// at its own level.
TEST_F(VideoPlayerSound, ASourceFromTheFreeListPlaysAtThePlayersOwnSettings) {
    struct Case {
        const char* what;
        void (*leave)(uint32_t source);
    } cases[] = {
        {"pitch 2", [](uint32_t s) { pwal::alSourcef(s, pwal::AL_PITCH, 2.0f); }},
        {"looping", [](uint32_t s) { pwal::alSourcei(s, pwal::AL_LOOPING, 1); }},
        {"a cone of 90 degrees, silent outside",
         [](uint32_t s) {
             pwal::alSourcef(s, pwal::AL_CONE_INNER_ANGLE, 0.0f);
             pwal::alSourcef(s, pwal::AL_CONE_OUTER_ANGLE, 90.0f);
             pwal::alSourcef(s, pwal::AL_CONE_OUTER_GAIN, 0.0f);
         }},
        {"a maximum gain of 0.5", [](uint32_t s) { pwal::alSourcef(s, pwal::AL_MAX_GAIN, 0.5f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t used = context.NewSource();
        c.leave(used);
        pwal::alDeleteSources(1, &used);
        OpenWithSound();
        ASSERT_EQ(Video_Source(), used);
        PushSound(4800);
        const std::vector<float> out = context.MixOut(9600);
        EXPECT_EQ(AudioContextTest::Heard(out), 4800);
        EXPECT_FLOAT_EQ(out[0], kHeardLevel);
        Video_Close();
        UpdateUntilShutDown();
    }
}

TEST_F(VideoPlayerSound, VolumeIsTheSourceGainAndOutOfRangeValuesChangeNothing) {
    g_info.hasAudio = true;
    g_info.audioRate = 44100;
    g_info.audioChannels = 2;
    Video_Open("clip.mkv");
    const uint32_t source = Video_Source();
    ASSERT_NE(source, 0u);
    EXPECT_EQ(Video_GetVolume(), 1);
    Video_SetVolume(0.25);
    EXPECT_DOUBLE_EQ(Video_GetVolume(), 0.25);
    // Reading AL_GAIN answers the mixer's last gain: the source record holds the value set.
    ASSERT_NE(context.Source(source), nullptr);
    EXPECT_FLOAT_EQ(context.Source(source)->gain, 0.25f);
    for (double bad : {-0.5, 1.5}) {
        Video_SetVolume(bad);
        EXPECT_DOUBLE_EQ(Video_GetVolume(), 0.25);
    }
    int relative = 0;
    pwal::alGetSourcei(source, pwal::AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, 1);
    // Sound blocks are queued on the source as they come.
    g_fake->Release();
    ASSERT_TRUE(WaitFor([] { return Video_State() == 2; }));
    MediaFrame sound;
    sound.kind = MediaFrame::Audio;
    sound.bytes.assign(4410 * 4, 0);
    g_fake->Push(std::move(sound));
    ASSERT_TRUE(WaitFor([source] {
        int queued = 0;
        pwal::alGetSourcei(source, pwal::AL_BUFFERS_QUEUED, &queued);
        return queued == 1;
    }));
}

}  // namespace
}  // namespace pwtest
