/*
 * Creates layer effects by name, attaches them to room layers, steps them once per frame and lends
 * out temporary surfaces. A name leads to a description, the description to a host struct
 * (script-made or shader-backed), and an EffectInstance wraps that host; parameter values live as
 * members of the host, not in the wrapper. StartGame comes first, because script effects are
 * constructed under the self it makes, and Reset undoes it. StepEffects runs the hosts' "step"
 * methods, then sweeps the surface pool, then advances the frame stamp that both stepping and pool
 * ageing compare against.
 */
#include "layers/effect_instances.h"

#include <cstring>
#include <vector>

#include "assets/sprite.h"
#include "core/clock.h"
#include "core/console.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "layers/effect_descriptions.h"
#include "layers/filter_host.h"
#include "layers/layer_records.h"
#include "layers/layer_scripts.h"
#include "layers/layers.h"
#include "script/builtin_edge.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/js_convert.h"
#include "script/js_function.h"
#include "script/js_intrinsics.h"
#include "script/js_object.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/script_table.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

namespace {

// One pooled surface. releasedAt holds the frame stamp of the last release and stays -1 until
// there has been one; inUse is 0 or 1, which lets EffectsManager_PoolInUse sum it.
struct TempSurface {
    int32_t width = 0, height = 0, surface = -1, releasedAt = -1;
    uint8_t inUse = 0;
};

// State shared by the manager functions. `started` makes StartGame run once until Reset clears it,
// and frameStamp moves only at the end of EffectsManager_StepEffects.
struct EffectsManagerState {
    CInstance* scriptEffectSelf = nullptr;
    int32_t frameStamp = 0;
    std::vector<TempSurface> pool;
    bool started = false;
};
EffectsManagerState g_Effects;
int32_t g_EffectSerial = 0;

// The first serial is 1. After 2147483647 the count restarts at 0 rather than overflowing a signed
// int, so serials are unique only within one such cycle.
int32_t NextSerial() {
    g_EffectSerial = g_EffectSerial == 2147483647 ? 0 : g_EffectSerial + 1;
    return g_EffectSerial;
}

// Frees the old content first, so v must already be initialised, then clears all 64 bits before
// writing 32 so that no stale upper half remains.
void SetInt(RValue* v, int32_t i) {
    RValue_Free(v);
    v->v64 = 0;
    v->v32 = i;
    v->flags = 0;
    v->kind = VALUE_INT32;
}

// The value at index i of a raw block of the given type, converted; false for other types.
bool ConvertValue(int32_t type, const void* values, int32_t i, RValue* out) {
    switch (type) {
        case EFFECT_PARAM_FLOAT: RValue_SetReal(out, static_cast<const float*>(values)[i]); return true;
        case EFFECT_PARAM_INT: SetInt(out, static_cast<const int32_t*>(values)[i]); return true;
        case EFFECT_PARAM_BOOL: SetInt(out, static_cast<const uint8_t*>(values)[i] ? 1 : 0); return true;
        case EFFECT_PARAM_SAMPLER: {
            const char* text = static_cast<const char* const*>(values)[i];
            // A sampler is stored as a sprite index, so a later change of the name text has no
            // effect; a null text gives -1 without a lookup.
            SetInt(out, text ? Sprite_Find(text) : -1);
            return true;
        }
        // `out` keeps what the caller put there. SetParameterValues passes undefined, so a value
        // of another type ends up as undefined.
        default: return false;
    }
}

// Exact, case-sensitive comparison over the whole list. A parameter without a name matches
// nothing, so it can't be read or set by name.
bool IsParameter(const EffectDescription* d, const char* name) {
    if (!d || !name) return false;
    for (const EffectParameter& p : d->parameters)
        if (p.name && *p.name == name) return true;
    return false;
}

// "@@Dispose@@" of a script effect's struct: its "cleanup" member, when a method.
void F_ScriptEffectDispose(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    (void)result;
    // self is the struct being disposed of. Effect_CallMethod returns quietly when "cleanup" is
    // absent or not a method, so an effect script need not define it.
    Effect_CallMethod(reinterpret_cast<TWObjectBase*>(self), "cleanup", 0, nullptr);
}

bool StartsWith(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Copies the description's defaults into the host, so later changes to the host leave the shared
// description alone. Array parameters become one flat array: elements 2 with arraySize 3 gives
// Count() 6 and a six-entry array, while elements 1 with arraySize 0 gives a single plain value.
void ApplyDefaults(EffectInstance* fx) {
    if (!fx->description) return;
    for (const EffectParameter& p : fx->description->parameters) {
        if (!p.name || !p.defaults) continue;
        fx->SetParameterValues(p.name->c_str(), p.type, p.Count(), p.defaults->Data(p.type));
    }
}

// Writes to the host without checking the description, so the flag exists even on effects that
// declare no such parameter.
void SetSingleLayer(EffectInstance* fx, bool on) {
    const uint8_t v = on ? 1 : 0;
    fx->SetParameterValues("pwAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, 1, &v);
}

}  // namespace

// ---- EffectInstance ---------------------------------------------------------------------------

EffectInstance::EffectInstance(TWObjectBase* h, EffectDescription* d) : TWObjectBase(0, VALUE_UNSET), description(d) {
    objectKind = OBJECT_KIND_EFFECTINSTANCE;
    className = "EffectInstance";
    GC_AdoptNewObject(this);
    serial = NextSerial();
    // The host is set last because SetHost issues a write barrier naming this object, which has to
    // be in the collector's hands by then.
    SetHost(h);
}

EffectInstance::~EffectInstance() = default;

// The barrier tells the collector about the new reference; clearing the host adds no reference and
// needs none. The old host is not freed here, only no longer marked by this object.
void EffectInstance::SetHost(TWObjectBase* h) {
    host = h;
    if (h) GC_WriteBarrier(this, h);
}

bool EffectInstance::Mark(uint32_t* markBits, int bitCount) {
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    // The host is a C++ field and not a script variable, so the base class can't mark it. Without
    // this line a host reachable only through its effect could be collected while still in use.
    if (host) GC_MarkObject(host, false);
    return true;
}

void EffectInstance::Free(bool keepMap) {
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void EffectInstance::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    delete this;
}

// Drops the host before the base teardown. From then on the parameter methods see a null host and
// do nothing, whether or not the host itself has already been collected.
void EffectInstance::PreFree() {
    host = nullptr;
    TWObjectBase::PreFree();
}

void EffectInstance::GetParameterNames(RValue* result) {
    if (!host || !description || description->parameters.empty()) return;
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, nullptr);
    if (!array) return;
    for (const EffectParameter& p : description->parameters) {
        // A nameless parameter still adds an undefined entry, which keeps array positions equal to
        // positions in the description.
        RValue name;
        RValue_SetUndefined(&name);
        if (p.name) RValue_SetString(&name, p.name->c_str());
        RefDynamicArrayOfRValue_Push(array, &name);
        RValue_Free(&name);
    }
}

RValue* EffectInstance::GetParameter(const char* name) {
    // The name is checked first so that a request for an unknown name can't create a member on the
    // host.
    if (!host || !IsParameter(description, name)) return nullptr;
    return host->GetVarByName(name);
}

TWObjectBase* EffectInstance::GetParameters() {
    if (!host || !description || description->parameters.empty()) return nullptr;
    TWObjectBase* obj = JS_NewPlainObject();
    if (!obj) return nullptr;
    // Rooted because the prototype, the function and the members added below allocate, and nothing
    // else refers to the object yet.
    GC_AddRoot(obj);
    obj->className = "EffectParameterObject";
    if (TWObjectBase* proto = JS_NewPlainObject()) {
        // Ends the prototype chain here, so lookups on the result find its own members and this
        // prototype's toString and go no further.
        proto->prototype = nullptr;
        proto->className = "[[EffectParameterObject]]";
        proto->getOwnProperty = &JS_GetOwnProperty;
        obj->prototype = proto;
        GC_WriteBarrier(obj, proto);
        if (CScriptRef* toString = JS_CreateBuiltinFunction(&F_Struct_DefaultToString, 0, false))
            TWObjectBase::AddObject(proto, "toString", toString, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    }
    for (const EffectParameter& p : description->parameters) {
        if (!p.name) continue;
        // Uses the lookup that creates nothing: a parameter the host has no member for is left out
        // of the copy.
        RValue* member = Struct_FindMember(host, p.name->c_str());
        if (member) TWObjectBase::AddRValue(obj, p.name->c_str(), member, RVALUE_CONFIGURABLE | RVALUE_WRITABLE | RVALUE_ENUMERABLE);
    }
    // The object is returned without a root, so the caller has to store or root it before
    // allocating again.
    GC_RemoveRoot(obj);
    return obj;
}

// Unlike GetParameter, this reaches any member of the host, declared as a parameter or not, and
// creates none.
RValue* EffectInstance::GetMember(const char* name) {
    if (!host || !name) return nullptr;
    return Struct_FindMember(host, name);
}

bool EffectInstance::SetParameter(const char* name, const RValue* value) {
    if (!host || !value || !IsParameter(description, name)) return false;
    TWObjectBase::AddRValue(host, name, value, RVALUE_CONFIGURABLE | RVALUE_WRITABLE | RVALUE_ENUMERABLE);
    return true;
}

// The description drives the copy: extra members of source are ignored, and parameters that source
// lacks keep their present value in the host. The result is true even when no member matched;
// false means there was nothing to copy to or from.
bool EffectInstance::SetParameters(TWObjectBase* source) {
    if (!host || !description || description->parameters.empty() || !source) return false;
    for (const EffectParameter& p : description->parameters) {
        if (!p.name) continue;
        RValue* member = Struct_FindMember(source, p.name->c_str());
        if (member) TWObjectBase::AddRValue(host, p.name->c_str(), member, RVALUE_CONFIGURABLE | RVALUE_WRITABLE | RVALUE_ENUMERABLE);
    }
    return true;
}

// The caller vouches for type and count, since the raw block carries neither. The name isn't
// checked against the description, which SetSingleLayer relies on. For example, type 1 with count
// 3 and floats 0.5, 1, 2 stores a three-entry array, while count 1 stores the bare number.
void EffectInstance::SetParameterValues(const char* name, int32_t type, int32_t count, const void* values) {
    if (!host || !name || !values) return;
    RValue value;
    RValue_SetUndefined(&value);
    if (count > 1) {
        RefDynamicArrayOfRValue* array = Array_MakeNew(&value, host);
        for (int32_t i = 0; array && i < count; ++i) {
            RValue element;
            RValue_SetUndefined(&element);
            ConvertValue(type, values, i, &element);
            RefDynamicArrayOfRValue_Push(array, &element);
            RValue_Free(&element);
        }
    } else {
        ConvertValue(type, values, 0, &value);
    }
    TWObjectBase::AddRValue(host, name, &value, RVALUE_CONFIGURABLE | RVALUE_WRITABLE | RVALUE_ENUMERABLE);
    // Releases only the local reference, after the member has been stored.
    RValue_Free(&value);
}

bool RValue_IsEffect(const RValue* value) {
    // The kind is tested before pObj is read, because the same storage holds a number in other
    // kinds.
    return value && RValue_Kind(value) == VALUE_OBJECT && value->pObj &&
           value->pObj->objectKind == OBJECT_KIND_EFFECTINSTANCE;
}

EffectInstance* Effect_FromValue(const RValue* value) {
    return RValue_IsEffect(value) ? static_cast<EffectInstance*>(value->pObj) : nullptr;
}

// ---- the manager ------------------------------------------------------------------------------

CInstance* EffectsManager_ScriptEffectSelf() { return g_Effects.scriptEffectSelf; }
int32_t EffectsManager_FrameStamp() { return g_Effects.frameStamp; }

// The host is built first, by running a script or wrapping a shader, and then gets its
// EffectInstance, the default values and a cleared single-layer flag. The result carries no root,
// so the caller must store it somewhere the collector can see before allocating again.
EffectInstance* EffectsManager_CreateEffect(const char* name) {
    if (!name) return nullptr;
    EffectDescription* d = EffectsManager_FindDescription(name);
    if (!d) return nullptr;
    TWObjectBase* host = nullptr;
    if (d->type == EFFECT_TYPE_SCRIPT) {
        // A missing target or an unknown script gives -1, and the effect is refused before
        // anything has been constructed.
        const int id = d->target ? Script_FindId(d->target->c_str()) : -1;
        if (id < 0) return nullptr;
        RValue made, arg;
        RValue_SetUndefined(&made);
        RValue_SetReal(&arg, id);
        F_NewPWLObject(&made, g_Effects.scriptEffectSelf, g_Effects.scriptEffectSelf, 1, &arg);
        if (RValue_Kind(&made) != VALUE_OBJECT || !made.pObj) {
            RValue_Free(&made);
            return nullptr;
        }
        host = made.pObj;
        // Rooted before `made` is released, since that value is the only reference held here and
        // the next line allocates.
        GC_AddRoot(host);
        RValue_Free(&made);
        if (CScriptRef* dispose = JS_CreateBuiltinFunction(&F_ScriptEffectDispose, 0, false))
            TWObjectBase::AddObject(host, "@@Dispose@@", dispose, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    } else if (d->type == EFFECT_TYPE_FILTER) {
        const int32_t id = d->target ? Shader_FindByName(d->target->c_str()) : -1;
        Shader* shader = id >= 0 ? Shader_Get(id) : nullptr;
        if (!shader) return nullptr;
        host = new FilterHost(shader, d);
        GC_AddRoot(host);
    } else {
        return nullptr;
    }
    auto* fx = new EffectInstance(host, d);
    // The effect is rooted before the host's root is removed. The effect marks its host, so from
    // here one root protects both while the defaults are stored.
    GC_AddRoot(fx);
    GC_RemoveRoot(host);
    ApplyDefaults(fx);
    SetSingleLayer(fx, false);
    GC_RemoveRoot(fx);
    return fx;
}

// A layer with effect info gets that named effect and the info's parameters; any other layer gets
// one only if its name asks for it and it has none yet. An effect that can't be created leaves the
// layer as it was.
void EffectsManager_CreateLayerEffect(CRoom* room, CLayer* layer) {
    if (!room || !layer) return;
    EffectInstance* fx = nullptr;
    if (const CLayerEffectInfo* info = layer->effectInfo) {
        fx = EffectsManager_CreateEffect(info->typeName);
        if (!fx) return;
        RValue v;
        v.pObj = fx;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        // Attached before the parameters are set: the layer then refers to the effect, which has
        // had no root since CreateEffect returned, while the calls below allocate.
        layer->SetEffect(&v);
        room->AddFXLayer(layer->id);
        // Runs after the defaults from CreateEffect, so the layer's own values are the later ones.
        for (int32_t i = 0; i < info->paramCount; ++i) {
            const CLayerEffectParam& p = info->params[i];
            fx->SetParameterValues(p.name, p.type, p.count, p.values);
        }
        // Comes after the parameter loop so that the info's flag has the last word over a
        // parameter of the same name.
        SetSingleLayer(fx, info->singleLayer != 0);
        return;
    }
    if (!(StartsWith(layer->name, "effect_") || StartsWith(layer->name, "filter_"))) return;
    if (RValue_Kind(&layer->fx) != VALUE_UNDEFINED) return;
    // The underscore selects the built-in naming scheme: layer "effect_rain" asks for
    // "_effect_rain", which without a stored or global description defaults to a script effect,
    // and "filter_blur" asks for "_filter_blur", which defaults to a shader.
    const std::string name = std::string("_") + layer->name;
    fx = EffectsManager_CreateEffect(name.c_str());
    if (!fx) return;
    RValue v;
    v.pObj = fx;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    layer->SetEffect(&v);
    room->AddFXLayer(layer->id);
    SetSingleLayer(fx, false);
}

void EffectsManager_StartGame() {
    if (g_Effects.started) return;
    // The self of script effects names the internal type but is in no type's list.
    Layer_DropUnlistedInstance(&g_Effects.scriptEffectSelf);
    // Has to exist before the loop, which may construct script effects under it.
    g_Effects.scriptEffectSelf = Layer_MakeUnlistedInstance();
    for (int r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Data(r);
        RoomLayers* layers = room ? Layer_StateIfAny(room) : nullptr;
        for (CLayer* l = layers ? layers->first : nullptr; l; l = l->next) {
            if (l->effectInfo) {
                EffectsManager_CreateLayerEffect(room, l);
            } else if (StartsWith(l->name, "effect_") || StartsWith(l->name, "filter_")) {
                // Makes sure the description is stored even when the layer already has an effect
                // and the next call returns early.
                EffectsManager_FindDescription((std::string("_") + l->name).c_str());
                EffectsManager_CreateLayerEffect(room, l);
            }
        }
    }
    g_Effects.started = true;
}

// Clears the effects from the layers before dropping the self that script effects were constructed
// under. Clearing `started` at the end lets the next StartGame build everything again.
void EffectsManager_Reset() {
    RValue undefined;
    RValue_SetUndefined(&undefined);
    for (int r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Data(r);
        if (!room) continue;
        for (int id : room->fxLayers)
            if (CLayer* l = Layer_FindById(room, id)) l->SetEffect(&undefined);
        room->ClearFXLayers();
    }
    Layer_DropUnlistedInstance(&g_Effects.scriptEffectSelf);
    for (const TempSurface& t : g_Effects.pool)
        if (Surface_Exists(t.surface)) Surface_Free(t.surface, true);
    g_Effects.pool.clear();
    g_Effects.pool.shrink_to_fit();
    g_Effects.started = false;
}

namespace {

// What the last room stepped was found to hold. Its layers, found by id once, are valid while
// that room's layer state is the same one with the same generation and its fx-layer list has
// the same revision. The effects a whole walk of those layers stepped (in order, each with the
// list position of the layer that stepped it) are the effects every later frame steps, in that
// order, while in addition the layers' step inputs have not changed since: the walk then
// visits only the effects. It also relies on the walk having copied every layer's fxEnabled
// into fxActive, which a later change of either would have counted as a change.
struct StepCache {
    // Only compared with the room's current state; null matches no state and so forces a rebuild.
    const RoomLayers* owner = nullptr;
    uint64_t generation = 0;
    uint64_t revision = 0;
    std::vector<int> ids;
    std::vector<CLayer*> layers;
    struct Run {
        EffectInstance* fx;
        size_t at;
    };
    // Holds each effect once, even if several layers share it, because MarkLayer returns it only
    // for the first of them.
    std::vector<Run> runs;
    uint64_t runsInputs = 0;  // 0: no list of runs
    // Set while a walk is under way, so that a step method calling the frame step again can't
    // rebuild the lists being iterated.
    bool walking = false;
};
StepCache g_StepCache;

bool SameLayers(const CRoom* room, const RoomLayers* owner, uint64_t generation) {
    // Fetches the state afresh and compares the pointer before reading the generation, so a stale
    // owner is never dereferenced.
    const RoomLayers* s = Layer_StateIfAny(room);
    return s && s == owner && s->generation == generation;
}

// The effect a layer of the list steps this frame (marked as stepped), or null.
EffectInstance* MarkLayer(CLayer* l) {
    // Done before the visibility test, so hidden layers have their active flag brought up to date
    // too.
    l->fxActive.StoreForStep(l->fxEnabled);
    if (!l->visible || !l->fxActive) return nullptr;
    EffectInstance* fx = Effect_FromValue(&l->fx);
    // Two layers sharing an effect at stamp 7: the first sets lastStepped to 7, and the second
    // finds 7 and gets null. New effects start at -1, so they can run in the first frame, at stamp
    // 0.
    if (!fx || fx->lastStepped == g_Effects.frameStamp) return nullptr;
    fx->lastStepped = g_Effects.frameStamp;
    return fx;
}

// True when a method ran.
bool RunStep(EffectInstance* fx) {
    // Without a host no script code ran and nothing can have changed, so callers skip their checks
    // on false. A host without a "step" method still yields true, at the cost of one needless
    // check.
    if (!fx->host) return false;
    Effect_CallMethod(fx->host, "step", 0, nullptr);
    return true;
}

// The walk by id, over a copy of the list (a step may change it: a script clears an effect).
void StepByIds(CRoom* room, const std::vector<int>& list, size_t from) {
    const std::vector<int> ids(list.begin() + static_cast<std::ptrdiff_t>(from), list.end());
    // Each id is looked up just before use, so a layer removed by an earlier step is skipped.
    for (int id : ids)
        if (CLayer* l = Layer_FindById(room, id))
            if (EffectInstance* fx = MarkLayer(l)) RunStep(fx);
}

// Walks the cached layers from position `from`, recording the effects stepped when asked to.
// The pointers hold until a step method changes the room's layers; the rest of the list is
// then walked by id.
void WalkLayers(CRoom* room, StepCache& c, size_t from, bool record) {
    const size_t n = c.layers.size();
    for (size_t i = from; i < n; ++i) {
        CLayer* l = c.layers[i];
        EffectInstance* fx = l ? MarkLayer(l) : nullptr;
        if (!fx) continue;
        if (record) c.runs.push_back({fx, i});
        // When the layers have changed, the remaining cached pointers may dangle. With five ids
        // and a change at position 1, the walk by id continues with positions 2, 3 and 4. Layers
        // added by that step are not in c.ids and wait for the next call.
        if (!RunStep(fx) || SameLayers(room, c.owner, c.generation)) continue;
        // Makes the next frame rebuild the cache.
        c.owner = nullptr;
        StepByIds(room, c.ids, i + 1);
        return;
    }
}

// Nothing the walk reads has changed since it began (a step that ran the frame step itself
// has moved the frame stamp).
bool InputsUnchanged(const CRoom* room, const StepCache& c, uint64_t inputs, int32_t stamp) {
    const RoomLayers* s = room->layerState;
    return Layer_StepInputs() == inputs && s == c.owner && s && s->generation == c.generation &&
           room->fxLayersRevision == c.revision && g_Effects.frameStamp == stamp;
}

}  // namespace

void EffectsManager_StepEffects(CRoom* room) {
    if (!room) room = g_RunRoom;
    const RoomLayers* state = Layer_StateIfAny(room);
    // A nested call made from a step method, or a room without layer state, takes the plain walk
    // by id below and leaves the cache alone.
    if (room && state && !g_StepCache.walking) {
        StepCache& c = g_StepCache;
        if (c.owner != state || c.generation != state->generation || c.revision != room->fxLayersRevision) {
            c.owner = state;
            c.generation = state->generation;
            c.revision = room->fxLayersRevision;
            c.ids = room->fxLayers;
            c.layers.resize(c.ids.size());
            // An id with no layer keeps a null entry, so positions in `layers` and `ids` stay
            // equal; the fallback walks resume by position.
            for (size_t i = 0; i < c.ids.size(); ++i) c.layers[i] = Layer_FindById(room, c.ids[i]);
            // The recorded runs hold positions in the old list, so they go with it.
            c.runsInputs = 0;
        }
        // The cache itself is only read during the walk.
        struct Walking {
            bool& flag;
            explicit Walking(bool& f) : flag(f) { flag = true; }
            ~Walking() { flag = false; }
        } walking(c.walking);  // a script error thrown out of a step ends the walk too
        // Both values are taken before any step runs, so a change made during the walk shows up as
        // a difference afterwards.
        const uint64_t inputs = Layer_StepInputs();
        const int32_t stamp = g_Effects.frameStamp;
        if (c.runsInputs != 0 && c.runsInputs == inputs) {
            // Until a step method changes something the walk reads, the list of runs is what
            // the walk would step; from then on the layers after the one that ran are walked.
            const size_t n = c.runs.size();
            for (size_t k = 0; k < n; ++k) {
                EffectInstance* fx = c.runs[k].fx;
                // Marked even though the list has no duplicates: if the loop falls back to walking
                // layers, a later layer sharing this effect must not step it again.
                fx->lastStepped = g_Effects.frameStamp;
                if (!RunStep(fx) || InputsUnchanged(room, c, inputs, stamp)) continue;
                // A run recorded at layer position 2 resumes at 3. The layers in between runs were
                // skipped on purpose, as their inputs had not changed until now.
                const size_t next = c.runs[k].at + 1;
                c.runsInputs = 0;
                if (SameLayers(room, c.owner, c.generation)) {
                    // Not recorded, because this covers only part of the list; the zeroed
                    // runsInputs makes the next frame do a full recording walk.
                    WalkLayers(room, c, next, false);
                } else {
                    c.owner = nullptr;
                    StepByIds(room, c.ids, next);
                }
                break;
            }
        } else {
            c.runs.clear();
            // Cleared before the walk, so a script error thrown halfway can't leave a partial list
            // marked as usable.
            c.runsInputs = 0;
            WalkLayers(room, c, 0, true);
            // The recording counts only if no step changed what the walk reads; otherwise the next
            // frame walks and records again.
            if (c.owner && InputsUnchanged(room, c, inputs, stamp)) c.runsInputs = inputs;
        }
    } else if (room) {
        StepByIds(room, room->fxLayers, 0);
    }
    std::vector<TempSurface>& pool = g_Effects.pool;
    for (size_t i = 0; i < pool.size();) {
        const TempSurface& t = pool[i];
        // A released surface survives one further frame so it can be reused: at stamp 10 one
        // released at 9 is kept and one released at 8 is freed. A record whose surface no longer
        // exists goes even when it is marked in use.
        const bool keep = (t.inUse || g_Effects.frameStamp - t.releasedAt <= 1) && Surface_Exists(t.surface);
        if (keep) {
            ++i;
            continue;
        }
        if (Surface_Exists(t.surface)) Surface_Free(t.surface, true);
        // The last record fills the gap and i stays put, so the moved record is examined next. The
        // pool's order is not preserved.
        pool[i] = pool.back();
        pool.pop_back();
    }
    // Advanced last, so the steps and the sweep of one frame share a stamp; this happens even when
    // there is no room to step.
    g_Effects.frameStamp += 1;
}

// Only an exact size match is reused. The caller holds the surface until it passes the id to
// EffectsManager_ReleaseTempSurface, and the sweep doesn't free it before that.
int EffectsManager_AcquireTempSurface(int width, int height) {
    for (TempSurface& t : g_Effects.pool) {
        if (t.inUse || t.width != width || t.height != height || !Surface_Exists(t.surface)) continue;
        t.inUse = 1;
        return t.surface;
    }
    const int surface = Surface_Create(width, height, -1);
    if (surface < 0) return -1;
    g_Effects.pool.push_back(TempSurface{width, height, surface, -1, 1});
    return surface;
}

void EffectsManager_ReleaseTempSurface(int surface) {
    for (TempSurface& t : g_Effects.pool) {
        if (t.surface != surface) continue;
        // A second release is reported and leaves releasedAt alone, so it can't prolong the
        // surface's stay in the pool. An id that is not in the pool is ignored without a message.
        if (!t.inUse) {
            g_ErrorConsole->Output("Releasing temporary surface %d which is not in use\n", surface);
            continue;
        }
        t.inUse = 0;
        t.releasedAt = g_Effects.frameStamp;
    }
}

int EffectsManager_PoolCount() { return static_cast<int>(g_Effects.pool.size()); }
int EffectsManager_PoolInUse() {
    int n = 0;
    for (const TempSurface& t : g_Effects.pool) n += t.inUse;
    return n;
}

// ---- calls ------------------------------------------------------------------------------------

TWObjectBase* Effect_GetStruct(const RValue* fx) {
    EffectInstance* e = Effect_FromValue(fx);
    return e ? e->host : nullptr;
}

void Effect_CallMethod(TWObjectBase* host, const char* name, int argc, RValue* args) {
    if (!host || !name) return;
    RValue* member = Struct_FindMember(host, name);
    // A member holding a plain value or some other object is treated like a missing one, so hosts
    // may leave out any method.
    if (!member || RValue_Kind(member) != VALUE_OBJECT || !member->pObj ||
        member->pObj->objectKind != OBJECT_KIND_SCRIPTREF)
        return;
    TWObjectBase* method = member->pObj;
    RValue result;
    RValue_SetUndefined(&result);
    struct Release {
        RValue* r;
        // Frees the discarded result even when the called method throws a script error.
        ~Release() { RValue_Free(r); }
    } release{&result};
    ScriptRunBarrier notTheBuiltinsOwn;
    JS_CallFunctionObject(host, host, &result, method, argc, args);
}

void Effect_CallMethodOnLayers(const char* name, CRoom* room, bool visibleOnly) {
    if (!room) room = g_RunRoom;
    if (!room) return;
    // Copied because a called method may change the room's list, and each layer is looked up again
    // by id for the same reason. Unlike stepping, this ignores whether the effect is enabled, and
    // an effect shared by two layers is called twice.
    const std::vector<int> ids = room->fxLayers;
    for (int id : ids) {
        CLayer* l = Layer_FindById(room, id);
        if (!l || (visibleOnly && !l->visible)) continue;
        if (TWObjectBase* host = Effect_GetStruct(&l->fx)) Effect_CallMethod(host, name, 0, nullptr);
    }
}

// Only stores function pointers, so it needs no game data and can run before StartGame; calls
// through these entries reach the manager only once it has run.
void Effects_InstallWorldNeighbours() {
    WorldNeighbours& n = g_WorldNeighbours;
    n.Effects_Step = EffectsManager_StepEffects;
    n.EffectsManager_Reset = EffectsManager_Reset;
    n.EffectsManager_StartGame = EffectsManager_StartGame;
    n.Effect_CallMethodOnLayers = Effect_CallMethodOnLayers;
}
