// libFuzzer target: the input as a game data image whose SHDR chunk is read into the shader
// table (without a device: every pair is refused by the back end); a load that fails must
// leave the table as it was, and every record must answer its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/chunk_reader.h"
#include "gfx/shaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    ImageReader im(image.data(), image.size());
    // The chunks after the "FORM" header; the SHDR one is read.
    uint64_t at = 8;
    uint32_t tag = 0, length = 0;
    while (im.U32(at, &tag) && im.U32(at + 4, &length)) {
        if (std::memcmp(&tag, "SHDR", 4) == 0) {
            if (!im.Contains(at + 8, length)) break;
            std::string error;
            const bool ok = SHDR_Load(im, at + 8, length, &error);
            if (!ok && (error.empty() || Shader_Count() != 0)) std::abort();
            for (int i = 0; i < Shader_Count(); ++i)
                if (!Shader_GetName(i) || Shader_FindByName(Shader_GetName(i)) > i) std::abort();
            break;
        }
        at += 8 + uint64_t(length);
    }
    Shader_FreeAll();
    return 0;
}
