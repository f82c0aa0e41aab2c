/*
 * Answers script queries about the instances of the running room, and makes copies of them. Each
 * list function reads its script arguments, wraps one world query in a lambda and hands it to
 * IntoList, which does the lookup, sorting and appending for all of them. F_InstanceFind and
 * F_InstanceIdGet instead walk instances up to a wanted index and return one id. F_InstanceCopy
 * alone changes the room, and its order counts: the copy has its own id and is in the room before
 * any event runs on it.
 */
#include "world/instance_query_builtins.h"

#include <cstdlib>
#include <vector>

#include "data/ds_pools.h"
#include "script/arg_readers.h"
#include "script/instance.h"
#include "script/value.h"
#include "script/world_services.h"
#include "world/collision_queries.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance_list_cache.h"
#include "world/object_type.h"
#include "world/room.h"

namespace {

// The answer when the index is negative or past the last match.
constexpr double kNoOne = -4.0;
// F_InstanceCopy sets this only after both creation events have returned.
constexpr uint32_t kInstanceCreated = 0x4;

bool Live(const CInstance* inst) { return inst && !(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

// Null and objects of another kind both come out as null, so a caller tests one pointer.
CInstance* AsInstance(CInstance* obj) { return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? obj : nullptr; }

int CompareDistances(const void* a, const void* b)
{
    return Instance_CompareByDistance(static_cast<const InstanceDistance*>(a), static_cast<const InstanceDistance*>(b));
}

// Runs the query into a temporary list and appends the ids to the script's list. The list
// is looked up first: a missing one is reported by the lookup and nothing runs.
template <class Query>
void IntoList(RValue& result, int listIndex, bool ordered, float cx, float cy, Query query)
{
    CDS_List* list = DsList_Get(listIndex);
    if (!list) return;
    CollisionResultList found;
    query(&found);
    if (ordered) {
        // The squared distance is worked out once per instance, and without a root, since the
        // order is the same: from centre (10, 10) an instance at (13, 14) gets 9 + 16 = 25.
        std::vector<InstanceDistance> pairs;
        pairs.reserve(found.size());
        for (CInstance* inst : found) {
            const float dx = inst->x - cx, dy = inst->y - cy;
            pairs.push_back({inst, dx * dx + dy * dy});
        }
        // qsort promises no order among pairs that the comparison calls equal, so ties must be
        // settled in Instance_CompareByDistance.
        std::qsort(pairs.data(), pairs.size(), sizeof(InstanceDistance), CompareDistances);
        // Written back over the same slots, so the loop below serves ordered and unordered queries
        // alike.
        for (size_t i = 0; i < pairs.size(); ++i) found[i] = pairs[i].inst;
    }
    for (CInstance* inst : found) {
        RValue id;
        RValue_SetReal(&id, inst->id);
        list->Add(&id);
    }
    // Counts this query's matches, not the list's length: two matches added to a list of three
    // give 2, and no match gives 0.
    RValue_SetReal(&result, static_cast<double>(found.size()));
}

}  // namespace

void F_CollisionPointList(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const int obj = TWGI32(args, 2);
    const bool prec = TWGB(args, 3), notme = TWGB(args, 4);
    IntoList(result, TWGI32(args, 5), TWGB(args, 6), x, y,
             [&](CollisionResultList* out) { Command_CollisionPoint(self, x, y, obj, prec, notme, out); });
}

void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const int obj = TWGI32(args, 4);
    const bool prec = TWGB(args, 5), notme = TWGB(args, 6);
    // The midpoint is the same whichever corners the script passes first: (0, 0) and (10, 20) give
    // (5, 10).
    IntoList(result, TWGI32(args, 7), TWGB(args, 8), (x1 + x2) / 2, (y1 + y2) / 2,
             [&](CollisionResultList* out) { Command_CollisionRectangle(self, x1, y1, x2, y2, obj, prec, notme, out); });
}

void F_CollisionCircleList(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1), r = TWGF(args, 2);
    const int obj = TWGI32(args, 3);
    const bool prec = TWGB(args, 4), notme = TWGB(args, 5);
    IntoList(result, TWGI32(args, 6), TWGB(args, 7), x, y, [&](CollisionResultList* out) {
        // A circle is the ellipse in its bounding square: centre (10, 10) with radius 5 becomes 5,
        // 5, 15, 15.
        Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, obj, prec, notme, out);
    });
}

