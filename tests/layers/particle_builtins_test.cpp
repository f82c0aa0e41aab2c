// The particle built-ins: the 61 names (58 outside layer mode) in order with their counts and
// shared callbacks, what the setters store, the messages, the layer functions, and seeded runs
// of calls with wild handles and values.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../core/console_capture.h"
#include "core/random.h"
#include "layer_fixture.h"
#include "layers/particle_builtins.h"
#include "layers/particle_systems.h"
#include "script/builtin_support.h"
#include "script/function_registry.h"

namespace {

using namespace layertest;
using namespace script_test;

// Expected names in registration order, layer mode included. The order is part of the check,
// because the test compares by position and expects effect_clear to hold the last index. A name
// added or moved here needs the same change in kCounts.
const char* const kNames[] = {
    "part_type_create", "part_type_destroy", "part_type_exists", "part_type_clear", "part_type_shape",
    "part_type_sprite", "part_type_size", "part_type_scale", "part_type_life", "part_type_step", "part_type_death",
    "part_type_speed", "part_type_direction", "part_type_orientation", "part_type_gravity", "part_type_color_mix",
    "part_type_color_rgb", "part_type_color_hsv", "part_type_color1", "part_type_color2", "part_type_color3",
    "part_type_colour_mix", "part_type_colour_rgb", "part_type_colour_hsv", "part_type_colour1", "part_type_colour2",
    "part_type_colour3", "part_type_alpha1", "part_type_alpha2", "part_type_alpha3", "part_type_blend",
    "part_system_create", "part_system_destroy", "part_system_exists", "part_system_clear",
    "part_system_draw_order", "part_system_depth", "part_system_position", "part_system_automatic_update",
    "part_system_automatic_draw", "part_system_update", "part_system_drawit", "part_system_create_layer",
    "part_system_get_layer", "part_system_layer", "part_particles_create", "part_particles_create_color",
    "part_particles_create_colour", "part_particles_clear", "part_particles_count", "part_emitter_create",
    "part_emitter_destroy", "part_emitter_destroy_all", "part_emitter_exists", "part_emitter_clear",
    "part_emitter_region", "part_emitter_burst", "part_emitter_stream", "effect_create_below",
    "effect_create_above", "effect_clear",
};
// Declared argument counts, matched to kNames by position alone: entry 5 is the 5 of
// part_type_sprite. A count dropped in the middle would shift all later ones onto the wrong names;
// the static_assert on both lengths stops that at build time.
const int kCounts[] = {0, 1, 1, 1, 2, 5, 5, 3, 3, 3, 3, 5, 5, 6, 3, 3, 7, 7, 2, 3, 4, 3, 7, 7, 2, 3, 4, 2, 3, 4, 2,
                       0, 1, 1, 1, 2, 2, 3, 2, 2, 1, 1, 2, 1, 2, 5, 6, 6, 1, 1, 1, 2, 1, 2, 2, 8, 4, 4, 5, 5, 0};

// Calls the built-ins straight through their table callbacks, without the function registry. No
// declared count stands between a test and the callback, so a test can pass fewer arguments than
// the table states. Particle state is global, hence the reset on both sides of each test.
class ParticleBuiltinsTest : public LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        Particle_Reset();
    }
    void TearDown() override
    {
        // The last result may still hold a value that needs releasing. Particle state goes before
        // the base fixture is torn down, the reverse of the order in SetUp.
        RValue_Free(&result_);
        Particle_Reset();
        LayerTest::TearDown();
    }
    TRoutine Routine(const char* name)
    {
        // Searches the layer-mode table whatever g_LayersMode says, so the three layer functions
        // are found too. An unknown name records a failure without stopping the test; Call then
        // skips the null routine.
        for (const BuiltinEntry& e : Particle_BuiltinTable(true))
            if (std::string(e.name) == name) return e.callback;
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // Runs one built-in and returns the text of the script error it raised, or an empty string.
    // The value it gave back stays in result_ until the next call.
    std::string Call(const char* name, std::vector<RValue> args)
    {
        // Released and set to undefined first, so that a built-in that writes no result cannot
        // appear to return the number of the call before it.
        RValue_Free(&result_);
        RValue_SetUndefined(&result_);
        TRoutine routine = Routine(name);
        std::string error;
        if (routine)
            error = ErrorOf([&] {
                // The argument count passed is the real size of the list, and an empty list goes
                // in as a null pointer.
                routine(result_, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
            });
        // Call owns the arguments, strings from Str included. They are released here, after
        // ErrorOf has returned, so a call that raised an error releases them as well; callers must
        // not free them again.
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    // For calls that must raise no script error. A result that is not a real reads as -12345, a
    // value no test here expects, so a missing result fails the comparison; tests of setters just
    // ignore it.
    double Number(const char* name, std::vector<RValue> args)
    {
        EXPECT_EQ(Call(name, std::move(args)), "") << name;
        return RValue_Kind(&result_) == VALUE_REAL ? result_.val : -12345;
    }
    RValue result_ = Undefined();
};

TEST_F(ParticleBuiltinsTest, NamesOrderCountsAndSharedCallbacks)
{
    static_assert(sizeof kNames / sizeof kNames[0] == 61 && sizeof kCounts / sizeof kCounts[0] == 61);
    for (bool layers : {true, false}) {
        SCOPED_TRACE(layers ? "layer mode" : "without layers");
        const std::vector<BuiltinEntry> table = Particle_BuiltinTable(layers);
        std::vector<std::string> expected;
        std::vector<int> counts;
        for (size_t i = 0; i < 61; ++i) {
            const std::string name = kNames[i];
            // The three names that exist only in layer mode are left out of the expected list,
            // which gives 61 - 3 = 58. Names and counts are skipped together, so the two lists
            // stay aligned.
            if (!layers && (name == "part_system_create_layer" || name == "part_system_get_layer" ||
                            name == "part_system_layer"))
                continue;
            expected.push_back(name);
            counts.push_back(kCounts[i]);
        }
        ASSERT_EQ(table.size(), layers ? 61u : 58u);
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].name, expected[i]) << i;
            EXPECT_EQ(table[i].argc, counts[i]) << expected[i];
        }
        // Registration takes the table in order.
        g_LayersMode = layers;
        // Emptied first so that the count and the index below come from this registration alone:
        // effect_clear lands at 60 with layers and at 57 without.
        Code_Function_Free();
        Particle_RegisterFunctions();
        EXPECT_EQ(Code_Function_Count(), static_cast<int>(table.size()));
        int index = -1;
        ASSERT_TRUE(Code_Function_Find("effect_clear", &index));
        EXPECT_EQ(index, static_cast<int>(table.size()) - 1);
        Code_Function_Free();
        // Back to layer mode, which the other tests use.
        g_LayersMode = true;
    }
    // Seven colour pairs and the particle colour pair share their callbacks: 54 distinct ones.
    const std::vector<BuiltinEntry> table = Particle_BuiltinTable(true);
    // Six part_type_color names and part_particles_create_color each share a callback with their
    // colour spelling, so seven names add no new one: 61 - 7 = 54.
    std::vector<TRoutine> distinct;
    for (const BuiltinEntry& e : table)
        if (std::find(distinct.begin(), distinct.end(), e.callback) == distinct.end()) distinct.push_back(e.callback);
    EXPECT_EQ(distinct.size(), 54u);
    // Word suffixes take an underscore and digits do not: "mix" gives part_type_color_mix, "1"
    // gives part_type_color1.
    for (const char* suffix : {"mix", "rgb", "hsv", "1", "2", "3"})
        EXPECT_EQ(Routine((std::string("part_type_color") + (suffix[0] >= 'a' ? "_" : "") + suffix).c_str()),
                  Routine((std::string("part_type_colour") + (suffix[0] >= 'a' ? "_" : "") + suffix).c_str()))
            << suffix;
}

