/*
 * Keeps a search tree of instance boxes and turns overlaps into collision events. Marked instances
 * wait on the moved list for a new box and, if their object has collisions, on the collision list
 * for a search. HandleCollision refreshes the moved boxes, searches the tree for each queued
 * active instance, records the pairs and performs them only after the last search, because the
 * tree must not change under a search. INSTANCE_IN_COLLISION_TREE records which instances have an
 * entry and has to be cleared whenever a tree is replaced.
 */
#include "world/collision_index.h"

#include <cstddef>
#include <new>

#include "core/profiler_core.h"
#include "assets/sprite.h"
#include "core/memory_manager.h"
#include "script/instance.h"
#include "script/instance_bbox.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"
#include "world/room.h"

CollisionTree* g_CollisionTree = nullptr;
// An empty list is a sentinel linked to itself. A node's owner names the list it is in and is null
// when it is in none; Unlink relies on that.
InstanceListNode g_MovedList = {&g_MovedList, &g_MovedList, nullptr};
InstanceListNode g_CollisionList = {&g_CollisionList, &g_CollisionList, nullptr};
int32_t g_CollisionPass = 0;
bool (*g_CollisionSkeletonBox)(CInstance* inst, float box[4]) = nullptr;

namespace {

constexpr int kNodesPerBlock = 1024;
constexpr int kFirstPairCapacity = 64;

CollisionPair* g_Pairs = nullptr;
int g_PairCount = 0;
int g_PairCapacity = 0;

// ---- the lists ---------------------------------------------------------------------------
// The links are members of the instance; the walk gets back from a link to its instance.
// CInstance has one base and no virtual base, so the member's offset is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kMovedOffset = offsetof(CInstance, movedLink);
constexpr size_t kCollisionOffset = offsetof(CInstance, collisionLink);
#pragma GCC diagnostic pop

void SelfLink(InstanceListNode* node) {
    node->next = node;
    node->prev = node;
    node->owner = nullptr;
}

void Unlink(InstanceListNode* node) {
    if (!node->owner) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    SelfLink(node);
}

// Unlinking first keeps a node in one list at most, so marking an instance twice moves it to the
// head instead of entering it twice.
void LinkHead(InstanceListNode* list, InstanceListNode* node) {
    Unlink(node);
    node->next = list->next;
    node->prev = list;
    list->next->prev = node;
    list->next = node;
    node->owner = list;
}

// Every node back to itself, then the sentinel.
void EmptyList(InstanceListNode* list) {
    for (InstanceListNode* node = list->next; node != list;) {
        InstanceListNode* next = node->next;
        SelfLink(node);
        node = next;
    }
    list->next = list->prev = list;
}

bool Inactive(const CInstance* inst) { return (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) != 0; }

void RectOf(const CInstance* inst, float min[2], float max[2]) { Collision_BoxRect(inst->bbox, min, max); }

void DestroyTree() {
    delete g_CollisionTree;
    g_CollisionTree = nullptr;
}

// ---- the marks (installed in the instances' hook table) -------------------------------------
void MarkMoved(CInstance* inst) {
    const CObject* obj = inst->object;
    if (!obj) return;
    // Instances that do not matter to collisions are passed over. A solid one whose object lacks
    // OBJECT_HAS_COLLISION gets its box refreshed, but Collision_QueueInstance does not let it
    // search.
    if (!(obj->flags & (OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED)) && !(inst->instFlags & INSTANCE_SOLID))
        return;
    LinkHead(&g_MovedList, &inst->movedLink);
    Collision_QueueInstance(inst);
}

void RemoveInstance(CInstance* inst) {
    if (inst->instFlags & INSTANCE_IN_COLLISION_TREE) {
        if (g_CollisionTree) {
            float min[2], max[2];
            RectOf(inst, min, max);
            g_CollisionTree->Remove(min, max, inst, true);
        }
        // Without a tree the entry went with it.
        inst->instFlags &= ~INSTANCE_IN_COLLISION_TREE;
    }
    // The links are part of the instance, so both must leave their lists before its memory goes,
    // whether or not it had a tree entry.
    Unlink(&inst->movedLink);
    Unlink(&inst->collisionLink);
}

// Enters the new box, taking out the entry under the old one.
void ReplaceEntry(CInstance* inst, const float oldBox[4]) {
    CollisionTree* tree = Collision_Tree();
    if (!tree) return;
    float min[2], max[2];
    if (inst->instFlags & INSTANCE_IN_COLLISION_TREE) {
        Collision_BoxRect(oldBox, min, max);
        tree->Remove(min, max, inst, true);
        inst->instFlags &= ~INSTANCE_IN_COLLISION_TREE;
    }
    RectOf(inst, min, max);
    // The flag follows the result of the insert, so after a failed one the instance counts as
    // absent and no later call tries to remove it.
    if (tree->Insert(min, max, inst)) inst->instFlags |= INSTANCE_IN_COLLISION_TREE;
}

void UpdateInstanceBox(CInstance* inst, const float oldBox[4]) {
    if (!(inst->instFlags & INSTANCE_IN_COLLISION_TREE) && Inactive(inst)) return;
    if (!Collision_Qualifies(inst)) return;
    if (g_CollisionTree && g_CollisionTree->Searching()) {
        // A shape test inside a search callback recomputed a stale box: the tree must not
        // change under the search, so the entry waits for the next refresh of moved boxes.
        LinkHead(&g_MovedList, &inst->movedLink);
        return;
    }
    ReplaceEntry(inst, oldBox);
}

const bool g_HooksInstalled = [] {
    g_CollisionHooks.markMoved = MarkMoved;
    g_CollisionHooks.removeInstance = RemoveInstance;
    g_CollisionHooks.updateInstanceBox = UpdateInstanceBox;
    return true;
}();

// ---- the collision stage ---------------------------------------------------------------------
void AppendPair(CInstance* searching, CInstance* found) {
    if (g_PairCount == g_PairCapacity) {
        const int capacity = g_PairCapacity == 0 ? kFirstPairCapacity : g_PairCapacity * 2;
        auto* grown = static_cast<CollisionPair*>(MemoryManager::ReAlloc(
            g_Pairs, static_cast<int>(sizeof(CollisionPair)) * capacity, __FILE__, __LINE__));
        if (!grown) return;  // the pair is lost, not the ones before it
        g_Pairs = grown;
        g_PairCapacity = capacity;
    }
    g_Pairs[g_PairCount++] = CollisionPair{searching, found};
}

// Records a pair once. Say A and B overlap and both are queued: A searches first, finds B without
// the current stamp, records the pair and is then stamped; when B searches, it skips A because of
// the stamp. One side having an event for the other is enough, since PerformPair offers the event
// to both.
bool PairCallback(CInstance* found, void* context) {
    CInstance* searching = static_cast<CInstance*>(context);
    if (found == searching) return true;
    // It searched earlier in this stage, so the pair was seen from its side.
    if (found->collisionPass == g_CollisionPass) return true;
    const bool searchingHas = searching->object && searching->object->HasEvent(EVENT_COLLISION, found->objectIndex);
    const bool foundHas = found->object && found->object->HasEvent(EVENT_COLLISION, searching->objectIndex);
    if (!searchingHas && !foundHas) return true;
    AppendPair(searching, found);
    return true;
}

// Precise sprites with several frames may collide without moving (the frame changes), so
// their instances stay queued.
bool StaysQueued(const CInstance* inst) {
    if (!(inst->instFlags & INSTANCE_PRECISE)) return false;
    const CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
    return s && s->frameCount > 1;
}

void BackToPrevious(CInstance* inst) {
    inst->SetPosition(inst->xPrevious, inst->yPrevious);
    // The path position goes back as well, so that UpdatePath in PerformPair starts from the
    // previous position and not from the one that collided.
    if (PathTimelineState* p = inst->pathTimeline; p && p->pathIndex >= 0) p->pathPosition = p->pathPositionPrevious;
}

bool EitherSolid(const CInstance* a, const CInstance* b) {
    return ((a->instFlags | b->instFlags) & INSTANCE_SOLID) != 0;
}

void PerformPair(const CollisionPair& pair) {
    CInstance* a = pair.searching;
    CInstance* b = pair.found;
    // The search compared boxes, and events of earlier pairs may have moved either instance since,
    // so the pair is tested again.
    if (!Collision_Instance(a, b, false)) return;
    if ((a->instFlags | b->instFlags) & INSTANCE_DEACTIVATED) return;
    // The collision list already belongs to the next stage here, so b can search then even if it
    // does not move.
    Collision_QueueInstance(b);
    if (EitherSolid(a, b)) {
        BackToPrevious(a);
        BackToPrevious(b);
    }
    PerformEventSafe(a, b, EVENT_COLLISION, b->objectIndex);
    PerformEventSafe(b, a, EVENT_COLLISION, a->objectIndex);
    if (!EitherSolid(a, b)) return;  // flags read again: an event may have changed them
    // Repeats the motion from the previous position with the speeds the events left. Without a
    // path, an instance put back from 15 to 10 moves to 5 if its event set hspeed to -5; with
    // hspeed still 5 it reaches 15, and if it collides there it returns to 10.
    a->UpdatePath();
    b->UpdatePath();
    a->SetPosition(a->x + a->hspeed, a->y + a->vspeed);
    b->SetPosition(b->x + b->hspeed, b->y + b->vspeed);
    if (Collision_Instance(a, b, true)) {
        BackToPrevious(a);
        BackToPrevious(b);
    }
}

}  // namespace

