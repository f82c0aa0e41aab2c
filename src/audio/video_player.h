// The video player: one video at a time, decoded on a thread of its own ("Video Thread"),
// its frames converted from YUY2 (or straight from 4:2:0 and 4:2:2 planes) into RGBA under
// "VIDEOMutex" at their presentation times, its sound queued on a source of the engine's audio
// library, its state moved through the numbered states below and "video_start" / "video_end"
// posted as asynchronous event 70.
// States: 0 created, 1 opening, 2 playing, 4 stopped, 5 paused, 6 ended or failed (close
// requested), 7 closing, 8 closed, 9 shut down (a new open may reuse the player).
// Owns: the player (its thread, decoder, source and queued sound blocks), the converted frame
// and the frame description (width, height, stride).
// Invariant: the converted frame holds exactly width x height x 4 bytes once made; the thread
// runs from a successful open until Video_Update or Video_Shutdown joins it; a started player
// always reaches 9 through Video_Update once closed or failed.
// Threads: every Video_* call is the main thread's; the player's thread writes the state (an
// atomic the main thread reads), the frame (under "VIDEOMutex") and posts the events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class IMediaDecoder;
struct MediaFrame;

void Video_Open(const char* path);
void Video_Close();
void Video_Pause();
void Video_Resume();
void Video_SeekTo(double position);
void Video_EnableLoop(double on);
double Video_IsLooping();
double Video_GetDuration();
double Video_GetPosition();
double Video_GetStatus();
double Video_GetFormat();
double Video_GetVolume();
void Video_SetVolume(double volume);
int Video_GetWidth();
int Video_GetHeight();
int Video_CheckPlayer();
bool Video_CopyFrame(void* destination, int width, int height);
// The frame step's call: moves a closed or failed player on to 9.
void Video_Update();
// Engine shut-down (before the audio context closes): joins the thread, frees everything.
void Video_Shutdown();

// The player's state (-1 without a player).
int Video_State();

// The row stride of the YUY2 frames: width x 2, the width first rounded up to 16 for H.264.
int Video_Stride(int width, bool h264);
// Converts a YUY2 sample of `size` bytes (rows at `stride`) into width x height RGBA pixels;
// a row's pixel pairs stop where the sample ends; an odd last pixel takes its pair's first Y.
void Video_ConvertYuy2(const uint8_t* sample, size_t size, int width, int height, int stride, uint8_t* rgba);
// Converts planar rows (Y, U, V at their pitches; a chroma sample serves two pixels of a row and
// a chroma row 1 << chromaRowShift rows) into width x height RGBA pixels, exactly as the YUY2
// rows holding the same samples convert: an odd last pixel takes its own Y and chroma.
void Video_ConvertPlanes(const uint8_t* const planes[3], const int pitches[3], int chromaRowShift, int width, int height,
                         uint8_t* rgba);
// A decoded frame as the player presents it: its planes when it has them, else its YUY2 rows.
void Video_ConvertFrame(const MediaFrame& frame, int width, int height, int stride, uint8_t* rgba);

// Tests: where decoders come from (null restores FFmpeg over the resolved file) and the clock
// in microseconds the player paces by when it has no sound (null restores the engine timer).
using VideoDecoderFactory = std::unique_ptr<IMediaDecoder> (*)(const char* resolvedPath);
void Video_SetDecoderFactory(VideoDecoderFactory factory);
using VideoClockFn = uint64_t (*)();
void Video_SetClock(VideoClockFn clock);
// The source the player queues its sound on (0 without one).
unsigned Video_Source();
// The resolved file a name opens, "" when refused (the open's resolution, for tests).
bool Video_ResolvePath(const char* name, char* out, int capacity);
