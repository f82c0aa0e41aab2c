// The platform family: its registration (order, counts, aliases, no name twice across the
// whole start-up), the rows with behaviour of their own and the stubs.
#include "app/platform_builtins.h"
#include "audio/video_builtins.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/builtin_families.h"
#include "app/command_line.h"
#include "app/platform_stubs.h"
#include "core/console.h"
#include "core/digests.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "input_test_support.h"
#include "gfx/graphics_builtins.h"
#include "io/save_area.h"
#include "layers/layer_builtins.h"
#include "layers/view_cameras.h"
#include "platform/os_services.h"
#include "script/function_registry.h"
#include "script/js_intrinsics.h"
#include "script/runtime_error.h"
#include "script/vm_exceptions.h"

namespace {

using namespace input_test;

// Lists the registry by index, so a position in the result is the function's index and order can
// be checked by subscript. An entry without a record becomes an empty string, which keeps later
// positions right.
std::vector<std::string> RegisteredNames() {
    std::vector<std::string> names;
    for (int i = 0; i < Code_Function_Count(); ++i) {
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int argc = 0;
        Code_Function_GetInfo(i, &entry, &callback, &argc);
        names.push_back(entry ? entry->name : "");
    }
    return names;
}

// The first position of the name, or -1. In the alias check below a pair with both names absent
// compares -1 with 0, so it still fails.
int IndexOf(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

TEST(PlatformRegistration, FamilyCountsAndOrder) {
    Code_Function_Free();
    // Registers the layer and intrinsic names alone to learn their number. InitTarnwickFunctions
    // adds them as well, and the total below has to be reduced by them.
    Layer_RegisterFunctions();
    InitIntrinsicFunctions();
    const int layersAndIntrinsics = Code_Function_Count();
    // Emptied again so that the family starts at index 0, which the fixed positions below rely on.
    Code_Function_Free();

    // The engine's registration installs the video rows (as the shell's family order does).
    PlatformBuiltins_SetVideoRows(Video_RegisterFunctions);
    InitTarnwickFunctions();
    const std::vector<std::string> tarnwick = RegisteredNames();
    // 61 names and 20 aliases, the 14 video rows, 405 stubs, 5 constants.
    EXPECT_EQ(PlatformBuiltins_RowCount(), 81);
    // 81 own rows + 14 video rows + 405 stubs + 5 constants = 505. They take indexes 0 to 504, so
    // the layer and intrinsic names come after them.
    EXPECT_EQ(static_cast<int>(tarnwick.size()) - layersAndIntrinsics, 505);
    EXPECT_EQ(tarnwick.front(), "application_surface_enable");
    EXPECT_EQ(tarnwick[80], "vkx_save_input_playback");
    // The blocks follow one another without gaps: own rows 0 to 80, video 81 to 94, stubs 95 to
    // 499, constants 500 to 504. A row added to one block moves each later position.
    EXPECT_EQ(tarnwick[81], "video_open");  // the video rows follow the family's own
    EXPECT_EQ(tarnwick[94], "video_draw");
    EXPECT_EQ(tarnwick[95], "achievement_available");  // the stubs follow the rows
    EXPECT_EQ(tarnwick[500], "os_check_permission");  // after the 405 stubs
    EXPECT_EQ(tarnwick[504], "Tarnwick_GetDevice");
    // Each alias right after its name.
    for (const auto& [name, alias] : std::vector<std::pair<const char*, const char*>>{
             {"virtual_key_add", "Tarnwick_AddVirtualKey"},
             {"device_mouse_raw_y", "Tarnwick_MouseYRaw"},
             {"device_mouse_check_button_released", "Tarnwick_MouseCheckButtonReleased"},
             {"device_get_tilt_z", "Tarnwick_GetTiltZ"},
             {"os_get_config", "Tarnwick_GetConfig"},
             {"url_open_full", "Tarnwick_OpenURL_full"}})
        EXPECT_EQ(IndexOf(tarnwick, alias), IndexOf(tarnwick, name) + 1) << alias;
    int index = -1;
    // The lookup uses this exact spelling, with the space, and the stub test further down calls
    // the row by the same name.
    EXPECT_TRUE(Code_Function_Find("switch_controller_get_default joycon_assignment", &index));
    EXPECT_EQ(Code_Function_GetArgCount(index), 0);
    EXPECT_TRUE(Code_Function_Find("switch_controller_set_default_joycon_assignment", &index));
    EXPECT_TRUE(Code_Function_Find("xboxone_fire_event", &index));
    EXPECT_EQ(Code_Function_GetArgCount(index), -1);

    // The registry is not emptied here, so the next two families are measured by how much the
    // count grows.
    const int before = Code_Function_Count();
    InitWin8Functions();
    EXPECT_EQ(Code_Function_Count() - before, 54);
    const int beforePush = Code_Function_Count();
    CaptureConsole log;
    // Captures the log only while the push names are registered. The pointer goes back straight
    // away because the console is a local object.
    tagIConsole* saved = g_LogConsole;
    g_LogConsole = &log;
    InitPushFunctions();
    g_LogConsole = saved;
    EXPECT_EQ(Code_Function_Count() - beforePush, 6);
    EXPECT_EQ(log.text, "InitPushFunctions...");
    Code_Function_Free();
}

// Checks the complete start-up in one registry, where a clash between two families would show that
// their separate tests cannot see.
TEST(PlatformRegistration, TheWholeStartUpRegistersNoNameTwice) {
    Code_Function_Free();
    CaptureConsole log;
    tagIConsole* saved = g_LogConsole;
    g_LogConsole = &log;
    InitPWLFunctions();
    g_LogConsole = saved;
    const std::vector<std::string> names = RegisteredNames();
    std::set<std::string> seen;
    // Inserting into the set reports false for a name already there, so the failure message gives
    // the repeated name itself.
    for (const std::string& name : names) EXPECT_TRUE(seen.insert(name).second) << name;
    // The push names close "Shaders..", right before the platform family; Windows 8 ends it.
    const int first = IndexOf(names, "application_surface_enable");
    // Guards the subtraction below: a family that was not found gives -1, and names[first - 6]
    // would then lie outside the list.
    ASSERT_GT(first, 6);
    // The six push names fill the positions from first - 6 to first - 1, so this is the first of
    // them.
    EXPECT_EQ(names[first - 6], "push_local_notification");
    EXPECT_EQ(names.back(), "uwp_device_touchscreen_available");
    // The Windows 8 group has 54 names, so counted back from the end its first one is at size -
    // 54.
    EXPECT_EQ(names[names.size() - 54], "win8_livetile_tile_notification");
    // The progress text proves the order of the stages as well, with the push message printed
    // inside the shader stage.
    EXPECT_NE(log.text.find("Shaders..InitPushFunctions...Tarnwick..Fini\n"), std::string::npos);
    Code_Function_Free();
}

// The graphics family as the start-up registers it, every provider installed: all 254 names,
// each with a callback, 222 distinct ones.
TEST(PlatformRegistration, TheGraphicsFamilyRegistersAll254Names) {
    Code_Function_Free();
    CaptureConsole log;
    tagIConsole* saved = g_LogConsole;
    g_LogConsole = &log;
    InitPWLFunctions();
    g_LogConsole = saved;
    int count = 0;
    const GraphicsBuiltinRow* table = Graphics_BuiltinTable(&count);
    ASSERT_EQ(count, 254);
    // Gives null both for a name that is not registered and for one registered without a callback,
    // so a single check covers the two cases.
    auto callbackOf = [](const char* name) -> TRoutine {
        int index = -1;
        if (!Code_Function_Find(name, &index)) return nullptr;
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int argc = 0;
        Code_Function_GetInfo(index, &entry, &callback, &argc);
        return callback;
    };
    // Collects routines rather than names. 254 names with 222 routines means that 32 names reuse a
    // routine another name already has.
    std::set<TRoutine> distinct;
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(callbackOf(table[i].name), nullptr) << table[i].name;
        distinct.insert(callbackOf(table[i].name));
    }
    // Only the colour/color spellings and the two skeleton animation getters share a routine.
    EXPECT_EQ(distinct.size(), 222u);
    EXPECT_EQ(callbackOf("skeleton_animation_get"), callbackOf("skeleton_animation_get_ext"));
    EXPECT_EQ(callbackOf("window_set_colour"), callbackOf("window_set_color"));
    // Two unrelated window rows must differ; a common placeholder behind both would make them
    // equal.
    EXPECT_NE(callbackOf("window_set_visible"), callbackOf("window_default"));
    Code_Function_Free();
}

// Gives each test a filled registry, fake operating-system services and a temporary directory that
// serves as the save area, on top of what the input fixture prepares.
class PlatformBuiltinsTest : public InputFixture {
protected:
    // The base class goes first. The registry is then rebuilt from empty, since an earlier test
    // may have left names in it.
    void SetUp() override {
        InputFixture::SetUp();
        Code_Function_Free();
        InitTarnwickFunctions();
        InitWin8Functions();
        fake = OSServices_InstallFake();
        OS_ResetPauseEvent();
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/pw_platform_XXXXXX";
        // When the directory cannot be made the root is left empty, which TearDown takes as the
        // sign that there is nothing to remove.
        Root() = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
        // Static, so the table outlives this function while the save area uses it. The lambdas
        // capture nothing, as plain function pointers require, and look up Root() when called, so
        // one table serves each test's new directory.
        static const SaveAreaPlaces places = {[] { return Root().c_str(); }, [] { return Root().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
    }
    // The save area is detached before its directory is deleted, and the base class is torn down
    // last, in the reverse of SetUp.
    void TearDown() override {
        LoadSave_SetPlaces(nullptr);
        // Without this check a failed mkdtemp would pass an empty path to remove_all.
        if (!Root().empty()) std::filesystem::remove_all(Root());
        OSServices_Install(nullptr);
        OS_ResetPauseEvent();
        g_GUISettings = GUISettings{};
        DS_FreeAll();
        Code_Function_Free();
        InputFixture::TearDown();
    }
    // A static function around a static string, so that the captureless lambdas in SetUp can reach
    // it.
    static std::string& Root() {
        static std::string root;
        return root;
    }
    // Hands the result to the caller, who has to free it when it holds a string. Real and Text do
    // this themselves.
    RValue Call(const char* name, std::vector<Arg> args = {}) { return CallBuiltin(name, std::move(args)); }
    // Requires a real result. A wrong kind is reported under the row's name, and the test carries
    // on.
    double Real(const char* name, std::vector<Arg> args = {}) {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_REAL)) << name;
        const double d = r.val;
        RValue_Free(&r);
        return d;
    }
    // Copies the characters before freeing the result, since the pointer belongs to it. A null
    // text is returned as an empty string.
    std::string Text(const char* name, std::vector<Arg> args = {}) {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING)) << name;
        const char* t = RValue_StringText(&r);
        std::string out = t ? t : "";
        RValue_Free(&r);
        return out;
    }
    // Returns a marker when nothing was raised, so a missing error cannot be mistaken for an error
    // with an empty message.
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const TWPWLException& e) {
            return e.message;
        }
        return "(no error)";
    }
    OSServicesFake* fake = nullptr;
};

