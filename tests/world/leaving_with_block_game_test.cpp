// Code left from inside a with-block: exit, a return with a value, a game end or a room change
// followed by exit, an error while reports are held, and an error nobody catches, which ends the
// game where it stands (also among a call's arguments, in a nested or a struct's block, and in a
// block over a target worked out at run time, whose stack has no shape known from the code alone).
// The block's record (and its list of instances still to run) belongs to the code's stack, so
// every road out must free it, whether the code is an event's own, a room's or an instance's
// creation code, a script the event calls or a method the engine calls. Each row is a game of its
// own, so a sanitizer build's leak report at exit names the row it comes from; the next step shows
// that self and other are the event's own again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class LeavingWithBlockGameTest : public EngineGameTest {
protected:
    LeavingWithBlockGameTest() : EngineGameTest("/tmp/pw_leavewith_XXXXXX") {}
};

int g_labels = 0;

std::string SaySelfOther(const std::string& text)
{
    return PushText(text + " self ") + PushVar("self.tag") + "call.i string 1\nadd.v.v\n" + PushText(" other ") +
           "add.v.v\n" + PushVar("other.tag") + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

// with (<push>) { body }, `flag` being "struct " for a struct on the stack.
std::string WithOn(const std::string& push, const std::string& flag, const std::string& body)
{
    const std::string l = "w" + std::to_string(g_labels++);
    return push + "pushenv " + flag + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}

// with (<target>) { body } in the -9 form when `held` (the target read from global.t).
std::string With(int target, bool held, const std::string& body)
{
    return WithOn(held ? PushInt(target) + "pop.v.v global.t\n" + PushVar("global.t") + "push.i -9\n"
                       : "push.i " + std::to_string(target) + "\n",
                  "", body);
}

enum class Place { Step, Script, RoomCreation, InstanceCreation, Comparator, Handler, EndingHandler };
enum class Leave { Exit, HeldExit, Return, GameEnd, RoomGoto, Error, NestedError, StructError, ArgumentError, ShowError, ReadThroughNumber, ComputedError, ComputedExit, ComputedArgumentError };

struct Road {
    const char* name;
    Place place;
    Leave leave;
    std::vector<std::string> lines;  // after the block's own line
    int status = 0;                  // the game's exit status
    const char* error = nullptr;     // the error the game ends with, if any
};

std::string Block(int target, Leave leave)
{
    // Other inside the block is whatever runs the code, which in a room's creation code has no
    // variables of its own: only self is said.
    const std::string ran = SayWith("w ran self ", PushVar("self.tag"));
    const std::string fail = PushVar("self.nothing_here") + "popz.v\n";
    switch (leave) {
    case Leave::Exit: return With(target, false, ran + "exit.i\n");
    case Leave::HeldExit: return With(target, true, ran + "exit.i\n");
    case Leave::Return: return With(target, false, ran + PushInt(7) + "ret.v\n");
    case Leave::GameEnd: return With(target, false, ran + Call("game_end") + "exit.i\n");
    case Leave::RoomGoto: return With(target, false, ran + Call("room_goto_next") + "exit.i\n");
    case Leave::Error: return With(target, false, ran + fail);
    // The inner block's list and the outer one's are both on the stack when the error comes.
    case Leave::NestedError: return With(target, false, ran + With(2, false, fail));
    case Leave::StructError:
        return With(target, false,
                    ran + WithOn(CallValue("@@NewObject@@", {PushText("tag"), PushText("st")}), "struct ", fail));
    // A call's arguments half pushed: a text and a variable lie above the record.
    case Leave::ArgumentError:
        return With(target, false, ran + PushText("w half") + PushInt(3) + PushVar("self.nothing_here") +
                                       "call.i string 3\npopz.v\n");
    // A read through a number that names no instance: the number is the read's own operand.
    case Leave::ReadThroughNumber: return With(target, false, ran + PushInt(100500) + PushVar("stacktop.hp") + "popz.v\n");
    // The target worked out at run time (a variable turned into a number), not written in the code.
    case Leave::ComputedError: return WithOn(PushInt(target) + "conv.v.i\n", "", ran + fail);
    case Leave::ComputedExit: return WithOn(PushInt(target) + "conv.v.i\n", "", ran + "exit.i\n");
    case Leave::ComputedArgumentError:
        return WithOn(PushInt(target) + "conv.v.i\n", "",
                      ran + PushText("w half") + PushInt(3) + PushVar("self.nothing_here") + "call.i string 3\npopz.v\n");
    case Leave::ShowError: return With(target, false, ran + Call("show_error", {PushText("w stop"), PushInt(1)}));
    }
    return "";
}

// Object 0 (100001) runs the road; object 1 has three instances (100002..100004), object 2 one
// (100005). Room 1, reached by room_goto_next, holds an instance that says so and ends the game.
Bytes LeavingGame(const Road& road, int target)
{
    GameDataWriter w;
    const std::string block = ResolveLabelOffsets(Block(target, road.leave));
    std::string first;
    int roomCode = -1, instanceCode = -1;
    switch (road.place) {
    case Place::Step: first = block; break;
    case Place::Script: {
        const int s = w.AddScript("scr_block", Code(w, "pwl_Script_scr_block", block));
        const std::string method = PushInt(100000 + s) + PushInt(-1) + "call.i method 2\n";
        first = SayWith("w call gave ", PushInt(-1) + method + "callv.v 0\n") + SaySelfOther("w after call");
        break;
    }
    case Place::RoomCreation: roomCode = Code(w, "pwl_RoomCreationCode_room0", block); break;
    case Place::InstanceCreation: instanceCode = Code(w, "pwl_RoomCreationCode_inst_100001", block); break;
    case Place::Comparator: {
        const int s = w.AddScript("scr_compare", Code(w, "pwl_Script_scr_compare", block));
        first = CallValue("array_create", {PushInt(2), PushInt(0)}) + "pop.v.v global.a\n" +
                Call("array_sort", {PushVar("global.a"), PushInt(100000 + s) + PushInt(-1) + "call.i method 2\n"}) +
                SaySelfOther("w after sort");
        break;
    }
    case Place::EndingHandler: {
        // The error in the block ends the game through a handler that asks for the end itself.
        const int s = w.AddScript("scr_handler", Code(w, "pwl_Script_scr_handler",
                                                      Say("w handler") + Call("game_end") + PushInt(0) + "ret.v\n"));
        first = PushInt(100000 + s) + PushInt(-1) + "call.i method 2\ncall.i exception_unhandled_handler 1\npopz.v\n" +
                block;
        break;
    }
    case Place::Handler: {
        const int s = w.AddScript("scr_handler", Code(w, "pwl_Script_scr_handler", block + PushInt(0) + "ret.v\n"));
        first = PushInt(100000 + s) + PushInt(-1) + "call.i method 2\ncall.i exception_unhandled_handler 1\npopz.v\n" +
                PushVar("self.nothing_here") + "popz.v\n";
        break;
    }
    }
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", PushText("ctl") + "pop.v.v self.tag\n" + Set("self.s", 0))},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(IfEquals("self.s", 1, SaySelfOther("w next") + Call("game_end")) +
                                                  IfEquals("self.s", 0, Set("self.s", 1) + first)))}};
    w.AddObject(ctl);
    const std::string tagged = PushVar("self.id") + "call.i string 1\npop.v.v self.tag\n";
    AddCreateObject(w, "obj_box", tagged);
    AddCreateObject(w, "obj_one", tagged);
    AddCreateObject(w, "obj_end", Say("w room 1") + Call("game_end"));
    RoomDef room = SmallRoom({At(1, 100002, 20, 0), At(1, 100003, 40, 0), At(1, 100004, 60, 0), At(2, 100005, 80, 0),
                              At(0, 100001, 0, 0)});
    room.creationCode = roomCode;
    room.instances.back().creationCode = instanceCode;
    RoomDef next = SmallRoom({At(3, 100006, 0, 0)});
    next.name = "room1";
    w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(room)), static_cast<uint32_t>(w.AddRoom(next))};
    return w.Build();
}

