// Game data file writer for tests: the header, options, language and tag tables, scripts,
// the global-initialisation and game-end lists, code with its variable and function
// reference chains, the string table, and any further chunk a test builds by hand.
// Invariant: every reference the writer emits is a file offset fixed up after layout;
// every variable and call site of the code is one link of exactly one chain, in file
// order, so a loader that patches the chains reaches each site once.
// Test code only; one thread at a time. A writer builds one file (Build() is called once).
//
//     GameDataWriter w;                     // version 15, debugger off, default options
//     w.header().roomOrder = {0};
//     int code = w.AddCode("pwl_Script_main", R"(
//         push.s "hello"
//         conv.s.v
//         call.i show_debug_message 1
//         popz.v
//         exit.i
//     )");
//     w.AddScript("main", code);
//     w.AddGlobalInit(code);
//     Bytes file = w.Build();
//     PatchU32(file, w.ChunkOffset("CODE") + 4, 3);   // a broken size word, if wanted
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/chunk_builder.h"
#include "support/sequence_chunk_writer.h"

namespace pwtest {

// The header chunk. Fields a format version does not have are not written.
struct GameHeader {
    std::string tag = "GEN8";  // "GEN7" and "GENL" are read the same way
    uint8_t debugDisabled = 1;  // generated games never wait for a debugger
    uint8_t version = 15;
    uint16_t unused02 = 0;
    uint32_t unused04 = 0;
    std::optional<std::string> configName = std::string("Default");  // nullopt: offset 0
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    int32_t gameId = 0;
    std::array<uint8_t, 16> bytes18{};
    std::optional<std::string> gameName = std::string("TestGame");
    int32_t majorVersion = 2;  // 2 or more: layer mode
    int32_t windowWidth = 640;
    int32_t windowHeight = 480;
    uint32_t infoFlags = 0;
    uint32_t word48 = 0;
    std::array<uint8_t, 16> bytes4C{};
    std::optional<std::string> displayName;  // version 10 and later
    uint64_t word68 = 0;                      // version 11 and later
    uint64_t gamepadValue = 0;                // version 12 and later
    int32_t word78 = 0;                       // version 13 and later
    int32_t debugPort = 6502;                 // version 14 and later
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f;  // version 14 and later, at 0xAC + 4 x room count
};

// Body offset of the room order for a format version.
uint32_t RoomOrderOffset(int version);

struct OptionConstant {
    std::string name;
    std::string value;
};

// Option flag bits that are on when a game does not say otherwise.
inline constexpr uint32_t kDefaultOptionFlags =
    0x10u | 0x200u | 0x400u | 0x800u | 0x1000u | 0x2000u | 0x4000u | 0x10000u | 0x40000u | 0x20000000u;

// The options chunk, new layout (negative first word, layout number) or the old one of
// booleans by word. The old layout has no words for bits 24-29; they are not written.
struct GameOptions {
    bool newLayout = true;
    int32_t marker = -1;
    int32_t layoutNumber = 2;
    uint32_t flags = kDefaultOptionFlags;
    int32_t valueA = 100;
    uint32_t windowColour = 0;
    int32_t valueB = 0;
    int32_t valueC = 0;
    std::optional<std::string> optionText;
    uint32_t optionSwitch = 0;
    std::vector<OptionConstant> constants;
};

struct Language {
    std::string name;
    std::string region;
    std::vector<std::string> values;  // one per key
};

struct LanguageTable {
    uint32_t word0 = 1;  // not read by the engine
    std::vector<std::string> keys;
    std::vector<Language> languages;
};

struct AssetTagList {
    uint32_t key;  // AssetKey(kind, index)
    std::vector<std::string> tags;
};

struct TagTable {
    uint32_t version = 1;
    std::vector<std::string> tags;
    std::vector<AssetTagList> assets;
};

inline uint32_t AssetKey(int kind, int index)
{
    return (static_cast<uint32_t>(kind) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

// ---- game world chunks (OBJT, ROOM, TMLN) ----

// One event of an object: its code runs when the event happens (-1: an action without code).
// Sprites and backgrounds (SPRT, BGND). A page entry is listed in the writer's TPAG chunk, as
// every page entry of a real game file is, unless `at` names one laid out elsewhere.
struct PageEntryDef {
    int16_t sourceX = 0, sourceY = 0, sourceWidth = 16, sourceHeight = 16;
    int16_t targetX = 0, targetY = 0, targetWidth = 16, targetHeight = 16;
    int16_t fullWidth = 16, fullHeight = 16;
    int16_t texture = 0;
    Label at;
};
struct NineSliceDef {
    int32_t left = 0, top = 0, right = 0, bottom = 0, enabled = 1;
    int32_t tileModes[5] = {0, 0, 0, 0, 0};
};
struct SpriteDef {
    std::optional<std::string> name = std::string("sprite");
    int32_t width = 16, height = 16;
    int32_t bboxLeft = 0, bboxRight = 15, bboxBottom = 15, bboxTop = 0;
    int32_t transparent = 1, smooth = 0, preload = 1, bboxMode = 0;
    int32_t collisionKind = 1;  // 1 precise masks, 2 rotated rectangle
    int32_t xOrigin = 0, yOrigin = 0;
    bool versioned = true;  // frame count word -1, then version and kind
    int32_t version = 1;
    int32_t kind = 0;
    float speed = 15.0f;  // with the next two: in layer mode only
    int32_t speedType = 0;
    std::optional<std::pair<int32_t, int32_t>> sequenceOrigin;  // version 2 and later
    // The embedded sequence written in full (version 2 and later, layer mode); without it a
    // sequenceOrigin writes an empty sequence with that origin.
    std::optional<SequenceDef> sequence;
    std::optional<NineSliceDef> nineSlice;                       // version 3 and later
    // Old layout in layer mode: a stored count of 0 followed by the real count.
    bool zeroCountFirst = false;
    std::vector<std::optional<PageEntryDef>> frames;  // nullopt: offset 0 (an empty frame)
    // Masks as width x height bytes (non-zero = solid), packed by the writer.
    std::vector<std::vector<uint8_t>> masks;
    Bytes payload;  // kinds 1 and 2: written as is after the head
};
struct BackgroundDef {
    std::optional<std::string> name = std::string("background");
    int32_t transparent = 0, smooth = 0, preload = 1;
    std::optional<PageEntryDef> page;
    int32_t tileSetMarker = 0;  // 2 or more: the tile-set block follows (read in layer mode)
    int32_t tileWidth = 16, tileHeight = 16, borderX = 0, borderY = 0, columns = 1, framesPerTile = 1, tileCount = 0;
    int64_t frameTime = 0;
    std::vector<uint32_t> tileIds;
};

struct PathDef {
    std::string name = "path";
    int32_t kind = 0, closed = 1, precision = 4;  // stored as given
    struct Point {
        float x, y, speed;
    };
    std::vector<Point> points;
};

// Fonts (FONT). The entry layout follows the header's format version: 17 and later the new
// one (float size, ascender fields), else the old one (whole size).
struct FontGlyphDef {
    uint16_t ch = 'A';
    int16_t x = 0, y = 0, w = 8, h = 12, advance = 8, offset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerning;  // {preceding character, amount}
};
struct FontDef {
    std::optional<std::string> name = std::string("font");
    std::string face = "Sans";
    float size = 12;  // the old layout stores it truncated
    int32_t bold = 0, italic = 0;
    uint16_t first = 32;
    uint8_t charset = 0, antialiasStored = 0;  // the stored byte is the level + 1 (0: none)
    uint32_t last = 127;
    std::optional<PageEntryDef> page;
    float xScale = 1, yScale = 1;
    int32_t ascenderOffset = 0, ascender = 0;  // new layout only
    std::vector<std::optional<FontGlyphDef>> glyphs;  // nullopt: offset 0
};

struct ObjectEvent {
    int type = 0;
    int subtype = 0;
    int codeIndex = -1;
};

// An OBJT entry. The physics block is written for format 6 and later (friction, awake and
// kinematic from 9 on).
struct ObjectDef {
    std::optional<std::string> name;  // nullopt: offset 0
    uint32_t spriteWord = 0xFFFFFFFFu;  // the stored word, marker bit included
    bool visible = true;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1;
    int32_t mask = -1;
    bool physicsEnabled = false;
    bool sensor = false;
    int32_t shape = 0;
    float density = 0.5f, restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f;
    std::vector<std::pair<float, float>> points;
    float friction = 0.2f;
    bool awake = true;
    bool kinematic = false;
    std::vector<ObjectEvent> events;
};

struct RoomBackgroundDef {
    int32_t visible = 0, foreground = 0, index = -1, x = 0, y = 0, htiled = 1, vtiled = 1, hspeed = 0, vspeed = 0,
            stretch = 0;
};
struct RoomViewDef {
    int32_t visible = 0, xview = 0, yview = 0, wview = 640, hview = 480, xport = 0, yport = 0, wport = 640,
            hport = 480, hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
};
struct RoomInstanceDef {
    int32_t x = 0, y = 0, object = 0, id = 0;
    int32_t creationCode = -1;
    float xscale = 1, yscale = 1, imageSpeed = 1;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0;
    int32_t preCreateCode = -1;
};
struct RoomTileDef {
    int32_t x = 0, y = 0, background = 0, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
};
// The layer list of a ROOM entry (entry version 2 and later, format 6 and later).
struct RoomLayerParamDef {
    int32_t kind = 0;  // 0 real, 1 colour, 2 texture
    std::string name;
    std::optional<std::string> value;  // nullopt: offset 0
};
struct RoomLayerAssetDef {  // a sprite or sequence record of an assets layer
    std::optional<std::string> name;
    int32_t index = -1, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
    float speed = 1;
    int32_t speedType = 0;
    float frame = 0, angle = 0;
};
struct RoomLayerDef {
    std::optional<std::string> name;
    int32_t id = 0, type = 2, depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    int32_t visible = 1, effectEnabled = 1;
    std::optional<std::string> effectType;
    std::vector<RoomLayerParamDef> params;
    // Type 1: visible, foreground, sprite, htiled, vtiled, stretch, colour; frame, speed; speed type.
    int32_t bgVisible = 1, bgForeground = 0, bgSprite = -1, bgHTiled = 0, bgVTiled = 0, bgStretch = 0;
    uint32_t bgColour = 0xFFFFFFFFu;
    float bgFrame = 0, bgSpeed = 1;
    int32_t bgSpeedType = 0;
    std::vector<int32_t> instances;  // type 2
    // Type 3: each list is written only when present (else offset 0).
    std::optional<std::vector<RoomTileDef>> tiles;
    std::optional<std::vector<RoomLayerAssetDef>> sprites, sequences;
    // Type 4.
    int32_t tileSet = -1, mapWidth = 0, mapHeight = 0;
    std::vector<uint32_t> cells;
};

// A ROOM entry. The physics fields are written for format 6 and later; the layer and
// sequence words (both empty lists) whenever the entry version asks for them.
struct RoomDef {
    std::string name = "room";
    std::string caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    int32_t colour = 0xC0C0C0;
    bool showColour = true;
    int32_t creationCode = -1;
    uint32_t flags = 0;  // bit 0 views, 1 clear window, 2 no display clear; bits 16-31 entry version
    std::vector<RoomBackgroundDef> backgrounds = std::vector<RoomBackgroundDef>(8);
    std::vector<RoomViewDef> views = std::vector<RoomViewDef>(8);
    std::vector<RoomInstanceDef> instances;
    std::vector<RoomTileDef> tiles;
    bool physics = false;
    float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    std::vector<RoomLayerDef> layers;  // written for entry version 2 and later
    std::vector<int32_t> sequences;    // the sequence list, entry version 3 and later
};

// A SOND entry: kind 100 streamed, 101 plain WAVE, 102 compressed, 103 decoded at load.
struct SoundDef {
    std::string name;
    uint32_t kind = 101;
    std::string fileName;
    float gain = 1.0f;
    uint32_t group = 0;
    uint32_t audoIndex = 0;
};

struct TimeLineMomentDef {
    int32_t step = 0;
    int codeIndex = -1;
};
struct TimeLineDef {
    std::string name = "timeline";
    std::vector<TimeLineMomentDef> moments;
};

struct CodeOptions {
    uint16_t argWord = 0;                  // argument count in bits 0-12, flags in 13-15
    std::optional<uint16_t> localCount;    // default: the number of local names
    std::vector<std::string> locals;       // local names; the code's own "local." variables follow
    bool oldFormatBytes = false;           // below version 15: bytes already use old opcodes
};

class GameDataWriter {
public:
    GameDataWriter();

    GameHeader& header() { return header_; }
    GameOptions& options() { return options_; }
    int version() const { return header_.version; }

    // The string pool of the STRG chunk; listings assemble their strings into it.
    StringPool& strings() { return iff_.strings(); }
    // Any chunk built by hand (sprites, rooms, ...). A hand-built chunk with the tag of a
    // chunk the writer makes replaces the writer's one.
    ChunkBuilder& Chunk(const std::string& tag) { return iff_.Chunk(tag); }
    ChunkBuilder& AddChunk(const std::string& tag) { return iff_.AddChunk(tag); }
    Label NewLabel() { return iff_.NewLabel(); }
    IffBuilder& iff() { return iff_; }

    // Code entries; the result is the code index.
    int AddCode(const std::string& name, const AssembledCode& code, const CodeOptions& options = {});
    int AddCode(const std::string& name, const std::string& listing, const CodeOptions& options = {});
    // Version 15 and later: an entry that starts at `label` (or `offset`) inside the bytecode
    // block of entry `parent`.
    int AddSharedCode(const std::string& name, int parent, const std::string& label, const CodeOptions& options = {});
    int AddSharedCode(const std::string& name, int parent, uint32_t offset, const CodeOptions& options = {});
    const AssembledCode& code(int index) const { return codes_.at(index).code; }
    int codeCount() const { return static_cast<int>(codes_.size()); }

    // VARI entries without (or before) any site; `kind` and `storedId` are written as given.
    void DeclareVariable(const std::string& name, int32_t kind, int32_t storedId);
    // FUNC entries without any call site.
    void DeclareFunction(const std::string& name);
    // The three counts at the head of a version-15 VARI chunk (default: from the entries).
    std::optional<uint32_t> variGlobalCount, variInstanceCount, variMaxLocals;

    // SCPT entries; the result is the script index.
    int AddScript(const std::string& name, int codeIndex, bool flag = false);
    int AddEmptyScriptSlot();
    int AddScriptSource(const std::string& name, const std::string& source);  // no CODE chunk

    // Game world chunks; each result is the slot index. An empty slot has offset 0.
    int AddSprite(const SpriteDef& sprite);
    int AddEmptySpriteSlot();
    int AddBackground(const BackgroundDef& background);
    int AddEmptyBackgroundSlot();
    int AddFont(const FontDef& font);
    int AddEmptyFontSlot();
    int AddObject(const ObjectDef& object);
    int AddEmptyObjectSlot();
    int AddRoom(const RoomDef& room);
    // A room holding one instance (id 100001) of `object`, made the whole room order; the header's
    // last instance id is raised to it.
    int AddStartRoom(int object);
    int AddEmptyRoomSlot();
    int AddTimeLine(const TimeLineDef& line);
    int AddEmptyTimeLineSlot();
    int AddPath(const PathDef& path);
    // Animation curves (ACRV) and sequences (SEQN); nullopt writes an offset of 0.
    int AddCurve(const std::optional<CurveDef>& curve);
    int AddSequence(const std::optional<SequenceDef>& sequence);
    int AddEmptyPathSlot();
    // Sound chunks: SOND entries, AUDO entries (each a byte count and the bytes; an empty
    // optional is an entry of offset 0) and AGRP group names. Each result is the index.
    int AddSound(const SoundDef& sound);
    int AddEmptySoundSlot();
    int AddAudioData(const std::optional<Bytes>& data);
    int AddAudioGroup(const std::string& name);

    void AddGlobalInit(int codeIndex) { globalInit_.push_back(codeIndex); }
    void AddGameEnd(int codeIndex) { gameEnd_.push_back(codeIndex); }
    void SetLanguages(const LanguageTable& table) { languages_ = table; }
    void SetTags(const TagTable& table) { tags_ = table; }
    // Texture page entries, all written in the TPAG chunk: those added here first, in order,
    // then those sprites, backgrounds and fonts name, in chunk order. The result labels the
    // entry (usable as a PageEntryDef's `at`). A hand-built TPAG chunk and entries here or
    // named inline do not mix: Build() throws std::logic_error.
    Label AddPageEntry(const PageEntryDef& entry);

    // Forces a chunk the writer makes into the file or out of it. By default GEN8, OPTN and
    // STRG are always written; CODE, VARI and FUNC when there is code or a declaration;
    // SCPT, GLOB, PWEN, LANG and TAGS when they have content.
    void Include(const std::string& tag, bool include);
    // Chunk order; tags not named follow in the writer's usual order.
    void SetChunkOrder(const std::vector<std::string>& tags) { order_ = tags; }

    // Lays out and resolves the file. Throws std::invalid_argument for what the chosen
    // format version cannot express (and names it).
    Bytes Build();

    // After Build().
    uint32_t ChunkOffset(const std::string& tag, int occurrence = 0) const { return iff_.ChunkOffset(tag, occurrence); }
    uint32_t ChunkBodyOffset(const std::string& tag) const { return iff_.ChunkOffset(tag) + 8; }
    uint32_t LabelOffset(Label label) const { return iff_.LabelOffset(label); }
    uint32_t CodeEntryOffset(int index) const { return iff_.LabelOffset(codes_.at(index).entry); }
    // File offset of the first byte of the bytecode block the entry runs in.
    uint32_t BytecodeOffset(int index) const;
    uint32_t StringOffset(const std::string& text) const;  // of the characters

private:
    struct CodeEntry {
        std::string name;
        AssembledCode code;
        int parent = -1;
        uint32_t entryOffset = 0;
        CodeOptions options;
        Label entry;
        Label block;
        size_t blockPos = 0;  // in the CODE chunk body
        std::vector<std::string> localNames;
    };
    struct VarEntry {
        std::string name;
        int32_t kind;
        int32_t storedId;
        bool declared;
        std::vector<size_t> sites;  // positions of instruction words in the CODE chunk
    };
    struct FuncEntry {
        std::string name;
        std::vector<size_t> sites;
    };

    bool Wants(const std::string& tag, bool byDefault) const;
    void WriteHeader(ChunkBuilder& c);
    void WriteOptions(ChunkBuilder& c);
    void WriteCode(ChunkBuilder& c, std::vector<VarEntry>& vars, std::vector<FuncEntry>& funcs);
    void WriteVariables(ChunkBuilder& c, ChunkBuilder& code, std::vector<VarEntry>& vars);
    void WriteFunctions(ChunkBuilder& c, ChunkBuilder& code, std::vector<FuncEntry>& funcs);
    void WriteScripts(ChunkBuilder& c);
    void WriteIndexList(ChunkBuilder& c, const std::vector<int>& list);
    void WriteLanguages(ChunkBuilder& c);
    void WriteTags(ChunkBuilder& c);
    void WriteStrings(ChunkBuilder& c);
    void WriteSprites(ChunkBuilder& c);
    void WriteBackgrounds(ChunkBuilder& c);
    void WriteFonts(ChunkBuilder& c);
    void WritePageEntries(ChunkBuilder& c);
    // The reference to a page entry (0 without one); an entry without `at` is listed.
    void PageRef(ChunkBuilder& c, const std::optional<PageEntryDef>& page);
    void WriteObjects(ChunkBuilder& c);
    void WriteRooms(ChunkBuilder& c);
    void WriteRoomLayers(ChunkBuilder& c, const std::vector<RoomLayerDef>& layers);
    void WriteTimeLines(ChunkBuilder& c);
    void WritePaths(ChunkBuilder& c);
    void WriteSounds(ChunkBuilder& c);
    void WriteAudioData(ChunkBuilder& c);
    void WriteAudioGroups(ChunkBuilder& c);
    // An event record {1, offset of an action record whose word at +32 is the code index}.
    void WriteEventRecord(ChunkBuilder& c, int codeIndex, std::vector<std::pair<Label, int>>* actions);

    IffBuilder iff_;
    GameHeader header_;
    GameOptions options_;
    std::vector<CodeEntry> codes_;
    std::vector<VarEntry> declaredVars_;
    std::vector<std::string> declaredFuncs_;
    struct ScriptEntry {
        bool empty;
        std::string name;
        int codeIndex;
        bool flag;
        std::optional<std::string> source;
    };
    std::vector<ScriptEntry> scripts_;
    std::vector<int> globalInit_;
    std::vector<int> gameEnd_;
    std::vector<std::optional<SpriteDef>> sprites_;
    std::vector<std::optional<BackgroundDef>> backgrounds_;
    std::vector<std::optional<FontDef>> fonts_;
    std::vector<std::pair<Label, PageEntryDef>> pageEntries_;
    std::vector<std::optional<ObjectDef>> objects_;
    std::vector<std::optional<RoomDef>> rooms_;
    std::vector<std::optional<CurveDef>> curves_;
    std::vector<std::optional<SequenceDef>> sequences_;
    std::vector<std::optional<TimeLineDef>> timeLines_;
    std::vector<std::optional<PathDef>> paths_;
    std::vector<std::optional<SoundDef>> sounds_;
    std::vector<std::optional<Bytes>> audio_;
    std::vector<std::string> audioGroups_;
    std::optional<LanguageTable> languages_;
    std::optional<TagTable> tags_;
    std::vector<std::pair<std::string, bool>> include_;
    std::vector<std::string> order_;
    bool built_ = false;
};

} // namespace pwtest
