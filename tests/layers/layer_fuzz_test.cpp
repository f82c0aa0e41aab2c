// Deterministic mutations of a written room layer list and of saved layer blocks through the
// readers: each input is taken or refused with a reason and no change, without a crash or a
// leak (the sanitizer build checks).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "layer_fuzz_input.h"
#include "room_layers_writer.h"

namespace {

using namespace layertest;
using namespace roomlayerswriter;

class LayerFuzzTest : public LayerTest {};

std::vector<uint8_t> Input(uint8_t mode, uint32_t list, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> in{mode, 0, 0, 0, 0};
    std::memcpy(in.data() + 1, &list, 4);
    in.insert(in.end(), bytes.begin(), bytes.end());
    return in;
}

// Up to four edits at or after `from`: a byte changed, bytes cut out, a run copied in, the end
// cut off, or a word set to a value that sizes and counts are made of.
void Mutate(std::vector<uint8_t>* in, size_t from, std::mt19937* rng)
{
    static const uint32_t kWords[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x10000u, 0xFFFFu};
    const int edits = 1 + static_cast<int>((*rng)() % 4);
    for (int e = 0; e < edits && in->size() > from; ++e) {
        const size_t at = from + (*rng)() % (in->size() - from);
        switch ((*rng)() % 5) {
            case 0: (*in)[at] = static_cast<uint8_t>((*rng)()); break;
            case 1: in->erase(in->begin() + static_cast<ptrdiff_t>(at),
                              in->begin() + static_cast<ptrdiff_t>(std::min(in->size(), at + 1 + (*rng)() % 8)));
                break;
            case 2: {
                const size_t src = from + (*rng)() % (in->size() - from);
                const std::vector<uint8_t> run(in->begin() + static_cast<ptrdiff_t>(src),
                                               in->begin() + static_cast<ptrdiff_t>(std::min(in->size(), src + 1 + (*rng)() % 16)));
                in->insert(in->begin() + static_cast<ptrdiff_t>(at), run.begin(), run.end());
                break;
            }
            case 3: in->resize(at); break;
            default:
                if (at + 4 <= in->size()) std::memcpy(in->data() + at, &kWords[(*rng)() % std::size(kWords)], 4);
                break;
        }
    }
}

TEST_F(LayerFuzzTest, MutatedListsAndBlocksAreTakenOrRefusedCleanly)
{
    // A list with every layer type and payload.
    auto back = Layer(1, 1, 300, "Back");
    auto insts = Layer(2, 2, 200, "Inst");
    insts.instances = {100001, 100002};
    auto assets = Layer(3, 3, 100, "Assets");
    assets.tiles = std::vector<pwtest::RoomTileDef>(2);
    assets.sprites = std::vector<pwtest::RoomLayerAssetDef>(1);
    auto map = Layer(4, 4, 50, "Map");
    map.tileSet = 0;
    map.mapWidth = 3;
    map.mapHeight = 2;
    map.cells = {1, 2, 3, 4, 5, 6};
    auto fx = Layer(5, 1, 10, "Fx");
    fx.effectType = "_e";
    fx.params = {{0, "g_A", "1"}, {1, "g_C", "#FF00FF00"}, {0, "g_A", "2"}};
    WrittenRoom w = Write({back, insts, assets, map, fx});
    // Two saved blocks: a layer with a background, a tilemap, a sprite and a tile, then an
    // empty one.
    CLayer* l = Layer_Create(room, 25, "Saved");
    auto* bg = Layer_Take<CLayerBackgroundElement>();
    bg->data = new CLayerBackgroundData;
    Layer_AddElement(room, l, bg, true);
    auto* tm = Layer_Take<CLayerTilemapElement>();
    tm->tileSet = 2;
    Tilemap_Allocate(tm, 2, 3);
    Layer_AddElement(room, l, tm, true);
    Layer_AddElement(room, l, Layer_Take<CLayerSpriteElement>(), true);
    Layer_AddElement(room, l, Layer_Take<CLayerTileElement>(), true);
    std::vector<uint8_t> blocks;
    Layer_WriteToBuffer(l, &blocks);
    Layer_WriteToBuffer(Layer_Create(room, 5, nullptr), &blocks);

    struct Seed {
        const char* what;
        std::vector<uint8_t> input;
        size_t from;  // mutations start here
    };
    const Seed seeds[] = {{"room layer list", Input(0, w.list, w.file), 5 + w.list},
                          {"saved layer blocks", Input(1, 0, blocks), 5}};
    std::mt19937 rng(20261213);
    for (const Seed& s : seeds) {
        EXPECT_EQ(Layer_RunFuzzInput(s.input.data(), s.input.size()), "") << s.what << " as written";
        int mutated = 0;
        for (int round = 0; round < 1500; ++round) {
            std::vector<uint8_t> in = s.input;
            Mutate(&in, s.from, &rng);
            const std::string problem = Layer_RunFuzzInput(in.data(), in.size());
            ASSERT_EQ(problem, "") << s.what << " round " << round;
            mutated += in != s.input;
        }
        EXPECT_GT(mutated, 0) << s.what;
    }
}

}  // namespace
