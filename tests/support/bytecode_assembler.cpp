/*
 * Turns text listings into bytecode and bytecode back into listings that assemble to the same
 * bytes. The assembler reads line by line, appends words and operands to one buffer, records named
 * variables and functions as sites, and patches label branches once the last line is read. The
 * disassembler first finds instruction starts and names branch targets, then prints; whatever the
 * listing syntax cannot reproduce exactly becomes .word or .byte data. Both directions take
 * mnemonics, type letters and kind names from the same virtual machine tables, so a change there
 * affects both.
 */
#include "support/bytecode_assembler.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "script/bytecode.h"

namespace pwtest {

namespace {

// --- shared helpers -------------------------------------------------------------------------

const char* TypeLetter(int type)
{
    const char* s = Code_TypeSuffix(type);
    return *s ? s + 1 : nullptr;  // without the dot; null for unlisted types
}

// Searches the sixteen type codes through TypeLetter, so reading and printing cannot disagree
// about a letter. Returns -1 when nothing matches.
int TypeFromLetter(const std::string& letter)
{
    for (int t = 0; t < 16; ++t) {
        const char* l = TypeLetter(t);
        if (l && letter == l) return t;
    }
    return -1;
}

// Instance kinds are themselves negative, so -1 could not signal a failed lookup; INT_MIN does, as
// it lies outside the searched range of -32 to -1.
int InstanceKindFromName(const std::string& name)
{
    for (int k = -32; k < 0; ++k) {
        const char* n = VM_InstanceKindName(k);
        if (n && name == n) return k;
    }
    return INT_MIN;
}

// Returns -1 for an unknown name, which lets the caller try the text as a number instead.
int CompareKindFromName(const std::string& name)
{
    for (int k = 1; k < 16; ++k) {
        const char* n = VM_CompareKindName(k);
        if (n && name == n) return k;
    }
    return -1;
}

// Emits the low byte first and drops whatever lies above the requested width. A negative value
// arrives sign-extended to 64 bits, so -1 written with 4 bytes becomes FF FF FF FF.
void AppendLE(Bytes& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies instead of casting the pointer, because code offsets need not be aligned. The caller must
// have 4 readable bytes. The result is in host byte order, so it matches what AppendLE wrote on a
// little-endian host.
uint32_t LoadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t LoadU64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::string Hex(uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// to_chars without a precision gives the shortest text that parses back to the same value, so
// finite numbers survive the trip through a listing. The result is not null-terminated, hence the
// explicit end pointer.
std::string FormatDouble(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string FormatFloat(float v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Produces the escapes that Tokenize understands. Control bytes use exactly two hex digits, so a
// digit that follows in the text is not swallowed: byte 1 followed by "2" is written \x012 and
// read back as two characters. Bytes from 0x80 up pass through unchanged, and a semicolon needs no
// escape because it starts a comment only outside quotes.
std::string QuoteString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// The mnemonic of a listing line names an opcode row and, for the break group, maybe a
// fixed immediate.
struct Mnemonic {
    const VMOpcodeInfo* info = nullptr;
    bool fixedImmediate = false;
    int immediate = 0;
};

bool LookupMnemonic(const std::string& name, Mnemonic& out)
{
    size_t count = 0;
    const VMOpcodeInfo* table = VM_OpcodeTable(&count);
    for (size_t i = 0; i < count; ++i) {
        // The break group's own row is passed over here and resolved below, where a name can also
        // stand for one of its immediates.
        if (table[i].operand == VMOperandKind::BreakOp) continue;
        if (name == table[i].mnemonic) {
            out = {&table[i], false, 0};
            return true;
        }
    }
    const VMOpcodeInfo* brk = VM_FindOpcode(static_cast<uint8_t>(VMOpcode::BreakGroup));
    if (name == "break") {
        out = {brk, false, 0};
        return true;
    }
    // A named break operation is the break opcode with a known immediate. Marking it as fixed
    // tells Instruction not to read that immediate from the operands.
    for (int imm = -32; imm < 0; ++imm) {
        const char* n = VM_BreakOpName(imm);
        if (n && *n && name == n) {
            out = {brk, true, imm};
            return true;
        }
    }
    return false;
}

// --- assembler --------------------------------------------------------------------------------

struct Token {
    std::string text;
    bool quoted = false;
};

// Holds the state of one assembly: the output so far, the labels seen, the branches waiting for a
// label, and the current line for error messages. Run moves the output away at the end, so an
// object serves for a single listing.
class Assembler {
public:
    Assembler(StringPool* strings) : strings_(strings) {}

    AssembledCode Run(const std::string& listing)
    {
        size_t start = 0;
        int line = 0;
        // The comparison includes the end position, so text after the last newline is read too,
        // even when it is empty. After that line start becomes size + 1 and the loop stops.
        while (start <= listing.size()) {
            size_t end = listing.find('\n', start);
            if (end == std::string::npos) end = listing.size();
            ++line;
            line_ = line;
            Line(listing.substr(start, end - start));
            start = end + 1;
        }
        // Labels may be defined after their use, so distances are filled in only once every line
        // has been read. The distance counts 4-byte words from the branch instruction itself: a
        // branch at offset 8 to a label at 20 gets 3, and one from 16 back to 8 gets -2, stored as
        // 0x7FFFFE in the low 23 bits.
        for (const BranchFix& f : branches_) {
            // Restores the branch's own line, so an error names the place where the label was used
            // and not the end of the listing.
            line_ = f.line;
            auto it = labels_.find(f.label);
            if (it == labels_.end()) Fail("unknown label '" + f.label + "'");
            int64_t delta = static_cast<int64_t>(it->second) - static_cast<int64_t>(f.offset);
            int64_t words = delta / 4;
            // Data written with .byte can leave a label at a distance that is not a multiple of 4,
            // and such a target cannot be expressed in words.
            if (delta % 4 || words < VM_BRANCH_MIN || words > VM_BRANCH_MAX) Fail("branch out of reach");
            uint32_t w = LoadU32(out_.bytes.data() + f.offset);
            // The OR works because a branch queued for patching was written with its low 23 bits
            // zero.
            w |= static_cast<uint32_t>(words) & 0x7FFFFFu;
            std::memcpy(out_.bytes.data() + f.offset, &w, 4);
        }
        return std::move(out_);
    }

private:
    struct BranchFix {
        uint32_t offset;
        std::string label;
        int line;
    };

    [[noreturn]] void Fail(const std::string& message) const { throw AssemblyError(line_, message); }

    // Splits a line into words and quoted strings. Commas count as blanks, and an opening quote
    // ends a word even without a space before it. An unquoted token has at least one character,
    // which later code relies on when it looks at the first one; a quoted token may be empty.
    std::vector<Token> Tokenize(const std::string& text)
    {
        std::vector<Token> tokens;
        size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == ';') break;
            if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
                ++i;
                continue;
            }
            if (c == '"') {
                Token t;
                t.quoted = true;
                ++i;
                bool closed = false;
                while (i < text.size()) {
                    char d = text[i++];
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    if (d != '\\') {
                        t.text += d;
                        continue;
                    }
                    if (i >= text.size()) Fail("unfinished escape");
                    char e = text[i++];
                    switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 'r': t.text += '\r'; break;
                    case 't': t.text += '\t'; break;
                    case '0': t.text += '\0'; break;
                    case '"': t.text += '"'; break;
                    case '\\': t.text += '\\'; break;
                    case 'x': {
                        if (i + 2 > text.size()) Fail("bad \\x escape");
                        unsigned v = 0;
                        auto r = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
                        // The end pointer has to be checked as well: from_chars would accept \x4g
                        // by reading just the 4.
                        if (r.ec != std::errc() || r.ptr != text.data() + i + 2) Fail("bad \\x escape");
                        t.text += static_cast<char>(v);
                        i += 2;
                        break;
                    }
                    default: Fail(std::string("unknown escape \\") + e);
                    }
                }
                if (!closed) Fail("unterminated string");
                tokens.push_back(std::move(t));
                continue;
            }
            size_t j = i;
            while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r' && text[j] != ',' &&
                   text[j] != ';' && text[j] != '"')
                ++j;
            tokens.push_back({text.substr(i, j - i), false});
            i = j;
        }
        return tokens;
    }

