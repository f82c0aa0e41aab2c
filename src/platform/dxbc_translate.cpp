/*
 * Checks a pair of DXBC shader blobs and turns them into GLSL, going through SPIR-V with
 * vkd3d-shader and from there to text with SPIRV-Cross. The check validates the container, its
 * checksum and signatures, then walks the instructions and records the declared registers in a
 * DxbcInfo. Translation builds its bindings from those records, so it must follow a successful
 * check of both stages. The pixel stage's GLSL is generated before the vertex stage's, which
 * copies its interpolation qualifiers. An installed pair translator replaces the translation step
 * but not the check.
 */
#include "platform/dxbc_translate.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <stddef.h>  // vkd3d_shader.h uses size_t before including anything itself
#include <vkd3d_shader.h>
#include <spirv_cross_c.h>

#include "core/digests.h"

namespace {

// Copies the bytes because `p` may be unaligned. The value is in host byte order, which matches
// the container's little-endian words on a little-endian machine.
uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Formats into a fixed buffer; vsnprintf cuts longer text to 255 characters and still terminates
// it.
std::string Fmt(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// A view into the caller's blob, valid as long as the blob is. `data` points past the chunk's
// eight-byte header and `size` does not count that header.
struct Chunk {
    uint32_t tag;
    const uint8_t* data;
    uint32_t size;
};

// Packs the first character into the lowest byte so that the result compares equal to a tag read
// by Word: "ISGN" gives 0x4E475349. The array parameter of five makes a literal of any other
// length fail to compile.
constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// What the pre-check does with each chunk of a container. The signatures and the code are read
// here; reflection, statistics, feature flags and interfaces go on to the translator library,
// which reads them itself. The level-9 code that level-9-compatible bytecode carries beside its
// model 4 code, debug information and private data are for older devices and for tools: a
// device skips them, so the check only keeps them inside the container and they are stripped
// before the library sees the blob. Any other chunk is refused.
enum class ChunkUse : uint8_t { kRead, kPassed, kStripped };
struct ChunkRole {
    uint32_t tag;
    ChunkUse use;
};
constexpr ChunkRole kChunkRoles[] = {
    {Tag("ISGN"), ChunkUse::kRead},     {Tag("OSGN"), ChunkUse::kRead},     {Tag("SHDR"), ChunkUse::kRead},
    {Tag("SHEX"), ChunkUse::kRead},     {Tag("RDEF"), ChunkUse::kPassed},   {Tag("STAT"), ChunkUse::kPassed},
    {Tag("SFI0"), ChunkUse::kPassed},   {Tag("IFCE"), ChunkUse::kPassed},   {Tag("Aon9"), ChunkUse::kStripped},
    {Tag("SDBG"), ChunkUse::kStripped}, {Tag("SPDB"), ChunkUse::kStripped}, {Tag("PRIV"), ChunkUse::kStripped},
};
// Null for a tag outside the table. Dxbc_Check refuses such a chunk, while Dxbc_StripSkippedChunks
// keeps it.
const ChunkRole* RoleOf(uint32_t tag) {
    for (const ChunkRole& r : kChunkRoles)
        if (r.tag == tag) return &r;
    return nullptr;
}

// Reads a table of 24-byte elements that starts eight bytes into the chunk; name offsets count
// from the start of the chunk's data. Returns "" on success. On an error, the elements read before
// it stay in `out`.
std::string ReadSignature(const Chunk& c, std::vector<DxbcSignatureElement>* out) {
    if (c.size < 8) return "signature too short";
    uint32_t count = Word(c.data);
    // The table must fit as a whole before any element is read: two elements need 8 + 2 * 24 = 56
    // bytes. The name text behind it is checked separately for each element.
    if (count > 32 || 8 + static_cast<uint64_t>(count) * 24 > c.size) return "signature count beyond its chunk";
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = c.data + 8 + i * 24;
        uint32_t nameAt = Word(e);
        if (nameAt >= c.size) return "signature name outside its chunk";
        // The terminator must lie inside the chunk, because the assignment below reads the name as
        // a C string.
        const void* end = std::memchr(c.data + nameAt, 0, c.size - nameAt);
        if (!end) return "signature name not terminated";
        DxbcSignatureElement el;
        el.semantic.assign(reinterpret_cast<const char*>(c.data + nameAt));
        el.semanticIndex = Word(e + 4);
        el.systemValue = Word(e + 8);
        el.componentType = Word(e + 12);
        el.reg = Word(e + 16);
        el.mask = e[20];
        // The all-ones value passes besides 0 to 31, so code that uses `reg` as an index or shift
        // count has to rule it out first.
        if (el.reg >= 32 && el.reg != 0xFFFFFFFFu) return "signature register out of range";
        out->push_back(std::move(el));
    }
    return {};
}

// Opcode kinds of the allow-list.
enum OpKind : uint8_t { kRefused = 0, kPlain, kDeclaration, kCustomData };

// Model 4.1 and 5 instructions the translator gets right, by the GLSL version their
// translation needs: the half-float conversions 420; the bit-field operations, gathers and
// the coarse and fine derivatives 400 (the derivatives with the extension the generator names);
// rcp 330. The gathers that compare read a depth sampler the device never binds, and stay out.
constexpr uint32_t kDerivRtx = 11, kDerivRty = 12, kGather4 = 109, kDerivRtxCoarse = 122, kDerivRtyFine = 125,
                   kGather4Po = 127, kRcp = 129, kF32ToF16 = 130, kF16ToF32 = 131, kCountBits = 134,
                   kFirstBitHi = 135, kFirstBitLo = 136, kFirstBitShi = 137, kBfRev = 141;
bool IsDerivative(uint32_t op) {
    return op == kDerivRtx || op == kDerivRty || (op >= kDerivRtxCoarse && op <= kDerivRtyFine);
}
// KindOf also uses this result as part of the allow-list: an opcode above 106 that gets a version
// over 330 here is thereby accepted. Adding an opcode to these ranges therefore admits it as well
// as raising the GLSL version.
int GlslVersionFor(uint32_t op) {
    if (op == kF32ToF16 || op == kF16ToF32) return 420;
    if (op >= kCountBits && op <= kBfRev) return 400;
    if (op == kGather4 || op == kGather4Po || (op >= kDerivRtxCoarse && op <= kDerivRtyFine)) return 400;
    return 330;
}

// Custom-data blocks by class: comments, debug information, opaque data and messages are
// skipped by the library; an immediate constant buffer is read. Others are refused.
constexpr uint32_t kCustomComment = 0, kCustomDebugInfo = 1, kCustomOpaque = 2, kCustomConstants = 3,
                   kCustomMessage = 4;
bool CustomDataAccepted(uint32_t cls) {
    return cls == kCustomComment || cls == kCustomDebugInfo || cls == kCustomOpaque || cls == kCustomConstants ||
           cls == kCustomMessage;
}

// The refused cases come first because they all lie inside the ranges accepted further down. For
// example 82 is refused although it is below 87, 88 is a declaration, 107 is refused at the end,
// and 109 is plain because its GLSL version is 400.
OpKind KindOf(uint32_t op) {
    switch (op) {
        case 4: case 5: case 9: case 19: case 20: case 44:  // calls, labels, geometry output
        case 46:                                            // multisampled loads
        case 81: case 82:                                   // umul, umad: mistranslated
        case 91: case 92: case 93: case 94:                 // index ranges, geometry declarations
            return kRefused;
        case 53: return kCustomData;
        default: break;
    }
    if (op <= 87) return kPlain;
    if (op >= 88 && op <= 106) return kDeclaration;
    // rcp is named on its own: its version is 330, the same as the default, so the version test
    // would not let it in.
    if (op == kRcp || GlslVersionFor(op) > 330) return kPlain;
    return kRefused;  // the other model 4.1 and 5 instructions and declarations
}

// Walks the tokens of one shader in order and stops at the first problem. Uses are checked against
// the declarations seen so far, so a register has to be declared ahead of the instruction that
// uses it. `n` is the code length in words, including the version and length words at the front.
struct Walker {
    const uint32_t* t;
    uint32_t n;
    DxbcInfo* info;
    // Bit i stands for register v(i) or o(i).
    uint32_t declaredInputs = 0, declaredOutputs = 0;
    // One more than the highest x register declared; declaring x3 makes this 4.
    int indexableTemps = 0;
    bool tempsDeclared = false;
    std::string error;

