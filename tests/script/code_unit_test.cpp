/*
 * Checks how raw bytecode is turned into handler and offset tables, and how code objects link
 * themselves into a global list. Predecode results are shared between buffers over the same bytes,
 * so the order in which buffers let go of them matters. The list is shared state too, so its count
 * is compared with the value taken at the start.
 */
#include <gtest/gtest.h>

#include "script/bytecode.h"
#include "script/code_unit.h"
#include "support/bytecode_assembler.h"

using namespace pwtest;

namespace {

TEST(Predecode, MapsInstructionsAndChoosesHandlers)
{
    StringPool* none = nullptr;
    AssembledCode c = Assemble(
        "push.d 1\n"               // 12 bytes: positions 0, 1, 2
        "pop.v.v local.#100001\n"  // 8 bytes, the local pop
        "call.i #5 0\n"            // built-in
        "call.i #100002 0\n"       // script
        "call.i #499999 0\n"       // general
        "call.i #500000 0\n"       // extension: general
        "exit.i\n",
        none);
    VMBuffer b;
    b.data = c.bytes.data();
    b.size = static_cast<int>(c.bytes.size());
    b.Predecode();
    ASSERT_NE(b.handlers, nullptr);
    // The map is indexed by 4-byte word. push.d fills words 0 to 2, so its two operand words hold
    // -1 and the pop at word 3 is instruction 1.
    EXPECT_EQ(b.offsetToIndex[0], 0);
    EXPECT_EQ(b.offsetToIndex[1], -1);
    EXPECT_EQ(b.offsetToIndex[2], -1);
    EXPECT_EQ(b.offsetToIndex[3], 1);
    EXPECT_EQ(b.handlers[1], static_cast<uint8_t>(VMHandlerId::PopLocal));
    EXPECT_EQ(b.handlers[2], static_cast<uint8_t>(VMHandlerId::CallBuiltin));
    EXPECT_EQ(b.handlers[3], static_cast<uint8_t>(VMHandlerId::CallScriptDirect));
    EXPECT_EQ(b.handlers[4], 25);
    EXPECT_EQ(b.handlers[5], 25);
    EXPECT_EQ(b.handlers[6], 29);
    // Seven instructions take indices 0 to 6, and the None after them ends the handler array.
    EXPECT_EQ(b.handlers[7], static_cast<uint8_t>(VMHandlerId::None));

    // A second buffer over the same bytes shares the arrays, and keeps them alive after the
    // first one is gone.
    auto second = std::make_unique<VMBuffer>();
    second->data = b.data;
    second->size = b.size;
    second->Predecode();
    EXPECT_EQ(second->handlers, b.handlers);
    const uint8_t* shared = second->handlers;
    // Drops b's share alone; the cached entry stays until second lets go as well.
    b.FreePredecode();
    EXPECT_EQ(second->handlers, shared);
    EXPECT_EQ(second->handlers[1], static_cast<uint8_t>(VMHandlerId::PopLocal));
    EXPECT_EQ(VMBuffer_CacheSize(), 1);
    second.reset();
    EXPECT_EQ(VMBuffer_CacheSize(), 0);
    b.data = nullptr;
}

TEST(Predecode, CodeCutShortStopsTheWalk)
{
    uint32_t words[] = {VM_EncodeWord(0xC0, 0, 0, 0), 0};  // push.d whose operand is cut off
    VMBuffer b;
    b.data = reinterpret_cast<uint8_t*>(words);
    b.size = 8;
    // push.d needs 12 bytes and the buffer has 8, so the walk stops before recording it: word 0
    // stays unmapped and the end marker is the first handler.
    b.Predecode();
    EXPECT_EQ(b.offsetToIndex[0], -1);
    EXPECT_EQ(b.handlers[0], static_cast<uint8_t>(VMHandlerId::None));
    b.data = nullptr;
}

TEST(CodeList, UnitsLinkAndUnlinkInAnyOrder)
{
    int before = Code_ListCount();
    auto* a = new CCode(1000000, false);
    auto* b = new CCode(1000001, true);
    auto* c = new CCode(1000002, false);
    EXPECT_EQ(Code_ListCount(), before + 3);
    EXPECT_EQ(Code_ListHead(), c);
    EXPECT_EQ(b->kind, 2);
    EXPECT_STREQ(a->source, "");
    delete b;
    // New units go to the head, which gives c, b, a; removing the middle one must join its
    // neighbours.
    EXPECT_EQ(c->next, a);
    delete a;
    delete c;
    EXPECT_EQ(Code_ListCount(), before);
}

} // namespace
