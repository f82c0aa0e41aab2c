// End-to-end stories: games written with the test writer, whose event code prints through
// show_debug_message, run by the engine binary (SDL offscreen driver); the console output
// and the exit status are compared with what the stories must do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/sample_games.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

struct Outcome {
    int status = -1000;
    std::vector<std::string> lines;  // the game's own lines, in order
    std::string all;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class EngineWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pw_world_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the engine on the game; lines that start with one of `prefixes` are the game's.
    // `optionsIni`, when not empty, is written beside the game; `extra` follows the other
    // command-line arguments.
    Outcome Play(const Bytes& game, const std::vector<std::string>& prefixes, const std::string& optionsIni = {},
                 const std::vector<std::string>& extra = {})
    {
        const fs::path file = dir / "game.win", out = dir / "out.log", err = dir / "err.log",
                       errors = dir / "errors.log";
        {
            std::ofstream f(file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(game.data()), static_cast<std::streamsize>(game.size()));
        }
        fs::remove(dir / "options.ini");
        fs::remove(out);
        fs::remove(errors);
        if (!optionsIni.empty()) std::ofstream(dir / "options.ini") << optionsIni;
        std::vector<std::string> args = {PW_ENGINE_BINARY, "-game",       file.string(),  "-output",
                                         out.string(),     "-debugoutput", errors.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        Outcome run;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int raw = 0;
            if (waitpid(pid, &raw, 0) == pid) run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        }
        posix_spawn_file_actions_destroy(&actions);
        run.all = ReadFile(out) + ReadFile(err) + ReadFile(errors);
        std::istringstream in(ReadFile(out));
        for (std::string line; std::getline(in, line);)
            for (const std::string& p : prefixes)
                if (line.rfind(p, 0) == 0) {
                    run.lines.push_back(line);
                    break;
                }
        return run;
    }

    fs::path dir;
};

int Code(GameDataWriter& w, const std::string& name, const std::string& body) { return w.AddCode(name, body + End()); }

TEST_F(EngineWorldTest, FrameStagesAlarmsAndTimeLinesRunInOrderOverFrames)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    TimeLineDef tl;
    tl.name = "tl_once";
    tl.moments = {{1, Code(w, "gml_Timeline_tl_once_1", Say("moment 1"))}};
    w.AddTimeLine(tl);
    const std::string frame = "self.frame";
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {
        {0, 0,
         Code(w, "gml_Object_obj_0_Create_0",
              Say("create") + SetElement("self.alarm", 0, 2) + Set("self.timeline_index", 0) +
                  Set("self.timeline_running", 1) + Set(frame, 0))},
        {3, 1,
         Code(w, "gml_Object_obj_0_Step_1",
              Increment(frame) + SayWith("begin ", PushVar(frame)) + IfEquals(frame, 4, Call("game_end")))},
        {3, 0, Code(w, "gml_Object_obj_0_Step_0", Say("step"))},
        {3, 2, Code(w, "gml_Object_obj_0_Step_2", Say("end"))},
        {2, 0, Code(w, "gml_Object_obj_0_Alarm_0", Say("alarm 0"))},
        {7, 5, Code(w, "gml_Object_obj_0_Other_5", Say("room end"))},
        {7, 3, Code(w, "gml_Object_obj_0_Other_3", Say("game end"))},
    };
    w.AddObject(ctl);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const Outcome run = Play(w.Build(), {"create", "begin", "step", "end", "alarm", "moment", "room", "game", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"create", "begin 1", "step", "end", "begin 2", "moment 1",
                                                   "alarm 0", "step", "end", "begin 3", "step", "end", "begin 4",
                                                   "###game_end###0", "room end", "game end"}))
        << run.all;
}

