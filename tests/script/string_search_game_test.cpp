// End to end, the engine binary runs a written game whose searches and replacements work on
// texts of a megabyte whose substring is as long as the text, or half as long, all of one
// repeated letter: each answers, under a hang guard, with the result the text gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class StringSearchGameTest : public EngineGameTest {
protected:
    StringSearchGameTest() : EngineGameTest("/tmp/pw_strsearch_XXXXXX") {}
};

// Joins code that leaves one value on the stack with a pop into the variable. The closing newline
// lets several of these be chained with +.
std::string Store(const std::string& pushValue, const std::string& var) { return pushValue + "pop.v.v " + var + "\n"; }

// string_repeat(letter, n) [+ last]
std::string Repeated(const std::string& letter, int n, const std::string& last = "")
{
    // The repeat runs inside the game, so the listing stays short however large n is. With n =
    // 1048575 and "b" as the last text, add.v.v brings the result back to 1048576 bytes.
    std::string out = CallValue("string_repeat", {PushText(letter), PushInt(n)});
    if (!last.empty()) out += PushText(last) + "add.v.v\n";
    return out;
}

TEST_F(StringSearchGameTest, MegabyteSearchesAnswerWithTheTextsResult)
{
    constexpr int kMega = 1 << 20, kHalf = kMega / 2;
    GameDataWriter w;
    // self.u holds 524288 letters of two bytes, a megabyte in bytes but half that in characters.
    // self.ub ends in a one-byte "e" instead, so it has as many characters but is one byte
    // shorter.
    std::string create = Store(Repeated("a", kMega), "self.t") +          // the text
                         Store(Repeated("a", kMega), "self.same") +       // equal to it
                         Store(Repeated("a", kMega - 1, "b"), "self.last") +  // differing in the last byte
                         Store(Repeated("a", kHalf), "self.half") +       // half of it, found many times
                         Store(Repeated("a", kHalf - 1, "b"), "self.halfb") +  // half, found nowhere
                         Store(Repeated("\xC3\xA9", kHalf), "self.u") +   // two-byte letters
                         Store(Repeated("\xC3\xA9", kHalf - 1, "e"), "self.ub");
    // extra is the optional third argument, kept as text so that an empty string can mean there is
    // none.
    struct Case {
        std::string label, fn, sub, text, extra, expected;
    };
    const std::string mega = std::to_string(kMega);
    // Positions count from 1, and 0 means not found. The half text fits at each start from 1 to
    // 1048576 - 524288 + 1 = 524289, so the overlapping count and the last position are both kHalf
    // + 1. The texts ending in "b" agree with the searched text up to their last letter, which
    // makes a plain comparison at each start as long as it can be.
    const std::vector<Case> cases = {
        {"count same", "string_count", "self.same", "self.t", "", "1"},
        {"count last", "string_count", "self.last", "self.t", "", "0"},
        {"count half", "string_count", "self.half", "self.t", "", std::to_string(kHalf + 1)},
        {"count halfb", "string_count", "self.halfb", "self.t", "", "0"},
        {"count u", "string_count", "self.u", "self.u", "", "1"},
        {"count ub", "string_count", "self.ub", "self.u", "", "0"},
        {"last same", "string_last_pos", "self.same", "self.t", "", "1"},
        {"last last", "string_last_pos", "self.last", "self.t", "", "0"},
        {"last half", "string_last_pos", "self.half", "self.t", "", std::to_string(kHalf + 1)},
        {"last halfb", "string_last_pos", "self.halfb", "self.t", "", "0"},
        {"pos same", "string_pos", "self.same", "self.t", "", "1"},
        {"pos last", "string_pos", "self.last", "self.t", "", "0"},
        {"pos halfb", "string_pos", "self.halfb", "self.t", "", "0"},
        {"posext same", "string_pos_ext", "self.same", "self.t", "0", "1"},
        {"posext last", "string_pos_ext", "self.last", "self.t", "0", "0"},
        {"posext halfb", "string_pos_ext", "self.halfb", "self.t", "1", "0"},
        {"lastext same", "string_last_pos_ext", "self.same", "self.t", mega, "1"},
        {"lastext last", "string_last_pos_ext", "self.last", "self.t", mega, "0"},
        {"lastext half", "string_last_pos_ext", "self.half", "self.t", mega, std::to_string(kHalf + 1)},
        {"lastext halfb", "string_last_pos_ext", "self.halfb", "self.t", mega, "0"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        std::vector<std::string> args = {PushVar(c.sub), PushVar(c.text)};
        if (!c.extra.empty()) args.push_back(PushInt(std::stoi(c.extra)));
        // The game prints label, space and answer, so the expected line is put together in the
        // same form and in the same order.
        create += SayWith(c.label + " ", CallValue(c.fn, args));
        expected.push_back(c.label + " " + c.expected);
    }
    // Replacements: the length of what is left.
    const struct {
        // A text replaced whole leaves "x", length 1, and one that is not found leaves the full
        // megabyte. Replacing all halves takes matches that do not overlap, so two halves give
        // "xx", length 2, although string_count finds 524289.
        std::string label, fn, sub, expected;
    } replacements[] = {
        {"replace same", "string_replace", "self.same", "1"},
        {"replace last", "string_replace", "self.last", mega},
        {"replace halfb", "string_replace", "self.halfb", mega},
        {"replaceall same", "string_replace_all", "self.same", "1"},
        {"replaceall last", "string_replace_all", "self.last", mega},
        {"replaceall half", "string_replace_all", "self.half", "2"},
        {"replaceall halfb", "string_replace_all", "self.halfb", mega},
    };
    for (const auto& r : replacements) {
        // The replaced text goes straight into string_length and self.t is not assigned, so each
        // row starts from the same megabyte. Printing the length keeps the output small.
        create += SayWith(r.label + " ", CallValue("string_length", {CallValue(r.fn, {PushVar("self.t"), PushVar(r.sub),
                                                                                       PushText("x")})}));
        expected.push_back(r.label + " " + r.expected);
    }
    create += Call("game_end");
    AddCreateObject(w, "obj_search", create);
    AddOneInstanceRoom(w);
    EngineRunOptions options;
    options.timeLimitSeconds = 120;  // a hang guard: each search takes milliseconds
    std::vector<std::string> prefixes;
    // The prefix runs through the first space: "count same 1" gives "count ".
    for (const std::string& e : expected) prefixes.push_back(e.substr(0, e.find(' ') + 1));
    const EngineOutcome run = Play(w.Build(), prefixes, options);
    // The output is cut to 4000 characters so that a failure message stays readable.
    EXPECT_FALSE(run.timedOut) << run.all.substr(0, 4000);
    EXPECT_EQ(run.status, 0) << run.all.substr(0, 4000);
    EXPECT_EQ(run.lines, expected) << run.all.substr(0, 4000);
}

}  // namespace
