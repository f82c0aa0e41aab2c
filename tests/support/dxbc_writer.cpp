/*
 * Builds shader bytecode from the inside out. DxbcCode collects instruction tokens made from
 * operand helpers, Dxbc_Shader joins its body with the two signatures, and Dxbc_Container lays out
 * the chunks and stamps the checksum. ShaderBlob_Build then wraps such bytecode with reflection
 * tables. Sizes and offsets not known yet are written as 0 and patched later, so the order of the
 * patches matters: the checksum has to come after every other change to the container.
 */
#include "support/dxbc_writer.h"

#include <cstring>
#include <stdexcept>

#include "core/digests.h"

namespace pwtest {
namespace {

// Shifts fix the byte order as little-endian on any host: 0x10040 is appended as 40 00 01 00.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already exist; it does not grow the buffer.
void Patch32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Packs two bits per component, the first letter lowest: "xyzw" gives 0xE4 and "xyxx" gives 0x04.
uint32_t Swizzle(const char* s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char* letters = "xyzw";
        const char* at = std::strchr(letters, s[i]);
        // strchr also finds the terminator, so a short string needs its own test; throwing here
        // also stops the loop from reading past its end.
        if (!s[i] || !at) throw std::invalid_argument("swizzle");
        v |= static_cast<uint32_t>(at - letters) << (2 * i);
    }
    return v;
}

// The container checksum, written here on its own (the engine's reader has its own
// copy; the translator library is the judge of both).
void Checksum(const Bytes& blob, uint32_t out[4]) {
    // Hashing starts after the 4-byte tag and the 16 checksum bytes, so the result does not depend
    // on what the checksum field holds. The blob must have at least 20 bytes.
    const uint8_t* p = blob.data() + 20;
    const size_t length = blob.size() - 20;
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    uint32_t w[16];
    size_t i = 0;
    for (; i + 64 <= length; i += 64) {
        std::memcpy(w, p + i, 64);
        MD5_Transform(state, w);
    }
    // The padding differs from plain MD5: the bit count opens the final block and a second value
    // derived from it closes the block. With 100 hashed bytes, one block is done in the loop, rest
    // is 36, bits is 800 and tail is 201.
    const size_t rest = length - i;
    const uint32_t bits = static_cast<uint32_t>(length * 8);
    uint8_t last[64] = {};
    // The final block needs 4 bytes for the count, the rest, the 0x80 marker and 4 bytes for the
    // tail, so at most 55 bytes fit. Longer rests get a block of their own, followed by one that
    // holds just the count and the tail.
    if (rest < 56) {
        std::memcpy(last, &bits, 4);
        std::memcpy(last + 4, p + i, rest);
        last[4 + rest] = 0x80;
    } else {
        std::memcpy(last, p + i, rest);
        last[rest] = 0x80;
        std::memcpy(w, last, 64);
        MD5_Transform(state, w);
        std::memset(last, 0, sizeof last);
        std::memcpy(last, &bits, 4);
    }
    const uint32_t tail = (bits >> 2) | 1;
    std::memcpy(last + 60, &tail, 4);
    std::memcpy(w, last, 64);
    MD5_Transform(state, w);
    std::memcpy(out, state, 16);
}

}  // namespace

// Writes a count, a constant and one 24-byte row per element, then the names. Name offsets count
// from the start of the chunk body, so with two elements the first name sits at 8 + 48 = 56. Equal
// names are stored again rather than shared.
Bytes Dxbc_Signature(const std::vector<DxbcSigDef>& elements) {
    Bytes b;
    Put32(b, static_cast<uint32_t>(elements.size()));
    Put32(b, 8);
    uint32_t nameAt = 8 + 24 * static_cast<uint32_t>(elements.size());
    std::string names;
    for (const DxbcSigDef& e : elements) {
        Put32(b, nameAt + static_cast<uint32_t>(names.size()));
        names += e.semantic;
        names += '\0';
        Put32(b, e.index);
        Put32(b, e.systemValue);
        Put32(b, e.componentType);
        Put32(b, e.reg);
        b.push_back(e.mask);
        b.push_back(e.used);
        b.push_back(0);
        b.push_back(0);
    }
    // The names must follow the rows directly, because nameAt was computed on that basis; padding
    // may only come after them.
    b.insert(b.end(), names.begin(), names.end());
    while (b.size() % 4) b.push_back(0xAB);
    return b;
}

