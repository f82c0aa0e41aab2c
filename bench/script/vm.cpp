// The virtual machine against Lua 5.4 on the same four programs, in one run:
//   fib(30) by recursive script calls
//   a 10-million-iteration numeric loop over locals
//   building a string of 100,000 pieces by concatenation
//   1,000,000 read-writes of a struct field
// The script programs are the instruction sequences the compiler emits for them, assembled
// with the test assembler and loaded by the loader from a game data file.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <string>

#include "app/game_data.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "support/game_data_writer.h"

namespace {

// fib(n): if (n < 2) return n; return fib(n - 1) + fib(n - 2);
const char* kFib =
    "push.v arguments.argument0\npush.i.e 2\nset.i.v lt\nbf rec\npush.v arguments.argument0\nret.v\n"
    "rec:\npush.v arguments.argument0\npush.i.e 1\nsub.i.v\ncall.i fib 1\n"
    "push.v arguments.argument0\npush.i.e 2\nsub.i.v\ncall.i fib 1\nadd.v.v\nret.v\n";
const char* kFibMain = "push.i.e 30\nconv.i.v\ncall.i fib 1\nret.v\n";

// var s = 0, i = 0; while (i < 10000000) { s = s + i; i = i + 1; } return s;
const char* kLoop =
    "push.i.e 0\npop.v.i local.s\npush.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i 10000000\nset.i.v lt\nbf done\n"
    "push.l.v local.s\npush.l.v local.i\nadd.v.v\npop.v.v local.s\n"
    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.s\nret.v\n";

// var s = "", i = 0; while (i < 100000) { s = s + "x"; i = i + 1; } return s;
const char* kString =
    "push.s \"\"\npop.v.s local.s\npush.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i 100000\nset.i.v lt\nbf done\n"
    "push.l.v local.s\npush.s \"x\"\nadd.s.v\npop.v.v local.s\n"
    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.s\nret.v\n";

// var o = {x: 0}, i = 0; while (i < 1000000) { o.x = o.x + 1; i = i + 1; } return o.x;
// A field read pushes the struct and then reads through it; a field store pushes the value,
// then the struct, and pops through the struct on top (the value below it).
const char* kStruct =
    "call.i new_struct 0\npop.v.v local.o\npush.i.e 0\npush.l.v local.o\npop.v.i stacktop.x\n"
    "push.i.e 0\npop.v.i local.i\n"
    "loop:\npush.l.v local.i\npush.i 1000000\nset.i.v lt\nbf done\n"
    "push.l.v local.o\npush.v stacktop.x\npush.i.e 1\nadd.i.v\npush.l.v local.o\npop.v.v stacktop.x\n"
    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
    "done:\npush.l.v local.o\npush.v stacktop.x\nret.v\n";

void NewStruct(RValue& r, CInstance*, CInstance*, int, RValue*) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->className = "___struct___anon";
    r.pObj = obj;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

struct Game {
    pwtest::Bytes file;
    TWObjectBase* self = nullptr;
    bool loaded = false;

    Game() {
        Code_Function_Free();
        Variable_InitBuiltIns();
        Variable_InitGlobalVarFlags();
        VM_Init();
        Code_Function_Add("new_struct", NewStruct, 0, 0);
        GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        pwtest::GameDataWriter w;
        auto add = [&](const char* name, const char* listing, uint16_t args) {
            pwtest::CodeOptions o;
            o.argWord = args;
            w.AddScript(name, w.AddCode(std::string("pwl_Script_") + name, listing, o));
        };
        add("fibmain", kFibMain, 0);
        add("fib", kFib, 1);
        add("loop", kLoop, 0);
        add("string", kString, 0);
        add("struct", kStruct, 0);
        file = w.Build();
        Caddow_SetGameImage(file.data(), file.size());
        if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        if (!Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        std::string error;
        loaded = Script_Prepare(&error);
    }
    double Run(int script, size_t* textLength = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_Execute(Script_Get(script)->code, self, self, &result, nullptr, 0, nullptr);
        double v = RValue_Kind(&result) == VALUE_STRING ? 0 : RValue_ToReal(&result);
        if (textLength && RValue_Kind(&result) == VALUE_STRING) *textLength = std::strlen(RValue_StringText(&result));
        RValue_Free(&result);
        return v;
    }
};

Game& TheGame() {
    static Game game;
    return game;
}

void Script(benchmark::State& state, int script, double expected) {
    Game& g = TheGame();
    if (!g.loaded) {
        state.SkipWithError("the benchmark game did not load");
        return;
    }
    for (auto _ : state) {
        size_t length = 0;
        const double v = g.Run(script, &length);
        if (expected >= 0 && v != expected) state.SkipWithError("wrong result");
        if (expected < 0 && length != 100000) state.SkipWithError("wrong string length");
    }
}

void Lua(benchmark::State& state, const char* program, double expected) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, program) != LUA_OK) {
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
        if (expected >= 0 && lua_tonumber(L, -1) != expected) state.SkipWithError("wrong result");
        if (expected < 0 && lua_rawlen(L, -1) != 100000) state.SkipWithError("wrong string length");
        lua_pop(L, 1);
    }
    lua_close(L);
}

constexpr double kFib30 = 832040;
constexpr double kLoopSum = 49999995000000.0;

void BM_VM_Fib30(benchmark::State& s) { Script(s, 0, kFib30); }
void BM_Lua_Fib30(benchmark::State& s) {
    Lua(s, "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(30)", kFib30);
}
void BM_VM_Loop10M(benchmark::State& s) { Script(s, 2, kLoopSum); }
void BM_Lua_Loop10M(benchmark::State& s) {
    Lua(s, "local s, i = 0, 0 while i < 10000000 do s = s + i i = i + 1 end return s", kLoopSum);
}
void BM_VM_String100K(benchmark::State& s) { Script(s, 3, -1); }
void BM_Lua_String100K(benchmark::State& s) {
    Lua(s, "local s, i = '', 0 while i < 100000 do s = s .. 'x' i = i + 1 end return s", -1);
}
void BM_VM_StructField1M(benchmark::State& s) { Script(s, 4, 1000000); }
void BM_Lua_StructField1M(benchmark::State& s) {
    Lua(s, "local o, i = {x = 0}, 0 while i < 1000000 do o.x = o.x + 1 i = i + 1 end return o.x", 1000000);
}

BENCHMARK(BM_VM_Fib30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Fib30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Loop10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Loop10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_String100K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_String100K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_StructField1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_StructField1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
