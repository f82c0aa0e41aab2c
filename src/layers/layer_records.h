// Room layers and their elements: the layer record, the common element header and each
// element kind's record, the effect description a layer carries from room data, the pools
// every record comes from, and the per-room layer state (depth-ordered list, three id maps,
// last-element cache) that a CRoom points at.
// Owns: the pools own every record for the life of the process; a room's RoomLayers owns
// the layers on its list (each with its name when ownsName, effect description, proxy and
// elements); an element owns its background data, tile-block table and cells (when
// ownsCells). Element names are shared, never freed by the element.
// Invariant: a pooled record has id -1 and its defaults; a linked element is in exactly one
// layer's list and in the room's element map under its id (instance elements also in the
// instance-element map under their instance id); the room's list is sorted by ascending
// depth; the last-element cache is null or a linked element of that room.
// Main thread only.
#pragma once

#include <cstdint>
#include <type_traits>
#include <unordered_map>

#include "script/object_base.h"
#include "script/value.h"

class CInstance;
struct CLayer;
struct RoomTileRecord;

enum : int32_t {
    LAYER_ELEMENT_BACKGROUND = 1,
    LAYER_ELEMENT_INSTANCE = 2,
    LAYER_ELEMENT_BLOCK_TABLE = 3,
    LAYER_ELEMENT_SPRITE = 4,
    LAYER_ELEMENT_TILEMAP = 5,
    LAYER_ELEMENT_PARTICLE = 6,
    LAYER_ELEMENT_TILE = 7,
    LAYER_ELEMENT_SEQUENCE = 8,
};

constexpr uint32_t kTileIndexMask = 0x7FFFFu;
constexpr uint32_t kTileMirror = 0x10000000u;
constexpr uint32_t kTileFlip = 0x20000000u;
constexpr uint32_t kTileRotate = 0x40000000u;
constexpr uint32_t kDefaultTileMask = 0x7FFFFFFFu;

struct CLayerElementBase {
    explicit CLayerElementBase(int32_t k) : kind(k) {}
    int32_t kind;
    int32_t id = -1;
    uint8_t runtimeBuilt = 0;
    const char* name = nullptr;
    CLayer* layer = nullptr;
    CLayerElementBase* next = nullptr;
    CLayerElementBase* prev = nullptr;
};

struct CLayerBackgroundData {
    uint8_t visible = 1, foreground = 0;
    int32_t sprite = -1;
    uint8_t htiled = 0, vtiled = 0;
    float xscale = 1, yscale = 1;
    uint8_t stretch = 0;
    uint32_t blend = 0xFFFFFFFFu;
    float alpha = 1;
    float frame = 0;
    float speed = 1;
    int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_BACKGROUND;
    CLayerBackgroundElement() : CLayerElementBase(kKind) {}
    CLayerBackgroundData* data = nullptr;  // owned
};

struct CLayerInstanceElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_INSTANCE;
    CLayerInstanceElement() : CLayerElementBase(kKind) {}
    int32_t instanceId = -1;
    CInstance* instance = nullptr;
    // The element's place among its layer's instances as though none slept (smaller: nearer
    // the head), kept while it sleeps at the tail so that it wakes where it was.
    int64_t rank = 0;
    // Woken out of its rank order, or while the layer was unsettled: the next walk of the layer
    // takes it out and merges it back in its place.
    uint8_t wokenApart = 0;
};

struct CLayerTileBlockEntry {
    float x = 0, y = 0;
    int32_t index = 0, left = 0, top = 0, width = 0, height = 0;
    float depth = 0;
    int32_t tileId = 0;
    float xscale = 1, yscale = 1;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1;
    uint8_t visible = 0;
};

struct CLayerTileBlock {
    static constexpr int kEntries = 32;
    CLayerTileBlockEntry entries[kEntries];
    int32_t count = 0;
    CLayerTileBlock* next = nullptr;
    CLayerTileBlock* prev = nullptr;
    int32_t id = -1;  // -1 while pooled (the pools' common reset rule)
};

struct CLayerBlockTableElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_BLOCK_TABLE;
    CLayerBlockTableElement() : CLayerElementBase(kKind) {}
    RoomTileRecord* table = nullptr;  // owned, `entries` records of room data
    int32_t entries = 0;
    CLayerTileBlock* firstBlock = nullptr;
    CLayerTileBlock* lastBlock = nullptr;
    int32_t blockCount = 0;
};

