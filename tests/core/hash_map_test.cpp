/*
 * Tests CHashMap, a table with Robin Hood order, largely through keys whose hashes, and so whose
 * home cells, are known beforehand. The inverse functions undo the hash multiplications, and small
 * builders use them to turn a wanted hash into an int, 64-bit or pointer key. Fixed cases pin
 * growth, replacement, removal, clearing, shrinking and collisions; RunAgainstReference then plays
 * random operations on the map and on a std::unordered_map. ExpectConsistent serves both kinds by
 * walking the cells after changes. Bit 31 of a stored hash marks a live cell, so keys whose hashes
 * differ only in that bit look alike by hash.
 */
#include "core/hash_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Multiplicative inverses modulo 2^32 / 2^64 (Newton's iteration) to craft keys with chosen hashes.
uint32_t Inverse32(uint32_t a) {
    // Needs an odd a; even numbers have no inverse here. An odd a is its own inverse modulo 8, so
    // the start has three right bits.
    uint32_t x = a;
    // Each step at least doubles the right low bits: 3, 6, 12, 24, 48, so five steps more than
    // cover 32. For a = 7 the first step gives -329, and 7 * -329 = -2303, which is 1 modulo 256.
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}
uint64_t Inverse64(uint64_t a) {
    uint64_t x = a;
    // From three right bits, five steps reach 96 and cover 64; the sixth is to spare.
    for (int i = 0; i < 6; ++i) x *= 2u - a * x;
    return x;
}

// An int key whose hash is exactly `hash`.
int IntKeyWithHash(uint32_t hash) { return static_cast<int>((hash - 1u) * Inverse32(0x9E3779B1u)); }
// A 64-bit key whose hash's high product word is `high`.
uint64_t Int64KeyWithHigh(uint32_t high) {
    // Multiplying this key by the hash constant gives back high in the upper word and zero below.
    // The hash is that upper word plus one, so a high of 0xFFFFFFFF wraps to hash 0.
    return (static_cast<uint64_t>(high) << 32) * Inverse64(0x9E3779B97F4A7C55ull);
}
// A fake address (never dereferenced) whose hash is exactly `hash`.
void* PointerWithHash(uint32_t hash) {
    // The product is taken in 32 bits and only then widened, so the shift by 6 below loses no
    // bits. For hash 0 this is 0x49249249; times 7 it is 0x1FFFFFFFF, whose low 32 bits plus one
    // wrap to 0.
    const uint64_t shifted = (hash - 1u) * Inverse32(7u);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(shifted << 6));
}
// Found by search: MurmurHash3 of this text is 0.
constexpr const char* kTextWithZeroHash = "zero_4ef29c7c";

// Every live cell is marked, holds its key's hash, and obeys the Robin Hood order: the cells
// between its home and itself are live and no closer to their own homes than it was there.
template <typename K, typename V>
void ExpectConsistent(const CHashMap<K, V>& map) {
    // Works as a mask only because the capacity is a power of two.
    const uint32_t mask = static_cast<uint32_t>(map.Capacity() - 1);
    int live = 0;
    for (int i = 0; i < map.Capacity(); ++i) {
        if (!map.IsLive(i)) {
            // An empty cell must hold 0 and not merely lack the mark, so a removal or Clear that
            // leaves old hash bits behind fails here.
            ASSERT_EQ(map.Cell(i)->hash, 0u);
            continue;
        }
        ++live;
        const auto* cell = map.Cell(i);
        ASSERT_EQ(cell->hash, CHashMapKey<K>::Hash(cell->k) | 0x80000000u) << "cell " << i;
        const uint32_t home = cell->hash & mask;
        // Masking the difference handles runs that wrap: with 8 cells, home 7 and cell 1 give (1 -
        // 7) & 7 = 2 steps.
        const uint32_t dist = (static_cast<uint32_t>(i) - home) & mask;
        for (uint32_t j = 0; j < dist; ++j) {
            const uint32_t at = (home + j) & mask;
            ASSERT_TRUE(map.IsLive(static_cast<int>(at))) << "gap before cell " << i;
            // The low bits of the difference are the same whether the hash is masked before or
            // after subtracting, so this is that cell's distance from its own home. Equal
            // distances are allowed, since an entry gives way only to one that is farther from
            // home.
            ASSERT_GE((at - map.Cell(static_cast<int>(at))->hash) & mask, j) << "order broken before cell " << i;
        }
    }
    // Catches a count that drifted from the cells, which would make the table grow too early or
    // too late.
    ASSERT_EQ(live, map.Count());
}

