// Maps: keys, bucket order (checked against zlib's CRC-32), the nested-structure built-ins,
// deletion of keys that share a hash, and every error text of the map built-ins.
#include <malloc.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of heap bytes in use (its allocator keeps the heap).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>

#include "ds_test_support.h"
#include "core/memory_manager.h"
#include "data/ds_lock.h"
#include "script/value_compare.h"

namespace {

using namespace ds_test;

class DsMapTest : public DsTest {};

// zlib's CRC-32 with the final inversion undone: the bucket hash of a string key.
uint32_t Crc(const char* text) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(strlen(text)))) ^
           0xFFFFFFFFu;
}

TEST_F(DsMapTest, AddReplaceSetAndKeyIdentity) {
    const int m = NewMap();
    EXPECT_EQ(Num("ds_map_add", {Real(m), Str("a"), Real(1)}), 1);
    EXPECT_EQ(Num("ds_map_add", {Real(m), Str("a"), Real(9)}), 0);
    EXPECT_EQ(Num("ds_map_find_value", {Real(m), Str("a")}), 1);
    EXPECT_EQ(Num("ds_map_replace", {Real(m), Str("a"), Real(2)}), 1);
    EXPECT_EQ(Num("ds_map_find_value", {Real(m), Str("a")}), 2);
    EXPECT_EQ(Num("ds_map_replace", {Real(m), Str("b"), Real(3)}), 0);  // added
    EXPECT_EQ(Call("ds_map_set", {Real(m), Str("c"), Real(4)}), "");
    EXPECT_EQ(Num("ds_map_size", {Real(m)}), 3);
    // int32 1 and real 1 are one key; 0.1 + 0.2 and 0.3 hash apart and are two.
    EXPECT_EQ(Num("ds_map_add", {Real(m), Real(1), Str("one")}), 1);
    EXPECT_EQ(Num("ds_map_add", {Real(m), Int32(1), Str("again")}), 0);
    EXPECT_EQ(Num("ds_map_add", {Real(m), Real(0.1 + 0.2), Real(0)}), 1);
    EXPECT_EQ(Num("ds_map_add", {Real(m), Real(0.3), Real(0)}), 1);
    EXPECT_EQ(Num("ds_map_set_post", {Real(m), Str("new"), Real(5)}), 5);
    EXPECT_EQ(Call("ds_map_set", {Real(m), Str("old"), Real(3)}), "");
    EXPECT_EQ(Num("ds_map_set_post", {Real(m), Str("old"), Real(7)}), 3);
    EXPECT_EQ(Num("ds_map_set_pre", {Real(m), Str("old"), Real(8)}), 8);
    EXPECT_EQ(Num("ds_map_find_value", {Real(m), Str("old")}), 8);
}

