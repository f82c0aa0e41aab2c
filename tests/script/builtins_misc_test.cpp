// The script engine's rows of the miscellaneous family: alarms (of an instance self only),
// the collector's switches and figures, the overlay bit, the call stack, and debug messages
// handed to the debugger's message list in layer mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/switches.h"
#include "instance_fixture.h"
#include "script/builtins_misc.h"
#include "script/js_object.h"
#include "support/builtin_call.h"

namespace {

using namespace script_test;

// It sits at namespace scope because the hook given to Misc_SetDebugLog is a lambda without
// captures and so cannot reach a local vector. It is non-null only while that hook is installed.
std::vector<std::string>* g_logged = nullptr;

class MiscRowsTest : public instance_test::InstanceTest {
protected:
    // Frees the kept results before the base fixture goes down, then empties the list so that no
    // freed value stays in it.
    void TearDown() override {
        for (RValue& v : m_kept) RValue_Free(&v);
        m_kept.clear();
        InstanceTest::TearDown();
    }
    // Runs one row with self passed as both self and other. The result starts as undefined, so a
    // row that writes nothing gives undefined. The caller gets a plain copy that shares its
    // contents with the entry in m_kept, so it must not free it: TearDown does. Arguments are not
    // freed here.
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallMiscRow(name, result, static_cast<int>(args.size()), args.data(), self, self)) << name;
        m_kept.push_back(result);
        return result;
    }
    std::vector<RValue> m_kept;
};

TEST_F(MiscRowsTest, AlarmsBelongToInstancesOnly) {
    CInstance* inst = Make(0, 0, 100001, 0);
    struct Case {
        int n;
        double set, expected;
    } cases[] = {{0, 5, 5}, {11, 30, 30}, {12, 7, -1}, {-1, 7, -1}, {3, 2.9, 2}};
    // Alarms 0 and 11 keep their value, while 12 and -1 lie outside the range, so the write is
    // dropped and the read gives -1. A set value of 2.9 is cut to 2.
    for (const Case& c : cases) {
        Call("alarm_set", {Real(c.n), Real(c.set)}, inst);
        EXPECT_EQ(Call("alarm_get", {Real(c.n)}, inst).val, c.expected) << "alarm " << c.n;
    }
    // A struct self has no alarms: -1, and a write does nothing.
    TWObjectBase* s = JS_NewPlainObject();
    CInstance* asSelf = reinterpret_cast<CInstance*>(s);
    Call("alarm_set", {Real(0), Real(9)}, asSelf);
    EXPECT_EQ(Call("alarm_get", {Real(0)}, asSelf).val, -1);
    EXPECT_EQ(Call("alarm_get", {Real(0)}).val, -1);
    // Alarm 0 still holds the 5 from the first case, so the 9 written through the struct self did
    // not land here.
    EXPECT_EQ(inst->GetAlarm(0), 5);
}

TEST_F(MiscRowsTest, CollectorSwitchesAndFigures) {
    // The collector's switches are process-wide, so they are saved here and put back below for the
    // tests that follow.
    const bool automatic = g_GCAutomatic;
    const int64_t slice = g_GCTimeSlice;
    Call("gc_enable", {Bool(0)});
    EXPECT_EQ(Call("gc_is_enabled", {}).val, 0);
    Call("gc_enable", {Bool(1)});
    EXPECT_EQ(Call("gc_is_enabled", {}).val, 1);
    Call("gc_target_frame_time", {Real(250)});
    RValue t = Call("gc_get_target_frame_time", {});
    EXPECT_EQ(RValue_Kind(&t), VALUE_INT64);
    EXPECT_EQ(t.v64, 250);
    // A negative time is stored as 0, not rejected: the earlier 250 does not survive.
    Call("gc_target_frame_time", {Real(-4)});
    EXPECT_EQ(Call("gc_get_target_frame_time", {}).v64, 0);
    // Cleared first so that the check proves this very call set the flag, and cleared again
    // afterwards so that no request is left behind.
    g_GCCollectRequested = false;
    Call("gc_collect", {});
    EXPECT_TRUE(g_GCCollectRequested);
    g_GCCollectRequested = false;
    g_GCAutomatic = automatic;
    g_GCTimeSlice = slice;

    TWObjectBase* a = JS_NewPlainObject();
    GC_AddRoot(a);
    RValue stats = Call("gc_get_stats", {});
    ASSERT_EQ(RValue_Kind(&stats), VALUE_OBJECT);
    for (const char* member : {"objects_touched", "objects_collected", "traversal_time", "collection_time", "gc_frame",
                               "generation_collected", "num_generations", "num_objects_in_generation"})
        EXPECT_NE(Struct_FindMember(stats.pObj, member), nullptr) << member;
    EXPECT_EQ(Struct_FindMember(stats.pObj, "num_generations")->val, 5);
    const RValue* counts = Struct_FindMember(stats.pObj, "num_objects_in_generation");
    ASSERT_EQ(RValue_Kind(counts), VALUE_ARRAY);
    ASSERT_EQ(counts->pArray->length, 5);
    double total = 0;
    for (int i = 0; i < 5; ++i) total += counts->pArray->elements[i].val;
    EXPECT_EQ(total + 1, g_GCSlotTable.liveCount);  // all but the array, made after the count
    EXPECT_GE(total, 2);  // at least a and the stats struct
}

TEST_F(MiscRowsTest, OverlayBitCallStackAndDebuggerMessages) {
    const uint32_t flags = g_CommandLine.debugOverlayFlags;
    // Starting from another bit that is already set shows that the row touches only bit 0x02: 0x10
    // becomes 0x12 and then 0x10 again.
    g_CommandLine.debugOverlayFlags = 0x10;
    Call("show_debug_overlay", {Bool(1)});
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0x12u);
    Call("show_debug_overlay", {Bool(0)});
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0x10u);
    g_CommandLine.debugOverlayFlags = flags;

    RValue stack = Call("debug_get_callstack", {});
    ASSERT_EQ(RValue_Kind(&stack), VALUE_ARRAY);
    EXPECT_GE(stack.pArray->length, 1);

    std::vector<std::string> logged;
    g_logged = &logged;
    Misc_SetDebugLog([](const char* text) { g_logged->push_back(text); });
    const bool layers = g_LayersMode;
    tagIConsole* console = g_DebugConsole;
    struct Quiet : tagIConsole {
        void Output(const char*, ...) override {}
    } quiet;
    // The console is replaced for the messages below so that the test writes nothing to the real
    // one.
    g_DebugConsole = &quiet;
    // Outside layer mode the message must not reach the hook, so this text is absent from the
    // expected list.
    g_LayersMode = false;
    RValue quietText = Str("not logged");
    Call("show_debug_message", {quietText});
    RValue_Free(&quietText);
    g_LayersMode = true;
    // The %d must come through unchanged, which shows that the text is not expanded as a format.
    RValue text = Str("logged %d");
    Call("show_debug_message", {text});
    RValue_Free(&text);
    Call("show_debug_message", {Real(1.5)});
    g_LayersMode = layers;
    g_DebugConsole = console;
    // The hook goes before g_logged is cleared, since it dereferences that pointer on each
    // message.
    Misc_SetDebugLog(nullptr);
    g_logged = nullptr;
    EXPECT_EQ(logged, (std::vector<std::string>{"logged %d", "1.50"}));
}

}  // namespace
