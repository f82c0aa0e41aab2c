/*
 * Connects script function names to the audio engine. Each callback reads its script arguments,
 * makes an engine call and writes the answer, if it has one, into result as a real or a string;
 * rows without an answer leave result alone. The callbacks hold no state of their own: they share
 * the engine's disabled flag and the command line's overlay flags word. kRows ties each name to
 * its callback and argument count, and Audio_RegisterFunctions hands that table to the script
 * system, so a callback without a row there cannot be reached from a script.
 */
#include "audio/sound_builtins.h"

#include "audio/ogg_players.h"
#include "audio/sound_chunks.h"
#include "audio/sound_emitters.h"
#include "audio/sound_engine.h"
#include "audio/sound_properties.h"
#include "audio/sound_queues.h"
#include "audio/sync_groups.h"
#include "core/console.h"
#include "core/switches.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"

namespace {

// Gives a row the signature that kRows stores. The two instance pointers have no names, so a row
// cannot depend on which instance called it.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
// Every row but four returns at once with "-noaudio", leaving its result as it was.
#define AUDIO_ROW                              \
    (void)result, (void)argc, (void)args;      \
    if (Audio_State().disabled) return
// Only marks the parameters as used, so rows that ignore some of them compile without warnings.
// Unlike AUDIO_ROW it has no return, and a row that uses it must be able to run while audio is
// disabled.
#define ALWAYS_ROW (void)result, (void)argc, (void)args

// Ids, masks and counts are read with this one: a float holds whole numbers exactly only up to
// 16,777,216, so a large id read through R or F could change.
int I(RValue* a, int i) { return TWGI32(a, i); }
float R(RValue* a, int i) { return static_cast<float>(TWGR(a, i)); }
float F(RValue* a, int i) { return TWGF(a, i); }
// Only numbers above zero count as true, so -1 gives false here although it is not zero.
bool Flag(RValue* a, int i) { return TWGI32(a, i) > 0; }
// The first argument of a row registered with no arguments (0 when the call passes none).
int FirstArgument(RValue* args, int argc) { return TWGI32(Builtin_Arg(args, argc, 0), 0); }

// Playing and control.
BUILTIN(F_PlaySound) {
    // Has to stay the first statement, so that nothing is read or played while audio is disabled.
    // The macro ends in a bare return, and the semicolon written here closes it; without it the
    // next line would become part of that return.
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_PlaySimpleSound(I(args, 0), R(args, 1), I(args, 2)));
}
BUILTIN(F_PlaySoundAt) {
    AUDIO_ROW;
    // Arguments 0 and 7 are whole numbers and the other seven are floats. Numbers convert into
    // each other silently in C++, so a swapped pair here would still compile.
    Builtin_SetReal(result, Audio_PlaySoundAt(I(args, 0), R(args, 1), R(args, 2), R(args, 3), R(args, 4), R(args, 5),
                                              R(args, 6), I(args, 7), R(args, 8)));
}
BUILTIN(F_StopSound) {
    AUDIO_ROW;
    Audio_StopSound(I(args, 0));
}
BUILTIN(F_StopAll) {
    AUDIO_ROW;
    Audio_StopAll(false);
}
BUILTIN(F_PauseSound) {
    AUDIO_ROW;
    Audio_PauseSound(I(args, 0));
}
BUILTIN(F_ResumeSound) {
    AUDIO_ROW;
    Audio_ResumeSound(I(args, 0));
}
BUILTIN(F_PauseAll) {
    AUDIO_ROW;
    Audio_PauseAll();
}
BUILTIN(F_ResumeAll) {
    AUDIO_ROW;
    Audio_ResumeAll();
}
BUILTIN(F_SoundGain) {
    AUDIO_ROW;
    // The value is read as a float and the last argument as a whole number, the same shape as
    // F_GroupSetGain.
    Audio_SetSoundGain(I(args, 0), F(args, 1), I(args, 2));
}
BUILTIN(F_SoundPitch) {
    AUDIO_ROW;
    Audio_SetSoundPitch(I(args, 0), F(args, 1));
}
BUILTIN(F_SetTrackPosition) {
    AUDIO_ROW;
    Audio_SetTrackPosition(I(args, 0), F(args, 1));
}
BUILTIN(F_ChannelNum) {
    AUDIO_ROW;
    Audio_SetChannelCount(I(args, 0));
}
BUILTIN(F_FalloffSetModel) {
    AUDIO_ROW;
    Audio_SetFalloffModel(I(args, 0));
}

