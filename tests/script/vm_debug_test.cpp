// The virtual machine's debugger side: breakpoints in the debug loop, conditions, the table
// limit, and call-stack texts.
#include <string>
#include <vector>

#include "script/vm_debug.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// Counts five times round a loop; `bp` marks the instruction that gets the breakpoint.
const char* kLoop =
    "push.d 0\nconv.d.v\npop.v.v local.n\n"
    "loop:\npush.v local.n\npush.d 5\nconv.d.v\nset.v.v lt\nbf done\n"
    "bp:\npush.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\nb loop\n"
    "done:\npush.v local.n\nret.v\n";

// Runs each test in debug mode with a stop hook that counts. The counter is static because the
// hook captures nothing, so SetUp has to zero it for each test.
class VMBreakpoints : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        stops_ = 0;
        g_pDebuggerStopped = [] { ++stops_; };
        g_VMDebugMode = true;
    }
    void TearDown() override {
        // The replaced words go back into the code while the table still lists the breakpoints;
        // the globals are reset so that later tests run without a debugger.
        VM_RestoreBreakpointWords();
        VM_ClearBreakpoints();
        g_VMDebugMode = false;
        g_pDebuggerStopped = nullptr;
        g_pDebuggerEvaluate = nullptr;
        g_DebuggerConditions = false;
        VMTest::TearDown();
    }
    // Assembles kLoop again just for the label's offset and adds it to the loaded code, so it
    // holds only after Load() and when script 0 was made from kLoop.
    uint8_t* Address(const char* label) {
        return Script_Get(0)->code->code->data + pwtest::Assemble(kLoop, nullptr).LabelOffset(label);
    }
    static int stops_;
};
int VMBreakpoints::stops_ = 0;

// The marked push runs with n = 0 to 4, hence five stops; the sixth comparison, 5 < 5, leaves the
// loop. A result of 5 shows that the push hidden under the break word still ran once in each pass.
TEST_F(VMBreakpoints, StopsEveryPassAndRunsTheReplacedInstructionOnce) {
    AddScript("main", kLoop);
    Load();
    uint8_t* at = Address("bp");
    uint32_t original;
    std::memcpy(&original, at, 4);
    VM_AddBreakpoint(at, 0, nullptr);
    VM_ApplyBreakpoints();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 5);
    EXPECT_EQ(stops_, 5);
    uint32_t now;
    std::memcpy(&now, at, 4);
    EXPECT_EQ(now, VM_BREAK_WORD);  // armed again after each pass
    VM_RestoreBreakpointWords();
    std::memcpy(&now, at, 4);
    EXPECT_EQ(now, original);
}

TEST_F(VMBreakpoints, AReplacedStoreTakesItsStructFromOnTopOfTheValue) {
    // s.x = 7 with the breakpoint on the store itself: the replaced word runs outside the loop.
    const char* listing =
        "call.i new_struct 0\npop.v.v local.s\npush.d 7\nconv.d.v\npush.v local.s\n"
        "bp:\npop.v.v stacktop.x\npush.v local.s\npush.v stacktop.x\nret.v\n";
    AddScript("main", listing);
    Load();
    // Address() knows only kLoop, so the offset is taken from this listing.
    VM_AddBreakpoint(Script_Get(0)->code->code->data + pwtest::Assemble(listing, nullptr).LabelOffset("bp"), 0, nullptr);
    VM_ApplyBreakpoints();
    RValue r = Run(0);
    EXPECT_EQ(stops_, 1);
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 7);
}

TEST_F(VMBreakpoints, ConditionsDecideWhetherToStop) {
    AddScript("main", kLoop);
    Load();
    static std::vector<double> answers;
    static size_t next;
    // One answer for each of the five passes: 0.5 itself does not stop, a value just above it
    // does.
    answers = {0.5, 0.50001, 0.0, -1.0, 2.0};  // -1: the evaluation fails
    next = 0;
    g_DebuggerConditions = true;
    g_pDebuggerEvaluate = [](const uint8_t*, int, bool* failed) {
        // The modulo keeps the index in range should the hook be called too often; `next` itself
        // goes on counting, so the check for 5 below would show it.
        const double a = answers[next++ % answers.size()];
        *failed = a < 0;
        return a;
    };
    static uint8_t condition[4] = {1, 2, 3, 4};
    VM_AddBreakpoint(Address("bp"), 4, condition);
    VM_ApplyBreakpoints();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 5);
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(stops_, 3);  // 0.50001, the failure and 2.0
    EXPECT_FALSE(g_CodeErrorPending);
}

TEST_F(VMBreakpoints, LiftedBreakpointsAreNotWritten) {
    AddScript("main", kLoop);
    Load();
    VM_AddBreakpoint(Address("bp"), 0, nullptr);
    // The flag is up only while the breakpoints are applied, so zero stops means that no break
    // word was written, not that stops were ignored during the run.
    g_DebuggerBreakpointsLifted = true;
    VM_ApplyBreakpoints();
    g_DebuggerBreakpointsLifted = false;
    RValue r = Run(0);
    EXPECT_EQ(r.val, 5);
    EXPECT_EQ(stops_, 0);
}

TEST(VMBreakpointTable, HoldsAtMost255) {
    VM_ClearBreakpoints();
    static uint8_t code[4 * 300] = {};
    // 300 different addresses are offered, so the last 45 are refused.
    for (int i = 0; i < 300; ++i) VM_AddBreakpoint(code + 4 * i, 0, nullptr);
    EXPECT_EQ(VM_BreakpointCount(), 255);
    VM_AddBreakpoint(code, 0, nullptr);  // already there: nothing
    EXPECT_EQ(VM_BreakpointCount(), 255);
    VM_RemoveBreakpoint(code + 4 * 7);
    EXPECT_EQ(VM_BreakpointCount(), 254);
    // Address 299 was refused above; it now takes the place freed by address 7.
    VM_AddBreakpoint(code + 4 * 299, 0, nullptr);
    EXPECT_EQ(VM_BreakpointCount(), 255);
    VM_ClearBreakpoints();
    EXPECT_EQ(VM_BreakpointCount(), 0);
}

TEST_F(VMTest, CallStackWithNothingRunningIsOneZero) {
    RValue r;
    RValue_SetUndefined(&r);
    F_DebugGetCallstack(&r, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    ASSERT_EQ(r.pArray->length, 1);
    EXPECT_EQ(RValue_Kind(&r.pArray->elements[0]), VALUE_REAL);
    RValue_Free(&r);
}

TEST_F(VMTest, CallStackDepthIsLimited) {
    AddScript("main", "call.i inner 0\nret.v\n");
    AddScript("inner", "push.d 1\nconv.d.v\ncall.i debug_get_callstack 1\nret.v\n");
    Load();
    RValue r = Run(0);
    ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    // A depth of 1 keeps the innermost frame, and one closing entry follows it, as in the
    // one-element array when nothing runs.
    ASSERT_EQ(r.pArray->length, 2);
    EXPECT_STREQ(RValue_StringText(&r.pArray->elements[0]), "pwl_Script_inner");
    RValue_Free(&r);
}

}  // namespace
}  // namespace vmtest