    // Reads an optional sign, then decimal or 0x digits, and requires the whole token to be used.
    // The magnitude is parsed unsigned and the sign applied afterwards, so the full 64-bit range
    // can be written. The text in `what` only shapes the error message.
    int64_t ParseInt(const Token& t, int64_t min, int64_t max, const char* what)
    {
        if (t.quoted) Fail(std::string("expected ") + what);
        std::string s = t.text;
        bool neg = false;
        size_t p = 0;
        if (p < s.size() && (s[p] == '-' || s[p] == '+')) neg = s[p++] == '-';
        int base = 10;
        // Needs a digit after the prefix. A bare "0x" stays decimal, stops at the x and is
        // rejected below.
        if (s.size() - p > 2 && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
            base = 16;
            p += 2;
        }
        uint64_t v = 0;
        auto r = std::from_chars(s.data() + p, s.data() + s.size(), v, base);
        if (p == s.size() || r.ec != std::errc() || r.ptr != s.data() + s.size())
            Fail(std::string("expected ") + what + ", got '" + s + "'");
        if (!neg && v > static_cast<uint64_t>(INT64_MAX) && max == INT64_MAX) {
            // Hexadecimal 64-bit patterns are accepted as their two's complement.
            if (base == 16) return static_cast<int64_t>(v);
            Fail(std::string(what) + " out of range");
        }
        // A negative number may have a magnitude one larger than INT64_MAX. For
        // -9223372036854775808 the unsigned subtraction gives the right bit pattern without signed
        // overflow.
        if (neg && v > static_cast<uint64_t>(INT64_MAX) + 1) Fail(std::string(what) + " out of range");
        int64_t value = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
        if (value < min || value > max) Fail(std::string(what) + " out of range: " + s);
        return value;
    }

    double ParseDouble(const Token& t)
    {
        if (t.quoted) Fail("expected a number");
        double v = 0;
        const char* b = t.text.data();
        const char* e = b + t.text.size();
        // from_chars does not accept a leading plus sign, so it is skipped. Infinity and NaN are
        // read in the spelling that to_chars prints.
        if (b != e && *b == '+') ++b;
        auto r = std::from_chars(b, e, v);
        if (r.ec != std::errc() || r.ptr != e) Fail("expected a number, got '" + t.text + "'");
        return v;
    }

    // Parses straight to float and not by narrowing a double, which would round twice and could
    // miss the value that FormatFloat printed.
    float ParseFloat(const Token& t)
    {
        if (t.quoted) Fail("expected a number");
        float v = 0;
        const char* b = t.text.data();
        const char* e = b + t.text.size();
        if (b != e && *b == '+') ++b;
        auto r = std::from_chars(b, e, v);
        if (r.ec != std::errc() || r.ptr != e) Fail("expected a number, got '" + t.text + "'");
        return v;
    }

