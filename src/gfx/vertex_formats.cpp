/*
 * Builds vertex layouts one element at a time and looks up the finished ones by id. A begin call
 * opens the single layout under construction, each add appends an element at the current end of
 * the vertex, and the end call fixes the id, derives the input bindings and moves the layout into
 * the map. The begin and end built-ins share one pending pointer with the adds, so an add or end
 * outside a begin reports an error and changes nothing. Lookups go through a one-entry cache,
 * which the delete and free paths must clear along with the map.
 */
#include "gfx/vertex_formats.h"

#include <memory>
#include <unordered_map>

#include "gfx/gpu_batch.h"
#include "gfx/graphics_builtins.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

#define UNUSED_CALL (void)self, (void)other

// Null means no format is in progress; every add and the end call test this before touching the
// element bit.
std::unique_ptr<VertexFormat> g_building;
// Mask bit the next element gets. It starts at 1 and is shifted left by each add, so after 32 adds
// it becomes 0, which the named adds read as full.
uint32_t g_nextBit = 0;
int32_t g_counter = 0;
std::unordered_map<int32_t, std::unique_ptr<VertexFormat>> g_formats;
VertexFormat* g_cache = nullptr;

// Bytes by element type. Types start at 1, so slot 0 is only padding for direct indexing.
constexpr int kTypeSizes[7] = {0, 4, 8, 12, 16, 4, 4};
// DXGI numbering of the formats the back end binds each type as.
constexpr int kTypeDxgi[7] = {0, 41, 16, 6, 2, 28, 30};
constexpr const char* kSemantics[15] = {"",        "POSITION",   "COLOR",     "NORMAL",   "TEXCOORD",
                                        "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                        "TESSFACTOR", "POSITIONT", "FOG",       "DEPTH",    "SAMPLE"};

// Places an element at the current stride, then grows the stride. For example, a position (8
// bytes), a colour (4) and a texture coordinate (8) land at offsets 0, 8 and 12, giving stride 20,
// fullMask 7 and usageMask 2 + 4 + 16 = 22. Type and usage index tables here and later, so callers
// must have checked their ranges.
void AddElement(VertexFormat& f, int type, int usage, uint32_t bit)
{
    VertexFormatElement e;
    e.offset = f.stride;
    e.type = type;
    e.usage = usage;
    e.bit = bit;
    f.elements.push_back(e);
    f.elementCount = static_cast<int32_t>(f.elements.size());
    f.fullMask |= bit;
    f.stride = e.offset + kTypeSizes[type];
    f.usageMask |= 1u << usage;
}

void BuildInputElements(VertexFormat& f)
{
    f.inputElements.clear();
    // Counts the elements of each usage met so far, so two texture coordinates bind as TEXCOORD 0
    // and TEXCOORD 1 in the order they were added.
    int seen[15] = {};
    for (const VertexFormatElement& e : f.elements)
        f.inputElements.push_back({kSemantics[e.usage], seen[e.usage]++, kTypeDxgi[e.type], e.offset});
}

// A named add: (type, usage) with its own texts.
template <int Type, int Usage>
GRAPHICS_BUILTIN(AddNamed)
{
    UNUSED_CALL, (void)argc, (void)args, (void)result;
    // The text depends only on the template arguments, so both spellings of colour report the same
    // name, as do both spellings of the texture coordinate add.
    const char* name = Usage == kVUPosition  ? (Type == kVFFloat2 ? "vertex_format_add_position" : "vertex_format_add_position_3d")
                       : Usage == kVUColour  ? "vertex_format_add_colour"
                       : Usage == kVUNormal  ? "vertex_format_add_normal"
                                             : "vertex_format_add_textcoord";
    if (!g_building) {
        Code_RuntimeError("%s(): haven't started a new format.", name);
        return;
    }
    if (g_nextBit == 0) {
        Code_RuntimeError("%s(): Too many elements", name);
        return;
    }
    AddElement(*g_building, Type, Usage, g_nextBit);
    g_nextBit <<= 1;
}

GRAPHICS_BUILTIN(F_VertexFormatAddCustom)
{
    UNUSED_CALL, (void)argc, (void)result;
    if (!g_building) {
        Code_RuntimeError("vertex_format_add_custom(): haven't started a new format.");
        return;
    }
    const int32_t type = TWGI32(args, 0);
    int32_t usage = TWGI32(args, 1);
    if (type < kVFFloat1 || type > kVFUByte4) {
        Code_RuntimeError("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < kVUPosition || usage > kVUSample) {
        Code_RuntimeError("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Blend weights and indices are stored as texture coordinates, so they take the next TEXCOORD
    // index and set that usage's mask bit, not their own. This must come after the range test and
    // before AddElement.
    if (usage == kVUBlendWeight || usage == kVUBlendIndices) usage = kVUTexCoord;
    // The element count is not tested here: past the 32nd element the bit is 0.
    AddElement(*g_building, type, usage, g_nextBit);
    g_nextBit <<= 1;
}

GRAPHICS_BUILTIN(F_VertexFormatBegin)
{
    UNUSED_CALL, (void)args;
    // Set before the checks and not changed after them, so scripts get -1 on success too; the id
    // comes from vertex_format_end.
    Builtin_SetReal(result, -1);
    if (argc != 0) {
        Code_RuntimeError("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (g_building) {
        Code_RuntimeError("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    g_building = std::make_unique<VertexFormat>();
    g_nextBit = 1;
}

GRAPHICS_BUILTIN(F_VertexFormatEnd)
{
    UNUSED_CALL, (void)argc, (void)args;
    if (!g_building) {
        Code_RuntimeError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    // Moving the pointer out leaves g_building null, which lets the next vertex_format_begin
    // start.
    std::unique_ptr<VertexFormat> f = std::move(g_building);
    f->id = kVertexFormatIdBit | g_counter++;
    BuildInputElements(*f);
    const int32_t id = f->id;
    g_formats[id] = std::move(f);
    g_nextBit = 0;
    Builtin_SetReal(result, id);
}

GRAPHICS_BUILTIN(F_VertexFormatDelete)
{
    UNUSED_CALL, (void)argc, (void)result;
    const int32_t id = TWGI32(args, 0);
    GR_D3D_FlushVertices();
    auto it = g_formats.find(id);
    if (it == g_formats.end()) return;
    // The cache holds a plain pointer into the map, so it must be dropped before the erase or
    // VertexFormat_Find would read a freed record.
    if (g_cache == it->second.get()) g_cache = nullptr;
    g_formats.erase(it);
}

const BuiltinEntry kRows[] = {
    {"vertex_format_begin", F_VertexFormatBegin, 0},
    {"vertex_format_delete", F_VertexFormatDelete, 1},
    {"vertex_format_end", F_VertexFormatEnd, 0},
    {"vertex_format_add_position", AddNamed<kVFFloat2, kVUPosition>, 0},
    {"vertex_format_add_position_3d", AddNamed<kVFFloat3, kVUPosition>, 0},
    {"vertex_format_add_colour", AddNamed<kVFColour, kVUColour>, 0},
    {"vertex_format_add_color", AddNamed<kVFColour, kVUColour>, 0},
    {"vertex_format_add_normal", AddNamed<kVFFloat3, kVUNormal>, 0},
    {"vertex_format_add_textcoord", AddNamed<kVFFloat2, kVUTexCoord>, 0},
    {"vertex_format_add_texcoord", AddNamed<kVFFloat2, kVUTexCoord>, 0},
    {"vertex_format_add_custom", F_VertexFormatAddCustom, 2},
};

}  // namespace

int VertexFormat_TypeSize(int type) { return type >= 1 && type <= 6 ? kTypeSizes[type] : 0; }

const char* VertexFormat_SemanticName(int usage) { return usage >= 1 && usage <= 14 ? kSemantics[usage] : ""; }

// A miss replaces the cache with null. The records are held by pointer, so adding formats does not
// move them; a returned pointer stays good until that format is deleted or all are freed.
VertexFormat* VertexFormat_Find(int32_t id)
{
    if (g_cache && g_cache->id == id) return g_cache;
    auto it = g_formats.find(id);
    g_cache = it == g_formats.end() ? nullptr : it->second.get();
    return g_cache;
}

void VertexFormat_FreeAll()
{
    GR_D3D_FlushVertices();
    g_formats.clear();
    g_cache = nullptr;
    g_building.reset();
    g_nextBit = 0;
}

int VertexFormat_Count() { return static_cast<int>(g_formats.size()); }

void VertexFormat_RegisterFunctions()
{
    Builtin_RegisterTable(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}