// The fixed header takes 32 bytes and the offset table 4 per chunk, so with three chunks the first
// one starts at 44. Each tag must have at least four characters, of which the first four are
// written.
Bytes Dxbc_Container(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes b = {'D', 'X', 'B', 'C'};
    b.resize(20, 0);
    Put32(b, 1);
    Put32(b, 0);  // total size, patched
    Put32(b, static_cast<uint32_t>(chunks.size()));
    const size_t table = b.size();
    b.resize(b.size() + 4 * chunks.size(), 0);
    for (size_t i = 0; i < chunks.size(); ++i) {
        // The offset counts from the container's start and points at the chunk's tag, not its
        // body.
        Patch32(b, table + 4 * i, static_cast<uint32_t>(b.size()));
        const std::string& tag = chunks[i].first;
        b.insert(b.end(), tag.begin(), tag.begin() + 4);
        // A copy is padded, so the size stored next includes the padding and the following chunk
        // stays aligned to 4.
        Bytes body = chunks[i].second;
        while (body.size() % 4) body.push_back(0);
        Put32(b, static_cast<uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
    }
    // The total size lies inside the hashed range, so it has to be final before the checksum is
    // taken.
    Patch32(b, 24, static_cast<uint32_t>(b.size()));
    uint32_t sum[4];
    Checksum(b, sum);
    std::memcpy(b.data() + 4, sum, 16);
    return b;
}

// The first token holds the component count in its low bits, the mask from bit 4, the register
// file from bit 12 and the number of indices from bit 20. The null register has no index and takes
// a single token.
DxbcOperand DxDst(DxbcReg file, uint32_t index, uint32_t mask) {
    if (file == kDxNull) return {{kDxNull << 12}};
    return {{2u | (mask & 0xF) << 4 | static_cast<uint32_t>(file) << 12 | 1u << 20, index}};
}
// Bit 2 selects swizzle mode, which turns the bits from 4 up into four 2-bit selectors.
// DxSrc(kDxInput, 2, "xyxx") gives 0x00101046, then 2.
DxbcOperand DxSrc(DxbcReg file, uint32_t index, const char* swizzle) {
    return {{2u | 1u << 2 | Swizzle(swizzle) << 4 | static_cast<uint32_t>(file) << 12 | 1u << 20, index}};
}
// Two indices follow instead of one: the buffer's register, then the vector inside it.
DxbcOperand DxCb(uint32_t reg, uint32_t vector, const char* swizzle) {
    return {{2u | 1u << 2 | Swizzle(swizzle) << 4 | 8u << 12 | 2u << 20, reg, vector}};
}
// An immediate has no index; the bits of its four floats follow the first token, five tokens in
// all.
DxbcOperand DxImm(float a, float b, float c, float d) {
    DxbcOperand o{{2u | 4u << 12}};
    for (float f : {a, b, c, d}) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        o.tokens.push_back(v);
    }
    return o;
}
DxbcOperand DxTex(uint32_t reg) { return {{2u | 1u << 2 | 0xE4u << 4 | 7u << 12 | 1u << 20, reg}}; }
// A sampler operand has no components, hence neither mask nor swizzle.
DxbcOperand DxSmp(uint32_t reg) { return {{6u << 12 | 1u << 20, reg}}; }

