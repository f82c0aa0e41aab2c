// Containers changed by the script code a built-in runs while it holds them: a struct's
// toString, run when the built-in reads an argument or converts one of the container's own
// values, destroys the container, clears it, grows it until its storage moves, or destroys
// it and makes another that takes its index. Each row is a game run by the engine binary;
// it must end its step without a crash, printing what the built-in answered or the error it
// reported.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "support/held_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::held;

class DsHeldGameTest : public GameTest {};

// The kinds of container and, for each, how a script makes one, fills it, destroys it,
// clears it and grows it. The container of kind k is always in global.k.
struct Kind {
    const char* name;
    std::string create;   // pushes a new one
    std::string destroy;  // destroy(global.k)
    std::string clear;
    std::string grow;     // enough that the storage moves
};
std::string G(const std::string& kind) { return PushVar("global." + kind); }
const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"list", CallValue("ds_list_create"), Call("ds_list_destroy", {G("list")}), Call("ds_list_clear", {G("list")}),
         Loop("global.j", 3000, Call("ds_list_add", {G("list"), PushInt(1)}))},
        {"grid", CallValue("ds_grid_create", {PushInt(2), PushInt(2)}), Call("ds_grid_destroy", {G("grid")}),
         Call("ds_grid_clear", {G("grid"), PushInt(0)}), Call("ds_grid_resize", {G("grid"), PushInt(80), PushInt(80)})},
        {"map", CallValue("ds_map_create"), Call("ds_map_destroy", {G("map")}), Call("ds_map_clear", {G("map")}),
         Loop("global.j", 3000, Call("ds_map_set", {G("map"), PushVar("global.j"), PushInt(1)}))},
        {"stack", CallValue("ds_stack_create"), Call("ds_stack_destroy", {G("stack")}),
         Call("ds_stack_clear", {G("stack")}), Loop("global.j", 3000, Call("ds_stack_push", {G("stack"), PushInt(1)}))},
        {"queue", CallValue("ds_queue_create"), Call("ds_queue_destroy", {G("queue")}),
         Call("ds_queue_clear", {G("queue")}),
         Loop("global.j", 3000, Call("ds_queue_enqueue", {G("queue"), PushInt(1)}))},
        {"priority", CallValue("ds_priority_create"), Call("ds_priority_destroy", {G("priority")}),
         Call("ds_priority_clear", {G("priority")}),
         Loop("global.j", 3000, Call("ds_priority_add", {G("priority"), PushVar("global.j"), PushInt(1)}))},
    };
    return kinds;
}
const std::vector<std::string> kDeeds = {"destroy", "clear", "grow", "remake"};

