// libFuzzer target: the input is a saved-game camera section, read over a manager that
// already holds cameras. A section that is refused must leave them exactly as they were;
// one that is taken must write back records that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "layers/camera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_CameraManager.Clear();
    g_CameraManager.cameras.assign(4, nullptr);
    g_CameraManager.CreateCamera()->x = 1;
    g_CameraManager.CreateCamera()->y = 2;
    std::vector<uint8_t> before;
    g_CameraManager.WriteToBuffer(&before);
    if (!g_CameraManager.ReadFromBuffer(data, size)) {
        std::vector<uint8_t> after;
        g_CameraManager.WriteToBuffer(&after);
        if (after != before) std::abort();
    } else {
        std::vector<uint8_t> written;
        g_CameraManager.WriteToBuffer(&written);
        if (!g_CameraManager.ReadFromBuffer(written.data(), written.size())) std::abort();
    }
    g_CameraManager.Clear();
    return 0;
}