    // An operand that is only a value (the break group's): numbers for the floating types,
    // a 64-bit integer for long, otherwise the raw 32-bit word.
    void PlainOperand(int type, const Token& t, Bytes& operand)
    {
        switch (static_cast<VMType>(type)) {
        case VMType::Double: AppendLE(operand, std::bit_cast<uint64_t>(ParseDouble(t)), 8); break;
        case VMType::Float: AppendLE(operand, std::bit_cast<uint32_t>(ParseFloat(t)), 4); break;
        case VMType::Long: AppendLE(operand, static_cast<uint64_t>(ParseInt(t, INT64_MIN, INT64_MAX, "an int64")), 8); break;
        // The range joins signed and unsigned 32-bit values, so -1 and 4294967295 are both
        // accepted and produce the same four bytes.
        default: AppendLE(operand, static_cast<uint64_t>(ParseInt(t, INT32_MIN, UINT32_MAX, "an int32")), 4); break;
        }
    }

    // Tries the names first, then a number. The number is limited to 16 signed bits because the
    // kind is stored in the low half of the instruction word.
    int ParseInstanceKind(const std::string& text)
    {
        int k = InstanceKindFromName(text);
        if (k != INT_MIN) return k;
        return static_cast<int>(ParseInt({text, false}, INT16_MIN, INT16_MAX, "an instance kind"));
    }

    // Callers pass their cursor with a post-increment, so fetching an operand also consumes it.
    // The returned reference points into ops and is valid as long as that vector is.
    const Token& Need(const std::vector<Token>& ops, size_t i, const char* what)
    {
        if (i >= ops.size()) Fail(std::string("missing ") + what);
        return ops[i];
    }

    // Parses a variable reference starting at ops[i]; returns the operand word and sets the
    // immediate, recording a site when the variable is named.
    uint32_t VarRef(const std::vector<Token>& ops, size_t& i, uint32_t instrOffset, uint16_t& imm)
    {
        const Token& t = Need(ops, i++, "a variable reference");
        if (t.quoted) Fail("expected a variable reference");
        size_t dot = t.text.find('.', t.text[0] == '-' ? 1 : 0);
        if (dot == std::string::npos) Fail("a variable reference is scope.name");
        int kind = ParseInstanceKind(t.text.substr(0, dot));
        std::string name = t.text.substr(dot + 1);
        // Starts as a plain reference, with the kind in the instruction and no array index; the
        // markers below clear or add bits. For example -1.x[] yields kind -1 and name x, with the
        // no-index bit cleared and 0xFFFF as the immediate.
        uint32_t word = VM_VARREF_KIND_IMMEDIATE | VM_VARREF_NO_INDEX;
        if (name.size() >= 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
            word &= ~VM_VARREF_NO_INDEX;
            name.resize(name.size() - 2);
        }
        if (name.empty()) Fail("variable name missing");
        // Stops at the first word that is not a modifier and leaves it unconsumed, so Instruction
        // reports it as an unexpected operand.
        for (; i < ops.size(); ++i) {
            const std::string& k = ops[i].text;
            if (ops[i].quoted) break;
            if (k == "[]") word &= ~VM_VARREF_NO_INDEX;
            else if (k == "popinst") word &= ~VM_VARREF_KIND_IMMEDIATE;
            else if (k == "create") word |= VM_VARREF_CREATE;
            else if (k == "relid") word |= VM_VARREF_RELATIVE_ID;
            else if (k == "wide") wideRef_ = true;
            else if (k == "bit27") word |= 1u << 27;
            else break;
        }
        // A name such as #12 puts the id straight into the word and records no site. An ordinary
        // name leaves the id bits zero and records where the instruction starts, so the reference
        // can be resolved later.
        if (name[0] == '#') {
            word |= static_cast<uint32_t>(ParseInt({name.substr(1), false}, 0, VM_VARREF_ID_MASK, "a variable id"));
        } else {
            out_.variables.push_back({instrOffset, name, kind});
        }
        imm = static_cast<uint16_t>(kind);
        return word;
    }

    // Handles an optional label, then at most one instruction or data directive. A label takes the
    // current output size as its offset, so it refers to whatever is emitted next, on the same
    // line or a later one, or to the end of the code.
    void Line(const std::string& text)
    {
        std::vector<Token> tokens = Tokenize(text);
        size_t i = 0;
        if (i < tokens.size() && !tokens[i].quoted && tokens[i].text.size() > 1 && tokens[i].text.back() == ':') {
            std::string name = tokens[i].text.substr(0, tokens[i].text.size() - 1);
            if (labels_.count(name)) Fail("label '" + name + "' defined twice");
            // The map serves lookups while assembling; the list in the result keeps the labels in
            // the order of the listing.
            labels_[name] = static_cast<uint32_t>(out_.bytes.size());
            out_.labels.push_back({name, static_cast<uint32_t>(out_.bytes.size())});
            ++i;
        }
        if (i >= tokens.size()) return;
        if (tokens[i].quoted) Fail("expected a mnemonic");
        std::vector<Token> ops(tokens.begin() + i + 1, tokens.end());
        const std::string& head = tokens[i].text;
        // Raw data goes to the output without any instruction checks. The disassembler depends on
        // this for bytes it cannot express as an instruction.
        if (head == ".word" || head == ".byte") {
            bool word = head == ".word";
            if (ops.empty()) Fail("missing value");
            for (const Token& t : ops) {
                int64_t v = ParseInt(t, word ? INT32_MIN : INT8_MIN, word ? UINT32_MAX : UINT8_MAX, "a value");
                AppendLE(out_.bytes, static_cast<uint64_t>(v), word ? 4 : 1);
            }
            return;
        }
        Instruction(head, ops);
    }

