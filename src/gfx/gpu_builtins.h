// The GPU-state built-ins (gpu_get_* and gpu_set_* over the state cache, its stack, the
// state map, the batch and texture flushes) and the registration of the "3D.." family, which
// also registers the matrix and lighting built-ins of matrix_builtins.
// Owns: the family's row table and the hook "draw_texture_flush" posts its debugger message
// through.
// Invariant: a setter only records values in the state cache (g_GPUState); they reach the
// back end when the batch is next flushed.
// Main thread only.
#pragma once

#include "gfx/graphics_builtins.h"

// One row of the family: script name, registered argument count (-1 any), callback, and
// whether it is registered only in layer-based games.
struct GPUBuiltinRow {
    const char* name;
    int argc;
    TRoutine callback;
    bool layerOnly;
};
constexpr int kGPUBuiltinRows = 100;
const GPUBuiltinRow* GPU_BuiltinTable(int* count);

// Registers the first twelve rows; in a layer-based game (g_LayersMode) the draw colour is
// first set to 0xFFFFFFFF and the other 88 follow. Resets the matrix stack.
void GPU_RegisterFunctions();

// Where "draw_texture_flush" posts "Flushed all textures" (level 4) in a layer-based game;
// the debugger link installs it and posts only when the header's debug byte is 0. Null: no
// post.
using TextureFlushPostHook = void (*)(const char* message, int level);
void GPU_SetTextureFlushPostHook(TextureFlushPostHook hook);
