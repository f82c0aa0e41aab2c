#include "world/run_state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/profiler_core.h"
#include "core/clock.h"
#include "core/console.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/js_intrinsics.h"
#include "script/object_base.h"
#include "script/world_services.h"
#include "world/room.h"
#include "world/world_neighbours.h"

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
int g_DisplayCountdown = 0;
RunGlobals g_RunGlobals;
uint32_t g_DrawColour = 0xFF000000u;
uint32_t g_DrawAlpha = 255;

void Run_ApplyDepthChanges(CRoom* room, const std::vector<CInstance*>& list)
{
    if (!room) return;
    if (g_LayersMode && g_WorldNeighbours.Layer_OnInstanceDepthChanged) {
        // Layers hold the drawing order: the instance moves between layers, the active list
        // keeps its order. Until layers are installed the active list stays the depth order.
        for (CInstance* inst : list) g_WorldNeighbours.Layer_OnInstanceDepthChanged(room, inst);
        return;
    }
    // Only instances filed in an active list move, each in the room that files it (an awake
    // instance of a kept room left behind stays that room's); the rest keep their place.
    // All are taken out before any is filed again; each room files its own in their order.
    std::vector<std::pair<CRoom*, std::vector<CInstance*>>> moving;
    for (CInstance* inst : list)
        if (!(inst->instFlags & INSTANCE_DEACTIVATED) && inst->inRoomList && inst->filedRoom) {
            CRoom* own = inst->filedRoom;
            auto it = std::find_if(moving.begin(), moving.end(), [own](const auto& m) { return m.first == own; });
            if (it == moving.end()) it = moving.insert(moving.end(), {own, {}});
            it->second.push_back(inst);
            own->Unlink(inst);
        }
    for (const auto& [own, batch] : moving) own->InsertActiveInTurn(batch);
}

void UpdateActiveLists()
{
    ProfileScope profile(ProfileSection::UpdateActiveLists);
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
    if (!g_StepLists.depthChanged.empty()) {
        std::vector<CInstance*> list;
        list.swap(g_StepLists.depthChanged);
        Run_ApplyDepthChanges(room, list);
    }
    if (g_WorldNeighbours.ParticleSystem_ApplyDepthChanges) g_WorldNeighbours.ParticleSystem_ApplyDepthChanges();
    if (g_WorldNeighbours.Audio_PollOggStreams) g_WorldNeighbours.Audio_PollOggStreams();
}

void Run_InitDeferredLists()
{
    g_StepLists.objectChanged.clear();
    g_StepLists.depthChanged.clear();
}

uint64_t Run_FreeDeferredObjects(uint64_t budget, uint64_t (*clock)())
{
    if (!clock) clock = Timer_GetMicroseconds;
    const uint64_t t0 = clock();
    uint64_t deleted = 0;
    TWObjectBase** heads = Object_FreeListHeads();
    for (int kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        TWObjectBase*& head = heads[kind];
        while (head) {
            TWObjectBase* obj = head;
            head = obj->nextFree;
            if (head) head->prevFree = nullptr;
            delete obj;
            // Reading the clock costs more than a deletion: only every eighth one.
            if (++deleted % 8 == 0) {
                const uint64_t spent = clock() - t0;
                if (spent > budget) return 0;
            }
        }
    }
    const uint64_t spent = clock() - t0;
    return spent < budget ? budget - spent : 0;
}

void Run_ResetGlobals()
{
    RValue_Free(&g_GameGlobals.captionScore);
    RValue_Free(&g_GameGlobals.captionLives);
    RValue_Free(&g_GameGlobals.captionHealth);
    RValue_SetUndefined(&g_GameGlobals.captionScore);
    RValue_SetUndefined(&g_GameGlobals.captionLives);
    RValue_SetUndefined(&g_GameGlobals.captionHealth);
    g_RunGlobals.gameId = 0;
    g_GameInfo.gameId = 0;
    g_NewRoom = ROOM_CODE_NONE;
    // The next game finds its folders again.
    Variable_ResetProgramDirectory();
    // Dropped so that the collection below takes the old game's globals with it.
    g_GlobalScopeObject = nullptr;
    if (g_WorldNeighbours.GC_CollectAll) g_WorldNeighbours.GC_CollectAll();
    Object_ReleaseFreeLists();
}
