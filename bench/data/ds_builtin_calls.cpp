// Hot data-structure built-ins called as a script calls them (through the family's table, with
// the arguments read by the argument readers): ds_grid_get_sum over a whole n x n grid of reals
// and ds_list_find_value at every position of an n-item list. Beside each, the plain loop over
// the same values that the call does the work of, so the ratio holds on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "data/ds_builtins.h"
#include "data/ds_pools.h"
#include "script/arg_readers.h"

namespace {

// Searches the table from the front by exact name and returns null if the name is not there. The
// callers do this once before their loop, so the search is not timed.
TRoutine Builtin(const char* name) {
    int count = 0;
    const BuiltinEntry* table = DS_BuiltinTable(&count);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0) return table[i].callback;
    return nullptr;
}

// Makes one call the way a script would. The scope object is a named local so that it lives until
// fn has returned.
void Call(TRoutine fn, const char* name, RValue& result, RValue* args, int argc) {
    BuiltinCallScope call(name, argc);
    fn(result, nullptr, nullptr, argc, args);
}

void GridGetSum(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int grid = DsGrid_AllocIndex(n, n);
    CDS_Grid* g = g_DsGrids.Get(grid);
    // Cell (x, y) holds x + y / 2, so the expected sum is easy to work out: for n = 10 it is 450 +
    // 225 = 675.
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) RValue_SetReal(g->Cell(x, y), x + y * 0.5);
    const TRoutine fn = Builtin("ds_grid_get_sum");
    if (!fn) state.SkipWithError("no ds_grid_get_sum");
    RValue args[5];
    RValue_SetReal(&args[0], grid);
    RValue_SetReal(&args[1], 0);
    RValue_SetReal(&args[2], 0);
    // The far corner is part of the region, so 0 to n - 1 covers all n columns and rows.
    RValue_SetReal(&args[3], n - 1);
    RValue_SetReal(&args[4], n - 1);
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        Call(fn, "ds_grid_get_sum", result, args, 5);
        benchmark::DoNotOptimize(result.val);
    }
    state.SetItemsProcessed(state.iterations() * n * n);
    // Frees the grid made above. The library may call this function several times while it settles
    // on an iteration count, and each call allocates its own grid.
    DS_FreeAll();
}

void GridSumPlainLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<RValue> cells(static_cast<size_t>(n) * n);
    // Cell (x, y) lies at x + y * n, so with n = 10 cell (3, 2) is item 23.
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) RValue_SetReal(&cells[static_cast<size_t>(x) + static_cast<size_t>(y) * n], x + y * 0.5);
    for (auto _ : state) {
        double sum = 0;
        // Goes through the same cells with the same values, reading each one with TWGR, but
        // without a call through the table.
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) sum += TWGR(&cells[static_cast<size_t>(x) + static_cast<size_t>(y) * n], 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}

void ListFindValue(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int list = DsList_Create();
    // Position i holds the integer i, which is why the loop below reads the result from v64 and
    // not from val.
    for (int i = 0; i < n; ++i) DsList_AddInt64(list, i);
    const TRoutine fn = Builtin("ds_list_find_value");
    if (!fn) state.SkipWithError("no ds_list_find_value");
    RValue args[2];
    RValue_SetReal(&args[0], list);
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            // The index changes with every call, so writing it is part of the timed work; the
            // plain loop below does the same.
            RValue_SetReal(&args[1], i);
            Call(fn, "ds_list_find_value", result, args, 2);
            benchmark::DoNotOptimize(result.v64);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    DS_FreeAll();
}

void ListFindPlainLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<RValue> items(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) RValue_SetReal(&items[static_cast<size_t>(i)], i);
    RValue index;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            RValue_SetReal(&index, i);
            // The scope is set up here as well, so its cost falls on both sides of the ratio. What
            // differs is the call through the table and the list lookup.
            BuiltinCallScope call("ds_list_find_value", 2);
            // TWGI32 turns the real index back into an integer, so reading the argument is paid
            // for here too.
            benchmark::DoNotOptimize(items[static_cast<size_t>(TWGI32(&index, 0))].val);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The argument is the side length for the grids, so 100 means 10000 cells, and the item count for
// the lists.
BENCHMARK(GridGetSum)->Arg(10)->Arg(100);
BENCHMARK(GridSumPlainLoop)->Arg(10)->Arg(100);
BENCHMARK(ListFindValue)->Arg(100)->Arg(1000);
BENCHMARK(ListFindPlainLoop)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
