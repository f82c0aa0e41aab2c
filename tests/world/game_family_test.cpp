// The game family's registration: the table holds every name the family lists, in its
// order, with its argument count (-1 any); every row with a routine is registered once, in
// that order; the rows other subsystems own are empty until they provide them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "script/function_registry.h"
#include "world/game_builtins.h"

namespace {

// One expected row. The test compares argc twice, with what the family's table answers and with
// what the registry reports, so a -1 has to come through both unchanged.
struct Row {
    const char* name;
    int argc;
};

// The family's list, in registration order.
const Row kFamily[] = {
    {"move_random", 2}, {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3}, {"place_snapped", 2},
    {"move_snap", 2}, {"move_towards_point", 3}, {"move_contact_solid", 2}, {"move_contact_all", 2},
    {"move_outside_solid", 2}, {"move_outside_all", 2}, {"move_bounce_solid", 1}, {"move_bounce_all", 1},
    {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2}, {"distance_to_point", 2}, {"distance_to_object", 1},
    {"path_start", 4}, {"path_end", 0}, {"mp_linear_step", 4}, {"mp_linear_path", 5}, {"mp_linear_step_object", 4},
    {"mp_linear_path_object", 5}, {"mp_potential_settings", 4}, {"mp_potential_step", 4},
    {"mp_potential_path", 6}, {"mp_potential_step_object", 4}, {"mp_potential_path_object", 6},
    {"mp_grid_create", 6}, {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1}, {"mp_grid_clear_cell", 3},
    {"mp_grid_clear_rectangle", 5}, {"mp_grid_add_cell", 3}, {"mp_grid_get_cell", 3},
    {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3}, {"mp_grid_path", 7}, {"mp_grid_draw", 1},
    {"mp_grid_to_ds_grid", 2}, {"collision_point", 5}, {"collision_point_list", 7}, {"collision_rectangle", 7},
    {"collision_rectangle_list", 9}, {"collision_circle", 6}, {"collision_circle_list", 8},
    {"collision_ellipse", 7}, {"collision_ellipse_list", 9}, {"collision_line", 7}, {"collision_line_list", 9},
    {"instance_find", 2}, {"instance_exists", 1}, {"instance_number", 1}, {"instance_position", 3},
    {"instance_position_list", 4}, {"instance_nearest", 3}, {"instance_furthest", 3}, {"instance_place", 3},
    {"instance_place_list", 5}, {"instance_create_depth", 4}, {"instance_create_layer", 4}, {"instance_copy", 1},
    {"instance_change", 2}, {"instance_destroy", -1}, {"position_empty", 2}, {"position_meeting", 3},
    {"position_destroy", 2}, {"position_change", 4}, {"instance_id_get", 1}, {"instance_deactivate_all", 1},
    {"instance_deactivate_object", 1}, {"instance_deactivate_region", 6}, {"instance_activate_all", 0},
    {"instance_activate_object", 1}, {"instance_activate_region", 5}, {"room_goto", 1}, {"room_goto_previous", 0},
    {"room_goto_next", 0}, {"room_previous", 1}, {"room_next", 1}, {"room_restart", 0}, {"game_end", -1},
    {"game_restart", 0}, {"game_load", 1}, {"game_save", 1}, {"game_save_buffer", 1}, {"game_load_buffer", 1},
    {"transition_define", 2}, {"transition_exists", 1}, {"sleep", 1}, {"scheduler_resolution_set", 1},
    {"scheduler_resolution_get", 0}, {"point_in_rectangle", 6}, {"point_in_triangle", 8}, {"point_in_circle", 5},
    {"rectangle_in_rectangle", 8}, {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7},
};

// The rows other subsystems provide: the saved games (game_load .. game_load_buffer).
const std::set<std::string> kProvidedElsewhere = {
    "game_load", "game_save", "game_save_buffer", "game_load_buffer",
};

// Fills the empty rows in this test. It is never called here; only its address matters, since a
// row counts as filled once its routine is not null.
void Provided(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST(GameFamilyTest, TheTableListsTheFamilyInOrderAndRegistersEachRowOnce)
{
    // Stops the test on a mismatch, because the loop below indexes kFamily up to kGameBuiltinRows
    // and would read past its end if the table were longer.
    ASSERT_EQ(sizeof kFamily / sizeof kFamily[0], static_cast<size_t>(kGameBuiltinRows));
    Game_ClearProvidedBuiltins();  // an engine run earlier in this process may have filled them
    for (int i = 0; i < kGameBuiltinRows; ++i) {
        EXPECT_STREQ(Game_RowName(i), kFamily[i].name) << "row " << i;
        EXPECT_EQ(Game_RowArgc(i), kFamily[i].argc) << kFamily[i].name;
        // Compares two truths, so it fails both ways: for a row of this family that lost its
        // routine, and for a provided row that is already filled.
        EXPECT_EQ(Game_RowCallback(i) == nullptr, kProvidedElsewhere.count(kFamily[i].name) == 1) << kFamily[i].name;
    }
    // Only empty rows take a routine; a name outside the family takes none.
    EXPECT_FALSE(Game_ProvideBuiltin("place_free", Provided));
    EXPECT_FALSE(Game_ProvideBuiltin("draw_path", Provided));
    // Has to come after the check for null routines above. From here on the table has no empty
    // row, which is the state the first pass below expects.
    for (const std::string& name : kProvidedElsewhere) EXPECT_TRUE(Game_ProvideBuiltin(name.c_str(), Provided)) << name;

    // The order of the two passes matters: the first uses the rows just filled, and its last step
    // empties them again for the second.
    for (const bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "every row filled" : "provided rows forgotten");
        // Starts each pass from an empty registry, so the indices and the final count come from
        // this registration alone.
        Code_Function_Free();
        Game_RegisterFunctions();
        // Starting at -1 lets the first entry have index 0.
        int previous = -1, registered = 0;
        for (const Row& row : kFamily) {
            int index = -1;
            if (!Code_Function_Find(row.name, &index)) {
                // A name may be missing only in the second pass, and then only if it is one of the
                // four provided rows.
                EXPECT_TRUE(!filled && kProvidedElsewhere.count(row.name) == 1) << row.name << " is not registered";
                continue;
            }
            ++registered;
            // Strictly rising, not rising by one: the gap left by an empty row is no concern here,
            // and two names can't share an entry.
            EXPECT_GT(index, previous) << row.name << " out of the family's order";
            previous = index;
            const CodeFunctionEntry* entry = nullptr;
            TRoutine routine = nullptr;
            int argc = 0;
            // The three outputs start as null and 0, so an output left untouched shows up in the
            // checks below, at least for the routine.
            Code_Function_GetInfo(index, &entry, &routine, &argc);
            EXPECT_EQ(argc, row.argc) << row.name;
            EXPECT_NE(routine, nullptr) << row.name;
        }
        // The second pass expects four rows fewer, one for each name in kProvidedElsewhere.
        EXPECT_EQ(registered, filled ? kGameBuiltinRows : kGameBuiltinRows - static_cast<int>(kProvidedElsewhere.size()));
        // Nothing else, and nothing twice: the registry holds exactly the rows found.
        EXPECT_EQ(Code_Function_Count(), registered);
        // After the first pass this sets up the second; after the second it leaves the rows empty
        // for whatever test runs next in the process.
        Game_ClearProvidedBuiltins();
    }
    Code_Function_Free();
}

}  // namespace
