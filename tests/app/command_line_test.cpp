/*
 * Feeds the command-line parser through both of its entries, an argument vector and a single text,
 * then checks the global state each parse leaves: g_CommandLine, the game path, the parameter list
 * and the current token. The fixture's helpers put the executable's path in front, so expected
 * counts are one above the number of arguments given. Tests that call Pipwright_ParseCommandLine
 * directly get no such path, and their lists start with the first token. Part of the state
 * survives from one parse to the next, so tests free it between cases wherever a leftover could
 * change the result.
 */
#include "app/command_line.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/console.h"

namespace {

using Args = std::vector<std::string>;

// Holds no data of its own: the parser's results are process-wide, and the helpers only build its
// input or copy its output.
class CommandLineTest : public ::testing::Test {
protected:
    // The consoles are reset apart from g_CommandLine because options such as -output and
    // -outputdebugstring act on console state, which would carry over into the next test.
    void TearDown() override {
        CommandLine_Free();
        Console_ResetOutputs();
    }

    // Parses args as an argument vector, with the executable's path in front.
    static void ParseArgv(const Args& args) {
        // The pointers borrow the strings in args, which outlive the call. No closing null pointer
        // is added, so the count passed along is the only bound the parser gets: {"-game", "x"}
        // gives 3.
        std::vector<const char*> argv = {"/opt/pw/pipwright"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        Pipwright_ParseArguments(static_cast<int>(argv.size()), argv.data());
    }

    // Parses args as one text, each argument quoted (the form the restart builds).
    static void ParseText(const Args& args) {
        // Nothing inside an argument is escaped, so {"-game", "a b"} arrives whole but an argument
        // holding a double quote would not. Tests with quotes inside a value have to use
        // ParseArgv.
        std::string text = "\"/opt/pw/pipwright\"";
        for (const std::string& a : args) text += " \"" + a + "\"";
        Pipwright_ParseCommandLine(text.c_str());
    }

    // Copies the list into strings of its own, so the result can be compared whole and does not
    // depend on the parser's storage. A null parameter below the count would be an error here,
    // since a string cannot be built from null.
    static std::vector<std::string> Parameters() {
        std::vector<std::string> out;
        for (int i = 0; i < CommandLine_ParameterCount(); ++i) out.emplace_back(CommandLine_Parameter(i));
        return out;
    }

    // Maps null to a visible marker, so a value that was not set differs from one set to an empty
    // string and a failed comparison stays printable.
    static std::string Text(const char* t) { return t ? t : "<null>"; }
};

// One row of the option table. The check takes no arguments and reads the global state when
// called, so it has to run straight after the parse of its own args.
struct OptionCase {
    Args args;
    std::function<bool()> holds;
    const char* what;
};

// Does the same as the fixture's Text, for checks in lambdas outside the fixture, where that
// protected member cannot be reached.
std::string S(const char* t) { return t ? t : "<null>"; }

// Every option, with names carrying spaces and non-ASCII characters where it takes one.
const std::vector<OptionCase>& OptionCases() {
    // Built once and shared by both forms. Where a row checks only the parameter count, 2 means
    // the path and the option, and 3 means the option's argument was there as well. Such rows
    // prove that the token is kept, not that it has any effect.
    static const std::vector<OptionCase> cases = {
        {{"-debug"}, [] { return g_CommandLine.debugOption && g_CommandLine.debugOverlayFlags == 2; }, "-debug"},
        {{"-trace"}, [] { return g_CommandLine.trace; }, "-trace"},
        {{"-vmtrace"}, [] { return g_CommandLine.vmTrace; }, "-vmtrace"},
        {{"-ext"}, [] { return g_CommandLine.extensionCallsOff; }, "-ext"},
        {{"-noerrors"}, [] { return g_CommandLine.noErrors; }, "-noerrors"},
        {{"-oldexec"}, [] { return !g_CommandLine.execution; }, "-oldexec"},
        {{"-noaudio"}, [] { return g_CommandLine.audioOff; }, "-noaudio"},
        {{"-inawindow"}, [] { return g_CommandLine.inAWindow; }, "-inawindow"},
        {{"-minidump"}, [] { return g_CommandLine.crashHandlers && !g_CommandLine.fullDump; }, "-minidump"},
        {{"-fullminidump"}, [] { return g_CommandLine.crashHandlers && g_CommandLine.fullDump; }, "-fullminidump"},
        {{"-outputdebugstring"}, [] { return Console_OutputDebugString(); }, "-outputdebugstring"},
        {{"-minidumpdir", "/tmp/dump dir/ß"}, [] { return S(g_CommandLine.minidumpDir) == "/tmp/dump dir/ß"; }, "-minidumpdir"},
        {{"-game", "/games/my game/数据.win"}, [] { return S(CommandLine_GamePath()) == "/games/my game/数据.win"; }, "-game"},
        {{"-exit", "/games/next one.win"}, [] { return S(g_CommandLine.exitGame) == "/games/next one.win"; }, "-exit"},
        {{"-dir", "/somewhere"}, [] { return CommandLine_ParameterCount() == 3; }, "-dir"},
        {{"-twdebugpath", "/x y"}, [] { return CommandLine_ParameterCount() == 3; }, "-twdebugpath"},
        {{"-record", "in put.rec"},
         [] { return g_CommandLine.record && !g_CommandLine.playback && S(g_CommandLine.inputFile) == "in put.rec"; },
         "-record"},
        {{"-steam"}, [] { return g_CommandLine.steam; }, "-steam"},
        {{"-software"}, [] { return CommandLine_ParameterCount() == 2; }, "-software"},
        {{"-intel"}, [] { return CommandLine_ParameterCount() == 2; }, "-intel"},
        {{"-audiodebug"}, [] { return g_CommandLine.debugOverlayFlags == 0x10; }, "-audiodebug"},
        {{"-networkdebug"}, [] { return g_CommandLine.networkDebug; }, "-networkdebug"},
        {{"-vanillaGFX"}, [] { return CommandLine_ParameterCount() == 2; }, "-vanillaGFX"},
        {{"-playback", "pläy.rec"},
         [] { return g_CommandLine.playback && !g_CommandLine.record && S(g_CommandLine.inputFile) == "pläy.rec"; },
         "-playback"},
        {{"-headless"},
         [] { return g_CommandLine.headless && g_CommandLine.crashHandlers && g_CommandLine.garbageCollectorOff; },
         "-headless"},
        {{"-profiledump", "prof ile.txt", "50"},
         [] { return S(g_CommandLine.profileDumpFile) == "prof ile.txt" && g_CommandLine.profileDumpSeconds == 50; },
         "-profiledump"},
        {{"-sleepmargin", "3"}, [] { return g_CommandLine.sleepMarginSet && g_CommandLine.sleepMargin == 3 && Timer_GetSleepMargin() == 3; }, "-sleepmargin"},
        {{"-multivb"}, [] { return g_CommandLine.vertexBufferMethodSet; }, "-multivb"},
        {{"-novb"}, [] { return g_CommandLine.vertexBufferMethodSet; }, "-novb"},
        {{"-compresstextures"}, [] { return CommandLine_ParameterCount() == 2; }, "-compresstextures"},
        {{"-manualvsync"}, [] { return g_CommandLine.manualVSync; }, "-manualvsync"},
        {{"-nodirectinput"}, [] { return g_CommandLine.noDirectInput; }, "-nodirectinput"},
        {{"-runTest"}, [] { return CommandLine_ParameterCount() == 2; }, "-runTest"},
        // Options are exact and case-sensitive.
        {{"-DEBUG", "-Headless", "-game2"},
         [] { return !g_CommandLine.debugOption && !g_CommandLine.headless && CommandLine_GamePath() == nullptr; },
         "no near matches"},
    };
    return cases;
}

// Runs the whole table twice, first as an argument vector and then as quoted text, so both entries
// have to agree on every option.
TEST_F(CommandLineTest, EveryOptionFromArgvAndFromText) {
    for (int form = 0; form < 2; ++form) {
        for (const OptionCase& c : OptionCases()) {
            // Some switches persist across parses, -headless among them. Without this reset the
            // last row, which expects headless to be off, would see the value left by an earlier
            // row.
            CommandLine_Free();
            Console_ResetOutputs();
            if (form == 0) ParseArgv(c.args); else ParseText(c.args);
            EXPECT_TRUE(c.holds()) << c.what << (form == 0 ? " (argv)" : " (text)");
            // Every token, option or argument, is in the parameter list.
            std::vector<std::string> expected = {"/opt/pw/pipwright"};
            // Arguments count as parameters too: {"-record", "in put.rec"} has to give three
            // entries, path first, in the order given.
            expected.insert(expected.end(), c.args.begin(), c.args.end());
            EXPECT_EQ(Parameters(), expected) << c.what;
        }
    }
}

// Parses bare texts without the executable's path, so the expected tokens are the complete list.
TEST_F(CommandLineTest, Tokeniser) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Space, tab, carriage return, line feed and byte 0x01 all separate tokens. A quote switches
    // quoting on or off without ending the token, so in"side quo"tes is one token, and a bare pair
    // of quotes is an empty one. The literal with 0x01 is split in two because a following c would
    // be read as another hex digit.
    const Case cases[] = {
        {"", {}},
        {"   \t\r\n ", {}},
        {"a b", {"a", "b"}},
        {"  a\t\tb\x01" "c  ", {"a", "b", "c"}},
        {"\"quoted path with spaces\" next", {"quoted path with spaces", "next"}},
        {"in\"side quo\"tes", {"inside quotes"}},
        {"\"\" x", {"", "x"}},
        {"\"unterminated quote runs to the end", {"unterminated quote runs to the end"}},
        // Bytes of 0x80 and above belong to the token: UTF-8 stays whole, quoted or not.
        {"-game ünïcødé.win", {"-game", "ünïcødé.win"}},
        {"日本 語", {"日本", "語"}},
        {"\xC2\xA0x", {"\xC2\xA0x"}},
    };
    for (const Case& c : cases) {
        // An empty text leaves the previous list in place, so the list is emptied here and not
        // left to the parse.
        CommandLine_Free();
        Pipwright_ParseCommandLine(c.text);
        EXPECT_EQ(Parameters(), c.tokens) << c.text;
    }
}

// Steps through one text by hand to fix what a caller may rely on between calls: the returned
// position, the token buffer and the parameter list.
TEST_F(CommandLineTest, NextTokenPositions) {
    // By index: blanks at 0 and 1, ab at 2 and 3, a blank at 4, the quoted part from 5 to 9, e at
    // 10 and the terminator at 11.
    const char* text = "  ab \"c d\"e";
    size_t p = Pipwright_NextToken(0, text);
    // The position returned is just past the token, still on the blank, and the next call skips
    // that blank itself.
    EXPECT_EQ(p, 4u);
    EXPECT_STREQ(CommandLine_Token(), "ab");
    p = Pipwright_NextToken(p, text);
    EXPECT_EQ(p, 11u);
    EXPECT_STREQ(CommandLine_Token(), "c de");
    // At the terminator, or with no text: the position stays and nothing is appended.
    EXPECT_EQ(Pipwright_NextToken(p, text), p);
    // The buffer is emptied even when no token is found, so the earlier "c de" cannot be mistaken
    // for a new one.
    EXPECT_STREQ(CommandLine_Token(), "");
    EXPECT_EQ(Pipwright_NextToken(7, nullptr), 7u);
    // Reading a token is what adds it to the list: two for the real tokens, none for the calls at
    // the terminator or on null.
    EXPECT_EQ(CommandLine_ParameterCount(), 2);
}

// The second path replaces the first, while the parameter list still records both pairs.
TEST_F(CommandLineTest, TwoGameOptionsTheLaterWins) {
    ParseText({"-game", "a.win", "-game", "b.win"});
    EXPECT_EQ(Text(CommandLine_GamePath()), "b.win");
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"/opt/pw/pipwright", "-game", "a.win", "-game", "b.win"}));
}

