#include "script/instance_hooks.h"

#include "script/builtins_type.h"
#include "script/instance.h"
#include "script/js_convert.h"

namespace {

// The first usable instance that id designates relative to self and other; an id binds its
// instance while it sleeps, as member access by id reaches it.
TWObjectBase* FirstOfTarget(int id, TWObjectBase* self, TWObjectBase* other) {
    CInstance* first = nullptr;
    return Instance_CollectTarget(id, self, other, true, &first, 1) > 0 ? first : nullptr;
}

double IdAsNumber(TWObjectBase* instance) {
    if (!instance || instance->objectKind != OBJECT_KIND_INSTANCE) return 0.0;
    return static_cast<CInstance*>(instance)->id;
}

}  // namespace

void Instance_InstallScriptHooks() {
    Method_SetInstanceLookup(&FirstOfTarget);
    g_pJSInstanceId = &IdAsNumber;
}
