// Cached lists of the running room's live instances, active and deactivated, with the region
// tests of the activation walks, activation by target, the distance between two instances'
// boxes and the order of query results by distance.
// Owns: the two caches (their item arrays) and the region state of a walk.
// Invariant: a cache whose dirty flag is clear holds exactly the instances its last walk
// found; the flags are g_StepLists.activationChangedA (active cache) and
// activationChangedB (deactivated cache), raised by every change of an instance's
// deactivated flag, by every destruction and by the end of a room, never by a creation.
// Main thread only.
#pragma once

class CInstance;

struct InstanceListCache {
    CInstance** items = nullptr;
    int capacity = 0;
    int count = 0;
};

// The region of a walk: right = left + width, bottom = top + height; `inside` chooses the
// instances inside (true) or outside (false).
struct InstanceRegion {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool inside = true;
};
extern InstanceRegion g_InstanceRegion;

using InstanceCallback = void (*)(CInstance* inst);

// The caches, walked again when dirty or when a callback is given (each instance the walk
// takes goes to the callback, then into the cache). Never null once the first array of 32
// could be allocated; null before.
InstanceListCache* Instance_GetActiveList(InstanceCallback callback);
InstanceListCache* Instance_GetDeactivatedList(InstanceCallback callback);
// Both caches must be walked again.
void Instance_MarkListsDirty();

void Instance_ActivateRegionTest(CInstance* inst);
void Instance_DeactivateRegionTest(CInstance* inst);
// -1 self, -2 other, -3 every deactivated instance, an id, or an object index (with its
// descendants).
void Instance_ActivateTarget(CInstance* self, CInstance* other, int target);

// The gap between the two boxes, whole units on each axis; 1000000 when a is missing,
// is b, or is destroyed or deactivated.
float Instance_BBoxDistance(CInstance* a, CInstance* b);

struct InstanceDistance {
    CInstance* inst;
    float distance;
};
int Instance_CompareByDistance(const InstanceDistance* a, const InstanceDistance* b);

// Frees both caches' arrays (shut-down and tests).
void Instance_FreeListCaches();
