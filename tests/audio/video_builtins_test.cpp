// The video rows: their order and counts, and video_draw's surface and buffer on the null
// graphics device with the scripted decoder: none without a player, a surface of the video's
// size with its log lines, a buffer a script cannot delete, a freed surface made again, both
// made again when the size changes and freed when the player is gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/video_builtins.h"
#include "audio/video_player.h"
#include "core/console_capture.h"
#include "data/ds_pools.h"
#include "gfx/graphics_core_fixture.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/buffer_builtins.h"
#include "io/save_area.h"
#include "platform/media_decoder.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "support/builtin_call.h"

namespace pwtest {
namespace {

TEST(VideoRows, FourteenRowsInOrderWithTheirCounts) {
    Code_Function_Free();
    Video_RegisterFunctions();
    const std::pair<const char*, int> rows[] = {
        {"video_open", 1},         {"video_close", 0},        {"video_pause", 0},       {"video_resume", 0},
        {"video_enable_loop", 1},  {"video_seek_to", 1},      {"video_set_volume", 1},  {"video_get_duration", 0},
        {"video_get_format", 0},   {"video_get_position", 0}, {"video_get_status", 0},  {"video_get_volume", 0},
        {"video_is_looping", 0},   {"video_draw", 0}};
    ASSERT_EQ(Video_RowCount(), 14);
    int first = -1;
    for (size_t i = 0; i < std::size(rows); ++i) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(rows[i].first, &index)) << rows[i].first;
        if (i == 0) first = index;
        EXPECT_EQ(index, first + static_cast<int>(i)) << rows[i].first;
        EXPECT_EQ(Code_Function_GetArgCount(index), rows[i].second) << rows[i].first;
    }
    Code_Function_Free();
}

MediaInfo g_drawInfo;
std::shared_ptr<ScriptedMediaDecoder> g_drawFake;
class Forward final : public IMediaDecoder {
public:
    explicit Forward(std::shared_ptr<ScriptedMediaDecoder> d) : m_d(std::move(d)) {}
    const MediaInfo& Info() const override { return m_d->Info(); }
    void SetVideoStride(int stride) override { m_d->SetVideoStride(stride); }
    bool Prepare() override { return m_d->Prepare(); }
    MediaFrame::Kind Next(MediaFrame* out) override { return m_d->Next(out); }
    bool Seek(int64_t us) override { return m_d->Seek(us); }

private:
    std::shared_ptr<ScriptedMediaDecoder> m_d;
};
std::unique_ptr<IMediaDecoder> DrawFactory(const char*) {
    g_drawFake = std::make_shared<ScriptedMediaDecoder>(g_drawInfo);
    g_drawFake->Release();
    return std::make_unique<Forward>(g_drawFake);
}
uint64_t FrozenClock() { return 0; }

std::string& DrawRoot() {
    static std::string root;
    return root;
}

class VideoDrawTest : public NullCoreTest {
protected:
    void SetUp() override {
        NullCoreTest::SetUp();
        char pattern[] = "/tmp/pw_video_draw_XXXXXX";
        DrawRoot() = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
        ASSERT_FALSE(DrawRoot().empty());
        static const SaveAreaPlaces places = {[] { return DrawRoot().c_str(); }, [] { return DrawRoot().c_str(); },
                                              nullptr, nullptr};
        LoadSave_SetPlaces(&places);
        std::ofstream(DrawRoot() + "clip.mkv") << "scripted";
        g_drawInfo = MediaInfo{};
        g_drawInfo.hasVideo = true;
        g_drawInfo.width = 4;
        g_drawInfo.height = 2;
        Video_SetDecoderFactory(DrawFactory);
        Video_SetClock(FrozenClock);
        Code_Function_Free();
        Video_RegisterFunctions();
        Buffer_RegisterFunctions();
    }
    void TearDown() override {
        VideoBuiltins_Shutdown();
        g_drawFake.reset();
        Video_SetDecoderFactory(nullptr);
        Video_SetClock(nullptr);
        Buffer_FreeAll();
        Surface_FreeAll();
        Async_FreeAll();
        DS_FreeAll();
        Code_Function_Free();
        LoadSave_SetPlaces(nullptr);
        std::filesystem::remove_all(DrawRoot());
        NullCoreTest::TearDown();
    }
    // video_draw's three numbers.
    static std::vector<double> Draw() {
        RValue result;
        RValue_SetUndefined(&result);
        std::vector<double> out;
        EXPECT_TRUE(CallBuiltin("video_draw", result, 0, nullptr));
        if (RValue_Kind(&result) == VALUE_ARRAY && result.pArray) {
            for (int i = 0; i < result.pArray->length; ++i) out.push_back(RValue_ToReal(&result.pArray->elements[i]));
        }
        RValue_Free(&result);
        return out;
    }
    static std::string DeleteBuffer(int id) {
        RValue result, arg;
        RValue_SetUndefined(&result);
        RValue_SetReal(&arg, id);
        try {
            CallBuiltin("buffer_delete", result, 1, &arg);
        } catch (const TWPWLException& e) {
            return e.message;
        }
        RValue_Free(&result);
        return "";
    }
    static void OpenPlaying() {
        Video_Open("clip.mkv");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Video_State() != 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(Video_State(), 2);
    }
    static void CloseToNine() {
        Video_Close();
        Video_Update();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Video_State() != 8 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Video_Update();
        ASSERT_EQ(Video_State(), 9);
    }
};

