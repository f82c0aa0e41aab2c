// The writer's files checked by a small reader written here from the file layout alone:
// the container, the string records, the header of every version, options, scripts and
// lists, language and tag tables, code entries, and the reference chains walked and
// patched the way the loader does it.
#include "support/game_data_writer.h"
#include "support/debug_file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/bytecode.h"

namespace {

using namespace pwtest;

// One chunk of the file. body is the absolute offset just past the 8-byte tag and size header, and
// size leaves that header out.
struct ChunkInfo {
    std::string tag;
    uint32_t body;
    uint32_t size;
};

// Bounds-checked view of a built file. It keeps a reference to the bytes, so they must outlive it,
// and words patched in the file later are seen by the next read.
class Reader {
public:
    // Indexes the chunks by hopping from header to header, starting after the 8-byte FORM header,
    // whose size word does not count itself or the tag.
    explicit Reader(const Bytes& file) : f_(file)
    {
        EXPECT_GE(f_.size(), 8u);
        EXPECT_EQ(std::string(f_.begin(), f_.begin() + 4), "FORM");
        EXPECT_EQ(U32(4), f_.size() - 8);
        uint32_t off = 8;
        while (off + 8 <= f_.size()) {
            ChunkInfo c{std::string(f_.begin() + off, f_.begin() + off + 4), off + 8, U32(off + 4)};
            // The sum is taken in 64 bits so that a huge size word cannot wrap round and pass.
            EXPECT_LE(static_cast<uint64_t>(c.body) + c.size, f_.size()) << c.tag;
            chunks_.push_back(c);
            off = c.body + c.size;
        }
        EXPECT_EQ(off, f_.size()) << "chunks must end exactly at the end of the file";
    }

    // A read past the end marks the test as failed and yields 0, so the calling test runs on.
    // memcpy allows offsets that are not aligned.
    uint32_t U32(size_t off) const
    {
        if (off + 4 > f_.size()) {
            ADD_FAILURE() << "read outside the file at " << off;
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, f_.data() + off, 4);
        return v;
    }
    int32_t I32(size_t off) const { return static_cast<int32_t>(U32(off)); }
    // Takes the low half of a 32-bit read, so four bytes must exist at the offset, not two.
    uint16_t U16(size_t off) const { return static_cast<uint16_t>(U32(off) & 0xFFFF); }
    float F32(size_t off) const
    {
        uint32_t v = U32(off);
        float x;
        std::memcpy(&x, &v, 4);
        return x;
    }

    std::vector<std::string> Tags() const
    {
        std::vector<std::string> t;
        for (const ChunkInfo& c : chunks_) t.push_back(c.tag);
        return t;
    }
    // Throws when the tag is absent, as there is no chunk to return a reference to. With repeated
    // tags the first one wins.
    const ChunkInfo& Chunk(const std::string& tag) const
    {
        for (const ChunkInfo& c : chunks_)
            if (c.tag == tag) return c;
        throw std::runtime_error("no chunk " + tag);
    }
    bool Has(const std::string& tag) const
    {
        for (const ChunkInfo& c : chunks_)
            if (c.tag == tag) return true;
        return false;
    }

