// The buffer built-ins: registration order and counts, argument checks and their texts, and
// the table operations they reach; the surface rows over a fake surface table.
#include "io/buffer_builtins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/buffer.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/vm_exceptions.h"
#include "support/builtin_call.h"

namespace {

// Wraps a number as the script value that the built-ins take as an argument.
RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

class BufferBuiltinsTest : public ::testing::Test {
protected:
    // Empties the registry first, so that indexes start at 0 and the count covers the buffer
    // functions alone, whatever was registered before.
    void SetUp() override {
        Code_Function_Free();
        Buffer_RegisterFunctions();
    }
    void TearDown() override {
        Buffer_FreeAll();
        Code_Function_Free();
    }
    // The call's result; a raised runtime error's text goes to *error.
    double Call(const char* name, std::vector<RValue> args, std::string* error = nullptr) {
        // Starts as undefined so that it can be freed at the end even when the built-in raises
        // before setting it.
        RValue result;
        RValue_SetUndefined(&result);
        // Stays -999 when the call raises or returns undefined. No checked result has this value,
        // so comparing with 0 or -1 also proves that the call went through.
        double value = -999;
        try {
            EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name;
            value = RValue_Kind(&result) == VALUE_UNDEFINED ? -999 : RValue_ToReal(&result);
        } catch (const TWPWLException& e) {
            // Written only when an error is raised; a caller that reuses one string must clear it
            // between calls.
            if (error) *error = e.message;
        }
        RValue_Free(&result);
        return value;
    }
};

// Scripts' calls are tied to names, indexes and argument counts, and a function inserted in the
// middle shifts all those after it. The sample runs from index 0 to 40, the last of the 41.
TEST_F(BufferBuiltinsTest, FortyOneBuiltinsInTheirOrder) {
    struct Case {
        const char* name;
        int index, argc;
    };
    const Case cases[] = {{"buffer_create", 0, 3},           {"buffer_delete", 1, 1},
                          {"buffer_load_partial", 11, 5},    {"buffer_save_async", 12, 4},
                          {"buffer_async_group_end", 15, 0}, {"buffer_copy", 17, 5},
                          {"buffer_fill", 21, 5},            {"buffer_base64_decode_ext", 30, 3},
                          {"buffer_set_used_size", 35, 2},   {"buffer_copy_from_vertex_buffer", 38, 5},
                          {"buffer_decompress", 40, 1}};
    EXPECT_EQ(Code_Function_Count(), 41);
    for (const Case& c : cases) {
        int index = -1;
        // Stops the test on an unknown name, since the index would still be -1 when the argument
        // count is looked up.
        ASSERT_TRUE(Code_Function_Find(c.name, &index)) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(Code_Function_GetArgCount(index), c.argc) << c.name;
    }
}

TEST_F(BufferBuiltinsTest, BadArgumentsReportTheFamilyTexts) {
    struct Case {
        const char* name;
        std::vector<double> args;
        std::string error;
    };
    // Buffer 0 is the only one that exists, so 3, 7 and 9 are illegal indexes. No surface access
    // is installed in this fixture, which makes surface 0 a missing one.
    const Case cases[] = {
        {"buffer_create", {-1, 0, 1}, "buffer_create: Illegal size -1"},
        {"buffer_create", {4, 0, 2000}, "buffer_create: Illegal alignment size 2000"},
        {"buffer_create", {4, 5, 1}, "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, "
                                     "buffer_fast, buffer_vbuffer"},
        {"buffer_write", {7, 1, 1}, "Illegal Buffer Index 7"},
        {"buffer_copy", {0, 0, 1, 0, 0}, "Source and Destination buffers can't be the same"},
        {"buffer_copy", {0, 0, 1, 9, 0}, "Illegal Destination Buffer Index 9"},
        {"buffer_set_used_size", {0, -2}, "Illegal size passed to buffer_set_used_size -2"},
        {"buffer_resize", {0, -2}, "buffer_resize: Illegal size -2"},
        {"buffer_compress", {3, 0, 1}, "Error in buffer_compress(): Illegal Buffer Index"},
        {"buffer_get_surface", {0, 0, 0}, "surface does not exist 0"},
        {"buffer_create_from_vertex_buffer", {0, 0, 1},
         "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
    };
    // The cases below name this buffer as 0, so the test stops if it gets another index.
    ASSERT_EQ(Call("buffer_create", {Num(4), Num(0), Num(1)}), 0);
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Num(d));
        std::string error;
        Call(c.name, args, &error);
        // Looks for the expected text anywhere in the message, so a raised error may carry more
        // around it. A call that raised nothing leaves the string empty and fails.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    // A text that is no text: refused before anything is made (the sanitizer build sees a leak).
    RValue nothing;
    RValue_SetUndefined(&nothing);
    std::string error;
    Call("buffer_base64_decode", {nothing}, &error);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Buffer_CountInUse(nullptr), 1);  // the refused creations left nothing behind
}

