// Skeleton drawing cases on the recording null device, read from the drawn vertices: a mesh
// attachment cut by a clipping attachment (area, texture coordinates, the slot after the end
// slot whole), draws without an animation name showing the first animation at exactly the
// given frame whatever was drawn before, on a temporary state or an instance's own through
// "draw_skeleton"; and the event-frame query's frames and warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "core/console.h"
#include "gfx/graphics_builtins.h"
#include "gfx/graphics_core_fixture.h"
#include "gfx/skeleton_builtins.h"
#include "gfx/skeleton_query.h"
#include "gfx/skeleton_sprite.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/script_fixture.h"
#include "script/world_services.h"
#include "support/builtin_call.h"
#include "world/room.h"
#include "skeleton_fixture.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;

// A drawn 24-byte vertex.
struct Drawn {
    float u, v;
    uint32_t colour;
    float x, y;
};

class SkeletonDrawCasesTest : public NullCoreTest {
protected:
    void Load(const char* json, CSprite* into = nullptr)
    {
        if (!into) into = &sprite;
        const std::vector<uint32_t> px(16 * 16, 0xFFFFFFFFu);
        const Bytes payload = SkeletonPayload(2, json, kAtlas, {{16, 16, PngPageImage(16, 16, px)}});
        into->name = "spr_cases";
        into->kind = SPRITE_SKELETON;
        into->frameCount = 0x7FFFFFFF;
        ASSERT_TRUE(Skeleton_LoadPayload(into, payload.data(), payload.size(), 0));
    }
    void TearDown() override
    {
        sprite.Clear();
        NullCoreTest::TearDown();
    }
    // The vertices of what one draw call made (all slots share the page: one batch).
    std::vector<Drawn> Draw(const char* animation, float frame)
    {
        control.lastDrawBytes.clear();
        Skeleton_DrawAnimation(&sprite, animation, nullptr, frame, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
        return Recorded();
    }
    // The vertices the draw since the last clear of the recording made, flushed now.
    std::vector<Drawn> Recorded()
    {
        GR_D3D_FlushVertices();
        std::vector<Drawn> out;
        const std::vector<uint8_t>& b = control.lastDrawBytes;
        for (size_t at = 0; at + 24 <= b.size(); at += 24) {
            Drawn d;
            std::memcpy(&d.u, &b[at], 4);
            std::memcpy(&d.v, &b[at + 4], 4);
            std::memcpy(&d.colour, &b[at + 8], 4);
            std::memcpy(&d.x, &b[at + 12], 4);
            std::memcpy(&d.y, &b[at + 16], 4);
            out.push_back(d);
        }
        return out;
    }
    CSprite sprite;
};

float Area(const std::vector<Drawn>& v, size_t from, size_t to)
{
    float sum = 0;
    for (size_t i = from; i + 3 <= to; i += 3)
        sum += std::fabs((v[i + 1].x - v[i].x) * (v[i + 2].y - v[i].y) - (v[i + 2].x - v[i].x) * (v[i + 1].y - v[i].y)) / 2;
    return sum;
}

// A clipping triangle over the upper-left half of a 16 x 16 mesh square (two triangles, the
// whole page), ending at the mesh's slot; then a region square 20 to the right.
const char* kMeshClipJson = R"({
 "bones": [{"name": "root"}],
 "slots": [
  {"name": "clip", "bone": "root", "attachment": "window"},
  {"name": "sheet", "bone": "root", "attachment": "square"},
  {"name": "after", "bone": "root", "attachment": "square"}
 ],
 "skins": {"default": {
  "clip": {"window": {"type": "clipping", "end": "sheet", "vertexCount": 3, "vertices": [-8, -8, 8, -8, -8, 8]}},
  "sheet": {"square": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0],
                       "vertices": [-8, -8, 8, -8, 8, 8, -8, 8]}},
  "after": {"square": {"x": 20, "width": 16, "height": 16}}
 }},
 "animations": {"still": {}}
})";

}  // namespace

