// Sprite and background drawing over recording hooks: frame choice, culling, the dispatch to
// each kind's drawer, the numbered failure lines and the nine-slice refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/background.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "core/console_capture.h"

namespace {

// One hook call as a test sees it. The hooks below turn their arguments into a Call and append it
// to the current Recorder, so a test draws something and then reads the calls in the order they
// came. What `frame` and each place in `a` mean depends on the hook named in `what`; places the
// hook does not fill stay 0.
struct Call {
    std::string what;
    int frame = -1;  // page entry index or texture id
    float a[8] = {};
};

// Works in both directions: calls and errors collect what the drawing code did, while the other
// members are the answers the hooks give back to it, which a test sets before drawing.
struct Recorder {
    std::vector<Call> calls;
    std::vector<std::string> errors;
    // What Record returns. Set to false, it makes the page and texture hooks report a failed draw.
    bool result = true;
    bool culling = true;
    // Left, top, right and bottom of the visible rectangle handed out by the cullRect hook. Most
    // tests draw at 50, 50 to stay well inside it.
    float cull[4] = {0, 0, 100, 100};
    bool perspective = false;
    SpriteInstanceView instance;
};
// The hooks capture nothing, so they reach the running test's recorder through this pointer. It is
// set only between SetUp and TearDown, and Record uses it without a check.
Recorder* g_rec = nullptr;
// Only the addresses matter: the hooks tell the entries apart by their place in this array and
// never read their contents.
TPageEntry g_entries[4];

// Pointer subtraction gives the index, so the entry must be null (-1) or point into g_entries.
int EntryIndex(const TPageEntry* e) { return e ? static_cast<int>(e - g_entries) : -1; }

// Stores the call and returns the result the test asked for, so a hook can record and answer in
// one statement. Values past the eighth are dropped.
bool Record(const char* what, int frame, std::initializer_list<float> values)
{
    Call c;
    c.what = what;
    c.frame = frame;
    int i = 0;
    for (float v : values)
        if (i < 8) c.a[i++] = v;
    g_rec->calls.push_back(c);
    return g_rec->result;
}

// Builds a full set of hooks that draw nothing. Each passes on only some of its arguments, so the
// same place in `a` differs between hooks: a[4] is the x scale for "page" but the angle for
// "pageGeneral". Check the list of a hook before reading its values in a test.
SpriteDrawHooks RecordingHooks()
{
    SpriteDrawHooks h;
    h.pageDraw = [](const TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, float a, int,
                    float) { return Record("page", EntryIndex(e), {xo, yo, x, y, xs, ys, a}); };
    h.pageDrawSimple = [](const TPageEntry* e, float x, float y) { return Record("pageSimple", EntryIndex(e), {x, y}); };
    h.pageDrawPart = [](const TPageEntry* e, float l, float t, float w, float hh, float x, float y, float xs, float ys,
                        float, int, float) { return Record("pagePart", EntryIndex(e), {l, t, w, hh, x, y, xs, ys}); };
    h.pageDrawGeneral = [](const TPageEntry* e, float, float, float, float, float x, float y, float xs, float ys,
                           float a, int, int, int, int, float) {
        return Record("pageGeneral", EntryIndex(e), {x, y, xs, ys, a});
    };
    // The colour is stored as a float in a[2] and the alpha in a[3]; of the four corners only the
    // first is kept.
    h.pageDrawQuad = [](const TPageEntry* e, float x1, float y1, float, float, float, float, float, float, int c,
                        float al) { return Record("pageQuad", EntryIndex(e), {x1, y1, static_cast<float>(c), al}); };
    h.pageDrawTiled = [](const TPageEntry* e, float xo, float yo, float x, float y, float, float, bool, bool, float,
                         float, float, float, int, float) { return Record("pageTiled", EntryIndex(e), {xo, yo, x, y}); };
    h.textureDraw = [](int id, float xo, float yo, float x, float y, float xs, float ys, float a, int, float) {
        return Record("texture", id, {xo, yo, x, y, xs, ys, a});
    };
    h.textureDrawSimple = [](int id, float x, float y) { return Record("textureSimple", id, {x, y}); };
    h.textureDrawPart = [](int id, float, float, float, float, float x, float y, float, float, float, int, float) {
        return Record("texturePart", id, {x, y});
    };
    h.textureDrawGeneral = [](int id, float, float, float, float, float x, float y, float, float, float, int, int, int,
                              int, float) { return Record("textureGeneral", id, {x, y}); };
    h.textureDrawTiled = [](int id, float xo, float yo, float x, float y, float, float, bool, bool, float, float, float,
                            float, int, float) { return Record("textureTiled", id, {xo, yo, x, y}); };
    // Fills in the rectangle in any case; the return value says whether culling applies at all.
    h.cullRect = [](float* b) {
        for (int i = 0; i < 4; ++i) b[i] = g_rec->cull[i];
        return g_rec->culling;
    };
    h.perspectiveCamera = [] { return g_rec->perspective; };
    // Ignores the instance pointer and hands out the recorder's canned view, which is what allows
    // the tests to pass a fake instance.
    h.readInstance = [](const CInstance*, SpriteInstanceView* v) { *v = g_rec->instance; };
    // The vector, skeleton and nine-slice hooks return nothing, so Recorder::result has no effect
    // on them.
    h.drawVector = [](CSprite*, int frame, float xo, float yo, float x, float y, float xs, float ys, float, int,
                      float) { Record("vector", frame, {xo, yo, x, y, xs, ys}); };
    h.drawVectorTiled = [](CSprite*, int frame, float x, float y, float, float, bool, bool, float, float, float, float,
                           int, float) { Record("vectorTiled", frame, {x, y}); };
    // There is no frame among the arguments, so that field tells whether an instance was current
    // during the call: 1 if so, 0 if not.
    h.drawSkeleton = [](CSprite*, float time, float x, float y, float, float, float, int, float) {
        Record("skeleton", g_CurrentDrawInstance ? 1 : 0, {time, x, y});
    };
    // The ignoreOrigin flag is folded into the recorded name, so a test can check it by comparing
    // `what`.
    h.drawNineSlice = [](CSprite*, float x, float y, float w, float hh, float, int, float, int frame, bool ignoreOrigin) {
        Record(ignoreOrigin ? "nineSliceNoOrigin" : "nineSlice", frame, {x, y, w, hh});
    };
    h.runtimeError = [](const char* text) { g_rec->errors.push_back(text); };
    return h;
}

// Gives each test a three-frame sprite and puts the recording hooks in place of the global ones.
// The hooks, the layers mode and the current instance are globals, so TearDown has to put them
// back or a later test would see them changed.
class AssetDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec = &rec_;
        // The globals are saved before anything is replaced, as TearDown restores from these
        // copies.
        savedHooks_ = g_SpriteDrawHooks;
        savedLayers_ = g_LayersMode;
        g_SpriteDrawHooks = RecordingHooks();
        sprite_.name = "spr_test";
        sprite_.width = 8;
        sprite_.height = 8;
        sprite_.xOrigin = 4;
        sprite_.yOrigin = 4;
        sprite_.frameCount = 3;
        // Comes after the size and origin it is computed from. With the origin in the middle of an
        // 8 x 8 frame the farthest corner is sqrt(16 + 16), about 5.66, away; the culling cases
        // count on 6.
        sprite_.ComputeBoundingRadius();  // 6
        for (int i = 0; i < 3; ++i) sprite_.pageEntries.push_back(&g_entries[i]);
    }
    void TearDown() override
    {
        // The entries lie in a static array and the name is a string literal, neither of them the
        // sprite's own. Both are detached here because the sprite is destroyed only after
        // TearDown.
        sprite_.pageEntries.clear();
        sprite_.name = nullptr;
        g_SpriteDrawHooks = savedHooks_;
        g_LayersMode = savedLayers_;
        g_CurrentDrawInstance = nullptr;
        g_rec = nullptr;
    }
    // A sprite drawn through textures alone (no page entries): ids 10, 11, 12.
    void UseTextures()
    {
        // The page entries have to go, since the texture ids are used only when there are none.
        sprite_.pageEntries.clear();
        sprite_.textureIds = {10, 11, 12};
    }
    // A distinct non-null address to pass through to the hooks. There is no CInstance behind it,
    // so nothing may read its members.
    CInstance* FakeInstance() { return reinterpret_cast<CInstance*>(&instanceStorage_); }

    Recorder rec_;
    CaptureLog log_;
    CSprite sprite_;
    SpriteDrawHooks savedHooks_;
    bool savedLayers_ = false;
    long instanceStorage_ = 0;
};

