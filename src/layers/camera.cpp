/*
 * Keeps the cameras of a running game: their matrices, the instance they follow, their scripts,
 * and the table of cameras the room's views use. A camera holds a position, size and angle from
 * which view and projection are built; each change of a matrix recomputes the combined matrix and
 * the inverses, and Apply passes the result to the renderer. The manager owns the cameras in slots
 * found by id, while the view table and the active camera are plain pointers that must be cleared
 * when a camera goes. OnRoomStart has to run before numbered scripts can execute, since they run
 * on the manager's own instance. Saving writes fixed-size records; loading parses all of them
 * before replacing a live camera.
 */
#include "layers/camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/matrix.h"
#include "gfx/gpu_states.h"
#include "layers/view_renderer.h"
#include "script/arg_readers.h"
#include "script/builtin_edge.h"
#include "script/code_unit.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/js_function.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"

CCameraManager g_CameraManager;
int g_DefaultCameraId = -1;
ViewRenderer g_ViewRenderer;

namespace {

constexpr float kTwoPi = 6.2831855f;
// Targets below this are object indices, the others instance ids.
constexpr int kTargetInstanceBase = 100000;

// Puts a slot at -1, which RunScript reads as "no script". It overwrites without freeing, so the
// slot must be new or already freed.
void InitScript(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    RValue_SetReal(v, -1.0);
}

// (u, v, 0, 1) times m, w ignored.
void Unproject(const float* m, float u, float v, float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = u * m[c] + v * m[4 + c] + m[12 + c];
}

float Distance(const float a[3], const float b[3]) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The integer a script slot is saved as: -1 for a method object.
int32_t SavedScript(const RValue* v) {
    // A method object has no number that could be found again after loading, so a restored camera
    // has no script in that slot.
    if (RValue_Kind(v) == VALUE_OBJECT) return -1;
    RValue copy = *v;
    return RValue_ToInt32(&copy);
}

void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void PutF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
int32_t GetI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float GetF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The first instance following a target: an object's own or a descendant's instance, or the
// instance with that id, neither destroyed nor deactivated.
CInstance* FindTarget(int target) {
    constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
    if (target < kTargetInstanceBase) {
        CObject* obj = Object_Find(target);
        if (!obj) return nullptr;
        for (ObjectInstanceNode* n = obj->instancesWithDescendants.head; n; n = n->next)
            if (n->instance && !(n->instance->instFlags & kGone)) return n->instance;
        return nullptr;
    }
    CInstance* inst = Instance_Find(target);
    return inst && !(inst->instFlags & kGone) ? inst : nullptr;
}

}  // namespace

void Camera_SetIdentity(float* m) {
    std::memset(m, 0, 64);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Moves the view only as far as needed to keep the target at least b inside both edges. With p =
// 0, s = 640 and b = 100, a target at 600 gives 600 + 100 - 640 = 60, and one at 300 leaves the
// view at 0. Borders that meet or overlap leave no free zone, so the target is centred: b = 320
// and t = 400 give 80.
float Camera_FollowGoal(float p, float s, float b, float t) {
    if (2.0f * b >= s) return t - s / 2.0f;
    if (p > t - b) return t - b;
    if (t + b > p + s) return t + b - s;
    return p;
}

// The far edge is applied last and wins over the limit at 0: a view of 640 in a room of 320 ends
// at -320.
float Camera_ClampToRoom(float n, float s, bool hasRoom, float roomSize) {
    n = std::max(0.0f, n);
    if (hasRoom && s + n > roomSize) n = roomSize - s;
    return n;
}

// A negative speed means no limit and 0 holds the view still. With p = 100, n = 130 and a speed of
// 4 the result is 104.
float Camera_LimitSpeed(float p, float n, float speed) {
    if (speed < 0.0f) return n;
    if (p > n && p - n > speed) return p - speed;
    if (n > p && n - p > speed) return p + speed;
    return n;
}

void View_SetViewArea(float x, float y, float w, float h, float angle) {
    if (g_ViewRenderer.SetViewArea) g_ViewRenderer.SetViewArea(x, y, w, h, angle);
}

void View_SetVisibleArea(float x, float y, float w, float h, float angle) {
    if (g_ViewRenderer.SetVisibleArea) g_ViewRenderer.SetVisibleArea(x, y, w, h, angle);
}

// Inverts by cofactors divided by the determinant. All sixteen are worked out in a local array
// first, so out and m may be the same matrix. On failure out is left untouched, and the callers in
// this class rely on that.
bool Camera_InvertMatrix(float* out, const float* m) {
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expansion along the first row of m, using the cofactors already placed in the first column
    // of inv.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Also catches NaN and infinity from broken input, which would otherwise spread through the
    // whole inverse.
    if (det == 0.0f || !std::isfinite(det)) return false;
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i) out[i] = inv[i] * r;
    return true;
}

