// The collision index: the R-tree of the running room's instance boxes, the moved list of
// instances whose boxes must be brought up to date before the tree is read, the collision
// list of instances that look for collision events in the next collision stage, and that
// stage (HandleCollision) with its pair array.
// Owns: the tree, both lists' sentinels, the pass serial, the pair array (kept from frame to
// frame). Instances reach the index through the marks of script/world_services.h, whose hook
// table this module fills.
// Invariant: an instance carries INSTANCE_IN_COLLISION_TREE exactly while the current tree
// holds an entry for it, so no entry outlives its instance (the instance's destruction
// removes it); an instance is on each list at most once; the tree is never edited while it
// is searched (a box recomputed inside a search callback is left on the moved list).
// Main thread only.
#pragma once

#include <cstdint>

#include "world/rtree.h"

class CInstance;
struct InstanceListNode;

using CollisionTree = RTree<CInstance*, float, float, 6, 2>;

// The current tree, or null (created on first use, and by a rebuild).
extern CollisionTree* g_CollisionTree;
// Sentinels of the moved list and the collision list (links movedLink and collisionLink).
extern InstanceListNode g_MovedList;
extern InstanceListNode g_CollisionList;
// Raised by one at the end of every collision stage.
extern int32_t g_CollisionPass;
// Filled by the skeleton animation subsystem: the box of an instance's bounding-box
// attachments {left, top, right, bottom}; false when the skeleton gives none.
extern bool (*g_CollisionSkeletonBox)(CInstance* inst, float box[4]);

// The tree, created when there is none; null only when it cannot be allocated.
CollisionTree* Collision_Tree();
// Whether the instance belongs in the tree (its object may enter it, and the tree holds all
// such instances, or the object has collision events or was queried, or the instance is
// solid).
bool Collision_Qualifies(const CInstance* inst);
// The instance's tree rectangle: its box with min and max ordered on both axes.
void Collision_BoxRect(const float box[4], float min[2], float max[2]);

void Collision_ResetTree();
// Destroys the tree and leaves none: removals skip the tree until it is rebuilt (the purge
// of many destroyed instances rebuilds it afterwards).
void Collision_DeleteTree();
// A fresh tree from the running room's active list; the number of instances entered.
int Collision_RebuildTree(bool clearQueriedFlags);
void Collision_AddInstance(CInstance* inst);
void Collision_QueueInstance(CInstance* inst);
void Collision_UpdateMovedInstances();
void HandleCollision();
// After a change of a sprite's origin, bounding box or frames: every instance of the running
// room (active and deactivated lists) showing the sprite gets a new box and joins the moved
// list.
void Sprite_InvalidateInstances(int sprite);

// Test access: the pairs collected by the last collision stage and their number.
struct CollisionPair {
    CInstance* searching;
    CInstance* found;
};
int Collision_PairCount();
const CollisionPair* Collision_Pairs();
int Collision_PairCapacity();
// An instance on a list, from its link.
CInstance* Collision_MovedInstance(InstanceListNode* node);
CInstance* Collision_ListedInstance(InstanceListNode* node);
