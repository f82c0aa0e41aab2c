/*
 * Checks how SLinkedList, CHash and CList keep pointers to items made elsewhere, and what happens
 * to those items when a container is cleared. The Clear test judges each mode by two signs: ids
 * that Tracked destructors append to a shared list, and the memory manager's count of headed
 * blocks. The remaining tests cover array growth in CList and link repair in SLinkedList.
 */
#include "core/linked_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "core/chained_hash.h"

namespace {

struct Tracked {
    explicit Tracked(int i) : id(i) {}
    virtual ~Tracked() { order.push_back(id); }
    int id;
    char payload[16384];  // a headed block whether or not the pools are on
    // Shared by all Tracked objects, so it must be emptied before each run.
    static inline std::vector<int> order;  // ids in destruction order
};

// Creation has to match release: delete needs an object made by new, while the freeing modes give
// a raw block back to MemoryManager, so there the object is built in place in an allocated block.
// Objects for eClear_NodesOnly are built the same way and freed by the test.
Tracked* MakeForMode(int id, int mode) {
    if (mode == eClear_Delete) return new Tracked(id);
    void* block = MemoryManager::Alloc(sizeof(Tracked), __FILE__, __LINE__, true);
    return new (block) Tracked(id);
}

// One container under test: fills itself with values 0..7, then clears with a mode.
struct ClearTarget {
    const char* name;
    std::function<void(std::vector<Tracked*>&, int mode)> run;
    std::vector<int> destructionOrder;
};

TEST(ClearModes, ReleaseValuesAsTheModeSays) {
    const ClearTarget targets[] = {
        {"SLinkedList",
         [](std::vector<Tracked*>& values, int mode) {
             // The list lives inside the callback, so its own nodes are gone before the caller
             // counts blocks again.
             SLinkedList<Tracked> list;
             for (Tracked* v : values) ASSERT_NE(list.Add(v), nullptr);
             list.Clear(mode);
             EXPECT_EQ(list.Count(), 0);
             EXPECT_EQ(list.First(), nullptr);
             EXPECT_EQ(list.Last(), nullptr);
         },
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"CHash",
         [](std::vector<Tracked*>& values, int mode) {
             // With 4 buckets, ids 3 and 7 share one, as do 2 and 6, 1 and 5, 0 and 4. Within a
             // bucket the first inserted goes first, which gives the expected order.
             CHash<Tracked> map(4);
             for (Tracked* v : values) ASSERT_TRUE(map.Insert(v->id, v));
             map.Clear(mode);
             EXPECT_EQ(map.Count(), 0);
             EXPECT_EQ(map.Find(0), nullptr);
         },
         // Buckets are cleared from the last to the first.
         {3, 7, 2, 6, 1, 5, 0, 4}},
    };
    struct Mode {
        int mode;
        bool destructs;
        bool frees;
    };
    const Mode modes[] = {
        {eClear_NodesOnly, false, false},
        {eClear_Delete, true, true},
        {eClear_Free, false, true},
        {eClear_DestructAndFree, true, true},
    };
    for (const ClearTarget& t : targets) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(t.name) + " mode " + std::to_string(m.mode));
            // The test's own vectors allocate through the memory manager too: size them first.
            Tracked::order.clear();
            Tracked::order.reserve(16);
            std::vector<Tracked*> values;
            values.reserve(8);
            // Taken after both vectors have their room and before the values exist, so the later
            // difference is exactly the values still allocated: 0 or 8.
            const int64_t before = MemoryManager::HeadedBlocks();
            for (int i = 0; i < 8; ++i) values.push_back(MakeForMode(i, m.mode));
            t.run(values, m.mode);
            EXPECT_EQ(Tracked::order, m.destructs ? t.destructionOrder : std::vector<int>{});
            EXPECT_EQ(MemoryManager::HeadedBlocks(), before + (m.frees ? 0 : 8));
            // Reached only for eClear_NodesOnly, where the container leaves the values alone. The
            // test must then destroy them by hand and return their blocks.
            if (!m.frees) {
                for (Tracked* v : values) {
                    v->~Tracked();
                    MemoryManager::Free(v);
                }
            }
        }
    }
}

// Growth happens on an Add to a full array, not when the last slot is filled: 32 items leave the
// capacity at 32, the 33rd makes it 64 and the 65th makes it 128. The ints are never read; only
// their addresses matter.
TEST(CList, DoublesWhenFullAndResetKeepsArray) {
    CList<int> list;
    EXPECT_EQ(list.Capacity(), 32);
    int items[80];
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(list.Add(&items[i]));
    EXPECT_EQ(list.Capacity(), 32);
    ASSERT_TRUE(list.Add(&items[32]));
    EXPECT_EQ(list.Capacity(), 64);
    EXPECT_EQ(list.Count(), 33);
    // Growing must carry over the old pointers in order.
    for (int i = 0; i < 33; ++i) ASSERT_EQ(list[i], &items[i]) << i;
    for (int i = 33; i < 65; ++i) ASSERT_TRUE(list.Add(&items[i]));
    EXPECT_EQ(list.Capacity(), 128);

    int** array = list.Items();
    list.Reset();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 128);
    EXPECT_EQ(list.Items(), array);
    // Item 70 was not added before, so a leftover entry cannot pass for it.
    ASSERT_TRUE(list.Add(&items[70]));
    EXPECT_EQ(list[0], &items[70]);
    EXPECT_EQ(list.Count(), 1);
}

TEST(SLinkedList, RemoveKeepsLinksWhole) {
    struct Case {
        const char* name;
        int remove;  // item index
        std::vector<int> left;
    };
    const Case cases[] = {
        {"first", 0, {1, 2, 3}},
        {"middle", 2, {0, 1, 3}},
        {"last", 3, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int items[4];
        SLinkedList<int> list;
        for (int& i : items) ASSERT_NE(list.Add(&i), nullptr);
        ASSERT_TRUE(list.Remove(&items[c.remove]));
        // A second removal finds nothing and must return false without lowering the count.
        EXPECT_FALSE(list.Remove(&items[c.remove]));
        ASSERT_EQ(list.Count(), static_cast<int>(c.left.size()));
        std::vector<int> forward, backward;
        // Subtracting the array start turns each stored pointer into its index. Walking both ways
        // checks next and prev separately, since a removal could repair one and break the other.
        for (auto* n = list.First(); n; n = n->next) forward.push_back(static_cast<int>(n->item - items));
        for (auto* n = list.Last(); n; n = n->prev) backward.insert(backward.begin(), static_cast<int>(n->item - items));
        EXPECT_EQ(forward, c.left);
        EXPECT_EQ(backward, c.left);
    }
    // Removing the sole item has to clear both ends of the list, the case where the node is first
    // and last at once.
    int only;
    SLinkedList<int> single;
    single.Add(&only);
    ASSERT_TRUE(single.Remove(&only));
    EXPECT_EQ(single.First(), nullptr);
    EXPECT_EQ(single.Last(), nullptr);
    EXPECT_EQ(single.Count(), 0);
}

}  // namespace
