#include "layers/layer_builtin_args.h"
#include "layers/layer_builtins.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "core/console.h"
#include "layers/layer_scripts.h"
#include "layers/layers.h"
#include "layers/room_layers.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"

namespace {

using layer_args::ArgLayer;
using layer_args::Count;

#define LB(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
#define UNUSED (void)self, (void)other

constexpr int kInstanceIdBase = 100000;

// A layer argument: a name when it is a string, else a layer id.
template <typename T>
T* ArgElement(CRoom* room, RValue* args, int i)
{
    CLayerElementBase* e = Layer_FindElementById(room, TWGI32(args, i));
    return e && e->kind == T::kKind ? static_cast<T*>(e) : nullptr;
}

void SetIntArray(RValue& result, const std::vector<int>& values)
{
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(static_cast<int>(values.size()))) return;
    for (size_t k = 0; k < values.size(); ++k) RValue_SetReal(&array->elements[k], values[k]);
}

bool IsCurrent(CRoom* room) { return room && room == g_RunRoom; }

// ---- layer management -------------------------------------------------------------------------------

LB(F_LayerGetId)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_id() - wrong number of arguments")) return;
    const char* name = TWGS(args, 0);
    if (CLayer* l = Layer_FindByName(Layer_GetTargetRoom(), name)) Builtin_SetReal(result, l->id);
}

LB(F_LayerGetIdAtDepth)
{
    UNUSED;
    if (argc != 1) {
        Builtin_SetReal(result, -1);
        Code_RuntimeError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    std::vector<int> ids;
    const int depth = TWGI32(args, 0);
    if (RoomLayers* s = Layer_StateIfAny(Layer_GetTargetRoom()))
        for (CLayer* l = s->first; l; l = l->next)
            if (l->depth == depth && !l->dynamic) ids.push_back(l->id);
    if (ids.empty()) ids.push_back(-1);
    SetIntArray(result, ids);
}

LB(F_LayerGetDepth)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_depth() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_get_depth() - layer not found in current room\n");
        return;
    }
    Builtin_SetReal(result, l->depth);
}

LB(F_LayerCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (argc < 1) {
        Code_RuntimeError("layer_create() - must have at least 1 argument");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* l = Layer_Create(nullptr, TWGI32(args, 0), nullptr);
    if (argc > 1) {
        Layer_Rename(l, TWGS(args, 1));
    } else {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%x", "_layer", static_cast<unsigned>(l->id));
        Layer_Rename(l, name);
    }
    Layer_LinkByDepth(room, l);
    Builtin_SetReal(result, l->id);
}

LB(F_LayerDestroy)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_destroy() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = ArgLayer(room, args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_destroy() - layer not found in current room\n");
        return;
    }
    Layer_Destroy(room, l->id);
}

LB(F_LayerExists)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 1, "layer_exists() - wrong number of arguments")) return;
    Builtin_SetReal(result, ArgLayer(Layer_GetTargetRoom(), args, 0) ? 1 : 0);
}

LB(F_LayerGetName)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    if (CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0)) Builtin_SetString(result, l->name ? l->name : "");
}

LB(F_LayerGetAll)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (argc != 0) {
        Code_RuntimeError("layer_get_all() - doesn't take any arguments");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    std::vector<int> ids;
    if (RoomLayers* s = Layer_StateIfAny(room))
        for (CLayer* l = s->first; l; l = l->next)
            if (!l->dynamic) ids.push_back(l->id);
    SetIntArray(result, ids);
}

LB(F_LayerDepth)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = ArgLayer(room, args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_depth() - can't find specified layer\n");
        return;
    }
    const int depth = TWGI32(args, 1);
    if (depth == l->depth) return;
    Layer_SetDepth(room, l, depth, false);
    for (CLayerElementBase* e = l->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) {
            inst->depth = static_cast<float>(depth);
            StepList_Append(g_StepLists.depthChanged, inst);
        }
    }
}

// ---- layer properties -------------------------------------------------------------------------------

#define LAYER_SETTER(fn, name, stmt)                                                  \
    LB(fn)                                                                            \
    {                                                                                 \
        UNUSED;                                                                       \
        Builtin_SetReal(result, -1);                                                  \
        if (!Count(argc, 2, name "() - wrong number of arguments")) return;           \
        if (CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0)) { stmt; }           \
    }
