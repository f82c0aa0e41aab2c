// Vertex formats and vertex buffers called by name on the recording null device: format
// building and its reports, the validating and fast writers, freezing, submission in batch
// pieces, the from-buffer copies and their range checks.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "gfx/gpu_batch.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "graphics_core_fixture.h"
#include "io/buffer.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

// Stands in for the engine's consoles and keeps each Output call as one entry, with its trailing
// newline, so tests can compare whole messages.
class LineConsole : public tagIConsole {
public:
    void Output(const char* format, ...) override {
        char buffer[1024];
        va_list ap;
        va_start(ap, format);
        // vsnprintf never writes past the buffer: a message longer than 1023 characters is cut
        // there and still ends in a null.
        std::vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        lines.push_back(buffer);
    }
    std::vector<std::string> lines;
};

// Runs the built-ins by name as a script would. Call gives back the error text and leaves the
// return value in `result`, Number reads that value, and Format and Filled build on both. Draws
// are read back from the null device's call record.
class VertexBuffersTest : public NullCoreTest {
protected:
    void SetUp() override {
        NullCoreTest::SetUp();
        // The function table is emptied first, so that it holds just the two vertex families when
        // a test starts.
        Code_Function_Free();
        VertexFormat_RegisterFunctions();
        Vertex_RegisterFunctions();
        // The old console pointers must be saved before they are replaced, since TearDown puts
        // them back.
        savedDebug = g_DebugConsole;
        savedError = g_ErrorConsole;
        g_DebugConsole = &debug;
        g_ErrorConsole = &error;
    }
    void TearDown() override {
        // The globals point at members of this fixture, so they must be restored before it is
        // destroyed or they would dangle.
        g_DebugConsole = savedDebug;
        g_ErrorConsole = savedError;
        RValue_Free(&result);
        // Formats and buffers live outside the fixture. Freeing both here keeps handles and ids of
        // one test from reaching the next.
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
        Code_Function_Free();
        NullCoreTest::TearDown();
    }
    // Returns the script error's text, or an empty string when the call raised none. The return
    // value stays in `result` until the next Call.
    std::string Call(const char* name, std::vector<double> numbers = {}) {
        std::vector<RValue> args;
        for (double d : numbers) args.push_back(Real(d));
        // The last value is released before it is overwritten. Resetting to undefined means a
        // built-in that returns nothing cannot pass off an older number as its own.
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        return ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name; });
    }
    double Number(const char* name, std::vector<double> numbers = {}) {
        EXPECT_EQ(Call(name, std::move(numbers)), "") << name;
        // A result that is not a real becomes -12345, a value no test expects, so it cannot be
        // mistaken for the -1 that several built-ins return.
        return RValue_Kind(&result) == VALUE_REAL ? result.val : -12345;
    }
    // begin, the named adds, end: the new id.
    int Format(const std::vector<const char*>& adds) {
        EXPECT_EQ(Call("vertex_format_begin"), "");
        for (const char* add : adds) EXPECT_EQ(Call(add), "") << add;
        return static_cast<int>(Number("vertex_format_end"));
    }
    // A buffer of `n` vertices of position + colour (+ texcoord when textured).
    int Filled(int format, int n, bool textured) {
        const int vb = static_cast<int>(Number("vertex_create_buffer"));
        EXPECT_EQ(Call("vertex_begin", {double(vb), double(format)}), "");
        for (int i = 0; i < n; ++i) {
            // x is the vertex's index, so a test that reads a vertex back can tell which one it
            // is.
            EXPECT_EQ(Call("vertex_position", {double(vb), double(i), 1}), "");
            EXPECT_EQ(Call("vertex_colour", {double(vb), 0x0000FF, 1}), "");
            if (textured) {
                EXPECT_EQ(Call("vertex_texcoord", {double(vb), 0.5, 0.25}), "");
            }
        }
        EXPECT_EQ(Call("vertex_end", {double(vb)}), "");
        return vb;
    }
    // Vertex counts of the recorded draws, in order. Tests clear control.calls first, so that
    // earlier draws are not counted.
    std::vector<int> DrawCounts() {
        std::vector<int> out;
        for (const std::string& c : control.calls)
            if (c.rfind("Draw ", 0) == 0) out.push_back(std::stoi(c.substr(c.find(" count ") + 7)));
        return out;
    }

    // Script errors do not come here but through ErrorOf; these hold what the engine prints, such
    // as the out-of-order warning and the oversized strip.
    LineConsole debug, error;
    tagIConsole* savedDebug = nullptr;
    tagIConsole* savedError = nullptr;
    RValue result = script_test::Undefined();
};

