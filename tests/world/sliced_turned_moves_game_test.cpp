// Long moves of and against sliced sprites that collide as turned rectangles: each long move
// against the same move made in unit calls, under a hang guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "world/sprite_objects.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class SlicedTurnedMovesGameTest : public EngineGameTest {
protected:
    SlicedTurnedMovesGameTest() : EngineGameTest("/tmp/pw_slices_XXXXXX") {}
};

std::string Num(const std::string& v) { return "push.d " + v + "\nconv.d.v\n"; }
std::string SetNum(const std::string& var, const std::string& v) { return Num(v) + "pop.v.v " + var + "\n"; }
std::string Assign(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }
std::string SetOn(const std::string& inst, const std::string& var, const std::string& v)
{
    return Call("variable_instance_set", {PushVar(inst), PushText(var), Num(v)});
}

// `setup` then a move of `distance`; `setup` again and as many unit calls. Prints
// "end_<label> <x> <y> unit <x> <y>".
std::string AgainstUnits(const std::string& label, const std::string& setup, const std::string& fn,
                         const std::string& dir, int distance)
{
    static int loops = 0;
    const std::string loop = "sliceloop" + std::to_string(loops++);
    return setup + Call(fn, {Num(dir), PushInt(distance)}) +
           "push.v self.x\npop.v.v self.ax\npush.v self.y\npop.v.v self.ay\n" + setup + Set("self.i", 0) + loop +
           ":\n" + Call(fn, {Num(dir), PushInt(1)}) + Increment("self.i") + PushVar("self.i") + PushInt(distance) +
           "set.v.v lt\nbt " + loop + "\n" + PushText("end_" + label + " ") +
           "push.v self.ax\ncall.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\npush.v self.ay\ncall.i string 1\nadd.v.v\n" +
           PushText(" unit ") + "add.v.v\n" + PushVar("self.x") + "call.i string 1\nadd.v.v\n" + PushText(" ") +
           "add.v.v\n" + PushVar("self.y") + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

// Sprites (layer mode, so they keep their slices): 0 a box; turned-rectangle nine-slices 1 a
// panel with 4-pixel slices, 2 the same with its mask box 2 pixels in, 3 its mask only the
// diagonal, 4 slices of 12 on every side (more than the sprite), 5 two frames (the second's
// mask only the left half) with its origin at the centre; 6 a precise nine-slice panel.
// Objects: 0 the mover, 1 to 6 solid walls of sprites 1 to 6, 7 a solid box.
Bytes SliceGame(const std::string& create, uint32_t flags)
{
    GameDataWriter w;
    SpriteDef panel = Sliced(AddLayerBox(w, flags), "spr_panel_turned", 4);
    panel.collisionKind = 2;
    w.AddSprite(panel);
    SpriteDef inset = panel;
    inset.name = "spr_inset_turned";
    inset.bboxLeft = inset.bboxTop = 2;
    inset.bboxRight = inset.bboxBottom = 13;
    w.AddSprite(inset);
    SpriteDef diag = panel;
    diag.name = "spr_diag_turned";
    diag.masks = {std::vector<uint8_t>(16 * 16, 0)};
    for (int i = 0; i < 16; ++i) diag.masks[0][i * 16 + i] = 1;
    w.AddSprite(diag);
    SpriteDef wide = panel;
    wide.name = "spr_wide_slices_turned";
    NineSliceDef big;
    big.left = big.top = big.right = big.bottom = 12;
    wide.nineSlice = big;
    w.AddSprite(wide);
    SpriteDef frames = panel;
    frames.name = "spr_frames_turned";
    frames.xOrigin = frames.yOrigin = 8;
    frames.frames = {PageEntryDef{}, PageEntryDef{}};
    std::vector<uint8_t> half(16 * 16, 0);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 8; ++u) half[v * 16 + u] = 1;
    frames.masks = {std::vector<uint8_t>(16 * 16, 1), half};
    w.AddSprite(frames);
    SpriteDef precise = panel;
    precise.name = "spr_panel_precise";
    precise.collisionKind = 1;
    w.AddSprite(precise);
    ObjectDef mover = SpriteObject("obj_mover", 0);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", create + Call("game_end"))}};
    w.AddObject(mover);
    AddSpriteObjects(w, {{"obj_panel", 1, true}, {"obj_inset", 2, true}, {"obj_diag", 3, true},
                         {"obj_wide", 4, true}, {"obj_frames", 5, true}, {"obj_precise", 6, true},
                         {"obj_box", 0, true}});
    w.AddStartRoom(0);
    return w.Build();
}

