/*
 * Exposes particle types, systems, emitters and effects to game script as built-in functions.
 * Registration walks constant tables that pair a script name with a callback and an argument
 * count; at run time a callback converts its script arguments and hands them to the particle
 * system code, or, for a type setter, writes straight into the type record. Reading an argument
 * can run game code, so a callback finishes its reads before it uses a record or layer pointer.
 * Handles are passed on as plain integers, and no particle state is kept here.
 */
#include "layers/particle_builtins.h"

#include "core/console.h"
#include "layers/layer_builtin_args.h"
#include "layers/particle_systems.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/function_registry.h"
#include "script/value.h"

namespace {

// The one signature that the tables' callbacks share. A callback with nothing to answer leaves
// result as the caller prepared it.
#define PB(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// Silences unused-parameter warnings; args is left out because nearly every callback reads it, and
// F_EffectClear, which does not, casts it itself.
#define UNUSED (void)result, (void)self, (void)other, (void)argc

// The type record named by argument 0, or null (every setter ignores a missing type).
CParticleType* ArgType(RValue* args) { return ParticleType_Get(TWGI32(args, 0)); }
// The cast keeps the 32 bits as they are, so a script value of -1 becomes 0xFFFFFFFF rather than
// being clamped.
uint32_t ArgColour(RValue* args, int i) { return static_cast<uint32_t>(TWGI32(args, i)); }

// ---- types ----------------------------------------------------------------------------------------

PB(F_PartTypeCreate)
{
    UNUSED;
    Builtin_SetReal(result, ParticleType_Create());
}
PB(F_PartTypeDestroy)
{
    UNUSED;
    ParticleType_Destroy(TWGI32(args, 0));
}
PB(F_PartTypeExists)
{
    UNUSED;
    // The bool is turned into a real 1 or 0, the form in which the existence checks here answer.
    Builtin_SetReal(result, ParticleType_Exists(TWGI32(args, 0)) ? 1 : 0);
}
PB(F_PartTypeClear)
{
    UNUSED;
    ParticleType_Reset(TWGI32(args, 0));
}
PB(F_PartTypeShape)
{
    UNUSED;
    const int shape = TWGI32(args, 1);
    // The commas keep both assignments under the one if. Choosing a shape also resets the sprite
    // to -1, while F_PartTypeSprite leaves the shape alone, so the order in which a script calls
    // the two matters.
    if (CParticleType* t = ArgType(args)) t->shape = shape, t->sprite = -1;
}
PB(F_PartTypeSprite)
{
    UNUSED;
    const int sprite = TWGI32(args, 1);
    // Declarators separated by commas are evaluated from left to right, so the arguments are read
    // in script order.
    const bool animate = TWGB(args, 2), stretch = TWGB(args, 3), random = TWGB(args, 4);
    if (CParticleType* t = ArgType(args)) {
        t->sprite = sprite;
        t->animate = animate, t->stretch = stretch, t->randomFrame = random;
    }
}
PB(F_PartTypeSize)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2), c = TWGF(args, 3), d = TWGF(args, 4);
    // The lookup comes after the four reads: ArgType reads argument 0 and fetches the record last,
    // so no game code can run between getting the pointer and writing through it. The other type
    // setters follow the same order.
    if (CParticleType* t = ArgType(args)) t->sizeMin = a, t->sizeMax = b, t->sizeIncr = c, t->sizeWiggle = d;
}
PB(F_PartTypeScale)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2);
    if (CParticleType* t = ArgType(args)) t->xscale = a, t->yscale = b;
}
PB(F_PartTypeLife)
{
    UNUSED;
    const int a = TWGI32(args, 1), b = TWGI32(args, 2);
    if (CParticleType* t = ArgType(args)) t->lifeMin = a, t->lifeMax = b;
}
PB(F_PartTypeStep)
{
    UNUSED;
    const int count = TWGI32(args, 1), type = TWGI32(args, 2);
    // The count and the type number are stored as given; whether that type exists is not checked
    // here, so a script may name one it creates later.
    if (CParticleType* t = ArgType(args)) t->stepCount = count, t->stepType = type;
}
PB(F_PartTypeDeath)
{
    UNUSED;
    const int count = TWGI32(args, 1), type = TWGI32(args, 2);
    if (CParticleType* t = ArgType(args)) t->deathCount = count, t->deathType = type;
}
PB(F_PartTypeSpeed)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2), c = TWGF(args, 3), d = TWGF(args, 4);
    if (CParticleType* t = ArgType(args)) t->speedMin = a, t->speedMax = b, t->speedIncr = c, t->speedWiggle = d;
}
PB(F_PartTypeDirection)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2), c = TWGF(args, 3), d = TWGF(args, 4);
    if (CParticleType* t = ArgType(args)) t->dirMin = a, t->dirMax = b, t->dirIncr = c, t->dirWiggle = d;
}
PB(F_PartTypeOrientation)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2), c = TWGF(args, 3), d = TWGF(args, 4);
    // Argument 5 is read before the lookup like the floats, since a bool reader may run game code
    // too.
    const bool relative = TWGB(args, 5);
    if (CParticleType* t = ArgType(args))
        t->angMin = a, t->angMax = b, t->angIncr = c, t->angWiggle = d, t->angRelative = relative;
}
PB(F_PartTypeGravity)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2);
    if (CParticleType* t = ArgType(args)) t->gravity = a, t->gravityDir = b;
}

