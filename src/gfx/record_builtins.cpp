/*
 * Gives script code its functions on object types, paths, rooms and scripts, as small callbacks
 * that read numbered arguments, find a record by index and write the answer into result. A missing
 * record gives a plain answer such as -1, 0 or false, or no action, and some calls also raise a
 * script error. Argument readers can run game code, so path and room callbacks that read further
 * values find their record after the last one. The script callbacks sort an index into built-in or
 * script and forward the call. The table at the end ties callbacks to script names.
 */
#include "gfx/record_builtins.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_edge.h"
#include "script/builtins_type.h"
#include "script/function_registry.h"
#include "script/path.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"

// One signature for all callbacks lets kRows hold their addresses. A callback answers by writing
// result in place, and one that does not write it leaves whatever the caller had put there.
#define RECORD_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// One comma expression without a closing semicolon, so a callback can extend it in the same
// statement, as in UNUSED_CALL, (void)result.
#define UNUSED_CALL (void)self, (void)other, (void)argc

namespace {

// ---- objects ------------------------------------------------------------------------------------

CObject* ArgObject(RValue* args) { return ObjectMap_Find(TWGI32(args, 0)); }

RECORD_BUILTIN(F_ObjectAdd) { UNUSED_CALL, (void)args; Builtin_SetReal(result, Object_Add()); }

// Answers true after a delete, or false together with a script error when no object has the index.
RECORD_BUILTIN(F_ObjectDelete)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    if (!Object_Exists(index)) {
        // The answer is written before the error is raised, so it is in place even if the error
        // ends the call there.
        Builtin_SetBool(result, false);
        Code_RuntimeError("%s", "Trying to delete non-existing object.");
        return;
    }
    Object_Delete(index);
    Builtin_SetBool(result, true);
}

// Answers with the real 1 or 0, where the path and room versions of this test answer with a bool.
RECORD_BUILTIN(F_ObjectExists) { UNUSED_CALL; Builtin_SetReal(result, Object_Exists(TWGI32(args, 0)) ? 1.0 : 0.0); }
RECORD_BUILTIN(F_ObjectGetName) { UNUSED_CALL; Builtin_SetString(result, Object_Name(TWGI32(args, 0))); }

// Builds a getter for one field. The expression is written in terms of the macro's local o and is
// evaluated only when the object was found; otherwise the missing value is the answer.
#define OBJECT_GETTER(fn, expr, missing)                          \
    RECORD_BUILTIN(fn)                                            \
    {                                                             \
        UNUSED_CALL;                                              \
        const CObject* o = ArgObject(args);                       \
        Builtin_SetReal(result, o ? static_cast<double>(expr) : (missing)); \
    }
// For sprite, mask and parent a missing object gives -1, and for the three flags it gives 0, the
// same answer as a flag that is not set. A script that must tell these apart has to ask
// object_exists first.
OBJECT_GETTER(F_ObjectGetSprite, o->spriteIndex, -1)
OBJECT_GETTER(F_ObjectGetMask, o->maskIndex, -1)
OBJECT_GETTER(F_ObjectGetParent, o->parentIndex, -1)
OBJECT_GETTER(F_ObjectGetSolid, (o->flags & OBJECT_SOLID) ? 1 : 0, 0)
OBJECT_GETTER(F_ObjectGetVisible, (o->flags & OBJECT_VISIBLE) ? 1 : 0, 0)
OBJECT_GETTER(F_ObjectGetPersistent, (o->flags & OBJECT_PERSISTENT) ? 1 : 0, 0)

RECORD_BUILTIN(F_ObjectGetPhysics)
{
    UNUSED_CALL;
    const CObject* o = ArgObject(args);
    // The null test runs first, so a missing object answers false without its field being touched.
    Builtin_SetBool(result, o && o->physicsEnabled);
}

