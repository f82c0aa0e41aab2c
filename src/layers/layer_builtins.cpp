/*
 * Implements the script functions for layers, their elements and the instances those hold, and
 * registers them by name. Lookups go to the target room, which g_LayerTargetRoom selects and which
 * stays selected between calls. Reading an argument may run game code, so callbacks that hold a
 * LayerArg or PropertyHolder look the record up again once the remaining arguments are read.
 * Simple numeric properties are generated from one macro list that yields an enum, a table and two
 * callback templates. Layer_BuiltinTable joins the rows and Layer_RegisterFunctions adds those
 * with a callback, so sequence callbacks must be provided before it runs.
 */
#include "layers/layer_builtin_args.h"
#include "layers/layer_builtins.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "assets/sprite_playback_hooks.h"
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
using layer_args::LayerArg;
using layer_args::ReadLayerArg;

// Gives the callbacks the one signature that the registration rows expect, so the bodies can rely
// on the names result, argc and args.
#define LB(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// Left as a comma expression without a semicolon, so a callback can extend it, as in UNUSED,
// (void)argc.
#define UNUSED (void)self, (void)other

// Splits the second argument of layer_has_instance into two meanings: 100003 is taken as an
// instance id, while 12 is taken as an object index.
constexpr int kInstanceIdBase = 100000;

// The element of kind T with that id in the target room, or null.
template <typename T>
T* ElementById(int id)
{
    // The kind is compared before the cast, so the id of an element of another kind counts as not
    // found and a tile id cannot be written to as a sprite.
    CLayerElementBase* e = Layer_FindElementById(Layer_GetTargetRoom(), id);
    return e && e->kind == T::kKind ? static_cast<T*>(e) : nullptr;
}

template <typename T>
T* ArgElement(RValue* args, int i)
{
    // The id is fully read before ElementById asks for the target room. This suits callbacks where
    // no argument follows the id; with more to read, the pointer could go stale, and they keep the
    // id instead.
    return ElementById<T>(TWGI32(args, i));
}

void SetIntArray(RValue& result, const std::vector<int>& values)
{
    // The array is made directly in the result, in place of the number the caller put there. Its
    // elements are stored as reals, and an empty list leaves an array with no elements.
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(static_cast<int>(values.size()))) return;
    for (size_t k = 0; k < values.size(); ++k) RValue_SetReal(&array->elements[k], values[k]);
}

// Tells the running room, which works with live instances, from a room that is only being edited
// as data. A null room does not count as current.
bool IsCurrent(CRoom* room) { return room && room == g_RunRoom; }

// ---- layer management -------------------------------------------------------------------------------

LB(F_LayerGetId)
{
    UNUSED;
    // The failure answer goes in first, so the early returns below can simply leave. Many
    // callbacks here do the same, each with its own default.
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
    // Gathers the ids in list order, leaving dynamic layers out: if layers 3 and 7 both sit at
    // depth 100, the answer is an array of 3 and 7.
    std::vector<int> ids;
    const int depth = TWGI32(args, 0);
    if (RoomLayers* s = Layer_StateIfAny(Layer_GetTargetRoom()))
        for (CLayer* l = s->first; l; l = l->next)
            if (l->depth == depth && !l->dynamic) ids.push_back(l->id);
    // No match still gives an array, holding the single entry -1, so script can index the result
    // without first asking for its type. The plain number -1 is kept for a wrong argument count.
    if (ids.empty()) ids.push_back(-1);
    SetIntArray(result, ids);
}

LB(F_LayerGetDepth)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_depth() - wrong number of arguments")) return;
    // Nothing is read after the layer, so a single lookup is enough here. Functions with further
    // arguments keep a LayerArg and call Find again.
    CLayer* l = ArgLayer(args, 0);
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
    // Tested early so that without a room the arguments are not read at all. The pointer is not
    // kept, because reading them may change the target room; it is fetched anew below.
    if (!Layer_GetTargetRoom()) return;
    // Both read before the layer is made: their readers may run game code.
    const int depth = TWGI32(args, 0);
    std::string given;
    const bool named = argc > 1;
    if (named) {
        const char* name = TWGS(args, 1);
        given = name ? name : "";
    }
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // The layer starts with neither room nor name. It gets its name next and is linked last, so it
    // is complete by the time it appears in the room's list.
    CLayer* l = Layer_Create(nullptr, depth, nullptr);
    if (named) {
        Layer_Rename(l, given.c_str());
    } else {
        char name[32];
        // An unnamed layer is called after its own id in hexadecimal: id 26 becomes "_layer_1a".
        // The id exists only after Layer_Create, which is why the name cannot be passed to it.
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
    const LayerArg which = ReadLayerArg(args, 0);
    CLayer* l = which.Find();
    if (!l) {
        g_ErrorConsole->Output("layer_destroy() - layer not found in current room\n");
        return;
    }
    // Room gives the room in which Find located the layer, so the lookup and the removal act on
    // the same room.
    Layer_Destroy(which.Room(), l->id);
}

LB(F_LayerExists)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 1, "layer_exists() - wrong number of arguments")) return;
    Builtin_SetReal(result, ArgLayer(args, 0) ? 1 : 0);
}

LB(F_LayerGetName)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    // A layer that exists but has no name answers an empty string, which script can tell from the
    // -1 for a missing layer.
    if (CLayer* l = ArgLayer(args, 0)) Builtin_SetString(result, l->name ? l->name : "");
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
    // No room answers -1, while a room that has no layers answers an empty array.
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
    // This stays the result even when the depth is changed; the function reports failure through
    // the console only.
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_depth() - wrong number of parameters")) return;
    const LayerArg which = ReadLayerArg(args, 0);
    // This first lookup settles which layer and room are meant, and reports a missing layer before
    // the depth is read.
    if (!which.Find()) {
        g_ErrorConsole->Output("layer_depth() - can't find specified layer\n");
        return;
    }
    const int depth = TWGI32(args, 1);
    // Gives the same layer or null, never one that has since taken over its name or id. If reading
    // the depth destroyed the layer, the function ends quietly.
    CLayer* l = which.Find();
    CRoom* room = which.Room();
    // An unchanged depth leaves here, so neither the layer order nor the depthChanged list is
    // touched.
    if (!l || depth == l->depth) return;
    Layer_SetDepth(room, l, depth, false);
    for (CLayerElementBase* e = l->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        // The instances carry their own copy of the depth, so each one on the layer is updated and
        // queued on depthChanged. An element without a live instance is passed over.
        if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) {
            inst->depth = static_cast<float>(depth);
            StepList_Append(g_StepLists.depthChanged, inst);
        }
    }
}