TEST_F(AssetDrawTest, FrameChoiceOfEachForm)
{
    // Draw rounds the subimage down and wraps it into the three frames: 7.9 becomes 7, then 1;
    // -0.1 becomes -1, then 2; -4 becomes 2. The value 1e20 does not fit an int and is expected to
    // give frame 0.
    struct Case {
        float subimage;
        int frame;
    } drawCases[] = {{7.9f, 1}, {-0.1f, 2}, {0, 0}, {3, 0}, {-3, 0}, {-4, 2}, {2.999f, 2}, {1e20f, 0}};
    for (const Case& c : drawCases) {
        rec_.calls.clear();
        sprite_.Draw(c.subimage, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
        ASSERT_EQ(rec_.calls.size(), 1u) << c.subimage;
        EXPECT_EQ(rec_.calls[0].frame, c.frame) << c.subimage;
    }
    // Whole numbers wrap the same way, negative ones upward: -7 + 9 is frame 2. DrawSimple and
    // DrawPart must agree on it.
    struct IntCase {
        int subimage, frame;
    } intCases[] = {{4, 1}, {-1, 2}, {-3, 0}, {-7, 2}};
    for (const IntCase& c : intCases) {
        rec_.calls.clear();
        sprite_.DrawSimple(c.subimage, 50, 50);
        sprite_.DrawPart(c.subimage, 0, 0, 2, 2, 50, 50, 1, 1, 0xFFFFFF, 1);
        ASSERT_EQ(rec_.calls.size(), 2u);
        EXPECT_EQ(rec_.calls[0].frame, c.frame) << c.subimage;
        EXPECT_EQ(rec_.calls[1].frame, c.frame) << c.subimage;
    }
    // An instance's index is truncated toward zero: -0.5 is frame 0 here, the last frame in Draw.
    struct InstanceCase {
        float imageIndex;
        int frame;
    } instanceCases[] = {{-0.5f, 0}, {-1.5f, 2}, {4.9f, 1}};
    // The truncated index is then wrapped: -1.5 becomes -1, then frame 2; 4.9 becomes 4, then
    // frame 1.
    for (const InstanceCase& c : instanceCases) {
        rec_.calls.clear();
        rec_.instance.imageIndex = c.imageIndex;
        rec_.instance.x = rec_.instance.y = 50;
        sprite_.DrawInstance(FakeInstance());
        sprite_.DrawInstanceSimple(FakeInstance());
        ASSERT_EQ(rec_.calls.size(), 2u);
        EXPECT_EQ(rec_.calls[0].frame, c.frame) << c.imageIndex;
        EXPECT_EQ(rec_.calls[1].frame, c.frame) << c.imageIndex;
    }
}

TEST_F(AssetDrawTest, NothingIsDrawnWithoutFramesOrForANegativeSubimageOfASequenceSprite)
{
    // Any value other than 0 serves to mark the sprite as having a sequence here; nothing is
    // looked up with it.
    sprite_.sequenceData = 100;
    sprite_.Draw(-1, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    sprite_.DrawSimple(-1, 50, 50);
    sprite_.DrawPart(-1, 0, 0, 2, 2, 50, 50, 1, 1, 0, 1);
    sprite_.DrawStretched(-1, 50, 50, 4, 4, 0, 1);
    EXPECT_TRUE(rec_.calls.empty());
    // The same -1 that drew nothing above wraps to a frame here and is drawn.
    rec_.instance.imageIndex = -1;
    rec_.instance.x = rec_.instance.y = 50;
    sprite_.DrawInstance(FakeInstance());  // the instance forms ignore the rule
    EXPECT_EQ(rec_.calls.size(), 1u);
    // Cleared so that the second half depends on the frame count alone.
    sprite_.sequenceData = 0;
    rec_.calls.clear();
    // The page entries are still there, so it must be the count that stops the drawing.
    sprite_.frameCount = 0;
    sprite_.Draw(0, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    sprite_.DrawInstance(FakeInstance());
    sprite_.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 10, 10, 0, 1);
    EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(AssetDrawTest, CullingByScaledRadius)
{
    // Radius 6; the rectangle is 0..100 on both axes.
    struct Case {
        // The radius grows with the larger scale, taken without its sign, and touching the edge
        // still counts as visible. At y = 112 a scale of -2 gives radius 12, which just reaches
        // 100 and is drawn; at 112.5 it ends at 100.5 and is dropped. Likewise x = 106 is drawn
        // and 106.5 is not.
        float x, y, xscale, yscale;
        // A perspective camera turns culling off only together with the layers mode; by itself it
        // changes nothing, as the last two cases show.
        bool culling, perspective, layers;
        bool drawn;
    } cases[] = {
        {50, 50, 1, 1, true, false, false, true},      {106, 50, 1, 1, true, false, false, true},
        {106.5f, 50, 1, 1, true, false, false, false}, {-6, 50, 1, 1, true, false, false, true},
        {50, -6.5f, 1, 1, true, false, false, false},  {50, 112, -2, 1, true, false, false, true},
        {50, 112.5f, 1, -2, true, false, false, false}, {50, 113, 1, -2, true, false, false, false},
        {300, 300, 1, 1, false, false, false, true},   {300, 300, 1, 1, true, true, true, true},
        {300, 300, 1, 1, true, true, false, false},
    };
    for (const Case& c : cases) {
        rec_.calls.clear();
        rec_.culling = c.culling;
        rec_.perspective = c.perspective;
        g_LayersMode = c.layers;
        sprite_.Draw(0, c.x, c.y, c.xscale, c.yscale, 0, 0xFFFFFF, 1);
        EXPECT_EQ(rec_.calls.size(), c.drawn ? 1u : 0u) << c.x << "," << c.y << " scale " << c.xscale << "," << c.yscale;
    }
    // The simple forms use the unscaled radius.
    rec_.calls.clear();
    // The loop ended with a perspective camera, so both answers are set again before the simple
    // forms are tried.
    rec_.culling = true;
    rec_.perspective = false;
    // The first reaches only to 100.5 and is dropped, the second touches 100 and is drawn, hence
    // one call.
    sprite_.DrawSimple(0, 106.5f, 50);
    sprite_.DrawSimple(0, 106, 50);
    EXPECT_EQ(rec_.calls.size(), 1u);
    // Skeleton sprites are never culled.
    rec_.calls.clear();
    // The position is far outside the rectangle, so the sprite's kind is the only reason left for
    // it to be drawn.
    sprite_.kind = SPRITE_SKELETON;
    sprite_.Draw(0, 500, 500, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(rec_.calls.size(), 1u);
}

TEST_F(AssetDrawTest, MirroredGeneralDrawsAreCulledAroundTheirOwnCentre)
{
    // A 40 x 40 part drawn at x = 130 mirrored (xscale -1) covers 90..130: visible. The signed
    // scale would put its centre at 150 with a negative radius and drop it.
    struct Case {
        // Turning by 180 degrees acts like mirroring both axes: from x = 130 the part covers
        // 90..130 and is drawn, while unturned it covers 130..170 and is dropped. From 190 it
        // covers 150..190 whether mirrored or turned, and is dropped.
        float x, y, xscale, yscale, angle;
        bool drawn;
    } cases[] = {
        {130, 50, -1, 1, 0, true}, {50, 130, 1, -1, 0, true},   {140, 50, -1, -1, 0, true},
        {190, 50, -1, 1, 0, false}, {95, 50, 1, 1, 0, true},    {130, 50, 1, 1, 0, false},
        {130, 50, 1, 1, 180, true}, {190, 50, 1, 1, 180, false},
    };
    for (const Case& c : cases) {
        rec_.calls.clear();
        sprite_.width = sprite_.height = 40;
        sprite_.DrawGeneral(0, 0, 0, 40, 40, c.x, c.y, c.xscale, c.yscale, c.angle, 0, 0, 0, 0, 1);
        EXPECT_EQ(rec_.calls.size(), c.drawn ? 1u : 0u) << c.x << "," << c.y << " " << c.xscale << "," << c.yscale;
        if (c.drawn && !rec_.calls.empty()) {
            // For "pageGeneral" a[4] is the angle, which must arrive in radians: 180 becomes about
            // 3.14159.
            EXPECT_NEAR(rec_.calls[0].a[4], c.angle * 3.1415927f / 180, 1e-6);
        }
    }
}

TEST_F(AssetDrawTest, ArgumentsReachTheQuadRoutines)
{
    sprite_.Draw(0, 10, 20, 2, 3, 90, 0xFF, 0.5f);
    sprite_.DrawSimple(0, 10, 20);
    sprite_.DrawStretched(0, 10, 20, 16, 4, 0xFF, 1);
    sprite_.DrawTiled(0, 10, 20, 1, 1, true, false, 0, 0, 100, 100, 0xFF, 1);
    sprite_.DrawPos(1, 1, 2, 3, 4, 5, 6, 7, 8, -1, 0.25f);
    // The checks below go by position, so the order of the five draws above has to match.
    ASSERT_EQ(rec_.calls.size(), 5u);
    const Call& draw = rec_.calls[0];
    EXPECT_EQ(draw.what, "page");
    EXPECT_FLOAT_EQ(draw.a[0], 4);  // origin
    EXPECT_FLOAT_EQ(draw.a[4], 2);
    EXPECT_FLOAT_EQ(draw.a[5], 3);
    EXPECT_FLOAT_EQ(draw.a[6], 90 * 3.1415927f / 180);
    const Call& simple = rec_.calls[1];
    EXPECT_EQ(simple.what, "pageSimple");
    // DrawSimple takes off the origin itself: 10 - 4 = 6 and 20 - 4 = 16.
    EXPECT_FLOAT_EQ(simple.a[0], 6);  // x - origin
    EXPECT_FLOAT_EQ(simple.a[1], 16);
    const Call& stretched = rec_.calls[2];
    // With a zero origin the stretched frame has its corner at 10, 20, and the requested size
    // becomes a scale: 16 / 8 = 2 and 4 / 8 = 0.5.
    EXPECT_FLOAT_EQ(stretched.a[0], 0);  // origin 0, 0
    EXPECT_FLOAT_EQ(stretched.a[4], 2);  // 16 / 8
    EXPECT_FLOAT_EQ(stretched.a[5], 0.5f);
    EXPECT_EQ(rec_.calls[3].what, "pageTiled");
    EXPECT_FLOAT_EQ(rec_.calls[3].a[0], 4);
    EXPECT_EQ(rec_.calls[4].what, "pageQuad");
    EXPECT_EQ(rec_.calls[4].frame, 1);
    // For "pageQuad" this is the colour, and -1 must come through unchanged.
    EXPECT_FLOAT_EQ(rec_.calls[4].a[2], -1);
    // Stretching to no size, or a sprite of no size, draws nothing.
    rec_.calls.clear();
    sprite_.DrawStretched(0, 10, 20, 0, 4, 0xFF, 1);
    sprite_.DrawStretched(0, 10, 20, 4, -1, 0xFF, 1);
    EXPECT_TRUE(rec_.calls.empty());
    // Without page entries the texture ids are drawn and DrawPos draws nothing.
    UseTextures();
    sprite_.Draw(1, 50, 50, 1, 1, 0, 0, 1);
    sprite_.DrawPos(0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 1);
    // The one call is from Draw, with the second id, 11; DrawPos added none.
    ASSERT_EQ(rec_.calls.size(), 1u);
    EXPECT_EQ(rec_.calls[0].what, "texture");
    EXPECT_EQ(rec_.calls[0].frame, 11);
}

TEST_F(AssetDrawTest, FailedDrawsLogTheirNumberedLines)
{
    // Every page and texture hook now reports failure, which is what makes the draws log a line.
    // The number in that line tells which method failed and whether it was drawing page entries or
    // textures; only Draw uses one unnumbered line for both.
    rec_.result = false;
    rec_.instance.x = rec_.instance.y = 50;
    struct Case {
        bool textures;
        void (*draw)(CSprite*, CInstance*);
        const char* line;
    } cases[] = {
        {false, [](CSprite* s, CInstance*) { s->Draw(0, 50, 50, 1, 1, 0, 0, 1); }, "Error attempting to draw sprite spr_test\n"},
        {true, [](CSprite* s, CInstance*) { s->Draw(0, 50, 50, 1, 1, 0, 0, 1); }, "Error attempting to draw sprite spr_test\n"},
        {false, [](CSprite* s, CInstance* i) { s->DrawInstance(i); }, "Error attempting to draw sprite (3) spr_test\n"},
        {true, [](CSprite* s, CInstance* i) { s->DrawInstance(i); }, "Error attempting to draw sprite (4) spr_test\n"},
        {false, [](CSprite* s, CInstance*) { s->DrawPos(0, 0, 0, 1, 0, 1, 1, 0, 1, -1, 1); }, "Error attempting to draw sprite (5) spr_test\n"},
        {true, [](CSprite* s, CInstance*) { s->DrawSimple(0, 50, 50); }, "Error attempting to draw sprite (6) spr_test\n"},
        {false, [](CSprite* s, CInstance*) { s->DrawSimple(0, 50, 50); }, "Error attempting to draw sprite (7) spr_test\n"},
        {true, [](CSprite* s, CInstance* i) { s->DrawInstanceSimple(i); }, "Error attempting to draw sprite (8) spr_test\n"},
        {false, [](CSprite* s, CInstance* i) { s->DrawInstanceSimple(i); }, "Error attempting to draw sprite (9) spr_test\n"},
        {false, [](CSprite* s, CInstance*) { s->DrawStretched(0, 0, 0, 4, 4, 0, 1); }, "Error attempting to draw sprite (10) spr_test\n"},
        {true, [](CSprite* s, CInstance*) { s->DrawStretched(0, 0, 0, 4, 4, 0, 1); }, "Error attempting to draw sprite (11) spr_test\n"},
        {false, [](CSprite* s, CInstance*) { s->DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1); }, "Error attempting to draw sprite (12) spr_test\n"},
        {true, [](CSprite* s, CInstance*) { s->DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1); }, "Error attempting to draw sprite (13) spr_test\n"},
        {false, [](CSprite* s, CInstance*) { s->DrawGeneral(0, 0, 0, 4, 4, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1); }, "Error attempting to draw sprite (14) spr_test\n"},
        {true, [](CSprite* s, CInstance*) { s->DrawGeneral(0, 0, 0, 4, 4, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1); }, "Error attempting to draw sprite (15) spr_test\n"},
        {false, [](CSprite* s, CInstance*) { s->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 9, 9, 0, 1); }, "Error attempting to draw sprite (16) spr_test\n"},
        {true, [](CSprite* s, CInstance*) { s->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 9, 9, 0, 1); }, "Error attempting to draw sprite (17) spr_test\n"},
    };
    for (const Case& c : cases) {
        // Both lists are emptied first, because the previous case has left one of them filled and
        // the choice between page and texture depends on it.
        sprite_.pageEntries.clear();
        sprite_.textureIds.clear();
        if (c.textures)
            UseTextures();
        else
            for (int i = 0; i < 3; ++i) sprite_.pageEntries.push_back(&g_entries[i]);
        // The whole text is compared, so a line left from the case before, or a second line from
        // this one, would fail the check.
        log_.Clear();
        c.draw(&sprite_, FakeInstance());
        EXPECT_EQ(log_.Text(), c.line);
    }
}

