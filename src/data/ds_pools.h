// The six handle pools of the script containers, the destruction of nested structures, the
// collector's view of everything the containers hold, shut-down release, and the operations
// through which other subsystems build and read maps and lists without script calls.
// Invariant: a handle is valid exactly when 0 <= index < the pool's count and its entry is
// not null; a freed index is reused by the lowest-free-index scan; a container leaves its
// pool entry before it is destroyed, so however its marked values name one another (itself,
// or A naming B naming A) each container is destroyed once.
// Threads: the map pool and every map operation run under the data-structure lock (ds_lock.h)
// since request threads build maps; the other pools belong to the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "data/ds_containers.h"

template <class T>
struct DsPool {
    int capacity = 0;
    T** entries = nullptr;
    int count = 0;  // indices ever handed out
    // Every index below it is taken, so the search for the lowest free index starts there
    // (a pool with many live containers would otherwise scan them all for each new one).
    int firstFree = 0;

    T* Get(int index) const { return index >= 0 && index < count ? entries[index] : nullptr; }
    // The lowest free index (the pool grows by 16 entries); -1 when memory runs out.
    int Alloc();
    // Empties the entry at index (its container is the caller's to destroy).
    void Release(int index) {
        entries[index] = nullptr;
        if (index < firstFree) firstFree = index;
    }
};

extern DsPool<CDS_Map> g_DsMaps;
extern DsPool<CDS_List> g_DsLists;
extern DsPool<CDS_Stack> g_DsStacks;
extern DsPool<CDS_Queue> g_DsQueues;
extern DsPool<CDS_Grid> g_DsGrids;
extern DsPool<CDS_Priority> g_DsPriorities;

// Stores a new container at the lowest free index of its pool and returns the index (-1 when
// the pool cannot grow; the container is then deleted).
int DsPool_Store(DsPool<CDS_Map>& pool, CDS_Map* map);
int DsPool_Store(DsPool<CDS_List>& pool, CDS_List* list);
int DsPool_Store(DsPool<CDS_Stack>& pool, CDS_Stack* stack);
int DsPool_Store(DsPool<CDS_Queue>& pool, CDS_Queue* queue);
int DsPool_Store(DsPool<CDS_Grid>& pool, CDS_Grid* grid);
int DsPool_Store(DsPool<CDS_Priority>& pool, CDS_Priority* queue);

// Destroys the map (list) at index with its nested structures; false when the index names
// none. The entry is cleared before anything is destroyed.
bool DS_DestroyMap(int index);
bool DS_DestroyList(int index);
// The structure a marked value names, destroyed (bit 31 map, else bit 30 list); nothing for
// an unmarked value or an index that names nothing. Called while another destroy runs on the
// same thread, it only puts the structure aside for the outermost destroy, which takes them in
// turn: a chain nested as deep as a game makes it costs no native stack.
void DS_DestroyNested(RValue* value);

// 1 when kind names a pool and index a live entry in it, else 0.
bool DS_Exists(int index, int kind);

// Shut-down: every container of every pool destroyed, entries null; counts stay.
void DS_FreeAll();
// Installs the collector marker that names every object, accessor and array the pooled
// containers hold, the JSON hooks for marked values and the CSV loader's grid target. Once,
// at start-up on the main thread (DS_RegisterFunctions): the main thread reads all three
// unlocked, and containers are made on other threads too (the video decoder's event maps).
void DS_InstallMarker();

