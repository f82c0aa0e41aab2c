// Translation of SDL scancodes (physical key positions) into the Windows virtual-key codes
// the engine's keyboard state is indexed by.
// Invariant: every code returned is 0-255; 0 means "no virtual key" and the key is ignored.
// Threads: any (the table is constant).
#pragma once

struct VirtualKey {
    int code;       // 0 when the scancode has no virtual key
    bool extended;  // Windows' extended-key bit: right Control/Alt, the navigation block,
                    // keypad Enter and Divide
};

// `scancode` is an SDL_Scancode value.
VirtualKey SdlKeys_ToVirtualKey(int scancode);
