#include "layers/layers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/console.h"
#include "core/number_cast.h"
#include "layers/layer_walk.h"
#include "layers/room_layers.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/instance_commands.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/room_transitions.h"

int g_LayerTargetRoom = -1;
int g_LayerLastRuntimeId = 0;
int g_LayerMaxDataId = 0;

namespace {

int g_nextElementId = 0;
// Every filing of an element on a layer, for walks that read a layer again after script code.
uint64_t g_elementsFiled = 0;

// The element order every walk over a layer relies on (layers.h): awake instance elements in
// rank order, then the other kinds, then the sleeping instance elements.
enum ElementClass { kAwakeInstance, kOtherKind, kSleepingInstance };

ElementClass ClassOf(const CLayerElementBase* e)
{
    if (e->kind != LAYER_ELEMENT_INSTANCE) return kOtherKind;
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
    return inst && (inst->instFlags & INSTANCE_DEACTIVATED) ? kSleepingInstance : kAwakeInstance;
}

int64_t RankOf(const CLayerElementBase* e) { return static_cast<const CLayerInstanceElement*>(e)->rank; }

// Ranks handed out: an element pushed at the head ranks before every element ranked so far,
// one appended by a merge after every one. Neither counter can run out in a process's life.
int64_t g_headRank = 0;
int64_t g_tailRank = 0;
void PushHead(CLayer* layer, CLayerElementBase* e)
{
    e->prev = nullptr;
    e->next = layer->first;
    if (layer->first) layer->first->prev = e;
    else layer->last = e;
    layer->first = e;
    ++layer->count;
}

void PushTail(CLayer* layer, CLayerElementBase* e)
{
    e->next = nullptr;
    e->prev = layer->last;
    if (layer->last) layer->last->next = e;
    else layer->first = e;
    layer->last = e;
    ++layer->count;
}

void InsertAfter(CLayer* layer, CLayerElementBase* after, CLayerElementBase* e)
{
    e->prev = after;
    e->next = after->next;
    if (after->next) after->next->prev = e;
    else layer->last = e;
    after->next = e;
    ++layer->count;
}

void Unlink(CLayer* layer, CLayerElementBase* e)
{
    if (e->prev) e->prev->next = e->next;
    else layer->first = e->next;
    if (e->next) e->next->prev = e->prev;
    else layer->last = e->prev;
    e->next = e->prev = nullptr;
    --layer->count;
}

void InsertBefore(CLayer* layer, CLayerElementBase* before, CLayerElementBase* e)
{
    if (!before) PushTail(layer, e);
    else if (!before->prev) PushHead(layer, e);
    else InsertAfter(layer, before->prev, e);
}

bool IsAwakeEnd(const CLayer* layer, const CLayerElementBase* e)
{
    return e && e->layer == layer && ClassOf(e) == kAwakeInstance && (!e->next || ClassOf(e->next) != kAwakeInstance);
}

// Puts an unlinked awake instance element in its layer's awake run without searching it: after
// the run's last element when the layer still knows it (the element woken or settled last,
// whose record may since have been pooled or moved, hence the check), else at the head. When
// that breaks the run's rank order the layer is unsettled until its next walk begins, and the
// element is marked as out of its place, as is every one placed while the layer is unsettled:
// a wake costs a step in any order, a layer woken in order is never sorted, and the next walk
// sorts only the marked ones (SettleWakes).
void PlaceAwake(CLayer* layer, CLayerInstanceElement* e)
{
    CLayerElementBase* end = layer->awakeEnd;
    if (end != e && IsAwakeEnd(layer, end)) {
        InsertAfter(layer, end, e);
        if (layer->unsettled || RankOf(end) > e->rank) layer->unsettled = e->wokenApart = 1;
        layer->awakeEnd = e;
        return;
    }
    PushHead(layer, e);
    CLayerElementBase* next = e->next;
    if (!next || ClassOf(next) != kAwakeInstance) layer->awakeEnd = e;
    else if (layer->unsettled || RankOf(next) < e->rank) layer->unsettled = e->wokenApart = 1;
}

// Puts back in rank order an awake run that wakes left unsettled. The woken ones placed out of
// their rank (marked when placed) come out, are sorted among themselves and merged back into
// the rest, which is in rank order already; so the next walk pays for the woken ones and one
// pass over the run, not for a sort of the whole layer. An element met out of order anyway
// comes out with them, so the run ends sorted whatever left it unsettled. Nothing is unlinked
// before the list of those coming out is whole: a failed allocation leaves the layer as it was.
void SettleWakes(CLayer* layer)
{
    std::vector<CLayerInstanceElement*> apart;
    const CLayerElementBase* lastKept = nullptr;
    for (CLayerElementBase* e = layer->first; e && ClassOf(e) == kAwakeInstance; e = e->next) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (ie->wokenApart || (lastKept && RankOf(lastKept) > ie->rank)) apart.push_back(ie);
        else lastKept = e;
    }
    std::stable_sort(apart.begin(), apart.end(),
                     [](const CLayerInstanceElement* a, const CLayerInstanceElement* b) { return a->rank < b->rank; });
    for (CLayerInstanceElement* ie : apart) {
        Unlink(layer, ie);
        ie->wokenApart = 0;
    }
    CLayerElementBase* at = layer->first;
    for (CLayerInstanceElement* ie : apart) {
        while (at && ClassOf(at) == kAwakeInstance && RankOf(at) <= ie->rank) at = at->next;
        InsertBefore(layer, at, ie);
    }
    layer->unsettled = 0;
    if (!apart.empty() && (!lastKept || RankOf(lastKept) <= apart.back()->rank)) layer->awakeEnd = apart.back();
    else layer->awakeEnd = const_cast<CLayerElementBase*>(lastKept);
}