struct CLayerSpriteElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_SPRITE;
    CLayerSpriteElement() : CLayerElementBase(kKind) {}
    int32_t sprite = -1;
    float headPosition = 0, headDirection = 1;
    float frame = 0, speed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t blend = 0xFFFFFFFFu;
    float alpha = 1, x = 0, y = 0;
};

struct CLayerTilemapElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_TILEMAP;
    CLayerTilemapElement() : CLayerElementBase(kKind) {}
    int32_t tileSet = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float frame = 0;
    uint32_t* cells = nullptr;  // width x height in rows
    bool ownsCells = false;      // false for cells used in place in the game data image
    uint32_t mask = kDefaultTileMask;
};

struct CLayerParticleElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_PARTICLE;
    CLayerParticleElement() : CLayerElementBase(kKind) {}
    int32_t systemId = -1;
};

struct CLayerTileElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_TILE;
    CLayerTileElement() : CLayerElementBase(kKind) {}
    uint8_t visible = 0;
    int32_t sprite = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float xscale = 1, yscale = 1;
    float spare = 0;
    uint32_t blend = 0xFFFFFFFFu;
    float alpha = 1;
    int32_t left = 0, top = 0;
};

struct CLayerSequenceElement : CLayerElementBase {
    static constexpr int32_t kKind = LAYER_ELEMENT_SEQUENCE;
    CLayerSequenceElement() : CLayerElementBase(kKind) {}
    int32_t sequence = -1, instanceSlot = -1;
    float speedScale = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t blend = 0xFFFFFFFFu;
    float alpha = 1, x = 0, y = 0, headPosition = 0;
    int32_t changeBits = 0;
};

// A parameter of an effect description: value type 1 reals (32-bit), 3 booleans (a byte
// each), 4 texts (owned copies); any other type holds 32-bit values like type 1.
struct CLayerEffectParam {
    char* name = nullptr;
    int32_t type = 1;
    int32_t count = 0;
    void* values = nullptr;
};

struct CLayerEffectInfo {
    CLayerEffectInfo() = default;
    ~CLayerEffectInfo();
    CLayerEffectInfo(const CLayerEffectInfo&) = delete;
    CLayerEffectInfo& operator=(const CLayerEffectInfo&) = delete;
    CLayerEffectInfo* Clone() const;
    char* typeName = nullptr;
    int32_t paramCount = 0;
    CLayerEffectParam* params = nullptr;
    uint8_t singleLayer = 1;
};

class Layer_GCProxy;

// A number renewed by every change, on any layer, of what decides which effects the frame
// step runs: a layer's visible, fxEnabled, fxActive and fx. The step's list of effects to run
// is trusted only while this number is the one it was made under.
extern uint64_t g_LayerStepInputs;
inline uint64_t Layer_StepInputs() { return g_LayerStepInputs; }
inline void Layer_StepInputsChanged() { ++g_LayerStepInputs; }

// A layer flag the effect step reads: storing a different value is a change of the step's
// inputs, whoever stores it.
class LayerStepFlag {
public:
    constexpr LayerStepFlag(uint8_t v = 1) noexcept : value_(v) {}
    constexpr LayerStepFlag(const LayerStepFlag& other) noexcept = default;
    LayerStepFlag& operator=(const LayerStepFlag& other) noexcept
    {
        Set(other.value_);
        return *this;
    }
    template <typename T>
    LayerStepFlag& operator=(T v) noexcept
    {
        static_assert(std::is_arithmetic_v<T>);
        Set(static_cast<uint8_t>(v));
        return *this;
    }
    constexpr operator uint8_t() const noexcept { return value_; }
    // For the step alone: its copy of fxEnabled into fxActive restores what it already trusts.
    void StoreForStep(uint8_t v) noexcept { value_ = v; }

private:
    void Set(uint8_t v) noexcept
    {
        if (v == value_) return;
        value_ = v;
        Layer_StepInputsChanged();
    }
    uint8_t value_;
};