    // Keeps the first reason, since a caller further out may fail again with a vaguer one. Returns
    // false so that a check can report and leave in one statement.
    bool Fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    // Reads one operand at *at (within [*at, end)); fills its type and first index.
    bool Operand(uint32_t* at, uint32_t end, uint32_t* type, int64_t* index0, int64_t* index1, bool* relative,
                 int depth = 0) {
        // An index can itself be an operand with indices, so the depth limit bounds the recursion
        // whatever the tokens say.
        if (depth > 4) return Fail("operand nesting too deep");
        if (*at >= end) return Fail("operand past the instruction");
        uint32_t tok = t[(*at)++];
        uint32_t comps = tok & 3;
        if (comps == 3) return Fail("operand with N components");
        *type = (tok >> 12) & 0xFF;
        uint32_t dims = (tok >> 20) & 3;
        uint32_t ext = tok >> 31;
        // Bit 31 of each token says that another extension token follows. Their contents are not
        // looked at, but they must be stepped over to reach the indices or the immediate values.
        while (ext) {
            if (*at >= end) return Fail("operand past the instruction");
            ext = t[(*at)++] >> 31;
        }
        *index0 = *index1 = -1;
        *relative = false;
        if (*type == 4) {  // immediate 32-bit values
            uint32_t values = comps == 2 ? 4 : comps == 1 ? 1 : 0;
            // The low two bits of the token give the number of values: 2 means four words, 1 means
            // one word, 0 means none. Immediates have no register index, so both indices stay -1.
            if (*at + values > end) return Fail("immediate past the instruction");
            *at += values;
            return true;
        }
        if (*type == 5) return Fail("64-bit immediate");
        // Each dimension has a three-bit form, at bits 22, 25 and 28. Form 0 is a constant word, 2
        // a register, 3 a constant plus a register. For cb1[r0.x + 4] the first dimension reads 1,
        // the second reads 4 and then the nested operand r0.x, which leaves index0 = 1, index1 = 4
        // and `relative` set.
        for (uint32_t d = 0; d < dims; ++d) {
            uint32_t rep = (tok >> (22 + 3 * d)) & 7;
            // Stays -1 when the index comes from a register alone, which fails the range tests of
            // CheckUse unless the register file allows relative indexing.
            int64_t value = -1;
            if (rep == 0 || rep == 3) {
                if (*at >= end) return Fail("index past the instruction");
                value = t[(*at)++];
            } else if (rep != 2) {
                return Fail("64-bit index");
            }
            if (rep == 2 || rep == 3) {
                uint32_t rt;
                int64_t r0, r1;
                bool rr;
                // The nested call shares `at`, so when it returns the cursor already stands behind
                // the index operand and the next dimension can be read.
                if (!Operand(at, end, &rt, &r0, &r1, &rr, depth + 1)) return false;
                // The register an index is read from is checked like any other: the library
                // asserts on a temp beyond the declared count wherever it appears.
                if (!CheckUse(rt, r0, r1, rr)) return false;
                *relative = true;
            }
            if (d == 0) *index0 = value;
            if (d == 1) *index1 = value;
        }
        return true;
    }

    // Tells whether an operand names something declared. `i0` and `i1` are -1 when the operand has
    // no constant index in that dimension.
    bool CheckUse(uint32_t type, int64_t i0, int64_t i1, bool relative) {
        switch (type) {
            case 0:
                if (i0 < 0 || i0 >= info->temps) return Fail(Fmt("r%lld beyond dcl_temps", static_cast<long long>(i0)));
                return true;
            case 1:
                if (relative) return true;
                // The range test has to precede the bit test, as shifting a 32-bit value by 32 or
                // more places is undefined.
                if (i0 < 0 || i0 >= 32 || !(declaredInputs >> i0 & 1))
                    return Fail(Fmt("v%lld not declared", static_cast<long long>(i0)));
                return true;
            case 2:
                if (i0 < 0 || i0 >= 32 || !(declaredOutputs >> i0 & 1))
                    return Fail(Fmt("o%lld not declared", static_cast<long long>(i0)));
                return true;
            case 3:
                if (i0 < 0 || i0 >= indexableTemps) return Fail("x register not declared");
                return true;
            case 6:
                if (i0 < 0 || i0 >= kDxbcTextureUnits || !(info->samplers >> i0 & 1)) return Fail("s register not declared");
                return true;
            case 7:
                if (i0 < 0 || i0 >= kDxbcTextureUnits || !(info->textures >> i0 & 1)) return Fail("t register not declared");
                return true;
            case 8:
                if (i0 < 0 || i0 >= kDxbcConstantBuffers || !(info->constantBuffers >> i0 & 1))
                    return Fail("cb register not declared");
                // With a relative index the vector is known only when the shader runs, so just the
                // buffer number is checked. With a constant index and a buffer declared as cb0[4],
                // cb0[3] passes and cb0[4] is refused.
                if (!relative && (i1 < 0 || i1 >= info->constantBufferVectors[i0]))
                    return Fail(Fmt("cb%lld[%lld] beyond its declaration", static_cast<long long>(i0),
                                    static_cast<long long>(i1)));
                return true;
            case 4: case 9: case 12: case 13: return true;  // immediates, icb, depth, null
            default: return Fail(Fmt("operand type %u", type));
        }
    }