#define LAYER_GETTER(fn, name, def, expr)                                             \
    LB(fn)                                                                            \
    {                                                                                 \
        UNUSED;                                                                       \
        Builtin_SetReal(result, def);                                                 \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;           \
        if (CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0)) Builtin_SetReal(result, expr); \
    }

LAYER_SETTER(F_LayerX, "layer_x", l->x = TWGF(args, 1))
LAYER_SETTER(F_LayerY, "layer_y", l->y = TWGF(args, 1))
LAYER_SETTER(F_LayerHSpeed, "layer_hspeed", l->hspeed = TWGF(args, 1))
LAYER_SETTER(F_LayerVSpeed, "layer_vspeed", l->vspeed = TWGF(args, 1))
LAYER_GETTER(F_LayerGetX, "layer_get_x", 0, l->x)
LAYER_GETTER(F_LayerGetY, "layer_get_y", 0, l->y)
LAYER_GETTER(F_LayerGetHSpeed, "layer_get_hspeed", 0, l->hspeed)
LAYER_GETTER(F_LayerGetVSpeed, "layer_get_vspeed", 0, l->vspeed)
LAYER_SETTER(F_LayerShader, "layer_shader", l->shader = TWGI32(args, 1))
LAYER_GETTER(F_LayerGetShader, "layer_get_shader", -1, l->shader)
LAYER_SETTER(F_LayerScriptBegin, "layer_script_begin", l->SetBeginScript(&args[1]); Layer_MakeScriptInstanceFor(l))
LAYER_SETTER(F_LayerScriptEnd, "layer_script_end", l->SetEndScript(&args[1]); Layer_MakeScriptInstanceFor(l))

LB(F_LayerGetScriptBegin)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_script_begin() - wrong number of arguments")) return;
    if (CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0)) Builtin_SetCopy(result, &l->beginScript);
}

LB(F_LayerGetScriptEnd)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_script_end() - wrong number of arguments")) return;
    if (CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0)) Builtin_SetCopy(result, &l->endScript);
}

LB(F_LayerSetVisible)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_set_visible() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    l->visible = TWGB(args, 1);
}

LB(F_LayerGetVisible)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 1, "layer_get_visible() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_get_visible() - could not find specified layer in current room\n");
        return;
    }
    Builtin_SetReal(result, l->visible ? 1 : 0);
}

// ---- target room and forced depth ------------------------------------------------------------------

LB(F_LayerSetTargetRoom)
{
    UNUSED;
    (void)result;
    if (argc > 0) g_LayerTargetRoom = TWGI32(args, 0);
}

LB(F_LayerGetTargetRoom)
{
    UNUSED, (void)argc, (void)args;
    Builtin_SetReal(result, g_LayerTargetRoom);
}

LB(F_LayerResetTargetRoom)
{
    UNUSED, (void)argc, (void)args, (void)result;
    g_LayerTargetRoom = -1;
}

