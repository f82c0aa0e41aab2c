/*
 * Script calls into the world land here: a routine unpacks its RValue arguments, hands them to a
 * Command_ function or walks instances itself, and stores the answer in result.
 * Game_RegisterFunctions feeds the table at the bottom to the function registry, which is how
 * these file-local routines become reachable. Instance walks treat destroyed and deactivated
 * instances as absent through Live, except where activation looks for deactivated ones. The region
 * routines share g_InstanceRegion, which SetRegion fills before the list call that tests against
 * it. Saved-game routines come from outside and must be provided before registration runs.
 */
#include "world/game_builtins.h"

#include <cstring>

#include <cmath>
#include <cstdint>

#include "core/console.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/value.h"
#include "script/world_services.h"
#include "world/collision_queries.h"
#include "world/event_lists.h"
#include "world/geometry_tests.h"
#include "world/instance_commands.h"
#include "world/instance_list_cache.h"
#include "world/instance_moves.h"
#include "world/run_state.h"

namespace {

// Scripts receive this id when a query finds no instance, because SetId writes it for a null
// pointer. place_meeting also recognises the same number as a target that can never be met.
constexpr double kNoOne = -4.0;
// Starting value of the nearest-distance search, so distance_to_object answers 1000000 when no
// live instance matches, and never more than that.
constexpr float kFarAway = 1000000.0f;

// The kind tag is checked before the downcast, so a null or an object of another kind gives null
// instead of being read as an instance. Callers must handle that null.
CInstance* AsInstance(TWObjectBase* obj)
{
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(obj) : nullptr;
}

// Either flag alone is enough to rule an instance out, and null counts as not live, so callers
// need no separate null test.
bool Live(const CInstance* inst) { return inst && !(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

void SetReal(RValue& result, double v) { RValue_SetReal(&result, v); }
void SetBool(RValue& result, bool v) { RValue_SetReal(&result, v ? 1.0 : 0.0); }
void SetId(RValue& result, const CInstance* inst) { RValue_SetReal(&result, inst ? inst->id : kNoOne); }

// Call this before reading bbox directly: the box is recomputed only while its dirty flag is set,
// and a moved instance may still carry the old edges.
void EnsureBox(CInstance* inst)
{
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
}

// place_meeting and position_meeting: -1 self's id, -2 the other instance's id.
int ResolveTarget(int target, CInstance* self, CInstance* other)
{
    // When self or other is not an instance, -1 or -2 passes through unchanged to the caller's
    // query.
    if (target == -1 && AsInstance(self)) return self->id;
    if (target == -2 && AsInstance(other)) return other->id;
    return target;
}

// ---- places and moves ----

void F_PlaceFree(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    SetBool(result, Command_PlaceFree(self, TWGF(args, 0), TWGF(args, 1)));
}

void F_PlaceEmpty(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The argc test keeps args[2] from being read when the script passed only two arguments; the
    // target is then -3.
    const int target = argc == 3 ? TWGI32(args, 2) : -3;
    SetBool(result, Command_PlaceEmpty(self, TWGF(args, 0), TWGF(args, 1), target));
}

void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const int target = ResolveTarget(TWGI32(args, 2), self, other);
    // A target of -4 is answered false before the command runs, and x and y are then not read at
    // all.
    SetBool(result, target != -4 && Command_PlaceMeeting(self, TWGF(args, 0), TWGF(args, 1), target));
}

void F_MoveSnap(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Command_MoveSnap(self, TWGF(args, 0), TWGF(args, 1));
}

void F_MoveTowardsPoint(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Command_MoveTowardsPoint(self, TWGF(args, 0), TWGF(args, 1), TWGF(args, 2));
}

// One body serves two script functions: the table binds the false instance to the _solid name and
// the true one to the _all name, and the flag travels on as the command's last argument. The
// outside and bounce pairs work the same way.
template <bool All>
void F_MoveContact(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Command_MoveContact(self, TWGF(args, 0), TWGF(args, 1), All);
}

template <bool All>
void F_MoveOutside(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Command_MoveOutside(self, TWGF(args, 0), TWGF(args, 1), All);
}

// Unlike the contact and outside pairs, this takes a single boolean argument ahead of the
// solid-or-all flag.
template <bool All>
void F_MoveBounce(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Command_MoveBounce(self, TWGB(args, 0), All);
}

// ---- distances ----

void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const double x = TWGR(args, 0), y = TWGR(args, 1);
    CInstance* inst = AsInstance(self);
    // Without an instance there is no box to measure from, so result is left as the caller set it.
    if (!inst) return;
    EnsureBox(inst);
    // Each axis keeps 0 while the point lies between the two edges, so a point inside the box or
    // on its border is at distance 0. For a box from (10, 10) to (20, 20) and the point (23, 6),
    // dx is 3 and dy is -4, giving 5; the signs vanish in the squares.
    double dx = 0, dy = 0;
    if (x < inst->bbox[0]) dx = x - inst->bbox[0];
    else if (x > inst->bbox[2]) dx = x - inst->bbox[2];
    if (y < inst->bbox[1]) dy = y - inst->bbox[1];
    else if (y > inst->bbox[3]) dy = y - inst->bbox[3];
    SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    float best = kFarAway;
    CInstance* me = AsInstance(self);
    InstanceIterator it;
    it.Init(TWGI32(args, 0), self, other);
    // The advance sits in the loop header, so the continue for an instance that is not live still
    // moves on to the next one.
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) {
        if (!Live(inst)) continue;
        const float d = Instance_BBoxDistance(me, inst);
        if (d < best) best = d;
    }
    SetReal(result, best);
}

