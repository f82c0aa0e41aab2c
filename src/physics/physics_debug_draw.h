// Debug drawing of the physics state with the engine's 2-D primitives: the library's debug-draw
// interface for a whole world, and an instance's own fixtures and joints.
// Owns: nothing beyond the renderer's flag word (each world owns its renderer).
// Invariant: every library point is divided by the world's scale before it is drawn; the flag
// word is 0 outside a drawing call.
// Main thread only (inside a drawing pass).
#pragma once

#include <cstdint>
#include <memory>

class CPhysicsWorld;
class CInstance;
class b2Draw;

// The world's debug renderer, made by the world at creation.
std::unique_ptr<b2Draw> PhysicsDebugRender_Create(CPhysicsWorld* world);
// Script flags to the library's: 0x1 shapes, 0x2 joints, 0x4 centres of mass (0x10), 0x8 boxes
// (0x4), 0x40 broad-phase pairs (0x8); other bits ignored.
uint32_t PhysicsDebug_LibraryFlags(int32_t scriptFlags);
void PhysicsDebug_DrawWorld(CPhysicsWorld* world, int32_t scriptFlags);
// The instance's body in the current draw colour.
void PhysicsDebug_DrawInstance(CPhysicsWorld* world, CInstance* inst);
// A library colour as an engine colour: each component × 256, truncated, modulo 256.
int32_t PhysicsDebug_Colour(float r, float g, float b);
