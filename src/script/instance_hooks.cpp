#include "script/instance_hooks.h"

#include "script/arg_readers.h"
#include "script/builtins_type.h"
#include "script/instance.h"
#include "script/js_convert.h"
#include "script/js_intrinsics.h"

namespace {

// The first instance a target value names: an object stands for itself, undefined names none,
// anything else is read as an id or object index, as method() reads its first argument.
TWObjectBase* FirstOfValue(RValue* target, TWObjectBase* self, TWObjectBase* other) {
    if (RValue_Kind(target) == VALUE_OBJECT) return target->pObj;
    if (RValue_Kind(target) == VALUE_UNDEFINED) return nullptr;
    return Instance_FirstOfTarget(TWGI32(target, 0), self, other);
}

double IdAsNumber(TWObjectBase* instance) {
    if (!instance || instance->objectKind != OBJECT_KIND_INSTANCE) return 0.0;
    return static_cast<CInstance*>(instance)->id;
}

}  // namespace

void Instance_InstallScriptHooks() {
    Method_SetInstanceLookup(&Instance_FirstOfTarget);
    g_pTargetGetFirstInstance = &FirstOfValue;
    g_pJSInstanceId = &IdAsNumber;
}
