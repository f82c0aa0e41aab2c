// End to end: the engine binary runs a written game whose step measures text with the built-in
// "debug" font (8-pixel advances, 12-pixel lines), sets and reads the text state, draws with
// "draw_text" and "draw_text_transformed" and prints pixels it reads back. The pixels expected
// come from the font's own image, which the test reads from the embedded image table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/embedded_images.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class TextGameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pw_text_game_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

std::string SayCall(const std::string& label, const std::string& fn, const std::vector<std::string>& args)
{
    std::string pushes;
    for (auto it = args.rbegin(); it != args.rend(); ++it) pushes += *it;
    return SayWith(label + " ", pushes + "call.i " + fn + " " + std::to_string(args.size()) + "\n");
}

std::string SayPixel(const std::string& label, int x, int y)
{
    return SayCall(label, "draw_getpixel_ext", {PushInt(x), PushInt(y)});
}

// The "debug" font's texel (x, y) of character `ch` over opaque black, as the screen shows it
// drawn white: 0xAABBGGRR with the alpha byte 255.
uint32_t DebugTexelOverBlack(int ch, int x, int y)
{
    size_t size = 0;
    const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
    EXPECT_TRUE(table && EmbeddedImages_Init(table, size));
    uint32_t bytes = 0;
    const uint8_t* image = EmbeddedImages_Image(kEmbeddedFontImage, &bytes);
    const int gx = (ch % 16) * 16 + 4, gy = (ch / 16) * 16 + 2;  // the glyph's cell
    const uint8_t* p = image + 16 + 4 * (static_cast<size_t>(gy + y) * kEmbeddedFontWidth + static_cast<size_t>(gx + x));
    auto channel = [&](int k) { return static_cast<uint32_t>(p[k] * p[3] / 255); };
    return 0xFF000000u | channel(2) << 16 | channel(1) << 8 | channel(0);
}

// The screen pixel whose centre samples nearest the middle of texel `t` (relative to the
// glyph) along one axis of a glyph quad drawn from `left` at scale `scale`: the quad and its
// texels both grow by the font's half-texel inset, so n + 2 border texels and the inset span
// n x scale + 1 pixels.
int PixelFor(float left, int n, float scale, int t)
{
    int best = 0;
    float bestDistance = 1e9f;
    for (int p = 0; p < 128; ++p) {
        const float u = -1.5f + (static_cast<float>(p) + 0.5f - left) * static_cast<float>(n + 1) /
                                    (static_cast<float>(n) * scale + 1);
        const float d = std::fabs(u - (static_cast<float>(t) + 0.5f));
        if (d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    EXPECT_LT(bestDistance, 0.3f);
    return best;
}

Bytes TextGame(const std::vector<std::pair<int, int>>& texels)
{
    GameDataWriter w;
    w.header().majorVersion = 1;
    ObjectDef o;
    o.name = "obj_writer";
    std::string step = Call("draw_clear", {PushInt(0)}) + Call("draw_set_colour", {PushInt(0xFFFFFF)}) +
                       SayCall("sw", "string_width", {PushText("Hello")}) +
                       SayCall("sh", "string_height", {PushText("Hello")}) +
                       SayCall("swe", "string_width_ext", {PushText("aa bb cc"), PushInt(-1), PushInt(40)}) +
                       SayCall("she", "string_height_ext", {PushText("aa bb cc"), PushInt(-1), PushInt(40)}) +
                       // Without layers '#' breaks a line.
                       SayCall("hash", "string_height", {PushText("a#b")}) +
                       Call("draw_set_font", {PushInt(3)}) + SayCall("font", "draw_get_font", {}) +
                       Call("draw_set_halign", {PushInt(2)}) + SayCall("halign", "draw_get_halign", {}) +
                       Call("draw_set_valign", {PushInt(7)}) + SayCall("valign", "draw_get_valign", {}) +
                       Call("draw_set_halign", {PushInt(0)}) +
                       // Scale 1: screen (10 + i, 10 + j) shows texel (i, j) of 'H'.
                       Call("draw_text", {PushInt(10), PushInt(10), PushText("H")}) +
                       // Scale 2 from (40, 10): the quad starts at (37.5, 7.5).
                       Call("draw_text_transformed",
                            {PushInt(40), PushInt(10), PushText("H"), PushInt(2), PushInt(2), PushInt(0)});
    for (size_t k = 0; k < texels.size(); ++k) {
        const auto [i, j] = texels[k];
        step += SayPixel("px" + std::to_string(k), 10 + i, 10 + j);
        step += SayPixel("tx" + std::to_string(k), PixelFor(37.5f, 10, 2, i), PixelFor(7.5f, 14, 2, j));
    }
    step += SayPixel("outside", 80, 60) + Call("game_end");
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_writer_Step_0", step + End())}};
    w.AddObject(o);
    RoomDef room;
    RoomInstanceDef inst;
    inst.object = 0;
    inst.id = 100001;
    room.instances = {inst};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(TextGameTest, AStepMeasuresAndDrawsTextAndReadsItsPixelsBack)
{
    // Texels of 'H' across its cell: corners, its middle row and its edges.
    const std::vector<std::pair<int, int>> texels = {{1, 1}, {2, 5}, {3, 6}, {6, 5}, {4, 2}, {0, 0}, {2, 10}};
    std::vector<std::string> prefixes = {"sw ", "sh ", "swe ", "she ", "hash ", "font ", "halign ", "valign "};
    std::vector<std::string> want = {"sw 40",   "sh 12",     "swe 40",    "she 24",
                                     "hash 24", "font -1",   "halign 2",  "valign 0"};
    int lit = 0;
    for (size_t k = 0; k < texels.size(); ++k) {
        const uint32_t texel = DebugTexelOverBlack('H', texels[k].first, texels[k].second);
        lit += texel != 0xFF000000u;
        for (const char* form : {"px", "tx"}) {
            prefixes.push_back(form + std::to_string(k) + " ");
            want.push_back(form + std::to_string(k) + " " + std::to_string(texel));
        }
    }
    ASSERT_GT(lit, 1);  // the samples see the glyph, not only its background
    prefixes.push_back("outside ");
    want.push_back("outside " + std::to_string(0xFF000000u));
    EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, TextGame(texels), prefixes, EngineRunOptions{.errorConsoleApart = true});
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
