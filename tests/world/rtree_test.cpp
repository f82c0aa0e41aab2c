// The R-tree: seeded runs against a brute-force scan and against Boost.Geometry's tree, a
// checker of fill, levels and covers, and small fixtures for splits, removals and lines.
#include "world/rtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

class CInstance;

namespace {

using Tree = RTree<CInstance*, float, float, 6, 2>;
using Rect = Tree::Rect;
using Node = Tree::Node;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Entries are stand-in pointers that are never read through.
CInstance* Datum(int i) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(i + 1) * 16); }
int Index(CInstance* p) { return static_cast<int>(reinterpret_cast<uintptr_t>(p) / 16) - 1; }

Rect R(float x0, float y0, float x1, float y1) { return Rect{{x0, y0}, {x1, y1}}; }

bool Collect(CInstance* data, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(Index(data));
    return true;
}

std::vector<int> Search(const Tree& t, const Rect& r) {
    std::vector<int> out;
    const int n = t.Search(r.min, r.max, Collect, &out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    std::sort(out.begin(), out.end());
    return out;
}

// The entries with the rectangles the tree hands over, by index.
bool CollectRect(CInstance* data, const Rect& r, void* context) {
    (*static_cast<std::map<int, Rect>*>(context))[Index(data)] = r;
    return true;
}

std::map<int, Rect> SearchRects(const Tree& t, const Rect& r) {
    std::map<int, Rect> out;
    const int n = t.SearchRects(r.min, r.max, CollectRect, &out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

bool SameRect(const Rect& a, const Rect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<int> SearchLine(const Tree& t, float x1, float y1, float x2, float y2) {
    std::vector<int> out;
    const int n = t.SearchLine(x1, y1, x2, y2, Collect, &out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    std::sort(out.begin(), out.end());
    return out;
}

bool HasNaN(const Rect& r) {
    return std::isnan(r.min[0]) || std::isnan(r.min[1]) || std::isnan(r.max[0]) || std::isnan(r.max[1]);
}

bool Contains(const Rect& outer, const Rect& inner) {
    return outer.min[0] <= inner.min[0] && outer.min[1] <= inner.min[1] && outer.max[0] >= inner.max[0] &&
           outer.max[1] >= inner.max[1];
}

// Walks the tree: every node but the root holds 2..6 branches, levels step down by one to
// leaves at 0, every inner rectangle holds the findable rectangles below it. The entries
// met, by index.
void CheckNode(const Node* node, bool isRoot, int level, std::vector<Rect>* path, std::vector<int>* entries,
               int* nodes) {
    ++*nodes;
    ASSERT_EQ(node->level, level);
    ASSERT_LE(node->count, 6);
    if (!isRoot || level > 0) {
        ASSERT_GE(node->count, 2);
    }
    for (int i = 0; i < node->count; ++i) {
        const Rect& r = node->branch[i].rect;
        if (!HasNaN(r)) {
            for (const Rect& p : *path) ASSERT_TRUE(Contains(p, r)) << "cover misses a rectangle at level " << level;
        }
        if (level == 0) {
            entries->push_back(Index(node->branch[i].data));
        } else {
            path->push_back(r);
            CheckNode(node->branch[i].child, false, level - 1, path, entries, nodes);
            path->pop_back();
        }
    }
}

std::vector<int> CheckTree(const Tree& t, int* nodesOut = nullptr) {
    std::vector<Rect> path;
    std::vector<int> entries;
    int nodes = 0;
    const Node* root = t.Root();
    CheckNode(root, true, root->level, &path, &entries, &nodes);
    std::sort(entries.begin(), entries.end());
    if (nodesOut) *nodesOut = nodes;
    return entries;
}

// The brute-force side: the same overlap and line tests over every live entry.
struct Model {
    std::map<int, Rect> live;
    std::vector<int> Search(const Rect& q) const {
        std::vector<int> out;
        for (const auto& [i, r] : live)
            if (Tree::Overlap(q, r)) out.push_back(i);
        return out;
    }
    std::vector<int> SearchLine(float x1, float y1, float x2, float y2) const {
        if (!(x1 < x2)) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        std::vector<int> out;
        for (const auto& [i, r] : live)
            if (Tree::LineMeets(x1, y1, x2, y2, r)) out.push_back(i);
        return out;
    }
    std::vector<int> Keys() const {
        std::vector<int> out;
        for (const auto& kv : live) out.push_back(kv.first);
        return out;
    }
};

// Boxes of every awkward kind: ordinary, points, lines, huge, on a coarse grid so that edges
// touch, infinite, and with NaN in them.
struct BoxMaker {
    std::mt19937 rng;
    bool finiteOnly;
    float U(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    Rect Make() {
        const int kind = static_cast<int>(rng() % (finiteOnly ? 5 : 8));
        const float x = U(0, 1000), y = U(0, 1000);
        switch (kind) {
            case 0:
            case 1: return R(x, y, x + U(0, 40), y + U(0, 40));
            case 2: return R(x, y, x, y);  // a point
            case 3: {                      // grid cells that touch their neighbours
                const float gx = std::floor(x / 50) * 50, gy = std::floor(y / 50) * 50;
                return R(gx, gy, gx + 50, gy + 50);
            }
            case 4: return R(x - 1e6f, y, x + 1e6f, y + U(0, 3));  // huge
            case 5: return R(-kInf, y, x, y + 10);
            case 6: return R(x, y, kInf, kInf);
            default: {
                Rect r = R(x, y, x + 10, y + 10);
                (&r.min[0])[rng() % 4] = kNaN;
                return r;
            }
        }
    }
};

TEST(RTreeTest, SeededRunsAgreeWithABruteForceScan) {
    for (const uint32_t seed : {1u, 77u, 2024u}) {
        SCOPED_TRACE(seed);
        Tree tree(64);  // small blocks, so that runs cross block boundaries
        Model model;
        BoxMaker boxes{std::mt19937(seed), false};
        int next = 0;
        for (int op = 1; op <= 10000; ++op) {
            const uint32_t what = boxes.rng() % 10;
            if (model.live.size() < 50 || what < 4) {
                const Rect r = boxes.Make();
                ASSERT_TRUE(tree.Insert(r.min, r.max, Datum(next)));
                model.live[next++] = r;
            } else {
                auto it = model.live.begin();
                std::advance(it, boxes.rng() % model.live.size());
                const int i = it->first;
                // Removal by the stored box, or by a box that misses it, as a stale caller's.
                const Rect given = what < 8 ? it->second : boxes.Make();
                ASSERT_TRUE(tree.Remove(given.min, given.max, Datum(i), true)) << "op " << op;
                if (what < 7) {
                    model.live.erase(it);
                } else {  // a move
                    const Rect r = boxes.Make();
                    ASSERT_TRUE(tree.Insert(r.min, r.max, Datum(i)));
                    it->second = r;
                }
            }
            if (op % 250 != 0) continue;
            ASSERT_EQ(CheckTree(tree), model.Keys()) << "op " << op;
            for (int q = 0; q < 20; ++q) {
                const Rect query = boxes.Make();
                ASSERT_EQ(Search(tree, query), model.Search(query)) << "op " << op;
                // The same entries with the rectangles they were given.
                const std::map<int, Rect> withRects = SearchRects(tree, query);
                ASSERT_EQ(withRects.size(), model.Search(query).size()) << "op " << op;
                for (const auto& [i, r] : withRects) {
                    ASSERT_TRUE(model.live.count(i)) << "op " << op;
                    ASSERT_TRUE(SameRect(r, model.live.at(i))) << "op " << op << " entry " << i;
                }
                const float x1 = boxes.U(-50, 1050), y1 = boxes.U(-50, 1050);
                const float x2 = q % 4 == 0 ? x1 : boxes.U(-50, 1050);  // vertical lines too
                const float y2 = q % 4 == 1 ? y1 : boxes.U(-50, 1050);  // and horizontal ones
                ASSERT_EQ(SearchLine(tree, x1, y1, x2, y2), model.SearchLine(x1, y1, x2, y2)) << "op " << op;
            }
        }
        // Emptied entry by entry, the tree gives back a bare leaf root.
        for (const auto& [i, r] : model.live) ASSERT_TRUE(tree.Remove(r.min, r.max, Datum(i), true));
        EXPECT_EQ(tree.Root()->count, 0);
        EXPECT_EQ(tree.Root()->level, 0);
    }
}

TEST(RTreeTest, SeededRunsAgreeWithBoostGeometry) {
    namespace bg = boost::geometry;
    namespace bgi = boost::geometry::index;
    using Point = bg::model::point<float, 2, bg::cs::cartesian>;
    using Box = bg::model::box<Point>;
    using Value = std::pair<Box, int>;
    auto box = [](const Rect& r) { return Box(Point(r.min[0], r.min[1]), Point(r.max[0], r.max[1])); };

    for (const uint32_t seed : {5u, 99u}) {
        SCOPED_TRACE(seed);
        Tree tree;
        bgi::rtree<Value, bgi::quadratic<6, 2>> reference;
        std::map<int, Rect> live;
        BoxMaker boxes{std::mt19937(seed), true};
        int next = 0;
        for (int op = 1; op <= 10000; ++op) {
            if (live.size() < 50 || boxes.rng() % 2 == 0) {
                const Rect r = boxes.Make();
                tree.Insert(r.min, r.max, Datum(next));
                reference.insert(Value(box(r), next));
                live[next++] = r;
            } else {
                auto it = live.begin();
                std::advance(it, boxes.rng() % live.size());
                ASSERT_TRUE(tree.Remove(it->second.min, it->second.max, Datum(it->first), true));
                ASSERT_EQ(reference.remove(Value(box(it->second), it->first)), 1u);
                live.erase(it);
            }
            if (op % 500 != 0) continue;
            for (int q = 0; q < 20; ++q) {
                const Rect query = boxes.Make();
                std::vector<Value> hits;
                reference.query(bgi::intersects(box(query)), std::back_inserter(hits));
                std::vector<int> expected;
                for (const Value& v : hits) expected.push_back(v.second);
                std::sort(expected.begin(), expected.end());
                ASSERT_EQ(Search(tree, query), expected) << "op " << op;
            }
        }
    }
}

TEST(RTreeTest, SevenEntriesSplitTheRootLeafIntoTwoLeavesUnderALevelOneRoot) {
    Tree tree;
    for (int i = 0; i < 7; ++i) {
        const Rect r = R(i * 10.0f, 0, i * 10.0f + 5, 5);
        tree.Insert(r.min, r.max, Datum(i));
    }
    const Node* root = tree.Root();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    EXPECT_GE(root->branch[0].child->count, 2);
    EXPECT_GE(root->branch[1].child->count, 2);
    EXPECT_EQ(root->branch[0].child->count + root->branch[1].child->count, 7);
    EXPECT_EQ(CheckTree(tree), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// The groups a split of the first six entries and a seventh gives, by entry index.
struct SplitCase {
    const char* name;
    Rect rects[7];
    std::vector<int> group0, group1;
};

TEST(RTreeTest, SplitSeedsAndAssignmentFollowTheirTieRules) {
    const SplitCase cases[] = {
        // Equal waste everywhere: the first pair seeds; equal growth goes to group 0 until
        // it holds five, the rest to group 1.
        {"identical",
         {R(0, 0, 1, 1), R(0, 0, 1, 1), R(0, 0, 1, 1), R(0, 0, 1, 1), R(0, 0, 1, 1), R(0, 0, 1, 1), R(0, 0, 1, 1)},
         {0, 2, 3, 4, 5},
         {1, 6}},
        // Four pairs waste most alike: the earliest, (0, 1), seeds.
        {"earliest pair seeds",
         {R(0, 0, 1, 1), R(100, 0, 101, 1), R(100, 0, 101, 1), R(0, 0, 1, 1), R(50, 0, 51, 1), R(50, 0, 51, 1),
          R(50, 0, 51, 1)},
         {0, 3, 4, 5, 6},
         {1, 2}},
        // Equal |growth difference|: the branch whose group is the smaller one is taken first,
        // which changes the covers and so where the rest go.
        {"equal difference to the smaller group",
         {R(1, 0, 1, 1), R(0, 1, 1, 2), R(1, 0, 1, 1), R(3, 0, 4, 1), R(6, 0, 6, 0), R(0, 1, 0, 2), R(2, 1, 2, 2)},
         {0, 2, 3, 4},
         {1, 5, 6}},
        // The seventh (the new branch) can be a seed: it wastes most with the first.
        {"new branch seeds",
         {R(0, 0, 1, 1), R(1, 0, 2, 1), R(2, 0, 3, 1), R(3, 0, 4, 1), R(4, 0, 5, 1), R(5, 0, 6, 1),
          R(500, 500, 501, 501)},
         {0, 1, 2, 3, 4},
         {5, 6}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        for (int i = 0; i < 7; ++i) tree.Insert(c.rects[i].min, c.rects[i].max, Datum(i));
        const Node* root = tree.Root();
        ASSERT_EQ(root->level, 1);
        std::vector<int> g0, g1;
        for (int i = 0; i < root->branch[0].child->count; ++i) g0.push_back(Index(root->branch[0].child->branch[i].data));
        for (int i = 0; i < root->branch[1].child->count; ++i) g1.push_back(Index(root->branch[1].child->branch[i].data));
        EXPECT_EQ(g0, c.group0);
        EXPECT_EQ(g1, c.group1);
    }
}

TEST(RTreeTest, RemovalByABoxThatMissesFindsTheEntryThroughTheWholeTree) {
    Tree tree;
    for (int i = 0; i < 40; ++i) {
        const Rect r = R(i * 20.0f, 0, i * 20.0f + 10, 10);
        tree.Insert(r.min, r.max, Datum(i));
    }
    ASSERT_GE(tree.Root()->level, 1);
    const Rect wrong = R(5000, 5000, 5001, 5001);
    EXPECT_TRUE(tree.Remove(wrong.min, wrong.max, Datum(17), true));
    EXPECT_FALSE(tree.Remove(wrong.min, wrong.max, Datum(17), true));  // gone
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i)
        if (i != 17) expected.push_back(i);
    EXPECT_EQ(CheckTree(tree), expected);
}

TEST(RTreeTest, EntriesWithNaNAreNeverFoundButAlwaysRemovable) {
    // Leaves of NaN entries only: their covers are NaN too, so neither the box nor the cover
    // of the tree leads to them; the removal must still find them by datum.
    Tree tree;
    for (int i = 0; i < 60; ++i) {
        const Rect r = i % 3 == 0 ? R(kNaN, kNaN, kNaN, kNaN) : R(i * 3.0f, 0, i * 3.0f + 2, 2);
        ASSERT_TRUE(tree.Insert(r.min, r.max, Datum(i)));
    }
    std::vector<int> all(60);
    for (int i = 0; i < 60; ++i) all[i] = i;
    ASSERT_EQ(CheckTree(tree), all);
    const Rect everywhere = R(-kInf, -kInf, kInf, kInf);
    for (int i : Search(tree, everywhere)) EXPECT_NE(i % 3, 0) << i;
    EXPECT_EQ(Search(tree, everywhere).size(), 40u);
    for (int i = 0; i < 60; i += 3) {
        const Rect nan = R(kNaN, 0, 0, 0);
        ASSERT_TRUE(tree.Remove(nan.min, nan.max, Datum(i), true)) << i;
    }
    std::vector<int> rest;
    for (int i = 0; i < 60; ++i)
        if (i % 3) rest.push_back(i);
    EXPECT_EQ(CheckTree(tree), rest);
}

TEST(RTreeTest, AllNaNNodesStillSplitIntoTwoHalves) {
    Tree tree;
    for (int i = 0; i < 200; ++i) {
        const Rect r = R(kNaN, kNaN, kNaN, kNaN);
        ASSERT_TRUE(tree.Insert(r.min, r.max, Datum(i)));
    }
    std::vector<int> all(200);
    for (int i = 0; i < 200; ++i) all[i] = i;
    EXPECT_EQ(CheckTree(tree), all);
}

TEST(RTreeTest, APointIsFoundByARectangleTouchingItOnAnEdge) {
    Tree tree;
    const float p[2] = {10, 10};
    tree.Insert(p, p, Datum(0));
    const struct {
        Rect query;
        bool found;
    } cases[] = {
        {R(0, 0, 10, 20), true},      // right edge on the point
        {R(10, 10, 20, 20), true},    // corner on it
        {R(0, 0, 9.99f, 20), false},  // just short
    };
    for (const auto& c : cases) EXPECT_EQ(Search(tree, c.query).size(), c.found ? 1u : 0u);
}

TEST(RTreeTest, RemovingDownToOneEntryReinsertsItAndCollapsesTheRoot) {
    Tree tree;
    for (int i = 0; i < 7; ++i) {
        const Rect r = R(i * 10.0f, 0, i * 10.0f + 5, 5);
        tree.Insert(r.min, r.max, Datum(i));
    }
    ASSERT_EQ(tree.Root()->level, 1);
    // Empty the second leaf down to one entry, which must then move to the first leaf.
    const Node* leaf = tree.Root()->branch[1].child;
    std::vector<int> removed;
    for (int i = leaf->count; i > 1; --i) removed.push_back(Index(leaf->branch[i - 1].data));
    const int freeBefore = tree.FreeNodeCount();
    for (int i : removed) {
        const Rect r = R(i * 10.0f, 0, i * 10.0f + 5, 5);
        ASSERT_TRUE(tree.Remove(r.min, r.max, Datum(i), true));
    }
    // Its last entry moved into the other leaf; the leaf and the one-branch root went to the pool.
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_EQ(tree.Root()->count, 7 - static_cast<int>(removed.size()));
    EXPECT_EQ(tree.FreeNodeCount(), freeBefore + 2);
    std::vector<int> expected;
    for (int i = 0; i < 7; ++i)
        if (std::find(removed.begin(), removed.end(), i) == removed.end()) expected.push_back(i);
    EXPECT_EQ(CheckTree(tree), expected);
}

TEST(RTreeTest, ReleasedNodesAreReusedBeforeANewBlock) {
    Tree tree(3);  // the root takes the first node of the first block
    Node* a = tree.AllocNode();
    Node* b = tree.AllocNode();
    ASSERT_EQ(tree.BlockCount(), 1);
    tree.FreeNode(a);
    tree.FreeNode(b);
    // Latest released first, and no new block while released nodes wait.
    EXPECT_EQ(tree.AllocNode(), b);
    EXPECT_EQ(tree.AllocNode(), a);
    EXPECT_EQ(tree.BlockCount(), 1);
    Node* c = tree.AllocNode();
    EXPECT_EQ(tree.BlockCount(), 2);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->level, -1);
    // A tree churned through many more nodes than it ever holds at once keeps its blocks.
    Tree churned(16);
    std::vector<Rect> rects;
    for (int i = 0; i < 40; ++i) rects.push_back(R(i * 10.0f, (i % 5) * 10.0f, i * 10.0f + 5, (i % 5) * 10.0f + 5));
    for (int i = 0; i < 40; ++i) churned.Insert(rects[i].min, rects[i].max, Datum(i));
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(churned.Remove(rects[i].min, rects[i].max, Datum(i), true));
        for (int i = 0; i < 40; ++i) churned.Insert(rects[i].min, rects[i].max, Datum(i));
    }
    const int blocks = churned.BlockCount();
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(churned.Remove(rects[i].min, rects[i].max, Datum(i), true));
        for (int i = 0; i < 40; ++i) churned.Insert(rects[i].min, rects[i].max, Datum(i));
    }
    EXPECT_EQ(churned.BlockCount(), blocks);
}

bool StopAtOnce(CInstance*, void* context) {
    ++*static_cast<int*>(context);
    return false;
}

TEST(RTreeTest, ASearchStoppedByItsCallbackAtTheFirstEntryReportsOne) {
    Tree tree;
    for (int i = 0; i < 20; ++i) {
        const Rect r = R(0, 0, 10, 10);
        tree.Insert(r.min, r.max, Datum(i));
    }
    int calls = 0;
    const Rect q = R(0, 0, 10, 10);
    EXPECT_EQ(tree.Search(q.min, q.max, StopAtOnce, &calls), 1);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(tree.SearchLine(-5, 5, 50, 5, StopAtOnce, &calls), 1);
    EXPECT_EQ(calls, 1);
}

TEST(RTreeTest, LinesMeetRectanglesUpToOnePastTheirRightAndBottomEdges) {
    const Rect r = R(10, 10, 20, 20);
    const struct {
        const char* name;
        float x1, y1, x2, y2;
        bool meets;
    } cases[] = {
        {"horizontal through the middle", 0, 15, 30, 15, true},
        {"ending exactly at minX", 0, 15, 10, 15, true},
        {"ending short of minX", 0, 15, 9.9f, 15, false},
        {"starting at maxX + 1", 21, 15, 40, 15, false},
        {"starting in the right margin", 20.5f, 15, 40, 15, true},
        {"given right to left", 30, 15, 0, 15, true},
        {"vertical in the right margin, crossing", 20.5f, 0, 20.5f, 30, true},
        {"vertical in the right margin, upwards", 20.5f, 30, 20.5f, 0, true},
        {"vertical in the right margin, above", 20.5f, 0, 20.5f, 5, false},
        {"vertical through the middle", 15, 0, 15, 30, true},
        {"diagonal passing the corner", 0, 12, 12, 0, false},
        {"diagonal across", 0, 0, 30, 30, true},
        {"in the bottom margin", 0, 20.5f, 30, 20.5f, true},
        {"at maxY + 1", 0, 21, 30, 21, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.Insert(r.min, r.max, Datum(0));
        EXPECT_EQ(SearchLine(tree, c.x1, c.y1, c.x2, c.y2).size(), c.meets ? 1u : 0u);
    }
}

}  // namespace