TEST(CHashMapHash, KeyKindsHashAsDocumented) {
    EXPECT_EQ(CHashMapKey<int>::Hash(0), 1u);
    EXPECT_EQ(CHashMapKey<int>::Hash(1), 0x9E3779B2u);
    EXPECT_EQ(CHashMapKey<int>::Hash(-1), 1u - 0x9E3779B1u);
    EXPECT_EQ(CHashMapKey<uint32_t>::Hash(7u), 7u * 0x9E3779B1u + 1u);
    EXPECT_EQ(CHashMapKey<int64_t>::Hash(0), 1u);
    EXPECT_EQ(CHashMapKey<int64_t>::Hash(1), 0x9E3779B9u + 1u);
    EXPECT_EQ(CHashMapKey<uint64_t>::Hash(2), static_cast<uint32_t>((2ull * 0x9E3779B97F4A7C55ull) >> 32) + 1u);
    // 0x1000 >> 6 is 64, so the expected hash is 64 * 7 + 1 = 449. Addresses within one 64-byte
    // line share a hash.
    EXPECT_EQ(CHashMapKey<void*>::Hash(reinterpret_cast<void*>(0x1000)), (0x1000u >> 6) * 7u + 1u);
    // The shift is arithmetic: a negative address keeps its sign.
    EXPECT_EQ(CHashMapKey<void*>::Hash(reinterpret_cast<void*>(~uintptr_t{0x3F})), static_cast<uint32_t>(-7 + 1));
    struct Text {
        const char* key;
        uint32_t hash;
    };
    // Number and pointer keys add one after multiplying, so 0 hashes to 1. Texts get no such step,
    // and the empty text hashes to 0.
    const Text texts[] = {
        {"", 0u},
        {"hello", 0x248BFA47u},
        {"The quick brown fox jumps over the lazy dog", 0x2E4FF723u},
        {kTextWithZeroHash, 0u},
    };
    for (const Text& t : texts) EXPECT_EQ(CHashMapKey<const char*>::Hash(t.key), t.hash) << t.key;
}

TEST(CHashMapGrowth, DoublesBeforeInsertWhenCountPassesThreshold) {
    struct Case {
        int initial;
        int capacity;
        int threshold;
    };
    // The threshold is the capacity times 0.6, cut to a whole number: 8 gives 4, 16 gives 9, 128
    // gives 76. Requested sizes of 5 and 100 are rounded up to the next power of two.
    const Case cases[] = {{8, 8, 4}, {16, 16, 9}, {128, 128, 76}, {5, 8, 4}, {100, 128, 76}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial);
        CHashMap<int, int> map(c.initial);
        ASSERT_EQ(map.Capacity(), c.capacity);
        ASSERT_EQ(map.GrowThreshold(), c.threshold);
        // threshold + 1 entries fit; the next insertion doubles first.
        for (int i = 0; i <= c.threshold; ++i) ASSERT_TRUE(map.Insert(i, i));
        EXPECT_EQ(map.Capacity(), c.capacity);
        // With 8 cells the loop above has stored five entries: at the fifth, the count of 4 had
        // not passed the threshold of 4. This sixth one finds a count of 5 and doubles the table
        // to 16.
        ASSERT_TRUE(map.Insert(-1, -1));
        EXPECT_EQ(map.Capacity(), c.capacity * 2);
        EXPECT_EQ(map.GrowThreshold(), static_cast<int>(static_cast<float>(c.capacity * 2) * 0.6f));
        ExpectConsistent(map);
        for (int i = -1; i <= c.threshold; ++i) ASSERT_NE(map.Find(i), nullptr) << i;
    }
}

