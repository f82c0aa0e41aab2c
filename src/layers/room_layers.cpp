/*
 * Brings layers into a room from three sources: the room data image, another room's layers, and
 * blocks of a saved game. Image and saved data are first read into staging records and join a room
 * only once they have been read whole, so a bad record leaves the room's list as it was. Joined
 * elements are plain data until Layer_PrepareRoom builds their runtime sides and files the
 * remaining instances; Layer_ReleaseRoomRuntime undoes the building but keeps the layers.
 * Layers_InstallRoomHooks puts these functions into the tables through which room, save and
 * instance code call them.
 */
#include "layers/room_layers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/console.h"
#include "core/number_cast.h"
#include "layers/layer_drawing.h"
#include "layers/layer_scripts.h"
#include "layers/layers.h"
#include "layers/tilemap_draw.h"
#include "script/activation_hook.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/room_state.h"
#include "world/world_neighbours.h"

// Both members are tested before they are called. While build is unset, sequence elements stay
// unbuilt and a later build call tries them again.
LayerSequenceHooks g_LayerSequenceHooks;

namespace {

// The result is false in every case, so a reader can report and leave in one statement. A caller
// that wants no message passes null for error.
bool Fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// A packed colour keeps alpha in its top byte and the colour in the low 24 bits: 0x80FF0000 splits
// into blend 0xFF0000 and alpha 128 / 255, about 0.502.
uint32_t Blend(uint32_t colour) { return colour & 0xFFFFFFu; }
float Alpha(uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

// A sprite or sequence element of an assets layer with the placement both records hold.
template <class E>
E* TakePlaced(const char* name, int32_t x, int32_t y, float xscale, float yscale, float angle, uint32_t colour)
{
    auto* e = Layer_Take<E>();
    // The pointer is stored, not the text, so the text has to outlive the element.
    e->name = name;
    e->x = static_cast<float>(x);
    e->y = static_cast<float>(y);
    e->xscale = xscale;
    e->yscale = yscale;
    e->angle = angle;
    e->blend = Blend(colour);
    e->alpha = Alpha(colour);
    return e;
}

// Element records being read, in file order, before they join a layer.
struct ReadLayer {
    // Stays null until ReadLayerEntry has taken a layer. Layer_LoadRoomLayers uses that to tell an
    // entry that failed before this point from one that failed after it.
    CLayer* layer = nullptr;
    // These are not linked to the layer yet, so this list is what keeps track of them until
    // EnterElement files them.
    std::vector<CLayerElementBase*> elements;
};

// Gives back what a failed load had taken. Elements are returned one by one because no layer's
// list holds them yet. Each record must have its layer set, which is why the caller first removes
// one that has none.
void DropRead(std::vector<ReadLayer>& layers)
{
    for (ReadLayer& r : layers) {
        for (CLayerElementBase* e : r.elements) Layer_ReturnElement(e);
        Layer_ReturnLayer(r.layer);
    }
    layers.clear();
}

// Values of a colour parameter: "#" and up to eight hexadecimal digits, channel bytes from the
// lowest, each / 255. Any other text gives four zeros.
void ColourValues(const char* text, float out[4])
{
    uint32_t v = 0;
    // For "#FF8000FF" the value is 0xFF8000FF, and taking bytes from the lowest gives 1, 0, about
    // 0.502 and 1. A "#" with no digits after it parses as 0 and also gives four zeros.
    if (text && text[0] == '#') v = static_cast<uint32_t>(std::strtoul(text + 1, nullptr, 16));
    for (int i = 0; i < 4; ++i) out[i] = text && text[0] == '#' ? static_cast<float>((v >> (8 * i)) & 0xFF) / 255.0f : 0.0f;
}

// Works in two passes. The first checks the parameters and collects the ones that count; the
// second allocates the description. Every failure return lies in the first pass, so none of them
// leaves a half-made description behind, and the layer receives it only when it is complete.
bool ReadEffect(const ImageReader& im, uint32_t entry, uint32_t typeOffset, CLayer* layer, std::string* error)
{
    const char* typeName = nullptr;
    uint32_t n = 0;
    // The count sits at offset 44 and the 12-byte parameters start at 48: kind, name offset, value
    // offset. The ull suffixes keep the sums in 64 bits, so an entry offset near the top of the
    // 32-bit range cannot wrap round to a small one.
    if (!im.Text(typeOffset, &typeName) || !im.U32(entry + 44ull, &n)) return Fail(error, "layer effect leaves the file");
    if (!im.Contains(entry + 48ull, 12ull * n)) return Fail(error, "layer effect parameters leave the file");
    struct Entry {
        int32_t kind;
        uint32_t nameOffset;
        const char* name;
        const char* value;
    };
    std::vector<Entry> counting;
    for (uint32_t i = 0; i < n; ++i) {
        Entry e{};
        uint32_t valueOffset = 0;
        const uint64_t at = entry + 48ull + 12ull * i;
        // The results of these three reads are ignored because the whole parameter array was
        // checked against the image above.
        im.I32(at, &e.kind);
        im.U32(at + 4, &e.nameOffset);
        im.U32(at + 8, &valueOffset);
        if (!im.Text(e.nameOffset, &e.name) || !im.Text(valueOffset, &e.value))
            return Fail(error, "layer effect parameter text leaves the file");
        // Parameters without a value, or whose value mentions a .png or .jpg, are dropped before
        // runs are formed. A dropped one therefore does not split a run: two entries of one name
        // with a dropped entry between them still become a single parameter.
        if (valueOffset == 0 || std::strstr(e.value, ".png") || std::strstr(e.value, ".jpg")) continue;
        counting.push_back(e);
    }
    auto* info = new CLayerEffectInfo;
    info->typeName = strdup(typeName ? typeName : "");
    info->singleLayer = 1;
    // One parameter per run of adjacent entries of one name, counted as the walk opens them:
    // names that come back later open a parameter of their own.
    std::vector<CLayerEffectParam> params;
    uint32_t openName = 0;
    for (const Entry& e : counting) {
        // Names are compared by offset, not by text. Entries with name offsets 100, 100, 200, 100
        // make three parameters holding two, one and one entries. The empty test covers the first
        // entry, before openName holds a name that was read.
        if (params.empty() || e.nameOffset != openName) {
            CLayerEffectParam p;
            p.name = strdup(e.name ? e.name : "");
            // The first entry of a run fixes the type for the whole run: 4 stores an array of
            // string pointers, 1 an array of floats. Later entries are stored by this type,
            // whatever their own kind.
            p.type = e.kind == 2 ? 4 : 1;
            params.push_back(p);
            openName = e.nameOffset;
        }
        CLayerEffectParam& p = params.back();
        if (p.type == 4) {
            // The array grows by one slot per entry; on the first entry the pointer is null and
            // realloc acts as malloc. Both the array and the strings come from the C allocator, so
            // they have to be released with free.
            p.values = std::realloc(p.values, sizeof(char*) * static_cast<size_t>(p.count + 1));
            static_cast<char**>(p.values)[p.count++] = strdup(e.value);
            continue;
        }
        float add[4] = {0, 0, 0, 0};
        int k = 1;
        // A colour adds four floats and any other entry one, read with strtod, which gives 0 for
        // text that is no number. The count is of floats, not entries: a run of two colours ends
        // with a count of 8.
        if (e.kind == 1) {
            ColourValues(e.value, add);
            k = 4;
        } else {
            add[0] = static_cast<float>(std::strtod(e.value, nullptr));
        }
        p.values = std::realloc(p.values, sizeof(float) * static_cast<size_t>(p.count + k));
        std::memcpy(static_cast<float*>(p.values) + p.count, add, sizeof(float) * static_cast<size_t>(k));
        p.count += k;
    }
    info->paramCount = static_cast<int32_t>(params.size());
    if (!params.empty()) {
        info->params = new CLayerEffectParam[params.size()];
        for (size_t i = 0; i < params.size(); ++i) info->params[i] = params[i];
    }
    layer->effectInfo = info;
    return true;
}

// Reads the three lists of an assets layer: tiles, then sprites, then sequences, whose offsets
// stand side by side at the start of the payload. Each element is put into r->elements as soon as
// it is filled, so after a failure part way through the caller still finds those already taken and
// can return them.
bool ReadAssets(const ImageReader& im, uint64_t at, ReadLayer* r, std::string* error)
{
    uint32_t lists[3] = {0, 0, 0};
    if (!im.Contains(at, 12)) return Fail(error, "assets payload leaves the file");
    for (int i = 0; i < 3; ++i) im.U32(at + 4ull * i, &lists[i]);
    std::vector<uint32_t> offsets;
    if (!Room_ReadOffsetList(im, lists[0], &offsets)) return Fail(error, "layer tile list leaves the file");
    for (uint32_t o : offsets) {
        RoomTileRecord t;
        if (!Room_ReadTileRecord(im, o, &t)) return Fail(error, "layer tile record leaves the file");
        auto* e = Layer_Take<CLayerTileElement>();
        e->visible = 1;
        // The element keeps the record's background index in its sprite field, so for a tile this
        // number is to be looked up among the backgrounds.
        e->sprite = t.background;
        e->x = static_cast<float>(t.x);
        e->y = static_cast<float>(t.y);
        e->width = t.width;
        e->height = t.height;
        e->xscale = t.xscale;
        e->yscale = t.yscale;
        e->spare = 0;
        e->blend = Blend(t.colour);
        e->alpha = Alpha(t.colour);
        e->left = t.left;
        e->top = t.top;
        r->elements.push_back(e);
    }
    // Sprites (1) and sequences (2) share one 44-byte record layout, so a single loop reads both.
    // They part only at the end, where index, speed and frame go into different fields.
    for (int which = 1; which <= 2; ++which) {
        if (!Room_ReadOffsetList(im, lists[which], &offsets)) return Fail(error, "layer asset list leaves the file");
        for (uint32_t o : offsets) {
            if (!im.Contains(o, 44)) return Fail(error, "layer asset record leaves the file");
            uint32_t nameOffset = 0, colour = 0;
            int32_t index = -1, x = 0, y = 0, speedType = 0;
            float xs = 1, ys = 1, speed = 1, frame = 0, angle = 0;
            const char* name = nullptr;
            im.U32(o, &nameOffset);
            if (!im.Text(nameOffset, &name)) return Fail(error, "layer asset name leaves the file");
            im.I32(o + 4ull, &index);
            im.I32(o + 8ull, &x);
            im.I32(o + 12ull, &y);
            im.F32(o + 16ull, &xs);
            im.F32(o + 20ull, &ys);
            im.U32(o + 24ull, &colour);
            im.F32(o + 28ull, &speed);
            im.I32(o + 32ull, &speedType);
            im.F32(o + 36ull, &frame);
            im.F32(o + 40ull, &angle);
            if (which == 1) {
                auto* e = TakePlaced<CLayerSpriteElement>(name, x, y, xs, ys, angle, colour);
                e->sprite = index;
                e->speed = speed;
                e->speedType = speedType;
                e->frame = frame;
                // The head starts on the placed frame, while frame itself keeps the value from the
                // data. CopyElement relies on this to start a copy from the placed frame again.
                e->headPosition = frame;
                r->elements.push_back(e);
            } else {
                auto* e = TakePlaced<CLayerSequenceElement>(name, x, y, xs, ys, angle, colour);
                e->sequence = index;
                e->speedScale = speed;
                e->speedType = speedType;
                e->headPosition = frame;
                r->elements.push_back(e);
            }
        }
    }
    return true;
}

// Reads one layer: 48 fixed bytes, then the effect parameters, then a payload whose layout depends
// on the type. The layer is taken only after the name has been read and is stored in r at once, so
// any later failure leaves it where the caller can return it. Nothing here touches a room.
bool ReadLayerEntry(const ImageReader& im, uint32_t entry, ReadLayer* r, std::string* error)
{
    if (!im.Contains(entry, 48)) return Fail(error, "layer entry leaves the file");
    uint32_t nameOffset = 0, effectOffset = 0, paramCount = 0;
    int32_t type = 0, visible = 0, fxEnabled = 0;
    const char* name = nullptr;
    im.U32(entry, &nameOffset);
    if (!im.Text(nameOffset, &name)) return Fail(error, "layer name leaves the file");
    CLayer* l = Layer_TakeLayer();
    r->layer = l;
    // The layer borrows this text and ownsName is not set, so Layer_CopyRoomLayers shares the
    // pointer instead of duplicating it. The cast only fits the type of the field; the text must
    // not be written through it.
    l->name = const_cast<char*>(name);
    im.I32(entry + 4ull, &l->id);
    im.I32(entry + 8ull, &type);
    im.I32(entry + 12ull, &l->depth);
    im.F32(entry + 16ull, &l->x);
    im.F32(entry + 20ull, &l->y);
    im.F32(entry + 24ull, &l->hspeed);
    im.F32(entry + 28ull, &l->vspeed);
    im.I32(entry + 32ull, &visible);
    im.I32(entry + 36ull, &fxEnabled);
    im.U32(entry + 40ull, &effectOffset);
    im.U32(entry + 44ull, &paramCount);
    l->visible = visible != 0;
    l->fxActive = l->fxEnabled = fxEnabled != 0;
    // Checked even when the entry names no effect, because the payload's position depends on the
    // count either way.
    if (!im.Contains(entry + 48ull, 12ull * paramCount)) return Fail(error, "layer effect parameters leave the file");
    if (effectOffset != 0 && !ReadEffect(im, entry, effectOffset, l, error)) return false;
    // With two parameters the payload starts at entry + 48 + 24, which is entry + 72.
    const uint64_t payload = entry + 48ull + 12ull * paramCount;
    switch (type) {
        case 1: {
            // Seven integers fill the first 28 bytes, then frame, speed and speed type follow at
            // 28, 32 and 36, which makes 40. This one check covers all the reads below.
            if (!im.Contains(payload, 40)) return Fail(error, "background payload leaves the file");
            int32_t w[7];
            for (int k = 0; k < 7; ++k) im.I32(payload + 4ull * k, &w[k]);
            auto* e = Layer_Take<CLayerBackgroundElement>();
            e->name = name;
            e->data = new CLayerBackgroundData;
            CLayerBackgroundData& d = *e->data;
            d.visible = w[0] != 0;
            d.foreground = w[1] != 0;
            d.sprite = w[2];
            d.htiled = w[3] != 0;
            d.vtiled = w[4] != 0;
            d.stretch = w[5] != 0;
            d.blend = Blend(static_cast<uint32_t>(w[6]));
            d.alpha = Alpha(static_cast<uint32_t>(w[6]));
            im.F32(payload + 28ull, &d.frame);
            im.F32(payload + 32ull, &d.speed);
            im.I32(payload + 36ull, &d.speedType);
            r->elements.push_back(e);
            break;
        }
        case 2: {
            uint32_t count = 0;
            // Only instance ids are stored here. The elements get their instances later, when
            // Layer_BuildElementRuntime looks the ids up.
            if (!im.U32(payload, &count) || !im.Contains(payload + 4ull, 4ull * count))
                return Fail(error, "instance list of a layer leaves the file");
            for (uint32_t i = 0; i < count; ++i) {
                auto* e = Layer_Take<CLayerInstanceElement>();
                im.I32(payload + 4ull + 4ull * i, &e->instanceId);
                r->elements.push_back(e);
            }
            break;
        }
        case 3:
            if (!ReadAssets(im, payload, r, error)) return false;
            break;
        case 4: {
            int32_t tileSet = -1, width = 0, height = 0;
            if (!im.Contains(payload, 12)) return Fail(error, "tilemap payload leaves the file");
            im.I32(payload, &tileSet);
            im.I32(payload + 4ull, &width);
            im.I32(payload + 8ull, &height);
            // A layer without a tile set is valid and simply gets no tilemap element. Its width
            // and height are not looked at.
            if (tileSet < 0) break;
            // Has to come before the casts below: a negative size turned into an unsigned 64-bit
            // number would become a huge one.
            if (width < 0 || height < 0) return Fail(error, "tilemap of a layer has a negative size");
            // The product cannot overflow. Even with both sizes at 2^31 - 1 it is 2^64 - 2^34 + 4,
            // which still fits in 64 bits, so the range check below sees the true byte count.
            const uint64_t cells = 4ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
            if (!im.Contains(payload + 12ull, cells)) return Fail(error, "tilemap cells leave the file");
            auto* e = Layer_Take<CLayerTilemapElement>();
            e->name = name;
            e->tileSet = tileSet;
            e->width = width;
            e->height = height;
            uint8_t* p = im.Ptr(payload + 12ull, cells);
            if (width > 0 && height > 0) {
                // Cells are used in place unless the image would hand out a misaligned block.
                if (reinterpret_cast<uintptr_t>(p) % alignof(uint32_t) == 0) {
                    // The element now points into the image itself: the image has to outlive it,
                    // and a write to a cell changes the image. ownsCells is not set here, which
                    // tells this case from the copied block below.
                    e->cells = reinterpret_cast<uint32_t*>(p);
                } else {
                    e->cells = new uint32_t[static_cast<size_t>(width) * static_cast<size_t>(height)];
                    std::memcpy(e->cells, p, cells);
                    // Marks the block as one this element allocated, unlike cells that lie in the
                    // image.
                    e->ownsCells = true;
                }
            }
            r->elements.push_back(e);
            break;
        }
        case 6:
            // ReadEffect set this to 1 for every layer with an effect; this type is the one that
            // clears it. It has no payload and no elements.
            if (l->effectInfo) l->effectInfo->singleLayer = 0;
            break;
        // Types not handled above still load as layers, only without elements.
        default: break;
    }
    return true;
}

// Gives the element a fresh id and files it in the layer. With atEnd false it goes to the head of
// its kind, so callers walk their records backwards; with atEnd true it goes to the tail and they
// walk forwards. Mixing the two up reverses the order within a kind.
void EnterElement(CRoom* room, CLayer* layer, CLayerElementBase* e, bool atEnd = false)
{
    e->id = Layer_NextElementId();
    Layer_LinkElement(room, layer, e, atEnd);
}

}  // namespace

// ---- the ROOM layer list --------------------------------------------------------------------------

bool Layer_LoadRoomLayers(CRoom* room, const ImageReader& im, uint32_t list, std::string* error)
{
    // Stands before the early return, so the pools are set up even when the room has no layer
    // list.
    Layer_InitPools();
    if (!room || list == 0) return true;
    std::vector<uint32_t> entries;
    if (!Room_ReadOffsetList(im, list, &entries)) return Fail(error, "layer list leaves the file");
    std::vector<ReadLayer> read;
    read.reserve(entries.size());
    for (uint32_t entry : entries) {
        // The record goes into the vector before it is read, so DropRead also covers the entry
        // that fails.
        read.emplace_back();
        if (!ReadLayerEntry(im, entry, &read.back(), error)) {
            // An entry that failed before taking a layer has no elements either, so removing its
            // record loses nothing.
            if (!read.back().layer) read.pop_back();
            DropRead(read);
            return false;
        }
    }
    // Every entry was whole: the layers join the room.
    for (ReadLayer& r : read) {
        // Each element is filed at the head of its kind's part of the list, so the last one
        // read goes first and the list keeps the order the room gives.
        for (auto e = r.elements.rbegin(); e != r.elements.rend(); ++e) EnterElement(room, r.layer, *e);
        Layer_LinkByDepth(room, r.layer);
        Layer_SetMaxDataLayerId(r.layer->id);
    }
    return true;
}

// ---- copying a template's layers ----------------------------------------------------------------

namespace {

// Makes an unlinked copy of one element and leaves id and name to the caller. Null means there is
// nothing to copy, such as a background without data or a kind not listed, and the caller skips
// it. Copies get their own storage for background data, tile records and cells, so changing the
// copy leaves the source alone.
CLayerElementBase* CopyElement(const CLayerElementBase* s)
{
    switch (s->kind) {
        case LAYER_ELEMENT_BACKGROUND: {
            auto* src = static_cast<const CLayerBackgroundElement*>(s);
            if (!src->data) return nullptr;
            auto* e = Layer_Take<CLayerBackgroundElement>();
            e->data = new CLayerBackgroundData(*src->data);
            return e;
        }
        case LAYER_ELEMENT_INSTANCE: {
            auto* e = Layer_Take<CLayerInstanceElement>();
            // The instance pointer is left out on purpose: Layer_BuildElementRuntime finds the
            // instance by this id once the copy is in use.
            e->instanceId = static_cast<const CLayerInstanceElement*>(s)->instanceId;
            return e;
        }
        case LAYER_ELEMENT_BLOCK_TABLE: {
            auto* src = static_cast<const CLayerBlockTableElement*>(s);
            if (!src->table && !src->firstBlock) return nullptr;
            auto* e = Layer_Take<CLayerBlockTableElement>();
            if (src->table && src->entries > 0) {
                e->table = new RoomTileRecord[static_cast<size_t>(src->entries)];
                std::memcpy(e->table, src->table, sizeof(RoomTileRecord) * static_cast<size_t>(src->entries));
                e->entries = src->entries;
            }
            // Blocks that already exist are copied as well, each appended at the tail so the chain
            // keeps its order. The whole fixed-size array is copied, and count says how much of it
            // is in use.
            for (const CLayerTileBlock* b = src->firstBlock; b; b = b->next) {
                CLayerTileBlock* c = Layer_TakeTileBlock();
                std::memcpy(c->entries, b->entries, sizeof c->entries);
                c->count = b->count;
                c->prev = e->lastBlock;
                if (e->lastBlock) e->lastBlock->next = c;
                else e->firstBlock = c;
                e->lastBlock = c;
                ++e->blockCount;
            }
            e->runtimeBuilt = 1;
            return e;
        }
        case LAYER_ELEMENT_SPRITE: {
            auto* e = Layer_Take<CLayerSpriteElement>();
            const auto* src = static_cast<const CLayerSpriteElement*>(s);
            e->sprite = src->sprite;
            // Taken from the source's frame, not from its headPosition, so the copy begins at the
            // placed frame however far the source has played.
            e->headPosition = src->frame;
            e->headDirection = src->headDirection;
            e->frame = src->frame;
            e->speed = src->speed;
            e->speedType = src->speedType;
            e->xscale = src->xscale;
            e->yscale = src->yscale;
            e->angle = src->angle;
            e->blend = src->blend;
            e->alpha = src->alpha;
            e->x = src->x;
            e->y = src->y;
            return e;
        }
        case LAYER_ELEMENT_TILEMAP: {
            auto* e = Layer_Take<CLayerTilemapElement>();
            const auto* src = static_cast<const CLayerTilemapElement*>(s);
            e->tileSet = src->tileSet;
            e->x = src->x;
            e->y = src->y;
            e->frame = src->frame;
            e->width = src->width;
            e->height = src->height;
            if (src->cells && src->width > 0 && src->height > 0) {
                const size_t n = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
                // The cells are copied even when the source uses the image in place, so edits made
                // to this map do not reach the room data.
                e->cells = new uint32_t[n];
                std::memcpy(e->cells, src->cells, n * sizeof(uint32_t));
                e->ownsCells = true;
            }
            return e;
        }
        case LAYER_ELEMENT_PARTICLE: {
            auto* e = Layer_Take<CLayerParticleElement>();
            e->systemId = static_cast<const CLayerParticleElement*>(s)->systemId;
            return e;
        }
        case LAYER_ELEMENT_TILE: {
            auto* e = Layer_Take<CLayerTileElement>();
            const auto* src = static_cast<const CLayerTileElement*>(s);
            *e = *src;
            // The assignment above also brought over the source's list links, layer and built
            // flag. They describe the source's place in its own list, so they are cleared before
            // the caller links the copy.
            e->next = e->prev = nullptr;
            e->layer = nullptr;
            e->runtimeBuilt = 0;
            return e;
        }
        case LAYER_ELEMENT_SEQUENCE: {
            auto* e = Layer_Take<CLayerSequenceElement>();
            const auto* src = static_cast<const CLayerSequenceElement*>(s);
            *e = *src;
            // Reset as for a tile. The change bits and the instance slot are cleared too, because
            // they belong to the source's running sequence; -1 leaves the copy without an instance
            // until one is built for it.
            e->next = e->prev = nullptr;
            e->layer = nullptr;
            e->runtimeBuilt = 0;
            e->changeBits = 0;
            e->instanceSlot = -1;
            return e;
        }
        default: return nullptr;
    }
}

}  // namespace

// Replaces all layers of destination with copies of those of source, keeping layer and element
// ids, so an id means the same thing in both rooms. The destination is emptied first, even if the
// source turns out to have no layers. The two must be different rooms: a room copied onto itself
// would be cleared and end up empty.
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source)
{
    if (!destination) return;
    Layer_ClearRoom(destination);
    destination->ClearFXLayers();
    const RoomLayers* s = Layer_StateIfAny(source);
    if (!s) return;
    for (const CLayer* src = s->first; src; src = src->next) {
        CLayer* l = Layer_TakeLayer();
        l->id = src->id;
        l->depth = src->depth;
        l->x = src->x;
        l->y = src->y;
        l->hspeed = src->hspeed;
        l->vspeed = src->vspeed;
        l->visible = src->visible;
        l->dynamic = src->dynamic;
        l->SetBeginScript(&src->beginScript);
        l->SetEndScript(&src->endScript);
        l->fxActive = src->fxActive;
        l->fxEnabled = src->fxEnabled;
        l->SetEffect(&src->fx);
        l->shader = src->shader;
        // The room's list of effect layers was cleared above and is rebuilt here. A layer enters
        // it only if its fx slot holds an effect object, not a plain number or an empty slot.
        if (RValue_Kind(&src->fx) == VALUE_OBJECT && src->fx.pObj &&
            src->fx.pObj->objectKind == OBJECT_KIND_EFFECTINSTANCE)
            destination->AddFXLayer(l->id);
        if (src->effectInfo) l->effectInfo = src->effectInfo->Clone();
        Layer_MakeScriptInstanceFor(l);
        // An owned name is duplicated so that each layer can release its own. A borrowed one is
        // shared, which needs its text to outlive both rooms.
        if (src->ownsName && src->name) {
            l->name = strdup(src->name);
            l->ownsName = true;
        } else {
            l->name = src->name;
        }
        // From the tail, as each element is filed at the head of its kind's part of the list:
        // the copy keeps the template's order, so a room entered from a copy of a copy draws
        // as the room it copies.
        Layer_FirstForWalk(const_cast<CLayer*>(src));
        for (const CLayerElementBase* se = src->last; se; se = se->prev) {
            CLayerElementBase* e = CopyElement(se);
            if (!e) continue;
            e->id = se->id;
            e->name = se->name;
            Layer_LinkElement(destination, l, e, false);
        }
        // Layers are visited in source order and appended, so the list keeps that order, including
        // the order of layers at equal depth.
        Layer_AppendLayer(destination, l);
    }
}

