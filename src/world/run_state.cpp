#include "world/run_state.h"

#include <vector>

#include "script/instance.h"
#include "script/world_services.h"
#include "world/room.h"

int g_NewRoom = ROOM_CODE_NONE;
volatile uint8_t g_GameRunning = 0;
bool g_Paused = false;
bool g_FrameLimit = true;
int g_TargetFPS = 60;
bool g_Vsync = true;
float g_RefreshRate = 60.0f;
int g_TimingMethod = 0;
bool g_SleepFallback = false;
int g_SwapInterval = 0;
RunGlobals g_RunGlobals;

namespace {

void ApplyDepthChanges(CRoom* room)
{
    std::vector<CInstance*> list;
    list.swap(g_StepLists.depthChanged);
    if (!room) return;
    // Only instances filed in this room's active list move; the rest keep their place.
    std::vector<CInstance*> moving;
    moving.reserve(list.size());
    for (CInstance* inst : list)
        if (!(inst->instFlags & INSTANCE_DEACTIVATED) && inst->inRoomList) {
            room->Unlink(inst);
            moving.push_back(inst);
        }
    for (CInstance* inst : moving) room->InsertActive(inst);
}

}  // namespace

void UpdateActiveLists()
{
    CRoom* room = g_RunRoom;
    if (!g_StepLists.activationChanged.empty()) {
        if (room) room->ActivatePending();
        g_StepLists.activationChanged.clear();
    }
    if (!g_StepLists.objectChanged.empty()) {
        std::vector<CInstance*> changed;
        changed.swap(g_StepLists.objectChanged);
        for (CInstance* inst : changed) {
            inst->UpdateDepth();
            inst->instFlags &= ~INSTANCE_OBJECT_CHANGED;
        }
    }
    // Layers re-file instances themselves when they land; without them the active list is
    // the depth order.
    if (!g_StepLists.depthChanged.empty()) ApplyDepthChanges(room);
}

void Run_InitDeferredLists()
{
    g_StepLists.objectChanged.clear();
    g_StepLists.depthChanged.clear();
}

void Run_ResetGlobals()
{
    g_RunGlobals.gameId = 0;
    g_NewRoom = ROOM_CODE_NONE;
}
