// End to end: a chain of lists and maps, each nesting the next (marked), far deeper than the
// native stack could follow one call a level, is walked whole by everything the engine does
// over nested structures: the game's destroys and clears, the destroy of every structure at
// the game's end, the record the engine takes of a posted map's nested structures and the
// destroy after its event. The walks that keep a depth bound answer as they do for any deep
// chain (the JSON text ends in null past its bound) and never follow a chain further; the
// text and copy operations do not follow nesting at all, so their chains are only longer than
// that bound. The sanitizer build checks that nothing is left at exit. One game per row, run by
// the engine binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

// Deep enough that following the chain one native call a level ends the engine (it did from
// 100,000 levels, and from 30,000 under the sanitizer, whose frames are larger); the sanitizer
// build walks fewer levels, as its runs are many times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDeep = 60000;
#else
constexpr int kDeep = 200000;
#endif
// For the operations that never follow a chain, or stop at 1,000 levels: past their bound.
constexpr int kShallow = 2000;

std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }

enum class Chain { Lists, Maps, Alternating };

const char* CreateOf(bool map) { return map ? "ds_map_create" : "ds_list_create"; }

// prev, a list or a map, nests next as its first value.
std::string Link(bool prevMap, bool nextMap)
{
    if (prevMap)
        return Call(nextMap ? "ds_map_add_map" : "ds_map_add_list", {PushVar("self.prev"), PushText("n"), PushVar("self.next")});
    return Call("ds_list_add", {PushVar("self.prev"), PushVar("self.next")}) +
           Call(nextMap ? "ds_list_mark_as_map" : "ds_list_mark_as_list", {PushVar("self.prev"), PushInt(0)});
}

// self.head nests a chain of depth structures ending in self.tail.
std::string Build(Chain chain, int depth)
{
    const bool headMap = chain == Chain::Maps;
    std::string code = Store("self.head", CallValue(CreateOf(headMap))) + Store("self.prev", PushVar("self.head")) +
                       Set("self.i", 0) + "chain:\n";
    auto grow = [&code](bool prevMap, bool nextMap) {
        code += Store("self.next", CallValue(CreateOf(nextMap))) + Link(prevMap, nextMap) +
                Store("self.prev", PushVar("self.next"));
    };
    switch (chain) {
    case Chain::Lists: grow(false, false); break;
    case Chain::Maps: grow(true, true); break;
    case Chain::Alternating:
        grow(false, true);
        grow(true, false);
        break;
    }
    const int loops = chain == Chain::Alternating ? depth / 2 : depth;
    code += Increment("self.i") + PushVar("self.i") + "push.i " + std::to_string(loops) +
            "\nconv.i.v\nset.v.v lt\nbt chain\n" + Store("self.tail", PushVar("self.prev"));
    return code;
}

int KindOfHead(Chain chain) { return chain == Chain::Maps ? 1 : 2; }
int KindOfTail(Chain chain) { return chain == Chain::Maps ? 1 : 2; }

struct Row {
    const char* name;
    Chain chain;
    std::string (*action)(Chain chain);  // in the Create event, after the chain is built
    std::vector<std::string> expected;   // "deep " lines, after those of the head and the tail
    int head;                            // whether the head exists a few frames later
    int tail;
    int depth;                           // of the chain: kDeep for the walks that follow it
};

std::string Destroy(Chain chain)
{
    return Call(chain == Chain::Maps ? "ds_map_destroy" : "ds_list_destroy", {PushVar("self.head")});
}

std::string Clear(Chain chain) { return Call(chain == Chain::Maps ? "ds_map_clear" : "ds_list_clear", {PushVar("self.head")}); }

// The tail nests the head: the chain is a ring.
std::string RingThenDestroy(Chain chain)
{
    return Store("self.prev", PushVar("self.tail")) + Store("self.next", PushVar("self.head")) + Link(true, true) +
           Destroy(chain);
}

// The chain nested in the game's own map, handed to the next asynchronous event and destroyed
// with it.
std::string Post(Chain chain)
{
    return Store("self.posted", CallValue("ds_map_create")) +
           Call(chain == Chain::Maps ? "ds_map_add_map" : "ds_map_add_list",
                {PushVar("self.posted"), PushText("n"), PushVar("self.head")}) +
           Call("event_perform_async", {PushInt(75), PushVar("self.posted")});
}

std::string EndNow(Chain) { return Say("deep ending") + Call("game_end"); }

std::string Json(Chain)
{
    return SayWith("deep json nulls ",
                   CallValue("string_count", {PushText("null"), CallValue("json_encode", {PushVar("self.head")})}));
}

