// Script value operations against their plain C++ references, in one run:
//   copy and free of string and array values   vs std::shared_ptr copies and a bare atomic count
//   string concatenation through RefString     vs std::string
//   variable get/set by id, dense and hashed   vs a plain array and std::unordered_map
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/gc.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/value.h"

namespace {

// The returned value owns its string, so each caller pairs this with an RValue_Free once its loop
// is done. Payload and flags are cleared first, so neither is indeterminate when the initializer
// runs.
RValue MakeString(const char* text) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
}

void BM_StringValueCopyFree(benchmark::State& state) {
    RValue src = MakeString("a shared piece of text");
    RValue dst;
    RValue_SetUndefined(&dst);
    for (auto _ : state) {
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst.pRefString);
        RValue_Free(&dst);
        // Back to undefined, so the next pass copies over a value that holds nothing; src keeps
        // the text alive until the loop ends.
        RValue_SetUndefined(&dst);
    }
    RValue_Free(&src);
}
BENCHMARK(BM_StringValueCopyFree);

void BM_Ref_SharedStringCopyFree(benchmark::State& state) {
    auto src = std::make_shared<std::string>("a shared piece of text");
    for (auto _ : state) {
        // dst dies at the end of each pass, so the copy and the release are both timed. src still
        // holds the string, so the release never deletes it.
        std::shared_ptr<std::string> dst = src;
        benchmark::DoNotOptimize(dst.get());
    }
}
BENCHMARK(BM_Ref_SharedStringCopyFree);

// The floor of any thread-safe count: one atomic raise and one atomic drop. (shared_ptr above
// skips the atomics while the process has a single thread.)
void BM_Ref_AtomicCountRaiseDrop(benchmark::State& state) {
    std::atomic<int32_t> count{1};
    for (auto _ : state) {
        // The count goes 1, 2, 1 in each pass. Relaxed order is enough to raise a count already
        // held; the drop takes acq_rel, as a real last owner must see the others' writes before
        // destroying.
        count.fetch_add(1, std::memory_order_relaxed);
        benchmark::DoNotOptimize(count.fetch_sub(1, std::memory_order_acq_rel));
    }
}
BENCHMARK(BM_Ref_AtomicCountRaiseDrop);

void BM_ArrayValueCopyFree(benchmark::State& state) {
    RValue src;
    src.v64 = 0;
    src.flags = 0;
    src.kind = VALUE_ARRAY;
    src.pArray = RefDynamicArrayOfRValue::Create();
    src.pArray->Resize(16);
    RValue dst;
    RValue_SetUndefined(&dst);
    for (auto _ : state) {
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst.pArray);
        RValue_Free(&dst);
        RValue_SetUndefined(&dst);
    }
    RValue_Free(&src);
    // Comes after src is released, so that RValue_Free still has a valid array to work on.
    GC_FreeAllObjects();
}
BENCHMARK(BM_ArrayValueCopyFree);

void BM_Ref_SharedVectorCopyFree(benchmark::State& state) {
    // Sixteen elements, as in the array case. Copying the pointer touches none of them, so their
    // type does not affect the loop.
    auto src = std::make_shared<std::vector<double>>(16);
    for (auto _ : state) {
        std::shared_ptr<std::vector<double>> dst = src;
        benchmark::DoNotOptimize(dst.get());
    }
}
BENCHMARK(BM_Ref_SharedVectorCopyFree);

