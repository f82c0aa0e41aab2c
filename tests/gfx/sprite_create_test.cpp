// Sprites made at run time through the resource rows, in-process: files of each image kind in
// the save area cut into strips, background removal, failed adds that leave the table as it
// was, replacing, merging and alpha, and downloads answered by a stand-in transport (a PNG
// strip, a 404, an empty answer, garbage, a truncated image, slots replaced, assigned or
// deleted while the request was out).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets/image_fixtures.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "gfx/resource_builtins.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/sprite_create.h"
#include "io/async_requests.h"
#include "io/http_get.h"
#include "io/save_area.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"
#include "skeleton_fixture.h"
#include "support/corpus.h"
#include "world/object_type.h"

namespace fs = std::filesystem;

namespace {

using script_test::ErrorOf;
using script_test::Real;
using script_test::Str;

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;  // 0xAARRGGBB

// width x height RGBA samples from 0xAARRGGBB words.
std::vector<uint8_t> Samples(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> s;
    for (uint32_t w : words) {
        s.push_back(static_cast<uint8_t>(w >> 16));
        s.push_back(static_cast<uint8_t>(w >> 8));
        s.push_back(static_cast<uint8_t>(w));
        s.push_back(static_cast<uint8_t>(w >> 24));
    }
    return s;
}

// A w x h strip of `colours.size()` equal blocks side by side.
std::vector<uint32_t> Strip(int blockWidth, int height, const std::vector<uint32_t>& colours)
{
    std::vector<uint32_t> px;
    const int w = blockWidth * static_cast<int>(colours.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) px.push_back(colours[static_cast<size_t>(x / blockWidth)]);
    return px;
}

Bytes PngOf(int w, int h, const std::vector<uint32_t>& words) { return MakePng(w, h, 6, Samples(words)); }

// A 96 x 32 strip of red, green and blue blocks.
Bytes StripPng() { return PngOf(96, 32, Strip(32, 32, {kRed, kGreen, kBlue})); }

// What the stand-in transport answers per URL.
struct Answer {
    int status;
    Bytes body;
};
std::map<std::string, Answer>& Answers()
{
    static std::map<std::string, Answer> answers;
    return answers;
}
std::vector<HTTP_REQ_CONTEXT*>& Pending()
{
    static std::vector<HTTP_REQ_CONTEXT*> pending;
    return pending;
}
// Requests stay pending until the test answers them, so slots can change in between.
void HoldingTransport(HTTP_REQ_CONTEXT* r) { Pending().push_back(r); }

struct Delivered {
    int event;
    std::string filename;
    double id, httpStatus, status;
};

std::string MapText(CDS_Map* map, const char* key)
{
    RValue k = Str(key);
    DsMapNode* n = map->FindEntry(&k);
    RValue_Free(&k);
    return n && RValue_Kind(&n->value) == VALUE_STRING ? RValue_StringText(&n->value) : "<none>";
}
double MapReal(CDS_Map* map, const char* key)
{
    RValue k = Str(key);
    DsMapNode* n = map->FindEntry(&k);
    RValue_Free(&k);
    return n ? n->value.val : -999;
}

// Answers the oldest pending request and delivers it as the request list's consumer does.
Delivered AnswerNext()
{
    HTTP_REQ_CONTEXT* r = Pending().front();
    Pending().erase(Pending().begin());
    const Answer& a = Answers()[r->url];
    HTTP_Finish(r, a.status, a.body.data(), static_cast<int>(a.body.size()));
    HTTP_UnlinkContext(r);
    int map = -1;
    Delivered d{};
    d.event = r->process(r, r->user, &map);
    if (r->free) r->free(r);
    delete r;
    CDS_Map* m = DsMap_Get(map);
    EXPECT_NE(m, nullptr);
    if (m) {
        d.filename = MapText(m, "filename");
        d.id = MapReal(m, "id");
        d.httpStatus = MapReal(m, "http_status");
        d.status = MapReal(m, "status");
    }
    DsMap_Destroy(map);
    return d;
}

class SpriteCreateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pw_sprite_create_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root() = std::string(pattern) + "/";
        static const SaveAreaPlaces places = {[] { return Root().c_str(); }, [] { return Root().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
        savedHooks_ = g_AssetTextureHooks;
        g_AssetTextureHooks = AssetTextureHooks{};
        g_AssetTextureHooks.createFromPixels = [](int, int, const uint32_t*) { return 7; };
        g_AssetTextureHooks.free = [](int) {};
        savedLayers_ = g_LayersMode;
        g_LayersMode = true;
        g_RuntimeFormatLevel = 800;
        Sprite_Init();
        Code_Function_Free();
        Resource_RegisterFunctions();
        HTTP_SetTransport(HoldingTransport);
    }
    void TearDown() override
    {
        while (!Pending().empty()) AnswerNext();
        Answers().clear();
        HTTP_SetTransport(nullptr);
        RValue_Free(&result);
        Code_Function_Free();
        Sprite_Init();
        g_AssetTextureHooks = savedHooks_;
        g_LayersMode = savedLayers_;
        g_RuntimeFormatLevel = 0;
        LoadSave_SetPlaces(nullptr);
        fs::remove_all(Root());
    }
    static std::string& Root()
    {
        static std::string root;
        return root;
    }
    void Write(const std::string& name, const Bytes& bytes)
    {
        const fs::path p = fs::path(Root()) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    }
    std::string Call(const char* name, std::vector<RValue> args)
    {
        RValue_Free(&result);
        result = script_test::Undefined();
        const std::string error =
            ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data())); });
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    int Add(const std::string& file, int count, int removeBack = 0)
    {
        Call("sprite_add", {Str(file.c_str()), Real(count), Real(removeBack), Real(0), Real(0), Real(0)});
        return static_cast<int>(result.val);
    }
    static uint32_t Pixel(int sprite, int frame, int x, int y)
    {
        const CSprite* s = Sprite_Get(sprite);
        if (!s || frame >= static_cast<int>(s->frameBitmaps.size())) return 0xDEADBEEF;
        return s->frameBitmaps[static_cast<size_t>(frame)][static_cast<size_t>(y * s->width + x)];
    }
    RValue result = script_test::Undefined();
    AssetTextureHooks savedHooks_;
    bool savedLayers_ = false;
};

