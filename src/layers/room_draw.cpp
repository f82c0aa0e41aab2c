#include "layers/room_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/profiler_core.h"
#include "core/clock.h"
#include "core/number_cast.h"
#include "core/console.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/window_mouse.h"
#include "gfx/shaders.h"
#include "layers/camera.h"
#include "layers/effect_instances.h"
#include "layers/layer_scripts.h"
#include "layers/particle_systems.h"
#include "layers/room_draw_assets.h"
#include "layers/view_cameras.h"
#include "script/builtin_edge.h"
#include "script/code_unit.h"
#include "script/gc.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/js_function.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/frame_step.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

RoomDrawNeighbours g_RoomDrawNeighbours;
uint64_t g_RoomDrawClearMicros = 0;
uint64_t g_RoomDrawPassVisits = 0;

namespace {

// An instance made by a sequence carries this flag: its sequence's track draws it, never its
// layer.
constexpr uint32_t kInstanceFromSequence = 0x10000;
// Depths at or below these mean "no particle system" (first, next).
constexpr float kNoParticleDepth = -1e9f;
constexpr float kParticleDepthEnd = -1e8f;

GRTexture* g_viewSurfaceTexture = nullptr;

// The running event names the pass and the layer while a layer's script or effect runs; the
// event that was running comes back afterwards.
class LayerEventScope {
public:
    LayerEventScope(int type, int subtype, int layerId)
        : saved_{g_EventContext.eventType, g_EventContext.eventNumber, g_EventContext.eventObject} {
        Set(type, subtype, layerId);
    }
    ~LayerEventScope() { Set(saved_[0], saved_[1], saved_[2]); }
    LayerEventScope(const LayerEventScope&) = delete;
    LayerEventScope& operator=(const LayerEventScope&) = delete;

private:
    static void Set(int32_t type, int32_t subtype, int32_t object) {
        g_EventContext.eventType = type;
        g_EventContext.eventNumber = subtype;
        g_EventContext.eventObject = object;
    }
    int32_t saved_[3];
};

// The instance an element or a filing holds, as long as the id map still holds it under that
// id (an instance that left the world is not met). Instances may share an id, each on its own
// element: looking the id up would meet the one the id names on every twin's element, and the
// others never. A filing made before its element held an instance has only the id.
CInstance* HeldInstance(int id, CInstance* inst) {
    if (id == -1) return nullptr;
    if (!inst) return Instance_Find(id);
    return Instance_Map().Find(id) == inst || Instance_Map().Holds(id, inst) ? inst : nullptr;
}

bool Drawable(const CInstance* inst) { return (inst->instFlags & 0x13u) == INSTANCE_VISIBLE; }
bool DrawableOnLayer(const CInstance* inst) { return Drawable(inst) && !(inst->instFlags & kInstanceFromSequence); }
bool HasEvent(const CInstance* inst, int type, int subtype) {
    return inst->object && inst->object->HasEvent(type, subtype);
}

// The rectangle is the visible area already (its margin added once, when the view set it):
// it is handed on as it is, and the current view area stays.
void SetVisibleRect(const float rect[4]) {
    GR_SetVisibleRect(rect[0], rect[1], rect[2], rect[3]);
    GR_InvalidateCullBounds();
}

void WindowSize(int* w, int* h) {
    *w = GR_D3D_GetBackBufferWidth();
    *h = GR_D3D_GetBackBufferHeight();
}

void ClearToWindowColour() { GR_Clear(static_cast<uint32_t>(GR_GetWindowColour())); }

LayerWalkInfo ReadLayer(LayerWalkLayer* layer) {
    LayerWalkInfo info;
    g_LayerWalk.ReadLayer(layer, &info);
    return info;
}

LayerWalkElementInfo ReadElement(LayerWalkElement* element) {
    LayerWalkElementInfo info;
    g_LayerWalk.ReadElement(element, &info);
    return info;
}

void SetLayerDrawDepth(const LayerWalkInfo& layer) {
    GR_SetDrawDepth(g_LayerForceDrawDepth ? g_LayerForcedDrawDepth : static_cast<float>(layer.depth));
}

void ShaderSet(const LayerWalkInfo& layer) {
    if (layer.shader != -1) Shader_Set(layer.shader);
}
void ShaderReset(const LayerWalkInfo& layer) {
    if (layer.shader != -1) Shader_Reset();
}

// The event of one instance in a pass, with the Pre-Draw clear just before the first event
// that runs.
struct PassClear {
    bool pending = false;
    bool done = false;
};

void PerformInPass(CInstance* inst, int type, int subtype, PassClear* clear) {
    if (clear && clear->pending) {
        clear->pending = false;
        clear->done = true;
        ClearToWindowColour();
    }
    PerformEventSafe(inst, inst, type, subtype);
}

// Whether the layer read as `info` is still the room's layer of that id: any effect, script
// or event may destroy it, and its record may then go to another layer.
bool LayerAlive(LayerWalkLayer* layer, const LayerWalkInfo& info) {
    return !g_LayerWalk.FindLayer || g_LayerWalk.FindLayer(g_RunRoom, info.id) == layer;
}

// The begin half and end half around a layer's elements. A layer destroyed meanwhile runs
// nothing more of its own (its shader, once set, is still reset); the begin half tells
// whether its elements are still to be visited.
bool LayerBegin(LayerWalkLayer* layer, const LayerWalkInfo& info, int type, int subtype) {
    Room_CallLayerEffect(layer, "layer_begin", type, subtype);
    if (!LayerAlive(layer, info)) return false;
    ShaderSet(info);
    Room_RunLayerScript(info.id, info.beginScript, type, subtype);
    if (LayerAlive(layer, info)) return true;
    ShaderReset(info);
    return false;
}
void LayerEnd(LayerWalkLayer* layer, const LayerWalkInfo& info, int type, int subtype) {
    if (LayerAlive(layer, info)) Room_RunLayerScript(info.id, info.endScript, type, subtype);
    ShaderReset(info);
    if (LayerAlive(layer, info)) Room_CallLayerEffect(layer, "layer_end", type, subtype);
}

// A walk over the running room's layers. The layers are those of the room when the walk
// began, each named by its record and the id it held then: events, scripts and effects may
// destroy layers and make new ones, and a layer made during the walk is first visited by the
// next walk, even when it takes the pooled record of one destroyed in this walk. A layer's
// elements are read when its turn comes; when its events filed elements anywhere, it is read
// again for the instances that joined it meanwhile (an element moved keeps its id, so the
// read takes every instance this walk has not met). An instance is visited once a walk, on
// the first layer that holds it when that layer's turn comes, however often it moves: one
// moved to or made on a layer still ahead is visited there; one made during the walk is not
// visited on the layer being walked, so a Draw event that makes an instance like itself there
// cannot keep the walk going. An instance that was there when the walk began and that a
// layer's turn files on a layer the walk has passed (or on a layer made during the walk, which
// it never visits) is a latecomer: it is visited right after that turn, on no layer's turn of
// its own, so its new layer's scripts, shader and effect do not run around it (they ran, or
// will run, for that layer's own turn); it takes its new layer's draw depth. Drawing it after
// the layers ahead instead would put it in front of them, and not drawing it would leave it
// undrawn for the frame. One made on a passed layer during the walk waits for the next walk.
// An element removed or moved since it was read is skipped. The entries of every walk in
// progress share two arrays, each walk using those past the ones of the walk it runs within.
struct SnapshotLayer {
    LayerWalkLayer* handle;
    int id;
};
struct SnapshotElement {
    LayerWalkElement* handle;
    int id;
};
std::vector<SnapshotLayer> g_snapshotLayers;
std::vector<SnapshotElement> g_snapshotElements;
// Counts the walks begun; the walk's number is what it stamps on the instances it reaches.
uint64_t g_drawWalks = 0;

class LayerSnapshot {
public:
    // instancesOnly: each layer's instance elements alone (they come first). A layer's
    // elements end at its first deactivated instance, as deactivated ones sit at the tail.
    explicit LayerSnapshot(bool instancesOnly)
        : instancesOnly_(instancesOnly), firstLayer_(g_snapshotLayers.size()), walk_(++g_drawWalks),
          pass_(Step_BeginPass()) {
        for (LayerWalkLayer* layer = g_LayerWalk.LastLayer(g_RunRoom); layer; layer = g_LayerWalk.PrevLayer(layer))
            g_snapshotLayers.push_back({layer, ReadLayer(layer).id});
        ++g_LayerWalkOpen;
    }
    ~LayerSnapshot() {
        g_snapshotLayers.resize(firstLayer_);
        // An outer walk still reads what was filed during a walk inside it.
        if (--g_LayerWalkOpen == 0) g_LayerWalkFiled.clear();
    }
    LayerSnapshot(const LayerSnapshot&) = delete;
    LayerSnapshot& operator=(const LayerSnapshot&) = delete;

