// Translation of SDL keys into the Windows virtual-key codes the engine's keyboard state is
// indexed by. Letters, digits and punctuation follow the keyboard layout (the SDL key code),
// as virtual keys do; keys the layout gives no such code (keypad, function and navigation
// keys, modifiers, and layout keys that type other characters) follow the physical key.
// Invariant: every code returned is 0-255; 0 means "no virtual key" and the key is ignored.
// Threads: any (the table is constant).
#pragma once

struct VirtualKey {
    int code;       // 0 when the scancode has no virtual key
    bool extended;  // Windows' extended-key bit: right Control/Alt, the navigation block,
                    // keypad Enter and Divide
};

// `scancode` is an SDL_Scancode value, `keycode` the SDL_Keycode the layout gives the key.
VirtualKey SdlKeys_ToVirtualKey(int scancode, int keycode);
// The virtual key of a layout key code (letters, digits, punctuation); 0 for any other code.
int SdlKeys_LayoutVirtualKey(int keycode);
// The SDL key code that stands for a layout virtual key; 0 when the key is not a layout key.
int SdlKeys_LayoutKeycode(int virtualKey);
