// Deterministic mutations of valid debugger requests and code blocks: every bit flipped,
// every truncation, and words overwritten with the values that break counts and offsets.
// Every reply must carry its true length and the game's code must stay whole; the code-block
// fuzz entry must not abort.
#include "debug_fixture.h"

extern "C" int FuzzEntry_debug_code_block(const uint8_t* data, size_t size);

namespace dbgtest {
namespace {

const char* kScript = "push.d 0\nconv.d.v\npop.v.v local.n\npush.v local.n\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n";

// Every mutation of `seed`: single bit flips, truncations, and hostile words at each aligned
// position. Calls visit for each.
// Bytes in [protectFrom, protectTo) are left as they are.
template <typename Visit>
void Mutate(const std::vector<uint8_t>& seed, size_t keep, Visit visit, size_t protectFrom = 0, size_t protectTo = 0) {
    auto kept = [&](size_t at, size_t n) { return at < protectTo && at + n > protectFrom; };
    for (size_t bit = keep * 8; bit < seed.size() * 8; ++bit) {
        if (kept(bit / 8, 1)) continue;
        std::vector<uint8_t> m = seed;
        m[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        visit(m);
    }
    for (size_t n = keep; n < seed.size(); ++n) visit(std::vector<uint8_t>(seed.begin(), seed.begin() + n));
    const uint32_t words[] = {0, 1, 3, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFCu, 1024, 65536};
    for (size_t at = keep; at + 4 <= seed.size(); at += 4)
        for (uint32_t w : words) {
            if (kept(at, 4)) continue;
            std::vector<uint8_t> m = seed;
            std::memcpy(m.data() + at, &w, 4);
            visit(m);
        }
}

class DebugMutation : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        AddScript("main", kScript);
        Load();
        code_ = Script_Get(0)->code->code;
        original_.assign(code_->data, code_->data + code_->size);
    }
    void TearDown() override {
        g_DebugLinkState.stepMode = -1;
        LinkTest::TearDown();
    }
    void Check(const std::vector<uint8_t>& frame) {
        // The network layer hands frames of at least 16 bytes with the length in word 2.
        std::vector<uint8_t> f = frame;
        if (f.size() < DEBUG_REQUEST_HEADER) f.resize(DEBUG_REQUEST_HEADER, 0);
        const uint32_t length = static_cast<uint32_t>(f.size());
        std::memcpy(f.data() + 8, &length, 4);
        Sent().clear();
        ReplyMemoryBuffer reply;
        ProcessDebugPacket(nullptr, &reply, f.data(), f.size());
        for (const auto& s : Sent()) {
            ASSERT_GE(s.size(), 8u);
            uint32_t said;
            std::memcpy(&said, s.data() + 4, 4);
            ASSERT_EQ(said, s.size());
        }
        Debug_ClearBreakpoints();
        ++runs_;
    }
    VMBuffer* code_ = nullptr;
    std::vector<uint8_t> original_;
    int runs_ = 0;
};

TEST_F(DebugMutation, MutatedRequestsAnswerTrueLengthsAndLeaveTheCodeWhole) {
    const uint64_t codeAt = reinterpret_cast<uintptr_t>(code_->data);
    const std::vector<Frame> seeds = {
        Frame(DEBUG_CMD_STATUS).U32(1).S32(3),
        Frame(DEBUG_CMD_BATCH).S32(3).U32(1).U32(2).S32(0).U32(15).U32(13).U32(1).U32(0).U32(0).S32(0),
        Frame(DEBUG_CMD_INSTANCES).U32(2).S32(-5).S32(100001),
        Frame(DEBUG_CMD_OBJECTS).U32(1).U64(codeAt),
        Frame(DEBUG_CMD_ARRAYS).U32(1).U64(codeAt).S32(0),
        Frame(DEBUG_CMD_DATA_STRUCTURES).U32(2).U32(0).U32(0).S32(-1).U32(5).U32(0).S32(3),
        Frame(DEBUG_CMD_BUFFERS).S32(1).S32(0).U32(2),
        Frame(DEBUG_CMD_DS_EDIT).U32(0).U32(0).U32(0).U32(0).U32(1).Block(TextBlock("x")),
        Frame(DEBUG_CMD_PIXELS).S32(1).U32(0).U32(1),
        Frame(DEBUG_CMD_CALL_STACK).S32(0x7F),
        Frame(DEBUG_CMD_BREAKPOINTS).U32(2).U64(codeAt).U32(1).U32(0).U64(codeAt + 12).U32(1).U32(4).U32(0),
        Frame(DEBUG_CMD_WATCH).U32(1).U32(3).Block(TextBlock("w")).Block(pwtest::Assemble(
            "push.d 2\nconv.d.v\nret.v\n", nullptr).bytes).U32(0).U32(0).U32(0).U32(0),
        Frame(DEBUG_CMD_GAME_DATA),
        Frame(DEBUG_CMD_SIDE_FILE),
    };
    for (const Frame& seed : seeds) {
        SCOPED_TRACE(seed.Bytes()[12]);
        // The header stays (the network layer checked it; a command number turned into a watch
        // would run the other arguments as bytecode, which the checks do not type). The watch's
        // bytecode stays too: its checks keep it inside the block, they do not type the operand
        // stack (game code gets no such check either).
        const bool watch = seed.Bytes()[12] == DEBUG_CMD_WATCH;
        Mutate(seed.Bytes(), DEBUG_REQUEST_HEADER, [&](const std::vector<uint8_t>& m) { Check(m); }, watch ? 34 : 0,
               watch ? 54 : 0);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(runs_, 2000);
    EXPECT_EQ(std::vector<uint8_t>(code_->data, code_->data + code_->size), original_);
}

TEST_F(DebugMutation, MutatedCodeBlocksKeepTheDecodersPromises) {
    Frame f(0);
    f.Block(TextBlock("w"))
        .Block(pwtest::Assemble("push.i 0\nconv.s.v\nb end\nend:\nret.v\n", nullptr).bytes)
        .U32(1).Block(TextBlock("n")).U32(1).U32(0).U32(0)
        .U32(1).Block(TextBlock("sum")).U32(1).U32(4)
        .U32(2).Block(TextBlock("s")).Block(TextBlock("t"))
        .U32(1).U32(4);
    std::vector<uint8_t> seed(f.Bytes().begin() + DEBUG_REQUEST_HEADER, f.Bytes().end());
    int runs = 0;
    for (uint8_t form : {0, 1}) {
        std::vector<uint8_t> input = {form};
        input.insert(input.end(), seed.begin(), seed.end());
        Mutate(input, 1, [&](const std::vector<uint8_t>& m) {
            EXPECT_EQ(FuzzEntry_debug_code_block(m.data(), m.size()), 0);
            ++runs;
        });
    }
    EXPECT_GT(runs, 1000);
}

}  // namespace
}  // namespace dbgtest
