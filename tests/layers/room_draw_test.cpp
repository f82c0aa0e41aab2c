// Room drawing on the recording null device: the order of the event passes per view, the
// clears the room's flags ask for, view surfaces, the application surface's life, the
// unbalanced-stack error, the legacy merge, and the application surface's placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "room_draw_fixture.h"
#include "assets/asset_draw.h"
#include "core/embedded_images.h"
#include "gfx/gpu_textures.h"
#include "layers/particle_systems.h"
#include "script/runtime_error.h"

namespace roomdrawtest {
namespace {

using pwtest::ObjectDef;
using pwtest::RoomDef;
using worldtest::Inst;
using worldtest::Obj;

// Bits of the room's flags: the first turns views on, the second suppresses the display clear, so
// leaving it unset asks for the clear.
constexpr uint32_t kViews = 1, kNoDisplayClear = 4;

// One object with every draw event, each marking its tag.
const std::vector<std::pair<int, const char*>> kDrawEvents = {
    {kDrawPre, "pre"},         {kDrawBegin, "begin"}, {kDrawNormal, "draw"},      {kDrawEnd, "end"},
    {kDrawPost, "post"},       {kDrawGUIBegin, "guibegin"}, {kDrawGUI, "gui"}, {kDrawGUIEnd, "guiend"},
};

// Gives the object the whole list of draw events, so that a pass missing from a frame shows up as
// a missing tag in the recorded calls.
ObjectDef Drawer() {
    std::vector<std::pair<int, int>> events;
    for (auto [sub, tag] : kDrawEvents) events.push_back({kDrawEventType, sub});
    return Obj("drawer", events);
}

// Pre-Draw runs once before the views, and Post-Draw and the GUI events once after them; Draw
// Begin, Draw and Draw End repeat for each visible view. With views on but none visible, those
// three do not run at all, while the passes around them still do.
TEST_F(RoomDrawTest, EventPassesRunInFrameOrderOncePerVisibleView) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<int> visibleViews;
        std::vector<std::string> expected;
    };
    // With views on, view_current keeps the last slot's index until the frame ends.
    auto frame = [&](std::vector<std::string> room, const std::string& after) {
        // Wraps the per-view events in the ones that run once. The suffix is the view index the
        // late events see: "@0" with views off, "@7" with views on, since the loop passes over all
        // eight slots, visible or not.
        std::vector<std::string> out = {"event pre@0"};
        out.insert(out.end(), room.begin(), room.end());
        for (const char* tag : {"post", "guibegin", "gui", "guiend"}) out.push_back("event " + std::string(tag) + after);
        return out;
    };
    const Case cases[] = {
        {"views off", 0, {}, frame({"event begin@0", "event draw@0", "event end@0"}, "@0")},
        {"views 1 and 3", kViews, {1, 3},
         frame({"event begin@1", "event draw@1", "event end@1", "event begin@3", "event draw@3", "event end@3"},
               "@7")},
        {"views on, none visible", kViews, {}, frame({}, "@7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomDef room;
        room.flags = c.flags;
        for (int v : c.visibleViews) room.views[static_cast<size_t>(v)].visible = 1;
        room.instances = {Inst(0, 100001)};
        Play(room, {Drawer()});
        // Handlers are attached after Play, when the object and its events exist.
        for (auto [sub, tag] : kDrawEvents) Mark(0, kDrawEventType, sub, tag);
        control.calls.clear();
        DrawRoom();
        EXPECT_EQ(Calls({"event"}), c.expected);
        // The index left at 7 by the view loop must not leak into the next frame.
        EXPECT_EQ(g_WorldSettings.viewCurrent, 0);
        // Rebuilds the world so that no case inherits surfaces, flags or handlers from the one
        // before; the last SetUp is matched by the framework's TearDown.
        TearDown();
        SetUp();
    }
}

// A pass over an event that no object has must not walk the instances. Plain Draw is not counted
// as an event pass, so all eight draw events give 7 passes and Draw alone gives 0.
TEST_F(RoomDrawTest, EventPassesLookOnlyAtRoomsWhereSomeObjectHasTheirEvent) {
    struct Case {
        const char* name;
        std::vector<int> events;  // draw sub-types of the only object
        int passes;               // event passes that walk the three instances
    };
    const Case cases[] = {
        {"Draw alone", {kDrawNormal}, 0},
        {"Draw and Draw Begin", {kDrawNormal, kDrawBegin}, 1},
        {"Pre-Draw and Draw GUI End", {kDrawPre, kDrawGUIEnd}, 2},
        {"every draw event", {kDrawPre, kDrawBegin, kDrawNormal, kDrawEnd, kDrawPost, kDrawGUIBegin, kDrawGUI,
                              kDrawGUIEnd}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomDef room;
        room.instances = {Inst(0, 100001), Inst(0, 100002), Inst(0, 100003)};
        std::vector<std::pair<int, int>> events;
        for (int sub : c.events) events.push_back({kDrawEventType, sub});
        // Without layer mode: in layer mode the instances go onto layers, which the walk visits.
        Play(room, {Obj("o", events)}, [](pwtest::GameDataWriter& w) { w.header().majorVersion = 1; });
        for (int sub : c.events) Mark(0, kDrawEventType, sub, "e");
        control.calls.clear();
        // The counter keeps running, so the frame's share is the difference. It goes up once per
        // instance per pass: Draw with Draw Begin is one pass over three instances, 3 visits.
        const uint64_t before = g_RoomDrawPassVisits;
        DrawRoom();
        EXPECT_EQ(g_RoomDrawPassVisits - before, 3u * static_cast<uint64_t>(c.passes));
        // Shows that skipping passes loses no events: with all eight draw events, three instances
        // record 24 calls.
        EXPECT_EQ(Calls({"event"}).size(), 3u * c.events.size()) << "every event still runs for each instance";
        TearDown();
        SetUp();
    }
}

// Two separate clears are at work. The display clear happens in Pre-Draw, or just before Post-Draw
// if no Pre-Draw event ran. The room's own clear comes before Draw: colour and depth when the room
// shows its colour, depth alone when just the display clear is on, and nothing when both are off.
TEST_F(RoomDrawTest, ClearsFollowTheRoomFlags) {
    struct Case {
        const char* name;
        bool clearDisplay, showColour, preDrawEvent;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The Pre-Draw pass clears just before its first event; the room's colour clear
        // takes depth with it.
        {"clear and colour", true, true, true,
         {"Clear colour depth", "event pre@0", "Clear colour depth", "event draw@0", "event post@0"}},
        // Nothing performed in Pre-Draw: the window is cleared once the application surface
        // is off the target stack, before Post-Draw.
        {"clear without a Pre-Draw event", true, false, false, {"Clear depth", "event draw@0", "Clear colour depth",
                                                                "event post@0"}},
        {"neither", false, false, true, {"event pre@0", "event draw@0", "event post@0"}},
        {"colour only", false, true, true, {"event pre@0", "Clear colour depth", "event draw@0", "event post@0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomDef room;
        // The flag is inverted: 0 asks for the display clear, and the bit turns it off.
        room.flags = c.clearDisplay ? 0 : kNoDisplayClear;
        room.showColour = c.showColour;
        room.instances = {Inst(0, 100001)};
        // Post-Draw is there in each case, so that the late clear can be placed relative to it.
        std::vector<std::pair<int, int>> events = {{kDrawEventType, kDrawNormal}, {kDrawEventType, kDrawPost}};
        if (c.preDrawEvent) events.push_back({kDrawEventType, kDrawPre});
        Play(room, {Obj("o", events)});
        Mark(0, kDrawEventType, kDrawNormal, "draw");
        Mark(0, kDrawEventType, kDrawPost, "post");
        if (c.preDrawEvent) Mark(0, kDrawEventType, kDrawPre, "pre");
        control.calls.clear();
        DrawRoom();
        EXPECT_EQ(Calls({"event", "Clear"}), c.expected);
        TearDown();
        SetUp();
    }
}

// While the room is drawn, the visible rectangle is the view's area widened by 0.999 once.
TEST_F(RoomDrawTest, TheVisibleRectangleWhileDrawingIsTheViewsAreaWidenedOnce) {
    struct Case {
        const char* name;
        bool views;
        float left, top, right, bottom;
    };
    // View 0 starts at 100,50 and is 200 by 150, so its area runs to 300,200. Widening by 0.999 on
    // each side gives 99.001, 49.001, 300.999 and 200.999. Widening twice would put the left edge
    // at 98.002, far outside the tolerance of the checks.
    const Case cases[] = {
        {"the whole room", false, -0.999f, -0.999f, 640.999f, 480.999f},
        {"view 0", true, 99.001f, 49.001f, 300.999f, 200.999f},
    };
    // Static, so that the handler can write it without a capture.
    static AreaRect seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomDef room;
        room.instances = {Inst(0, 100001)};
        if (c.views) {
            room.flags |= 1;
            room.views[0].visible = 1;
            room.views[0].xview = 100;
            room.views[0].yview = 50;
            room.views[0].wview = 200;
            room.views[0].hview = 150;
        }
        Play(room, {Obj("o", {{kDrawEventType, kDrawNormal}})});
        On(0, kDrawEventType, kDrawNormal, [](CInstance*) { seen = g_VisibleArea; });
        // Reset for each case, so that a Draw event that did not run fails the checks instead of
        // passing on the last case's values.
        seen = {0, 0, 0, 0};
        DrawRoom();
        EXPECT_NEAR(seen.left, c.left, 1e-3);
        EXPECT_NEAR(seen.top, c.top, 1e-3);
        EXPECT_NEAR(seen.right, c.right, 1e-3);
        EXPECT_NEAR(seen.bottom, c.bottom, 1e-3);
        TearDown();
        SetUp();
    }
}

// With a live surface, view 1 draws into it and the viewport covers the surface, 100 by 50 from
// the origin, whatever the view's port says. With a freed one, the view falls back to its port at
// 320,240 with size 320 by 240.
TEST_F(RoomDrawTest, AViewDrawsIntoItsSurfaceOrOntoItsPortWhenTheSurfaceIsGone) {
    struct Case {
        const char* name;
        bool freed;
        std::vector<int> viewport;
        bool onViewSurface;
    };
    const Case cases[] = {
        {"surface exists", false, {0, 0, 100, 50}, true},
        {"surface freed", true, {320, 240, 320, 240}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomDef room;
        room.flags = kViews;
        room.views[0].visible = 1;
        room.views[0].xport = room.views[0].yport = 0;
        room.views[1].visible = 1;
        room.views[1].xport = 320;
        room.views[1].yport = 240;
        room.views[1].wport = 320;
        room.views[1].hport = 240;
        room.instances = {Inst(0, 100001)};
        Play(room, {Obj("o", {{kDrawEventType, kDrawNormal}})});
        const int surface = Surface_Create(100, 50, -1);
        ASSERT_GE(surface, 0);
        // Freed before the id is assigned, so the view holds an id that no longer names a surface.
        if (c.freed) Surface_Free(surface, false);
        // Set on the running room after Play, because the surface is created once the room is up.
        g_RunRoom->views[1].surfaceId = surface;
        std::vector<int> seen;
        bool onSurface = false;
        On(0, kDrawEventType, kDrawNormal, [&](CInstance*) {
            // View 0 is visible too and runs the same event first; just the state during view 1 is
            // of interest.
            if (g_WorldSettings.viewCurrent != 1) return;
            seen = {g_Viewport.x, g_Viewport.y, g_Viewport.w, g_Viewport.h};
            onSurface = Surface_GetTarget() == surface;
        });
        DrawRoom();
        EXPECT_EQ(seen, c.viewport);
        EXPECT_EQ(onSurface, c.onViewSurface);
        // The view's surface and the application surface must both be off the target stack after
        // the frame, on either path.
        EXPECT_EQ(Surface_StackDepth(), 0);
        TearDown();
        SetUp();
    }
}

// Three frames: the first creates the surface at the room's size, the second frees it because it
// was disabled, and the third creates it again. The size of the last one comes from the recorded
// off size.
TEST_F(RoomDrawTest, TheApplicationSurfaceIsFreedWhenDisabledAndComesBackAtItsFormerSize) {
    RoomDef room;
    room.width = 320;
    room.height = 200;
    Play(room, {});
    DrawRoom();
    const int first = g_ApplicationSurface;
    ASSERT_TRUE(Surface_Exists(first));
    EXPECT_EQ(Surface_GetWidth(first), 320);
    EXPECT_EQ(Surface_GetHeight(first), 200);
    // The world settings carry the same id, so the two have to change together.
    EXPECT_EQ(g_WorldSettings.applicationSurface, first);

    g_AppSurfaceEnabled = false;
    DrawRoom();
    // Checked through the old id, since g_ApplicationSurface no longer holds it after the frame.
    EXPECT_FALSE(Surface_Exists(first));
    EXPECT_EQ(g_ApplicationSurface, kNoApplicationSurface);
    EXPECT_FALSE(g_AppSurfaceInUse);

    // The built-in that turned it off recorded the size it had.
    g_AppSurfaceSettings.offWidth = 320;
    g_AppSurfaceSettings.offHeight = 200;
    g_AppSurfaceEnabled = true;
    DrawRoom();
    ASSERT_TRUE(Surface_Exists(g_ApplicationSurface));
    EXPECT_EQ(Surface_GetWidth(g_ApplicationSurface), 320);
    EXPECT_EQ(Surface_GetHeight(g_ApplicationSurface), 200);
    EXPECT_TRUE(g_AppSurfaceInUse);
}

// The first frame creates the surface, so that the second has one to resize. The request must be
// used up as well, or the resize would be repeated each frame.
TEST_F(RoomDrawTest, APendingResizeOfTheApplicationSurfaceIsMadeAtTheFrameStart) {
    RoomDef room;
    Play(room, {});
    DrawRoom();
    g_AppSurfaceSettings.resizePending = true;
    g_AppSurfaceSettings.pendingWidth = 200;
    g_AppSurfaceSettings.pendingHeight = 100;
    DrawRoom();
    EXPECT_FALSE(g_AppSurfaceSettings.resizePending);
    EXPECT_EQ(Surface_GetWidth(g_ApplicationSurface), 200);
    EXPECT_EQ(Surface_GetHeight(g_ApplicationSurface), 100);
}

TEST_F(RoomDrawTest, ASurfaceLeftSetInDrawEndsTheFrameWithTheUnbalancedStackError) {
    RoomDef room;
    room.instances = {Inst(0, 100001)};
    // The GUI event is there as evidence: its missing line shows that the frame stopped before the
    // GUI passes.
    Play(room, {Obj("o", {{kDrawEventType, kDrawNormal}, {kDrawEventType, kDrawGUI}})});
    const int surface = Surface_Create(64, 64, -1);
    // Sets a target without a matching reset, which leaves the stack one entry too deep when Draw
    // is over.
    On(0, kDrawEventType, kDrawNormal, [surface](CInstance*) { Surface_SetTarget(0, surface); });
    Mark(0, kDrawEventType, kDrawGUI, "gui");
    control.calls.clear();
    std::string message;
    // If nothing is thrown the message stays empty, and the search for the error text below fails
    // the test.
    try {
        DrawRoom();
    } catch (const TWPWLException& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."),
              std::string::npos)
        << message;
    // Neither the GUI events nor the copy of the application surface ran.
    EXPECT_TRUE(Calls({"event"}).empty());
    // The error reports the imbalance but does not repair it: the extra entry is still on the
    // stack.
    EXPECT_EQ(Surface_StackDepth(), 1);
}

// Without layers, instances and particle systems are merged by depth, greatest first. At depth 10
// in the second case the instance comes before the particles, and the same holds at depth 0.
// Systems deeper than the first instance or shallower than the last must still be drawn, as 20 and
// -5 show.
TEST_F(RoomDrawTest, LegacyMergeDrawsDeepestFirstInstancesBeforeParticlesAtEqualDepth) {
    struct Case {
        const char* name;
        std::vector<float> particleDepths;
        std::vector<std::string> expected;
    };
    // Instances at depths 10 and 0 (objects 0 and 1).
    const Case cases[] = {
        {"between", {5}, {"instance 10", "particles 5", "instance 0"}},
        {"equal depth", {10, 0}, {"instance 10", "particles 10", "instance 0", "particles 0"}},
        {"above and below", {20, -5}, {"particles 20", "instance 10", "instance 0", "particles -5"}},
    };
    // The particle shape textures created in each case come from the embedded images, so these
    // have to be loaded first.
    size_t tableSize = 0;
    const uint8_t* table = EmbeddedImages_BuiltInTable(&tableSize);
    ASSERT_TRUE(table && EmbeddedImages_Init(table, tableSize));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomDef room;
        room.instances = {Inst(0, 100001), Inst(1, 100002)};
        // Without layer mode: in layer mode the instances go onto layers, which the walk draws.
        Play(room,
             {Obj("deep", {{kDrawEventType, kDrawNormal}}, -1, 10),
              Obj("shallow", {{kDrawEventType, kDrawNormal}}, -1, 0)},
             [](pwtest::GameDataWriter& w) { w.header().majorVersion = 1; });
        // Each instance's event closes the batch; system i draws shape i + 1, whose texture names it.
        On(0, kDrawEventType, kDrawNormal, [&](CInstance*) {
            // Particle vertices are batched, so their draw call may come later than the code that
            // queued them. Flushing first puts the particles drawn so far ahead of this instance's
            // line; without it the recorded order would not be the drawing order.
            GR_D3D_FlushVertices();
            control.calls.push_back("instance 10");
        });
        On(1, kDrawEventType, kDrawNormal, [&](CInstance*) {
            GR_D3D_FlushVertices();
            control.calls.push_back("instance 0");
        });
        Particle_Reset();
        Particle_CreateShapeTextures();
        std::vector<int> shapes;
        for (size_t i = 0; i < c.particleDepths.size(); ++i) {
            const int s = ParticleSystem_Create(-1, true), type = ParticleType_Create();
            // Each system gets a shape of its own, because the texture is the one thing in the
            // recorded calls that tells the systems apart.
            ParticleType_Get(type)->shape = static_cast<int>(i) + 1;
            shapes.push_back(static_cast<int>(i) + 1);
            ParticleSystem_SetDepth(s, c.particleDepths[i]);
            ParticleSystem_CreateParticles(s, 50, 50, type, 2);
        }
        control.calls.clear();
        DrawRoom();
        // Particles drawn after the last instance have no later event to flush them, such as the
        // system at -5 in the third case.
        GR_D3D_FlushVertices();
        // Turns a recorded texture handle back into the depth of the system that uses it. Textures
        // of no test shape give null, and their draws are left out. The pointer refers into the
        // case's own depths, so it outlives the loop below.
        auto depthOfTexture = [&](const std::string& handle) -> const float* {
            for (size_t i = 0; i < shapes.size(); ++i) {
                GRTexture* t = Texture_GetHandle(Particle_ShapeTexture(shapes[i]));
                if (t && t->res && std::to_string(t->res->texture) == handle) return &c.particleDepths[i];
            }
            return nullptr;
        };
        std::vector<std::string> drawn;
        const float* current = nullptr;
        for (const std::string& call : control.calls) {
            if (call.rfind("instance ", 0) == 0) drawn.push_back(call);
            // The prefix "SetTexture 0 " is 13 characters long, so the rest is the handle. The
            // texture stays current for the draws that follow until stage 0 is set again.
            if (call.rfind("SetTexture 0 ", 0) == 0) current = depthOfTexture(call.substr(13));
            if (call.rfind("Draw ", 0) != 0 || !current) continue;
            const std::string line = "particles " + std::to_string(static_cast<int>(*current));
            // A system's particles may take more than one draw.
            if (drawn.empty() || drawn.back() != line) drawn.push_back(line);
        }
        EXPECT_EQ(drawn, c.expected);
        // Particle state is released while the device of this case still exists, before the
        // teardown.
        Particle_Shutdown();
        TearDown();
        SetUp();
    }
}

// The scale is the smaller of the two window ratios, and the rest is split evenly. For 320 by 120
// the ratios are 2 and 4, so the picture is 640 by 240 with bands of 120 above and below. For 120
// by 240 they are 5.33 and 2, giving 240 by 480 with bands of 200 at the sides. Without keepAspect
// it fills the window.
TEST_F(RoomDrawTest, TheApplicationSurfaceKeepsItsAspectInsideTheWindow) {
    struct Case {
        const char* name;
        int sw, sh;
        bool keepAspect;
        float x0, y0, x1, y1;
    };
    const Case cases[] = {
        {"stretched", 320, 120, false, 0, 0, 640, 480},
        {"wide: bands above and below", 320, 120, true, 0, 120, 640, 360},
        {"tall: bands left and right", 120, 240, true, 200, 0, 440, 480},
        {"same shape", 320, 240, true, 0, 0, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int surface = Surface_Create(c.sw, c.sh, -1);
        ASSERT_GE(surface, 0);
        GR_SetViewArea2D(0, 0, 640, 480, 0);
        // Emptied so that the check below fails if the call draws nothing, instead of measuring an
        // earlier draw.
        control.lastDrawBytes.clear();
        Room_DrawApplicationSurface(surface, 0, 0, 640, 480, c.keepAspect, 0, true);
        // The corners the quad's vertices span.
        const std::vector<uint8_t>& b = control.lastDrawBytes;
        ASSERT_FALSE(b.empty());
        // Starts inside out, so the first vertex replaces all four bounds.
        float box[4] = {1e9f, 1e9f, -1e9f, -1e9f};
        // Each vertex takes 24 bytes, with x and y as two floats at offset 12. The loop condition
        // leaves out a partial vertex at the end, and memcpy reads the floats without assuming
        // alignment.
        for (size_t at = 0; at + 24 <= b.size(); at += 24) {
            float xy[2];
            std::memcpy(xy, &b[at + 12], 8);
            box[0] = std::min(box[0], xy[0]);
            box[1] = std::min(box[1], xy[1]);
            box[2] = std::max(box[2], xy[0]);
            box[3] = std::max(box[3], xy[1]);
        }
        EXPECT_FLOAT_EQ(box[0], c.x0);
        EXPECT_FLOAT_EQ(box[1], c.y0);
        EXPECT_FLOAT_EQ(box[2], c.x1);
        EXPECT_FLOAT_EQ(box[3], c.y1);
        Surface_Free(surface, false);
    }
}

// The sort must be stable as well as descending: tiles 2 and 3 share depth 20 and keep the order
// they were added in, followed by tile 1 at 10 and tile 4 at 5.
TEST_F(RoomDrawTest, RoomTilesSortDeepestFirstKeepingTheOrderOfEqualDepths) {
    CRoom room;
    for (auto [depth, id] : std::vector<std::pair<float, int>>{{10, 1}, {20, 2}, {20, 3}, {5, 4}}) {
        RoomTile t;
        t.depth = depth;
        t.id = id;
        room.tiles.push_back(t);
    }
    room.SortTiles();
    std::vector<int> ids;
    for (const RoomTile& t : room.tiles) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 1, 4}));
}

}  // namespace
}  // namespace roomdrawtest

namespace roomdrawtest {
namespace {

// During Draw the global names the instance, giving 100001. Draw End runs for the same instance
// but must find it null, recorded as -1, so code that reads the global has to handle null even
// inside other draw events.
TEST_F(RoomDrawTest, TheDrawingInstanceIsSetOnlyWhileItsDrawEventRuns) {
    RoomDef room;
    room.instances = {Inst(0, 100001)};
    Play(room, {Obj("o", {{kDrawEventType, kDrawNormal}, {kDrawEventType, kDrawEnd}})});
    std::vector<int> seen;
    auto record = [&](CInstance*) { seen.push_back(g_CurrentDrawInstance ? g_CurrentDrawInstance->id : -1); };
    On(0, kDrawEventType, kDrawNormal, record);
    On(0, kDrawEventType, kDrawEnd, record);
    DrawRoom();
    EXPECT_EQ(seen, (std::vector<int>{100001, -1}));
    EXPECT_EQ(g_CurrentDrawInstance, nullptr);
}

}  // namespace
}  // namespace roomdrawtest