// The empty inputs show that a terminating zero is not hashed: their digests are those of zero
// bytes.
TEST_F(PlatformBuiltinsTest, DigestsAndBase64) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    } cases[] = {
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_string_utf8", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // "A" as the two bytes 41 00.
        {"md5_string_unicode", "A", "8214d1003f68a7d9b0356c0cbd7eee1a"},
        {"sha1_string_unicode", "A", "ef420abfddbda7b9ee665d85ef62e4a437554003"},
        {"base64_encode", "hello world", "aGVsbG8gd29ybGQ="},
        {"base64_encode", "", ""},
        {"base64_decode", "aGVsbG8gd29ybGQ=", "hello world"},
        {"base64_decode", "aGk*junk", "hi"},  // stops at the first character outside the alphabet
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.name, {c.input}), c.expected) << c.name << " " << c.input;
}

// Computed here from the rule (each code point little-endian, 16 bits, or 32 above 0xFFFF) with
// the engine's own MD5 over known bytes, so the conversion is what is tested.
TEST_F(PlatformBuiltinsTest, UnicodeDigestsHashCodePointsLittleEndian) {
    auto md5Of = [](const std::string& bytes) {
        MD5Context ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, bytes.data(), bytes.size());
        MD5_Final(&ctx);
        // Two digits for each of 16 bytes plus the terminator. Each snprintf also writes a zero,
        // which the next pair overwrites.
        char hex[33];
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", ctx.digest[i]);
        return std::string(hex);
    };
    // The length is given because the bytes contain a zero; building the string from the bare
    // literal would stop there.
    EXPECT_EQ(Text("md5_string_unicode", {"A"}), md5Of(std::string("A\0", 2)));
    // The two code points are U+00E9 and U+20AC, so low byte first they become E9 00 and AC 20.
    EXPECT_EQ(Text("md5_string_unicode", {"é€"}), md5Of(std::string("\xE9\x00\xAC\x20", 4)));
    // U+1F600 as 00 F6 01 00: its 32 bits, low half first, not a surrogate pair.
    EXPECT_EQ(Text("md5_string_unicode", {"\xF0\x9F\x98\x80"}), md5Of(std::string("\x00\xF6\x01\x00", 4)));
}

