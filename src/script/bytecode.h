// Bytecode format: the instruction word and its fields, the data types, the opcode table,
// the instance kinds and variable-reference operands, and the rewrite of code written by
// older game data files.
// Invariant: VM_OPCODES is the one list of instructions. The dispatcher, the loader's code
// walk, the assembler, the disassembler and the tests all derive from it; nothing else
// spells out an opcode byte or a mnemonic.
// The tables are constant and may be read from any thread. Code_RemapOldOpcodes writes the
// block it is given, so it runs once at load, before any of that code executes.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Data types (the 4-bit type fields of an instruction word).
// Columns: name, value, listing letter, operand bytes by the listing rule (what the
// loader's walk over code uses), operand bytes as executed, stack entry bytes.
// The two operand columns differ only for debugger strings: the debugger's code blocks
// carry a 4-byte string index, but a walk over game-file code skips nothing for them.
#define VM_DATA_TYPES(X)                      \
    X(Double, 0, ".d", 8, 8, 8)               \
    X(Float, 1, ".f", 4, 4, 4)                \
    X(Int, 2, ".i", 4, 4, 4)                  \
    X(Long, 3, ".l", 8, 8, 8)                 \
    X(Bool, 4, ".b", 4, 4, 4)                 \
    X(Variable, 5, ".v", 4, 4, 16)            \
    X(String, 6, ".s", 4, 4, 4)               \
    X(DebugString, 7, ".ds", 0, 4, 4)         \
    X(Delete, 8, ".~", 0, 0, 0)               \
    X(Unused, 9, ".u", 0, 0, 0)               \
    X(Short, 15, ".e", 0, 0, 4)

enum class VMType : uint8_t {
#define VM_X(name, value, letter, listSize, execSize, stackSize) name = value,
    VM_DATA_TYPES(VM_X)
#undef VM_X
};

// Operand size by the listing rule (low 4 bits of `type` count): 8 for double and long,
// 4 for float, int, bool, variable and string, 0 otherwise. The loader walks code with it.
int VM_DataTypeSize(int type);
// Operand size as the interpreter consumes it: as above, plus 4 for debugger strings.
int VM_OperandSize(int type);
// Bytes a value of this type takes on the operand stack (16 for a variable).
int VM_StackEntrySize(int type);
// Listing letter of a type, ".d" for 0 and 16 alike; the empty string for unlisted types.
const char* Code_TypeSuffix(int type);
// True for the type values that have a letter.
bool VM_IsKnownType(int type);

// ---------------------------------------------------------------------------------------
// How an instruction uses the bits below its types, and what follows the word.
enum class VMOperandKind : uint8_t {
    None,      // nothing; bits 0-15 are 0
    Extra,     // bits 8-15: object-model mode of arithmetic, conv, neg, not; bit 15 of shr
    Compare,   // bits 8-15: comparison kind of "set"
    ByType,    // "push": the operand follows and its meaning is type 1's; .e: immediate
    VarRef,    // immediate = instance kind, one variable-reference operand follows
    Instance,  // immediate = instance kind, no operand ("pushv", "popv")
    Imm16,     // immediate = a signed 16-bit constant ("push.i")
    Count,     // immediate = count and size of "dup" (bit 15: swap mode)
    Function,  // immediate = argument count, the operand is a function index
    ArgCount,  // immediate = argument count, callee on the stack
    Branch,    // bits 0-22: signed word offset
    PushEnv,   // branch offset past the block; bit 23 = the target is a struct on the stack
    PopEnv,    // branch offset back to the block start, or type byte 0xF0 = leave the block
    BreakOp,   // immediate = sub-operation of the break group; the opcode byte has the
               // operand bit, so an operand sized by type 1 follows (none for .e)
};

