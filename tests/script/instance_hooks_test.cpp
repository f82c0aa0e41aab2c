// Instances as the script built-ins and the object model see them once the hooks are in:
// "method" binds the instance an id, self or object index designates and "method_get_self"
// answers its id; the object model reads an instance as its id and prints it through the
// instance prototype's "toString".
#include <string>
#include <vector>

#include "instance_fixture.h"
#include "script/builtins_maths.h"
#include "script/builtins_type.h"
#include "script/function_registry.h"
#include "script/instance_hooks.h"
#include "script/js_convert.h"
#include "script/js_function.h"
#include "script/js_intrinsics.h"
#include "script/js_object.h"
#include "script/script_table.h"
#include "vm_fixture.h"
#include "world/object_type.h"
#include "world/room.h"

namespace {

using script_test::Object;
using script_test::Real;
using script_test::Undefined;

// Calls a registered built-in with exactly these arguments and self.
RValue CallBuiltin(const char* name, std::vector<RValue> args, TWObjectBase* self = nullptr) {
    RValue result;
    // Starting from undefined means that a name with no callback, or a callback that writes
    // nothing, answers undefined and not stray bytes.
    RValue_SetUndefined(&result);
    int index = -1;
    EXPECT_TRUE(Code_Function_Find(name, &index)) << name;
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int declared = 0;
    Code_Function_GetInfo(index, &entry, &callback, &declared);
    // The EXPECT_TRUE above only records a failure and goes on, so an entry without a callback has
    // to be caught here before the call.
    if (!callback) return result;
    // The scope takes the name and the argument count and lives until the return, so it covers the
    // whole callback.
    BuiltinCallScope scope(name, static_cast<int>(args.size()));
    // The same pointer goes in as self and as other, which is why the targets -1 and -2 give the
    // same instance in the tests.
    callback(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), static_cast<int>(args.size()),
             args.empty() ? nullptr : args.data());
    return result;
}

std::string TextOf(RValue v) {
    // A value that is no string becomes text such as "<kind 5>", so a failed comparison shows the
    // kind and string access is never tried on another kind.
    std::string text = RValue_Kind(&v) == VALUE_STRING ? RValue_StringText(&v) : "<kind " + std::to_string(v.kind) + ">";
    // The text is already copied out, so the value can go. Callers hand their value over and do
    // not free it again.
    RValue_Free(&v);
    return text;
}

// Fixture with a room of three instances: a_ and b_ of object 0 and c_ of object 1. fn_ is the
// script reference that Bind passes to "method", so the tests only choose the target and the self.
class InstanceHooksTest : public instance_test::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        int index = -1;
        // Registration happens only when "method" is not found, so a table already filled by an
        // earlier test in the same process is not filled twice.
        if (!Code_Function_Find("method", &index)) Math_RegisterFunctions();
        Instance_InstallScriptHooks();
        script_.name = "pwl_Script_mover";
        // Made with a null native routine; the script set on the next line is the only code the
        // reference leads to.
        fn_ = ScriptRef_CreateNative(nullptr, "mover");
        fn_->script = &script_;
        a_ = Make(10, 0, 100001, 0);
        b_ = Make(20, 0, 100002, 0);
        c_ = Make(30, 0, 100003, 1);
        // Object 0 has both a_ and b_, with a_ entered first, so a lookup by object index 0 has a
        // definite first instance to give.
        EnterRoom({a_, b_, c_});
    }
    // The hooks are process-wide pointers, so they are reset here before the base fixture goes; a
    // later test would otherwise start with this one's lookups.
    void TearDown() override {
        script_.staticObject = nullptr;  // the collector owns it
        Method_SetInstanceLookup(nullptr);
        g_pJSInstanceId = nullptr;
        g_pTargetGetFirstInstance = nullptr;
        Method_ForgetSharedPrototype();
        InstanceTest::TearDown();
    }
    // method (target, the test script) made with the given self.
    RValue Bind(RValue target, TWObjectBase* self = nullptr) { return CallBuiltin("method", {target, Object(fn_)}, self); }

    // Held by value while fn_ points at it, so the reference is good only as long as the fixture
    // lives.
    CScript script_;
    CScriptRef* fn_ = nullptr;
    CInstance *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
};

