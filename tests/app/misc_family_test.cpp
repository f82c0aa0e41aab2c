// The miscellaneous family: its 91 rows in the family's order with their argument counts,
// the rows the world, graphics and shell provide, registration under the store-build and
// layer-mode flags, and the shell's rows (game speed, extension options, debug_event).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/frame_timer.h"
#include "app/misc_builtins.h"
#include "core/console.h"
#include "core/switches.h"
#include "platform/platform.h"
#include "script/builtins_misc.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "support/builtin_call.h"

namespace {

// One expected row: the registered name and the argument count the registry must report for it. A
// count of -1 is compared like the rest, with no special handling in the test.
struct Row {
    const char* name;
    int argc;
};

// The order is part of the check: entry i must match row i of the engine's table, and the indexes
// handed out on registration must rise in the same order. A new row goes in at its place here and
// changes the four totals in the flag cases below.
const Row kFamily[] = {
    {"event_inherited", 0}, {"event_perform", 2}, {"event_perform_async", 2}, {"event_user", 1},
    {"event_perform_object", 3}, {"external_define", -1}, {"external_call", -1}, {"external_free", 1},
    {"window_handle", 0}, {"window_device", 0}, {"show_debug_message", 1}, {"show_debug_overlay", 1},
    {"debug_event", 1}, {"debug_get_callstack", 0}, {"gif_add_surface", 3}, {"gif_save", 2},
    {"gif_save_buffer", 1}, {"gif_open", -1}, {"alarm_set", 2}, {"alarm_get", 1},
    {"variable_global_exists", 1}, {"variable_global_get", 1}, {"variable_global_set", 2},
    {"variable_instance_exists", 2}, {"variable_instance_get", 2}, {"variable_instance_set", 3},
    {"variable_instance_get_names", 1}, {"variable_instance_names_count", 1}, {"variable_struct_exists", 2},
    {"variable_struct_get", 2}, {"variable_struct_set", 3}, {"variable_struct_set_pre", 3},
    {"variable_struct_set_post", 3}, {"variable_struct_get_names", 1}, {"variable_struct_names_count", 1},
    {"variable_struct_remove", 2}, {"gc_collect", 0}, {"gc_enable", 1}, {"gc_is_enabled", 0}, {"gc_get_stats", 0},
    {"gc_target_frame_time", 1}, {"gc_get_target_frame_time", 1}, {"clipboard_has_text", 0},
    {"clipboard_set_text", 1}, {"clipboard_get_text", 0}, {"date_current_datetime", 0},
    {"date_create_datetime", 6}, {"date_valid_datetime", 6}, {"date_inc_year", 2}, {"date_inc_month", 2},
    {"date_inc_week", 2}, {"date_inc_day", 2}, {"date_inc_hour", 2}, {"date_inc_minute", 2},
    {"date_inc_second", 2}, {"date_get_year", 1}, {"date_get_month", 1}, {"date_get_day", 1},
    {"date_get_hour", 1}, {"date_get_minute", 1}, {"date_get_second", 1}, {"date_get_weekday", 1},
    {"date_get_week", 1}, {"date_get_day_of_year", 1}, {"date_get_hour_of_year", 1},
    {"date_get_minute_of_year", 1}, {"date_get_second_of_year", 1}, {"date_year_span", 2},
    {"date_month_span", 2}, {"date_week_span", 2}, {"date_day_span", 2}, {"date_hour_span", 2},
    {"date_minute_span", 2}, {"date_second_span", 2}, {"date_compare_datetime", 2}, {"date_compare_date", 2},
    {"date_compare_time", 2}, {"date_date_of", 1}, {"date_time_of", 1}, {"date_datetime_string", 1},
    {"date_date_string", 1}, {"date_time_string", 1}, {"date_days_in_month", 1}, {"date_days_in_year", 1},
    {"date_leap_year", 1}, {"date_is_today", 1}, {"date_set_timezone", 1}, {"date_get_timezone", 0},
    {"game_set_speed", 2}, {"game_get_speed", 2}, {"extension_get_string", 2},
};

// The three rows that drop out when the steam flag is set. They share no name with kLayersOnly, so
// the two reductions simply add up: 91 - 3 - 10 = 78.
const std::set<std::string> kStoreOff = {"external_define", "external_call", "external_free"};
// Ten rows, four for GIFs and six for the collector, that are registered only while g_LayersMode
// is set: 91 - 10 = 81.
const std::set<std::string> kLayersOnly = {"gif_add_surface", "gif_save", "gif_save_buffer", "gif_open",
                                           "gc_collect", "gc_enable", "gc_is_enabled", "gc_get_stats",
                                           "gc_target_frame_time", "gc_get_target_frame_time"};
// Rows other work fills: none left (the native extensions fill the external_* rows).
const std::set<std::string> kNotYetBuilt = {};
// Rows that only the libraries above the script engine fill.
const std::set<std::string> kProvidedAbove = {
    "event_inherited", "event_perform", "event_user", "event_perform_object", "debug_event", "gif_add_surface",
    "gif_save", "gif_save_buffer", "gif_open", "game_set_speed", "game_get_speed", "extension_get_string",
    "window_handle", "window_device", "clipboard_has_text", "clipboard_set_text", "clipboard_get_text",
    "external_define", "external_call", "external_free"};

// One combination of the two global switches, with the number of rows that registration must give
// under it.
struct Flags {
    bool steam, layers;
    int expected;  // with every row built: 91, 81 without layer mode, 3 fewer for a store build
};

// The test writes global switches and refills the global function registry, so the fixture puts
// both back for the tests that run after it in the same process.
class MiscFamilyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_steam = g_CommandLine.steam;
        m_layers = g_LayersMode;
    }
    // Runs even when an ASSERT ended the test early, so the switches return to their saved values
    // and the registry is left empty on each path.
    void TearDown() override {
        g_CommandLine.steam = m_steam;
        g_LayersMode = m_layers;
        Code_Function_Free();
    }

