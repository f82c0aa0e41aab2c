// The debug overlay's drawing calls as the audio views use them: the width of a text, a text
// printed with a shadow colour and a text colour, a filled rectangle, and the line height. The
// overlay installs its own; tests install recorders.
// Invariant: a view draws nothing through a table whose calls are missing.
// Threads: main thread (drawing).
#pragma once

struct AudioOverlayPrimitives {
    int (*textWidth)(const char* text) = nullptr;
    void (*print)(float x, float y, unsigned shadowColour, unsigned colour, const char* text) = nullptr;
    void (*fillRect)(float x, float y, float w, float h, unsigned colour) = nullptr;
    int lineHeight = 16;

    bool Complete() const { return textWidth && print && fillRect; }
};
