#include "world/room_state.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/console.h"
#include "script/gc.h"
#include "script/global_variables.h"
#include "script/runtime_error.h"
#include "script/value_stream_io.h"
#include "script/world_services.h"
#include "world/collision_index.h"
#include "world/object_type.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

RoomStateLayerHooks g_RoomStateLayerHooks;

namespace {

// Smallest sizes of the records, so that a count can be judged against the bytes left
// before anything is made for it.
constexpr int kTileRecordBytes = 14 * 4;
constexpr int kInstanceRecordBytes = 31 * 4 + 12 * 4 + 4 + 4 + 4;
constexpr int kRoomStateBytes = 1 + 7 * 4 + 1 + 8 * 13 * 4 + 4 + 8 * 17 * 4 + 4 * 4;

std::string CaptionText(const RValue& caption) {
    return RValue_Kind(&caption) == VALUE_STRING ? RValue_StringText(&caption) : "";
}

void SetCaption(RValue* caption, const std::string& text) {
    RValue_Free(caption);
    RValue_SetUndefined(caption);
    RValue_SetString(caption, text.c_str());
}

// Whether a depth change leaves the awake list as it stands (the layers then hold the drawing
// order): the list is sorted by depths its instances no longer have.
bool ListKeepsItsOrder() { return g_LayersMode && g_WorldNeighbours.Layer_OnInstanceDepthChanged; }

// An awake instance and the depth its list holds it sorted at (its sortedDepth once filed).
struct Filed {
    CInstance* inst;
    float depth;
};

bool NotANumber(float d) { return d != d; }

// Whether the walk that files an instance (from the list's end back past every depth above its
// own) puts it where a binary search would: the list runs by depth with no depth that is not a
// number, and so does what is filed into it.
bool SortedByNumbers(const std::vector<Filed>& order)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (NotANumber(order[i].depth) || (i > 0 && order[i].depth < order[i - 1].depth)) return false;
    return true;
}

// The step's end's walk for one instance: after the last one, from the end, whose depth is not
// above its own.
void WalkIn(std::vector<Filed>* order, CInstance* inst)
{
    size_t at = order->size();
    while (at > 0 && inst->depth < (*order)[at - 1].depth) --at;
    order->insert(order->begin() + static_cast<std::ptrdiff_t>(at), Filed{inst, inst->depth});
}

// Files `moving` (each in `order` once) again at their depths, as the step's end does: one at a
// time (an object change: out, then in again, before the next), or all taken out, then filed in
// turn (depth changes). Where every depth is a number both come to one stable merge of the rest
// with the moved sorted by depth, the moved going after the rest's equal depths and after those
// moved before them; a depth that is not a number compares with nothing, and only the walk
// itself says where its neighbours go.
void FileAgain(std::vector<Filed>* order, const std::vector<CInstance*>& moving, bool oneAtATime)
{
    if (moving.empty()) return;
    const bool movedToNumbers =
        std::none_of(moving.begin(), moving.end(), [](const CInstance* i) { return NotANumber(i->depth); });
    if (oneAtATime && !(movedToNumbers && SortedByNumbers(*order))) {
        for (CInstance* inst : moving) {
            order->erase(std::find_if(order->begin(), order->end(), [&](const Filed& f) { return f.inst == inst; }));
            WalkIn(order, inst);
        }
        return;
    }
    const std::unordered_set<const CInstance*> moved(moving.begin(), moving.end());
    order->erase(std::remove_if(order->begin(), order->end(), [&](const Filed& f) { return moved.count(f.inst) != 0; }),
                 order->end());
    if (!(movedToNumbers && SortedByNumbers(*order))) {
        for (CInstance* inst : moving) WalkIn(order, inst);
        return;
    }
    std::vector<Filed> sorted;
    sorted.reserve(moving.size());
    for (CInstance* inst : moving) sorted.push_back({inst, inst->depth});
    const auto byDepth = [](const Filed& a, const Filed& b) { return a.depth < b.depth; };
    std::stable_sort(sorted.begin(), sorted.end(), byDepth);
    std::vector<Filed> merged;
    merged.reserve(order->size() + sorted.size());
    std::merge(order->begin(), order->end(), sorted.begin(), sorted.end(), std::back_inserter(merged), byDepth);
    order->swap(merged);
}

// The instances of `queue` the step's end files again in this room: awake, on its awake list
// (the woken by then too), each once.
std::vector<CInstance*> MovedHere(const std::vector<CInstance*>& queue,
                                  const std::unordered_set<const CInstance*>& listed)
{
    std::vector<CInstance*> moving;
    std::unordered_set<const CInstance*> seen;
    for (CInstance* inst : queue) {
        if (inst->instFlags & INSTANCE_DEACTIVATED) continue;
        if (listed.count(inst) && seen.insert(inst).second) moving.push_back(inst);
    }
    return moving;
}

