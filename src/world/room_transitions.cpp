#include "world/room_transitions.h"

#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/number_cast.h"
#include "core/switches.h"
#include "script/code_unit.h"
#include "script/gc.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/js_object.h"
#include "script/physics_hooks.h"
#include "script/runtime_error.h"
#include "script/vm.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/main_loop_tick.h"
#include "world/instance_list_cache.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/run_state.h"
#include "world/collision_index.h"
#include "world/world_neighbours.h"

namespace {

constexpr uint32_t kInstanceCreated = 0x4;
constexpr uint32_t kInstanceSkipCreation = 0x100;
constexpr uint32_t kInstanceMarkedOut = 0x8000;

std::vector<CRoom*> g_roomTable;  // running copies by room index
std::vector<CInstance*> g_carried;
std::vector<std::string> g_carriedLayers;  // the named layer each carried instance was on

void Settle(CRoom* room)
{
    UpdateActiveLists();
    if (room) room->PurgeDestroyed();
}

void RunCode(CInstance* self, CCode* code, int flags)
{
    if (!code) return;
    RValue scratch;
    RValue_SetUndefined(&scratch);
    try {
        Code_Execute(self, self, code, &scratch, flags);
    } catch (...) {
        RValue_Free(&scratch);
        throw;
    }
    RValue_Free(&scratch);
}

// The carried instance q takes up its place in the room just entered, on the layer of its
// layer's name there (made when missing) or on the one its depth gives.
void EnterCarried(CRoom* room, CInstance* q, const std::string& layerName)
{
    WorldNeighbours& n = g_WorldNeighbours;
    int target = -1;
    if (g_LayersMode && !layerName.empty() && n.Layer_FindOrCreateNamed)
        target = n.Layer_FindOrCreateNamed(room, layerName, Num_TruncI32(q->depth));
    for (CInstance* c = room->activeFirst; c; c = c->roomNext) {
        if (c == q || c->id != q->id) continue;
        // A kept room's own instance of this id takes over the carried state.
        if (g_LayersMode) {
            c->depth = q->depth;
            Instance_LeaveLayer(room, c);
        }
        c->CopyFrom(q, true);
        c->ResetPhysicsBody(room);
        c->instFlags = (c->instFlags & ~(INSTANCE_ON_LAYER | kInstanceMarkedOut)) | kInstanceSkipCreation;
        c->layerId = target;
        Instance_JoinLayer(room, c);
        // q leaves the world; a script may still hold it (a bound method, a struct member),
        // so the collector frees it once nothing does.
        GC_RemoveRoot(q);
        q->object = nullptr;
        return;
    }
    if (q->object) q->object->AddInstance(q);
    q->instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(q);
    if (n.Layer_DestroyInstanceElement) n.Layer_DestroyInstanceElement(room, q->id);
    q->ResetPhysicsBody(room);
    room->InsertActive(q);
    Instance_Map().Insert(q->id, q);
    q->instFlags &= ~INSTANCE_ON_LAYER;
    q->layerId = target;
    Instance_JoinLayer(room, q);
    q->instFlags = (q->instFlags & ~kInstanceMarkedOut) | kInstanceSkipCreation;
    CObject* obj = q->object;
    if (obj && !(obj->flags & (OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED)))
        for (CObject* p = obj->parent; p && p != obj; p = p->parent)
            if (p->flags & (OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED)) {
                obj->flags |= OBJECT_COLLISION_QUERIED;
                break;
            }
    Collision_AddInstance(q);
}

void RunRoomCreationCode(CRoom* room)
{
    CCode* code = room->creationCode();
    if (!code) return;
    const int type = g_EventContext.eventType, number = g_EventContext.eventNumber,
              object = g_EventContext.eventObject;
    g_EventContext.eventObject = -1;
    g_EventContext.eventType = -2;
    g_EventContext.eventNumber = -1;
    CInstance* temp = CInstance::Create(0, 0, 0, g_InternalObjectIndex, false);
    // The temporary instance is left to the collector afterwards, since the code may have kept
    // it (a method bound to self, a struct member); only its links to the world go now, as the
    // object types may be freed before the collector takes it.
    struct Restore {
        int type, number, object;
        CInstance* temp;
        ~Restore()
        {
            g_EventContext.eventType = type;
            g_EventContext.eventNumber = number;
            g_EventContext.eventObject = object;
            if (temp) temp->ReleaseLinks();
        }
    } restore{type, number, object, temp};
    if (temp) RunCode(temp, code, 0);
}

void SwitchRoomNow(int roomIndex)
{
    MemoryManager::WriteEvent("SwitchRoom to %s", Room_Name(roomIndex));
    Run_EndRoom(false);
    Run_StartRoom(roomIndex, false);
}

}  // namespace

