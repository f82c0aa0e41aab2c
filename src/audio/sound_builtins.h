// The "Sound.." family of built-ins: one table of its 96 names in registration order, each a
// thin wrapper over one operation of the sound engine, and the start-up's audio system status
// event.
// Invariant: the table holds every name once, in the family's order; with "-noaudio" a row
// returns at once without touching its result, except audio_system_is_available,
// audio_sound_is_playable, audio_stop_recording and MCI_command.
// Threads: main thread only.
#pragma once

struct BuiltinEntry;

// Enters the built rows into the registry in table order.
void Audio_RegisterFunctions();
// The whole table (96 rows, empty rows with a null callback).
const BuiltinEntry* Audio_BuiltinTable(int* count);
// Posts event 75 with {"event_type": "audio_system_status", "status": "available"}.
void Audio_SendSystemStatusEvent();
