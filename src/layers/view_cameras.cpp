/*
 * Turns a room's views and the GUI into camera matrices, viewports and screen layout.
 * Room_UpdateViews moves the visible views, records them with the renderer and derives the port
 * scales; Room_SetupViewCamera turns one view rectangle into matrices on a camera, reusing a
 * cached result for 2-D projections. On the GUI side Room_ApplyGUITransform sets viewport and
 * projection, then has Room_UpdateGUIBounds set the view matrix and the visible area, both from
 * the numbers of Room_GetGUITransform. The graphics core and the game world reach this code
 * through the tables that Layers_InstallWorldNeighbours fills, so it has to run before they call
 * in.
 */
#include "layers/view_cameras.h"

#include "layers/effect_instances.h"
#include "layers/particle_systems.h"
#include "layers/room_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/console.h"
#include "core/matrix.h"
#include "gfx/camera_hooks.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "layers/room_draw.h"
#include "layers/view_renderer.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

GUISettings g_GUISettings;
bool g_GUIEventsRunning = false;
ViewArea g_Current2DView;
float g_ViewPortScaleX = 1.0f, g_ViewPortScaleY = 1.0f;
float g_GUIBounds[4] = {0, 0, 0, 0};
ViewCameraCacheEntry g_ViewCameraCache[kViewCameraCacheSize];

namespace {

// An absolute tolerance. Neighbouring floats from 128 upwards lie more than this apart, so for
// larger coordinates the comparison amounts to equality; it forgives rounding in small values such
// as angles.
constexpr float kCacheTolerance = 0.00001f;
// Equals the default of the offsets in GUISettings. It is 2 to the power 31, which a float holds
// exactly, so comparing with == is reliable.
constexpr float kOffsetNotSet = 2147483648.0f;

// Without an installed entry the answer is 0 x 0, so callers need no check of their own before
// computing with it.
void WindowSize(int* w, int* h) {
    *w = *h = 0;
    if (g_ViewRenderer.GetWindowSize) g_ViewRenderer.GetWindowSize(w, h);
}

// A NaN on either side makes the comparison false, so a rectangle containing one does not match a
// cache entry.
bool Near(float a, float b) { return std::fabs(a - b) <= kCacheTolerance; }

// The instance a view of a room without cameras follows: an instance id, or the first
// instance of an object index that is neither destroyed nor deactivated.
CInstance* ViewTarget(int object) {
    constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
    CInstance* inst = nullptr;
    // Numbers from 100000 up are instance ids, anything below is an object index.
    if (object >= 100000) {
        inst = Instance_Find(object);
    } else if (CObject* obj = Object_Find(object)) {
        for (ObjectInstanceNode* n = obj->instances.head; n; n = n->next)
            if (n->instance && !(n->instance->instFlags & kGone)) {
                inst = n->instance;
                break;
            }
    }
    // The object path has filtered already; this check is for the id path, where the instance
    // found may be destroyed or deactivated.
    return inst && !(inst->instFlags & kGone) ? inst : nullptr;
}

// Each axis goes through three steps: the goal that keeps the target inside the border, the clamp
// to the room, then the speed limit. The clamp comes before the limit, so the limited movement
// heads for a position already fitted to the room. Without a target the view stays where it is.
void FollowInstance(CRoom* room, CRoomView& v) {
    CInstance* inst = ViewTarget(v.object);
    if (!inst) return;
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    // Whole coordinates keep a target's fraction out of the view: 10.7 counts as 10 and -0.5 as
    // -1.
    const float ix = std::floor(inst->x), iy = std::floor(inst->y);
    const float x = Camera_ClampToRoom(Camera_FollowGoal(v.xview, v.wview, static_cast<float>(v.hborder), ix),
                                       v.wview, true, static_cast<float>(room->width));
    const float y = Camera_ClampToRoom(Camera_FollowGoal(v.yview, v.hview, static_cast<float>(v.vborder), iy),
                                       v.hview, true, static_cast<float>(room->height));
    v.xview = Camera_LimitSpeed(v.xview, x, static_cast<float>(v.hspeed));
    v.yview = Camera_LimitSpeed(v.yview, y, static_cast<float>(v.vspeed));
}

void ApplyViewSizeHook() { Room_ApplyViewSize(); }

int CreateFromView(const int32_t* entry) {
    CCamera* c = g_CameraManager.CreateCameraFromView(entry);
    return c ? c->id : -1;
}

void RoomsRead() { g_CameraManager.firstDynamicSlot = g_CameraManager.lookupCache; }

// An id of -1 comes back as -1 without asking the manager, so a view without a camera stays
// without one in the copy.
int Clone(int id) {
    CCamera* c = id == -1 ? nullptr : g_CameraManager.CloneCamera(id);
    return c ? c->id : -1;
}

// Writes the flag in both directions: a persistent room sets it on its views' cameras, any other
// room clears it. Hidden views are included.
void KeepViewCameras(CRoom* room) {
    for (const CRoomView& v : room->views) {
        if (v.camera == -1) continue;
        if (CCamera* c = g_CameraManager.GetCamera(v.camera)) c->keep = room->persistent;
    }
}

// The far edge of a port, whole: a port placed or sized near an int's ends reaches past them,
// and the window it asks for is then as large as an int says.
int PortEnd(int start, int size) {
    // The sum is made in 64 bits: 2147483647 + 1 gives 2147483648 there and is clamped back to
    // 2147483647, where an int sum would overflow.
    return static_cast<int>(std::clamp<int64_t>(int64_t{start} + size, INT32_MIN, INT32_MAX));
}

}  // namespace

