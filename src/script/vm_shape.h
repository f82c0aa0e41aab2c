// The operand stack's shape as the code tells it: the kind of every entry before an
// instruction (its size, and what releases it) and how one instruction changes it. The
// release of temporaries after an error and the verifier of code blocks read code through it.
// Invariant: an instruction's transfer takes its operands exactly as the run loops do (sizes by
// data type, references by their flags, the entries of kinds -9 and -10); the strict form
// takes an entry only as the kind its type makes (a variable as a variable, a text as a text,
// a number as a number), makes no opaque entry, knows no way out of a unit but a return of a
// variable, or an exit over nothing, and calls a function value only when the code shows it
// is no intrinsic that moves control (a try it did not model would jump where it never looked).
// Threads: main thread only (a call reads the function table).
#pragma once

#include <cstdint>
#include <vector>

namespace vmshape {

// What an operand stack entry is to whoever releases it. The opaque kinds are entries whose
// owner the code does not say (a bitwise copy, a text that may or may not have been made):
// they keep their size and are never released.
enum class Kind : uint8_t { Plain, String, Opaque8, Var, Opaque16, With };

int SizeOf(Kind k);

// An entry, with the int32 it holds when the code pushed a constant (instance kinds of
// references and with-blocks, the handler offsets of a try).
struct Entry {
    Kind kind;
    bool known;
    int32_t value;
};
using Shape = std::vector<Entry>;  // the entry next to the local cells first

// What a walk of shapes cost (for tests): the stack entries it read, copied, compared or made,
// and the entries the shapes it kept hold.
struct Work {
    long long worked = 0;
    long long kept = 0;
};

bool SameKinds(const Shape& a, const Shape& b);
int BytesOf(const Shape& s);

struct Instruction {
    uint32_t word;
    uint32_t operand;  // the first four operand bytes (0 when none)
    bool hasOperand;
    int32_t offset;
};

// Where the shape goes from one instruction.
class Successors {
public:
    virtual ~Successors() = default;
    virtual void Next(const Shape& s) = 0;
    virtual void At(int32_t codeOffset, const Shape& s) = 0;
    // A try the hook called at `call` arms, its handlers entered through At.
    virtual void Try(int32_t call, int32_t catchOffset, int32_t finallyOffset) {}
    // The strict form (see the invariant).
    bool strict = false;
    // Why the strict form refused an instruction, when it says more than a shape that cannot
    // be told.
    const char* refusal = nullptr;
};

// Runs one instruction over the shape: its operands come off, then (unless `operandsOnly`)
// its results go on and its successors receive the shape. False when the shape cannot be
// told (or, strict, breaks the invariant); an instruction that always raises an error has no
// successor.
bool Transfer(const Instruction& in, Shape& s, bool operandsOnly, Successors* next);

}  // namespace vmshape