// ---- layer properties ------------------------------------------------------------------------------
// The numeric ones are rows of the element property table below.

// The script setters: the count, the layer, the value kept and the layer's script instance.
void SetLayerScript(RValue& result, int argc, RValue* args, const char* name, void (CLayer::*set)(const RValue*))
{
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, (std::string(name) + "() - wrong number of arguments").c_str())) return;
    // The script value goes to the setter unconverted, so no argument reader runs between the
    // lookup and the store and one lookup is enough.
    if (CLayer* l = ArgLayer(args, 0)) {
        (l->*set)(&args[1]);
        // Runs after the setter, so the layer already holds the script when its script instance is
        // asked for.
        Layer_MakeScriptInstanceFor(l);
    }
}

LB(F_LayerScriptBegin)
{
    UNUSED;
    SetLayerScript(result, argc, args, "layer_script_begin", &CLayer::SetBeginScript);
}

LB(F_LayerScriptEnd)
{
    UNUSED;
    SetLayerScript(result, argc, args, "layer_script_end", &CLayer::SetEndScript);
}

LB(F_LayerGetScriptBegin)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_script_begin() - wrong number of arguments")) return;
    if (CLayer* l = ArgLayer(args, 0)) Builtin_SetCopy(result, &l->beginScript);
}

LB(F_LayerGetScriptEnd)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_script_end() - wrong number of arguments")) return;
    if (CLayer* l = ArgLayer(args, 0)) Builtin_SetCopy(result, &l->endScript);
}

LB(F_LayerSetVisible)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_set_visible() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(args, 0);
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
    CLayer* l = ArgLayer(args, 0);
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
    // Stored as given, with no check that such a room exists. It stays in force for later calls
    // until it is set again or reset, and layer_get_target_room returns this same number.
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
    // Takes back what layer_set_target_room chose by storing -1 in place of a room index.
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
    // Answers the stored depth whether or not forcing is on; layer_is_draw_depth_forced tells
    // which of the two holds.
    Builtin_SetReal(result, g_LayerForcedDrawDepth);
}

// ---- elements and instances -------------------------------------------------------------------------

LB(F_LayerGetAllElements)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CLayer* l = ArgLayer(args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    // A layer without elements answers an empty array, while a missing layer leaves the -1 set
    // above. The ids cover elements of every kind.
    std::vector<int> ids;
    for (CLayerElementBase* e = Layer_FirstForWalk(l); e; e = e->next) ids.push_back(e->id);
    SetIntArray(result, ids);
}

// The element argument of the two element queries; null after logging what failed.
CLayerElementBase* QueriedElement(int argc, RValue* args, const char* name)
{
    if (!Count(argc, 1, (std::string(name) + "() - takes a single parameter").c_str())) return nullptr;
    // Read before the room is taken: the reader may run game code that frees its record.
    const int id = TWGI32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        g_ErrorConsole->Output("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElementBase* e = Layer_FindElementById(room, id);
    if (!e) g_ErrorConsole->Output("%s() - can't find specified element\n", name);
    return e;
}

LB(F_LayerGetElementLayer)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    CLayerElementBase* e = QueriedElement(argc, args, "layer_get_element_layer");
    if (!e) return;
    // The element was found, but its link to a layer may still be null, so this is checked before
    // the id is read through it.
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
    // Each value read before the room is taken: its reader may run game code that frees the
    // record of a target room that is not running.
    const int elementId = TWGI32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        g_ErrorConsole->Output("layer_element_move() - room is invalid\n");
        return;
    }
    // Only confirms that the element exists before the second argument is read. The pointer is
    // dropped on purpose, since that read may free the record.
    if (!Layer_FindElementById(room, elementId)) {
        g_ErrorConsole->Output("layer_element_move() - can't find specified element\n");
        return;
    }
    const int targetId = TWGI32(args, 1);
    // Room and element are both taken again after the read, and the layer is sought in this same
    // room, so the move stays within one room. An element that vanished meanwhile ends the call
    // without a message.
    room = Layer_GetTargetRoom();
    CLayerElementBase* e = Layer_FindElementById(room, elementId);
    if (!e) return;
    CLayer* target = Layer_FindById(room, targetId);
    if (!target) {
        g_ErrorConsole->Output("layer_element_move() - can't find target layer\n");
        return;
    }
    // Moving an element to the layer it is already on changes nothing, so its place in the element
    // list is kept.
    if (e->layer == target) return;
    // The element leaves its old layer before it joins the new one, because its list links can
    // serve only one layer at a time.
    Layer_UnlinkElement(e);
    CInstance* inst = nullptr;
    if (e->kind == LAYER_ELEMENT_INSTANCE && (inst = static_cast<CLayerInstanceElement*>(e)->instance)) {
        // The instance keeps its own note of the layer, which layer_has_instance trusts instead of
        // walking the elements. Leaving out either field would make that function answer for the
        // old layer or for none.
        inst->layerId = target->id;
        inst->instFlags |= INSTANCE_ON_LAYER;
    }
    Layer_LinkElement(room, target, e, false);
    // Runs last, when the element already hangs in its new layer, and only for an element that has
    // a live instance.
    if (inst) Layer_RelinkInstanceElement(room, inst);
}

