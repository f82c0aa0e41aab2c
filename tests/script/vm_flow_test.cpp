// Variable targets, with-blocks, statics, keyed and element access, argument counts and the
// exact read and write error texts of the virtual machine.
#include <ostream>
#include <string>
#include <tuple>

#include "script/script_array.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// Target -1 runs the block on the object self already names, so x is read through other as 3 and
// written back through self as 4. The last read comes after popenv and finds the 4 only if self
// names that object again.
TEST_F(VMTest, WithBlockOverSelfSwapsOtherAndRestores) {
    // Inside with(self) other is the old self; afterwards self and other are back.
    RValue r = RunListing(
        "push.d 3\nconv.d.v\npop.v.v self.x\n"
        "push.i -1\npushenv end\nbody:\npush.v other.x\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.x\npopenv body\nend:\n"
        "push.v self.x\nret.v\n");
    EXPECT_EQ(r.val, 4);
}

// The first pushenv is marked to take the struct straight from the stack; the second needs -9
// pushed above it. The y stored by the first block feeds the product in the second, so both must
// have run on the same struct.
TEST_F(VMTest, WithBlockOverStructsRunsOnTheStruct) {
    // with (s) { x = 7; y = other.x } through bit 23 and through the -9 target.
    RValue r = RunListing(
        "push.d 5\nconv.d.v\npop.v.v self.x\n"
        "call.i new_struct 0\npop.v.v local.s\n"
        "push.v local.s\npushenv struct end1\nb1:\npush.d 7\nconv.d.v\npop.v.v self.x\npush.v other.x\npop.v.v self.y\npopenv b1\nend1:\n"
        "push.v local.s\npush.i -9\npushenv end2\nb2:\npush.v self.x\npush.v self.y\nmul.v.v\npop.v.v self.z\npopenv b2\nend2:\n"
        "push.v local.s\npush.v stacktop.z\npush.v self.x\nadd.v.v\nret.v\n");
    EXPECT_EQ(r.val, 35 + 5);  // s.z = 7 * 5, and our own x is untouched
}

// popenv exit drops the environment of the with-block without looping, and the branch then skips
// the ordinary popenv. The 9 went to the struct, so a self that was not restored would make the
// last read return 9.
TEST_F(VMTest, WithBlockBreakOutRestoresSelf) {
    RValue r = RunListing(
        "push.d 1\nconv.d.v\npop.v.v self.x\n"
        "call.i new_struct 0\npushenv struct end\nbody:\npush.d 9\nconv.d.v\npop.v.v self.x\npopenv exit\nb end\npopenv body\nend:\n"
        "push.v self.x\nret.v\n");
    EXPECT_EQ(r.val, 1);
}

// pushenv finds nothing to run on and jumps straight to its end label, so the store of 9 is never
// executed.
TEST_F(VMTest, WithBlockOverNoInstanceSkipsTheBody) {
    RValue r = RunListing(
        "push.d 1\nconv.d.v\npop.v.v self.x\n"
        "push.i -4\npushenv end\nbody:\npush.d 9\nconv.d.v\npop.v.v self.x\npopenv body\nend:\n"
        "push.v self.x\nret.v\n");
    EXPECT_EQ(r.val, 1);
}

// isstaticok.e tells bt whether to jump over the store of 5, and setstatic.e records that it has
// been done. One load and two runs take the counter from 5 to 6 and then to 7; a repeated
// initialiser would give 6 both times.
TEST_F(VMTest, StaticsInitialiseOnce) {
    AddScript("main",
              "isstaticok.e\nbt ready\npush.d 5\nconv.d.v\npop.v.v static.counter\nsetstatic.e\n"
              "ready:\npush.v static.counter\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v static.counter\n"
              "push.v static.counter\nret.v\n");
    Load();
    RValue a = Run(0);
    RValue b = Run(0);
    EXPECT_EQ(a.val, 6);
    EXPECT_EQ(b.val, 7);
}

