// What instances and the built-in variables ask of the game world, sprites, layers,
// sequences, physics, the renderer and input: the hooks through which they reach the game
// world's object types and rooms, the running room, the step's deferred lists, the hooks of
// the collision index, sprite mask tests, and the event context.
// The records are their owners': the game world installs the object-type and room hooks
// (with its records), the collision index its marks. Until an owner installs its hooks no
// object type exists, no room holds instances, layers or a physics world, and sprite masks
// answer with their box.
// Invariant: an instance is listed at most once in each deferred list.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "assets/background.h"
#include "assets/sprite.h"

class CInstance;
class TWObjectBase;
struct CObject;
struct CRoom;

// ---- object types (CObject, its map and instance lists: the game world's) ---------------
// Flags of ObjectTypeFacts::flags.
enum : uint32_t {
    OBJECT_TYPE_SOLID = 0x1,
    OBJECT_TYPE_VISIBLE = 0x2,
    OBJECT_TYPE_PERSISTENT = 0x4,
    OBJECT_TYPE_COLLISION_KEEP = 0x8,    // keeps its instances in the collision tree
    OBJECT_TYPE_COLLISION_KEEP2 = 0x20,  // likewise
};
// What an object type hands the instances made of it.
struct ObjectTypeFacts {
    uint32_t flags = 0;
    int spriteIndex = -1;
    int depth = 0;
    int maskIndex = -1;
    bool physicsEnabled = false;
    bool hasPhysicsPoints = false;
};
struct ObjectTypeHooks {
    CObject* (*find)(int objectIndex) = nullptr;  // null for a missing index
    const char* (*name)(const CObject* object) = nullptr;  // empty when it has none
    void (*facts)(const CObject* object, ObjectTypeFacts* out) = nullptr;
    bool (*isOrDescendsFrom)(const CObject* object, int objectIndex) = nullptr;
    // Files the instance in the object's list and in those of its ancestors; and back out.
    void (*addInstance)(CObject* object, CInstance* inst) = nullptr;
    void (*removeInstance)(CObject* object, CInstance* inst) = nullptr;
    // The instances of the object and of its descendants, in their filing order.
    void (*forEachInstance)(const CObject* object, void (*visit)(void* user, CInstance* inst), void* user) = nullptr;
    // Empties the object map (the records stay their owner's).
    void (*clearMap)() = nullptr;
};
extern ObjectTypeHooks g_ObjectTypeHooks;
CObject* ObjectType_Find(int objectIndex);
const char* ObjectType_Name(const CObject* object);
ObjectTypeFacts ObjectType_Facts(const CObject* object);
bool ObjectType_IsOrDescendsFrom(const CObject* object, int objectIndex);
void ObjectType_AddInstance(CObject* object, CInstance* inst);
void ObjectType_RemoveInstance(CObject* object, CInstance* inst);
template <class Visit>
void ObjectType_ForEachInstance(const CObject* object, Visit&& visit) {
    using V = std::remove_reference_t<Visit>;
    if (!object || !g_ObjectTypeHooks.forEachInstance) return;
    g_ObjectTypeHooks.forEachInstance(
        object, [](void* user, CInstance* inst) { (*static_cast<V*>(user))(inst); }, &visit);
}

