// The sound engine's records and the small lookups every other sound module uses: the sound,
// voice, emitter, listener and audio-group records, the tables that hold them (sound assets
// with their names, buffer sounds, play queues, streams, voices, the library's source names,
// emitters, groups), the id space scripts use and the engine's process-wide state.
// Invariant: a voice's source index equals its position in the voice table and names the
// source at that index; an id that names nothing gives no record; an emitter's voice list
// holds only voices that point back at that emitter. This module calls nothing above the
// audio library, so the engine, the Ogg players, the properties and the readers all sit on it.
// Threads: main thread; a group's load thread reads the records of its own group's sounds and
// writes its progress under the thread's "TermMutex".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CThread;

// Id ranges of the one integer space scripts play with.
constexpr int kBufferSoundIdBase = 100000;
constexpr int kQueueIdBase = 200000;
constexpr int kStreamIdBase = 300000;
constexpr int kFirstVoiceId = 400000;

struct CSound {
    std::string fileName;
    float gain = 1.0f;
    float pitch = 1.0f;
    const uint8_t* audioData = nullptr;  // a 32-bit byte count, then the bytes (in the loaded file)
    uint64_t audioBytesAvailable = 0;    // bytes of the file from audioData on
    int sourceBuffer = 0;
    int audoIndex = -1;
    // Written by a group's load thread while the main thread reads it.
    std::atomic<int> alBuffer{0};
    float fadeStartGain = 0.0f, fadeTargetGain = 0.0f;
    int64_t fadeStartTime = 0, fadeEndTime = 0;
    uint8_t streamed = 0, compressed = 0, decodeAtLoad = 0, destroyed = 0;
    const uint8_t* compressedData = nullptr;
    uint32_t compressedSize = 0;
    std::string resolvedPath;
    float length = -1.0f;
    int sampleRate = 0;
    int channels = 1;
    int64_t totalSamples = 0;
    float startPosition = 0.0f;
    int audioGroup = 0;
    int queueFormat = 0, queueChannelMode = 0, queueVoice = 0;
    bool isPlayQueue = false;
    int syncHolds = 0;  // sync-group channels that hold the record (main thread)

    bool PlaysThroughOgg() const { return streamed || compressed; }
};

struct CAudioEmitter;

struct CAudioVoice {
    uint8_t loop = 0;
    uint8_t active = 0;
    int stopCountdown = 0;
    uint8_t oggVoice = 0;
    uint8_t hardStopped = 0;
    int sourceIndex = -1;
    int voiceId = 0;
    int soundId = 0;
    float priority = 1.0f;
    float pitch = 1.0f, gain = 1.0f;
    int listenerMask = 1;
    float fadeStartGain = 0.0f, fadeTargetGain = 0.0f;
    int64_t fadeStartTime = 0, fadeEndTime = 0;
    CAudioEmitter* emitter = nullptr;  // the emitter the voice plays on
};

// A script-made sound source; its index is its slot in the emitter table.
struct CAudioEmitter {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    uint8_t active = 0;
    float falloffRef = 100.0f, falloffMax = 100000.0f, falloffFactor = 1.0f;
    float gain = 1.0f, pitch = 1.0f;
    int listenerMask = 1;
    std::vector<CAudioVoice*> voices;  // empty slots hold none

    // Every field to its start value (the mask to the default listener mask), no voices.
    void Reset();
};

// The one listener (index 0).
struct CAudioListener {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    float orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    float gain = 1.0f;
    uint8_t changed = 0;
};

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

// The engine's process-wide state (read by tests and the built-ins).
struct AudioEngineState {
    bool engineOn = false;   // the game's audio option, cleared by "-noaudio"
    bool disabled = false;   // "-noaudio"
    bool suspended = false;  // never set here; the tick does nothing while set
    int sourceCount = 128;
    int voiceLimit = 0;
    int falloffModel = 0;
    int defaultListenerMask = 1;
    float defaultMaxDistance = 100000.0f;
};
AudioEngineState& Audio_State();
// Disabled ("-noaudio") or the engine off.
bool Audio_Off();

// Tables. Sound assets are added by the sound-chunk reader before Audio_Init (takes ownership;
// a null sound is an empty slot).
int Audio_AddSound(CSound* sound, const char* name);
int Audio_SoundCount();
std::vector<CSound*>& Audio_SoundTable();
std::vector<std::string>& Audio_SoundNames();
std::vector<CSound*>& Audio_BufferSoundTable();
std::vector<CSound*>& Audio_QueueTable();
std::vector<CSound*>& Audio_StreamTable();
std::vector<CAudioVoice*>& Audio_VoiceTable();
const std::vector<CAudioVoice*>& Audio_Voices();
std::vector<uint32_t>& Audio_SourceTable();
const std::vector<uint32_t>& Audio_SourceNames();
std::vector<CAudioEmitter*>& Audio_EmitterTable();
// The listener record (none until the engine starts).
CAudioListener* Audio_Listener();
void Audio_SetListener(CAudioListener* listener);
// The next voice id (the counter starts at 400,001 and never goes back).
int Audio_NextVoiceId();

// Lookup and queries.
CSound* Audio_GetSound(int id);
int Audio_FindSound(const char* name);
const char* Audio_GetName(int id);
const char* Audio_GetSoundName(int index);
CAudioVoice* Audio_FindVoice(int voiceId);
CAudioVoice* Audio_FindSoundVoice(int soundId);
// The source name of a voice (0 for none).
uint32_t Audio_SourceOf(const CAudioVoice* voice);
// The source state of a voice's source (AL_INITIAL for none).
int Audio_VoiceSourceState(const CAudioVoice* voice);
bool Audio_IsVoiceAudible(const CAudioVoice* voice);
// A source the engine takes for a stream of its own (the video's sound, a sync group's mix).
// The library's free list hands a source out with its last user's settings, so Prepare sets
// everything such a stream relies on: pitch 1, no looping, no cone, gain limits 0 and 1, no
// distance model, no panning. Play plays it for listener 0 whatever next-play mask the last
// play elsewhere left.
void Audio_PrepareOwnSource(uint32_t source);
void Audio_PlayOwnSource(uint32_t source);
// Reads the library's error; logs "OpenAL error: %d (%s)" with the place and returns it.
int Audio_CheckError(const char* where);
// Deletes each record's buffer and the record, and empties the table.
void Audio_FreeSoundTable(std::vector<CSound*>* table);

// The emitter a voice is attached to: Add takes the emitter's mask and the first empty slot
// (or one holding an inactive voice); Remove empties the voice's slot and clears its emitter.
void Audio_EmitterAddVoice(CAudioEmitter* emitter, CAudioVoice* voice);
void Audio_EmitterRemoveVoice(CAudioEmitter* emitter, CAudioVoice* voice);

// The audio-group table and its queries.
std::vector<CAudioGroup*>& AudioGroup_Table();
int AudioGroup_Count();
CAudioGroup* AudioGroup_Get(int index);
void AudioGroup_Assign();
bool AudioGroup_IsLoaded(int index);
float AudioGroup_GetProgress(int index);
const char* AudioGroup_GetName(int index);