// The instructions as the compiler emits them: name, opcode byte, mnemonic, operand kind,
// number of type letters a listing writes after the mnemonic (type 1 first, then type 2).
// Two bytes share a handler slot where a form with an operand and one without exist
// (push/pushv, pop/popv, call/callv); the handler is chosen by the low five bits.
#define VM_OPCODES(X)                              \
    X(Push, 0xC0, "push", ByType, 1)               \
    X(PushV, 0x80, "pushv", Instance, 1)           \
    X(PushL, 0xC1, "push.l", VarRef, 1)            \
    X(PushG, 0xC2, "push.g", VarRef, 1)            \
    X(PushB, 0xC3, "push.b", VarRef, 1)            \
    X(PushI, 0x84, "push.i", Imm16, 1)             \
    X(Pop, 0x45, "pop", VarRef, 2)                 \
    X(PopV, 0x05, "popv", Instance, 2)             \
    X(Dup, 0x86, "dup", Count, 1)                  \
    X(Conv, 0x07, "conv", Extra, 2)                \
    X(Mul, 0x08, "mul", Extra, 2)                  \
    X(Div, 0x09, "div", Extra, 2)                  \
    X(Rem, 0x0A, "rem", Extra, 2)                  \
    X(Mod, 0x0B, "mod", Extra, 2)                  \
    X(Add, 0x0C, "add", Extra, 2)                  \
    X(Sub, 0x0D, "sub", Extra, 2)                  \
    X(And, 0x0E, "and", Extra, 2)                  \
    X(Or, 0x0F, "or", Extra, 2)                    \
    X(Xor, 0x10, "xor", Extra, 2)                  \
    X(Neg, 0x11, "neg", Extra, 1)                  \
    X(Not, 0x12, "not", Extra, 1)                  \
    X(Shl, 0x13, "shl", Extra, 2)                  \
    X(Shr, 0x14, "shr", Extra, 2)                  \
    X(Set, 0x15, "set", Compare, 2)                \
    X(B, 0xB6, "b", Branch, 0)                     \
    X(Bt, 0xB7, "bt", Branch, 0)                   \
    X(Bf, 0xB8, "bf", Branch, 0)                   \
    X(CallV, 0x99, "callv", ArgCount, 1)           \
    X(Call, 0xD9, "call", Function, 1)             \
    X(PushEnv, 0xBA, "pushenv", PushEnv, 0)        \
    X(PopEnv, 0xBB, "popenv", PopEnv, 0)           \
    X(Ret, 0x9C, "ret", None, 1)                   \
    X(Exit, 0x9D, "exit", None, 1)                 \
    X(PopZ, 0x9E, "popz", None, 1)                 \
    X(BreakGroup, 0xFF, "break", BreakOp, 1)

enum class VMOpcode : uint8_t {
#define VM_X(name, byte, mnemonic, operand, types) name = byte,
    VM_OPCODES(VM_X)
#undef VM_X
};

struct VMOpcodeInfo {
    VMOpcode opcode;
    uint8_t byte;
    const char* mnemonic;
    VMOperandKind operand;
    uint8_t listedTypes;
};

// Every row of VM_OPCODES, in table order.
const VMOpcodeInfo* VM_OpcodeTable(size_t* count);
// The row of an opcode byte, or null for a byte the compiler never emits.
const VMOpcodeInfo* VM_FindOpcode(uint8_t byte);

// Sub-operations of the break group (opcode byte 0xFF), selected by the immediate.
// The null test has no mnemonic; any value not listed is a VM error when executed.
#define VM_BREAK_OPS(X)                  \
    X(Break, 0, "break")                 \
    X(ChkIndex, -1, "chkindex")          \
    X(PushAF, -2, "pushaf")              \
    X(PopAF, -3, "popaf")                \
    X(PushAC, -4, "pushac")              \
    X(SetOwner, -5, "setowner")          \
    X(IsStaticOk, -6, "isstaticok")      \
    X(SetStatic, -7, "setstatic")        \
    X(SaveARef, -8, "savearef")          \
    X(RestoreARef, -9, "restorearef")    \
    X(NullTest, -10, "")

enum class VMBreakOp : int16_t {
#define VM_X(name, value, mnemonic) name = value,
    VM_BREAK_OPS(VM_X)
#undef VM_X
};

// Mnemonic of a break-group immediate: "" for the null test, null for an unlisted value.
const char* VM_BreakOpName(int immediate);