// Those the running room's step's end wakes: still on its sleepers' list, their flag already
// awake.
bool WokenAtStepEnd(const CRoom* room, const CInstance* inst)
{
    return room == g_RunRoom && !(inst->instFlags & INSTANCE_DEACTIVATED);
}

// A room's awake list as the step's end will file it, each with the depth it is filed at. The
// step's end first files the running room's woken by depth, after the awake, then files an
// instance whose object changed again by its depth, one after the other, then (where the list
// follows depths) the depth changes all together, each in the room that files it, running or
// kept. The woken are counted in: a twin woken and changed in the saving step is filed after
// its equal twin only then, and a load that filed it by depth alone would put it before. A
// load gives a list that keeps its order back as written; one that follows depths it files by
// depth one instance after the other. Where every depth is a number that agrees with the
// step's end whatever the order written, but a depth that is not a number compares with
// nothing, so a twin filed after such a one would stay after it: the order written is the one
// the step's end makes, as it makes it.
std::vector<Filed> ActiveAtStepEnd(const CRoom* room) {
    std::vector<Filed> order;
    order.reserve(static_cast<size_t>(room->activeCount));
    for (CInstance* inst = room->activeFirst; inst; inst = inst->roomNext) order.push_back({inst, inst->sortedDepth});
    for (CInstance* inst = room->deactivatedFirst; inst; inst = inst->roomNext)
        if (WokenAtStepEnd(room, inst)) WalkIn(&order, inst);
    const bool depthsMove = !ListKeepsItsOrder() && !g_StepLists.depthChanged.empty();
    if (g_StepLists.objectChanged.empty() && !depthsMove) return order;
    // Sets, not searches: a save in a step that moved thousands of instances stays about as
    // cheap as the step's end's own filing.
    std::unordered_set<const CInstance*> listed;
    listed.reserve(order.size());
    for (const Filed& f : order) listed.insert(f.inst);
    FileAgain(&order, MovedHere(g_StepLists.objectChanged, listed), true);
    if (depthsMove) FileAgain(&order, MovedHere(g_StepLists.depthChanged, listed), false);
    return order;
}

// A room's records in the order a save gives them: the awake as the step's end will file
// them, then the sleepers. The order section names records by their index here, so both
// sections are written from this one walk and cannot name different instances.
struct SavedRecords {
    std::vector<CInstance*> all;
    std::vector<float> filedDepths;  // of the awake
    size_t awake = 0;
};

SavedRecords SavedRecordsOf(const CRoom* room) {
    SavedRecords out;
    const std::vector<Filed> awake = ActiveAtStepEnd(room);
    out.all.reserve(awake.size() + static_cast<size_t>(room->deactivatedCount));
    out.filedDepths.reserve(awake.size());
    for (const Filed& f : awake) {
        out.all.push_back(f.inst);
        out.filedDepths.push_back(f.depth);
    }
    out.awake = out.all.size();
    for (CInstance* inst = room->deactivatedFirst; inst; inst = inst->roomNext)
        if (!WokenAtStepEnd(room, inst)) out.all.push_back(inst);
    return out;
}

bool WriteRecords(IValueStream* out, const CRoom* room) {
    const SavedRecords records = SavedRecordsOf(room);
    const auto write = [&](size_t from, size_t to) {
        if (!Stream_WriteS32(out, static_cast<int32_t>(to - from))) return false;
        for (size_t i = from; i < to; ++i)
            if (!records.all[i]->Serialise(out)) return false;
        return true;
    };
    return write(0, records.awake) && write(records.awake, records.all.size());
}

bool ReadInstances(StreamReader& r, InstanceSaveRecords* out) {
    const int32_t n = r.Count(kInstanceRecordBytes);
    if (!r.ok) return false;
    out->records.resize(static_cast<size_t>(n));
    for (InstanceSaveRecord& record : out->records)
        if (!CInstance::ReadRecord(r.buffer, &record, &out->variables)) return r.ok = false;
    return true;
}

// Made off their object's lists: only the running room's awake instances join them, and only
// once all are made (Room_ApplyState). A kept room's instances join them when that room is
// entered again, so filing them here would give them the running room's events and queries,
// and file them twice on the way back.
CInstance* MakeInstance(const InstanceSaveRecord& record, StagedVariables* variables) {
    // Made without an object: the record's object is given once, so no object list is
    // searched for an instance that was never on it.
    CInstance* inst = CInstance::Create(0, 0, 0, -1, false);
    if (!inst) return nullptr;
    inst->ApplyRecord(record, variables, false);
    GC_AddRoot(inst);
    return inst;
}

}  // namespace

