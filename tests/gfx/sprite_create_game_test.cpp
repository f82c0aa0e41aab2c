// End to end: the engine binary runs a written layer-mode game that adds sprites from PNG files
// beside it, a skeleton sprite from its ".json", ".atlas" and page PNG in the save area, and
// sprites from URLs served on loopback (a PNG strip, a 404, an empty answer, garbage, a
// truncated image, a slot deleted while its request was out), prints each asynchronous map,
// draws the sprites and reads the frame back, makes sprites from a surface, duplicates, merges
// and saves them; the saved PNG files hold the pixels expected, and a surface part too large is
// not written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "assets/image_fixtures.h"
#include "assets/png_decoder.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "skeleton_fixture.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest::listing;

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;  // 0xAARRGGBB

Bytes PngOf(int w, int h, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> s;
    for (uint32_t v : words)
        s.insert(s.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)});
    return MakePng(w, h, 6, s);
}

Bytes StripPng()
{
    std::vector<uint32_t> px;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 96; ++x) px.push_back(x < 32 ? kRed : x < 64 ? kGreen : kBlue);
    return PngOf(96, 32, px);
}

void WriteFile(const fs::path& p, const Bytes& b)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A loopback port nobody holds right now.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

bool Reachable(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// python3's http.server over `root` on loopback, stopped when the scope ends.
struct LoopbackServer {
    pid_t pid = -1;
    int port = -1;
    explicit LoopbackServer(const fs::path& root)
    {
        port = FreePort();
        if (port < 0) return;
        pid = fork();
        if (pid == 0) {
            const std::string p = std::to_string(port);
            execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
                   root.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // A loaded machine may take seconds to start the interpreter; the wait is bounded.
        for (int i = 0; i < 1200 && pid > 0 && !Reachable(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~LoopbackServer()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

std::string Assign(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }

// show_debug_message of the parts joined, each through string().
std::string SayParts(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += parts[i] + "call.i string 1\n" + (i ? "add.v.v\n" : "");
    return out + "call.i show_debug_message 1\npopz.v\n";
}

std::string Pixel(const std::string& label, int x, int y)
{
    return SayWith(label + " ", PushInt(y) + PushInt(x) + "call.i draw_getpixel 2\n");
}

// The game of one object, with one instance of it in its one room.
pwtest::Bytes OneObjectGame(pwtest::GameDataWriter& w, const pwtest::ObjectDef& o)
{
    w.AddObject(o);
    pwtest::RoomDef room;
    room.instances = {pwtest::At(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

pwtest::Bytes Game(const std::string& base)
{
    pwtest::GameDataWriter w;
    w.header().majorVersion = 2;
    pwtest::ObjectDef o;
    o.name = "obj_maker";
    const std::string load = "self.async_load";
    auto find = [&](const char* key) { return PushText(key) + PushVar(load) + "call.i ds_map_find_value 2\n"; };
    auto add = [](const std::string& file, int count) {
        return CallValue("sprite_add", {PushText(file), PushInt(count), PushInt(0), PushInt(0), PushInt(0), PushInt(0)});
    };
    const std::string create =
        Set("self.frame", 0) + Set("self.answers", 0) + Assign("self.s", add("strip.png", 3)) +
        SayWith("add ", PushVar("self.s")) + SayWith("frames ", CallValue("sprite_get_number", {PushVar("self.s")})) +
        SayWith("width ", CallValue("sprite_get_width", {PushVar("self.s")})) +
        SayWith("bad ", add("garbage.png", 1)) + SayWith("missing ", add("nothing.png", 1)) +
        Assign("self.d", add(base + "strip.png", 3)) +
        SayWith("url frames ", CallValue("sprite_get_number", {PushVar("self.d")})) +
        Call("sprite_add", {PushText(base + "nothing.png"), PushInt(1), PushInt(0), PushInt(0), PushInt(0), PushInt(0)}) +
        Call("sprite_add", {PushText(base + "empty.png"), PushInt(1), PushInt(0), PushInt(0), PushInt(0), PushInt(0)}) +
        Call("sprite_add", {PushText(base + "garbage.png"), PushInt(1), PushInt(0), PushInt(0), PushInt(0), PushInt(0)}) +
        Call("sprite_add", {PushText(base + "truncated.png"), PushInt(1), PushInt(0), PushInt(0), PushInt(0), PushInt(0)}) +
        Assign("self.stale", add(base + "strip.png?stale", 3)) + Call("sprite_delete", {PushVar("self.stale")}) +
        // The skeleton files in the save area: a skeleton sprite of the atlas's one page.
        Assign("self.k", add("hero.json", 1)) +
        SayWith("skeleton frames ", CallValue("sprite_get_number", {PushVar("self.k")})) +
        SayWith("skeleton animations ",
                CallValue("variable_struct_get",
                          {CallValue("sprite_get_info", {PushVar("self.k")}), PushText("animation_names")})) +
        SayWith("skeleton pages ", CallValue("variable_struct_get", {CallValue("sprite_get_info", {PushVar("self.k")}),
                                                                    PushText("num_atlas")})) +
        End();
    const std::string async =
        Increment("self.answers") +
        SayParts({PushText("async "), find("filename"), PushText(" http "), find("http_status"), PushText(" status "),
                  find("status"), PushText(" frames "), CallValue("sprite_get_number", {find("id")})}) +
        End();
    const std::string draws =
        Call("draw_clear", {PushInt(0)}) + Call("draw_sprite", {PushVar("self.s"), PushInt(1), PushInt(10), PushInt(10)}) +
        Pixel("strip", 11, 11) +
        Call("draw_sprite", {PushVar("self.d"), PushInt(2), PushInt(50), PushInt(10)}) + Pixel("downloaded", 51, 11) +
        // The skeleton's 16 x 16 square on its root bone at (200, 40) shows the page's quadrants.
        Call("draw_sprite_ext", {PushVar("self.k"), PushInt(0), PushInt(200), PushInt(40), PushInt(1), PushInt(1),
                                 PushInt(0), PushInt(0xFFFFFF), PushInt(1)}) +
        Pixel("skeleton red", 196, 36) + Pixel("skeleton green", 204, 36) + Pixel("skeleton blue", 196, 44) +
        Pixel("skeleton white", 204, 44) +
        // A surface painted blue; a sprite of it, and a frame of its top-left quarter.
        Assign("self.surf", CallValue("surface_create", {PushInt(32), PushInt(32)})) +
        Call("surface_set_target", {PushVar("self.surf")}) + Call("draw_clear", {PushInt(0xFF0000)}) +
        Call("surface_reset_target") +
        Assign("self.c", CallValue("sprite_create_from_surface",
                                   {PushVar("self.surf"), PushInt(0), PushInt(0), PushInt(32), PushInt(32), PushInt(0),
                                    PushInt(0), PushInt(0), PushInt(0)})) +
        Call("sprite_add_from_surface", {PushVar("self.c"), PushVar("self.surf"), PushInt(0), PushInt(0), PushInt(16),
                                         PushInt(16), PushInt(0), PushInt(0)}) +
        SayWith("surface frames ", CallValue("sprite_get_number", {PushVar("self.c")})) +
        Call("draw_sprite", {PushVar("self.c"), PushInt(1), PushInt(10), PushInt(60)}) + Pixel("surface", 40, 90) +
        // A duplicate of the strip with the surface sprite's frames merged in, drawn and saved.
        Assign("self.dup", CallValue("sprite_duplicate", {PushVar("self.s")})) +
        Call("sprite_merge", {PushVar("self.dup"), PushVar("self.c")}) +
        SayWith("merged frames ", CallValue("sprite_get_number", {PushVar("self.dup")})) +
        Call("draw_sprite", {PushVar("self.dup"), PushInt(4), PushInt(100), PushInt(100)}) + Pixel("merged", 131, 131) +
        Call("sprite_save", {PushVar("self.dup"), PushInt(1), PushText("saved.png")}) +
        Call("sprite_save_strip", {PushVar("self.dup"), PushText("saved_strip.png")}) +
        Call("screen_save", {PushText("screen.png")}) +
        Call("surface_save_part", {PushVar("self.surf"), PushText("part.png"), PushInt(0), PushInt(0), PushInt(4), PushInt(4)}) +
        Call("surface_save_part",
             {PushVar("self.surf"), PushText("huge.png"), PushInt(0), PushInt(0), PushInt(16385), PushInt(1)}) +
        Call("game_end");
    const std::string step = Increment("self.frame") + IfEquals("self.answers", 6, draws) +
                             IfEquals("self.frame", 300, Say("timed out") + Call("game_end")) + End();
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_maker_Create_0", create)},
                {3, 0, w.AddCode("pwl_Object_obj_maker_Step_0", step)},
                {7, 60, w.AddCode("pwl_Object_obj_maker_Other_60", async)}};
    return OneObjectGame(w, o);
}

// The first file of that name under the folder.
fs::path FindFile(const fs::path& root, const std::string& name)
{
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == name) return e.path();
    return {};
}

struct Png {
    std::vector<uint32_t> px;  // bytes R, G, B, A
    int w = -1, h = -1;
};
Png ReadPng(const fs::path& p)
{
    Png out;
    const Bytes bytes = ReadFileBytes(p.string());
    PNG_FreeDecoder();
    if (const uint32_t* px = PNG_Decode(bytes.data(), bytes.size(), &out.w, &out.h, false))
        out.px.assign(px, px + static_cast<size_t>(out.w) * static_cast<size_t>(out.h));
    PNG_FreeDecoder();
    return out;
}

class SpriteCreateGameTest : public pwtest::EngineGameTest {
protected:
    SpriteCreateGameTest() : EngineGameTest("/tmp/pw_sprite_create_game_XXXXXX") {}
};

TEST_F(SpriteCreateGameTest, AGameAddsDownloadsDrawsMergesAndSavesSprites)
{
    WriteFile(dir / "strip.png", StripPng());
    WriteFile(dir / "garbage.png", Bytes(40, 'g'));
    // The skeleton's files in the save area, the page in quadrants red, green / blue, white.
    const fs::path save = dir / "xdg" / "TestGame";
    WriteFile(save / "hero.json", Bytes(kJson, kJson + std::strlen(kJson)));
    WriteFile(save / "hero.atlas", Bytes(kAtlas, kAtlas + std::strlen(kAtlas)));
    std::vector<uint32_t> quadrants;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            quadrants.push_back(y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : 0xFFFFFFFFu));
    WriteFile(save / "page.png", PngOf(16, 16, quadrants));
    const fs::path www = dir / "www";
    Bytes truncated = StripPng();
    truncated.resize(truncated.size() / 2);
    WriteFile(www / "strip.png", StripPng());
    WriteFile(www / "empty.png", {});
    WriteFile(www / "garbage.png", Bytes(40, 'g'));
    WriteFile(www / "truncated.png", truncated);
    LoopbackServer server(www);
    ASSERT_GT(server.port, 0);
    ASSERT_TRUE(Reachable(server.port));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";

    pwtest::EngineOutcome run = pwtest::RunEngine(
        PW_ENGINE_BINARY, dir, Game(base),
        {"add ", "frames ", "width ", "bad ", "missing ", "url ", "async ", "strip ", "downloaded ", "skeleton ",
         "surface ", "merged ", "timed "},
        pwtest::EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string log = run.errorConsole;
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    std::vector<std::string> asyncs, others;
    for (const std::string& l : run.lines) (l.rfind("async ", 0) == 0 ? asyncs : others).push_back(l);
    std::sort(asyncs.begin(), asyncs.end());
    const std::string blue = std::to_string(0xFF0000), green = std::to_string(0x00FF00);
    EXPECT_EQ(others, (std::vector<std::string>{"add 0", "frames 3", "width 32", "bad -1", "missing -1",
                                                "url frames 0", "skeleton frames 2147483647",
                                                "skeleton animations [ \"spin\",\"still\",\"wave\",\"steps\" ]",
                                                "skeleton pages 1", "strip " + green, "downloaded " + blue,
                                                "skeleton red " + std::to_string(0x0000FF),
                                                "skeleton green " + green, "skeleton blue " + blue,
                                                "skeleton white " + std::to_string(0xFFFFFF), "surface frames 2",
                                                "surface " + blue, "merged frames 5", "merged " + blue}))
        << run.all;
    EXPECT_EQ(asyncs, (std::vector<std::string>{
                          "async " + base + "empty.png http 200 status -1 frames 0",
                          "async " + base + "garbage.png http 200 status 0 frames 0",
                          "async " + base + "nothing.png http 404 status 0 frames 0",
                          "async " + base + "strip.png http 200 status 0 frames 3",
                          "async " + base + "strip.png?stale http 200 status 0 frames -1",
                          "async " + base + "truncated.png http 200 status 0 frames 0",
                      }))
        << run.all;
    for (const char* url : {"garbage.png", "truncated.png"}) {
        const std::string line = "Failed to decode data in Sprite_Add " + base + url + "\n";
        size_t n = 0;
        for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
        EXPECT_EQ(n, 1u) << url << "\n" << run.all;
    }

    // The saved frame is the strip's green block; the saved strip holds the five frames side by
    // side, the merged ones blue.
    const Png frame = ReadPng(FindFile(dir, "saved.png"));
    ASSERT_EQ(frame.w, 32);
    ASSERT_EQ(frame.h, 32);
    EXPECT_EQ(frame.px[5 * 32 + 5], Rgba(0, 255, 0, 255));
    const Png strip = ReadPng(FindFile(dir, "saved_strip.png"));
    ASSERT_EQ(strip.w, 160);
    ASSERT_EQ(strip.h, 32);
    for (int f = 0; f < 5; ++f) {
        const uint32_t want = f == 0 ? Rgba(255, 0, 0, 255) : f == 1 ? Rgba(0, 255, 0, 255) : Rgba(0, 0, 255, 255);
        EXPECT_EQ(strip.px[static_cast<size_t>(10 * 160 + f * 32 + 5)], want) << "frame " << f;
    }
    EXPECT_FALSE(FindFile(dir, "screen.png").empty());
    // surface_save_part writes what it can read; a side past 16384 is refused.
    const Png part = ReadPng(FindFile(dir, "part.png"));
    ASSERT_EQ(part.w, 4);
    EXPECT_EQ(part.px[0], Rgba(0, 0, 255, 255));
    EXPECT_TRUE(FindFile(dir, "huge.png").empty());
}

// An image count above the strip's width (up to two thousand million frames) is refused with
// sprite_add's failure result and a line on the error console, by either route a strip is cut
// (as it is, or with its background removed); the game goes on, and a count equal to the width
// still makes one-column frames.
TEST_F(SpriteCreateGameTest, AnImageCountAboveTheStripsWidthIsRefusedWithALine)
{
    WriteFile(dir / "strip.png", StripPng());
    pwtest::GameDataWriter w;
    w.header().majorVersion = 2;
    pwtest::ObjectDef o;
    o.name = "obj_maker";
    auto add = [](int count, int removeBack) {
        return CallValue("sprite_add",
                         {PushText("strip.png"), PushInt(count), PushInt(removeBack), PushInt(0), PushInt(0), PushInt(0)});
    };
    std::string create;
    for (int removeBack : {0, 1})
        for (int count : {2000000000, 97})
            create += SayWith("add " + std::to_string(count) + " " + std::to_string(removeBack) + " ", add(count, removeBack));
    create += Assign("self.s", add(96, 0)) + SayWith("frames ", CallValue("sprite_get_number", {PushVar("self.s")})) +
              SayWith("width ", CallValue("sprite_get_width", {PushVar("self.s")})) + Call("game_end");
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_maker_Create_0", create + End())}};
    pwtest::EngineOutcome run = Play(OneObjectGame(w, o), {"add ", "frames ", "width "},
                                     pwtest::EngineRunOptions{.optionsIni = {}, .extraArgs = {},
                                                              .errorConsoleApart = true, .environment = {}});
    const std::string log = run.errorConsole;
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"add 2000000000 0 -1", "add 97 0 -1", "add 2000000000 1 -1",
                                                   "add 97 1 -1", "frames 96", "width 1"}))
        << run.all;
    for (const char* count : {"2000000000", "97"}) {
        const std::string line = std::string("Sprite image count ") + count + " is more than the image's width 96\n";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        EXPECT_EQ(n, 2u) << count << "\n" << run.all;
    }
}

}  // namespace
