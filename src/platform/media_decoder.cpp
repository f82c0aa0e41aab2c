/*
 * Turns the bytes of a media file into timed video and audio frames through FFmpeg, and provides a
 * scripted decoder that replays queued frames instead. A reader over a file or a memory block
 * feeds FFmpeg's IO context through two C callbacks. Opening picks the streams and fixes the
 * output size, sample rate and channel count; later frames are converted to fit these. Each
 * request for a frame first empties the decoders, then feeds them one more packet, until the input
 * ends and they have been drained. The scripted decoder shares its queue and flags between threads
 * under one mutex.
 */
#include "platform/media_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// A frame at both side limits needs 16384 x 16384 x 4 = 2^30 bytes by the estimate in OpenVideo,
// which is still under the byte limit below.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxFrameBytes = int64_t{1} << 31;
constexpr int kIoBlock = 32768;
// Demuxers that read one self-contained file; every name of a multi-name demuxer is listed.
constexpr const char* kDemuxers =
    "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,avi,nut,ogg,mpegts,mpeg,flv,asf,ivf,wav";

// Owns the FILE it is given and closes it on destruction, so the handle must not be closed or
// shared elsewhere.
class FileReader final : public IMediaReader {
public:
    explicit FileReader(FILE* f) : m_file(f) {}
    ~FileReader() override { std::fclose(m_file); }
    int Read(uint8_t* out, int n) override {
        const size_t got = std::fread(out, 1, static_cast<size_t>(n), m_file);
        // A short read that still got bytes returns them; failure is reported when nothing was
        // read and the error flag is set. Zero bytes without that flag means the end of the file.
        if (got == 0 && std::ferror(m_file)) return -1;
        return static_cast<int>(got);
    }
    bool SeekTo(int64_t offset) override { return fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0; }
    // Measures by moving to the end, then puts the position back, because FFmpeg may ask for the
    // size between two reads. If the position cannot be restored the answer is -1, as the next
    // read would start in the wrong place.
    int64_t Size() override {
        const off_t here = ftello(m_file);
        if (here < 0 || fseeko(m_file, 0, SEEK_END) != 0) return -1;
        const off_t end = ftello(m_file);
        if (fseeko(m_file, here, SEEK_SET) != 0) return -1;
        return end;
    }

private:
    FILE* m_file;
};

