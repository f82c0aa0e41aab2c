// End to end: the engine binary runs a written game whose step measures and draws text and
// prints the pixels it reads back: first with the built-in "debug" font (8-pixel advances,
// 12-pixel lines), whose pixels the test reads from the embedded image table; then with a font
// of its FONT chunk on a texture page, and with DejaVu Sans added from a font folder, whose
// glyph coverage the test renders itself through the same font table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "assets/font.h"
#include "core/embedded_images.h"
#include "support/corpus.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class TextGameTest : public EngineGameTest {
protected:
    TextGameTest() : EngineGameTest("/tmp/pw_text_game_XXXXXX") {}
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

// The game of `w` with one room holding one instance whose step runs `step`.
Bytes WithStepObject(GameDataWriter& w, const std::string& step)
{
    ObjectDef o;
    o.name = "obj_writer";
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_writer_Step_0", step + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

// With the built-in "debug" font: measures, the text state, and texels of 'H' (`texels`) drawn
// at scale 1 and 2.
std::string DebugFontStep(const std::vector<std::pair<int, int>>& texels)
{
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
    return step + SayPixel("outside", 80, 60);
}

// Texels of 'H' across its cell: corners, its middle row and its edges.
const std::vector<std::pair<int, int>> kDebugTexels = {{1, 1}, {2, 5}, {3, 6}, {6, 5}, {4, 2}, {0, 0}, {2, 10}};

// The lines DebugFontStep prints, after their prefixes.
void ExpectDebugFontLines(std::vector<std::string>& prefixes, std::vector<std::string>& want)
{
    const std::vector<std::pair<int, int>>& texels = kDebugTexels;
    prefixes.insert(prefixes.end(), {"sw ", "sh ", "swe ", "she ", "hash ", "font ", "halign ", "valign "});
    want.insert(want.end(), {"sw 40", "sh 12", "swe 40", "she 24", "hash 24", "font -1", "halign 2", "valign 0"});
    int lit = 0;
    for (size_t k = 0; k < texels.size(); ++k) {
        const uint32_t texel = DebugTexelOverBlack('H', texels[k].first, texels[k].second);
        lit += texel != 0xFF000000u;
        for (const char* form : {"px", "tx"}) {
            prefixes.push_back(form + std::to_string(k) + " ");
            want.push_back(form + std::to_string(k) + " " + std::to_string(texel));
        }
    }
    EXPECT_GT(lit, 1);  // the samples see the glyph, not only its background
    prefixes.push_back("outside ");
    want.push_back("outside " + std::to_string(0xFF000000u));
}

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// A pixel the game prints and the value it must have.
struct Sample {
    std::string label;
    int x, y;
    uint32_t want;
};

// What the test's own font table makes of DejaVu Sans at size 14 without anti-aliasing.
struct FaceFacts {
    int advanceA = 0, kerningV = 0;
    std::vector<Sample> samples;  // pixels of an 'A' drawn at (10, 40)
};

FaceFacts DejaVuFacts()
{
    FaceFacts facts;
    const FontTextureHooks savedHooks = g_FontTextureHooks;
    const bool savedAntialias = g_FontAddAntialias;
    g_FontTextureHooks = {};  // the cache keeps its pixels in memory
    g_FontAddAntialias = false;
    Font_ForgetSystemFontIndex();
    Font_Init();
    const int index = Font_AddFreeType("DejaVuSans", 14, false, false, 32, 127);
    CFontPW* font = Font_Get(index);
    const FontGlyph* v = font ? font->FindGlyph('V') : nullptr;
    const FontGlyph* a = font ? font->FindGlyph('A') : nullptr;
    uint32_t* pixels = font ? font->cache.Pixels() : nullptr;
    EXPECT_TRUE(v && a && pixels);
    if (v && a && pixels) {
        facts.advanceA = a->advance;
        facts.kerningV = v->kerningCount;
        // Screen (10 + offset + i, 40 + j) shows texel (i, j) of the glyph's slot: the first
        // lit texel of the middle row, the texel left of it and the last lit texel.
        const int j = a->h - 3;
        std::vector<int> lit;
        for (int i = 0; i < a->w; ++i)
            if (pixels[static_cast<size_t>(a->y + j) * font->cache.pitch + static_cast<size_t>(a->x + i)] >> 24) lit.push_back(i);
        EXPECT_GE(lit.size(), 2u);
        if (lit.size() >= 2 && lit.front() > 0) {
            const int x0 = 10 + a->offset, y = 40 + j;
            facts.samples = {{"ftlit0", x0 + lit.front(), y, kWhite},
                             {"ftclear", x0 + lit.front() - 1, y, kBlack},
                             {"ftlit1", x0 + lit.back(), y, kWhite}};
        }
    }
    Font_FreeAll();
    Font_ForgetSystemFontIndex();
    g_FontAddAntialias = savedAntialias;
    g_FontTextureHooks = savedHooks;
    return facts;
}

// A member chain of the struct in `var` (info.glyphs.A.shift: {"glyphs", "A", "shift"}).
std::string PushMembers(const std::string& var, const std::vector<std::string>& names)
{
    std::string out = PushVar(var);
    for (const std::string& n : names) out += PushVar("stacktop." + n);
    return out;
}

// Font 0 of the FONT chunk: 'A' a solid red 6 x 8 block, 'B' a solid green one kerned by -3
// after 'A' and drawn one pixel right of its pen. The step draws with it, then adds DejaVu
// Sans, describes it, draws an 'A' with it and deletes it.
std::string FontChunkStep(GameDataWriter& w, const std::vector<Sample>& samples)
{
    FontDef font;
    font.name = "fnt_blocks";
    font.face = "Blocks";
    font.page = PageEntryDef{0, 0, 32, 16, 0, 0, 32, 16, 32, 16, 0, {}};
    FontGlyphDef a;
    a.ch = 'A', a.x = 1, a.y = 1, a.w = 6, a.h = 8, a.advance = 8, a.offset = 0;
    FontGlyphDef b = a;
    b.ch = 'B', b.x = 9, b.offset = 1, b.kerning = {{'A', -3}};
    font.glyphs = {a, b};
    w.AddFont(font);
    std::vector<uint32_t> texels(32 * 16, 0);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 7; ++x) {
            texels[static_cast<size_t>(y * 32 + x)] = kRed;
            texels[static_cast<size_t>(y * 32 + x + 8)] = kGreen;
        }
    AddTexturePageEntries(w, {{0, 0, 32, 16, 0, 0, 32, 16, 32, 16, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(32, 16, texels)}});
    auto info = [](const std::string& label, const std::vector<std::string>& names) {
        return SayWith(label + " ", PushMembers("local.info", names));
    };
    std::string step =
        Call("draw_clear", {PushInt(0)}) + Call("draw_set_colour", {PushInt(0xFFFFFF)}) +
        Call("draw_set_font", {PushInt(0)}) + SayCall("font", "draw_get_font", {}) +
        SayCall("sw", "string_width", {PushText("AB")}) + SayCall("sh", "string_height", {PushText("AB")}) +
        // 'A' over x 10..15, 'B' over 16..21 (pen 10 + 8 - 3, offset 1), rows 10..17.
        Call("draw_text", {PushInt(10), PushInt(10), PushText("AB")}) +
        // Doubled from (40, 30): 'A' over x 40..51, rows 30..45.
        Call("draw_text_transformed", {PushInt(40), PushInt(30), PushText("A"), PushInt(2), PushInt(2), PushInt(0)});
    for (const Sample& s : samples)
        if (s.label.rfind("ft", 0) != 0) step += SayPixel(s.label, s.x, s.y);
    step += Call("font_add_enable_aa", {PushInt(0)}) +
            CallValue("font_add", {PushText("DejaVuSans"), PushInt(14), PushInt(0), PushInt(0), PushInt(32),
                                   PushInt(127)}) +
            "pop.v.v local.f\n" + SayWith("added ", PushVar("local.f")) +
            CallValue("font_get_info", {PushVar("local.f")}) + "pop.v.v local.info\n" + info("name", {"name"}) +
            info("size", {"size"}) + info("bold", {"bold"}) + info("italic", {"italic"}) +
            info("sprite", {"spriteIndex"}) + info("shift", {"glyphs", "A", "shift"}) +
            SayWith("kerning ", PushMembers("local.info", {"glyphs", "V", "kerning"}) + "call.i array_length 1\n") +
            Call("draw_clear", {PushInt(0)}) + Call("draw_set_font", {PushVar("local.f")}) +
            Call("draw_text", {PushInt(10), PushInt(40), PushText("A")});
    for (const Sample& s : samples)
        if (s.label.rfind("ft", 0) == 0) step += SayPixel(s.label, s.x, s.y);
    step += SayCall("exists", "font_exists", {PushVar("local.f")}) +
            SayCall("deleted", "font_delete", {PushVar("local.f")}) +
            SayCall("gone", "font_exists", {PushVar("local.f")}) + SayCall("kept", "font_exists", {PushInt(0)});
    return step;
}