TEST_F(ParticleBuiltinsTest, SettersStoreTheirArguments)
{
    const int t = static_cast<int>(Number("part_type_create", {}));
    CParticleType& r = *ParticleType_Get(t);
    Number("part_type_colour_rgb", {Real(t), Real(1), Real(2), Real(3), Real(4), Real(5), Real(6)});
    // Writes only the first two of the six values the call before stored, so 3 to 6 must survive
    // behind 0x10 and 0x20, while the mode changes to 1.
    Number("part_type_color2", {Real(t), Real(0x10), Real(0x20)});
    EXPECT_EQ(r.colourMode, 1);
    const uint32_t colours[6] = {0x10, 0x20, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.colour[i], colours[i]) << i;
    // With two alphas given, the middle one is their midpoint: (1 + 0) / 2 = 0.5.
    Number("part_type_alpha2", {Real(t), Real(1), Real(0)});
    EXPECT_EQ(r.alpha1, 1.0f);
    EXPECT_EQ(r.alpha2, 0.5f);
    EXPECT_EQ(r.alpha3, 0.0f);
    Number("part_type_sprite", {Real(t), Real(3), Real(0), Real(1), Real(1)});
    // Choosing a shape drops the sprite set just before (-1) but leaves its stretch flag at 1.
    Number("part_type_shape", {Real(t), Real(7)});
    EXPECT_EQ(r.sprite, -1);
    EXPECT_EQ(r.shape, 7);
    EXPECT_EQ(r.stretch, 1);
    Number("part_type_orientation", {Real(t), Real(1), Real(2), Real(3), Real(4), Real(1)});
    EXPECT_EQ(r.angWiggle, 4.0f);
    EXPECT_EQ(r.angRelative, 1);
    // The negative count and the type index are stored as given; the setter neither clamps nor
    // rejects them.
    Number("part_type_step", {Real(t), Real(-10), Real(9)});
    EXPECT_EQ(r.stepCount, -10);
    EXPECT_EQ(r.stepType, 9);
    Number("part_type_blend", {Real(t), Real(1)});
    // Clearing keeps the additive flag set just before, and the type goes on existing under the
    // same handle.
    Number("part_type_clear", {Real(t)});
    EXPECT_EQ(r.additive, 1);
    EXPECT_EQ(Number("part_type_exists", {Real(t)}), 1);
    EXPECT_EQ(Number("part_type_exists", {Real(t + 1)}), 0);
}