// ---- the collector proxy --------------------------------------------------------------------------

Camera_GCProxy::Camera_GCProxy(CCamera* owner) : TWObjectBase(0, VALUE_UNSET), camera(owner) {
    objectKind = OBJECT_KIND_CONTAINER;
    GC_AdoptNewObject(this);
}

bool Camera_GCProxy::Mark(uint32_t* markBits, int bitCount) {
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    // Null once the camera has been freed: the proxy may outlive it until the collector gets to
    // it.
    if (camera) {
        GC_MarkRValue(&camera->beginScript);
        GC_MarkRValue(&camera->endScript);
        GC_MarkRValue(&camera->updateScript);
    }
    return true;
}

void Camera_GCProxy::Free(bool keepMap) {
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void Camera_GCProxy::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    delete this;
}

// ---- the camera record --------------------------------------------------------------------------

CCamera::CCamera() {
    for (float* m : {projection, view, viewProj, invProj, invView, invViewProj}) Camera_SetIdentity(m);
    InitScript(&beginScript);
    InitScript(&endScript);
    InitScript(&updateScript);
}

CCamera::~CCamera() { Free(); }

// Cuts the proxy's pointer back before dropping it as a root, so a later mark cannot reach a dead
// camera. The slots go back to -1 and the proxy to null, so a second call, such as the
// destructor's, does no harm.
void CCamera::Free() {
    if (proxy) {
        proxy->camera = nullptr;
        GC_RemoveRoot(proxy);
        proxy = nullptr;
    }
    for (RValue* v : {&beginScript, &endScript, &updateScript}) {
        RValue_Free(v);
        InitScript(v);
    }
}

void CCamera::RecomputeDerived() {
    Matrix_Multiply(viewProj, view, projection);
    // Copied first because a failed inversion writes nothing: for a singular matrix the "inverse"
    // is then the matrix itself rather than a stale one. The two setters below do the same.
    std::memcpy(invViewProj, viewProj, 64);
    Camera_InvertMatrix(invViewProj, viewProj);
    // Holds when the projection takes no w from depth and depth does not mix with x or y in either
    // matrix. Rotation about z and scaling still count as 2D.
    is2D = projection[11] == 0 && projection[4] == 0 && projection[8] == 0 && projection[1] == 0 &&
           projection[9] == 0 && projection[2] == 0 && projection[6] == 0 && view[2] == 0 && view[6] == 0;
}

// memmove allows m to be the camera's own matrix. Neither this nor SetProjMat touches dirty or the
// position fields, so while dirty is set the next Apply rebuilds over the matrices given here.
void CCamera::SetViewMat(const float* m) {
    std::memmove(view, m, 64);
    std::memcpy(invView, view, 64);
    Camera_InvertMatrix(invView, view);
    RecomputeDerived();
}

void CCamera::SetProjMat(const float* m) {
    std::memmove(projection, m, 64);
    std::memcpy(invProj, projection, 64);
    Camera_InvertMatrix(invProj, projection);
    RecomputeDerived();
}

