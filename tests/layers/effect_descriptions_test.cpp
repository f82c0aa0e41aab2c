// Effect descriptions: description texts against the records they give, the effect chunk
// written by the test writer and refused when damaged, the table's replacement and lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include "../core/console_capture.h"
#include "core/chunk_reader.h"
#include "layers/effect_descriptions.h"
#include "script/builtin_variables.h"
#include "script/instance_fixture.h"
#include "script/runtime_error.h"
#include "script/variables.h"
#include "support/corpus.h"
#include "support/effect_chunk_writer.h"

using namespace pwtest;

namespace {

// The tests run description texts through two paths: Parse hands one text straight to the parser,
// and Load runs a whole written chunk through the reader into the global description table. That
// table outlives a single test, so it is emptied before and after each one; counts such as "4
// descriptions" or "0 after a refusal" rely on this. Lookups by name then read the table or add to
// it.
class EffectDescriptionTest : public instance_test::InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        EffectsManager_FreeDescriptions();
    }
    void TearDown() override
    {
        // Mirrors SetUp in reverse, so the table is emptied while the instance fixture it was
        // filled under is still up.
        EffectsManager_FreeDescriptions();
        InstanceTest::TearDown();
    }
    // `stored` stands for the name a chunk entry carries; the parser falls back on it for the
    // target when the text has no string "name". A parse error leaves this helper as an exception
    // and the description is lost, so tests that inspect the description after an error call the
    // parser directly.
    static EffectDescription Parse(const std::string& text, const char* stored = "stored")
    {
        EffectDescription d;
        EffectDescription_Parse(&d, text.c_str(), stored);
        return d;
    }
    // Loads the FEDS chunk of a written game; false with the reader's message when refused.
    static bool Load(const Bytes& file, const GameDataWriter& w, std::string* error)
    {
        // The reader works on a private copy that dies on return. The tests read names and targets
        // from the table afterwards, so a stored description must not point into the image.
        Bytes copy = file;
        ImageReader image(copy.data(), copy.size());
        // The body offset points just past the chunk's header, whose last word is the size; hence
        // the read at body - 4.
        const uint32_t body = w.ChunkBodyOffset("FEDS");
        uint32_t size = 0;
        image.U32(body - 4, &size);
        return FEDS_Load(image, body, size, error);
    }
};

// A null block and an empty one both give an empty vector, so callers that care about the
// difference assert on the pointer first.
std::vector<float> Floats(const EffectValueBlock* b)
{
    std::vector<float> v;
    for (int i = 0; b && i < b->count; ++i) v.push_back(b->Float(i));
    return v;
}
// The caller passes the parameter's type because it decides how the elements are read: through
// Bool for bool parameters, through Int otherwise.
std::vector<int> Ints(const EffectValueBlock* b, int32_t type)
{
    std::vector<int> v;
    for (int i = 0; b && i < b->count; ++i) v.push_back(type == EFFECT_PARAM_BOOL ? b->Bool(i) : b->Int(i));
    return v;
}

TEST_F(EffectDescriptionTest, DescriptionFieldsFollowTheText)
{
    struct Case {
        const char* text;
        std::optional<std::string> name, displayName, target;
        int32_t type;
        int parameters;
    };
    // Only the exact type "effect" leaves the target bare. "filter" and also an unknown type add
    // "_shader", so "Filter" gives type 0 but target "n_shader". A root that is no object leaves
    // even the target null, and "parameters" that is no array counts as none.
    const Case cases[] = {
        {R"({"name":"blur","displayname":"Blur","type":"filter"})", "blur", "Blur", "blur_shader", 1, 0},
        {R"({"name":"effect_x","type":"effect","parameters":[]})", "effect_x", std::nullopt, "effect_x", 2, 0},
        {R"({"name":"n","type":"Filter"})", "n", std::nullopt, "n_shader", 0, 0},  // case-sensitive
        {R"({"name":"n","type":3,"parameters":{"a":1}})", "n", std::nullopt, "n_shader", 0, 0},
        // Without "name" the target comes from the stored name; the name stays null.
        {R"({"type":"effect"})", std::nullopt, std::nullopt, "stored", 2, 0},
        {R"({"type":"filter","name":7})", std::nullopt, std::nullopt, "stored_shader", 1, 0},
        {R"([1,2,3])", std::nullopt, std::nullopt, std::nullopt, 0, 0},
        {R"("text")", std::nullopt, std::nullopt, std::nullopt, 0, 0},
        {R"({"name":"p","type":"filter","parameters":[{"name":"a"},3,{"name":"b"},"x"]})", "p", std::nullopt,
         "p_shader", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CaptureErrors errors;
        EffectDescription d = Parse(c.text);
        // The optionals are compared whole, so a missing name (null) is told apart from an empty
        // one.
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.displayName, c.displayName);
        EXPECT_EQ(d.target, c.target);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.ParameterCount(), c.parameters);
    }
}