TEST_F(SpriteCreateTest, FilesOfEachKindBecomeStripsAndFailuresLeaveTheTableAsItWas)
{
    Write("strip.png", StripPng());
    // A JPEG of one grey 8 x 8 block; a GIF screen of two 2 x 2 blocks (red, blue).
    Write("photo.jpg", MakeJpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 0x80), JpegOptions{}));
    GifImage gif;
    gif.screenWidth = gif.width = 4;
    gif.screenHeight = gif.height = 2;
    gif.globalMap = {0xFF0000, 0x0000FF};
    gif.raster = {0, 0, 1, 1, 0, 0, 1, 1};
    Write("pair.gif", MakeGif(gif));
    Write("image.json", StripPng());  // not skeleton data: read as an image
    Write("garbage.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    Bytes truncated = StripPng();
    truncated.resize(truncated.size() / 2);
    Write("truncated.png", truncated);
    Write("shape.tws", StripPng());  // no vector reader installed
    std::string deep;
    while (deep.size() < 1100) {
        deep.append(200, 'd');
        deep.push_back('/');
    }
    Write(deep + "far.png", StripPng());

    struct Case {
        std::string file;
        int count;
        int frames, width, height;  // frames -1: the add fails
        uint32_t pixel;             // frame 1 (or 0) at (1, 1)
    } cases[] = {
        {"strip.png", 3, 3, 32, 32, kGreen},
        {"strip.png", 0, 1, 96, 32, kRed},
        {"strip.png", 2, 2, 48, 32, kGreen},  // 48 wide: the second frame starts in the green block
        {"photo.jpg", 1, 1, 8, 8, 0xFF808080u},
        {"pair.gif", 2, 2, 2, 2, kBlue},
        {"image.json", 3, 3, 32, 32, kGreen},
        {"garbage.png", 1, -1, 0, 0, 0},
        {"truncated.png", 3, -1, 0, 0, 0},
        {"missing.png", 1, -1, 0, 0, 0},
        {"shape.tws", 1, -1, 0, 0, 0},
        {deep + "far.png", 1, -1, 0, 0, 0},  // a path past 1,024 bytes is missing, never cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40) + " x" + std::to_string(c.count));
        const int slots = Sprite_SlotCount();
        const int index = Add(c.file, c.count);
        if (c.frames < 0) {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(Sprite_SlotCount(), slots);
            EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(slots)).c_str()), -1);
            continue;
        }
        ASSERT_EQ(index, slots);
        const CSprite* s = Sprite_Get(index);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->frameCount, c.frames);
        EXPECT_EQ(s->width, c.width);
        EXPECT_EQ(s->height, c.height);
        EXPECT_EQ(s->index, index);
        EXPECT_STREQ(s->name, ("__newsprite" + std::to_string(index)).c_str());
        EXPECT_EQ(Sprite_Find(s->name), index);
        EXPECT_EQ(s->pageEntries.size(), static_cast<size_t>(c.frames));
        EXPECT_EQ(Pixel(index, c.frames > 1 ? 1 : 0, 1, 1), c.pixel);
        // Opaque frames: the automatic box is the whole frame.
        EXPECT_EQ(s->bboxRight, c.width - 1);
    }
}