// ---- run-time sides -------------------------------------------------------------------------------

namespace {

// (layer id, element id) of every element of the room, in list order.
std::vector<std::pair<int, int>> Snapshot(CRoom* room)
{
    // Ids are collected rather than pointers because the callers change the lists as they go:
    // building an instance element can return another element to its pool. The callers look each
    // pair up again before using it.
    std::vector<std::pair<int, int>> ids;
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return ids;
    for (CLayer* l = s->first; l; l = l->next)
        for (CLayerElementBase* e = Layer_FirstForWalk(l); e; e = e->next) ids.emplace_back(l->id, e->id);
    return ids;
}

}  // namespace

// Gives one element what it needs while its room runs: the instance, the tile blocks or the
// sequence instance. The runtimeBuilt flag makes repeated calls harmless. An element that cannot
// be built yet returns with the flag still 0, so the next call tries again.
void Layer_BuildElementRuntime(CRoom* room, CLayer* layer, CLayerElementBase* e)
{
    if (!room || !e || e->runtimeBuilt) return;
    switch (e->kind) {
        case LAYER_ELEMENT_INSTANCE: {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            if (ie->instanceId < 0) return;
            CInstance* inst = Instance_Find(ie->instanceId);
            // The id of a sleeper of a kept room left behind: the element stays unbuilt here.
            if (!inst || Instance_IsAway(inst)) return;
            if (inst->instFlags & INSTANCE_ON_LAYER) {
                // The instance leaves the element that held it before, which leaves the maps
                // too: a pooled element must never be found by id again.
                if (CLayer* other = Layer_FindById(room, inst->layerId)) {
                    for (CLayerElementBase* w = other->first; w; w = w->next) {
                        // e may sit on the same layer and carry the same instance id, so the
                        // search passes over it; only a different element that points at the
                        // instance has to go.
                        if (w == e || w->kind != LAYER_ELEMENT_INSTANCE) continue;
                        auto* old = static_cast<CLayerInstanceElement*>(w);
                        if (old->instance != inst) continue;
                        RoomLayers* s = Layer_State(room);
                        Layer_ForgetElement(room, old);
                        auto it = s->instanceMap.find(old->instanceId);
                        // The map holds one element per instance id and may already name another
                        // one, so the entry is erased only when it is this element's.
                        if (it != s->instanceMap.end() && it->second == old) s->instanceMap.erase(it);
                        Layer_UnlinkElement(old);
                        Layer_ReturnElement(old);
                        // Leaving the loop here is required: w has just gone back to its pool, and
                        // its next link must not be read any more.
                        break;
                    }
                }
            }
            ie->instance = inst;
            inst->instFlags |= INSTANCE_ON_LAYER;
            // Without a layer argument the element's own layer supplies the id, and -1 stands for
            // no layer at all.
            inst->layerId = layer ? layer->id : (e->layer ? e->layer->id : -1);
            RoomLayers* s = Layer_State(room);
            s->instanceMap[ie->instanceId] = ie;
            e->runtimeBuilt = 1;
            return;
        }
        case LAYER_ELEMENT_BLOCK_TABLE: {
            auto* t = static_cast<CLayerBlockTableElement*>(e);
            CLayerTileBlock* block = nullptr;
            for (int32_t i = 0; i < t->entries; ++i) {
                // A new block is chained on at every kEntries-th record: kEntries records fill one
                // block, and one record more starts a second. Index 0 always meets the condition,
                // so block is set before it is first used.
                if (i % CLayerTileBlock::kEntries == 0) {
                    block = Layer_TakeTileBlock();
                    block->prev = t->lastBlock;
                    if (t->lastBlock) t->lastBlock->next = block;
                    else t->firstBlock = block;
                    t->lastBlock = block;
                    ++t->blockCount;
                }
                const RoomTileRecord& r = t->table[i];
                CLayerTileBlockEntry& d = block->entries[block->count++];
                d.x = static_cast<float>(r.x);
                d.y = static_cast<float>(r.y);
                d.depth = static_cast<float>(r.depth);
                d.index = r.background;
                d.left = r.left;
                d.top = r.top;
                d.width = r.width;
                d.height = r.height;
                d.tileId = r.id;
                d.xscale = r.xscale;
                d.yscale = r.yscale;
                d.blend = Blend(r.colour);
                d.alpha = Alpha(r.colour);
                d.visible = 1;
            }
            e->runtimeBuilt = 1;
            return;
        }
        case LAYER_ELEMENT_SEQUENCE: {
            auto* se = static_cast<CLayerSequenceElement*>(e);
            // Without a sequence player no element can have its instance yet.
            if (!g_LayerSequenceHooks.build) return;
            // After a failure the flag stays 0, so the element is tried again the next time the
            // room is prepared.
            if (!g_LayerSequenceHooks.build(room, se)) {
                g_ErrorConsole->Output("Couldn't create new sequence instance for layer element\n");
                return;
            }
            e->runtimeBuilt = 1;
            return;
        }
        // The other kinds need nothing built and are only marked, so that release treats them
        // alike.
        default: e->runtimeBuilt = 1; return;
    }
}

