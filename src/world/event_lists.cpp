/*
 * Turns the objects' event maps into arrays indexed by type and sub-type, so that a pass over one
 * event visits just the objects that answer it, and resolves script targets to instances one at a
 * time. Object_BuildEventLists refills the arrays and then calls CreateColPairs, which reads the
 * event maps again for collisions. The arrays, counts and pair set are globals that stand until
 * the next rebuild or Object_FreeEventLists. InstanceIterator is a small state machine: Init picks
 * a phase, then callers alternate Current and Next until nothing is left.
 */
#include "world/event_lists.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"

EventObjectList g_EventObjectLists[15][EVENT_LIST_SUBTYPES];
int g_EventObjectCounts[15][EVENT_LIST_SUBTYPES];
std::unordered_set<uint64_t> g_CollisionPairs;
bool g_CollisionPairsWanted = false;

namespace {

// Highest sub-type filled for each type; -1: no list.
constexpr int kFilledUpTo[15] = {0, 0, 12, 16, -1, 128, 128, 128, 77, 128, 128, -1, -1, 128, 0};

// Grows a full block by five entries: with count and capacity both 5, room is made for 10. The
// list takes the new pointer and capacity once SetLength has succeeded; on failure the count stays
// as it was and this object is missing from the list.
void Append(EventObjectList& list, int& count, int objectIndex)
{
    if (count == list.capacity) {
        int* grown = list.objectIndexes;
        if (!MemoryManager::SetLength(&grown, (count + 5) * static_cast<int>(sizeof(int)), __FILE__, __LINE__)) return;
        list.objectIndexes = grown;
        list.capacity += 5;
    }
    list.objectIndexes[count++] = objectIndex;
}

// Both orders of a pair give one key, with the smaller index in the high half: (7, 3) and (3, 7)
// both become 0x0000000300000007.
uint64_t PairKey(int a, int b)
{
    const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
    return (static_cast<uint64_t>(lo) << 32) | hi;
}

}  // namespace

// maxSubtype is inclusive. The counts of all sub-types are zeroed but the blocks are kept, so a
// rebuild reuses their memory; entries past the new count are stale, and readers must go by the
// count. An open walk is not tested for here, only in Object_BuildEventLists.
void Object_BuildEventList(int type, int maxSubtype)
{
    if (type < 0 || type >= 15) return;
    for (int s = 0; s < EVENT_LIST_SUBTYPES; ++s) g_EventObjectCounts[type][s] = 0;
    for (int s = 0; s <= maxSubtype && s < EVENT_LIST_SUBTYPES; ++s)
        for (int i = 0; i < g_ObjectCount; ++i) {
            CObject* obj = Object_Find(i);
            if (obj && obj->GetEvent(type, s)) Append(g_EventObjectLists[type][s], g_EventObjectCounts[type][s], i);
        }
}

void Object_BuildEventLists()
{
    // A walk may hold a list's block and count: the lists change after it.
    if (ObjectListWalk::Open()) {
        ObjectListWalk::DeferEventLists();
        return;
    }
    for (int t = 0; t < 15; ++t) {
        if (kFilledUpTo[t] >= 0) Object_BuildEventList(t, kFilledUpTo[t]);
        else
            for (int s = 0; s < EVENT_LIST_SUBTYPES; ++s) g_EventObjectCounts[t][s] = 0;
    }
    // Part of the same rebuild, so a deferred rebuild puts off the pair set too.
    CreateColPairs();
}

// Marks both sides of a collision event with OBJECT_HAS_COLLISION whether or not pairs are kept;
// the flag is added here but not taken away. A pair enters the set only if its other object
// exists.
void CreateColPairs()
{
    const uint64_t start = Timer_GetMicroseconds();
    bool anyPhysics = false;
    for (int i = 0; i < g_ObjectCount && !anyPhysics; ++i) {
        CObject* obj = Object_Find(i);
        anyPhysics = obj && obj->physicsEnabled;
    }
    int counted = 0;
    const bool pairs = g_CollisionPairsWanted || anyPhysics;
    // The pairs of the maps in force: a change of parent may have taken some away.
    g_CollisionPairs.clear();
    for (int i = 0; i < g_ObjectCount; ++i) {
        CObject* obj = Object_Find(i);
        if (!obj) continue;
        bool countedThis = false;
        for (int c = 0; c < obj->events.Capacity(); ++c) {
            if (!obj->events.IsLive(c)) continue;
            const int64_t key = obj->events.Cell(c)->k;
            if (Event_KeyType(key) != EVENT_COLLISION) continue;
            obj->flags |= OBJECT_HAS_COLLISION;
            // An object with several collision events is counted once.
            if (pairs && !countedThis) {
                ++counted;
                countedThis = true;
            }
            const int j = Event_KeySubtype(key);
            if (CObject* other = Object_Find(j)) {
                other->flags |= OBJECT_HAS_COLLISION;
                if (pairs) g_CollisionPairs.insert(PairKey(i, j));
            }
        }
    }
    const uint64_t elapsed = Timer_GetMicroseconds() - start;
    // The division by 1000 is an integer one, so the seconds show whole milliseconds: 2500
    // microseconds print as 0.002.
    g_DebugConsole->Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size "
        "%d\n",
        static_cast<double>(elapsed / 1000) / 1000.0, static_cast<long long>(elapsed), g_ObjectCount, 0, counted, 0,
        static_cast<int>(g_CollisionPairs.size()));
}

