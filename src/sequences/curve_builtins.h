// The animation-curve built-ins ("animcurve_*", rows of the resource family handed in with
// Resource_ProvideBuiltin), "sequence_get" (the way in to a sequence's script properties),
// and the script properties of curve, channel and point objects.
// Invariant: every property write leaves the written object with a new change stamp, so
// channels re-tessellate and parameter tracks rebuild their rows.
// Main thread only.
#pragma once

#include "script/object_base.h"

// The property rows of the three classes (read by their constructors).
const PropertyEntry* AnimCurve_Properties(int* count);
const PropertyEntry* AnimCurveChannel_Properties(int* count);
const PropertyEntry* CurvePoint_Properties(int* count);

// Hands the nine curve rows and "sequence_get" to the resource family (before it registers).
void AnimCurve_ProvideBuiltins();