constexpr uint32_t kInclusive = 1u << 27;  // the game option of pixel-grid boxes

struct Shape {
    const char* angle;
    const char* xs;
    const char* ys;
};

// One of each turn (none, a diagonal, quarter and half turns, a slant, no number), mirror (one
// side, the other, both) and scale (unequal, tiny, large).
const Shape kShapes[] = {
    {"0", "3", "2"},     {"45", "3", "2"},         {"90", "-3", "2"},    {"180", "2", "-5"},
    {"-30", "-4", "-4"}, {"nan", "3", "2"},        {"-30", "1e-3", "2e-3"}, {"135", "4000", "0.5"},
};

// Each sliced sprite once, the plain panel under both box rules, and the two sprites whose
// slices or frames differ most under the rule the others do not take.
const struct {
    int sprite;
    uint32_t flags;
} kSprites[] = {{1, 0}, {1, kInclusive}, {2, 0}, {3, 0}, {4, kInclusive}, {5, 0}};

struct Move {
    const char* fn;
    const char* x;  // offsets from the wall's place
    const char* y;
    const char* dir;
};

const Move kMoves[] = {
    {"move_outside_solid", "1", "1", "0"},     {"move_outside_all", "-0.5", "2.25", "200"},
    {"move_contact_solid", "-150", "3", "0"},  {"move_contact_all", "4", "150", "90"},
    {"move_outside_solid", "0", "0", "-45"},   {"move_contact_solid", "120", "-110", "225"},
};

// Splits "end_<label> <x> <y> unit <x> <y>" into the long move's end and the unit calls'.
void ExpectSameEnds(const EngineOutcome& run, size_t rows)
{
    EXPECT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.lines.size(), rows) << run.all;
    for (const std::string& l : run.lines) {
        const size_t unit = l.find(" unit ");
        ASSERT_NE(unit, std::string::npos) << l;
        const std::string head = l.substr(0, unit);
        const size_t first = head.find(' ');
        EXPECT_EQ(head.substr(first + 1), l.substr(unit + 6)) << l;
    }
}

// Walls of every turned sliced sprite at every turn and scale, each move against unit calls.
TEST_F(SlicedTurnedMovesGameTest, WallsOfEveryTurnAndScaleEndWhereUnitCallsEnd)
{
    for (const auto& [object, flags] : kSprites) {
        SCOPED_TRACE(std::to_string(object) + (flags ? " inclusive" : ""));
        std::string create = Assign("self.w", CallValue("instance_create_depth", {PushInt(200), PushInt(200), PushInt(0), PushInt(object)}));
        size_t rows = 0;
        for (const Shape& s : kShapes) {
            create += SetOn("self.w", "image_angle", s.angle) + SetOn("self.w", "image_xscale", s.xs) +
                      SetOn("self.w", "image_yscale", s.ys);
            int m = 0;
            for (const Move& mv : kMoves) {
                const std::string label = std::to_string(object) + "_" + s.angle + "_" + s.xs + "_" + s.ys + "_" +
                                          mv.fn + std::to_string(m++);
                const std::string setup = SetNum("self.x", std::to_string(200.0 + std::stod(mv.x))) +
                                          SetNum("self.y", std::to_string(200.0 + std::stod(mv.y)));
                create += AgainstUnits(label, setup, mv.fn, mv.dir, 300);
                ++rows;
            }
        }
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run = Play(SliceGame(create, flags), {"end_"}, options);
        ExpectSameEnds(run, rows);
    }
}