    size_t End() const { return g_snapshotLayers.size() - firstLayer_; }
    // The walk's i-th layer, or null once it is gone from the room: its record reads another
    // id (pooled: -1; given to a layer made since: that layer's), or the id names no layer.
    LayerWalkLayer* Layer(size_t i, LayerWalkInfo* info) const {
        const SnapshotLayer l = g_snapshotLayers[firstLayer_ + i];
        *info = ReadLayer(l.handle);
        return info->id == l.id && LayerAlive(l.handle, *info) ? l.handle : nullptr;
    }
    // Visits the i-th layer's elements: visit(element handle, element, instance) with the
    // instance of an instance element (null for other kinds), which this walk has not met
    // before, is not deactivated and exists. visit answers whether it ran script code, which
    // may have filed instances on this layer.
    template <class Visit>
    void Elements(size_t i, Visit visit) const {
        const SnapshotLayer walked = g_snapshotLayers[firstLayer_ + i];
        LayerWalkLayer* layer = walked.handle;
        if (g_LayerWalk.BeginElements) g_LayerWalk.BeginElements(layer);
        struct Open {
            SnapshotLayer walked;
            ~Open() {
                if (g_LayerWalk.EndElements) g_LayerWalk.EndElements(walked.handle, walked.id);
            }
        } const open{walked};
        LayerWalkInfo info;
        const size_t first = g_snapshotElements.size();
        bool again = true;
        for (bool firstRead = true; again; firstRead = false) {
            again = false;
            const uint64_t filed = g_LayerWalk.ElementsFiled ? g_LayerWalk.ElementsFiled() : 0;
            for (LayerWalkElement* e = g_LayerWalk.FirstElement(layer); e; e = g_LayerWalk.NextElement(e)) {
                const LayerWalkElementInfo element = ReadElement(e);
                if (element.kind == kLayerElementInstance ? element.deactivated : instancesOnly_) break;
                // Read again, only instances can be new to the walk.
                if (!firstRead && element.kind != kLayerElementInstance) continue;
                g_snapshotElements.push_back({e, element.id});
            }
            const size_t end = g_snapshotElements.size();
            for (size_t k = first; k < end; ++k) {
                const SnapshotElement e = g_snapshotElements[k];
                const LayerWalkElementInfo element = ReadElement(e.handle);
                if (element.id != e.id || element.layer != layer) continue;
                CInstance* inst = nullptr;
                if (element.kind == kLayerElementInstance) {
                    inst = element.instance ? HeldInstance(element.instanceId, element.instance) : nullptr;
                    if (!inst || (inst->instFlags & INSTANCE_DEACTIVATED) || inst->drawWalk >= walk_) continue;
                    if (!firstRead && !Step_Admits(inst->eventStamp, pass_)) continue;
                    // A walk begun inside this one stamps a greater number: neither meets an
                    // instance twice.
                    inst->drawWalk = walk_;
                } else if (!firstRead) {
                    continue;
                }
                again |= visit(e.handle, element, inst);
            }
            g_snapshotElements.resize(first);
            // No element filed anywhere since the read: nothing can have joined this layer. A
            // layer its own events destroyed is not read again: its record may hold another.
            if (again && g_LayerWalk.ElementsFiled && g_LayerWalk.ElementsFiled() == filed) again = false;
            if (again && !Layer(i, &info)) again = false;
        }
    }