float* CCamera::GetViewMat(float* out) const { return static_cast<float*>(std::memcpy(out, view, 64)); }
float* CCamera::GetProjMat(float* out) const { return static_cast<float*>(std::memcpy(out, projection, 64)); }
float* CCamera::GetViewProjMat(float* out) const { return static_cast<float*>(std::memcpy(out, viewProj, 64)); }
float* CCamera::GetInvViewMat(float* out) const { return static_cast<float*>(std::memcpy(out, invView, 64)); }
float* CCamera::GetInvProjMat(float* out) const { return static_cast<float*>(std::memcpy(out, invProj, 64)); }
float* CCamera::GetInvViewProjMat(float* out) const {
    return static_cast<float*>(std::memcpy(out, invViewProj, 64));
}
// The translation row of the inverse view is the eye's place in the world, so this follows the
// matrix and not the x and y fields.
float* CCamera::GetPosition(float* out) const {
    out[0] = invView[12];
    out[1] = invView[13];
    out[2] = invView[14];
    return out;
}

// The eye stands at z = -16000 and the depth range is 32000, so world depths from -16000 to 16000
// are covered. The angle only turns the up vector: at 0 it is (0, 1, 0).
void CCamera::BuildOrthoMatrices(float cx, float cy) {
    const float a = angle * kCameraDegToRad;
    const float eye[3] = {cx, cy, -16000.0f}, at[3] = {cx, cy, 0.0f};
    const float up[3] = {std::sin(-a), std::cos(-a), 0.0f};
    float v[16], p[16];
    Matrix_BuildLookAt(v, eye, at, up);
    Matrix_BuildOrtho(p, width, height, 0.0f, 32000.0f);
    SetViewMat(v);
    SetProjMat(p);
    dirty = false;
}

// Here the eye stands back by the view's own width. The size is passed relative to that width: a
// view of 640 by 480 gives 1 by -0.75.
void CCamera::BuildPerspectiveMatrices(float cx, float cy) {
    const float a = angle * kCameraDegToRad;
    const float eye[3] = {cx, cy, -width}, at[3] = {cx, cy, 0.0f};
    const float up[3] = {std::sin(-a), std::cos(-a), 0.0f};
    float v[16], p[16];
    Matrix_BuildLookAt(v, eye, at, up);
    Matrix_BuildPerspective(p, 1.0f, -height / width, 1.0f, 32000.0f);
    SetViewMat(v);
    SetProjMat(p);
    dirty = false;
}

// The kind of projection is read from the current matrix, so a camera given a perspective matrix
// stays in perspective. Other details of a hand-made matrix are lost, because both matrices are
// built anew from position, size and angle.
void CCamera::RebuildMatrices() {
    const float cx = x + 0.5f * width, cy = y + 0.5f * height;
    // NaN counts as perspective, as any non-zero value.
    if (!(projection[11] == 0.0f))
        BuildPerspectiveMatrices(cx, cy);
    else
        BuildOrthoMatrices(cx, cy);
}

// Works the visible rectangle out from the matrices rather than from x, y, width and height,
// because scripts may have set the matrices directly. In perspective no such rectangle exists, so
// the whole room is reported, or 1 by 1 without a room.
void CCamera::Apply() {
    if (dirty) RebuildMatrices();
    float ax, ay, aw, ah, aangle;
    if (!(projection[11] == 0.0f)) {
        ax = ay = aangle = 0.0f;
        aw = g_RunRoom ? static_cast<float>(g_RunRoom->width) : 1.0f;
        ah = g_RunRoom ? static_cast<float>(g_RunRoom->height) : 1.0f;
    } else {
        float r[3], l[3], t[3], b[3];
        // The middles of the four edges of clip space, taken back to the world: their distances
        // give width and height, and the line from bottom to top gives the direction.
        Unproject(invViewProj, 1.0f, 0.0f, r);
        Unproject(invViewProj, -1.0f, 0.0f, l);
        Unproject(invViewProj, 0.0f, 1.0f, t);
        Unproject(invViewProj, 0.0f, -1.0f, b);
        aw = Distance(r, l);
        ah = Distance(t, b);
        ax = invView[12] - aw / 2.0f;
        ay = invView[13] - ah / 2.0f;
        float dx = 0.0f, dy = 0.0f;
        if (ah != 0.0f) {
            dx = (t[0] - b[0]) / ah;
            dy = (t[1] - b[1]) / ah;
        }
        // Clamped because rounding can push dy just past 1, where acos gives NaN. acos covers only
        // half a turn, so the sign of dx picks the other half: dy = 0 gives 90 degrees with dx = 1
        // and 270 with dx = -1.
        float a = std::acos(std::clamp(dy, -1.0f, 1.0f));
        if (dx < 0.0f) a = kTwoPi - a;
        aangle = a / kTwoPi * 360.0f;
    }
    View_SetViewArea(ax, ay, aw, ah, aangle);
    float flip[16], proj[16];
    Camera_SetIdentity(flip);
    // The vertical flip goes only into the copy handed to the graphics layer; the stored
    // projection and its inverse stay unflipped.
    flip[5] = -1.0f;
    Matrix_Multiply(proj, projection, flip);
    GR_D3D_SetMatrices(nullptr, view, proj);
}