// The marker of initialised statics has a fixed id of its own: running statics code takes no
// position in the name table, so the first name made at run time still gets the id after the
// game's last one; and a game loaded later initialises its own statics once.
TEST_F(VMTest, StaticsMarkerTakesNoNameAndEveryLoadedGameInitialisesItsStatics) {
    const std::string statics =
        "isstaticok.e\nbt ready\npush.d 5\nconv.d.v\npop.v.v static.counter\nsetstatic.e\n"
        "ready:\npush.v static.counter\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v static.counter\n"
        "push.v static.counter\nret.v\n";
    AddScript("main", statics);
    Load();
    // The static struct names its own members ("toString") when it is made.
    ASSERT_NE(CCode_GetStaticStruct(Script_Get(0)->code), nullptr);
    // Counted after the static struct exists and before the first run, so that names added by
    // making the struct are not put down to the statics instructions.
    const int names = Code_Variable_Count();
    RValue first = Run(0);
    RValue second = Run(0);
    EXPECT_EQ(first.val, 6);
    EXPECT_EQ(second.val, 7);
    EXPECT_EQ(Code_Variable_Lookup(nullptr, "@@static_initialised@@"), -1);
    // Ids follow positions in the table, so one name slipped in by the two runs would make this id
    // one higher.
    EXPECT_EQ(Code_Variable_FindAlloc(nullptr, "fresh"), VARIABLE_ID_BASE + names);

    // Another game, whose names are numbered differently.
    pwtest::GameDataWriter game;
    pwtest::CodeOptions o;
    // The pads script is never run. It comes first and mentions pad0 and pad1 so that counter gets
    // a different id from the one it had in the first game.
    game.AddScript("pads", game.AddCode("pwl_Script_pads", "push.v self.pad0\npopz.v\npush.v self.pad1\npopz.v\nexit.i\n", o));
    game.AddScript("main", game.AddCode("pwl_Script_main", statics, o));
    pwtest::Bytes file = game.Build();
    // Loading goes in a fixed order: set the image, prescan it, process its chunks, prepare the
    // scripts. The asserts stop the test at the first step that fails, since the later ones build
    // on it.
    Caddow_SetGameImage(file.data(), file.size());
    ASSERT_TRUE(Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    ASSERT_TRUE(Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    std::string error;
    ASSERT_TRUE(Script_Prepare(&error)) << error;
    // Script 1 is main here, because pads took index 0. State carried over from the first game
    // would skip the initialiser; a fresh start gives 6 and 7 again.
    RValue a = Run(1);
    RValue b = Run(1);
    EXPECT_EQ(a.val, 6);
    EXPECT_EQ(b.val, 7);
}

// A keyed store wants the value first, then the container, then the key as a variable. The plain
// store to a[0] makes an array of one element, so the keyed store of 4 * 2 = 8 at index 2 also has
// to lengthen it.
TEST_F(VMTest, KeyedAccessOnStructsAndArrays) {
    // s[$ "k"] = 4; a[2] = s[$ "k"] * 2 (keyed on both), read back a[2] by key.
    RValue r = RunListing(
        "call.i new_struct 0\npop.v.v local.s\n"
        "push.d 4\nconv.d.v\npush.v local.s\npush.s \"k\"\nconv.s.v\npop.v.v keyed.#100000\n"
        "push.d 0\nconv.d.v\npush.i 0\npop.v.v local.a[]\n"
        "push.v local.s\npush.s \"k\"\nconv.s.v\npush.v keyed.#100000\npush.d 2\nconv.d.v\nmul.v.v\n"
        "push.v local.a\npush.d 2\nconv.d.v\npop.v.v keyed.#100000\n"
        "push.v local.a\npush.d 2\nconv.d.v\npush.v keyed.#100000\nret.v\n");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 8);
}

// A store's entries by the order its type 1 names: with 5 the reference's entries (the
// struct, the container and key, the index, a popped instance kind) lie on top of the value,
// with 2 the value lies on top of them. Each listing stores 7 into s (made empty first) and
// reads it back.
struct PopOrder {
    const char* name;
    const char* store;
    // Must leave a variable on top of the stack, because ret.v follows directly.
    const char* read;
};

// GoogleTest finds this by argument-dependent lookup, also for the struct inside the tuple, and
// prints the label instead of raw bytes.
void PrintTo(const PopOrder& c, std::ostream* os) { *os << c.name; }

class VMPopOrder : public VMTest, public ::testing::WithParamInterface<std::tuple<PopOrder, bool>> {
protected:
    // The debug mode is a global, so it is cleared here and not in the test body: a failing ASSERT
    // leaves the body early, but TearDown still runs.
    void TearDown() override {
        g_VMDebugMode = false;
        VMTest::TearDown();
    }
};

TEST_P(VMPopOrder, StoresIntoTheEntryTheOrderNames) {
    const PopOrder& c = std::get<0>(GetParam());
    g_VMDebugMode = std::get<1>(GetParam());
    RValue r = RunListing(std::string("call.i new_struct 0\npop.v.v local.s\n") + c.store + c.read + "ret.v\n");
    // Holds for the rows that push an int32 7 as well: once stored in a member it reads back as a
    // real.
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL) << c.store;
    EXPECT_EQ(r.val, 7);
}

