// The shapes' vertices and batches, the circle precision, the draw colour and alpha, the
// colour arithmetic and the script-primitive builder, on the recording device.
#include <cmath>

#include "graphics_core_fixture.h"
#include "gfx/colour.h"
#include "gfx/primitives.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "script/runtime_error.h"
#include "world/run_state.h"

namespace {

// Drives the shape and script-primitive calls and checks what reaches the recording device:
// batches as a kind and a vertex count, then positions, colours and texture coordinates read back
// from the last draw. The fixture resets the circle tables, draw colour and alpha before and after
// each test, because they are globals the drawing calls read. Tests of the colour arithmetic alone
// run without the fixture. Those that look at bound textures or raw vertex bytes flush the vertex
// batch themselves before reading.
class PrimitivesTest : public NullCoreTest {
protected:
    void SetUp() override {
        NullCoreTest::SetUp();
        GR_InitCircleTables();
        g_DrawColour = 0xFF000000u;
        g_DrawAlpha = 255;
    }
    void TearDown() override {
        // The precision test leaves 64 behind; building the tables anew brings back the 24
        // segments that the vertex counts below rest on.
        GR_InitCircleTables();
        g_DrawColour = 0xFF000000u;
        g_DrawAlpha = 255;
        g_CornerIdEnabled = false;
        NullCoreTest::TearDown();
    }
};

// The expected edges follow from adding 1 to the second corner as given, then ordering the
// corners, then adding 0.01 to a right or bottom edge that is whole. From 20 to 10: the second
// becomes 11, the edges are 11 and 20, and the right one ends at 20.01. From 10 to 20.5: 21.5 is
// not whole and stays. Swapping the corners therefore does not give the same rectangle.
TEST_F(PrimitivesTest, RectangleCoversItsSecondCornerPixelInEitherOrder) {
    struct Case {
        float x1, y1, x2, y2;
        float left, top, right, bottom;
    } cases[] = {
        {10, 10, 20, 20, 10, 10, 21.01f, 21.01f},
        {20, 20, 10, 10, 11, 11, 20.01f, 20.01f},
        {10, 10, 20.5f, 20.5f, 10, 10, 21.5f, 21.5f},
    };
    for (const Case& c : cases) {
        GR_DrawRectangleColour(c.x1, c.y1, c.x2, c.y2, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false);
        // A fan of n vertices is sent as a triangle list of 3 * (n - 2), so five become 9.
        EXPECT_EQ(Draws(), std::vector<std::string>{"4 9"}) << "a fan of five";
        std::vector<CoreVertex> v = LastVertices(24);
        ASSERT_EQ(v.size(), 9u);
        // The fan (tl, tr, br, bl, tl) as the list (tl tr br)(tl br bl)(tl bl tl).
        EXPECT_EQ(v[0].x, c.left);
        EXPECT_EQ(v[0].y, c.top);
        EXPECT_FLOAT_EQ(v[2].x, c.right);
        EXPECT_FLOAT_EQ(v[2].y, c.bottom);
        EXPECT_EQ(v[0].colour, 0xFF0000FFu);
        EXPECT_EQ(v[1].colour, 0xFF00FF00u);
        EXPECT_EQ(v[2].colour, 0xFFFF0000u);
        // Index 5 ends the second triangle, the first place where the bottom-left corner appears.
        EXPECT_EQ(v[5].colour, 0xFFFFFFFFu);
    }
}

// Filled shapes arrive as kind 4, triangle lists: 24 segments make 72 vertices, and the round
// rectangle's fan of 24 + 6 makes 28 triangles, 84 vertices. Outlines arrive as kind 3, strips
// that repeat their first point to close, hence 25 for the circle. A line or arrow of no length
// has no direction to widen along and draws nothing.
TEST_F(PrimitivesTest, ShapesEmitTheirVertexCounts) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*draw)();
        std::vector<std::string> draws;
    } cases[] = {
        {"outlined rectangle: strip of 5 and 4 corner points", [] { GR_DrawRectangle(1, 1, 5, 5, true); },
         {"3 5", "1 4"}},
        {"filled circle at 24", [] { GR_DrawCircle(50, 50, 10, false); }, {"4 72"}},
        {"outlined circle at 24", [] { GR_DrawCircle(50, 50, 10, true); }, {"3 25"}},
        {"point", [] { GR_DrawPoint(3, 4); }, {"1 1"}},
        {"line", [] { GR_DrawLine(3, 4, 5, 6); }, {"2 2"}},
        {"wide line: a fan of four", [] { GR_DrawLineWidth(0, 0, 10, 0, 4); }, {"4 6"}},
        {"zero-length wide line", [] { GR_DrawLineWidth(3, 3, 3, 3, 4); }, {}},
        {"zero-length arrow", [] { GR_DrawArrow(3, 3, 3, 3, 4); }, {}},
        {"arrow: line and head", [] { GR_DrawArrow(0, 0, 10, 0, 4); }, {"2 2", "4 3"}},
        {"outlined triangle", [] { GR_DrawTriangle(0, 0, 10, 0, 0, 10, true); }, {"3 4"}},
        {"filled triangle", [] { GR_DrawTriangle(0, 0, 10, 0, 0, 10, false); }, {"4 3"}},
        {"filled round rectangle: n + 6 as a fan", [] { GR_DrawRoundRect(0, 0, 40, 20, 8, 8, false); },
         {"4 84"}},
        {"outlined round rectangle", [] { GR_DrawRoundRect(0, 0, 40, 20, 8, 8, true); }, {"3 30"}},
        {"button: two triangles then the face", [] { GR_DrawButton(0, 0, 20, 20, true); }, {"4 6", "4 9"}},
    };
    for (const Case& c : cases) {
        // Throws away what was recorded before, so the next call reports this shape alone.
        Draws();
        c.draw();
        EXPECT_EQ(Draws(), c.draws) << c.what;
    }
}