LB(F_LayerAddInstance)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_add_instance() - wrong number of arguments")) return;
    const LayerArg which = ReadLayerArg(args, 0);
    if (!which.Find()) {
        Code_RuntimeError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int id = TWGI32(args, 1);
    CLayer* l = which.Find();
    CRoom* room = which.Room();
    if (!l) return;
    // In the running room the id must belong to a live instance. It is taken off its old layer
    // first, so it is not listed on two layers at once.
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
    // The map leads from an instance id to its element, which saves a walk over the layers. An
    // instance not yet on a layer has no entry and goes straight to the new element below.
    auto it = s->instanceMap.find(id);
    if (it != s->instanceMap.end()) {
        CLayerInstanceElement* old = it->second;
        CLayer* at = nullptr;
        // The map entry is believed only if a search by element id finds the same record, on the
        // layer the record itself names. Otherwise the mismatch is logged, the old element is left
        // alone and the new one is still added.
        if (Layer_FindElementById(room, old->id, &at) == old && at == old->layer && at) {
            // The id is saved because the layer is looked up again after the element is destroyed,
            // so a pointer taken before is not relied on.
            const int oldLayerId = at->id;
            Layer_DestroyElement(room, old->id, false, false);
            CLayer* again = Layer_FindById(room, oldLayerId);
            // A dynamic layer that has just lost its last element goes too, unless it is the
            // destination. If instance 100005 is alone on dynamic layer 12 and moves to layer 4,
            // layer 12 is destroyed; if it is added to 12 again, layer 12 stays.
            if (again && again->dynamic && again->count == 0 && again != l) Layer_Destroy(room, oldLayerId);
        } else {
            g_ErrorConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", id,
                                   old->layer ? old->layer->id : -1);
        }
    }
    // Only the instance id is recorded, since a room that is not running has no live instance to
    // point to.
    auto* e = Layer_Take<CLayerInstanceElement>();
    e->instanceId = id;
    e->id = Layer_NextElementId();
    Layer_LinkElement(room, l, e, false);
}

