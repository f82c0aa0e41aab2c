// The texture registry, its handle table, texture groups and embedded images (no device:
// the textures' CPU sides are enough).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/runtime_error.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;

// The registry, page table, groups and embedded images are process-wide state, so tests share
// nothing only because the fixture empties them after each one. Loaded embedded images point into
// the file member, which therefore has to stay in place while they are read.
class TextureRegistryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Without this the next test would not start at slot 0, and assertions such as the first
        // id being 0 would depend on test order.
        Texture_FreeAll();
        TextureHandle_ClearPages();
        TextureGroup_FreeAll();
        // An empty source drops the PageCount and PageTexture functions one test installs, so a
        // later group load cannot pick up their pages.
        TextureGroup_SetSkeletonSource({});
        EmbeddedImage_FreeAll();
    }
    // Makes a w x h texture of one colour and returns its registry id. The size passed on is in
    // bytes, four to a pixel: 4 x 4 gives 64.
    int Pixels(int w, int h)
    {
        std::vector<uint32_t> p(size_t(w) * h, 0xFF0000FFu);
        return Texture_CreateFromPixels(w, h, p.data(), static_cast<int>(p.size() * 4));
    }
    // A file holding just the given chunk; its body offset.
    uint64_t Build(GameDataWriter& w, const std::string& tag)
    {
        file = w.Build();
        return w.ChunkBodyOffset(tag);
    }
    // The chunk's 32-bit size word lies directly before its body, so body must be an offset into
    // the file last built. The copy through memcpy avoids an unaligned read.
    uint32_t ChunkSize(uint64_t body)
    {
        uint32_t size;
        std::memcpy(&size, file.data() + body - 4, 4);
        return size;
    }
    Bytes file;
};

TEST_F(TextureRegistryTest, SlotsAreReusedLowestFirstAndInvalidIdsAreIgnored)
{
    const int a = Pixels(4, 4), b = Pixels(4, 4), c = Pixels(4, 4);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(c, 2);
    // b goes first and a last, so the next two creations tell the policies apart: they must return
    // 0 and then 1, whatever the order of freeing.
    Texture_Free(b);
    Texture_Free(a);
    EXPECT_FALSE(Texture_Exists(a));
    EXPECT_EQ(Pixels(4, 4), a);
    EXPECT_EQ(Pixels(4, 4), b);
    // A texture made in a reused slot carries that slot's id.
    EXPECT_EQ(Texture_GetHandle(b)->tableId, b);
    // One id below the range, one just past the last slot and one far beyond. Freeing them does
    // nothing, lookup gives null, and the UV width falls back to 1, the whole texture.
    for (int bad : {-1, 3, 1000}) {
        Texture_Free(bad);
        EXPECT_EQ(Texture_GetEntry(bad), nullptr);
        EXPECT_EQ(Texture_GetUVWidth(bad), 1.0f);
    }
    EXPECT_EQ(Texture_SlotCount(), 3);
}

TEST_F(TextureRegistryTest, UVSizeIsTheImagesShareOfThePaddedTexture)
{
    // The width of 100 is padded to 128, and 100 / 128 = 0.78125. The height of 16 needs no
    // padding, so its share is 1.
    const int id = Pixels(100, 16);
    EXPECT_FLOAT_EQ(Texture_GetUVWidth(id), 0.78125f);
    EXPECT_FLOAT_EQ(Texture_GetUVHeight(id), 1.0f);
}

TEST_F(TextureRegistryTest, CoverageAndUploadsAreCheckedAgainstTheImageSize)
{
    const std::vector<uint8_t> coverage = {0, 0x80, 0xFF, 0x10};
    EXPECT_EQ(Texture_CreateFromAlpha8(2, 2, coverage.data(), 3), -1);  // shorter than 2 x 2
    const int id = Texture_CreateFromAlpha8(2, 2, coverage.data(), coverage.size());
    ASSERT_GE(id, 0);
    // Each coverage byte becomes the alpha, the top byte, of a white pixel: 0x80 gives 0x80FFFFFF.
    const uint32_t* p = Texture_GetHandle(id)->pixels;
    EXPECT_EQ(p[0], 0x00FFFFFFu);
    EXPECT_EQ(p[1], 0x80FFFFFFu);
    EXPECT_EQ(p[2], 0xFFFFFFFFu);  // row stride of the padded 2 x 2 texture is 2
    const std::vector<uint32_t> four(4, 0x11223344u);
    // A 2 x 2 image needs 2 * 2 * 4 = 16 bytes, so 15 is refused and 16 accepted.
    EXPECT_FALSE(Texture_UploadPixels(id, four.data(), 15));
    EXPECT_TRUE(Texture_UploadPixels(id, four.data(), 16));
    EXPECT_EQ(Texture_GetHandle(id)->pixels[3], 0x11223344u);
}

