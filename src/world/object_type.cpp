#include "world/object_type.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "script/asset_lookup.h"
#include "script/instance.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "script/world_services.h"
#include "world/collision_index.h"
#include "world/collision_queries.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/room.h"
#include "world/room_transitions.h"

int g_InternalObjectIndex = 0;
uint32_t g_DataMarker = 0;
int g_GameFormatVersion = 0;
int g_RuntimeFormatLevel = 0;
bool g_HasCompiledCode = false;

namespace {

constexpr int kObjectMapBuckets = 512;

// The events each object read from the file; an object's map may point at events of
// other objects, so the records are owned here, by defining object.
struct OwnedEvents {
    int objectIndex;
    std::vector<CEvent*> events;
};
std::vector<OwnedEvents> g_ownedEvents;
// The records this module made (loaded or added); the map may also hold records registered
// from outside (ObjectMap_Add), which it never deletes.
std::vector<CObject*> g_ownedObjects;

bool Owned(const CObject* obj)
{
    for (const CObject* o : g_ownedObjects)
        if (o == obj) return true;
    return false;
}

bool Fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// Walks the map bucket by bucket, each chain from its head.
template <typename Fn>
void ForEachObject(Fn&& fn)
{
    if (!g_ObjectMap) return;
    CHash<CObject>::Iterator it(g_ObjectMap);
    CObject* obj = nullptr;
    while (it.Next(&obj))
        if (obj) fn(obj);
}

// The collision pairs collected for expansion; they grow by doubling from 256.
struct ExpansionPair {
    CEvent* event;
    CObject* other;
};

void AddDescendantCollisionEvents(CObject* self, CEvent* event, CObject* other)
{
    for (int i = 0; i < other->children.Capacity(); ++i) {
        if (!other->children.IsLive(i)) continue;
        CObject* child = other->children.Cell(i)->v;
        if (!child) continue;
        const int64_t key = Event_Key(EVENT_COLLISION, child->index);
        if (self->events.FindIndex(key) >= 0) continue;
        self->events.Insert(key, event);
        self->linkedKeys.push_back(key);
        AddDescendantCollisionEvents(self, event, child);
    }
}

// Every map from its own events: the ancestors' first, then the collision expansions, which
// read the inherited collision events too.
void LinkEventMaps()
{
    ForEachObject([](CObject* o) { o->InheritParentEvents(); });
    ForEachObject([](CObject* o) { o->ExpandCollisionEvents(); });
}

// One OBJT entry, read into a staged object.
bool ReadEntry(const ImageReader& im, uint32_t entry, int formatVersion, CObject* obj, std::vector<CEvent*>* owned,
               std::string* error)
{
    uint32_t nameOffset = 0, sprite = 0, visible = 0, solid = 0, persistent = 0;
    int32_t depth = 0, parent = 0, mask = 0;
    if (!im.U32(entry, &nameOffset) || !im.U32(entry + 4ull, &sprite) || !im.U32(entry + 8ull, &visible) ||
        !im.U32(entry + 12ull, &solid) || !im.I32(entry + 16ull, &depth) || !im.U32(entry + 20ull, &persistent) ||
        !im.I32(entry + 24ull, &parent) || !im.I32(entry + 28ull, &mask))
        return Fail(error, "entry leaves the file");
    const char* name = nullptr;
    if (!im.Text(nameOffset, &name)) return Fail(error, "name leaves the file");
    obj->SetName(name);
    // With bits 28-30 clear, bit 31 of the sprite word is a build marker, not part of the index.
    if ((sprite & 0x70000000u) == 0) {
        g_DataMarker |= sprite & 0x80000000u;
        sprite &= 0x7FFFFFFFu;
    }
    obj->spriteIndex = static_cast<int32_t>(sprite);
    obj->flags = (obj->flags & ~(OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_PERSISTENT)) |
                 (visible ? OBJECT_VISIBLE : 0u) | (solid ? OBJECT_SOLID : 0u) | (persistent ? OBJECT_PERSISTENT : 0u);
    obj->depth = depth;
    obj->parentIndex = parent;
    obj->maskIndex = mask;

    uint64_t at = entry + 32ull;
    obj->physicsPoints.clear();
    obj->physicsEnabled = obj->physicsSensor = obj->physicsAwake = obj->physicsKinematic = false;
    obj->physicsShape = obj->physicsGroup = obj->physicsPointCount = 0;
    obj->physicsDensity = obj->physicsRestitution = obj->physicsLinearDamping = obj->physicsAngularDamping = 0;
    obj->physicsFriction = 0;
    if (formatVersion >= 6) {
        uint32_t enabled = 0, sensor = 0;
        int32_t points = 0;
        if (!im.U32(at, &enabled) || !im.U32(at + 4, &sensor) || !im.I32(at + 8, &obj->physicsShape) ||
            !im.F32(at + 12, &obj->physicsDensity) || !im.F32(at + 16, &obj->physicsRestitution) ||
            !im.I32(at + 20, &obj->physicsGroup) || !im.F32(at + 24, &obj->physicsLinearDamping) ||
            !im.F32(at + 28, &obj->physicsAngularDamping) || !im.I32(at + 32, &points))
            return Fail(error, "physics settings leave the file");
        obj->physicsEnabled = enabled != 0;
        obj->physicsSensor = sensor != 0;
        at += 36;
        if (formatVersion >= 9) {
            uint32_t awake = 0, kinematic = 0;
            if (!im.F32(at, &obj->physicsFriction) || !im.U32(at + 4, &awake) || !im.U32(at + 8, &kinematic))
                return Fail(error, "physics settings leave the file");
            obj->physicsAwake = awake != 0;
            obj->physicsKinematic = kinematic != 0;
            at += 12;
        } else {
            obj->physicsFriction = 0.2f;
            obj->physicsAwake = true;
            obj->physicsKinematic = false;
        }
        if (points < 0 || !im.Contains(at, 8ull * static_cast<uint32_t>(points)))
            return Fail(error, "shape points leave the file");
        obj->physicsPointCount = points;
        obj->physicsPoints.resize(2ull * static_cast<uint32_t>(points));
        for (int32_t i = 0; i < points; ++i) {
            im.F32(at + 8ull * i, &obj->physicsPoints[2ull * i]);
            im.F32(at + 8ull * i + 4, &obj->physicsPoints[2ull * i + 1]);
        }
        at += 8ull * static_cast<uint32_t>(points);
    }

    uint32_t types = 0;
    if (!im.U32(at, &types) || !im.Contains(at + 4, 4ull * types)) return Fail(error, "event table leaves the file");
    for (uint32_t t = 0; t < types; ++t) {
        uint32_t list = 0, count = 0;
        im.U32(at + 4 + 4ull * t, &list);
        if (list == 0) continue;
        if (!im.U32(list, &count) || !im.Contains(list + 4ull, 4ull * count))
            return Fail(error, "event list leaves the file");
        for (uint32_t e = 0; e < count; ++e) {
            uint32_t ev = 0, subtype = 0;
            im.U32(list + 4ull + 4ull * e, &ev);
            if (ev == 0 || !im.U32(ev, &subtype)) return Fail(error, "event entry leaves the file");
            auto* event = new CEvent();
            owned->push_back(event);
            event->owner = obj->index;
            if (!event->Load(im, ev + 4, error)) return false;
            obj->events.Insert(Event_Key(static_cast<int>(t), static_cast<int32_t>(subtype)), event);
        }
    }
    return true;
}

}  // namespace

