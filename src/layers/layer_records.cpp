/*
 * Supplies and recycles the records behind room layers, and manages what those records own. Each
 * record type has a RecordPool that hands out default-valued records; the Layer_Take functions
 * draw from them, and the Layer_Return functions free owned parts before giving a record back.
 * Script values in a layer's slots are stored through StoreSlot, which creates a proxy object so
 * that the garbage collector can reach them. Changes that affect the effect step renew the shared
 * g_LayerStepInputs number. Linking records into a room, and unlinking them before their return,
 * is left to the callers.
 */
#include "layers/layer_records.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "layers/layer_scripts.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/runtime_error.h"
#include "world/room.h"

// The default keeps every bit of a cell except the top one. Layer_InitPools puts it back on each
// call.
uint32_t g_GlobalTileMask = kDefaultTileMask;

namespace {

// A free list of records of one type that grows by batches, each twice the one before.
template <typename T>
class RecordPool {
public:
    // Allocates nothing: the first batch is made by Init, or by the first Take if that comes
    // sooner.
    explicit RecordPool(int firstBatch) : firstBatch_(firstBatch), batchSize_(firstBatch) {}
    void Init()
    {
        if (!batches_.empty()) return;
        Grow();
    }
    T* Take()
    {
        if (!head_) Grow();
        T* r = head_;
        // The next field of an element record has the base type, but this list holds only records
        // of type T, so the downcast is sound. The link is cleared afterwards so that no record
        // leaves still pointing into the free list.
        head_ = static_cast<T*>(r->next);
        --freeCount_;
        r->next = nullptr;
        return r;
    }
    // Resetting the record also clears its next, so it must come before the linking. It overwrites
    // owned pointers without freeing them, so the caller releases those first. A record may be
    // given back only once: a second Give in a row would make it its own successor.
    void Give(T* r)
    {
        *r = T{};
        r->next = head_;
        head_ = r;
        ++freeCount_;
    }
    // The batch size is that of the next batch, not the last: a pool started at 32 reports 64
    // after its first growth, when 32 records exist, and 128 after the second, when 96 exist.
    LayerPoolStats Stats() const { return {freeCount_, batchSize_}; }

private:
    void Grow()
    {
        const int n = batchSize_;
        // Growing the vector moves only the owning pointers, so the records keep their addresses
        // and links into older batches stay valid.
        batches_.push_back(std::make_unique<T[]>(static_cast<size_t>(n)));
        T* batch = batches_.back().get();
        for (int i = 0; i < n; ++i) {
            // Each record is pushed in front of the one before, so the last record of a batch is
            // handed out first.
            batch[i].next = head_;
            head_ = &batch[i];
        }
        freeCount_ += n;
        batchSize_ *= 2;
    }
    int firstBatch_;
    int batchSize_;
    int freeCount_ = 0;
    T* head_ = nullptr;
    std::vector<std::unique_ptr<T[]>> batches_;
};

// CLayer's reset must not copy RValues over live ones: the pool's Give assigns a fresh
// record, which is only safe after the slots were released (Layer_ReturnLayer does that).
RecordPool<CLayer> g_layers(32);
RecordPool<CLayerBackgroundElement> g_backgrounds(32);
RecordPool<CLayerInstanceElement> g_instances(256);
RecordPool<CLayerBlockTableElement> g_blockTables(32);
RecordPool<CLayerSpriteElement> g_sprites(64);
RecordPool<CLayerTilemapElement> g_tilemaps(32);
RecordPool<CLayerParticleElement> g_particles(32);
RecordPool<CLayerTileElement> g_tiles(1024);
RecordPool<CLayerSequenceElement> g_sequences(32);
RecordPool<CLayerTileBlock> g_tileBlocks(32);
bool g_poolsMade = false;

// Overwrites the slot without releasing an old value, so it suits only a slot that holds nothing.
// Scripts start as the real -1, the effect as undefined.
void InitSlot(RValue* v, bool real)
{
    v->v64 = 0;
    v->flags = 0;
    if (real) RValue_SetReal(v, -1.0);
    else RValue_SetUndefined(v);
}

void FreeParam(CLayerEffectParam& p)
{
    // Type 4 holds an array of separately allocated texts, which must go before the array that
    // lists them.
    if (p.type == 4)
        for (int i = 0; i < p.count; ++i) std::free(static_cast<char**>(p.values)[i]);
    std::free(p.values);
    std::free(p.name);
}

}  // namespace

// ---- effect descriptions ----------------------------------------------------------------------

CLayerEffectInfo::~CLayerEffectInfo()
{
    for (int i = 0; i < paramCount; ++i) FreeParam(params[i]);
    // The parameter array comes from new[] while names and values come from strdup and calloc, so
    // each is released by its matching call.
    delete[] params;
    std::free(typeName);
}

