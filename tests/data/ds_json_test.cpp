// json_encode and json_decode: maps and lists to JSON and back, the wrappers json_decode
// splices texts into, 64-bit integers, marks that name one another, and the map text
// conversions of the secured map files.
#include "ds_test_support.h"
#include "data/ds_json.h"
#include "data/json_builtins.h"

namespace {

using namespace ds_test;

// Runs json_decode and json_encode directly on one argument each and judges them by the exact text
// that comes back. Decode leaves the built-in's result in the shared result_ and returns it as a
// map index, which Encode turns back into text or the list and map built-ins then read. Each call
// replaces result_, so a value has to be read before the next one.
class DsJsonTest : public DsTest {
protected:
    // Takes over arg and frees it after the call, also when the call fails, so callers must not
    // free or reuse it. The old result is freed first because fn writes over result_.
    std::string CallJson(TRoutine fn, RValue arg) {
        RValue_Free(&result_);
        RValue_SetUndefined(&result_);
        std::string error = ErrorOf([&] { fn(result_, nullptr, nullptr, 1, &arg); });
        RValue_Free(&arg);
        return error;
    }
    // Text that cannot be parsed raises no error: the error text stays empty and the index is -1.
    int Decode(const std::string& text) {
        EXPECT_EQ(CallJson(F_JsonDecode, Str(text.c_str())), "");
        return static_cast<int>(result_.val);
    }
    std::string Encode(int map) {
        EXPECT_EQ(CallJson(F_JsonEncode, Real(map)), "");
        return RValue_StringText(&result_);
    }
};

TEST_F(DsJsonTest, DecodeWrapsTextsThatAreNotObjects) {
    struct Case {
        std::string text;
        std::string encoded;  // "" when the result is -1
    };
    const Case cases[] = {
        {"[1,2]", "{ \"default\": [ 1.0, 2.0 ] }"},
        {"hello", "{ \"default\": \"hello\" }"},
        {"\"hello\"", ""},  // the quotes break the wrapper's own
        {"\xEF\xBB\xBF{\"a\":1}", "{ \"a\": 1.0 }"},
        {"  {\"a\":[1,{\"b\":null}]}  ", "{ \"a\": [ 1.0, { \"b\": null } ] }"},
        {"{\"x\":", ""},
    };
    for (const Case& c : cases) {
        const int m = Decode(c.text);
        if (c.encoded.empty()) {
            EXPECT_EQ(m, -1) << c.text;
            continue;
        }
        ASSERT_GE(m, 0) << c.text;
        EXPECT_EQ(Encode(m), c.encoded) << c.text;
    }
    // A number becomes the "default" text with two decimals.
    EXPECT_EQ(CallJson(F_JsonDecode, Real(5)), "");
    EXPECT_EQ(Encode(static_cast<int>(result_.val)), "{ \"default\": \"5.00\" }");
    // A list of [1,2]: a nested list behind the mark.
    const int m = Decode("[1,2]");
    EXPECT_EQ(Num("ds_map_is_list", {Real(m), Str("default")}), 1);
    const int l = static_cast<int>(Num("ds_map_find_value", {Real(m), Str("default")}));
    EXPECT_EQ(Num("ds_list_size", {Real(l)}), 2);
    // An index that names no map encodes to the empty text, again with no error.
    EXPECT_EQ(Encode(99), "");
}

TEST_F(DsJsonTest, Int64sTravelAsDoublesOrTaggedStrings) {
    const int m = NewMap();
    // 2^40 fits a double exactly, so it may be written as a plain number.
    Num("ds_map_add", {Real(m), Str("a"), Int64(int64_t{1} << 40)});
    EXPECT_EQ(Encode(m), "{ \"a\": 1099511627776.0 }");
    Call("ds_map_clear", {Real(m)});
    // 2^62 + 1 needs more than the 53 bits a double holds and would lose its last 1, hence the
    // tagged hex text.
    Num("ds_map_add", {Real(m), Str("b"), Int64((int64_t{1} << 62) + 1)});
    const std::string text = Encode(m);
    EXPECT_EQ(text, "{ \"b\": \"@i64@4000000000000001$i64$\" }");
    const int back = Decode(text);
    Call("ds_map_find_value", {Real(back), Str("b")});
    EXPECT_EQ(RValue_Kind(&result_), VALUE_INT64);
    EXPECT_EQ(result_.v64, (int64_t{1} << 62) + 1);
}

TEST_F(DsJsonTest, MarkedCyclesEndInNull) {
    const int a = NewMap(), b = NewMap();
    Num("ds_map_add_map", {Real(a), Str("b"), Real(b)});
    Num("ds_map_add_map", {Real(b), Str("a"), Real(a)});
    EXPECT_EQ(Encode(a), "{ \"b\": { \"a\": null } }");
    const int l = NewList();
    Num("ds_list_add", {Real(l), Real(a)});
    Num("ds_list_mark_as_map", {Real(l), Real(0)});
    Num("ds_map_add_list", {Real(b), Str("l"), Real(l)});
    // Bucket order: "l" hashes below "a".
    EXPECT_EQ(Encode(b), "{ \"l\": [ { \"b\": null } ], \"a\": { \"b\": null } }");
}

TEST_F(DsJsonTest, MapTextConversionsAndDecodeEncodeIsStable) {
    const int m = Decode("{\"k\":\"v\",\"n\":[true,null,{\"z\":2}],\"o\":{}}");
    std::string text;
    ASSERT_TRUE(DsMap_ToJsonString(m, &text));
    const int again = DsMap_FromJsonString(text.c_str(), -1);
    ASSERT_GE(again, 0);
    std::string second;
    ASSERT_TRUE(DsMap_ToJsonString(again, &second));
    EXPECT_EQ(second, text);
    EXPECT_FALSE(DsMap_ToJsonString(77, &second));
    // With a target map the entries go into it and the result is still -1, so -1 alone does not
    // mean failure; the next line looks for the added key.
    EXPECT_EQ(DsMap_FromJsonString("{\"extra\":1}", again), -1);
    EXPECT_EQ(Num("ds_map_find_value", {Real(again), Str("extra")}), 1);
    EXPECT_EQ(DsMap_FromJsonString("{", -1), -1);
}

}  // namespace
