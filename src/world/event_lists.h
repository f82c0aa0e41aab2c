// Event object lists (for each event type and sub-type, the object indexes whose event map
// holds that event), the collision pair set, and the instance iterator that resolves a
// script target (self, other, all, global, an id, an object with its descendants) to
// instances, including those whose filing was deferred during the current stage.
// Owns: the lists and the pair set.
// Invariant: after Object_BuildEventLists each list holds, in increasing order, exactly the
// objects whose GetEvent answers its event, except while a walk is open, when a rebuild waits
// for the last walk to end (ObjectListWalk); the iterator never allocates and never filters
// destroyed or deactivated instances (every caller does). An iterator is a walk for its whole
// life, so the body of a loop over it may run script code that changes parents: an instance
// that leaves the object's list before the iterator reaches it is not visited, one that joins
// it is.
// Main thread only.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "world/object_type.h"

class CInstance;
class TWObjectBase;
struct CObject;
struct ObjectInstanceNode;

constexpr int EVENT_LIST_SUBTYPES = 256;

struct EventObjectList {
    int capacity = 0;
    int* objectIndexes = nullptr;
};
extern EventObjectList g_EventObjectLists[15][EVENT_LIST_SUBTYPES];
extern int g_EventObjectCounts[15][EVENT_LIST_SUBTYPES];
extern std::unordered_set<uint64_t> g_CollisionPairs;
// Bit 25 of the high word of the header's option field (all bits set below format 12): the
// pair set is built even without physics objects.
extern bool g_CollisionPairsWanted;

void Object_BuildEventLists();
void Object_BuildEventList(int type, int maxSubtype);
void CreateColPairs();
void Object_FreeEventLists();

class InstanceIterator {
public:
    void Init(int target, TWObjectBase* self, TWObjectBase* other);
    CInstance* Current();
    // The object at the iteration's position: what Current gives, and also a target that is
    // no instance (the global object for -5, a struct as self or other).
    TWObjectBase* CurrentObject();
    void Next();

    ObjectInstanceNode* node = nullptr;
    CInstance* allCursor = nullptr;
    CObject* object = nullptr;
    TWObjectBase* single = nullptr;
    int target = 0;
    int phase = -1;
    int index = 0;

private:
    // Past nodes that left the list while the iterator stood before them.
    void SkipLeftNodes();
    ObjectListWalk walk_;
};
