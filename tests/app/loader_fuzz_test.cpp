// Deterministic mutation run over the loader: thousands of damaged game files made from a
// writer-built seed corpus must each load or be refused, never crash (run it under the
// sanitizer build to catch reads and writes outside the image).
#include <gtest/gtest.h>

#include <random>

#include "game_loader_fixture.h"
#include "loader_fuzz_input.h"
#include "support/asset_seed_games.h"
#include "support/effect_chunk_writer.h"
#include "support/extension_chunk_writer.h"
#include "support/texture_chunk_writer.h"

using namespace pwtest;

namespace {

std::vector<Bytes> SeedCorpus()
{
    std::vector<Bytes> seeds;
    for (int version : {14, 15}) {
        GameDataWriter w;
        w.header().version = static_cast<uint8_t>(version);
        w.header().roomOrder = {0, 1};
        int a = w.AddCode("pwl_Script_a",
                          "push.v self.a\npush.d 2\nadd.d.v\npop.v.v self.a\npush.v global.g\n"
                          "call.i show_debug_message 1\npop.v.v self.b\nexit.i\n");
        int b = w.AddCode("pwl_Script_b", "push.v self.b\ncall.i pwl_Script_a 1\npop.v.v self.a\nexit.i\n");
        w.AddScript("pwl_Script_a", a);
        w.AddEmptyScriptSlot();
        w.AddScript("pwl_Script_b", b);
        w.AddGlobalInit(b);
        w.AddGameEnd(a);
        w.options().constants = {{"VersionMajor", "1"}, {"@@SleepMargin", "2"}};
        LanguageTable l;
        l.keys = {"k"};
        l.languages = {{"en", "", {"v"}}};
        w.SetLanguages(l);
        TagTable t;
        t.tags = {"x"};
        t.assets = {{AssetKey(1, 2), {"x"}}};
        w.SetTags(t);
        seeds.push_back(w.Build());
    }
    for (Bytes& seed : SpriteAndBackgroundSeedGames()) seeds.push_back(std::move(seed));
    for (Bytes& seed : PathSeedGames()) seeds.push_back(std::move(seed));
    for (Bytes& seed : FontSeedGames()) seeds.push_back(std::move(seed));
    for (Bytes& seed : SoundSeedGames()) seeds.push_back(std::move(seed));
    for (Bytes& seed : ExtensionSeedGames()) seeds.push_back(std::move(seed));
    {
        GameDataWriter w;
        int a = w.AddCode("pwl_Script_outer", "push.v self.q\npop.v.v self.q\ninner:\nexit.i\n");
        w.AddSharedCode("pwl_Script_inner", a, "inner");
        seeds.push_back(w.Build());
    }
    {
        // Texture pages, their entries, texture groups and embedded images.
        GameDataWriter w;
        AddTexturePageEntries(w, {{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0}, {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}});
        AddTexturePages(w, {{0, 1, RawPageImage(2, 2, {1, 2, 3, 4})}, {1, 0, PngPageImage(1, 1, {0xFF00FF00u})}});
        AddTextureGroups(w, {{"g", {1, 0}, {0}, {}, {}, {}}});
        AddEmbeddedImages(w, {{"img", RawPageImage(1, 1, {5})}});
        seeds.push_back(w.Build());
    }
    {
        // Effect descriptions: filters and script effects with parameters of every type.
        GameDataWriter w;
        AddEffectDescriptions(
            w, {EffectEntryDef{"fx_a", R"({"name":"fx_a","type":"filter","parameters":[)"
                                       R"({"name":"v","type":"float","elements":2,"defaults":[1,2],"min":0},)"
                                       R"({"name":"s","type":"sampler","elements":1,"default":"spr","options":"repeat"}]})"},
                EffectEntryDef{"effect_b", R"({"type":"effect"})"}, EffectEntryDef{"fx_c", std::nullopt}});
        seeds.push_back(w.Build());
    }
    return seeds;
}

class LoaderFuzzTest : public GameLoaderTest {};

TEST_F(LoaderFuzzTest, MutatedFilesLoadOrAreRefusedWithoutACrash)
{
    std::vector<Bytes> seeds = SeedCorpus();
    for (const Bytes& s : seeds) ASSERT_TRUE(Loader_RunFuzzInput(s.data(), s.size()));
    std::mt19937 rng(12345);
    int loaded = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        Bytes f = seeds[rng() % seeds.size()];
        int kind = static_cast<int>(rng() % 4);
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !f.empty(); ++e) {
            size_t at = rng() % f.size();
            switch (kind) {
            case 0: f[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: f.resize(at); break;
            case 2:  // offset corruption: an aligned word becomes a nearby or wild offset
                if (f.size() >= 4) {
                    size_t w = (at & ~size_t(3)) % (f.size() - 3);
                    uint32_t v = rng() % 3 == 0 ? static_cast<uint32_t>(rng())
                                                : static_cast<uint32_t>(f.size() - (rng() % 16));
                    std::memcpy(&f[w], &v, 4);
                }
                break;
            default: f[at] = static_cast<uint8_t>(rng()); break;
            }
        }
        // Keep the size word right half of the time so the damage reaches the chunk readers.
        if (f.size() >= 8 && rng() % 2) PatchU32(f, 4, static_cast<uint32_t>(f.size() - 8));
        (Loader_RunFuzzInput(f.data(), f.size()) ? loaded : refused)++;
    }
    // Both roads must have been taken, or the mutations test nothing.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
