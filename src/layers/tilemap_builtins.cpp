/*
 * Script built-ins for tilemaps and tile sets: packing tile data words, creating, finding and
 * changing tilemap elements, reading and writing cells by index or by room position, and drawing.
 * A callback first puts its failure answer in `result`, then checks the argument count where it
 * takes one, and only overwrites the answer once the work has succeeded. Maps are held by id, not
 * by pointer, while arguments are read, so a typical call finds the map, reads the rest and finds
 * it again. Simple properties come from one macro list that yields the enum, the row table and the
 * callbacks. Tilemap_BuiltinTable hands all of it to the script side.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "assets/background.h"
#include "core/console.h"
#include "gfx/frame_view.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "layers/layer_builtin_args.h"
#include "layers/layer_builtins.h"
#include "layers/layers.h"
#include "layers/tilemap_draw.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/world_services.h"
#include "world/room.h"

namespace {

using layer_args::ArgLayer;
using layer_args::Count;

// One signature for all callbacks, so that plain functions, macro-made ones and template instances
// can share the registration table. The answer goes out through `result`; nothing is returned.
#define TB(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// A comma expression without a semicolon, so a callback that ignores more can extend it, as in
// `UNUSED, (void)argc`. The draw callbacks need `self` for their depth and therefore discard only
// `other`.
#define UNUSED (void)self, (void)other

// A tilemap is found again by its id after the built-in's other arguments are read: their
// readers may run code that destroys the map or resizes its cells.
CLayerTilemapElement* MapById(int id, bool needsLayer = false)
{
    // The lookup goes through the target room, so an id that belongs to another room is not found
    // here.
    CLayerElementBase* e = Layer_FindElementById(Layer_GetTargetRoom(), id);
    // Ids are shared by elements of different kinds; the kind must be checked before the cast
    // below, or another element's memory would be read as a tilemap.
    if (!e || e->kind != LAYER_ELEMENT_TILEMAP) return nullptr;
    // Asked for by callers that go on to use the layer, such as CellAt, which adds the layer's
    // offset through `m->layer` without a test of its own.
    if (needsLayer && !e->layer) return nullptr;
    return static_cast<CLayerTilemapElement*>(e);
}

// Fit for built-ins whose only argument is the map id. The id is read before the lookup, and with
// no further argument to read the pointer stays good until it is used.
CLayerTilemapElement* ArgMap(RValue* args, bool needsLayer = false) { return MapById(TWGI32(args, 0), needsLayer); }

// ArgMap, and when there is no such tilemap the built-in's console line.
CLayerTilemapElement* ArgMapOrSay(RValue* args, const char* builtin)
{
    // The pointer may be used only until another argument is read, as with ArgMap.
    CLayerTilemapElement* m = ArgMap(args);
    if (!m) g_ErrorConsole->Output("%s() - couldn't find specified tilemap\n", builtin);
    return m;
}

// A bit counts only when both the map's own mask and the global one have it. With a map mask of
// 0xFF and a global mask of 0x0F, only the low four bits remain.
uint32_t EffectiveMask(const CLayerTilemapElement* m) { return m->mask & g_GlobalTileMask; }

// ---- tile data words ---------------------------------------------------------------------------------

int32_t Signed(uint32_t w) { return static_cast<int32_t>(w); }

#define TILE_SET_FLAG(fn, name, bit)                                                              \
    TB(fn)                                                                                        \
    {                                                                                             \
        UNUSED;                                                                                   \
        Builtin_SetReal(result, -1);                                                              \
        if (!Count(argc, 2, name "() - wrong number of arguments")) return;                       \
        const uint32_t w = static_cast<uint32_t>(TWGI32(args, 0));                                \
        Builtin_SetReal(result, Signed(TWGF(args, 1) > 0.5f ? (w | (bit)) : (w & ~(bit))));       \
    }
// Makes a query on one data word. `expr` is pasted into the body and must refer to the word as
// `w`, the local declared just before it is used.
#define TILE_GET(fn, name, expr)                                                                  \
    TB(fn)                                                                                        \
    {                                                                                             \
        UNUSED;                                                                                   \
        Builtin_SetReal(result, -1);                                                              \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;                       \
        const uint32_t w = static_cast<uint32_t>(TWGI32(args, 0));                                \
        Builtin_SetReal(result, expr);                                                            \
    }

// A setter and its matching getter must name the same bit constant, or a flag written by one would
// not be seen by the other.
TILE_SET_FLAG(F_TileSetFlip, "tile_set_flip", kTileFlip)
TILE_SET_FLAG(F_TileSetMirror, "tile_set_mirror", kTileMirror)
TILE_SET_FLAG(F_TileSetRotate, "tile_set_rotate", kTileRotate)
TILE_GET(F_TileGetEmpty, "tilemap_tile_get_empty", (w & kTileIndexMask) == 0 ? 1 : 0)
TILE_GET(F_TileGetIndex, "tilemap_tile_get_index", w& kTileIndexMask)
TILE_GET(F_TileGetFlip, "tilemap_tile_get_flip", (w & kTileFlip) ? 1 : 0)
TILE_GET(F_TileGetMirror, "tilemap_tile_get_mirror", (w & kTileMirror) ? 1 : 0)
TILE_GET(F_TileGetRotate, "tilemap_tile_get_rotate", (w & kTileRotate) ? 1 : 0)

TB(F_TileSetEmpty)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "tile_set_empty() - wrong number of arguments")) return;
    // Clears the index bits and leaves the flags. The emptiness query looks at the index bits
    // alone, so a flipped word with index 0 still counts as empty.
    Builtin_SetReal(result, Signed(static_cast<uint32_t>(TWGI32(args, 0)) & ~kTileIndexMask));
}

TB(F_TileSetIndex)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "tile_set_index() - wrong number of arguments")) return;
    const uint32_t w = static_cast<uint32_t>(TWGI32(args, 0));
    // The old index is cleared before the new one is or-ed in. Without that, replacing index 5
    // with 2 would give 7, the two bit patterns merged.
    Builtin_SetReal(result, Signed((w & ~kTileIndexMask) | static_cast<uint32_t>(TWGI32(args, 1))));
}

// ---- tilemap elements ---------------------------------------------------------------------------------

TB(F_LayerTilemapCreate)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 6, "layer_tilemap_create() - wrong number of arguments")) return;
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    // The layer is tested before the other arguments are read, so an unknown layer raises its
    // error without running their readers.
    if (!which.Find()) {
        Code_RuntimeError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    const int tileSet = TWGI32(args, 3), columns = TWGI32(args, 4), rows = TWGI32(args, 5);
    // Looked up a second time because reading the five other arguments may have run code that
    // removed the layer. In that case the call ends quietly with -1.
    CLayer* l = which.Find();
    CRoom* room = which.Room();
    if (!l) return;
    auto* m = Layer_Take<CLayerTilemapElement>();
    m->x = x;
    m->y = y;
    m->tileSet = tileSet;
    // Position, tile set and cells are all in place before the element is added to the layer, so
    // it never sits in the room half filled.
    Tilemap_Allocate(m, columns, rows);
    // The last argument is true only when the layer's room is the one now running. The value
    // handed back by the add replaces the -1.
    Builtin_SetReal(result, Layer_AddElement(room, l, m, room == g_RunRoom));
}

TB(F_LayerTilemapExists)
{
    UNUSED;
    // An existence test answers 0 rather than -1 on every early exit, so a script can use the
    // result directly as a condition.
    Builtin_SetReal(result, 0);
    if (!Count(argc, 2, "layer_tilemap_exists() - wrong number of arguments")) return;
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    if (!which.Find()) {
        g_ErrorConsole->Output("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    const int id = TWGI32(args, 1);
    // Only the named layer is searched: a tilemap that lives on another layer gives 0 here,
    // although MapById could find it by the same id.
    CLayerElementBase* e = Layer_FindElementInLayer(which.Find(), id);
    Builtin_SetReal(result, e && e->kind == LAYER_ELEMENT_TILEMAP ? 1 : 0);
}

TB(F_LayerTilemapGetId)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_tilemap_get_id() - wrong number of arguments")) return;
    CLayer* l = ArgLayer(args, 0);
    if (!l) {
        g_ErrorConsole->Output("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // Without a layer name there is nothing to search for, and the answer stays -1.
    if (!l->name) return;
    // The map is recognised by carrying the same name as its layer. A tilemap with a different
    // name, or another kind of element under that name, leaves -1.
    CLayerElementBase* e = Layer_FindElementByName(l, l->name);
    if (e && e->kind == LAYER_ELEMENT_TILEMAP) Builtin_SetReal(result, e->id);
}

// ---- reading and changing properties ------------------------------------------------------------------

#define MAP_TILE_SIZE(fn, name, field)                                                            \
    TB(fn)                                                                                        \
    {                                                                                             \
        UNUSED;                                                                                   \
        Builtin_SetReal(result, -1);                                                              \
        if (!Count(argc, 1, name "() - wrong number of arguments")) return;                       \
        CLayerTilemapElement* m = ArgMap(args);                                                   \
        if (!m) return;                                                                           \
        CBackground* set = Background_Get(m->tileSet);                                            \
        if (!set) {                                                                               \
            Code_RuntimeError(name "() - could not find tileset for this map");                   \
            return;                                                                               \
        }                                                                                         \
        Builtin_SetReal(result, set->field);                                                      \
    }
// The tile size belongs to the tile set, not to the map, so it changes when the map is given
// another set. An unknown map answers -1 quietly, while a map whose set does not exist is a
// runtime error.
MAP_TILE_SIZE(F_TilemapGetTileWidth, "tilemap_get_tile_width", tileWidth)
MAP_TILE_SIZE(F_TilemapGetTileHeight, "tilemap_get_tile_height", tileHeight)

TB(F_TilemapGetGlobalMask)
{
    UNUSED, (void)argc, (void)args;
    // Given as a double, which holds every 32-bit value exactly; the mask therefore comes out
    // positive even with its top bit set.
    Builtin_SetReal(result, static_cast<double>(g_GlobalTileMask));
}

// One row per tilemap property that a setter writes from its arguments and a getter reads as a
// number: the setter's name (null when there is none), the getter's name, whether each says on
// the error console that it found no tilemap, how the value is stored in the map `m` from the
// arguments `a` and how it is read. Setter and getter answer -1, and act only on a tilemap
// element. Written once here; the callbacks and their registration rows come from it.
// The value `v` is read (by `reader`) before the map is found again.
// X(id, setter, getter, setter says, getter says, reader, store, read)
#define TILEMAP_PROPERTIES(X)                                                                                          \
    X(Tileset, "tilemap_tileset", "tilemap_get_tileset", false, false, TWGI32, m->tileSet = v, m->tileSet)             \
    X(Width, "tilemap_set_width", "tilemap_get_width", false, false, TWGI32, Tilemap_Resize(m, v, m->height), m->width) \
    X(Height, "tilemap_set_height", "tilemap_get_height", false, false, TWGI32, Tilemap_Resize(m, m->width, v),        \
      m->height)                                                                                                       \
    X(PosX, "tilemap_x", "tilemap_get_x", false, false, TWGF, m->x = v, m->x)                                          \
    X(PosY, "tilemap_y", "tilemap_get_y", false, false, TWGF, m->y = v, m->y)                                          \
    X(Frame, nullptr, "tilemap_get_frame", false, true, NoRead, (void)m, m->frame)                                     \
    X(Mask, "tilemap_set_mask", "tilemap_get_mask", true, true, TWGU32, m->mask = v, static_cast<double>(m->mask))

// The reader of a property nothing sets.
int NoRead(RValue*, int) { return 0; }

// One row of the property table, filled from TILEMAP_PROPERTIES and shared by the two callback
// templates.
struct TilemapProperty {
    // Null for a property that scripts can only read. The setter template must not be instantiated
    // for such a row, because it passes this name to its messages.
    const char* setter;
    const char* getter;
    bool setterSays;
    bool getterSays;
    // Takes the id and not the map, since it reads the new value itself and has to find the map
    // afterwards.
    void (*store)(int id, RValue* a);
    // Takes a map the caller has just found; it reads no arguments, so the pointer cannot go stale
    // in between.
    double (*read)(const CLayerTilemapElement* m);
};

// The enum and the row table are expanded from the same list, which keeps each enumerator equal to
// the index of its row: Tileset is 0, Width is 1, and so on. Properties can be reordered in the
// list without touching anything else.
#define PROPERTY_ID(id, ...) kMap##id,
enum TilemapPropertyId : int { TILEMAP_PROPERTIES(PROPERTY_ID) };
#undef PROPERTY_ID

// The lambdas capture nothing, so they convert to the plain function pointers of the row. The
// pasted `store` text relies on the local names `m` and `v`, and `read` on `m`. The value is read
// first and the map found second; if it has gone by then, nothing is stored. The Frame row never
// uses `v`, hence the attribute.
#define PROPERTY_ROW(id, setter, getter, setterSays, getterSays, reader, store, read)                                \
    {setter, getter, setterSays, getterSays,                                                                           \
     [](int mapId, RValue* a) {                                                                                        \
         [[maybe_unused]] const auto v = reader(a, 1);                                                                 \
         if (CLayerTilemapElement* m = MapById(mapId)) { store; }                                                      \
     },                                                                                                                \
     [](const CLayerTilemapElement* m) -> double { return read; }},
// Built at compile time, so the rows exist before any registration table is made from their names.
constexpr TilemapProperty kTilemapProperties[] = {TILEMAP_PROPERTIES(PROPERTY_ROW)};
#undef PROPERTY_ROW

// The tilemap element the first argument names; null, after the console line when the row says
// so, when there is none.
CLayerTilemapElement* PropertyMap(RValue* args, const char* name, bool says)
{
    // Only the getters come through here. The setters need to keep the id for a second lookup, so
    // they do their own search and their own console line.
    return says ? ArgMapOrSay(args, name) : ArgMap(args);
}

// Stands in for Count where the built-in's name comes from a table row: it is not a literal there,
// so the message cannot be joined by the preprocessor and is formatted at run time.
bool PropertyCount(const char* name, int argc, int n)
{
    if (argc == n) return true;
    Code_RuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The callback signature has no place to pass a property, so the property is a template argument
// and each one gets a function of its own.
template <TilemapPropertyId P>
TB(F_TilemapPropertySet)
{
    UNUSED;
    const TilemapProperty& p = kTilemapProperties[P];
    // This is also the answer of a successful setter; a script cannot tell from it whether the
    // value was stored.
    Builtin_SetReal(result, -1);
    if (!PropertyCount(p.setter, argc, 2)) return;
    const int id = TWGI32(args, 0);
    // Checked before the value is read, so a missing map is reported without running the reader of
    // the second argument. The pointer is deliberately not kept.
    if (!MapById(id)) {
        if (p.setterSays) g_ErrorConsole->Output("%s() - couldn't find specified tilemap\n", p.setter);
        return;
    }
    // Width and height go through Tilemap_Resize here, with the other dimension taken from the map
    // as it is after the value was read.
    p.store(id, args);
}

template <TilemapPropertyId P>
TB(F_TilemapPropertyGet)
{
    UNUSED;
    const TilemapProperty& p = kTilemapProperties[P];
    Builtin_SetReal(result, -1);
    if (!PropertyCount(p.getter, argc, 1)) return;
    // Nothing runs between finding the map and reading the property, so a single lookup is enough.
    if (CLayerTilemapElement* m = PropertyMap(args, p.getter, p.getterSays)) Builtin_SetReal(result, p.read(m));
}

// The registration rows of a property's setter and getter.
#define SETTER_ROW(id) {kTilemapProperties[kMap##id].setter, F_TilemapPropertySet<kMap##id>, 2}
// The argument count, 1 for a getter and 2 for a setter, must agree with the number the template
// checks.
#define GETTER_ROW(id) {kTilemapProperties[kMap##id].getter, F_TilemapPropertyGet<kMap##id>, 1}

TB(F_TilemapSetGlobalMask)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "tilemap_set_global_mask() - wrong number of arguments")) return;
    // Affects all maps at once through EffectiveMask. The words in the cells are not touched, so
    // restoring the mask brings the hidden bits back.
    g_GlobalTileMask = TWGU32(args, 0);
}

// ---- cells ----------------------------------------------------------------------------------------------

bool Inside(const CLayerTilemapElement* m, int cx, int cy) { return cx >= 0 && cy >= 0 && cx < m->width && cy < m->height; }
// Cells lie row by row: in a map 10 wide, column 3 of row 2 is index 2 * 10 + 3 = 23. The row is
// widened before the multiplication so that a large map does not overflow an int. There is no
// range check, so callers must have tested for cells and either passed Inside or clamped the
// position.
uint32_t& Cell(CLayerTilemapElement* m, int cx, int cy) { return m->cells[static_cast<size_t>(cy) * m->width + cx]; }

TB(F_TilemapGet)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 3, "tilemap_get() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    CLayerTilemapElement* m = MapById(id);
    if (!m) g_ErrorConsole->Output("tilemap_get() - couldn't find specified tilemap\n");
    if (!m) return;
    // A map without cells is a runtime error when read, whereas tilemap_set only writes a console
    // line for it.
    if (!m->cells) {
        Code_RuntimeError("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int cx = TWGI32(args, 1), cy = TWGI32(args, 2);
    // The column and row readers may have destroyed or resized the map, so the pointer, the cells
    // and the bounds are all taken afresh.
    m = MapById(id);
    // The stored word is returned without masking and as an unsigned value, so one with its top
    // bit set reads back as a large positive number. A position outside the map leaves -1.
    if (m && m->cells && Inside(m, cx, cy)) Builtin_SetReal(result, static_cast<double>(Cell(m, cx, cy)));
}

TB(F_TilemapSet)
{
    UNUSED;
    // The cell writers answer true or false instead of -1; true is set only after the word has
    // been stored.
    Builtin_SetBool(result, false);
    if (!Count(argc, 4, "tilemap_set() - wrong number of arguments\n")) return;
    const int id = TWGI32(args, 0);
    CLayerTilemapElement* m = MapById(id);
    if (!m) g_ErrorConsole->Output("tilemap_set() - couldn't find specified tilemap\n");
    if (!m) return;
    if (!m->cells) {
        g_ErrorConsole->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const uint32_t data = static_cast<uint32_t>(TWGI32(args, 1));
    const int cx = TWGI32(args, 2), cy = TWGI32(args, 3);
    // From here to the store no argument is read, so this pointer and the bounds tested with it
    // hold until the write.
    m = MapById(id);
    if (!m || !m->cells || !Inside(m, cx, cy)) return;
    // The index is checked only if the map's tile set exists. Without one, the word is stored as
    // given.
    if (CBackground* set = Background_Get(m->tileSet)) {
        // With 64 tiles, index 63 passes and 64 is refused. Only index bits left by the masks are
        // compared, so bits masked away cannot cause a refusal. The count is raised to at least 0
        // because a negative one, cast to unsigned, would be huge and let every index through.
        if ((data & EffectiveMask(m) & kTileIndexMask) >= static_cast<uint32_t>(std::max(set->tileCount, 0))) {
            g_ErrorConsole->Output("tilemap_set() - tile index outside tile set size\n");
            return;
        }
    }
    // The whole word is stored, including bits the masks hide at the moment; masking serves only
    // the check above.
    Cell(m, cx, cy) = data;
    Builtin_SetBool(result, true);
}

// The cell under a room position (column, row as computed, unclamped); false outside the map.
struct PixelCell {
    // The column and row mean something only when this is true; otherwise they keep their -1.
    bool inside = false;
    int cx = -1, cy = -1;
};

PixelCell CellAt(const CLayerTilemapElement* m, const CBackground* set, double x, double y)
{
    PixelCell c;
    const int tw = set->tileWidth, th = set->tileHeight;
    // Guards the divisions below against a zero tile size, and treats a set without usable tiles
    // as having no cell anywhere.
    if (tw <= 0 || th <= 0) return c;
    // The map's position is relative to its layer, so both offsets count. With the map at 8, its
    // layer at 100 and tiles 16 wide, room position 150 gives 150 - 108 = 42, and 42 / 16 = 2.625
    // falls in column 2.
    const float ox = m->x + m->layer->x, oy = m->y + m->layer->y;
    const float px = static_cast<float>(x - ox), py = static_cast<float>(y - oy);
    // Written so that a position that is no number (or a layer or map moved to one) is outside.
    if (!(px >= 0 && py >= 0 && px < static_cast<float>(m->width) * static_cast<float>(tw) &&
          py < static_cast<float>(m->height) * static_cast<float>(th)))
        return c;
    // Multiplying by a rounded reciprocal can push a position just short of the right edge up to
    // the full width, one past the last column. Code that indexes cells with the result must
    // therefore clamp it, as the two pixel accessors do.
    c.cx = static_cast<int>(std::floor(static_cast<double>(px * (1.0f / static_cast<float>(tw)))));
    c.cy = static_cast<int>(std::floor(static_cast<double>(py * (1.0f / static_cast<float>(th)))));
    c.inside = true;
    return c;
}

// The common opening of the four pixel functions; null when the call ends there.
CLayerTilemapElement* PixelMap(int id, const char* name, bool consoleCorrupt, CBackground** set)
{
    // The layer is required because CellAt reads its offset.
    CLayerTilemapElement* m = MapById(id, true);
    if (!m) {
        g_ErrorConsole->Output("%s() - couldn't find specified tilemap\n", name);
        return nullptr;
    }
    if (!m->cells) {
        // The flag changes only the line break at the end of the message; both forms raise the
        // runtime error.
        Code_RuntimeError(consoleCorrupt ? "%s() - tilemap element corrupted\n" : "%s() - tilemap element corrupted", name);
        return nullptr;
    }
    *set = Background_Get(m->tileSet);
    // Without a tile set there is no tile size, so a position cannot be turned into a cell.
    if (!*set) {
        Code_RuntimeError(consoleCorrupt ? "%s() - could not find tileset for this map\n"
                                         : "%s() - could not find tileset for this map",
                          name);
        return nullptr;
    }
    return m;
}

// The map found again once the position is read; null, quietly, when it went or can no longer
// be read through its tile set.
CLayerTilemapElement* PixelMapAgain(int id, CBackground** set)
{
    // The same conditions as in PixelMap but without reports, since the map was fine when the call
    // began. The tile set is fetched again too, because the code run in between may have given the
    // map another one.
    CLayerTilemapElement* m = MapById(id, true);
    if (!m || !m->cells) return nullptr;
    *set = Background_Get(m->tileSet);
    return *set ? m : nullptr;
}

TB(F_TilemapGetAtPixel)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 3, "tilemap_get_at_pixel() - wrong number of arguments")) return;
    CBackground* set = nullptr;
    const int id = TWGI32(args, 0);
    // Called for its checks and reports; the map it returns is not kept, because the position is
    // still to be read.
    if (!PixelMap(id, "tilemap_get_at_pixel", false, &set)) return;
    const double x = TWGR(args, 1), y = TWGR(args, 2);
    CLayerTilemapElement* m = PixelMapAgain(id, &set);
    if (!m) return;
    PixelCell c = CellAt(m, set, x, y);
    if (!c.inside) return;
    // The lower bound needs no clamp, as CellAt accepts only positions from 0 up. The minimum
    // catches a column or row rounded up to the map's size.
    Builtin_SetReal(result, static_cast<double>(Cell(m, std::min(c.cx, m->width - 1), std::min(c.cy, m->height - 1))));
}

TB(F_TilemapSetAtPixel)
{
    UNUSED;
    Builtin_SetBool(result, false);
    if (!Count(argc, 4, "tilemap_set_at_pixel() - wrong number of arguments")) return;
    CBackground* set = nullptr;
    const int id = TWGI32(args, 0);
    if (!PixelMap(id, "tilemap_set_at_pixel", true, &set)) return;
    const uint32_t data = static_cast<uint32_t>(TWGI32(args, 1));
    const double x = TWGR(args, 2), y = TWGR(args, 3);
    CLayerTilemapElement* m = PixelMapAgain(id, &set);
    if (!m) return;
    PixelCell c = CellAt(m, set, x, y);
    if (!c.inside) return;
    // The same index test as in tilemap_set, but never skipped, as a position cannot be resolved
    // without a tile set.
    if ((data & EffectiveMask(m) & kTileIndexMask) >= static_cast<uint32_t>(std::max(set->tileCount, 0))) {
        g_ErrorConsole->Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    Cell(m, std::min(c.cx, m->width - 1), std::min(c.cy, m->height - 1)) = data;
    Builtin_SetBool(result, true);
}

// Makes the two queries that answer with a coordinate instead of a cell's content. They index
// nothing, so the column or row is given as computed, without the clamp. A map without cells is
// still refused by PixelMap.
#define CELL_AT(fn, name, field)                                                                  \
    TB(fn)                                                                                        \
    {                                                                                             \
        UNUSED;                                                                                   \
        Builtin_SetReal(result, -1);                                                              \
        if (!Count(argc, 3, name "() - wrong number of arguments")) return;                       \
        CBackground* set = nullptr;                                                               \
        const int id = TWGI32(args, 0);                                                           \
        if (!PixelMap(id, name, false, &set)) return;                                             \
        const double x = TWGR(args, 1), y = TWGR(args, 2);                                        \
        CLayerTilemapElement* m = PixelMapAgain(id, &set);                                        \
        if (!m) return;                                                                           \
        PixelCell c = CellAt(m, set, x, y);                                                       \
        if (c.inside) Builtin_SetReal(result, c.field);                                           \
    }
CELL_AT(F_TilemapGetCellXAtPixel, "tilemap_get_cell_x_at_pixel", cx)
CELL_AT(F_TilemapGetCellYAtPixel, "tilemap_get_cell_y_at_pixel", cy)

TB(F_TilemapClear)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "tilemap_clear() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    CLayerTilemapElement* m = MapById(id, true);
    if (!m) return;
    if (!m->cells) {
        Code_RuntimeError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    // The value is read once and then written to all cells, so its reader runs a single time
    // however large the map is.
    const uint32_t data = static_cast<uint32_t>(TWGI32(args, 1));
    m = MapById(id, true);
    if (!m || !m->cells) return;
    // The count is formed in 64 bits so that width times height cannot overflow an int. The word
    // goes in as given, with no test against the tile set.
    for (int64_t i = 0; i < static_cast<int64_t>(m->width) * m->height; ++i) m->cells[i] = data;
}

// ---- drawing ------------------------------------------------------------------------------------------

TB(F_DrawTilemap)
{
    Builtin_SetReal(result, -1);
    (void)other;
    if (!Count(argc, 3, "draw_tilemap() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    CLayerTilemapElement* m = MapById(id);
    if (!m) {
        g_ErrorConsole->Output("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    if (!m->cells) {
        Code_RuntimeError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    // No layer is asked for: the map is drawn at the position from the arguments, not at its own
    // or its layer's, so a tilemap without a layer can be drawn as well.
    m = MapById(id);
    if (!m || !m->cells) return;
    // The rectangle being drawn: what the current matrices bring into view (the view's, the
    // GUI's in a GUI event, or a game's own) on the plane the map is laid in, at the instance's
    // depth. When nothing bounds it (the plane's horizon in view) the whole map is drawn: the
    // map's own size bounds its cells.
    const float depth = CInstance::GetDrawDepth(self);
    // Smallest x and y first, then the largest, as the unbounded case below shows.
    float rect[4];
    if (!GR_VisibleWorldAreaAt(depth, rect)) {
        rect[0] = rect[1] = -std::numeric_limits<float>::infinity();
        rect[2] = rect[3] = std::numeric_limits<float>::infinity();
    }
    // The null in the layer's place goes with the explicit position and depth, which come from the
    // arguments and the calling instance.
    Room_DrawTilemap(rect, nullptr, m, x, y, depth);
}

TB(F_DrawTile)
{
    Builtin_SetReal(result, -1);
    (void)other;
    if (!Count(argc, 5, "draw_tile() - wrong number of arguments")) return;
    // The first argument is a tile set index, not a map id; no tilemap takes part in this call.
    CBackground* set = Background_Get(TWGI32(args, 0));
    if (!set) {
        g_ErrorConsole->Output("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const uint32_t data = static_cast<uint32_t>(TWGI32(args, 1));
    // With no map there is no map mask, and the global one is not applied either: the full index
    // in the word must be below the tile count. A set with no tiles refuses every word, index 0
    // included.
    if ((data & kTileIndexMask) >= static_cast<uint32_t>(std::max(set->tileCount, 0))) {
        g_ErrorConsole->Output("draw_tile() - tile index outside tile set count\n");
        return;
    }
    Room_DrawTileElement(true, set, data, TWGI32(args, 2), TWGF(args, 3), TWGF(args, 4), CInstance::GetDrawDepth(self));
}

// ---- tile sets ----------------------------------------------------------------------------------------

// The texture handle of a tile set: its page entry's, else its texture id; false after the report.
bool TilesetHandle(RValue* args, CBackground** set, int32_t* handle)
{
    const int index = TWGI32(args, 0);
    // Existence is tested before the set is fetched, so that the page entry can be read below
    // without a null test.
    if (!Background_Exists(index)) {
        Code_RuntimeError("Trying to get texture from non-existing background.");
        return false;
    }
    *set = Background_Get(index);
    *handle = (*set)->pageEntry ? TextureHandle_OfPage((*set)->pageEntry) : (*set)->texture;
    return true;
}

TB(F_TilesetGetTexture)
{
    UNUSED, (void)argc;
    Builtin_SetReal(result, -1);
    CBackground* set = nullptr;
    int32_t handle = -1;
    // The helper has already raised the error; the -1 set above stays as the answer.
    if (!TilesetHandle(args, &set, &handle)) return;
    // The handle is a number carried in a pointer-typed value, widened through intptr_t to fit. It
    // is not an address and must not be dereferenced.
    Builtin_SetPointer(result, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
}

TB(F_TilesetGetUvs)
{
    UNUSED, (void)argc;
    Builtin_SetReal(result, -1);
    CBackground* set = nullptr;
    int32_t handle = -1;
    // Used here for the lookup and its error report; the handle itself is not needed for the
    // coordinates.
    if (!TilesetHandle(args, &set, &handle)) return;
    double uv[8];
    TextureHandle_PageUVs(set->pageEntry, uv);
    // The new array takes the place of the -1 in `result`, so the failure answer must be set
    // before this and not after.
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    // The elements may be written only once the array really has room for all eight.
    if (!array || !array->Resize(8)) return;
    for (int k = 0; k < 8; ++k) RValue_SetReal(&array->elements[k], uv[k]);
}

TB(F_TilesetGetName)
{
    UNUSED, (void)argc;
    Builtin_SetReal(result, -1);
    const char* name = Background_GetName(TWGI32(args, 0));
    // A set without a name gives this placeholder, so the script receives a string in either case.
    Builtin_SetString(result, name ? name : "<undefined>");
}

TB(F_LayerTilemapDestroy)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_tilemap_destroy() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    // The id is read into a local first, so that the target room is looked up after any code the
    // reader runs. The answer stays -1 whether or not an element was removed.
    Layer_DestroyElement(Layer_GetTargetRoom(), id, true, false);
}

}  // namespace

// Each entry pairs the script name with its callback and argument count; the count should match
// the one the callback checks. Property names are taken from the row table, so a rename is made
// there alone. Frame has a getter entry but no setter entry, since its setter name is null.
std::vector<BuiltinEntry> Tilemap_BuiltinTable()
{
    return {
        {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
        {"layer_tilemap_exists", F_LayerTilemapExists, 2},
        {"layer_tilemap_create", F_LayerTilemapCreate, 6},
        {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
        // The cell functions that the tile-set queries follow, then the rest of the family.
        {"tilemap_get", F_TilemapGet, 3},
        {"tilemap_set", F_TilemapSet, 4},
        {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
        {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
        {"tileset_get_texture", F_TilesetGetTexture, 1},
        {"tileset_get_uvs", F_TilesetGetUvs, 1},
        {"tileset_get_name", F_TilesetGetName, 1},
        GETTER_ROW(Tileset),
        GETTER_ROW(Width),
        GETTER_ROW(Height),
        GETTER_ROW(PosX),
        GETTER_ROW(PosY),
        GETTER_ROW(Frame),
        GETTER_ROW(Mask),
        {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
        {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
        {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
        SETTER_ROW(Tileset),
        SETTER_ROW(PosX),
        SETTER_ROW(PosY),
        SETTER_ROW(Width),
        SETTER_ROW(Height),
        SETTER_ROW(Mask),
        {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
        {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
        {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
        {"tilemap_clear", F_TilemapClear, 2},
        {"draw_tilemap", F_DrawTilemap, 3},
        {"draw_tile", F_DrawTile, 5},
        {"tile_set_empty", F_TileSetEmpty, 1},
        {"tile_set_index", F_TileSetIndex, 2},
        {"tile_set_flip", F_TileSetFlip, 2},
        {"tile_set_mirror", F_TileSetMirror, 2},
        {"tile_set_rotate", F_TileSetRotate, 2},
        {"tile_get_empty", F_TileGetEmpty, 1},
        {"tile_get_index", F_TileGetIndex, 1},
        {"tile_get_flip", F_TileGetFlip, 1},
        {"tile_get_mirror", F_TileGetMirror, 1},
        {"tile_get_rotate", F_TileGetRotate, 1},
    };
}
