// Caught runtime errors in a long script against Lua 5.4's pcall of an error in a long chunk,
// in one run. The script runs P straight statements, then a loop that catches K errors of a
// built-in (BM_VM_CaughtErrors/P/K); the Lua chunk does the same (BM_Lua_CaughtErrors/P/K).
// Each catch must release what the frame pushed after its try: the cost per catch must not
// grow with the length of the script.
// BM_VM_FirstCatchHoldingValues/N: a function holding N values under its try catches an error,
// its code's shapes worked out afresh each run (the first catch in a unit works them out);
// BM_VM_HoldingValuesNothingCaught/N runs the same function with nothing raised beside it.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cctype>
#include <string>
#include <vector>

#include "app/game_data.h"
#include "core/memory_manager.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"
#include "script/vm_unwind.h"
#include "support/bytecode_assembler.h"
#include "support/game_data_writer.h"

namespace {

void Wrap(void (*fn)(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*), RValue& r, CInstance* s, CInstance* o, int argc,
          RValue* args) {
    fn(&r, reinterpret_cast<TWObjectBase*>(s), reinterpret_cast<TWObjectBase*>(o), argc, args);
}
void TryHook(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_TryHook, r, s, o, c, a); }
void TryUnhook(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_TryUnhook, r, s, o, c, a); }
void FinishCatch(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_FinishCatch, r, s, o, c, a); }
void Fail(RValue&, CInstance*, CInstance*, int, RValue*) { Code_RuntimeError("fail: %s", "from a built-in"); }

// var p; p = 1 (P times); var i = 0, n = 0;
// while (i < K) { try { fail(); } catch (e) { n = n + 1; } i = i + 1; } return n;
std::string Listing(long statements, long catches) {
    std::string s;
    for (long i = 0; i < statements; ++i) s += "push.i.e 1\npop.v.i local.p\n";
    s += "push.i.e 0\npop.v.i local.i\npush.i.e 0\npop.v.i local.n\n"
         "loop:\npush.l.v local.i\npush.i " + std::to_string(catches) + "\nset.i.v lt\nbf done\n"
         "push.i -1\nconv.i.v\npush.i $c\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
         "push.l.v local.i\npush.l.v local.n\ncall.i fail 0\npopz.v\npopz.v\npopz.v\n"
         "call.i @@try_unhook@@ 0\npopz.v\nb next\n"
         "c:\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
         "push.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\n"
         "next:\npush.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
         "done:\npush.l.v local.n\nret.v\n";
    return s;
}

// try { push N values; fail(); pop them } catch { return 1 } return 0 (`fails` false: nothing
// raised, the function returns 0).
std::string Holding(long values, bool fails) {
    std::string s = "push.i -1\nconv.i.v\npush.i $c\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
    for (long k = 0; k < values; ++k) s += "push.i " + std::to_string(k) + "\nconv.i.v\n";
    if (fails) s += "call.i fail 0\npopz.v\n";
    for (long k = 0; k < values; ++k) s += "popz.v\n";
    return s + "call.i @@try_unhook@@ 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
               "c:\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
               "push.d 1\nconv.d.v\nret.v\n";
}
const long kHeld[] = {3000, 12000, 48000};  // the first is the suite's small run

// "$label" becomes the label's code offset (offsets do not depend on the numbers).
std::string Resolve(const std::string& listing, pwtest::GameDataWriter* w) {
    std::string probe = listing;
    std::vector<std::string> names;
    for (size_t at = probe.find('$'); at != std::string::npos; at = probe.find('$', at)) {
        size_t end = at + 1;
        while (end < probe.size() && (std::isalnum(static_cast<unsigned char>(probe[end])) || probe[end] == '_')) ++end;
        names.push_back(probe.substr(at + 1, end - at - 1));
        probe.replace(at, end - at, "0");
    }
    const pwtest::AssembledCode code = pwtest::Assemble(probe, &w->strings());
    std::string out = listing;
    for (const std::string& n : names) out.replace(out.find("$" + n), n.size() + 1, std::to_string(code.LabelOffset(n)));
    return out;
}

struct Sizes {
    long statements, catches;
};
const Sizes kSizes[] = {{4000, 1000}, {100, 10}};  // measured, then the suite's small run

struct Game {
    pwtest::Bytes file;
    TWObjectBase* self = nullptr;
    bool loaded = false;

