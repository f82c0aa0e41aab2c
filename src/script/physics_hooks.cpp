/*
 * Holds the hook table; a body pointer is cleared even without a destroy hook.
 */
#include "script/physics_hooks.h"

#include "script/instance.h"

PhysicsHooks g_PhysicsHooks;

void Instance_DestroyPhysicsBody(CInstance* inst) {
    if (!inst || !inst->physicsBody) return;
    if (g_PhysicsHooks.destroyBody) g_PhysicsHooks.destroyBody(inst);
    inst->physicsBody = nullptr;
}
