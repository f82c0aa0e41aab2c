// Text drawing as the recording null device receives it: glyph quads (corners, texels, vertex
// order, colours, corner ids, kerning), the gradient and turned forms, alignment, separation,
// measures and the text state. The font is a hand-laid bitmap font on a 64 x 64 texture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/font.h"
#include "assets/page_entry.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "core/embedded_images.h"
#include "core/memory_manager.h"
#include "gfx/colour.h"
#include "gfx/colour_hsv.h"
#include "gfx/font_draw.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/graphics_builtins.h"
#include "gfx/text_builtins.h"
#include "gfx/text_draw.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/js_object.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/value.h"
#include "text_font_fixture.h"
#include "world/run_state.h"

namespace {

NullGpuControl* g_control = nullptr;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

struct V {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// A glyph quad's four corners (top-left, top-right, bottom-right, bottom-left) as drawn.
struct Quad {
    float x[4], y[4];
    float u0, v0, u1, v1;
    uint32_t c[4];
};

std::vector<uint32_t> Codes(const char* text)
{
    std::vector<uint32_t> out;
    for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
    out.push_back(0);
    return out;
}

// The default font made on first need takes its page from the embedded font image, put on
// the texture registry while the object lives.
struct DefaultFontTextures {
    AssetTextureHooks saved = g_AssetTextureHooks;
    bool ready = false;
    DefaultFontTextures()
    {
        size_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
        ready = table && EmbeddedImages_Init(table, size);
        g_AssetTextureHooks.createFromPixels = [](int w, int h, const uint32_t* pixels) {
            return Texture_CreateFromPixels(w, h, pixels, w * h * 4);
        };
    }
    ~DefaultFontTextures() { g_AssetTextureHooks = saved; }
    DefaultFontTextures(const DefaultFontTextures&) = delete;
    DefaultFontTextures& operator=(const DefaultFontTextures&) = delete;
};

class TextDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_InitDevice(64, 64, 0));
        ASSERT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_SetViewport(0, 0, 64, 64);
        std::vector<uint32_t> p(64 * 64, 0xFFFFFFFFu);
        texture = Texture_CreateFromPixels(64, 64, p.data(), static_cast<int>(p.size() * 4));
        ASSERT_GE(texture, 0);
        spec.page = {8, 4, 48, 24, 0, 0, 48, 24, 48, 24, static_cast<int16_t>(texture)};
        spec.glyphs = {
            {32, 30, 2, 2, 7, 4, 0, {}},
            {'A', 1, 2, 5, 7, 6, 1, {}},
            {'M', 20, 2, 6, 8, 7, 0, {}},
            {'V', 10, 2, 5, 10, 6, 0, {{'A', -2}}},
        };
        Load();
        // The batch's staging memory grows as draws need it, breaking a batch when it does:
        // grown once here, each later drawing of a test is one batch.
        FontPW_Draw(*font, 0, 0, Codes(std::string(64, 'A').c_str()).data(), 0, 1);
        Drawn();
    }
    void TearDown() override
    {
        g_CornerIdEnabled = false;
        GR_Text_Shutdown();
        Font_FreeAll();
        GR_D3D_EndScene();
        Texture_FreeAll();
        GR_D3D_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
    }
    void Load()
    {
        std::string error;
        ASSERT_TRUE(image.Load(spec, &error)) << error;
        font = Font_Get(0);
        ASSERT_NE(font, nullptr);
    }
    std::vector<Quad> Drawn()
    {
        GR_D3D_FlushVertices();
        std::vector<V> v(control.lastDrawBytes.size() / sizeof(V));
        if (!v.empty()) std::memcpy(v.data(), control.lastDrawBytes.data(), v.size() * sizeof(V));
        control.lastDrawBytes.clear();
        std::vector<Quad> out;
        EXPECT_EQ(v.size() % 6, 0u);
        for (size_t i = 0; i + 6 <= v.size(); i += 6) {
            // Two triangles: top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
            EXPECT_EQ(std::memcmp(&v[i + 2], &v[i + 3], sizeof(V)), 0);
            EXPECT_EQ(std::memcmp(&v[i], &v[i + 5], sizeof(V)), 0);
            const int corner[4] = {0, 1, 2, 4};
            Quad q{};
            for (int k = 0; k < 4; ++k) {
                q.x[k] = v[i + corner[k]].x;
                q.y[k] = v[i + corner[k]].y;
                q.c[k] = v[i + corner[k]].colour;
            }
            q.u0 = v[i].u;
            q.v0 = v[i].v;
            q.u1 = v[i + 2].u;
            q.v1 = v[i + 2].v;
            out.push_back(q);
        }
        return out;
    }
    static void ExpectBox(const Quad& q, float left, float top, float right, float bottom, const std::string& what)
    {
        const float x[4] = {left, right, right, left}, y[4] = {top, top, bottom, bottom};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(q.x[k], x[k], 1e-3) << what << " corner " << k;
            EXPECT_NEAR(q.y[k], y[k], 1e-3) << what << " corner " << k;
        }
    }

    NullGpuControl control;
    int texture = -1;
    pwtest::FontSpec spec;
    pwtest::FontImage image;
    CFontPW* font = nullptr;
};