// The program type goes above bit 16 and the model into two nibbles: vertex 4.0 is 0x10040, pixel
// 5.0 is 0x50.
DxbcCode::DxbcCode(bool vertex, int major, int minor)
    : version_((vertex ? 1u : 0u) << 16 | static_cast<uint32_t>(major) << 4 | static_cast<uint32_t>(minor)),
      major_(major) {}

// In each declaration the opcode sits in the low bits and the token count, including this first
// token, from bit 24. A wrong count would make a reader lose its place in the stream.
DxbcCode& DxbcCode::DclTemps(uint32_t count) { return Raw({104u | 2u << 24, count}); }
DxbcCode& DxbcCode::DclConstantBuffer(uint32_t reg, uint32_t vectors) {
    // The second token equals the first one DxCb makes with "xyzw"; here the last index is the
    // buffer's length in vectors.
    return Raw({89u | 4u << 24, 0x00208e46u, reg, vectors});
}
DxbcCode& DxbcCode::DclSampler(uint32_t reg) { return Raw({90u | 3u << 24, 0x00106000u, reg}); }
DxbcCode& DxbcCode::DclTexture2D(uint32_t reg) { return Raw({88u | 3u << 11 | 4u << 24, 0x00107000u, reg, 0x5555u}); }
DxbcCode& DxbcCode::DclInput(uint32_t reg, uint32_t mask) {
    // Unlike in DxDst the mask is not trimmed, so it must stay within 0xF or it would spill into
    // the neighbouring fields.
    return Raw({95u | 3u << 24, 2u | mask << 4 | 1u << 12 | 1u << 20, reg});
}
DxbcCode& DxbcCode::DclInputPs(uint32_t reg, uint32_t mask, uint32_t interpolation, uint32_t systemValue) {
    const uint32_t operand = 2u | mask << 4 | 1u << 12 | 1u << 20;
    if (systemValue) return Raw({100u | interpolation << 11 | 4u << 24, operand, reg, systemValue});
    return Raw({98u | interpolation << 11 | 3u << 24, operand, reg});
}
DxbcCode& DxbcCode::DclOutput(uint32_t reg, uint32_t mask, uint32_t systemValue) {
    const uint32_t operand = 2u | mask << 4 | 2u << 12 | 1u << 20;
    if (systemValue) return Raw({103u | 4u << 24, operand, reg, systemValue});
    return Raw({101u | 3u << 24, operand, reg});
}
DxbcCode& DxbcCode::Op(uint32_t opcode, const std::vector<DxbcOperand>& operands, uint32_t controls) {
    // The first slot is reserved for the opcode token, whose length field is known once the
    // operands are in. A move between two registers takes 1 + 2 + 2 = 5 tokens.
    std::vector<uint32_t> t{0};
    for (const DxbcOperand& o : operands) t.insert(t.end(), o.tokens.begin(), o.tokens.end());
    t[0] = opcode | controls << 11 | static_cast<uint32_t>(t.size()) << 24;
    return Raw(t);
}
// Tokens are kept in call order, so declarations have to be chained before the instructions that
// rely on them.
DxbcCode& DxbcCode::Raw(const std::vector<uint32_t>& tokens) {
    tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
    return *this;
}
Bytes DxbcCode::Body() const {
    Bytes b;
    Put32(b, version_);
    // The length counts the version token and itself: a body with a lone return has length 3.
    Put32(b, static_cast<uint32_t>(tokens_.size() + 2));
    for (uint32_t t : tokens_) Put32(b, t);
    return b;
}

Bytes Dxbc_Shader(const std::vector<DxbcSigDef>& in, const std::vector<DxbcSigDef>& out, const DxbcCode& code) {
    return Dxbc_Container(
        {{"ISGN", Dxbc_Signature(in)}, {"OSGN", Dxbc_Signature(out)}, {code.model5() ? "SHEX" : "SHDR", code.Body()}});
}

