// The hook through which a change of an instance's deactivated flag reaches the layers, which
// keep each layer's sleeping instances at the tail of its element list (every walk over a
// layer stops at the first sleeping instance) and wake one at the place it had. The layers
// install it; until they do, a change moves nothing.
// Main thread only.
#pragma once

class CInstance;

// The instance was deactivated or activated: its element in the running room goes to the tail
// of its layer (asleep) or back among the awake ones where it was (awake) at once, not when
// the step files the instance.
extern void (*g_InstanceActivationChanged)(CInstance* inst);
