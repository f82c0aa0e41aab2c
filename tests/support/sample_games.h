// Games built with the test writer whose event code prints what it does: the sample game
// that scripts/run plays, and the stories the engine-binary tests run.
// Test code only.
#pragma once

#include <cstdint>

#include "support/game_data_writer.h"

namespace pwtest {

// Two rooms and a persistent guide that walks through them, restarts the game once and ends
// it with status 0; every event says what happens. The first room draws what the engine can
// draw: a background colour, a tilemap layer, sprites made here (a rock and a walker that
// follows a looping path), shapes, text in the default font, all through a view that
// scrolls two pixels a step. In the first game the guide saves that frame as "sample.png"
// in the game's save area (SampleFrameStep steps into the first room).
Bytes BuildSampleGame();

// The picture of the sample game's saved frame, for the test that reads it back: every part
// has a colour of its own (R, G, B), placed in room coordinates.
namespace sample {

struct Rgb {
    int r, g, b;
};
inline constexpr int kWindowWidth = 320, kWindowHeight = 240;  // the window and view 0
inline constexpr int kRoomWidth = 640, kTile = 16;
inline constexpr int kFrameStep = 20;    // the guide's step of the first room that saves the frame
inline constexpr int kScrollPerStep = 2;  // the view's x grows this much a step
inline constexpr Rgb kBackground = {24, 32, 72};
inline constexpr Rgb kGrass = {60, 170, 60}, kSoil = {130, 84, 40};  // tiles 1 and 2
inline constexpr int kGrassTop = 192;  // one row of grass, then soil to the room's bottom (240)
inline constexpr Rgb kRock = {150, 150, 160}, kWalker = {250, 150, 20}, kBird = {240, 240, 40};
// The sprites' pixels: 16 x 16, origin at their centre; true where the sprite is opaque.
bool RockOpaque(int x, int y);
bool WalkerOpaque(int x, int y);
inline constexpr int kRockX = 336, kRockY = 184;  // room position: seen only once scrolled
// A filled rectangle, a filled circle and a filled triangle, each in its own colour.
inline constexpr Rgb kRectangle = {220, 40, 40}, kCircle = {40, 120, 240}, kTriangle = {40, 220, 200};
inline constexpr int kRectLeft = 230, kRectTop = 130, kRectRight = 279, kRectBottom = 169;
inline constexpr int kCircleX = 300, kCircleY = 60, kCircleRadius = 20;
inline constexpr int kTriangleX[3] = {120, 200, 160}, kTriangleY[3] = {175, 175, 135};
// A flag drawn at the left edge of the room: the scrolled view leaves it out of the frame.
inline constexpr Rgb kFlag = {250, 60, 200};
inline constexpr int kFlagLeft = 4, kFlagTop = 20, kFlagRight = 27, kFlagBottom = 59;
// The walker's path: a closed rectangle it loops around, starting at its first point.
inline constexpr int kPathLeft = 70, kPathTop = 40, kPathRight = 220, kPathBottom = 110;
// Text in the default font, white, drawn in the GUI layer at (8, 8).
inline constexpr Rgb kText = {255, 255, 255};
inline constexpr const char* kTitle = "Pipwright sample game";

}  // namespace sample

}  // namespace pwtest
