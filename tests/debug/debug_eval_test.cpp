// Code blocks from the debugger: watches and conditions decoded, patched, checked and run;
// blocks that fail a check answer "Unable to evaluate" without running.
#include "debug_fixture.h"

#include "core/memory_manager.h"
#include "debug/debug_server.h"
#include "script/bytecode.h"
#include "script/script_objects.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "script/vm_verify.h"
#include "support/event_listings.h"

namespace dbgtest {
namespace {

struct Ref {
    std::string name;
    std::vector<uint32_t> offsets;
};

// One code block as the debugger sends it.
struct CodeBlock {
    std::vector<uint8_t> code;
    std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, uint32_t>>>> variables;
    std::vector<Ref> functions;
    std::vector<std::string> strings;
    std::vector<uint32_t> stringInstructions;

    void AppendTo(Frame& f) const {
        f.Block(TextBlock("expr"));
        f.Block(code);
        f.U32(static_cast<uint32_t>(variables.size()));
        for (auto& [name, pairs] : variables) {
            f.Block(TextBlock(name)).U32(static_cast<uint32_t>(pairs.size()));
            for (auto& [scope, offset] : pairs) f.U32(scope).U32(offset);
        }
        f.U32(static_cast<uint32_t>(functions.size()));
        for (const Ref& r : functions) {
            f.Block(TextBlock(r.name)).U32(static_cast<uint32_t>(r.offsets.size()));
            for (uint32_t o : r.offsets) f.U32(o);
        }
        f.U32(static_cast<uint32_t>(strings.size()));
        for (const std::string& s : strings) f.Block(TextBlock(s));
        f.U32(static_cast<uint32_t>(stringInstructions.size()));
        for (uint32_t o : stringInstructions) f.U32(o);
    }
    // The block alone, as a breakpoint condition carries it.
    std::vector<uint8_t> Bytes() const {
        Frame f(0);
        AppendTo(f);
        return std::vector<uint8_t>(f.Bytes().begin() + DEBUG_REQUEST_HEADER, f.Bytes().end());
    }
};

CodeBlock Listing(const std::string& listing) {
    CodeBlock b;
    b.code = pwtest::Assemble(listing, nullptr).bytes;
    return b;
}

class DebugEval : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        AddScript("main", "push.d 0\nconv.d.v\nret.v\n");
        Load();
    }
    // A watch's value: kind and the value's payload reader.
    std::vector<uint8_t> Watch(const CodeBlock& block) {
        Frame f(DEBUG_CMD_WATCH);
        f.U32(1).U32(42);
        block.AppendTo(f);
        return Reply(f, DEBUG_CMD_WATCH);
    }
    double WatchReal(const CodeBlock& block) {
        const auto reply = Watch(block);
        Reader r(reply, DEBUG_REPLY_HEADER);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 42u);
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_REAL));
        return r.F64();
    }
    // A listing as the debugger compiles it: every call and variable it names referenced.
    // A watch names a call by its operand's offset, a condition by the call word's.
    CodeBlock Compiled(const std::string& listing, std::vector<std::string> strings = {}, bool watchForm = true) {
        const std::string resolved = Resolve(listing);
        const pwtest::AssembledCode code = pwtest::Assemble(resolved, nullptr);
        CodeBlock b;
        b.code = code.bytes;
        for (const pwtest::FuncSite& f : code.functions) b.functions.push_back({f.name, {f.offset + (watchForm ? 4 : 0)}});
        for (const auto& v : code.variables) b.variables.push_back({v.name, {{0, v.offset}}});
        b.strings = std::move(strings);
        return b;
    }
    std::string WatchText(const CodeBlock& block) {
        const auto reply = Watch(block);
        Reader r(reply, DEBUG_REPLY_HEADER);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 42u);
        if (r.U32() != static_cast<uint32_t>(VALUE_STRING)) return "<not a string>";
        return r.String();
    }
};

TEST_F(DebugEval, AWatchRunsAndAnswersItsValue) {
    EXPECT_EQ(WatchReal(Listing("push.d 6\npush.d 7\nmul.d.d\nconv.d.v\nret.v\n")), 42);
}

TEST_F(DebugEval, FunctionReferencesPatchTheWordAtTheOffsetForAWatchAndAfterItForACondition) {
    // call.i sum 2: the call word at 24, its operand (the function index) at 28.
    const char* listing = "push.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i sum 2\nret.v\n";
    CodeBlock watch = Listing(listing);
    const uint32_t call = pwtest::Assemble(listing, nullptr).functions.at(0).offset;
    watch.functions.push_back({"sum", {call + 4}});
    EXPECT_EQ(WatchReal(watch), 5);
    CodeBlock condition = Listing(listing);
    condition.functions.push_back({"sum", {call}});
    const auto bytes = condition.Bytes();
    bool failed = true;
    EXPECT_EQ(Debug_EvaluateCondition(bytes.data(), static_cast<int>(bytes.size()), &failed), 5);
    EXPECT_FALSE(failed);
}

TEST_F(DebugEval, DebuggerStringsAreReadFromTheBlocksTable) {
    // push.i's word becomes the string push; its operand (0) indexes the block's strings.
    CodeBlock b = Listing("push.i 0\nconv.s.v\nret.v\n");
    b.strings = {"hello"};
    b.stringInstructions = {4};
    EXPECT_EQ(WatchText(b), "hello");
}

TEST_F(DebugEval, AScriptErrorAnswersUnableToEvaluateAndTheStepModeComesBack) {
    g_DebugLinkState.stepMode = 1;
    CodeBlock b = Listing("call.i fail 0\nret.v\n");
    b.functions.push_back({"fail", {pwtest::Assemble("call.i fail 0\nret.v\n", nullptr).functions.at(0).offset + 4}});
    EXPECT_EQ(WatchText(b), "Unable to evaluate");
    EXPECT_EQ(g_DebugLinkState.stepMode, 1);
    g_DebugLinkState.stepMode = -1;
    EXPECT_FALSE(g_CodeErrorPending);
}

TEST_F(DebugEval, AConditionThatFailsCountsAsFailed) {
    CodeBlock b = Listing("call.i nothing_by_this_name 0\nret.v\n");
    b.functions.push_back({"nothing_by_this_name", {0}});  // -1 at the call's operand
    const auto bytes = b.Bytes();
    bool failed = false;
    Debug_EvaluateCondition(bytes.data(), static_cast<int>(bytes.size()), &failed);
    EXPECT_TRUE(failed);
}

