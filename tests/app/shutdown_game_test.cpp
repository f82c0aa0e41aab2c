// The real ends of a game run the shut-down once, with its status as before: a
// game_end with a code from a Step event, an uncaught error without a handler, and one whose
// handler answers a code. A text file left open is flushed by the shut-down's closing of
// files in each; the sanitizer build checks the leaks at exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class ShutdownGame : public EngineGameTest {
protected:
    ShutdownGame() : EngineGameTest("/tmp/pw_shutdown_game_XXXXXX") {}
};

std::string FindFileText(const std::filesystem::path& root, const std::string& name)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        if (it->path().filename() == name) return ReadWholeFile(it->path());
    return "<missing>";
}

TEST_F(ShutdownGame, RealGameEndsRunTheShutDownOnceWithTheirStatus)
{
    struct Case {
        const char* name;
        bool handler;
        std::string end;
        int status;
    };
    const std::string fail = Call("ds_map_find_value", {PushInt(9999), PushText("k")});
    const Case cases[] = {
        {"game_end(3) from a Step event", false, Call("game_end", {PushInt(3)}), 3},
        {"an uncaught error", false, fail, 1},
        {"an uncaught error whose handler answers 7", true, fail, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "xdg");
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const int handler = w.AddScript(
            "on_uncaught", w.AddCode("pwl_Script_on_uncaught", Say("handler: called") + PushInt(7) + "ret.v\n"));
        std::string step = Call("file_text_write_string",
                                {CallValue("file_text_open_write", {PushText("probe.txt")}), PushText("kept")});
        if (c.handler)
            step += PushInt(100000 + handler) + PushInt(-1) +
                    "call.i method 2\ncall.i exception_unhandled_handler 1\npopz.v\n";
        step += Say("step: ending") + c.end;
        AddLoneObject(w, "obj_end", 3, 0, "Step_0", step);
        EngineRunOptions options = ErrorsApart(60);
        options.extraArgs = {"-noerrors"};
        const EngineOutcome run = Play(w.Build(), {"step:", "handler:"}, options);
        std::vector<std::string> lines = {"step: ending"};
        if (c.handler) lines.push_back("handler: called");
        EXPECT_EQ(run.status, c.status) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, lines) << run.all << run.errorConsole;
        EXPECT_EQ(FindFileText(dir / "xdg", "probe.txt"), "kept") << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Shut-down step"), std::string::npos) << run.all << run.errorConsole;
    }
}

}  // namespace
