// libFuzzer target: the input as game shader bytecode through the pre-check for both stages;
// what the pre-check accepts is translated beside the other stage of the tint pair. A
// translation of refused code, or a refusal without a reason, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/dxbc_translate.h"
#include "support/dxbc_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const pwtest::Bytes vs = pwtest::Dxbc_TintVertexShader(), ps = pwtest::Dxbc_TintPixelShader();
    for (DxbcStage stage : {DxbcStage::Vertex, DxbcStage::Pixel}) {
        DxbcInfo info;
        const std::string reason = Dxbc_Check(data, size, stage, &info);
        const bool vertex = stage == DxbcStage::Vertex;
        DxbcProgram program;
        int failed = -1;
        std::string why;
        const bool ok = vertex ? Dxbc_TranslatePair(data, size, ps.data(), ps.size(), &program, &failed, &why)
                               : Dxbc_TranslatePair(vs.data(), vs.size(), data, size, &program, &failed, &why);
        if (!reason.empty() && (ok || failed != (vertex ? 0 : 1) || why != reason)) std::abort();
        if (ok && (program.vertexSource.empty() || program.pixelSource.empty())) std::abort();
    }
    return 0;
}
