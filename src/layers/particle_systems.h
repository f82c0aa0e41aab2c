// Particle systems: the particle type table, the system table with each system's particles and
// emitters, the per-step update (age, death and step spawning, motion, appearance, streams),
// bursts over emitter regions, drawing through sprites, game-file shape entries or the built-in
// shape textures, the systems' particle-system elements on room layers, and the built-in
// effects with their two private systems.
// Owns: every type, system, emitter and particle record; the queue of systems whose depth
// changed; the layer names saved at room end; the shape textures and the shapes' page entries
// (these point into the game data image and are forgotten with it).
// Invariant: a handle is a slot index; a slot is free (null) or holds a live record; a
// system's particles [0, count) are its live particles, oldest first, after every step; in
// layer mode a system's element id names a particle-system element of the running room whose
// system index is the system, or is -1.
// Every random value comes from the engine's generator (core/random) in a fixed order, so a
// seeded game repeats its particles exactly.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct TPageEntry;

struct CParticleType {
    int32_t sprite = -1;
    uint8_t animate = 1, stretch = 0, randomFrame = 0;
    int32_t shape = 0;
    float sizeMin = 1, sizeMax = 1, sizeIncr = 0, sizeWiggle = 0;
    float xscale = 1, yscale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathCount = 0;
    int32_t stepType = 0, stepCount = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float gravity = 0, gravityDir = 270;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    uint8_t angRelative = 0;
    int32_t colourMode = 0;
    uint32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    uint8_t additive = 0;
};

struct CParticle {
    uint8_t alive = 0;
    int32_t type = 0, age = 0, life = 0;
    float x = 0, y = 0, xprev = 0, yprev = 0;
    float speed = 0, direction = 0, orientation = 0;
    uint32_t colour = 0;
    float alpha = 0, size = 0;
    int32_t frameOffset = 0, seed = 0;
};

struct CParticleEmitter {
    uint8_t exists = 0;
    int32_t streamCount = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0, shape = 0;
    int32_t streamType = 0;
};

struct CParticleSystem {
    // Contiguous records; `particles.size()` is the count.
    std::vector<CParticle> particles;
    std::vector<CParticleEmitter> emitters;
    uint8_t oldestFirst = 1;
    float depth = 0;
    float x = 0, y = 0;
    uint8_t autoUpdate = 1, autoDraw = 1;
    int32_t elementId = 0;
    uint8_t destroyAtRoomEnd = 0;
};

// The most particles one system holds; a creation beyond it "cannot be allocated".
constexpr int64_t kMaxSystemParticles = int64_t(1) << 24;
// Particles one pass 1 may create and still visit in the same pass.
constexpr int64_t kSpawnPassBudget = 1000000;

// ---- random values ------------------------------------------------------------------------
double Particle_RandomRange(double min, double max, int distribution);

// ---- types ---------------------------------------------------------------------------------
int ParticleType_Create();
void ParticleType_Destroy(int type);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int type);
void ParticleType_Reset(int type);
// The record of an existing type, else null (setters write through it).
CParticleType* ParticleType_Get(int type);
int ParticleType_Count();
int ParticleType_SlotCount();

// ---- systems -------------------------------------------------------------------------------
int ParticleSystem_Create(int layerId, bool persistent);
void ParticleSystem_Destroy(int system);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(int system);
CParticleSystem* ParticleSystem_Get(int system);
void ParticleSystem_Reset(int system, bool relayer);
void ParticleSystem_SetDepth(int system, float depth);
void ParticleSystem_SetPosition(int system, float x, float y);
void ParticleSystem_SetDrawOrder(int system, bool oldestFirst);
void ParticleSystem_SetAutoUpdate(int system, bool on);
void ParticleSystem_SetAutoDraw(int system, bool on);
void ParticleSystem_Update(int system);
void ParticleSystem_UpdateAll();
void ParticleSystem_Draw(int system);
void ParticleSystem_DrawAuto(int system);
void ParticleSystem_DrawRange(int system, int first, int end, int step);
void ParticleSystem_DrawAtDepth(float depth);
float ParticleSystem_GetMaxDepth();
float ParticleSystem_GetDepthBelow(float depth);
void ParticleSystem_ClearParticles(int system);
int ParticleSystem_ParticleCount(int system);
void ParticleSystem_CreateParticles(int system, float x, float y, int type, int count);
void ParticleSystem_CreateParticlesColour(int system, float x, float y, int type, uint32_t colour, int count);
int ParticleSystem_GetLayer(int system);
void ParticleSystem_SetLayer(int system, int layerId);
void ParticleSystem_ApplyDepth(int system);
// Applies and empties the queue of systems whose depth changed.
void ParticleSystem_ApplyDepthChanges();
void ParticleSystem_DetachFromRoom();
void ParticleSystem_RestoreLayers();
int ParticleSystem_Count();
int ParticleSystem_SlotCount();
// The systems queued for ApplyDepth, in queue order.
const std::vector<int>& ParticleSystem_DepthQueue();

// ---- emitters ------------------------------------------------------------------------------
int Emitter_Create(int system);
void Emitter_Destroy(int system, int emitter);
void Emitter_DestroyAll(int system);
bool Emitter_Exists(int system, int emitter);
void Emitter_Clear(int system, int emitter);
void Emitter_SetRegion(int system, int emitter, float xmin, float xmax, float ymin, float ymax, int shape,
                       int distribution);
void Emitter_SetStream(int system, int emitter, int type, int count);
void Emitter_Burst(int system, int emitter, int type, int count);
int Emitter_TotalCount();

// ---- effects -------------------------------------------------------------------------------
void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour);
void Effect_Clear();
// The speed factor of the effects now: from the frame rate r and the frames of the last second.
double Effect_SpeedFactor();
double Effect_SpeedFactorFor(int rate, int measuredFps);
// The two effect systems (-1 until made).
int Effect_System(bool below);
// Whether the 35 effect types exist (cleared by ParticleType_DestroyAll).
bool Particle_EffectTypesMade();
void Particle_SetEffectTypesMade(bool made);
// Every system went: the effect systems are made again on the next effect.
void Effect_ForgetSystems();

// ---- start-up and shut-down ------------------------------------------------------------------
void Particle_Reset();
void Particle_CreateShapeTextures();
void Particle_FindShapeTextures();
// The game image goes: the kept page entries go with it.
void Particle_ForgetShapeEntries();
void Particle_Shutdown();
// The texture id of shape n (0..13), -1 when none; the page entry of shape n, or null.
int Particle_ShapeTexture(int shape);
const TPageEntry* Particle_ShapeEntry(int shape);
// The texture of embedded image 16, -1 when none.
int Particle_ExtraTexture();

// Registers the saved-name list with the process-wide objects (released at exit).
void Particle_RegisterGlobals();

// Installs the world's update, depth-queue and room entries and room drawing's calls.
void Particles_InstallWorldNeighbours();
