// The verifier of outside code walks the same shapes over a chain of joins,
// each holding its value. The walk's times are printed for the report; the verdict is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/bytecode.h"
#include "script/vm_shape.h"
#include "script/vm_verify.h"
#include "support/bytecode_assembler.h"

namespace {

std::string HeldJoins(int joins)
{
    std::string s;
    for (int k = 0; k < joins; ++k) {
        const std::string n = std::to_string(k);
        s += "push.i 0\nbf e" + n + "\npush.i " + n + "\nconv.i.v\nb j" + n + "\ne" + n + ":\npush.i " +
             std::to_string(k + 1000000) + "\nconv.i.v\nj" + n + ":\n";
    }
    for (int k = 0; k < joins; ++k) s += "popz.v\n";
    return s + "push.i 0\nconv.i.v\nret.v\n";
}

TEST(ShapeWalkCost, TheVerifierWalksAChainOfHeldJoins)
{
    double seconds[2] = {0, 0};
    const int sizes[2] = {250, 1000};
    for (int i = 0; i < 2; ++i) {
        const pwtest::Bytes code = pwtest::Assemble(HeldJoins(sizes[i]), nullptr).bytes;
        const char* why = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = VM_VerifyBlock(code.data(), code.size(), 0, &why);
        seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(ok) << (why ? why : "");
    }
    std::printf("verifier over a chain of held joins: %d joins %.3f s, %d joins %.3f s\n", sizes[0], seconds[0], sizes[1],
                seconds[1]);
}

std::string Held(int values, bool joins)
{
    std::string s;
    for (int k = 0; k < values; ++k) {
        const std::string n = std::to_string(k);
        if (joins)
            s += "push.i 0\nbf e" + n + "\npush.i " + n + "\nconv.i.v\nb j" + n + "\ne" + n + ":\npush.i " +
                 std::to_string(k + 1000000) + "\nconv.i.v\nj" + n + ":\n";
        else
            s += "push.i " + n + "\nconv.i.v\n";
    }
    for (int k = 0; k < values; ++k) s += "popz.v\n";
    return s + "push.i 0\nconv.i.v\nret.v\n";
}

// A block holding values up near the depth the verifier allows: each instruction's shape costs
// what the instruction changes, and the shapes kept share what lies below, so neither the work
// nor the memory grows with the instructions times the depth.
TEST(ShapeWalk, TheVerifierWorksEachShapeOutInStepsNotInDepth)
{
    struct Case {
        const char* what;
        int values;
        bool joins;
    };
    const Case cases[] = {
        {"4,090 values", 4090, false},
        {"4,090 values, each through a join (some 32,000 instructions)", 4090, true},
        {"1,000 values, each through a join", 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pwtest::AssembledCode assembled = pwtest::Assemble(Held(c.values, c.joins), nullptr);
        const long long instructions = c.joins ? 8LL * c.values + 3 : 3LL * c.values + 3;
        const char* why = nullptr;
        EXPECT_TRUE(VM_VerifyBlock(assembled.bytes.data(), assembled.bytes.size(), 0, &why)) << (why ? why : "");
        const vmshape::Work work = VM_VerifyLastWork();
        EXPECT_LE(work.worked, 16 * instructions) << "entries worked for " << instructions << " instructions";
        EXPECT_LE(work.kept, 4 * instructions) << "entries kept for " << instructions << " instructions";
    }
}

}  // namespace

namespace {

// Blocks the verifier refuses before it walks a shape, each checked after a block whose walk
// worked many entries: the count it reports is its own (nothing), not the block's before it.
TEST(ShapeWalk, ABlockRefusedBeforeItsWalkReportsNoWorkOfTheBlockBefore)
{
    const pwtest::Bytes walked = pwtest::Assemble(Held(500, true), nullptr).bytes;
    const pwtest::Bytes pushes = pwtest::Assemble("push.d 1.5\npush.d 2.5\npopz.d\npopz.d\n", nullptr).bytes;
    // A branch over one push, aimed at the push's operand word instead of the instruction after it.
    pwtest::Bytes branchIntoAnOperand = pwtest::Assemble("b over\npush.d 1.5\nover:\npush.i 0\nconv.i.v\nret.v\n", nullptr).bytes;
    uint32_t branch = 0;
    std::memcpy(&branch, branchIntoAnOperand.data(), 4);
    branch = (branch & 0xFF000000u) | 2u;  // two words on: the operand of the push
    std::memcpy(branchIntoAnOperand.data(), &branch, 4);
    const uint32_t uncarried = 0x01000000u;
    struct Case {
        const char* what;
        const uint8_t* code;
        size_t size;
    };
    const Case cases[] = {
        {"no code", nullptr, 0},
        {"code that is not whole words", pushes.data(), pushes.size() - 2},
        {"an operand past the end", pushes.data(), 4},
        {"a word whose operand it does not carry", reinterpret_cast<const uint8_t*>(&uncarried), 4},
        {"a branch into an operand", branchIntoAnOperand.data(), branchIntoAnOperand.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* why = nullptr;
        ASSERT_TRUE(VM_VerifyBlock(walked.data(), walked.size(), 0, &why)) << (why ? why : "");
        ASSERT_GT(VM_VerifyLastWork().worked, 0);
        why = nullptr;
        EXPECT_FALSE(VM_VerifyBlock(c.code, c.size, 0, &why));
        const vmshape::Work work = VM_VerifyLastWork();
        EXPECT_EQ(work.worked, 0) << "refused for " << (why ? why : "nothing");
        EXPECT_EQ(work.kept, 0) << "refused for " << (why ? why : "nothing");
    }
}

}  // namespace

namespace {

// The instructions of assembled code, as the marks walk takes them.
std::vector<vmshape::Instruction> Listed(const pwtest::Bytes& code)
{
    std::vector<vmshape::Instruction> listed;
    for (size_t pc = 0; pc + 4 <= code.size();) {
        vmshape::Instruction in{};
        std::memcpy(&in.word, code.data() + pc, 4);
        in.offset = static_cast<int32_t>(pc);
        const size_t length = static_cast<size_t>(VM_InstructionSize(in.word));
        in.hasOperand = VM_HasOperand(in.word) && length >= 8;
        if (in.hasOperand) std::memcpy(&in.operand, code.data() + pc + 4, 4);
        listed.push_back(in);
        pc += length;
    }
    return listed;
}

// `window` + 1 values, the middle one unlike the rest, under a loop whose way back turns them
// by one place: every time round, one more value of the loop's start stops being the same on
// both ways in. Then a with-block over a worked-out kind, and the values dropped.
std::string TurningLoop(int window)
{
    std::string s;
    for (int k = 0; k <= window; ++k) s += k == window / 2 ? "push.i 5\n" : "push.i -9\n";
    s += "head:\ndup.i " + std::to_string(0x8000 | (1 << 11) | window) + "\npush.i 0\nbt head\n";
    s += "push.i 1\npushenv d\nb:\npopenv b\nd:\n";
    for (int k = 0; k <= window; ++k) s += "popz.i\n";
    return s + "exit.i\n";
}

// The marks and the verifier over such a loop: four times the window (and so about four times
// the code) costs about four times the work, not the window's square or cube.
TEST(ShapeWalkCost, ALoopThatTurnsItsValuesCostsWorkLinearInItsWindow)
{
    constexpr int kWindow = 100, kScale = 4;
    vmshape::Work marks[2], verifier[2];
    for (int i = 0; i < 2; ++i) {
        const pwtest::Bytes code = pwtest::Assemble(TurningLoop(i == 0 ? kWindow : kScale * kWindow), nullptr).bytes;
        std::vector<vmshape::Instruction> listed = Listed(code);
        vmshape::MarkHeldForms(listed, &marks[i]);
        for (const vmshape::Instruction& in : listed) EXPECT_FALSE(in.heldTarget) << "a with over a worked-out kind";
        const char* why = nullptr;
        EXPECT_TRUE(VM_VerifyBlock(code.data(), code.size(), 0, &why)) << (why ? why : "");
        verifier[i] = VM_VerifyLastWork();
        ASSERT_GT(marks[i].passes, 0);
        ASSERT_GT(verifier[i].passes, 0);
    }
    const struct {
        const char* walk;
        const vmshape::Work* work;
    } walks[] = {{"marks", marks}, {"verifier", verifier}};
    for (const auto& w : walks) {
        SCOPED_TRACE(w.walk);
        std::printf("%s over a turning loop, window %d and %d: nodes made %lld and %lld, instructions worked out %lld and"
                    " %lld, entries worked %lld and %lld\n",
                    w.walk, kWindow, kScale * kWindow, w.work[0].made, w.work[1].made, w.work[0].passes, w.work[1].passes,
                    w.work[0].worked, w.work[1].worked);
        // Linear is about four times; the square is sixteen.
        constexpr long long kMost = 6;
        EXPECT_LE(w.work[1].made, kMost * w.work[0].made) << "nodes made";
        EXPECT_LE(w.work[1].passes, kMost * w.work[0].passes) << "instructions worked out";
        EXPECT_LE(w.work[1].worked, kMost * w.work[0].worked) << "entries worked";
    }
}

}  // namespace

namespace {

// One head and `n` places that jump back to it, each holding another constant.
std::string ManyBackEdges(int n)
{
    std::string s = "push.i 1\nhead:\n";
    for (int k = 0; k < n; ++k) s += "popz.i\npush.i " + std::to_string(k) + "\npush.i 0\nbt head\n";
    return s + "popz.i\npush.i 1\npushenv d\nb:\npopenv b\nd:\nexit.i\n";
}

// Runs of 1 to 8 copies of the values held, each run dropped again, all under one loop.
std::string GrowingDups(int n)
{
    std::string s;
    for (int k = 0; k < 8; ++k) s += "push.i " + std::to_string(k) + "\n";
    s += "head:\n";
    for (int k = 1; k <= n; ++k) {
        const int run = k % 8 + 1;
        s += "dup.i " + std::to_string(run - 1) + "\npush.i 0\nbt head" + std::to_string(k) + "\nhead" + std::to_string(k) + ":\n";
        for (int j = 0; j < run; ++j) s += "popz.i\n";
    }
    s += "push.i 0\nbt head\n";
    for (int k = 0; k < 8; ++k) s += "popz.i\n";
    return s + "push.i 1\npushenv d\nb:\npopenv b\nd:\nexit.i\n";
}

// Three loops one in another, each turning a window of its own of n / 3 values held over the
// outer ones', with the inner windows dropped on the way out: the code straight after each
// inner loop is walked again every time an outer loop's start changes, deep below it.
std::string NestedTurning(int n)
{
    const int w = n / 3;
    std::string s;
    for (int k = 0; k <= w; ++k) s += k == w / 2 ? "push.i 2\n" : "push.i 1\n";
    s += "h1:\n";
    for (int k = 0; k <= w; ++k) s += k == w / 3 ? "push.i 3\n" : "push.i 1\n";
    s += "h2:\n";
    for (int k = 0; k <= w; ++k) s += k == w / 4 ? "push.i 4\n" : "push.i 1\n";
    s += "h3:\n";
    for (const std::string h : {"h3", "h2", "h1"}) {
        s += "dup.i " + std::to_string(0x8000 | (1 << 11) | w) + "\npush.i 0\nbt " + h + "\n";
        if (h != "h1")
            for (int k = 0; k <= w; ++k) s += "popz.i\n";
    }
    for (int k = 0; k <= w; ++k) s += "popz.i\n";
    return s + "push.i 1\npushenv d\nb:\npopenv b\nd:\nexit.i\n";
}

// Units made to make the walks go round, at one size and four times it: the marks and the
// verifier work about four times as much, not the square of it (the verifier's depth cap
// would bound a square only at some thousands of entries).
TEST(ShapeWalkCost, HostileUnitsCostWorkLinearInTheirSize)
{
    const struct {
        const char* what;
        std::string (*make)(int);
    } units[] = {
        {"many back edges into one loop start", ManyBackEdges},
        {"growing runs of copies under one loop", GrowingDups},
        {"three nested loops each turning its values", NestedTurning},
    };
    constexpr int kSize = 300, kScale = 4;
    for (const auto& u : units) {
        SCOPED_TRACE(u.what);
        vmshape::Work marks[2], verifier[2];
        size_t bytes[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const pwtest::Bytes code = pwtest::Assemble(u.make(i == 0 ? kSize : kScale * kSize), nullptr).bytes;
            bytes[i] = code.size();
            std::vector<vmshape::Instruction> listed = Listed(code);
            vmshape::MarkHeldForms(listed, &marks[i]);
            const char* why = nullptr;
            EXPECT_TRUE(VM_VerifyBlock(code.data(), code.size(), 0, &why)) << (why ? why : "");
            verifier[i] = VM_VerifyLastWork();
            ASSERT_GT(marks[i].passes, 0);
            ASSERT_GT(verifier[i].passes, 0);
        }
        std::printf("%s, %zu and %zu bytes: marks passes %lld and %lld, entries worked %lld and %lld; verifier passes"
                    " %lld and %lld, entries worked %lld and %lld\n",
                    u.what, bytes[0], bytes[1], marks[0].passes, marks[1].passes, marks[0].worked, marks[1].worked,
                    verifier[0].passes, verifier[1].passes, verifier[0].worked, verifier[1].worked);
        // The code grows about four times; a square would be about sixteen.
        const double most = 1.5 * static_cast<double>(bytes[1]) / static_cast<double>(bytes[0]);
        for (const vmshape::Work* w : {marks, verifier}) {
            EXPECT_LE(w[1].passes, most * static_cast<double>(w[0].passes)) << (w == marks ? "marks" : "verifier");
            EXPECT_LE(w[1].worked, most * static_cast<double>(w[0].worked)) << (w == marks ? "marks" : "verifier");
        }
    }
}

}  // namespace