    // The string whose characters a reference points at: the reference must land 4 bytes
    // into a record listed by STRG, with the length word before and a 0 byte after.
    std::string StringAt(uint32_t chars) const
    {
        const ChunkInfo& s = Chunk("STRG");
        std::set<uint32_t> records;
        // STRG opens with a count and then that many absolute record offsets.
        for (uint32_t i = 0; i < U32(s.body); ++i) records.insert(U32(s.body + 4 + 4 * i));
        if (!records.count(chars - 4)) {
            ADD_FAILURE() << "reference " << chars << " is not the characters of a string record";
            return "";
        }
        uint32_t len = U32(chars - 4);
        // The byte at chars + len is the terminator, so it has to lie inside the chunk too.
        if (chars + len >= s.body + s.size || f_[chars + len] != 0) {
            ADD_FAILURE() << "string at " << chars << " is not terminated inside STRG";
            return "";
        }
        return std::string(f_.begin() + chars, f_.begin() + chars + len);
    }

private:
    const Bytes& f_;
    std::vector<ChunkInfo> chunks_;
};

// Overwrites a word in place without a bounds check: the offset must leave four bytes in the file.
void PutU32(Bytes& f, size_t off, uint32_t v) { std::memcpy(f.data() + off, &v, 4); }

TEST(GameDataWriter, ContainerAndStringTableAreWellFormed)
{
    GameDataWriter w;
    int code = w.AddCode("pwl_Script_hello", "push.s \"hello\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
                                             "push.s \"\"\npopz.s\npush.s \"h\\xC3\\xA9\"\npopz.s\nexit.i\n");
    w.AddScript("hello", code);
    w.AddGlobalInit(code);
    Bytes file = w.Build();
    Reader r(file);
    EXPECT_EQ(r.Tags(), (std::vector<std::string>{"GEN8", "OPTN", "SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG"}));

    const ChunkInfo& s = r.Chunk("STRG");
    uint32_t count = r.U32(s.body);
    std::set<std::string> texts;
    // The earliest place for a record is right after the count and the offset table.
    uint32_t end = s.body + 4 + 4 * count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t rec = r.U32(s.body + 4 + 4 * i);
        EXPECT_EQ(rec % 4, 0u);
        EXPECT_GE(rec, end) << "records follow the offset table in order";
        texts.insert(r.StringAt(rec + 4));
        // A record is a length word, the characters and a 0 byte. "hello" takes 10 bytes, so with
        // 4-byte alignment the next record starts at least 12 bytes on.
        end = rec + 4 + r.U32(rec) + 1;
    }
    // A set hides repeats, so this checks which texts are present, the empty one included, and not
    // how often they occur.
    EXPECT_EQ(texts, (std::set<std::string>{"Default", "TestGame", "hello", "", "h\xC3\xA9", "pwl_Script_hello",
                                            "show_debug_message"}));
    // push.s operands index the table.
    const AssembledCode& a = w.code(code);
    // The operand follows the 4-byte instruction word; its low two bytes are enough for this small
    // index.
    uint32_t index = a.bytes[4] | a.bytes[5] << 8;
    EXPECT_EQ(r.StringAt(r.U32(s.body + 4 + 4 * index) + 4), "hello");
    EXPECT_EQ(r.StringAt(w.StringOffset("h\xC3\xA9")), "h\xC3\xA9");
}