// Blocks that fail a check never run; each answers "Unable to evaluate".
TEST_F(DebugEval, HostileBlocksAreRefused) {
    const char* ok = "push.d 1\nconv.d.v\nret.v\n";
    struct Case {
        const char* name;
        CodeBlock block;
    };
    std::vector<Case> cases;
    {
        CodeBlock b = Listing(ok);
        b.functions.push_back({"sum", {1000}});
        cases.push_back({"function patch past the code", b});
    }
    {
        CodeBlock b = Listing(ok);
        b.functions.push_back({"sum", {0xFFFFFFFF}});
        cases.push_back({"function patch wraps", b});
    }
    {
        CodeBlock b = Listing(ok);
        b.variables.push_back({"x", {{0, 2}}});
        cases.push_back({"variable patch off a word", b});
    }
    {
        CodeBlock b = Listing(ok);
        b.stringInstructions = {0};
        cases.push_back({"string instruction before the code", b});
    }
    {
        CodeBlock b = Listing("push.i 3\nconv.s.v\nret.v\n");
        b.strings = {"only"};
        b.stringInstructions = {4};
        cases.push_back({"string index past the table", b});
    }
    {
        CodeBlock b = Listing("b out\nret.v\nout:\n");
        b.code.resize(4);  // the branch's target lies beyond the block
        uint32_t far = VM_EncodeBranch(b.code[3], 100);
        std::memcpy(b.code.data(), &far, 4);
        cases.push_back({"branch out of the block", b});
    }
    {
        CodeBlock b = Listing(ok);
        b.code.resize(b.code.size() - 2);
        cases.push_back({"code not whole words", b});
    }
    {
        CodeBlock b = Listing("push.d 1\n");
        b.code.resize(8);  // the operand is cut
        cases.push_back({"operand past the end", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WatchText(c.block), "Unable to evaluate");
    }
}

// Blocks the verifier refuses before they run, as the link's fuzzing found them: each would
// read past the block, below the stack it starts with, or a value as a kind it is not.
TEST_F(DebugEval, BlocksThatFailTheVerifierNeverRun) {
    struct Case {
        const char* name;
        const char* listing;
    };
    const Case cases[] = {
        {"an opcode byte the instruction set does not have", ".word 0x01000000\nret.v\n"},
        {"a variable push whose operand is cut", ".word 0xC0050000\n"},
        {"a built-in push whose operand is cut", ".word 0xC3050000\n"},
        {"a value taken below the block's stack", "add.d.d\nconv.d.v\nret.v\n"},
        {"a value dropped below the block's stack", "popz.v\npush.d 1\nconv.d.v\nret.v\n"},
        {"a with-block left that was never entered", "popenv exit\npush.d 1\nconv.d.v\nret.v\n"},
        {"a with-block looped that was never entered", "top:\npopenv top\n"},
        {"a with-block whose written -9 has nothing below it",
         "push.i -9\npushenv done\nbody:\npopenv body\ndone:\npush.d 1\nconv.d.v\nret.v\n"},
        {"a trap word written in the block", ".word 0xFF000000\n.word 0\n.word 0\npush.d 1\nconv.d.v\nret.v\n"},
        {"a break operation the group does not list", "break.e -20\npush.d 1\nconv.d.v\nret.v\n"},
        {"a real read as a text", "push.d 1\nconv.s.v\nret.v\n"},
        {"two reals read as a variable", "push.d 1\npush.d 2\nconv.v.d\nconv.d.v\nret.v\n"},
        {"a real returned as a variable", "push.d 1\nret.v\n"},
        {"a real returned as itself", "push.d 1\nret.d\n"},
        {"a real left as the result", "push.d 1\n"},
        {"a variable copied as reals", "push.d 1\nconv.d.v\ndup.d 0\npopz.d\nret.v\n"},
        {"a real copied as a variable", "push.d 1\ndup.v 0\npopz.v\nconv.d.v\nret.v\n"},
        {"an exit over a value", "push.d 1\nconv.d.v\npush.d 2\nexit.i\n"},
        {"paths that meet with different stacks",
         "push.d 1\nconv.d.v\npush.i 1\nbt join\npush.d 2\nconv.d.v\njoin:\nret.v\n"},
        {"a loop that pushes on every turn", "top:\npush.d 1\nb top\n"},
        {"a branch into an operand", "push.i 1\nbt @2\npush.d 1\nconv.d.v\nret.v\n"},
        {"a call of a function index past the table", "call.i #1000000 0\nret.v\n"},
        {"a call of a negative function index", ".word 0xD9020000\n.word 0xFFFFFFFB\nret.v\n"},
        {"a game string past the table", "push.s #1000000\nconv.s.v\nret.v\n"},
        {"a variable id no name has", "push.v self.#50000000\nret.v\n"},
        {"a local id no name has", ".word 0xC105FFF9\n.word 0xA2FAF080\nret.v\n"},
        {"an instance kind taken from a value the block did not make",
         "push.d 1\nconv.d.v\npush.v stacktop.#0 popinst\nret.v\n"},
        // Words that carry no operand whose handler reads one anyway: the read runs on past
        // the block's last word.
        {"an instance push of a real, its value read past the block", ".word 0x80001E80\n.word 0x0500051E\n"},
        {"a call on the stack of a function index", ".word 0x99020000\n"},
        {"a comparison of no kind, whose error releases two values the block never pushed", ".word 0x15600000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeBlock b = Listing(c.listing);
        EXPECT_EQ(WatchText(b), "Unable to evaluate");
        EXPECT_FALSE(Debug_CheckCode(b.code.data(), b.code.size(), b.strings.size())) << "the block passes the checks";
    }
}

// Every instruction word the set has, each data type pair and the immediates that select a
// behaviour, with its operand cut off at the block's end or whole there, alone or followed by
// a word that drops what it pushed: whatever the verifier accepts runs without reading past
// the block (the sanitizer build reports the read otherwise).
TEST_F(DebugEval, NoBlockTheVerifierAcceptsReadsPastItsEnd) {
    std::vector<int16_t> immediates = {0};
    for (int16_t op = -1; op >= -16; --op) immediates.push_back(op);
    size_t rowCount = 0;
    const VMOpcodeInfo* rows = VM_OpcodeTable(&rowCount);
    int accepted = 0;
    for (size_t r = 0; r < rowCount; ++r) {
        for (int t1 = 0; t1 < 16; ++t1) {
            for (int t2 = 0; t2 < 16; ++t2) {
                for (int16_t imm : immediates) {
                    const uint32_t word = VM_EncodeWord(rows[r].byte, t1, t2, static_cast<uint16_t>(imm));
                    const size_t operand = static_cast<size_t>(VM_InstructionSize(word)) - 4;
                    for (size_t carried : {size_t{0}, operand}) {
                        for (bool drop : {false, true}) {
                            std::vector<uint8_t> code(4 + carried, 0);
                            std::memcpy(code.data(), &word, 4);
                            if (drop) {
                                const uint32_t popz = VM_EncodeWord(static_cast<uint8_t>(VMOpcode::PopZ), t1, 0, 0);
                                code.insert(code.end(), reinterpret_cast<const uint8_t*>(&popz),
                                            reinterpret_cast<const uint8_t*>(&popz) + 4);
                            }
                            if (!VM_VerifyBlock(code.data(), code.size(), 0)) continue;
                            SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word << (drop ? " then popz" : ""));
                            ++accepted;
                            DebugCodeBlock block;
                            block.code = code;
                            RValue result;
                            RValue_SetUndefined(&result);
                            Debug_RunWatchCode(block, &result);
                            RValue_Free(&result);
                        }
                    }
                }
            }
        }
    }
    // The forms the compiler emits are among them.
    EXPECT_GT(accepted, 0);
}

// Blocks of the shapes the debugger compiles keep working under the verifier.
TEST_F(DebugEval, WellFormedBlocksPassTheVerifierAndRun) {
    struct Case {
        std::string name;
        std::string listing;
        double value;
    };
    std::vector<Case> cases = {
        {"arithmetic", "push.d 6\npush.d 7\nmul.d.d\nconv.d.v\nret.v\n", 42},
        {"a choice whose paths meet with one variable",
         "push.i 0\nbf other\npush.d 1\nconv.d.v\nb end\nother:\npush.d 2\nconv.d.v\nend:\nret.v\n", 2},
        {"a counted loop", "push.i 3\ntop:\npush.i 1\nsub.i.i\ndup.i 0\npush.i 0\nset.i.i gt\nbt top\n"
                           "popz.i\npush.d 9\nconv.d.v\nret.v\n", 9},
        {"a with-block over self", "push.i -1\npushenv done\nbody:\npopenv body\ndone:\npush.d 4\nconv.d.v\nret.v\n", 4},
        {"a with-block left early", "push.i -1\npushenv done\npopenv exit\ndone:\npush.d 5\nconv.d.v\nret.v\n", 5},
        {"a with-block over the value below its written -9",
         "push.i -1\nconv.i.v\npush.i -9\npushenv done\nbody:\npopenv body\ndone:\npush.d 8\nconv.d.v\nret.v\n", 8},
        // A -9 the block works out, or that one path of a choice brings, names nothing.
        {"a with-block over a -9 worked out",
         "push.d -9\nconv.d.i\npushenv done\nbody:\npush.d 1\nconv.d.v\nret.v\npopenv body\ndone:\npush.d 6\nconv.d.v\nret.v\n",
         6},
        {"a with-block over a -9 one path of a choice brings",
         "push.i 0\nbf nine\npush.i -1\nb with\nnine:\npush.i -9\nwith:\npushenv done\nbody:\npush.d 1\nconv.d.v\nret.v\n"
         "popenv body\ndone:\npush.d 3\nconv.d.v\nret.v\n",
         3},
        // Every way into the block writes its own -9 over self: the value below is its target.
        {"a with-block reached from two ways that each write their -9 over self",
         "push.i 0\nbf other\npush.i -1\nconv.i.v\npush.i -9\nb with\nother:\npush.i -1\nconv.i.v\npush.i -9\nwith:\n"
         "pushenv done\nbody:\npush.d 1\nconv.d.v\nret.v\npopenv body\ndone:\npush.d 3\nconv.d.v\nret.v\n",
         1},
        {"a with-block reached by a jump just after its -9",
         "push.i -1\nconv.i.v\npush.i -9\nb with\nwith:\npushenv done\nbody:\npush.d 1\nconv.d.v\nret.v\npopenv body\n"
         "done:\npush.d 3\nconv.d.v\nret.v\n",
         1},
        {"a value that falls off the end", "push.d 3\nconv.d.v\n", 3},
        {"a call of a built-in", "push.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i sum 2\nret.v\n", 5},
    };
    // Constants the block needs after a loop whose start the walk sees change once per value it
    // turns: the loop never touches them, so they stay what the code wrote.
    for (int window = 6; window <= 20; ++window) {
        const std::string turning = pwtest::listing::TurningValues(window);
        const std::string n = std::to_string(window);
        cases.push_back({"a function value written before a loop turning " + n + " values",
                         "push.i -1\nconv.i.v\npush.i 100000\nconv.i.v\n" + turning +
                             "callv.v 0\npopz.v\npush.d 4\nconv.d.v\nret.v\n",
                         4});
        cases.push_back({"a try whose handler offsets are written before a loop turning " + n + " values",
                         "push.i -1\nconv.i.v\npush.i $caught\nconv.i.v\n" + turning +
                             "call.i @@try_hook@@ 2\npopz.v\npush.d 7\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\n"
                             "push.d 2\nconv.d.v\nret.v\ncaught:\nret.v\n",
                         7});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string resolved = Resolve(c.listing);
        CodeBlock b = Listing(resolved);
        const pwtest::AssembledCode code = pwtest::Assemble(resolved, nullptr);
        for (const pwtest::FuncSite& f : code.functions) b.functions.push_back({f.name, {f.offset + 4}});
        EXPECT_EQ(WatchReal(b), c.value);
    }
}

// A store whose instance kind the block works out (no -9 or -10) takes nothing below that
// kind, whether the kind lies on top of the value or under it: the check knows its shape.
TEST_F(DebugEval, StoresThroughAKindWorkedOutPassTheVerifierAndRun) {
    Code_Variable_AddName("worked", VARIABLE_ID_BASE + 4001);
    struct Case {
        const char* name;
        const char* listing;
        double value;
    };
    const Case cases[] = {
        {"the kind on top",
         "push.d 6\nconv.d.v\npush.d -16\nconv.d.i\npop.v.v -16.worked popinst\npush.v -16.worked\nret.v\n", 6},
        {"the value on top",
         "push.d -16\nconv.d.i\npush.d 2\npop.d.d -16.worked popinst wide\npush.v -16.worked\nret.v\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WatchReal(Compiled(c.listing)), c.value);
    }
}

// A watch runs a bounded number of instructions, its own and those of what it calls; one
// that would run for ever answers the watch's error, and so does a condition.
TEST_F(DebugEval, AWatchThatRunsForEverEndsWithItsError) {
    const char* listings[] = {"spin:\nb spin\n", "push.i 1\nspin:\ndup.i 0\nbt spin\npopz.i\n"};
    for (const char* listing : listings) {
        SCOPED_TRACE(listing);
        EXPECT_EQ(WatchText(Listing(listing)), "Unable to evaluate");
        const auto bytes = Listing(listing).Bytes();
        bool failed = false;
        Debug_EvaluateCondition(bytes.data(), static_cast<int>(bytes.size()), &failed);
        EXPECT_TRUE(failed);
    }
    // The bound is the evaluation's: the game's own code runs unbounded after it.
    EXPECT_EQ(WatchReal(Listing("push.d 1\nconv.d.v\nret.v\n")), 1);
}

// Texts and variables a watch leaves below its result are released (the sanitizer build
// reports a leak otherwise).
TEST_F(DebugEval, ValuesAWatchLeavesOnTheStackAreReleased) {
    CodeBlock b = Listing("push.ds 0\npush.ds 0\nconv.s.v\npush.d 8\nconv.d.v\nret.v\n");
    b.strings = {"left behind"};
    EXPECT_EQ(WatchReal(b), 8);
}

// A condition whose block fails the verifier counts as failed and never runs.
TEST_F(DebugEval, AConditionThatFailsTheVerifierCountsAsFailed) {
    const auto bytes = Listing("popenv exit\npush.d 1\nconv.d.v\nret.v\n").Bytes();
    bool failed = false;
    Debug_EvaluateCondition(bytes.data(), static_cast<int>(bytes.size()), &failed);
    EXPECT_TRUE(failed);
}

TEST_F(DebugEval, CountsBeyondTheFrameAreRefused) {
    // A block whose string count claims more than the frame holds.
    Frame f(DEBUG_CMD_WATCH);
    f.U32(1).U32(7).Block(TextBlock("n")).Block(pwtest::Assemble("push.d 1\nconv.d.v\nret.v\n", nullptr).bytes);
    f.U32(0).U32(0).U32(0xFFFFFFFF);
    const auto reply = Reply(f, DEBUG_CMD_WATCH);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(r.String(), "Unable to evaluate");
    // A block size past the frame's end.
    Frame g(DEBUG_CMD_WATCH);
    g.U32(1).U32(7).Block(TextBlock("n")).U32(0x7FFFFFFF);
    const auto second = Reply(g, DEBUG_CMD_WATCH);
    Reader s(second, DEBUG_REPLY_HEADER);
    EXPECT_EQ(s.U32(), 1u);
}

TEST_F(DebugEval, AVariableReferenceKeepsTheTopFiveBits) {
    CodeBlock b = Listing("push.d 1\nconv.d.v\nret.v\n");
    b.code[4] = 0xFF;
    b.code[5] = 0xFF;
    b.code[6] = 0xFF;
    b.code[7] = 0xFF;  // the double's low word: patched as a variable word
    b.variables.push_back({"no_such_variable_anywhere", {{0, 0}}});
    DebugCodeBlock decoded;
    Frame f(0);
    b.AppendTo(f);
    DebugRequest request(f.Bytes().data(), f.Bytes().size());
    ASSERT_TRUE(Debug_DecodeCodeBlock(&request, true, &decoded));
    uint32_t word;
    std::memcpy(&word, decoded.code.data() + 4, 4);
    EXPECT_EQ(word & 0xF8000000u, 0xF8000000u);
    EXPECT_EQ(word & 0x07FFFFFFu, static_cast<uint32_t>(Code_Variable_FindForDebugger("no_such_variable_anywhere", 0)) & 0x07FFFFFFu);
}

// Built-ins of the tests below: one counts its calls, one declares four arguments and reads
// the fourth without looking at the count, as some engine built-ins do.
int g_Calls = 0;
void CountCall(RValue& r, CInstance*, CInstance*, int, RValue*) {
    ++g_Calls;
    RValue_SetReal(&r, g_Calls);
}
void KindOfFourth(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    ++g_Calls;
    RValue_SetReal(&r, RValue_Kind(&args[3]) == VALUE_STRING ? static_cast<double>(std::strlen(RValue_StringText(&args[3])))
                                                            : -static_cast<double>(RValue_Kind(&args[3])));
}

// The try hook arms a try for its two offsets only: a watch that calls it with any other
// count (a third argument would be where a throw resumes, one it chose) is refused and never
// runs; with two it runs and catches.
TEST_F(DebugEval, ATryHookCalledWithOtherThanTwoArgumentsIsRefused) {
    Code_Function_Add("count_call", CountCall, 0, 0);
    for (int count = 1; count <= 4; ++count) {
        SCOPED_TRACE(count);
        // Arguments: the catch offset, no finally, then -64 for any further one (pushed last
        // argument first).
        std::string listing = "call.i count_call 0\npopz.v\n";
        for (int k = count - 1; k >= 0; --k)
            listing += std::string("push.i ") + (k == 0 ? "$caught" : k == 1 ? "-1" : "-64") + "\nconv.i.v\n";
        listing += "call.i @@try_hook@@ " + std::to_string(count) + "\npopz.v\n"
                   "push.d 7\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\n"
                   "caught:\nret.v\n";
        const CodeBlock b = Compiled(listing);
        g_Calls = 0;
        if (count == 2) {
            EXPECT_EQ(WatchReal(b), 7);
            EXPECT_EQ(g_Calls, 1);
        } else {
            EXPECT_EQ(WatchText(b), "Unable to evaluate");
            EXPECT_EQ(g_Calls, 0) << "the block ran";
            EXPECT_FALSE(Debug_CheckCode(b.code.data(), b.code.size(), 0));
        }
    }
}

// A built-in that answers a function index as a value the block cannot see through.
int g_IndexToAnswer = -1;
void AnswerIndex(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&r, g_IndexToAnswer); }

// The intrinsics that move control, each reached by every call form a block has. A function
// value (an index the block pushes, or one a call answers, as a method is) is refused unless
// the block shows it is none of them; a direct call is modelled, and a try hook's offsets must
// be instruction starts (here the catch would land in the second word of a real's operand,
// whose bits run as a push without its operand). Every refused block answers the watch's
// error and never runs: the count call at its start is not made.
TEST_F(DebugEval, AFunctionValueThatMayMoveControlIsRefusedBeforeTheBlockRuns) {
    Code_Function_Add("count_call", CountCall, 0, 0);
    Code_Function_Add("answer_index", AnswerIndex, 0, 0);
    const char* intrinsics[] = {"@@try_hook@@", "@@try_unhook@@", "@@throw@@", "@@finish_catch@@", "@@finish_finally@@"};
    enum class Form { Direct, ConstantValue, AnsweredValue };
    struct Row {
        const char* name;
        Form form;
        bool intoOperand;  // the catch offset lands inside an operand
        bool runs;
    };
    std::vector<Row> rows;
    for (const char* name : intrinsics) {
        rows.push_back({name, Form::ConstantValue, false, false});
        rows.push_back({name, Form::AnsweredValue, false, false});
    }
    rows.push_back({"@@try_hook@@", Form::Direct, true, false});
    rows.push_back({"@@try_hook@@", Form::Direct, false, true});
    rows.push_back({"@@throw@@", Form::Direct, false, true});
    rows.push_back({"count_call", Form::ConstantValue, false, true});  // a value shown to be no intrinsic
    for (const Row& row : rows) {
        for (bool watchForm : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.name << " form " << static_cast<int>(row.form)
                                            << (row.intoOperand ? " into an operand" : "") << (watchForm ? " watch" : " condition"));
            // Two arguments: the catch offset (-1 when the catch is not the point), no finally.
            std::string listing = "call.i count_call 0\npopz.v\npush.i -1\nconv.i.v\n";
            listing += std::string("push.i ") + (row.intoOperand ? "$tail" : "$caught") + "\nconv.i.v\n";
            if (row.form == Form::Direct) {
                listing += std::string("call.i ") + row.name + " 2\n";
            } else {
                listing += "push.i -1\nconv.i.v\n";  // the self the value is called on
                // The value: a constant the debugger patches with the function's index, or the
                // answer of a call.
                listing += row.form == Form::ConstantValue ? "value:\n.word 0xC0020000\n.word 0\nconv.i.v\n" : "call.i answer_index 0\n";
                listing += "callv.v 2\n";
            }
            listing += "popz.v\npush.d 7\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\n"
                       "caught:\nret.v\npush.d 3\ntail:\n";
            std::string resolved = Resolve(listing);
            // $tail names the real's second operand word: four bytes before the label.
            const uint32_t tail = pwtest::Assemble(resolved, nullptr).LabelOffset("tail");
            if (row.intoOperand) {
                const std::string label = "push.i " + std::to_string(tail);
                resolved.replace(resolved.find(label), label.size(), "push.i " + std::to_string(tail - 4));
            }
            const pwtest::AssembledCode code = pwtest::Assemble(resolved, nullptr);
            CodeBlock b = Compiled(resolved, {}, watchForm);
            if (row.form == Form::ConstantValue) b.functions.push_back({row.name, {code.LabelOffset("value") + (watchForm ? 4 : 0)}});
            ASSERT_TRUE(Code_Function_Find(row.name, &g_IndexToAnswer));
            g_Calls = 0;
            // A watch answers its value; a condition its number, or that it failed.
            bool failed = false;
            double value = 0;
            if (watchForm) {
                const auto reply = Watch(b);
                Reader r(reply, DEBUG_REPLY_HEADER);
                r.U32();
                r.U32();
                const uint32_t kind = r.U32();
                failed = kind == static_cast<uint32_t>(VALUE_STRING) && r.String() == "Unable to evaluate";
                if (kind == static_cast<uint32_t>(VALUE_REAL)) value = r.F64();
            } else {
                const auto bytes = b.Bytes();
                value = Debug_EvaluateCondition(bytes.data(), static_cast<int>(bytes.size()), &failed);
            }
            if (!row.runs) {
                EXPECT_TRUE(failed);
                EXPECT_EQ(g_Calls, 0) << "the block ran";
                continue;
            }
            EXPECT_GE(g_Calls, 1) << "the block did not run";
            // The modelled try catches the throw (a throw with no try is the block's error).
            if (row.form == Form::Direct && std::string(row.name) == "@@try_hook@@") {
                EXPECT_FALSE(failed);
                EXPECT_EQ(value, 7);
            }
        }
    }
}