// Layer list links.
void InsertLayerBefore(RoomLayers* s, CLayer* before, CLayer* l)
{
    l->next = before;
    l->prev = before ? before->prev : s->last;
    if (l->prev) l->prev->next = l;
    else s->first = l;
    if (before) before->prev = l;
    else s->last = l;
    ++s->count;
}

void UnlinkLayerOnly(RoomLayers* s, CLayer* l)
{
    if (l->prev) l->prev->next = l->next;
    else s->first = l->next;
    if (l->next) l->next->prev = l->prev;
    else s->last = l->prev;
    l->next = l->prev = nullptr;
    --s->count;
}

CLayerInstanceElement* InstanceElementOf(RoomLayers* s, int instanceId)
{
    auto it = s->instanceMap.find(instanceId);
    return it == s->instanceMap.end() ? nullptr : it->second;
}

void DestroyInstanceOf(CInstance* inst)
{
    // -14 is the id of no instance that may be destroyed this way.
    if (!inst || inst->id == -14 || (inst->instFlags & (INSTANCE_DEACTIVATED | INSTANCE_DESTROYED))) return;
    Command_DestroyInstance(inst);
}

// Steps 2 to 5 of destroying one element, leaving out the instance's own destruction, which
// the caller runs once the element is gone (it runs script). Returns that instance, or null
// for none. It is the instance the element holds, not whichever one its id names: instances
// sharing an id each hold an element, and the other must keep its place on its own layer.
CInstance* DetachAndPool(CRoom* room, CLayerElementBase* e)
{
    RoomLayers* s = Layer_State(room);
    Layer_ForgetElement(room, e);
    CInstance* inst = nullptr;
    if (e->kind == LAYER_ELEMENT_INSTANCE) inst = Layer_ElementInstance(static_cast<CLayerInstanceElement*>(e));
    Layer_ReleaseElementRuntime(room, e);
    if (e->kind == LAYER_ELEMENT_INSTANCE) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        auto it = s->instanceMap.find(ie->instanceId);
        if (it != s->instanceMap.end() && it->second == ie) s->instanceMap.erase(it);
        // An element of the running room may hold only the id of a sleeper of a kept room left
        // behind, whose layer is its own room's.
        if (inst && !Instance_IsAway(inst)) {
            inst->instFlags &= ~INSTANCE_ON_LAYER;
            inst->layerId = -1;
        }
    }
    if (e->layer) Unlink(e->layer, e);
    e->layer = nullptr;
    Layer_ReturnElement(e);
    return inst;
}

}  // namespace

// ---- state and lookups ---------------------------------------------------------------------------