TEST_F(PlatformBuiltinsTest, FileDigestsReadTheSaveAreaThenTheBundle) {
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the digest row opens the file.
    std::ofstream(Root() + "data.txt") << "abc";
    EXPECT_EQ(Text("md5_file", {"data.txt"}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text("sha1_file", {"data.txt"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Longer than one 2048-byte piece.
    std::string big(5000, 'x');
    // 5000 bytes take three reads, 2048 + 2048 + 904, so both the carry from piece to piece and a
    // short last piece are covered.
    std::ofstream(Root() + "big.bin") << big;
    Code_Function_Free();
    InitTarnwickFunctions();
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    // Hashes the whole buffer in one call as the reference for the row, which reads the file piece
    // by piece.
    SHA1_Input(&ctx, big.data(), big.size());
    ASSERT_TRUE(SHA1_Result(&ctx));
    char hex[41];
    // Five 32-bit words of eight digits make 40 characters; the padding keeps leading zeros, which
    // the comparison needs.
    std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", ctx.H[0], ctx.H[1], ctx.H[2], ctx.H[3], ctx.H[4]);
    EXPECT_EQ(Text("sha1_file", {"big.bin"}), hex);
    // A file that cannot be found gives an empty text and raises no error.
    EXPECT_EQ(Text("md5_file", {"missing.txt"}), "");
}

TEST_F(PlatformBuiltinsTest, UrlOpenOpensFilesAsFileUrlsAndRefusesTheFileProtocol) {
    std::ofstream(Root() + "my page.html") << "<p>";
    // A name without a protocol is looked for in the save area first. 0 means the opener was
    // started; 1 is the answer for a refusal or a failed start.
    EXPECT_EQ(Real("url_open", {"my page.html"}), 0);
    ASSERT_EQ(fake->openedCount, 1);
    // The path becomes absolute and its space turns into %20.
    std::string expected = "file://" + Root() + "my%20page.html";
    EXPECT_EQ(fake->opened[0], expected);
    // Neither a protocol nor an existing file, so the row raises an error and opens nothing.
    EXPECT_EQ(ErrorOf([&] { Call("url_open", {"nothing.html"}); }),
              "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included "
              "file.");
    // Written in capitals to show that the protocol check ignores case.
    EXPECT_EQ(ErrorOf([&] { Call("url_open", {"FILE:/etc/passwd"}); }), "file URI protocol not support.");
    EXPECT_EQ(ErrorOf([&] { Call("url_open", {5.0}); }), "Illegal argument type");
    EXPECT_EQ(Real("url_open_ext", {"https://example.com/a//b", "_blank"}), 0);
    EXPECT_EQ(Real("url_open_full", {"mailto:x@example.com", "_blank", "opts"}), 0);
    ASSERT_EQ(fake->openedCount, 3);
    // The doubled slash inside the path is reduced to one, while the pair after "https:" stays.
    EXPECT_EQ(fake->opened[1], "https://example.com/a/b");
    EXPECT_EQ(fake->opened[2], "mailto:x@example.com");
    EXPECT_EQ(Real("url_open", {"-x:y"}), 1);  // refused: an opener would read it as an option
    // Makes the fake fail to start the opener. The row answers 1, and the count still stands at 3.
    fake->spawnError = ENOENT;
    EXPECT_EQ(Real("url_open", {"https://example.com/"}), 1);
    EXPECT_EQ(fake->openedCount, 3);
}

TEST_F(PlatformBuiltinsTest, VirtualKeysAndDeviceQueries) {
    // The arguments are left, top, width, height and key code, so the edges come out as 10 + 30 =
    // 40 and 20 + 40 = 60. The answer 1 is the handle of entry 0.
    EXPECT_EQ(Real("virtual_key_add", {10, 20, 30, 40, 65}), 1);
    VirtualKey* key = IO_GetVirtualKey(0);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->flags, 1);
    EXPECT_EQ(key->right, 40);
    EXPECT_EQ(key->bottom, 60);
    EXPECT_EQ(key->keyCode, 65);
    Call("virtual_key_show", {1});
    // Showing turns 1 into 3 and hiding turns it back into 1, so the bit worth 2 carries
    // visibility and the other one stays.
    EXPECT_EQ(key->flags, 3);
    Call("Tarnwick_HideVirtualKey", {1});
    EXPECT_EQ(key->flags, 1);
    // Handles start at 1, so 0 is refused, and so is one beyond the table.
    EXPECT_EQ(ErrorOf([&] { Call("virtual_key_hide", {0}); }), "Illegal virtual key handle");
    EXPECT_EQ(ErrorOf([&] { Call("virtual_key_show", {129}); }), "Illegal virtual key handle");
    // Starts at 1 because one entry is already taken. Each handle must be its index plus one until
    // the table is full.
    for (int i = 1; i < kVirtualKeyCount; ++i) EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 1}), i + 1);
    EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 1}), -1);  // full
    Call("virtual_key_delete", {5});
    EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 1}), 5);  // the freed entry is used again

    g_InputStep.deviceX[2] = 33;
    g_InputStep.deviceY[2] = 44;
    EXPECT_EQ(Real("device_mouse_raw_x", {2}), 33);
    EXPECT_EQ(Real("Tarnwick_MouseYRaw", {2}), 44);
    // A device number outside the table gives 0 and no error.
    EXPECT_EQ(Real("device_mouse_raw_x", {10}), 0);
    EXPECT_EQ(Real("device_mouse_x_to_gui", {2}), 33);  // the identity transform
    EXPECT_EQ(Real("device_get_tilt_x"), 0);
    EXPECT_EQ(Real("device_is_keypad_open"), 0);
    EXPECT_EQ(Real("code_is_compiled"), 0);
}

