// Instances: script objects (kind 1) of an object type in a room, whose built-in variables
// are fields; the global map from instance id to instance; creation, copy, object change,
// activation, depth filing and the setters that keep cached state (bounding box, collision
// tree, untransformed flag) in step. Motion lives in instance_motion.cpp, boxes and
// collision tests in instance_bbox.cpp, saved records in instance_save.cpp.
// Invariant: CInstance derives from TWObjectBase alone (single inheritance), so a
// TWObjectBase* of an instance and the CInstance* are the same address; every setter that
// changes position, scale, angle, sprite, mask or motion sets INSTANCE_BBOX_DIRTY and tells
// the collision tree; an instance is in g_InstanceMap under at most one id.
// Main thread only, except FreeDeferred (and so the destructor) on the collector thread, by
// which time PreFree has taken the instance out of every main-thread record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "core/chained_hash.h"
#include "core/memory_manager.h"
#include "script/object_base.h"

struct tagIConsole;
struct CObject;
struct CRoom;
class CPhysicsObject;
class IValueStream;

enum : uint32_t {
    INSTANCE_DESTROYED = 0x1,
    INSTANCE_DEACTIVATED = 0x2,
    INSTANCE_BBOX_DIRTY = 0x8,
    INSTANCE_VISIBLE = 0x10,
    INSTANCE_SOLID = 0x20,
    INSTANCE_PERSISTENT = 0x40,
    INSTANCE_PRECISE = 0x200,
    INSTANCE_ON_LAYER = 0x400,
    INSTANCE_TIMELINE_RUNNING = 0x800,
    INSTANCE_TIMELINE_LOOP = 0x1000,
    INSTANCE_UNTRANSFORMED = 0x4000,
    INSTANCE_IN_COLLISION_TREE = 0x8000,
    INSTANCE_IN_SEQUENCE = 0x20000,
    INSTANCE_OBJECT_CHANGED = 0x40000,
    INSTANCE_FILED_DEACTIVATED = 0x80000,
    // A sleeping instance of a kept room that is not the running one: it stays in the id map,
    // but nothing done in another room may wake it.
    INSTANCE_IN_ROOM_AWAY = 0x100000,
};

constexpr int INSTANCE_ALARM_COUNT = 12;
constexpr int INSTANCE_ID_FIRST = 100000;

struct PathTimelineState {
    int32_t pathIndex = -1;
    float pathPosition = 0;
    float pathPositionPrevious = 0;
    float pathSpeed = 0;
    float pathScale = 0;
    float pathOrientation = 0;
    int32_t pathEndAction = 0;
    float pathStartX = 0;
    float pathStartY = 0;
    int32_t timelineIndex = -1;
    float timelineValue = 0;  // copied and saved with the record only
    float timelinePosition = 0;
    float timelineSpeed = 1.0f;
};

// One saved instance record as read, before any instance takes it. Its variables are the
// run [firstVariable, firstVariable + variableCount) of the staged variables it was read into.
struct InstanceSaveRecord {
    int32_t id = 0;
    uint32_t flags = 0;
    int32_t objectIndex = 0, spriteIndex = 0;
    float f5to30[24] = {};  // image index .. bbox bottom, in record order; blend and mask separate
    uint32_t blend = 0;
    int32_t mask = 0;
    bool persistent = false;
    int32_t alarms[INSTANCE_ALARM_COUNT] = {};
    bool hasPath = false;
    PathTimelineState path{};
    int32_t layerId = 0;
    uint32_t firstVariable = 0, variableCount = 0;
};

// Blocks for staging vectors that are written whole right after they are had: taken from the
// memory manager without the clearing that every `new` gets.
template <typename T>
struct StagingAllocator {
    using value_type = T;
    StagingAllocator() = default;
    template <typename U>
    StagingAllocator(const StagingAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(INT32_MAX) / sizeof(T)) throw std::bad_alloc();
        void* block = MemoryManager::Alloc(static_cast<int>(n * sizeof(T)), __FILE__, __LINE__, false);
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) { MemoryManager::Free(block); }
    template <typename U>
    bool operator==(const StagingAllocator<U>&) const { return true; }
};

// The variables of staged records, side by side in one run for a whole list of records (one
// block rather than one per record). Owns the values until a record's instance takes them.
struct StagedVariables {
    StagedVariables() = default;
    ~StagedVariables();
    StagedVariables(const StagedVariables&) = delete;
    StagedVariables& operator=(const StagedVariables&) = delete;
    std::vector<std::pair<int32_t, RValue>, StagingAllocator<std::pair<int32_t, RValue>>> items;
};

