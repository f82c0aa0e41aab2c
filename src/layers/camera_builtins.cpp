/*
 * Script-callable functions over g_CameraManager and the running room's view variables, plus the
 * table that registers them. A camera call checks its argument count, turns its first argument
 * into a camera by id, and reads or writes that camera's fields, matrices or script slots. Changes
 * to the view rectangle or angle only set the dirty flag, and the matrix functions rebuild before
 * they read or store. The view calls touch no camera directly but go through the built-in
 * variables' own accessors. Since reading an argument can run game code that destroys a camera,
 * values are read first and the CCamera pointer is looked up last.
 */
#include "layers/camera_builtins.h"

#include <cstring>

#include "layers/camera.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

namespace {

// One signature for every callback, so that each can stand in the BuiltinEntry table at the end.
// The bodies cast unused parameters to void.
#define CAMERA_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// The common opening of the camera_* built-ins: result -1, the exact argument count (else the
// message and nothing more).
bool Counted(RValue& result, int argc, int expected, const char* name) {
    // Set before the count test, so a script gets -1 from every early return. Functions that store
    // nothing else in result, such as the setters, return -1 on success too.
    Builtin_SetReal(result, -1.0);
    if (argc == expected) return true;
    Code_RuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// Then the camera named by the first argument (null: nothing more, silently).
CCamera* Open(RValue& result, int argc, RValue* args, int expected, const char* name) {
    // The lookup runs only after the count matched, so args[0] is never read from a call without
    // arguments. The argument is converted before GetCamera runs, which makes the returned pointer
    // fresh; it stays usable only until something runs game code again.
    return Counted(result, argc, expected, name) ? g_CameraManager.GetCamera(TWGI32(args, 0)) : nullptr;
}

// ---- making, destroying and selecting -------------------------------------------------------------

CAMERA_BUILTIN(F_CameraCreate) {
    (void)self, (void)other, (void)args;
    // The count is tested by hand here because this function has its own message text instead of
    // the one in Counted.
    Builtin_SetReal(result, -1.0);
    if (argc != 0) {
        Code_RuntimeError("camera_create() - doesn't take any arguments");
        return;
    }
    // The script's handle is the camera's id, which is also its slot in the manager.
    Builtin_SetReal(result, g_CameraManager.CreateCamera()->id);
}

// Takes 4 to 10 arguments: the rectangle, then angle, target, speeds and borders, each optional
// from the right. A call with 6 arguments sets angle and target and leaves speed at -1 and border
// at 0. Fewer than 4 raises the error before any camera exists.
CAMERA_BUILTIN(F_CameraCreateView) {
    (void)self, (void)other;
    Builtin_SetReal(result, -1.0);
    if (argc < 4) {
        Code_RuntimeError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    // Every argument is read before the camera is made: a reader may run the game's code,
    // which could destroy the new camera by its number.
    const float x = TWGF(args, 0), y = TWGF(args, 1), width = TWGF(args, 2), height = TWGF(args, 3);
    // Each optional argument is tested against its own index, so nothing past argc is read.
    // Separate statements and declarators also keep the conversions in the order the script wrote
    // the arguments.
    const float angle = argc > 4 ? TWGF(args, 4) : 0.0f;
    // -1 is the same value a new CCamera holds in target.
    const int target = argc > 5 ? TWGI32(args, 5) : -1;
    // A negative speed means no limit on that axis when the camera follows its target, so leaving
    // out the speeds gives unlimited movement; 0 would not mean the same.
    const float speedX = argc > 6 ? TWGF(args, 6) : -1.0f, speedY = argc > 7 ? TWGF(args, 7) : -1.0f;
    const float borderX = argc > 8 ? TWGF(args, 8) : 0.0f, borderY = argc > 9 ? TWGF(args, 9) : 0.0f;
    // From here to the end no argument is converted, so no game code can run while c is held.
    CCamera* c = g_CameraManager.CreateCamera();
    Builtin_SetReal(result, c->id);
    c->x = x;
    c->y = y;
    c->width = width;
    c->height = height;
    c->angle = angle;
    c->target = target;
    c->speedX = speedX;
    c->speedY = speedY;
    c->borderX = borderX;
    c->borderY = borderY;
    // Must come after the rectangle and angle are stored, since the matrices are built from them.
    // Rebuilding at once leaves the new camera ready without waiting for a dirty flag.
    c->RebuildMatrices();
}

CAMERA_BUILTIN(F_CameraDestroy) {
    (void)self, (void)other;
    // c must not be used after this call. The script gets -1 whether or not a camera was
    // destroyed.
    if (CCamera* c = Open(result, argc, args, 1, "camera_destroy")) g_CameraManager.DestroyCamera(c->id);
}

CAMERA_BUILTIN(F_CameraApply) {
    (void)self, (void)other;
    if (CCamera* c = Open(result, argc, args, 1, "camera_apply")) c->Apply();
}

CAMERA_BUILTIN(F_CameraGetActive) {
    (void)self, (void)other, (void)argc, (void)args;
    CCamera* c = g_CameraManager.GetActiveCamera();
    // No active camera is a normal state and is reported as -1.
    Builtin_SetReal(result, c ? c->id : -1);
}

CAMERA_BUILTIN(F_CameraGetDefault) {
    (void)self, (void)other, (void)argc, (void)args;
    // g_DefaultCameraId is a plain number and can outlive its camera, so it is checked against the
    // manager on each call and reported as -1 when no camera is stored under it.
    Builtin_SetReal(result, g_CameraManager.GetCamera(g_DefaultCameraId) ? g_DefaultCameraId : -1);
}

CAMERA_BUILTIN(F_CameraSetDefault) {
    (void)self, (void)other, (void)result;
    // There is no count check here, so the argument goes through Builtin_Arg, which is given argc,
    // instead of being indexed directly.
    const int id = TWGI32(Builtin_Arg(args, argc, 0), 0);
    // An id without a camera leaves the previous default in place, with no error.
    if (g_CameraManager.GetCamera(id)) g_DefaultCameraId = id;
}

// ---- matrices ------------------------------------------------------------------------------------

void SetMatrix(RValue& result, int argc, RValue* args, const char* name, bool projection) {
    // Shared body of the two matrix setters. The order is: count, camera, array shape, elements
    // into a local copy, camera again, then the store. Nothing in the camera changes until all 16
    // numbers have been read, so a failure halfway leaves its matrices as they were.
    Builtin_SetReal(result, -1.0);
    if (argc != 2) {
        Code_RuntimeError("%s() - wrong number of arguments", name);
        return;
    }
    // Held by id: the elements read below may run code that destroys the camera.
    const int id = TWGI32(args, 0);
    // An unknown camera ends the call silently, even when the array argument is bad as well.
    if (!g_CameraManager.GetCamera(id)) return;
    RValue* a = &args[1];
    // The kind is tested first because pArray means something only in an array value.
    if (RValue_Kind(a) != VALUE_ARRAY || !a->pArray) {
        Code_RuntimeError("%s() - array invalid (has it been created properly?)", name);
        return;
    }
    // Exactly 16 entries are accepted; a longer array is refused, not cut short.
    if (a->pArray->length != 16) {
        Code_RuntimeError("%s() - must be 16 entries in array", name);
        return;
    }
    float m[16];
    {
        // The elements are read as arguments are, within the array's 16 entries.
        BuiltinCallScope elements(CurrentFunctionName, 16);
        // Entry k goes to m[k] unchanged, so the script's array uses the same row-major order as
        // the camera: entry 4 is the start of the second row.
        for (int k = 0; k < 16; ++k) {
            // An element's toString may have resized the array (and moved its block).
            if (a->pArray->length != 16) {
                Code_RuntimeError("%s() - must be 16 entries in array", name);
                return;
            }
            // The elements pointer is fetched again on each pass, because the block may have moved
            // during the previous conversion. Keeping it in a local outside the loop would leave
            // it dangling.
            m[k] = TWGF(a->pArray->elements, k);
        }
    }
    // Or destroyed the camera.
    CCamera* c = g_CameraManager.GetCamera(id);
    if (!c) return;
    // A pending rebuild is done before the store. Left pending, the next reader that sees the flag
    // would rebuild from the rectangle and overwrite the matrix given here; it also brings the
    // matrix not being set up to date with the latest position, size and angle.
    if (c->IsViewDirty()) c->RebuildMatrices();
    if (projection)
        c->SetProjMat(m);
    else
        c->SetViewMat(m);
}

CAMERA_BUILTIN(F_CameraSetViewMat) {
    (void)self, (void)other;
    SetMatrix(result, argc, args, "camera_set_view_mat", false);
}

CAMERA_BUILTIN(F_CameraSetProjMat) {
    (void)self, (void)other;
    SetMatrix(result, argc, args, "camera_set_proj_mat", true);
}

// Shared body of the two matrix getters. The only argument is converted before the camera is
// found, so c can be held here without the second lookup SetMatrix needs.
void GetMatrix(RValue& result, int argc, RValue* args, const char* name, bool projection) {
    CCamera* c = Open(result, argc, args, 1, name);
    if (!c) return;
    // The rectangle and angle setters only mark the camera, so without this a script that moves a
    // camera and then asks for its matrix would get the old one.
    if (c->IsViewDirty()) c->RebuildMatrices();
    float m[16];
    if (projection) {
        // The projection the renderer receives: y flipped.
        c->GetProjMat(m);
        // Negates entries 1, 5, 9 and 13, the column that produces y in a row-major matrix with
        // row vectors; an entry 5 of 0.5 comes out as -0.5. m is a copy, so the camera's own
        // projection is not changed.
        for (int r = 0; r < 4; ++r) m[4 * r + 1] = -m[4 * r + 1];
    } else {
        c->GetViewMat(m);
    }
    // The new array replaces the -1 that Open put in result. If it cannot be made or sized, the
    // function stops before touching its elements.
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(16)) return;
    for (int k = 0; k < 16; ++k) RValue_SetReal(&array->elements[k], m[k]);
}

CAMERA_BUILTIN(F_CameraGetViewMat) {
    (void)self, (void)other;
    GetMatrix(result, argc, args, "camera_get_view_mat", false);
}

CAMERA_BUILTIN(F_CameraGetProjMat) {
    (void)self, (void)other;
    GetMatrix(result, argc, args, "camera_get_proj_mat", true);
}

// ---- scripts -------------------------------------------------------------------------------------

#define SCRIPT_SETTER(fn, name, setter)                                              \
    CAMERA_BUILTIN(fn) {                                                             \
        (void)self, (void)other;                                                     \
        if (CCamera* c = Open(result, argc, args, 2, name)) c->setter(&args[1]);     \
    }
// These pass the raw value on without converting it, so nothing runs between finding the camera
// and storing the script, and the lookup can come first. The camera's setter does the validity
// check.
SCRIPT_SETTER(F_CameraSetUpdateScript, "camera_set_update_script", SetUpdateScript)
SCRIPT_SETTER(F_CameraSetBeginScript, "camera_set_begin_script", SetBeginScript)
SCRIPT_SETTER(F_CameraSetEndScript, "camera_set_end_script", SetEndScript)
#undef SCRIPT_SETTER

#define SCRIPT_GETTER(fn, name, getter)                                              \
    CAMERA_BUILTIN(fn) {                                                             \
        (void)self, (void)other;                                                     \
        if (CCamera* c = Open(result, argc, args, 1, name)) Builtin_SetCopy(result, c->getter()); \
    }
SCRIPT_GETTER(F_CameraGetUpdateScript, "camera_get_update_script", GetUpdateScript)
SCRIPT_GETTER(F_CameraGetBeginScript, "camera_get_begin_script", GetBeginScript)
SCRIPT_GETTER(F_CameraGetEndScript, "camera_get_end_script", GetEndScript)
#undef SCRIPT_GETTER

// ---- the view rectangle --------------------------------------------------------------------------

// The setters read their values first and find the camera after: a value's reader may run the
// game's code, which may destroy it.
#define PAIR_SETTER(fn, name, a, b, dirties)                                         \
    CAMERA_BUILTIN(fn) {                                                             \
        (void)self, (void)other;                                                     \
        if (!Counted(result, argc, 3, name)) return;                                 \
        const int id = TWGI32(args, 0);                                              \
        const float first = TWGF(args, 1), second = TWGF(args, 2);                   \
        CCamera* c = g_CameraManager.GetCamera(id);                                  \
        if (!c) return;                                                              \
        c->a = first;                                                                \
        c->b = second;                                                               \
        if (dirties) c->MarkViewDirty();                                             \
    }
PAIR_SETTER(F_CameraSetViewPos, "camera_set_view_pos", x, y, true)
PAIR_SETTER(F_CameraSetViewSize, "camera_set_view_size", width, height, true)
PAIR_SETTER(F_CameraSetViewSpeed, "camera_set_view_speed", speedX, speedY, false)
PAIR_SETTER(F_CameraSetViewBorder, "camera_set_view_border", borderX, borderY, false)
#undef PAIR_SETTER

CAMERA_BUILTIN(F_CameraSetViewAngle) {
    (void)self, (void)other;
    // Counted is used instead of Open, because Open would find the camera before the angle is
    // read.
    if (!Counted(result, argc, 2, "camera_set_view_angle")) return;
    const int id = TWGI32(args, 0);
    const float angle = TWGF(args, 1);
    if (CCamera* c = g_CameraManager.GetCamera(id)) {
        c->angle = angle;
        // The angle goes into the matrices, as position and size do, so they must be rebuilt
        // before their next use.
        c->MarkViewDirty();
    }
}

CAMERA_BUILTIN(F_CameraSetViewTarget) {
    (void)self, (void)other;
    if (!Counted(result, argc, 2, "camera_set_view_target")) return;
    const int id = TWGI32(args, 0);
    const int target = TWGI32(args, 1);
    // No dirty mark: target, like speed and border, affects only how the camera moves when it
    // follows, not the matrices for its present position.
    if (CCamera* c = g_CameraManager.GetCamera(id)) c->target = target;
}

// expr is written in terms of c, the name the macro itself declares, so the uses below work only
// while that name stays the same.
#define FIELD_GETTER(fn, name, expr)                                                 \
    CAMERA_BUILTIN(fn) {                                                             \
        (void)self, (void)other;                                                     \
        if (CCamera* c = Open(result, argc, args, 1, name)) Builtin_SetReal(result, expr); \
    }
// The fields are returned as stored, without a rebuild even when the camera is dirty. The dirty
// flag concerns only the matrices, so a position set a moment ago is already seen here.
FIELD_GETTER(F_CameraGetViewX, "camera_get_view_x", c->x)
FIELD_GETTER(F_CameraGetViewY, "camera_get_view_y", c->y)
FIELD_GETTER(F_CameraGetViewWidth, "camera_get_view_width", c->width)
FIELD_GETTER(F_CameraGetViewHeight, "camera_get_view_height", c->height)
FIELD_GETTER(F_CameraGetViewSpeedX, "camera_get_view_speed_x", c->speedX)
FIELD_GETTER(F_CameraGetViewSpeedY, "camera_get_view_speed_y", c->speedY)
FIELD_GETTER(F_CameraGetViewBorderX, "camera_get_view_border_x", c->borderX)
FIELD_GETTER(F_CameraGetViewBorderY, "camera_get_view_border_y", c->borderY)
FIELD_GETTER(F_CameraGetViewAngle, "camera_get_view_angle", c->angle)
FIELD_GETTER(F_CameraGetViewTarget, "camera_get_view_target", c->target)
#undef FIELD_GETTER

// ---- the running room's views ----------------------------------------------------------------------

// The view variables through their own getters and setters, the calling instance as self.
void ViewGet(RValue& result, CInstance* self, int argc, RValue* args, const char* variable) {
    // Looked up by name on each call. If no such variable exists, result is left untouched.
    const int id = Variable_FindBuiltIn(variable);
    if (id < 0) return;
    RValue out;
    RValue_SetUndefined(&out);
    Variable_GetBuiltIn(Builtin_Object(self), id, TWGI32(Builtin_Arg(args, argc, 0), 0), &out);
    // The getter fills a separate value first, and only then is the old result released and
    // overwritten. Assigning without the release would lose whatever result held.
    RValue_Free(&result);
    result = out;
}

// Unlike the camera setters, this writes nothing to result, so a view setter does not return -1 by
// its own doing.
void ViewSet(CInstance* self, int argc, RValue* args, const char* variable) {
    const int id = Variable_FindBuiltIn(variable);
    if (id < 0) return;
    // In written order: either reader may run the game's code.
    const int view = TWGI32(Builtin_Arg(args, argc, 0), 0);
    RValue value;
    // The value is always converted to a real before it is passed on, so view_visible also
    // receives a number and not the script's original bool.
    RValue_SetReal(&value, TWGR(Builtin_Arg(args, argc, 1), 0));
    // The variable's own setter does the work, so a call has the same effect as assigning the
    // variable in a script.
    Variable_SetBuiltIn(Builtin_Object(self), id, view, &value);
}

// Ties a callback to one variable name. self is passed on because the variable accessors need the
// calling instance.
#define VIEW_GETTER(fn, variable)                                                    \
    CAMERA_BUILTIN(fn) {                                                             \
        (void)other;                                                                 \
        ViewGet(result, self, argc, args, variable);                                       \
    }
#define VIEW_SETTER(fn, variable)                                                    \
    CAMERA_BUILTIN(fn) {                                                             \
        (void)other, (void)result;                                                   \
        ViewSet(self, argc, args, variable);                                               \
    }
// The first argument is the view index: view_get_camera(2) reads view_camera[2], and
// view_set_camera(2, 5) writes 5 to the same element.
VIEW_GETTER(F_ViewGetCamera, "view_camera")
VIEW_GETTER(F_ViewGetVisible, "view_visible")
VIEW_GETTER(F_ViewGetXport, "view_xport")
VIEW_GETTER(F_ViewGetYport, "view_yport")
VIEW_GETTER(F_ViewGetWport, "view_wport")
VIEW_GETTER(F_ViewGetHport, "view_hport")
VIEW_GETTER(F_ViewGetSurfaceId, "view_surface_id")
VIEW_SETTER(F_ViewSetCamera, "view_camera")
VIEW_SETTER(F_ViewSetVisible, "view_visible")
VIEW_SETTER(F_ViewSetXport, "view_xport")
VIEW_SETTER(F_ViewSetYport, "view_yport")
VIEW_SETTER(F_ViewSetWport, "view_wport")
VIEW_SETTER(F_ViewSetHport, "view_hport")
VIEW_SETTER(F_ViewSetSurfaceId, "view_surface_id")
#undef VIEW_GETTER
#undef VIEW_SETTER

const BuiltinEntry kCameraBuiltins[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXport, 1},
    {"view_get_yport", F_ViewGetYport, 1},
    {"view_get_wport", F_ViewGetWport, 1},
    {"view_get_hport", F_ViewGetHport, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXport, 2},
    {"view_set_yport", F_ViewSetYport, 2},
    {"view_set_wport", F_ViewSetWport, 2},
    {"view_set_hport", F_ViewSetHport, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};

}  // namespace

// Gives other code the table, which is private to this file's unnamed namespace. The count follows
// from the array's size, so a new row needs no other change, and the pointer stays valid for the
// whole run.
const BuiltinEntry* Camera_BuiltinTable(int* count) {
    *count = static_cast<int>(sizeof kCameraBuiltins / sizeof kCameraBuiltins[0]);
    return kCameraBuiltins;
}

void Camera_RegisterFunctions() {
    // A built-in is visible to scripts only through its row in the table. The row's argument count
    // is 4 for camera_create_view, its minimum, although the function reads up to 10.
    for (const BuiltinEntry& e : kCameraBuiltins) Code_Function_Add(e.name, e.callback, e.argc, 1);
}