TEST_F(DsMapTest, WalkFollowsBucketOrderOfTheCrc) {
    const int m = NewMap();
    const char* keys[] = {"a", "b", "c", "delta", "echo", "zulu", "x1", "x2", "plumless", "buckeroo"};
    for (const char* k : keys) Num("ds_map_add", {Real(m), Str(k), Real(0)});
    // Expected: by bucket (CRC & 255) ascending, ties in insertion order.
    std::vector<std::pair<uint32_t, int>> order;
    for (int i = 0; i < 10; ++i) order.push_back({Crc(keys[i]) & 255u, i});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> expected, walked;
    for (auto& [bucket, i] : order) expected.push_back(keys[i]);
    std::string key = Text("ds_map_find_first", {Real(m)});
    while (key != "undefined") {
        walked.push_back(key);
        key = Text("ds_map_find_next", {Real(m), Str(key.c_str())});
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(Text("ds_map_find_last", {Real(m)}), expected.back());
    EXPECT_EQ(Text("ds_map_find_previous", {Real(m), Str(expected[0].c_str())}), "undefined");
    EXPECT_EQ(Text("ds_map_find_previous", {Real(m), Str(expected[3].c_str())}), expected[2]);
    EXPECT_EQ(Text("ds_map_find_next", {Real(m), Str("absent")}), "undefined");
    ASSERT_EQ(Call("ds_map_keys_to_array", {Real(m)}), "");
    ASSERT_EQ(RValue_Kind(&result_), VALUE_ARRAY);
    ASSERT_EQ(result_.pArray->length, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(RValue_StringText(&result_.pArray->elements[i]), expected[i]);
}

TEST_F(DsMapTest, DeleteTakesTheEqualKeyNotTheFirstOfEqualHash) {
    ASSERT_EQ(Crc("plumless"), Crc("buckeroo"));  // the pair that shares a CRC-32
    const int m = NewMap();
    Num("ds_map_add", {Real(m), Str("plumless"), Real(1)});
    Num("ds_map_add", {Real(m), Str("buckeroo"), Real(2)});
    EXPECT_EQ(Call("ds_map_delete", {Real(m), Str("buckeroo")}), "");
    EXPECT_EQ(Num("ds_map_exists", {Real(m), Str("plumless")}), 1);
    EXPECT_EQ(Num("ds_map_exists", {Real(m), Str("buckeroo")}), 0);
    EXPECT_EQ(Num("ds_map_size", {Real(m)}), 1);
    // An absent key with a present key's hash removes nothing.
    const int m2 = NewMap();
    Num("ds_map_add", {Real(m2), Str("plumless"), Real(1)});
    Call("ds_map_delete", {Real(m2), Str("buckeroo")});
    EXPECT_EQ(Num("ds_map_size", {Real(m2)}), 1);
}

TEST_F(DsMapTest, LargeMapsFindWhatTheBucketsHoldThroughAddsAndDeletes) {
    // Past a few dozen entries finds go through the hash index; an oracle checks every step.
    CDS_Map map;
    std::map<std::string, double> oracle;
    RValue one = Real(1);
    for (int i = 0; i < 3000; ++i) {
        RValue key = Str(("k" + std::to_string(i * 7919 % 3001)).c_str());
        RValue value = Real(i);
        if (map.Add(&key, &value)) oracle.emplace(RValue_StringText(&key), i);
        if (i % 3 == 0) {
            RValue gone = Str(("k" + std::to_string(i / 2)).c_str());
            if (map.Delete(&gone)) oracle.erase(RValue_StringText(&gone));
            RValue_Free(&gone);
        }
        RValue_Free(&key);
    }
    // The pair that shares a CRC-32, among many other keys.
    RValue p = Str("plumless"), b = Str("buckeroo");
    map.Add(&p, &one);
    map.Add(&b, &one);
    map.Delete(&b);
    EXPECT_NE(map.FindEntry(&p), nullptr);
    EXPECT_EQ(map.FindEntry(&b), nullptr);
    map.Delete(&p);
    EXPECT_EQ(map.Size(), static_cast<int>(oracle.size()));
    for (int i = 0; i < 3001; ++i) {
        RValue key = Str(("k" + std::to_string(i)).c_str());
        DsMapNode* n = map.FindEntry(&key);
        auto it = oracle.find(RValue_StringText(&key));
        ASSERT_EQ(n != nullptr, it != oracle.end()) << i;
        if (n) {
            EXPECT_EQ(n->value.val, it->second);
        }
        RValue_Free(&key);
    }
    // A repeated key (the legacy text appends without looking): the first entry answers.
    RValue k = Str("k1");
    RValue two = Real(-2);
    map.AddUnchecked(&k, &two);
    if (oracle.count("k1")) {
        EXPECT_EQ(map.FindEntry(&k)->value.val, oracle["k1"]);
    }
    RValue_Free(&k);
    RValue_Free(&p);
    RValue_Free(&b);
}

// A key is found exactly when the general comparison calls it equal to itself: NaN keys are
// lost at a precision above 0 and found at 0, infinities and texts (a null text as empty)
// are found; in small maps (bucket walk) and large ones (hash index) alike.
TEST_F(DsMapTest, FindsAnswerAsTheBucketWalkThroughRepeatedKeysDeletesAndGrowth) {
    // Repeated keys (as the legacy text reader appends them) share a hash: a find must give
    // the first of them in bucket order however the index has grown and shifted since.
    auto walkFind = [](const CDS_Map& map, RValue* key) -> const DsMapNode* {
        const uint32_t hash = DS_HashKey(key);
        for (const DsMapNode* n = map.First(); n; n = map.After(n))
            if (n->hash == hash && DS_Compare(const_cast<RValue*>(&n->key), key) == 0) return n;
        return nullptr;
    };
    std::mt19937 rng(7);
    for (int keys : {40, 300, 3000}) {
        CDS_Map map;
        int serial = 0;
        for (int op = 0; op < 12000; ++op) {
            RValue key = Real(static_cast<double>(rng() % keys) * 0.5);
            RValue value = Real(++serial);
            if (rng() % 3 == 0)
                map.Delete(&key);
            else
                map.AddUnchecked(&key, &value);
            if (op % 211 != 0) continue;
            for (int k = 0; k < keys; ++k) {
                RValue probe = Real(k * 0.5);
                ASSERT_EQ(map.FindEntry(&probe), walkFind(map, &probe)) << keys << " " << op << " " << k;
            }
        }
    }
}

TEST_F(DsMapTest, ChurnReusesRemovedNodesAndAnEmptiedMapGivesItsNodesBack) {
    // Real keys and values, the pools off (every block counted as a headed block): the map's
    // nodes are the only memory the engine's allocator hands out here.
    ASSERT_FALSE(MemoryManager::PoolsEnabled());
    RValue one = Real(1);
    auto key = [](int i) { return Real(i * 0.5); };
    for (bool byClear : {false, true}) {
        const int64_t before = MemoryManager::HeadedBytes();
        CDS_Map map;
        for (int i = 0; i < 20000; ++i) {
            RValue k = key(i);
            ASSERT_TRUE(map.Add(&k, &one));
        }
        const int64_t filled = MemoryManager::HeadedBytes();
        EXPECT_GE(filled - before, 20000 * static_cast<int64_t>(sizeof(DsMapNode)));
        // Half the entries swapped for new keys, five times over: the freed nodes take the
        // new entries and the map needs nothing more.
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 10000; ++i) {
                RValue gone = key(round * 10000 + i), added = key(20000 + round * 10000 + i);
                ASSERT_TRUE(map.Delete(&gone));
                ASSERT_TRUE(map.Add(&added, &one));
            }
            EXPECT_EQ(MemoryManager::HeadedBytes(), filled) << round;
        }
        EXPECT_EQ(map.Size(), 20000);
        for (int i = 0; i < 70000; ++i) {
            RValue k = key(i);
            ASSERT_EQ(map.FindEntry(&k) != nullptr, i >= 50000) << i;
        }
        if (byClear) {
            map.Clear();
        } else {
            for (int i = 50000; i < 70000; ++i) {
                RValue k = key(i);
                ASSERT_TRUE(map.Delete(&k));
            }
        }
        EXPECT_EQ(map.First(), nullptr);
        EXPECT_EQ(MemoryManager::HeadedBytes(), before) << (byClear ? "cleared" : "deleted");
        // Emptied, the map fills again as a new one would.
        RValue k = key(7);
        EXPECT_TRUE(map.Add(&k, &one));
        EXPECT_NE(map.FindEntry(&k), nullptr);
    }
}