// Movers colliding as every turned sliced sprite, at every turn and scale, against a box wall.
TEST_F(SlicedTurnedMovesGameTest, MoversOfEveryTurnAndScaleEndWhereUnitCallsEnd)
{
    for (const auto& [sprite, flags] : kSprites) {
        SCOPED_TRACE(std::to_string(sprite) + (flags ? " inclusive" : ""));
        std::string create = Assign("self.w", CallValue("instance_create_depth", {PushInt(200), PushInt(200), PushInt(0), PushInt(7)})) +
                             SetOn("self.w", "image_xscale", "4") + SetOn("self.w", "image_yscale", "3");
        size_t rows = 0;
        for (const Shape& s : kShapes) {
            int m = 0;
            for (const Move& mv : kMoves) {
                const std::string label = std::to_string(sprite) + "_" + s.angle + "_" + s.xs + "_" + s.ys + "_" +
                                          mv.fn + std::to_string(m++);
                const std::string setup = SetNum("self.x", std::to_string(200.0 + std::stod(mv.x))) +
                                          SetNum("self.y", std::to_string(200.0 + std::stod(mv.y))) +
                                          Set("self.mask_index", sprite) + SetNum("self.image_angle", s.angle) +
                                          SetNum("self.image_xscale", s.xs) + SetNum("self.image_yscale", s.ys);
                create += AgainstUnits(label, setup, mv.fn, mv.dir, 300);
                ++rows;
            }
        }
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run = Play(SliceGame(create, flags), {"end_"}, options);
        ExpectSameEnds(run, rows);
    }
}