std::string SecureSave(Chain)
{
    return Call("ds_map_secure_save", {PushVar("self.head"), PushText("deep.dat")}) +
           Store("self.back", CallValue("ds_map_secure_load", {PushText("deep.dat")})) +
           SayWith("deep secure loaded ", CallValue("ds_exists", {PushVar("self.back"), PushInt(1)}));
}

std::string Write(Chain chain)
{
    const std::string text = CallValue(chain == Chain::Maps ? "ds_map_write" : "ds_list_write", {PushVar("self.head")});
    return SayWith("deep written ", CallValue("string_length", {text}) + PushInt(0) + "set.v.v gt\nconv.b.v\n");
}

std::string CopyThenDestroy(Chain chain)
{
    const bool map = chain == Chain::Maps;
    return Store("self.copy", CallValue(CreateOf(map))) +
           Call(map ? "ds_map_copy" : "ds_list_copy", {PushVar("self.copy"), PushVar("self.head")}) + Destroy(chain) +
           SayWith("deep copy exists ", CallValue("ds_exists", {PushVar("self.copy"), PushInt(KindOfHead(chain))})) +
           Call(map ? "ds_map_destroy" : "ds_list_destroy", {PushVar("self.copy")});
}

const Row kRows[] = {
    {"ds_list_destroy of a chain of lists", Chain::Lists, Destroy, {}, 0, 0, kDeep},
    {"ds_map_destroy of a chain of maps", Chain::Maps, Destroy, {}, 0, 0, kDeep},
    {"ds_list_destroy of lists and maps in turn", Chain::Alternating, Destroy, {}, 0, 0, kDeep},
    {"ds_list_clear of a chain of lists", Chain::Lists, Clear, {}, 1, 0, kDeep},
    {"ds_map_clear of a chain of maps", Chain::Maps, Clear, {}, 1, 0, kDeep},
    {"ds_map_destroy of a ring of maps", Chain::Maps, RingThenDestroy, {}, 0, 0, kDeep},
    {"a chain of maps in a posted map", Chain::Maps, Post, {}, 0, 0, kDeep},
    {"a chain of lists in a posted map", Chain::Lists, Post, {}, 0, 0, kDeep},
    {"the game's end with lists and maps in turn", Chain::Alternating, EndNow, {"deep ending"}, -1, -1, kDeep},
    {"json_encode of a chain of maps", Chain::Maps, Json, {"deep json nulls 1"}, 1, 1, kShallow},
    // The text saved nests past what the JSON reader takes, so the load answers -1, as it does
    // for any text nested that deep.
    {"ds_map_secure_save of a chain of maps", Chain::Maps, SecureSave, {"deep secure loaded 0"}, 1, 1, kShallow},
    {"ds_map_write of a chain of maps", Chain::Maps, Write, {"deep written 1"}, 1, 1, kShallow},
    {"ds_list_write of a chain of lists", Chain::Lists, Write, {"deep written 1"}, 1, 1, kShallow},
    {"ds_map_copy of a chain of maps, the source destroyed", Chain::Maps, CopyThenDestroy, {"deep copy exists 1"}, 0, 0, kShallow},
    {"ds_list_copy of a chain of lists, the source destroyed", Chain::Lists, CopyThenDestroy, {"deep copy exists 1"}, 0, 0, kShallow},
};

class DeepNestingGameTest : public EngineGameTest {
protected:
    DeepNestingGameTest() : EngineGameTest("/tmp/pw_deepnest_XXXXXX") {}
};

TEST_F(DeepNestingGameTest, ChainsOfNestedStructuresFarDeeperThanTheStackAreWalkedWhole)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string create = Set("self.frame", 0) + Build(row.chain, row.depth) + row.action(row.chain);
        const std::string report =
            SayWith("deep head ", CallValue("ds_exists", {PushVar("self.head"), PushInt(KindOfHead(row.chain))})) +
            SayWith("deep tail ", CallValue("ds_exists", {PushVar("self.tail"), PushInt(KindOfTail(row.chain))})) +
            Call("game_end");
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 3, report);
        ObjectDef o;
        o.name = "obj_deep";
        const std::string prefix = "pwl_Object_obj_deep_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", create)}, {3, 0, Code(w, prefix + "Step_0", step)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.timeLimitSeconds = 300;
        const EngineOutcome run = Play(w.Build(), {"deep "}, options);
        std::vector<std::string> expected = row.expected;
        if (row.head >= 0) {
            expected.push_back("deep head " + std::to_string(row.head));
            expected.push_back("deep tail " + std::to_string(row.tail));
        }
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, expected) << run.all << run.errorConsole;
    }
}

}  // namespace
