/*
 * Finds which instances of a target touch a point, a shape or a placed instance, by one of two
 * routes: a linear walk over the candidates, or a search of the collision tree.
 * Collision_PrepareTarget picks the route for the queries that can use both, and enters the
 * target's instances where needed; the moved list is then flushed before the tree is read. Both
 * routes pass over destroyed and deactivated instances. Without a list the first match ends the
 * query; with one, matches are appended and the return value stays null. Place queries move the
 * asking instance for the test and put it back before returning.
 */
#include "world/collision_queries.h"

#include <algorithm>
#include <cmath>

#include "assets/sprite.h"
#include "script/instance.h"
#include "script/instance_bbox.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/collision_index.h"
#include "world/object_type.h"
#include "world/room.h"

namespace {

constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
// Either flag means the object's instances are already kept in the tree, so preparing a query on
// it has nothing to enter.
constexpr uint32_t kKeptInTree = OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED;

bool Live(const CInstance* inst) { return !(inst->instFlags & kGone); }

// The kind is checked before the downcast, so a struct or another object gives null, as null
// itself does.
CInstance* AsInstance(TWObjectBase* obj)
{
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(obj) : nullptr;
}

// The instance that asks, as a shape: reported when self is something else.
CInstance* ShapeOfSelf(TWObjectBase* self)
{
    CInstance* inst = AsInstance(self);
    if (!inst) Code_RuntimeError("current self is not an instance");
    return inst;
}

// Repeats for tree candidates the choice that ForEachCandidate makes through its lists, because a
// rectangle in the tree can hold instances of unrelated objects. The instance's own index is
// compared first; ancestry is asked only when it differs, and an instance without an object can
// match by its own index alone.
bool Matches(const CInstance* inst, int target)
{
    if (target == -3) return true;
    if (target >= INSTANCE_ID_FIRST) return inst->id == target;
    return inst->objectIndex == target || (inst->object && inst->object->InheritsFrom(target));
}

void TreeBox(const CInstance* inst, float min[2], float max[2]) { Collision_BoxRect(inst->bbox, min, max); }

// Enters an instance the index does not hold yet: its box brought up to date without the
// index update (the insertion below is the update).
void EnterInTree(CInstance* inst)
{
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(false);
    float min[2], max[2];
    TreeBox(inst, min, max);
    CollisionTree* tree = Collision_Tree();
    // The mark follows a successful insertion, so it never claims an entry the tree does not hold.
    if (tree && tree->Insert(min, max, inst)) inst->instFlags |= INSTANCE_IN_COLLISION_TREE;
}

// Stricter than the test for a single object target: the sprite that gives the shape must exist
// too. With maskIndex -1 and spriteIndex 12, sprite 12 decides; with maskIndex 4, sprite 4 does.
bool EnterableAll(const CInstance* inst)
{
    if (inst->instFlags & (INSTANCE_IN_COLLISION_TREE | kGone)) return false;
    return Sprite_Exists(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
}

// The root's level serves as the height, 0 while there is no tree or no root.
// Collision_PrepareTarget weighs it against the number of instances.
int TreeHeight()
{
    const CollisionTree* tree = g_CollisionTree;
    return tree && tree->Root() ? tree->Root()->level : 0;
}

// Every candidate of a linear query in its order: the active list for -3, the object's list
// with descendants, or the one instance of an id.
template <class Visit>
void ForEachCandidate(int target, Visit visit)
{
    if (!g_RunRoom) return;
    if (target == -3) {
        for (CInstance *inst = g_RunRoom->activeFirst, *next = nullptr; inst; inst = next) {
            // The successor is read before the visit, so the loop does not depend on the visited
            // instance's link afterwards.
            next = inst->roomNext;
            if (!visit(inst)) return;
        }
        return;
    }
    if (target >= INSTANCE_ID_FIRST) {
        // An id yields at most one candidate, so the visitor's answer whether to go on is not
        // needed.
        if (CInstance* inst = Instance_Find(target)) visit(inst);
        return;
    }
    CObject* obj = Object_Find(target);
    if (!obj) return;
    for (ObjectInstanceNode *node = obj->instancesWithDescendants.head, *next = nullptr; node; node = next) {
        next = node->next;
        if (!visit(node->instance)) return;
    }
}

// The first match, or every match appended to the list (null returned).
template <class Test>
CInstance* Walk(TWObjectBase* self, int target, bool notme, CollisionResultList* list, Test test)
{
    CInstance* result = nullptr;
    ForEachCandidate(target, [&](CInstance* inst) {
        // True means go on to the next candidate. The flag and pointer tests come before the shape
        // test, which is the costly one. A null self excludes nobody, even with notme set.
        if (!Live(inst) || (notme && inst == self) || !test(inst)) return true;
        if (list) {
            list->push_back(inst);
            return true;
        }
        result = inst;
        return false;
    });
    return result;
}

// The state a tree callback reads: valid for one search.
template <class Test>
struct TreeQuery {
    TWObjectBase* self;
    int target;
    bool notme;
    CollisionResultList* list;
    Test test;
    // Stays null in a list query, where TreeVisit appends instead of storing.
    CInstance* result = nullptr;
};

// The tree hands the query back as an untyped pointer, so the Test used here must be the one the
// TreeQuery was built with; another type would make the cast read a wrong layout. Returning false
// asks the search to stop, as after the first match of a query without a list.
template <class Test>
bool TreeVisit(CInstance* inst, void* context)
{
    auto& q = *static_cast<TreeQuery<Test>*>(context);
    if (inst->objectKind != OBJECT_KIND_INSTANCE || !Live(inst) || !Matches(inst, q.target)) return true;
    if (q.notme && inst == q.self) return true;
    if (!q.test(inst)) return true;
    if (q.list) {
        q.list->push_back(inst);
        return true;
    }
    q.result = inst;
    return false;
}

// Expects min and max already ordered on both axes. Without a tree the answer is null. The first
// match follows the tree's visiting order, which need not be the order a walk would give.
template <class Test>
CInstance* SearchRect(TWObjectBase* self, int target, bool notme, CollisionResultList* list, const float min[2],
                      const float max[2], Test test)
{
    TreeQuery<Test> q{self, target, notme, list, test};
    if (g_CollisionTree) g_CollisionTree->Search(min, max, TreeVisit<Test>, &q);
    return q.result;
}

// Prepares the target and picks the walk or the tree; `search` runs the tree search with
// the query's callback.
template <class Test, class Search>
CInstance* Targeted(TWObjectBase* self, int target, bool notme, CollisionResultList* list, Test test, Search search)
{
    if (!g_RunRoom) return nullptr;
    CObject* obj = nullptr;
    switch (Collision_PrepareTarget(target, &obj)) {
    case COLLISION_SEARCH_TREE:
        // Flushed after the target is prepared and before the search begins: the search must see
        // current boxes, and the tree may not be edited while it runs.
        Collision_UpdateMovedInstances();
        return search(test);
    case COLLISION_SCAN_LIST:
        return Walk(self, target, notme, list, test);
    default:
        return nullptr;
    }
}

// Self stood at (x, y) for one query: position and box are put back by Restore.
struct PlacedSelf {
    CInstance* inst;
    float x, y;
    float box[4];
    // Just the dirty bit is remembered, so Restore puts back that bit without undoing other flags.
    uint32_t dirty;

    PlacedSelf(CInstance* i) : inst(i), x(i->x), y(i->y), dirty(i->instFlags & INSTANCE_BBOX_DIRTY)
    {
        std::copy(i->bbox, i->bbox + 4, box);
    }
    void MoveTo(float nx, float ny) { inst->SetPosition(nx, ny); }
    // The position goes back in both modes. With box true, the remembered box and dirty bit are
    // also written over whatever the two position changes left.
    void Restore(bool box) {
        inst->SetPosition(x, y);
        if (!box) return;
        // The parameter hides the member of the same name, hence the explicit this.
        std::copy(this->box, this->box + 4, inst->bbox);
        inst->instFlags = (inst->instFlags & ~INSTANCE_BBOX_DIRTY) | dirty;
    }
};

// Self's box at (x, y) for a tree search, and the search with `test` on each candidate;
// `writeBack` restores the remembered box afterwards.
template <class Test>
CInstance* SearchAsPlaced(CInstance* self, float x, float y, int target, CollisionResultList* list, bool writeBack,
                          Test test)
{
    // A stale box is recomputed before PlacedSelf copies it, so that the remembered box belongs to
    // the original position. This must stay ahead of the move.
    if (self->instFlags & INSTANCE_BBOX_DIRTY) self->ComputeBoundingBox(true);
    PlacedSelf placed(self);
    placed.MoveTo(x, y);
    // Computed without the index update: this box belongs to the trial position and must not
    // become self's entry in the tree.
    if (self->instFlags & INSTANCE_BBOX_DIRTY) self->ComputeBoundingBox(false);
    float min[2], max[2];
    TreeBox(self, min, max);
    CInstance* result = SearchRect(self, target, false, list, min, max, test);
    // Self goes back after the search, because the test passed in compares candidates with self
    // where it has been placed.
    placed.Restore(writeBack);
    return result;
}

}  // namespace

void Object_MarkQueried(CObject* object)
{
    if (!object || (object->flags & kKeptInTree)) return;
    object->flags |= OBJECT_COLLISION_QUERIED;
    // The children sit in a hash table, so its cells are walked by capacity and the empty ones
    // skipped. The recursion ends at an object that already carries either flag.
    for (int i = 0; i < object->children.Capacity(); ++i)
        if (object->children.IsLive(i)) Object_MarkQueried(object->children.Cell(i)->v);
}

// Instance ids are walked, since one lookup finds the instance. For -3 the tree is searched; for
// an object, the number of its instances and the height of the tree decide. Callers that get
// COLLISION_SEARCH_TREE must flush the moved list before they search.
int Collision_PrepareTarget(int target, CObject** objectOut)
{
    if (objectOut) *objectOut = nullptr;
    if (target >= INSTANCE_ID_FIRST) return COLLISION_SCAN_LIST;
    if (target == -3) {
        if (g_TreeHoldsAll) return COLLISION_SEARCH_TREE;
        // The first query for -3 enters the missing instances of the whole object map; while this
        // flag stays set, later ones go straight to the search.
        g_TreeHoldsAll = true;
        if (!g_ObjectMap) return COLLISION_SEARCH_TREE;
        CHash<CObject>::Iterator it(g_ObjectMap);
        for (CObject* obj = nullptr; it.Next(&obj);) {
            if (obj->flags & kKeptInTree) continue;
            obj->flags |= OBJECT_COLLISION_QUERIED;
            // The object's own list is enough here, because the iteration reaches its descendants
            // as map entries of their own; the list with descendants would visit the same
            // instances repeatedly.
            for (ObjectInstanceNode* node = obj->instances.head; node; node = node->next)
                if (EnterableAll(node->instance)) EnterInTree(node->instance);
        }
        return COLLISION_SEARCH_TREE;
    }
    CObject* obj = Object_Find(target);
    if (!obj) return COLLISION_NO_MATCH;
    if (objectOut) *objectOut = obj;
    // The object has already been handed out through objectOut at this point, so a caller can
    // receive an object together with COLLISION_NO_MATCH.
    if (obj->instancesWithDescendants.count == 0) return COLLISION_NO_MATCH;
    // With fewer instances than the tree has levels, walking them is cheaper than descending. At
    // root level 3, two instances are walked and three are searched; at level 0 the tree is always
    // chosen.
    if (obj->instancesWithDescendants.count < TreeHeight()) return COLLISION_SCAN_LIST;
    if ((obj->flags & kKeptInTree) || g_TreeHoldsAll) return COLLISION_SEARCH_TREE;
    // The flag makes the next query on this object return at the check above instead of running
    // through its instances again.
    Object_MarkQueried(obj);
    for (ObjectInstanceNode* node = obj->instancesWithDescendants.head; node; node = node->next) {
        CInstance* inst = node->instance;
        // Instances already marked are passed over, so none gets a second entry in the tree.
        if (!(inst->instFlags & (INSTANCE_IN_COLLISION_TREE | kGone))) EnterInTree(inst);
    }
    return COLLISION_SEARCH_TREE;
}

CInstance* Command_CollisionPoint(TWObjectBase* self, float x, float y, int target, bool precise, bool notme,
                                  CollisionResultList* list)
{
    return Walk(self, target, notme, list, [&](CInstance* i) { return i->CollidePoint(x, y, precise); });
}

CInstance* Command_CollisionEllipse(TWObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                    bool precise, bool notme, CollisionResultList* list)
{
    return Walk(self, target, notme, list,
                [&](CInstance* i) { return i->CollideEllipse(x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionRectangle(TWObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notme, CollisionResultList* list)
{
    // The test keeps the corners as the caller gave them; the ordered pair below serves the tree
    // alone.
    auto test = [=](CInstance* i) { return i->CollideRectangle(x1, y1, x2, y2, precise); };
    return Targeted(self, target, notme, list, test, [&](auto t) {
        // Corners (10, 4) and (2, 8) become min {2, 4} and max {10, 8}.
        const float min[2] = {std::min(x1, x2), std::min(y1, y2)};
        const float max[2] = {std::max(x1, x2), std::max(y1, y2)};
        return SearchRect(self, target, notme, list, min, max, t);
    });
}

CInstance* Command_CollisionLine(TWObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                 bool precise, bool notme, CollisionResultList* list)
{
    auto test = [=](CInstance* i) { return i->CollideLine(x1, y1, x2, y2, precise); };
    return Targeted(self, target, notme, list, test, [&](auto t) {
        // The end points are passed unsorted, because ordering them per axis could change the
        // line: (0, 10) to (10, 0) would turn into (0, 0) to (10, 10), the other diagonal.
        // SearchRect takes boxes, so the query state is built here.
        TreeQuery<decltype(t)> q{self, target, notme, list, t};
        if (g_CollisionTree) g_CollisionTree->SearchLine(x1, y1, x2, y2, TreeVisit<decltype(t)>, &q);
        return q.result;
    });
}

CInstance* Command_InstancePlace(TWObjectBase* selfObject, float x, float y, int target, CollisionResultList* list)
{
    CInstance* self = ShapeOfSelf(selfObject);
    if (!self || !g_RunRoom) return nullptr;
    CObject* obj = nullptr;
    const int how = Collision_PrepareTarget(target, &obj);
    if (how == COLLISION_NO_MATCH) return nullptr;
    if (how == COLLISION_SCAN_LIST) {
        // This route does not look up self's box in the tree, so it computes none here and puts
        // back the position alone.
        PlacedSelf placed(self);
        placed.MoveTo(x, y);
        CInstance* result = Walk(self, target, false, list, [&](CInstance* i) {
            // Self is excluded in the test itself, as the walk is started with notme false.
            return i != self && Collision_Instance(i, self, true);
        });
        placed.Restore(false);
        return result;
    }
    Collision_UpdateMovedInstances();
    return SearchAsPlaced(self, x, y, target, list, true,
                          [&](CInstance* i) { return i != self && Collision_Instance(i, self, false); });
}

bool Command_PlaceMeeting(TWObjectBase* self, float x, float y, int target)
{
    // Asked without a list, so null really means no match; with a list the result would be null
    // even after hits.
    return Command_InstancePlace(self, x, y, target) != nullptr;
}

// Answers true whenever there is nothing to test against: self is not an instance, no room runs,
// or the target has no instances. One hit settles the answer, so no list is collected.
bool Command_PlaceEmpty(TWObjectBase* selfObject, float x, float y, int target)
{
    CInstance* self = ShapeOfSelf(selfObject);
    if (!self || !g_RunRoom) return true;
    CObject* obj = nullptr;
    const int how = Collision_PrepareTarget(target, &obj);
    if (how == COLLISION_NO_MATCH) return true;
    if (how == COLLISION_SCAN_LIST) {
        PlacedSelf placed(self);
        placed.MoveTo(x, y);
        CInstance* hit = Walk(self, target, false, nullptr, [&](CInstance* i) {
            return i->id != self->id && Collision_Instance(i, self, true);
        });
        placed.Restore(false);
        return hit == nullptr;
    }
    Collision_UpdateMovedInstances();
    return SearchAsPlaced(self, x, y, target, nullptr, false, [&](CInstance* i) {
               return i->id != self->id && Collision_Instance(i, self, false);
           }) == nullptr;
}

bool Command_PlaceFree(TWObjectBase* selfObject, float x, float y)
{
    CInstance* self = ShapeOfSelf(selfObject);
    // No target is prepared: solid instances belong in the tree whatever their object, and the -3
    // passed to the search merely lets all of them through Matches.
    if (!self || !g_RunRoom || !g_CollisionTree) return true;
    Collision_UpdateMovedInstances();
    PlacedSelf placed(self);
    placed.MoveTo(x, y);
    if (self->instFlags & INSTANCE_BBOX_DIRTY) self->ComputeBoundingBox(true);
    float min[2], max[2];
    TreeBox(self, min, max);
    const CInstance* hit = SearchRect(self, -3, false, nullptr, min, max, [&](CInstance* i) {
        // The id and the solid flag are checked before the shape comparison, which then runs for
        // solid instances alone.
        return i->id != self->id && (i->instFlags & INSTANCE_SOLID) && Collision_Instance(i, self, false);
    });
    placed.Restore(false);
    return hit == nullptr;
}

CInstance* Command_InstancePosition(float x, float y, int target, CollisionResultList* list)
{
    // There is no asking instance, so one that calls this about its own position can be its own
    // result.
    return Walk(nullptr, target, false, list, [&](CInstance* i) { return i->CollidePoint(x, y, true); });
}

bool Command_PositionMeeting(float x, float y, int target)
{
    return Command_InstancePosition(x, y, target) != nullptr;
}

bool Collision_PositionMeeting(float x, float y, int target)
{
    if (!g_RunRoom) return false;
    CObject* obj = nullptr;
    const int how = Collision_PrepareTarget(target, &obj);
    if (how == COLLISION_SCAN_LIST) return Command_PositionMeeting(x, y, target);
    // What remains here is COLLISION_NO_MATCH, and the tree need not be read.
    if (how != COLLISION_SEARCH_TREE) return false;
    Collision_UpdateMovedInstances();
    // With the alternative collision rules the tree is searched at whole pixels while the
    // point test keeps the exact position.
    const float bx = g_CollisionInclusiveBoxes ? std::trunc(x) : x;
    const float by = g_CollisionInclusiveBoxes ? std::trunc(y) : y;
    // Both corners are the same point, so the search covers a box without extent. Truncation goes
    // toward zero: 12.7 is looked up at 12 and -3.5 at -3.
    const float min[2] = {bx, by}, max[2] = {bx, by};
    return SearchRect(nullptr, target, false, nullptr, min, max,
                      [&](CInstance* i) { return i->CollidePoint(x, y, true); }) != nullptr;
}