// The toString scripts: one per kind and deed ("list_destroy" ...), then the variations.
std::vector<std::pair<std::string, std::string>> ScriptBodies()
{
    const std::string one = Ret(PushText("1"));
    std::vector<std::pair<std::string, std::string>> bodies;
    for (const Kind& k : Kinds()) {
        const std::string name = k.name;
        // Made again, the container takes the index the destroyed one left, and gets items.
        const std::string remake =
            k.destroy + k.create + "pop.v.v global." + name + "\n" + k.grow;
        bodies.push_back({name + "_destroy", k.destroy + one});
        bodies.push_back({name + "_clear", k.clear + one});
        bodies.push_back({name + "_grow", k.grow + one});
        bodies.push_back({name + "_remake", remake + one});
    }
    // Variations on the grid: destroyed and then an error thrown out of the toString; the game
    // ended; a collection asked for; and a grid summed from inside a grid sum whose own cell
    // destroys it (two nested runs deep).
    const Kind& grid = Kinds()[1];
    bodies.push_back({"grid_throw", grid.destroy +
                                        CallValue("@@NewObject@@", {PushText("message"), PushText("boom")}) +
                                        "call.i @@throw@@ 1\npopz.v\n" + one});
    bodies.push_back({"grid_end", grid.destroy + Call("game_end") + one});
    bodies.push_back({"grid_collect", grid.destroy + Call("gc_collect") + Loop("global.j", 2000, CallValue("@@NewObject@@", {PushText("a"), PushInt(1)}) + "popz.v\n") + one});
    bodies.push_back({"grid_nested", CallValue("ds_grid_get_sum", {G("grid"), PushInt(1), PushInt(0), PushInt(1), PushInt(1)}) +
                                         "call.i string 1\nret.v\n"});
    bodies.push_back({"grid_caught", Tried(grid.destroy + CallValue("@@NewObject@@", {PushText("message"), PushText("inner")}) +
                                               "call.i @@throw@@ 1\npopz.v\n", "m inner caught ") + one});
    bodies.push_back({"mp_destroy", Call("mp_grid_destroy", {G("mp")}) + Ret(PushText("0"))});
    // A struct standing where a nested index would: it names global.list while global.arm is 0;
    // armed, it says so and changes the container that holds it, once.
    const auto armed = [](const std::string& deed) {
        return IfEquals("global.arm", 1, Say("m armed") + Set("global.arm", 0) + deed) + G("list") +
               "call.i string 1\nret.v\n";
    };
    bodies.push_back({"armed_destroy", armed(Call("ds_map_destroy", {G("jmap")}))});
    bodies.push_back({"armed_clear", armed(Call("ds_map_clear", {G("jmap")}))});
    bodies.push_back({"armed_grow",
                      armed(Loop("global.j", 3000, Call("ds_map_set", {G("jmap"), PushVar("global.j"), PushInt(1)})))});
    bodies.push_back({"armed_list_grow", armed(Loop("global.j", 3000, Call("ds_list_add", {G("jlist"), PushInt(1)})))});
    // Counts its runs and names global.nmap.
    bodies.push_back({"counted_map", Increment("global.runs") + G("nmap") + "call.i string 1\nret.v\n"});
    return bodies;
}

int Id(const std::string& name)
{
    const auto bodies = ScriptBodies();
    for (size_t i = 0; i < bodies.size(); ++i)
        if (bodies[i].first == name) return 100000 + static_cast<int>(i);
    ADD_FAILURE() << name;
    return -1;
}

// A struct whose toString is the script named.
std::string S(const std::string& script) { return held::StructWithToString(Id(script)); }

// Object 0 (100001) runs `step` in its first step, then ends the game in the next.
Bytes Game(const std::string& step) { return held::RowGame(ScriptBodies(), step); }

// Makes every kind's container (global.list ...), each holding a few numbers.
std::string MakeAll()
{
    std::string out;
    for (const Kind& k : Kinds()) {
        out += k.create + "pop.v.v global." + std::string(k.name) + "\n";
        if (std::string(k.name) == "list")
            out += Call("ds_list_add", {G("list"), PushInt(1), PushInt(2), PushInt(3)});
        if (std::string(k.name) == "map") out += Call("ds_map_set", {G("map"), PushText("k"), PushInt(1)});
    }
    return out;
}

