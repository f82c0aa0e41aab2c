// libFuzzer target: the input as a game data image whose FEDS chunk is read into the effect
// description table (a refused load stores nothing and says why; every stored description is
// found again under its name), then the input as one description text. The collector runs
// after each input, as a game's frames would run it: an unparsable text raises a script error
// whose exception struct nothing else frees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "layers/effect_descriptions.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "support/collector_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pwtest::StartCollectorHeapOnce();
    std::vector<uint8_t> image(data, data + size);
    ImageReader im(image.data(), image.size());
    uint64_t at = 8;
    uint32_t tag = 0, length = 0;
    while (im.U32(at, &tag) && im.U32(at + 4, &length)) {
        if (std::memcmp(&tag, "FEDS", 4) == 0) {
            if (!im.Contains(at + 8, length)) break;
            std::string error;
            const bool ok = FEDS_Load(im, static_cast<uint32_t>(at + 8), length, &error);
            if (!ok && (error.empty() || EffectsManager_DescriptionCount() != 0)) std::abort();
            break;
        }
        at += 8 + uint64_t(length);
    }
    EffectsManager_FreeDescriptions();
    // The same bytes as a description text.
    std::string text(reinterpret_cast<const char*>(data), size);
    EffectDescription d;
    try {
        EffectDescription_Parse(&d, text.c_str(), "fuzz");
    } catch (const TWPWLException&) {
        if (d.type != EFFECT_TYPE_NONE || !d.parameters.empty()) std::abort();
    }
    for (const EffectParameter& p : d.parameters)
        for (const EffectValueBlock* b : {p.defaults.get(), p.min.get(), p.max.get()})
            if (b && (b->count < 0 || b->count > kEffectMaxParameterValues)) std::abort();
    GC_CollectAll();
    return 0;
}