// Comparison kinds of "set" (bits 8-11). Kinds 1-6 are typed comparisons with the maths
// epsilon; they have no operator text of their own, so listings name them lt/le/eq/ne/ge/gt.
#define VM_COMPARE_KINDS(X)               \
    X(Less, 1, "lt")                      \
    X(LessEqual, 2, "le")                 \
    X(Equal, 3, "eq")                     \
    X(NotEqual, 4, "ne")                  \
    X(GreaterEqual, 5, "ge")              \
    X(Greater, 6, "gt")                   \
    X(ObjLess, 7, "<")                    \
    X(ObjGreater, 8, ">")                 \
    X(ObjLessEqual, 9, "<=")              \
    X(ObjGreaterEqual, 10, ">=")          \
    X(In, 11, "in")                       \
    X(ObjEqual, 12, "==")                 \
    X(ObjNotEqual, 13, "!=")              \
    X(StrictEqual, 14, "===")             \
    X(StrictNotEqual, 15, "!==")

enum class VMCompareKind : uint8_t {
#define VM_X(name, value, text) name = value,
    VM_COMPARE_KINDS(VM_X)
#undef VM_X
};

// Listing name of a comparison kind (low 4 bits), null for 0.
const char* VM_CompareKindName(int kind);

// Instance kinds: the immediate of variable access, or a value popped from the stack.
// 0 and above are object indices, 100000 and above instance ids. The listing names are
// the assembler's; -13 and -14 have none and are written as numbers.
#define VM_INSTANCE_KINDS(X)              \
    X(Self, -1, "self")                   \
    X(Other, -2, "other")                 \
    X(All, -3, "all")                     \
    X(Noone, -4, "noone")                 \
    X(Global, -5, "global")               \
    X(Builtin, -6, "builtin")             \
    X(Local, -7, "local")                 \
    X(LocalOrSelf, -8, "localself")       \
    X(StackTop, -9, "stacktop")           \
    X(Keyed, -10, "keyed")                \
    X(GlobalScope, -11, "globalscope")    \
    X(LocalScope, -12, "localscope")      \
    X(Arguments, -15, "arguments")        \
    X(Static, -16, "static")

enum class VMInstanceKind : int16_t {
#define VM_X(name, value, text) name = value,
    VM_INSTANCE_KINDS(VM_X)
#undef VM_X
};

// Listing name of an instance kind, null when it has none.
const char* VM_InstanceKindName(int kind);

// ---------------------------------------------------------------------------------------
// The instruction word.
inline constexpr uint32_t VM_OPERAND_FOLLOWS = 0x40000000u;  // opcode byte bit 0x40
inline constexpr uint32_t VM_SHR_CLEAR_TOP_BIT = 0x8000u;     // "shr" with bit 15: ">>>"
inline constexpr uint32_t VM_PUSHENV_STRUCT = 0x00800000u;    // bit 23 of "pushenv"
inline constexpr uint8_t VM_POPENV_EXIT_TYPES = 0xF0;         // type byte of a leaving "popenv"
inline constexpr uint32_t VM_BREAK_GROUP_FIRST = 0xFF000000u; // words from here on: break group
inline constexpr int VM_BRANCH_MIN = -(1 << 22);
inline constexpr int VM_BRANCH_MAX = (1 << 22) - 1;