TEST_F(SkeletonDrawCasesTest, AMeshInsideAClippingAttachmentKeepsOnlyTheOverlap)
{
    Load(kMeshClipJson);
    Draw("still", 0);  // the page texture made, every state on the device
    const std::vector<Drawn> v = Draw("still", 0);
    // The slot after the end slot: its whole quad, the last six vertices.
    ASSERT_GT(v.size(), 6u);
    ASSERT_EQ(v.size() % 3, 0u);
    const size_t clippedEnd = v.size() - 6;
    EXPECT_NEAR(Area(v, clippedEnd, v.size()), 256, 1e-2);
    for (size_t i = clippedEnd; i < v.size(); ++i) EXPECT_GE(v[i].x, 44 - 1e-3) << i;
    // The mesh: half its square. Bone space is y-up: the clip triangle is (24, 40), (40, 40),
    // (24, 24) on the screen, the part of the square with x <= y; the mesh's first point
    // (-8, -8), texture (0, 0), is at (24, 40), so the texture coordinates follow the position
    // as u = (x - 24) / 16, v = (40 - y) / 16.
    EXPECT_NEAR(Area(v, 0, clippedEnd), 128, 1e-2);
    for (size_t i = 0; i < clippedEnd; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(v[i].x, v[i].y + 1e-3);
        EXPECT_GE(v[i].x, 24 - 1e-3);
        EXPECT_LE(v[i].y, 40 + 1e-3);
        EXPECT_NEAR(v[i].u, (v[i].x - 24) / 16, 1e-4);
        EXPECT_NEAR(v[i].v, (40 - v[i].y) / 16, 1e-4);
        EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
    }
}

namespace {

// An arm 10 to the right of the root with a 4 x 4 square 4 further along it; "spin" (first)
// turns the arm 0 -> 90 over 1 s, "tilt" holds it at 30.
const char* kFirstAnimationJson = R"({
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
 "slots": [{"name": "a", "bone": "arm", "attachment": "square"}],
 "skins": {"default": {"a": {"square": {"x": 4, "width": 4, "height": 4}}}},
 "animations": {
  "spin": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}}},
  "tilt": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 30}, {"time": 1, "angle": 30}]}}}
 }
})";

// The centre of a drawn quad (0, 1, 2, 2, 3, 0: twice each diagonal's ends) and its turn in
// degrees from the first edge.
struct Placed {
    float cx, cy, degrees;
};
Placed PlacedQuad(const std::vector<Drawn>& v)
{
    Placed p{0, 0, 0};
    for (const Drawn& d : v) {
        p.cx += d.x / 6;
        p.cy += d.y / 6;
    }
    p.degrees = std::atan2(v[1].y - v[0].y, v[1].x - v[0].x) * 180.0f / 3.14159265f;
    return p;
}

}  // namespace

TEST_F(SkeletonDrawCasesTest, WithoutAnAnimationNameEachDrawShowsTheFirstAnimationAtExactlyItsFrame)
{
    Load(kFirstAnimationJson);
    Draw(nullptr, 0);
    // Frames at the 30 per second of no room: 15 is half a second, 45 degrees of "spin".
    struct Step {
        const char* animation;
        float frame;
        float degrees;  // the arm's turn from the setup pose
    };
    const Step steps[] = {
        {nullptr, 15, 45}, {"tilt", 7, 30}, {nullptr, 15, 45}, {nullptr, 15, 45},
        {nullptr, 0, 0},   {"spin", 24, 72}, {nullptr, 6, 18}, {nullptr, 45, 45},  // 45 wraps to 15
    };
    const Placed setup = PlacedQuad(Draw(nullptr, 0));
    EXPECT_NEAR(setup.cx, 46, 1e-3);
    EXPECT_NEAR(setup.cy, 32, 1e-3);
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.animation ? s.animation : "(none)") + " " + std::to_string(s.frame));
        const std::vector<Drawn> v = Draw(s.animation, s.frame);
        ASSERT_EQ(v.size(), 6u);
        const Placed p = PlacedQuad(v);
        // The square turns about the arm at (42, 32), its edges with it; y-down, so a positive
        // angle turns it towards -y.
        const float rad = s.degrees * 3.14159265f / 180.0f;
        EXPECT_NEAR(p.cx, 42 + 4 * std::cos(rad), 1e-3);
        EXPECT_NEAR(p.cy, 32 - 4 * std::sin(rad), 1e-3);
        EXPECT_NEAR(std::remainder(p.degrees - setup.degrees + s.degrees, 360.0f), 0, 1e-2);
    }
}

