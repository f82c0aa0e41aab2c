/*
 * Keeps the template rooms in one vector, where a slot's position is the room index, and the play
 * order in a second vector of indexes that is set separately. Room_Load replaces the whole room
 * vector, Room_Add and Room_Duplicate append to it, and Room_Assign swaps the room inside a slot,
 * so an index keeps its meaning until the next load or full clear. Lookups go through Room_Data or
 * test the slot's pointer themselves, since a slot may be empty. Loading rooms or setting the
 * instance id counter also lifts that counter past the ids placed in room records.
 */
#include "world/room_list.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "script/asset_lookup.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/world_neighbours.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"

namespace {

struct RoomSlot {
    CRoom* room = nullptr;
    std::string name;
};
// Owns its rooms through raw pointers: whoever replaces or clears slots must delete the rooms
// first.
std::vector<RoomSlot> g_rooms;

std::string NewRoomName(int index)
{
    char name[128];
    std::snprintf(name, sizeof name, "__newroom%d", index);
    return name;
}

}  // namespace

CRoom* Room_Data(int index)
{
    if (index < 0 || index >= static_cast<int>(g_rooms.size())) return nullptr;
    return g_rooms[static_cast<size_t>(index)].room;
}

bool Room_Exists(int index) { return Room_Data(index) != nullptr; }

// The text belongs to the slot, so the pointer must not be kept across a call that adds, loads or
// frees rooms.
const char* Room_Name(int index)
{
    if (!Room_Exists(index)) return "<undefined>";
    return g_rooms[static_cast<size_t>(index)].name.c_str();
}

int Room_Count() { return static_cast<int>(g_rooms.size()); }

// Unlike Room_Count, leaves out empty slots: each comparison adds 1 or 0.
int Room_CountLive()
{
    int n = 0;
    for (const RoomSlot& s : g_rooms) n += s.room != nullptr;
    return n;
}

// Exact, case-sensitive match; the lowest index wins when names repeat, and -1 means none.
int Room_Find(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_rooms.size(); ++i)
        if (g_rooms[i].room && g_rooms[i].name == name) return static_cast<int>(i);
    return -1;
}


// Searches from the end, carrying the entry after p. With order {4, 7, 9}, room 4 gives 7. The
// last room, or one not in the order, matches nothing and falls out with entry 1, here also 7.
// Fewer than two entries give -1.
int Room_Next(int room)
{
    const int n = static_cast<int>(Room_Order().size());
    if (n < 2) return -1;
    int result = Room_Order()[1];
    for (int p = n - 2; p >= 0; --p) {
        result = Room_Order()[static_cast<size_t>(p) + 1];
        if (Room_Order()[static_cast<size_t>(p)] == room) return result;
    }
    return result;
}

// Mirror of Room_Next: the first room, or one not in the order, gives the last entry but one, so 4
// in {4, 7, 9} gives 7.
int Room_Previous(int room)
{
    const int n = static_cast<int>(Room_Order().size());
    if (n < 2) return -1;
    for (int p = 1; p < n; ++p)
        if (Room_Order()[static_cast<size_t>(p)] == room) return Room_Order()[static_cast<size_t>(p) - 1];
    return Room_Order()[static_cast<size_t>(n) - 2];
}

int Room_Add()
{
    const int index = static_cast<int>(g_rooms.size());
    auto* room = new CRoom();
    room->CreateEmptyEntry();
    room->name = NewRoomName(index);
    g_rooms.push_back({room, room->name});
    return index;
}

int Room_Duplicate(int index)
{
    CRoom* source = Room_Data(index);
    if (!source) return -1;
    const int index2 = static_cast<int>(g_rooms.size());
    auto* room = new CRoom();
    room->ownsRecordCopies = true;
    room->CopyFrom(source, false, false);
    room->name = NewRoomName(index2);
    g_rooms.push_back({room, room->name});
    if (g_WorldNeighbours.Camera_ClearRoomCopy)
        for (const CRoomView& v : room->views)
            if (v.camera != -1) g_WorldNeighbours.Camera_ClearRoomCopy(v.camera);
    return index2;
}

bool Room_Assign(int target, int source)
{
    CRoom* from = Room_Data(source);
    CRoom* old = Room_Data(target);
    if (!from || !old) return false;
    // A template never holds live instances: those would enter the id map with ids the room
    // start hands out again. The stored records are shared, so the old template can go.
    auto* room = new CRoom();
    // Copying comes before the delete below because target and source may be the same room.
    room->CopyFrom(from, false, false);
    room->name = old->name;
    g_rooms[static_cast<size_t>(target)].room = room;
    delete old;
    return true;
}

