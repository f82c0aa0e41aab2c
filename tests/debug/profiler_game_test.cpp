// End to end: the engine binary runs a written game without layers, built for the debugger
// (debug byte 0) with "Debug=1" in options.ini (no link for such a game) and
// "-profiledump FILE 1": the profiler dumps its report about every second and once more at
// the end, and the report names the sections and calls of the frames that drew sprites and
// text.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class ProfilerGameTest : public EngineGameTest {
protected:
    ProfilerGameTest() : EngineGameTest("/tmp/pw_profiler_game_XXXXXX") {}
};

constexpr int kFrames = 90;  // 1.5 s at 60 frames a second

// One instance of a 4 x 4 sprite that draws itself and a text each frame; its step ends the
// game at frame kFrames.
Bytes DrawingGame()
{
    GameDataWriter w;
    w.header().majorVersion = 1;
    w.header().debugDisabled = 0;
    SpriteDef s;
    s.name = "spr_block";
    s.versioned = false;
    AddSquareSprite(w, s, 0xFF0000FFu);
    ObjectDef o;
    o.name = "obj_painter";
    o.spriteWord = 0;
    const std::string frame = "self.frame";
    o.events = {
        {0, 0, Code(w, "pwl_Object_obj_painter_Create_0", Set(frame, 0))},
        {3, 0,
         Code(w, "pwl_Object_obj_painter_Step_0",
              Increment(frame) + IfEquals(frame, kFrames, Say("last frame") + Call("game_end")))},
        {8, 0,
         Code(w, "pwl_Object_obj_painter_Draw_0",
              Call("draw_self") + Call("draw_text", {PushInt(10), PushInt(10), PushText("profiled")}))},
    };
    w.AddObject(o);
    RoomDef room;
    room.speed = 60;
    room.instances = {At(0, 100001, 40, 40)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

int FrameCountOf(const std::string& report)
{
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("Frame Count: +([0-9]+)"))) return -1;
    return std::stoi(m[1]);
}

TEST_F(ProfilerGameTest, ADebugBuildWithProfileDumpWritesTheReportEverySecondAndAtTheEnd)
{
    const fs::path report = dir / "profile.txt";
    const EngineOutcome run =
        Play(DrawingGame(), {"last frame"},
             {.optionsIni = "[DEFAULT]\nDebug=1\n", .extraArgs = {"-profiledump", report.string(), "1"},
              .errorConsoleApart = true, .environment = {}});
    ASSERT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"last frame"}) << run.all;
    // At least one periodic dump (after the first second), then the dump at the end.
    const std::string dumping = "Dumping profile data to " + report.string() + "\n";
    size_t dumps = 0;
    for (size_t at = run.errorConsole.find(dumping); at != std::string::npos; at = run.errorConsole.find(dumping, at + 1))
        ++dumps;
    EXPECT_GE(dumps, 2u) << run.all;
    const std::string text = ReadWholeFile(report);
    // The last dump was the one at the end: it counts every frame but the one that ended the
    // game (a dump after one second would count about 60).
    EXPECT_EQ(FrameCountOf(text), kFrames - 1) << text;
    EXPECT_EQ(text.rfind((dir / "game.win").string() + " (Linux)\n\n", 0), 0u) << text;
}

TEST_F(ProfilerGameTest, TheReportNamesTheSectionsAndCallsOfFramesDrawingSpritesAndText)
{
    const fs::path report = dir / "sections.txt";
    const EngineOutcome run =
        Play(DrawingGame(), {"last frame"},
             {.optionsIni = "[DEFAULT]\nDebug=1\n", .extraArgs = {"-profiledump", report.string(), "0"},
              .errorConsoleApart = false,
              .environment = {}});
    ASSERT_EQ(run.status, 0) << run.all;
    const std::string text = ReadWholeFile(report);
    for (const char* name :
         {"[DoAStep]", "[Start_Frame]", "[End_Frame]", "[DrawRoom]", "[DrawTheRoom]", "[SpriteDraw]", "[HandleStep]",
          "[HandleAlarm]", "[HandleMouse]", "[HandleInstanceMovement]", "[HandleOther]", "[HandleCollision]",
          "[UpdateActiveLists]", "[SoundTick]", "[RoomSpeedSync]", "[ParticleSystem_UpdateAll]", "[GraphicsFlush]",
          "pwl_Object_obj_painter_Step_0", "pwl_Object_obj_painter_Draw_0", "draw_self", "draw_text"}) {
        const std::regex line("(^|\n)" + std::regex_replace(std::string(name), std::regex(R"([\[\]])"), R"(\$&)") +
                              " +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +[1-9][0-9]*\\.[0-9]{3}\n");
        EXPECT_TRUE(std::regex_search(text, line)) << name << " at least once a frame in:\n" << text;
    }
    // The frame's wait for its time pumps the window's messages (a frame that overran its time
    // waits for nothing, so not every frame shows the section).
    EXPECT_TRUE(std::regex_search(text, std::regex("\n\\[ProcessMessages\\] +[0-9]"))) << text;
    EXPECT_EQ(FrameCountOf(text), kFrames - 1) << text;
}

}  // namespace
