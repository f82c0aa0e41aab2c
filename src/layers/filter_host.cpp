/*
 * Runs a shader filter over one layer or over the whole current target, driven by native methods
 * that script calls on a host object. The constructor looks up the uniform and sampler handles
 * once, while parameter values and the single-layer switch are read from the host's members by
 * name during drawing, so script edits take effect at the next pass. Step supplies the time.
 * LayerBegin may redirect drawing and records that in surface, and LayerEnd chooses its path by
 * that field. LayerEnd saves shader, matrices, draw depth and render states before it draws and
 * puts them back afterwards.
 */
#include "layers/filter_host.h"

#include <iterator>

#include "assets/sprite.h"
#include "assets/page_entry.h"
#include "core/clock.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/shaders.h"
#include "gfx/surface_draws.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "layers/camera.h"
#include "layers/effect_descriptions.h"
#include "layers/effect_instances.h"
#include "layers/view_cameras.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/script_array.h"
#include "script/world_services.h"

namespace {

TWObjectBase* g_FilterHostProto = nullptr;

// The kind is tested before the cast, so a method called on some other object, or with no self,
// gets null here and its callback does nothing.
FilterHost* HostOf(CInstance* self) {
    TWObjectBase* obj = reinterpret_cast<TWObjectBase*>(self);
    return obj && obj->objectKind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(obj) : nullptr;
}

void F_Cleanup(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) h->surface = -1;
}
void F_Step(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) h->Step();
}
void F_RoomStart(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_RoomEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) h->RoomEnd();
}
void F_LayerBegin(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) h->LayerBegin();
}
void F_LayerEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) h->LayerEnd();
}

struct Method {
    const char* name;
    int argc;
    TRoutine fn;
};
// The argument counts are the ones declared to JS_CreateBuiltinFunction. layer_begin and layer_end
// declare one argument, which their callbacks leave unread.
const Method kMethods[] = {
    {"cleanup", 0, F_Cleanup},       {"step", 0, F_Step},         {"layer_begin", 1, F_LayerBegin},
    {"layer_end", 1, F_LayerEnd},    {"room_start", 0, F_RoomStart}, {"room_end", 0, F_RoomEnd},
    {"@@Dispose@@", 0, F_Cleanup},
};

// LayerBegin and LayerEnd both ask this first, so in other events neither one pushes or pops
// anything.
bool IsPlainDraw() { return g_EventContext.eventType == 8 && g_EventContext.eventNumber == 0; }

void SetUniform(int handle, int count, double a, double b = 0) {
    const double v[4] = {a, b, 0, 0};
    GR_D3D_SetUniformF(handle, count, v);
}

// Render states and their ids in the state cache.
enum : unsigned {
    kZEnable = 1, kZWrite = 4, kSrcBlend = 6, kDestBlend = 7, kCull = 8, kBlendEnable = 12, kColourWrite = 24,
    kSeparateAlpha = 33, kSrcBlendAlpha = 34, kDestBlendAlpha = 35,
};

// The cull bounds are dropped after each matrix is written, so none worked out under the previous
// transforms outlive the change.
void SetMatrices(const float* world, const float* view, const float* projection) {
    GR_D3D_SetMatrix(kMatrixWorld, world);
    GR_InvalidateCullBounds();
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_InvalidateCullBounds();
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    GR_InvalidateCullBounds();
}

void SetIdentityMatrices() {
    Matrix44 id;
    id.SetIdentity();
    SetMatrices(id.m, id.m, id.m);
}

// Draws the whole of a surface over the target with the identity matrices.
void DrawCovering(int surface, int w, int h) {
    // With identity matrices the target spans -1 to 1 on both axes, with y pointing up. A 640 by
    // 360 surface gets the scales 2/640 and -2/360, so it starts at (-1, 1) and ends at (1, -1),
    // the opposite corner.
    Surface_DrawExt(surface, -1, 1, 2.0f / static_cast<float>(w), -2.0f / static_cast<float>(h), 0, 0xFFFFFF, 1);
    // The caller goes on to change target, states or shader, so the quad has to leave the batch
    // while the current ones still apply.
    GR_D3D_FlushVertices();
}

// The texture of a sprite's frame 0, or null.
GRTexture* FrameTexture(const CSprite* s) {
    const TPageEntry* e = s->pageEntries.empty() ? nullptr : s->PageEntry(0);
    const int64_t id = e ? e->texture : s->GetTexture(0);
    // The id is held in 64 bits, so its range is checked before it is narrowed to int; a negative
    // id gives null.
    const TextureEntry* t = id >= 0 && id <= 0x7FFFFFFF ? Texture_GetEntry(static_cast<int>(id)) : nullptr;
    return t && t->used ? t->texture : nullptr;
}

}  // namespace