RoomLayers* Layer_State(CRoom* room)
{
    if (!room) return nullptr;
    if (!room->layerState) room->layerState = new RoomLayers;
    return room->layerState;
}

RoomLayers* Layer_StateIfAny(const CRoom* room) { return room ? room->layerState : nullptr; }

uint64_t Layer_NextGeneration()
{
    static uint64_t last = 0;
    return ++last;
}

CLayer* Layer_FindById(CRoom* room, int id)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return nullptr;
    auto it = s->layerMap.find(id);
    return it == s->layerMap.end() ? nullptr : it->second;
}

CLayer* Layer_FindByName(CRoom* room, const char* name)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s || !name) return nullptr;
    for (CLayer* l = s->first; l; l = l->next)
        if (l->name && strcasecmp(l->name, name) == 0) return l;
    return nullptr;
}

CLayerElementBase* Layer_FindElementById(CRoom* room, int id, CLayer** layer)
{
    if (layer) *layer = nullptr;
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return nullptr;
    CLayerElementBase* e = nullptr;
    if (s->lastElement && s->lastElement->id == id) {
        e = s->lastElement;
    } else {
        auto it = s->elementMap.find(id);
        if (it == s->elementMap.end()) return nullptr;
        e = it->second;
        s->lastElement = e;
    }
    if (layer) *layer = e->layer;
    return e;
}

CLayerElementBase* Layer_FindElementByName(CLayer* layer, const char* name)
{
    if (!layer || !name) return nullptr;
    for (CLayerElementBase* e = layer->first; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0) return e;
    return nullptr;
}

CLayerElementBase* Layer_FindElementByNameInRoom(CRoom* room, const char* name)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return nullptr;
    for (CLayer* l = s->first; l; l = l->next)
        if (CLayerElementBase* e = Layer_FindElementByName(l, name)) return e;
    return nullptr;
}

CLayerElementBase* Layer_FindElementInLayer(CLayer* layer, int id)
{
    if (!layer) return nullptr;
    for (CLayerElementBase* e = layer->first; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

int Layer_GetInstanceLayerId(CRoom* room, int instanceId)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return -1;
    CLayerInstanceElement* e = InstanceElementOf(s, instanceId);
    return e && e->layer ? e->layer->id : -1;
}

int Layer_TargetRoomIndex()
{
    if (g_LayerTargetRoom != -1) {
        if (g_LayerTargetRoom == g_RunRoomIndex && g_RunRoom) return -1;
        if (Room_Data(g_LayerTargetRoom)) return g_LayerTargetRoom;
    }
    return -1;
}

CRoom* Layer_RoomAt(int index) { return index == -1 ? g_RunRoom : Room_Data(index); }

CRoom* Layer_GetTargetRoom() { return Layer_RoomAt(Layer_TargetRoomIndex()); }

CLayer* Layer_At(CRoom* room, int index)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s || index < 0) return nullptr;
    CLayer* l = s->first;
    for (; l && index > 0; --index) l = l->next;
    return l;
}

int Layer_Count(CRoom* room)
{
    RoomLayers* s = Layer_StateIfAny(room);
    return s ? s->count : 0;
}

bool Layer_IsSorted(CRoom* room)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return true;
    for (CLayer* l = s->first; l && l->next; l = l->next)
        if (l->next->depth < l->depth) return false;
    return true;
}

void Layer_Rename(CLayer* layer, const char* name)
{
    if (!layer) return;
    if (layer->ownsName) std::free(layer->name);
    layer->name = name ? strdup(name) : nullptr;
    layer->ownsName = name != nullptr;
}

// ---- layers -------------------------------------------------------------------------------------

int Layer_NextElementId() { return g_nextElementId++; }
uint64_t Layer_ElementsFiled() { return g_elementsFiled; }

// Layer ids. A room's layers keep the ids their data gives, and a loaded save's layers the ids
// they were saved with; a layer made at run time takes the next id past every id a room's data
// holds, every id a loaded layer holds and every id made so far. An id at the top of an int
// does not raise the count (counting past it has nowhere to go), and the count never passes the
// top: once no id is left above it, a new layer takes the lowest positive id no layer of any
// room holds. Layer_Create never fails, as its callers (placements, particle systems, sequences)
// need a layer. Elements take a fresh id from their own count wherever they come from, a load
// included.
void Layer_SetMaxDataLayerId(int id)
{
    if (id > g_LayerMaxDataId && id < INT32_MAX) g_LayerMaxDataId = id;
}