// A checked block arms only the tries its check modelled: the same bytes run without the
// check's record of them (a block that reached the run some other way) arm none, and the
// throw they make is nobody's.
TEST_F(DebugEval, ACheckedBlockArmsOnlyTheTriesItsCheckModelled) {
    const CodeBlock b = Compiled("push.i -1\nconv.i.v\npush.i $caught\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
                                 "push.d 7\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\ncaught:\nret.v\n");
    Frame f(0);
    b.AppendTo(f);
    DebugRequest request(f.Bytes().data() + DEBUG_REQUEST_HEADER, f.Bytes().size() - DEBUG_REQUEST_HEADER, 0);
    DebugCodeBlock decoded;
    ASSERT_TRUE(Debug_DecodeCodeBlock(&request, true, &decoded));
    ASSERT_EQ(decoded.tries.size(), 1u);
    for (bool recorded : {true, false}) {
        SCOPED_TRACE(recorded);
        DebugCodeBlock run = decoded;
        if (!recorded) run.tries[0].catchOffset += 4;
        RValue result;
        RValue_SetUndefined(&result);
        Debug_RunWatchCode(run, &result);
        if (recorded) {
            EXPECT_EQ(RValue_ToReal(&result), 7);
        } else {
            ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
            EXPECT_STREQ(RValue_StringText(&result), "Unable to evaluate");
        }
        RValue_Free(&result);
    }
}

