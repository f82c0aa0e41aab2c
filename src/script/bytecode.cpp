/*
 * Describes the bytecode's types and opcodes through tables, and converts old instruction words to
 * the current opcodes in place. The tables are expanded from macro lists, so names, sizes and
 * opcode bytes come from a single definition. The small lookups search those tables, and the
 * functions that take a whole word combine them with its fields to give names, sizes and stack
 * checks. Code_RemapOldOpcodes walks a buffer, and Code_RemapOldOpcode rewrites one word and tells
 * it where the next begins.
 */
#include "script/bytecode.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "bytecode words are read in place and are little-endian");

namespace {

struct TypeRow {
    int value;
    const char* letter;
    // The three sizes have separate uses: listSize steps through old code in Code_RemapOldOpcode,
    // execSize gives the operand size in VM_InstructionSize, and stackSize is the space of a stack
    // entry.
    int listSize;
    int execSize;
    int stackSize;
};

constexpr TypeRow kTypes[] = {
#define VM_X(name, value, letter, listSize, execSize, stackSize) {value, letter, listSize, execSize, stackSize},
    VM_DATA_TYPES(VM_X)
#undef VM_X
};

const TypeRow* FindType(int type)
{
    // Only the low four bits count, so 0x52 finds the row of type 2. Callers may pass a whole type
    // byte.
    type &= 0xF;
    for (const TypeRow& row : kTypes)
        if (row.value == type) return &row;
    return nullptr;
}

constexpr VMOpcodeInfo kOpcodes[] = {
#define VM_X(name, byte, mnemonic, operand, types) \
    {VMOpcode::name, byte, mnemonic, VMOperandKind::operand, types},
    VM_OPCODES(VM_X)
#undef VM_X
};

struct NamedValue {
    int value;
    const char* name;
};

constexpr NamedValue kBreakOps[] = {
#define VM_X(name, value, mnemonic) {value, mnemonic},
    VM_BREAK_OPS(VM_X)
#undef VM_X
};

constexpr NamedValue kCompareKinds[] = {
#define VM_X(name, value, text) {value, text},
    VM_COMPARE_KINDS(VM_X)
#undef VM_X
};

constexpr NamedValue kInstanceKinds[] = {
#define VM_X(name, value, text) {value, text},
    VM_INSTANCE_KINDS(VM_X)
#undef VM_X
};

template <size_t N>
const char* FindName(const NamedValue (&table)[N], int value)
{
    for (const NamedValue& row : table)
        if (row.value == value) return row.name;
    return nullptr;
}

uint32_t ReadWord(const uint8_t* p)
{
    // Copying the bytes avoids any alignment demand on p.
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

void WriteWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

} // namespace

int VM_DataTypeSize(int type)
{
    const TypeRow* row = FindType(type);
    return row ? row->listSize : 0;
}

int VM_OperandSize(int type)
{
    const TypeRow* row = FindType(type);
    return row ? row->execSize : 0;
}

int VM_StackEntrySize(int type)
{
    const TypeRow* row = FindType(type);
    return row ? row->stackSize : 0;
}

const char* Code_TypeSuffix(int type)
{
    const TypeRow* row = FindType(type);
    return row ? row->letter : "";
}

// The range test is needed because FindType masks its argument and would accept 0x12 as type 2.
bool VM_IsKnownType(int type) { return type >= 0 && type <= 15 && FindType(type) != nullptr; }

const VMOpcodeInfo* VM_OpcodeTable(size_t* count)
{
    // The count is optional; the table is static, so the pointer stays valid.
    if (count) *count = sizeof(kOpcodes) / sizeof(kOpcodes[0]);
    return kOpcodes;
}

const VMOpcodeInfo* VM_FindOpcode(uint8_t byte)
{
    for (const VMOpcodeInfo& row : kOpcodes)
        if (row.byte == byte) return &row;
    return nullptr;
}

const char* VM_BreakOpName(int immediate) { return FindName(kBreakOps, immediate); }

// Masked to four bits, while the instance kind below is compared whole.
const char* VM_CompareKindName(int kind) { return FindName(kCompareKinds, kind & 0xF); }

const char* VM_InstanceKindName(int kind) { return FindName(kInstanceKinds, kind); }

const char* VM_OpcodeName(uint32_t word)
{
    const VMOpcodeInfo* info = VM_FindOpcode(VM_OpcodeByte(word));
    if (!info) return "unknown";
    // Break operations share one opcode, so the immediate chooses the name.
    if (info->operand == VMOperandKind::BreakOp) {
        const char* name = VM_BreakOpName(VM_Immediate(word));
        return name ? name : "unknown";
    }
    return info->mnemonic;
}

int VM_InstructionSize(uint32_t word)
{
    return 4 + (VM_HasOperand(word) ? VM_OperandSize(VM_Type1(word)) : 0);
}

// Counts the operand bytes a handler consumes, which can differ from the size VM_InstructionSize
// gives: slot 25 with type int reads 4 bytes even when the operand bit is clear and the
// instruction counts as 4 bytes in all.
int VM_OperandBytesRead(uint32_t word)
{
    const int type = VM_Type1(word);
    switch (VM_HandlerSlot(word)) {
    case 0:  // a value of type 1 whatever the operand bit says; a reference only with it
        return type == static_cast<int>(VMType::Variable) && !VM_HasOperand(word) ? 0 : VM_OperandSize(type);
    case 1: case 2: case 3:  // the typed variable pushes: the reference, whatever type 1 says
        return 4;
    case 5:  // pop and popv: the reference when the operand bit says one follows
        return VM_HasOperand(word) ? 4 : 0;
    case 25:  // call and callv: the function index of type 1 int
        return type == static_cast<int>(VMType::Int) ? 4 : 0;
    default:
        return 0;
    }
}

// Tells whether an instruction works on a type that has no stack entry. Unknown types count too,
// since their stack size comes back as 0.
bool VM_TakesTypeWithoutEntry(uint32_t word)
{
    auto none = [](int type) { return VM_StackEntrySize(type) == 0; };
    const int t1 = VM_Type1(word), t2 = VM_Type2(word);
    switch (VM_HandlerSlot(word)) {
    case 7:    // conv: type 2 names the result
    case 17:   // neg
    case 18:   // not
    case 30:   // popz
        return none(t1);
    case 28:  // ret: .e returns undefined and takes nothing
        return t1 != static_cast<int>(VMType::Short) && none(t1);
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: case 21:
        return none(t1) || none(t2);
    default:
        return false;
    }
}

uint32_t Code_RemapOldOpcode(uint8_t* code, uint32_t offset)
{
    uint32_t word = ReadWord(code + offset);
    uint32_t oldByte = word >> 24;
    // The top three bits are kept and only the low five go through the table. The result is
    // written over the old word, so a second pass would translate it again; run this once per
    // buffer.
    uint32_t newByte = (oldByte & 0xE0) | VM_OLD_OPCODE_REMAP[oldByte & 0x1F];
    word = (word & 0x00FFFFFFu) | (newByte << 24);
    if ((newByte & 0x1F) == static_cast<uint8_t>(VMOpcode::Set))
        word = (word & 0xFFFF00FFu) | (((oldByte - 16) & 0xFF) << 8);
    WriteWord(code + offset, word);
    uint32_t next = offset + 4;
    // The operand's size comes from the type bits, which the remap leaves alone.
    if (word & VM_OPERAND_FOLLOWS) next += static_cast<uint32_t>(VM_DataTypeSize((word >> 16) & 0xFF));
    return next;
}

void Code_RemapOldOpcodes(uint8_t* words, uint32_t byteCount)
{
    uint32_t offset = 0;
    // Testing offset first keeps the unsigned subtraction from wrapping when an operand runs past
    // the end. A tail under four bytes is left as it is: 10 bytes without operands convert at 0
    // and 4, then stop at 8.
    while (offset < byteCount && byteCount - offset >= 4)
        offset = Code_RemapOldOpcode(words, offset);
}
