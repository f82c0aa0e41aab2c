/*
 * Turns SDL keys into virtual-key numbers and back. The forward lookup tries the layout's key code
 * first, by arithmetic for letters and digits and by a short list for punctuation, and then falls
 * back to a table indexed by physical scancode. That table is built at compile time, so lookups
 * are plain reads with nothing to set up first. The reverse direction covers layout keys alone and
 * searches the same punctuation list, which keeps the two directions in step.
 */
#include "platform/sdl_key_table.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>

namespace {

// Codes may repeat between rows: Enter and keypad Enter are both 13, left and right Control both
// 17, and only the extended flag tells them apart.
struct Row {
    SDL_Scancode scancode;
    int code;
    bool extended;
};

// Letters and digits are filled in by rule; everything else is listed.
constexpr Row kRows[] = {
    {SDL_SCANCODE_RETURN, 13, false},       {SDL_SCANCODE_ESCAPE, 27, false},
    {SDL_SCANCODE_BACKSPACE, 8, false},     {SDL_SCANCODE_TAB, 9, false},
    {SDL_SCANCODE_SPACE, 32, false},        {SDL_SCANCODE_MINUS, 189, false},
    {SDL_SCANCODE_EQUALS, 187, false},      {SDL_SCANCODE_LEFTBRACKET, 219, false},
    {SDL_SCANCODE_RIGHTBRACKET, 221, false}, {SDL_SCANCODE_BACKSLASH, 220, false},
    {SDL_SCANCODE_NONUSHASH, 222, false},   {SDL_SCANCODE_SEMICOLON, 186, false},
    {SDL_SCANCODE_APOSTROPHE, 222, false},  {SDL_SCANCODE_GRAVE, 192, false},
    {SDL_SCANCODE_COMMA, 188, false},       {SDL_SCANCODE_PERIOD, 190, false},
    {SDL_SCANCODE_SLASH, 191, false},       {SDL_SCANCODE_CAPSLOCK, 20, false},
    {SDL_SCANCODE_PRINTSCREEN, 44, true},   {SDL_SCANCODE_SCROLLLOCK, 145, false},
    {SDL_SCANCODE_PAUSE, 19, false},        {SDL_SCANCODE_INSERT, 45, true},
    {SDL_SCANCODE_HOME, 36, true},          {SDL_SCANCODE_PAGEUP, 33, true},
    {SDL_SCANCODE_DELETE, 46, true},        {SDL_SCANCODE_END, 35, true},
    {SDL_SCANCODE_PAGEDOWN, 34, true},      {SDL_SCANCODE_RIGHT, 39, true},
    {SDL_SCANCODE_LEFT, 37, true},          {SDL_SCANCODE_DOWN, 40, true},
    {SDL_SCANCODE_UP, 38, true},            {SDL_SCANCODE_NUMLOCKCLEAR, 144, true},
    {SDL_SCANCODE_KP_DIVIDE, 111, true},    {SDL_SCANCODE_KP_MULTIPLY, 106, false},
    {SDL_SCANCODE_KP_MINUS, 109, false},    {SDL_SCANCODE_KP_PLUS, 107, false},
    {SDL_SCANCODE_KP_ENTER, 13, true},      {SDL_SCANCODE_KP_PERIOD, 110, false},
    {SDL_SCANCODE_KP_0, 96, false},         {SDL_SCANCODE_NONUSBACKSLASH, 226, false},
    {SDL_SCANCODE_APPLICATION, 93, true},   {SDL_SCANCODE_LCTRL, 17, false},
    {SDL_SCANCODE_LSHIFT, 16, false},       {SDL_SCANCODE_LALT, 18, false},
    {SDL_SCANCODE_LGUI, 91, true},          {SDL_SCANCODE_RCTRL, 17, true},
    {SDL_SCANCODE_RSHIFT, 16, false},       {SDL_SCANCODE_RALT, 18, true},
    {SDL_SCANCODE_RGUI, 92, true},
};

struct Table {
    // Starts zeroed, so a scancode that no rule below fills in reads as code 0.
    VirtualKey keys[SDL_NUM_SCANCODES] = {};
    constexpr Table() {
        // Relies on SDL numbering A to Z consecutively: i = 16 puts 'Q' (81) at SDL_SCANCODE_Q.
        for (int i = 0; i < 26; ++i) keys[SDL_SCANCODE_A + i] = {'A' + i, false};
        // The digit row runs 1..9 then 0.
        for (int i = 0; i < 9; ++i) keys[SDL_SCANCODE_1 + i] = {'1' + i, false};
        keys[SDL_SCANCODE_0] = {'0', false};
        for (int i = 0; i < 12; ++i) keys[SDL_SCANCODE_F1 + i] = {112 + i, false};
        // SDL's scancodes for F13 onward do not follow F12, hence a second loop; the codes do run
        // on, F12 being 123 and F13 124.
        for (int i = 0; i < 12; ++i) keys[SDL_SCANCODE_F13 + i] = {124 + i, false};
        // Keypad 1..9 follow keypad 0 in virtual-key order.
        for (int i = 0; i < 9; ++i) keys[SDL_SCANCODE_KP_1 + i] = {97 + i, false};
        for (const Row& row : kRows) keys[row.scancode] = {row.code, row.extended};
    }
};

constexpr Table kTable;

// Punctuation key codes and their virtual keys; letters and digits go by rule. The first row
// of a virtual key is the code a sent key carries.
struct LayoutRow {
    SDL_Keycode keycode;
    int code;
};
constexpr LayoutRow kLayoutRows[] = {
    {SDLK_SEMICOLON, 0xBA}, {SDLK_EQUALS, 0xBB},       {SDLK_PLUS, 0xBB},         {SDLK_COMMA, 0xBC},
    {SDLK_MINUS, 0xBD},     {SDLK_PERIOD, 0xBE},       {SDLK_SLASH, 0xBF},        {SDLK_BACKQUOTE, 0xC0},
    {SDLK_LEFTBRACKET, 0xDB}, {SDLK_BACKSLASH, 0xDC},  {SDLK_RIGHTBRACKET, 0xDD}, {SDLK_QUOTE, 0xDE},
};

}  // namespace

// SDL names a letter key by its lower-case character: 'q' (113) gives 65 + (113 - 97) = 81, which
// is 'Q'.
int SdlKeys_LayoutVirtualKey(int keycode) {
    if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return keycode;
    for (const LayoutRow& row : kLayoutRows)
        if (row.keycode == keycode) return row.code;
    return 0;
}

int SdlKeys_LayoutKeycode(int virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return SDLK_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9') return virtualKey;
    // The first match wins, so row order matters: 0xBB stands in two rows and comes back as
    // SDLK_EQUALS.
    for (const LayoutRow& row : kLayoutRows)
        if (row.code == virtualKey) return row.keycode;
    return 0;
}

VirtualKey SdlKeys_ToVirtualKey(int scancode, int keycode) {
    // On a French AZERTY layout the key at SDL_SCANCODE_Q types 'a' and so gives 'A'. The key at
    // SDL_SCANCODE_1 types '&', which the layout lookup answers with 0, so its scancode supplies
    // '1'.
    if (int code = SdlKeys_LayoutVirtualKey(keycode)) return {code, false};
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return {0, false};
    return kTable.keys[scancode];
}