// ---- CObject ----------------------------------------------------------------------------------

// Every object type not yet destroyed. An instance that a subsystem made for its own use names
// a type without being in its lists (the self of layer and effect scripts), so clearing a type
// cannot reach it; when the collector frees it after the types are gone, its type is looked up
// here before its lists are touched.
static std::unordered_set<const CObject*>& LiveObjects()
{
    static std::unordered_set<const CObject*> live;
    return live;
}

CObject::CObject(int objectIndex) : index(objectIndex) { LiveObjects().insert(this); }

CObject::~CObject()
{
    Clear();
    LiveObjects().erase(this);
}

void CObject::Clear()
{
    parent = nullptr;
    name.clear();
    // An instance can outlive its object type (one still held by a script when the game ends
    // after an uncaught error): it forgets this type, so freeing it later touches no list here.
    for (ObjectInstanceNode* n = instances.head; n; n = n->next) {
        CInstance* inst = n->instance;
        if (inst->object == this) inst->object = nullptr;
        // One changing into another type this step is filed there by the step's update, which
        // takes it from its previous type first: its new type stands in, where it is not yet.
        if (inst->previousObject == this) inst->previousObject = inst->object;
    }
    instances.Clear();
    instancesWithDescendants.Clear();
    linkedKeys.clear();
    while (events.Count() > 0) {
        for (int i = 0; i < events.Capacity(); ++i)
            if (events.IsLive(i)) {
                events.Remove(events.Cell(i)->k);
                break;
            }
    }
    flags = OBJECT_DEFAULT_FLAGS;
    spriteIndex = -1;
    depth = 0;
    parentIndex = -1;
    maskIndex = -1;
}