struct CallbackLog {
    // Static because the map takes a plain function pointer that carries no state. It outlives a
    // test, so whoever uses it clears it first.
    static inline std::vector<std::pair<std::string, int>> seen;
    static void Record(const char** key, CHashMap<const char*, int>::Element* cell) {
        // The text is copied at once, as an owner may free the key after its entry is replaced or
        // removed. The cell still holds the old value at this point.
        seen.emplace_back(*key, cell->v);
    }
};

TEST(CHashMapInsert, ReplaceCallsCallbackKeepsCountAndStoresNewKey) {
    CallbackLog::seen.clear();
    CHashMap<const char*, int> map(8, &CallbackLog::Record);
    // Two arrays with the same text at different addresses show that keys match by text, and let
    // the test tell later which pointer the map kept.
    char first[] = "alpha";
    char second[] = "alpha";
    ASSERT_TRUE(map.Insert(first, 1));
    ASSERT_TRUE(map.Insert("beta", 2));
    EXPECT_TRUE(CallbackLog::seen.empty());
    ASSERT_TRUE(map.Insert(second, 3));
    EXPECT_EQ(map.Count(), 2);
    ASSERT_EQ(CallbackLog::seen.size(), 1u);
    EXPECT_EQ(CallbackLog::seen[0], std::make_pair(std::string("alpha"), 1));
    auto* cell = map.Find("alpha");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->v, 3);
    // The map must hold the new pointer: a callback that frees the old key would otherwise leave
    // the cell pointing at released memory.
    EXPECT_EQ(cell->k, second);  // owners free the old key in the callback
    ASSERT_TRUE(map.Remove("beta"));
    ASSERT_EQ(CallbackLog::seen.size(), 2u);
    EXPECT_EQ(CallbackLog::seen[1], std::make_pair(std::string("beta"), 2));
    EXPECT_FALSE(map.Remove("beta"));
    EXPECT_EQ(CallbackLog::seen.size(), 2u);
}

// Keys with chosen homes in a table of 8 cells.
int KeyAtHome(uint32_t home, uint32_t salt) { return IntKeyWithHash((salt << 3) | home); }

