// Pieces of the skeleton move games: the skeleton sprite over one white page, numbers pushed
// exactly, and the listings that place an instance, say where it is and walk it in unit calls
// or in game code.
// Test code only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "skeleton_fixture.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

// Unnamed inside: the atlas text these read is per file.
namespace pwtest::skeleton_game {
namespace {

// A double pushed to all 17 digits, as a value.
inline std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string("push.d ") + text + "\nconv.d.v\n";
}

inline std::string SetNumber(const std::string& var, double v) { return Num(v) + "pop.v.v " + var + "\n"; }

inline std::string PlaceAtD(double x, double y) { return SetNumber("self.x", x) + SetNumber("self.y", y); }

// A 16 x 16 skeleton sprite of `json` over one white page.
inline SpriteDef SkeletonSprite(const char* name, const char* json)
{
    SpriteDef skel;
    skel.name = name;
    skel.version = 1;
    skel.kind = 2;
    skel.width = skel.height = 16;
    skel.payload = SkeletonPayload(3, json, kAtlas, {{16, 16, PngPageImage(16, 16, std::vector<uint32_t>(256, ~0u))}});
    return skel;
}

// Says "label x y" of the instance.
inline std::string SayPlace(const std::string& label)
{
    using namespace listing;
    return SayWith(label + " ", PushVar("self.x") + "call.i string 1\n" + PushText(" ") + "add.v.v\n" +
                                    PushVar("self.y") + "call.i string 1\nadd.v.v\n");
}

inline std::string Move(const char* fn, double direction, double distance)
{
    return listing::Call(fn, {Num(direction), Num(distance)});
}

// `count` calls of fn(direction, 1) in a loop (each loop its own label).
inline std::string UnitCalls(const char* fn, double direction, int count)
{
    using namespace listing;
    static int loops = 0;
    const std::string loop = "unit" + std::to_string(loops++);
    return Set("self.i", 0) + loop + ":\n" + Move(fn, direction, 1) + Increment("self.i") + PushVar("self.i") +
           PushInt(count) + "set.v.v lt\nbt " + loop + "\n";
}

// A move's unit step at `direction` degrees: the turn in radians taken in float (degrees times
// 3.1415927 over 180), the step its cosine and its sine negated.
struct UnitStep {
    float dx, dy;
};
inline UnitStep StepAt(double direction)
{
    const float r = static_cast<float>(direction) * 3.1415927f / 180.0f;
    return {std::cos(r), -std::sin(r)};
}

// A place of the walk, as the instance holds it.
struct Place {
    float x, y;
};

// The walk a contact or outside move of `count` steps at `direction` takes, written out in
// game code: one free test of each place it reaches (unit calls of the move test each place
// twice, once as the next place and again as the start of the next call, so they pose the
// walls they meet twice as often). Each place is the last plus the unit step summed in doubles
// and stored in the instance's floats: the float sum the move takes (the double sum is exact,
// or too far from a midpoint of floats to round onto one, for the steps walked here). With
// `stand`, a contact walk whose mover is destroyed (global.gone 1), where every place is free,
// takes the rest of its steps at once, to there.
inline std::string WalkedInGameCode(const char* fn, int count, double direction = 0, const Place* stand = nullptr)
{
    using namespace listing;
    static int walks = 0;
    const std::string loop = "walk" + std::to_string(walks), done = "walked" + std::to_string(walks);
    ++walks;
    const bool all = std::string(fn).find("_all") != std::string::npos;
    const auto freeAt = [&](const std::string& x, const std::string& y) {
        return CallValue(all ? "place_empty" : "place_free", {x, y}) + "conv.v.b\n";
    };
    const UnitStep u = StepAt(direction);
    const std::string nextX = PushVar("self.x") + Num(u.dx) + "add.v.v\n";
    const std::string nextY = PushVar("self.y") + Num(u.dy) + "add.v.v\n";
    const std::string more = PushVar("self.i") + PushInt(count) + "set.v.v lt\nbf " + done + "\n";
    const std::string step = nextX + "pop.v.v self.x\n" + nextY + "pop.v.v self.y\n" + Increment("self.i") + "b " +
                             loop + "\n";
    if (std::string(fn).find("outside") != std::string::npos)
        return Set("self.i", 0) + loop + ":\n" + freeAt(PushVar("self.x"), PushVar("self.y")) + "bt " + done + "\n" +
               more + step + done + ":\n";
    const std::string gone = stand ? IfEquals("global.gone", 1,
                                              SetNumber("self.x", stand->x) + SetNumber("self.y", stand->y) + "b " +
                                                  done + "\n")
                                   : "";
    return Set("self.i", 0) + freeAt(PushVar("self.x"), PushVar("self.y")) + "bf " + done + "\n" + loop + ":\n" + gone +
           more + freeAt(nextX, nextY) + "bf " + done + "\n" + step + done + ":\n";
}

// Where a walk of at most `count` unit steps from `at` stands, each step summed in floats as
// the moves sum it (a mover free everywhere, destroyed, walks on to there when the distance is
// longer); the steps it takes, the last one that leaves it where it stood among them.
inline int64_t StandFrom(Place* at, UnitStep u, int64_t count)
{
    int64_t i = 0;
    while (i < count) {
        const float x = at->x + u.dx, y = at->y + u.dy;
        const bool stands = x == at->x && y == at->y;
        *at = {x, y};
        ++i;
        if (stands) break;
    }
    return i;
}

}  // namespace
}  // namespace pwtest::skeleton_game