// ---- header ----------------------------------------------------------------------------------
bool Run_SaveHeader(IValueStream* out) {
    const GameGlobals& g = g_GameGlobals;
    return Stream_WriteS32(out, kSavedGameMarker) && Stream_WriteS32(out, g_RunGlobals.gameId) &&
           Stream_WriteS32(out, g_RunRoomIndex) && Stream_WriteS32(out, g_NewRoom) &&
           Stream_WriteS32(out, g.transitionKind) && Stream_WriteS32(out, g.score) &&
           Stream_WriteS32(out, g.showScore ? 1 : 0) && Stream_WriteS32(out, g.scoreShownByGame ? 1 : 0) &&
           Stream_WriteText(out, CaptionText(g.captionScore).c_str()) && Stream_WriteS32(out, g.lives) &&
           Stream_WriteS32(out, g.showLives ? 1 : 0) && Stream_WriteText(out, CaptionText(g.captionLives).c_str()) &&
           Stream_WriteF64(out, g.health) && Stream_WriteS32(out, g.showHealth ? 1 : 0) &&
           Stream_WriteText(out, CaptionText(g.captionHealth).c_str()) && Stream_WriteS32(out, g.cursorSprite) &&
           Stream_WriteS32(out, g_RunGlobals.frameCounter) && Stream_WriteS32(out, g_RunGlobals.drawEnabled ? 1 : 0);
}

bool Run_ReadHeader(IValueStream* in, StagedHeader* h) {
    StreamReader r{in};
    if (r.I32() != kSavedGameMarker) return false;
    h->gameId = r.I32();
    h->room = r.I32();
    h->newRoom = r.I32();
    h->transitionKind = r.I32();
    h->score = r.I32();
    h->showScore = r.B();
    h->scoreSet = r.B();
    h->scoreCaption = r.Text();
    h->lives = r.I32();
    h->showLives = r.B();
    h->livesCaption = r.Text();
    h->health = r.F64();
    h->showHealth = r.B();
    h->healthCaption = r.Text();
    h->cursorSprite = r.I32();
    h->frameCounter = r.I32();
    h->drawEnabled = r.B();
    return r.ok;
}

void Run_ApplyHeader(const StagedHeader& h) {
    GameGlobals& g = g_GameGlobals;
    g_RunGlobals.gameId = h.gameId;
    g_RunRoomIndex = h.room;
    g_NewRoom = h.newRoom;
    g.transitionKind = h.transitionKind;
    g.score = h.score;
    g.showScore = h.showScore ? 1 : 0;
    g.scoreShownByGame = h.scoreSet;
    SetCaption(&g.captionScore, h.scoreCaption);
    g.lives = h.lives;
    g.showLives = h.showLives ? 1 : 0;
    SetCaption(&g.captionLives, h.livesCaption);
    g.health = h.health;
    g.showHealth = h.showHealth ? 1 : 0;
    SetCaption(&g.captionHealth, h.healthCaption);
    g.cursorSprite = h.cursorSprite;
    g_RunGlobals.frameCounter = h.frameCounter;
    g_RunGlobals.drawEnabled = h.drawEnabled;
}

// ---- one room --------------------------------------------------------------------------------
bool Room_SaveState(const CRoom* room, IValueStream* out) {
    if (room->physics || room->physicsWorld) {
        Code_RuntimeError("ERROR: game_save unavailable for rooms using physics");
        return false;
    }
    auto S = [out](int32_t v) { return Stream_WriteS32(out, v); };
    auto F = [out](float v) { return Stream_WriteF32(out, v); };
    bool ok = Stream_WriteText(out, room->caption) && S(room->width) && S(room->height) && S(room->speed) &&
              S(room->persistent ? 1 : 0) && Stream_WriteU32(out, static_cast<uint32_t>(room->backgroundColour)) &&
              S(room->showColour) && Stream_WriteText(out, room->codeText.c_str());
    for (const CRoomBackground& b : room->backgrounds)
        ok = ok && S(b.visible) && S(b.foreground) && S(b.index) && F(b.x) && F(b.y) && S(b.htiled) && S(b.vtiled) &&
             F(b.hspeed) && F(b.vspeed) && F(b.xscale) && F(b.yscale) && S(b.blend) && F(b.alpha);
    ok = ok && S(room->viewsEnabled);
    for (const CRoomView& v : room->views)
        ok = ok && S(v.visible) && S(static_cast<int32_t>(v.xview)) && S(static_cast<int32_t>(v.yview)) &&
             S(static_cast<int32_t>(v.wview)) && S(static_cast<int32_t>(v.hview)) && S(v.xport) && S(v.yport) &&
             S(v.wport) && S(v.hport) && F(v.angle) && S(v.hborder) && S(v.vborder) && S(v.hspeed) &&
             S(v.vspeed) && S(v.object) && S(v.surfaceId) && S(v.camera);
    ok = ok && S(static_cast<int32_t>(room->tiles.size()));
    for (const RoomTile& t : room->tiles)
        ok = ok && F(t.x) && F(t.y) && S(t.background) && S(t.left) && S(t.top) && S(t.width) && S(t.height) &&
             F(t.depth) && S(t.id) && F(t.xscale) && F(t.yscale) && S(t.blend) && F(t.alpha) && S(t.visible ? 1 : 0);
    const RoomStateLayerHooks& h = g_RoomStateLayerHooks;
    const int32_t layers = h.count && h.write ? h.count(room) : 0;
    ok = ok && S(layers) && (layers == 0 || h.write(room, out));
    return ok && WriteRecords(out, room);
}