TEST_F(AssetDrawTest, NineSliceSpritesGoToTheirDrawerOrAreRefused)
{
    sprite_.SetNineSlice(new SpriteNineSlice());
    // Having settings is not enough: this flag is what sends the draws to the nine-slice drawer.
    sprite_.nineSlice->enabled = true;
    sprite_.Draw(1, 10, 20, 2, 3, 0, 0, 1);
    sprite_.DrawStretched(0, 10, 20, 30, 40, 0, 1);
    sprite_.DrawSimple(2, 10, 20);
    rec_.instance.imageIndex = 7.5f;  // wrapped to 1.5: frame 1
    rec_.instance.x = 10;
    rec_.instance.y = 20;
    sprite_.DrawInstanceSimple(FakeInstance());
    ASSERT_EQ(rec_.calls.size(), 4u);
    // Only the stretched draw places the frame without its origin.
    for (size_t i = 0; i < rec_.calls.size(); ++i)
        EXPECT_EQ(rec_.calls[i].what, i == 1 ? "nineSliceNoOrigin" : "nineSlice") << i;
    // The drawer receives a size instead of scales: 8 x 2 = 16 wide and 8 x 3 = 24 high.
    EXPECT_FLOAT_EQ(rec_.calls[0].a[2], 16);  // width x xscale
    EXPECT_FLOAT_EQ(rec_.calls[0].a[3], 24);
    EXPECT_FLOAT_EQ(rec_.calls[1].a[2], 30);  // the requested size
    EXPECT_EQ(rec_.calls[2].frame, 2);
    EXPECT_EQ(rec_.calls[3].frame, 1);
    rec_.calls.clear();
    // These four have no nine-slice form. Each must report the runtime error once and draw
    // nothing, not even the plain frame.
    sprite_.DrawPart(0, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1);
    sprite_.DrawGeneral(0, 0, 0, 2, 2, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1);
    sprite_.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 9, 9, 0, 1);
    sprite_.DrawPos(0, 0, 0, 1, 0, 1, 1, 0, 1, -1, 1);
    EXPECT_TRUE(rec_.calls.empty());
    ASSERT_EQ(rec_.errors.size(), 4u);
    for (const std::string& e : rec_.errors)
        EXPECT_EQ(e, "This function can't be used to draw sprites that have nine-slice drawing enabled");
    // Settings that are not enabled draw the plain frame.
    sprite_.nineSlice->enabled = false;
    sprite_.Draw(0, 50, 50, 1, 1, 0, 0, 1);
    ASSERT_EQ(rec_.calls.size(), 1u);
    EXPECT_EQ(rec_.calls[0].what, "page");
}