TEST(CHashMapRemove, ShiftsDisplacedEntriesBack) {
    struct Case {
        const char* name;
        std::vector<uint32_t> homes;  // inserted in this order, salts 1, 2, ...
        int removeIndex;              // which of them to remove
        std::vector<int> cellsAfter;  // index into homes of the entry in cells 0..7, -1 empty
    };
    // Removal pulls the following entries back one cell until it meets an empty cell or an entry
    // in its own home. In the wrapping case the entries sit in cells 7, 0, 1 and 2; removing the
    // first moves the others to 7, 0 and 1. With homes 2, 2, 4, 4 the entry in cell 4 is at home,
    // so only cell 3 moves back and becomes empty.
    const Case cases[] = {
        {"middle of a run", {2, 2, 2, 2}, 1, {-1, -1, 0, 2, 3, -1, -1, -1}},
        {"head of a run", {2, 2, 2}, 0, {-1, -1, 1, 2, -1, -1, -1, -1}},
        {"stops at an entry in its home", {2, 2, 4, 4}, 0, {-1, -1, 1, -1, 2, 3, -1, -1}},
        {"run wraps past the end", {7, 7, 7, 0}, 0, {2, 3, -1, -1, -1, -1, -1, 1}},
        {"mixed homes shift together", {2, 2, 3, 3}, 0, {-1, -1, 1, 2, 3, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHashMap<int, int> map(8);
        std::vector<int> keys;
        for (size_t i = 0; i < c.homes.size(); ++i) {
            keys.push_back(KeyAtHome(c.homes[i], static_cast<uint32_t>(i + 1)));
            ASSERT_TRUE(map.Insert(keys.back(), static_cast<int>(i)));
        }
        // KeyAtHome sets just the low three hash bits, so its homes and the expected cells hold
        // only while the table has 8 cells. Four entries stay below the growth point.
        ASSERT_EQ(map.Capacity(), 8);
        ASSERT_TRUE(map.Remove(keys[c.removeIndex]));
        ExpectConsistent(map);
        for (int cell = 0; cell < 8; ++cell) {
            const int want = c.cellsAfter[cell];
            if (want < 0) {
                EXPECT_FALSE(map.IsLive(cell)) << "cell " << cell;
            } else {
                ASSERT_TRUE(map.IsLive(cell)) << "cell " << cell;
                EXPECT_EQ(map.Cell(cell)->k, keys[want]) << "cell " << cell;
            }
        }
        // An entry can be in a cell and still be out of reach of a lookup, so the survivors are
        // also searched for by key.
        for (size_t i = 0; i < keys.size(); ++i) {
            if (static_cast<int>(i) == c.removeIndex) {
                EXPECT_EQ(map.FindIndex(keys[i]), -1);
            }
            else EXPECT_NE(map.FindIndex(keys[i]), -1) << i;
        }
    }
}

TEST(CHashMapClear, EmptiesEveryCellKeepingTheCellArray) {
    CHashMap<int, int> map(8);
    // Enough entries to have grown once, with displaced runs.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(map.Insert(KeyAtHome(3, static_cast<uint32_t>(i + 1)), i));
    // The sixth insertion doubled the table to 16, where ten entries still fit. Hash bit 3 now
    // counts too, so odd salts have home 11 and even ones home 3: two runs of five.
    const int capacity = map.Capacity();
    const auto* cells = map.Cell(0);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Capacity(), capacity);
    // The same address shows that Clear did not replace the array with another of equal size.
    EXPECT_EQ(map.Cell(0), cells);
    for (int cell = 0; cell < capacity; ++cell) EXPECT_FALSE(map.IsLive(cell)) << "cell " << cell;
    EXPECT_EQ(map.FindIndex(KeyAtHome(3, 1)), -1);
    // The emptied map takes entries again as a new one would.
    ASSERT_TRUE(map.Insert(7, 70));
    EXPECT_EQ(map.Count(), 1);
    ASSERT_NE(map.Find(7), nullptr);
    EXPECT_EQ(map.Find(7)->v, 70);
    ExpectConsistent(map);
}

TEST(CHashMapFind, AbsentKeyInFullRunIsNotFound) {
    CHashMap<int, int> map(8);
    // Cells 1..4 hold entries homed at 1; an absent key homed at 1 or 2 must come back absent.
    for (uint32_t s = 1; s <= 4; ++s) ASSERT_TRUE(map.Insert(KeyAtHome(1, s), 0));
    // Salt 99 is not in the table, so these are all misses. Homes 1 to 4 begin inside the run and
    // the search has to end by the empty cell 5; the other homes begin at an empty cell.
    for (uint32_t home = 0; home < 8; ++home) EXPECT_EQ(map.FindIndex(KeyAtHome(home, 99)), -1) << home;
}

// Keys that agree in all 31 stored hash bits, or whose 31-bit hash is 0, are distinct keys.
TEST(CHashMapKeys, HashTwinsAndZeroHashesStayDistinct) {
    {
        CHashMap<int, int> map;
        const int zeroA = IntKeyWithHash(0), zeroB = IntKeyWithHash(0x80000000u);
        // The multiplier is odd, so adding 2^31 to a key changes only the top bit of its hash,
        // which the live mark covers. 5 and 0x80000005 therefore store the same hash, and so do
        // zeroA and zeroB, both as 0x80000000.
        const int pairs[][2] = {{5, static_cast<int>(0x80000005u)}, {zeroA, zeroB}};
        for (const auto& p : pairs) {
            ASSERT_EQ(CHashMapKey<int>::Hash(p[0]) & 0x7FFFFFFF, CHashMapKey<int>::Hash(p[1]) & 0x7FFFFFFF);
            ASSERT_TRUE(map.Insert(p[0], 1));
            EXPECT_EQ(map.Find(p[1]), nullptr);  // only its twin is present
            ASSERT_TRUE(map.Insert(p[1], 2));
            EXPECT_EQ(map.Find(p[0])->v, 1);
            EXPECT_EQ(map.Find(p[1])->v, 2);
        }
        EXPECT_EQ(map.Count(), 4);
        ExpectConsistent(map);
        ASSERT_TRUE(map.Remove(zeroA));
        EXPECT_EQ(map.Find(zeroA), nullptr);
        // Removing one twin must take the cell with the equal key, not the first one with an equal
        // hash.
        EXPECT_EQ(map.Find(zeroB)->v, 2);
    }
    {
        CHashMap<const char*, int> map;
        ASSERT_TRUE(map.Insert(kTextWithZeroHash, 7));
        EXPECT_EQ(map.Count(), 1);
        ASSERT_NE(map.Find(kTextWithZeroHash), nullptr);
        EXPECT_EQ(map.Find(kTextWithZeroHash)->v, 7);
        // The empty text and a null key hash to 0 as well, yet all three are different keys.
        EXPECT_EQ(map.Find(""), nullptr);
        EXPECT_EQ(map.Find(nullptr), nullptr);
        ASSERT_TRUE(map.Insert("", 8));
        // Null is a valid text key. All three stored hashes are 0x80000000, so only comparing the
        // keys separates them, and that must not read through null.
        ASSERT_TRUE(map.Insert(nullptr, 9));
        EXPECT_EQ(map.Count(), 3);
        EXPECT_EQ(map.Find("")->v, 8);
        EXPECT_EQ(map.Find(nullptr)->v, 9);
        ExpectConsistent(map);
        ASSERT_TRUE(map.Remove(kTextWithZeroHash));
        EXPECT_EQ(map.Find(kTextWithZeroHash), nullptr);
        EXPECT_EQ(map.Find("")->v, 8);
        EXPECT_EQ(map.Count(), 2);
    }
    {
        CHashMap<uint64_t, int> map;
        const uint64_t zero = Int64KeyWithHigh(0xFFFFFFFFu);
        ASSERT_EQ(CHashMapKey<uint64_t>::Hash(zero), 0u);
        ASSERT_TRUE(map.Insert(zero, 1));
        // Flipping bit 63 of the key changes only bit 63 of the product, which is bit 31 of the
        // upper word. The hashes are 0 and 0x80000000, equal once marked.
        ASSERT_TRUE(map.Insert(zero ^ (1ull << 63), 2));
        EXPECT_EQ(map.Find(zero)->v, 1);
        EXPECT_EQ(map.Find(zero ^ (1ull << 63))->v, 2);
        ExpectConsistent(map);
    }
    {
        CHashMap<void*, int> map;
        void* zero = PointerWithHash(0);
        ASSERT_EQ(CHashMapKey<void*>::Hash(zero), 0u);
        // PointerWithHash gives a multiple of 64, so adding 8 vanishes in the shift. Unlike the
        // twins above, these two agree in all 32 hash bits.
        char* near = static_cast<char*>(zero) + 8;  // same 64-byte line, same hash
        ASSERT_TRUE(map.Insert(zero, 1));
        ASSERT_TRUE(map.Insert(near, 2));
        EXPECT_EQ(map.Find(zero)->v, 1);
        EXPECT_EQ(map.Find(near)->v, 2);
        ExpectConsistent(map);
    }
}

TEST(CHashMapShrink, RebuildsAtSmallestFittingPowerOfTwo) {
    struct Case {
        int grownTo;  // entries inserted first
        int keep;     // entries left before Shrink
        int capacity;
    };
    // The new capacity is the smallest whose threshold plus one holds the entries. Five fit in 8
    // (4 + 1) but six need 16; 77 just fit in 128 (76 + 1); 200 exceed the 154 that 256 takes and
    // need 512. An empty map still keeps 8 cells.
    const Case cases[] = {
        {300, 5, 8}, {300, 0, 8}, {300, 6, 16}, {300, 30, 64}, {300, 77, 128}, {300, 200, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        CHashMap<int, int> map;
        for (int i = 0; i < c.grownTo; ++i) ASSERT_TRUE(map.Insert(i, i));
        for (int i = c.keep; i < c.grownTo; ++i) ASSERT_TRUE(map.Remove(i));
        map.Shrink();
        EXPECT_EQ(map.Capacity(), c.capacity);
        EXPECT_EQ(map.GrowThreshold(), static_cast<int>(static_cast<float>(c.capacity) * 0.6f));
        ExpectConsistent(map);
        for (int i = 0; i < c.keep; ++i) ASSERT_EQ(map.Find(i)->v, i);
    }
}

// Random inserts, finds, removals and shrinks against std::unordered_map.
template <typename K, typename RefKey, typename ToRef>
void RunAgainstReference(const std::vector<K>& pool, ToRef toRef, int rounds, unsigned seed) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    CHashMap<K, int> map(8);
    std::unordered_map<RefKey, int> ref;
    for (int round = 0; round < rounds; ++round) {
        const int ops = 1 + static_cast<int>(rng() % 600);
        // What insertions leave is halved between removals and lookups: a share of 20 gives 20
        // percent insertions, 40 removals and 40 lookups.
        const unsigned insertShare = rng() % 100;  // rounds lean towards growing or emptying
        for (int op = 0; op < ops; ++op) {
            const K key = pool[pick(rng)];
            const unsigned what = rng() % 100;
            if (what < insertShare) {
                const int value = static_cast<int>(rng());
                ASSERT_TRUE(map.Insert(key, value));
                // toRef turns a key into something the reference compares by value. For const
                // char* keys it makes a std::string, as std::unordered_map would compare the bare
                // pointers by address.
                ref[toRef(key)] = value;
            } else if (what < insertShare + (100 - insertShare) / 2) {
                // Remove has to report whether the key was there, so the reference's answer is
                // taken from its own erase.
                const bool had = ref.erase(toRef(key)) != 0;
                ASSERT_EQ(map.Remove(key), had);
            } else {
                auto it = ref.find(toRef(key));
                auto* cell = map.Find(key);
                ASSERT_EQ(cell != nullptr, it != ref.end());
                if (cell) {
                    ASSERT_EQ(cell->v, it->second);
                }
            }
            ASSERT_EQ(map.Count(), static_cast<int>(ref.size()));
        }
        // Shrinks about one round in eight, so later rounds also start from tables that were just
        // rebuilt.
        if (rng() % 8 == 0) map.Shrink();
        ExpectConsistent(map);
        // An ASSERT inside ExpectConsistent returns only from that function, so without this check
        // the rounds would go on over a broken table.
        if (testing::Test::HasFatalFailure()) return;
        int seen = 0;
        for (int i = 0; i < map.Capacity(); ++i) {
            if (!map.IsLive(i)) continue;
            ++seen;
            auto it = ref.find(toRef(map.Cell(i)->k));
            ASSERT_NE(it, ref.end());
            ASSERT_EQ(it->second, map.Cell(i)->v);
        }
        // Each live cell was found in the reference; equal totals then leave no room for a lost
        // entry.
        ASSERT_EQ(seen, static_cast<int>(ref.size()));
    }
}

TEST(CHashMapRandom, IntKeysMatchReference) {
    std::vector<int> pool;
    // Multiples of 8 keep their three low zero bits through the multiplication, so after adding
    // one these hashes all end in binary 001. In a table of 8 cells they share home 1.
    for (int i = 0; i < 400; ++i) pool.push_back(i * 8);  // many share low bits
    // Twins of the first hundred keys: the same numbers with the top bit set, equal in the 31
    // stored hash bits.
    for (int i = 0; i < 100; ++i) pool.push_back(static_cast<int>(static_cast<uint32_t>(i * 8) | 0x80000000u));
    pool.push_back(IntKeyWithHash(0));
    pool.push_back(IntKeyWithHash(0x80000000u));
    // Seven keys for each of 16 homes. They differ only above the low four hash bits, so a table
    // of 16 cells gets long runs and larger ones spread them.
    for (uint32_t home = 0; home < 16; ++home)
        for (uint32_t s = 1; s < 8; ++s) pool.push_back(IntKeyWithHash((s << 4) | home));
    for (unsigned seed = 1; seed <= 4; ++seed)
        RunAgainstReference<int, int>(pool, [](int k) { return k; }, 150, seed);
}

TEST(CHashMapRandom, Int64AndPointerKeysMatchReference) {
    std::vector<uint64_t> wide;
    for (uint64_t i = 0; i < 300; ++i) {
        // These keys differ only in bits 40 and up, so a hash that dropped the upper half of the
        // key would put them all in one place.
        wide.push_back(i << 40);
        wide.push_back((i << 40) ^ (1ull << 63));
    }
    // Hashes 0 and 0x80000000, which are equal once the live mark is set.
    wide.push_back(Int64KeyWithHigh(0xFFFFFFFFu));
    wide.push_back(Int64KeyWithHigh(0x7FFFFFFFu));
    RunAgainstReference<uint64_t, uint64_t>(wide, [](uint64_t k) { return k; }, 150, 11);

    std::vector<void*> pointers;
    for (uintptr_t i = 0; i < 200; ++i) {
        pointers.push_back(reinterpret_cast<void*>(0x100000 + i * 24));          // three per 64-byte line
        // Bit 37 becomes bit 31 after the shift by 6, and times 7 it still changes only bit 31 of
        // the hash.
        pointers.push_back(reinterpret_cast<void*>(0x100000 + i * 24 + (1ull << 37)));  // 31-bit twins
    }
    pointers.push_back(PointerWithHash(0));
    pointers.push_back(PointerWithHash(0x80000000u));
    RunAgainstReference<void*, void*>(pointers, [](void* k) { return k; }, 150, 12);
}

TEST(CHashMapRandom, TextKeysMatchReference) {
    // Two copies of every text, so equal keys rarely share an address.
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back("name" + std::to_string(i * 7919));
    texts.emplace_back(kTextWithZeroHash);
    texts.emplace_back("");
    // Texts whose 31-bit hashes collide, found by a birthday search.
    std::vector<std::pair<uint32_t, int>> hashed;
    for (int i = 0; i < 300000; ++i)
        hashed.emplace_back(CHashMapKey<const char*>::Hash(("c" + std::to_string(i)).c_str()) & 0x7FFFFFFF, i);
    // Sorting by hash puts equal hashes side by side, so comparing neighbours finds them. 300,000
    // texts form about 4.5 * 10^10 pairs over 2^31 values, so some 21 collisions are to be
    // expected.
    std::sort(hashed.begin(), hashed.end());
    int twins = 0;
    for (size_t i = 1; i < hashed.size(); ++i) {
        if (hashed[i].first != hashed[i - 1].first) continue;
        texts.push_back("c" + std::to_string(hashed[i - 1].second));
        texts.push_back("c" + std::to_string(hashed[i].second));
        ++twins;
    }
    // Without enough collisions the run below would no longer exercise equal stored hashes with
    // different texts.
    ASSERT_GE(twins, 3);
    // Copied only once texts is complete. The pool holds bare c_str() pointers, so neither vector
    // may grow or go away after this; growing could move the strings and leave the pointers
    // dangling.
    const std::vector<std::string> copies = texts;
    std::vector<const char*> pool;
    for (size_t i = 0; i < texts.size(); ++i) {
        pool.push_back(texts[i].c_str());
        pool.push_back(copies[i].c_str());
    }
    for (unsigned seed = 21; seed <= 23; ++seed)
        RunAgainstReference<const char*, std::string>(pool, [](const char* k) { return std::string(k); }, 150, seed);
}

}  // namespace
