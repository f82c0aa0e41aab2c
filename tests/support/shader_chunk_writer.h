// The SHDR chunk for test games: entries naming a shader, its type, the vertex and pixel
// stage blobs (from the DXBC writer's ShaderBlob_Build) or one stage's error text, and the
// vertex attribute names.
// Invariant: every reference is a file offset fixed up after layout (0 = none).
// Test code only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/game_data_writer.h"

namespace pwtest {

struct ShaderDef {
    std::string name = "shd";
    uint32_t type = 1;             // bit 31 adds the extension block
    std::optional<Bytes> vertex;   // a stage blob, or (pixel absent) the error text
    std::optional<Bytes> pixel;
    std::vector<std::string> attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    uint32_t extensionVersion = 0;
};
// nullopt entries are written as a 0 reference.
void AddShaders(GameDataWriter& w, const std::vector<std::optional<ShaderDef>>& shaders);
// The tint pair of the DXBC writer as a shader entry.
ShaderDef TintShaderDef(const std::string& name = "shd_tint", int major = 4);
// The uncoloured vertex shader (position + texture coordinate, with `normal` a 3-D position
// and a normal drawn as the colour) with the tint pair's pixel shader.
ShaderDef UncolouredShaderDef(const std::string& name, bool normal);
// The tint pair's vertex shader with the invert pixel shader (a filter's shader).
ShaderDef InvertShaderDef(const std::string& name = "shd_invert", int major = 4);
// Text bytes with their terminator, for an error-text stage.
Bytes TextBytes(const std::string& text);

}  // namespace pwtest