// A ".json" file with its ".atlas" beside it in the save area is a skeleton sprite (kind 2,
// frame count 0x7FFFFFFF); without the atlas, or when the skeleton data does not load, the file
// is read as an image, and a file that is neither fails the add.
TEST_F(SpriteCreateTest, SkeletonFilesBecomeSkeletonSpritesElseImages)
{
    const SpriteFileHooks saved = g_SpriteFileHooks;
    g_SpriteFileHooks.loadSkeleton = Skeleton_LoadFromFile;
    auto bytes = [](const char* text) { return Bytes(text, text + std::strlen(text)); };
    Write("hero.json", bytes(kJson));
    Write("hero.atlas", bytes(kAtlas));
    Write("page.png", PngOf(16, 16, std::vector<uint32_t>(16 * 16, kRed)));
    Write("lonely.json", bytes(kJson));  // no atlas
    Write("broken.json", StripPng());
    Write("broken.atlas", bytes(kAtlas));  // an atlas, but the data is an image
    Write("nothing.json", bytes("{\"bones\": 5}"));
    Write("nothing.atlas", bytes(kAtlas));
    struct Case {
        const char* file;
        int kind, frames;  // frames -1: the add fails
    } cases[] = {{"hero.json", SPRITE_SKELETON, 0x7FFFFFFF},
                 {"lonely.json", 0, -1},
                 {"broken.json", SPRITE_BITMAP, 3},
                 {"nothing.json", 0, -1}};
    for (const Case& c : cases) {
        const int slots = Sprite_SlotCount();
        const int index = Add(c.file, 3);
        if (c.frames < 0) {
            EXPECT_EQ(index, -1) << c.file;
            EXPECT_EQ(Sprite_SlotCount(), slots) << c.file;
            continue;
        }
        ASSERT_EQ(index, slots) << c.file;
        const CSprite* sprite = Sprite_Get(index);
        ASSERT_NE(sprite, nullptr) << c.file;
        EXPECT_EQ(sprite->kind, c.kind) << c.file;
        EXPECT_EQ(sprite->frameCount, c.frames) << c.file;
        EXPECT_EQ(Skeleton_IsValid(Skeleton_Of(sprite)), c.kind == SPRITE_SKELETON) << c.file;
    }
    g_SpriteFileHooks = saved;
}

// sprite_save and sprite_save_strip write into the save area; a file name whose path runs past
// 1,024 bytes is missing: nothing is written, under that name or a shortened one.
TEST_F(SpriteCreateTest, SavesToAPathPastTheLimitWriteNothing)
{
    Write("strip.png", StripPng());
    const int s = Add("strip.png", 3);
    ASSERT_GE(s, 0);
    std::string deep;
    while (deep.size() < 1100) {
        deep.append(200, 'd');
        deep.push_back('/');
    }
    fs::create_directories(Root() + deep);
    struct Case {
        std::string file;
        bool strip, written;
    } cases[] = {{"one.png", false, true},
                 {"all.png", true, true},
                 {deep + "one.png", false, false},
                 {deep + "all.png", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40) + (c.strip ? " strip" : " frame"));
        if (c.strip)
            EXPECT_EQ(Call("sprite_save_strip", {Real(s), Str(c.file.c_str())}), "");
        else
            EXPECT_EQ(Call("sprite_save", {Real(s), Real(1), Str(c.file.c_str())}), "");
        EXPECT_EQ(fs::exists(Root() + c.file), c.written);
    }
    EXPECT_TRUE(fs::is_empty(Root() + deep));
    EXPECT_GT(fs::file_size(Root() + "all.png"), fs::file_size(Root() + "one.png")) << "three frames against one";
}