// A member of the class: the call that runs `deed` while it holds a container.
struct Member {
    const char* name;
    const char* kind;  // the container the deed changes
    std::string (*call)(const std::string& deed);  // pushes the built-in's result
};
const std::vector<Member>& Members()
{
    static const std::vector<Member> members = {
        {"physics_particle_delete_region_poly", "list",
         [](const std::string& deed) {
             return Call("physics_world_create", {PushInt(1)}) +
                    Call("physics_particle_create", {PushInt(0), PushInt(100), PushInt(0), PushInt(0), PushInt(0),
                                                     PushInt(0xFFFFFF), PushInt(1), PushInt(1)}) +
                    Call("ds_list_clear", {G("list")}) +
                    Call("ds_list_add", {G("list"), S(deed), PushInt(-10), PushInt(110), PushInt(-10), PushInt(110),
                                         PushInt(10), PushInt(90), PushInt(10)}) +
                    CallValue("physics_particle_delete_region_poly", {G("list")});
         }},
        {"ds_list_find_value", "list",
         [](const std::string& deed) { return CallValue("ds_list_find_value", {G("list"), S(deed)}); }},
        {"ds_list_set", "list",
         [](const std::string& deed) { return CallValue("ds_list_set", {G("list"), S(deed), PushInt(7)}); }},
        {"ds_list_insert", "list",
         [](const std::string& deed) { return CallValue("ds_list_insert", {G("list"), S(deed), PushInt(7)}); }},
        {"ds_list_mark_as_list", "list",
         [](const std::string& deed) { return CallValue("ds_list_mark_as_list", {G("list"), S(deed)}); }},
        {"ds_list_sort", "list",
         [](const std::string& deed) { return CallValue("ds_list_sort", {G("list"), S(deed)}); }},
        {"ds_list_read", "list",
         [](const std::string& deed) { return CallValue("ds_list_read", {G("list"), S(deed)}); }},
        {"ds_grid_get_sum", "grid",
         [](const std::string& deed) {
             return Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), S(deed)}) +
                    CallValue("ds_grid_get_sum", {G("grid"), PushInt(0), PushInt(0), PushInt(1), PushInt(1)});
         }},
        {"ds_grid_multiply_region", "grid",
         [](const std::string& deed) {
             return Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), S(deed)}) +
                    CallValue("ds_grid_multiply_region", {G("grid"), PushInt(0), PushInt(0), PushInt(1), PushInt(1), PushInt(2)});
         }},
        {"ds_grid_multiply_disk", "grid",
         [](const std::string& deed) {
             return Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), S(deed)}) +
                    CallValue("ds_grid_multiply_disk", {G("grid"), PushInt(0), PushInt(0), PushInt(2), PushInt(2)});
         }},
        {"ds_grid_multiply", "grid",
         [](const std::string& deed) {
             return Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), S(deed)}) +
                    CallValue("ds_grid_multiply", {G("grid"), PushInt(0), PushInt(0), PushInt(2)});
         }},
        {"ds_grid_multiply_grid_region", "grid",
         [](const std::string& deed) {
             return Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), S(deed)}) +
                    CallValue("ds_grid_multiply_grid_region", {G("grid"), G("grid"), PushInt(0), PushInt(0), PushInt(1),
                                                               PushInt(1), PushInt(0), PushInt(0)});
         }},
        {"ds_grid_get", "grid",
         [](const std::string& deed) { return CallValue("ds_grid_get", {G("grid"), S(deed), PushInt(0)}); }},
        {"ds_grid_set", "grid",
         [](const std::string& deed) { return CallValue("ds_grid_set", {G("grid"), S(deed), PushInt(0), PushInt(7)}); }},
        {"ds_grid_set_post", "grid",
         [](const std::string& deed) {
             return CallValue("ds_grid_set_post", {G("grid"), S(deed), PushInt(0), PushInt(7)});
         }},
        {"ds_grid_resize", "grid",
         [](const std::string& deed) { return CallValue("ds_grid_resize", {G("grid"), S(deed), PushInt(4)}); }},
        {"ds_grid_set_region", "grid",
         [](const std::string& deed) {
             return CallValue("ds_grid_set_region", {G("grid"), S(deed), PushInt(0), PushInt(1), PushInt(1), PushInt(7)});
         }},
        {"ds_grid_get_disk_sum", "grid",
         [](const std::string& deed) {
             return CallValue("ds_grid_get_disk_sum", {G("grid"), S(deed), PushInt(0), PushInt(2)});
         }},
        {"ds_grid_add_grid_region", "grid",
         [](const std::string& deed) {
             return CallValue("ds_grid_add_grid_region", {G("grid"), G("grid"), S(deed), PushInt(0), PushInt(1),
                                                          PushInt(1), PushInt(0), PushInt(0)});
         }},
        {"ds_grid_sort", "grid",
         [](const std::string& deed) { return CallValue("ds_grid_sort", {G("grid"), S(deed), PushInt(1)}); }},
        {"ds_grid_read", "grid",
         [](const std::string& deed) { return CallValue("ds_grid_read", {G("grid"), S(deed)}); }},
        {"ds_map_read", "map", [](const std::string& deed) { return CallValue("ds_map_read", {G("map"), S(deed)}); }},
        {"ds_map_replace_list", "map",
         [](const std::string& deed) {
             return CallValue("ds_map_replace_list", {G("map"), PushText("k"), S(deed)});
         }},
        {"gpu_set_state", "map",
         [](const std::string& deed) {
             return Call("ds_map_clear", {G("map")}) + Call("ds_map_set", {G("map"), PushText("blendenable"), S(deed)}) +
                    Call("ds_map_set", {G("map"), PushText("zwriteenable"), PushInt(1)}) +
                    CallValue("gpu_set_state", {G("map")});
         }},
        {"ds_stack_read", "stack",
         [](const std::string& deed) { return CallValue("ds_stack_read", {G("stack"), S(deed)}); }},
        {"ds_queue_read", "queue",
         [](const std::string& deed) { return CallValue("ds_queue_read", {G("queue"), S(deed)}); }},
        {"ds_priority_read", "priority",
         [](const std::string& deed) {
             return CallValue("ds_priority_read", {G("priority"), PushText(""), S(deed)});
         }},
    };
    return members;
}