// The id is kept rather than the pointer, and later uses look the camera up again.
int Room_InitDefaultCamera() {
    CCamera* camera = g_CameraManager.CreateCamera();
    g_DefaultCameraId = camera->id;
    return g_DefaultCameraId;
}

// With views enabled, the size reaches from the screen origin to the farthest edge of a visible
// port: a port at x 100, 300 wide, asks for 400. The start value of 8 is the least size, and what
// remains when no view is visible. With views off the room's own size is asked for.
void Room_ApplyViewSize() {
    CRoom* room = g_RunRoom;
    if (!room) return;
    int w = 8, h = 8;
    if (room->viewsEnabled) {
        for (const CRoomView& v : room->views) {
            if (!v.visible) continue;
            w = std::max(w, PortEnd(v.xport, v.wport));
            h = std::max(h, PortEnd(v.yport, v.hport));
        }
    } else {
        w = room->width;
        h = room->height;
    }
    // The back buffer caps the request; a size of zero or less counts as unknown and sets no cap.
    const int bw = GR_D3D_GetBackBufferWidth(), bh = GR_D3D_GetBackBufferHeight();
    if (bw > 0) w = std::min(w, bw);
    if (bh > 0) h = std::min(h, bh);
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    // A window that already has this size is left alone.
    if ((w != ww || h != wh) && g_ViewRenderer.SetScreenSize) g_ViewRenderer.SetScreenSize(w, h);
}

