// Room drawing against a plain loop: a room without layers holds 10,000 instances whose
// native Draw events each draw one filled 8 x 8 rectangle. One iteration of "DrawRoom" is a
// frame of DrawRoom (application surface, event passes, views, the copy to the window);
// "PlainLoop" makes the same GR_DrawRectangle calls from an array of positions (see
// room_bench.h). Arguments: device (0 the recording null twin, 1 llvmpipe on the offscreen
// driver) and views (0 off, 4: four views on a quarter of the room each). Run with
// SDL_VIDEODRIVER=offscreen; PW_BENCH_POOLS=1 runs with the memory pools on.
#include "room_bench.h"

namespace {

using namespace room_bench;

struct World {
    pwtest::Bytes file;
    std::vector<std::pair<float, float>> positions;
    World() {
        pwtest::GameDataWriter w;
        w.AddRoom(BoxGame(w));
        w.header().roomOrder = {0};
        w.header().majorVersion = 1;
        file = w.Build();
        StartGame(file);
        for (int i = 0; i < kInstances; ++i) {
            const auto [x, y] = BoxAt(i);
            g_RunRoom->CreateInstanceDepth(x, y, 0, 0);
            positions.push_back({x, y});
        }
    }
};

World& TheWorld() {
    static World w;
    return w;
}

void SetViews(int views) {
    CRoom* room = g_RunRoom;
    room->viewsEnabled = views > 0;
    for (int i = 0; i < 8; ++i) {
        CRoomView& v = room->views[i];
        v = CRoomView{};
        if (i >= views) continue;
        v.visible = 1;
        v.xview = static_cast<float>((i % 2) * kWidth / 2);
        v.yview = static_cast<float>((i / 2) * kHeight / 2);
        v.wview = kWidth / 2.0f;
        v.hview = kHeight / 2.0f;
        v.xport = (i % 2) * kWidth / 2;
        v.yport = (i / 2) * kHeight / 2;
        v.wport = kWidth / 2;
        v.hport = kHeight / 2;
    }
}

void BM_DrawRoom(benchmark::State& state) {
    Frames(state, [] { TheWorld(); }, SetViews, [](int) { DrawRoom(); });
}
BENCHMARK(BM_DrawRoom)->Apply(DevicesAndViews);

void BM_PlainLoop(benchmark::State& state) {
    Frames(state, [] { TheWorld(); }, SetViews, [](int views) { PlainFrame(views, TheWorld().positions); });
}
BENCHMARK(BM_PlainLoop)->Apply(DevicesAndViews);

}  // namespace

BENCHMARK_MAIN();