// Options take effect in the order they are read, so the same two options give different results
// when swapped.
TEST_F(CommandLineTest, DebugCountsOnlyBeforeAGameIsKnown) {
    ParseArgv({"-debug", "-game", "g.win"});
    EXPECT_TRUE(g_CommandLine.debugOption);

    // A parse does not clear the game path. Left in place, the path from the first parse would
    // suppress -debug by itself and the order would no longer be what is tested.
    CommandLine_Free();
    ParseArgv({"-game", "g.win", "-debug"});
    EXPECT_FALSE(g_CommandLine.debugOption);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0u);

    // A game beside the executable is set before the parse: "-debug" is ignored everywhere.
    CommandLine_Free();
    ASSERT_TRUE(CommandLine_SetGamePath("/opt/pw/data.win"));
    ParseArgv({"-debug"});
    EXPECT_FALSE(g_CommandLine.debugOption);
    EXPECT_EQ(Text(CommandLine_GamePath()), "/opt/pw/data.win");
}

// The flags are combined as bits: 0x02 from -debug and 0x10 from -audiodebug make 0x12. No game
// path is set, which would make -debug ignored.
TEST_F(CommandLineTest, DebugAndAudioDebugCombineInEitherOrder) {
    ParseArgv({"-audiodebug", "-debug"});
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0x12u);
    ParseArgv({"-debug", "-audiodebug"});
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0x12u);
}

