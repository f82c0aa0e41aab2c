// The debugger dumps: every field of a call-stack dump taken at a breakpoint (nested
// states, script frames, arguments, locals, self and other, globals), decoded by a reader
// of its own; value encodings by kind; object variables up the prototype chain; instances
// as self and in the running room.
#include <cstring>
#include <string>
#include <vector>

#include "script/instance.h"
#include "script/reply_buffer.h"
#include "script/vm_debug.h"
#include "script/vm_debug_dump.h"
#include "script/world_services.h"
#include "vm_fixture.h"
#include "world/room.h"

namespace vmtest {
namespace {

// Reads the dump back, little-endian, failing the test on a read past the end.
class Reader {
public:
    // Owns a copy of the bytes, so a test may reset or refill the dump buffer while it is still
    // reading.
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Puts the first byte lowest, so 07 00 00 00 reads as 7; n may be at most 8. A read past the
    // end moves the position to the end and gives 0, so later reads fail too and the list loops,
    // which ask Done(), stop.
    uint64_t Bits(int n) {
        uint64_t v = 0;
        if (at_ + n > bytes_.size()) {
            ADD_FAILURE() << "read past the end at " << at_;
            at_ = bytes_.size();
            return 0;
        }
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += n;
        return v;
    }
    uint32_t U32() { return static_cast<uint32_t>(Bits(4)); }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() { return Bits(8); }
    double F64() {
        // The bits are copied rather than the pointer cast, which avoids aliasing and alignment
        // trouble in the byte array.
        const uint64_t b = Bits(8);
        double d;
        std::memcpy(&d, &b, 8);
        return d;
    }
    float F32() {
        const uint32_t b = U32();
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    // The length counts the terminating zero: "hi" is written as 3 and three bytes, an empty
    // string as 1 and one zero byte. A length of 0 is therefore malformed and not an empty string.
    std::string Str() {
        const uint32_t n = U32();
        if (n == 0 || at_ + n > bytes_.size()) {
            ADD_FAILURE() << "bad string length " << n;
            at_ = bytes_.size();
            return {};
        }
        EXPECT_EQ(bytes_[at_ + n - 1], 0) << "string without its terminator";
        std::string s(reinterpret_cast<const char*>(&bytes_[at_]), n - 1);
        at_ += n;
        return s;
    }
    // A value as "kind:payload" text.
    std::string Value() {
        // Only the low 28 bits choose how the payload is read. A kind without a case here is taken
        // to have no payload, and its whole word is reported.
        const uint32_t kind = U32();
        switch (kind & 0x0FFFFFFFu) {
        case VALUE_REAL: return "real:" + Num(F64());
        case VALUE_BOOL: return "bool:" + Num(F64());
        case VALUE_STRING: return "string:" + Str();
        case VALUE_ARRAY: return "array:" + std::to_string(U64());
        case VALUE_PTR: return "ptr:" + std::to_string(U64());
        case VALUE_OBJECT: {
            // The two parts are read in statements of their own because the operands of + have no
            // fixed evaluation order, and the address comes before the object kind in the stream.
            const uint64_t p = U64();
            const int32_t k = S32();
            return "object:" + std::to_string(p) + ":" + std::to_string(k);
        }
        case VALUE_INT32: return "int32:" + std::to_string(S32());
        case VALUE_INT64: return "int64:" + std::to_string(static_cast<int64_t>(U64()));
        default: return "kind:" + std::to_string(kind);
        }
    }
    // Self or other: "id:<n>" or the object value.
    std::string SelfOther() {
        // All ones cannot be an instance id here: it announces that a full value follows. Any
        // other word is the id itself, with nothing after it.
        const uint32_t id = U32();
        if (id != 0xFFFFFFFFu) return "id:" + std::to_string(id);
        return Value();
    }
    // A locals list as "name=value" entries.
    std::vector<std::string> Locals() {
        std::vector<std::string> out;
        const uint32_t n = U32();
        // The Done() test keeps a garbage count from looping up to four billion times once the
        // bytes have run out.
        for (uint32_t i = 0; i < n && !Done(); ++i) {
            // Read before the text is built, because the id precedes the value in the stream.
            // Locals carry ids rather than names, so the name is looked up here.
            const int32_t id = S32();
            out.push_back(std::string(Code_Variable_GetName(nullptr, 0, id)) + "=" + Value());
        }
        return out;
    }
    // Arguments are a count and then bare values: their position is their only name.
    std::vector<std::string> Args() {
        std::vector<std::string> out;
        const uint32_t n = U32();
        for (uint32_t i = 0; i < n && !Done(); ++i) out.push_back(Value());
        return out;
    }
    bool Done() const { return at_ >= bytes_.size(); }
    size_t Left() const { return bytes_.size() - at_; }

private:
    // %g drops trailing zeros, so expected texts stay short: 9 gives "9" and 1.5 gives "1.5". It
    // keeps six significant digits, so test values should need no more.
    static std::string Num(double d) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", d);
        return text;
    }
    std::vector<uint8_t> bytes_;
    // Never exceeds bytes_.size(), since each read checks before it advances; Left() relies on
    // this to avoid wrapping below zero.
    size_t at_ = 0;
};

std::vector<uint8_t> Bytes(const ReplyMemoryBuffer& b) { return {b.Data(), b.Data() + b.Size()}; }
// Has to spell an object exactly as Reader::Value does, address in decimal and then the object
// kind, since the two texts are compared.
std::string ObjectText(const void* p, int kind) {
    return "object:" + std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))) + ":" + std::to_string(kind);
}
// Outer frames name their code buffer by the low four bytes of its address, while the innermost
// state gives all eight bytes of its code data's address.
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// main(7) sets a local and a global and calls mid(2, 3); mid sets a local and runs "inner"
// in a state of its own through a built-in; inner stops at its breakpoint.
const char* kMain =
    "push.d 1.5\nconv.d.v\npop.v.v local.a\n"
    "push.s \"hi\"\nconv.s.v\npop.v.v global.g\n"
    "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\ncall.i mid 2\n"
    "after_mid:\npopz.v\npush.v local.a\nret.v\n";