TEST_F(EngineWorldTest, InheritedEventsAndInstancesMadeOrDestroyedDuringAStep)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string frame = "self.frame";
    // P: parent with create and step; C: child inheriting both; D: child with its own step;
    // S: makes a C in the first begin step and destroys D in the second step.
    ObjectDef p;
    p.name = "P";
    p.events = {{0, 0, Code(w, "gml_Object_P_Create_0", SayWith("create ", PushVar("self.object_index")))},
                {3, 0, Code(w, "gml_Object_P_Step_0", SayWith("P step for ", PushVar("self.object_index")))}};
    ObjectDef c;
    c.name = "C";
    c.parent = 0;
    ObjectDef d;
    d.name = "D";
    d.parent = 0;
    d.events = {{3, 0, Code(w, "gml_Object_D_Step_0", Say("D step"))},
                {1, 0, Code(w, "gml_Object_D_Destroy_0", Say("D destroy"))},
                {3, 2, Code(w, "gml_Object_D_Step_2", Say("D end"))}};
    ObjectDef s;
    s.name = "S";
    const std::string countD =
        PushText("D count ") + PushInt(2) + "call.i instance_number 1\ncall.i string 1\nadd.v.v\n"
                                            "call.i show_debug_message 1\npopz.v\n";
    s.events = {
        {0, 0, Code(w, "gml_Object_S_Create_0", Set(frame, 0))},
        {3, 1,
         Code(w, "gml_Object_S_Step_1",
              Increment(frame) + SayWith("frame ", PushVar(frame)) +
                  IfEquals(frame, 1, Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(0), PushInt(1)})) +
                  IfEquals(frame, 3, Call("game_end")))},
        {3, 0,
         Code(w, "gml_Object_S_Step_0", IfEquals(frame, 2, Call("instance_destroy", {PushInt(100002)})))},
        {3, 2, Code(w, "gml_Object_S_Step_2", countD)},
    };
    w.AddObject(p);
    w.AddObject(c);
    w.AddObject(d);
    w.AddObject(s);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef si, di;
    si.object = 3;
    si.id = 100001;
    di.object = 2;
    di.id = 100002;
    room.instances = {si, di};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const Outcome run = Play(w.Build(), {"create", "frame", "P step", "D ", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"create 2", "frame 1", "create 1", "P step for 1", "D step", "D end",
                                                   "D count 1", "frame 2", "P step for 1", "D step", "D destroy",
                                                   "D count 0", "frame 3", "###game_end###0"}))
        << run.all;
}

TEST_F(EngineWorldTest, SampleGameToursItsRoomsRestartsOnceAndEndsByItself)
{
    const Outcome run = Play(BuildSampleGame(), {"guide", "rock", "bird", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string> tour = {
        "rock: created",       "guide: entered room 0",       "rock: room start after steps 0",
        "guide: room_goto_next", "rock: room end",            "bird: created",
        "bird: room start",    "guide: entered room 1",       "guide: room_goto(rm_start)",
        "bird: room end",      "rock: room start after steps 2",  // the persistent room kept its rock
        "guide: entered room 0", "guide: room_restart",       "rock: room end",
        "rock: room start after steps 4", "guide: entered room 0",
    };
    std::vector<std::string> expected = {"guide: game start number 1"};
    expected.insert(expected.end(), tour.begin(), tour.end());
    expected.insert(expected.end(), {"guide: game_restart", "rock: room end", "guide: game start number 2"});
    expected.insert(expected.end(), tour.begin(), tour.end());
    expected.insert(expected.end(), {"guide: game_end", "###game_end###0", "rock: room end"});
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(EngineWorldTest, GameEndCodeIsTheExitStatus)
{
    GameDataWriter w;
    ObjectDef o;
    o.name = "quitter";
    o.events = {{3, 0, Code(w, "gml_Object_quitter_Step_0", Call("game_end", {PushInt(3)}))}};
    w.AddObject(o);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const Outcome run = Play(w.Build(), {"###game_end"});
    EXPECT_EQ(run.status, 3) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"###game_end###3"})) << run.all;
}

// A game of one room holding one instance of each object, given by its events, in order.
Bytes OneRoomGame(GameDataWriter& w, std::vector<std::vector<ObjectEvent>> objects)
{
    RoomDef room;
    room.speed = 60;
    for (size_t k = 0; k < objects.size(); ++k) {
        ObjectDef o;
        o.name = "obj_" + std::to_string(k);
        o.events = std::move(objects[k]);
        w.AddObject(o);
        RoomInstanceDef i;
        i.object = static_cast<int>(k);
        i.id = 100001 + static_cast<int>(k);
        room.instances.push_back(i);
    }
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}
Bytes OneInstanceGame(GameDataWriter& w, std::vector<ObjectEvent> events) { return OneRoomGame(w, {std::move(events)}); }

// b = a in one instance's event and b[0] = 7 in another's: a game built without copy-on-write
// of arrays sees the change through a.
TEST_F(EngineWorldTest, CopyOnWriteOptionDecidesWhetherAnArrayWriteIsShared)
{
    struct Case {
        uint32_t flags;
        const char* line;
    } cases[] = {
        {kDefaultOptionFlags, "a[0] = 0"},
        {kDefaultOptionFlags & ~0x20000000u, "a[0] = 7"},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        w.options().flags = c.flags;
        const Bytes game = OneRoomGame(
            w, {{{0, 0,
                  Code(w, "gml_Object_obj_0_Create_0",
                       PushInt(0) + PushInt(2) +
                           "call.i array_create 2\npop.v.v global.a\npush.v global.a\npop.v.v global.b\n")}},
                {{3, 0,
                  Code(w, "gml_Object_obj_1_Step_0",
                       SetElement("global.b", 0, 7) + SayWith("a[0] = ", "push.i 0\npush.v global.a[]\n") +
                           Call("game_end"))}}});
        const Outcome run = Play(game, {"a[0]"});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{c.line}) << run.all;
    }
}