TEST_F(TextDrawTest, GlyphQuadsTakeCornersTexelsKerningAndScale)
{
    struct Case {
        const char* what;
        float xscale, yscale;
        int ascenderOffset;
        const char* text;
        float boxes[2][4];  // left, top, right, bottom of the quads drawn
    } cases[] = {
        // 'A' at pen 10 with offset 1; 'V' after 'A' is kerned by -2.
        {"plain", 1, 1, 0, "AV", {{10, 19, 17, 28}, {13, 19, 20, 31}}},
        {"scaled and raised", 2, 1, 1, "AV", {{11, 18, 25, 27}, {17, 18, 31, 30}}},
        // A character without a glyph (and no fallback) is skipped and forgets the kerning.
        {"missing", 1, 1, 0, "AxV", {{10, 19, 17, 28}, {15, 19, 22, 31}}},
    };
    for (const Case& c : cases) {
        spec.xscale = c.xscale;
        spec.yscale = c.yscale;
        spec.ascenderOffset = c.ascenderOffset;
        Load();
        ASSERT_TRUE(FontPW_Draw(*font, 10, 20, Codes(c.text).data(), 0x0000FF, 0.5f)) << c.what;
        const std::vector<Quad> q = Drawn();
        ASSERT_EQ(q.size(), 2u) << c.what;
        for (int i = 0; i < 2; ++i) {
            ExpectBox(q[i], c.boxes[i][0], c.boxes[i][1], c.boxes[i][2], c.boxes[i][3], c.what);
            for (uint32_t colour : q[i].c) EXPECT_EQ(colour, 0x7F0000FFu) << c.what;
        }
        // Texels: the glyph rectangle on the page, grown by one texel on every side.
        EXPECT_FLOAT_EQ(q[0].u0, 8 / 64.0f);
        EXPECT_FLOAT_EQ(q[0].v0, 5 / 64.0f);
        EXPECT_FLOAT_EQ(q[0].u1, 15 / 64.0f);
        EXPECT_FLOAT_EQ(q[0].v1, 14 / 64.0f);
        EXPECT_FLOAT_EQ(q[1].u0, 17 / 64.0f);
        EXPECT_FLOAT_EQ(q[1].v1, 17 / 64.0f);
    }
}

TEST_F(TextDrawTest, InsetGrowsQuadsAndTexelsAndCornerIdsMarkColours)
{
    font->texelInset = 0.5f;
    g_CornerIdEnabled = true;
    ASSERT_TRUE(FontPW_Draw(*font, 10, 20, Codes("A").data(), 0x102030, 2.0f));
    const std::vector<Quad> q = Drawn();
    ASSERT_EQ(q.size(), 1u);
    ExpectBox(q[0], 9.5f, 18.5f, 17.5f, 28.5f, "inset");
    EXPECT_FLOAT_EQ(q[0].u0, 7.5f / 64);
    EXPECT_FLOAT_EQ(q[0].u1, 15.5f / 64);
    // Alpha above 1 is held at 255; the corner number sits in the low bits of red and blue.
    EXPECT_EQ(q[0].c[0], 0xFF102030u);
    EXPECT_EQ(q[0].c[1], 0xFF102031u);
    EXPECT_EQ(q[0].c[2], 0xFF112030u);
    EXPECT_EQ(q[0].c[3], 0xFF112031u);
}