// Colour setters: the mode and only the values given.
void SetColours(RValue* args, int mode, int count)
{
    // Sized for the widest modes, RGB and HSV, so count must not exceed 6. The values wait here
    // until the type is looked up, which keeps the record untouched while the readers run.
    uint32_t values[6] = {};
    for (int i = 0; i < count; ++i) values[i] = ArgColour(args, i + 1);
    if (CParticleType* t = ArgType(args)) {
        t->colourMode = mode;
        // Slots from count upwards keep their former values: a one-colour call after a
        // three-colour one changes colour[0] and the mode, while colour[1] and colour[2] stay as
        // they were.
        for (int i = 0; i < count; ++i) t->colour[i] = values[i];
    }
}
PB(F_PartTypeColourMix)
{
    UNUSED;
    // Mode numbers belong to the type record and must match what its readers expect: 0, 1 and 2
    // for one, two and three colours, 3 for RGB, 4 for HSV and 5 for a mix.
    SetColours(args, 5, 2);
}
PB(F_PartTypeColourRGB)
{
    UNUSED;
    SetColours(args, 3, 6);
}
PB(F_PartTypeColourHSV)
{
    UNUSED;
    SetColours(args, 4, 6);
}
PB(F_PartTypeColour1)
{
    UNUSED;
    SetColours(args, 0, 1);
}
PB(F_PartTypeColour2)
{
    UNUSED;
    SetColours(args, 1, 2);
}
PB(F_PartTypeColour3)
{
    UNUSED;
    SetColours(args, 2, 3);
}
PB(F_PartTypeAlpha1)
{
    UNUSED;
    const float a = TWGF(args, 1);
    // One value fills all three points, so the record has the same form whichever alpha setter was
    // used.
    if (CParticleType* t = ArgType(args)) t->alpha1 = t->alpha2 = t->alpha3 = a;
}
PB(F_PartTypeAlpha2)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2);
    // The two values are the start and the end, and the middle point is their mean: 1 and 0.5 give
    // 1, 0.75, 0.5. Storing b in alpha2 instead would leave alpha3 stale.
    if (CParticleType* t = ArgType(args)) t->alpha1 = a, t->alpha3 = b, t->alpha2 = (a + b) / 2;
}
PB(F_PartTypeAlpha3)
{
    UNUSED;
    const float a = TWGF(args, 1), b = TWGF(args, 2), c = TWGF(args, 3);
    if (CParticleType* t = ArgType(args)) t->alpha1 = a, t->alpha2 = b, t->alpha3 = c;
}
PB(F_PartTypeBlend)
{
    UNUSED;
    const bool additive = TWGB(args, 1);
    if (CParticleType* t = ArgType(args)) t->additive = additive;
}

// ---- systems --------------------------------------------------------------------------------------