// Runs the script in a slot with the event object set to this camera's id, which the scope guard
// restores even when the script unwinds. The script may destroy the camera, so no member is
// touched after the call. The return value tells whether the slot holds a script, not whether code
// ran: a number without a matching script still gives true.
bool CCamera::RunScript(RValue* script) {
    if (!script) return false;
    CCameraManager& mgr = g_CameraManager;
    struct EventObjectScope {
        int32_t saved = g_EventContext.eventObject;
        ~EventObjectScope() { g_EventContext.eventObject = saved; }
    } scope;
    g_EventContext.eventObject = id;
    RValue result;
    RValue_SetUndefined(&result);
    struct ResultScope {
        RValue* r;
        ~ResultScope() { RValue_Free(r); }
    } freeResult{&result};
    if (RValue_Kind(script) == VALUE_OBJECT) {
        // The slot goes with the camera should the method destroy it: the call holds its own.
        RValue callee;
        RValue_CopyConstruct(&callee, script);
        struct CalleeScope {
            RValue* r;
            ~CalleeScope() { RValue_Free(r); }
        } freeCallee{&callee};
        ScriptRunBarrier notTheBuiltinsOwn;
        JS_CallFunctionValue(mgr.scriptInstance, &result, &callee, 0, nullptr);
        return true;
    }
    RValue copy = *script;
    int32_t index = RValue_ToInt32(&copy);
    if (index == -1) return false;
    if (mgr.scriptInstance) {
        // Script references come either as a plain index or offset by SCRIPT_ID_BASE; both lead to
        // the same table entry.
        if (index >= SCRIPT_ID_BASE) index -= SCRIPT_ID_BASE;
        if (CScript* s = Script_Get(index); s && s->GetCode())
            Code_Execute(mgr.scriptInstance, mgr.scriptInstance, s->GetCode(), &result, 0);
    }
    return true;
}

// An update script takes the place of target following; a camera without one follows its target.
// False means the camera was destroyed during the call and the caller must not use the pointer
// again.
bool CCamera::Update() {
    // Read before the script runs, since afterwards this may be gone. The check below then
    // compares addresses only and reads no member.
    const int32_t self = id;
    if (RunScript(&updateScript)) {
        if (g_CameraManager.GetCamera(self) != this) return false;
    } else if (target >= 0) {
        if (CInstance* inst = FindTarget(target)) {
            if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
            const float tx = std::floor(inst->x), ty = std::floor(inst->y);
            // The order matters: the goal is first kept inside the room, and the speed limit comes
            // last, so a camera that starts outside the room moves back at its set speed instead
            // of jumping.
            float nx = Camera_FollowGoal(x, width, borderX, tx);
            float ny = Camera_FollowGoal(y, height, borderY, ty);
            nx = Camera_ClampToRoom(nx, width, g_RunRoom != nullptr, g_RunRoom ? static_cast<float>(g_RunRoom->width) : 0);
            ny = Camera_ClampToRoom(ny, height, g_RunRoom != nullptr, g_RunRoom ? static_cast<float>(g_RunRoom->height) : 0);
            nx = Camera_LimitSpeed(x, nx, speedX);
            ny = Camera_LimitSpeed(y, ny, speedY);
            x = nx;
            y = ny;
            if (!(projection[11] == 0.0f))
                BuildPerspectiveMatrices(nx + width / 2.0f, ny + height / 2.0f);
            else
                BuildOrthoMatrices(nx + width / 2.0f, ny + height / 2.0f);
        }
    }
    // Covers cameras changed by a script or left without a live target; following has already
    // rebuilt the matrices and cleared the flag.
    if (dirty) RebuildMatrices();
    return true;
}

