#include "core/chained_hash.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> WalkValues(CHash<int>& map) {
    std::vector<int> seen;
    CHash<int>::Iterator it(&map);
    int* value;
    while (it.Next(&value)) seen.push_back(*value);
    EXPECT_EQ(it.bucket, -1);
    EXPECT_EQ(it.node, nullptr);
    return seen;
}

TEST(CHash, BucketIsKeyAndMaskAndWalkRisesThroughBuckets) {
    CHash<int> map(4);
    ASSERT_EQ(map.BucketCount(), 4);
    int values[] = {9, 2, 1, 5, -1, 4};
    for (int& v : values) ASSERT_TRUE(map.Insert(v, &v));
    EXPECT_EQ(map.Count(), 6);
    // Buckets: 0 {4}, 1 {9, 1, 5}, 2 {2}, 3 {-1}; each in insertion order.
    EXPECT_EQ(WalkValues(map), (std::vector<int>{4, 9, 1, 5, 2, -1}));
    for (int& v : values) EXPECT_EQ(map.Find(v), &v);
    EXPECT_EQ(map.Find(13), nullptr);  // bucket 1, no such key

    CHash<int> empty(128);
    EXPECT_TRUE(WalkValues(empty).empty());
    struct Size {
        int asked, buckets;
    };
    for (Size s : {Size{128, 128}, Size{512, 512}, Size{100, 128}, Size{1, 1}, Size{0, 1}})
        EXPECT_EQ(CHash<int>(s.asked).BucketCount(), s.buckets) << s.asked;
}

TEST(CHash, DuplicateKeysAreFoundAndRemovedFirstFirst) {
    CHash<int> map(8);
    int a = 10, b = 20, c = 30;
    ASSERT_TRUE(map.Insert(5, &a));
    ASSERT_TRUE(map.Insert(13, &c));  // same bucket, other key
    ASSERT_TRUE(map.Insert(5, &b));
    EXPECT_EQ(map.Count(), 3);
    EXPECT_EQ(map.Find(5), &a);
    ASSERT_TRUE(map.Remove(5));
    EXPECT_EQ(map.Find(5), &b);
    EXPECT_EQ(map.Find(13), &c);
    EXPECT_EQ(WalkValues(map), (std::vector<int>{30, 20}));
    ASSERT_TRUE(map.Remove(5));
    EXPECT_FALSE(map.Remove(5));
    EXPECT_EQ(map.Find(5), nullptr);
    ASSERT_TRUE(map.Remove(13));
    EXPECT_EQ(map.Count(), 0);
    EXPECT_TRUE(WalkValues(map).empty());
    // The emptied bucket takes new nodes again.
    ASSERT_TRUE(map.Insert(21, &a));
    EXPECT_EQ(WalkValues(map), (std::vector<int>{10}));
}

// Removing by key and value takes that node wherever it stands among the key's nodes (first,
// middle, last), leaves the others in order, and refuses a pair no node holds.
TEST(CHash, RemoveValueTakesThePairsOwnNodeAmongRepeatedKeys) {
    const struct Case {
        int which;  // 0, 1 or 2 of the three values under key 5
        std::vector<int> left;
    } rows[] = {{0, {20, 30}}, {1, {10, 30}}, {2, {10, 20}}};
    for (const Case& r : rows) {
        CHash<int> map(8);
        int v[] = {10, 20, 30};
        int other = 40;
        for (int& x : v) ASSERT_TRUE(map.Insert(5, &x));
        ASSERT_TRUE(map.Insert(13, &other));  // same bucket, other key
        EXPECT_FALSE(map.RemoveValue(13, &v[r.which])) << r.which;
        EXPECT_FALSE(map.RemoveValue(6, &v[r.which])) << r.which;
        ASSERT_TRUE(map.RemoveValue(5, &v[r.which])) << r.which;
        EXPECT_FALSE(map.RemoveValue(5, &v[r.which])) << r.which;
        EXPECT_EQ(map.Count(), 3) << r.which;
        std::vector<int> left = r.left;
        left.push_back(40);
        EXPECT_EQ(WalkValues(map), left) << r.which;
        EXPECT_EQ(*map.Find(5), r.left[0]) << r.which;
    }
}

// The count of repeated keys, checked against the nodes after every change of a story: the
// lookup by id skips its walk among twins whenever it reads 0.
TEST(CHash, RepeatedKeysFollowsEveryInsertAndRemoval) {
    enum Op { Ins, Rem, RemVal, Clr };
    const struct Step {
        Op op;
        int key;
        int value;  // index into the values
        int repeated;
    } story[] = {
        {Ins, 5, 0, 0},    {Ins, 13, 1, 0},   {Ins, 5, 2, 1},  {Ins, 5, 3, 1},  {Ins, 13, 4, 2},
        {Rem, 5, 0, 2},    {RemVal, 5, 3, 1}, {Rem, 6, 0, 1},  {RemVal, 5, 3, 1},
        {RemVal, 13, 1, 0}, {Ins, 13, 1, 1},  {Ins, 7, 5, 1},  {Clr, 0, 0, 0},  {Ins, 13, 1, 0},
        {Ins, 13, 4, 1},   {Rem, 13, 0, 0},   {Rem, 13, 0, 0},
    };
    CHash<int> map(8);
    int values[6] = {0, 1, 2, 3, 4, 5};
    int line = 0;
    for (const Step& s : story) {
        ++line;
        switch (s.op) {
            case Ins: ASSERT_TRUE(map.Insert(s.key, &values[s.value])) << line; break;
            case Rem: map.Remove(s.key); break;
            case RemVal: map.RemoveValue(s.key, &values[s.value]); break;
            case Clr: map.Clear(eClear_NodesOnly); break;
        }
        EXPECT_EQ(map.RepeatedKeys(), s.repeated) << "step " << line;
        for (int key : {5, 6, 7, 13}) {
            int held = 0;
            CHash<int>::Iterator it(&map);
            int* v;
            while (it.Next(&v))
                for (int& x : values)
                    if (v == &x && map.Holds(key, v)) ++held;
            EXPECT_EQ(map.Repeats(key), held > 1) << "step " << line << " key " << key;
        }
    }
}

// A key's values come first to last, with nodes of other keys in the bucket (before, between
// and after them) passed over, and nothing for a key no node holds.
TEST(CHash, ForEachOfVisitsTheKeysOwnValuesInOrder) {
    CHash<int> map(8);
    int v[] = {0, 1, 2, 3, 4, 5, 6};
    const std::pair<int, int> inserts[] = {{13, 0}, {5, 1}, {21, 2}, {5, 3}, {13, 4}, {5, 5}, {6, 6}};
    for (const auto& [key, value] : inserts) ASSERT_TRUE(map.Insert(key, &v[value]));
    const struct Case {
        int key;
        std::vector<int> values;
    } rows[] = {{5, {1, 3, 5}}, {13, {0, 4}}, {21, {2}}, {6, {6}}, {29, {}}, {7, {}}};
    for (const Case& r : rows) {
        std::vector<int> seen;
        map.ForEachOf(r.key, [&](int* value) { seen.push_back(*value); });
        EXPECT_EQ(seen, r.values) << r.key;
    }
}

}  // namespace