TEST_F(ParticleBuiltinsTest, SystemsParticlesEmittersAndTheirMessages)
{
    ConsoleCapture errors(g_ErrorConsole);
    const int s = static_cast<int>(Number("part_system_create", {}));
    EXPECT_FALSE(ParticleSystem_Get(s)->destroyAtRoomEnd);
    const int t = static_cast<int>(Number("part_type_create", {}));
    Number("part_particles_create", {Real(s), Real(5), Real(6), Real(t), Real(4)});
    Number("part_particles_create_colour", {Real(s), Real(5), Real(6), Real(t), Real(0xFF), Real(2)});
    // 4 + 2 particles. An unknown system counts 0 in the next line instead of raising an error.
    EXPECT_EQ(Number("part_particles_count", {Real(s)}), 6);
    EXPECT_EQ(Number("part_particles_count", {Real(s + 5)}), 0);
    const int e = static_cast<int>(Number("part_emitter_create", {Real(s)}));
    EXPECT_EQ(Number("part_emitter_create", {Real(99)}), -1);
    Number("part_emitter_region", {Real(s), Real(e), Real(0), Real(10), Real(0), Real(10), Real(1), Real(0)});
    Number("part_emitter_burst", {Real(s), Real(e), Real(t), Real(10)});
    Number("part_emitter_stream", {Real(s), Real(e), Real(t), Real(3)});
    Number("part_system_update", {Real(s)});
    // The 6 from before, 10 from the burst and 3 that the stream adds in this one update make 19;
    // none has died yet.
    EXPECT_EQ(Number("part_particles_count", {Real(s)}), 19);
    // Three bad handles in turn: system, type, emitter. Each prints a console message and raises
    // no script error, which Number would report.
    Number("part_particles_create", {Real(s + 5), Real(0), Real(0), Real(t), Real(1)});
    Number("part_particles_create_color", {Real(s), Real(0), Real(0), Real(t + 9), Real(0), Real(1)});
    Number("part_emitter_stream", {Real(s), Real(e + 3), Real(t), Real(1)});
    // Compares all the captured text, so it also shows that the count of a missing system and the
    // emitter asked for on system 99 printed nothing.
    EXPECT_EQ(errors.Text(),
              "part_particles_create :: particle system does not exist!\n"
              "part_particles_create :: particle type does not exist!\n"
              "part_emitter_stream :: specified emitter does not exist\n");
    Number("part_particles_clear", {Real(s)});
    EXPECT_EQ(Number("part_particles_count", {Real(s)}), 0);
    Number("effect_create_above", {Real(0), Real(1), Real(2), Real(1), Real(0)});
    // Effects created above go into a system of their own, Effect_System(false), not into s;
    // effect_clear empties it.
    EXPECT_EQ(ParticleSystem_ParticleCount(Effect_System(false)), 21);
    Number("effect_clear", {});
    EXPECT_EQ(ParticleSystem_ParticleCount(Effect_System(false)), 0);
}

