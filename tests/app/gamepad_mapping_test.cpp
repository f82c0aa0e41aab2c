/*
 * Tests gamepad mapping text from single field values up to a corpus of 2258 rows. The small tests
 * parse hand-written lines, inspect the resulting controls and write them back; the database tests
 * load rows from text, files and the environment and look them up by GUID. The corpus tests then
 * check that each row survives a write and a second parse, and that its bindings match what SDL
 * makes of the same row on a virtual joystick. The mapping database is global, so tests that fill
 * it free it again.
 */
#include "app/gamepad_mapping.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/input_files.h"
#include "input_test_support.h"
#include "support/corpus.h"

namespace {

using input_test::CaptureDebug;

// Releases a mapping through GamepadMapping_DeleteIfOwned instead of plain delete, also when a
// failed ASSERT leaves the test early. unique_ptr does not call its deleter for null, so a refused
// line needs no special care.
struct MappingDeleter {
    void operator()(GamepadMapping* m) const { GamepadMapping_DeleteIfOwned(m); }
};
using MappingPtr = std::unique_ptr<GamepadMapping, MappingDeleter>;

MappingPtr Parse(const std::string& text) { return MappingPtr(GamepadMapping_Parse(text.c_str())); }

// Gives the position of a control in kGamepadControlNames, matching case exactly, or -1 for an
// unknown name. Tests use the result directly as an index into controls, so the names they pass
// must exist.
int Index(const char* name) {
    for (int i = 0; i < kGamepadControlCount; ++i)
        if (std::string(kGamepadControlNames[i]) == name) return i;
    return -1;
}

// Equal on GUID, name, platform and each control's kind, index and hat mask.
std::string Difference(const GamepadMapping& a, const GamepadMapping& b) {
    if (a.guid != b.guid) return "guid";
    if (a.name != b.name) return "name";
    if (a.platform != b.platform) return "platform";
    // Modifiers are left out on purpose: Gamepad_MappingToString drops them, so a mapping that was
    // written and parsed again would otherwise differ.
    for (int i = 0; i < kGamepadControlCount; ++i) {
        const GamepadControl &x = a.controls[i], &y = b.controls[i];
        if (x.kind != y.kind || x.index != y.index || x.hatMask != y.hatMask) return kGamepadControlNames[i];
    }
    return {};
}

TEST(GamepadMappingParse, ControlValues) {
    struct Case {
        const char* value;
        int kind, index, mask, modifiers;
    };
    // The modifiers column adds 1 for '+', 2 for '-' and 4 for '~', so "-a0~" expects 2 + 4 = 6.
    // "a12~" expects 0, because the '~' does not count after that two-digit index. The mask is -1
    // unless the value is a hat.
    const Case cases[] = {
        {"b3", kControlButton, 3, -1, 0},   {"a2", kControlAxis, 2, -1, 0},  {"+a3", kControlAxis, 3, -1, 1},
        {"-h1.4", kControlHat, 1, 4, 2},    {"h0.8", kControlHat, 0, 8, 0},  {"a2~", kControlAxis, 2, -1, 4},
        {"a12~", kControlAxis, 12, -1, 0},  {"-a0~", kControlAxis, 0, -1, 6}, {"b15", kControlButton, 15, -1, 0},
    };
    for (const Case& c : cases) {
        MappingPtr m = Parse(std::string("0300abcd,Pad,x:") + c.value + ",");
        ASSERT_TRUE(m) << c.value;
        const GamepadControl& x = m->controls[Index("x")];
        EXPECT_EQ(x.kind, c.kind) << c.value;
        EXPECT_EQ(x.index, c.index) << c.value;
        EXPECT_EQ(x.hatMask, c.mask) << c.value;
        EXPECT_EQ(x.modifiers, c.modifiers) << c.value;
    }
}

TEST(GamepadMappingParse, FieldRules) {
    CaptureDebug log;
    // A line needs two commas, closing the GUID and the name. "x,y" has one and gives null, while
    // "abc,Pad," below is a valid mapping with no controls.
    EXPECT_FALSE(Parse("x,y"));
    EXPECT_FALSE(Parse("no commas"));
    EXPECT_FALSE(GamepadMapping_Parse(nullptr));

    MappingPtr m = Parse("abc,Pad,");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->guid, "abc");
    EXPECT_EQ(m->name, "Pad");
    EXPECT_EQ(m->platform, kRunningPlatform);
    for (const GamepadControl& c : m->controls) EXPECT_EQ(c.kind, kControlNone);

