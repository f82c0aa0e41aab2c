// The audio library's debug panel: the sources of the current context with their buffers,
// queues and play cursors, drawn through the debug overlay's primitives while its audio page
// is on.
// Invariant: the panel holds the context's "ALC" lock for its whole drawing, so the mixer waits
// and every source and buffer it reads stays as it is meanwhile.
// Threads: main thread (drawing).
#pragma once

#include "audio/overlay_primitives.h"

namespace pwal {

// Whether the sound engine's voice at `index` (a source's id - 1) is active; an index outside
// the voice table is inactive.
using VoiceActiveFn = bool (*)(int index);
// Draws nothing without a current context or with missing primitives.
void ALC_DebugDrawSources(const AudioOverlayPrimitives& draw, VoiceActiveFn voiceActive);

}  // namespace pwal