// Walks up from the object's parent, so an object does not count as its own ancestor. If object 5
// has parent 3 and 3 has parent 1, asking about 5 and 1 visits 3, then 1, and answers 1; asking
// about 5 and 5 runs off the top of the chain and answers 0.
RECORD_BUILTIN(F_ObjectIsAncestor)
{
    UNUSED_CALL;
    // The default answer, which stands when the object is missing, the chain ends or the guard
    // runs out. Only a match below replaces it.
    Builtin_SetReal(result, 0.0);
    const CObject* o = ArgObject(args);
    const int candidate = TWGI32(args, 1);
    // A parent cycle cannot be made by script, but a bound keeps a damaged one from looping.
    int guard = g_ObjectCount + 1;
    for (int p = o ? o->parentIndex : -1; p >= 0 && guard-- > 0;) {
        // The comparison comes before the lookup, so a parent index equal to the candidate counts
        // even when no object has that number. A negative candidate cannot match, because the loop
        // runs only while p is zero or more.
        if (p == candidate) {
            Builtin_SetReal(result, 1.0);
            return;
        }
        const CObject* ancestor = ObjectMap_Find(p);
        if (!ancestor) return;
        p = ancestor->parentIndex;
    }
}

// Setting a field on a missing object does nothing and raises no error; the new index is stored as
// given, without a check that such a sprite exists.
RECORD_BUILTIN(F_ObjectSetSprite) { UNUSED_CALL, (void)result; if (CObject* o = ArgObject(args)) o->spriteIndex = TWGI32(args, 1); }
RECORD_BUILTIN(F_ObjectSetMask) { UNUSED_CALL, (void)result; if (CObject* o = ArgObject(args)) o->maskIndex = TWGI32(args, 1); }

// Shared by the three flag setters below. It changes just the bits in flag and keeps the rest:
// with flags at binary 101 and flag 100, false leaves 001 and true leaves 101.
void SetFlag(RValue* args, uint32_t flag)
{
    CObject* o = ArgObject(args);
    if (!o) return;
    if (TWGB(args, 1)) o->flags |= flag;
    else o->flags &= ~flag;
}
RECORD_BUILTIN(F_ObjectSetSolid) { UNUSED_CALL, (void)result; SetFlag(args, OBJECT_SOLID); }
RECORD_BUILTIN(F_ObjectSetVisible) { UNUSED_CALL, (void)result; SetFlag(args, OBJECT_VISIBLE); }
RECORD_BUILTIN(F_ObjectSetPersistent) { UNUSED_CALL, (void)result; SetFlag(args, OBJECT_PERSISTENT); }

// Keeps the parent relation free of cycles, which is what lets chain walks such as
// F_ObjectIsAncestor come to an end. Any negative parent detaches the object and is passed on as
// -1.
RECORD_BUILTIN(F_ObjectSetParent)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0), parent = TWGI32(args, 1);
    CObject* o = ObjectMap_Find(index);
    // An object named as its own parent, or an object that does not exist, is ignored without an
    // error, unlike the two refusals below.
    if (index == parent || !o) return;
    // The cycle test asks whether the new parent already descends from this object. If 4 has
    // parent 2, making 4 the parent of 2 is refused, as 4 inherits from 2; giving 2 an unrelated
    // parent goes through.
    if (parent < 0) o->SetParent(-1);
    else if (CObject* p = ObjectMap_Find(parent); !p) Code_RuntimeError("%s", "Setting a non-existing parent.");
    else if (p->InheritsFrom(index)) Code_RuntimeError("%s", "Creating a cycle in the parent relation.");
    else o->SetParent(parent);
}

// Clears only an event the object defines itself. When it has no own event for the given type and
// number, nothing changes, and an inherited event is not touched.
RECORD_BUILTIN(F_ObjectEventClear)
{
    UNUSED_CALL, (void)result;
    CObject* o = ArgObject(args);
    if (!o) return;
    if (CEvent* e = o->GetOwnEvent(TWGI32(args, 1), TWGI32(args, 2))) {
        e->Clear();
        // The event lists are built from the objects' events, so they are built again after a
        // change. With no event found this work is skipped.
        Object_BuildEventLists();
    }
}