std::string Guarded(const std::string& pushResult)
{
    return Tried(PushText("m got ") + pushResult + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n",
                 "m caught ") +
           Say("m done");
}

void Judge(const char* what, const EngineOutcome& run)
{
    EXPECT_FALSE(run.timedOut) << what;
    EXPECT_EQ(run.status, 0) << what << "\n" << run.all.substr(0, 6000);
    EXPECT_EQ(run.lines.empty() ? "" : run.lines.back(), "m done") << what << "\n" << Summary(run);
}

TEST_F(DsHeldGameTest, EveryHolderSurvivesEveryChangeOfItsContainer)
{
    for (const Member& m : Members())
        for (const std::string& deed : kDeeds) {
            const std::string what = std::string(m.name) + " / " + deed;
            const EngineOutcome run =
                RunEngine(PW_ENGINE_BINARY, dir, Game(MakeAll() + Guarded(m.call(std::string(m.kind) + "_" + deed))),
                          {"m "}, GuardedErrorsApart(60, 300));
            Judge(what.c_str(), run);
            std::cout << what << ": " << Summary(run) << "\n";
        }
}

// What the game sees: the built-in's answer over what it read before the change, or the
// family's error through the one report.
TEST_F(DsHeldGameTest, AGridSumStopsAtTheChangeAndVariationsAroundIt)
{
    struct Row {
        const char* name;
        std::string step;
        std::vector<std::string> expected;
    };
    // Cells (0,0) the struct, (1,0) 10, (0,1) 100, (1,1) 1000; the sum reads x outer, y inner.
    const auto grid = [](const std::string& deed) {
        return Call("ds_grid_set", {G("grid"), PushInt(1), PushInt(0), PushInt(10)}) +
               Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(1), PushInt(100)}) +
               Call("ds_grid_set", {G("grid"), PushInt(1), PushInt(1), PushInt(1000)}) +
               Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), S(deed)});
    };
    const auto sum = CallValue("ds_grid_get_sum", {G("grid"), PushInt(0), PushInt(0), PushInt(1), PushInt(1)});
    const std::vector<Row> rows = {
        {"untouched", grid("grid_destroy") + Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), PushInt(1)}) +
                          Guarded(sum),
         {"m got 1111", "m done"}},
        {"destroyed", grid("grid_destroy") + Guarded(sum), {"m got 1", "m done"}},
        // A grid being walked keeps its cells where they are: the resize is refused.
        {"resized", grid("grid_grow") + Guarded(sum),
         {"m caught ds_grid_resize: the grid is in use by a function reading it and cannot change its size", "m done"}},
        {"made again", grid("grid_remake") + Guarded(sum), {"m got 1", "m done"}},
        {"error thrown after", grid("grid_throw") + Guarded(sum), {"m caught boom", "m done"}},
        {"error caught inside", grid("grid_caught") + Guarded(sum), {"m inner caught inner", "m got 1", "m done"}},
        {"game_end inside", grid("grid_end") + Guarded(sum), {"m got 1", "m done"}},
        {"collection inside", grid("grid_collect") + Guarded(sum), {"m got 1", "m done"}},
        {"two deep", Call("ds_grid_set", {G("grid"), PushInt(1), PushInt(0), S("grid_destroy")}) +
                         Call("ds_grid_set", {G("grid"), PushInt(0), PushInt(0), S("grid_nested")}) + Guarded(sum),
         {"m got 1", "m done"}},
    };
    for (const Row& row : rows) {
        const EngineOutcome run =
            RunEngine(PW_ENGINE_BINARY, dir, Game(MakeAll() + row.step), {"m "}, GuardedErrorsApart(60, 300));
        Judge(row.name, run);
        EXPECT_EQ(run.lines, row.expected) << row.name << "\n" << Summary(run);
    }
}