    // Where the filings of a layer's turn begin: taken before the turn runs any code.
    static size_t FiledMark() { return g_LayerWalkFiled.size(); }

    // After the i-th layer's turn: visit(instance, its layer) for each latecomer filed since
    // mark, in filing order, including those filed by the latecomers' own events. A latecomer
    // is an instance this walk has not met, that existed when it began, is not deactivated and
    // now sits on a visible layer the walk has passed or made.
    template <class Visit>
    void Latecomers(size_t i, size_t mark, Visit visit) const {
        for (size_t k = mark; k < g_LayerWalkFiled.size(); ++k) {
            CInstance* inst = HeldInstance(g_LayerWalkFiled[k].instanceId, g_LayerWalkFiled[k].instance);
            if (!inst || (inst->instFlags & (INSTANCE_DEACTIVATED | INSTANCE_DESTROYED)) ||
                !(inst->instFlags & INSTANCE_ON_LAYER) || inst->drawWalk >= walk_ ||
                !Step_Admits(inst->eventStamp, pass_))
                continue;
            LayerWalkLayer* layer = g_LayerWalk.FindLayer ? g_LayerWalk.FindLayer(g_RunRoom, inst->layerId) : nullptr;
            if (!layer || !Passed(layer, inst->layerId, i)) continue;
            const LayerWalkInfo info = ReadLayer(layer);
            if (!info.visible) continue;
            inst->drawWalk = walk_;
            visit(inst, info);
        }
    }

private:
    // Whether the walk, at the end of its i-th layer's turn, has passed the layer of that id:
    // it is one of the first i + 1, or it is not the walk's at all (made during it, perhaps
    // on the pooled record of one destroyed in it).
    bool Passed(LayerWalkLayer* layer, int id, size_t i) const {
        for (size_t k = 0; k < End(); ++k) {
            const SnapshotLayer& l = g_snapshotLayers[firstLayer_ + k];
            if (l.handle == layer && l.id == id) return k <= i;
        }
        return true;
    }

