// The shader built-ins (17 rows): selecting the user shader, its uniforms and samplers,
// texture stages and texel sizes, over the shader table and selection of gfx/shaders.
// Owns: the family's row table.
// Invariant: every uniform writer flushes the batch and applies a pending shader change
// first, so the value lands in the shader the following draws use.
// Main thread only.
#pragma once

#include "gfx/graphics_builtins.h"

struct ShaderBuiltinRow {
    const char* name;
    int argc;
    TRoutine callback;
};
const ShaderBuiltinRow* Shader_BuiltinTable(int* count);
void Shader_RegisterFunctions();