TEST_F(TextDrawTest, AlphaBytesAreTruncatedAndHeld)
{
    struct Case {
        float alpha;
        uint32_t byte;
    } cases[] = {{0.5f, 127}, {1.0f, 255}, {1.5f, 255}, {-0.2f, 0}, {0.999f, 254}, {128 / 255.0f, 128}};
    for (const Case& c : cases) EXPECT_EQ(Text_AlphaByte(c.alpha), c.byte) << c.alpha;
}

TEST_F(TextDrawTest, TurnedGlyphsTakeTheUprightPathBelowTheThreshold)
{
    struct Case {
        const char* what;
        float angle;
        float x[4], y[4];
    } cases[] = {
        // Upright: the one-pixel border is scaled too (x scale 2, y scale 3).
        {"0.0005 degrees", 0.0005f, {10, 24, 24, 10}, {17, 17, 44, 44}},
        // A quarter turn: the top edge runs up the screen, the left edge to the right.
        {"90 degrees", 90, {9, 9, 36, 36}, {17, 3, 3, 17}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(FontPW_DrawTransformed(*font, 10, 20, Codes("A").data(), 2, 3, c.angle, 0xFFFFFF, 1)) << c.what;
        const std::vector<Quad> q = Drawn();
        ASSERT_EQ(q.size(), 1u) << c.what;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(q[0].x[k], c.x[k], 1e-3) << c.what << " " << k;
            EXPECT_NEAR(q[0].y[k], c.y[k], 1e-3) << c.what << " " << k;
        }
    }
    // The pen moves along the turned baseline: the second glyph sits 12 pixels up.
    ASSERT_TRUE(FontPW_DrawTransformed(*font, 10, 20, Codes("AA").data(), 2, 3, 90, 0xFFFFFF, 1));
    const std::vector<Quad> q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[1].y[0], 17 - 12, 1e-3);
    EXPECT_NEAR(q[1].x[0], 9, 1e-3);
}

TEST_F(TextDrawTest, GradientColoursFollowTheAdvanceAcrossTheLine)
{
    // "AA" is 12 wide: the first glyph spans 0..0.5 of the gradient, the second 0.5..1.
    ASSERT_TRUE(FontPW_DrawColour(*font, 10, 20, Codes("AA").data(), 0x0000FF, 0xFF0000, 0x00FF00, 0x000000, 1));
    const std::vector<Quad> q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    const uint32_t mixTop = 0xFF000000u | static_cast<uint32_t>(Colour_Merge(0x0000FF, 0xFF0000, 0.5f));
    const uint32_t mixBottom = 0xFF000000u | static_cast<uint32_t>(Colour_Merge(0x000000, 0x00FF00, 0.5f));
    const uint32_t want[2][4] = {{0xFF0000FFu, mixTop, mixBottom, 0xFF000000u},
                                 {mixTop, 0xFFFF0000u, 0xFF00FF00u, mixBottom}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(q[i].c[k], want[i][k]) << i << " " << k;
    // Placed through the general part draw: the glyph rectangle grown by one at pen - 1.
    ExpectBox(q[0], 10, 19, 17, 28, "gradient");
}

TEST_F(TextDrawTest, AlignmentAndSeparationPlaceLines)
{
    ASSERT_EQ(GR_Text_GetFont(), -1);
    GR_Text_SetFont(0);
    ASSERT_EQ(GR_Text_GetFont(), 0);
    struct Case {
        const char* what;
        int halign, valign, separation;
        const char* text;
        float lefts[2], tops[2];
    } cases[] = {
        // A line 7 wide centred moves left by 3 (integer halving).
        {"centre", 1, 0, -1, "M", {6, 0}, {19, 0}},
        {"right", 2, 0, -1, "M", {2, 0}, {19, 0}},
        // Separation -1 is the line height (10, the tallest glyph).
        {"two lines", 0, 0, -1, "M\nM", {9, 9}, {19, 29}},
        {"middle", 0, 1, -1, "M\nM", {9, 9}, {9, 19}},
        {"bottom", 0, 2, 5, "M\nM", {9, 9}, {9, 14}},
    };
    for (const Case& c : cases) {
        GR_Text_SetHAlign(c.halign);
        GR_Text_SetVAlign(c.valign);
        GR_Text_Draw(10, 20, c.text, c.separation, -1);
        const std::vector<Quad> q = Drawn();
        const size_t lines = std::strchr(c.text, '\n') ? 2 : 1;
        ASSERT_EQ(q.size(), lines) << c.what;
        for (size_t i = 0; i < lines; ++i) {
            EXPECT_NEAR(q[i].x[0], c.lefts[i], 1e-3) << c.what << " " << i;
            EXPECT_NEAR(q[i].y[0], c.tops[i], 1e-3) << c.what << " " << i;
        }
    }
}

TEST_F(TextDrawTest, TurnedTextStepsLinesAlongTheTurnedDownVector)
{
    GR_Text_SetFont(0);
    // A quarter turn: one line down is (separation, 0) scaled by the y scale.
    GR_Text_DrawTransformed(10, 20, "M\nM", 4, -1, 1, 2, 90);
    const std::vector<Quad> q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[1].x[0] - q[0].x[0], 8, 1e-3);
    EXPECT_NEAR(q[1].y[0] - q[0].y[0], 0, 1e-3);
    // Right alignment moves the start back along the baseline by the scaled width.
    GR_Text_SetHAlign(2);
    GR_Text_DrawTransformed(10, 20, "M", -1, -1, 2, 1, 90);
    const std::vector<Quad> r = Drawn();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].y[0], 20 + 14 - 1, 1e-3);
}