// A struct can stand where a nested list's or map's index is marked (ds_map_replace_list and
// _map take any value that reads as a live index, ds_list_mark_as_list any element). Only a
// number names a nested structure: a struct names none, so following the mark (encoding,
// clearing, destroying, the game's end) never runs its toString in the middle of the walk.
// The built-in that makes the mark reads its argument once.
TEST_F(DsHeldGameTest, AStructMarkedAsNestedRunsNoCodeWhenTheMarkIsFollowed)
{
    struct Row {
        const char* name;
        std::string step;
        std::vector<std::string> expected;
    };
    // global.jmap: a few numbers and, under "l", the struct given to ds_map_replace_list.
    const auto jmap = [](const std::string& script) {
        return CallValue("ds_map_create") + "pop.v.v global.jmap\n" + Set("global.arm", 0) +
               Call("ds_map_set", {G("jmap"), PushText("a"), PushInt(1)}) +
               Call("ds_map_replace_list", {G("jmap"), PushText("l"), S(script)}) +
               Call("ds_map_set", {G("jmap"), PushText("b"), PushInt(2)}) + Set("global.arm", 1);
    };
    // global.jlist: the struct marked as a list among numbers.
    const auto jlist = [](const std::string& script) {
        return CallValue("ds_list_create") + "pop.v.v global.jlist\n" + Set("global.arm", 0) +
               Call("ds_list_add", {G("jlist"), PushInt(4), S(script), PushInt(5)}) +
               Call("ds_list_mark_as_list", {G("jlist"), PushInt(1)}) + Set("global.arm", 1);
    };
    const std::string json = CallValue("json_encode", {G("jmap")});
    const std::string listAlive = SayWith("m list ", CallValue("ds_exists", {G("list"), PushInt(2)}));
    const std::vector<Row> rows = {
        {"json_encode, the struct destroys the map", jmap("armed_destroy") + Guarded(json),
         {"m got { \"l\": null, \"b\": 2.0, \"a\": 1.0 }", "m done"}},
        {"json_encode, the struct clears the map", jmap("armed_clear") + Guarded(json),
         {"m got { \"l\": null, \"b\": 2.0, \"a\": 1.0 }", "m done"}},
        {"ds_map_secure_save, the struct destroys the map",
         jmap("armed_destroy") + Guarded(CallValue("ds_map_secure_save", {G("jmap"), PushText("saved.dat")})) +
             SayWith("m loaded ", CallValue("json_encode", {CallValue("ds_map_secure_load", {PushText("saved.dat")})})),
         {"m got 0", "m done", "m loaded { \"l\": null, \"b\": 2.0, \"a\": 1.0 }"}},
        {"ds_list_clear, the struct grows the list",
         jlist("armed_list_grow") + Guarded(CallValue("ds_list_clear", {G("jlist")})) +
             SayWith("m size ", CallValue("ds_list_size", {G("jlist")})),
         {"m got undefined", "m done", "m size 0"}},
        {"json_encode of a map nesting the list, the struct grows the list",
         jlist("armed_list_grow") + CallValue("ds_map_create") + "pop.v.v global.jmap\n" +
             Call("ds_map_add_list", {G("jmap"), PushText("n"), G("jlist")}) + Guarded(json),
         {"m got { \"n\": [ 4.0, null, 5.0 ] }", "m done"}},
        {"ds_map_destroy, the struct names a list it does not take along",
         jmap("armed_grow") + Guarded(CallValue("ds_map_destroy", {G("jmap")})) + listAlive,
         {"m got undefined", "m done", "m list 1"}},
        {"ds_list_destroy, the struct names a list it does not take along",
         jlist("armed_list_grow") + Guarded(CallValue("ds_list_destroy", {G("jlist")})) + listAlive,
         {"m got undefined", "m done", "m list 1"}},
        {"the game ends holding a map whose struct grows it", jmap("armed_grow") + Say("m done"), {"m done"}},
        {"the game ends holding a list whose struct grows it", jlist("armed_list_grow") + Say("m done"), {"m done"}},
        {"ds_map_replace_map reads its argument once",
         CallValue("ds_map_create") + "pop.v.v global.nmap\n" + Set("global.runs", 0) +
             Guarded(CallValue("ds_map_replace_map", {G("map"), PushText("m"), S("counted_map")})) +
             SayWith("m runs ", PushVar("global.runs")),
         {"m got 0", "m done", "m runs 1"}},
    };
    for (const Row& row : rows) {
        const EngineOutcome run =
            RunEngine(PW_ENGINE_BINARY, dir, Game(MakeAll() + row.step), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_FALSE(run.timedOut) << row.name;
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.all.substr(0, 6000);
        EXPECT_EQ(run.lines, row.expected) << row.name << "\n" << Summary(run);
    }
}

// The motion grids' built-ins read every argument before the grid: a toString among them
// destroys the grid the call names.
TEST_F(DsHeldGameTest, MotionGridBuiltinsOutliveTheirGridsDestroyByAnArgument)
{
    struct Row {
        const char* name;
        std::string call;  // pushes the result
    };
    const std::string mp = G("mp");
    const std::vector<Row> rows = {
        {"mp_grid_add_cell", CallValue("mp_grid_add_cell", {mp, S("mp_destroy"), PushInt(0)})},
        {"mp_grid_clear_cell", CallValue("mp_grid_clear_cell", {mp, PushInt(0), S("mp_destroy")})},
        {"mp_grid_get_cell", CallValue("mp_grid_get_cell", {mp, S("mp_destroy"), PushInt(0)})},
        {"mp_grid_add_rectangle",
         CallValue("mp_grid_add_rectangle", {mp, PushInt(0), PushInt(0), PushInt(20), S("mp_destroy")})},
        {"mp_grid_add_instances", CallValue("mp_grid_add_instances", {mp, S("mp_destroy"), PushInt(0)})},
        {"mp_grid_path", CallValue("mp_grid_path", {mp, PushVar("global.path"), S("mp_destroy"), PushInt(0), PushInt(20),
                                                    PushInt(20), PushInt(1)})},
        {"mp_grid_to_ds_grid", CallValue("mp_grid_to_ds_grid", {mp, S("mp_destroy")})},
    };
    const std::string made = CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(2), PushInt(2), PushInt(16),
                                                          PushInt(16)}) +
                             "pop.v.v global.mp\n" + CallValue("path_add") + "pop.v.v global.path\n";
    for (const Row& row : rows) {
        const EngineOutcome run =
            RunEngine(PW_ENGINE_BINARY, dir, Game(MakeAll() + made + Guarded(row.call)), {"m "}, GuardedErrorsApart(60, 300));
        Judge(row.name, run);
        std::cout << row.name << ": " << Summary(run) << "\n";
    }
}

}  // namespace