// An unknown option takes no argument, so x.win is an ordinary parameter and not a game path.
// Parsing then goes on to -noaudio.
TEST_F(CommandLineTest, UnrecognisedOptionsStayInTheParameterList) {
    ParseText({"-fancy", "--game", "x.win", "-noaudio"});
    EXPECT_EQ(CommandLine_GamePath(), nullptr);
    EXPECT_TRUE(g_CommandLine.audioOff);
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"/opt/pw/pipwright", "-fancy", "--game", "x.win", "-noaudio"}));
}

// An option takes the next token whatever it looks like. Here -game takes "-debug" and
// -sleepmargin takes "-noaudio", so neither switch is set.
TEST_F(CommandLineTest, AnArgumentIsNeverAnOption) {
    ParseArgv({"-game", "-debug", "-sleepmargin", "-noaudio"});
    EXPECT_EQ(Text(CommandLine_GamePath()), "-debug");
    EXPECT_FALSE(g_CommandLine.debugOption);
    EXPECT_FALSE(g_CommandLine.audioOff);
    EXPECT_EQ(g_CommandLine.sleepMargin, 0);  // "-noaudio" read as a number
}

// Comparing through S matters here: a missing argument sets an empty string, and a value left null
// would show as the marker and fail.
TEST_F(CommandLineTest, OptionWithItsArgumentMissingAtTheEnd) {
    struct Case {
        Args args;
        std::function<bool()> holds;
        const char* what;
    };
    const Case cases[] = {
        {{"-game"}, [] { return S(CommandLine_GamePath()) == ""; }, "-game"},
        {{"-exit"}, [] { return S(g_CommandLine.exitGame) == ""; }, "-exit"},
        {{"-minidumpdir"}, [] { return S(g_CommandLine.minidumpDir) == ""; }, "-minidumpdir"},
        {{"-record"}, [] { return g_CommandLine.record && S(g_CommandLine.inputFile) == ""; }, "-record"},
        {{"-sleepmargin"}, [] { return g_CommandLine.sleepMarginSet && g_CommandLine.sleepMargin == 0; }, "-sleepmargin"},
        {{"-profiledump"},
         [] { return S(g_CommandLine.profileDumpFile) == "" && g_CommandLine.profileDumpSeconds == 0; },
         "-profiledump"},
        {{"-profiledump", "p.txt"},
         [] { return S(g_CommandLine.profileDumpFile) == "p.txt" && g_CommandLine.profileDumpSeconds == 0; },
         "-profiledump file only"},
    };
    // The two forms run out differently, one at the argument count and the other at the text's
    // terminator, and both have to give the same empty argument.
    for (int form = 0; form < 2; ++form) {
        for (const Case& c : cases) {
            CommandLine_Free();
            if (form == 0) ParseArgv(c.args); else ParseText(c.args);
            EXPECT_TRUE(c.holds()) << c.what;
            // The empty argument read at the end is not a token of the command line.
            EXPECT_EQ(CommandLine_ParameterCount(), static_cast<int>(c.args.size()) + 1) << c.what;
        }
    }
}

