// Collision queries: which instance of a target lies at a point, in a rectangle or an
// ellipse, on a line, or would touch a given instance placed somewhere, and whether a place
// is free. A target is -3 (every instance), an instance id (100000 and above) or an object
// index (the object and its descendants). Point, ellipse and position queries walk the
// candidates in order; rectangle, line and place queries first make sure the target's
// instances are in the collision tree and search it.
// Invariant: a tree search never edits the tree: moved instances are brought up to date
// before a search starts, and a box recomputed inside a search callback does not touch the
// index. Destroyed and deactivated instances are never results.
// Main thread only; one query at a time (the callbacks share the query state).
#pragma once

#include <vector>

class CInstance;
class TWObjectBase;
struct CObject;

// A list query appends every match in visit order and returns null.
using CollisionResultList = std::vector<CInstance*>;

enum { COLLISION_NO_MATCH = -1, COLLISION_SEARCH_TREE = 1, COLLISION_SCAN_LIST = 2 };

// How a query on target runs; enters the target's instances into the tree when it answers
// COLLISION_SEARCH_TREE. objectOut receives the object whenever there is one.
int Collision_PrepareTarget(int target, CObject** objectOut);
// Unless the object keeps its instances in the tree anyway, flags it and its descendants
// as queried.
void Object_MarkQueried(CObject* object);

CInstance* Command_CollisionPoint(TWObjectBase* self, float x, float y, int target, bool precise, bool notme,
                                  CollisionResultList* list = nullptr);
CInstance* Command_CollisionEllipse(TWObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                    bool precise, bool notme, CollisionResultList* list = nullptr);
CInstance* Command_CollisionRectangle(TWObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notme, CollisionResultList* list = nullptr);
CInstance* Command_CollisionLine(TWObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                 bool precise, bool notme, CollisionResultList* list = nullptr);
// The instances of target that self would touch standing at (x, y); self goes back after.
CInstance* Command_InstancePlace(TWObjectBase* self, float x, float y, int target, CollisionResultList* list = nullptr);
bool Command_PlaceMeeting(TWObjectBase* self, float x, float y, int target);
bool Command_PlaceEmpty(TWObjectBase* self, float x, float y, int target);
// No solid instance touches self at (x, y). True while there is no tree.
bool Command_PlaceFree(TWObjectBase* self, float x, float y);
CInstance* Command_InstancePosition(float x, float y, int target, CollisionResultList* list = nullptr);
bool Command_PositionMeeting(float x, float y, int target);
// The position_meeting built-in's search: the tree for -3 and for objects the index keeps
// there, the linear walk otherwise.
bool Collision_PositionMeeting(float x, float y, int target);