void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const int obj = TWGI32(args, 4);
    const bool prec = TWGB(args, 5), notme = TWGB(args, 6);
    IntoList(result, TWGI32(args, 7), TWGB(args, 8), (x1 + x2) / 2, (y1 + y2) / 2,
             [&](CollisionResultList* out) { Command_CollisionEllipse(self, x1, y1, x2, y2, obj, prec, notme, out); });
}

void F_CollisionLineList(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const int obj = TWGI32(args, 4);
    const bool prec = TWGB(args, 5), notme = TWGB(args, 6);
    // Ordering starts from the line's first end, not its middle, and goes by instance position
    // rather than by where the line meets each one.
    IntoList(result, TWGI32(args, 7), TWGB(args, 8), x1, y1,
             [&](CollisionResultList* out) { Command_CollisionLine(self, x1, y1, x2, y2, obj, prec, notme, out); });
}

// Registered with four arguments; a fifth, when given, asks for the order by distance.
void F_InstancePositionList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const int obj = TWGI32(args, 2);
    // The count is tested first, so a four-argument call never reads a fifth value.
    const bool ordered = argc > 4 && TWGB(args, 4);
    IntoList(result, TWGI32(args, 3), ordered, x, y,
             [&](CollisionResultList* out) { Command_InstancePosition(x, y, obj, out); });
}

void F_InstancePlaceList(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const int obj = TWGI32(args, 2);
    // Distances are taken from the tested place, not from where self stands now.
    IntoList(result, TWGI32(args, 3), TWGB(args, 4), x, y,
             [&](CollisionResultList* out) { Command_InstancePlace(self, x, y, obj, out); });
}

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const int obj = TWGI32(args, 0), n = TWGI32(args, 1);
    double id = kNoOne;
    if (n >= 0) {
        InstanceIterator it;
        it.Init(obj, self, other);
        int seen = 0;
        for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) {
            // Skipped before counting, so these take up no index: with a live, a destroyed and a
            // live instance, n = 1 picks the third.
            if (!Live(inst)) continue;
            if (seen++ == n) {
                id = inst->id;
                break;
            }
        }
    }
    RValue_SetReal(&result, id);
}

void F_InstanceCopy(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const bool performEvent = TWGB(args, 0);
    CInstance* source = AsInstance(self);
    // Set up front so that each early return below reports failure as -1, not as the -4 of the
    // find functions.
    RValue_SetReal(&result, -1);
    if (!g_RunRoom || !source) return;
    const int id = Room_TakeInstanceId();
    if (id < 0) return;
    CInstance* copy = CInstance::Create(source->x, source->y, id, source->objectIndex, false);
    if (!copy) return;
    copy->CopyFrom(source, true);
    // The copy joins a layer of its own as it enters the room.
    copy->instFlags &= ~INSTANCE_ON_LAYER;
    // Create already had this id; setting it again after CopyFrom makes sure the copy enters the
    // room under its own id, whatever CopyFrom wrote.
    copy->SetId(id, false);
    g_RunRoom->AddInstance(copy);
    if (performEvent) {
        // The copy is both self and other here, and pre-create comes before create. Without
        // performEvent neither runs, and the copy keeps the state taken from its source.
        PerformEventSafe(copy, copy, EVENT_PRECREATE, 0);
        PerformEventSafe(copy, copy, EVENT_CREATE, 0);
        copy->instFlags |= kInstanceCreated;
    }
    // Replaces the -1 only once the copy is in the room and its events are done.
    RValue_SetReal(&result, id);
}

void F_InstanceIdGet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int n = TWGI32(args, 0);
    double id = kNoOne;
    if (g_RunRoom && n >= 0) {
        int i = 0;
        // Walks the room's active chain in its own order and counts each entry, with no test of
        // the flags, unlike F_InstanceFind.
        for (CInstance* inst = g_RunRoom->activeFirst; inst; inst = inst->roomNext, ++i) {
            if (i == n) {
                id = inst->id;
                break;
            }
        }
    }
    RValue_SetReal(&result, id);
}
