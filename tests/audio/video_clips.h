// Test clips made at test time with libavformat and libavcodec (never downloaded): solid
// colours that change every quarter of the clip, optionally with a 440 Hz tone. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

struct Rgb {
    int r, g, b;
};

struct ClipSpec {
    const char* container = "matroska";  // muxer name ("matroska", "nut")
    const char* videoEncoder = "libx264";  // "libx264", "mpeg4", "rawvideo"
    int width = 64, height = 48;
    int fps = 24;
    double seconds = 1.0;
    std::vector<Rgb> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    bool tone = false;           // 440 Hz, 44,100 Hz stereo Vorbis
    bool rawRedGroup = false;    // rawvideo yuyv422: every pair Y0 81, U 90, Y1 81, V 240
};

// Writes the clip; "" on success, else what failed.
std::string WriteClip(const std::string& path, const ClipSpec& spec);

// The colour of the clip at a time in seconds.
Rgb ClipColourAt(const ClipSpec& spec, double seconds);

}  // namespace pwtest