#define SEVEN "push.d 7\nconv.d.v\n"
#define KEY "push.s \"k\"\nconv.s.v\n"
// Eight orders times two debug settings give sixteen tests. VariableValueOnTopOfStruct stores a
// variable with pop.i.v, which shows that the order follows the first type letter and not the type
// of the value. The popinst row has -9 above the struct as one more entry to take off.
INSTANTIATE_TEST_SUITE_P(
    Orders, VMPopOrder,
    ::testing::Combine(
        ::testing::Values(
            PopOrder{"StructOnTop", SEVEN "push.v local.s\npop.v.v stacktop.x\n", "push.v local.s\npush.v stacktop.x\n"},
            PopOrder{"StructAndIndexOnTop", SEVEN "push.v local.s\npush.i 1\npop.v.v stacktop.a[]\n",
                     "push.v local.s\npush.i 1\npush.v stacktop.a[]\n"},
            PopOrder{"StructAndKindOnTop", SEVEN "push.v local.s\npush.i -9\npop.v.v stacktop.x popinst\n",
                     "push.v local.s\npush.v stacktop.x\n"},
            PopOrder{"ContainerAndKeyOnTop", SEVEN "push.v local.s\n" KEY "pop.v.v keyed.#100000\n",
                     "push.v local.s\n" KEY "push.v keyed.#100000\n"},
            PopOrder{"ValueOnTopOfStruct", "push.v local.s\npush.i 7\npop.i.i stacktop.x\n",
                     "push.v local.s\npush.v stacktop.x\n"},
            PopOrder{"ValueOnTopOfStructAndIndex", "push.v local.s\npush.i 1\npush.i 7\npop.i.i stacktop.a[]\n",
                     "push.v local.s\npush.i 1\npush.v stacktop.a[]\n"},
            PopOrder{"VariableValueOnTopOfStruct", "push.v local.s\n" SEVEN "pop.i.v stacktop.x\n",
                     "push.v local.s\npush.v stacktop.x\n"},
            PopOrder{"ValueOnTopOfContainerAndKey", "push.v local.s\n" KEY "push.i 7\npop.i.i keyed.#100000\n",
                     "push.v local.s\n" KEY "push.v keyed.#100000\n"}),
        ::testing::Bool()));
#undef SEVEN
#undef KEY