// Eight entries go in and three come out. The refused ones are 1, [], "big", "neg" and "wrap",
// which makes the five messages.
TEST_F(EffectDescriptionTest, MalformedParametersAreLoggedAndTheOthersPacked)
{
    CaptureErrors errors;
    // The sizes straddle the limit: 4 * 4097 = 16388 values is refused, 4 * 4096 = 16384 is kept.
    // "wrap" asks for 65536 * 65536 = 2^32 values, which is 0 in 32 bits, so a check on a 32-bit
    // product would let it through.
    EffectDescription d = Parse(
        R"({"name":"fx","type":"filter","parameters":[1,{"name":"a","type":"float"},[],)"
        R"({"name":"big","type":"float","elements":4,"arraysize":4097},)"
        R"({"name":"neg","type":"int","elements":-1},)"
        R"({"name":"wrap","type":"int","elements":65536,"arraysize":65536},)"
        R"({"name":"edge","type":"float","elements":4,"arraysize":4096},)"
        R"({"name":"b","type":"int"}]})");
    ASSERT_EQ(d.ParameterCount(), 3);
    EXPECT_EQ(d.parameters[0].name, "a");
    // "edge" is the seventh entry of the text but sits at index 1: refused entries leave no gap,
    // so the count and the indices cover usable parameters only.
    EXPECT_EQ(d.parameters[1].name, "edge");
    EXPECT_EQ(d.parameters[1].Count(), 16384);
    EXPECT_EQ(d.parameters[2].name, "b");
    EXPECT_EQ(errors.Count("Malformed parameter in filter/effect fx\n"), 5);
}

