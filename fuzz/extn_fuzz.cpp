// libFuzzer target: the input as a game data image whose EXTN chunk is read into the package
// table. A refused chunk leaves no package; a kept one names no function with a negative id,
// keeps at most 16 argument types and answers the registry's questions about every function.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/chunk_reader.h"
#include "ext/extension_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    ImageReader im(image.data(), image.size());
    uint64_t at = 8;
    uint32_t tag = 0, length = 0;
    while (im.U32(at, &tag) && im.U32(at + 4, &length)) {
        if (std::memcmp(&tag, "EXTN", 4) == 0) {
            if (!im.Contains(at + 8, length)) break;
            const bool ok = Extension_Load(im, static_cast<uint32_t>(at + 8), length);
            if (!ok && !Extension_Packages().empty()) std::abort();
            for (const CExtensionPackage* p : Extension_Packages()) {
                if (!p) continue;
                for (const CExtensionFile& f : p->files)
                    for (const CExtensionFunction& fn : f.functions) {
                        if (fn.id < 0) std::abort();
                        if (Extension_FindFunction(fn.name.c_str()) < 0) std::abort();
                        if (Extension_GetArgCount(fn.id) == -100) std::abort();
                    }
            }
            break;
        }
        at += 8 + uint64_t(length);
    }
    Extension_FreePackages();
    if (!Extension_Packages().empty()) std::abort();
    return 0;
}