// "draw_skeleton" called by an instance of the sprite poses that instance's own state: with no
// animation name it sets the first animation again on every call, whatever a named draw or
// "skeleton_animation_set" left on the state since; a named draw sets its own.
TEST_F(SkeletonDrawCasesTest, DrawSkeletonWithoutANameOnTheInstancesOwnStateShowsTheFirstAnimation)
{
    const SkeletonStateHooks savedHooks = g_SkeletonStateHooks;
    CRoom* savedRoom = g_RunRoom;
    g_RunRoom = nullptr;  // frames at 30 a second, as above
    Skeleton_InstallStateHooks();
    SkeletonBuiltins_Provide();
    Graphics_RegisterFunctions();
    auto* owned = new CSprite;  // the table owns it
    Load(kFirstAnimationJson, owned);
    const int index = Sprite_Add(owned);
    CInstance* self = CInstance::Create(0, 0, 100001, 0, false);
    self->SetSpriteIndex(index);
    auto* state = static_cast<CSkeletonInstance*>(self->GetSkeletonAnimation());
    ASSERT_NE(state, nullptr);

    RValue result = script_test::Undefined();
    auto call = [&](const char* name, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        ASSERT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), self)) << name;
        for (RValue& a : args) RValue_Free(&a);
    };
    struct Step {
        const char* set;        // set on the state by "skeleton_animation_set" first (null: nothing)
        const char* animation;  // the draw's name ("": none)
        float frame;
        float degrees;  // the arm's turn from the setup pose
        const char* after;      // the state's animation after the draw
    };
    const Step steps[] = {
        {"tilt", "", 15, 45, "spin"}, {nullptr, "tilt", 7, 30, "tilt"}, {nullptr, "", 15, 45, "spin"},
        {"tilt", "", 0, 0, "spin"},   {"tilt", "", 45, 45, "spin"},     {nullptr, "", 6, 18, "spin"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.set ? s.set : "(unset)") + " then " + (*s.animation ? s.animation : "(none)") + " " +
                     std::to_string(s.frame));
        if (s.set) {
            call("skeleton_animation_set", {script_test::Str(s.set)});
            ASSERT_EQ(Skeleton_GetTrackAnimation(state, 0), s.set);
        }
        control.lastDrawBytes.clear();
        call("draw_skeleton", {script_test::Real(index), script_test::Str(s.animation), script_test::Str(""),
                               script_test::Real(s.frame), script_test::Real(32), script_test::Real(32),
                               script_test::Real(1), script_test::Real(1), script_test::Real(0),
                               script_test::Real(0xFFFFFF), script_test::Real(1)});
        const std::vector<Drawn> v = Recorded();
        ASSERT_EQ(v.size(), 6u);
        const Placed p = PlacedQuad(v);
        const float rad = s.degrees * 3.14159265f / 180.0f;
        EXPECT_NEAR(p.cx, 42 + 4 * std::cos(rad), 1e-3);
        EXPECT_NEAR(p.cy, 32 - 4 * std::sin(rad), 1e-3);
        EXPECT_EQ(Skeleton_GetTrackAnimation(state, 0), s.after);
    }

    RValue_Free(&result);
    delete self;
    Sprite_Init();
    Code_Function_Free();
    g_RunRoom = savedRoom;
    g_SkeletonStateHooks = savedHooks;
}

namespace {

struct Lines : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override
    {
        char buffer[512];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        text += buffer;
    }
};

}  // namespace

TEST_F(SkeletonDrawCasesTest, EventFramesGiveTheirFramesOrEachWarningWithNone)
{
    // The shared skeleton with an animation that has no timelines at all.
    std::string json = kJson;
    json.insert(json.find("\"still\":"), "\"rest\": {},\n  ");
    Load(json.c_str());
    std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(Skeleton_Of(&sprite)));
    struct Case {
        const char *animation, *event;
        float fps;
        std::vector<float> frames;
        const char* warning;
    };
    const Case cases[] = {
        {"wave", "step", 30, {15}, ""},
        {"wave", "step", 60, {30}, ""},
        {"wave", "jump", 30, {}, "WARNING: Could not find event with name \"jump\" in animation \"wave\"\n"},
        {"spin", "step", 30, {}, "WARNING: Could not find any events in animation \"spin\"\n"},
        {"rest", "step", 30, {}, "WARNING: Animation \"rest\" has no timelines\n"},
        {"fly", "step", 30, {}, "WARNING: Could not find animation \"fly\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.animation) + " " + c.event);
        Lines errors;
        tagIConsole* saved = g_ErrorConsole;
        g_ErrorConsole = &errors;
        const std::vector<float> frames = Skeleton_GetEventFrames(in.get(), c.animation, c.event, c.fps);
        g_ErrorConsole = saved;
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(errors.text, c.warning);
    }
}
