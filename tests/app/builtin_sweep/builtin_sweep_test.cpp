// Every built-in the start-up registers, called by games the engine binary runs with a table
// of hostile argument sets (not numbers, infinities, numbers past every range, the wrong
// kinds, long texts, handles that name nothing, too few and too many arguments), each call
// in a try so that a runtime error is its answer. A call must return: a crash, a hang (the
// run's time limit), a sanitizer report or a runaway of memory fails the built-in it
// happened in. The names come from the registry itself, so a new built-in is swept at once.
// The sweep is split into shards, each a CTest test of its own, so the shards run side by
// side; built-ins that end or restart the game run in games of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/builtin_families.h"
#include "core/console.h"
#include "script/function_registry.h"
#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

// ---- what is left out, and why ---------------------------------------------------------------------

enum class Kind { Swept, EndsGame, LeftOut };

struct Rule {
    const char* name;  // a name, or a prefix ending in '*'
    Kind kind;
    const char* reason;
};

// The try machinery the sweep stands on, and what leaves the machine or waits for a person,
// is not called; what ends or restarts the game, or changes the room, runs alone.
const Rule kRules[] = {
    {"@@try_hook@@", Kind::LeftOut, "the sweep's own try: hostile records would replace the handler every call stands on"},
    {"@@try_unhook@@", Kind::LeftOut, "the sweep's own try: removes the handler every call stands on"},
    {"@@finish_catch@@", Kind::LeftOut, "the sweep's own try: ends a catch the sweep is not in"},
    {"@@finish_finally@@", Kind::LeftOut, "the sweep's own try: ends a finally the sweep is not in"},
    {"show_message", Kind::LeftOut, "waits for a person (a modal dialog)"},
    {"show_question", Kind::LeftOut, "waits for a person (a modal dialog)"},
    {"show_info", Kind::LeftOut, "waits for a person (a modal dialog)"},
    {"show_error", Kind::LeftOut, "waits for a person (a modal dialog), then may end the game"},
    {"get_integer", Kind::LeftOut, "waits for a person (a modal dialog)"},
    {"get_string", Kind::LeftOut, "waits for a person (a modal dialog)"},
    {"get_open_filename*", Kind::LeftOut, "waits for a person (a file dialog)"},
    {"get_save_filename*", Kind::LeftOut, "waits for a person (a file dialog)"},
    {"url_open*", Kind::LeftOut, "hands a text to the desktop's URL opener, which leaves the machine"},
    {"http_*", Kind::LeftOut, "requests to hosts the texts name: leaves the machine"},
    {"network_connect*", Kind::LeftOut, "connects to hosts the texts name: leaves the machine"},
    {"network_send_udp*", Kind::LeftOut, "sends to hosts the texts name: leaves the machine"},
    {"network_send_broadcast", Kind::LeftOut, "broadcasts beyond loopback"},
    {"network_resolve", Kind::LeftOut, "asks the name service about the texts: leaves the machine"},
    {"game_end", Kind::EndsGame, "ends the game"},
    {"game_restart", Kind::EndsGame, "restarts the game"},
    {"game_load", Kind::EndsGame, "replaces the game with a saved one"},
    {"game_load_buffer", Kind::EndsGame, "replaces the game with a saved one"},
    {"room_goto*", Kind::EndsGame, "leaves the room"},
    {"room_restart", Kind::EndsGame, "restarts the room"},
};

const Rule kUncallable = {"", Kind::LeftOut, "a name with a space, which no game code can call"};

const Rule* RuleFor(const std::string& name)
{
    if (name.find(' ') != std::string::npos) return &kUncallable;
    for (const Rule& r : kRules) {
        const std::string pattern = r.name;
        if (pattern.back() == '*' ? name.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0 : name == pattern)
            return &r;
    }
    return nullptr;
}

struct Builtin {
    std::string name;
    int argc;  // -1: any number
};

struct CaptureConsole : tagIConsole {
    void Output(const char*, ...) override {}
};

// The registry as the start-up fills it, in its order.
std::vector<Builtin> Registered()
{
    Code_Function_Free();
    CaptureConsole quiet;
    tagIConsole* saved = g_LogConsole;
    g_LogConsole = &quiet;
    InitPWLFunctions();
    g_LogConsole = saved;
    std::vector<Builtin> out;
    for (int i = 0; i < Code_Function_Count(); ++i) {
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int argc = 0;
        Code_Function_GetInfo(i, &entry, &callback, &argc);
        if (entry && callback) out.push_back({entry->name, argc});
    }
    Code_Function_Free();
    return out;
}

// ---- the hostile values and sets ---------------------------------------------------------------------

std::string Number(const char* v) { return std::string("push.d ") + v + "\nconv.d.v\n"; }
std::string Global(const char* name) { return std::string("push.v global.") + name + "\n"; }

