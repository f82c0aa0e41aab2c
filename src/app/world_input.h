// The view through which the world's input stages read the step's input state: key arrays,
// mouse buttons, wheel and position, the gesture pass, and the first two system joysticks.
// Owns: nothing (installs the world's view over the shell's input state).
// Invariant: room coordinates of the mouse are its window coordinates until the renderer
// maps window positions into the room.
// Main thread only.
#pragma once

void WorldInput_Install();
