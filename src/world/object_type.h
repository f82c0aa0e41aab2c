// Object types: the CObject records read from "OBJT", the map from object index to record
// with the internal object behind the loaded ones, the parent links, the flattening of the
// parent chain into each event map, the expansion of collision events over object
// families, and each object's two lists of live instances.
// Owns: every CObject and every CEvent made by the object reader (an inherited or expanded
// map entry points at the CEvent of the object that defined it, never at a copy).
// Invariant: after Object_LinkHierarchy, and again after every change of parent, every
// object's event map answers any event of its own, of its ancestors (nearest wins) and, for
// collision events, of the descendants of the other object, with one lookup; `linkedKeys`
// names exactly the entries the linking added. `instances` holds exactly the instances whose
// object is this one, `instancesWithDescendants` those of this object and of every descendant.
// No node a walk may stand on is freed while any walk is open (ObjectListWalk).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chained_hash.h"
#include "core/chunk_reader.h"
#include "core/hash_map.h"

class CInstance;
struct CEvent;

// Object flags.
enum : uint32_t {
    OBJECT_SOLID = 0x1,
    OBJECT_VISIBLE = 0x2,
    OBJECT_PERSISTENT = 0x4,
    OBJECT_HAS_COLLISION = 0x8,
    OBJECT_IN_COLLISION_TREE = 0x10,
    OBJECT_COLLISION_QUERIED = 0x20,
    OBJECT_COLLISIONS_EXPANDED = 0x40,
};
constexpr uint32_t OBJECT_DEFAULT_FLAGS = OBJECT_VISIBLE | OBJECT_IN_COLLISION_TREE;

// Event types.
enum : int {
    EVENT_CREATE = 0,
    EVENT_DESTROY = 1,
    EVENT_ALARM = 2,
    EVENT_STEP = 3,
    EVENT_COLLISION = 4,
    EVENT_KEYBOARD = 5,
    EVENT_MOUSE = 6,
    EVENT_OTHER = 7,
    EVENT_DRAW = 8,
    EVENT_KEYPRESS = 9,
    EVENT_KEYRELEASE = 10,
    EVENT_CLEANUP = 12,
    EVENT_GESTURE = 13,
    EVENT_PRECREATE = 14,
    EVENT_TYPE_COUNT = 15,
    EVENT_TIMELINE = 100000,
};
enum : int { STEP_NORMAL = 0, STEP_BEGIN = 1, STEP_END = 2 };
enum : int {
    OTHER_OUTSIDE_ROOM = 0,
    OTHER_GAME_START = 2,
    OTHER_GAME_END = 3,
    OTHER_ROOM_START = 4,
    OTHER_ROOM_END = 5,
    OTHER_ANIMATION_END = 7,
    OTHER_END_OF_PATH = 8,
    OTHER_USER0 = 10,
};

// The event map key: the sub-type sign-extended to 64 bits, the type OR-ed into the high
// word (so a negative sub-type makes the high word all ones whatever the type).
inline int64_t Event_Key(int type, int subtype)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(subtype)) |
                                (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32));
}
inline int Event_KeyType(int64_t key) { return static_cast<int>(key >> 32); }
inline int Event_KeySubtype(int64_t key) { return static_cast<int32_t>(key); }

using EventMap = CHashMap<int64_t, CEvent*>;

// A walk over the instance lists or the event lists whose body may run script code holds one
// of these for its length, for script code can change a parent or delete an object, which
// re-files instances and rebuilds the event lists. While any walk is open, a node taken off a
// list is unlinked but kept, its instance cleared and its `next` as it was, so that a walk
// standing on it goes on to the nodes after it, skipping cleared ones; a kept node that was
// its list's last takes the next node appended to that list as its `next`, so that a walk
// standing on it meets the instances that join the list afterwards (a child taken from its
// parent and given back joins at the end). The event lists are not rebuilt until the last
// walk ends (see event_pass.h for what a pass then runs). The last walk to end frees the kept
// nodes and rebuilds the lists.
class ObjectListWalk {
public:
    ObjectListWalk() { ++s_open; }
    ~ObjectListWalk()
    {
        if (--s_open == 0 && s_pending) EndOfWalks();
    }
    ObjectListWalk(const ObjectListWalk&) = delete;
    ObjectListWalk& operator=(const ObjectListWalk&) = delete;

    static bool Open() { return s_open > 0; }
    // Asks the last walk to end to rebuild the event lists (Object_BuildEventLists does).
    static void DeferEventLists();

private:
    friend struct ObjectInstanceList;
    static void EndOfWalks();
    static inline int s_open = 0;
    static inline bool s_pending = false;
};

// One list of instances of an object: nodes in the order the instances were added.
struct ObjectInstanceNode {
    ObjectInstanceNode* next;
    ObjectInstanceNode* prev;
    CInstance* instance;
};
struct ObjectInstanceList {
    ObjectInstanceList() = default;
    ObjectInstanceList(const ObjectInstanceList&) = delete;
    ObjectInstanceList& operator=(const ObjectInstanceList&) = delete;
    // Kept nodes that were its last no longer wait for its next node.
    ~ObjectInstanceList();