TEST(GameDataWriter, HeaderOfEveryVersion)
{
    // roomOrder is the offset of the room count within GEN8. It grows with the version as fields
    // are added before it.
    struct Case {
        int version;
        uint32_t roomOrder;
    } cases[] = {{6, 0x24}, {7, 0x24}, {8, 0x64}, {9, 0x64}, {10, 0x68}, {11, 0x70},
                 {12, 0x78}, {13, 0x7C}, {14, 0x80}, {15, 0x80}, {17, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        GameDataWriter w;
        GameHeader& h = w.header();
        h.version = static_cast<uint8_t>(c.version);
        h.roomOrder = {2, 0, 1};
        h.displayName = "Shown";
        h.debugPort = 7000;
        h.gameSpeed = 30.0f;
        h.windowWidth = 800;
        h.gameId = 1234;
        h.configName.reset();
        Bytes file = w.Build();
        Reader r(file);
        uint32_t b = r.Chunk("GEN8").body;
        EXPECT_NE(file[b], 0) << "the debugger stays off unless a test asks for it";
        EXPECT_EQ(file[b + 1], c.version);
        EXPECT_EQ(r.U32(b + 0x08), 0u);
        EXPECT_EQ(r.I32(b + 0x14), 1234);
        // The count comes first and the ids follow: with the order 2, 0, 1, the word at +4 is 2
        // and the one at +12 is 1.
        EXPECT_EQ(r.U32(b + c.roomOrder), 3u);
        EXPECT_EQ(r.U32(b + c.roomOrder + 4), 2u);
        EXPECT_EQ(r.U32(b + c.roomOrder + 12), 1u);
        if (c.version >= 8) {
            EXPECT_EQ(r.StringAt(r.U32(b + 0x28)), "TestGame");
            EXPECT_EQ(r.I32(b + 0x2C), 2);
            EXPECT_EQ(r.I32(b + 0x3C), 800);
        }
        if (c.version >= 10) {
            EXPECT_EQ(r.StringAt(r.U32(b + 0x64)), "Shown");
        }
        if (c.version >= 14) {
            EXPECT_EQ(r.I32(b + 0x7C), 7000);
            // Fields after the room list move with its length, hence 4 bytes for each of the three
            // rooms on top of 0xAC.
            EXPECT_EQ(r.F32(b + 0xAC + 4 * 3), 30.0f);
        }
        // The chunk must reach the end of the last field checked: the speed float from version 14
        // on, otherwise the count word and three room ids, 16 bytes.
        EXPECT_GE(r.Chunk("GEN8").size, c.version >= 14 ? 0xB0u + 12 : c.roomOrder + 16);
    }
}

TEST(GameDataWriter, OptionsInBothLayouts)
{
    GameDataWriter w;
    w.options().flags = kDefaultOptionFlags | 0x1 | 0x8000;
    w.options().valueA = 77;
    w.options().windowColour = 0x123456;
    w.options().optionText = "opt";
    w.options().constants = {{"@@SleepMargin", "4"}, {"VersionMajor", "2"}};
    Bytes file = w.Build();
    Reader r(file);
    uint32_t b = r.Chunk("OPTN").body;
    EXPECT_EQ(r.I32(b), -1);
    EXPECT_EQ(r.I32(b + 4), 2);
    EXPECT_EQ(r.U32(b + 8), kDefaultOptionFlags | 0x8001u);
    EXPECT_EQ(r.I32(b + 16), 77);
    EXPECT_EQ(r.U32(b + 20), 0x123456u);
    EXPECT_EQ(r.StringAt(r.U32(b + 52)), "opt");
    // The constants are a count at 60 followed by pairs of name and value references. The second
    // pair starts at 72, so its value is at 76.
    EXPECT_EQ(r.U32(b + 60), 2u);
    EXPECT_EQ(r.StringAt(r.U32(b + 64)), "@@SleepMargin");
    EXPECT_EQ(r.StringAt(r.U32(b + 76)), "2");

    // The same settings in the old layout, where they sit at other offsets and there is no leading
    // -1.
    GameDataWriter old;
    old.options().newLayout = false;
    old.options().flags = kDefaultOptionFlags | 0x1 | 0x8000;
    old.options().valueA = 77;
    old.options().optionText = "opt";
    old.options().constants = {{"k", "v"}};
    Bytes oldFile = old.Build();
    Reader o(oldFile);
    b = o.Chunk("OPTN").body;
    // Offset and expected value of single words. 0x14 is valueA and 0x8C the number of constants,
    // whose first pair follows at 0x90.
    struct Word {
        uint32_t offset, value;
    } words[] = {{0x00, 1}, {0x04, 0}, {0x08, 0}, {0x10, 1}, {0x3C, 1}, {0x58, 1}, {0x6C, 0},
                 {0x74, 1}, {0x80, 0}, {0x14, 77}, {0x8C, 1}};
    for (const Word& x : words) EXPECT_EQ(o.U32(b + x.offset), x.value) << std::hex << x.offset;
    EXPECT_EQ(o.StringAt(o.U32(b + 0x68)), "opt");
    EXPECT_EQ(o.StringAt(o.U32(b + 0x90)), "k");
    EXPECT_EQ(o.StringAt(o.U32(b + 0x94)), "v");
}

// Code in two entries that calls two functions and names variables in several ways.
const char* const kCaller = R"(
        push.v self.x
        push.e 2
        conv.i.v
        call.i f 2
        pop.v.v global.result
        push.v other.x
        push.e 0
        push.v self.arr[]
        call.i g 1
        pop.v.v local.t
        call.i f 0
        pop.v.v builtin.room
        exit.i
)";
// Uses f and self.arr again, so their chains must run on from the first code block into this one.
const char* const kCallee = R"(
        push.v local.t
        push.e 1
        pop.v.i self.arr[]
        call.i f 0
        ret.v
)";

