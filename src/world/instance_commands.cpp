/*
 * Carries out the instance, room and game commands. Creation checks the room and the object, makes
 * the instance in the running room and then runs its pre-create and create events; destruction
 * runs the destroy events and then marks the instance; a change can run the events of both the old
 * and the new object. A missing object or layer is reported and nothing is made or changed. The
 * events run script that may call these commands again, so flags and links are set in a fixed
 * order around them.
 */
#include "world/instance_commands.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "script/arg_readers.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance_list_cache.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

namespace {

// Set once both creation events have run, so code inside them still finds it clear.
constexpr uint32_t kInstanceCreated = 0x4;
// Set before the destroy events, which makes a second destroy call from inside them return at
// once.
constexpr uint32_t kInstanceDestroying = 0x80;

std::vector<int> g_gameEndList;
bool g_gameEndListSpent = false;
bool g_gameEndRunning = false;
// Shared by all callers: the text Command_MessageWithNumber returns lasts only until its next call
// and is cut to 1023 characters.
char g_messageBuffer[1024];

CInstance* AsInstance(TWObjectBase* obj)
{
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(obj) : nullptr;
}

bool Live(const CInstance* inst) { return inst && !(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

// Owner reference, then the creation events on the instance with itself as other.
CInstance* FinishCreation(CInstance* inst, TWObjectBase* owner)
{
    if (!inst) return nullptr;
    if (owner) {
        // The owner is in place before the events run, so creation code can already rely on it;
        // the barrier tells the collector of the new reference.
        inst->instFlags |= INSTANCE_SEQUENCE_CREATED | INSTANCE_IN_SEQUENCE;
        inst->sequenceInstance = owner;
        GC_WriteBarrier(inst, owner);
    }
    PerformEventSafe(inst, inst, EVENT_PRECREATE, 0);
    PerformEventSafe(inst, inst, EVENT_CREATE, 0);
    inst->instFlags |= kInstanceCreated;
    return inst;
}

bool ObjectForCreation(int objectIndex)
{
    if (Object_Exists(objectIndex)) return true;
    Code_RuntimeError("%s", Command_MessageWithNumber("Creating instance for non-existing object: ", objectIndex));
    return false;
}

// An instance already of that object gets no events at all. One being destroyed skips the destroy
// and clean-up events here, since the destroy command runs them, but still gets the creation
// events of the new object.
void ChangeOne(CInstance* inst, int objectIndex, bool performEvents)
{
    if (inst->objectIndex == objectIndex) return;
    if (performEvents && !(inst->instFlags & kInstanceDestroying)) {
        PerformEventSafe(inst, inst, EVENT_DESTROY, 0);
        PerformEventSafe(inst, inst, EVENT_CLEANUP, 0);
    }
    inst->ChangeObject(objectIndex);
    if (performEvents) {
        PerformEventSafe(inst, inst, EVENT_PRECREATE, 0);
        PerformEventSafe(inst, inst, EVENT_CREATE, 0);
    }
}

bool ObjectForChange(int objectIndex)
{
    if (Object_Exists(objectIndex)) return true;
    Code_RuntimeError("%s", Command_MessageWithNumber("Asking to change into non-existing object: ", objectIndex));
    return false;
}

// Nearest (sign 1) or furthest (sign -1) by squared position distance in float; strictly
// better replaces, so the first met wins ties.
CInstance* Extreme(float x, float y, int target, bool nearest)
{
    if (!g_RunRoom || target >= INSTANCE_ID_FIRST) return nullptr;
    CInstance* best = nullptr;
    // The furthest search starts at -1 so that an instance at distance 0 can still be chosen; the
    // nearest search takes its first candidate through the !best test.
    float bestDist = nearest ? 0.0f : -1.0f;
    auto consider = [&](CInstance* inst) {
        if (!Live(inst)) return;
        const float dx = inst->x - x, dy = inst->y - y;
        const float d = dx * dx + dy * dy;
        if (nearest ? (!best || d < bestDist) : d > bestDist) {
            best = inst;
            bestDist = d;
        }
    };
    // -3 stands for all active instances; other targets below the id range go through the object's
    // list, which includes descendants.
    if (target == -3) {
        for (CInstance* inst = g_RunRoom->activeFirst; inst; inst = inst->roomNext) consider(inst);
        return best;
    }
    CObject* obj = Object_Find(target);
    if (!obj) return nullptr;
    for (ObjectInstanceNode* node = obj->instancesWithDescendants.head; node; node = node->next)
        consider(node->instance);
    return best;
}

}  // namespace

const char* Command_MessageWithNumber(const char* message, int number)
{
    std::snprintf(g_messageBuffer, sizeof g_messageBuffer, "%s%d", message ? message : "", number);
    return g_messageBuffer;
}

CInstance* Command_CreateInstanceDepth(int objectIndex, float x, float y, int depth, TWObjectBase* owner)
{
    if (!g_RunRoom || !ObjectForCreation(objectIndex)) return nullptr;
    return FinishCreation(g_RunRoom->CreateInstanceDepth(x, y, depth, objectIndex), owner);
}

// The room's layers answer through the layer hooks; without them no layer exists.
CInstance* Command_CreateInstanceLayer(int objectIndex, float x, float y, int layerId, TWObjectBase* owner)
{
    if (!g_RunRoom || !ObjectForCreation(objectIndex)) return nullptr;
    // Tested before the creation, so a wrong layer leaves no instance behind.
    if (!g_LayerHooks.layerExists || !g_LayerHooks.layerExists(g_RunRoom, layerId)) {
        g_ErrorConsole->Output("Specified layer does not exist\n");
        return nullptr;
    }
    CInstance* inst = g_RunRoom->CreateInstanceDepth(x, y, 0, objectIndex);
    // Joining the room filed the instance on the depth-0 layer; it moves to the one asked for.
    if (inst && g_LayerHooks.addInstanceToLayerId) {
        if (inst->layerId != layerId) Instance_LeaveLayer(g_RunRoom, inst);
        g_LayerHooks.addInstanceToLayerId(g_RunRoom, layerId, inst);
    }
    // The events run after the move, so they find the instance on the requested layer.
    return FinishCreation(inst, owner);
}

CInstance* Command_CreateInstanceLayerName(int objectIndex, float x, float y, const char* layerName,
                                           TWObjectBase* owner)
{
    if (!g_RunRoom || !ObjectForCreation(objectIndex)) return nullptr;
    // A missing hook, a null name and an unknown name all end as -1 and raise a runtime error,
    // where an unknown layer id only writes to the console.
    const int layerId = g_LayerHooks.layerIdByName && layerName ? g_LayerHooks.layerIdByName(g_RunRoom, layerName) : -1;
    if (layerId == -1) {
        Code_RuntimeError("instance_create_layer :: specified layer \"%s\" does not exist", layerName ? layerName : "");
        return nullptr;
    }
    return Command_CreateInstanceLayer(objectIndex, x, y, layerId, owner);
}

void Command_DestroyInstance(TWObjectBase* target)
{
    CInstance* inst = AsInstance(target);
    if (!inst) {
        Code_RuntimeError("not an instance");
        return;
    }
    if (inst->instFlags & kInstanceDestroying) return;
    inst->instFlags |= kInstanceDestroying;
    PerformEventSafe(inst, inst, EVENT_DESTROY, 0);
    PerformEventSafe(inst, inst, EVENT_CLEANUP, 0);
    // Marked only after the events, so they run on an instance that does not yet count as
    // destroyed.
    inst->instFlags |= INSTANCE_DESTROYED;
    ++g_DestroyedInstanceCount;
    // The instance leaves whichever cached list holds it, and both are walked again.
    Instance_MarkListsDirty();
}

// Deactivated and already destroyed instances are passed over. Without runDestroyEvent just the
// clean-up event runs; the result is 0 in either case.
int Instance_DestroyTarget(TWObjectBase* self, TWObjectBase* other, int target, bool runDestroyEvent)
{
    InstanceIterator it;
    it.Init(target, self, other);
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) {
        if (!Live(inst)) continue;
        if (runDestroyEvent) {
            Command_DestroyInstance(inst);
        } else {
            PerformEventSafe(inst, inst, EVENT_CLEANUP, 0);
            inst->instFlags |= INSTANCE_DESTROYED;
            ++g_DestroyedInstanceCount;
        }
    }
    return 0;
}

void Command_PositionDestroy(float x, float y)
{
    if (!g_RunRoom) return;
    for (CInstance *inst = g_RunRoom->activeFirst, *next = nullptr; inst; inst = next) {
        // Read before the events, which may change the instance's links in the room.
        next = inst->roomNext;
        if (inst->objectKind != OBJECT_KIND_INSTANCE) {
            Code_RuntimeError("not an instance");
            continue;
        }
        if (inst->CollidePoint(x, y, true)) Command_DestroyInstance(inst);
    }
}

void Command_ChangeInstance(TWObjectBase* self, int objectIndex, bool performEvents)
{
    // Checked first, so a missing object is reported even when self is no instance.
    if (!ObjectForChange(objectIndex)) return;
    CInstance* inst = AsInstance(self);
    if (inst && inst->objectIndex == objectIndex) return;
    if (!inst) {
        Code_RuntimeError("not an instance");
        return;
    }
    ChangeOne(inst, objectIndex, performEvents);
}

void Command_PositionChange(float x, float y, int objectIndex, bool performEvents)
{
    if (!ObjectForChange(objectIndex) || !g_RunRoom) return;
    for (CInstance *inst = g_RunRoom->activeFirst, *next = nullptr; inst; inst = next) {
        next = inst->roomNext;
        if (inst->CollidePoint(x, y, true)) ChangeOne(inst, objectIndex, performEvents);
    }
}

CInstance* Command_InstanceNearest(float x, float y, int target) { return Extreme(x, y, target, true); }
CInstance* Command_InstanceFurthest(float x, float y, int target) { return Extreme(x, y, target, false); }

int Command_InstanceNumber(int target)
{
    if (!g_RunRoom) return 0;
    int n = 0;
    if (target == -3) {
        for (CInstance* inst = g_RunRoom->activeFirst; inst; inst = inst->roomNext) n += Live(inst);
        return n;
    }
    if (target >= INSTANCE_ID_FIRST) return Live(Instance_Find(target)) ? 1 : 0;
    CObject* obj = Object_Find(target);
    if (!obj) return 0;
    // Instances whose object changed are left out here and counted below by their present
    // objectIndex: one filed under object 4 but changed to 7 counts for 7, not for 4.
    for (ObjectInstanceNode* node = obj->instancesWithDescendants.head; node; node = node->next)
        if (!(node->instance->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_OBJECT_CHANGED))) ++n;
    for (CInstance* inst : g_StepLists.objectChanged)
        if (inst->objectIndex == target && Live(inst)) ++n;
    // Without the flag test, a live instance that the first loop already met could be counted
    // twice.
    for (CInstance* inst : g_StepLists.activationChanged)
        if ((inst->instFlags & INSTANCE_FILED_DEACTIVATED) && inst->objectIndex == target && Live(inst)) ++n;
    return n;
}