void Layer_RaiseRuntimeIdTo(int id)
{
    if (id > g_LayerLastRuntimeId && id < INT32_MAX) g_LayerLastRuntimeId = id;
}

namespace {

void CollectLayerIds(const CRoom* room, std::vector<int>* ids)
{
    const RoomLayers* s = room ? Layer_StateIfAny(room) : nullptr;
    if (!s) return;
    for (const auto& entry : s->layerMap) ids->push_back(entry.first);
}

int LowestFreeLayerId()
{
    std::vector<int> held;
    for (int i = 0; i < Room_Count(); ++i) CollectLayerIds(Room_Data(i), &held);
    for (const CRoom* room : Run_RoomTable()) CollectLayerIds(room, &held);
    std::sort(held.begin(), held.end());
    int id = 1;
    for (const int h : held)
        if (h == id) ++id;
        else if (h > id) break;
    // More layers than positive ints cannot be held.
    return id;
}

}  // namespace

int Layer_NewRuntimeId()
{
    const int last = std::max(g_LayerLastRuntimeId, g_LayerMaxDataId);
    if (last >= INT32_MAX - 1) return LowestFreeLayerId();
    g_LayerLastRuntimeId = last + 1;
    return g_LayerLastRuntimeId;
}

void Layer_LinkByDepth(CRoom* room, CLayer* layer)
{
    RoomLayers* s = Layer_State(room);
    if (!s || !layer) return;
    CLayer* before = s->first;
    while (before && before->depth <= layer->depth) before = before->next;
    InsertLayerBefore(s, before, layer);
    s->layerMap[layer->id] = layer;
    s->generation = Layer_NextGeneration();
}

void Layer_AppendLayer(CRoom* room, CLayer* layer)
{
    RoomLayers* s = Layer_State(room);
    if (!s || !layer) return;
    InsertLayerBefore(s, nullptr, layer);
    s->layerMap[layer->id] = layer;
    s->generation = Layer_NextGeneration();
}

void Layer_UnlinkLayer(CRoom* room, CLayer* layer)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s || !layer) return;
    UnlinkLayerOnly(s, layer);
    auto it = s->layerMap.find(layer->id);
    if (it != s->layerMap.end() && it->second == layer) s->layerMap.erase(it);
    s->generation = Layer_NextGeneration();
}

CLayer* Layer_Create(CRoom* room, int depth, const char* name)
{
    CLayer* l = Layer_TakeLayer();
    l->id = Layer_NewRuntimeId();
    l->depth = depth;
    if (name) Layer_Rename(l, name);
    if (room) Layer_LinkByDepth(room, l);
    return l;
}

CLayer* Layer_CreateDynamic(CRoom* room, int depth)
{
    CLayer* l = Layer_Create(nullptr, depth, nullptr);
    l->dynamic = 1;
    if (room) Layer_LinkByDepth(room, l);
    return l;
}

void Layer_SetDepth(CRoom* room, CLayer* layer, int depth, bool merge)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s || !layer || layer->depth == depth) return;
    const bool smaller = depth < layer->depth;
    layer->depth = depth;
    if (smaller) {
        CLayer* p = layer->prev;
        while (p && p->depth >= depth) p = p->prev;
        if (p) {
            if (p->next == layer) return;
            UnlinkLayerOnly(s, layer);
            InsertLayerBefore(s, p->next, layer);
        } else if (s->first != layer) {
            UnlinkLayerOnly(s, layer);
            InsertLayerBefore(s, s->first, layer);
        }
        return;
    }
    for (CLayer* n = layer->next; n; n = n->next) {
        if (n->depth > depth) {
            if (layer->next == n) return;
            UnlinkLayerOnly(s, layer);
            InsertLayerBefore(s, n, layer);
            return;
        }
        if (n->depth == depth && merge && n->dynamic && layer->dynamic) {
            // The incoming instances rank after those already there, in their own order.
            std::vector<CLayerInstanceElement*> incoming;
            while (CLayerElementBase* e = layer->first) {
                Unlink(layer, e);
                PushTail(n, e);
                e->layer = n;
                if (e->kind == LAYER_ELEMENT_INSTANCE) {
                    auto* ie = static_cast<CLayerInstanceElement*>(e);
                    incoming.push_back(ie);
                    if (CInstance* inst = ie->instance) inst->layerId = n->id;
                }
            }
            std::stable_sort(incoming.begin(), incoming.end(),
                             [](const CLayerInstanceElement* a, const CLayerInstanceElement* b) { return a->rank < b->rank; });
            for (CLayerInstanceElement* ie : incoming) ie->rank = ++g_tailRank;
            Layer_SettleElements(n);
            Layer_UnlinkLayer(room, layer);
            Layer_ReturnLayer(layer);
            return;
        }
    }
    if (s->last != layer) {
        UnlinkLayerOnly(s, layer);
        InsertLayerBefore(s, nullptr, layer);
    }
}