TEST_F(VideoDrawTest, TheSurfaceAndBufferFollowThePlayer) {
    EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
    EXPECT_EQ(VideoDraw_Surface(), -1);
    OpenPlaying();
    MediaFrame red;
    red.kind = MediaFrame::Video;
    for (int i = 0; i < 4; ++i) red.bytes.insert(red.bytes.end(), {81, 90, 81, 240});
    g_drawFake->Push(std::move(red));

    CaptureDebug log;
    std::vector<double> d = Draw();
    ASSERT_EQ(d.size(), 3u);
    const int surface = VideoDraw_Surface(), buffer = VideoDraw_Buffer();
    EXPECT_EQ(d, (std::vector<double>{0, static_cast<double>(surface), -1}));
    EXPECT_NE(log.Text().find("Surface Created!!! "), std::string::npos) << log.Text();
    EXPECT_EQ(log.Count("Surface Free\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("Buffer delete\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("Surface Created!!! " + std::to_string(surface) + "; W: 4 H: 2\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("CreateBuffer!!! " + std::to_string(buffer) + "; size: 32\n"), 1) << log.Text();
    EXPECT_EQ(Surface_GetWidth(surface), 4);
    EXPECT_EQ(Surface_GetHeight(surface), 2);
    EXPECT_TRUE(g_SurfaceDepthEnabled) << "the depth setting comes back";

    // The frame reaches the buffer once the thread has converted it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Buffer_Get(buffer)->Data()[0] != 255 && std::chrono::steady_clock::now() < end) {
        Draw();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint8_t* pixels = Buffer_Get(buffer)->Data();
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    // A script cannot delete the buffer while video_draw holds it.
    EXPECT_EQ(DeleteBuffer(buffer), "Cannot delete buffer, it's in use by 1 others");
    EXPECT_NE(Buffer_Get(buffer), nullptr);

    // A surface the script freed is made again, at the video's size.
    Surface_Free(surface, false);
    d = Draw();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], 0);
    EXPECT_TRUE(Surface_Exists(static_cast<int>(d[1])));
    EXPECT_EQ(Surface_GetWidth(static_cast<int>(d[1])), 4);

    // Another video of another size: both made again.
    CloseToNine();
    g_drawInfo.width = 8;
    g_drawInfo.height = 4;
    OpenPlaying();
    log.Clear();
    d = Draw();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(Surface_GetWidth(static_cast<int>(d[1])), 8);
    EXPECT_EQ(log.Count("; W: 8 H: 4\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("; size: 128\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("Buffer delete\n"), 1) << log.Text();

    // No player: both freed, the ids forgotten.
    const int last = static_cast<int>(d[1]);
    CloseToNine();
    EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
    EXPECT_FALSE(Surface_Exists(last));
    EXPECT_EQ(VideoDraw_Surface(), -1);
    EXPECT_EQ(VideoDraw_Buffer(), -1);
}

}  // namespace
}  // namespace pwtest