// The 2 pushed for run_script is the script index of inner, so inner has to be the third script
// added.
const char* kMid =
    "push.d 5\nconv.d.v\npop.v.v local.x\n"
    "push.d 2\nconv.d.v\ncall.i run_script 1\n"
    "after_run:\npopz.v\npush.v local.x\nret.v\n";
const char* kInner = "push.d 9\nconv.d.v\npop.v.v local.b\nbp:\npush.v local.b\nret.v\n";

// Runs scripts in the debug loop with a stop hook that dumps the call stack at the moment of the
// stop. The tests decode the bytes only after the run has ended, so addresses in them are compared
// as numbers and not followed.
class VMDebugDump : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        // A second struct, distinct from self_, so that a dump with self and other swapped would
        // not pass.
        other_ = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        other_->className = "___struct___other";
        dump_.Reset();
        flags_ = 0;
        g_RunRoom = nullptr;
        g_pDebuggerStopped = [] {
            // Each stop starts the buffer afresh, so after a run it holds the dump of the last
            // stop alone.
            dump_.Reset();
            Debug_WriteCallStack(&dump_, flags_);
        };
        g_VMDebugMode = true;
    }
    // The hook, the room pointer and the debug flag are globals that would leak into the next
    // test. The breakpoint calls come before the base class tears down because breakpoints were
    // added by address inside loaded script code.
    void TearDown() override {
        VM_RestoreBreakpointWords();
        VM_ClearBreakpoints();
        g_VMDebugMode = false;
        g_pDebuggerStopped = nullptr;
        g_RunRoom = nullptr;
        VMTest::TearDown();
    }
    // The order of the AddScript calls gives the indices 0, 1 and 2 used throughout. The
    // breakpoint needs the address of the loaded code, so it can be added only after Load().
    void LoadProgram() {
        AddScript("main", kMain);
        AddScript("mid", kMid, 2);
        AddScript("inner", kInner);
        Load();
        VM_AddBreakpoint(Script_Get(2)->code->code->data + Label(kInner, "bp"), 0, nullptr);
        VM_ApplyBreakpoints();
    }
    // Runs main(7) with self_ and other_.
    void RunMain() {
        RValue arg;
        RValue_SetReal(&arg, 7);
        RValue result;
        RValue_SetUndefined(&result);
        // Called directly so that the test can supply its own other object.
        VM_Execute(Script_Get(0)->code, self_, other_, &result, nullptr, 1, &arg);
        // The result is main's local a, read back after both inner calls and the stop, so it also
        // shows that dumping left the outer frame intact.
        EXPECT_EQ(result.val, 1.5);
        RValue_Free(&result);
    }
    // Assembles the listing again just to learn where a label lands. The text must be the same as
    // the script's, or the offset will not match the loaded code.
    int Label(const char* listing, const char* label) {
        return pwtest::Assemble(listing, &writer_.strings()).LabelOffset(label);
    }
    // Static, as is flags_, because the stop hook is a lambda without captures and has no fixture
    // object to reach through.
    static ReplyMemoryBuffer dump_;
    static uint32_t flags_;
    TWObjectBase* other_ = nullptr;
};
ReplyMemoryBuffer VMDebugDump::dump_;
uint32_t VMDebugDump::flags_ = 0;