// Instances made at run time count up from the header's last id; a file whose rooms place
// higher ids would have them made under an id in use, so the count starts past every id a
// room places, whether the rooms or the header came first. An id at an int's top is left out:
// counting past it has nowhere to go, and no instance made at run time takes it.
void Room_RaiseLastInstanceIdTo(int id)
{
    if (id > g_RoomLastInstanceId && id < INT32_MAX) g_RoomLastInstanceId = id;
}

void Room_RaiseLastInstanceIdPastRecords()
{
    for (const RoomSlot& s : g_rooms) {
        if (!s.room || !s.room->records) continue;
        for (const RoomInstanceRecord& r : s.room->records->instances) Room_RaiseLastInstanceIdTo(r.id);
    }
}

// Sorted because the saved-id check runs a binary search on it; repeated ids stay in.
std::vector<int> Room_PlacedInstanceIds()
{
    std::vector<int> ids;
    for (const RoomSlot& s : g_rooms) {
        if (!s.room || !s.room->records) continue;
        for (const RoomInstanceRecord& r : s.room->records->instances) ids.push_back(r.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

void Room_SetLastInstanceID(int id)
{
    // Plain assignment, so the counter can also go down here; the next call lifts it again over
    // placed ids.
    g_RoomLastInstanceId = std::max(id, INSTANCE_ID_FIRST);
    Room_RaiseLastInstanceIdPastRecords();
}

bool Room_Load(const ImageReader& image, uint32_t body, uint32_t size, int formatVersion, std::string* error)
{
    uint32_t n = 0;
    // Testing size < 4 first keeps size - 4 from wrapping. A chunk of 12 bytes has room for (12 -
    // 4) / 4 = 2 offsets, so a count of 3 is refused before anything is allocated.
    if (size < 4 || !image.U32(body, &n) || n > (size - 4) / 4) {
        if (error) *error = "ROOM count does not fit its chunk";
        return false;
    }
    // Rooms are built aside, so a failure leaves the current list untouched.
    std::vector<RoomSlot> staged(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        image.U32(body + 4ull + 4ull * i, &entry);
        // A zero offset marks an empty slot; it is kept so later rooms hold their indexes.
        if (entry == 0) continue;
        auto room = std::make_unique<CRoom>();
        std::string why;
        if (!room->Load(image, entry, formatVersion, &why)) {
            // Frees the rooms already staged; the one that failed is still held by its unique_ptr.
            for (RoomSlot& s : staged) delete s.room;
            if (error) *error = "room " + std::to_string(i) + ": " + why;
            return false;
        }
        staged[i].name = room->name;
        staged[i].room = room.release();
    }
    for (RoomSlot& s : g_rooms) delete s.room;
    g_rooms = std::move(staged);
    Room_RaiseLastInstanceIdPastRecords();
    if (g_WorldNeighbours.Camera_RoomsRead) g_WorldNeighbours.Camera_RoomsRead();
    return true;
}

void Room_ResetGlobals()
{
    if (g_WorldNeighbours.Room_ResetGUISettings) g_WorldNeighbours.Room_ResetGUISettings();
    for (RoomSlot& s : g_rooms) delete s.room;
    g_rooms.clear();
    Room_SetOrder({});
    Room_FreeCodes();
}

bool Room_Prepare() { return true; }

void Room_FreeAll()
{
    // Cleared before the room table is freed, so it never points at a freed room.
    g_RunRoom = nullptr;
    Run_FreeRoomTable();
    for (RoomSlot& s : g_rooms) delete s.room;
    g_rooms.clear();
    Room_SetOrder({});
    Room_FreeCodes();
    g_RunGlobals.frameCounter = 0;
}

// ---- the room order --------------------------------------------------------------------------------
namespace {
std::vector<int> g_roomOrder;
}  // namespace

int Room_First() { return g_roomOrder.empty() ? -1 : g_roomOrder.front(); }
int Room_Last() { return g_roomOrder.empty() ? -1 : g_roomOrder.back(); }
void Room_SetOrder(const std::vector<int>& order) { g_roomOrder = order; }
const std::vector<int>& Room_Order() { return g_roomOrder; }

namespace {

// Exists for its initialiser, which registers the room lookups during static initialisation. The
// name callback returns null for an empty slot, where Room_Name would give "<undefined>".
const bool g_RoomAssetRowInstalled = [] {
    Asset_SetKindLookup(ASSET_ROOM, {Room_Find, [](int i) -> const char* { return Room_Exists(i) ? Room_Name(i) : nullptr; },
                                     Room_Count});
    return true;
}();

}  // namespace
