// The fixture of the nested-mark count tests: the test's thread is the game's main thread, and
// small reads and writes of the marks and tags that the tests compare against a plain count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/thread.h"
#include "data/ds_containers.h"
#include "data/json_convert.h"
#include "ds_test_support.h"

namespace ds_test {

constexpr uint32_t kLastNestTag = 0xFFFFFFu;  // tags run 1 to this, then round to 1

class NestTagTest : public DsTest {
protected:
    // This thread is the game's: what only the main thread may read, it reads.
    void SetUp() override {
        DsTest::SetUp();
        wasMain_ = Thread_IsMainThread();
        Thread_SetMainThread();
    }
    void TearDown() override {
        if (!wasMain_) Thread_ForgetMainThread();
        DsTest::TearDown();
    }
    // The tags of the nested marks a container holds.
    std::vector<uint32_t> MarkTags(bool isMap, int container) {
        std::vector<uint32_t> tags;
        auto take = [&tags](const RValue* v) {
            if (v->kind & (VALUE_MARK_NESTED_MAP | VALUE_MARK_NESTED_LIST)) tags.push_back((v->flags & DS_NESTED_TAG_MASK) >> 8);
        };
        if (isMap) {
            CDS_Map* m = DsMap_Get(container);
            for (DsMapNode* n = m ? m->First() : nullptr; n; n = m->After(n)) take(&n->value);
        } else if (CDS_List* l = DsList_Get(container)) {
            for (int i = 0; i < l->Size(); ++i) take(l->GetElement(i));
        }
        return tags;
    }
    uint32_t TagAt(bool isMap, int index) { return isMap ? DsMap_Get(index)->nest.tag : DsList_Get(index)->nest.tag; }
    bool LostAt(bool isMap, int index) { return isMap ? DsMap_Get(index)->nest.lost : DsList_Get(index)->nest.lost; }
    // `into` marks `nested` (as key `key` of a map, or as the list's last element).
    void Mark(bool intoMap, int into, bool nestedMap, int nested, const char* key = "s") {
        if (intoMap) {
            Num(nestedMap ? "ds_map_add_map" : "ds_map_add_list", {Real(into), Str(key), Real(nested)});
        } else {
            Num("ds_list_add", {Real(into), Real(nested)});
            const int last = static_cast<int>(Num("ds_list_size", {Real(into)})) - 1;
            Num(nestedMap ? "ds_list_mark_as_map" : "ds_list_mark_as_list", {Real(into), Real(last)});
        }
    }
    // A structure made at `index` with the pool's next tag set to `tag` for it; a creation that
    // memory refused (-1) is tried again. Its index, or -1.
    int MakeAt(bool isMap, int index, uint32_t tag) {
        for (int tries = 0; tries < 8; ++tries) {
            DS_SetNextNestTag(isMap, tag);
            const int made = static_cast<int>(Num(isMap ? "ds_map_create" : "ds_list_create", {}));
            if (made == index) return made;
            if (made >= 0) Call(isMap ? "ds_map_destroy" : "ds_list_destroy", {Real(made)});
        }
        return -1;
    }

    // `later` nested in a map the game is handed and destroys: it goes with the map.
    void ExpectGoesWithItsMap(bool isMap, int later) {
        const int map = NewMap();
        Mark(true, map, isMap, later);
        EXPECT_TRUE(DsMap_DestroyHanded(DsMap_HandOver(map)));
        EXPECT_FALSE(DS_Exists(later, isMap ? DS_KIND_MAP : DS_KIND_LIST)) << "it stayed the game's when its map went";
    }
    // A new structure is its own: not taken for lost, and it goes with the map it is handed in.
    void ExpectANewStructureItsOwn(bool isMap) {
        const int later = isMap ? NewMap() : NewList();
        EXPECT_FALSE(LostAt(isMap, later));
        ExpectGoesWithItsMap(isMap, later);
    }
    // Marks left naming a destroyed structure: (index, tag) -> how many.
    using LeftMarks = std::map<std::pair<int, uint32_t>, int>;
    struct Made {
        int index = -1;  // -1: none was made
        uint32_t tag = 0;
    };
    // A structure made from tag `asked`. Its tag must be the first from `asked` on (round the
    // last tag to 1) that no mark in `left` holds at its index, and it is not taken for lost;
    // each miss counts one in `wrong` or `lost`.
    Made MakeFromTag(bool isMap, uint32_t asked, const LeftMarks& left, int& wrong, int& lost) {
        DS_SetNextNestTag(isMap, asked);
        Made m;
        m.index = static_cast<int>(Num(isMap ? "ds_map_create" : "ds_list_create", {}));
        if (m.index < 0) return m;
        uint32_t expect = asked;
        while (left.count({m.index, expect})) expect = expect >= kLastNestTag ? 1u : expect + 1;
        m.tag = TagAt(isMap, m.index);
        wrong += m.tag != expect;
        lost += LostAt(isMap, m.index) ? 1 : 0;
        return m;
    }

private:
    bool wasMain_ = false;
};

}  // namespace ds_test
