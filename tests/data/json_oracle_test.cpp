// The JSON reader's values against RapidJSON's on every document of the JSONTestSuite corpus
// that must be accepted (tests/corpus/json): each decodes to the same tree (types, numbers,
// string bytes, member names and order). Documents this reader reads otherwise by its own
// rules are named with the rule; the test fails when a named document no longer differs, or
// when an unnamed one does.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "data/json_tokener.h"
#include "data/json_value.h"
#include "support/corpus.h"

namespace {

namespace fs = std::filesystem;

// Parses each 'y' document of the corpus twice, with RapidJSON and with JSON_Parse, and walks the
// two trees side by side. Difference returns the first place where they part as a path with both
// readings, or an empty string when they agree. Each document ends in one of three counts: same,
// read otherwise as listed in kReadOtherwise, or refused by JSON_Parse. The final checks pin those
// counts, so a change of behaviour shows even when no single comparison fails.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Used only in failure messages. Containers are named without their contents, and std::to_string
// prints six decimals, so 1e-10 shows as 0.000000 although the comparison itself is exact.
std::string Describe(const rapidjson::Value& r) {
    switch (r.GetType()) {
        case rapidjson::kNullType: return "null";
        case rapidjson::kFalseType: return "false";
        case rapidjson::kTrueType: return "true";
        case rapidjson::kObjectType: return "object";
        case rapidjson::kArrayType: return "array";
        case rapidjson::kStringType: return "string \"" + std::string(r.GetString(), r.GetStringLength()) + "\"";
        case rapidjson::kNumberType: return "number " + std::to_string(r.GetDouble());
    }
    return "?";
}

// Empty when the engine's value `e` is the same tree as `r`; otherwise where they part.
std::string Difference(JsonValue* e, const rapidjson::Value& r, const std::string& at) {
    const int32_t type = JSON_GetType(e);
    // The path grows with each level of recursion, as in $.a[1] for the second element of member
    // a.
    const std::string theirs = at + ": RapidJSON has " + Describe(r) + ", the reader ";
    switch (r.GetType()) {
        case rapidjson::kNullType:
            return type == JSON_TYPE_NULL ? "" : theirs + "type " + std::to_string(type);
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            // RapidJSON has separate types for true and false where the reader has one, so the
            // type is checked first and the truth after it.
            if (type != JSON_TYPE_BOOLEAN) return theirs + "type " + std::to_string(type);
            return JSON_GetBoolean(e) == r.GetBool() ? "" : theirs + "the other truth";
        case rapidjson::kNumberType: {
            if (type != JSON_TYPE_INT && type != JSON_TYPE_DOUBLE) return theirs + "type " + std::to_string(type);
            // The reader may hold a number as an int or a double. Both are compared as doubles,
            // which hold every 32-bit int exactly.
            const double mine = type == JSON_TYPE_INT ? JSON_GetInt(e) : JSON_GetDouble(e);
            // Exact equality with no tolerance, except that 0 and -0 count as equal.
            return mine == r.GetDouble() ? "" : theirs + std::to_string(mine);
        }
        case rapidjson::kStringType: {
            if (type != JSON_TYPE_STRING) return theirs + "type " + std::to_string(type);
            const std::string mine = JSON_GetString(e);
            return mine == std::string(r.GetString(), r.GetStringLength()) ? "" : theirs + "\"" + mine + "\"";
        }
        case rapidjson::kArrayType: {
            if (type != JSON_TYPE_ARRAY) return theirs + "type " + std::to_string(type);
            // Equal lengths are settled first, so the loop's index is in range on both sides.
            if (JSON_ArrayLength(e) != static_cast<int32_t>(r.Size()))
                return theirs + std::to_string(JSON_ArrayLength(e)) + " elements";
            for (rapidjson::SizeType i = 0; i < r.Size(); ++i) {
                const std::string d = Difference(JSON_ArrayGetItem(e, static_cast<int32_t>(i)), r[i], at + "[" + std::to_string(i) + "]");
                if (!d.empty()) return d;
            }
            return "";
        }
        case rapidjson::kObjectType: {
            if (type != JSON_TYPE_OBJECT) return theirs + "type " + std::to_string(type);
            const JsonTable* table = JSON_GetObjectTable(e);
            // Must come before the walk, which follows entry->next without testing for the end of
            // the list. RapidJSON keeps both members of {"a":1,"a":2} and the reader one, so a
            // repeated name already parts here.
            if (table->count != static_cast<int32_t>(r.MemberCount())) return theirs + std::to_string(table->count) + " members";
            const JsonTableEntry* entry = table->head;
            // Both member lists advance together, so the same members in another order count as a
            // difference.
            for (auto m = r.MemberBegin(); m != r.MemberEnd(); ++m, entry = entry->next) {
                const std::string name(m->name.GetString(), m->name.GetStringLength());
                if (name != static_cast<const char*>(entry->key))
                    return theirs + "member \"" + static_cast<const char*>(entry->key) + "\" in place of \"" + name + "\"";
                // The table stores its values as const void*, hence the casts; the walk only reads
                // them.
                const std::string d = Difference(static_cast<JsonValue*>(const_cast<void*>(entry->value)), m->value, at + "." + name);
                if (!d.empty()) return d;
            }
            return "";
        }
    }
    return theirs + "an unknown type";
}

// The reader's rules that decide the listed documents.
constexpr const char* kUpperCaseE = "an upper-case E without a point ends an integer";
constexpr const char* kZeroEndsText = "texts end at a zero byte, \\u0000 included";
// The new member also goes to the end: {"a":1,"b":2,"a":3} has the order b, a.
constexpr const char* kLastMemberWins = "a repeated member name replaces the earlier member";
constexpr const char* kSurrogatesApart = "each \\u escape of a surrogate pair is written as its own three bytes";
constexpr const char* kRefused = "refused by the reader (listed in the corpus test)";

// Accepted documents whose value differs from RapidJSON's.
const std::map<std::string, const char*> kReadOtherwise = {
    {"y_number_real_capital_e.json", kUpperCaseE},
    {"y_number_real_capital_e_neg_exp.json", kUpperCaseE},
    {"y_number_real_capital_e_pos_exp.json", kUpperCaseE},
    {"y_object_duplicated_key.json", kLastMemberWins},
    {"y_object_duplicated_key_and_value.json", kLastMemberWins},
    {"y_object_escaped_null_in_key.json", kZeroEndsText},
    {"y_string_accepted_surrogate_pairs.json", kSurrogatesApart},
    {"y_string_null_escape.json", kZeroEndsText},
};

TEST(JsonOracle, AcceptedDocumentsDecodeToRapidJsonsValueOrAreListed) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(pwtest::CorpusPath("json/test_parsing"))) {
        const std::string name = entry.path().filename().string();
        if (name[0] == 'y') files.emplace_back(name, ReadFile(entry.path()));
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 95u) << "PW_CORPUS_DIR must name tests/corpus";
    int same = 0, otherwise = 0, refused = 0;
    for (const auto& [name, bytes] : files) {
        rapidjson::Document theirs;
        // RapidJSON's default number parsing may be off in the last bits, which the exact
        // comparison would report as a difference; full precision avoids that.
        theirs.Parse<rapidjson::kParseFullPrecisionFlag>(bytes.data(), bytes.size());
        // Without a tree from RapidJSON there is nothing to compare with, so the test stops.
        ASSERT_FALSE(theirs.HasParseError()) << name;
        JsonValue* mine = nullptr;
        int code;
        {
            CaptureDebug quiet;
            code = JSON_Parse(bytes.c_str(), &mine, nullptr);
        }
        if (code != JSON_TOKENER_SUCCESS) {
            ++refused;  // which ones, and why, the corpus test pins
            continue;
        }
        const std::string d = Difference(mine, theirs, "$");
        // The difference is already a string of its own, so the tree can go before the checks.
        JSON_Release(mine);
        if (kReadOtherwise.count(name)) {
            EXPECT_FALSE(d.empty()) << name << " is listed as read otherwise: " << kReadOtherwise.at(name);
            ++otherwise;
        } else {
            EXPECT_TRUE(d.empty()) << name << " " << d;
            ++same;
        }
    }
    // A listed document that is missing or refused never reaches this count, so a stale entry
    // fails here.
    EXPECT_EQ(otherwise, static_cast<int>(kReadOtherwise.size()));
    // Equals the number of entries in kAcceptedElsewhere of the corpus test; the two must change
    // together.
    EXPECT_EQ(refused, 21) << kRefused;
    // With 21 refused and 8 read otherwise, 66 documents must match RapidJSON.
    EXPECT_EQ(same + otherwise + refused, 95);
}

}  // namespace
