// The skeleton rows of the graphics family: animation, track, mix, frame, skin and slot-colour
// rows on the self instance's skeleton state, the listing rows on a sprite's skeleton object,
// and "draw_skeleton"/"draw_skeleton_time".
// Owns: nothing; hands its callbacks to the family's row table (Graphics_ProvideBuiltin).
// Invariant: a row on a state presets its result and leaves it so when self has no state.
// Main thread only.
#pragma once

// Hands the built skeleton rows to the graphics family; called before it is registered.
void SkeletonBuiltins_Provide();