// Reading stops at the first character that does not fit: "12abc" gives 12, "0x10" stops at x and
// gives 0, and no digits at all give 0. Values beyond the range of int are held at its limits and
// do not wrap.
TEST_F(CommandLineTest, NumbersReadAsDecimalIntegers) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {{"3", 3}, {"-5", -5}, {"12abc", 12}, {"abc", 0}, {"0x10", 0},
                          {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
    for (const Case& c : cases) {
        // No reset is needed between rows, because each parse writes the margin again, even when
        // the value is 0.
        ParseArgv({"-sleepmargin", c.text});
        EXPECT_EQ(g_CommandLine.sleepMargin, c.value) << c.text;
    }
}

// Either option sets its own flag without clearing the other, but there is a single file name, so
// the later one replaces it.
TEST_F(CommandLineTest, RecordAndPlaybackShareOneFileName) {
    ParseArgv({"-record", "r.rec", "-playback", "p.rec"});
    EXPECT_TRUE(g_CommandLine.record);
    EXPECT_TRUE(g_CommandLine.playback);
    EXPECT_EQ(Text(g_CommandLine.inputFile), "p.rec");
}

// Both options turn the crash handlers on; they differ only in fullDump, which the last one read
// decides.
TEST_F(CommandLineTest, MinidumpKindFollowsTheLaterOption) {
    ParseArgv({"-fullminidump", "-minidump"});
    EXPECT_TRUE(g_CommandLine.crashHandlers);
    EXPECT_FALSE(g_CommandLine.fullDump);
    ParseArgv({"-minidump", "-fullminidump"});
    EXPECT_TRUE(g_CommandLine.fullDump);
}

TEST_F(CommandLineTest, SomeSwitchesResetEachParseOthersPersist) {
    ParseArgv({"-debug", "-ext", "-record", "r", "-playback", "p", "-oldexec", "-noaudio", "-inawindow", "-trace",
               "-noerrors", "-headless", "-sleepmargin", "7", "-exit", "e.win"});
    // The restart command line: only the per-parse switches go back to their defaults.
    Pipwright_ParseCommandLine("-game \"/g/next game.win\" -exit \"/g/first game.win\"");
    // These values return to their defaults at the start of a parse, although the new text
    // mentions none of them.
    EXPECT_FALSE(g_CommandLine.debugOption);
    EXPECT_FALSE(g_CommandLine.extensionCallsOff);
    EXPECT_FALSE(g_CommandLine.record);
    EXPECT_FALSE(g_CommandLine.playback);
    // This default is true: -oldexec turned it off above, and the new parse turns it on again.
    EXPECT_TRUE(g_CommandLine.execution);
    EXPECT_FALSE(g_CommandLine.audioOff);
    EXPECT_FALSE(g_CommandLine.inAWindow);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0u);
    // From here the switches keep the values of the first parse. The game path and exit game
    // differ only because the new text names both.
    EXPECT_TRUE(g_CommandLine.trace);
    EXPECT_TRUE(g_CommandLine.noErrors);
    EXPECT_TRUE(g_CommandLine.headless);
    EXPECT_EQ(g_CommandLine.sleepMargin, 7);
    EXPECT_EQ(Text(CommandLine_GamePath()), "/g/next game.win");
    EXPECT_EQ(Text(g_CommandLine.exitGame), "/g/first game.win");
    // The list describes the new command line only.
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"-game", "/g/next game.win", "-exit", "/g/first game.win"}));
}

