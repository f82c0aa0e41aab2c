// Every typed instruction with every declared type pair: one table row per pair, built from
// operand specs so that a row states only the pair, the instruction and the golden result.
#include <cmath>
#include <ostream>
#include <string>

#include "vm_fixture.h"

namespace vmtest {
namespace {

// An operand spec: "d:7" double, "f:2.5" float, "i:7" int32, "l:7" int64, "b:1" bool,
// "s:text" string, "vd:7" a real variable, "vl:7" an int64 variable, "vs:text" a string
// variable. Returns the listing that pushes it and sets *letter to its type letter.
std::string PushOf(const std::string& spec, std::string* letter) {
    // The first colon splits the spec, so a spec must have one; later colons stay in the value.
    // "vd:7" gives t = "vd" and v = "7".
    const size_t colon = spec.find(':');
    const std::string t = spec.substr(0, colon), v = spec.substr(colon + 1);
    if (t == "s") {
        *letter = "s";
        return "push.s \"" + v + "\"\n";
    }
    if (t == "vd" || t == "vl" || t == "vs") {
        *letter = "v";
        // Dropping the v leaves the type that is pushed before the conversion: "vd:7" becomes
        // push.d 7 and conv.d.v, "vs:a" a quoted push and conv.s.v.
        const std::string base = t.substr(1);
        const std::string push = base == "s" ? "push.s \"" + v + "\"\n" : "push." + base + " " + v + "\n";
        return push + "conv." + base + ".v\n";
    }
    *letter = t;
    // For the remaining types the letter of the spec is both the push suffix and the stack type,
    // so a misspelt type goes into the listing unchanged.
    return "push." + t + " " + v + "\n";
}

// A plain aggregate, so a row can stop after value and let text and extra take their defaults. The
// left operand is pushed first and the right one lies above it.
struct PairCase {
    const char* op;      // mnemonic; "set" rows give the kind in `extra`
    const char* left;    // operand spec of L (type 2)
    const char* right;   // operand spec of R (type 1); null for the unary instructions
    const char* result;  // stack type letter of the result ("v": a variable)
    uint32_t kind;       // kind of the returned variable
    // A double even for int64 results, which is exact up to 2^53; string rows put 0 here.
    double value;        // its value (reals, int64, bools)
    const char* text = nullptr;  // its text (strings)
    const char* extra = "";      // operand text after the mnemonic
};

// A null pointer must not be streamed as text, so unary rows print a dash for the operand they
// lack.
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.op << " " << c.left << " " << (c.right ? c.right : "-") << " " << c.extra;
}

// Turns a row into a whole script. {"sub", "d:7", "i:2", "d"} becomes push.d 7, push.i 2, sub.i.d,
// conv.d.v and ret.v: the instruction names the type on top of the stack first and the type of the
// left operand, which lies below, second.
std::string ListingOf(const PairCase& c) {
    std::string lt, rt;
    std::string text = PushOf(c.left, &lt);
    if (c.right) {
        text += PushOf(c.right, &rt);
        text += std::string(c.op) + "." + rt + "." + lt + " " + c.extra + "\n";
    } else if (std::string(c.op) == "conv") {
        // conv names its source type and then its target. The target is the result letter of the
        // row, which the plain unary form below has no place for.
        text += "conv." + lt + "." + c.result + "\n";
    } else {
        text += std::string(c.op) + "." + lt + " " + c.extra + "\n";
    }
    // ret.v takes a variable, so a typed result is converted first. A result of type v already is
    // one.
    if (std::string(c.result) != "v") text += std::string("conv.") + c.result + ".v\n";
    return text + "ret.v\n";
}

// Four tables share this class: arithmetic, bits, unary and conversions. Their rows pin the less
// obvious results. Integer div truncates toward zero, so -7 by 2 is -3; rem gives the whole
// quotient, so 7.9 by 2.5 is 3; mod keeps the sign of the left operand, so -5.5 by 2 is -1.5. An
// int64 shift by 70 gives 0 to the left and, for -8, -1 to the right.
class VMPairs : public VMTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(VMPairs, Result) {
    const PairCase& c = GetParam();
    const std::string listing = ListingOf(c);
    RValue r = RunListing(listing);
    // A wrong kind ends the test here, since the checks below would read a member that does not
    // hold the result.
    ASSERT_EQ(RValue_Kind(&r), c.kind) << listing;
    // The text is looked at first because string rows carry no meaningful number. int64 results
    // are read from v64, while reals and bools both come from val.
    if (c.text) {
        EXPECT_STREQ(RValue_StringText(&r), c.text) << listing;
    } else if (c.kind == VALUE_INT64) {
        EXPECT_EQ(r.v64, static_cast<int64_t>(c.value)) << listing;
    } else {
        // Allows a few units in the last place and also accepts equal infinities, which the row
        // dividing -1 by 0 needs.
        EXPECT_DOUBLE_EQ(r.val, c.value) << listing;
    }
    RValue_Free(&r);
}

// These are kinds of returned variables, not stack types. int32, float and double results all
// become reals, so 7 + 2 on two int32 operands has the result letter i but the kind R. L means
// int64 here and has nothing to do with the left operand.
constexpr uint32_t R = VALUE_REAL, L = VALUE_INT64, B = VALUE_BOOL, S = VALUE_STRING;

// L = 7, R = 2 with every numeric pair: the promotion rule picks the stack type.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, VMPairs,
    ::testing::Values(
        PairCase{"add", "d:7", "d:2", "d", R, 9}, PairCase{"add", "d:7", "i:2", "d", R, 9},
        PairCase{"add", "d:7", "l:2", "d", R, 9}, PairCase{"add", "i:7", "d:2", "d", R, 9},
        PairCase{"add", "i:7", "i:2", "i", R, 9}, PairCase{"add", "i:7", "l:2", "l", L, 9},
        PairCase{"add", "l:7", "d:2", "d", R, 9}, PairCase{"add", "l:7", "i:2", "l", L, 9},
        PairCase{"add", "l:7", "l:2", "l", L, 9}, PairCase{"add", "vd:7", "i:2", "v", R, 9},
        PairCase{"add", "vl:7", "i:2", "v", L, 9}, PairCase{"add", "vd:7", "vl:2", "v", R, 9},
        PairCase{"add", "f:7", "f:2", "f", R, 9}, PairCase{"add", "l:7", "s:2", "l", L, 9},
        PairCase{"add", "d:7", "s:2.9", "d", R, 9}, PairCase{"add", "vs:a", "vs:b", "v", S, 0, "ab"},
        PairCase{"sub", "d:7", "d:2", "d", R, 5}, PairCase{"sub", "d:7", "i:2", "d", R, 5},
        PairCase{"sub", "d:7", "l:2", "d", R, 5}, PairCase{"sub", "i:7", "d:2", "d", R, 5},
        PairCase{"sub", "i:7", "i:2", "i", R, 5}, PairCase{"sub", "i:7", "l:2", "l", L, 5},
        PairCase{"sub", "l:7", "d:2", "d", R, 5}, PairCase{"sub", "l:7", "i:2", "l", L, 5},
        PairCase{"sub", "l:7", "l:2", "l", L, 5}, PairCase{"sub", "vl:7", "vl:2", "v", L, 5},
        PairCase{"sub", "s:7", "i:2", "d", R, 5},
        PairCase{"mul", "d:7", "d:2", "d", R, 14}, PairCase{"mul", "d:7", "i:2", "d", R, 14},
        PairCase{"mul", "i:7", "i:2", "i", R, 14}, PairCase{"mul", "i:7", "l:2", "l", L, 14},
        PairCase{"mul", "l:7", "d:2", "d", R, 14}, PairCase{"mul", "l:7", "l:2", "l", L, 14},
        PairCase{"mul", "vd:7", "vd:2", "v", R, 14}, PairCase{"mul", "d:2.9", "s:xy", "s", S, 0, "xyxy"},
        PairCase{"mul", "i:0", "s:xy", "s", S, 0, ""},
        PairCase{"div", "d:7", "d:2", "d", R, 3.5}, PairCase{"div", "d:7", "i:2", "d", R, 3.5},
        PairCase{"div", "d:7", "l:2", "d", R, 3.5}, PairCase{"div", "i:7", "d:2", "d", R, 3.5},
        PairCase{"div", "i:7", "i:2", "i", R, 3}, PairCase{"div", "i:7", "l:2", "l", L, 3},
        PairCase{"div", "l:7", "d:2", "d", R, 3.5}, PairCase{"div", "l:7", "i:2", "l", L, 3},
        PairCase{"div", "l:7", "l:2", "l", L, 3}, PairCase{"div", "i:-7", "i:2", "i", R, -3},
        PairCase{"div", "vd:7", "vd:2", "v", R, 3.5}, PairCase{"div", "d:-1", "d:0", "d", R, -INFINITY},
        PairCase{"rem", "d:7.9", "d:2.5", "d", R, 3}, PairCase{"rem", "d:7.9", "i:2", "d", R, 3},
        PairCase{"rem", "d:7.9", "l:2", "l", L, 3}, PairCase{"rem", "i:7", "d:2.5", "d", R, 3},
        PairCase{"rem", "i:7", "i:2", "i", R, 3}, PairCase{"rem", "i:7", "l:2", "l", L, 3},
        PairCase{"rem", "l:7", "i:2", "l", L, 3}, PairCase{"rem", "l:7", "l:2", "l", L, 3},
        PairCase{"rem", "l:7", "d:2.5", "d", R, 3}, PairCase{"rem", "i:-7", "i:2", "i", R, -3},
        PairCase{"mod", "d:5.5", "d:2", "d", R, 1.5}, PairCase{"mod", "d:5.5", "i:2", "d", R, 1.5},
        PairCase{"mod", "i:7", "d:2.5", "d", R, 2}, PairCase{"mod", "l:7", "d:2", "d", R, 1},
        PairCase{"mod", "i:-7", "i:3", "i", R, -1}, PairCase{"mod", "i:7", "l:3", "l", L, 1},
        PairCase{"mod", "l:-7", "i:3", "l", L, -1}, PairCase{"mod", "l:7", "l:3", "l", L, 1},
        PairCase{"mod", "vd:-5.5", "vd:2", "v", R, -1.5}));