// Undoes Layer_BuildElementRuntime while leaving the element on its layer, ready to be built
// again. Returns the instance that was let go, or null for other kinds, for an element that was
// not built and for one whose instance is gone.
CInstance* Layer_ReleaseElementRuntime(CRoom* room, CLayerElementBase* e)
{
    if (!e || !e->runtimeBuilt) return nullptr;
    CInstance* result = nullptr;
    switch (e->kind) {
        case LAYER_ELEMENT_INSTANCE: {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            // The instance keeps the id of its layer: a kept room left behind keeps its layers,
            // and a saved game, whose layers hold no instance elements, has only that id to put
            // the instance back on its layer when the room is entered again.
            if (CInstance* inst = Layer_ElementInstance(ie)) {
                inst->instFlags &= ~INSTANCE_ON_LAYER;
                result = inst;
            }
            // Only the pointer is dropped. instanceId stays, and the next build finds the instance
            // through it.
            ie->instance = nullptr;
            break;
        }
        case LAYER_ELEMENT_BLOCK_TABLE: {
            auto* t = static_cast<CLayerBlockTableElement*>(e);
            for (CLayerTileBlock* b = t->firstBlock; b;) {
                CLayerTileBlock* next = b->next;
                Layer_ReturnTileBlock(b);
                b = next;
            }
            // Ends and count are reset together, so the next build starts a new chain instead of
            // appending to returned blocks.
            t->firstBlock = t->lastBlock = nullptr;
            t->blockCount = 0;
            break;
        }
        case LAYER_ELEMENT_SEQUENCE:
            if (g_LayerSequenceHooks.release) g_LayerSequenceHooks.release(room, static_cast<CLayerSequenceElement*>(e));
            break;
        default: break;
    }
    e->runtimeBuilt = 0;
    return result;
}

