// The direct reader against the character machine: plain documents give the same tree either
// way (a table of forms and a bounded run of damaged documents), the forms it must leave to the
// machine, its number scan against strtoll/strtod, and the lifetime of a tree held in one block
// store when parts of it are kept, changed or written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/console_capture.h"
#include "data/json_reader.h"
#include "data/json_tokener.h"
#include "data/json_value.h"

namespace {

// A value's type tree and written text; "-" for the absent value.
std::string Describe(JsonValue* v) {
    if (!v) return "-";
    std::string out = std::to_string(v->type) + ":";
    if (v->type == JSON_TYPE_ARRAY) {
        for (int32_t i = 0; i < JSON_ArrayLength(v); ++i) out += Describe(JSON_ArrayGetItem(v, i)) + ",";
        return out;
    }
    if (v->type == JSON_TYPE_OBJECT) {
        for (JsonTableEntry* e = JSON_GetObjectTable(v)->head; e; e = e->next)
            out += std::string(static_cast<const char*>(e->key)) + "=" + Describe(static_cast<JsonValue*>(const_cast<void*>(e->value))) + ",";
        return out;
    }
    return out + (v->type == JSON_TYPE_STRING ? std::string(v->o.string) : std::string(JSON_ToString(v)));
}

struct Outcome {
    bool read = false;    // taken by the direct reader
    std::string reader;   // its tree
    int machineCode = -1;
    std::string machine;  // the machine's tree
};

Outcome ReadBoth(const std::string& text) {
    Outcome o;
    JsonValue* v = nullptr;
    o.read = JSON_ReadPlain(text.c_str(), &v);
    if (o.read) o.reader = Describe(v);
    JSON_Release(v);
    v = nullptr;
    CaptureDebug quiet;
    o.machineCode = JSON_ParseByMachine(text.c_str(), &v);
    if (o.machineCode == JSON_TOKENER_SUCCESS) o.machine = Describe(v);
    JSON_Release(v);
    return o;
}

const char* const kSeed =
    " {\"id\": -12, \"name\":\"it\\\"em \\u00e9\\/\\b\\n\\r\\t\\\\ \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\", \"score\": 123456.142857,"
    "\"tags\":[\"a\",\"bb\",[],{}],\"on\":true,\"off\":false,\"none\":null,\"big\":4294967296,\"e\":1.5e-3,"
    "\"pos\":{\"x\":-2000,\"y\":0.25E2},\"id\":7}";

TEST(JsonReader, PlainDocumentsGiveTheMachinesTree) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"Seed", kSeed},
        {"EmptyContainers", "[[],{},[{}]]"},
        {"TrailingCommas", "[1,2,] "},
        {"TrailingCommaInObject", "{\"a\":1,}"},
        {"RepeatedNames", "{\"a\":1,\"b\":2,\"a\":3,\"c\":4,\"b\":5}"},
        {"ManyMembers", [] {
             std::string s = "{";
             for (int i = 0; i < 300; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i % 250) + "\":" + std::to_string(i);
             return s + "}";
         }()},
        {"TextAfterTheDocument", "[1] trailing"},
        {"NumberRuns", "[1E5,1e5,5+-5,1.5.3,-.5,-0,-0.0,1e400,1e-400,4e-320,99999999999999999999,123456789012345678]"},
        {"LiteralsBeforeBrackets", "[null,true,false]"},
        {"WhiteSpaceOfEveryKind", "\t\n\v\f\r [ 1 ,\t2\n]"},
        {"DeepestNesting", std::string(128, '[') + std::string(128, ']')},
        {"RawControlBytes", "[\"a\x01\x1f\"]"},
        {"OddLeadByteOfTheRightLength", "[\"\x85\xa0\"]"},
    };
    for (const Case& c : cases) {
        const Outcome o = ReadBoth(c.text);
        EXPECT_TRUE(o.read) << c.name;
        ASSERT_EQ(o.machineCode, JSON_TOKENER_SUCCESS) << c.name;
        EXPECT_EQ(o.reader, o.machine) << c.name;
    }
}

TEST(JsonReader, LeavesToTheMachineWhatOnlyItJudges) {
    std::string deepWithElement(128, '[');
    deepWithElement += '1';
    deepWithElement.append(128, ']');
    const char* const cases[] = {
        "5 ", "\"x\"", "null ", "[/* c */1]", "[1//\n]", "[\"\xc3\\\\\"]", "['x']", "{'k':1}", "[NULL]", "[True]", "[nulL]",
        "[\"\\u00E9\"]", "[\"a\\u0000b\"]", "[\"\\f\"]", "[\"\\x\"]", "[1 2]", "[1,", "{\"a\" 1}", "{\"a\":1 \"b\":2}",
        "[\"\xc0\xa2\"]", "[\"ab", "[-]", "[+1]", "[.5]", "{1:2}", "[,]", deepWithElement.c_str(), "",
    };
    for (const char* text : cases) {
        JsonValue* v = nullptr;
        EXPECT_FALSE(JSON_ReadPlain(text, &v)) << text;
        EXPECT_EQ(v, nullptr) << text;
    }
}

// Damaged plain documents: whenever the reader takes one, the machine reads the same tree.
TEST(JsonReader, DamagedDocumentsNeverSplitTheReaders) {
    std::mt19937 rng(24);
    const std::string seed = kSeed;
    const char replacements[] = "[]{}\",:\\u0aeE.+-/ \x01\xc3\xa9tnf";
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seed;
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[at] = replacements[rng() % (sizeof replacements - 1)]; break;
            case 1: text.erase(at, 1 + rng() % 4); break;
            default: text.insert(at, 1, replacements[rng() % (sizeof replacements - 1)]); break;
            }
            if (text.empty()) text = "[";
        }
        const Outcome o = ReadBoth(text);
        if (!o.read) continue;
        ++taken;
        ASSERT_EQ(o.machineCode, JSON_TOKENER_SUCCESS) << text;
        ASSERT_EQ(o.reader, o.machine) << text;
    }
    EXPECT_GT(taken, 1000);  // the damage must leave many documents the reader still takes
}

