// A text an instruction takes off the stack and then fails to convert is that instruction's
// to release: the release by the stack's shape counts it as consumed once the instruction
// runs. Each row fails one conversion of a text (or of a variable holding one), once with the
// error caught by a try and once left to end the game from a Step; the sanitizer build checks that no
// text is left behind either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/caught_errors_games.h"
#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class TextOperandErrorsGame : public EngineGameTest {
protected:
    TextOperandErrorsGame() : EngineGameTest("/tmp/pw_text_operand_XXXXXX") {}
};

struct Case {
    const char* label;
    std::string body;      // fails on its text; would leave the stack as it found it
    const char* expected;  // in the error console when nothing catches it
};

const std::string kText = "push.s \"\"\n";
const std::string kTextVar = PushText("");

std::vector<Case> Cases()
{
    return {
        {"neg.s", kText + "neg.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"not.s", kText + "not.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"neg.v", kTextVar + "neg.v\npopz.v\n", "unable to convert string \"\" to float"},
        {"not.v", kTextVar + "not.v\npopz.v\n", "unable to convert string \"\" to float"},
        {"conv.s.d", kText + "conv.s.d\npopz.d\n", "unable to convert string \"\" to float"},
        {"conv.s.f", kText + "conv.s.f\npopz.f\n", "unable to convert string \"\" to float"},
        {"conv.s.i", kText + "conv.s.i\npopz.i\n", "unable to convert string \"\" to int64"},
        {"conv.s.l", kText + "conv.s.l\npopz.l\n", "unable to convert string \"\" to int64"},
        {"conv.s.b", kText + "conv.s.b\npopz.b\n", "unable to convert string \"\" to bool"},
        {"conv.v.d", kTextVar + "conv.v.d\npopz.d\n", "unable to convert string \"\" to float"},
        {"add.s.d", "push.d 1\n" + kText + "add.s.d\npopz.d\n", "unable to convert string \"\" to float"},
        {"add.s.i", "push.i 1\n" + kText + "add.s.i\npopz.i\n", "unable to convert string \"\" to int64"},
        {"sub.i.s", kText + "push.i 1\nsub.i.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"sub.s.i", "push.i 1\n" + kText + "sub.s.i\npopz.d\n", "unable to convert string \"\" to float"},
        {"div.s.s", kText + kText + "div.s.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"rem.i.s", kText + "push.i 1\nrem.i.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"mod.i.s", kText + "push.i 1\nmod.i.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"and.i.s", kText + "push.i 1\nand.i.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"or.s.i", "push.i 1\n" + kText + "or.s.i\npopz.d\n", "unable to convert string \"\" to float"},
        {"xor.i.s", kText + "push.i 1\nxor.i.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"shl.i.s", kText + "push.i 1\nshl.i.s\npopz.d\n", "unable to convert string \"\" to float"},
        {"shr.s.i", "push.i 1\n" + kText + "shr.s.i\npopz.d\n", "unable to convert string \"\" to float"},
        {"set.d.s", kText + "push.d 1\nset.d.s lt\npopz.b\n", "unable to convert string \"\" to float"},
        {"set.v.v", kTextVar + PushInt(1) + "set.v.v gt\npopz.b\n", "unable to convert string \"\" to float"},
    };
}

std::string Outcome(const EngineOutcome& run)
{
    std::string lines;
    for (const std::string& l : run.lines) lines += "[" + l + "] ";
    return "status " + std::to_string(run.status) + " lines " + lines + "\n" + run.all + run.errorConsole;
}

bool SanitizerSpoke(const EngineOutcome& run)
{
    return (run.all + run.errorConsole).find("Sanitizer") != std::string::npos;
}

TEST_F(TextOperandErrorsGame, AFailedConversionOfATextReleasesItCaughtOrEndingTheGame)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        {
            GameDataWriter w;
            w.header().lastInstanceId = 100100;
            const std::string create = Set("global.caught", 0) + pwtest::caught::Tried(c.body, "caught") +
                                       SayWith("m caught ", PushVar("global.caught")) + Call("game_end");
            AddLoneObject(w, "obj_caught", 0, 0, "Create_0", ResolveLabelOffsets(create));
            const EngineOutcome run = Play(w.Build(), {"m "}, GuardedErrorsApart(60, 300));
            EXPECT_EQ(run.status, 0) << Outcome(run);
            EXPECT_EQ(run.lines, std::vector<std::string>{"m caught 1"}) << Outcome(run);
            EXPECT_FALSE(SanitizerSpoke(run)) << Outcome(run);
        }
        {
            GameDataWriter w;
            w.header().lastInstanceId = 100100;
            const std::string create = Say("m before") + c.body + Say("m after") + Call("game_end");
            AddLoneObject(w, "obj_uncaught", 3, 0, "Step_0", ResolveLabelOffsets(create));
            const EngineOutcome run = Play(w.Build(), {"m "}, GuardedErrorsApart(60, 300));
            EXPECT_EQ(run.status, 1) << Outcome(run);
            EXPECT_EQ(run.lines, std::vector<std::string>{"m before"}) << Outcome(run);
            EXPECT_NE(run.errorConsole.find(c.expected), std::string::npos) << Outcome(run);
            EXPECT_FALSE(SanitizerSpoke(run)) << Outcome(run);
        }
    }
}

}  // namespace