// Reads none of its arguments and changes no object; it writes a message to the log and leaves the
// result alone.
RECORD_BUILTIN(F_ObjectEventAdd)
{
    UNUSED_CALL, (void)result, (void)args;
    g_LogConsole->Output("object_event_add :: deprecated function\n");
}

// ---- paths --------------------------------------------------------------------------------------

CPath* ArgPath(RValue* args) { return Path_Data(TWGI32(args, 0)); }

RECORD_BUILTIN(F_PathAdd) { UNUSED_CALL, (void)args; Builtin_SetReal(result, Path_Add()); }

// A missing path answers 0 here and raises an error, whereas F_RoomDuplicate answers -1 for a
// missing room and raises none.
RECORD_BUILTIN(F_PathDuplicate)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    if (!Path_Exists(index)) {
        Builtin_SetReal(result, 0);
        Code_RuntimeError("%s", "Trying to duplicate non-existing path.");
        return;
    }
    Builtin_SetReal(result, Path_Duplicate(index));
}

RECORD_BUILTIN(F_PathAssign)
{
    UNUSED_CALL, (void)result;
    // Neither index is tested here: a false answer from Path_Assign is what turns into the script
    // error.
    if (!Path_Assign(TWGI32(args, 0), TWGI32(args, 1))) Code_RuntimeError("%s", "Error assigning a path.");
}

// Both indices are read before either path is looked up, so no path pointer is held while a reader
// runs.
RECORD_BUILTIN(F_PathAppend)
{
    UNUSED_CALL, (void)result;
    const int targetIndex = TWGI32(args, 0), sourceIndex = TWGI32(args, 1);
    CPath* target = Path_Data(targetIndex);
    const CPath* source = Path_Data(sourceIndex);
    // The target is tested first, so when both paths are missing the error names the one being
    // appended to.
    if (!target) Code_RuntimeError("%s", "Appending to non-existing path.");
    else if (!source) Code_RuntimeError("%s", "Appending a non-existing path.");
    else target->Append(source);
}

// Refuses a missing path with false and an error, as F_ObjectDelete does, but for an existing one
// the answer comes from Path_Delete and is not fixed at true.
RECORD_BUILTIN(F_PathDelete)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    if (!Path_Exists(index)) {
        Builtin_SetBool(result, false);
        Code_RuntimeError("%s", "Trying to delete non-existing path.");
        return;
    }
    Builtin_SetBool(result, Path_Delete(index));
}

RECORD_BUILTIN(F_PathExists) { UNUSED_CALL; Builtin_SetBool(result, Path_Exists(TWGI32(args, 0))); }
RECORD_BUILTIN(F_PathGetName) { UNUSED_CALL; Builtin_SetString(result, Path_Name(TWGI32(args, 0))); }

// Same shape as OBJECT_GETTER, with -1 fixed as the answer for a missing path and p as the name
// the expression uses.
#define PATH_GETTER(fn, expr)                                       \
    RECORD_BUILTIN(fn)                                              \
    {                                                               \
        UNUSED_CALL;                                                \
        const CPath* p = ArgPath(args);                             \
        Builtin_SetReal(result, p ? static_cast<double>(expr) : -1.0); \
    }
PATH_GETTER(F_PathGetLength, p->GetLength())
PATH_GETTER(F_PathGetKind, p->GetKind())
PATH_GETTER(F_PathGetPrecision, p->GetPrecision())
PATH_GETTER(F_PathGetNumber, p->GetNumber())

// Readers of a path's argument 1: the path is found again once it is read, as its reader may
// run code that deletes the path.
#define PATH_AT(fn, method)                                             \
    RECORD_BUILTIN(fn)                                                  \
    {                                                                   \
        UNUSED_CALL;                                                    \
        const int index = TWGI32(args, 0);                              \
        Builtin_SetReal(result, -1.0);                                  \
        if (!Path_Data(index)) return;                                  \
        const float at = TWGF(args, 1);                                 \
        if (const CPath* p = Path_Data(index)) Builtin_SetReal(result, p->method(at)); \
    }