// ---- collision queries ----

void F_CollisionPoint(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    SetId(result, Command_CollisionPoint(self, TWGF(args, 0), TWGF(args, 1), TWGI32(args, 2), TWGB(args, 3),
                                         TWGB(args, 4)));
}

void F_CollisionRectangle(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    SetId(result, Command_CollisionRectangle(self, TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3),
                                             TWGI32(args, 4), TWGB(args, 5), TWGB(args, 6)));
}

void F_CollisionCircle(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    // A circle is queried as the ellipse filling its bounding square: centre (100, 50) with radius
    // 10 becomes the corners (90, 40) and (110, 60).
    const float x = TWGF(args, 0), y = TWGF(args, 1), r = TWGF(args, 2);
    SetId(result, Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, TWGI32(args, 3), TWGB(args, 4),
                                           TWGB(args, 5)));
}

void F_CollisionEllipse(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    SetId(result, Command_CollisionEllipse(self, TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3),
                                           TWGI32(args, 4), TWGB(args, 5), TWGB(args, 6)));
}

void F_CollisionLine(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    SetId(result, Command_CollisionLine(self, TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3),
                                        TWGI32(args, 4), TWGB(args, 5), TWGB(args, 6)));
}

// ---- instances ----

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    InstanceIterator it;
    it.Init(TWGI32(args, 0), self, other);
    bool found = false;
    // The walk ends at the first live match; destroyed or deactivated matches do not count as
    // existing.
    for (CInstance* inst = it.Current(); inst && !found; it.Next(), inst = it.Current()) found = Live(inst);
    SetBool(result, found);
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const int target = TWGI32(args, 0);
    // Self and other are single instances rather than a group to count, so they are answered here
    // as 1 when live and 0 otherwise. The cast gives both arms of the conditional the same base
    // type.
    if (target == -1 || target == -2) {
        CInstance* inst = AsInstance(target == -1 ? static_cast<TWObjectBase*>(self) : other);
        SetBool(result, Live(inst));
        return;
    }
    SetReal(result, Command_InstanceNumber(target));
}

void F_InstancePosition(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    SetId(result, Command_InstancePosition(TWGF(args, 0), TWGF(args, 1), TWGI32(args, 2)));
}

void F_InstanceNearest(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    SetId(result, Command_InstanceNearest(TWGF(args, 0), TWGF(args, 1), TWGI32(args, 2)));
}

void F_InstanceFurthest(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    SetId(result, Command_InstanceFurthest(TWGF(args, 0), TWGF(args, 1), TWGI32(args, 2)));
}

