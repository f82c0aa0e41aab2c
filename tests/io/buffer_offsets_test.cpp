// Buffer offsets read in full: a seek lands, at any int64 offset, where
// the whole stream would put it (wrap buffers with their alignment phase, plain buffers held
// at their ends), and grow buffers cross 2^30 with alignment padding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "io/buffer.h"

namespace {

RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

class BufferOffsetsTest : public ::testing::Test {
protected:
    void TearDown() override { Buffer_FreeAll(); }
};

// The reference: the stream offset start + offset, rounded up to the alignment, taken modulo
// the size, in 128 bits so that no row overflows it.
int64_t Landing(int64_t size, int64_t alignment, __int128 stream)
{
    __int128 q = stream / alignment;
    if (stream % alignment != 0 && stream > 0) ++q;
    const __int128 aligned = q * alignment;
    __int128 r = aligned % size;
    if (r < 0) r += size;
    return static_cast<int64_t>(r);
}

TEST_F(BufferOffsetsTest, WrapSeeksLandWhereTheWholeStreamWouldAtAnyOffset)
{
    const struct Shape {
        int size, alignment;
    } shapes[] = {{10, 1}, {10, 4}, {7, 8}, {6, 4}, {1000, 256}, {12, 8}};
    const int64_t offsets[] = {0,
                               3,
                               -3,
                               25,
                               -25,
                               31,
                               -72,
                               int64_t{1} << 31,
                               (int64_t{1} << 32) + 1,
                               -(int64_t{1} << 32) + 1,
                               (int64_t{1} << 40) + 3,
                               -(int64_t{1} << 40) - 3,
                               INT64_MAX,
                               INT64_MAX - 3,
                               INT64_MIN,
                               INT64_MIN + 1,
                               -INT64_MAX};
    for (const Shape& s : shapes)
        for (const int start : {0, 3, s.size - 1})
            for (const int64_t offset : offsets) {
                SCOPED_TRACE("size " + std::to_string(s.size) + " alignment " + std::to_string(s.alignment) + " start " +
                             std::to_string(start) + " offset " + std::to_string(offset));
                Buffer_Standard b(s.size, eBuffer_Wrap, s.alignment);
                ASSERT_TRUE(b.Valid());
                for (int i = 0; i < s.size; ++i) b.Data()[i] = static_cast<uint8_t>(i + 1);
                // Relative from a start inside the first turn.
                b.Seek(0, start);
                b.Seek(1, offset);
                RValue out;
                RValue_SetUndefined(&out);
                ASSERT_EQ(b.Read(eBuffer_U8, &out), 0);
                const int64_t at = Landing(s.size, b.Alignment(), static_cast<__int128>(start) + offset);
                EXPECT_EQ(RValue_ToReal(&out), static_cast<double>((at + 1) & 0xFF)) << "relative";
                // A read that ends on the last byte leaves the position at the size.
                EXPECT_EQ(b.Position() % s.size, (at + 1) % s.size) << "relative";
                // From the start: a negative offset is the start itself.
                if (offset >= 0) {
                    b.Seek(0, offset);
                    ASSERT_EQ(b.Read(eBuffer_U8, &out), 0);
                    const int64_t from0 = Landing(s.size, b.Alignment(), offset);
                    EXPECT_EQ(RValue_ToReal(&out), static_cast<double>((from0 + 1) & 0xFF)) << "from the start";
                }
            }
}

TEST_F(BufferOffsetsTest, PlainSeeksHoldAtTheirEndsAtAnyOffset)
{
    const struct Case {
        int base;
        int start;
        int64_t offset;
        int position;
    } cases[] = {
        {1, 5, INT64_MAX, INT32_MAX},  {1, 5, INT64_MIN, 0},     {1, 5, -INT64_MAX, 0},
        {1, 5, INT64_MAX - 5, INT32_MAX}, {1, 5, int64_t{INT32_MAX} - 5, INT32_MAX},
        {1, 5, int64_t{INT32_MAX} - 6, INT32_MAX - 1}, {1, 5, -6, 0}, {1, 5, 3, 8},
        {0, 5, INT64_MAX, INT32_MAX},  {0, 5, INT64_MIN, 0},     {0, 5, (int64_t{1} << 32) + 1, INT32_MAX},
        {2, 5, INT64_MAX, 0},          {2, 5, INT64_MIN, 16},    {2, 5, 3, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("base " + std::to_string(c.base) + " offset " + std::to_string(c.offset));
        Buffer_Standard b(16, eBuffer_Fixed, 1);
        b.Seek(0, c.start);
        EXPECT_EQ(b.Seek(c.base, c.offset), c.position);
        // One step further from the largest position stays there.
        if (c.position == INT32_MAX) {
            EXPECT_EQ(b.Seek(1, 1), INT32_MAX);
        }
        RValue out;
        RValue_SetUndefined(&out);
        if (c.position >= 16) {
            EXPECT_EQ(b.Read(eBuffer_U8, &out), -1);
            EXPECT_EQ(RValue_ToReal(&out), -3);
        }
    }
}

TEST_F(BufferOffsetsTest, DoubledSizesHoldAtTheMost)
{
    constexpr int64_t kMost = kBufferMostBytes;
    const struct Case {
        int64_t size, end, grown;
    } cases[] = {
        {0, 1, 4},       {0, 5, 8},           {16, 17, 32},  {3, 100, 192}, {1000, 1001, 2000},
        {16, int64_t{1} << 30, int64_t{1} << 30}, {16, (int64_t{1} << 30) + 1, kMost},
        {kMost - 1, kMost, kMost}, {16, kMost + 1, -1}, {16, INT64_MAX / 2, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Buffer_DoubledSize(c.size, c.end), c.grown) << c.size << " to " << c.end;
}

// Grow buffers whose alignment pads the write across the old 2^30 bound, and across the most
// one buffer holds. The blocks stay untouched pages.
TEST_F(BufferOffsetsTest, AlignedGrowWritesCrossTheOldBound)
{
    constexpr int64_t kMost = kBufferMostBytes;
    const struct Case {
        int alignment;
        int64_t seekTo;
        bool stored;
        int64_t size, used;
    } cases[] = {
        {8, (int64_t{1} << 30) - 3, true, kMost, (int64_t{1} << 30) + 8},
        {256, (int64_t{1} << 30) - 3, true, kMost, (int64_t{1} << 30) + 8},
        {256, kMost - 8, false, 16, 0},  // padded to 2^31 - 1024: one byte past the most
        {256, (int64_t{1} << 31) - 2048 - 4, true, kMost, (int64_t{1} << 31) - 2048 + 8},
        {8, kMost - 8, false, 16, 0},  // kMost is odd: padded to kMost + 7
        {8, kMost - 15, true, kMost, kMost - 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("alignment " + std::to_string(c.alignment) + " at " + std::to_string(c.seekTo));
        Buffer_Standard b(16, eBuffer_Grow, c.alignment);
        ASSERT_TRUE(b.Valid());
        b.Seek(0, c.seekTo);
        RValue v = Real(7);
        EXPECT_EQ(b.Write(eBuffer_U64, &v) == 0, c.stored);
        EXPECT_EQ(b.Size(), c.size);
        EXPECT_EQ(b.UsedSize(), c.used);
    }
}

}  // namespace

namespace {

// Runs `table` on a thread of its own and waits at most `seconds` for it: a hang is reported
// and ends the program, since the thread still holds the table's buffers.
void WithinGuard(int seconds, const std::function<void()>& table)
{
    std::packaged_task<void()> task(table);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "the table did not end within " << seconds << " s";
        std::_Exit(1);
    }
    worker.join();
    done.get();
}

// A from-the-start seek inside the int range but far past a wrap buffer's size: the next
// item lands where the same offset taken modulo size x alignment lands, and every answer after
// it (the item read or written, the place told, the bytes) is that offset's.
TEST_F(BufferOffsetsTest, FarWrapPositionsInsideTheIntRangeAnswerAsTheirSmallEquivalents)
{
    const struct Shape {
        int size, alignment;
    } shapes[] = {{1, 1}, {3, 2}, {10, 1}, {10, 4}, {7, 8}};
    const struct Seek {
        int base;
        int64_t offset;
    } seeks[] = {{0, INT32_MAX},       {0, INT32_MAX - 1}, {0, INT32_MAX - 9}, {0, int64_t{1} << 30},
                 {0, (int64_t{1} << 30) + 5}, {0, -1},      {0, INT32_MIN},     {1, INT32_MAX},
                 {1, INT32_MAX - 4},   {1, -int64_t{INT32_MAX}}, {1, INT32_MIN}, {2, INT32_MAX}, {2, -1}};
    enum Op { kReadU8, kReadU32, kWriteU16, kReadString };
    const Op ops[] = {kReadU8, kReadU32, kWriteU16, kReadString};
    WithinGuard(120, [&] {
        for (const Shape& s : shapes)
            for (const Seek& k : seeks)
                for (const Op op : ops) {
                    SCOPED_TRACE("size " + std::to_string(s.size) + " alignment " + std::to_string(s.alignment) +
                                 " base " + std::to_string(k.base) + " offset " + std::to_string(k.offset) + " op " +
                                 std::to_string(op));
                    const int64_t turn = int64_t{s.size} * s.alignment;
                    // The same offset inside the first few turns: from the start, its remainder
                    // (a negative one is the start itself); relative, the remainder from 3.
                    int64_t small = k.offset;
                    if (k.base == 0) small = k.offset < 0 ? -1 : k.offset % turn;
                    if (k.base == 1) small = ((k.offset % turn) + turn) % turn;
                    std::string answers[2];
                    for (int side = 0; side < 2; ++side) {
                        Buffer_Standard b(s.size, eBuffer_Wrap, s.alignment);
                        ASSERT_TRUE(b.Valid());
                        for (int i = 0; i < s.size; ++i) b.Data()[i] = static_cast<uint8_t>(i + 1);
                        b.Seek(0, 3);
                        b.Seek(k.base, side == 0 ? k.offset : small);
                        RValue out;
                        RValue_SetUndefined(&out);
                        int status = 0;
                        if (op == kWriteU16) {
                            RValue v = Real(0xA1B2);
                            status = b.Write(eBuffer_U16, &v);
                        } else {
                            status = b.Read(op == kReadU8 ? eBuffer_U8 : op == kReadU32 ? eBuffer_U32 : eBuffer_String, &out);
                        }
                        std::string& a = answers[side];
                        a = "status " + std::to_string(status) + " value ";
                        a += RValue_Kind(&out) == VALUE_STRING ? std::string(RValue_StringText(&out))
                             : RValue_Kind(&out) == VALUE_UNDEFINED ? std::string("none")
                                                                    : std::to_string(RValue_ToReal(&out));
                        a += " tell " + std::to_string(b.Position()) + " phase " + std::to_string(b.WrapPhase()) + " bytes";
                        for (int i = 0; i < s.size; ++i) a += " " + std::to_string(b.Data()[i]);
                        // The item after it goes on from there.
                        RValue next;
                        RValue_SetUndefined(&next);
                        const int nextStatus = b.Read(eBuffer_U8, &next);
                        a += " next " + std::to_string(nextStatus) + " " + std::to_string(RValue_ToReal(&next)) + " tell " +
                             std::to_string(b.Position());
                        RValue_Free(&out);
                        RValue_Free(&next);
                    }
                    EXPECT_EQ(answers[0], answers[1]);
                    // And the first item read lands where the whole stream would put it.
                    if (op == kReadU8 && k.base == 0 && k.offset >= 0) {
                        const int64_t at = Landing(s.size, s.alignment, k.offset);
                        EXPECT_NE(answers[0].find("value " + std::to_string(static_cast<double>(at + 1))), std::string::npos)
                            << answers[0];
                    }
                }
    });
}

}  // namespace

namespace {

// Alignments far larger than the size (up to the largest, 256) and sizes of one
// byte, sought from the start or relatively to places near the top of the int range; a chain of
// reads lands where the whole stream, each item aligned in it, lands.
TEST_F(BufferOffsetsTest, FarWrapPositionsWithAlignmentsPastTheSizeFollowTheStream)
{
    const struct Shape {
        int size, alignment;
    } shapes[] = {{1, 256}, {3, 256}, {5, 64}, {511, 256}, {1000, 2}, {2, 1}, {257, 128}};
    const int64_t offsets[] = {INT32_MAX, INT32_MAX - 1, INT32_MAX - 511, int64_t{1} << 30, (int64_t{1} << 31) - 513};
    for (const Shape& s : shapes)
        for (const int64_t offset : offsets)
            for (int base = 0; base < 2; ++base) {
                SCOPED_TRACE("size " + std::to_string(s.size) + " alignment " + std::to_string(s.alignment) + " offset " +
                             std::to_string(offset) + " base " + std::to_string(base));
                Buffer_Standard b(s.size, eBuffer_Wrap, s.alignment);
                ASSERT_TRUE(b.Valid());
                ASSERT_EQ(b.Alignment(), s.alignment);
                for (int i = 0; i < s.size; ++i) b.Data()[i] = static_cast<uint8_t>(i + 1);
                b.Seek(0, 0);
                b.Seek(base, offset);
                __int128 stream = offset;
                for (int step = 0; step < 4; ++step) {
                    __int128 q = stream / s.alignment;
                    if (stream % s.alignment != 0) ++q;
                    const __int128 aligned = q * s.alignment;
                    const int at = static_cast<int>(aligned % s.size);
                    RValue out;
                    RValue_SetUndefined(&out);
                    ASSERT_EQ(b.Read(eBuffer_U8, &out), 0) << "step " << step;
                    EXPECT_EQ(RValue_ToReal(&out), static_cast<double>((at + 1) & 0xFF)) << "step " << step;
                    EXPECT_EQ(b.Position() % s.size, (at + 1) % s.size) << "step " << step;
                    EXPECT_GE(b.WrapPhase(), 0);
                    EXPECT_LT(b.WrapPhase(), s.alignment);
                    stream = aligned + 1;
                }
            }
}

}  // namespace