PATH_AT(F_PathGetX, GetX)
PATH_AT(F_PathGetY, GetY)
PATH_AT(F_PathGetSpeed, GetSpeed)

RECORD_BUILTIN(F_PathGetClosed)
{
    UNUSED_CALL;
    const CPath* p = ArgPath(args);
    // A missing path answers false, just as an open one does.
    Builtin_SetBool(result, p && p->IsClosed());
}

// x, y or speed of point n (0, 1, 2).
void PointField(RValue& result, RValue* args, int field)
{
    const int index = TWGI32(args, 0);
    // The point number is read only when the path exists; for a missing path the 0 is a filler
    // that is not used, since p is null below.
    const int32_t n = Path_Data(index) ? TWGI32(args, 1) : 0;
    const CPath* p = Path_Data(index);
    const PathPoint* pt = p ? p->GetPoint(n) : nullptr;
    // A missing path or a null point gives -1, which a coordinate may also be. Field 0 picks x, 1
    // picks y and any other value picks speed.
    Builtin_SetReal(result, !pt ? -1.0 : field == 0 ? pt->x : field == 1 ? pt->y : pt->speed);
}
RECORD_BUILTIN(F_PathGetPointX) { UNUSED_CALL; PointField(result, args, 0); }
RECORD_BUILTIN(F_PathGetPointY) { UNUSED_CALL; PointField(result, args, 1); }
RECORD_BUILTIN(F_PathGetPointSpeed) { UNUSED_CALL; PointField(result, args, 2); }

// `reads` declares the values; the path is found again after them (see PATH_AT).
#define PATH_ACTION(fn, reads, call)                 \
    RECORD_BUILTIN(fn)                               \
    {                                                \
        UNUSED_CALL, (void)result;                   \
        const int index = TWGI32(args, 0);           \
        if (!Path_Data(index)) return;               \
        reads;                                       \
        if (CPath* p = Path_Data(index)) p->call;    \
    }
// Each value needs its own declaration ended by a semicolon: a comma outside parentheses, as in
// float x = 1, y = 2, would split the macro argument in two. The commas inside TWGF(args, 1) are
// shielded by their parentheses. Actions without values pass (void)0, so the macro still gets a
// statement.
PATH_ACTION(F_PathSetKind, const int32_t kind = TWGI32(args, 1), SetKind(kind))
PATH_ACTION(F_PathSetClosed, const bool closed = TWGB(args, 1), SetClosed(closed))
PATH_ACTION(F_PathSetPrecision, const int32_t precision = TWGI32(args, 1), SetPrecision(precision))
PATH_ACTION(F_PathAddPoint, const float x = TWGF(args, 1); const float y = TWGF(args, 2); const float speed = TWGF(args, 3),
            AddPoint(x, y, speed))
PATH_ACTION(F_PathInsertPoint, const int32_t n = TWGI32(args, 1); const float x = TWGF(args, 2);
            const float y = TWGF(args, 3); const float speed = TWGF(args, 4), InsertPoint(n, x, y, speed))
PATH_ACTION(F_PathChangePoint, const int32_t n = TWGI32(args, 1); const float x = TWGF(args, 2);
            const float y = TWGF(args, 3); const float speed = TWGF(args, 4), ChangePoint(n, x, y, speed))
PATH_ACTION(F_PathDeletePoint, const int32_t n = TWGI32(args, 1), DeletePoint(n))
PATH_ACTION(F_PathClearPoints, (void)0, Clear())
PATH_ACTION(F_PathReverse, (void)0, Reverse())
PATH_ACTION(F_PathMirror, (void)0, Mirror())
PATH_ACTION(F_PathFlip, (void)0, Flip())
PATH_ACTION(F_PathRotate, const float angle = TWGF(args, 1), Rotate(angle))
PATH_ACTION(F_PathRescale, const float sx = TWGF(args, 1); const float sy = TWGF(args, 2), Rescale(sx, sy))
PATH_ACTION(F_PathShift, const float dx = TWGF(args, 1); const float dy = TWGF(args, 2), Shift(dx, dy))