void Room_UpdateViews() {
    CRoom* room = g_RunRoom;
    if (!room) return;
    // With views off no port is on screen, so all eight records are dropped.
    if (!room->viewsEnabled) {
        if (g_ViewRenderer.UnregisterView)
            for (int i = 0; i < 8; ++i) g_ViewRenderer.UnregisterView(i);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        CRoomView& v = room->views[i];
        if (!v.visible) continue;
        if (g_LayersMode) {
            // Update can run the camera's script, which should see the number of the view being
            // updated; afterwards the current view is 0 again.
            g_WorldSettings.viewCurrent = i;
            if (CCamera* c = g_CameraManager.GetCamera(v.camera)) c->Update();
            g_WorldSettings.viewCurrent = 0;
        } else {
            FollowInstance(room, v);
        }
    }
    // The start values are inverted, so the first visible port replaces all four and left, top,
    // right and bottom end up as the bounds of the visible ports.
    float left = 999999.0f, top = 999999.0f, right = -999999.0f, bottom = -999999.0f;
    bool anyVisible = false;
    for (int i = 0; i < 8; ++i) {
        // The old record goes before the visibility test, so a view switched off since the last
        // call does not leave one behind. This second loop starts once every view has moved, and
        // so records final positions.
        if (g_ViewRenderer.UnregisterView) g_ViewRenderer.UnregisterView(i);
        const CRoomView& v = room->views[i];
        if (!v.visible) continue;
        anyVisible = true;
        if (g_ViewRenderer.RegisterView)
            g_ViewRenderer.RegisterView(i, v.xport, v.yport, v.wport, v.hport, v.xview, v.yview, v.wview, v.hview,
                                        v.angle, v.surfaceId, v.camera);
        left = std::min(left, static_cast<float>(v.xport));
        top = std::min(top, static_cast<float>(v.yport));
        // Added in 64 bits, as a port near an int's end would overflow.
        right = std::max(right, static_cast<float>(int64_t{v.xport} + v.wport));
        bottom = std::max(bottom, static_cast<float>(int64_t{v.yport} + v.hport));
    }
    // The ports map onto the application surface or, with it disabled, onto the window (the
    // size the surface takes then). With no visible view (or ports of no extent) nothing is
    // drawn through a view, and the factors stay at 1 rather than turning into small negative
    // numbers.
    int sw = 0, sh = 0;
    bool target = g_ViewRenderer.GetAppSurfaceSize && g_ViewRenderer.GetAppSurfaceSize(&sw, &sh);
    if (!target && g_ViewRenderer.GetWindowSize) {
        g_ViewRenderer.GetWindowSize(&sw, &sh);
        target = true;
    }
    // For ports spanning 0 to 640 on a surface 1280 wide the factor is 1280 / 640 = 2.
    g_ViewPortScaleX = anyVisible && target && right > left ? static_cast<float>(sw) / (right - left) : 1.0f;
    g_ViewPortScaleY = anyVisible && target && bottom > top ? static_cast<float>(sh) / (bottom - top) : 1.0f;
}

// A 2-D camera takes its matrices from the cache or builds and stores them; any other camera gets
// a perspective view built afresh. In both cases the matrices are in the camera before Apply is
// called. A null camera is ignored.
void Room_SetupViewCamera(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (!camera) return;
    const int frame = g_RunGlobals.frameCounter;
    if (camera->Is2DProjection()) {
        for (ViewCameraCacheEntry& e : g_ViewCameraCache) {
            // A free entry holds no set-up view, so its contents must not be compared.
            if (e.stamp == -1) continue;
            const CCamera& c = e.camera;
            if (Near(c.height, h) && Near(c.width, w) && Near(c.x, x) && Near(c.y, y) && Near(c.angle, angle)) {
                // The new stamp marks the entry as recently used, which protects it from being
                // replaced below.
                e.stamp = frame;
                camera->CopyViewFrom(&c);
                camera->Apply();
                return;
            }
        }
        // On a miss the camera takes the rectangle first and is then built around its centre: x
        // 100 and w 640 give a centre of 420.
        camera->x = x;
        camera->y = y;
        camera->width = w;
        camera->height = h;
        camera->angle = angle;
        camera->BuildOrthoMatrices(x + w / 2.0f, y + h / 2.0f);
        camera->Apply();
        ViewCameraCacheEntry* chosen = nullptr;
        for (ViewCameraCacheEntry& e : g_ViewCameraCache)
            if (e.stamp == -1) {
                chosen = &e;
                break;
            }
        // With no free entry, the one with the oldest stamp is replaced. Stamps above the current
        // frame counter are passed over; if all are, this view is simply not cached.
        if (!chosen)
            for (ViewCameraCacheEntry& e : g_ViewCameraCache)
                if (e.stamp <= frame && (!chosen || e.stamp < chosen->stamp)) chosen = &e;
        if (chosen) {
            chosen->stamp = frame;
            chosen->camera.CopyViewFrom(camera);
        }
        return;
    }
    // The eye stands w units in front of the plane z = 0, over the rectangle's centre. For 640 x
    // 480 at the origin it is at (320, 240, -640), and the projection's height is -480 / 640 =
    // -0.75. The up vector carries the rotation: (0, 1, 0) at angle 0, (-1, 0, 0) at 90 degrees.
    const float r = -angle * kCameraDegToRad;
    const float eye[3] = {x + w / 2.0f, y + h / 2.0f, -w}, at[3] = {x + w / 2.0f, y + h / 2.0f, 0.0f};
    const float up[3] = {std::sin(r), std::cos(r), 0.0f};
    float view[16], proj[16];
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildPerspective(proj, 1.0f, -h / w, 1.0f, 32000.0f);
    camera->SetViewMat(view);
    camera->SetProjMat(proj);
    camera->Apply();
    g_Current2DView = {x, y, w, h, angle};
    View_SetVisibleArea(x, y, w, h, angle);
}