// Changes between two long moves: a long move first (its rectangles kept), the change, then
// the moves against unit calls.
TEST_F(SlicedTurnedMovesGameTest, ChangesBetweenLongMovesEndWhereUnitCallsEnd)
{
    const std::string ns = Assign("self.ns", CallValue("sprite_nineslice_create"));
    const auto field = [](const std::string& name, const std::string& v) {
        return Call("variable_struct_set", {PushVar("self.ns"), PushText(name), Num(v)});
    };
    const struct {
        const char* label;
        int sprite;
        std::string change;
    } rows[] = {
        {"slices_off", 1, Call("sprite_set_nineslice", {PushInt(1), PushInt(-1)})},
        {"slices_wide", 1, ns + field("left", "12") + field("right", "12") + field("top", "1") + field("bottom", "14") +
                               field("enabled", "1") + Call("sprite_set_nineslice", {PushInt(1), PushVar("self.ns")})},
        {"slices_changed_after_set", 1, ns + field("enabled", "1") + Call("sprite_set_nineslice", {PushInt(1), PushVar("self.ns")}) +
                                           field("left", "15") + field("top", "15")},
        {"slices_disabled_through_struct", 1, ns + field("left", "4") + field("enabled", "1") +
                                                 Call("sprite_set_nineslice", {PushInt(1), PushVar("self.ns")}) + field("enabled", "0")},
        {"slices_on_precise", 6, Call("sprite_set_nineslice", {PushInt(6), PushInt(-1)})},
        {"frame_1", 5, SetOn("self.w", "image_index", "1")},
        {"box_mode_full", 2, Call("sprite_set_bbox_mode", {PushInt(2), PushInt(1)})},
        {"box_manual", 2, Call("sprite_set_bbox_mode", {PushInt(2), PushInt(2)}) +
                              Call("sprite_set_bbox", {PushInt(2), PushInt(5), PushInt(0), PushInt(9), PushInt(15)})},
        {"offset", 1, Call("sprite_set_offset", {PushInt(1), PushInt(8), PushInt(3)})},
        {"collision_mask_ellipse", 1, Call("sprite_collision_mask", {PushInt(1), PushInt(0), PushInt(1), PushInt(0), PushInt(0),
                                                                     PushInt(0), PushInt(0), PushInt(2), PushInt(0)})},
    };
    // Each change once, its turn and box rule taken in turn, so every turn meets either rule.
    const Shape turns[] = {{"0", "3", "2"}, {"-30", "-4", "3"}, {"90", "2", "-3"}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        const Shape& s = turns[i % std::size(turns)];
        const uint32_t flags = i % 2 == 0 ? 0u : kInclusive;
        const std::string tag = std::string(r.label) + "_" + s.angle + (flags ? "_inclusive" : "");
        SCOPED_TRACE(tag);
        std::string create =
            Assign("self.w", CallValue("instance_create_depth", {PushInt(200), PushInt(200), PushInt(0), PushInt(r.sprite)})) +
            SetOn("self.w", "image_angle", s.angle) + SetOn("self.w", "image_xscale", s.xs) +
            SetOn("self.w", "image_yscale", s.ys);
        size_t rowsOut = 0;
        int m = 0;
        for (const Move& mv : kMoves) {
            const std::string setup = SetNum("self.x", std::to_string(200.0 + std::stod(mv.x))) +
                                      SetNum("self.y", std::to_string(200.0 + std::stod(mv.y)));
            // As a wall, then as the mover's own mask against a box wall.
            create += setup + Call(mv.fn, {Num(mv.dir), PushInt(300)});
            create += AgainstUnits(tag + "_" + mv.fn + std::to_string(m++), setup, mv.fn, mv.dir, 300);
            ++rowsOut;
        }
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        // The change between the first long move and the rows.
        std::string withChange;
        {
            // Put the change after the first move of the first row.
            const std::string firstSetup = SetNum("self.x", std::to_string(200.0 + std::stod(kMoves[0].x))) +
                                           SetNum("self.y", std::to_string(200.0 + std::stod(kMoves[0].y)));
            const std::string firstMove = firstSetup + Call(kMoves[0].fn, {Num(kMoves[0].dir), PushInt(300)});
            const size_t at = create.find(firstMove);
            ASSERT_NE(at, std::string::npos);
            withChange = create.substr(0, at + firstMove.size()) + r.change + create.substr(at + firstMove.size());
        }
        const EngineOutcome run = Play(SliceGame(withChange, flags), {"end_"}, options);
        ExpectSameEnds(run, rowsOut);
        // The mover colliding as the sprite, against a box wall, after the change.
        std::string mover = Assign("self.w", CallValue("instance_create_depth", {PushInt(200), PushInt(200), PushInt(0), PushInt(7)})) +
                            SetOn("self.w", "image_xscale", "4") + SetOn("self.w", "image_yscale", "3");
        const std::string shape = Set("self.mask_index", r.sprite) + SetNum("self.image_angle", s.angle) +
                                  SetNum("self.image_xscale", s.xs) + SetNum("self.image_yscale", s.ys);
        mover += SetNum("self.x", "201") + SetNum("self.y", "201") + shape +
                 Call("move_outside_solid", {Num("0"), PushInt(300)}) + r.change;
        m = 0;
        for (const Move& mv : kMoves) {
            const std::string setup = SetNum("self.x", std::to_string(200.0 + std::stod(mv.x))) +
                                      SetNum("self.y", std::to_string(200.0 + std::stod(mv.y))) + shape;
            mover += AgainstUnits(tag + "_mover_" + mv.fn + std::to_string(m++), setup, mv.fn, mv.dir, 300);
        }
        const EngineOutcome moved = Play(SliceGame(mover, flags), {"end_"}, options);
        ExpectSameEnds(moved, std::size(kMoves));
    }
}

