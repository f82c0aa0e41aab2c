// The counts of marks left behind: a refused count on a thread that is not the game's,
// while a container is being cleared, at game end, and a random run with copies and refused
// counts against a plain count of the marks left behind.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nest_tag_fixture.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/json_convert.h"

namespace {

using namespace ds_test;

class NestTagRefusal : public NestTagTest {
protected:
    // `gameList` marks a structure whose count is then refused as it goes on a request thread: a
    // map destroyed there, or a list nested in a map destroyed there.
    void RefuseAMarkedCountOffTheMainThread(int gameList, bool isMap) {
        const int holder = isMap ? -1 : NewMap();
        const int stale = isMap ? NewMap() : NewList();
        if (!isMap) Mark(true, holder, false, stale, "nested");
        Mark(false, gameList, isMap, stale);
        DS_FailNextNestCount(isMap);
        const int destroyed = isMap ? stale : holder;
        std::thread([destroyed] { DS_DestroyMap(destroyed); }).join();
    }
};

// A map destroyed on a thread that is not the game's nests a list; the list's count is refused.
// The game's lists belong to the main thread: the destroy must not walk them there (it may be
// growing one meanwhile), and the list pool's tags are made certain on the main thread later.
TEST_F(NestTagRefusal, ARefusedListCountOffTheMainThreadLeavesTheGamesListsUnread) {
    const int gameList = NewList();
    const int holder = NewMap();
    const int stale = NewList();
    const uint32_t staleTag = TagAt(false, stale);
    Mark(true, holder, false, stale, "nested");
    Mark(false, gameList, false, stale);
    DS_FailNextNestCount(false);
    bool listsWalkedThere = false;
    std::thread([&] {
        DS_DestroyMap(holder);
        // What the thread's walk left in the game's list, read right after it on the same thread.
        listsWalkedThere = MarkTags(false, gameList).at(0) != staleTag;
    }).join();
    EXPECT_FALSE(listsWalkedThere) << "a destroy off the main thread rewrote the marks of the game's lists";
    EXPECT_FALSE(DS_Exists(stale, DS_KIND_LIST));
    // The main thread's next list at the index is its own and goes with its map.
    DS_SetNextNestTag(false, staleTag);
    const int later = NewList();
    ASSERT_EQ(later, stale);
    const uint32_t markTag = MarkTags(false, gameList).at(0);
    if (markTag != 0) {
        EXPECT_NE(TagAt(false, later), markTag);
    }
    ExpectGoesWithItsMap(false, later);
}

// After a map count refused off the main thread, the main thread delivers events (destroys the
// maps it was handed) and makes lists, but makes no map; maps made on the request thread meanwhile,
// nested in the event maps, go with them (past the first event, none stays the game's).
TEST_F(NestTagRefusal, NestedEventMapsGoAfterARefusedMapCountOffTheMainThread) {
    RefuseAMarkedCountOffTheMainThread(NewList(), true);
    int stayed = 0;
    for (int event = 0; event < 5; ++event) {
        int outer = -1;
        int inner = -1;
        std::thread([&] {
            outer = DsMap_CreateFromPairs(nullptr, 0);
            inner = DsMap_CreateFromPairs(nullptr, 0);
            RValue v;
            RValue_SetReal(&v, inner);
            v.kind |= VALUE_MARK_NESTED_MAP;
            DsLockGuard lock;
            DS_TagNested(&v);
            RValue key;
            RValue_InitString(&key, "inner");
            if (DsMap_Get(outer)->Add(&key, &v)) DS_NoteNested(v, DsMap_Get(outer));
            RValue_Free(&key);
        }).join();
        ASSERT_GE(outer, 0);
        ASSERT_GE(inner, 0);
        // The main thread: the event delivered, and a list made by the game.
        EXPECT_TRUE(DsMap_DestroyHanded(DsMap_HandOver(outer)));
        NewList();
        if (DS_Exists(inner, DS_KIND_MAP)) {
            ++stayed;
            DS_DestroyMap(inner);
        }
    }
    // The first event's nested map was made before the main thread touched the pool again; past it
    // no nested map should stay.
    EXPECT_LE(stayed, 1) << "maps nested in event maps stayed the game's, event after event";
}

// A refused count while the game's list (or map) is being cleared: the clear destroys the
// structures it nests, one of which the game's other list also marks; the walk after the refusal
// reads the container mid-clear. Later structures at that index are their own.
TEST_F(NestTagRefusal, ARefusedCountWhileAContainerIsClearedReadsItSafely) {
    struct Case {
        const char* what;
        bool clearMap;
        bool nestedMap;
    };
    const Case cases[] = {
        {"list cleared, nesting lists", false, false},
        {"list cleared, nesting maps", false, true},
        {"map cleared, nesting lists", true, false},
        {"map cleared, nesting maps", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool nm = c.nestedMap;
        const int other = NewList();
        const int cleared = c.clearMap ? NewMap() : NewList();
        std::vector<int> nested;
        for (int i = 0; i < 6; ++i) {
            nested.push_back(nm ? NewMap() : NewList());
            Mark(c.clearMap, cleared, nm, nested.back(), ("k" + std::to_string(i)).c_str());
        }
        Mark(false, other, nm, nested[3]);
        Mark(false, other, nm, nested[5]);
        DS_FailNextNestCount(nm);
        Call(c.clearMap ? "ds_map_clear" : "ds_list_clear", {Real(cleared)});
        for (int s : nested) EXPECT_FALSE(DS_Exists(s, nm ? DS_KIND_MAP : DS_KIND_LIST));
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ExpectANewStructureItsOwn(nm);
        }
        DS_FreeAll();
    }
}

// A refused count at game end, with runs of tags held at several indices: the next game's
// structures are each their own.
TEST_F(NestTagRefusal, ARefusedCountAtGameEndLeavesTheNextGameCertain) {
    for (bool nm : {false, true}) {
        SCOPED_TRACE(nm ? "maps" : "lists");
        const int games = NewList();
        for (int round = 0; round < 40; ++round) {
            const int s = nm ? NewMap() : NewList();
            Mark(false, games, nm, s);
            Call(nm ? "ds_map_destroy" : "ds_list_destroy", {Real(s)});
        }
        const int held = nm ? NewMap() : NewList();
        Mark(false, games, nm, held);
        DS_FailNextNestCount(nm);
        DS_FreeAll();
        for (int round = 0; round < 8; ++round) ExpectANewStructureItsOwn(nm);
        DS_FreeAll();
    }
}

// Random runs over several indices: structures made from a small set of tags, marked into the
// game's list, the list copied onto a twin and the twin emptied by a copy, structures destroyed
// (now and then with the count refused), marks taken out; against a plain count of the marks
// left behind, where a refused count's marks carry no tag any more.
TEST_F(NestTagRefusal, TagsMatchAPlainCountWithCopiesAndRefusedCounts) {
    struct Case {
        const char* what;
        bool nestedMap;
        uint32_t seed;
        std::vector<uint32_t> asked;
    };
    const Case cases[] = {
        {"lists", false, 11, {1, 2, 3, 4, 5}},
        {"maps", true, 12, {1, 2, 3, 4, 5}},
        {"lists across the round", false, 13, {kLastNestTag - 1, kLastNestTag, 1, 2}},
        {"maps across the round", true, 14, {kLastNestTag - 1, kLastNestTag, 1, 2}},
    };
    using Key = std::pair<int, uint32_t>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool nm = c.nestedMap;
        const char* const destroy = nm ? "ds_map_destroy" : "ds_list_destroy";
        const int games = NewList();
        const int twin = NewList();
        const int empty = NewList();
        std::mt19937 random(c.seed);
        LeftMarks left;
        std::map<int, uint32_t> live;
        std::vector<Key> marks, twinMarks;
        bool armed = false;
        int wrong = 0, lost = 0, tagsWrong = 0, refused = 0;
        auto leaves = [&](const Key& m) {
            if (m.second == 0) return;
            auto l = live.find(m.first);
            if (l != live.end() && l->second == m.second) return;
            auto it = left.find(m);
            if (it != left.end() && --it->second == 0) left.erase(it);
        };
        auto comes = [&](const Key& m) {
            if (m.second == 0) return;
            auto l = live.find(m.first);
            if (l != live.end() && l->second == m.second) return;
            auto it = left.find(m);
            if (it != left.end()) ++it->second;
        };
        for (int step = 0; step < 8000; ++step) {
            const uint32_t op = random() % 12;
            if (op < 3 && live.size() < 10) {
                const Made made = MakeFromTag(nm, c.asked[random() % c.asked.size()], left, wrong, lost);
                ASSERT_GE(made.index, 0);
                live[made.index] = made.tag;
            } else if (op < 6 && !live.empty() && marks.size() < 60) {
                auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
                Mark(false, games, nm, it->first);
                marks.push_back(*it);
            } else if (op < 8 && !live.empty()) {
                auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
                const Key k = *it;
                if (!armed && random() % 4 == 0) {
                    DS_FailNextNestCount(nm);
                    armed = true;
                }
                int n = 0;
                for (const auto& m : marks) n += m == k;
                for (const auto& m : twinMarks) n += m == k;
                live.erase(it);
                Call(destroy, {Real(k.first)});
                if (n > 0 && armed) {
                    armed = false;
                    ++refused;
                    for (auto& m : marks)
                        if (m == k) m.second = 0;
                    for (auto& m : twinMarks)
                        if (m == k) m.second = 0;
                } else if (n > 0) {
                    left[k] = n;
                }
            } else if (op < 10 && !marks.empty()) {
                const size_t at = random() % marks.size();
                const Key m = marks[at];
                Num("ds_list_delete", {Real(games), Real(static_cast<double>(at))});
                marks.erase(marks.begin() + static_cast<long>(at));
                leaves(m);
            } else if (op == 10) {
                Call("ds_list_copy", {Real(twin), Real(games)});
                for (const auto& m : twinMarks) leaves(m);
                twinMarks = marks;
                for (const auto& m : twinMarks) comes(m);
            } else {
                Call("ds_list_copy", {Real(twin), Real(empty)});
                for (const auto& m : twinMarks) leaves(m);
                twinMarks.clear();
            }
            std::vector<uint32_t> tags = MarkTags(false, games);
            if (tags.size() != marks.size()) {
                ++tagsWrong;
            } else {
                for (size_t i = 0; i < tags.size(); ++i) tagsWrong += tags[i] != marks[i].second;
            }
        }
        EXPECT_EQ(wrong, 0) << "tags given differ from the first free one from the tag asked";
        EXPECT_EQ(lost, 0) << "structures taken for lost";
        EXPECT_EQ(tagsWrong, 0) << "the game's marks' tags differ from the plain count's";
        EXPECT_GT(refused, 20) << "too few counts refused with marks left to try the walk";
        if (armed) DS_FreeAll();
        DS_FreeAll();
    }
}