TEST_F(BufferBuiltinsTest, BuffersInUseAreNeitherDeletedNorMoved) {
    ASSERT_EQ(Call("buffer_create", {Num(8), Num(0), Num(1)}), 0);
    IBuffer* b = Buffer_Get(0);
    // Takes the use by hand, in the place of a pending load.
    b->AddUse();
    // The address is kept to prove that a refused resize did not reallocate: whoever holds a use
    // may still be writing through this pointer.
    uint8_t* block = b->Data();
    std::string error;
    Call("buffer_delete", {Num(0)}, &error);
    EXPECT_NE(error.find("Cannot delete buffer, it's in use by 1 others"), std::string::npos) << error;
    // Without this the text of the refused delete would satisfy the next check, even if the resize
    // had gone through.
    error.clear();
    Call("buffer_resize", {Num(0), Num(64)}, &error);
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(Buffer_Get(0), b);
    EXPECT_EQ(b->Data(), block);
    EXPECT_EQ(b->Size(), 8);
    // With the last use dropped, the same two calls succeed, so the use count was the only
    // obstacle.
    b->DropUse();
    Call("buffer_resize", {Num(0), Num(64)});
    EXPECT_EQ(b->Size(), 64);
    Call("buffer_delete", {Num(0)});
    EXPECT_EQ(Buffer_Get(0), nullptr);
}

TEST_F(BufferBuiltinsTest, ReadsUsedSizesExistenceAndFastCompression) {
    ASSERT_EQ(Call("buffer_create", {Num(10), Num(0), Num(1)}), 0);
    Call("buffer_seek", {Num(0), Num(0), Num(10)});
    // The seek put the position at the very end of the ten bytes. Reading there gives 0 and raises
    // nothing, as an error would show up as -999.
    EXPECT_EQ(Call("buffer_read", {Num(0), Num(1)}), 0);
    Buffer_Get(0)->SetUsedSize(10);
    // A used size of 0 is accepted but changes nothing: the 10 set just before remains.
    Call("buffer_set_used_size", {Num(0), Num(0)});
    EXPECT_EQ(Buffer_Get(0)->UsedSize(), 10);
    RValue three;
    // The index arrives as text and is converted, so "0" finds buffer 0 and "9" below finds none.
    RValue_SetString(&three, "0");
    EXPECT_EQ(Call("buffer_exists", {three}), 1);
    RValue nine;
    RValue_SetString(&nine, "9");
    EXPECT_EQ(Call("buffer_exists", {nine}), 0);
    // Asking the type of a missing buffer answers -1 and raises no error, unlike a write to one.
    EXPECT_EQ(Call("buffer_get_type", {Num(5)}), -1);

    ASSERT_EQ(Call("buffer_create", {Num(300), Num(3), Num(1)}), 1);
    IBuffer* fast = Buffer_Get(1);
    // Fills the block directly with a repeating 0 to 4 pattern. This goes past buffer_write, so
    // the used size has to be set by hand on the next line.
    for (int i = 0; i < 300; ++i) fast->Data()[i] = static_cast<uint8_t>(i % 5);
    fast->SetUsedSize(300);
    // Size -1 from offset 0 takes all the data: the decompressed copy has the full 300 bytes
    // again.
    const int packed = static_cast<int>(Call("buffer_compress", {Num(1), Num(0), Num(-1)}));
    ASSERT_GE(packed, 0);
    EXPECT_EQ(Buffer_Get(packed)->Type(), eBuffer_Fast);
    EXPECT_EQ(Buffer_Get(packed)->Position(), Buffer_Get(packed)->Size());
    const int back = static_cast<int>(Call("buffer_decompress", {Num(packed)}));
    ASSERT_GE(back, 0);
    // Checked with ASSERT because the comparison below reads 300 bytes from both blocks.
    ASSERT_EQ(Buffer_Get(back)->Size(), 300);
    EXPECT_EQ(std::memcmp(Buffer_Get(back)->Data(), fast->Data(), 300), 0);
}

// buffer_get_surface and buffer_set_surface over a fake surface table (the graphics core fills
// the real one): positions, the rows a fixed buffer has room for, the size bound of a write,
// and the text for a surface that does not exist.
// Surface 5: 2 x 2 pixels with bytes 1..16. Writes land in `written`.
constexpr int kSurface = 5;
// Holds the last pixels handed to the fake's write function; empty means that no write reached it.
std::vector<uint8_t> g_written;