// The parameter is the format version, which decides the layout of the FUNC, VARI and CODE chunks.
class Chains : public ::testing::TestWithParam<int> {};

// Plays the loader: follows the chains stored inside the code, replaces the links with ids, and
// then compares the code with what the assembler produced. The walks patch file itself, and r sees
// those patches because it refers to the same bytes.
TEST_P(Chains, LoaderWalkReachesEverySiteOnceAndRestoresTheCode)
{
    int version = GetParam();
    bool current = version >= 15;
    GameDataWriter w;
    w.header().version = static_cast<uint8_t>(version);
    int a = w.AddCode("pwl_Script_a", kCaller);
    int b = w.AddCode("pwl_Script_b", kCallee);
    // Gets a table entry with no call sites: its count must be 0, matching the empty vector that
    // callSites creates for it on lookup.
    w.DeclareFunction("unused");
    Bytes file = w.Build();
    Reader r(file);

    // Where the sites are, from the assembler's records and the writer's block offsets.
    std::map<std::string, std::vector<uint32_t>> callSites, varSites;
    // Turns block-relative sites into file offsets, in code order. The FUNC walk is compared
    // without sorting, so its chain has to follow this order as well.
    for (int i : {a, b}) {
        for (const FuncSite& s : w.code(i).functions) callSites[s.name].push_back(w.BytecodeOffset(i) + s.offset);
        for (const VarSite& s : w.code(i).variables) varSites[s.name].push_back(w.BytecodeOffset(i) + s.offset);
    }

    // FUNC, walked as the loader walks it: each link's word holds the distance to the next
    // and becomes the function's index.
    const ChunkInfo& fc = r.Chunk("FUNC");
    uint32_t p = fc.body;
    // The old layout stores no count, so it comes from the chunk size and the 12-byte entries of
    // name, count and first site.
    uint32_t funcCount = current ? r.U32(p) : fc.size / 12;
    if (current) p += 4;
    std::map<std::string, uint32_t> funcIndex;
    for (uint32_t e = 0; e < funcCount; ++e, p += 12) {
        std::string name = r.StringAt(r.U32(p));
        funcIndex[name] = e;
        int32_t count = r.I32(p + 4);
        uint32_t occ = r.U32(p + 8);
        std::vector<uint32_t> visited;
        for (int32_t k = 0; k < count; ++k) {
            // The current layout links operand word to operand word, the old one instruction to
            // instruction. Both end up at the operand here, and 4 bytes before it is the
            // instruction.
            uint32_t wordAt = occ + (current ? 0 : 4);
            visited.push_back(wordAt - 4);
            // The distance has to be read before the index overwrites it, or the rest of the chain
            // is lost.
            uint32_t d = r.U32(wordAt);
            PutU32(file, wordAt, e);
            // The last link's distance is added too but not followed, since the count ends the
            // walk.
            occ += d;
        }
        EXPECT_EQ(visited, callSites[name]) << name;
    }
    EXPECT_EQ(funcIndex.size(), 3u);  // f, g and the declared one
    if (current) {
        // Locals part: one record per code entry, with its local names.
        EXPECT_EQ(r.U32(p), 2u);
        EXPECT_EQ(r.U32(p + 4), 1u);
        EXPECT_EQ(r.StringAt(r.U32(p + 8)), "pwl_Script_a");
        EXPECT_EQ(r.StringAt(r.U32(p + 16)), "t");
    }

    // VARI, the same walk with flags kept above the distance.
    const ChunkInfo& vc = r.Chunk("VARI");
    // The current layout opens with three count words, checked further down.
    p = vc.body + (current ? 12 : 0);
    // Old entries are name, count and first site; current ones have two more words after the name,
    // which puts the count at +12.
    uint32_t entrySize = current ? 20 : 12;
    // Width of the signed distance in the low bits of the operand word; the bits above it are
    // flags.
    uint32_t distBits = current ? 28 : 29;
    std::map<std::pair<std::string, uint32_t>, uint32_t> idAt;  // (name, site) -> id
    std::map<std::string, std::vector<uint32_t>> visitedByName;
    int entry = 0;
    // VARI does not store its number of entries, so the walk goes on while a whole entry still
    // fits.
    for (; p + entrySize <= vc.body + vc.size; p += entrySize, ++entry) {
        std::string name = r.StringAt(r.U32(p));
        uint32_t q = p + (current ? 12 : 4);
        int32_t count = r.I32(q);
        uint32_t occ = r.U32(q + 4);
        uint32_t id = 100000 + entry;
        for (int32_t k = 0; k < count; ++k) {
            // Unlike function chains, variable chains point at the instruction in both layouts,
            // with the operand 4 bytes later.
            uint32_t word = r.U32(occ + 4);
            visitedByName[name].push_back(occ);
            idAt[{name, occ}] = id;
            // Keeps the top 5 bits and puts the id in the low 27. The distance survives in word,
            // which was read before the patch.
            PutU32(file, occ + 4, (word & 0xF8000000u) | (id & 0x07FFFFFFu));
            // Shifts the flags out at the top and back down with the sign. With 28 bits,
            // 0x80000014 becomes 0x00000140 and then 20.
            int32_t d = static_cast<int32_t>(word << (32 - distBits)) >> (32 - distBits);
            // A negative distance wraps as unsigned, which moves occ backwards.
            occ += static_cast<uint32_t>(d);
        }
    }
    for (auto& [name, sites] : varSites) {
        std::vector<uint32_t> seen = visitedByName[name];
        // Sites are gathered by name, and one name can have several entries, so they need not
        // arrive in file order. Comparing whole vectors still catches a site missed or visited
        // twice.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, sites) << name;
    }
    if (current) {
        EXPECT_EQ(r.U32(vc.body), 1u);  // one global: result
        EXPECT_EQ(r.U32(vc.body + 4), 2u);  // instance variables x and arr (room is built-in)
        EXPECT_EQ(r.U32(vc.body + 8), 1u);
    }

    // After patching (and remapping old code) every block equals the assembled code with
    // ids and function indices in place of the names.
    const ChunkInfo& cc = r.Chunk("CODE");
    EXPECT_EQ(r.U32(cc.body), 2u);
    for (int i : {a, b}) {
        uint32_t e = r.U32(cc.body + 4 + 4 * i);
        EXPECT_EQ(e, w.CodeEntryOffset(i));
        uint32_t len = r.U32(e + 4);
        // The current entry stores the distance to its code measured from the field at +12 itself;
        // in the old layout the code follows the 8-byte entry directly.
        uint32_t start = current ? e + 12 + r.U32(e + 12) : e + 8;
        EXPECT_EQ(start, w.BytecodeOffset(i));
        ASSERT_EQ(len, w.code(i).bytes.size());
        // The assembler's bytes use the current opcodes, so old code has to be converted before
        // the two can be compared.
        if (!current) Code_RemapOldOpcodes(file.data() + start, len);
        Bytes expected = w.code(i).bytes;
        for (const FuncSite& s : w.code(i).functions) PutU32(expected, s.offset + 4, funcIndex[s.name]);
        for (const VarSite& s : w.code(i).variables) {
            uint32_t op;
            std::memcpy(&op, expected.data() + s.offset + 4, 4);
            // The assembled word carries the flags with the id bits clear, so OR is enough. The
            // key uses the absolute site, the same form the walk stored.
            PutU32(expected, s.offset + 4, op | idAt[{s.name, start + s.offset}]);
        }
        EXPECT_EQ(Bytes(file.begin() + start, file.begin() + start + len), expected) << i;
    }
}