// Makes a room's layers ready to run, in three steps whose order matters. Building the elements
// first lets them claim their instances; the second step files only instances that still lack the
// on-layer flag; the last step puts the lists in order. Run the other way round, an instance would
// first get an element of its own and then have to be moved.
void Layer_PrepareRoom(CRoom* room)
{
    if (!g_LayersMode || !room) return;
    for (const auto& [layerId, elementId] : Snapshot(room)) {
        CLayer* layer = nullptr;
        CLayerElementBase* e = Layer_FindElementById(room, elementId, &layer);
        // An element from the snapshot may have been returned while an earlier one was built, or
        // its id may now lie on another layer. Only a pair that still matches is built.
        if (e && layer && layer->id == layerId) Layer_BuildElementRuntime(room, layer, e);
    }
    std::vector<CInstance*> all;
    CHash<CInstance>::Iterator it(&Instance_Map());
    for (CInstance* inst = nullptr; it.Next(&inst);) all.push_back(inst);
    // The map's order is no order: each instance joins as the newest of its layer, so they
    // join from the highest id down and a layer draws them in the order of their ids. A kept
    // room a saved game loaded has its instances' places instead: they join from the last
    // drawn to the first, after any that have none.
    std::sort(all.begin(), all.end(), [](const CInstance* a, const CInstance* b) {
        // Instances without a place (-1) come first, then the places from high to low: -1, 3, 0.
        // Equal places are settled by id, so 12 joins before 7 and ends up behind it in the list.
        const int32_t pa = a->savedLayerPlace, pb = b->savedLayerPlace;
        if (pa != pb) return pa < 0 || (pb >= 0 && pa > pb);
        return a->id > b->id;
    });
    for (CInstance* inst : all) {
        // Filing a kept room's sleeper here would take it off its own layer for good.
        if ((inst->instFlags & INSTANCE_ON_LAYER) || Instance_IsAway(inst)) continue;
        // A saved place serves for one entry only. From here on the element's position counts, and
        // the rank hook must not fall back to the old number.
        inst->savedLayerPlace = -1;
        CLayer* layer = Layer_FindById(room, inst->layerId);
        if (!layer) {
            // The instance's layer id names no layer of this room, so it goes by depth. Only a
            // dynamic layer of exactly this whole-number depth will do; a room's own layer at the
            // same depth is passed over. The search stops at the first layer with a greater depth,
            // which relies on the list running from low depth to high.
            const int depth = Num_TruncI32(inst->depth);
            for (CLayer* l = Layer_State(room)->first; l && l->depth <= depth; l = l->next)
                if (l->dynamic && l->depth == depth) {
                    layer = l;
                    break;
                }
            if (!layer) layer = Layer_CreateDynamic(room, depth);
        }
        Layer_AddInstanceToLayer(room, layer, inst);
    }
    // Elements built in place and instances filed by their flag may have left the order of the
    // layers' lists; one pass over each puts it back.
    for (CLayer* l = Layer_State(room)->first; l; l = l->next) Layer_SettleElements(l);
}

