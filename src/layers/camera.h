// Cameras: the camera record (view rectangle, angle, the six matrices, target following, three
// script slots), its collector proxy, and the one camera manager that owns every camera from
// creation to destruction, hands them out by id, keeps the table of the cameras the running
// room's views use, and takes part in room start and end and in saved games.
// Owns: every CCamera in g_CameraManager's array, the script instance of camera scripts, the
// proxies until they are handed to the collector.
// Invariants: a stored camera's id is its slot; the six matrices always agree with each other
// (every store of the view or projection recomputes the derived ones); the 2-D flag follows
// every matrix store; the view-camera table never names a camera that is not stored.
// A saved-game section is checked whole before any camera changes (Camera_ParseSection, then
// Camera_CommitSection), so a damaged section leaves the cameras as they were.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "script/object_base.h"
#include "script/value.h"

class CInstance;
class CCamera;

// Reaches the method objects of a camera's script slots for the collector: a root from the
// first object stored in a slot until its camera is freed.
class Camera_GCProxy : public TWObjectBase {
public:
    explicit Camera_GCProxy(CCamera* owner);
    bool Mark(uint32_t* markBits, int bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;

    CCamera* camera = nullptr;
};

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void Apply();
    // Follows the target, or runs the update script instead; false when the script destroyed
    // the camera (nothing of it is read afterwards, and the caller must not touch it either).
    bool Update();
    bool RunScript(RValue* script);
    bool RunBeginScript() { return RunScript(&beginScript); }
    bool RunEndScript() { return RunScript(&endScript); }
    void BuildOrthoMatrices(float cx, float cy);
    void BuildPerspectiveMatrices(float cx, float cy);
    void RebuildMatrices();
    void SetViewMat(const float* m);
    void SetProjMat(const float* m);
    float* GetViewMat(float* out) const;
    float* GetProjMat(float* out) const;
    float* GetViewProjMat(float* out) const;
    float* GetInvViewMat(float* out) const;
    float* GetInvProjMat(float* out) const;
    float* GetInvViewProjMat(float* out) const;
    float* GetPosition(float* out) const;

    void SetViewX(float v) { x = v; }
    void SetViewY(float v) { y = v; }
    void SetViewWidth(float v) { width = v; }
    void SetViewHeight(float v) { height = v; }
    void SetViewAngle(float v) { angle = v; }
    void SetViewSpeedX(float v) { speedX = v; }
    void SetViewSpeedY(float v) { speedY = v; }
    void SetViewBorderX(float v) { borderX = v; }
    void SetViewBorderY(float v) { borderY = v; }
    void SetViewTarget(int32_t v) { target = v; }
    void SetID(int32_t v) { id = v; }
    float GetViewX() const { return x; }
    float GetViewY() const { return y; }
    float GetViewWidth() const { return width; }
    float GetViewHeight() const { return height; }
    float GetViewAngle() const { return angle; }
    float GetViewSpeedX() const { return speedX; }
    float GetViewSpeedY() const { return speedY; }
    float GetViewBorderX() const { return borderX; }
    float GetViewBorderY() const { return borderY; }
    int32_t GetViewTarget() const { return target; }
    int32_t GetID() const { return id; }

    RValue* GetBeginScript() { return &beginScript; }
    RValue* GetEndScript() { return &endScript; }
    RValue* GetUpdateScript() { return &updateScript; }
    // Each checks the value first (Camera_CheckScriptRef), which raises the runtime error
    // "<setter> :: invalid script reference" and leaves the slot as it was.
    void SetBeginScript(const RValue* script);
    void SetEndScript(const RValue* script);
    void SetUpdateScript(const RValue* script);

    void MarkViewDirty() { dirty = true; }
    bool IsViewDirty() const { return dirty; }
    bool Is2DProjection() const { return is2D; }
    // The six matrices and x, y, width, height and angle; nothing else.
    void CopyViewFrom(const CCamera* source);

