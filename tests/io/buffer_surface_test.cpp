// buffer_get_surface and buffer_set_surface over a fake surface table (the graphics core fills
// the real one): positions, the rows a fixed buffer has room for, the size bound of a write,
// and the text for a surface that does not exist.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/buffer.h"
#include "io/buffer_builtins.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/vm_exceptions.h"
#include "support/builtin_call.h"

namespace {

// Surface 5: 2 x 2 pixels with bytes 1..16. Writes land in `written`.
constexpr int kSurface = 5;
// Empty means that no surface write happened, which is how the tests tell a refused write from a
// stored one; it is therefore cleared before each case.
std::vector<uint8_t> g_written;

// The three entries answer a surface's size, hand out its pixels and take new ones. 2 x 2 pixels
// at 4 bytes each make the 16 bytes that the last two move.
const BufferSurfaceAccess kFake{
    [](int id, int* w, int* h) {
        // False for any other id is what leads to the "surface does not exist" text.
        if (id != kSurface) return false;
        *w = *h = 2;
        return true;
    },
    [](int, uint8_t* out) {
        for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(i + 1);
        return true;
    },
    [](int, const uint8_t* pixels) {
        g_written.assign(pixels, pixels + 16);
        return true;
    },
};

RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

class BufferSurfaceTest : public ::testing::Test {
protected:
    // The registry is emptied before the buffer functions are registered, so the tests call only
    // what this fixture put there.
    void SetUp() override {
        Code_Function_Free();
        Buffer_RegisterFunctions();
        Buffer_SetSurfaceAccess(&kFake);
        g_written.clear();
    }
    void TearDown() override {
        // The access pointer is global state and must not stay set for tests that expect no
        // surfaces.
        Buffer_SetSurfaceAccess(nullptr);
        Buffer_FreeAll();
        Code_Function_Free();
    }
    // Calls a builtin by its script name. -999 stands both for an undefined result and for a
    // thrown error, so a test that cares about the error passes `error` to get the message;
    // without it the exception is dropped.
    double Call(const char* name, std::vector<RValue> args, std::string* error = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        double value = -999;
        try {
            EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name;
            value = RValue_Kind(&result) == VALUE_UNDEFINED ? -999 : RValue_ToReal(&result);
        } catch (const TWPWLException& e) {
            if (error) *error = e.message;
        }
        RValue_Free(&result);
        return value;
    }
    // Reads through buffer_peek, so the bytes are compared as a script would see them.
    std::vector<int> Bytes(int buffer, int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<int>(Call("buffer_peek", {Num(buffer), Num(i), Num(eBuffer_U8)})));
        return out;
    }
};

// A row is 2 x 4 = 8 bytes. At offset 2 the rows end at 10 and 18: a fixed buffer of 20 takes
// both, one of 12 only the first. The grow buffer goes from 4 to 16 bytes instead.
TEST_F(BufferSurfaceTest, PixelsAreAppendedRowByRowAtTheOffset) {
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

// Unlike reading a surface, writing one is all or nothing: the offset must not be negative and
// offset + 16 must not pass the size. 4 + 16 = 20 fits a buffer of 20, 5 + 16 = 21 does not.
TEST_F(BufferSurfaceTest, AWriteNeedsTheWholeSurfaceInsideTheBuffer) {
    struct Case {
        int size, offset;
        bool written;
    } cases[] = {{16, 0, true}, {20, 4, true}, {20, 5, false}, {15, 0, false}, {20, -1, false}};
    for (const Case& c : cases) {
        g_written.clear();
        const int b = static_cast<int>(Call("buffer_create", {Num(c.size), Num(eBuffer_Fixed), Num(1)}));
        // Byte i holds 100 + i, so the first byte written shows which offset the pixels came from.
        for (int i = 0; i < c.size; ++i) Call("buffer_poke", {Num(b), Num(i), Num(eBuffer_U8), Num(100 + i)});
        Call("buffer_set_surface", {Num(b), Num(kSurface), Num(c.offset)});
        // An ASSERT, since the next check indexes g_written and must not run on an empty vector.
        ASSERT_EQ(!g_written.empty(), c.written) << c.size << " at " << c.offset;
        if (c.written) EXPECT_EQ(g_written[0], 100 + c.offset);
        Call("buffer_delete", {Num(b)});
    }
}

TEST_F(BufferSurfaceTest, AMissingSurfaceIsReported) {
    const int b = static_cast<int>(Call("buffer_create", {Num(16), Num(eBuffer_Fixed), Num(1)}));
    for (const char* name : {"buffer_get_surface", "buffer_set_surface"}) {
        std::string error;
        Call(name, {Num(b), Num(7), Num(0)}, &error);
        EXPECT_EQ(error, "surface does not exist 7") << name;
    }
    // With no access table even the fake's own surface 5 is reported as missing, rather than a
    // null pointer being called.
    Buffer_SetSurfaceAccess(nullptr);
    std::string error;
    Call("buffer_get_surface", {Num(b), Num(kSurface), Num(0)}, &error);
    EXPECT_EQ(error, "surface does not exist 5") << "nothing installed: no surface exists";
}

}  // namespace