// The centre is (10, 5) and the radii 10 and 5, with 1 added to both coordinates: the first vertex
// is (10 + 10 + 1, 5 + 1). With 24 segments a quarter turn is 6 vertices, so v[6] is (11, 5 + 5 +
// 1), and v[24] comes back to the start.
TEST_F(PrimitivesTest, OutlinedEllipseRunsClockwiseFromTheRightWithTheOffset) {
    GR_DrawEllipse(0, 0, 20, 10, true);
    Draws();
    std::vector<CoreVertex> v = LastVertices(16);
    ASSERT_EQ(v.size(), 25u);
    EXPECT_FLOAT_EQ(v[0].x, 21);
    EXPECT_FLOAT_EQ(v[0].y, 6);
    EXPECT_NEAR(v[6].x, 11, 1e-5);  // a quarter turn on is the bottom (y grows downwards)
    EXPECT_NEAR(v[6].y, 11, 1e-5);
    EXPECT_NEAR(v[24].x, 21, 1e-5);
}

// The value is held to 4..64 and rounded down, not to the nearest: 10 gives 8, while 3 and -5 give
// 4.
TEST_F(PrimitivesTest, CirclePrecisionIsAMultipleOfFourFromFourToSixtyFour) {
    struct Case {
        int in, out;
    } cases[] = {{3, 4}, {10, 8}, {100, 64}, {64, 64}, {12, 12}, {-5, 4}, {65, 64}};
    for (const Case& c : cases) {
        GR_SetCirclePrecision(c.in);
        EXPECT_EQ(GR_GetCirclePrecision(), c.out) << c.in;
    }
    // Reading the number back is not enough: the circle must also be drawn with it, as 64 segments
    // and the closing vertex.
    GR_SetCirclePrecision(64);
    GR_DrawCircle(50, 50, 10, true);
    EXPECT_EQ(Draws(), std::vector<std::string>{"3 65"});
}

// The two setters share one packed colour, alpha in the top byte, and each must leave the other's
// part alone. Alpha is clamped to 0..1 and its byte cut, not rounded: 0.5 * 255 = 127.5 gives 127.
TEST_F(PrimitivesTest, DrawColourAndAlphaKeepEachOther) {
    struct Case {
        float alpha;
        uint32_t byte;
    } cases[] = {{1.5f, 255}, {-1, 0}, {0.5f, 127}, {1, 255}};
    for (const Case& c : cases) {
        GR_SetColour(0x123456);
        GR_SetAlpha(c.alpha);
        EXPECT_EQ(g_DrawAlpha, c.byte) << c.alpha;
        EXPECT_EQ(g_DrawColour, (c.byte << 24) | 0x123456u);
        GR_SetColour(0x7F654321);
        EXPECT_EQ(g_DrawColour, (c.byte << 24) | 0x654321u) << "the colour's own top byte is dropped";
    }
    // The bytes go in from high to low, and red is the low byte: 0x11 first makes blue 0x11 and
    // red 0x33.
    GR_SetColourBytesAlpha(0x11, 0x22, 0x33, 1.0f);
    EXPECT_EQ(g_DrawColour, 0xFF112233u);
    EXPECT_EQ(GR_GetColourRed(), 0x33);
    EXPECT_EQ(GR_GetColourBlue(), 0x11);
    EXPECT_FLOAT_EQ(GR_GetAlpha(), 1.0f);
}

