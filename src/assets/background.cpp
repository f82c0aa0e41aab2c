// The background record, its table and the BGND reader.
#include "assets/background.h"

#include <cstring>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/memory_manager.h"

namespace {

// The two vectors run in parallel: slot i of one belongs to slot i of the other, so they must grow
// and empty together. A null record is an empty slot.
struct BackgroundTable {
    std::vector<CBackground*> records;
    std::vector<std::string> names;
};
BackgroundTable g_Backgrounds;

void FreeRecords()
{
    for (CBackground* b : g_Backgrounds.records) delete b;
    g_Backgrounds.records.clear();
    g_Backgrounds.names.clear();
}

}  // namespace

CBackground::~CBackground()
{
    // The page entry is freed only when this record allocated it; otherwise it points into the
    // game image.
    Background_ReleaseTexture(this);
    if (ownsPageEntry) MemoryManager::Free(const_cast<TPageEntry*>(pageEntry));
}

void Background_FreeAll() { FreeRecords(); }

// An entry starts with five words (name offset, three flags, page entry offset) and a marker at
// +20. Tile-set data follows at +24, the frame time at +56 and the tile ids at +64. Each range is
// checked before it is read, so the single reads go unchecked.
bool Background_LoadRecord(CBackground* b, const ImageReader& im, uint32_t entry, std::string* error)
{
    uint32_t w[5];
    if (!im.Contains(entry, 24)) return *error = "entry leaves the file", false;
    for (int i = 0; i < 5; ++i) im.U32(uint64_t(entry) + 4ull * i, &w[i]);
    b->transparent = w[1] != 0;
    b->smooth = w[2] != 0;
    b->preload = w[3] != 0;
    if (w[4] != 0) {
        const uint8_t* p = im.Ptr(w[4], sizeof(TPageEntry));
        if (!p) return *error = "page entry leaves the file", false;
        // Points into the image without a copy.
        b->pageEntry = reinterpret_cast<const TPageEntry*>(p);
        b->width = b->pageEntry->original_width;
        b->height = b->pageEntry->original_height;
    }
    int32_t marker = 0;
    im.I32(uint64_t(entry) + 20, &marker);
    // Without layers, or with a marker below 2, the tile fields keep their zeros and tileIds stays
    // null.
    if (!g_LayersMode || marker < 2) return true;
    int32_t t[7];
    uint64_t frameTime = 0;
    if (!im.Contains(uint64_t(entry) + 24, 40)) return *error = "tile-set block leaves the file", false;
    for (int i = 0; i < 7; ++i) im.I32(uint64_t(entry) + 24 + 4ull * i, &t[i]);
    im.U64(uint64_t(entry) + 56, &frameTime);
    if (t[6] < 0 || t[5] < 0) return *error = "negative tile count", false;
    // Both factors are below 2^31, so even ids * 4 stays under 2^64. Three tiles of two frames
    // need 6 ids, or 24 bytes.
    const uint64_t ids = uint64_t(uint32_t(t[6])) * uint64_t(uint32_t(t[5]));
    const uint8_t* p = im.Ptr(uint64_t(entry) + 64, ids * 4);
    if (!p) return *error = "tile ids do not fit the file", false;
    // The tile fields are set only once the ids are known to fit, so counts are never present
    // without their ids.
    b->tileWidth = t[0];
    b->tileHeight = t[1];
    b->borderX = t[2];
    b->borderY = t[3];
    b->columns = t[4];
    b->framesPerTile = t[5];
    b->tileCount = t[6];
    b->frameTime = static_cast<int64_t>(frameTime);
    b->tileIds = reinterpret_cast<const uint32_t*>(p);
    return true;
}