// a + b into a new string value, as the add instruction concatenates.
void BM_StringConcat(benchmark::State& state) {
    RValue a = MakeString("hello, ");
    RValue b = MakeString("world of scripts");
    RValue out;
    RValue_SetUndefined(&out);
    for (auto _ : state) {
        const RefString* ra = a.pRefString;
        const RefString* rb = b.pRefString;
        // The lengths leave out the terminator: 7 + 16 asks for 23 characters.
        RefString* r = RefString_CreateWithLength(ra->length + rb->length);
        std::memcpy(r->text, ra->text, static_cast<size_t>(ra->length));
        // Starts at offset 7 and copies 17 bytes, the last being b's terminator, which lands at
        // text[23] and ends the joined string.
        std::memcpy(r->text + ra->length, rb->text, static_cast<size_t>(rb->length) + 1);
        // Drops the previous pass's result (on the first pass, undefined) before its pointer is
        // overwritten; the last result is freed after the loop.
        RValue_Free(&out);
        out.pRefString = r;
        out.flags = 0;
        out.kind = VALUE_STRING;
        benchmark::DoNotOptimize(out.pRefString);
    }
    RValue_Free(&out);
    RValue_Free(&a);
    RValue_Free(&b);
}
BENCHMARK(BM_StringConcat);

void BM_Ref_StdStringConcat(benchmark::State& state) {
    std::string a = "hello, ";
    std::string b = "world of scripts";
    for (auto _ : state) {
        // At 23 characters the result outgrows the inline buffer of the usual 64-bit standard
        // libraries, so each pass also pays for an allocation.
        std::string out = a + b;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Ref_StdStringConcat);

// Must stay a power of two: the loops wrap their index with a mask, so 63 + 1 = 64 and 64 & 63 =
// 0.
constexpr int kVars = 64;

void BM_SlotGetSetDense(benchmark::State& state) {
    TWObjectBase* obj = Object_Alloc(kVars, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    int id = 0;
    for (auto _ : state) {
        RValue* cell = obj->GetOrAddSlot(id);
        cell->val += 1.0;
        // Set on every pass because the object is created with VALUE_UNSET; the hashed case stores
        // real values before its loop instead.
        cell->kind = VALUE_REAL;
        benchmark::DoNotOptimize(cell);
        id = (id + 1) & (kVars - 1);
    }
    GC_FreeAllObjects();
}
BENCHMARK(BM_SlotGetSetDense);

void BM_Ref_PlainArrayGetSet(benchmark::State& state) {
    std::vector<RValue> slots(kVars);
    int id = 0;
    for (auto _ : state) {
        RValue* cell = &slots[static_cast<size_t>(id)];
        cell->val += 1.0;
        benchmark::DoNotOptimize(cell);
        id = (id + 1) & (kVars - 1);
    }
}
BENCHMARK(BM_Ref_PlainArrayGetSet);

void BM_SlotGetSetHashed(benchmark::State& state) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // All 64 ids are added before timing starts, so the loop measures finding existing slots, not
    // inserting them.
    for (int i = 0; i < kVars; ++i) *obj->GetOrAddSlot(100000 + i) = RValue{{0}, 0, VALUE_REAL};
    int id = 0;
    for (auto _ : state) {
        RValue* cell = obj->GetOrAddSlot(100000 + id);
        cell->val += 1.0;
        benchmark::DoNotOptimize(cell);
        id = (id + 1) & (kVars - 1);
    }
    GC_FreeAllObjects();
}
BENCHMARK(BM_SlotGetSetHashed);

void BM_Ref_UnorderedMapGetSet(benchmark::State& state) {
    std::unordered_map<int, RValue> map;
    for (int i = 0; i < kVars; ++i) map[100000 + i] = RValue{{0}, 0, VALUE_REAL};
    int id = 0;
    for (auto _ : state) {
        // operator[] would insert a missing key, much as GetOrAddSlot does, but every id is
        // already present.
        RValue* cell = &map[100000 + id];
        cell->val += 1.0;
        benchmark::DoNotOptimize(cell);
        id = (id + 1) & (kVars - 1);
    }
}
BENCHMARK(BM_Ref_UnorderedMapGetSet);

}  // namespace

// Stays outside the unnamed namespace, since it defines the program's main. The BENCHMARK lines
// register their functions during static initialization, before main runs them.
BENCHMARK_MAIN();