// Makes a deep copy that shares no pointer with the source, so either one can be deleted first.
CLayerEffectInfo* CLayerEffectInfo::Clone() const
{
    auto* c = new CLayerEffectInfo;
    c->typeName = typeName ? strdup(typeName) : nullptr;
    c->singleLayer = singleLayer;
    c->paramCount = paramCount;
    c->params = paramCount > 0 ? new CLayerEffectParam[static_cast<size_t>(paramCount)] : nullptr;
    for (int i = 0; i < paramCount; ++i) {
        const CLayerEffectParam& s = params[i];
        CLayerEffectParam& d = c->params[i];
        d.name = s.name ? strdup(s.name) : nullptr;
        d.type = s.type;
        d.count = s.count;
        // Bytes per value: three values take 3 bytes as type 3, three pointers as type 4 and 12
        // bytes as any other type. With a count of 0, values stays null, which free accepts.
        const size_t each = s.type == 3 ? 1 : s.type == 4 ? sizeof(char*) : 4;
        if (s.count > 0) {
            d.values = std::calloc(static_cast<size_t>(s.count), each);
            if (s.type == 4) {
                for (int k = 0; k < s.count; ++k) {
                    const char* t = static_cast<char**>(s.values)[k];
                    static_cast<char**>(d.values)[k] = t ? strdup(t) : nullptr;
                }
            } else {
                std::memcpy(d.values, s.values, each * static_cast<size_t>(s.count));
            }
        }
    }
    return c;
}

// ---- script slots and the collector proxy -------------------------------------------------------

Layer_GCProxy::Layer_GCProxy(CLayer* owner) : TWObjectBase(0, VALUE_UNSET), layer(owner)
{
    objectKind = OBJECT_KIND_CONTAINER;
    GC_AdoptNewObject(this);
}

bool Layer_GCProxy::Mark(uint32_t* markBits, int bitCount)
{
    // When the base class declines the mark, the slots are not visited either. The layer pointer
    // is null once the layer was pooled, so a leftover proxy marks nothing of a later layer that
    // takes the same record.
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    if (layer) {
        GC_MarkRValue(&layer->beginScript);
        GC_MarkRValue(&layer->endScript);
        GC_MarkRValue(&layer->fx);
    }
    return true;
}

void Layer_GCProxy::Free(bool keepMap)
{
    FreeVariables(this, keepMap, nullptr);
    // The proxy deletes itself here, when the collector frees it. Layer_ReturnLayer only detaches
    // it and removes its root.
    delete this;
}

void Layer_GCProxy::FreeDeferred(bool keepMap, GCDeferList* deferList)
{
    FreeVariables(this, keepMap, deferList);
    delete this;
}

namespace {

void StoreSlot(CLayer* layer, RValue* slot, const RValue* value)
{
    // The proxy is made by the first object stored; a layer whose scripts are plain numbers never
    // needs one. It is registered as a root before the copy, so the object is reachable as soon as
    // the slot holds it.
    if (RValue_Kind(value) == VALUE_OBJECT && !layer->proxy) {
        layer->proxy = new Layer_GCProxy(layer);
        GC_AddRoot(layer->proxy);
    }
    GCContainerScope bracket(layer->proxy);
    RValue_Copy(slot, value);
    // The barrier looks at the slot after the copy, and is needed only for objects: it tells the
    // collector that the proxy now refers to this one.
    if (layer->proxy && RValue_Kind(slot) == VALUE_OBJECT) GC_WriteBarrier(layer->proxy, slot->pObj);
}

// Any number passes whatever its value, including the -1 a fresh layer starts with. An object
// passes only if it is a function, so strings and undefined are refused.
bool ValidScriptRef(const RValue* v)
{
    switch (RValue_Kind(v)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: return true;
        case VALUE_OBJECT:
            return v->pObj && JS_IsFunctionObject(v->pObj);
        default: return false;
    }
}

void StoreScript(CLayer* layer, RValue* slot, const RValue* value, const char* name)
{
    // With reports suppressed the operation goes on and the value is stored all the same;
    // otherwise the report unwinds and the slot keeps its old value.
    if (!ValidScriptRef(value)) Code_RuntimeError("%s :: invalid script reference", name);
    StoreSlot(layer, slot, value);
}

}  // namespace