// ---- the tree ------------------------------------------------------------------------------------
CollisionTree* Collision_Tree() {
    if (!g_CollisionTree) {
        g_CollisionTree = new (std::nothrow) CollisionTree(kNodesPerBlock);
        // A tree without a root is dropped, so callers get either a tree with its first block or
        // null, and a later call tries again.
        if (g_CollisionTree && !g_CollisionTree->Root()) DestroyTree();  // its first block failed
    }
    return g_CollisionTree;
}

bool Collision_Qualifies(const CInstance* inst) {
    const CObject* obj = inst->object;
    if (!obj || !(obj->flags & OBJECT_IN_COLLISION_TREE)) return false;
    return g_TreeHoldsAll || (obj->flags & (OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED)) ||
           (inst->instFlags & INSTANCE_SOLID);
}

void Collision_BoxRect(const float box[4], float min[2], float max[2]) {
    // The sides of a box may be swapped: {30, 5, 10, 20} gives min (10, 5) and max (30, 20).
    min[0] = box[0] < box[2] ? box[0] : box[2];
    max[0] = box[0] < box[2] ? box[2] : box[0];
    min[1] = box[1] < box[3] ? box[1] : box[3];
    max[1] = box[1] < box[3] ? box[3] : box[1];
}

namespace {
// Tree membership flags of every instance the old tree could have held: the running room's
// and every registered one. The tree they described is gone.
void ClearMembership() {
    if (g_RunRoom) {
        for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext) i->instFlags &= ~INSTANCE_IN_COLLISION_TREE;
        for (CInstance* i = g_RunRoom->deactivatedFirst; i; i = i->roomNext)
            i->instFlags &= ~INSTANCE_IN_COLLISION_TREE;
    }
    CHash<CInstance>::Iterator it(&Instance_Map());
    for (CInstance* inst = nullptr; it.Next(&inst);) inst->instFlags &= ~INSTANCE_IN_COLLISION_TREE;
}
}  // namespace