// Bit operations: a double truncates to 64 bits and comes back a double.
INSTANTIATE_TEST_SUITE_P(
    Bits, VMPairs,
    ::testing::Values(
        PairCase{"and", "i:7", "i:2", "i", R, 2}, PairCase{"and", "d:7.9", "i:2", "d", R, 2},
        PairCase{"and", "i:7", "d:2.9", "d", R, 2}, PairCase{"and", "l:7", "i:2", "l", L, 2},
        PairCase{"and", "i:-1", "l:2", "l", L, 2}, PairCase{"and", "l:7", "l:2", "l", L, 2},
        PairCase{"and", "d:7", "l:2", "d", R, 2}, PairCase{"and", "b:1", "b:1", "b", B, 1},
        PairCase{"and", "vd:7", "vd:2", "v", R, 2},
        PairCase{"or", "i:7", "i:8", "i", R, 15}, PairCase{"or", "d:7", "i:8", "d", R, 15},
        PairCase{"or", "l:7", "l:8", "l", L, 15}, PairCase{"or", "b:0", "b:0", "b", B, 0},
        PairCase{"or", "b:0", "b:1", "b", B, 1}, PairCase{"or", "vl:7", "vl:8", "v", L, 15},
        PairCase{"xor", "i:7", "i:2", "i", R, 5}, PairCase{"xor", "d:7", "d:2", "d", R, 5},
        PairCase{"xor", "l:7", "i:2", "l", L, 5}, PairCase{"xor", "b:1", "b:1", "b", B, 0},
        PairCase{"shl", "i:7", "i:2", "i", R, 28}, PairCase{"shl", "i:7", "d:2.9", "d", R, 28},
        PairCase{"shl", "l:7", "i:2", "l", L, 28}, PairCase{"shl", "i:7", "l:2", "l", L, 28},
        PairCase{"shl", "l:7", "l:70", "l", L, 0}, PairCase{"shl", "d:7.5", "d:2", "d", R, 28},
        PairCase{"shl", "vd:7", "vd:2", "v", R, 28},
        PairCase{"shr", "i:-7", "i:1", "i", R, -4}, PairCase{"shr", "l:-8", "l:70", "l", L, -1},
        PairCase{"shr", "l:28", "i:2", "l", L, 7}, PairCase{"shr", "d:28.5", "d:2", "d", R, 7},
        PairCase{"shr", "l:-8", "i:1", "l", L, -4}, PairCase{"shr", "i:-8", "l:1", "l", L, -4}));