// A game built with errors fatal ends at its first uncaught error, with status 1, even when no
// form is shown to end it ("-noerrors").
TEST_F(EngineWorldTest, AGameWithFatalErrorsEndsAtItsFirstUncaughtError)
{
    GameDataWriter w;
    w.options().flags = kDefaultOptionFlags | 0x200000u;
    const std::string frame = "self.frame";
    const std::string unsetRead = PushVar("self.never_set") + "popz.v\n";
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "gml_Object_obj_0_Create_0", Set(frame, 0))},
            {3, 0,
             Code(w, "gml_Object_obj_0_Step_0",
                  Increment(frame) + IfEquals(frame, 1, Say("before") + unsetRead + Say("after")) +
                      IfEquals(frame, 2, Say("step") + Call("game_end")))}});
    // An uncaught error leaves the process from inside the frame, with the game still loaded:
    // what is alive then is not a leak, so the leak checker is off for this one run.
    const char* saved = std::getenv("ASAN_OPTIONS");
    const std::string restore = saved ? saved : "";
    setenv("ASAN_OPTIONS", (restore.empty() ? "detect_leaks=0" : restore + ":detect_leaks=0").c_str(), 1);
    const Outcome run = Play(game, {"before", "after", "step", "###game_end"}, {}, {"-noerrors"});
    if (saved)
        setenv("ASAN_OPTIONS", restore.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(run.status, 1) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"before"}) << run.all;
    EXPECT_NE(run.all.find("never_set"), std::string::npos) << run.all;
}

// "Trace" in options.ini traces the code that runs, as "-trace" does.
TEST_F(EngineWorldTest, TraceInOptionsIniTracesTheGamesCode)
{
    struct Case {
        const char* ini;
        std::vector<std::string> lines;
    } cases[] = {
        {"[DEFAULT]\nTrace=1\n", {"script = gml_Object_obj_0_Create_0", "script = gml_Object_obj_0_Step_0"}},
        {"[DEFAULT]\nTrace=0\n", {}},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        const Bytes game =
            OneInstanceGame(w, {{0, 0, Code(w, "gml_Object_obj_0_Create_0", Say("created"))},
                                {3, 0, Code(w, "gml_Object_obj_0_Step_0", Call("game_end"))}});
        const Outcome run = Play(game, {}, c.ini);
        EXPECT_EQ(run.status, 0) << run.all;
        std::vector<std::string> traced;
        std::istringstream all(run.all);
        for (std::string line; std::getline(all, line);)
            if (line.rfind("script = ", 0) == 0) traced.push_back(line);
        EXPECT_EQ(traced, c.lines) << run.all;
    }
}

// Keys the game presses itself are read back by keyboard_check from the next step on, the
// generic Shift included.
TEST_F(EngineWorldTest, KeysPressedByTheGameAreReadBack)
{
    GameDataWriter w;
    const std::string frame = "self.frame";
    auto check = [](int key) { return PushInt(key) + "call.i keyboard_check 1\n"; };
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "gml_Object_obj_0_Create_0", Set(frame, 0))},
            {3, 0,
             Code(w, "gml_Object_obj_0_Step_0",
                  Increment(frame) +
                      IfEquals(frame, 1,
                               Call("keyboard_key_press", {PushInt('K')}) + Call("keyboard_key_press", {PushInt(16)})) +
                      IfEquals(frame, 3, Call("keyboard_key_release", {PushInt('K')})) +
                      SayWith("K ", check('K')) + SayWith("shift ", check(16)) + IfEquals(frame, 4, Call("game_end")))}});
    const Outcome run = Play(game, {"K ", "shift "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"K 0", "shift 0", "K 1", "shift 1", "K 1", "shift 1", "K 0", "shift 1"}))
        << run.all;
}

// The renderer's device on the offscreen driver: a game with the vsync flag draws 30 frames
// and ends cleanly; the device is the software one, reported once, and no device call fails.
TEST_F(EngineWorldTest, GameDrawsItsFramesOnTheSoftwareDevice)
{
    GameDataWriter w;
    w.header().infoFlags |= 0x2;  // vsync
    const std::string frame = "self.frame";
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "gml_Object_obj_0_Create_0", Set(frame, 0))},
            {3, 0,
             Code(w, "gml_Object_obj_0_Step_0",
                  Increment(frame) + IfEquals(frame, 30, Say("frame 30") + Call("game_end")))}});
    const Outcome run = Play(game, {"frame", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"frame 30", "###game_end###0"})) << run.all;
    const std::string warp = "DirectX11: Using warp device\n";
    const size_t first = run.all.find(warp);
    EXPECT_NE(first, std::string::npos) << run.all;
    EXPECT_EQ(run.all.find(warp, first + 1), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Win32 function failed"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Vsync timing not supported"), std::string::npos) << run.all;
}

}  // namespace