void CObject::SetName(const char* text)
{
    name = text ? text : "";
}

CEvent* CObject::GetEvent(int type, int subtype) const
{
    const EventMap::Element* e = events.Find(Event_Key(type, subtype));
    return e ? e->v : nullptr;
}

CEvent* CObject::GetOwnEvent(int type, int subtype) const
{
    CEvent* e = GetEvent(type, subtype);
    return e && e->owner == index ? e : nullptr;
}

bool CObject::InheritsFrom(int objectIndex) const
{
    // A cycle of parents cannot loop: no chain is longer than the number of objects.
    int guard = g_ObjectMap ? g_ObjectMap->Count() + 1 : 0;
    for (int p = parentIndex; p >= 0 && guard-- > 0;) {
        if (p == objectIndex) return true;
        CObject* o = Object_Find(p);
        if (!o) return false;
        p = o->parentIndex;
    }
    return false;
}

void CObject::SetParent(int newParent)
{
    parentIndex = newParent;
    // An index that names no object leaves the object without a parent: a record kept from
    // before would go on running the old parent's events and counting under it while the
    // index says there is none.
    CObject* next = newParent >= 0 && newParent <= 999999 ? ObjectMap_Find(newParent) : nullptr;
    if (next == this) next = nullptr;
    if (next == parent) return;
    MoveUnder(next);
    // The maps follow: this object and its descendants inherit from the new ancestors only,
    // and collision events of other objects on an ancestor it left or joined cover it (and
    // its descendants) from the new side only.
    constexpr uint32_t kKeptInTree = OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED;
    std::vector<CObject*> outOfTree;
    ForEachObject([&](CObject* o) {
        if (!(o->flags & kKeptInTree)) outOfTree.push_back(o);
    });
    Object_RelinkEvents();
    Object_BuildEventLists();
    // A colliding or queried ancestor's interest passes to its new descendants, as it does to
    // objects whose instances are made under it.
    int guard = g_ObjectMap ? g_ObjectMap->Count() + 1 : 1;
    for (CObject* a = parent; a && a != this && guard-- > 0; a = a->parent)
        if (a->flags & kKeptInTree) {
            Object_MarkQueried(this);
            break;
        }
    // The instances of objects that took part in neither were kept out of the tree.
    for (CObject* o : outOfTree) {
        if (!(o->flags & kKeptInTree)) continue;
        for (ObjectInstanceNode* n = o->instances.head; n; n = n->next)
            if (!(n->instance->instFlags & (INSTANCE_IN_COLLISION_TREE | INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)))
                Collision_AddInstance(n->instance);
    }
}

void CObject::MoveUnder(CObject* next)
{
    // The instances of this object and of its descendants leave the lists of the ancestors
    // they lose and join those of the ancestors they gain, so that queries by an ancestor
    // find the instances that run its events.
    const std::vector<CObject*> had = Ancestors();
    if (parent) parent->children.Remove(index);
    parent = next;
    if (parent) parent->children.Insert(index, this);
    FileUnderAncestors(had, Ancestors());
}

std::vector<CObject*> CObject::Ancestors() const
{
    std::vector<CObject*> chain;
    int guard = g_ObjectMap ? g_ObjectMap->Count() + 1 : 1;
    for (CObject* a = parent; a && a != this && guard-- > 0; a = a->parent) chain.push_back(a);
    return chain;
}

