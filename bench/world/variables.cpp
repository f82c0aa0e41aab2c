// Struct members by name: variable_struct_get and variable_struct_set on a struct of N
// members (32 in the measured run), called as the virtual machine calls built-ins, against
// std::unordered_map<std::string, double> find and assign with the same names. Each
// benchmark reports one get plus one set per item; the goal is the built-ins within 2x. On a
// busy machine run both sides interleaved so that they see the same load:
//   bench_world_variables --benchmark_filter=/32 --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/arg_readers.h"
#include "script/builtin_variables.h"
#include "script/builtins_misc.h"
#include "script/gc.h"
#include "script/instance_variables.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "world/variable_builtins.h"

namespace {

TRoutine Row(const char* name) {
    for (int i = 0; i < kMiscBuiltinRows; ++i)
        if (std::strcmp(Misc_RowName(i), name) == 0) return Misc_RowCallback(i);
    return nullptr;
}

std::vector<std::string> Names(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("member_" + std::to_string(i));
    return names;
}

void BM_StructGetSetBuiltins(benchmark::State& state) {
    static bool ready = false;
    if (!ready) {
        Variable_InitAllBuiltIns();
        VariableBuiltins_Provide();
        ready = true;
    }
    const int n = static_cast<int>(state.range(0));
    TRoutine get = Row("variable_struct_get"), set = Row("variable_struct_set");
    TWObjectBase* obj = JS_NewPlainObject();
    GC_AddRoot(obj);
    const std::vector<std::string> names = Names(n);
    // Argument triples {struct, name, value}, made once.
    std::vector<RValue> args(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        RValue* a = &args[static_cast<size_t>(i) * 3];
        a[0].pObj = obj;
        a[0].flags = 0;
        a[0].kind = VALUE_OBJECT;
        RValue_SetUndefined(&a[1]);
        RValue_SetString(&a[1], names[i].c_str());
        RValue_SetReal(&a[2], i);
        RValue ignored;
        RValue_SetUndefined(&ignored);
        BuiltinCallScope scope("variable_struct_set", 3);
        set(ignored, nullptr, nullptr, 3, a);
    }
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            RValue* a = &args[static_cast<size_t>(i) * 3];
            {
                BuiltinCallScope scope("variable_struct_get", 2);
                get(result, nullptr, nullptr, 2, a);
            }
            a[2].val = result.val + 1.0;
            BuiltinCallScope scope("variable_struct_set", 3);
            set(result, nullptr, nullptr, 3, a);
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * n);
    for (RValue& v : args) RValue_Free(&v);
    GC_RemoveRoot(obj);
}
BENCHMARK(BM_StructGetSetBuiltins)->Arg(32)->Arg(2);

void BM_StructGetSetUnorderedMap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> names = Names(n);
    std::unordered_map<std::string, double> map;
    for (int i = 0; i < n; ++i) map[names[i]] = i;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            auto it = map.find(names[i]);
            const double v = it == map.end() ? 0.0 : it->second;
            map[names[i]] = v + 1.0;
        }
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StructGetSetUnorderedMap)->Arg(32)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