TEST_F(TextDrawTest, UnableToFitDrawsTheLinesBefore)
{
    GR_Text_SetFont(0);
    ConsoleCapture debug(g_DebugConsole);
    GR_Text_Draw(10, 20, "A\nMM", -1, 6);
    EXPECT_EQ(Drawn().size(), 1u);
    EXPECT_NE(debug.Text().find("unable to fit"), std::string::npos);
}

TEST_F(TextDrawTest, MeasuresAndTheHeightOfM)
{
    GR_Text_SetFont(0);
    struct Case {
        const char* text;
        int separation, width, wantWidth, wantHeight;
    } cases[] = {
        {"AV\nM", -1, -1, 12, 20},
        {"A\nA\nA", 3, -1, 6, 16},
        {"", -1, -1, 0, 0},
        {"AA AA", -1, 13, 12, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GR_Text_GetWidth(c.text, c.separation, c.width), c.wantWidth) << c.text;
        EXPECT_EQ(GR_Text_GetHeight(c.text, c.separation, c.width), c.wantHeight) << c.text;
    }
    // "string_height_ext" with separation -1 steps by the glyph "M" (8), not the line height (10).
    int rows = 0;
    const GraphicsBuiltinRow* table = Graphics_BuiltinTable(&rows);
    ASSERT_TRUE(TextBuiltins_Provide());
    auto call = [&](const char* name, std::vector<RValue> args) {
        for (int i = 0; i < rows; ++i) {
            if (std::strcmp(table[i].name, name) != 0) continue;
            RValue result;
            RValue_SetUndefined(&result);
            Graphics_RowCallback(i)(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
            for (RValue& a : args) RValue_Free(&a);
            return RValue_ToReal(&result);
        }
        ADD_FAILURE() << name;
        return -1.0;
    };
    auto str = [](const char* s) {
        RValue v;
        RValue_SetUndefined(&v);
        RValue_SetString(&v, s);
        return v;
    };
    auto real = [](double d) {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    };
    EXPECT_EQ(call("string_height_ext", {str("A\nA"), real(-1), real(-1)}), 18);
    EXPECT_EQ(call("string_height", {str("A\nA")}), 20);
    EXPECT_EQ(call("string_width_ext", {str("AV\nM"), real(-1), real(-1)}), 12);
    Graphics_ClearProvidedBuiltins();
}

TEST_F(TextDrawTest, StateKeepsValidValuesAndResets)
{
    GR_Text_SetFont(7);  // no such font
    EXPECT_EQ(GR_Text_GetFont(), -1);
    GR_Text_SetHAlign(3);
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    GR_Text_SetVAlign(-1);
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
    GR_Text_SetFont(0);
    GR_Text_SetHAlign(2);
    GR_Text_SetVAlign(1);
    g_DrawColour = 0x80123456u;
    g_DrawAlpha = 128;
    GR_Text_Reset();
    EXPECT_EQ(GR_Text_GetFont(), -1);
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
    EXPECT_EQ(g_DrawColour, 0xFF000000u);
    EXPECT_EQ(g_DrawAlpha, 255u);
    // A deleted font gives way to the default font, made on first need.
    DefaultFontTextures textures;
    ASSERT_TRUE(textures.ready);
    GR_Text_SetFont(0);
    ASSERT_TRUE(Font_Delete(0));
    CFontPW* active = GR_Text_ActiveFont();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->faceName, "debug");
}