TEST_F(InstanceHooksTest, MethodBindsTheInstanceATargetDesignates) {
    struct Case {
        double target;
        CInstance* self;
        CInstance** expected;
    };
    const Case cases[] = {
        {100002, nullptr, &b_},  // an id
        {-1, nullptr, &c_},      // self
        {-2, nullptr, &c_},      // other (the same here)
        {1, nullptr, &c_},       // the first instance of an object type
        {0, nullptr, &a_},
    };
    for (const Case& k : cases) {
        // c_ is self in each round: -1 and -2 must land on it, while 100002 and 0 must pass it
        // over and give b_ and a_.
        RValue m = Bind(Real(k.target), c_);
        // Has to hold before the cast below, which takes pObj to be a CScriptRef.
        ASSERT_TRUE(ScriptRef_IsCallable(&m)) << k.target;
        auto* ref = static_cast<CScriptRef*>(m.pObj);
        ASSERT_EQ(RValue_Kind(&ref->boundSelf), VALUE_OBJECT) << k.target;
        EXPECT_EQ(ref->boundSelf.pObj, *k.expected) << k.target;
        // The binding is checked twice, as the stored pointer above and as the number a script
        // would get back.
        RValue self = CallBuiltin("method_get_self", {m});
        ASSERT_EQ(RValue_Kind(&self), VALUE_REAL) << k.target;  // an instance answers its id
        EXPECT_EQ(self.val, (*k.expected)->id) << k.target;
    }
}

TEST_F(InstanceHooksTest, MethodBoundToAnInstanceValueAnswersItsId) {
    // The target is the instance itself and no self is passed, so nothing here depends on looking
    // up a number.
    RValue m = Bind(Object(b_));
    RValue self = CallBuiltin("method_get_self", {m});
    ASSERT_EQ(RValue_Kind(&self), VALUE_REAL);
    EXPECT_EQ(self.val, 100002);
    // A struct stays an object value.
    TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue bound = CallBuiltin("method_get_self", {Bind(Object(s))});
    ASSERT_EQ(RValue_Kind(&bound), VALUE_OBJECT);
    EXPECT_EQ(bound.pObj, s);
}

TEST_F(InstanceHooksTest, MethodReportsTargetsWithoutAUsableInstance) {
    // Both flags are set by hand and the instances stay where EnterRoom put them, so the lookups
    // must refuse them for their flags and not for being absent.
    b_->instFlags |= INSTANCE_DESTROYED;
    a_->instFlags |= INSTANCE_DEACTIVATED;
    const struct {
        double target;
        const char* error;
    } cases[] = {
        {100099, "Unable to find instance for id 100099"},  // no such id
        {100002, "Unable to find instance for id 100002"},  // destroyed
        {0, "Unable to find instance for id 0"},            // only a destroyed and a deactivated one
        {-4, "Unable to find instance for id -4"},
    };
    for (const auto& k : cases) {
        std::string error = script_test::ErrorOf([&] {
            RValue m = Bind(Real(k.target));
            EXPECT_EQ(RValue_Kind(&m), VALUE_UNDEFINED);
        });
        EXPECT_EQ(error, k.error);
    }
    // A struct self is no instance.
    TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // -1 asks for self, and self is a struct here; the message names the target as given, -1.
    EXPECT_EQ(script_test::ErrorOf([&] { Bind(Real(-1), s); }), "Unable to find instance for id -1");
}

TEST_F(InstanceHooksTest, ObjectModelReadsAnInstanceAsItsId) {
    RValue v = Object(b_);
    RValue n = Undefined();
    // A return of 0 is success. n starts as undefined, so a conversion that wrote nothing would
    // fail the kind check that follows.
    ASSERT_EQ(JS_ToNumber(&n, &v, false), 0);
    ASSERT_EQ(RValue_Kind(&n), VALUE_REAL);
    EXPECT_EQ(n.val, 100002);
}

