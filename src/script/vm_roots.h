// What the virtual machine holds outside the object graph, named to the collector: the
// self, other, locals and arguments of every running code unit and of every frame below it,
// the objects of its try records, the values on its operand stacks, the running call's
// argument array and the pending exception value.
// Invariant: while any code unit runs, every object one of its values names is an extra
// root of each collection step; nothing here changes VM state.
// Threads: main thread only (called by the collector at every step).
#pragma once

// Names every object the running code holds with GC_AddExtraRoot. The operand stacks carry
// no types, so they are scanned conservatively: any 16 bytes that read as an object, array or
// accessor value whose pointer is a registered object count.
void VM_MarkRoots();