TEST_F(EffectDescriptionTest, ParameterBlocksFollowTypeCountAndDefaults)
{
    // An empty optional, written {} or std::nullopt, means the field is not checked, with one
    // exception: a float row with more than one element and no expected defaults must have a null
    // defaults pointer.
    struct Case {
        const char* param;
        int32_t type, elements, arraySize;
        std::optional<std::vector<float>> defaults;  // float parameters
        std::optional<std::vector<int>> intDefaults;  // int and bool parameters
        std::optional<std::vector<int>> min, max;     // as ints (floats compared truncated)
        uint8_t repeat, filter;
    };
    using F = std::vector<float>;
    using I = std::vector<int>;
    // A block holds elements times arraysize values, with arraysize 0 counting as one: 4 and 0
    // give four values, 2 and 2 give four, so only 1 to 4 of the six defaults are taken. Numbers
    // for int parameters are cut toward zero (3.9 to 3, -2.7 to -2), and one element takes the
    // first of an array ([8,9] gives 8). Options match as whole words between bars, so "repeatx"
    // sets nothing.
    const Case cases[] = {
        // Four floats from two defaults, the rest zero.
        {R"({"type":"float","elements":4,"arraysize":0,"defaults":[1,2]})", 1, 4, 0, F{1, 2, 0, 0}, {}, {}, {}, 0, 0},
        // One element: a single number is the default; two elements: no defaults at all.
        {R"({"type":"float","elements":1,"default":2.5})", 1, 1, 0, F{2.5f}, {}, {}, {}, 0, 0},
        {R"({"type":"float","elements":2,"default":2.5})", 1, 2, 0, std::nullopt, {}, {}, {}, 0, 0},
        // "default" wins over "defaults" for a single value, "defaults" wins for arrays.
        {R"({"type":"int","elements":1,"default":7,"defaults":9})", 2, 1, 0, {}, I{7}, {}, {}, 0, 0},
        {R"({"type":"int","elements":1,"defaults":9})", 2, 1, 0, {}, I{9}, {}, {}, 0, 0},
        {R"({"type":"int","elements":2,"arraysize":2,"default":[5],"defaults":[1,2,3,4,5,6]})", 2, 2, 2, {},
         I{1, 2, 3, 4}, {}, {}, 0, 0},
        {R"({"type":"int","elements":1,"default":3.9,"min":-2.7,"max":[8,9]})", 2, 1, 0, {}, I{3}, I{-2}, I{8}, 0, 0},
        // Bools: defaults read as booleans; limits stay zero.
        {R"({"type":"bool","elements":3,"defaults":[true,0,5],"min":[1,1,1],"max":1})", 3, 3, 0, {}, I{1, 0, 1},
         I{0, 0, 0}, std::nullopt, 0, 0},
        {R"({"type":"bool","elements":1,"min":1,"max":1})", 3, 1, 0, {}, I{0}, I{0}, I{0}, 0, 0},
        // Unknown types: no size, empty blocks.
        {R"({"type":"vec4","elements":1,"default":1})", 0, 1, 0, {}, {}, {}, {}, 0, 0},
        // Options only for samplers.
        {R"({"type":"sampler","elements":1,"options":"repeat|filter"})", 4, 1, 0, {}, {}, {}, {}, 1, 1},
        {R"({"type":"sampler","elements":1,"options":"filter|x|repeatx"})", 4, 1, 0, {}, {}, {}, {}, 0, 1},
        {R"({"type":"float","elements":1,"options":"repeat|filter"})", 1, 1, 0, F{0}, {}, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        // The parameter texts carry no "name", and the count of 1 shows that a parameter without
        // one is still kept.
        EffectDescription d = Parse(std::string(R"({"name":"f","type":"filter","parameters":[)") + c.param + "]}");
        ASSERT_EQ(d.ParameterCount(), 1);
        const EffectParameter& p = d.parameters[0];
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.elements, c.elements);
        EXPECT_EQ(p.arraySize, c.arraySize);
        if (c.defaults) {
            ASSERT_NE(p.defaults, nullptr);
            // Comparing whole vectors checks the block's count as well as its values, so missing
            // padding zeros or surplus defaults fail here too.
            EXPECT_EQ(Floats(p.defaults.get()), *c.defaults);
        } else if (c.intDefaults) {
            ASSERT_NE(p.defaults, nullptr);
            EXPECT_EQ(Ints(p.defaults.get(), p.type), *c.intDefaults);
        } else if (c.type == 1 && c.elements != 1) {
            // Reached by the row with two elements and a single number as "default": no block is
            // made at all, rather than one filled with zeros.
            EXPECT_EQ(p.defaults, nullptr);
        }
        if (c.min) {
            ASSERT_NE(p.min, nullptr);
            EXPECT_EQ(Ints(p.min.get(), p.type), *c.min);
        }
        if (c.max) {
            ASSERT_NE(p.max, nullptr);
            EXPECT_EQ(Ints(p.max.get(), p.type), *c.max);
        }
        // An unknown type still gets a block, but its elements have no size, so there are no
        // values to read and only the byte storage is checked.
        if (p.type == 0) {
            ASSERT_NE(p.defaults, nullptr);
            EXPECT_TRUE(p.defaults->bytes.empty());
        }
        EXPECT_EQ(p.repeat, c.repeat);
        EXPECT_EQ(p.filter, c.filter);
    }
}

// Entries that are no strings keep their place as null pointers, so "spr_b" stays at index 2. The
// source text is a temporary that is gone once Parse returns, so the pointers read below must lead
// to texts held by the block, not into the source.
TEST_F(EffectDescriptionTest, SamplerDefaultsAreOwnedTextsOrNone)
{
    EffectDescription d = Parse(R"({"name":"f","type":"filter","parameters":[)"
                                R"({"name":"s","type":"sampler","elements":3,"defaults":["spr_a",4,"spr_b"]},)"
                                R"({"name":"t","type":"sampler","elements":1,"default":12}]})");
    ASSERT_EQ(d.ParameterCount(), 2);
    const EffectValueBlock* s = d.parameters[0].defaults.get();
    ASSERT_NE(s, nullptr);
    auto texts = static_cast<const char* const*>(s->Data(EFFECT_PARAM_SAMPLER));
    EXPECT_STREQ(texts[0], "spr_a");
    EXPECT_EQ(texts[1], nullptr);
    EXPECT_STREQ(texts[2], "spr_b");
    ASSERT_NE(d.parameters[1].defaults, nullptr);
    // A lone number as a sampler default gives a block with a null text, not a null block; code
    // using it has to check both.
    EXPECT_EQ(d.parameters[1].defaults->Text(0), nullptr);
}

