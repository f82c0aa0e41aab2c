/*
 * Swaps an instance's bounding box for the one the installed hook computes, leaving the instance
 * untouched when no box comes back.
 */
#include "script/skeleton_collision_hooks.h"

#include "script/instance.h"
#include "script/world_services.h"

SkeletonCollisionHooks g_SkeletonCollisionHooks;

void Instance_TakeSkeletonBox(CInstance* inst)
{
    float box[4];
    if (!inst->skeleton || !g_SkeletonCollisionHooks.box || !g_SkeletonCollisionHooks.box(inst, box)) return;
    // Saved before the overwrite, as the collision update below takes the former box.
    const float old[4] = {inst->bbox[0], inst->bbox[1], inst->bbox[2], inst->bbox[3]};
    for (int k = 0; k < 4; ++k) inst->bbox[k] = box[k];
    inst->instFlags &= ~INSTANCE_BBOX_DIRTY;
    inst->instFlags |= INSTANCE_PRECISE;
    if (old[0] != box[0] || old[1] != box[1] || old[2] != box[2] || old[3] != box[3])
        Collision_UpdateInstanceBox(inst, old);
}