bool Room_ReadState(IValueStream* in, StagedRoomState* s) {
    StreamReader r{in};
    s->caption = r.Text();
    s->width = r.I32();
    s->height = r.I32();
    s->speed = r.I32();
    s->persistent = r.B();
    s->colour = r.U32();
    s->showColour = r.I32();
    s->codeText = r.Text();
    for (CRoomBackground& b : s->backgrounds) {
        b.visible = r.B();
        b.foreground = r.B();
        b.index = r.I32();
        b.x = r.F32();
        b.y = r.F32();
        b.htiled = r.B();
        b.vtiled = r.B();
        b.hspeed = r.F32();
        b.vspeed = r.F32();
        b.xscale = r.F32();
        b.yscale = r.F32();
        b.blend = r.I32();
        b.alpha = r.F32();
    }
    s->viewsEnabled = r.I32();
    for (CRoomView& v : s->views) {
        v.visible = r.B();
        v.xview = static_cast<float>(r.I32());
        v.yview = static_cast<float>(r.I32());
        v.wview = static_cast<float>(r.I32());
        v.hview = static_cast<float>(r.I32());
        v.xport = r.I32();
        v.yport = r.I32();
        v.wport = r.I32();
        v.hport = r.I32();
        v.angle = r.F32();
        v.hborder = r.I32();
        v.vborder = r.I32();
        v.hspeed = r.I32();
        v.vspeed = r.I32();
        v.object = r.I32();
        v.surfaceId = r.I32();
        v.camera = r.I32();
    }
    const int32_t tiles = r.Count(kTileRecordBytes);
    s->tiles.resize(static_cast<size_t>(tiles));
    for (RoomTile& t : s->tiles) {
        t.x = r.F32();
        t.y = r.F32();
        t.background = r.I32();
        t.left = r.I32();
        t.top = r.I32();
        t.width = r.I32();
        t.height = r.I32();
        t.depth = r.F32();
        t.id = r.I32();
        t.xscale = r.F32();
        t.yscale = r.F32();
        t.blend = r.I32();
        t.alpha = r.F32();
        t.visible = r.B();
    }
    const int32_t layers = r.Count(4);
    if (!r.ok) return false;
    if (layers > 0) {
        // Without the layers' reader a saved layer cannot be taken apart.
        if (!g_RoomStateLayerHooks.parse || !g_RoomStateLayerHooks.parse(in, layers, &s->layers)) return false;
    }
    return ReadInstances(r, &s->active) && ReadInstances(r, &s->deactivated);
}