// Staged records of one instance list and their variables.
struct InstanceSaveRecords {
    std::vector<InstanceSaveRecord, StagingAllocator<InstanceSaveRecord>> records;
    StagedVariables variables;
};

struct InstanceListNode {
    InstanceListNode* next;
    InstanceListNode* prev;
    void* owner;
};

class CInstance : public TWObjectBase {
public:
    CInstance(float x, float y, int id, int objectIndex, bool addToObjectList);
    ~CInstance() override;
    static CInstance* Create(float x, float y, int id, int objectIndex, bool addToObjectList);

    bool Mark(uint32_t* markBits, int bitCount) override;              // slot 3
    void Free(bool keepMap) override;                                  // slot 6
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;  // slot 7
    void PreFree() override;                                           // slot 8
    // Out of the step's lists, the collision tree, its object types' lists, the room and the
    // id map; once only.
    void LeaveMainThreadRecords();

    // ---- identity, object type, lists ----
    void SetObjectIndex(int objectIndex, bool addToObjectList);
    void ChangeObject(int objectIndex);
    void CopyFrom(CInstance* source, bool addToObjectList);
    void SetId(int newId, bool reregister);
    void Activate();
    void Deactivate();
    void SetDeactivated(bool deactivated);
    void ReleaseLinks();
    void UpdateDepth();
    void ResetPhysicsBody(CRoom* room);
    void CreatePhysicsFixture(CRoom* room);

    // ---- fields others cache ----
    void SetPosition(float nx, float ny);
    void SetImageXScale(float v);
    void SetImageYScale(float v);
    void SetImageAngle(float v);
    void SetMaskIndex(int v);
    void SetSpriteIndex(int index);
    void RecomputeUntransformed();
    int GetAlarm(unsigned index) const;
    int SetAlarm(unsigned index, int value);
    float UpdateImageCount();
    float GetImageNumber();
    static float GetDrawDepth(TWObjectBase* obj);
    void* GetSkeletonAnimation();
    // Frees the skeleton state (through its owner's hook) and clears the pointer.
    void DropSkeleton();

    // ---- path and time-line fields ----
    PathTimelineState* PathState();  // made on first use
    void SetPathIndex(int v);
    void SetPathPosition(float v);
    void SetPathPositionPrevious(float v);
    void SetPathSpeed(float v);
    void SetPathScale(float v);
    void SetPathOrientation(float v);
    void SetPathEndAction(int v);
    void SetPathStartX(float v);
    void SetPathStartY(float v);
    void SetTimelineIndex(int v);

    // ---- motion (instance_motion.cpp) ----
    void ComputeSpeedDirection();
    void ComputeHVSpeed();
    void SetDirection(float d);
    void SetSpeed(float s);
    void SetHSpeed(float h);
    void SetVSpeed(float v);
    void AddMotion(float dir, float amount);
    void ApplyFrictionGravity();
    void SetPath(int pathIndex, float speed, float scale, float orientation, bool relative, int endAction);
    bool UpdatePath();

    // ---- boxes and collision tests (instance_bbox.cpp) ----
    void ComputeBoundingBox(bool updateTree);
    bool CollidePoint(float px, float py, bool precise);
    bool CollideRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollideLine(float x1, float y1, float x2, float y2, bool precise);
    bool CollideEllipse(float x1, float y1, float x2, float y2, bool precise);
    void GetRotatedBox(float corners[8]);

    // ---- saved records (instance_save.cpp) ----
    bool Serialise(IValueStream* buffer);
    // False when the record is truncated or malformed; the instance is then unchanged.
    bool Deserialise(IValueStream* buffer, bool addToObjectList);
    // The two halves of Deserialise: the whole record read into staging (false, nothing
    // staged, for a truncated or malformed one), and staging applied, which cannot fail.
    // A record's variables are appended to *variables (nothing appended on failure).
    static bool ReadRecord(IValueStream* buffer, InstanceSaveRecord* out, StagedVariables* variables);
    // Takes the record's variables out of *variables (their places are left undefined).
    void ApplyRecord(const InstanceSaveRecord& record, StagedVariables* variables, bool addToObjectList);
    void DebugDump(tagIConsole* console);