void Run_Prepare()
{
    WorldNeighbours& n = g_WorldNeighbours;
    if (g_LayersMode) {
        if (g_WorldHooks.setFPS && n.HeaderGameSpeed) g_WorldHooks.setFPS(n.HeaderGameSpeed());
        if (n.OptionDrawColour) g_DrawColour = n.OptionDrawColour();
    }
    g_GameGlobals.score = 0;
    g_GameGlobals.lives = -1;
    g_GameGlobals.cursorSprite = -1;
    g_GameGlobals.transitionKind = 0;
    g_RunGlobals.frameCounter = 0;
    const bool showCursor = !n.OptionShowCursor || n.OptionShowCursor();
    if (n.Window_SetCursor) n.Window_SetCursor(showCursor ? 0 : -1);
    if (n.GR_SetTextureInterpolation) n.GR_SetTextureInterpolation(n.OptionInterpolate && n.OptionInterpolate());
}

void Run_Start()
{
    Event_InstallErrorNames();
    if (!g_GameRunning) {
        g_GameRunning = 1;
        Run_StartGame();
    }
    g_Paused = false;
    Tick_ResetClock();
    if (g_WorldNeighbours.ProcessMessages) g_WorldNeighbours.ProcessMessages();
    g_DebugConsole->Output("**********************************.\n");
    g_DebugConsole->Output("Entering main loop.\n");
    g_DebugConsole->Output("**********************************.\n");
    MemoryManager::MarkMainLoop();
    g_RunGlobals.lastStepStart = Timer_GetMicroseconds();
    const WorldNeighbours& n = g_WorldNeighbours;
    if (n.Profiler_Init && n.HeaderDebugFlag && n.HeaderDebugFlag() == 0)
        n.Profiler_Init(g_CommandLine.profileDumpFile, g_CommandLine.profileDumpSeconds);
}

int Run_StartGame()
{
    if (g_WorldNeighbours.EffectsManager_StartGame) g_WorldNeighbours.EffectsManager_StartGame();
    Object_BuildEventLists();
    if (g_WorldNeighbours.Extension_RunInitFunctions && !g_WorldNeighbours.Extension_RunInitFunctions()) return 0;
    Run_FreeRoomTable();
    g_roomTable.assign(static_cast<size_t>(Room_Count()), nullptr);
    // Instances carried out of the last room of an earlier game have no room to go to.
    Run_FreeCarriedInstances();
    if (g_NewRoom == ROOM_CODE_NONE || g_NewRoom == ROOM_CODE_RESTART_GAME) g_NewRoom = Room_First();
    // A game without rooms (or with an order naming none) runs without a room.
    if (Room_Exists(g_NewRoom)) {
        Run_StartRoom(g_NewRoom, true);
        if (g_NewRoom >= 0 && Room_Exists(g_NewRoom)) SwitchRoomNow(g_NewRoom);
    } else {
        g_NewRoom = ROOM_CODE_NONE;
    }
    MemoryManager::DumpMemory(nullptr, nullptr);
    return 0;
}

