// asset_get_index's lookup by name over assets of every kind the engine holds (objects,
// sprites, backgrounds, paths, time lines, rooms), against one std::unordered_map from name
// to index filled with the same names. Both sides look up every name once per iteration,
// in the same shuffled order. The argument is the number of assets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/background.h"
#include "assets/sprite.h"
#include "script/asset_lookup.h"
#include "script/path_table.h"
#include "world/object_type.h"
#include "world/room_list.h"
#include "world/time_line.h"

namespace {

struct Assets {
    std::vector<std::string> names;  // shuffled
    std::unordered_map<std::string, int> reference;
};

// Makes n assets spread over six kinds; their names as the tables hold them.
const Assets& Make(int n)
{
    static int made = -1;
    static Assets assets;
    if (made == n) return assets;
    Object_FreeAll();
    Object_InitMap();
    Sprite_Init();
    Background_Shutdown();
    Path_FreeAll();
    TimeLine_FreeAll();
    Room_FreeAll();
    assets = {};
    for (int i = 0; i < n; ++i) {
        const std::string name = "asset_" + std::to_string(i);
        int index = -1, kind = 0;
        switch (i % 6) {
        case 0:
            index = Object_Add();
            Object_Find(index)->SetName(name.c_str());
            kind = ASSET_OBJECT;
            break;
        case 1: {
            auto* s = new CSprite;
            s->name = name.c_str();
            index = Sprite_Add(s);
            kind = ASSET_SPRITE;
            break;
        }
        case 2:
            index = Background_Add(new CBackground, name.c_str());
            kind = ASSET_BACKGROUND;
            break;
        case 3:
            index = Path_Add();
            kind = ASSET_PATH;
            break;
        case 4:
            index = TimeLine_Add();
            kind = ASSET_TIMELINE;
            break;
        default:
            index = Room_Add();
            kind = ASSET_ROOM;
            break;
        }
        const char* held = Asset_GetName(index, kind);
        if (!held) continue;
        assets.names.emplace_back(held);
        assets.reference.emplace(held, index);
    }
    std::shuffle(assets.names.begin(), assets.names.end(), std::mt19937(7));
    made = n;
    return assets;
}

void BM_AssetGetIndex(benchmark::State& state)
{
    const Assets& a = Make(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& name : a.names) {
            int kind = -1;
            benchmark::DoNotOptimize(Asset_FindByName(name.c_str(), &kind));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.names.size()));
}

void BM_UnorderedMap(benchmark::State& state)
{
    const Assets& a = Make(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& name : a.names) {
            const char* text = name.c_str();
            benchmark::DoNotOptimize(a.reference.find(std::string(text)));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.names.size()));
}

BENCHMARK(BM_AssetGetIndex)->Arg(12)->Arg(10000);
BENCHMARK(BM_UnorderedMap)->Arg(12)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