TEST_F(VertexBuffersTest, FormatsLayOutTheirElements) {
    const int id = Format({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    // Format ids carry 0x01 in the top byte, so small numbers such as 5 or 12345 are not format
    // ids.
    EXPECT_EQ(id & 0xFF000000, 0x1000000);
    const VertexFormat* f = VertexFormat_Find(id);
    ASSERT_NE(f, nullptr);
    // Two floats, a 4-byte colour and two more floats: 8 + 4 + 8 = 20.
    EXPECT_EQ(f->stride, 20);
    // 22 is 2 + 4 + 16, one bit for each of the three usages. The full mask below has one bit per
    // element instead, so three elements give 7.
    EXPECT_EQ(f->usageMask, 22u);
    EXPECT_EQ(f->fullMask, 7u);
    ASSERT_EQ(f->elementCount, 3);
    EXPECT_EQ(f->elements[1].offset, 8);
    EXPECT_EQ(f->elements[2].offset, 12);
    EXPECT_EQ(Format({"vertex_format_add_position_3d"}), id + 1) << "ids count up";

    // Two texture coordinates get semantic indices 0 and 1; a custom usage 6 is a texcoord.
    EXPECT_EQ(Call("vertex_format_begin"), "");
    EXPECT_EQ(Call("vertex_format_add_textcoord"), "");
    EXPECT_EQ(Call("vertex_format_add_custom", {kVFFloat4, 6}), "");
    EXPECT_EQ(Call("vertex_format_add_custom", {kVFUByte4, kVUBlendWeight}), "");
    const VertexFormat* t = VertexFormat_Find(static_cast<int>(Number("vertex_format_end")));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->inputElements.size(), 3u);
    EXPECT_STREQ(t->inputElements[1].semantic, "TEXCOORD");
    EXPECT_EQ(t->inputElements[1].semanticIndex, 1);
    // DXGI format 2 is four 32-bit floats; 30, checked below, is four unsigned bytes read as
    // integers.
    EXPECT_EQ(t->inputElements[1].dxgiFormat, 2);
    // The blend weight element carries on the count at 2 instead of starting its own at 0.
    EXPECT_EQ(t->inputElements[2].semanticIndex, 2);
    EXPECT_EQ(t->inputElements[2].dxgiFormat, 30);
    // 8 for the texture coordinate, 16 for the four floats and 4 for the bytes.
    EXPECT_EQ(t->stride, 28);

    // Right after begin: no elements, stride 0.
    const VertexFormat* empty = VertexFormat_Find(Format({}));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->stride, 0);
    EXPECT_EQ(empty->elementCount, 0);

    // A deleted format is gone even when it was the cached one.
    EXPECT_EQ(VertexFormat_Find(id), f);
    EXPECT_EQ(Call("vertex_format_delete", {double(id)}), "");
    EXPECT_EQ(VertexFormat_Find(id), nullptr);
    EXPECT_EQ(Call("vertex_format_delete", {double(id)}), "") << "an unknown id is ignored";
}

