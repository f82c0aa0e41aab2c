// The sound engine's core: the sound records and the id space scripts use, the voice pool (one
// voice per library source), voice allocation and stealing, play, stop, pause and resume, the
// falloff model, the channel count, start-up, the per-frame tick and shut-down.
// Invariant: a voice's source index equals its position in the voice table and names the
// source at that index; voice ids come from one counter that starts at 400,001 and never goes
// back, not even across game-change cycles; an id that names nothing gives the neutral answer
// and touches no record. While audio is disabled ("-noaudio") every operation gives its
// neutral result, and while the engine is off nearly every one does.
// Threads: main thread only (built-ins, the frame tick, the game's preparation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    int alBuffer = 0;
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

    bool PlaysThroughOgg() const { return streamed || compressed; }
};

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
    void* emitter = nullptr;  // the emitter the voice plays on (emitters come later)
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

// Tables. Sound assets are added by the sound-chunk reader before Audio_Init (takes ownership;
// a null sound is an empty slot).
int Audio_AddSound(CSound* sound, const char* name);
int Audio_SoundCount();
const std::vector<CAudioVoice*>& Audio_Voices();
const std::vector<uint32_t>& Audio_SourceNames();

// Lookup and queries.
CSound* Audio_GetSound(int id);
int Audio_FindSound(const char* name);
const char* Audio_GetName(int id);
const char* Audio_GetSoundName(int index);
bool Audio_Exists(int id);
bool Audio_IsVoiceAudible(const CAudioVoice* voice);
CAudioVoice* Audio_FindVoice(int voiceId);
CAudioVoice* Audio_FindSoundVoice(int soundId);
bool Audio_IsPlaying(int id);
bool Audio_IsPaused(int id);
int Audio_GetType(int id);
// The source state of a voice's source (AL_INITIAL for none).
int Audio_VoiceSourceState(const CAudioVoice* voice);

// Playing.
CAudioVoice* Audio_AllocVoice(int soundId, float priority);
int Audio_PlaySimpleSound(int soundId, float priority, int loop);
int Audio_PlaySoundAt(int soundId, float x, float y, float z, float falloffRef, float falloffMax, float falloffFactor,
                      int loop, float priority);
bool Audio_StartVoice(CSound* sound, CAudioVoice* voice);

// Control.
void Audio_StopSound(int id);
void Audio_StopVoice(CAudioVoice* voice, bool hard);
void Audio_ReleaseVoice(CAudioVoice* voice);
void Audio_StopAll(bool hard);
void Audio_PauseSound(int id);
void Audio_ResumeSound(int id);
void Audio_PauseAll();
void Audio_ResumeAll();
void Audio_SetFalloffModel(int model);
int Audio_GetFalloffModel();
void Audio_SetChannelCount(int n);

// Life cycle. Audio_Init opens the hardware (unless "-noaudio") and, with the game's audio
// option set, starts the engine.
void Audio_Init(bool audioOption);
void Audio_CreateSources(int n);
void Audio_Prepare();
void Audio_PrepareSoundBuffer(CSound* sound, int group);
void Audio_Tick();
void Audio_Shutdown();
// Hard-stops the voices and frees the sound records, names and groups (the loaded file goes).
void Audio_FreeSounds();
int Audio_CheckError(const char* where);
