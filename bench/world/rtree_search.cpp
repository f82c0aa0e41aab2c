// Rectangle queries on the instance R-tree against Boost.Geometry's R-tree with the same
// node size and split (quadratic, 6 and 2): 10,000 boxes of 16x16 in a 4096x4096 room and
// 1,000 query rectangles, all from one fixed seed. Items are queries per iteration.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "world/rtree.h"

// Times counting the hits of a batch of rectangle queries on two trees filled from one shared
// scene. The scene is built once, on first use, and each benchmark inserts its boxes in the same
// order before its timed loop, so building the tree is not measured. Hits go into a running total,
// handed to DoNotOptimize after the loop so that the searches are not dropped as unused work.
class CInstance;

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using Point = bg::model::point<float, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, uintptr_t>;
using Tree = RTree<CInstance*, float, float, 6, 2>;

struct Scene {
    std::vector<Box> boxes;
    std::vector<Box> queries;
    Scene() {
        std::mt19937 rng(4096);
        // Corners stop at 4080 so that a 16-wide box ends inside the room; a query starting there
        // with size 128 reaches 4208, past the edge.
        std::uniform_real_distribution<float> at(0, 4096 - 16);
        std::uniform_real_distribution<float> size(8, 128);
        for (int i = 0; i < 10000; ++i) {
            const float x = at(rng), y = at(rng);
            boxes.emplace_back(Point(x, y), Point(x + 16, y + 16));
        }
        for (int i = 0; i < 1000; ++i) {
            const float x = at(rng), y = at(rng);
            queries.emplace_back(Point(x, y), Point(x + size(rng), y + size(rng)));
        }
    }
};

const Scene& TheScene() {
    static const Scene scene;
    return scene;
}

// The context must point to an int64_t, here the caller's total. The instance pointer is ignored,
// as the stored ones address no object.
bool Count(CInstance*, void* context) {
    ++*static_cast<int64_t*>(context);
    return true;
}

void BM_RTreeSearch(benchmark::State& state) {
    const Scene& s = TheScene();
    Tree tree;
    for (size_t i = 0; i < s.boxes.size(); ++i) {
        const float min[2] = {s.boxes[i].min_corner().get<0>(), s.boxes[i].min_corner().get<1>()};
        const float max[2] = {s.boxes[i].max_corner().get<0>(), s.boxes[i].max_corner().get<1>()};
        // The pointer is only a number made from the index and must not be dereferenced: box 0
        // gets 16, box 9999 gets 160000, all distinct and none null.
        tree.Insert(min, max, reinterpret_cast<CInstance*>((i + 1) * 16));
    }
    int64_t found = 0;
    for (auto _ : state) {
        for (const Box& q : s.queries) {
            const float min[2] = {q.min_corner().get<0>(), q.min_corner().get<1>()};
            const float max[2] = {q.max_corner().get<0>(), q.max_corner().get<1>()};
            tree.Search(min, max, Count, &found);
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.queries.size()));
}
BENCHMARK(BM_RTreeSearch);

void BM_BoostRTreeSearch(benchmark::State& state) {
    const Scene& s = TheScene();
    bgi::rtree<Value, bgi::quadratic<6, 2>> tree;
    for (size_t i = 0; i < s.boxes.size(); ++i) tree.insert(Value(s.boxes[i], i));
    int64_t found = 0;
    for (auto _ : state) {
        for (const Box& q : s.queries) {
            // Steps through the matches with query iterators, so no container of results is
            // filled.
            for (auto it = tree.qbegin(bgi::intersects(q)); it != tree.qend(); ++it) ++found;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.queries.size()));
}
BENCHMARK(BM_BoostRTreeSearch);

}  // namespace

BENCHMARK_MAIN();