    // Records one declaration in `info` or in the walker's own masks. `tok` is the opcode token,
    // which carries extra fields for some declarations, and `at` is the first word behind it and
    // its extensions.
    bool Declaration(uint32_t op, uint32_t tok, uint32_t at, uint32_t end) {
        uint32_t type;
        int64_t i0, i1;
        bool rel;
        switch (op) {
            // The temp declarations carry bare numbers instead of an encoded operand, so they are
            // handled before Operand is called.
            case 104:  // dcl_temps
                if (at >= end) return Fail("dcl_temps without a count");
                if (t[at] > 4096) return Fail("too many temps");
                // One count must hold for the whole shader: a second one would change the limit
                // under instructions already checked.
                if (tempsDeclared) return Fail("dcl_temps declared twice");
                tempsDeclared = true;
                info->temps = static_cast<int>(t[at]);
                return true;
            case 105:  // dcl_indexable_temp x#[size], components
                // The three words are the register number, its array size and its component count;
                // the first two are range-checked.
                if (at + 3 > end) return Fail("short dcl_indexable_temp");
                if (t[at] > 16 || t[at + 1] > 4096) return Fail("indexable temp beyond the device");
                if (static_cast<int>(t[at]) + 1 > indexableTemps) indexableTemps = static_cast<int>(t[at]) + 1;
                return true;
            case 106: return true;  // global flags
            default: break;
        }
        if (!Operand(&at, end, &type, &i0, &i1, &rel)) return false;
        // Everything recorded below needs a constant register number.
        if (rel) return Fail("relative index in a declaration");
        switch (op) {
            case 88:  // dcl_resource
                if (type != 7 || i0 < 0 || i0 >= kDxbcTextureUnits) return Fail("resource register beyond the device");
                // The resource's dimension sits in bits 11 to 15 of the opcode token, not in the
                // operand.
                if (((tok >> 11) & 0x1F) != 3) return Fail("resource not a 2-D texture");
                info->textures |= 1u << i0;
                return true;
            case 89:  // dcl_constantbuffer cb#[size]
                if (type != 8 || i0 < 0 || i0 >= kDxbcConstantBuffers) return Fail("constant buffer beyond the device");
                // The size is the operand's second index. An operand with one dimension leaves it
                // at -1 and is refused by the same test.
                if (i1 < 1 || i1 > 4096) return Fail("constant buffer size beyond the device");
                info->constantBuffers |= 1u << i0;
                info->constantBufferVectors[i0] = static_cast<int>(i1);
                return true;
            case 90:  // dcl_sampler
                if (type != 6 || i0 < 0 || i0 >= kDxbcTextureUnits) return Fail("sampler beyond the device");
                info->samplers |= 1u << i0;
                return true;
            case 95: case 96: case 97: case 98: case 99: case 100:
                if (type != 1) return true;  // system inputs of other register files
                if (i0 < 0 || i0 >= 16) return Fail("input beyond the device");
                declaredInputs |= 1u << i0;
                return true;
            case 101: case 102: case 103:
                if (type == 12) return true;  // oDepth
                // The limit depends on the stage: o0 to o7 for a pixel shader, o0 to o15 for a
                // vertex shader.
                if (type != 2 || i0 < 0 || i0 >= (info->stage == DxbcStage::Pixel ? 8 : 16))
                    return Fail("output beyond the device");
                declaredOutputs |= 1u << i0;
                return true;
            default: return Fail(Fmt("declaration %u", op));
        }
    }

    // Steps from instruction to instruction by the length each one states, and keeps the operand
    // reads of an instruction inside that length. Returns false with `error` set at the first
    // refusal.
    bool Run() {
        // The first two words are the version and the code length.
        uint32_t at = 2;
        while (at < n) {
            uint32_t tok = t[at];
            // The low 11 bits are the opcode, bits 24 to 30 the length in words counting this
            // token, and bit 31 announces an extension token.
            uint32_t op = tok & 0x7FF;
            uint32_t len = (tok >> 24) & 0x7F;
            OpKind kind = KindOf(op);
            // Custom data must be handled before the usual length test, because its length is in
            // the following word and not in the token. That length counts both words, so anything
            // below 2 is refused.
            if (kind == kCustomData) {
                if (at + 1 >= n) return Fail("custom data past the code");
                len = t[at + 1];
                if (len < 2 || len > n - at) return Fail("custom data past the code");
                if (const uint32_t cls = (tok >> 11) & 0x1FFFFF; !CustomDataAccepted(cls))
                    return Fail(Fmt("custom data of class %u", cls));
                at += len;
                continue;
            }
            if (kind == kRefused) return Fail(Fmt("instruction %u", op));
            // GLSL has derivatives in fragment shaders only.
            if (IsDerivative(op) && info->stage != DxbcStage::Pixel)
                return Fail(Fmt("instruction %u outside a pixel shader", op));
            // A zero length would keep the loop on the same token for ever. The subtraction cannot
            // wrap, as `at` is below `n` here.
            if (len == 0 || len > n - at) return Fail("instruction length past the code");
            uint32_t end = at + len;
            uint32_t p = at + 1;
            uint32_t ext = tok >> 31;
            while (ext) {
                if (p >= end) return Fail("extended opcode past the instruction");
                ext = t[p++] >> 31;
            }
            // Counts declarations too, but not custom data blocks.
            ++info->instructions;
            if (kind == kDeclaration) {
                if (!Declaration(op, tok, p, end)) return false;
            } else {
                info->glslVersion = std::max(info->glslVersion, GlslVersionFor(op));
                int operand = 0;
                // Operands are read until the instruction's words are used up; no table of operand
                // counts per opcode is kept.
                while (p < end) {
                    uint32_t type;
                    int64_t i0, i1;
                    bool rel;
                    // The library translates the signed and unsigned highest set bit of one
                    // component only.
                    if ((op == kFirstBitHi || op == kFirstBitShi) && operand == 0 && p < end &&
                        std::popcount((t[p] >> 4) & 0xFu) > 1)
                        return Fail(Fmt("instruction %u on several components", op));
                    if (!Operand(&p, end, &type, &i0, &i1, &rel)) return false;
                    // imul writes its high half first; the translator drops it.
                    if (op == 38 && operand == 0 && type != 13) return Fail("imul high half");
                    if (!CheckUse(type, i0, i1, rel)) return false;
                    ++operand;
                }
            }
            at = end;
        }
        return true;
    }
};

}  // namespace