    // Keys ignore case; unknown keys and empty values are skipped; a later field wins; a
    // field without ':' ends the mapping.
    m = Parse("g,N,A:b1,paddle1:b9,b:,x:b2,x:b4,platform:Mac OS X,stop,y:b3,");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->controls[Index("a")].index, 1);
    EXPECT_EQ(m->controls[Index("b")].kind, kControlNone);
    EXPECT_EQ(m->controls[Index("x")].index, 4);
    // "stop" has no ':' and comes before y, so y is never reached; the platform field stands ahead
    // of it and still counts.
    EXPECT_EQ(m->controls[Index("y")].kind, kControlNone);
    EXPECT_EQ(m->platform, kPlatformMacOSX);

    // A value with an unknown letter is logged and leaves the control unmapped.
    m = Parse("g,N,a:c4,b:b1,");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->controls[Index("a")].kind, kControlNone);
    EXPECT_EQ(m->controls[Index("b")].index, 1);
    EXPECT_NE(log.Text().find("Unable to parse gamepad mapping value - c4"), std::string::npos);
}

TEST(GamepadMappingParse, PlatformNames) {
    struct Case {
        const char* value;
        int platform;
        const char* written;
    };
    // Names match without regard to case, and the writer uses its own spelling: "LINUX" becomes 6
    // and is written as "linux". "iOS" gives 0, the same as Windows, and so comes back as
    // "Windows".
    const Case cases[] = {{"Windows", 0, "Windows"}, {"mac os x", 1, "Mac OS X"}, {"LINUX", 6, "linux"},
                          {"Android", 4, "android"}, {"iOS", 0, "Windows"}};
    for (const Case& c : cases) {
        MappingPtr m = Parse(std::string("g,N,platform:") + c.value + ",");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->platform, c.platform) << c.value;
        EXPECT_EQ(Gamepad_MappingToString(m.get()), std::string("g,N,platform:") + c.written + ",") << c.value;
    }
}

TEST(GamepadMappingWrite, OrderAndDroppedModifiers) {
    MappingPtr m = Parse("abc,Pad,back:b6,dpup:-h0.1,leftx:+a0~,a:b0,unknown:b9,platform:linux,");
    ASSERT_TRUE(m);
    // Fields come out in control order after the platform, not in the order read: back was first
    // in the input and ends up last. The '-', '+' and '~' marks are gone, and so is the unknown
    // key.
    EXPECT_EQ(Gamepad_MappingToString(m.get()), "abc,Pad,platform:linux,a:b0,dpup:h0.1,leftx:a0,back:b6,");
    // No platform was given, so the mapping carries kRunningPlatform; the expected text holds only
    // when that is Linux.
    EXPECT_EQ(Gamepad_MappingToString(Parse("abc,Pad,").get()), "abc,Pad,platform:linux,");
}

TEST(GamepadMappingDatabase, LinesLaterWinsAndFind) {
    CaptureDebug log;
    const std::string text =
        "# comment\r\n"
        "0300000011110000222200000000000,Short,a:b0,platform:linux,\r\n\r\n"
        "03000000111100002222000000000000,First,a:b1,platform:linux,\n"
        "03000000111100002222000000000000,Second,a:b2,platform:Linux,\n"
        "03000000111100002222000000000000,Other platform,a:b3,platform:Windows,\n"
        "only,one comma\n";
    // Short, First, Second and Other platform make four. The row with a GUID of only 31 digits
    // still counts, while the comment, the blank line and the row with one comma do not.
    EXPECT_EQ(GamepadMapping_ParseText(text.data(), text.size()), 4);
    EXPECT_NE(log.Text().find("Unable to parse mapping string - only,one comma\n"), std::string::npos);
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x11, 0x11, 0, 0, 0x22, 0x22, 0, 0, 0, 0, 0, 0};
    GamepadMapping* found = GamepadMapping_Find(guid);
    ASSERT_NE(found, nullptr);
    // First and Second share GUID and platform, so the later one wins. Other platform comes later
    // still but is for Windows, so it must not be found here.
    EXPECT_EQ(found->name, "Second");
    EXPECT_TRUE(found->inDatabase);
    const uint8_t other[16] = {1};
    EXPECT_EQ(GamepadMapping_Find(other), nullptr);
    // The database outlives the test; rows left in it would upset the counts and lookups of later
    // tests.
    GamepadMapping_FreeDatabase();
    EXPECT_EQ(GamepadMapping_First(), nullptr);
}

