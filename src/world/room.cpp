#include "world/room.h"
#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"
#include "core/number_cast.h"
#include "script/code_unit.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"
#include "world/room_transitions.h"
#include "world/room_variables.h"
#include "world/run_state.h"
#include "world/collision_index.h"
#include "world/world_neighbours.h"

int g_RoomLastInstanceId = 100000;
int g_RoomLastTileId = 10000000;
int g_DestroyedInstanceCount = 0;
WorldNeighbours g_WorldNeighbours;

namespace {

constexpr uint32_t kEntryMinimum = 56;     // without the physics fields
constexpr uint32_t kEntryWithPhysics = 88;  // format 6 and later
constexpr uint32_t kEntryLayerList = 88;   // entry version 2 and later
constexpr uint32_t kEntrySequenceList = 92;  // entry version 3 and later
constexpr int kRebuildThreshold = 250;

std::vector<CCode*> g_roomCodes;

bool Fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// The instance's own entry: another instance may share its id (a game file's room can place
// two under one) and stand first.
void RemoveFromIdMap(CInstance* inst) { Instance_Map().RemoveValue(inst->id, inst); }

// A twin's rank, best first, by the lists as the step's end leaves them: awake in the running
// room, asleep there, or asleep in a kept room left behind (ordered further by the room), or
// nowhere the choice looks. A wake or a sleep asked for in this step moves the instance between
// the lists only at the step's end, while its flag already says which it is: a twin woken joins
// the awake, one put to sleep joins the sleepers after those already there.
enum TwinRank { kAwake, kAsleepFiled, kAsleepPending, kAway, kUnranked };

TwinRank RankOf(const CInstance* inst)
{
    const CRoom* room = inst->filedRoom;
    if (!room) return kUnranked;
    const bool asleep = (inst->instFlags & INSTANCE_DEACTIVATED) != 0;
    if (room == g_RunRoom) {
        if (asleep) return inst->inRoomList ? kAsleepPending : kAsleepFiled;
        return kAwake;
    }
    // Of a room not running only the sleepers count: its awake ones left the map with it.
    return asleep && !inst->inRoomList ? kAway : kUnranked;
}

uint64_t NextFiledStamp()
{
    static uint64_t last = 0;
    return ++last;
}

// Whether a stands before b in the one list that holds both. Four walks go out a step at a
// time, from each of them both ways, and the first to meet the other twin or a list's end
// decides: the cost is the least of the distance between them and their distances to the
// list's ends.
bool ListedBefore(const CInstance* a, const CInstance* b)
{
    if (a == b) return false;
    for (const CInstance *aNext = a, *aPrev = a, *bNext = b, *bPrev = b;;) {
        aNext = aNext->roomNext;
        if (aNext == b) return true;
        if (!aNext) return false;
        bPrev = bPrev->roomPrev;
        if (bPrev == a) return true;
        if (!bPrev) return false;
        bNext = bNext->roomNext;
        if (bNext == a) return false;
        if (!bNext) return true;
        aPrev = aPrev->roomPrev;
        if (aPrev == b) return false;
        if (!aPrev) return true;
    }
}

// Whether a stands before b in the awake list that holds both, read off the two instances
// wherever its filing keeps it in order: by depth, then by stamp.
bool ActiveBefore(const CInstance* a, const CInstance* b)
{
    if (a->filedRoom->activeUnordered) return ListedBefore(a, b);
    if (a->sortedDepth != b->sortedDepth) return a->sortedDepth < b->sortedDepth;
    return a->filedStamp < b->filedStamp;
}

// Whether a, awake in the list, stays before w, a sleeper woken in this step, once the step's
// end files w as InsertActive does: after the last one whose depth is not above w's.
bool StaysBeforeWoken(const CInstance* a, const CInstance* w)
{
    if (!a->filedRoom->activeUnordered) return !(w->depth < a->sortedDepth);
    for (const CInstance* after = a->filedRoom->activeLast; after && w->depth < after->sortedDepth;
         after = after->roomPrev)
        if (after == a) return false;
    return true;
}

// Whether a stands before b, twins of one rank in one room, once the step ends, where at least
// one of them is a sleeper woken in this step: the step's end files those into the awake list
// by depth, one after the other in their sleepers' order. Kept out of line: a look-up seldom
// meets one.
[[gnu::noinline]] bool WokenBefore(const CInstance* a, const CInstance* b)
{
    const bool aWaits = (a->instFlags & INSTANCE_FILED_DEACTIVATED) != 0;
    const bool bWaits = (b->instFlags & INSTANCE_FILED_DEACTIVATED) != 0;
    if (!aWaits) return StaysBeforeWoken(a, b);
    if (!bWaits) return !StaysBeforeWoken(b, a);
    // The one filed first is filed first again, and the later one goes after it unless its
    // depth is lower.
    return a->filedStamp < b->filedStamp ? !(b->depth < a->depth) : a->depth < b->depth;
}

// Whether a stands before b, twins of one rank in one room, once the step ends. The sleepers'
// list only appends, so its stamps order it; those put to sleep in the step are appended in
// their awake list's order.
bool FiledBefore(const CInstance* a, const CInstance* b)
{
    const bool bWaits = (b->instFlags & INSTANCE_FILED_DEACTIVATED) != 0;
    if (a->instFlags & INSTANCE_FILED_DEACTIVATED)
        return bWaits && (a->instFlags & INSTANCE_DEACTIVATED) ? a->filedStamp < b->filedStamp : WokenBefore(a, b);
    return bWaits ? WokenBefore(a, b) : ActiveBefore(a, b);
}

int RoomOrder(const CRoom* room)
{
    const std::vector<CRoom*>& table = Run_RoomTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == room) return static_cast<int>(i);
    return -1;
}