void Camera_CheckScriptRef(const RValue* script, const char* function) {
    switch (RValue_Kind(script)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: return;
        case VALUE_OBJECT:
            if (script->pObj && JS_IsFunctionObject(script->pObj)) return;
            break;
        default: break;
    }
    Code_RuntimeError("%s :: invalid script reference", function);
}

// Takes numbers and method objects and leaves the slot alone for anything else. The proxy is made
// at the first method object, so a camera with only numbered scripts never becomes a collector
// root. It has to be a root before the copy, or the method could be stored with nothing keeping it
// alive.
void CCamera::StoreScript(RValue* slot, const RValue* script, const char* setter) {
    Camera_CheckScriptRef(script, setter);
    // Reports may be suppressed: the slot still keeps its old value.
    switch (RValue_Kind(script)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: break;
        case VALUE_OBJECT:
            if (script->pObj && JS_IsFunctionObject(script->pObj)) break;
            return;
        default: return;
    }
    if (RValue_Kind(script) == VALUE_OBJECT && !proxy) {
        proxy = new Camera_GCProxy(this);
        GC_AddRoot(proxy);
    }
    GCContainerScope bracket(proxy);
    RValue_Copy(slot, script);
    if (proxy && RValue_Kind(slot) == VALUE_OBJECT) GC_WriteBarrier(proxy, slot->pObj);
}

void CCamera::SetBeginScript(const RValue* s) { StoreScript(&beginScript, s, "camera_set_begin_script"); }
void CCamera::SetEndScript(const RValue* s) { StoreScript(&endScript, s, "camera_set_end_script"); }
void CCamera::SetUpdateScript(const RValue* s) { StoreScript(&updateScript, s, "camera_set_update_script"); }

// Takes over what the camera sees, not how it behaves: id, target, speeds, borders and scripts
// stay its own.
void CCamera::CopyViewFrom(const CCamera* s) {
    std::memcpy(projection, s->projection, 64);
    std::memcpy(view, s->view, 64);
    std::memcpy(viewProj, s->viewProj, 64);
    std::memcpy(invProj, s->invProj, 64);
    std::memcpy(invView, s->invView, 64);
    std::memcpy(invViewProj, s->invViewProj, 64);
    x = s->x;
    y = s->y;
    width = s->width;
    height = s->height;
    angle = s->angle;
}

// The layout is fixed: id at 0, six matrices of 64 bytes from 4, nine floats from 388, the target
// at 424, three scripts from 428 and two flags at 440 and 444. Element 12 of invView, the fifth
// matrix, is at 4 + 256 + 48 = 308. ReadRecord must keep the same order in both lists.
void CCamera::WriteRecord(uint8_t out[kRecordBytes]) const {
    PutI32(out, id);
    const float* mats[6] = {projection, view, viewProj, invProj, invView, invViewProj};
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 16; ++i) PutF32(out + 4 + 64 * k + 4 * i, mats[k][i]);
    const float fields[9] = {x, y, width, height, speedX, speedY, borderX, borderY, angle};
    for (int i = 0; i < 9; ++i) PutF32(out + 388 + 4 * i, fields[i]);
    PutI32(out + 424, target);
    PutI32(out + 428, SavedScript(&beginScript));
    PutI32(out + 432, SavedScript(&endScript));
    PutI32(out + 436, SavedScript(&updateScript));
    PutI32(out + 440, is2D ? 1 : 0);
    PutI32(out + 444, dirty ? 1 : 0);
}

