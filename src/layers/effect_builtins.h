// The effect built-ins: effect objects made by name, their parameters read and written, and
// effects attached to, detached from, enabled on and read from layers of the target room.
// Owns: nothing; hands its 14 callbacks to the resource family's row table
// (Resource_ProvideBuiltin), which registers them in layer mode only.
// Main thread only.
#pragma once

#include "script/function_registry.h"

void EffectBuiltins_Provide();

void F_FxCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxGetParameterNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxGetParameter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxGetParameters(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxGetSingleLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxSetParameter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxSetParameters(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FxSetSingleLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LayerSetFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LayerGetFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LayerClearFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LayerEnableFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LayerFxIsEnabled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
