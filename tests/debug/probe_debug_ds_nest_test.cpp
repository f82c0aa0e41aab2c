// Review probe: the debugger writing over a map entry that nests a list. The list is then marked
// by no container of the game's, so a handed map that nests it as well takes it when freed.
#include <gtest/gtest.h>

#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "debug/debug_ds.h"

namespace {

TEST(Probe_DebugDsNest, ADebuggerWriteOverAGameMapsMarkLeavesTheListToTheHandedMap) {
    const int handedMap = DsMap_CreateFromPairs(nullptr, 0);
    const int games = DsMap_CreateFromPairs(nullptr, 0);
    const int list = DsPool_Store(g_DsLists, new CDS_List());
    DsMap_AddList(handedMap, "l", list);
    DsMap_AddList(games, "l", list);
    const DsHandedMap handed = DsMap_HandOver(handedMap);
    RValue plain;
    RValue_SetReal(&plain, 0);
    ASSERT_TRUE(Debug_SetDSMapEntry(games, 0, &plain));
    EXPECT_TRUE(DsMap_DestroyHanded(handed));
    EXPECT_FALSE(DS_Exists(list, DS_KIND_LIST)) << "nothing of the game's marks the list, yet it stayed";
    DS_FreeAll();
}

}  // namespace