// Queries.
BUILTIN(F_Exists) {
    // With audio disabled the script sees whatever result held before the call, not a 0 written
    // here.
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_Exists(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_SoundIsPlayable) {
    // Makes the same test as F_Exists, but also while audio is disabled, so result is written on
    // every call.
    ALWAYS_ROW;
    Builtin_SetReal(result, Audio_Exists(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_IsPlaying) {
    AUDIO_ROW;
    // Yes-or-no answers go back to the script as the reals 1 and 0, here and in the other query
    // rows.
    Builtin_SetReal(result, Audio_IsPlaying(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_IsPaused) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_IsPaused(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_GetType) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetType(I(args, 0)));
}
BUILTIN(F_GetName) {
    AUDIO_ROW;
    Builtin_SetString(result, Audio_GetName(I(args, 0)));
}
BUILTIN(F_SoundGetGain) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetSoundGain(I(args, 0)));
}
BUILTIN(F_SoundGetPitch) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetSoundPitch(I(args, 0)));
}
BUILTIN(F_SoundLength) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetSoundLength(I(args, 0)));
}
BUILTIN(F_GetTrackPosition) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetTrackPos(I(args, 0)));
}
BUILTIN(F_System) {
    AUDIO_ROW;
    // Reports the engineOn flag, which is separate from the disabled flag tested above: an enabled
    // engine that is not on gives 0.
    Builtin_SetReal(result, Audio_State().engineOn ? 1.0 : 0.0);
}
BUILTIN(F_SystemIsAvailable) {
    ALWAYS_ROW;
    // A fixed answer that looks at no engine state, so it is 1 even with "-noaudio"; F_System is
    // the row that reads the engine.
    Builtin_SetReal(result, 1.0);
}

