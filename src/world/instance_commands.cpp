#include "world/instance_commands.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "script/arg_readers.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/vm.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance_list_cache.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/run_state.h"

namespace {

constexpr uint32_t kInstanceCreated = 0x4;
constexpr uint32_t kInstanceDestroying = 0x80;
constexpr double kNoOne = -4.0;

std::vector<int> g_gameEndList;
bool g_gameEndListSpent = false;
bool g_gameEndRunning = false;
char g_messageBuffer[1024];

CInstance* AsInstance(TWObjectBase* obj)
{
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(obj) : nullptr;
}

bool Live(const CInstance* inst) { return inst && !(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

// ---- built-ins ----

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    InstanceIterator it;
    it.Init(TWGI32(args, 0), self, other);
    bool found = false;
    for (CInstance* inst = it.Current(); inst && !found; it.Next(), inst = it.Current()) found = Live(inst);
    RValue_SetReal(&result, found ? 1.0 : 0.0);
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const int target = TWGI32(args, 0);
    if (target == -1 || target == -2) {
        CInstance* inst = AsInstance(target == -1 ? static_cast<TWObjectBase*>(self) : other);
        RValue_SetReal(&result, Live(inst) ? 1.0 : 0.0);
        return;
    }
    RValue_SetReal(&result, Command_InstanceNumber(target));
}

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const int depth = TWGI32(args, 2), obj = TWGI32(args, 3);
    CInstance* inst = Command_CreateInstanceDepth(obj, x, y, depth);
    RValue_SetReal(&result, inst ? inst->id : -1.0);
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int target = argc > 0 ? TWGI32(args, 0) : -1;
    const bool events = argc > 1 ? TWGB(args, 1) : true;
    Instance_DestroyTarget(self, other, target, events);
}

void F_RoomGoto(RValue&, CInstance*, CInstance*, int, RValue* args) { Command_RoomGoto(TWGI32(args, 0)); }
void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomGotoPrevious(); }
void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomGotoNext(); }
void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomRestart(); }

void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0) g_RunGlobals.exitCode = TWGI32(args, 0);
    if (g_gameEndRunning) return;
    g_DebugConsole->Output("###game_end###%d\n", g_RunGlobals.exitCode);
    Command_GameEnd();
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_GameRestart(); }

struct GameBuiltin {
    const char* name;
    TRoutine routine;
    int argc;
};
// In the order of the game family's registration list.
const GameBuiltin kGameBuiltins[] = {
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
};

}  // namespace

const char* Command_MessageWithNumber(const char* message, int number)
{
    std::snprintf(g_messageBuffer, sizeof g_messageBuffer, "%s%d", message ? message : "", number);
    return g_messageBuffer;
}

CInstance* Command_CreateInstanceDepth(int objectIndex, float x, float y, int depth)
{
    if (!g_RunRoom) return nullptr;
    if (!Object_Exists(objectIndex)) {
        Code_RuntimeError("%s", Command_MessageWithNumber("Creating instance for non-existing object: ", objectIndex));
        return nullptr;
    }
    CInstance* inst = g_RunRoom->CreateInstanceDepth(x, y, depth, objectIndex);
    if (!inst) return nullptr;
    PerformEventSafe(inst, inst, EVENT_PRECREATE, 0);
    PerformEventSafe(inst, inst, EVENT_CREATE, 0);
    inst->instFlags |= kInstanceCreated;
    return inst;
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
    inst->instFlags |= INSTANCE_DESTROYED;
    ++g_DestroyedInstanceCount;
    // The instance leaves whichever cached list holds it, and both are walked again.
    Instance_MarkListsDirty();
}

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
    for (ObjectInstanceNode* node = obj->instancesWithDescendants.head; node; node = node->next)
        if (!(node->instance->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_OBJECT_CHANGED))) ++n;
    for (CInstance* inst : g_StepLists.objectChanged)
        if (inst->objectIndex == target && Live(inst)) ++n;
    for (CInstance* inst : g_StepLists.activationChanged)
        if ((inst->instFlags & INSTANCE_FILED_DEACTIVATED) && inst->objectIndex == target && Live(inst)) ++n;
    return n;
}

void Command_RoomGoto(int roomIndex)
{
    if (g_NewRoom == ROOM_CODE_END_GAME || g_NewRoom == ROOM_CODE_ABORT_GAME) {
        g_ErrorConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    g_NewRoom = roomIndex;
    g_GameGlobals.transitionKind = 0;
    if (!Room_Exists(roomIndex)) {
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
    g_gameEndRunning = true;
    struct Clear {
        ~Clear() { g_gameEndRunning = false; }
    } clear;
    if (!g_gameEndListSpent) {
        g_gameEndListSpent = true;
        for (int index : g_gameEndList) {
            CCode code(index, false);
            RValue scratch;
            RValue_SetUndefined(&scratch);
            try {
                Code_Execute(GlobalObject, GlobalObject, &code, &scratch, 1);
            } catch (...) {
                RValue_Free(&scratch);
                throw;
            }
            RValue_Free(&scratch);
        }
    }
    g_NewRoom = ROOM_CODE_END_GAME;
}

void Command_GameRestart() { g_NewRoom = ROOM_CODE_RESTART_GAME; }

void Run_SetGameEndList(const std::vector<int>& codeIndexes)
{
    g_gameEndList = codeIndexes;
    g_gameEndListSpent = false;
}

bool Run_GameEndCodeRunning() { return g_gameEndRunning; }

void Game_RegisterFunctions()
{
    for (const GameBuiltin& b : kGameBuiltins) Code_Function_Add(b.name, b.routine, b.argc, 0);
}