// The array starts with one element, so pushac at index 1 has to provide the inner array into
// which popaf stores the 7 at index 2. On the way back the first pushaf yields the inner array and
// the second its element.
TEST_F(VMTest, ElementReferencesWriteNestedArrays) {
    // a[1][2] = 7 through pushac/popaf, then read back through pushaf twice.
    RValue r = RunListing(
        "push.d 0\nconv.d.v\npush.i 0\npop.v.v local.a[]\n"
        "push.d 7\nconv.d.v\npush.v local.a\npush.i 1\npushac.e\npush.i 2\npopaf.e\n"
        "push.v local.a\npush.i 1\npushaf.e\npush.i 2\npushaf.e\nret.v\n");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 7);
}

TEST_F(VMTest, MoreArgumentsThanDeclaredAreAllPassed) {
    // The callee declares one argument and is given three; argument 0 is pushed last.
    AddScript("main",
              "push.d 30\nconv.d.v\npush.d 20\nconv.d.v\npush.d 10\nconv.d.v\ncall.i callee 3\nret.v\n");
    AddScript("callee", "push.v arguments.argument2\npush.v arguments.argument0\nsub.v.v\nret.v\n", 1);
    Load();
    RValue r = Run(0);
    // Argument 2 is 30 and argument 0 is 10. Reversed numbering would give -20, and dropping the
    // surplus arguments would leave argument 2 without its value.
    EXPECT_EQ(r.val, 20);
}

// The script overwrites its argument and returns something else, so the 9 can reach the caller's
// array only by being copied back over the 2.
TEST_F(VMTest, ArgumentsAreCopiedBackToTheCaller) {
    AddScript("main", "push.d 9\nconv.d.v\npop.v.v arguments.argument0\npush.d 1\nconv.d.v\nret.v\n", 1);
    Load();
    RValue in[1];
    RValue_SetReal(&in[0], 2);
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(Script_Get(0)->code, self_, self_, &result, nullptr, 1, in);
    EXPECT_EQ(in[0].val, 9);
}

TEST_F(VMTest, ReadingAnArgumentBeyondTheCountIsUndefined) {
    RValue r = RunListing("push.v arguments.argument5\nbreak.e -10\nconv.i.v\nret.v\n");
    EXPECT_EQ(r.val, 1);
}

// The store names the builtin scope; marking the name is what sends it to the global object, where
// the next read looks. The mark is set by id, so it comes after Load and before the run.
TEST_F(VMTest, GlobalVarIdsGoToTheGlobalObject) {
    AddScript("main", "push.d 4\nconv.d.v\npop.v.v builtin.gv\npush.v global.gv\nret.v\n");
    Load();
    Variable_MarkGlobalVar(Code_Variable_LookupId("gv"));
    RValue r = Run(0);
    EXPECT_EQ(r.val, 4);
}

bool ReadOnlyGetter(TWObjectBase*, int, RValue* out) {
    RValue_SetReal(out, 11);
    return true;
}

// As the first entry registered, ro_value can be read by index 0 as well as by name, which gives
// 11 + 11 = 22. The null setter makes it read-only, so the store in the second script ends in an
// error.
TEST_F(VMTest, BuiltinVariablesGoThroughTheRegistry) {
    Variable_AddBuiltIn("ro_value", ReadOnlyGetter, nullptr, 0);
    std::string error;
    AddScript("main", "push.b.v builtin.#0\npush.v builtin.ro_value\nadd.v.v\nret.v\n");
    AddScript("write", "push.d 1\nconv.d.v\npop.v.v builtin.ro_value\nexit.i\n");
    Load();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 22);
    Run(1, &error);
    EXPECT_EQ(error, "unable to set built in variable ro_value\n");
}

// Links the running code's locals (argument 1: 0) or the global object (1) to the struct
// in argument 0 as its enclosing scope.
void Enclose(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Argument 0 must be a struct, as its object pointer is taken without a look at the kind. The
    // listings push it last because argument 0 is on top.
    TWObjectBase* scope = args[0].pObj;
    if (RValue_ToReal(&args[1]) == 0) g_pCurrentExec->locals->prototype = scope;
    else GlobalObject->prototype = scope;
}