// Audio groups.
BUILTIN(F_GroupLoad) {
    AUDIO_ROW;
    // The 1 or 0 is the answer of AudioGroup_BeginLoad itself. Whether the group is loaded is a
    // separate question, put through F_GroupIsLoaded, with F_GroupLoadProgress for the steps
    // between.
    Builtin_SetReal(result, AudioGroup_BeginLoad(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_GroupUnload) {
    AUDIO_ROW;
    Builtin_SetReal(result, AudioGroup_BeginUnload(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_GroupIsLoaded) {
    AUDIO_ROW;
    Builtin_SetReal(result, AudioGroup_IsLoaded(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_GroupLoadProgress) {
    AUDIO_ROW;
    Builtin_SetReal(result, AudioGroup_GetProgress(I(args, 0)));
}
BUILTIN(F_GroupName) {
    AUDIO_ROW;
    Builtin_SetString(result, AudioGroup_GetName(I(args, 0)));
}
BUILTIN(F_GroupSetGain) {
    AUDIO_ROW;
    AudioGroup_SetGain(I(args, 0), F(args, 1), I(args, 2));
}
BUILTIN(F_GroupStopAll) {
    AUDIO_ROW;
    AudioGroup_StopAll(I(args, 0));
}

// Emitters.
BUILTIN(F_EmitterCreate) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_CreateEmitter());
}
BUILTIN(F_EmitterFree) {
    AUDIO_ROW;
    Audio_FreeEmitter(I(args, 0));
}
BUILTIN(F_EmitterExists) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_EmitterExists(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_EmitterPosition) {
    AUDIO_ROW;
    Audio_EmitterSetPosition(I(args, 0), R(args, 1), R(args, 2), R(args, 3));
}
BUILTIN(F_EmitterVelocity) {
    AUDIO_ROW;
    Audio_EmitterSetVelocity(I(args, 0), R(args, 1), R(args, 2), R(args, 3));
}
BUILTIN(F_EmitterGain) {
    AUDIO_ROW;
    Audio_EmitterSetGain(I(args, 0), R(args, 1));
}
BUILTIN(F_EmitterPitch) {
    AUDIO_ROW;
    Audio_EmitterSetPitch(I(args, 0), R(args, 1));
}
BUILTIN(F_EmitterFalloff) {
    AUDIO_ROW;
    Audio_EmitterSetFalloff(I(args, 0), R(args, 1), R(args, 2), R(args, 3));
}
BUILTIN(F_EmitterSetListenerMask) {
    AUDIO_ROW;
    Audio_EmitterSetListenerMask(I(args, 0), I(args, 1));
}
BUILTIN(F_EmitterGetGain) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_EmitterGetGain(I(args, 0)));
}
BUILTIN(F_EmitterGetPitch) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_EmitterGetPitch(I(args, 0)));
}
// One coordinate of the position (velocity false) or the velocity.
template <int Axis, bool Velocity>
BUILTIN(F_EmitterGetAxis) {
    // Axis and Velocity are fixed at compile time, and kRows names six versions. For example, <1,
    // true> serves audio_emitter_get_vy: it fetches the velocity and returns v[1].
    AUDIO_ROW;
    float v[3];
    // v is not filled in beforehand, so the row relies on the called function to write all three
    // coordinates, even though only one of them is used.
    if (Velocity) Audio_EmitterGetVelocity(I(args, 0), &v[0], &v[1], &v[2]);
    else Audio_EmitterGetPosition(I(args, 0), &v[0], &v[1], &v[2]);
    Builtin_SetReal(result, v[Axis]);
}
BUILTIN(F_EmitterGetListenerMask) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_EmitterGetListenerMask(I(args, 0)));
}
BUILTIN(F_PlaySoundOn) {
    AUDIO_ROW;
    // The float comes last here, while F_PlaySound passes it second; the order follows the
    // parameters of Audio_PlaySoundOn.
    Builtin_SetReal(result, Audio_PlaySoundOn(I(args, 0), I(args, 1), I(args, 2), R(args, 3)));
}
BUILTIN(F_SoundSetListenerMask) {
    AUDIO_ROW;
    Audio_SetVoiceListenerMask(I(args, 0), I(args, 1));
}
BUILTIN(F_SoundGetListenerMask) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetVoiceListenerMask(I(args, 0)));
}

