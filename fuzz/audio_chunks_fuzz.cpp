// libFuzzer target: the input as a chunked file (a game data file or an audio-group file): its
// SOND, AGRP and AUDO chunks go to their readers, then every sound of group 0 is prepared (WAVE
// buffers, whole Ogg decoding) and everything is freed again. Nothing may be read outside the
// input, and a refused table leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/al_interface.h"
#include "audio/al_panning.h"
#include "audio/sound_buffers.h"
#include "audio/sound_chunks.h"
#include "audio/sound_engine.h"
#include "audio/sound_properties.h"
#include "core/chunk_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    [[maybe_unused]] static pwal::ALCdevice_struct* device = [] {
        auto* d = new pwal::ALCdevice_struct;
        d->format = pwal::AL_FORMAT_STEREO_FLOAT32;
        pwal::ALC_InitPanning(d);
        pwal::alcMakeContextCurrent(pwal::alcCreateContext(d, nullptr));
        return d;
    }();
    // An exact copy, so that a read past the end is a read past the block.
    uint8_t* image = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    if (size && !image) return 0;
    if (size) std::memcpy(image, data, size);
    Audio_State().engineOn = true;
    const ImageReader reader(image, size);
    std::string error;
    uint32_t pos = 8;
    const bool form = size >= 8 && std::memcmp(image, "FORM", 4) == 0;
    while (form && uint64_t(pos) + 8 <= size) {
        uint32_t length = 0;
        std::memcpy(&length, image + pos + 4, 4);
        const uint32_t body = pos + 8;
        if (uint64_t(body) + length > size) break;
        if (std::memcmp(image + pos, "SOND", 4) == 0) Audio_Load(reader, body, length, &error);
        else if (std::memcmp(image + pos, "AGRP", 4) == 0) AudioGroup_Load(reader, body, length, &error);
        else if (std::memcmp(image + pos, "AUDO", 4) == 0) Audio_WAVs(reader, body, length, 0, &error);
        pos = body + length;
    }
    AudioGroup_Assign();
    for (int i = 0; i < Audio_SoundCount(); ++i)
        if (CSound* s = Audio_GetSound(i)) {
            Audio_PrepareSoundBuffer(s, 0);
            if (s->alBuffer > 0) Audio_GetSoundLength(i);
        }
    Audio_FreeSounds();
    pwal::alGetError();
    std::free(image);
    return 0;
}