TEST_F(DsMapTest, KeysAreFoundAsTheValueComparisonMatchesThem) {
    RefString nullText{nullptr, {1}, 0};
    RValue nullKey = Undefined();
    nullKey.kind = VALUE_STRING;
    nullKey.pRefString = &nullText;
    struct Case {
        const char* name;
        RValue key;
    };
    const Case cases[] = {
        {"NaN", Real(std::nan(""))}, {"inf", Real(INFINITY)}, {"-inf", Real(-INFINITY)}, {"zero", Real(0.0)},
        {"-zero", Real(-0.0)},       {"text", Str("abc")},   {"empty", Str("")},         {"null text", nullKey},
    };
    for (double precision : {1e-8, 0.0, 0.5}) {
        g_DsPrecision = precision;
        for (int filler : {0, 100}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " precision " + std::to_string(precision) + " filler " +
                             std::to_string(filler));
                CDS_Map map;
                for (int i = 0; i < filler; ++i) map.AddKeyValue(("f" + std::to_string(i)).c_str(), i, nullptr);
                RValue key = c.key, one = Real(1);
                map.AddUnchecked(&key, &one);
                const bool equal = DS_CompareValues(&key, &key, precision, false) == 0;
                EXPECT_EQ(map.FindEntry(&key) != nullptr, equal);
            }
        }
    }
    // A null text and the empty text are one key.
    CDS_Map map;
    RValue empty = Str(""), one = Real(1);
    map.AddUnchecked(&empty, &one);
    EXPECT_NE(map.FindEntry(&nullKey), nullptr);
    RValue_Free(&empty);
    for (const Case& c : cases)
        if (c.key.pRefString != &nullText) {
            RValue k = c.key;
            RValue_Free(&k);
        }
    g_DsPrecision = 1e-8;
}

