// The containers' text form: golden texts, the three read layouts, the legacy map text, and
// texts that lie (counts, nesting, pointers).
#include "ds_test_support.h"

namespace {

using namespace ds_test;

// Drives the containers' write and read built-ins by name and compares the hex they produce or
// accept. A text is a sequence of four-byte little-endian fields: a header number naming the
// container and layout, then counts or sizes, then values made of a kind and a payload. The tests
// first pin exact bytes, then feed written and hand-made texts back, and last feed texts whose
// counts cannot be true. Handles travel as reals, and each call replaces result_, so a result has
// to be inspected before the next call.
class DsTextTest : public DsTest {};

// Traced for the one-value list holding 1: 2F010000 is header 303, 01000000 the count, 00000000
// the kind of a real, and 000000000000F03F the double 1.0 with its low byte first. A string
// carries its length before its bytes, and undefined is a kind with no payload.
TEST_F(DsTextTest, GoldenTexts) {
    struct Case {
        std::vector<RValue> values;
        const char* hex;
    };
    Case cases[] = {
        {{}, "2F01000000000000"},
        {{Real(1)}, "2F0100000100000000000000000000000000F03F"},
        {{Str("hi")}, "2F01000001000000010000000200000068" "69"},
        {{Str("")}, "2F010000010000000100000000000000"},
        {{Int32(-2)}, "2F0100000100000007000000FEFFFFFF"},
        {{Undefined()}, "2F0100000100000005000000"},
        // A pointer never reaches the text: it is written as 0.
        {{Kind(VALUE_PTR, reinterpret_cast<void*>(0x12345678))}, "2F01000001000000030000000000000000000000"},
    };
    for (Case& c : cases) {
        const int l = NewList();
        // Call frees its argument copies, and with them the reference v holds, so the case's
        // values are dropped afterwards without being freed again.
        for (RValue& v : c.values) Call("ds_list_add", {Real(l), v});
        c.values.clear();
        EXPECT_EQ(Text("ds_list_write", {Real(l)}), c.hex);
    }
    // Header 603 is followed by width 2 and height 1. The cell that was never set is written as a
    // real 0, so a new grid holds zeros and not undefined.
    const int g = static_cast<int>(Num("ds_grid_create", {Real(2), Real(1)}));
    Call("ds_grid_set", {Real(g), Real(1), Real(0), Real(1)});
    // (0,0) then (1,0).
    EXPECT_EQ(Text("ds_grid_write", {Real(g)}),
              "5B0200000200000001000000" "000000000000000000000000" "00000000000000000000F03F");
    const int q = static_cast<int>(Num("ds_queue_create", {}));
    Call("ds_queue_enqueue", {Real(q), Real(1)});
    // Tail 1, head 0, capacity 16: all sixteen slots are written.
    const std::string qt = Text("ds_queue_write", {Real(q)});
    EXPECT_EQ(qt.substr(0, 32), "CB000000010000000000000010000000");
    // The 32 digits are the header and three fields. Each slot takes 12 bytes, a kind and a
    // double, so 16 slots add 2 * 12 * 16 = 384 digits, 416 in total, although one value is
    // queued.
    EXPECT_EQ(qt.size(), 32u + 2u * 12u * 16u);
}

TEST_F(DsTextTest, ReadsEveryLayoutBack) {
    const int l = NewList();
    // Header 302: an array stored as 1, 3 and three values is one-dimensional.
    const std::string v2 = "2E01000001000000" "02000000" "01000000" "03000000"
                           "00000000000000000000F03F" "000000000000000000000040" "000000000000000000000840";
    EXPECT_EQ(Call("ds_list_read", {Real(l), Str(v2.c_str())}), "");
    ASSERT_EQ(Num("ds_list_size", {Real(l)}), 1);
    // Call is used instead of Num because the result is an array; it stays in result_ for the
    // checks that follow.
    Call("ds_list_find_value", {Real(l), Real(0)});
    ASSERT_EQ(RValue_Kind(&result_), VALUE_ARRAY);
    ASSERT_EQ(result_.pArray->length, 3);
    EXPECT_EQ(result_.pArray->elements[2].val, 3);
    // Lower-case digits read like upper-case ones; the first non-hex pair ends the data.
    EXPECT_EQ(Call("ds_list_read", {Real(l), Str("2f0100000100000000000000000000000000f03fZZ")}), "");
    // Index 0 now gives 1 where the array was, so a read replaces the list's content and does not
    // append to it.
    EXPECT_EQ(Num("ds_list_find_value", {Real(l), Real(0)}), 1);
    // A header of another kind leaves the list as it was.
    EXPECT_EQ(Call("ds_list_read", {Real(l), Str("6700000000000000")}), "");
    // 67000000 is 103, the number that starts the stack text further down. The size is still 1, so
    // the header is tested before the old content is dropped.
    EXPECT_EQ(Num("ds_list_size", {Real(l)}), 1);
    // A struct is written without payload and reads back as undefined.
    const int s = NewList();
    Call("ds_list_add", {Real(s), Object(Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false))});
    std::string text;
    {
        // The block ends this capture before the next one starts, so each comparison sees the
        // message of a single call, and the exact match also rules out a second report.
        ConsoleCapture errors(g_ErrorConsole);
        text = Text("ds_list_write", {Real(s)});
        EXPECT_EQ(errors.Text(), "Attempting to WriteValue for unsupported type 6\n");
    }
    // Header, count 1 and kind 6, with nothing after the kind. The entry still counts, which keeps
    // the positions of later values intact.
    EXPECT_EQ(text, "2F0100000100000006000000");
    ConsoleCapture errors(g_ErrorConsole);
    Call("ds_list_read", {Real(s), Str(text.c_str())});
    EXPECT_EQ(errors.Text(), "Attempting to ReadValue for unsupported type 6\n");
    EXPECT_EQ(Text("ds_list_find_value", {Real(s), Real(0)}), "undefined");
}