TEST_F(SpriteCreateTest, BackgroundRemovalTakesTheBottomLeftColourUnlessTheImageKeepsItsAlpha)
{
    // 4 x 2: magenta background with one white pixel and one half-transparent green pixel.
    const uint32_t M = 0xFFFF00FFu, W = 0xFFFFFFFFu, G = 0x8000FF00u;
    Write("bg.png", PngOf(4, 2, {M, W, M, G, M, M, M, M}));
    const int kept = Add("bg.png", 1, 0);
    EXPECT_EQ(Pixel(kept, 0, 0, 0), M);
    EXPECT_EQ(Pixel(kept, 0, 3, 0), G);
    const int removed = Add("bg.png", 1, 1);
    EXPECT_EQ(Pixel(removed, 0, 0, 0) >> 24, 0u);
    EXPECT_EQ(Pixel(removed, 0, 1, 0), W);
    // Background removal reads the image as opaque first.
    EXPECT_EQ(Pixel(removed, 0, 3, 0) >> 24, 0xFFu);
    // The box of the removed sprite covers only what stayed.
    const CSprite* s = Sprite_Get(removed);
    EXPECT_EQ(s->bboxLeft, 1);
    EXPECT_EQ(s->bboxRight, 3);
    EXPECT_EQ(s->bboxBottom, 0);
}

