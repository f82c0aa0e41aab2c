// Bytecode assembler and disassembler over the engine's opcode table (script/bytecode.h),
// and the listing format they share.
// Invariant: for every listing the disassembler prints, assembling it gives back the same
// bytes; a word the listing grammar cannot express is printed as ".word", never altered.
// Test code only; no shared state.
//
// Listing format, one item per line:
//     ; a comment runs from ';' (outside a string) to the end of the line
//     name:                 a label: the offset of the next instruction
//     mnemonic.t1.t2 operands
//     .word 0x12345678      a raw 32-bit word (also: .byte 0x12)
// The type letters after the mnemonic are those of the data types without their dot
// (d f i l b v s ds ~ u e), as many as the opcode lists (VMOpcodeInfo::listedTypes), type 1
// first. Because "push.i" and friends are mnemonics of their own, "push.i" is push with
// type int and "push.i.e" the 16-bit immediate push.
// Operands by operand kind:
//     Extra       optional integer: bits 8-15 (object-model mode, shr's bit 15 = 128)
//     Compare     lt le eq ne ge gt < > <= >= in == != === !==, or an integer for bits 8-15
//     ByType      push.d/.f: a number; .i/.b: int32; .l: int64; .v: a variable reference;
//                 .s: "text" (interned into the string pool) or #index; .ds: index;
//                 .e: the 16-bit immediate; .~ and .u: nothing
//     VarRef      a variable reference (below)
//     Instance    an instance kind: a name (self other all noone global builtin local
//                 localself stacktop keyed globalscope localscope arguments static) or integer
//     Imm16       a signed 16-bit integer
//     Count       an unsigned 16-bit integer (dup: bit 15 = swap mode)
//     Function    a function name (recorded as a call site) or #index, then the argument count
//     ArgCount    the argument count
//     Branch      a label, or @N for a signed offset of N words
//     PushEnv     optional "struct" (bit 23), then the branch target
//     PopEnv      the branch target, or "exit" (type byte 0xF0: leave the block)
//     BreakOp     the sub-operation is the mnemonic (chkindex, pushaf, ...); "break" takes an
//                 optional integer for the immediate (the null test is "break.e -10")
// A variable reference is scope.name: the scope an instance kind as above (it becomes the
// immediate), the name recorded as a variable site (the writer chains it) or #id for an id
// written as is. "[]" right after the name pops an array index (bit 31 clear). Keywords
// after it: "popinst" (instance popped, bit 29 clear), "create" (bit 28), "relid" (bit 30),
// "bit27". Strings take the escapes \" \\ \n \r \t \0 and \xNN.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/chunk_builder.h"

namespace pwtest {

// A use of a variable by name: `offset` is that of the instruction word; its operand word
// holds the reference flags with id bits 0 until the writer builds the chains.
struct VarSite {
    uint32_t offset;
    std::string name;
    int32_t kind;  // the instruction's immediate (instance kind)
};

// A call by name: `offset` is that of the call word; its operand word is 0 until chained.
struct FuncSite {
    uint32_t offset;
    std::string name;
};

struct AssembledCode {
    Bytes bytes;
    std::vector<VarSite> variables;  // in code order
    std::vector<FuncSite> functions; // in code order
    std::vector<std::pair<std::string, uint32_t>> labels;  // in definition order

    // Offset of a label; throws std::out_of_range when there is none.
    uint32_t LabelOffset(const std::string& name) const;
};

class AssemblyError : public std::runtime_error {
public:
    AssemblyError(int line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// Assembles a listing. String operands are interned into `strings`; without a pool only
// "#index" strings are accepted. Throws AssemblyError.
AssembledCode Assemble(const std::string& listing, StringPool* strings = nullptr);

// Replaces every "push.i $label" operand (a code offset, as a try's catch and finally records
// take) with the offset of that label in the listing. The offsets do not depend
// on the numbers, so one probe assembly with zeros finds them. Throws AssemblyError, and
// std::out_of_range for a label the listing does not define.
std::string ResolveLabelOffsets(const std::string& listing);

// Prints code as a listing. `symbols` (the assembler's output for this code, or null) gives
// label, variable and function names; `strings` turns string indices back into texts.
std::string Disassemble(const uint8_t* code, size_t size, const AssembledCode* symbols = nullptr,
                        const StringPool* strings = nullptr);
inline std::string Disassemble(const AssembledCode& code, const StringPool* strings = nullptr)
{
    return Disassemble(code.bytes.data(), code.bytes.size(), &code, strings);
}

} // namespace pwtest
