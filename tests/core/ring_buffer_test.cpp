/*
 * Checks the byte ring buffer against a std::deque that holds what the buffer should contain.
 * Model performs each operation on both, and is driven first by a table of short scripts and then
 * by a long repeatable random run. The rule underlying the expected numbers is that a buffer of
 * positive capacity holds at most capacity - 1 bytes, so used and free add up to that. The last
 * test leaves the model out and runs one writer against one reader on separate threads.
 */
#include "core/ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

// Drives a ring buffer and a plain queue side by side: writes send a running byte sequence,
// reads must return the queue's front bytes in order.
class Model {
public:
    explicit Model(int capacity) : rb(capacity) {}

    // Returns how many bytes the buffer took, and just those enter the queue. With capacity 8 and
    // next at 1, a write of 10 prepares 1 to 10 and 7 are taken, so next goes from 11 back to 8
    // and the following write starts with the first refused byte.
    int Write(int length) {
        std::vector<uint8_t> bytes(static_cast<size_t>(length > 0 ? length : 0));
        for (auto& b : bytes) b = next++;
        int n = rb.Write(bytes.data(), length);
        for (int i = 0; i < n; ++i) queue.push_back(bytes[static_cast<size_t>(i)]);
        next = static_cast<uint8_t>(next - (length > 0 ? length - n : 0));  // unsent bytes go again
        return n;
    }

    int Read(int length) {
        // One byte more than asked for, filled with 0xEE, leaves a guard byte even when the read
        // fills the whole request.
        std::vector<uint8_t> out(static_cast<size_t>(length > 0 ? length : 0) + 1, 0xEE);
        int n = rb.Read(out.data(), length);
        for (int i = 0; i < n; ++i) {
            EXPECT_FALSE(queue.empty());
            // EXPECT_FALSE lets the test run on, and front() on an empty deque is undefined, so
            // the loop has to stop here.
            if (queue.empty()) break;
            EXPECT_EQ(out[static_cast<size_t>(i)], queue.front()) << "byte " << i;
            queue.pop_front();
        }
        // Nothing is written past what was read.
        EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE);
        return n;
    }

    CRingBuffer rb;
    std::deque<uint8_t> queue;
    uint8_t next = 1;
};

struct Step {
    char op;  // 'W' write, 'R' read
    int length;
    // The return value expected from the operation; used and free are the state after it.
    int moved;
    int used;
    int free;
};

struct Case {
    const char* name;
    int capacity;
    std::vector<Step> steps;
};

TEST(RingBuffer, TableOfOperations) {
    const Case cases[] = {
        {"fills to capacity - 1", 8, {{'W', 7, 7, 7, 0}, {'W', 1, 0, 7, 0}}},
        {"oversized write is cut", 8, {{'W', 10, 7, 7, 0}}},
        {"read from empty", 8, {{'R', 4, 0, 0, 7}}},
        {"write of nothing", 8, {{'W', 0, 0, 0, 7}, {'W', -3, 0, 0, 7}, {'R', -3, 0, 0, 7}}},
        {"wrapping write and read", 8,
         {{'W', 6, 6, 6, 1}, {'R', 6, 6, 0, 7}, {'W', 5, 5, 5, 2}, {'R', 5, 5, 0, 7}}},
        {"read across the end in two reads", 8,
         {{'W', 5, 5, 5, 2}, {'R', 5, 5, 0, 7}, {'W', 7, 7, 7, 0}, {'R', 2, 2, 5, 2}, {'R', 9, 5, 0, 7}}},
        {"partial read leaves the rest", 8, {{'W', 4, 4, 4, 3}, {'R', 1, 1, 3, 4}, {'W', 9, 4, 7, 0}}},
        {"capacity one holds nothing", 1, {{'W', 1, 0, 0, 0}, {'R', 1, 0, 0, 0}}},
        {"no size moves nothing", 0, {{'W', 4, 0, 0, 0}, {'R', 4, 0, 0, 0}}},
        {"negative size moves nothing", -5, {{'W', 4, 0, 0, 0}, {'R', 4, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(c.capacity);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            // The operation itself runs inside this check, so it must stay ahead of the two that
            // look at the resulting state.
            EXPECT_EQ(s.op == 'W' ? m.Write(s.length) : m.Read(s.length), s.moved);
            EXPECT_EQ(m.rb.GetUsed(), s.used);
            EXPECT_EQ(m.rb.GetFree(), s.free);
        }
    }
}

TEST(RingBuffer, NullPointersMoveNothing) {
    CRingBuffer rb(16);
    EXPECT_EQ(rb.Write(nullptr, 4), 0);
    uint8_t b[4] = {1, 2, 3, 4};
    ASSERT_EQ(rb.Write(b, 4), 4);
    EXPECT_EQ(rb.Read(nullptr, 4), 0);
    // The refused read must not consume the four bytes.
    EXPECT_EQ(rb.GetUsed(), 4);
}

TEST(RingBuffer, RandomOperationsMatchAQueue) {
    std::mt19937 rng(12345);
    for (int capacity : {2, 3, 13, 64}) {
        SCOPED_TRACE(capacity);
        Model m(capacity);
        for (int i = 0; i < 5000; ++i) {
            // Lengths run from 0 to capacity + 2, so empty requests and ones larger than the
            // buffer can hold both occur.
            const int length = static_cast<int>(rng() % static_cast<unsigned>(capacity + 3));
            if (rng() & 1) {
                m.Write(length);
            } else {
                m.Read(length);
            }
            ASSERT_EQ(m.rb.GetUsed(), static_cast<int>(m.queue.size()));
            ASSERT_EQ(m.rb.GetUsed() + m.rb.GetFree(), capacity - 1);
        }
    }
}

// One writer thread and one reader thread, as the audio path uses it: every byte arrives once,
// in order.
TEST(RingBuffer, WriterAndReaderThreadsKeepOrder) {
    constexpr int kTotal = 200000;
    // 257, 97 and 61 have no common factor, so transfers keep meeting the end of the buffer at
    // different offsets.
    CRingBuffer rb(257);
    std::thread writer([&] {
        int sent = 0;
        uint8_t chunk[97];
        while (sent < kTotal) {
            int n = std::min(kTotal - sent, static_cast<int>(sizeof(chunk)));
            // Each value depends on its position in the whole transfer, so after a partial write
            // the refused bytes are rebuilt the same from the new sent. As 7 is odd, any 256
            // successive values differ, which exposes a lost or repeated byte.
            for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            int w = rb.Write(chunk, n);
            sent += w;
            if (w == 0) std::this_thread::yield();
        }
    });
    int received = 0;
    bool inOrder = true;
    uint8_t buf[61];
    while (received < kTotal) {
        int n = rb.Read(buf, sizeof(buf));
        // received still counts the bytes before this read, so it must be advanced after the
        // comparison.
        for (int i = 0; i < n; ++i) inOrder &= buf[i] == static_cast<uint8_t>((received + i) * 7);
        received += n;
        if (n == 0) std::this_thread::yield();
    }
    // A joinable std::thread must be joined before it is destroyed, and the writer uses rb and
    // locals of this function by reference.
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(rb.GetUsed(), 0);
}

}  // namespace
