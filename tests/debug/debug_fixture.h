// Shared pieces of the debugger link tests: request frames built field by field, a reader
// of reply payloads, the replies the link sends captured in place of a socket, and a VM
// game (from the script tests' fixture) whose code the breakpoints and watches use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "debug/debug_ds.h"
#include "debug/debug_eval.h"
#include "debug/debug_inspect.h"
#include "debug/debug_packets.h"
#include "script/vm_debug.h"
#include "script/vm_fixture.h"

namespace dbgtest {

// A request frame: header {magic, 44, length, command}, then the arguments.
class Frame {
public:
    explicit Frame(uint32_t command) {
        U32(DEBUG_MAGIC);
        U32(DEBUG_REQUEST_WORD);
        U32(0);
        U32(command);
    }
    Frame& U32(uint32_t v) { return Raw(&v, 4); }
    Frame& S32(int32_t v) { return Raw(&v, 4); }
    Frame& U64(uint64_t v) { return Raw(&v, 8); }
    Frame& F64(double v) { return Raw(&v, 8); }
    Frame& Block(const std::vector<uint8_t>& b) {
        U32(static_cast<uint32_t>(b.size()));
        return Raw(b.data(), b.size());
    }
    Frame& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        const uint32_t length = static_cast<uint32_t>(bytes_.size());
        if (length >= 12) std::memcpy(bytes_.data() + 8, &length, 4);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Text as a byte block with its terminating zero.
inline std::vector<uint8_t> TextBlock(const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Appends a code block as the debugger compiles one: name, bytecode, one reference group per
// variable the listing names (scope 0) and per function it calls, no strings. A watch names
// a call by its operand's offset, a condition by the call word's.
inline Frame& AppendCodeBlock(Frame& f, const std::string& name, const std::string& listing, bool watchForm = true) {
    const pwtest::AssembledCode code = pwtest::Assemble(listing, nullptr);
    f.Block(TextBlock(name)).Block(code.bytes);
    f.U32(static_cast<uint32_t>(code.variables.size()));
    for (const auto& v : code.variables) f.Block(TextBlock(v.name)).U32(1).U32(0).U32(v.offset);
    f.U32(static_cast<uint32_t>(code.functions.size()));
    for (const auto& c : code.functions) f.Block(TextBlock(c.name)).U32(1).U32(c.offset + (watchForm ? 4 : 0));
    return f.U32(0).U32(0);
}

// A watch request (command 10) of one expression under the id given.
inline Frame WatchFrame(uint32_t id, const std::string& listing) {
    Frame f(DEBUG_CMD_WATCH);
    f.U32(1).U32(id);
    return AppendCodeBlock(f, "watch", listing);
}

// Reads a reply payload.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, size_t at = 0) : b_(bytes), at_(at) {}
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint16_t U16() { return Get<uint16_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    std::string String() {
        const uint32_t n = U32();
        if (n == 0 || at_ + n > b_.size()) {
            failed_ = true;
            return "";
        }
        std::string s(reinterpret_cast<const char*>(b_.data() + at_), n - 1);
        at_ += n;
        return s;
    }
    void Skip(size_t n) { at_ += n; }
    size_t Left() const { return at_ <= b_.size() ? b_.size() - at_ : 0; }
    bool Failed() const { return failed_; }

private:
    template <typename T>
    T Get() {
        T v{};
        if (at_ + sizeof v > b_.size()) {
            failed_ = true;
            at_ = b_.size();
            return v;
        }
        std::memcpy(&v, b_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    const std::vector<uint8_t>& b_;
    size_t at_;
    bool failed_ = false;
};

// Replies captured in place of the socket.
inline std::vector<std::vector<uint8_t>>& Sent() {
    static std::vector<std::vector<uint8_t>> sent;
    return sent;
}
inline void CaptureSend(twSocket*, const uint8_t* data, size_t size) { Sent().emplace_back(data, data + size); }

// A VM game with the link's state reset around each test.
class LinkTest : public vmtest::VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        Sent().clear();
        savedSend_ = g_pDebugSend;
        g_pDebugSend = CaptureSend;
        Debug_ResetControl();
        Debug_ResetInspect();
    }
    void TearDown() override {
        Debug_ResetControl();
        Debug_ResetInspect();
        g_pDebugSend = savedSend_;
        g_LayersMode = false;
        g_DebugLinkCalls = DebugLinkCalls{};
        g_pDebuggerEvaluate = nullptr;
        VMTest::TearDown();
    }
    // Sends one frame through the dispatch; the replies sent for it.
    std::vector<std::vector<uint8_t>> Send(const Frame& f) {
        Sent().clear();
        ReplyMemoryBuffer reply;
        ProcessDebugPacket(nullptr, &reply, f.Bytes().data(), f.Bytes().size());
        return Sent();
    }
    // The one reply to a frame, checked for its header; the reader stands after it.
    std::vector<uint8_t> Reply(const Frame& f, uint32_t command) {
        auto sent = Send(f);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1) return {};
        Reader r(sent[0]);
        EXPECT_EQ(r.U32(), DEBUG_MAGIC);
        EXPECT_EQ(r.U32(), sent[0].size());
        EXPECT_EQ(r.U32(), command);
        return sent[0];
    }
    void (*savedSend_)(twSocket*, const uint8_t*, size_t) = nullptr;
};

}  // namespace dbgtest