// The first of the id's twins, live or (`destroyed`) destroyed, whose rank lies in [from, to].
CInstance* FirstTwin(int id, bool destroyed, TwinRank from, TwinRank to)
{
    CInstance* best = nullptr;
    TwinRank bestRank = kUnranked;
    int bestRoom = -1;  // its place in the room table, when away
    Instance_Map().ForEachOf(id, [&](CInstance* inst) {
        if (inst->id != id || ((inst->instFlags & INSTANCE_DESTROYED) != 0) != destroyed) return;
        const TwinRank rank = RankOf(inst);
        if (rank < from || rank > to || rank > bestRank) return;
        int room = -1;
        if (rank == kAway) {
            // Only a twin away that may win needs its room found.
            room = RoomOrder(inst->filedRoom);
            if (room < 0 || (bestRank == kAway && room > bestRoom)) return;
        }
        if (best && rank == bestRank && room == bestRoom && !FiledBefore(inst, best)) return;
        best = inst;
        bestRank = rank;
        bestRoom = room;
    });
    return best;
}

// Which of the instances sharing an id the id names: the first awake one in the running room's
// lists (its draw order first), else the first asleep one there, else the first asleep one in a
// kept room left behind, in room order; the lists taken as the step's end leaves them, so the
// answer does not change there. A load rebuilds each of these from the lists a save
// holds and the running room it names, so the id names the same twin before a save and after
// its load; and an awake twin is never hidden behind one asleep. The id map's own order is the
// history of entries and leaves, which no save keeps. A twin destroyed in this step stays in
// its lists and in the map until the step ends; it is named only when no live twin is found,
// so a destroy by id, with(id) and id.x reach the live one that step.
// The twins are the map's entries for the id, so a look-up costs what the twins cost, not what
// the rooms hold: each twin's room, list and flags rank it, and two twins of one rank are
// ordered by what their filing recorded (a walk out from both only where that cannot tell).
CInstance* NamedTwin(int id, CInstance* first)
{
    for (const bool destroyed : {false, true})
        if (CInstance* best = FirstTwin(id, destroyed, kAwake, kAway)) return best;
    return first;
}

// An instance created while an ancestor of its object takes part in collisions keeps its
// object in the collision tree too.
void InheritCollisionInterest(CInstance* inst)
{
    CObject* obj = inst->object;
    if (!obj || (obj->flags & (OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED))) return;
    for (CObject* p = obj->parent; p && p != obj; p = p->parent)
        if (p->flags & (OBJECT_HAS_COLLISION | OBJECT_COLLISION_QUERIED)) {
            obj->flags |= OBJECT_COLLISION_QUERIED;
            return;
        }
}

void ApplyRecord(CInstance* inst, const RoomInstanceRecord& r)
{
    inst->SetImageXScale(r.xscale);
    inst->SetImageYScale(r.yscale);
    inst->imageSpeed = r.imageSpeed;
    inst->imageIndex = static_cast<float>(r.imageIndex);
    inst->imageBlend = r.colour & 0xFFFFFFu;
    inst->imageAlpha = static_cast<float>(r.colour >> 24) / 255.0f;
    inst->SetImageAngle(r.angle);
    inst->RecomputeUntransformed();
}

}  // namespace

bool Room_ReadTileRecord(const ImageReader& im, uint64_t at, RoomTileRecord* out)
{
    if (!im.Contains(at, 48)) return false;
    RoomTileRecord& t = *out;
    int32_t* ints[] = {&t.x, &t.y, &t.background, &t.left, &t.top, &t.width, &t.height, &t.depth, &t.id};
    for (int k = 0; k < 9; ++k) im.I32(at + 4ull * k, ints[k]);
    im.F32(at + 36ull, &t.xscale);
    im.F32(at + 40ull, &t.yscale);
    im.U32(at + 44ull, &t.colour);
    return true;
}

bool Room_ReadOffsetList(const ImageReader& im, uint32_t list, std::vector<uint32_t>* out)
{
    out->clear();
    if (list == 0) return true;
    uint32_t count = 0;
    if (!im.U32(list, &count) || !im.Contains(list + 4ull, 4ull * count)) return false;
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i) im.U32(list + 4ull + 4ull * i, &(*out)[i]);
    return true;
}

// ---- code table of stored instances ------------------------------------------------------------

int Room_AddCode(int codeIndex)
{
    g_roomCodes.push_back(codeIndex != -1 && g_HasCompiledCode ? new CCode(codeIndex, false) : nullptr);
    return static_cast<int>(g_roomCodes.size()) - 1;
}