    // Encodes one instruction in three stages: the head is split into mnemonic and types, the
    // operand kind decides how the remaining tokens are read, and the word is emitted followed by
    // its operand bytes. Nothing reaches the code bytes before the tokens have been consumed, so
    // the offset taken early is the instruction's own.
    void Instruction(const std::string& head, const std::vector<Token>& ops)
    {
        // Split "mnemonic.t1.t2": the longest mnemonic whose listed type count matches.
        std::vector<std::string> parts;
        size_t s = 0;
        for (;;) {
            size_t d = head.find('.', s);
            parts.push_back(head.substr(s, d == std::string::npos ? std::string::npos : d - s));
            if (d == std::string::npos) break;
            s = d + 1;
        }
        Mnemonic m;
        size_t used = 0;
        // A mnemonic may itself contain dots, so the split is found by trial. For a head of three
        // parts the loop tries all three as the name with no types, then two with one type, then
        // one with two. A candidate counts only if its table row lists exactly that many types.
        for (size_t k = parts.size(); k >= 1; --k) {
            std::string name = parts[0];
            for (size_t j = 1; j < k; ++j) name += "." + parts[j];
            Mnemonic cand;
            if (LookupMnemonic(name, cand) && cand.info->listedTypes == parts.size() - k) {
                m = cand;
                used = k;
                break;
            }
        }
        if (!m.info) Fail("unknown instruction '" + head + "'");
        int types[2] = {0, 0};
        for (size_t j = used; j < parts.size(); ++j) {
            int t = TypeFromLetter(parts[j]);
            if (t < 0) Fail("unknown type letter '" + parts[j] + "'");
            // There is room for two types, so an opcode row must not list more than that.
            types[j - used] = t;
        }

        const VMOpcodeInfo& info = *m.info;
        uint32_t offset = static_cast<uint32_t>(out_.bytes.size());
        uint16_t low16 = 0;
        Bytes operand;
        size_t i = 0;
        // Reset for each instruction, or a "wide" marker would carry over to the next store.
        wideRef_ = false;
        uint32_t extraBits = 0;  // bits above 16 besides opcode and types (pushenv's bit 23)
        bool rawTypeByte = false;
        uint8_t typeByte = 0;
        std::string branchLabel;

        switch (info.operand) {
        case VMOperandKind::None: break;
        case VMOperandKind::Extra:
            // The mode is optional and sits in the upper byte of the low half: mode 3 becomes
            // 0x0300, and without a mode the field stays 0.
            if (i < ops.size()) low16 = static_cast<uint16_t>(ParseInt(ops[i++], 0, 255, "a mode") << 8);
            break;
        case VMOperandKind::Compare: {
            const Token& t = Need(ops, i++, "a comparison kind");
            // A quoted token is given -1 so that it reaches ParseInt, which rejects quoted text
            // with a suitable message.
            int k = t.quoted ? -1 : CompareKindFromName(t.text);
            if (k < 0) k = static_cast<int>(ParseInt(t, 0, 255, "a comparison kind"));
            low16 = static_cast<uint16_t>(k << 8);
            break;
        }
        case VMOperandKind::ByType:
            switch (static_cast<VMType>(types[0])) {
            case VMType::Double: AppendLE(operand, std::bit_cast<uint64_t>(ParseDouble(Need(ops, i++, "a number"))), 8); break;
            case VMType::Float: AppendLE(operand, std::bit_cast<uint32_t>(ParseFloat(Need(ops, i++, "a number"))), 4); break;
            case VMType::Int:
            case VMType::Bool:
                AppendLE(operand, static_cast<uint64_t>(ParseInt(Need(ops, i++, "an integer"), INT32_MIN, UINT32_MAX, "an int32")), 4);
                break;
            case VMType::Long:
                AppendLE(operand, static_cast<uint64_t>(ParseInt(Need(ops, i++, "an integer"), INT64_MIN, INT64_MAX, "an int64")), 8);
                break;
            case VMType::Variable: AppendLE(operand, VarRef(ops, i, offset, low16), 4); break;
            case VMType::String: {
                const Token& t = Need(ops, i++, "a string");
                int64_t index;
                if (t.quoted) {
                    if (!strings_) Fail("string operands need a string pool");
                    // The text goes into the pool and the operand holds the index that comes back.
                    // Written as #5, the index is used as it stands and no pool is needed.
                    index = strings_->Intern(t.text);
                } else {
                    if (t.text.empty() || t.text[0] != '#') Fail("expected a string");
                    index = ParseInt({t.text.substr(1), false}, 0, UINT32_MAX, "a string index");
                }
                AppendLE(operand, static_cast<uint64_t>(index), 4);
                break;
            }
            case VMType::DebugString:
                AppendLE(operand, static_cast<uint64_t>(ParseInt(Need(ops, i++, "an index"), 0, UINT32_MAX, "an index")), 4);
                break;
            case VMType::Short:
                // The value fits in the instruction word, so no operand bytes are produced; the
                // size check at the end expects none for this type.
                low16 = static_cast<uint16_t>(ParseInt(Need(ops, i++, "an immediate"), INT16_MIN, INT16_MAX, "an int16"));
                break;
            default: break;
            }
            break;
        case VMOperandKind::VarRef: AppendLE(operand, VarRef(ops, i, offset, low16), 4); break;
        case VMOperandKind::Instance:
            low16 = static_cast<uint16_t>(ParseInstanceKind(Need(ops, i++, "an instance kind").text));
            break;
        case VMOperandKind::Imm16:
            low16 = static_cast<uint16_t>(ParseInt(Need(ops, i++, "an immediate"), INT16_MIN, INT16_MAX, "an int16"));
            break;
        case VMOperandKind::Count:
        case VMOperandKind::ArgCount:
            low16 = static_cast<uint16_t>(ParseInt(Need(ops, i++, "a count"), 0, UINT16_MAX, "a count"));
            break;
        case VMOperandKind::Function: {
            const Token& t = Need(ops, i++, "a function");
            if (t.quoted || t.text.empty()) Fail("expected a function name");
            uint32_t index = 0;
            // A named function leaves a zero index and a site at this offset to be resolved later,
            // while #5 stores the index directly. The argument count follows in either case and
            // goes into the low half of the word.
            if (t.text[0] == '#') index = static_cast<uint32_t>(ParseInt({t.text.substr(1), false}, 0, UINT32_MAX, "a function index"));
            else out_.functions.push_back({offset, t.text});
            AppendLE(operand, index, 4);
            low16 = static_cast<uint16_t>(ParseInt(Need(ops, i++, "an argument count"), 0, UINT16_MAX, "a count"));
            break;
        }
        case VMOperandKind::PushEnv:
            if (i < ops.size() && !ops[i].quoted && ops[i].text == "struct") {
                extraBits |= VM_PUSHENV_STRUCT;
                ++i;
            }
            [[fallthrough]];
        case VMOperandKind::Branch:
        case VMOperandKind::PopEnv: {
            const Token& t = Need(ops, i++, "a branch target");
            if (t.quoted) Fail("expected a label");
            if (info.operand == VMOperandKind::PopEnv && t.text == "exit") {
                // The exit form has a fixed pattern where other branches keep their distance, so
                // it takes neither a label nor a patch.
                rawTypeByte = true;
                typeByte = VM_POPENV_EXIT_TYPES;
            } else if (!t.text.empty() && t.text[0] == '@') {
                // The number counts words from this instruction, not bytes: @-2 in an instruction
                // at offset 16 means offset 8.
                int64_t words = ParseInt({t.text.substr(1), false}, VM_BRANCH_MIN, VM_BRANCH_MAX, "a branch offset");
                extraBits |= static_cast<uint32_t>(words) & 0x7FFFFFu;
            } else {
                branchLabel = t.text;
            }
            break;
        }
        case VMOperandKind::BreakOp: {
            // The opcode byte has the operand bit, so a type with an operand size brings one;
            // plain "break" then needs its immediate first.
            bool withOperand = VM_OperandSize(types[0]) > 0;
            // A named operation brings its own immediate. A generic break with neither operands
            // nor an operand-carrying type may leave it out and gets 0.
            if (m.fixedImmediate) low16 = static_cast<uint16_t>(m.immediate);
            else if (i < ops.size() || withOperand)
                low16 = static_cast<uint16_t>(ParseInt(Need(ops, i++, "an immediate"), INT16_MIN, INT16_MAX, "an int16"));
            if (withOperand) PlainOperand(types[0], Need(ops, i++, "an operand"), operand);
            break;
        }
        }
        // Operands left over are an error, so a misspelt modifier or a surplus argument is not
        // silently dropped.
        if (i != ops.size()) Fail("unexpected operand '" + ops[i].text + "'");

        uint32_t word;
        bool branchLike = info.operand == VMOperandKind::Branch || info.operand == VMOperandKind::PushEnv ||
                          info.operand == VMOperandKind::PopEnv;
        // Branches are put together by hand because their distance fills bits 0 to 22, which
        // overlap the place where other instructions keep their types.
        if (branchLike) {
            word = (static_cast<uint32_t>(info.byte) << 24) | extraBits;
            if (rawTypeByte) word |= static_cast<uint32_t>(typeByte) << 16;
        } else {
            word = VM_EncodeWord(info.byte, types[0], types[1], low16);
        }
        AppendLE(out_.bytes, word, 4);
        // The operand as the interpreter will consume it: only an opcode with the operand
        // bit carries one, sized by type 1.
        if (VM_HasOperand(word)) {
            size_t want = static_cast<size_t>(VM_OperandSize(types[0]));
            // A store whose entries are ordered by an 8-byte type names its variable in the
            // first four operand bytes when the listing asks ("wide"); the machine steps over the rest.
            if (wideRef_ && info.operand == VMOperandKind::VarRef && operand.size() == 4 && want == 8) operand.resize(8, 0);
            // Catches operands whose length does not fit the type, such as a 4-byte variable
            // reference on an 8-byte type without "wide". Letting it through would shift the
            // decoding of everything after it.
            if (operand.size() != want) Fail("operand does not match the type");
            out_.bytes.insert(out_.bytes.end(), operand.begin(), operand.end());
        } else if (!operand.empty()) {
            Fail("this instruction carries no operand");
        }
        // Queued with the source line, because by the time Run patches it the current line has
        // moved on.
        if (!branchLabel.empty()) branches_.push_back({offset, branchLabel, line_});
    }