// The counterpart of Layer_PrepareRoom: layers and elements stay, and only their runtime sides go.
// The instances that the release returns are not needed here.
void Layer_ReleaseRoomRuntime(CRoom* room)
{
    for (const auto& [layerId, elementId] : Snapshot(room)) {
        CLayer* layer = nullptr;
        CLayerElementBase* e = Layer_FindElementById(room, elementId, &layer);
        if (e && layer && layer->id == layerId) Layer_ReleaseElementRuntime(room, e);
    }
    Layer_DropScriptInstance();
}

void Layer_ClearRoom(CRoom* room)
{
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return;
    // Both loops keep taking the head until none is left, so each pass must take its item off the
    // list, or the loop would not end. The elements go before the layer that holds them.
    while (CLayer* l = s->first) {
        while (CLayerElementBase* e = l->first) Layer_DestroyElementInLayer(room, l, e, false);
        Layer_UnlinkLayer(room, l);
        Layer_ReturnLayer(l);
    }
    delete s;
    // Without this the room would keep a pointer to the deleted state.
    room->layerState = nullptr;
}

// ---- saved-game layer blocks --------------------------------------------------------------------

namespace {

// Appends values as their raw four bytes, in the byte order of the machine, with no padding
// between them. Text is written with its closing zero, and a null pointer becomes an empty string,
// a single zero byte.
class BlockWriter {
public:
    explicit BlockWriter(std::vector<uint8_t>* out) : out_(out) {}
    void I32(int32_t v) { Raw(&v, 4); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    void Text(const char* t)
    {
        const char* s = t ? t : "";
        Raw(s, std::strlen(s) + 1);
    }

private:
    void Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        out_->insert(out_->end(), b, b + n);
    }
    std::vector<uint8_t>* out_;
};

// Reads what BlockWriter wrote, in the same order. A read that would pass the end returns false
// and leaves the position where it was. The position never exceeds the size, so the subtraction
// size_ - pos_ cannot wrap.
class BlockReader {
public:
    BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool I32(int32_t* v) { return Raw(v, 4); }
    bool U32(uint32_t* v) { return Raw(v, 4); }
    bool F32(float* v) { return Raw(v, 4); }
    bool Text(std::string* out)
    {
        // The closing zero must lie within the remaining bytes; text that runs to the end without
        // one is refused instead of being read past the buffer.
        const void* end = pos_ < size_ ? std::memchr(data_ + pos_, 0, size_ - pos_) : nullptr;
        if (!end) return false;
        const size_t n = static_cast<const uint8_t*>(end) - (data_ + pos_);
        out->assign(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n + 1;
        return true;
    }
    // A count that must leave room for that many records of at least `each` bytes.
    bool Count(int32_t* n, size_t each)
    {
        // With 100 bytes left and records of 52, a count of 1 passes and 2 is refused, since it
        // would need 104. Once this holds for records of fixed size, the caller can read them
        // without checking each value. The product is taken in 64 bits.
        if (!I32(n) || *n < 0) return false;
        return static_cast<uint64_t>(*n) * each <= size_ - pos_;
    }
    size_t used() const { return pos_; }
    size_t left() const { return size_ - pos_; }

private:
    bool Raw(void* p, size_t n)
    {
        if (n > size_ - pos_) return false;
        std::memcpy(p, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The integer a script or fx slot is saved as: -1 for an object or undefined.
int32_t SavedSlot(const RValue* v)
{
    const uint32_t kind = RValue_Kind(v);
    if (kind == VALUE_OBJECT || kind == VALUE_UNDEFINED) return -1;
    // The conversion takes a pointer it may write through, so it works on a copy and the layer's
    // slot stays as it is.
    RValue copy = *v;
    return RValue_ToInt32(&copy);
}

}  // namespace

// Appends one layer as a block: the header, then four counted groups, which are backgrounds,
// tilemaps, sprites and tiles. Instance, sequence, particle and block table elements are not
// written. The block carries no length or field tags, so Layer_ParseBlock has to read exactly the
// same fields in the same order; a change here needs its match there.
void Layer_WriteToBuffer(const CLayer* layer, std::vector<uint8_t>* out)
{
    if (!layer || !out) return;
    BlockWriter w(out);
    w.I32(layer->id);
    w.Text(layer->name);
    w.I32(layer->depth);
    w.F32(layer->x);
    w.F32(layer->y);
    w.F32(layer->hspeed);
    w.F32(layer->vspeed);
    w.I32(layer->visible);
    w.I32(layer->dynamic);
    w.I32(SavedSlot(&layer->beginScript));
    w.I32(SavedSlot(&layer->endScript));
    w.I32(SavedSlot(&layer->fx));
    w.I32(layer->shader);
    // Leaves out backgrounds without data, just as the loop that writes them does. If the two
    // disagreed, the reader would take the next group's bytes for a background.
    auto count = [&](int32_t kind) {
        int32_t n = 0;
        for (const CLayerElementBase* e = layer->first; e; e = e->next)
            if (e->kind == kind && (kind != LAYER_ELEMENT_BACKGROUND || static_cast<const CLayerBackgroundElement*>(e)->data))
                ++n;
        return n;
    };
    w.I32(count(LAYER_ELEMENT_BACKGROUND));
    for (const CLayerElementBase* e = layer->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_BACKGROUND) continue;
        const CLayerBackgroundData* d = static_cast<const CLayerBackgroundElement*>(e)->data;
        if (!d) continue;
        w.I32(d->visible);
        w.I32(d->foreground);
        w.I32(d->sprite);
        w.I32(d->htiled);
        w.I32(d->vtiled);
        w.F32(d->xscale);
        w.F32(d->yscale);
        w.I32(d->stretch);
        w.I32(static_cast<int32_t>(d->blend));
        w.F32(d->alpha);
        w.F32(d->frame);
        w.F32(d->speed);
        w.I32(d->speedType);
    }
    w.I32(count(LAYER_ELEMENT_TILEMAP));
    for (const CLayerElementBase* e = layer->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_TILEMAP) continue;
        const auto* m = static_cast<const CLayerTilemapElement*>(e);
        w.I32(m->tileSet);
        w.Text(m->name);
        w.F32(m->x);
        w.F32(m->y);
        // A map without cells is saved as 0 by 0, so the number of cells that follow is width
        // times height in every case.
        const bool cells = m->cells && m->width > 0 && m->height > 0;
        w.I32(cells ? m->width : 0);
        w.I32(cells ? m->height : 0);
        w.F32(m->frame);
        if (cells)
            for (int64_t i = 0; i < static_cast<int64_t>(m->width) * m->height; ++i) w.U32(m->cells[i]);
        // Comes after the cells, which is why the parser asks for four bytes beyond them.
        w.U32(m->mask);
    }
    w.I32(count(LAYER_ELEMENT_SPRITE));
    for (const CLayerElementBase* e = layer->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_SPRITE) continue;
        const auto* s = static_cast<const CLayerSpriteElement*>(e);
        w.I32(s->sprite);
        w.F32(s->speed);
        w.I32(s->speedType);
        w.F32(s->xscale);
        w.F32(s->yscale);
        w.F32(s->angle);
        w.U32(s->blend);
        w.F32(s->alpha);
        w.F32(s->x);
        w.F32(s->y);
    }
    w.I32(count(LAYER_ELEMENT_TILE));
    for (const CLayerElementBase* e = layer->first; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_TILE) continue;
        const auto* t = static_cast<const CLayerTileElement*>(e);
        w.I32(t->visible);
        w.I32(t->sprite);
        w.F32(t->x);
        w.F32(t->y);
        w.I32(t->width);
        w.I32(t->height);
        w.F32(t->xscale);
        w.F32(t->yscale);
        w.F32(t->spare);
        w.U32(t->blend);
        w.F32(t->alpha);
        w.I32(t->left);
        w.I32(t->top);
    }
}