CCode* Room_GetCode(int tableIndex)
{
    if (tableIndex < 0 || tableIndex >= static_cast<int>(g_roomCodes.size())) return nullptr;
    return g_roomCodes[static_cast<size_t>(tableIndex)];
}

void Room_FreeCodes()
{
    for (CCode* c : g_roomCodes) delete c;
    g_roomCodes.clear();
}

RoomRecords::~RoomRecords() { delete creationCode; }

int Room_TakeInstanceId()
{
    if (g_RoomLastInstanceId >= INT32_MAX - 1) {
        Code_RuntimeError("No instance id is left: the last one made is %d", g_RoomLastInstanceId);
        return -1;
    }
    return ++g_RoomLastInstanceId;
}

void Room_SetLastTileID(int id) { g_RoomLastTileId = id; }

// ---- the record ---------------------------------------------------------------------------------

CRoom::CRoom() : self(this) { Clear(); }

// Instances are released by Clear and CleanUp, which the room's owner runs before deleting a
// running room; the destructor never walks the lists, whose instances may be gone already.
CRoom::~CRoom()
{
    // Layers hold no instances of their own (only ids and links), so they can go here.
    if (layerState && g_WorldNeighbours.Layer_ClearRoom) g_WorldNeighbours.Layer_ClearRoom(this);
    if (physicsWorld && g_WorldNeighbours.Physics_FreeRoomWorld) g_WorldNeighbours.Physics_FreeRoomWorld(this);
    MemoryManager::Free(caption);
}

void CRoom::CreateEmptyEntry()
{
    records = std::make_shared<RoomRecords>();
    records->speed = 30;
    records->hasInstanceList = records->hasTileList = true;
    ownsRecordCopies = true;
}

int CRoom::AddInstanceRecord(float x, float y, int objectIndex)
{
    if (!records || !ownsRecordCopies) {
        // Records shared with other rooms never change: this room takes its own copy first.
        auto own = std::make_shared<RoomRecords>();
        if (records) {
            own->instances = records->instances;
            own->tiles = records->tiles;
            own->speed = records->speed;
        }
        records = own;
        ownsRecordCopies = true;
    }
    const int id = Room_TakeInstanceId();
    if (id < 0) return -1;
    RoomInstanceRecord r;
    // A position no integer holds is stored as the integer's lowest value, checked first.
    r.x = Num_TruncI32(x);
    r.y = Num_TruncI32(y);
    r.objectIndex = objectIndex;
    r.id = id;
    r.creationCode = -1;
    r.preCreateCode = -1;
    records->instances.push_back(r);
    records->hasInstanceList = true;
    return r.id;
}