    uint64_t eventStamp = 0;
    // The room-drawing walk that last reached the instance (layers/room_draw.cpp): a walk
    // meets an instance once, however often it moves between layers.
    uint64_t drawWalk = 0;
    CObject* object = nullptr;
    CPhysicsObject* physicsBody = nullptr;  // owned by physics (physics_hooks.h)
    void* skeleton = nullptr;
    TWObjectBase* sequenceInstance = nullptr;
    uint32_t instFlags = 0;
    int32_t id = 0;
    int32_t objectIndex = 0;
    int32_t spriteIndex = -1;
    float sequenceHead = 0;
    int32_t sequenceMode = 0;
    float sequenceSpeed = 1.0f;
    float imageIndex = 0;
    float imageSpeed = 1.0f;
    float imageXScale = 1.0f, imageYScale = 1.0f;
    float imageAngle = 0;
    float imageAlpha = 1.0f;
    uint32_t imageBlend = 0xFFFFFF;
    float x = 0, y = 0;
    float xStart = 0, yStart = 0;
    float xPrevious = 0, yPrevious = 0;
    float direction = 0;
    float speed = 0;
    float friction = 0;
    float gravityDirection = 270.0f;
    float gravity = 0;
    float hspeed = 0, vspeed = 0;
    float bbox[4] = {0, 0, 0, 0};  // left, top, right, bottom
    int32_t alarms[INSTANCE_ALARM_COUNT];
    PathTimelineState* pathTimeline = nullptr;
    CObject* previousObject = nullptr;
    int32_t layerId = -1;
    int32_t maskIndex = -1;
    uint16_t mouseOverState = 2;
    CInstance* roomNext = nullptr;
    CInstance* roomPrev = nullptr;
    InstanceListNode collisionLink, movedLink, withLink;
    float depth = 0;
    float sortedDepth = 0;
    float frameCountCache = -1.0f;
    int32_t collisionPass = -1;  // the collision stage in which it last searched
    bool inRoomList = false;  // on g_RunRoom's active list
    // The room whose active or deactivated list holds it, null while on neither: kept by the
    // room's list code alone, so that the choice among instances sharing an id learns where
    // each one stands without walking a room.
    CRoom* filedRoom = nullptr;
    // Rises with every filing in any list (room.cpp): a sleepers' list only ever appends, and
    // the awake list files each one last among its depth, so the stamp orders them.
    uint64_t filedStamp = 0;
    // Its place among the instances on layers of a kept room a saved game loaded it into (-1:
    // none): entering the room files it on its layer by this place, as the saving run drew it.
    int32_t savedLayerPlace = -1;
    // Out of every record the main thread keeps (lists, room, id map): set when the collector
    // releases the instance, so that its destructor, run on the collector thread, touches none.
    bool unlinked = false;
};

// The global map from id to instance (destroyed instances included until deleted): 512
// buckets, a new node appended at its bucket's end.
CHash<CInstance>& Instance_Map();
// The instance an id names: the map's only entry for it, or, when instances share the id, the
// one the installed choice picks (the first entry without one).
CInstance* Instance_Find(int id);
// Asleep in a kept room the game has left: its id still names it, but it is that room's. The
// running room's layers neither take it nor let it go, and its layer and depth are not the
// running room's to set: they are where its room put it, which a save keeps and the room
// builds again when the game comes back.
inline bool Instance_IsAway(const CInstance* inst) { return inst && (inst->instFlags & INSTANCE_IN_ROOM_AWAY); }
// Picks which of the instances sharing `id` the id names (`first` is the map's first entry);
// installed by the world, which knows the rooms that order them.
extern CInstance* (*g_InstanceTwinNamed)(int id, CInstance* first);
// Deletes every instance in the map and empties it (shut-down).
void Instance_DeleteAll();
// The class prototype every instance shares ("[[Instance]]").
TWObjectBase* Instance_Prototype();

// Snaps v to the nearest integer when within 0.0001 of it.
float Motion_Snap(float v);

// The instances a target designates, as the with-block and variable access by target see
// them: -1 self, -2 other, -3 every active instance of the room, 100000+ one id, 0..99999
// an object type (own and descendants', then the step's changed and activation lists).
// Destroyed instances are skipped, and so are deactivated ones, except that with
// deactivatedById an id names its instance while it sleeps: variable access by id reads and
// writes a deactivated instance, where a with-block over an id runs only on an active one.
// A sleeping instance of a kept room left behind stays in the id map and is deactivated, so
// this one check covers it too.
int Instance_CollectTarget(int target, TWObjectBase* self, TWObjectBase* other, bool deactivatedById,
                           CInstance** out, int capacity);
// The one object a number names where a single object is wanted (member access through a
// number, the self of a call, method()): the first usable instance the target designates, a
// sleeping one included when named by id, as variable access by id reaches it; -5 names the
// global object, the one answer that is no instance. Null when it names nothing.
TWObjectBase* Instance_FirstOfTarget(int target, TWObjectBase* self, TWObjectBase* other);