// Each source is written, read into a second container of the same type, and checked there. Num
// and Text also expect that no error is raised, while a bare Call here drops the error text.
TEST_F(DsTextTest, RoundTripsOfEveryKind) {
    const int m = NewMap();
    Num("ds_map_add", {Real(m), Str("k"), Str("v")});
    Num("ds_map_add", {Real(m), Real(2), Int64(-5)});
    const std::string mt = Text("ds_map_write", {Real(m)});
    const int m2 = NewMap();
    Call("ds_map_read", {Real(m2), Str(mt.c_str())});
    // Comparing the two texts checks keys, values and their kinds at once, including the int64 -5.
    // It relies on both maps writing their entries in the same order.
    EXPECT_EQ(Text("ds_map_write", {Real(m2)}), mt);
    const int p = static_cast<int>(Num("ds_priority_create", {}));
    Call("ds_priority_add", {Real(p), Str("a"), Real(3)});
    const std::string pt = Text("ds_priority_write", {Real(p)});
    const int p2 = static_cast<int>(Num("ds_priority_create", {}));
    Call("ds_priority_read", {Real(p2), Str(pt.c_str())});
    EXPECT_EQ(Text("ds_priority_find_max", {Real(p2)}), "a");
    const int g = static_cast<int>(Num("ds_grid_create", {Real(1), Real(2)}));
    Call("ds_grid_set", {Real(g), Real(0), Real(1), Str("x")});
    const std::string gt = Text("ds_grid_write", {Real(g)});
    // The target starts as 5 by 5, so the width of 1 afterwards can only have come from the text.
    const int g2 = static_cast<int>(Num("ds_grid_create", {Real(5), Real(5)}));
    Call("ds_grid_read", {Real(g2), Str(gt.c_str())});
    EXPECT_EQ(Num("ds_grid_width", {Real(g2)}), 1);
    EXPECT_EQ(Text("ds_grid_get", {Real(g2), Real(0), Real(1)}), "x");
    const int s = static_cast<int>(Num("ds_stack_create", {}));
    Call("ds_stack_push", {Real(s), Real(1), Real(2)});
    const int s2 = static_cast<int>(Num("ds_stack_create", {}));
    const std::string st = Text("ds_stack_write", {Real(s)});
    Call("ds_stack_read", {Real(s2), Str(st.c_str())});
    // 2 was pushed last and is popped first, so the text keeps the stack's order and a read does
    // not turn it round.
    EXPECT_EQ(Num("ds_stack_pop", {Real(s2)}), 2);
}