bool CRoom::Load(const ImageReader& im, uint32_t entry, int formatVersion, std::string* error)
{
    Clear();
    uint32_t nameOffset = 0, captionOffset = 0, flags = 0, bgList = 0, viewList = 0, instList = 0, tileList = 0;
    int32_t persistentWord = 0, showColourWord = 0, code = -1;
    if (!im.Contains(entry, kEntryMinimum)) return Fail(error, "entry leaves the file");
    im.U32(entry, &nameOffset);
    im.U32(entry + 4ull, &captionOffset);
    im.I32(entry + 8ull, &width);
    im.I32(entry + 12ull, &height);
    im.I32(entry + 16ull, &speed);
    im.I32(entry + 20ull, &persistentWord);
    im.I32(entry + 24ull, &backgroundColour);
    im.I32(entry + 28ull, &showColourWord);
    im.I32(entry + 32ull, &code);
    im.U32(entry + 36ull, &flags);
    im.U32(entry + 40ull, &bgList);
    im.U32(entry + 44ull, &viewList);
    im.U32(entry + 48ull, &instList);
    im.U32(entry + 52ull, &tileList);
    const char* roomName = nullptr;
    const char* roomCaption = nullptr;
    if (!im.Text(nameOffset, &roomName) || !im.Text(captionOffset, &roomCaption))
        return Fail(error, "name or caption leaves the file");
    name = roomName ? roomName : "";
    SetCaption(roomCaption);
    persistent = persistentWord != 0;
    showColour = showColourWord != 0;
    records = std::make_shared<RoomRecords>();
    records->speed = speed;
    if (g_HasCompiledCode) {
        codeText.clear();
        hasCodeText = true;
        if (code != -1) records->creationCode = new CCode(code, false);
    }
    viewsEnabled = (flags & 1) != 0;
    clearWindowBeforeViews = (flags & 2) != 0;
    clearDisplay = (flags & 4) == 0;
    entryVersion = static_cast<int16_t>(flags >> 16);
    physics = false;
    if (formatVersion >= 6) {
        if (!im.Contains(entry, kEntryWithPhysics)) return Fail(error, "physics fields leave the file");
        int32_t physicsWord = 0;
        float gx = 0, gy = 0;
        im.I32(entry + 56ull, &physicsWord);
        im.F32(entry + 76ull, &gx);
        im.F32(entry + 80ull, &gy);
        im.F32(entry + 84ull, &pixelsToMetres);
        physics = physicsWord != 0;
        // Out-of-range floats must not reach the conversion.
        gravityX = std::isfinite(gx) && std::fabs(gx) < 2e9f ? static_cast<int32_t>(gx) : 0;
        gravityY = std::isfinite(gy) && std::fabs(gy) < 2e9f ? static_cast<int32_t>(gy) : 0;
    }
    if (physics && g_WorldNeighbours.Physics_CreateRoomWorld) g_WorldNeighbours.Physics_CreateRoomWorld(this);

    std::vector<uint32_t> list;
    if (!Room_ReadOffsetList(im, bgList, &list)) return Fail(error, "background list leaves the file");
    for (size_t i = 0; i < list.size() && i < 8; ++i) {
        int32_t v[10];
        if (!im.Contains(list[i], 40)) return Fail(error, "background record leaves the file");
        for (int k = 0; k < 10; ++k) im.I32(list[i] + 4ull * k, &v[k]);
        CRoomBackground& b = backgrounds[i];
        b.visible = v[0] != 0;
        b.foreground = v[1] != 0;
        b.index = v[2];
        b.x = static_cast<float>(v[3]);
        b.y = static_cast<float>(v[4]);
        b.htiled = v[5] != 0;
        b.vtiled = v[6] != 0;
        b.hspeed = static_cast<float>(v[7]);
        b.vspeed = static_cast<float>(v[8]);
        b.blend = 0xFFFFFF;
        b.alpha = 1.0f;
        if (v[9] != 0) {
            if (const CBackground* asset = Background_Get(b.index)) {
                if (asset->width > 0) b.xscale = static_cast<float>(width) / static_cast<float>(asset->width);
                if (asset->height > 0) b.yscale = static_cast<float>(height) / static_cast<float>(asset->height);
            }
        }
    }
    if (!Room_ReadOffsetList(im, viewList, &list)) return Fail(error, "view list leaves the file");
    for (size_t i = 0; i < list.size() && i < 8; ++i) {
        int32_t v[14];
        if (!im.Contains(list[i], 56)) return Fail(error, "view record leaves the file");
        for (int k = 0; k < 14; ++k) im.I32(list[i] + 4ull * k, &v[k]);
        CRoomView& w = views[i];
        w.visible = v[0] != 0;
        w.xview = static_cast<float>(v[1]);
        w.yview = static_cast<float>(v[2]);
        w.wview = static_cast<float>(v[3]);
        w.hview = static_cast<float>(v[4]);
        w.xport = v[5];
        w.yport = v[6];
        w.wport = v[7];
        w.hport = v[8];
        w.hborder = v[9];
        w.vborder = v[10];
        w.hspeed = v[11];
        w.vspeed = v[12];
        w.object = v[13];
        if (g_LayersMode && g_WorldNeighbours.Camera_CreateFromView) w.camera = g_WorldNeighbours.Camera_CreateFromView(v);
    }
    if (!Room_ReadOffsetList(im, instList, &list)) return Fail(error, "instance list leaves the file");
    records->hasInstanceList = instList != 0 && !list.empty();
    for (uint32_t at : list) {
        if (!im.Contains(at, 48)) return Fail(error, "instance record leaves the file");
        RoomInstanceRecord r;
        int32_t creation = -1, preCreate = -1;
        im.I32(at, &r.x);
        im.I32(at + 4ull, &r.y);
        im.I32(at + 8ull, &r.objectIndex);
        im.I32(at + 12ull, &r.id);
        im.I32(at + 16ull, &creation);
        im.F32(at + 20ull, &r.xscale);
        im.F32(at + 24ull, &r.yscale);
        im.F32(at + 28ull, &r.imageSpeed);
        im.I32(at + 32ull, &r.imageIndex);
        im.U32(at + 36ull, &r.colour);
        im.F32(at + 40ull, &r.angle);
        im.I32(at + 44ull, &preCreate);
        r.creationCode = Room_AddCode(creation);
        r.preCreateCode = Room_AddCode(preCreate);
        records->instances.push_back(r);
    }
    if (!Room_ReadOffsetList(im, tileList, &list)) return Fail(error, "tile list leaves the file");
    records->hasTileList = tileList != 0;
    for (uint32_t at : list) {
        RoomTileRecord t;
        if (!Room_ReadTileRecord(im, at, &t)) return Fail(error, "tile record leaves the file");
        records->tiles.push_back(t);
    }
    // The layer list (entry version 2 and later) is the layer subsystem's to read, the sequence
    // list (3 and later) the sequence subsystem's.
    if (formatVersion >= 6 && entryVersion >= 2 && g_WorldNeighbours.Layer_LoadRoomLayers) {
        uint32_t layerList = 0;
        if (!im.U32(entry + kEntryLayerList, &layerList)) return Fail(error, "layer list offset leaves the file");
        std::string layerError;
        if (!g_WorldNeighbours.Layer_LoadRoomLayers(this, im, layerList, &layerError))
            return Fail(error, "room layers: " + layerError);
    }
    if (formatVersion >= 6 && entryVersion >= 3 && g_WorldNeighbours.Room_AddSequenceElements) {
        uint32_t sequenceList = 0;
        if (!im.U32(entry + kEntrySequenceList, &sequenceList)) return Fail(error, "sequence list offset leaves the file");
        std::string sequenceError;
        if (sequenceList != 0 && !g_WorldNeighbours.Room_AddSequenceElements(this, im, sequenceList, &sequenceError))
            return Fail(error, "room sequences: " + sequenceError);
    }
    return true;
}

