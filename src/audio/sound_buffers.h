// A sound's playable data: the WAVE image turned into a buffer that plays in place, the
// decode-at-load Ogg decoded whole into a buffer that owns its block, the compressed bytes the
// Ogg players read, and a streamed sound's path cleared until play time.
// Invariant: a sound's data never passes the end of the file that holds it; a refused sound
// keeps no buffer and logs one line with its name and the reason.
// Threads: the main thread, or the load thread of the sound's own audio group.
#pragma once

struct CSound;

// Nothing while disabled, without audio data, or for a sound of another group than `group`
// (while groups exist; without groups every sound is group 0).
void Audio_PrepareSoundBuffer(CSound* sound, int group);