// A listing that pushes a value of the given data type (6 and 7 from the block's one string,
// "5"); nothing for a type without a stack entry.
std::string PushOfType(int type) {
    switch (type) {
    case 0: return "push.d 6\n";
    case 1: return "push.f 6\n";
    case 2: return "push.i 6\n";
    case 3: return "push.l 6\n";
    case 4: return "push.b 1\n";
    case 5: return "push.d 6\nconv.d.v\n";
    case 6: case 7: return ".word 0xC0070000\n.word 0\n";
    case 15: return "push.e 6\n";
    default: return "";
    }
}

// Every arithmetic, comparison and conversion word, plain and in the object model's mode, over
// every operand type: a word whose handler would take an operand of a type without a stack
// entry (delete, unused) is refused, since no value stands behind it; any other the verifier
// accepts runs over values of its types with no sanitizer report. And the reader of typed
// entries writes its value for every type.
TEST_F(DebugEval, EveryArithmeticAndComparisonWordIsRefusedOrRunsOnTheValuesItsTypesName) {
    for (int type = 0; type < 16; ++type) {
        uint8_t entry[16] = {};
        RValue out;
        out.v64 = 0x5A5A5A5A5A5A5A5Aull;
        out.flags = 0;
        out.kind = 0x5A5A;  // no kind: what an unwritten value looks like
        VM_PopTyped(&out, type, entry);
        EXPECT_NE(out.kind, 0x5A5Au) << "type " << type << " left the value unwritten";
    }
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15};
    struct Op {
        uint8_t byte;
        int operands;  // 1: type 1 only; 2: type 2 below type 1
        uint16_t plain, objectModel;
    };
    const Op ops[] = {
        {0x07, 1, 0, 0x0100}, {0x08, 2, 0, 0x0100}, {0x09, 2, 0, 0x0100}, {0x0A, 2, 0, 0x0100}, {0x0B, 2, 0, 0x0100},
        {0x0C, 2, 0, 0x0100}, {0x0D, 2, 0, 0x0100}, {0x0E, 2, 0, 0x0100}, {0x0F, 2, 0, 0x0100}, {0x10, 2, 0, 0x0100},
        {0x11, 1, 0, 0x089D}, {0x12, 1, 0, 0x0100}, {0x13, 2, 0, 0x0100}, {0x14, 2, 0x8000, 0x0100},
        {0x15, 2, 0x0300, 0x0C00},
    };
    const char* tails[] = {"popz.v\n", "popz.i\n", "popz.s\n", "popz.d\n", ""};
    int ran = 0;
    for (const Op& op : ops) {
        for (uint16_t low : {op.plain, op.objectModel}) {
            for (int t1 : types) {
                for (int t2 : types) {
                    // A conversion's type 2 is its result; a unary word reads type 1 alone.
                    const bool takesT2 = op.operands == 2;
                    const uint32_t word = VM_EncodeWord(op.byte, t1, t2, low);
                    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word);
                    const bool noEntry = t1 == 8 || t1 == 9 || (takesT2 && (t2 == 8 || t2 == 9));
                    const std::string operands = (takesT2 ? PushOfType(t2) : std::string()) + PushOfType(t1);
                    bool accepted = false;
                    for (const char* tail : tails) {
                        char text[16];
                        std::snprintf(text, sizeof text, "0x%08X", word);
                        const std::string listing = operands + ".word " + text + "\n" + tail +
                                                    "push.d 1\nconv.d.v\nret.v\n";
                        DebugCodeBlock block;
                        block.code = pwtest::Assemble(listing, nullptr).bytes;
                        block.strings = {"5"};
                        if (!Debug_CheckCode(block.code.data(), block.code.size(), 1, &block.tries)) continue;
                        accepted = true;
                        ++ran;
                        RValue result;
                        RValue_SetUndefined(&result);
                        Debug_RunWatchCode(block, &result);
                        RValue_Free(&result);
                        break;
                    }
                    if (noEntry) {
                        EXPECT_FALSE(accepted) << "a word over a type with no stack entry passed";
                    }
                    if (!takesT2 && op.byte != 0x07) break;  // type 2 is not read: one pass over it
                }
            }
        }
    }
    EXPECT_GT(ran, 500);
}

