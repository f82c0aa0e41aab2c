#include "script/world_services.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/chained_hash.h"
#include "core/memory_manager.h"
#include "world/room_list.h"
#include "script/instance.h"
#include "script/path_table.h"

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

namespace {

bool Listed(const std::vector<CInstance*>& list, const CInstance* inst) {
    return std::find(list.begin(), list.end(), inst) != list.end();
}

void Erase(std::vector<CInstance*>& list, const CInstance* inst) {
    list.erase(std::remove(list.begin(), list.end(), inst), list.end());
}

}  // namespace

// ---- object types and room lists ------------------------------------------------------------------
// The parts of the game world's object types and rooms that instances use themselves (filing
// in object lists, the object map, unlinking from a room). They live here, beside the
// instances, so that the script engine needs no more of the game world than its headers.

CHash<CObject>* g_ObjectMap = nullptr;
int g_ObjectCount = 0;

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
        MemoryManager::Free(n);
        return true;
    }
    return false;
}

void ObjectInstanceList::Clear()
{
    for (ObjectInstanceNode* n = head; n;) {
        ObjectInstanceNode* next = n->next;
        MemoryManager::Free(n);
        n = next;
    }
    head = tail = nullptr;
    count = 0;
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

// Membership test of a well-formed doubly linked list that needs no walk.
void LinkAfter(CRoom* room, CInstance* inst, CInstance* after)
{
    if (after) {
        inst->roomPrev = after;
        inst->roomNext = after->roomNext;
        if (after->roomNext) after->roomNext->roomPrev = inst;
        else room->activeLast = inst;
        after->roomNext = inst;
    } else {
        inst->roomPrev = nullptr;
        inst->roomNext = room->activeFirst;
        if (room->activeFirst) room->activeFirst->roomPrev = inst;
        else room->activeLast = inst;
        room->activeFirst = inst;
    }
}

bool LinkedIn(CInstance* inst, CInstance* first, CInstance* last)
{
    return (inst->roomPrev ? inst->roomPrev->roomNext == inst : first == inst) &&
           (inst->roomNext ? inst->roomNext->roomPrev == inst : last == inst);
}

}  // namespace

void CRoom::UnlinkActive(CInstance* inst)
{
    if (inst->roomPrev) inst->roomPrev->roomNext = inst->roomNext;
    else activeFirst = inst->roomNext;
    if (inst->roomNext) inst->roomNext->roomPrev = inst->roomPrev;
    else activeLast = inst->roomPrev;
    inst->roomNext = inst->roomPrev = nullptr;
    inst->inRoomList = false;
    --activeCount;
}

void CRoom::UnlinkDeactivated(CInstance* inst)
{
    if (inst->roomPrev) inst->roomPrev->roomNext = inst->roomNext;
    else deactivatedFirst = inst->roomNext;
    if (inst->roomNext) inst->roomNext->roomPrev = inst->roomPrev;
    else deactivatedLast = inst->roomPrev;
    inst->roomNext = inst->roomPrev = nullptr;
    inst->instFlags &= ~INSTANCE_FILED_DEACTIVATED;
    --deactivatedCount;
}

void CRoom::InsertActive(CInstance* inst)
{
    ++activeCount;
    if (!activeFirst) {
        inst->roomNext = inst->roomPrev = nullptr;
        activeFirst = activeLast = inst;
    } else {
        // From the greatest depth backwards: among equal depths the later one goes later.
        CInstance* after = activeLast;
        while (after && inst->depth < after->sortedDepth) after = after->roomPrev;
        LinkAfter(this, inst, after);
    }
    inst->sortedDepth = inst->depth;
    inst->inRoomList = true;
    inst->instFlags &= ~INSTANCE_FILED_DEACTIVATED;
}

void CRoom::SetCaption(const char* text)
{
    MemoryManager::Free(caption);
    caption = nullptr;
    if (!text) return;
    const size_t n = std::strlen(text) + 1;
    caption = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, false));
    if (caption) std::memcpy(caption, text, n);
}

namespace {
std::vector<int> g_roomOrder;
}  // namespace

int Room_First() { return g_roomOrder.empty() ? -1 : g_roomOrder.front(); }
int Room_Last() { return g_roomOrder.empty() ? -1 : g_roomOrder.back(); }
void Room_SetOrder(const std::vector<int>& order) { g_roomOrder = order; }
const std::vector<int>& Room_Order() { return g_roomOrder; }

void CRoom::Unlink(CInstance* inst)
{
    if (inst->inRoomList) {
        if (LinkedIn(inst, activeFirst, activeLast)) UnlinkActive(inst);
    } else if (inst->instFlags & INSTANCE_FILED_DEACTIVATED) {
        if (LinkedIn(inst, deactivatedFirst, deactivatedLast)) UnlinkDeactivated(inst);
    }
}


// ---- sprite mask tests -------------------------------------------------------------------------
namespace sprite_mask_tests {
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
    if (inclusive)
        return a->CollideSpriteAlt(frameA, boxA, xa, ya, xsa, ysa, angleA, b, frameB, boxB, xb, yb, xsb, ysb, angleB);
    return a->CollideSprite(frameA, boxA, xa, ya, xsa, ysa, angleA, b, frameB, boxB, xb, yb, xsb, ysb, angleB);
}
}  // namespace sprite_mask_tests

// ---- layers ------------------------------------------------------------------------------------------
LayerHooks g_LayerHooks;

void Instance_JoinLayer(CRoom* room, CInstance* inst) {
    if (g_LayerHooks.addInstance) g_LayerHooks.addInstance(room, inst);
}

void Instance_LeaveLayer(CRoom* room, CInstance* inst) {
    if (g_LayerHooks.removeInstance) g_LayerHooks.removeInstance(room, inst);
}

// ---- step lists ---------------------------------------------------------------------------------------
void StepList_Append(std::vector<CInstance*>& list, CInstance* inst) {
    if (!Listed(list, inst)) list.push_back(inst);
}

void Run_RemoveFromDeferredLists(CInstance* inst) {
    Erase(g_StepLists.activationChanged, inst);
    Erase(g_StepLists.objectChanged, inst);
    Erase(g_StepLists.depthChanged, inst);
}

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
    ObjectMap_Clear();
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