// ---- rooms --------------------------------------------------------------------------------------

// Room records are found by number only once every argument is read: a reader may run the
// game's code, and room_assign there replaces the record with a new one.

// The view named by `v` in the room numbered `index`, when it is one of the eight.
CRoomView* RoomView(int index, int v)
{
    // The pointer returned leads into the room record itself, so callers take it after their last
    // argument is read and do not keep it. View numbers 0 to 7 are accepted; 8, -1 or a missing
    // room give null.
    CRoom* room = Room_Data(index);
    return room && v >= 0 && v < 8 ? &room->views[v] : nullptr;
}

RECORD_BUILTIN(F_RoomAdd) { UNUSED_CALL, (void)args; Builtin_SetReal(result, Room_Add()); }

RECORD_BUILTIN(F_RoomAssign)
{
    UNUSED_CALL, (void)result;
    // Room_Assign reports failure by its answer, and that is the only case in which this callback
    // raises an error.
    if (!Room_Assign(TWGI32(args, 0), TWGI32(args, 1))) Code_RuntimeError("%s", "Error assigning a room.");
}

RECORD_BUILTIN(F_RoomDuplicate)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    // A missing room answers -1 without raising an error, and Room_Duplicate is not called.
    Builtin_SetReal(result, Room_Exists(index) ? Room_Duplicate(index) : -1);
}

RECORD_BUILTIN(F_RoomExists) { UNUSED_CALL; Builtin_SetBool(result, Room_Exists(TWGI32(args, 0))); }
RECORD_BUILTIN(F_RoomGetName) { UNUSED_CALL; Builtin_SetString(result, Room_Name(TWGI32(args, 0))); }
// The number is stored in the room record as given, with no limit applied, and a missing room is
// ignored. The other simple room setters below follow the same pattern of reading, finding and
// storing.
RECORD_BUILTIN(F_RoomSetWidth)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    const int32_t width = TWGI32(args, 1);
    if (CRoom* r = Room_Data(index)) r->width = width;
}

RECORD_BUILTIN(F_RoomSetHeight)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    const int32_t height = TWGI32(args, 1);
    if (CRoom* r = Room_Data(index)) r->height = height;
}

RECORD_BUILTIN(F_RoomSetPersistent)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    const bool persistent = TWGB(args, 1);
    if (CRoom* r = Room_Data(index)) r->persistent = persistent;
}

RECORD_BUILTIN(F_RoomSetCaption)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    const char* caption = TWGS(args, 1);
    if (CRoom* r = Room_Data(index)) r->SetCaption(caption);
}

RECORD_BUILTIN(F_RoomSetViewEnabled)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    const bool enabled = TWGB(args, 1);
    if (CRoom* r = Room_Data(index)) r->viewsEnabled = enabled;
}

// Stores the colour and whether it is shown together, so hiding the colour still records the new
// value. kRows lists this callback under both spellings of the name.
RECORD_BUILTIN(F_RoomSetBackgroundColour)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    const int32_t colour = TWGI32(args, 1);
    const bool show = TWGB(args, 2);
    if (CRoom* r = Room_Data(index)) {
        r->backgroundColour = colour;
        r->showColour = show;
    }
}

// All seven arguments are read into locals first, and only then is the view found and written, so
// the five fields change together or, for a missing room or view, not at all.
RECORD_BUILTIN(F_RoomSetViewport)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0), view = TWGI32(args, 1);
    const bool visible = TWGB(args, 2);
    const int32_t x = TWGI32(args, 3), y = TWGI32(args, 4), w = TWGI32(args, 5), h = TWGI32(args, 6);
    CRoomView* v = RoomView(index, view);
    if (!v) return;
    v->visible = visible;
    v->xport = x;
    v->yport = y;
    v->wport = w;
    v->hport = h;
}

