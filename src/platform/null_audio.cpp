// The null twin of audio_device.h: no endpoint, so every start and open fails.
#include "platform/audio_device.h"

namespace {

// Holds no state, so one shared object serves all callers.
class NullAudio final : public AudioPlatform {
public:
    bool Start(std::string* error) override {
        // The error text is optional; a null pointer just drops it.
        if (error) *error = "no audio platform";
        return false;
    }
    void Stop() override {}
    // Handle 0 means failure, and the granted spec is left unwritten.
    uint32_t OpenOutput(const AudioStreamSpec&, bool, AudioStreamSpec*, AudioStreamFn, void*, std::string* error) override {
        if (error) *error = "no audio platform";
        return 0;
    }
    uint32_t OpenCapture(const char*, const AudioStreamSpec&, AudioStreamSpec*, AudioStreamFn, void*,
                         std::string* error) override {
        if (error) *error = "no audio platform";
        return 0;
    }
    void Pause(uint32_t, bool) override {}
    void Close(uint32_t) override {}
    // -1 is distinct from a count of zero devices.
    int CaptureDeviceCount() override { return -1; }
    std::string CaptureDeviceName(int) override { return {}; }
    bool IsStarted() override { return false; }
};

}  // namespace

AudioPlatform* AudioPlatform_Null() {
    // Built on the first call and shared afterwards; the caller must not delete it.
    static NullAudio none;
    return &none;
}