// Merging weighs each channel apart, rounds it and drops the top byte, with t left as it is; the
// alpha functions clamp instead, so 2.0 gives 0xFF and -1.0 gives 0.
TEST(ColourArithmeticTest, MergeApplyAndPack) {
    struct Merge {
        int32_t a, b;
        float t;
        int32_t want;
    } merges[] = {
        {0x0000FF, 0x00FF00, 0.5f, 0x008080},  // 127.5 rounds to even: 128
        {0x000000, 0x0000FF, 0.5f, 0x000080},
        {0x010101, 0x000000, 0.5f, 0x000000},  // 0.5 rounds to even: 0
        {0x0000FF, 0x000000, 2.0f, 0x000001},  // t not clamped; -255 cut to 8 bits
        {static_cast<int32_t>(0xFF000000u), 0, 0.0f, 0},
    };
    for (const Merge& m : merges) EXPECT_EQ(GR_MergeColour(m.a, m.b, m.t), m.want) << std::hex << m.a << " " << m.b;
    EXPECT_EQ(static_cast<uint32_t>(Colour_ApplyAlpha(0x123456, 2.0f)), 0xFF123456u);
    EXPECT_EQ(static_cast<uint32_t>(Colour_ApplyAlpha(0x123456, -1.0f)), 0x00123456u);
    // The two packers take their channels in opposite orders: the first argument lands in bits 16
    // to 23 here, but in the low byte for Colour_MakeRGB. Both cut a channel to 8 bits, 0x1FF to
    // 0xFF and 0x133 to 0x33.
    EXPECT_EQ(static_cast<uint32_t>(GR_PackColour(0x1FF, 0x22, 0x33, 0x44)), 0x44FF2233u);
    EXPECT_EQ(Colour_MakeRGB(0x11, 0x22, 0x133), 0x332211);
    // 0.999 * 255 = 254.7 is cut to 254, unlike a merged channel, which is rounded.
    EXPECT_EQ(GR_AlphaToByte(0.999f), 254u);
}