const BufferSurfaceAccess kFake{
    [](int id, int* w, int* h) {
        // Only surface 5 exists. For any other id the built-ins must report the id they were asked
        // for.
        if (id != kSurface) return false;
        *w = *h = 2;
        return true;
    },
    [](int, uint8_t* out) {
        // Four bytes per pixel make 16 in total. The values start at 1, so a 0 in a buffer marks a
        // byte that was never written.
        for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(i + 1);
        return true;
    },
    [](int, const uint8_t* pixels) {
        // Reads 16 bytes from the pointer without any check, so the built-in must have made sure
        // beforehand that the buffer holds that many after the offset.
        g_written.assign(pixels, pixels + 16);
        return true;
    },
};

class BufferSurfaceTest : public BufferBuiltinsTest {
protected:
    void SetUp() override {
        BufferBuiltinsTest::SetUp();
        Buffer_SetSurfaceAccess(&kFake);
        g_written.clear();
    }
    void TearDown() override {
        // The installed table is global state, so it is removed before the base fixture frees the
        // buffers and the registry.
        Buffer_SetSurfaceAccess(nullptr);
        BufferBuiltinsTest::TearDown();
    }
    // Reads through buffer_peek, so the seek position plays no part in what is compared.
    std::vector<int> Bytes(int buffer, int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<int>(Call("buffer_peek", {Num(buffer), Num(i), Num(eBuffer_U8)})));
        return out;
    }
};

TEST_F(BufferSurfaceTest, PixelsAreAppendedRowByRowAtTheOffset) {
    // A row is 2 pixels of 4 bytes, so 8 bytes. In the 20-byte buffer both rows fill bytes 2 to
    // 17. In the 12-byte one the first row ends at byte 9 and the second would need bytes up to
    // 17, so it is left out whole and bytes 10 and 11 stay 0. The grow buffer is enlarged from 4
    // to 16.
    struct Case {
        int kind, size, offset;
        std::vector<int> want;  // the buffer's first bytes afterwards
        int size_after;
    } cases[] = {
        {eBuffer_Fixed, 20, 2, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0}, 20},
        // Room for the first row only: the second is not written.
        {eBuffer_Fixed, 12, 2, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}, 12},
        {eBuffer_Grow, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16},
    };
    for (const Case& c : cases) {
        const int b = static_cast<int>(Call("buffer_create", {Num(c.size), Num(c.kind), Num(1)}));
        Call("buffer_get_surface", {Num(b), Num(kSurface), Num(c.offset)});
        EXPECT_EQ(Bytes(b, static_cast<int>(c.want.size())), c.want) << c.kind << " " << c.size;
        EXPECT_EQ(Call("buffer_get_size", {Num(b)}), c.size_after) << c.kind << " " << c.size;
        Call("buffer_delete", {Num(b)});
    }
}

TEST_F(BufferSurfaceTest, AWriteNeedsTheWholeSurfaceInsideTheBuffer) {
    // Unlike the row-wise read into a buffer, this is all or nothing: offset + 16 may not pass the
    // size. 4 + 16 = 20 just fits in 20 bytes, 5 + 16 = 21 does not, 15 bytes are one short, and a
    // negative offset is refused.
    struct Case {
        int size, offset;
        bool written;
    } cases[] = {{16, 0, true}, {20, 4, true}, {20, 5, false}, {15, 0, false}, {20, -1, false}};
    for (const Case& c : cases) {
        g_written.clear();
        const int b = static_cast<int>(Call("buffer_create", {Num(c.size), Num(eBuffer_Fixed), Num(1)}));
        // Byte i holds 100 + i, so the first byte that reaches the surface reveals the offset
        // used: 104 for offset 4.
        for (int i = 0; i < c.size; ++i) Call("buffer_poke", {Num(b), Num(i), Num(eBuffer_U8), Num(100 + i)});
        Call("buffer_set_surface", {Num(b), Num(kSurface), Num(c.offset)});
        // ASSERT, because the check below indexes the first element and needs the list to be
        // non-empty.
        ASSERT_EQ(!g_written.empty(), c.written) << c.size << " at " << c.offset;
        if (c.written) {
            EXPECT_EQ(g_written[0], 100 + c.offset);
        }
        Call("buffer_delete", {Num(b)});
    }
}

TEST_F(BufferSurfaceTest, AMissingSurfaceIsReported) {
    const int b = static_cast<int>(Call("buffer_create", {Num(16), Num(eBuffer_Fixed), Num(1)}));
    for (const char* name : {"buffer_get_surface", "buffer_set_surface"}) {
        std::string error;
        // The fake knows only surface 5, so id 7 fails in both directions with the same text.
        Call(name, {Num(b), Num(7), Num(0)}, &error);
        EXPECT_EQ(error, "surface does not exist 7") << name;
    }
    Buffer_SetSurfaceAccess(nullptr);
    std::string error;
    Call("buffer_get_surface", {Num(b), Num(kSurface), Num(0)}, &error);
    EXPECT_EQ(error, "surface does not exist 5") << "nothing installed: no surface exists";
}

}  // namespace