TEST_F(DsMapTest, BucketCountBelowOneUsesTheDefault) {
    for (double n : {0.0, -5.0}) {
        const int m = static_cast<int>(Num("ds_map_create", {Real(n)}));
        DsLockGuard lock;
        EXPECT_EQ(g_DsMaps.Get(m)->BucketCount(), 256) << n;
        for (int i = 0; i < 40; ++i) g_DsMaps.Get(m)->AddKeyValue(std::to_string(i).c_str(), i, nullptr);
        EXPECT_EQ(g_DsMaps.Get(m)->Size(), 40);
    }
    const int m = static_cast<int>(Num("ds_map_create", {Real(4)}));
    EXPECT_EQ(g_DsMaps.Get(m)->BucketCount(), 4);
}

TEST_F(DsMapTest, NestedStructuresAndTheirErrors) {
    const int m = NewMap(), m2 = NewMap(), l = NewList();
    EXPECT_EQ(Num("ds_map_add_map", {Real(m), Str("k"), Real(m2)}), 1);
    EXPECT_EQ(Num("ds_map_add_list", {Real(m), Str("l"), Real(l)}), 1);
    EXPECT_EQ(Text("ds_map_is_map", {Real(m), Str("k")}), "1");
    EXPECT_EQ(RValue_Kind(&result_), VALUE_BOOL);
    EXPECT_EQ(Num("ds_map_is_list", {Real(m), Str("k")}), 0);
    EXPECT_EQ(Num("ds_map_is_list", {Real(m), Str("l")}), 1);
    EXPECT_EQ(Text("ds_map_is_map", {Real(m), Str("none")}), "undefined");
    EXPECT_EQ(Num("ds_map_find_value", {Real(m), Str("k")}), m2);
    EXPECT_EQ(result_.kind, VALUE_REAL);  // the mark is not handed back
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    Case cases[] = {
        {"ds_map_add_list", {Real(m), Str("x"), Int64(l)}, "Invalid list index for value"},
        {"ds_map_add_list", {Real(m), Str("x"), Real(99)}, "Invalid list index for value"},
        {"ds_map_add_map", {Real(m), Str("x"), Real(99)}, "Invalid map index for value"},
        {"ds_map_replace_map", {Real(m), Str("x"), Real(m)}, "Unable to use same map for replace"},
        {"ds_map_replace_map", {Real(m), Str("x"), Real(99)}, "Invalid map index for value"},
        {"ds_map_replace_list", {Real(m), Str("x"), Real(99)}, "Invalid list index for value"},
        // An index no integer holds names no structure, whatever its low bits.
        {"ds_map_add_list", {Real(m), Str("x"), Real(std::nan(""))}, "Invalid list index for value"},
        {"ds_map_add_list", {Real(m), Str("x"), Real(4294967296.0 + l)}, "Invalid list index for value"},
        {"ds_map_add_map", {Real(m), Str("x"), Real(HUGE_VAL)}, "Invalid map index for value"},
        {"ds_map_add_map", {Real(m), Str("x"), Real(-1e300)}, "Invalid map index for value"},
        {"ds_map_replace_map", {Real(m), Str("x"), Real(4294967296.0 + m2)}, "Invalid map index for value"},
        {"ds_map_replace_map", {Real(m), Str("x"), Real(std::nan(""))}, "Invalid map index for value"},
        {"ds_map_replace_list", {Real(m), Str("x"), Real(4294967296.0 + l)}, "Invalid list index for value"},
        {"ds_map_replace_list", {Real(m), Str("x"), Real(-HUGE_VAL)}, "Invalid list index for value"},
        {"ds_map_keys_to_array", {Real(m), Real(7)}, "expected array got number\n"},
        {"ds_map_set", {Real(m), Kind(VALUE_VEC3), Real(1)}, "Illegal key type for ds_map"},
        {"ds_map_size", {Real(99)}, "Data structure with index does not exist."},
        {"ds_map_find_value", {Real(-1), Str("a")}, "Data structure with index does not exist."},
    };
    for (Case& c : cases) EXPECT_EQ(Call(c.name, std::move(c.args)), c.error) << c.name;
    // replace_list accepts any number.
    EXPECT_EQ(Num("ds_map_replace_list", {Real(m), Str("l2"), Int64(l)}), 0);
    EXPECT_EQ(Num("ds_map_size", {Real(m)}), 3);
    // Deleting the marked entry leaves m2; destroying m takes it.
    Call("ds_map_delete", {Real(m), Str("k")});
    EXPECT_TRUE(DS_Exists(m2, DS_KIND_MAP));
    Num("ds_map_add_map", {Real(m), Str("k"), Real(m2)});
    EXPECT_EQ(Call("ds_map_destroy", {Real(m)}), "");
    EXPECT_FALSE(DS_Exists(m2, DS_KIND_MAP));
    EXPECT_FALSE(DS_Exists(l, DS_KIND_LIST));
    // Destroying a freed index inside the pool is quiet; outside it is an error.
    EXPECT_EQ(Call("ds_map_destroy", {Real(m)}), "");
    EXPECT_EQ(Call("ds_map_destroy", {Real(50)}), "Data structure with index does not exist.");
}