// The listener: the plain rows act on listener 0, the "set" rows take its index first.
BUILTIN(F_ListenerPosition) {
    AUDIO_ROW;
    // Coordinates start at argument 0 because no index precedes them. In the "set" row they start
    // at argument 1, which is why kRows gives 3 arguments to this row and 4 to that one.
    Audio_ListenerSetPosition(0, R(args, 0), R(args, 1), R(args, 2));
}
BUILTIN(F_ListenerSetPosition) {
    AUDIO_ROW;
    Audio_ListenerSetPosition(I(args, 0), R(args, 1), R(args, 2), R(args, 3));
}
BUILTIN(F_ListenerVelocity) {
    AUDIO_ROW;
    Audio_ListenerSetVelocity(0, R(args, 0), R(args, 1), R(args, 2));
}
BUILTIN(F_ListenerSetVelocity) {
    AUDIO_ROW;
    Audio_ListenerSetVelocity(I(args, 0), R(args, 1), R(args, 2), R(args, 3));
}
BUILTIN(F_ListenerOrientation) {
    AUDIO_ROW;
    // Six floats go through in script order. Their order matters, and nothing here checks or
    // normalises them.
    Audio_ListenerSetOrientation(0, R(args, 0), R(args, 1), R(args, 2), R(args, 3), R(args, 4), R(args, 5));
}
BUILTIN(F_ListenerSetOrientation) {
    AUDIO_ROW;
    Audio_ListenerSetOrientation(I(args, 0), R(args, 1), R(args, 2), R(args, 3), R(args, 4), R(args, 5), R(args, 6));
}
BUILTIN(F_MasterGain) {
    AUDIO_ROW;
    // Touches listener 0 only; other listeners are reached through F_SetMasterGain, which takes
    // the index as its first argument.
    Audio_SetMasterGain(0, R(args, 0));
}
BUILTIN(F_SetMasterGain) {
    AUDIO_ROW;
    Audio_SetMasterGain(I(args, 0), R(args, 1));
}
BUILTIN(F_GetMasterGain) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetMasterGain(I(args, 0)));
}
BUILTIN(F_ListenerGetData) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetListenerData(I(args, 0)));
}
BUILTIN(F_GetListenerInfo) {
    AUDIO_ROW;
    // kRows registers this row with 0 arguments, so a script may call it with none and args[0]
    // cannot be read directly. Such a call asks about index 0.
    Builtin_SetReal(result, Audio_GetListenerInfo(FirstArgument(args, argc)));
}
BUILTIN(F_GetListenerCount) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetListenerCount());
}
BUILTIN(F_GetListenerMask) {
    AUDIO_ROW;
    // This is the default mask, which takes no id. The masks of single voices and emitters have
    // their own rows, F_SoundGetListenerMask and F_EmitterGetListenerMask.
    Builtin_SetReal(result, Audio_GetDefaultListenerMask());
}
BUILTIN(F_SetListenerMask) {
    AUDIO_ROW;
    Audio_SetDefaultListenerMask(I(args, 0));
}

// Streams.
BUILTIN(F_CreateStream) {
    AUDIO_ROW;
    // The script gets the stream's id, 300,000 plus its slot, so slot 2 gives 300002. A file that
    // is not found gives -1, which a script should test before playing.
    Builtin_SetReal(result, Audio_CreateStream(TWGS(args, 0)));
}
BUILTIN(F_DestroyStream) {
    AUDIO_ROW;
    // Destroying stops the stream's voices, but the record itself may live on: the frame update
    // frees it once no player channel plays it and no sync group holds it.
    Builtin_SetReal(result, Audio_DestroyStream(I(args, 0)));
}

// Buffer sounds, play queues and recording.
BUILTIN(F_CreateBufferSound) {
    AUDIO_ROW;
    // Offset and size have their own readers, and the size is then narrowed to the int the engine
    // takes. C++ does not fix the order in which these argument readers run, so none of them may
    // depend on another having run first.
    Builtin_SetReal(result, Audio_CreateBufferSound(I(args, 0), I(args, 1), I(args, 2), Buffer_OffsetArg(args, 3, nullptr),
                                                    Size_AsInt(TWGSize(args, 4)), I(args, 5)));
}
BUILTIN(F_FreeBufferSound) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_FreeBufferSound(I(args, 0)));
}
BUILTIN(F_CreatePlayQueue) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_CreatePlayQueue(I(args, 0), I(args, 1), I(args, 2)));
}
BUILTIN(F_QueueSound) {
    AUDIO_ROW;
    // Offset and size are read as in F_CreateBufferSound, but one place earlier, at arguments 2
    // and 3.
    Builtin_SetReal(result, Audio_QueueSound(I(args, 0), I(args, 1), Buffer_OffsetArg(args, 2, nullptr), Size_AsInt(TWGSize(args, 3))));
}
// Registered with no arguments; the queue is the first argument all the same.
BUILTIN(F_FreePlayQueue) {
    AUDIO_ROW;
    // A call without an argument passes 0 on as the queue, so the script gets the engine's answer
    // for queue 0.
    Builtin_SetReal(result, Audio_FreePlayQueue(FirstArgument(args, argc)));
}
BUILTIN(F_GetRecorderCount) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetRecorderCount());
}
BUILTIN(F_GetRecorderInfo) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_GetRecorderInfo(I(args, 0)));
}
BUILTIN(F_StartRecording) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_StartRecording(I(args, 0)));
}
BUILTIN(F_StopRecording) {
    // Runs even with "-noaudio", so Audio_StopRecording has to cope with a disabled engine.
    // F_StartRecording returns early in that case.
    ALWAYS_ROW;
    Builtin_SetReal(result, Audio_StopRecording(I(args, 0)));
}