// The matrices are set up before the camera becomes the active one. If the id finds no camera, the
// set-up does nothing and the id is still made active.
int Room_SetDefaultCameraView(float x, float y, float w, float h, float angle) {
    Room_SetupViewCamera(x, y, w, h, angle, g_CameraManager.GetCamera(g_DefaultCameraId));
    g_CameraManager.SetActiveCamera(g_DefaultCameraId);
    return g_DefaultCameraId;
}

// Fills two matrices: `gui` scales GUI units and places them relative to the window's centre,
// `inverse` takes window pixels counted from the top left back to GUI units. The scale and offset
// used for both are returned as well.
void Room_GetGUITransform(float* gui, float* inverse, float* scaleX, float* scaleY, float* offsetX, float* offsetY) {
    Camera_SetIdentity(gui);
    Camera_SetIdentity(inverse);
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    float gw = static_cast<float>(g_GUISettings.width), gh = static_cast<float>(g_GUISettings.height);
    if (g_GUISettings.width < 0 || g_GUISettings.height < 0) {
        int sw = ww, sh = wh;
        // The call may have written to sw and sh before answering false, so the window's size is
        // put back.
        if (!(g_ViewRenderer.GetAppSurfaceSize && g_ViewRenderer.GetAppSurfaceSize(&sw, &sh))) {
            sw = ww;
            sh = wh;
        }
        if (g_GUISettings.width < 0) gw = static_cast<float>(sw);
        if (g_GUISettings.height < 0) gh = static_cast<float>(sh);
    }
    // The whole window stands in when no entry reports where the application surface is shown.
    int left = 0, top = 0, right = ww, bottom = wh;
    if (g_ViewRenderer.GetAppSurfaceRect) g_ViewRenderer.GetAppSurfaceRect(&left, &top, &right, &bottom);
    const float dw = static_cast<float>(right - left), dh = static_cast<float>(bottom - top);
    // A maximised GUI starts at the window's top left, half the window away from the centre: -640
    // for a width of 1280, and the floor keeps it whole for odd sizes. Otherwise the GUI is
    // stretched over the surface's rectangle and centred: 640 units shown 1280 wide give scale 2
    // and offset -640.
    if (g_GUISettings.maximise) {
        // A scale or offset that is no number is taken as the one a maximised GUI starts with.
        *offsetX = -std::floor(static_cast<float>(ww) / 2.0f);
        if (g_GUISettings.offsetX != kOffsetNotSet && !std::isnan(g_GUISettings.offsetX))
            *offsetX += g_GUISettings.offsetX;
        *offsetY = -std::floor(static_cast<float>(wh) / 2.0f);
        if (g_GUISettings.offsetY != kOffsetNotSet && !std::isnan(g_GUISettings.offsetY))
            *offsetY += g_GUISettings.offsetY;
        *scaleX = std::isnan(g_GUISettings.scaleX) ? 1.0f : g_GUISettings.scaleX;
        *scaleY = std::isnan(g_GUISettings.scaleY) ? 1.0f : g_GUISettings.scaleY;
    } else {
        *scaleX = dw / gw;
        *scaleY = dh / gh;
        *offsetX = -dw / 2.0f;
        *offsetY = -dh / 2.0f;
    }
    for (int i : {0, 4, 8}) gui[i] *= *scaleX;
    for (int i : {1, 5, 9}) gui[i] *= *scaleY;
    gui[12] += *offsetX;
    gui[13] += *offsetY;
    // Puts GUI depth 0 in the middle of the 1 to 32000 range of the projection in
    // Room_ApplyGUITransform, leaving room on both sides.
    gui[14] += 16000.0f;
    for (int i : {0, 4, 8}) inverse[i] *= 1.0f / *scaleX;
    for (int i : {1, 5, 9}) inverse[i] *= 1.0f / *scaleY;
    // Solves pixel = ww / 2 + gui * scale + offset for gui. With ww 1280, scale 2 and offset -640,
    // pixel 640 gives 640 / 2 - 0 = 320.
    inverse[12] += -(static_cast<float>(ww) / 2.0f + *offsetX) / *scaleX;
    inverse[13] += -(static_cast<float>(wh) / 2.0f + *offsetY) / *scaleY;
    inverse[14] -= 1.0f;
}