    StringPool* strings_;
    AssembledCode out_;
    std::map<std::string, uint32_t> labels_;
    bool wideRef_ = false;  // the variable reference of the line being read asked for eight operand bytes
    std::vector<BranchFix> branches_;
    int line_ = 0;
};

// --- disassembler -----------------------------------------------------------------------------

class Disassembler {
public:
    // Indexes the symbols by instruction offset. The code and the site entries are referenced and
    // not copied, so the caller's data must outlive the object.
    Disassembler(const uint8_t* code, size_t size, const AssembledCode* symbols, const StringPool* strings)
        : code_(code), size_(size), strings_(strings)
    {
        if (symbols) {
            for (const VarSite& v : symbols->variables) vars_[v.offset] = &v;
            for (const FuncSite& f : symbols->functions) funcs_[f.offset] = &f;
            for (const auto& l : symbols->labels) {
                labelsAt_[l.second].push_back(l.first);
                usedNames_.insert(l.first);
            }
        }
    }

    std::string Run()
    {
        // Instruction starts, then names for branch targets that have none.
        for (size_t off = 0; off + 4 <= size_; off += Size(off)) starts_.insert(static_cast<uint32_t>(off));
        // Needs the complete set of starts, since a branch may go forward. A target gets a name
        // only if it is an instruction start or the end of the code; other branches are printed as
        // a distance.
        for (uint32_t off : starts_) {
            uint32_t target;
            // A generated name is L plus the byte offset, such as L24, with underscores added
            // while a symbol already uses it. Targets that have a label keep it.
            if (BranchTarget(off, target) && IsBoundary(target) && !labelsAt_.count(target)) {
                std::string name = "L" + std::to_string(target);
                while (usedNames_.count(name)) name += "_";
                usedNames_.insert(name);
                labelsAt_[target].push_back(name);
            }
        }
        std::string out;
        size_t off = 0;
        for (; off + 4 <= size_;) {
            Labels(static_cast<uint32_t>(off), out);
            size_t len = Size(off);
            std::string text;
            // The length is checked first because Format reads operand bytes behind the word. When
            // the instruction is cut off or cannot be expressed, the words of its whole length are
            // printed as data, so assembling the listing gives the same bytes.
            if (off + len <= size_ && Format(off, text)) {
                out += "    " + text + "\n";
            } else {
                out += "    .word " + Hex(LoadU32(code_ + off), 8) + "\n";
                for (size_t p = off + 4; p < off + len && p + 4 <= size_; p += 4)
                    out += "    .word " + Hex(LoadU32(code_ + p), 8) + "\n";
            }
            off += len;
        }
        // With 10 bytes of code and an 8-byte instruction at 4, off ends at 12. The word at 4 has
        // been printed already, so the position returns to 8 and the last two bytes follow as
        // .byte lines.
        if (off > size_) off = size_ - (size_ % 4);  // an operand ran past the end: words above
        for (; off < size_; ++off) out += "    .byte " + Hex(code_[off], 2) + "\n";
        // A label may stand right behind the last instruction, so the end offset needs its own
        // pass.
        Labels(static_cast<uint32_t>(size_), out);
        return out;
    }

private:
    // Reads a whole word, so the caller must have checked that four bytes remain at this offset.
    size_t Size(size_t off) const { return static_cast<size_t>(VM_InstructionSize(LoadU32(code_ + off))); }
    bool IsBoundary(uint32_t off) const { return off == size_ || starts_.count(off); }

