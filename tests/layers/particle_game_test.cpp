// End to end: written games, one layer-based and one not, run by the engine binary on the
// offscreen driver. With a seed set they make types, a system with an emitter that bursts and
// streams, a square-shape particle and an explosion effect, print "part_particles_count" every
// step (the test replays the same calls from the same seed), read the square's pixel back with
// "draw_getpixel_ext", and in the layer-based game follow a system on a named layer across a
// room change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/random.h"
#include "layers/particle_systems.h"
#include "script/world_services.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 160, H = 120;
// The script and the replay both read these, so seed, square position and step count cannot drift
// apart. The square at (80, 60) stays clear of the emitted particles: their region ends at 40, and
// a life of at most 6 steps at speed 2 or less carries them about 12 pixels further.
constexpr int kSeed = 7, kSquareX = 80, kSquareY = 60, kFrames = 6;

// Seventeen significant digits let any double survive the trip through text, and the conversion
// leaves a variant on the stack, so the result can stand wherever a call takes an argument.
std::string Real(double v)
{
    std::ostringstream s;
    s << std::setprecision(17) << "push.d " << v << "\nconv.d.v\n";
    return s.str();
}
// The value's code must come first and leave one variant on the stack, which the pop then takes.
std::string Store(const std::string& var, const std::string& pushValue) { return pushValue + "pop.v.v " + var + "\n"; }

// One controller object carries the whole script, and two rooms give it a room change. The order
// of the calls in its Create event matters: each random draw shifts the later ones, so a call
// added or moved here must be added or moved in ReplayCounts too.
void WriteGame(GameDataWriter& w, bool layers)
{
    w.header().majorVersion = layers ? 2 : 1;
    w.header().windowWidth = W;
    w.header().windowHeight = H;
    w.header().gameName = "particlegame";
    w.header().lastInstanceId = 100100;

    const std::string ps = PushVar("self.ps"), sq = PushVar("self.sq"), pt = PushVar("self.pt"), em = PushVar("self.em");
    // The seed is set before any particle call, so that every draw of the script starts from the
    // state the replay starts from.
    std::string create = Call("random_set_seed", {PushInt(kSeed)}) + Set("self.frame", 0) +
                         Store("self.ps", CallValue("part_system_create")) +
                         Store("self.sq", CallValue("part_type_create")) + Call("part_type_shape", {sq, PushInt(2)}) +
                         Call("part_type_size", {sq, Real(0.25), Real(0.25), PushInt(0), PushInt(0)}) +
                         Call("part_type_life", {sq, PushInt(1000), PushInt(1000)}) +
                         Call("part_type_colour1", {sq, PushInt(0x0000FF)}) +
                         Store("self.pt", CallValue("part_type_create")) +
                         Call("part_type_size", {pt, Real(0.1), Real(0.1), PushInt(0), PushInt(0)}) +
                         Call("part_type_life", {pt, PushInt(3), PushInt(6)}) +
                         Call("part_type_speed", {pt, PushInt(1), PushInt(2), PushInt(0), PushInt(0)}) +
                         Call("part_type_direction", {pt, PushInt(0), PushInt(360), PushInt(0), PushInt(0)}) +
                         Store("self.em", CallValue("part_emitter_create", {ps})) +
                         Call("part_emitter_region",
                              {ps, em, PushInt(0), PushInt(40), PushInt(0), PushInt(40), PushInt(1), PushInt(0)}) +
                         Call("part_emitter_burst", {ps, em, pt, PushInt(10)}) +
                         Call("part_emitter_stream", {ps, em, pt, PushInt(-2)}) +
                         Call("part_particles_create", {ps, PushInt(kSquareX), PushInt(kSquareY), sq, PushInt(1)}) +
                         Call("effect_create_below", {PushInt(0), PushInt(20), PushInt(100), PushInt(1), PushInt(0xFF00)});
    // The extra system holds no particles and serves only to report its layer: once here in room
    // 0, and again after the room change.
    if (layers)
        create += Store("self.named", CallValue("part_system_create_layer", {PushText("Effects"), PushInt(1)})) +
                  SayWith("layer ", CallValue("part_system_get_layer", {PushVar("self.named")}));
    // The frame number rises before it is tested, so the first step is 1 and a count is printed in
    // each of steps 1 to 6, including the one that ends the game.
    std::string step = Increment("self.frame") + SayWith("count ", CallValue("part_particles_count", {ps})) +
                       IfEquals("self.frame", 3, Call("room_goto_next")) +
                       IfEquals("self.frame", kFrames, Call("game_end"));
    // Step 3 asks for the next room, so step 4 is the first one run there.
    if (layers)
        step += IfEquals("self.frame", 4, SayWith("layer ", CallValue("part_system_get_layer", {PushVar("self.named")})));
    // Arguments are pushed last to first, so y goes before x.
    const std::string probe = PushInt(kSquareY) + PushInt(kSquareX) + "call.i draw_getpixel_ext 2\n";
    const std::string guiEnd = IfEquals("self.frame", 2, SayWith("pixel ", probe));

    ObjectDef controller;
    controller.name = "controller";
    // Only room 0 places the controller. It has to survive the change to room 1, or the frame
    // counter and the prints would stop at step 3.
    controller.persistent = true;
    controller.events = {{0, 0, w.AddCode("pwl_Object_controller_Create_0", create + End())},
                         {3, 0, w.AddCode("pwl_Object_controller_Step_0", step + End())},
                         {8, 75, w.AddCode("pwl_Object_controller_Draw_75", guiEnd + End())}};
    w.AddObject(controller);

    for (int r = 0; r < 2; ++r) {
        RoomDef room;
        room.name = "room" + std::to_string(r);
        room.width = W;
        room.height = H;
        if (r == 0) {
            RoomInstanceDef i;
            i.object = 0;
            i.id = 100001;
            room.instances = {i};
        }
        if (layers) {
            room.flags = 2u << 16;  // an entry of the version with layers
            RoomLayerDef instances;
            instances.name = "Instances";
            // Ids differ by 10 between the rooms (1 and 2, then 11 and 12), so a printed layer id
            // also tells which room the system is in.
            instances.id = 1 + 10 * r;
            instances.depth = 0;
            if (r == 0) instances.instances = {100001};
            RoomLayerDef effects;
            effects.name = "Effects";
            effects.id = 2 + 10 * r;
            effects.depth = -100 - r;
            room.layers = {instances, effects};
        }
        w.AddRoom(room);
    }
    w.header().roomOrder = {0, 1};
}

