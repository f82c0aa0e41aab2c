// Outside Room, Intersect Boundary, Outside View 0 and Boundary View 0 raised by the frame
// step for instances placed frame by frame, in plain, rotated and camera-less layer views.
#include "world/boundary_events.h"
#include "world/world_neighbours.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

// Settings copied into view 0 of the room; the defaults leave views switched off.
struct ViewSetup {
    bool enabled = false;
    float x = 0, y = 0, w = 0, h = 0, angle = 0;
};

struct BoundaryCase {
    const char* name;
    bool box;  // a 32 x 32 sprite box with its origin at the top left, else a point
    bool layers;
    ViewSetup view;
    std::vector<std::pair<float, float>> positions;  // one per frame
    // One list of tags per position, in the order the events are raised. It must be as long as
    // positions, since both are indexed by frame.
    std::vector<std::vector<std::string>> expected;
};

// The room's right edge is at 640. A 32-wide box at 620 crosses it and gives "ib"; at 650 it is
// wholly outside and adds "or"; at 700 "or" does not repeat; back at 600 it ends at 632 and raises
// nothing, which lets 650 raise "or" again. "ov" has no such memory and repeats each frame. In the
// 45 degree view, (70, 70) lies within the bounds of 58 to 341 but beyond a slanted edge.
const BoundaryCase kCases[] = {
    {"HalfOutsideIntersectsEveryStepAndLeavesOncePerExcursion", true, false, {},
     {{620, 10}, {650, 10}, {700, 10}, {600, 10}, {650, 10}},
     {{"ib"}, {"or", "ib"}, {"ib"}, {}, {"or", "ib"}}},
    {"ABoxWhoseRightEdgeIsOnTheRoomEdgeIsInside", true, false, {}, {{-32, 10}, {-32, 10}}, {{"ib"}, {"ib"}}},
    {"APointLeavesThroughTheEdgeOnlyPastIt", false, false, {}, {{640, 480}, {641, 480}}, {{}, {"or", "ib"}}},
    {"ABoxTouchingTheViewsRightBoundIsOnItsBoundary", true, false, {true, 0, 0, 320, 240, 0}, {{288, 10}, {100, 100}},
     {{"bv"}, {}}},
    {"ABoxPastTheViewIsOutsideIt", true, false, {true, 0, 0, 320, 240, 0}, {{321, 10}}, {{"ov"}}},
    {"ABoxInsideTheBoundsOfARotatedViewButBeyondAnEdgeIsOutside", true, false, {true, 100, 100, 200, 200, 45},
     {{60, 60}, {184, 184}}, {{"ov"}, {}}},
    {"APointInARotatedViewIsOutsideOnlyPastAnEdge", false, false, {true, 100, 100, 200, 200, 45},
     {{200, 200}, {70, 70}, {70, 70}}, {{}, {"ov"}, {"ov"}}},
    {"ALayerViewWithoutACameraIsEmptyAtTheOrigin", true, true, {true, 0, 0, 320, 240, 0}, {{100, 100}, {-10, -10}},
     {{"ov"}, {"ib", "bv"}}},
};

class BoundaryEventsTest : public WorldTest, public ::testing::WithParamInterface<BoundaryCase> {
protected:
    // The sprite table and the layers flag are global, so both are reset before the base class
    // takes the world down.
    void TearDown() override
    {
        Sprite_FreeAll();
        g_LayersMode = false;
        WorldTest::TearDown();
    }
};