// Unary instructions on every stack type.
INSTANTIATE_TEST_SUITE_P(
    Unary, VMPairs,
    ::testing::Values(
        PairCase{"neg", "d:7.5", nullptr, "d", R, -7.5}, PairCase{"neg", "f:2.5", nullptr, "f", R, -2.5},
        PairCase{"neg", "i:7", nullptr, "i", R, -7}, PairCase{"neg", "i:-2147483648", nullptr, "i", R, -2147483648.0},
        PairCase{"neg", "l:7", nullptr, "l", L, -7}, PairCase{"neg", "vd:7", nullptr, "v", R, -7},
        PairCase{"neg", "vl:7", nullptr, "v", L, -7}, PairCase{"neg", "vs:2.5", nullptr, "v", R, -2.5},
        PairCase{"not", "i:7", nullptr, "i", R, -8}, PairCase{"not", "l:7", nullptr, "l", L, -8},
        PairCase{"not", "d:7.9", nullptr, "d", R, -8}, PairCase{"not", "f:7.9", nullptr, "f", R, -8},
        PairCase{"not", "b:1", nullptr, "b", B, 0}, PairCase{"not", "vd:7", nullptr, "v", R, -8},
        PairCase{"not", "vl:7", nullptr, "v", L, -8}));

// Conversions: every source type to every target type.
INSTANTIATE_TEST_SUITE_P(
    Conversions, VMPairs,
    ::testing::Values(
        PairCase{"conv", "d:2.7", nullptr, "i", R, 2, nullptr, ""}, PairCase{"conv", "d:-2.7", nullptr, "l", L, -2},
        PairCase{"conv", "i:3", nullptr, "d", R, 3}, PairCase{"conv", "i:3", nullptr, "l", L, 3},
        PairCase{"conv", "l:5", nullptr, "d", R, 5}, PairCase{"conv", "l:4294967301", nullptr, "i", R, 5},
        PairCase{"conv", "b:1", nullptr, "d", R, 1}, PairCase{"conv", "b:1", nullptr, "l", L, 1},
        PairCase{"conv", "s:4.5", nullptr, "d", R, 4.5}, PairCase{"conv", "s:42", nullptr, "i", R, 42},
        PairCase{"conv", "s:42", nullptr, "l", L, 42}, PairCase{"conv", "vd:2.5", nullptr, "d", R, 2.5},
        PairCase{"conv", "vd:3", nullptr, "i", R, 3}, PairCase{"conv", "vl:9", nullptr, "l", L, 9},
        PairCase{"conv", "vd:3", nullptr, "l", L, 3}, PairCase{"conv", "vl:9", nullptr, "d", R, 9},
        PairCase{"conv", "f:2.75", nullptr, "d", R, 2.75}));