void Collision_ResetTree() {
    DestroyTree();
    // The flags must fall before anything enters the new tree, or the next box update would try to
    // remove an entry that this tree never had.
    ClearMembership();
    Collision_Tree();
    EmptyList(&g_MovedList);
    EmptyList(&g_CollisionList);
}

void Collision_DeleteTree() { DestroyTree(); }

int Collision_RebuildTree(bool clearQueriedFlags) {
    DestroyTree();
    Collision_Tree();
    CRoom* room = g_RunRoom;
    if (!room) return 0;
    if (clearQueriedFlags) {
        if (g_ObjectMap) {
            CHash<CObject>::Iterator it(g_ObjectMap);
            for (CObject* obj = nullptr; it.Next(&obj);) obj->flags &= ~OBJECT_COLLISION_QUERIED;
        }
    }
    int entered = 0;
    for (CInstance* inst = room->activeFirst; inst; inst = inst->roomNext) {
        inst->instFlags = (inst->instFlags & ~INSTANCE_IN_COLLISION_TREE) | INSTANCE_BBOX_DIRTY;
        const CObject* obj = inst->object;
        if ((obj && (obj->flags & (OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED))) ||
            (inst->instFlags & INSTANCE_SOLID)) {
            LinkHead(&g_MovedList, &inst->movedLink);
            Collision_QueueInstance(inst);
        }
        if (!Inactive(inst) && obj && (obj->flags & OBJECT_IN_COLLISION_TREE)) {
            inst->ComputeBoundingBox(true);
            // Computing the box enters the instance through the updateInstanceBox hook. The flag
            // tells whether that worked, so a failed insert is not counted.
            if (inst->instFlags & INSTANCE_IN_COLLISION_TREE) ++entered;
        }
    }
    for (CInstance* inst = room->deactivatedFirst; inst; inst = inst->roomNext)
        inst->instFlags &= ~INSTANCE_IN_COLLISION_TREE;
    return entered;
}