void CLayer::SetBeginScript(const RValue* value) { StoreScript(this, &beginScript, value, "layer_script_begin"); }
void CLayer::SetEndScript(const RValue* value) { StoreScript(this, &endScript, value, "layer_script_end"); }
void CLayer::SetEffect(const RValue* value)
{
    // Must be worked out before StoreSlot overwrites the old value. Only the same object counts as
    // unchanged: storing undefined over undefined still renews the step's inputs.
    const bool same = RValue_Kind(&fx) == VALUE_OBJECT && RValue_Kind(value) == VALUE_OBJECT && fx.pObj == value->pObj;
    StoreSlot(this, &fx, value);
    if (!same) Layer_StepInputsChanged();
}

uint64_t g_LayerStepInputs = 1;

// ---- pools --------------------------------------------------------------------------------------

void Layer_InitPools()
{
    g_GlobalTileMask = kDefaultTileMask;
    // The pools are filled once per process, while the mask above and the script instance below
    // are reset by every call.
    if (!g_poolsMade) {
        g_layers.Init();
        g_backgrounds.Init();
        g_instances.Init();
        g_blockTables.Init();
        g_sprites.Init();
        g_tilemaps.Init();
        g_particles.Init();
        g_tiles.Init();
        g_sequences.Init();
        g_tileBlocks.Init();
        g_poolsMade = true;
    }
    Layer_DropScriptInstance();
}

LayerPoolStats Layer_PoolStats(LayerPool pool)
{
    switch (pool) {
        case LayerPool::Layers: return g_layers.Stats();
        case LayerPool::Background: return g_backgrounds.Stats();
        case LayerPool::Instance: return g_instances.Stats();
        case LayerPool::BlockTable: return g_blockTables.Stats();
        case LayerPool::Sprite: return g_sprites.Stats();
        case LayerPool::Tilemap: return g_tilemaps.Stats();
        case LayerPool::Particle: return g_particles.Stats();
        case LayerPool::Tile: return g_tiles.Stats();
        case LayerPool::Sequence: return g_sequences.Stats();
        case LayerPool::TileBlock: return g_tileBlocks.Stats();
    }
    // Reached only for a value outside the enumeration, and gives zero counts.
    return {};
}

CLayer* Layer_TakeLayer()
{
    static uint64_t lastSerial = 0;
    CLayer* l = g_layers.Take();
    // Counting starts at 1, so the 0 of a pooled record matches no layer that was ever taken. The
    // id stays -1 until the caller assigns one.
    l->serial = ++lastSerial;
    InitSlot(&l->beginScript, true);
    InitSlot(&l->endScript, true);
    InitSlot(&l->fx, false);
    return l;
}

// Does not touch the room's list or maps, so the layer must be out of them before this call.
void Layer_ReturnLayer(CLayer* layer)
{
    if (!layer) return;
    if (layer->ownsName) std::free(layer->name);
    delete layer->effectInfo;
    if (layer->proxy) {
        // The proxy can outlive this call until the collector frees it, so its link is cut before
        // the record is reused.
        layer->proxy->layer = nullptr;
        GC_RemoveRoot(layer->proxy);
    }
    for (CLayerElementBase* e = layer->first; e;) {
        // Read before the return, because Give rewrites next to point into the free list.
        CLayerElementBase* next = e->next;
        Layer_ReturnElement(e);
        e = next;
    }
    // Give assigns a fresh record over these slots, so any reference they hold has to be released
    // first.
    RValue_Free(&layer->beginScript);
    RValue_Free(&layer->endScript);
    RValue_Free(&layer->fx);
    // The effect step may still list this layer's effect; renewing the number makes it discard
    // that list.
    Layer_StepInputsChanged();
    g_layers.Give(layer);
}

// The record comes back unlinked, with id -1 and its kind already set by its constructor. An
// unknown kind gives null.
CLayerElementBase* Layer_TakeElement(int32_t kind)
{
    switch (kind) {
        case LAYER_ELEMENT_BACKGROUND: return g_backgrounds.Take();
        case LAYER_ELEMENT_INSTANCE: return g_instances.Take();
        case LAYER_ELEMENT_BLOCK_TABLE: return g_blockTables.Take();
        case LAYER_ELEMENT_SPRITE: return g_sprites.Take();
        case LAYER_ELEMENT_TILEMAP: return g_tilemaps.Take();
        case LAYER_ELEMENT_PARTICLE: return g_particles.Take();
        case LAYER_ELEMENT_TILE: return g_tiles.Take();
        case LAYER_ELEMENT_SEQUENCE: return g_sequences.Take();
        default: return nullptr;
    }
}

