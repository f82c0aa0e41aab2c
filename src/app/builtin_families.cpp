#include "app/builtin_families.h"

#include "app/input_builtins.h"
#include "app/misc_builtins.h"
#include "app/platform_builtins.h"
#include "app/platform_stubs.h"
#include "app/saved_game.h"
#include "audio/sound_builtins.h"
#include "audio/sound_emitters.h"
#include "audio/video_builtins.h"
#include "core/console.h"
#include "data/ds_builtins.h"
#include "gfx/display_builtins.h"
#include "gfx/gpu_builtins.h"
#include "gfx/graphics_builtins.h"
#include "gfx/texture_builtins.h"
#include "gfx/path_draw.h"
#include "gfx/skeleton_builtins.h"
#include "gfx/sprite_info.h"
#include "gfx/resource_builtins.h"
#include "gfx/shader_builtins.h"
#include "gfx/sprite_builtins.h"
#include "gfx/text_builtins.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "gfx/window_builtins.h"
#include "physics/physics_builtins.h"
#include "io/buffer_builtins.h"
#include "io/file_builtins.h"
#include "io/network_builtins.h"
#include "layers/effect_builtins.h"
#include "layers/particle_builtins.h"
#include "layers/particle_systems.h"
#include "script/builtins_maths.h"
#include "sequences/curve_builtins.h"
#include "sequences/sequence_builtins.h"
#include "sequences/sequence_elements.h"
#include "world/high_scores.h"
#include "world/game_builtins.h"

namespace {

// The platform family (its own rows, the stubs, the layer functions and the compiler
// intrinsics), then the Windows-store stubs.
void RegisterTarnwick()
{
    // The video rows follow the family's own rows.
    PlatformBuiltins_SetVideoRows(Video_RegisterFunctions);
    InitTarnwickFunctions();
    InitWin8Functions();
}

// The shaders, the vertex formats, then the push notifications.
void RegisterShaders()
{
    Shader_RegisterFunctions();
    VertexFormat_RegisterFunctions();
    InitPushFunctions();
}

// The buffer family, then the vertex buffers.
void RegisterBuffers()
{
    Buffer_RegisterFunctions();
    Vertex_RegisterFunctions();
}

// The saved-game rows join the game family at their places.
void RegisterGame()
{
    SavedGame_Install();
    Game_RegisterFunctions();
}

// The graphics family registers its rows once the modules that build some of them have
// handed them in.
void RegisterGraphics()
{
    SpriteBuiltins_Provide();
    TextBuiltins_Provide();
    Window_ProvideBuiltins();
    Display_ProvideBuiltins();
    TextureRows_ProvideBuiltins();
    PathDraw_ProvideBuiltins();
    SkeletonBuiltins_Provide();
    SpriteInfo_Provide();
    Graphics_RegisterFunctions();
}

// The resource family registers once the animation-curve and sequence rows are handed in.
void RegisterResource()
{
    AnimCurve_ProvideBuiltins();
    Sequence_ProvideBuiltins();
    EffectBuiltins_Provide();
    SequenceElements_ProvideBuiltins();
    Resource_RegisterFunctions();
}

// The sound family; the debug report counts its emitters.
void RegisterSound()
{
    MiscBuiltins_SetCounter(ResourceCounter::kAudioEmitters, Audio_CountEmitters);
    Audio_RegisterFunctions();
}

// The particle family, with the counts the resource report reads.
void RegisterParticles()
{
    MiscBuiltins_SetCounter(ResourceCounter::kParticleSystems, ParticleSystem_Count);
    MiscBuiltins_SetCounter(ResourceCounter::kParticleTypes, ParticleType_Count);
    MiscBuiltins_SetCounter(ResourceCounter::kParticleEmitters, Emitter_TotalCount);
    Particle_RegisterFunctions();
}

// A family's subsystem puts its registration here when it lands. Several families register
// more than one group, in the order given in their comments.
constexpr BuiltinFamily kFamilies[] = {
    {"HighScore..", HighScore_Load},  // its functions come with the "Interaction.." family
    {"Game..", RegisterGame},
    {"Math..", Math_RegisterFunctions},
    {"Graphic..", RegisterGraphics},
    {"Action..", Action_RegisterFunctions},
    {"File..", File_RegisterFunctions},
    {"Resource..", RegisterResource},
    {"Interaction..", Interaction_RegisterBuiltins},  // with the gestures in layer mode
    {"3D..", GPU_RegisterFunctions},  // matrices, then in layer mode the GPU states and lights
    {"Particle..", RegisterParticles},  // the three layer rows only in layer mode
    {"Misc..", MiscBuiltins_Register},  // with the rows built by the world, graphics and shell
    {"DS..", DS_RegisterFunctions},
    {"Sound..", RegisterSound},
    {"Physics..", Physics_RegisterFunctions},
    {"Gamepad..", Gamepad_RegisterBuiltins},
    {"Buffers..", RegisterBuffers},  // buffers, then vertex buffers
    {"Networking..", Network_RegisterFunctions},
    {"Shaders..", RegisterShaders},    // shaders, vertex formats, then push notifications
    {"Tarnwick..", RegisterTarnwick},  // platform, stubs, layer functions, intrinsics, Windows store
};

} // namespace

const BuiltinFamily* Builtin_Families(int* count)
{
    *count = static_cast<int>(sizeof kFamilies / sizeof kFamilies[0]);
    return kFamilies;
}

void InitPWLFunctions()
{
    for (const BuiltinFamily& f : kFamilies) {
        g_LogConsole->Output("%s", f.logName);
        if (f.registerFn) f.registerFn();
    }
    g_LogConsole->Output("Fini\n");
}