PB(F_PartSystemCreate)
{
    UNUSED;
    // -1 stands where F_PartSystemCreateLayer passes a layer id, and true where it passes its
    // persistent flag: a system made this way names no layer and is persistent.
    Builtin_SetReal(result, ParticleSystem_Create(-1, true));
}
PB(F_PartSystemDestroy)
{
    UNUSED;
    ParticleSystem_Destroy(TWGI32(args, 0));
}
PB(F_PartSystemExists)
{
    UNUSED;
    Builtin_SetReal(result, ParticleSystem_Exists(TWGI32(args, 0)) ? 1 : 0);
}
PB(F_PartSystemClear)
{
    UNUSED;
    ParticleSystem_Reset(TWGI32(args, 0), true);
}
PB(F_PartSystemDrawOrder)
{
    UNUSED;
    // Read in a statement of its own because C++ does not fix the order in which call arguments
    // are evaluated; this way argument 0 is converted before argument 1. The other callbacks that
    // take a system and a further value do the same.
    const int s = TWGI32(args, 0);
    ParticleSystem_SetDrawOrder(s, TWGB(args, 1));
}
PB(F_PartSystemDepth)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    ParticleSystem_SetDepth(s, TWGF(args, 1));
}
PB(F_PartSystemPosition)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    ParticleSystem_SetPosition(s, x, y);
}
PB(F_PartSystemAutoUpdate)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    ParticleSystem_SetAutoUpdate(s, TWGB(args, 1));
}
PB(F_PartSystemAutoDraw)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    ParticleSystem_SetAutoDraw(s, TWGB(args, 1));
}
PB(F_PartSystemUpdate)
{
    UNUSED;
    ParticleSystem_Update(TWGI32(args, 0));
}
PB(F_PartSystemDrawit)
{
    UNUSED;
    ParticleSystem_Draw(TWGI32(args, 0));
}
PB(F_PartSystemCreateLayer)
{
    UNUSED;
    // Set first so that the early return below answers -1 when the layer is not found.
    Builtin_SetReal(result, -1);
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    (void)which.Find();  // settles the layer and its room before the flag's reader runs game code
    // The flag is optional: with a single argument args[1] is not touched and the system is not
    // persistent.
    const bool persistent = argc >= 2 ? TWGB(args, 1) : false;
    // Looked up again rather than kept from the first call, because the flag's reader may have run
    // game code that destroyed the layer, which would leave an earlier pointer dangling.
    CLayer* layer = which.Find();
    if (!layer) return;
    Builtin_SetReal(result, ParticleSystem_Create(layer->id, persistent));
}
PB(F_PartSystemGetLayer)
{
    UNUSED;
    Builtin_SetReal(result, ParticleSystem_GetLayer(TWGI32(args, 0)));
}
PB(F_PartSystemLayer)
{
    UNUSED;
    // The answer is -1 whether or not the layer is found; a missing layer leaves the system where
    // it is.
    Builtin_SetReal(result, -1);
    const int s = TWGI32(args, 0);
    // The layer is resolved after the system number has been read, so its pointer is used at once
    // with no reader in between.
    if (CLayer* layer = layer_args::ArgLayer(args, 1)) ParticleSystem_SetLayer(s, layer->id);
}

// ---- particles ------------------------------------------------------------------------------------

PB(F_PartParticlesCreate)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    const int type = TWGI32(args, 3), n = TWGI32(args, 4);
    ParticleSystem_CreateParticles(s, x, y, type, n);
}
PB(F_PartParticlesCreateColour)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    const int type = TWGI32(args, 3);
    // The colour sits between the type and the count, which moves the count from argument 4 in the
    // plain version to argument 5 here.
    const uint32_t colour = ArgColour(args, 4);
    const int n = TWGI32(args, 5);
    ParticleSystem_CreateParticlesColour(s, x, y, type, colour, n);
}
PB(F_PartParticlesClear)
{
    UNUSED;
    ParticleSystem_ClearParticles(TWGI32(args, 0));
}
PB(F_PartParticlesCount)
{
    UNUSED;
    Builtin_SetReal(result, ParticleSystem_ParticleCount(TWGI32(args, 0)));
}

// ---- emitters -------------------------------------------------------------------------------------