// Made once at the start of each game.
std::string Prelude()
{
    return CallValue("string_repeat", {PushText("x"), PushInt(1 << 20)}) + "pop.v.v global.sweep_long\n" +
           CallValue("@@NewPWLArray@@", {PushInt(1), PushInt(2), PushInt(3)}) + "pop.v.v global.sweep_array\n" +
           CallValue("@@NewPWLArray@@") + "pop.v.v global.sweep_empty\n" +
           CallValue("json_parse", {PushText("{\"a\":1}")}) + "pop.v.v global.sweep_struct\n" +
           CallValue("variable_global_get", {PushText("sweep_nothing")}) + "pop.v.v global.sweep_undefined\n";
}

const std::vector<std::string>& Values()
{
    static const std::vector<std::string> values = {
        Number("nan"), Number("inf"), Number("-inf"), Number("-2147483649"), Number("2147483648"),
        Number("1e300"), Number("-1e300"), Number("-1"), Number("0"), Number("0.5"), Number("9007199254740993"),
        Number("123456"),  // a handle no table holds
        Number("199999"),  // an instance id no instance has
        Number("-4"), PushText(""), PushText("abc"), PushText("12"), Global("sweep_long"), Global("sweep_array"),
        Global("sweep_empty"), Global("sweep_struct"), Global("sweep_undefined"),
    };
    return values;
}

// Argument lists (each a list of pushes, argument 0 first) for a built-in of `argc`.
std::vector<std::vector<std::string>> Sets(int argc)
{
    const std::vector<std::string>& values = Values();
    const std::string zero = Number("0");
    std::vector<std::vector<std::string>> sets;
    if (argc < 0) {
        sets.push_back({});
        for (const std::string& v : values) {
            sets.push_back({v});
            sets.push_back({v, v, v});
        }
        sets.push_back(std::vector<std::string>(9, Number("1e300")));
        return sets;
    }
    for (const std::string& v : values) sets.push_back(std::vector<std::string>(std::max(argc, 1), v));
    // A first argument that could be a handle, the rest hostile.
    if (argc >= 2)
        for (const char* v : {"nan", "inf", "-2147483649", "2147483648", "1e300", "-1"}) {
            std::vector<std::string> set(argc, Number(v));
            set[0] = zero;
            sets.push_back(set);
        }
    // Too few and too many.
    if (argc >= 1) sets.push_back({});
    if (argc >= 2) sets.push_back(std::vector<std::string>(argc - 1, zero));
    sets.push_back(std::vector<std::string>(argc + 1, zero));
    sets.push_back(std::vector<std::string>(argc + 4, PushText("abc")));
    return sets;
}

int g_labels = 0;

// try { fn(set...) } catch (e) {}
std::string TriedCall(const std::string& fn, const std::vector<std::string>& set)
{
    const std::string n = std::to_string(g_labels++);
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + CallValue(fn, set) +
           "popz.v\ncall.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\nn" + n + ":\n";
}

// A game whose one instance calls `batch` with every set in its create event, saying
// "sweep <name>" before each built-in and "sweep done" at the end, then ends the game (unless
// `ends`: the built-ins end it themselves; a restart or a new room finds the mark file and
// ends it then).
Bytes SweepGame(const std::vector<Builtin>& batch, bool ends)
{
    GameDataWriter w;
    w.header().roomOrder = {0};
    // Instances the built-ins make run the same create event: only the first sweeps.
    std::string create = "push.s \"sweep_started\"\nconv.s.v\ncall.i variable_global_exists 1\nconv.v.b\nbt swept\n" +
                         PushInt(1) + "pop.v.v global.sweep_started\n" + Prelude();
    if (ends)
        create = "push.s \"sweep.mark\"\nconv.s.v\ncall.i file_exists 1\nconv.v.b\nbf fresh\n" + Say("sweep again") +
                 Call("game_end") + "exit.i\nfresh:\n" +
                 Call("file_text_close", {CallValue("file_text_open_write", {PushText("sweep.mark")})}) + create;
    // Each built-in's calls are a script of their own: a caught error costs the engine a walk
    // of the code it was thrown in, so one long event would make the sweep quadratic.
    for (size_t i = 0; i < batch.size(); ++i) {
        const Builtin& b = batch[i];
        std::string calls = Say("sweep " + b.name);
        for (const std::vector<std::string>& set : Sets(b.argc)) calls += TriedCall(b.name, set);
        const std::string script = "pwl_Script_sweep" + std::to_string(i);
        w.AddScript(script, Code(w, script, ResolveLabelOffsets(calls)));
        create += Call(script);
    }
    create += Say("sweep done");
    if (!ends) create += Call("game_end");
    create += "swept:\n";
    ObjectDef o;
    o.name = "obj_sweep";
    o.spriteWord = 0;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_sweep_Create_0", ResolveLabelOffsets(create))},
                // A room left by a built-in ends the game in the next one.
                {3, 0, Code(w, "pwl_Object_obj_sweep_Step_0", Call("game_end"))}};
    w.AddSprite(Box());
    w.AddObject(o);
    RoomDef room;
    room.width = 320;
    room.height = 240;
    room.instances.push_back(At(0, 100001, 16, 16));
    w.AddRoom(room);
    return w.Build();
}