TEST_F(PlatformBuiltinsTest, GuiSizeAndMaximise) {
    EXPECT_EQ(Real("display_set_gui_size", {640, 360}), 0);
    EXPECT_EQ(Real("display_get_gui_width"), 640);
    EXPECT_EQ(Real("display_get_gui_height"), 360);
    EXPECT_FALSE(g_GUISettings.maximise);
    Call("display_set_gui_maximise", {2, 3});
    EXPECT_TRUE(g_GUISettings.maximise);
    // Maximising replaces the 640 set above with -1, so a fixed size and the maximised state do
    // not stand side by side.
    EXPECT_EQ(g_GUISettings.width, -1);
    EXPECT_EQ(g_GUISettings.scaleX, 2.0f);
    EXPECT_EQ(g_GUISettings.scaleY, 3.0f);
    Call("display_set_gui_maximize", {-1, -1});
    EXPECT_TRUE(g_GUISettings.maximise);
    // A scale of -1 is stored as 1, in contrast to the 2 and 3 above, which are kept as given.
    EXPECT_EQ(g_GUISettings.scaleX, 1.0f);
    EXPECT_EQ(g_GUISettings.scaleY, 1.0f);
    // The call passed no offsets. The value stored then is 2 to the power 31, which a float holds
    // exactly, so comparing for equality works.
    EXPECT_EQ(g_GUISettings.offsetX, 2147483648.0f);
}

