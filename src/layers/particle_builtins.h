// The particle built-ins: the "part_type_", "part_system_", "part_particles_", "part_emitter_"
// and "effect_" functions over the particle systems, in their one registration order.
// Owns: nothing (the records are particle_systems').
// Main thread only.
#pragma once

#include <vector>

#include "script/builtin_support.h"

// Every row in registration order; the three layer rows only for a layer-based game. The two
// spellings of a colour function share one callback.
std::vector<BuiltinEntry> Particle_BuiltinTable(bool layersMode);
// Registers the rows (flag 1) for the game as loaded (g_LayersMode).
void Particle_RegisterFunctions();