void F_InstancePlace(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    SetId(result, Command_InstancePlace(self, TWGF(args, 0), TWGF(args, 1), TWGI32(args, 2)));
}

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const int depth = TWGI32(args, 2), obj = TWGI32(args, 3);
    CInstance* inst = Command_CreateInstanceDepth(obj, x, y, depth);
    // A creation that returns no instance is reported as -1 here, not as the -4 that SetId would
    // write.
    SetReal(result, inst ? inst->id : -1.0);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const int obj = TWGI32(args, 3);
    // The third argument picks the lookup: a string is taken as a layer name, anything else is
    // read as a layer number. Only the low five bits of kind are compared, so higher bits do not
    // affect the choice.
    CInstance* inst = (args[2].kind & 31u) == VALUE_STRING
                          ? Command_CreateInstanceLayerName(obj, x, y, TWGS(args, 2))
                          : Command_CreateInstanceLayer(obj, x, y, TWGI32(args, 2));
    SetId(result, inst);
}

void F_InstanceChange(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Command_ChangeInstance(self, TWGI32(args, 0), TWGB(args, 1));
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Registered with a free argument count, so argc must be checked before each read. A bare call
    // targets -1 with events on; a second argument of false turns the events off.
    const int target = argc > 0 ? TWGI32(args, 0) : -1;
    const bool events = argc > 1 ? TWGB(args, 1) : true;
    Instance_DestroyTarget(self, other, target, events);
}

// ---- positions ----

void F_PositionEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Empty means that a position test against target -3 finds nothing, hence the negation.
    SetBool(result, !Command_PositionMeeting(TWGF(args, 0), TWGF(args, 1), -3));
}

void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const bool found = Collision_PositionMeeting(x, y, ResolveTarget(TWGI32(args, 2), self, other));
    // This answer is a VALUE_BOOL, unlike the 1.0 or 0.0 reals SetBool writes, so the value is
    // built by hand. The old content is released before it is overwritten, and v64 is cleared
    // before v32 is set so that no earlier bits remain beside the answer.
    RValue_Free(&result);
    result.v64 = 0;
    result.v32 = found ? 1 : 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void F_PositionDestroy(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Command_PositionDestroy(TWGF(args, 0), TWGF(args, 1));
}

void F_PositionChange(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Command_PositionChange(TWGF(args, 0), TWGF(args, 1), TWGI32(args, 2), TWGB(args, 3));
}

// ---- activation ----

void F_InstanceDeactivateAll(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    const bool notme = TWGB(args, 0);
    InstanceListCache* cache = Instance_GetActiveList(nullptr);
    // Each deactivation marks the cache dirty but leaves its items in place.
    for (int i = 0; cache && i < cache->count; ++i)
        if (Live(cache->items[i])) cache->items[i]->Deactivate();
    // Self is not skipped in the loop but brought back afterwards, so it goes through a
    // deactivation and an activation. A destroyed self stays as it is.
    CInstance* me = AsInstance(self);
    if (me && notme && !(me->instFlags & INSTANCE_DESTROYED)) me->Activate();
}

void F_InstanceDeactivateObject(RValue&, CInstance* self, CInstance* other, int, RValue* args)
{
    InstanceIterator it;
    it.Init(TWGI32(args, 0), self, other);
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current())
        if (Live(inst)) inst->Deactivate();
}

// Arguments are left, top, width and height, while the region stores edges: 100, 50, 200, 80 gives
// right 300 and bottom 130. insideArg is the index of the flag that chooses the inside or the
// outside of the region. The region is shared state, so each call overwrites the previous one.
void SetRegion(RValue* args, int insideArg)
{
    g_InstanceRegion.left = TWGF(args, 0);
    g_InstanceRegion.top = TWGF(args, 1);
    g_InstanceRegion.right = g_InstanceRegion.left + TWGF(args, 2);
    g_InstanceRegion.bottom = g_InstanceRegion.top + TWGF(args, 3);
    g_InstanceRegion.inside = TWGB(args, insideArg);
}

void F_InstanceDeactivateRegion(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    SetRegion(args, 4);
    const bool notme = TWGB(args, 5);
    // The returned list is ignored; the call is made for the test function it is given, which is
    // why the region has to be set first.
    Instance_GetActiveList(Instance_DeactivateRegionTest);
    CInstance* me = AsInstance(self);
    // Self is reactivated only if the region test actually deactivated it; an untouched self needs
    // no change.
    if (me && notme && !(me->instFlags & INSTANCE_DESTROYED) && (me->instFlags & INSTANCE_DEACTIVATED)) me->Activate();
}

