// Layer scripts: the runnable test of a script slot, the shared layer-script instance that
// index scripts of layers run on, running a slot, and the forced draw depth with its clamp.
// Owns: the shared layer-script instance (a root of the collector while it exists).
// Invariant: the forced depth value (layer_walk.h) always lies in [-16000, 16000].
// Main thread only.
#pragma once

#include <cstdint>

#include "layers/layer_walk.h"
#include "script/value.h"

class CInstance;
struct CLayer;
struct CRoom;

extern CInstance* g_LayerScriptInstance;

// A slot is runnable when it holds a non-object value whose integer is 0 or more, or a method.
bool Layer_IsRunnable(const RValue* slot);
// Makes the shared instance when it does not exist.
void Layer_EnsureScriptInstance();
void Layer_MakeScriptInstanceFor(const CLayer* layer);  // when either slot is runnable
// Drops it: deleted with the collector off, left to the collector when it is on.
void Layer_DropScriptInstance();
// An instance of the internal object type that is in no object type's list, as the shared
// layer-script instance and the script effects' self are: made as a root of the collector,
// and dropped by leaving the roots after forgetting its type (scripts may keep it, and the
// type may be freed before the collector frees it). Dropping clears *slot; null does nothing.
CInstance* Layer_MakeUnlistedInstance();
void Layer_DropUnlistedInstance(CInstance** slot);
// The flag and the depth clamped to [-16000, 16000].
void Layer_SetForcedDrawDepth(bool force, int depth);
float Layer_DrawDepthOf(const CLayer* layer);