// Answers with an array of five reals in the order visible, x, y, width, height. A missing room or
// a view such as number 8 still gives five elements, all 0, so the script can index the answer
// without testing its length.
RECORD_BUILTIN(F_RoomGetViewport)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0), view = TWGI32(args, 1);
    const CRoomView* v = RoomView(index, view);
    // The new array becomes the value of result, so filling its elements below fills the answer.
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    // The elements are written only once the array has room for all five of them.
    if (!array || !array->Resize(5)) return;
    const double fields[5] = {v ? double(v->visible) : 0.0, v ? double(v->xport) : 0.0, v ? double(v->yport) : 0.0,
                              v ? double(v->wport) : 0.0, v ? double(v->hport) : 0.0};
    for (int k = 0; k < 5; ++k) RValue_SetReal(&array->elements[k], fields[k]);
}

RECORD_BUILTIN(F_RoomGetCamera)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0), view = TWGI32(args, 1);
    const CRoomView* v = RoomView(index, view);
    // -1 is the answer when the room or the view is not found.
    Builtin_SetReal(result, v ? v->camera : -1);
}

RECORD_BUILTIN(F_RoomSetCamera)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0), view = TWGI32(args, 1);
    const int32_t camera = TWGI32(args, 2);
    if (CRoomView* v = RoomView(index, view)) v->camera = camera;
}

// Adds an instance to the room's record, not a live instance through any call made here. The
// answer is what AddInstanceRecord returns, or -1 for a missing room.
RECORD_BUILTIN(F_RoomInstanceAdd)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    const int32_t object = TWGI32(args, 3);
    CRoom* r = Room_Data(index);
    Builtin_SetReal(result, r ? r->AddInstanceRecord(x, y, object) : -1);
}

RECORD_BUILTIN(F_RoomInstanceClear)
{
    UNUSED_CALL, (void)result;
    // The index is the only argument, so nothing is read after the room is found and its pointer
    // can be used at once.
    if (CRoom* r = Room_Data(TWGI32(args, 0))) r->ClearInstanceRecords();
}

// ---- scripts ------------------------------------------------------------------------------------

RECORD_BUILTIN(F_ScriptExists) { UNUSED_CALL; Builtin_SetBool(result, Script_Exists(TWGI32(args, 0))); }

// Built-ins and scripts share one number space split at CODE_FUNCTION_SCRIPT_BASE. Both upper
// bounds matter: the registry's count can lie below the base, and an index in the gap between them
// belongs to no built-in.
bool IsBuiltinIndex(int index) { return index >= 0 && index < CODE_FUNCTION_SCRIPT_BASE && index < Code_Function_Count(); }

// A built-in called by its index, through the edge that gives it its own call scope, as a call
// from code would be.
void CallBuiltin(int index, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int declared = 0;
    Code_Function_GetInfo(index, &entry, &callback, &declared);
    // Without a callback nothing is called and result is left as it was. The test also comes
    // before entry is used for the name.
    if (!callback) return;
    Builtin_Invoke(callback, entry->name.c_str(), result, self, other, argc, args);
}

// A script called by its id with the global argument count set to what it is passed.
void CallScript(int id, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Below the base no script has the id (and the difference would not fit).
    if (id < SCRIPT_ID_BASE || !Script_Exists(id - SCRIPT_ID_BASE)) {
        // The subtraction turns a script id into a position in the script table: SCRIPT_ID_BASE +
        // 3 asks for script 3. An id that fails either test ends here, before g_ArgCount is
        // changed.
        Code_RuntimeError("%s", "Trying to execute non-existing script.");
        return;
    }
    RValue out;
    // The script answers into this local value, so a script that returns nothing leaves undefined,
    // and result is written only after the call has come back.
    RValue_SetUndefined(&out);
    // The script may stop this built-in (a throw to a try outside it): the count is put back
    // and the answer freed on that road too.
    struct Restore {
        // Filled from g_ArgCount when restore is built, so restore has to be declared before the
        // line that overwrites the global. Nested calls then unwind correctly: each one puts back
        // the count it found.
        int saved;
        RValue* out;
        ~Restore() {
            g_ArgCount = saved;
            RValue_Free(out);
        }
    } restore{g_ArgCount, &out};
    g_ArgCount = argc;
    VM_CallFunction(id, Builtin_Object(self), Builtin_Object(other), &out, argc, args);
    // The answer is copied while out still holds it; restore frees out only when the function is
    // left.
    Builtin_SetCopy(result, &out);
}

