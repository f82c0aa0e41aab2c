// Layer effects at run time: the script-visible effect object (`EffectInstance`, object kind
// 22) that wraps an effect's parameter struct (a `FilterHost` for a shader filter, or the
// struct an effect script constructs), and the `EffectsManager` that creates effects by name,
// gives the layers of every room their effects at game start, steps them once a frame, calls
// their named methods for the room drawing and the room transitions, and keeps the pool of
// temporary surfaces the filter passes draw into.
// Invariants: an instance's host is null or a live object that the instance marks; the pool
// holds at most one record per surface id, each surface created by the pool; an effect is
// stepped at most once per value of the frame stamp, however many layers share it; the step's
// cache of layer pointers is used only while the room's layer state has the generation it was
// made under and the fx-layer list has the revision it was made from, and its list of effects
// to run only while, in addition, no layer's step inputs have changed (Layer_StepInputs).
// Main thread only.
#pragma once

#include <cstdint>

#include "script/object_base.h"

struct EffectDescription;
struct CLayer;
struct CRoom;
class CInstance;

class EffectInstance : public TWObjectBase {
public:
    EffectInstance(TWObjectBase* host, EffectDescription* description);
    ~EffectInstance() override;

    bool Mark(uint32_t* markBits, int bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;
    void PreFree() override;

    // result becomes a new array of the parameter names in description order; left alone
    // without host or parameters.
    void GetParameterNames(RValue* result);
    // The host's member of a parameter of that name (made when missing); null when the name
    // is not a parameter.
    RValue* GetParameter(const char* name);
    // A new "EffectParameterObject" struct holding a copy of every parameter's member; null
    // without host or parameters.
    TWObjectBase* GetParameters();
    // The host's member when it exists.
    RValue* GetMember(const char* name);
    bool SetParameter(const char* name, const RValue* value);
    bool SetParameters(TWObjectBase* source);
    // Sets the host's member from raw values: type 1 floats, 2 int32s, 3 bytes, 4 texts
    // (sprite names, made sprite indexes). More than one value makes an array.
    void SetParameterValues(const char* name, int32_t type, int32_t count, const void* values);
    void SetHost(TWObjectBase* newHost);

    TWObjectBase* host = nullptr;
    EffectDescription* description = nullptr;
    int32_t serial = 0;
    int32_t lastStepped = -1;
};

// True when the value is an object of kind 22.
bool RValue_IsEffect(const RValue* value);
// The effect object of a value, or null.
EffectInstance* Effect_FromValue(const RValue* value);

// A new effect of that name, or null (no script or shader for it, a description of type 0,
// a null name).
EffectInstance* EffectsManager_CreateEffect(const char* name);
void EffectsManager_CreateLayerEffect(CRoom* room, CLayer* layer);
// Once per frame: steps the effects of the room's fx layers (null: the running room), sweeps
// the pool, advances the frame stamp.
void EffectsManager_StepEffects(CRoom* room);
void EffectsManager_StartGame();
void EffectsManager_Reset();
int32_t EffectsManager_FrameStamp();
// The self that script effects are constructed under (null before the game starts).
CInstance* EffectsManager_ScriptEffectSelf();

// A surface of exactly w x h from the pool (made when none is free); -1 when none can be made.
int EffectsManager_AcquireTempSurface(int width, int height);
void EffectsManager_ReleaseTempSurface(int surface);
// Records of the pool (for tests): how many, and how many are in use.
int EffectsManager_PoolCount();
int EffectsManager_PoolInUse();

// For the room drawing and the frame step.
TWObjectBase* Effect_GetStruct(const RValue* fx);
// Calls host's member `name` with self = host when it is a method; otherwise nothing.
void Effect_CallMethod(TWObjectBase* host, const char* name, int argc, RValue* args);
void Effect_CallMethodOnLayers(const char* name, CRoom* room, bool visibleOnly);

// Installs the manager's entries among the game world's neighbours.
void Effects_InstallWorldNeighbours();