private:
    bool m_steam = false, m_layers = false;
};

TEST_F(MiscFamilyTest, TheTableListsTheFamilyInOrderAndRegistersByTheFlags) {
    // An ASSERT, because the loops below run to kMiscBuiltinRows and index kFamily with it; a
    // shorter table would be read past its end.
    ASSERT_EQ(sizeof kFamily / sizeof kFamily[0], static_cast<size_t>(kMiscBuiltinRows));
    // Another test in this process may already have filled the provided rows. Clearing them makes
    // the check for empty callbacks independent of test order.
    Misc_ClearProvidedBuiltins();
    for (int i = 0; i < kMiscBuiltinRows; ++i) {
        EXPECT_STREQ(Misc_RowName(i), kFamily[i].name) << "row " << i;
        EXPECT_EQ(Misc_RowArgc(i), kFamily[i].argc) << kFamily[i].name;
        const bool empty = Misc_RowCallback(i) == nullptr;
        // The sum is taken before the comparison with 1, so a row must be empty exactly when one
        // of the three groups claims it. "alarm_get" gives 0 + 0 + 0 and needs a callback;
        // "variable_global_get" gives 0 + 0 + 1 and must be empty. A name listed in two groups
        // would give 2 and fail if its row is empty.
        EXPECT_EQ(empty, kProvidedAbove.count(kFamily[i].name) + kNotYetBuilt.count(kFamily[i].name) +
                                 (std::string(kFamily[i].name).rfind("variable_", 0) == 0) ==
                             1)
            << kFamily[i].name;
    }
    EXPECT_FALSE(Misc_ProvideBuiltin("alarm_get", nullptr));   // has its own routine
    EXPECT_FALSE(Misc_ProvideBuiltin("draw_sprite", nullptr));  // not the family's
    // Has to follow the loop above, which looks at the rows while they are still empty. From here
    // on each row outside kNotYetBuilt needs a callback, the variable_ rows included.
    MiscBuiltins_Provide();
    for (int i = 0; i < kMiscBuiltinRows; ++i)
        EXPECT_EQ(Misc_RowCallback(i) == nullptr, kNotYetBuilt.count(kFamily[i].name) == 1) << kFamily[i].name;

    // Plain with layers keeps 91 rows; without layers 91 - 10 = 81; a store build with layers 91 -
    // 3 = 88; a store build without layers loses both groups and keeps 78.
    const Flags cases[] = {{false, true, 91}, {false, false, 81}, {true, true, 88}, {true, false, 78}};
    for (const Flags& f : cases) {
        SCOPED_TRACE(std::string(f.steam ? "store build" : "plain") + (f.layers ? ", layer mode" : ""));
        g_CommandLine.steam = f.steam;
        g_LayersMode = f.layers;
        // Empties the registry between combinations, so the indexes and the final count belong to
        // this one alone. The flags are already set, since registration is what reads them.
        Code_Function_Free();
        InitMiscFunctions();
        // Starting at -1 lets a first row with index 0 pass the strictly-greater check.
        int previous = -1, registered = 0, unbuilt = 0;
        for (const Row& row : kFamily) {
            // A row can be ruled out by either flag. With steam set and layers off,
            // "external_call" fails the first half, "gif_open" the second, and "alarm_get" passes
            // both.
            const bool applies = !(f.steam && kStoreOff.count(row.name)) && (f.layers || !kLayersOnly.count(row.name));
            int index = -1;
            const bool found = Code_Function_Find(row.name, &index);
            // An unbuilt row counts towards the expected total but must be absent from the
            // registry, which is why the two counters are added only at the end.
            if (applies && kNotYetBuilt.count(row.name)) {
                ++unbuilt;
                EXPECT_FALSE(found) << row.name << ": an empty row is not registered";
                continue;
            }
            // Checks both directions: a row that applies must be found, and one ruled out by a
            // flag must not be.
            EXPECT_EQ(found, applies) << row.name;
            if (!found) continue;
            ++registered;
            EXPECT_GT(index, previous) << row.name << " out of the family's order";
            previous = index;
            EXPECT_EQ(Code_Function_GetArgCount(index), row.argc) << row.name;
        }
        EXPECT_EQ(registered + unbuilt, f.expected);
        EXPECT_EQ(Code_Function_Count(), registered);  // nothing else, nothing twice
    }
}

