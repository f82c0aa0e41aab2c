// The sequence family of built-ins: making, finding, testing and destroying sequences, their
// main fields, their tracks and the objects their instance tracks use; tracks by id or
// object (name, kind, keyframe count, children, owned curves, one keyframe as a ds_map);
// bare tracks, keyframes and key data for scripts to assemble; and the object override of a
// playing sequence instance. Handed to the resource family (Resource_ProvideBuiltin), which
// registers them in layer mode.
// Invariant: no state of its own; every row first sets its result to -1.
// Main thread only, inside script execution.
#pragma once

class CSequence;
struct RValue;

// A sequence object, a name (first match in slot order) or a slot index; null for none.
CSequence* Sequence_FromRValue(RValue* value);

void Sequence_ProvideBuiltins();