Bytes Dxbc_TintVertexShader(int major) {
    DxbcCode c(true, major);
    c.DclConstantBuffer(0, 20).DclInput(0, 0x7).DclInput(1).DclInput(2, 0x3);
    c.DclOutput(0, 0xF, 1).DclOutput(1).DclOutput(2, 0x3).DclTemps(1);
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x7), DxSrc(kDxInput, 0, "xyzx")});
    // The input position has no w, so it is set to 1; otherwise the matrix's translation would
    // drop out of the dot products.
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x8), DxImm(1, 1, 1, 1)});
    // Each pass writes one component of the position: j = 1 uses mask 0x2 and vector 17.
    for (uint32_t j = 0; j < 4; ++j)
        c.Op(kDxDp4, {DxDst(kDxOutput, 0, 1u << j), DxSrc(kDxTemp, 0), DxCb(0, 16 + j)});
    c.Op(kDxMov, {DxDst(kDxOutput, 1), DxSrc(kDxInput, 1)});
    c.Op(kDxMov, {DxDst(kDxOutput, 2, 0x3), DxSrc(kDxInput, 2, "xyxx")});
    c.Op(kDxRet, {});
    // In output signatures the last byte marks components that are not written: 0 for full
    // registers, 0x0C for TEXCOORD, which fills x and y alone.
    return Dxbc_Shader({{"POSITION", 0, 0, 3, 0, 0x7, 0x7}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                       {{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1, 0xF, 0},
                        {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x0C}},
                       c);
}