// Reads one block into a local record and hands it over only at the end, so on failure out and
// used keep their old values and no room is touched. Bytes after the block are allowed: used tells
// the caller where the next one begins.
bool Layer_ParseBlock(const uint8_t* data, size_t size, size_t* used, StagedLayerBlock* out, std::string* error)
{
    if (!data && size) return Fail(error, "saved layer: no data");
    BlockReader r(data, size);
    StagedLayerBlock b;
    const auto bad = [&](const char* what) { return Fail(error, std::string("saved layer: ") + what); };
    if (!r.I32(&b.id) || !r.Text(&b.name) || !r.I32(&b.depth) || !r.F32(&b.x) || !r.F32(&b.y) || !r.F32(&b.hspeed) ||
        !r.F32(&b.vspeed) || !r.I32(&b.visible) || !r.I32(&b.dynamic) || !r.I32(&b.beginScript) ||
        !r.I32(&b.endScript) || !r.I32(&b.fx) || !r.I32(&b.shader))
        return bad("header is cut short");
    int32_t n = 0;
    // Thirteen fields of four bytes make 52. Count has made sure that all the records fit, so the
    // reads in the loop need no checks of their own.
    if (!r.Count(&n, 52)) return bad("background count does not fit");
    for (int32_t i = 0; i < n; ++i) {
        CLayerBackgroundData d;
        int32_t vis = 0, fg = 0, ht = 0, vt = 0, st = 0, blend = 0;
        r.I32(&vis), r.I32(&fg), r.I32(&d.sprite), r.I32(&ht), r.I32(&vt), r.F32(&d.xscale), r.F32(&d.yscale);
        r.I32(&st), r.I32(&blend), r.F32(&d.alpha), r.F32(&d.frame), r.F32(&d.speed), r.I32(&d.speedType);
        d.visible = vis != 0;
        d.foreground = fg != 0;
        d.htiled = ht != 0;
        d.vtiled = vt != 0;
        d.stretch = st != 0;
        d.blend = static_cast<uint32_t>(blend);
        b.backgrounds.push_back(d);
    }
    // 29 is the smallest a tilemap can be: seven four-byte values and the single zero of an empty
    // name. Real ones may be longer, so this only limits the count, and each read below is still
    // checked.
    if (!r.Count(&n, 29)) return bad("tilemap count does not fit");
    for (int32_t i = 0; i < n; ++i) {
        StagedLayerBlock::Tilemap m;
        if (!r.I32(&m.tileSet) || !r.Text(&m.name) || !r.F32(&m.x) || !r.F32(&m.y) || !r.I32(&m.width) ||
            !r.I32(&m.height) || !r.F32(&m.frame))
            return bad("tilemap is cut short");
        if (m.width < 0 || m.height < 0) return bad("tilemap size is negative");
        const uint64_t cells = static_cast<uint64_t>(m.width) * static_cast<uint64_t>(m.height);
        // Tested before the resize, so a false size is refused before memory is taken for it. A
        // map of 10 by 5 needs 50 * 4 + 4 = 204 bytes, the last four being the mask.
        if (cells * 4 + 4 > r.left()) return bad("tilemap cells do not fit");
        m.cells.resize(static_cast<size_t>(cells));
        for (uint32_t& c : m.cells) r.U32(&c);
        r.U32(&m.mask);
        b.tilemaps.push_back(std::move(m));
    }
    // Ten fields of four bytes each. The element type serves here only as a carrier for the values
    // and is linked to no layer.
    if (!r.Count(&n, 40)) return bad("sprite count does not fit");
    for (int32_t i = 0; i < n; ++i) {
        CLayerSpriteElement s;
        r.I32(&s.sprite), r.F32(&s.speed), r.I32(&s.speedType), r.F32(&s.xscale), r.F32(&s.yscale), r.F32(&s.angle);
        r.U32(&s.blend), r.F32(&s.alpha), r.F32(&s.x), r.F32(&s.y);
        b.sprites.push_back(s);
    }
    // Thirteen fields of four bytes, as for backgrounds.
    if (!r.Count(&n, 52)) return bad("tile count does not fit");
    for (int32_t i = 0; i < n; ++i) {
        CLayerTileElement t;
        int32_t vis = 0;
        r.I32(&vis), r.I32(&t.sprite), r.F32(&t.x), r.F32(&t.y), r.I32(&t.width), r.I32(&t.height);
        r.F32(&t.xscale), r.F32(&t.yscale), r.F32(&t.spare), r.U32(&t.blend), r.F32(&t.alpha), r.I32(&t.left);
        r.I32(&t.top);
        t.visible = vis != 0;
        b.tiles.push_back(t);
    }
    if (used) *used = r.used();
    *out = std::move(b);
    return true;
}

