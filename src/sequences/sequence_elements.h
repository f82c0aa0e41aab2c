// Sequence elements in rooms: the run-time side of a layer's sequence element (its sequence
// instance, made when the element is built and freed when it is released), the script
// functions that make, move and drive such elements, and the installation of the player's
// hooks into the world and layer subsystems.
// Invariant: a built element's instance slot names the instance made for it, and its id is on
// its room's list of sequence elements exactly while it is built.
// Main thread only.
#pragma once

// The world hooks (update, events, sprite messages) and the layer hooks (build, release,
// draw) of the sequence player.
void SequenceElements_Install();
// Fills the layer family's sequence rows (before the layer functions are registered).
void SequenceElements_ProvideBuiltins();