    bool instancesOnly_;
    size_t firstLayer_;
    uint64_t walk_;
    uint64_t pass_;
};

// The single instance of the only object registered for the event, when the pass can visit
// that instance's layer alone. *none is set when no object yields an instance.
CInstance* SingleEventInstance(int type, int subtype, bool* none) {
    *none = false;
    if (type < 0 || type >= 15 || subtype < 0 || subtype >= EVENT_LIST_SUBTYPES) return nullptr;
    const int count = g_EventObjectCounts[type][subtype];
    const int* objects = g_EventObjectLists[type][subtype].objectIndexes;
    CInstance* single = nullptr;
    bool second = false;
    int yielded = 0;
    for (int i = 0; i < count && objects; ++i) {
        CObject* obj = Object_Find(objects[i]);
        ObjectInstanceNode* node = obj ? obj->instances.head : nullptr;
        CInstance* inst = node ? node->instance : nullptr;
        if (!inst || (inst->instFlags & INSTANCE_DESTROYED)) continue;
        ++yielded;
        single = inst;
        if (node->next && node->next->instance) second = true;
    }
    if (yielded == 0) {
        *none = true;
        return nullptr;
    }
    return count > 1 || second ? nullptr : single;
}

void SinglePass(CInstance* inst, int type, int subtype, PassClear* clear) {
    LayerWalkLayer* layer = g_LayerWalk.FindLayer ? g_LayerWalk.FindLayer(g_RunRoom, inst->layerId) : nullptr;
    if (!layer) return;
    const LayerWalkInfo info = ReadLayer(layer);
    if (!info.visible) return;
    // The instance is found again after the begin half: its scripts may have destroyed it.
    const int id = inst->id;
    const bool live = LayerBegin(layer, info, type, subtype);
    inst = HeldInstance(id, inst);
    if (!inst || (inst->instFlags & INSTANCE_DEACTIVATED)) {
        // The Pre-Draw pass goes on to the end half; the others stop here.
        if (!clear) {
            if (live) ShaderReset(info);
            return;
        }
    } else if (live && Drawable(inst) && HasEvent(inst, type, subtype)) {
        SetLayerDrawDepth(info);
        PerformInPass(inst, type, subtype, clear);
    }
    if (live) LayerEnd(layer, info, type, subtype);
}

void FullLayerWalk(int type, int subtype, PassClear* clear) {
    const LayerSnapshot walk(true);
    for (size_t i = 0; i < walk.End(); ++i) {
        const size_t mark = LayerSnapshot::FiledMark();
        LayerWalkInfo info;
        LayerWalkLayer* layer = walk.Layer(i, &info);
        if (!layer || !info.visible) continue;
        if (LayerBegin(layer, info, type, subtype)) {
            SetLayerDrawDepth(info);
            walk.Elements(i, [&](LayerWalkElement*, const LayerWalkElementInfo&, CInstance* inst) {
                if (!inst || !DrawableOnLayer(inst) || !HasEvent(inst, type, subtype)) return false;
                PerformInPass(inst, type, subtype, clear);
                return true;
            });
            LayerEnd(layer, info, type, subtype);
        }
        walk.Latecomers(i, mark, [&](CInstance* inst, const LayerWalkInfo& at) {
            if (!DrawableOnLayer(inst) || !HasEvent(inst, type, subtype)) return;
            SetLayerDrawDepth(at);
            PerformInPass(inst, type, subtype, clear);
        });
    }
}

// No object has the event: a pass over the instances would run nothing. The lists hold every
// object whose event map answers the event, inherited events included.
bool NoObjectHasEvent(int type, int subtype) {
    return type >= 0 && type < 15 && subtype >= 0 && subtype < EVENT_LIST_SUBTYPES &&
           g_EventObjectCounts[type][subtype] == 0;
}

void EventPass(const float rect[4], int type, int subtype, PassClear* clear) {
    SetVisibleRect(rect);
    CRoom* room = g_RunRoom;
    if (!room || !LayerWalk_HasLayers(room)) {
        if (!room || NoObjectHasEvent(type, subtype)) return;
        for (CInstance* inst = room->activeLast; inst;) {
            CInstance* prev = inst->roomPrev;
            ++g_RoomDrawPassVisits;
            if (Drawable(inst) && HasEvent(inst, type, subtype)) PerformInPass(inst, type, subtype, clear);
            inst = prev;
        }
        return;
    }
    if (!g_LayerScriptInstance) {
        bool none = false;
        CInstance* single = SingleEventInstance(type, subtype, &none);
        if (none) return;
        if (single) {
            SinglePass(single, type, subtype, clear);
            return;
        }
    }
    FullLayerWalk(type, subtype, clear);
}

// ---- rooms without layers ----------------------------------------------------------------------

void DrawBackgroundSlots(const float rect[4], bool foreground) {
    for (const CRoomBackground& b : g_RunRoom->backgrounds) {
        if (!b.visible || (b.foreground != 0) != foreground) continue;
        RoomDrawAssets_DrawBackgroundSlot(b, rect);
    }
}

bool Overlaps(const float rect[4], float x, float y, float w, float h) {
    const float left = std::min(x, x + w), right = std::max(x, x + w);
    const float top = std::min(y, y + h), bottom = std::max(y, y + h);
    return rect[2] >= left && rect[3] >= top && right >= rect[0] && bottom >= rect[1];
}

void DrawTile(const float rect[4], const RoomTile& t) {
    if (!Overlaps(rect, t.x, t.y, static_cast<float>(t.width) * t.xscale, static_cast<float>(t.height) * t.yscale))
        return;
    RoomDrawAssets_DrawTile(t);
}

float ParticleMaxDepth() {
    return ParticleSystem_GetMaxDepth();
}
float ParticleDepthBelow(float d) {
    return ParticleSystem_GetDepthBelow(d);
}
void ParticlesAtDepth(float d) {
    ParticleSystem_DrawAtDepth(d);
}

CInstance* NextDrawable(CInstance* inst) {
    while (inst && !Drawable(inst)) inst = inst->roomPrev;
    return inst;
}

// The merge of instances, particle systems and (when tiles is set) the sorted run-time tiles,
// greatest depth first; at equal depth instances, then particle systems, then tiles.
void Merge(const float rect[4], bool tiles, bool setDepth) {
    CRoom* room = g_RunRoom;
    CInstance* inst = NextDrawable(room->activeLast);
    float particle = ParticleMaxDepth();
    if (particle <= kParticleDepthEnd) particle = kNoParticleDepth;
    size_t tile = 0;
    const std::vector<RoomTile>& list = room->tiles;
    auto nextTile = [&] {
        while (tiles && tile < list.size() && !list[tile].visible) ++tile;
        return tiles && tile < list.size();
    };
    for (;;) {
        const bool hasInst = inst != nullptr, hasParticle = particle > kParticleDepthEnd, hasTile = nextTile();
        if (!hasInst && !hasParticle && !hasTile) break;
        const float di = hasInst ? inst->depth : -INFINITY;
        const float dp = hasParticle ? particle : -INFINITY;
        const float dt = hasTile ? list[tile].depth : -INFINITY;
        if (hasInst && di >= dp && di >= dt) {
            if (setDepth) GR_SetDrawDepth(std::min(di, 11000.0f));
            CInstance* prev = inst->roomPrev;
            Room_DrawInstance(inst);
            inst = NextDrawable(prev);
        } else if (hasParticle && dp >= dt) {
            if (setDepth) GR_SetDrawDepth(std::min(dp, 11000.0f));
            ParticlesAtDepth(particle);
            particle = ParticleDepthBelow(particle);
        } else {
            if (setDepth) GR_SetDrawDepth(std::min(dt, 11000.0f));
            DrawTile(rect, list[tile]);
            ++tile;
        }
    }
}

// ---- the application surface ----------------------------------------------------------------------

void ManageApplicationSurface() {
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    AppSurfaceSettings& s = g_AppSurfaceSettings;
    if (g_AppSurfaceEnabled) {
        if (!g_AppSurfaceInUse && s.offWidth > 0 && s.offHeight > 0) {
            g_ScreenWidth = s.offWidth;
            g_ScreenHeight = s.offHeight;
        }
        if (!Surface_Exists(g_ApplicationSurface)) {
            Surface_CreateApplication(g_ScreenWidth, g_ScreenHeight);
        } else if ((Surface_GetWidth(g_ApplicationSurface) != g_ScreenWidth ||
                    Surface_GetHeight(g_ApplicationSurface) != g_ScreenHeight) &&
                   !Surface_IsOnStack(g_ApplicationSurface)) {
            // The screen size follows the room at its start: the surface goes with it.
            Surface_Resize(g_ApplicationSurface, g_ScreenWidth, g_ScreenHeight);
        }
        if (s.resizePending) {
            s.resizePending = false;
            if (Surface_Resize(g_ApplicationSurface, s.pendingWidth, s.pendingHeight)) {
                g_ScreenWidth = s.pendingWidth;
                g_ScreenHeight = s.pendingHeight;
            }
        }
    } else {
        g_ScreenWidth = ww;
        g_ScreenHeight = wh;
        if (Surface_Exists(g_ApplicationSurface)) Surface_Free(g_ApplicationSurface, true);
        g_ApplicationSurface = kNoApplicationSurface;
    }
    g_WorldSettings.applicationSurface = g_ApplicationSurface;
    g_AppSurfaceInUse = g_AppSurfaceEnabled;
}

bool AppSurfaceInUse() { return g_AppSurfaceInUse && Surface_Exists(g_ApplicationSurface); }

// ---- views -------------------------------------------------------------------------------

void SetViewArea(float x, float y, float w, float h, float angle) {
    if (g_LayersMode)
        Room_SetDefaultCameraView(x, y, w, h, angle);
    else
        GR_SetViewArea2D(x, y, w, h, angle);
}

float* VisibleRect(float rect[4]) {
    rect[0] = g_VisibleArea.left;
    rect[1] = g_VisibleArea.top;
    rect[2] = g_VisibleArea.right;
    rect[3] = g_VisibleArea.bottom;
    return rect;
}

void DrawView(CRoom* room, int index) {
    CRoomView& v = room->views[index];
    const float scaleX = g_ViewPortScaleX, scaleY = g_ViewPortScaleY;
    const bool toSurface = v.surfaceId != -1 && Surface_Exists(v.surfaceId);
    CCamera* camera = g_LayersMode ? g_CameraManager.GetCamera(v.camera) : nullptr;
    // A port near an int's ends, scaled, can land past them: it stays at the end of the range.
    int port[4] = {Num_ClampI32(static_cast<double>(v.xport) * scaleX),
                   Num_ClampI32(static_cast<double>(v.yport) * scaleY),
                   Num_ClampI32(static_cast<double>(v.wport) * scaleX),
                   Num_ClampI32(static_cast<double>(v.hport) * scaleY)};
    bool pushed = false;
    if (toSurface) {
        GR_D3D_FlushVertices();
        if (g_LayersMode) g_CameraManager.SetActiveCamera(v.camera);
        pushed = Surface_SetTarget(0, v.surfaceId);
        if (pushed) {
            g_viewSurfaceTexture = Surface_GetRenderTexture(v.surfaceId);
            port[0] = port[1] = 0;
            port[2] = Surface_GetWidth(v.surfaceId);
            port[3] = Surface_GetHeight(v.surfaceId);
        }
    }
    GR_SetViewport(port[0], port[1], port[2], port[3]);
    if (g_LayersMode) {
        g_CameraManager.SetActiveCamera(v.camera);
        if (camera) {
            camera->RunBeginScript();
            // The script may have destroyed the camera: the view's camera is found again.
            if (CCamera* again = g_CameraManager.GetCamera(v.camera)) again->Apply();
        }
    } else {
        GR_SetViewArea2D(v.xview, v.yview, v.wview, v.hview, v.angle);
    }
    float rect[4];
    DrawTheRoom(VisibleRect(rect));
    if (g_LayersMode) {
        if (CCamera* c = g_CameraManager.SetActiveCamera(v.camera)) c->RunEndScript();
        g_CameraManager.SetActiveCamera(-1);
    }
    if (pushed) {
        g_viewSurfaceTexture = nullptr;
        Surface_ResetTarget();
    }
    g_ViewPortScaleX = scaleX;
    g_ViewPortScaleY = scaleY;
}

void DrawViews(CRoom* room) {
    g_viewSurfaceTexture = nullptr;
    if (room->viewsEnabled) {
        if (room->clearWindowBeforeViews) ClearToWindowColour();
        for (int i = 0; i < 8; ++i) {
            g_WorldSettings.viewCurrent = i;
            if (room->views[i].visible) DrawView(room, i);
        }
        GR_D3D_FlushVertices();
        return;
    }
    g_WorldSettings.viewCurrent = 0;
    GR_D3D_FlushVertices();
    GR_SetViewport(0, 0, g_ScreenWidth, g_ScreenHeight);
    SetViewArea(0, 0, static_cast<float>(room->width), static_cast<float>(room->height), 0);
    float rect[4];
    DrawTheRoom(VisibleRect(rect));
}

void DrawGUI() {
    struct GUIScope {
        GUIScope() { g_GUIEventsRunning = true; }
        ~GUIScope() { g_GUIEventsRunning = false; }
    } scope;
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    GR_SetViewport(0, 0, ww, wh);
    Room_ApplyGUITransform();
    for (int subtype : {kDrawGUIBegin, kDrawGUI, kDrawGUIEnd}) Room_DrawEventPass(g_GUIBounds, kDrawEventType, subtype);
}

void DrawCursor() {
    const int sprite = g_GameGlobals.cursorSprite;
    if (!RoomDrawAssets_SpriteExists(sprite)) return;
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    float view[16];
    Matrix_BuildTranslation(view, -static_cast<float>(ww) / 2.0f, -static_cast<float>(wh) / 2.0f, 16000.0f);
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_InvalidateCullBounds();
    int mx = 0, my = 0;
    if (g_RoomDrawNeighbours.WindowMouse) g_RoomDrawNeighbours.WindowMouse(&mx, &my);
    RoomDrawAssets_DrawCursor(sprite, static_cast<float>(mx), static_cast<float>(my),
                              static_cast<float>(g_RunGlobals.frameCounter));
}

}  // namespace

