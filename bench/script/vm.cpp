// The virtual machine against Lua 5.4 on the same four programs, in one run (the measured
// sizes; each also runs small):
//   fib(30) by recursive script calls (BM_*_Fib/30), and once more with the profiler
//   capturing every call as in a frame the debugger profiles (BM_VM_FibCapturing/30)
//   a 10-million-iteration numeric loop over locals (BM_*_Loop/10000000)
//   building a string of 100,000 pieces by concatenation (BM_*_String/100000)
//   1,000,000 read-writes of a struct field (BM_*_StructField/1000000)
//   1,000,000 calls of a cheap built-in by name (BM_VM_BuiltinByName/1000000) and through a
//   function object made over it (BM_VM_BuiltinByObject/1000000), against Lua calling a C
//   function from its library (BM_Lua_BuiltinCall/1000000)
// The script programs are the instruction sequences the compiler emits for them, assembled
// with the test assembler and loaded by the loader from a game data file.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <string>

#include "app/game_data.h"
#include "core/memory_manager.h"
#include "core/profiler_core.h"
#include "debug/profiler.h"
#include "script/arg_readers.h"
#include "script/builtin_variables.h"
#include "script/builtins_type.h"
#include "script/script_objects.h"
#include "script/function_registry.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "support/game_data_writer.h"