TEST_P(BoundaryEventsTest, EventsFollowThePlacement)
{
    const BoundaryCase& c = GetParam();
    GameDataWriter w;
    w.AddObject(Obj("b", {{7, 0}, {7, 1}, {7, 40}, {7, 50}}));
    pwtest::RoomDef r;
    r.name = "rm0";
    r.instances = {Inst(0, 100001)};
    w.AddRoom(r);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 100100;
    Load(w);
    for (auto [sub, tag] : {std::pair{0, "or"}, {1, "ib"}, {40, "ov"}, {50, "bv"}})
        On(0, 7, sub, [this, tag = std::string(tag)](CInstance*) { log.push_back(tag); });
    auto* sprite = new CSprite;  // the table owns it
    sprite->width = sprite->height = 32;
    // Box edges are inclusive pixel positions, so 31 is the last column and row of a 32-pixel
    // sprite.
    sprite->bboxRight = sprite->bboxBottom = 31;
    sprite->precise = false;
    // Empties the table of earlier sprites. The new one is not in it yet and therefore survives.
    Sprite_FreeAll();
    const int spriteIndex = Sprite_Add(sprite);
    StartGame();
    CInstance* inst = Instance_Find(100001);
    ASSERT_NE(inst, nullptr);
    // Without a sprite the instance has no box and is tested as a point.
    if (c.box) inst->SetSpriteIndex(spriteIndex);
    g_LayersMode = c.layers;
    g_RunRoom->viewsEnabled = c.view.enabled ? 1 : 0;
    CRoomView& v = g_RunRoom->views[0];
    v.visible = c.view.enabled ? 1 : 0;
    v.xview = c.view.x;
    v.yview = c.view.y;
    v.wview = c.view.w;
    v.hview = c.view.h;
    v.angle = c.view.angle;
    // Drops whatever starting the game logged, so frame 0 is compared on its own.
    TakeLog();
    for (size_t f = 0; f < c.positions.size(); ++f) {
        inst->SetPosition(c.positions[f].first, c.positions[f].second);
        Frame();
        EXPECT_EQ(TakeLog(), c.expected[f]) << "frame " << f;
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Placements, BoundaryEventsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

TEST_F(WorldTest, ViewBoundsRoundHalfToEvenAndRotatedBoundsEncloseTheCorners)
{
    GameDataWriter w;
    w.AddObject(Obj("b", {}));
    pwtest::RoomDef r;
    r.name = "rm0";
    w.AddRoom(r);
    w.header().roomOrder = {0};
    Load(w);
    StartGame();
    g_LayersMode = false;  // views of their own, not cameras
    // Halves go to the even neighbour: 0.5 becomes 0, 1.5 and 2.5 become 2, 3.5 becomes 4. The
    // turned 200 x 200 view has its centre at 200 and a half diagonal of about 141.42, so its
    // bounds run from 58.58 to 341.42 and are expected as 58 and 341.
    struct Case {
        float x, y, wv, hv, angle;
        int left, top, right, bottom;
        bool rotated;
    } cases[] = {
        {0.5f, 1.5f, 100, 100, 0, 0, 2, 100, 102, false},
        {2.5f, 3.5f, 10, 10, 0, 2, 4, 12, 14, false},
        {100, 100, 200, 200, 45, 58, 58, 341, 341, true},
    };
    for (const Case& c : cases) {
        CRoomView& v = g_RunRoom->views[0];
        v.xview = c.x;
        v.yview = c.y;
        v.wview = c.wv;
        v.hview = c.hv;
        v.angle = c.angle;
        const ViewArea a = View_ComputeArea(g_RunRoom, 0);
        EXPECT_EQ(a.left, c.left) << c.x;
        EXPECT_EQ(a.top, c.top) << c.y;
        EXPECT_EQ(a.right, c.right) << c.x;
        EXPECT_EQ(a.bottom, c.bottom) << c.y;
        EXPECT_EQ(a.marker != 0, c.rotated);
    }
    // Games with layers: the view's camera un-projects the clip-space corners; a view whose
    // camera does not exist is empty.
    g_LayersMode = true;
    const WorldNeighbours saved = g_WorldNeighbours;
    // The matrix maps x to 160x + 160 and y to -120y + 120, so clip corner (-1, 1) lands on (0, 0)
    // and (1, -1) on (320, 240). Any id other than 3 reports that there is no camera.
    g_WorldNeighbours.Camera_GetInvViewProj = [](int id, float m[16]) {
        if (id != 3) return false;
        for (int i = 0; i < 16; ++i) m[i] = 0;
        m[0] = 160;
        m[5] = -120;
        m[12] = 160;
        m[13] = 120;
        m[15] = 1;
        return true;
    };
    CRoomView& v = g_RunRoom->views[0];
    v.camera = 3;
    ViewArea a = View_ComputeArea(g_RunRoom, 0);
    EXPECT_EQ(std::vector<float>(a.corners, a.corners + 8), (std::vector<float>{0, 0, 320, 0, 320, 240, 0, 240}));
    EXPECT_EQ(std::vector<int>({a.left, a.top, a.right, a.bottom}), (std::vector<int>{0, 0, 320, 240}));
    // A camera view carries a marker even when it is not rotated, unlike the plain views above.
    EXPECT_EQ(a.marker, -1);
    v.camera = 4;
    a = View_ComputeArea(g_RunRoom, 0);
    EXPECT_EQ(std::vector<int>({a.left, a.top, a.right, a.bottom, static_cast<int>(a.marker)}), (std::vector<int>{0, 0, 0, 0, 0}));
    g_WorldNeighbours = saved;
}

}  // namespace