LB(F_LayerForceDrawDepth)
{
    UNUSED;
    (void)result;
    if (!Count(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    Layer_SetForcedDrawDepth(TWGB(args, 0), TWGI32(args, 1));
}

LB(F_LayerIsDrawDepthForced)
{
    UNUSED, (void)argc, (void)args;
    Builtin_SetReal(result, g_LayerForceDrawDepth ? 1 : 0);
}

LB(F_LayerGetForcedDepth)
{
    UNUSED, (void)argc, (void)args;
    Builtin_SetReal(result, g_LayerForcedDrawDepth);
}

// ---- elements and instances -------------------------------------------------------------------------

LB(F_LayerGetAllElements)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    std::vector<int> ids;
    for (CLayerElementBase* e = l->first; e; e = e->next) ids.push_back(e->id);
    SetIntArray(result, ids);
}

// The element argument of the two element queries; null after logging what failed.
CLayerElementBase* QueriedElement(int argc, RValue* args, const char* name)
{
    if (!Count(argc, 1, (std::string(name) + "() - takes a single parameter").c_str())) return nullptr;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        g_ErrorConsole->Output("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElementBase* e = Layer_FindElementById(room, TWGI32(args, 0));
    if (!e) g_ErrorConsole->Output("%s() - can't find specified element\n", name);
    return e;
}

LB(F_LayerGetElementLayer)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    CLayerElementBase* e = QueriedElement(argc, args, "layer_get_element_layer");
    if (!e) return;
    if (!e->layer) {
        g_ErrorConsole->Output("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    Builtin_SetReal(result, e->layer->id);
}

LB(F_LayerGetElementType)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (CLayerElementBase* e = QueriedElement(argc, args, "layer_get_element_type")) Builtin_SetReal(result, e->kind);
}

LB(F_LayerElementMove)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        g_ErrorConsole->Output("layer_element_move() - room is invalid\n");
        return;
    }
    CLayerElementBase* e = Layer_FindElementById(room, TWGI32(args, 0));
    if (!e) {
        g_ErrorConsole->Output("layer_element_move() - can't find specified element\n");
        return;
    }
    CLayer* target = Layer_FindById(room, TWGI32(args, 1));
    if (!target) {
        g_ErrorConsole->Output("layer_element_move() - can't find target layer\n");
        return;
    }
    if (e->layer == target) return;
    Layer_UnlinkElement(e);
    CInstance* inst = nullptr;
    if (e->kind == LAYER_ELEMENT_INSTANCE && (inst = static_cast<CLayerInstanceElement*>(e)->instance)) {
        inst->layerId = target->id;
        inst->instFlags |= INSTANCE_ON_LAYER;
    }
    Layer_LinkElement(room, target, e, false);
    if (inst) Layer_RelinkInstanceElement(room, inst);
}

LB(F_LayerAddInstance)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_add_instance() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = ArgLayer(room, args, 0);
    if (!l) {
        Code_RuntimeError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int id = TWGI32(args, 1);
    if (IsCurrent(room)) {
        CInstance* inst = Instance_Find(id);
        if (!inst) {
            Code_RuntimeError("layer_add_instance() - could not find specified instance");
            return;
        }
        Layer_RemoveInstance(room, inst);
        Layer_AddInstanceToLayer(room, l, inst);
        return;
    }
    // Another room holds only ids: its element for the instance moves to the given layer.
    RoomLayers* s = Layer_State(room);
    auto it = s->instanceMap.find(id);
    if (it != s->instanceMap.end()) {
        CLayerInstanceElement* old = it->second;
        CLayer* at = nullptr;
        if (Layer_FindElementById(room, old->id, &at) == old && at == old->layer && at) {
            const int oldLayerId = at->id;
            Layer_DestroyElement(room, old->id, false, false);
            CLayer* again = Layer_FindById(room, oldLayerId);
            if (again && again->dynamic && again->count == 0 && again != l) Layer_Destroy(room, oldLayerId);
        } else {
            g_ErrorConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", id,
                                   old->layer ? old->layer->id : -1);
        }
    }
    auto* e = Layer_Take<CLayerInstanceElement>();
    e->instanceId = id;
    e->id = Layer_NextElementId();
    Layer_LinkElement(room, l, e, false);
}

bool InheritsFrom(const CObject* obj, int objectIndex)
{
    for (const CObject* p = obj; p; p = p->parent) {
        if (p->index == objectIndex) return true;
        if (p->parent == obj) break;
    }
    return false;
}

LB(F_LayerHasInstance)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_has_instance() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int value = TWGI32(args, 1);
    if (value >= kInstanceIdBase) {
        CInstance* inst = Instance_Find(value);
        if (!inst) {
            g_ErrorConsole->Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        if ((inst->instFlags & INSTANCE_ON_LAYER) && inst->layerId == l->id) Builtin_SetReal(result, 1);
        return;
    }
    for (CLayerElementBase* e = l->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst && inst->object && InheritsFrom(inst->object, value)) {
            Builtin_SetReal(result, 1);
            return;
        }
    }
}

LB(F_LayerInstanceGetInstance)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_instance_get_instance() - wrong number of arguments")) return;
    Builtin_SetReal(result, -4);
    if (auto* e = ArgElement<CLayerInstanceElement>(Layer_GetTargetRoom(), args, 0)) Builtin_SetReal(result, e->instanceId);
}