// Takes the id as it stands; ParseSection checks its range. Scripts come back as numbers, so no
// proxy is needed.
void CCamera::ReadRecord(const uint8_t in[kRecordBytes]) {
    id = GetI32(in);
    float* mats[6] = {projection, view, viewProj, invProj, invView, invViewProj};
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 16; ++i) mats[k][i] = GetF32(in + 4 + 64 * k + 4 * i);
    float* fields[9] = {&x, &y, &width, &height, &speedX, &speedY, &borderX, &borderY, &angle};
    for (int i = 0; i < 9; ++i) *fields[i] = GetF32(in + 388 + 4 * i);
    target = GetI32(in + 424);
    RValue* slots[3] = {&beginScript, &endScript, &updateScript};
    for (int i = 0; i < 3; ++i) {
        RValue_Free(slots[i]);
        RValue_SetReal(slots[i], GetI32(in + 428 + 4 * i));
    }
    is2D = GetI32(in + 440) > 0;
    dirty = GetI32(in + 444) > 0;
}

// ---- the camera manager --------------------------------------------------------------------------

CCameraManager::CCameraManager() : cameras(1, nullptr) {}

CCameraManager::~CCameraManager() {
    for (CCamera*& c : cameras) {
        delete c;
        c = nullptr;
    }
}

// Reuses the first empty slot from firstDynamicSlot on. When there is none the array doubles and
// the old capacity is the first new slot: 4 full slots become 8 and the result is 4.
int CCameraManager::FreeSlotOrGrow() {
    const int capacity = Capacity();
    for (int i = std::max(0, firstDynamicSlot); i < capacity; ++i)
        if (!cameras[static_cast<size_t>(i)]) return i;
    cameras.resize(static_cast<size_t>(std::max(1, capacity * 2)), nullptr);
    return capacity;
}

CCamera* CCameraManager::CreateCamera() {
    auto* camera = new CCamera();
    const int slot = FreeSlotOrGrow();
    cameras[static_cast<size_t>(slot)] = camera;
    camera->id = slot;
    lookupCache = slot;
    return camera;
}

// Reads a view record by position: rectangle in 1 to 4, borders in 9 and 10, speeds in 11 and 12,
// target in 13. The array must hold at least 14 values.
CCamera* CCameraManager::CreateCameraFromView(const int32_t* v) {
    if (!v) return nullptr;
    CCamera* c = CreateCamera();
    c->x = static_cast<float>(v[1]);
    c->y = static_cast<float>(v[2]);
    c->width = static_cast<float>(v[3]);
    c->height = static_cast<float>(v[4]);
    c->borderX = static_cast<float>(v[9]);
    c->borderY = static_cast<float>(v[10]);
    c->speedX = static_cast<float>(v[11]);
    c->speedY = static_cast<float>(v[12]);
    c->target = v[13];
    c->angle = 0.0f;
    c->BuildOrthoMatrices(c->x + c->width / 2.0f, c->y + c->height / 2.0f);
    return c;
}

CCamera* CCameraManager::CloneCamera(int id) {
    CCamera* src = GetCamera(id);
    if (!src) return nullptr;
    // May grow the slot array, but that holds pointers, so src stays valid.
    CCamera* c = CreateCamera();
    c->x = src->x;
    c->y = src->y;
    c->width = src->width;
    c->height = src->height;
    c->speedX = src->speedX;
    c->speedY = src->speedY;
    c->borderX = src->borderX;
    c->borderY = src->borderY;
    c->angle = src->angle;
    c->target = src->target;
    // Through the setters, not a raw copy, so that method objects are counted and the clone gets
    // its own proxy.
    c->SetBeginScript(&src->beginScript);
    c->SetEndScript(&src->endScript);
    c->SetUpdateScript(&src->updateScript);
    c->SetViewMat(src->view);
    c->SetProjMat(src->projection);
    // Marks the clone for removal in OnRoomEnd, unless keep is set.
    c->roomCopy = true;
    c->keep = src->keep;
    return c;
}

// Takes ownership of the camera. A negative id means any free slot; otherwise the camera goes into
// the slot of that number and a camera already there is destroyed.
void CCameraManager::InsertCameraAt(CCamera* camera, int id) {
    if (!camera) return;
    if (id < 0) {
        const int slot = FreeSlotOrGrow();
        cameras[static_cast<size_t>(slot)] = camera;
        camera->id = slot;
        lookupCache = slot;
        return;
    }
    const int capacity = Capacity();
    if (id >= capacity) {
        int grown = capacity * 2;
        // With a capacity of 4, id 6 doubles the array to 8, while id 20 makes it 36.
        if (id >= grown) grown = id + 16;
        cameras.resize(static_cast<size_t>(grown), nullptr);
    }
    if (cameras[static_cast<size_t>(id)]) DestroyCamera(id);
    camera->id = id;
    cameras[static_cast<size_t>(id)] = camera;
}