// Sync groups.
BUILTIN(F_CreateSyncGroup) {
    AUDIO_ROW;
    // Goes through Flag, so a script passing -1 gets the same group as one passing 0.
    Builtin_SetReal(result, Audio_CreateSyncGroup(Flag(args, 0)));
}
BUILTIN(F_DestroySyncGroup) {
    AUDIO_ROW;
    Audio_DestroySyncGroup(I(args, 0));
}
// The third and fourth arguments are not read.
BUILTIN(F_PlayInSyncGroup) {
    AUDIO_ROW;
    // kRows still registers four arguments for this row; lowering that number to the two read here
    // would change the function scripts see.
    Builtin_SetReal(result, Audio_PlayInSyncGroup(I(args, 0), I(args, 1)));
}
BUILTIN(F_StartSyncGroup) {
    AUDIO_ROW;
    Audio_StartSyncGroup(I(args, 0));
}
BUILTIN(F_StopSyncGroup) {
    AUDIO_ROW;
    Audio_StopSyncGroup(I(args, 0));
}
BUILTIN(F_PauseSyncGroup) {
    AUDIO_ROW;
    Audio_PauseSyncGroup(I(args, 0));
}
BUILTIN(F_ResumeSyncGroup) {
    AUDIO_ROW;
    Audio_ResumeSyncGroup(I(args, 0));
}
BUILTIN(F_SyncGroupIsPlaying) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_SyncGroupIsPlaying(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_SyncGroupGetTrackPos) {
    AUDIO_ROW;
    Builtin_SetReal(result, Audio_SyncGroupGetTrackPos(I(args, 0)));
}
// Selects the group of the sync-group view and sets the overlay's flags word to 32 (0 for -1).
BUILTIN(F_SyncGroupDebug) {
    AUDIO_ROW;
    const int group = I(args, 0);
    Audio_SyncGroupDebug(group);
    // Assigns the word instead of adding a bit, so the two overlay views exclude each other: after
    // F_Debug has set 16, choosing group 3 leaves 32, not 48. Only -1 clears the word; any other
    // number sets 32, even if no such group exists.
    g_CommandLine.debugOverlayFlags = group == -1 ? 0u : 32u;
}

// The deprecated music rows only say so.
#define DEPRECATED(fn, text)                            \
    BUILTIN(fn) {                                       \
        AUDIO_ROW;                                      \
        g_ErrorConsole->Output(text " :: deprecated function\n"); \
    }
// Each of these lines expands to a complete row. The name is joined to the message at compile
// time, so it must be a string literal. These rows write no result.
DEPRECATED(F_PlayMusic, "audio_play_music")
DEPRECATED(F_StopMusic, "audio_stop_music")
DEPRECATED(F_PauseMusic, "audio_pause_music")
DEPRECATED(F_ResumeMusic, "audio_resume_music")
DEPRECATED(F_MusicGain, "audio_music_gain")
BUILTIN(F_MusicIsPlaying) {
    AUDIO_ROW;
    g_ErrorConsole->Output("audio_music_is_playing :: deprecated function\n");
    // Unlike the other music rows this one is a question, so it also answers: 0, never playing.
    Builtin_SetReal(result, 0.0);
}