void Room_ApplyState(CRoom* room, StagedRoomState* s, bool registerInstances) {
    room->SetCaption(s->caption.c_str());
    room->width = s->width;
    room->height = s->height;
    room->speed = s->speed;
    room->persistent = s->persistent ? 1 : 0;
    room->backgroundColour = static_cast<int32_t>(s->colour);
    room->showColour = s->showColour;
    room->codeText = s->codeText;
    room->hasCodeText = !s->codeText.empty();
    std::copy(std::begin(s->backgrounds), std::end(s->backgrounds), room->backgrounds);
    room->viewsEnabled = s->viewsEnabled;
    std::copy(std::begin(s->views), std::end(s->views), room->views);
    room->tiles = std::move(s->tiles);
    room->lastTileIndex = static_cast<int>(room->tiles.size()) - 1;
    if (s->layers && g_RoomStateLayerHooks.commit) g_RoomStateLayerHooks.commit(room, s->layers.get());
    s->layers.reset();
    const size_t activeRecords = s->active.records.size();
    const size_t records = activeRecords + s->deactivated.records.size();
    const bool ordered = s->hasOrder && s->layerPlaces.size() == records;
    // A list that keeps its order comes back as written, each awake instance at the depth the
    // saving run's list sorted it by; without those depths (a save of an older build) it is
    // filed by depth.
    const bool asWritten = ordered && !s->filedDepths.empty() && s->filedDepths.size() == activeRecords;
    // Each record's instance and the depth it was saved with: joining a layer takes the
    // layer's depth, and a depth change still queued at the save must find the saved one.
    std::vector<CInstance*> made(records, nullptr);
    std::vector<float> savedDepths(records, 0.0f);
    std::vector<size_t> joining;
    struct Joining {
        bool changed;  // its object changed in the saving step
        bool woken;    // woken in the saving step: still with the sleepers when written
        CInstance* inst;
    };
    std::vector<Joining> joiningObjects;
    // A save taken in the frame of a wake or a sleep finds the instance still in the list it
    // leaves at the frame's end: it is filed by its flag, where the frame's end would file it,
    // so the lists come back as the saving run has them from then on. The woken join the awake
    // after those already awake (a save now writes the running room's woken among the awake,
    // where the step's end files them; older ones kept them with the sleepers); those put to
    // sleep join the sleepers after those already asleep, in the order they were awake.
    // Where layers draw the room, a depth set by script leaves the awake list as it was: the
    // list is saved as it stands, and those that stay awake are given it back as written
    // (entering a kept room joins its instances to their objects in that order).
    const bool listAsSaved = g_LayersMode && g_WorldNeighbours.Layer_OnInstanceDepthChanged;
    const auto file = [&](InstanceSaveRecords& list, size_t first, bool asleepOnly, bool awakeOnly) {
        for (size_t i = 0; i < list.records.size(); ++i) {
            const InstanceSaveRecord& record = list.records[i];
            const bool asleep = (record.flags & INSTANCE_DEACTIVATED) != 0;
            if ((asleepOnly && !asleep) || (awakeOnly && asleep)) continue;
            // One destroyed in the saving step waits in the lists only for that step's end to
            // let it go; the loaded room is the room after that end, so it is not made again.
            if (record.flags & INSTANCE_DESTROYED) continue;
            CInstance* inst = MakeInstance(record, &list.variables);
            if (!inst) continue;
            made[first + i] = inst;
            savedDepths[first + i] = inst->depth;
            // A kept room's instances join their layers when the room is entered again.
            if (!registerInstances && ordered) inst->savedLayerPlace = s->layerPlaces[first + i];
            if (inst->instFlags & INSTANCE_DEACTIVATED) room->AppendDeactivated(inst);
            else if (asWritten && first == 0) room->AppendActive(inst, s->filedDepths[i]);
            else if (awakeOnly && listAsSaved) room->AppendActive(inst);
            else room->InsertActive(inst);
            if (registerInstances) {
                Instance_Map().Insert(inst->id, inst);
                joining.push_back(first + i);
                if (!asleep)
                    joiningObjects.push_back({(record.flags & INSTANCE_OBJECT_CHANGED) != 0,
                                              (record.flags & INSTANCE_FILED_DEACTIVATED) != 0, inst});
            } else if (inst->instFlags & INSTANCE_DEACTIVATED) {
                // A kept room left behind keeps its sleeping instances in the id map, as
                // leaving it does: entering it again files only its awake ones, so one woken
                // there would otherwise be found by no id.
                inst->instFlags |= INSTANCE_IN_ROOM_AWAY;
                Instance_Map().Insert(inst->id, inst);
            }
        }
    };
    file(s->active, 0, false, true);
    file(s->deactivated, activeRecords, false, false);
    file(s->active, 0, true, false);
    // An object's instances are walked (instance_find, with) in the order they joined it: the
    // order they were made in, which is the order of their ids, save for those the saving
    // step moved to another object, which its end appends in the order they changed. The
    // records are written in draw order, so the awake join here by id, the changed last. The
    // step's end appends the woken after those awake before it: a twin woken joins after its
    // twin, wherever the woken one is drawn.
    std::stable_sort(joiningObjects.begin(), joiningObjects.end(), [](const Joining& a, const Joining& b) {
        if (a.changed != b.changed) return b.changed;
        if (a.inst->id != b.inst->id) return a.inst->id < b.inst->id;
        return !a.woken && b.woken;
    });
    for (const Joining& j : joiningObjects)
        if (j.inst->object) ObjectType_AddInstance(j.inst->object, j.inst);
    // Each instance joins its layer as the newest there. With the saved places they join from
    // the last drawn to the first, so each layer draws them as the saving run did, and the
    // ones asleep keep their rank for when they wake. Without them (a save of an older build)
    // they join from the highest id down: a layer draws them in the order of their ids, which
    // is the order the room placed them in. Instances that had no place join first, behind
    // the rest.
    const auto placeOf = [&](size_t i) { return ordered ? s->layerPlaces[i] : -1; };
    std::stable_sort(joining.begin(), joining.end(), [&](size_t a, size_t b) {
        if (placeOf(a) != placeOf(b)) return placeOf(a) < 0 || (placeOf(b) >= 0 && placeOf(a) > placeOf(b));
        return made[a]->id > made[b]->id;
    });
    for (size_t i : joining) Instance_JoinLayer(room, made[i]);
    if (ordered && !s->queuedDepths.empty()) {
        // The saving step's end applies the depth changes it queued; the loaded room is
        // that step's room after its end, so they are applied here, in the same order.
        std::vector<CInstance*> queued;
        for (int32_t i : s->queuedDepths) {
            CInstance* inst = made[static_cast<size_t>(i)];
            if (!inst) continue;
            inst->depth = savedDepths[static_cast<size_t>(i)];
            queued.push_back(inst);
        }
        Run_ApplyDepthChanges(room, queued);
    }
    s->layerPlaces.clear();
    s->queuedDepths.clear();
    s->filedDepths.clear();
    s->active.records.clear();
    s->deactivated.records.clear();
}