// Huge moves against turned sliced walls at the far scales: thirty huge moves end where the
// unit walk ends, under the hang guard.
TEST_F(SlicedTurnedMovesGameTest, HugeMovesOfTurnedSlicedWallsAnswer)
{
    const struct {
        const char* label;
        int object;
        Shape shape;
        const char* fn;
        const char* x;
        const char* y;
        const char* dir;
        const char* expected;
    } rows[] = {
        {"wide slices huge", 4, {"0", "1e7", "6"}, "move_outside_solid", "20", "50", "0", "16777216 50"},
        // The same sprite turned a quarter is HugeMovesOfTurnedWallsAtAQuarterTurnAnswer's
        // "sliced 90" row.
        // Turned half a turn and mirrored, the wall lies above the mover: it stays.
        {"inset huge mirrored", 2, {"180", "-1e7", "6"}, "move_outside_solid", "20", "50", "180", "20 50"},
        // Already meeting the thin wall: a contact move stays.
        {"panel huge tiny height", 1, {"0", "1e7", "1e-3"}, "move_contact_solid", "20", "40", "0", "20 40"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::string create = Assign("self.w", CallValue("instance_create_depth", {PushInt(0), PushInt(40), PushInt(0), PushInt(r.object)})) +
                             SetOn("self.w", "image_angle", r.shape.angle) + SetOn("self.w", "image_xscale", r.shape.xs) +
                             SetOn("self.w", "image_yscale", r.shape.ys);
        for (int i = 0; i < 30; ++i)
            create += SetNum("self.x", r.x) + SetNum("self.y", r.y) + Call(r.fn, {Num(r.dir), Num("2147483648")});
        create += SayWith(std::string("end_") + r.label + " ",
                          PushVar("self.x") + "call.i string 1\n" + PushText(" ") + "add.v.v\n" + PushVar("self.y") +
                              "call.i string 1\nadd.v.v\n");
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run = Play(SliceGame(create, 0), {"end_"}, options);
        EXPECT_FALSE(run.timedOut) << r.label;
        EXPECT_EQ(run.lines, std::vector<std::string>{std::string("end_") + r.label + " " + r.expected}) << run.all;
    }
}

}  // namespace