void Layer_Destroy(CRoom* room, int id)
{
    CLayer* layer = Layer_FindById(room, id);
    if (!layer || layer->destroying) return;
    layer->destroying = 1;
    // Destroy and Clean Up events run for the instances and may destroy or move elements of
    // this or any layer: each id of the snapshot is found again before it is destroyed.
    std::vector<int> ids;
    ids.reserve(static_cast<size_t>(layer->count));
    for (CLayerElementBase* e = Layer_FirstForWalk(layer); e; e = e->next) ids.push_back(e->id);
    for (int elementId : ids) {
        CLayer* at = nullptr;
        CLayerElementBase* e = Layer_FindElementById(room, elementId, &at);
        if (!e || at != layer) continue;
        Layer_DestroyElementInLayer(room, layer, e, true);
    }
    // Elements the events added meanwhile go without running anything more.
    while (CLayerElementBase* e = layer->first) Layer_DestroyElementInLayer(room, layer, e, false);
    Layer_UnlinkLayer(room, layer);
    Layer_ReturnLayer(layer);
}

// ---- elements -----------------------------------------------------------------------------------

void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElementBase* e, bool atEnd)
{
    RoomLayers* s = Layer_State(room);
    if (!s || !layer || !e) return;
    // An instance joins its layer as the newest there: at the head awake, or ranked there for
    // when it wakes. Another kind goes after the awake instances (and those still waiting for
    // their instance, which no walk stops at).
    if (e->kind == LAYER_ELEMENT_INSTANCE) static_cast<CLayerInstanceElement*>(e)->rank = --g_headRank;
    if (atEnd) {
        PushTail(layer, e);
    } else if (e->kind == LAYER_ELEMENT_INSTANCE) {
        PushHead(layer, e);
    } else {
        CLayerElementBase* lastAwake = nullptr;
        for (CLayerElementBase* w = layer->first; w && ClassOf(w) == kAwakeInstance; w = w->next) lastAwake = w;
        if (lastAwake) InsertAfter(layer, lastAwake, e);
        else PushHead(layer, e);
    }
    e->layer = layer;
    ++g_elementsFiled;
    s->elementMap[e->id] = e;
    if (e->kind == LAYER_ELEMENT_INSTANCE) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        s->instanceMap[ie->instanceId] = ie;
        if (room == g_RunRoom) LayerWalk_InstanceFiled(ie->instanceId, ie->instance);
    }
}

void Layer_UnlinkElement(CLayerElementBase* e)
{
    if (e && e->layer) {
        Unlink(e->layer, e);
        e->layer = nullptr;
    }
}

void Layer_ForgetElement(CRoom* room, CLayerElementBase* e)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s || !e) return;
    auto it = s->elementMap.find(e->id);
    if (it != s->elementMap.end() && it->second == e) s->elementMap.erase(it);
    if (s->lastElement == e) s->lastElement = nullptr;
}

int Layer_AddElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool build)
{
    if (!room || !layer || !element) return -1;
    element->id = Layer_NextElementId();
    Layer_LinkElement(room, layer, element, false);
    if (build) Layer_BuildElementRuntime(room, layer, element);
    return element->id;
}