    // The 448-byte saved-game record.
    static constexpr size_t kRecordBytes = 448;
    void WriteRecord(uint8_t out[kRecordBytes]) const;
    void ReadRecord(const uint8_t in[kRecordBytes]);

    // Releases the proxy (no longer a root; the collector frees it) and the script values.
    void Free();

    Camera_GCProxy* proxy = nullptr;
    float projection[16];
    float view[16];
    float viewProj[16];
    float invProj[16];
    float invView[16];
    float invViewProj[16];
    float x = 0, y = 0, width = 0, height = 0;
    float speedX = 0, speedY = 0, borderX = 0, borderY = 0;
    float angle = 0;
    int32_t target = -1;
    int32_t id = -1;
    RValue beginScript;
    RValue endScript;
    RValue updateScript;
    bool is2D = true;
    bool dirty = false;
    bool roomCopy = false;
    bool keep = false;

private:
    void StoreScript(RValue* slot, const RValue* script, const char* setter);
    void RecomputeDerived();
};

// Raises "<function> :: invalid script reference" unless the value is a number, a bool or a
// function object.
void Camera_CheckScriptRef(const RValue* script, const char* function);

// A saved-game camera section checked and taken apart, ready to replace the cameras.
struct StagedCameras {
    int32_t capacity = 0;  // slots the section was written with
    std::vector<std::unique_ptr<CCamera>> cameras;
};

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();
    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    CCamera* CreateCamera();
    // view points at one 56-byte view entry of a room in the game data (32-bit integers).
    CCamera* CreateCameraFromView(const int32_t* view);
    CCamera* CloneCamera(int id);
    void InsertCameraAt(CCamera* camera, int id);
    void DestroyCamera(int id);
    CCamera* GetCamera(int id);
    int GetCameraIndex(int id);
    CCamera* GetActiveCamera() const { return active; }
    CCamera* SetActiveCamera(int id);
    void UpdateViewCameras();
    void OnRoomStart();
    void OnRoomEnd();
    void Clear();
    // The saved-game section: s32 capacity, then per slot s32 present (0/1) and the record.
    void WriteToBuffer(std::vector<uint8_t>* out) const;
    // Checks and reads a section; false (and nothing staged) when it is damaged: shorter than
    // it says, a slot count the remaining bytes cannot hold, or an id neither -1 nor below
    // the slot count plus the live capacity.
    bool ParseSection(const uint8_t* data, size_t size, StagedCameras* staged) const;
    // Replaces every camera by the staged ones, each at its saved id (-1: the first free
    // slot). The active camera and the script instance stay as they were.
    void CommitSection(StagedCameras* staged);
    // Both steps; false and no change for a damaged section.
    bool ReadFromBuffer(const uint8_t* data, size_t size);

    int Capacity() const { return static_cast<int>(cameras.size()); }

    CCamera* active = nullptr;
    CInstance* scriptInstance = nullptr;
    std::vector<CCamera*> cameras;
    CCamera* viewCameras[9] = {};
    int firstDynamicSlot = 0;
    int lookupCache = -1;

private:
    int FreeSlotOrGrow();
};

extern CCameraManager g_CameraManager;
extern int g_DefaultCameraId;

// Degrees to radians as every camera and view builder scales them.
constexpr float kCameraDegToRad = 0.017453292f;
void Camera_SetIdentity(float* m);
// One axis of following a target t from position p with size s and border b; the goal kept
// inside a room of roomSize (when there is one); the move from p limited to speed (negative:
// no limit).
float Camera_FollowGoal(float p, float s, float b, float t);
float Camera_ClampToRoom(float n, float s, bool hasRoom, float roomSize);
float Camera_LimitSpeed(float p, float n, float speed);

// The 4x4 inverse (row-major); false and out untouched when m cannot be inverted.
bool Camera_InvertMatrix(float* out, const float* m);