// 14 takes the old layout, 15 and 16 the current one.
INSTANTIATE_TEST_SUITE_P(Versions, Chains, ::testing::Values(14, 15, 16));

TEST(GameDataWriter, SharedCodeBlockAndEntryFields)
{
    GameDataWriter w;
    // The block is 20 bytes: push.e and ret.i take 4 each, which puts inner at 8, then push.v
    // takes 8 and ret.v 4.
    int parent = w.AddCode("pwl_Script_outer", "push.e 1\nret.i\ninner:\npush.v local.q\nret.v\n",
                           CodeOptions{0x2003, std::nullopt, {"arguments"}, false});
    int child = w.AddSharedCode("pwl_Script_inner", parent, "inner", CodeOptions{1, 5, {}, false});
    Bytes file = w.Build();
    Reader r(file);
    uint32_t pe = w.CodeEntryOffset(parent), ce = w.CodeEntryOffset(child);
    EXPECT_EQ(r.StringAt(r.U32(pe)), "pwl_Script_outer");
    EXPECT_EQ(r.U32(pe + 4), 20u);
    // No local count was given for the parent, so it is worked out from the names; the child's 5
    // below is stated in its options.
    EXPECT_EQ(r.U16(pe + 8), 2u);  // "arguments" and the local q
    EXPECT_EQ(r.U16(pe + 10), 0x2003u);
    EXPECT_EQ(pe + 12 + r.U32(pe + 12), w.BytecodeOffset(parent));
    EXPECT_EQ(r.U32(pe + 16), 0u);
    EXPECT_EQ(r.StringAt(r.U32(ce)), "pwl_Script_inner");
    EXPECT_EQ(r.U32(ce + 4), 20u);  // the whole shared block
    EXPECT_EQ(r.U16(ce + 8), 5u);
    // Measured from the child's own field, so the stored distance differs from the parent's
    // although both reach the same block.
    EXPECT_EQ(ce + 12 + r.U32(ce + 12), w.BytecodeOffset(parent));
    EXPECT_EQ(r.U32(ce + 16), 8u);  // starts at "inner"
    // Stops at 8 bytes because the push.v after them holds a chain link in the file where the
    // assembler has none.
    EXPECT_EQ(Bytes(file.begin() + w.BytecodeOffset(parent), file.begin() + w.BytecodeOffset(parent) + 8),
              Bytes(w.code(parent).bytes.begin(), w.code(parent).bytes.begin() + 8));
}