void CCameraManager::DestroyCamera(int id) {
    const int slot = GetCameraIndex(id);
    if (slot < 0) return;
    CCamera* c = cameras[static_cast<size_t>(slot)];
    if (c == active) active = nullptr;
    // Emptied before the refresh at the end, so a room view that still names this id resolves to
    // null and not to the deleted camera.
    cameras[static_cast<size_t>(slot)] = nullptr;
    if (lookupCache == slot) lookupCache = -1;
    delete c;
    // The table may still name the camera until the refresh; without a running room the
    // refresh changes nothing, so drop it from the table here too.
    for (CCamera*& e : viewCameras)
        if (e == c) e = nullptr;
    UpdateViewCameras();
}

// Tries the last slot found, then the view table, then every slot. Only the full scan moves the
// cache, because a hit in the view table does not tell the slot.
CCamera* CCameraManager::GetCamera(int id) {
    const int capacity = Capacity();
    if (lookupCache >= 0 && lookupCache < capacity) {
        CCamera* c = cameras[static_cast<size_t>(lookupCache)];
        if (c && c->id == id) return c;
    }
    for (CCamera* c : viewCameras)
        if (c && c->id == id) return c;
    if (id == -1) return nullptr;
    for (int i = 0; i < capacity; ++i) {
        CCamera* c = cameras[static_cast<size_t>(i)];
        if (c && c->id == id) {
            lookupCache = i;
            return c;
        }
    }
    return nullptr;
}

int CCameraManager::GetCameraIndex(int id) {
    if (id == -1) return -1;
    const int capacity = Capacity();
    if (lookupCache >= 0 && lookupCache < capacity) {
        CCamera* c = cameras[static_cast<size_t>(lookupCache)];
        if (c && c->id == id) return lookupCache;
    }
    for (int i = 0; i < capacity; ++i) {
        CCamera* c = cameras[static_cast<size_t>(i)];
        if (c && c->id == id) {
            lookupCache = i;
            return i;
        }
    }
    return -1;
}

CCamera* CCameraManager::SetActiveCamera(int id) {
    active = GetCamera(id);
    return active;
}

// Entry 0 is the default camera and entries 1 to 8 belong to the room's views 0 to 7. The table
// owns nothing and must be refreshed when a view's camera id changes.
void CCameraManager::UpdateViewCameras() {
    if (!g_RunRoom) return;
    const int def = GetCameraIndex(g_DefaultCameraId);
    viewCameras[0] = def >= 0 ? cameras[static_cast<size_t>(def)] : nullptr;
    for (int i = 0; i < 8; ++i) {
        const int camId = g_RunRoom->views[i].camera;
        const int slot = camId == -1 ? -1 : GetCameraIndex(camId);
        viewCameras[i + 1] = slot >= 0 ? cameras[static_cast<size_t>(slot)] : nullptr;
    }
}

void CCameraManager::OnRoomStart() {
    if (!scriptInstance) {
        scriptInstance = CInstance::Create(0, 0, 0, g_InternalObjectIndex, false);
        // A root while the manager holds it: nothing else reaches it.
        if (scriptInstance) GC_AddRoot(scriptInstance);
    }
    UpdateViewCameras();
}

void CCameraManager::OnRoomEnd() {
    if (scriptInstance) {
        // A script may have kept it (a method bound to self): the collector frees it once
        // nothing does.
        scriptInstance->ReleaseLinks();
        GC_RemoveRoot(scriptInstance);
        scriptInstance = nullptr;
    }
    // Clones made for the room go, unless marked to keep; slots below firstDynamicSlot are not
    // visited. Each removal may refill the view table from the running room, so the table is
    // emptied only after this loop.
    for (int i = std::max(0, firstDynamicSlot); i < Capacity(); ++i) {
        CCamera* c = cameras[static_cast<size_t>(i)];
        if (c && c->roomCopy && !c->keep) DestroyCamera(c->id);
    }
    for (CCamera*& e : viewCameras) e = nullptr;
}

