/*
 * Takes the raw bytes attached to one sound and leaves them in the form its playback path needs.
 * Group and length checks come first, then exactly one branch runs, tested in the order streamed,
 * decoded at load, compressed, plain WAVE. Compressed sounds keep pointers into audioData instead
 * of a copy, so that memory has to outlive them.
 */
#include "audio/sound_buffers.h"

#include <cstring>

#include "audio/al_interface.h"
#include "audio/ogg_decoder.h"
#include "audio/sound_hardware.h"
#include "audio/sound_records.h"
#include "core/console.h"

using namespace pwal;

void Audio_PrepareSoundBuffer(CSound* sound, int group) {
    if (Audio_State().disabled || !sound || !sound->audioData) return;
    // Without audio groups every sound belongs to the game data file.
    if (AudioGroup_Count() == 0) sound->audioGroup = 0;
    else if (sound->audioGroup != group) return;
    // Guards the 4-byte length read and keeps the subtraction below from going under zero.
    if (sound->audioBytesAvailable < 4) return;
    uint32_t bytes = 0;
    std::memcpy(&bytes, sound->audioData, 4);
    const uint8_t* body = sound->audioData + 4;
    // With 100 bytes available, a length of 96 passes and 97 is refused.
    if (bytes > sound->audioBytesAvailable - 4) {
        g_ErrorConsole->Output("Sound %s refused: its data passes the end of the file\n", sound->fileName.c_str());
        return;
    }
    if (sound->streamed) {
        sound->resolvedPath.clear();
    } else if (sound->decodeAtLoad) {
        // Set before DecompressOgg, which is handed nothing but the sound.
        sound->compressedData = body;
        sound->compressedSize = bytes;
        const uint32_t buffer = DecompressOgg(sound);
        if (buffer) {
            alBufferOwnData(buffer);
            sound->alBuffer = static_cast<int>(buffer);
        }
    } else if (sound->compressed) {
        sound->compressedData = body;
        sound->compressedSize = bytes;
    } else {
        int reason = kWaveOk;
        const uint32_t buffer = Audio_LoadWave(body, bytes, &reason);
        const int error = alGetError();
        if (buffer == 0 || error != 0) {
            g_ErrorConsole->Output("Sound %s refused: %s\n", sound->fileName.c_str(),
                                   buffer == 0 ? Audio_WaveResultText(reason) : "audio library error");
            // A buffer can exist although the library reported an error; it is deleted here
            // because the sound never records it.
            if (buffer) alDeleteBuffers(1, &buffer);
            return;
        }
        sound->alBuffer = static_cast<int>(buffer);
    }
}
