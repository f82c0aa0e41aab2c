// The loader's texture chunks with the real texture creator: pages, page entries, texture
// groups and embedded images, in either order, and damaged forms of each.
#include <gtest/gtest.h>

#include "app/game_loader_fixture.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;

// Fixture that builds a small game file with the texture chunks, loads it through the real texture
// creator and lets the tests look up the results by runtime id. The creator is a global hook, so
// SetUp installs it before any load and TearDown takes it out again.
class TextureChunksTest : public GameLoaderTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and, in TearDown, torn down first, while the creator is
        // still installed and the textures still exist.
        GameLoaderTest::SetUp();
        Caddow_SetTextureCreator(Texture_CreateForGameData);
        // A texture made before the game's own, so runtime ids differ from chunk indices.
        std::vector<uint32_t> p(4, 0);
        // Four zero pixels fill the 2 x 2 texture. It takes a slot before any load, so a page's
        // chunk index passed off as a runtime id would show up in the tests.
        first = Texture_CreateFromPixels(2, 2, p.data(), 16);
    }
    void TearDown() override
    {
        GameLoaderTest::TearDown();
        Caddow_SetTextureCreator(nullptr);
        // Also drops `first`, which belongs to no game and outlives Caddow_FreeGameData.
        Texture_FreeAll();
    }
    // Two "RAW " pages (4 x 4 and 8 x 2, the second with an extra word), three entries, one
    // group and two embedded images.
    void Write(GameDataWriter& w, uint32_t groupVersion = 1)
    {
        // The last number of an entry is its page index: 0, 1, 0 here, which the load turns into
        // runtime ids.
        AddTexturePageEntries(w, {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}, {2, 0, 6, 2, 1, 1, 6, 2, 8, 4, 1},
                                  {1, 1, 2, 2, 0, 0, 2, 2, 2, 2, 0}});
        // The second page carries a 2 that comes back as two mip levels and the mipmap flag.
        AddTexturePages(w, {{0, 0, RawPageImage(4, 4, std::vector<uint32_t>(16, 0xFF00FF00u))},
                            {1, 2, RawPageImage(8, 2, std::vector<uint32_t>(16, 0xFFFF0000u))}});
        // Member 7 names no page, since there are only pages 0 and 1; it checks that such a number
        // is kept as it is.
        AddTextureGroups(w, {{"world", {1, 0, 7}, {2}, {}, {}, {}}}, groupVersion);
        // The two bytes of "splash" are not an image, yet the load is expected to succeed.
        AddEmbeddedImages(w, {{"shape_disk", RawPageImage(1, 1, {0xFFFFFFFFu})}, {"splash", {1, 2}}});
    }
    int first = -1;
};

TEST_F(TextureChunksTest, PagesEntriesGroupsAndImagesLoadInEitherOrder)
{
    // The second order reads the groups before the pages exist, so their indices can only become
    // runtime ids later on.
    const std::vector<std::vector<std::string>> orders = {{"TPAG", "TXTR", "TGIN", "EMBI"},
                                                          {"TGIN", "EMBI", "TPAG", "TXTR"}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.front());
        GameDataWriter w;
        Write(w);
        w.SetChunkOrder(order);
        Bytes file = w.Build();
        LoadStatus s = Load(file);
        ASSERT_TRUE(s.ok) << s.message;
        const std::vector<int>& ids = Caddow_TextureIds();
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_NE(ids[0], 0);
        for (int i = 0; i < 2; ++i) EXPECT_NE(ids[i], first);
        const int sizes[2][2] = {{4, 4}, {8, 2}};
        for (int i = 0; i < 2; ++i) {
            TextureEntry* e = Texture_GetEntry(ids[i]);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->width, sizes[i][0]);
            EXPECT_EQ(e->height, sizes[i][1]);
            EXPECT_FLOAT_EQ(e->inverseWidth, 1.0f / sizes[i][0]);
        }
        // Only the second page was written with mip levels, so it is the one examined.
        EXPECT_TRUE(Texture_GetHandle(ids[1])->flags & kTexMipmaps);
        EXPECT_EQ(Texture_GetHandle(ids[1])->mipLevels, 2);
        // The entries are registered in chunk order and hold runtime ids.
        ASSERT_EQ(TextureHandle_PageCount(), 3);
        // The page indices 0, 1, 0 from Write, translated to runtime ids.
        const int pageTexture[3] = {ids[0], ids[1], ids[0]};
        for (int i = 0; i < 3; ++i) {
            TextureRef r = TextureHandle_Resolve(kPageHandleBase + i);
            ASSERT_EQ(r.kind, TextureRefKind::Page);
            EXPECT_EQ(r.textureId, pageTexture[i]);
            // The resolved entry must be the record inside the loaded image, not a copy. Its
            // offset is read from the table after the chunk's count word: entry i stands at body +
            // 4 + 4 * i, so entry 2 at body + 12.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(r.page), Caddow_GameImage() + ImageU32(w.ChunkBodyOffset("TPAG") + 4 + 4 * i));
        }
        TextureRef second = TextureHandle_Resolve(kPageHandleBase + 1);
        EXPECT_EQ(second.page->w, 6);
        EXPECT_EQ(second.page->original_width, 8);
        // Texture groups name runtime ids once both chunks are read, whichever came first.
        TextureGroup* g = TextureGroup_Find("world");
        ASSERT_NE(g, nullptr);
        // The written members {1, 0, 7} become {ids[1], ids[0], 7}.
        EXPECT_EQ(std::vector<int>(g->textures, g->textures + 3), (std::vector<int>{ids[1], ids[0], 7}));
        // The stored name is "shape_disk", while the lookup leaves the prefix out and passes true.
        const EmbeddedImage* disk = EmbeddedImage_Find("disk", true);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(std::memcmp(disk->data, "RAW ", 4), 0);
        // Freeing the game frees what pointed into it.
        Caddow_FreeGameData();
        EXPECT_EQ(TextureHandle_PageCount(), 0);
        EXPECT_EQ(TextureGroup_Count(), 0);
        EXPECT_EQ(EmbeddedImage_Count(), 0);
        EXPECT_FALSE(Texture_Exists(ids[0]));
        // Freeing the game must leave alone a texture that it did not create.
        EXPECT_TRUE(Texture_Exists(first));
    }
}

