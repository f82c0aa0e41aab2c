// "sprite_get_info": a new plain struct describing a sprite of any kind (size, origin, flags,
// box, frames with their page entries, the skeleton's pages, animations, skins, bones and
// slots, the nine-slice object and the sequence's speed, messages and frames).
// The sequence a sprite embeds lives above this library: its keys come through
// `g_SpriteInfoSequenceHook`, which the sequence subsystem installs (null: no sequence).
// Main thread only.
#pragma once

#include <string>
#include <vector>

struct SpriteInfoSequence {
    float speed = -1;
    int speedType = -1;
    bool hasMessages = false, hasFrames = false;
    struct Message {
        float frame;
        std::string text;
    };
    std::vector<Message> messages;
    struct Frame {
        float frame;
        int imageIndex;
    };
    std::vector<Frame> frames;
};
// Fills `out` for the sprite's sequence; false when the sprite has none.
extern bool (*g_SpriteInfoSequenceHook)(int sprite, SpriteInfoSequence* out);

// Hands "sprite_get_info" to the graphics family's row table.
void SpriteInfo_Provide();
