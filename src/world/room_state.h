// Saved games, the world's sections: the header (run globals, score, lives, health and their
// captions, the current and pending room), the rooms (the persistent-room table with every
// kept room copy: properties, slots, run-time tiles, layer records through the layers' hooks,
// active and deactivated instances), each as a writer, a checking read into staging and a
// commit that cannot fail for want of bytes.
// Owns: staged sections until they are committed or dropped.
// Invariant: a read that returns false has changed nothing in the game; a commit frees the old
// rooms and instances (each instance once) before the staged ones take their places.
// Main thread only, inside the frame lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/instance.h"
#include "script/value.h"
#include "world/room.h"

// What the layers install so that a room's saved state carries its layer records.
struct RoomStateLayerHooks {
    int32_t (*count)(const CRoom* room) = nullptr;
    // Every layer record of the room in list order.
    bool (*write)(const CRoom* room, IValueStream* out) = nullptr;
    // Checks `count` records at the stream's position and moves past them; *staged then
    // owns them (false: nothing staged, the position is unspecified).
    bool (*parse)(IValueStream* in, int32_t count, std::shared_ptr<void>* staged) = nullptr;
    // Links the staged layers into a fresh room.
    void (*commit)(CRoom* room, void* staged) = nullptr;
    // The rank of the instance's element on its layer (lower ranks are drawn first); false
    // when it is on no layer of the room.
    bool (*instanceRank)(const CRoom* room, const CInstance* inst, int64_t* rank) = nullptr;
};
extern RoomStateLayerHooks g_RoomStateLayerHooks;

// ---- header ----------------------------------------------------------------------------------
constexpr int32_t kSavedGameMarker = 852;

struct StagedHeader {
    int32_t gameId = 0, room = -1, newRoom = -1, transitionKind = 0, score = 0;
    bool showScore = false, scoreSet = false;
    std::string scoreCaption;
    int32_t lives = 0;
    bool showLives = false;
    std::string livesCaption;
    double health = 0;
    bool showHealth = false;
    std::string healthCaption;
    int32_t cursorSprite = -1, frameCounter = 0;
    bool drawEnabled = true;
};
bool Run_SaveHeader(IValueStream* out);
// False for a marker other than 852 (nothing more read) or a section cut short.
bool Run_ReadHeader(IValueStream* in, StagedHeader* out);
void Run_ApplyHeader(const StagedHeader& header);

// ---- one room --------------------------------------------------------------------------------
struct StagedRoomState {
    std::string caption, codeText;
    int32_t width = 0, height = 0, speed = 0, showColour = 0, viewsEnabled = 0;
    bool persistent = false;
    uint32_t colour = 0;
    CRoomBackground backgrounds[8];
    CRoomView views[8];
    std::vector<RoomTile> tiles;
    std::shared_ptr<void> layers;
    InstanceSaveRecords active, deactivated;
    // From the order section (below): each record's place among the room's instances on a layer
    // in drawing order (-1 for none), records counted active first; and, for the running room,
    // the records whose depth changes were queued, in queue order; where the awake list keeps
    // its order, the depth each awake record was filed at.
    bool hasOrder = false;
    std::vector<int32_t> layerPlaces, queuedDepths;
    std::vector<float> filedDepths;
};
// Refuses a room that uses physics with the runtime error (which unwinds); false when the
// stream refuses a value.
bool Room_SaveState(const CRoom* room, IValueStream* out);
bool Room_ReadState(IValueStream* in, StagedRoomState* out);
// Fills a freshly made room. With registerInstances the instances join the id map and
// their layers (the running room only).
void Room_ApplyState(CRoom* room, StagedRoomState* state, bool registerInstances);

// ---- the rooms section -----------------------------------------------------------------------
struct StagedRooms {
    int32_t lastInstanceId = 0, lastTileId = 0;
    std::vector<std::unique_ptr<StagedRoomState>> rooms;  // null where no copy was kept
};
bool Run_SaveRooms(IValueStream* out);
// False too for a save whose instances share an id, or hold one below the first instance id,
// where the rooms' records place no such ids (room.h).
bool Run_ReadRooms(IValueStream* in, StagedRooms* out);
// Frees every room copy and instance of the game, then builds the staged rooms; the room at
// `currentRoom` becomes the running room (none when outside the table).
void Run_CommitRooms(StagedRooms* staged, int currentRoom);

// The order section, written after every other section of a saved game: what the room records
// cannot tell, the order of each saved room's instances on its layers (each joins its layer as
// the newest there, so the order is the history of joins, which no record keeps), and the depth
// changes still queued for the end of the saving step; where the awake lists keep their order
// (rooms with layers), the depth each awake instance is filed at, so a load gives the lists back
// as written. A reader that does not know the section
// stops before it; a save without it (or with one that does not fit the rooms read) loads as
// before, with the instances joining their layers from the highest id down.
bool Run_SaveOrder(IValueStream* out);
// Never fails: a section that is absent or does not fit the staged rooms is left unread.
void Run_ReadOrder(IValueStream* in, int currentRoom, StagedRooms* rooms);