void CObject::FileUnderAncestors(const std::vector<CObject*>& had, const std::vector<CObject*>& now)
{
    const auto in = [](const std::vector<CObject*>& chain, CObject* o) {
        return std::find(chain.begin(), chain.end(), o) != chain.end();
    };
    for (CObject* a : had)
        if (!in(now, a))
            for (ObjectInstanceNode* n = instancesWithDescendants.head; n; n = n->next)
                a->instancesWithDescendants.Remove(n->instance);
    for (CObject* a : now)
        if (!in(had, a))
            for (ObjectInstanceNode* n = instancesWithDescendants.head; n; n = n->next)
                a->instancesWithDescendants.Append(n->instance);
}

void CObject::InheritParentEvents()
{
    int guard = g_ObjectMap ? g_ObjectMap->Count() : 0;
    for (int p = parentIndex; p >= 0 && guard-- > 0;) {
        CObject* ancestor = Object_Find(p);
        if (!ancestor || ancestor == this) return;
        for (int i = 0; i < ancestor->events.Capacity(); ++i) {
            if (!ancestor->events.IsLive(i)) continue;
            const EventMap::Element* cell = ancestor->events.Cell(i);
            if (events.FindIndex(cell->k) >= 0) continue;
            events.Insert(cell->k, cell->v);
            linkedKeys.push_back(cell->k);
        }
        p = ancestor->parentIndex;
    }
}

void CObject::RemoveInheritedEvents()
{
    for (int64_t key : linkedKeys) events.Remove(key);
    linkedKeys.clear();
}

void CObject::ExpandCollisionEvents()
{
    if (flags & OBJECT_COLLISIONS_EXPANDED) return;
    // Marked first, so a cycle of parents ends here instead of recursing forever.
    flags |= OBJECT_COLLISIONS_EXPANDED;
    if (parent && !(parent->flags & OBJECT_COLLISIONS_EXPANDED)) parent->ExpandCollisionEvents();
    std::vector<ExpansionPair> pairs;
    pairs.reserve(256);
    for (int i = 0; i < events.Capacity(); ++i) {
        if (!events.IsLive(i)) continue;
        const EventMap::Element* cell = events.Cell(i);
        if (Event_KeyType(cell->k) != EVENT_COLLISION) continue;
        CObject* other = Object_Find(Event_KeySubtype(cell->k));
        if (other && other->children.Count() > 0) pairs.push_back({cell->v, other});
    }
    for (const ExpansionPair& p : pairs) AddDescendantCollisionEvents(this, p.event, p.other);
    if (parent) {
        for (int i = 0; i < parent->events.Capacity(); ++i) {
            if (!parent->events.IsLive(i)) continue;
            const EventMap::Element* cell = parent->events.Cell(i);
            if (Event_KeyType(cell->k) != EVENT_COLLISION || !Object_Exists(Event_KeySubtype(cell->k))) continue;
            if (events.FindIndex(cell->k) >= 0) continue;
            events.Insert(cell->k, cell->v);
            linkedKeys.push_back(cell->k);
        }
    }
}

// ---- the object map -------------------------------------------------------------------------

CObject* Object_Find(int objectIndex) { return g_ObjectMap ? g_ObjectMap->Find(objectIndex) : nullptr; }
int Object_FindByName(const char* name)
{
    int found = -1;
    if (!name) return -1;
    ForEachObject([&](CObject* o) {
        if (found < 0 && !o->name.empty() && o->name == name) found = o->index;
    });
    return found;
}

void Object_InitMap()
{
    Object_FreeAll();
    if (!g_ObjectMap) g_ObjectMap = new CHash<CObject>(kObjectMapBuckets);
}

