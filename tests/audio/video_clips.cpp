#include "video_clips.h"

#include "app/map_reader.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pwtest {
namespace {

struct Writer {
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* vstream = nullptr;
    AVStream* astream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Writer() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
    // Sends a frame (null flushes) and writes the packets that come out.
    bool Encode(AVCodecContext* ctx, AVStream* stream, AVFrame* f) {
        if (avcodec_send_frame(ctx, f) < 0) return false;
        for (;;) {
            const int r = avcodec_receive_packet(ctx, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out, packet) < 0) return false;
        }
    }
};

int Clamp(double v) { return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

}  // namespace

Rgb ClipColourAt(const ClipSpec& spec, double seconds) {
    const size_t n = spec.colours.size();
    size_t i = static_cast<size_t>(seconds / spec.seconds * static_cast<double>(n));
    if (i >= n) i = n - 1;
    return spec.colours[i];
}

std::string WriteClip(const std::string& path, const ClipSpec& spec) {
    av_log_set_level(AV_LOG_ERROR);
    Writer w;
    if (avformat_alloc_output_context2(&w.out, nullptr, spec.container, path.c_str()) < 0) return "no muxer";
    const AVCodec* vc = avcodec_find_encoder_by_name(spec.videoEncoder);
    if (!vc) return std::string("no encoder ") + spec.videoEncoder;
    w.video = avcodec_alloc_context3(vc);
    w.video->width = spec.width;
    w.video->height = spec.height;
    w.video->time_base = AVRational{1, spec.fps};
    w.video->framerate = AVRational{spec.fps, 1};
    w.video->pix_fmt = spec.rawRedGroup || spec.packed ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P;
    w.video->gop_size = spec.fps / 2;
    w.video->max_b_frames = 0;
    w.video->thread_count = 1;
    if (std::string(spec.videoEncoder) == "libx264") {
        av_opt_set(w.video->priv_data, "preset", "ultrafast", 0);
        av_opt_set(w.video->priv_data, "crf", "18", 0);
    }
    if (std::string(spec.videoEncoder) == "mpeg4") w.video->bit_rate = 400000;
    if (w.out->oformat->flags & AVFMT_GLOBALHEADER) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.video, vc, nullptr) < 0) return "video encoder open";
    w.vstream = avformat_new_stream(w.out, nullptr);
    w.vstream->time_base = w.video->time_base;
    avcodec_parameters_from_context(w.vstream->codecpar, w.video);
    const bool pcm = std::string(spec.audioEncoder) == "pcm_s16le";
    if (spec.tone) {
        const AVCodec* ac = avcodec_find_encoder_by_name(spec.audioEncoder);
        if (!ac) return std::string("no encoder ") + spec.audioEncoder;
        w.audio = avcodec_alloc_context3(ac);
        w.audio->sample_rate = 44100;
        w.audio->sample_fmt = pcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&w.audio->ch_layout, 2);
        w.audio->time_base = AVRational{1, 44100};
        w.audio->bit_rate = 96000;
        if (w.out->oformat->flags & AVFMT_GLOBALHEADER) w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.audio, ac, nullptr) < 0) return "audio encoder open";
        w.astream = avformat_new_stream(w.out, nullptr);
        w.astream->time_base = w.audio->time_base;
        avcodec_parameters_from_context(w.astream->codecpar, w.audio);
    }
    if (avio_open(&w.out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return "cannot write the file";
    if (avformat_write_header(w.out, nullptr) < 0) return "header";
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    const int frames = static_cast<int>(std::lround(spec.seconds * spec.fps));
    const int samplesTotal = static_cast<int>(spec.seconds * 44100);
    const int chunk = w.audio && w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
    int sample = 0;
    for (int i = 0; i < frames; ++i) {
        // Sound up to this frame's time first, so the muxer interleaves closely.
        while (w.audio && sample < samplesTotal && sample * int64_t{spec.fps} <= int64_t{i} * 44100) {
            AVFrame* a = av_frame_alloc();
            a->nb_samples = std::min(chunk, samplesTotal - sample);
            a->format = w.audio->sample_fmt;
            a->sample_rate = 44100;
            av_channel_layout_default(&a->ch_layout, 2);
            if (av_frame_get_buffer(a, 0) < 0) return "audio frame";
            for (int s = 0; s < a->nb_samples; ++s) {
                const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * (sample + s) / 44100.0));
                if (pcm) {
                    // Packed: left and right side by side in the one plane.
                    int16_t* lr = reinterpret_cast<int16_t*>(a->data[0]) + 2 * s;
                    lr[0] = lr[1] = static_cast<int16_t>(std::lround(v * 32767.0f));
                } else {
                    reinterpret_cast<float*>(a->data[0])[s] = v;
                    reinterpret_cast<float*>(a->data[1])[s] = v;
                }
            }
            a->pts = sample;
            sample += a->nb_samples;
            const bool ok = w.Encode(w.audio, w.astream, a);
            av_frame_free(&a);
            if (!ok) return "audio encode";
        }
        av_frame_unref(w.frame);
        w.frame->format = w.video->pix_fmt;
        w.frame->width = spec.width;
        w.frame->height = spec.height;
        if (av_frame_get_buffer(w.frame, 0) < 0) return "video frame";
        if (spec.rawRedGroup) {
            for (int y = 0; y < spec.height; ++y) {
                uint8_t* row = w.frame->data[0] + static_cast<ptrdiff_t>(y) * w.frame->linesize[0];
                for (int x = 0; x + 1 < spec.width; x += 2) {
                    row[2 * x] = 81, row[2 * x + 1] = 90, row[2 * x + 2] = 81, row[2 * x + 3] = 240;
                }
            }
        } else {
            const Rgb c = ClipColourAt(spec, (i + 0.5) / spec.fps);
            const int Y = Clamp(16 + (65.738 * c.r + 129.057 * c.g + 25.064 * c.b) / 256);
            const int U = Clamp(128 + (-37.945 * c.r - 74.494 * c.g + 112.439 * c.b) / 256);
            const int V = Clamp(128 + (112.439 * c.r - 94.154 * c.g - 18.285 * c.b) / 256);
            for (int y = 0; spec.packed && y < spec.height; ++y) {
                uint8_t* row = w.frame->data[0] + static_cast<ptrdiff_t>(y) * w.frame->linesize[0];
                for (int x = 0; x + 1 < spec.width; x += 2) {
                    row[2 * x] = static_cast<uint8_t>(Y), row[2 * x + 1] = static_cast<uint8_t>(U);
                    row[2 * x + 2] = static_cast<uint8_t>(Y), row[2 * x + 3] = static_cast<uint8_t>(V);
                }
            }
            for (int y = 0; !spec.packed && y < spec.height; ++y) {
                std::memset(w.frame->data[0] + static_cast<ptrdiff_t>(y) * w.frame->linesize[0], Y, static_cast<size_t>(spec.width));
            }
            for (int y = 0; !spec.packed && y < (spec.height + 1) / 2; ++y) {
                std::memset(w.frame->data[1] + static_cast<ptrdiff_t>(y) * w.frame->linesize[1], U, static_cast<size_t>((spec.width + 1) / 2));
                std::memset(w.frame->data[2] + static_cast<ptrdiff_t>(y) * w.frame->linesize[2], V, static_cast<size_t>((spec.width + 1) / 2));
            }
        }
        w.frame->pts = i;
        if (!w.Encode(w.video, w.vstream, w.frame)) return "video encode";
    }
    if (!w.Encode(w.video, w.vstream, nullptr)) return "video flush";
    if (w.audio && !w.Encode(w.audio, w.astream, nullptr)) return "audio flush";
    if (av_write_trailer(w.out) < 0) return "trailer";
    return "";
}

std::vector<std::string> VideoEvents()
{
    std::vector<std::string> out;
    // The player's thread appends to the list: it is read under its lock.
    HTTP_LockMutex();
    for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next) {
        if (r->process != Async_PostedProcess) continue;
        const auto* e = static_cast<PostedEvent*>(r->user);
        MapValue v;
        if (e->code == 70 && DsMap_Find(e->map, "type", &v)) out.push_back(v.text);
    }
    HTTP_UnlockMutex();
    return out;
}

}  // namespace pwtest