TEST_F(TextDrawTest, LaidOutLinesAdvanceByLetterSpacingAndWordGap)
{
    // Top at y + (line height - ascender - ascender offset); each glyph then letter spacing,
    // and a space the word gap as well.
    spec.ascender = 4;
    Load();
    ASSERT_TRUE(FontPW_DrawLayoutLine(*font, 10, 20, Codes("A A").data(), 0xFFFFFF, 1, 1, 3));
    const std::vector<Quad> q = Drawn();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_NEAR(q[0].x[0], 10, 1e-3);
    EXPECT_NEAR(q[0].y[0], 25, 1e-3);
    EXPECT_NEAR(q[1].x[0], 16, 1e-3);  // the space: pen 17, offset 0
    EXPECT_NEAR(q[2].x[0], 25, 1e-3);  // pen 17 + 4 + 1 + 3
    // The box layout through the selected font: one line per paragraph, count - 1 back.
    GR_Text_SetFont(0);
    GR_Text_SelectFont();
    TextLines lines;
    float widest = 0, height = 0;
    GR_Text_LayoutLines("A\nAA", &lines, 100, 100, 2, true, 0, 0, 0, &widest, &height);
    EXPECT_EQ(widest, 12);
    EXPECT_EQ(GR_Text_DrawLayout(0, 0, &lines, 0, 0, 0), 1);
    const std::vector<Quad> r = Drawn();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0].x[0], 94, 1e-3);  // right-aligned in the 100-wide box
    GR_Text_FreeLines(&lines);
}

// A text row's result for these arguments (the caller frees it).
RValue CallRow(const char* name, std::vector<RValue> args)
{
    int rows = 0;
    const GraphicsBuiltinRow* table = Graphics_BuiltinTable(&rows);
    RValue result;
    RValue_SetUndefined(&result);
    for (int i = 0; i < rows; ++i)
        if (std::strcmp(table[i].name, name) == 0 && Graphics_RowCallback(i))
            Graphics_RowCallback(i)(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

// A member of a struct value (unset when missing), and a value read as a real (NaN otherwise).
RValue Member(RValue& obj, const char* name)
{
    RValue out;
    RValue_SetUndefined(&out);
    if (obj.kind == VALUE_OBJECT) JS_Get(obj.pObj, &out, name);
    return out;
}
double RealOf(RValue v) { return v.kind == VALUE_REAL ? v.val : std::nan(""); }

TEST_F(TextDrawTest, FontInformationListsSettingsGlyphsAndKerning)
{
    ASSERT_TRUE(TextBuiltins_Provide());
    RValue info = CallRow("font_get_info", {Real(0)});
    ASSERT_EQ(info.kind, VALUE_OBJECT);
    EXPECT_EQ(RealOf(Member(info, "size")), 10);
    EXPECT_EQ(RealOf(Member(info, "spriteIndex")), -1);
    EXPECT_EQ(RealOf(Member(info, "texture")), texture);
    RValue name = Member(info, "name");
    EXPECT_STREQ(RValue_StringText(&name), "Test Face");
    RValue glyphs = Member(info, "glyphs");
    RValue a = Member(glyphs, "A");
    // Places on the texture: the page origin (8, 4) added.
    EXPECT_EQ(RealOf(Member(a, "x")), 9);
    EXPECT_EQ(RealOf(Member(a, "y")), 6);
    EXPECT_EQ(RealOf(Member(a, "shift")), 6);
    RValue none = Member(a, "kerning");
    EXPECT_TRUE(JS_IsUnsetOrUndefined(&none));
    RValue v = Member(glyphs, "V");
    RValue kerning = Member(v, "kerning");
    RValue element;
    RValue_SetUndefined(&element);
    ASSERT_TRUE(RValue_GetIndexed(&element, &kerning, nullptr, 0, false, false));
    EXPECT_EQ(RealOf(element), 'A');
    ASSERT_TRUE(RValue_GetIndexed(&element, &kerning, nullptr, 1, false, false));
    EXPECT_EQ(RealOf(element), -2);
    RValue_Free(&info);
    RValue missing = CallRow("font_get_info", {Real(5)});
    EXPECT_EQ(missing.kind, VALUE_UNDEFINED);
    RValue cached = CallRow("font_cache_glyph", {Real(0), Real('M')});
    EXPECT_EQ(RealOf(Member(cached, "x")), 28);
    EXPECT_EQ(RealOf(Member(cached, "y")), 6);
    RValue_Free(&cached);
    // A character the font lacks, without the fallback glyph: undefined.
    RValue lacking = CallRow("font_cache_glyph", {Real(0), Real('x')});
    EXPECT_EQ(lacking.kind, VALUE_UNDEFINED);
    Graphics_ClearProvidedBuiltins();
}

RValue Text(const char* text)
{
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
}

// The error a call raises ("" for none).
template <class Fn>
std::string ErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const TWPWLException& e) {
        return e.message;
    }
    return "";
}