// One game, one run of the binary: the "debug" font first, then the game's own and the added one.
TEST_F(TextGameTest, StepsMeasureDrawAndDescribeFontsAndReadTheirPixelsBack)
{
    fs::create_directories(dir / "xdg/fonts");
    fs::copy_file(CorpusPath("dejavu/DejaVuSans.ttf"), dir / "xdg/fonts/DejaVuSans.ttf");
    FaceFacts face = DejaVuFacts();
    ASSERT_EQ(face.samples.size(), 3u);
    ASSERT_GT(face.kerningV, 0);  // "AV" and its kin
    std::vector<Sample> samples = {
        {"a", 12, 13, kRed},      {"aedge", 15, 17, kRed},    {"b", 16, 13, kGreen},  // kerned against 'A'
        {"bend", 21, 10, kGreen}, {"past", 22, 13, kBlack},   {"below", 12, 18, kBlack},
        {"big", 46, 36, kRed},    {"bigpast", 54, 36, kBlack},
    };
    samples.insert(samples.end(), face.samples.begin(), face.samples.end());
    std::vector<std::string> prefixes, want;
    ExpectDebugFontLines(prefixes, want);
    prefixes.insert(prefixes.end(), {"added ", "name ", "size ", "bold ", "italic ", "sprite ", "shift ",
                                     "kerning ", "exists ", "deleted ", "gone ", "kept "});
    want.insert(want.end(), {"font 0", "sw 16", "sh 8"});  // measured without kerning
    for (const Sample& s : samples) prefixes.push_back(s.label + " ");
    for (const Sample& s : samples)
        if (s.label.rfind("ft", 0) != 0) want.push_back(s.label + " " + std::to_string(s.want));
    const std::vector<std::string> about = {"added 1",  "name DejaVuSans", "size 14", "bold 0", "italic 0",
                                            "sprite -1", "shift " + std::to_string(face.advanceA),
                                            "kerning " + std::to_string(2 * face.kerningV)};
    want.insert(want.end(), about.begin(), about.end());
    for (const Sample& s : samples)
        if (s.label.rfind("ft", 0) == 0) want.push_back(s.label + " " + std::to_string(s.want));
    want.insert(want.end(), {"exists 1", "deleted 1", "gone 0", "kept 1"});
    GameDataWriter w;
    w.header().majorVersion = 1;
    w.header().version = 17;
    const std::string step = DebugFontStep(kDebugTexels) + FontChunkStep(w, samples) + Call("game_end");
    EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, WithStepObject(w, step), prefixes, EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