TEST(GameDataWriter, RefusesWhatTheFormatVersionCannotExpress)
{
    // bit27 is refused at version 15 as well, because the 28-bit distance there fills bits 0 to 27
    // and would overwrite the flag.
    struct Case {
        int version;
        const char* listing;
    } cases[] = {
        {14, "push.i.e 1\n"}, {14, "popz.v\n"}, {14, "push.l.v local.x\n"}, {14, "set.v.v ==\n"},
        {14, "push.v self.x create\n"}, {14, "push.v self.x bit27\n"}, {15, "push.v self.x bit27\n"},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        w.header().version = static_cast<uint8_t>(c.version);
        w.AddCode("c", c.listing);
        EXPECT_THROW(w.Build(), std::invalid_argument) << c.version << " " << c.listing;
    }
    GameDataWriter w;
    w.header().version = 14;
    int p = w.AddCode("p", "exit.i\n");
    // Old entries have no field for a block offset or a start position, so two entries cannot
    // share one block.
    w.AddSharedCode("q", p, 0u);
    EXPECT_THROW(w.Build(), std::invalid_argument);
    // What can be expressed is: create survives the patch from version 15 on.
    GameDataWriter ok;
    ok.AddCode("c", "push.v self.x create\n");
    EXPECT_NO_THROW(ok.Build());
}