// Deletes directly instead of through DestroyCamera, so the view table, the active camera and the
// cache are reset by hand. The slot array keeps its length.
void CCameraManager::Clear() {
    for (CCamera*& c : cameras) {
        delete c;
        c = nullptr;
    }
    for (CCamera*& e : viewCameras) e = nullptr;
    active = nullptr;
    if (scriptInstance) {
        scriptInstance->ReleaseLinks();
        GC_RemoveRoot(scriptInstance);
    }
    scriptInstance = nullptr;
    lookupCache = -1;
    // A new game's cameras start from the first slot again.
    firstDynamicSlot = 0;
}

// Writes the slot count, then for each slot a 4-byte flag, followed by a record if it is filled.
// Two slots with one camera take 4 + 4 + 4 bytes plus one record. The size is added up first so
// that the buffer grows once and p stays valid.
void CCameraManager::WriteToBuffer(std::vector<uint8_t>* out) const {
    const size_t start = out->size();
    size_t bytes = 4;
    for (const CCamera* c : cameras) bytes += 4 + (c ? CCamera::kRecordBytes : 0);
    out->resize(start + bytes);
    uint8_t* p = out->data() + start;
    PutI32(p, Capacity());
    p += 4;
    for (const CCamera* c : cameras) {
        PutI32(p, c ? 1 : 0);
        p += 4;
        if (c) {
            c->WriteRecord(p);
            p += CCamera::kRecordBytes;
        }
    }
}

// Reads a section into staged without touching the live cameras. On any failure staged stays
// empty, and the records read so far are released with the local list.
bool CCameraManager::ParseSection(const uint8_t* data, size_t size, StagedCameras* staged) const {
    staged->cameras.clear();
    staged->capacity = 0;
    if (!data || size < 4) return false;
    const int32_t n = GetI32(data);
    size_t at = 4;
    // Every slot takes at least its 4-byte flag.
    if (n < 0 || static_cast<size_t>(n) > (size - at) / 4) return false;
    // Ids beyond this would grow the array past what the section itself describes.
    const int64_t idLimit = static_cast<int64_t>(n) + Capacity();
    std::vector<std::unique_ptr<CCamera>> read;
    for (int32_t i = 0; i < n; ++i) {
        if (size - at < 4) return false;
        const int32_t present = GetI32(data + at);
        at += 4;
        if (present == 0) continue;
        if (size - at < CCamera::kRecordBytes) return false;
        auto camera = std::make_unique<CCamera>();
        camera->ReadRecord(data + at);
        at += CCamera::kRecordBytes;
        // An id of -1 passes and later gets a free slot. With 8 slots in the section and 4 here,
        // ids up to 11 are accepted.
        if (camera->id != -1 && (camera->id < 0 || camera->id >= idLimit)) return false;
        read.push_back(std::move(camera));
    }
    staged->capacity = n;
    staged->cameras = std::move(read);
    return true;
}

// Replaces every live camera with the staged ones. The inserts do not refresh the view table, so
// UpdateViewCameras has to run before it names the new cameras.
void CCameraManager::CommitSection(StagedCameras* staged) {
    for (int i = 0; i < Capacity(); ++i)
        if (CCamera* c = cameras[static_cast<size_t>(i)]) DestroyCamera(c->id);
    for (std::unique_ptr<CCamera>& c : staged->cameras) {
        // Read before release() empties the pointer; within one call the order of the two
        // arguments is not fixed.
        const int id = c->id;
        InsertCameraAt(c.release(), id);
    }
    staged->cameras.clear();
}

// Parses completely before committing, so a damaged section returns false with the current cameras
// unchanged.
bool CCameraManager::ReadFromBuffer(const uint8_t* data, size_t size) {
    StagedCameras staged;
    if (!ParseSection(data, size, &staged)) return false;
    CommitSection(&staged);
    return true;
}