// Separates two effects of a parse: the per-parse switches are reset even for an empty text, while
// the list is replaced only when there is something to parse. The 2 entries are the path and
// -noaudio.
TEST_F(CommandLineTest, AnEmptyCommandLineKeepsTheParameterList) {
    ParseArgv({"-noaudio"});
    Pipwright_ParseCommandLine("");
    EXPECT_FALSE(g_CommandLine.audioOff);  // resets still apply
    EXPECT_EQ(CommandLine_ParameterCount(), 2);
    Pipwright_ParseCommandLine(nullptr);
    Pipwright_ParseArguments(0, nullptr);
    EXPECT_EQ(CommandLine_ParameterCount(), 2);
}

// Vector elements do not pass through the tokeniser, so inner quotes, outer blanks and an empty
// element all survive. As text, the inner quotes would be taken as quoting.
TEST_F(CommandLineTest, ArgvElementsAreTakenVerbatim) {
    ParseArgv({"-game", "he said \"hi\".win", "  spaced  ", ""});
    EXPECT_EQ(Text(CommandLine_GamePath()), "he said \"hi\".win");
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"/opt/pw/pipwright", "-game", "he said \"hi\".win", "  spaced  ", ""}));
}

// The total is 250 numbered tokens, the option, its argument and the path, 253 in all. With the
// path at index 0, index 150 holds tok149. An index just past the end or below zero gives null.
TEST_F(CommandLineTest, ManyTokensAreAllKept) {
    Args args;
    for (int i = 0; i < 250; ++i) args.push_back("tok" + std::to_string(i));
    args.push_back("-game");
    args.push_back("last.win");
    for (int form = 0; form < 2; ++form) {
        CommandLine_Free();
        if (form == 0) ParseArgv(args); else ParseText(args);
        ASSERT_EQ(CommandLine_ParameterCount(), 253);
        EXPECT_EQ(Text(CommandLine_Parameter(150)), "tok149");
        EXPECT_EQ(Text(CommandLine_GamePath()), "last.win");
        EXPECT_EQ(CommandLine_Parameter(253), nullptr);
        EXPECT_EQ(CommandLine_Parameter(-1), nullptr);
    }
}

