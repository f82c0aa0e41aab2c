// Layer scripts and the drawing order of one layer: the runnable test of a script slot, the
// shared layer-script instance that index scripts of layers run on, the forced draw depth,
// and the eight steps around a layer's elements (depth, effect begin, shader, begin script,
// elements, end script, shader reset, effect end). Shaders and effect objects are reached
// through LayerDrawServices, which act once their owners install them.
// Owns: the shared layer-script instance (a root of the collector while it exists).
// Invariant: the forced depth value always lies in [-16000, 16000].
// Main thread only.
#pragma once

#include <cstdint>

#include "script/value.h"

class CInstance;
struct CLayer;
struct CLayerElementBase;
struct CRoom;

extern CInstance* g_LayerScriptInstance;
extern bool g_LayerForceDrawDepth;
extern float g_LayerForcedDepth;

// A slot is runnable when it holds a non-object value whose integer is 0 or more, or a method.
bool Layer_IsRunnable(const RValue* slot);
// Makes the shared instance when it does not exist.
void Layer_EnsureScriptInstance();
void Layer_MakeScriptInstanceFor(const CLayer* layer);  // when either slot is runnable
// Drops it: deleted with the collector off, left to the collector when it is on.
void Layer_DropScriptInstance();
// The flag and the depth clamped to [-16000, 16000].
void Layer_SetForcedDrawDepth(bool force, int depth);
float Layer_DrawDepthOf(const CLayer* layer);

// What the layer order calls in the shader and effect subsystems; null entries do nothing.
struct LayerDrawServices {
    void (*setShader)(int shader) = nullptr;
    void (*resetShader)() = nullptr;
    // "layer_begin"/"layer_end" of an effect object (object kind 22) with the layer id.
    void (*callEffect)(const RValue* fx, const char* method, int layerId) = nullptr;
    void (*setDrawDepth)(float depth) = nullptr;
};
extern LayerDrawServices g_LayerDrawServices;

// Runs a begin or end slot: a method is called, an index script other than -1 runs on the
// shared instance, which carries the layer's id and the on-a-layer flag for the call.
void Layer_RunScript(CLayer* layer, RValue* slot);
// The eight steps for one visible layer; drawElement draws one element by its kind.
void Layer_DrawLayer(CRoom* room, CLayer* layer, void (*drawElement)(CRoom*, CLayer*, CLayerElementBase*));