// ---- the shell's rows ---------------------------------------------------------------------------

struct CaptureConsole : tagIConsole {
    // Grows with each Output call, so a test reads everything printed since the console was
    // created as one string.
    std::string text;
    // Formats as printf does. One message is cut after 4095 characters, but several calls in a row
    // may add up to more.
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
};

// Runs single rows directly through their callbacks. Results and text arguments are collected in
// m_kept and released together after the test.
class ShellMiscRowsTest : public ::testing::Test {
protected:
    void SetUp() override { MiscBuiltins_Provide(); }
    // Releases the values the tests collected and gives the global frame timer the rate it had
    // before the test.
    void TearDown() override {
        for (RValue& v : m_kept) RValue_Free(&v);
        g_FrameTimer.SetFPS(m_rate);
    }
    // Runs the row and returns its result. A copy stays in m_kept and is freed in TearDown, so a
    // test must not free what it gets. A row that raises an error passes it on, for ErrorOf to
    // catch.
    RValue Call(const char* name, std::vector<RValue> args) {
        RValue result;
        RValue_SetUndefined(&result);
        try {
            EXPECT_TRUE(pwtest::CallMiscRow(name, result, static_cast<int>(args.size()), args.data())) << name;
        } catch (...) {
            RValue_Free(&result);  // the machine frees a failed call's result slot; so does the test
            throw;
        }
        // Reached only when the call succeeded. The failure path has freed the slot already, so
        // keeping it there as well would free it twice.
        m_kept.push_back(result);
        return result;
    }
    static RValue Real(double d) {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    }
    // Registers the string in m_kept, which keeps it alive through the call it is passed to and
    // leaves its release to TearDown.
    RValue Text(const char* s) {
        RValue v;
        RValue_SetUndefined(&v);
        RValue_SetString(&v, s);
        m_kept.push_back(v);
        return v;
    }
    // Gives the message of a script error, or an empty string when none was raised, so a missing
    // error shows up as a mismatch with the expected text. Other exception types pass through.
    static std::string ErrorOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const TWPWLException& e) {
            return e.message;
        }
        return "";
    }
    std::vector<RValue> m_kept;
    // Read while the fixture is being constructed, before a test body can change the speed.
    double m_rate = g_FrameTimer.GetTargetRate();
};

