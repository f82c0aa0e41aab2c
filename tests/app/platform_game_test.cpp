// End to end: a game that calls the platform family (virtual keys, the GUI size, the language
// and region under a set LANG, digests and Base64, the stubs, a URL opened through a fake
// xdg-open first on PATH) run by the engine binary; what it prints is compared and it ends
// with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// Sets an environment variable (or unsets it for nullopt) for the scope.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because the pointer getenv
    // returned may not survive the change. If the variable did not exist, saved_ stays empty and
    // the destructor removes it again.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

class PlatformGameTest : public EngineGameTest {
protected:
    PlatformGameTest() : EngineGameTest("/tmp/pw_platform_game_XXXXXX") {}
};

std::string Get(const std::string& fn) { return CallValue(fn); }

TEST_F(PlatformGameTest, TheGameReadsItsPlatformAndCallsTheStubs) {
    // A fake opener that writes its arguments, one per line, beside the game.
    const fs::path bin = dir / "bin", record = dir / "opened.txt";
    fs::create_directories(bin);
    // The script writes the argument count and then the arguments to a ".part" file and renames it
    // at the end, so once opened.txt exists it is complete. The stream is a temporary that closes
    // with this statement, which puts the whole script on disk before it is run.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                                           record.string() + ".part\" && mv \"" + record.string() + ".part\" \"" +
                                           record.string() + "\"\n";
    // Without the execute permission a PATH search would pass over the script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The fake's folder goes in front so that it is found before an installed xdg-open. The old
    // PATH stays behind it because the script still needs mv.
    ScopedEnv pathEnv("PATH", bin.string() + ":" + (path ? path : ""));
    // LC_ALL and LC_MESSAGES outrank LANG in the POSIX locale rules, so both are removed to let
    // LANG alone decide: pt_BR.UTF-8 has to give "pt" and "BR".
    ScopedEnv lcAll("LC_ALL", std::nullopt);
    ScopedEnv lcMessages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", std::string("pt_BR.UTF-8"));
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);

    GameDataWriter w;
    w.header().windowWidth = 640;
    w.header().windowHeight = 480;
    // The statements run in the order they are joined, which is the order of the expected lines.
    // The two added keys answer 1 and 2, so the show call names the first key and the delete call
    // the second.
    const std::string create =
        SayWith("lang ", Get("os_get_language")) + SayWith("region ", Get("os_get_region")) +
        SayWith("vk ", CallValue("virtual_key_add", {PushInt(10), PushInt(20), PushInt(30), PushInt(40), PushInt(65)})) +
        SayWith("vk ", CallValue("Tarnwick_AddVirtualKey",
                                 {PushInt(0), PushInt(0), PushInt(8), PushInt(8), PushInt(66)})) +
        Call("virtual_key_show", {PushInt(1)}) + Call("virtual_key_delete", {PushInt(2)}) +
        Call("display_set_gui_size", {PushInt(320), PushInt(200)}) +
        SayWith("gui ", Get("display_get_gui_width")) + SayWith("gui ", Get("display_get_gui_height")) +
        SayWith("digest ", CallValue("md5_string_utf8", {PushText("abc")})) +
        SayWith("digest ", CallValue("sha1_string_utf8", {PushText("abc")})) +
        SayWith("base64 ", CallValue("base64_encode", {PushText("hello")})) +
        SayWith("base64 ", CallValue("base64_decode", {PushText("aGVsbG8=")})) +
        SayWith("psn ", Get("psn_tick")) + SayWith("stub [", Get("extension_stubfunc_string")) +
        SayWith("win8 ", CallValue("win8_share_text", {PushText("a"), PushText("b"), PushText("c")})) +
        SayWith("url ", CallValue("url_open", {PushText("https://example.com/a//b")})) +
        SayWith("url ", CallValue("url_open", {PushText("-x:y")})) + Set("self.steps", 0);
    // The counter set to 0 in the Create code goes up by one each step, and at 20 the game ends
    // itself, so the run needs no outside stop.
    const std::string step = Increment("self.steps") + IfEquals("self.steps", 20, Call("game_end"));
    ObjectDef o;
    o.name = "obj_platform";
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_platform_Create_0", create + End())},
                {3, 0, w.AddCode("pwl_Object_obj_platform_Step_0", step + End())}};
    w.AddObject(o);
    RoomDef room;
    room.width = 640;
    room.height = 480;
    RoomInstanceDef i;
    // Index 0 is the object added above, the first one in the writer; roomOrder below names the
    // first room in the same way.
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    // These are the first words of the expected lines. "Windows8" is listed beside "win8" because
    // the win8 call prints a message of its own before its result is printed.
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, w.Build(),
                  {"lang", "region", "vk", "gui", "digest", "base64", "psn", "stub", "win8", "Windows8", "url"});
    EXPECT_EQ(run.status, 0) << run.all;
    // The web address answers 0 and "-x:y", which starts like an option, answers 1. The two
    // digests are the published MD5 and SHA-1 results for "abc".
    EXPECT_EQ(run.lines, (std::vector<std::string>{"lang pt", "region BR", "vk 1", "vk 2", "gui 320", "gui 200",
                                                   "digest 900150983cd24fb0d6963f7d28e17f72",
                                                   "digest a9993e364706816aba3e25717850c26c9cd0d89d",
                                                   "base64 aGVsbG8=", "base64 hello", "psn -1", "stub [",
                                                   "Windows8 functionality not supported", "win8 0", "url 0",
                                                   "url 1"}))
        << run.all;
    // The opener may still be writing when the engine ends: this bounds a hang only.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One argument arrived, with the double slash in the path folded (a//b to a/b) and the one
    // after "https:" kept. "-x:y" must not appear here.
    EXPECT_EQ(ReadWholeFile(record), "1\nhttps://example.com/a/b\n");
}

}  // namespace