// Computes the container's checksum: MD5's rounds and starting state, but with its own padding. It
// covers the bytes from offset 20 on, leaving out the tag and the checksum field itself, so
// storing the result at offset 4 does not change it.
bool Dxbc_Checksum(const uint8_t* data, size_t size, uint32_t out[4]) {
    // The upper limit keeps the length in bits within 32 bits: 0x1FFFFFFF * 8 is 0xFFFFFFF8.
    if (size < 20 || size - 20 > 0x1FFFFFFFu) return false;
    const uint8_t* p = data + 20;
    const size_t length = size - 20;
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    uint32_t words[16];
    size_t whole = length / 64 * 64;
    for (size_t i = 0; i < whole; i += 64) {
        std::memcpy(words, p + i, 64);
        MD5_Transform(state, words);
    }
    const size_t left = length - whole;
    const uint32_t bits = static_cast<uint32_t>(length * 8);
    uint8_t block[64] = {};
    // A tail of 56 to 63 bytes gets a block of its own with the 0x80 marker, and the length words
    // go into one further block that is otherwise zero.
    if (left >= 56) {
        std::memcpy(block, p + whole, left);
        block[left] = 0x80;
        std::memcpy(words, block, 64);
        MD5_Transform(state, words);
        std::memset(words, 0, sizeof words);
        words[0] = bits;
        // The last word is derived from the bit count: 100 bytes are 800 bits, and (800 >> 2) | 1
        // is 201.
        words[15] = (bits >> 2) | 1;
    } else {
        // A shorter tail shares its block with the length words, so it starts at byte 4, behind
        // the bit count. The longest one, 55 bytes, puts the 0x80 marker at byte 59, just before
        // the last word at bytes 60 to 63.
        std::memcpy(block + 4, p + whole, left);
        block[4 + left] = 0x80;
        std::memcpy(words, block, 64);
        // Word 0 and word 15 are set after the copy, which would otherwise overwrite them with the
        // block's zeros.
        words[0] = bits;
        words[15] = (bits >> 2) | 1;
    }
    MD5_Transform(state, words);
    std::memcpy(out, state, 16);
    return true;
}

// Returns "" when the blob passes and the reason otherwise. The tests run from the outside in:
// header, checksum, chunk table, signatures, then the code, each relying on the bounds proved
// before it. After a refusal `info` holds what was read up to that point.
std::string Dxbc_Check(const uint8_t* data, size_t size, DxbcStage stage, DxbcInfo* info) {
    DxbcInfo local;
    // With a null `info` the results go to the local, so the code below can write to `in` without
    // testing.
    DxbcInfo& in = info ? *info : local;
    in = DxbcInfo{};
    in.stage = stage;
    if (!data || size < 32) return "container too short";
    if (std::memcmp(data, "DXBC", 4) != 0) return "not a DXBC container";
    if (Word(data + 20) != 1) return "unknown container version";
    const uint32_t total = Word(data + 24);
    // From here on `total` is the bound for every offset, since it equals the blob's real size.
    if (total != size) return "container size disagrees with the blob";
    if (total % 4) return "container size not whole words";
    const uint32_t count = Word(data + 28);
    if (count == 0 || count > 64 || 32 + static_cast<uint64_t>(count) * 4 > total) return "chunk count beyond the container";
    uint32_t sum[4];
    Dxbc_Checksum(data, size, sum);
    if (std::memcmp(sum, data + 4, 16) != 0) return "checksum mismatch";
    const Chunk* isgn = nullptr;
    const Chunk* osgn = nullptr;
    const Chunk* code = nullptr;
    std::vector<Chunk> chunks;
    chunks.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = Word(data + 32 + 4 * i);
        // The sum is made in 64 bits, because an offset near the 32-bit limit would wrap and seem
        // to fit. The eight bytes are the chunk's tag and size.
        if (off % 4 || static_cast<uint64_t>(off) + 8 > total) return Fmt("chunk %u outside the container", i);
        uint32_t csize = Word(data + off + 4);
        if (static_cast<uint64_t>(off) + 8 + csize > total) return Fmt("chunk %u runs past the container", i);
        chunks.push_back({Word(data + off), data + off + 8, csize});
    }
    // The pointers are taken in a second pass, when `chunks` no longer grows; adding to a vector
    // can move its elements.
    for (const Chunk& c : chunks) {
        if (c.tag == Tag("ISGN")) isgn = &c;
        else if (c.tag == Tag("OSGN")) osgn = &c;
        else if (c.tag == Tag("SHDR") || c.tag == Tag("SHEX")) code = &c;
        else if (!RoleOf(c.tag)) return "unknown chunk";
    }
    if (!isgn || !osgn) return "input or output signature missing";
    if (!code) return "no shader code";
    if (std::string e = ReadSignature(*isgn, &in.inputs); !e.empty()) return "input " + e;
    if (std::string e = ReadSignature(*osgn, &in.outputs); !e.empty()) return "output " + e;
    if (code->size < 8 || code->size % 4) return "code chunk too short";
    // The code is copied into words because the blob's own address need not be aligned for 32-bit
    // reads.
    std::vector<uint32_t> tokens(code->size / 4);
    std::memcpy(tokens.data(), code->data, code->size);
    const uint32_t version = tokens[0];
    // The program type is in the high half of the version word, the major version in bits 4 to 7
    // and the minor in bits 0 to 3. 0x00010041 is vertex code of model 4.1, and 0x00000050 pixel
    // code of model 5.0.
    const uint32_t type = version >> 16;
    in.major = static_cast<int>((version >> 4) & 0xF);
    in.minor = static_cast<int>(version & 0xF);
    if (type > 1) return "not a vertex or pixel shader";
    if (type != (stage == DxbcStage::Vertex ? 1u : 0u)) return stage == DxbcStage::Vertex ? "not vertex code" : "not pixel code";
    if (in.major < 4 || in.major > 5) return "unsupported shader model";
    // Counted in words, including this one and the version. Words of the chunk beyond it are not
    // walked.
    const uint32_t length = tokens[1];
    if (length < 2 || length > tokens.size()) return "code length beyond its chunk";
    // The braces fill the fields in the order they are declared, so a field added to Walker needs
    // its place here too.
    Walker w{tokens.data(), length, &in, 0, 0, 0, false, {}};
    if (!w.Run()) return w.error;
    return {};
}