bool Object_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    if (size < 4 || !image.U32(body, &n) || n > (size - 4) / 4) return Fail(error, "OBJT count does not fit its chunk");
    if (!g_ObjectMap) g_ObjectMap = new CHash<CObject>(kObjectMapBuckets);
    // Read everything first: a chunk that is damaged anywhere leaves no object behind.
    std::vector<std::unique_ptr<CObject>> staged(n);
    std::vector<OwnedEvents> owned;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        image.U32(body + 4ull + 4ull * i, &entry);
        if (entry == 0) continue;
        staged[i] = std::make_unique<CObject>(static_cast<int>(i));
        owned.push_back({static_cast<int>(i), {}});
        std::string why;
        if (!ReadEntry(image, entry, g_GameFormatVersion, staged[i].get(), &owned.back().events, &why)) {
            for (OwnedEvents& o : owned)
                for (CEvent* e : o.events) delete e;
            return Fail(error, "object " + std::to_string(i) + ": " + why);
        }
    }
    g_ObjectCount = static_cast<int>(n);
    for (uint32_t i = 0; i < n; ++i)
        if (staged[i]) {
            g_ownedObjects.push_back(staged[i].get());
            g_ObjectMap->Insert(static_cast<int>(i), staged[i].release());
        }
    for (OwnedEvents& o : owned) g_ownedEvents.push_back(std::move(o));
    // The internal object sits behind the loaded ones; its instances run room creation code.
    g_InternalObjectIndex = Object_Add();
    Object_LinkHierarchy();
    return true;
}

void Object_LinkHierarchy()
{
    ForEachObject([](CObject* o) {
        o->parent = nullptr;
        if (o->parentIndex < 0 || o->parentIndex > 99999) return;
        CObject* p = Object_Find(o->parentIndex);
        if (!p || p == o) return;
        o->parent = p;
        p->children.Insert(o->index, o);
    });
    const uint64_t start = Timer_GetMicroseconds();
    LinkEventMaps();
    g_DebugConsole->Output("Collision Event time(microsecs)=%ld\n",
                           static_cast<long>(Timer_GetMicroseconds() - start));
}

void Object_RelinkEvents()
{
    ForEachObject([](CObject* o) {
        o->RemoveInheritedEvents();
        o->flags &= ~OBJECT_COLLISIONS_EXPANDED;
    });
    LinkEventMaps();
}

int Object_Add()
{
    if (!g_ObjectMap) g_ObjectMap = new CHash<CObject>(kObjectMapBuckets);
    const int index = g_ObjectCount;
    auto* obj = new CObject(index);
    char name[64];
    std::snprintf(name, sizeof name, "__TWInternalObject__%d", index);
    obj->SetName(name);
    g_ObjectMap->Insert(index, obj);
    g_ownedObjects.push_back(obj);
    ++g_ObjectCount;
    return index;
}

bool Object_Delete(int objectIndex)
{
    if (!g_ObjectMap) return true;
    CObject* obj = g_ObjectMap->Find(objectIndex);
    if (!obj) return true;
    // Its instances and those of its descendants are on its ancestors' lists, where nothing
    // would take them off once they no longer reach those ancestors: a query by an ancestor
    // would go on finding them, and read them after the collector has freed them. A walk
    // standing on one of these lists goes on over the nodes taken off (ObjectListWalk).
    std::vector<CObject*> children;
    for (int i = 0; i < obj->children.Capacity(); ++i)
        if (obj->children.IsLive(i) && obj->children.Cell(i)->v) children.push_back(obj->children.Cell(i)->v);
    for (CObject* child : children) {
        child->parentIndex = -1;
        child->MoveUnder(nullptr);
    }
    // Its own instances are all that is left in its list with descendants.
    obj->MoveUnder(nullptr);
    // An instance changing into this type this step names it without being on its lists.
    for (CInstance* inst : g_StepLists.objectChanged)
        if (inst->object == obj) inst->object = nullptr;
    // So do its instances made inactive and those of a kept room the game has left: they
    // forget it as the ones on its lists do (CObject::Clear), or being made active or entering
    // their room again files them under the freed record.
    const auto forget = [obj](CInstance* first) {
        for (CInstance* inst = first; inst; inst = inst->roomNext) {
            if (inst->object == obj) inst->object = nullptr;
            if (inst->previousObject == obj) inst->previousObject = inst->object;
        }
    };
    if (g_RunRoom) forget(g_RunRoom->deactivatedFirst);
    for (CRoom* room : Run_RoomTable())
        if (room && room != g_RunRoom) {
            forget(room->activeFirst);
            forget(room->deactivatedFirst);
        }
    g_ObjectMap->Remove(objectIndex);
    // Nothing may keep pointing at the record.
    ForEachObject([&](CObject* o) {
        if (o->parent == obj) o->parent = nullptr;
        o->children.Remove(objectIndex);
    });
    if (Owned(obj)) {
        std::erase(g_ownedObjects, obj);
        delete obj;
    }
    // No map inherits from it any longer, and no collision event covers its children through
    // it. Its event records stay until Object_FreeAll: one of them may be the event running
    // now.
    Object_RelinkEvents();
    Object_BuildEventLists();
    return true;
}