// The walk starts at the object itself, so an object counts as inheriting from itself. With object
// 5 under 2 and 2 under 0, asking for 2 succeeds on the second step. The break ends the walk when
// a parent link leads back to the starting object.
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
    // Also stays as the answer when the layer is found but does not hold the instance or object:
    // the function gives 1 for yes and -1 for the rest.
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_has_instance() - wrong number of arguments")) return;
    const LayerArg which = ReadLayerArg(args, 0);
    if (!which.Find()) {
        g_ErrorConsole->Output("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int value = TWGI32(args, 1);
    CLayer* l = which.Find();
    if (!l) return;
    if (value >= kInstanceIdBase) {
        CInstance* inst = Instance_Find(value);
        if (!inst) {
            g_ErrorConsole->Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // Compares the instance's own note of its layer, kept up to date by layer_element_move, so
        // no element walk is needed. The flag is tested too, since layerId alone does not show
        // that the instance is on a layer.
        if ((inst->instFlags & INSTANCE_ON_LAYER) && inst->layerId == l->id) Builtin_SetReal(result, 1);
        return;
    }
    // A value below the base is an object index, and one instance of that object or of a
    // descendant is enough for a yes. Elements without a live instance cannot match.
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
    // From here on a missing element, or one of another kind, answers -4; the -1 set before is
    // left for a wrong argument count.
    Builtin_SetReal(result, -4);
    // Reads the id stored in the element and not the instance pointer, so it also works in a room
    // that is not running.
    if (auto* e = ArgElement<CLayerInstanceElement>(args, 0)) Builtin_SetReal(result, e->instanceId);
}

LB(F_LayerDestroyInstances)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    const LayerArg which = ReadLayerArg(args, 0);
    CLayer* l = which.Find();
    if (!l) {
        g_ErrorConsole->Output("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Destroy events run script: the ids are taken first and each element is found again.
    std::vector<int> ids;
    for (CLayerElementBase* e = Layer_FirstForWalk(l); e; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE) ids.push_back(e->id);
    // The room is looked up afresh for each id, because a destroy event may have replaced its
    // record since the last round.
    for (int id : ids) Layer_DestroyElement(which.Room(), id, false, true);
}

LB(F_InstanceActivateLayer)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 1, "instance_activate_layer() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(args, 0);
    if (!l) return;
    std::vector<CInstance*> waking;
    // Relies on the element list keeping active instances in front of deactivated ones. The walk
    // starts at the end and stops at the first active one: with A and B active and C and D
    // deactivated, it gathers D and C and stops at B.
    for (CLayerElementBase* e = l->last; e; e = e->prev) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (!(inst->instFlags & INSTANCE_DEACTIVATED)) break;
        waking.push_back(inst);
    }
    // Woken only after the walk is over, so the walk does not depend on what Activate does to the
    // element list.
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
    CLayer* l = ArgLayer(args, 0);
    if (!l) return;
    std::vector<CInstance*> sleeping;
    // The mirror of instance_activate_layer: from the front, up to the first deactivated instance.
    // With A and B active before C and D, it gathers A and B and stops at C. Elements of other
    // kinds, or without an instance, are skipped and do not end the walk.
    for (CLayerElementBase* e = l->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (inst->instFlags & INSTANCE_DEACTIVATED) break;
        sleeping.push_back(inst);
    }
    // Put to sleep after the walk for the same reason as in activation, and each one is queued on
    // activationChanged.
    for (CInstance* inst : sleeping) {
        inst->Deactivate();
        StepList_Append(g_StepLists.activationChanged, inst);
    }
}

// ---- background elements ----------------------------------------------------------------------------

LB(F_LayerBackgroundCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_background_create() - wrong number of arguments")) return;
    const LayerArg which = ReadLayerArg(args, 0);
    if (!which.Find()) {
        Code_RuntimeError("layer_background_create() - could not find specified layer in current room");
        return;
    }
    // Read between the two lookups: the first gives the error for a missing layer, the second
    // catches a layer that this read destroyed.
    const int sprite = TWGI32(args, 1);
    CLayer* l = which.Find();
    CRoom* room = which.Room();
    if (!l) return;
    auto* e = Layer_Take<CLayerBackgroundElement>();
    // A background keeps its properties in a separate data record. The property functions for
    // backgrounds work on this record and not on the element, so they find nothing to write to
    // without it.
    e->data = new CLayerBackgroundData;
    e->data->sprite = sprite;
    // The id is given before the element is linked, so it can be found by id as soon as it is on
    // the layer.
    e->id = Layer_NextElementId();
    Layer_LinkElement(room, l, e, false);
    // The flag is set only for the running room; in another room the element keeps the value it
    // came with.
    if (IsCurrent(room)) e->runtimeBuilt = 1;
    Builtin_SetReal(result, e->id);
}

// Removing the element whatever its kind, and an emptied dynamic layer with it. The id is read
// before the room is taken, here and wherever an element is found by one: its reader may run
// game code that frees the record of a target room that is not running.
#define ELEMENT_DESTROYER(fn, name)                                              \
    LB(fn)                                                                       \
    {                                                                            \
        UNUSED;                                                                  \
        Builtin_SetReal(result, -1);                                             \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;      \
        const int id = TWGI32(args, 0);                                          \
        Layer_DestroyElement(Layer_GetTargetRoom(), id, true, false);            \
    }
ELEMENT_DESTROYER(F_LayerBackgroundDestroy, "layer_background_destroy")
ELEMENT_DESTROYER(F_LayerSpriteDestroy, "layer_sprite_destroy")
ELEMENT_DESTROYER(F_LayerTileDestroy, "layer_tile_destroy")

// 1 when the first element of the layer with that id has the kind.
double ExistsIn(RValue* args, int32_t kind)
{
    const LayerArg which = ReadLayerArg(args, 0);
    // Without the layer the answer is 0 and the element id is not read at all.
    if (!which.Find()) return 0;
    const int id = TWGI32(args, 1);
    CLayerElementBase* e = Layer_FindElementInLayer(which.Find(), id);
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
    CLayer* l = ArgLayer(args, 0);
    if (!l || !l->name) return;
    // Looks for the element that bears the layer's own name, so a background called something else
    // is not found. If the element found is of another kind, the answer stays -1.
    CLayerElementBase* e = Layer_FindElementByName(l, l->name);
    if (e && e->kind == LAYER_ELEMENT_BACKGROUND) Builtin_SetReal(result, e->id);
}

// A missing sprite counts as 0 frames, which SetBackgroundFrame takes as the sign not to wrap.
int SpriteFrameCount(int sprite)
{
    CSprite* s = Sprite_Get(sprite);
    return s ? s->frameCount : 0;
}

// ---- sprite elements ------------------------------------------------------------------------------------

LB(F_LayerSpriteCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 4, "layer_sprite_create() - wrong number of arguments")) return;
    const LayerArg which = ReadLayerArg(args, 0);
    if (!which.Find()) {
        Code_RuntimeError("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    // The remaining arguments are read into locals before the layer is found again, so nothing
    // taken from the pool is at risk if one of the reads destroys the layer.
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    const int sprite = TWGI32(args, 3);
    CLayer* l = which.Find();
    CRoom* room = which.Room();
    if (!l) return;
    auto* e = Layer_Take<CLayerSpriteElement>();
    e->x = x;
    e->y = y;
    e->sprite = sprite;
    // The id handed to script is what Layer_AddElement returns. Whether the room is running is
    // passed along, because only there the element has to work at once.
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
    const LayerArg which = ReadLayerArg(args, 0);
    if (!which.Find()) return;
    const char* name = TWGS(args, 1);
    // Unlike layer_background_get_id, the name comes from script. If the element found under it is
    // not a sprite, the answer stays -1.
    CLayerElementBase* e = Layer_FindElementByName(which.Find(), name);
    if (e && e->kind == LAYER_ELEMENT_SPRITE) Builtin_SetReal(result, e->id);
}

// ---- tile elements ----------------------------------------------------------------------------------------

LB(F_LayerTileCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 8, "layer_tile_create() - wrong number of arguments")) return;
    const LayerArg which = ReadLayerArg(args, 0);
    if (!which.Find()) {
        g_ErrorConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    // The seven values after the layer are read before the second lookup, so a layer destroyed by
    // one of these reads ends the call before an element is taken.
    const int sprite = TWGI32(args, 3), left = TWGI32(args, 4), top = TWGI32(args, 5), width = TWGI32(args, 6),
              height = TWGI32(args, 7);
    CLayer* l = which.Find();
    CRoom* room = which.Room();
    if (!l) return;
    auto* e = Layer_Take<CLayerTileElement>();
    e->visible = 1;
    e->x = x;
    e->y = y;
    e->sprite = sprite;
    e->left = left;
    e->top = top;
    e->width = width;
    e->height = height;
    Builtin_SetReal(result, Layer_AddElement(room, l, e, IsCurrent(room)));
}

LB(F_LayerTileExists)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    // Counted by hand because two forms are allowed; for the same reason the registration row of
    // this function carries -1 as its argument count.
    if (argc != 1 && argc != 2) {
        Code_RuntimeError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    // With one argument an element of whatever kind in the target room counts. With two, the
    // element must be on the given layer and must be a tile, so a sprite's id gives 1 in the first
    // form and 0 in the second.
    if (argc == 1) {
        const int id = TWGI32(args, 0);
        Builtin_SetReal(result, Layer_FindElementById(Layer_GetTargetRoom(), id) ? 1 : 0);
        return;
    }
    Builtin_SetReal(result, ExistsIn(args, LAYER_ELEMENT_TILE));
}

// ---- element properties -----------------------------------------------------------------------------
// One row per property of a layer or element that a setter writes from its arguments and a
// getter reads as a number: what holds it, the setter's and the getter's names, whether their
// wrong-count texts quote the name, the setter's argument count, the getter's answer when the
// element is not found (or is of another kind), how the value is stored and how it is read.
// A setter answers -1 and writes only to an element of its kind; a getter answers its default
// without one. A layer getter leaves its default as the result of a wrong count, an element
// getter -1. Written once here; the callbacks and their registration rows come from it.
enum class Holder { Layer, Background, Sprite, Tile };

