// Parts shared by the written sequence games: a layer-mode room whose first instance (id
// 100001, object 0) runs the story on its own instance layer above a plain background layer,
// with the test's assets layers of sequence elements on top; a one-glyph font whose 'A' is a
// solid white 6 x 8 block (pixels judged exactly need no antialiasing); square sprites cut
// from a strip of colours; the keyframes and tracks the games' sequences are made of; and a
// check of every pixel of a saved frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/game_data_writer.h"
#include "support/layer_room_parts.h"
#include "support/sequence_chunk_writer.h"

namespace pwtest {

constexpr int32_t kSequenceGameInstanceId = kLayerRoomInstanceId;

// A sequence element named `name` playing sequence `index` at (x, y).
RoomLayerAssetDef SequenceElement(const std::string& name, int32_t index, int32_t x, int32_t y);
// An assets layer holding the sequence elements given.
RoomLayerDef SequenceLayer(const std::string& name, int32_t id, int32_t depth, std::vector<RoomLayerAssetDef> elements);
// A w x h layer-mode room: layer "Back" (id 1, depth 300) in colour `back`, layer "Inst" (id 2,
// depth 100) with the one instance, then `layers` (ids from 3, depths below 100).
RoomDef SequenceGameRoom(int32_t width, int32_t height, uint32_t back, std::vector<RoomLayerDef> layers);

// Font "fnt_blocks" on texture page `texturePage`: 'A' at (1, 1) of the 16 x 16 page,
// advance 8. BlockFontPage() is that page's pixels.
FontDef BlockFont(int32_t texturePage);
std::vector<uint32_t> BlockFontPage();

// Object "obj_ctl", added to `w` (the room's instance when it is object 0): it counts its
// steps in self.frame, saves the screen to a.png in its GUI draw at step 3 and ends the game
// at step 4.
void AddFrameSavingController(GameDataWriter& w);

// A size x size sprite whose frames are the squares `columns` of the strip on texture page 0.
SpriteDef StripSprite(const std::string& name, int32_t size, const std::vector<int>& columns);
// "spr_walk": the strip's first four squares, played by the sprite's own looping sequence
// (length 4, half a frame per game frame), which shows frame k over [k, k + 1) and broadcasts
// "step" at 2.
SpriteDef WalkingSprite(int32_t size);
// Texture page 0: the strip, a row of size x size squares, one a colour, left to right;
// texture page 1: the block font's page.
void AddStripAndFontPages(GameDataWriter& w, int32_t size, const std::vector<uint32_t>& colours);

// A sequence `length` frames long that loops at one frame per game frame.
SequenceDef LoopingSequence(const std::string& name, float length);
// A key naming an asset by its index (graphic, sequence and instance tracks).
KeyDef IndexKey(int32_t index);
// A graphic track showing sprite `sprite` over the games' 20-frame sequences.
TrackDef GraphicTrack(const std::string& name, int32_t sprite);
// A keyframe at `frame` over `length` frames holding `keys`, one a channel.
KeyframeDef SpanKeyframe(float frame, float length, std::vector<KeyDef> keys);
// A keyframe of no length at `frame` holding one key (moments and messages).
KeyframeDef InstantKeyframe(float frame, KeyDef key);
// A keyframe at frame 0 over the games' 20-frame sequences holding `keys`, one a channel.
KeyframeDef WholeKeyframe(std::vector<KeyDef> keys);
// A keyframe at `frame` over `length` frames whose channels 0 and 1 hold `a` and `b`.
KeyframeDef PairKeyframe(float frame, float length, float a, float b);
// The "position" (parameter 14), "scale" (15) and "frameSize" (20) tracks, one pair over the
// whole sequence.
TrackDef PositionTrack(float x, float y);
TrackDef ScaleTrack(float sx, float sy);
TrackDef FrameSizeTrack(float width, float height);
// A text track `name` showing `text` in font 0, left and top aligned, with the clip flag (its
// lines clipped to the frame of a "frameSize" track among its own).
TrackDef ClippedTextTrack(const std::string& name, const std::string& text);

// Every pixel of a w x h RGBA frame judged by `ok` (its place and its red, green and blue):
// "" when all pass, else the first eight that do not, "x,y (r,g,b); " each, and their count.
std::string FrameMismatches(const std::vector<uint8_t>& rgba, int width, int height,
                            const std::function<bool(int x, int y, const uint8_t* rgb)>& ok);
// The frame as one letter a pixel, a line a row, for failure messages: . the games' background
// (0x604020), r red, g green, u blue, w white, ? anything else.
std::string FrameColourMap(const std::vector<uint8_t>& rgba, int width, int height);

}  // namespace pwtest
