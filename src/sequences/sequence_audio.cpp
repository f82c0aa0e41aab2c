/*
 * Keeps one pointer to the current audio table, starting at do-nothing stubs, so the accessor
 * always has a table to dereference.
 */
#include "sequences/sequence_audio.h"

namespace {

int NoEmitter() { return -1; }
void NoGain(int, double) {}
void NoPosition(int, double, double, double) {}
void NoVoiceOp(int) {}
int NoPlay(int, int, bool, double) { return -1; }
bool NotPaused(int) { return false; }
void NoSeek(int, double) {}
int NoSound(const char*) { return -1; }
const char* NoName(int) { return nullptr; }
bool NoExists(int) { return false; }

// Filled by position, so the order must match the struct; NoGain serves both gain and pitch.
const SequenceAudioService kAudioOff = {
    NoEmitter, NoGain, NoGain, NoPosition, NoVoiceOp, NoPlay, NoVoiceOp,
    NoVoiceOp, NoVoiceOp, NotPaused, NoSeek, NoSound, NoName, NoExists,
};
const SequenceAudioService* g_Audio = &kAudioOff;

}  // namespace

const SequenceAudioService& SequenceAudio() { return *g_Audio; }
// Only the address is kept, so the caller's table must outlive its installation.
void SequenceAudio_Install(const SequenceAudioService* service) { g_Audio = service ? service : &kAudioOff; }
