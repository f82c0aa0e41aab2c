/*
 * Turns script calls that perform events into calls of the event dispatcher: the routines check
 * that self is an instance, read their integer arguments and pass them on. They leave the result
 * value untouched, and are handed to the builtin table by EventBuiltins_Provide.
 */
#include "world/event_builtins.h"

#include <limits>

#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_misc.h"
#include "script/object_base.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"

namespace {

constexpr int kOtherEvent = 7;
constexpr int kUserEventBase = 10;

bool IsInstance(CInstance* self) {
    TWObjectBase* obj = Builtin_Object(self);
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE;
}

// The parent of the object that defined the running event runs the same event.
void F_EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    if (!IsInstance(self)) return;
    // Starts from the object that defined the running event, not from self's own. If C inherits
    // from B and B from A, the call in C's event runs B's, and the call there runs A's; starting
    // from self would find B again and again.
    CObject* defining = Object_Find(g_EventContext.eventObject);
    if (!defining || !defining->parent) return;
    PerformEvent(self, other, defining->parent->index, g_EventContext.eventType, g_EventContext.eventNumber);
}

void F_EventPerform(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    if (IsInstance(self)) PerformEventSafe(self, other, TWGI32(args, 0), TWGI32(args, 1));
}

void F_EventUser(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    // A number past the last the sum can hold names no event.
    const int user = TWGI32(args, 0);
    // event_user(3) performs type 7, number 13. The limit is tested before the addition, since
    // signed overflow is undefined.
    if (IsInstance(self) && user <= std::numeric_limits<int>::max() - kUserEventBase)
        PerformEventSafe(self, other, kOtherEvent, kUserEventBase + user);
}

void F_EventPerformObject(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    // The object comes from the first argument and need not be self's own or a parent of it.
    if (IsInstance(self)) PerformEvent(self, other, TWGI32(args, 0), TWGI32(args, 1), TWGI32(args, 2));
}

}  // namespace

void EventBuiltins_Provide() {
    Misc_ProvideBuiltin("event_inherited", F_EventInherited);
    Misc_ProvideBuiltin("event_perform", F_EventPerform);
    Misc_ProvideBuiltin("event_user", F_EventUser);
    Misc_ProvideBuiltin("event_perform_object", F_EventPerformObject);
}
