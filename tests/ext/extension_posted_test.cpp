// End to end: what an extension posts with its event (the map, a list nested in it, a map
// nested in that list, the buffer) is freed after the event only while it is still the one
// posted. A game that frees one of them during the event and makes one of its own of the same
// kind, which takes the freed number, still has its own, with what it wrote, a few frames
// later; a list the game marks into the posted map stays the game's. What a posted map nests is
// also recorded when it is posted: two posted maps that nest one list, whose first event the
// game uses to free the list and make one of its own at its number, leave the game's list alone
// after the second event, while a list nested after the post goes with the map. One game per
// row, run by the engine binary (with the test library in its folder where it posts).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ext/posted_map_game.h"
#include "support/engine_game_fixture.h"
#include "support/extension_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }

std::string Find(const char* key) { return CallValue("ds_map_find_value", {PushVar("self.async_load"), PushText(key)}); }

struct Kind {
    const char* destroy;
    const char* create;
    std::string (*fill)(const std::string& mine);
    int dsKind;  // ds_exists kind; 0: a buffer
    std::string (*content)(const std::string& mine);
};

const Kind kMap{"ds_map_destroy", "ds_map_create",
                [](const std::string& mine) { return Call("ds_map_add", {PushVar(mine), PushText("k"), PushInt(5)}); },
                1,
                [](const std::string& mine) { return CallValue("ds_map_find_value", {PushVar(mine), PushText("k")}); }};
const Kind kList{"ds_list_destroy", "ds_list_create",
                 [](const std::string& mine) { return Call("ds_list_add", {PushVar(mine), PushInt(5)}); },
                 2,
                 [](const std::string& mine) { return CallValue("ds_list_find_value", {PushVar(mine), PushInt(0)}); }};
const Kind kBuffer{"buffer_delete", nullptr,
                   [](const std::string& mine) {
                       return Call("buffer_poke", {PushVar(mine), PushInt(0), PushInt(1), PushInt(5)});
                   },
                   0,
                   [](const std::string& mine) {
                       return CallValue("buffer_peek", {PushVar(mine), PushInt(0), PushInt(1)});
                   }};

std::string Create(const Kind& kind)
{
    return kind.create ? CallValue(kind.create) : CallValue("buffer_create", {PushInt(8), PushInt(0), PushInt(1)});
}

std::string Exists(const Kind& kind, const std::string& mine)
{
    return kind.dsKind ? CallValue("ds_exists", {PushVar(mine), PushInt(kind.dsKind)})
                       : CallValue("buffer_exists", {PushVar(mine)});
}

struct Row {
    const char* name;
    int withBuffer;             // the library posts a buffer with the map
    std::string (*posted)();    // pushes the number of what the library posted
    const Kind* kind;
    bool markIntoPosted;        // the game's own is also marked into the posted map as a list
};

const Row kRows[] = {
    {"extension map", 0, [] { return PushVar("self.async_load"); }, &kMap, false},
    {"extension map with a buffer", 1, [] { return PushVar("self.async_load"); }, &kMap, false},
    {"extension nested list", 0, [] { return Find("list"); }, &kList, false},
    {"extension nested list with a buffer", 1, [] { return Find("list"); }, &kList, false},
    {"extension map nested in the list", 0,
     [] { return CallValue("ds_list_find_value", {Find("list"), PushInt(0)}); }, &kMap, false},
    {"extension buffer", 1, [] { return Find("buffer"); }, &kBuffer, false},
    {"game list marked into the posted map", 0, [] { return Find("list"); }, &kList, true},
};

class ExtensionPostedGame : public EngineGameTest {
protected:
    ExtensionPostedGame() : EngineGameTest("/tmp/pw_extposted_XXXXXX") {}
};