// The counts the game prints: the same calls from the same seed, one update between steps but
// for the step that asks for the next room, which ends that frame before the update.
std::vector<int> ReplayCounts(bool layers)
{
    // The replay runs inside the test process on the engine's global state, so console and layer
    // mode are saved here and put back before returning.
    tagIConsole* saved = g_ErrorConsole;
    DummyConsole quiet;
    g_ErrorConsole = &quiet;
    const bool savedMode = g_LayersMode;
    // Layer mode stays off even when replaying the layer-based game: no room runs here, and the
    // counts depend only on the calls and the seed.
    g_LayersMode = false;
    Particle_Reset();
    Random_SetSeed(kSeed);
    const int ps = ParticleSystem_Create(-1, true), sq = ParticleType_Create();
    CParticleType& s = *ParticleType_Get(sq);
    s.shape = 2, s.sprite = -1, s.sizeMin = s.sizeMax = 0.25f, s.lifeMin = s.lifeMax = 1000, s.colour[0] = 0xFF;
    const int pt = ParticleType_Create();
    CParticleType& t = *ParticleType_Get(pt);
    t.sizeMin = t.sizeMax = 0.1f, t.lifeMin = 3, t.lifeMax = 6, t.speedMin = 1, t.speedMax = 2, t.dirMax = 360;
    const int em = Emitter_Create(ps);
    Emitter_SetRegion(ps, em, 0, 40, 0, 40, 1, 0);
    Emitter_Burst(ps, em, pt, 10);
    Emitter_SetStream(ps, em, pt, -2);
    ParticleSystem_CreateParticles(ps, kSquareX, kSquareY, sq, 1);
    // The effect's particles go to a system of their own and are not in the count of ps, but
    // making them draws random numbers, so the call cannot be left out.
    Effect_Create(true, 0, 20, 100, 1, 0xFF00);
    if (layers) ParticleSystem_Create(-1, true);
    std::vector<int> counts;
    for (int frame = 1; frame <= kFrames; ++frame) {
        counts.push_back(ParticleSystem_ParticleCount(ps));
        // With no update after frame 3, the fourth count equals the third. The update after frame
        // 6 comes too late to affect any count.
        if (frame != 3) ParticleSystem_UpdateAll();
    }
    Particle_Reset();
    g_LayersMode = savedMode;
    g_ErrorConsole = saved;
    return counts;
}

class ParticleGameTest : public EngineGameTestWithParam<bool> {
protected:
    ParticleGameTest() : EngineGameTestWithParam<bool>("/tmp/pw_particlegame_XXXXXX") {}
};

TEST_P(ParticleGameTest, SeededParticlesCountAndDrawAsReplayed)
{
    const bool layers = GetParam();
    GameDataWriter w;
    WriteGame(w, layers);
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"count ", "pixel ", "layer "});
    ASSERT_EQ(run.status, 0) << run.all;
    std::vector<int> counts;
    std::vector<std::string> layerLines;
    // If no pixel line is printed, -1 becomes the word 0xFFFFFFFF, whose low 24 bits are not
    // 0x0000FF, so the colour check fails.
    double pixel = -1;
    for (const std::string& line : run.lines) {
        if (line.rfind("count ", 0) == 0) counts.push_back(std::atoi(line.c_str() + 6));
        // Read as a double because an opaque red, 0xFF0000FF or 4278190335, does not fit a signed
        // 32-bit int. Going through int64_t afterwards also keeps the bits of a negative value.
        if (line.rfind("pixel ", 0) == 0) pixel = std::atof(line.c_str() + 6);
        if (line.rfind("layer ", 0) == 0) layerLines.push_back(line);
    }
    // Comparing whole vectors also checks that the game ran exactly kFrames steps.
    EXPECT_EQ(counts, ReplayCounts(layers)) << run.all;
    // The square is red and opaque under its centre (alpha in the top byte).
    const uint32_t word = static_cast<uint32_t>(static_cast<int64_t>(pixel));
    EXPECT_EQ(word & 0xFFFFFFu, 0x0000FFu) << run.all;
    EXPECT_EQ(word >> 24, 0xFFu) << run.all;
    if (layers) {
        // Room 0's "Effects" layer has id 2; room 1's layer of that name has id 12.
        EXPECT_EQ(layerLines, (std::vector<std::string>{"layer 2", "layer 12"})) << run.all;
    } else {
        EXPECT_TRUE(layerLines.empty()) << run.all;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ParticleGameTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Layers" : "Legacy"; });

}  // namespace