// Passes on everything after the index. Called with an index, 10 and 20, argc is 3, and the callee
// gets a count of 2 with its argument 0 at the value 10.
RECORD_BUILTIN(F_ScriptExecute)
{
    // Without an index there is nothing to call (the count of passed arguments would be -1).
    if (argc < 1) {
        Code_RuntimeError("%s", "script_execute() - wrong number of arguments");
        return;
    }
    const int index = TWGI32(args, 0);
    // Whatever is not a built-in's index goes to CallScript, including negative numbers and the
    // gap above the last built-in, and is reported there when no script has that id.
    if (IsBuiltinIndex(index)) CallBuiltin(index, result, self, other, argc - 1, args + 1);
    else CallScript(index, result, self, other, argc - 1, args + 1);
}

// Calls a built-in or script with arguments taken from an array, with an optional start and count.
// For an array of 5 with offset 2 and count 10, n goes from 5 to 3 and the count cannot raise it,
// so elements 2, 3 and 4 are passed.
RECORD_BUILTIN(F_ScriptExecuteExt)
{
    // The numbers are read before the array is measured: their readers may run code that
    // resizes it.
    const int offset = argc >= 3 ? TWGI32(args, 2) : 0;
    const int count = argc >= 4 ? TWGI32(args, 3) : 0;
    const int index = argc >= 1 ? TWGI32(args, 0) : 0;
    const RValue* source = nullptr;
    int n = 0;
    // Only remembered here, not reported: the offset is tested first, so a non-array with offset 1
    // gets the range error, as n is 0, and with offset 0 the error about argument 2.
    bool notArray = true;
    if (argc >= 2 && RValue_Kind(&args[1]) == VALUE_ARRAY) {
        notArray = false;
        const RefDynamicArrayOfRValue* array = args[1].pArray;
        source = array ? array->elements : nullptr;
        // An array without storage counts as empty, so source is not read while it is null.
        n = array && array->elements ? array->length : 0;
    }
    if (argc >= 3) {
        // An offset equal to the length is allowed and passes no arguments; one more is an error.
        // After this test n minus offset cannot fall below zero.
        if (offset < 0 || offset > n) {
            Code_RuntimeError("array base offset %d is out of range 0..%d", offset, n);
            return;
        }
        if (source) source += offset;
        n -= offset;
    }
    // A negative count passes nothing.
    if (argc >= 4) n = std::max(0, std::min(n, count));
    if (notArray) {
        Code_RuntimeError("%s", "script_execute_ext : argument 2 is not an array");
        return;
    }
    // The callee gets copies, not the array's own elements, so code that resizes the array during
    // the call does not move its arguments. With n at 0 the block is empty and the loop does not
    // run.
    std::vector<RValue> block(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) RValue_CopyConstruct(&block[static_cast<size_t>(i)], &source[i]);
    if (IsBuiltinIndex(index)) CallBuiltin(index, result, self, other, n, block.data());
    else CallScript(index, result, self, other, n, block.data());
    for (RValue& v : block) RValue_Free(&v);
}