// These casts turn the untyped record of a table row back into its real type; the const ones serve
// the getters. Nothing checks them at run time, so a row must use the cast that fits its holder: L
// for Layer, B for Background, S for Sprite and T for Tile.
CLayer* L(void* p) { return static_cast<CLayer*>(p); }
const CLayer* L(const void* p) { return static_cast<const CLayer*>(p); }
CLayerBackgroundData* B(void* p) { return static_cast<CLayerBackgroundData*>(p); }
const CLayerBackgroundData* B(const void* p) { return static_cast<const CLayerBackgroundData*>(p); }
CLayerSpriteElement* S(void* p) { return static_cast<CLayerSpriteElement*>(p); }
const CLayerSpriteElement* S(const void* p) { return static_cast<const CLayerSpriteElement*>(p); }
CLayerTileElement* T(void* p) { return static_cast<CLayerTileElement*>(p); }
const CLayerTileElement* T(const void* p) { return static_cast<const CLayerTileElement*>(p); }

void SetBackgroundFrame(CLayerBackgroundData* d, double frame)
{
    // The fraction is cut off towards zero before wrapping, so a background is set to whole
    // frames: 2.9 becomes 2 and -1.5 becomes -1.
    double v = std::trunc(frame);
    const int n = SpriteFrameCount(d->sprite);
    // fmod keeps the sign of its first argument, so the count is added and the remainder taken
    // once more to bring negative frames into range. With 4 frames, -1 gives -1, then 3, and stays
    // 3; 9 gives 1, then 5, then 1. With no frames the value is stored unwrapped.
    if (n > 0) v = std::fmod(std::fmod(v, n) + n, n);
    d->frame = static_cast<float>(v);
}

// A sprite whose first top-level track is a sprite-frames track with keyframes takes the
// frame wrapped into the keyframe count, and its head moves to that frame's place in the
// sequence; any other sprite keeps the frame as given.
void SetSpriteFrame(CLayerSpriteElement* e, float frame)
{
    float v = frame;
    const SpritePlaybackHooks& h = g_SpritePlaybackHooks;
    SpriteSequencePlay play;
    // The order of the tests matters: the hooks may be unset, so they are checked before the call,
    // and play is read only after Describe has filled it.
    if (Sprite_Get(e->sprite) && h.Describe && h.HeadOfFrame && h.Describe(e->sprite, &play) && play.frameTrackFirst &&
        play.frameKeys > 0) {
        v = Sprite_WrapIndex(v, static_cast<float>(play.frameKeys));
        // Worked out from the wrapped frame, so that the head and the frame stored below agree.
        e->headPosition = h.HeadOfFrame(e->sprite, v);
    }
    e->frame = v;
}