    ObjectInstanceNode* head = nullptr;
    ObjectInstanceNode* tail = nullptr;
    int count = 0;

    void Append(CInstance* inst);
    // Removes the first node holding inst; false when there is none.
    bool Remove(CInstance* inst);
    void Clear();

private:
    // Frees the unlinked node, or keeps it until the last walk ends.
    void Release(ObjectInstanceNode* node);
};

struct CObject {
    explicit CObject(int index = 0);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Back to the defaults (index kept): no parent, no name, empty lists and event map. The
    // CEvent records stay alive (their owner is the object reader's list).
    void Clear();
    void SetName(const char* text);
    const char* Name() const { return name.empty() ? nullptr : name.c_str(); }

    CEvent* GetEvent(int type, int subtype) const;
    CEvent* GetOwnEvent(int type, int subtype) const;
    bool HasEvent(int type, int subtype) const { return events.FindIndex(Event_Key(type, subtype)) >= 0; }
    // Walks the parent chain from parentIndex (the object itself is not tested).
    bool InheritsFrom(int objectIndex) const;
    // This object or one of its ancestors has the index.
    bool IsOrDescendsFrom(int objectIndex) const;

    void AddInstance(CInstance* inst);
    void RemoveInstance(CInstance* inst);
    void ClearInstanceLists();

    // Stores the parent index; the parent record becomes the one the map holds for an index
    // in [0, 999999], none for any other index or a missing object. The children maps, the
    // ancestors' lists of instances with descendants, every event map (Object_RelinkEvents),
    // the per-event lists and the collision tree follow.
    void SetParent(int parentIndex);
    // The parent record becomes `next` (null: none): the children maps and the ancestors'
    // lists of instances with descendants follow; the event maps do not.
    void MoveUnder(CObject* next);
    // The parent chain, nearest first, without this object.
    std::vector<CObject*> Ancestors() const;
    // Moves the instances of `instancesWithDescendants` from the same list of each ancestor in
    // `had` but not in `now` to that of each in `now` but not in `had`. An ancestor kept
    // keeps its list as it was: a walk over it neither loses the instances nor meets them
    // again at its end.
    void FileUnderAncestors(const std::vector<CObject*>& had, const std::vector<CObject*>& now);
    void InheritParentEvents();
    // Takes out the entries the linking added (inherited and expanded).
    void RemoveInheritedEvents();
    void ExpandCollisionEvents();

    std::string name;  // empty: the object has no name
    CObject* parent = nullptr;
    CHashMap<int, CObject*> children{4};
    EventMap events{8};
    std::vector<int64_t> linkedKeys;  // the entries of `events` the linking added
    std::vector<float> physicsPoints;  // x, y pairs
    bool physicsEnabled = false;
    bool physicsSensor = false;
    bool physicsAwake = false;
    bool physicsKinematic = false;
    int physicsShape = 0;
    int physicsGroup = 0;
    float physicsDensity = 0, physicsRestitution = 0, physicsLinearDamping = 0, physicsAngularDamping = 0;
    float physicsFriction = 0;
    int physicsPointCount = 0;
    ObjectInstanceList instances;
    ObjectInstanceList instancesWithDescendants;
    uint32_t flags = OBJECT_DEFAULT_FLAGS;
    int spriteIndex = -1;
    int depth = 0;
    int parentIndex = -1;
    int maskIndex = -1;
    int index = 0;
};

extern CHash<CObject>* g_ObjectMap;
extern int g_ObjectCount;
extern int g_InternalObjectIndex;
extern uint32_t g_DataMarker;
// Format version of the loaded game data (byte 1 of the header); the readers choose their
// layouts by it.
extern int g_GameFormatVersion;
// Runtime format level: 800 after the header's pre-scan, 700 after a main pass over an older
// header chunk, 0 before any game; the built-in families read it when they register.
extern int g_RuntimeFormatLevel;
// Whether the loaded game carries compiled code (events then get code units).
extern bool g_HasCompiledCode;

CObject* Object_Find(int objectIndex);  // null when absent
// Registration of records made elsewhere (tests): the map then holds them without owning
// them, so ObjectMap_Clear empties it without deleting anything.
void ObjectMap_Add(CObject* object);
void ObjectMap_Remove(int objectIndex);
void ObjectMap_Clear();
CObject* ObjectMap_Find(int objectIndex);
bool Object_Exists(int objectIndex);
int Object_FindByName(const char* name);
// The object's name (null when it has none); "<undefined>" when there is no such object.
const char* Object_Name(int objectIndex);

void Object_InitMap();
// Reads OBJT (every offset and count checked); on failure *error says where and no object
// of the chunk is kept. Links the hierarchy at the end.
bool Object_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
void Object_LinkHierarchy();
// Links every event map again from the objects' own events and the parent links in force.
void Object_RelinkEvents();
int Object_Add();
// Takes the object out as a change of parent would: its children lose their parent (their
// instances leave the lists of every ancestor they lose), its own instances leave its
// ancestors' lists and forget the record, and every event map is linked again without it.
bool Object_Delete(int objectIndex);
bool Object_Prepare();
void Object_ClearInstanceLists();
void Object_FreeAll();
void Object_Shutdown();