TEST_F(TextureChunksTest, DamagedTextureChunksFailTheLoadWithTheirName)
{
    // Each case patches one word of a good file. The writer is passed along because it knows where
    // the chunk bodies lie in the built bytes.
    struct Case {
        const char* what;
        void (*breakIt)(GameDataWriter& w, Bytes& f);
        const char* expected;
    } cases[] = {
        {"group version", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("TGIN"), 2); }, "TGIN version 2"},
        {"group count", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("TGIN") + 4, 0x10000000); }, "TGIN"},
        {"group record", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("TGIN") + 8, 0xFFFFFF00u); }, "TGIN group 0"},
        {"group list count", [](GameDataWriter& w, Bytes& f) {
             // Two steps lead to the count: the table at body + 8 gives the group record, and the
             // record's second word gives the offset of its first list, which starts with its
             // count.
             const uint32_t record = ReadU32(f, w.ChunkBodyOffset("TGIN") + 8);
             PatchU32(f, ReadU32(f, record + 4), 0x3FFFFFFF);
         }, "TGIN group 0"},
        {"image version", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("EMBI"), 3); }, "EMBI"},
        {"image count", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("EMBI") + 4, 0x01000000); }, "EMBI"},
        {"image data", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("EMBI") + 12, 0x7FFFFFF0); }, "EMBI image 0"},
        {"page entry", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("TPAG") + 8, 0x7FFFFFF0); }, "TPAG entry 1"},
        {"page count", [](GameDataWriter& w, Bytes& f) { PatchU32(f, w.ChunkBodyOffset("TPAG"), 0x20000000); }, "TPAG count"},
        {"page data", [](GameDataWriter& w, Bytes& f) {
             // The word after the page count is the offset of the first page record; the data
             // offset lies 8 bytes into that record.
             const uint32_t entry = ReadU32(f, w.ChunkBodyOffset("TXTR") + 4);
             PatchU32(f, entry + 8, 0x7FFFFFF0);
         }, "TXTR data of entry 0"},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        Write(w);
        Bytes file = w.Build();
        c.breakIt(w, file);
        // Nothing is freed between the cases, so pages kept by any of the ten loads would show in
        // the count at the end.
        LoadStatus s = Load(file);
        EXPECT_FALSE(s.ok) << c.what;
        EXPECT_NE(s.message.find(c.expected), std::string::npos) << c.what << ": " << s.message;
    }
    // Pages made before a chunk further on failed go with the game.
    Caddow_FreeGameData();
    int live = 0;
    // Texture_Exists adds 1 for each used slot; the one left over is `first`.
    for (int id = 0; id < Texture_SlotCount(); ++id) live += Texture_Exists(id);
    EXPECT_EQ(live, 1);
}

}  // namespace
