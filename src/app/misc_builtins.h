// The application's rows of the miscellaneous family: game speed over the frame timer,
// extension options from "options.ini", and debug_event with its resource report. Also
// installs the family's hooks that need the shell (the debugger's message list) and gathers
// the rows the world and graphics libraries build, so that the family registers whole.
// Owns: the table of resource counters that subsystems without a counter of their own yet
// (audio emitters, particles) fill when they land; an empty entry counts 0.
// Main thread only.
#pragma once

// Fills the miscellaneous rows built above the script engine, then registers the family
// (the "Misc.." step of the start-up).
void MiscBuiltins_Register();
// Fills the rows only (tests that register themselves).
void MiscBuiltins_Provide();

enum class ResourceCounter { kAudioEmitters, kParticleSystems, kParticleTypes, kParticleEmitters, kCount };
// Installs the counter of a resource kind for the resource report (null: 0).
void MiscBuiltins_SetCounter(ResourceCounter kind, int (*count)());