TEST_F(SpriteCreateTest, ReplaceKeepsTheSlotAndNameAndMergeAndAlphaWorkOnOwnFrames)
{
    Write("strip.png", StripPng());
    Write("block.png", PngOf(2, 2, {kBlue, kBlue, kBlue, kBlue}));
    const int a = Add("block.png", 1);
    const std::string name = Sprite_GetName(a);
    Call("sprite_replace", {Real(a), Str("strip.png"), Real(3), Real(0), Real(0), Real(4), Real(5)});
    EXPECT_EQ(result.val, 1);
    EXPECT_EQ(Sprite_Get(a)->frameCount, 3);
    EXPECT_EQ(Sprite_Get(a)->xOrigin, 4);
    EXPECT_EQ(Sprite_GetName(a), name);
    EXPECT_EQ(Sprite_Get(a)->name, Sprite_GetName(a));
    Call("sprite_replace", {Real(a), Str("missing.png"), Real(3), Real(0), Real(0), Real(0), Real(0)});
    EXPECT_EQ(result.val, 0);
    Call("sprite_replace", {Real(a + 40), Str("strip.png"), Real(3), Real(0), Real(0), Real(0), Real(0)});
    EXPECT_EQ(result.val, -1);

    // Merge: the 2 x 2 block is resized to 32 x 32 and appended.
    const int b = Add("block.png", 1);
    EXPECT_EQ(Call("sprite_merge", {Real(a), Real(b)}), "");
    EXPECT_EQ(Sprite_Get(a)->frameCount, 4);
    EXPECT_EQ(Pixel(a, 3, 31, 31), kBlue);
    EXPECT_EQ(Sprite_Get(a)->pageEntries.size(), 4u);
    // Into an empty sprite: it takes the source's size.
    Call("sprite_delete", {Real(b)});
    const int empty = Sprite_AddNew();
    EXPECT_EQ(Call("sprite_merge", {Real(empty), Real(a)}), "");
    EXPECT_EQ(Sprite_Get(empty)->frameCount, 4);
    EXPECT_EQ(Sprite_Get(empty)->width, 32);

    // A data-file sprite (page entries of the file, no frame pixels) on either side.
    static TPageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0};
    auto* file = new CSprite;
    file->frameCount = 1;
    file->width = file->height = 4;
    file->pageEntries.push_back(&entry);
    const int f = Sprite_Add(file);
    struct Refusal {
        const char* row;
        int to, from;
        std::string text;
    } refusals[] = {
        {"sprite_merge", f, a, "sprite_merge() requires the destination sprite to have been duplicated"},
        {"sprite_merge", a, f, "sprite_merge() requires the source sprite to have been duplicated"},
        {"sprite_merge", a, 99, "Cannot merge to or from non-existing sprite"},
        {"sprite_set_alpha_from_sprite", f, a,
         "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"},
        {"sprite_set_alpha_from_sprite", a, 99, ""},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(Call(r.row, {Real(r.to), Real(r.from)}), r.text) << r.row;
    EXPECT_EQ(Sprite_Get(a)->frameCount, 4);
    auto* vector = new CSprite;
    vector->kind = SPRITE_VECTOR;
    const int v = Sprite_Add(vector);
    struct Kinds {
        const char* row;
        std::vector<int> args;
        std::string text;
    } kinds[] = {
        {"sprite_set_alpha_from_sprite", {v, a},
         "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite"},
        {"sprite_set_alpha_from_sprite", {a, v},
         "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a vector sprite"},
        {"sprite_merge", {v, a}, "sprite_merge: not supported for vector sprites - destination sprite is a vector sprite"},
        {"sprite_merge", {a, v}, "sprite_merge: not supported for vector sprites - source sprite is a vector sprite"},
        {"sprite_add_from_surface", {v, 0, 0, 0, 4, 4, 0, 0}, "sprite_add_from_surface: not supported with vector sprites"},
        {"sprite_add_from_surface", {f, 0, 0, 0, 4, 4, 0, 0},
         "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
        {"sprite_add_from_surface", {a, 99, 0, 0, 4, 4, 0, 0}, ""},  // no such surface: nothing
    };
    for (const Kinds& k : kinds) {
        std::vector<RValue> args;
        for (int x : k.args) args.push_back(Real(x));
        EXPECT_EQ(Call(k.row, args), k.text) << k.row;
    }
    EXPECT_EQ(Sprite_Get(a)->frameCount, 4);
    // sprite_create_from_surface appends its sprite first: the index comes back even when the
    // surface cannot be read, and the sprite stays empty.
    const int slots = Sprite_SlotCount();
    Call("sprite_create_from_surface", {Real(99), Real(0), Real(0), Real(8), Real(8), Real(0), Real(0), Real(0), Real(0)});
    EXPECT_EQ(result.val, slots);
    ASSERT_NE(Sprite_Get(slots), nullptr);
    EXPECT_EQ(Sprite_Get(slots)->frameCount, 0);

    // Alpha from a grey source: min(own alpha, mean of the source's red, green and blue).
    Write("grey.png", PngOf(2, 2, {0xFF303030u, 0xFF303030u, 0xFF303030u, 0xFF303030u}));
    const int grey = Add("grey.png", 1);
    EXPECT_EQ(Call("sprite_set_alpha_from_sprite", {Real(a), Real(grey)}), "");
    for (int frame = 0; frame < 4; ++frame) EXPECT_EQ(Pixel(a, frame, 1, 1) >> 24, 0x30u) << frame;
    EXPECT_EQ(Pixel(a, 1, 1, 1) & 0xFFFFFFu, kGreen & 0xFFFFFFu);
}

TEST_F(SpriteCreateTest, DownloadsDeliverTheirMapsAndDecodeOnlyIntoTheSlotTheyWereFor)
{
    Bytes truncated = StripPng();
    truncated.resize(truncated.size() - 20);
    Answers() = {{"http://127.0.0.1:1/strip.png", {200, StripPng()}},
                 {"http://127.0.0.1:1/missing.png", {404, Bytes{'n', 'o'}}},
                 {"http://127.0.0.1:1/empty.png", {200, {}}},
                 {"http://127.0.0.1:1/garbage.png", {200, Bytes(64, 'x')}},
                 {"http://127.0.0.1:1/truncated.png", {200, truncated}}};
    struct Case {
        const char* url;
        double httpStatus, status;
        int frames;
        int decodeFailures;
    } cases[] = {
        {"http://127.0.0.1:1/strip.png", 200, 0, 3, 0},   {"http://127.0.0.1:1/missing.png", 404, 0, 0, 0},
        {"http://127.0.0.1:1/empty.png", 200, -1, 0, 0},  {"http://127.0.0.1:1/garbage.png", 200, 0, 0, 1},
        {"http://127.0.0.1:1/truncated.png", 200, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CaptureLog log;
        const int index = Add(c.url, 3);
        ASSERT_GE(index, 0);
        EXPECT_EQ(Sprite_Get(index)->frameCount, 0);
        ASSERT_EQ(Pending().size(), 1u);
        const Delivered d = AnswerNext();
        EXPECT_EQ(d.event, 60);
        EXPECT_EQ(d.filename, c.url);
        EXPECT_EQ(d.id, index);
        EXPECT_EQ(d.httpStatus, c.httpStatus);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(Sprite_Get(index)->frameCount, c.frames);
        EXPECT_EQ(log.Count(std::string("Failed to decode data in Sprite_Add ") + c.url + "\n"), c.decodeFailures);
        EXPECT_EQ(Sprite_GetName(index), "__newsprite" + std::to_string(index));
    }

    // Slots that changed while their request was out: the late answer decodes nothing, its map
    // and event still come.
    Write("block.png", PngOf(2, 2, {kBlue, kBlue, kBlue, kBlue}));
    const int other = Add("block.png", 1);
    const char* url = "http://127.0.0.1:1/strip.png";
    struct Story {
        const char* what;
        int (*change)(int index, int other);
        int frames;  // after the late answer
    } stories[] = {
        {"deleted", [](int i, int) { return Sprite_Delete(i) ? -1 : 0; }, -1},
        {"assigned", [](int i, int o) { return Sprite_Assign(i, o) ? 1 : 0; }, 1},
        {"replaced from a file", [](int i, int) { return Sprite_Replace(i, "block.png", SpriteLoadParams{}) ? 1 : 0; }, 1},
    };
    for (const Story& s : stories) {
        SCOPED_TRACE(s.what);
        const int index = Add(url, 3);
        s.change(index, other);
        const Delivered d = AnswerNext();
        EXPECT_EQ(d.event, 60);
        EXPECT_EQ(d.id, index);
        EXPECT_EQ(d.status, 0);
        if (s.frames < 0) {
            EXPECT_EQ(Sprite_Get(index), nullptr);
        } else {
            EXPECT_EQ(Sprite_Get(index)->frameCount, s.frames);
        }
    }
    // Two replacements by URL: only the later one is decoded.
    const int twice = Add("block.png", 1);
    Call("sprite_replace", {Real(twice), Str(url), Real(3), Real(0), Real(0), Real(0), Real(0)});
    EXPECT_EQ(result.val, 0);
    Call("sprite_replace", {Real(twice), Str(url), Real(2), Real(0), Real(0), Real(0), Real(0)});
    AnswerNext();
    EXPECT_EQ(Sprite_Get(twice)->frameCount, 1);
    AnswerNext();
    EXPECT_EQ(Sprite_Get(twice)->frameCount, 2);
    EXPECT_EQ(Sprite_Get(twice)->width, 48);
}

TEST_F(SpriteCreateTest, TheOlderFormsAreChosenByTheCountOfTheCall)
{
    Write("strip.png", StripPng());
    // Below level 800: file, count, precise, transparent, smooth, preload, x origin, y origin.
    Call("sprite_add", {Str("strip.png"), Real(3), Real(1), Real(0), Real(0), Real(1), Real(6), Real(7)});
    const CSprite* s = Sprite_Get(static_cast<int>(result.val));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->precise);
    EXPECT_EQ(s->xOrigin, 6);
    EXPECT_EQ(s->yOrigin, 7);
    EXPECT_EQ(s->masks.size(), 0u);  // precise, but opaque strip mode keeps no transparent flag
    const int i = static_cast<int>(result.val);
    Call("sprite_replace", {Real(i), Str("strip.png"), Real(1), Real(0), Real(1), Real(0), Real(0), Real(2), Real(3)});
    EXPECT_EQ(result.val, 1);
    EXPECT_EQ(Sprite_Get(i)->frameCount, 1);
    EXPECT_EQ(Sprite_Get(i)->yOrigin, 3);
    EXPECT_TRUE(Sprite_Get(i)->transparent);
    EXPECT_EQ(Sprite_Get(i)->masks.size(), 0u);  // precise off in this call
}

// The PngSuite through sprite_add and through a download: each image at its listed size, the
// damaged and foreign ones (corrupt/, iphone/) refused: -1 from a file, an empty sprite and one
// decode message from a download.
TEST_F(SpriteCreateTest, ThePngSuiteThroughFilesAndDownloads)
{
    const std::string suite = pwtest::CorpusPath("png/");
    std::ifstream in(suite + "ref_results.csv");
    ASSERT_TRUE(in) << suite;
    std::string line;
    std::getline(in, line);
    int files = 0;
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::string file, w, h;
        std::getline(row, file, ',');
        std::getline(row, w, ',');
        std::getline(row, h, ',');
        const std::string key = file.substr(file.find('/') + 1);
        SCOPED_TRACE(key);
        const bool refused = key.rfind("corrupt/", 0) == 0 || key.rfind("iphone/", 0) == 0;
        const Bytes bytes = ReadFileBytes(suite + key);
        ASSERT_FALSE(bytes.empty());
        Write(key, bytes);
        const int slots = Sprite_SlotCount();
        const int index = Add(key, 1);
        if (refused) {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(Sprite_SlotCount(), slots);
        } else {
            ASSERT_GE(index, 0);
            EXPECT_EQ(Sprite_Get(index)->width, std::stoi(w));
            EXPECT_EQ(Sprite_Get(index)->height, std::stoi(h));
            EXPECT_EQ(Sprite_Get(index)->frameCount, 1);
        }
        const std::string url = "http://127.0.0.1:1/" + key;
        Answers()[url] = {200, bytes};
        CaptureLog log;
        const int download = Add(url, 1);
        ASSERT_GE(download, 0);
        const Delivered d = AnswerNext();
        EXPECT_EQ(d.event, 60);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(log.Count("Failed to decode data in Sprite_Add " + url + "\n"), refused ? 1 : 0);
        EXPECT_EQ(Sprite_Get(download)->frameCount, refused ? 0 : 1);
        if (!refused) {
            EXPECT_EQ(Sprite_Get(download)->width, std::stoi(w));
        }
        ++files;
    }
    EXPECT_EQ(files, 258);
}

}  // namespace