namespace {

// Steps over one operand of checked code at *at (before `end`); false when it does not fit.
bool SkipOperand(const uint32_t* t, uint32_t* at, uint32_t end, int depth = 0) {
    // The nesting limit is the same as in Walker::Operand; with a lower one, operands that passed
    // the check could not be stepped over here.
    if (depth > 4 || *at >= end) return false;
    const uint32_t tok = t[(*at)++];
    const uint32_t comps = tok & 3, type = (tok >> 12) & 0xFF, dims = (tok >> 20) & 3;
    for (uint32_t ext = tok >> 31; ext;) {
        if (*at >= end) return false;
        ext = t[(*at)++] >> 31;
    }
    if (type == 4) {
        *at += comps == 2 ? 4 : comps == 1 ? 1 : 0;
        // `at` has already moved when this fails, so after a false result the caller must not go
        // on from it.
        return *at <= end;
    }
    for (uint32_t d = 0; d < dims; ++d) {
        const uint32_t rep = (tok >> (22 + 3 * d)) & 7;
        if (rep == 0 || rep == 3) ++*at;
        else if (rep != 2) return false;
        if (*at > end) return false;
        if ((rep == 2 || rep == 3) && !SkipOperand(t, at, end, depth + 1)) return false;
    }
    return true;
}

}  // namespace

// Rebuilds the container without the chunks marked kStripped. False means that there was nothing
// to remove or that the blob's bounds do not hold; the blob is unchanged in both cases. The bounds
// are tested again here, so the function does not depend on an earlier Dxbc_Check.
bool Dxbc_StripSkippedChunks(std::vector<uint8_t>* blob) {
    if (!blob || blob->size() < 32) return false;
    const uint8_t* data = blob->data();
    const uint32_t count = Word(data + 28);
    if (32 + static_cast<uint64_t>(count) * 4 > blob->size()) return false;
    std::vector<std::pair<uint32_t, uint32_t>> kept;  // offset, bytes with the chunk's header
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = Word(data + 32 + 4 * i);
        if (off % 4 || static_cast<uint64_t>(off) + 8 > blob->size()) return false;
        const uint32_t size = Word(data + off + 4);
        if (static_cast<uint64_t>(off) + 8 + size > blob->size()) return false;
        const ChunkRole* role = RoleOf(Word(data + off));
        // Only tags the table marks as stripped are left out; one it does not know is carried
        // over.
        if (!role || role->use != ChunkUse::kStripped) kept.emplace_back(off, 8 + size);
    }
    if (kept.size() == count) return false;
    // The copied header still holds the old checksum, total and chunk count, which are replaced
    // below once the new layout is known.
    std::vector<uint8_t> out(data, data + 32);
    // Makes room for the shorter offset table before any chunk is appended. With three chunks
    // kept, the first one starts at 32 + 4 * 3 = 44.
    out.resize(32 + 4 * kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        // Taken before the insertion, so it is the offset at which this chunk begins. The padding
        // after each chunk keeps these offsets at multiples of four, as Dxbc_Check requires.
        const uint32_t at = static_cast<uint32_t>(out.size());
        std::memcpy(out.data() + 32 + 4 * i, &at, 4);
        out.insert(out.end(), data + kept[i].first, data + kept[i].first + kept[i].second);
        while (out.size() % 4) out.push_back(0);
    }
    const uint32_t total = static_cast<uint32_t>(out.size()), chunks = static_cast<uint32_t>(kept.size());
    std::memcpy(out.data() + 24, &total, 4);
    std::memcpy(out.data() + 28, &chunks, 4);
    uint32_t sum[4];
    // Has to come after the total, the count and the offsets are written, since the checksum
    // covers them all.
    if (!Dxbc_Checksum(out.data(), out.size(), sum)) return false;
    std::memcpy(out.data() + 4, sum, 16);
    *blob = std::move(out);
    return true;
}

// Edits the source swizzles of partial moves in place, so that the slots outside the write mask
// repeat a component that is written. The shader's result stays the same, because a move ignores
// those slots. Sizes and offsets do not change; the checksum is renewed after an edit.
bool Dxbc_RewritePartialMoves(std::vector<uint8_t>* blob) {
    if (!blob || blob->size() < 32) return false;
    uint8_t* data = blob->data();
    const uint32_t count = Word(data + 28);
    if (32 + static_cast<uint64_t>(count) * 4 > blob->size()) return false;
    bool changed = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = Word(data + 32 + 4 * i);
        if (off % 4 || static_cast<uint64_t>(off) + 8 > blob->size()) return false;
        const uint32_t tag = Word(data + off), size = Word(data + off + 4);
        if (tag != Tag("SHDR") && tag != Tag("SHEX")) continue;
        if (static_cast<uint64_t>(off) + 8 + size > blob->size() || size < 8) return false;
        std::vector<uint32_t> t(size / 4);
        std::memcpy(t.data(), data + off + 8, t.size() * 4);
        // The stated code length is held to the words the chunk really has.
        const uint32_t n = std::min<uint32_t>(t[1], static_cast<uint32_t>(t.size()));
        for (uint32_t at = 2; at < n;) {
            const uint32_t tok = t[at], op = tok & 0x7FF;
            uint32_t len = (tok >> 24) & 0x7F;
            if (op == 53) len = at + 1 < n ? t[at + 1] : 0;  // custom data: its own length word
            // Leaves this chunk's walk at a length that cannot be followed; moves rewritten before
            // that point are kept.
            if (len == 0 || len > n - at) break;
            const uint32_t end = at + len;
            uint32_t p = at + 1;
            // Steps over the opcode's extension tokens, so that `p` stands on the destination
            // operand.
            for (uint32_t ext = tok >> 31; ext && p < end;) ext = t[p++] >> 31;
            // mov dst.mask, src.swizzle: a four-component destination in mask mode and a
            // four-component source in swizzle mode.
            if (op == 54 && p < end && (t[p] & 3) == 2 && ((t[p] >> 2) & 3) == 0) {
                const uint32_t mask = (t[p] >> 4) & 0xF;
                uint32_t src = p;
                // The destination can take several words, so the source is found by stepping over
                // it. A full mask has no unused slot to change, and an empty one has no first
                // written component: countr_zero would give 32 and the shift below would be out of
                // range.
                if (SkipOperand(t.data(), &src, end) && src < end && (t[src] & 3) == 2 && ((t[src] >> 2) & 3) == 1 &&
                    mask != 0 && mask != 0xF) {
                    // The swizzle is two bits for each component, x lowest, in bits 4 to 11 of the
                    // source token.
                    const uint32_t swizzle = (t[src] >> 4) & 0xFF;
                    const uint32_t first = static_cast<uint32_t>(std::countr_zero(mask));
                    const uint32_t repeat = (swizzle >> (2 * first)) & 3;
                    uint32_t rewritten = 0;
                    // For mov r0.yz, r1.xyzw the mask is 0x6 and the swizzle 0xE4. The first
                    // written component is y, so `repeat` is 1. The slots become 1, 1, 2, 1, which
                    // is 0x65 or r1.yyzy: y and z read what they did before, and x and w now
                    // repeat y.
                    for (uint32_t c = 0; c < 4; ++c)
                        rewritten |= ((mask >> c & 1) ? (swizzle >> (2 * c)) & 3 : repeat) << (2 * c);
                    if (rewritten != swizzle) {
                        t[src] = (t[src] & ~(0xFFu << 4)) | rewritten << 4;
                        changed = true;
                    }
                }
            }
            at = end;
        }
        std::memcpy(data + off + 8, t.data(), t.size() * 4);
    }
    if (changed) {
        uint32_t sum[4];
        if (!Dxbc_Checksum(data, blob->size(), sum)) return false;
        std::memcpy(data + 4, sum, 16);
    }
    return changed;
}