// A watch calling a built-in with fewer arguments than it declares is refused (the built-in
// would read what lies below them: here two longs that read as a text); as many or more run.
TEST_F(DebugEval, ABuiltInCallBelowItsDeclaredCountIsRefused) {
    Code_Function_Add("kind_of_fourth", KindOfFourth, 4, 0);
    struct Case {
        int argc;
        bool runs;
    };
    for (const Case c : {Case{1, false}, Case{3, false}, Case{4, true}, Case{5, true}}) {
        SCOPED_TRACE(c.argc);
        std::string listing = "push.l 4294967296\npush.l 64\n";
        for (int i = 0; i < c.argc; ++i) listing += "push.d 1\nconv.d.v\n";
        listing += "call.i kind_of_fourth " + std::to_string(c.argc) + "\npopz.v\npopz.l\npopz.l\n"
                   "push.d 3\nconv.d.v\nret.v\n";
        const CodeBlock b = Compiled(listing);
        g_Calls = 0;
        if (c.runs) {
            EXPECT_EQ(WatchReal(b), 3);
            EXPECT_EQ(g_Calls, 1);
        } else {
            EXPECT_EQ(WatchText(b), "Unable to evaluate");
            EXPECT_EQ(g_Calls, 0) << "the block ran";
        }
    }
}

