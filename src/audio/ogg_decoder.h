// Ogg Vorbis decoding of whole sounds over libvorbisfile: the reader callbacks over a sound's
// in-memory bytes, the information of an in-memory Ogg (length, rate, channels, total
// samples) and the whole-file decoding of decode-at-load sounds into a buffer.
// Invariant: a reader never hands out a byte outside its data and never moves outside 0 ..
// size; a decoded buffer holds 16-bit samples of one or two channels and owns its block.
// Threads: any thread, one decoder per caller (the library's calls lock their context).
#pragma once

#include <cstddef>
#include <cstdint>

struct CSound;

// The in-memory reader behind the decoder's callbacks.
struct OggMemoryReader {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};
size_t Ogg_MemoryRead(void* out, size_t size, size_t count, void* reader);
// Origins as fseek's. A target beyond the data clamps to its end and gives -1, and so does
// one before its start (the position then stays) or another origin.
int Ogg_MemorySeek(void* reader, int64_t offset, int origin);
long Ogg_MemoryTell(void* reader);

// Fills length, sample rate, channels and total samples of an in-memory Ogg sound; false when
// it has no data or the decoder refuses it.
bool Ogg_GetInfo(CSound* sound);
// Decodes a sound's compressed bytes whole into a new buffer (16-bit, the stream's rate); 0
// with a log line when it cannot. The buffer owns the block once marked (alBufferOwnData).
uint32_t DecompressOgg(CSound* sound);