int Layer_AddElementAtDepth(CRoom* room, int depth, CLayerElementBase* element, bool build, bool dynamicOnly)
{
    RoomLayers* s = Layer_State(room);
    if (!s || !element) return -1;
    CLayer* target = nullptr;
    for (CLayer* l = s->first; l; l = l->next)
        if (l->depth == depth && (!dynamicOnly || l->dynamic)) {
            target = l;
            break;
        }
    if (!target) {
        if (!dynamicOnly) return -1;
        target = Layer_CreateDynamic(room, depth);
    }
    return Layer_AddElement(room, target, element, build);
}

void Layer_DestroyElementInLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance)
{
    if (!room || !layer || !element) return;
    CInstance* inst = DetachAndPool(room, element);
    if (destroyInstance) DestroyInstanceOf(inst);
}

void Layer_DestroyElement(CRoom* room, int id, bool removeEmptyDynamic, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElementBase* e = Layer_FindElementById(room, id, &layer);
    if (!e || !layer) return;
    const int layerId = layer->id;
    CInstance* inst = DetachAndPool(room, e);
    // The element is gone before any script runs; the layer is found again afterwards.
    if (destroyInstance) DestroyInstanceOf(inst);
    if (!removeEmptyDynamic) return;
    CLayer* again = Layer_FindById(room, layerId);
    if (again && again->dynamic && again->count == 0) Layer_Destroy(room, layerId);
}

// ---- instances ----------------------------------------------------------------------------------

void Layer_AddInstance(CRoom* room, CInstance* inst)
{
    if (!g_LayersMode || !room || !inst || (inst->instFlags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, inst->layerId);
    if (!layer) {
        const int depth = Num_TruncI32(inst->depth);
        RoomLayers* s = Layer_State(room);
        for (CLayer* l = s->first; l && l->depth <= depth; l = l->next)
            if (l->dynamic && l->depth == depth) {
                layer = l;
                break;
            }
        if (!layer) layer = Layer_CreateDynamic(room, depth);
    }
    Layer_AddInstanceToLayer(room, layer, inst);
}

void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst)
{
    RoomLayers* s = Layer_State(room);
    if (!s || !layer || !inst || (inst->instFlags & INSTANCE_ON_LAYER) || Instance_IsAway(inst)) return;
    CLayerInstanceElement* e = InstanceElementOf(s, inst->id);
    if (e && e->instance == inst) {
        g_ErrorConsole->Output("Attempting to add instance %d multiple times to a layer\n", inst->id);
        return;
    }
    // An element holding another instance of this id holds its twin: this one gets its own, so
    // that both are drawn. The id's entry then names the newest.
    if (e && e->instance) e = nullptr;
    const bool reused = e != nullptr;
    if (!e) {
        e = Layer_Take<CLayerInstanceElement>();
        e->id = Layer_NextElementId();
        e->instanceId = inst->id;
    }
    e->instance = inst;
    inst->instFlags |= INSTANCE_ON_LAYER;
    inst->layerId = layer->id;
    inst->depth = static_cast<float>(layer->depth);
    e->runtimeBuilt = 1;
    if (!reused) {
        // Where the instance goes follows whether it is asleep now, not which room list the
        // step has filed it in yet.
        Layer_LinkElement(room, layer, e, (inst->instFlags & INSTANCE_DEACTIVATED) != 0);
    } else if (inst->instFlags & INSTANCE_DEACTIVATED) {
        Layer_RelinkInstanceElement(room, inst);
    }
}

void Layer_RemoveInstance(CRoom* room, CInstance* inst)
{
    if (!inst || !(inst->instFlags & INSTANCE_ON_LAYER)) return;
    if (CLayer* layer = Layer_FindById(room, inst->layerId)) {
        Layer_RemoveInstanceFromLayer(room, layer, inst);
        return;
    }
    inst->instFlags &= ~INSTANCE_ON_LAYER;
    inst->layerId = -1;
}

