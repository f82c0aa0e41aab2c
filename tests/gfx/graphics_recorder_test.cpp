// The graphics recorder on the recording null device: how strips and fans become lists, how
// the lists grow, retargeting, and what a draw sends (buffers made once, made again after a
// release or a device re-creation, world matrix and repeat restored).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/graphics_recorder.h"
#include "graphics_core_fixture.h"

namespace {

// A vertex whose first word is its input index and whose texture word (byte 24) is `tex`.
RecordedVertex Tagged(int32_t index, int32_t tex = 0) {
    // The braces zero the whole vertex, so a word other than the two set here reads back as 0.
    RecordedVertex v{};
    // `bytes` is raw storage, so the words go in with memcpy, which needs no alignment; Word reads
    // them back the same way.
    std::memcpy(v.bytes, &index, 4);
    std::memcpy(v.bytes + 24, &tex, 4);
    return v;
}
// Numbers the vertices 0 to n - 1, so that after recording the first word of a slot tells which
// input landed there. With n of 0 the vector is empty, and a count of 0 goes with its data().
std::vector<RecordedVertex> Inputs(int n, int32_t tex = 0) {
    std::vector<RecordedVertex> out;
    for (int i = 0; i < n; ++i) out.push_back(Tagged(i, tex));
    return out;
}
int32_t Word(const RecordedVertex& v, int offset) {
    int32_t w;
    std::memcpy(&w, v.bytes + offset, 4);
    return w;
}
// Walks `count` and not the capacity: slots past the count are spare room and hold no recorded
// vertex.
std::vector<int> Indices(const GraphicsRecorder::List& list) {
    std::vector<int> out;
    for (int i = 0; i < list.count; ++i) out.push_back(Word(list.vertices[i], 0));
    return out;
}

// Each case compares all three lists, so a primitive that lands in the wrong list fails as surely
// as one with wrong vertices.
TEST(GraphicsRecorderTest, StripsAndFansBecomeListsKeepingTheirWinding) {
    struct Case {
        const char* what;
        int kind, count;
        std::vector<int> triangles, lines, points;
    };
    // A triangle strip of n vertices becomes 3 * (n - 2) entries, so 5 give 9; a line strip
    // becomes 2 * (n - 1), so 4 give 6. Every second strip triangle is listed backwards (3, 2, 1),
    // because taking 1, 2, 3 in order would flip its winding. A fan repeats vertex 0 in each
    // triangle.
    const Case cases[] = {
        {"triangle strip of 5", kPrimTriangleStrip, 5, {0, 1, 2, 3, 2, 1, 2, 3, 4}, {}, {}},
        {"fan of 5", kPrimFan, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}, {}, {}},
        {"line strip of 1", kPrimLineStrip, 1, {}, {}, {}},
        {"line strip of 4", kPrimLineStrip, 4, {}, {0, 1, 1, 2, 2, 3}, {}},
        {"triangle list", kPrimTriangles, 3, {0, 1, 2}, {}, {}},
        {"line list", kPrimLines, 2, {}, {0, 1}, {}},
        {"point list", kPrimPoints, 2, {}, {}, {0, 1}},
        {"unknown kind records points", 9, 2, {}, {}, {0, 1}},
        // Fewer vertices than one primitive: a negative extra would shrink the list.
        {"triangle strip of 2", kPrimTriangleStrip, 2, {}, {}, {}},
        {"fan of 1", kPrimFan, 1, {}, {}, {}},
        {"line strip of 0", kPrimLineStrip, 0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicsRecorder r;
        const std::vector<RecordedVertex> in = Inputs(c.count);
        r.AddPrimitive(c.kind, c.count, in.data());
        EXPECT_EQ(Indices(r.triangles), c.triangles);
        EXPECT_EQ(Indices(r.lines), c.lines);
        EXPECT_EQ(Indices(r.points), c.points);
    }
}

// Here the lists already hold entries when the short primitives arrive. A triangle strip of 1
// works out at 3 * (1 - 2) = -3 entries, which would cut the triangle count from 6 to 3 if it were
// applied.
TEST(GraphicsRecorderTest, ShortStripsAddNothingToWhatIsRecorded) {
    GraphicsRecorder r;
    const std::vector<RecordedVertex> in = Inputs(4);
    r.AddPrimitive(kPrimLineStrip, 4, in.data());
    r.AddPrimitive(kPrimTriangleStrip, 4, in.data());
    r.AddPrimitive(kPrimLineStrip, 1, in.data());
    r.AddPrimitive(kPrimTriangleStrip, 1, in.data());
    r.AddPrimitive(kPrimFan, 2, in.data());
    EXPECT_EQ(r.lines.count, 6);
    EXPECT_EQ(r.triangles.count, 6);
    EXPECT_EQ(Indices(r.lines), (std::vector<int>{0, 1, 1, 2, 2, 3}));
}

TEST(GraphicsRecorderTest, GrowingStartsAtTheExtraDoublesAndTrimsToTheCount) {
    // Starts with no block and no capacity. Doubling 0 would stay at 0, so the first growth takes
    // the extra itself, 10, as the capacity.
    RecordedVertex* array = nullptr;
    int32_t capacity = 0, count = 0;
    array = GraphicsRecorder_GrowArray(array, &capacity, &count, 10);
    EXPECT_EQ(capacity, 10);
    EXPECT_EQ(count, 10);
    for (int i = 0; i < 10; ++i) array[i] = Tagged(i);
    // 11 are needed and 10 fit, so the capacity doubles once to 20. The result is assigned back
    // because growing may move the block.
    array = GraphicsRecorder_GrowArray(array, &capacity, &count, 1);
    EXPECT_EQ(capacity, 20);
    EXPECT_EQ(count, 11);
    RecordedVertex* same = GraphicsRecorder_GrowArray(array, &capacity, &count, 0);
    EXPECT_EQ(same, array);
    EXPECT_EQ(count, 11);
    array = GraphicsRecorder_GrowArray(array, &capacity, &count, 30);  // 41 needed: 20 doubles to 80
    EXPECT_EQ(capacity, 80);
    EXPECT_EQ(count, 41);
    // A negative extra does not remove a vertex: it trims the capacity down to the 41 in use and
    // leaves the count alone.
    array = GraphicsRecorder_GrowArray(array, &capacity, &count, -1);
    EXPECT_EQ(capacity, 41);
    EXPECT_EQ(count, 41);
    // The vertices written after the first growth must survive each later move of the block.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Word(array[i], 0), i);
    // No recorder owns this block, so the test frees it.
    tw_free(array);
}

TEST(GraphicsRecorderTest, RetargetingReplacesTheRecordersTextureUnlessPinned) {
    struct Case {
        const char* what;
        int32_t texture, newTexture;
        int32_t wantTexture, wantMatching, wantOther;
    };
    // 8 has its lowest bit clear, so it is replaced, and 13 is stored as 12 with that bit dropped.
    // 9 has the bit set, so the recorder and its vertices keep 9.
    const Case cases[] = {
        {"bit 1 clear: matching words and the texture change", 8, 13, 12, 12, 5},
        {"bit 1 set: nothing changes", 9, 12, 9, 9, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicsRecorder r;
        r.texture = c.texture;
        // The middle vertex carries 5, which matches neither row's texture, so it must come
        // through unchanged beside two that match.
        std::vector<RecordedVertex> in = {Tagged(0, c.texture), Tagged(1, 5), Tagged(2, c.texture)};
        r.AddPrimitive(kPrimTriangles, 3, in.data());
        r.AddPrimitive(kPrimLines, 2, in.data());
        r.AddPrimitive(kPrimPoints, 1, in.data() + 1);
        r.RetargetTexture(c.newTexture);
        EXPECT_EQ(r.texture, c.wantTexture);
        EXPECT_EQ(Word(r.triangles.vertices[0], 24), c.wantMatching);
        EXPECT_EQ(Word(r.triangles.vertices[1], 24), c.wantOther);
        EXPECT_EQ(Word(r.triangles.vertices[2], 24), c.wantMatching);
        EXPECT_EQ(Word(r.lines.vertices[0], 24), c.wantMatching);
        EXPECT_EQ(Word(r.points.vertices[0], 24), c.wantOther);
        // The rest of each vertex is untouched.
        EXPECT_EQ(Word(r.triangles.vertices[2], 0), 2);
    }
}

class GraphicsRecorderDrawTest : public NullCoreTest {
protected:
    // rfind with position 0 matches only at the start of an entry, so this is a "starts with"
    // test, and its true or false adds 1 or 0.
    int Count(const char* prefix) {
        int n = 0;
        for (const std::string& c : control.calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }
    // Cuts a logged draw down to its one-digit kind, two-digit stride and count, such as "4 stride
    // 36 count 6". It relies on the log's fixed form: a kind or stride of another width would be
    // cut wrongly.
    std::vector<std::string> DrawKinds() {
        std::vector<std::string> out;
        for (const std::string& c : control.calls)
            if (c.rfind("Draw ", 0) == 0)
                out.push_back(c.substr(5, 1) + " stride " + c.substr(c.find("stride ") + 7, 2) + " count " +
                              c.substr(c.find(" count ") + 7));
        return out;
    }
};

TEST_F(GraphicsRecorderDrawTest, DrawsTrianglesLinesThenPointsFromBuffersMadeOnce) {
    GraphicsRecorder r;
    const std::vector<RecordedVertex> in = Inputs(4);
    // Points are recorded first but must be drawn last. The fan of 4 gives 6 vertices and the line
    // strip of 3 gives 4.
    r.AddPrimitive(kPrimPoints, 2, in.data());
    r.AddPrimitive(kPrimFan, 4, in.data());
    r.AddPrimitive(kPrimLineStrip, 3, in.data());
    float world[16], before[16];
    GR_D3D_GetMatrix(kMatrixWorld, before);
    // Repeat is set to false beforehand, so a draw that left it switched on would show.
    GR_SetTextureRepeat(false);
    control.calls.clear();
    GR_D3D_DrawRecording(&r, 0, 0, 0);
    EXPECT_EQ(DrawKinds(), (std::vector<std::string>{"4 stride 36 count 6", "2 stride 36 count 4", "1 stride 36 count 2"}));
    EXPECT_EQ(Count("CreateVertexBuffer"), 3);
    EXPECT_EQ(control.lastDrawBytes.size(), 2u * 36u);
    EXPECT_FALSE(GR_GetTextureRepeat());
    GR_D3D_GetMatrix(kMatrixWorld, world);
    EXPECT_EQ(std::memcmp(world, before, sizeof world), 0);

    control.calls.clear();
    // The last three arguments differ from the first draw, yet no buffer is made: the vertices
    // have not changed, so the kept buffers serve.
    GR_D3D_DrawRecording(&r, 4, 5, 6);
    EXPECT_EQ(DrawKinds().size(), 3u);
    EXPECT_EQ(Count("CreateVertexBuffer"), 0);

    // A retarget releases the buffers: the next draw makes them again from the changed words.
    control.calls.clear();
    r.RetargetTexture(2);
    EXPECT_EQ(Count("DestroyVertexBuffer"), 3);
    GR_D3D_DrawRecording(&r, 0, 0, 0);
    EXPECT_EQ(Count("CreateVertexBuffer"), 3);

    // A re-created device forgets the old buffers; the next draw makes them from the kept vertices.
    ASSERT_EQ(GR_D3D_RecreateDevice(), 1);
    // Cleared after the re-creation, so that only calls made by the draw are counted.
    control.calls.clear();
    GR_D3D_DrawRecording(&r, 0, 0, 0);
    EXPECT_EQ(Count("CreateVertexBuffer"), 3);
    EXPECT_EQ(DrawKinds().size(), 3u);

    control.calls.clear();
    r.Free();
    EXPECT_EQ(Count("DestroyVertexBuffer"), 3);
    EXPECT_EQ(r.triangles.count + r.lines.count + r.points.count, 0);
    GR_D3D_DrawRecording(&r, 0, 0, 0);
    EXPECT_TRUE(DrawKinds().empty());
}

TEST_F(GraphicsRecorderDrawTest, ABufferTheDeviceRefusesSkipsOnlyThatList) {
    GraphicsRecorder r;
    const std::vector<RecordedVertex> in = Inputs(3);
    r.AddPrimitive(kPrimTriangles, 3, in.data());
    r.AddPrimitive(kPrimLines, 2, in.data());
    // Only one creation fails. Triangles are drawn first, so theirs is the one refused, and the
    // lines still go out.
    control.failNextCreate = 0x8007000Eu;  // out of memory
    control.calls.clear();
    GR_D3D_DrawRecording(&r, 0, 0, 0);
    EXPECT_EQ(DrawKinds(), (std::vector<std::string>{"2 stride 36 count 2"}));
    // The buffer stays null, which lets the next draw try again; that draw then sends both lists.
    EXPECT_EQ(r.triangles.buffer, nullptr);
    control.calls.clear();
    GR_D3D_DrawRecording(&r, 0, 0, 0);
    EXPECT_EQ(DrawKinds().size(), 2u);
}

}  // namespace
