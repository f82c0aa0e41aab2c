// The particle rows of the physics family: adapters from script arguments (pixels, degrees,
// engine colours) to the current room's particle system, the copies of particle data into
// binary buffers, and the drawing of particles as sprite frames.
// Owns: nothing.
// Invariant: every row needs the current room's world and reports its own text without one.
// Main thread only.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

#define PHYSICS_PARTICLE_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
PHYSICS_PARTICLE_ROUTINE(F_ParticleCreate);
PHYSICS_PARTICLE_ROUTINE(F_ParticleDelete);
PHYSICS_PARTICLE_ROUTINE(F_ParticleDeleteRegionCircle);
PHYSICS_PARTICLE_ROUTINE(F_ParticleDeleteRegionBox);
PHYSICS_PARTICLE_ROUTINE(F_ParticleDeleteRegionPoly);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetFlags);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetCategoryFlags);
PHYSICS_PARTICLE_ROUTINE(F_ParticleDraw);
PHYSICS_PARTICLE_ROUTINE(F_ParticleDrawExt);
PHYSICS_PARTICLE_ROUTINE(F_ParticleCount);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetData);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetDataParticle);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupBegin);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupCircle);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupBox);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupPolygon);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupAddPoint);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupEnd);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupJoin);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupDelete);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupCount);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetData);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetMass);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetInertia);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetCentreX);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetCentreY);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetVelX);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetVelY);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetAngVel);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetX);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetY);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetAngle);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetGroupFlags);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetGroupFlags);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetMaxCount);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetRadius);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetDensity);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetDamping);
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetGravityScale);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetMaxCount);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetRadius);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetDensity);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetDamping);
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetGravityScale);

// An alpha 0..1 as the particle's byte: the low 8 bits of alpha × 255 truncated.
uint8_t PhysicsParticle_AlphaByte(float alpha);