    void Labels(uint32_t off, std::string& out) const
    {
        auto it = labelsAt_.find(off);
        if (it == labelsAt_.end()) return;
        for (const std::string& name : it->second) out += name + ":\n";
    }

    // Computes the target as the instruction offset plus four times the stored distance, and
    // returns false for non-branches and for targets outside the code. The end of the code is
    // still allowed. With bit 23 set, only the pushenv kind counts as a branch, since that bit is
    // its struct flag.
    bool BranchTarget(uint32_t off, uint32_t& target) const
    {
        uint32_t w = LoadU32(code_ + off);
        const VMOpcodeInfo* info = VM_FindOpcode(VM_OpcodeByte(w));
        if (!info) return false;
        bool bit23 = (w & VM_PUSHENV_STRUCT) != 0;
        bool branch = info->operand == VMOperandKind::PushEnv ||
                      ((info->operand == VMOperandKind::Branch || info->operand == VMOperandKind::PopEnv) && !bit23);
        if (!branch) return false;
        int64_t t = static_cast<int64_t>(off) + 4 * static_cast<int64_t>(VM_BranchOffset(w));
        if (t < 0 || t > static_cast<int64_t>(size_)) return false;
        target = static_cast<uint32_t>(t);
        return true;
    }

    std::string BranchText(uint32_t off) const
    {
        uint32_t target;
        // The lookup cannot fail, because Run has already given a label to every target that
        // passes these same two tests. Where several labels share the offset, the first is used.
        if (BranchTarget(off, target) && IsBoundary(target)) return labelsAt_.at(target).front();
        return "@" + std::to_string(VM_BranchOffset(LoadU32(code_ + off)));
    }

    static std::string KindText(int kind)
    {
        const char* n = VM_InstanceKindName(kind);
        return n ? n : std::to_string(kind);
    }

    bool VarRefText(uint32_t off, uint32_t operand, int16_t imm, std::string& text) const
    {
        auto it = vars_.find(off);
        std::string name;
        if (it != vars_.end()) {
            // Printing the name would lose a nonzero id, or show a kind other than the recorded
            // one. Returning false makes the caller print the raw words.
            if (VM_VarRefId(operand) != 0 || it->second->kind != imm) return false;
            name = it->second->name;
        } else {
            name = "#" + std::to_string(VM_VarRefId(operand));
        }
        text = KindText(imm) + "." + name;
        if (!(operand & VM_VARREF_NO_INDEX)) text += "[]";
        if (!(operand & VM_VARREF_KIND_IMMEDIATE)) text += " popinst";
        if (operand & VM_VARREF_CREATE) text += " create";
        if (operand & VM_VARREF_RELATIVE_ID) text += " relid";
        if (operand & (1u << 27)) text += " bit27";
        return true;
    }

    // Prints the operand, then parses floating values again and compares bits, not values. A NaN
    // never equals itself, and its payload bits are not in the text, so a NaN that does not come
    // back identical is refused and ends up as data.
    static bool PlainOperandText(int type, const uint8_t* op, std::string& text)
    {
        switch (static_cast<VMType>(type)) {
        case VMType::Double: {
            text = FormatDouble(std::bit_cast<double>(LoadU64(op)));
            double back = 0;
            std::from_chars(text.data(), text.data() + text.size(), back);
            return std::bit_cast<uint64_t>(back) == LoadU64(op);
        }
        case VMType::Float: {
            text = FormatFloat(std::bit_cast<float>(LoadU32(op)));
            float back = 0;
            std::from_chars(text.data(), text.data() + text.size(), back);
            return std::bit_cast<uint32_t>(back) == LoadU32(op);
        }
        case VMType::Long: text = std::to_string(static_cast<int64_t>(LoadU64(op))); return true;
        default: text = std::to_string(static_cast<int32_t>(LoadU32(op))); return true;
        }
    }

