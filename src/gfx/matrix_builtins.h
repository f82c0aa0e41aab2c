// The matrix and lighting built-ins: building and combining 4 x 4 matrices as script arrays
// of 16 reals, reading and setting the renderer's view, projection and world matrices, the
// scripts' own matrix stack, and the eight lights and ambient colour of the built-in lit
// shader (every change also reaches the back end's light entry points).
// Owns: the matrix stack (51 slots and a top index) and the light tables.
// Invariant: 0 <= top <= 50; slot 0 holds the identity after a clear or an empty pop; a
// light's stored colour channels are bytes / 255.
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/graphics_builtins.h"

constexpr int kMatrixStackSlots = 51;
constexpr int kLightCount = 8;

// The light tables the built-in light uniforms of game shaders read.
struct LightTables {
    float enabled[kLightCount];       // 0.0 or 1.0
    int32_t kind[kLightCount];        // 0 directional, 1 point
    float direction[kLightCount][4];  // the negated unit direction and 1.0
    float posRange[kLightCount][4];   // position and range of a point light
    float colour[kLightCount][4];     // red, green, blue, alpha as bytes / 255
    int32_t ambient;                  // 0xAABBGGRR, initially 0xFFFFFFFF
    bool lighting;                    // the lighting switch
};
const LightTables& Light_Tables();

// Puts the stack back to the identity at top 0 (registration of the family does this).
void MatrixStack_Reset();
int MatrixStack_Top();
// Back to the start values: every light off and cleared, ambient 0xFFFFFFFF, lighting off.
void Light_ResetTables();

GRAPHICS_BUILTIN(F_MatrixGet);
GRAPHICS_BUILTIN(F_MatrixSet);
GRAPHICS_BUILTIN(F_MatrixBuildIdentity);
GRAPHICS_BUILTIN(F_MatrixBuild);
GRAPHICS_BUILTIN(F_MatrixBuildLookAt);
GRAPHICS_BUILTIN(F_MatrixBuildProjectionOrtho);
GRAPHICS_BUILTIN(F_MatrixBuildProjectionPerspective);
GRAPHICS_BUILTIN(F_MatrixBuildProjectionPerspectiveFov);
GRAPHICS_BUILTIN(F_MatrixMultiply);
GRAPHICS_BUILTIN(F_MatrixTransformVertex);
GRAPHICS_BUILTIN(F_MatrixStackPush);
GRAPHICS_BUILTIN(F_MatrixStackPop);
GRAPHICS_BUILTIN(F_MatrixStackSet);
GRAPHICS_BUILTIN(F_MatrixStackClear);
GRAPHICS_BUILTIN(F_MatrixStackTop);
GRAPHICS_BUILTIN(F_MatrixStackIsEmpty);
GRAPHICS_BUILTIN(F_DrawLightDefineAmbient);
GRAPHICS_BUILTIN(F_DrawLightDefineDirection);
GRAPHICS_BUILTIN(F_DrawLightDefinePoint);
GRAPHICS_BUILTIN(F_DrawLightEnable);
GRAPHICS_BUILTIN(F_DrawSetLighting);
GRAPHICS_BUILTIN(F_DrawLightGetAmbient);
GRAPHICS_BUILTIN(F_DrawLightGet);
GRAPHICS_BUILTIN(F_DrawGetLighting);