bool Object_Prepare()
{
    g_LogConsole->Output("Preparing %d objects:\n", g_ObjectCount);
    return true;
}

void Object_ClearInstanceLists()
{
    ForEachObject([](CObject* o) { o->ClearInstanceLists(); });
}

void Object_FreeAll()
{
    int highest = -1;
    for (CObject* o : g_ownedObjects) {
        if (g_ObjectMap && g_ObjectMap->Find(o->index) == o) g_ObjectMap->Remove(o->index);
        delete o;
    }
    g_ownedObjects.clear();
    if (g_ObjectMap) {
        ForEachObject([&](CObject* o) { highest = std::max(highest, o->index); });
        if (g_ObjectMap->Count() == 0) {
            delete g_ObjectMap;
            g_ObjectMap = nullptr;
        }
    }
    for (OwnedEvents& o : g_ownedEvents)
        for (CEvent* e : o.events) delete e;
    g_ownedEvents.clear();
    g_InternalObjectIndex = 0;
    g_ObjectCount = highest + 1;
}

void Object_Shutdown() {}

// ---- the object map and the instance lists ---------------------------------------------------------
CHash<CObject>* g_ObjectMap = nullptr;
int g_ObjectCount = 0;

namespace {

// The nodes taken off their lists while a walk was open, chained through `prev`.
ObjectInstanceNode* g_keptNodes = nullptr;
// A rebuild of the event lists was asked for inside a walk.
bool g_eventListsStale = false;
// The kept nodes that were their list's last when taken off and have no `next` yet.
struct OpenEnd {
    const ObjectInstanceList* list;
    ObjectInstanceNode* node;
};
std::vector<OpenEnd> g_openEnds;

}  // namespace

ObjectInstanceList::~ObjectInstanceList()
{
    std::erase_if(g_openEnds, [this](const OpenEnd& e) { return e.list == this; });
}

void ObjectInstanceList::Append(CInstance* inst)
{
    auto* node = static_cast<ObjectInstanceNode*>(MemoryManager::Alloc(sizeof(ObjectInstanceNode), __FILE__, __LINE__, true));
    if (!node) return;
    node->instance = inst;
    node->prev = tail;
    if (tail) tail->next = node;
    else head = node;
    tail = node;
    ++count;
    // A walk standing on a kept node that ended this list goes on to the node joining it.
    if (!g_openEnds.empty())
        std::erase_if(g_openEnds, [&](const OpenEnd& e) {
            if (e.list != this) return false;
            e.node->next = node;
            return true;
        });
}

void ObjectInstanceList::Release(ObjectInstanceNode* node)
{
    if (!ObjectListWalk::Open()) {
        MemoryManager::Free(node);
        return;
    }
    if (!node->next) g_openEnds.push_back({this, node});
    node->instance = nullptr;
    node->prev = g_keptNodes;
    g_keptNodes = node;
    ObjectListWalk::s_pending = true;
}

bool ObjectInstanceList::Remove(CInstance* inst)
{
    for (ObjectInstanceNode* n = head; n; n = n->next) {
        if (n->instance != inst) continue;
        if (n->prev) n->prev->next = n->next;
        else head = n->next;
        if (n->next) n->next->prev = n->prev;
        else tail = n->prev;
        --count;
        Release(n);
        return true;
    }
    return false;
}

void ObjectInstanceList::Clear()
{
    for (ObjectInstanceNode* n = head; n;) {
        ObjectInstanceNode* next = n->next;
        Release(n);
        n = next;
    }
    head = tail = nullptr;
    count = 0;
}

void ObjectListWalk::DeferEventLists()
{
    g_eventListsStale = true;
    s_pending = true;
}

void ObjectListWalk::EndOfWalks()
{
    s_pending = false;
    g_openEnds.clear();
    while (ObjectInstanceNode* n = g_keptNodes) {
        g_keptNodes = n->prev;
        MemoryManager::Free(n);
    }
    if (g_eventListsStale) {
        g_eventListsStale = false;
        Object_BuildEventLists();
    }
}