void Command_RoomGoto(int roomIndex)
{
    // A pending end or abort wins over a later room change.
    if (g_NewRoom == ROOM_CODE_END_GAME || g_NewRoom == ROOM_CODE_ABORT_GAME) {
        g_ErrorConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    g_NewRoom = roomIndex;
    g_GameGlobals.transitionKind = 0;
    if (!Room_Exists(roomIndex)) {
        // Set before the error is raised, so the abort is pending even if that call does not
        // return.
        g_NewRoom = ROOM_CODE_ABORT_GAME;
        Code_RuntimeError("%s", Command_MessageWithNumber("Unexisting room number: ", roomIndex));
    }
}

void Command_RoomRestart() { Command_RoomGoto(g_RunRoomIndex); }

void Command_RoomGotoNext()
{
    if (g_RunRoomIndex == Room_Last()) {
        g_NewRoom = ROOM_CODE_ABORT_GAME;
        Code_RuntimeError("Moving to next room after the last room.");
        return;
    }
    Command_RoomGoto(Room_Next(g_RunRoomIndex));
}

void Command_RoomGotoPrevious()
{
    if (g_RunRoomIndex == Room_First()) {
        g_NewRoom = ROOM_CODE_ABORT_GAME;
        Code_RuntimeError("Moving to previous room before the first room.");
        return;
    }
    Command_RoomGoto(Room_Previous(g_RunRoomIndex));
}

void Command_GameEnd()
{
    if (g_DebuggerBreakpointsLifted) return;
    g_gameEndRunning = true;
    // Clears the mark on every way out, an exception from the code included.
    struct Clear {
        ~Clear() { g_gameEndRunning = false; }
    } clear;
    if (!g_gameEndListSpent) {
        // Marked before the loop, so game-end code that ends the game again does not start the
        // list over. The list must not be replaced while the loop runs, as that would invalidate
        // its iterators.
        g_gameEndListSpent = true;
        for (int index : g_gameEndList) {
            CCode code(index, false);
            RValue scratch;
            RValue_SetUndefined(&scratch);
            try {
                Code_Execute(GlobalObject, GlobalObject, &code, &scratch, 1);
            } catch (...) {
                // The scratch value is freed on both paths; after an exception the end-game code
                // below is not set.
                RValue_Free(&scratch);
                throw;
            }
            RValue_Free(&scratch);
        }
    }
    // Set last, so it replaces a room change requested by the game-end code.
    g_NewRoom = ROOM_CODE_END_GAME;
}

void Command_GameRestart()
{
    g_NewRoom = ROOM_CODE_RESTART_GAME;
    const WorldNeighbours& n = g_WorldNeighbours;
    if (g_LayersMode && n.HeaderDebugFlag && n.HeaderDebugFlag() == 0 && n.Debug_Log) n.Debug_Log(2, "Game restarted");
}

void Run_SetGameEndList(const std::vector<int>& codeIndexes)
{
    // A new list can run even if the old one was spent.
    g_gameEndList = codeIndexes;
    g_gameEndListSpent = false;
}

bool Run_GameEndCodeRunning() { return g_gameEndRunning; }

