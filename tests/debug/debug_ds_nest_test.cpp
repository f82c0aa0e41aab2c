// The debugger writing over a game container's entry that nests a structure. The
// structure is then marked by no container of the game's, so a handed map that nests it as well
// takes it when freed.
#include <gtest/gtest.h>

#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "debug/debug_ds.h"

namespace {

TEST(DebugDsNest, ADebuggerWriteOverAGameContainersMarkLeavesTheStructureToTheHandedMap) {
    struct Case {
        const char* name;
        int kind;  // of the nested structure
        // Makes the game's container nesting `nested`, returns the debugger's write over it.
        bool (*overwrite)(int nested, RValue* plain);
    };
    const Case cases[] = {
        {"a map entry over a list's mark", DS_KIND_LIST,
         [](int nested, RValue* plain) {
             const int games = DsMap_CreateFromPairs(nullptr, 0);
             DsMap_AddList(games, "l", nested);
             return Debug_SetDSMapEntry(games, 0, plain);
         }},
        {"a list element over a map's mark", DS_KIND_MAP,
         [](int nested, RValue* plain) {
             const int games = DsPool_Store(g_DsLists, new CDS_List());
             DsList_AddMap(games, nested);
             return Debug_SetDSListEntry(games, 0, plain);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int handedMap = DsMap_CreateFromPairs(nullptr, 0);
        int nested = -1;
        if (c.kind == DS_KIND_LIST) {
            nested = DsPool_Store(g_DsLists, new CDS_List());
            DsMap_AddList(handedMap, "n", nested);
        } else {
            nested = DsMap_CreateFromPairs(nullptr, 0);
            const int holder = DsPool_Store(g_DsLists, new CDS_List());
            DsList_AddMap(holder, nested);
            DsMap_AddList(handedMap, "n", holder);
        }
        const DsHandedMap handed = DsMap_HandOver(handedMap);
        RValue plain;
        RValue_SetReal(&plain, 0);
        ASSERT_TRUE(c.overwrite(nested, &plain));
        EXPECT_TRUE(DsMap_DestroyHanded(handed));
        EXPECT_FALSE(DS_Exists(nested, c.kind)) << "nothing of the game's marks it, yet it stayed";
        DS_FreeAll();
    }
}

}  // namespace