// ---- internal operations for other subsystems ---------------------------------------------
struct DsMapPair {
    const char* key;
    double number;
    const char* text;  // null: the value is the number
};
// A new pooled map of the pairs in order (a repeated key keeps its first value).
int DsMap_CreateFromPairs(const DsMapPair* pairs, int count);
int DsMap_AllocIndex();
int DsList_AllocIndex();
int DsGrid_AllocIndex(int width, int height);
bool DsMap_AddString(int map, const char* key, const char* text);
bool DsMap_AddReal(int map, const char* key, double value);
bool DsMap_AddInt64(int map, const char* key, int64_t value);
bool DsMap_TryAddReal(int map, const char* key, double value);
bool DsMap_TryAddBool(int map, const char* key, bool value);
CDS_Map* DsMap_Get(int map);
void DsMap_Destroy(int map);
// The serial of the map at index; 0 when the index names none.
uint64_t DsMap_Serial(int map);
// Destroys the map at index only when it is still the map of that serial; false otherwise.
bool DsMap_DestroyIfSerial(int map, uint64_t serial);
// A map handed to game code for an event, with the lists and maps nested in it (at any depth,
// through marked values) when it was recorded, each by pool, index and serial. A map is
// recorded when it is handed over; a posted map also when it is posted (io/async_requests).
struct DsHandedMap {
    struct Nested {
        bool isMap;
        int index;
        uint64_t serial;
    };
    int map = -1;
    uint64_t serial = 0;
    std::vector<Nested> nested;
};
// The index a nested mark names, read without running script code: a struct stored with a
// mark names no structure (-1), as its toString would otherwise run in the middle of every
// walk that follows the mark (encoding, clearing, destroying, shut-down). Numbers and text
// convert as any index does.
int DS_MarkedIndex(const RValue* marked);
// The bits of a marked value's flags that tell which structure the mark was written for.
constexpr uint32_t DS_NESTED_TAG_MASK = 0xFFFFFF00u;
// Gives a value about to be stored with a nested mark the tag of the structure it names now
// (none when nothing lives there). A mark copied from another keeps that one's tag.
void DS_TagNested(RValue* marked);
// The tag the next map (list) is given unless a mark left at its index carries it (for tests:
// the pool as though its tags had gone round, without making 16.8 million structures).
void DS_SetNextNestTag(bool isMap, uint32_t tag);
// For tests: the next count of the marks a map's (list's) destroy leaves behind finds no memory,
// as when memory runs out.
void DS_FailNextNestCount(bool isMap);
// Notes that `marked`, a value given a nested mark, was just written into the container: the
// structure it names is nested there now, which no mark tells by itself (a mark left naming a
// destroyed structure names whatever later takes its index). Called for every mark stored.
void DS_NoteNested(const RValue& marked, CDS_Map* into);
void DS_NoteNested(const RValue& marked, CDS_List* into);
// Notes that `marked` is leaving the container (deleted, written over, cleared, copied over).
// Called for every mark that leaves, the container's destroy included.
void DS_UnnoteNested(const RValue& marked, CDS_Map* from);
void DS_UnnoteNested(const RValue& marked, CDS_List* from);
// Records the map at index and what it nests; an index naming no map gives map -1.
DsHandedMap DsMap_HandOver(int map);
// The record of a posted map taken when it is handed over: what goes with the map when it is
// freed. A structure goes when it was recorded at the post (still of its serial) or a mark
// written for it into the map, or into a structure that goes, nests it; and no other live
// container marks it. So what the map came to nest after the post goes with the map, even at
// the index of a structure it nested at the post; what game code made and holds at the index
// a stale mark names, or nests in a container of its own as well, stays the game's. Map -1
// when the index no longer holds the map posted.
DsHandedMap DsMap_HandOverPosted(int map, const DsHandedMap& posted);
// Destroys the handed map when it is still the one handed, with only those structures nested
// in it now that were nested at the hand-over and are still of their recorded serial: what game
// code destroyed and made again at the same index, or marked into the map meanwhile, or marks
// in a container of its own (or in one nested there that stays), is the game's and stays.
// False when the map is no longer the one handed.
bool DsMap_DestroyHanded(const DsHandedMap& handed);
void DsMap_Clear(int map);
void DsList_Clear(int list);
int DsList_Create();
void DsList_AddInt64(int list, int64_t value);
void DsList_AddMap(int list, int map);
void DsMap_AddList(int map, const char* key, int list);
CDS_List* DsList_Get(int list);
int DS_CountMaps(int* poolCount);
int DS_CountLists(int* poolCount);
int DS_CountStacks(int* poolCount);
int DS_CountQueues(int* poolCount);
int DS_CountGrids(int* poolCount);
int DS_CountPriorities(int* poolCount);
