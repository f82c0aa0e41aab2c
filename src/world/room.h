// Rooms: the CRoom record (a template loaded from "ROOM", or the running copy made from it),
// its background and view slots, the stored instance and tile records with the side tables
// that hold their code units, and the room's two instance lists: the active list in depth
// order and the deactivated list.
// Owns: a room owns its caption, name, slots, created-id list, run-time tiles and its live
// instances; a loaded template points at records inside the game data image and owns none
// of them.
// Invariant: walking activeNext from activeFirst, sortedDepth never decreases and equal
// depths keep their placing order; every instance of the active list has inRoomList set,
// every instance of the deactivated list has INSTANCE_FILED_DEACTIVATED set, an instance's
// filedRoom is the room whose list holds it (null on none), and the counts equal the list
// lengths.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

class CCode;
class CInstance;
class CPhysicsWorld;
struct RoomLayers;

struct CRoomBackground {
    uint8_t visible = 0, foreground = 0;
    int32_t index = -1;
    float x = 0, y = 0;
    uint8_t htiled = 1, vtiled = 1;
    float hspeed = 0, vspeed = 0, xscale = 1, yscale = 1;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
};

struct CRoomView {
    uint8_t visible = 0;
    float xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    float angle = 0;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1, surfaceId = -1, camera = -1;
};

// One stored instance of a room (48 bytes in the file). The two code fields are indexes of
// the room code table (Room_GetCode) once the room is loaded.
struct RoomInstanceRecord {
    int32_t x = 0, y = 0;
    int32_t objectIndex = -1;
    int32_t id = 0;
    int32_t creationCode = -1;
    float xscale = 1, yscale = 1, imageSpeed = 1;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0;
    int32_t preCreateCode = -1;
};

struct RoomTileRecord {
    int32_t x = 0, y = 0, background = 0, left = 0, top = 0, width = 0, height = 0, depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
};

struct RoomTile {
    float x = 0, y = 0;
    int32_t background = 0, left = 0, top = 0, width = 0, height = 0;
    float depth = 0;
    int32_t id = 0;
    float xscale = 1, yscale = 1;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
    bool visible = true;
};

// The stored part of a room: shared by a template and every room copied from it, and freed
// with the last of them (the records never change once loaded; a room added or duplicated
// at run time gets its own).
struct RoomRecords {
    RoomRecords() = default;
    ~RoomRecords();
    RoomRecords(const RoomRecords&) = delete;
    RoomRecords& operator=(const RoomRecords&) = delete;
    CCode* creationCode = nullptr;  // owned
    std::vector<RoomInstanceRecord> instances;
    std::vector<RoomTileRecord> tiles;
    bool hasInstanceList = false;
    bool hasTileList = false;
    int speed = 30;  // of the stored entry (a private entry holds 30)
};

// An instance made from a stored record at room start, with the code it runs then.
// An instance a room's record placed, kept for its creation events: its id may name a twin
// elsewhere (a persistent instance of the record that stays away), so the events go to this
// instance while the id map still holds it under the id, never to what the id names.
struct CreatedInstance {
    int id;
    CInstance* instance;
    CCode* creationCode;
    CCode* preCreateCode;
};

struct CRoom {
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Reads one room entry at `entry` (every reference checked); false with *error.
    bool Load(const ImageReader& image, uint32_t entry, int formatVersion, std::string* error);
    // Copies the properties, slots and records of source; with createInstances also makes the
    // stored instances (passing over ids of carried persistent instances) and the tiles.
    void CopyFrom(const CRoom* source, bool clearFirst, bool createInstances);
    // Defaults, and every instance freed.
    void Clear();
    // Ends a running room for good (Clean Up events in layers mode, instances freed).
    void CleanUp();
    void CleanUpPersistentInstances();
    // The ids of the layers that carry an effect: an id is listed once; removing moves the
    // last id into the hole (order not kept); clearing keeps the storage. Each change gives
    // the list a revision never handed out before, which a cache of the list checks.
    void AddFXLayer(int layerId);
    void RemoveFXLayer(int layerId);
    void ClearFXLayers();
    void SetCaption(const char* text);
    // A private stored entry for a room made at run time (speed 30, no records).
    void CreateEmptyEntry();
    int AddInstanceRecord(float x, float y, int objectIndex);
    void ClearInstanceRecords() {}

    // ---- instance lists ----
    CInstance* CreateInstance(float x, float y, int objectIndex);
    CInstance* CreateInstanceDepth(float x, float y, int depth, int objectIndex);
    // Steps 4 to 8 of creation for an instance made elsewhere.
    void AddInstance(CInstance* inst);
    void InsertActive(CInstance* inst);
    // Files each of `batch` (on no list) by InsertActive, one after the other.
    void InsertActiveInTurn(const std::vector<CInstance*>& batch);
    // Files inst last in the active list as one sorted at `filedDepth`: a load gives back a list
    // that keeps its order (rooms with layers), whose instances may stand at depths other than
    // the ones the list was sorted by.
    void AppendActive(CInstance* inst, float filedDepth);
    // The same at its own depth: a load of a room whose layers draw it, from a save that kept
    // no filed depths, gives the list back in the order it was saved in (see Room_ApplyState).
    void AppendActive(CInstance* inst);
    void AppendDeactivated(CInstance* inst);
    // Removes from the layer, the id map and every list; release hands it to the collector.
    void RemoveInstance(CInstance* inst, bool release);
    void DetachInstance(CInstance* inst);
    // Unlinks wherever the instance is (no-op when on neither list) and releases it.
    CInstance* UnlinkInstance(CInstance* inst);
    // Unlinks from whichever list holds the instance, touching nothing else.
    void Unlink(CInstance* inst);
    void FileActiveAfter(CInstance* inst, CInstance* after);
    void UnlinkActive(CInstance* inst);
    void UnlinkDeactivated(CInstance* inst);
    void FreeActiveInstances();
    void FreeDeactivatedInstances();
    void PurgeDestroyed();
    void ActivatePending();
    void ScrollBackgrounds();
    // The run-time tiles in drawing order: greatest depth first, equal depths kept in order.
    void SortTiles();