namespace {

// Owns the code buffer the library allocated and gives it back to the library's own free function.
// Pass it by reference: a copy would free the same buffer twice.
struct Spirv {
    vkd3d_shader_code code{};
    ~Spirv() {
        if (code.code) vkd3d_shader_free_shader_code(&code);
    }
};

// Translates one checked blob to SPIR-V. Each declared register is bound to the binding of the
// same number, which lets ToGlsl read register numbers back from the binding decorations. False
// with the reason in `why` on failure.
bool ToSpirv(const uint8_t* blob, size_t size, const DxbcInfo& info, Spirv* out, std::string* why) {
    std::vector<vkd3d_shader_resource_binding> bindings;
    auto add = [&](vkd3d_shader_descriptor_type type, uint32_t reg) {
        vkd3d_shader_resource_binding b{};
        b.type = type;
        b.register_space = 0;
        b.register_index = reg;
        b.shader_visibility = VKD3D_SHADER_VISIBILITY_ALL;
        b.flags = VKD3D_SHADER_BINDING_FLAG_BUFFER | VKD3D_SHADER_BINDING_FLAG_IMAGE;
        b.binding.set = 0;
        b.binding.binding = reg;
        b.binding.count = 1;
        bindings.push_back(b);
    };
    for (uint32_t r = 0; r < kDxbcConstantBuffers; ++r)
        if (info.constantBuffers >> r & 1) add(VKD3D_SHADER_DESCRIPTOR_TYPE_CBV, r);
    // Textures and samplers are bound separately, under the same number where both are declared;
    // ToGlsl joins them into pairs afterwards.
    for (uint32_t r = 0; r < kDxbcTextureUnits; ++r) {
        if (info.textures >> r & 1) add(VKD3D_SHADER_DESCRIPTOR_TYPE_SRV, r);
        if (info.samplers >> r & 1) add(VKD3D_SHADER_DESCRIPTOR_TYPE_SAMPLER, r);
    }
    vkd3d_shader_interface_info iface{};
    iface.type = VKD3D_SHADER_STRUCTURE_TYPE_INTERFACE_INFO;
    iface.bindings = bindings.data();
    iface.binding_count = static_cast<unsigned>(bindings.size());
    vkd3d_shader_spirv_target_info target{};
    target.type = VKD3D_SHADER_STRUCTURE_TYPE_SPIRV_TARGET_INFO;
    // The structures are chained through `next`: the compile info points to the target and the
    // target to the interface. They and `bindings` must stay alive until the compile call returns.
    target.next = &iface;
    target.entry_point = "main";
    target.environment = VKD3D_SHADER_SPIRV_ENVIRONMENT_OPENGL_4_5;
    // The library copies a whole register for a partial move whose source has the identity
    // swizzle: the copy it reads has the unused slots repeating a written one.
    std::vector<uint8_t> code(blob, blob + size);
    // Both calls change the local copy and leave the caller's blob alone. Their results are not
    // errors to act on, since false is also the answer when there was nothing to change.
    Dxbc_StripSkippedChunks(&code);
    Dxbc_RewritePartialMoves(&code);
    vkd3d_shader_compile_info ci{};
    ci.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    ci.next = &target;
    ci.source.code = code.data();
    ci.source.size = code.size();
    ci.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
    ci.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
    ci.log_level = VKD3D_SHADER_LOG_ERROR;
    ci.source_name = "shader";
    // The library's own diagnostics would go to stderr; failures come back as messages.
    static const bool quiet = setenv("VKD3D_SHADER_DEBUG", "none", 0) == 0;
    (void)quiet;
    char* messages = nullptr;
    int rc = vkd3d_shader_compile(&ci, &out->code, &messages);
    // The size must be whole words because ToGlsl passes the library a count of words, the size
    // divided by four.
    if (rc < 0 || !out->code.code || out->code.size % 4) {
        *why = Fmt("bytecode translation failed (%d)", rc);
        if (messages && *messages) *why += std::string(": ") + messages;
        vkd3d_shader_free_messages(messages);
        return false;
    }
    // Messages can be present after a success as well, so they are freed on both paths.
    vkd3d_shader_free_messages(messages);
    return true;
}

// The last message from SPIRV-Cross, which arrives through a callback and not as a return value.
// It is kept per thread, so translations on different threads do not mix their texts.
thread_local std::string g_spvcError;
void OnSpvcError(void*, const char* error) { g_spvcError = error ? error : ""; }

// Destroying the context also frees what was made from it: the parsed module, the compiler, the
// resource lists and the generated text. Whatever must outlive ToGlsl has to be copied out first.
struct Context {
    spvc_context ctx = nullptr;
    ~Context() {
        if (ctx) spvc_context_destroy(ctx);
    }
};

// Interpolation decorations of the pixel stage's inputs by location, copied onto the vertex
// stage's outputs (GLSL 330 wants both sides alike).
struct Interp {
    bool flat = false, noPerspective = false, centroid = false;
};

// Turns one stage's SPIR-V into GLSL and records its sampler units and block names in `out`. The
// two calls for a pair share `out` and `interp`: the pixel call fills `interp` and the vertex call
// applies it, so the pixel stage must come first.
bool ToGlsl(const Spirv& spirv, bool vertex, Interp interp[32], DxbcProgram* out, std::string* source,
            std::string* why) {
    Context c;
    if (spvc_context_create(&c.ctx) != SPVC_SUCCESS) {
        *why = "SPIRV-Cross context";
        return false;
    }
    spvc_context_set_error_callback(c.ctx, OnSpvcError, nullptr);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler comp = nullptr;
    if (spvc_context_parse_spirv(c.ctx, static_cast<const SpvId*>(spirv.code.code), spirv.code.size / 4, &ir) !=
            SPVC_SUCCESS ||
        spvc_context_create_compiler(c.ctx, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) !=
            SPVC_SUCCESS) {
        *why = "SPIR-V not accepted: " + g_spvcError;
        return false;
    }
    spvc_compiler_options opts = nullptr;
    spvc_compiler_create_compiler_options(comp, &opts);
    // Both stages of the pair are written for the version either needs.
    const int version = std::max(out->vertexInfo.glslVersion, out->pixelInfo.glslVersion);
    // One version for both stages: if the vertex code needs 330 and the pixel code 400, both are
    // written as 400.
    spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, static_cast<unsigned>(version));
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    // Without this extension, GLSL below 420 is written without binding numbers, so the device has
    // to find blocks and samplers by the names set below.
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_FLIP_VERTEX_Y, SPVC_FALSE);
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_FIXUP_DEPTH_CONVENTION, SPVC_FALSE);
    spvc_compiler_install_compiler_options(comp, opts);
    const char* prefix = vertex ? "vs" : "ps";
    // The device's targets are top row first, as GL's window coordinates already are.
    if (!vertex) spvc_compiler_unset_execution_mode(comp, SpvExecutionModeOriginUpperLeft);
    spvc_variable_id dummy = 0;
    // A plain texture load uses no sampler, but GLSL of these versions has no texture object
    // without one. The dummy stands in for it and must exist before the pairs are built.
    spvc_compiler_build_dummy_sampler_for_combined_images(comp, &dummy);
    spvc_compiler_build_combined_image_samplers(comp);
    const spvc_combined_image_sampler* combined = nullptr;
    size_t combinedCount = 0;
    spvc_compiler_get_combined_image_samplers(comp, &combined, &combinedCount);
    for (size_t i = 0; i < combinedCount; ++i) {
        unsigned tex = spvc_compiler_get_decoration(comp, combined[i].image_id, SpvDecorationBinding);
        // A load through the dummy sampler counts as the texture paired with the sampler of its
        // own number, so a load from t3 uses unit 3.
        unsigned smp = combined[i].sampler_id == dummy
                           ? tex
                           : spvc_compiler_get_decoration(comp, combined[i].sampler_id, SpvDecorationBinding);
        if (tex >= kDxbcTextureUnits || smp >= kDxbcTextureUnits) {
            *why = Fmt("texture t%u sampled with s%u", tex, smp);
            return false;
        }
        // t with s is unit t; another sampler takes the pair's unit above 7, or the first free one.
        int unit = static_cast<int>(tex);
        // A texture with a differently numbered sampler cannot use the texture's own unit, which
        // belongs to the pair with equal numbers. For t2 with s0 the search starts at
        // kDxbcTextureUnits and takes the first unit that is free or already holds exactly this
        // pair.
        if (tex != smp) {
            unit = -1;
            for (int u = kDxbcTextureUnits; u < kDxbcSamplerUnits && unit < 0; ++u)
                if (out->units[u].texture < 0 || (out->units[u].texture == static_cast<int>(tex) &&
                                                   out->units[u].sampler == static_cast<int>(smp)))
                    unit = u;
            if (unit < 0) {
                *why = Fmt("texture t%u sampled with s%u: more than %d such pairs", tex, smp,
                           kDxbcSamplerUnits - kDxbcTextureUnits);
                return false;
            }
        }
        std::string name = Fmt("%s_tex_t%u_s%u", prefix, tex, smp);
        spvc_compiler_set_name(comp, combined[i].combined_id, name.c_str());
        // Names carry the stage, so a unit the pixel stage filled is refused to the vertex stage:
        // with ps_tex_t0_s0 in unit 0, a vertex shader sampling t0 with s0 arrives as vs_tex_t0_s0
        // and the pair fails.
        if (!out->samplers[unit].empty() && out->samplers[unit] != name) {
            *why = Fmt("texture unit %d used by both stages", unit);
            return false;
        }
        out->samplers[unit] = name;
        out->units[unit] = {static_cast<int>(tex), static_cast<int>(smp)};
    }
    spvc_resources res = nullptr;
    spvc_compiler_create_shader_resources(comp, &res);
    const spvc_reflected_resource* list = nullptr;
    size_t n = 0;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &n);
    for (size_t i = 0; i < n; ++i) {
        unsigned reg = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding);
        if (reg >= kDxbcConstantBuffers) {
            *why = "constant buffer binding beyond the device";
            return false;
        }
        // The stage prefix keeps cb0 of the vertex shader apart from cb0 of the pixel shader. GL
        // matches uniform blocks by name across a program, and the two may have different layouts.
        std::string block = Fmt("%s_cb%u_block", prefix, reg), var = Fmt("%s_cb%u", prefix, reg);
        spvc_compiler_set_name(comp, list[i].base_type_id, block.c_str());
        spvc_compiler_set_name(comp, list[i].id, var.c_str());
        (vertex ? out->vertexBlocks : out->pixelBlocks)[reg] = block;
    }
    // Vertex outputs and pixel inputs are given the same name for the same location, for example
    // vary3 on both sides, so that the linker can match them by name.
    spvc_resources_get_resource_list_for_type(res, vertex ? SPVC_RESOURCE_TYPE_STAGE_OUTPUT : SPVC_RESOURCE_TYPE_STAGE_INPUT,
                                              &list, &n);
    for (size_t i = 0; i < n; ++i) {
        unsigned loc = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationLocation);
        std::string name = Fmt("vary%u", loc);
        spvc_compiler_set_name(comp, list[i].id, name.c_str());
        // The interpolation table has 32 entries; a higher location is renamed but takes no part
        // in the copying.
        if (loc >= 32) continue;
        if (vertex) {
            if (interp[loc].flat) spvc_compiler_set_decoration(comp, list[i].id, SpvDecorationFlat, 0);
            if (interp[loc].noPerspective) spvc_compiler_set_decoration(comp, list[i].id, SpvDecorationNoPerspective, 0);
            if (interp[loc].centroid) spvc_compiler_set_decoration(comp, list[i].id, SpvDecorationCentroid, 0);
        } else {
            interp[loc].flat = spvc_compiler_has_decoration(comp, list[i].id, SpvDecorationFlat);
            interp[loc].noPerspective = spvc_compiler_has_decoration(comp, list[i].id, SpvDecorationNoPerspective);
            interp[loc].centroid = spvc_compiler_has_decoration(comp, list[i].id, SpvDecorationCentroid);
        }
    }
    const char* text = nullptr;
    // The text belongs to the context, so it is copied into a string below before the context
    // goes.
    if (spvc_compiler_compile(comp, &text) != SPVC_SUCCESS || !text) {
        *why = "GLSL generation failed: " + g_spvcError;
        return false;
    }
    // Version and extension lines go to the device, which puts them first; the pixel
    // stage's entry point is the program's main again.
    std::string all = text;
    size_t pos = 0;
    std::string body;
    while (pos < all.size()) {
        size_t eol = all.find('\n', pos);
        // The last line may lack a newline; the end of the text then closes it, and the next `pos`
        // lies past the end and stops the loop.
        if (eol == std::string::npos) eol = all.size();
        std::string line = all.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.rfind("#version ", 0) == 0) {
            int v = std::atoi(line.c_str() + 9);
            // Keeps the higher version of the two stages, as one number serves the whole program.
            if (v > out->glslVersion) out->glslVersion = v;
            continue;
        }
        if (line.rfind("#extension ", 0) == 0) {
            // `extensions` collects the lines of both stages, so one that the other stage already
            // asked for is not added again.
            if (out->extensions.find(line) == std::string::npos) out->extensions += line + "\n";
            continue;
        }
        body += line;
        body += '\n';
    }
    // GLSL's entry point is always main; the device's vertex ending calls pw_main.
    const size_t entry = body.find("\nvoid main()");
    if (entry == std::string::npos) {
        *why = "GLSL without an entry point";
        return false;
    }
    // 12 is the length of the text searched for, the leading newline included; the three strings
    // have to be changed together.
    body.replace(entry, 12, "\nvoid pw_main()");
    if (!vertex) body += "void main() { pw_main(); }\n";
    *source = std::move(body);
    return true;
}

}  // namespace

