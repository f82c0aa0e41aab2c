/*
 * Builds a game data file in memory from the pieces a test hands over. The Add and Declare calls
 * append to plain lists and return positions, which other entries then use as indices. Build turns
 * the lists into chunks of iff_, where labels stand for file addresses until the layout is fixed.
 * The order inside Build matters: the code chunk is written first and yields the positions of
 * variable and function references, the VARI and FUNC writers then patch chains into those code
 * bytes, and the string chunk comes last because the writers before it still intern text.
 * BytecodeOffset and StringOffset turn labels into file offsets, so they belong after Build.
 */
#include "support/game_data_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "script/bytecode.h"

namespace pwtest {

namespace {

// The usual chunk order of a game data file. TPAG precedes TXTR, which the texture
// reader relies on; the header precedes the code chunks, whose layout it selects.
const char* const kChunkOrder[] = {
    "GEN8", "GEN7", "GENL", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH",
    "SCPT", "GLOB", "PWEN", "SHDR", "FONT", "TMLN", "OBJT", "FEDS", "ACRV", "SEQN", "TAGS",
    "ROOM", "DAFL", "EMBI", "TPAG", "TGIN", "CODE", "VARI", "FUNC", "STRG", "TXTR", "AUDO",
};

// Old options layout: the word offset of each flag bit that has one.
struct OldOptionWord {
    int bit;
    uint32_t offset;
};
// Bits 7 and 19 and those above 23 have no word here, so the old layout drops them. The holes in
// the offsets are fields that WriteOptions patches separately, such as valueA at 0x14 between bits
// 4 and 5, or words left zero.
const OldOptionWord kOldOptionWords[] = {
    {0, 0x00},  {1, 0x04},  {2, 0x08},  {3, 0x0C},  {4, 0x10},  {5, 0x18},  {6, 0x1C},  {8, 0x34},
    {9, 0x3C},  {10, 0x40}, {11, 0x44}, {12, 0x48}, {13, 0x4C}, {14, 0x50}, {15, 0x58}, {16, 0x5C},
    {17, 0x6C}, {18, 0x74}, {20, 0x7C}, {21, 0x80}, {22, 0x84}, {23, 0x88},
};

void OptionalStringRef(ChunkBuilder& c, const std::optional<std::string>& s)
{
    // Both branches fill one four-byte field, so the offsets that follow do not depend on whether
    // the text is present. An empty string that is present still gets a reference; zero means
    // absent.
    if (s) c.StringRef(*s);
    else c.U32(0);
}

// VARI entries of the current format are kept apart by the kind of access the compiler
// saw: globals, built-ins, locals; every other scope counts as an instance variable.
int32_t EntryKind(int32_t siteKind)
{
    switch (static_cast<VMInstanceKind>(siteKind)) {
    case VMInstanceKind::Global:
    case VMInstanceKind::Builtin:
    case VMInstanceKind::Local: return siteKind;
    // Folding the remaining scopes into one kind makes a name reached through two of them share
    // one entry and one reference chain.
    default: return static_cast<int32_t>(VMInstanceKind::Self);
    }
}

// Rewrites current-format code into the numbering of older files: the inverse of the
// loader's remap, so that remapping gives back the given bytes.
Bytes ToOldOpcodes(const Bytes& code, const std::string& name)
{
    int oldOf[32];
    std::fill(std::begin(oldOf), std::end(oldOf), -1);
    // Runs downwards so that, where several old opcodes map to one current opcode, the lowest old
    // number is written last and wins. Slots that no old opcode maps to stay -1 and are rejected
    // below. The table's values must lie in 0 to 31 to index this array.
    for (int old = 31; old >= 0; --old) oldOf[VM_OLD_OPCODE_REMAP[old]] = old;
    Bytes out = code;
    size_t off = 0;
    while (off + 4 <= out.size()) {
        uint32_t w = ReadU32(out, off);
        uint32_t byte = w >> 24;
        // The low five bits of the top byte select the opcode; the upper three are carried over
        // unchanged when the word is put together again.
        int slot = static_cast<int>(byte & 0x1F);
        int old = oldOf[slot];
        // The current format has one comparison opcode with the kind in a field of its own, while
        // older files have one opcode per kind. Kind 3 therefore becomes opcode 19, and the kinds
        // 1 to 6 cover 17 to 22. Bits 8 to 15 are cleared because the opcode now carries the kind.
        if (slot == static_cast<int>(VMOpcode::Set)) {
            int kind = VM_Extra(w);
            if (kind < 1 || kind > 6)
                throw std::invalid_argument(name + ": comparison kind " + std::to_string(kind) +
                                            " has no opcode below version 15");
            old = 16 + kind;
            w &= 0xFFFF00FFu;
        }
        if (old < 0)
            throw std::invalid_argument(name + ": '" + VM_OpcodeName(w) + "' has no opcode below version 15");
        w = (w & 0x00FFFFFFu) | (((byte & 0xE0u) | static_cast<uint32_t>(old)) << 24);
        PatchU32(out, off, w);
        // Steps over operand words as well, so that data following an instruction is not rewritten
        // as if it were an opcode. Words are replaced in place, which keeps the length and thus
        // the site offsets of the assembled code valid.
        off += static_cast<size_t>(VM_InstructionSize(w));
    }
    return out;
}

} // namespace

// Position of the room count within the header body. Each step is the size of the fields a version
// adds: version 10 adds a four-byte string reference (0x64 to 0x68), 11 and 12 add eight bytes
// each, 13 and 14 four each. WriteHeader checks its own output against this, so a new field has to
// be entered in both places.
uint32_t RoomOrderOffset(int version)
{
    if (version < 8) return 0x24;
    if (version < 10) return 0x64;
    if (version == 10) return 0x68;
    if (version == 11) return 0x70;
    if (version == 12) return 0x78;
    if (version == 13) return 0x7C;
    return 0x80;
}

GameDataWriter::GameDataWriter() = default;

int GameDataWriter::AddCode(const std::string& name, const AssembledCode& code, const CodeOptions& options)
{
    CodeEntry e;
    e.name = name;
    e.code = code;
    e.options = options;
    codes_.push_back(std::move(e));
    // The position is the entry's identity from here on: scripts, shared entries and
    // BytecodeOffset refer to it. Entries are only appended, so it stays valid.
    return static_cast<int>(codes_.size()) - 1;
}

int GameDataWriter::AddCode(const std::string& name, const std::string& listing, const CodeOptions& options)
{
    // Assembles against this writer's own string pool, the one WriteStrings later emits in index
    // order.
    return AddCode(name, Assemble(listing, &strings()), options);
}

int GameDataWriter::AddSharedCode(const std::string& name, int parent, const std::string& label,
                                  const CodeOptions& options)
{
    // An index out of range throws std::out_of_range from at() here, before the check in the other
    // overload is reached.
    return AddSharedCode(name, parent, codes_.at(parent).code.LabelOffset(label), options);
}

int GameDataWriter::AddSharedCode(const std::string& name, int parent, uint32_t offset, const CodeOptions& options)
{
    // Sharing is one level deep: the parent must already be added and must own its bytes.
    // BytecodeOffset and WriteCode follow a single parent link and depend on this.
    if (parent < 0 || parent >= codeCount() || codes_[parent].parent >= 0)
        throw std::invalid_argument("shared code needs an entry that owns its block");
    CodeEntry e;
    e.name = name;
    e.parent = parent;
    e.entryOffset = offset;
    e.options = options;
    codes_.push_back(std::move(e));
    return static_cast<int>(codes_.size()) - 1;
}

void GameDataWriter::DeclareVariable(const std::string& name, int32_t kind, int32_t storedId)
{
    // Listed even if no code refers to it. Sites found later with the same name and kind join this
    // entry and keep the given stored id; below the current code format the name alone decides.
    // The true marks it as declared, where WriteCode passes false for entries it discovers.
    declaredVars_.push_back({name, kind, storedId, true, {}});
}

void GameDataWriter::DeclareFunction(const std::string& name) { declaredFuncs_.push_back(name); }

int GameDataWriter::AddScript(const std::string& name, int codeIndex, bool flag)
{
    scripts_.push_back({false, name, codeIndex, flag, std::nullopt});
    return static_cast<int>(scripts_.size()) - 1;
}

int GameDataWriter::AddEmptyScriptSlot()
{
    // The slot uses up an index but gets no record in WriteScripts, so the scripts after it keep
    // their numbers.
    scripts_.push_back({true, "", 0, false, std::nullopt});
    return static_cast<int>(scripts_.size()) - 1;
}

int GameDataWriter::AddScriptSource(const std::string& name, const std::string& source)
{
    // With a source present, WriteScripts stores a reference to the text where the code index
    // would go, so the 0 and false given here are not written.
    scripts_.push_back({false, name, 0, false, source});
    return static_cast<int>(scripts_.size()) - 1;
}

void GameDataWriter::Include(const std::string& tag, bool include) { include_.push_back({tag, include}); }

bool GameDataWriter::Wants(const std::string& tag, bool byDefault) const
{
    bool want = byDefault;
    // Runs through the whole list without stopping, so the last call for a tag wins: excluding a
    // tag and later including it leaves it wanted.
    for (const auto& [t, on] : include_)
        if (t == tag) want = on;
    return want;
}

uint32_t GameDataWriter::BytecodeOffset(int index) const
{
    const CodeEntry& e = codes_.at(index);
    // For a shared entry this is the start of the parent's block; the entry's own offset inside
    // the block is not added. The block labels are created and bound in WriteCode.
    return iff_.LabelOffset(e.parent >= 0 ? codes_[e.parent].block : e.block);
}

uint32_t GameDataWriter::StringOffset(const std::string& text) const
{
    int i = iff_.strings().Find(text);
    if (i < 0) throw std::invalid_argument("no string " + text);
    // The record starts with a four-byte length; adding 4 gives the address of the first
    // character. Text that was not interned throws instead of giving an offset.
    return iff_.LabelOffset(iff_.strings().record(i)) + 4;
}

// --- header -------------------------------------------------------------------------------

void GameDataWriter::WriteHeader(ChunkBuilder& c)
{
    const GameHeader& h = header_;
    int v = h.version;
    c.U8(h.debugDisabled);
    c.U8(h.version);
    c.U16(h.unused02);
    c.U32(h.unused04);
    OptionalStringRef(c, h.configName);
    c.U32(h.lastInstanceId);
    c.U32(h.lastTileId);
    c.I32(h.gameId);
    if (v < 8) {
        // The room order of these versions starts at 0x24, inside the 16 bytes after the
        // game id, and the later fixed fields are not part of the layout. The body is
        // padded to 0x30 bytes so that fixed fields read before the version is known stay
        // inside it (they then read room indices or zeros).
        c.Raw(h.bytes18.data(), 12);
        // The game id ends at 0x18 and the 12 bytes just written reach 0x24, where RoomOrderOffset
        // places the count for these versions.
        c.U32(static_cast<uint32_t>(h.roomOrder.size()));
        for (uint32_t r : h.roomOrder) c.U32(r);
        // With one room the body ends at 0x2C and gets four zero bytes; from two rooms on it is
        // already 0x30 or longer and gets none.
        if (c.size() < 0x30) c.Zeros(0x30 - c.size());
        return;
    }
    c.Raw(h.bytes18.data(), 16);
    OptionalStringRef(c, h.gameName);
    c.I32(h.majorVersion);
    c.Zeros(12);
    c.I32(h.windowWidth);
    c.I32(h.windowHeight);
    c.U32(h.infoFlags);
    c.U32(h.word48);
    c.Raw(h.bytes4C.data(), 16);
    c.Zeros(8);
    if (v >= 10) OptionalStringRef(c, h.displayName);
    if (v >= 11) c.U64(h.word68);
    if (v >= 12) c.U64(h.gamepadValue);
    if (v >= 13) c.I32(h.word78);
    if (v >= 14) c.I32(h.debugPort);
    // Catches a field added or resized above without the matching change in RoomOrderOffset,
    // before a misplaced room order reaches a file.
    if (c.size() != RoomOrderOffset(v)) throw std::logic_error("header layout out of step");
    c.U32(static_cast<uint32_t>(h.roomOrder.size()));
    for (uint32_t r : h.roomOrder) c.U32(r);
    if (v >= 14) {
        // Written whatever the layer mode; only a layer-mode game reads it.
        c.Zeros(0xAC + 4 * h.roomOrder.size() - c.size());
        // The gap before the speed is 40 zero bytes for any number of rooms. With three rooms the
        // order ends at 0x90 and the speed lands at 0xB8, which is 0xAC plus 12.
        c.F32(h.gameSpeed);
    }
}

// --- options ------------------------------------------------------------------------------

void GameDataWriter::WriteOptions(ChunkBuilder& c)
{
    const GameOptions& o = options_;
    // The two layouts hold the same settings: the new one packs the flags into one word, the old
    // one spreads them over a word each at fixed offsets. The constant list follows either.
    if (o.newLayout) {
        c.I32(o.marker);
        c.I32(o.layoutNumber);
        c.U32(o.flags);
        c.U32(0);
        c.I32(o.valueA);
        c.U32(o.windowColour);
        c.Zeros(12);
        c.I32(o.valueB);
        c.I32(o.valueC);
        c.Zeros(8);
        OptionalStringRef(c, o.optionText);
        c.U32(o.optionSwitch);
    } else {
        // The old body has a fixed size, so it is zeroed first and filled by offset. Its last flag
        // word, at 0x88, ends exactly at 0x8C. A set bit 5 in flags, for example, becomes a 1 in
        // the word at 0x18.
        c.Zeros(0x8C);
        for (const OldOptionWord& w : kOldOptionWords) c.PatchU32(w.offset, (o.flags >> w.bit) & 1u);
        c.PatchU32(0x14, static_cast<uint32_t>(o.valueA));
        c.PatchU32(0x20, o.windowColour);
        c.PatchU32(0x38, static_cast<uint32_t>(o.valueB));
        c.PatchU32(0x54, static_cast<uint32_t>(o.valueC));
        // Refers to the text by hand, because the field lies inside bytes already written. The 4
        // skips the record's length word, as in StringOffset. Without a text the word stays zero.
        if (o.optionText) c.RefAt(0x68, strings().record(strings().Intern(*o.optionText)), 4);
        c.PatchU32(0x70, o.optionSwitch);
    }
    c.U32(static_cast<uint32_t>(o.constants.size()));
    for (const OptionConstant& k : o.constants) {
        c.StringRef(k.name);
        c.StringRef(k.value);
    }
}

// --- code ---------------------------------------------------------------------------------

void GameDataWriter::WriteCode(ChunkBuilder& c, std::vector<VarEntry>& vars, std::vector<FuncEntry>& funcs)
{
    bool current = version() >= VM_FIRST_CURRENT_CODE_VERSION;
    // Keyed by name and kind. Older formats use kind 0 throughout, so a global and an instance
    // variable of the same name fall into one entry there.
    std::map<std::pair<std::string, int32_t>, size_t> varIndex;
    std::map<std::string, size_t> funcIndex;
    for (const VarEntry& d : declaredVars_) {
        // emplace keeps the first index for a repeated declaration. The repeat is still listed as
        // an entry of its own, but without sites.
        varIndex.emplace(std::make_pair(d.name, current ? d.kind : 0), vars.size());
        vars.push_back(d);
    }
    for (const std::string& f : declaredFuncs_) {
        funcIndex.emplace(f, funcs.size());
        funcs.push_back({f, {}});
    }
    // Stored ids count the entries of each kind, as a compiler numbers them.
    std::map<int32_t, int32_t> nextId;

    // Files each reference under its variable or function, creating the entry at first use. Site
    // offsets count from the start of the block, so blockPos turns them into positions in the CODE
    // chunk, which LinkChain needs for patching.
    auto recordSites = [&](CodeEntry& e, size_t blockPos) {
        for (const VarSite& s : e.code.variables) {
            int32_t kind = current ? EntryKind(s.kind) : 0;
            auto key = std::make_pair(s.name, kind);
            auto it = varIndex.find(key);
            if (it == varIndex.end()) {
                // A built-in stores its kind value as its id. Other kinds count from 0 separately:
                // the first two globals found get 0 and 1, and the first local gets 0 again. Ids
                // given to declared variables do not advance these counters.
                int32_t stored = kind == static_cast<int32_t>(VMInstanceKind::Builtin) ? kind : nextId[kind]++;
                it = varIndex.emplace(key, vars.size()).first;
                vars.push_back({s.name, kind, stored, false, {}});
            }
            vars[it->second].sites.push_back(blockPos + s.offset);
            // Collects the local names in order of first use, after those given in the options and
            // without repeats. The entry's local count and the table at the end of FUNC come from
            // this list.
            if (s.kind == static_cast<int32_t>(VMInstanceKind::Local) &&
                std::find(e.localNames.begin(), e.localNames.end(), s.name) == e.localNames.end())
                e.localNames.push_back(s.name);
        }
        for (const FuncSite& s : e.code.functions) {
            auto it = funcIndex.find(s.name);
            if (it == funcIndex.end()) {
                it = funcIndex.emplace(s.name, funcs.size()).first;
                funcs.push_back({s.name, {}});
            }
            funcs[it->second].sites.push_back(blockPos + s.offset);
        }
    };

    // All labels must exist before the address table below refers to them. The format checks also
    // run here, before anything is added to the chunk.
    for (CodeEntry& e : codes_) {
        e.entry = iff_.NewLabel();
        e.block = iff_.NewLabel();
        e.localNames = e.options.locals;
        if (!current && e.parent >= 0)
            throw std::invalid_argument(e.name + ": shared code blocks need version 15 or later");
        if (e.code.bytes.size() % 4)
            throw std::invalid_argument(e.name + ": code is not a whole number of words");
    }

    c.U32(static_cast<uint32_t>(codes_.size()));
    for (CodeEntry& e : codes_) c.Ref(e.entry);

    if (current) {
        // Every block first, then the entries that point into them.
        for (CodeEntry& e : codes_) {
            // A shared entry has no bytes of its own. Recording its sites here would also count
            // references that belong to the parent's block.
            if (e.parent >= 0) continue;
            c.Bind(e.block);
            e.blockPos = c.Raw(e.code.bytes);
            recordSites(e, e.blockPos);
        }
        for (CodeEntry& e : codes_) {
            const CodeEntry& owner = e.parent >= 0 ? codes_[e.parent] : e;
            c.Bind(e.entry);
            c.StringRef(e.name);
            // A shared entry reports the length of the owner's whole block, not the part from its
            // own offset on.
            c.U32(static_cast<uint32_t>(owner.code.bytes.size()));
            // For a shared entry the names come from its options alone, as recordSites does not
            // run for it.
            c.U16(e.options.localCount.value_or(static_cast<uint16_t>(e.localNames.size())));
            c.U16(e.options.argWord);
            // The bytecode position is relative to this field; both lie in this chunk.
            size_t field = c.size();
            // Negative, since the blocks precede the entries: a block at 0x10 seen from a field at
            // 0x40 gives -0x30.
            c.I32(static_cast<int32_t>(static_cast<int64_t>(owner.blockPos) - static_cast<int64_t>(field)));
            c.U32(e.entryOffset);
        }
    } else {
        for (CodeEntry& e : codes_) {
            // Bytes already marked as being in the old numbering go out untouched; converting them
            // again would change the opcodes.
            Bytes bytes = e.options.oldFormatBytes ? e.code.bytes : ToOldOpcodes(e.code.bytes, e.name);
            c.Bind(e.entry);
            c.StringRef(e.name);
            c.U32(static_cast<uint32_t>(bytes.size()));
            // The bytes follow their entry's length directly in this layout, so no relative
            // position is stored.
            c.Bind(e.block);
            e.blockPos = c.Raw(bytes);
            recordSites(e, e.blockPos);
        }
    }
}

namespace {

// Links the sites of one entry: each site's operand word holds the distance to the next
// site (0 at the last). Variable words keep their reference flags above the distance.
void LinkChain(ChunkBuilder& code, std::vector<size_t> sites, uint32_t distanceMask, bool wholeWord,
               const std::string& name)
{
    // Distances are unsigned and lead forwards, so the sites must ascend. The callers name the
    // lowest site as the head of the chain, which matches the first one after sorting. Sites at
    // 0x10, 0x28 and 0x40 get the distances 0x18, 0x18 and 0.
    std::sort(sites.begin(), sites.end());
    for (size_t j = 0; j < sites.size(); ++j) {
        uint64_t d = j + 1 < sites.size() ? sites[j + 1] - sites[j] : 0;
        // A site is the position of the instruction word; its operand is the next word.
        size_t pos = sites[j] + 4;
        if (wholeWord) {
            // Function operands carry no flags to preserve, so the word is replaced whole and the
            // mask is not used.
            code.PatchU32(pos, static_cast<uint32_t>(d));
            continue;
        }
        // The top bit of the field must stay clear as well: with the mask 0x0FFFFFFF the longest
        // link is 0x07FFFFFF, which keeps the distance out of bit 27.
        if (d > (distanceMask >> 1)) throw std::invalid_argument(name + ": reference chain link too long");
        uint32_t w = code.ReadU32(pos);
        // The distance is merged with OR, so a bit already set in its field would corrupt the
        // link.
        if (w & distanceMask)
            throw std::invalid_argument(name + ": reference flags overlap the chain distance of this format version");
        code.PatchU32(pos, w | static_cast<uint32_t>(d));
    }
}

Label LabelAt(IffBuilder& iff, ChunkBuilder& chunk, size_t pos)
{
    Label l = iff.NewLabel();
    // Puts a label on bytes that are already written, which lets another chunk store the file
    // address of a single instruction in CODE.
    chunk.BindAt(l, pos);
    return l;
}

} // namespace

void GameDataWriter::WriteVariables(ChunkBuilder& c, ChunkBuilder& code, std::vector<VarEntry>& vars)
{
    bool current = version() >= VM_FIRST_CURRENT_CODE_VERSION;
    // Below version 15 the distance takes bits 0-28, from 15 on bits 0-27; the loader keeps
    // bits 27-31 of the word when it patches in the id.
    uint32_t mask = current ? 0x0FFFFFFFu : 0x1FFFFFFFu;
    if (current) {
        uint32_t globals = 0, instances = 0, maxLocals = 0;
        for (const VarEntry& v : vars) {
            if (v.kind == static_cast<int32_t>(VMInstanceKind::Global)) ++globals;
            if (v.kind == static_cast<int32_t>(VMInstanceKind::Self)) ++instances;
        }
        for (const CodeEntry& e : codes_)
            maxLocals = std::max<uint32_t>(maxLocals, e.options.localCount.value_or(static_cast<uint16_t>(e.localNames.size())));
        // The counts can be overridden so that a test can write totals that differ from the
        // entries. Otherwise they include declared variables that no code uses.
        c.U32(variGlobalCount.value_or(globals));
        c.U32(variInstanceCount.value_or(instances));
        c.U32(variMaxLocals.value_or(maxLocals));
    }
    for (VarEntry& v : vars) {
        c.StringRef(v.name);
        // An entry takes 20 bytes in the current format and 12 below it, where kind and stored id
        // are left out.
        if (current) {
            c.I32(v.kind);
            c.I32(v.storedId);
        }
        c.I32(static_cast<int32_t>(v.sites.size()));
        // A variable without references gets a count of 0 and a null address, and there is nothing
        // to link.
        if (v.sites.empty()) {
            c.U32(0);
        } else {
            c.Ref(LabelAt(iff_, code, *std::min_element(v.sites.begin(), v.sites.end())));
            LinkChain(code, v.sites, mask, false, v.name);
        }
    }
}

void GameDataWriter::WriteFunctions(ChunkBuilder& c, ChunkBuilder& code, std::vector<FuncEntry>& funcs)
{
    bool current = version() >= VM_FIRST_CURRENT_CODE_VERSION;
    // Older versions have no count in front, just the 12-byte entries one after another.
    if (current) c.U32(static_cast<uint32_t>(funcs.size()));
    for (FuncEntry& f : funcs) {
        c.StringRef(f.name);
        c.I32(static_cast<int32_t>(f.sites.size()));
        if (f.sites.empty()) {
            c.U32(0);
        } else {
            // From version 15 on the occurrence names the operand word itself.
            c.Ref(LabelAt(iff_, code, *std::min_element(f.sites.begin(), f.sites.end())), current ? 4 : 0);
            LinkChain(code, f.sites, 0, true, f.name);
        }
    }
    if (!current) return;
    c.U32(static_cast<uint32_t>(codes_.size()));
    // One record per code entry, shared ones included, in the order of the CODE table. The names
    // were gathered by WriteCode; if that did not run, the lists are empty.
    for (const CodeEntry& e : codes_) {
        c.U32(static_cast<uint32_t>(e.localNames.size()));
        c.StringRef(e.name);
        for (size_t i = 0; i < e.localNames.size(); ++i) {
            c.U32(static_cast<uint32_t>(i));
            c.StringRef(e.localNames[i]);
        }
    }
}

void GameDataWriter::WriteScripts(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(scripts_.size()));
    std::vector<Label> labels;
    for (const ScriptEntry& s : scripts_) {
        // An empty slot gets a default label that is not bound to any record.
        labels.push_back(s.empty ? Label{} : iff_.NewLabel());
        c.Ref(labels.back());
    }
    for (size_t i = 0; i < scripts_.size(); ++i) {
        const ScriptEntry& s = scripts_[i];
        if (s.empty) continue;
        c.Bind(labels[i]);
        c.StringRef(s.name);
        // Otherwise the code index takes the low 31 bits and the flag the top one: index 5 with
        // the flag set is written as 0x80000005.
        if (s.source) c.StringRef(*s.source);
        else c.U32((static_cast<uint32_t>(s.codeIndex) & 0x7FFFFFFFu) | (s.flag ? 0x80000000u : 0));
    }
}