// X(id, holder, setter, getter, quoted, setter arguments, getter default, value, store, read):
// `value` is the setter's value read from the arguments `a`, `store` writes it (`v`) into the
// record `e`, `read` is the number read from `e`.
#define ELEMENT_PROPERTIES(X)                                                                                         \
    X(LayerX, Layer, "layer_x", "layer_get_x", false, 2, 0, TWGF(a, 1), L(e)->x = v, L(e)->x)                         \
    X(LayerY, Layer, "layer_y", "layer_get_y", false, 2, 0, TWGF(a, 1), L(e)->y = v, L(e)->y)                         \
    X(LayerHSpeed, Layer, "layer_hspeed", "layer_get_hspeed", false, 2, 0,                                            \
      TWGF(a, 1), L(e)->hspeed = v, L(e)->hspeed)                                                                     \
    X(LayerVSpeed, Layer, "layer_vspeed", "layer_get_vspeed", false, 2, 0,                                            \
      TWGF(a, 1), L(e)->vspeed = v, L(e)->vspeed)                                                                     \
    X(LayerShader, Layer, "layer_shader", "layer_get_shader", false, 2, -1,                                           \
      TWGI32(a, 1), L(e)->shader = v, L(e)->shader)                                                                   \
    X(BackgroundVisible, Background, "layer_background_visible", "layer_background_get_visible", false, 2, 1,         \
      TWGB(a, 1), B(e)->visible = v, B(e)->visible ? 1 : 0)                                                           \
    X(BackgroundHTiled, Background, "layer_background_htiled", "layer_background_get_htiled", false, 2, 0,            \
      TWGB(a, 1), B(e)->htiled = v, B(e)->htiled)                                                                     \
    X(BackgroundVTiled, Background, "layer_background_vtiled", "layer_background_get_vtiled", false, 2, 0,            \
      TWGB(a, 1), B(e)->vtiled = v, B(e)->vtiled)                                                                     \
    X(BackgroundStretch, Background, "layer_background_stretch", "layer_background_get_stretch", false, 2, 0,         \
      TWGB(a, 1), B(e)->stretch = v, B(e)->stretch)                                                                   \
    X(BackgroundXScale, Background, "layer_background_xscale", "layer_background_get_xscale", false, 2, 1,            \
      TWGF(a, 1), B(e)->xscale = v, B(e)->xscale)                                                                     \
    X(BackgroundYScale, Background, "layer_background_yscale", "layer_background_get_yscale", false, 2, 1,            \
      TWGF(a, 1), B(e)->yscale = v, B(e)->yscale)                                                                     \
    X(BackgroundBlend, Background, "layer_background_blend", "layer_background_get_blend", false, 2, 0,               \
      static_cast<uint32_t>(TWGI32(a, 1)), B(e)->blend = v, static_cast<int32_t>(B(e)->blend))                        \
    X(BackgroundAlpha, Background, "layer_background_alpha", "layer_background_get_alpha", false, 2, 0,               \
      TWGF(a, 1), B(e)->alpha = v, B(e)->alpha)                                                                       \
    X(BackgroundIndex, Background, "layer_background_index", "layer_background_get_index", false, 2, -1,              \
      TWGR(a, 1), SetBackgroundFrame(B(e), v), B(e)->frame)                                                           \
    X(BackgroundSpeed, Background, "layer_background_speed", "layer_background_get_speed", false, 2, 0,               \
      TWGF(a, 1), B(e)->speed = v, B(e)->speed)                                                                       \
    X(BackgroundSprite, Background, "layer_background_sprite", "layer_background_get_sprite", false, 2, -1,           \
      TWGI32(a, 1), B(e)->sprite = v, B(e)->sprite)                                                                   \
    X(SpriteSprite, Sprite, "layer_sprite_change", "layer_sprite_get_sprite", false, 2, -1,                           \
      TWGI32(a, 1), S(e)->sprite = v, S(e)->sprite)                                                                   \
    X(SpriteIndex, Sprite, "layer_sprite_index", "layer_sprite_get_index", false, 2, -1,                              \
      TWGF(a, 1), SetSpriteFrame(S(e), v), S(e)->frame)                                                               \
    X(SpriteSpeed, Sprite, "layer_sprite_speed", "layer_sprite_get_speed", false, 2, 0,                               \
      TWGF(a, 1), S(e)->speed = v, S(e)->speed)                                                                       \
    X(SpriteXScale, Sprite, "layer_sprite_xscale", "layer_sprite_get_xscale", false, 2, 1,                            \
      TWGF(a, 1), S(e)->xscale = v, S(e)->xscale)                                                                     \
    X(SpriteYScale, Sprite, "layer_sprite_yscale", "layer_sprite_get_yscale", false, 2, 1,                            \
      TWGF(a, 1), S(e)->yscale = v, S(e)->yscale)                                                                     \
    X(SpriteAngle, Sprite, "layer_sprite_angle", "layer_sprite_get_angle", false, 2, 0,                               \
      TWGF(a, 1), S(e)->angle = v, S(e)->angle)                                                                       \
    X(SpriteBlend, Sprite, "layer_sprite_blend", "layer_sprite_get_blend", false, 2, 0,                               \
      static_cast<uint32_t>(TWGI32(a, 1)), S(e)->blend = v, static_cast<double>(S(e)->blend))                         \
    X(SpriteAlpha, Sprite, "layer_sprite_alpha", "layer_sprite_get_alpha", false, 2, 0,                               \
      TWGF(a, 1), S(e)->alpha = v, S(e)->alpha)                                                                       \
    X(SpriteX, Sprite, "layer_sprite_x", "layer_sprite_get_x", false, 2, 0, TWGF(a, 1), S(e)->x = v, S(e)->x)         \
    X(SpriteY, Sprite, "layer_sprite_y", "layer_sprite_get_y", false, 2, 0, TWGF(a, 1), S(e)->y = v, S(e)->y)         \
    X(TileSprite, Tile, "layer_tile_change", "layer_tile_get_sprite", true, 2, -1,                                    \
      TWGI32(a, 1), T(e)->sprite = v, T(e)->sprite)                                                                   \
    X(TileVisible, Tile, "layer_tile_visible", "layer_tile_get_visible", true, 2, -1,                                 \
      TWGF(a, 1) != 0.0f ? 1 : 0, T(e)->visible = v, T(e)->visible ? 1 : 0)                                           \
    X(TileX, Tile, "layer_tile_x", "layer_tile_get_x", true, 2, 0, TWGF(a, 1), T(e)->x = v, T(e)->x)                  \
    X(TileY, Tile, "layer_tile_y", "layer_tile_get_y", true, 2, 0, TWGF(a, 1), T(e)->y = v, T(e)->y)                  \
    X(TileXScale, Tile, "layer_tile_xscale", "layer_tile_get_xscale", true, 2, 1,                                     \
      TWGF(a, 1), T(e)->xscale = v, T(e)->xscale)                                                                     \
    X(TileYScale, Tile, "layer_tile_yscale", "layer_tile_get_yscale", true, 2, 1,                                     \
      TWGF(a, 1), T(e)->yscale = v, T(e)->yscale)                                                                     \
    X(TileBlend, Tile, "layer_tile_blend", "layer_tile_get_blend", true, 2, 0,                                        \
      static_cast<uint32_t>(TWGI64(a, 1)), T(e)->blend = v, static_cast<double>(T(e)->blend))                         \
    X(TileAlpha, Tile, "layer_tile_alpha", "layer_tile_get_alpha", true, 2, 0,                                        \
      TWGF(a, 1), T(e)->alpha = v, T(e)->alpha)

// The record a property lives in, as named by the first argument: the layer (its name or id)
// or the element of the row's kind with that id (a background element's data); found again
// whenever it is used.
struct PropertyHolder {
    // Decides which of the two fields below is in use: layer for a Layer row, element for the
    // others. The unused one keeps its default.
    Holder holder;
    LayerArg layer;
    int element = -1;

    // The real type behind the pointer depends on holder and must match the cast in the table row.
    // A layer stays tied to the room of its first lookup, while an element is sought in whichever
    // room is the target at the moment of the call.
    void* Find() const
    {
        switch (holder) {
        case Holder::Layer: return layer.Find();
        // Returns the data record instead of the element, since the background rows read and write
        // that. An element whose data is null counts as not found.
        case Holder::Background: {
            auto* e = ElementById<CLayerBackgroundElement>(element);
            return e ? e->data : nullptr;
        }
        case Holder::Sprite: return ElementById<CLayerSpriteElement>(element);
        case Holder::Tile: return ElementById<CLayerTileElement>(element);
        }
        return nullptr;
    }
};

// Only reads the first argument and looks nothing up, so the caller decides when Find settles the
// record.
PropertyHolder ReadHolder(Holder holder, RValue* args)
{
    PropertyHolder h{holder, {}, -1};
    if (holder == Holder::Layer)
        h.layer = ReadLayerArg(args, 0);
    else
        h.element = TWGI32(args, 0);
    return h;
}