// Reads from a borrowed block. m_pos never passes m_size, which keeps the unsigned subtraction in
// Read from wrapping.
class MemoryReader final : public IMediaReader {
public:
    MemoryReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int Read(uint8_t* out, int n) override {
        const size_t left = m_size - m_pos;
        const size_t take = std::min(left, static_cast<size_t>(n));
        if (take) std::memcpy(out, m_data + m_pos, take);
        m_pos += take;
        return static_cast<int>(take);
    }
    bool SeekTo(int64_t offset) override {
        // An offset equal to the size is accepted: it is the end position, and the next Read
        // returns 0 there.
        if (offset < 0 || static_cast<uint64_t>(offset) > m_size) return false;
        m_pos = static_cast<size_t>(offset);
        return true;
    }
    int64_t Size() override { return static_cast<int64_t>(m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Translates the reader's convention into FFmpeg's: -1 becomes an IO error and 0 becomes
// AVERROR_EOF, since FFmpeg expects the end of the data as that code and not as a zero count.
int ReadPacket(void* opaque, uint8_t* buf, int size) {
    const int got = static_cast<IMediaReader*>(opaque)->Read(buf, size);
    if (got < 0) return AVERROR(EIO);
    return got == 0 ? AVERROR_EOF : got;
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
    auto* reader = static_cast<IMediaReader*>(opaque);
    // A size query moves nothing and must be answered before whence is treated as a seek origin.
    // AVSEEK_FORCE is a flag added to the origin, so it is stripped before the comparison.
    if (whence & AVSEEK_SIZE) return reader->Size();
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET) return -1;  // the IO context only asks absolute positions of us
    return reader->SeekTo(offset) ? offset : -1;
}

// Nested opens (playlists, segment lists, references to other files) are refused outright.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Decoder for one opened file. Open must succeed before the other calls, as Next and Seek use
// m_format, m_frame and m_packet without checking them.
class FfmpegDecoder final : public IMediaDecoder {
public:
    // Also cleans up after an Open that stopped half way, so each pointer may still be null. The
    // format context goes before the IO context it reads through, and m_reader, being a member, is
    // destroyed after this body, so the callbacks keep a valid target throughout.
    ~FfmpegDecoder() override {
        sws_freeContext(m_sws);
        swr_free(&m_swr);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_video);
        avcodec_free_context(&m_audio);
        if (m_format) avformat_close_input(&m_format);
        if (m_io) {
            // With custom IO, closing the format leaves this context to its owner. FFmpeg may have
            // replaced the buffer allocated in Open, so the current one is freed through the
            // context.
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
    }

    // Builds the chain reader, IO context, demuxer, decoders. A failure returns at once and leaves
    // what was built in the members for the destructor to release.
    bool Open(std::unique_ptr<IMediaReader> reader, std::string* error) {
        m_reader = std::move(reader);
        uint8_t* block = static_cast<uint8_t*>(av_malloc(kIoBlock));
        if (!block) return Fail(error, "out of memory");
        // The IO context keeps a raw pointer to the reader, so m_reader must live as long as m_io.
        // The 0 and the null callback make it read-only.
        m_io = avio_alloc_context(block, kIoBlock, 0, m_reader.get(), ReadPacket, nullptr, SeekStream);
        if (!m_io) {
            // Until the context exists nothing else owns the block, so this path frees it by hand.
            av_free(block);
            return Fail(error, "out of memory");
        }
        m_format = avformat_alloc_context();
        if (!m_format) return Fail(error, "out of memory");
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_format->io_open = RefuseNestedOpen;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", kDemuxers, 0);
        const int opened = avformat_open_input(&m_format, nullptr, nullptr, &options);
        // The open call leaves unused entries in the dictionary, so it is freed on success and
        // failure alike.
        av_dict_free(&options);
        if (opened < 0) {
            m_format = nullptr;  // freed by the failed open
            return Fail(error, "not a media file that can be read");
        }
        if (avformat_find_stream_info(m_format, nullptr) < 0) return Fail(error, "no stream information");
        m_videoIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        m_audioIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // The streams are treated differently: a video stream that cannot be opened fails the
        // whole file, while a bad audio stream is dropped. If that leaves neither, the next check
        // fails the open.
        if (m_videoIndex >= 0 && !OpenVideo(error)) return false;
        if (m_audioIndex >= 0 && !OpenAudio()) m_audioIndex = -1;  // the video plays silent
        if (m_videoIndex < 0 && m_audioIndex < 0) return Fail(error, "no video or audio stream");
        // Tells the demuxer to drop packets of the streams not chosen, so they are not read just
        // to be thrown away in Next.
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            const int idx = static_cast<int>(i);
            if (idx != m_videoIndex && idx != m_audioIndex) m_format->streams[i]->discard = AVDISCARD_ALL;
        }
        // An unknown duration leaves durationUs at 0.
        if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
            m_info.durationUs = av_rescale(m_format->duration, 1000000, AV_TIME_BASE);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_frame || !m_packet) return Fail(error, "out of memory");
        return true;
    }

    const MediaInfo& Info() const override { return m_info; }
    // YUYV422 takes two bytes per pixel, so a smaller stride is raised: for a width of 640, asking
    // for 1000 gives 1280. It has no effect on frames handed out as planes, which carry their own
    // pitches.
    void SetVideoStride(int stride) override { m_stride = std::max(stride, m_info.width * 2); }
    bool Prepare() override { return true; }