    // Formats the instruction at `off`; false when the listing cannot reproduce its bytes.
    bool Format(size_t off, std::string& text) const
    {
        uint32_t w = LoadU32(code_ + off);
        const uint8_t* op = code_ + off + 4;
        const VMOpcodeInfo* info = VM_FindOpcode(VM_OpcodeByte(w));
        if (!info) return false;
        int t1 = VM_Type1(w), t2 = VM_Type2(w);
        int16_t imm = VM_Immediate(w);
        uint16_t low16 = static_cast<uint16_t>(w & 0xFFFF);

        std::string mnemonic = info->mnemonic;
        if (info->operand == VMOperandKind::BreakOp) {
            const char* n = VM_BreakOpName(imm);
            if (n && *n) mnemonic = n;
        }
        std::string suffix;
        bool typed = info->listedTypes > 0;
        if (typed) {
            const char* l1 = TypeLetter(t1);
            if (!l1) return false;
            suffix += std::string(".") + l1;
            // When one type is listed, the second type field has no place in the text, so a
            // nonzero value there cannot be reproduced.
            if (info->listedTypes > 1) {
                const char* l2 = TypeLetter(t2);
                if (!l2) return false;
                suffix += std::string(".") + l2;
            } else if (t2 != 0) {
                return false;
            }
        }
        std::string ops;
        uint32_t expectLow16 = 0;  // bits 0-15 the listing will reproduce
        switch (info->operand) {
        case VMOperandKind::None: break;
        case VMOperandKind::Extra:
            if (low16 & 0xFF) return false;
            if (low16) ops = std::to_string(low16 >> 8);
            expectLow16 = low16;
            break;
        case VMOperandKind::Compare: {
            if (low16 & 0xFF) return false;
            int k = low16 >> 8;
            // Names are requested only below 16, the upper bound of the search in
            // CompareKindFromName; larger kinds are printed as numbers.
            const char* n = k < 16 ? VM_CompareKindName(k) : nullptr;
            ops = n ? n : std::to_string(k);
            expectLow16 = low16;
            break;
        }
        case VMOperandKind::ByType:
            switch (static_cast<VMType>(t1)) {
            case VMType::Double:
            case VMType::Float:
                if (!PlainOperandText(t1, op, ops)) return false;
                break;
            case VMType::Int:
            case VMType::Bool: ops = std::to_string(static_cast<int32_t>(LoadU32(op))); break;
            case VMType::Long: ops = std::to_string(static_cast<int64_t>(LoadU64(op))); break;
            case VMType::Variable:
                if (!VarRefText(static_cast<uint32_t>(off), LoadU32(op), imm, ops)) return false;
                expectLow16 = low16;
                break;
            case VMType::String: {
                uint32_t index = LoadU32(op);
                // The text is printed only if looking it up gives this same index. If the pool
                // held one text at 3 and 7 and the lookup returned 3, index 7 would be printed as
                // #7, since the quoted form would assemble to 3.
                if (strings_ && index < static_cast<uint32_t>(strings_->count()) &&
                    strings_->Find(strings_->text(static_cast<int>(index))) == static_cast<int>(index))
                    ops = QuoteString(strings_->text(static_cast<int>(index)));
                else
                    ops = "#" + std::to_string(index);
                break;
            }
            case VMType::DebugString: ops = std::to_string(LoadU32(op)); break;
            case VMType::Short:
                ops = std::to_string(imm);
                expectLow16 = low16;
                break;
            default: break;
            }
            if (!VM_HasOperand(w)) return false;
            break;
        case VMOperandKind::VarRef:
            // Only 4-byte references are written in symbolic form. One with 8 operand bytes is
            // left to the raw words, which keep the trailing four bytes as well.
            if (!VM_HasOperand(w) || VM_OperandSize(t1) != 4 || !VarRefText(static_cast<uint32_t>(off), LoadU32(op), imm, ops)) return false;
            expectLow16 = low16;
            break;
        case VMOperandKind::Instance:
            ops = KindText(imm);
            expectLow16 = low16;
            break;
        case VMOperandKind::Imm16:
            ops = std::to_string(imm);
            expectLow16 = low16;
            break;
        case VMOperandKind::Count:
        case VMOperandKind::ArgCount:
            ops = std::to_string(low16);
            expectLow16 = low16;
            break;
        case VMOperandKind::Function: {
            if (VM_OperandSize(t1) != 4) return false;
            auto it = funcs_.find(static_cast<uint32_t>(off));
            if (it != funcs_.end()) {
                // With a name, the assembler writes a zero index, so another stored value could
                // not be restored from the listing.
                if (LoadU32(op) != 0) return false;
                ops = it->second->name;
            } else {
                ops = "#" + std::to_string(LoadU32(op));
            }
            ops += " " + std::to_string(low16);
            expectLow16 = low16;
            break;
        }
        case VMOperandKind::PushEnv:
            // The branch kinds return from within the switch. The rebuild check below treats the
            // low bits as types and an immediate, which does not fit a word holding a distance.
            text = mnemonic + " " + std::string((w & VM_PUSHENV_STRUCT) ? "struct " : "") + BranchText(static_cast<uint32_t>(off));
            return true;
        case VMOperandKind::Branch:
            if (w & VM_PUSHENV_STRUCT) return false;
            text = mnemonic + " " + BranchText(static_cast<uint32_t>(off));
            return true;
        case VMOperandKind::PopEnv:
            if (w & VM_PUSHENV_STRUCT) {
                // "popenv exit" assembles to one exact pattern, so a word with further bits set
                // must not be printed that way.
                if ((w & 0x00FFFFFFu) != (static_cast<uint32_t>(VM_POPENV_EXIT_TYPES) << 16)) return false;
                text = mnemonic + " exit";
                return true;
            }
            text = mnemonic + " " + BranchText(static_cast<uint32_t>(off));
            return true;
        case VMOperandKind::BreakOp: {
            const char* n = VM_BreakOpName(imm);
            bool generic = !n || !*n || imm == 0;  // written as "break" with its immediate
            bool withOperand = VM_OperandSize(t1) > 0;
            // The immediate is printed if it is nonzero, and also when an operand follows, because
            // the assembler reads the immediate first. With 0 and no operand it is omitted,
            // matching the assembler's default.
            if (generic && (imm != 0 || withOperand)) ops = std::to_string(imm);
            if (withOperand) {
                std::string value;
                if (!PlainOperandText(t1, op, value)) return false;
                ops += (ops.empty() ? "" : " ") + value;
            }
            expectLow16 = low16;
            break;
        }
        }
        // Everything the listing does not show must be zero.
        uint32_t rebuilt = VM_EncodeWord(info->byte, typed ? t1 : 0, info->listedTypes > 1 ? t2 : 0,
                                         static_cast<uint16_t>(expectLow16));
        // Encoding the printed parts again must give the original word. For example, a stray 5 in
        // the low half of an instruction without operands is never shown, so the rebuilt word has
        // 0 there and the instruction falls back to data.
        if (rebuilt != w) return false;
        // The word's own operand flag has to agree with the kind from the table. Otherwise the
        // listing would omit operand bytes that are present, or promise some that are not.
        if (VM_HasOperand(w) != (info->operand == VMOperandKind::ByType || info->operand == VMOperandKind::VarRef ||
                                 info->operand == VMOperandKind::Function || info->operand == VMOperandKind::BreakOp))
            return false;
        text = mnemonic + suffix + (ops.empty() ? "" : " " + ops);
        return true;
    }