// ---- one instance, layers and their scripts ------------------------------------------------------

void Room_DrawInstance(CInstance* inst) {
    if (HasEvent(inst, kDrawEventType, kDrawNormal)) {
        RoomDrawAssets_SetDrawingInstance(inst);
        struct Reset {
            ~Reset() { RoomDrawAssets_SetDrawingInstance(nullptr); }
        } reset;
        PerformEventSafe(inst, inst, kDrawEventType, kDrawNormal);
        return;
    }
    RoomDrawAssets_DrawInstanceSprite(inst);
}

CInstance* Room_EnsureLayerScriptInstance() {
    Layer_EnsureScriptInstance();
    return g_LayerScriptInstance;
}

void Room_FreeLayerScriptInstance() { Layer_DropScriptInstance(); }

void Room_RunLayerScript(int layerId, const RValue* script, int type, int subtype) {
    if (!script) return;
    const LayerEventScope scope(type, subtype, layerId);
    RValue result;
    RValue_SetUndefined(&result);
    struct FreeResult {
        RValue* r;
        ~FreeResult() { RValue_Free(r); }
    } freeResult{&result};
    if (RValue_Kind(script) == VALUE_OBJECT) {
        RValue callee;
        RValue_CopyConstruct(&callee, script);
        struct FreeCallee {
            RValue* r;
            ~FreeCallee() { RValue_Free(r); }
        } freeCallee{&callee};
        ScriptRunBarrier notTheBuiltinsOwn;
        JS_CallFunctionValue(g_CameraManager.scriptInstance, &result, &callee, 0, nullptr);
        return;
    }
    RValue copy = *script;
    int index = RValue_ToInt32(&copy);
    if (index == -1) return;
    CInstance* self = Room_EnsureLayerScriptInstance();
    if (!self) return;
    if (index >= SCRIPT_ID_BASE) index -= SCRIPT_ID_BASE;
    CScript* s = Script_Get(index);
    if (!s || !s->GetCode()) return;
    self->instFlags |= INSTANCE_ON_LAYER;
    self->layerId = layerId;
    struct Unset {
        CInstance* i;
        ~Unset() {
            i->layerId = -1;
            i->instFlags &= ~INSTANCE_ON_LAYER;
        }
    } unset{self};
    Code_Execute(self, self, s->GetCode(), &result, 0);
}