PB(F_PartEmitterCreate)
{
    UNUSED;
    Builtin_SetReal(result, Emitter_Create(TWGI32(args, 0)));
}
PB(F_PartEmitterDestroy)
{
    UNUSED;
    // The system comes before the emitter in the emitter calls, since an emitter number is looked
    // up within its system.
    const int s = TWGI32(args, 0);
    Emitter_Destroy(s, TWGI32(args, 1));
}
PB(F_PartEmitterDestroyAll)
{
    UNUSED;
    Emitter_DestroyAll(TWGI32(args, 0));
}
PB(F_PartEmitterExists)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    Builtin_SetReal(result, Emitter_Exists(s, TWGI32(args, 1)) ? 1 : 0);
}
PB(F_PartEmitterClear)
{
    UNUSED;
    const int s = TWGI32(args, 0);
    Emitter_Clear(s, TWGI32(args, 1));
}
PB(F_PartEmitterRegion)
{
    UNUSED;
    const int s = TWGI32(args, 0), e = TWGI32(args, 1);
    // Bounds come as an x pair followed by a y pair, not as two corners: 10, 50, 20, 80 covers x
    // from 10 to 50 and y from 20 to 80. Swapping the middle two would still compile.
    const float x1 = TWGF(args, 2), x2 = TWGF(args, 3), y1 = TWGF(args, 4), y2 = TWGF(args, 5);
    const int shape = TWGI32(args, 6), distribution = TWGI32(args, 7);
    Emitter_SetRegion(s, e, x1, x2, y1, y2, shape, distribution);
}
PB(F_PartEmitterBurst)
{
    UNUSED;
    const int s = TWGI32(args, 0), e = TWGI32(args, 1), type = TWGI32(args, 2), n = TWGI32(args, 3);
    Emitter_Burst(s, e, type, n);
}
PB(F_PartEmitterStream)
{
    UNUSED;
    // Takes the same four arguments as the burst, in the same order.
    const int s = TWGI32(args, 0), e = TWGI32(args, 1), type = TWGI32(args, 2), n = TWGI32(args, 3);
    Emitter_SetStream(s, e, type, n);
}

// ---- effects --------------------------------------------------------------------------------------

void CreateEffect(RValue* args, bool below)
{
    // Both effect built-ins share this reader and differ only in the below flag, so a change to
    // the argument order applies to both.
    const int kind = TWGI32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    const int size = TWGI32(args, 3);
    const uint32_t colour = ArgColour(args, 4);
    Effect_Create(below, kind, x, y, size, colour);
}
PB(F_EffectCreateBelow)
{
    UNUSED;
    CreateEffect(args, true);
}
PB(F_EffectCreateAbove)
{
    UNUSED;
    CreateEffect(args, false);
}
PB(F_EffectClear)
{
    UNUSED;
    (void)args;
    Effect_Clear();
}

// The third value counts all the arguments including the handle, and must cover the highest index
// the callback reads: orientation reads up to args[5] and so has 6. The color and colour spellings
// are separate rows on one callback, so a change to the count has to be made in both.
const BuiltinEntry kTypeRows[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
};

// None of these needs a layer, so they are registered in either mode.
const BuiltinEntry kSystemRows[] = {
    {"part_system_create", F_PartSystemCreate, 0},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_automatic_update", F_PartSystemAutoUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutoDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
};

// Kept in a table of their own so that they can be left out as a group when layers are not in use.
const BuiltinEntry kLayerRows[] = {
    {"part_system_create_layer", F_PartSystemCreateLayer, 2},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
};

// A separate table because the layer rows, when present, go between the system rows and these.
const BuiltinEntry kTailRows[] = {
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_clear", F_EffectClear, 0},
};

}  // namespace

// Returns a new list on each call, so a caller may change it without touching the tables. Without
// layers it holds 31 type, 11 system and 16 tail rows, 58 in all; with layers the 3 layer rows
// make it 61.
std::vector<BuiltinEntry> Particle_BuiltinTable(bool layersMode)
{
    std::vector<BuiltinEntry> all(std::begin(kTypeRows), std::end(kTypeRows));
    all.insert(all.end(), std::begin(kSystemRows), std::end(kSystemRows));
    // Without layers mode these names are missing from the list altogether, rather than present
    // and doing nothing.
    if (layersMode) all.insert(all.end(), std::begin(kLayerRows), std::end(kLayerRows));
    all.insert(all.end(), std::begin(kTailRows), std::end(kTailRows));
    return all;
}

void Particle_RegisterFunctions()
{
    // g_LayersMode is read once, here, so it must be settled before this runs; changing it later
    // neither adds nor removes the layer functions.
    for (const BuiltinEntry& e : Particle_BuiltinTable(g_LayersMode)) Code_Function_Add(e.name, e.callback, e.argc, 1);
}
