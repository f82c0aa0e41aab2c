/*
 * Checks how game options carry over between data files loaded one after another. Each test shapes
 * a file with GameDataWriter, passes it to the fixture's Load and then reads g_GameOptions or
 * Option_IsSet. Option values survive Caddow_FreeGameData, so a test can load a game that changes
 * them, free it, load another and see which values are reset and which are inherited. The order of
 * loads within a test therefore matters.
 */
#include <gtest/gtest.h>

#include "app/game_options.h"
#include "game_loader_fixture.h"
#include "script/world_services.h"

using pwtest::GameDataWriter;

namespace {

// What a game gets for an option its data file does not set.
struct DefaultCase {
    const char* name;
    uint32_t flag;
    bool on;
};
const DefaultCase kDefaults[] = {
    {"show cursor", kOptShowCursor, true},   {"alt+enter", kOptAltEnter, true},
    {"freeze", kOptFreeze, false},           {"errors end game", kOptAbortOnError, false},
    {"full screen", kOptFullScreen, false},  {"0x20000", 1u << 17, false},
    {"0x40000", 1u << 18, true},             {"0x400", 1u << 10, true},
    {"0x100000", 1u << 20, false},           {"0x400000", 1u << 22, false},
};

void ExpectDefaults(const char* when)
{
    // The trace adds `when` to each failure below, because several loads are checked through this
    // one helper.
    SCOPED_TRACE(when);
    for (const DefaultCase& c : kDefaults) EXPECT_EQ(Option_IsSet(c.flag), c.on) << c.name;
    EXPECT_EQ(g_GameOptions.windowColour, 0xFFFFFF);
    EXPECT_EQ(g_GameOptions.valueA, 100);
    EXPECT_EQ(g_GameOptions.valueB, 0);
    EXPECT_EQ(g_GameOptions.valueC, 0);
    EXPECT_EQ(g_GameOptions.optionSwitch, 255);
    EXPECT_TRUE(g_GameOptions.constantNames.empty());
    EXPECT_EQ(g_GameOptions.optionText, nullptr);
}

// A game that sets every option away from its default.
pwtest::Bytes AllChanged()
{
    GameDataWriter w;
    // Clears the four flags that kDefaults expects on and sets its other rows, so each row is
    // reversed. kOptCopyOnWrite also starts on but has no row there, so it is cleared separately.
    w.options().flags = ~(kOptShowCursor | kOptAltEnter | (1u << 10) | (1u << 18)) & ~kOptCopyOnWrite;
    w.options().windowColour = 0x00123456;
    w.options().valueA = 7;
    w.options().valueB = 8;
    w.options().valueC = 9;
    w.options().optionSwitch = 1;
    w.options().constants = {{"@@DrawColour", "0x0000FF"}, {"VersionMajor", "3"}, {"Other", "x"}};
    return w.Build();
}

class OptionDefaultsTest : public GameLoaderTest {};

TEST_F(OptionDefaultsTest, ProgramStartAndAGameWithoutOptionsChunkHoldTheDefaults)
{
    ExpectDefaults("program start");
    EXPECT_TRUE(Option_IsSet(kOptCopyOnWrite));
    GameDataWriter w;
    w.Include("OPTN", false);
    ASSERT_TRUE(Load(w.Build()).ok);
    ExpectDefaults("no options chunk");
    EXPECT_EQ(g_WorldSettings.optionFlags, g_GameOptions.flags);
}

// A second load puts back what the tables reset at load; values the tables leave alone
// keep the earlier game's.
TEST_F(OptionDefaultsTest, ASecondLoadPutsBackTheTableAndKeepsTheRest)
{
    ASSERT_TRUE(Load(AllChanged()).ok);
    // Confirm that the first game's values arrived; otherwise the defaults found later would prove
    // nothing.
    ASSERT_FALSE(Option_IsSet(kOptShowCursor));
    ASSERT_TRUE(Option_IsSet(kOptAltCollision));
    ASSERT_EQ(g_GameOptions.drawColour, 0xFFu);

    struct Second {
        const char* name;
        void (*shape)(GameDataWriter&);
    };
    const Second kSeconds[] = {
        {"no options chunk", [](GameDataWriter& w) { w.Include("OPTN", false); }},
        {"refused layout", [](GameDataWriter& w) {
             // Zero flags would turn the cursor off if they were applied, so finding the defaults
             // afterwards shows that the refused chunk's flags were not used.
             w.options().layoutNumber = 3;
             w.options().flags = 0;
         }},
    };
    for (const Second& second : kSeconds) {
        Caddow_FreeGameData();
        // Loaded again on each pass so that the second case starts from changed values, not from
        // what the first case reset.
        ASSERT_TRUE(Load(AllChanged()).ok);
        Caddow_FreeGameData();
        GameDataWriter w;
        second.shape(w);
        ASSERT_TRUE(Load(w.Build()).ok) << second.name;
        ExpectDefaults(second.name);
        // Untouched by the reset: the new-audio switch, bits 23-29, the draw colour and the
        // version numbers.
        EXPECT_TRUE(Option_IsSet(kOptNewAudio)) << second.name;
        EXPECT_TRUE(Option_IsSet(kOptAltCollision)) << second.name;
        EXPECT_TRUE(Option_IsSet(kOptNoPathChecks)) << second.name;
        EXPECT_FALSE(Option_IsSet(kOptCopyOnWrite)) << second.name;
        EXPECT_EQ(g_GameOptions.drawColour, 0xFFu) << second.name;
        EXPECT_EQ(g_GameOptions.versionMajor, 3) << second.name;
    }
}

TEST_F(OptionDefaultsTest, TheOldLayoutKeepsBitsItHasNoWordsFor)
{
    ASSERT_TRUE(Load(AllChanged()).ok);
    Caddow_FreeGameData();
    GameDataWriter w;
    w.options().newLayout = false;
    w.options().flags = kOptFreeze;
    ASSERT_TRUE(Load(w.Build()).ok);
    EXPECT_TRUE(Option_IsSet(kOptFreeze));
    EXPECT_FALSE(Option_IsSet(kOptShowCursor));
    // This file sets kOptFreeze alone, so this flag is left from the first game.
    EXPECT_TRUE(Option_IsSet(kOptAltCollision));
    EXPECT_FALSE(Option_IsSet(kOptCopyOnWrite));
    EXPECT_FALSE(Option_IsSet(1u << 24));
}

TEST_F(OptionDefaultsTest, TheWindowColourIsKeptAsTheChunkGivesIt)
{
    GameDataWriter w;
    w.options().windowColour = 0x80FF00FF;
    ASSERT_TRUE(Load(w.Build()).ok);
    // The top byte 0x80 must survive, so the value is not cut to 0xFF00FF; the cast compares bits
    // whatever the field's sign.
    EXPECT_EQ(static_cast<uint32_t>(g_GameOptions.windowColour), 0x80FF00FFu);
}

}  // namespace
