/*
 * Draws a table of audio sources, one row for each source in the current context's list that is
 * playing, paused or stopped. RowColour both tints a row and decides whether it appears. The
 * drawing function locks the context, walks the sources and, within a row, walks that source's
 * buffer queue before it unlocks.
 */
#include "audio/al_debug.h"

#include <cstdio>

#include "audio/al_interface.h"
#include "core/thread.h"

namespace pwal {

namespace {

constexpr unsigned kShadow = 0x0FF00000u;

// Zero doubles as the sign that a source gets no row, so a further state needs a nonzero colour to
// show up.
unsigned RowColour(int state) {
    switch (state) {
        case AL_PLAYING: return 0xFFFFFFFFu;
        case AL_PAUSED: return 0xFF00FFFFu;
        case AL_STOPPED: return 0xFF0000FFu;
        default: return 0;
    }
}

}  // namespace

void ALC_DebugDrawSources(const AudioOverlayPrimitives& draw, VoiceActiveFn voiceActive) {
    ALCcontext* context = ALC_CurrentContext();
    if (!context || !draw.Complete()) return;
    context->mutex->Lock();
    const float a = static_cast<float>(draw.textWidth("MMM"));
    const float b = static_cast<float>(draw.textWidth("MMMMM"));
    const float c = static_cast<float>(draw.textWidth("MMMMMMMM"));
    const float lh = static_cast<float>(draw.lineHeight);
    draw.print(10.0f, 100.0f, kShadow, 0xFFFFFFFFu, "Audio Debug!");
    draw.print(10.0f, 100.0f + lh, kShadow, 0xFFFFFFFFu, "Active Sources");
    float y = 100.0f + 2.0f * lh;
    char text[64];
    for (const ALsource_struct* s = context->sourceHead; s; s = s->next) {
        const unsigned colour = RowColour(s->state);
        if (colour == 0) continue;
        const bool active = voiceActive && voiceActive(static_cast<int>(s->id) - 1);
        // Without an active voice the row prints -1 and "none", and no queue bar gets a cursor for
        // it through this pointer.
        const ALbuffer_struct* current = active ? s->current : nullptr;
        auto put = [&](float x, const char* format, auto value) {
            std::snprintf(text, sizeof text, format, value);
            draw.print(x, y, kShadow, colour, text);
        };
        put(10.0f, "%d", static_cast<int>(s->id));
        put(a + 10.0f, "%d", current ? static_cast<int>(current->id) : -1);
        put(2 * a + 10.0f, "%d", s->buffersProcessed);
        put(3 * a + 10.0f, "%d", s->buffersQueued);
        // Printed in fixed point with 65536 as unity: a gain of 0.5 shows as 32768.
        put(4 * a + 10.0f, "%d", static_cast<int>(s->appliedGain * 65536.0f));
        put(4 * a + b + 10.0f, "%-10s", current ? (current->name ? current->name : "test") : "none");
        put(4 * a + b + 2 * c + 10.0f, "%08x", s->position_frames);
        float x = 4 * a + b + 3 * c + 10.0f;
        for (const ALbuffer_struct* q = s->queueHead; q; q = q->queueNext) {
            draw.fillRect(x, y, 100.0f, lh, colour);
            std::snprintf(text, sizeof text, "%d", static_cast<int>(q->id));
            draw.print(x + 40.0f, y, 0u, 0xFFFF0000u, text);
            // The count check guards the division below. The cursor scales the position to the
            // 100-unit bar: frame 12000 of 48000 lands 25 units in.
            if (q == s->current && q->frameCount > 0)
                draw.fillRect(x + static_cast<float>(static_cast<double>(s->position_frames) * 100.0 / q->frameCount), y,
                              1.0f, lh, 0xFFFF0000u);
            x += 105.0f;
        }
        y += lh;
    }
    context->mutex->Unlock();
}

}  // namespace pwal