// The conversions whose result needs a second conversion to become a variable.
struct ConvCase {
    // Ends with a variable on the stack and without a final newline; the test adds that and ret.v.
    const char* listing;
    uint32_t kind;
    // Not looked at when text is set; those rows give 0.
    double value;
    // Null for numeric rows, which is how the test tells them from string rows.
    const char* text;
};
class VMConv : public VMTest, public ::testing::WithParamInterface<ConvCase> {};
void PrintTo(const ConvCase& c, std::ostream* os) { *os << c.listing; }

TEST_P(VMConv, Result) {
    const ConvCase& c = GetParam();
    RValue r = RunListing(std::string(c.listing) + "\nret.v\n");
    ASSERT_EQ(RValue_Kind(&r), c.kind) << c.listing;
    if (c.text) {
        EXPECT_STREQ(RValue_StringText(&r), c.text) << c.listing;
    }
    else if (c.kind == VALUE_INT64) {
        EXPECT_EQ(r.v64, static_cast<int64_t>(c.value)) << c.listing;
    }
    else EXPECT_DOUBLE_EQ(r.val, c.value) << c.listing;
    RValue_Free(&r);
}

// The bool rows put the limit between 0.5, which gives false, and 0.75, which gives true; -1 is
// false as well. Bools turn into the words true and false, and the word "true" converts back. A
// float loses its fraction on the way to int32, 7.5 to 7. push.e leaves an int32, so its rows go
// on with conv.i.v.
INSTANTIATE_TEST_SUITE_P(
    Targets, VMConv,
    ::testing::Values(
        ConvCase{"push.d 2.7\nconv.d.b\nconv.b.v", B, 1, nullptr},
        ConvCase{"push.d 0.5\nconv.d.b\nconv.b.v", B, 0, nullptr},
        ConvCase{"push.i 3\nconv.i.s\nconv.s.v", S, 0, "3"},
        ConvCase{"push.i 0\nconv.i.b\nconv.b.v", B, 0, nullptr},
        ConvCase{"push.l 5\nconv.l.s\nconv.s.v", S, 0, "5"},
        ConvCase{"push.l 5\nconv.l.v", L, 5, nullptr},
        ConvCase{"push.l -1\nconv.l.b\nconv.b.v", B, 0, nullptr},
        ConvCase{"push.b 1\nconv.b.s\nconv.s.v", S, 0, "true"},
        ConvCase{"push.b 0\nconv.b.s\nconv.s.v", S, 0, "false"},
        ConvCase{"push.b 1\nconv.b.i\nconv.i.v", R, 1, nullptr},
        ConvCase{"push.b 1\nconv.b.v", B, 1, nullptr},
        ConvCase{"push.s \"true\"\nconv.s.b\nconv.b.v", B, 1, nullptr},
        ConvCase{"push.s \"ab\"\nconv.s.v", S, 0, "ab"},
        ConvCase{"push.i 7\nconv.i.v", R, 7, nullptr},
        ConvCase{"push.d 7.25\nconv.d.v", R, 7.25, nullptr},
        ConvCase{"push.d 7.25\nconv.d.f\nconv.f.v", R, 7.25, nullptr},
        ConvCase{"push.i 7\nconv.i.f\nconv.f.d\nconv.d.v", R, 7, nullptr},
        ConvCase{"push.f 7.5\nconv.f.i\nconv.i.v", R, 7, nullptr},
        ConvCase{"push.f 7.5\nconv.f.s\nconv.s.v", S, 0, "7.5"},
        ConvCase{"push.f 0.75\nconv.f.b\nconv.b.v", B, 1, nullptr},
        ConvCase{"push.d 3\nconv.d.v\nconv.v.s\nconv.s.v", S, 0, "3"},
        ConvCase{"push.d 0.75\nconv.d.v\nconv.v.b\nconv.b.v", B, 1, nullptr},
        ConvCase{"push.s \"x\"\nconv.s.v\nconv.v.v", S, 0, "x"},
        ConvCase{"push.e -5\nconv.i.v", R, -5, nullptr},
        ConvCase{"push.i.e -5\nconv.i.v", R, -5, nullptr}));