TEST_F(TextDrawTest, DrawBuiltinsShowOtherValuesAsTheirText)
{
    // A glyph for every printable character, one texel each at x = its code: the quads drawn
    // spell the text out through their left texel.
    spec.glyphs.clear();
    for (uint16_t ch = 32; ch < 127; ++ch) spec.glyphs.push_back({ch, static_cast<int16_t>(ch), 0, 1, 1, 1, 0, {}});
    Load();
    GR_Text_SetFont(0);
    ASSERT_TRUE(TextBuiltins_Provide());
    auto spelled = [&] {
        std::string out;
        for (const Quad& q : Drawn()) out += static_cast<char>(std::lround(q.u0 * 64 - 8 + 1));
        return out;
    };
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RValue array;
    RValue_SetUndefined(&array);
    ASSERT_NE(Array_MakeNew(&array, nullptr), nullptr);
    RValue element = Real(1);
    RValue_SetIndexed(&array, &element, nullptr, 0);
    element = Text("A");
    RValue_SetIndexed(&array, &element, nullptr, 1);
    RValue_Free(&element);
    RValue flag;
    RValue_SetUndefined(&flag);
    flag.kind = VALUE_BOOL;
    flag.val = 1;
    RValue wide;
    RValue_SetUndefined(&wide);
    wide.kind = VALUE_INT64;
    wide.v64 = 9000000000LL;
    struct Case {
        const char* what;
        RValue value;
        const char* want;
    } cases[] = {
        {"whole number", Real(42), "42"},
        {"fraction", Real(2.5), "2.50"},
        {"third", Real(1.0 / 3), "0.33"},
        {"negative", Real(-7), "-7"},
        {"undefined", undefined, "undefined"},
        {"array", array, "[ 1,\"A\" ]"},
        {"bool", flag, "1"},
        {"int64", wide, "9000000000"},
    };
    for (Case& c : cases) {
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_CopyConstruct(&copy, &c.value);
        RValue r = CallRow("draw_text", {Real(0), Real(0), copy});
        RValue_Free(&r);
        EXPECT_EQ(spelled(), c.want) << c.what;
    }
    // Every draw form takes its text argument the same way.
    struct Form {
        const char* name;
        int argc;
        bool ext;  // separation and width follow the text
    } forms[] = {{"draw_text_ext", 5, true},
                 {"draw_text_transformed", 6, false},
                 {"draw_text_colour", 8, false},
                 {"draw_text_ext_transformed", 8, true},
                 {"draw_text_ext_colour", 10, true},
                 {"draw_text_transformed_colour", 11, false},
                 {"draw_text_ext_transformed_colour", 13, true}};
    for (const Form& f : forms) {
        std::vector<RValue> args(static_cast<size_t>(f.argc), Real(1));  // scales, angle, colours, alpha
        args[0] = args[1] = Real(0);
        if (f.ext) args[3] = args[4] = Real(-1);
        RValue_CopyConstruct(&args[2], &array);
        RValue r = CallRow(f.name, args);
        RValue_Free(&r);
        EXPECT_EQ(spelled().size(), std::strlen("[ 1,\"A\" ]")) << f.name;
    }
    RValue_Free(&array);
    Graphics_ClearProvidedBuiltins();
}