TEST_F(ParticleBuiltinsTest, LayerFunctionsFindLayersByNameOrId)
{
    CLayer* fx = Layer_Create(room, 70, "Sparks");
    // The name differs in case from the layer's "Sparks" and must still match.
    const int a = static_cast<int>(Number("part_system_create_layer", {Str("sparks")}));
    EXPECT_EQ(Number("part_system_get_layer", {Real(a)}), fx->id);
    EXPECT_TRUE(ParticleSystem_Get(a)->destroyAtRoomEnd) << "one argument: not persistent";
    const int b = static_cast<int>(Number("part_system_create_layer", {Real(fx->id), Real(1)}));
    EXPECT_FALSE(ParticleSystem_Get(b)->destroyAtRoomEnd);
    // An unknown layer gives -1 and leaves no system behind: the count below stays at the two made
    // as a and b.
    EXPECT_EQ(Number("part_system_create_layer", {Str("nowhere"), Real(1)}), -1);
    EXPECT_EQ(ParticleSystem_Count(), 2);
    const int c = static_cast<int>(Number("part_system_create", {}));
    // Returns -1 even when the move succeeds, as it does for a missing layer, so only
    // ParticleSystem_GetLayer tells the two apart. The failed move below leaves the system where
    // it was.
    EXPECT_EQ(Number("part_system_layer", {Real(c), Str("SPARKS")}), -1);
    EXPECT_EQ(ParticleSystem_GetLayer(c), fx->id);
    EXPECT_EQ(Number("part_system_layer", {Real(c), Str("missing")}), -1);
    EXPECT_EQ(ParticleSystem_GetLayer(c), fx->id);
    // Clearing a system also takes it off the layer it was put on.
    Number("part_system_clear", {Real(c)});
    EXPECT_NE(ParticleSystem_GetLayer(c), fx->id);
    EXPECT_EQ(Number("part_system_get_layer", {Real(-4)}), -1);
}

// Seeded runs of random calls with wild handles and values end without a crash or a hang; the
// particle count stays bounded.
TEST_F(ParticleBuiltinsTest, WildCallsStayClean)
{
    // Messages are collected but not compared, since they depend on which handles the run happens
    // to draw.
    ConsoleCapture errors(g_ErrorConsole);
    const std::vector<BuiltinEntry> table = Particle_BuiltinTable(true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Mixes small numbers that may hit live handles with negatives, a fraction, both ends of the
    // int range, 1e300 far beyond it, and NaN, which has no integer value.
    const double wild[] = {0, 1, 2, -1, 3, 5, 13, 14, -3, 1e9, -1e9, 2147483647.0, -2147483648.0, nan, 1e300, 0.5, 100};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // Seeding at the start of each run makes a failing seed repeatable by itself.
        Random_SetSeed(seed);
        // Gives the random calls a system and a type to work on; without them most would stop at
        // the handle check.
        Number("part_system_create", {});
        Number("part_type_create", {});
        for (int call = 0; call < 60; ++call) {
            const BuiltinEntry& e = table[static_cast<size_t>(Random_Int(static_cast<int>(table.size())))];
            std::vector<RValue> args;
            for (int i = 0; i < e.argc; ++i) args.push_back(Real(wild[Random_Int(sizeof wild / sizeof wild[0])]));
            // The returned error is dropped on purpose: a script error is an acceptable answer to
            // wild arguments, so Number would be too strict here.
            Call(e.name, std::move(args));
        }
        // Goes over slots, not live systems. The run may have destroyed some, so drawing and
        // counting must cope with an empty slot too.
        for (int s = 0; s < ParticleSystem_SlotCount(); ++s) {
            ParticleSystem_Draw(s);
            // The cap must hold per system even when a call asked for 1e9 particles.
            EXPECT_LE(ParticleSystem_ParticleCount(s), kMaxSystemParticles);
        }
        // Drops what this run built, so the next seed does not depend on it.
        Particle_Reset();
    }
}

}  // namespace