TEST_F(ShellMiscRowsTest, GameSpeedInFramesAndMicroseconds) {
    struct Case {
        double value;
        int type;
        double fps, micros;
    } cases[] = {{60, 0, 60, 1000000.0 / 60}, {20000, 1, 50, 20000}, {0, 0, 0, 0}, {30, 0, 30, 1000000.0 / 30}};
    // Sets the speed in one unit and reads it back in both. Type 0 is frames per second and type 1
    // microseconds per frame: 20000 of type 1 gives 1000000 / 20000 = 50 frames. A speed of 0
    // reads as 0 in both units.
    for (const Case& c : cases) {
        Call("game_set_speed", {Real(c.value), Real(c.type)});
        EXPECT_DOUBLE_EQ(Call("game_get_speed", {Real(0)}).val, c.fps) << c.value << "/" << c.type;
        EXPECT_DOUBLE_EQ(Call("game_get_speed", {Real(1)}).val, c.micros) << c.value << "/" << c.type;
    }
    // The last case above left 30 frames per second, and both later checks for 30 depend on that
    // entry staying last.
    Call("game_set_speed", {Real(45), Real(7)});  // another type: nothing
    EXPECT_DOUBLE_EQ(Call("game_get_speed", {Real(0)}).val, 30);
    // The negative speed must be refused before the timer is touched; the read that follows shows
    // the rate is still 30.
    EXPECT_EQ(ErrorOf([&] { Call("game_set_speed", {Real(-1), Real(0)}); }),
              "game_set_speed() - game time can't run backwards");
    EXPECT_DOUBLE_EQ(Call("game_get_speed", {Real(0)}).val, 30);
}

TEST_F(ShellMiscRowsTest, ExtensionOptionsNeedTwoArgumentsAndAListedExtension) {
    EXPECT_EQ(ErrorOf([&] { Call("extension_get_string", {Text("ext")}); }),
              "extension_get_string() - should be passed two parameters");
    // Two arguments get past the count check, so this call fails at the lookup of the extension,
    // with its own message.
    EXPECT_EQ(ErrorOf([&] { Call("extension_get_string", {Text("NoSuchExtension"), Text("key")}); }),
              "extension_get_string() - Extension not found, extension name not listed with options");
}