    int lastTileIndex = -1;
    CRoom* self = nullptr;
    char* caption = nullptr;
    int32_t speed = 30;
    int32_t width = 640, height = 480;
    int32_t persistent = 0;
    int32_t backgroundColour = 0xC0C0C0;
    int32_t showColour = 1;
    CRoomBackground backgrounds[8];
    int32_t viewsEnabled = 0;
    int32_t clearWindowBeforeViews = 0;
    int32_t clearDisplay = 0;
    CRoomView views[8];
    std::string codeText;
    bool hasCodeText = false;
    CCode* creationCode() const { return records ? records->creationCode : nullptr; }
    bool physics = false;
    int32_t gravityX = 0, gravityY = 0;
    float pixelsToMetres = 0;

    CInstance* activeFirst = nullptr;
    CInstance* activeLast = nullptr;
    int32_t activeCount = 0;
    // Set once a filing leaves two neighbours of the active list out of depth order (a depth
    // that is not a number compares with nothing), until the list is empty again: while clear,
    // depth and then filedStamp order the list.
    bool activeUnordered = false;
    CInstance* deactivatedFirst = nullptr;
    CInstance* deactivatedLast = nullptr;
    int32_t deactivatedCount = 0;

    std::vector<CreatedInstance> createdIds;
    std::shared_ptr<RoomRecords> records;
    bool ownsRecordCopies = false;
    CPhysicsWorld* physicsWorld = nullptr;  // owned; made, copied and freed through g_WorldNeighbours
    std::vector<RoomTile> tiles;
    std::string name;
    int entryVersion = 0;
    // The room's layers, owned by the layer subsystem (made on first use, freed by its
    // clearing hook); null for a room without layers.
    RoomLayers* layerState = nullptr;
    std::vector<int> sequenceElements;
    std::vector<int> fxLayers;  // changed only through the three members above
    uint64_t fxLayersRevision = 0;
};

// The global last-instance and last-tile ids (from the header): new ids are these plus one.
// Invariant: the last instance id is at least the first instance id (whatever the header or a
// save holds, so no id made at run time names an object) and every id below the top of an int
// that a room record places (whichever of the header and the rooms was read first), and no
// instance made at run time takes the top id itself; so an id made at run time is never one in
// use, and counting never passes the top. After a saved game is loaded it is also at least
// every id below the top that a loaded instance holds, awake or asleep, in the running room or
// in a kept one, whatever counter the save holds; a save whose instance holds an id below the
// first is refused unless a room's record places it. Instances may share an id: a game twins a
// record's id itself, whenever its room places it while its instance stays away. Such an id
// names the first awake twin in the running room's lists, else the first asleep one there, else
// the first asleep in a kept room left behind, by room order (room.cpp NamedTwin): all of which
// a load rebuilds, so the id names the same twin before a save and after its load.
extern int g_RoomLastInstanceId;
// The first live twin of `id` asleep in the running room, in the order that names it when none
// of its twins is awake there (null when none sleeps there): what a wake by id reaches.
CInstance* Room_SleepingTwin(int id);
extern int g_RoomLastTileId;
// Sets the counter, no lower than the first instance id, then raises it past the room records
// already read.
void Room_SetLastInstanceID(int id);
// Raises the counter past every id the room records place below the top of an int.
void Room_RaiseLastInstanceIdPastRecords();
// Every id the rooms' records place, once for each record, in ascending order.
std::vector<int> Room_PlacedInstanceIds();
// Raises the counter to `id` when that is higher and below the top of an int.
void Room_RaiseLastInstanceIdTo(int id);
// The next instance id, counted; with none left it raises the runtime error and, with reports
// suppressed, answers -1.
int Room_TakeInstanceId();
void Room_SetLastTileID(int id);
// The global destroyed-instance counter the purge reads.
extern int g_DestroyedInstanceCount;

// A list of u32 offsets in the image (count, then the offsets; 0 is an empty list); false
// when it leaves the image.
bool Room_ReadOffsetList(const ImageReader& image, uint32_t list, std::vector<uint32_t>* out);
// The 48-byte tile record at `at` (room tile lists and layer tile tables); false when it
// leaves the image.
bool Room_ReadTileRecord(const ImageReader& image, uint64_t at, RoomTileRecord* out);

// Code units of stored instance records: the room reader registers each record's code index
// and keeps the returned table index in the record.
int Room_AddCode(int codeIndex);
CCode* Room_GetCode(int tableIndex);
void Room_FreeCodes();