// The words beside arithmetic over every data type, those without a stack entry among them
// (delete, unused and the values no type names): pushes, stores, copies, swaps, conversions
// to and from them, drops and returns. Each is refused, or runs to its answer or its error
// with no sanitizer report; a push of such a type pushes nothing the check must not see.
TEST_F(DebugEval, EveryTypedWordBesideArithmeticIsRefusedOrRunsOnWhatItsTypesName) {
    auto hex = [](uint32_t w) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", w);
        return std::string(".word ") + text + "\n";
    };
    const char* tails[] = {"", "popz.v\n", "popz.i\n", "popz.s\n", "popz.d\n", "popz.l\n", "popz.b\n"};
    int ran = 0;
    for (int t1 = 0; t1 < 16; ++t1) {
        for (int t2 = 0; t2 < 16; ++t2) {
            // The word of each form over (t1, t2), with what it stands on.
            struct Form {
                const char* name;
                std::string before;
                uint32_t word;
            };
            const Form forms[] = {
                {"push", "", VM_EncodeWord(0xC0, t1, 0, 0)},
                {"dup", PushOfType(t1), VM_EncodeWord(0x86, t1, 0, 0)},
                {"swap", PushOfType(t1) + PushOfType(t1), VM_EncodeWord(0x86, t1, 0, 0x8000 | 1 | (1 << 11))},
                {"conv", PushOfType(t1), VM_EncodeWord(0x07, t1, t2, 0)},
                {"popz", PushOfType(t1), VM_EncodeWord(0x9E, t1, 0, 0)},
                {"ret", PushOfType(t1), VM_EncodeWord(0x9C, t1, 0, 0)},
            };
            for (const Form& form : forms) {
                if (t2 != 0 && std::string(form.name) != "conv") continue;
                SCOPED_TRACE(testing::Message() << form.name << " types " << t1 << " " << t2);
                for (const char* tail : tails) {
                    const std::string listing = form.before + hex(form.word) + tail + "push.d 1\nconv.d.v\nret.v\n";
                    DebugCodeBlock block;
                    block.code = pwtest::Assemble(listing, nullptr).bytes;
                    block.strings = {"5"};
                    if (!Debug_CheckCode(block.code.data(), block.code.size(), 1, &block.tries)) continue;
                    ++ran;
                    RValue result;
                    RValue_SetUndefined(&result);
                    Debug_RunWatchCode(block, &result);
                    RValue_Free(&result);
                    break;
                }
            }
        }
    }
    EXPECT_GT(ran, 40);
}