bool CObject::IsOrDescendsFrom(int objectIndex) const
{
    int guard = g_ObjectMap ? g_ObjectMap->Count() + 1 : 1;
    for (const CObject* o = this; o && guard-- > 0; o = o->parent)
        if (o->index == objectIndex) return true;
    return false;
}

void CObject::AddInstance(CInstance* inst)
{
    instances.Append(inst);
    int guard = g_ObjectMap ? g_ObjectMap->Count() + 1 : 1;
    for (CObject* o = this; o && guard-- > 0; o = o->parent) o->instancesWithDescendants.Append(inst);
}

void CObject::RemoveInstance(CInstance* inst)
{
    instances.Remove(inst);
    int guard = g_ObjectMap ? g_ObjectMap->Count() + 1 : 1;
    for (CObject* o = this; o && guard-- > 0; o = o->parent) o->instancesWithDescendants.Remove(inst);
}

void CObject::ClearInstanceLists()
{
    instances.Clear();
    instancesWithDescendants.Clear();
}

CObject* ObjectMap_Find(int objectIndex) { return g_ObjectMap ? g_ObjectMap->Find(objectIndex) : nullptr; }

void ObjectMap_Add(CObject* object)
{
    if (!g_ObjectMap) g_ObjectMap = new CHash<CObject>(512);
    g_ObjectMap->Remove(object->index);
    g_ObjectMap->Insert(object->index, object);
    if (object->index >= g_ObjectCount) g_ObjectCount = object->index + 1;
}

void ObjectMap_Remove(int objectIndex)
{
    if (g_ObjectMap) g_ObjectMap->Remove(objectIndex);
}

void ObjectMap_Clear()
{
    if (g_ObjectMap) g_ObjectMap->Clear(eClear_NodesOnly);
    g_ObjectCount = 0;
}
bool Object_Exists(int objectIndex) { return ObjectMap_Find(objectIndex) != nullptr; }

const char* Object_Name(int objectIndex)
{
    CObject* o = ObjectMap_Find(objectIndex);
    return o ? o->Name() : "<undefined>";
}

namespace {

void Facts(const CObject* o, ObjectTypeFacts* out) {
    out->flags = o->flags;
    out->spriteIndex = o->spriteIndex;
    out->depth = o->depth;
    out->maskIndex = o->maskIndex;
    out->physicsEnabled = o->physicsEnabled;
    out->hasPhysicsPoints = !o->physicsPoints.empty();
}

void ForEachInstance(const CObject* o, void (*visit)(void* user, CInstance* inst), void* user) {
    for (ObjectInstanceNode* n = o->instancesWithDescendants.head; n; n = n->next) visit(user, n->instance);
}

// Instances reach their object types through these from the moment the map can hold one.
const bool g_ObjectTypeHooksInstalled = [] {
    g_ObjectTypeHooks.find = ObjectMap_Find;
    g_ObjectTypeHooks.name = [](const CObject* o) { return o->name.c_str(); };
    g_ObjectTypeHooks.facts = Facts;
    g_ObjectTypeHooks.isOrDescendsFrom = [](const CObject* o, int index) { return o->IsOrDescendsFrom(index); };
    g_ObjectTypeHooks.addInstance = [](CObject* o, CInstance* inst) { o->AddInstance(inst); };
    g_ObjectTypeHooks.removeInstance = [](CObject* o, CInstance* inst) {
        if (LiveObjects().count(o)) o->RemoveInstance(inst);
    };
    g_ObjectTypeHooks.forEachInstance = ForEachInstance;
    g_ObjectTypeHooks.clearMap = ObjectMap_Clear;
    return true;
}();

}  // namespace

namespace {

// "asset_get_index" and the tag built-ins find objects through this row.
const bool g_ObjectAssetRowInstalled = [] {
    Asset_SetKindLookup(ASSET_OBJECT, {Object_FindByName,
                                       [](int i) -> const char* { return Object_Exists(i) ? Object_Name(i) : nullptr; },
                                       [] { return g_ObjectCount; }});
    return true;
}();

}  // namespace