struct CLayer {
    int32_t id = -1;
    // Told apart from every layer before or after it, also one that takes this record from the
    // pool or this id again (once ids reach the top of an int a new layer takes the lowest free
    // one): what a built-in compares when it finds the layer it read once more. Set when the
    // record is taken from the pool.
    uint64_t serial = 0;
    int32_t depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    LayerStepFlag visible = 1;
    uint8_t destroying = 0, dynamic = 0;
    char* name = nullptr;
    bool ownsName = false;  // false for names in the game data image
    RValue beginScript{};
    RValue endScript{};
    LayerStepFlag fxActive = 1, fxEnabled = 1;
    RValue fx{};  // written only through SetEffect, or with Layer_StepInputsChanged
    CLayerEffectInfo* effectInfo = nullptr;
    int32_t shader = -1;
    CLayerElementBase* first = nullptr;
    CLayerElementBase* last = nullptr;
    int32_t count = 0;
    // Wakes append to the awake run without a search (awakeEnd, trusted only once checked):
    // unsettled until the next walk of the layer sorts that run by rank; walks counts the
    // walks of the layer in progress, during which it is never sorted.
    CLayerElementBase* awakeEnd = nullptr;
    uint8_t unsettled = 0;
    int32_t walks = 0;
    CLayer* next = nullptr;
    CLayer* prev = nullptr;
    Layer_GCProxy* proxy = nullptr;

    // Validate as a script reference ("%s :: invalid script reference" otherwise) and store.
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    // Any value, unchecked; another value than the object held is a change of the step's inputs.
    void SetEffect(const RValue* value);
};

// Reaches the script values a layer holds for the collector (object kind 7): a root from the
// first object stored in a slot until its layer goes back to the pool.
class Layer_GCProxy : public TWObjectBase {
public:
    explicit Layer_GCProxy(CLayer* owner);
    bool Mark(uint32_t* markBits, int bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;

    CLayer* layer = nullptr;
};

// A number never handed out before (process-wide, main thread).
uint64_t Layer_NextGeneration();

// The layer state of one room.
struct RoomLayers {
    CLayer* first = nullptr;
    CLayer* last = nullptr;
    int32_t count = 0;
    // Renewed whenever layerMap changes (and unique to this state): what a cache of layer
    // pointers found by id checks before it trusts them.
    uint64_t generation = Layer_NextGeneration();
    std::unordered_map<int32_t, CLayer*> layerMap;
    std::unordered_map<int32_t, CLayerElementBase*> elementMap;
    std::unordered_map<int32_t, CLayerInstanceElement*> instanceMap;
    CLayerElementBase* lastElement = nullptr;
};

// ---- pools ----------------------------------------------------------------------------------
enum class LayerPool { Layers, Background, Instance, BlockTable, Sprite, Tilemap, Particle, Tile, Sequence, TileBlock };
struct LayerPoolStats {
    int freeCount = 0;
    int batchSize = 0;
};
// Makes the first batches once and sets the global tile mask; drops a leftover shared
// layer-script instance.
void Layer_InitPools();
LayerPoolStats Layer_PoolStats(LayerPool pool);

CLayer* Layer_TakeLayer();
// Releases the layer's parts (name, effect description, proxy, elements) and pools it.
void Layer_ReturnLayer(CLayer* layer);
CLayerElementBase* Layer_TakeElement(int32_t kind);
template <typename T>
T* Layer_Take()
{
    return static_cast<T*>(Layer_TakeElement(T::kKind));
}
// Frees what the element owns (data, table, blocks, cells) and pools it.
void Layer_ReturnElement(CLayerElementBase* element);
CLayerTileBlock* Layer_TakeTileBlock();
void Layer_ReturnTileBlock(CLayerTileBlock* block);
CLayerParticleElement* Layer_AllocParticleElement();
CLayerSequenceElement* Layer_AllocSequenceElement();

// Tilemap cells: a zeroed block of max(1, w) x max(1, h) words keeping the top-left region.
void Tilemap_Resize(CLayerTilemapElement* map, int32_t width, int32_t height);
// A zeroed block of width x height cells; sizes below 0 or a count that overflows give 0 x 0
// without cells.
void Tilemap_Allocate(CLayerTilemapElement* map, int32_t width, int32_t height);

// The engine-wide mask of tilemap cells.
extern uint32_t g_GlobalTileMask;
