/*
 * Builds small game data files, loads them and compares the resulting globals and image bytes with
 * what was written. A GameDataWriter collects header fields, code, scripts, options and chunks;
 * Build lays out the bytes, Load runs the loader over them, and the same writer then tells where a
 * chunk or code block landed, so that a test can patch or read it. Some tests go on past the load
 * to prepare scripts, build event lists or raise errors. The results live in process-wide globals,
 * so tests put back switches they change, and several free the game between two loads.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "assets/asset_tags.h"
#include "core/console.h"
#include <unistd.h>
#include "app/code_chunks.h"
#include "app/command_line.h"
#include "app/debug_file.h"
#include "app/error_dialog.h"
#include "app/frame_timer.h"
#include "app/game_header.h"
#include "app/game_options.h"
#include "app/input_files.h"
#include "app/platform_start.h"
#include "app/language_table.h"
#include "game_loader_fixture.h"
#include "core/clock.h"
#include "core/ini_file.h"
#include "script/bytecode.h"
#include "script/gc.h"
#include "script/object_base.h"
#include "script/script_objects.h"
#include "script/code_unit.h"
#include "script/game_code.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "script/script_table.h"
#include "support/debug_file_writer.h"
#include "input_test_support.h"
#include "script/runtime_error.h"
#include "script/vm_debug.h"
#include "platform/platform.h"
#include "world/event_lists.h"
#include "world/object_type.h"

using namespace pwtest;

namespace {

// Only instructions that older formats can express.
const char* kListing = R"(
    push.v self.score
    push.d 1
    add.d.v
    pop.v.v self.score
    push.v global.lives
    call.i show_debug_message 1
    pop.v.v self.score
    exit.i
)";

// ---- header and room order ------------------------------------------------------------

struct HeaderCase {
    int version;
    // Written as major version 2 when set and 1 when not.
    bool layers;
};

class HeaderVersionTest : public GameLoaderTest, public ::testing::WithParamInterface<HeaderCase> {};

// The same field values are written for each version. A field that the version does not have must
// come out as its default, not as bytes of a neighbouring field.
TEST_P(HeaderVersionTest, ReadsTheFieldsOfItsVersion)
{
    const HeaderCase c = GetParam();
    GameDataWriter w;
    w.header().version = static_cast<uint8_t>(c.version);
    w.header().majorVersion = c.layers ? 2 : 1;
    w.header().roomOrder = {4, 2, 7};
    w.header().displayName = "Shown";
    w.header().gamepadValue = 77;
    w.header().debugPort = 6600;
    w.header().gameSpeed = 30.0f;
    w.header().infoFlags = 0x41;
    // With no configuration name in the file the loader must supply "Default".
    w.header().configName = std::nullopt;
    ASSERT_TRUE(Load(w.Build()).ok);

    EXPECT_EQ(g_Header.version, c.version);
    // The room order has to be found in each tested version although its place in the header
    // differs.
    EXPECT_EQ(g_Header.roomOrder, (std::vector<uint32_t>{4, 2, 7}));
    EXPECT_EQ(g_Header.configName, "Default");
    // Below version 8 the room order overlays the names and versions.
    if (c.version >= 8) {
        EXPECT_EQ(g_Header.gameName, "TestGame");
    }
    EXPECT_EQ(g_Header.displayName, c.version >= 10 ? "Shown" : "Made with Pipwright: Studio");
    EXPECT_EQ(g_Header.gamepadValue, c.version >= 12 ? 77 : -1);
    EXPECT_EQ(g_Header.debugPort, c.version >= 14 ? 6600 : 6502);
    EXPECT_EQ(g_Header.windowWidth, c.version >= 8 ? 640 : 0);
    EXPECT_EQ(g_Header.infoFlags, c.version >= 8 ? 0x41u : 0u);
    // The speed needs both conditions, version 14 or later and major version 2. The two version 14
    // cases in the table differ only in the second.
    EXPECT_EQ(g_Header.hasGameSpeed, c.version >= 14 && c.layers);
    if (g_Header.hasGameSpeed) {
        EXPECT_DOUBLE_EQ(g_Header.gameSpeed, 30.0);
    }
    EXPECT_EQ(g_Header.version15, c.version >= 15);
    // The major version is one of the fields overlaid below version 8, so the layers switch is
    // compared only from there on.
    if (c.version >= 8) {
        EXPECT_EQ(g_LayersMode, c.layers);
    }
    EXPECT_EQ(g_RuntimeFormatLevel, 800);
}

INSTANTIATE_TEST_SUITE_P(Versions, HeaderVersionTest,
                         ::testing::Values(HeaderCase{7, false}, HeaderCase{8, true}, HeaderCase{9, true},
                                           HeaderCase{10, true}, HeaderCase{11, true}, HeaderCase{12, true},
                                           HeaderCase{13, true}, HeaderCase{14, true}, HeaderCase{14, false},
                                           HeaderCase{15, true}, HeaderCase{16, true}));

TEST_F(GameLoaderTest, OldHeaderTagsSetTheOlderFormatLevelAndInAWindowClearsFullScreen)
{
    GameDataWriter w;
    // This tag selects format level 700; the header tests above, which keep the writer's own tag,
    // get 800.
    w.header().tag = "GEN7";
    w.header().infoFlags = 0x41;
    g_CommandLine.inAWindow = true;
    LoadStatus s = Load(w.Build());
    // Put back before the assertion: a failed ASSERT leaves the test at once, and the switch would
    // stay on for the tests that follow.
    g_CommandLine.inAWindow = false;
    ASSERT_TRUE(s.ok) << s.message;
    EXPECT_EQ(g_RuntimeFormatLevel, 700);
    // Bit 0 is the full screen flag: 0x41 loses it and 0x40, the other bit, must survive.
    EXPECT_EQ(g_Header.infoFlags, 0x40u);
}

// ---- code binding -------------------------------------------------------------------------

class CodeBindingTest : public GameLoaderTest, public ::testing::WithParamInterface<int> {};

// Two units with the same listing make the occurrence chains of the variables and of the function
// run from one code block into the next. Checking each site in both units shows that the loader
// followed the chains to their end.
TEST_P(CodeBindingTest, PatchesEveryOccurrenceOfEveryChain)
{
    const int version = GetParam();
    GameDataWriter w;
    w.header().version = static_cast<uint8_t>(version);
    int a = w.AddCode("pwl_Script_a", kListing);
    int b = w.AddCode("pwl_Script_b", kListing);
    w.AddScript("a", a);
    w.AddScript("b", b);
    Bytes file = w.Build();
    LoadStatus s = Load(file);
    ASSERT_TRUE(s.ok) << s.message;

    int show = -1;
    ASSERT_TRUE(Code_Function_Find("show_debug_message", &show));
    for (int code : {a, b}) {
        uint32_t block = w.BytecodeOffset(code);
        const AssembledCode& asmd = w.code(code);
        // Three uses of self.score and one of global.lives.
        ASSERT_EQ(asmd.variables.size(), 4u);
        for (const VarSite& v : asmd.variables) {
            int id = Code_Variable_LookupId(v.name.c_str());
            // Below version 15 the names are found through the global name table, from 15 on
            // through the id lookup. Ids given to such variables start at 100000 in both.
            if (version < 15) id = Code_Variable_FindGlobalName(v.name.c_str());
            ASSERT_GE(id, 100000) << v.name;
            // The operand is the 32-bit word after the 4-byte instruction word.
            uint32_t operand = ImageU32(block + v.offset + 4);
            // The low 27 bits held the link to the next occurrence and now hold the id. The top 5
            // bits belong to the instruction and must be the same as in the file, which the next
            // line checks.
            EXPECT_EQ(operand & 0x07FFFFFFu, static_cast<uint32_t>(id)) << v.name << " at " << v.offset;
            EXPECT_EQ(operand & 0xF8000000u, ReadU32(file, block + v.offset + 4) & 0xF8000000u);
        }
        ASSERT_EQ(asmd.functions.size(), 1u);
        for (const FuncSite& f : asmd.functions) EXPECT_EQ(ImageU32(block + f.offset + 4), static_cast<uint32_t>(show));
        // Below version 15 the opcodes were rewritten into the current numbering.
        for (const FuncSite& f : asmd.functions) EXPECT_EQ(ImageU32(block + f.offset) >> 24, 0xD9u);
    }
    EXPECT_EQ(Code_Variable_LookupId("score") >= 100000 || version < 15, true);
}

// One format on each side of the version 15 boundary that the checks branch on.
INSTANTIATE_TEST_SUITE_P(Formats, CodeBindingTest, ::testing::Values(14, 15));

// In the old numbering each comparison has an opcode of its own; the loader rewrites it to one set
// opcode with the kind in bits 8 to 15, where ge is 5. The code kept by the writer is in the
// current numbering, so the loaded words can be compared with it.
TEST_F(GameLoaderTest, OldComparisonOpcodesBecomeSetWithTheirKind)
{
    GameDataWriter w;
    w.header().version = 14;
    int c = w.AddCode("pwl_Script_cmp", "push.d 1\npush.d 2\nset.d.d ge\npop.v.b self.r\nexit.i\n");
    Bytes file = w.Build();
    // Each push.d takes 12 bytes, 4 for the instruction and 8 for the double, so the comparison is
    // at offset 24.
    uint32_t block = w.BytecodeOffset(c);
    ASSERT_NE(ReadU32(file, block + 24), ReadU32(w.code(c).bytes, 24));  // written with the old opcode
    ASSERT_TRUE(Load(file).ok);
    EXPECT_EQ(ImageU32(block + 24), ReadU32(w.code(c).bytes, 24));
    EXPECT_EQ((ImageU32(block + 24) >> 8) & 0xFF, 5u);
    EXPECT_EQ(ImageU32(block + 0), ReadU32(w.code(c).bytes, 0));
}

// A call that matches neither a script nor a built-in function must stop the load, because its
// operand would be left holding a chain link instead of a function id.
TEST_F(GameLoaderTest, UnresolvedFunctionFailsTheLoadWithTheLoadError)
{
    GameDataWriter w;
    w.AddCode("pwl_Script_x", "call.i no_such_function 0\npopz.v\nexit.i\n");
    LoadStatus s = Load(w.Build());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.message, "Error on load\nUnable to find function no_such_function\n");
}

TEST_F(GameLoaderTest, DeclaredFunctionWithoutSitesIsStillLookedUp)
{
    GameDataWriter w;
    w.AddCode("pwl_Script_x", "exit.i\n");
    // Nothing in the unit calls the function. The declaration alone must fail the load, so the
    // lookup may not depend on there being a site to patch.
    w.DeclareFunction("missing_one");
    LoadStatus s = Load(w.Build());
    EXPECT_EQ(s.message, "Error on load\nUnable to find function missing_one\n");
}

TEST_F(GameLoaderTest, UnnamedOldFormatVariableFailsWithTheLoadError)
{
    GameDataWriter w;
    w.header().version = 14;
    w.AddCode("pwl_Script_x", "push.v self.v\npop.v.v self.v\nexit.i\n");
    Bytes file = w.Build();
    // In this format the chunk body starts directly with the first variable entry, without the
    // three counts that newer files put before it. A zero reference means no name, which the
    // message prints as (null).
    PatchU32(file, w.ChunkBodyOffset("VARI"), 0);  // the name reference
    LoadStatus s = Load(file);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.message, "Error on load\nUnable to find variable (null)\n");
}

TEST_F(GameLoaderTest, VariableCountsAndStoredBuiltinKind)
{
    GameDataWriter w;
    w.AddCode("pwl_Script_x", "push.v self.v\npopz.v\nexit.i\n");
    // The stored instance count of 0 is not kept: the load reports 2, the same number as the
    // variables counted below. The global count of 3 is kept as written.
    w.variInstanceCount = 0;
    w.variGlobalCount = 3;
    ASSERT_TRUE(Load(w.Build()).ok);
    EXPECT_EQ(Code_VariableCounts().instances, 2);
    EXPECT_EQ(Code_VariableCounts().globals, 3);
    // The bound variable, and the global object's "ObjectContainer" member (the root container).
    EXPECT_EQ(Code_Variable_Count(), 2);
}

// ---- scripts and global code ----------------------------------------------------------

TEST_F(GameLoaderTest, ScriptsCallsAndGlobalCode)
{
    GameDataWriter w;
    int helper = w.AddCode("pwl_Script_helper", "exit.i\n");
    int caller = w.AddCode("pwl_Script_caller", "call.i pwl_Script_helper 0\npopz.v\nexit.i\n");
    int init = w.AddCode("pwl_GlobalScript_init", "exit.i\n");
    w.AddScript("pwl_Script_helper", helper);
    // The gap takes index 1, so the caller lands on 2 and its id is 100002.
    w.AddEmptyScriptSlot();
    w.AddScript("pwl_Script_caller", caller, true);
    w.AddGlobalInit(init);
    w.AddGameEnd(helper);
    Bytes file = w.Build();
    ASSERT_TRUE(Load(file).ok);

    EXPECT_EQ(Script_Count(), 3);
    // Script_Find takes the full name and gives the index. Script_GetName and Script_FindId work
    // with the id, which is the index plus 100000, and with the name without its pwl_Script_
    // prefix.
    EXPECT_EQ(Script_Find("pwl_Script_helper"), 0);
    EXPECT_FALSE(Script_Exists(100001));
    EXPECT_STREQ(Script_GetName(100001), "<undefined>");
    EXPECT_STREQ(Script_GetName(100002), "caller");
    EXPECT_EQ(Script_FindId("caller"), 100002);
    // The call binds to the script, which shadows any built-in.
    EXPECT_EQ(ImageU32(w.BytecodeOffset(caller) + w.code(caller).functions[0].offset + 4), 100000u);
    // The load itself stores code indexes for the game end and global init lists; the init code
    // units are read further down, after Script_Prepare.
    EXPECT_EQ(Code_GameEndList(), std::vector<int>{helper});
    EXPECT_EQ(Script_GlobalInitList(), std::vector<int>{init});

    std::string error;
    ASSERT_TRUE(Script_Prepare(&error)) << error;
    CScript* s = Script_Get(2);
    ASSERT_NE(s->code, nullptr);
    EXPECT_STREQ(s->code->name, "pwl_Script_caller");
    EXPECT_NE(s->code->flags & static_cast<int>(0x80000000u), 0);
    ASSERT_EQ(Script_GlobalInitCode().size(), 1u);
    EXPECT_STREQ(Script_GlobalInitCode()[0]->name, "pwl_GlobalScript_init");
    // The bytecode is used in place: the unit points into the loaded image, so it may not be used
    // once the game data is freed.
    EXPECT_TRUE(GameData_Contains(Script_GlobalInitCode()[0]->code->data));
}

// A script with source but no compiled code passes the load and fails only in Script_Prepare. The
// report is the script's name followed by the text that was in g_CodeLastErrorText.
TEST_F(GameLoaderTest, ScriptWithoutCodeIsReportedAsACompilationError)
{
    GameDataWriter w;
    w.AddScriptSource("lonely", "return 1;");
    ASSERT_TRUE(Load(w.Build()).ok);
    g_CodeLastErrorText = "what went wrong before";
    const std::string expected = "COMPILATION ERROR in Script: lonely\nwhat went wrong before";

    std::string error;
    // The report reaches the caller as an exception, so getting past Script_Prepare is itself the
    // failure.
    try {
        Script_Prepare(&error);
        ADD_FAILURE() << "the compilation error was not reported";
    } catch (const TWPWLException& report) {
        EXPECT_STREQ(report.message, expected.c_str());
    }

    // With reports suppressed the error stays pending and preparation fails.
    g_CodeErrorsSuppressed = true;
    g_CodeErrorPending = false;
    error.clear();
    // The same script is tried a second time, so the failure above must not have marked it as
    // prepared.
    EXPECT_FALSE(Script_Prepare(&error));
    g_CodeErrorsSuppressed = false;
    EXPECT_TRUE(g_CodeErrorPending);
    // Cleared by hand, since a pending error would be seen by later tests in the process.
    g_CodeErrorPending = false;
    EXPECT_EQ(error, expected);
    g_CodeLastErrorText.clear();
}

namespace {
// The poll number at which CountingPoll reports the start.
int g_pollsBeforeStart = 0;
int g_polls = 0;
std::vector<int> g_pollsWhenInitRan;
// Plays the debugger link. The call numbered g_pollsBeforeStart changes the wait state as an
// arriving start command would, which lets Script_Prepare leave its waiting loop; without that
// change the loop would not end.
void CountingPoll()
{
    if (++g_polls == g_pollsBeforeStart) {
        g_DebugWait.waitRequested = false;
        g_DebugWait.startReceived = true;
    }
}
// Notes how many polls had happened when the init code ran. One list thus shows both how often the
// code ran and whether it ran after the waiting.
bool RecordInitRun(CCode*)
{
    g_pollsWhenInitRan.push_back(g_polls);
    return true;
}
} // namespace

TEST_F(GameLoaderTest, GlobalCodeWaitsForTheDebuggersStart)
{
    GameDataWriter w;
    w.AddGlobalInit(w.AddCode("pwl_GlobalScript_init", "exit.i\n"));
    const Bytes file = w.Build();
    struct Case {
        bool waitRequested;
        bool linked;
        int expectedPolls;
        bool logged;
    } cases[] = {
        {false, true, 0, false},  // nobody asked to wait
        {true, true, 3, true},    // serviced until the start arrives
        {true, false, 0, true},   // no link could ever answer: the game goes on
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Load(file).ok);
        // Made anew for each case, so the count of the waiting message covers that case alone.
        input_test::CaptureDebug debug;
        g_DebugWait = VMDebugWait{c.waitRequested, false};
        g_polls = 0;
        g_pollsBeforeStart = 3;
        g_pollsWhenInitRan.clear();
        // A null poll function means there is no debugger link. The loop must then not be entered,
        // or the test would hang.
        g_pDebuggerPoll = c.linked ? CountingPoll : nullptr;
        Script_SetGlobalCodeRunner(RecordInitRun, nullptr);
        std::string error;
        EXPECT_TRUE(Script_Prepare(&error)) << error;
        // The runner, the poll and the wait state are process-wide and are reset before the
        // checks, so the next case starts clean.
        Script_SetGlobalCodeRunner(nullptr, nullptr);
        g_pDebuggerPoll = nullptr;
        g_DebugWait = VMDebugWait{};
        EXPECT_EQ(g_polls, c.expectedPolls);
        // The global code ran once, after the last poll.
        EXPECT_EQ(g_pollsWhenInitRan, std::vector<int>{c.expectedPolls});
        EXPECT_EQ(debug.Count("Waiting for debugger to connect...\n"), c.logged ? 1 : 0);
        Caddow_FreeGameData();
    }
}

// The inner unit has no bytecode of its own: it is a label inside the outer one. Both units share
// the same data pointer, and only the offset says where execution starts.
TEST_F(GameLoaderTest, SharedBlocksKeepTheirOffsets)
{
    GameDataWriter w;
    int parent = w.AddCode("pwl_Script_outer", "push.i.e 1\npopz.i\ninner:\nexit.i\n");
    int child = w.AddSharedCode("pwl_Script_inner", parent, "inner");
    ASSERT_TRUE(Load(w.Build()).ok);
    CCode a(parent, false), b(child, false);
    EXPECT_EQ(a.code->data, b.code->data);
    EXPECT_EQ(a.offset, 0);
    EXPECT_EQ(static_cast<uint32_t>(b.offset), w.code(parent).LabelOffset("inner"));
}

// ---- options, languages, tags ---------------------------------------------------------

TEST_F(GameLoaderTest, OptionsNewLayoutWithConstants)
{
    GameDataWriter w;
    w.options().flags = kOptNewAudio | kOptFreeze | kOptAltCollision;
    w.options().windowColour = 0x12345678;
    // Constants whose names start with @@ are settings for the runtime: they are applied and left
    // out of the constant names. VersionMajor is applied and also stays listed. Values are text,
    // and the colour shows that hexadecimal is accepted.
    w.options().constants = {{"@@SleepMargin", "4"}, {"VersionMajor", "2"}, {"@@DrawColour", "0xFF8000"}};
    ASSERT_TRUE(Load(w.Build()).ok);
    EXPECT_EQ(g_GameOptions.flags, kOptNewAudio | kOptFreeze | kOptAltCollision);
    EXPECT_EQ(static_cast<uint32_t>(g_GameOptions.windowColour), 0x12345678u);
    EXPECT_EQ(g_GameOptions.sleepMargin, 4);
    EXPECT_EQ(g_GameOptions.constantNames, std::vector<std::string>{"VersionMajor"});
    EXPECT_EQ(g_GameOptions.versionMajor, 2);
    EXPECT_EQ(g_GameOptions.drawColour, 0xFF8000u);
}

// The options chunk decides how instance boxes are measured: with the pixel-grid option
// edges are inclusive pixels, without it the box is exact.
TEST_F(GameLoaderTest, PixelGridOptionReachesInstanceBoxes)
{
    // The object and instance tables are process-wide, so the test starts from empty ones and
    // empties them again at the end.
    World_Reset();
    // Each load reads the game's own 16 x 16 sprite.
    SpriteDef sprite;
    sprite.frames = {PageEntryDef{}};
    CObject object;
    object.index = 0;
    object.spriteIndex = 0;
    // Registers the stack object itself, which therefore has to live until the instances that
    // refer to it are gone.
    ObjectMap_Add(&object);
    struct Case {
        const char* what;
        bool newLayout;
        uint32_t flags;
        bool pixelGrid;
        float right, bottom;
    };
    // The instance stands at 10, 20 with a 16 x 16 sprite. The exact box ends at 26, 36; with
    // inclusive pixels the last covered ones are 25 and 35.
    const Case cases[] = {
        {"new layout, option set", true, kOptAltCollision | kOptShowCursor, true, 25, 35},
        {"new layout, option clear", true, kOptShowCursor, false, 26, 36},
        {"old layout keeps the exact boxes", false, kOptFreeze, false, 26, 36},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        w.options().newLayout = c.newLayout;
        w.options().flags = c.flags;
        w.AddSprite(sprite);
        ASSERT_TRUE(Load(w.Build()).ok) << c.what;
        EXPECT_EQ(g_WorldSettings.optionFlags, g_GameOptions.flags) << c.what;
        EXPECT_EQ(g_CollisionInclusiveBoxes, c.pixelGrid) << c.what;
        CInstance* inst = CInstance::Create(10, 20, 100001, 0, true);
        // The box is measured under the option of the game just loaded, so the instance is created
        // anew after each load.
        inst->ComputeBoundingBox(false);
        EXPECT_EQ(inst->bbox[0], 10) << c.what;
        EXPECT_EQ(inst->bbox[1], 20) << c.what;
        EXPECT_EQ(inst->bbox[2], c.right) << c.what;
        EXPECT_EQ(inst->bbox[3], c.bottom) << c.what;
        // The next load replaces the sprite that this instance was measured with.
        Instance_DeleteAll();
    }
    // The next game's options replace the last one's: a load without the option drops it.
    GameDataWriter w;
    w.options().flags = kOptAltCollision;
    ASSERT_TRUE(Load(w.Build()).ok);
    EXPECT_TRUE(g_CollisionInclusiveBoxes);
    // Here the game is freed between the loads, unlike in the loop, so the reset is also checked
    // on that path.
    Caddow_FreeGameData();
    GameDataWriter plain;
    plain.options().flags = kOptShowCursor;
    ASSERT_TRUE(Load(plain.Build()).ok);
    EXPECT_FALSE(g_CollisionInclusiveBoxes);
    EXPECT_EQ(g_WorldSettings.optionFlags, g_GameOptions.flags);
    // The deleted instances still name this test's object: they go while it exists.
    GC_FreeAllObjects();
    World_Reset();
}

// With the option that makes errors fatal, an uncaught error ends the game even when the
// error form answers Ignore; without it Ignore carries on.
TEST_F(GameLoaderTest, FatalErrorsOptionEndsTheGameWhateverTheFormAnswers)
{
    struct Case {
        bool newLayout;
        uint32_t flags;
        // Whether the error ends the game, which is also the case in which the form offers no
        // Ignore button.
        bool ends;
    } cases[] = {
        {true, kOptShowCursor | kOptAbortOnError, true},
        {true, kOptShowCursor, false},
        {false, kOptAbortOnError, true},
        {false, 0, false},
    };
    const bool headless = g_CommandLine.headless, noErrors = g_CommandLine.noErrors;
    // Both switches are turned off so that the result comes from the game's options and the queued
    // answer alone; their former values return at the end.
    g_CommandLine.headless = g_CommandLine.noErrors = false;
    ErrorDialog_Install(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.newLayout << " " << c.flags);
        GameDataWriter w;
        w.options().newLayout = c.newLayout;
        w.options().flags = c.flags;
        ASSERT_TRUE(Load(w.Build()).ok);
        // The state stays set after a fatal case and would make the next case look fatal too.
        g_CodeInErrorState = false;
        NullPlatform_QueueMessageBoxAnswer(1);  // Ignore, where it is offered
        {
            // The capture is held in a block of its own so that it ends before the checks run.
            CaptureErrors errors;
            Code_ShowError("uncaught", false);
        }
        EXPECT_EQ(g_CodeInErrorState, c.ends);
        // The number of buttons tells which form was shown: four with Ignore, three without.
        EXPECT_EQ(NullPlatform_State()->lastMessageButtons, c.ends ? 3 : 4);  // no Ignore when fatal
    }
    Code_SetErrorDialogProvider(nullptr);
    g_CodeInErrorState = false;
    g_CommandLine.headless = headless;
    g_CommandLine.noErrors = noErrors;
}

// Bit 57 of the header's 64-bit option word asks for the collision-pair set without physics
// objects; before format 12 the word counts as all bits set.
TEST_F(GameLoaderTest, HeaderOptionWordDecidesTheCollisionPairSet)
{
    struct Case {
        uint8_t version;
        uint64_t word;
        size_t pairs;
    } cases[] = {
        {15, 1ull << 57, 1},
        {15, ~(1ull << 57), 0},
        {12, 1ull << 57, 1},
        {11, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.version) << " " << c.word);
        GameDataWriter w;
        w.header().version = c.version;
        // The option word is written through gamepadValue, the same 64-bit field that the header
        // test reads back as 77.
        w.header().gamepadValue = c.word;
        ObjectDef a, b;
        a.name = "a";
        // Event type 4 is a collision and the second number is the index of the other object, so b
        // must be the second object added.
        a.events = {{4, 1, -1}};  // collision with b
        b.name = "b";
        w.AddObject(a);
        w.AddObject(b);
        ASSERT_TRUE(Load(w.Build()).ok);
        // Only pairs made by the call below should count, so whatever the list holds is dropped
        // first.
        g_CollisionPairs.clear();
        {
            CaptureDebug debug;
            Object_BuildEventLists();
        }
        EXPECT_EQ(g_CollisionPairs.size(), c.pairs);
        // The lists were built from this game's objects and are released before the next case
        // loads a new game.
        Object_FreeEventLists();
        g_CollisionPairs.clear();
    }
}

TEST_F(GameLoaderTest, OptionsOldLayoutAndUnknownLayoutNumber)
{
    GameDataWriter w;
    w.options().newLayout = false;
    w.options().flags = kOptFullScreen | kOptFreeze | kOptAbortOnError;
    ASSERT_TRUE(Load(w.Build()).ok);
    // Copy on write was not asked for: the old layout has it added by the loader.
    EXPECT_EQ(g_GameOptions.flags, kOptFullScreen | kOptFreeze | kOptAbortOnError | kOptCopyOnWrite);

    GameDataWriter v;
    // With a layout number the loader does not know, the flags in the file are not used. The load
    // still succeeds and the defaults apply, so kOptFreeze from the file has no say.
    v.options().layoutNumber = 3;
    v.options().flags = kOptFreeze;
    ASSERT_TRUE(Load(v.Build()).ok);
    EXPECT_EQ(g_GameOptions.flags, kDefaultGameOptionFlags);
}

TEST_F(GameLoaderTest, LanguagesAndSelection)
{
    GameDataWriter w;
    LanguageTable t;
    t.keys = {"hello"};
    t.languages = {{"en", "GB", {"Hello"}}, {"en", "", {"Hi"}}, {"de", "DE", {"Hallo"}}};
    w.SetLanguages(t);
    ASSERT_TRUE(Load(w.Build()).ok);
    ASSERT_EQ(Language_All().size(), 3u);
    // Straight after the load the first language is current.
    EXPECT_EQ(Language_Current(), 0);
    EXPECT_STREQ(Language_All()[2].strings[0], "Hallo");
    // There is no en with region US. The entry with the same language and an empty region is
    // taken, index 1, although en with GB comes earlier in the table.
    Language_Select("en", "US");
    EXPECT_EQ(Language_Current(), 1);
    Language_Select("de", "DE");
    EXPECT_EQ(Language_Current(), 2);

    GameDataWriter none;
    LanguageTable empty;
    // A table with a language but no keys has nothing to translate, so no language becomes
    // current.
    empty.languages = {{"en", "", {}}};
    none.SetLanguages(empty);
    ASSERT_TRUE(Load(none.Build()).ok);
    EXPECT_EQ(Language_Current(), -1);
}

TEST_F(GameLoaderTest, TagsLoadAndAnswer)
{
    GameDataWriter w;
    TagTable t;
    t.tags = {"enemy", "boss"};
    // AssetKey takes the type first and the index second, while the TagManager calls below take
    // the index first: key (1, 5) is asked for as (5, 1).
    t.assets = {{AssetKey(1, 5), {"enemy", "boss"}}, {AssetKey(2, 3), {"enemy"}}};
    w.SetTags(t);
    ASSERT_TRUE(Load(w.Build()).ok);
    const char* boss[] = {"boss"};
    const char* unknown[] = {"nothing"};
    EXPECT_TRUE(TagManager_HasTags(5, 1, boss, 1, true));
    EXPECT_FALSE(TagManager_HasTags(3, 2, boss, 1, false));
    // With the last argument true, a name that is not a tag of the game does not count against the
    // asset, so the answer is true.
    EXPECT_TRUE(TagManager_HasTags(3, 2, unknown, 1, true));
    const char* enemy[] = {"enemy"};
    // Type -1 puts no limit on the type: asset 5 of type 1 and asset 3 of type 2 are both
    // returned.
    EXPECT_EQ(TagManager_GetAssetIdsWithTags(enemy, -1, 1), (std::vector<int>{5, 3}));
    // The asset already has the tag, so nothing is added and the answer is false. The joined text
    // below shows that no duplicate went in.
    EXPECT_FALSE(TagManager_AddTags(5, 1, enemy, 1));
    EXPECT_EQ(TagManager_JoinTags(5, 1), "enemy,boss");

    GameDataWriter v;
    // A tag table of a version the loader does not read is skipped without failing the load, and
    // the names of the game loaded before are gone too.
    t.version = 2;
    v.SetTags(t);
    ASSERT_TRUE(Load(v.Build()).ok);
    EXPECT_EQ(TagManager_TagNameCount(), 0);
}

// ---- files on disk: the side file and options.ini --------------------------------------

class GameFileTest : public GameLoaderTest {
protected:
    void SetUp() override
    {
        GameLoaderTest::SetUp();
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir_ = std::filesystem::temp_directory_path() / ("pw_loader_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        // The path must not go on naming a file in the folder that is about to be removed.
        CommandLine_SetGamePath(nullptr);
        GameLoaderTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    void Write(const std::string& name, const Bytes& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the loader opens it.
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::filesystem::path dir_;
};

TEST_F(GameFileTest, LoadsTheGameItsSideFileAndOptionsIni)
{
    GameDataWriter w;
    int c = w.AddCode("pwl_Script_x", "push.i.e 1\npopz.i\nexit.i\n");
    Write("game.win", w.Build());
    DebugFileWriter d;
    d.SetSource(c, "a = 1;\n#line main.txt 10\nb = 2;\n");
    d.SetDebugInfo(c, {{0, 0}, {4, 9}});
    // The loader finds the side file from the game's path by changing the extension, so both names
    // share the stem. A path without an extension has no side file, as the last check shows.
    Write("game.twdebug", d.Build());
    std::ofstream(dir_ / "options.ini") << "[DEFAULT]\ndebugIP=10.0.0.1:6510\n";
    std::string path = (dir_ / "game.win").string();
    CommandLine_SetGamePath(path.c_str());

    // The order matters: the first call puts the file into memory, the scan reads that image, and
    // the main pass then builds the game from it.
    ASSERT_TRUE(CaddowLoadGame().ok);
    ASSERT_TRUE(Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    ASSERT_TRUE(LoadGameData().ok);
    EXPECT_EQ(g_IniOptions.debugHost, "10.0.0.1");
    EXPECT_EQ(g_IniOptions.debugPort, 6510);
    EXPECT_TRUE(g_IniOptions.newDebugger);

    CCode unit(c, false);
    ASSERT_NE(unit.source, nullptr);
    EXPECT_EQ(std::string(unit.source), "a = 1;\n#line main.txt 10\nb = 2;\n");
    ASSERT_NE(unit.debugInfo, nullptr);
    // No entry starts at 6. The last one that starts at or before it, at 4, covers it and gives
    // source position 9.
    auto e = VMDebugInfo_Find(unit.debugInfo, 6);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->sourcePosition, 9);
    char* file = nullptr;
    // 10 is the number the #line directive sets, not the count of lines from the top of the text,
    // and the file name comes from the same directive.
    EXPECT_EQ(Code_GetSourceLine(&*e, unit.source, &file), 10);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file, "main.txt");
    // The name is a fresh array that belongs to the caller.
    delete[] file;
    EXPECT_EQ(DebugFile_PathFor("noext"), "");
}

// The failure comes back as a status with the path in its message, so the caller decides what to
// do about it.
TEST_F(GameFileTest, MissingFileIsReportedNotFatal)
{
    std::string path = (dir_ / "absent.win").string();
    CommandLine_SetGamePath(path.c_str());
    LoadStatus s = CaddowLoadGame();
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.message, "Unable to find game!!: " + path);
}

// ---- files that must be refused -------------------------------------------------------

struct CorruptCase {
    const char* name;
    // Gets the writer besides the bytes, because only the writer knows where the chunks and code
    // entries of this file landed.
    void (*breakIt)(GameDataWriter& w, Bytes& file);
    const char* expected;  // part of the message
};

// Three uses of one variable give a chain with links between occurrences, which the chain cases
// need to have something to damage.
const char* kChained = "push.v self.a\npush.v self.a\npush.v self.a\npopz.v\npopz.v\npopz.v\nexit.i\n";

// The caller supplies the writer and keeps it, since the offsets are asked for after the file has
// been built.
Bytes Base(GameDataWriter& w)
{
    w.AddCode("pwl_Script_x", kChained);
    return w.Build();
}

// Each case damages one place in an otherwise valid file, so the message can be tied to the check
// that found it. The occurrence count case has empty expected text and so accepts any message; it
// only asks for refusal.
const CorruptCase kCorrupt[] = {
    {"truncated", [](GameDataWriter& w, Bytes& f) { f.resize(f.size() - 7); }, "does not match"},
    {"size word", [](GameDataWriter& w, Bytes& f) { PatchU32(f, 4, ReadU32(f, 4) + 4); }, "does not match"},
    {"chunk size", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkOffset("CODE") + 4, 0x7FFFFFF0); }, "past the end"},
    {"tiny file", [](GameDataWriter& w, Bytes& f) { f.resize(5); }, "too short"},
    {"code entry offset", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("CODE") + 4, 0xFFFFFF00u); }, "code entry 0"},
    {"code length", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.CodeEntryOffset(0) + 4, 0x7FFFFFF0); }, "leaves the file"},
    {"string table", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("STRG"), 0x40000000); }, "STRG"},
    {"chain start", [](GameDataWriter& w, Bytes& f) {
         // After three 4-byte counts the first variable entry starts at 12. Inside the entry the
         // name reference is at 0, the occurrence count at 12 and the first occurrence at 16.
         uint32_t vari = w.ChunkBodyOffset("VARI");
         PatchU32(f, vari + 12 + 16, 8);  // first occurrence in the header
     }, "leaves the code"},
    {"chain loop", [](GameDataWriter& w, Bytes& f) {
         uint32_t first = ReadU32(f, w.ChunkBodyOffset("VARI") + 12 + 16);
         // The link is in the operand word, 4 bytes after the start of the instruction.
         uint32_t word = ReadU32(f, first + 4);
         PatchU32(f, first + 4, word & 0xF0000000u);  // distance 0: the link points at itself
     }, "a second time"},
    {"occurrence count", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("VARI") + 12 + 12, 0x7FFFFFFF); }, ""},
    {"variable name", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("VARI") + 12, 0xFFFFFFF0u); }, "name reference"},
    {"unknown chunk", [](GameDataWriter& w, Bytes& f) { std::memcpy(&f[w.ChunkOffset("OPTN")], "ZZZZ", 4); }, "unknown chunk"},
};

class CorruptFileTest : public GameLoaderTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFileTest, IsRefusedWithAMessage)
{
    GameDataWriter w;
    Bytes file = Base(w);
    GetParam().breakIt(w, file);
    LoadStatus s = Load(file);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.message.find(GetParam().expected), std::string::npos) << s.message;
}

INSTANTIATE_TEST_SUITE_P(Table, CorruptFileTest, ::testing::ValuesIn(kCorrupt),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "chunk
                             // size" becomes chunk_size.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Texture ids are written into the page entries, so a TXTR chunk without an earlier TPAG chunk
// must fail the load with a message that names what is absent.
TEST_F(GameLoaderTest, TexturesNeedTheirPagesFirst)
{
    GameDataWriter w;
    ChunkBuilder& txtr = w.Chunk("TXTR");
    txtr.U32(1);
    Label entry = w.NewLabel();
    // A label may be referred to before it is bound; Build fills in the offset.
    txtr.Ref(entry);
    txtr.Bind(entry);
    txtr.U32(0);
    txtr.U32(0);
    txtr.U32(4);
    txtr.Ref(entry);
    LoadStatus s = Load(w.Build());
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.message.find("TPAG"), std::string::npos) << s.message;
}

// A page entry is written with a texture index, and the load replaces it in the image with the id
// of the created texture. The first entry names texture 0; the second holds -1 and must stay as it
// is.
TEST_F(GameLoaderTest, TexturePagesGetTheirTextureIds)
{
    GameDataWriter w;
    ChunkBuilder& tpag = w.Chunk("TPAG");
    Label e0 = w.NewLabel(), e1 = w.NewLabel();
    tpag.U32(2);
    tpag.Ref(e0);
    tpag.Ref(e1);
    tpag.Bind(e0);
    // An entry is 24 bytes: 20 that do not matter here, the 16-bit texture index, and one more
    // 16-bit field.
    tpag.Zeros(20);
    tpag.U16(0);
    tpag.U16(0);
    tpag.Bind(e1);
    tpag.Zeros(20);
    tpag.U16(0xFFFF);  // -1: left alone
    tpag.U16(0);
    ChunkBuilder& txtr = w.Chunk("TXTR");
    Label t0 = w.NewLabel();
    txtr.U32(1);
    txtr.Ref(t0);
    txtr.Bind(t0);
    txtr.U32(1);
    txtr.U32(0);
    txtr.U32(4);
    txtr.Ref(t0);
    // The id is wider than 16 bits on purpose: the field can keep only the low half, so 0x12345
    // must appear as 0x2345.
    Caddow_SetTextureCreator([](const uint8_t*, uint32_t, uint32_t, uint32_t) { return 0x12345; });
    Bytes file = w.Build();
    LoadStatus s = Load(file);
    // Taken out before the assertion, which could leave the test early and keep the creator
    // installed.
    Caddow_SetTextureCreator(nullptr);
    ASSERT_TRUE(s.ok) << s.message;
    uint32_t tp = w.ChunkBodyOffset("TPAG");
    // The entries start at 12, after the count and two references, and the index is 20 bytes into
    // an entry. The second entry follows 24 bytes later.
    EXPECT_EQ(ImageU32(tp + 12 + 20) & 0xFFFF, 0x2345u);
    EXPECT_EQ(ImageU32(tp + 12 + 24 + 20) & 0xFFFF, 0xFFFFu);
}

} // namespace

// ---- what the loader hands to the shell and the script engine ------------------------------

namespace shell_handover {


TEST_F(GameLoaderTest, HeaderSwitchesAndGameSpeedReachTheShell)
{
    pwtest::GameDataWriter w;
    w.header().infoFlags = 0x1000;  // no native libraries: the "-steam" switch
    w.header().gameSpeed = 30.0f;
    g_CommandLine.steam = false;
    // Starts from another rate, so that the 30 read below can only come from the header.
    g_FrameTimer.SetFPS(60.0);
    ASSERT_TRUE(Load(w.Build()).ok);
    EXPECT_TRUE(g_CommandLine.steam);
    EXPECT_EQ(g_FrameTimer.GetTargetRate(), 30.0);
    // Input reads and writes its files in the game's save area and folder from the header on.
    EXPECT_EQ(InputFiles_SaveArea(), Win32_GetSaveDirectory());
    EXPECT_EQ(InputFiles_GameFolder(), Win32_GetGameDirectory());
    // Without this, the two comparisons above would also hold if both sides were empty.
    EXPECT_FALSE(InputFiles_SaveArea().empty());
    g_CommandLine.steam = false;
}

// A header game speed beyond what the frame clock can step, or not a number, is bounded where
// it is read; the speed leaves with the game that set it.
TEST_F(GameLoaderTest, HeaderGameSpeedIsBoundedAndLeavesWithTheGame)
{
    const struct {
        float speed;
        double kept;
    } cases[] = {
        {2.5e9f, kFrameTimerMaxRate},
        {3.4e38f, kFrameTimerMaxRate},
        {std::numeric_limits<float>::infinity(), kFrameTimerMaxRate},
        {std::numeric_limits<float>::quiet_NaN(), 0.0},
        {-60.0f, 0.0},
        {45.0f, 45.0},
    };
    // Both the stored header value and the frame timer must have the bounded speed. A rate of 0
    // means a measured clock, which is where negative speeds and NaN end.
    for (const auto& c : cases) {
        pwtest::GameDataWriter w;
        w.header().gameSpeed = c.speed;
        ASSERT_TRUE(Load(w.Build()).ok) << c.speed;
        EXPECT_EQ(g_Header.gameSpeed, c.kept) << c.speed;
        EXPECT_EQ(g_FrameTimer.GetTargetRate(), c.kept) << c.speed;
        EXPECT_LE(g_FrameTimer.GetFPS(), kFrameTimerMaxRate) << c.speed;
        Caddow_FreeGameData();
        // Freeing the game takes the timer back to a measured clock, so its speed cannot carry
        // over into the next game.
        EXPECT_EQ(g_FrameTimer.GetTargetRate(), 0.0) << c.speed;
    }
}

TEST_F(GameLoaderTest, SleepMarginFromTheGameAndFromOptionsIni)
{
    const int saved = Timer_GetSleepMargin();
    pwtest::GameDataWriter w;
    w.options().constants = {{"@@SleepMargin", "4"}};
    ASSERT_TRUE(Load(w.Build()).ok);
    EXPECT_EQ(Timer_GetSleepMargin(), 4);

    struct Case {
        const char* text;
        bool commandLineSet;
        int margin;
    } cases[] = {
        {"[Windows]\nSleepMargin=5\n", false, 5},
        {"[Windows]\nSleepMargin=-2\n", false, 0},
        {"[Windows]\nSleepMargin=5\n", true, 9},  // "-sleepmargin" wins over the file
    };
    for (const Case& c : cases) {
        // 9 differs from each value in the texts, so a margin still at 9 proves that the file's
        // setting was passed over. A negative setting is raised to 0.
        Timer_SetSleepMargin(9);
        g_CommandLine.sleepMarginSet = c.commandLineSet;
        CIniFile ini;
        ASSERT_TRUE(ini.OpenFromString(c.text));
        Caddow_ReadOptionsIni(ini);
        EXPECT_EQ(Timer_GetSleepMargin(), c.margin) << c.text;
    }
    g_CommandLine.sleepMarginSet = false;
    Timer_SetSleepMargin(saved);
}

TEST_F(GameLoaderTest, MainPassMakesTheGlobalObjectInTheOldGeneration)
{
    // Stopped first, so that a running collector thread at the end of the load was started by the
    // load.
    GC_StopThread();
    pwtest::GameDataWriter w;
    w.AddCode("pwl_Script_x", "push.v self.v\npopz.v\nexit.i\n");
    w.variGlobalCount = 7;
    w.variInstanceCount = 3;
    const pwtest::Bytes file = w.Build();
    ASSERT_TRUE(Load(file).ok);
    ASSERT_NE(GlobalObject, nullptr);
    // The slots are sized from the stored global count of 7, not from the variables the code uses.
    EXPECT_EQ(GlobalObject->slotCount, 7);
    // The global object lives as long as the game, so it is made in the oldest generation. The
    // current generation is raised for that and must be back at 0 afterwards.
    EXPECT_EQ(GlobalObject->generation, GC_GENERATION_COUNT - 1);
    EXPECT_EQ(GC_GetCurrentGeneration(), 0);  // new objects are young again after the pass
    // The root container is reached through a member of the global object, by name, and must be
    // the same object that the collector holds.
    RValue* box = GlobalObject->FindVarByName("ObjectContainer");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->pObj, static_cast<TWObjectBase*>(g_GCRootContainer));
    EXPECT_TRUE(GC_IsThreadRunning());

    // With the collector off the pass starts no freeing thread.
    GC_StopThread();
    g_GCEnabled = false;
    ASSERT_TRUE(Load(file).ok);
    EXPECT_FALSE(GC_IsThreadRunning());
    // Put back at once, since later loads in the process read the same switch.
    g_GCEnabled = true;
}

TEST_F(GameLoaderTest, ScriptNamesFindTheLastScriptOfThatName)
{
    // Enough scripts, and names that repeat, for the name lookup to meet taken slots.
    GameDataWriter w;
    int unit = w.AddCode("pwl_Script_unit", "exit.i\n");
    const int kScripts = 300, kNames = 37;
    for (int i = 0; i < kScripts; ++i) w.AddScript("pwl_Script_n" + std::to_string(i % kNames), unit);
    ASSERT_TRUE(Load(w.Build()).ok);
    ASSERT_EQ(Script_Count(), kScripts);
    for (int k = 0; k < kNames; ++k) {
        const std::string name = "pwl_Script_n" + std::to_string(k);
        // Script i is named n(i % 37), so the last index for name k is the largest k + 37 * m
        // below 300. For k = 3 that is 3 + 296 = 299; for k = 4 it is 4 + 259 = 263.
        const int last = k + (kScripts - 1 - k) / kNames * kNames;
        EXPECT_EQ(Script_Find(name.c_str()), last) << name;
        EXPECT_EQ(Script_FindId(("n" + std::to_string(k)).c_str()), last + 100000) << name;
    }
    // Near misses: one number past the last name, the bare prefix, an empty name, and a name
    // without the prefix. None may be taken for a script whose slot it happens to meet.
    for (const char* absent : {"pwl_Script_n37", "pwl_Script_", "", "n1x"}) EXPECT_EQ(Script_Find(absent), -1) << absent;
}

TEST_F(GameLoaderTest, TheHintedRegionLookupAnswersAsTheSearchDoes)
{
    // Units of different lengths, some empty, so that the code region has gaps between its
    // ranges; every offset around it is asked with hints that are right, behind, ahead and
    // out of range.
    GameDataWriter w;
    for (int i = 0; i < 12; ++i) {
        std::string listing;
        for (int k = 0; k < i % 4; ++k) listing += "push.i " + std::to_string(k) + "\npopz.i\n";
        listing += "exit.i\n";
        w.AddCode("pwl_Script_u" + std::to_string(i), listing);
    }
    ASSERT_TRUE(Load(w.Build()).ok);
    const uint64_t start = GameCode_RegionStart(), end = GameCode_RegionEnd();
    ASSERT_LT(start, end);
    // Spans of 1, 4 and 9 bytes, so that some cross from a range into a gap or past the end of the
    // region.
    for (uint64_t bytes : {uint64_t(1), uint64_t(4), uint64_t(9)}) {
        size_t walking = 0;  // carried along as a walk through the code carries it
        // Begins 8 bytes before the region, but not below 0, where the unsigned subtraction would
        // wrap to a huge offset.
        for (uint64_t at = start >= 8 ? start - 8 : 0; at < end + 8; ++at) {
            const bool expected = GameCode_InCodeRegion(at, bytes);
            EXPECT_EQ(GameCode_InCodeRegionNear(at, bytes, &walking), expected) << at << " " << bytes;
            // There are at most 12 ranges, so 1000 is outside the table and must be handled like
            // any other poor guess. The hint may change the speed of the lookup but not its
            // answer.
            for (size_t hint : {size_t(0), size_t(3), size_t(7), size_t(1000)}) {
                // A copy, because the call may move the hint, and each lookup should start from
                // the stated one.
                size_t h = hint;
                EXPECT_EQ(GameCode_InCodeRegionNear(at, bytes, &h), expected) << at << " hint " << hint;
            }
        }
        // Backwards, as a chain with a negative distance moves.
        for (uint64_t at = end + 8; at-- > start;)
            EXPECT_EQ(GameCode_InCodeRegionNear(at, bytes, &walking), GameCode_InCodeRegion(at, bytes)) << at;
    }
}

TEST_F(GameLoaderTest, FunctionLocalsNameEachUnitsLocalsUntilTheGameIsFreed)
{
    GameDataWriter w;
    pwtest::CodeOptions two;
    two.locals = {"first", "second"};
    w.AddCode("pwl_Script_a", "exit.i\n", two);
    w.AddCode("pwl_Script_b", "exit.i\n");
    ASSERT_TRUE(Load(w.Build()).ok);
    const std::vector<FunctionLocals>& table = Code_FunctionLocals();
    // The unit without locals still gets an entry, so the table can be indexed by code index.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_STREQ(table[0].codeName, "pwl_Script_a");
    ASSERT_EQ(table[0].locals.size(), 2u);
    EXPECT_STREQ(table[0].locals[0], "first");
    EXPECT_STREQ(table[0].locals[1], "second");
    EXPECT_STREQ(table[1].codeName, "pwl_Script_b");
    EXPECT_TRUE(table[1].locals.empty());
    // The names live in the image: nothing of the table may outlive it.
    Caddow_FreeGameData();
    EXPECT_TRUE(Code_FunctionLocals().empty());
}

TEST_F(GameLoaderTest, ImpossibleVariableCountsFailTheMainPass)
{
    pwtest::GameDataWriter w;
    w.AddCode("pwl_Script_x", "push.v self.v\npopz.v\nexit.i\n");
    // The count must be refused while it is still only a number: memory sized from it would be
    // taken for more than a thousand million slots. The message names the file and the chunk.
    w.variGlobalCount = 0x46840051;  // a damaged count: no allocation is tried
    LoadStatus s = Load(w.Build());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.message, "Game data file " + Caddow_GamePath() + " is damaged: VARI: variable counts out of range");
}

}  // namespace shell_handover