FilterHost::FilterHost(Shader* s, EffectDescription* d) : TWObjectBase(0, VALUE_UNSET), shader(s), description(d) {
    objectKind = OBJECT_KIND_FILTERHOST;
    GC_AdoptNewObject(this);
    GC_RegisterSharedHolder(&g_FilterHostProto);
    TWObjectBase::InitWithPrototype(this, &g_FilterHostProto, "FilterHost", "FilterHostPrototype", nullptr, 0);
    // Held while its methods are made: nothing else holds it yet.
    GC_AddRoot(this);
    for (const Method& m : kMethods)
        if (CScriptRef* fn = JS_CreateBuiltinFunction(m.fn, m.argc, false))
            TWObjectBase::AddObject(this, m.name, fn, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    GC_RemoveRoot(this);
    if (shader) {
        uTime = GR_D3D_GetShaderUniform(shader, "pw_vTime");
        uPTime = GR_D3D_GetShaderUniform(shader, "pw_pTime");
        uDimensions = GR_D3D_GetShaderUniform(shader, "pw_pSurfaceDimensions");
        uTexelSize = GR_D3D_GetShaderUniform(shader, "pw_pSurfaceTexelSize");
        uCamOffset = GR_D3D_GetShaderUniform(shader, "pw_pCamOffset");
        uPreMultiply = GR_D3D_GetShaderUniform(shader, "pw_pPreMultiplyAlpha");
    }
    // The three handle vectors grow together, one slot per parameter, with -1 where a slot has no
    // use, so index i in LayerEnd means the same parameter in each of them and in the description.
    // A parameter without a name still takes its slot for that reason.
    if (!shader || !description) return;
    for (const EffectParameter& p : description->parameters) {
        const std::string name = p.name ? *p.name : std::string();
        if (p.type == EFFECT_PARAM_SAMPLER) {
            paramHandle.push_back(GR_D3D_GetShaderSampler(shader, name.c_str()));
            // A sampler called "noise" also looks for the uniforms "noiseDimensions" and
            // "noiseTexelSize", which LayerEnd fills from the sprite's size.
            dimensionsHandle.push_back(GR_D3D_GetShaderUniform(shader, (name + "Dimensions").c_str()));
            texelSizeHandle.push_back(GR_D3D_GetShaderUniform(shader, (name + "TexelSize").c_str()));
        } else {
            paramHandle.push_back(GR_D3D_GetShaderUniform(shader, name.c_str()));
            dimensionsHandle.push_back(-1);
            texelSizeHandle.push_back(-1);
        }
    }
}

FilterHost::~FilterHost() = default;

void FilterHost::Free(bool keepMap) {
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void FilterHost::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    delete this;
}

// The first call only marks the start, leaving elapsed at 0. Later calls measure from that mark
// instead of adding up steps: a start of 5000000 and a clock of 5016667 give 16667 microseconds,
// which LayerEnd passes on as 0.016667 seconds.
void FilterHost::Step() {
    const int64_t now = static_cast<int64_t>(Timer_GetMicroseconds());
    if (startTime < 0)
        startTime = now;
    else
        elapsed = now - startTime;
}

void FilterHost::RoomEnd() {
    if (surface != -1 && Surface_Exists(surface)) Surface_Free(surface, true);
    // Cleared even when the surface no longer exists, so a later LayerEnd cannot take the
    // single-layer path with a stale id.
    surface = -1;
}

void FilterHost::LayerBegin() {
    if (!IsPlainDraw()) return;
    RValue* single = Struct_FindMember(this, "pwAffectsSingleLayerOnly");
    if (!single || !RValue_ToBool(single)) return;
    const int target = Surface_GetTarget();
    // A negative target means the back buffer, whose size is used instead.
    int w = target >= 0 && Surface_Exists(target) ? Surface_GetWidth(target) : GR_D3D_GetBackBufferWidth();
    int h = target >= 0 && Surface_Exists(target) ? Surface_GetHeight(target) : GR_D3D_GetBackBufferHeight();
    const int s = EffectsManager_AcquireTempSurface(w, h);
    if (s < 0) return;
    CCamera* active = g_CameraManager.GetActiveCamera();
    CCamera copy;
    // The view is copied before the target changes and applied again after it, so the layer lands
    // on the temporary surface just as it would have on the old target.
    if (active) copy.CopyViewFrom(active);
    // A surface that cannot become the target goes back to the pool at once: nothing is
    // pushed, so the matching LayerEnd finds no surface of its own and leaves the target alone.
    if (!Surface_SetTarget(0, s)) {
        EffectsManager_ReleaseTempSurface(s);
        return;
    }
    surface = s;
    // Cleared to zero alpha, so pixels the layer leaves untouched stay empty.
    GR_D3D_Clear(0, 1.0f, 0, kClearColour | kClearDepth);
    if (active) {
        Room_SetupViewCamera(copy.GetViewX(), copy.GetViewY(), copy.GetViewWidth(), copy.GetViewHeight(),
                             copy.GetViewAngle(), active);
        copy.Apply();
    }
    g_GPUState.Push();
    // Only this exact pair of blend factors, with no separate alpha factors in force, gets its own
    // alpha pair; other blend setups are kept as they are.
    if (g_GPUState.GetRenderState(kSeparateAlpha) == 0 && g_GPUState.GetRenderState(kSrcBlend) == 5 &&
        g_GPUState.GetRenderState(kDestBlend) == 6) {
        g_GPUState.SetRenderState(kSeparateAlpha, 1);
        g_GPUState.SetRenderState(kSrcBlendAlpha, 8);
        g_GPUState.SetRenderState(kDestBlendAlpha, 2);
    }
}

void FilterHost::LayerEnd() {
    if (!IsPlainDraw()) return;
    // After a redirecting LayerBegin this is the temporary surface holding the layer; otherwise it
    // is the target to be filtered. The back buffer has no surface id to read from, so it is left
    // unfiltered.
    const int source = Surface_GetTarget();
    if (source < 0 || !Surface_Exists(source)) return;
    const bool singleLayer = surface != -1;
    if (!singleLayer) {
        // A single-layer pass whose begin could not take a surface does nothing here.
        RValue* single = Struct_FindMember(this, "pwAffectsSingleLayerOnly");
        if (single && RValue_ToBool(single)) return;
    }
    const int w = Surface_GetWidth(source), h = Surface_GetHeight(source);
    int temp = -1;
    if (singleLayer) {
        // Undoes LayerBegin in reverse order, before anything is saved below, so that the saved
        // values and the composite belong to the outer target.
        g_GPUState.Pop();
        Surface_ResetTarget();
    } else {
        // A surface cannot be read and drawn to at once, so the filtered picture goes to a second
        // surface and is copied back at the end.
        temp = EffectsManager_AcquireTempSurface(w, h);
        if (temp < 0) return;
    }
    Shader* remembered = Shader_Current();
    g_GPUState.Push();
    float world[16], view[16], projection[16];
    GR_D3D_GetMatrix(kMatrixWorld, world);
    GR_D3D_GetMatrix(kMatrixView, view);
    GR_D3D_GetMatrix(kMatrixProjection, projection);
    const float depth = g_DrawDepth;
    float camX = 0, camY = 0;
    if (CCamera* c = g_CameraManager.GetActiveCamera()) {
        camX = c->GetViewX();
        camY = c->GetViewY();
    }
    // The shader and the matrices are not yet replaced at this point, so undoing the push and
    // returning the surface is enough.
    if (!singleLayer && !Surface_SetTarget(0, temp)) {
        g_GPUState.Pop();
        EffectsManager_ReleaseTempSurface(temp);
        return;
    }
    Shader_SetPending(shader);
    Shader_ApplyPending();
    g_GPUState.SetRenderState(kZEnable, 0);
    g_GPUState.SetRenderState(kZWrite, 0);
    g_GPUState.SetRenderState(kBlendEnable, 0);
    g_GPUState.SetRenderState(kColourWrite, -1);
    g_GPUState.SetRenderState(kCull, 0);
    SetIdentityMatrices();
    const double seconds = static_cast<double>(elapsed) / 1000000.0;
    SetUniform(uTime, 1, seconds);
    SetUniform(uPTime, 1, seconds);
    SetUniform(uDimensions, 2, w, h);
    // A size below 1 gives 0 instead of a division by zero; a width of 640 gives 0.0015625.
    SetUniform(uTexelSize, 2, w < 1 ? 0.0 : 1.0 / w, h < 1 ? 0.0 : 1.0 / h);
    SetUniform(uCamOffset, 2, camX, camY);
    SetUniform(uPreMultiply, 1, singleLayer ? 1 : 0);
    const size_t count = description ? description->parameters.size() : 0;
    // Bounded by both lists, because paramHandle stays empty when the host was made without a
    // shader.
    for (size_t i = 0; i < count && i < paramHandle.size(); ++i) {
        const EffectParameter& p = description->parameters[i];
        if (!p.name) continue;
        RValue* v = Struct_FindMember(this, p.name->c_str());
        if (!v) continue;
        if (RValue_Kind(v) == VALUE_ARRAY) {
            RefDynamicArrayOfRValue* a = v->pArray;
            const int n = a ? a->length : 0;
            if (n <= 0 || p.type == EFFECT_PARAM_SAMPLER) continue;
            if (p.type == EFFECT_PARAM_FLOAT) {
                std::vector<float> f(static_cast<size_t>(n));
                for (int k = 0; k < n; ++k) f[static_cast<size_t>(k)] = static_cast<float>(RValue_ToReal(&a->elements[k]));
                GR_D3D_SetUniformFloats(paramHandle[i], n, f.data());
            } else if (p.type == EFFECT_PARAM_INT || p.type == EFFECT_PARAM_BOOL) {
                std::vector<int32_t> d(static_cast<size_t>(n));
                for (int k = 0; k < n; ++k) d[static_cast<size_t>(k)] = RValue_ToInt32(&a->elements[k]);
                GR_D3D_SetUniformInts(paramHandle[i], n, d.data());
            }
            continue;
        }
        if (p.type == EFFECT_PARAM_FLOAT) {
            SetUniform(paramHandle[i], 1, RValue_ToReal(v));
        } else if (p.type == EFFECT_PARAM_INT || p.type == EFFECT_PARAM_BOOL) {
            const double one[4] = {static_cast<double>(RValue_ToInt32(v)), 0, 0, 0};
            GR_D3D_SetUniformI(paramHandle[i], 1, one);
        } else if (p.type == EFFECT_PARAM_SAMPLER) {
            const CSprite* s = Sprite_Get(RValue_ToInt32(v));
            if (!s || s->kind == SPRITE_VECTOR || s->kind == SPRITE_SKELETON) continue;
            GRTexture* tex = FrameTexture(s);
            if (!tex || paramHandle[i] < 0) continue;
            // Vertices already batched must be drawn with the textures they were queued for, so
            // they go out before this one is bound.
            GR_D3D_FlushVertices();
            GR_D3D_SetTexture(paramHandle[i], tex);
            const double sw = s->width, sh = s->height;
            SetUniform(dimensionsHandle[i], 2, sw, sh);
            SetUniform(texelSizeHandle[i], 2, sw < 1 ? 0.0 : 1.0 / sw, sh < 1 ? 0.0 : 1.0 / sh);
            // The sampler handle doubles as the stage number, which puts the sampler states on the
            // same stage as the texture.
            const unsigned stage = static_cast<unsigned>(paramHandle[i]);
            g_GPUState.SetSamplerState(stage, 2, p.repeat ? 0 : 1);
            g_GPUState.SetSamplerState(stage, 3, p.repeat ? 0 : 1);
            g_GPUState.SetSamplerState(stage, 1, p.filter ? 1 : 0);
            g_GPUState.SetSamplerState(stage, 0, p.filter ? 1 : 0);
        }
    }
    // Overrides the blending switched off above: a single layer is mixed with what lies beneath
    // it, while a whole-target pass replaces the pixels.
    if (singleLayer) {
        g_GPUState.SetRenderState(kBlendEnable, 1);
        g_GPUState.SetRenderState(kSeparateAlpha, 0);
        g_GPUState.SetRenderState(kSrcBlend, 2);
        g_GPUState.SetRenderState(kDestBlend, 6);
    }
    GR_SetDrawDepth(0);
    DrawCovering(source, w, h);
    if (!singleLayer) {
        Surface_ResetTarget();
        // The copy back runs without a shader and with blending still off, so the filter is
        // applied once and the old pixels are overwritten.
        SetIdentityMatrices();
        Shader_SetPending(nullptr);
        Shader_ApplyPending();
        DrawCovering(temp, w, h);
        EffectsManager_ReleaseTempSurface(temp);
    } else {
        EffectsManager_ReleaseTempSurface(surface);
        surface = -1;
    }
    // The pop covers the render and sampler states; shader, depth and matrices are put back one by
    // one.
    g_GPUState.Pop();
    Shader_SetPending(remembered);
    Shader_ApplyPending();
    GR_SetDrawDepth(depth);
    SetMatrices(world, view, projection);
}