namespace {

// One edge of the GUI in GUI units, whole as the draws take it. A scale of zero, too small or
// too large an offset puts an edge past an int's reach: it stays at the end of the range; an
// edge that is nowhere (no distance over no scale) is taken as the origin.
float GUIEdge(float distance, float scale, bool roundUp) {
    const double edge = static_cast<double>(distance) / static_cast<double>(scale);
    if (std::isnan(edge)) return 0.0f;
    // Clamping comes before the cast, since casting a double outside int's range is undefined. 101
    // over scale 2 is 50.5, which becomes 50 or 51 by the rounding asked for.
    const double whole = roundUp ? std::ceil(edge) : std::floor(edge);
    constexpr double kLow = std::numeric_limits<int>::min(), kHigh = std::numeric_limits<int>::max();
    return static_cast<float>(static_cast<int>(std::clamp(whole, kLow, kHigh)));
}

}  // namespace

void Room_UpdateGUIBounds() {
    float gui[16], inverse[16], sx = 1, sy = 1, ox = 0, oy = 0;
    Room_GetGUITransform(gui, inverse, &sx, &sy, &ox, &oy);
    GR_D3D_SetMatrix(kMatrixView, gui);
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    const float hw = static_cast<float>(ww) / 2.0f, hh = static_cast<float>(wh) / 2.0f;
    // Each edge solves gui * scale + offset = plus or minus half the window. With width 1280,
    // scale 2 and offset -640, left is 0 and right is 1280 / 2 = 640. Left and top round down,
    // right and bottom up, so a partly shown unit is still inside.
    g_GUIBounds[0] = GUIEdge(-hw - ox, sx, false);
    g_GUIBounds[1] = GUIEdge(-hh - oy, sy, false);
    g_GUIBounds[2] = GUIEdge(hw - ox, sx, true);
    g_GUIBounds[3] = GUIEdge(hh - oy, sy, true);
    View_SetVisibleArea(g_GUIBounds[0], g_GUIBounds[1], g_GUIBounds[2] - g_GUIBounds[0],
                        g_GUIBounds[3] - g_GUIBounds[1], 0.0f);
    if (g_ViewRenderer.InvalidateCull) g_ViewRenderer.InvalidateCull();
}

void Room_ApplyGUITransform() {
    int ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    if (g_ViewRenderer.SetViewport) g_ViewRenderer.SetViewport(0, 0, ww, wh);
    // The window's y runs downwards: the projection's height is the window height negated.
    float proj[16];
    Matrix_BuildOrtho(proj, static_cast<float>(ww), -static_cast<float>(wh), 1.0f, 32000.0f);
    GR_D3D_SetMatrix(kMatrixProjection, proj);
    Room_UpdateGUIBounds();
}

// Assigns a fresh value, so the defaults stand in one place, the struct itself.
void Room_ResetGUISettings() { g_GUISettings = GUISettings{}; }

void Room_ClearViewCameraCache() {
    // The stamp has to go back to -1 along with the release, or a lookup would match an emptied
    // camera.
    for (ViewCameraCacheEntry& e : g_ViewCameraCache) {
        e.camera.Free();
        e.stamp = -1;
    }
}

// Elements 12 to 14 hold the translation, the same layout Room_GetGUITransform writes to.
void Matrix_BuildTranslation(float* out, float x, float y, float z) {
    Camera_SetIdentity(out);
    out[12] = x;
    out[13] = y;
    out[14] = z;
}

