/*
 * Decides whether a layer's script slot can run, keeps one shared instance for those scripts, and
 * picks the depth layers draw at. The instance is made on first need, when a layer has a runnable
 * begin or end script, and reused until dropped. Making adds a collector root and dropping removes
 * it, so the two must pair.
 */
#include "layers/layer_scripts.h"

#include <algorithm>

#include "layers/layer_records.h"
#include "script/code_unit.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/js_function.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/world_services.h"
#include "world/object_type.h"

CInstance* g_LayerScriptInstance = nullptr;

bool Layer_IsRunnable(const RValue* slot)
{
    if (RValue_Kind(slot) == VALUE_OBJECT) return slot->pObj && slot->pObj->objectKind == OBJECT_KIND_SCRIPTREF;
    switch (RValue_Kind(slot)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: {
            RValue copy = *slot;
            // Index 0 can run; a real -1, meaning no script, cannot.
            return RValue_ToInt32(&copy) >= 0;
        }
        default: return false;
    }
}

CInstance* Layer_MakeUnlistedInstance()
{
    CInstance* inst = CInstance::Create(0, 0, 0, g_InternalObjectIndex, false);
    // Without a root, a collection could free it while a plain pointer still names it.
    if (inst) GC_AddRoot(inst);
    return inst;
}

void Layer_DropUnlistedInstance(CInstance** slot)
{
    CInstance* inst = *slot;
    if (!inst) return;
    // Scripts may have kept the instance (a bound method, a struct member), so it is never
    // deleted here: it leaves the roots and the collector frees it once nothing holds it.
    *slot = nullptr;
    inst->ReleaseLinks();
    GC_RemoveRoot(inst);
}

void Layer_EnsureScriptInstance()
{
    if (!g_LayerScriptInstance) g_LayerScriptInstance = Layer_MakeUnlistedInstance();
}

void Layer_MakeScriptInstanceFor(const CLayer* layer)
{
    if (Layer_IsRunnable(&layer->beginScript) || Layer_IsRunnable(&layer->endScript)) Layer_EnsureScriptInstance();
}

void Layer_DropScriptInstance() { Layer_DropUnlistedInstance(&g_LayerScriptInstance); }

void Layer_SetForcedDrawDepth(bool force, int depth)
{
    g_LayerForceDrawDepth = force;
    // Clamped even when force is false: -20000 is stored as -16000.
    g_LayerForcedDrawDepth = static_cast<float>(std::clamp(depth, -16000, 16000));
}

float Layer_DrawDepthOf(const CLayer* layer)
{
    return g_LayerForceDrawDepth ? g_LayerForcedDrawDepth : static_cast<float>(layer->depth);
}