// A download the request list refuses (the requests not yet delivered hold their bound), by
// every loader that takes a URL: the game hears of it as of any failed download, by the
// loader's result where it says so (sprite_add's -1) or else by an image-loaded event with
// status -1 for the sprite, never by a sprite whose event does not come.
TEST_F(SpriteCreateTest, ADownloadTheRequestListRefusesIsReported)
{
    Write("block.png", PngOf(2, 2, {kBlue, kBlue, kBlue, kBlue}));
    const char* url = "http://127.0.0.1:1/strip.png";
    struct Case {
        const char* loader;
        bool byResult;  // the result says so; else an event does
    } cases[] = {{"sprite_add", true}, {"sprite_replace", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loader);
        const int target = Add("block.png", 1);
        ASSERT_GE(target, 0);
        HTTP_SetTransport(nullptr);
        HTTP_SetBodyBounds(0, 0, 1);
        ConsoleCapture errors(g_ErrorConsole);
        const int listed = Async_ListCount();
        int index = -1;
        if (std::string(c.loader) == "sprite_add") {
            index = Add(url, 3);
        } else {
            Call("sprite_replace", {Real(target), Str(url), Real(3), Real(0), Real(0), Real(0), Real(0)});
            EXPECT_EQ(result.val, 0);
            index = target;
        }
        HTTP_SetBodyBounds(0, 0, 0);
        EXPECT_NE(errors.Text().find("the request is refused"), std::string::npos) << errors.Text();
        // What the request list holds now: the events posted for this refusal.
        std::vector<Delivered> posted;
        for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next) {
            if (r->state != kAsyncStateFinished) continue;
            int map = -1;
            Delivered d{};
            d.event = r->process(r, r->user, &map);
            if (CDS_Map* m = DsMap_Get(map)) {
                d.filename = MapText(m, "filename");
                d.id = MapReal(m, "id");
                d.status = MapReal(m, "status");
            }
            DsMap_Destroy(map);
            posted.push_back(d);
        }
        HTTP_FreeAll();
        HTTP_SetTransport(HoldingTransport);
        if (c.byResult) {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(Async_ListCount(), listed);
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1u) << c.loader << " gave " << result.val << " and no event is on its way";
        EXPECT_EQ(posted[0].event, 60);
        EXPECT_EQ(posted[0].filename, url);
        EXPECT_EQ(posted[0].id, index);
        EXPECT_EQ(posted[0].status, -1);
    }
}