TEST_F(AssetDrawTest, OtherKindsGoToTheirDrawers)
{
    struct Case {
        int kind;
        const char* draw;       // what Draw calls
        const char* stretched;  // what DrawStretched calls ("" nothing)
        const char* tiled;
        const char* part;
    } cases[] = {
        {SPRITE_VECTOR, "vector", "vector", "vectorTiled", ""},
        {SPRITE_SKELETON, "skeleton", "", "", ""},
    };
    for (const Case& c : cases) {
        sprite_.kind = c.kind;
        // Runs one draw on an emptied list and returns the name of the first hook called, or an
        // empty string if there was none, which matches the "" in the table.
        auto only = [&](auto draw) {
            rec_.calls.clear();
            draw();
            return rec_.calls.empty() ? std::string() : rec_.calls[0].what;
        };
        EXPECT_EQ(only([&] { sprite_.Draw(0, 50, 50, 1, 1, 0, 0, 1); }), c.draw);
        EXPECT_EQ(only([&] { sprite_.DrawStretched(0, 0, 0, 16, 16, 0, 1); }), c.stretched);
        EXPECT_EQ(only([&] { sprite_.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 9, 9, 0, 1); }), c.tiled);
        EXPECT_EQ(only([&] { sprite_.DrawPart(0, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1); }), c.part);
        // Neither kind supports a general draw, so this has no column in the table.
        EXPECT_EQ(only([&] { sprite_.DrawGeneral(0, 0, 0, 2, 2, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1); }), "");
    }
    // The instance forms make the instance current for exactly the skeleton draw.
    sprite_.kind = SPRITE_SKELETON;
    rec_.calls.clear();
    sprite_.DrawInstance(FakeInstance());
    // Drawn straight after the instance form, so an instance left current by it would be recorded
    // as 1 here.
    sprite_.Draw(0, 50, 50, 1, 1, 0, 0, 1);
    ASSERT_EQ(rec_.calls.size(), 2u);
    EXPECT_EQ(rec_.calls[0].frame, 1);
    EXPECT_EQ(rec_.calls[1].frame, 0);
    EXPECT_EQ(g_CurrentDrawInstance, nullptr);
}