TEST_F(LeavingWithBlockGameTest, EveryRoadOutOfABlockFreesItsRecord)
{
    const std::vector<std::string> goesOn = {"w next self ctl other ctl"};
    const char* const unset = "not set before reading it";
    const char* const noInstance = "Unable to find instance for object index 100500";
    const std::vector<Road> roads = {
        {"event exit", Place::Step, Leave::Exit, goesOn},
        {"event exit, held target", Place::Step, Leave::HeldExit, goesOn},
        {"event return", Place::Step, Leave::Return, goesOn},
        {"event game_end then exit", Place::Step, Leave::GameEnd, {}},
        {"event room_goto_next then exit", Place::Step, Leave::RoomGoto, {"w room 1"}},
        {"script exit", Place::Script, Leave::Exit,
         {"w call gave undefined", "w after call self ctl other ctl", "w next self ctl other ctl"}},
        {"script return", Place::Script, Leave::Return,
         {"w call gave 7", "w after call self ctl other ctl", "w next self ctl other ctl"}},
        {"room creation exit", Place::RoomCreation, Leave::Exit, goesOn},
        {"instance creation exit", Place::InstanceCreation, Leave::Exit, goesOn},
        {"instance creation return", Place::InstanceCreation, Leave::Return, goesOn},
        // A comparator that exits gives nothing back, which the sort refuses, as it refuses a
        // comparator that exits outside any block.
        {"comparator exit", Place::Comparator, Leave::Exit, {}, 1, "I32 argument is undefined"},
        {"comparator return", Place::Comparator, Leave::Return,
         {"w after sort self ctl other ctl", "w next self ctl other ctl"}},
        {"handler error while reports are held", Place::Handler, Leave::Error, {}},
        {"handler exit", Place::Handler, Leave::Exit, {}},
        // The handler's value is the game's exit status.
        {"handler return", Place::Handler, Leave::Return, {}, 7},
        // An error nobody catches ends the game where it stands: every frame between the block
        // and the engine is abandoned with what its stack holds.
        {"event error", Place::Step, Leave::Error, {}, 1, unset},
        {"script error", Place::Script, Leave::Error, {}, 1, unset},
        {"event error in a nested block", Place::Step, Leave::NestedError, {}, 1, unset},
        {"script error in a nested block", Place::Script, Leave::NestedError, {}, 1, unset},
        {"event error in a struct block", Place::Step, Leave::StructError, {}, 1, unset},
        {"script error in a struct block", Place::Script, Leave::StructError, {}, 1, unset},
        {"event error among arguments", Place::Step, Leave::ArgumentError, {}, 1, unset},
        {"script error among arguments", Place::Script, Leave::ArgumentError, {}, 1, unset},
        {"event read through a number", Place::Step, Leave::ReadThroughNumber, {}, 1, noInstance},
        {"script read through a number", Place::Script, Leave::ReadThroughNumber, {}, 1, noInstance},
        {"instance creation read through a number", Place::InstanceCreation, Leave::ReadThroughNumber, {}, 1, noInstance},
        {"comparator read through a number", Place::Comparator, Leave::ReadThroughNumber, {}, 1, noInstance},
        {"event error, computed target", Place::Step, Leave::ComputedError, {}, 1, unset},
        {"script error, computed target", Place::Script, Leave::ComputedError, {}, 1, unset},
        {"comparator error, computed target", Place::Comparator, Leave::ComputedError, {}, 1, unset},
        {"event exit, computed target", Place::Step, Leave::ComputedExit, goesOn},
        {"event error among arguments, computed target", Place::Step, Leave::ComputedArgumentError, {}, 1, unset},
        {"script error among arguments, computed target", Place::Script, Leave::ComputedArgumentError, {}, 1, unset},
        {"instance creation error among arguments, computed target", Place::InstanceCreation, Leave::ComputedArgumentError,
         {}, 1, unset},
        {"comparator error among arguments, computed target", Place::Comparator, Leave::ComputedArgumentError, {}, 1, unset},
        {"event show_error", Place::Step, Leave::ShowError, {}, 1, "w stop"},
        {"script show_error", Place::Script, Leave::ShowError, {}, 1, "w stop"},
        {"event error, the handler ends the game", Place::EndingHandler, Leave::Error, {"w handler"}},
        {"room creation error", Place::RoomCreation, Leave::Error, {}, 1, unset},
        {"instance creation error", Place::InstanceCreation, Leave::Error, {}, 1, unset},
        {"instance creation error among arguments", Place::InstanceCreation, Leave::ArgumentError, {}, 1, unset},
        {"comparator error", Place::Comparator, Leave::Error, {}, 1, unset},
        {"comparator error in a nested block", Place::Comparator, Leave::NestedError, {}, 1, unset},
    };
    for (const Road& road : roads) {
        for (const int target : {1, 2}) {
            SCOPED_TRACE(std::string(road.name) + (target == 1 ? ", three instances" : ", one instance"));
            const EngineOutcome run = Play(LeavingGame(road, target), {"w "}, ErrorsApart(60));
            std::string ran = "w ran self ";
            // Three instances are walked from the last found; every road leaves on the first visit.
            ran += target == 1 ? "100004" : "100005";
            std::vector<std::string> lines = {ran};
            lines.insert(lines.end(), road.lines.begin(), road.lines.end());
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, road.status) << run.errorConsole << run.all;
            if (road.error) {
                EXPECT_NE(run.errorConsole.find(road.error), std::string::npos) << run.errorConsole;
            }
            EXPECT_EQ(run.lines, lines);
        }
    }
}

}  // namespace
