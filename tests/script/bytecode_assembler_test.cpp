/*
 * Checks that the text assembler and the disassembler undo each other, and pins the exact words
 * they agree on. Listing lines go through Assemble to bytes and back through Disassemble to the
 * same text; raw and random words take the opposite path, from bytes to text to bytes. Fixed
 * tables pin encodings, label offsets and error messages, so a mistake made identically in both
 * directions still shows. Text operands need the string pool of an IffBuilder, and the same pool
 * has to serve both directions.
 */
#include "support/bytecode_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "script/bytecode.h"

namespace {

using pwtest::AssembledCode;
using pwtest::Assemble;
using pwtest::AssemblyError;
using pwtest::Bytes;
using pwtest::Disassemble;
using pwtest::IffBuilder;

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The caller must make sure that four bytes exist at off.
uint32_t WordAt(const Bytes& b, size_t off)
{
    uint32_t w;
    std::memcpy(&w, b.data() + off, 4);
    return w;
}

// One canonical line per opcode, type and operand form. The round-trip test below checks
// that every row of the opcode table appears here, so a new opcode needs a case.
const char* const kRoundTripLines[] = {
    "push.d 1.5", "push.d -0", "push.d 1e+20", "push.d inf", "push.f 0.25", "push.i -2147483648",
    "push.l 9007199254740993", "push.l -1", "push.b 1", "push.v self.x", "push.v other.y[]",
    "push.v global.score create", "push.v stacktop.z popinst", "push.v 3.hp relid bit27",
    "push.v 32767.#100005", "push.v -13.w", "push.s \"hello\\n\\\"there\\\"\\x01\"", "push.s #7",
    "push.ds 3", "push.e -3", "push.~", "push.u",
    "pushv.v self", "pushv.v keyed", "push.l.v local.i", "push.g.v global.count", "push.b.v builtin.room",
    "push.i.e 32767", "push.i.e -32768",
    "pop.v.i self.x", "pop.i.v global.arr[]", "pop.v.~ local.tmp", "pop.v.v arguments.a",
    "popv.v.v localscope", "dup.i 0", "dup.v 32769",
    "conv.i.d", "conv.v.b 1", "mul.d.d", "div.i.i", "rem.l.l", "mod.d.i", "add.s.s", "add.v.v 1",
    "sub.f.f", "and.b.b", "or.i.l", "xor.l.i", "neg.d", "not.b", "not.v 2", "shl.i.i", "shr.l.i 128",
    "set.d.d lt", "set.i.i le", "set.s.s eq", "set.d.v ne", "set.v.d ge", "set.l.l gt", "set.v.v <",
    "set.v.v >", "set.v.v <=", "set.v.v >=", "set.v.v in", "set.v.v ==", "set.v.v !=",
    "set.v.v ===", "set.v.v !==", "set.d.d 0",
    "call.i show_debug_message 1", "call.i #12 0", "callv.v 3",
    "ret.v", "ret.e", "exit.i", "popz.v", "popz.s",
    "break.e", "chkindex.e", "pushaf.e", "popaf.e", "pushac.e", "setowner.i 9", "isstaticok.e",
    "setstatic.e", "savearef.e", "restorearef.e", "break.e -10", "break.e 7", "break.i 0 42",
    "break.d -11 0.5", "break.l -10 -3",
    "b @-5", "bt @100", "bf @-4194304", "pushenv @2", "pushenv struct @2", "popenv @-1", "popenv exit",
};

TEST(Assembler, EveryLineRoundTripsAndEveryOpcodeIsCovered)
{
    std::set<uint8_t> seen;
    for (const char* line : kRoundTripLines) {
        // A new builder for each line keeps one line's strings from affecting the next.
        IffBuilder file;
        // Four leading spaces and a final newline are the form Disassemble prints, so the texts
        // can be compared exactly.
        std::string text = std::string("    ") + line + "\n";
        AssembledCode code = Assemble(text, &file.strings());
        EXPECT_EQ(Disassemble(code, &file.strings()), text);
        // The opcode sits in the top byte of the instruction word. Each listing holds one
        // instruction, so the word at offset 0 is that instruction and not an operand.
        seen.insert(static_cast<uint8_t>(WordAt(code.bytes, 0) >> 24));
    }
    size_t count = 0;
    const VMOpcodeInfo* table = VM_OpcodeTable(&count);
    for (size_t i = 0; i < count; ++i) EXPECT_TRUE(seen.count(table[i].byte)) << table[i].mnemonic;
    // and every type letter after "push"
    for (int t = 0; t < 16; ++t) {
        // Type numbers without a known type have no suffix to look for.
        if (!VM_IsKnownType(t)) continue;
        // The space after the suffix matters: without it "push.ds 3" would also count as a case
        // for "push.d". The equality test admits forms without an operand, such as "push.~".
        bool found = false;
        for (const char* line : kRoundTripLines)
            found = found || std::string(line).rfind(std::string("push") + Code_TypeSuffix(t) + " ", 0) == 0 ||
                    std::string(line) == std::string("push") + Code_TypeSuffix(t);
        EXPECT_TRUE(found) << Code_TypeSuffix(t);
    }
}

TEST(Assembler, EncodesWordsAndOperands)
{
    struct Case {
        const char* line;
        // The instruction word comes first, then its operand words, low half first for a double.
        // In 0x4525FFFF the opcode is 0x45, type 1 is 5 (v), type 2 is 2 (i) and the low 16 bits
        // are -1 for self; the low bits of the next word, 0x186A1, are the variable id 100001.
        std::vector<uint32_t> words;
    } cases[] = {
        {"push.i.e -3", {0x840FFFFDu}},
        {"push.e 7", {0xC00F0007u}},
        {"push.i 5", {0xC0020000u, 5u}},
        {"push.d 1.5", {0xC0000000u, 0x00000000u, 0x3FF80000u}},
        {"set.d.d eq", {0x15000300u}},
        {"conv.i.d", {0x07020000u}},  // type 1 = source (int), type 2 = target (double)
        {"pop.v.i self.#100001", {0x4525FFFFu, 0xA00186A1u}},
        {"push.v other.#5[] popinst create", {0xC005FFFEu, 0x10000005u}},
        {"pushv.v local", {0x8005FFF9u}},
        {"call.i #3 2", {0xD9020002u, 3u}},
        {"callv.v 1", {0x99050001u}},
        {"shr.i.i 128", {0x14228000u}},
        {"chkindex.e", {0xFF0FFFFFu}},
        {"popenv exit", {0xBBF00000u}},
        {"pushenv struct @3", {0xBA800003u}},
        {"b @-1", {0xB67FFFFFu}},
    };
    for (const Case& c : cases) {
        AssembledCode code = Assemble(c.line);
        // A fatal check, because the loop below would read past the end of a shorter result.
        ASSERT_EQ(code.bytes.size(), c.words.size() * 4) << c.line;
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(WordAt(code.bytes, 4 * i), c.words[i]) << c.line;
    }
}

TEST(Assembler, LabelsSitesAndCommentsInAListing)
{
    IffBuilder file;
    AssembledCode code = Assemble(R"(
        ; count down from ten
            push.i.e 10
            pop.v.i local.n          ; the counter
        top:
            push.v local.n
            push.i.e 0
            set.v.i gt
            bf done
            push.v local.n
            call.i show_debug_message 1
            popz.v
            b top
        done: exit.i
    )", &file.strings());
    // Offsets count bytes: push.i.e takes 4 and pop.v.i takes 8 with its operand word, so "top"
    // falls at 12.
    EXPECT_EQ(code.LabelOffset("top"), 12u);
    EXPECT_EQ(code.LabelOffset("done"), 56u);
    // Each use of a variable is recorded, not each distinct name: local.n is popped once and
    // pushed twice. The recorded offset is that of the instruction word, so the first is 4 and not
    // 8, where the operand lies.
    ASSERT_EQ(code.variables.size(), 3u);
    EXPECT_EQ(code.variables[0].offset, 4u);
    EXPECT_EQ(code.variables[0].kind, -7);
    EXPECT_EQ(code.variables[2].offset, 32u);
    ASSERT_EQ(code.functions.size(), 1u);
    EXPECT_EQ(code.functions[0].offset, 40u);
    EXPECT_EQ(code.functions[0].name, "show_debug_message");
    // Branch distances are in four-byte words, counted from the branch itself: (56 - 28) / 4 is 7,
    // and (12 - 52) / 4 is -10.
    EXPECT_EQ(VM_BranchOffset(WordAt(code.bytes, 28)), 7);    // bf done: 28 -> 56
    EXPECT_EQ(VM_BranchOffset(WordAt(code.bytes, 52)), -10);  // b top: 52 -> 12
    // Passing the AssembledCode keeps the label names. Comments are gone, and "done:" moves to a
    // line of its own.
    EXPECT_EQ(Disassemble(code, &file.strings()),
              "    push.i.e 10\n    pop.v.i local.n\ntop:\n    push.v local.n\n    push.i.e 0\n"
              "    set.v.i gt\n    bf done\n    push.v local.n\n    call.i show_debug_message 1\n"
              "    popz.v\n    b top\ndone:\n    exit.i\n");
}

TEST(Disassembler, NamesBranchTargetsWithoutSymbols)
{
    AssembledCode code = Assemble("start:\n b end\n pushenv start\n popenv @5\nend:\n");
    // Only bytes are passed, so labels are named after their byte offset. The branch at 0 reaches
    // 12, the very end of the code, which can still carry a label. The popenv at 8 aims at 8 + 5 *
    // 4 = 28, beyond the end, so it keeps its numeric distance.
    EXPECT_EQ(Disassemble(code.bytes.data(), code.bytes.size()),
              "L0:\n    b L12\n    pushenv L0\n    popenv @5\nL12:\n");
}

// A word is printed as an instruction only if assembling that text would give back the same bits;
// otherwise information would be lost, for example the stray low bit of the add.
TEST(Disassembler, WordsTheListingCannotExpressStayRaw)
{
    struct Case {
        std::vector<uint32_t> words;
        const char* text;
    } cases[] = {
        {{0x01000000u}, "    .word 0x01000000\n"},                       // unknown opcode byte
        {{0x0C000001u}, "    .word 0x0C000001\n"},                       // add with stray low bits
        {{0x9C200000u}, "    .word 0x9C200000\n"},                       // ret with a type 2
        {{0xC00A0000u}, "    .word 0xC00A0000\n"},                       // push of type 10
        {{0xB6800001u}, "    .word 0xB6800001\n"},                       // b with bit 23
        {{0xC0000000u, 0x1u}, "    .word 0xC0000000\n    .word 0x00000001\n"},  // cut-off double
        {{0xFF02FFFBu, 0x2Au}, "    setowner.i 42\n"},
        {{0xD9020001u, 0x5u, 0x0C000001u}, "    call.i #5 1\n    .word 0x0C000001\n"},
    };
    for (const Case& c : cases) {
        Bytes b;
        for (uint32_t w : c.words)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
        // No string pool is passed, so the call's function operand appears as the number #5.
        std::string text = Disassemble(b.data(), b.size());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(Assemble(text).bytes, b);
    }
    // The first four bytes form 0x840F0000, low byte first. The two left over cannot make a word
    // and are listed singly.
    Bytes odd = {0x00, 0x00, 0x0F, 0x84, 0xAA, 0xBB};
    std::string text = Disassemble(odd.data(), odd.size());
    EXPECT_EQ(text, "    push.i.e 0\n    .byte 0xAA\n    .byte 0xBB\n");
    EXPECT_EQ(Assemble(text).bytes, odd);
}

// Whatever the bytes, disassembling and assembling again gives them back.
TEST(Disassembler, RandomCodeSurvivesTheRoundTrip)
{
    // A fixed seed repeats the same blocks on each run of a build, so a failure can be reproduced.
    std::mt19937 rng(20240611);
    size_t count = 0;
    const VMOpcodeInfo* table = VM_OpcodeTable(&count);
    for (int block = 0; block < 300; ++block) {
        Bytes b;
        // Gives 1 to 24 words. A block may end in the middle of an operand, which exercises the
        // cut-off case too.
        int words = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < words; ++i) {
            uint32_t w = rng();
            // One word in four on average is fully random, one has a known opcode over random low
            // bits, and the remaining half is built from plausible fields.
            switch (rng() % 4) {
            case 0: break;  // anything at all
            case 1: w = (w & 0x00FFFFFFu) | (static_cast<uint32_t>(table[rng() % count].byte) << 24); break;
            default:  // a plausible word: a known opcode, known types, small immediates
                // Types run from 0 to 9. About a third of the immediates use the full 16 bits; the
                // others stay between 0 and 7.
                w = VM_EncodeWord(table[rng() % count].byte, static_cast<int>(rng() % 10),
                                  static_cast<int>(rng() % 10), static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 8));
            }
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
        }
        std::string text = Disassemble(b.data(), b.size());
        AssembledCode again;
        // Stops at the first failure and prints the listing, which is the input needed to repeat
        // it.
        ASSERT_NO_THROW(again = Assemble(text)) << text;
        ASSERT_EQ(again.bytes, b) << text;
    }
}