Bytes Dxbc_TintPixelShader(int major) {
    DxbcCode c(false, major);
    c.DclConstantBuffer(0, 1).DclSampler(0).DclTexture2D(0);
    c.DclInputPs(1).DclInputPs(2, 0x3).DclOutput(0).DclTemps(1);
    c.Op(kDxSample, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xyxx"), DxTex(0), DxSmp(0)});
    c.Op(kDxMul, {DxDst(kDxTemp, 0), DxSrc(kDxTemp, 0), DxSrc(kDxInput, 1)});
    c.Op(kDxMul, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0), DxCb(0, 0)});
    c.Op(kDxRet, {});
    // The position is listed although the code does not read it, so the signature matches the
    // vertex shader's outputs, with COLOR in register 1 and TEXCOORD in 2.
    return Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                       {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

Bytes Dxbc_UncolouredVertexShader(bool normal, int major) {
    // Input registers stay contiguous: without a normal the texture coordinate moves down to v1.
    const uint32_t tex = normal ? 2 : 1;
    DxbcCode c(true, major);
    c.DclConstantBuffer(0, 20).DclInput(0, normal ? 0x7 : 0x3);
    if (normal) c.DclInput(1, 0x7);
    c.DclInput(tex, 0x3).DclOutput(0, 0xF, 1).DclOutput(1).DclOutput(2, 0x3).DclTemps(1);
    // The defaults go in first and the next move overwrites just the components the input has, so
    // a two-component position keeps z = 0 and w = 1.
    c.Op(kDxMov, {DxDst(kDxTemp, 0), DxImm(0, 0, 0, 1)});
    c.Op(kDxMov, {DxDst(kDxTemp, 0, normal ? 0x7 : 0x3), DxSrc(kDxInput, 0, normal ? "xyzx" : "xyxx")});
    for (uint32_t j = 0; j < 4; ++j)
        c.Op(kDxDp4, {DxDst(kDxOutput, 0, 1u << j), DxSrc(kDxTemp, 0), DxCb(0, 16 + j)});
    c.Op(kDxMov, {DxDst(kDxOutput, 1), DxImm(1, 1, 1, 1)});
    // Replaces the white colour's xyz and leaves its alpha at 1, so it must follow the full move.
    if (normal) c.Op(kDxMov, {DxDst(kDxOutput, 1, 0x7), DxSrc(kDxInput, 1, "xyzx")});
    c.Op(kDxMov, {DxDst(kDxOutput, 2, 0x3), DxSrc(kDxInput, tex, "xyxx")});
    c.Op(kDxRet, {});
    std::vector<DxbcSigDef> in = {{"POSITION", 0, 0, 3, 0, normal ? uint8_t(0x7) : uint8_t(0x3), normal ? uint8_t(0x7) : uint8_t(0x3)}};
    if (normal) in.push_back({"NORMAL", 0, 0, 3, 1, 0x7, 0x7});
    in.push_back({"TEXCOORD", 0, 0, 3, tex, 0x3, 0x3});
    return Dxbc_Shader(in,
                       {{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1, 0xF, 0},
                        {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x0C}},
                       c);
}

Bytes Dxbc_InvertPixelShader(int major) {
    DxbcCode c(false, major);
    c.DclConstantBuffer(0, 1).DclSampler(0).DclTexture2D(0);
    c.DclInputPs(1).DclInputPs(2, 0x3).DclOutput(0).DclTemps(3);
    c.Op(kDxSample, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xyxx"), DxTex(0), DxSmp(0)});
    c.Op(kDxMul, {DxDst(kDxTemp, 0), DxSrc(kDxTemp, 0), DxSrc(kDxInput, 1)});
    // Together with the next add this gives 1 - c for the colour and keeps alpha: (0.25, 0.5, 1,
    // 0.5) becomes (0.75, 0.5, 0, 0.5).
    c.Op(kDxMul, {DxDst(kDxTemp, 1), DxSrc(kDxTemp, 0), DxImm(-1, -1, -1, 1)});
    c.Op(kDxAdd, {DxDst(kDxTemp, 1), DxSrc(kDxTemp, 1), DxImm(1, 1, 1, 0)});
    // factor = 1 + p (a - 1): 1 without premultiplying, a with it.
    c.Op(kDxAdd, {DxDst(kDxTemp, 2, 0x1), DxSrc(kDxTemp, 0, "wwww"), DxImm(-1, -1, -1, -1)});
    // With a = 0.5, p = 1 gives -0.5 here and a factor of 0.5 after the add; p = 0 gives 0 and a
    // factor of 1.
    c.Op(kDxMul, {DxDst(kDxTemp, 2, 0x1), DxSrc(kDxTemp, 2, "xxxx"), DxCb(0, 0, "xxxx")});
    c.Op(kDxAdd, {DxDst(kDxTemp, 2, 0x1), DxSrc(kDxTemp, 2, "xxxx"), DxImm(1, 1, 1, 1)});
    c.Op(kDxMul, {DxDst(kDxOutput, 0, 0x7), DxSrc(kDxTemp, 1), DxSrc(kDxTemp, 2, "xxxx")});
    // Not the identity swizzle: the translating library turns a partial move with it into a
    // copy of the whole register.
    c.Op(kDxMov, {DxDst(kDxOutput, 0, 0x8), DxSrc(kDxTemp, 1, "wwww")});
    c.Op(kDxRet, {});
    return Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                       {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

// Order of the result: a 52-byte header, the four tables, the names, then the bytecode. Offsets
// count from the blob's start, and an empty table has offset 0.
Bytes ShaderBlob_Build(const ShaderBlobDef& d) {
    Bytes b(52, 0);
    std::string names;
    struct NameFix { size_t at; size_t name; };
    std::vector<NameFix> fixes;
    // Must be called before its row is appended, while b.size() is still the position of the row's
    // first field, the 0 that the name's offset later replaces.
    auto name = [&](size_t at, const std::string& text) {
        fixes.push_back({at, names.size()});
        names += text;
        names += '\0';
    };
    Patch32(b, 4, static_cast<uint32_t>(d.buffers.size()));
    Patch32(b, 8, static_cast<uint32_t>(d.variables.size()));
    Patch32(b, 12, static_cast<uint32_t>(d.samplers.size()));
    Patch32(b, 20, static_cast<uint32_t>(d.inputs.size()));
    Patch32(b, 24, static_cast<uint32_t>(d.bytecode.size()));
    Patch32(b, 28, d.buffers.empty() ? 0 : static_cast<uint32_t>(b.size()));
    for (const auto& c : d.buffers) {
        name(b.size(), c.name);
        for (uint32_t v : {0u, c.reg, 0u, 0u, c.size}) Put32(b, v);
    }
    Patch32(b, 32, d.variables.empty() ? 0 : static_cast<uint32_t>(b.size()));
    for (const auto& v : d.variables) {
        name(b.size(), v.name);
        for (uint32_t x : {0u, v.buffer, v.offset, v.size, v.cls, v.columns, v.rows, v.elements}) Put32(b, x);
    }
    Patch32(b, 36, d.samplers.empty() ? 0 : static_cast<uint32_t>(b.size()));
    for (const auto& s : d.samplers) {
        name(b.size(), s.name);
        for (uint32_t x : {0u, s.reg, 0u}) Put32(b, x);
    }
    Patch32(b, 44, d.inputs.empty() ? 0 : static_cast<uint32_t>(b.size()));
    for (const auto& in : d.inputs) {
        name(b.size(), in.semantic);
        for (uint32_t x : {0u, in.index, 0u, 0u, 0u}) Put32(b, x);
    }
    const size_t namesAt = b.size();
    b.insert(b.end(), names.begin(), names.end());
    while (b.size() % 4) b.push_back(0);
    // Name offsets can be resolved now that the tables' total length is known. In the tint pixel
    // blob the tables end at 52 + 20 + 32 + 12 = 116, so "tint", after the 9 bytes of "$Globals",
    // is at 125.
    for (const NameFix& f : fixes) Patch32(b, f.at, static_cast<uint32_t>(namesAt + f.name));
    // Taken after the padding, so the bytecode starts on a multiple of 4.
    Patch32(b, 48, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), d.bytecode.begin(), d.bytecode.end());
    return b;
}

ShaderBlobDef ShaderBlob_TintVertex(int major) {
    ShaderBlobDef d;
    d.buffers = {{"$Globals", 0, 320}};
    // Five 4x4 float matrices of 64 bytes make 320 bytes, the 20 vectors the shader declares.
    d.variables = {{"pw_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    d.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    d.bytecode = Dxbc_TintVertexShader(major);
    return d;
}

ShaderBlobDef ShaderBlob_UncolouredVertex(bool normal, int major) {
    // Takes over the buffer and matrix tables, which both vertex shaders share, then replaces the
    // inputs and the bytecode.
    ShaderBlobDef d = ShaderBlob_TintVertex(major);
    d.inputs = {{"POSITION", 0}, {"TEXCOORD", 0}};
    // NORMAL goes between the two others, matching the shader's registers v0, v1 and v2.
    if (normal) d.inputs.insert(d.inputs.begin() + 1, {"NORMAL", 0});
    d.bytecode = Dxbc_UncolouredVertexShader(normal, major);
    return d;
}

ShaderBlobDef ShaderBlob_TintPixel(int major) {
    ShaderBlobDef d;
    d.buffers = {{"$Globals", 0, 16}};
    d.variables = {{"tint", 0, 0, 16, 1, 4, 1, 0}};
    d.samplers = {{"pw_BaseTexture", 0}};
    d.bytecode = Dxbc_TintPixelShader(major);
    return d;
}

ShaderBlobDef ShaderBlob_InvertPixel(int major) {
    ShaderBlobDef d;
    d.buffers = {{"$Globals", 0, 16}};
    // The float takes 4 bytes, but its buffer spans the whole 16-byte vector that the shader
    // declares.
    d.variables = {{"pw_pPreMultiplyAlpha", 0, 0, 4, 0, 1, 1, 0}};
    d.samplers = {{"pw_BaseTexture", 0}};
    d.bytecode = Dxbc_InvertPixelShader(major);
    return d;
}

}  // namespace pwtest