namespace {
// Null means that translation runs in this process. It is a plain pointer without a lock, so it
// should be set while no other thread translates.
DxbcPairTranslator g_pairTranslator = nullptr;
}  // namespace

void Dxbc_SetPairTranslator(DxbcPairTranslator translator) { g_pairTranslator = translator; }

// Without an installed translator the in-process path does everything, including its own check.
// Otherwise both blobs are checked here and the translator gets them unchanged, with the two infos
// already filled in `out`. On a refusal `failedStage` is 0 for the vertex blob and 1 for the pixel
// blob.
bool Dxbc_TranslatePair(const uint8_t* vs, size_t vsSize, const uint8_t* ps, size_t psSize, DxbcProgram* out,
                        int* failedStage, std::string* why) {
    if (!g_pairTranslator)
        return Dxbc_TranslatePairInProcess(vs, vsSize, ps, psSize, out, failedStage, why, nullptr, nullptr);
    // The pre-check stays here: nothing it refuses reaches the program.
    *out = DxbcProgram{};
    std::string e = Dxbc_Check(vs, vsSize, DxbcStage::Vertex, &out->vertexInfo);
    if (!e.empty()) {
        *failedStage = 0;
        *why = e;
        return false;
    }
    e = Dxbc_Check(ps, psSize, DxbcStage::Pixel, &out->pixelInfo);
    if (!e.empty()) {
        *failedStage = 1;
        *why = e;
        return false;
    }
    return g_pairTranslator(vs, vsSize, ps, psSize, out, failedStage, why);
}

