// The compiler's intrinsics: the built-ins whose names are framed by "@@" (new, typeof,
// instanceof, object and array literals, try hooks, throw, self/other/global access,
// statics) and the few test functions registered beside them.
// Invariant: InitIntrinsicFunctions registers them in one fixed order, as the last step of
// the "Tarnwick.." family, so their indices follow every other built-in's.
// Threads: main thread only.
#pragma once

#include "script/value.h"

class TWObjectBase;

// Registers the intrinsics and installs the object model's services for value conversions.
void InitIntrinsicFunctions();
// Installs the object model's ToNumber for the value-level conversions.
void JS_InstallServices();

// The object that "@@GlobalScope@@" answers; the loader sets it to the global object.
extern TWObjectBase* g_GlobalScopeObject;

// The first instance an id or object index designates relative to self and other; the game
// world installs it. Null: no instance is ever found.
extern TWObjectBase* (*g_pTargetGetFirstInstance)(RValue* target, TWObjectBase* self, TWObjectBase* other);
TWObjectBase* Target_GetFirstInstance(RValue* target, TWObjectBase* self, TWObjectBase* other);

// The intrinsics as built-in callbacks (self and other as objects).
void F_NewPWLObject(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_NewPWLArray(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_Typeof(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_New(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_Delete(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_Instanceof(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_NewObject(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_NewProperty(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_CopyStatic(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_JSFinishCatch(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_JSFinishFinally(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_Print(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
void F_Fail(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args);