// Alphas and merge amounts that are not numbers, infinite or past every integer: an alpha is
// clamped to 0..1 (not a number: 0) before it becomes a byte; a merged channel no integer holds
// is 0, as the release build has always given.
TEST(ColourArithmeticTest, NumbersNoIntegerHoldsBecomeChannelsInRange) {
    const float nan = std::nanf(""), inf = HUGE_VALF;
    // `got` is copied out as each row is built, so no row depends on whether a later
    // Colour_MakeQuadColours call reuses the array it returns.
    struct Case {
        const char* what;
        uint32_t got, want;
    } cases[] = {
        {"apply nan", static_cast<uint32_t>(Colour_ApplyAlpha(0x123456, nan)), 0x00123456u},
        {"apply inf", static_cast<uint32_t>(Colour_ApplyAlpha(0x123456, inf)), 0xFF123456u},
        {"apply 1e10", static_cast<uint32_t>(Colour_ApplyAlpha(0x123456, 1e10f)), 0xFF123456u},
        {"apply -inf", static_cast<uint32_t>(Colour_ApplyAlpha(0x123456, -inf)), 0x00123456u},
        {"byte nan", GR_AlphaToByte(nan), 0u},
        {"byte inf", GR_AlphaToByte(inf), 255u},
        {"byte -inf", GR_AlphaToByte(-inf), 0u},
        {"merge nan", static_cast<uint32_t>(GR_MergeColour(0, 0xFFFFFF, nan)), 0u},
        {"merge inf", static_cast<uint32_t>(GR_MergeColour(0, 0xFFFFFF, inf)), 0u},
        {"merge 1e10", static_cast<uint32_t>(GR_MergeColour(0, 0xFFFFFF, 1e10f)), 0u},
        {"quad nan", Colour_MakeQuadColours(0x00FF00, nan)[0], 0x0000FF00u},
        {"quad white inf", Colour_MakeQuadColours(0xFFFFFF, inf)[0], 0xFFFFFFFFu},
        {"quad white nan", Colour_MakeQuadColours(0xFFFFFF, nan)[0], 0x00FFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << std::hex << " " << c.got;
    // Asks for white at full alpha once more, so that the last white colours made are not those of
    // an alpha that is no number.
    Colour_MakeQuadColours(0xFFFFFF, 1.0f);
}

// With corner ids on, the corner's number replaces two bits of the colour: its low bit goes to bit
// 0 and its high bit to bit 16. Corner 3 of green 0xFF00FF00 is therefore 0xFF01FF01. In white
// those bits are already set, so corner 0 has them cleared, 0xFFFEFFFE, and corner 3 is plain
// white.
TEST(ColourArithmeticTest, QuadColoursCarryCornerIdsAndCacheWhite) {
    const uint32_t* w = Colour_MakeQuadColours(0xFFFFFF, 0.5f);
    EXPECT_EQ(w[0], 0x7FFFFFFFu);
    const uint32_t* same = Colour_MakeQuadColours(0xFFFFFF, 0.50001f);
    EXPECT_EQ(same[0], 0x7FFFFFFFu) << "within the cache's tolerance";
    g_CornerIdEnabled = true;
    const uint32_t* c = Colour_MakeQuadColours(0x00FF00, 1.0f);
    EXPECT_EQ(c[0], 0xFF00FF00u);
    EXPECT_EQ(c[1], 0xFF00FF01u);
    EXPECT_EQ(c[2], 0xFF01FF00u);
    EXPECT_EQ(c[3], 0xFF01FF01u);
    const uint32_t* cw = Colour_MakeQuadColours(0xFFFFFF, 1.0f);
    EXPECT_EQ(cw[0], 0xFFFEFFFEu);
    EXPECT_EQ(cw[3], 0xFFFFFFFFu);
    // This test has no fixture to reset the global flag, and left on it would change the colours
    // of later quads.
    g_CornerIdEnabled = false;
    Colour_MakeQuadColours(0xFFFFFF, 1.0f);
}

// The amount is a percentage, held to 100, that sets both length and colour. Up to 50 the colour
// runs from the minimum to the middle one, above it from the middle to the maximum: 75 is halfway,
// and 127.5 rounds to 0x80. Directions 0 to 3 fix the bar at the left, right, top and bottom. At
// 25 from the top the height is 2.5, and the rectangle's extra 1 makes 3.5, with no 0.01 as it is
// not whole.
TEST_F(PrimitivesTest, HealthBarMergesTowardsItsEndColours) {
    struct Case {
        float amount;
        int direction;
        float left, top, right, bottom;
        uint32_t colour;
    } cases[] = {
        {75, 0, 0, 0, 76.01f, 11.01f, 0xFF008000u},  // merge of middle and max at 0.5
        {75, 1, 25, 0, 101.01f, 11.01f, 0xFF008000u},
        {25, 2, 0, 0, 101.01f, 3.5f, 0xFF000080u},
        {100, 3, 0, 0, 101.01f, 11.01f, 0xFF00FF00u},
        {150, -4, 0, 0, 101.01f, 11.01f, 0xFF00FF00u},
    };
    for (const Case& c : cases) {
        Draws();
        GR_DrawHealthBar(0, 0, 100, 10, c.amount, 0, 0x0000FF, 0x000000, 0x00FF00, c.direction, false, false);
        EXPECT_EQ(Draws(), std::vector<std::string>{"4 9"});
        std::vector<CoreVertex> v = LastVertices(24);
        ASSERT_EQ(v.size(), 9u);
        EXPECT_FLOAT_EQ(v[0].x, c.left) << c.amount;
        EXPECT_FLOAT_EQ(v[0].y, c.top) << c.amount;
        EXPECT_FLOAT_EQ(v[2].x, c.right) << c.amount;
        EXPECT_FLOAT_EQ(v[2].y, c.bottom) << c.amount;
        EXPECT_EQ(v[0].colour, c.colour) << c.amount;
    }
    // At amount 0 the bar itself adds no batch. The fan is the back, and the strip with its four
    // points is the same pair that an outlined rectangle sends.
    GR_DrawHealthBar(0, 0, 100, 10, 0, 0x111111, 0, 0, 0, 0, true, true);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"4 9", "3 5", "1 4"})) << "back and border only";
}

