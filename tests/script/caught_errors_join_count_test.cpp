// What the shape analysis of a caught error does for a long function with many joins, counted
// by the analysis itself: the nodes it makes, the instructions it works out and the entries it
// reads. A peak of memory read from outside cannot tell a few megabytes of quadratic growth
// from the noise of a run, and a walk quadratic in time only shows no memory at all; the
// counts are exact, so four times the code is held to a small multiple of them.
#include <cstdio>
#include <string>
#include <vector>

#include "script/vm_unwind.h"
#include "support/event_listings.h"

#include "vm_fixture.h"

namespace vmtest {
namespace {

using namespace pwtest::listing;

enum class Form {
    Dropped,  // each value chosen by a branch, the two ways joined, then dropped
    Held,     // the same, every value held until after the error
    Looped,   // each value held across a loop of two passes (1 on entry, 2 on the back edge)
    Turning,  // joins + 1 values held under a loop whose way back turns them by one place
    NestedTurning,  // three such loops one in another, joins / 3 + 1 values each
};

std::string OneJoin(Form form, int k)
{
    const std::string n = std::to_string(k);
    if (form == Form::Looped)
        return Set("global.i", 0) + PushInt(1) + "l" + n + ":\npopz.v\n" + PushInt(2) + Increment("global.i") +
               PushVar("global.i") + PushInt(2) + "set.v.v lt\nbt l" + n + "\n";
    const std::string chosen = PushVar("global.c") + PushInt(0) + "set.v.v gt\nbf e" + n + "\n" + PushInt(k) + "b j" +
                               n + "\ne" + n + ":\n" + PushInt(k + 1000000) + "j" + n + ":\n";
    return form == Form::Dropped ? chosen + "popz.v\n" : chosen;
}

// try { the joins; fail(); drop what is held } catch { return 1 }
std::string LongFunction(Form form, int joins)
{
    std::string body = Set("global.c", 0) + "push.i -1\nconv.i.v\npush.i $c\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
    if (form == Form::Turning) {
        // The loop never runs again: only the walks go round it, one more value unknown each time.
        for (int k = 0; k <= joins; ++k) body += PushInt(k == joins / 2 ? 5 : -9);
        body += "head:\ndup.v " + std::to_string(0x8000 | (1 << 11) | joins) + "\npush.i 0\nbt head\n";
    }
    int held = form == Form::Dropped ? 0 : form == Form::Turning ? joins + 1 : joins;
    if (form == Form::NestedTurning) {
        // The inner windows are dropped on the way out of their loops: the code after each is
        // walked again whenever an outer loop's start changes below it.
        const int w = joins / 3;
        for (int loop = 0; loop < 3; ++loop) {
            for (int k = 0; k <= w; ++k) body += PushInt(k == w / (loop + 2) ? 5 : -9);
            body += "n" + std::to_string(loop) + ":\n";
        }
        for (int loop = 2; loop >= 0; --loop) {
            body += "dup.v " + std::to_string(0x8000 | (1 << 11) | w) + "\npush.i 0\nbt n" + std::to_string(loop) + "\n";
            for (int k = 0; loop > 0 && k <= w; ++k) body += "popz.v\n";
        }
        held = w + 1;
    }
    for (int k = 0; (form == Form::Dropped || form == Form::Held || form == Form::Looped) && k < joins; ++k)
        body += OneJoin(form, k);
    body += "call.i fail 0\npopz.v\n";
    for (int k = 0; k < held; ++k) body += "popz.v\n";
    const std::string unhook = "call.i @@try_unhook@@ 0\npopz.v\n";
    return body + unhook + "push.d 0\nconv.d.v\nret.v\nc:\npopz.v\n" + unhook + "call.i @@finish_catch@@ 0\npopz.v\n" +
           "push.d 1\nconv.d.v\nret.v\n";
}

// The first error a long function catches works its shapes out: the counts grow with the code
// (four times the joins, about four times the counts), never with the code times the values it
// holds, nor with the joins times the code after them.
TEST_F(VMTest, CaughtErrorsWorkALongFunctionOfJoinsOutInCountsNearLinear)
{
    struct Case {
        const char* what;
        Form form;
        int joins;  // at 1x; about ten instructions each (loops: fifteen)
    };
    const Case cases[] = {
        {"joins whose values are dropped, 2,500 and 10,000 joins", Form::Dropped, 2500},
        {"joins whose values are held, 250 and 1,000 joins", Form::Held, 250},
        {"loops whose values are held, 250 and 1,000 loops", Form::Looped, 250},
        {"a loop that turns the values it holds, 100 and 400 of them", Form::Turning, 100},
        {"three nested loops each turning 100 and 400 values", Form::NestedTurning, 300},
    };
    constexpr int kScale = 4;
    for (const Case& c : cases) {
        AddScript("once" + std::to_string(&c - cases), LongFunction(c.form, c.joins));
        AddScript("four" + std::to_string(&c - cases), LongFunction(c.form, kScale * c.joins));
    }
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vmshape::Work work[2];
        for (int i = 0; i < 2; ++i) {
            const int before = VM_UnwindAnalysisCount();
            RValue r = Run(2 * static_cast<int>(&c - cases) + i);
            EXPECT_EQ(r.val, 1) << "the error is caught; kind " << r.kind << " run " << i;
            RValue_Free(&r);
            ASSERT_EQ(VM_UnwindAnalysisCount(), before + 1);
            work[i] = VM_UnwindLastWork();
            ASSERT_GT(work[i].made, 0);
            ASSERT_GT(work[i].passes, 0);
        }
        std::printf("%s: nodes made %lld and %lld, instructions worked out %lld and %lld, entries worked %lld and %lld,"
                    " nodes kept %lld and %lld\n",
                    c.what, work[0].made, work[1].made, work[0].passes, work[1].passes, work[0].worked, work[1].worked,
                    work[0].kept, work[1].kept);
        // Linear is about four times; a cost that grows with the square is sixteen.
        constexpr long long kMost = 6;
        EXPECT_LE(work[1].made, kMost * work[0].made) << "nodes made";
        EXPECT_LE(work[1].passes, kMost * work[0].passes) << "instructions worked out";
        EXPECT_LE(work[1].worked, kMost * work[0].worked) << "entries worked";
        EXPECT_LE(work[1].kept, kMost * work[0].kept) << "nodes kept";
    }
}

}  // namespace
}  // namespace vmtest