TEST_F(VertexBuffersTest, FormatBuilderReports) {
    // The calls in `before` must succeed; then `name` is called with `args` and must report
    // `error`.
    struct Case {
        std::vector<std::pair<const char*, std::vector<double>>> before;
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    // The color spelling reports under the colour name, and texcoord under textcoord, because each
    // pair shares one message. In the custom cases type 1 passes, so usage 15 is what gets
    // refused, while types 0 and 7 are turned down with a usage that is valid.
    const Case cases[] = {
        {{}, "vertex_format_end", {}, "vertex_format_end(): Can't end format, you haven't started one yet."},
        {{}, "vertex_format_add_position", {}, "vertex_format_add_position(): haven't started a new format."},
        {{}, "vertex_format_add_color", {}, "vertex_format_add_colour(): haven't started a new format."},
        {{}, "vertex_format_add_texcoord", {}, "vertex_format_add_textcoord(): haven't started a new format."},
        {{}, "vertex_format_add_custom", {1, 1}, "vertex_format_add_custom(): haven't started a new format."},
        {{}, "vertex_format_begin", {1}, "vertex_format_begin(): Illegal argument count"},
        {{{"vertex_format_begin", {}}}, "vertex_format_begin", {},
         "vertex_format_begin(): Can't start a new format, still creating another one."},
        {{{"vertex_format_begin", {}}}, "vertex_format_add_custom", {7, 1}, "vertex_format_add_custom(): illegal types"},
        {{{"vertex_format_begin", {}}}, "vertex_format_add_custom", {1, 15}, "vertex_format_add_custom(): illegal usage"},
        {{{"vertex_format_begin", {}}}, "vertex_format_add_custom", {0, 1}, "vertex_format_add_custom(): illegal types"},
    };
    for (const Case& c : cases) {
        // Also drops a format that is still being built. Without it, the begin of one case would
        // make the begin of the next fail.
        VertexFormat_FreeAll();
        for (const auto& [name, args] : c.before) EXPECT_EQ(Call(name, args), "") << name;
        EXPECT_EQ(Call(c.name, c.args), c.error) << c.name;
    }
    // 32 elements fill the bits: a 33rd named add is refused, a 33rd custom one has bit 0.
    VertexFormat_FreeAll();
    EXPECT_EQ(Call("vertex_format_begin"), "");
    // Elements may repeat: 32 normals take bits 0 to 31.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Call("vertex_format_add_normal"), "") << i;
    EXPECT_EQ(Call("vertex_format_add_normal"), "vertex_format_add_normal(): Too many elements");
    EXPECT_EQ(Call("vertex_format_add_custom", {1, 12}), "");
    const VertexFormat* f = VertexFormat_Find(static_cast<int>(Number("vertex_format_end")));
    ASSERT_NE(f, nullptr);
    // The 32 normals plus the custom element; the refused normal left nothing behind.
    ASSERT_EQ(f->elementCount, 33);
    EXPECT_EQ(f->elements[32].bit, 0u);
    EXPECT_EQ(f->elements[31].bit, 0x80000000u);
    // An element with bit 0 adds nothing to the mask, so it stays at the 32 bits already set.
    EXPECT_EQ(f->fullMask, 0xFFFFFFFFu);
}

TEST_F(VertexBuffersTest, ValidatingWritesBuildVerticesInAnyOrder) {
    const int fmt = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    const int vb = static_cast<int>(Number("vertex_create_buffer_ext", {10}));
    // The 10 bytes asked for are raised to the minimum of 256.
    EXPECT_EQ(Number("vertex_get_buffer_size", {double(vb)}), 256);
    EXPECT_EQ(Call("vertex_begin", {double(vb), double(fmt)}), "");
    // Colour first: one out-of-order warning, the vertex still right.
    EXPECT_EQ(Call("vertex_colour", {double(vb), 0x102030, 0.5}), "");
    EXPECT_EQ(Call("vertex_position", {double(vb), 3, 4}), "");
    EXPECT_EQ(debug.lines, (std::vector<std::string>{"warning - vertex_colour - vertex buffer is being filled out of "
                                                     "order, should be filled in same order as format declaration\n"}));
    // Starts the second vertex, which the next calls leave half written on purpose. Each refused
    // call must leave it as it is, so that the colour can still complete it.
    EXPECT_EQ(Call("vertex_position", {double(vb), 5, 6}), "");
    EXPECT_EQ(Call("vertex_position", {double(vb), 7, 8}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(Call("vertex_texcoord", {double(vb), 0, 0}), "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    // Position is written but colour is not, so the end is refused and the buffer stays open for
    // writing.
    EXPECT_EQ(Call("vertex_end", {double(vb)}), "Must finish writing vertex before end.");
    // vertex_argb fills the same colour element as vertex_colour, with alpha taken from its top
    // byte. That completes the vertex, and the end then succeeds.
    EXPECT_EQ(Call("vertex_argb", {double(vb), double(0xFF00FF00u)}), "");
    EXPECT_EQ(Call("vertex_end", {double(vb)}), "");
    EXPECT_EQ(Number("vertex_get_number", {double(vb)}), 2);
    const VertexBuffer* b = VertexBuffer_Get(vb);
    ASSERT_NE(b, nullptr);
    // Two vertices of 12 bytes.
    ASSERT_EQ(b->used, 24);
    float xy[2];
    uint32_t colour;
    // The position is at offset 0 although the colour was written first: the format decides the
    // place, not the order of the calls.
    std::memcpy(xy, b->data, 8);
    std::memcpy(&colour, b->data + 8, 4);
    EXPECT_EQ(xy[0], 3.0f);
    EXPECT_EQ(xy[1], 4.0f);
    // Alpha 0.5 is 127.5 of 255, cut down to 127, which is 0x7F in the top byte. The three colour
    // bytes are stored as given.
    EXPECT_EQ(colour, 0x7F102030u);
    // The second vertex starts at byte 12 and its colour lies 8 further on.
    std::memcpy(&colour, b->data + 20, 4);
    EXPECT_EQ(colour, 0xFF00FF00u);

    // Never begun, so that the cases below can write to it too early and submit it unfinished.
    const int other = static_cast<int>(Number("vertex_create_buffer"));
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    // Handles 77 and 99 were never handed out. The wording differs from one built-in to the next,
    // down to the final full stop, and is compared exactly.
    const Case cases[] = {
        {"vertex_position", {double(other), 1, 2}, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
        {"vertex_position", {99, 1, 2}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {"vertex_position", {double(vb), 1}, "VERTEX BUILDER: Illegal argument count"},
        {"vertex_begin", {99, double(fmt)}, "Illegal vertex buffer specified"},
        {"vertex_begin", {double(vb), 12345}, "Illegal vertex format specified"},
        {"vertex_end", {-1}, "Illegal vertex buffer specified."},
        {"vertex_get_number", {77}, "vertex_get_number: specified vertex buffer doesn't exists"},
        {"vertex_get_buffer_size", {77}, "Vertex Buffer index is out of range"},
        {"vertex_delete_buffer", {77}, "vertex_delete_buffer: Invalid vertex buffer specified"},
        {"vertex_create_buffer", {1}, "vertex_create_buffer: Illegal argument count"},
        {"vertex_submit", {double(other), 4, -1}, "vertex_submit: Must finish with vertex_end() before submitting."},
        {"vertex_submit", {double(vb), 7, -1}, "vertex_submit: Primitive type error."},
        {"vertex_freeze", {99}, "vertex_freeze: Illegal vertex buffer specified."},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.error) << c.name;
    // Matters most for vertex_begin with the unknown format: it has to check its arguments before
    // it resets the buffer.
    EXPECT_EQ(Number("vertex_get_number", {double(vb)}), 2) << "nothing refused changed the buffer";

    // A negative size is below the minimum too; deleted handles are reused.
    const int small = static_cast<int>(Number("vertex_create_buffer_ext", {-5}));
    EXPECT_EQ(Number("vertex_get_buffer_size", {double(small)}), 256);
    // Deleting succeeds with no error text and returns -1, and the freed handle is the next one
    // given out.
    EXPECT_EQ(Number("vertex_delete_buffer", {double(other)}), -1);
    EXPECT_EQ(Number("vertex_create_buffer"), other);
}

TEST_F(VertexBuffersTest, GrowthKeepsWritingPastTheFirstCapacity) {
    const int fmt = Format({"vertex_format_add_position_3d", "vertex_format_add_colour"});
    // 256 bytes hold 16 vertices of 16 bytes, so the 100 written below force the storage to grow.
    const int vb = static_cast<int>(Number("vertex_create_buffer_ext", {256}));
    EXPECT_EQ(Call("vertex_begin", {double(vb), double(fmt)}), "");
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Call("vertex_position_3d", {double(vb), double(i), 0, 0}), "");
        ASSERT_EQ(Call("vertex_colour", {double(vb), 0xFFFFFF, 1}), "");
    }
    EXPECT_EQ(Call("vertex_end", {double(vb)}), "");
    const VertexBuffer* b = VertexBuffer_Get(vb);
    EXPECT_EQ(b->used, 1600);
    EXPECT_GE(b->capacity, 1600);
    // The last vertex starts at byte 1584. Its x shows that data written after growing landed in
    // the right place.
    float x;
    std::memcpy(&x, b->data + 99 * 16, 4);
    EXPECT_EQ(x, 99.0f);
}

TEST_F(VertexBuffersTest, SubmitCopiesIntoTheBatchAndFrozenBuffersDrawFromTheirOwn) {
    const int fmt = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    const int vb = Filled(fmt, 6, false);
    control.calls.clear();
    // Primitive 6 is a fan. Six vertices make 4 triangles, which enter the batch as a list of 12
    // vertices.
    EXPECT_EQ(Number("vertex_submit", {double(vb), 6, -1}), -1) << "an unfrozen fan is accepted";
    // Unfrozen vertices wait in the shared batch, so the draw is not recorded until the batch is
    // flushed.
    GR_D3D_FlushVertices();
    EXPECT_EQ(DrawCounts(), (std::vector<int>{12}));
    EXPECT_EQ(control.lastDrawBytes.size(), 12u * 12u);

    EXPECT_EQ(Number("vertex_freeze", {double(vb)}), 0);
    // Freezing lets go of the writable copy. Code that looks at `data` must expect null from here
    // on.
    EXPECT_EQ(VertexBuffer_Get(vb)->data, nullptr);
    EXPECT_EQ(Number("vertex_get_buffer_size", {double(vb)}), 32768) << "the capacity is kept";
    // The same fan was accepted before the freeze; a frozen buffer refuses it.
    EXPECT_EQ(Call("vertex_submit", {double(vb), 6, -1}), "vertex_submit: Primitive type error.");
    // To the writers, and to a second freeze, a frozen buffer counts as an illegal one, though its
    // handle still answers size queries and submits.
    EXPECT_EQ(Call("vertex_position", {double(vb), 1, 1}), "VERTEX BUILDER: Illegal vertex buffer specified.");
    EXPECT_EQ(Call("vertex_freeze", {double(vb)}), "vertex_freeze: Illegal vertex buffer specified.");
    control.calls.clear();
    EXPECT_EQ(Call("vertex_submit", {double(vb), 4, -1}), "");
    // No flush comes before this check: a frozen buffer is drawn at once, with its 6 vertices as
    // they are.
    EXPECT_EQ(DrawCounts(), (std::vector<int>{6}));
    ASSERT_EQ(control.lastDrawBytes.size(), 6u * 12u);
    float x;
    // Byte 60 is the sixth vertex, whose x was set to its index, 5.
    std::memcpy(&x, control.lastDrawBytes.data() + 5 * 12, 4);
    EXPECT_EQ(x, 5.0f);

    // A format without colour cannot be drawn by the built-in shaders.
    const int bare = Format({"vertex_format_add_position"});
    const int plain = static_cast<int>(Number("vertex_create_buffer"));
    EXPECT_EQ(Call("vertex_begin", {double(plain), double(bare)}), "");
    EXPECT_EQ(Call("vertex_position", {double(plain), 1, 1}), "");
    EXPECT_EQ(Call("vertex_end", {double(plain)}), "");
    EXPECT_EQ(Call("vertex_submit", {double(plain), 4, -1}),
              "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position "
              "and colour)");
    // The buffer holds an id, not the format itself, so submit has to look it up each time and
    // finds it gone.
    EXPECT_EQ(Call("vertex_format_delete", {double(bare)}), "");
    EXPECT_EQ(Call("vertex_submit", {double(plain), 4, -1}), "vertex_submit: vertex format invalid");
}

// A frozen buffer keeps its format's id: once the format is deleted neither set draws it
// with that id, and the validating set reports the format as it does for unfrozen buffers.
TEST_F(VertexBuffersTest, FrozenBuffersOfADeletedFormatAreNotDrawn) {
    for (bool validating : {true, false}) {
        SCOPED_TRACE(validating ? "validating" : "fast");
        const int fmt = Format({"vertex_format_add_position", "vertex_format_add_colour"});
        // Built while the validating set is active; the set under test is selected after the
        // buffer is frozen and its format deleted.
        const int vb = Filled(fmt, 3, false);
        EXPECT_EQ(Number("vertex_freeze", {double(vb)}), 0);
        EXPECT_EQ(Call("vertex_format_delete", {double(fmt)}), "");
        Vertex_SelectFunctionSet(validating);
        control.calls.clear();
        // The fast set says nothing here, so the empty draw list below is what shows that it
        // skipped the buffer.
        EXPECT_EQ(Call("vertex_submit", {double(vb), 4, -1}), validating ? "vertex_submit: vertex format invalid" : "");
        GR_D3D_FlushVertices();
        EXPECT_TRUE(DrawCounts().empty());
        // The choice of set is global, so it is put back before the test goes on or ends.
        Vertex_SelectFunctionSet(true);
    }
}

TEST_F(VertexBuffersTest, LargeBuffersAreDrawnInPiecesAndStripsRefused) {
    // 24 bytes a vertex: position, colour, texcoord plus a float1.
    EXPECT_EQ(Call("vertex_format_begin"), "");
    for (const char* add : {"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"})
        EXPECT_EQ(Call(add), "");
    EXPECT_EQ(Call("vertex_format_add_custom", {kVFFloat1, kVUFog}), "");
    const int fmt = static_cast<int>(Number("vertex_format_end"));
    ASSERT_EQ(VertexFormat_Find(fmt)->stride, 24);
    const int vb = static_cast<int>(Number("vertex_create_buffer"));
    VertexBuffer* b = VertexBuffer_Get(vb);
    // Filled directly: 20,000 zero vertices ended with the format.
    ASSERT_EQ(Call("vertex_begin", {double(vb), double(fmt)}), "");
    // An empty begin and end records the format and marks the buffer as finished, which submit
    // insists on.
    ASSERT_EQ(Call("vertex_end", {double(vb)}), "");
    // Resized through the engine's own memory manager, since the buffer remains the owner and its
    // storage is freed with it.
    b->data = static_cast<uint8_t*>(MemoryManager::ReAlloc(b->data, 20000 * 24, __FILE__, __LINE__));
    std::memset(b->data, 0, 20000 * 24);
    // Capacity, reserved and used bytes and the vertex count must agree with the block, here
    // 480,000 bytes, because submit reads them to know how much to copy.
    b->capacity = b->reserved = b->used = 20000 * 24;
    b->vertexCount = 20000;
    control.calls.clear();
    EXPECT_EQ(Call("vertex_submit", {double(vb), 4, -1}), "");
    GR_D3D_FlushVertices();
    // 16383 is 3 times 5461, so the cut falls between two triangles. The second piece takes the
    // 3617 vertices that are left.
    EXPECT_EQ(DrawCounts(), (std::vector<int>{16383, 3617}));
    control.calls.clear();
    error.lines.clear();
    // Primitive 5 is a strip, where each triangle shares vertices with the one before, so it is
    // not cut into pieces. The refusal goes to the error console, and the script sees no error.
    EXPECT_EQ(Call("vertex_submit", {double(vb), 5, -1}), "");
    GR_D3D_FlushVertices();
    EXPECT_TRUE(DrawCounts().empty());
    EXPECT_EQ(error.lines, (std::vector<std::string>{"vertex_submit()::size exceeds maximum allowable size\n"}));
}

TEST_F(VertexBuffersTest, StrideZeroFormatsDrawNothing) {
    const int empty = Format({});
    const int vb = static_cast<int>(Number("vertex_create_buffer"));
    // A format without elements is accepted by begin and end; it is the writers that find no
    // element to fill.
    EXPECT_EQ(Call("vertex_begin", {double(vb), double(empty)}), "");
    EXPECT_EQ(Call("vertex_float1", {double(vb), 1}), "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    EXPECT_EQ(Call("vertex_end", {double(vb)}), "");
    // The fast set is used for the submit, which must come through a zero stride without a report.
    Vertex_SelectFunctionSet(false);
    EXPECT_EQ(Call("vertex_submit", {double(vb), 4, -1}), "");
    Vertex_SelectFunctionSet(true);
    // The batcher refuses a layout of 0 bytes rather than divide by it.
    EXPECT_EQ(GR_D3D_AllocVertices(4, nullptr, empty, 3), nullptr);
    control.calls.clear();
    GR_D3D_FlushVertices();
    EXPECT_TRUE(DrawCounts().empty());
}

TEST_F(VertexBuffersTest, FastSetWritesInDeclarationOrderAndIgnoresWhatItCannotWrite) {
    const int fmt = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    // 256 bytes hold 21 vertices of 12 bytes, so the 40 written below also test that the fast
    // writers grow the buffer.
    const int vb = static_cast<int>(Number("vertex_create_buffer_ext", {256}));
    Vertex_SelectFunctionSet(false);
    EXPECT_FALSE(Vertex_ValidatingSetSelected());
    // Not begun, a bad handle, missing arguments: nothing written, no report.
    EXPECT_EQ(Call("vertex_position", {double(vb), 1, 2}), "");
    EXPECT_EQ(Call("vertex_position", {999, 1, 2}), "");
    EXPECT_EQ(VertexBuffer_Get(vb)->used, 0);
    EXPECT_EQ(Call("vertex_begin", {double(vb), double(fmt)}), "");
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(Call("vertex_position", {double(vb), double(i), 2}), "");
        EXPECT_EQ(Call("vertex_argb", {double(vb), 0xFF0000FF}), "");
    }
    EXPECT_EQ(Call("vertex_end", {double(vb)}), "");
    EXPECT_EQ(Number("vertex_get_number", {double(vb)}), 40);
    EXPECT_EQ(VertexBuffer_Get(vb)->used, 480);
    EXPECT_GE(VertexBuffer_Get(vb)->capacity, 480);
    // Where the validating set would raise an error, the fast set shows failure by its return
    // value: -1 for an unknown handle, and -1 again for freezing twice.
    EXPECT_EQ(Number("vertex_submit", {999, 4, -1}), -1);
    EXPECT_EQ(Number("vertex_freeze", {double(vb)}), 0);
    EXPECT_EQ(Number("vertex_freeze", {double(vb)}), -1);

    // Elements smaller than the format's count vertices the data does not hold: only those it
    // holds are drawn (or read).
    EXPECT_EQ(Call("vertex_format_begin"), "");
    EXPECT_EQ(Call("vertex_format_add_custom", {kVFFloat4, kVUPosition}), "");
    EXPECT_EQ(Call("vertex_format_add_colour"), "");
    const int wide = static_cast<int>(Number("vertex_format_end"));
    const int short_ = static_cast<int>(Number("vertex_create_buffer_ext", {256}));
    EXPECT_EQ(Call("vertex_begin", {double(short_), double(wide)}), "");
    // Each call writes 4 bytes and counts as one element, although the format asks for 16 and 4
    // bytes in turn. With two elements per vertex, 100 calls count as 50 vertices but store just
    // 400 bytes.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Call("vertex_float1", {double(short_), 1}), "");
    EXPECT_EQ(Call("vertex_end", {double(short_)}), "");
    EXPECT_EQ(VertexBuffer_Get(short_)->vertexCount, 50);
    EXPECT_EQ(VertexBuffer_Get(short_)->used, 400);
    control.calls.clear();
    EXPECT_EQ(Call("vertex_submit", {double(short_), 4, -1}), "");
    GR_D3D_FlushVertices();
    // 400 bytes at a stride of 20 hold 20 whole vertices. Trusting the count of 50 would read 600
    // bytes past the data.
    EXPECT_EQ(DrawCounts(), (std::vector<int>{20}));
    Vertex_SelectFunctionSet(true);
    // Reports are back, which confirms that the switch works in both directions.
    EXPECT_EQ(Call("vertex_position", {999, 1, 2}), "VERTEX BUILDER: Illegal vertex buffer specified.");
}

TEST_F(VertexBuffersTest, BuffersBecomeVertexBuffersWithinTheirRange) {
    const int fmt = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    const int source = Buffer_Create(64, eBuffer_Fixed, 1);
    ASSERT_GE(source, 0);
    IBuffer* buf = Buffer_Get(source);
    // Each byte holds its own index, so a copied byte tells where it came from.
    for (int i = 0; i < 64; ++i) buf->Data()[i] = static_cast<uint8_t>(i);
    // Used size 40 is set apart from the allocated 64, because the two built-ins below go by
    // different limits.
    buf->SetUsedSize(40);
    const int whole = static_cast<int>(Number("vertex_create_buffer_from_buffer", {double(source), double(fmt)}));
    ASSERT_GE(whole, 0);
    EXPECT_EQ(Number("vertex_get_number", {double(whole)}), 3) << "40 / 12";
    // 40 bytes were copied, but the minimum capacity applies here as well.
    EXPECT_EQ(Number("vertex_get_buffer_size", {double(whole)}), 256);
    // Byte 39 lies past the third vertex, which ends at 36: all used bytes are copied, not just
    // whole vertices.
    EXPECT_EQ(VertexBuffer_Get(whole)->data[39], 39);
    // The third argument is an offset in bytes, the fourth a count of vertices. 4 times 12 is 48
    // bytes, from 12 to 59, which passes the used 40 but fits in the allocated 64.
    const int part = static_cast<int>(Number("vertex_create_buffer_from_buffer_ext", {double(source), double(fmt), 12, 4}));
    ASSERT_GE(part, 0);
    EXPECT_EQ(Number("vertex_get_number", {double(part)}), 4);
    EXPECT_EQ(VertexBuffer_Get(part)->data[0], 12);
    EXPECT_EQ(VertexBuffer_Get(part)->data[47], 59);

    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    const double s = source, f = fmt;
    // The first case ends at 20 + 48 = 68, past 64. 3e9 vertices need 36e9 bytes, too many for 32
    // bits, and 4e18 need more than a signed 64-bit number holds, so the check must not rely on a
    // product that has wrapped.
    const Case cases[] = {
        {"vertex_create_buffer_from_buffer_ext", {s, f, 20, 4}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {"vertex_create_buffer_from_buffer_ext", {s, f, -1, 1}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {"vertex_create_buffer_from_buffer_ext", {s, f, 0, -2}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {"vertex_create_buffer_from_buffer_ext", {s, f, 0, 3e9}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {"vertex_create_buffer_from_buffer_ext", {s, f, 0, 4e18}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {"vertex_create_buffer_from_buffer_ext", {s, f, 9e18, 1}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {"vertex_create_buffer_from_buffer_ext", {s, 5, 0, 1}, "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist"},
        {"vertex_create_buffer_from_buffer", {999, f}, "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
        {"vertex_create_buffer_from_buffer", {s}, "vertex_create_buffer_from_buffer: Illegal argument count"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.name, c.args), c.error) << c.name;
        // A refused call also sets its return value to -1, so it cannot be read as a valid handle.
        EXPECT_EQ(result.val, -1) << c.name;
    }
    Buffer_Free(source);
}

}  // namespace

// The two families register their names in the table's order with their argument counts:
// eleven format built-ins, then the twenty-three buffer built-ins (left column, then right).
TEST(VertexRegistration, ElevenFormatRowsThenTwentyThreeBufferRowsInOrder) {
    // This test runs without the fixture, so it has to empty the function table itself, before and
    // after.
    Code_Function_Free();
    VertexFormat_RegisterFunctions();
    // Asserted after each family, since the positions compared below depend on both counts being
    // right.
    ASSERT_EQ(Code_Function_Count(), 11);
    Vertex_RegisterFunctions();
    ASSERT_EQ(Code_Function_Count(), 34);
    struct Row {
        const char* name;
        int argc;
    };
    // A row's place is its expected index in the function table, so a new built-in has to be added
    // here at the spot where it is registered.
    const Row expect[] = {
        {"vertex_format_begin", 0}, {"vertex_format_delete", 1}, {"vertex_format_end", 0},
        {"vertex_format_add_position", 0}, {"vertex_format_add_position_3d", 0}, {"vertex_format_add_colour", 0},
        {"vertex_format_add_color", 0}, {"vertex_format_add_normal", 0}, {"vertex_format_add_textcoord", 0},
        {"vertex_format_add_texcoord", 0}, {"vertex_format_add_custom", 2},
        {"vertex_create_buffer", 0}, {"vertex_create_buffer_ext", 1}, {"vertex_delete_buffer", 1},
        {"vertex_begin", 2}, {"vertex_end", 1}, {"vertex_position", 3}, {"vertex_position_3d", 4},
        {"vertex_colour", 3}, {"vertex_color", 3}, {"vertex_argb", 2}, {"vertex_texcoord", 3},
        {"vertex_normal", 4}, {"vertex_float1", 2}, {"vertex_float2", 3}, {"vertex_float3", 4},
        {"vertex_float4", 5}, {"vertex_ubyte4", 5}, {"vertex_submit", 3}, {"vertex_freeze", 1},
        {"vertex_get_number", 1}, {"vertex_get_buffer_size", 1}, {"vertex_create_buffer_from_buffer", 2},
        {"vertex_create_buffer_from_buffer_ext", 4}};
    static_assert(sizeof expect / sizeof expect[0] == 34);
    for (int i = 0; i < 34; ++i) {
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        // No row expects -100, so an argument count that was never filled in shows up as a
        // mismatch.
        int argc = -100;
        Code_Function_GetInfo(i, &entry, &callback, &argc);
        // Stops the test before the next line would read through a null entry.
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->name, expect[i].name) << i;
        EXPECT_EQ(argc, expect[i].argc) << expect[i].name;
        EXPECT_NE(callback, nullptr) << expect[i].name;
    }
    Code_Function_Free();
}