TEST_F(VMDebugDump, CallStackAtABreakpointHoldsEveryStateAndFrame) {
    // Three activations are live at the stop: main called mid by an instruction, and mid started
    // inner through run_script. The dump lists them from the inside out.
    LoadProgram();
    flags_ = DEBUG_DUMP_LOCALS | DEBUG_DUMP_FRAMES | DEBUG_DUMP_GLOBALS | DEBUG_DUMP_LINK_EXTRA |
             DEBUG_DUMP_SELF_BUILTINS | DEBUG_DUMP_INSTANCES;
    RunMain();
    ASSERT_FALSE(dump_.Failed());
    ASSERT_GT(dump_.Size(), 0u);
    Reader r(Bytes(dump_));
    VMBuffer* mainBuf = Script_Get(0)->code->code;
    VMBuffer* midBuf = Script_Get(1)->code->code;
    VMBuffer* innerBuf = Script_Get(2)->code->code;
    const std::string self = ObjectText(self_, OBJECT_KIND_STRUCT);
    const std::string other = ObjectText(other_, OBJECT_KIND_STRUCT);

    // The innermost state: code bytes, program counter at the break, self and other (the
    // built-in passes them on), its locals, no built-ins for a struct.
    EXPECT_EQ(r.U64(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(innerBuf->data)));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(Label(kInner, "bp")));
    EXPECT_EQ(r.SelfOther(), self);
    EXPECT_EQ(r.SelfOther(), other);
    EXPECT_EQ(r.Locals(), std::vector<std::string>{"b=real:9"});
    EXPECT_EQ(r.U32(), 0u);
    // Frames: the innermost state's arguments (none), then the outer state (running mid)
    // and the frame of mid's call within it (main's saved state).
    EXPECT_TRUE(r.Args().empty());
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), Low32(midBuf));
    // An outer frame's position is where it will resume, just after its call, and not the call
    // itself.
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(Label(kMid, "after_run")));
    EXPECT_EQ(r.SelfOther(), self);
    EXPECT_EQ(r.SelfOther(), other);
    // main pushes 3 first and 2 last; the last value pushed is argument0, so the list reads 2, 3.
    EXPECT_EQ(r.Args(), (std::vector<std::string>{"real:2", "real:3"}));
    EXPECT_EQ(r.Locals(), std::vector<std::string>{"x=real:5"});
    EXPECT_EQ(r.U32(), Low32(mainBuf));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(Label(kMain, "after_mid")));
    EXPECT_EQ(r.SelfOther(), self);
    EXPECT_EQ(r.SelfOther(), other);
    EXPECT_EQ(r.Args(), std::vector<std::string>{"real:7"});
    EXPECT_EQ(r.Locals(), std::vector<std::string>{"a=real:1.5"});
    // Globals: the one set global, by id less 100000.
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.S32(), Code_Variable_LookupId("g") - 100000);
    EXPECT_EQ(r.Value(), "string:hi");
    // Data-structure counts (none exist), instances (no room), the extra piece.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.U32(), 0u) << "count " << i;
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 38u);
    // No hook is set for the extra piece here, so a 0 stands in its place, followed by the two
    // extra values, also 0.
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    // Checking that nothing is left catches a field written twice or a piece added without its
    // flag.
    EXPECT_EQ(r.Left(), 0u);
}