struct ElementProperty {
    Holder holder;
    const char* setter;
    const char* getter;
    bool quoted;
    int setterArgs;
    // The getter's answer when no record is found. It differs by property: 0 for a position, 1 for
    // a scale, -1 for a sprite index.
    double missing;
    // Reads the value, then finds the record again: the value's reader may run game code that
    // destroys it or hands its pooled record to another layer or element.
    void (*store)(const PropertyHolder& at, RValue* a);
    // Expects a non-null record of the row's kind; F_PropertyGet calls it only with what Find
    // returned.
    double (*read)(const void* e);
};

// The enum and the table expand from the same list, so an enumerator is the index of its row:
// kLayerX is 0 and kLayerY is 1. A new property needs one entry in the list and its registration
// rows, and the two cannot get out of step.
#define PROPERTY_ID(id, ...) k##id,
enum PropertyId : int { ELEMENT_PROPERTIES(PROPERTY_ID) };
#undef PROPERTY_ID

// The texts in the list refer to a, v and e, which are the names declared in these lambdas, so
// renaming one here breaks the rows. The value is computed before Find, which keeps the record
// fresh when it is written. The lambdas capture nothing, which lets them become plain function
// pointers.
#define PROPERTY_ROW(id, holder, setter, getter, quoted, n, missing, value, store, read) \
    {Holder::holder,                                                                        \
     setter,                                                                                \
     getter,                                                                                \
     quoted,                                                                                \
     n,                                                                                     \
     missing,                                                                               \
     [](const PropertyHolder& at, RValue* a) {                                              \
         const auto v = value;                                                              \
         if (void* e = at.Find()) store;                                                    \
     },                                                                                     \
     [](const void* e) -> double { return read; }},
constexpr ElementProperty kElementProperties[] = {ELEMENT_PROPERTIES(PROPERTY_ROW)};
#undef PROPERTY_ROW

// The name is passed separately because a setter and a getter share one row. A tile row quotes it,
// as in "layer_tile_x"() - wrong number of arguments, and the other rows do not.
bool PropertyCount(const ElementProperty& p, const char* name, int argc, int n)
{
    if (argc == n) return true;
    Code_RuntimeError(p.quoted ? "\"%s\"() - wrong number of arguments" : "%s() - wrong number of arguments", name);
    return false;
}

// Registration takes a plain function pointer, which has no room for a row number, so the row is a
// template parameter and each property gets its own function.
template <PropertyId P>
LB(F_PropertySet)
{
    UNUSED;
    const ElementProperty& p = kElementProperties[P];
    Builtin_SetReal(result, -1);
    if (!PropertyCount(p, p.setter, argc, p.setterArgs)) return;
    const PropertyHolder at = ReadHolder(p.holder, args);
    // The first lookup keeps the value from being read when there is no record; store then looks
    // again after reading it. The result stays -1 even when the write succeeds.
    if (at.Find()) p.store(at, args);
}

template <PropertyId P>
LB(F_PropertyGet)
{
    UNUSED;
    const ElementProperty& p = kElementProperties[P];
    // The answer to a wrong count is set before the check and the answer to a missing record after
    // it. For layer_background_get_xscale a wrong count gives -1 and an unknown element gives 1;
    // for layer_get_shader both give -1.
    Builtin_SetReal(result, p.holder == Holder::Layer ? p.missing : -1);
    if (!PropertyCount(p, p.getter, argc, 1)) return;
    Builtin_SetReal(result, p.missing);
    if (void* e = ReadHolder(p.holder, args).Find()) Builtin_SetReal(result, p.read(e));
}

// The registration rows of a property's setter and getter.
#define SETTER_ROW(id) {kElementProperties[k##id].setter, F_PropertySet<k##id>, kElementProperties[k##id].setterArgs}
// Name and callback come from the same identifier, so a name cannot be registered with another
// property's function. A getter takes just the holder, hence the fixed count of 1, which
// F_PropertyGet also checks.
#define GETTER_ROW(id) {kElementProperties[k##id].getter, F_PropertyGet<k##id>, 1}


LB(F_LayerTileRegion)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 5, "layer_tile_region() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    // Checked before the four numbers are read, so an unknown tile costs no further reads. The
    // pointer is not kept, as those reads may run game code.
    if (!ElementById<CLayerTileElement>(id)) return;
    const int left = TWGI32(args, 1), top = TWGI32(args, 2), width = TWGI32(args, 3), height = TWGI32(args, 4);
    // The four fields are written together after the reads, so the tile does not end up with a
    // half-changed region. The result stays -1 here as well.
    if (auto* e = ElementById<CLayerTileElement>(id)) {
        e->left = left;
        e->top = top;
        e->width = width;
        e->height = height;
    }
}