// A kind with too few vertices for one primitive sends nothing: one vertex for the line strip, two
// for the triangle strip. The list kinds send their leftover vertices along, so 5 for kind 4 stay
// 5. A fan of 4 is turned into a list of 6, and kind 7 draws nothing at all.
TEST_F(PrimitivesTest, ScriptPrimitivesDrawWholePrimitivesOnly) {
    struct Case {
        int kind;
        int vertices;
        std::vector<std::string> draws;
    } cases[] = {
        {3, 1, {}}, {1, 1, {"1 1"}}, {2, 3, {"2 3"}}, {4, 5, {"4 5"}}, {5, 2, {}}, {6, 4, {"4 6"}}, {7, 5, {}},
    };
    for (const Case& c : cases) {
        GR_PrimitiveBegin(c.kind, -1);
        for (int i = 0; i < c.vertices; ++i) GR_PrimitiveVertex(static_cast<float>(i), static_cast<float>(i * i));
        GR_PrimitiveEnd();
        EXPECT_EQ(Draws(), c.draws) << c.kind;
    }
    GR_PrimitiveBegin(1, -1);
    // Vertices past the builder's limit are dropped, not carried into a second batch: of 1100
    // given, 1001 are counted and sent.
    for (int i = 0; i < 1100; ++i) GR_PrimitiveVertexColour(0, 0, 0xFF, 0.5f);
    EXPECT_EQ(GR_PrimitiveVertexCount(), 1001);
    GR_PrimitiveEnd();
    EXPECT_EQ(Draws(), std::vector<std::string>{"1 1001"});
    EXPECT_EQ(LastVertices(24)[0].colour, 0x7F0000FFu);
}

// No texture is made here, so 100 names none. If nothing is thrown, `reported` stays empty and the
// search for the message fails.
TEST_F(PrimitivesTest, AHandleThatNamesNoTextureIsIllegal) {
    std::string reported;
    try {
        GR_PrimitiveBegin(4, 100);
    } catch (const TWPWLException& e) {
        reported = e.what();
    }
    EXPECT_NE(reported.find("Illegal texture supplied."), std::string::npos) << reported;
}

// A plain texture id and a registered page handle travel in the same int argument; page handles
// start at kPageHandleBase. Both must end in binding the same GPU texture.
TEST_F(PrimitivesTest, ATextureIdOrPageHandleReachesTheBatchWithItsTexture) {
    std::vector<uint32_t> pixels(4 * 4, 0xFFFFFFFFu);
    const int id = Texture_CreateFromPixels(4, 4, pixels.data(), static_cast<int>(pixels.size() * 4));
    ASSERT_GE(id, 0);
    TPageEntry page{};
    page.w = page.h = 4;
    page.texture = static_cast<int16_t>(id);
    const int32_t pageHandle = TextureHandle_RegisterPage(&page);
    ASSERT_GE(pageHandle, kPageHandleBase);
    for (int handle : {id, static_cast<int>(pageHandle)}) {
        // An untextured triangle first, so the texture is bound again for this handle's.
        for (int h : {-1, handle}) {
            GR_PrimitiveBegin(4, h);
            for (int i = 0; i < 3; ++i) GR_PrimitiveVertexTexture(static_cast<float>(i), 0, 0, 0);
            GR_PrimitiveEnd();
            GR_D3D_FlushVertices();
            // Forgets the calls of the untextured triangle, so a match found later can only come
            // from the textured one.
            if (h == -1) control.calls.clear();
        }
        // The GPU copy is made at the first use.
        const GRTextureResources* res = Texture_GetHandle(id)->res;
        // Checked only after the flush, because before the first draw there may be no GPU copy
        // whose number could be looked up.
        ASSERT_NE(res, nullptr) << handle;
        const std::string bound = "SetTexture 0 " + std::to_string(res->texture);
        bool found = false;
        for (const std::string& c : control.calls) found = found || c == bound;
        EXPECT_TRUE(found) << handle;
    }
    TextureHandle_ClearPages();
    Texture_FreeAll();
}

