// The skeleton texts the skeleton tests, the skeleton fuzz seeds and the sprite-kinds bench
// share: a one-page atlas and a small skeleton. Test code only.
#pragma once

#include <cstdint>
#include <vector>

namespace {

[[maybe_unused]] const char* kAtlas =
    "page.png\n"
    "size: 16,16\n"
    "format: RGBA8888\n"
    "filter: Linear,Linear\n"
    "repeat: none\n"
    "square\n"
    "  rotate: false\n"
    "  xy: 0, 0\n"
    "  size: 16, 16\n"
    "  orig: 16, 16\n"
    "  offset: 0, 0\n"
    "  index: -1\n"
    "half\n"
    "  rotate: false\n"
    "  xy: 8, 4\n"
    "  size: 8, 12\n"
    "  orig: 8, 12\n"
    "  offset: 0, 0\n"
    "  index: -1\n";

// One root bone with a square bounding polygon 20 wide about it.
[[maybe_unused]] const char* kSquareJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [{"name": "hit", "bone": "root", "attachment": "box"}],
 "skins": {"default": {
  "hit": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [-10, -10, 10, -10, 10, 10, -10, 10]}}
 }},
 "animations": {"still": {}}
})";

// A root, an arm 10 along the root, a hand 5 along the arm; one region slot on the root, a
// box slot on the arm; animations "spin" (rotate the arm 0 -> 90 over 1 s), "still", "wave"
// with an event at 0.5 s and a draw-order swap at 0.5 s, and "steps".
[[maybe_unused]] const char* kJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [
  {"name": "root"},
  {"name": "arm", "parent": "root", "x": 10},
  {"name": "hand", "parent": "arm", "x": 5, "transform": "onlyTranslation"}
 ],
 "slots": [
  {"name": "body", "bone": "root", "attachment": "square"},
  {"name": "hit", "bone": "arm", "attachment": "box", "color": "ff000080"}
 ],
 "skins": {"default": {
  "body": {"square": {"width": 16, "height": 16}},
  "hit": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [-2, -2, 2, -2, 2, 2, -2, 2]}}
 }},
 "events": {"step": {"int": 7, "string": "foot"}},
 "animations": {
  "spin": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}}},
  "still": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 0}]}}},
  "wave": {
   "events": [{"time": 0.5, "name": "step", "float": 2.5}],
   "drawOrder": [{"time": 0.5, "offsets": [{"slot": "body", "offset": 1}]}, {"time": 1}]
  },
  "steps": {"bones": {"arm": {
   "rotate": [{"time": 0, "angle": 0, "curve": "stepped"}, {"time": 1, "angle": 90}],
   "translate": [{"time": 0, "x": 0, "y": 0, "curve": [1, 0, 1, 0]}, {"time": 1, "x": 10, "y": 0}]
  }}}
 }
})";

// The 16 x 16 page in quadrants (R in the lowest byte): red, green / blue, white.
[[maybe_unused]] std::vector<uint32_t> QuadrantPage()
{
    std::vector<uint32_t> px;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px.push_back(y < 8 ? (x < 8 ? 0xFF0000FFu : 0xFF00FF00u) : (x < 8 ? 0xFFFF0000u : 0xFFFFFFFFu));
    return px;
}

}  // namespace
