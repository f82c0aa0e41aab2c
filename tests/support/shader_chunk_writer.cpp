/*
 * Appends a SHDR chunk to a game data writer and fills ready-made shader definitions to put in it.
 * The chunk is a count, a table of references, then the entries, with an entry's stage blobs
 * straight after it; labels stand for offsets until they are bound. The definition helpers touch
 * no writer, so their results have to be handed to AddShaders.
 */
#include "support/shader_chunk_writer.h"

#include "support/dxbc_writer.h"

namespace pwtest {

void AddShaders(GameDataWriter& w, const std::vector<std::optional<ShaderDef>>& shaders) {
    ChunkBuilder& c = w.AddChunk("SHDR");
    c.U32(static_cast<uint32_t>(shaders.size()));
    std::vector<Label> entries;
    for (const auto& s : shaders) {
        // An empty slot still takes a place in the table, through a default Label that the second
        // loop leaves unbound, so the shaders after it keep their index.
        entries.push_back(s ? w.NewLabel() : Label{});
        c.Ref(entries.back());
    }
    for (size_t i = 0; i < shaders.size(); ++i) {
        if (!shaders[i]) continue;
        const ShaderDef& s = *shaders[i];
        c.Bind(entries[i]);
        c.StringRef(s.name);
        c.U32(s.type);
        for (int k = 0; k < 6; ++k) c.U32(0);
        Label vertex = s.vertex ? w.NewLabel() : Label{}, pixel = s.pixel ? w.NewLabel() : Label{};
        c.Ref(vertex);
        c.Ref(pixel);
        c.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes) c.StringRef(a);
        // The block grows with its version: 0 writes the version word alone, 1 adds eight words,
        // and 2 or more adds three further, eleven in all.
        if (s.type & 0x80000000u) {
            c.U32(s.extensionVersion);
            if (s.extensionVersion >= 1)
                for (int k = 0; k < 8; ++k) c.U32(0);
            if (s.extensionVersion >= 2)
                for (int k = 0; k < 3; ++k) c.U32(0);
        }
        if (s.vertex) {
            c.Align(4);
            c.Bind(vertex);
            c.Raw(*s.vertex);
        }
        if (s.pixel) {
            c.Align(4);
            c.Bind(pixel);
            c.Raw(*s.pixel);
        }
        c.Align(4);
    }
}

ShaderDef TintShaderDef(const std::string& name, int major) {
    ShaderDef d;
    d.name = name;
    d.vertex = ShaderBlob_Build(ShaderBlob_TintVertex(major));
    d.pixel = ShaderBlob_Build(ShaderBlob_TintPixel(major));
    return d;
}

ShaderDef UncolouredShaderDef(const std::string& name, bool normal) {
    ShaderDef d;
    d.name = name;
    d.vertex = ShaderBlob_Build(ShaderBlob_UncolouredVertex(normal));
    d.pixel = ShaderBlob_Build(ShaderBlob_TintPixel());
    d.attributes = {"in_Position", "in_TextureCoord"};
    // Goes in at index 1, which gives in_Position, in_Normal, in_TextureCoord.
    if (normal) d.attributes.insert(d.attributes.begin() + 1, "in_Normal");
    return d;
}

ShaderDef InvertShaderDef(const std::string& name, int major) {
    ShaderDef d;
    d.name = name;
    d.vertex = ShaderBlob_Build(ShaderBlob_TintVertex(major));
    d.pixel = ShaderBlob_Build(ShaderBlob_InvertPixel(major));
    return d;
}

Bytes TextBytes(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

}  // namespace pwtest
