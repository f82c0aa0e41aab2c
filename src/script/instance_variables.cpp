/*
 * Gives scripts their built-in instance variables by tying names to pairs of C++ functions in one
 * table, which start-up hands to the variable registry in order. A read or write arrives with the
 * script's self object, is checked to be an instance, and is converted between script values and
 * the instance's fields. Plain fields are written directly; those with dependent state, such as
 * position, motion, scale or sprite, go through CInstance methods so that the dependents follow.
 * Physics variables are passed to a table of hooks that may be unset. A function returns false
 * when self is no instance or a runtime error was raised.
 */
#include "script/instance_variables.h"

#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/number_cast.h"
#include "script/arg_readers.h"
#include "script/builtin_variables.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/physics_hooks.h"
#include "script/runtime_error.h"
#include "script/world_services.h"

namespace {

// Tests the kind tag before the downcast, since self may be some other script object or null. Null
// here makes the caller return false and leave the output value untouched.
CInstance* Inst(TWObjectBase* self) {
    return self && self->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

// A value that is already a real is read straight from its field; only other kinds pay for the
// conversion call.
double AsReal(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }
// Rounded to the nearest integer, ties to even (the default rounding mode).
double Rounded(double d) { return std::nearbyint(d); }
// Narrows to float before rounding, so a tie is judged on the float value. Ties go to the even
// neighbour: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2.
float RoundedFloat(RValue* v) { return std::nearbyint(static_cast<float>(AsReal(v))); }
// Because of the rounding, 0.5 counts as false and 0.6 as true; a negative such as -1 is true.
bool FlagValue(RValue* v) { return RoundedFloat(v) != 0.0f; }
// Returns true so that a getter can store its result and report success in one statement.
bool Put(RValue* out, double d) {
    RValue_SetReal(out, d);
    return true;
}
bool PutUndefined(RValue* out) {
    RValue_SetUndefined(out);
    return true;
}
void SetFlag(CInstance* in, uint32_t flag, bool on) {
    if (on) in->instFlags |= flag;
    else in->instFlags &= ~flag;
}

// Accessor macros: a getter or setter body with `in` bound to self as an instance.
#define GET(name) bool name(TWObjectBase* self, int index, RValue* out)
// The signature must match BuiltinSetter, as the functions go into the table by address. True
// means the write was dealt with, which includes writes that are deliberately ignored.
#define SET(name) bool name(TWObjectBase* self, int index, RValue* value)
// Expands to several statements, one of which returns from the enclosing function, so it belongs
// at the top of a body and not under an unbraced if. It also declares `in`, which the rest of the
// body relies on.
#define INST        \
    (void)index;    \
    CInstance* in = Inst(self); \
    if (!in) return false

// ---- position and motion ----------------------------------------------------------------
#define FIELD_VAR(Get, Set, field)                       \
    GET(Get) { INST; return Put(out, in->field); }       \
    SET(Set) { INST; in->field = static_cast<float>(AsReal(value)); return true; }
// For fields whose change needs no follow-up here: the setter stores the number as a float and
// neither marks the box out of date nor tells the collision code.
FIELD_VAR(GetXPrevious, SetXPrevious, xPrevious)
FIELD_VAR(GetYPrevious, SetYPrevious, yPrevious)
FIELD_VAR(GetXStart, SetXStart, xStart)
FIELD_VAR(GetYStart, SetYStart, yStart)
FIELD_VAR(GetFriction, SetFriction, friction)
FIELD_VAR(GetGravity, SetGravity, gravity)
FIELD_VAR(GetGravityDirection, SetGravityDirection, gravityDirection)
FIELD_VAR(GetImageSpeed, SetImageSpeed, imageSpeed)
#undef FIELD_VAR

#define METHOD_VAR(Get, Set, field, call)              \
    GET(Get) { INST; return Put(out, in->field); }     \
    SET(Set) { INST; in->call(static_cast<float>(AsReal(value))); return true; }
METHOD_VAR(GetHSpeed, SetHSpeed, hspeed, SetHSpeed)
METHOD_VAR(GetVSpeed, SetVSpeed, vspeed, SetVSpeed)
METHOD_VAR(GetDirection, SetDirection, direction, SetDirection)
METHOD_VAR(GetSpeed, SetSpeed, speed, SetSpeed)
METHOD_VAR(GetImageXScale, SetImageXScale, imageXScale, SetImageXScale)
METHOD_VAR(GetImageYScale, SetImageYScale, imageYScale, SetImageYScale)
METHOD_VAR(GetImageAngle, SetImageAngle, imageAngle, SetImageAngle)
#undef METHOD_VAR

GET(GetX) { INST; return Put(out, in->x); }
// Passes the current y along, because SetPosition() takes both coordinates; writing x directly
// would bypass whatever that method keeps in step.
SET(SetX) { INST; in->SetPosition(static_cast<float>(AsReal(value)), in->y); return true; }
GET(GetY) { INST; return Put(out, in->y); }
SET(SetY) { INST; in->SetPosition(in->x, static_cast<float>(AsReal(value))); return true; }

// ---- identity, flags, alarms -----------------------------------------------------------------
GET(GetObjectIndex) { INST; return Put(out, in->objectIndex); }
// The instance's own class name wins over its prototype's. An instance whose name comes out as
// "Object" reads -1 in place of its id; with no name at all the id is returned.
GET(GetId) {
    INST;
    const char* cls = in->className ? in->className : (in->prototype ? in->prototype->className : nullptr);
    return Put(out, cls && std::strcmp(cls, "Object") == 0 ? -1 : in->id);
}
GET(GetInCollisionTree) { INST; return Put(out, (in->instFlags & INSTANCE_IN_COLLISION_TREE) ? 1 : 0); }
GET(GetInSequence) { INST; return Put(out, (in->instFlags & INSTANCE_IN_SEQUENCE) ? 1 : 0); }
GET(GetSolid) { INST; return Put(out, (in->instFlags & INSTANCE_SOLID) ? 1 : 0); }
// Solidity decides collision membership as well as the flag. Switching it on marks the box out of
// date and reports the instance as moved; switching it off may take the instance out of the
// collision structure.
SET(SetSolid) {
    INST;
    if (FlagValue(value)) {
        in->instFlags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Collision_MarkInstanceMoved(in);
    } else {
        in->instFlags &= ~INSTANCE_SOLID;
        // An instance stays if its object type carries either keep flag, or if g_TreeHoldsAll is
        // set. One without an object type has nothing to keep it and is removed.
        const bool kept = in->object && (ObjectType_Facts(in->object).flags &
                                         (OBJECT_TYPE_COLLISION_KEEP | OBJECT_TYPE_COLLISION_KEEP2));
        if (!g_TreeHoldsAll && !kept) Collision_RemoveInstance(in);
    }
    return true;
}
// `test` is an expression over `value`, expanded inside the setter, so each variable picks its own
// idea of true. The two timeline flags ask for more than 0.5 after rounding, so -1 turns them off,
// whereas it turns visible and persistent on.
#define FLAG_VAR(Get, Set, flag, test)                                             \
    GET(Get) { INST; return Put(out, (in->instFlags & (flag)) ? 1 : 0); }          \
    SET(Set) { INST; SetFlag(in, flag, test); return true; }
FLAG_VAR(GetVisible, SetVisible, INSTANCE_VISIBLE, FlagValue(value))
FLAG_VAR(GetPersistent, SetPersistent, INSTANCE_PERSISTENT, FlagValue(value))
FLAG_VAR(GetTimelineRunning, SetTimelineRunning, INSTANCE_TIMELINE_RUNNING, Rounded(AsReal(value)) > 0.5)
FLAG_VAR(GetTimelineLoop, SetTimelineLoop, INSTANCE_TIMELINE_LOOP, Rounded(AsReal(value)) > 0.5)
#undef FLAG_VAR

unsigned AlarmIndex(int index) { return index >= 0 && index < INSTANCE_ALARM_COUNT ? static_cast<unsigned>(index) : 0u; }
// Does without INST because the index is needed here. An index outside 0 to INSTANCE_ALARM_COUNT -
// 1 selects alarm 0, in the setter too, so the array is not overrun.
GET(GetAlarm) {
    CInstance* in = Inst(self);
    if (!in) return false;
    return Put(out, in->GetAlarm(AlarmIndex(index)));
}
SET(SetAlarm) {
    CInstance* in = Inst(self);
    if (!in) return false;
    in->SetAlarm(AlarmIndex(index), Num_TruncI32(AsReal(value)));
    return true;
}

GET(GetDepth) { INST; return Put(out, in->depth); }
// The new depth can be read back at once, while the instance is also entered in the depthChanged
// step list. Writing the depth it already has returns before that, so repeated assignments of one
// value do not fill the list.
SET(SetDepth) {
    INST;
    // With layers a depth is a place among the running room's layers.
    if (g_LayersMode && Instance_IsAway(in)) return true;
    const float d = static_cast<float>(AsReal(value));
    if (d == in->depth) return true;
    in->depth = d;
    StepList_Append(g_StepLists.depthChanged, in);
    return true;
}

// An instance that is on no layer reads -1, as does any instance while the layer hook is unset.
// Otherwise the stored id is passed through the hook with the running room, and the hook's answer
// is what the script sees.
GET(GetLayer) {
    INST;
    if (!(in->instFlags & INSTANCE_ON_LAYER) || !g_LayerHooks.namedLayerId) return Put(out, -1);
    return Put(out, g_LayerHooks.namedLayerId(g_RunRoom, in->layerId));
}
// A write to an instance that is away is accepted and ignored: the layer calls below all work on
// the running room.
SET(SetLayer) {
    INST;
    if (Instance_IsAway(in)) return true;
    // Must come before layerId is overwritten, while the instance still carries the id of the
    // layer it is leaving.
    Instance_LeaveLayer(g_RunRoom, in);
    in->layerId = Num_TruncI32(AsReal(value));
    // Without the hook the new id is still stored, but the instance is not filed on a layer by
    // this call.
    if (g_LayerHooks.addInstanceToLayerId) g_LayerHooks.addInstanceToLayerId(g_RunRoom, in->layerId, in);
    return true;
}

// Reads undefined when there is no sequence instance, so a script is not given an object value
// with a null pointer. The object value is otherwise filled in by hand, field by field.
GET(GetSequenceInstance) {
    INST;
    if (!in->sequenceInstance) return PutUndefined(out);
    out->pObj = in->sequenceInstance;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

// ---- sprite, image, box ---------------------------------------------------------------------
GET(GetSpriteIndex) { INST; return Put(out, in->spriteIndex); }
SET(SetSpriteIndex) { INST; in->SetSpriteIndex(RValue_ToInt32(value)); return true; }
// Reads through UpdateImageCount() and not from the field, while the setter stores the raw number
// without checking it against the sprite's frames.
GET(GetImageIndex) { INST; return Put(out, in->UpdateImageCount()); }
SET(SetImageIndex) { INST; in->imageIndex = static_cast<float>(AsReal(value)); return true; }
// Combines two fields in one number: -1 stands for an animating instance, meaning any nonzero
// image speed, and other results are the frame it is held on.
GET(GetImageSingle) { INST; return Put(out, in->imageSpeed != 0.0f ? -1.0f : in->UpdateImageCount()); }
// The counterpart of the getter: 3 shows frame 3 and sets the speed to 0, while a negative value
// restarts the animation at speed 1 from the current frame. An earlier speed is not restored.
SET(SetImageSingle) {
    INST;
    const double d = AsReal(value);
    if (d < 0) {
        in->imageSpeed = 1.0f;
    } else {
        in->imageIndex = static_cast<float>(d);
        in->imageSpeed = 0.0f;
    }
    return true;
}
GET(GetImageNumber) { INST; return Put(out, in->GetImageNumber()); }
GET(GetImageAlpha) { INST; return Put(out, in->imageAlpha); }
// RecomputeUntransformed() follows the store so that it works from the new alpha; the blend setter
// keeps the same order.
SET(SetImageAlpha) {
    INST;
    in->imageAlpha = static_cast<float>(AsReal(value));
    in->RecomputeUntransformed();
    return true;
}
GET(GetImageBlend) { INST; return Put(out, static_cast<double>(in->imageBlend)); }
SET(SetImageBlend) {
    INST;
    // The argument reader takes an array and a position; the single value serves as an array of
    // one, read at 0.
    in->imageBlend = TWGU32(value, 0);
    in->RecomputeUntransformed();
    return true;
}
GET(GetMaskIndex) { INST; return Put(out, in->maskIndex); }
// The value is rounded before it becomes an integer, so 2.7 selects mask 3 and not 2.
SET(SetMaskIndex) { INST; in->SetMaskIndex(Num_TruncI32(RoundedFloat(value))); return true; }

// Sizes and origins are those of the sprite times the instance's scale, sign included: a sprite 32
// wide at scale -2 reads -64. When Sprite_Get() finds no sprite the answer is 0.
#define SPRITE_VAR(Get, field, scale)                               \
    GET(Get) {                                                      \
        INST;                                                       \
        CSprite* s = Sprite_Get(in->spriteIndex);                   \
        return Put(out, s ? static_cast<float>(s->field) * in->scale : 0.0f); \
    }
SPRITE_VAR(GetSpriteWidth, width, imageXScale)
SPRITE_VAR(GetSpriteHeight, height, imageYScale)
SPRITE_VAR(GetSpriteXOffset, xOrigin, imageXScale)
SPRITE_VAR(GetSpriteYOffset, yOrigin, imageYScale)
#undef SPRITE_VAR

float BoxEdge(CInstance* in, int edge) {
    // Reading an edge can therefore change the instance: an out-of-date box is recomputed on
    // demand. Edges are numbered left 0, top 1, right 2, bottom 3.
    if (in->instFlags & INSTANCE_BBOX_DIRTY) in->ComputeBoundingBox(true);
    float v = in->bbox[edge];
    // Right and bottom read as inclusive edges unless the game asks for the exact ones.
    if ((edge == 2 || edge == 3) && !(g_WorldSettings.optionFlags & (1u << 27))) v -= 1.0e-5f;
    return v;
}
GET(GetBBoxLeft) { INST; return Put(out, BoxEdge(in, 0)); }
GET(GetBBoxTop) { INST; return Put(out, BoxEdge(in, 1)); }
GET(GetBBoxRight) { INST; return Put(out, BoxEdge(in, 2)); }
GET(GetBBoxBottom) { INST; return Put(out, BoxEdge(in, 3)); }

// ---- path and time line ---------------------------------------------------------------------
#define PATH_GET(Get, field, none) \
    GET(Get) { INST; return Put(out, in->pathTimeline ? static_cast<double>(in->pathTimeline->field) : (none)); }
// `none` is the answer for an instance that has no path and time line state. The getter looks at
// pathTimeline directly instead of calling PathState(), as reading needs nothing but the default.
PATH_GET(GetPathIndex, pathIndex, -1)
PATH_GET(GetPathPosition, pathPosition, 0)
PATH_GET(GetPathPositionPrevious, pathPositionPrevious, 0)
PATH_GET(GetPathSpeed, pathSpeed, 0)
PATH_GET(GetPathScale, pathScale, 0)
PATH_GET(GetPathOrientation, pathOrientation, 0)
PATH_GET(GetPathEndAction, pathEndAction, 0)
PATH_GET(GetTimelineIndex, timelineIndex, -1)
PATH_GET(GetTimelinePosition, timelinePosition, -1)
PATH_GET(GetTimelineSpeed, timelineSpeed, -1)
#undef PATH_GET

SET(SetPathPosition) { INST; in->SetPathPosition(static_cast<float>(AsReal(value))); return true; }
SET(SetPathPositionPrevious) { INST; in->SetPathPositionPrevious(static_cast<float>(AsReal(value))); return true; }
SET(SetPathSpeed) { INST; in->SetPathSpeed(static_cast<float>(AsReal(value))); return true; }
SET(SetPathScale) { INST; in->SetPathScale(static_cast<float>(AsReal(value))); return true; }
SET(SetPathOrientation) { INST; in->SetPathOrientation(static_cast<float>(AsReal(value))); return true; }
// Rounded first, so that 0.9 chooses end action 1; UpdatePath() acts on this number when an end is
// met.
SET(SetPathEndAction) { INST; in->SetPathEndAction(Num_TruncI32(RoundedFloat(value))); return true; }
SET(SetTimelineIndex) { INST; in->SetTimelineIndex(Num_TruncI32(RoundedFloat(value))); return true; }
// Writes the field directly through PathState(). If that gives no state the value is dropped, yet
// the write still counts as handled.
SET(SetTimelinePosition) {
    INST;
    if (PathTimelineState* p = in->PathState()) p->timelinePosition = static_cast<float>(AsReal(value));
    return true;
}
SET(SetTimelineSpeed) {
    INST;
    if (PathTimelineState* p = in->PathState()) p->timelineSpeed = static_cast<float>(AsReal(value));
    return true;
}

// ---- engine globals read through instances ----------------------------------------------------
GET(GetAsyncLoad) { (void)self; (void)index; return Put(out, g_EventContext.asyncLoad); }
// These engine values do not depend on an instance, so self is not checked and the read succeeds
// whatever object the script runs on.
GET(GetEventData) { (void)self; (void)index; return Put(out, g_EventContext.eventData); }
GET(GetDisplayAA) { (void)self; (void)index; return Put(out, g_WorldSettings.multisampleMask); }
GET(GetDeltaTime) { (void)self; (void)index; return Put(out, static_cast<double>(g_EventContext.deltaTime)); }
GET(GetWebGLEnabled) { (void)self; (void)index; return Put(out, 1); }

// ---- physics ------------------------------------------------------------------------------------
// The 28 phy_* variables forward to the physics hook table with their id; an instance without a
// body reads undefined, and a setter reports as the engine does for an object without physics.
const char* ObjectNameOf(CInstance* in) { return in->object ? ObjectType_Name(in->object) : "<undefined>"; }

// The getter signature has no room for a variable id, so the id is a template argument and every
// instantiation is a separate function for the table. The index is handed on to the hook
// unchanged.
template <int V>
GET(GetPhy) {
    CInstance* in = Inst(self);
    if (!in) return false;
    if (!in->physicsBody || !g_PhysicsHooks.get) return PutUndefined(out);
    return g_PhysicsHooks.get(in, V, index, out);
}
// Shared end of the physics setters. Where a getter quietly reads undefined, a write without a
// body or a hook raises a runtime error naming the object and returns false.
bool SetPhysicsBody(CInstance* in, int variable, RValue* value) {
    if (!in->physicsBody || !g_PhysicsHooks.set) {
        Code_RuntimeError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                          ObjectNameOf(in));
        return false;
    }
    return g_PhysicsHooks.set(in, variable, value);
}
// For variables that go straight to the body test, with no look at the room.
template <int V>
SET(SetPhy) {
    INST;
    return SetPhysicsBody(in, V, value);
}
// The setters that convert units test the room's world before the body.
template <int V>
SET(SetPhyScaled) {
    INST;
    // With no room running the write is ignored and counts as handled; no error is raised.
    if (!g_RunRoom) return true;
    // Tested before the body so that a room without a physics world gets its own message, even
    // when the instance has no body either.
    if (!Room_HasPhysicsWorld(g_RunRoom)) {
        Code_RuntimeError("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    return SetPhysicsBody(in, V, value);
}
// Serves the contact variables, which are read by index. A negative index is an error, but only
// while a room is running; the upper end is left to the hook. `name` is used only for the message.
template <int V>
bool CollisionGetter(const char* name, TWObjectBase* self, int index, RValue* out) {
    CInstance* in = Inst(self);
    if (!in) return false;
    if (g_RunRoom && index < 0) {
        Code_RuntimeError("Invalid index passed to %s %d", name, index);
        return false;
    }
    if (!in->physicsBody || !g_PhysicsHooks.get) return PutUndefined(out);
    return g_PhysicsHooks.get(in, V, index, out);
}
// Thin wrappers that bind the script name to the id, because the table needs functions with the
// plain getter signature.
GET(GetPhyCollisionX) { return CollisionGetter<PHY_COLLISION_X>("phy_collision_x", self, index, out); }
GET(GetPhyCollisionY) { return CollisionGetter<PHY_COLLISION_Y>("phy_collision_y", self, index, out); }
GET(GetPhyNormalX) { return CollisionGetter<PHY_COL_NORMAL_X>("phy_col_normal_x", self, index, out); }
GET(GetPhyNormalY) { return CollisionGetter<PHY_COL_NORMAL_Y>("phy_col_normal_y", self, index, out); }

#undef INST
#undef GET
#undef SET

// One row of the table. A null setter stands for a variable with no write function, such as id or
// the box edges.
struct Entry {
    const char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
};

// The per-instance group in registration order: the order fixes the ids.
const Entry kInstanceVariables[] = {
    {"x", GetX, SetX},
    {"y", GetY, SetY},
    {"xprevious", GetXPrevious, SetXPrevious},
    {"yprevious", GetYPrevious, SetYPrevious},
    {"xstart", GetXStart, SetXStart},
    {"ystart", GetYStart, SetYStart},
    {"hspeed", GetHSpeed, SetHSpeed},
    {"vspeed", GetVSpeed, SetVSpeed},
    {"direction", GetDirection, SetDirection},
    {"speed", GetSpeed, SetSpeed},
    {"friction", GetFriction, SetFriction},
    {"gravity", GetGravity, SetGravity},
    {"gravity_direction", GetGravityDirection, SetGravityDirection},
    {"in_collision_tree", GetInCollisionTree, nullptr},
    {"object_index", GetObjectIndex, nullptr},
    {"id", GetId, nullptr},
    {"alarm", GetAlarm, SetAlarm},
    {"solid", GetSolid, SetSolid},
    {"visible", GetVisible, SetVisible},
    {"persistent", GetPersistent, SetPersistent},
    {"depth", GetDepth, SetDepth},
    {"bbox_left", GetBBoxLeft, nullptr},
    {"bbox_right", GetBBoxRight, nullptr},
    {"bbox_top", GetBBoxTop, nullptr},
    {"bbox_bottom", GetBBoxBottom, nullptr},
    {"sprite_index", GetSpriteIndex, SetSpriteIndex},
    {"image_index", GetImageIndex, SetImageIndex},
    {"image_single", GetImageSingle, SetImageSingle},
    {"image_number", GetImageNumber, nullptr},
    {"sprite_width", GetSpriteWidth, nullptr},
    {"sprite_height", GetSpriteHeight, nullptr},
    {"sprite_xoffset", GetSpriteXOffset, nullptr},
    {"sprite_yoffset", GetSpriteYOffset, nullptr},
    {"image_xscale", GetImageXScale, SetImageXScale},
    {"image_yscale", GetImageYScale, SetImageYScale},
    {"image_angle", GetImageAngle, SetImageAngle},
    {"image_alpha", GetImageAlpha, SetImageAlpha},
    {"image_blend", GetImageBlend, SetImageBlend},
    {"image_speed", GetImageSpeed, SetImageSpeed},
    {"mask_index", GetMaskIndex, SetMaskIndex},
    {"path_index", GetPathIndex, nullptr},
    {"path_position", GetPathPosition, SetPathPosition},
    {"path_positionprevious", GetPathPositionPrevious, SetPathPositionPrevious},
    {"path_speed", GetPathSpeed, SetPathSpeed},
    {"path_scale", GetPathScale, SetPathScale},
    {"path_orientation", GetPathOrientation, SetPathOrientation},
    {"path_endaction", GetPathEndAction, SetPathEndAction},
    {"timeline_index", GetTimelineIndex, SetTimelineIndex},
    {"timeline_position", GetTimelinePosition, SetTimelinePosition},
    {"timeline_speed", GetTimelineSpeed, SetTimelineSpeed},
    {"timeline_running", GetTimelineRunning, SetTimelineRunning},
    {"timeline_loop", GetTimelineLoop, SetTimelineLoop},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
    {"phy_rotation", GetPhy<PHY_ROTATION>, SetPhy<PHY_ROTATION>},
    {"phy_position_x", GetPhy<PHY_POSITION_X>, SetPhyScaled<PHY_POSITION_X>},
    {"phy_position_y", GetPhy<PHY_POSITION_Y>, SetPhyScaled<PHY_POSITION_Y>},
    {"phy_angular_velocity", GetPhy<PHY_ANGULAR_VELOCITY>, SetPhy<PHY_ANGULAR_VELOCITY>},
    {"phy_linear_velocity_x", GetPhy<PHY_LINEAR_VELOCITY_X>, SetPhyScaled<PHY_LINEAR_VELOCITY_X>},
    {"phy_linear_velocity_y", GetPhy<PHY_LINEAR_VELOCITY_Y>, SetPhyScaled<PHY_LINEAR_VELOCITY_Y>},
    {"phy_speed_x", GetPhy<PHY_SPEED_X>, SetPhyScaled<PHY_SPEED_X>},
    {"phy_speed_y", GetPhy<PHY_SPEED_Y>, SetPhyScaled<PHY_SPEED_Y>},
    {"phy_angular_damping", GetPhy<PHY_ANGULAR_DAMPING>, SetPhy<PHY_ANGULAR_DAMPING>},
    {"phy_linear_damping", GetPhy<PHY_LINEAR_DAMPING>, SetPhy<PHY_LINEAR_DAMPING>},
    {"phy_bullet", GetPhy<PHY_BULLET>, SetPhy<PHY_BULLET>},
    {"phy_fixed_rotation", GetPhy<PHY_FIXED_ROTATION>, SetPhy<PHY_FIXED_ROTATION>},
    {"phy_active", GetPhy<PHY_ACTIVE>, SetPhy<PHY_ACTIVE>},
    {"phy_mass", GetPhy<PHY_MASS>, nullptr},
    {"phy_inertia", GetPhy<PHY_INERTIA>, nullptr},
    {"phy_com_x", GetPhy<PHY_COM_X>, nullptr},
    {"phy_com_y", GetPhy<PHY_COM_Y>, nullptr},
    {"phy_speed", GetPhy<PHY_SPEED>, nullptr},
    {"phy_dynamic", GetPhy<PHY_DYNAMIC>, nullptr},
    {"phy_kinematic", GetPhy<PHY_KINEMATIC>, nullptr},
    {"phy_sleeping", GetPhy<PHY_SLEEPING>, nullptr},
    {"phy_position_xprevious", GetPhy<PHY_POSITION_XPREVIOUS>, nullptr},
    {"phy_position_yprevious", GetPhy<PHY_POSITION_YPREVIOUS>, nullptr},
    {"phy_collision_points", GetPhy<PHY_COLLISION_POINTS>, nullptr},
    {"phy_collision_x", GetPhyCollisionX, nullptr},
    {"phy_collision_y", GetPhyCollisionY, nullptr},
    {"phy_col_normal_x", GetPhyNormalX, nullptr},
    {"phy_col_normal_y", GetPhyNormalY, nullptr},
    {"display_aa", GetDisplayAA, nullptr},
    {"delta_time", GetDeltaTime, nullptr},
    {"webgl_enabled", GetWebGLEnabled, nullptr},
    {"layer", GetLayer, SetLayer},
    {"in_sequence", GetInSequence, nullptr},
    {"sequence_instance", GetSequenceInstance, nullptr},
};
// Stops the build when a row is added or dropped without changing INSTANCE_BUILTIN_COUNT. It
// cannot notice two rows that swap places, which would exchange their ids.
static_assert(sizeof(kInstanceVariables) / sizeof(kInstanceVariables[0]) == INSTANCE_BUILTIN_COUNT,
              "the per-instance group has 88 variables");

}  // namespace

// Walks the table from top to bottom; sorting or filtering here would renumber the variables.
void Variable_RegisterInstanceBuiltIns() {
    for (const Entry& e : kInstanceVariables) Variable_AddBuiltIn(e.name, e.getter, e.setter, 0);
}

// The order matters: the registry is initialised first, then the instance group is added, then the
// global one. As ids follow registration, exchanging the two groups would change the ids of both.
void Variable_InitAllBuiltIns() {
    Variable_InitBuiltIns();
    Variable_RegisterInstanceBuiltIns();
    Variable_RegisterGlobalBuiltIns();
}