// ---- sprites and backgrounds: their records and tables are the asset library's ----------
// Precise mask tests: the sprites' own (World_Reset puts them back); a test may install its
// own, and a null entry answers a precise test by the box and rotated-rectangle stages alone.
namespace sprite_mask_tests {
bool Point(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int px, int py);
bool Rectangle(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int x1,
               int y1, int x2, int y2);
bool Line(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int x1, int y1,
          int x2, int y2);
bool Ellipse(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle, int x1, int y1,
             int x2, int y2);
bool Pair(CSprite* a, int frameA, const float boxA[4], float xa, float ya, float xsa, float ysa, float angleA,
          CSprite* b, int frameB, const float boxB[4], float xb, float yb, float xsb, float ysb, float angleB,
          bool inclusive);
}  // namespace sprite_mask_tests
struct SpriteMaskTests {
    bool (*collidePoint)(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle,
                         int px, int py) = sprite_mask_tests::Point;
    bool (*collideRectangle)(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle,
                             int x1, int y1, int x2, int y2) = sprite_mask_tests::Rectangle;
    bool (*collideLine)(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle,
                        int x1, int y1, int x2, int y2) = sprite_mask_tests::Line;
    bool (*collideEllipse)(CSprite* s, int frame, const float bbox[4], int x, int y, float xs, float ys, float angle,
                           int x1, int y1, int x2, int y2) = sprite_mask_tests::Ellipse;
    // Positions as the instances hold them; `inclusive` chooses the variant that suits
    // inclusive boxes.
    bool (*collideSprite)(CSprite* a, int frameA, const float boxA[4], float xa, float ya, float xsa, float ysa,
                          float angleA, CSprite* b, int frameB, const float boxB[4], float xb, float yb, float xsb,
                          float ysb, float angleB, bool inclusive) = sprite_mask_tests::Pair;
};
extern SpriteMaskTests g_SpriteMaskTests;

// An instance's skeleton state (made on first use for a skeleton sprite, freed on destroy and
// on a sprite change, cloned by a copy): the skeleton module above this library installs
// these. A state made or cloned for `owner` is freed, and the owner's field emptied, when the
// sprite's skeleton data goes. Unset: no state is ever made.
struct SkeletonStateHooks {
    void* (*make)(CSprite* sprite, CInstance* owner) = nullptr;  // null when the sprite has no skeleton data
    void (*release)(void* state) = nullptr;
    void* (*clone)(void* state, CInstance* owner) = nullptr;
    // The frames of the state's track-0 animation for the sprite; below 0: none.
    float (*frames)(void* state, CSprite* sprite) = nullptr;
    // Scales the frame the state was last posed at, as image_index is scaled when the
    // animation's length changes.
    void (*scaleFrame)(void* state, float factor) = nullptr;
};
extern SkeletonStateHooks g_SkeletonStateHooks;

// ---- rooms (CRoom, its slots and instance lists: the game world's) --------------------------
extern CRoom* g_RunRoom;
extern int g_RunRoomIndex;
struct RoomHooks {
    // The room's active list in depth order (walked on by CInstance::roomNext) and its length.
    CInstance* (*firstActive)(const CRoom* room) = nullptr;
    int (*activeCount)(const CRoom* room) = nullptr;
    // Unlinks from whichever list holds the instance; files it on the active list by depth.
    void (*unlink)(CRoom* room, CInstance* inst) = nullptr;
    void (*insertActive)(CRoom* room, CInstance* inst) = nullptr;
    bool (*hasPhysicsWorld)(const CRoom* room) = nullptr;
};
extern RoomHooks g_RoomHooks;
CInstance* Room_FirstActive(const CRoom* room);  // null for a null room
int Room_ActiveCount(const CRoom* room);
void Room_UnlinkInstance(CRoom* room, CInstance* inst);
void Room_InsertActive(CRoom* room, CInstance* inst);
bool Room_HasPhysicsWorld(const CRoom* room);
// Instances on room layers: the layer subsystem installs these; null entries do nothing
// (no room has layers).
struct LayerHooks {
    // Puts the instance on its layer (layers mode; not when already on one).
    void (*addInstance)(CRoom* room, CInstance* inst) = nullptr;
    // Puts it on the layer of that id; false when the room has no such layer.
    bool (*addInstanceToLayerId)(CRoom* room, int layerId, CInstance* inst) = nullptr;
    void (*removeInstance)(CRoom* room, CInstance* inst) = nullptr;
    // The id when the room has that layer and it is not dynamic, else -1.
    int (*namedLayerId)(CRoom* room, int layerId) = nullptr;
    // Whether the room has a layer of that id; the id of the layer of that name, else -1.
    bool (*layerExists)(CRoom* room, int layerId) = nullptr;
    int (*layerIdByName)(CRoom* room, const char* name) = nullptr;
    // A stored instance of a room's records goes to the layer its room data names for it.
    void (*placeRecordInstance)(CRoom* room, CInstance* inst) = nullptr;
};
extern LayerHooks g_LayerHooks;
void Instance_JoinLayer(CRoom* room, CInstance* inst);
void Instance_LeaveLayer(CRoom* room, CInstance* inst);