TEST_F(TextureRegistryTest, EmptyTexturesOfEveryFormatKindAreRGBA8Targets)
{
    for (int kind : {0, 1, 2, 4}) {
        const int id = Texture_CreateEmpty(16, 8, true, 0, kind);
        ASSERT_GE(id, 0);
        GRTexture* t = Texture_GetHandle(id);
        EXPECT_EQ(t->format, kGpuFormatRGBA8) << kind;
        EXPECT_TRUE(t->renderTarget);
        EXPECT_TRUE(t->flags & kTexDepth);
    }
}

TEST_F(TextureRegistryTest, AnExtraWordAllowsMipmapsAndKeepsItsLevels)
{
    // Both textures come from the same bytes and differ only in the last argument: 0 leaves the
    // mipmap flag clear, while 3 sets it and is kept as the level count.
    const Bytes raw = RawPageImage(2, 2, {1, 2, 3, 4});
    const int plain = Texture_CreateForGameData(raw.data(), raw.size(), 0, 0);
    const int extra = Texture_CreateForGameData(raw.data(), raw.size(), 0, 3);
    EXPECT_FALSE(Texture_GetHandle(plain)->flags & kTexMipmaps);
    EXPECT_TRUE(Texture_GetHandle(extra)->flags & kTexMipmaps);
    EXPECT_EQ(Texture_GetHandle(extra)->mipLevels, 3);
    EXPECT_EQ(Texture_GetEntry(extra)->width, 2);
}

TEST_F(TextureRegistryTest, HandlesNameTexturesPagesOrNothing)
{
    const int id = Pixels(4, 4);
    // The table hands back the addresses of these entries, so they must outlive the lookups.
    // Zero-initialised, pages[0] names texture 0, which is why its case expects 0.
    TPageEntry pages[2] = {};
    pages[1].texture = static_cast<int16_t>(id);
    EXPECT_EQ(TextureHandle_RegisterPage(&pages[0]), kPageHandleBase);
    EXPECT_EQ(TextureHandle_RegisterPage(&pages[1]), kPageHandleBase + 1);
    struct Case {
        double value;
        TextureRefKind kind;
        int texture;
        TPageEntry* page;
    } cases[] = {
        {-1, TextureRefKind::None, -1, nullptr},
        {double(id), TextureRefKind::Texture, id, nullptr},
        {double(kPageHandleBase + 1), TextureRefKind::Page, id, &pages[1]},
        {double(kPageHandleBase), TextureRefKind::Page, 0, &pages[0]},
        {double(kPageHandleBase + 2), TextureRefKind::Invalid, -1, nullptr},
        {double(id + 1), TextureRefKind::Invalid, -1, nullptr},
        {20000, TextureRefKind::Invalid, -1, nullptr},  // once taken for an address
        {0.5, TextureRefKind::Invalid, -1, nullptr},
        {-2, TextureRefKind::Invalid, -1, nullptr},
    };
    // Here id is 0, so 0.5 must not be truncated to that live texture, and id + 1 names an empty
    // slot. A page handle gives both the page and the texture it lies on.
    for (const Case& c : cases) {
        TextureRef r = TextureHandle_Resolve(c.value);
        EXPECT_EQ(r.kind, c.kind) << c.value;
        EXPECT_EQ(r.textureId, c.texture) << c.value;
        EXPECT_EQ(r.page, c.page) << c.value;
    }
    // Require throws for an invalid value but lets -1 through, since that means no texture.
    EXPECT_THROW(TextureHandle_Require(20000), TWPWLException);
    EXPECT_EQ(TextureHandle_Require(-1).kind, TextureRefKind::None);
}

// A sprite with skeleton data: sprite 7 has two atlas pages, textures 40 and 41.
int PageCount(int sprite) { return sprite == 7 ? 2 : 0; }
int PageTexture(int sprite, int page) { return sprite == 7 ? 40 + page : -1; }