// Comparisons: every kind of the typed "set" over every pair, once with L < R and once
// with L = R.
struct SetPair {
    const char* left;   // a smaller value than `right`
    const char* right;
    const char* same;   // a value equal to `left` of R's type
};
void PrintTo(const SetPair& c, std::ostream* os) { *os << c.left << " " << c.right << " " << c.same; }

class VMSetPairs : public VMTest, public ::testing::WithParamInterface<SetPair> {};

// Runs the twelve comparisons of a pair in one script, leaves the answers on the stack and folds
// them into a bit mask, so a single returned number covers them all.
TEST_P(VMSetPairs, AllKinds) {
    const SetPair& c = GetParam();
    // The order fixes the bit numbers: less and equal hold the expected answers at the same index,
    // for L < R and for L = R.
    static const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    const bool less[] = {true, true, false, true, false, false};
    const bool equal[] = {false, true, true, false, true, false};
    std::string listing;
    // Pass 0 compares with the larger value and supplies bits 0 to 5; pass 1 uses the equal value
    // and supplies bits 6 to 11.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 6; ++k) {
            std::string lt, rt;
            listing += PushOf(c.left, &lt);
            listing += PushOf(pass == 0 ? c.right : c.same, &rt);
            // The type of R comes first because R is on top. The bool becomes a variable at once
            // so that the folding can use mul.v.v and add.v.v. Nothing is popped in between, so
            // the answers pile up in order.
            listing += "set." + rt + "." + lt + " " + kinds[k] + "\nconv.b.v\n";
        }
    }
    // Twelve bools: fold them into one number, bit k for comparison k.
    listing += "push.d 0\nconv.d.v\npop.v.v local.acc\n";
    // Counts down because the last answer lies on top. It is multiplied by its weight, 2048 for
    // number 11 down to 1 for number 0, and added to acc, which exposes the answer before it.
    for (int i = 11; i >= 0; --i) {
        listing += "push.d " + std::to_string(1 << i) + "\nconv.d.v\nmul.v.v\npush.v local.acc\nadd.v.v\npop.v.v local.acc\n";
    }
    listing += "push.v local.acc\nret.v\n";
    RValue r = RunListing(listing);
    // Comes to 1419 for every pair: lt, le and ne set bits 0, 1 and 3, which is 11, and le, eq and
    // ge of the second pass set bits 7, 8 and 10, which is 1408. A bit that differs in the result
    // names the comparison that went wrong.
    int expected = 0;
    for (int k = 0; k < 6; ++k) {
        expected |= less[k] << k;
        expected |= equal[k] << (6 + k);
    }
    EXPECT_EQ(static_cast<int>(r.val), expected) << c.left << " " << c.right;
}