// A cleared flag removes the entries but not the list's count word, so a reader can walk the dump
// without knowing the flags.
TEST_F(VMDebugDump, ClearFlagsLeaveTheListsEmpty) {
    LoadProgram();
    flags_ = 0;
    RunMain();
    Reader r(Bytes(dump_));
    r.U64();
    r.U32();
    r.SelfOther();
    r.SelfOther();
    EXPECT_EQ(r.U32(), 0u);           // locals
    EXPECT_EQ(r.U32(), 0u);           // no built-ins
    // This one word replaces both the innermost arguments and the frame count. All ones tells "not
    // asked for" apart from a stack with 0 outer frames.
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // frames disabled
    EXPECT_EQ(r.U32(), 0u);           // globals
    // The six counts are present whatever the flags say; only their place matters here.
    for (int i = 0; i < 6; ++i) r.U32();
    EXPECT_EQ(r.U32(), 0u);  // instances
    EXPECT_EQ(r.U32(), 0u);  // no extra piece
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(VMDebugDump, LinkPiecesAndCountsGoWhereTheyBelong) {
    // Each hook writes a word of its own, so the reader can tell from the value which hook wrote
    // at each place. Unlike the extra piece, an unset afterGlobals hook writes nothing, as the
    // first dump test shows.
    g_DebugDumpPieces.afterGlobals = [](IReplyBuffer* b) { Reply_WriteU32(b, 0xA1); };
    g_DebugDumpPieces.extra = [](IReplyBuffer* b) { Reply_WriteU32(b, 0xA2); };
    g_DebugDumpPieces.extraValues[0] = 11;
    g_DebugDumpPieces.extraValues[1] = 12;
    g_DebugDumpPieces.tailFirst = [](IReplyBuffer* b, bool enabled) { Reply_WriteU32(b, enabled ? 0xA3 : 0xA4); };
    g_DebugDumpPieces.tailSecond = [](IReplyBuffer* b) { Reply_WriteU32(b, 0xA5); };
    g_DebugDumpPieces.dataStructureCounts = [](uint32_t c[6]) {
        for (int i = 0; i < 6; ++i) c[i] = 100 + i;
    };
    ReplyMemoryBuffer b;
    Debug_WriteCallStack(&b, DEBUG_DUMP_LINK_EXTRA | DEBUG_DUMP_LINK_TAIL);
    // The bytes are already in b, so the global hooks can be put back before any check runs and
    // cannot reach later tests.
    g_DebugDumpPieces = DebugDumpPieces{};
    Reader r(Bytes(b));
    // With no running state the address is all ones, and the program counter, self, other, locals
    // and frames are left out altogether: the globals count comes next.
    EXPECT_EQ(r.U64(), 0xFFFFFFFFFFFFFFFFull);  // nothing runs
    EXPECT_EQ(r.U32(), 0u);                     // globals
    EXPECT_EQ(r.U32(), 0xA1u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r.U32(), 100 + i);
    EXPECT_EQ(r.U32(), 0u);  // instances
    EXPECT_EQ(r.U32(), 38u);
    EXPECT_EQ(r.U32(), 0xA2u);
    EXPECT_EQ(r.U32(), 11u);
    EXPECT_EQ(r.U32(), 12u);
    // Belongs to the tail: a dump with the extra piece but no tail ends right after the two extra
    // values.
    EXPECT_EQ(r.U32(), 0u);
    // 0xA3 rather than 0xA4 shows that the first tail hook was called with enabled set to true.
    EXPECT_EQ(r.U32(), 0xA3u);
    EXPECT_EQ(r.U32(), 0xA5u);
    EXPECT_EQ(r.Left(), 0u);
}

TEST(DebugWriteRValue, EncodesEachKind) {
    // Gives the pointer case a real address; the expected text is built from it below.
    static int pointee;
    RValue text;
    RValue_SetUndefined(&text);
    RValue_SetString(&text, "abc");
    struct Case {
        RValue v;
        std::string expected;
    } cases[] = {
        {{}, "real:2.5"}, {{}, "bool:1"}, {text, "string:abc"}, {{}, ""},
        {{}, "int32:-5"}, {{}, "int64:-9000000000"}, {{}, "kind:5"}, {{}, "kind:16777215"},
    };
    RValue_SetReal(&cases[0].v, 2.5);
    RValue_SetReal(&cases[1].v, 1);
    // A bool keeps its number as a double, so only the kind is changed after storing 1.
    cases[1].v.kind = VALUE_BOOL;
    cases[3].v.ptr = &pointee;
    cases[3].v.flags = 0;
    cases[3].v.kind = VALUE_PTR;
    cases[3].expected = "ptr:" + std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&pointee)));
    cases[4].v.v32 = -5;
    cases[4].v.kind = VALUE_INT32;
    // Too large for 32 bits, so a payload cut to four bytes would show up as another number or as
    // a short read.
    cases[5].v.v64 = -9000000000;
    cases[5].v.kind = VALUE_INT64;
    // This case and the next have no payload: the kind word is all that is written, and the check
    // on Left() confirms it.
    RValue_SetUndefined(&cases[6].v);
    cases[7].v.v64 = 0;
    cases[7].v.kind = VALUE_UNSET;
    for (Case& c : cases) {
        ReplyMemoryBuffer b;
        Debug_WriteRValue(&b, &c.v);
        Reader r(Bytes(b));
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(r.Value(), c.expected);
        EXPECT_EQ(r.Left(), 0u) << c.expected;
    }
    // A null object writes kind 0; the whole kind word (bits above the low 28) is kept.
    RValue obj;
    obj.pObj = nullptr;
    obj.flags = 0;
    // Bit 28 lies just above the 28 bits that select the encoding, so the value must still be
    // written as an object.
    obj.kind = VALUE_OBJECT | 0x10000000u;
    ReplyMemoryBuffer b;
    Debug_WriteRValue(&b, &obj);
    Reader r(Bytes(b));
    // Read field by field because Reader::Value masks the high bits and would hide their loss.
    EXPECT_EQ(r.U32(), VALUE_OBJECT | 0x10000000u);
    EXPECT_EQ(r.U64(), 0u);
    EXPECT_EQ(r.S32(), 0);
    EXPECT_EQ(r.Left(), 0u);
    // Freed last, since the string case was built from this value.
    RValue_Free(&text);
}

