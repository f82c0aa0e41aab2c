// End to end: a game written with the test writer saves and loads itself in the engine
// binary, through a file and through a script buffer, and survives its file being cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// fn(args...) with the result stored in var.
std::string CallInto(const std::string& var, const std::string& fn, const std::vector<std::string>& args)
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\npop.v.v " + var + "\n";
}

class SavedGameEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pw_saves_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Each stage sets the stage it wants to see after the load before saving, then spoils the
// values the load must bring back. The stages are tested last first, so a stage set in this
// step runs in the next one.
TEST_F(SavedGameEngineTest, AGameSavesChangesAndLoadsItsValuesBack)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string stage = "self.stage", hp = "self.hp", buf = "self.buf", cut = "self.cut";
    const std::string step =
        IfEquals(stage, 3,
                 SayWith("after the cut hp ", PushVar(hp)) + Call("buffer_delete", {PushVar(cut)}) +
                     Call("game_load_buffer", {PushVar(cut)}) +
                     Call("game_end")) +
        IfEquals(stage, 2,
                 SayWith("buffer hp ", PushVar(hp)) + Set(stage, 3) + Call("buffer_delete", {PushVar(buf)}) +
                     CallInto(cut, "buffer_load", {PushText("slot1.sav")}) +
                     Call("buffer_save_ext", {PushVar(cut), PushText("slot1.sav"), PushInt(0), PushInt(40)}) +
                     Set(hp, 7) + Call("game_load", {PushText("slot1.sav")})) +
        IfEquals(stage, 1,
                 SayWith("file hp ", PushVar(hp)) + Set(stage, 2) +
                     CallInto(buf, "buffer_create", {PushInt(1024), PushInt(1), PushInt(1)}) +
                     Call("game_save_buffer", {PushVar(buf)}) + Set(hp, 6) + Set(stage, 99) +
                     Call("game_load_buffer", {PushVar(buf)})) +
        IfEquals(stage, 0,
                 Set(hp, 40) + Set(stage, 1) + Call("game_save", {PushText("slot1.sav")}) + Set(hp, 5) +
                     Set(stage, 99) + Call("game_load", {PushText("slot1.sav")}) + SayWith("changed hp ", PushVar(hp)));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_ctl_Create_0", Set(stage, 0) + End())},
                  {3, 0, w.AddCode("pwl_Object_ctl_Step_0", step + End())}};
    w.AddObject(ctl);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    EngineRunOptions apart;
    apart.errorConsoleApart = true;
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"changed", "file", "buffer", "after", "###game_end"}, apart);
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"changed hp 5", "file hp 40", "buffer hp 40", "after the cut hp 7",
                                                   "###game_end###0"}))
        << run.all;
    // The cut file stops inside the header; the deleted buffer is found missing when queued.
    EXPECT_NE(run.errorConsole.find("WARNING: Game load failed, header section at offset "), std::string::npos)
        << run.errorConsole;
    EXPECT_NE(run.errorConsole.find("WARNING: No buffer available for "), std::string::npos) << run.errorConsole;
}

}  // namespace
