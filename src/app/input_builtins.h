// The script built-ins of input: the "Gamepad.." family and the keyboard, mouse, clearing
// and gesture part of the "Interaction.." family, registered with the built-in registry.
// Owns: nothing beyond the registration tables; every built-in works on the state of
// input_state, gamepad, gamepad_mapping and gesture.
// Invariant: each family registers its names once, in its fixed order.
// Threads: main thread only.
#pragma once

// Registers the 29 gamepad names, loads the mapping database, then looks for the
// controller layer.
void Gamepad_RegisterBuiltins();
// Registers the keyboard, mouse and clearing names (with the four on-screen keyboard names
// in layer mode), then in layer mode the gesture names.
void Interaction_RegisterBuiltins();
void Gesture_RegisterBuiltins();