// ---- copy, clear and clean-up -------------------------------------------------------------------

void CRoom::CopyFrom(const CRoom* source, bool clearFirst, bool createInstances)
{
    if (clearFirst) Clear();
    if (!source) return;
    SetCaption(source->caption);
    width = source->width;
    height = source->height;
    speed = source->speed;
    persistent = source->persistent;
    backgroundColour = source->backgroundColour;
    showColour = source->showColour;
    codeText = source->codeText;
    hasCodeText = source->hasCodeText;
    physics = source->physics;
    gravityX = source->gravityX;
    gravityY = source->gravityY;
    pixelsToMetres = source->pixelsToMetres;
    if (source->physicsWorld && g_WorldNeighbours.Physics_CopyRoomWorld) g_WorldNeighbours.Physics_CopyRoomWorld(this, source);
    for (int i = 0; i < 8; ++i) backgrounds[i] = source->backgrounds[i];
    viewsEnabled = source->viewsEnabled;
    clearWindowBeforeViews = source->clearWindowBeforeViews;
    clearDisplay = source->clearDisplay;
    for (int i = 0; i < 8; ++i) {
        const int32_t surface = views[i].surfaceId;
        views[i] = source->views[i];
        views[i].surfaceId = surface;
    }
    if (g_WorldNeighbours.Layer_CopyRoomLayers) g_WorldNeighbours.Layer_CopyRoomLayers(this, source);
    entryVersion = source->entryVersion;
    if (!ownsRecordCopies) {
        records = source->records;
    } else if (source->records) {
        auto own = std::make_shared<RoomRecords>();
        own->speed = source->records->speed;
        own->instances = source->records->instances;
        own->tiles = source->records->tiles;
        own->hasInstanceList = own->hasTileList = true;
        // The creation code unit is shared by reference in every other copy; a private copy
        // of the records makes its own unit for the same code.
        if (source->records->creationCode) own->creationCode = new CCode(source->records->creationCode->index, false);
        records = own;
    }
    if (createInstances && source->records) {
        const RoomRecords& rec = *source->records;
        if (!rec.instances.empty()) {
            createdIds.clear();
            createdIds.reserve(rec.instances.size());
            for (const RoomInstanceRecord& r : rec.instances) {
                if (r.objectIndex < 0) continue;
                if (Run_CarriedHasId(r.id)) continue;
                CInstance* inst = CInstance::Create(static_cast<float>(r.x), static_cast<float>(r.y), r.id,
                                                    r.objectIndex, true);
                if (!inst) continue;
                ApplyRecord(inst, r);
                inst->CreatePhysicsFixture(this);
                if (g_LayerHooks.placeRecordInstance) g_LayerHooks.placeRecordInstance(this, inst);
                GC_AddRoot(inst);
                InsertActive(inst);
                Instance_Map().Insert(inst->id, inst);
                Collision_AddInstance(inst);
                createdIds.push_back({inst->id, inst, Room_GetCode(r.creationCode), Room_GetCode(r.preCreateCode)});
            }
        }
        if (rec.hasTileList) {
            tiles.clear();
            for (const RoomTileRecord& t : rec.tiles) {
                RoomTile tile;
                tile.x = static_cast<float>(t.x);
                tile.y = static_cast<float>(t.y);
                tile.background = t.background;
                tile.left = t.left;
                tile.top = t.top;
                tile.width = t.width;
                tile.height = t.height;
                tile.depth = static_cast<float>(t.depth);
                tile.id = t.id;
                tile.xscale = t.xscale;
                tile.yscale = t.yscale;
                tile.blend = static_cast<int32_t>(t.colour & 0xFFFFFFu);
                tile.alpha = static_cast<float>(t.colour >> 24) / 255.0f;
                tiles.push_back(tile);
            }
        }
    } else if (!ownsRecordCopies) {
        tiles = source->tiles;
    }
    // Live instances of the source (saved rooms): copies with the same ids.
    for (CInstance* src = source->activeFirst; src; src = src->roomNext) {
        CInstance* inst = CInstance::Create(0, 0, 0, g_InternalObjectIndex, false);
        if (!inst) continue;
        inst->CopyFrom(src, true);
        GC_AddRoot(inst);
        InsertActive(inst);
        Instance_Map().Insert(inst->id, inst);
    }
    for (CInstance* src = source->deactivatedFirst; src; src = src->roomNext) {
        CInstance* inst = CInstance::Create(0, 0, 0, g_InternalObjectIndex, false);
        if (!inst) continue;
        inst->CopyFrom(src, false);
        AppendDeactivated(inst);
        Instance_Map().Insert(inst->id, inst);
    }
}