// Debugging: the overlay's flags word, replaced whole.
BUILTIN(F_Debug) {
    AUDIO_ROW;
    // Turning this off writes 0 to the whole word and so also hides the sync-group view that
    // F_SyncGroupDebug switched on with 32.
    g_CommandLine.debugOverlayFlags = Flag(args, 0) ? 16u : 0u;
}
// There is no multimedia command interface here: every command has no reply.
BUILTIN(F_MciCommand) {
    // No early return here, so the script receives a string whether or not audio is disabled.
    ALWAYS_ROW;
    Builtin_SetString(result, "");
}

// The family in registration order.
const BuiltinEntry kRows[] = {
    {"MCI_command", F_MciCommand, 1},
    {"audio_listener_position", F_ListenerPosition, 3},
    {"audio_listener_velocity", F_ListenerVelocity, 3},
    {"audio_listener_orientation", F_ListenerOrientation, 6},
    {"audio_emitter_position", F_EmitterPosition, 4},
    {"audio_emitter_velocity", F_EmitterVelocity, 4},
    {"audio_system", F_System, 0},
    {"audio_emitter_create", F_EmitterCreate, 0},
    {"audio_emitter_free", F_EmitterFree, 1},
    {"audio_play_sound", F_PlaySound, 3},
    {"audio_play_sound_on", F_PlaySoundOn, 4},
    {"audio_play_sound_at", F_PlaySoundAt, 9},
    {"audio_falloff_set_model", F_FalloffSetModel, 1},
    {"audio_stop_sound", F_StopSound, 1},
    {"audio_pause_sound", F_PauseSound, 1},
    {"audio_resume_sound", F_ResumeSound, 1},
    {"audio_pause_all", F_PauseAll, 0},
    {"audio_resume_all", F_ResumeAll, 0},
    {"audio_is_playing", F_IsPlaying, 1},
    {"audio_is_paused", F_IsPaused, 1},
    {"audio_exists", F_Exists, 1},
    {"audio_system_is_available", F_SystemIsAvailable, 0},
    {"audio_sound_is_playable", F_SoundIsPlayable, 1},
    {"audio_master_gain", F_MasterGain, 1},
    {"audio_emitter_exists", F_EmitterExists, 1},
    {"audio_get_type", F_GetType, 1},
    {"audio_emitter_gain", F_EmitterGain, 2},
    {"audio_emitter_pitch", F_EmitterPitch, 2},
    {"audio_emitter_falloff", F_EmitterFalloff, 4},
    {"audio_channel_num", F_ChannelNum, 1},
    {"audio_play_music", F_PlayMusic, 2},
    {"audio_stop_music", F_StopMusic, 0},
    {"audio_pause_music", F_PauseMusic, 0},
    {"audio_resume_music", F_ResumeMusic, 0},
    {"audio_music_is_playing", F_MusicIsPlaying, 0},
    {"audio_music_gain", F_MusicGain, 2},
    {"audio_sound_gain", F_SoundGain, 3},
    {"audio_sound_pitch", F_SoundPitch, 2},
    {"audio_stop_all", F_StopAll, 0},
    {"audio_sound_length", F_SoundLength, 1},
    {"audio_emitter_get_gain", F_EmitterGetGain, 1},
    {"audio_emitter_get_pitch", F_EmitterGetPitch, 1},
    {"audio_emitter_get_x", F_EmitterGetAxis<0, false>, 1},
    {"audio_emitter_get_y", F_EmitterGetAxis<1, false>, 1},
    {"audio_emitter_get_z", F_EmitterGetAxis<2, false>, 1},
    {"audio_emitter_get_vx", F_EmitterGetAxis<0, true>, 1},
    {"audio_emitter_get_vy", F_EmitterGetAxis<1, true>, 1},
    {"audio_emitter_get_vz", F_EmitterGetAxis<2, true>, 1},
    {"audio_listener_set_position", F_ListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_ListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_ListenerSetOrientation, 7},
    {"audio_listener_get_data", F_ListenerGetData, 1},
    {"audio_set_master_gain", F_SetMasterGain, 2},
    {"audio_get_master_gain", F_GetMasterGain, 1},
    {"audio_sound_get_gain", F_SoundGetGain, 1},
    {"audio_sound_get_pitch", F_SoundGetPitch, 1},
    {"audio_get_name", F_GetName, 1},
    {"audio_sound_set_track_position", F_SetTrackPosition, 2},
    {"audio_sound_get_track_position", F_GetTrackPosition, 1},
    {"audio_group_load", F_GroupLoad, 1},
    {"audio_group_unload", F_GroupUnload, 1},
    {"audio_group_is_loaded", F_GroupIsLoaded, 1},
    {"audio_group_load_progress", F_GroupLoadProgress, 1},
    {"audio_group_name", F_GroupName, 1},
    {"audio_group_stop_all", F_GroupStopAll, 1},
    {"audio_group_set_gain", F_GroupSetGain, 3},
    {"audio_create_buffer_sound", F_CreateBufferSound, 6},
    {"audio_free_buffer_sound", F_FreeBufferSound, 1},
    {"audio_create_play_queue", F_CreatePlayQueue, 3},
    {"audio_free_play_queue", F_FreePlayQueue, 0},
    {"audio_queue_sound", F_QueueSound, 4},
    {"audio_start_recording", F_StartRecording, 1},
    {"audio_stop_recording", F_StopRecording, 1},
    {"audio_get_recorder_count", F_GetRecorderCount, 0},
    {"audio_get_recorder_info", F_GetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_SoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_SoundSetListenerMask, 2},
    {"audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2},
    {"audio_get_listener_mask", F_GetListenerMask, 0},
    {"audio_set_listener_mask", F_SetListenerMask, 1},
    {"audio_get_listener_info", F_GetListenerInfo, 0},
    {"audio_get_listener_count", F_GetListenerCount, 0},
    {"audio_create_sync_group", F_CreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_DestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_PlayInSyncGroup, 4},
    {"audio_start_sync_group", F_StartSyncGroup, 1},
    {"audio_pause_sync_group", F_PauseSyncGroup, 1},
    {"audio_resume_sync_group", F_ResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_StopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_SyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_SyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1},
    {"audio_create_stream", F_CreateStream, 1},
    {"audio_destroy_stream", F_DestroyStream, 1},
    {"audio_debug", F_Debug, 1},
};
// Taken from the array itself, so the loop bounds of a caller follow the table when rows are
// added.
constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
// Adding or dropping a row stops the build until this number is changed too, which catches a row
// lost by accident.
static_assert(kRowCount == 96, "the sound family has 96 names");

}  // namespace

// Gives callers read access to the table. The count is written without a null check, so a valid
// pointer is required.
const BuiltinEntry* Audio_BuiltinTable(int* count) {
    *count = kRowCount;
    // The table is static, so the pointer stays valid for the whole run and the caller must not
    // free it.
    return kRows;
}

void Audio_RegisterFunctions() {
    // Functions are added in table order, so moving a row in kRows changes the registration order.
    // A row with a null callback would stay in the table and its count but not be registered.
    for (const BuiltinEntry& row : kRows)
        if (row.callback) Code_Function_Add(row.name, row.callback, row.argc, 0);
}

// Posts an asynchronous event whose map tells the script that audio is available. It does not look
// at the disabled flag, so the status is the same with "-noaudio"; the caller decides whether to
// send it.
void Audio_SendSystemStatusEvent() {
    // Both entries carry their value as text and leave the number at 0. The 2 passed below must
    // match the pairs listed here.
    const DsMapPair pairs[] = {{"event_type", 0.0, "audio_system_status"}, {"status", 0.0, "available"}};
    Async_PostEvent(DsMap_CreateFromPairs(pairs, 2), 75);
}