// A watch that returns inside a try it armed leaves no try record behind (a condition runs
// the same way); the sanitizer build's leak check sees the records too.
TEST_F(DebugEval, AWatchThatReturnsInsideATryFreesItsRecord) {
    const char* listing = "push.i -1\nconv.i.v\npush.i $caught\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
                          "push.d 5\nconv.d.v\nret.v\ncaught:\nret.v\n";
    const CodeBlock b = Compiled(listing);
    EXPECT_EQ(WatchReal(b), 5);  // the first run makes what runs keep (stack blocks, scratch)
    const auto bytes = Compiled(listing, {}, false).Bytes();
    const int64_t before = MemoryManager::HeadedBlocks();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(WatchReal(b), 5);
        bool failed = true;
        EXPECT_EQ(Debug_EvaluateCondition(bytes.data(), static_cast<int>(bytes.size()), &failed), 5);
        EXPECT_FALSE(failed);
    }
    EXPECT_EQ(MemoryManager::HeadedBlocks(), before);
}

// A watch served inside a running condition (a poll in a long condition) hands the
// condition its own strings back: the condition's next string push reads its table.
const DebugCodeBlock* g_InnerWatch = nullptr;
void RunInnerWatch(RValue& r, CInstance*, CInstance*, int, RValue*) {
    RValue inner;
    RValue_SetUndefined(&inner);
    Debug_RunWatchCode(*g_InnerWatch, &inner);
    RValue_Free(&inner);
    RValue_SetReal(&r, 0);
}
TEST_F(DebugEval, AWatchInsideARunningBlockLeavesTheOuterBlocksStrings) {
    Code_Function_Add("run_inner_watch", RunInnerWatch, 0, 0);
    CodeBlock inner = Compiled("push.i 0\nconv.s.v\nret.v\n", {"inner"});
    inner.stringInstructions = {4};
    Frame f(0);
    inner.AppendTo(f);
    DebugRequest request(f.Bytes().data() + DEBUG_REQUEST_HEADER, f.Bytes().size() - DEBUG_REQUEST_HEADER, 0);
    DebugCodeBlock decoded;
    ASSERT_TRUE(Debug_DecodeCodeBlock(&request, true, &decoded));
    g_InnerWatch = &decoded;
    // call.i (8 bytes) and popz.v (4) come first: the string push is at 12, its operand at 16.
    CodeBlock outer = Compiled("call.i run_inner_watch 0\npopz.v\npush.i 0\nconv.s.v\nret.v\n", {"outer"});
    outer.stringInstructions = {16};
    EXPECT_EQ(WatchText(outer), "outer");
    g_InnerWatch = nullptr;
}

// A watch whose code meets a breakpoint does not stop there (nothing inside the request would
// resume it) and leaves the profiler as it was.
int g_ProfilerPauses = 0;
void CountProfilerPause(bool paused) { g_ProfilerPauses += paused ? 1 : 0; }
TEST_F(DebugEval, AWatchThatMeetsABreakpointLeavesTheProfilerAsItWas) {
    Debug_AttachServer(DebugServer_Init(false), false);
    g_DebugLinkCalls.profilerSetPaused = CountProfilerPause;
    g_ProfilerPauses = 0;
    VM_AddBreakpoint(Script_Get(0)->code->code->data, 0, nullptr);
    VM_ApplyBreakpoints();
    EXPECT_EQ(WatchReal(Compiled("call.i main 0\nret.v\n")), 0);
    EXPECT_EQ(g_ProfilerPauses, 0);
    Debug_StopLink();
}

// A watch that reads a static makes the watch's static struct; it goes with the watch instead
// of staying among the collector's roots.
TEST_F(DebugEval, AWatchsStaticStructIsNotKeptAfterItsRun) {
    ASSERT_NE(g_GCRootContainer, nullptr);
    Code_Variable_AddName("total", VARIABLE_ID_BASE + 4000);  // a name the game's code uses
    const CodeBlock b = Compiled("push.d 5\nconv.d.v\npop.v.v -16.total\npush.v -16.total\nret.v\n");
    EXPECT_EQ(WatchReal(b), 5);
    const int roots = g_GCRootContainer->Count();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(WatchReal(b), 5);
    EXPECT_EQ(g_GCRootContainer->Count(), roots);
}

