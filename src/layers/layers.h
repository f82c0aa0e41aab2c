// Room layers: lookups, ids, the depth-ordered layer list of a room, element linking and
// destruction, instances joining and leaving layers, moving layers in depth.
// Owns: the engine-wide id counters, the target room of the layer built-ins; a room's layer
// state through CRoom::layerState (made on first use, freed by Layer_ClearRoom).
// Invariant: the room invariants of layer_records.h; an instance has the on-a-layer flag
// exactly while an instance element of a layer of its room holds it (placement keeps its
// layer id in step with that element's layer). A layer's list holds first its instance
// elements that are not asleep (awake, or still waiting for their instance), in ascending
// rank, then its elements of every other kind, then its sleeping instance elements: the event
// passes stop at the first element of another kind, the draw and animation walks at the first
// sleeping instance, and none may miss an awake one. Every way of joining a list or moving an
// element keeps it: linking (an instance joins as the newest, at the head or, asleep, at the
// tail; another kind after the awake run), a sleep (to the tail, keeping its rank), a wake
// (into the awake run at once, in rank order once the layer is settled: every walk that reads
// the order takes the layer's first element through Layer_FirstForWalk, which sorts only the
// elements woken out of their place and merges them back), a merge of dynamic
// layers and the preparation of a room (settled afterwards; instances it files join from the
// highest id down). A kept room that is not running keeps its instance elements, released.
// An instance woken during a walk of its own layer is met by that walk as a latecomer, after
// the ones it ranks behind, for that frame only.
// Every walk that may run script (destruction with instances, building and releasing run-time
// sides) walks a snapshot of element ids and finds each again, so scripts may destroy or move
// elements and layers meanwhile.
// Main thread only.
#pragma once

#include <cstdint>

#include "layers/layer_records.h"

class CInstance;
struct CRoom;

extern int g_LayerTargetRoom;
extern int g_LayerLastRuntimeId;
extern int g_LayerMaxDataId;

// The room's state, made when a room first needs one; null for a null room.
RoomLayers* Layer_State(CRoom* room);
RoomLayers* Layer_StateIfAny(const CRoom* room);

// ---- lookups ----------------------------------------------------------------------------------
CLayer* Layer_FindById(CRoom* room, int id);
CLayer* Layer_FindByName(CRoom* room, const char* name);
CLayerElementBase* Layer_FindElementById(CRoom* room, int id, CLayer** layer = nullptr);
// In one layer, by name without regard to case (unnamed elements never match).
CLayerElementBase* Layer_FindElementByName(CLayer* layer, const char* name);
CLayerElementBase* Layer_FindElementByNameInRoom(CRoom* room, const char* name);
// The first element of the layer's own list with that id.
CLayerElementBase* Layer_FindElementInLayer(CLayer* layer, int id);
int Layer_GetInstanceLayerId(CRoom* room, int instanceId);
CRoom* Layer_GetTargetRoom();
// The target room as a room index, -1 for the running room. A record of a room that is not
// running may be replaced (and freed) by game code, so one held across that code is found
// again from its index through Layer_RoomAt.
int Layer_TargetRoomIndex();
CRoom* Layer_RoomAt(int index);
CLayer* Layer_At(CRoom* room, int index);
int Layer_Count(CRoom* room);
bool Layer_IsSorted(CRoom* room);
void Layer_Rename(CLayer* layer, const char* name);

// ---- layers -------------------------------------------------------------------------------------
int Layer_NextElementId();
// How many times an element has been filed on a layer (Layer_LinkElement) or an instance
// woken on its own (Layer_RelinkInstanceElement).
uint64_t Layer_ElementsFiled();
void Layer_SetMaxDataLayerId(int id);
// Raises the run-time count to a layer id a load restores (below the top of an int).
void Layer_RaiseRuntimeIdTo(int id);
int Layer_NewRuntimeId();
CLayer* Layer_Create(CRoom* room, int depth, const char* name);
CLayer* Layer_CreateDynamic(CRoom* room, int depth);
// Before the first layer of strictly greater depth, else at the tail; enters the layer map.
void Layer_LinkByDepth(CRoom* room, CLayer* layer);
void Layer_AppendLayer(CRoom* room, CLayer* layer);
void Layer_UnlinkLayer(CRoom* room, CLayer* layer);
void Layer_SetDepth(CRoom* room, CLayer* layer, int depth, bool merge);
void Layer_Destroy(CRoom* room, int id);

// ---- elements -----------------------------------------------------------------------------------
int Layer_AddElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool build);
int Layer_AddElementAtDepth(CRoom* room, int depth, CLayerElementBase* element, bool build, bool dynamicOnly);
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool atEnd);
// Out of its layer's list only (maps untouched).
void Layer_UnlinkElement(CLayerElementBase* element);
void Layer_DestroyElement(CRoom* room, int id, bool removeEmptyDynamic, bool destroyInstance);
void Layer_DestroyElementInLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance);
// Removes an element from the room's maps and the cache.
void Layer_ForgetElement(CRoom* room, CLayerElementBase* element);

// ---- instances ----------------------------------------------------------------------------------
void Layer_AddInstance(CRoom* room, CInstance* inst);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst);
void Layer_RemoveInstance(CRoom* room, CInstance* inst);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst);
void Layer_OnInstanceDepthChanged(CRoom* room, CInstance* inst);
// The room's instance element of this very instance. Instances may share an id (twins), each
// on an element of its own, while the instance-element map keeps one element an id: the id's
// entry when it holds this instance, else the element holding it on its layer, else the id's
// entry when that holds no instance yet (made from room data); null when none.
CLayerInstanceElement* Layer_InstanceElement(CRoom* room, const CInstance* inst);
// The instance an instance element holds, while the id map holds it under the element's id; an
// element that holds none (or one that left the world) answers what its id names.
CInstance* Layer_ElementInstance(const CLayerInstanceElement* element);
// The instance's element goes to the tail while it sleeps, and back into the layer's awake run
// when it wakes (its place by rank restored when the next walk of the layer begins).
void Layer_RelinkInstanceElement(CRoom* room, CInstance* inst);
// The layer's first element for a walk that reads its order: a layer left unsettled by wakes
// is settled first (the ones woken out of their place sorted and merged back into the awake
// run), unless a walk of it is in progress (that walk meets the woken ones as
// latecomers instead).
CLayerElementBase* Layer_FirstForWalk(CLayer* layer);
// Puts the layer's elements back in the order of the invariant, each part keeping its order
// (the awake instances by rank): after lists are joined or elements built in place.
void Layer_SettleElements(CLayer* layer);
