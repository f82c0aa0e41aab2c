// The culling games: one painter that, for each row, clears the frame, runs the row's draws of
// an 8 x 8 dot sprite under matrices it changes and puts back, and says the pixel the dot
// covers once drawn. Each row reads the dot's colour when the dot was drawn.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace pwtest::culling {

inline constexpr uint32_t kColour = 0xFF20C040u;  // as the page holds it
inline constexpr int kBgr = 0x20C040;

inline std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

inline std::string Nums(const std::string& fn, const std::vector<double>& args)
{
    std::vector<std::string> pushes;
    for (double a : args) pushes.push_back(Num(a));
    return listing::CallValue(fn, pushes);
}

struct DotRow {
    std::string label;
    std::string draw;  // leaves every matrix as it found it
    int readX, readY;  // a pixel the dot covers, once drawn
};

inline Bytes DotGame(const std::vector<DotRow>& rows)
{
    using namespace listing;
    GameDataWriter w;
    w.header().majorVersion = 2;
    SpriteDef s;
    s.name = "spr_dot";
    AddSquareSprite(w, s, kColour, 8);
    ObjectDef o;
    o.name = "obj_painter";
    std::string draw;
    for (const DotRow& r : rows)
        draw += Call("draw_clear", {PushInt(0)}) + r.draw +
                SayWith(r.label + " ", Nums("draw_getpixel", {double(r.readX), double(r.readY)}));
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + Call("game_end") + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

class CullingGames : public EngineGameTest {
protected:
    explicit CullingGames(std::string pattern) : EngineGameTest(std::move(pattern)) {}

    // Plays the rows' game: every row must read the dot.
    void ExpectEveryDotDrawn(const std::vector<DotRow>& rows)
    {
        std::vector<std::string> prefixes, expected;
        for (const DotRow& r : rows) {
            prefixes.push_back(r.label + " ");
            expected.push_back(r.label + " " + std::to_string(kBgr));
        }
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.timeLimitSeconds = 120;
        EngineOutcome run = Play(DotGame(rows), prefixes, options);
        run.all += run.errorConsole;
        ASSERT_FALSE(run.timedOut) << run.all;
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, expected) << run.all;
    }
};

}  // namespace pwtest::culling