constexpr uint8_t VM_OpcodeByte(uint32_t word) { return static_cast<uint8_t>(word >> 24); }
constexpr bool VM_HasOperand(uint32_t word) { return (word & VM_OPERAND_FOLLOWS) != 0; }
constexpr int VM_Type1(uint32_t word) { return static_cast<int>((word >> 16) & 0xF); }
constexpr int VM_Type2(uint32_t word) { return static_cast<int>((word >> 20) & 0xF); }
constexpr int VM_Extra(uint32_t word) { return static_cast<int>((word >> 8) & 0xFF); }
constexpr int VM_CompareKind(uint32_t word) { return static_cast<int>((word >> 8) & 0xF); }
constexpr int16_t VM_Immediate(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
constexpr int32_t VM_BranchOffset(uint32_t word)
{
    return static_cast<int32_t>((word & 0x7FFFFFu) ^ 0x400000u) - 0x400000;
}

// Handler slot of a word: the low five bits of the opcode byte, except that slots 30 and
// 31 share one handler which sends words of 0xFF000000 and above to the break group.
constexpr int VM_HandlerSlot(uint32_t word)
{
    int slot = (word >> 24) & 0x1F;
    if (slot >= 30) return word >= VM_BREAK_GROUP_FIRST ? 31 : 30;
    return slot;
}

constexpr uint32_t VM_EncodeWord(uint8_t opcodeByte, int type1, int type2, uint16_t low16)
{
    return (static_cast<uint32_t>(opcodeByte) << 24) | (static_cast<uint32_t>(type2 & 0xF) << 20) |
           (static_cast<uint32_t>(type1 & 0xF) << 16) | low16;
}
// A branch word; the offset is in words from the branch word itself and must lie in
// [VM_BRANCH_MIN, VM_BRANCH_MAX].
constexpr uint32_t VM_EncodeBranch(uint8_t opcodeByte, int32_t offsetWords)
{
    return (static_cast<uint32_t>(opcodeByte) << 24) | (static_cast<uint32_t>(offsetWords) & 0x7FFFFFu);
}

// Mnemonic a listing shows for a word: the table's, a break-group sub-operation's
// ("" for the null test), or "unknown".
const char* VM_OpcodeName(uint32_t word);

// Bytes an instruction takes in code as executed: the word plus its operand.
int VM_InstructionSize(uint32_t word);
// Operand bytes the interpreter's handler of a word reads after it. Push and pushv share a
// handler, and so do call and callv: it takes a value, a reference or a function index by
// the word's types, so a form the compiler never emits (pushv of a value type, callv of a
// function index, a typed variable push of a type without operand bytes) reads more than its
// size above gives it. Code checked before it runs is refused when the two disagree.
int VM_OperandBytesRead(uint32_t word);
// True when the handler of a word takes an operand off the stack by a data type that has no
// stack entry (delete, unused, or a type the set does not list). The arithmetic, comparison,
// conversion and return handlers read their operands by type, so no value stands behind such
// a type: code checked before it runs is refused when this holds.
bool VM_TakesTypeWithoutEntry(uint32_t word);

// ---------------------------------------------------------------------------------------
// Variable-reference operand of "push", "pop" and the typed variable pushes.
inline constexpr uint32_t VM_VARREF_ID_MASK = 0x07FFFFFFu;    // bits 0-26: variable id
inline constexpr uint32_t VM_VARREF_CREATE = 1u << 28;        // push: create; pop: clear flag bit 1
inline constexpr uint32_t VM_VARREF_KIND_IMMEDIATE = 1u << 29; // instance kind in the immediate
inline constexpr uint32_t VM_VARREF_RELATIVE_ID = 1u << 30;   // instance value + 100000
inline constexpr uint32_t VM_VARREF_NO_INDEX = 1u << 31;      // no array index popped
inline constexpr uint32_t VM_WHOLE_VALUE_INDEX = 0x80000000u;
inline constexpr int32_t VM_FIRST_PROGRAM_VARIABLE = 100000;  // ids below are built-in

constexpr uint32_t VM_VarRefId(uint32_t operand) { return operand & VM_VARREF_ID_MASK; }

// ---------------------------------------------------------------------------------------
// Code of game data files below format version 15 numbers its opcodes differently. The
// table maps an old low-five-bit opcode to the current one; the old comparison opcodes
// 17-22 all become "set", their kind then carried in bits 8-15.
inline constexpr uint8_t VM_OLD_OPCODE_REMAP[32] = {
    0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31,
};
inline constexpr int VM_FIRST_CURRENT_CODE_VERSION = 15;

// Rewrites the old-format word at code + offset in place and returns the offset of the
// next instruction (operands skipped by the listing rule). The caller makes sure the word
// lies inside the block.
uint32_t Code_RemapOldOpcode(uint8_t* code, uint32_t offset);
// Rewrites a whole old-format block of byteCount bytes. A word that would start within the
// last three bytes is left alone, so a block whose last operand runs past its end cannot
// make the walk read or write outside it.
void Code_RemapOldOpcodes(uint8_t* words, uint32_t byteCount);