void Room_CallLayerEffect(LayerWalkLayer* layer, const char* method, int type, int subtype) {
    const LayerWalkInfo info = ReadLayer(layer);
    if (!info.fx) return;
    TWObjectBase* host = Effect_GetStruct(info.fx);
    if (!host) return;
    const LayerEventScope scope(type, subtype, info.id);
    RValue arg;
    arg.v64 = 0;
    arg.v32 = info.id;
    arg.flags = 0;
    arg.kind = VALUE_INT32;
    Effect_CallMethod(host, method, 1, &arg);
}

void Room_DrawLayers(const float rect[4]) {
    const LayerSnapshot walk(false);
    for (size_t i = 0; i < walk.End(); ++i) {
        const size_t mark = LayerSnapshot::FiledMark();
        LayerWalkInfo info;
        LayerWalkLayer* layer = walk.Layer(i, &info);
        if (!layer || !info.visible) continue;
        SetLayerDrawDepth(info);
        if (LayerBegin(layer, info, kDrawEventType, kDrawNormal)) {
            walk.Elements(i, [&](LayerWalkElement* e, const LayerWalkElementInfo& element, CInstance* inst) {
                if (element.kind != kLayerElementInstance) {
                    if (g_LayerWalk.DrawElement) g_LayerWalk.DrawElement(rect, layer, e, element.kind);
                    // A sequence draws its tracks' instances, whose events run script code.
                    return element.kind == kLayerElementSequence;
                }
                if (!inst || !DrawableOnLayer(inst)) return false;
                const bool runsScript = HasEvent(inst, kDrawEventType, kDrawNormal);
                Room_DrawInstance(inst);
                return runsScript;
            });
            LayerEnd(layer, info, kDrawEventType, kDrawNormal);
        }
        walk.Latecomers(i, mark, [](CInstance* inst, const LayerWalkInfo& at) {
            if (!DrawableOnLayer(inst)) return;
            SetLayerDrawDepth(at);
            Room_DrawInstance(inst);
        });
    }
    GR_D3D_FlushVertices();
}