TEST_F(ShellMiscRowsTest, DebugEventKeywordsAndTheResourceReport) {
    CaptureConsole console;
    // The replacement is a local object, so the global pointer has to go back before the function
    // returns. It is restored ahead of the first ASSERT, which could leave the test early.
    tagIConsole* saved = g_ErrorConsole;
    g_ErrorConsole = &console;
    // The text after the keyword shows that a match on the beginning is enough.
    RValue report = Call("debug_event", {Text("ResourceCounts and more")});
    g_ErrorConsole = saved;
    ASSERT_EQ(RValue_Kind(&report), VALUE_OBJECT);
    // Searching backwards from position 0 makes this a starts-with test: the heading and the list
    // count must come first.
    EXPECT_EQ(console.text.rfind("Resource Counts\nDS Lists: ", 0), 0u) << console.text;
    // Most labels are checked without their figure, which depends on what is alive in the process.
    // The four audio and particle lines must read exactly 0.
    for (const char* line : {"DS Maps: ", "DS Queues: ", "DS Grids: ", "DS Priority: ", "DS Stacks: ", "MP Grids: ",
                             "Sprites: ", "Surfaces: ", "Paths: ", "Buffers: ", "Fonts: ", "Rooms: ", "Timelines: ",
                             "Audio Emitters: 0\n", "Particle Systems: 0\n", "Particle Types: 0\n",
                             "Particle Emitters: 0\n"})
        EXPECT_NE(console.text.find(line), std::string::npos) << line;
    for (const char* member : {"listCount", "listMaxIndex", "mapCount", "mapMaxIndex", "queueCount", "queueMaxIndex",
                               "gridCount", "gridMaxIndex", "priorityCount", "priorityMaxIndex", "stackCount",
                               "stackMaxIndex", "mpGridCount", "mpGridMaxIndex", "bufferCount", "bufferMaxIndex"})
        EXPECT_NE(Struct_FindMember(report.pObj, member), nullptr) << member;

    RValue dump = Call("debug_event", {Text("DumpMe")});
    ASSERT_EQ(RValue_Kind(&dump), VALUE_OBJECT);
    const RValue* used = Struct_FindMember(dump.pObj, "totalUsed");
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(RValue_Kind(used), VALUE_INT64);

    // These two are saved and put back afterwards. g_CodeIgnoreBadRefs is not: its last keyword in
    // the table leaves it false.
    const bool trace = g_CommandLine.vmTrace, thread = g_GCUseThreadRequested;
    struct Switch {
        const char* text;
        bool* flag;
        bool expected;
    } switches[] = {{"VMTraceOn", &g_CommandLine.vmTrace, true},        {"VMTraceOff", &g_CommandLine.vmTrace, false},
                    {"VMBadRefsIgnore", &g_CodeIgnoreBadRefs, true},     {"VMBadRefsCrash", &g_CodeIgnoreBadRefs, false},
                    {"MultithreadGCOff", &g_GCUseThreadRequested, false}, {"MultithreadGCOn", &g_GCUseThreadRequested, true},
                    {"BreakOnError", &g_CodeBreakOnError, true}};
    // The flag is first set to the opposite of the expected value, so a keyword that does nothing
    // fails instead of passing by luck.
    for (const Switch& s : switches) {
        *s.flag = !s.expected;
        Call("debug_event", {Text(s.text)});
        EXPECT_EQ(*s.flag, s.expected) << s.text;
    }
    g_CommandLine.vmTrace = trace;
    g_GCUseThreadRequested = thread;
    g_CodeBreakOnError = false;
    // Any other text: an empty struct, nothing switched.
    RValue other = Call("debug_event", {Text("Unknown %d")});
    ASSERT_EQ(RValue_Kind(&other), VALUE_OBJECT);
    EXPECT_EQ(other.pObj->VariableCount(), 0);
}

}  // namespace

// The clipboard rows answer through the platform layer; the handle rows give pointer values,
// never numbers, and a missing text leaves the clipboard as it was.
TEST_F(ShellMiscRowsTest, ClipboardAndWindowHandlesGoThroughThePlatform) {
    // The null platform keeps its clipboard in memory, so the test can read what the rows wrote
    // without touching the desktop's own clipboard.
    Platform_Install(Platform_CreateNull());
    NullPlatformState& state = *NullPlatform_State();
    EXPECT_EQ(Call("clipboard_has_text", {}).val, 0.0);
    RValue empty = Call("clipboard_get_text", {});
    ASSERT_EQ(RValue_Kind(&empty), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(RValue_StringText(&empty), "");

    // C3 A9 is the UTF-8 form of one accented letter. The bytes must come through unchanged in
    // both directions.
    Call("clipboard_set_text", {Text("h\xC3\xA9llo")});
    EXPECT_STREQ(state.clipboard, "h\xC3\xA9llo");
    EXPECT_EQ(Call("clipboard_has_text", {}).val, 1.0);
    RValue text = Call("clipboard_get_text", {});
    EXPECT_STREQ(RValue_StringText(&text), "h\xC3\xA9llo");

    EXPECT_EQ(Call("clipboard_set_text", {Real(5)}).val, 0.0);  // not a text: nothing changes
    EXPECT_STREQ(state.clipboard, "h\xC3\xA9llo");
    Call("clipboard_set_text", {Text("")});  // an empty text empties it
    EXPECT_EQ(Call("clipboard_has_text", {}).val, 0.0);

    RValue window = Call("window_handle", {});
    EXPECT_EQ(RValue_Kind(&window), static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(window.ptr, nullptr);  // the null twin has no window yet
    RValue device = Call("window_device", {});
    EXPECT_EQ(RValue_Kind(&device), static_cast<uint32_t>(VALUE_PTR));
    // Takes the null platform out again; the state reference above is not used past this point.
    Platform_Install(nullptr);
}