TEST_F(TextDrawTest, FontTextureAndCachedGlyphsOfMissingFontsAreReported)
{
    ASSERT_TRUE(TextBuiltins_Provide());
    // The page entry's handle in the texture handle table, resolving to the font's page.
    const int32_t handle = TextureHandle_RegisterPage(const_cast<TPageEntry*>(font->pageEntry));
    ASSERT_GE(handle, kPageHandleBase);
    RValue got = CallRow("font_get_texture", {Real(0)});
    EXPECT_EQ(got.kind, VALUE_PTR);
    EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<intptr_t>(got.ptr)), handle);
    const TextureRef ref = TextureHandle_Resolve(static_cast<double>(handle));
    EXPECT_EQ(ref.kind, TextureRefKind::Page);
    EXPECT_EQ(ref.page, font->pageEntry);
    EXPECT_EQ(ref.textureId, texture);
    TextureHandle_ClearPages();
    for (const char* row : {"font_get_texture", "font_cache_glyph"}) {
        for (double index : {5.0, -1.0}) {
            RValue result;
            RValue_SetUndefined(&result);
            const std::string error = ErrorOf([&] { result = CallRow(row, {Real(index), Real('A')}); });
            EXPECT_EQ(error, "trying to get texture from non-existing font") << row << " " << index;
            EXPECT_EQ(result.kind, VALUE_UNDEFINED) << row;
        }
    }
    Graphics_ClearProvidedBuiltins();
}

TEST_F(TextDrawTest, FontUvsAreThePageRectangleOrTheWholeTexture)
{
    ASSERT_TRUE(TextBuiltins_Provide());
    auto elements = [](RValue& r) {
        std::vector<double> out;
        if (r.kind == VALUE_ARRAY && r.pArray)
            for (int k = 0; k < r.pArray->length; ++k) out.push_back(r.pArray->elements[k].val);
        RValue_Free(&r);
        return out;
    };
    // The page rectangle 8, 4, 48 x 24 on the 64 x 64 texture.
    RValue page = CallRow("font_get_uvs", {Real(0), Real(0)});
    EXPECT_EQ(elements(page), (std::vector<double>{8.0 / 64, 4.0 / 64, 56.0 / 64, 28.0 / 64}));
    // A font drawing from a plain texture (its glyph cache) covers all of it.
    const TPageEntry* kept = font->pageEntry;
    font->pageEntry = nullptr;
    RValue plain = CallRow("font_get_uvs", {Real(0)});
    EXPECT_EQ(elements(plain), (std::vector<double>{0, 0, 1, 1}));
    font->pageEntry = kept;
    for (double index : {3.0, -1.0}) {
        RValue result;
        RValue_SetUndefined(&result);
        const std::string error = ErrorOf([&] { result = CallRow("font_get_uvs", {Real(index)}); });
        EXPECT_EQ(error, "trying to get texture from non-existing font") << index;
        EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    }
    Graphics_ClearProvidedBuiltins();
}

TEST_F(TextDrawTest, AGradientLineWithoutWidthTakesTheLeftHandColours)
{
    // Glyphs that do not advance make a line of width 0.
    for (pwtest::GlyphSpec& g : spec.glyphs) g.advance = 0;
    Load();
    const uint32_t left[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u};
    ASSERT_TRUE(FontPW_DrawColour(*font, 10, 20, Codes("AM").data(), 0x0000FF, 0xFF0000, 0x000000, 0x00FF00, 1));
    std::vector<Quad> upright = Drawn();
    ASSERT_TRUE(
        FontPW_DrawTransformedColour(*font, 10, 20, Codes("AM").data(), 2, 2, 30, 0x0000FF, 0xFF0000, 0x000000, 0x00FF00, 1));
    std::vector<Quad> turned = Drawn();
    for (const auto* quads : {&upright, &turned}) {
        ASSERT_EQ(quads->size(), 2u);
        for (const Quad& q : *quads)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(q.c[k], left[k]) << k;
    }
}

TEST_F(TextDrawTest, ASelectedFontDeletedAfterwardsGivesWayToTheDefaultFont)
{
    DefaultFontTextures textures;
    ASSERT_TRUE(textures.ready);
    GR_Text_SetFont(0);
    GR_Text_SelectFont();
    ASSERT_TRUE(Font_Delete(0));
    // "debug" advances 8 a glyph where the deleted font advanced 6.
    TextLines lines;
    float widest = 0, height = 0;
    GR_Text_LayoutLines("AA\nA", &lines, 100, 100, 0, true, 0, 0, 0, &widest, &height);
    EXPECT_EQ(widest, 16);
    EXPECT_EQ(GR_Text_DrawLayout(0, 0, &lines, 0, 0, 0), 1);
    const std::vector<Quad> q = Drawn();
    GR_Text_FreeLines(&lines);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_NEAR(q[1].x[0] - q[0].x[0], 8, 1e-3);
}

}  // namespace