TEST_F(PlatformBuiltinsTest, OperatingSystemQueries) {
    fake->lang = "de_AT.UTF-8";
    // The language is the part before the underscore, and the region is the part after it up to
    // the dot.
    EXPECT_EQ(Text("os_get_language"), "de");
    EXPECT_EQ(Text("os_get_region"), "AT");
    fake->lang = "xx";
    // The bare "xx" is not taken as a language; the answer is a pair of dashes.
    EXPECT_EQ(Text("os_get_language"), "--");
    EXPECT_EQ(Real("os_is_network_connected"), 0);
    fake->network = true;
    EXPECT_EQ(Real("os_is_network_connected"), 1);
    EXPECT_EQ(Real("display_get_dpi_x"), 96);
    EXPECT_EQ(Real("os_is_paused"), 0);
    // The test requests the pause and then runs the update before it reads the state.
    OS_RequestPauseEvent();
    OS_UpdatePauseEvent();
    EXPECT_EQ(Real("os_is_paused"), 1);
    EXPECT_EQ(Text("url_get_domain"), "localhost");
    EXPECT_EQ(Real("os_lock_orientation", {1}), 0);
    EXPECT_EQ(Real("Tarnwick_GetDevice"), -1);
    EXPECT_EQ(Real("os_check_permission", {"x"}), 0);

    // The row answers with the index of a new map in the shared pool. The test does not destroy
    // it; DS_FreeAll in TearDown does.
    const int map = static_cast<int>(Real("os_get_info"));
    CDS_Map* m = DsMap_Get(map);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Size(), 13);
    RValue key;
    RValue_InitString(&key, "is64bit");
    DsMapNode* node = m->FindEntry(&key);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->value.val, 1);
    // The key owns its string, so it is freed before the variable is filled with the next name.
    RValue_Free(&key);
    RValue_InitString(&key, "udid");
    node = m->FindEntry(&key);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(RValue_Kind(&node->value), static_cast<uint32_t>(VALUE_STRING));
    RValue_Free(&key);
    RValue_InitString(&key, "video_d3d11_swapchain");
    node = m->FindEntry(&key);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(RValue_Kind(&node->value), static_cast<uint32_t>(VALUE_PTR));  // never a number
    RValue_Free(&key);
}