// Turns a parsed block into a layer of the room and returns it, or null without a room. It does no
// checking of its own and depends on Layer_ParseBlock having made sizes and cell counts agree.
CLayer* Layer_CommitBlock(CRoom* room, const StagedLayerBlock& b)
{
    if (!room) return nullptr;
    CLayer* l = Layer_TakeLayer();
    l->id = b.id;
    Layer_RaiseRuntimeIdTo(b.id);
    Layer_Rename(l, b.name.c_str());
    l->depth = b.depth;
    l->x = b.x;
    l->y = b.y;
    l->hspeed = b.hspeed;
    l->vspeed = b.vspeed;
    l->visible = b.visible != 0;
    l->dynamic = b.dynamic != 0;
    // Slots that held an object or nothing were saved as -1, so they come back as the number -1.
    RValue_SetReal(&l->beginScript, b.beginScript);
    RValue_SetReal(&l->endScript, b.endScript);
    // An effect object does not come back: the saved integer is all that is restored.
    l->fx.v64 = 0;
    l->fx.kind = VALUE_INT32;
    l->fx.v32 = b.fx;
    Layer_StepInputsChanged();
    l->shader = b.shader;
    Layer_MakeScriptInstanceFor(l);
    Layer_LinkByDepth(room, l);
    // Elements get their runtime side here only if the room is the one now running. For another
    // room that waits until Layer_PrepareRoom is called for it.
    const bool current = room == g_RunRoom;
    // The layer is new and holds no instance yet: each element goes to the tail, so every kind
    // keeps the order it was saved in.
    for (const CLayerBackgroundData& d : b.backgrounds) {
        auto* e = Layer_Take<CLayerBackgroundElement>();
        e->data = new CLayerBackgroundData(d);
        EnterElement(room, l, e, true);
        if (current) Layer_BuildElementRuntime(room, l, e);
    }
    for (const StagedLayerBlock::Tilemap& m : b.tilemaps) {
        auto* e = Layer_Take<CLayerTilemapElement>();
        e->tileSet = m.tileSet;
        // Element names are never owned: a restored map named after its layer shares the
        // layer's name (which "layer_tilemap_get_id" looks for); any other name is dropped.
        e->name = l->name && strcasecmp(l->name, m.name.c_str()) == 0 ? l->name : nullptr;
        e->x = m.x;
        e->y = m.y;
        Tilemap_Allocate(e, m.width, m.height);
        // The parser sized the saved cells to width times height, so the copy fills the new block
        // exactly. A map without a block has nothing to copy.
        if (e->cells) std::memcpy(e->cells, m.cells.data(), m.cells.size() * sizeof(uint32_t));
        e->frame = m.frame;
        e->mask = m.mask;
        EnterElement(room, l, e, true);
        if (current) Layer_BuildElementRuntime(room, l, e);
    }
    // A block holds neither frame nor head position for a sprite, so a restored one starts with
    // those of a newly taken element.
    for (const CLayerSpriteElement& s : b.sprites) {
        auto* e = Layer_Take<CLayerSpriteElement>();
        e->sprite = s.sprite;
        e->speed = s.speed;
        e->speedType = s.speedType;
        e->xscale = s.xscale;
        e->yscale = s.yscale;
        e->angle = s.angle;
        e->blend = s.blend;
        e->alpha = s.alpha;
        e->x = s.x;
        e->y = s.y;
        EnterElement(room, l, e, true);
        if (current) Layer_BuildElementRuntime(room, l, e);
    }
    for (const CLayerTileElement& t : b.tiles) {
        auto* e = Layer_Take<CLayerTileElement>();
        e->visible = t.visible;
        e->sprite = t.sprite;
        e->x = t.x;
        e->y = t.y;
        e->width = t.width;
        e->height = t.height;
        e->xscale = t.xscale;
        e->yscale = t.yscale;
        e->spare = t.spare;
        e->blend = t.blend;
        e->alpha = t.alpha;
        e->left = t.left;
        e->top = t.top;
        EnterElement(room, l, e, true);
    }
    return l;
}

// Parsing finishes before the commit begins, so a damaged block adds nothing to the room.
bool Layer_ReadFromBuffer(CRoom* room, const uint8_t* data, size_t size, size_t* used, std::string* error)
{
    StagedLayerBlock block;
    if (!Layer_ParseBlock(data, size, used, &block, error)) return false;
    Layer_CommitBlock(room, block);
    return true;
}

// ---- hooks --------------------------------------------------------------------------------------