bool Background_Load(const ImageReader& im, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    // Dividing the size avoids overflow in n * 4, and the test for size < 4 must come first or
    // size - 4 would wrap. A size of 12 allows two entries.
    if (size < 4 || !im.U32(body, &n) || n > (size - 4) / 4) return *error = "BGND count does not fit its chunk", false;
    // Staged first: a damaged entry leaves the table as it was.
    std::vector<CBackground*> staged(n, nullptr);
    std::vector<std::string> names(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0, nameOffset = 0;
        im.U32(uint64_t(body) + 4 + 4ull * i, &entry);
        // A zero offset leaves a null record and an empty name, so the indices after it do not
        // shift.
        if (entry == 0) continue;
        auto* b = new CBackground;
        // Stored before reading, so that the failure path below deletes this record too.
        staged[i] = b;
        const char* name = nullptr;
        std::string why;
        if (!im.U32(entry, &nameOffset) || !im.Text(nameOffset, &name)) why = "name leaves the file";
        else Background_LoadRecord(b, im, entry, &why);
        // An empty text means success for both reads above.
        if (!why.empty()) {
            for (CBackground* s : staged) delete s;
            *error = "BGND entry " + std::to_string(i) + ": " + why;
            return false;
        }
        names[i] = name ? name : "";
    }
    // The old table goes only after every entry has been read.
    FreeRecords();
    g_Backgrounds.records = std::move(staged);
    g_Backgrounds.names = std::move(names);
    return true;
}

void Background_ReleaseTexture(CBackground* b)
{
    if (b->texture >= 0 && g_AssetTextureHooks.free) g_AssetTextureHooks.free(b->texture);
    // Resetting the id makes a second release harmless.
    b->texture = -1;
}

void Background_CreateTexture(CBackground* b)
{
    Background_ReleaseTexture(b);
    // Negative sides count as zero. A 4 x 3 background needs exactly 12 pixels, and any other
    // bitmap size yields no texture.
    const size_t want = static_cast<size_t>(b->width > 0 ? b->width : 0) * static_cast<size_t>(b->height > 0 ? b->height : 0);
    if (b->bitmap.empty() || b->bitmap.size() != want || !g_AssetTextureHooks.createFromPixels) return;
    b->texture = g_AssetTextureHooks.createFromPixels(b->width, b->height, b->bitmap.data());
    if (b->preload && b->texture >= 0 && g_AssetTextureHooks.preload) g_AssetTextureHooks.preload(b->texture);
}

// An entry from the image is kept. One made here is rebuilt, since size or texture may have
// changed since.
void Background_MakeOwnPageEntry(CBackground* b)
{
    if (b->pageEntry && !b->ownsPageEntry) return;
    if (b->ownsPageEntry) MemoryManager::Free(const_cast<TPageEntry*>(b->pageEntry));
    b->pageEntry = nullptr;
    b->ownsPageEntry = false;
    if (b->bitmap.empty()) return;
    auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
    // The whole bitmap is the source, so stored, cropped and original sizes are equal.
    e->w = e->crop_width = e->original_width = static_cast<int16_t>(b->width);
    e->h = e->crop_height = e->original_height = static_cast<int16_t>(b->height);
    e->texture = static_cast<int16_t>(b->texture);
    b->pageEntry = e;
    b->ownsPageEntry = true;
}

void Background_InitTextures()
{
    for (CBackground* b : g_Backgrounds.records) {
        if (!b) continue;
        // The texture comes first because the page entry copies its id.
        Background_CreateTexture(b);
        Background_MakeOwnPageEntry(b);
    }
}

CBackground* Background_Get(int index)
{
    if (index < 0 || index >= static_cast<int>(g_Backgrounds.records.size())) return nullptr;
    return g_Backgrounds.records[static_cast<size_t>(index)];
}

bool Background_Exists(int index) { return Background_Get(index) != nullptr; }

// The first match wins when names repeat; empty slots are skipped.
int Background_Find(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_Backgrounds.records.size(); ++i)
        if (g_Backgrounds.records[i] && g_Backgrounds.names[i] == name) return static_cast<int>(i);
    return -1;
}

const char* Background_GetName(int index)
{
    return Background_Exists(index) ? g_Backgrounds.names[static_cast<size_t>(index)].c_str() : "<undefined>";
}

int Background_Count() { return static_cast<int>(g_Backgrounds.records.size()); }

int Background_GetWidth(const CBackground* b) { return b->width; }
int Background_GetHeight(const CBackground* b) { return b->height; }

// Takes a new slot at the end and leaves empty ones unused. A null name is stored as an empty one.
int Background_Add(CBackground* background, const char* name)
{
    g_Backgrounds.records.push_back(background);
    g_Backgrounds.names.emplace_back(name ? name : "");
    return static_cast<int>(g_Backgrounds.records.size()) - 1;
}

void Background_Shutdown() { FreeRecords(); }