// What a game may hold at its peak before its memory counts as a runaway (the sanitizer's
// shadow and quarantine come on top).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMostKilobytes = 2L * 1024 * 1024;
#else
constexpr long kMostKilobytes = 1L * 1024 * 1024;
#endif

struct Finding {
    std::string builtin;
    std::string what;
};

class BuiltinSweep : public EngineGameTest {
protected:
    BuiltinSweep() : EngineGameTest("/tmp/pw_sweep_XXXXXX") {}

    // Runs the built-ins in games of up to `perGame`; a game that fails lays the failure at
    // the built-in it had reached, and the sweep goes on from the next one.
    std::vector<Finding> Sweep(const std::vector<Builtin>& all, size_t perGame, bool ends)
    {
        std::vector<Finding> findings;
        size_t next = 0;
        while (next < all.size()) {
            const std::vector<Builtin> batch(all.begin() + static_cast<long>(next),
                                             all.begin() + static_cast<long>(std::min(all.size(), next + perGame)));
            // What a game before left in the save area (the mark of the ending games) goes.
            std::filesystem::remove_all(dir / "xdg");
            const EngineRunOptions options = Guarded(120, 600);
            EngineOutcome run = Play(SweepGame(batch, ends), {"sweep "}, options);
            // A game that never started (the machine out of processes) is no finding: once more.
            if (run.status == -1000 && run.lines.empty()) {
                std::filesystem::remove_all(dir / "xdg");
                run = Play(SweepGame(batch, ends), {"sweep "}, options);
            }
            size_t reached = 0;
            bool done = false;
            for (const std::string& line : run.lines) {
                if (line == "sweep done") done = true;
                for (size_t i = reached; i < batch.size(); ++i)
                    if (line == "sweep " + batch[i].name) {
                        reached = i;
                        break;
                    }
            }
            const bool report = run.all.find("Sanitizer") != std::string::npos ||
                                run.all.find("runtime error:") != std::string::npos;
            std::string what;
            if (run.timedOut)
                what = "no answer within the time limit";
            else if (run.all.find("LeakSanitizer") != std::string::npos)
                // Leaks are told at the game's end: the stack, not the name, says which built-in.
                what = "a leak told at the game's end (any built-in of the game; see the stack)";
            else if (run.status == -1000)
                what = "the game did not run";
            else if (run.status < 0)
                what = "ended by signal " + std::to_string(-run.status);
            else if (report)
                what = "sanitizer report";
            else if (run.peakKilobytes > kMostKilobytes)
                what = "memory peak " + std::to_string(run.peakKilobytes) + " KB";
            else if (!ends && (!done || run.status != 0))
                what = "the game stopped with status " + std::to_string(run.status);
            if (what.empty()) {
                next += batch.size();
                continue;
            }
            const size_t tail = run.all.size() > 3000 ? run.all.size() - 3000 : 0;
            findings.push_back({batch[reached].name, what + "\n" + run.all.substr(tail)});
            next += reached + 1;
        }
        return findings;
    }
};

std::string Describe(const std::vector<Finding>& findings)
{
    std::string out;
    for (const Finding& f : findings) out += "== " + f.builtin + ": " + f.what + "\n";
    return out;
}

constexpr int kShards = 12;

class BuiltinSweepShard : public BuiltinSweep, public ::testing::WithParamInterface<int> {};

TEST_P(BuiltinSweepShard, EveryBuiltinAnswersEveryHostileSet)
{
    std::vector<Builtin> mine;
    const std::vector<Builtin> all = Registered();
    ASSERT_GT(all.size(), 2000u);
    int swept = 0;
    for (const Builtin& b : all) {
        if (RuleFor(b.name)) continue;
        if (swept++ % kShards == GetParam()) mine.push_back(b);
    }
    ASSERT_FALSE(mine.empty());
    const std::vector<Finding> findings = Sweep(mine, 40, false);
    EXPECT_TRUE(findings.empty()) << Describe(findings);
}

INSTANTIATE_TEST_SUITE_P(Shards, BuiltinSweepShard, ::testing::Range(0, kShards));

// The built-ins that end the game, restart it or leave the room: one game each.
TEST_F(BuiltinSweep, BuiltinsThatEndTheGameAnswerEveryHostileSet)
{
    std::vector<Builtin> enders;
    for (const Builtin& b : Registered())
        if (const Rule* r = RuleFor(b.name); r && r->kind == Kind::EndsGame) enders.push_back(b);
    ASSERT_GE(enders.size(), 6u);
    const std::vector<Finding> findings = Sweep(enders, 1, true);
    EXPECT_TRUE(findings.empty()) << Describe(findings);
}

// Every rule names something the registry holds, so the list cannot keep a name that went.
TEST(BuiltinSweepRules, EveryRuleMatchesARegisteredBuiltin)
{
    const std::vector<Builtin> all = Registered();
    for (const Rule& r : kRules) {
        const bool used = std::any_of(all.begin(), all.end(), [&](const Builtin& b) { return RuleFor(b.name) == &r; });
        EXPECT_TRUE(used) << r.name;
    }
}

}  // namespace