void Object_FreeEventLists()
{
    for (auto& row : g_EventObjectLists)
        for (EventObjectList& list : row) {
            MemoryManager::Free(list.objectIndexes);
            // The capacity must return to 0 along with the pointer, or a later Append would see
            // room and write through null.
            list = EventObjectList{};
        }
    for (auto& row : g_EventObjectCounts)
        for (int& c : row) c = 0;
    g_CollisionPairs.clear();
}

// ---- instance iteration --------------------------------------------------------------------------

void InstanceIterator::Init(int t, TWObjectBase* self, TWObjectBase* other)
{
    node = nullptr;
    allCursor = nullptr;
    object = nullptr;
    single = nullptr;
    index = 0;
    // Phase -1 yields the one object in single, -2 walks the room's active instances, 0 the
    // target's instances with descendants, 1 and 2 search the deferred lists, and 3 is the end.
    // For -3 without a room, phase -1 with a null single yields nothing.
    phase = -1;
    target = t;
    if (t == -1) {
        single = self;
    } else if (t == -2) {
        single = other;
    } else if (t == -3) {
        if (g_RunRoom) {
            allCursor = g_RunRoom->activeFirst;
            phase = -2;
        }
    } else if (t == -5) {
        single = GlobalObject;
    } else if (t > 99999) {
        single = Instance_Find(t);
    } else {
        phase = 0;
        object = Object_Find(t);
        if (!object) {
            phase = 3;
            return;
        }
        node = object->instancesWithDescendants.head;
        if (!node) phase = 1;
    }
}

void InstanceIterator::SkipLeftNodes()
{
    while (node && !node->instance) node = node->next;
    // Current tests the phase again after this call and falls through to the deferred lists when
    // it has changed.
    if (!node) {
        phase = 1;
        index = 0;
    }
}

CInstance* InstanceIterator::Current()
{
    // Leaves node or index at the match, so a second call without Next in between gives the same
    // instance.
    switch (phase) {
        case -1:
            return single && single->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(single) : nullptr;
        case -2: return allCursor;
        case 0:
            SkipLeftNodes();
            if (phase == 0) return node->instance;
            [[fallthrough]];
        case 1: {
            const auto& list = g_StepLists.objectChanged;
            for (; index < static_cast<int>(list.size()); ++index)
                if (list[static_cast<size_t>(index)]->objectIndex == target) return list[static_cast<size_t>(index)];
            index = 0;
            phase = 2;
            [[fallthrough]];
        }
        case 2: {
            const auto& list = g_StepLists.activationChanged;
            for (; index < static_cast<int>(list.size()); ++index) {
                CInstance* inst = list[static_cast<size_t>(index)];
                if (inst->objectIndex == target && (inst->instFlags & INSTANCE_FILED_DEACTIVATED)) return inst;
            }
            phase = 3;
            return nullptr;
        }
        default: return nullptr;
    }
}

TWObjectBase* InstanceIterator::CurrentObject()
{
    if (phase == -1) return single;
    return Current();
}

void InstanceIterator::Next()
{
    // Moves one entry, not one match: in phases 1 and 2 Current searches on from the new index.
    // The size is read on each call, so entries appended during the phase are reached.
    switch (phase) {
        case -1: single = nullptr; break;
        case -2: allCursor = allCursor ? allCursor->roomNext : nullptr; break;
        case 0:
            node = node ? node->next : nullptr;
            SkipLeftNodes();
            break;
        case 1:
            if (index + 1 < static_cast<int>(g_StepLists.objectChanged.size())) ++index;
            else {
                phase = 2;
                index = 0;
            }
            break;
        case 2:
            if (index + 1 < static_cast<int>(g_StepLists.activationChanged.size())) ++index;
            else phase = 3;
            break;
        default: break;
    }
}
