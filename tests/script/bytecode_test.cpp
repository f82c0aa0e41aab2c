/*
 * Pins the layout of bytecode words and the tables that describe them, then the in-place rewriting
 * of old opcodes. The first tests check the opcode table against handler slots, names, type sizes
 * and branch fields. The remapping tests build little-endian code with Words, let the remapper
 * change the buffer, and read it back with WordAt. They depend on the size rules checked earlier,
 * since the walk uses operand sizes to tell instructions from data.
 */
#include "script/bytecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Writes the low byte first, so the opcode of each word ends up in its fourth byte.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

uint32_t WordAt(const std::vector<uint8_t>& b, size_t off)
{
    uint32_t w;
    std::memcpy(&w, b.data() + off, 4);
    return w;
}

TEST(BytecodeTable, EveryHandlerSlotHasAnOpcodeAndBytesAndMnemonicsAreUnique)
{
    size_t count = 0;
    const VMOpcodeInfo* table = VM_OpcodeTable(&count);
    std::set<uint8_t> bytes;
    std::set<std::string> names;
    std::set<int> slots;
    for (size_t i = 0; i < count; ++i) {
        // insert reports false for a value already present, which is how a duplicate byte or
        // mnemonic is caught.
        EXPECT_TRUE(bytes.insert(table[i].byte).second) << table[i].mnemonic;
        EXPECT_TRUE(names.insert(table[i].mnemonic).second) << table[i].mnemonic;
        slots.insert(VM_HandlerSlot(static_cast<uint32_t>(table[i].byte) << 24));
        // Compares addresses: the lookup must return the table's own row, not a copy.
        EXPECT_EQ(VM_FindOpcode(table[i].byte), &table[i]);
        // An opcode carries an operand exactly when its operand kind reads one.
        bool reads = table[i].operand == VMOperandKind::ByType || table[i].operand == VMOperandKind::VarRef ||
                     table[i].operand == VMOperandKind::Function || table[i].operand == VMOperandKind::BreakOp;
        EXPECT_EQ(VM_HasOperand(static_cast<uint32_t>(table[i].byte) << 24), reads) << table[i].mnemonic;
    }
    // Opcodes may share a slot, so the set is counted and not the rows. Slots run from 0 to 31,
    // and 32 distinct ones mean that none is left without an opcode.
    EXPECT_EQ(slots.size(), 32u);
    EXPECT_EQ(VM_FindOpcode(0x01), nullptr);
}

// The slot is normally the low five bits of the opcode byte, as 0x15 gives 21. Slot 31 is kept for
// words from 0xFF000000 up; 0xBF also ends in 31 but goes to 30.
TEST(BytecodeTable, SlotsThirtyAndThirtyOneShareOneHandlerSplitByWordValue)
{
    EXPECT_EQ(VM_HandlerSlot(0x9E000000u), 30);  // popz
    EXPECT_EQ(VM_HandlerSlot(0xFF000000u), 31);  // break group
    EXPECT_EQ(VM_HandlerSlot(0xFFFFFFFFu), 31);
    EXPECT_EQ(VM_HandlerSlot(0xBF000000u), 30);  // low bits 31 but below 0xFF000000
    EXPECT_EQ(VM_HandlerSlot(0x15000300u), 21);
}

TEST(BytecodeTable, ListingNames)
{
    // Words with opcode 0xFF are named by their signed low 16 bits: 0xFFFF is -1, chkindex, and
    // 0xFFF7 is -9, restorearef. For -10 the name is empty, which differs from "unknown".
    struct Case {
        uint32_t word;
        const char* name;
    } cases[] = {
        {0xC0000000u, "push"},    {0x80000000u, "pushv"},   {0x84000005u, "push.i"}, {0x45000000u, "pop"},
        {0x99000000u, "callv"},   {0xD9000000u, "call"},    {0xFF000000u, "break"},  {0xFF0FFFFFu, "chkindex"},
        {0xFF0FFFF7u, "restorearef"}, {0xFF0FFFF6u, ""},    {0xFF000005u, "unknown"}, {0x01000000u, "unknown"},
        {0x9F000000u, "unknown"},
    };
    for (const Case& c : cases) EXPECT_STREQ(VM_OpcodeName(c.word), c.name) << std::hex << c.word;
}