TEST(GameDataWriter, ScriptsListsLanguagesAndTags)
{
    GameDataWriter w;
    int code = w.AddCode("pwl_Script_s", "exit.i\n");
    w.AddScript("s", code, true);
    w.AddEmptyScriptSlot();
    w.AddScriptSource("t", "return 1;");
    w.AddGlobalInit(code);
    w.AddGlobalInit(code);
    w.AddGameEnd(code);
    w.SetLanguages({7, {"hello", "bye"}, {{"English", "", {"Hello", "Bye"}}, {"French", "FR", {"Bonjour", "Salut"}}}});
    w.SetTags({1, {"enemy", "boss"}, {{AssetKey(1, 5), {"boss", "enemy"}}}});
    Bytes file = w.Build();
    Reader r(file);

    uint32_t s = r.Chunk("SCPT").body;
    ASSERT_EQ(r.U32(s), 3u);
    uint32_t e0 = r.U32(s + 4);
    EXPECT_EQ(r.StringAt(r.U32(e0)), "s");
    // The third argument of AddScript shows up as the top bit above the code index.
    EXPECT_EQ(r.U32(e0 + 4), 0x80000000u | static_cast<uint32_t>(code));
    // An empty slot keeps its place in the table as a zero offset, so later scripts keep their
    // index.
    EXPECT_EQ(r.U32(s + 8), 0u);
    EXPECT_EQ(r.StringAt(r.U32(r.U32(s + 12) + 4)), "return 1;");

    uint32_t g = r.Chunk("GLOB").body;
    EXPECT_EQ(r.U32(g), 2u);
    // The list keeps duplicates: the code was added twice and is stored twice.
    EXPECT_EQ(r.U32(g + 8), static_cast<uint32_t>(code));
    EXPECT_EQ(r.U32(r.Chunk("PWEN").body), 1u);

    uint32_t l = r.Chunk("LANG").body;
    EXPECT_EQ(r.U32(l), 7u);
    EXPECT_EQ(r.U32(l + 4), 2u);
    EXPECT_EQ(r.U32(l + 8), 2u);
    EXPECT_EQ(r.StringAt(r.U32(l + 16)), "bye");
    // Three header words and two text ids make 20 bytes, and a language takes four words, so
    // French starts at l + 36.
    uint32_t french = l + 20 + 4 * 4;  // after English: name, region, two texts
    EXPECT_EQ(r.StringAt(r.U32(french)), "French");
    EXPECT_EQ(r.StringAt(r.U32(french + 4)), "FR");
    EXPECT_EQ(r.StringAt(r.U32(french + 12)), "Salut");
    // English has no region, but the field still refers to a real empty string and is not zero.
    EXPECT_EQ(r.StringAt(r.U32(l + 24)), "");

    uint32_t t = r.Chunk("TAGS").body;
    EXPECT_EQ(r.U32(t), 1u);
    EXPECT_EQ(r.U32(t + 4), 2u);
    uint32_t enemy = r.U32(t + 8), boss = r.U32(t + 12);
    EXPECT_EQ(r.U32(t + 16), 1u);
    uint32_t asset = r.U32(t + 20);
    // The key packs the first argument of AssetKey above bit 24 and the second below it.
    EXPECT_EQ(r.U32(asset), (1u << 24) | 5u);
    EXPECT_EQ(r.U32(asset + 4), 2u);
    // The asset keeps its own order, boss before enemy, not that of the tag list.
    EXPECT_EQ(r.U32(asset + 8), boss);  // the very records of the tag list
    EXPECT_EQ(r.U32(asset + 12), enemy);
}