// After a map count refused on a request thread, the main thread destroys a map the game's list
// marks, then takes the marks out: the map's tag at its index is free again (no count is left
// standing for marks that lost their tag).
TEST_F(NestTagRefusal, TheFirstMainThreadDestroyAfterAnOffThreadRefusalCountsItsMarksOut) {
    const int gameList = NewList();
    const int stale = NewMap();
    const int next = NewMap();
    const uint32_t nextTag = TagAt(true, next);
    Mark(false, gameList, true, stale);
    Mark(false, gameList, true, next);
    Mark(false, gameList, true, next);
    DS_FailNextNestCount(true);
    std::thread([stale] { DS_DestroyMap(stale); }).join();
    // The main thread's first touch of the map pool since: a destroy that leaves marks.
    Call("ds_map_destroy", {Real(next)});
    while (Num("ds_list_size", {Real(gameList)}) > 0) Num("ds_list_delete", {Real(gameList), Real(0)});
    // The lower indices taken first, then the map's index asked with its tag.
    while (DS_CountMaps(nullptr) < next) NewMap();
    DS_SetNextNestTag(true, nextTag);
    const int later = NewMap();
    ASSERT_EQ(later, next);
    EXPECT_EQ(TagAt(true, later), nextTag) << "a tag whose marks are all out is still held at its index";
}

