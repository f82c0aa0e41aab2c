// Drawing a room made with layers against a plain loop: the 10,000 boxes of room_draw.cpp
// spread over eight instance layers in front of a background layer. One iteration of
// "DrawLayeredRoom" is a frame of DrawRoom, which walks the room's layers and their elements;
// "PlainLoop" makes the same GR_DrawRectangle calls from an array of positions under the same
// views (see room_bench.h). Arguments: device (0 the recording null twin, 1 llvmpipe on the
// offscreen driver) and views (0 off, 4: four views on a quarter of the room each). Run with
// SDL_VIDEODRIVER=offscreen; PW_BENCH_POOLS=1 runs with the memory pools on.
#include "room_bench.h"

namespace {

using namespace room_bench;

// The same boxes in a room made with layers, as such a game's rooms are: a background layer
// (a colour fill) at the back, then eight instance layers of kInstances / 8 boxes each, and
// the four views of the flat room's set-up, each with the camera its room entry makes. The
// room's drawing walks its layers and reads each layer's elements when its turn comes,
// checking each again before use.
constexpr int kBoxLayers = 8;

struct LayeredWorld {
    pwtest::Bytes file;
    std::vector<std::pair<float, float>> positions;
    LayeredWorld() {
        pwtest::GameDataWriter w;
        pwtest::RoomDef room = BoxGame(w);
        room.flags = 2u << 16;  // an entry with its layer list
        for (int i = 0; i < 4; ++i) {
            pwtest::RoomViewDef& v = room.views[static_cast<size_t>(i)];
            v.visible = 1;
            v.xview = v.xport = (i % 2) * kWidth / 2;
            v.yview = v.yport = (i / 2) * kHeight / 2;
            v.wview = v.wport = kWidth / 2;
            v.hview = v.hport = kHeight / 2;
        }
        pwtest::RoomLayerDef back;
        back.name = "Background";
        back.id = 1;
        back.type = 1;
        back.depth = 1000;
        back.bgColour = 0xFF402010u;
        room.layers.push_back(back);
        for (int l = 0; l < kBoxLayers; ++l) {
            pwtest::RoomLayerDef layer;
            layer.name = "Boxes" + std::to_string(l);
            layer.id = 2 + l;
            layer.depth = 800 - 100 * l;
            room.layers.push_back(layer);
        }
        for (int i = 0; i < kInstances; ++i) {
            pwtest::RoomInstanceDef inst;
            const auto [x, y] = BoxAt(i);
            positions.push_back({x, y});
            inst.x = static_cast<int32_t>(x);
            inst.y = static_cast<int32_t>(y);
            inst.id = 100001 + i;
            room.instances.push_back(inst);
            room.layers[static_cast<size_t>(1 + i % kBoxLayers)].instances.push_back(inst.id);
        }
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().majorVersion = 2;
        w.header().lastInstanceId = 100001 + kInstances;
        file = w.Build();
        StartGame(file);
    }
};

LayeredWorld& TheWorld() {
    static LayeredWorld w;
    return w;
}

// The room's own views (and cameras), on or off.
void SetLayeredViews(int views) { g_RunRoom->viewsEnabled = views > 0; }

void BM_DrawLayeredRoom(benchmark::State& state) {
    Frames(state, [] { TheWorld(); }, SetLayeredViews, [](int) { DrawRoom(); });
}
BENCHMARK(BM_DrawLayeredRoom)->Apply(DevicesAndViews);

void BM_PlainLoop(benchmark::State& state) {
    Frames(state, [] { TheWorld(); }, SetLayeredViews, [](int views) { PlainFrame(views, TheWorld().positions); });
}
BENCHMARK(BM_PlainLoop)->Apply(DevicesAndViews);

}  // namespace

BENCHMARK_MAIN();