// x is found in the enclosing struct, so 5 + 1 goes back there; y has no holder and becomes a
// local with 100. A store that made a local x instead would leave s.x at 5 and give 105.
TEST_F(VMTest, LocalScopeChainReadsAndWritesTheInnermostHolder) {
    Code_Function_Add("enclose", Enclose, 2, 0);
    RValue r = RunListing(
        "push.d 0\nconv.d.v\npop.v.v local.own\n"
        "call.i new_struct 0\npop.v.v local.s\npush.d 5\nconv.d.v\npush.v local.s\npop.v.v stacktop.x\n"
        "push.d 0\nconv.d.v\npush.v local.s\ncall.i enclose 2\npopz.v\n"
        "push.v localscope.x\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v localscope.x\n"  // s.x = 6
        "push.d 100\nconv.d.v\npop.v.v localscope.y\n"                                // a new local
        "push.v local.s\npush.v stacktop.x\npush.v local.y\nadd.v.v\nret.v\n");
    EXPECT_EQ(r.val, 106);
}

// x is found in the linked struct and doubled from 5 to 10, while z has no holder and becomes a
// global with 3. Had the store of x made a global instead, the sum would be 8.
TEST_F(VMTest, GlobalScopeChainFollowsTheGlobalObject) {
    Code_Function_Add("enclose", Enclose, 2, 0);
    RValue r = RunListing(
        "call.i new_struct 0\npop.v.v local.s\npush.d 5\nconv.d.v\npush.v local.s\npop.v.v stacktop.x\n"
        "push.d 1\nconv.d.v\npush.v local.s\ncall.i enclose 2\npopz.v\n"
        "push.v globalscope.x\npush.d 2\nconv.d.v\nmul.v.v\npop.v.v globalscope.x\n"  // s.x = 10
        "push.d 3\nconv.d.v\npop.v.v globalscope.z\n"                                  // global.z
        "push.v local.s\npush.v stacktop.x\npush.v global.z\nadd.v.v\nret.v\n");
    // The global object is shared, so its link to a struct of this run is removed before the
    // fixture is torn down.
    GlobalObject->prototype = nullptr;
    EXPECT_EQ(r.val, 13);
}

struct FlowError {
    const char* listing;
    // Compared whole, so a trailing newline counts: some texts end in one and others do not.
    const char* text;
};
void PrintTo(const FlowError& c, std::ostream* os) { *os << c.listing; }
class VMFlowErrors : public VMTest, public ::testing::WithParamInterface<FlowError> {};

TEST_P(VMFlowErrors, ExactText) {
    std::string error;
    AddScript("main", GetParam().listing);
    Load();
    RValue r = Run(0, &error);
    EXPECT_EQ(error, GetParam().text) << GetParam().listing;
    RValue_Free(&r);
}

// Leaves local a with the single element 1, which is why the out-of-range texts report a length of
// 1.
#define ARRAY1 "push.d 1\nconv.d.v\npush.i 0\npop.v.v local.a[]\n"