void Collision_AddInstance(CInstance* inst) {
    Collision_Tree();
    inst->ComputeBoundingBox(true);
    Collision_QueueInstance(inst);
}

void Collision_QueueInstance(CInstance* inst) {
    if (inst->object && (inst->object->flags & OBJECT_HAS_COLLISION)) LinkHead(&g_CollisionList, &inst->collisionLink);
}

void Collision_UpdateMovedInstances() {
    assert(!(g_CollisionTree && g_CollisionTree->Searching()) && "boxes are refreshed before a search, not in one");
    for (InstanceListNode* node = g_MovedList.next; node != &g_MovedList;) {
        CInstance* inst = Collision_MovedInstance(node);
        if (!Inactive(inst)) {
            float box[4];
            if (inst->skeleton && g_CollisionSkeletonBox && g_CollisionSkeletonBox(inst, box)) {
                // This branch writes bbox itself, so it must save the old box for the removal and
                // replace the entry here; the other branch leaves that to ComputeBoundingBox.
                const float old[4] = {inst->bbox[0], inst->bbox[1], inst->bbox[2], inst->bbox[3]};
                for (int k = 0; k < 4; ++k) inst->bbox[k] = box[k];
                inst->instFlags &= ~INSTANCE_BBOX_DIRTY;
                if (Collision_Qualifies(inst)) ReplaceEntry(inst, old);
            } else {
                inst->ComputeBoundingBox(true);
            }
        }
        InstanceListNode* next = node->next;
        Unlink(node);
        node = next;
    }
}

void HandleCollision() {
    ProfileScope profile(ProfileSection::HandleCollision);
    g_PairCount = 0;
    // This list lives on the stack and its nodes point at it, so it must be empty again before the
    // function returns; the loop that moves them back sees to that.
    InstanceListNode keep = {&keep, &keep, nullptr};
    if (g_CollisionTree) {
        Collision_UpdateMovedInstances();
        for (InstanceListNode* node = g_CollisionList.next; node != &g_CollisionList;) {
            InstanceListNode* next = node->next;
            CInstance* inst = Collision_ListedInstance(node);
            if (Inactive(inst)) {
                Unlink(node);
            } else {
                float min[2], max[2];
                RectOf(inst, min, max);
                g_CollisionTree->Search(min, max, PairCallback, inst);
                Unlink(node);
                if (StaysQueued(inst)) LinkHead(&keep, node);
                inst->collisionPass = g_CollisionPass;
            }
            node = next;
        }
    }
    // Advancing the pass makes the old stamps stale: an instance stamped 7 in this stage is not
    // skipped when the next one searches with 8.
    ++g_CollisionPass;
    EmptyList(&g_CollisionList);
    // The keep list was built at its head; taking from its head and linking at the head of
    // the collision list puts them back in the order in which they searched.
    while (keep.next != &keep) LinkHead(&g_CollisionList, keep.next);
    // The searches are over, so events may change the tree and queue instances for the next stage.
    // Pairs hold plain pointers, so an instance destroyed by an event must stay allocated until
    // this loop ends.
    for (int i = 0; i < g_PairCount; ++i) PerformPair(g_Pairs[i]);
}

// The pairs stay readable after the stage, until the next one sets the count to 0.
int Collision_PairCount() { return g_PairCount; }
const CollisionPair* Collision_Pairs() { return g_Pairs; }
int Collision_PairCapacity() { return g_PairCapacity; }

// Steps back from the link member to the instance that holds it, so it must not be given a list's
// sentinel, which has no instance around it.
CInstance* Collision_MovedInstance(InstanceListNode* node) {
    return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(node) - kMovedOffset);
}
CInstance* Collision_ListedInstance(InstanceListNode* node) {
    return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(node) - kCollisionOffset);
}

void Sprite_InvalidateInstances(int sprite) {
    CRoom* room = g_RunRoom;
    if (!room) return;
    for (CInstance* list : {room->activeFirst, room->deactivatedFirst})
        for (CInstance* inst = list; inst; inst = inst->roomNext)
            if (inst->spriteIndex == sprite) {
                // For a deactivated instance the mark alone is not enough: the refresh only takes
                // it off the moved list, and this flag is what remains to show that its box is
                // stale.
                inst->instFlags |= INSTANCE_BBOX_DIRTY;
                Collision_MarkInstanceMoved(inst);
            }
}