// Replacing three bytes with the five of the new piece makes the name 10,002 bytes long. Its blank
// means the text form relies on the quotes ParseText adds.
TEST_F(CommandLineTest, LongTokensAreKeptWhole) {
    std::string longName(10000, 'x');
    longName.replace(5000, 3, "é ü");  // a space and UTF-8 in the middle
    for (int form = 0; form < 2; ++form) {
        CommandLine_Free();
        if (form == 0) ParseArgv({"-game", longName, "-noaudio"}); else ParseText({"-game", longName, "-noaudio"});
        EXPECT_EQ(Text(CommandLine_GamePath()), longName);
        EXPECT_EQ(Text(CommandLine_Parameter(2)), longName);
        EXPECT_TRUE(g_CommandLine.audioOff);
    }
    // Unquoted, outside quotes: a 10,000-byte token of multi-byte characters stays one token.
    std::string wide;
    while (wide.size() < 10000) wide += "ж";
    // Each character is two bytes, so wide holds 5,000 of them. The short tokens on either side
    // show that it neither swallows nor loses its neighbours.
    CommandLine_Free();
    Pipwright_ParseCommandLine(("a " + wide + " b").c_str());
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"a", wide, "b"}));
}

// The process id in the folder name keeps test processes that run at the same time apart.
TEST_F(CommandLineTest, OutputOptionsReachTheConsoles) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pw_cmdline_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string out = (dir / "out put.txt").string(), dbg = (dir / "dëbug.txt").string();
    // Each option redirects its own console: -output the debug console and -debugoutput the error
    // console. The names carry a blank and a non-ASCII letter, so they also have to pass through
    // quoting unchanged.
    ParseText({"-output", out, "-debugoutput", dbg});
    g_DebugConsole->Output("to output\n");
    g_ErrorConsole->Output("to debug output\n");
    // The files are read before TearDown resets the consoles, so the text has to be visible to
    // another reader as soon as Output returns.
    auto read = [](const std::string& path) {
        std::ifstream f(path);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(read(out), "to output\n");
    EXPECT_EQ(read(dbg), "to debug output\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