TEST_F(ExtensionPostedGame, WhatTheGameFreesInTheEventAndMakesAgainStaysTheGames)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        fs::remove(dir / "ext.so");
        fs::copy_file(PW_EXT_TESTLIB, dir / "ext.so");
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        ExtFunctionDef post;
        post.name = "ext_post_nested";
        post.id = 1;
        post.externalName = "lib_post_nested";
        post.argCount = 1;
        post.argTypes = {2};
        post.returnType = 2;
        ExtFileDef file;
        file.fileName = "ext.so";
        file.functions = {post};
        ExtPackageDef package;
        package.name = "TestExtension";
        package.files = {file};
        WriteExtensionChunk(w, {package});
        const Kind& kind = *row.kind;
        const std::string create = Set("self.frame", 0) + Set("self.taken", 0);
        const std::string report =
            SayWith("own same number ", PushVar("self.mine") + PushVar("self.theirs") + "set.v.v eq\nconv.b.v\n") +
            SayWith("own exists ", Exists(kind, "self.mine")) + SayWith("own content ", kind.content("self.mine")) +
            Call("game_end");
        const std::string step = Increment("self.frame") +
                                 IfEquals("self.frame", 2, Call("ext_post_nested", {PushInt(row.withBuffer)})) +
                                 PushVar("self.taken") + PushInt(0) + "set.v.v gt\nbf nottaken\n" +
                                 Increment("self.taken") + IfEquals("self.taken", 4, report) + "nottaken:\n" +
                                 IfEquals("self.frame", 600, Say("own never") + Call("game_end"));
        std::string takeOver = Set("self.taken", 1) + Store("self.theirs", row.posted()) +
                               Call(kind.destroy, {PushVar("self.theirs")}) + Set("self.tries", 0) + "again:\n" +
                               Store("self.mine", Create(kind)) + PushVar("self.mine") + PushVar("self.theirs") +
                               "set.v.v eq\nbt got\n" + Increment("self.tries") + PushVar("self.tries") +
                               PushInt(64) + "set.v.v lt\nbt again\ngot:\n" + kind.fill("self.mine");
        if (row.markIntoPosted)
            takeOver += Call("ds_map_add_list", {PushVar("self.async_load"), PushText("mine"), PushVar("self.mine")});
        const std::string event =
            Store("self.t", CallValue("ds_map_exists", {PushVar("self.async_load"), PushText("nested")})) +
            IfEquals("self.t", 1, IfEquals("self.taken", 0, takeOver));
        ObjectDef o;
        o.name = "obj_async";
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", create)},
                    {3, 0, Code(w, prefix + "Step_0", step)},
                    {7, 75, Code(w, prefix + "Other_75", event)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        EngineRunOptions options;
        options.errorConsoleApart = true;
        const EngineOutcome run = Play(w.Build(), {"own "}, options);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"own same number 1", "own exists 1", "own content 5"}))
            << run.all << run.errorConsole;
    }
}

// Who posts the two maps that nest one list.
struct SharedRow {
    const char* name;
    std::string (*post)();
};

std::string PostTwiceFromTheGame()
{
    std::string code = Store("self.shared", CallValue("ds_list_create")) +
                       Call("ds_list_add", {PushVar("self.shared"), PushInt(7)});
    for (const char* m : {"self.m1", "self.m2"})
        code += Store(m, CallValue("ds_map_create")) + Call("ds_map_add", {PushVar(m), PushText("shared"), PushInt(1)}) +
                Call("ds_map_add_list", {PushVar(m), PushText("list"), PushVar("self.shared")}) +
                Call("event_perform_async", {PushInt(75), PushVar(m)});
    return code;
}

const SharedRow kSharedRows[] = {
    {"the game's own maps (event_perform_async)", PostTwiceFromTheGame},
    {"an extension's posts", [] { return Call("ext_post_shared", {PushInt(0), PushInt(0)}); }},
    {"an extension's posts, the second with a buffer", [] { return Call("ext_post_shared", {PushInt(1), PushInt(0)}); }},
    {"an extension's posts from a thread of its own", [] { return Call("ext_post_shared", {PushInt(0), PushInt(1)}); }},
};