TEST_F(TextureRegistryTest, GroupsAppendSkeletonPagesAndResolveOnlyTheChunksTextures)
{
    TextureGroup_SetSkeletonSource({PageCount, PageTexture});
    GameDataWriter w;
    // Group ui lists chunk textures 0, 2 and 1, plain sprite 3 and skeleton sprite 7. Its texture
    // count is thus 3 + 2 skeleton pages = 5, while skeleton sprite 7 is not added to the sprite
    // count.
    AddTextureGroups(w, {{"ui", {0, 2, 1}, {3}, {7}, {}, {}}, {"other", {5}, {}, {}, {}, {}}});
    const uint64_t body = Build(w, "TGIN");
    ImageReader image(file.data(), file.size());
    std::string error;
    ASSERT_TRUE(TGIN_Load(image, body, ChunkSize(body), &error)) << error;
    ASSERT_EQ(TextureGroup_Count(), 2);
    TextureGroup* g = TextureGroup_Find("ui");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->textureCount, 5);
    EXPECT_EQ(g->spriteCount, 1);
    const int ids[3] = {10, 11, 12};
    // Each chunk index is replaced by the id at that position: 0, 2, 1 become 10, 12, 11. The
    // skeleton pages 40 and 41 are registry ids already and stay as they are.
    TextureGroup_ResolveTextures(ids, 3);
    EXPECT_EQ(std::vector<int>(g->textures, g->textures + 5), (std::vector<int>{10, 12, 11, 40, 41}));
    EXPECT_EQ(TextureGroup_Find("other")->textures[0], 5);  // past the TXTR count: kept
    EXPECT_EQ(TextureGroup_Find("UI"), nullptr);
    EXPECT_EQ(TextureGroup_FindByTexture(41), g);
}

TEST_F(TextureRegistryTest, GroupChunksThatLieAreRefused)
{
    struct Case {
        const char* what;
        uint32_t version;
        int patchAt;  // body offset of a word to overwrite, -1 none
        uint32_t value;
    } cases[] = {
        {"version 2", 2, -1, 0},
        {"group count beyond the chunk", 1, 4, 1000},
        {"record offset outside the file", 1, 8, 0x7FFFFFF0},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        AddTextureGroups(w, {{"g", {0}, {}, {}, {}, {}}}, c.version);
        const uint64_t body = Build(w, "TGIN");
        // The chunk is built whole and then one word is spoiled: offset 4 of the body holds the
        // group count, offset 8 the first record's offset from the start of the file.
        if (c.patchAt >= 0) std::memcpy(file.data() + body + c.patchAt, &c.value, 4);
        ImageReader image(file.data(), file.size());
        std::string error;
        EXPECT_FALSE(TGIN_Load(image, body, ChunkSize(body), &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // A list count larger than the bytes after it.
    GameDataWriter w;
    AddTextureGroups(w, {{"g", {0}, {}, {}, {}, {}}});
    const uint64_t body = Build(w, "TGIN");
    uint32_t record, list;
    // Follows the offsets down to the list: the body's word 8 leads to the record, the record's
    // word 4 to its texture list, and the list begins with its count.
    std::memcpy(&record, file.data() + body + 8, 4);
    std::memcpy(&list, file.data() + record + 4, 4);
    const uint32_t huge = 0x20000000;
    std::memcpy(file.data() + list, &huge, 4);
    ImageReader image(file.data(), file.size());
    std::string error;
    EXPECT_FALSE(TGIN_Load(image, body, ChunkSize(body), &error));
}

TEST_F(TextureRegistryTest, EmbeddedImagesAreFoundWholeOrByPart)
{
    GameDataWriter w;
    AddEmbeddedImages(w, {{"particle_disk", {1, 2, 3}}, {"disk", {4}}, {std::nullopt, {5}}, {"empty", {}}});
    const uint64_t body = Build(w, "EMBI");
    ImageReader image(file.data(), file.size());
    std::string error;
    ASSERT_TRUE(EMBI_Load(image, body, ChunkSize(body), &error)) << error;
    ASSERT_EQ(EmbeddedImage_Count(), 4);
    // A partial search takes the first name in file order that contains the text, so particle_disk
    // wins over the later exact disk. The whole-name search skips it.
    const EmbeddedImage* partial = EmbeddedImage_Find("disk", true);
    const EmbeddedImage* exact = EmbeddedImage_Find("disk", false);
    ASSERT_NE(partial, nullptr);
    ASSERT_NE(exact, nullptr);
    EXPECT_STREQ(partial->name, "particle_disk");
    EXPECT_EQ(partial->data[0], 1);
    EXPECT_EQ(exact->data[0], 4);
    // The data lies inside the file's own bytes, and bytesToEnd runs from there to the end of the
    // file, not to the end of the image.
    EXPECT_EQ(partial->bytesToEnd, file.size() - (partial->data - file.data()));
    EXPECT_EQ(EmbeddedImage_Find("Disk", false), nullptr);
    // A null name matches nothing, not even the third image, which has no name.
    EXPECT_EQ(EmbeddedImage_Find(nullptr, true), nullptr);
    // An image of no bytes is still listed and found by name, but its data is null.
    EXPECT_EQ(EmbeddedImage_Find("empty", false)->data, nullptr);

    for (uint32_t version : {0u, 2u}) {
        GameDataWriter v;
        AddEmbeddedImages(v, {{"a", {1}}}, version);
        const uint64_t b = Build(v, "EMBI");
        ImageReader im(file.data(), file.size());
        EXPECT_FALSE(EMBI_Load(im, b, ChunkSize(b), &error)) << version;
    }
}

}  // namespace
