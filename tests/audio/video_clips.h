// Test clips made at test time with libavformat and libavcodec (never downloaded): solid
// colours that change every quarter of the clip, optionally with a 440 Hz tone; and what the
// video tests wait for and read back. Test code only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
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
    bool tone = false;           // 440 Hz, 44,100 Hz stereo
    const char* audioEncoder = "libvorbis";  // the tone's encoder ("libvorbis", "pcm_s16le")
    bool rawRedGroup = false;    // rawvideo yuyv422: every pair Y0 81, U 90, Y1 81, V 240
    bool packed = false;         // the colours as packed 4:2:2 (yuyv422) frames
};

// Writes the clip; "" on success, else what failed.
std::string WriteClip(const std::string& path, const ClipSpec& spec);

// The colour of the clip at a time in seconds.
Rgb ClipColourAt(const ClipSpec& spec, double seconds);

// Polls `done` every millisecond until it holds (true) or `ms` milliseconds pass (false).
template <class F>
bool WaitFor(F done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The "type" texts of the video events (code 70) posted so far, as the request list holds them.
std::vector<std::string> VideoEvents();

}  // namespace pwtest