void Run_StartRoom(int roomIndex, bool gameStart)
{
    g_NewRoom = ROOM_CODE_NONE;
    if (gameStart && g_WorldNeighbours.IO_Clear) g_WorldNeighbours.IO_Clear();
    if (g_WorldNeighbours.Effect_Clear) g_WorldNeighbours.Effect_Clear();
    if (roomIndex < 0) return;
    if (static_cast<size_t>(roomIndex) >= g_roomTable.size()) g_roomTable.resize(static_cast<size_t>(roomIndex) + 1);
    g_RunRoomIndex = roomIndex;
    CRoom* room = g_roomTable[static_cast<size_t>(roomIndex)];
    const bool kept = room != nullptr;
    if (kept) {
        g_RunRoom = room;
        // One destroyed while the room was left behind (a script held it) was counted where
        // it was destroyed, and is purged from here at this room's first step end.
        for (CInstance* inst = room->activeFirst; inst; inst = inst->roomNext) {
            if (inst->instFlags & INSTANCE_DESTROYED) ++g_DestroyedInstanceCount;
            if (inst->object) inst->object->AddInstance(inst);
            inst->ResetPhysicsBody(room);
            Instance_Map().Insert(inst->id, inst);
            inst->instFlags &= ~kInstanceMarkedOut;
            Collision_AddInstance(inst);
        }
        for (CInstance* inst = room->deactivatedFirst; inst; inst = inst->roomNext) {
            inst->ResetPhysicsBody(room);
            inst->instFlags &= ~(kInstanceMarkedOut | INSTANCE_IN_ROOM_AWAY);
        }
        Collision_RebuildTree(true);
    } else {
        room = new CRoom();
        g_roomTable[static_cast<size_t>(roomIndex)] = room;
        g_RunRoom = room;
        room->CopyFrom(Room_Data(roomIndex), false, true);
        room->name = Room_Name(roomIndex);
        if (g_LayersMode && g_WorldNeighbours.Camera_Clone)
            for (CRoomView& v : room->views) v.camera = g_WorldNeighbours.Camera_Clone(v.camera);
    }
    if (g_LayersMode && g_WorldNeighbours.Camera_OnRoomStart) g_WorldNeighbours.Camera_OnRoomStart();
    if (g_WorldNeighbours.Layer_PrepareRoom) g_WorldNeighbours.Layer_PrepareRoom(room);
    if (g_LayersMode && g_WorldNeighbours.ParticleSystem_RestoreLayers) g_WorldNeighbours.ParticleSystem_RestoreLayers();
    if (g_WorldNeighbours.Room_ApplyViewSize) g_WorldNeighbours.Room_ApplyViewSize();

    std::vector<CInstance*> carried;
    std::vector<std::string> carriedLayers;
    carried.swap(g_carried);
    carriedLayers.swap(g_carriedLayers);
    carriedLayers.resize(carried.size());
    for (size_t i = 0; i < carried.size(); ++i) EnterCarried(room, carried[i], carriedLayers[i]);

    if (!kept) {
        std::vector<CreatedInstance> created;
        created.swap(room->createdIds);
        for (const CreatedInstance& c : created) {
            // Gone when an earlier instance's creation took it out of the world.
            if (!Instance_Map().Holds(c.id, c.instance)) continue;
            CInstance* inst = c.instance;
            if (inst->instFlags & kInstanceSkipCreation) {
                inst->instFlags &= ~kInstanceSkipCreation;
                continue;
            }
            if (inst->instFlags & INSTANCE_DESTROYED) continue;
            PerformEvent(inst, inst, inst->objectIndex, EVENT_PRECREATE, 0);
            RunCode(inst, c.preCreateCode, 1);
            PerformEvent(inst, inst, inst->objectIndex, EVENT_CREATE, 0);
            RunCode(inst, c.creationCode, 1);
            inst->instFlags |= kInstanceCreated;
        }
    }
    Settle(room);
    if (gameStart) {
        PerformEventAll(EVENT_OTHER, OTHER_GAME_START);
        Settle(g_RunRoom);
    }
    if (!kept) RunRoomCreationCode(room);
    PerformEventAll(EVENT_OTHER, OTHER_ROOM_START);
    Settle(g_RunRoom);
    if (g_WorldNeighbours.Effect_CallMethodOnLayers) g_WorldNeighbours.Effect_CallMethodOnLayers("room_start", nullptr, false);
}

