/*
 * Holds the shared world state (running room, step lists, event context, settings) and the hook
 * tables through which script code reaches object types, rooms, layers and collision bookkeeping.
 * Each wrapper tests its hook before calling it, so with nothing installed a query gives a neutral
 * answer (null, zero, false, an empty name) and a change does nothing. The sprite mask tests skip
 * the tables and call the sprite directly. The step lists hold bare instance pointers, filled
 * without duplicates and emptied one instance at a time or all at once. World_Reset returns most
 * of this state to its defaults.
 */
#include "script/world_services.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "script/instance.h"
#include "script/path_table.h"

// Null and -1 together mean that no room is running; World_Reset sets both, so keep the pair in
// step.
CRoom* g_RunRoom = nullptr;
int g_RunRoomIndex = -1;
StepLists g_StepLists;
bool g_TreeHoldsAll = false;
CollisionHooks g_CollisionHooks;
EventContext g_EventContext;
WorldSettings g_WorldSettings;
WorldHooks g_WorldHooks;
InputHooks g_InputHooks;
SpriteMaskTests g_SpriteMaskTests;
SkeletonStateHooks g_SkeletonStateHooks;

namespace {

bool Listed(const std::vector<CInstance*>& list, const CInstance* inst) {
    return std::find(list.begin(), list.end(), inst) != list.end();
}

// Compares pointers only and never reads the instance. The others keep their order: taking A out
// of [A, B, A, C] leaves [B, C]. Iterators into the list from the first removed place on become
// invalid.
void Erase(std::vector<CInstance*>& list, const CInstance* inst) {
    list.erase(std::remove(list.begin(), list.end(), inst), list.end());
}

}  // namespace

// ---- object types and rooms: the game world's, through its hooks -----------------------------------
ObjectTypeHooks g_ObjectTypeHooks;
RoomHooks g_RoomHooks;

CObject* ObjectType_Find(int objectIndex) {
    return g_ObjectTypeHooks.find ? g_ObjectTypeHooks.find(objectIndex) : nullptr;
}

// The empty string stands in only for a null object or an unset hook; what the hook returns is
// passed on unchanged.
const char* ObjectType_Name(const CObject* object) {
    return object && g_ObjectTypeHooks.name ? g_ObjectTypeHooks.name(object) : "";
}

ObjectTypeFacts ObjectType_Facts(const CObject* object) {
    // The hook fills this in place, so any field it leaves alone keeps its default, as does the
    // whole struct when there is no object or no hook.
    ObjectTypeFacts facts;
    if (object && g_ObjectTypeHooks.facts) g_ObjectTypeHooks.facts(object, &facts);
    return facts;
}

bool ObjectType_IsOrDescendsFrom(const CObject* object, int objectIndex) {
    return object && g_ObjectTypeHooks.isOrDescendsFrom && g_ObjectTypeHooks.isOrDescendsFrom(object, objectIndex);
}

void ObjectType_AddInstance(CObject* object, CInstance* inst) {
    if (object && g_ObjectTypeHooks.addInstance) g_ObjectTypeHooks.addInstance(object, inst);
}

void ObjectType_RemoveInstance(CObject* object, CInstance* inst) {
    if (object && g_ObjectTypeHooks.removeInstance) g_ObjectTypeHooks.removeInstance(object, inst);
}

CInstance* Room_FirstActive(const CRoom* room) {
    return room && g_RoomHooks.firstActive ? g_RoomHooks.firstActive(room) : nullptr;
}

int Room_ActiveCount(const CRoom* room) {
    return room && g_RoomHooks.activeCount ? g_RoomHooks.activeCount(room) : 0;
}

void Room_UnlinkInstance(CRoom* room, CInstance* inst) {
    if (room && g_RoomHooks.unlink) g_RoomHooks.unlink(room, inst);
}

void Room_InsertActive(CRoom* room, CInstance* inst) {
    if (room && g_RoomHooks.insertActive) g_RoomHooks.insertActive(room, inst);
}

bool Room_HasPhysicsWorld(const CRoom* room) {
    return room && g_RoomHooks.hasPhysicsWorld && g_RoomHooks.hasPhysicsWorld(room);
}