// ---- passes ----------------------------------------------------------------------------------

void Room_DrawEventPass(const float rect[4], int type, int subtype) { EventPass(rect, type, subtype, nullptr); }

bool Room_DrawPreDrawPass(const float rect[4], int type, int subtype, bool clear) {
    PassClear state;
    state.pending = clear;
    EventPass(rect, type, subtype, &state);
    return state.done;
}

void Room_DrawMerged(const float rect[4]) {
    Merge(rect, true, true);
    GR_D3D_FlushVertices();
}

void Room_DrawInstancesAndParticles(const float rect[4]) { Merge(rect, false, false); }

void DrawTheRoom(const float rect[4]) {
    ProfileScope profile(ProfileSection::DrawTheRoom);
    SetVisibleRect(rect);
    CRoom* room = g_RunRoom;
    if (!room) return;
    unsigned flags = room->clearDisplay ? kClearDepth : 0u;
    uint32_t colour = 0;
    if (room->showColour) {
        flags |= kClearColour;
        colour = static_cast<uint32_t>(room->backgroundColour) | 0xFF000000u;
    }
    if (flags) {
        const uint64_t t0 = Timer_GetMicroseconds();
        GR_D3D_FlushVertices();
        // Depth (and stencil) go with any clear; the colour only when the room shows it.
        GR_D3D_Clear(colour, 1.0f, 0, flags | kClearDepth);
        g_RoomDrawClearMicros += Timer_GetMicroseconds() - t0;
    }
    Room_DrawEventPass(rect, kDrawEventType, kDrawBegin);
    if (LayerWalk_HasLayers(room)) {
        Room_DrawLayers(rect);
    } else {
        GR_SetDrawDepth(12000);
        DrawBackgroundSlots(rect, false);
        const float d = ParticleMaxDepth();
        if (!room->tiles.empty() || !room->activeFirst) {
            Room_DrawMerged(rect);
        } else if (d > kNoParticleDepth) {
            Room_DrawInstancesAndParticles(rect);
        } else {
            for (CInstance* inst = room->activeLast; inst;) {
                CInstance* prev = inst->roomPrev;
                if (Drawable(inst)) Room_DrawInstance(inst);
                inst = prev;
            }
        }
        GR_SetDrawDepth(-12000);
        DrawBackgroundSlots(rect, true);
        GR_SetDrawDepth(-13000);
    }
    Room_DrawEventPass(rect, kDrawEventType, kDrawEnd);
}

