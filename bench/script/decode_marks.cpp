// The decoding of one large code unit (BM_Decode*/N), the part that reads what the code writes
// below a -9 or -10 beside the same decoding of a unit of the same size that has nothing to mark:
//   kind refs: N reads and N stores of a field through a -9 the code pushes;
//   choices:   N with-blocks whose -9 each arm of a choice writes, and N stores of a chosen value
//              over a written -9, and a sum of two chosen values after them;
//   plain:     the same count of plain pushes, stores and choices, no with-block and no popped kind;
//   turning:   N + 1 values under a loop whose way back turns them by one place (N + 2 turns of
//              N + 1 entries each), then a with-block: every time round one more value of the
//              loop's start is unknown, so the walk goes round until it drops them all.
#include <benchmark/benchmark.h>

#include <string>

#include "script/vm.h"
#include "support/bytecode_assembler.h"

namespace {

std::string KindRefUnit(long n) {
    std::string out;
    for (long i = 0; i < n; ++i)
        out += "push.l.v local.o\npush.i -9\npush.v self.x popinst\npopz.v\n"
               "push.l.v local.o\npush.i -9\npush.l.v local.o\npop.v.v self.x popinst\n"
               "push.l.v local.o\npush.i.e -9\npush.i 5\npop.i.i self.x popinst\n";
    return out + "push.i.e 0\nconv.i.v\nret.v\n";
}

std::string ChoicesUnit(long n) {
    std::string out;
    for (long i = 0; i < n; ++i) {
        const std::string l = std::to_string(i);
        out += "push.l.v local.c\nconv.v.b\nbf f" + l + "\npush.l.v local.o\npush.i -9\nb j" + l + "\nf" + l +
               ":\npush.l.v local.p\npush.i -9\nj" + l + ":\npushenv e" + l + "\nw" + l + ":\npopenv w" + l + "\ne" + l +
               ":\n"
               "push.l.v local.o\npush.i -9\npush.l.v local.c\nconv.v.b\nbf g" + l + "\npush.i 5\nb k" + l + "\ng" + l +
               ":\npush.i 6\nk" + l + ":\npop.i.i self.x popinst\n"
               "push.l.v local.o\npush.l.v local.c\nconv.v.b\nbf h" + l + "\npush.l.v local.p\nb m" + l + "\nh" + l +
               ":\npush.l.v local.o\nm" + l + ":\nadd.v.v\npopz.v\n";
    }
    return out + "push.i.e 0\nconv.i.v\nret.v\n";
}

std::string PlainUnit(long n) {
    std::string out;
    for (long i = 0; i < n; ++i) {
        const std::string l = std::to_string(i);
        out += "push.l.v local.c\nconv.v.b\nbf f" + l + "\npush.l.v local.o\nb j" + l + "\nf" + l + ":\npush.l.v local.p\nj" +
               l + ":\npop.v.v local.q\n"
               "push.l.v local.c\nconv.v.b\nbf g" + l + "\npush.i 5\nb k" + l + "\ng" + l + ":\npush.i 6\nk" + l +
               ":\npop.v.i local.x\n"
               "push.l.v local.o\npush.l.v local.c\nconv.v.b\nbf h" + l + "\npush.l.v local.p\nb m" + l + "\nh" + l +
               ":\npush.l.v local.o\nm" + l + ":\nadd.v.v\npopz.v\n";
    }
    return out + "push.i.e 0\nconv.i.v\nret.v\n";
}

std::string TurningUnit(long n) {
    std::string out;
    for (long k = 0; k <= n; ++k) out += k == n / 2 ? "push.i 5\n" : "push.i -9\n";
    out += "head:\n";
    for (long k = 0; k < n + 2; ++k) out += "dup.i " + std::to_string(0x8000 | (1 << 11) | n) + "\n";
    out += "push.i 0\nbt head\npush.i 1\npushenv d\nb:\npopenv b\nd:\n";
    for (long k = 0; k <= n; ++k) out += "popz.i\n";
    return out + "exit.i\n";
}

void Decode(benchmark::State& state, const std::string& listing) {
    const pwtest::AssembledCode code = pwtest::Assemble(listing);
    VMBuffer buf;
    buf.data = const_cast<uint8_t*>(code.bytes.data());
    buf.size = static_cast<int>(code.bytes.size());
    for (auto _ : state) {
        buf.maxPush = -1;
        if (!VM_PrepareBuffer(&buf)) state.SkipWithError("the unit did not decode");
    }
    state.counters["bytes"] = static_cast<double>(code.bytes.size());
    buf.data = nullptr;
}

void BM_DecodeKindRefs(benchmark::State& state) { Decode(state, KindRefUnit(state.range(0))); }
void BM_DecodeChoices(benchmark::State& state) { Decode(state, ChoicesUnit(state.range(0))); }
void BM_DecodePlain(benchmark::State& state) { Decode(state, PlainUnit(state.range(0))); }
void BM_DecodeTurning(benchmark::State& state) { Decode(state, TurningUnit(state.range(0))); }

BENCHMARK(BM_DecodeKindRefs)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeChoices)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlain)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTurning)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