TEST(BytecodeTypes, SizesAndSuffixes)
{
    struct Case {
        int type;
        // The three sizes are separate rules and must not be swapped. Type 5 has a 4-byte operand
        // but takes 16 bytes on the stack; type 7 counts 0 bytes when listed but 4 when executed;
        // type 15 has no operand yet takes 4 stack bytes.
        int listSize, execSize, stackSize;
        const char* suffix;
    } cases[] = {
        {0, 8, 8, 8, ".d"},   {1, 4, 4, 4, ".f"},  {2, 4, 4, 4, ".i"},   {3, 8, 8, 8, ".l"},
        {4, 4, 4, 4, ".b"},   {5, 4, 4, 16, ".v"}, {6, 4, 4, 4, ".s"},   {7, 0, 4, 4, ".ds"},
        {8, 0, 0, 0, ".~"},   {9, 0, 0, 0, ".u"},  {10, 0, 0, 0, ""},    {15, 0, 0, 4, ".e"},
        {16, 8, 8, 8, ".d"},  // only the low four bits count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VM_DataTypeSize(c.type), c.listSize) << c.type;
        EXPECT_EQ(VM_OperandSize(c.type), c.execSize) << c.type;
        EXPECT_EQ(VM_StackEntrySize(c.type), c.stackSize) << c.type;
        EXPECT_STREQ(Code_TypeSuffix(c.type), c.suffix) << c.type;
    }
}

TEST(BytecodeWord, FieldsAndInstructionSizes)
{
    // Type 1 goes in bits 16-19 and type 2 in bits 20-23, so 5 and 2 read as 0x25. The -7 is
    // stored as 0xFFF9 and must come back with its sign.
    uint32_t w = VM_EncodeWord(0x45, 5, 2, static_cast<uint16_t>(-7));
    EXPECT_EQ(w, 0x4525FFF9u);
    EXPECT_EQ(VM_Type1(w), 5);
    EXPECT_EQ(VM_Type2(w), 2);
    EXPECT_EQ(VM_Immediate(w), -7);
    EXPECT_TRUE(VM_HasOperand(w));
    EXPECT_EQ(VM_CompareKind(0x15000300u), 3);
    EXPECT_EQ(VM_InstructionSize(0xC0000000u), 12);  // push of a double
    EXPECT_EQ(VM_InstructionSize(0x840F0005u), 4);   // push.i
    EXPECT_EQ(VM_InstructionSize(0xC0070000u), 8);   // debugger string: executed with 4 bytes
}

TEST(BytecodeWord, BranchOffsets)
{
    EXPECT_EQ(VM_BranchOffset(0xB67FFFFFu), -1);  // one word back
    EXPECT_EQ(VM_BranchOffset(0xB6000001u), 1);
    EXPECT_EQ(VM_BranchOffset(0xB6000000u), 0);
    // Bit 22 is the sign of the 23-bit distance, so 0x400000 is the lowest value and 0x3FFFFF the
    // highest.
    EXPECT_EQ(VM_BranchOffset(0xB6400000u), VM_BRANCH_MIN);
    EXPECT_EQ(VM_BranchOffset(0xB63FFFFFu), VM_BRANCH_MAX);
    EXPECT_EQ(VM_BranchOffset(0xBAFFFFFEu), -2);  // bit 23 (pushenv's struct flag) is not part of it
    EXPECT_EQ(VM_EncodeBranch(0xB6, -1), 0xB67FFFFFu);
    EXPECT_EQ(VM_BranchOffset(VM_EncodeBranch(0xB8, -12345)), -12345);
}

TEST(BytecodeRemap, OldComparisonBecomesSetWithKind)
{
    // 0x13 has 19 in its low five bits, and 19 - 16 gives kind 3, "eq".
    std::vector<uint8_t> code = Words({0x13000000u});
    Code_RemapOldOpcodes(code.data(), static_cast<uint32_t>(code.size()));
    EXPECT_EQ(WordAt(code, 0), 0x15000300u);
}