TEST_F(InstanceHooksTest, InstancesPrintTheirMembersThroughTheirPrototype) {
    TWObjectBase* proto = a_->prototype;
    ASSERT_EQ(proto, Instance_Prototype());
    EXPECT_STREQ(proto->className, "[[Instance]]");
    // The search starts at a_ and still finds the member, yet the texts expected below do not list
    // toString.
    RValue* toString = Struct_FindMember(a_, "toString");
    ASSERT_NE(toString, nullptr);
    ASSERT_TRUE(JS_IsCallable(toString));
    EXPECT_EQ(toString->flags, static_cast<uint32_t>(RVALUE_CONFIGURABLE | RVALUE_WRITABLE));

    TWObjectBase::AddReal(a_, "score", 5, 0);
    EXPECT_EQ(TextOf(CallBuiltin("string", {Object(a_)})), "{ score : 5 }");
    // The same instance is converted again through JS_ToString, which must give the text that the
    // "string" built-in gave.
    RValue text = Undefined();
    RValue v = Object(a_);
    ASSERT_EQ(JS_ToString(&text, &v), 0);
    EXPECT_EQ(TextOf(text), "{ score : 5 }");
    // With no members the opening "{ " and the closing " }" meet, which leaves two spaces between
    // the braces.
    EXPECT_EQ(TextOf(CallBuiltin("string", {Object(b_)})), "{  }");
}

TEST_F(InstanceHooksTest, InstanceToStringOutlivesCollectorTearDownAndNameTableReloads) {
    // From here on a_, b_ and c_ dangle, so the rest of the test works only with a newly made
    // instance.
    Instance_DeleteAll();
    GC_FreeAllObjects();  // frees every collected object
    Code_Variable_Init(0, 0, 0);  // and a new game load builds the name table anew
    // Allocated before the new instance is made, so the name takes an early id of the new table,
    // one under which a member kept from the old table could still sit.
    Code_Variable_FindAlloc(nullptr, "first_name_of_the_new_table");
    CInstance* again = Make(0, 0, 100010, 0);
    TWObjectBase::AddReal(again, "lives", 3, 0);
    EXPECT_EQ(TextOf(CallBuiltin("string", {Object(again)})), "{ lives : 3 }");
    RValue* member = Struct_FindMember(again, "first_name_of_the_new_table");
    EXPECT_EQ(member, nullptr);  // no stale member under a reused id
}

// ---- through running code --------------------------------------------------------------------
CInstance* g_First = nullptr;
void FirstInstance(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // The whole 64-bit payload is cleared before the pointer goes in, so a narrower pointer leaves
    // no old bits behind.
    r.v64 = 0;
    r.pObj = g_First;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// Fixture that runs script text through the VM. A test adds its scripts first and then calls
// RunWithInstances, which loads them, makes the instances and runs script 0.
class InstanceHooksVMTest : public vmtest::VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        World_Reset();
        Variable_InitAllBuiltIns();
        Math_RegisterFunctions();
        Code_Function_Add("first_instance", FirstInstance, 0, 0);
        Instance_InstallScriptHooks();
        a_.name = "obj_a";
        a_.index = 0;
        ObjectMap_Add(&a_);
    }
    void TearDown() override {
        // The instances go while the world that files them still stands; g_First points at one of
        // them and is cleared for that reason.
        Instance_DeleteAll();
        World_Reset();
        g_First = nullptr;
        Method_SetInstanceLookup(nullptr);
        g_pJSInstanceId = nullptr;
        g_pTargetGetFirstInstance = nullptr;
        Method_ForgetSharedPrototype();
        VMTest::TearDown();
    }
    // Loads the scripts, then files two instances of obj_a (as a room start does) and runs
    // script 0 with the first as self.
    RValue RunWithInstances(std::string* error = nullptr) {
        LoadWithInstances();
        return Run(0, error);
    }
    void LoadWithInstances() {
        Load();
        for (int id : {100001, 100002}) {
            // The x position comes from the id: 100001 - 100000 = 1 for the first and 2 for the
            // second.
            CInstance* inst = CInstance::Create(static_cast<float>(id - 100000), 0, id, 0, true);
            inst->SetId(id, true);
            made_.push_back(inst);
        }
        g_RunRoom = &room_;
        for (CInstance* inst : made_) inst->UpdateDepth();
        // g_First and self_ are the same instance, so a member that a script sets on self shows up
        // in what first_instance answers.
        g_First = made_[0];
        self_ = made_[0];
    }
    CObject a_;
    CRoom room_;
    std::vector<CInstance*> made_;
};

TEST_F(InstanceHooksVMTest, MethodOfAnIdGivesThatIdBack) {
    // Arguments are pushed last first. 100001 is the function, meaning script 1 as 100000 + 1 and
    // not the instance with that id; 100002 ends on top as the target.
    AddScript("main",
              "push.d 100001\nconv.d.v\npush.d 100002\nconv.d.v\ncall.i method 2\n"  // method(100002, script 1)
              "call.i method_get_self 1\nret.v\n");
    // The script is only bound; nothing in this test calls it.
    AddScript("mover", "push.d 1\nconv.d.v\nret.v\n");
    RValue r = RunWithInstances();
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 100002);
}