TEST(Assembler, ErrorsNameTheLine)
{
    struct Case {
        const char* listing;
        // Counted from 1. For a label defined twice it is the line of the second definition.
        int line;
        // Only a part of the message, searched for in what(), so the rest of the wording may
        // change freely.
        const char* message;
    } cases[] = {
        {"push.i.e 1\nfrobnicate\n", 2, "unknown instruction"},
        {"add.d.q\n", 1, "unknown type letter"},
        {"setowner.i\n", 1, "missing"},
        {"b nowhere\n", 1, "unknown label"},
        {"push.i.e 40000\n", 1, "out of range"},
        {"x:\nx:\n", 2, "defined twice"},
        {"push.s \"open\n", 1, "unterminated"},
        {"push.s \"text\"\n", 1, "string pool"},
        {"pop.v.i self\n", 1, "scope.name"},
        {"call.i f\n", 1, "missing"},
        {"ret.v 5\n", 1, "unexpected operand"},
        {"pop.d.v self.x\n", 1, "does not match"},
    };
    for (const Case& c : cases) {
        try {
            // Called without a string pool, which is what makes the push.s "text" case fail. The
            // 40000 case fails because the immediate is a signed 16-bit field that ends at 32767.
            Assemble(c.listing);
            // Reached only if nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted: " << c.listing;
        } catch (const AssemblyError& e) {
            EXPECT_EQ(e.line(), c.line) << c.listing;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
