// Built-in variables: the per-instance group (fields of the CInstance that is self, its path
// and time-line state, its physics body, and a few engine globals read through instances),
// registered first so that their ids lie below the per-instance count; and the
// registration of the whole registry.
// Invariant: the per-instance group is registered in one fixed order (ids 0 .. 87), and
// every setter that changes a cached field goes through the CInstance setter that keeps the
// cache in step.
// Main thread only.
#pragma once

constexpr int INSTANCE_BUILTIN_COUNT = 88;

void Variable_RegisterInstanceBuiltIns();
// Empties the registry, then registers the per-instance group and the global and
// application group (start-up).
void Variable_InitAllBuiltIns();
