// The physics family of built-ins: its 98 rows in registration order with their argument
// counts, and the adapters of the world, fixture and body rows (argument readers, the
// current room's world, pixels and degrees converted).
// Owns: the row table.
// Invariant: the rows register in table order, after the sound family and before the gamepads.
// Main thread only.
#pragma once

struct PhysicsBuiltinRow {
    const char* name;
    void (*callback)(struct RValue& result, class CInstance* self, class CInstance* other, int argc, struct RValue* args);
    int argc;
};
const PhysicsBuiltinRow* Physics_BuiltinRows(int* count);
void Physics_RegisterFunctions();