void Room_DrawApplicationSurface(int surface, int x, int y, int w, int h, bool keepAspect, uint8_t,
                                 bool setStates) {
    GR_D3D_FlushVertices();
    const int texture = Surface_GetTexture(surface);
    if (texture < 0) return;
    const float sw = static_cast<float>(Surface_GetWidth(surface)), sh = static_cast<float>(Surface_GetHeight(surface));
    if (setStates)
        for (unsigned state : {8u, 1u, 21u, 13u, 12u, 5u, 25u}) GR_D3D_SetRenderState(state, 0);
    float dx = 0, dy = 0, dw = static_cast<float>(w), dh = static_cast<float>(h);
    if (keepAspect && sw > 0 && sh > 0) {
        const float aspect = sw / sh;
        if (dh > dw / aspect) {
            dh = dw / aspect;
            dy = (static_cast<float>(h) - dh) / 2.0f;
        } else if (dh < dw / aspect) {
            dw = dh * aspect;
            dx = (static_cast<float>(w) - dw) / 2.0f;
        }
    }
    Texture_DrawStretched(texture, static_cast<float>(x) + dx, static_cast<float>(y) + dy, dw, dh, 0xFFFFFF, 1.0f);
    GR_D3D_FlushVertices();
    if (setStates) g_GPUState.ReapplyAll();
}

void DrawRoom() {
    ProfileScope profile(ProfileSection::DrawRoom);
    CRoom* room = g_RunRoom;
    if (!room) return;
    ManageApplicationSurface();
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    const float frame[4] = {0, 0, static_cast<float>(ww), static_cast<float>(wh)};
    GR_SetViewport(0, 0, ww, wh);
    SetViewArea(0, 0, frame[2], frame[3], 0);
    g_ViewPortScaleX = g_ViewPortScaleY = 1.0f;
    const bool useSurface = AppSurfaceInUse();
    bool clearLater = false;
    const bool cleared = Room_DrawPreDrawPass(frame, kDrawEventType, kDrawPre, room->clearDisplay != 0);
    if (room->clearDisplay && !cleared) {
        if (useSurface)
            clearLater = true;
        else
            ClearToWindowColour();
    }
    const bool pushed = useSurface && Surface_SetTarget(0, g_ApplicationSurface);
    Room_UpdateViews();
    if (!g_LayersMode) room->SortTiles();
    DrawViews(room);
    if (pushed) {
        const uint64_t t0 = Timer_GetMicroseconds();
        Surface_ResetTarget();
        g_RoomDrawClearMicros += Timer_GetMicroseconds() - t0;
    }
    GR_SetViewport(0, 0, ww, wh);
    GR_SetViewArea2D(0, 0, frame[2], frame[3], 0);
    const float scaleX = g_ViewPortScaleX, scaleY = g_ViewPortScaleY;
    g_ViewPortScaleX = g_ViewPortScaleY = 1.0f;
    if (clearLater) ClearToWindowColour();
    Room_DrawEventPass(frame, kDrawEventType, kDrawPost);
    if (Surface_StackDepth() != 0) {
        Code_RuntimeError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    g_ViewPortScaleX = scaleX;
    g_ViewPortScaleY = scaleY;
    if (g_LayersMode) GR_SetDrawDepth(0);
    if (g_AppSurfaceSettings.drawEnabled && AppSurfaceInUse())
        Room_DrawApplicationSurface(g_ApplicationSurface, static_cast<int>(frame[0]), static_cast<int>(frame[1]),
                                    static_cast<int>(frame[2]), static_cast<int>(frame[3]),
                                    (GR_GetInitFlags() & kInitKeepAspect) != 0, 0, true);
    DrawGUI();
    DrawCursor();
    g_WorldSettings.viewCurrent = 0;
}

void Layers_InstallRoomDrawing() { g_WorldNeighbours.DrawRoom = DrawRoom; }