    Game() {
        MemoryManager::EnablePools();
        Code_Function_Free();
        Variable_InitBuiltIns();
        Variable_InitGlobalVarFlags();
        VM_Init();
        Code_Function_Add("@@try_hook@@", TryHook, 2, 0);
        Code_Function_Add("@@try_unhook@@", TryUnhook, 0, 0);
        Code_Function_Add("@@finish_catch@@", FinishCatch, 0, 0);
        Code_Function_Add("fail", Fail, 0, 0);
        GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        pwtest::GameDataWriter w;
        for (const Sizes& s : kSizes) {
            const std::string name = "catch" + std::to_string(s.statements) + "_" + std::to_string(s.catches);
            w.AddScript(name.c_str(), w.AddCode("pwl_Script_" + name, Resolve(Listing(s.statements, s.catches), &w)));
        }
        for (long n : kHeld)
            for (bool fails : {true, false}) {
                const std::string name = std::string(fails ? "held" : "quiet") + std::to_string(n);
                w.AddScript(name.c_str(), w.AddCode("pwl_Script_" + name, Resolve(Holding(n, fails), &w)));
            }
        file = w.Build();
        Caddow_SetGameImage(file.data(), file.size());
        if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        if (!Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        std::string error;
        loaded = Script_Prepare(&error);
    }
};

Game& TheGame() {
    static Game game;
    return game;
}

int ScriptOf(long statements) { return statements == kSizes[0].statements ? 0 : 1; }
int HoldingScriptOf(long values, bool fails) {
    int at = 0;
    for (long n : kHeld) {
        if (n == values) return 2 + 2 * at + (fails ? 0 : 1);
        ++at;
    }
    return -1;
}

// Runs `script` once on the game's instance: false, with the state's error set, when it throws
// or answers other than `want`.
bool RunOnce(benchmark::State& state, Game& g, CScript* script, double want) {
    RValue r;
    RValue_SetUndefined(&r);
    try {
        VM_Execute(script->code, g.self, g.self, &r, nullptr, 0, nullptr);
    } catch (const TWPWLException& e) {
        state.SkipWithError(e.message);
        return false;
    }
    const double got = RValue_ToReal(&r);
    RValue_Free(&r);
    if (got == want) return true;
    state.SkipWithError("wrong result");
    return false;
}

void RunHolding(benchmark::State& state, bool fails) {
    Game& g = TheGame();
    if (!g.loaded) {
        state.SkipWithError("the benchmark game did not load");
        return;
    }
    CScript* script = Script_Get(HoldingScriptOf(state.range(0), fails));
    if (!script || !script->code) {
        state.SkipWithError("no such script");
        return;
    }
    for (auto _ : state) {
        VM_FreeUnwindShapes(script->code->code);  // the first catch of the unit, every run
        if (!RunOnce(state, g, script, fails ? 1.0 : 0.0)) break;
    }
}
void BM_VM_FirstCatchHoldingValues(benchmark::State& state) { RunHolding(state, true); }
void BM_VM_HoldingValuesNothingCaught(benchmark::State& state) { RunHolding(state, false); }

void BM_VM_CaughtErrors(benchmark::State& state) {
    Game& g = TheGame();
    if (!g.loaded) {
        state.SkipWithError("the benchmark game did not load");
        return;
    }
    const long catches = state.range(1);
    CScript* script = Script_Get(ScriptOf(state.range(0)));
    for (auto _ : state)
        if (!RunOnce(state, g, script, static_cast<double>(catches))) break;
}

void BM_Lua_CaughtErrors(benchmark::State& state) {
    const long statements = state.range(0), catches = state.range(1);
    std::string text = "local p\n";
    for (long i = 0; i < statements; ++i) text += "p = 1\n";
    text += "local n = 0\nlocal function f() error('fail') end\nfor i = 1, " + std::to_string(catches) +
            " do\n  if not pcall(f) then n = n + 1 end\nend\nreturn n\n";
    lua_State* L = luaL_newstate();
    if (!L) {
        state.SkipWithError("no Lua state");
        return;
    }
    luaL_openlibs(L);
    if (luaL_loadstring(L, text.c_str()) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        if (lua_tonumber(L, -1) != static_cast<double>(catches)) state.SkipWithError("wrong result");
        lua_pop(L, 1);
    }
    lua_close(L);
}

}  // namespace

BENCHMARK(BM_VM_CaughtErrors)->Args({kSizes[1].statements, kSizes[1].catches})->Args({kSizes[0].statements, kSizes[0].catches})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_CaughtErrors)->Args({kSizes[1].statements, kSizes[1].catches})->Args({kSizes[0].statements, kSizes[0].catches})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_VM_FirstCatchHoldingValues)->Arg(kHeld[0])->Arg(kHeld[1])->Arg(kHeld[2])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_HoldingValuesNothingCaught)->Arg(kHeld[0])->Arg(kHeld[1])->Arg(kHeld[2])->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