void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s || !layer || !inst) return;
    CLayerInstanceElement* e = Layer_InstanceElement(room, inst);
    if (!e) return;
    if (e->layer != layer) {
        g_ErrorConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", inst->id,
                               layer->id);
        return;
    }
    Layer_ForgetElement(room, e);
    auto it = s->instanceMap.find(inst->id);
    if (it != s->instanceMap.end() && it->second == e) s->instanceMap.erase(it);
    Unlink(layer, e);
    e->layer = nullptr;
    Layer_ReturnElement(e);
    inst->instFlags &= ~INSTANCE_ON_LAYER;
    inst->layerId = -1;
    if (layer->dynamic && layer->count == 0) Layer_Destroy(room, layer->id);
}

CInstance* Layer_ElementInstance(const CLayerInstanceElement* ie)
{
    CInstance* held = ie ? ie->instance : nullptr;
    if (held && (Instance_Map().Find(ie->instanceId) == held || Instance_Map().Holds(ie->instanceId, held)))
        return held;
    return ie ? Instance_Find(ie->instanceId) : nullptr;
}

CLayerInstanceElement* Layer_InstanceElement(CRoom* room, const CInstance* inst)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s || !inst) return nullptr;
    CLayerInstanceElement* e = InstanceElementOf(s, inst->id);
    if (e && e->instance == inst) return e;
    if (inst->instFlags & INSTANCE_ON_LAYER)
        if (CLayer* layer = Layer_FindById(room, inst->layerId))
            for (CLayerElementBase* w = layer->first; w; w = w->next)
                if (w->kind == LAYER_ELEMENT_INSTANCE && static_cast<CLayerInstanceElement*>(w)->instance == inst)
                    return static_cast<CLayerInstanceElement*>(w);
    return e && !e->instance ? e : nullptr;
}

void Layer_OnInstanceDepthChanged(CRoom* room, CInstance* inst)
{
    if (!room || !inst || !(inst->instFlags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, inst->layerId);
    if (!layer) return;
    const int depth = Num_TruncI32(inst->depth);
    if (depth == layer->depth) return;
    if (layer->dynamic && layer->count == 1 && std::fabs(inst->depth - static_cast<float>(layer->depth)) < 20.0f) {
        const CLayerElementBase* only = layer->first;
        if (only->kind == LAYER_ELEMENT_INSTANCE && static_cast<const CLayerInstanceElement*>(only)->instance == inst)
            Layer_SetDepth(room, layer, depth, true);
        return;
    }
    const float keep = inst->depth;
    Layer_RemoveInstance(room, inst);
    inst->layerId = -1;
    inst->depth = keep;
    Layer_AddInstance(room, inst);
}

void Layer_RelinkInstanceElement(CRoom* room, CInstance* inst)
{
    if (!Layer_StateIfAny(room) || !inst) return;
    CLayerInstanceElement* e = Layer_InstanceElement(room, inst);
    if (!e || !e->layer) return;
    CLayer* layer = e->layer;
    Unlink(layer, e);
    if (inst->instFlags & INSTANCE_DEACTIVATED) {
        PushTail(layer, e);
    } else {
        PlaceAwake(layer, e);
        // A walk reads the layer again: an instance woken ahead of where it stopped joins it.
        ++g_elementsFiled;
    }
}

void Layer_SettleElements(CLayer* layer)
{
    if (!layer) return;
    std::vector<CLayerElementBase*> classes[3];
    for (CLayerElementBase* e = layer->first; e; e = e->next) classes[ClassOf(e)].push_back(e);
    std::stable_sort(classes[kAwakeInstance].begin(), classes[kAwakeInstance].end(),
                     [](const CLayerElementBase* a, const CLayerElementBase* b) { return RankOf(a) < RankOf(b); });
    while (CLayerElementBase* e = layer->first) Unlink(layer, e);
    for (const auto& elements : classes)
        for (CLayerElementBase* e : elements) PushTail(layer, e);
    for (CLayerElementBase* e : classes[kAwakeInstance]) static_cast<CLayerInstanceElement*>(e)->wokenApart = 0;
    layer->unsettled = 0;
    layer->awakeEnd = classes[kAwakeInstance].empty() ? nullptr : classes[kAwakeInstance].back();
}

CLayerElementBase* Layer_FirstForWalk(CLayer* layer)
{
    if (!layer) return nullptr;
    if (layer->unsettled && layer->walks == 0) SettleWakes(layer);
    return layer->first;
}
