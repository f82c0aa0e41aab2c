// End to end: the engine binary runs written games that carry texture pages, page entries,
// texture groups and embedded images, offscreen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// Builds a small game around a given raw page and texture group version, runs the engine binary on
// it and compares exit status, printed lines and log text. TexturedGame assembles the game data in
// memory, and the fixture supplies the directory under which each case gets its own folder. The
// cases differ only in the page bytes and the group version, so a changed outcome comes from one
// of those two.
class TextureGameTest : public EngineGameTest {
protected:
    TextureGameTest() : EngineGameTest("/tmp/pw_textures_XXXXXX") {}
};

// A game whose one instance says "running" in its create event and ends after 3 steps.
Bytes TexturedGame(const Bytes& page, uint32_t groupVersion)
{
    GameDataWriter w;
    const std::string steps = "self.steps";
    ObjectDef o;
    o.name = "obj_main";
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_main_Create_0", Say("running") + Set(steps, 0) + End())},
                {3, 0,
                 w.AddCode("pwl_Object_obj_main_Step_0",
                           Increment(steps) + IfEquals(steps, 3, Say("ended") + Call("game_end")) + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    // The last field of each entry picks its page: 0 is the raw page under test, 1 the 2 x 2 PNG,
    // in the order the pages are added below.
    AddTexturePageEntries(w, {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}, {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 1}});
    std::vector<uint32_t> green(4, 0xFF00FF00u);
    AddTexturePages(w, {{0, 0, page}, {1, 0, PngPageImage(2, 2, green)}});
    AddTextureGroups(w, {{"main", {0, 1}, {}, {}, {}, {}}}, groupVersion);
    AddEmbeddedImages(w, {{"shape", RawPageImage(1, 1, {0xFFFFFFFFu})}});
    return w.Build();
}

TEST_F(TextureGameTest, GamesWithTexturesRunOrFailByTheirChunks)
{
    const Bytes whole = RawPageImage(4, 4, std::vector<uint32_t>(16, 0xFF0000FFu));
    // Keeps 32 bytes, the 16-byte header and 16 bytes of pixels, while the header still announces
    // 4 x 4.
    const Bytes shorter(whole.begin(), whole.begin() + 16 + 4 * 4);  // one row of four
    struct Case {
        const char* what;
        Bytes page;
        uint32_t groupVersion;
        int status;
        std::vector<std::string> lines;
        const char* logged;  // nullptr: nothing about textures
    } cases[] = {
        {"whole pages", whole, 1, 0, {"running", "ended"}, nullptr},
        {"group version 2", whole, 2, 1, {}, "TGIN version 2 is not supported"},
        {"short raw page", shorter, 1, 0, {"running", "ended"}, "Texture data is shorter than its 4 x 4 header"},
    };
    // An unsupported group version ends the run with status 1 before the create event prints
    // anything; a short page is only logged, and the game still plays to its end with status 0.
    for (const Case& c : cases) {
        const fs::path here = dir / c.what;
        fs::create_directories(here);
        EngineOutcome run = RunEngine(PW_ENGINE_BINARY, here, TexturedGame(c.page, c.groupVersion), {"running", "ended"},
                                      EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
        // The error console is captured apart from the other output, so it is joined on before the
        // searches below and shows up in failure messages.
        run.all += run.errorConsole;
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.all;
        EXPECT_EQ(run.lines, c.lines) << c.what << "\n" << run.all;
        if (c.logged) {
            EXPECT_NE(run.all.find(c.logged), std::string::npos) << c.what << "\n" << run.all;
        } else {
            // A fragment of the short page's message: its absence for whole pages ties that
            // message to the cut data.
            EXPECT_EQ(run.all.find("shorter than"), std::string::npos) << run.all;
            EXPECT_EQ(run.all.find("an error occured"), std::string::npos) << run.all;
        }
    }
}

}  // namespace
