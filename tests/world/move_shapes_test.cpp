// The rectangles a sprite keeps for the long moves: derived again whenever what they come from
// changes (the masks, their box, the precise flag, the box rules), kept otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "assets/sprite.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/move_shapes.h"

namespace {

// The largest solid rectangle the moves take for the instance, rounded to whole pixels (the
// float allowance shrinks it by far less than one); all zero when none.
MoveRect Largest(const CInstance& inst)
{
    MoveShapes shapes;
    std::vector<MoveRect> rects;
    if (!shapes.Solid(&inst, &rects) || rects.empty()) return {0, 0, 0, 0};
    MoveRect best = rects[0];
    for (const MoveRect& r : rects)
        if ((r.r - r.l) * (r.b - r.t) > (best.r - best.l) * (best.b - best.t)) best = r;
    const auto px = [](double v) { return static_cast<double>(static_cast<int64_t>(v + (v < 0 ? -0.5 : 0.5))); };
    return {px(best.l), px(best.t), px(best.r), px(best.b)};
}

std::vector<uint8_t> Solid(int w, int h, int fromColumn)
{
    std::vector<uint8_t> m(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int v = 0; v < h; ++v)
        for (int u = fromColumn; u < w; ++u) m[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)] = 1;
    return m;
}

TEST(MoveShapesKept, RectanglesFollowEachChangeOfWhatTheyComeFrom)
{
    const int index = Sprite_AddNew();
    CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    s->width = s->height = 16;
    s->frameCount = 1;
    s->precise = true;
    s->bboxLeft = s->bboxTop = 0;
    s->bboxRight = s->bboxBottom = 15;
    s->masks = {Solid(16, 16, 0)};
    s->masksReady = true;
    CInstance inst(0, 0, 900001, -1, false);
    inst.spriteIndex = index;
    const bool inclusive = g_CollisionInclusiveBoxes;
    struct Case {
        const char* label;
        std::function<void()> change;
        MoveRect expected;
    } cases[] = {
        {"the whole box", [] {}, {0, 0, 16, 16}},
        {"asked again", [] {}, {0, 0, 16, 16}},
        {"new masks, the left half empty",
         [&] {
             s->FreeMasks();
             s->masks = {Solid(16, 16, 8)};
             s->masksReady = true;
         },
         {8, 0, 16, 16}},
        {"a box over the top half", [&] { s->bboxBottom = 7; }, {8, 0, 16, 8}},
        {"not precise", [&] { s->precise = false; }, {0, 0, 16, 8}},
        {"the inclusive box rules (they read the masks)", [&] { g_CollisionInclusiveBoxes = true; }, {9, 1, 15, 7}},
        {"back to the exclusive rules", [&] { g_CollisionInclusiveBoxes = false; }, {0, 0, 16, 8}},
        {"precise again, masks unpacked anew",
         [&] {
             s->precise = true;
             s->FreeMasks();
             s->masks = {Solid(16, 16, 4)};
             s->masksReady = true;
         },
         {4, 0, 16, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        const MoveRect r = Largest(inst);
        EXPECT_EQ(r.l, c.expected.l);
        EXPECT_EQ(r.t, c.expected.t);
        EXPECT_EQ(r.r, c.expected.r);
        EXPECT_EQ(r.b, c.expected.b);
    }
    g_CollisionInclusiveBoxes = inclusive;
    Sprite_RemoveLast();
}

}  // namespace
