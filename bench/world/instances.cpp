// Built-in and object variables of 10,000 instances read and written through the variable
// access that script code uses (the registry's getters and setters by id, and object
// variables by id), against plain field and hash-map access to the same data in C++.
// Each benchmark reports ns per access through the items-per-second counter.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "script/builtin_variables.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/instance_variables.h"
#include "script/variables.h"
#include "script/world_services.h"

namespace {

constexpr int kCount = 10000;

struct World {
    std::vector<CInstance*> instances;
    int ids[5];  // x, y, speed, direction, hp
    World() {
        Variable_InitAllBuiltIns();
        ids[0] = Variable_FindBuiltIn("x");
        ids[1] = Variable_FindBuiltIn("y");
        ids[2] = Variable_FindBuiltIn("speed");
        ids[3] = Variable_FindBuiltIn("direction");
        ids[4] = Code_Variable_FindAlloc(nullptr, "hp");
        for (int i = 0; i < kCount; ++i) {
            CInstance* inst = CInstance::Create(static_cast<float>(i), 0, INSTANCE_ID_FIRST + i, 0, false);
            inst->SetId(INSTANCE_ID_FIRST + i, true);
            RValue v;
            RValue_SetReal(&v, 1.0);
            Variable_SetValue(inst, ids[4], ARRAY_INDEX_NO_INDEX, &v);
            instances.push_back(inst);
        }
    }
};

World& TheWorld() {
    static World w;
    return w;
}

// Reads then writes each of the five variables on every instance: 10 accesses per instance.
void BM_ScriptVariableAccess(benchmark::State& state) {
    World& w = TheWorld();
    RValue value;
    RValue_SetUndefined(&value);
    for (auto _ : state) {
        for (CInstance* inst : w.instances) {
            for (int id : w.ids) {
                Variable_GetValue(inst, id, ARRAY_INDEX_NO_INDEX, &value, false, 0);
                value.val += 1.0;
                Variable_SetValue(inst, id, ARRAY_INDEX_NO_INDEX, &value);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount * 10);
}
BENCHMARK(BM_ScriptVariableAccess)->Unit(benchmark::kMillisecond);

// The same through the instance id, as "(id).x" in script resolves it.
void BM_ScriptVariableAccessById(benchmark::State& state) {
    World& w = TheWorld();
    RValue value;
    RValue_SetUndefined(&value);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            for (int id : w.ids) {
                Variable_GetValueByTarget(INSTANCE_ID_FIRST + i, id, ARRAY_INDEX_NO_INDEX, &value, false, 0);
                value.val += 1.0;
                Variable_SetValueByTarget(INSTANCE_ID_FIRST + i, id, ARRAY_INDEX_NO_INDEX, &value);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount * 10);
}
BENCHMARK(BM_ScriptVariableAccessById)->Unit(benchmark::kMillisecond);

// Reference: the same reads and writes on plain structs, the object variable in a hash map.
struct PlainInstance {
    float x, y, speed, direction, hspeed, vspeed;
    std::unordered_map<int, double> vars;
};

void BM_Ref_PlainFieldAccess(benchmark::State& state) {
    std::vector<PlainInstance> plain(kCount);
    for (PlainInstance& p : plain) p.vars[100000] = 1.0;
    for (auto _ : state) {
        for (PlainInstance& p : plain) {
            p.x = p.x + 1.0f;
            p.y = p.y + 1.0f;
            p.speed = p.speed + 1.0f;  // speed and direction recompute the components, as the engine does
            p.hspeed = p.speed;
            p.direction = p.direction + 1.0f;
            p.vspeed = -p.speed;
            p.vars[100000] += 1.0;
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount * 10);
}
BENCHMARK(BM_Ref_PlainFieldAccess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