TEST_F(InstanceHooksVMTest, MethodOfSelfBindsTheRunningInstance) {
    AddScript("main",
              "push.d 100001\nconv.d.v\npush.d -1\nconv.d.v\ncall.i method 2\n"
              "call.i method_get_self 1\nret.v\n");
    AddScript("mover", "push.d 1\nconv.d.v\nret.v\n");
    RValue r = RunWithInstances();
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    // This is the id of the running instance; the script number pushed in main merely happens to
    // be the same.
    EXPECT_EQ(r.val, 100001);
}

// The running self as a built-in sees it: an instance as its id, the global object as -5.
void SelfAsNumber(RValue& r, CInstance* self, CInstance*, int, RValue*) {
    const auto* obj = reinterpret_cast<TWObjectBase*>(self);
    // -100 marks a self that is neither an instance nor the global object, and it matches no
    // expected value.
    double v = -100;
    if (obj && obj == GlobalObject) v = -5;
    else if (obj && obj->objectKind == OBJECT_KIND_INSTANCE) v = self->id;
    RValue_SetReal(&r, v);
}

// A built-in called by its index, and a native method, with a number below the callee: they
// run as the first instance that number designates, and a number naming nothing stops the call.
TEST_F(InstanceHooksVMTest, ANativeCalleeRunsAsWhatTheNumberBelowItNames) {
    Code_Function_Add("self_as_number", SelfAsNumber, 0, 0);
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("self_as_number", &index));
    struct Case {
        const char* self;
        double expected;
        const char* error;
    } cases[] = {
        {"100002", 100002, ""},
        {"-5", -5, ""},
        {"100500", 0, "Unable to get object for index 100500\n"},
    };
    const std::string callees[] = {"push.d " + std::to_string(index) + "\nconv.d.v\n", "push.v arguments.argument0\n"};
    // Scripts are numbered in the order they are added, two per case: 0 and 1 for "100002", up to
    // 4 and 5 for "100500". The run loops below count with script++ and must keep this nesting.
    for (const Case& c : cases)
        for (const std::string& callee : callees)
            AddScript("main", std::string("push.d ") + c.self + "\nconv.d.v\n" + callee + "callv.v 0\nret.v\n", 1);
    LoadWithInstances();
    int script = 0;
    for (const Case& c : cases) {
        for (const char* form : {"built-in index", "native method"}) {
            // The method is passed in both forms, but only the script that pushes argument0 reads
            // it.
            RValue method = Object(ScriptRef_CreateNative(SelfAsNumber, "self_as_number"));
            std::string error;
            RValue r = Run(script++, &error, {method});
            EXPECT_EQ(error, c.error) << c.self << " / " << form;
            // A stopped call has no result to compare, so the expected 0 of the "100500" case is
            // not looked at.
            if (!*c.error) {
                EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << c.self << " / " << form;
                EXPECT_EQ(r.val, c.expected) << c.self << " / " << form;
            }
            RValue_Free(&r);
        }
    }
}

TEST_F(InstanceHooksVMTest, ObjectModelArithmeticReadsAnInstanceAsItsId) {
    // first_instance leaves the object itself on the stack, and the subtraction has to read it as
    // its id: 100001 - 1 = 100000.
    AddScript("main", "call.i first_instance 0\npush.d 1\nconv.d.v\nsub.v.v 1\nret.v\n");
    RValue r = RunWithInstances();
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 100000);
}

TEST_F(InstanceHooksVMTest, ObjectModelConcatenationPrintsTheInstance) {
    AddScript("main",
              "push.d 5\nconv.d.v\npop.v.v self.score\n"
              "push.s \"me: \"\nconv.s.v\ncall.i first_instance 0\nadd.v.v 1\nret.v\n");
    std::string error;
    RValue r = RunWithInstances(&error);
    // Compared before the text, so a run that stopped shows its message and not just a wrong
    // result.
    EXPECT_EQ(error, "");
    EXPECT_EQ(TextOf(r), "me: { score : 5 }");
}

}  // namespace