    // Loops until there is a frame, the end or an error to report. One packet may yield no frame
    // or several, so both decoders are asked for output before another packet is read. Video is
    // asked first, so frames come out in decoding order and not sorted by time across the two
    // streams.
    MediaFrame::Kind Next(MediaFrame* out) override {
        for (;;) {
            // Frames the decoders already hold come first.
            if (m_video) {
                const int r = avcodec_receive_frame(m_video, m_frame);
                if (r == 0) {
                    const bool ok = ConvertVideo(out);
                    av_frame_unref(m_frame);
                    if (!ok) return out->kind = MediaFrame::Error;
                    return out->kind = MediaFrame::Video;
                }
                if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) return out->kind = MediaFrame::Error;
                // EAGAIN means the decoder wants more input, while AVERROR_EOF appears once it has
                // been fully drained.
                m_videoDone = (r == AVERROR_EOF);
            }
            if (m_audio) {
                const int r = avcodec_receive_frame(m_audio, m_frame);
                if (r == 0) {
                    const bool ok = ConvertAudio(out);
                    av_frame_unref(m_frame);
                    if (!ok) return out->kind = MediaFrame::Error;
                    // The resampler may hold back samples and return none for a frame; the loop
                    // then goes on, so the caller does not get an empty audio frame.
                    if (!out->bytes.empty()) return out->kind = MediaFrame::Audio;
                    continue;
                }
                if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) return out->kind = MediaFrame::Error;
                m_audioDone = (r == AVERROR_EOF);
            }
            if (m_draining) {
                // The end is reported when each decoder that exists has run dry, so frames delayed
                // inside a decoder still come out after the last packet.
                if ((!m_video || m_videoDone) && (!m_audio || m_audioDone)) return out->kind = MediaFrame::End;
                continue;
            }
            const int r = av_read_frame(m_format, m_packet);
            if (r == AVERROR_EOF) {
                m_draining = true;
                // A null packet starts draining: the decoder then gives up the frames it was
                // holding and finally answers AVERROR_EOF.
                if (m_video) avcodec_send_packet(m_video, nullptr);
                if (m_audio) avcodec_send_packet(m_audio, nullptr);
                continue;
            }
            if (r < 0) return out->kind = MediaFrame::Error;
            AVCodecContext* target = nullptr;
            if (m_packet->stream_index == m_videoIndex) target = m_video;
            else if (m_packet->stream_index == m_audioIndex) target = m_audio;
            if (target) {
                const int sent = avcodec_send_packet(target, m_packet);
                // A damaged packet is skipped; the decoder carries on with the next one.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(m_packet);
                    return out->kind = MediaFrame::Error;
                }
            }
            av_packet_unref(m_packet);
        }
    }

    // The demuxer is moved first and the decoders are flushed after that. Flushing discards frames
    // from the old position and also ends draining, so playback can resume after the end was
    // reached. The frames that follow may lie before the requested time, because the seek goes
    // backward to a key frame.
    bool Seek(int64_t us) override {
        const int64_t ts = av_rescale(std::max<int64_t>(us, 0), AV_TIME_BASE, 1000000);
        if (av_seek_frame(m_format, -1, ts, AVSEEK_FLAG_BACKWARD) < 0) {
            // Streams without an index fall back to the byte start when asked for the start.
            if (us > 0 || avio_seek(m_format->pb, 0, SEEK_SET) < 0) return false;
        }
        if (m_video) avcodec_flush_buffers(m_video);
        if (m_audio) avcodec_flush_buffers(m_audio);
        m_draining = m_videoDone = m_audioDone = false;
        return true;
    }