TEST_F(EffectDescriptionTest, UnparsableTextRaisesTheErrorAndLeavesTheDescriptionEmpty)
{
    EffectDescription d;
    try {
        // The text breaks off after complete "name" and "type" members. The checks below expect
        // neither to be set, so no field may be filled in before the whole document has parsed.
        EffectDescription_Parse(&d, R"({"name":"x","type":"filter",)", "x");
        FAIL() << "no error raised";
    } catch (const TWPWLException& e) {
        EXPECT_NE(std::string(e.message).find("JSON parse error"), std::string::npos) << e.message;
    }
    EXPECT_FALSE(d.name);
    EXPECT_FALSE(d.target);
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(d.ParameterCount(), 0);
}

TEST_F(EffectDescriptionTest, ChunkEntriesAreStoredInOrderAndADuplicateReplacesTheFirst)
{
    GameDataWriter w;
    // Five entries under four distinct names, hence the count of 4. A text that does not parse or
    // is null does not refuse the chunk; only damaged references and counts do.
    AddEffectDescriptions(w, {EffectEntryDef{"fx_a", R"({"name":"fx_a","type":"filter","parameters":[
                                  {"name":"amount","type":"float","elements":1,"default":0.5}]})"},
                              EffectEntryDef{"fx_b", R"({"name":"fx_b","type":"effect"})"},
                              EffectEntryDef{"fx_bad", R"({"name":)"},
                              EffectEntryDef{"fx_none", std::nullopt},
                              EffectEntryDef{"fx_a", R"({"name":"fx_a2","type":"effect"})"}});
    Bytes file = w.Build();
    std::string error;
    CaptureErrors errors;
    ASSERT_TRUE(Load(file, w, &error)) << error;
    EXPECT_EQ(EffectsManager_DescriptionCount(), 4);
    // The second fx_a replaced the first (the replaced one is freed: clean under ASan).
    EffectDescription* a = EffectsManager_StoredDescription("fx_a");
    ASSERT_NE(a, nullptr);
    // The table is keyed by the entry's own name, "fx_a", while the description keeps the name
    // from its text, "fx_a2"; the two need not agree.
    EXPECT_EQ(a->name, "fx_a2");
    EXPECT_EQ(a->type, 2);
    EXPECT_EQ(EffectsManager_StoredDescription("fx_b")->target, "fx_b");
    // An unparsable text is stored empty, its error on the console; a null text is empty too.
    EXPECT_EQ(EffectsManager_StoredDescription("fx_bad")->type, 0);
    EXPECT_NE(errors.Text().find("JSON parse error"), std::string::npos);
    EXPECT_EQ(EffectsManager_StoredDescription("fx_none")->type, 0);
    EXPECT_FALSE(EffectsManager_StoredDescription("fx_none")->name);
    // Stored descriptions are found again, not made anew.
    EXPECT_EQ(EffectsManager_FindDescription("fx_bad"), EffectsManager_StoredDescription("fx_bad"));
}