// The kind field selects both the downcast and the pool, so it must never be changed on a live
// element. The element has to be unlinked from its layer and maps beforehand.
void Layer_ReturnElement(CLayerElementBase* e)
{
    if (!e) return;
    switch (e->kind) {
        case LAYER_ELEMENT_BACKGROUND: {
            auto* b = static_cast<CLayerBackgroundElement*>(e);
            // Freed before Give, whose reset sets the pointer to null and would lose the
            // allocation.
            delete b->data;
            g_backgrounds.Give(b);
            break;
        }
        case LAYER_ELEMENT_INSTANCE: g_instances.Give(static_cast<CLayerInstanceElement*>(e)); break;
        case LAYER_ELEMENT_BLOCK_TABLE: {
            auto* t = static_cast<CLayerBlockTableElement*>(e);
            delete[] t->table;
            for (CLayerTileBlock* b = t->firstBlock; b;) {
                CLayerTileBlock* next = b->next;
                Layer_ReturnTileBlock(b);
                b = next;
            }
            g_blockTables.Give(t);
            break;
        }
        case LAYER_ELEMENT_SPRITE: g_sprites.Give(static_cast<CLayerSpriteElement*>(e)); break;
        case LAYER_ELEMENT_TILEMAP: {
            auto* m = static_cast<CLayerTilemapElement*>(e);
            // Cells used in place belong to the game data image and are left alone.
            if (m->ownsCells) delete[] m->cells;
            g_tilemaps.Give(m);
            break;
        }
        case LAYER_ELEMENT_PARTICLE: g_particles.Give(static_cast<CLayerParticleElement*>(e)); break;
        case LAYER_ELEMENT_TILE: g_tiles.Give(static_cast<CLayerTileElement*>(e)); break;
        case LAYER_ELEMENT_SEQUENCE: g_sequences.Give(static_cast<CLayerSequenceElement*>(e)); break;
        default: break;
    }
}

CLayerTileBlock* Layer_TakeTileBlock() { return g_tileBlocks.Take(); }
void Layer_ReturnTileBlock(CLayerTileBlock* block)
{
    if (block) g_tileBlocks.Give(block);
}
// These two take from the same pools as Layer_TakeElement, so their records also go back through
// Layer_ReturnElement.
CLayerParticleElement* Layer_AllocParticleElement() { return g_particles.Take(); }
CLayerSequenceElement* Layer_AllocSequenceElement() { return g_sequences.Take(); }

// ---- tilemap cells ------------------------------------------------------------------------------

void Tilemap_Allocate(CLayerTilemapElement* map, int32_t width, int32_t height)
{
    // The pointer and flag are cleared at once, so the early return for an empty map leaves no
    // link to freed cells.
    if (map->ownsCells) delete[] map->cells;
    map->cells = nullptr;
    map->ownsCells = false;
    // A negative size, or one whose cell count cannot be held, has no sound meaning: such a
    // map gets size 0 and no cells, which the cell functions report as corrupted.
    if (width < 0 || height < 0 || static_cast<int64_t>(width) * height > INT_MAX / 4) width = height = 0;
    // A single zero keeps the other dimension: 0 x 5 is stored as width 0 and height 5, without
    // cells. The limit above is 536870911 cells, so 30000 x 20000, at 600 million, becomes 0 x 0.
    if (width == 0 || height == 0) {
        map->width = width;
        map->height = height;
        return;
    }
    map->width = width;
    map->height = height;
    // The empty parentheses zero every cell.
    map->cells = new uint32_t[static_cast<size_t>(width) * static_cast<size_t>(height)]();
    map->ownsCells = true;
}

void Tilemap_Resize(CLayerTilemapElement* map, int32_t width, int32_t height)
{
    if (width == map->width && height == map->height) return;
    // Unlike Tilemap_Allocate, sizes below 2 become 1, so a request for 0 x 5 gives one column of
    // five cells.
    const int32_t w = width < 2 ? 1 : width, h = height < 2 ? 1 : height;
    // Too large a request leaves the map exactly as it was.
    if (static_cast<int64_t>(w) * h > INT_MAX / 4) return;
    auto* cells = new uint32_t[static_cast<size_t>(w) * static_cast<size_t>(h)]();
    if (map->cells) {
        // Only the shared top-left region is copied, row by row because the row lengths differ.
        // From 10 x 8 to 6 x 12, eight rows of six cells are kept, and row 1 moves from cell 10 to
        // cell 6.
        const int32_t rows = std::min(h, map->height), cols = std::min(w, map->width);
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(cells + static_cast<size_t>(r) * w, map->cells + static_cast<size_t>(r) * map->width,
                        sizeof(uint32_t) * static_cast<size_t>(cols));
    }
    // The old cells are the source of the copy, so they go only now. A map that used cells in the
    // game data image owns its own copy from here on.
    if (map->ownsCells) delete[] map->cells;
    map->cells = cells;
    map->ownsCells = true;
    map->width = w;
    map->height = h;
}
