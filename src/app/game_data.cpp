#include "app/game_data.h"
#include "script/global_variables.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "assets/asset_tags.h"
#include "audio/sound_chunks.h"
#include "audio/sound_engine.h"
#include "app/builtin_families.h"
#include "app/code_chunks.h"
#include "app/command_line.h"
#include "app/debug_file.h"
#include "app/frame_timer.h"
#include "app/game_header.h"
#include "layers/effect_descriptions.h"
#include "layers/particle_systems.h"
#include "layers/view_cameras.h"
#include "app/game_options.h"
#include "app/gamepad.h"
#include "app/input_files.h"
#include "app/language_table.h"
#include "app/platform_start.h"
#include "assets/background.h"
#include "assets/font.h"
#include "assets/sprite.h"
#include "ext/extension_packages.h"
#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/ini_file.h"
#include "core/clock.h"
#include "core/memory_manager.h"
#include "gfx/shaders.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/gc.h"
#include "script/game_code.h"
#include "script/js_intrinsics.h"
#include "script/object_base.h"
#include "script/path_table.h"
#include "script/script_objects.h"
#include "script/script_table.h"
#include "script/variables.h"
#include "world/event_lists.h"
#include "world/instance_commands.h"
#include "sequences/anim_curve.h"
#include "sequences/sequence_data.h"
#include "physics/physics_checks.h"
#include "sequences/sequence_managers.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/time_line.h"

namespace {

uint8_t* g_Image = nullptr;
size_t g_ImageSize = 0;
size_t g_LoadedSize = 0;  // plus 128, for the debug overlay
std::string g_GamePath;
bool g_InBundle = true;
std::unique_ptr<CIniFile> g_OptionsIni;
uint32_t g_TpagBody = 0;
std::vector<int> g_TextureIds;
TextureCreateFn g_TextureCreate = nullptr;
// The groups name TXTR indices until both chunks are read, in whichever order they come.
bool g_TexturesRead = false;
bool g_GroupsRead = false;

// Far beyond any game's variables; a larger count in "VARI" is damage, not a game.
constexpr int kMaxGlobalSlots = 1 << 20;

void FreeImage()
{
    if (g_Image) MemoryManager::Free(g_Image);
    g_Image = nullptr;
    g_ImageSize = 0;
    g_LoadedSize = 0;
}

// The textures of the TXTR chunk decode from the image, so they go with it. Only the chunk's
// own are freed: after a shut-down freed every texture an id may be another's.
void FreeChunkTextures()
{
    for (int id : g_TextureIds) {
        const GRTexture* t = Texture_GetHandle(id);
        if (t && g_Image && t->source >= g_Image && t->source < g_Image + g_ImageSize) Texture_Free(id);
    }
    g_TextureIds.clear();
}

bool ReadWholeFile(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return *error = "cannot open", false;
    std::streamoff size = in.tellg();
    if (size < 0 || size > 0x7FFFFFFF) return *error = "file too large", false;
    in.seekg(0);
    MemoryManager::PushContext("WAD file");
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<int>(size) + 1, __FILE__, __LINE__, false));
    MemoryManager::PopContext();
    if (block == nullptr) return *error = "out of memory", false;
    if (size > 0 && !in.read(reinterpret_cast<char*>(block), size)) {
        MemoryManager::Free(block);
        return *error = "read failed", false;
    }
    FreeImage();
    g_Image = block;
    g_ImageSize = static_cast<size_t>(size);
    g_LoadedSize = g_ImageSize + 128;
    return true;
}

// ---- main pass readers ------------------------------------------------------------------

// The global object holds every global and instance variable id in a slot; its container
// keeps the collector's roots alive through it.
bool CreateGlobalObject(std::string* error)
{
    const VariableCounts& counts = Code_VariableCounts();
    const int slots = counts.globals > counts.instances ? counts.globals : counts.instances;
    if (slots < 0 || slots > kMaxGlobalSlots) return *error = "VARI: variable counts out of range", false;
    // The global object and the root container exist before any chunk runs code.
    GC_CreateGlobals(slots);
    if (!GlobalObject || !g_GCRootContainer) return *error = "out of memory for the global object", false;
    // "@@GlobalScope@@" starts the global scope chain here.
    g_GlobalScopeObject = GlobalObject;
    if (g_GCEnabled) {
        GC_SetFrameRateSource([]() -> double { return g_FrameTimer.GetFPS(); });
        GC_StartThread();
    }
    return true;
}

