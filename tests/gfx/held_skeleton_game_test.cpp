// End to end: a skeleton built-in that found the instance's skeleton state and then runs the
// game's code (the toString of a struct it reads as a number or a text) while that code gives
// the instance another sprite, which frees the state. Each row is a game run by the engine
// binary: it must end cleanly, and the instance must go on with its new sprite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skeleton_fixture.h"
#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "support/held_games.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class HeldSkeleton : public held::GameTest {};

constexpr int kDrop = 100000;    // the scripts
constexpr int kDelete = 100001;

// A struct whose toString gives the controller sprite 1 and answers "1".
std::string Dropping() { return held::StructWithToString(kDrop); }
// A struct whose toString deletes the skeleton sprite (the controller's) and answers "1".
std::string Deleting() { return held::StructWithToString(kDelete); }

// The controller (100001) shows skeleton sprite 0; its step runs `step` once, says its sprite
// and ends the game.
Bytes Game(const std::string& step)
{
    GameDataWriter w;
    w.AddScript("drop", Code(w, "pwl_Script_drop",
                             ResolveLabelOffsets(Call("variable_instance_set",
                                                      {PushInt(100001), PushText("sprite_index"), PushInt(1)}) +
                                                 PushText("1") + "ret.v\n")));
    w.AddScript("delete", Code(w, "pwl_Script_delete",
                               ResolveLabelOffsets(Call("sprite_delete", {PushInt(0)}) + PushText("1") + "ret.v\n")));
    SpriteDef skel;
    skel.name = "spr_skel";
    skel.version = 1;
    skel.kind = 2;
    skel.width = skel.height = 16;
    skel.payload = SkeletonPayload(3, kSquareJson, kAtlas, {{16, 16, PngPageImage(16, 16, std::vector<uint32_t>(256, ~0u))}});
    w.AddSprite(skel);
    SpriteDef dot;
    dot.name = "spr_dot";
    dot.version = 3;
    AddSquareSprite(w, dot, 0xFF00FFFFu);
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.spriteWord = 0;
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(IfEquals("global.done", 1, Call("game_end")) +
                                                  IfEquals("global.done", 0,
                                                           Set("global.done", 1) + step +
                                                               SayWith("m sprite ", PushVar("self.sprite_index")) +
                                                               Say("m done"))))},
                  {0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("global.done", 0))}};
    w.AddObject(ctl);
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

struct Row {
    std::string name;
    std::string step;
    int sprite = 1;  // the controller's sprite at the end
};

TEST_F(HeldSkeleton, BuiltinsFinishOnTheStateLeftOnceTheirArgumentsAreRead)
{
    const std::string hit = PushText("hit"), still = PushText("still");
    const std::vector<Row> rows = {
        {"skeleton_animation_set_ext", Call("skeleton_animation_set_ext", {still, Dropping()})},
        {"skeleton_animation_mix", Call("skeleton_animation_mix", {still, still, Dropping()})},
        {"skeleton_animation_set_frame", Call("skeleton_animation_set_frame", {PushInt(0), Dropping()})},
        {"skeleton_slot_colour_set", Call("skeleton_slot_colour_set", {hit, Dropping(), PushInt(1)})},
        {"skeleton_slot_data_instance", Call("skeleton_slot_data_instance", {Dropping()})},
        {"skeleton_bone_state_get", Call("skeleton_bone_state_get", {PushText("root"), Dropping()})},
    };
    for (const Row& row : rows) {
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(row.step), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_FALSE(run.timedOut) << row.name;
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.errorConsole.substr(0, 3000) << run.all.substr(0, 6000);
        EXPECT_EQ(run.lines, (std::vector<std::string>{"m sprite " + std::to_string(row.sprite), "m done"})) << row.name;
    }
}

// The same while the value read deletes the skeleton sprite itself (which frees the states made
// from it and the sprite record), or gives the instance whose state a built-in poses another
// sprite. A built-in that kept the sprite or state it found before reading reads freed memory
// (the sanitizer build shows it on every row).
TEST_F(HeldSkeleton, BuiltinsFinishOnceTheirSpriteIsDeletedOrReplacedWhileTheirArgumentsAreRead)
{
    const std::string hit = PushText("hit"), still = PushText("still"), zero = PushInt(0), one = PushInt(1);
    const std::string list = CallValue("ds_list_create");
    // Lists 0 and 1, so that the "1" the deleting value answers names one.
    const std::string twoLists = held::Store("global.l0", list) + held::Store("global.l1", list);
    const std::vector<Row> rows = {
        {"skeleton_animation_set", Call("skeleton_animation_set", {Dropping()})},
        {"skeleton_animation_set, sprite deleted", Call("skeleton_animation_set", {Deleting()}), 0},
        {"skeleton_attachment_set, slot", Call("skeleton_attachment_set", {Dropping(), PushText("x")})},
        {"skeleton_attachment_set, sprite of the attachment", Call("skeleton_attachment_set", {hit, Dropping()})},
        {"skeleton_attachment_set, sprite deleted", Call("skeleton_attachment_set", {hit, Deleting()}), 0},
        {"skeleton_attachment_create", Call("skeleton_attachment_create", {PushText("a"), Dropping(), zero, zero, zero, one,
                                                                          one, zero})},
        {"skeleton_bone_state_set", Call("skeleton_bone_state_set", {PushText("root"), Dropping()})},
        {"skeleton_bone_data_get, sprite deleted", Call("skeleton_bone_data_get", {PushText("root"), Deleting()}), 0},
        {"draw_skeleton, sprite deleted",
         Call("draw_skeleton", {zero, Deleting(), PushText(""), zero, zero, zero, one, one, zero, PushInt(0xFFFFFF), one}), 0},
        {"draw_skeleton, own state replaced",
         Call("draw_skeleton", {zero, still, PushText(""), zero, zero, zero, one, one, zero, PushInt(0xFFFFFF), Dropping()})},
        {"draw_skeleton_time, sprite deleted",
         Call("draw_skeleton_time", {zero, still, PushText(""), Deleting(), zero, zero, one, one, zero, PushInt(0xFFFFFF), one}),
         0},
        {"draw_skeleton_collision, sprite deleted",
         Call("draw_skeleton_collision", {zero, still, Deleting(), zero, zero, one, one, zero}), 0},
        {"draw_skeleton_instance, state replaced",
         Call("draw_skeleton_instance",
              {PushInt(100001), still, PushText(""), zero, Dropping(), zero, one, one, zero, PushInt(0xFFFFFF), one})},
        {"draw_skeleton_instance, sprite deleted",
         Call("draw_skeleton_instance",
              {PushInt(100001), still, PushText(""), zero, Deleting(), zero, one, one, zero, PushInt(0xFFFFFF), one}),
         0},
        {"skeleton_slot_data, sprite deleted", twoLists + Call("skeleton_slot_data", {zero, Deleting()}), 0},
        {"skeleton_find_slot", held::Store("global.list", list) + Call("skeleton_find_slot", {zero, Dropping(), PushVar("global.list")})},
        {"skeleton_get_bounds", Call("skeleton_get_bounds", {Dropping()})},
        {"skeleton_animation_get_event_frames", Call("skeleton_animation_get_event_frames", {still, Deleting()}), 0},
    };
    for (const Row& row : rows) {
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(row.step), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_FALSE(run.timedOut) << row.name;
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.errorConsole.substr(0, 3000) << run.all.substr(0, 6000);
        EXPECT_EQ(run.lines, (std::vector<std::string>{"m sprite " + std::to_string(row.sprite), "m done"})) << row.name;
    }
}

}  // namespace