void Run_EndRoom(bool gameEnd)
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    if (g_WorldNeighbours.Camera_KeepViewCameras) g_WorldNeighbours.Camera_KeepViewCameras(room);
    if (g_LayersMode && g_WorldNeighbours.Camera_OnRoomEnd) g_WorldNeighbours.Camera_OnRoomEnd();
    Settle(room);
    const int saved = g_NewRoom;
    // The end events run in full although a change is pending; a change they ask for is
    // dropped.
    g_NewRoom = ROOM_CODE_NONE;
    try {
        if (g_WorldNeighbours.Effect_CallMethodOnLayers) g_WorldNeighbours.Effect_CallMethodOnLayers("room_end", room, false);
        PerformEventAll(EVENT_OTHER, OTHER_ROOM_END);
        Settle(room);
        if (gameEnd) {
            PerformEventAll(EVENT_OTHER, OTHER_GAME_END);
            room->CleanUpPersistentInstances();
            Settle(room);
        }
    } catch (...) {
        g_NewRoom = saved;
        throw;
    }
    g_NewRoom = saved;
    if (g_LayersMode && g_WorldNeighbours.ParticleSystem_DetachFromRoom)
        g_WorldNeighbours.ParticleSystem_DetachFromRoom();
    if (g_WorldNeighbours.IO_ClearVirtualKeys) g_WorldNeighbours.IO_ClearVirtualKeys();
    room->ActivatePending();
    Instance_MarkListsDirty();

    g_carried.clear();
    g_carried.reserve(10);
    g_carriedLayers.clear();
    for (CInstance* inst = room->activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        Instance_DestroyPhysicsBody(inst);
        if ((inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)) == INSTANCE_PERSISTENT) {
            g_carried.push_back(inst);
            g_carriedLayers.push_back(g_WorldNeighbours.Layer_NameOfInstanceLayer
                                          ? g_WorldNeighbours.Layer_NameOfInstanceLayer(room, inst)
                                          : std::string());
        }
        inst = next;
    }
    // Carried instances leave the room whether or not it is kept: a room that is not kept
    // frees its instances below, and those must not be among them.
    for (CInstance* inst : g_carried) room->DetachInstance(inst);
    Settle(room);
    if (room->persistent) {
        for (CInstance* inst = room->activeFirst; inst; inst = inst->roomNext) {
            if (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)) continue;
            if (inst->object) inst->object->RemoveInstance(inst);
            // The instance keeps its element, and with it its place in its layer's draw order:
            // the element is built again for it when the room is entered again. Until then no
            // element holds it.
            inst->instFlags &= ~INSTANCE_ON_LAYER;
            Instance_Map().RemoveValue(inst->id, inst);
        }
        for (CInstance* inst = room->deactivatedFirst; inst; inst = inst->roomNext) inst->instFlags |= INSTANCE_IN_ROOM_AWAY;
        if (g_WorldNeighbours.Layer_ReleaseRoomRuntime) g_WorldNeighbours.Layer_ReleaseRoomRuntime(room);
        Collision_ResetTree();
    } else {
        if (g_WorldNeighbours.Layer_ReleaseRoomRuntime) g_WorldNeighbours.Layer_ReleaseRoomRuntime(room);
        const int index = g_RunRoomIndex;
        room->CleanUp();
        delete room;
        if (index >= 0 && static_cast<size_t>(index) < g_roomTable.size()) g_roomTable[static_cast<size_t>(index)] = nullptr;
    }
    g_RunRoom = nullptr;
}

int SwitchRoom(int roomIndex)
{
    SwitchRoomNow(roomIndex);
    return 0;
}

int Run_EndGame()
{
    try {
        Run_EndRoom(true);
        for (CRoom*& r : g_roomTable) {
            if (!r) continue;
            // Kept rooms hold their instances outside the id map: they go with the room.
            r->CleanUp();
            delete r;
            r = nullptr;
        }
        g_roomTable.clear();
        g_RunRoom = nullptr;
        WorldNeighbours& n = g_WorldNeighbours;
        if (n.Extension_RunFinalFunctions && !n.Extension_RunFinalFunctions()) return 0;
        if (n.Window_SetCursor) n.Window_SetCursor(0);
        if (n.Audio_StopAll) n.Audio_StopAll();
        if (n.GR_Text_Reset) n.GR_Text_Reset();
        if (n.GPUState_Reset) n.GPUState_Reset();
        Collision_ResetTree();
        if (n.EffectsManager_Reset) n.EffectsManager_Reset();
        // Whatever a script put on the prototypes every engine struct and instance shares
        // would reach the next game's structs.
        JS_ResetLastingPrototypes();
        if (n.GC_Step) n.GC_Step(4);
    } catch (const TWPWLException& error) {
        Event_ReportUncaught(error);
    }
    return 0;
}

void Run_SetRunningRoom(CRoom* room) { g_RunRoom = room; }

void Run_FreeCarriedInstances()
{
    // Released to the collector like every instance that leaves the world: scripts may hold them.
    for (CInstance* inst : g_carried) {
        GC_RemoveRoot(inst);
        inst->object = nullptr;
    }
    g_carried.clear();
    g_carried.shrink_to_fit();
    g_carriedLayers.clear();
}

std::vector<CRoom*>& Run_RoomTable() { return g_roomTable; }

void Run_FreeRoomTable()
{
    for (CRoom*& r : g_roomTable) {
        if (!r) continue;
        if (r == g_RunRoom) g_RunRoom = nullptr;
        r->Clear();
        delete r;
        r = nullptr;
    }
    g_roomTable.clear();
}

bool Run_CarriedHasId(int id)
{
    for (CInstance* inst : g_carried)
        if (inst->id == id) return true;
    return false;
}

void Run_DetachCarriedFrom(CRoom* room)
{
    for (CInstance* inst : g_carried)
        if (inst->inRoomList || (inst->instFlags & INSTANCE_FILED_DEACTIVATED)) room->DetachInstance(inst);
}

int Run_CarriedCount() { return static_cast<int>(g_carried.size()); }