// A refused count in the middle of a destroy that goes down a chain (lists and maps nesting
// one another; from one link on each is also marked by the game's list, so the first of them
// is the first destroy with marks to count, and its count is refused): the walk after the
// refusal runs while the structures found are still put aside; every later structure is its own.
TEST_F(NestTagRefusal, ARefusedCountDeepInAChainDestroyLeavesEveryLaterStructureItsOwn) {
    struct Case {
        const char* what;
        int refuseAt;  // the first link the game's list marks: its count is refused
    };
    const Case cases[] = {{"a list refused at the top", 0},
                          {"a map refused near the top", 1},
                          {"a list refused half way", 20},
                          {"a map refused half way", 21},
                          {"a map refused at the end", 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int gameList = NewList();
        std::vector<std::pair<bool, int>> chain;
        for (int i = 0; i < 40; ++i) {
            const bool isMap = i % 2 == 1;
            chain.push_back({isMap, isMap ? NewMap() : NewList()});
            if (i >= c.refuseAt) Mark(false, gameList, isMap, chain.back().second);
            if (i > 0) Mark(chain[i - 1].first, chain[i - 1].second, isMap, chain.back().second, "next");
        }
        const bool refusedMap = chain[c.refuseAt].first;
        DS_FailNextNestCount(refusedMap);
        Call(chain[0].first ? "ds_map_destroy" : "ds_list_destroy", {Real(chain[0].second)});
        for (const auto& link : chain) EXPECT_FALSE(DS_Exists(link.second, link.first ? DS_KIND_MAP : DS_KIND_LIST));
        EXPECT_EQ(MarkTags(false, gameList).at(0), 0u) << "the refused link's marks kept their tag";
        for (int round = 0; round < 6; ++round) {
            for (bool nm : {false, true}) ExpectANewStructureItsOwn(nm);
        }
        DS_FreeAll();
    }
}

// A list's count refused on a request thread (a map destroyed there nesting it); then events
// whose maps, made on a request thread, nest lists made there too, each delivered and destroyed
// on the main thread, which makes and destroys no list of its own: past the first event, the
// nested lists go with their maps.
TEST_F(NestTagRefusal, NestedEventListsGoAfterARefusedListCountOffTheMainThread) {
    RefuseAMarkedCountOffTheMainThread(NewList(), false);
    int stayed = 0;
    for (int event = 0; event < 5; ++event) {
        int outer = -1;
        int inner = -1;
        std::thread([&] {
            outer = DsMap_CreateFromPairs(nullptr, 0);
            inner = DsList_Create();
            DsMap_AddList(outer, "inner", inner);
        }).join();
        ASSERT_GE(outer, 0);
        ASSERT_GE(inner, 0);
        EXPECT_TRUE(DsMap_DestroyHanded(DsMap_HandOver(outer)));
        if (DS_Exists(inner, DS_KIND_LIST)) ++stayed;
    }
    EXPECT_LE(stayed, 1) << "lists nested in event maps stayed the game's, event after event";
}

}  // namespace