namespace {

// The graphics core names cameras by id; these look the id up and act on the camera.
CameraHooks MakeCameraHooks() {
    CameraHooks h;
    h.activeCamera = [] {
        const CCamera* c = g_CameraManager.GetActiveCamera();
        return c ? static_cast<int>(c->GetID()) : -1;
    };
    h.inGUI = [] { return g_GUIEventsRunning; };
    h.setDefaultCameraView = [](float x, float y, float w, float h, float angle) {
        Room_SetDefaultCameraView(x, y, w, h, angle);
    };
    h.setupViewCamera = [](int camera, float x, float y, float w, float h, float angle) {
        // A negative id becomes a null camera, which Room_SetupViewCamera ignores.
        Room_SetupViewCamera(x, y, w, h, angle, camera >= 0 ? g_CameraManager.GetCamera(camera) : nullptr);
    };
    h.applyGUITransform = Room_ApplyGUITransform;
    h.getCameraView = [](int camera, float* x, float* y, float* w, float* h, float* angle) {
        const CCamera* c = camera >= 0 ? g_CameraManager.GetCamera(camera) : nullptr;
        // On false the outputs are untouched, so the caller's values survive.
        if (!c) return false;
        *x = c->GetViewX();
        *y = c->GetViewY();
        *w = c->GetViewWidth();
        *h = c->GetViewHeight();
        *angle = c->GetViewAngle();
        return true;
    };
    h.getCameraMatrices = [](int camera, float* view, float* projection) {
        const CCamera* c = camera >= 0 ? g_CameraManager.GetCamera(camera) : nullptr;
        if (!c) return false;
        c->GetViewMat(view);
        c->GetProjMat(projection);
        return true;
    };
    h.setCameraMatricesAndApply = [](int camera, const float* view, const float* projection) {
        CCamera* c = camera >= 0 ? g_CameraManager.GetCamera(camera) : nullptr;
        if (!c) return;
        c->SetViewMat(view);
        c->SetProjMat(projection);
        c->Apply();
    };
    h.getViewProjection = [](int camera, float* viewProj, float* inverseViewProj) {
        CCamera* c = camera >= 0 ? g_CameraManager.GetCamera(camera) : nullptr;
        if (!c) return false;
        // Rebuilds the matrices alone. Camera_GetInvViewProj below calls Update instead, which
        // also follows the target and runs the script.
        if (c->IsViewDirty()) c->RebuildMatrices();
        c->GetViewProjMat(viewProj);
        c->GetInvViewProjMat(inverseViewProj);
        return true;
    };
    return h;
}

}  // namespace

// The hooks are replaced as a whole, while the neighbour table is filled entry by entry, so what
// other modules put there stays.
void Layers_InstallWorldNeighbours() {
    g_CameraHooks = MakeCameraHooks();
    Particles_InstallWorldNeighbours();
    Layers_InstallRoomDrawing();
    Layers_InstallViewRenderer();
    Layers_InstallRoomHooks();
    Effects_InstallWorldNeighbours();
    WorldNeighbours& n = g_WorldNeighbours;
    n.Camera_CreateFromView = CreateFromView;
    n.Camera_RoomsRead = RoomsRead;
    n.Camera_Clone = Clone;
    n.Camera_OnRoomStart = [] { g_CameraManager.OnRoomStart(); };
    n.Camera_KeepViewCameras = KeepViewCameras;
    n.Camera_OnRoomEnd = [] { g_CameraManager.OnRoomEnd(); };
    n.Camera_ClearRoomCopy = [](int id) {
        if (CCamera* c = g_CameraManager.GetCamera(id)) c->roomCopy = false;
    };
    n.Room_ApplyViewSize = ApplyViewSizeHook;
    n.Room_ResetGUISettings = Room_ResetGUISettings;
    n.Camera_GetInvViewProj = [](int cameraId, float matrix[16]) {
        CCamera* c = cameraId >= 0 ? g_CameraManager.GetCamera(cameraId) : nullptr;
        if (!c) return false;
        // A camera whose view changed updates first (following, its update script), which
        // also rebuilds its matrices. The script may destroy the camera.
        if (c->IsViewDirty() && !c->Update()) return false;
        c->GetInvViewProjMat(matrix);
        return true;
    };
}

// The cache holds cameras by value, outside the manager, so clearing the manager does not reach
// them.
void Camera_FreeAll() {
    g_CameraManager.Clear();
    Room_ClearViewCameraCache();
}
