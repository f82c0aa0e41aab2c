// Media files decoded for the video player: one video stream as YUYV422 rows at a stride the
// caller chooses (or, for planar 4:2:0 and 4:2:2 streams, the decoder's own planes, which the
// player converts as it would their YUYV422 rows), one audio stream as interleaved signed 16-bit samples at its own rate (mono
// stays mono, everything else becomes stereo), a seek back to a key frame, and the end.
// Owns: the demuxer, the two decoders, the scaler and the resampler of one opened file (the
// FFmpeg layer), or a scripted queue of frames (the fake twin the tests drive).
// What the FFmpeg layer supports, and what it does not:
//  - reading goes through its own reader (a file the caller has already resolved, or a block
//    of memory); no protocol is ever opened, and nested opens are refused (no playlists,
//    segment lists, concatenations or image sequences);
//  - only demuxers that read one self-contained file are probed (format allow-list);
//  - the best video stream and the best audio stream; other streams are skipped;
//  - frame sides above 16,384 and frames above 2^31 bytes are refused at open.
// Invariant: a frame handed out is complete: video frames hold stride x height bytes or whole
//   planes of width x height, audio frames a whole number of sample frames.
// Threads: one decoder is used by one thread at a time (the player's thread once it plays);
//   the fake's script side (Push, Release, SetInfo) may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MediaInfo {
    bool hasVideo = false;
    int width = 0, height = 0;
    bool videoIsH264 = false;
    bool hasAudio = false;
    int audioRate = 0;
    int audioChannels = 0;  // after conversion: 1 or 2
    int64_t durationUs = 0;
};

struct MediaFrame {
    enum Kind { None, Video, Audio, End, Error };
    Kind kind = None;
    int64_t ptsUs = 0;
    std::vector<uint8_t> bytes;  // video: YUYV422 rows at the stride; audio: s16 interleaved
    // Video handed out as planes instead (bytes then empty): Y, U and V rows at their pitches, a
    // chroma row serving 1 << chromaRowShift rows and a chroma sample two pixels of a row. The
    // planes belong to `hold`, the decoder's reference to its frame, and live as long as it.
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    int chromaRowShift = 0;
    std::shared_ptr<void> hold;
};

class IMediaDecoder {
public:
    virtual ~IMediaDecoder() = default;
    virtual const MediaInfo& Info() const = 0;
    // The stride (bytes per row, at least width x 2) of the video frames handed out from now.
    virtual void SetVideoStride(int stride) = 0;
    // Called once by the playing thread before the first frame; false fails the playback.
    virtual bool Prepare() = 0;
    // The next decoded frame: Video, Audio, End (no more), Error (a read or decode failure),
    // or None (nothing ready yet; only the fake answers it).
    virtual MediaFrame::Kind Next(MediaFrame* out) = 0;
    // Repositions before the given time (a key frame at or before it); false on failure.
    virtual bool Seek(int64_t us) = 0;
};

// Byte source for the FFmpeg layer: read up to n bytes (0 at the end, -1 on failure), seek to
// an absolute offset (false on failure), total size (-1 unknown).
class IMediaReader {
public:
    virtual ~IMediaReader() = default;
    virtual int Read(uint8_t* out, int n) = 0;
    virtual bool SeekTo(int64_t offset) = 0;
    virtual int64_t Size() = 0;
};
std::unique_ptr<IMediaReader> MediaReader_File(const char* path);
// The memory must outlive the reader.
std::unique_ptr<IMediaReader> MediaReader_Memory(const uint8_t* data, size_t size);

// Opens through FFmpeg; null (with the reason in *error) when the stream cannot be demuxed or
// holds neither a decodable video nor audio stream, or its sizes are refused.
std::unique_ptr<IMediaDecoder> MediaDecoder_Open(std::unique_ptr<IMediaReader> reader, std::string* error);

// The fake twin: frames and the end are pushed by the test; Prepare waits until Release (or
// fails when released with false); Next answers None while the queue is empty.
class ScriptedMediaDecoder final : public IMediaDecoder {
public:
    explicit ScriptedMediaDecoder(const MediaInfo& info) : m_info(info) {}
    const MediaInfo& Info() const override { return m_info; }
    void SetVideoStride(int stride) override;
    bool Prepare() override;
    MediaFrame::Kind Next(MediaFrame* out) override;
    bool Seek(int64_t us) override;

    // Script side.
    void Push(MediaFrame frame);
    void Release(bool ok = true);
    // Answered by Seek: the script pushed after a seek comes from the test.
    int64_t LastSeek() const;
    int SeekCount() const;
    int Stride() const;
    int QueuedCount() const;

private:
    MediaInfo m_info;
    mutable std::mutex m_lock;
    std::condition_variable m_released;
    bool m_releaseGiven = false, m_releaseOk = true;
    std::deque<MediaFrame> m_queue;
    int64_t m_lastSeek = -1;
    int m_seekCount = 0;
    int m_stride = 0;
};