// A null pointer becomes readable text, while an empty string stays empty, so the two remain
// distinguishable in the dump.
TEST(DebugWriteString, NullIsWrittenAsItsMarker) {
    ReplyMemoryBuffer b;
    Debug_WriteString(&b, nullptr);
    Debug_WriteString(&b, "");
    Reader r(Bytes(b));
    EXPECT_EQ(r.Str(), "<null>");
    EXPECT_EQ(r.Str(), "");
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(VMDebugDump, ObjectVariablesFollowThePrototypeChain) {
    AddScript("main",
              "push.i 42\nconv.i.v\npop.v.v self.m\npush.s \"p\"\nconv.s.v\npop.v.v self.n\n"
              "push.d 0\nconv.d.v\nret.v\n");
    Load();
    Run(0);
    TWObjectBase* proto = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase* method = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // This class name is what the walk is tested on: the object's own variables are left out, yet
    // the walk goes on through it to its prototype.
    method->className = "[[Method]]";
    RValue v;
    RValue_SetReal(&v, 3);
    RValue_Copy(proto->GetOrAddVar(Code_Variable_LookupId("n")), &v);
    RValue_Copy(method->GetOrAddVar(Code_Variable_LookupId("m")), &v);
    proto->GetOrAddVar(Code_Variable_LookupId("m"));  // unset: left out
    self_->prototype = method;
    method->prototype = proto;

    // Object variables are written by name, unlike locals and globals, which are written by id.
    auto read = [&](TWObjectBase* obj, bool withPrototypes) {
        ReplyMemoryBuffer b;
        Debug_WriteInstanceVars(&b, obj, withPrototypes);
        Reader r(Bytes(b));
        std::vector<std::string> out;
        const uint32_t n = r.U32();
        for (uint32_t i = 0; i < n && !r.Done(); ++i) {
            std::string name = r.Str();
            out.push_back(name + "=" + r.Value());
        }
        EXPECT_EQ(r.Left(), 0u);
        return out;
    };
    EXPECT_EQ(read(self_, false), (std::vector<std::string>{"m=real:42", "n=string:p"}));
    // The chain is self_, method, proto. From method, m = 3 is skipped; from proto, n = 3 is added
    // although self_ already has an n, so a shadowed name appears twice, nearest object first.
    EXPECT_EQ(read(self_, true), (std::vector<std::string>{"m=real:42", "n=string:p", "n=real:3"}));
    // A null object still writes a count of 0, so the reader has a list to read.
    EXPECT_TRUE(read(nullptr, true).empty());
    // Unlinked before the two objects are freed, so self_ is not left pointing at freed memory.
    self_->prototype = nullptr;
    Object_Free(method, false);
    Object_Free(proto, false);
}

TEST_F(VMDebugDump, InstancesAsSelfAndInTheRoom) {
    AddScript("main", "push.d 1\nconv.d.v\npop.v.v local.k\nbp:\npush.d 0\nconv.d.v\nret.v\n");
    Load();
    VM_AddBreakpoint(Script_Get(0)->code->code->data +
                         Label("push.d 1\nconv.d.v\npop.v.v local.k\nbp:\npush.d 0\nconv.d.v\nret.v\n", "bp"),
                     0, nullptr);
    VM_ApplyBreakpoints();
    CInstance* a = CInstance::Create(10.5f, 20.25f, 100123, 4, false);
    CInstance* b = CInstance::Create(0, 0, 100124, 6, false);
    ASSERT_TRUE(a && b);
    // Values unlike the defaults, so each can be recognised at its place in the dump.
    a->direction = 90;
    a->speed = 2;
    a->imageBlend = 0x123456;
    a->SetAlarm(3, 17);
    CRoom room;
    // The room's active list is linked by hand, a and then b, because the dump walks it in that
    // order.
    room.activeFirst = a;
    a->roomNext = b;
    room.activeLast = b;
    g_RunRoom = &room;
    flags_ = DEBUG_DUMP_SELF_BUILTINS | DEBUG_DUMP_INSTANCES;
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(Script_Get(0)->code, a, b, &result, nullptr, 0, nullptr);
    // The room is a local object, so the global must let go of it before the test returns; the
    // dump was already taken during the run.
    g_RunRoom = nullptr;
    room.activeFirst = room.activeLast = nullptr;
    a->roomNext = nullptr;

    Reader r(Bytes(dump_));
    r.U64();
    r.U32();
    // Instances are named by id alone, where the struct tests above got a full object value.
    EXPECT_EQ(r.SelfOther(), "id:100123");
    EXPECT_EQ(r.SelfOther(), "id:100124");
    EXPECT_EQ(r.U32(), 0u);  // locals not asked for
    EXPECT_EQ(r.U32(), 1u);  // built-ins follow
    EXPECT_EQ(r.U32(), 100123u);
    EXPECT_EQ(r.U32(), 4u);
    // The position, direction 90 and speed 2 set above stand at indices 0, 1, 2 and 8. Exact
    // comparison is sound because the floats travel as raw bits.
    const float head[] = {10.5f, 20.25f, 90, 0, 0, 270, 0, 0, 2, a->xPrevious, a->yPrevious};
    for (float f : head) EXPECT_EQ(r.F32(), f);
    EXPECT_EQ(r.S32(), -1);  // sprite
    EXPECT_EQ(r.F32(), 1.0f);
    EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.U32(), 0x123456u);
    EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.U32(), 0u);  // image number without a sprite
    EXPECT_EQ(r.F32(), 1.0f);
    EXPECT_EQ(r.F32(), 1.0f);
    EXPECT_EQ(r.F32(), 1.0f);
    // Alarm 3 must be 17; the others are compared with what the instance itself reports.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.S32(), i == 3 ? 17 : a->GetAlarm(i)) << "alarm " << i;
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // frames
    EXPECT_EQ(r.U32(), 0u);           // globals
    for (int i = 0; i < 6; ++i) r.U32();
    // The count is followed by one pair for each instance, its id and then the fourth argument
    // given to Create.
    EXPECT_EQ(r.U32(), 2u);  // the room's active list
    EXPECT_EQ(r.U32(), 100123u);
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 100124u);
    EXPECT_EQ(r.U32(), 6u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);
    RValue_Free(&result);
    // Deleted only now, since the checks above still read a's previous position and alarms.
    delete a;
    delete b;
}

}  // namespace
}  // namespace vmtest
