// The sequence manager (sequences and sequence instances) and the curve manager (animation
// curves): tables of object pointers in which an index is a slot; freed slots are empty and
// reused first. Also the sequence layer a room's sequence list makes, and the subsystem's
// free-all.
// Invariants: a live object's `index` is its slot; counts equal the occupied slots. With the
// collector on every managed object is in the collector's root set; leaving a slot takes it
// out (the collector frees it later); with the collector off leaving deletes it. While a
// SequenceHold is held, an object that leaves its slot stays in the root set (or undeleted)
// until the outermost hold ends.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/chunk_reader.h"
#include "sequences/anim_curve.h"
#include "sequences/sequence_object.h"

struct CRoom;

struct CSequenceManager {
    CSequence** sequences = nullptr;
    CSequenceInstance** instances = nullptr;
    int32_t sequenceCount = 0;
    int32_t sequenceCapacity = 0;
    int32_t instanceCount = 0;
    int32_t instanceCapacity = 0;

    CSequence* NewSequence();
    CSequenceInstance* NewInstance();
    CSequence* GetSequence(int32_t index) const;
    CSequenceInstance* GetInstance(int32_t index) const;
    CSequence* FindSequence(const char* name) const;
    void FreeSequence(CSequence* sequence);
    void FreeInstance(CSequenceInstance* instance);
    void FreeAll();
};

struct CAnimCurveManager {
    int32_t count = 0;
    int32_t capacity = 0;
    CAnimCurve** curves = nullptr;

    CAnimCurve* NewCurve();
    CAnimCurve* GetCurve(int32_t index) const;
    CAnimCurve* FindByName(const char* name) const;
    bool Contains(const CAnimCurve* curve) const;
    // Empties the curve's slot and lets it go (root set or delete); 1 when it was held.
    int FreeCurve(CAnimCurve* curve);
    // Empties the curve's slot without letting it go (its Free and PreFree call this).
    void Forget(CAnimCurve* curve);
    // Puts a curve made elsewhere into slot `index`, moving a curve already there to the
    // first free slot (its `index` follows). False when memory fails.
    bool PlaceAt(CAnimCurve* curve, int32_t index);
    void FreeAll();
};

// Held while the engine runs game code from inside a walk of sequence records (an update, a
// handler of a sequence's event): the code may free the very sequence or instance the walk
// holds. Such an object leaves its slot at once (scripts see it gone) and is let go of when
// the outermost hold ends; the walk checks its slot to know the object is gone.
class SequenceHold {
public:
    SequenceHold();
    ~SequenceHold();
    SequenceHold(const SequenceHold&) = delete;
    SequenceHold& operator=(const SequenceHold&) = delete;
};

// Whether the manager's slot still holds this instance (not freed by game code meanwhile,
// even when a new instance took the slot).
bool Sequence_InstanceLive(const CSequenceInstance* inst);

extern CSequenceManager g_SequenceManager;
extern CAnimCurveManager g_AnimCurveManager;

bool AnimCurve_Exists(int32_t index);
int32_t AnimCurve_Find(const char* name);
const char* AnimCurve_GetName(int32_t index);

bool Sequence_Exists(int32_t index);
int32_t Sequence_Find(const char* name);
const char* Sequence_GetName(int32_t index);

// Adds the "Sequence" layer and its unbuilt sequence elements for a room's sequence list
// (a count and that many sequence indices at `list`). False with *error on a list that
// leaves the image; the room is unchanged then.
bool Room_AddSequenceElements(CRoom* room, const ImageReader& image, uint32_t list, std::string* error);

// Installs the game world's hooks this subsystem answers (the rooms' sequence lists).
void Sequences_InstallWorldNeighbours();

// Both managers emptied (sequences and instances, then curves); the track ids and the
// global track map restart.
void Sequence_FreeAll();

// Registers the subsystem's global-object step: at exit the sprites' sequences and both
// managers are emptied again (after the shut-down order has normally done it already).
void Sequence_RegisterGlobals();