// Many numbers in the texts follow from the listing. 100000 is the id of the first name used,
// -2147483648 stands where no index was given, -7 is the local scope, and the key k, which is not
// a known name, shows id -1. The break code -20 is printed as its 32-bit pattern, ffffffec. Odd
// wording is part of what is compared.
INSTANTIATE_TEST_SUITE_P(
    Texts, VMFlowErrors,
    ::testing::Values(
        // Reads.
        FlowError{"push.l.v local.nothing\nret.v\n", "local variable nothing(100000) not set before reading it."},
        FlowError{"push.g.v global.nothing\nret.v\n", "global variable name 'nothing' index (100000) not set before reading it."},
        FlowError{"push.b.v builtin.#700\nret.v\n", "DoPushBuiltin :: variable index is out of range 700 max is 0"},
        FlowError{ARRAY1 "push.i 5\npush.v local.a[]\nret.v\n",
                  "Push :: Execution Error - Variable Index [5] out of range [1] - -7.a(100000,5)"},
        FlowError{"push.d 3\nconv.d.v\npush.v stacktop.x\nret.v\n", "Unable to find instance for object index 3"},
        FlowError{"call.i new_struct 0\npush.v stacktop.x\nret.v\n",
                  "Variable struct.x(100000, -2147483648) cannot be resolved."},
        FlowError{"push.d 3\nconv.d.v\npush.s \"k\"\nconv.s.v\npush.v keyed.x\nret.v\n", "Unable to get object for index 3\n"},
        FlowError{"call.i new_struct 0\npush.s \"k\"\nconv.s.v\npush.v keyed.x\nret.v\n",
                  "Variable struct.k(-1, -2147483648) cannot be resolved."},
        // Writes.
        FlowError{"push.d 1\nconv.d.v\npop.v.v -13.x\nexit.i\n",
                  "Pop :: Execution Error - Variable references invalid object (-13).x"},
        FlowError{"pop.v.~ local.x\nexit.i\n", "Cannot find variable to delete"},
        FlowError{"push.d 1\nconv.d.v\npop.v.u local.x\nexit.i\n", "Pop :: Execution Engine"},
        FlowError{"push.d 1\nconv.d.v\npush.d 3\nconv.d.v\npop.v.v stacktop.x\nexit.i\n",
                  "Unable to find any instance for argument scope '-9 / 100000'"},
        FlowError{ARRAY1 "push.d 1\nconv.d.v\npush.i -1\npop.v.v local.a[]\nexit.i\n",
                  "Pop :: Execution Error - Variable Index [-1] out of range [1] - -7.a(100000,-1)"},
        // Element access.
        FlowError{"push.d 1\nconv.d.v\npush.i 0\npushac.e\nexit.i\n", "variable is not an array"},
        FlowError{ARRAY1 "push.v local.a\npush.i -1\npushac.e\nexit.i\n", "Variable Index [-1] out of range [1]"},
        FlowError{ARRAY1 "push.v local.a\npush.i 4\npushaf.e\nret.v\n", "Variable Index [4] out of range [1]"},
        FlowError{"push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.i 0\npopaf.e\nexit.i\n", "Array setup incorrect"},
        // Stack shapes, calls, the break group.
        FlowError{"push.d 1\npush.d 2\ndup.d 32769\nexit.i\n", "Argument type 0 currently unhandled by DoDup swap mode"},
        FlowError{"break.e -20\nexit.i\n", "Unhandled break instruction ffffffec"},
        FlowError{"call.i new_struct 0\npush.s \"x\"\nconv.s.v\ncallv.v 0\nret.v\n", "Invalid callv target"},
        FlowError{"call.i new_struct 0\npush.d 99998\nconv.d.v\ncallv.v 0\nret.v\n",
                  "attempting to call invalid function with script index 99998"},
        FlowError{"push.d 100077\nconv.d.v\ncall.i #499999 1\nret.v\n", "call to non-existent script\n"},
        // With-blocks.
        FlowError{"push.i -5\npushenv end\nb:\npopenv b\nend:\nexit.i\n", "Cannot use global in with statement"},
        FlowError{"push.i -7\npushenv end\nb:\npopenv b\nend:\nexit.i\n", "Cannot use local in with statement"},
        FlowError{"push.s \"x\"\nconv.s.v\npush.i -9\npushenv end\nb:\npopenv b\nend:\nexit.i\n", "invalid with reference"},
        FlowError{"push.d 1\nconv.d.v\npushenv struct end\nb:\npopenv b\nend:\nexit.i\n", "FOo"}));

#undef ARRAY1

}  // namespace
}  // namespace vmtest