TEST_F(DsTextTest, LegacyMapText) {
    const int m = NewMap();
    // "k" -> "v" (strings, digit 3), then 1.0 -> 2.0 (reals, digit 0, low bytes missing).
    EXPECT_EQ(Call("ds_map_read", {Real(m), Str("3:6B,76,0:3FF0,4000")}), "");
    // Unlike the hex layouts, this form has the high byte first: 3FF0 is filled up to
    // 3FF0000000000000, which is 1.0, and 4000 becomes 2.0 in the same way.
    EXPECT_EQ(Text("ds_map_find_value", {Real(m), Str("k")}), "v");
    EXPECT_EQ(Num("ds_map_find_value", {Real(m), Real(1)}), 2);
    // A real field longer than a double takes only its first eight bytes.
    EXPECT_EQ(Call("ds_map_read", {Real(m), Str("0:3FF000000000000000000000AB,4000")}), "");
    EXPECT_EQ(Num("ds_map_find_value", {Real(m), Real(1)}), 2);
    // Written again it comes out as hex with header 403.
    EXPECT_EQ(Text("ds_map_write", {Real(m)}).substr(0, 8), "93010000");
}

// The counts are little-endian: FFFFFFFF is -1, FFFFFF7F is 2147483647, F0FFFFFF is -16 and
// FFFF0000 is 65535. A refused text raises no script error; the container simply ends up empty.
TEST_F(DsTextTest, TextsThatLieAreRefused) {
    struct Case {
        const char* what;
        const char* reader;
        std::string text;
    };
    const Case cases[] = {
        {"negative list count", "ds_list_read", "2F010000FFFFFFFF"},
        {"count beyond the text", "ds_list_read", "2F010000FFFFFF7F"},
        {"negative array count", "ds_list_read", "2F01000001000000" "02000000" "F0FFFFFF"},
        {"grid larger than the text", "ds_grid_read", "5B020000FFFF0000FFFF0000"},
        {"negative grid width", "ds_grid_read", "5B020000FEFFFFFF01000000"},
        {"queue head past tail", "ds_queue_read", "CB000000" "00000000" "05000000" "00000000"},
        {"queue tail past capacity", "ds_queue_read", "CB000000" "09000000" "00000000" "01000000" "05000000"},
        {"stack count beyond the text", "ds_stack_read", "67000000FFFF0000"},
        {"map count beyond the text", "ds_map_read", "93010000FFFF0000"},
        {"priority count beyond the text", "ds_priority_read", "F7010000FFFF0000"},
    };
    for (const Case& c : cases) {
        // The family name is cut at the last underscore, so ds_list_read gives ds_list_create here
        // and ds_list_size below. Grids need dimensions to be created and have a width where the
        // others have a size.
        const std::string create = std::string(c.reader).substr(0, std::string(c.reader).rfind('_')) + "_create";
        const int h = create == "ds_grid_create" ? static_cast<int>(Num("ds_grid_create", {Real(2), Real(2)}))
                                                 : static_cast<int>(Num(create.c_str(), {}));
        EXPECT_EQ(Call(c.reader, {Real(h), Str(c.text.c_str())}), "") << c.what;
        const std::string size = std::string(c.reader).substr(0, std::string(c.reader).rfind('_')) +
                                 (create == "ds_grid_create" ? "_width" : "_size");
        // For the grid, 0 shows that the 2 by 2 content was dropped; the other containers were
        // empty before the read and must still be.
        EXPECT_EQ(Num(size.c_str(), {Real(h)}), 0) << c.what;
    }
    // Arrays nested deeper than the bound: refused, the list left empty.
    std::string deep = "2F01000001000000";
    // Each step adds kind 2 and count 1, an array holding one more value, and the innermost value
    // is undefined. The text is complete, so the 200 levels are the reason it is refused.
    for (int i = 0; i < 200; ++i) deep += "0200000001000000";
    deep += "05000000";
    const int l = NewList();
    EXPECT_EQ(Call("ds_list_read", {Real(l), Str(deep.c_str())}), "");
    EXPECT_EQ(Num("ds_list_size", {Real(l)}), 0);
    // A pointer read back: 0 is the null pointer, any other number is undefined.
    EXPECT_EQ(Call("ds_list_read", {Real(l), Str("2F0100000200000003000000000000000000000003000000EFBEADDE00000000")}), "");
    Call("ds_list_find_value", {Real(l), Real(0)});
    // The kind is checked as well as the address, because a null pointer and undefined are
    // different values to a script. The second entry's bytes EFBEADDE00000000 are the number
    // 0xDEADBEEF.
    EXPECT_EQ(RValue_Kind(&result_), VALUE_PTR);
    EXPECT_EQ(result_.ptr, nullptr);
    EXPECT_EQ(Text("ds_list_find_value", {Real(l), Real(1)}), "undefined");
}

}  // namespace