TEST(GamepadMappingDatabase, BuiltinTableRows) {
    const char* table = GamepadMapping_BuiltinTable();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(table).rfind("# Windows - DINPUT\n", 0), 0u);
    std::istringstream lines(table);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        ++rows;
        EXPECT_EQ(line.back(), ',') << line;
        // Two hex digits stand for one GUID byte, so characters 20 to 31 are the last six of its
        // 16 bytes: 50 49 44 56 49 44.
        EXPECT_EQ(line.substr(20, 12), "504944564944") << line;  // "PIDVID"
        MappingPtr m = Parse(line);
        ASSERT_TRUE(m) << line;
        EXPECT_EQ(m->platform, kPlatformWindows) << line;
    }
    EXPECT_EQ(rows, 3);
}

// Gives each test its own save and game folders under the temporary directory and points the input
// file lookup at them. The process id in the name keeps test processes running at the same time
// apart.
class MappingFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("pw_mapping_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "save");
        std::filesystem::create_directories(root / "game");
        InputFiles_SetFolders((root / "save").c_str(), (root / "game").c_str());
    }
    void TearDown() override {
        GamepadMapping_FreeDatabase();
        InputFiles_SetFolders(nullptr, nullptr);
        // The variable belongs to the whole process, so it would add a row to any later database
        // load.
        unsetenv("SDL_GAMECONTROLLERCONFIG");
        std::filesystem::remove_all(root);
    }
    void Write(const char* folder, const std::string& text) {
        // The unnamed stream closes at the end of the statement, so the text is on disk before a
        // test loads it.
        std::ofstream(root / folder / "gamecontrollerdb.txt") << text;
    }
    std::filesystem::path root;
};

TEST_F(MappingFilesTest, SaveAreaComesBeforeTheGameFolder) {
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x55, 0x55};
    const std::string g = GamepadMapping_GuidText(guid);
    Write("game", g + ",From game,a:b1,platform:linux,\n");
    EXPECT_EQ(GamepadMapping_LoadFile("gamecontrollerdb.txt"), 1);
    EXPECT_EQ(GamepadMapping_Find(guid)->name, "From game");
    // Without this the game folder's row would stay in the database beside the rows loaded next.
    GamepadMapping_FreeDatabase();
    Write("save", g + ",From save,a:b1,platform:linux,\n" + g + ",Also save,a:b1,platform:linux,\n");
    // Two rows, not three: the file in the save folder replaces the one in the game folder, and
    // the two are not merged.
    EXPECT_EQ(GamepadMapping_LoadFile("gamecontrollerdb.txt"), 2);
    EXPECT_EQ(GamepadMapping_Find(guid)->name, "Also save");
    EXPECT_EQ(GamepadMapping_LoadFile("missing.txt"), 0);
    EXPECT_EQ(GamepadMapping_LoadFile("../escape.txt"), 0);
}

TEST_F(MappingFilesTest, LoadOrderTableFileThenEnvironment) {
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x66, 0x66};
    const std::string g = GamepadMapping_GuidText(guid);
    Write("game", g + ",File,a:b1,platform:linux,\n");
    setenv("SDL_GAMECONTROLLERCONFIG", (g + ",Environment,a:b2,platform:linux,").c_str(), 1);
    GamepadMapping_LoadDatabase();
    int count = 0;
    for (GamepadMapping* m = GamepadMapping_First(); m; m = m->next) ++count;
    // Three built-in rows, one from the file and one from the environment.
    EXPECT_EQ(count, 3 + 1 + 1);
    // The list starts with the row loaded last, which shows that the environment is read after the
    // table and the file.
    EXPECT_EQ(GamepadMapping_First()->name, "Environment");
    EXPECT_EQ(GamepadMapping_Find(guid)->controls[0].index, 2);
}