// Game code paused inside a try (a built-in it calls serves the watch, as a poll of the link
// or a breakpoint's condition does): the watch's throw, or an error in it, is the watch's own
// answer; the game's catch never runs for it and the game goes on after the call.
class DebugEvalInGame : public DebugEval {
protected:
    void SetUp() override { LinkTest::SetUp(); }
};
const DebugCodeBlock* g_WatchInGame = nullptr;
std::string g_WatchInGameAnswer;
void RunWatchInGame(RValue& r, CInstance*, CInstance*, int, RValue*) {
    RValue value;
    RValue_SetUndefined(&value);
    Debug_RunWatchCode(*g_WatchInGame, &value);
    g_WatchInGameAnswer = RValue_Kind(&value) == VALUE_STRING ? RValue_StringText(&value) : std::to_string(RValue_ToReal(&value));
    RValue_Free(&value);
    RValue_SetReal(&r, 0);
}
TEST_F(DebugEvalInGame, AThrowInAWatchNeverReachesTheCatchOfTheGameItPaused) {
    Code_Function_Add("run_watch_in_game", RunWatchInGame, 0, 0);
    Code_Function_Add("count_call", CountCall, 0, 0);
    // try { run_watch_in_game(); return 1 } catch { return 99 }
    AddScript("main", "push.i -1\nconv.i.v\npush.i $c\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
                      "call.i run_watch_in_game 0\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\npush.d 1\nconv.d.v\nret.v\n"
                      "c:\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
                      "push.d 99\nconv.d.v\nret.v\n");
    Load();
    struct Row {
        const char* what;
        const char* listing;
    };
    const Row rows[] = {
        {"a throw of a number", "push.d 7\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\n"},
        {"a throw of a text", ".word 0xC0070000\n.word 0\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\n"},
        {"an error of a built-in", "call.i fail 0\npopz.v\npush.d 2\nconv.d.v\nret.v\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CodeBlock b = Compiled(row.listing, {"x"});
        Frame f(0);
        b.AppendTo(f);
        DebugRequest request(f.Bytes().data() + DEBUG_REQUEST_HEADER, f.Bytes().size() - DEBUG_REQUEST_HEADER, 0);
        DebugCodeBlock decoded;
        ASSERT_TRUE(Debug_DecodeCodeBlock(&request, true, &decoded));
        g_WatchInGame = &decoded;
        g_WatchInGameAnswer.clear();
        std::string error;
        RValue r = Run(0, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(r.val, 1) << "the game's catch ran for the watch's throw; the watch answered " << g_WatchInGameAnswer;
        EXPECT_FALSE(g_VMUnwinding);
        RValue_Free(&r);
    }
    g_WatchInGame = nullptr;
}

// Game code paused in a finally whose try threw (its exception waits to go on to the outer
// catch): a watch that ends a catch, ends a finally or throws, each a direct call the check
// models, leaves the game's waiting exception as it was: the outer catch gets 5.
TEST_F(DebugEvalInGame, AWatchLeavesTheExceptionAPausedFinallyHolds) {
    Code_Function_Add("run_watch_in_game", RunWatchInGame, 0, 0);
    AddScript("main", "push.i -1\nconv.i.v\npush.i $outer\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
                      "push.i $fin\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
                      "push.d 5\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
                      "fin:\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i run_watch_in_game 0\npopz.v\n"
                      "call.i @@finish_finally@@ 0\npopz.v\npush.d -1\nconv.d.v\nret.v\n"
                      "outer:\npop.v.v local.e\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
                      "push.v local.e\nret.v\n");
    Load();
    struct Row {
        const char* what;
        const char* listing;
    };
    const Row rows[] = {
        {"the end of a catch", "call.i @@finish_catch@@ 0\npopz.v\npush.d 2\nconv.d.v\nret.v\n"},
        {"the end of a finally", "call.i @@finish_finally@@ 0\npopz.v\npush.d 2\nconv.d.v\nret.v\n"},
        {"a throw", "push.d 8\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\n"},
        {"nothing of the kind", "push.d 2\nconv.d.v\nret.v\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CodeBlock b = Compiled(row.listing);
        Frame f(0);
        b.AppendTo(f);
        DebugRequest request(f.Bytes().data() + DEBUG_REQUEST_HEADER, f.Bytes().size() - DEBUG_REQUEST_HEADER, 0);
        DebugCodeBlock decoded;
        ASSERT_TRUE(Debug_DecodeCodeBlock(&request, true, &decoded));
        g_WatchInGame = &decoded;
        std::string error;
        RValue r = Run(0, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(RValue_ToReal(&r), 5) << "the watch answered " << g_WatchInGameAnswer;
        EXPECT_FALSE(g_VMUnwinding);
        EXPECT_FALSE(g_JSThrowPending);
        RValue_Free(&r);
    }
    g_WatchInGame = nullptr;
}

// A breakpoint's condition that throws, met inside a try of the game: the condition fails
// (the break stops) and the instruction under the breakpoint runs on the operands the game
// pushed, which are still the game's: the game's catch does not run for the condition.
int g_TextBytes = -1;
void TextBytes(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    g_TextBytes = 0;
    for (int i = 0; i < argc; ++i)
        if (RValue_Kind(&args[i]) == VALUE_STRING) g_TextBytes += static_cast<int>(std::strlen(RValue_StringText(&args[i])));
    RValue_SetReal(&r, g_TextBytes);
}
TEST_F(DebugEvalInGame, AConditionThatThrowsLeavesTheGamesTryAndOperandsAlone) {
    Code_Function_Add("text_bytes", TextBytes, 2, 0);
    // try { return text_bytes("abc", "defg") } catch { return 99 }; the breakpoint is on the call.
    AddScript("main", "push.i -1\nconv.i.v\npush.i $c\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
                      "push.s \"defg\"\nconv.s.v\npush.s \"abc\"\nconv.s.v\ncall.i text_bytes 2\n"
                      "call.i @@try_unhook@@ 0\npopz.v\nret.v\n"
                      "c:\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
                      "push.d 99\nconv.d.v\nret.v\n");
    Load();
    uint8_t* code = Script_Get(0)->code->code->data;
    // The second call word: the one of text_bytes.
    int at = -1;
    for (int pc = 0, calls = 0; pc < Script_Get(0)->code->code->size && at < 0; pc += 4)
        if (code[pc + 3] == 0xD9 && ++calls == 2) at = pc;
    ASSERT_GT(at, 0);
    Debug_InstallEvaluator();
    const bool savedConditions = g_DebuggerConditions, savedDebug = g_VMDebugMode;
    g_DebuggerConditions = true;
    g_VMDebugMode = true;
    std::vector<uint8_t> condition =
        Compiled("push.d 7\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n", {}, false).Bytes();
    VM_AddBreakpoint(code + at, static_cast<int>(condition.size()), condition.data());
    VM_ApplyBreakpoints();
    g_TextBytes = -1;
    std::string error;
    RValue r = Run(0, &error);
    g_DebuggerConditions = savedConditions;
    g_VMDebugMode = savedDebug;
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_TextBytes, 7) << "the call read operands the condition's throw released";
    EXPECT_EQ(r.val, 7) << "the game's catch ran for the condition's throw";
    EXPECT_FALSE(g_VMUnwinding);
    RValue_Free(&r);
}

// A watch or condition whose straight run needs more than a pooled stack block and whose call
// then grows the block several times over answers the value it computed, every time.
class DebugEvalGrown : public DebugEval {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        AddScript("main", "push.d 0\nconv.d.v\nret.v\n");
        // rec(n): n < 1 ? 0 : rec(n - 1) + 1
        AddScript("rec",
                  "push.v arguments.argument0\npush.d 1\nconv.d.v\nset.v.v lt\nbf deeper\npush.d 0\nconv.d.v\nret.v\n"
                  "deeper:\npush.v arguments.argument0\npush.d 1\nconv.d.v\nsub.v.v\ncall.i rec 1\npush.d 1\nconv.d.v\n"
                  "add.v.v\nret.v\n",
                  1);
        Load();
    }
};

TEST_F(DebugEvalGrown, AWatchWhoseBlockGrowsAnswersItsValue) {
    // The straight run of 2,200 pushes takes a first block past the pooled size. A pooled block
    // goes back to the pool when the block grows, so a stale read of it would go unseen; this
    // one is freed, and the sanitizer sees any read of it after the move.
    std::string listing;
    for (int i = 0; i < 2200; ++i) listing += "push.d 1\nconv.d.v\n";
    for (int i = 0; i < 2200; ++i) listing += "popz.v\n";
    listing += "push.d 1500\nconv.d.v\ncall.i rec 1\nret.v\n";
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WatchReal(Compiled(listing)), 1500);
        const auto bytes = Compiled(listing, {}, false).Bytes();
        bool failed = true;
        EXPECT_EQ(Debug_EvaluateCondition(bytes.data(), static_cast<int>(bytes.size()), &failed), 1500);
        EXPECT_FALSE(failed);
    }
}

}  // namespace
}  // namespace dbgtest