void CRoom::Clear()
{
    records.reset();
    ownsRecordCopies = false;
    SetCaption(nullptr);
    width = 640;
    height = 480;
    speed = 30;
    persistent = 0;
    backgroundColour = 0xC0C0C0;
    showColour = 1;
    codeText.clear();
    hasCodeText = false;
    physics = false;
    for (CRoomBackground& b : backgrounds) b = CRoomBackground{};
    for (CRoomView& v : views) {
        const int32_t surface = v.surfaceId;
        v = CRoomView{};
        v.surfaceId = surface;
    }
    viewsEnabled = clearWindowBeforeViews = clearDisplay = 0;
    FreeActiveInstances();
    FreeDeactivatedInstances();
    createdIds.clear();
    tiles.clear();
    lastTileIndex = -1;
    if (g_WorldNeighbours.Layer_ClearRoom) g_WorldNeighbours.Layer_ClearRoom(this);
    sequenceElements.clear();
    g_TreeHoldsAll = false;
    Collision_RebuildTree(true);
}

void CRoom::CleanUp()
{
    CRoom* saved = g_RunRoom;
    g_RunRoom = this;
    if (g_LayersMode) {
        for (CInstance* inst = activeFirst; inst;) {
            CInstance* next = inst->roomNext;
            if (!(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)))
                PerformEventSafe(inst, inst, EVENT_CLEANUP, 0);
            inst = next;
        }
        Run_DetachCarriedFrom(this);
    }
    Clear();
    name.clear();
    ClearFXLayers();
    if (g_WorldNeighbours.Physics_FreeRoomWorld) g_WorldNeighbours.Physics_FreeRoomWorld(this);
    physicsWorld = nullptr;
    lastTileIndex = 0;
    g_RunRoom = saved == this ? nullptr : saved;
}

void CRoom::CleanUpPersistentInstances()
{
    for (CInstance* inst = activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        if (inst->instFlags & INSTANCE_PERSISTENT) PerformEventSafe(inst, inst, EVENT_CLEANUP, 0);
        inst = next;
    }
}

void CRoom::SortTiles() {
    // Tiles rarely move between frames: one pass finds the common case of an ordered table.
    auto deeper = [](const RoomTile& a, const RoomTile& b) { return a.depth > b.depth; };
    if (std::is_sorted(tiles.begin(), tiles.end(), deeper)) return;
    std::stable_sort(tiles.begin(), tiles.end(), deeper);
}