TEST(GameDataWriter, OrderOverridesAndRawChunksForBrokenFiles)
{
    GameDataWriter w;
    w.Chunk("ZZZZ");  // empty
    ChunkBuilder& tpag = w.Chunk("TPAG");
    Label target = w.NewLabel();
    tpag.U32(1);
    // Refers to the label before it is bound. After the count at t and this word at t + 4, the
    // label lands at t + 8, which the build fills in.
    tpag.Ref(target);
    tpag.Bind(target);
    tpag.U32(0xDEADBEEF);
    w.Chunk("TXTR").OverrideSizeWord(1000);
    // The tags named here come first; the others follow in their usual order.
    w.SetChunkOrder({"STRG", "TXTR"});
    Bytes file = w.Build();
    EXPECT_EQ(w.iff().ChunkTags(),
              (std::vector<std::string>{"STRG", "TXTR", "GEN8", "OPTN", "TPAG", "ZZZZ"}));
    // Read directly, because Reader's constructor would follow the false size of 1000 and fail.
    EXPECT_EQ(ReadU32(file, w.ChunkOffset("TXTR") + 4), 1000u);
    uint32_t t = w.ChunkBodyOffset("TPAG");
    EXPECT_EQ(ReadU32(file, t + 4), t + 8);
    EXPECT_EQ(ReadU32(file, ReadU32(file, t + 4)), 0xDEADBEEFu);
    EXPECT_EQ(ReadU32(file, w.ChunkOffset("ZZZZ") + 4), 0u);
    // A writer can be built once; a second call is refused.
    EXPECT_THROW(w.Build(), std::logic_error);

    GameDataWriter dangling;
    // This label is referred to but never bound, so the build has no offset to write.
    dangling.Chunk("PATH").Ref(dangling.NewLabel());
    EXPECT_THROW(dangling.Build(), std::logic_error);

    GameDataWriter sized;
    sized.iff().OverrideFormSize(5);
    Bytes f = sized.Build();
    EXPECT_EQ(ReadU32(f, 4), 5u);
    // Puts the true size back so that Reader's size check passes and the chunks can be examined.
    PatchU32(f, 4, static_cast<uint32_t>(f.size() - 8));
    Reader ok(f);  // the rest is untouched
    EXPECT_EQ(ok.Tags(), (std::vector<std::string>{"GEN8", "OPTN", "STRG"}));
}

TEST(DebugFileWriter, RecordsSourcesAndInstances)
{
    DebugFileWriter d;
    // Set for code 2 before code 0, with nothing for code 1, to show that the order of calls does
    // not decide the order in the file.
    d.SetDebugInfo(2, {{0, 0}, {8, 14}});
    d.SetDebugInfo(0, {{4, 1}});
    d.SetSource(1, "x = 1;\ny = 2;");
    d.SetInstances(1, {1, 2, 3, 4});
    Bytes file = d.Build();
    EXPECT_EQ(ReadU32(file, 4), file.size() - 8);
    uint32_t dbgi = d.iff().ChunkOffset("DBGI") + 8;
    // Three codes, then one word for each with its record number: 0 for code 0, -1 for code 1,
    // which has none, and 1 for code 2.
    EXPECT_EQ(ReadU32(file, dbgi), 3u);
    EXPECT_EQ(static_cast<int32_t>(ReadU32(file, dbgi + 4)), 0);
    EXPECT_EQ(static_cast<int32_t>(ReadU32(file, dbgi + 8)), -1);
    EXPECT_EQ(static_cast<int32_t>(ReadU32(file, dbgi + 12)), 1);
    EXPECT_EQ(ReadU32(file, dbgi + 16), 2u);
    // The offsets of the records start at +20, after the record count, so slot 1 belongs to code
    // 2.
    uint32_t rec2 = ReadU32(file, dbgi + 20 + 4 * 1);
    EXPECT_EQ(ReadU32(file, rec2), 4u);  // word count: two pairs
    EXPECT_EQ(ReadU32(file, rec2 + 12), 8u);
    EXPECT_EQ(ReadU32(file, rec2 + 16), 14u);

    uint32_t scpt = d.iff().ChunkOffset("SCPT") + 8;
    EXPECT_EQ(ReadU32(file, scpt), 3u);
    // Script 0 has no source, so its slot holds 0; slot 1 leads to a record whose first word
    // refers to the text.
    EXPECT_EQ(ReadU32(file, scpt + 4), 0u);
    uint32_t text = ReadU32(file, ReadU32(file, scpt + 8));
    // Two statements of 6 characters and the line break make 13; the comparison below takes 14
    // bytes to cover the terminator.
    EXPECT_EQ(ReadU32(file, text - 4), 13u);
    EXPECT_EQ(std::string(file.begin() + text, file.begin() + text + 14), std::string("x = 1;\ny = 2;\0", 14));
    uint32_t inst = d.iff().ChunkOffset("INST") + 8;
    EXPECT_EQ(ReadU32(file, inst), 1u);
    // The four bytes 1, 2, 3, 4 read as one little-endian word.
    EXPECT_EQ(ReadU32(file, inst + 4), 0x04030201u);
}

} // namespace