LB(F_LayerTileGetRegion)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_tile_get_region() - wrong number of arguments")) return;
    // Answers an array in the order left, top, width, height, the same order that
    // layer_tile_region takes them in. An unknown tile, or an element of another kind, leaves the
    // number -1 and no array.
    if (auto* e = ArgElement<CLayerTileElement>(args, 0))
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
    SETTER_ROW(LayerX),
    SETTER_ROW(LayerY),
    GETTER_ROW(LayerX),
    GETTER_ROW(LayerY),
    SETTER_ROW(LayerHSpeed),
    SETTER_ROW(LayerVSpeed),
    GETTER_ROW(LayerHSpeed),
    GETTER_ROW(LayerVSpeed),
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    SETTER_ROW(LayerShader),
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    GETTER_ROW(LayerShader),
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
    SETTER_ROW(BackgroundVisible),
    SETTER_ROW(BackgroundHTiled),
    SETTER_ROW(BackgroundVTiled),
    SETTER_ROW(BackgroundStretch),
    SETTER_ROW(BackgroundXScale),
    SETTER_ROW(BackgroundYScale),
    SETTER_ROW(BackgroundBlend),
    SETTER_ROW(BackgroundAlpha),
    SETTER_ROW(BackgroundIndex),
    SETTER_ROW(BackgroundSpeed),
    SETTER_ROW(BackgroundSprite),
    {"layer_background_change", F_PropertySet<kBackgroundSprite>, 2},
    GETTER_ROW(BackgroundVisible),
    GETTER_ROW(BackgroundSprite),
    GETTER_ROW(BackgroundHTiled),
    GETTER_ROW(BackgroundVTiled),
    GETTER_ROW(BackgroundXScale),
    GETTER_ROW(BackgroundYScale),
    GETTER_ROW(BackgroundStretch),
    GETTER_ROW(BackgroundBlend),
    GETTER_ROW(BackgroundAlpha),
    GETTER_ROW(BackgroundIndex),
    GETTER_ROW(BackgroundSpeed),
    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
    SETTER_ROW(SpriteSprite),
    SETTER_ROW(SpriteIndex),
    SETTER_ROW(SpriteSpeed),
    SETTER_ROW(SpriteXScale),
    SETTER_ROW(SpriteYScale),
    SETTER_ROW(SpriteAngle),
    SETTER_ROW(SpriteBlend),
    SETTER_ROW(SpriteAlpha),
    SETTER_ROW(SpriteX),
    SETTER_ROW(SpriteY),
    GETTER_ROW(SpriteSprite),
    GETTER_ROW(SpriteIndex),
    GETTER_ROW(SpriteSpeed),
    GETTER_ROW(SpriteXScale),
    GETTER_ROW(SpriteYScale),
    GETTER_ROW(SpriteAngle),
    GETTER_ROW(SpriteBlend),
    GETTER_ROW(SpriteAlpha),
    GETTER_ROW(SpriteX),
    GETTER_ROW(SpriteY),
};

// Kept apart from the head so that the tilemap rows can go between the two. The -1 for
// layer_tile_exists leaves its argument count to the callback, which accepts one or two.
static const BuiltinEntry kLayerTail[] = {
    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", F_LayerTileDestroy, 1},
    {"layer_tile_exists", F_LayerTileExists, -1},
    SETTER_ROW(TileSprite),
    SETTER_ROW(TileVisible),
    SETTER_ROW(TileX),
    SETTER_ROW(TileY),
    SETTER_ROW(TileXScale),
    SETTER_ROW(TileYScale),
    SETTER_ROW(TileBlend),
    SETTER_ROW(TileAlpha),
    {"layer_tile_region", F_LayerTileRegion, 5},
    GETTER_ROW(TileSprite),
    GETTER_ROW(TileVisible),
    GETTER_ROW(TileX),
    GETTER_ROW(TileY),
    GETTER_ROW(TileXScale),
    GETTER_ROW(TileYScale),
    GETTER_ROW(TileBlend),
    GETTER_ROW(TileAlpha),
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
};

// The sequence-element rows, provided by the sequence player (Layer_ProvideBuiltin).
BuiltinEntry g_SequenceRows[] = {
    {"layer_sequence_create", nullptr, 4},
    {"layer_sequence_destroy", nullptr, 1},
    {"layer_sequence_exists", nullptr, 2},
    {"layer_sequence_x", nullptr, 2},
    {"layer_sequence_y", nullptr, 2},
    {"layer_sequence_xscale", nullptr, 2},
    {"layer_sequence_yscale", nullptr, 2},
    {"layer_sequence_angle", nullptr, 2},
    {"layer_sequence_headpos", nullptr, 2},
    {"layer_sequence_headdir", nullptr, 2},
    {"layer_sequence_speedscale", nullptr, 2},
    {"layer_sequence_pause", nullptr, 1},
    {"layer_sequence_play", nullptr, 1},
    {"layer_sequence_get_x", nullptr, 1},
    {"layer_sequence_get_y", nullptr, 1},
    {"layer_sequence_get_xscale", nullptr, 1},
    {"layer_sequence_get_yscale", nullptr, 1},
    {"layer_sequence_get_angle", nullptr, 1},
    {"layer_sequence_get_headpos", nullptr, 1},
    {"layer_sequence_get_headdir", nullptr, 1},
    {"layer_sequence_get_speedscale", nullptr, 1},
    {"layer_sequence_get_length", nullptr, 1},
    {"layer_sequence_get_sequence", nullptr, 1},
    {"layer_sequence_get_instance", nullptr, 1},
    {"layer_sequence_is_paused", nullptr, 1},
    {"layer_sequence_is_finished", nullptr, 1},
    {"sequence_instance_exists", nullptr, 1},
};

// Builds a fresh copy at each call, so a table fetched earlier does not show a sequence callback
// provided since. Sequence rows still without a callback are included, which means that a user of
// the table has to test for null.
std::vector<BuiltinEntry> Layer_BuiltinTable()
{
    std::vector<BuiltinEntry> all(std::begin(kLayerHead), std::end(kLayerHead));
    const std::vector<BuiltinEntry> maps = Tilemap_BuiltinTable();
    all.insert(all.end(), maps.begin(), maps.end());
    all.insert(all.end(), std::begin(kLayerTail), std::end(kLayerTail));
    all.insert(all.end(), std::begin(g_SequenceRows), std::end(g_SequenceRows));
    return all;
}

// Fills in the callback of a sequence row by exact name, replacing one set before; the argument
// count stays the one in the row. An unknown name changes nothing and gives false, so a caller can
// notice a misspelt one.
bool Layer_ProvideBuiltin(const char* name, TRoutine callback)
{
    for (BuiltinEntry& row : g_SequenceRows) {
        if (std::strcmp(row.name, name) != 0) continue;
        row.callback = callback;
        return true;
    }
    return false;
}

void Layer_RegisterFunctions()
{
    // A row whose callback is still null is passed over, so its name is not registered by this
    // call.
    for (const BuiltinEntry& e : Layer_BuiltinTable())
        if (e.callback) Code_Function_Add(e.name, e.callback, e.argc, 1);
}