// ---- sprite mask tests -------------------------------------------------------------------------
namespace sprite_mask_tests {
// The sprite is called through without a null check, here and in the tests below, so the caller
// must already have one.
bool Point(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int px, int py) {
    return s->CollidePoint(frame, bbox, x, y, xs, ys, angle, px, py);
}
bool Rectangle(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int x1,
               int y1, int x2, int y2) {
    return s->CollideRectangle(frame, bbox, x, y, xs, ys, angle, x1, y1, x2, y2);
}
bool Line(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int x1, int y1,
          int x2, int y2) {
    return s->CollideLine(frame, bbox, x, y, xs, ys, angle, x1, y1, x2, y2);
}
bool Ellipse(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int x1, int y1,
             int x2, int y2) {
    return s->CollideEllipse(frame, bbox, x, y, xs, ys, angle, x1, y1, x2, y2);
}
bool Pair(CSprite* a, int frameA, const float boxA[4], float xa, float ya, float xsa, float ysa, float angleA,
          CSprite* b, int frameB, const float boxB[4], float xb, float yb, float xsb, float ysb, float angleB,
          bool inclusive) {
    // Both calls take the same arguments in the same order; the flag only chooses which of the
    // sprite's two pair tests runs.
    if (inclusive)
        return a->CollideSpriteAlt(frameA, boxA, xa, ya, xsa, ysa, angleA, b, frameB, boxB, xb, yb, xsb, ysb, angleB);
    return a->CollideSprite(frameA, boxA, xa, ya, xsa, ysa, angleA, b, frameB, boxB, xb, yb, xsb, ysb, angleB);
}
}  // namespace sprite_mask_tests

// ---- layers ------------------------------------------------------------------------------------------
LayerHooks g_LayerHooks;

void Instance_JoinLayer(CRoom* room, CInstance* inst) {
    // Unlike the Room_ functions above, the layer calls pass on a null room, so the hook has to
    // cope with one.
    if (g_LayerHooks.addInstance) g_LayerHooks.addInstance(room, inst);
}

void Instance_LeaveLayer(CRoom* room, CInstance* inst) {
    if (g_LayerHooks.removeInstance) g_LayerHooks.removeInstance(room, inst);
}

// ---- step lists ---------------------------------------------------------------------------------------
void StepList_Append(std::vector<CInstance*>& list, CInstance* inst) {
    // The search is linear, so an append costs the length of the list; in return an instance
    // queued twice in one list is handled once, at its first place.
    if (!Listed(list, inst)) list.push_back(inst);
}

// An instance can wait in several lists at once, so all three are searched; a pointer left in one
// would dangle once the instance is freed. Don't call this from a loop that iterates over one of
// these lists.
void Run_RemoveFromDeferredLists(CInstance* inst) {
    Erase(g_StepLists.activationChanged, inst);
    Erase(g_StepLists.objectChanged, inst);
    Erase(g_StepLists.depthChanged, inst);
}

// Drops the pointers only; the instances themselves are not touched.
void Run_ClearDeferredLists() {
    g_StepLists.activationChanged.clear();
    g_StepLists.objectChanged.clear();
    g_StepLists.depthChanged.clear();
}

// ---- collision tree bookkeeping -------------------------------------------------------------------------
void Collision_MarkInstanceMoved(CInstance* inst) {
    if (g_CollisionHooks.markMoved) g_CollisionHooks.markMoved(inst);
}

void Collision_RemoveInstance(CInstance* inst) {
    if (g_CollisionHooks.removeInstance) g_CollisionHooks.removeInstance(inst);
}

void Collision_UpdateInstanceBox(CInstance* inst, const float oldBox[4]) {
    if (g_CollisionHooks.updateInstanceBox) g_CollisionHooks.updateInstanceBox(inst, oldBox);
}

// ---- reset -------------------------------------------------------------------------------------------------
void World_Reset() {
    // The object type hooks are called here but stay installed, and the room, layer, collision and
    // skeleton tables are not reset either. The world, input and mask test tables do go back to
    // their defaults below, so whoever fills those must do it again after a reset.
    if (g_ObjectTypeHooks.clearMap) g_ObjectTypeHooks.clearMap();
    Sprite_FreeAll();
    Background_Shutdown();
    g_CollisionInclusiveBoxes = false;
    Path_FreeAll();
    g_RunRoom = nullptr;
    g_RunRoomIndex = -1;
    g_StepLists = StepLists{};
    g_TreeHoldsAll = false;
    g_EventContext = EventContext{};
    g_WorldSettings = WorldSettings{};
    g_WorldHooks = WorldHooks{};
    g_InputHooks = InputHooks{};
    g_SpriteMaskTests = SpriteMaskTests{};
}
