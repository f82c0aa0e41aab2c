// The verifier of a code block that arrives from outside the game (the debugger's watches and
// breakpoint conditions) before it runs as a code unit of its own, as a loader verifies code.
// Invariant: a block passes only when every word is an instruction of the opcode table with
// its operand inside the block; every branch, with-block and try target is an instruction
// start inside it (or its end); every index it names (variable, built-in, game string,
// debugger string, function) is in range; along every path the operand stack and the
// with-blocks never go below the block's start, every entry is taken only as the kind it is,
// paths that meet agree on the stack's shape, and the unit ends with nothing on the stack or
// one variable (its result; a return may leave more below, which the return releases); no
// handler takes an operand by a type without a stack entry, and a function value is called
// only when the block shows it is no intrinsic that moves control (vm_shape.h). The
// break group's trap word, which stands for an instruction a breakpoint covers, has none to
// stand for here and is refused.
// Threads: main thread only (it reads the variable, string and function tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/code_unit.h"
#include "script/vm_shape.h"

// True when `code` (`size` bytes) may run; `debuggerStrings` is the count of the block's own
// string table. `why` (may be null) receives what failed; `tries` (may be null) the tries the
// block arms, as the check modelled them: the only ones its try hook may arm when it runs
// (VMBuffer::checkedTries).
bool VM_VerifyBlock(const uint8_t* code, size_t size, int debuggerStrings, const char** why = nullptr,
                    std::vector<VMCheckedTry>* tries = nullptr);
// The work of the last check (for tests): each instruction's shape costs the entries it
// changes, not the depth of the stack.
vmshape::Work VM_VerifyLastWork();
