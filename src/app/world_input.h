// The view through which the world's input stages read the step's input state: key arrays,
// mouse buttons, wheel and position, the gesture pass, and the first two system joysticks;
// and the gesture recogniser's hooks into the world (instances under a point, dispatch).
// Owns: nothing (installs the world's view over the shell's input state).
// Invariant: room coordinates of the mouse are its window coordinates until the renderer
// maps window positions into the room.
// Main thread only.
#pragma once

struct GestureEvent;

// Installs the view and the gesture recogniser's hooks into the world.
void WorldInput_Install();
// Performs one gesture event: the local sub-type on the event's instances that still exist,
// are active, were made before it and have the event, then the global sub-type on every
// listener; "event_data" names the event's map meanwhile.
void WorldInput_DispatchGesture(const GestureEvent& event);