// ---- the step's lists -------------------------------------------------------------------------
struct StepLists {
    std::vector<CInstance*> activationChanged;
    std::vector<CInstance*> objectChanged;
    std::vector<CInstance*> depthChanged;
    bool activationChangedA = false;
    bool activationChangedB = false;
    uint64_t eventPass = 0;
};
extern StepLists g_StepLists;
// Appends unless already listed.
void StepList_Append(std::vector<CInstance*>& list, CInstance* inst);
void Run_RemoveFromDeferredLists(CInstance* inst);
void Run_ClearDeferredLists();

// ---- the collision index's marks ---------------------------------------------------------------
// The index is the game world's (world/collision_index.h), which installs these hooks; until
// it does, the marks do nothing. g_TreeHoldsAll is its switch, kept here because instances
// read it to decide whether they still belong in the tree: set by the first query against
// all instances, cleared with the room.
struct CollisionHooks {
    void (*markMoved)(CInstance* inst) = nullptr;
    void (*removeInstance)(CInstance* inst) = nullptr;
    void (*updateInstanceBox)(CInstance* inst, const float oldBox[4]) = nullptr;
};
extern CollisionHooks g_CollisionHooks;
extern bool g_TreeHoldsAll;
// The instance moved or changed shape or role: its box is recomputed before the tree is next
// read, and it looks for collision events in the next collision stage.
void Collision_MarkInstanceMoved(CInstance* inst);
// Takes the instance out of the tree and off both lists.
void Collision_RemoveInstance(CInstance* inst);
// Called by the box computation with the box it replaced, {left, top, right, bottom}.
void Collision_UpdateInstanceBox(CInstance* inst, const float oldBox[4]);

// ---- event context and game-world globals ------------------------------------------------------
struct EventContext {
    int32_t eventType = 0, eventNumber = 0, eventObject = -1, eventAction = 0;
    int32_t asyncLoad = -1;
    int32_t eventData = -1;
    int32_t fps = 0;
    float fpsReal = 0;
    uint64_t deltaTime = 0;
    bool argumentRelative = false;
};
extern EventContext g_EventContext;

// Engine settings read by instances and the built-in variables.
struct WorldSettings {
    uint32_t optionFlags = 0;      // options chunk flags word (bit 27: exact bbox_right/bottom)
    int32_t multisampleMask = 0;
    int32_t applicationSurface = -1;
    int32_t viewCurrent = 0;
    int32_t backBufferWidth = 0, backBufferHeight = 0;  // as the renderer last sized it
};
extern WorldSettings g_WorldSettings;

// Actions the built-in variables ask of the game world; null hooks do nothing.
struct WorldHooks {
    void (*performEventAll)(int type, int subtype) = nullptr;
    void (*roomGoto)(int roomIndex) = nullptr;
    void (*invalidateCullBounds)() = nullptr;
    double (*getFPS)() = nullptr;        // the frame clock's game speed
    void (*setFPS)(double rate) = nullptr;
};
extern WorldHooks g_WorldHooks;

// ---- input state ----------------------------------------------------------------------------------
// The state the mouse and keyboard variables read. Until the input subsystem installs its
// own readers these hold the initial state (no button, no key, empty string).
struct InputHooks {
    int (*mouseX)() = nullptr;
    int (*mouseY)() = nullptr;
    int (*getMouseButton)() = nullptr;
    void (*setMouseButton)(int) = nullptr;
    int (*getLastMouseButton)() = nullptr;
    void (*setLastMouseButton)(int) = nullptr;
    int (*getCurrentKey)() = nullptr;
    void (*setCurrentKey)(int) = nullptr;
    int (*getLastKey)() = nullptr;
    void (*setLastKey)(int) = nullptr;
    uint32_t (*getLastChar)() = nullptr;
    void (*setLastChar)(uint32_t) = nullptr;
    const char* (*getKeyboardString)() = nullptr;
    void (*setKeyboardString)(const char*) = nullptr;
};
extern InputHooks g_InputHooks;

// Back to the state at process start (tables empty, no room, default settings); the hooks the
// owners installed stay.
void World_Reset();
