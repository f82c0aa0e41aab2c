// End to end: a written game prints script_get_name(i) for every built-in index, in a
// layer-based and a legacy game. The graphics and resource families' slices of what it prints
// equal their registration tables as transcribed here (never taken from the code), less the
// rows whose modules are not built yet, which are named below; every other row of the mode
// (level 800: "sprite_save_strip" too) is printed. A game with an older header kind ("GEN7") prints
// the same: the built-ins are registered while the header pre-scan has the level at 800, before
// the main pass lowers it to 700.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

enum When { kAlways, kLayers, kLevel800 };

// The graphics family in registration order with the registered counts.
const std::vector<std::pair<const char*, int>> kGraphicsRows = {
#include "graphics_builtin_rows_expected.inc"
};
// The resource family in registration order, with the mode a name needs.
const std::vector<std::pair<const char*, When>> kResourceRows = {
#include "resource_builtin_names_expected.inc"
};

// Rows that may be missing until their modules land (a row that lands is checked in place):
// the resource family's nine-slice rows.
const std::set<std::string> kResourceWaiting = {};
const std::set<std::string> kGraphicsWaiting = {};

// Prints "name <script_get_name(i)>" for i = 0, 1, ... up to and including "<unknown>", after
// "script <script_get_name(100000)>" and "script <script_get_name(100001)>": the game's one
// script, then past the last.
std::vector<uint8_t> NamesGame(bool layers, bool olderHeader)
{
    GameDataWriter w;
    if (olderHeader) w.header().tag = "GEN7";
    w.header().majorVersion = layers ? 2 : 1;
    w.header().gameName = "namesgame";
    w.header().lastInstanceId = 100100;
    w.AddScript("pwl_Script_first", w.AddCode("pwl_Script_first", End()));
    const std::string create = SayWith("script ", CallValue("script_get_name", {PushInt(100000)})) +
                               SayWith("script ", CallValue("script_get_name", {PushInt(100001)})) +
                               Set("self.i", 0) + "top:\n" + CallValue("script_get_name", {PushVar("self.i")}) +
                               "pop.v.v self.n\n" + SayWith("name ", PushVar("self.n")) + Increment("self.i") +
                               PushVar("self.n") + PushText("<unknown>") + "set.v.v eq\nbf top\n" +
                               Call("game_end") + End();
    ObjectDef o;
    o.name = "obj_names";
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_names_Create_0", create)}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

// The printed names from `first` on, as many as `expected` holds.
std::vector<std::string> SliceFrom(const std::vector<std::string>& printed, const std::string& first, size_t count)
{
    const auto at = std::find(printed.begin(), printed.end(), first);
    if (at == printed.end()) return {};
    const size_t from = static_cast<size_t>(at - printed.begin());
    return std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(std::min(count, printed.size() - from)));
}

// Where two name lists part, for the failure message.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "first difference at " + std::to_string(i) + ": printed " + (i < got.size() ? got[i] : "(end)") +
           ", table " + (i < want.size() ? want[i] : "(end)");
}

struct NamesMode {
    bool layers;
    bool olderHeader;  // a "GEN7" header
    const char* name;
};

class BuiltinNamesGameTest : public EngineGameTestWithParam<NamesMode> {
protected:
    BuiltinNamesGameTest() : EngineGameTestWithParam<NamesMode>("/tmp/pw_namesgame_XXXXXX") {}
};

TEST_P(BuiltinNamesGameTest, GraphicsAndResourceSlicesFollowTheirTables)
{
    const bool layers = GetParam().layers, older = GetParam().olderHeader;
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, NamesGame(layers, older), {"name ", "script "});
    ASSERT_EQ(run.status, 0) << run.all;
    ASSERT_GE(run.lines.size(), 2u) << run.all;
    // The first script's name without its prefix; an index past the last script.
    EXPECT_EQ(run.lines[0], "script first");
    EXPECT_EQ(run.lines[1], "script <undefined>");
    std::vector<std::string> printed;
    for (size_t i = 2; i < run.lines.size(); ++i) printed.push_back(run.lines[i].substr(5));
    ASSERT_FALSE(printed.empty()) << run.all;
    EXPECT_EQ(printed.back(), "<unknown>");
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "<unknown>"), 1);

    ASSERT_EQ(kGraphicsRows.size(), 254u);
    ASSERT_EQ(kResourceRows.size(), 206u);
    ASSERT_EQ(kGraphicsWaiting.size(), 0u);
    ASSERT_EQ(kResourceWaiting.size(), 0u);
    // Every row of the mode is printed, or is one still waiting for its module.
    const std::set<std::string> seen(printed.begin(), printed.end());
    std::vector<std::string> graphics, resource, absent;
    for (const auto& [name, argc] : kGraphicsRows) {
        if (seen.count(name))
            graphics.push_back(name);
        else if (!kGraphicsWaiting.count(name))
            absent.push_back(name);
    }
    int listed = 0;
    for (const auto& [name, when] : kResourceRows) {
        if (when == kLayers && !layers) continue;
        ++listed;
        if (seen.count(name))
            resource.push_back(name);
        else if (!kResourceWaiting.count(name))
            absent.push_back(name);
    }
    EXPECT_EQ(absent, std::vector<std::string>{});
    EXPECT_EQ(listed, layers ? 206 : 144);
    if (older) {
        EXPECT_TRUE(seen.count("sprite_save_strip"));
    }
    EXPECT_EQ(graphics.size(), kGraphicsRows.size());
    EXPECT_GE(resource.size(), layers ? 165u : 141u);

    // The printed names run in the tables' order, each family in one piece.
    for (const std::vector<std::string>* family : {&graphics, &resource}) {
        const std::vector<std::string> slice = SliceFrom(printed, family->front(), family->size());
        EXPECT_EQ(slice, *family) << FirstDifference(slice, *family);
    }
    // Each slice is whole: the names around it are another family's.
    for (const std::vector<std::string>* family : {&graphics, &resource}) {
        const auto at = std::find(printed.begin(), printed.end(), family->front());
        ASSERT_NE(at, printed.end());
        const std::set<std::string> names(family->begin(), family->end());
        if (at != printed.begin()) {
            EXPECT_FALSE(names.count(*(at - 1))) << *(at - 1);
        }
        const auto after = at + static_cast<std::ptrdiff_t>(family->size());
        if (after < printed.end()) {
            EXPECT_FALSE(names.count(*after)) << *after;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BuiltinNamesGameTest,
                         ::testing::Values(NamesMode{true, false, "Layers"}, NamesMode{false, false, "Legacy"},
                                           NamesMode{false, true, "OlderHeader"}),
                         [](const ::testing::TestParamInfo<NamesMode>& i) { return i.param.name; });

}  // namespace