// ---- the rooms section -----------------------------------------------------------------------
bool Run_SaveRooms(IValueStream* out) {
    const std::vector<CRoom*>& table = Run_RoomTable();
    if (!Stream_WriteS32(out, static_cast<int32_t>(table.size())) || !Stream_WriteS32(out, g_RoomLastInstanceId) ||
        !Stream_WriteS32(out, g_RoomLastTileId))
        return false;
    for (const CRoom* room : table) {
        if (!Stream_WriteS32(out, room ? 1 : 0)) return false;
        if (room && !Room_SaveState(room, out)) return false;
    }
    return true;
}

namespace {

// The saved ids a game can hold (room.h): an id below the first would have with(id) reach an
// object's instances, so one no record places is refused. Instances sharing an id are taken: a
// game makes such twins itself, whenever a record's room places it again while its instance
// stays away (asleep or left in a kept room), as often as the game goes round, and the record
// may be one room_instance_add made in an earlier run, which the save does not hold: no check of
// the save tells those from twins written by hand, and a save the game wrote must load.
bool SavedIdsAreOnesAGameHolds(const StagedRooms& rooms) {
    std::vector<int> low;
    for (const std::unique_ptr<StagedRoomState>& room : rooms.rooms) {
        if (!room) continue;
        for (const InstanceSaveRecords* list : {&room->active, &room->deactivated})
            for (const InstanceSaveRecord& r : list->records)
                if (r.id < INSTANCE_ID_FIRST) low.push_back(r.id);
    }
    if (low.empty()) return true;
    const std::vector<int> placed = Room_PlacedInstanceIds();
    return std::all_of(low.begin(), low.end(),
                       [&](int id) { return std::binary_search(placed.begin(), placed.end(), id); });
}

}  // namespace

bool Run_ReadRooms(IValueStream* in, StagedRooms* out) {
    StreamReader r{in};
    const int32_t n = r.Count(4);
    out->lastInstanceId = r.I32();
    out->lastTileId = r.I32();
    if (!r.ok) return false;
    out->rooms.clear();
    out->rooms.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t present = r.I32();
        if (!r.ok || (present != 0 && present != 1)) return false;
        if (!present) continue;
        if (in->BytesLeft() < kRoomStateBytes) return false;
        auto state = std::make_unique<StagedRoomState>();
        if (!Room_ReadState(in, state.get())) return false;
        out->rooms[static_cast<size_t>(i)] = std::move(state);
    }
    return SavedIdsAreOnesAGameHolds(*out);
}