void F_InstanceActivateAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    InstanceListCache* cache = Instance_GetDeactivatedList(nullptr);
    for (int i = 0; cache && i < cache->count; ++i) {
        CInstance* inst = cache->items[i];
        // Masking both flags and comparing with one lets through only instances that are
        // deactivated and not destroyed. With both flags set, or neither, the comparison fails and
        // the instance is skipped.
        if ((inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) != INSTANCE_DEACTIVATED) continue;
        // The flag changes at once, while the instance is also queued on activationChanged so the
        // change can be picked up from that list later.
        StepList_Append(g_StepLists.activationChanged, inst);
        inst->SetDeactivated(false);
    }
}

void F_InstanceActivateObject(RValue&, CInstance* self, CInstance* other, int, RValue* args)
{
    Instance_ActivateTarget(self, other, TWGI32(args, 0));
}

void F_InstanceActivateRegion(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The inside flag is the fifth argument, as in the deactivating version, but there is no sixth
    // to exempt self.
    SetRegion(args, 4);
    Instance_GetDeactivatedList(Instance_ActivateRegionTest);
}

// ---- rooms and game ----

void F_RoomGoto(RValue&, CInstance*, CInstance*, int, RValue* args) { Command_RoomGoto(TWGI32(args, 0)); }
void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomGotoPrevious(); }
void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomGotoNext(); }
void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomRestart(); }

void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The exit code is stored before the guard, so a call made while the game-end code is running
    // can still change it, but prints nothing and does not start the end again. Without an
    // argument the earlier code is kept.
    if (argc > 0) g_RunGlobals.exitCode = TWGI32(args, 0);
    if (Run_GameEndCodeRunning()) return;
    g_DebugConsole->Output("###game_end###%d\n", g_RunGlobals.exitCode);
    Command_GameEnd();
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_GameRestart(); }

// One row of the registration table, whose fields go to Code_Function_Add as they stand.
struct GameBuiltin {
    const char* name;
    TRoutine routine;
    // Routines registered with -1, instance_destroy and game_end, must look at the argc they
    // receive before touching args.
    int argc;
};

// The game family in its registration order; rows of subsystems not built yet (motion
// planning, paths, list queries, saved games, process services) join at their places.
const GameBuiltin kGameBuiltins[] = {
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},  // an optional third argument names the target
    {"place_meeting", F_PlaceMeeting, 3},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContact<false>, 2},
    {"move_contact_all", F_MoveContact<true>, 2},
    {"move_outside_solid", F_MoveOutside<false>, 2},
    {"move_outside_all", F_MoveOutside<true>, 2},
    {"move_bounce_solid", F_MoveBounce<false>, 1},
    {"move_bounce_all", F_MoveBounce<true>, 1},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_line", F_CollisionLine, 7},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};

// Starts with null routines, which registration takes to mean that the name is not offered.
GameSavedGameRows g_SavedGameRows{};

}  // namespace

// The struct is copied, so the caller's need not outlive the call. All four pointers are replaced
// together, and a call after registration does not add names.
void Game_ProvideSavedGameRows(const GameSavedGameRows& rows) { g_SavedGameRows = rows; }

void Game_RegisterFunctions()
{
    for (const GameBuiltin& b : kGameBuiltins) {
        Code_Function_Add(b.name, b.routine, b.argc, 0);
        // The saved-game rows are spliced in directly after game_restart to keep the family's
        // order. That name is the anchor: if its row were renamed or removed from the table, the
        // four rows would never be registered.
        if (std::strcmp(b.name, "game_restart") != 0) continue;
        const GameBuiltin saved[] = {{"game_load", g_SavedGameRows.load, 1},
                                     {"game_save", g_SavedGameRows.save, 1},
                                     {"game_save_buffer", g_SavedGameRows.saveBuffer, 1},
                                     {"game_load_buffer", g_SavedGameRows.loadBuffer, 1}};
        // Each row is judged on its own, so providing only load and save registers just those two
        // names.
        for (const GameBuiltin& row : saved)
            if (row.routine) Code_Function_Add(row.name, row.routine, row.argc, 0);
    }
}