bool SameNumber(const JsonNumber& a, const JsonNumber& b) {
    if (a.isInt != b.isInt) return false;
    return a.isInt ? a.i == b.i : std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
}

// The scan gives strtoll/strtod's reading of the run for the odd forms and for a large sample
// of the common ones.
TEST(JsonReader, NumberScanReadsAsTheCLibraryDoes) {
    auto check = [](const std::string& run) {
        JsonNumber fast{}, slow{};
        const bool fastOk = JSON_ScanNumber(run.data(), run.size(), &fast);
        const bool slowOk = JSON_ReadNumberText(run.c_str(), &slow);
        EXPECT_EQ(fastOk, slowOk) << run;
        if (fastOk && slowOk) {
            EXPECT_TRUE(SameNumber(fast, slow)) << run;
        }
        return fastOk && slowOk && SameNumber(fast, slow);
    };
    for (const char* run : {"+5", "+-5", "1e", ".5", "1E5", "-", "0", "-0", "-0.0", "007", "1e+", "1e-5", "1.", "1.e3",
                            "2147483647", "2147483648", "-2147483648", "-2147483649", "999999999999999999",
                            "9999999999999999999", "99999999999999999999", "-99999999999999999999", "1e400", "-1e400",
                            "1e-400", "4.9e-324", "2.4703282292062327e-324", "2.2250738585072011e-308", "1.5E2",
                            "0.1e1e1", "1-2", "--1", "1.5.3", "9007199254740993.0", "123456.142857"})
        check(run);
    std::mt19937_64 rng(2026);
    char text[64];
    int bad = 0;
    for (int i = 0; i < 300000 && bad < 10; ++i) {
        double d;
        const uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        switch (i % 4) {
        case 0: std::snprintf(text, sizeof text, "%.17g", d); break;
        case 1: std::snprintf(text, sizeof text, "%.6f", static_cast<double>(rng() % 100000000) / 7.0); break;
        case 2: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1)); break;
        default: std::snprintf(text, sizeof text, "%.*e", static_cast<int>(rng() % 20), d); break;
        }
        if (!check(text)) ++bad;
    }
}

struct Tree {
    JsonValue* v = nullptr;
    explicit Tree(const char* text) { EXPECT_TRUE(JSON_ReadPlain(text, &v)) << text; }
    ~Tree() { JSON_Release(v); }
};

// A parsed tree's values stay usable for as long as anyone holds them, whatever is done to the
// tree; the sanitizer build reports a value freed too early, freed twice or never.
TEST(JsonReader, PartsOfAParsedTreeLiveAsLongAsTheirHolders) {
    JsonValue* kept = nullptr;
    JsonValue* keptArray = nullptr;
    {
        Tree t("{\"name\":\"kept text\",\"list\":[1,2],\"gone\":{\"x\":1}}");
        kept = JSON_AddRef(JSON_ObjectGet(t.v, "name"));
        keptArray = JSON_AddRef(JSON_ObjectGet(t.v, "list"));
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(JSON_GetString(kept), "kept text");
    // An array of the released tree still grows (its elements leave the store).
    for (int i = 0; i < 40; ++i) JSON_ArrayAdd(keptArray, JSON_NewInt(i));
    EXPECT_EQ(JSON_ArrayLength(keptArray), 42);
    EXPECT_STREQ(JSON_ToString(keptArray) + std::strlen(JSON_ToString(keptArray)) - 8, "38, 39 ]");
    JSON_Release(kept);
    JSON_Release(keptArray);
}

TEST(JsonReader, AParsedTreeTakesChangesLikeAnyOther) {
    Tree t("{\"a\":1,\"b\":[\"x\"],\"c\":{\"d\":true}}");
    // Names added past the sized table, a member replaced and one deleted.
    for (int i = 0; i < 30; ++i) JSON_ObjectAdd(t.v, ("n" + std::to_string(i)).c_str(), JSON_NewInt(i));
    JSON_ObjectAdd(t.v, "a", JSON_NewString("again"));
    EXPECT_EQ(JsonTable_Delete(JSON_GetObjectTable(t.v), "c"), 0);
    // A value of its own inside the parsed tree, and a parsed value inside a tree of its own.
    JsonValue* own = JSON_NewObject();
    JSON_ObjectAdd(own, "moved", JSON_AddRef(JSON_ObjectGet(t.v, "b")));
    JSON_ArrayAdd(JSON_ObjectGet(t.v, "b"), JSON_NewString("y"));
    // A text written for a member of the tree.
    EXPECT_STREQ(JSON_ToString(JSON_ObjectGet(t.v, "b")), "[ \"x\", \"y\" ]");
    JsonTable* table = JSON_GetObjectTable(t.v);
    EXPECT_EQ(table->count, 32);
    EXPECT_STREQ(static_cast<const char*>(table->head->key), "b");
    EXPECT_STREQ(static_cast<const char*>(table->tail->key), "a");
    EXPECT_STREQ(JSON_GetString(JSON_ObjectGet(t.v, "a")), "again");
    EXPECT_EQ(JSON_GetInt(JSON_ObjectGet(t.v, "n29")), 29);
    JSON_Release(t.v);
    t.v = nullptr;
    EXPECT_STREQ(JSON_ToString(own), "{ \"moved\": [ \"x\", \"y\" ] }");
    JSON_Release(own);
}

}  // namespace