// --- the real-world corpus ---

std::vector<std::string> CorpusRows() {
    std::vector<std::string> rows;
    // If the file cannot be opened the loop reads nothing, and the callers' check of the row count
    // reports it.
    std::ifstream in(pwtest::CorpusPath("gamepad/gamecontrollerdb.txt"));
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF line end; without removing it, a blank line would
        // count as a row.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        rows.push_back(line);
    }
    return rows;
}

TEST(GamepadMappingCorpus, EveryRowParsesAndSurvivesWriteAndParse) {
    const std::vector<std::string> rows = CorpusRows();
    ASSERT_EQ(rows.size(), 2258u) << "PW_CORPUS_DIR must name tests/corpus";
    CaptureDebug log;
    int linux = 0;
    for (const std::string& row : rows) {
        MappingPtr first = Parse(row);
        ASSERT_TRUE(first) << row;
        std::string written = Gamepad_MappingToString(first.get());
        MappingPtr second = Parse(written);
        ASSERT_TRUE(second) << written;
        EXPECT_EQ(Difference(*first, *second), "") << row;
        // Writing the second mapping must give the same text, so one pass through the writer
        // already reaches a stable form.
        EXPECT_EQ(Gamepad_MappingToString(second.get()), written);
        linux += first->platform == kPlatformLinux;
    }
    EXPECT_EQ(linux, 734);
    EXPECT_EQ(log.Text(), "");

    std::string whole;
    for (const std::string& row : rows) whole += row + "\r\n";
    EXPECT_EQ(GamepadMapping_ParseText(whole.data(), whole.size()), 2258);
    GamepadMapping_FreeDatabase();
}

// SDL's own reading of each row, on a virtual joystick that takes the row's bindings under
// its own GUID. The grammars differ by design in one place the corpus uses: SDL accepts
// half-axis outputs ("+leftx:b1", "-righty:b3"), which bind half of a stick to a button or a
// hat; the engine has no such keys and ignores those fields, so the stick stays as the row's
// plain field sets it (or unmapped). These are the rows and controls where that shows,
// each as GUID, platform name and control.
const char* const kHalfAxisRows[] = {
#include "gamepad_mapping_sdl_differences.inc"
};

// An SDL binding expressed in the engine's control kinds, so that it can be compared with a
// GamepadControl; -1 marks a part that does not apply.
struct SdlBinding {
    int kind, index, mask;
};

// The value is a union, so bindType decides which member may be read.
SdlBinding ToOurs(const SDL_GameControllerButtonBind& b) {
    switch (b.bindType) {
        case SDL_CONTROLLER_BINDTYPE_BUTTON: return {kControlButton, b.value.button, -1};
        case SDL_CONTROLLER_BINDTYPE_AXIS: return {kControlAxis, b.value.axis, -1};
        case SDL_CONTROLLER_BINDTYPE_HAT: return {kControlHat, b.value.hat.hat, b.value.hat.hat_mask};
        default: return {kControlNone, -1, -1};
    }
}

// Looks up SDL's binding for an engine control number. Numbers 6, 7 and 16 to 19 are axes and are
// answered from kAxes first; their INVALID entries in kButtons only keep the later ones in place,
// so that 20 is still BACK. A new engine control needs an entry here, since kButtons is indexed
// without a range check.
SdlBinding SdlBindingFor(SDL_GameController* pad, int control) {
    static const SDL_GameControllerButton kButtons[] = {
        SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,           SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y,          SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_INVALID,    SDL_CONTROLLER_BUTTON_INVALID,     SDL_CONTROLLER_BUTTON_GUIDE,
        SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,   SDL_CONTROLLER_BUTTON_RIGHTSTICK,
        SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_DOWN,   SDL_CONTROLLER_BUTTON_DPAD_LEFT,
        SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_INVALID,     SDL_CONTROLLER_BUTTON_INVALID,
        SDL_CONTROLLER_BUTTON_INVALID,    SDL_CONTROLLER_BUTTON_INVALID,     SDL_CONTROLLER_BUTTON_BACK,
    };
    static const std::map<int, SDL_GameControllerAxis> kAxes = {
        {6, SDL_CONTROLLER_AXIS_TRIGGERLEFT}, {7, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}, {16, SDL_CONTROLLER_AXIS_LEFTX},
        {17, SDL_CONTROLLER_AXIS_LEFTY},      {18, SDL_CONTROLLER_AXIS_RIGHTX},      {19, SDL_CONTROLLER_AXIS_RIGHTY},
    };
    auto axis = kAxes.find(control);
    if (axis != kAxes.end()) return ToOurs(SDL_GameControllerGetBindForAxis(pad, axis->second));
    return ToOurs(SDL_GameControllerGetBindForButton(pad, kButtons[control]));
}

