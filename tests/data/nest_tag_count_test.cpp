// The counts of the marks destroyed structures leave behind. A count that memory could not hold
// once made every later list and map count as marked elsewhere until the game ended (each
// stayed the game's when the map it was handed in went: a leak after an out-of-memory). And a
// structure taking an index at which stale marks hold a long run of tags walked the run tag by
// tag for a free one (16.8 million structures at one index later, one walk each).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assets/hang_guard.h"
#include "nest_tag_fixture.h"
#include "data/ds_containers.h"
#include "data/json_convert.h"

namespace {

using namespace ds_test;

class NestTagCount : public NestTagTest {};

// Memory refused where the marks a destroyed structure leaves are counted (armed before the
// marks are written or before the destroy, which runs on the main thread or off it), the stale
// marks (in a list and in a map of the game's) then kept, taken out, or the game ended: later
// structures at its index, the first given the stale tag to start from, are each their own and
// go with the map they are handed in; one the game's list marks too stays, and the stale marks
// leaving never count for it.
TEST_F(NestTagCount, StructuresMadeAfterARefusedCountGoWithTheirMapsAsBefore) {
    enum At { kBeforeMark, kBeforeDestroy, kOffTheMainThread };
    enum Then { kKept, kTakenOut, kGameEnds };
    struct Case {
        const char* what;
        bool nestedMap;
        At at;
        Then then;
    };
    const Case cases[] = {
        {"list, refused at its destroy, marks kept", false, kBeforeDestroy, kKept},
        {"map, refused at its destroy, marks kept", true, kBeforeDestroy, kKept},
        {"list, refused at its destroy, marks taken out", false, kBeforeDestroy, kTakenOut},
        {"map, refused at its destroy, marks taken out", true, kBeforeDestroy, kTakenOut},
        {"list, refused at its destroy, game ends", false, kBeforeDestroy, kGameEnds},
        {"map, refused at its destroy, game ends", true, kBeforeDestroy, kGameEnds},
        {"list, armed before the marks, marks kept", false, kBeforeMark, kKept},
        {"map, armed before the marks, marks kept", true, kBeforeMark, kKept},
        {"map destroyed off the main thread, marks kept", true, kOffTheMainThread, kKept},
        {"map destroyed off the main thread, marks taken out", true, kOffTheMainThread, kTakenOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool nm = c.nestedMap;
        const char* const make = nm ? "ds_map_create" : "ds_list_create";
        int gameList = NewList();
        int gameMap = NewMap();
        const int stale = static_cast<int>(Num(make, {}));
        ASSERT_GE(stale, 0);
        const uint32_t staleTag = TagAt(nm, stale);
        if (c.at == kBeforeMark) DS_FailNextNestCount(nm);
        Mark(false, gameList, nm, stale);
        Mark(true, gameMap, nm, stale);
        if (c.at == kOffTheMainThread) {
            DS_FailNextNestCount(nm);
            std::thread([stale] { DS_DestroyMap(stale); }).join();
        } else {
            if (c.at == kBeforeDestroy) DS_FailNextNestCount(nm);
            Call(nm ? "ds_map_destroy" : "ds_list_destroy", {Real(stale)});
        }
        if (c.then == kTakenOut) {
            Num("ds_list_delete", {Real(gameList), Real(0)});
            Num("ds_map_delete", {Real(gameMap), Str("s")});
        }
        if (c.then == kGameEnds) {
            DS_FreeAll();
            gameList = NewList();
            gameMap = NewMap();
        }
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const int later = MakeAt(nm, stale, staleTag);
            EXPECT_EQ(later, stale) << "the stale structure's index is still taken";
            if (later != stale) break;
            if (c.then == kKept) {
                for (bool inMap : {false, true})
                    for (uint32_t tag : MarkTags(inMap, inMap ? gameMap : gameList))
                        EXPECT_NE(tag, TagAt(nm, later)) << "a later structure shares a live stale mark's tag";
            }
            const bool gameMarks = round == 2;
            if (gameMarks) {
                Mark(false, gameList, nm, later);
                if (c.then == kKept) {
                    // The stale marks leave; they were never written for it.
                    Num("ds_list_delete", {Real(gameList), Real(0)});
                    Num("ds_map_delete", {Real(gameMap), Str("s")});
                }
            }
            const int map = NewMap();
            Mark(true, map, nm, later);
            const DsHandedMap handed = DsMap_HandOver(map);
            EXPECT_TRUE(DsMap_DestroyHanded(handed));
            EXPECT_EQ(DS_Exists(later, nm ? DS_KIND_MAP : DS_KIND_LIST), gameMarks)
                << (gameMarks ? "the game's list marks it, yet it went with the handed map"
                              : "made after a refused count, it stayed the game's when its map went");
            if (gameMarks) Call(nm ? "ds_map_destroy" : "ds_list_destroy", {Real(later)});
        }
        DS_FreeAll();
    }
}

// Stale marks hold a run of 100,000 tags at one index (from the first tag up, or across the
// point where the tags go round); 100,000 structures then made there, each with the pool's
// next tag set to the run's first: each gets a tag outside the run, at once, and the last goes
// with the map it is handed in.
TEST_F(NestTagCount, ATagIsChosenAtOncePastARunOfTagsHeldAtTheIndex) {
    struct Case {
        const char* what;
        bool nestedMap;
        uint32_t first;  // the run's first tag; it holds kRun tags from there, going round
    };
    constexpr uint32_t kRun = 100000;
    const Case cases[] = {
        {"lists, from the first tag", false, 1},
        {"maps, from the first tag", true, 1},
        {"lists, across the round", false, kLastNestTag - kRun / 2 + 1},
        {"maps, across the round", true, kLastNestTag - kRun / 2 + 1},
    };
    auto inRun = [](uint32_t first, uint32_t tag) {
        const uint32_t from = tag >= first ? tag - first : tag + kLastNestTag - first;  // tags are 1..kLastNestTag
        return from < kRun;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool nm = c.nestedMap;
        // The game's container: a list holding the maps' marks, a map the lists'.
        const int games = nm ? DsList_Create() : DsMap_CreateFromPairs(nullptr, 0);
        ASSERT_GE(games, 0);
        int at = -1;
        uint32_t tag = c.first;
        for (uint32_t i = 0; i < kRun; ++i, tag = tag >= kLastNestTag ? 1 : tag + 1) {
            DS_SetNextNestTag(nm, tag);
            const int s = nm ? DsMap_CreateFromPairs(nullptr, 0) : DsList_Create();
            if (at < 0) at = s;
            ASSERT_EQ(s, at);
            ASSERT_EQ(TagAt(nm, s), tag);
            if (nm) {
                DsList_AddMap(games, s);
                DS_DestroyMap(s);
            } else {
                DsMap_AddList(games, std::to_string(i).c_str(), s);
                DS_DestroyList(s);
            }
        }
        int inside = 0;
        int later = -1;
        {
            HangGuard guard(std::string("a tag past a held run: ") + c.what, 120);
            for (uint32_t i = 0; i < kRun; ++i) {
                DS_SetNextNestTag(nm, c.first);
                later = nm ? DsMap_CreateFromPairs(nullptr, 0) : DsList_Create();
                if (later != at) break;
                inside += inRun(c.first, TagAt(nm, later));
                if (i + 1 == kRun) break;
                if (nm)
                    DS_DestroyMap(later);
                else
                    DS_DestroyList(later);
            }
        }
        ASSERT_EQ(later, at);
        EXPECT_EQ(inside, 0) << "structures given a tag a stale mark at their index still holds";
        ExpectGoesWithItsMap(nm, later);
        DS_FreeAll();
    }
}

// Random runs of structures made (each from a tag of a small set, so tags meet), marked into
// the game's list, destroyed, and their marks taken out, against a plain count of the marks
// left at each index and tag: every structure gets exactly the first tag from the one asked
// for that no mark left at its index holds, and none is taken for lost.
TEST_F(NestTagCount, TagsGivenMatchAPlainCountOfTheMarksLeftBehind) {
    struct Case {
        const char* what;
        bool nestedMap;
        uint32_t seed;
        std::vector<uint32_t> asked;  // the tags structures are made from
    };
    const Case cases[] = {
        {"lists, the first tags", false, 1, {1, 2, 3, 4, 5, 6}},
        {"maps, the first tags", true, 2, {1, 2, 3, 4, 5, 6}},
        {"lists, across the round", false, 3, {kLastNestTag - 2, kLastNestTag - 1, kLastNestTag, 1, 2}},
        {"maps, across the round", true, 4, {kLastNestTag - 2, kLastNestTag - 1, kLastNestTag, 1, 2}},
        {"maps, sparse tags", true, 5, {1, 3, 5, 7, 9, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool nm = c.nestedMap;
        const char* const destroy = nm ? "ds_map_destroy" : "ds_list_destroy";
        const int games = NewList();
        std::mt19937 random(c.seed);
        LeftMarks left;
        std::map<int, uint32_t> live;                  // index -> tag
        std::vector<std::pair<int, uint32_t>> marks;   // the game's list, element by element
        int wrong = 0;
        int lost = 0;
        for (int step = 0; step < 6000; ++step) {
            const uint32_t op = random() % 10;
            if (op < 3 && live.size() < 12) {
                const Made made = MakeFromTag(nm, c.asked[random() % c.asked.size()], left, wrong, lost);
                ASSERT_GE(made.index, 0);
                live[made.index] = made.tag;
            } else if (op < 6 && !live.empty()) {
                auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
                Mark(false, games, nm, it->first);
                marks.push_back(*it);
            } else if (op < 8 && !live.empty()) {
                auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
                // Its marks stay in the game's list, left naming its index.
                for (const auto& m : marks)
                    if (m.first == it->first && m.second == it->second) ++left[m];
                Call(destroy, {Real(it->first)});
                live.erase(it);
            } else if (!marks.empty()) {
                const size_t at = random() % marks.size();
                const std::pair<int, uint32_t> m = marks[at];
                Num("ds_list_delete", {Real(games), Real(static_cast<double>(at))});
                marks.erase(marks.begin() + static_cast<long>(at));
                auto l = left.find(m);
                if (l != left.end() && --l->second == 0) left.erase(l);
            }
        }
        EXPECT_EQ(wrong, 0) << "structures given another tag than the first free one from the tag asked";
        EXPECT_EQ(lost, 0) << "structures taken for lost with free tags at their index";
        DS_FreeAll();
    }
}

}  // namespace