TEST_F(ExtensionPostedGame, AListTheGameRemadeAfterThePostStaysItsOwnAfterEveryEventThatNestedIt)
{
    for (const SharedRow& row : kSharedRows) {
        SCOPED_TRACE(row.name);
        fs::remove(dir / "ext.so");
        fs::copy_file(PW_EXT_TESTLIB, dir / "ext.so");
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        ExtFunctionDef post;
        post.name = "ext_post_shared";
        post.id = 1;
        post.externalName = "lib_post_shared";
        post.argCount = 2;
        post.argTypes = {2, 2};
        post.returnType = 2;
        ExtFileDef file;
        file.fileName = "ext.so";
        file.functions = {post};
        ExtPackageDef package;
        package.name = "TestExtension";
        package.files = {file};
        WriteExtensionChunk(w, {package});
        const std::string create = Set("self.frame", 0) + Set("self.events", 0) + Set("self.after", 0);
        const std::string report =
            SayWith("own events ", PushVar("self.events")) +
            SayWith("own same number ", PushVar("self.mine") + PushVar("self.theirs") + "set.v.v eq\nconv.b.v\n") +
            SayWith("own exists ", CallValue("ds_exists", {PushVar("self.mine"), PushInt(2)})) +
            SayWith("own content ", CallValue("ds_list_find_value", {PushVar("self.mine"), PushInt(0)})) +
            Call("game_end");
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 2, row.post()) +
                                 PushVar("self.events") + PushInt(1) + "set.v.v gt\nbf waiting\n" +
                                 Increment("self.after") + IfEquals("self.after", 4, report) + "waiting:\n" +
                                 IfEquals("self.frame", 600, Say("own never") + Call("game_end"));
        // The first event frees the shared list and takes its number for a list of the game's.
        const std::string takeOver =
            Store("self.theirs", Find("list")) + Call("ds_list_destroy", {PushVar("self.theirs")}) +
            Set("self.tries", 0) + "again:\n" + Store("self.mine", CallValue("ds_list_create")) +
            PushVar("self.mine") + PushVar("self.theirs") + "set.v.v eq\nbt got\n" + Increment("self.tries") +
            PushVar("self.tries") + PushInt(64) + "set.v.v lt\nbt again\ngot:\n" +
            Call("ds_list_add", {PushVar("self.mine"), PushInt(5)});
        const std::string event =
            Store("self.t", CallValue("ds_map_exists", {PushVar("self.async_load"), PushText("shared")})) +
            IfEquals("self.t", 1, Increment("self.events") + IfEquals("self.events", 1, takeOver));
        ObjectDef o;
        o.name = "obj_async";
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", create)},
                    {3, 0, Code(w, prefix + "Step_0", step)},
                    {7, 75, Code(w, prefix + "Other_75", event)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.timeLimitSeconds = 120;
        const EngineOutcome run = Play(w.Build(), {"own "}, options);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines,
                  (std::vector<std::string>{"own events 2", "own same number 1", "own exists 1", "own content 5"}))
            << run.all << run.errorConsole;
    }
}

// What the game nests in a map it posted, after the post and before the event (in the script
// that posted it): destroyed with the map after the event, as what it nested at the post is.
struct AfterPostRow {
    const char* name;
    std::string (*create)();  // posts self.m; self.l is the list in question
};

std::string MapToPost()
{
    return Store("self.m", CallValue("ds_map_create")) +
           Call("ds_map_add", {PushVar("self.m"), PushText("after"), PushInt(1)});
}

std::string ListToNest()
{
    return Store("self.l", CallValue("ds_list_create")) + Call("ds_list_add", {PushVar("self.l"), PushInt(5)});
}

std::string NestList(const char* into) { return Call("ds_map_add_list", {PushVar(into), PushText("l"), PushVar("self.l")}); }

std::string PostMap() { return Call("event_perform_async", {PushInt(75), PushVar("self.m")}); }

const AfterPostRow kAfterPostRows[] = {
    {"nested before the post", [] { return MapToPost() + ListToNest() + NestList("self.m") + PostMap(); }},
    {"nested after the post", [] { return MapToPost() + PostMap() + ListToNest() + NestList("self.m"); }},
    {"nested after the post in a map nested before it",
     [] {
         return MapToPost() + Store("self.n", CallValue("ds_map_create")) +
                Call("ds_map_add_map", {PushVar("self.m"), PushText("n"), PushVar("self.n")}) + PostMap() +
                ListToNest() + NestList("self.n");
     }},
};

TEST_F(ExtensionPostedGame, AListNestedAfterThePostIsDestroyedWithTheMap)
{
    for (const AfterPostRow& row : kAfterPostRows) {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string report = posted::OwnReport();
        const std::string event =
            Store("self.t", CallValue("ds_map_exists", {PushVar("self.async_load"), PushText("after")})) +
            IfEquals("self.t", 1, Say("own event"));
        ObjectDef o;
        o.name = "obj_async";
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", Set("self.frame", 0) + row.create())},
                    {3, 0, Code(w, prefix + "Step_0", Increment("self.frame") + IfEquals("self.frame", 4, report))},
                    {7, 75, Code(w, prefix + "Other_75", event)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.timeLimitSeconds = 120;
        const EngineOutcome run = Play(w.Build(), {"own "}, options);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"own event", "own list exists 0", "own map exists 0"}))
            << run.all << run.errorConsole;
    }
}

}  // namespace