    const uint8_t* code_;
    size_t size_;
    const StringPool* strings_;
    std::map<uint32_t, const VarSite*> vars_;
    std::map<uint32_t, const FuncSite*> funcs_;
    // One offset can have several labels, kept in symbol order; the first is the one that branches
    // print.
    std::map<uint32_t, std::vector<std::string>> labelsAt_;
    std::set<std::string> usedNames_;
    std::set<uint32_t> starts_;
};

} // namespace

// Searches linearly and throws std::out_of_range for an unknown name, so a wrong label cannot pass
// for offset 0.
uint32_t AssembledCode::LabelOffset(const std::string& name) const
{
    for (const auto& l : labels)
        if (l.first == name) return l.second;
    throw std::out_of_range("no label " + name);
}

// Throws AssemblyError with the line of the first problem. The pool may be null as long as the
// listing has no quoted string operands; otherwise it gains the strings used.
AssembledCode Assemble(const std::string& listing, StringPool* strings)
{
    return Assembler(strings).Run(listing);
}

// Symbols and strings may both be null. Variables, functions and strings are then printed as #
// numbers, and branch targets get generated names.
std::string Disassemble(const uint8_t* code, size_t size, const AssembledCode* symbols, const StringPool* strings)
{
    return Disassembler(code, size, symbols, strings).Run();
}

// Replaces label references in push.i operands with byte offsets. It assembles the listing once
// with placeholders to learn where the labels fall, then writes the numbers into the original
// text: with a label loop at 24, "push.i $loop" becomes "push.i 24".
std::string ResolveLabelOffsets(const std::string& listing)
{
    // Each "$name" operand of a push.i, whole, in order (a function's name may hold a '$').
    std::vector<std::pair<size_t, size_t>> tokens;  // start, length
    for (size_t at = listing.find('$'); at != std::string::npos; at = listing.find('$', at + 1)) {
        const size_t line = listing.rfind('\n', at) == std::string::npos ? 0 : listing.rfind('\n', at) + 1;
        // The dollar sign must be the eighth character of its line, straight after "push.i ", so
        // an indented instruction or a second space is not matched.
        if (at != line + 7 || listing.compare(line, 7, "push.i ") != 0) continue;
        size_t end = at + 1;
        while (end < listing.size() && (std::isalnum(static_cast<unsigned char>(listing[end])) || listing[end] == '_'))
            ++end;
        // A dollar sign with no name after it is left in the text as it is.
        if (end > at + 1) tokens.emplace_back(at, end - at);
    }
    if (tokens.empty()) return listing;
    std::string probe, out;
    size_t from = 0;
    for (const auto& [at, length] : tokens) {
        // Zero can stand in for the real offset because the operand takes the same number of bytes
        // whatever its value, so labels in the probe fall where they will in the final code.
        probe += listing.substr(from, at - from) + "0";
        from = at + length;
    }
    probe += listing.substr(from);
    IffBuilder file;
    // A throwaway pool, needed because the listing may contain quoted strings. It is discarded on
    // return, so the caller's own pool is not touched.
    StringPool strings(&file);
    const AssembledCode code = Assemble(probe, &strings);
    from = 0;
    for (const auto& [at, length] : tokens) {
        // The stored range includes the dollar sign, hence the shift by one to get the label name.
        // A name the listing does not define ends in the exception from LabelOffset.
        out += listing.substr(from, at - from) + std::to_string(code.LabelOffset(listing.substr(at + 1, length - 1)));
        from = at + length;
    }
    return out + listing.substr(from);
}

} // namespace pwtest