namespace {

// Each case runs at its measured size and at a small one (the suite's single run); a listing's
// "N" is its size.

// fib(n): if (n < 2) return n; return fib(n - 1) + fib(n - 2);
const char* kFib =
    "push.v arguments.argument0\npush.i.e 2\nset.i.v lt\nbf rec\npush.v arguments.argument0\nret.v\n"
    "rec:\npush.v arguments.argument0\npush.i.e 1\nsub.i.v\ncall.i fib 1\n"
    "push.v arguments.argument0\npush.i.e 2\nsub.i.v\ncall.i fib 1\nadd.v.v\nret.v\n";
const char* kFibMain = "push.i N\nconv.i.v\ncall.i fib 1\nret.v\n";

// var s = 0, i = 0; while (i < N) { s = s + i; i = i + 1; } return s;
const char* kLoop =
    "push.i.e 0\npop.v.i local.s\npush.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i N\nset.i.v lt\nbf done\n"
    "push.l.v local.s\npush.l.v local.i\nadd.v.v\npop.v.v local.s\n"
    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.s\nret.v\n";

// var s = "", i = 0; while (i < N) { s = s + "x"; i = i + 1; } return s;
const char* kString =
    "push.s \"\"\npop.v.s local.s\npush.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i N\nset.i.v lt\nbf done\n"
    "push.l.v local.s\npush.s \"x\"\nadd.s.v\npop.v.v local.s\n"
    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.s\nret.v\n";

// var o = {x: 0}, i = 0; while (i < N) { o.x = o.x + 1; i = i + 1; } return o.x;
// A field read pushes the struct and then reads through it; a field store pushes the value,
// then the struct, and pops through the struct on top (the value below it).
const char* kStruct =
    "call.i new_struct 0\npop.v.v local.o\npush.i.e 0\npush.l.v local.o\npop.v.i stacktop.x\n"
    "push.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i N\nset.i.v lt\nbf done\n"
    "push.l.v local.o\npush.v stacktop.x\npush.i.e 1\nadd.i.v\npush.l.v local.o\npop.v.v stacktop.x\n"
    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.o\npush.v stacktop.x\nret.v\n";

// var s = 0, i = 0; while (i < N) { s = s + cheap(i); i = i + 1; } return s;
const char* kByName =
    "push.i.e 0\npop.v.i local.s\npush.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i N\nset.i.v lt\nbf done\n"
    "push.l.v local.s\npush.l.v local.i\ncall.i cheap 1\nadd.v.v\npop.v.v local.s\n"
    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.s\nret.v\n";

// var f = cheap_object(), s = 0, i = 0; while (i < N) { s = s + f(i); i = i + 1; } return s;
// "callv" takes the callee on top and the self below it (-1: the running one).
const char* kByObject =
    "call.i cheap_object 0\npop.v.v local.f\npush.i.e 0\npop.v.i local.s\npush.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i N\nset.i.v lt\nbf done\n"
    "push.l.v local.s\npush.l.v local.i\npush.i -1\nconv.i.v\npush.l.v local.f\ncallv.v 1\nadd.v.v\n"
    "pop.v.v local.s\npush.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.s\nret.v\n";

// The cheap built-in: its argument read by the argument readers, as a real one's are.
void Cheap(RValue& r, CInstance*, CInstance*, int, RValue* args) { RValue_SetReal(&r, TWGR(args, 0)); }

// A plain function object over "cheap", as method(undefined, cheap) makes.
void CheapObject(RValue& r, CInstance*, CInstance*, int, RValue*) {
    int index = -1;
    Code_Function_Find("cheap", &index);
    CScriptRef* fn = Method_CreateForBuiltin(index);
    if (!fn) return;
    r.pObj = fn;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

void NewStruct(RValue& r, CInstance*, CInstance*, int, RValue*) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->className = "___struct___anon";
    r.pObj = obj;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// The listing with its size in place of "N".
std::string Sized(const char* listing, long n) {
    std::string out = listing;
    for (size_t at; (at = out.find(" N\n")) != std::string::npos;) out.replace(at + 1, 1, std::to_string(n));
    return out;
}

// The cases and their sizes: the measured size, then the suite's small one.
struct Case {
    const char* name;
    const char* listing;
    long sizes[2];
};
const Case kCases[] = {
    {"fibmain", kFibMain, {30, 10}},
    {"loop", kLoop, {10000000, 1000}},
    {"string", kString, {100000, 1000}},
    {"struct", kStruct, {1000000, 1000}},
    {"byname", kByName, {1000000, 1000}},
    {"byobject", kByObject, {1000000, 1000}},
};

struct Game {
    pwtest::Bytes file;
    TWObjectBase* self = nullptr;
    bool loaded = false;

    Game() {
        MemoryManager::EnablePools();  // as the engine's start-up does
        Code_Function_Free();
        Variable_InitBuiltIns();
        Variable_InitGlobalVarFlags();
        VM_Init();
        Code_Function_Add("new_struct", NewStruct, 0, 0);
        Code_Function_Add("cheap", Cheap, 1, 0);
        Code_Function_Add("cheap_object", CheapObject, 0, 0);
        GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        pwtest::GameDataWriter w;
        auto add = [&](const std::string& name, const std::string& listing, uint16_t args) {
            pwtest::CodeOptions o;
            o.argWord = args;
            w.AddScript(name.c_str(), w.AddCode("pwl_Script_" + name, listing.c_str(), o));
        };
        // Script 0 is fib; case c at size s is script 1 + 2c + s.
        add("fib", kFib, 1);
        for (const Case& c : kCases)
            for (long n : c.sizes) add(std::string(c.name) + std::to_string(n), Sized(c.listing, n), 0);
        file = w.Build();
        Caddow_SetGameImage(file.data(), file.size());
        if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        if (!Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        std::string error;
        loaded = Script_Prepare(&error);
    }
    RValue Run(int script) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_Execute(Script_Get(script)->code, self, self, &result, nullptr, 0, nullptr);
        return result;
    }
};

Game& TheGame() {
    static Game game;
    return game;
}

// The result each case must give at size n: a number, or (for the string) its length.
double Expected(int c, long n) {
    switch (c) {
    case 0: {
        double a = 0, b = 1;
        for (long i = 0; i < n; ++i) {
            const double t = a + b;
            a = b;
            b = t;
        }
        return a;
    }
    case 1:
    case 4:
    case 5: return static_cast<double>(n) * static_cast<double>(n - 1) / 2;
    default: return static_cast<double>(n);
    }
}

// The size argument's place among the case's sizes.
int SizeIndex(const Case& c, long n) { return n == c.sizes[0] ? 0 : 1; }

void Script(benchmark::State& state, int c) {
    Game& g = TheGame();
    if (!g.loaded) {
        state.SkipWithError("the benchmark game did not load");
        return;
    }
    const long n = state.range(0);
    const int script = 1 + 2 * c + SizeIndex(kCases[c], n);
    const double expected = Expected(c, n);
    for (auto _ : state) {
        RValue r = g.Run(script);
        const double got = RValue_Kind(&r) == VALUE_STRING ? static_cast<double>(std::strlen(RValue_StringText(&r)))
                                                           : RValue_ToReal(&r);
        RValue_Free(&r);
        if (got != expected) state.SkipWithError("wrong result");
    }
}

// The same program in Lua, its size in place of "N".
void Lua(benchmark::State& state, const char* program, int c) {
    const long n = state.range(0);
    std::string text = program;
    text.replace(text.find('N'), 1, std::to_string(n));
    const double expected = Expected(c, n);
    lua_State* L = luaL_newstate();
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
        const double got = lua_type(L, -1) == LUA_TSTRING ? static_cast<double>(lua_rawlen(L, -1)) : lua_tonumber(L, -1);
        if (got != expected) state.SkipWithError("wrong result");
        lua_pop(L, 1);
    }
    lua_close(L);
}

void BM_VM_Fib(benchmark::State& s) { Script(s, 0); }
void BM_Lua_Fib(benchmark::State& s) {
    Lua(s, "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(N)", 0);
}
// Each run is one profiled frame: a scope per script call, the samples kept for the debugger.
void BM_VM_FibCapturing(benchmark::State& s) {
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    Game& g = TheGame();
    if (!g.loaded) {
        s.SkipWithError("the benchmark game did not load");
        Profiler_Free();
        return;
    }
    const long n = s.range(0);
    const int script = 1 + SizeIndex(kCases[0], n);
    const double expected = Expected(0, n);
    for (auto _ : s) {
        Profiler_StartFrame();
        RValue r = g.Run(script);
        Profiler_EndFrame();
        const double got = RValue_ToReal(&r);
        RValue_Free(&r);
        if (got != expected) s.SkipWithError("wrong result");
        TheProfiler.samples.clear();
    }
    // Every frame counted, and one node per depth of the recursion (the root, fib 1 .. n).
    if (TheProfiler.frameCount < 1 || TheProfiler.nodes.size() < 2) s.SkipWithError("the profiler captured nothing");
    s.counters["nodes"] = static_cast<double>(TheProfiler.nodes.size());
    Profiler_Free();
}
void BM_VM_Loop(benchmark::State& s) { Script(s, 1); }
void BM_Lua_Loop(benchmark::State& s) {
    Lua(s, "local s, i = 0, 0 while i < N do s = s + i i = i + 1 end return s", 1);
}
void BM_VM_String(benchmark::State& s) { Script(s, 2); }
void BM_Lua_String(benchmark::State& s) {
    Lua(s, "local s, i = '', 0 while i < N do s = s .. 'x' i = i + 1 end return s", 2);
}
void BM_VM_StructField(benchmark::State& s) { Script(s, 3); }
void BM_Lua_StructField(benchmark::State& s) {
    Lua(s, "local o, i = {x = 0}, 0 while i < N do o.x = o.x + 1 i = i + 1 end return o.x", 3);
}
void BM_VM_BuiltinByName(benchmark::State& s) { Script(s, 4); }
void BM_VM_BuiltinByObject(benchmark::State& s) { Script(s, 5); }
void BM_Lua_BuiltinCall(benchmark::State& s) {
    Lua(s, "local f, s, i = math.abs, 0, 0 while i < N do s = s + f(i) i = i + 1 end return s", 4);
}

// The small size first: the suite runs the first size of each.
#define PW_CASE(fn, c) BENCHMARK(fn)->Arg(kCases[c].sizes[1])->Arg(kCases[c].sizes[0])->Unit(benchmark::kMillisecond)
PW_CASE(BM_VM_Fib, 0);
PW_CASE(BM_Lua_Fib, 0);
PW_CASE(BM_VM_FibCapturing, 0);
PW_CASE(BM_VM_Loop, 1);
PW_CASE(BM_Lua_Loop, 1);
PW_CASE(BM_VM_String, 2);
PW_CASE(BM_Lua_String, 2);
PW_CASE(BM_VM_StructField, 3);
PW_CASE(BM_Lua_StructField, 3);
PW_CASE(BM_VM_BuiltinByName, 4);
PW_CASE(BM_VM_BuiltinByObject, 5);
PW_CASE(BM_Lua_BuiltinCall, 4);

}  // namespace

BENCHMARK_MAIN();