// Accepts either a callable reference or a number. A reference uses its own name, and a number is
// placed by range: negative, built-in or script.
RECORD_BUILTIN(F_ScriptGetName)
{
    UNUSED_CALL;
    RValue* v = Builtin_Arg(args, argc, 0);
    if (ScriptRef_IsCallable(v)) {
        auto* ref = static_cast<CScriptRef*>(v->pObj);
        // A reference to a native method may have no name yet. Its script is then searched for by
        // comparing function pointers, and the name found is kept in the reference, so later calls
        // skip the search.
        if (!ref->name && ref->nativeMethod) {
            for (int i = 0; i < Script_Count(); ++i) {
                const CScript* s = Script_Get(i);
                if (s && s->native == ref->nativeMethod) {
                    // Script_GetName takes an id, so the table position i has the base added; the
                    // numeric branch at the end passes its index unchanged because it already is
                    // an id.
                    ref->name = Script_GetName(i + SCRIPT_ID_BASE);
                    break;
                }
            }
        }
        // When the search found no script there is still no name, and result is left unset.
        if (ref->name) Builtin_SetString(result, ref->name);
        return;
    }
    const int index = TWGI32(args, 0);
    if (index < 0) {
        Builtin_SetString(result, "<undefined>");
    } else if (index < CODE_FUNCTION_SCRIPT_BASE) {
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int declared = 0;
        // An index between the last built-in and the script base is not looked up; entry stays
        // null and the answer becomes <unknown>.
        if (index < Code_Function_Count()) Code_Function_GetInfo(index, &entry, &callback, &declared);
        Builtin_SetString(result, entry ? entry->name.c_str() : "<unknown>");
    } else {
        Builtin_SetString(result, Script_GetName(index));
    }
}

// The number is the argument count, and the two rows with -1 check argc themselves.
// Resource_RowCallback takes only the callback from here, matched by name, while the count it is
// registered with comes from the family's table. A new function therefore needs a row in both
// tables.
constexpr BuiltinEntry kRows[] = {
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_PathGetLength, 1},
    {"path_get_kind", F_PathGetKind, 1},
    {"path_get_closed", F_PathGetClosed, 1},
    {"path_get_precision", F_PathGetPrecision, 1},
    {"path_get_number", F_PathGetNumber, 1},
    {"path_get_point_x", F_PathGetPointX, 2},
    {"path_get_point_y", F_PathGetPointY, 2},
    {"path_get_point_speed", F_PathGetPointSpeed, 2},
    {"path_get_x", F_PathGetX, 2},
    {"path_get_y", F_PathGetY, 2},
    {"path_get_speed", F_PathGetSpeed, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathInsertPoint, 5},
    {"path_change_point", F_PathChangePoint, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathClearPoints, 1},
    {"path_reverse", F_PathReverse, 1},
    {"path_mirror", F_PathMirror, 1},
    {"path_flip", F_PathFlip, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathRescale, 3},
    {"path_shift", F_PathShift, 3},
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetSprite, 1},
    {"object_get_solid", F_ObjectGetSolid, 1},
    {"object_get_visible", F_ObjectGetVisible, 1},
    {"object_get_persistent", F_ObjectGetPersistent, 1},
    {"object_get_mask", F_ObjectGetMask, 1},
    {"object_get_parent", F_ObjectGetParent, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetSprite, 2},
    {"object_set_solid", F_ObjectSetSolid, 2},
    {"object_set_visible", F_ObjectSetVisible, 2},
    {"object_set_persistent", F_ObjectSetPersistent, 2},
    {"object_set_mask", F_ObjectSetMask, 2},
    {"object_set_parent", F_ObjectSetParent, 2},
    {"object_add", F_ObjectAdd, 0},
    {"object_delete", F_ObjectDelete, 1},
    {"object_event_clear", F_ObjectEventClear, 3},
    {"object_event_add", F_ObjectEventAdd, 4},
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_set_width", F_RoomSetWidth, 2},
    {"room_set_height", F_RoomSetHeight, 2},
    {"room_set_caption", F_RoomSetCaption, 2},
    {"room_set_persistent", F_RoomSetPersistent, 2},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
    {"room_set_viewport", F_RoomSetViewport, 7},
    {"room_get_viewport", F_RoomGetViewport, 2},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2},
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
    {"room_get_camera", F_RoomGetCamera, 2},
    {"room_set_camera", F_RoomSetCamera, 3},
};

}  // namespace

const BuiltinEntry* RecordBuiltins_Rows(int* count)
{
    *count = static_cast<int>(std::size(kRows));
    // The table is static and constant, so the pointer stays valid and the caller must not free
    // it.
    return kRows;
}