TEST_F(DsMapTest, CopyOntoItselfChangesNothingAndCopyKeepsBucketOrder) {
    const int m = NewMap(), c = NewMap();
    for (const char* k : {"a", "b", "c"}) Num("ds_map_add", {Real(m), Str(k), Str(k)});
    EXPECT_EQ(Call("ds_map_copy", {Real(m), Real(m)}), "");
    EXPECT_EQ(Num("ds_map_size", {Real(m)}), 3);
    Num("ds_map_add", {Real(c), Str("z"), Real(1)});
    EXPECT_EQ(Call("ds_map_copy", {Real(c), Real(m)}), "");
    EXPECT_EQ(Num("ds_map_size", {Real(c)}), 3);
    EXPECT_EQ(Text("ds_map_find_first", {Real(c)}), Text("ds_map_find_first", {Real(m)}));
    EXPECT_EQ(Text("ds_map_find_value", {Real(c), Str("b")}), "b");
}

// The heap bytes in use.
int64_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Maps of a few entries (an asynchronous event's map, made thousands of times in a burst)
// cost their entries, not their bucket count; the walk stays in bucket order for any count
// of entries and buckets, through adds and deletes and past the point where the buckets are
// made.
TEST_F(DsMapTest, SmallMapsCostTheirEntriesAndWalkInBucketOrder) {
    constexpr int kMaps = 200, kEntries = 7;
    for (const int buckets : {256, 65536}) {
        const int64_t before = HeapBytesInUse();
        std::vector<std::unique_ptr<CDS_Map>> maps;
        for (int m = 0; m < kMaps; ++m) {
            maps.push_back(std::make_unique<CDS_Map>(buckets));
            for (int e = 0; e < kEntries; ++e) {
                RValue k = Real(e), v = Real(m);
                ASSERT_TRUE(maps.back()->Add(&k, &v));
            }
        }
        EXPECT_LT((HeapBytesInUse() - before) / kMaps, 2048) << buckets;
    }
    std::mt19937 rng(20261215);
    for (const int buckets : {1, 4, 256}) {
        for (int round = 0; round < 200; ++round) {
            CDS_Map map(buckets);
            std::vector<double> model;  // the keys in insertion order
            const int ops = 1 + static_cast<int>(rng() % 60);
            for (int op = 0; op < ops; ++op) {
                RValue key = Real(static_cast<double>(rng() % 40));
                if (rng() % 4 == 0) {
                    const bool had = std::find(model.begin(), model.end(), key.val) != model.end();
                    ASSERT_EQ(map.Delete(&key), had);
                    model.erase(std::remove(model.begin(), model.end(), key.val), model.end());
                } else if (map.Add(&key, &key)) {
                    model.push_back(key.val);
                }
            }
            std::vector<std::pair<uint32_t, double>> order;
            for (double k : model) {
                RValue key = Real(k);
                order.push_back({DS_HashKey(&key) & static_cast<uint32_t>(buckets - 1), k});
            }
            std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            std::vector<double> expected, walked, back;
            for (const auto& [bucket, k] : order) expected.push_back(k);
            for (const DsMapNode* n = map.First(); n; n = map.After(n)) walked.push_back(n->key.val);
            ASSERT_EQ(walked, expected) << buckets << " " << round;
            ASSERT_EQ(map.Size(), static_cast<int>(expected.size()));
            if (expected.empty()) {
                EXPECT_EQ(map.Last(), nullptr);
                continue;
            }
            EXPECT_EQ(map.Last()->key.val, expected.back());
            for (double k : expected) {
                RValue key = Real(k);
                ASSERT_NE(map.FindEntry(&key), nullptr) << k;
                const DsMapNode* before = map.Previous(&key);
                back.push_back(before ? before->key.val : -1);
            }
            for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(back[i], i ? expected[i - 1] : -1);
        }
    }
}

}  // namespace