TEST_F(PlatformBuiltinsTest, CloudAndAnalyticsValidateTheirArguments) {
    EXPECT_EQ(ErrorOf([&] { Call("cloud_string_save", {1, 2}); }), "Illegal argument type");
    EXPECT_EQ(Real("cloud_string_save", {"text", "desc"}), Async_NextId());
    EXPECT_EQ(Real("cloud_synchronise"), Async_NextId());
    // Capturing starts after the calls above, so the exact comparison sees only the message about
    // the missing file.
    CaptureDebug debug;
    EXPECT_EQ(Real("cloud_file_save", {"absent.sav", "desc"}), 0);
    EXPECT_EQ(debug.Text(), "ERROR!!! :: Failed to open file: absent.sav\n");
    RValue result;
    RValue_SetUndefined(&result);
    std::vector<RValue> args(3);
    RValue_InitString(&args[0], "event");
    // After the event name the arguments go in pairs of a string and a number. Here a number
    // stands where the string should be, so the pair 1, 2 is refused.
    RValue_SetReal(&args[1], 1);
    RValue_SetReal(&args[2], 2);
    EXPECT_EQ(ErrorOf([&] { pwtest::CallBuiltinTakingArgs("analytics_event_ext", result, args); }),
              "malformed analytics parameter must be string, number pair");
    RValue_Free(&result);
}

// Stubs do not share one answer: depending on the row it is -1, 0 or an empty text, and some also
// print a line.
TEST_F(PlatformBuiltinsTest, StubsAnswerTheirConstants) {
    EXPECT_EQ(Real("psn_tick"), -1);
    EXPECT_EQ(Real("achievement_login"), 0);
    EXPECT_EQ(Text("extension_stubfunc_string"), "");
    EXPECT_EQ(Real("switch_controller_get_default joycon_assignment"), -1);
    CaptureDebug debug;
    EXPECT_EQ(Real("win8_share_text", {"a", "b", "c"}), 0);
    EXPECT_EQ(debug.Text(), "Windows8 functionality not supported\n");
    EXPECT_EQ(Real("uwp_appbar_enable", {1}), 0);
    // The captured text keeps growing, so the first line is expected again in front of the UWP
    // one.
    EXPECT_EQ(debug.Text(), "Windows8 functionality not supported\nWindows UWP functionality not supported\n");
}

}  // namespace
