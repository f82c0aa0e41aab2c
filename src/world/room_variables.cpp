/*
 * Lets scripts read and write the running room's own fields by variable name. Each accessor looks
 * at g_RunRoom afresh on every call, so a change of room takes effect at once and nothing is
 * cached here. Background and view accessors first turn the script's index into a slot through
 * Background or View; macros stamp out the near-identical pairs. Values pass through the engine's
 * conversion helpers in both directions. The table at the end ties names to accessors, and
 * RoomVariables_Provide passes it row by row to the script engine.
 */
#include "world/room_variables.h"

#include <cmath>
#include <cstdint>

#include "assets/background.h"
#include "script/builtin_variables.h"
#include "script/global_variables.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "script/world_services.h"
#include "world/room.h"
#include "world/room_list.h"

namespace {

double AsReal(RValue* v) { return Variable_AsReal(v); }
int32_t RoundedInt(RValue* v) { return Variable_RoundedInt(v); }
bool FlagValue(RValue* v) { return Variable_FlagValue(v); }
// Numbers leave as double, which holds every 32-bit integer exactly, signed or unsigned. The
// result of the engine's helper becomes the getter's own return value.
bool Put(RValue* out, double d) { return Variable_PutReal(out, d); }
bool PutString(RValue* out, const char* text) { return Variable_PutString(out, text); }

// GET and SET spell out the one signature that the function pointers in Row need. The accessor
// bodies rely on the parameter names given here: self, index, out and value.
#define GET(name) bool name(TWObjectBase* self, int index, RValue* out)
#define SET(name) bool name(TWObjectBase* self, int index, RValue* value)
// For variables that are not arrays: an index given by the script is dropped, so any index reaches
// the same field.
#define UNUSED (void)self, (void)index

// ---- the room ----------------------------------------------------------------------------------------
GET(GetRoomFirst) { UNUSED; return Put(out, Room_First()); }
GET(GetRoomLast) { UNUSED; return Put(out, Room_Last()); }

// With no running room, the size reads as -1 and a write is dropped but still returns true, so the
// script sees no failure. Most accessors below follow this pattern.
GET(GetRoomWidth) { UNUSED; return Put(out, g_RunRoom ? g_RunRoom->width : -1); }
SET(SetRoomWidth) { UNUSED; if (g_RunRoom) g_RunRoom->width = RoundedInt(value); return true; }
GET(GetRoomHeight) { UNUSED; return Put(out, g_RunRoom ? g_RunRoom->height : -1); }
SET(SetRoomHeight) { UNUSED; if (g_RunRoom) g_RunRoom->height = RoundedInt(value); return true; }
GET(GetRoomPersistent) { UNUSED; return Put(out, g_RunRoom ? g_RunRoom->persistent : -1); }
SET(SetRoomPersistent) { UNUSED; if (g_RunRoom) g_RunRoom->persistent = FlagValue(value) ? 1 : 0; return true; }
// A missing room and a null caption both read as empty text, so no null pointer is passed on as a
// string.
GET(GetRoomCaption) { UNUSED; return PutString(out, g_RunRoom && g_RunRoom->caption ? g_RunRoom->caption : ""); }
SET(SetRoomCaption) {
    UNUSED;
    if (!g_RunRoom) return true;
    // A value that is not a string is not turned into text; SetCaption receives null for it.
    g_RunRoom->SetCaption(RValue_Kind(value) == VALUE_STRING ? RValue_StringText(value) : nullptr);
    return true;
}
// Games with layers run at the game speed of the frame clock; older games at their room's speed.
GET(GetRoomSpeed) {
    UNUSED;
    // Without the hook, the room's own speed is the fallback even in layers mode. With no room
    // either, the answer is 0, not -1.
    if (g_LayersMode && g_WorldHooks.getFPS) return Put(out, g_WorldHooks.getFPS());
    return Put(out, g_RunRoom ? g_RunRoom->speed : 0);
}
SET(SetRoomSpeed) {
    UNUSED;
    const double d = AsReal(value);
    // The check comes before the choice of clock, so a bad value raises the error even when no
    // room runs. Under the default rounding mode, halves go to the even number: 0.5 rounds to 0
    // and is refused, while 0.6 rounds to 1 and passes.
    if (std::nearbyint(d) < 1) {
        Code_RuntimeError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // In layers mode the room's speed field stays untouched, and the hook gets the unrounded
    // value, fraction included.
    if (g_LayersMode) {
        if (g_WorldHooks.setFPS) g_WorldHooks.setFPS(d);
    } else if (g_RunRoom) {
        // A rate that rounds to 1 but truncates to 0 would stop the room's clock.
        const double t = std::trunc(d);
        // Examples: 0.6 becomes 1, 30.9 becomes 30, and 3000000000 is held at INT32_MAX because
        // casting it to int32_t would be undefined.
        g_RunRoom->speed = t < 1 ? 1 : t > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(t);
    }
    return true;
}

// ---- backgrounds ------------------------------------------------------------------------------------
CRoomBackground* Background(int index) {
    if (!g_RunRoom) return nullptr;
    // An index outside 0 to 7 falls back to slot 0, so writing index 8 or -1 changes the first
    // background. Null therefore means only that no room runs.
    return &g_RunRoom->backgrounds[index >= 0 && index < 8 ? index : 0];
}
// The value is converted only when a slot was found. Flags are stored as exactly 0 or 1.
#define BG_BYTE(Get, Set, field)                                                  \
    GET(Get) { (void)self; CRoomBackground* b = Background(index); return Put(out, b ? b->field : -1); } \
    SET(Set) { (void)self; if (CRoomBackground* b = Background(index)) b->field = FlagValue(value) ? 1 : 0; return true; }
#define BG_INT(Get, Set, field)                                                   \
    GET(Get) { (void)self; CRoomBackground* b = Background(index); return Put(out, b ? b->field : -1); } \
    SET(Set) { (void)self; if (CRoomBackground* b = Background(index)) b->field = RoundedInt(value); return true; }
// The field is narrowed to float, so 0.1 reads back as roughly 0.100000001.
#define BG_FLOAT(Get, Set, field)                                                 \
    GET(Get) { (void)self; CRoomBackground* b = Background(index); return Put(out, b ? b->field : -1); } \
    SET(Set) { (void)self; if (CRoomBackground* b = Background(index)) b->field = static_cast<float>(AsReal(value)); return true; }
BG_BYTE(GetBgVisible, SetBgVisible, visible)
BG_BYTE(GetBgForeground, SetBgForeground, foreground)
BG_BYTE(GetBgHTiled, SetBgHTiled, htiled)
BG_BYTE(GetBgVTiled, SetBgVTiled, vtiled)
BG_INT(GetBgIndex, SetBgIndex, index)
BG_INT(GetBgBlend, SetBgBlend, blend)
BG_FLOAT(GetBgX, SetBgX, x)
BG_FLOAT(GetBgY, SetBgY, y)
BG_FLOAT(GetBgXScale, SetBgXScale, xscale)
BG_FLOAT(GetBgYScale, SetBgYScale, yscale)
BG_FLOAT(GetBgHSpeed, SetBgHSpeed, hspeed)
BG_FLOAT(GetBgVSpeed, SetBgVSpeed, vspeed)
BG_FLOAT(GetBgAlpha, SetBgAlpha, alpha)
#undef BG_BYTE
#undef BG_INT
#undef BG_FLOAT
GET(GetBgWidth) {
    (void)self;
    CRoomBackground* b = Background(index);
    // The size comes from the asset the slot's index names, not from the slot, so scale plays no
    // part. No room and no asset both give 0.
    const CBackground* a = b ? Background_Get(b->index) : nullptr;
    return Put(out, a ? a->width : 0);
}
GET(GetBgHeight) {
    (void)self;
    CRoomBackground* b = Background(index);
    const CBackground* a = b ? Background_Get(b->index) : nullptr;
    return Put(out, a ? a->height : 0);
}
// The cast to unsigned keeps a colour with its top bit set from reading as negative: a stored -1
// reads as 4294967295, which leaves -1 to mean no room.
GET(GetBgColour) { UNUSED; return Put(out, g_RunRoom ? static_cast<double>(static_cast<uint32_t>(g_RunRoom->backgroundColour)) : -1); }
SET(SetBgColour) { UNUSED; if (g_RunRoom) g_RunRoom->backgroundColour = RoundedInt(value); return true; }
GET(GetBgShowColour) { UNUSED; return Put(out, g_RunRoom ? (g_RunRoom->showColour ? 1 : 0) : -1); }
SET(SetBgShowColour) { UNUSED; if (g_RunRoom) g_RunRoom->showColour = FlagValue(value) ? 1 : 0; return true; }

// ---- views -------------------------------------------------------------------------------------------
CRoomView* View(int index) {
    if (!g_RunRoom) return nullptr;
    // Same fallback as for backgrounds: an index outside 0 to 7 means view 0.
    return &g_RunRoom->views[index >= 0 && index < 8 ? index : 0];
}
void InvalidateCull() {
    if (g_WorldHooks.invalidateCullBounds) g_WorldHooks.invalidateCullBounds();
}
// The store argument is pasted into the setter as text, so it can name the setter's value
// parameter, and it is evaluated only when a view exists. With cull set, the bounds are
// invalidated after the field is written, and also when there was no room to write to.
#define VIEW_VAR(Get, Set, field, store, cull)                                      \
    GET(Get) { (void)self; CRoomView* v = View(index); return Put(out, v ? v->field : -1); } \
    SET(Set) {                                                                      \
        (void)self;                                                                 \
        if (CRoomView* v = View(index)) v->field = store;                           \
        if (cull) InvalidateCull();                                                 \
        return true;                                                                \
    }
// The last argument is true for the view's rectangle, angle and port; a write to any other field
// here leaves the cull bounds alone.
VIEW_VAR(GetViewVisible, SetViewVisible, visible, static_cast<uint8_t>(FlagValue(value) ? 1 : 0), false)
VIEW_VAR(GetViewXView, SetViewXView, xview, static_cast<float>(AsReal(value)), true)
VIEW_VAR(GetViewYView, SetViewYView, yview, static_cast<float>(AsReal(value)), true)
VIEW_VAR(GetViewWView, SetViewWView, wview, static_cast<float>(AsReal(value)), true)
VIEW_VAR(GetViewHView, SetViewHView, hview, static_cast<float>(AsReal(value)), true)
VIEW_VAR(GetViewAngle, SetViewAngle, angle, static_cast<float>(AsReal(value)), true)
VIEW_VAR(GetViewXPort, SetViewXPort, xport, RoundedInt(value), true)
VIEW_VAR(GetViewYPort, SetViewYPort, yport, RoundedInt(value), true)
VIEW_VAR(GetViewWPort, SetViewWPort, wport, RoundedInt(value), true)
VIEW_VAR(GetViewHPort, SetViewHPort, hport, RoundedInt(value), true)
VIEW_VAR(GetViewHBorder, SetViewHBorder, hborder, RoundedInt(value), false)
VIEW_VAR(GetViewVBorder, SetViewVBorder, vborder, RoundedInt(value), false)
VIEW_VAR(GetViewHSpeed, SetViewHSpeed, hspeed, RoundedInt(value), false)
VIEW_VAR(GetViewVSpeed, SetViewVSpeed, vspeed, RoundedInt(value), false)
VIEW_VAR(GetViewObject, SetViewObject, object, RoundedInt(value), false)
VIEW_VAR(GetViewSurfaceId, SetViewSurfaceId, surfaceId, RoundedInt(value), false)
#undef VIEW_VAR
GET(GetViewCamera) { (void)self; CRoomView* v = View(index); return Put(out, v ? v->camera : 0); }
// Written by hand because the getter answers 0, not -1, without a room. Setting a camera does not
// invalidate the cull bounds.
SET(SetViewCamera) { (void)self; if (CRoomView* v = View(index)) v->camera = RoundedInt(value); return true; }
GET(GetViewEnabled) { UNUSED; return Put(out, g_RunRoom ? (g_RunRoom->viewsEnabled ? 1 : 0) : -1); }
SET(SetViewEnabled) { UNUSED; if (g_RunRoom) g_RunRoom->viewsEnabled = FlagValue(value) ? 1 : 0; return true; }

#undef GET
#undef SET
#undef UNUSED

// A null setter marks a variable for which no write accessor is offered.
struct Row {
    const char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
};

// Both spellings of colour share the same accessors, so a write through one is seen through the
// other. The rows hold only literals and function addresses, so the table is constant-initialised
// and ready even if a static initialiser elsewhere calls RoomVariables_Provide.
const Row kRoomVariables[] = {
    {"room_first", GetRoomFirst, nullptr},
    {"room_last", GetRoomLast, nullptr},
    {"room_width", GetRoomWidth, SetRoomWidth},
    {"room_height", GetRoomHeight, SetRoomHeight},
    {"room_caption", GetRoomCaption, SetRoomCaption},
    {"room_speed", GetRoomSpeed, SetRoomSpeed},
    {"room_persistent", GetRoomPersistent, SetRoomPersistent},
    {"background_color", GetBgColour, SetBgColour},
    {"background_showcolor", GetBgShowColour, SetBgShowColour},
    {"background_colour", GetBgColour, SetBgColour},
    {"background_showcolour", GetBgShowColour, SetBgShowColour},
    {"background_visible", GetBgVisible, SetBgVisible},
    {"background_foreground", GetBgForeground, SetBgForeground},
    {"background_index", GetBgIndex, SetBgIndex},
    {"background_x", GetBgX, SetBgX},
    {"background_y", GetBgY, SetBgY},
    {"background_width", GetBgWidth, nullptr},
    {"background_height", GetBgHeight, nullptr},
    {"background_htiled", GetBgHTiled, SetBgHTiled},
    {"background_vtiled", GetBgVTiled, SetBgVTiled},
    {"background_xscale", GetBgXScale, SetBgXScale},
    {"background_yscale", GetBgYScale, SetBgYScale},
    {"background_hspeed", GetBgHSpeed, SetBgHSpeed},
    {"background_vspeed", GetBgVSpeed, SetBgVSpeed},
    {"background_blend", GetBgBlend, SetBgBlend},
    {"background_alpha", GetBgAlpha, SetBgAlpha},
    {"view_enabled", GetViewEnabled, SetViewEnabled},
    {"view_visible", GetViewVisible, SetViewVisible},
    {"view_xview", GetViewXView, SetViewXView},
    {"view_yview", GetViewYView, SetViewYView},
    {"view_wview", GetViewWView, SetViewWView},
    {"view_hview", GetViewHView, SetViewHView},
    {"view_xport", GetViewXPort, SetViewXPort},
    {"view_yport", GetViewYPort, SetViewYPort},
    {"view_wport", GetViewWPort, SetViewWPort},
    {"view_hport", GetViewHPort, SetViewHPort},
    {"view_angle", GetViewAngle, SetViewAngle},
    {"view_hborder", GetViewHBorder, SetViewHBorder},
    {"view_vborder", GetViewVBorder, SetViewVBorder},
    {"view_hspeed", GetViewHSpeed, SetViewHSpeed},
    {"view_vspeed", GetViewVSpeed, SetViewVSpeed},
    {"view_object", GetViewObject, SetViewObject},
    {"view_surface_id", GetViewSurfaceId, SetViewSurfaceId},
    {"view_camera", GetViewCamera, SetViewCamera},
};

}  // namespace

void RoomVariables_Provide() {
    for (const Row& r : kRoomVariables) Variable_ProvideGlobalBuiltIn(r.name, r.getter, r.setter);
}