void CRoom::ScrollBackgrounds()
{
    for (CRoomBackground& b : backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

// ---- instance lists -------------------------------------------------------------------------------

void CRoom::AppendDeactivated(CInstance* inst)
{
    inst->roomNext = nullptr;
    inst->roomPrev = deactivatedLast;
    if (deactivatedLast) deactivatedLast->roomNext = inst;
    else deactivatedFirst = inst;
    deactivatedLast = inst;
    ++deactivatedCount;
    inst->inRoomList = false;
    inst->instFlags |= INSTANCE_FILED_DEACTIVATED;
    inst->filedRoom = this;
    inst->filedStamp = NextFiledStamp();
}

CInstance* CRoom::CreateInstance(float x, float y, int objectIndex)
{
    const int id = Room_TakeInstanceId();
    if (id < 0) return nullptr;
    CInstance* inst = CInstance::Create(x, y, id, objectIndex, true);
    if (!inst) return nullptr;
    inst->CreatePhysicsFixture(this);
    AddInstance(inst);
    return inst;
}

CInstance* CRoom::CreateInstanceDepth(float x, float y, int depth, int objectIndex)
{
    const int id = Room_TakeInstanceId();
    if (id < 0) return nullptr;
    CInstance* inst = CInstance::Create(x, y, id, objectIndex, true);
    if (!inst) return nullptr;
    inst->depth = static_cast<float>(depth);
    inst->CreatePhysicsFixture(this);
    AddInstance(inst);
    return inst;
}

void CRoom::AddInstance(CInstance* inst)
{
    GC_AddRoot(inst);
    InsertActive(inst);
    Instance_Map().Insert(inst->id, inst);
    Instance_JoinLayer(this, inst);
    InheritCollisionInterest(inst);
    Collision_AddInstance(inst);
}

void CRoom::RemoveInstance(CInstance* inst, bool release)
{
    Instance_LeaveLayer(this, inst);
    RemoveFromIdMap(inst);
    inst->ReleaseLinks();
    if (release) GC_RemoveRoot(inst);
    // The list is the one the instance is filed in, not the one its deactivated flag asks
    // for: activation moves it between lists only at the next list update.
    Unlink(inst);
}

void CRoom::DetachInstance(CInstance* inst)
{
    CObject* object = inst->object;
    RemoveInstance(inst, false);
    inst->object = object;
}

CInstance* CRoom::UnlinkInstance(CInstance* inst)
{
    for (CInstance* i = deactivatedFirst; i; i = i->roomNext)
        if (i == inst) {
            GC_RemoveRoot(inst);
            UnlinkDeactivated(inst);
            return inst;
        }
    for (CInstance* i = activeFirst; i; i = i->roomNext)
        if (i == inst) {
            GC_RemoveRoot(inst);
            UnlinkActive(inst);
            return inst;
        }
    return inst;
}

void CRoom::FreeActiveInstances()
{
    while (CInstance* inst = activeFirst) {
        Instance_LeaveLayer(this, inst);
        RemoveFromIdMap(inst);
        inst->ReleaseLinks();
        GC_RemoveRoot(inst);
        UnlinkActive(inst);
    }
    activeCount = 0;
}

void CRoom::FreeDeactivatedInstances()
{
    while (CInstance* inst = deactivatedFirst) {
        Instance_LeaveLayer(this, inst);
        RemoveFromIdMap(inst);
        inst->ReleaseLinks();
        GC_RemoveRoot(inst);
        UnlinkDeactivated(inst);
    }
    deactivatedCount = 0;
}

void CRoom::PurgeDestroyed()
{
    const int n = g_DestroyedInstanceCount;
    // Many removals one by one cost more than building the tree again from the survivors.
    if (n > kRebuildThreshold) Collision_DeleteTree();
    auto purge = [&](CInstance* first, bool active) {
        for (CInstance* inst = first; inst && g_DestroyedInstanceCount > 0;) {
            CInstance* next = inst->roomNext;
            if (inst->instFlags & INSTANCE_DESTROYED) {
                Instance_LeaveLayer(this, inst);
                RemoveFromIdMap(inst);
                inst->ReleaseLinks();
                GC_RemoveRoot(inst);
                if (active) UnlinkActive(inst);
                else UnlinkDeactivated(inst);
                --g_DestroyedInstanceCount;
            }
            inst = next;
        }
    };
    if (n > 0) purge(activeFirst, true);
    if (g_DestroyedInstanceCount > 0) purge(deactivatedFirst, false);
    if (n > kRebuildThreshold) Collision_RebuildTree(false);
    g_DestroyedInstanceCount = 0;
}

void CRoom::ActivatePending()
{
    for (CInstance* inst = deactivatedFirst; inst;) {
        CInstance* next = inst->roomNext;
        if (!(inst->instFlags & INSTANCE_DEACTIVATED)) {
            UnlinkDeactivated(inst);
            InsertActive(inst);
            if (inst->object) inst->object->AddInstance(inst);
        }
        inst = next;
    }
    for (CInstance* inst = activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        if (inst->instFlags & INSTANCE_DEACTIVATED) {
            UnlinkActive(inst);
            AppendDeactivated(inst);
            if (inst->object) inst->object->RemoveInstance(inst);
        }
        inst = next;
    }
}

// ---- the two instance lists ------------------------------------------------------------------------
namespace {

// Membership test of a well-formed doubly linked list that needs no walk.
void LinkAfter(CRoom* room, CInstance* inst, CInstance* after)
{
    if (after) {
        inst->roomPrev = after;
        inst->roomNext = after->roomNext;
        if (after->roomNext) after->roomNext->roomPrev = inst;
        else room->activeLast = inst;
        after->roomNext = inst;
    } else {
        inst->roomPrev = nullptr;
        inst->roomNext = room->activeFirst;
        if (room->activeFirst) room->activeFirst->roomPrev = inst;
        else room->activeLast = inst;
        room->activeFirst = inst;
    }
}

bool LinkedIn(CInstance* inst, CInstance* first, CInstance* last)
{
    return (inst->roomPrev ? inst->roomPrev->roomNext == inst : first == inst) &&
           (inst->roomNext ? inst->roomNext->roomPrev == inst : last == inst);
}

}  // namespace

void CRoom::UnlinkActive(CInstance* inst)
{
    if (inst->roomPrev) inst->roomPrev->roomNext = inst->roomNext;
    else activeFirst = inst->roomNext;
    if (inst->roomNext) inst->roomNext->roomPrev = inst->roomPrev;
    else activeLast = inst->roomPrev;
    inst->roomNext = inst->roomPrev = nullptr;
    inst->inRoomList = false;
    inst->filedRoom = nullptr;
    --activeCount;
    if (!activeFirst) activeUnordered = false;
}

void CRoom::UnlinkDeactivated(CInstance* inst)
{
    if (inst->roomPrev) inst->roomPrev->roomNext = inst->roomNext;
    else deactivatedFirst = inst->roomNext;
    if (inst->roomNext) inst->roomNext->roomPrev = inst->roomPrev;
    else deactivatedLast = inst->roomPrev;
    inst->roomNext = inst->roomPrev = nullptr;
    inst->instFlags &= ~INSTANCE_FILED_DEACTIVATED;
    inst->filedRoom = nullptr;
    --deactivatedCount;
}

void CRoom::InsertActive(CInstance* inst)
{
    // From the greatest depth backwards: among equal depths the later one goes later.
    CInstance* after = activeLast;
    while (after && inst->depth < after->sortedDepth) after = after->roomPrev;
    FileActiveAfter(inst, after);
}

void CRoom::AppendActive(CInstance* inst) { AppendActive(inst, inst->depth); }

void CRoom::FileActiveAfter(CInstance* inst, CInstance* after)
{
    ++activeCount;
    if (!activeFirst) {
        inst->roomNext = inst->roomPrev = nullptr;
        activeFirst = activeLast = inst;
    } else {
        LinkAfter(this, inst, after);
    }
    inst->sortedDepth = inst->depth;
    inst->inRoomList = true;
    inst->instFlags &= ~INSTANCE_FILED_DEACTIVATED;
    inst->filedRoom = this;
    inst->filedStamp = NextFiledStamp();
    // Written as "not in order" so that a depth that is not a number counts as out of it.
    if ((inst->roomPrev && !(inst->roomPrev->sortedDepth <= inst->sortedDepth)) ||
        (inst->roomNext && !(inst->sortedDepth <= inst->roomNext->sortedDepth)))
        activeUnordered = true;
}

void CRoom::InsertActiveInTurn(const std::vector<CInstance*>& batch)
{
    // Where the list runs by depth and every depth is a number, filing one after the other
    // puts each after every depth not above its own, and after those of the batch filed before
    // it at its depth: one merge of the batch, sorted stably by depth, into the list. That is a
    // pass over the list instead of a walk from its end for each (thousands of depths changed
    // in one step made the step's end quadratic). A handful is filed faster by the walks; a
    // depth that is not a number compares with nothing, and only the walks say where it goes.
    constexpr size_t kMergeFrom = 16;
    const auto notANumber = [](float d) { return d != d; };
    bool merge = batch.size() >= kMergeFrom;
    for (size_t i = 0; merge && i < batch.size(); ++i) merge = !notANumber(batch[i]->depth);
    for (const CInstance* i = activeFirst; merge && i; i = i->roomNext)
        merge = !notANumber(i->sortedDepth) && !(i->roomPrev && i->sortedDepth < i->roomPrev->sortedDepth);
    if (!merge) {
        for (CInstance* inst : batch) InsertActive(inst);
        return;
    }
    // Stamps in the batch's order, as the walks give them: equal depths are ordered by them.
    std::vector<std::pair<CInstance*, uint64_t>> sorted;
    sorted.reserve(batch.size());
    for (CInstance* inst : batch) sorted.emplace_back(inst, NextFiledStamp());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first->depth < b.first->depth; });
    CInstance* before = activeFirst;  // the first one whose depth is above the one filed
    for (const auto& [inst, stamp] : sorted) {
        while (before && !(inst->depth < before->sortedDepth)) before = before->roomNext;
        ++activeCount;
        LinkAfter(this, inst, before ? before->roomPrev : activeLast);
        inst->sortedDepth = inst->depth;
        inst->inRoomList = true;
        inst->instFlags &= ~INSTANCE_FILED_DEACTIVATED;
        inst->filedRoom = this;
        inst->filedStamp = stamp;
    }
}