LB(F_LayerDestroyInstances)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = ArgLayer(room, args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Destroy events run script: the ids are taken first and each element is found again.
    std::vector<int> ids;
    for (CLayerElementBase* e = l->first; e; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE) ids.push_back(e->id);
    for (int id : ids) Layer_DestroyElement(room, id, false, true);
}

LB(F_InstanceActivateLayer)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 1, "instance_activate_layer() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l) return;
    std::vector<CInstance*> waking;
    for (CLayerElementBase* e = l->last; e; e = e->prev) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (!(inst->instFlags & INSTANCE_DEACTIVATED)) break;
        waking.push_back(inst);
    }
    for (CInstance* inst : waking) {
        inst->Activate();
        StepList_Append(g_StepLists.activationChanged, inst);
    }
}

LB(F_InstanceDeactivateLayer)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 1, "instance_deactivate_layer() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l) return;
    std::vector<CInstance*> sleeping;
    for (CLayerElementBase* e = l->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (inst->instFlags & INSTANCE_DEACTIVATED) break;
        sleeping.push_back(inst);
    }
    for (CInstance* inst : sleeping) {
        inst->Deactivate();
        StepList_Append(g_StepLists.activationChanged, inst);
    }
}

// ---- background elements ----------------------------------------------------------------------------

CLayerBackgroundData* ArgBackground(RValue* args)
{
    auto* e = ArgElement<CLayerBackgroundElement>(Layer_GetTargetRoom(), args, 0);
    return e ? e->data : nullptr;
}

LB(F_LayerBackgroundCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_background_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = ArgLayer(room, args, 0);
    if (!l) {
        Code_RuntimeError("layer_background_create() - could not find specified layer in current room");
        return;
    }
    auto* e = Layer_Take<CLayerBackgroundElement>();
    e->data = new CLayerBackgroundData;
    e->data->sprite = TWGI32(args, 1);
    e->id = Layer_NextElementId();
    Layer_LinkElement(room, l, e, false);
    if (IsCurrent(room)) e->runtimeBuilt = 1;
    Builtin_SetReal(result, e->id);
}

// Removing the element whatever its kind, and an emptied dynamic layer with it.
#define ELEMENT_DESTROYER(fn, name)                                              \
    LB(fn)                                                                       \
    {                                                                            \
        UNUSED;                                                                  \
        Builtin_SetReal(result, -1);                                             \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;      \
        Layer_DestroyElement(Layer_GetTargetRoom(), TWGI32(args, 0), true, false); \
    }
ELEMENT_DESTROYER(F_LayerBackgroundDestroy, "layer_background_destroy")
ELEMENT_DESTROYER(F_LayerSpriteDestroy, "layer_sprite_destroy")
ELEMENT_DESTROYER(F_LayerTileDestroy, "layer_tile_destroy")

// 1 when the first element of the layer with that id has the kind.
double ExistsIn(RValue* args, int32_t kind)
{
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    CLayerElementBase* e = Layer_FindElementInLayer(l, TWGI32(args, 1));
    return e && e->kind == kind ? 1 : 0;
}

LB(F_LayerBackgroundExists)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 2, "layer_background_exists() - wrong number of arguments")) return;
    Builtin_SetReal(result, ExistsIn(args, LAYER_ELEMENT_BACKGROUND));
}

LB(F_LayerBackgroundGetId)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_background_get_id() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    if (!l || !l->name) return;
    CLayerElementBase* e = Layer_FindElementByName(l, l->name);
    if (e && e->kind == LAYER_ELEMENT_BACKGROUND) Builtin_SetReal(result, e->id);
}

int SpriteFrameCount(int sprite)
{
    CSprite* s = Sprite_Get(sprite);
    return s ? s->frameCount : 0;
}

#define BACKGROUND_SETTER(fn, name, stmt)                                          \
    LB(fn)                                                                         \
    {                                                                              \
        UNUSED;                                                                    \
        Builtin_SetReal(result, -1);                                               \
        if (!Count(argc, 2, name "() - wrong number of arguments")) return;        \
        if (CLayerBackgroundData* d = ArgBackground(args)) { stmt; }               \
    }
