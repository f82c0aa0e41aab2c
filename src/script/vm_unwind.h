// Releasing what the operand stacks of a state's frames still hold when an error leaves
// them: the strings, variables and with-records pushed between each frame's local cells and
// the point where it stopped. The run loop keeps its stack position in a register, so the
// entries are found from the code itself: the shape of the stack (the size and owner kind of
// every entry) before each instruction, worked out from the unit's entry point, its branches,
// with-blocks and try handlers when an error first needs it (never on the normal path), then
// kept with the buffer so that later errors in the same code reuse it.
// Invariant: an entry is released only where the shape is certain: a frame whose code gives
// no single shape at its stopping point, or whose shape does not meet the arguments of the
// call it made, keeps its entries (never a double release; its with-blocks' lists still go
// with the run, see VM_FreeOpenWithLists). The operands of the instruction that raised the
// error are that instruction's own (it releases them) and are not touched. Released entries are left holding nothing (undefined, null).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "script/vm_shape.h"

class VMBuffer;
struct VMExecState;
struct VMFrameRecord;

// Releases the temporaries of every frame of `st`, innermost first; the frames themselves
// (arguments, locals, try records) stay for VM_PopFrame. `st->executing` is the instruction
// that stopped the innermost frame. With `handlerFrame`, a try in that frame catches: the
// walk ends there, and of that frame only what lies below the try's stack position
// (`resumeFromEnd`, counted from the block's end) is released.
void VM_ReleaseTemporaries(VMExecState* st, const VMFrameRecord* handlerFrame = nullptr, int32_t resumeFromEnd = 0);

// At a normal return of the running frame of `st` (a return or exit at `st->executing`, or
// the end of the code when that is the code's size): releases the entries the unit left on
// its stack from `top` (the position after its result) up to its local cells. True when
// nothing is left or every entry was released; false (nothing touched) when the shape there
// is not certain or does not end at `top`.
bool VM_ReleaseLeftovers(VMExecState* st, uint8_t* top);


// Shapes worked out so far, in the whole run (for tests): a code unit's shapes are worked
// out once and kept with its buffer, so catching again in the same code adds none.
int VM_UnwindAnalysisCount();
// The work of the last analysis: each instruction's shape costs the entries it changes, not
// the depth of the stack.
vmshape::Work VM_UnwindLastWork();

// Frees the shapes kept for `buf` (its destruction and the loss of its decoding call it).
void VM_FreeUnwindShapes(VMBuffer* buf);
