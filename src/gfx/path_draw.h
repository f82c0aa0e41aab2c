// Drawing paths: `CPath::Draw` (the path's geometry lives with the instances that follow it,
// in the script library, which may not reach the renderer) and the "draw_path" row of the
// graphics family.
// Owns: nothing; hands its callback to the family's row table (Graphics_ProvideBuiltin).
// Invariant: a path is drawn as one line strip in the draw colour at the drawing depth, or
// not at all.
// Main thread only.
#pragma once

// Hands "draw_path" to the graphics family; called before it is registered.
void PathDraw_ProvideBuiltins();