namespace {

using namespace pwtest;
using namespace pwtest::listing;

// A huge turned wall at a quarter turn, sliced and with its slices taken away: each huge
// move ends where unit calls end, under the hang guard. The wall's far corners lie 8e7 pixels
// along x, where floats are 8 apart, but across the wall (on y) its corners are computed from
// small numbers: the mover, 16 pixels high, is inside by far more than they can stray.
TEST_F(SlicedTurnedMovesGameTest, HugeMovesOfTurnedWallsAtAQuarterTurnAnswer)
{
    const std::string turnedMover = SetNum("self.mask_index", "1") + SetNum("self.image_angle", "90");
    const std::string hugeMover = SetNum("self.mask_index", "5") + SetNum("self.image_angle", "90") +
                                  SetNum("self.image_xscale", "6") + SetNum("self.image_yscale", "1e7");
    const struct {
        const char* label;
        const char* angle;
        const char* xs;
        const char* ys;
        std::string change;  // before the wall is made
        std::string mover;   // after the mover is placed at (20, y)
        const char* y;
        const char* fn;
        const char* dir;
        const char* expected;  // null: as unit calls end
        int wall = 5;
    } rows[] = {
        {"sliced 89", "89", "6", "1e7", "", "", "50", "move_outside_all", "0", nullptr},
        {"sliced 90", "90", "6", "1e7", "", "", "50", "move_outside_all", "0", "16777216 50"},
        {"slices off 90", "90", "6", "1e7", Call("sprite_set_nineslice", {PushInt(5), PushInt(-1)}), "", "50", "move_outside_all", "0", "16777216 50"},
        {"sliced -90", "-90", "6", "1e7", "", "", "50", "move_outside_all", "0", "16777216 50"},
        {"sliced 270, solid", "270", "6", "1e7", "", "", "50", "move_outside_solid", "0", "16777216 50"},
        {"sliced 90 mirrored", "90", "-6", "-1e7", "", "", "50", "move_outside_all", "0", "16777216 50"},
        {"slices off 90 mirrored", "90", "-6", "1e7", Call("sprite_set_nineslice", {PushInt(5), PushInt(-1)}), "", "50", "move_outside_solid", "0", "16777216 50"},
        // A hair off the quarter turn the bar drifts 3 pixels over the walk: the mover stays in.
        {"sliced a hair past 90", "90.00001", "6", "1e7", "", "", "50", "move_outside_all", "0", "16777216 50"},
        // Half a turn: the bar runs down the room; the mover goes down in it.
        {"sliced 180 going down", "180", "6", "1e7", "", "", "50", "move_outside_all", "270", "20 16777216"},
        {"slices off 180 going down", "180", "-6", "1e7", Call("sprite_set_nineslice", {PushInt(5), PushInt(-1)}), "", "50", "move_outside_solid", "270", "20 16777216"},
        // The mover turned a quarter too (a turned panel 16 pixels square).
        {"turned mover, sliced 90", "90", "6", "1e7", "", turnedMover, "50", "move_outside_all", "0", "16777216 50"},
        {"turned mover, sliced -90", "-90", "6", "1e7", "", turnedMover, "50", "move_outside_solid", "0", "16777216 50"},
        // Beside the bar, below it: its boxes keep a contact move apart the whole way.
        {"contact beside sliced 90", "90", "6", "1e7", "", "", "100", "move_contact_solid", "0", "16777216 100"},
        // The other way round: a huge mover at a quarter turn in a huge box that is not turned.
        {"huge turned mover in a huge box", "0", "1e7", "6", "", hugeMover, "90", "move_outside_all", "0", "16777216 90", 7},
        {"huge turned mover, slices off, in a huge box", "0", "1e7", "6", Call("sprite_set_nineslice", {PushInt(5), PushInt(-1)}), hugeMover, "90", "move_outside_solid", "0", "16777216 90", 7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::string create = r.change + Assign("self.w", CallValue("instance_create_depth", {PushInt(0), PushInt(40), PushInt(0), PushInt(r.wall)})) +
                             SetOn("self.w", "image_angle", r.angle) + SetOn("self.w", "image_xscale", r.xs) +
                             SetOn("self.w", "image_yscale", r.ys);
        const std::string place = SetNum("self.x", "20") + SetNum("self.y", r.y) + r.mover;
        for (int i = 0; i < 30; ++i) create += place + Call(r.fn, {Num(r.dir), Num("2147483648")});
        create += SayWith(std::string("end_") + r.label + " ",
                          PushVar("self.x") + "call.i string 1\n" + PushText(" ") + "add.v.v\n" + PushVar("self.y") +
                              "call.i string 1\nadd.v.v\n");
        const bool tilted = r.expected == nullptr;
        if (tilted)  // the tilted bar lets the mover out a few thousand pixels along: unit calls say where
            create += AgainstUnits(std::string(r.label) + " twin", place, r.fn, r.dir, 6000);
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run = Play(SliceGame(create, 0), {"end_"}, options);
        EXPECT_FALSE(run.timedOut) << r.label;
        if (tilted) {
            // "end_<label> x y", then "end_<label> twin x y unit x y": all three ends alike.
            ASSERT_EQ(run.lines.size(), 2u) << run.all;
            const std::string huge = run.lines[0].substr(std::string("end_").size() + std::string(r.label).size() + 1);
            const std::string& twin = run.lines[1];
            const size_t unit = twin.find(" unit ");
            ASSERT_NE(unit, std::string::npos) << twin;
            const std::string head = twin.substr(0, unit);
            const std::string longEnd = head.substr(head.size() - huge.size());
            EXPECT_EQ(huge, twin.substr(unit + 6)) << run.all;
            EXPECT_EQ(longEnd, twin.substr(unit + 6)) << run.all;
            continue;
        }
        EXPECT_EQ(run.lines, std::vector<std::string>{std::string("end_") + r.label + " " + r.expected}) << run.all;
    }
}

}  // namespace
