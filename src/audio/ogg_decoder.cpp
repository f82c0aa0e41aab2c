/*
 * Lets libvorbisfile read a sound's compressed bytes from memory and turns them into stream facts
 * or a filled audio buffer. The three reader callbacks act on an OggMemoryReader, which OpenMemory
 * points at the sound's data; both entry points keep the reader and decoder on their stack, so
 * each call is independent. Ogg_GetInfo can also open a streamed sound from its file, while
 * DecompressOgg works on in-memory data only and refuses more than two channels.
 */
#include "audio/ogg_decoder.h"

#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "audio/al_interface.h"
#include "audio/sound_records.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "io/save_area.h"

using namespace pwal;

// Behaves like fread: it returns whole items but moves past the bytes copied. With size 4, count
// 10 and 10 bytes left, it copies 10 bytes and returns 2.
size_t Ogg_MemoryRead(void* out, size_t size, size_t count, void* reader) {
    auto* r = static_cast<OggMemoryReader*>(reader);
    if (size == 0 || count == 0 || r->position >= r->size) return 0;
    const uint64_t left = r->size - r->position;
    uint64_t want = static_cast<uint64_t>(size) * count;
    if (count != 0 && want / count != size) want = left;  // a product past 64 bits asks for everything
    const uint64_t n = want < left ? want : left;
    std::memcpy(out, r->data + r->position, static_cast<size_t>(n));
    r->position += n;
    return static_cast<size_t>(n / size);
}

int Ogg_MemorySeek(void* reader, int64_t offset, int origin) {
    auto* r = static_cast<OggMemoryReader*>(reader);
    const int64_t size = static_cast<int64_t>(r->size);
    int64_t target = 0;
    switch (origin) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = static_cast<int64_t>(r->position) + offset; break;
        case SEEK_END: target = size - offset; break;
        default: return -1;
    }
    // The target is signed so that a step back past the start shows up as negative here, before
    // the cast to the unsigned position.
    if (target < 0) return -1;
    // A target equal to the size is allowed. The library seeks to the end and then asks for the
    // position to learn the stream's length.
    if (target > size) {
        r->position = r->size;
        return -1;
    }
    r->position = static_cast<uint64_t>(target);
    return 0;
}

long Ogg_MemoryTell(void* reader) { return static_cast<long>(static_cast<OggMemoryReader*>(reader)->position); }

namespace {

// ov_clear calls this; the bytes belong to the sound, so there is nothing to release.
int CloseNothing(void*) { return 0; }

// The decoder keeps the reader's address, so the reader must stay in place until ov_clear. Returns
// 0 on success.
int OpenMemory(OggVorbis_File* vf, OggMemoryReader* reader, const CSound* sound) {
    reader->data = sound->compressedData;
    reader->size = sound->compressedSize;
    reader->position = 0;
    const ov_callbacks callbacks = {Ogg_MemoryRead, Ogg_MemorySeek, CloseNothing, Ogg_MemoryTell};
    return ov_open_callbacks(reader, vf, nullptr, 0, callbacks);
}

}  // namespace

bool Ogg_GetInfo(CSound* sound) {
    if (!sound) return false;
    OggVorbis_File vf;
    OggMemoryReader reader;
    if (sound->streamed) {
        // The path is looked up once and kept in the record, where playback later reads it.
        if (sound->resolvedPath.empty()) {
            char path[1024];
            if (LoadSave_GetBundlePath(path, sizeof path, sound->fileName.c_str()) == 0 && path[0] &&
                LoadSave_FileExists(path))
                sound->resolvedPath = path;
        }
        FILE* file = sound->resolvedPath.empty() ? nullptr : std::fopen(sound->resolvedPath.c_str(), "rb");
        if (!file) {
            g_ErrorConsole->Output("can't find file for %s at %s\n", sound->fileName.c_str(), sound->resolvedPath.c_str());
            return false;
        }
        if (ov_open(file, &vf, nullptr, 0) != 0) {
            // After a failed ov_open the file still belongs to the caller; after a successful one
            // ov_clear closes it.
            std::fclose(file);
            return false;
        }
    } else {
        if (!sound->compressedData) return false;
        if (OpenMemory(&vf, &reader, sound) != 0) return false;
    }
    const vorbis_info* info = ov_info(&vf, -1);
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    const int rate = info ? static_cast<int>(info->rate) : 0;
    sound->sampleRate = rate;
    sound->channels = info ? info->channels : 0;
    sound->totalSamples = total < 0 ? 0 : total;
    // The total counts samples per channel, so 441000 at 44100 Hz is 10 seconds whatever the
    // channel count. A failed total or rate gives 0.
    sound->length = total < 0 || rate <= 0 ? 0.0f : static_cast<float>(static_cast<double>(total) / rate);
    ov_clear(&vf);
    return true;
}

uint32_t DecompressOgg(CSound* sound) {
    if (!sound || !sound->compressedData) return 0;
    const char* name = sound->fileName.c_str();
    g_DebugConsole->Output("Decoding ogg %s ...\n", name);
    OggVorbis_File vf;
    OggMemoryReader reader;
    const int opened = OpenMemory(&vf, &reader, sound);
    if (opened != 0) {
        g_ErrorConsole->Output("Error %d opening ogg stream for %s\n", opened, name);
        return 0;
    }
    const vorbis_info* info = ov_info(&vf, -1);
    const int channels = info ? info->channels : 0;
    const int rate = info ? static_cast<int>(info->rate) : 0;
    if (channels < 1 || channels > 2) {
        // More channels would play as stereo with the frames misread.
        g_ErrorConsole->Output("Sound %s refused: %d channels\n", name, channels);
        ov_clear(&vf);
        return 0;
    }
    // The size in 64 bits: a total the library cannot take is refused, never wrapped.
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    // Two bytes per sample: 1,000,000 stereo samples need 4,000,000 bytes. An empty stream gives 0
    // and is refused below along with sizes above INT_MAX, because the calls that follow take an
    // int.
    const int64_t size = total < 0 ? -1 : static_cast<int64_t>(total) * (channels == 1 ? 2 : 4);
    void* block = size > 0 && size <= INT_MAX ? MemoryManager::Alloc(static_cast<int>(size), __FILE__, __LINE__, false)
                                              : nullptr;
    if (!block) {
        g_ErrorConsole->Output("ERROR: failed to allocate buffer of %lld bytes for sound %s\n",
                               static_cast<long long>(size), name);
        ov_clear(&vf);
        return 0;
    }
    int64_t read = 0;
    int section = 0;
    while (read < size) {
        const int64_t want = size - read;
        // One call may return far less than asked, hence the loop. The constants ask for
        // little-endian, 16-bit, signed samples.
        const long got = ov_read(&vf, static_cast<char*>(block) + read, static_cast<int>(want < 65536 ? want : 65536), 0,
                                 2, 1, &section);
        if (got < 0) g_ErrorConsole->Output("ov_read error: %d\n", static_cast<int>(got));
        if (got <= 0) break;
        read += got;
    }
    // A short decode is logged but kept: the buffer gets only the bytes that were read.
    if (read != size)
        g_ErrorConsole->Output("Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int>(read),
                               static_cast<int>(size));
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, block, static_cast<int>(read), rate);
    ov_clear(&vf);
    if (Audio_CheckError("DecompressOgg: alBufferData") != 0 || buffer == 0) {
        // A buffer without its data would report success and leak the block.
        if (buffer) alDeleteBuffers(1, &buffer);
        MemoryManager::Free(block);
        return 0;
    }
    return buffer;
}
