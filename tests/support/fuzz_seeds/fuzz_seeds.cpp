#include "support/fuzz_seeds/fuzz_seeds.h"

#include <stdlib.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "app/saved_game_fuzz_game.h"
#include "assets/image_fixtures.h"
#include "audio/video_clips.h"
#include "core/chunk_reader.h"
#include "debug/debug_packets.h"
#include "gfx/skeleton_fuzz_input.h"
#include "layers/camera.h"
#include "layers/layers.h"
#include "layers/room_layers.h"
#include "support/asset_seed_games.h"
#include "support/bytecode_assembler.h"
#include "support/dxbc_writer.h"
#include "support/effect_chunk_writer.h"
#include "support/extension_chunk_writer.h"
#include "support/game_data_writer.h"
#include "support/sequence_game_parts.h"
#include "support/shader_chunk_writer.h"
#include "support/skeleton_payload_writer.h"
#include "support/vector_data_writer.h"
#include "world/room.h"

namespace pwtest {
namespace {

SeedBytes Text(const std::string& s) { return SeedBytes(s.begin(), s.end()); }

void PutU32(SeedBytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Programs of buffer operations (tests/io/buffer_fuzz_driver.h): each kind in turn, then a
// zlib stream the raw-input inflate takes.
std::vector<SeedBytes> BufferSeeds() {
    std::vector<SeedBytes> out;
    std::mt19937 rng(20261213);
    for (int kind = 0; kind < 5; ++kind) {
        SeedBytes p(400);
        for (uint8_t& byte : p) byte = static_cast<uint8_t>(rng());
        p[0] = static_cast<uint8_t>(kind);
        out.push_back(std::move(p));
    }
    SeedBytes plain(2000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * i);
    uLongf packedSize = compressBound(plain.size());
    SeedBytes packed(packedSize);
    if (compress(packed.data(), &packedSize, plain.data(), plain.size()) == Z_OK) {
        packed.resize(packedSize);
        out.push_back(std::move(packed));
    }
    return out;
}

std::vector<SeedBytes> CameraSeeds() {
    std::vector<SeedBytes> out;
    for (int count : {2, 5}) {
        g_CameraManager.Clear();
        g_CameraManager.cameras.assign(4, nullptr);
        for (int i = 0; i < count; ++i) {
            CCamera* c = g_CameraManager.CreateCamera();
            c->x = static_cast<float>(10 * i);
            c->y = static_cast<float>(3 * i);
        }
        SeedBytes written;
        g_CameraManager.WriteToBuffer(&written);
        out.push_back(std::move(written));
    }
    g_CameraManager.Clear();
    return out;
}

std::vector<SeedBytes> DsTextSeeds() {
    return {
        Text("2E01000001000000" "02000000" "02000000" "01000000" "00000000000000000000F03F" "00000000"),
        Text("3:6B,76,0:3FF0,4000"),
        Text("{\"a\":[1,2,{\"b\":null}],\"c\":\"@i64@4000000000000001$i64$\",\"d\":true}"),
        Text("[1,2,\"three\"]"),
        Text("{\"deep\":{\"list\":[-1.5e3,true,false,null,\"\\u00e9\\n\"]}}"),
    };
}

std::vector<SeedBytes> HighScoreSeeds() {
    auto file = [](const std::vector<std::string>& names) {
        SeedBytes b = {'H', 'I', 'S', 'C'};
        PutU32(b, 0);
        int32_t value = 1000;
        for (const std::string& name : names) {
            PutU32(b, static_cast<uint32_t>(name.size()));
            b.insert(b.end(), name.begin(), name.end());
            while (b.size() % 4) b.push_back(0xF0);
            PutU32(b, static_cast<uint32_t>(value));
            value -= 7;
        }
        const auto size = static_cast<uint32_t>(b.size());
        std::memcpy(b.data() + 4, &size, 4);
        return b;
    };
    return {file({"ann", "bo", "", "cyd", "dee", "e", "fin", "gus", "hal", "ivy"}), file({"one", "two", "three"}),
            file({})};
}

std::vector<SeedBytes> ImageSeeds() {
    std::vector<uint8_t> rgb, rgba, grey;
    for (int i = 0; i < 24 * 16; ++i) {
        rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
        rgba.insert(rgba.end(), {uint8_t(i), uint8_t(i * 5), 9, uint8_t(i % 7 ? 255 : 0)});
        grey.push_back(static_cast<uint8_t>(i * 11));
    }
    std::vector<uint32_t> pixels;
    for (int i = 0; i < 20 * 9; ++i) pixels.push_back(i % 7 == 0 ? Rgba(i, i * 5, 3, 200) : Rgba(i / 4, 9, 9, 255));
    const Bytes fioq = EncodeFioq(20, 9, pixels);
    Bytes packed = {'2', 'z', 'o', 'q', 20, 0, 9, 0};
    const Bytes z = Bzip2(fioq);
    packed.insert(packed.end(), z.begin(), z.end());
    GifImage gif;
    gif.screenWidth = 12;
    gif.screenHeight = 10;
    gif.left = 2;
    gif.width = 8;
    gif.height = 8;
    gif.interlace = true;
    gif.globalMap = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    gif.gceBytes = 4;
    gif.transparentIndex = 2;
    for (int i = 0; i < 64; ++i) gif.raster.push_back(static_cast<uint8_t>(i % 4));
    return {MakePng(24, 16, 2, rgb),  MakePng(24, 16, 6, rgba),        MakePng(24, 16, 0, grey),
            MakeJpeg(24, 16, rgb, {}), MakeJpeg(24, 16, rgb, {3, true, true}), MakeGif(gif),
            fioq,                      packed};
}

// The image seeds behind a frame count and flags: strips of 1, 3 and 0 frames, with and without
// background removal, smoothing and precise masks.
std::vector<SeedBytes> SpriteImageSeeds() {
    const uint8_t heads[][2] = {{1, 0}, {3, 7}, {0, 5}, {24, 0x13}, {0xFE, 0x26}, {2, 0x31}};
    std::vector<SeedBytes> seeds;
    size_t k = 0;
    for (const SeedBytes& image : ImageSeeds()) {
        SeedBytes s(heads[k % 6], heads[k % 6] + 2);
        s.insert(s.end(), image.begin(), image.end());
        seeds.push_back(std::move(s));
        ++k;
    }
    return seeds;
}

std::vector<SeedBytes> IniSeeds() {
    return {Text("; settings\n[audio]\nvolume=\"3.000000\"\nmuted = 0\n\n[player]\nname='Ann \"the\" first'\n"
                 "# comment\nscore=12 ; trailing\n[audio]\nvolume=4\n[empty]\n"),
            Text("[a]\nk=v\r\n[b]\r\nx = \"quoted ; not a comment\"\n")};
}

std::vector<SeedBytes> CsvSeeds() {
    return {Text("name,score,note\r\nAnn,12,\"quoted, with comma\"\nBob,,\"two\nlines\"\n\"\"\"x\"\"\",3,4,5\n"),
            Text("1,2,3\n4,5,6\n")};
}

// Layer inputs (tests/layers/layer_fuzz_input.h): the first byte picks the reader, the next
// four the list's offset in the image that follows.
SeedBytes LayerInput(uint8_t mode, uint32_t list, const SeedBytes& bytes) {
    SeedBytes in{mode, 0, 0, 0, 0};
    std::memcpy(in.data() + 1, &list, 4);
    in.insert(in.end(), bytes.begin(), bytes.end());
    return in;
}

pwtest::RoomLayerDef LayerDef(int id, int type, int depth, const char* name) {
    pwtest::RoomLayerDef l;
    l.id = id;
    l.type = type;
    l.depth = depth;
    l.name = name;
    return l;
}

std::vector<SeedBytes> LayerSeeds() {
    std::vector<SeedBytes> out;
    // A room layer list with every layer type and payload.
    auto back = LayerDef(1, 1, 300, "Back");
    auto insts = LayerDef(2, 2, 200, "Inst");
    insts.instances = {100001, 100002};
    auto assets = LayerDef(3, 3, 100, "Assets");
    assets.tiles = std::vector<pwtest::RoomTileDef>(2);
    assets.sprites = std::vector<pwtest::RoomLayerAssetDef>(1);
    auto map = LayerDef(4, 4, 50, "Map");
    map.tileSet = 0;
    map.mapWidth = 3;
    map.mapHeight = 2;
    map.cells = {1, 2, 3, 4, 5, 6};
    auto fx = LayerDef(5, 1, 10, "Fx");
    fx.effectType = "_e";
    fx.params = {{0, "g_A", "1"}, {1, "g_C", "#FF00FF00"}, {0, "g_A", "2"}};
    pwtest::GameDataWriter w;
    pwtest::RoomDef r;
    r.flags = 2u << 16;  // entry version 2: the room has a layer list
    r.layers = {back, insts, assets, map, fx};
    w.AddRoom(r);
    Bytes file = w.Build();
    ImageReader image(file.data(), file.size());
    std::vector<ChunkRef> chunks;
    std::string error;
    uint32_t entry = 0, list = 0;
    if (Chunk_Walk(image, &chunks, &error)) {
        for (const ChunkRef& c : chunks)
            if (c.tag == Chunk_Tag("ROOM")) image.U32(c.body + 4ull, &entry);
        if (entry && image.U32(entry + 88ull, &list)) out.push_back(LayerInput(0, list, file));
    }
    // Saved layer blocks: a layer with a background, a tilemap, a sprite and a tile, then an
    // empty one.
    Layer_InitPools();
    CRoom room;
    CLayer* l = Layer_Create(&room, 25, "Saved");
    auto* bg = Layer_Take<CLayerBackgroundElement>();
    bg->data = new CLayerBackgroundData;
    Layer_AddElement(&room, l, bg, true);
    auto* tm = Layer_Take<CLayerTilemapElement>();
    tm->tileSet = 2;
    Tilemap_Allocate(tm, 2, 3);
    Layer_AddElement(&room, l, tm, true);
    Layer_AddElement(&room, l, Layer_Take<CLayerSpriteElement>(), true);
    Layer_AddElement(&room, l, Layer_Take<CLayerTileElement>(), true);
    SeedBytes blocks;
    Layer_WriteToBuffer(l, &blocks);
    Layer_WriteToBuffer(Layer_Create(&room, 5, nullptr), &blocks);
    Layer_ClearRoom(&room);
    out.push_back(LayerInput(1, 0, blocks));
    return out;
}

std::vector<SeedBytes> SavedGameSeeds() {
    // Freed at exit: the seed tool is built with the leak checker in the fuzz build.
    SavedGameFuzz_Start(true);
    return {SavedGameFuzz_Save()};
}

std::vector<SeedBytes> TextLayoutSeeds() {
    auto seed = [](std::vector<uint8_t> head, const std::string& text) {
        head.insert(head.end(), text.begin(), text.end());
        return head;
    };
    return {seed({20, 70, 40, 3, 1, 1, 8, 4}, "aaa bbb ccc\r\nddd\n\rWWW eeeeeeeeeee f"),
            seed({0xFF, 100, 0, 1, 2, 2, 0, 0}, "line#one\\#two\n\n\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
            seed({20, 70, 40, 3, 1, 1, 8, 4}, "   \t\xE3\x80\x80 i i i\r\r\n")};
}

std::vector<SeedBytes> TextureSeeds() {
    auto raw = [](uint32_t w, uint32_t h, uint32_t kind) {
        const uint32_t bpp = kind == 1 ? 2 : 4;
        SeedBytes out = {'R', 'A', 'W', ' '};
        const uint32_t header[3] = {w, h, kind};
        const auto* headerBytes = reinterpret_cast<const uint8_t*>(header);
        out.insert(out.end(), headerBytes, headerBytes + sizeof header);
        out.resize(16 + static_cast<size_t>(w) * h * bpp);
        for (size_t i = 16; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
        return out;
    };
    return {raw(4, 4, 0), raw(3, 5, 1), raw(1, 1, 0), raw(16, 2, 0)};
}

// WAVE images: 8- and 16-bit, mono and stereo, a chunk between the format and the data, an
// odd chunk with its pad byte, a format chunk of 18 bytes.
std::vector<SeedBytes> WaveSeeds() {
    auto put16 = [](SeedBytes& b, uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto chunk = [](SeedBytes& b, const char* tag, const SeedBytes& body) {
        b.insert(b.end(), tag, tag + 4);
        PutU32(b, static_cast<uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        if (body.size() & 1) b.push_back(0);
    };
    auto wave = [&](uint32_t channels, uint32_t rate, uint32_t bits, size_t frames, bool list, bool odd, bool fmt18) {
        SeedBytes fmt;
        put16(fmt, 1);
        put16(fmt, channels);
        PutU32(fmt, rate);
        PutU32(fmt, rate * channels * bits / 8);
        put16(fmt, channels * bits / 8);
        put16(fmt, bits);
        if (fmt18) put16(fmt, 0);
        SeedBytes data(frames * channels * bits / 8);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
        SeedBytes out = Text("RIFF");
        PutU32(out, 0);
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        if (odd) chunk(out, "junk", SeedBytes(3, 9));
        chunk(out, "fmt ", fmt);
        if (list) chunk(out, "LIST", Text("INFOISFT"));
        chunk(out, "data", data);
        const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
        std::memcpy(&out[4], &riff, 4);
        return out;
    };
    return {wave(1, 22050, 16, 40, false, false, false), wave(2, 44100, 16, 24, true, false, false),
            wave(1, 8000, 8, 33, false, true, true), wave(2, 11025, 8, 17, false, false, false)};
}

// An archive with a stored file in a folder, a packed file and an empty folder.
std::vector<SeedBytes> ZipSeeds() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory) return {};
    zip_t* z = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!z) {
        zip_source_free(memory);
        return {};
    }
    zip_source_keep(memory);
    static const char kPlain[] = "plain text stored as it is", kPacked[] = "packed packed packed packed packed";
    const zip_int64_t a = zip_file_add(z, "dir/plain.txt", zip_source_buffer(z, kPlain, sizeof kPlain - 1, 0), 0);
    if (a >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(a), ZIP_CM_STORE, 0);
    zip_file_add(z, "packed.txt", zip_source_buffer(z, kPacked, sizeof kPacked - 1, 0), 0);
    zip_dir_add(z, "empty", 0);
    zip_close(z);
    SeedBytes out;
    if (zip_source_open(memory) == 0) {
        zip_source_seek(memory, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(memory);
        zip_source_seek(memory, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<size_t>(size));
            if (zip_source_read(memory, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
        }
        zip_source_close(memory);
    }
    zip_source_free(memory);
    if (out.empty()) return {};
    return {out};
}

// Locale names and URLs (tests/platform/os_services_fuzz_input.h reads each both ways).
std::vector<SeedBytes> OsServicesSeeds() {
    return {Text("en_GB.UTF-8"), Text("sr_RS@latin"), Text("es_419"), Text("C.UTF-8"),
            Text("https://example.com/a//b\\c?q=1#f"), Text("file:///tmp/x y"), Text("mailto:a@b.c"), Text("-n")};
}

// Connection streams: the first byte picks framed (odd) or raw and the read sizes; then
// frames, a debugger frame, a split header and plain text.
std::vector<SeedBytes> NetFrameSeeds() {
    auto words = [](std::initializer_list<uint32_t> list) {
        SeedBytes out;
        for (uint32_t w : list)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
        return out;
    };
    auto join = [](std::initializer_list<SeedBytes> parts) {
        SeedBytes out;
        for (const SeedBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const SeedBytes frame = join({words({0xDEADC0DEu, 12, 5}), Text("hello")});
    const SeedBytes debug = words({0xBE11C0DEu, 44, 20, 1, 2});
    return {join({SeedBytes{1}, frame, frame}), join({SeedBytes{7}, debug, frame}), join({SeedBytes{3}, Text("plain text")}),
            join({SeedBytes{2}, SeedBytes(frame.begin(), frame.begin() + 5)}),
            join({SeedBytes{5}, words({0xDEADC0DEu, 12, 0xFFFFFFFFu})}), join({SeedBytes{9}, words({0xBE11C0DEu, 44, 3})})};
}

// A debugger code block as the debugger sends one: its name, the bytecode, one reference group
// per variable the listing names (scope 0), one per call it makes (the operand's offset in the
// watch form, the call word's in the condition form), and the block's strings.
// `values` names functions whose index the block pushes as a constant: each a label standing
// before a four-byte int push (.word 0xC0020000, then its operand), which the reference patches.
SeedBytes DebugCodeBlock(const std::string& listing, const std::vector<std::string>& strings = {}, bool watchForm = true,
                         const std::vector<std::pair<std::string, std::string>>& values = {}) {
    auto block = [](SeedBytes& out, const SeedBytes& bytes) {
        PutU32(out, static_cast<uint32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    auto text = [&](SeedBytes& out, const std::string& t) {
        SeedBytes b = Text(t);
        b.push_back(0);
        block(out, b);
    };
    const AssembledCode code = Assemble(listing, nullptr);
    SeedBytes out;
    text(out, "watch");
    block(out, code.bytes);
    PutU32(out, static_cast<uint32_t>(code.variables.size()));
    for (const auto& v : code.variables) {
        text(out, v.name);
        PutU32(out, 1);
        PutU32(out, 0);
        PutU32(out, static_cast<uint32_t>(v.offset));
    }
    PutU32(out, static_cast<uint32_t>(code.functions.size() + values.size()));
    for (const auto& f : code.functions) {
        text(out, f.name);
        PutU32(out, 1);
        PutU32(out, static_cast<uint32_t>(f.offset + (watchForm ? 4 : 0)));
    }
    for (const auto& [name, label] : values) {
        text(out, name);
        PutU32(out, 1);
        PutU32(out, static_cast<uint32_t>(code.LabelOffset(label) + (watchForm ? 4 : 0)));
    }
    PutU32(out, static_cast<uint32_t>(strings.size()));
    for (const std::string& t : strings) text(out, t);
    PutU32(out, 0);
    return out;
}

// A try armed by the hook with `count` arguments (the catch offset, no finally, then -64 for
// each further one), then a throw the catch returns.
std::string TryHookListing(int count) {
    auto listing = [&](uint32_t caught) {
        std::string l;
        for (int k = count - 1; k >= 0; --k)
            l += "push.i " + (k == 0 ? std::to_string(caught) : k == 1 ? std::string("-1") : std::string("-64")) + "\nconv.i.v\n";
        return l + "call.i @@try_hook@@ " + std::to_string(count) + "\npopz.v\npush.d 7\nconv.d.v\ncall.i @@throw@@ 1\n"
                   "popz.v\npush.d 2\nconv.d.v\nret.v\ncaught:\nret.v\n";
    };
    return listing(Assemble(listing(0), nullptr).LabelOffset("caught"));
}

// A try hook called as a function value (a constant index, or the answer of a call the block
// cannot see through) with a catch offset, then a throw; or, with "abs", a value the block
// shows is no intrinsic.
std::string CallValueListing(bool answered) {
    auto listing = [&](uint32_t caught) {
        return "push.i -1\nconv.i.v\npush.i " + std::to_string(caught) + "\nconv.i.v\npush.i -1\nconv.i.v\n" +
               (answered ? std::string("value:\n.word 0xC0020000\n.word 0\nconv.i.v\ncall.i abs 1\n")
                         : std::string("value:\n.word 0xC0020000\n.word 0\nconv.i.v\n")) +
               "callv.v 2\npopz.v\npush.d 7\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\n"
               "caught:\nret.v\npush.d 3\n";
    };
    return listing(Assemble(listing(0), nullptr).LabelOffset("caught"));
}

// A call of `name` with `count` arguments over two longs that read as a text value.
std::string CallOverLongs(const std::string& name, int count) {
    std::string l = "push.l 4294967296\npush.l 64\n";
    for (int i = 0; i < count; ++i) l += "push.d 1\nconv.d.v\n";
    return l + "call.i " + name + " " + std::to_string(count) + "\npopz.v\npopz.l\npopz.l\npush.d 3\nconv.d.v\nret.v\n";
}

// Code blocks: the first byte picks the watch form (odd) or the condition form; a local read,
// a constant condition, a block with a string, a branch inside the block; try hooks of one to
// four arguments; the try hook, throw and a plain built-in called as function values, constant
// or answered; and built-ins called below and above their declared counts ("clamp" takes
// three, the target's "read_args" four).
std::vector<SeedBytes> DebugCodeBlockSeeds() {
    auto with = [](uint8_t form, const SeedBytes& body) {
        SeedBytes out{form};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    std::vector<SeedBytes> seeds = {
        with(1, DebugCodeBlock("push.d 2\npush.d 3\nadd.d.d\nconv.d.v\nret.v\n")),
            with(0, DebugCodeBlock("push.d 1\nconv.d.v\nret.v\n")),
            with(1, DebugCodeBlock("push.ds 0\nconv.s.v\nret.v\n", {"text"})),
            with(0, DebugCodeBlock("push.d 0.7\nconv.d.v\npush.d 0.5\nconv.d.v\nset.v.v gt\nbf no\npush.d 1\nconv.d.v\nret.v\n"
                                   "no:\npush.d 0\nconv.d.v\nret.v\n")),
            with(1, DebugCodeBlock("push.i -1\npushenv done\nbody:\npopenv body\ndone:\npush.d 4\nconv.d.v\nret.v\n"))};
    for (int count = 1; count <= 4; ++count) {
        seeds.push_back(with(1, DebugCodeBlock(TryHookListing(count))));
        seeds.push_back(with(0, DebugCodeBlock(TryHookListing(count), {}, false)));
    }
    for (bool answered : {false, true}) {
        for (const char* callee : {"@@try_hook@@", "@@throw@@", "abs"}) {
            seeds.push_back(with(1, DebugCodeBlock(CallValueListing(answered), {}, true, {{callee, "value"}})));
            seeds.push_back(with(0, DebugCodeBlock(CallValueListing(answered), {}, false, {{callee, "value"}})));
        }
    }
    for (const auto& [name, count] : std::vector<std::pair<std::string, int>>{
             {"clamp", 1}, {"clamp", 2}, {"clamp", 4}, {"read_args", 1}, {"read_args", 3}, {"read_args", 5}})
        seeds.push_back(with(1, DebugCodeBlock(CallOverLongs(name, count))));
    // Built-ins a watch reaches with numbers past an int or no number at all, and the buffers
    // a watch makes and leaves: the GUI's scale and offset, a tiled surface over a huge scale,
    // a decompression and a Base64 decoding that fail.
    const auto args = [](std::initializer_list<const char*> values) {
        std::string l;
        for (const char* v : values) l += std::string("push.d ") + v + "\nconv.d.v\n";
        return l;
    };
    const std::string end = "ret.v\n";
    for (const std::string& listing :
         {args({"nan", "nan", "nan", "nan"}) + "call.i display_set_gui_maximise 4\n" + end,
          args({"20", "10", "0", "0"}) + "call.i display_set_gui_maximise 4\n" + end,
          args({"-1e30", "1e30", "1e-30", "1e-30"}) + "call.i display_set_gui_maximise 4\n" + end,
          args({"1", "0", "1e30", "1e30", "nan", "3e9"}) + args({"8", "8"}) + "call.i surface_create 2\n" +
              "call.i draw_surface_tiled_ext 7\n" + end,
          args({"1", "1", "64"}) + "call.i buffer_create 3\ncall.i buffer_decompress 1\n" + end,
          std::string("push.ds 0\nconv.s.v\ncall.i buffer_base64_decode 1\n") + end})
        seeds.push_back(with(1, DebugCodeBlock(listing, {"@@@@"})));
    return seeds;
}

// Debugger requests against the fuzz target's fake game: the command number, then its
// arguments. Status, a batch of status and picked, instances, call stack, a watch, objects and
// arrays by a null reference, data-structure dumps and an edit, buffers, pixels, a breakpoint,
// a step, the game data, the side file and an unknown command; then the watches the target's
// runs once found running unverified: a with-block left that was never entered, a trap word in
// the block, a real read as a text, a loop with no end, a text left below the result.
std::vector<SeedBytes> DebugPacketSeeds() {
    auto request = [](uint32_t command, std::initializer_list<uint32_t> words, const SeedBytes& tail = {}) {
        SeedBytes out{static_cast<uint8_t>(command)};
        for (uint32_t w : words) PutU32(out, w);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    SeedBytes half;  // the f64 0.5 of a data-structure edit
    const double value = 0.5;
    half.resize(sizeof value);
    std::memcpy(half.data(), &value, sizeof value);
    return {request(DEBUG_CMD_STATUS, {7, 1}),
            request(DEBUG_CMD_BATCH, {2, DEBUG_CMD_STATUS, 8, 0, DEBUG_CMD_PICKED}),
            request(DEBUG_CMD_INSTANCES, {2, 100001, static_cast<uint32_t>(-5)}),
            request(DEBUG_CMD_CALL_STACK, {1}),
            request(DEBUG_CMD_WATCH, {1, 3}, DebugCodeBlock("push.d 41\nconv.d.v\nret.v\n")),
            request(DEBUG_CMD_OBJECTS, {1, 0, 0}),
            request(DEBUG_CMD_ARRAYS, {1, 0, 0, 0}),
            request(DEBUG_CMD_DATA_STRUCTURES, {2, 0, 0, 10, 5, 0, static_cast<uint32_t>(-3)}),
            request(DEBUG_CMD_DS_EDIT, {1, 0, 2, 0, 0}, half),
            request(DEBUG_CMD_BUFFERS, {1, 0, 10}),
            request(DEBUG_CMD_PIXELS, {1, 0, 1}),
            request(DEBUG_CMD_BREAKPOINTS, {1, 0, 0, 1}),
            request(DEBUG_CMD_STEP, {0}),
            request(DEBUG_CMD_GAME_DATA, {}),
            request(DEBUG_CMD_SIDE_FILE, {}),
            request(22, {1}),
            request(DEBUG_CMD_WATCH, {1, 4}, DebugCodeBlock("popenv exit\npush.d 1\nconv.d.v\nret.v\n")),
            request(DEBUG_CMD_WATCH, {1, 5}, DebugCodeBlock(".word 0xFF000000\n.word 0\n.word 0\npush.d 1\nconv.d.v\nret.v\n")),
            request(DEBUG_CMD_WATCH, {1, 6}, DebugCodeBlock("push.d 1\nconv.s.v\nret.v\n")),
            request(DEBUG_CMD_WATCH, {1, 7}, DebugCodeBlock("spin:\nb spin\n")),
            request(DEBUG_CMD_WATCH, {1, 8}, DebugCodeBlock("push.ds 0\npush.d 1\nconv.d.v\nret.v\n", {"left"}))};
}

// The protocol readers: a selector byte, then a WebSocket stream (text in two frames, a ping, a
// close), an upgrade request, a 101 answer, URLs, reliable-UDP packets and response headers; and
// live connections to an engine server or client fed hostile reads.
std::vector<SeedBytes> NetProtocolSeeds() {
    auto with = [](uint8_t which, const SeedBytes& body) {
        SeedBytes out{which};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const SeedBytes frames = {0x01, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2, 0x80, 0x81, 0, 0, 0, 0, '!',
                              0x89, 0x80, 0, 0, 0, 0, 0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8};
    const SeedBytes rudp = {0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'a', 'b'};
    const auto Join = [](SeedBytes a, const SeedBytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto Words = [](std::initializer_list<uint32_t> words) {
        SeedBytes out;
        for (uint32_t w : words)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
        return out;
    };
    // A client's binary frame with a zero mask, as the kind-6 server must get it.
    const auto masked = [](const SeedBytes& payload) {
        SeedBytes out = {0x82, static_cast<uint8_t>(0x80 | payload.size()), 0, 0, 0, 0};
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    const SeedBytes reply = Words({0xCAFEBABEu, 0xDEAFBEADu, 16, 0});
    const SeedBytes answer = Words({0xF00DBEEBu, 0xDEADF00Du, 12});
    const SeedBytes ping = {0x89, 0x80, 0, 0, 0, 0};
    const SeedBytes upgrade = Text("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    SeedBytes tiny, pings;
    for (int i = 0; i < 300; ++i) tiny = Join(tiny, Words({0xDEADC0DEu, 12, 0}));
    for (int i = 0; i < 2000; ++i) pings = Join(pings, ping);
    // 300 client messages of alternating types (text, binary) after the upgrade, each its
    // number, bare or in an engine frame: more than one update may post from one read.
    const auto manyMessages = [&](bool inFrames) {
        SeedBytes out;
        for (uint32_t i = 0; i < 300; ++i) {
            const SeedBytes number = Text(std::to_string(i));
            SeedBytes payload = inFrames ? Join(Words({0xDEADC0DEu, 12, static_cast<uint32_t>(number.size())}), number) : number;
            SeedBytes frame = masked(payload);
            frame[0] = i % 2 ? 0x82 : 0x81;
            out = Join(out, frame);
        }
        return out;
    };
    return {with(0x80, frames),
            with(1, Text("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")),
            with(2, Text("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")),
            with(3, Text("wss://example.com:8080/chat")), with(9, Text("host:99999/x")),
            with(4, rudp), with(10, SeedBytes{0, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 5, 0, 0, 0}),
            with(5, Text("HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\nB: x: y\r\nno colon\r\n")),
            // Live connections (first byte 0x40 and its flags, then the receive cut, then what the
            // peer writes): a kind-6 login failure followed by a ping and a message in one write;
            // a reset before the greeting; a flood of tiny frames after the reply, cut at every
            // byte; a 64 MiB frame announced before the reply; a frame announced larger than it
            // is; an engine client given the greeting, the answer and frames; 300 messages in one
            // write to a raw and to a framed kind-6 server, past the post bound of one update; a
            // kind-6 peer that pings and reads nothing, then is sent a large frame and destroyed;
            // the same destroy on an engine server's client after the reply, and on an engine client.
            with(0x42, Join({0}, Join(upgrade, Join(masked(Words({1, 2, 16, 0})), Join(ping, masked(reply)))))),
            with(0x50, SeedBytes{0}),
            with(0x40, Join({1}, Join(reply, tiny))),
            with(0x40, Join({0}, Words({0xDEADC0DEu, 12, (64u << 20) - 12}))),
            with(0x40, Join({3}, Join(reply, Join(Words({0xDEADC0DEu, 12, 5000}), Text("short"))))),
            with(0x42, Join({0}, Join(upgrade, masked(Words({0xDEADC0DEu, 12, 1u << 20}))))),
            with(0x44, Join({2}, Join(Text(std::string("PW:Studio-Connect") + '\0'), Join(answer, tiny)))),
            with(0x43, Join({0x80}, Join(upgrade, manyMessages(false)))),
            with(0x42, Join({0x80}, Join(upgrade, Join(masked(reply), manyMessages(true))))),
            with(0x43, Join({0}, Join(upgrade, pings))),
            with(0x63, Join({5}, Join(upgrade, pings))),
            with(0x60, Join({0}, Join(reply, tiny))),
            with(0x64, Join({0}, Join(Text(std::string("PW:Studio-Connect") + '\0'), answer)))};
}

// Shader bytecode: the tint pair of both models, and a pixel shader with a refused instruction.
std::vector<SeedBytes> DxbcSeeds() {
    std::vector<SeedBytes> out;
    for (int major : {4, 5}) {
        out.push_back(Dxbc_TintVertexShader(major));
        out.push_back(Dxbc_TintPixelShader(major));
    }
    DxbcCode c(false);
    c.DclOutput(0).DclTemps(1);
    c.Op(kDxUmul, {DxDst(kDxNull, 0), DxDst(kDxTemp, 0), DxImm(1, 1, 1, 1), DxImm(2, 2, 2, 2)}).Op(kDxRet, {});
    out.push_back(Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c));
    return out;
}

// Games with a SHDR chunk: the tint pair, an error-text entry, a zero entry and an extension block.
std::vector<SeedBytes> ShaderGameSeeds() {
    std::vector<SeedBytes> out;
    {
        GameDataWriter w;
        AddShaders(w, {TintShaderDef("shd_tint")});
        out.push_back(w.Build());
    }
    {
        GameDataWriter w;
        ShaderDef text;
        text.name = "shd_text";
        text.vertex = TextBytes("vertex stage: error");
        ShaderDef ext = TintShaderDef("shd_ext", 5);
        ext.type = 0x80000001u;
        ext.extensionVersion = 2;
        AddShaders(w, {text, std::nullopt, ext});
        out.push_back(w.Build());
    }
    return out;
}

// Games with an effect chunk: a filter with each parameter type, a script effect, an entry
// without text, and a text that is no JSON.
std::vector<SeedBytes> EffectGameSeeds() {
    std::vector<SeedBytes> out;
    GameDataWriter w;
    AddEffectDescriptions(
        w, {EffectEntryDef{"fx_a", R"({"name":"fx_a","type":"filter","parameters":[)"
                                   R"({"name":"f","type":"float","elements":4,"arraysize":2,"defaults":[1,2],"min":0,"max":[9]},)"
                                   R"({"name":"i","type":"int","elements":1,"default":3},)"
                                   R"({"name":"b","type":"bool","elements":1,"defaults":[true]},)"
                                   R"({"name":"s","type":"sampler","elements":1,"default":"spr","options":"repeat|filter"},)"
                                   R"(7]})"},
            EffectEntryDef{"effect_b", R"({"type":"effect"})"}, EffectEntryDef{"fx_c", std::nullopt},
            EffectEntryDef{"fx_d", "{not json"}});
    out.push_back(w.Build());
    return out;
}

// Games with extension packages of every record kind.
std::vector<SeedBytes> ExtensionSeeds() {
    std::vector<SeedBytes> out;
    for (const Bytes& seed : ExtensionSeedGames()) out.push_back(seed);
    return out;
}

std::vector<SeedBytes> GameDataSeeds() {
    std::vector<SeedBytes> out;
    for (const Bytes& seed : ExtensionSeedGames()) out.push_back(seed);
    for (const Bytes& seed : SpriteAndBackgroundSeedGames()) out.push_back(seed);
    for (const Bytes& seed : PathSeedGames()) out.push_back(seed);
    for (const Bytes& seed : FontSeedGames()) out.push_back(seed);
    for (const Bytes& seed : SoundSeedGames()) out.push_back(seed);
    for (const Bytes& seed : ShaderGameSeeds()) out.push_back(seed);
    return out;
}

// Games with sound chunks, and an audio-group file: one AUDO chunk whose one entry is the
// first WAVE seed.
std::vector<SeedBytes> AudioChunkSeeds() {
    std::vector<SeedBytes> out;
    for (const Bytes& seed : SoundSeedGames()) out.push_back(seed);
    const SeedBytes wave = WaveSeeds().front();
    SeedBytes body;
    PutU32(body, 1);
    PutU32(body, 16 + 8);  // the entry, right after the table
    PutU32(body, static_cast<uint32_t>(wave.size()));
    body.insert(body.end(), wave.begin(), wave.end());
    SeedBytes file = Text("FORM");
    PutU32(file, static_cast<uint32_t>(body.size() + 8));
    file.insert(file.end(), {'A', 'U', 'D', 'O'});
    PutU32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    out.push_back(file);
    return out;
}

// Sequence-data inputs (tests/sequences/sequence_fuzz_input.h): two words and a written game
// image; for the chunks the body's offset and size, for a sprite's block its record's offset.
enum class SequenceSeedKind { Curves, Sequences, SpriteBlocks };

CurveDef SeedCurve(const char* name, int type)
{
    CurveDef c;
    c.name = name;
    CurveChannelDef x;
    x.name = "x";
    x.type = type;
    x.iterations = 4;
    x.points = {{0, 0, 0, 0, 0.2f, 0.5f}, {0.5f, 3, -0.1f, 0, 0.1f, 0}, {1, 10, -0.2f, 0, 0, 0}};
    CurveChannelDef y = x;
    y.name = "y";
    y.points.resize(1);
    c.channels = {x, y};
    return c;
}

SequenceDef SeedSequence(const char* name)
{
    auto track = [](const char* kind, const char* trackName, std::vector<KeyframeDef> frames) {
        TrackDef t;
        t.type = std::string("GM") + kind;
        t.name = trackName;
        t.keyframes = std::move(frames);
        return t;
    };
    KeyDef real;
    real.value = 2;
    real.curveIndex = 0;
    KeyDef embedded;
    embedded.embeddedCurve = SeedCurve("", 2);
    KeyDef text;
    text.text = "words";
    KeyDef message;
    message.events = {std::string("go"), std::nullopt};
    KeyDef moment;
    moment.text = "on_moment";
    KeyDef graphic;
    graphic.i0 = 0;
    SequenceDef s;
    s.name = name;
    s.loopmode = 1;
    s.length = 20;
    TrackDef group = track("GroupTrack", "group", {});
    group.tracks = {track("RealTrack", "position", {SpanKeyframe(0, 5, {real}), SpanKeyframe(5, 5, {embedded})}),
                    track("ColourTrack", "blend", {SpanKeyframe(0, 20, {embedded})})};
    group.curves = {SeedCurve("owned", 1)};
    TrackDef linked = track("RealTrack", "linked", {});
    linked.tags = {{0, 1}};
    s.tracks = {group, linked, track("TextTrack", "text", {SpanKeyframe(2, 3, {text})}),
                track("GraphicTrack", "graphic", {SpanKeyframe(0, 20, {graphic})}),
                track("InstanceTrack", "instance", {SpanKeyframe(0, 20, {graphic})}),
                track("SpriteFramesTrack", "frames", {SpanKeyframe(0, 1, {graphic}), SpanKeyframe(1, 1, {graphic})}),
                track("AudioTrack", "audio", {SpanKeyframe(0, 20, {graphic})}),
                track("SequenceTrack", "nested", {SpanKeyframe(0, 20, {graphic})})};
    s.messages = {SpanKeyframe(1, 0, {message}), SpanKeyframe(10, 0, {message})};
    s.moments = {SpanKeyframe(3, 0, {moment})};
    s.bindings = {{0, std::string("on_create")}, {9, std::nullopt}};
    return s;
}

SeedBytes SequenceSeed(const Bytes& image, uint32_t at, uint32_t size)
{
    SeedBytes seed(8);
    std::memcpy(seed.data(), &at, 4);
    std::memcpy(seed.data() + 4, &size, 4);
    seed.insert(seed.end(), image.begin(), image.end());
    return seed;
}

uint32_t ImageU32(const Bytes& image, uint32_t at)
{
    uint32_t v = 0;
    if (uint64_t(at) + 4 <= image.size()) std::memcpy(&v, image.data() + at, 4);
    return v;
}

std::vector<SeedBytes> SequenceSeeds(SequenceSeedKind kind)
{
    std::vector<SeedBytes> out;
    for (int variant = 0; variant < 3; ++variant) {
        GameDataWriter w;
        w.AddCurve(SeedCurve("linear", 0));
        w.AddCurve(variant == 1 ? std::nullopt : std::optional<CurveDef>(SeedCurve("smooth", 1)));
        w.AddCurve(SeedCurve("bezier", 2));
        w.AddSequence(SeedSequence("first"));
        SequenceDef second = SeedSequence("second");
        second.misalign = variant;
        w.AddSequence(variant == 2 ? std::nullopt : std::optional<SequenceDef>(second));
        SpriteDef sprite;
        sprite.name = "sprite";
        sprite.version = 2;
        sprite.sequence = SeedSequence("sprite_sequence");
        w.AddSprite(sprite);
        const Bytes image = w.Build();
        const uint32_t size = ImageU32(image, w.ChunkOffset(kind == SequenceSeedKind::Curves ? "ACRV" : "SEQN") + 4);
        switch (kind) {
            case SequenceSeedKind::Curves: out.push_back(SequenceSeed(image, w.ChunkBodyOffset("ACRV"), size)); break;
            case SequenceSeedKind::Sequences: out.push_back(SequenceSeed(image, w.ChunkBodyOffset("SEQN"), size)); break;
            case SequenceSeedKind::SpriteBlocks: {
                // The first sprite's record; its block offset follows the name, thirteen words,
                // the version triple, the speed and its type; the record starts after the
                // block's first word.
                const uint32_t entry = ImageU32(image, w.ChunkBodyOffset("SPRT") + 4);
                const uint32_t block = ImageU32(image, entry + 4 + 13 * 4 + 3 * 4 + 2 * 4);
                out.push_back(SequenceSeed(image, block + 4, 0));
                break;
            }
        }
    }
    return out;
}

// Vector sprite data of versions 4 to 8: solid, gradient and bitmap fills, fringes, lines, a
// clip layer, palette and direct bitmaps, masks.
std::vector<SeedBytes> VectorSeeds() {
    std::vector<SeedBytes> out;
    for (int version : {4, 5, 6, 8}) {
        VectorDataDef d;
        d.version = version;
        d.versionWord = version != 4;
        VectorItemDef palette;
        palette.kind = 2;
        palette.id = 5;
        palette.format = 5;
        palette.width = palette.height = 2;
        palette.image = {0, 1, 0, 0, 1, 0, 0, 0};
        palette.palette = {1, 2, 3, 4, 5, 6, 7, 8};
        palette.pageEntry = 0;
        VectorItemDef direct = palette;
        direct.id = 6;
        direct.format = 9;
        direct.image = Bytes(16, 0x7F);
        direct.palette.clear();
        VectorItemDef shape = VectorRectangle(1, 0, 0, 10, 10, 0xFF0000FFu);
        VectorFillDef gradient;
        gradient.kind = 2;
        gradient.gradientType = version == 6 ? 1 : 0;
        gradient.stops = {{0, 0xFF0000FFu}, {128, 0x8000FF00u}, {255, 0xFFFF0000u}};
        VectorFillDef bitmap;
        bitmap.kind = 3;
        bitmap.bitmapId = 6;
        shape.subshapes[0].fills.push_back(gradient);
        shape.subshapes[0].fills.push_back(bitmap);
        shape.subshapes[0].lineColours = {0xFF00FF00u};
        VectorMeshDef line;
        line.fillStyle = 2;
        line.lineStyle = 0;
        line.fillVertices = {{0, 0}, {40, 0}, {0, 40}};
        line.fillTriangles = {0, 1, 2};
        line.lineVertices = {{0, 0}, {20, 0}, {20, 20}};
        line.lineTriangles = {0, 1, 2};
        line.lineEdges = {0, 1};
        line.lineOffsets = {{0, -1}, {0, -1}, {1, 0}};
        shape.subshapes[0].meshes.push_back(line);
        d.items = {palette, direct, shape, VectorRectangle(2, 2, 2, 6, 6, 0xFFFFFFFFu)};
        d.bounds[1] = d.bounds[3] = 200;
        VectorFrameDef f;
        VectorPlacedDef clip;
        clip.item = 3;
        clip.depth = 1;
        clip.clipDepth = 4;
        VectorPlacedDef body;
        body.item = 2;
        body.depth = 2;
        body.multiply[0] = 128;
        body.add[3] = -20;
        f.objects = {clip, body};
        d.frames = {f, f};
        if (version >= 6) {
            d.maskWidth = d.maskHeight = 10;
            d.masks = {VectorMaskRuns(std::vector<uint8_t>(100, 1)), Bytes{0x63}};
        }
        out.push_back(VectorData(d));
    }
    return out;
}

// A skeleton with what the shared one is without, read against the shared atlas: meshes
// (weighted and not), a concave clipping polygon, a dark colour and a blend mode, the array
// form of skins, Bezier curves by their four fields, scale, shear, attachment, colour and
// two-colour timelines, events with their own values, a draw-order swap, and parts the reader
// skips.
const char* const kSkeletonSeedJson = R"({
 "skeleton": {"width": 32, "height": 24},
 "bones": [
  {"name": "root"},
  {"name": "arm", "parent": "root", "x": 10, "rotation": 30, "shearX": 5},
  {"name": "hand", "parent": "arm", "x": 5, "scaleX": 2, "transform": "noScaleOrReflection"}
 ],
 "slots": [
  {"name": "body", "bone": "root", "attachment": "square"},
  {"name": "clip", "bone": "root", "attachment": "window"},
  {"name": "sheet", "bone": "arm", "attachment": "sheet"},
  {"name": "bent", "bone": "hand", "attachment": "bent", "blend": "additive"},
  {"name": "hit", "bone": "arm", "attachment": "box", "color": "ff000080", "dark": "102030"}
 ],
 "ik": [{"name": "reach", "bones": ["arm"], "target": "hand"}],
 "skins": [
  {"name": "default", "attachments": {
   "body": {"square": {"width": 16, "height": 16, "rotation": 10}},
   "clip": {"window": {"type": "clipping", "end": "sheet", "vertexCount": 4, "vertices": [-8, -8, 8, -8, 0, 0, -8, 8]}},
   "sheet": {"sheet": {"type": "mesh", "path": "square", "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                       "triangles": [0, 1, 2, 2, 3, 0], "vertices": [-8, -8, 8, -8, 8, 8, -8, 8]}},
   "bent": {"bent": {"type": "mesh", "path": "half", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
                     "vertices": [1, 0, 0, 0, 1, 2, 1, 4, 0, 0.5, 2, 4, 0, 0.5, 1, 2, 0, 4, 1]}},
   "hit": {"box": {"type": "boundingbox", "vertexCount": 3, "vertices": [-2, -2, 2, -2, 0, 3]}}
  }},
  {"name": "alt", "attachments": {"body": {"square": {"path": "half", "width": 8, "height": 12}}}}
 ],
 "events": {"step": {"int": 7, "string": "foot"}, "land": {"float": 1.5}},
 "animations": {
  "run": {
   "bones": {
    "arm": {"rotate": [{"time": 0, "value": 0, "curve": 0.25, "c2": 0, "c3": 0.75, "c4": 1}, {"time": 1, "value": 45}]},
    "hand": {"scale": [{"time": 0, "x": 1, "y": 1}, {"time": 0.5, "x": 2, "y": 0.5}]},
    "root": {"shear": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 10, "y": 5}],
             "translate": [{"time": 0, "x": 0, "y": 0, "curve": [0.5, 0, 0.5, 1]}, {"time": 1, "x": 4, "y": -4}]}
   },
   "slots": {
    "body": {"attachment": [{"time": 0, "name": "square"}, {"time": 0.5}],
             "color": [{"time": 0, "color": "ffffffff"}, {"time": 1, "color": "ff000080", "curve": "stepped"}]},
    "hit": {"twoColor": [{"time": 0, "light": "ffffffff", "dark": "000000"}, {"time": 1, "light": "00ff00ff", "dark": "ff0000"}]}
   },
   "events": [{"time": 0.25, "name": "step"}, {"time": 0.75, "name": "land", "int": 3, "string": "dust"}],
   "drawOrder": [{"time": 0.5, "offsets": [{"slot": "body", "offset": 2}]}, {"time": 1}],
   "deform": {}
  },
  "rest": {"bones": {"arm": {"rotate": [{"time": 0, "angle": -20}]}}}
 }
})";

// The shared atlas's regions on two pages, the second rotated, the first page without a size
// (a sprite's loader takes its image's).
const char* const kSkeletonSeedAtlas =
    "first.png\n"
    "format: RGBA8888\n"
    "filter: Linear,Linear\n"
    "repeat: none\n"
    "square\n"
    "  rotate: false\n"
    "  xy: 0, 0\n"
    "  size: 16, 16\n"
    "  orig: 18, 16\n"
    "  offset: 1, 0\n"
    "  index: -1\n"
    "\n"
    "second.png\n"
    "size: 16,16\n"
    "format: RGBA8888\n"
    "half\n"
    "  rotate: true\n"
    "  xy: 2, 2\n"
    "  size: 8, 12\n"
    "  orig: 8, 12\n"
    "  offset: 0, 0\n"
    "  index: -1\n";

SeedBytes SkeletonSeed(SkeletonInputReader reader, const std::string& bytes) {
    SeedBytes out{static_cast<uint8_t>(reader)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

SeedBytes SkeletonSeed(SkeletonInputReader reader, const Bytes& bytes) {
    SeedBytes out{static_cast<uint8_t>(reader)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Skeleton inputs (tests/gfx/skeleton_fuzz_input.h): byte 0 picks the reader. Both skeletons
// as JSON, both atlases as text (the sized one; the other needs its page's image), and
// payloads of versions 1, 2 and 3 with the test writer's scramble and PNG pages.
std::vector<SeedBytes> SkeletonSeeds() {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {uint8_t(i), uint8_t(i * 3), 90, uint8_t(i % 5 ? 255 : 0)});
    const Bytes first = MakePng(16, 16, 6, rgba);
    const Bytes second = MakePng(16, 16, 6, std::vector<uint8_t>(rgba.rbegin(), rgba.rend()));
    const std::string sized = std::string(kSkeletonSeedAtlas).replace(10, 0, "size: 16,16\n");
    return {SkeletonSeed(SkeletonInputReader::Json, kJson),
            SkeletonSeed(SkeletonInputReader::Json, kSkeletonSeedJson),
            SkeletonSeed(SkeletonInputReader::Atlas, kAtlas),
            SkeletonSeed(SkeletonInputReader::Atlas, sized),
            SkeletonSeed(SkeletonInputReader::Payload, SkeletonPayload(1, kJson, kAtlas, {{16, 16, first}})),
            SkeletonSeed(SkeletonInputReader::Payload, SkeletonPayload(2, kSkeletonSeedJson, kAtlas, {{16, 16, first}})),
            SkeletonSeed(SkeletonInputReader::Payload,
                         SkeletonPayload(3, kSkeletonSeedJson, kSkeletonSeedAtlas, {{0, 0, first}, {16, 16, second}}))};
}

// Small clips of each kind the media layer plays, made with the test clip writer: H.264 with a
// Vorbis tone in Matroska, MPEG-4 Part 2 without sound, raw YUYV in NUT.
std::vector<SeedBytes> MediaSeeds() {
    std::vector<SeedBytes> out;
    char pattern[] = "/tmp/pw_media_seeds_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return out;
    ClipSpec h264;
    h264.width = 32, h264.height = 16, h264.seconds = 0.25, h264.tone = true;
    ClipSpec mpeg4 = h264;
    mpeg4.videoEncoder = "mpeg4", mpeg4.tone = false;
    ClipSpec raw;
    raw.container = "nut", raw.videoEncoder = "rawvideo", raw.width = 16, raw.height = 8, raw.seconds = 0.125;
    raw.rawRedGroup = true;
    int n = 0;
    for (const ClipSpec* spec : {&h264, &mpeg4, &raw}) {
        const std::string path = std::string(dir) + "/clip" + std::to_string(n++);
        if (!WriteClip(path, *spec).empty()) continue;
        std::ifstream in(path, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return out;
}

}  // namespace

const std::vector<std::string>& FuzzTargets() {
    static const std::vector<std::string> targets = {
        "audio_wave", "buffer",      "camera_section", "csv",         "ds_text",      "game_data",
        "high_scores", "image_decode", "ini",          "layers",      "net_frames",  "net_protocols", "os_services",  "saved_game",
        "text_layout", "texture_data", "zip",         "sprite_image", "dxbc",        "shdr",
        "audio_chunks", "feds",
        "anim_curves", "sequence_data", "sprite_sequence", "vector_data", "skeleton", "media", "extn",
        "debug_packet", "debug_code_block"};
    return targets;
}

std::vector<SeedBytes> FuzzSeeds(const std::string& target) {
    if (target == "audio_wave") return WaveSeeds();
    if (target == "audio_chunks") return AudioChunkSeeds();
    if (target == "buffer") return BufferSeeds();
    if (target == "camera_section") return CameraSeeds();
    if (target == "csv") return CsvSeeds();
    if (target == "ds_text") return DsTextSeeds();
    if (target == "game_data") return GameDataSeeds();
    if (target == "high_scores") return HighScoreSeeds();
    if (target == "image_decode") return ImageSeeds();
    if (target == "ini") return IniSeeds();
    if (target == "layers") return LayerSeeds();
    if (target == "net_frames") return NetFrameSeeds();
    if (target == "net_protocols") return NetProtocolSeeds();
    if (target == "os_services") return OsServicesSeeds();
    if (target == "saved_game") return SavedGameSeeds();
    if (target == "text_layout") return TextLayoutSeeds();
    if (target == "texture_data") return TextureSeeds();
    if (target == "zip") return ZipSeeds();
    if (target == "sprite_image") return SpriteImageSeeds();
    if (target == "dxbc") return DxbcSeeds();
    if (target == "shdr") return ShaderGameSeeds();
    if (target == "feds") return EffectGameSeeds();
    if (target == "anim_curves") return SequenceSeeds(SequenceSeedKind::Curves);
    if (target == "sequence_data") return SequenceSeeds(SequenceSeedKind::Sequences);
    if (target == "sprite_sequence") return SequenceSeeds(SequenceSeedKind::SpriteBlocks);
    if (target == "vector_data") return VectorSeeds();
    if (target == "skeleton") return SkeletonSeeds();
    if (target == "media") return MediaSeeds();
    if (target == "extn") return ExtensionSeeds();
    if (target == "debug_packet") return DebugPacketSeeds();
    if (target == "debug_code_block") return DebugCodeBlockSeeds();
    return {};
}

}  // namespace pwtest