TEST(BytecodeRemap, EveryOldOpcode)
{
    // Old low five bits -> new: comparisons 17-22 fold into "set" with kinds 1-6.
    const int expected[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                              20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    for (int old = 0; old < 32; ++old) {
        // Each field gets a recognisable value: 0x52 for the types, 0xAB for the byte that
        // comparisons overwrite, and 0x34 for the low byte that must survive.
        uint32_t oldWord = (static_cast<uint32_t>(0xA0 | old) << 24) | 0x00520000u | 0xAB00u | 0x34u;
        std::vector<uint8_t> code = Words({oldWord});
        uint32_t next = Code_RemapOldOpcode(code.data(), 0);
        // The return value is the offset of the next instruction; these words carry no operand, so
        // it is 4.
        EXPECT_EQ(next, 4u);
        uint32_t w = WordAt(code, 0);
        EXPECT_EQ((w >> 24) & 0x1F, static_cast<uint32_t>(expected[old])) << old;
        EXPECT_EQ(w >> 29, 0xA0u >> 5) << old;  // bits 29-31 kept
        EXPECT_EQ(w & 0x00FF00FFu, 0x00520034u) << old;
        // The kind byte is the whole old opcode byte minus 16, upper bits included: old 19 is 0xB3
        // here and leaves 0xA3. Other opcodes keep their 0xAB.
        uint32_t extra = expected[old] == 21 ? ((0xA0u | old) - 16) & 0xFF : 0xAB;
        EXPECT_EQ((w >> 8) & 0xFF, extra) << old;
    }
}

TEST(BytecodeRemap, WalkSkipsOperandsByTheListingRule)
{
    // push.d with an operand that looks like opcodes, push.ds whose operand the listing
    // rule does not skip, then an old comparison.
    std::vector<uint8_t> code = Words({0xC0000000u, 0x11111111u, 0x11111111u, 0xC0070000u, 0x12000000u, 0x14000000u});
    Code_RemapOldOpcodes(code.data(), static_cast<uint32_t>(code.size()));
    // If the walk had entered the double's operand, 0x11 would have been taken for an old
    // comparison and rewritten to 0x15 with kind 1.
    EXPECT_EQ(WordAt(code, 4), 0x11111111u);
    EXPECT_EQ(WordAt(code, 8), 0x11111111u);
    EXPECT_EQ(WordAt(code, 16), 0x15000200u);  // the word after push.ds was remapped as code
    EXPECT_EQ(WordAt(code, 20), 0x15000400u);
}

TEST(BytecodeRemap, OperandRunningPastTheEndStaysInsideTheBlock)
{
    // A push.l whose 8-byte operand is cut off: the walk must not touch bytes beyond it.
    std::vector<uint8_t> code = Words({0x13000000u, 0xC0030000u, 0x13000000u});
    // The length covers only the first two words. The third is a sentinel, an old comparison that
    // would turn into 0x15000300 if the walk reached it.
    Code_RemapOldOpcodes(code.data(), 8);
    EXPECT_EQ(WordAt(code, 0), 0x15000300u);
    EXPECT_EQ(WordAt(code, 4), 0xC0030000u);
    EXPECT_EQ(WordAt(code, 8), 0x13000000u);
    // One whole word and two spare bytes. The opcode is at index 3 and is remapped, while the tail
    // is too short to be an instruction.
    std::vector<uint8_t> odd = {0x00, 0x00, 0x00, 0x13, 0x01, 0x02};
    Code_RemapOldOpcodes(odd.data(), static_cast<uint32_t>(odd.size()));
    EXPECT_EQ(odd[3], 0x15);
    EXPECT_EQ(odd[4], 0x01);
}

TEST(BytecodeNames, KindsAndComparisons)
{
    EXPECT_STREQ(VM_InstanceKindName(-1), "self");
    EXPECT_STREQ(VM_InstanceKindName(-16), "static");
    // A number without a name gives a null pointer, not an empty string, so callers must test
    // before printing.
    EXPECT_EQ(VM_InstanceKindName(-13), nullptr);
    EXPECT_EQ(VM_InstanceKindName(0), nullptr);
    EXPECT_STREQ(VM_CompareKindName(3), "eq");
    EXPECT_STREQ(VM_CompareKindName(15), "!==");
    EXPECT_EQ(VM_CompareKindName(0), nullptr);
    // The id is in the low bits, 0x186A5 = 100005; the upper bits, 0xA0000000 here, are dropped.
    EXPECT_EQ(VM_VarRefId(0xA00186A5u), 100005u);
}

} // namespace
