// End-to-end stories: games written with the test writer, whose event code prints through
// show_debug_message, run by the engine binary (SDL offscreen driver); the console output
// and the exit status are compared with what the stories must do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    Outcome Play(const Bytes& game, const std::vector<std::string>& prefixes)
    {
        const fs::path file = dir / "game.win", out = dir / "out.log", err = dir / "err.log";
        {
            std::ofstream f(file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(game.data()), static_cast<std::streamsize>(game.size()));
        }
        std::vector<std::string> args = {PW_ENGINE_BINARY, "-game", file.string(), "-output", out.string()};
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
        run.all = ReadFile(out) + ReadFile(err);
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
         Code(w, "gml_Object_obj_ctl_Create_0",
              Say("create") + SetElement("self.alarm", 0, 2) + Set("self.timeline_index", 0) +
                  Set("self.timeline_running", 1) + Set(frame, 0))},
        {3, 1,
         Code(w, "gml_Object_obj_ctl_Step_1",
              Increment(frame) + SayWith("begin ", PushVar(frame)) + IfEquals(frame, 4, Call("game_end")))},
        {3, 0, Code(w, "gml_Object_obj_ctl_Step_0", Say("step"))},
        {3, 2, Code(w, "gml_Object_obj_ctl_Step_2", Say("end"))},
        {2, 0, Code(w, "gml_Object_obj_ctl_Alarm_0", Say("alarm 0"))},
        {7, 5, Code(w, "gml_Object_obj_ctl_Other_5", Say("room end"))},
        {7, 3, Code(w, "gml_Object_obj_ctl_Other_3", Say("game end"))},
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

}  // namespace