TEST_F(EffectDescriptionTest, DamagedChunksAreRefusedWithTheEntryAndStoreNothing)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&, uint32_t body)> damage;
        const char* error;
    };
    // Overwrites one 32-bit word at an absolute file offset; memcpy avoids any demand on
    // alignment.
    auto put = [](Bytes& f, uint64_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    // The damage relies on the chunk's layout: the entry count is at body + 4, the entry
    // references start at body + 8, so entry 1's is at body + 12. Each reference is an offset from
    // the start of the file to a pair of words, the name reference followed by the text reference
    // at + 4.
    const Case cases[] = {
        {"count beyond the chunk", [&](Bytes& f, uint32_t b) { put(f, b + 4, 1000); }, "FEDS entry count"},
        {"zero entry", [&](Bytes& f, uint32_t b) { put(f, b + 12, 0); }, "FEDS entry 1: the entry reference is 0"},
        {"entry outside", [&](Bytes& f, uint32_t b) { put(f, b + 12, 0xFFFFFFF0u); },
         "FEDS entry 1: the entry leaves the file"},
        {"name outside",
         [&](Bytes& f, uint32_t b) {
             uint32_t e;
             std::memcpy(&e, &f[b + 8], 4);
             // The file's size is the first offset past its end, the smallest reference that must
             // be refused.
             put(f, e, static_cast<uint32_t>(f.size()));
         },
         "FEDS entry 0: the name is missing or leaves the file"},
        {"null name",
         [&](Bytes& f, uint32_t b) {
             uint32_t e;
             std::memcpy(&e, &f[b + 12], 4);
             put(f, e, 0);
         },
         "FEDS entry 1: the name is missing"},
        {"text outside",
         [&](Bytes& f, uint32_t b) {
             uint32_t e;
             std::memcpy(&e, &f[b + 12], 4);
             put(f, e + 4, 0x7FFFFFFFu);
         },
         "FEDS entry 1: the description text leaves the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        AddEffectDescriptions(w, {EffectEntryDef{"a", R"({"type":"filter"})"}, EffectEntryDef{"b", R"({"type":"effect"})"}});
        Bytes file = w.Build();
        c.damage(file, w.ChunkBodyOffset("FEDS"));
        std::string error;
        EXPECT_FALSE(Load(file, w, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // In most cases entry 0 is intact and the damage is in entry 1, so a count of 0 shows that
        // loading is all or nothing: a good entry ahead of a bad one is not kept.
        EXPECT_EQ(EffectsManager_DescriptionCount(), 0);
    }
}

TEST_F(EffectDescriptionTest, LookupsMakeDefaultsAndInfoDescriptionsAndKeepThem)
{
    struct Case {
        const char* name;
        int32_t type;
        const char* target;
    };
    // With nothing stored, the name alone decides. The prefix "effect_" or "_effect_", in lower
    // case, gives type 2 with the name itself as target; other names, "Effect_rain" and the empty
    // one included, become type 1 with "_shader" added.
    const Case cases[] = {
        {"effect_rain", 2, "effect_rain"},
        {"_effect_rain", 2, "_effect_rain"},
        {"Effect_rain", 1, "Effect_rain_shader"},
        {"_filter_glow", 1, "_filter_glow_shader"},
        {"", 1, "_shader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectDescription* d = EffectsManager_FindDescription(c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type, c.type);
        EXPECT_EQ(d->target, c.target);
        EXPECT_EQ(d->name, c.name);
        EXPECT_EQ(d->displayName, c.name);
        EXPECT_EQ(d->ParameterCount(), 0);
        // The same pointer on a second lookup shows that the first one stored what it made.
        EXPECT_EQ(EffectsManager_FindDescription(c.name), d);
    }
    EXPECT_EQ(EffectsManager_FindDescription(nullptr), nullptr);

    // A global named after the effect with "_info" holds its description text.
    const char* text = R"({"name":"glow","type":"filter","parameters":[{"name":"k","type":"int","elements":1,"default":3}]})";
    RValue v;
    RValue_SetString(&v, text);
    ASSERT_TRUE(Variable_SetGlobal(Code_Variable_FindAlloc(nullptr, "glow_info"), ARRAY_INDEX_NO_INDEX, &v));
    RValue_Free(&v);
    CaptureErrors errors;
    EffectDescription* glow = EffectsManager_FindDescription("glow");
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(errors.Text(), std::string("Info string found for filter/effect \"glow\":\n") + text + "\n");
    EXPECT_EQ(glow->type, 1);
    EXPECT_EQ(glow->target, "glow_shader");
    ASSERT_EQ(glow->ParameterCount(), 1);
    EXPECT_EQ(glow->parameters[0].defaults->Int(0), 3);
    // Cleared so that the silence of the second lookup proves that the stored description is
    // returned without reading the global again.
    errors.Clear();
    EXPECT_EQ(EffectsManager_FindDescription("glow"), glow);
    EXPECT_EQ(errors.Text(), "");

    // An unparsable "_info" text raises the error once; the empty description stays stored.
    RValue_SetString(&v, "{oops");
    ASSERT_TRUE(Variable_SetGlobal(Code_Variable_FindAlloc(nullptr, "broken_info"), ARRAY_INDEX_NO_INDEX, &v));
    RValue_Free(&v);
    EXPECT_THROW(EffectsManager_FindDescription("broken"), TWPWLException);
    EffectDescription* broken = EffectsManager_StoredDescription("broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->type, 0);
    EXPECT_EQ(EffectsManager_FindDescription("broken"), broken);
}

// Deterministic mutation run over the chunk reader: damaged chunks load or are refused whole.
TEST_F(EffectDescriptionTest, MutatedChunksLoadOrAreRefusedWithoutACrash)
{
    GameDataWriter w;
    // The seed covers float, sampler, bool and int parameters, limits, options and a null text, so
    // that mutations reach different branches of the reader and the parser.
    AddEffectDescriptions(
        w, {EffectEntryDef{"fx_a", R"({"name":"fx_a","type":"filter","parameters":[
                {"name":"v","type":"float","elements":4,"arraysize":2,"defaults":[1,2,3],"min":[0],"max":1},
                {"name":"s","type":"sampler","elements":2,"defaults":["spr",1],"options":"repeat|filter"},
                {"name":"b","type":"bool","elements":1,"default":true}]})"},
            EffectEntryDef{"effect_b", R"({"type":"effect","parameters":[{"name":"i","type":"int","elements":1}]})"},
            EffectEntryDef{"fx_c", std::nullopt}});
    const Bytes seed = w.Build();
    const uint32_t body = w.ChunkBodyOffset("FEDS");
    uint32_t size = 0;
    std::memcpy(&size, &seed[body - 4], 4);
    // The fixed seed and plain remainders make the run repeat exactly: the standard fixes this
    // engine's output, whereas library distributions may differ between platforms.
    std::mt19937 rng(4321);
    int loaded = 0, refused = 0;
    CaptureErrors errors;
    for (int i = 0; i < 3000; ++i) {
        Bytes f = seed;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Damage lands in the chunk (words and texts) most of the time.
            const size_t at = body + rng() % (f.size() - body);
            // Three kinds of damage: one flipped bit, one random byte, or a whole word replaced,
            // which is the likeliest to hit a reference or the count.
            switch (rng() % 3) {
            case 0: f[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: f[at] = static_cast<uint8_t>(rng()); break;
            default: {
                // Rounds down to a word counted from the body: a hit at body + 7 gives body + 4,
                // the entry count. A word that would run past the end of the file is skipped.
                const size_t word = body + ((at - body) & ~size_t(3));
                if (word + 4 > f.size()) break;
                // Half of the words are random; the others lie from 0 to 7 below the file's size,
                // where a reference is just inside or just past the end and bounds checks are most
                // easily off by a little.
                const uint32_t v = rng() % 2 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(f.size() - rng() % 8);
                std::memcpy(&f[word], &v, 4);
            }
            }
        }
        // Emptied before each load; otherwise entries from an earlier round would spoil the check
        // that a refusal stores nothing.
        EffectsManager_FreeDescriptions();
        ImageReader image(f.data(), f.size());
        std::string error;
        const bool ok = FEDS_Load(image, body, size, &error);
        if (ok) {
            ++loaded;
            // The lookups only exercise the table. Their results are ignored because a mutation
            // may have changed the names.
            for (const char* n : {"fx_a", "effect_b", "fx_c"}) (void)EffectsManager_StoredDescription(n);
        } else {
            ++refused;
            EXPECT_EQ(EffectsManager_DescriptionCount(), 0);
            // rfind at position 0 tests for a prefix; the message about the entry count starts
            // with the same words, so it passes too.
            EXPECT_EQ(error.rfind("FEDS entry", 0), 0u) << error;
        }
    }
    // Both bounds guard the test itself: if nearly every mutation loaded, or nearly every one was
    // refused, one side would go untested.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 100);
}

// Every document of the JSON test suite as a description text: stored or refused, no crash.
TEST_F(EffectDescriptionTest, JsonSuiteDocumentsAsDescriptionTexts)
{
    const std::filesystem::path dir = CorpusPath("json/test_parsing");
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0, parsed = 0;
    CaptureErrors errors;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Opened as binary so that the documents' bytes, line ends included, reach the parser
        // unchanged.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        EffectDescription d;
        try {
            // The text is passed as a C string, so a document with a zero byte inside is parsed
            // only up to that byte.
            EffectDescription_Parse(&d, text.c_str(), "doc");
            ++parsed;
        } catch (const TWPWLException&) {
            EXPECT_EQ(d.type, 0);
        }
        ++files;
    }
    // Guards against a directory that exists but is empty or cut short, with which the loop would
    // pass without testing anything.
    EXPECT_GT(files, 100);
    EXPECT_GT(parsed, 50);
}

}  // namespace