// Checks both blobs and only then translates, so ToGlsl can take the GLSL version from both infos.
// `onStage`, when given, is told the stage about to be worked on; a successful run reports 1, 0,
// 1, 0. On failure `out` may hold partial results.
bool Dxbc_TranslatePairInProcess(const uint8_t* vs, size_t vsSize, const uint8_t* ps, size_t psSize, DxbcProgram* out,
                                 int* failedStage, std::string* why, void (*onStage)(int stage, void* context),
                                 void* context) {
    auto stage = [&](int st) {
        if (onStage) onStage(st, context);
    };
    *out = DxbcProgram{};
    std::string e = Dxbc_Check(vs, vsSize, DxbcStage::Vertex, &out->vertexInfo);
    if (!e.empty()) {
        *failedStage = 0;
        *why = e;
        return false;
    }
    e = Dxbc_Check(ps, psSize, DxbcStage::Pixel, &out->pixelInfo);
    if (!e.empty()) {
        *failedStage = 1;
        *why = e;
        return false;
    }
    // Both are released on every way out, including a failure of the second translation.
    Spirv vSpirv, pSpirv;
    stage(1);
    if (!ToSpirv(ps, psSize, out->pixelInfo, &pSpirv, why)) {
        *failedStage = 1;
        return false;
    }
    stage(0);
    if (!ToSpirv(vs, vsSize, out->vertexInfo, &vSpirv, why)) {
        *failedStage = 0;
        return false;
    }
    // Starts with no qualifiers set, so a vertex output at a location the pixel stage does not
    // read gets none added.
    Interp interp[32];
    stage(1);
    if (!ToGlsl(pSpirv, false, interp, out, &out->pixelSource, why)) {
        *failedStage = 1;
        return false;
    }
    // The vertex stage goes last because it needs the finished `interp` and must see the sampler
    // units the pixel stage has taken.
    stage(0);
    if (!ToGlsl(vSpirv, true, interp, out, &out->vertexSource, why)) {
        *failedStage = 0;
        return false;
    }
    return true;
}
