// The audio calls the sequence objects make (emitters and voices of audio tracks), as one
// hook table. Owns: the installed table. Invariant: every entry is callable; the null form
// answers as audio that is off (no emitter: -1, no voice: -1, nothing paused, no sound).
// The sound engine installs the real table at start-up. Main thread only.
#pragma once

struct SequenceAudioService {
    int (*CreateEmitter)();
    void (*EmitterSetGain)(int emitter, double gain);
    void (*EmitterSetPitch)(int emitter, double pitch);
    void (*EmitterSetPosition)(int emitter, double x, double y, double z);
    void (*FreeEmitter)(int emitter);
    int (*PlaySoundOn)(int emitter, int sound, bool loop, double priority);
    void (*StopSound)(int voiceOrSound);
    void (*PauseSound)(int voice);
    void (*ResumeSound)(int voice);
    bool (*IsPaused)(int voice);
    void (*SetTrackPosition)(int voice, double seconds);
    int (*FindSound)(const char* name);
    const char* (*GetSoundName)(int index);
    bool (*Exists)(int index);
};

// The installed table (the null form until something else is installed).
const SequenceAudioService& SequenceAudio();
// Installs a table; null puts the null form back.
void SequenceAudio_Install(const SequenceAudioService* service);