void Run_CommitRooms(StagedRooms* staged, int currentRoom) {
    if (CRoom* running = g_RunRoom) {
        running->FreeActiveInstances();
        running->FreeDeactivatedInstances();
    }
    Object_ClearInstanceLists();
    // Kept rooms free their own instances below; what else the id map still holds belongs
    // to no room and is released here, so no instance is released twice.
    {
        std::vector<CInstance*> loose;
        CHash<CInstance>::Iterator it(&Instance_Map());
        CInstance* inst = nullptr;
        while (it.Next(&inst))
            if (inst && !inst->inRoomList && !(inst->instFlags & INSTANCE_FILED_DEACTIVATED)) loose.push_back(inst);
        Instance_Map().Clear(eClear_NodesOnly);
        for (CInstance* l : loose) {
            l->ReleaseLinks();
            GC_RemoveRoot(l);
        }
    }
    // The saved counter is a floor no lower than the first id; the ids in use raise it below.
    g_RoomLastInstanceId = std::max(staged->lastInstanceId, INSTANCE_ID_FIRST);
    Room_RaiseLastInstanceIdPastRecords();
    g_RoomLastTileId = staged->lastTileId;
    std::vector<CRoom*>& table = Run_RoomTable();
    g_RunRoom = nullptr;
    for (CRoom*& room : table) {
        if (!room) continue;
        // The cameras just read stay: they are not the old copy's to destroy.
        if (g_LayersMode)
            for (CRoomView& v : room->views) v.camera = -1;
        room->Clear();
        delete room;
        room = nullptr;
    }
    table.assign(staged->rooms.size(), nullptr);
    for (size_t i = 0; i < staged->rooms.size(); ++i) {
        if (!staged->rooms[i]) continue;
        auto* room = new CRoom();
        Room_ApplyState(room, staged->rooms[i].get(), static_cast<int>(i) == currentRoom);
        table[i] = room;
    }
    staged->rooms.clear();
    // A save the game did not write may hold a counter below the ids of its own instances.
    for (const CRoom* room : table) {
        if (!room) continue;
        for (const CInstance* inst = room->activeFirst; inst; inst = inst->roomNext)
            Room_RaiseLastInstanceIdTo(inst->id);
        for (const CInstance* inst = room->deactivatedFirst; inst; inst = inst->roomNext)
            Room_RaiseLastInstanceIdTo(inst->id);
    }
    g_RunRoom = currentRoom >= 0 && static_cast<size_t>(currentRoom) < table.size() ? table[static_cast<size_t>(currentRoom)]
                                                                                     : nullptr;
    if (g_WorldNeighbours.Room_ApplyViewSize) g_WorldNeighbours.Room_ApplyViewSize();
    if (CRoom* room = g_RunRoom) {
        for (CInstance* inst = room->activeFirst; inst; inst = inst->roomNext) {
            if (Instance_Map().Find(inst->id)) continue;
            Instance_Map().Insert(inst->id, inst);
            Collision_AddInstance(inst);
            Instance_JoinLayer(room, inst);
        }
    }
    Collision_RebuildTree(true);
}

// ---- the order section -----------------------------------------------------------------------
namespace {

// The section's tag and form: what a game writes after a save into a buffer of its own is taken
// for the section only when it starts with both and fits the rooms read.
constexpr int32_t kOrderTag = 0x4F52444C;
// The second form adds, for each room, the depths its awake list is sorted by: written where
// the list keeps its order (the first form, from older builds, still loads; rooms that follow
// depths are written in it, as the list is then sorted by the depths the records hold).
constexpr int32_t kOrderForm = 1;
constexpr int32_t kOrderFormFiled = 2;

// Whether every value of `values` is either -1 (when `noneAllowed`) or one of 0 .. n-1, none
// twice, and, with `dense`, the values that are not -1 are exactly 0 .. k-1.
bool DistinctBelow(const std::vector<int32_t>& values, size_t n, bool noneAllowed, bool dense) {
    std::vector<char> seen(n, 0);
    size_t count = 0;
    for (int32_t v : values) {
        if (v == -1 && noneAllowed) continue;
        if (v < 0 || static_cast<size_t>(v) >= n || seen[static_cast<size_t>(v)]) return false;
        seen[static_cast<size_t>(v)] = 1;
        ++count;
    }
    return !dense || std::all_of(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(count), [](char c) { return c; });
}

}  // namespace