// A numeric string compares by number against a number, while two strings compare as text, so "ab"
// is less than "b". Against bools, -0.5 equals false and is less than true. 1.999999 counts as
// equal to 2, so lt and ne must be false there: comparing reals allows a small difference.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VMSetPairs,
    ::testing::Values(SetPair{"d:2", "d:3", "d:2"}, SetPair{"d:2", "i:3", "i:2"}, SetPair{"d:2", "l:3", "l:2"},
                      SetPair{"i:2", "d:3", "d:2"}, SetPair{"i:2", "i:3", "i:2"}, SetPair{"i:2", "l:3", "l:2"},
                      SetPair{"l:2", "d:3", "d:2"}, SetPair{"l:2", "i:3", "i:2"}, SetPair{"l:2", "l:3", "l:2"},
                      SetPair{"b:0", "b:1", "b:0"}, SetPair{"b:0", "i:1", "i:0"}, SetPair{"i:0", "b:1", "b:0"},
                      SetPair{"d:-0.5", "b:1", "b:0"}, SetPair{"s:ab", "s:b", "s:ab"}, SetPair{"d:2", "s:3", "s:2"},
                      SetPair{"s:2", "d:3", "d:2"}, SetPair{"i:2", "s:3", "s:2"}, SetPair{"s:2", "l:3", "l:2"},
                      SetPair{"vd:2", "vd:3", "vd:2"}, SetPair{"vl:2", "vl:3", "vl:2"},
                      SetPair{"vs:a", "vs:b", "vs:a"}, SetPair{"vd:2", "i:3", "i:2"},
                      SetPair{"f:2", "f:3", "f:2"}, SetPair{"d:1.999999", "d:3", "d:2"}));

// Errors of the typed modes: every handler's variable-kind texts and execution errors.
struct OpError {
    // Has no ret.v of its own. Some rows add the conversion that a typed result would need before
    // it could be returned.
    const char* listing;
    // Compared whole. An empty text means that the listing must run without an error.
    const char* text;
};
void PrintTo(const OpError& c, std::ostream* os) { *os << c.listing; }
class VMOpErrors : public VMTest, public ::testing::WithParamInterface<OpError> {};