// Over a page entry, texture coordinates 0..1 reach the entry's image on its page, for both
// textured vertex calls; over a texture id they pass unchanged.
TEST_F(PrimitivesTest, TextureCoordinatesOverAPageEntryReachOnlyItsImage) {
    std::vector<uint32_t> pixels(64 * 32, 0xFFFFFFFFu);
    const int id = Texture_CreateFromPixels(64, 32, pixels.data(), static_cast<int>(pixels.size() * 4));
    ASSERT_GE(id, 0);
    TPageEntry page{};
    page.x = 16;
    page.y = 8;
    page.w = page.crop_width = page.original_width = 32;
    page.h = page.crop_height = page.original_height = 16;
    page.texture = static_cast<int16_t>(id);
    const int32_t pageHandle = TextureHandle_RegisterPage(&page);
    ASSERT_GE(pageHandle, kPageHandleBase);
    // Over the page entry, u becomes (16 + 32 * u) / 64 and v becomes (8 + 16 * v) / 32: (0.5,
    // 0.25) is sent as 32 / 64 and 12 / 32. Over the plain id the same pair is sent as given.
    struct Case {
        int handle;
        float u, v;            // given
        float expectU, expectV;  // sent
    };
    const Case cases[] = {
        {pageHandle, 0, 0, 16.0f / 64, 8.0f / 32},
        {pageHandle, 1, 1, 48.0f / 64, 24.0f / 32},
        {pageHandle, 0.5f, 0.25f, 32.0f / 64, 12.0f / 32},
        {id, 0.5f, 0.25f, 0.5f, 0.25f},
    };
    for (const Case& c : cases)
        for (bool coloured : {false, true}) {
            GR_PrimitiveBegin(4, c.handle);
            for (int i = 0; i < 3; ++i) {
                if (coloured)
                    GR_PrimitiveVertexTextureColour(static_cast<float>(i), 0, c.u, c.v, 0xFFFFFF, 1);
                else
                    GR_PrimitiveVertexTexture(static_cast<float>(i), 0, c.u, c.v);
            }
            GR_PrimitiveEnd();
            GR_D3D_FlushVertices();
            const std::vector<uint8_t>& b = control.lastDrawBytes;
            ASSERT_EQ(b.size(), 3u * 24) << c.handle;
            float u = 0, v = 0;
            // A vertex takes 24 bytes and begins with u and v, so bytes 48 and 52 are those of the
            // third vertex. Reading the last one shows that the mapping is not applied to the
            // first vertex alone.
            std::memcpy(&u, &b[48], 4);
            std::memcpy(&v, &b[52], 4);
            EXPECT_FLOAT_EQ(u, c.expectU) << c.handle << " " << c.u << " coloured " << coloured;
            EXPECT_FLOAT_EQ(v, c.expectV) << c.handle << " " << c.v << " coloured " << coloured;
        }
    // A later begin without an entry forgets it.
    GR_PrimitiveBegin(4, -1);
    GR_PrimitiveVertexTexture(0, 0, 0.5f, 0.5f);
    GR_PrimitiveVertexTexture(1, 0, 0.5f, 0.5f);
    GR_PrimitiveVertexTexture(2, 0, 0.5f, 0.5f);
    GR_PrimitiveEnd();
    GR_D3D_FlushVertices();
    float u = 0;
    ASSERT_EQ(control.lastDrawBytes.size(), 3u * 24);
    std::memcpy(&u, &control.lastDrawBytes[0], 4);
    EXPECT_FLOAT_EQ(u, 0.5f);
    TextureHandle_ClearPages();
    Texture_FreeAll();
}

// Texture_DrawSimple is given neither depth nor alpha, so both must come from the values set just
// before it: 7 as the vertex's z, and 0.5 as the byte 0x7F.
TEST_F(PrimitivesTest, TextureDrawingReadsTheCoresDepthAndAlpha) {
    std::vector<uint32_t> pixels(4 * 4, 0xFFFFFFFFu);
    const int id = Texture_CreateFromPixels(4, 4, pixels.data(), static_cast<int>(pixels.size() * 4));
    ASSERT_GE(id, 0);
    GR_SetDrawDepth(7);
    GR_SetAlpha(0.5f);
    ASSERT_TRUE(Texture_DrawSimple(id, 0, 0));
    GR_D3D_FlushVertices();
    const std::vector<uint8_t>& b = control.lastDrawBytes;
    ASSERT_GE(b.size(), 24u);
    float z = 0;
    uint32_t colour = 0;
    // Within the first vertex the colour lies at byte 8 and z at byte 20, the last four of its 24.
    std::memcpy(&colour, &b[8], 4);
    std::memcpy(&z, &b[20], 4);
    EXPECT_EQ(z, 7.0f);
    EXPECT_EQ(colour >> 24, 0x7Fu);
    GR_SetAlpha(1);
    Texture_FreeAll();
}

}  // namespace