#define BACKGROUND_GETTER(fn, name, def, expr)                                     \
    LB(fn)                                                                         \
    {                                                                              \
        UNUSED;                                                                    \
        Builtin_SetReal(result, -1);                                               \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;        \
        Builtin_SetReal(result, def);                                              \
        if (CLayerBackgroundData* d = ArgBackground(args)) Builtin_SetReal(result, expr); \
    }

BACKGROUND_SETTER(F_LayerBackgroundVisible, "layer_background_visible", d->visible = TWGB(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundHTiled, "layer_background_htiled", d->htiled = TWGB(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundVTiled, "layer_background_vtiled", d->vtiled = TWGB(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundStretch, "layer_background_stretch", d->stretch = TWGB(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundXScale, "layer_background_xscale", d->xscale = TWGF(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundYScale, "layer_background_yscale", d->yscale = TWGF(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundBlend, "layer_background_blend", d->blend = static_cast<uint32_t>(TWGI32(args, 1)))
BACKGROUND_SETTER(F_LayerBackgroundAlpha, "layer_background_alpha", d->alpha = TWGF(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundSpeed, "layer_background_speed", d->speed = TWGF(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundSprite, "layer_background_sprite", d->sprite = TWGI32(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundIndex, "layer_background_index", {
    double v = std::trunc(TWGR(args, 1));
    const int n = SpriteFrameCount(d->sprite);
    if (n > 0) v = std::fmod(std::fmod(v, n) + n, n);
    d->frame = static_cast<float>(v);
})
BACKGROUND_GETTER(F_LayerBackgroundGetVisible, "layer_background_get_visible", 1, d->visible ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetSprite, "layer_background_get_sprite", -1, d->sprite)
BACKGROUND_GETTER(F_LayerBackgroundGetHTiled, "layer_background_get_htiled", 0, d->htiled)
BACKGROUND_GETTER(F_LayerBackgroundGetVTiled, "layer_background_get_vtiled", 0, d->vtiled)
BACKGROUND_GETTER(F_LayerBackgroundGetXScale, "layer_background_get_xscale", 1, d->xscale)
BACKGROUND_GETTER(F_LayerBackgroundGetYScale, "layer_background_get_yscale", 1, d->yscale)
BACKGROUND_GETTER(F_LayerBackgroundGetStretch, "layer_background_get_stretch", 0, d->stretch)
BACKGROUND_GETTER(F_LayerBackgroundGetBlend, "layer_background_get_blend", 0, static_cast<int32_t>(d->blend))
BACKGROUND_GETTER(F_LayerBackgroundGetAlpha, "layer_background_get_alpha", 0, d->alpha)
BACKGROUND_GETTER(F_LayerBackgroundGetIndex, "layer_background_get_index", -1, d->frame)
BACKGROUND_GETTER(F_LayerBackgroundGetSpeed, "layer_background_get_speed", 0, d->speed)

// ---- sprite elements ------------------------------------------------------------------------------------

LB(F_LayerSpriteCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 4, "layer_sprite_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = ArgLayer(room, args, 0);
    if (!l) {
        Code_RuntimeError("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    auto* e = Layer_Take<CLayerSpriteElement>();
    e->x = TWGF(args, 1);
    e->y = TWGF(args, 2);
    e->sprite = TWGI32(args, 3);
    Builtin_SetReal(result, Layer_AddElement(room, l, e, IsCurrent(room)));
}

LB(F_LayerSpriteExists)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 2, "layer_sprite_exists() - wrong number of arguments")) return;
    Builtin_SetReal(result, ExistsIn(args, LAYER_ELEMENT_SPRITE));
}

LB(F_LayerSpriteGetId)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_sprite_get_id() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(Layer_GetTargetRoom(), args, 0);
    CLayerElementBase* e = Layer_FindElementByName(l, TWGS(args, 1));
    if (e && e->kind == LAYER_ELEMENT_SPRITE) Builtin_SetReal(result, e->id);
}

// Setters and getters of one element kind: the exact count (else its message and -1), then
// the element of that kind (else nothing, or the getter's default).
#define ELEMENT_SETTER(T, fn, name, n, stmt)                                                   \
    LB(fn)                                                                                    \
    {                                                                                         \
        UNUSED;                                                                               \
        Builtin_SetReal(result, -1);                                                          \
        if (!Count(argc, n, name "() - wrong number of arguments")) return;                   \
        if (auto* e = ArgElement<T>(Layer_GetTargetRoom(), args, 0)) { stmt; }                \
    }
#define ELEMENT_GETTER(T, fn, name, def, expr)                                                 \
    LB(fn)                                                                                    \
    {                                                                                         \
        UNUSED;                                                                               \
        Builtin_SetReal(result, -1);                                                          \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;                   \
        Builtin_SetReal(result, def);                                                         \
        if (auto* e = ArgElement<T>(Layer_GetTargetRoom(), args, 0)) Builtin_SetReal(result, expr); \
    }
#define SPRITE_SETTER(fn, name, stmt) ELEMENT_SETTER(CLayerSpriteElement, fn, name, 2, stmt)
#define SPRITE_GETTER(fn, name, def, expr) ELEMENT_GETTER(CLayerSpriteElement, fn, name, def, expr)

SPRITE_SETTER(F_LayerSpriteChange, "layer_sprite_change", e->sprite = TWGI32(args, 1))
// Sprites whose frames are an embedded sequence keep the frame as given until the sequence
// player maps it onto their timeline.
SPRITE_SETTER(F_LayerSpriteIndex, "layer_sprite_index", e->frame = TWGF(args, 1))
SPRITE_SETTER(F_LayerSpriteSpeed, "layer_sprite_speed", e->speed = TWGF(args, 1))
SPRITE_SETTER(F_LayerSpriteXScale, "layer_sprite_xscale", e->xscale = TWGF(args, 1))
SPRITE_SETTER(F_LayerSpriteYScale, "layer_sprite_yscale", e->yscale = TWGF(args, 1))
SPRITE_SETTER(F_LayerSpriteAngle, "layer_sprite_angle", e->angle = TWGF(args, 1))
SPRITE_SETTER(F_LayerSpriteBlend, "layer_sprite_blend", e->blend = static_cast<uint32_t>(TWGI32(args, 1)))
SPRITE_SETTER(F_LayerSpriteAlpha, "layer_sprite_alpha", e->alpha = TWGF(args, 1))
SPRITE_SETTER(F_LayerSpriteX, "layer_sprite_x", e->x = TWGF(args, 1))
SPRITE_SETTER(F_LayerSpriteY, "layer_sprite_y", e->y = TWGF(args, 1))
SPRITE_GETTER(F_LayerSpriteGetSprite, "layer_sprite_get_sprite", -1, e->sprite)
SPRITE_GETTER(F_LayerSpriteGetIndex, "layer_sprite_get_index", -1, e->frame)
SPRITE_GETTER(F_LayerSpriteGetSpeed, "layer_sprite_get_speed", 0, e->speed)
SPRITE_GETTER(F_LayerSpriteGetXScale, "layer_sprite_get_xscale", 1, e->xscale)
SPRITE_GETTER(F_LayerSpriteGetYScale, "layer_sprite_get_yscale", 1, e->yscale)
SPRITE_GETTER(F_LayerSpriteGetAngle, "layer_sprite_get_angle", 0, e->angle)
SPRITE_GETTER(F_LayerSpriteGetBlend, "layer_sprite_get_blend", 0, static_cast<double>(e->blend))
SPRITE_GETTER(F_LayerSpriteGetAlpha, "layer_sprite_get_alpha", 0, e->alpha)
SPRITE_GETTER(F_LayerSpriteGetX, "layer_sprite_get_x", 0, e->x)
SPRITE_GETTER(F_LayerSpriteGetY, "layer_sprite_get_y", 0, e->y)

// ---- tile elements ----------------------------------------------------------------------------------------

LB(F_LayerTileCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 8, "layer_tile_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = ArgLayer(room, args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    auto* e = Layer_Take<CLayerTileElement>();
    e->visible = 1;
    e->x = TWGF(args, 1);
    e->y = TWGF(args, 2);
    e->sprite = TWGI32(args, 3);
    e->left = TWGI32(args, 4);
    e->top = TWGI32(args, 5);
    e->width = TWGI32(args, 6);
    e->height = TWGI32(args, 7);
    Builtin_SetReal(result, Layer_AddElement(room, l, e, IsCurrent(room)));
}

LB(F_LayerTileExists)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (argc != 1 && argc != 2) {
        Code_RuntimeError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    if (argc == 1) {
        Builtin_SetReal(result, Layer_FindElementById(Layer_GetTargetRoom(), TWGI32(args, 0)) ? 1 : 0);
        return;
    }
    Builtin_SetReal(result, ExistsIn(args, LAYER_ELEMENT_TILE));
}

#define TILE_SETTER(fn, name, n, stmt) ELEMENT_SETTER(CLayerTileElement, fn, name, n, stmt)
#define TILE_GETTER(fn, name, def, expr) ELEMENT_GETTER(CLayerTileElement, fn, name, def, expr)

TILE_SETTER(F_LayerTileChange, "\"layer_tile_change\"", 2, e->sprite = TWGI32(args, 1))
TILE_SETTER(F_LayerTileVisible, "\"layer_tile_visible\"", 2, e->visible = TWGF(args, 1) != 0.0f ? 1 : 0)
TILE_SETTER(F_LayerTileX, "\"layer_tile_x\"", 2, e->x = TWGF(args, 1))
TILE_SETTER(F_LayerTileY, "\"layer_tile_y\"", 2, e->y = TWGF(args, 1))
TILE_SETTER(F_LayerTileXScale, "\"layer_tile_xscale\"", 2, e->xscale = TWGF(args, 1))
TILE_SETTER(F_LayerTileYScale, "\"layer_tile_yscale\"", 2, e->yscale = TWGF(args, 1))
TILE_SETTER(F_LayerTileBlend, "\"layer_tile_blend\"", 2, e->blend = static_cast<uint32_t>(TWGI64(args, 1)))
TILE_SETTER(F_LayerTileAlpha, "\"layer_tile_alpha\"", 2, e->alpha = TWGF(args, 1))
TILE_SETTER(F_LayerTileRegion, "layer_tile_region", 5, {
    e->left = TWGI32(args, 1);
    e->top = TWGI32(args, 2);
    e->width = TWGI32(args, 3);
    e->height = TWGI32(args, 4);
})
TILE_GETTER(F_LayerTileGetSprite, "\"layer_tile_get_sprite\"", -1, e->sprite)
TILE_GETTER(F_LayerTileGetVisible, "\"layer_tile_get_visible\"", -1, e->visible ? 1 : 0)
TILE_GETTER(F_LayerTileGetX, "\"layer_tile_get_x\"", 0, e->x)
TILE_GETTER(F_LayerTileGetY, "\"layer_tile_get_y\"", 0, e->y)
TILE_GETTER(F_LayerTileGetXScale, "\"layer_tile_get_xscale\"", 1, e->xscale)
TILE_GETTER(F_LayerTileGetYScale, "\"layer_tile_get_yscale\"", 1, e->yscale)
TILE_GETTER(F_LayerTileGetBlend, "\"layer_tile_get_blend\"", 0, static_cast<double>(e->blend))
TILE_GETTER(F_LayerTileGetAlpha, "\"layer_tile_get_alpha\"", 0, e->alpha)

LB(F_LayerTileGetRegion)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_tile_get_region() - wrong number of arguments")) return;
    if (auto* e = ArgElement<CLayerTileElement>(Layer_GetTargetRoom(), args, 0))
        SetIntArray(result, {e->left, e->top, e->width, e->height});
}

}  // namespace

// The general layer functions, then the background and sprite families, the tilemap and tile
// functions (layer_tilemap_builtins.cpp), the tile elements and last the three that come
// after them.
static const BuiltinEntry kLayerHead[] = {
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_hspeed", F_LayerHSpeed, 2},
    {"layer_vspeed", F_LayerVSpeed, 2},
    {"layer_get_hspeed", F_LayerGetHSpeed, 1},
    {"layer_get_vspeed", F_LayerGetVSpeed, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_background_create", F_LayerBackgroundCreate, 2},
    {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
    {"layer_background_exists", F_LayerBackgroundExists, 2},
    {"layer_background_get_id", F_LayerBackgroundGetId, 1},
    {"layer_background_visible", F_LayerBackgroundVisible, 2},
    {"layer_background_htiled", F_LayerBackgroundHTiled, 2},
    {"layer_background_vtiled", F_LayerBackgroundVTiled, 2},
    {"layer_background_stretch", F_LayerBackgroundStretch, 2},
    {"layer_background_xscale", F_LayerBackgroundXScale, 2},
    {"layer_background_yscale", F_LayerBackgroundYScale, 2},
    {"layer_background_blend", F_LayerBackgroundBlend, 2},
    {"layer_background_alpha", F_LayerBackgroundAlpha, 2},
    {"layer_background_index", F_LayerBackgroundIndex, 2},
    {"layer_background_speed", F_LayerBackgroundSpeed, 2},
    {"layer_background_sprite", F_LayerBackgroundSprite, 2},
    {"layer_background_change", F_LayerBackgroundSprite, 2},
    {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1},
    {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1},
    {"layer_background_get_htiled", F_LayerBackgroundGetHTiled, 1},
    {"layer_background_get_vtiled", F_LayerBackgroundGetVTiled, 1},
    {"layer_background_get_xscale", F_LayerBackgroundGetXScale, 1},
    {"layer_background_get_yscale", F_LayerBackgroundGetYScale, 1},
    {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1},
    {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1},
    {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1},
    {"layer_background_get_index", F_LayerBackgroundGetIndex, 1},
    {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1},
    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
    {"layer_sprite_change", F_LayerSpriteChange, 2},
    {"layer_sprite_index", F_LayerSpriteIndex, 2},
    {"layer_sprite_speed", F_LayerSpriteSpeed, 2},
    {"layer_sprite_xscale", F_LayerSpriteXScale, 2},
    {"layer_sprite_yscale", F_LayerSpriteYScale, 2},
    {"layer_sprite_angle", F_LayerSpriteAngle, 2},
    {"layer_sprite_blend", F_LayerSpriteBlend, 2},
    {"layer_sprite_alpha", F_LayerSpriteAlpha, 2},
    {"layer_sprite_x", F_LayerSpriteX, 2},
    {"layer_sprite_y", F_LayerSpriteY, 2},
    {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1},
    {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1},
    {"layer_sprite_get_xscale", F_LayerSpriteGetXScale, 1},
    {"layer_sprite_get_yscale", F_LayerSpriteGetYScale, 1},
    {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1},
    {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1},
    {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1},
    {"layer_sprite_get_x", F_LayerSpriteGetX, 1},
    {"layer_sprite_get_y", F_LayerSpriteGetY, 1},
};

static const BuiltinEntry kLayerTail[] = {
    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", F_LayerTileDestroy, 1},
    {"layer_tile_exists", F_LayerTileExists, -1},
    {"layer_tile_change", F_LayerTileChange, 2},
    {"layer_tile_visible", F_LayerTileVisible, 2},
    {"layer_tile_x", F_LayerTileX, 2},
    {"layer_tile_y", F_LayerTileY, 2},
    {"layer_tile_xscale", F_LayerTileXScale, 2},
    {"layer_tile_yscale", F_LayerTileYScale, 2},
    {"layer_tile_blend", F_LayerTileBlend, 2},
    {"layer_tile_alpha", F_LayerTileAlpha, 2},
    {"layer_tile_region", F_LayerTileRegion, 5},
    {"layer_tile_get_sprite", F_LayerTileGetSprite, 1},
    {"layer_tile_get_visible", F_LayerTileGetVisible, 1},
    {"layer_tile_get_x", F_LayerTileGetX, 1},
    {"layer_tile_get_y", F_LayerTileGetY, 1},
    {"layer_tile_get_xscale", F_LayerTileGetXScale, 1},
    {"layer_tile_get_yscale", F_LayerTileGetYScale, 1},
    {"layer_tile_get_blend", F_LayerTileGetBlend, 1},
    {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
};

std::vector<BuiltinEntry> Layer_BuiltinTable()
{
    std::vector<BuiltinEntry> all(std::begin(kLayerHead), std::end(kLayerHead));
    const std::vector<BuiltinEntry> maps = Tilemap_BuiltinTable();
    all.insert(all.end(), maps.begin(), maps.end());
    all.insert(all.end(), std::begin(kLayerTail), std::end(kLayerTail));
    return all;
}

void Layer_RegisterFunctions()
{
    for (const BuiltinEntry& e : Layer_BuiltinTable()) Code_Function_Add(e.name, e.callback, e.argc, 1);
}