TEST_P(VMOpErrors, ExactText) {
    std::string error;
    RValue r = RunListing(std::string(GetParam().listing) + "\nret.v\n", &error);
    EXPECT_EQ(error, GetParam().text) << GetParam().listing;
    RValue_Free(&r);
}

// "undef" leaves an undefined variable, "arr" an array variable.
#define UNDEF "call.i new_struct 0\npopz.v\npush.v arguments.argument5\n"
// Builds a one-element array in local a and pushes it whole, so the operand is the array itself
// and not an element.
#define ARR "push.d 1\nconv.d.v\npush.i 0\npop.v.v local.a[]\npush.v local.a\n"
// A valid real for the other side, so that the error can come from one operand alone.
#define ONE "push.d 1\nconv.d.v\n"

// Where a binary instruction prints a digit, 1 is the operand on top and 2 the one below: ONE
// UNDEF gives :1: for add, UNDEF ONE gives :2:. Some texts have no digit, and those of mul and set
// no handler name either. Dividing integers by zero is an error, unlike the infinity that doubles
// give. The string "a" against 1 fails for lt, which needs a number, but not for eq, so that row
// expects an empty text.
INSTANTIATE_TEST_SUITE_P(
    Texts, VMOpErrors,
    ::testing::Values(
        OpError{ONE UNDEF "add.v.v", "DoAdd :1: undefined value"},
        OpError{UNDEF ONE "add.v.v", "DoAdd :2: undefined value"},
        OpError{ONE ARR "sub.v.v", "DoSub :1: illegal array use"},
        OpError{ARR ONE "div.v.v", "DoDiv :2: illegal array use"},
        OpError{ONE UNDEF "rem.v.v", "DoRem :1: undefined value"},
        OpError{ONE UNDEF "mod.v.v", "DoMod :1: undefined value"},
        OpError{ONE UNDEF "and.v.v", "DoAnd :1: undefined value"},
        OpError{ONE UNDEF "or.v.v", "DoOr :1: undefined value"},
        OpError{ONE UNDEF "xor.v.v", "DoXor :1: undefined value"},
        OpError{ONE ARR "shl.v.v", "DoShl :: illegal array use"},
        OpError{ARR ONE "shl.v.v", "DoShl :2: illegal array use"},
        OpError{ONE UNDEF "shr.v.v", "DoShr :1: undefined value"},
        OpError{ONE ARR "mul.v.v", "illegal array use"},
        OpError{ONE UNDEF "mul.v.v", "undefined value"},
        OpError{UNDEF "neg.v", "DoNeg :1: undefined value"},
        OpError{ARR "not.v", "DoNot :: illegal array use"},
        OpError{ARR "conv.v.d", "DoConv :1: illegal array use"},
        OpError{UNDEF "conv.v.d", "DoConv :1: illegal undefined/null use"},
        OpError{UNDEF "conv.v.b\nconv.b.v", ""},
        OpError{ONE ARR "set.v.v lt", "illegal array use"},
        OpError{"push.l 1\npush.l 0\ndiv.l.l\nconv.l.v", "DoDiv :: Divide by zero"},
        OpError{"push.i 1\npush.l 0\nrem.l.i\nconv.l.v", "DoRem :: Divide by zero"},
        OpError{"push.l 1\npush.i 0\nmod.i.l\nconv.l.v", "DoMod :: Divide by zero"},
        OpError{"push.b 1\npush.i 1\nand.i.b\nconv.i.v", "DoAnd :: Execution Error"},
        OpError{"push.s \"a\"\npush.s \"b\"\nsub.s.s\nconv.d.v",
                "unable to convert string \"b\" to float"},  // R is read first
        OpError{"push.s \"a\"\npush.i 1\nset.i.s lt\nconv.b.v", "unable to convert string \"a\" to int64"},
        OpError{"push.s \"a\"\npush.i 1\nset.i.s eq\nconv.b.v", ""}));

#undef UNDEF
#undef ARR
#undef ONE

}  // namespace
}  // namespace vmtest