private:
    static bool Fail(std::string* error, const char* text) {
        if (error) *error = text;
        return false;
    }

    // Stores the context in *out before the steps that can fail, so on false the caller may hold a
    // partly set up one. OpenAudio frees it at once; for video the destructor does.
    bool OpenCodec(int index, AVCodecContext** out) {
        const AVCodecParameters* par = m_format->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return false;
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        if (!ctx) return false;
        *out = ctx;
        if (avcodec_parameters_to_context(ctx, par) < 0) return false;
        // Gives the decoder the unit of the packet timestamps, which is the stream's own time
        // base.
        ctx->pkt_timebase = m_format->streams[index]->time_base;
        ctx->thread_count = 1;
        return avcodec_open2(ctx, codec, nullptr) == 0;
    }

    bool OpenVideo(std::string* error) {
        const AVCodecParameters* par = m_format->streams[m_videoIndex]->codecpar;
        const int w = par->width, h = par->height;
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
            static_cast<int64_t>(w) * static_cast<int64_t>(h) * 4 > kMaxFrameBytes)
            return Fail(error, "frame size refused");
        if (!OpenCodec(m_videoIndex, &m_video)) return Fail(error, "no decoder for the video stream");
        m_info.hasVideo = true;
        m_info.width = w;
        m_info.height = h;
        m_info.videoIsH264 = par->codec_id == AV_CODEC_ID_H264;
        // Rows are tightly packed until the caller sets a stride.
        m_stride = w * 2;
        return true;
    }

    bool OpenAudio() {
        if (!OpenCodec(m_audioIndex, &m_audio)) {
            // Freeing also sets m_audio to null, which is what makes Next and Seek skip audio.
            avcodec_free_context(&m_audio);
            return false;
        }
        const int channels = m_audio->ch_layout.nb_channels;
        if (m_audio->sample_rate <= 0 || m_audio->sample_rate > 384000 || channels <= 0) {
            avcodec_free_context(&m_audio);
            return false;
        }
        m_info.hasAudio = true;
        m_info.audioRate = m_audio->sample_rate;
        // This is the count after conversion: a six-channel track reports 2, and ConvertAudio
        // mixes it down to match.
        m_info.audioChannels = channels == 1 ? 1 : 2;
        return true;
    }

    // Converts stream ticks to microseconds from the start of the file. With a time base of
    // 1/90000, pts 180000 is 2000000 us; if the file starts at 500000 us the result is 1500000. A
    // frame without a timestamp gets that of the last video frame, since ConvertAudio does not
    // update m_lastPts.
    int64_t PtsUs(int index, int64_t pts) const {
        if (pts == AV_NOPTS_VALUE) return m_lastPts;
        const AVRational tb = m_format->streams[index]->time_base;
        int64_t us = av_rescale_q(pts, tb, AVRational{1, 1000000});
        const int64_t start = m_format->start_time;
        if (start != AV_NOPTS_VALUE) us -= av_rescale(start, 1000000, AV_TIME_BASE);
        return us;
    }

    // Planar 4:2:0 and 4:2:2 frames of the opened size go out as the decoder's planes: the player
    // converts them as it converts their YUYV422 rows (a Y each, the chroma of the pixel pair and
    // of the row or row pair), with no scale and no copy. 0 for any other frame; else the number
    // of rows a chroma row serves.
    int PlanarRowsPerChroma() const {
        if (m_frame->width != m_info.width || m_frame->height != m_info.height) return 0;
        switch (m_frame->format) {
            case AV_PIX_FMT_YUV420P:
            // The alpha plane is ignored: HandOutPlanes passes on the first three planes, which
            // are laid out as in plain 4:2:0.
            case AV_PIX_FMT_YUVA420P:
                return 2;
            case AV_PIX_FMT_YUV422P:
                return 1;
            default:
                return 0;
        }
    }

    bool HandOutPlanes(MediaFrame* out, int rowsPerChroma) {
        AVFrame* held = av_frame_alloc();
        if (!held) return false;
        // Moves the reference out and leaves m_frame blank, so the decoder can reuse m_frame while
        // the caller still holds these planes. From here on the data and the timestamp must be
        // read from held.
        av_frame_move_ref(held, m_frame);
        // The caller's last copy of hold frees the frame, and the plane pointers die with it.
        out->hold = std::shared_ptr<void>(held, [](void* f) {
            AVFrame* frame = static_cast<AVFrame*>(f);
            av_frame_free(&frame);
        });
        for (int i = 0; i < 3; ++i) {
            out->planes[i] = held->data[i];
            out->pitches[i] = held->linesize[i];
        }
        out->chromaRowShift = rowsPerChroma == 2 ? 1 : 0;
        out->bytes.clear();
        m_lastPts = PtsUs(m_videoIndex, held->best_effort_timestamp);
        out->ptsUs = m_lastPts;
        return true;
    }

    // Callers may pass the same MediaFrame again, so both conversions clear the planes of an
    // earlier frame first. Otherwise old planes would sit beside new bytes and keep a decoder
    // frame alive.
    static void DropPlanes(MediaFrame* out) {
        out->hold.reset();
        out->planes[0] = out->planes[1] = out->planes[2] = nullptr;
        out->pitches[0] = out->pitches[1] = out->pitches[2] = 0;
        out->chromaRowShift = 0;
    }

    bool ConvertVideo(MediaFrame* out) {
        // A stream whose frames change size mid-way keeps the size it opened with.
        if (m_frame->width <= 0 || m_frame->height <= 0) return false;
        DropPlanes(out);
        if (const int rows = PlanarRowsPerChroma()) return HandOutPlanes(out, rows);
        // Reuses the scaler while the input size and format stay the same and rebuilds it when
        // they change. The output is always the opened size, so a frame that changes size is
        // scaled back to it.
        m_sws = sws_getCachedContext(m_sws, m_frame->width, m_frame->height, static_cast<AVPixelFormat>(m_frame->format),
                                     m_info.width, m_info.height, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr,
                                     nullptr);
        if (!m_sws) return false;
        // Every row is written by the scale; the padding past width x 2 is never read. So a frame
        // of the same size reuses the block as it stands, and only a new size clears it.
        const size_t size = static_cast<size_t>(m_stride) * static_cast<size_t>(m_info.height);
        // At 1920 x 1080 with a stride of 3840 this is 4147200 bytes. A new stride changes the
        // size too, and so does an earlier planar frame, which left the block empty.
        if (out->bytes.size() != size) out->bytes.assign(size, 0);
        uint8_t* planes[4] = {out->bytes.data(), nullptr, nullptr, nullptr};
        int strides[4] = {m_stride, 0, 0, 0};
        if (sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides) <= 0) return false;
        m_lastPts = PtsUs(m_videoIndex, m_frame->best_effort_timestamp);
        out->ptsUs = m_lastPts;
        return true;
    }

    bool ConvertAudio(MediaFrame* out) {
        const AVChannelLayout& in = m_frame->ch_layout;
        if (in.nb_channels <= 0 || m_frame->sample_rate <= 0) return false;
        DropPlanes(out);
        // The resampler is built on the first frame and again when the channel count, sample
        // format or rate of the input changes. Its output stays at the rate and channel count
        // announced in m_info.
        if (!m_swr || m_swrChannels != in.nb_channels || m_swrFormat != m_frame->format || m_swrRate != m_frame->sample_rate) {
            swr_free(&m_swr);
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, m_info.audioChannels);
            AVChannelLayout inLayout;
            // A layout that gives just a count has no speaker order to mix from, so the default
            // layout for that count stands in.
            if (in.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&inLayout, in.nb_channels);
            else if (av_channel_layout_copy(&inLayout, &in) < 0) return false;
            const int r = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, m_info.audioRate, &inLayout,
                                              static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            av_channel_layout_uninit(&outLayout);
            if (r < 0 || swr_init(m_swr) < 0) {
                swr_free(&m_swr);
                return false;
            }
            m_swrChannels = in.nb_channels;
            m_swrFormat = m_frame->format;
            m_swrRate = m_frame->sample_rate;
        }
        // An upper bound that includes samples still held in the resampler. The block is sized for
        // it and then cut to what was written: 1024 stereo samples take 1024 x 2 x 2 = 4096 bytes.
        const int capacity = swr_get_out_samples(m_swr, m_frame->nb_samples);
        if (capacity < 0) return false;
        out->bytes.resize(static_cast<size_t>(capacity) * static_cast<size_t>(m_info.audioChannels) * 2);
        uint8_t* dst[1] = {out->bytes.data()};
        // extended_data is used because data has a fixed number of entries, too few for planar
        // audio with many channels.
        const int got = swr_convert(m_swr, dst, capacity, const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        if (got < 0) return false;
        out->bytes.resize(static_cast<size_t>(got) * static_cast<size_t>(m_info.audioChannels) * 2);
        out->ptsUs = PtsUs(m_audioIndex, m_frame->best_effort_timestamp);
        return true;
    }

    std::unique_ptr<IMediaReader> m_reader;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audio = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    SwrContext* m_swr = nullptr;
    // The input settings m_swr was built for, compared with each audio frame in ConvertAudio.
    int m_swrChannels = 0, m_swrFormat = -1, m_swrRate = 0;
    int m_videoIndex = -1, m_audioIndex = -1;
    int m_stride = 0;
    // Time of the last video frame, used by PtsUs when a frame has no timestamp.
    int64_t m_lastPts = 0;
    bool m_draining = false, m_videoDone = false, m_audioDone = false;
    MediaInfo m_info;
};

}  // namespace