void GameDataWriter::WriteIndexList(ChunkBuilder& c, const std::vector<int>& list)
{
    c.U32(static_cast<uint32_t>(list.size()));
    for (int i : list) c.I32(i);
}

void GameDataWriter::WriteLanguages(ChunkBuilder& c)
{
    const LanguageTable& t = *languages_;
    c.U32(t.word0);
    c.U32(static_cast<uint32_t>(t.languages.size()));
    c.U32(static_cast<uint32_t>(t.keys.size()));
    for (const std::string& k : t.keys) c.StringRef(k);
    for (const Language& l : t.languages) {
        // No text count is stored per language, so the key count written above must hold for each
        // of them; one text too few or too many would shift the languages after it.
        if (l.values.size() != t.keys.size())
            throw std::invalid_argument("language " + l.name + " needs one text per key");
        c.StringRef(l.name);
        c.StringRef(l.region);
        for (const std::string& v : l.values) c.StringRef(v);
    }
}

void GameDataWriter::WriteTags(ChunkBuilder& c)
{
    const TagTable& t = *tags_;
    c.U32(t.version);
    c.U32(static_cast<uint32_t>(t.tags.size()));
    for (const std::string& tag : t.tags) c.StringRef(tag);
    c.U32(static_cast<uint32_t>(t.assets.size()));
    std::vector<Label> labels;
    for (size_t i = 0; i < t.assets.size(); ++i) {
        labels.push_back(iff_.NewLabel());
        c.Ref(labels.back());
    }
    for (size_t i = 0; i < t.assets.size(); ++i) {
        c.Bind(labels[i]);
        c.U32(t.assets[i].key);
        c.U32(static_cast<uint32_t>(t.assets[i].tags.size()));
        // Interned, so an asset's tag points at the very record of the tag list.
        for (const std::string& tag : t.assets[i].tags) c.StringRef(tag);
    }
}