TEST_F(AssetDrawTest, NoHooksDrawNothing)
{
    // All hooks are now empty, the culling and instance ones included, so each draw has to cope
    // with a missing hook. TearDown puts the real ones back.
    g_SpriteDrawHooks = SpriteDrawHooks{};
    sprite_.Draw(0, 50, 50, 1, 1, 0, 0, 1);
    sprite_.DrawSimple(0, 50, 50);
    sprite_.DrawInstance(FakeInstance());
    sprite_.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 9, 9, 0, 1);
    CBackground b;
    Background_DrawTiled(&b, 0, 0, 1, 1, true, true, 0, 0, 9, 9, 0, 1);
    EXPECT_TRUE(rec_.calls.empty());
    // A missing hook does not count as a failed draw, so no error line is expected.
    EXPECT_TRUE(log_.Text().empty());
}

TEST_F(AssetDrawTest, BackgroundsDrawTheirPageEntryOrTheirTexture)
{
    CBackground b;
    b.pageEntry = &g_entries[2];
    Background_DrawGeneral(&b, 0, 0, 4, 4, 10, 20, 1, 1, 180, 0, 0, 0, 0, 1);
    Background_DrawPart(&b, 0, 0, 4, 4, 10, 20, 1, 1, 0, 1);
    Background_DrawTiled(&b, 10, 20, 1, 1, true, true, 0, 0, 9, 9, 0, 1);
    // The page entry is taken away before the second round so that the texture id is used.
    b.pageEntry = nullptr;
    b.texture = 42;
    Background_DrawGeneral(&b, 0, 0, 4, 4, 10, 20, 1, 1, 0, 0, 0, 0, 0, 1);
    Background_DrawPart(&b, 0, 0, 4, 4, 10, 20, 1, 1, 0, 1);
    Background_DrawTiled(&b, 10, 20, 1, 1, true, true, 0, 0, 9, 9, 0, 1);
    const char* expected[] = {"pageGeneral", "pagePart", "pageTiled", "textureGeneral", "texturePart", "textureTiled"};
    ASSERT_EQ(rec_.calls.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rec_.calls[i].what, expected[i]);
        // The first three calls record the index in g_entries, the last three the texture id.
        EXPECT_EQ(rec_.calls[i].frame, i < 3 ? 2 : 42);
    }
    EXPECT_NEAR(rec_.calls[0].a[4], 3.1415927f, 1e-6);
    EXPECT_FLOAT_EQ(rec_.calls[2].a[0], 0);  // tiled from origin 0, 0
    // 42 was never a real texture, so the id is reset before the background is destroyed.
    b.texture = -1;
    b.pageEntry = nullptr;
}

}  // namespace
