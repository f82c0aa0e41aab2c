// The sound chunks of a game data file and the audio-group table: the SOND reader (sound
// records and names), the AGRP reader (group records), the AUDO reader (each sound's data,
// in place in the file that holds it), the groups' sound lists and their queries.
// Invariant: every count, offset and size read from a file lies inside that file; a table that
// does not fit its chunk refuses the chunk, a bad entry is skipped with a log line. A sound's
// data points into the loaded file and records how many bytes of the file follow it.
// Threads: main thread (the game's load, the built-ins, the tick); a group's load thread
// prepares that group's sounds and writes its progress under the thread's "TermMutex".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CThread;
class ImageReader;
struct CSound;

// Group states and their names in the log.
enum AudioGroupState : int { kGroupUnloaded = 0, kGroupLoading = 1, kGroupLoaded = 2, kGroupUnloading = 3 };

struct CAudioGroup {
    int state = kGroupUnloaded;
    int index = 0;
    int soundCount = 0;
    int listFill = 0;
    int loadedCount = 0;
    int progress = 0;
    std::string name;
    std::vector<CSound*> sounds;  // the group's sound list (not owned)
    uint8_t* fileData = nullptr;  // the group file while loaded (a memory-manager block)
    int fileSize = 0;
    CThread* thread = nullptr;    // "Audio group load thread", made on the first load and kept
};

// SOND: the sound records and names (the table is sized to the chunk's count).
bool Audio_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
// AGRP: the group records.
bool AudioGroup_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
// AUDO: attaches the entries of the file `file` to the sounds of `group`.
bool Audio_WAVs(const ImageReader& file, uint32_t body, uint32_t size, int group, std::string* error);

int AudioGroup_Count();
CAudioGroup* AudioGroup_Get(int index);
void AudioGroup_Assign();
bool AudioGroup_IsLoaded(int index);
float AudioGroup_GetProgress(int index);
const char* AudioGroup_GetName(int index);
void AudioGroup_SetGain(int group, float gain, int milliseconds);
void AudioGroup_StopAll(int group);
// Joins every load thread and frees the records and their files.
void AudioGroup_FreeAll();

// Loading and unloading ("audiogroup%d.dat" from the bundle, prepared on a thread) and the
// frame update that ends them (from Audio_Tick): the end of a load posts event 72.
bool AudioGroup_BeginLoad(int index);
bool AudioGroup_BeginUnload(int index);
void AudioGroup_Update();