void GameDataWriter::WriteStrings(ChunkBuilder& c)
{
    StringPool& pool = strings();
    c.U32(static_cast<uint32_t>(pool.count()));
    for (int i = 0; i < pool.count(); ++i) c.Ref(pool.record(i));
    for (int i = 0; i < pool.count(); ++i) {
        // Each record starts on a four-byte boundary. "abc" takes 8 bytes (length, text, final
        // zero), while "abcd" takes 9 and is padded to 12. The stored length leaves out the final
        // zero.
        c.Align(4);
        c.Bind(pool.record(i));
        const std::string& text = pool.text(i);
        c.U32(static_cast<uint32_t>(text.size()));
        c.Raw(text.data(), text.size());
        c.U8(0);
    }
    c.Align(4);
}

int GameDataWriter::AddCurve(const std::optional<CurveDef>& curve)
{
    // An absent curve still takes up an index, so later curves keep their position.
    curves_.push_back(curve);
    return static_cast<int>(curves_.size()) - 1;
}

int GameDataWriter::AddSequence(const std::optional<SequenceDef>& sequence)
{
    sequences_.push_back(sequence);
    return static_cast<int>(sequences_.size()) - 1;
}

Bytes GameDataWriter::Build()
{
    if (built_) throw std::logic_error("a game data file is built once");
    // Set before any work is done, so a Build that throws cannot be tried again on the same
    // writer. By then iff_ may already hold some of the chunks.
    built_ = true;

    // A chunk the test built by hand under the same tag wins over the writer's.
    auto typed = [&](const std::string& tag, bool byDefault) -> ChunkBuilder* {
        // A null result makes the caller skip the chunk, whether it was excluded or already built
        // by hand.
        if (!Wants(tag, byDefault) || iff_.FindChunk(tag)) return nullptr;
        return &iff_.AddChunk(tag);
    };

    if (ChunkBuilder* c = typed(header_.tag, true)) WriteHeader(*c);
    if (ChunkBuilder* c = typed("OPTN", true)) WriteOptions(*c);
    if (languages_)
        if (ChunkBuilder* c = typed("LANG", true)) WriteLanguages(*c);
    if (tags_)
        if (ChunkBuilder* c = typed("TAGS", true)) WriteTags(*c);
    // The list decides only the default: including the tag explicitly writes the chunk with a
    // count of zero even when there are no scripts.
    if (ChunkBuilder* c = typed("SCPT", !scripts_.empty())) WriteScripts(*c);
    if (ChunkBuilder* c = typed("GLOB", !globalInit_.empty())) WriteIndexList(*c, globalInit_);
    if (ChunkBuilder* c = typed("PWEN", !gameEnd_.empty())) WriteIndexList(*c, gameEnd_);
    if (ChunkBuilder* c = typed("SPRT", !sprites_.empty())) WriteSprites(*c);
    if (ChunkBuilder* c = typed("BGND", !backgrounds_.empty())) WriteBackgrounds(*c);
    if (ChunkBuilder* c = typed("PATH", !paths_.empty())) WritePaths(*c);
    if (ChunkBuilder* c = typed("SOND", !sounds_.empty())) WriteSounds(*c);
    if (ChunkBuilder* c = typed("AGRP", !audioGroups_.empty())) WriteAudioGroups(*c);
    if (ChunkBuilder* c = typed("AUDO", !audio_.empty())) WriteAudioData(*c);
    if (ChunkBuilder* c = typed("FONT", !fonts_.empty())) WriteFonts(*c);
    if (ChunkBuilder* c = typed("TMLN", !timeLines_.empty())) WriteTimeLines(*c);
    if (ChunkBuilder* c = typed("OBJT", !objects_.empty())) WriteObjects(*c);
    if (ChunkBuilder* c = typed("ACRV", !curves_.empty())) WriteCurveChunk(iff_, *c, curves_);
    if (ChunkBuilder* c = typed("SEQN", !sequences_.empty())) WriteSequenceChunk(iff_, *c, sequences_);
    if (ChunkBuilder* c = typed("ROOM", !rooms_.empty())) WriteRooms(*c);
    // After every chunk that names page entries.
    if (!pageEntries_.empty() && iff_.FindChunk("TPAG"))
        throw std::logic_error("page entries are listed in the writer's TPAG chunk, not a hand-built one");
    if (ChunkBuilder* c = typed("TPAG", !pageEntries_.empty())) WritePageEntries(*c);

    // A declaration alone is enough to bring in CODE, VARI and FUNC, even with no code entries.
    bool hasCode = !codes_.empty() || !declaredVars_.empty() || !declaredFuncs_.empty();
    std::vector<VarEntry> vars;
    std::vector<FuncEntry> funcs;
    // The pointer is used again after VARI and FUNC have been added, so AddChunk must leave
    // earlier chunks at their address.
    ChunkBuilder* code = typed("CODE", hasCode);
    if (code) {
        WriteCode(*code, vars, funcs);
    } else {
        bool sites = false;
        for (const CodeEntry& e : codes_) sites = sites || !e.code.variables.empty() || !e.code.functions.empty();
        // Without the writer's own CODE chunk there are no positions to link. A test that adds
        // code with references and supplies or omits CODE itself must also exclude both VARI and
        // FUNC.
        if (sites && (Wants("VARI", true) || Wants("FUNC", true)))
            throw std::invalid_argument("variable and function chains need the writer's CODE chunk");
        for (const VarEntry& d : declaredVars_) vars.push_back(d);
        for (const std::string& f : declaredFuncs_) funcs.push_back({f, {}});
    }
    // The entries that reach the writers in this case come from declarations and have no sites, so
    // nothing is patched into it.
    ChunkBuilder scratch(&iff_, "CODE");  // stands in when there is no code to chain
    if (ChunkBuilder* c = typed("VARI", hasCode)) WriteVariables(*c, code ? *code : scratch, vars);
    if (ChunkBuilder* c = typed("FUNC", hasCode)) WriteFunctions(*c, code ? *code : scratch, funcs);
    // Must stay behind the other writers: the record table is made from the pool as it stands now,
    // and a string interned later would have no record.
    if (ChunkBuilder* c = typed("STRG", true)) WriteStrings(*c);

    // Tags the test ordered come first, and the usual ones it left out follow in their usual
    // order: asking for STRG alone gives STRG, GEN8, GEN7 and so on. The order of the writers
    // above does not decide the order in the file.
    std::vector<std::string> order = order_;
    for (const char* tag : kChunkOrder)
        if (std::find(order.begin(), order.end(), tag) == order.end()) order.push_back(tag);
    iff_.SetOrder(order);
    return iff_.Build();
}

} // namespace pwtest