void CRoom::AppendActive(CInstance* inst, float filedDepth)
{
    ++activeCount;
    LinkAfter(this, inst, activeLast);
    inst->sortedDepth = filedDepth;
    inst->inRoomList = true;
    inst->instFlags &= ~INSTANCE_FILED_DEACTIVATED;
    inst->filedRoom = this;
    inst->filedStamp = NextFiledStamp();
    if (inst->roomPrev && !(inst->roomPrev->sortedDepth <= inst->sortedDepth)) activeUnordered = true;
}

void CRoom::SetCaption(const char* text)
{
    MemoryManager::Free(caption);
    caption = nullptr;
    if (!text) return;
    const size_t n = std::strlen(text) + 1;
    caption = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, false));
    if (caption) std::memcpy(caption, text, n);
}

CInstance* Room_SleepingTwin(int id)
{
    return FirstTwin(id, false, kAsleepFiled, kAsleepPending);
}

void CRoom::Unlink(CInstance* inst)
{
    // An awake instance of a kept room left behind is still on that room's list, and a script
    // may hold it: its neighbours there agree with it, so only its filing tells whose it is.
    if (inst->filedRoom != this) return;
    if (inst->inRoomList) {
        if (LinkedIn(inst, activeFirst, activeLast)) UnlinkActive(inst);
    } else if (inst->instFlags & INSTANCE_FILED_DEACTIVATED) {
        if (LinkedIn(inst, deactivatedFirst, deactivatedLast)) UnlinkDeactivated(inst);
    }
}

namespace {

const bool g_RoomHooksInstalled = [] {
    g_RoomHooks.firstActive = [](const CRoom* room) { return room->activeFirst; };
    g_RoomHooks.activeCount = [](const CRoom* room) { return static_cast<int>(room->activeCount); };
    g_RoomHooks.unlink = [](CRoom* room, CInstance* inst) { room->Unlink(inst); };
    g_RoomHooks.insertActive = [](CRoom* room, CInstance* inst) { room->InsertActive(inst); };
    g_RoomHooks.hasPhysicsWorld = [](const CRoom* room) { return room->physicsWorld != nullptr; };
    g_InstanceTwinNamed = NamedTwin;
    RoomVariables_Provide();
    return true;
}();

}  // namespace

namespace {
uint64_t NextFXLayersRevision()
{
    static uint64_t last = 0;
    return ++last;
}
}  // namespace

void CRoom::AddFXLayer(int layerId)
{
    for (int id : fxLayers)
        if (id == layerId) return;
    fxLayers.push_back(layerId);
    fxLayersRevision = NextFXLayersRevision();
}

void CRoom::ClearFXLayers()
{
    if (fxLayers.empty()) return;
    fxLayers.clear();
    fxLayersRevision = NextFXLayersRevision();
}

void CRoom::RemoveFXLayer(int layerId)
{
    for (size_t i = 0; i < fxLayers.size(); ++i)
        if (fxLayers[i] == layerId) {
            fxLayers[i] = fxLayers.back();
            fxLayers.pop_back();
            fxLayersRevision = NextFXLayersRevision();
            return;
        }
}
