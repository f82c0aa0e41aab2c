#include "world/instance_list_cache.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "assets/sprite.h"
#include "core/memory_manager.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"

InstanceRegion g_InstanceRegion;

namespace {

constexpr int kFirstCapacity = 32;
constexpr float kFar = 1000000.0f;

InstanceListCache g_Active;
InstanceListCache g_Deactivated;

bool Append(InstanceListCache* cache, CInstance* inst) {
    if (cache->count == cache->capacity) {
        const int capacity = cache->capacity == 0 ? kFirstCapacity : cache->capacity * 2;
        auto* grown = static_cast<CInstance**>(MemoryManager::ReAlloc(
            cache->items, static_cast<int>(sizeof(CInstance*)) * capacity, __FILE__, __LINE__));
        if (!grown) return false;
        cache->items = grown;
        cache->capacity = capacity;
    }
    cache->items[cache->count++] = inst;
    return true;
}

// The list's instances whose (flags & 3) equals `wanted`, callback first; the next link is
// read before the callback, which may deactivate or activate the instance.
void Walk(CInstance* first, uint32_t wanted, InstanceListCache* cache, InstanceCallback callback) {
    for (CInstance* inst = first; inst;) {
        CInstance* next = inst->roomNext;
        if ((inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) == wanted) {
            if (callback) callback(inst);
            Append(cache, inst);
        }
        inst = next;
    }
}

// Empties the cache, giving it its first array when it has none. False when that fails.
bool Restart(InstanceListCache* cache) {
    cache->count = 0;
    if (cache->items) return true;
    cache->items = static_cast<CInstance**>(
        MemoryManager::Alloc(static_cast<int>(sizeof(CInstance*)) * kFirstCapacity, __FILE__, __LINE__, true));
    if (!cache->items) return false;
    cache->capacity = kFirstCapacity;
    return true;
}

bool Outside(float left, float top, float right, float bottom) {
    const InstanceRegion& r = g_InstanceRegion;
    return top > r.bottom || r.top > bottom || left > r.right || r.left > right;
}

bool BoxOutside(const CInstance* inst) {
    return Outside(inst->bbox[0], inst->bbox[1], inst->bbox[2], inst->bbox[3]);
}

bool Alive(const CInstance* inst) { return !(inst->instFlags & INSTANCE_DESTROYED); }
bool DeactivatedAlive(const CInstance* inst) {
    return (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) == INSTANCE_DEACTIVATED;
}

// A gap as a whole number: truncated, saturating, NaN as no gap (its comparisons chose none).
int64_t WholeGap(float gap) {
    if (!(gap == gap)) return 0;
    constexpr float kMax = 2147483647.0f;
    if (gap >= kMax) return std::numeric_limits<int32_t>::max();
    if (gap <= -kMax) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(gap);
}

}  // namespace

InstanceListCache* Instance_GetActiveList(InstanceCallback callback) {
    bool& dirty = g_StepLists.activationChangedA;
    if (g_Active.items && !dirty && !callback) return &g_Active;
    if (!Restart(&g_Active)) return nullptr;
    dirty = false;
    if (CRoom* room = g_RunRoom) {
        Walk(room->activeFirst, 0, &g_Active, callback);
        // Instances activated during this stage still sit on the deactivated list.
        if (!g_StepLists.activationChanged.empty()) Walk(room->deactivatedFirst, 0, &g_Active, callback);
    }
    return &g_Active;
}

InstanceListCache* Instance_GetDeactivatedList(InstanceCallback callback) {
    bool& dirty = g_StepLists.activationChangedB;
    if (g_Deactivated.items && !dirty && !callback) return &g_Deactivated;
    if (!Restart(&g_Deactivated)) return nullptr;
    dirty = false;
    if (CRoom* room = g_RunRoom) {
        if (!g_StepLists.activationChanged.empty())
            Walk(room->activeFirst, INSTANCE_DEACTIVATED, &g_Deactivated, callback);
        Walk(room->deactivatedFirst, INSTANCE_DEACTIVATED, &g_Deactivated, callback);
    }
    return &g_Deactivated;
}

void Instance_MarkListsDirty() { g_StepLists.activationChangedA = g_StepLists.activationChangedB = true; }

void Instance_ActivateRegionTest(CInstance* inst) {
    bool outside;
    if (Sprite_Exists(inst->spriteIndex) || Sprite_Exists(inst->maskIndex)) {
        outside = BoxOutside(inst);
    } else {
        const InstanceRegion& r = g_InstanceRegion;
        outside = inst->y > r.bottom || r.top > inst->y || inst->x > r.right || inst->x < r.left;
    }
    // Inside asked and inside, or outside asked and outside.
    if (outside == g_InstanceRegion.inside) return;
    if (DeactivatedAlive(inst)) inst->Activate();
}

void Instance_DeactivateRegionTest(CInstance* inst) {
    if (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) return;
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    if (BoxOutside(inst) == g_InstanceRegion.inside) return;
    inst->Deactivate();
}

void Instance_ActivateTarget(CInstance* self, CInstance* other, int target) {
    if (target == -1 || target == -2) {
        CInstance* inst = target == -1 ? self : other;
        if (inst && Alive(inst)) inst->Activate();
        return;
    }
    if (target > 99999) {
        // The id map also holds the sleeping instances of kept rooms left behind: a wake
        // reaches only the running room's. An id names an awake twin ahead of a sleeping one;
        // a wake is for the sleeper, as it is where no other instance shares the id.
        CInstance* inst = Instance_Find(target);
        if (inst && !(inst->instFlags & INSTANCE_DEACTIVATED) && Instance_Map().Repeats(target))
            inst = Room_SleepingTwin(target);
        if (inst && DeactivatedAlive(inst) && !Instance_IsAway(inst)) inst->Activate();
        return;
    }
    const InstanceListCache* cache = Instance_GetDeactivatedList(nullptr);
    if (!cache) return;
    // An activation raises the dirty flags but leaves the cache as it is; its count is read
    // again all the same.
    for (int i = 0; i < cache->count; ++i) {
        CInstance* inst = cache->items[i];
        if (!DeactivatedAlive(inst)) continue;
        if (target == -3 || inst->objectIndex == target || (inst->object && inst->object->InheritsFrom(target)))
            inst->Activate();
    }
}

float Instance_BBoxDistance(CInstance* a, CInstance* b) {
    if (!a || !b || a == b || (a->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) return kFar;
    if (a->instFlags & INSTANCE_BBOX_DIRTY) a->ComputeBoundingBox(true);
    if (b->instFlags & INSTANCE_BBOX_DIRTY) b->ComputeBoundingBox(true);
    const float* p = a->bbox;
    const float* q = b->bbox;
    int64_t dx = 0, dy = 0;
    if (p[0] > q[2]) dx = WholeGap(p[0] - q[2]);
    else if (q[0] > p[2]) dx = WholeGap(p[2] - q[0]);
    if (p[1] > q[3]) dy = WholeGap(p[1] - q[3]);
    else if (q[1] > p[3]) dy = WholeGap(p[3] - q[1]);
    // In 64 bits: two squares of gaps above 46,340 overflow 32.
    const int64_t sum = dx * dx + dy * dy;
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

int Instance_CompareByDistance(const InstanceDistance* a, const InstanceDistance* b) {
    if (a->distance < b->distance) return -1;
    if (a->distance > b->distance) return 1;
    return 0;
}

void Instance_FreeListCaches() {
    MemoryManager::Free(g_Active.items);
    MemoryManager::Free(g_Deactivated.items);
    g_Active = InstanceListCache{};
    g_Deactivated = InstanceListCache{};
}