// Null when the file cannot be opened; MediaDecoder_Open accepts that and turns it into an error
// text, so the two calls can be chained.
std::unique_ptr<IMediaReader> MediaReader_File(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    return std::make_unique<FileReader>(f);
}

std::unique_ptr<IMediaReader> MediaReader_Memory(const uint8_t* data, size_t size) {
    return std::make_unique<MemoryReader>(data, size);
}

std::unique_ptr<IMediaDecoder> MediaDecoder_Open(std::unique_ptr<IMediaReader> reader, std::string* error) {
    if (!reader) {
        if (error) *error = "cannot open the file";
        return nullptr;
    }
    // This setting is process-wide: it silences FFmpeg's log for other users of the library too.
    av_log_set_level(AV_LOG_QUIET);
    auto decoder = std::make_unique<FfmpegDecoder>();
    // On failure the decoder is destroyed here, and with it the reader and whatever Open had
    // built.
    if (!decoder->Open(std::move(reader), error)) return nullptr;
    return decoder;
}

// ---- the scripted fake ----------------------------------------------------------------------

void ScriptedMediaDecoder::SetVideoStride(int stride) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stride = stride;
}

bool ScriptedMediaDecoder::Prepare() {
    std::unique_lock<std::mutex> lock(m_lock);
    // A test that never releases fails the playback rather than hanging the player.
    if (!m_released.wait_for(lock, std::chrono::seconds(10), [this] { return m_releaseGiven; })) return false;
    return m_releaseOk;
}

MediaFrame::Kind ScriptedMediaDecoder::Next(MediaFrame* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only kind is written when the queue is empty; the rest of *out keeps its old contents.
    if (m_queue.empty()) return out->kind = MediaFrame::None;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    return out->kind;
}

// Frames queued before the seek are dropped, so a test must push what should follow after this
// call.
bool ScriptedMediaDecoder::Seek(int64_t us) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastSeek = us;
    ++m_seekCount;
    m_queue.clear();
    return true;
}

void ScriptedMediaDecoder::Push(MediaFrame frame) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.push_back(std::move(frame));
}

void ScriptedMediaDecoder::Release(bool ok) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_releaseGiven = true;
        m_releaseOk = ok;
    }
    // Notifying after the lock is released lets the woken thread take it without waiting for this
    // one.
    m_released.notify_all();
}

int64_t ScriptedMediaDecoder::LastSeek() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastSeek;
}

int ScriptedMediaDecoder::SeekCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seekCount;
}

int ScriptedMediaDecoder::Stride() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stride;
}

int ScriptedMediaDecoder::QueuedCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_queue.size());
}