namespace {

// One room of the order section: the count of records, each record's place, the count of
// queued depth changes and the records they are for; in the second form the count of awake
// records and the depth each is filed at.
bool WriteRoomOrder(const CRoom* room, bool filed, IValueStream* out) {
    const SavedRecords saved = SavedRecordsOf(room);
    const std::vector<CInstance*>& records = saved.all;
    std::vector<int32_t> places(records.size(), -1);
    if (g_RoomStateLayerHooks.instanceRank) {
        std::vector<std::pair<int64_t, size_t>> ranked;
        for (size_t i = 0; i < records.size(); ++i) {
            int64_t rank = 0;
            if (g_RoomStateLayerHooks.instanceRank(room, records[i], &rank)) ranked.emplace_back(rank, i);
        }
        std::sort(ranked.begin(), ranked.end());
        for (size_t p = 0; p < ranked.size(); ++p) places[ranked[p].second] = static_cast<int32_t>(p);
    }
    // Only the running room's changes are queued: a kept room left behind has none.
    std::vector<int32_t> queued;
    if (room == g_RunRoom && !g_StepLists.depthChanged.empty()) {
        std::unordered_map<const CInstance*, int32_t> indexOf;
        for (size_t i = 0; i < records.size(); ++i) indexOf.emplace(records[i], static_cast<int32_t>(i));
        for (const CInstance* inst : g_StepLists.depthChanged) {
            const auto it = indexOf.find(inst);
            if (it != indexOf.end()) queued.push_back(it->second);
        }
    }
    auto S = [out](int32_t v) { return Stream_WriteS32(out, v); };
    bool ok = S(static_cast<int32_t>(places.size()));
    for (int32_t p : places) ok = ok && S(p);
    ok = ok && S(static_cast<int32_t>(queued.size()));
    for (int32_t q : queued) ok = ok && S(q);
    if (!filed) return ok;
    ok = ok && S(static_cast<int32_t>(saved.filedDepths.size()));
    for (float d : saved.filedDepths) ok = ok && Stream_WriteF32(out, d);
    return ok;
}

// Reads one room's part into *places and *queued; false when it does not fit the room's records.
bool ReadRoomOrder(StreamReader& r, const StagedRoomState& s, bool running, bool filed, std::vector<int32_t>* places,
                   std::vector<int32_t>* queued, std::vector<float>* filedDepths) {
    const size_t records = s.active.records.size() + s.deactivated.records.size();
    const int32_t n = r.Count(4);
    if (!r.ok || static_cast<size_t>(n) != records) return false;
    places->resize(records);
    for (int32_t& p : *places) p = r.I32();
    const int32_t m = r.Count(4);
    if (!r.ok || static_cast<size_t>(m) > records || (m > 0 && !running)) return false;
    queued->resize(static_cast<size_t>(m));
    for (int32_t& q : *queued) q = r.I32();
    if (filed) {
        const int32_t awake = r.Count(4);
        if (!r.ok || static_cast<size_t>(awake) != s.active.records.size()) return false;
        filedDepths->resize(static_cast<size_t>(awake));
        for (float& d : *filedDepths) d = r.F32();
    }
    return r.ok && DistinctBelow(*places, records, true, true) && DistinctBelow(*queued, records, false, false);
}

}  // namespace

bool Run_SaveOrder(IValueStream* out) {
    const std::vector<CRoom*>& table = Run_RoomTable();
    const bool filed = ListKeepsItsOrder();
    bool ok = Stream_WriteS32(out, kOrderTag) && Stream_WriteS32(out, filed ? kOrderFormFiled : kOrderForm) &&
              Stream_WriteS32(out, static_cast<int32_t>(table.size()));
    for (const CRoom* room : table) {
        ok = ok && Stream_WriteS32(out, room ? 1 : 0);
        if (room) ok = ok && WriteRoomOrder(room, filed, out);
    }
    return ok;
}

void Run_ReadOrder(IValueStream* in, int currentRoom, StagedRooms* rooms) {
    if (in->BytesLeft() < 3 * 4) return;
    StreamReader r{in};
    if (r.I32() != kOrderTag) return;
    const int32_t form = r.I32();
    if (!r.ok || (form != kOrderForm && form != kOrderFormFiled)) return;
    const int32_t n = r.Count(4);
    if (!r.ok || static_cast<size_t>(n) != rooms->rooms.size()) return;
    std::vector<std::vector<int32_t>> places(rooms->rooms.size()), queued(rooms->rooms.size());
    std::vector<std::vector<float>> filedDepths(rooms->rooms.size());
    for (size_t i = 0; i < rooms->rooms.size(); ++i) {
        const StagedRoomState* s = rooms->rooms[i].get();
        const int32_t present = r.I32();
        if (!r.ok || present != (s ? 1 : 0)) return;
        if (s && !ReadRoomOrder(r, *s, static_cast<int>(i) == currentRoom, form == kOrderFormFiled, &places[i],
                                &queued[i], &filedDepths[i]))
            return;
    }
    for (size_t i = 0; i < rooms->rooms.size(); ++i) {
        StagedRoomState* s = rooms->rooms[i].get();
        if (!s) continue;
        s->hasOrder = true;
        s->layerPlaces = std::move(places[i]);
        s->queuedDepths = std::move(queued[i]);
        s->filedDepths = std::move(filedDepths[i]);
    }
}
