// The sound chunks of a game data file and the audio groups' life: the SOND reader (sound
// records and names), the AGRP reader (group records), the AUDO reader (each sound's data,
// in place in the file that holds it), loading and unloading groups, their gains and stops,
// and freeing a loaded file's sounds and groups.
// Invariant: every count, offset and size read from a file lies inside that file; a table that
// does not fit its chunk refuses the chunk, a bad entry is skipped with a log line. A sound's
// data points into the loaded file and records how many bytes of the file follow it.
// Threads: main thread (the game's load, the built-ins, the tick); a group's load thread
// prepares that group's sounds and writes its progress under the thread's "TermMutex".
#pragma once

#include <cstdint>
#include <string>

#include "audio/sound_records.h"

class ImageReader;

// SOND: the sound records and names (the table is sized to the chunk's count).
bool Audio_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
// AGRP: the group records.
bool AudioGroup_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
// AUDO: attaches the entries of the file `file` to the sounds of `group`.
bool Audio_WAVs(const ImageReader& file, uint32_t body, uint32_t size, int group, std::string* error);

void AudioGroup_SetGain(int group, float gain, int milliseconds);
void AudioGroup_StopAll(int group);
// Stops and joins every load thread and frees the records and their files.
void AudioGroup_FreeAll();
// Hard-stops the voices, frees the groups (their load threads stopped first), then the sound
// records and names (the loaded file goes).
void Audio_FreeSounds();

// Loading and unloading ("audiogroup%d.dat" from the bundle, prepared on a thread) and the
// frame update that ends them (from Audio_Tick): the end of a load posts event 72. An unload
// stops the group's voices and the sync groups playing its sounds, and frees the file once
// none of them reads it.
bool AudioGroup_BeginLoad(int index);
bool AudioGroup_BeginUnload(int index);
void AudioGroup_Update();
