// The verifier of outside code walks the same shapes over a chain of joins,
// each holding its value. The walk's times are printed for the report; the verdict is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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