namespace {

// Whether some room's data holds two layers under `id` in one room: the only way a game's own
// rooms come to share a layer id (layers made at run time take ids no layer of any room holds,
// and a kept room's layers are copied from its data).
bool DataPlacesTwinLayers(int id)
{
    for (int i = 0; i < Room_Count(); ++i) {
        const RoomLayers* s = Layer_StateIfAny(Room_Data(i));
        // Counted afresh for each room: the same id used once in each of two rooms is no twin.
        int seen = 0;
        for (const CLayer* l = s ? s->first : nullptr; l; l = l->next)
            if (l->id == id && ++seen > 1) return true;
    }
    return false;
}

// A saved room's layers under one id: the room's id map would keep only the last, so the
// others could be reached by no id. A save holding them is refused, unless the game's room data
// makes such twins itself.
bool SavedLayerIdsAreOnesAGameHolds(const std::vector<StagedLayerBlock>& blocks)
{
    std::vector<int> ids;
    ids.reserve(blocks.size());
    for (const StagedLayerBlock& b : blocks) ids.push_back(b.id);
    // Sorting puts equal ids side by side, so 5, 3, 5 becomes 3, 5, 5 and comparing neighbours
    // finds the pair. The walk over the rooms' data runs only for an id that does repeat.
    std::sort(ids.begin(), ids.end());
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == ids[i - 1] && !DataPlacesTwinLayers(ids[i])) return false;
    return true;
}

}  // namespace

// Fills the tables through which room, save and instance code reach the layers, so it has to run
// before that code needs them. The small functions set here hold no state of their own; they look
// the layer up on each call and turn a missing one into an empty name, -1 or false.
void Layers_InstallRoomHooks()
{
    Layers_InstallLayerWalk();
    WorldNeighbours& n = g_WorldNeighbours;
    n.Layer_LoadRoomLayers = Layer_LoadRoomLayers;
    n.Layer_CopyRoomLayers = Layer_CopyRoomLayers;
    n.Layer_PrepareRoom = Layer_PrepareRoom;
    n.Layer_ReleaseRoomRuntime = Layer_ReleaseRoomRuntime;
    n.Layer_ClearRoom = Layer_ClearRoom;
    n.Layer_OnInstanceDepthChanged = Layer_OnInstanceDepthChanged;
    n.Room_UpdateLayers = Room_UpdateLayers;
    n.Layer_NameOfInstanceLayer = [](CRoom* room, CInstance* inst) {
        CLayer* l = (inst->instFlags & INSTANCE_ON_LAYER) ? Layer_FindById(room, inst->layerId) : nullptr;
        // Layers made for a depth have no name worth passing on, so an instance on one gets the
        // same empty text as an instance on no layer.
        return l && !l->dynamic && l->name ? std::string(l->name) : std::string();
    };
    n.Layer_FindOrCreateNamed = [](CRoom* room, const std::string& name, int depth) {
        CLayer* l = Layer_FindByName(room, name.c_str());
        // The depth counts only for a layer that has to be made; one found by name keeps its own.
        if (!l) l = Layer_Create(room, depth, name.c_str());
        return l->id;
    };
    n.Layer_DestroyInstanceElement = [](CRoom* room, int instanceId) {
        RoomLayers* s = Layer_StateIfAny(room);
        if (!s) return;
        auto it = s->instanceMap.find(instanceId);
        if (it == s->instanceMap.end()) return;
        // An element holding an instance of this room that the id map holds under the id holds
        // the carried instance's twin (one asleep here): it stays, and the carried one gets an
        // element of its own. Only an element left without its instance makes way.
        const CInstance* held = it->second->instance;
        if (held && !(held->instFlags & INSTANCE_IN_ROOM_AWAY) && Instance_Map().Holds(instanceId, held)) return;
        Layer_DestroyElement(room, it->second->id, true, false);
    };
    RoomStateLayerHooks& saved = g_RoomStateLayerHooks;
    // This number is what parse later needs to know how many blocks to read, so it has to equal
    // the number of blocks write puts out.
    saved.count = [](const CRoom* room) {
        const RoomLayers* s = Layer_StateIfAny(room);
        return s ? s->count : 0;
    };
    // The blocks are joined without separators or lengths. The reader finds each start from the
    // number of bytes the block before it used.
    saved.write = [](const CRoom* room, IValueStream* out) {
        std::vector<uint8_t> bytes;
        if (const RoomLayers* s = Layer_StateIfAny(room))
            for (const CLayer* l = s->first; l; l = l->next) Layer_WriteToBuffer(l, &bytes);
        return out->WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    };
    // Reads all the blocks of a room before any of them is committed. Each is parsed from the
    // bytes still ahead in the stream, which then moves on by exactly the bytes used. staged is
    // set only when every block was whole and the ids passed the check. The shared pointer to void
    // still destroys the vector properly, because it remembers the type it was made with.
    saved.parse = [](IValueStream* in, int32_t count, std::shared_ptr<void>* staged) {
        auto blocks = std::make_shared<std::vector<StagedLayerBlock>>();
        for (int32_t i = 0; i < count; ++i) {
            int64_t left = 0;
            const uint8_t* data = in->PeekBytes(&left);
            size_t used = 0;
            StagedLayerBlock block;
            std::string error;
            if (!data || !Layer_ParseBlock(data, static_cast<size_t>(left), &used, &block, &error) ||
                !in->SkipBytes(static_cast<int64_t>(used)))
                return false;
            blocks->push_back(std::move(block));
        }
        if (!SavedLayerIdsAreOnesAGameHolds(*blocks)) return false;
        *staged = blocks;
        return true;
    };
    // Gives the place of an instance within its layer's order, or false when the room has no
    // usable element for it. Ranks and saved places are different scales, so the saved place is
    // used only where no element exists.
    saved.instanceRank = [](const CRoom* room, const CInstance* inst, int64_t* rank) {
        const CLayerInstanceElement* e = Layer_InstanceElement(const_cast<CRoom*>(room), inst);
        // A kept room a saved game loaded and nobody has entered since has no instance
        // elements yet: its instances still hold the places that save gave them, and within
        // the room these are all there is to compare, so they rank by them.
        if (!e && room != g_RunRoom && inst->savedLayerPlace >= 0) {
            *rank = inst->savedLayerPlace;
            return true;
        }
        // A kept room left behind holds its instances' elements by id alone.
        const bool held = e && (e->instance == inst || (!e->instance && room != g_RunRoom));
        if (!held || !e->layer) return false;
        *rank = e->rank;
        return true;
    };
    saved.commit = [](CRoom* room, void* staged) {
        // The cast must name the very type that parse created, since the void pointer carries no
        // type to check.
        for (const StagedLayerBlock& b : *static_cast<std::vector<StagedLayerBlock>*>(staged)) Layer_CommitBlock(room, b);
    };
    LayerHooks& h = g_LayerHooks;
    h.addInstance = Layer_AddInstance;
    h.removeInstance = Layer_RemoveInstance;
    h.addInstanceToLayerId = [](CRoom* room, int layerId, CInstance* inst) {
        CLayer* l = Layer_FindById(room, layerId);
        if (!l) return false;
        Layer_AddInstanceToLayer(room, l, inst);
        return true;
    };
    h.namedLayerId = [](CRoom* room, int layerId) {
        CLayer* l = Layer_FindById(room, layerId);
        // Dynamic layers answer -1 just like missing ones, so a caller cannot tell the two apart
        // here; layerExists can.
        return l && !l->dynamic ? l->id : -1;
    };
    h.layerExists = [](CRoom* room, int layerId) { return Layer_FindById(room, layerId) != nullptr; };
    h.layerIdByName = [](CRoom* room, const char* name) {
        CLayer* l = name ? Layer_FindByName(room, name) : nullptr;
        return l ? l->id : -1;
    };
    // Activation changes are applied to the running room, whichever room that is at the time of
    // the call.
    g_InstanceActivationChanged = [](CInstance* inst) { Layer_RelinkInstanceElement(g_RunRoom, inst); };
    h.placeRecordInstance = [](CRoom* room, CInstance* inst) {
        // The layer is found through the instance's id, not through its own layerId field. If the
        // room knows no layer for that id, the instance is left as it is.
        if (CLayer* l = Layer_FindById(room, Layer_GetInstanceLayerId(room, inst->id)))
            Layer_AddInstanceToLayer(room, l, inst);
    };
}