struct Pass {
    const ImageReader& image;
    const ChunkRef& chunk;
    std::string error;
};
using ChunkHandler = bool (*)(Pass& p);

bool ReadHeader(Pass& p)
{
    if (!GEN8_Load(p.image, p.chunk.body, p.chunk.size, g_CommandLine.inAWindow, &p.error)) return false;
    if (g_Header.hasGameSpeed) g_FrameTimer.SetFPS(g_Header.gameSpeed);
    // The game world reads its chunks by the header's format version and ids.
    g_GameFormatVersion = g_Header.version;
    // Bit 57 of the header's 64-bit option word asks for the collision-pair set even without
    // physics objects; before format 12 the word counts as all bits set.
    g_CollisionPairsWanted = ((static_cast<uint64_t>(g_Header.gamepadValue) >> 57) & 1) != 0;
    Room_SetLastInstanceID(static_cast<int>(g_Header.lastInstanceId));
    Room_SetLastTileID(static_cast<int>(g_Header.lastTileId));
    Room_SetOrder(std::vector<int>(g_Header.roomOrder.begin(), g_Header.roomOrder.end()));
    return true;
}
bool ReadOldHeader(Pass& p)
{
    g_RuntimeFormatLevel = 700;
    return ReadHeader(p);
}
bool ReadOptions(Pass& p)
{
    OPTN_Load(p.image, p.chunk.body, p.chunk.size, g_Header.version, g_CommandLine.inAWindow, &p.error);
    // The game's own margin wins over "-sleepmargin".
    if (g_GameOptions.sleepMarginSet) Timer_SetSleepMargin(g_GameOptions.sleepMargin);
    return p.error.empty();
}
// The packages are read for binding at preparation; whatever the chunk holds, loading goes on.
bool ReadExtensions(Pass& p)
{
    Extension_Load(p.image, p.chunk.body, p.chunk.size);
    return true;
}
bool ReadLanguages(Pass& p) { return LANG_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadTags(Pass& p)
{
    TAGS_Load(p.image, p.chunk.body, p.chunk.size, &p.error);
    return p.error.empty();
}
bool ReadScripts(Pass& p) { return Script_Load(p.image, p.chunk.body, p.chunk.size, GameCode_HasCode(), &p.error); }
bool ReadGlobalInit(Pass& p)
{
    std::vector<int> list;
    if (!Code_ReadIndexList(p.image, p.chunk.body, p.chunk.size, &list, &p.error)) return false;
    Script_SetGlobalInitList(std::move(list));
    return true;
}
bool ReadGameEnd(Pass& p)
{
    std::vector<int> list;
    if (!Code_ReadIndexList(p.image, p.chunk.body, p.chunk.size, &list, &p.error)) return false;
    Run_SetGameEndList(list);
    Code_SetGameEndList(std::move(list));
    return true;
}
bool ReadShaders(Pass& p) { return SHDR_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadCode(Pass&)
{
    CODE_RemapOldCode();
    return true;
}
bool ReadFunctions(Pass& p) { return FUNC_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadTpag(Pass& p)
{
    const ImageReader& im = p.image;
    uint32_t pages = 0;
    if (!im.U32(p.chunk.body, &pages) || pages > (p.chunk.size - 4) / 4) return p.error = "TPAG count does not fit its chunk", false;
    TextureHandle_ClearPages();
    for (uint32_t i = 0; i < pages; ++i) {
        uint32_t entry = 0;
        im.U32(uint64_t(p.chunk.body) + 4 + 4ull * i, &entry);
        if (entry == 0 || !im.Contains(entry, sizeof(TPageEntry)))
            return p.error = "TPAG entry " + std::to_string(i) + " is missing or leaves the file", false;
        TextureHandle_RegisterPage(reinterpret_cast<TPageEntry*>(im.base() + entry));
    }
    g_TpagBody = p.chunk.body;
    return true;
}
void ResolveGroupsOnceBothAreRead()
{
    if (g_TexturesRead && g_GroupsRead)
        TextureGroup_ResolveTextures(g_TextureIds.data(), static_cast<int>(g_TextureIds.size()));
}
bool ReadTextureGroups(Pass& p)
{
    if (!TGIN_Load(p.image, p.chunk.body, p.chunk.size, &p.error)) return false;
    g_GroupsRead = true;
    ResolveGroupsOnceBothAreRead();
    return true;
}
bool ReadEmbeddedImages(Pass& p)
{
    if (!EMBI_Load(p.image, p.chunk.body, p.chunk.size, &p.error)) return false;
    Particle_FindShapeTextures();
    return true;
}
bool ReadObjects(Pass& p) { return Object_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadRooms(Pass& p) { return Room_Load(p.image, p.chunk.body, p.chunk.size, g_GameFormatVersion, &p.error); }
bool ReadTimeLines(Pass& p) { return TimeLine_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadSprites(Pass& p)
{
    if (!Sprite_Load(p.image, p.chunk.body, p.chunk.size, &p.error)) return false;
    // Skeleton payloads: a damaged one leaves its sprite without skeleton data and the load
    // goes on.
    for (int i = 0; i < Sprite_Count(); ++i) {
        CSprite* sprite = Sprite_Get(i);
        if (sprite && sprite->kind == SPRITE_SKELETON && sprite->skeletonData != 0)
            Skeleton_LoadPayload(sprite, p.image.base(), p.image.size(), sprite->skeletonData);
    }
    // The sequences sprites embed (layer mode): built here, kept by the sequence subsystem.
    Sequence_FreeSpriteSequences();
    if (!g_LayersMode) return true;
    for (int i = 0; i < Sprite_Count(); ++i) {
        CSprite* sprite = Sprite_Get(i);
        if (!sprite || sprite->sequenceData == 0) continue;
        std::string why;
        if (!p.image.Contains(sprite->sequenceData, 4))
            return p.error = "SPRT entry " + std::to_string(i) + ": sequence: the block leaves the file", false;
        CSequence* sequence = Sequence_LoadSpriteSequence(i, p.image, sprite->sequenceData + 4, &why);  // after the block's word
        if (!sequence) return p.error = "SPRT entry " + std::to_string(i) + ": sequence: " + why, false;
        sprite->xOrigin = static_cast<int32_t>(sequence->xorigin);
        sprite->yOrigin = static_cast<int32_t>(sequence->yorigin);
    }
    return true;
}
bool ReadEffects(Pass& p) { return FEDS_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadCurves(Pass& p) { return AnimCurve_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadSequences(Pass& p) { return Sequence_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadBackgrounds(Pass& p) { return Background_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadPaths(Pass& p) { return Path_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadSounds(Pass& p) { return Audio_Load(p.image, p.chunk.body, p.chunk.size, &p.error); }
bool ReadAudio(Pass& p) { return Audio_WAVs(p.image, p.chunk.body, p.chunk.size, 0, &p.error); }
// Groups are read only when the engine will run: the game's audio option without "-noaudio".
bool ReadAudioGroups(Pass& p)
{
    if (!Option_IsSet(kOptNewAudio) || g_CommandLine.audioOff) return true;
    return AudioGroup_Load(p.image, p.chunk.body, p.chunk.size, &p.error);
}
bool ReadFonts(Pass& p) { return Font_Load(p.image, p.chunk.body, p.chunk.size, g_GameFormatVersion, &p.error); }
bool ReadNine(Pass&)
{
    g_ErrorConsole->Output("Nine-slice resource type not handled yet\n");
    return true;
}

bool ReadTextures(Pass& p)
{
    const ImageReader& im = p.image;
    const uint64_t end = uint64_t(p.chunk.body) + p.chunk.size;
    uint32_t n = 0;
    if (!im.U32(p.chunk.body, &n) || n > (p.chunk.size - 4) / 4) return p.error = "TXTR count does not fit its chunk", false;
    if (n > 0 && g_TpagBody == 0) return p.error = "TXTR chunk without a TPAG chunk before it", false;
    (void)end;
    // Filled as the textures are made, so a damaged entry further on leaves none behind.
    FreeChunkTextures();
    g_TextureIds.assign(n, -1);
    std::vector<int>& ids = g_TextureIds;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0, flags = 0, extra = 0, size = 0, data = 0;
        im.U32(uint64_t(p.chunk.body) + 4 + 4ull * i, &entry);
        if (entry == 0 || !im.U32(entry, &flags) || !im.U32(uint64_t(entry) + 4, &extra) ||
            !im.U32(uint64_t(entry) + 8, &size) || !im.U32(uint64_t(entry) + 12, &data))
            return p.error = "TXTR entry " + std::to_string(i) + " is missing or leaves the file", false;
        const uint8_t* bytes = im.Ptr(data, size);
        if (bytes == nullptr) return p.error = "TXTR data of entry " + std::to_string(i) + " leaves the file", false;
        if (g_TextureCreate) ids[i] = g_TextureCreate(bytes, size, flags & 1, extra);
    }
    if (g_TpagBody == 0) {
        g_TexturesRead = true;
        ResolveGroupsOnceBothAreRead();
        return true;
    }
    uint32_t pages = 0;
    if (!im.U32(g_TpagBody, &pages) || !im.Contains(uint64_t(g_TpagBody) + 4, 4ull * pages))
        return p.error = "TPAG count does not fit the file", false;
    for (uint32_t i = 0; i < pages; ++i) {
        uint32_t entry = 0;
        uint16_t raw = 0;
        im.U32(uint64_t(g_TpagBody) + 4 + 4ull * i, &entry);
        if (entry == 0 || !im.U16(uint64_t(entry) + 20, &raw))
            return p.error = "TPAG entry " + std::to_string(i) + " is missing or leaves the file", false;
        int index = static_cast<int16_t>(raw);
        if (index >= 0 && index < static_cast<int>(n))
            im.PutU16(uint64_t(entry) + 20, static_cast<uint16_t>(g_TextureIds[index] & 0xFFFF));
        else
            g_ErrorConsole->Output("what!!!!\n");
    }
    g_TexturesRead = true;
    ResolveGroupsOnceBothAreRead();
    return true;
}

// Chunks whose readers belong to subsystems that are not built yet have a null handler:
// they are recognised and passed over.
struct ChunkKind {
    uint32_t tag;
    ChunkHandler handler;
};
const ChunkKind kChunkKinds[] = {
    {Chunk_Tag("GEN8"), ReadHeader},     {Chunk_Tag("GEN7"), ReadOldHeader}, {Chunk_Tag("GENL"), ReadOldHeader},
    {Chunk_Tag("OPTN"), ReadOptions},    {Chunk_Tag("LANG"), ReadLanguages}, {Chunk_Tag("EXTN"), ReadExtensions},
    {Chunk_Tag("SOND"), ReadSounds},     {Chunk_Tag("AUDO"), ReadAudio},     {Chunk_Tag("AGRP"), ReadAudioGroups},
    {Chunk_Tag("SPRT"), ReadSprites},    {Chunk_Tag("BGND"), ReadBackgrounds},       {Chunk_Tag("PATH"), ReadPaths},
    {Chunk_Tag("SCPT"), ReadScripts},    {Chunk_Tag("GLOB"), ReadGlobalInit}, {Chunk_Tag("SHDR"), ReadShaders},
    {Chunk_Tag("FONT"), ReadFonts},      {Chunk_Tag("TMLN"), ReadTimeLines}, {Chunk_Tag("OBJT"), ReadObjects},
    {Chunk_Tag("ACRV"), ReadCurves},     {Chunk_Tag("SEQN"), ReadSequences},       {Chunk_Tag("TAGS"), ReadTags},
    {Chunk_Tag("ROOM"), ReadRooms},        {Chunk_Tag("TPAG"), ReadTpag},      {Chunk_Tag("TXTR"), ReadTextures},
    {Chunk_Tag("CODE"), ReadCode},       {Chunk_Tag("FUNC"), ReadFunctions}, {Chunk_Tag("VARI"), nullptr},
    {Chunk_Tag("STRG"), nullptr},        {Chunk_Tag("DAFL"), nullptr},       {Chunk_Tag("HELP"), nullptr},
    {Chunk_Tag("RASP"), nullptr},        {Chunk_Tag("STAT"), nullptr},       {Chunk_Tag("PSPS"), nullptr},
    {Chunk_Tag("EMBI"), ReadEmbeddedImages}, {Chunk_Tag("TGIN"), ReadTextureGroups},       {Chunk_Tag("FEDS"), ReadEffects},
    {Chunk_Tag("PWEN"), ReadGameEnd},    {Chunk_Tag("NINE"), ReadNine},
};

const ChunkKind* FindKind(uint32_t tag)
{
    for (const ChunkKind& k : kChunkKinds)
        if (k.tag == tag) return &k;
    return nullptr;
}

// Frees every table that points into the image.
void FreeImageTables()
{
    Script_Free();
    Code_FreeFunctionLocals();
    GameCode_SetImage(nullptr, 0);
    CodeChunks_Reset();
    Code_SetGameEndList({});
    Language_Free();
    TagManager_Free();
    GameOptions_ForgetImage();
    Room_ResetGlobals();
    TimeLine_FreeAll();
    Object_FreeAll();
    Sequence_FreeSpriteSequences();
    Sequence_FreeAll();
    // Shader names and code point into the image.
    Shader_FreeAll();
    // Sprites and backgrounds point into the image.
    Sprite_FreeAll();
    Font_FreeAll();
    Background_Shutdown();
    Path_FreeAll();
    // Sounds play in place from the image: voices stop and buffers go first.
    Audio_FreeSounds();
    Run_SetGameEndList({});
    g_TpagBody = 0;
    // The chunk's textures decode from the image: they go with it.
    FreeChunkTextures();
    g_TexturesRead = g_GroupsRead = false;
    TextureHandle_ClearPages();
    TextureGroup_FreeAll();
    EmbeddedImage_FreeAll();
    Particle_ForgetShapeEntries();
    EffectsManager_FreeDescriptions();
    Extension_FreePackages();
}

// The texts of a refused file: each names the file and what is wrong with it, so the one line
// a user sees in a terminal is enough to act on.
std::string Damaged(const std::string& what)
{
    return "Game data file " + g_GamePath + " is damaged: " + what;
}

std::string DamagedChunk(const ChunkRef& c, const std::string& what)
{
    return Damaged("chunk " + Chunk_TagText(c.tag) + " at offset " + std::to_string(c.body - 8) + ": " + what);
}

// A chunk walk that failed: a file without the opening tag was never a game data file at all.
std::string WalkFailure(const uint8_t* image, size_t size, const std::string& error)
{
    if (size < 4 || (std::memcmp(image, "FORM", 4) != 0 && std::memcmp(image, "MROF", 4) != 0))
        return g_GamePath + " is not a game data file (it does not start with FORM)";
    return Damaged(error);
}

} // namespace

LoadStatus CaddowLoadGame()
{
    const char* set = CommandLine_GamePath();
    g_LogConsole->Output("CaddowLoadGame: %s\n", set ? set : "");
    if (set == nullptr || set[0] == 0) {
        return LoadStatus::Fail("No game file given: name one with -game FILE, or place data.win beside the program");
    }
    std::string path = set;
    g_InBundle = true;
    if (!std::filesystem::exists(path)) {
        g_LogConsole->Output("not in bundle\n");
        g_InBundle = false;
    }
    g_LogConsole->Output("CaddowLoadGame() - %s\n", path.c_str());
    g_GamePath = path;
    Variable_InitProgramDirectory(path.c_str());
    g_LogConsole->Output("TWG Game launching. Game file: %s\n", path.c_str());

    std::string ini = Options_IniPathFor(path);
    if (!ini.empty()) {
        g_LogConsole->Output("Checking if INIFile exists at %s\n", ini.c_str());
        std::ifstream in(ini, std::ios::binary);
        if (in) {
            g_LogConsole->Output("INIFile %s Exists, loading....\n", ini.c_str());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            g_OptionsIni = std::make_unique<CIniFile>();
            g_OptionsIni->InitEmpty();
            g_OptionsIni->OpenFromString(text.c_str());
            Caddow_ReadOptionsIni(*g_OptionsIni);
        }
    }
    // "-debug" or the file's "Debug": the physics checks report their failures.
    if (g_CommandLine.debugOption) Physics_InstallAssertHandler();
    DebugFile_LoadFor(path);

    g_LogConsole->Output("Reading File %s\n", path.c_str());
    std::string why;
    if (!ReadWholeFile(path, &why)) {
        g_DebugConsole->Output("FAILED to load File %s\n", path.c_str());
        char text[1024];
        std::snprintf(text, sizeof text, "Unable to find game!!: %s", path.c_str());
        return LoadStatus::Fail(text);
    }
    g_LogConsole->Output("Loaded File %s(%d)\n", path.c_str(), static_cast<int>(g_ImageSize));
    if (g_ImageSize >= 4 && (std::memcmp(g_Image, "FORM", 4) == 0 || std::memcmp(g_Image, "MROF", 4) == 0))
        g_LogConsole->Output("IFF wad found\n");
    return {};
}

void Caddow_SetGameImage(const uint8_t* data, size_t size, const std::string& path)
{
    FreeImageTables();
    FreeImage();
    g_Image = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<int>(size) + 1, __FILE__, __LINE__, false));
    if (size) std::memcpy(g_Image, data, size);
    g_ImageSize = size;
    g_LoadedSize = size + 128;
    g_GamePath = path;
}

LoadStatus Caddow_PreScanChunks(uint8_t* image, size_t size)
{
    if (image == nullptr) return LoadStatus::Fail("No game data loaded");
    if (size > 0xFFFFFFFFull) return LoadStatus::Fail("Game data file too large");
    ImageReader reader(image, size);
    GameCode_SetImage(image, size);
    CodeChunks_Reset();
    std::vector<ChunkRef> chunks;
    std::string error;
    if (!Chunk_Walk(reader, &chunks, &error)) return LoadStatus::Fail(WalkFailure(image, size, error));
    const ChunkRef* code = nullptr;
    const ChunkRef* vari = nullptr;
    for (const ChunkRef& c : chunks) {
        if (c.size == 0) continue;
        if (c.tag == Chunk_Tag("GEN7") || c.tag == Chunk_Tag("GEN8") || c.tag == Chunk_Tag("GENL")) {
            g_LogConsole->Output("Get Header Information\n");
            if (!Header_PreScan(reader, c.body, c.size, g_CommandLine.inAWindow, &error))
                return LoadStatus::Fail(DamagedChunk(c, error));
            GameCode_SetVersion15(g_Header.version15);
            // The header's flag is the "-steam" switch itself.
            if (g_Header.steam) g_CommandLine.steam = true;
            Gamepad_SetHeaderFlags(static_cast<uint32_t>(g_Header.gamepadValue));
            // The save area is known now; the gamepad built-ins read their database from it.
            InputFiles_SetFolders(Win32_GetSaveDirectory(), Win32_GetGameDirectory());
            Font_SetSearchFolders(Win32_GetSaveDirectory() ? Win32_GetSaveDirectory() : "",
                                  Win32_GetGameDirectory() ? Win32_GetGameDirectory() : "");
            g_LogConsole->Output("InitPWLFunctions\n");
            InitPWLFunctions();
        } else if (c.tag == Chunk_Tag("CODE")) {
            g_LogConsole->Output("Code_Load()\n");
            code = &c;
        } else if (c.tag == Chunk_Tag("STRG")) {
            g_LogConsole->Output("ID_STRG\n");
            if (!GameCode_LoadStrings(c.body, c.size, &error)) return LoadStatus::Fail(DamagedChunk(c, error));
        } else if (c.tag == Chunk_Tag("VARI")) {
            g_LogConsole->Output("VARI_Load()\n");
            vari = &c;
        }
    }
    // Code is read once the header has fixed the layout, and variables are bound once the
    // code region is known, whatever order the chunks came in.
    if (code && !GameCode_LoadCode(code->body, code->size, &error)) return LoadStatus::Fail(DamagedChunk(*code, error));
    if (vari) {
        bool empty = false;
        if (!VARI_Load(reader, vari->body, vari->size, &empty, &error)) {
            if (error.rfind("Error on load", 0) == 0) return LoadStatus::Fail(error);
            return LoadStatus::Fail(DamagedChunk(*vari, error));
        }
    }
    return {};
}

LoadStatus Caddow_ProcessChunks(uint8_t* image, size_t size)
{
    g_LogConsole->Output("initialise everything!\n");
    Script_Init();
    Option_SetDefaults();
    // The game world's tables start empty before any chunk is read.
    Object_InitMap();
    Room_ResetGlobals();
    // The default camera takes the first slot; the rooms' view cameras follow it.
    g_CameraManager.Clear();
    Room_InitDefaultCamera();
    TimeLine_Reset();
    Sprite_Init();
    Sequence_FreeSpriteSequences();
    Sequence_FreeAll();
    Font_Init();
    Background_FreeAll();
    Run_SetGameEndList({});
    g_HasCompiledCode = GameCode_HasCode();
    // What loading makes lives in the oldest generation; back to the young one however the
    // pass ends.
    GC_BeginLoading();
    struct EndLoading {
        ~EndLoading() { GC_EndLoading(); }
    } endLoading;
    std::string globalError;
    if (!CreateGlobalObject(&globalError)) return LoadStatus::Fail(Damaged(globalError));
    if (image == nullptr) return LoadStatus::Fail("No game data loaded");
    ImageReader reader(image, size);
    std::vector<ChunkRef> chunks;
    std::string error;
    if (!Chunk_Walk(reader, &chunks, &error)) return LoadStatus::Fail(WalkFailure(image, size, error));
    bool unknown = false;
    for (const ChunkRef& c : chunks) {
        std::string tag = Chunk_TagText(c.tag);
        g_LogConsole->Output("Process Chunk: %s   %d  (%4.2fMB)\n", tag.c_str(), static_cast<int>(c.size),
                             c.size / 1048576.0);
        if (c.size == 0) continue;
        MemoryManager::PushContext(tag.c_str());
        const ChunkKind* kind = FindKind(c.tag);
        Pass pass{reader, c, {}};
        bool ok = true;
        if (kind == nullptr) {
            g_ErrorConsole->Output("unknown Chunk %s:%d\n", tag.c_str(), static_cast<int>(c.tag));
            unknown = true;
        } else if (kind->handler) {
            ok = kind->handler(pass);
        }
        MemoryManager::PopContext();
        if (!ok) {
            if (pass.error.rfind("Error on load", 0) == 0) return LoadStatus::Fail(pass.error);
            return LoadStatus::Fail(DamagedChunk(c, pass.error));
        }
    }
    if (unknown) return LoadStatus::Fail("Game data file " + g_GamePath + " holds an unknown chunk");
    return {};
}

LoadStatus LoadGameData()
{
    g_LogConsole->Output("LoadGameData()\n");
    return Caddow_ProcessChunks(g_Image, g_ImageSize);
}

void Caddow_FreeGameData()
{
    FreeImageTables();
    FreeImage();
    DebugFile_Free();
    Header_Reset();
    g_OptionsIni.reset();
    // The game speed belongs to the game that set it.
    g_FrameTimer.SetFPS(0.0);
}

uint8_t* Caddow_GameImage() { return g_Image; }
size_t Caddow_GameImageSize() { return g_ImageSize; }
const std::string& Caddow_GamePath() { return g_GamePath; }
bool Caddow_InBundle() { return g_InBundle; }
const CIniFile* Caddow_OptionsIni() { return g_OptionsIni.get(); }

uint8_t* Caddow_OffsetToPointer(uint32_t offset)
{
    if (offset == 0 || g_Image == nullptr || offset >= g_ImageSize) return nullptr;
    return g_Image + offset;
}

void Caddow_SetTextureCreator(TextureCreateFn fn) { g_TextureCreate = fn; }
const std::vector<int>& Caddow_TextureIds() { return g_TextureIds; }
uint32_t Caddow_TpagBody() { return g_TpagBody; }