std::string PlatformField(const std::string& row) {
    // The searched text is 10 characters long. With it at 40 and the next comma at 55, the value
    // starts at 50 and has 55 - 40 - 10 = 5 characters, as in "Linux".
    size_t at = row.find(",platform:");
    if (at == std::string::npos) return "";
    size_t end = row.find(',', at + 10);
    return row.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
}

TEST(GamepadMappingCorpus, BindingsAgreeWithSdlWhereTheGrammarsCoincide) {
    const std::vector<std::string> rows = CorpusRows();
    ASSERT_EQ(rows.size(), 2258u);
    input_test::SdlSession sdl;
    ASSERT_TRUE(sdl.ok) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 32;
    desc.nbuttons = 64;
    desc.nhats = 8;
    desc.vendor_id = 0x7777;
    desc.product_id = 0x0001;
    desc.name = "corpus";
    int device = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device, 0) << SDL_GetError();
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device), guid, sizeof guid);

    std::multiset<std::string> differing;
    int refused = 0, compared = 0;
    CaptureDebug log;
    for (const std::string& row : rows) {
        MappingPtr ours = Parse(row);
        ASSERT_TRUE(ours);
        // Swaps the row's GUID for the virtual device's and keeps everything from the first comma
        // on, so one device can take each row in turn.
        std::string moved = std::string(guid) + row.substr(row.find(','));
        // SDL returns 1 for a new mapping and 0 for an updated one, so with the GUID reused only a
        // negative result means refusal.
        SDL_GameController* pad = SDL_GameControllerAddMapping(moved.c_str()) < 0 ? nullptr : SDL_GameControllerOpen(device);
        if (!pad) {
            ADD_FAILURE() << "SDL refused " << row << ": " << SDL_GetError();
            ++refused;
            continue;
        }
        for (int c = 0; c < kGamepadControlCount; ++c) {
            SdlBinding theirs = SdlBindingFor(pad, c);
            const GamepadControl& mine = ours->controls[c];
            // The index does not matter when both sides are unbound, and the mask matters only for
            // hats.
            bool same = theirs.kind == mine.kind && (mine.kind == kControlNone || theirs.index == mine.index) &&
                        (mine.kind != kControlHat || theirs.mask == mine.hatMask);
            ++compared;
            if (!same) differing.insert(ours->guid + " " + PlatformField(row) + " " + kGamepadControlNames[c]);
        }
        // While a reference remains, SDL hands back the controller already open instead of opening
        // it afresh for the next row.
        SDL_GameControllerClose(pad);
    }
    SDL_JoystickDetachVirtual(device);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    EXPECT_EQ(refused, 0);
    EXPECT_EQ(compared, 2258 * kGamepadControlCount);
    // A multiset also compares how often an entry occurs, as several rows may give the same GUID,
    // platform and control.
    std::multiset<std::string> expected(std::begin(kHalfAxisRows), std::end(kHalfAxisRows));
    EXPECT_EQ(differing, expected);
    if (differing != expected) {
        // Prints the entries as quoted strings with commas, the form an included array list takes.
        for (const std::string& d : differing) std::printf("    \"%s\",\n", d.c_str());
    }
    // Each listed control is a stick whose row carries a half-axis field for it.
    for (const char* entry : kHalfAxisRows) {
        // Platform names such as "Mac OS X" contain spaces, so the control is whatever follows the
        // last one. An unknown name gives -1 and fails the lower bound below.
        std::string control = std::string(entry).substr(std::string(entry).rfind(' ') + 1);
        EXPECT_GE(Index(control.c_str()), kControlFirstAxis) << entry;
        EXPECT_LT(Index(control.c_str()), kControlFirstAxis + 4) << entry;
    }
}

}  // namespace
